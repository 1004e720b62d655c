#pragma once
// Conformity of a FEC with article A47 A-1 of the Livre des procédures fiscales, as a tax auditor's test
// tool would judge it: the 18 columns in their order, dates, amounts, balanced entries, continuous
// numbering per journal, mandatory fields. Used on every FEC the program writes.
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::import {

// The faults of a FEC (UTF-8 text), in French, one per finding; empty when it conforms. `yearStart` and
// `yearEnd` (YYYYMMDD, optional) bound EcritureDate. At most `maxFaults` are listed, then one line says how
// many more there are.
std::vector<std::string> checkFec(std::string_view content, std::string_view yearStart = {},
                                  std::string_view yearEnd = {}, std::size_t maxFaults = 200);

}  // namespace corvanel::import
