#pragma once
// One company's books as stored (the session record) and the workspace of all companies: the builder of a
// new company, and the normalisers that bring any stored or older record to the current shape on every
// load without losing what the user wrote.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "ledger/chart.hpp"
#include "store/workspace.hpp"

namespace corvanel::ledger {

// What a normalisation may need from outside: today (the first fiscal year) and randomness (its id).
struct LoadContext {
  std::string todayIso;  // YYYY-MM-DD
  ids::Rng& rng;
};

std::string newSessionId(std::int64_t nowMillis, ids::Rng& rng);      // sess_{time36}_{6}
std::string newBankAccountId(std::int64_t nowMillis, ids::Rng& rng);  // bank_{time36}_{4}
std::string newExerciseId(int year, ids::Rng& rng);                   // exo_{year}_{4}
// A session id taken from the address: ^sess_[a-z0-9_]{3,60}$, letter case ignored.
bool isSessionIdParam(std::string_view id);

// A new company: identity from the regime, the regime's chart, empty collections, default sub-records.
// No fiscal year: the first load creates it.
Json buildDefaultSession(std::string_view denomination, std::string_view regimeId,
                         std::optional<std::string> modeImposition, std::string_view todayIso);

// The company identity a record without one gets.
Json legacyDefaultSociete();

// Adds to the chart each account the entries' lines post to and it lacks (same number or same normalised
// number), with its standard label; an account the engine has no label for stays out. Returns those added.
std::vector<std::string> addUsedAccounts(Chart& chart, const std::vector<const Json*>& entries);

// Any stored value -> a session, or nullopt when it is not an object. Fields outside the session's
// table are dropped; entries dated in a closed fiscal year are never rewritten.
// The rvalue forms take the stored value apart instead of copying it: loading a large company then holds its
// books once.
std::optional<Json> normaliseSession(const Json& stored, const LoadContext& ctx);
std::optional<Json> normaliseSession(Json&& stored, const LoadContext& ctx);

// The load's steps, run in this fixed order by normaliseSession. Each works on the record in place and leaves
// every field it does not name as it found it; together they are idempotent. Steps that rewrite account numbers
// never touch an entry dated in a closed year.
namespace load {

// Closed years and the dates of the bank lines, to tell the entries a load must leave as they are.
struct ClosedLines {
  Json years = Json::object();                         // closedExercises, completed
  std::map<std::string, std::string> bankLineDates;    // bank-line key -> YYYYMMDD (only with closed years)
  bool entryClosed(const std::string& key) const;      // a bank-line entry
  bool odClosed(const Json& od) const;                 // a manual entry
};

// What the steps learn from the record before they change it, and hand on.
struct State {
  const LoadContext& ctx;
  bool storedBankAccounts = false;  // the stored record had bank accounts (else the legacy opening moved)
  ClosedLines closed;
};

// The company identity: kept, or the legacy default one; its regime resolved again.
void companyIdentity(Json& s, State& st);
// Fiscal years kept when they are objects; closed years (an object) completed with the bounds of the only
// fiscal year ending in their year. Fills st.closed.years.
void closedYears(Json& s, State& st);
// Bank accounts completed, or the legacy single statement (or bank opening) moved into the account bank_main;
// exactly one primary account.
void bankAccounts(Json& s, State& st);
// Entries keyed by fitid alone get the primary account's id; the dates of bank lines are read when a year
// is closed.
void entryKeys(Json& s, State& st);
// A line on a 512 number that belongs to no bank account goes to the account owning the entry.
void bankLinesRepaired(Json& s, State& st);
// The empty bank_main an old migration left beside accounts that carry the statements is removed.
void leftoverMainAccount(Json& s, State& st);
// Distinct 512 numbers, never 512000, from the registry when it knows the account; the account's lines and
// its opening balance follow; the registry learns every account.
void bankAccountNumbers(Json& s, State& st);
// The chart holds every account it must (base chart when empty, bank accounts, packs of the capabilities).
void chartCompleted(Json& s, State& st);
// Manual entries kept when they are objects, the stale counterpart of an unvalidated accrued-interest OD
// dropped; the old seeded rules dropped; learned rules normalised.
void entriesAndRules(Json& s, State& st);
// Accounts that are one account by their normalised number merged (the chart, the lines, the opening balances,
// the rules); then an account the books post to and the chart lacks is added with its standard label.
void duplicateAccountsMerged(Json& s, State& st);
// Opening balances, corporate-tax instalments and the tax result completed with their defaults.
void openingAndTaxRecords(Json& s, State& st);
// Securities' natures migrated and their amounts completed.
void securities(Json& s, State& st);
// The first fiscal year when there is none (from the legacy dates, else this year), else a known active one.
void firstFiscalYear(Json& s, State& st);
// The works and furniture amounts of older buildings become items of their own.
void legacyAssetItems(Json& s, State& st);
// Every field of the table coerced to its kind; the legacy statement is gone, records owned by modules still
// to come kept when they are objects.
void kindCoercions(Json& s, State& st);
// Exactly the table's fields, in its order; anything else stored is dropped.
void tableFieldsOnly(Json& s, State& st);

struct Step {
  std::string_view name;
  void (*run)(Json& s, State& st);
};
std::span<const Step> steps();

// A legacy single-company record (no `societe`, a top-level `siren`) gets a company holding that number.
void legacySingleCompany(Json& stored);

}  // namespace load

// Any stored value -> a workspace, or nullopt when it is not an object. An object whose `sessions` is an
// object is a workspace, whatever its `activeSessionId`; anything else is one legacy company.
std::optional<store::Workspace> normaliseWorkspace(const Json& stored, const LoadContext& ctx);
std::optional<store::Workspace> normaliseWorkspace(Json&& stored, const LoadContext& ctx);

// Fingerprint of a bank account for the registry: "iban:{number}" or "bid:{bank code}", or nullopt.
std::optional<std::string> bankFingerprint(const Json& account);
// "512" + three digits for a bank account: the registry's number when no account uses it, else the
// highest suffix in use + 1 (at least 512001). Empty when no number is left.
std::string allocateBankLedgerAccount(const std::optional<std::string>& fingerprint, const Json& bankAccounts,
                                      const std::vector<std::string>& reserved, const Json& registry);
// Writes every account's fingerprint -> compte into the registry (entries of removed accounts stay).
Json updatedRegistry(const Json& registry, const Json& bankAccounts);

// All accounts' transactions in one statement, each with fitid "{accountId}::{fitid}", `bankAccountId` and
// `bankCompte`, inside the account's ownership window; nullopt when no account has a statement.
std::optional<Json> combinedStatement(const Json& bankAccounts);

// The same lines in the same order, pointing into `bankAccounts` (which must outlive them) instead of copying
// 100 000 transactions: what the books walk for each screen.
struct StatementLine {
  const Json* transaction = nullptr;  // the account's own record: its fitid is not prefixed
  std::string key;                    // {accountId}::{fitid}
  std::string date;                   // as stored (YYYYMMDD)
  std::string bankAccountId, bankCompte;
};
std::vector<StatementLine> statementLines(const Json& bankAccounts);

// True when the session holds nothing a user entered (or is missing).
bool isEmptyPlaceholder(const store::Record* session);

// The bank-line key's account id and fitid.
std::pair<std::string, std::string> splitEntryKey(std::string_view key);

}  // namespace corvanel::ledger
