#pragma once
// A large JSON object (the bank-line entries of a company, 100 000 keys and more) held as a persistent sorted map:
// its members, in key order, live in chunks of a few hundred behind shared pointers. A copy copies the chunk
// pointers; a change copies the one chunk it touches; two states that share chunks compare and diff only the
// chunks they do not share. It reads and writes as the JSON object it stands for, byte for byte.
#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace corvanel::store {

struct ChunkData;

class ChunkedObject {
 public:
  using Item = std::pair<std::string, Json>;
  // A chunk holds at most this many members; a fuller one is split in two.
  static constexpr std::size_t kChunkSize = 256;

  class const_iterator {
   public:
    using value_type = Item;
    using reference = const Item&;
    using pointer = const Item*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    const std::string& key() const { return (**this).first; }
    const Json& value() const { return (**this).second; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return chunk_ == o.chunk_ && item_ == o.item_; }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

   private:
    friend class ChunkedObject;
    const_iterator(const std::vector<std::shared_ptr<ChunkData>>* chunks, std::size_t chunk, std::size_t item)
        : chunks_(chunks), chunk_(chunk), item_(item) {}
    const std::vector<std::shared_ptr<ChunkData>>* chunks_ = nullptr;
    std::size_t chunk_ = 0, item_ = 0;
  };
  using iterator = const_iterator;

  ChunkedObject() = default;
  // The members of an object (anything else gives an empty map), moved into chunks.
  static ChunkedObject fromJson(Json&& object);
  static ChunkedObject fromJson(const Json& object);

  // Reading.
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(&chunks_, 0, 0); }
  const_iterator end() const { return const_iterator(&chunks_, chunks_.size(), 0); }
  // As JSON's items(): `for (const auto& [key, value] : entries.items())`.
  const ChunkedObject& items() const { return *this; }

  // Writing: a chunk another state shares is copied first; the others stay shared.
  void set(const std::string& key, Json value);
  bool erase(std::string_view key);  // true when the key was there

  // The object as one JSON tree (a copy of every member; counted, see materialised()).
  Json toJson() const;
  // Byte for byte what json::stringify(toJson()) writes.
  void stringifyTo(std::string& out) const;
  std::string stringify() const;

  bool operator==(const ChunkedObject& other) const;
  bool operator!=(const ChunkedObject& other) const { return !(*this == other); }
  bool operator==(const Json& other) const;

  // Calls fn(key, before, after) for each key whose value differs between this map (before) and `after`, in key
  // order; a missing side is nullptr. Chunks both maps share are skipped unread.
  void forEachDifference(const ChunkedObject& after,
                         const std::function<void(const std::string&, const Json*, const Json*)>& fn) const;

  // Same chunk objects (not merely equal ones), for tests and cheap identity checks.
  std::size_t chunkCount() const { return chunks_.size(); }
  const void* chunkId(std::size_t i) const { return chunks_[i].get(); }

  // How many times a whole map was turned into a JSON tree or built from one it copies, so tests can check a
  // path never does.
  static std::size_t materialised() { return materialised_.load(std::memory_order_relaxed); }

 private:
  using Chunk = ChunkData;
  // Index of the chunk that holds or would hold the key.
  std::size_t chunkFor(std::string_view key) const;
  Chunk& writable(std::size_t i);

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::size_t size_ = 0;
  static std::atomic<std::size_t> materialised_;
};

struct ChunkData {
  std::vector<ChunkedObject::Item> items;  // sorted by key, never empty while held by a map
};

inline ChunkedObject::const_iterator::reference ChunkedObject::const_iterator::operator*() const {
  return (*chunks_)[chunk_]->items[item_];
}

}  // namespace corvanel::store
