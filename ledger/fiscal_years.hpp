#pragma once
// Fiscal years and their locks: the lookup of the closed year that holds a date.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanel::ledger {

// The key (end year) of the closed year holding the date (YYYY-MM-DD or YYYYMMDD): first a value whose
// bounds contain it (inclusive), else a value without bounds whose key is the date's year.
std::optional<std::string> closedYearOf(std::string_view date, const Json& closedExercises);

// YYYYMMDD or YYYY-MM-DD to YYYY-MM-DD; other texts unchanged.
std::string isoDateOf(std::string_view date);

}  // namespace corvanel::ledger
