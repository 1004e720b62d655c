// Categorisation rules: the rules screen (the company's rules, the built-in packs, the learned rules, the
// tester), their changes, and the rule proposed after a manual choice.
#include <map>
#include <memory>
#include <mutex>

#include "core/date.hpp"
#include "core/text.hpp"
#include "import/placement.hpp"
#include "ledger/books.hpp"
#include "ledger/categorise.hpp"
#include "ledger/chart.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"
#include "ledger/learned.hpp"
#include "server/api.hpp"
#include "server/rule_issues.hpp"

namespace corvanel::server {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::member;
using ledger::jsonutil::text;
using store::Workspace;

namespace {

// Serves the rules screen: a read that turns the session's rules, the built-in packs and the
// learned rules into display rows, and the routes that change them. Adding, editing, removing and
// reordering each build a RuleEdit and go through ruleChange, which applies it and stores the
// issues found by the pass that follows. The read route joins those stored issues back to the
// rules by id. The tester reads the session without changing it, and accepting a proposal goes
// through ctx.change directly.
ledger::NewRule ruleFrom(const ApiRequest& req) {
  return ledger::NewRule{bodyText(req, "pattern"), bodyText(req, "account"), bodyText(req, "label"),
                         bodyText(req, "bienId"),  bodyText(req, "lotId"),   bodyText(req, "sens"),
                         bodyText(req, "contains")};
}

// The loan split is a marker value rather than an account of the chart, so it is answered before
// the chart lookup. The fallback is handed on to accountLabel.
std::string splitOrLabel(const std::string& account, const ledger::Chart& chart, const std::string& fallback) {
  if (account == ledger::kSplitLoan) return "Split prêt (capital / intérêts / assurance)";
  return ledger::accountLabel(account, chart, fallback);
}

// "—", "{property}" or "{property} · {unit}".
std::string tagCondition(const store::Record& session, const Json& rule) {
  const std::string bienId = text(rule, "bienId"), lotId = text(rule, "lotId");
  if (bienId.empty()) return "—";
  // Ids are resolved to labels at display time. A unit that is not found leaves the property label
  // alone, and a property that is not found falls through to the raw id, so a tag pointing at
  // nothing still shows on the row.
  for (const auto& b : arrayOr(session, "biens")) {
    if (text(b, "id") != bienId) continue;
    std::string out = text(b, "label", bienId);
    if (!lotId.empty())
      for (const auto& l : arrayOr(b, "lots"))
        if (text(l, "id") == lotId) out += " · " + text(l, "ref", lotId);
    return out;
  }
  return bienId;
}

// Joins the limits of a built-in rule with " · ", in a fixed order: direction, excluded movement
// types, then last resort. With sens "debit" and exclureMouvements ["A", "B"] the text is "sorties
// seules · hors A, B". A rule without limits gives an empty string, where tagCondition gives a
// dash.
std::string packCondition(const Json& rule) {
  std::string out;
  const auto add = [&out](const std::string& s) { out += (out.empty() ? "" : " · ") + s; };
  const std::string sens = text(rule, "sens");
  if (sens == "debit") add("sorties seules");
  if (sens == "credit") add("entrées seules");
  if (const Json* ex = member(rule, "exclureMouvements"); ex && ex->is_array() && !ex->empty()) {
    std::string types;
    for (const auto& t : *ex)
      if (t.is_string()) types += (types.empty() ? "" : ", ") + t.get<std::string>();
    add("hors " + types);
  }
  if (ledger::jsonutil::truthy(rule, "aPreciser")) add("si aucune autre règle intégrée ne s'applique");
  return out;
}

// The properties and units offered for tagging a rule. Entries that are not objects are skipped,
// and a missing label falls back to the id so that a choice is not blank while it has an id.
Json propertiesOf(const store::Record& session) {
  Json out = Json::array();
  for (const auto& b : arrayOr(session, "biens")) {
    if (!b.is_object()) continue;
    Json lots = Json::array();
    for (const auto& l : arrayOr(b, "lots"))
      if (l.is_object()) lots.push_back(Json{{"id", text(l, "id")}, {"label", text(l, "ref", text(l, "id"))}});
    out.push_back(Json{{"id", text(b, "id")}, {"label", text(b, "label", text(b, "id"))}, {"lots", std::move(lots)}});
  }
  return out;
}

Json rulesView(const store::Record& session, const std::vector<ledger::RuleIssue>& issues, const std::string& todayIso) {
  // A session without its own chart passes a null Json to chartFromJson.
  const ledger::Chart chart = ledger::chartFromJson(member(session, "pcg") ? session["pcg"] : Json());
  std::map<std::string, std::string> issueOf;
  Json issuesJson = Json::array();
  for (const auto& i : issues) {
    // emplace keeps the first message when several issues name the same rule, so the row shows
    // that one. The issues array built beside it still carries them all.
    issueOf.emplace(i.ruleId, i.message);
    issuesJson.push_back(i.toJson());
  }
  Json user = Json::array();
  for (const auto& r : arrayOr(session, "rules")) {
    if (!r.is_object()) continue;
    Json row{{"id", text(r, "id")},
             {"pattern", text(r, "pattern")},
             {"flags", text(r, "flags")},
             {"account", text(r, "account")},
             {"accountLabel", splitOrLabel(text(r, "account"), chart, "")},
             {"label", text(r, "label")},
             {"condition", tagCondition(session, r)}};
    // Optional fields are sent only when they hold something: the page has to treat an absent key
    // as "not set".
    for (const char* k : {"sens", "bienId", "lotId"})
      if (std::string v = text(r, k); !v.empty()) row[k] = v;
    if (auto it = issueOf.find(text(r, "id")); it != issueOf.end()) row["issue"] = it->second;
    user.push_back(std::move(row));
  }
  Json packs = Json::array();
  for (const ledger::RulePack* pack : {&ledger::sharedRulePack(), &ledger::companyRulePack(session)}) {
    Json rows = Json::array();
    for (const auto& r : pack->rules) {
      // Unlike the company's own rules, which pass an empty fallback, a pack rule offers its own
      // label to accountLabel.
      Json row{{"id", text(r, "id")},
               {"pattern", text(r, "pattern")},
               {"account", text(r, "account")},
               {"accountLabel", splitOrLabel(text(r, "account"), chart, text(r, "label"))},
               {"label", text(r, "label")},
               {"condition", packCondition(r)}};
      for (const char* k : {"sens", "arbitrage"})
        if (std::string v = text(r, k); !v.empty()) row[k] = v;
      if (const Json* ex = member(r, "exclureMouvements")) row["exclureMouvements"] = *ex;
      rows.push_back(std::move(row));
    }
    packs.push_back(Json{{"id", pack->id}, {"title", pack->title}, {"subtitle", pack->subtitle}, {"rules", std::move(rows)}});
  }
  return Json{{"user", std::move(user)},
              {"packs", std::move(packs)},
              {"learned", ledger::learnedRulesView(session, todayIso)},
              {"biens", propertiesOf(session)},
              {"issues", std::move(issuesJson)}};
}

// A change of the rule list followed by the pass over the lines nobody booked, as one undo step.
ApiResponse ruleChange(store::Context& ctx, RuleIssues& issues, const std::string& id, const import::RuleEdit& edit) {
  // A refused edit returns before issues.set, so the issues of the last successful pass stay on
  // the screen.
  auto r = import::changeRulesChange(ctx, id, edit, ledger::localAuthor());
  if (!r.ok()) return refused(r.refusal());
  issues.set(id, r.value().pass.issues);
  Json out{{"recategorised", r.value().pass.toJson()}};
  // Only an added rule has an id the caller does not know yet; the other edits were sent with
  // theirs, or with the whole order.
  if (edit.kind == import::RuleEditKind::add) out["ruleId"] = r.value().ruleId;
  return ok(std::move(out));
}

}  // namespace

// Returns the one RuleIssues of this context, created on first request. The function never erases
// an entry and each object sits behind its own pointer, so the reference stays valid while other
// contexts are added. The mutex covers the lookup and creation only, not what callers then do with
// the object.
RuleIssues& ruleIssuesOf(store::Context& ctx) {
  static std::mutex mutex;
  static std::map<const store::Context*, std::unique_ptr<RuleIssues>> all;
  std::lock_guard lock(mutex);
  auto& slot = all[&ctx];
  if (!slot) slot = std::make_unique<RuleIssues>();
  return *slot;
}

void registerRuleRoutes(Api& api, store::Context& ctx) {
  // Looked up once and captured by the handlers below. Statement imports write to the same object
  // through ruleIssuesOf, so the issues of their pass also appear on this screen.
  RuleIssues* issues = &ruleIssuesOf(ctx);

  api.get("/companies/([^/]+)/rules", [&ctx, issues](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    return ok(rulesView(s->record, issues->get(req.params[0]), ctx.todayIso()));
  });

  api.post("/companies/([^/]+)/rules", [&ctx, issues](const ApiRequest& req) {
    return ruleChange(ctx, *issues, req.params[0], import::RuleEdit{import::RuleEditKind::add, "", ruleFrom(req), {}});
  });

  // The pattern a rule given as plain words will store, for the form to show as it is typed.
  api.post("/companies/([^/]+)/rules/pattern", [](const ApiRequest& req) {
    return ok(Json{{"pattern", ledger::containsPattern(bodyText(req, "contains"))}});
  });

  api.put("/companies/([^/]+)/rules/([^/]+)", [&ctx, issues](const ApiRequest& req) {
    return ruleChange(ctx, *issues, req.params[0], import::RuleEdit{import::RuleEditKind::edit, req.params[1], ruleFrom(req), {}});
  });

  api.del("/companies/([^/]+)/rules/([^/]+)", [&ctx, issues](const ApiRequest& req) {
    const std::string id = req.params[0];
    if (!ctx.state().snapshot()->find(id)) return unknownCompany(id);
    return ruleChange(ctx, *issues, id, import::RuleEdit{import::RuleEditKind::remove, req.params[1], {}, {}});
  });

  api.post("/companies/([^/]+)/rules/order", [&ctx, issues](const ApiRequest& req) {
    import::RuleEdit edit{import::RuleEditKind::reorder, "", {}, {}};
    // Entries that are not strings are dropped. Without an ids array the order stays empty, and it
    // is left to changeRulesChange to answer that.
    if (req.body.is_object() && req.body.contains("ids") && req.body["ids"].is_array())
      for (const auto& v : req.body["ids"])
        if (v.is_string()) edit.order.push_back(v.get<std::string>());
    return ruleChange(ctx, *issues, req.params[0], edit);
  });

  api.post("/companies/([^/]+)/rules/test", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    // Anything other than "credit", a missing direction included, is tested as a debit.
    const std::string direction = bodyText(req, "direction") == "credit" ? "credit" : "debit";
    return ok(ledger::testRules(s->record, bodyText(req, "text"), direction).toJson());
  });

  // "Créer la règle" on the proposal that followed a manual choice.
  api.post("/companies/([^/]+)/rules/from-line", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], key = bodyText(req, "key"), account = bodyText(req, "account");
    const auto op = ledger::opContext(ctx);
    const auto author = ledger::localAuthor();
    std::string label = "Création règle auto";
    Json answer;
    // The proposal is accepted on the workspace that ctx.change hands to the callback, not on a
    // snapshot taken earlier, so the new rule and the updated lines build on that state.
    auto r = ctx.change(label, id, [&](const Workspace& ws) -> Result<Workspace> {
      auto accepted = import::acceptRuleProposalWithPartners(ws, id, key, account, author, op);
      if (!accepted.ok()) return accepted.refusal();
      label = ledger::autoRuleUndoLabel(accepted.value().key, accepted.value().account);
      // Filled inside the callback because the accepted result exists only there; a refusal
      // returns earlier, and the handler then never sends this answer.
      answer = Json{{"ruleId", accepted.value().ruleId}, {"updated", accepted.value().updated}};
      return std::move(accepted.value().workspace);
    });
    if (!r.ok()) return refused(r.refusal());
    return ok(std::move(answer));
  });
}

}  // namespace corvanel::server
