// Buildings, their components, works and furniture: the routes read the request and answer what the assets
// engine says.
#include "assets/buildings.hpp"
#include "assets/reference.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using store::Workspace;

namespace {

Json typologiesJson() {
  Json out = Json::array();
  for (const auto& t : assets::typologies()) {
    Json comps = Json::array();
    for (const auto& c : t.components)
      comps.push_back(Json{{"id", c.id}, {"label", c.label}, {"quotePart", c.quotePart}, {"duree", c.duree}});
    out.push_back(Json{{"id", t.id}, {"label", t.label}, {"land", t.land}, {"components", std::move(comps)}});
  }
  return out;
}

std::string buildingLabel(store::Context& ctx, const std::string& id, const std::string& bienId) {
  const auto s = ctx.state().snapshot()->find(id);
  if (!s) return bienId;
  const auto b = assets::findBuilding(s->record, bienId);
  return b ? b->labelText() : bienId;
}

}  // namespace

void registerBuildingRoutes(Api& api, store::Context& ctx) {
  api.get("/companies/([^/]+)/buildings/typologies", [](const ApiRequest&) {
    return ok(Json{{"typologies", typologiesJson()}});
  });

  api.post("/companies/([^/]+)/buildings", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto op = ledger::opContext(ctx);
    std::optional<records::Building> made;
    const std::string name = ledger::jsonutil::text(req.body, "label");
    auto r = ctx.change("Création du bien « " + name + " »", id, [&](const Workspace& ws) -> Result<Workspace> {
      CORVANEL_TRY(done, assets::createBuilding(ws, id, req.body, op));
      made = std::move(done.second);
      return std::move(done.first);
    });
    if (!r.ok()) return refused(r.refusal());
    ApiResponse res = ok(Json{{"bien", made->toJson()}});
    res.status = 201;
    return res;
  });

  api.put("/companies/([^/]+)/buildings/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], bienId = req.params[1];
    const auto op = ledger::opContext(ctx);
    std::optional<records::Building> saved;
    auto r = ctx.change("Modification du bien « " + buildingLabel(ctx, id, bienId) + " »", id,
                        [&](const Workspace& ws) -> Result<Workspace> {
                          CORVANEL_TRY(done, assets::updateBuilding(ws, id, bienId, req.body, op));
                          saved = std::move(done.second);
                          return std::move(done.first);
                        });
    if (!r.ok()) return refused(r.refusal(), r.refusal().code == "BIEN_INCONNU" ? 404 : 422);
    return ok(Json{{"bien", saved->toJson()}});
  });

  api.post("/companies/([^/]+)/buildings/([^/]+)/items", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], bienId = req.params[1];
    const auto kind = assets::itemKindFrom(ledger::jsonutil::text(req.body, "kind"));
    if (!kind) return refused(refuse("NATURE_INCONNUE", "Nature inconnue : « travaux » ou « mobilier »."));
    const auto op = ledger::opContext(ctx);
    std::optional<records::AssetItem> made;
    auto r = ctx.change(std::string(*kind == assets::ItemKind::travaux ? "Ajout de travaux" : "Ajout de mobilier") +
                            " sur « " + buildingLabel(ctx, id, bienId) + " »",
                        id, [&](const Workspace& ws) -> Result<Workspace> {
                          CORVANEL_TRY(done, assets::addItem(ws, id, bienId, *kind, req.body, op));
                          made = std::move(done.second);
                          return std::move(done.first);
                        });
    if (!r.ok()) return refused(r.refusal());
    ApiResponse res = ok(Json{{"item", made->toJson()}});
    res.status = 201;
    return res;
  });

  api.put("/companies/([^/]+)/items/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], itemId = req.params[1];
    std::optional<records::AssetItem> saved;
    auto r = ctx.change("Modification d'une immobilisation", id, [&](const Workspace& ws) -> Result<Workspace> {
      CORVANEL_TRY(done, assets::updateItem(ws, id, itemId, req.body));
      saved = std::move(done.second);
      return std::move(done.first);
    });
    if (!r.ok()) return refused(r.refusal(), r.refusal().code == "IMMO_INCONNUE" ? 404 : 422);
    return ok(Json{{"item", saved->toJson()}});
  });
}

}  // namespace corvanel::server
