#pragma once
// The workspace in the device store: read and normalised at start, written after every change.
// An unreadable stored state is never overwritten without a copy: it is kept under a key of its own.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/device_store.hpp"
#include "store/workspace.hpp"

namespace corvanel::store {

inline constexpr const char* kStateKey = "corvanel:state";
inline constexpr const char* kLegacyStateKey = "ledgarin:state";

using Normaliser = std::function<std::optional<Workspace>(const Json&)>;

struct LoadOutcome {
  Workspace workspace;
  bool found = false;        // something was stored
  std::string corruptCopy;   // key of the kept copy when the stored state could not be read
};

LoadOutcome loadWorkspace(DeviceStore& device, const Normaliser& normalise, std::int64_t nowMillis);
// Rows written with the workspace, in the same transaction (the chain heads of the logs, for instance).
using SaveExtras = std::function<std::vector<std::pair<std::string, std::string>>(const Workspace&)>;
// Throws StoreError (a full disk is Kind::full).
void saveWorkspace(DeviceStore& device, const Workspace& ws, const SaveExtras& extras = {});

}  // namespace corvanel::store
