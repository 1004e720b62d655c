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
    next = std::make_shared<const store::Workspace>(std::move(ws));
    return Done{};
  });
  if (clear) ctx.undo().clear();
  if (!r.ok()) return r.refusal();
  return label;
}

Author localAuthor(std::string via, std::optional<std::string> outil) {
  Author a;
  a.via = std::move(via);
  a.outil = std::move(outil);
  return a;
}

}  // namespace corvanel::ledger
