#pragma once
// The undo history: before every change a user makes, the state of the company it touches is kept with a
// French label. At most 50 steps; they survive a restart (the command line runs one process per command).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/device_store.hpp"
#include "store/workspace.hpp"

namespace corvanel::store {

struct UndoStep {
  std::string label;
  std::int64_t timestamp = 0;
  std::string sessionId;                   // the company the step restores
  std::shared_ptr<const Session> session;  // its state before the change; null when it did not exist
  std::string activeSessionId;
};

// What a step keeps of a company is the part its change rewrote: the top-level members it changed, the keys it
// changed in object members (one entry among the `ecritures`), the length an append-only list had. Applied to
// the company as it is now, the patch gives back the company as it was.
Json undoPatch(const Json& before, const Json& after);
Json applyUndoPatch(Json current, const Json& patch);

class UndoStack {
 public:
  static constexpr std::size_t kMaxSteps = 50;

  // Reads the stored history (labels only; a step's company is read when it is undone).
  explicit UndoStack(DeviceStore& device);

  // With the company's state after the change, only the patch is written (else the whole state before).
  void push(UndoStep step, const std::shared_ptr<const Session>& after = nullptr);
  std::size_t size() const;
  std::optional<std::string> topLabel() const;
  // The last step with its company, removed from the history; `current` is the workspace a patch applies to.
  std::optional<UndoStep> pop(const Workspace* current = nullptr);
  void clear();

 private:
  struct Index {
    std::uint64_t seq;
    std::string label;
    std::int64_t timestamp;
    std::string sessionId;
    std::string activeSessionId;
  };
  void saveIndex();
  static std::string rowKey(std::uint64_t seq);

  DeviceStore& device_;
  mutable std::mutex mutex_;
  std::vector<Index> index_;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace corvanel::store
