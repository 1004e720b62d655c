#include "store/persistence.hpp"

#include <iostream>

namespace corvanel::store {

LoadOutcome loadWorkspace(DeviceStore& device, const Normaliser& normalise, std::int64_t nowMillis) {
  LoadOutcome out;
  std::optional<std::string> raw = device.get(kStateKey);
  if (!raw || raw->empty()) {
    raw = device.get(kLegacyStateKey);
    if (raw && !raw->empty()) device.put(kStateKey, *raw);
  }
  if (!raw || raw->empty()) return out;
  out.found = true;
  const auto parsed = json::parse(*raw);
  std::optional<Workspace> ws;
  if (parsed) ws = normalise(*parsed);
  if (!ws) {
    out.corruptCopy = std::string(kStateKey) + ":corrupt-" + std::to_string(nowMillis);
    device.put(out.corruptCopy, *raw);
    std::cerr << "[chargement] état illisible, copie gardée sous " << out.corruptCopy << std::endl;
    return out;
  }
  out.workspace = std::move(*ws);
  return out;
}

void saveWorkspace(DeviceStore& device, const Workspace& ws, const SaveExtras& extras) {
  std::vector<std::pair<std::string, std::string>> rows{{kStateKey, json::stringify(toJson(ws))}};
  if (extras)
    for (auto& r : extras(ws)) rows.push_back(std::move(r));
  device.putMany(rows);
}

}  // namespace corvanel::store
