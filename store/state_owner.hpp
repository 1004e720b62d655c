#pragma once
// The state owner: holds the current workspace snapshot. Readers take the snapshot without waiting for a
// writer; writers are serialised and build the next snapshot from the current one. A change that refuses
// or throws leaves the state as it was, so a failed request never half-changes the books.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "store/workspace.hpp"

namespace corvanel::store {

class StateOwner {
 public:
  explicit StateOwner(WorkspacePtr initial = std::make_shared<const Workspace>());

  WorkspacePtr snapshot() const { return current_.load(); }
  std::uint64_t version() const { return version_.load(); }

  // fn(current, next) returns a Result; when it succeeds and set next to a new snapshot, that snapshot
  // becomes current and the version moves on. Listeners hear of it before update returns.
  template <typename F>
  auto update(F&& fn) {
    return update(std::forward<F>(fn), [](const WorkspacePtr&, const WorkspacePtr&) {});
  }
  // The same; onCommit(current, next) runs under the writer lock once next is current, so what it records (an
  // undo step) is in the order of the changes and never kept for a change the guard refused.
  template <typename F, typename C>
  auto update(F&& fn, C&& onCommit) {
    std::lock_guard writer(writeMutex_);
    const WorkspacePtr current = current_.load();
    WorkspacePtr next;
    auto result = fn(current, next);
    if (result.ok() && next && next != current) {
      // A change that cannot be kept is refused, and memory stays as it was.
      if (guard_)
        if (auto refusal = guard_(current, next)) return decltype(result)(std::move(*refusal));
      const WorkspacePtr committed = next;
      commit(std::move(next));
      onCommit(current, committed);
    }
    return result;
  }

  // Called under the writer lock before each new snapshot becomes current; a refusal cancels the change.
  using Guard = std::function<std::optional<Refusal>(const WorkspacePtr& current, const WorkspacePtr& next)>;
  void setGuard(Guard guard);

  // Blocks until the version passes `since`, the timeout expires or the owner closes; returns the version.
  std::uint64_t waitForChange(std::uint64_t since, std::chrono::milliseconds timeout) const;
  // Wakes every waiter for good (server shutdown).
  void close();
  bool closed() const { return closed_.load(); }

  using Listener = std::function<void(std::uint64_t version, const WorkspacePtr& workspace)>;
  void subscribe(Listener listener);

 private:
  void commit(WorkspacePtr next);

  std::atomic<WorkspacePtr> current_;
  std::atomic<std::uint64_t> version_{0};
  std::atomic<bool> closed_{false};
  std::mutex writeMutex_;
  mutable std::mutex waitMutex_;
  mutable std::condition_variable changed_;
  std::vector<Listener> listeners_;
  Guard guard_;
};

}  // namespace corvanel::store
