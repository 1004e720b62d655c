// Buildings, their components, works and furniture: the routes read the request and answer what the assets
// engine says.
#include "assets/acquisition.hpp"
#include "assets/buildings.hpp"
#include "assets/capitalise.hpp"
#include "assets/disposal.hpp"
#include "assets/findings.hpp"
#include "assets/payments.hpp"
#include "assets/views.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using store::Workspace;

namespace {

// Gives the text that stands for a building in a change label. It has a fallback at each step: an
// unknown company or an unknown building yields the bare id, so a request on a bad id still gets a
// label and the refusal comes from the engine call that follows.
std::string buildingLabel(store::Context& ctx, const std::string& id, const std::string& bienId) {
  // Reads the snapshot current at the call, before the change runs. A building renamed from « Nord
  // » to « Sud » is therefore labelled « Nord ».
  const auto s = ctx.state().snapshot()->find(id);
  if (!s) return bienId;
  const auto b = assets::findBuilding(s->record, bienId);
  return b ? b->labelText() : bienId;
}

}  // namespace

// Handlers keep ctx by reference, so it must outlive the api. Two shapes recur. A read takes the
// company's record and passes it to an assets view. A write gives ctx.change a label, the company
// id and a lambda that turns the current workspace into the next one. Values the lambda leaves in
// outer locals are read after it, which relies on ctx.change having run the lambda before it
// returns.
void registerBuildingRoutes(Api& api, store::Context& ctx) {
  // Done at registration, so it has run before any of these handlers can be called.
  assets::installComputedLines();
  api.get("/companies/([^/]+)/buildings", [&ctx](const ApiRequest& req) {
    // The result is used with no null test, here and in the other handlers, so companyOr404 itself
    // has to end the request when the id is unknown.
    const auto s = companyOr404(ctx, req.params[0]);
    // The year asked for is resolved against this company's own record. One that can't be resolved
    // answers 404, not an empty view.
    const auto w = ledger::resolveYear(s->record, req.query("year"));
    if (!w.ok()) return refused(w.refusal(), 404);
    return ok(assets::buildingsView(s->record, w.value(), ctx.todayIso()));
  });

  api.get("/companies/([^/]+)/buildings/([^/]+)/schedule", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = ledger::resolveYear(s->record, req.query("year"));
    if (!w.ok()) return refused(w.refusal(), 404);
    // Params follow the capture groups of the pattern: for /companies/c1/buildings/b2/schedule,
    // params[0] is "c1" and params[1] is "b2".
    auto view = assets::scheduleView(s->record, req.params[1], w.value(), ctx.todayIso());
    if (!view.ok()) return refused(view.refusal(), 404);
    return ok(std::move(view).value());
  });

  api.post("/companies/([^/]+)/buildings", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto op = ledger::opContext(ctx);
    // Optional because there is no building until createBuilding succeeds. The lambda fills it on
    // the side, since its own return value has to be the workspace.
    std::optional<records::Building> made;
    const std::string name = ledger::jsonutil::text(req.body, "label");
    // The return type is spelled out because the lambda has two kinds of exit: CORVANEL_TRY leaves
    // with a refusal, the last line with a workspace.
    auto r = ctx.change("Création du bien « " + name + " »", id, [&](const Workspace& ws) -> Result<Workspace> {
      CORVANEL_TRY(done, assets::createBuilding(ws, id, req.body, op));
      // The engine answers with a pair: the next workspace first, the building it made second.
      made = std::move(done.second);
      return std::move(done.first);
    });
    if (!r.ok()) return refused(r.refusal());
    ApiResponse res = ok(Json{{"bien", made->toJson()}});
    // The status is set after ok() has built the body, because this route answers 201 for a
    // creation.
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
    // One code tells an unknown building, and it alone becomes 404; every other refusal of the
    // update becomes 422.
    if (!r.ok()) return refused(r.refusal(), r.refusal().code == "BIEN_INCONNU" ? 404 : 422);
    return ok(Json{{"bien", saved->toJson()}});
  });

  api.del("/companies/([^/]+)/buildings/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], bienId = req.params[1], year = req.query("year");
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Suppression du bien « " + buildingLabel(ctx, id, bienId) + " »", id, [&](const Workspace& ws) {
      // The year goes to the engine as it stands in the query, without resolveYear, so a missing
      // or odd one is for deleteBuilding to judge.
      return assets::deleteBuilding(ws, id, bienId, year);
    });
    // Every refusal of a deletion answers 409, whatever its code; a caller that must tell the
    // cases apart has to look at the refusal itself.
    if (!r.ok()) return refused(r.refusal(), 409);
    return ok();
  });

  // The disposal: its figures and entry before anything is written, then written, then cancelled.
  api.post("/companies/([^/]+)/buildings/([^/]+)/disposal/preview", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto input = assets::cessionInputFrom(req.body);
    if (!input.ok()) return refused(input.refusal());
    // Works on the record of a snapshot, outside ctx.change, so no new workspace is produced.
    auto preview = assets::previewDisposal(s->record, req.params[1], input.value());
    if (!preview.ok()) return refused(preview.refusal());
    return ok(std::move(preview).value());
  });

  api.post("/companies/([^/]+)/buildings/([^/]+)/disposal", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], bienId = req.params[1];
    const auto input = assets::cessionInputFrom(req.body);
    // Input that can't be read is refused before ctx.change is entered, so the lambda can use
    // input.value() without testing it again.
    if (!input.ok()) return refused(input.refusal());
    const auto op = ledger::opContext(ctx);
    Json preview;
    auto r = ctx.change("Cession du bien « " + buildingLabel(ctx, id, bienId) + " »", id,
                        [&](const Workspace& ws) -> Result<Workspace> {
                          CORVANEL_TRY(s, ws.company(id));
                          // The figures and the entry are worked out from the same ws, so the
                          // answer matches the state the entry was written on, even if the
                          // workspace has moved since the caller's own preview. A refusal here
                          // also stops the recording.
                          CORVANEL_TRY(seen, assets::previewDisposal(s->record, bienId, input.value()));
                          preview = std::move(seen);
                          CORVANEL_TRY(done, assets::recordDisposal(ws, id, bienId, input.value(), ledger::localAuthor(), op));
                          // The entry's id exists only once recordDisposal has succeeded, so it
                          // joins the figures last.
                          preview["entryId"] = done.second;
                          return std::move(done.first);
                        });
    if (!r.ok()) return refused(r.refusal());
    return ok(std::move(preview));
  });

  api.del("/companies/([^/]+)/buildings/([^/]+)/disposal", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], bienId = req.params[1];
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Annulation de la cession de « " + buildingLabel(ctx, id, bienId) + " »", id,
                        [&](const Workspace& ws) { return assets::cancelDisposal(ws, id, bienId, ledger::localAuthor(), op); });
    if (r.ok()) return ok();
    ApiResponse res = refused(r.refusal(), 409);
    // The guard is worked out afresh from the current snapshot and added to the refusal. If the
    // company can't be found there, the body stays the plain refusal.
    if (const auto s = ctx.state().snapshot()->find(id)) res.body["guard"] = assets::cessionCancelGuard(s->record, bienId).toJson();
    return res;
  });

  api.post("/companies/([^/]+)/buildings/([^/]+)/items", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], bienId = req.params[1];
    const auto kind = assets::itemKindFrom(ledger::jsonutil::text(req.body, "kind"));
    // An unknown kind stops here, since both the choice of path and the wording of the label below
    // depend on it.
    if (!kind) return refused(refuse("NATURE_INCONNUE", "Nature inconnue : « travaux » ou « mobilier »."));
    const auto op = ledger::opContext(ctx);
    const std::string replaced = ledger::jsonutil::text(req.body, "remplaceComposantId");
    // The replaced component counts for works alone. A « mobilier » request that carries
    // remplaceComposantId skips this branch and goes to addItem as an ordinary item.
    if (*kind == assets::ItemKind::travaux && !replaced.empty()) {
      // Works replacing a component take it out of the books with its exit entry, in the same change.
      auto works = assets::replacementWorksFrom(req.body);
      if (!works.ok()) return refused(works.refusal());
      std::string itemId;
      auto r = ctx.change("Remplacement d'un composant de « " + buildingLabel(ctx, id, bienId) + " »", id,
                          [&](const Workspace& ws) -> Result<Workspace> {
                            CORVANEL_TRY(done, assets::replaceComponent(ws, id, bienId, replaced, works.value(),
                                                                        ledger::localAuthor(), op));
                            itemId = done.second;
                            return std::move(done.first);
                          });
      if (!r.ok()) return refused(r.refusal());
      // replaceComponent hands back an id, not the item, so the item is looked up in the snapshot
      // after the change. If the company or the item isn't found there, the answer carries an
      // empty object and still says 201.
      const auto s = ctx.state().snapshot()->find(id);
      const auto item = s ? assets::findItem(s->record, itemId) : std::nullopt;
      ApiResponse res = ok(Json{{"item", item ? item->second.toJson() : Json(Json::object())}});
      res.status = 201;
      return res;
    }
    std::optional<records::AssetItem> made;
    // The std::string wrapper is needed: both branches are plain character literals, and + can't
    // join two of those.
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
    // The label is a fixed text, so no item is looked up before the change; an unknown id is found
    // out by updateItem.
    auto r = ctx.change("Modification d'une immobilisation", id, [&](const Workspace& ws) -> Result<Workspace> {
      CORVANEL_TRY(done, assets::updateItem(ws, id, itemId, req.body));
      saved = std::move(done.second);
      return std::move(done.first);
    });
    // As for buildings, the code for an unknown item becomes 404 and the others 422.
    if (!r.ok()) return refused(r.refusal(), r.refusal().code == "IMMO_INCONNUE" ? 404 : 422);
    return ok(Json{{"item", saved->toJson()}});
  });

  api.del("/companies/([^/]+)/items/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], itemId = req.params[1], year = req.query("year");
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change("Suppression d'une immobilisation", id, [&](const Workspace& ws) {
      // The year is again the raw query text, and a refusal becomes 409 as for a building.
      return assets::deleteItem(ws, id, itemId, year);
    });
    if (!r.ok()) return refused(r.refusal(), 409);
    return ok();
  });

  // A journal line into a works or furniture item; the year's lines that can be; the question a bank line
  // carries, answered.
  api.get("/companies/([^/]+)/buildings/capitalisable-lines", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = ledger::resolveYear(s->record, req.query("year"));
    if (!w.ok()) return refused(w.refusal(), 404);
    return ok(assets::capitalisableLines(s->record, w.value()));
  });

  api.post("/companies/([^/]+)/buildings/capitalise", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    auto input = assets::capitaliseInputFrom(req.body);
    // Unreadable input is given 400 here, while a refusal by capitaliseLine below takes the
    // default status of refused.
    if (!input.ok()) return refused(input.refusal(), 400);
    const auto op = ledger::opContext(ctx);
    std::optional<assets::Capitalised> done;
    auto r = ctx.change(assets::capitaliseUndoLabel(input.value().label), id, [&](const Workspace& ws) -> Result<Workspace> {
      CORVANEL_TRY(made, assets::capitaliseLine(ws, id, input.value(), ledger::localAuthor(), op));
      // The workspace is moved out first, then the rest of made is kept for the answer. The ids in
      // done stay readable, but done->workspace is a moved-from value and must not be used.
      Workspace next = std::move(made.workspace);
      done = std::move(made);
      return next;
    });
    if (!r.ok()) return refused(r.refusal());
    const auto s = ctx.state().snapshot()->find(id);
    const auto item = s ? assets::findItem(s->record, done->itemId) : std::nullopt;
    ApiResponse res = ok(Json{{"itemId", done->itemId},
                              {"item", item ? item->second.toJson() : Json(Json::object())},
                              {"reclassOdId", done->reclassOdId},
                              {"exitOdId", done->exitOdId}});
    res.status = 201;
    return res;
  });

  api.post("/companies/([^/]+)/bank-lines/arbitrage", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key"), reponse = bodyText(req, "reponse");
    // Fetched for the label and to stop on an unknown company. The answer itself is applied to the
    // ws that change passes in, not to this earlier session.
    const auto s = companyOr404(ctx, id);
    const auto op = ledger::opContext(ctx);
    return change(ctx, assets::arbitrageUndoLabel(s->record, key), id, [&](const Workspace& ws) {
      return assets::answerArbitrage(ws, id, key, reponse, ledger::localAuthor(), op);
    });
  });

  // The acquisition wizard and the notarial quick path: what would be written, then written.
  api.get("/companies/([^/]+)/buildings/acquisition/context", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    return ok(assets::acquisitionContext(s->record, req.query("bienId")));
  });

  api.post("/companies/([^/]+)/buildings/acquisition/preview", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto input = assets::acquisitionInputFrom(req.body);
    if (!input.ok()) return refused(input.refusal());
    // The plan is turned into JSON and dropped. The recording route doesn't take it back: it reads
    // the body again, so the caller must send the full input both times.
    auto plan = assets::planAcquisition(s->record, input.value(), ledger::opContext(ctx));
    if (!plan.ok()) return refused(plan.refusal());
    return ok(plan.value().toJson());
  });

  api.post("/companies/([^/]+)/buildings/acquisition", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto input = assets::acquisitionInputFrom(req.body);
    if (!input.ok()) return refused(input.refusal());
    const auto op = ledger::opContext(ctx);
    std::string name = input.value().label;
    // Without a label in the request, the building's own one names the change, and failing that
    // its id: an empty label with an unknown bienId "b7" gives "b7".
    if (name.empty()) name = buildingLabel(ctx, id, input.value().bienId);
    Json answer;
    auto r = ctx.change(assets::acquisitionUndoLabel(name), id, [&](const Workspace& ws) -> Result<Workspace> {
      CORVANEL_TRY(done, assets::recordAcquisition(ws, id, input.value(), ledger::localAuthor(), op));
      answer = done.second.toJson();
      // The id comes from the recorded result, not from the request, so the answer names the
      // building that was written.
      answer["bienId"] = done.second.building.idText();
      return std::move(done.first);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(std::move(answer));
  });

  api.get("/companies/([^/]+)/bank-lines/notary-acquisition/defaults", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    // The default depends on the company's record, so it is asked per company before the form is
    // filled.
    return ok(Json{{"capitaliser", assets::capitaliseByDefault(s->record)}});
  });

  api.post("/companies/([^/]+)/bank-lines/notary-acquisition/preview", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto input = assets::notaryInputFrom(req.body);
    if (!input.ok()) return refused(input.refusal());
    auto plan = assets::planNotaryAcquisition(s->record, input.value(), ledger::opContext(ctx));
    if (!plan.ok()) return refused(plan.refusal());
    return ok(plan.value().toJson());
  });

  api.post("/companies/([^/]+)/bank-lines/notary-acquisition", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto input = assets::notaryInputFrom(req.body);
    if (!input.ok()) return refused(input.refusal());
    const auto op = ledger::opContext(ctx);
    std::string name = input.value().label;
    // Same fallback as for the wizard: the request's label, then the building's, then the bare id.
    if (name.empty()) name = buildingLabel(ctx, id, input.value().bienId);
    Json answer;
    auto r = ctx.change(assets::notaryUndoLabel(name), id, [&](const Workspace& ws) -> Result<Workspace> {
      // The result has the same shape as that of recordAcquisition, so the answer is put together
      // in the same way.
      CORVANEL_TRY(done, assets::recordNotaryAcquisition(ws, id, input.value(), ledger::localAuthor(), op));
      answer = done.second.toJson();
      answer["bienId"] = done.second.building.idText();
      return std::move(done.first);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(std::move(answer));
  });

  // Paying an item and putting it in service; the buildings' findings of a year.
  api.get("/companies/([^/]+)/items/([^/]+)/payments", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    auto view = assets::paymentsView(s->record, req.params[1]);
    if (!view.ok()) return refused(view.refusal(), 404);
    return ok(std::move(view).value());
  });

  api.put("/companies/([^/]+)/items/([^/]+)/payments", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], itemId = req.params[1];
    const auto input = assets::paymentsInputFrom(req.body);
    if (!input.ok()) return refused(input.refusal());
    std::string label = "Comptabilisation d'une immobilisation";
    // The precise label needs both the company and the item. If either is missing the generic one
    // stays, and savePayments is left to refuse.
    if (const auto s = ctx.state().snapshot()->find(id))
      if (const auto found = assets::findItem(s->record, itemId))
        label = assets::paymentsUndoLabel(found->first, found->second.labelText());
    const auto op = ledger::opContext(ctx);
    auto r = ctx.change(label, id, [&](const Workspace& ws) {
      return assets::savePayments(ws, id, itemId, input.value(), ledger::localAuthor(), op);
    });
    if (!r.ok()) return refused(r.refusal(), r.refusal().code == "IMMO_INCONNUE" ? 404 : 422);
    const auto s = ctx.state().snapshot()->find(id);
    // The answer is rebuilt from the record after the change, through the same view as the GET
    // route, so the caller sees what was kept and not an echo of what it sent.
    auto view = assets::paymentsView(s->record, itemId);
    if (!view.ok()) return refused(view.refusal(), 404);
    return ok(std::move(view).value());
  });

  api.get("/companies/([^/]+)/buildings/findings", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto w = ledger::resolveYear(s->record, req.query("year"));
    if (!w.ok()) return refused(w.refusal(), 404);
    // The resolved year serves twice: to work out the findings and to build the JSON that reports
    // them.
    return ok(assets::findingsJson(assets::buildingFindings(s->record, w.value()), w.value()));
  });
}

}  // namespace corvanel::server
