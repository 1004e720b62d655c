#include "ledger/undo.hpp"

#include "core/date.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Session;
using store::Workspace;

namespace {

Refusal impossible(const std::string& code, const std::string& message) {
  Refusal r = refuse(code, message);
  r.title = "Annulation impossible";
  return r;
}

}  // namespace

bool declaredSince(const Json* before, const Json* now) {
  const Json nowClosed = now ? objectOr(*now, "closedExercises") : Json::object();
  const Json beforeClosed = before ? objectOr(*before, "closedExercises") : Json::object();
  for (const auto& [year, v] : nowClosed.items()) {
    const Json* d = member(v, "declaration");
    if (!d || !d->is_object() || d->empty()) continue;
    const Json* old = member(beforeClosed, year);
    const Json* oldD = old ? member(*old, "declaration") : nullptr;
    if (!oldD || !oldD->is_object()) return true;
    if (text(*d, "declaredAt") != text(*oldD, "declaredAt")) return true;
    if (text(*d, "sha256") != text(*oldD, "sha256")) return true;
  }
  return false;
}

Result<Workspace> applyUndo(const Workspace& ws, const store::UndoStep& step, const Author& author, const OpContext& ctx) {
  const auto current = ws.find(step.sessionId);
  const Json* before = step.session ? &step.session->record : nullptr;
  const Json* now = current ? &current->record : nullptr;
  if (declaredSince(before, now))
    return impossible("DECLARATION_DEPUIS", "Un exercice a été déclaré depuis : la déclaration est irréversible.");
  // A closing is undone only through the reopening, with its reason and its record.
  if (now) {
    const Json beforeClosed = before ? objectOr(*before, "closedExercises") : Json::object();
    const Json nowClosed = objectOr(*now, "closedExercises");
    for (const auto& [year, v] : nowClosed.items())
      if (!beforeClosed.contains(year))
        return impossible("CLOTURE_DEPUIS", "L'exercice " + year +
                                                " a été clôturé depuis : rouvre-le d'abord (Déclaration → Clôture, avec un motif), puis annule.");
  }

  Workspace out = ws;
  if (!before) {
    // The step created the company: undoing removes it.
    std::erase_if(out.sessions, [&](const auto& s) { return s->id == step.sessionId; });
  } else {
    Json restored = *before;
    if (now) {
      // The log keeps everything written since, then records what the undo changes back.
      Json log = mergeLogs({arrayOr(*now, "journalModifs"), arrayOr(*before, "journalModifs")});
      const LogContext lc{date::isoTimestamp(ctx.nowMillis), ctx.rng, step.label};
      // The restored collections are moved through the writer, never copied (large books).
      Written e = writeCollection(Collection::ecritures, objectRef(*now, "ecritures"), takeObject(restored, "ecritures"), log, author, lc);
      Written o = writeCollection(Collection::odManuelles, arrayRef(*now, "odManuelles"), takeArray(restored, "odManuelles"), e.log, author, lc);
      log = std::move(o.log);
      restored["ecritures"] = std::move(e.collection);
      restored["odManuelles"] = std::move(o.collection);
      restored["journalModifs"] = std::move(log);
    }
    bool replaced = false;
    for (auto& s : out.sessions)
      if (s->id == step.sessionId) {
        s = std::make_shared<const Session>(Session{step.sessionId, std::move(restored)});
        replaced = true;
        break;
      }
    if (!replaced) out.sessions.push_back(std::make_shared<const Session>(Session{step.sessionId, std::move(restored)}));
  }
  if (out.find(step.activeSessionId)) out.activeSessionId = step.activeSessionId;
  else if (!out.find(out.activeSessionId)) out.activeSessionId = out.sessions.empty() ? "" : out.sessions.front()->id;
  return out;
}

}  // namespace corvanel::ledger
