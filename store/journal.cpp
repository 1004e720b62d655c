/*
 * Turns the difference between two states of a company into a JSON patch and applies such patches
 * again. Short tags give a patch its meaning: `v` replaces a value, `o` holds patches by member
 * and `x` the members erased, while `a`, `n` and `t` describe a list. journalRecords compares two
 * workspaces and gives one text per changed company, then a header if the company list or the
 * active company changed. replayJournal applies these texts in the order given, each on the state
 * left by the ones before. Apart from this, a per-thread counter tells whether the changes being
 * made come from the transport.
 */
#include "store/journal.hpp"

#include <map>

namespace corvanel::store {

namespace {

// A count rather than a flag, so scopes can nest: with two alive on a thread it is 2, and ending
// the inner one leaves 1, still active.
thread_local int fromTransport = 0;

// The wrapper keeps data apart from instructions: a stored object that has a member `n` or `x` of
// its own sits under `v` and is not read as a patch.
Json replaced(const Json& value) { return Json{{"v", value}}; }

}  // namespace

namespace {

// `before` and `after` are known to differ, or nearly always do: each level is compared once, and objects are
// walked side by side (their members are sorted), never looked up key by key.
Json diff(const Json& before, const Json& after) {
  if (before.is_object() && after.is_object()) {
    Json members = Json::object(), erased = Json::array();
    auto b = before.begin();
    const auto bEnd = before.end();
    for (const auto& [k, v] : after.items()) {
      // Keys of `before` that sort ahead of `k` can no longer turn up in `after`, so they were
      // erased. With a, b, d becoming b, c, d: a is erased, b matches, c is new, d matches.
      while (b != bEnd && b.key() < k) {
        erased.push_back(b.key());
        ++b;
      }
      if (b != bEnd && b.key() == k) {
        if (b.value() != v) members[k] = diff(b.value(), v);
        ++b;
      } else {
        members[k] = replaced(v);
      }
    }
    for (; b != bEnd; ++b) erased.push_back(b.key());
    Json p = Json::object();
    if (!members.empty()) p["o"] = std::move(members);
    if (!erased.empty()) p["x"] = std::move(erased);
    return p;
  }
  if (before.is_array() && after.is_array()) {
    // Items are compared by position. In a list of 10, six changed items are kept as patches; a
    // seventh finds 6 * 2 > 10 and the whole list is given instead. With 8 common items or fewer,
    // the patch stays item by item.
    const std::size_t common = std::min(before.size(), after.size());
    Json items = Json::object();
    for (std::size_t i = 0; i < common; ++i)
      if (before[i] != after[i]) {
        // Most of the list rewritten (sorted, renumbered): the list itself is shorter to keep.
        if (items.size() * 2 > common && common > 8) return replaced(after);
        items[std::to_string(i)] = diff(before[i], after[i]);
      }
    Json p = Json::object();
    // Equal lists must give a patch without `n`, or noChange would take them for changed.
    if (items.empty() && before.size() == after.size()) return p;
    if (!items.empty()) p["a"] = std::move(items);
    // applyRedoPatch knows a list patch by `n`, so it is there even when nothing is cut. [1,2,3]
    // becoming [1,5] gives `n` 2 and a patch for index 1; [1,2] becoming [1,2,3] gives `n` 2 and
    // `t` [3].
    p["n"] = common;
    if (after.size() > common) {
      Json tail = Json::array();
      for (std::size_t i = common; i < after.size(); ++i) tail.push_back(after[i]);
      p["t"] = std::move(tail);
    }
    return p;
  }
  // Scalars end here, and so do values of different kinds, such as an object that became a list.
  if (before == after) return Json::object();
  return replaced(after);
}

// diff() of two entry maps, the chunks both share skipped unread.
Json diffEntries(const ChunkedObject& before, const ChunkedObject& after) {
  Json members = Json::object(), erased = Json::array();
  // A null `a` is an entry gone from `after`; a null `b` is one that is new there.
  before.forEachDifference(after, [&](const std::string& k, const Json* b, const Json* a) {
    if (!a) erased.push_back(k);
    else members[k] = b ? diff(*b, *a) : replaced(*a);
  });
  Json p = Json::object();
  if (!members.empty()) p["o"] = std::move(members);
  if (!erased.empty()) p["x"] = std::move(erased);
  return p;
}

bool noChange(const Json& patch) { return patch.is_object() && patch.empty(); }

}  // namespace

Json redoPatch(const Json& before, const Json& after) {
  Json p = diff(before, after);
  return noChange(p) ? Json() : p;
}

Json redoPatch(const Record& before, const Record& after) {
  // diff() of the two objects, members both states share skipped unread.
  Json members = Json::object(), erased = Json::array();
  auto b = before.members().begin();
  const auto bEnd = before.members().end();
  for (const auto& [k, v] : after.members()) {
    while (b != bEnd && b->first < k) {
      erased.push_back(b->first);
      ++b;
    }
    if (b != bEnd && b->first == k) {
      if (b->second == v) {
      } else if (b->second->chunked() && v->chunked()) {
        // An empty difference leaves the member out of the patch.
        if (Json d = diffEntries(b->second->chunks(), v->chunks()); !d.empty()) members[k] = std::move(d);
      } else if (b->second->json() != v->json()) {
        members[k] = diff(b->second->json(), v->json());
      }
      ++b;
    } else {
      members[k] = replaced(v->json());
    }
  }
  for (; b != bEnd; ++b) erased.push_back(b->first);
  Json p = Json::object();
  if (!members.empty()) p["o"] = std::move(members);
  if (!erased.empty()) p["x"] = std::move(erased);
  return noChange(p) ? Json() : p;
}

Json applyRedoPatch(Json value, const Json& patch) {
  // A null patch, which redoPatch gives for equal states, leaves the value as it is.
  if (!patch.is_object()) return value;
  if (const auto v = patch.find("v"); v != patch.end()) return *v;
  if (patch.contains("n")) {
    if (!value.is_array()) value = Json::array();
    if (const auto items = patch.find("a"); items != patch.end() && items->is_object())
      for (const auto& [k, sub] : items->items()) {
        const std::size_t i = std::stoul(k);
        // An index past the end of the list is skipped; it does not grow the list.
        if (i < value.size()) value[i] = applyRedoPatch(std::move(value[i]), sub);
      }
    const std::size_t n = patch["n"].is_number_unsigned() ? patch["n"].get<std::size_t>() : value.size();
    // The cut comes before the tail so that applying a patch twice gives the same list: `n` 2 with
    // `t` [3] over [1,2,3] cuts to [1,2] and adds 3 again, where adding alone would repeat it.
    if (value.size() > n) value.erase(value.begin() + static_cast<std::ptrdiff_t>(n), value.end());
    if (const auto tail = patch.find("t"); tail != patch.end() && tail->is_array())
      for (const auto& e : *tail) value.push_back(e);
    return value;
  }
  if (!value.is_object()) value = Json::object();
  if (const auto members = patch.find("o"); members != patch.end() && members->is_object())
    for (const auto& [k, sub] : members->items()) {
      const auto it = value.find(k);
      // A member not there yet starts from null, and its patch builds the value from that.
      value[k] = applyRedoPatch(it == value.end() ? Json() : std::move(*it), sub);
    }
  if (const auto erased = patch.find("x"); erased != patch.end() && erased->is_array())
    for (const auto& k : *erased)
      if (k.is_string()) value.erase(k.get<std::string>());
  return value;
}

std::vector<std::pair<std::string, std::string>> journalRecords(const Workspace& cur, const Workspace& next) {
  std::vector<std::pair<std::string, std::string>> out;
  std::map<std::string, const Session*> was;
  for (const auto& s : cur.sessions) was[s->id] = s.get();
  // Position counts: the same companies in another order also lead to a header.
  bool sameIds = cur.sessions.size() == next.sessions.size();
  for (std::size_t i = 0; sameIds && i < cur.sessions.size(); ++i) sameIds = cur.sessions[i]->id == next.sessions[i]->id;
  for (const auto& s : next.sessions) {
    const auto it = was.find(s->id);
    if (it != was.end() && it->second == s.get()) continue;
    // A new company is recorded whole. One whose object was replaced by another with equal content
    // gives a null patch, hence no record.
    const Json patch = it == was.end() ? replaced(s->record.toJson()) : redoPatch(it->second->record, s->record);
    if (!patch.is_null()) out.emplace_back(s->id, json::stringify(patch));
  }
  // Last: on replay it drops the companies gone, after the new ones are in place.
  if (!sameIds || cur.activeSessionId != next.activeSessionId) {
    Json ids = Json::array();
    // A removed company has no record of its own: its absence from this list is what removes it on
    // replay.
    for (const auto& s : next.sessions) ids.push_back(s->id);
    out.emplace_back(kJournalHeader, json::stringify(Json{{"active", next.activeSessionId}, {"ids", std::move(ids)}}));
  }
  return out;
}

std::size_t replayJournal(Json& workspace, const std::vector<std::pair<std::string, std::string>>& records) {
  if (!workspace.is_object()) workspace = Json::object();
  if (!workspace.contains("sessions") || !workspace["sessions"].is_object()) workspace["sessions"] = Json::object();
  Json& sessions = workspace["sessions"];
  std::size_t applied = 0;
  for (const auto& [id, text] : records) {
    auto patch = json::parse(text);
    if (!patch || !patch->is_object()) continue;  // a record that cannot be read changes nothing
    ++applied;
    if (id == kJournalHeader) {
      workspace["activeSessionId"] = patch->value("active", "");
      const Json ids = patch->contains("ids") && (*patch)["ids"].is_array() ? (*patch)["ids"] : Json::array();
      Json kept = Json::object();
      for (const auto& i : ids)
        if (i.is_string() && sessions.contains(i.get<std::string>()))
          kept[i.get<std::string>()] = std::move(sessions[i.get<std::string>()]);
      sessions = std::move(kept);
      continue;
    }
    const auto it = sessions.find(id);
    // A patch holds only the difference from the state before it, so the records must come in the
    // order they were made.
    sessions[id] = applyRedoPatch(it == sessions.end() ? Json() : std::move(*it), *patch);
  }
  return applied;
}

// A scope must end on the thread that began it, since the destructor lowers the count of the
// thread it runs on.
FromTransport::FromTransport() { ++fromTransport; }
FromTransport::~FromTransport() { --fromTransport; }
bool FromTransport::active() { return fromTransport > 0; }

}  // namespace corvanel::store
