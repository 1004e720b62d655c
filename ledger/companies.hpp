#pragma once
// The operations on companies: create, switch, rename, edit the identity, reset, delete, the module
// switches, the chart of accounts. Each takes the current workspace and returns the next one, or a
// refusal with its French message; the state owner makes the result current.
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ledger/session.hpp"
#include "store/workspace.hpp"

namespace corvanel::ledger {

struct OpContext {
  std::int64_t nowMillis;
  std::string todayIso;
  ids::Rng& rng;
  LoadContext load() const { return LoadContext{todayIso, rng}; }
};

struct NewCompany {
  std::string denomination;
  std::string regimeId = "sci_is";
  std::optional<std::string> modeImposition;
  Json identity = Json::object();  // optional societe fields: formeJuridique, siren, siret, tvaIntra, …
  // First fiscal year (YYYY-MM-DD); both empty: the calendar year of today.
  std::string yearStart, yearEnd;
};

struct Created {
  store::Workspace workspace;
  std::string id;
};

// The word a destructive action must be confirmed with when no cloud account is signed in.
inline constexpr const char* kConfirmationWord = "SUPPRIMER";

Result<Created> createCompany(const store::Workspace& ws, const NewCompany& input, const OpContext& ctx);
Result<store::Workspace> switchCompany(const store::Workspace& ws, const std::string& id);
Result<store::Workspace> renameCompany(const store::Workspace& ws, const std::string& id, const std::string& name);
// Edits identity fields (never the regime); each value is checked and cleaned.
Result<store::Workspace> updateIdentity(const store::Workspace& ws, const std::string& id, const Json& fields);
Result<store::Workspace> resetCompany(const store::Workspace& ws, const std::string& id,
                                      const std::string& confirmation, const OpContext& ctx);
// Why the company cannot be deleted (unknown, the last one), or nothing: asked before the confirmation word.
std::optional<Refusal> companyDeletionRefusal(const store::Workspace& ws, const std::string& id);
Result<store::Workspace> deleteCompany(const store::Workspace& ws, const std::string& id,
                                       const std::string& confirmation);
// gestionLocative or tva: true, false, or nullopt for the regime's default.
Result<store::Workspace> setModuleOption(const store::Workspace& ws, const std::string& id, const std::string& name,
                                         std::optional<bool> value);
Result<store::Workspace> setPlugin(const store::Workspace& ws, const std::string& id, const std::string& key,
                                   bool enabled, const OpContext& ctx);

// Chart of accounts.
Result<store::Workspace> addAccount(const store::Workspace& ws, const std::string& id, const std::string& num,
                                    const std::string& lib);
Result<store::Workspace> renameAccount(const store::Workspace& ws, const std::string& id, const std::string& num,
                                       const std::string& lib);
// Refused while an entry line, an opening balance, a bank account or a rule uses the account.
// Why the account cannot leave the chart (absent, or something refers to it), or nothing: asked before confirming.
std::optional<Refusal> accountRemovalRefusal(const Json& session, const std::string& num);
Result<store::Workspace> removeAccount(const store::Workspace& ws, const std::string& id, const std::string& num);
// Where an account number is used: entry lines, opening balances, bank accounts, rules.
struct AccountUse {
  int lines = 0;
  bool opening = false;
  bool bankAccount = false;
  int rules = 0;
  bool any() const { return lines > 0 || opening || bankAccount || rules > 0; }
};
AccountUse accountUse(const Json& session, const std::string& num);

// The optional modules of a company: {key, label, enabled, source ("utilisateur" | "déduit")}.
struct PluginState {
  std::string key;
  std::string label;
  bool enabled;
  bool setByUser;
};
std::vector<PluginState> pluginStates(const Json& session);

// Replaces one field of a session (the guarded setter): refused when the company is unknown.
Result<store::Workspace> setSessionField(const store::Workspace& ws, const std::string& id, const std::string& field,
                                         Json value);

}  // namespace corvanel::ledger
