#pragma once
// What one running corvanel owns: its data directory, the device store, the workspace's state owner, the
// clock and the random source. The server and the command line both start from here.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ids.hpp"
#include "store/device_store.hpp"
#include "store/persistence.hpp"
#include "store/save_cycle.hpp"
#include "store/state_owner.hpp"
#include "store/undo_stack.hpp"

namespace corvanel::store {

class Context {
 public:
  // Opens the device store in dataDir (created 0700). Throws StoreError.
  explicit Context(std::filesystem::path dataDir);
  ~Context();

  const std::filesystem::path& dataDir() const { return dataDir_; }
  DeviceStore& device() { return *device_; }
  StateOwner& state() { return state_; }
  ids::Rng& rng() { return *rng_; }

  // Milliseconds since the epoch; tests replace the clock.
  std::int64_t nowMillis() const { return clock_(); }
  void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
  // Today in Europe/Paris, YYYY-MM-DD.
  std::string todayIso() const;

  // Loads the workspace through the normaliser into the state owner (from the vault when a folder is chosen
  // on this device and it opens, else from the device store), then saves it after every change: at once by
  // default, after a quiet delay once setSaveDelay() asks for one (the server). Returns what the load found.
  LoadOutcome openBooks(const Normaliser& normalise, SaveExtras extras = {});
  // Opens the books again, after openBooks, from where the device settings now point (a vault folder chosen
  // while running): pending saves are written, the save cycle stops, the transport is chosen again, the books
  // are loaded as at start and the undo history is emptied (its steps belong to the books left behind).
  // Companies that lived only on this device are carried into a vault that holds others, so none is lost.
  LoadOutcome reopenBooks();
  // The last save failure, in French; empty when the last save succeeded. Without a save delay, what is
  // pending is saved first.
  std::string lastSaveError() const;
  void setSaveDelay(std::chrono::milliseconds delay);
  // Saves what is pending now; true when everything is saved.
  bool flushSaves();
  Persistence& persistence() { return *persistence_; }
  // What went wrong when the books were opened, until the user has seen it: the stored state could not be
  // read ("corrupt") or brought to the current shape ("migration"), and the key of the copy kept of it.
  struct OpeningProblem {
    std::string problem;
    std::string copyKey;  // empty when no copy could be kept
  };
  std::optional<OpeningProblem> openingProblem() const;
  void dismissOpeningProblem();
  // Null before openBooks. Shared so a caller can finish with it while reopenBooks puts a new one in place.
  std::shared_ptr<SaveCycle> saveCycle() const;
  SaveStatus saveStatus() const;

  UndoStack& undo() { return *undo_; }

  // A change a user makes to one company: the company's state is kept in the undo history under `label`
  // (empty: no step) before fn's result becomes current. fn(current) returns Result<R> where R is a
  // Workspace, or a pair {Workspace, value} whose value is handed back. `label` is read after fn returns,
  // so fn may name the step from what it did (an import names the lines it added).
  template <typename F>
  auto change(const std::string& label, const std::string& sessionId, F&& fn);

 private:
  std::filesystem::path dataDir_;
  std::unique_ptr<DeviceStore> device_;
  StateOwner state_;
  std::unique_ptr<ids::Rng> rng_;
  std::function<std::int64_t()> clock_;
  std::unique_ptr<UndoStack> undo_;
  std::unique_ptr<Persistence> persistence_;
  std::chrono::milliseconds saveDelay_{0};
  LoadOutcome load(bool carryDeviceCompanies);
  // The guard of every change: its journal records, in the device store before the change is current.
  std::optional<Refusal> journalChange(const WorkspacePtr& cur, const WorkspacePtr& next);
  std::atomic<const Workspace*> unjournaled_{nullptr};  // the books being loaded: already stored
  Normaliser normalise_;
  SaveExtras extras_;
  bool subscribed_ = false;
  mutable std::mutex cycleMutex_;  // cycle_ is replaced by reopenBooks while changes go on
  std::shared_ptr<SaveCycle> cycle_;
  mutable std::mutex openingMutex_;
  std::optional<OpeningProblem> opening_;  // last: stopped (and flushed) before the rest goes
};

namespace detail {
inline const Workspace& workspaceOf(const Workspace& w) { return w; }
template <typename V>
const Workspace& workspaceOf(const std::pair<Workspace, V>& p) { return p.first; }
}  // namespace detail

template <typename F>
auto Context::change(const std::string& label, const std::string& sessionId, F&& fn) {
  using R = decltype(fn(std::declval<const Workspace&>()));
  return state_.update(
      [&](const WorkspacePtr& cur, WorkspacePtr& next) -> R {
        R res = fn(*cur);
        if (!res.ok()) return res;
        next = std::make_shared<const Workspace>(detail::workspaceOf(res.value()));
        return res;
      },
      [&](const WorkspacePtr& cur, const WorkspacePtr& next) {
        if (!label.empty())
          undo_->push(UndoStep{label, nowMillis(), sessionId, cur->find(sessionId), cur->activeSessionId}, next->find(sessionId));
      });
}

}  // namespace corvanel::store
