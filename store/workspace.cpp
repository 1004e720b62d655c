#include "store/workspace.hpp"

namespace corvanel::store {

std::shared_ptr<const Session> Workspace::find(const std::string& id) const {
  for (const auto& s : sessions)
    if (s && s->id == id) return s;
  return nullptr;
}

std::shared_ptr<const Session> Workspace::active() const { return find(activeSessionId); }

}  // namespace corvanel::store
