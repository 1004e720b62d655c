/*
 * Builds the answers that route handlers return and fills the route table the server walks. Errors
 * and unknown companies become answers through refused(); companyOr404() throws its answer
 * instead, and the dispatcher catches it and sends it.
 */
#include "server/api.hpp"

#include <httplib.h>

namespace corvanel::server {

std::string ApiRequest::query(const std::string& name) const { return http.get_param_value(name.c_str()); }

ApiResponse ok(Json body) {
  Json out = Json::object();
  out["ok"] = true;
  // A body that is not an object adds nothing: an array gives just {"ok": true}.
  if (body.is_object())
    for (auto& [k, v] : body.items()) out[k] = std::move(v);
  ApiResponse r;
  r.body = std::move(out);
  return r;
}

ApiResponse refused(const Refusal& refusal, int status) {
  ApiResponse r;
  r.status = status;
  r.body = refusal.toJson();
  return r;
}

ApiResponse error(int status, const std::string& code, const std::string& message) {
  return refused(refuse(code, message), status);
}

Refusal titled(std::string code, std::string title, std::string message) {
  return refuseTitled(std::move(code), std::move(title), std::move(message));
}

ApiResponse file(std::string bytes, std::string contentType, std::string filename) {
  ApiResponse r;
  // A non-empty contentType is what makes the server send `raw` instead of `body`.
  r.raw = std::move(bytes);
  r.contentType = std::move(contentType);
  r.filename = std::move(filename);
  return r;
}

std::string bodyText(const ApiRequest& req, const char* key) {
  if (!req.body.is_object()) return {};
  const auto it = req.body.find(key);
  if (it == req.body.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return json::stringify(*it);
  return {};
}

ApiResponse unknownCompany(const std::string& id) {
  return refused(store::refusals::unknownCompany(id), 404);
}

std::shared_ptr<const store::Session> companyOr404(store::Context& ctx, const std::string& id) {
  if (auto s = ctx.state().snapshot()->find(id)) return s;
  throw RouteAnswer{unknownCompany(id)};
}

void Api::add(const std::string& method, const std::string& pattern, ApiHandler h) {
  // Compiled once, then matched against the whole path in order of registration:
  // "/settings/([^/]+)" takes /api/settings/a and gives params[0] = "a".
  routes_.push_back(Route{method, pattern, std::regex("/api" + pattern), std::move(h)});
}

}  // namespace corvanel::server
