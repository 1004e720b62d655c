/*
 * Keeps a sorted key/value map as a list of sorted chunks and finds a key with two binary
 * searches, one over the chunks' last keys and one inside the chosen chunk. Lookup, insertion and
 * removal all start from that chunk choice, and both writers then obtain an unshared chunk before
 * touching it. The order of keys across chunks and the absence of empty chunks are what searching,
 * iteration, comparison and output rely on. Diffing walks two maps side by side, and equality
 * between two maps is built on it.
 */
#include "store/chunked.hpp"

#include <algorithm>

namespace corvanel::store {

std::atomic<std::size_t> ChunkedObject::materialised_{0};

namespace {

bool keyLess(const ChunkedObject::Item& item, std::string_view key) { return std::string_view(item.first) < key; }

}  // namespace

ChunkedObject::const_iterator& ChunkedObject::const_iterator::operator++() {
  // Stepping off the last item must land on item 0 of the next chunk, because end() is (chunk
  // count, 0). With one chunk of two items, (0,1) becomes (1,0), which equals end().
  if (++item_ >= (*chunks_)[chunk_]->items.size()) {
    ++chunk_;
    item_ = 0;
  }
  return *this;
}

ChunkedObject ChunkedObject::fromJson(Json&& object) {
  ChunkedObject out;
  if (!object.is_object()) return out;
  auto& obj = object.get_ref<Json::object_t&>();
  // Full chunks but for the last: a change then splits at most one.
  std::shared_ptr<Chunk> cur;
  // The object yields its keys in sorted order, so appending is enough to keep chunks sorted. 600
  // members give chunks of 256, 256 and 88.
  for (auto& [k, v] : obj) {
    if (!cur || cur->items.size() == kChunkSize) {
      cur = std::make_shared<Chunk>();
      cur->items.reserve(std::min(kChunkSize, obj.size() - out.size_));
      out.chunks_.push_back(cur);
    }
    cur->items.emplace_back(k, std::move(v));
    ++out.size_;
  }
  object = Json();
  return out;
}

ChunkedObject ChunkedObject::fromJson(const Json& object) {
  // Counted before the type is looked at, so a value that is not an object counts too.
  materialised_.fetch_add(1, std::memory_order_relaxed);
  return fromJson(Json(object));
}

std::size_t ChunkedObject::chunkFor(std::string_view key) const {
  // The first chunk whose last key is not below the key; past the end, the last chunk.
  const auto it = std::lower_bound(chunks_.begin(), chunks_.end(), key, [](const std::shared_ptr<Chunk>& c, std::string_view k) {
    return std::string_view(c->items.back().first) < k;
  });
  const auto i = static_cast<std::size_t>(it - chunks_.begin());
  // With last keys "f" and "m", "h" gives 1, and "z" gives 1 as well, so a new largest key joins
  // the last chunk. An empty map gives 0, which is no valid index; callers test for that first.
  return i == chunks_.size() && i > 0 ? i - 1 : i;
}

const Json* ChunkedObject::find(std::string_view key) const {
  if (chunks_.empty()) return nullptr;
  const std::size_t i = chunkFor(key);
  const auto& items = chunks_[i]->items;
  const auto it = std::lower_bound(items.begin(), items.end(), key, keyLess);
  return it != items.end() && it->first == key ? &it->second : nullptr;
}

ChunkedObject::Chunk& ChunkedObject::writable(std::size_t i) {
  // Held by this map alone: changed in place; otherwise copied, and the other states keep theirs.
  if (chunks_[i].use_count() != 1) chunks_[i] = std::make_shared<Chunk>(*chunks_[i]);
  return *chunks_[i];
}

void ChunkedObject::set(const std::string& key, Json value) {
  if (chunks_.empty()) {
    chunks_.push_back(std::make_shared<Chunk>());
    chunks_.back()->items.emplace_back(key, std::move(value));
    size_ = 1;
    return;
  }
  const std::size_t i = chunkFor(key);
  {
    const auto& items = chunks_[i]->items;
    const auto it = std::lower_bound(items.begin(), items.end(), key, keyLess);
    if (it != items.end() && it->first == key) {
      // Kept as an index because writable() may put a copy in place of the chunk, and the iterator
      // would still point into the shared one.
      const auto at = it - items.begin();
      writable(i).items[static_cast<std::size_t>(at)].second = std::move(value);
      return;
    }
  }
  Chunk& c = writable(i);
  // Searched again, since the earlier iterator may belong to the chunk that writable() replaced.
  const auto it = std::lower_bound(c.items.begin(), c.items.end(), key, keyLess);
  c.items.emplace(it, key, std::move(value));
  ++size_;
  if (c.items.size() > kChunkSize) {
    // Split in two halves: the neighbours stay shared.
    auto upper = std::make_shared<Chunk>();
    // At 257 members the lower half keeps 128 and the new chunk takes 129. Inserting it right
    // after chunk i keeps the chunks in key order.
    const auto half = c.items.begin() + static_cast<std::ptrdiff_t>(c.items.size() / 2);
    upper->items.assign(std::make_move_iterator(half), std::make_move_iterator(c.items.end()));
    c.items.erase(half, c.items.end());
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(upper));
  }
}

bool ChunkedObject::erase(std::string_view key) {
  if (chunks_.empty()) return false;
  const std::size_t i = chunkFor(key);
  const auto& items = chunks_[i]->items;
  const auto found = std::lower_bound(items.begin(), items.end(), key, keyLess);
  if (found == items.end() || found->first != key) return false;
  const auto at = found - items.begin();
  Chunk& c = writable(i);
  c.items.erase(c.items.begin() + at);
  --size_;
  // An empty chunk must go, as chunkFor() reads the last item of each chunk it probes. Chunks that
  // merely become small are not merged.
  if (c.items.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

Json ChunkedObject::toJson() const {
  materialised_.fetch_add(1, std::memory_order_relaxed);
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  // Keys arrive in ascending order, so the end is always the right hint and no insertion needs a
  // search.
  for (const auto& c : chunks_)
    for (const auto& [k, v] : c->items) obj.emplace_hint(obj.end(), k, v);
  return out;
}

void ChunkedObject::stringifyTo(std::string& out) const {
  // As the JSON writer writes an object: undefined members dropped, no white space.
  bool first = true;
  for (const auto& c : chunks_)
    for (const auto& [k, v] : c->items) {
      if (json::isUndefined(v)) continue;
      // The brace is written with the first member kept, so a dropped leading member leaves no
      // stray comma. If none is kept, the brace is added after the loop, giving {}.
      out.push_back(first ? '{' : ',');
      first = false;
      out += json::quote(k);
      out.push_back(':');
      json::stringifyTo(out, v);
    }
  if (first) out.push_back('{');
  out.push_back('}');
}

std::string ChunkedObject::stringify() const {
  std::string out;
  stringifyTo(out);
  return out;
}

bool ChunkedObject::operator==(const ChunkedObject& other) const {
  if (size_ != other.size_) return false;
  bool same = true;
  // The walk does not stop at the first difference; shared chunks that line up are what keep it
  // cheap.
  forEachDifference(other, [&](const std::string&, const Json*, const Json*) { same = false; });
  return same;
}

bool ChunkedObject::operator==(const Json& other) const {
  if (!other.is_object() || other.size() != size_) return false;
  // Equal sizes were checked above, so this iterator cannot run past the end. Both sides are in
  // key order, so a pairwise walk suffices.
  auto o = other.begin();
  for (const auto& c : chunks_)
    for (const auto& [k, v] : c->items) {
      if (o.key() != k || o.value() != v) return false;
      ++o;
    }
  return true;
}

void ChunkedObject::forEachDifference(const ChunkedObject& after,
                                      const std::function<void(const std::string&, const Json*, const Json*)>& fn) const {
  // Both sides walked in key order; where both stand at the start of the same chunk, it is skipped whole.
  const auto& a = chunks_;
  const auto& b = after.chunks_;
  std::size_t ca = 0, ia = 0, cb = 0, ib = 0;
  while (ca < a.size() || cb < b.size()) {
    // Both positions must be at a chunk's start, otherwise skipping would lose members still
    // pending on one side.
    if (ca < a.size() && cb < b.size() && ia == 0 && ib == 0 && a[ca] == b[cb]) {
      ++ca;
      ++cb;
      continue;
    }
    const Item* x = ca < a.size() ? &a[ca]->items[ia] : nullptr;
    const Item* y = cb < b.size() ? &b[cb]->items[ib] : nullptr;
    const auto stepA = [&] {
      if (++ia == a[ca]->items.size()) ++ca, ia = 0;
    };
    const auto stepB = [&] {
      if (++ib == b[cb]->items.size()) ++cb, ib = 0;
    };
    // The smaller key exists on one side only, so only that side advances. Before {a, c} and after
    // {b, c} report a as removed, then b as added, and c only if its value changed.
    if (x && (!y || x->first < y->first)) {
      fn(x->first, &x->second, nullptr);
      stepA();
    } else if (y && (!x || y->first < x->first)) {
      fn(y->first, nullptr, &y->second);
      stepB();
    } else {
      if (x->second != y->second) fn(x->first, &x->second, &y->second);
      stepA();
      stepB();
    }
  }
}

}  // namespace corvanel::store
