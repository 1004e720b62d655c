#include "store/context.hpp"

#include <chrono>
#include <iostream>

#include "core/date.hpp"

namespace corvanel::store {

Context::Context(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)),
      device_(DeviceStore::open(dataDir_)),
      rng_(ids::systemRng()),
      clock_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      }),
      undo_(std::make_unique<UndoStack>(*device_)) {}

std::string Context::todayIso() const { return date::toIso(date::parisDateOfInstant(nowMillis())); }

LoadOutcome Context::openBooks(const Normaliser& normalise, SaveExtras extras) {
  saveExtras_ = std::move(extras);
  LoadOutcome outcome = loadWorkspace(*device_, normalise, nowMillis());
  auto loaded = std::make_shared<const Workspace>(outcome.workspace);
  state_.update([&](const WorkspacePtr&, WorkspacePtr& next) -> Result<Done> {
    next = loaded;
    return Done{};
  });
  state_.subscribe([this](std::uint64_t, const WorkspacePtr& ws) {
    std::lock_guard lock(saveMutex_);
    try {
      saveWorkspace(*device_, *ws, saveExtras_);
      lastSaveError_.clear();
    } catch (const StoreError& e) {
      lastSaveError_ = e.what();
      std::cerr << "[corvanel] enregistrement impossible : " << e.what() << std::endl;
    }
  });
  return outcome;
}

std::string Context::lastSaveError() const {
  std::lock_guard lock(saveMutex_);
  return lastSaveError_;
}

}  // namespace corvanel::store
