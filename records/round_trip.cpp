/*
 * Checks that stored records survive being read into their typed form and written back. checkTree
 * walks a JSON tree, finds records by the name of the member that holds them, and passes each
 * through its type by copy and by move. Whatever comes back different is collected as a fault with
 * its path and both texts. A new kind needs a case in each switch over Kind and an entry in the
 * holder table to be found in a tree.
 */
#include "records/round_trip.hpp"

#include <cstring>
#include <string_view>

#include "records/assets.hpp"
#include "records/bank.hpp"
#include "records/company.hpp"
#include "records/entries.hpp"
#include "records/loans.hpp"
#include "records/years.hpp"

namespace corvanel::records {

// Without a default case, a compiler can warn when an enumerator is not handled. The text after
// the switch serves values outside the enumeration.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::line: return "Line";
    case Kind::bankEntry: return "BankEntry";
    case Kind::od: return "Od";
    case Kind::bankTransaction: return "BankTransaction";
    case Kind::statement: return "Statement";
    case Kind::bankAccount: return "BankAccount";
    case Kind::fiscalYear: return "FiscalYear";
    case Kind::closedYear: return "ClosedYear";
    case Kind::opening: return "Opening";
    case Kind::rule: return "Rule";
    case Kind::logRecord: return "LogRecord";
    case Kind::companyIdentity: return "CompanyIdentity";
    case Kind::building: return "Building";
    case Kind::component: return "Component";
    case Kind::assetItem: return "AssetItem";
    case Kind::loan: return "Loan";
    case Kind::loanRow: return "LoanRow";
  }
  return "?";
}

namespace {

// Both fromJson overloads have their own path through read, so both can be exercised. The moving
// one gets a fresh copy, since the caller still needs stored for the comparison.
template <class R>
Json through(const Json& stored, bool moved) {
  return moved ? R::fromJson(Json(stored)).toJson() : R::fromJson(stored).toJson();
}

}  // namespace

Json roundTrip(Kind k, const Json& stored, bool moved) {
  switch (k) {
    case Kind::line: return through<Line>(stored, moved);
    case Kind::bankEntry: return through<BankEntry>(stored, moved);
    case Kind::od: return through<Od>(stored, moved);
    case Kind::bankTransaction: return through<BankTransaction>(stored, moved);
    case Kind::statement: return through<Statement>(stored, moved);
    case Kind::bankAccount: return through<BankAccount>(stored, moved);
    case Kind::fiscalYear: return through<FiscalYear>(stored, moved);
    case Kind::closedYear: return through<ClosedYear>(stored, moved);
    case Kind::opening: return through<Opening>(stored, moved);
    case Kind::rule: return through<Rule>(stored, moved);
    case Kind::logRecord: return through<LogRecord>(stored, moved);
    case Kind::companyIdentity: return through<CompanyIdentity>(stored, moved);
    case Kind::building: return through<Building>(stored, moved);
    case Kind::component: return through<Component>(stored, moved);
    case Kind::assetItem: return through<AssetItem>(stored, moved);
    case Kind::loan: return through<Loan>(stored, moved);
    case Kind::loanRow: return through<LoanRow>(stored, moved);
  }
  return stored;
}

std::vector<std::string_view> fieldNames(Kind k) {
  switch (k) {
    case Kind::line: return Line::fieldNames();
    case Kind::bankEntry: return BankEntry::fieldNames();
    case Kind::od: return Od::fieldNames();
    case Kind::bankTransaction: return BankTransaction::fieldNames();
    case Kind::statement: return Statement::fieldNames();
    case Kind::bankAccount: return BankAccount::fieldNames();
    case Kind::fiscalYear: return FiscalYear::fieldNames();
    case Kind::closedYear: return ClosedYear::fieldNames();
    case Kind::opening: return Opening::fieldNames();
    case Kind::rule: return Rule::fieldNames();
    case Kind::logRecord: return LogRecord::fieldNames();
    case Kind::companyIdentity: return CompanyIdentity::fieldNames();
    case Kind::building: return Building::fieldNames();
    case Kind::component: return Component::fieldNames();
    case Kind::assetItem: return AssetItem::fieldNames();
    case Kind::loan: return Loan::fieldNames();
    case Kind::loanRow: return LoanRow::fieldNames();
  }
  return {};
}

// Stricter than the library's ==, for which 1 and 1.0 are equal: here a change of number type is a
// difference, at any depth.
bool sameStored(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameStored(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // The sizes are equal, so j cannot run past the end. Members are compared in iteration
      // order.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !sameStored(*i, *j)) return false;
      return true;
    }
    case Json::value_t::number_float: {
      // Comparing bits tells -0.0 from 0.0, which == would not, and lets a NaN match the same NaN.
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    // The library's == is false for two discarded values, so they are matched here.
    case Json::value_t::discarded: return true;
    default: return a == b;
  }
}

// Adds at most one fault for a record: the copying read is tried first, and a difference there
// ends the check before the moving read.
void checkRecord(Kind k, const Json& stored, const std::string& path, std::vector<RoundTripFault>& faults) {
  const std::string before = json::canonical(stored);
  for (const bool moved : {false, true}) {
    const Json written = roundTrip(k, stored, moved);
    std::string after = json::canonical(written);
    // Either test failing is enough. The text after is moved into the fault only once it has been
    // compared.
    if (before != after || !sameStored(stored, written)) {
      faults.push_back({path, k, before, std::move(after)});
      return;
    }
  }
}

namespace {

// With value the member itself is the record; with each the records are the items of an array or
// the values of an object.
enum class Holds { value, each };

struct Holder {
  std::string_view key;
  Kind kind;
  Holds holds;
};

// Keys are matched by name alone at any depth, so "lines" is found under a bank entry and under an
// OD alike. A member holding records but not listed here is still descended into, but its records
// are not checked as such.
constexpr Holder kHolders[] = {
    {"societe", Kind::companyIdentity, Holds::value}, {"bilanOuverture", Kind::opening, Holds::value},
    {"parsed", Kind::statement, Holds::value},        {"ecritures", Kind::bankEntry, Holds::each},
    {"odManuelles", Kind::od, Holds::each},           {"lines", Kind::line, Holds::each},
    {"bankAccounts", Kind::bankAccount, Holds::each}, {"transactions", Kind::bankTransaction, Holds::each},
    {"exercises", Kind::fiscalYear, Holds::each},     {"closedExercises", Kind::closedYear, Holds::each},
    {"rules", Kind::rule, Holds::each},               {"journalModifs", Kind::logRecord, Holds::each},
    {"biens", Kind::building, Holds::each},           {"composants", Kind::component, Holds::each},
    {"travauxItems", Kind::assetItem, Holds::each},   {"mobilierItems", Kind::assetItem, Holds::each},
    {"prets", Kind::loan, Holds::each},               {"schedule", Kind::loanRow, Holds::each},
};

using Visit = std::function<void(Kind, const Json&, const std::string&)>;

// Starting from an empty root, steps add up to paths such as /prets/0/schedule/3.
std::string childPath(const std::string& path, const std::string& step) { return path + "/" + step; }

// Reports a record before going down into it, so a loan comes before its rows. Array items have no
// key of their own and are reported by the member that holds the array.
void walk(const Json& v, const std::string& path, const Visit& fn) {
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) walk(v[i], childPath(path, std::to_string(i)), fn);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string here = childPath(path, it.key());
    for (const Holder& h : kHolders) {
      if (h.key != it.key()) continue;
      // The member is passed on whatever its kind, null included. In the other mode, a member that
      // is neither array nor object reports nothing.
      if (h.holds == Holds::value) {
        fn(h.kind, *it, here);
      } else if (it->is_array()) {
        for (std::size_t i = 0; i < it->size(); ++i) fn(h.kind, (*it)[i], childPath(here, std::to_string(i)));
      } else if (it->is_object()) {
        for (auto c = it->begin(); c != it->end(); ++c) fn(h.kind, *c, childPath(here, c.key()));
      }
    }
    // Going down does not depend on a match, which is how records nested in other records or in
    // plain objects are reached.
    walk(*it, here, fn);
  }
}

}  // namespace

void forEachRecord(const Json& tree, const Visit& fn) { walk(tree, "", fn); }

// Nested records count on their own: a loan with two rows counts as three. A row that comes back
// changed gives two faults, one for the loan containing it and one for itself. The count is stored
// after the walk, and checked may be null.
std::vector<RoundTripFault> checkTree(const Json& tree, std::size_t* checked) {
  std::vector<RoundTripFault> faults;
  std::size_t count = 0;
  forEachRecord(tree, [&](Kind k, const Json& v, const std::string& path) {
    checkRecord(k, v, path, faults);
    ++count;
  });
  if (checked) *checked = count;
  return faults;
}

}  // namespace corvanel::records
