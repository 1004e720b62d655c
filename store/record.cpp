/*
 * Builds, reads, edits and writes out a company's record as a sorted map of shared nodes. Incoming
 * JSON is split into nodes, with object-valued entries going straight into chunks. Readers convert
 * between the two forms on demand and keep the result in the node, while edits first make sure
 * this record alone holds the node and then drop those cached forms. Comparison and text output
 * work on whichever form is held, so neither needs the full tree.
 */
#include "store/record.hpp"

#include <stdexcept>

namespace corvanel::store {

const Json& Member::json() const {
  if (!chunked_) return json_;
  // Nodes are shared between records, so two readers may ask for the first build at once. The
  // reference stays valid after unlocking because only the editing calls reset the cache.
  std::lock_guard lock(cacheMutex_);
  if (!cache_) cache_ = std::make_unique<const Json>(chunks_.toJson());
  return *cache_;
}

const ChunkedObject& Member::chunks() const {
  if (chunked_) return chunks_;
  std::lock_guard lock(cacheMutex_);
  if (!chunkCache_) chunkCache_ = std::make_unique<const ChunkedObject>(ChunkedObject::fromJson(json_));
  return *chunkCache_;
}

// Takes no lock: the caller must be the node's only holder, which Record::writable ensures. Both
// caches go because the returned reference can change the value at any time.
Json& Member::plain() {
  if (chunked_) {
    json_ = cache_ ? Json(*cache_) : chunks_.toJson();
    chunks_ = ChunkedObject();
    chunked_ = false;
  }
  cache_.reset();
  chunkCache_.reset();
  return json_;
}

ChunkedObject& Member::chunksMut() {
  if (!chunked_) {
    chunks_ = ChunkedObject::fromJson(std::move(json_));
    json_ = Json();
    chunked_ = true;
  }
  cache_.reset();
  chunkCache_.reset();
  return chunks_;
}

Json Member::take() {
  if (chunked_) return cache_ ? Json(*cache_) : chunks_.toJson();
  return std::move(json_);
}

bool Member::operator==(const Member& other) const {
  if (chunked_ && other.chunked_) return chunks_ == other.chunks_;
  if (chunked_) return chunks_ == other.json_;
  if (other.chunked_) return other.chunks_ == json_;
  return json_ == other.json_;
}

void Member::stringifyTo(std::string& out) const {
  if (chunked_) chunks_.stringifyTo(out);
  else json::stringifyTo(out, json_);
}

namespace {

std::shared_ptr<Member> node(std::string_view key, Json value) {
  // Entries that are not an object stay plain JSON, so later code must test the form and not the
  // key.
  if (Record::heldInChunks(key) && value.is_object()) return std::make_shared<Member>(ChunkedObject::fromJson(std::move(value)));
  return std::make_shared<Member>(std::move(value));
}

}  // namespace

Record::Record(const Json& object) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it)
    members_.emplace_hint(members_.end(), it.key(), node(it.key(), it.value()));
}

Record::Record(Json&& object) {
  if (!object.is_object()) return;
  auto& obj = object.get_ref<Json::object_t&>();
  for (auto& [k, v] : obj) members_.emplace_hint(members_.end(), k, node(k, std::move(v)));
  object = Json();
}

const Json* Record::find(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second->json();
}

const ChunkedObject& Record::entries() const {
  static const ChunkedObject none;
  auto it = members_.find("ecritures");
  // Testing chunked() first avoids building the whole tree just to learn that it is an object.
  if (it == members_.end() || !(it->second->chunked() || it->second->json().is_object())) return none;
  return it->second->chunks();
}

const Json& Record::get(std::string_view key) const {
  static const Json null;
  const Json* v = find(key);
  return v ? *v : null;
}

std::optional<std::size_t> listIndex(std::string_view key, std::size_t size) {
  // At most 18 digits keeps the value within 64 bits. With size 3, "2" and "02" give 2, while "3",
  // "-1" and "" give nothing.
  if (key.empty() || key.size() > 18 || key.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::size_t at = std::stoul(std::string(key));
  return at < size ? std::optional<std::size_t>(at) : std::nullopt;
}

MemberRef& MemberRef::operator=(Json value) {
  r_.set(key_, std::move(value));
  return *this;
}

MemberRef::operator const Json&() const { return r_.get(key_); }

const Json& Record::at(std::string_view key) const {
  const Json* v = find(key);
  if (!v) throw std::out_of_range("membre absent : " + std::string(key));
  return *v;
}

// Swaps the pointer and leaves the old node untouched, so records sharing it keep their value.
void Record::set(std::string_view key, Json value) {
  auto it = members_.find(key);
  if (it == members_.end())
    members_.emplace(std::string(key), node(key, std::move(value)));
  else
    it->second = node(key, std::move(value));
}

Member& Record::writable(std::string_view key) {
  auto it = members_.find(key);
  if (it == members_.end()) return *members_.emplace(std::string(key), std::make_shared<Member>(Json())).first->second;
  // Only this record holds the node: no other state can see the edit.
  if (it->second.use_count() != 1) it->second = std::make_shared<Member>(*it->second);
  return *it->second;
}

// Do not keep the reference across a copy of the record: the copy shares the node, and a later
// edit through it would show in both.
Json& Record::mut(std::string_view key) { return writable(key).plain(); }

ChunkedObject& Record::entriesMut() {
  Member& m = writable("ecritures");
  // Null, as left by writable for a missing member, or any other non-object becomes an empty
  // object before it is split into chunks.
  if (!m.chunked() && !m.json().is_object()) m.plain() = Json::object();
  return m.chunksMut();
}

void Record::erase(std::string_view key) {
  auto it = members_.find(key);
  if (it != members_.end()) members_.erase(it);
}

Json Record::take(std::string_view key) {
  auto it = members_.find(key);
  if (it == members_.end()) return Json();
  // A node still shared is copied, since moving its value out would empty it for the other
  // records.
  Json out = it->second.use_count() == 1 ? it->second->take() : Json(it->second->json());
  members_.erase(it);
  return out;
}

bool Record::sameMember(const Record& other, std::string_view key) const {
  auto a = members_.find(key);
  auto b = other.members_.find(key);
  // Absent from both counts as the same; absent from one does not.
  if (a == members_.end() || b == other.members_.end()) return a == members_.end() && b == other.members_.end();
  return a->second == b->second;
}

bool Record::operator==(const Record& other) const {
  if (members_.size() != other.members_.size()) return false;
  // Both maps are sorted by key, so equal records line up pair by pair.
  for (auto a = members_.begin(), b = other.members_.begin(); a != members_.end(); ++a, ++b) {
    if (a->first != b->first) return false;
    if (a->second != b->second && !(*a->second == *b->second)) return false;
  }
  return true;
}

bool Record::operator==(const Json& other) const {
  // With equal sizes, finding each key in the other object proves the key sets match.
  if (!other.is_object() || other.size() != members_.size()) return false;
  for (const auto& [k, v] : members_) {
    auto it = other.find(k);
    if (it == other.end()) return false;
    if (v->chunked() ? !(v->chunks() == *it) : *it != v->json()) return false;
  }
  return true;
}

Json Record::toJson() const {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  // Goes through the chunks and not json(), so the large tree is not left cached in a shared node.
  for (const auto& [k, v] : members_) obj.emplace_hint(obj.end(), k, v->chunked() ? v->chunks().toJson() : v->json());
  return out;
}

void Record::stringifyTo(std::string& out) const {
  bool first = true;
  for (const auto& [k, v] : members_) {
    // Skipped before the separator is chosen: an undefined "a" followed by "b" = 1 gives {"b":1},
    // with no stray comma.
    if (v->undefined()) continue;
    out.push_back(first ? '{' : ',');
    first = false;
    out += json::quote(k);
    out.push_back(':');
    v->stringifyTo(out);
  }
  // No member wrote the opening brace when the record is empty or wholly undefined; the result is
  // then {}.
  out += first ? "{" : "";
  out.push_back('}');
}

std::string Record::stringify() const {
  std::string out;
  stringifyTo(out);
  return out;
}

}  // namespace corvanel::store
