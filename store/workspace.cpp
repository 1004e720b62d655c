#include "store/workspace.hpp"

namespace corvanel::store {

std::shared_ptr<const Session> Workspace::find(const std::string& id) const {
  for (const auto& s : sessions)
    if (s && s->id == id) return s;
  return nullptr;
}

std::shared_ptr<const Session> Workspace::active() const { return find(activeSessionId); }

Json toJson(const Workspace& ws) {
  Json sessions = Json::object();
  for (const auto& s : ws.sessions) sessions[s->id] = s->record;
  Json out = Json::object();
  out["schemaVersion"] = Workspace::kSchemaVersion;
  out["sessions"] = std::move(sessions);
  out["activeSessionId"] = ws.activeSessionId;
  return out;
}

}  // namespace corvanel::store
