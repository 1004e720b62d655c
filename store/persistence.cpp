#include "store/persistence.hpp"

#include <algorithm>
#include <iostream>

namespace corvanel::store {

namespace {

std::optional<std::string> keepCopy(DeviceStore& device, const std::string& raw, std::int64_t nowMillis) {
  const std::string key = std::string(kStateKey) + ":corrupt-" + std::to_string(nowMillis);
  try {
    device.put(key, raw);
    return key;
  } catch (const StoreError& e) {
    std::cerr << "[chargement] copie de l'état illisible impossible : " << e.what() << std::endl;
    return std::nullopt;
  }
}

}  // namespace

LoadOutcome loadWorkspace(DeviceStore& device, const Normaliser& normalise, std::int64_t nowMillis) {
  LoadOutcome out;
  std::optional<std::string> raw = device.get(kStateKey);
  if (!raw || raw->empty()) {
    raw = device.get(kLegacyStateKey);
    if (raw && !raw->empty()) {
      try {
        device.put(kStateKey, *raw);
      } catch (const StoreError&) {
        // The legacy key still holds it; the next save writes the current key.
      }
    }
  }
  if (!raw || raw->empty()) return out;
  out.found = true;
  const auto parsed = json::parse(*raw);
  if (!parsed) {
    out.problem = "corrupt";
    if (auto key = keepCopy(device, *raw, nowMillis)) out.corruptCopy = *key;
    out.message = "Le fichier de sauvegarde local était corrompu (JSON invalide). Une copie a été conservée pour "
                  "récupération manuelle.";
    std::cerr << "[chargement] état illisible, copie gardée sous " << out.corruptCopy << std::endl;
    return out;
  }
  std::optional<Workspace> ws;
  try {
    ws = normalise(*parsed);
  } catch (const std::exception& e) {
    std::cerr << "[chargement] migration impossible : " << e.what() << std::endl;
  }
  if (!ws) {
    out.problem = "migration";
    if (auto key = keepCopy(device, *raw, nowMillis)) {
      out.corruptCopy = *key;
      out.message = "Erreur de migration des données. Une copie de l'ancien état a été conservée pour récupération.";
    } else {
      out.message = "Erreur de chargement des données locales.";
    }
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

const char* toString(Mode mode) {
  switch (mode) {
    case Mode::coffre: return "coffre";
    case Mode::cloud: return "cloud";
    case Mode::idb: break;
  }
  return "idb";
}

Persistence::Persistence(DeviceStore& device, std::function<std::int64_t()> clock)
    : device_(device), clock_(std::move(clock)) {}

Mode Persistence::choose() {
  transport_.reset();
  refusal_.clear();
  const auto folder = device_.setting(kVaultFolderSetting);
  if (folder && !folder->empty()) transport_ = std::make_unique<VaultTransport>(*folder, clock_);
  return mode();
}

void Persistence::reset() { choose(); }

bool Persistence::markDeletion(const std::string& id) { return transportActive() ? transport_->markDeletion(id) : true; }

bool Persistence::forgetDeletion(const std::string& id) { return transportActive() && transport_->forgetDeletion(id); }

std::set<std::string> Persistence::pendingDeletions() {
  return transportActive() ? transport_->pendingDeletions() : std::set<std::string>{};
}

bool Persistence::markReplaced(const Workspace& before, const std::vector<std::string>& keptIds) {
  bool all = true;
  for (const auto& s : before.sessions)
    if (std::find(keptIds.begin(), keptIds.end(), s->id) == keptIds.end()) all = markDeletion(s->id) && all;
  return all;
}

}  // namespace corvanel::store
