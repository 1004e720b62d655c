#include <httplib.h>

#include <array>

#include "core/version.hpp"
#include "server/api.hpp"
#include "server/settings_keys.hpp"

namespace corvanel::server {

bool isPageSetting(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kKeys{
      "corvanel:vueBureau",      // desktop view asked for on a narrow window
      "corvanel:theme",          // light or dark
      "corvanel:sansCompte",     // folder mode chosen at sign-in
      "corvanel_upd_lastcheck",  // last completed update check (ms)
      "corvanel_upd_dismissed",  // version the user postponed
      "corvanel:navReduite",     // navigation collapsed
  };
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

void registerAppRoutes(Api& api, store::Context& ctx) {
  api.get("/app", [&ctx](const ApiRequest&) {
    Json j = Json::object();
    j["product"] = kProductName;
    j["version"] = kVersion;
    j["bundleId"] = kBundleId;
    j["dataDir"] = ctx.dataDir().string();
    j["stateVersion"] = ctx.state().version();
    return ok(std::move(j));
  });

  api.get("/settings", [&ctx](const ApiRequest&) {
    Json settings = Json::object();
    for (const auto& [k, v] : ctx.device().settings())
      if (isPageSetting(k)) settings[k] = v;
    Json j = Json::object();
    j["settings"] = std::move(settings);
    return ok(std::move(j));
  });

  api.put("/settings/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string& key = req.params.at(0);  // the path arrives decoded
    if (!isPageSetting(key)) return refused(refuse("REGLAGE_INCONNU", "Ce réglage n'existe pas sur cet appareil."), 422);
    const Json& value = req.body.is_object() && req.body.contains("value") ? req.body["value"] : Json();
    if (!value.is_null() && !value.is_string())
      return refused(refuse("REQUETE_INVALIDE", "La valeur d'un réglage est un texte."), 400);
    // Failures of the settings store are not the user's problem: the flag simply is not kept.
    if (value.is_null())
      ctx.device().removeSetting(key);
    else
      ctx.device().setSetting(key, value.get<std::string>());
    return ok();
  });
}

}  // namespace corvanel::server
