/*
 * Talks to the synchronisation server over HTTP: tables, stored procedures and server functions
 * each have their own path. The public methods build a path, a query and a JSON body, and all of
 * them go through send(), which checks the configuration and address, adds the keys, limits the
 * response size and turns failures into refusals. Network and server failures therefore reach the
 * caller as a Result. The session's access token, when there is one, takes the place of the public
 * key as bearer.
 */
#include "cloud/backend.hpp"

#include <httplib.h>

#include <cstdlib>

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvanel::cloud {

namespace {

// An absent value and one made only of spaces both come out empty, so callers have a single case
// to test.
std::string trimmed(std::optional<std::string> v) { return v ? text::trim(*v) : std::string(); }

// The stored setting wins over the environment variable. A blank setting counts as absent and lets
// the variable through; with neither, the result is empty. The lookup itself may be an empty
// function, in which case only the environment is read.
std::string settingOrEnv(const SettingLookup& setting, const char* key, const char* variable) {
  if (setting)
    if (auto v = trimmed(setting(key)); !v.empty()) return v;
  const char* env = std::getenv(variable);
  return env ? text::trim(env) : std::string();
}

struct Address {
  std::string origin;  // scheme://host[:port], as the HTTP client wants it
  std::string prefix;  // path before /rest or /functions, without a trailing slash
};

// Tokens and keys must not cross the network in clear; the prefix takes no query.
std::optional<Address> parseAddress(std::string_view url) {
  auto a = url::parseOutside(url);
  // send() appends its own path to this prefix, so a question mark in the address would push
  // "/rest/v1/…" into the query part.
  if (!a || a->path.find('?') != std::string::npos) return std::nullopt;
  while (!a->path.empty() && a->path.back() == '/') a->path.pop_back();
  // Trailing slashes are gone by now: "/base//" gives "/base" and "/" gives nothing. The paths
  // added later begin with a slash, so none is doubled.
  return Address{std::move(a->origin), std::move(a->path)};
}

// The backend's own words, when its error body has any (a short string member).
std::string backendMessage(const std::string& body) {
  // A body that is not a JSON object, such as an HTML error page, yields an empty text, and send()
  // then reports the status alone.
  auto j = json::parse(body);
  if (!j || !j->is_object()) return {};
  // The order is a priority: the first key holding a string wins. A key with another type, for
  // instance a nested object, is passed over and the next one is tried.
  for (const char* key : {"error", "message", "msg", "error_description"}) {
    auto it = j->find(key);
    if (it != j->end() && it->is_string()) {
      std::string m = it->get<std::string>();
      if (m.size() > 300) m = m.substr(0, 300) + "…";
      return m;
    }
  }
  return {};
}

// Writes conditions as column=operator.value joined by "&": column "id", operator "eq" and value
// "42" give "id=eq.42". The dot is added after encoding, since it separates the operator from the
// value. An empty list gives an empty text, which update() and remove() refuse beforehand.
std::string filterQuery(const std::vector<Filter>& where) {
  std::string q;
  for (const auto& f : where) {
    if (!q.empty()) q += '&';
    q += encodeQueryValue(f.column) + "=" + encodeQueryValue(f.op) + "." + encodeQueryValue(f.value);
  }
  return q;
}

std::string withQuery(std::string path, const std::string& query) {
  if (!query.empty()) path += "?" + query;
  return path;
}

// Shared by update() and remove(), which return it before any request is sent.
Refusal noCondition() {
  return refuse(kServerError, "Une modification du serveur de synchronisation doit désigner les lignes visées.");
}

}  // namespace

// Fills only the address and the public key; the timeouts and the size limit keep the defaults of
// BackendConfig.
BackendConfig configFromEnvironment(const SettingLookup& setting) {
  BackendConfig c;
  c.url = settingOrEnv(setting, kUrlSetting, kUrlVariable);
  c.publicKey = settingOrEnv(setting, kKeySetting, kKeyVariable);
  return c;
}

// These texts go straight into the request path, so they must match the server's table names
// letter for letter. There is no default case, which lets a compiler warn when a new table is not
// handled; a value outside the list gives an empty name.
const char* nameOf(Table t) {
  switch (t) {
    case Table::accountingSessions: return "accounting_sessions";
    case Table::sessionMembers: return "session_members";
    case Table::sessionInvites: return "session_invites";
    case Table::profiles: return "profiles";
    case Table::userKeys: return "user_keys";
    case Table::userPublicKeys: return "user_public_keys";
    case Table::cabinetClients: return "cabinet_clients";
    case Table::mandatDemandes: return "mandat_demandes";
    case Table::consentements: return "consentements";
    case Table::accesAdmin: return "acces_admin";
    case Table::exercicesDeclares: return "exercices_declares";
    case Table::agentProfils: return "agent_profils";
    case Table::agentCompetences: return "agent_competences";
    case Table::agentRuns: return "agent_runs";
  }
  return "";
}

// The name is the last part of the path under "/rest/v1/rpc/", so the same exact match is needed.
const char* nameOf(Procedure p) {
  switch (p) {
    case Procedure::verifierBasculeE2e: return "verifier_bascule_e2e";
    case Procedure::declarerExercice: return "declarer_exercice";
    case Procedure::repondreDemandeMandat: return "repondre_demande_mandat";
    case Procedure::apercuSuppression: return "apercu_suppression";
    case Procedure::supprimerMonCompte: return "supprimer_mon_compte";
    case Procedure::enregistrerPush: return "enregistrer_push";
  }
  return "";
}

// Used under "/functions/v1/"; these names take hyphens where tables and procedures take
// underscores.
const char* nameOf(Function f) {
  switch (f) {
    case Function::bankSync: return "bank-sync";
    case Function::viesCheck: return "vies-check";
    case Function::driveOauth: return "drive-oauth";
    case Function::cabinet: return "cabinet";
    case Function::retourBeta: return "retour-beta";
  }
  return "";
}

// Kept by hand beside nameOf(): a new table has to be added in both, as nothing links this list to
// the enum. The vector is built on first use and shared by reference afterwards.
const std::vector<Table>& allTables() {
  static const std::vector<Table> all{
      Table::accountingSessions, Table::sessionMembers, Table::sessionInvites,    Table::profiles,
      Table::userKeys,           Table::userPublicKeys, Table::cabinetClients,    Table::mandatDemandes,
      Table::consentements,      Table::accesAdmin,     Table::exercicesDeclares, Table::agentProfils,
      Table::agentCompetences,   Table::agentRuns,
  };
  return all;
}

const std::vector<Procedure>& allProcedures() {
  static const std::vector<Procedure> all{
      Procedure::verifierBasculeE2e, Procedure::declarerExercice,   Procedure::repondreDemandeMandat,
      Procedure::apercuSuppression,  Procedure::supprimerMonCompte, Procedure::enregistrerPush,
  };
  return all;
}

const std::vector<Function>& allFunctions() {
  static const std::vector<Function> all{Function::bankSync, Function::viesCheck, Function::driveOauth,
                                         Function::cabinet, Function::retourBeta};
  return all;
}

// Percent-encodes byte by byte, so a UTF-8 "é" becomes "%C3%A9" and "&" becomes "%26". Commas,
// parentheses and the star stay readable because column lists, value lists and "select=*" use them
// as syntax; a value holding one of them is therefore sent unescaped.
std::string encodeQueryValue(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned: with a signed char, bytes above 127 would be negative and the shift below
  // would index outside the digit table.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == ',' || c == '(' || c == ')' || c == '*') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then the low one: "&" is 0x26, which gives "2" and "6".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The address is not checked here; a bad or missing one shows up as a refusal from the first
// request.
Backend::Backend(BackendConfig config) : config_(std::move(config)) {}

// The single way out to the network. A new client is made for each call, so nothing of the
// connection is shared between calls. Success means a 2xx status with a body that is blank or
// valid JSON.
Result<Json> Backend::send(const std::string& method, const std::string& path, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& extra) const {
  if (!configured()) return refuse(kNotConfigured, kNotConfiguredMessage);
  const auto address = parseAddress(config_.url);
  if (!address)
    return refuse(kBadAddress,
                  "L'adresse du serveur de synchronisation doit commencer par https:// (http:// seulement sur cet "
                  "ordinateur).");

  httplib::Client client(address->origin);
  // The client wants seconds and microseconds apart: 2500 ms becomes 2 s and 500,000 µs.
  const auto ms = [](std::chrono::milliseconds d) {
    return std::pair<time_t, time_t>{static_cast<time_t>(d.count() / 1000), static_cast<time_t>(d.count() % 1000 * 1000)};
  };
  client.set_connection_timeout(ms(config_.connectTimeout).first, ms(config_.connectTimeout).second);
  client.set_read_timeout(ms(config_.readTimeout).first, ms(config_.readTimeout).second);
  // Sending has no limit of its own and uses the read timeout.
  client.set_write_timeout(ms(config_.readTimeout).first, ms(config_.readTimeout).second);
  client.set_follow_location(false);  // the key must never be replayed to another host

  httplib::Request req;
  req.method = method;
  req.path = address->prefix + path;
  // "apikey" carries the public key, while the bearer is the user's token once there is one, and
  // the public key until then.
  const std::string& bearer = accessToken_.empty() ? config_.publicKey : accessToken_;
  if (!config_.publicKey.empty()) req.headers.emplace("apikey", config_.publicKey);
  if (!bearer.empty()) req.headers.emplace("Authorization", "Bearer " + bearer);
  req.headers.emplace("Accept", "application/json");
  for (const auto& [k, v] : extra) req.headers.emplace(k, v);
  // GET and DELETE go out without a body; whatever the caller passed for one is dropped.
  if (method != "GET" && method != "DELETE") {
    req.headers.emplace("Content-Type", "application/json");
    req.body = body;
  }
  std::string received;
  bool tooBig = false;
  const std::size_t cap = config_.maxResponseBytes;
  // The limit is tested before each piece is stored, so memory stays within the cap: a response of
  // exactly that size passes, one byte more stops it. Returning false makes the client abandon the
  // transfer.
  req.content_receiver = [&received, &tooBig, cap](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    if (received.size() + n > cap) {
      tooBig = true;
      return false;
    }
    received.append(data, n);
    return true;
  };

  auto res = client.send(req);
  // Must come before the test on the result: abandoning the transfer also makes the request fail,
  // and the user would be told that the server does not answer.
  if (tooBig) return refuse(kUnreachable, "La réponse du serveur de synchronisation est trop volumineuse.");
  if (!res) return refuse(kUnreachable, "Le serveur de synchronisation ne répond pas.");
  const int status = res->status;
  // Taken out of the general error case so that callers can recognise a denied access by its own
  // code.
  if (status == 401 || status == 403) return refuse(kDenied, kDeniedMessage);
  // Redirects land here as well, since they are not followed: a 302 is reported as an error with
  // its number.
  if (status < 200 || status >= 300) {
    const std::string said = backendMessage(received);
    return refuse(kServerError, "Le serveur de synchronisation a répondu par une erreur (" + std::to_string(status) + ")" +
                                    (said.empty() ? std::string(".") : " : " + said));
  }
  // A success without content, such as a 204, gives a null Json and not a parse error.
  if (text::trim(received).empty()) return Json();
  auto parsed = json::parse(received);
  if (!parsed) return refuse(kServerError, "Le serveur de synchronisation a envoyé une réponse illisible.");
  return std::move(*parsed);
}

// Unlike update() and remove(), it accepts an empty condition list and then reads without a
// filter. A typical query is "select=*&id=eq.42&limit=10".
Result<Json> Backend::select(Table t, const Query& q) const {
  std::string query = "select=" + encodeQueryValue(q.select);
  if (auto f = filterQuery(q.where); !f.empty()) query += "&" + f;
  if (!q.order.empty()) query += "&order=" + encodeQueryValue(q.order);
  if (q.limit) query += "&limit=" + std::to_string(*q.limit);
  return send("GET", withQuery(std::string("/rest/v1/") + nameOf(t), query), {}, {});
}

// The Prefer header asks for the inserted rows in the response; without it the server may answer
// with an empty body, which send() turns into null.
Result<Json> Backend::insert(Table t, const Json& rows) const {
  return send("POST", std::string("/rest/v1/") + nameOf(t), json::stringify(rows), {{"Prefer", "return=representation"}});
}

// Rows that already exist are merged instead of being rejected. onConflict names the columns that
// decide what counts as the same row; when empty, the choice is left to the server.
Result<Json> Backend::upsert(Table t, const Json& rows, const std::string& onConflict) const {
  std::string path = std::string("/rest/v1/") + nameOf(t);
  if (!onConflict.empty()) path += "?on_conflict=" + encodeQueryValue(onConflict);
  return send("POST", path, json::stringify(rows), {{"Prefer", "resolution=merge-duplicates,return=representation"}});
}

Result<Json> Backend::update(Table t, const std::vector<Filter>& where, const Json& patch) const {
  // Without a condition the PATCH would address the whole table, so it is refused here and does
  // not rely on the server to stop it.
  if (where.empty()) return noCondition();
  return send("PATCH", withQuery(std::string("/rest/v1/") + nameOf(t), filterQuery(where)), json::stringify(patch),
              {{"Prefer", "return=representation"}});
}

Result<Json> Backend::remove(Table t, const std::vector<Filter>& where) const {
  // Same rule as in update(), with more at stake: an unfiltered DELETE names every row the user
  // may delete.
  if (where.empty()) return noCondition();
  return send("DELETE", withQuery(std::string("/rest/v1/") + nameOf(t), filterQuery(where)), {},
              {{"Prefer", "return=representation"}});
}

// Null arguments are sent as an empty object, so the body is never the bare word "null".
Result<Json> Backend::call(Procedure p, const Json& args) const {
  return send("POST", std::string("/rest/v1/rpc/") + nameOf(p), json::stringify(args.is_null() ? Json::object() : args), {});
}

Result<Json> Backend::invoke(Function f, const Json& body) const {
  return send("POST", std::string("/functions/v1/") + nameOf(f), json::stringify(body.is_null() ? Json::object() : body), {});
}

// The "p_" keys here and in the methods below are the procedure's parameter names; renaming one
// changes which parameter the server receives.
Result<Json> Backend::verifierBasculeE2e(const std::string& id, const Json& state) const {
  return call(Procedure::verifierBasculeE2e, Json{{"p_id", id}, {"p_state", state}});
}

// Succeeds only with a declaration date from the server. A refused call is passed on unchanged,
// and an answer without that date becomes a server error, so the caller never holds an attestation
// with an empty date.
Result<Attestation> Backend::declarerExercice(const std::string& sessionId, int annee, const std::string& fecSha256) const {
  auto r = call(Procedure::declarerExercice, Json{{"p_session_id", sessionId}, {"p_annee", annee}, {"p_fec_sha256", fecSha256}});
  if (!r.ok()) return r.refusal();
  // A procedure returning a row may come back as a one-row array.
  const Json& v = r.value().is_array() && !r.value().empty() ? r.value()[0] : r.value();
  // Anything other than a string, or an answer that is not an object, reads as empty. An empty
  // array takes this route too and ends in the refusal below.
  const auto textOf = [&](const char* k) {
    return v.is_object() && v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : std::string();
  };
  Attestation a{textOf("declared_at"), textOf("declared_by")};
  // Only the date is required; an empty declaredBy is let through.
  if (a.declaredAt.empty()) return refuse(kServerError, "Le serveur de synchronisation n'a pas attesté la déclaration.");
  return a;
}

Result<Json> Backend::repondreDemandeMandat(const std::string& demande, bool accepte) const {
  return call(Procedure::repondreDemandeMandat, Json{{"p_demande", demande}, {"p_accepte", accepte}});
}

Result<Json> Backend::apercuSuppression() const { return call(Procedure::apercuSuppression, Json::object()); }

Result<Json> Backend::supprimerMonCompte(const std::string& confirmation) const {
  return call(Procedure::supprimerMonCompte, Json{{"p_confirmation", confirmation}});
}

// Passes the four parts of the subscription as they are; the server's raw answer is returned
// without being interpreted.
Result<Json> Backend::enregistrerPush(const PushSubscription& s) const {
  return call(Procedure::enregistrerPush,
              Json{{"p_endpoint", s.endpoint}, {"p_p256dh", s.p256dh}, {"p_auth", s.auth}, {"p_user_agent", s.userAgent}});
}

}  // namespace corvanel::cloud
