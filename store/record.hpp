#pragma once
// One company's stored record, held member by member: each top-level field lives in a node of its own that the
// states of the books share until a change rewrites it. Copying a record copies pointers; a change copies the
// members it touches (copy on write), and comparing two states compares pointers first. The bank-line entries
// (`ecritures`, 100 000 keys and more) are held in chunks (store::ChunkedObject): a change to one entry copies
// one chunk, and two states are compared chunk by chunk.
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "store/chunked.hpp"

namespace corvanel::store {

class Record;

// The position a patch names by its decimal text, when it is one inside a list of `size` items.
std::optional<std::size_t> listIndex(std::string_view key, std::size_t size);

// `record["k"] = value` replaces the member without copying the old one; any other use asks for it with
// `mut`, so an edit inside a shared member is always a visible copy.
class MemberRef {
 public:
  MemberRef(Record& r, std::string_view key) : r_(r), key_(key) {}
  MemberRef& operator=(Json value);
  operator const Json&() const;  // NOLINT(google-explicit-constructor)
 private:
  Record& r_;
  std::string key_;
};

// One member's node: a JSON value, or an object held in chunks. Reading a chunked member as JSON builds the
// tree once and keeps it with the node (counted by ChunkedObject::materialised()).
class Member {
 public:
  explicit Member(Json value) : json_(std::move(value)) {}
  explicit Member(ChunkedObject chunks) : chunked_(true), chunks_(std::move(chunks)) {}
  Member(const Member& other) : chunked_(other.chunked_), json_(other.json_), chunks_(other.chunks_) {}
  Member& operator=(const Member&) = delete;

  bool chunked() const { return chunked_; }
  // The value in chunks: the held ones, or those of a plain object member (built once).
  const ChunkedObject& chunks() const;
  // The value as JSON: the stored one, or the tree of a chunked member (built once).
  const Json& json() const;
  // For editing in place: a chunked member becomes a plain one (built once), a plain object member chunks.
  Json& plain();
  ChunkedObject& chunksMut();
  // The value moved out (the node is left empty).
  Json take();

  bool undefined() const { return !chunked_ && json::isUndefined(json_); }
  bool operator==(const Member& other) const;
  void stringifyTo(std::string& out) const;

 private:
  bool chunked_ = false;
  Json json_;
  ChunkedObject chunks_;
  mutable std::mutex cacheMutex_;
  mutable std::unique_ptr<const Json> cache_;
  mutable std::unique_ptr<const ChunkedObject> chunkCache_;
};

class Record {
 public:
  using Members = std::map<std::string, std::shared_ptr<Member>, std::less<>>;
  // The members held in chunks when they are objects.
  static bool heldInChunks(std::string_view key) { return key == "ecritures"; }

  Record() = default;
  // From a stored object (anything else gives an empty record); the rvalue form moves each member into place.
  Record(const Json& object);  // NOLINT(google-explicit-constructor): records are read where JSON was
  Record(Json&& object);       // NOLINT(google-explicit-constructor)

  // Reading. A missing member reads as absent (nullptr), never as an inserted null.
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return members_.find(key) != members_.end(); }
  // The member, or a shared null when absent.
  const Json& get(std::string_view key) const;
  const Json& operator[](std::string_view key) const { return get(key); }
  const Json& at(std::string_view key) const;  // throws std::out_of_range when absent, as JSON's at()
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const Members& members() const { return members_; }
  // The bank-line entries in chunks (empty when absent or not an object): read them here, never as JSON.
  const ChunkedObject& entries() const;

  // Writing. `set` replaces a member; `mut` hands the member for editing, copied first when another state
  // shares it (a missing member starts as null); `take` moves it out.
  void set(std::string_view key, Json value);
  MemberRef operator[](std::string_view key) { return MemberRef(*this, key); }
  Json& mut(std::string_view key);
  // The entries for editing: copy on write of the node, then of the chunks a change touches. A missing or
  // wrong-kind member starts empty.
  ChunkedObject& entriesMut();
  void erase(std::string_view key);
  Json take(std::string_view key);

  // True when the member is the same node in both records (not merely equal).
  bool sameMember(const Record& other, std::string_view key) const;
  // Equal contents; members shared by both are not compared.
  bool operator==(const Record& other) const;
  bool operator!=(const Record& other) const { return !(*this == other); }
  bool operator==(const Json& other) const;

  // The whole record as one JSON object (a copy of every member: for edges that need the tree).
  Json toJson() const;
  // The stored text, byte for byte what json::stringify(toJson()) writes, without building the tree.
  void stringifyTo(std::string& out) const;
  std::string stringify() const;

 private:
  Member& writable(std::string_view key);
  Members members_;
};

}  // namespace corvanel::store
