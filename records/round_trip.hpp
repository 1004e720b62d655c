#pragma once
// The check that holds the records' rule: a stored value read as its record and written back is the same
// value — same canonical form, and every number of the same kind (an integer stays one, -0 keeps its sign).
// Shared by the records' tests and their fuzzer.
#include <cstddef>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace corvanel::records {

enum class Kind {
  line, bankEntry, od, bankTransaction, statement, bankAccount, fiscalYear, closedYear, opening, rule, logRecord,
  companyIdentity, building, component, assetItem, loan, loanRow
};
inline constexpr Kind kAllKinds[] = {Kind::line,       Kind::bankEntry,  Kind::od,      Kind::bankTransaction,
                                     Kind::statement,  Kind::bankAccount, Kind::fiscalYear, Kind::closedYear,
                                     Kind::opening,    Kind::rule,       Kind::logRecord, Kind::companyIdentity,
                                     Kind::building,   Kind::component,  Kind::assetItem,
                                     Kind::loan,       Kind::loanRow};
const char* kindName(Kind k);

// The value read as that record and written back; `moved`: read from a copy moved in.
Json roundTrip(Kind k, const Json& stored, bool moved = false);

// The same stored value: same tree, numbers of the same kind, doubles with the same bits.
bool sameStored(const Json& a, const Json& b);

struct RoundTripFault {
  std::string path;  // where in the tree, "/ecritures/bank_a::1/lines/0"
  Kind kind;
  std::string stored, written;  // canonical forms
};

// The stored names a record models.
std::vector<std::string_view> fieldNames(Kind k);

// One record checked, read from the stored value and from a copy moved in; appends a fault when either does
// not hold.
void checkRecord(Kind k, const Json& stored, const std::string& path, std::vector<RoundTripFault>& faults);

// Every record of a tree, found by the member that holds it wherever it is: `societe`, `bilanOuverture` and
// `parsed` as their record; every item (or value) of `ecritures`, `odManuelles`, `lines`, `bankAccounts`,
// `transactions`, `exercises`, `closedExercises`, `rules`, `journalModifs`, `biens`, `composants`,
// `travauxItems`, `mobilierItems`, `prets` and `schedule` as its record. `checked` counts
// the records seen.
std::vector<RoundTripFault> checkTree(const Json& tree, std::size_t* checked = nullptr);
// The walk of checkTree: every record found, with its kind and path.
void forEachRecord(const Json& tree, const std::function<void(Kind, const Json&, const std::string&)>& fn);

}  // namespace corvanel::records
