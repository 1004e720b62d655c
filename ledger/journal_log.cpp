/*
 * Stamps changed entries with their author, turns the changes into records and chains those
 * records by fingerprint. writeCollection compares two whole collections, while writeEdits looks
 * only at the touched keys; both rely on stampEntry to stamp, changeOf to decide what is logged
 * and the same appending step to chain. Records are built while the old values can still be read,
 * and the collection is changed or handed over afterwards. verifyLog recomputes the fingerprints
 * and follows the links, and a head taken by logHead lets it notice a shortened log. The one state
 * shared between calls is the counter behind the record ids.
 */
#include "ledger/journal_log.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/hash.hpp"
#include "core/money.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::ledger {

namespace {

using jsonutil::member;

constexpr std::string_view kSourceApp = "app";
constexpr std::string_view kDot = " · ";

// Shared by the whole process, so two records created at the same millisecond still get different
// numbers.
std::atomic<std::uint64_t> gEntryCounter{0};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Log times are compared as text, so only one shape is accepted: 2025-01-02T03:04:05.678Z.
void requireIsoUtc(std::string_view at) {
  // In the shape, 0 stands for any digit and every other character for itself. Length is compared
  // first, which keeps the loop within `at`.
  constexpr std::string_view shape = "0000-00-00T00:00:00.000Z";
  bool ok = at.size() == shape.size();
  for (std::size_t i = 0; ok && i < shape.size(); ++i)
    ok = shape[i] == '0' ? (at[i] >= '0' && at[i] <= '9') : at[i] == shape[i];
  if (!ok)
    throw std::invalid_argument("journal log time is not an ISO UTC timestamp with milliseconds: " + std::string(at));
}

// An empty author is stored as null, exactly like a missing one.
Json quiOf(const std::optional<std::string>& qui) { return qui && !qui->empty() ? Json(*qui) : Json(nullptr); }

// Entries without lines are treated as not yet real: they are neither stamped nor reported as
// created, and their removal leaves no record.
bool hasLines(const Json& e) {
  const Json* l = member(e, "lines");
  return l && l->is_array() && !l->empty();
}

bool hasStamp(const Json& e) {
  const Json* p = member(e, "par");
  return p && !p->is_null() && !p->is_discarded();
}

// A non-empty text fingerprint, or nothing.
std::optional<std::string> fingerprintOf(const Json& e) {
  const Json* f = member(e, "empreinte");
  if (!f || !f->is_string() || f->get_ref<const std::string&>().empty()) return std::nullopt;
  return f->get<std::string>();
}

// The entry's id, or its position when it has none, so that it can still be pointed at.
std::string entryRef(const Json& e, std::size_t index) {
  // The position counts from zero: the third entry without an id is shown as "#2".
  std::string id = jsonutil::text(e, "id");
  return id.empty() ? "#" + std::to_string(index) : id;
}

// Entries by key, first occurrence of a key winning; entries that are not objects count as absent.
struct Entries {
  // Both members point into the indexed collection, which must outlive the index and not be
  // restructured meanwhile. `ordered` keeps the collection's own order for the records, `byKey`
  // serves lookups.
  std::vector<std::pair<std::string, const Json*>> ordered;
  std::unordered_map<std::string, const Json*> byKey;

  const Json* find(const std::string& key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : it->second;
  }
};

std::string keyOfOd(const Json& od) { return jsonutil::text(od, "id"); }

Entries indexOf(Collection which, const Json& c) {
  Entries out;
  auto add = [&out](std::string key, const Json& e) {
    if (!e.is_object()) return;
    // The key is copied into the map first and moved into the list only when it was new, so a
    // duplicate enters neither.
    if (out.byKey.emplace(key, &e).second) out.ordered.emplace_back(std::move(key), &e);
  };
  // A collection of the wrong shape matches neither branch and gives an empty index, as if it held
  // no entries.
  if (which == Collection::ecritures && c.is_object()) {
    for (auto it = c.begin(); it != c.end(); ++it) add(it.key(), it.value());
  } else if (which == Collection::odManuelles && c.is_array()) {
    for (const Json& e : c) add(keyOfOd(e), e);
  }
  return out;
}

std::string cleOf(Collection which, const std::string& key) {
  // The prefix keeps the two collections apart in one log: key 12 becomes "banque 12" or "OD 12".
  return (which == Collection::ecritures ? "banque " : "OD ") + key;
}

Json changeRecord(std::string cle, std::string_view type, Json avant, Json apres) {
  Json r = Json::object();
  r["cle"] = std::move(cle);
  r["type"] = type;
  r["avant"] = std::move(avant);
  r["apres"] = std::move(apres);
  return r;
}

// Null for an unknown role, which makes stampDisplay leave the word out; channels and origins it
// does not know are shown as they stand.
const char* roleWord(const std::string& role) {
  if (role == "proprietaire") return "propriétaire";
  if (role == "mandataire") return "cabinet";
  if (role == "agent") return "agent IA";
  return nullptr;
}

std::string canalWord(const std::string& canal) {
  if (canal == "ui") return "interface";
  if (canal == "mcp") return "MCP";
  return canal;
}

std::string viaWord(const std::string& via) {
  // Ordinary entry by hand is the default, so it yields no word and the display stays short.
  if (via == "saisie") return "";
  if (via == "regle") return "règle";
  if (via == "cloture") return "clôture";
  return via;
}

}  // namespace

Json makeStamp(const Author& a, std::string_view atIso) {
  Json s = Json::object();
  s["qui"] = quiOf(a.qui);
  // An unknown role becomes null instead of being stored as given, whereas an empty channel or
  // origin below falls back to its default.
  const bool knownRole = a.role == "proprietaire" || a.role == "mandataire" || a.role == "agent";
  s["role"] = knownRole ? Json(a.role) : Json(nullptr);
  s["canal"] = a.canal.empty() ? std::string("ui") : a.canal;
  s["via"] = a.via.empty() ? std::string("saisie") : a.via;
  s["at"] = std::string(atIso);
  if (a.outil) s["outil"] = *a.outil;
  return s;
}

std::string stampDisplay(const Json& par) {
  if (!par.is_object()) return "non attribuée";
  const std::string qui = jsonutil::text(par, "qui");
  const std::string role = jsonutil::text(par, "role");
  const std::string canal = jsonutil::text(par, "canal");
  const std::string via = jsonutil::text(par, "via");
  const bool agent = canal == "agent" || role == "agent";
  // For example, an author "A" with role mandataire, channel ui and origin import gives "A ·
  // cabinet · interface · import". With no author, the first part is "agent" or "local".
  std::vector<std::string> parts{qui.empty() ? (agent ? "agent" : "local") : qui};
  // Through the agent channel the channel word already says who acted.
  if (canal != "agent")
    if (const char* w = roleWord(role)) parts.emplace_back(w);
  if (const std::string w = canalWord(canal); !w.empty()) parts.push_back(w);
  if (const std::string w = viaWord(via); !w.empty()) parts.push_back(w);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(kDot)) + p;
  return out;
}

// Fields left out of this projection, such as the source or the stamp itself, can change without a
// new stamp or a record. Adding a field here widens what counts as a change.
Json projectEntry(const Json& entry) {
  Json p = Json::object();
  if (const Json* d = member(entry, "date"); jsonutil::truthy(d)) p["date"] = *d;
  p["label"] = jsonutil::text(entry, "label");
  p["validee"] = jsonutil::truthy(entry, "validated");
  Json lignes = Json::array();
  // Lines keep their order, so swapping two of them is a change, while amounts that differ by less
  // than rounding shows are equal.
  if (const Json* lines = member(entry, "lines"); lines && lines->is_array())
    for (const Json& l : *lines)
      lignes.push_back(Json::array({jsonutil::text(l, "account"), money::roundCents(jsonutil::number(l, "debit")),
                                    money::roundCents(jsonutil::number(l, "credit"))}));
  p["lignes"] = std::move(lignes);
  return p;
}

std::string logEntryId(std::string_view atIso, std::string_view source, ids::Rng& rng) {
  // fetch_add returns the value before the addition, hence the + 1: the first id carries 1, the
  // thirty-sixth "10" in base 36. Relaxed order suffices because only the uniqueness of the number
  // matters.
  const std::uint64_t n = gEntryCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string id(atIso);
  id += '-';
  id += source;
  id += '-';
  id += ids::base36(n);
  id += '-';
  id += ids::randomBase36(5, rng);
  return id;
}

namespace {

// Appends the records to `out` in place, chained to its last fingerprint.
void appendRecords(Json& out, std::vector<Json> records, const Author& author, const LogContext& ctx) {
  if (!out.is_array()) out = Json::array();
  std::string prec;
  // Searches from the end for the last fingerprinted record, skipping those without one. If there
  // is none, `prec` stays empty, which marks the start of a chain.
  for (auto it = out.rbegin(); it != out.rend(); ++it)
    if (auto f = fingerprintOf(*it)) {
      prec = std::move(*f);
      break;
    }
  const Json par = makeStamp(author, ctx.atIso);
  for (Json& r : records) {
    if (!r.is_object()) continue;
    // The fingerprint must cover the record without its own `empreinte`, because verifyLog erases
    // that field before hashing again.
    r.erase("empreinte");
    r["id"] = logEntryId(ctx.atIso, kSourceApp, ctx.rng);
    r["at"] = ctx.atIso;
    r["qui"] = quiOf(author.qui);
    r["source"] = kSourceApp;
    r["par"] = par;
    if (ctx.annulation) r["annulation"] = *ctx.annulation;
    // The link goes in before hashing, so it is covered too. With records A then B, B's `prec` is
    // A's fingerprint, and changing A and its fingerprint leaves B pointing at nothing. Any field
    // added after the hash would make the record look altered.
    r["prec"] = prec;
    prec = hash::fingerprint(r);
    r["empreinte"] = prec;
    out.push_back(std::move(r));
  }
}

// Stamps an entry written over `old` (null when it is new): a new stamp when what the log compares changed,
// the old one kept when only the rest did. True when the entry is new and counts as created.
bool stampEntry(const Json* old, Json& e, const Json& stamp) {
  if (!e.is_object() || !hasLines(e)) return false;
  // An entry set to exactly what it was keeps its stamp, whoever sends it.
  if (old && *old == e) return false;
  if (old && projectEntry(*old) == projectEntry(e)) {
    // The old stamp is restored only when the incoming entry has none; a stamp it already carries
    // is left alone.
    if (!hasStamp(e) && hasStamp(*old)) e["par"] = old->at("par");
    return false;
  }
  Json par = stamp;
  // Entries whose source starts with "cloture" are marked as coming from the closing, whatever
  // origin the author gave.
  if (startsWith(jsonutil::text(e, "source"), "cloture")) par["via"] = "cloture";
  e["par"] = std::move(par);
  return !old;
}

// One record lists all the entries created by a write, so an import of 200 lines adds one creation
// record, not 200. Their content is not stored, only their keys.
Json creationRecord(std::vector<std::string> created) {
  Json creation = Json::object();
  creation["cle"] = "creation";
  creation["type"] = "creation";
  creation["cles"] = Json::array();
  for (auto& c : created) creation["cles"].push_back(std::move(c));
  creation["avant"] = nullptr;
  creation["apres"] = nullptr;
  return creation;
}

// The record of an entry that was `old` and is now `now` (null when removed), if the log keeps one.
std::optional<Json> changeOf(Collection which, const std::string& key, const Json& old, const Json* now) {
  if (now && *now == old) return std::nullopt;  // most of a large book, on every change: not worth projecting
  Json avant = projectEntry(old);
  if (!now) {
    // An entry that never had lines was never logged, so its removal is not either.
    if (!hasLines(old)) return std::nullopt;
    // Unlike a modification, a removal is logged even for a draft, provided it had lines.
    return changeRecord(cleOf(which, key), "suppression", std::move(avant), nullptr);
  }
  Json apres = projectEntry(*now);
  if (avant == apres) return std::nullopt;
  // Drafts are free to change until validated.
  if (!avant["validee"].get<bool>() && !apres["validee"].get<bool>()) return std::nullopt;
  // Reached when at least one side is validated: validating a draft, reopening a validated entry
  // and editing a validated one all leave a record.
  return changeRecord(cleOf(which, key), "modification", std::move(avant), std::move(apres));
}

}  // namespace

// Works on a copy and leaves the caller's log as it was; a log that is not an array starts afresh.
Json appendLog(const Json& log, std::vector<Json> records, const Author& author, const LogContext& ctx) {
  requireIsoUtc(ctx.atIso);
  Json out = log.is_array() ? log : Json::array();
  appendRecords(out, std::move(records), author, ctx);
  return out;
}

Written writeCollection(Collection which, const Json& oldCollection, Json newCollection, const Json& log,
                        const Author& author, const LogContext& ctx) {
  requireIsoUtc(ctx.atIso);
  const bool shapeOk = which == Collection::ecritures ? newCollection.is_object() : newCollection.is_array();
  if (!shapeOk)
    throw std::invalid_argument(which == Collection::ecritures ? "ecritures must be an object"
                                                               : "odManuelles must be an array");

  // Points into `oldCollection`, a separate object from the by-value `newCollection`, so stamping
  // the latter does not disturb the old values.
  const Entries before = indexOf(which, oldCollection);
  const Json stamp = makeStamp(author, ctx.atIso);
  std::vector<std::string> created;
  // Stamps the entry in place and notes it only when stampEntry reports a creation.
  const auto stampOne = [&](const std::string& key, Json& e) {
    if (stampEntry(before.find(key), e, stamp)) created.push_back(cleOf(which, key));
  };
  if (which == Collection::ecritures) {
    for (auto it = newCollection.begin(); it != newCollection.end(); ++it) stampOne(it.key(), it.value());
  } else {
    for (Json& e : newCollection) stampOne(keyOfOd(e), e);
  }

  std::vector<Json> records;
  if (!created.empty()) records.push_back(creationRecord(std::move(created)));
  // Points into `newCollection`, so the records have to be built before it is moved into the
  // result below.
  const Entries after = indexOf(which, newCollection);
  // Walks the old entries only: new ones are already covered by the creation record placed first.
  for (const auto& [key, old] : before.ordered)
    if (auto r = changeOf(which, key, *old, after.find(key))) records.push_back(std::move(*r));

  Written w;
  // Counted before the records are moved into the log.
  w.records = static_cast<int>(records.size());
  w.log = records.empty() ? (log.is_array() ? log : Json::array()) : appendLog(log, std::move(records), author, ctx);
  w.collection = std::move(newCollection);
  return w;
}

EntryEdits editsBetween(Collection which, const Json& old, const Json& next) {
  EntryEdits edits;
  if (which == Collection::ecritures) {
    // Anything that is not an object counts as empty, which makes every entry of `next` an upsert.
    const Json& o = old.is_object() ? old : Json::object();
    if (next.is_object())
      for (auto it = next.begin(); it != next.end(); ++it) {
        const auto was = o.find(it.key());
        if (was == o.end() || *was != it.value()) edits.upsert(it.key(), it.value());
      }
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!next.is_object() || !next.contains(it.key())) edits.remove(it.key());
    return edits;
  }
  // For ODs, only ids and contents are compared, not places: a list that was merely reordered
  // yields no edit.
  std::unordered_map<std::string, const Json*> was, now;
  if (old.is_array())
    for (const Json& e : old) was.try_emplace(keyOfOd(e), &e);
  if (next.is_array())
    for (const Json& e : next) {
      const std::string key = keyOfOd(e);
      // When `next` repeats an id, its first occurrence is the one compared and the rest are
      // ignored, as in indexOf.
      if (!now.try_emplace(key, &e).second) continue;
      const auto w = was.find(key);
      if (w == was.end() || *w->second != e) edits.upsert(key, e);
    }
  // An id repeated in `old` gives repeated removals, which touchedBy folds into one.
  if (old.is_array())
    for (const Json& e : old)
      if (const std::string key = keyOfOd(e); !now.count(key)) edits.remove(key);
  return edits;
}

namespace {

// The last value given to each key; removals win.
std::map<std::string, std::optional<Json>> touchedBy(EntryEdits& edits, std::vector<std::string>* firstSeen) {
  // An empty optional means removal. The map iterates in key order, not in the order of the edits,
  // so `firstSeen` keeps the latter for callers that need it.
  std::map<std::string, std::optional<Json>> touched;
  for (auto& [key, entry] : edits.upserts) {
    auto [it, fresh] = touched.try_emplace(key);
    // Only the first upsert of a key sets its place; a later one replaces the value. Setting b, a,
    // then b again gives the order b, a with the last b.
    if (fresh && firstSeen) firstSeen->push_back(key);
    it->second = std::move(entry);
  }
  // Runs after the upserts so that a removal overrides them. The removal list itself is left
  // intact, because the OD writer tests it again later.
  for (auto& key : edits.removals) touched[key] = std::nullopt;
  return touched;
}

// The bank-line entries: stamps and records by key, then the map changed through `apply`.
template <class Find, class Apply>
int writeKeyed(EntryEdits edits, Json& log, const Author& author, const LogContext& ctx, const Find& find, const Apply& apply) {
  // The order here matters: stamp, build the records, apply, then log. `find` returns pointers to
  // the current values, and these must be read before `apply` overwrites or erases them.
  auto touched = touchedBy(edits, nullptr);
  if (touched.empty()) return 0;
  // Where each touched entry stands now, when it is an object.
  const auto oldOf = [&](const std::string& key) -> const Json* {
    const Json* e = find(key);
    return e && e->is_object() ? e : nullptr;
  };
  const Json stamp = makeStamp(author, ctx.atIso);
  std::vector<std::string> cles;
  for (auto& [key, entry] : touched)
    if (entry && stampEntry(oldOf(key), *entry, stamp)) cles.push_back(cleOf(Collection::ecritures, key));
  std::vector<Json> records;
  if (!cles.empty()) records.push_back(creationRecord(std::move(cles)));
  for (const auto& [key, entry] : touched) {
    const Json* old = oldOf(key);
    if (!old) continue;
    // An upsert that is not an object counts as absent, so changeOf treats it like a removal.
    const Json* now = entry && entry->is_object() ? &*entry : nullptr;
    if (auto r = changeOf(Collection::ecritures, key, *old, now)) records.push_back(std::move(*r));
  }
  // The first step that alters the entries; each value is moved out of `touched`, which must not
  // be read afterwards.
  for (auto& [key, entry] : touched) apply(key, std::move(entry));
  const int n = static_cast<int>(records.size());
  // Without a record the log is left untouched, for instance when only drafts were edited.
  if (n > 0) appendRecords(log, std::move(records), author, ctx);
  return n;
}

}  // namespace

int writeEdits(store::ChunkedObject& entries, EntryEdits edits, Json& log, const Author& author, const LogContext& ctx) {
  requireIsoUtc(ctx.atIso);
  return writeKeyed(
      std::move(edits), log, author, ctx, [&](const std::string& key) { return entries.find(key); },
      [&](const std::string& key, std::optional<Json>&& entry) {
        // Stamping and logging are shared with the plain map through writeKeyed; only the access
        // to the entries differs.
        if (entry) entries.set(key, std::move(*entry));
        else entries.erase(key);
      });
}

int writeEdits(Collection which, Json& collection, EntryEdits edits, Json& log, const Author& author,
               const LogContext& ctx) {
  requireIsoUtc(ctx.atIso);
  const bool ods = which == Collection::odManuelles;
  // A collection of the wrong shape is replaced by an empty one, where writeCollection would
  // throw.
  if (ods ? !collection.is_array() : !collection.is_object()) collection = ods ? Json::array() : Json::object();
  if (!ods)
    return writeKeyed(
        std::move(edits), log, author, ctx,
        [&](const std::string& key) -> const Json* {
          const auto it = collection.find(key);
          return it == collection.end() ? nullptr : &*it;
        },
        [&](const std::string& key, std::optional<Json>&& entry) {
          if (entry) collection[key] = std::move(*entry);
          else collection.erase(key);
        });

  std::vector<std::string> firstSeen;  // keys in the order they were first set, where new ODs join the list
  auto touched = touchedBy(edits, &firstSeen);
  if (touched.empty()) return 0;

  // Where each touched entry stands now: its first occurrence, when it is an object.
  std::unordered_map<std::string, std::size_t> at;  // index in the list
  const auto oldOf = [&](const std::string& key) -> const Json* {
    const auto it = at.find(key);
    return it != at.end() && collection[it->second].is_object() ? &collection[it->second] : nullptr;
  };
  for (std::size_t i = 0; i < collection.size(); ++i) {
    const Json& e = collection[i];
    if (!e.is_object()) continue;
    std::string key = keyOfOd(e);
    // try_emplace keeps the first index when an id is repeated, which is the occurrence compared
    // and replaced below.
    if (touched.count(key)) at.try_emplace(std::move(key), i);
  }

  // Stamps, in the order the entries stand in the list written.
  const Json stamp = makeStamp(author, ctx.atIso);
  std::vector<std::pair<std::size_t, std::string>> created;  // (place, key)
  std::size_t appended = 0;
  // Gives each new OD the index it will have once appended. In a list of 3, setting b then a gives
  // b place 3 and a place 4, although `touched` yields a before b.
  std::unordered_map<std::string, std::size_t> placeOfNew;
  for (const auto& key : firstSeen)
    if (touched[key] && !at.count(key)) placeOfNew.emplace(key, collection.size() + appended++);
  for (auto& [key, entry] : touched) {
    if (!entry) continue;
    if (!stampEntry(oldOf(key), *entry, stamp)) continue;
    created.emplace_back(at.count(key) ? at[key] : placeOfNew[key], key);
  }
  // Sorting by place brings back list order after the walk in key order, so the creation record
  // names b before a in that case.
  std::stable_sort(created.begin(), created.end());

  // Changes and removals in the order the entries stood before.
  std::vector<std::pair<std::size_t, Json>> changes;
  // Must run before the list is changed, since `old` points into it.
  for (const auto& [key, entry] : touched) {
    const Json* old = oldOf(key);
    if (!old) continue;
    const Json* now = entry && entry->is_object() ? &*entry : nullptr;
    if (auto r = changeOf(which, key, *old, now)) changes.emplace_back(at[key], std::move(*r));
  }
  // Only the place is compared, which avoids ordering JSON records; each touched key has its own
  // place.
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<Json> records;
  // Creation comes first, then modifications and removals, the order writeCollection also follows.
  if (!created.empty()) {
    std::vector<std::string> cles;
    for (auto& [place, key] : created) cles.push_back(cleOf(which, key));
    records.push_back(creationRecord(std::move(cles)));
  }
  for (auto& [place, r] : changes) records.push_back(std::move(r));

  // The list changed in place.
  for (const auto& key : firstSeen) {
    auto& entry = touched[key];
    if (!entry) continue;
    if (const auto it = at.find(key); it != at.end()) collection[it->second] = std::move(*entry);
    else collection.push_back(std::move(*entry));
  }
  // Removals wait until the replacements are done, because dropping an element shifts the indexes
  // after it.
  if (!edits.removals.empty()) {
    Json kept = Json::array();
    for (auto& e : collection) {
      // Every element with a removed id goes, repeated ones included, whereas an upsert replaced
      // just the first. The id is read before the element is moved.
      const auto it = touched.find(keyOfOd(e));
      if (it == touched.end() || it->second) kept.push_back(std::move(e));
    }
    collection = std::move(kept);
  }
  const int n = static_cast<int>(records.size());
  if (n > 0) appendRecords(log, std::move(records), author, ctx);
  return n;
}

Json LogCheck::toJson() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["alterees"] = alterees;
  j["orphelines"] = orphelines;
  j["desenchainees"] = desenchainees;
  // The two truncation fields are written only for a cut log, so readers must expect them to be
  // absent.
  if (tronque) {
    j["tronque"] = true;
    j["manquantes"] = manquantes;
  }
  return j;
}

// A log that is not an array reports no problem here. Two passes are needed: links can be judged
// only once all fingerprints have been collected.
LogCheck verifyLog(const Json& log) {
  LogCheck c;
  if (!log.is_array()) return c;
  std::unordered_set<std::string> prints;
  std::optional<std::string> earliest;
  for (const Json& e : log)
    if (auto f = fingerprintOf(e)) {
      prints.insert(*f);
      const std::string at = jsonutil::text(e, "at");
      // The earliest dated fingerprint marks where the chain begins. If it is 2025-03-01, an entry
      // without a fingerprint from February is accepted and one from April is reported.
      if (!at.empty() && (!earliest || at < *earliest)) earliest = at;
    }
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Json& e = log[i];
    const auto f = fingerprintOf(e);
    if (!f) {
      // Entries older than the chain predate fingerprints and are accepted.
      if (earliest && jsonutil::text(e, "at") > *earliest) c.desenchainees.push_back(entryRef(e, i));
      continue;
    }
    // Hashes a copy without `empreinte`, the same body that was hashed when the record was
    // appended.
    Json body = e;
    body.erase("empreinte");
    if (hash::fingerprint(body) != *f) c.alterees.push_back(entryRef(e, i));
    const std::string prec = jsonutil::text(e, "prec");
    // The predecessor may stand anywhere in the log, not just one place before, so chains
    // interleaved by mergeLogs still pass. An empty `prec` starts a chain and is not checked.
    if (!prec.empty() && !prints.count(prec)) c.orphelines.push_back(entryRef(e, i));
  }
  c.ok = c.alterees.empty() && c.orphelines.empty() && c.desenchainees.empty();
  return c;
}

// Take it after a write and keep it apart from the log: cutting the last records breaks no link,
// so verifyLog on the log alone would not see it.
LogHead logHead(const Json& log) {
  LogHead h;
  if (!log.is_array()) return h;
  for (const Json& e : log)
    if (auto f = fingerprintOf(e)) {
      // Only fingerprinted records count, which must match how verifyLog counts them against the
      // stored head.
      ++h.count;
      h.empreinte = std::move(*f);
    }
  return h;
}

LogCheck verifyLog(const Json& log, const std::optional<LogHead>& storedHead) {
  LogCheck c = verifyLog(log);
  if (!storedHead) return c;
  std::size_t present = 0;
  // A head with no fingerprint was taken from an unchained log, so there is nothing to look for.
  bool headFound = storedHead->empreinte.empty();
  if (log.is_array())
    for (const Json& e : log)
      if (auto f = fingerprintOf(e)) {
        ++present;
        headFound = headFound || *f == storedHead->empreinte;
      }
  // A log that has grown since the head was stored passes, as long as the head's fingerprint is
  // still present.
  if (!headFound || present < storedHead->count) {
    c.tronque = true;
    // With 10 stored and 7 present, 3 are missing. With 10 present but the head gone, the
    // difference is 0 and is raised to 1. The comparison prevents an unsigned subtraction from
    // wrapping.
    c.manquantes = std::max<std::size_t>(storedHead->count > present ? storedHead->count - present : 0, 1);
    c.ok = false;
  }
  return c;
}

Json mergeLogs(const std::vector<Json>& logs) {
  std::vector<Json> entries;
  std::unordered_set<std::string> seenIds;
  std::unordered_set<std::string> seenBodies;  // entries without an id are told apart by their content
  for (const Json& log : logs) {
    if (!log.is_array()) continue;
    for (const Json& e : log) {
      const Json* id = member(e, "id");
      const bool keyed = id && id->is_string() && !id->get_ref<const std::string&>().empty();
      // The canonical form gives equal content the same text, so copies of an entry without an id
      // collapse into one.
      const bool fresh =
          keyed ? seenIds.insert(id->get<std::string>()).second : seenBodies.insert(json::canonical(e)).second;
      if (fresh) entries.push_back(e);
    }
  }
  // ISO times sort as text. The stable sort leaves entries with the same time and id in the order
  // the logs were given.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const std::string atA = jsonutil::text(a, "at"), atB = jsonutil::text(b, "at");
    if (atA != atB) return atA < atB;
    return jsonutil::text(a, "id") < jsonutil::text(b, "id");
  });
  Json out = Json::array();
  for (auto& e : entries) out.push_back(std::move(e));
  return out;
}

std::string logCheckTitle(const LogCheck& check) {
  // An entry can be in several lists but counts once. If X is altered and orphaned, Y is orphaned
  // and 3 are missing, the title says 5.
  std::set<std::string> distinct;
  for (const auto* list : {&check.alterees, &check.orphelines, &check.desenchainees})
    distinct.insert(list->begin(), list->end());
  const std::size_t n = distinct.size() + (check.tronque ? check.manquantes : 0);
  return "Historique des modifications altéré (" + std::to_string(n) + " entrée(s))";
}

std::string logCheckDetail(const LogCheck& check) {
  // Counts each list separately, so the same X and Y appear as 1 altered and 2 orphaned, and the
  // figures need not add up to the title's.
  std::string d = std::to_string(check.alterees.size()) + " modifiée(s) après coup" + std::string(kDot) +
                  std::to_string(check.orphelines.size()) + " dont la précédente a disparu" +
                  std::string(kDot) + std::to_string(check.desenchainees.size()) + " sans empreinte";
  if (check.tronque) d += std::string(kDot) + "journal raccourci";
  return d;
}

}  // namespace corvanel::ledger
