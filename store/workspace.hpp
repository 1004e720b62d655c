#pragma once
// The workspace: every company of this user, one session per company. Held in memory as an immutable
// snapshot; a change builds a new snapshot that shares the untouched sessions.
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/record.hpp"

namespace corvanel::store {

// One company's books. The books module owns the record's fields and their normalisation.
struct Session {
  std::string id;  // sess_…
  Record record;   // the stored record, fields as stored, each member shared until changed
};

// The refusals every operation on a company shares, one text each.
namespace refusals {
Refusal unknownCompany(const std::string& id);  // SOCIETE_INCONNUE
}  // namespace refusals

struct Workspace {
  static constexpr int kSchemaVersion = 3;
  int schemaVersion = kSchemaVersion;
  std::vector<std::shared_ptr<const Session>> sessions;
  std::string activeSessionId;

  std::shared_ptr<const Session> find(const std::string& id) const;
  // The company, or the shared refusal naming the id.
  Result<std::shared_ptr<const Session>> company(const std::string& id) const;
  std::shared_ptr<const Session> active() const;
};

// A copy of the workspace with one company's record replaced (the other companies shared).
Workspace withRecord(const Workspace& ws, const std::string& id, Record record);

using WorkspacePtr = std::shared_ptr<const Workspace>;

// {schemaVersion 3, sessions: {id: session}, activeSessionId}, as stored and exported.
Json toJson(const Workspace& ws);

}  // namespace corvanel::store
