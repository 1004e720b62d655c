#pragma once
// Attribution of journal changes and the append-only modification log, chained by SHA-256 fingerprints so
// that an altered, removed or unchained entry shows up. The chain is unkeyed: it reveals naive edits, not
// an editor who recomputes every fingerprint.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "store/chunked.hpp"

namespace corvanel::ledger {

// Who writes: a person through the interface by default.
struct Author {
  std::optional<std::string> qui;     // e-mail, or none when working locally without an account
  std::string role = "proprietaire";  // proprietaire | mandataire | agent (anything else -> null in the stamp)
  std::string canal = "ui";           // ui | mcp | agent
  std::string via = "saisie";         // saisie | import | regle | cloture
  std::optional<std::string> outil;
};

// {qui, role, canal, via, at[, outil]}.
Json makeStamp(const Author& a, std::string_view atIso);
// "author · role · channel · via" in French; "non attribuée" when there is no stamp.
std::string stampDisplay(const Json& par);

// What the log compares and stores: {date?, label, validee, lignes: [[account, debit, credit], …]}, amounts
// rounded to the cent.
Json projectEntry(const Json& entry);

// ecritures: map keyed by bank-line key; odManuelles: array keyed by OD id.
enum class Collection { ecritures, odManuelles };

struct LogContext {
  std::string atIso;  // "2025-01-02T03:04:05.678Z": log times are compared as text
  ids::Rng& rng;
  std::optional<std::string> annulation;  // label of the undo step the records are written for
};

// A change to one collection, given by what it touches: entries set (a bank-line entry by its key, an OD by its
// id: a new OD joins the end of the list, an existing one is replaced where it stands) and entries removed. A
// key set twice counts as set last; a key both set and removed is removed.
struct EntryEdits {
  std::vector<std::pair<std::string, Json>> upserts;
  std::vector<std::string> removals;

  void upsert(std::string key, Json entry) { upserts.emplace_back(std::move(key), std::move(entry)); }
  void remove(std::string key) { removals.push_back(std::move(key)); }
  bool empty() const { return upserts.empty() && removals.empty(); }
};

// The edits that turn `old` into `next`, for the few callers that rebuild a whole collection (an import and
// the removal of its lot). `next` keeps the ODs of `old` in their order, new ones at the end.
EntryEdits editsBetween(Collection which, const Json& old, const Json& next);

// Applies the edits to `collection` in place and appends their records to `log` in place, as writeCollection
// would for the whole collection they lead to: only the entries they touch are compared and stamped (an entry
// set to what it was is no change). Returns the number of records.
int writeEdits(Collection which, Json& collection, EntryEdits edits, Json& log, const Author& author,
               const LogContext& ctx);
// The same for the bank-line entries held in chunks: a change copies the chunks it touches.
int writeEdits(store::ChunkedObject& entries, EntryEdits edits, Json& log, const Author& author, const LogContext& ctx);

struct Written {
  Json collection;
  Json log;
  int records = 0;
};

// Stamps the new collection against the old one, diffs them and appends the records (creation first) to the
// log. The closed-year check belongs to the caller. Throws std::invalid_argument when the new collection is
// not of the collection's shape or the time is not a UTC timestamp with milliseconds.
Written writeCollection(Collection which, const Json& oldCollection, Json newCollection, const Json& log,
                        const Author& author, const LogContext& ctx);

// Appends change records; each receives id, at, qui, source "app", par, prec and empreinte.
Json appendLog(const Json& log, std::vector<Json> records, const Author& author, const LogContext& ctx);

// "{at}-{source}-{counter in base 36}-{5 random base-36 characters}"; the counter is process-wide.
std::string logEntryId(std::string_view atIso, std::string_view source, ids::Rng& rng);

struct LogCheck {
  bool ok = true;
  std::vector<std::string> alterees, orphelines, desenchainees;  // entry ids
  bool tronque = false;        // entries were cut from the end (needs a stored head)
  std::size_t manquantes = 0;  // fingerprinted entries missing against the stored head (at least 1 when cut)
  Json toJson() const;         // {ok, alterees, orphelines, desenchainees[, tronque]}
};
LogCheck verifyLog(const Json& log);

// A chain head stored apart from the log: the count of fingerprinted entries and the last fingerprint.
struct LogHead {
  std::size_t count = 0;
  std::string empreinte;
};
LogHead logHead(const Json& log);
// The log was cut when the head's fingerprint is gone or fewer fingerprinted entries than its count remain.
LogCheck verifyLog(const Json& log, const std::optional<LogHead>& storedHead);

// Union by id (the first log given wins), sorted by at then id.
Json mergeLogs(const std::vector<Json>& logs);

// "Historique des modifications altéré ({n} entrée(s))".
std::string logCheckTitle(const LogCheck& check);
// "{n} modifiée(s) après coup · {n} dont la précédente a disparu · {n} sans empreinte[ · journal raccourci]".
std::string logCheckDetail(const LogCheck& check);

}  // namespace corvanel::ledger
