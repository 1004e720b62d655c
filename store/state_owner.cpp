/*
 * Publishes each new workspace snapshot, tells listeners and wakes the threads waiting for a
 * version.
 */
#include "store/state_owner.hpp"

namespace corvanel::store {

StateOwner::StateOwner(WorkspacePtr initial) : current_(std::move(initial)) {}

// The snapshot is stored before the version moves, so whoever sees the new version reads books at
// least that recent. Bumping it under waitMutex_ keeps a waiter from missing the wake-up between
// its test and its sleep.
void StateOwner::commit(WorkspacePtr next) {
  current_.store(next);
  std::uint64_t v = 0;
  {
    std::lock_guard lock(waitMutex_);
    v = ++version_;
  }
  changed_.notify_all();
  for (const auto& l : listeners_) l(v, next);
}

std::uint64_t StateOwner::waitForChange(std::uint64_t since, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(waitMutex_);
  changed_.wait_for(lock, timeout, [&] { return version_.load() != since || closed_.load(); });
  return version_.load();
}

void StateOwner::close() {
  {
    std::lock_guard lock(waitMutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void StateOwner::setGuard(Guard guard) {
  std::lock_guard writer(writeMutex_);
  guard_ = std::move(guard);
}

void StateOwner::subscribe(Listener listener) {
  std::lock_guard writer(writeMutex_);
  listeners_.push_back(std::move(listener));
}

}  // namespace corvanel::store
