/*
 * Keeps the undo history in the device store, as one row per step and one index row listing them
 * in order. undoPatch() compares the states around a change and records only what is needed to go
 * back; applyUndoPatch() lays that record over the current state. push() writes rows, drops the
 * oldest groups and saves the index, while pop() and popGroup() read rows back and delete them. A
 * patch holds only differences from the state its change produced, so steps have to be undone
 * newest first. mutex_ guards the index and the sequence counter.
 */
#include "store/undo_stack.hpp"

#include <cstdio>
#include <iostream>
#include <set>

namespace corvanel::store {

namespace {
constexpr const char* kIndexKey = "corvanel:annulations";
}

namespace {

// Each member the change touched lands in one bucket: fields holds a whole former value, keyed the
// keys to set and erase, prefix a former list length, items the rewritten positions, and absent
// the names that did not exist before.
struct UndoParts {
  Json fields = Json::object(), keyed = Json::object(), prefix = Json::object(), items = Json::object(),
       absent = Json::array();
  // Callable only on an rvalue because it moves the buckets out, leaving nothing to use a second
  // time.
  Json done() && {
    Json p{{"fields", std::move(fields)}, {"keyed", std::move(keyed)}, {"prefix", std::move(prefix)}, {"absent", std::move(absent)}};
    if (!items.empty()) p["items"] = std::move(items);  // written only when used: older readers never saw it
    return p;
  }
};

// One member the change rewrote: its changed keys, the former length of a list it appended to, or the whole value.
void undoMember(UndoParts& p, const std::string& name, const Json& was, const Json& now) {
  if (was == now) return;
  if (was.is_object() && now.is_object()) {
    // From {a:1, b:2} to {a:1, b:3, c:4}, this keeps set {b:2} and erase ["c"]; the unchanged key
    // costs nothing.
    Json set = Json::object(), erase = Json::array();
    for (const auto& [k, v] : was.items())
      if (const auto n = now.find(k); n == now.end() || *n != v) set[k] = v;
    for (const auto& [k, v] : now.items())
      if (!was.contains(k)) erase.push_back(k);
    p.keyed[name] = Json{{"set", std::move(set)}, {"erase", std::move(erase)}};
  } else if (was.is_array() && now.is_array() && now.size() >= was.size() && std::equal(was.begin(), was.end(), now.begin())) {
    // Equal lists have already returned, so the list really grew: from [a, b] to [a, b, c] only
    // the length 2 is kept.
    p.prefix[name] = was.size();
  } else if (was.is_array() && now.is_array() && was.size() == now.size()) {
    // A list of the same length with a few items rewritten (an OD edited, a bank account renamed): those items,
    // not the list with every statement line in it.
    Json set = Json::object();
    // Positions are worth keeping only up to a quarter of the list. With 8 items, two rewritten
    // ones give 2 * 4 <= 8 and are stored singly; a third gives 12 > 8, which ends the loop and
    // stores the whole former list. In a list of three, a single change already does so.
    for (std::size_t i = 0; i < was.size() && set.size() * 4 <= was.size(); ++i)
      if (was[i] != now[i]) set[std::to_string(i)] = was[i];
    if (set.size() * 4 <= was.size())
      p.items[name] = Json{{"n", was.size()}, {"set", std::move(set)}};
    else
      p.fields[name] = was;
  } else {
    p.fields[name] = was;
  }
}

// The same for entries held in chunks: only the chunks the change touched are read.
void undoEntries(UndoParts& p, const std::string& name, const ChunkedObject& was, const ChunkedObject& now) {
  Json set = Json::object(), erase = Json::array();
  // A key with no former value was added by the change, so undoing it means erasing it.
  was.forEachDifference(now, [&](const std::string& k, const Json* before, const Json* after) {
    if (before) set[k] = *before;
    else if (after) erase.push_back(k);
  });
  if (set.empty() && erase.empty()) return;
  p.keyed[name] = Json{{"set", std::move(set)}, {"erase", std::move(erase)}};
}

}  // namespace

Json undoPatch(const Json& before, const Json& after) {
  // Members can be compared only between two objects; otherwise the former value is kept entire
  // under "whole".
  if (!before.is_object() || !after.is_object()) return Json{{"whole", before}};
  UndoParts p;
  for (const auto& [name, was] : before.items()) {
    const auto it = after.find(name);
    if (it == after.end())
      p.fields[name] = was;
    else
      undoMember(p, name, was, *it);
  }
  for (const auto& [name, v] : after.items())
    if (!before.contains(name)) p.absent.push_back(name);
  return std::move(p).done();
}

Json undoPatch(const Record& before, const Record& after) {
  UndoParts p;
  for (const auto& [name, was] : before.members()) {
    // Entries are compared by chunk only when both sides are chunked; if just one is, both go
    // through json() and the plain comparison.
    const auto it = after.members().find(name);
    if (it == after.members().end())
      p.fields[name] = was->json();
    else if (it->second == was)  // a member both states share is unchanged
      continue;
    else if (was->chunked() && it->second->chunked())
      undoEntries(p, name, was->chunks(), it->second->chunks());
    else
      undoMember(p, name, was->json(), it->second->json());
  }
  for (const auto& [name, v] : after.members())
    if (!before.contains(name)) p.absent.push_back(name);
  return std::move(p).done();
}

namespace {
// A member of the patch read in place (never a temporary a loop would outlive).
const Json& part(const Json& patch, const char* name, const Json& empty) {
  const auto it = patch.find(name);
  // A part that is missing or of another type reads as empty, so a damaged patch loses that part
  // instead of throwing. The reference may be `empty` itself, which therefore has to outlive the
  // caller's loop.
  return it != patch.end() && it->type() == empty.type() ? *it : empty;
}

const Json& noObject() {
  static const Json v = Json::object();
  return v;
}
const Json& noArray() {
  static const Json v = Json::array();
  return v;
}

// The keys an object member had back: those the change removed or rewrote.
void restoreKeys(Json& target, const Json& change) {
  // A member that is no longer an object is replaced by an empty one, which then receives only the
  // keys in set.
  if (!target.is_object()) target = Json::object();
  for (const auto& k : part(change, "erase", noArray()))
    if (k.is_string()) target.erase(k.get<std::string>());
  for (const auto& [k, v] : part(change, "set", noObject()).items()) target[k] = v;
}

// The items a list had back at the positions the change rewrote.
void restoreItems(Json& list, const Json& change) {
  static const Json noLength = 0u;
  if (!list.is_array()) list = Json::array();
  const Json& n = part(change, "n", noLength);
  // A list now shorter than it was is padded with nulls to its former length, so that the
  // positions in set exist. A longer one is not cut.
  if (n.is_number_unsigned() && list.size() < n.get<std::size_t>()) list.get_ref<Json::array_t&>().resize(n.get<std::size_t>());
  // The keys of set are positions written as text, such as "3"; one that listIndex() turns down
  // for this length is skipped.
  for (const auto& [i, v] : part(change, "set", noObject()).items())
    if (const auto at = listIndex(i, list.size())) list[*at] = v;
}

// The list cut back to the length it had before the change appended to it.
void cutTo(Json& list, std::size_t keep) {
  if (!list.is_array()) list = Json::array();
  // A list already at or below the wanted length is left alone.
  if (list.size() > keep) list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
}
}  // namespace

// Going from {a:1, l:[1]} to {a:2, l:[1,2], z:0} gives fields {a:1}, prefix {l:1} and absent
// ["z"]; applied to the second state, they rebuild the first. undoPatch() puts a member in one
// part only, so the parts do not overwrite each other.
Json applyUndoPatch(Json current, const Json& patch) {
  if (patch.contains("whole")) return patch["whole"];
  static const Json noObject = Json::object(), noArray = Json::array();
  if (!current.is_object()) current = Json::object();
  for (const auto& [name, was] : part(patch, "fields", noObject).items()) current[name] = was;
  for (const auto& [name, change] : part(patch, "keyed", noObject).items()) restoreKeys(current[name], change);
  for (const auto& [name, change] : part(patch, "items", noObject).items()) restoreItems(current[name], change);
  for (const auto& [name, n] : part(patch, "prefix", noObject).items())
    if (n.is_number_unsigned()) cutTo(current[name], n.get<std::size_t>());
  for (const auto& name : part(patch, "absent", noArray))
    if (name.is_string()) current.erase(name.get<std::string>());
  return current;
}

Record applyUndoPatch(Record current, const Json& patch) {
  if (patch.contains("whole")) return Record(patch["whole"]);
  static const Json noObject = Json::object(), noArray = Json::array();
  for (const auto& [name, was] : part(patch, "fields", noObject).items()) current.set(name, was);
  for (const auto& [name, change] : part(patch, "keyed", noObject).items()) {
    // Entries held in chunks are changed key by key in place, which avoids turning them into one
    // large JSON object.
    if (Record::heldInChunks(name)) {
      ChunkedObject& target = current.entriesMut();
      for (const auto& k : part(change, "erase", noArray))
        if (k.is_string()) target.erase(k.get<std::string>());
      for (const auto& [k, v] : part(change, "set", noObject).items()) target.set(k, v);
      continue;
    }
    restoreKeys(current.mut(name), change);
  }
  for (const auto& [name, change] : part(patch, "items", noObject).items()) restoreItems(current.mut(name), change);
  for (const auto& [name, n] : part(patch, "prefix", noObject).items()) {
    if (!n.is_number_unsigned()) continue;
    const auto keep = n.get<std::size_t>();
    const Json* now = current.find(name);
    // A member that is missing or not a list does not stop here: it goes on to cutTo(), which
    // makes it a list.
    if (now && now->is_array() && now->size() <= keep) continue;  // nothing to cut: the member stays shared
    cutTo(current.mut(name), keep);
  }
  for (const auto& name : part(patch, "absent", noArray))
    if (name.is_string()) current.erase(name.get<std::string>());
  return current;
}

std::string UndoStack::rowKey(std::uint64_t seq) {
  char buf[48];
  // Padding to 12 digits makes keys sort as text in the order of their numbers: 42 gives
  // 000000000042. The 20-character prefix, at most 20 digits and the terminator fit in the 48
  // bytes.
  std::snprintf(buf, sizeof buf, "corvanel:annulation:%012llu", static_cast<unsigned long long>(seq));
  return buf;
}

// Reduces each closed year to the date and hash of its declaration and a flag. A year whose
// declaration is {} gets declared = false; one with no declaration object gets an empty object
// with no flag at all.
Json closedSummary(const Record& record) {
  Json out = Json::object();
  const Json* it = record.find("closedExercises");
  if (!it || !it->is_object()) return out;
  for (const auto& [year, v] : it->items()) {
    Json kept = Json::object();
    if (const auto d = v.is_object() ? v.find("declaration") : v.end(); v.is_object() && d != v.end() && d->is_object()) {
      for (const char* k : {"declaredAt", "sha256"})
        if (const auto f = d->find(k); f != d->end()) kept[k] = *f;
      kept["declared"] = !d->empty();
    }
    out[year] = std::move(kept);
  }
  return out;
}

UndoStack::UndoStack(DeviceStore& device) : device_(device) {
  const auto raw = device_.get(kIndexKey);
  const auto parsed = raw ? json::parse(*raw) : std::nullopt;
  if (!parsed || !parsed->is_array()) return;
  for (const auto& e : *parsed) {
    // An entry without a usable sequence number cannot be tied to a row, so it is skipped and the
    // rest still load.
    if (!e.is_object() || !e.contains("seq") || !e["seq"].is_number_unsigned()) continue;
    const auto seq = e["seq"].get<std::uint64_t>();
    const auto group = e.contains("group") && e["group"].is_number_unsigned() ? e["group"].get<std::uint64_t>() : seq;
    index_.push_back(Index{seq, e.value("label", ""), e.value("timestamp", std::int64_t{0}), e.value("sessionId", ""),
                           e.value("activeSessionId", ""), group});
    // Staying one above the highest number seen keeps a new step from overwriting the row of a
    // listed one.
    nextSeq_ = std::max(nextSeq_, seq + 1);
  }
}

void UndoStack::saveIndex() {
  Json list = Json::array();
  for (const auto& i : index_) {
    Json e{{"seq", i.seq},
           {"label", i.label},
           {"timestamp", i.timestamp},
           {"sessionId", i.sessionId},
           {"activeSessionId", i.activeSessionId}};
    // Left out for a step that stands alone; the constructor reads a missing group as the step's
    // own number.
    if (i.group != i.seq) e["group"] = i.group;
    list.push_back(std::move(e));
  }
  device_.put(kIndexKey, json::stringify(list));
}

void UndoStack::append(const UndoStep& step, const std::shared_ptr<const Session>& after, std::uint64_t group) {
  // A large company is hundreds of MB: a step keeps only what its change rewrote, and a whole state is
  // written without first copying the company into a row.
  std::string row;
  // A patch needs two different states. With no `after`, or the same pointer on both sides, the
  // whole former session is written, or null when the step has none.
  if (step.session && after && after != step.session) {
    row = "{\"patch\":";
    json::stringifyTo(row, undoPatch(step.session->record, after->record));
  } else {
    row = "{\"session\":";
    if (step.session) step.session->record.stringifyTo(row);
    else row += "null";
  }
  if (step.closedBefore || step.session) {
    row += ",\"closed\":";
    json::stringifyTo(row, step.closedBefore ? *step.closedBefore : closedSummary(step.session->record));
  }
  row += '}';
  const std::uint64_t seq = nextSeq_++;
  // The row is written before the index entry is added. If put() throws, the index never names a
  // missing row and the sequence only skips a number.
  device_.put(rowKey(seq), row);
  index_.push_back(Index{seq, step.label, step.timestamp, step.sessionId, step.activeSessionId, group ? group : seq});
}

void UndoStack::trimAndSaveIndex() {
  std::set<std::uint64_t> groups;
  for (const auto& i : index_) groups.insert(i.group);
  // The limit counts groups, not rows, so a change across five companies uses one place. Steps of
  // a group are appended under one lock and sit side by side, which lets the inner loop remove the
  // oldest group from the front.
  while (groups.size() > kMaxSteps) {
    const auto oldest = index_.front().group;
    while (!index_.empty() && index_.front().group == oldest) {
      device_.remove(rowKey(index_.front().seq));
      index_.erase(index_.begin());
    }
    groups.erase(oldest);
  }
  saveIndex();
}

void UndoStack::push(UndoStep step, const std::shared_ptr<const Session>& after) {
  std::lock_guard lock(mutex_);
  try {
    append(step, after, 0);
    trimAndSaveIndex();
  } catch (const StoreError& e) {
    // A history that cannot be written leaves the change possible, only not undoable.
    std::cerr << "[corvanel] historique d'annulation non enregistré : " << e.what() << std::endl;
  }
}

void UndoStack::push(std::vector<UndoStep> steps) {
  if (steps.empty()) return;
  std::lock_guard lock(mutex_);
  try {
    // The group takes the number of its first step: if nextSeq_ is 12, three steps become rows 12,
    // 13 and 14, all in group 12. With no `after`, append() writes whole states here, never
    // patches.
    const std::uint64_t group = nextSeq_;
    for (const auto& step : steps) append(step, nullptr, group);
    trimAndSaveIndex();
  } catch (const StoreError& e) {
    std::cerr << "[corvanel] historique d'annulation non enregistré : " << e.what() << std::endl;
  }
}

// Counts what popGroup() would undo in one go, so a group of several rows is one.
std::size_t UndoStack::size() const {
  std::lock_guard lock(mutex_);
  std::set<std::uint64_t> groups;
  for (const auto& i : index_) groups.insert(i.group);
  return groups.size();
}

std::optional<std::string> UndoStack::topLabel() const {
  std::lock_guard lock(mutex_);
  if (index_.empty()) return std::nullopt;
  return index_.back().label;
}

// The caller must hold mutex_, make sure index_ is not empty, and save the index afterwards.
UndoStep UndoStack::popLocked(const Workspace* current) {
  const Index top = index_.back();
  index_.pop_back();
  UndoStep step{top.label, top.timestamp, top.sessionId, nullptr, top.activeSessionId, std::nullopt};
  if (const auto raw = device_.get(rowKey(top.seq))) {
    if (auto row = json::parse(*raw); row && row->is_object()) {
      if (row->contains("session") && (*row)["session"].is_object()) {
        step.session = std::make_shared<const Session>(Session{top.sessionId, std::move((*row)["session"])});
      } else if (row->contains("patch") && (*row)["patch"].is_object()) {
        // A patch means nothing without the company it applies to. If `current` is null or no
        // longer has that company, the step comes back with no session, as it does when the row is
        // missing or unreadable.
        const auto now = current ? current->find(top.sessionId) : nullptr;
        if (now) step.session = std::make_shared<const Session>(Session{top.sessionId, applyUndoPatch(now->record, (*row)["patch"])});
      }
      if (const auto c = row->find("closed"); c != row->end() && c->is_object()) step.closedBefore = std::move(*c);
    }
  }
  device_.remove(rowKey(top.seq));
  return step;
}

// Takes a single row even when it belongs to a group; the rest of the group stays in the history.
std::optional<UndoStep> UndoStack::pop(const Workspace* current) {
  std::lock_guard lock(mutex_);
  if (index_.empty()) return std::nullopt;
  UndoStep step = popLocked(current);
  saveIndex();
  return step;
}

// Returns the steps newest first. Each is rebuilt from the same `current`, which works because
// groups of several steps hold whole states; patches for one company would not build on each other
// here.
std::vector<UndoStep> UndoStack::popGroup(const Workspace* current) {
  std::lock_guard lock(mutex_);
  std::vector<UndoStep> steps;
  if (index_.empty()) return steps;
  const auto group = index_.back().group;
  while (!index_.empty() && index_.back().group == group) steps.push_back(popLocked(current));
  saveIndex();
  return steps;
}

// nextSeq_ is not reset, so steps pushed later in this run still get new keys.
void UndoStack::clear() {
  std::lock_guard lock(mutex_);
  for (const auto& i : index_) device_.remove(rowKey(i.seq));
  index_.clear();
  saveIndex();
}

}  // namespace corvanel::store
