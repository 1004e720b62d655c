/*
 * Defines the constant table of session fields and the lookups over it. Callers either walk the
 * whole table through sessionFields() or find one row by name with sessionField(); the lists
 * nested inside `societe` have a small table of their own. Two switch functions turn the owner and
 * merge enumerators into text. All of it is constexpr data with static lifetime, so the spans,
 * pointers and views handed out stay valid for the whole run and need no lock.
 */
#include "store/schema.hpp"

namespace corvanel::store::schema {

namespace {

using K = Kind;
using O = Owner;
using M = Merge;
// Gives the trailing flag a readable name in the rows. A row that leaves it out takes false from
// the default in Field.
constexpr bool kLegacy = true;

// A row reads name, kind, owner, merge rule, merge id, backup flag. For "prets", a stored value
// that is not an array becomes [], records are merged by "id", and a single-company backup carries
// the list. The id comes before the flag, so a row with no id writes {} to reach kLegacy. The id
// is not the same everywhere: "ventesTva" uses "venteId" and "arbitrages" uses "cle". Moving a row
// changes the stored order, and a name must appear once, since sessionField() returns the first
// match.
constexpr Field kFields[] = {
    {"societe", K::special, O::company, M::societe},
    {"bankAccounts", K::special, O::bank, M::bankAccounts, "id", kLegacy},
    {"parsed", K::special, O::bank, M::wholeValue, {}, kLegacy},
    {"ecritures", K::special, O::books, M::map, {}, kLegacy},
    {"pcg", K::special, O::chart, M::wholeValue, {}, kLegacy},
    {"rules", K::special, O::rules, M::listByIdWhenKeyed, "id", kLegacy},
    {"exercises", K::special, O::fiscalYears, M::listById, "id", kLegacy},
    {"activeExerciseId", K::special, O::fiscalYears, M::wholeValue, {}, kLegacy},
    {"fiscalYearStart", K::special, O::fiscalYears, M::wholeValue, {}, kLegacy},
    {"fiscalYearEnd", K::special, O::fiscalYears, M::wholeValue, {}, kLegacy},
    {"closedExercises", K::special, O::fiscalYears, M::map, {}, kLegacy},
    {"biens", K::special, O::assets, M::listById, "id", kLegacy},
    {"travauxItems", K::special, O::assets, M::listByIdWhenKeyed, "id", kLegacy},
    {"mobilierItems", K::special, O::assets, M::listByIdWhenKeyed, "id", kLegacy},
    {"titresFinanciers", K::special, O::assets, M::listById, "id", kLegacy},
    {"avancesFiliales", K::array, O::assets, M::listByIdWhenKeyed, "id"},
    {"prets", K::array, O::assets, M::listById, "id", kLegacy},
    {"mouvementsCca", K::array, O::assets, M::listByIdWhenKeyed, "id", kLegacy},
    {"distributions", K::special, O::dividends, M::listByIdWhenKeyed, "id"},
    {"odManuelles", K::special, O::books, M::listById, "id", kLegacy},
    {"baux", K::special, O::rental, M::listByIdWhenKeyed, "id"},
    {"tiersFiches", K::special, O::rental, M::listByIdWhenKeyed, "id"},
    {"docsAdmin", K::special, O::rental, M::listByIdWhenKeyed, "id"},
    {"quittances", K::array, O::rental, M::listByIdWhenKeyed, "id"},
    {"clients", K::special, O::sales, M::listByIdWhenKeyed, "id"},
    {"justificatifsATrier", K::array, O::documents, M::listByIdWhenKeyed, "id"},
    {"resultatFiscal", K::special, O::tax, M::wholeValue, {}, kLegacy},
    {"bilanOuverture", K::special, O::closing, M::wholeValue, {}, kLegacy},
    {"acomptesIS", K::special, O::tax, M::wholeValue, {}, kLegacy},
    {"lastBackupAt", K::special, O::backup, M::wholeValue},
    {"bankCompteRegistry", K::special, O::bank, M::wholeValue},
    {"reglesQualif", K::special, O::rules, M::listByIdWhenKeyed, "id"},
    {"journalModifs", K::array, O::log, M::log, "id"},
    {"notes", K::array, O::books, M::log, "id"},
    {"comptaMemory", K::objectOrNull, O::rules, M::wholeValue},
    {"justificatifsSuspens", K::array, O::keptAsStored, M::listByIdWhenKeyed, "id"},
    {"demandes", K::objectOrNull, O::keptAsStored, M::wholeValue},
    {"stockInventory", K::objectOrNull, O::stocks, M::wholeValue},
    {"margeTags", K::object, O::vat, M::map},
    {"ca3Deposees", K::object, O::vat, M::wholeValue},
    {"regimesCommandes", K::object, O::sales, M::map},
    {"ventesTva", K::special, O::sales, M::listById, "venteId"},
    {"unitesStock", K::special, O::sales, M::listById, "id"},
    {"arbitrages", K::array, O::assistant, M::listByIdWhenKeyed, "cle"},
    {"reconLog", K::array, O::assistant, M::listByIdWhenKeyed, "id"},
    {"driftLog", K::array, O::assistant, M::listByIdWhenKeyed, "id"},
    {"digest", K::objectOrNull, O::assistant, M::wholeValue},
    {"digests", K::objectOrNull, O::assistant, M::map},
    {"conversation", K::objectOrNull, O::assistant, M::wholeValue},
    {"justifCache", K::objectOrNull, O::keptAsStored, M::wholeValue},
    {"erpQualifSync", K::objectOrNull, O::keptAsStored, M::wholeValue},
    {"erpJustifsDeposes", K::objectOrNull, O::keptAsStored, M::wholeValue},
    {"notesDeFrais", K::array, O::expenses, M::listByIdWhenKeyed, "id"},
    {"plugins", K::special, O::company, M::map},
};

// The "societe" row above has no merge id because its lists are named here, each with its own id
// member. A list inside `societe` that is missing from this table is not merged record by record.
constexpr MemberList kSocieteLists[] = {{"associes", "id"}, {"mouvementsCapital", "id"}};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed.
std::span<const Field> sessionFields() { return kFields; }

// A linear scan with an exact, case-sensitive comparison. The pointer leads into the static table,
// so it must not be freed, and a caller has to test it for nullptr before reading the row.
const Field* sessionField(std::string_view name) {
  for (const Field& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

std::span<const MemberList> societeLists() { return kSocieteLists; }

std::string_view ownerName(Owner owner) {
  // There is no default case, so compilers that warn about unhandled enumerators point here when
  // an Owner is added.
  switch (owner) {
    case Owner::company: return "company";
    case Owner::bank: return "bank";
    case Owner::books: return "books";
    case Owner::chart: return "chart";
    case Owner::rules: return "rules";
    case Owner::fiscalYears: return "fiscalYears";
    case Owner::log: return "log";
    case Owner::assets: return "assets";
    case Owner::tax: return "tax";
    case Owner::vat: return "vat";
    case Owner::dividends: return "dividends";
    case Owner::sales: return "sales";
    case Owner::stocks: return "stocks";
    case Owner::closing: return "closing";
    case Owner::rental: return "rental";
    case Owner::expenses: return "expenses";
    case Owner::documents: return "documents";
    case Owner::assistant: return "assistant";
    case Owner::backup: return "backup";
    case Owner::keptAsStored: return "keptAsStored";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer; the
  // result is an empty view.
  return {};
}

// Each text repeats the spelling of its enumerator by hand, so renaming one does not rename the
// other. The views point to string literals and can be kept without copying.
std::string_view mergeName(Merge merge) {
  switch (merge) {
    case Merge::wholeValue: return "wholeValue";
    case Merge::map: return "map";
    case Merge::listById: return "listById";
    case Merge::listByIdWhenKeyed: return "listByIdWhenKeyed";
    case Merge::log: return "log";
    case Merge::bankAccounts: return "bankAccounts";
    case Merge::societe: return "societe";
  }
  return {};
}

}  // namespace corvanel::store::schema
