#pragma once
// What one running corvanel owns: its data directory, the device store, the workspace's state owner, the
// clock and the random source. The server and the command line both start from here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/ids.hpp"
#include "store/device_store.hpp"
#include "store/persistence.hpp"
#include "store/state_owner.hpp"

namespace corvanel::store {

class Context {
 public:
  // Opens the device store in dataDir (created 0700). Throws StoreError.
  explicit Context(std::filesystem::path dataDir);

  const std::filesystem::path& dataDir() const { return dataDir_; }
  DeviceStore& device() { return *device_; }
  StateOwner& state() { return state_; }
  ids::Rng& rng() { return *rng_; }

  // Milliseconds since the epoch; tests replace the clock.
  std::int64_t nowMillis() const { return clock_(); }
  void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
  // Today in Europe/Paris, YYYY-MM-DD.
  std::string todayIso() const;

  // Loads the stored workspace through the normaliser into the state owner, then writes it back after
  // every change. Returns what the load found.
  LoadOutcome openBooks(const Normaliser& normalise);
  // The last save failure, in French; empty when the last save succeeded.
  std::string lastSaveError() const;

 private:
  std::filesystem::path dataDir_;
  std::unique_ptr<DeviceStore> device_;
  StateOwner state_;
  std::unique_ptr<ids::Rng> rng_;
  std::function<std::int64_t()> clock_;
  mutable std::mutex saveMutex_;
  std::string lastSaveError_;
};

}  // namespace corvanel::store
