#include "store/persistence.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "store/journal.hpp"

namespace corvanel::store {

namespace {

std::optional<std::string> keepCopy(DeviceStore& device, const std::string& key, const std::string& raw,
                                    std::int64_t nowMillis) {
  const std::string copy = key + ":corrupt-" + std::to_string(nowMillis);
  try {
    device.put(copy, raw);
    return copy;
  } catch (const StoreError& e) {
    std::cerr << "[chargement] copie de l'état illisible impossible : " << e.what() << std::endl;
    return std::nullopt;
  }
}

const char* const kCorruptMessage =
    "Le fichier de sauvegarde local était corrompu (JSON invalide). Une copie a été conservée pour récupération "
    "manuelle.";

std::string sessionKey(const std::string& id) { return kSessionKeyPrefix + id; }
std::string memberKey(const std::string& id, const std::string& name) { return sessionKey(id) + kMemberRowInfix + name; }

// The companies that have a row of their own. Keys below a company's row (the copies kept of unreadable rows,
// "{row}:corrupt-{ms}") are not companies.
std::vector<std::string> companyRowIds(DeviceStore& device) {
  std::vector<std::string> ids;
  for (const auto& key : device.keys(kSessionKeyPrefix)) {
    std::string id = key.substr(std::string_view(kSessionKeyPrefix).size());
    if (!id.empty() && id.find(':') == std::string::npos) ids.push_back(std::move(id));
  }
  return ids;
}

std::string headerOf(const Workspace& ws) {
  Json ids = Json::array();
  for (const auto& s : ws.sessions) ids.push_back(s->id);
  Json h = Json::object();
  h["schemaVersion"] = Workspace::kSchemaVersion;
  h["activeSessionId"] = ws.activeSessionId;
  h["societes"] = std::move(ids);
  return json::stringify(h);
}

}  // namespace

namespace {

// The companies' rows put together again as one workspace before the normalisers see it. A row that cannot be
// read is reported through `unreadable` and left out; the others open.
template <typename OnUnreadable>
Json assembleRows(DeviceStore& device, Json header, OnUnreadable&& unreadable, bool& allRead) {
  Json sessions = Json::object();
  const Json ids = header.contains("societes") && header["societes"].is_array() ? header["societes"] : Json::array();
  for (const auto& idJson : ids) {
    if (!idJson.is_string()) continue;
    const std::string id = idJson.get<std::string>();
    auto row = device.get(sessionKey(id));
    if (!row) {
      std::cerr << "[chargement] société " << id << " absente du stockage local" << std::endl;
      continue;
    }
    auto record = json::parse(*row);
    if (!record) {
      unreadable(id, *row);
      continue;
    }
    // The members kept in rows of their own join the record; one missing or unreadable leaves the company out
    // like an unreadable row, never opened without part of its books.
    bool whole = true;
    if (record->is_object())
      if (auto named = record->find(kMemberRowsField); named != record->end()) {
        const Json names = *named;
        record->erase(kMemberRowsField);
        // The members first, then the changes written over them, in their order.
        std::vector<std::string> members, overlays;
        for (const auto& name : names.is_array() ? names : Json::array()) {
          const std::string n = name.is_string() ? name.get<std::string>() : std::string();
          (n.find(kOverlayInfix) == std::string::npos ? members : overlays).push_back(n);
        }
        std::sort(overlays.begin(), overlays.end());
        for (const auto* list : {&members, &overlays})
          for (const std::string& n : *list) {
            auto memberRow = n.empty() ? std::nullopt : device.get(memberKey(id, n));
            auto value = memberRow ? json::parse(*memberRow) : std::nullopt;
            const std::size_t plus = n.find(kOverlayInfix);
            Json* base = plus == std::string::npos ? nullptr : &(*record)[n.substr(0, plus)];
            // Over a list (the log), a row holds what was appended after its first `n` items.
            const bool appended = base && base->is_array() && value && value->is_object() &&
                                  (value->contains("append") || value->contains("items"));
            if (appended && value->contains("items")) {
              // A few items rewritten in a list of that length (an OD edited).
              const Json& count = (*value)["n"];
              const Json& items = (*value)["items"];
              bool fits = count.is_number_unsigned() && count.get<std::size_t>() == base->size() && items.is_object();
              if (fits)
                for (const auto& [i, v] : items.items()) fits = fits && listIndex(i, base->size());
              if (fits) {
                for (auto& [i, v] : (*value)["items"].items()) (*base)[*listIndex(i, base->size())] = std::move(v);
                continue;
              }
            } else if (appended) {
              const Json& count = (*value)["n"];
              const Json& items = (*value)["append"];
              if (count.is_number_unsigned() && count.get<std::size_t>() == base->size() && items.is_array()) {
                for (auto& item : (*value)["append"]) base->push_back(std::move(item));
                continue;
              }
            }
            if (!value || appended || (base && (!base->is_object() || !value->is_object()))) {
              std::cerr << "[chargement] société " << id << " : la partie « " << n << " » est "
                        << (memberRow ? "illisible" : "absente") << std::endl;
              whole = false;
              break;
            }
            if (!base) {
              (*record)[n] = std::move(*value);
              continue;
            }
            if (const auto erase = value->find("erase"); erase != value->end() && erase->is_array())
              for (const auto& k : *erase)
                if (k.is_string()) base->erase(k.get<std::string>());
            if (const auto set = value->find("set"); set != value->end() && set->is_object())
              for (auto& [k, v] : set->items()) (*base)[k] = std::move(v);
          }
      }
    if (!whole) {
      unreadable(id, *row);
      continue;
    }
    row.reset();  // the text is not kept beside its tree
    sessions[id] = std::move(*record);
  }
  allRead = sessions.size() == ids.size();
  header["sessions"] = std::move(sessions);
  header.erase("societes");
  return header;
}

}  // namespace

LoadOutcome loadWorkspace(DeviceStore& device, const Normaliser& normalise, std::int64_t nowMillis) {
  LoadOutcome out;
  std::optional<std::string> raw = device.get(kStateKey);
  if (!raw || raw->empty()) {
    raw = device.get(kLegacyStateKey);
    if (raw && !raw->empty()) {
      try {
        device.put(kStateKey, *raw);
      } catch (const StoreError&) {
        // The legacy key still holds it; the next save writes the current key.
      }
    }
  }
  auto journal = device.journal();
  if ((!raw || raw->empty()) && !journal.empty())
    raw = json::stringify(Json{{"schemaVersion", Workspace::kSchemaVersion}, {"activeSessionId", ""}, {"sessions", Json::object()}});
  if (!raw || raw->empty()) return out;
  out.found = true;
  auto parsed = json::parse(*raw);
  bool headerRebuilt = false;
  const auto ids = parsed && parsed->is_object() ? std::vector<std::string>{} : companyRowIds(device);
  if (!parsed || !ids.empty()) {
    // A damaged header: kept as it is, and the companies are taken from their own rows when there are any.
    std::optional<std::string> key = keepCopy(device, kStateKey, *raw, nowMillis);
    if (ids.empty()) {
      out.problem = "corrupt";
      if (key) out.corruptCopy = *key;
      out.message = kCorruptMessage;
      std::cerr << "[chargement] état illisible, copie gardée sous " << out.corruptCopy << std::endl;
      return out;
    }
    std::cerr << "[chargement] en-tête de l'état illisible" << (key ? ", copie gardée sous " + *key : std::string())
              << " : les " << ids.size() << " société(s) sont reprises de leurs propres lignes" << std::endl;
    Json header = Json::object();
    header["schemaVersion"] = Workspace::kSchemaVersion;
    header["activeSessionId"] = "";
    header["societes"] = Json(ids);
    parsed = std::move(header);
    headerRebuilt = true;
    if (key) out.corruptCopy = *key;
  }
  const bool rows = parsed->is_object() && !parsed->contains("sessions");
  const Json header = rows ? *parsed : Json();
  if (rows) {
    bool allRead = false;
    parsed = assembleRows(device, std::move(*parsed), [&](const std::string& id, const std::string& row) {
      out.problem = "corrupt";
      out.message = kCorruptMessage;
      if (auto key = keepCopy(device, sessionKey(id), row, nowMillis); key && out.corruptCopy.empty())
        out.corruptCopy = *key;
      std::cerr << "[chargement] société " << id << " illisible, copie gardée" << std::endl;
    }, allRead);
    out.rowsCurrent = out.problem.empty() && allRead && !headerRebuilt;
  }
  // Changes acknowledged since the rows were last written.
  if (!journal.empty()) {
    out.journalReplayed = replayJournal(*parsed, journal) > 0;
    out.rowsCurrent = out.rowsCurrent && !out.journalReplayed;
    journal.clear();
  }
  std::optional<Workspace> ws;
  try {
    ws = normalise(std::move(*parsed));
  } catch (const std::exception& e) {
    std::cerr << "[chargement] migration impossible : " << e.what() << std::endl;
  }
  if (!ws) {
    out.problem = "migration";
    // The copy is the whole workspace in one row, whichever way it was stored. The normaliser took the parsed
    // value apart, so the rows are read again.
    bool allRead = false;
    const std::string whole = rows ? json::stringify(assembleRows(device, header, [](const std::string&, const std::string&) {}, allRead))
                                   : *raw;
    if (auto key = keepCopy(device, kStateKey, whole, nowMillis)) {
      out.corruptCopy = *key;
      out.message = "Erreur de migration des données. Une copie de l'ancien état a été conservée pour récupération.";
    } else {
      out.message = "Erreur de chargement des données locales.";
    }
    return out;
  }
  out.workspace = std::move(*ws);
  return out;
}

void saveWorkspace(DeviceStore& device, const Workspace& ws, const SaveExtras& extras) {
  DeviceSaver().save(device, ws, extras);
}

void DeviceSaver::assume(const Workspace& ws) {
  written_.clear();
  for (const auto& s : ws.sessions) written_[s->id] = s;
  first_ = false;
}

namespace {

// The number the next row of changes over a member takes; none when a row there was not numbered by a saver
// (eight digits), and the member is then written again whole.
std::optional<std::size_t> nextOverlay(const std::vector<std::string>& overlays, const std::string& prefix) {
  std::size_t last = 0;
  for (const auto& n : overlays) {
    const std::string digits = n.substr(prefix.size());
    if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    last = std::max<std::size_t>(last, std::stoul(digits));
  }
  return last + 1;
}

}  // namespace

// The text of a row of changes from `was` to `now`, or empty when they are better written whole: entries in
// chunks give those set and removed (none when only the node differs, or when half of them went); a list gives
// what it appended, or the few items it rewrote at the same length.
std::string DeviceSaver::overlayText(const Member& was, const Member& now, const Overlays& o) {
  if (now.chunked()) {
    Json set = Json::object(), erase = Json::array();
    was.chunks().forEachDifference(now.chunks(), [&](const std::string& k, const Json*, const Json* v) {
      if (v) set[k] = *v;
      else erase.push_back(k);
    });
    if ((set.empty() && erase.empty()) || now.chunks().size() * 2 < o.members) return {};
    return json::stringify(Json{{"erase", erase}, {"set", set}});
  }
  const Json& old = was.json();
  const Json& cur = now.json();
  if (!old.is_array() || !cur.is_array()) return {};
  if (cur.size() > old.size() && std::equal(old.begin(), old.end(), cur.begin())) {
    Json tail = Json::array();
    for (std::size_t i = old.size(); i < cur.size(); ++i) tail.push_back(cur[i]);
    return json::stringify(Json{{"append", std::move(tail)}, {"n", old.size()}});
  }
  if (cur.size() != old.size()) return {};
  Json items = Json::object();
  for (std::size_t i = 0; i < cur.size() && items.size() * 4 <= cur.size(); ++i)
    if (old[i] != cur[i]) items[std::to_string(i)] = cur[i];
  if (items.empty() || items.size() * 4 > cur.size()) return {};
  return json::stringify(Json{{"items", std::move(items)}, {"n", cur.size()}});
}

void DeviceSaver::writeCompany(DeviceStore& device, const Session& s, const Session* was,
                               std::vector<std::pair<std::string, std::string>>& rows, std::vector<std::string>& removed) {
  auto known = memberRows_.find(s.id);
  if (known == memberRows_.end()) {
    // What the device holds already: rows of an earlier save, or none for a company stored in one row.
    std::set<std::string> held;
    const std::string prefix = sessionKey(s.id) + kMemberRowInfix;
    for (const auto& key : device.keys(prefix)) held.insert(key.substr(prefix.size()));
    known = memberRows_.emplace(s.id, std::move(held)).first;
  }
  std::set<std::string>& held = known->second;
  std::set<std::string> own;
  std::string row;
  bool first = true;
  for (const auto& [name, value] : s.record.members()) {
    if (value->undefined()) continue;
    // The changes already written over the member's row.
    const std::string prefix = name + kOverlayInfix;
    std::vector<std::string> overlays;
    for (auto it = held.lower_bound(prefix); it != held.end() && it->starts_with(prefix); ++it) overlays.push_back(*it);
    // An unchanged member already in its own row is only named again.
    if (was && held.contains(name) && s.record.sameMember(was->record, name)) {
      own.insert(name);
      own.insert(overlays.begin(), overlays.end());
      continue;
    }
    // A few changes to a large member already in its own row: only they are written, over that row.
    const auto before = was ? was->record.members().find(name) : Record::Members::const_iterator();
    if (was && held.contains(name) && before != was->record.members().end() && before->second->chunked() == value->chunked()) {
      Overlays& o = overlays_[s.id][name];
      const auto next = nextOverlay(overlays, prefix);
      std::string text = next && overlays.size() < kMaxOverlays ? overlayText(*before->second, *value, o) : std::string();
      if (!text.empty() && o.bytes + text.size() <= o.baseBytes / 4) {
        char seq[24];
        std::snprintf(seq, sizeof seq, "%08zu", *next);
        own.insert(name);
        own.insert(overlays.begin(), overlays.end());
        own.insert(prefix + seq);
        o.bytes += text.size();
        rows.emplace_back(memberKey(s.id, prefix + seq), std::move(text));
        continue;
      }
    }
    std::string text;
    value->stringifyTo(text);
    if (text.size() > kMemberRowBytes) {
      own.insert(name);
      overlays_[s.id][name] = Overlays{text.size(), 0, value->chunked() ? value->chunks().size() : 0};
      rows.emplace_back(memberKey(s.id, name), std::move(text));
      continue;
    }
    row.push_back(first ? '{' : ',');
    first = false;
    row += json::quote(name);
    row.push_back(':');
    row += text;
  }
  if (!own.empty()) {
    row.push_back(first ? '{' : ',');
    first = false;
    row += json::quote(kMemberRowsField);
    row.push_back(':');
    json::stringifyTo(row, Json(std::vector<std::string>(own.begin(), own.end())));
  }
  row += first ? "{}" : "}";
  rows.emplace_back(sessionKey(s.id), std::move(row));
  for (const auto& name : held)
    if (!own.contains(name)) removed.push_back(memberKey(s.id, name));
  held = std::move(own);
}

void DeviceSaver::save(DeviceStore& device, const Workspace& ws, const SaveExtras& extras, std::int64_t journalUpTo) {
  std::vector<std::pair<std::string, std::string>> rows{{kStateKey, headerOf(ws)}};
  std::vector<std::string> removed;
  std::map<std::string, std::shared_ptr<const Session>> now;
  const auto heldBefore = memberRows_;
  const auto overlaysBefore = overlays_;
  std::size_t companies = 0;
  for (const auto& s : ws.sessions) {
    now[s->id] = s;
    const auto was = written_.find(s->id);
    if (first_ || was == written_.end() || was->second != s) {
      writeCompany(device, *s, first_ || was == written_.end() ? nullptr : was->second.get(), rows, removed);
      ++companies;
    }
  }
  std::size_t bytes = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) bytes += rows[i].second.size();
  if (extras)
    for (auto& r : extras(ws)) rows.push_back(std::move(r));
  // Only the rows of companies this saver wrote (or was told the device holds) go with their company: a row
  // that was not loaded (behind an unreadable header, unreadable itself, left out by a failed migration, or
  // of a company the vault does not hold) is never deleted unseen.
  for (const auto& [id, _] : written_)
    if (!now.contains(id)) {
      removed.push_back(sessionKey(id));
      for (const auto& name : memberRows_[id]) removed.push_back(memberKey(id, name));
      memberRows_.erase(id);
      overlays_.erase(id);
    }
  try {
    device.putAndRemove(rows, removed, journalUpTo);
  } catch (...) {
    memberRows_ = heldBefore;  // nothing was written: the device holds what it held
    overlays_ = overlaysBefore;
    throw;
  }
  first_ = false;
  written_ = std::move(now);
  lastWritten_ = companies;
  lastBytes_ = bytes;
}

const char* toString(Mode mode) {
  switch (mode) {
    case Mode::coffre: return "coffre";
    case Mode::cloud: return "cloud";
    case Mode::idb: break;
  }
  return "idb";
}

Persistence::Persistence(DeviceStore& device, std::function<std::int64_t()> clock)
    : device_(device), clock_(std::move(clock)) {}

Mode Persistence::choose() {
  transport_.reset();
  refusal_.clear();
  const auto folder = device_.setting(kVaultFolderSetting);
  if (folder && !folder->empty()) transport_ = std::make_unique<VaultTransport>(*folder, clock_);
  return mode();
}

void Persistence::reset() { choose(); }

bool Persistence::markDeletion(const std::string& id) { return transportActive() ? transport_->markDeletion(id) : true; }

bool Persistence::forgetDeletion(const std::string& id) { return transportActive() && transport_->forgetDeletion(id); }

std::set<std::string> Persistence::pendingDeletions() {
  return transportActive() ? transport_->pendingDeletions() : std::set<std::string>{};
}

bool Persistence::markReplaced(const Workspace& before, const std::vector<std::string>& keptIds) {
  bool all = true;
  for (const auto& s : before.sessions)
    if (std::find(keptIds.begin(), keptIds.end(), s->id) == keptIds.end()) all = markDeletion(s->id) && all;
  return all;
}

}  // namespace corvanel::store
