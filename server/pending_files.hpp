#pragma once
// Files read on upload and waiting for the user's answer to their dialogs (per company, half an hour at
// most, a few at once so abandoned uploads cannot pile up in memory). The confirmation names the file by a
// random id instead of sending it again.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ids.hpp"

namespace corvanel::server {

template <typename T>
class PendingFiles {
 public:
  static constexpr std::int64_t kMillis = 30 * 60 * 1000;
  static constexpr std::size_t kMax = 16;

  struct Item {
    std::string id;
    std::string companyId;
    std::string fileName;
    std::shared_ptr<const T> payload;  // shared: a large file is not copied on every preview
    std::int64_t at = 0;
  };

  explicit PendingFiles(std::string idPrefix) : prefix_(std::move(idPrefix)) {}

  std::string hold(std::string companyId, std::string fileName, std::shared_ptr<const T> payload, std::int64_t now) {
    std::lock_guard lock(mutex_);
    expire(now);
    while (items_.size() >= kMax) items_.pop_front();
    items_.push_back(Item{ids::timed(prefix_, now, 16, *rng_), std::move(companyId), std::move(fileName), std::move(payload), now});
    return items_.back().id;
  }
  std::optional<Item> find(const std::string& companyId, const std::string& id, std::int64_t now) {
    std::lock_guard lock(mutex_);
    expire(now);
    for (const auto& p : items_)
      if (p.id == id && p.companyId == companyId) return p;
    return std::nullopt;
  }
  void forget(const std::string& companyId, const std::string& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const Item& p) { return p.id == id && p.companyId == companyId; });
  }

 private:
  void expire(std::int64_t now) {
    std::erase_if(items_, [&](const Item& p) { return now - p.at > kMillis || now < p.at; });
  }
  std::string prefix_;
  std::mutex mutex_;
  std::deque<Item> items_;
  std::unique_ptr<ids::Rng> rng_ = ids::systemRng();
};

}  // namespace corvanel::server
