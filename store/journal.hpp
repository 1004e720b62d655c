#pragma once
// The change journal: every change of the books is appended to the device store as a redo patch of the
// companies it touched, in the transaction that acknowledges it; the save cycle's full rows replace the
// patches later. A patch holds only what changed (one entry among 100 000, the lines appended to a log).
#include <string>
#include <vector>

#include "core/json.hpp"
#include "store/workspace.hpp"

namespace corvanel::store {

// The patch that turns `before` into `after`; null when they are equal.
Json redoPatch(const Json& before, const Json& after);
Json redoPatch(const Record& before, const Record& after);
Json applyRedoPatch(Json value, const Json& patch);

// Journal rows: the company id with its patch, or the header ("") with the active company and the ids.
inline constexpr const char* kJournalHeader = "";

// The records a change from `cur` to `next` appends (company id, JSON text); empty when nothing stored changed.
std::vector<std::pair<std::string, std::string>> journalRecords(const Workspace& cur, const Workspace& next);
// Replays records onto a workspace as stored: {activeSessionId, sessions: {id: record}}. Returns how many applied.
std::size_t replayJournal(Json& workspace, const std::vector<std::pair<std::string, std::string>>& records);

// While one lives on a thread, the changes it makes came from the transport (another writer's version merged
// in): they are journaled, but not kept as still to be written to the transport.
class FromTransport {
 public:
  FromTransport();
  ~FromTransport();
  FromTransport(const FromTransport&) = delete;
  FromTransport& operator=(const FromTransport&) = delete;
  static bool active();
};

}  // namespace corvanel::store
