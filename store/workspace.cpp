/*
 * Looks up companies by id and builds changed workspaces without altering the old one: a
 * replacement copies the list of pointers and makes one new session, so snapshots already handed
 * out stay valid.
 */
#include "store/workspace.hpp"

namespace corvanel::store {

std::shared_ptr<const Session> Workspace::find(const std::string& id) const {
  for (const auto& s : sessions)
    if (s && s->id == id) return s;
  return nullptr;
}

namespace refusals {
Refusal unknownCompany(const std::string& id) {
  return refuse("SOCIETE_INCONNUE", "Aucune société ne porte l'identifiant « " + id + " ».");
}
}  // namespace refusals

// Turns the null of find into the shared refusal, so a caller gets either a session or a message
// naming the id.
Result<std::shared_ptr<const Session>> Workspace::company(const std::string& id) const {
  if (auto s = find(id)) return s;
  return refusals::unknownCompany(id);
}

std::shared_ptr<const Session> Workspace::active() const { return find(activeSessionId); }

Workspace withRecord(const Workspace& ws, const std::string& id, Record record) {
  Workspace out = ws;
  // The record is moved out at the match, so ids must be unique in the list; an unknown id gives
  // back an unchanged copy.
  for (auto& s : out.sessions)
    if (s->id == id) s = std::make_shared<const Session>(Session{id, std::move(record)});
  return out;
}

Json toJson(const Workspace& ws) {
  Json sessions = Json::object();
  for (const auto& s : ws.sessions) sessions[s->id] = s->record.toJson();
  Json out = Json::object();
  out["schemaVersion"] = Workspace::kSchemaVersion;
  out["sessions"] = std::move(sessions);
  out["activeSessionId"] = ws.activeSessionId;
  return out;
}

}  // namespace corvanel::store
