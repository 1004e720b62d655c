#pragma once
// A stand-in for the hosted backend, for tests and local trials: the bank-sync function served from a JSON
// fixture, every other table, procedure and function answered by an echo of the request. Loopback only.
//
// Fixture:
//   {"publicKey": "…",                       key expected in apikey and as the bearer (absent: anything goes)
//    "tokens": ["…"],                        access tokens also accepted as the bearer
//    "readOnlySessions": ["sess_…"],         bank-sync answers 403 for these companies
//    "failingProviders": {"mollie": "…"},    sync answers 502 {error: message} for these providers
//    "answers": {"declarer_exercice": …},    a fixed answer of a procedure or function instead of the echo
//    "sessions": {"sess_…" or "*": {         "*" serves any company not listed
//       "connections": [{"provider", "last_sync_at", "iban_masked", "portee", "is_poseur"}],
//       "results": {"qonto": [{"externalId", "iban", "statement": {bank, transactions, …}}]}}}}
// A sync sets the connection's last_sync_at to the stub's clock (and adds the connection when missing).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/date.hpp"
#include "core/json.hpp"

namespace corvanel::tools {

class BankSyncStub {
 public:
  explicit BankSyncStub(Json fixture, std::function<std::int64_t()> clock = {})
      : fixture_(std::move(fixture)), clock_(std::move(clock)) {
    if (!fixture_.is_object()) fixture_ = Json::object();
    if (!fixture_.contains("sessions") || !fixture_["sessions"].is_object()) fixture_["sessions"] = Json::object();
    if (fixture_.contains("publicKey") && fixture_["publicKey"].is_string()) key_ = fixture_["publicKey"].get<std::string>();
    if (fixture_.contains("tokens") && fixture_["tokens"].is_array())
      for (const auto& t : fixture_["tokens"])
        if (t.is_string()) tokens_.push_back(t.get<std::string>());
    if (!clock_)
      clock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      };
    install();
  }
  ~BankSyncStub() { stop(); }
  BankSyncStub(const BankSyncStub&) = delete;
  BankSyncStub& operator=(const BankSyncStub&) = delete;

  // Binds 127.0.0.1 (port 0: a free one); false when the port is taken.
  bool bind(int port = 0) {
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    return port_ > 0;
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void run() { server_.listen_after_bind(); }
  void start() {
    thread_ = std::thread([this] { run(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Requests seen, for tests: "POST /functions/v1/bank-sync sync qonto", …
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  static void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(json::stringify(body), "application/json");
  }

  bool authorised(const httplib::Request& req) const {
    if (!key_) return true;
    if (req.get_header_value("apikey") != *key_) return false;
    const std::string auth = req.get_header_value("Authorization");
    if (auth == "Bearer " + *key_) return true;
    for (const auto& t : tokens_)
      if (auth == "Bearer " + t) return true;
    return false;
  }

  static bool listed(const Json& list, const std::string& v) {
    if (!list.is_array()) return false;
    for (const auto& x : list)
      if (x.is_string() && x.get<std::string>() == v) return true;
    return false;
  }

  // The company's part of the fixture (created from "*" on first use, so syncs are remembered per company).
  Json& company(const std::string& id) {
    Json& sessions = fixture_["sessions"];
    if (!sessions.contains(id)) sessions[id] = sessions.contains("*") ? sessions["*"] : Json::object();
    Json& c = sessions[id];
    if (!c.contains("connections") || !c["connections"].is_array()) c["connections"] = Json::array();
    if (!c.contains("results") || !c["results"].is_object()) c["results"] = Json::object();
    return c;
  }

  void bankSync(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object()) return answer(res, 400, Json{{"error", "Corps JSON attendu."}});
    auto str = [&](const char* k) {
      return body->contains(k) && (*body)[k].is_string() ? (*body)[k].get<std::string>() : std::string();
    };
    const std::string session = str("session_id"), action = str("action"), provider = str("provider");
    std::lock_guard lock(mutex_);
    log_.push_back("POST /functions/v1/bank-sync " + action + (provider.empty() ? "" : " " + provider));
    if (session.empty()) return answer(res, 400, Json{{"error", "session_id manquant."}});
    if (listed(fixture_.value("readOnlySessions", Json()), session))
      return answer(res, 403, Json{{"error", "Votre accès à cette société est « lecture seule » : la synchronisation bancaire est "
                                             "réservée au propriétaire et aux administrateurs."}});
    Json& c = company(session);
    Json& connections = c["connections"];
    auto find = [&](const std::string& p) -> Json* {
      for (auto& k : connections)
        if (k.is_object() && k.value("provider", "") == p) return &k;
      return nullptr;
    };
    if (action == "list") return answer(res, 200, Json{{"connections", connections}});
    if (action == "connect") {
      if (!find(provider)) connections.push_back(Json{{"provider", provider}, {"last_sync_at", nullptr}, {"portee", str("portee")}});
      Json accounts = Json::array();
      if (c["results"].contains(provider) && c["results"][provider].is_array())
        for (const auto& r : c["results"][provider]) accounts.push_back(Json{{"externalId", r.value("externalId", "")}});
      return answer(res, 200, Json{{"accounts", accounts}});
    }
    if (action == "disconnect") {
      Json kept = Json::array();
      for (auto& k : connections)
        if (!(k.is_object() && k.value("provider", "") == provider)) kept.push_back(k);
      connections = kept;
      return answer(res, 200, Json{{"ok", true}});
    }
    if (action == "sync") {
      const Json& failing = fixture_.value("failingProviders", Json::object());
      if (failing.is_object() && failing.contains(provider))
        return answer(res, 502, Json{{"error", failing[provider].is_string() ? failing[provider] : Json("Erreur du fournisseur")}});
      Json* k = find(provider);
      if (!k) {
        connections.push_back(Json{{"provider", provider}});
        k = &connections.back();
      }
      (*k)["last_sync_at"] = date::isoTimestamp(clock_());
      const Json& results = c["results"].contains(provider) ? c["results"][provider] : Json::array();
      return answer(res, 200, Json{{"provider", provider}, {"results", results.is_array() ? results : Json::array()}});
    }
    return answer(res, 400, Json{{"error", "Action inconnue : " + action}});
  }

  void echo(const httplib::Request& req, httplib::Response& res, const std::string& kind, const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(req.method + " " + req.path);
    }
    const Json& canned = fixture_.contains("answers") ? fixture_["answers"] : Json();
    if (kind != "table" && canned.is_object() && canned.contains(name)) return answer(res, 200, canned[name]);
    auto body = json::parse(req.body);
    Json params = Json::object();
    for (const auto& [k, v] : req.params) params[k] = v;
    Json e{{"kind", kind}, {"name", name}, {"method", req.method}, {"query", params},
           {"body", body ? *body : Json()}};
    // Tables answer rows, as the real ones do.
    answer(res, 200, kind == "table" ? Json::array({e}) : e);
  }

  void install() {
    auto guard = [this](auto handler) {
      return [this, handler](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return answer(res, 401, Json{{"message", "Invalid API key"}});
        handler(req, res);
      };
    };
    server_.Post("/functions/v1/bank-sync", guard([this](const httplib::Request& req, httplib::Response& res) { bankSync(req, res); }));
    server_.Post(R"(/functions/v1/([a-z0-9_-]+))", guard([this](const httplib::Request& req, httplib::Response& res) {
                   echo(req, res, "function", req.matches[1]);
                 }));
    server_.Post(R"(/rest/v1/rpc/([a-z0-9_]+))", guard([this](const httplib::Request& req, httplib::Response& res) {
                   echo(req, res, "procedure", req.matches[1]);
                 }));
    const auto table = guard([this](const httplib::Request& req, httplib::Response& res) { echo(req, res, "table", req.matches[1]); });
    const std::string tablePath = R"(/rest/v1/([a-z0-9_]+))";
    server_.Get(tablePath, table);
    server_.Post(tablePath, table);
    server_.Patch(tablePath, table);
    server_.Delete(tablePath, table);
  }

  Json fixture_;  // guarded by mutex_ once serving
  std::optional<std::string> key_;
  std::vector<std::string> tokens_;
  std::function<std::int64_t()> clock_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace corvanel::tools
