#pragma once
// Fiscal years and their locks: the lookup of the closed year that holds a date.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "store/record.hpp"

namespace corvanel::ledger {

// The key (end year) of the closed year holding the date (YYYY-MM-DD or YYYYMMDD): first a value whose
// bounds contain it (inclusive), else a value without bounds whose key is the date's year.
std::optional<std::string> closedYearOf(std::string_view date, const Json& closedExercises);

// YYYYMMDD or YYYY-MM-DD to YYYY-MM-DD; other texts unchanged.
std::string isoDateOf(std::string_view date);

}  // namespace corvanel::ledger

#include <vector>

#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"

namespace corvanel::ledger {

// Refusal of an action that would touch a closed year: "Exercice {year} clôturé".
Refusal closedYearRefusal(const std::string& year, const std::string& message);
// The guard used before a generating or importing action: nothing when the date is open.
std::optional<Refusal> guardClosedYear(std::string_view date, const Json& closedExercises, const std::string& action);

bool isDeclared(const Json& closedValue);

// Date of an entry: an OD's `date`, a bank line's transaction date (YYYYMMDD) found through its key.
std::string entryDate(const store::Record& session, std::string_view key, const Json& entry);

struct YearDuration {
  double months = 0;               // days / 30.44, one decimal
  std::string text;                // "Durée : 12 mois" plus warnings
  bool validWindow = true;
  std::string windowError;         // when the end is not after the start
};
YearDuration yearDuration(std::string_view start, std::string_view end, bool earliest);

struct YearView {
  Json year;           // the stored record
  std::string status;  // "ouvert", "cloture", "declare"
  std::string closedKey;
};
// Fiscal years sorted by start, each with its status.
std::vector<YearView> yearList(const store::Record& session);

Result<store::Workspace> createNextYear(const store::Workspace& ws, const std::string& id, const OpContext& ctx);
Result<store::Workspace> createYear(const store::Workspace& ws, const std::string& id, const std::string& start,
                                    const std::string& end, const std::string& label, const OpContext& ctx);
Result<store::Workspace> switchYear(const store::Workspace& ws, const std::string& id, const std::string& yearId);
Result<store::Workspace> editYear(const store::Workspace& ws, const std::string& id, const std::string& yearId,
                                  const std::string& label, const std::string& start, const std::string& end);
// Why the year cannot be deleted (declared, closed, the company's last), or nothing: asked before confirming.
std::optional<Refusal> yearDeletionRefusal(const store::Record& session, const std::string& yearId);
Result<store::Workspace> deleteYear(const store::Workspace& ws, const std::string& id, const std::string& yearId);
Result<store::Workspace> reopenYear(const store::Workspace& ws, const std::string& id, const std::string& yearKey,
                                    const std::string& motif, const Author& author, const OpContext& ctx);

// Prepares (or finds the pending) correction OD of an entry dated in a closed year; returns its id.
struct CorrectionPrepared {
  store::Workspace workspace;
  std::string odId;
  bool reused = false;
};
Result<CorrectionPrepared> prepareCorrection(const store::Workspace& ws, const std::string& id, const std::string& key,
                                             const Author& author, const OpContext& ctx);

// The writer's refusal of a change to the entry `key` dated in the closed year `year` (the end year's key):
// with the correction path when the entry as it was (`before`) has lines to correct and an open year follows.
// An OD's message starts with `action` ("Modification", "Suppression", "Ajout").
Refusal closedEntryRefusal(const store::Record& session, Collection which, const std::string& key, const Json* before,
                           const std::string& year, const std::string& action = {});
// The writer's refusal for the first entry that going from `old` to `next` changes while it is dated in a year
// of `closed`; nothing when none is. Bank-line dates are read from `session`, then from `otherSession`.
struct ClosedTouch {
  std::string year;  // key of the closed year
  Refusal refusal;
};
std::optional<ClosedTouch> closedYearTouched(const store::Record& session, Collection which, const Json& old, const Json& next,
                                             const Json& closed, const store::Record* otherSession = nullptr);
// The same for the edits of `old`: only the keys they touch are looked at.
std::optional<ClosedTouch> closedYearTouched(const store::Record& session, Collection which, const Json& old,
                                             const EntryEdits& edits, const Json& closed,
                                             const store::Record* otherSession = nullptr);
// The same for the bank-line entries in chunks: the edits of `old`, or what tells `old` from `next` (the chunks
// both share are skipped).
std::optional<ClosedTouch> closedYearTouched(const store::Record& session, const store::ChunkedObject& old, const EntryEdits& edits,
                                             const Json& closed, const store::Record* otherSession = nullptr);
std::optional<ClosedTouch> closedYearTouched(const store::Record& session, const store::ChunkedObject& old,
                                             const store::ChunkedObject& next, const Json& closed,
                                             const store::Record* otherSession = nullptr);

// The entry writer: the only way `ecritures` and `odManuelles` change. It refuses any change to an entry
// dated in a closed year (before or after the change), stamps the author and appends to the log. Only the
// entries the edits touch are checked, stamped and logged.
Result<store::Workspace> writeEntries(const store::Workspace& ws, const std::string& id, Collection which,
                                      EntryEdits edits, const Author& author, const OpContext& ctx);

}  // namespace corvanel::ledger
