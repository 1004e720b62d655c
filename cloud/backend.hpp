#pragma once
// Client of the hosted backend of the cloud account: its tables, remote procedures and server functions.
// The address and the public key are deployment settings (environment, or the device settings), never
// built in. Requests carry the user's access token, else the public key; neither is ever logged.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvanel::cloud {

inline constexpr const char* kUrlVariable = "CORVANEL_BACKEND_URL";
inline constexpr const char* kKeyVariable = "CORVANEL_BACKEND_KEY";
// Device settings that win over the environment; the page can neither read nor write them.
inline constexpr const char* kUrlSetting = "corvanel:backendUrl";
inline constexpr const char* kKeySetting = "corvanel:backendKey";

// Refusal codes of every call.
inline constexpr const char* kNotConfigured = "SYNCHRO_NON_CONFIGUREE";  // no address
inline constexpr const char* kBadAddress = "SYNCHRO_ADRESSE_INVALIDE";   // not https (http on loopback only)
inline constexpr const char* kDenied = "DROIT_REFUSE";                   // 401 or 403
inline constexpr const char* kUnreachable = "SERVEUR_INJOIGNABLE";       // no connection, timeout, answer too big
inline constexpr const char* kServerError = "SERVEUR_ERREUR";            // any other failure status or bad JSON

inline constexpr const char* kNotConfiguredMessage = "Aucun serveur de synchronisation n'est configuré.";
inline constexpr const char* kDeniedMessage = "Droit refusé";

struct BackendConfig {
  std::string url;        // scheme://host[:port][/prefix]; empty: no backend
  std::string publicKey;  // empty: sent without a key
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds readTimeout{60000};  // a provider's statements can take a while
  std::size_t maxResponseBytes = std::size_t{64} << 20;
};

using SettingLookup = std::function<std::optional<std::string>(std::string_view)>;
// The device setting when present and not blank, else the environment variable.
BackendConfig configFromEnvironment(const SettingLookup& setting = {});

enum class Table {
  accountingSessions,
  sessionMembers,
  sessionInvites,
  profiles,
  userKeys,
  userPublicKeys,
  cabinetClients,
  mandatDemandes,
  consentements,
  accesAdmin,
  exercicesDeclares,
  agentProfils,
  agentCompetences,
  agentRuns,
};
enum class Procedure {
  verifierBasculeE2e,
  declarerExercice,
  repondreDemandeMandat,
  apercuSuppression,
  supprimerMonCompte,
  enregistrerPush,
};
enum class Function { bankSync, viesCheck, driveOauth, cabinet, retourBeta };

const char* nameOf(Table t);
const char* nameOf(Procedure p);
const char* nameOf(Function f);
// Every member of each list, in declaration order.
const std::vector<Table>& allTables();
const std::vector<Procedure>& allProcedures();
const std::vector<Function>& allFunctions();

// One condition of a table read or write: column, operator (eq, neq, gt, gte, lt, lte, in, is), value.
struct Filter {
  std::string column;
  std::string op = "eq";
  std::string value;
};

struct Query {
  std::vector<Filter> where;
  std::string select = "*";
  std::string order;  // "updated_at.desc"
  std::optional<int> limit;
};

struct Attestation {
  std::string declaredAt;
  std::string declaredBy;
};

struct PushSubscription {
  std::string endpoint;
  std::string p256dh;
  std::string auth;
  std::string userAgent;
};

class Backend {
 public:
  explicit Backend(BackendConfig config);

  bool configured() const { return !config_.url.empty(); }
  // The signed-in user's access token; empty: the public key authorises.
  void setAccessToken(std::string token) { accessToken_ = std::move(token); }

  // Tables (rows as JSON objects). Writes and deletions need at least one condition.
  Result<Json> select(Table t, const Query& q = {}) const;
  Result<Json> insert(Table t, const Json& rows) const;
  Result<Json> upsert(Table t, const Json& rows, const std::string& onConflict = {}) const;
  Result<Json> update(Table t, const std::vector<Filter>& where, const Json& patch) const;
  Result<Json> remove(Table t, const std::vector<Filter>& where) const;

  // Remote procedures and server functions: POST of a JSON object.
  Result<Json> call(Procedure p, const Json& args) const;
  Result<Json> invoke(Function f, const Json& body) const;

  Result<Json> verifierBasculeE2e(const std::string& id, const Json& state) const;
  Result<Attestation> declarerExercice(const std::string& sessionId, int annee, const std::string& fecSha256) const;
  Result<Json> repondreDemandeMandat(const std::string& demande, bool accepte) const;
  Result<Json> apercuSuppression() const;
  Result<Json> supprimerMonCompte(const std::string& confirmation) const;
  Result<Json> enregistrerPush(const PushSubscription& s) const;

  Result<Json> bankSync(const Json& body) const { return invoke(Function::bankSync, body); }
  Result<Json> viesCheck(const Json& body) const { return invoke(Function::viesCheck, body); }
  Result<Json> driveOauth(const Json& body) const { return invoke(Function::driveOauth, body); }
  Result<Json> cabinet(const Json& body) const { return invoke(Function::cabinet, body); }
  Result<Json> retourBeta(const Json& body) const { return invoke(Function::retourBeta, body); }

 private:
  Result<Json> send(const std::string& method, const std::string& path, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& extra) const;

  BackendConfig config_;
  std::string accessToken_;
};

// Percent-encoding of a query parameter value.
std::string encodeQueryValue(std::string_view s);

}  // namespace corvanel::cloud
