#pragma once
// The save cycle: after the last change of the books and a quiet delay (600 ms in the server, at most 8 s
// after the first change waiting), the whole workspace goes to the device store, then the companies changed go
// to the transport. Each change is already in the device store's journal before it is acknowledged; this
// writes the full rows that replace the journal's records. A failure keeps everything in memory, is shown, and
// is retried every 8 seconds; a company another writer holds is retried silently. With the vault, its files are
// watched every 2 seconds and another writer's change is merged in.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/persistence.hpp"
#include "store/state_owner.hpp"

namespace corvanel::store {

inline constexpr std::chrono::milliseconds kSaveDelay{600};
inline constexpr std::chrono::milliseconds kRetryDelay{8000};
inline constexpr std::chrono::milliseconds kWatchEvery{2000};

struct SaveStatus {
  std::string state = "ok";  // ok, saving, error, disk-full, refused
  std::string message;       // French, empty when all is well
  std::optional<std::int64_t> lastSavedAt;
  std::optional<std::string> lastSnapshot;
  Json toJson() const;
};

class SaveCycle {
 public:
  SaveCycle(StateOwner& state, DeviceStore& device, Persistence& persistence, SaveExtras extras,
            std::function<std::int64_t()> clock, std::chrono::milliseconds delay);
  ~SaveCycle();  // stop()
  // Saves what is pending and ends the worker; afterwards the cycle writes nothing, so one still held by a
  // reader cannot save books loaded after it over the store it was made for.
  void stop();
  SaveCycle(const SaveCycle&) = delete;
  SaveCycle& operator=(const SaveCycle&) = delete;

  void changed();  // a new version of the books exists
  void markUnsaved();  // the stored copies lag behind memory although nothing changed (a vault to fill)
  // The device store holds these companies as they are: the first save writes only what changes after.
  void assumeSaved(const Workspace& ws);
  // Saves now whatever is pending, on the caller's thread; true when everything is saved.
  bool flush();
  void setDelay(std::chrono::milliseconds delay);
  std::chrono::milliseconds delay() const;
  SaveStatus status() const;
  std::string lastError() const;
  // Companies the transport refused to take for now (another program holds them): kept on this device,
  // retried every 8 seconds and merged in at the next load.
  std::vector<std::string> waitingForTransport() const;
  // A local snapshot of the vault now (or only when due); its path.
  std::optional<std::filesystem::path> snapshot(bool force);
  // One look at the transport for other writers' changes (the worker does it every 2 s).
  void watchOnce();

 private:
  void run();
  bool saveOnce(bool onlyIfDue);
  void install(const WorkspacePtr& given, const WriteReport& report);
  void replaceSession(const SessionPtr& given, const SessionPtr& incoming);

  StateOwner& state_;
  DeviceStore& device_;
  Persistence& persistence_;
  SaveExtras extras_;
  std::function<std::int64_t()> clock_;
  DeviceSaver saver_;  // under saveMutex_

  mutable std::mutex saveMutex_;  // one save at a time
  std::uint64_t savedVersion_ = 0;
  std::string error_;
  bool diskFull_ = false;
  std::optional<std::int64_t> lastSavedAt_;
  std::optional<std::string> lastSnapshot_;
  std::string lastLogged_;
  std::vector<std::string> pendingTransport_;
  bool saving_ = false;
  mutable std::mutex shownMutex_;  // the last outcome, readable while a save runs
  std::string shownError_;
  bool shownDiskFull_ = false;

  mutable std::mutex wakeMutex_;  // the worker's schedule
  std::condition_variable wake_;
  std::chrono::milliseconds delay_;
  bool dirty_ = false;
  bool stop_ = false;
  bool stopped_ = false;  // under saveMutex_
  std::chrono::steady_clock::time_point lastChange_{}, firstChange_{};
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  std::thread worker_;
};

}  // namespace corvanel::store
