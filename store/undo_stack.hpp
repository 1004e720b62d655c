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
  // The closed years of the company before the change ({year: {declaredAt, sha256}}), kept with the step: a
  // patch rebuilds the company from its state now, which already holds a closing that arrived by a merge.
  // Null for steps stored before it was kept.
  std::optional<Json> closedBefore = std::nullopt;
};

// The closed years of a company as a step keeps them.
Json closedSummary(const Record& record);

// What a step keeps of a company is the part its change rewrote: the top-level members it changed, the keys it
// changed in object members (one entry among the `ecritures`), the length an append-only list had. Applied to
// the company as it is now, the patch gives back the company as it was.
Json undoPatch(const Json& before, const Json& after);
Json applyUndoPatch(Json current, const Json& patch);
// The same over records: members both states share are skipped without being compared.
Json undoPatch(const Record& before, const Record& after);
Record applyUndoPatch(Record current, const Json& patch);

class UndoStack {
 public:
  static constexpr std::size_t kMaxSteps = 50;

  // Reads the stored history (labels only; a step's company is read when it is undone).
  explicit UndoStack(DeviceStore& device);

  // With the company's state after the change, only the patch is written (else the whole state before).
  void push(UndoStep step, const std::shared_ptr<const Session>& after = nullptr);
  // One step of the history that restores several companies at once (an import that replaced them all).
  void push(std::vector<UndoStep> steps);
  // Steps as the user counts them: the companies of one grouped step count once.
  std::size_t size() const;
  std::optional<std::string> topLabel() const;
  // The last step with its company, removed from the history; `current` is the workspace a patch applies to.
  std::optional<UndoStep> pop(const Workspace* current = nullptr);
  // The last step with every company it restores, the last pushed first; empty when there is none.
  std::vector<UndoStep> popGroup(const Workspace* current = nullptr);
  void clear();

 private:
  struct Index {
    std::uint64_t seq;
    std::string label;
    std::int64_t timestamp;
    std::string sessionId;
    std::string activeSessionId;
    std::uint64_t group;  // steps pushed together share it; the seq of the first
  };
  void saveIndex();
  void trimAndSaveIndex();  // at most kMaxSteps steps as the user counts them
  void append(const UndoStep& step, const std::shared_ptr<const Session>& after, std::uint64_t group);
  UndoStep popLocked(const Workspace* current);
  static std::string rowKey(std::uint64_t seq);

  DeviceStore& device_;
  mutable std::mutex mutex_;
  std::vector<Index> index_;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace corvanel::store
