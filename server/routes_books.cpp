/*
 * Registers the HTTP routes for a company's fiscal years, corrections, change log and undo, and
 * shapes their JSON. Reads take the company record or the undo stack and format it with the
 * helpers above the registration. Edits hand a callback from the current workspace to a new one,
 * or to a refusal, along with a French label for the step. The ledger functions decide what is
 * allowed, so the handlers mostly pass on path and body values and turn refusals into responses.
 */
#include <algorithm>

#include "core/date.hpp"
#include "ledger/books.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/undo.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::arrayRef;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using store::Workspace;

namespace {

// Looks the year up in the current snapshot and falls back to the raw id when the company or the
// year is not found, so a step label can be built even for a request that will be refused.
std::string yearLabel(store::Context& ctx, const std::string& id, const std::string& yearId) {
  if (auto s = ctx.state().snapshot()->find(id))
    for (const auto& y : arrayOr(s->record, "exercises"))
      if (text(y, "id") == yearId) return text(y, "label");
  return yearId;
}

Json yearsJson(const store::Record& session) {
  Json years = Json::array();
  const auto views = ledger::yearList(session);
  for (std::size_t i = 0; i < views.size(); ++i) {
    const auto& v = views[i];
    // The first year of the list counts as the earliest one. This flag goes into the duration
    // calculation and is also sent to the page, so both depend on the order yearList returns.
    const auto d = ledger::yearDuration(text(v.year, "fiscalYearStart"), text(v.year, "fiscalYearEnd"), i == 0);
    years.push_back(Json{{"id", text(v.year, "id")},
                         {"label", text(v.year, "label")},
                         {"fiscalYearStart", text(v.year, "fiscalYearStart")},
                         {"fiscalYearEnd", text(v.year, "fiscalYearEnd")},
                         {"status", v.status},
                         {"closedKey", v.closedKey},
                         {"earliest", i == 0},
                         {"duration", d.text}});
    // Said before the confirmation, so that only a deletion that can be done is confirmed.
    const auto refusal = ledger::yearDeletionRefusal(session, text(v.year, "id"));
    // Null means the year can be deleted; otherwise the text is the reason to show.
    years.back()["deleteRefusal"] = refusal ? Json(refusal->message) : Json();
  }
  return years;
}

// The log names entries by key ("banque {key}", "OD {id}"): the screen shows them as the user knows them.
std::optional<std::string> logKeyText(const store::Record& session, const std::string& cle) {
  // The prefix is cut off before the lookup: "OD 42" asks for the description of entry "42". A key
  // with neither prefix yields nothing, and the caller then adds no text for it.
  for (const std::string prefix : {"banque ", "OD "})
    if (cle.rfind(prefix, 0) == 0) return ledger::entryDescription(session, cle.substr(prefix.size()));
  return std::nullopt;
}

// Works on a copy of the stored entry, so the original fields stay and the display texts are added
// beside them.
Json logEntryJson(const Json& e, const store::Record& session) {
  Json out = e;
  out["auteur"] = ledger::stampDisplay(e.contains("par") ? e["par"] : Json());
  if (auto d = logKeyText(session, text(e, "cle"))) out["libelle"] = *d;
  if (e.contains("cles") && e["cles"].is_array()) {
    Json texts = Json::array();
    // Keeps one text per key, in the same order: a key that is not a string or has no description
    // becomes an empty string, so that libelles[i] still belongs to cles[i].
    for (const auto& c : e["cles"]) texts.push_back(logKeyText(session, c.is_string() ? c.get<std::string>() : "").value_or(""));
    out["libelles"] = std::move(texts);
  }
  return out;
}

// A bank line or an OD as the user knows it (date, label, amount), never its key.
std::string describedEntry(store::Context& ctx, const std::string& id, const std::string& key) {
  if (auto s = ctx.state().snapshot()->find(id)) return ledger::describeEntry(s->record, key);
  return "l'écriture « " + key + " »";
}

std::string undoTooltip(store::Context& ctx) {
  const auto label = ctx.undo().topLabel();
  if (!label) return "Aucune action à annuler";
  const std::size_t n = ctx.undo().size();
  std::string t = "Annuler : " + *label;
  // The count appears from two steps up: with three, the tooltip ends in "(3 étapes dans
  // l'historique)".
  if (n > 1) t += " (" + std::to_string(n) + " étapes dans l'historique)";
  return t;
}

}  // namespace

void registerBookRoutes(Api& api, store::Context& ctx) {
  api.get("/companies/([^/]+)/years", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    return ok(Json{{"years", yearsJson(s->record)},
                   {"activeExerciseId", s->record.contains("activeExerciseId") ? s->record["activeExerciseId"] : Json()}});
  });

  api.get("/companies/([^/]+)/years/duration", [](const ApiRequest& req) {
    // Computed from the query alone, so dates still being typed can be checked without touching
    // the company, whose id is not read here.
    const auto d = ledger::yearDuration(req.query("start"), req.query("end"), req.query("earliest") == "1");
    return ok(Json{{"months", d.months}, {"text", d.text}, {"validWindow", d.validWindow}, {"windowError", d.windowError}});
  });

  api.post("/companies/([^/]+)/years", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0];
    const std::string start = bodyText(req, "fiscalYearStart"), end = bodyText(req, "fiscalYearEnd");
    const auto op = ledger::opContext(ctx);
    // The step is named after the year created, read once it exists (the next year's end is computed).
    std::string label;
    return change(ctx, label, id, [&](const Workspace& ws) {
      // The next year is derived only when both dates are empty; a single date goes to createYear
      // along with the missing one.
      auto res = start.empty() && end.empty() ? ledger::createNextYear(ws, id, op)
                                              : ledger::createYear(ws, id, start, end, bodyText(req, "label"), op);
      std::string created = end;
      // With no end date in the request, the year just created is found as the active one of the
      // resulting workspace, so this relies on creation making it active. An end of "2025-12-31"
      // gives "Création exercice 2025".
      if (res.ok() && created.empty())
        if (const auto s = res.value().find(id))
          for (const auto& y : arrayRef(s->record, "exercises"))
            if (text(y, "id") == text(s->record, "activeExerciseId")) created = text(y, "fiscalYearEnd");
      label = "Création exercice " + created.substr(0, std::min<std::size_t>(4, created.size()));
      return res;
    });
  });

  api.put("/companies/([^/]+)/active-year", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], year = bodyText(req, "id");
    return change(ctx, "Bascule vers exercice " + yearLabel(ctx, id, year), id,
                  [&](const Workspace& ws) { return ledger::switchYear(ws, id, year); });
  });

  api.put("/companies/([^/]+)/years/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], year = req.params[1];
    return change(ctx, "Modification de l'exercice " + yearLabel(ctx, id, year), id, [&](const Workspace& ws) {
      return ledger::editYear(ws, id, year, bodyText(req, "label"), bodyText(req, "fiscalYearStart"),
                              bodyText(req, "fiscalYearEnd"));
    });
  });

  api.del("/companies/([^/]+)/years/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], year = req.params[1];
    // The label is built before the change runs, while the year can still be found under its id.
    return change(ctx, "Suppression exercice " + yearLabel(ctx, id, year), id,
                  [&](const Workspace& ws) { return ledger::deleteYear(ws, id, year); });
  });

  api.post("/companies/([^/]+)/years/([^/]+)/reopen", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = req.params[1];
    const auto op = ledger::opContext(ctx);
    // Unlike the other year routes, the second path segment is passed on as a key and shown in the
    // label as it stands, with no lookup by year id.
    return change(ctx, "Réouverture de l'exercice " + key, id, [&](const Workspace& ws) {
      return ledger::reopenYear(ws, id, key, bodyText(req, "motif"), ledger::localAuthor(), op);
    });
  });

  api.post("/companies/([^/]+)/corrections", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key");
    const auto op = ledger::opContext(ctx);
    std::string odId;
    bool reused = false;
    // The callback can return only a workspace or a refusal, so the correction's id and whether it
    // was reused leave through the captured variables. They are read only once the change has
    // succeeded.
    auto r = ctx.change("Correction dans l'exercice ouvert de " + describedEntry(ctx, id, key), id, [&](const Workspace& ws) -> Result<Workspace> {
      auto c = ledger::prepareCorrection(ws, id, key, ledger::localAuthor(), op);
      if (!c.ok()) return c.refusal();
      odId = c.value().odId;
      reused = c.value().reused;
      return std::move(c.value().workspace);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"odId", odId}, {"reused", reused}});
  });

  api.get("/companies/([^/]+)/log", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const std::string cle = req.query("cle");
    Json entries = Json::array();
    const Json log = arrayOr(s->record, "journalModifs");
    // Walks the log backwards, so the entry appended last comes first in the answer.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (!cle.empty()) {
        const Json cles = arrayOr(*it, "cles");
        const bool listed =
            std::any_of(cles.begin(), cles.end(), [&](const Json& c) { return c.is_string() && c.get<std::string>() == cle; });
        // An entry matches through its own key or through its list of keys, so a step that touched
        // several entries shows up in the history of each one listed.
        if (text(*it, "cle") != cle && !listed) continue;
      }
      entries.push_back(logEntryJson(*it, s->record));
    }
    // The count covers the whole log, even when a key filter shortens the entries.
    return ok(Json{{"count", log.size()}, {"entries", std::move(entries)}});
  });

  api.get("/companies/([^/]+)/log/verify", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    // The expected head comes from the device store, not from the company record, so the log is
    // checked against a value kept outside it.
    const auto check = ledger::verifyLog(arrayOr(s->record, "journalModifs"), ledger::storedLogHead(ctx.device(), s->id));
    Json j = check.toJson();
    j["titre"] = check.ok ? "Historique intègre" : ledger::logCheckTitle(check);
    j["detail"] = check.ok ? std::string("Chaque entrée de l'historique est à sa place et inchangée.") : ledger::logCheckDetail(check);
    return ok(Json{{"check", j}});
  });

  api.get("/undo", [&ctx](const ApiRequest&) {
    const auto label = ctx.undo().topLabel();
    return ok(Json{{"label", label ? Json(*label) : Json()}, {"count", ctx.undo().size()}, {"tooltip", undoTooltip(ctx)}});
  });

  // Takes no company id: it undoes the latest step of the context, and the label returned names
  // that step.
  api.post("/undo", [&ctx](const ApiRequest&) {
    auto r = ledger::undoLast(ctx, ledger::localAuthor());
    if (!r.ok()) return refused(r.refusal());
    return ok(Json{{"label", r.value()}, {"message", "Annulé : " + r.value()}});
  });
}

}  // namespace corvanel::server
