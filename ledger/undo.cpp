#include "ledger/undo.hpp"

#include "core/date.hpp"
#include "ledger/fiscal_years.hpp"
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

bool declaredSince(const Json& beforeClosed, const store::Record* now) {
  const Json& nowClosed = now ? objectRef(*now, "closedExercises") : beforeClosed;
  for (const auto& [year, v] : nowClosed.items()) {
    const Json* d = member(v, "declaration");
    if (!d || !d->is_object() || d->empty()) continue;
    const Json* old = member(beforeClosed, year);
    const Json* oldD = old ? member(*old, "declaration") : nullptr;
    // A step keeps only a summary of its closed years: {declared, declaredAt, sha256}.
    if (!oldD && old && old->is_object() && old->value("declared", false)) oldD = old;
    if (!oldD || !oldD->is_object()) return true;
    if (text(*d, "declaredAt") != text(*oldD, "declaredAt")) return true;
    if (text(*d, "sha256") != text(*oldD, "sha256")) return true;
  }
  return false;
}

Result<Workspace> applyUndo(const Workspace& ws, const store::UndoStep& step, const Author& author, const OpContext& ctx) {
  const auto current = ws.find(step.sessionId);
  const store::Record* before = step.session ? &step.session->record : nullptr;
  const store::Record* now = current ? &current->record : nullptr;
  // The closed years as they were before the change: kept with the step, since a patch rebuilds the company
  // from its state now and so already holds a closing or a declaration that arrived since by a merge.
  const Json beforeClosed = step.closedBefore ? *step.closedBefore : before ? objectOr(*before, "closedExercises") : Json::object();
  if (declaredSince(beforeClosed, now))
    return impossible("DECLARATION_DEPUIS", "Un exercice a été déclaré depuis : la déclaration est irréversible.");
  // A closing is undone only through the reopening, with its reason and its record.
  const auto closedSince = [](const std::string& year) {
    return impossible("CLOTURE_DEPUIS", "L'exercice " + year +
                                            " a été clôturé depuis : rouvre-le d'abord (Déclaration → Clôture, avec un motif), puis annule.");
  };
  if (now) {
    for (const auto& [year, v] : objectRef(*now, "closedExercises").items())
      if (!beforeClosed.contains(year)) return closedSince(year);
    // Whatever the step says of the past, it never changes an entry that the books lock now.
    if (before) {
      const Json& closed = objectRef(*now, "closedExercises");
      for (const Collection which : {Collection::ecritures, Collection::odManuelles}) {
        const auto touched = which == Collection::ecritures
                                 ? closedYearTouched(*now, now->entries(), before->entries(), closed, before)
                                 : closedYearTouched(*now, which, arrayRef(*now, "odManuelles"), arrayRef(*before, "odManuelles"),
                                                     closed, before);
        if (!touched) continue;
        if (isDeclared(closed.at(touched->year)))
          return impossible("DECLARATION_DEPUIS", "Un exercice a été déclaré depuis : la déclaration est irréversible.");
        return closedSince(touched->year);
      }
    }
  }

  Workspace out = ws;
  if (!before) {
    // The step created the company: undoing removes it.
    std::erase_if(out.sessions, [&](const auto& s) { return s->id == step.sessionId; });
  } else {
    store::Record restored = *before;
    if (now) {
      // The log keeps everything written since, then records what the undo changes back.
      Json log = mergeLogs({arrayOr(*now, "journalModifs"), arrayOr(*before, "journalModifs")});
      const LogContext lc{date::isoTimestamp(ctx.nowMillis), ctx.rng, step.label};
      // A collection the change did not touch is the same node in both states: nothing to write back.
      if (!before->sameMember(*now, "ecritures")) {
        // The entries now, with the edits that bring them back: only the chunks the two states do not share are read.
        EntryEdits back;
        now->entries().forEachDifference(before->entries(), [&](const std::string& k, const Json*, const Json* was) {
          if (was) back.upsert(k, *was);
          else back.remove(k);
        });
        restored.set("ecritures", Json::object());
        restored.entriesMut() = now->entries();
        writeEdits(restored.entriesMut(), std::move(back), log, author, lc);
      }
      if (!before->sameMember(*now, "odManuelles")) {
        Json taken = restored.take("odManuelles");
        if (!taken.is_array()) taken = Json::array();
        Written o = writeCollection(Collection::odManuelles, arrayRef(*now, "odManuelles"), std::move(taken), log, author, lc);
        restored.set("odManuelles", std::move(o.collection));
        log = std::move(o.log);
      }
      restored.set("journalModifs", std::move(log));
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
