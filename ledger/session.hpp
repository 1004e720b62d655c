#pragma once
// One company's books as stored (the session record) and the workspace of all companies: the builder of a
// new company, and the normalisers that bring any stored or older record to the current shape on every
// load without losing what the user wrote.
#include <cstdint>
#include <optional>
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
