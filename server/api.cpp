#include "server/api.hpp"

#include <httplib.h>

namespace corvanel::server {

std::string ApiRequest::query(const std::string& name) const { return http.get_param_value(name.c_str()); }

ApiResponse ok(Json body) {
  Json out = Json::object();
  out["ok"] = true;
  if (body.is_object())
    for (auto& [k, v] : body.items()) out[k] = std::move(v);
  return ApiResponse{200, std::move(out)};
}

ApiResponse refused(const Refusal& refusal, int status) { return ApiResponse{status, refusal.toJson()}; }

ApiResponse error(int status, const std::string& code, const std::string& message) {
  return ApiResponse{status, refuse(code, message).toJson()};
}

void Api::add(const std::string& method, const std::string& pattern, ApiHandler h) {
  routes_.push_back(Route{method, pattern, std::regex("/api" + pattern), std::move(h)});
}

}  // namespace corvanel::server
