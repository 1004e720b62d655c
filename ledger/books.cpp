#include "ledger/books.hpp"

#include "ledger/json_util.hpp"
#include "ledger/session.hpp"
#include "ledger/undo.hpp"

namespace corvanel::ledger {

namespace {
std::string headKey(const std::string& sessionId) { return "corvanel:teteJournal:" + sessionId; }
}  // namespace

store::LoadOutcome openBooks(store::Context& ctx) {
  return ctx.openBooks(
      [&ctx](Json&& stored) { return normaliseWorkspace(std::move(stored), LoadContext{ctx.todayIso(), ctx.rng()}); },
      [](const store::Workspace& ws) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& s : ws.sessions) {
          const LogHead head = logHead(jsonutil::arrayOr(s->record, "journalModifs"));
          if (head.count == 0) continue;
          rows.emplace_back(headKey(s->id), json::stringify(Json{{"count", head.count}, {"empreinte", head.empreinte}}));
        }
        return rows;
      });
}

std::optional<LogHead> storedLogHead(store::DeviceStore& device, const std::string& sessionId) {
  const auto raw = device.get(headKey(sessionId));
  const auto parsed = raw ? json::parse(*raw) : std::nullopt;
  if (!parsed || !parsed->is_object()) return std::nullopt;
  LogHead h;
  h.count = static_cast<std::size_t>(jsonutil::number(*parsed, "count", 0));
  h.empreinte = jsonutil::text(*parsed, "empreinte");
  return h;
}

OpContext opContext(store::Context& ctx) { return OpContext{ctx.nowMillis(), ctx.todayIso(), ctx.rng()}; }

Result<std::string> undoLast(store::Context& ctx, const Author& author) {
  std::string label;
  bool clear = false;
  std::vector<store::UndoStep> undone;
  std::vector<std::string> gone;
  auto r = ctx.state().update([&](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
    // A step may restore several companies (an import that replaced them all): undone together or not at all.
    auto steps = ctx.undo().popGroup(cur.get());
    if (steps.empty()) return refuse("RIEN_A_ANNULER", "Aucune action à annuler");
    label = steps.front().label;
    store::Workspace ws = *cur;
    for (const auto& step : steps) {
      auto res = applyUndo(ws, step, author, opContext(ctx));
      if (!res.ok()) {
        if (res.refusal().code == "DECLARATION_DEPUIS") clear = true;
        else ctx.undo().push(std::vector<store::UndoStep>(steps.rbegin(), steps.rend()));
        return res.refusal();
      }
      ws = std::move(res).value();
    }
    gone.clear();
    for (const auto& s : cur->sessions)
      if (!ws.find(s->id)) gone.push_back(s->id);
    next = std::make_shared<const store::Workspace>(std::move(ws));
    undone = std::move(steps);
    return Done{};
  });
  // A company the undo removes (its creation, an import undone) leaves the vault as a deletion does; without
  // the mark its file there would bring it back at the next load.
  if (r.ok())
    for (const auto& id : gone) ctx.persistence().markDeletion(id);
  if (clear) ctx.undo().clear();
  // Undone, then refused by the store (a full disk): the step stays in the history for a later try.
  if (!r.ok() && !undone.empty()) ctx.undo().push(std::vector<store::UndoStep>(undone.rbegin(), undone.rend()));
  if (!r.ok()) return r.refusal();
  return label;
}

Result<std::string> createCompanyChange(store::Context& ctx, const NewCompany& input) {
  const auto op = opContext(ctx);
  std::string id;
  // The new company's id is known only inside the change; the step is kept once the change is.
  auto r = ctx.state().update(
      [&](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
        auto res = createCompany(*cur, input, op);
        if (!res.ok()) return res.refusal();
        id = res.value().id;
        next = std::make_shared<const store::Workspace>(std::move(res.value().workspace));
        return Done{};
      },
      [&](const store::WorkspacePtr& cur, const store::WorkspacePtr& next) {
        store::UndoStep step;
        step.label = "Création de la société « " + jsonutil::text(jsonutil::objectOr(next->find(id)->record, "societe"), "denomination") + " »";
        step.timestamp = op.nowMillis;
        step.sessionId = id;
        step.activeSessionId = cur->activeSessionId;
        ctx.undo().push(std::move(step));
      });
  if (!r.ok()) return r.refusal();
  return id;
}

Result<Done> noteBackupTaken(store::Context& ctx, const ExportRequest& request) {
  if (!request.quick && request.scope != ExportScope::all) return Done{};
  const std::int64_t now = ctx.nowMillis();
  return ctx.state().update([&](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
    if (cur->active()) next = std::make_shared<const store::Workspace>(markBackupTaken(*cur, now));
    return Done{};
  });
}

Result<ImportOutcome> importBackupChange(store::Context& ctx, const Json& record, const ImportRequest& request) {
  const auto op = opContext(ctx);
  ImportOutcome outcome;
  auto r = ctx.state().update(
      [&](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
        auto res = importBackup(*cur, record, request, op);
        if (!res.ok()) return res.refusal();
        outcome = std::move(res).value();
        next = std::make_shared<const store::Workspace>(outcome.workspace);
        return Done{};
      },
      [&](const store::WorkspacePtr& cur, const store::WorkspacePtr&) {
        ctx.undo().push(importUndoSteps(*cur, outcome, op.nowMillis));
      });
  if (!r.ok()) return r.refusal();
  // The companies a full replacement took away: the folder vault records them in its deletion registry so
  // that their files do not bring them back at the next start.
  for (const auto& removed : outcome.removed) ctx.persistence().markDeletion(removed);
  return outcome;
}

Author localAuthor(std::string via, std::optional<std::string> outil) {
  Author a;
  a.via = std::move(via);
  a.outil = std::move(outil);
  return a;
}

}  // namespace corvanel::ledger
