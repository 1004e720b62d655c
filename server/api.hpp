#pragma once
// The JSON API: routes translate requests into engine calls on the state owner. Every answer is a JSON
// object; a refusal is {ok: false, code, message} that the page shows as a dialog.
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/context.hpp"

namespace httplib {
struct Request;
}

namespace corvanel::server {

// The largest file each upload takes. A request announcing a body beyond its route's cap (plus room for the
// form around the file) is refused before its body is read; every other body is at most kMaxRequestBody.
inline constexpr std::size_t kMaxBackupBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kMaxStatementBytes = 50u * 1024 * 1024;
inline constexpr std::size_t kMaxFecBytes = 500u * 1024 * 1024;
inline constexpr std::size_t kMaxRequestBody = 8u * 1024 * 1024;

struct ApiRequest {
  const httplib::Request& http;
  Json body;                         // parsed JSON body, or null
  std::vector<std::string> params;   // captures of the route's pattern
  std::string query(const std::string& name) const;
};

struct ApiResponse {
  int status = 200;
  Json body;
  // A file instead of JSON (exports): its bytes, type and download name.
  std::string raw;
  std::string contentType;
  std::string filename;
};

ApiResponse file(std::string bytes, std::string contentType, std::string filename);

ApiResponse ok(Json body = Json::object());  // adds "ok": true first
ApiResponse refused(const Refusal& refusal, int status = 422);
ApiResponse error(int status, const std::string& code, const std::string& message);
// A refusal under the title of its dialog.
Refusal titled(std::string code, std::string title, std::string message);

// Turns an engine result into an answer: the value (or {} for Done) under ok, or the refusal.
template <typename T, typename ToJson>
ApiResponse fromResult(const Result<T>& r, ToJson toJson) {
  if (!r.ok()) return refused(r.refusal());
  return ok(toJson(r.value()));
}

// The text of a member of the JSON body, or "".
std::string bodyText(const ApiRequest& req, const char* key);
ApiResponse unknownCompany(const std::string& id);

// An answer given from inside a route's helpers: the router sends it as the route's answer.
struct RouteAnswer {
  ApiResponse response;
};
// The company a route names, as it is now; else the route answers 404 with the catalogue's refusal.
std::shared_ptr<const store::Session> companyOr404(store::Context& ctx, const std::string& id);

// Runs one change a user makes on the books, kept in the undo history under `label` (empty: no step); the
// answer carries `extra` when it succeeds, the refusal otherwise.
template <typename F>
ApiResponse change(store::Context& ctx, const std::string& label, const std::string& sessionId, F fn,
                   Json extra = Json::object()) {
  auto r = ctx.change(label, sessionId, fn);
  if (!r.ok()) return refused(r.refusal());
  return ok(std::move(extra));
}

using ApiHandler = std::function<ApiResponse(const ApiRequest&)>;

class Api {
 public:
  // pattern: a path under /api, with regular-expression groups for parameters ("/settings/([^/]+)").
  void get(const std::string& pattern, ApiHandler h) { add("GET", pattern, std::move(h)); }
  void post(const std::string& pattern, ApiHandler h) { add("POST", pattern, std::move(h)); }
  void put(const std::string& pattern, ApiHandler h) { add("PUT", pattern, std::move(h)); }
  void del(const std::string& pattern, ApiHandler h) { add("DELETE", pattern, std::move(h)); }

  struct Route {
    std::string method;
    std::string pattern;
    std::regex regex;
    ApiHandler handler;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  void add(const std::string& method, const std::string& pattern, ApiHandler h);
  std::vector<Route> routes_;
};

// Route groups; each later subsystem adds its own.
void registerAppRoutes(Api& api, store::Context& ctx);
void registerCompanyRoutes(Api& api, store::Context& ctx);
void registerBookRoutes(Api& api, store::Context& ctx);
void registerJournalRoutes(Api& api, store::Context& ctx);
void registerStatementRoutes(Api& api, store::Context& ctx);
void registerSyncRoutes(Api& api, store::Context& ctx);
void registerRuleRoutes(Api& api, store::Context& ctx);
void registerPersistenceRoutes(Api& api, store::Context& ctx);
void registerFecRoutes(Api& api, store::Context& ctx);
void registerBackupRoutes(Api& api, store::Context& ctx);
void registerBuildingRoutes(Api& api, store::Context& ctx);

struct ServerOptions {
  int port = 0;  // 0: a free port
  // Set by the desktop program: the page runs in its window, and an installed update restarts it.
  bool inShell = false;
  std::function<void()> relaunch;
};
void registerUpdateRoutes(Api& api, store::Context& ctx, const ServerOptions& options);

}  // namespace corvanel::server
