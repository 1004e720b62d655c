/*
 * Answers the requests about companies: their list and details, creation, identity, modules,
 * plugins and chart of accounts. Reads build JSON from a snapshot, through summary and detail for
 * a company. Most writes go through change, with a label made beforehand and a lambda that calls
 * the ledger on the workspace it is given; creation and the demo company take their own way.
 * Effects outside the workspace, such as remembering the active company on the device or marking a
 * deletion, come after the change and only when it has succeeded.
 */
#include <algorithm>

#include "ledger/books.hpp"
#include "ledger/chart.hpp"
#include "ledger/companies.hpp"
#include "ledger/demo.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using store::Workspace;
using store::WorkspacePtr;

namespace {

// Gathers the clock, the day and the random source into one value. Handlers build it before the
// change, so the whole operation works with a single time.
ledger::OpContext opContext(store::Context& ctx) { return ledger::OpContext{ctx.nowMillis(), ctx.todayIso(), ctx.rng()}; }

// Names a company in a label; an unknown id is given back as it is. Called before the change, it
// shows the old name: renaming « A » to « B » is labelled with « A ».
std::string denominationOf(store::Context& ctx, const std::string& id) {
  auto s = ctx.state().snapshot()->find(id);
  return s ? text(objectOr(s->record, "societe"), "denomination") : id;
}

// Copies four fields of each exercise, in the record's order, so whatever else an exercise holds
// stays out of the answer.
Json exercisesOf(const store::Record& record) {
  Json out = Json::array();
  for (const auto& e : arrayOr(record, "exercises"))
    out.push_back(Json{{"id", text(e, "id")},
                       {"label", text(e, "label")},
                       {"fiscalYearStart", text(e, "fiscalYearStart")},
                       {"fiscalYearEnd", text(e, "fiscalYearEnd")}});
  return out;
}

// The short form of a company, used in lists and as the base of detail. The regimeId sent is that
// of the resolved regime, not the stored text, so id and label always belong together.
Json summary(const store::Session& s) {
  const Json societe = objectOr(s.record, "societe");
  const ledger::Regime& regime = ledger::resolveRegime(text(societe, "regimeId"));
  return Json{{"id", s.id},
              {"denomination", text(societe, "denomination")},
              {"regimeId", regime.id},
              {"regimeLabel", regime.label},
              {"formeJuridique", text(societe, "formeJuridique")}};
}

// Extends summary with the full identity, the capabilities, the state of each module and plugin,
// the exercises and the size of the chart.
Json detail(const store::Session& s) {
  const Json societe = objectOr(s.record, "societe");
  const ledger::Regime& regime = ledger::resolveRegime(text(societe, "regimeId"));
  const ledger::Capabilities effective = ledger::effectiveCapabilities(societe);
  Json modules = Json::array();
  const Json options = objectOr(societe, "optionsModules");
  for (const auto& m : ledger::moduleOptions()) {
    // May find nothing. The two tests on cap below then give false for both regimeDefault and
    // effective, and the module is still listed.
    const auto cap = ledger::capabilityFromName(m.name);
    // The company's own choice has three states: true, false, or null when the option is absent or
    // isn't a boolean. Null thus means that nothing was chosen, which is not the same as false.
    const Json* v = ledger::jsonutil::member(options, m.name);
    modules.push_back(Json{{"name", m.name},
                           {"label", m.label},
                           {"description", m.description},
                           {"warning", m.warning},
                           {"value", v && v->is_boolean() ? *v : Json()},
                           {"regimeDefault", cap && regime.capabilities.has(*cap)},
                           {"effective", cap && effective.has(*cap)}});
  }
  Json plugins = Json::array();
  for (const auto& p : ledger::pluginStates(s.record))
    plugins.push_back(Json{{"key", p.key}, {"label", p.label}, {"enabled", p.enabled}, {"setByUser", p.setByUser}});
  Json out = summary(s);
  out["societe"] = societe;
  out["regime"] = ledger::regimeToJson(regime);
  out["capabilities"] = effective.toJson();
  out["modules"] = std::move(modules);
  out["plugins"] = std::move(plugins);
  out["exercises"] = exercisesOf(s.record);
  // Sent as null when the record lacks the key. The test comes first because the record is const,
  // so indexing it can't add what is missing.
  out["activeExerciseId"] = s.record.contains("activeExerciseId") ? s.record["activeExerciseId"] : Json();
  out["chartCount"] = arrayOr(s.record, "pcg").size();
  return out;
}

}  // namespace

void registerCompanyRoutes(Api& api, store::Context& ctx) {
  // Needs no company and no context: these are the choices offered before a company exists.
  api.get("/regimes", [](const ApiRequest&) {
    Json modules = Json::array();
    for (const auto& m : ledger::moduleOptions())
      modules.push_back(Json{{"name", m.name}, {"label", m.label}, {"description", m.description}, {"warning", m.warning}});
    return ok(Json{{"regimes", ledger::regimeSummaries()},
                   {"legalForms", ledger::legalForms()},
                   {"regimesFiscaux", ledger::regimesFiscaux()},
                   {"moduleOptions", modules}});
  });

  api.get("/workspace", [&ctx](const ApiRequest&) {
    // One snapshot is held for the list, the active company and its exercises, so these agree even
    // if a change lands meanwhile.
    const auto ws = ctx.state().snapshot();
    Json companies = Json::array();
    for (const auto& s : ws->sessions) companies.push_back(summary(*s));
    Json j = Json::object();
    j["schemaVersion"] = ws->schemaVersion;
    j["activeSessionId"] = ws->activeSessionId;
    j["companies"] = std::move(companies);
    // There may be no active company. The other branch then sends the same three keys with empty
    // values, so a reader finds the same keys either way.
    if (auto active = ws->active()) {
      const Json societe = objectOr(active->record, "societe");
      j["exercises"] = exercisesOf(active->record);
      j["activeExerciseId"] = active->record.contains("activeExerciseId") ? active->record["activeExerciseId"] : Json();
      j["capabilities"] = ledger::effectiveCapabilities(societe).toJson();
    } else {
      j["exercises"] = Json::array();
      j["activeExerciseId"] = nullptr;
      j["capabilities"] = Json::object();
    }
    j["stateVersion"] = ctx.state().version();
    j["saveError"] = ctx.lastSaveError();
    return ok(std::move(j));
  });

  api.post("/companies", [&ctx](const ApiRequest& req) {
    ledger::NewCompany input;
    input.denomination = bodyText(req, "denomination");
    input.regimeId = bodyText(req, "regimeId");
    // An empty mode is not copied, so the field keeps the value NewCompany gives it.
    if (const std::string mode = bodyText(req, "modeImposition"); !mode.empty()) input.modeImposition = mode;
    if (req.body.is_object() && req.body.contains("identity") && req.body["identity"].is_object())
      input.identity = req.body["identity"];
    input.yearStart = bodyText(req, "fiscalYearStart");
    input.yearEnd = bodyText(req, "fiscalYearEnd");
    auto r = ledger::createCompanyChange(ctx, input);
    if (!r.ok()) return refused(r.refusal());
    const std::string createdId = r.value();
    // Written once creation has succeeded, under the same key as the switch below, so the device
    // remembers the new company as the active one.
    ctx.device().setSetting("corvanel:activeSession:local", createdId);
    return ok(Json{{"id", createdId}});
  });

  api.put("/companies/active", [&ctx](const ApiRequest& req) {
    const std::string id = bodyText(req, "id");
    auto res = change(ctx, "", id, [&](const Workspace& ws) { return ledger::switchCompany(ws, id); });
    // The device setting follows the workspace: a refused switch leaves the earlier id remembered.
    if (res.status == 200) ctx.device().setSetting("corvanel:activeSession:local", id);
    return res;
  });

  api.get("/companies/([^/]+)", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    Json company = detail(*s);
    // Said before the confirmation word is asked, so that only a deletion that can be done is confirmed.
    const auto refusal = ledger::companyDeletionRefusal(*ctx.state().snapshot(), s->id);
    // Null tells the client that nothing stands against the deletion; otherwise it gets the reason
    // as text.
    company["deleteRefusal"] = refusal ? Json(refusal->message) : Json();
    return ok(Json{{"company", std::move(company)}});
  });

  api.put("/companies/([^/]+)/identity", [&ctx](const ApiRequest& req) {
    return change(ctx, "Modification de l'identité de « " + denominationOf(ctx, req.params[0]) + " »", req.params[0],
                  [&](const Workspace& ws) { return ledger::updateIdentity(ws, req.params[0], req.body); });
  });

  api.post("/companies/([^/]+)/rename", [&ctx](const ApiRequest& req) {
    return change(ctx, "Renommer la société « " + denominationOf(ctx, req.params[0]) + " »", req.params[0],
                  [&](const Workspace& ws) { return ledger::renameCompany(ws, req.params[0], bodyText(req, "denomination")); });
  });

  api.post("/companies/([^/]+)/reset", [&ctx](const ApiRequest& req) {
    const auto op = opContext(ctx);
    // The confirmation word goes on as typed; resetCompany decides whether it is the right one.
    return change(ctx, "Réinitialisation de la société « " + denominationOf(ctx, req.params[0]) + " »", req.params[0],
                  [&](const Workspace& ws) { return ledger::resetCompany(ws, req.params[0], bodyText(req, "confirmation"), op); });
  });

  api.post("/companies/([^/]+)/delete", [&ctx](const ApiRequest& req) {
    // The label has to be made before the lambda runs, since the name can't be looked up once the
    // company is gone.
    auto answer = change(ctx, "Suppression de la société « " + denominationOf(ctx, req.params[0]) + " »", req.params[0],
                         [&](const Workspace& ws) { return ledger::deleteCompany(ws, req.params[0], bodyText(req, "confirmation")); });
    // The folder vault removes its file at the next save; without the mark the file would bring it back.
    if (answer.status == 200) ctx.persistence().markDeletion(req.params[0]);
    return answer;
  });

  api.put("/companies/([^/]+)/modules/([^/]+)", [&ctx](const ApiRequest& req) {
    const Json* v = req.body.is_object() ? ledger::jsonutil::member(req.body, "value") : nullptr;
    // Null and a missing key are both accepted here; a value of another type, such as "oui" or 1,
    // answers 400.
    if (v && !v->is_null() && !v->is_boolean())
      return refused(refuse("REQUETE_INVALIDE", "Valeur attendue : oui, non ou « par défaut »."), 400);
    // Stays empty for a missing or null value, which is how the choice is handed back to the
    // default: {"value": false} gives false, {"value": null} gives no value.
    std::optional<bool> value;
    if (v && v->is_boolean()) value = v->get<bool>();
    return change(ctx, "Module « " + req.params[1] + " » de « " + denominationOf(ctx, req.params[0]) + " »", req.params[0],
                  [&](const Workspace& ws) { return ledger::setModuleOption(ws, req.params[0], req.params[1], value); });
  });

  api.put("/companies/([^/]+)/plugins/([^/]+)", [&ctx](const ApiRequest& req) {
    const Json* v = req.body.is_object() ? ledger::jsonutil::member(req.body, "enabled") : nullptr;
    // Unlike a module, a plugin has no default to return to, so a missing or null value is refused
    // too. The lambda below relies on this test when it reads v.
    if (!v || !v->is_boolean()) return refused(refuse("REQUETE_INVALIDE", "Valeur attendue : activé ou non."), 400);
    const auto op = opContext(ctx);
    return change(ctx, "Extension « " + req.params[1] + " » de « " + denominationOf(ctx, req.params[0]) + " »", req.params[0],
                  [&](const Workspace& ws) { return ledger::setPlugin(ws, req.params[0], req.params[1], v->get<bool>(), op); });
  });

  api.get("/companies/([^/]+)/chart", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const std::string famille = ledger::resolveRegime(text(objectOr(s->record, "societe"), "regimeId")).familleProduits;
    ledger::Chart chart = ledger::chartFromJson(arrayOr(s->record, "pcg"));
    // Sorts a local copy by account number and leaves the stored order alone. Being stable, it
    // keeps accounts with the same number in the order of the record.
    std::stable_sort(chart.begin(), chart.end(), [](const auto& a, const auto& b) { return a.num < b.num; });
    Json accounts = Json::array();
    for (const auto& a : chart) {
      const auto fam = ledger::accountFamily(a.num, famille);
      accounts.push_back(Json{{"num", a.num},
                              {"lib", a.lib},
                              {"side", fam.side},
                              {"family", fam.family},
                              {"system", ledger::isSystemAccount(a.num)},
                              {"used", ledger::accountUse(s->record, a.num).any()}});
      // Said before the confirmation, so that only a removal that can be done is confirmed.
      const auto refusal = ledger::accountRemovalRefusal(s->record, a.num);
      // The row just pushed is the last one, so back() completes it; null means the account can be
      // removed.
      accounts.back()["removeRefusal"] = refusal ? Json(refusal->message) : Json();
    }
    // Braced lists are evaluated from left to right, so the count is read before the accounts are
    // moved away. Swapping the two entries would count a moved-from array.
    return ok(Json{{"count", accounts.size()}, {"accounts", std::move(accounts)}});
  });

  api.post("/companies/([^/]+)/chart", [&ctx](const ApiRequest& req) {
    // The label quotes the number as typed, before addAccount has judged it.
    return change(ctx, "Ajout du compte " + bodyText(req, "num") + " au plan comptable", req.params[0],
                  [&](const Workspace& ws) { return ledger::addAccount(ws, req.params[0], bodyText(req, "num"), bodyText(req, "lib")); });
  });

  api.put("/companies/([^/]+)/chart/([^/]+)", [&ctx](const ApiRequest& req) {
    // The number in the path says which account is meant; the body brings only the new wording.
    return change(ctx, "Libellé du compte " + req.params[1], req.params[0],
                  [&](const Workspace& ws) { return ledger::renameAccount(ws, req.params[0], req.params[1], bodyText(req, "lib")); });
  });

  api.del("/companies/([^/]+)/chart/([^/]+)", [&ctx](const ApiRequest& req) {
    // removeAccount decides on the workspace of the moment, so a removal can be refused even if
    // the chart read earlier gave no reason against it.
    return change(ctx, "Retrait du compte " + req.params[1] + " du plan comptable", req.params[0],
                  [&](const Workspace& ws) { return ledger::removeAccount(ws, req.params[0], req.params[1]); });
  });

  api.post("/demo", [&ctx](const ApiRequest&) {
    std::string createdId;
    const auto op = opContext(ctx);
    // Goes straight to the state's update, with no label or company id: the lambda gets the
    // current workspace and must set next itself. A refusal returns before next is touched.
    auto r = ctx.state().update([&](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto res = ledger::addDemoCompany(*cur, op);
      if (!res.ok()) return res.refusal();
      // The id is copied out before the workspace is moved from the same result.
      createdId = res.value().id;
      // A new const workspace is put in place and the current one isn't altered, so holders of an
      // earlier snapshot keep reading what they had.
      next = std::make_shared<const Workspace>(std::move(res.value().workspace));
      return Done{};
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"id", createdId}});
  });
}

}  // namespace corvanel::server
