/*
 * Finds the closed fiscal year that holds a date and uses that answer to lock accounting entries
 * and the years themselves. The state lives in the company record: `exercises` lists the years,
 * `closedExercises` holds a value per closed year, and `journalModifs` is the log. The operations
 * that change it work on a copy of the record and hand it to withRecord, or return a refusal and
 * leave the given workspace as it was. Entry changes go through writeEntries, which asks
 * closedYearTouched before it writes; prepareCorrection takes that same path for its reversing
 * entry.
 */
#include "ledger/fiscal_years.hpp"

#include <map>

#include "core/utf8.hpp"

#include "ledger/json_util.hpp"

namespace corvanel::ledger {

// Eight leading digits with no dash anywhere are read as a compact date, so 20240315 and
// 20240315120000 both give 2024-03-15. Other text is cut to ten characters, which turns
// 2024-03-15T10:00 into 2024-03-15. Nothing checks that the result is a real date.
std::string isoDateOf(std::string_view d) {
  if (d.size() >= 8 && d.find('-') == std::string_view::npos) {
    bool digits = true;
    for (std::size_t i = 0; i < 8; ++i) digits = digits && d[i] >= '0' && d[i] <= '9';
    if (digits)
      return std::string(d.substr(0, 4)) + "-" + std::string(d.substr(4, 2)) + "-" + std::string(d.substr(6, 2));
  }
  return std::string(d.substr(0, 10));
}

// Dates are compared as text, which gives calendar order because year, month and day are
// zero-padded and in that order. With key 2024 running from 2023-10-01 to 2024-09-30, the date
// 20231115 becomes 2023-11-15 and returns 2024: the key need not be the date's own year.
std::optional<std::string> closedYearOf(std::string_view date, const Json& closed) {
  // A missing or too short date counts as not closed, so callers that find no date for an entry
  // let it through.
  if (!closed.is_object() || date.size() < 8) return std::nullopt;
  const std::string iso = isoDateOf(date);
  for (const auto& [year, v] : closed.items()) {
    const std::string start = jsonutil::text(v, "fiscalYearStart");
    const std::string end = jsonutil::text(v, "fiscalYearEnd");
    if (!start.empty() && !end.empty() && start <= iso && iso <= end) return year;
  }
  // A separate pass, so that bounds win over bare keys whatever the order of the object. If 2024
  // has no bounds and 2025 starts on 2024-10-01, then 2024-11-02 belongs to 2025. A bounded year
  // is skipped here: its key alone must not lock dates outside its bounds.
  for (const auto& [year, v] : closed.items()) {
    const bool bounded = !jsonutil::text(v, "fiscalYearStart").empty() && !jsonutil::text(v, "fiscalYearEnd").empty();
    if (!bounded && year == iso.substr(0, 4)) return year;
  }
  return std::nullopt;
}

}  // namespace corvanel::ledger

#include <algorithm>
#include <cmath>
#include <set>

#include "core/date.hpp"
#include "core/money.hpp"
#include "core/text.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Session;
using store::Workspace;

namespace {

using store::withRecord;

// The closed-year key of a fiscal year: the value whose exerciceId or bounds match it.
std::string closedKeyOf(const Json& year, const Json& closed) {
  const std::string id = text(year, "id");
  const std::string start = text(year, "fiscalYearStart"), end = text(year, "fiscalYearEnd");
  if (!closed.is_object()) return {};
  for (const auto& [k, v] : closed.items()) {
    // The empty test matters: without it a year with no id would match a closed value with no
    // exerciceId. The same holds for the empty start in the bounds test below.
    if (!text(v, "exerciceId").empty() && text(v, "exerciceId") == id) return k;
    if (text(v, "fiscalYearStart") == start && text(v, "fiscalYearEnd") == end && !start.empty()) return k;
  }
  return {};
}

// A correction swaps debit and credit line by line, so it needs at least two lines that name an
// account. Lines without an account are not counted.
bool hasLinesToCorrect(const Json& entry) {
  int n = 0;
  for (const auto& l : arrayOr(entry, "lines"))
    if (!text(l, "account").empty()) ++n;
  return n >= 2;
}

// Start of the earliest open fiscal year after the end of a closed year, or empty.
std::string correctionTarget(const store::Record& session, const std::string& closedKey) {
  const Json closed = objectOr(session, "closedExercises");
  const Json value = objectOr(closed, closedKey);
  std::string closedEnd = text(value, "fiscalYearEnd");
  // A closed value without an end date is taken to end with the calendar year of its key: 2023
  // gives 2023-12-31.
  if (closedEnd.empty()) closedEnd = closedKey + "-12-31";
  std::string best;
  for (const auto& y : arrayOr(session, "exercises")) {
    const std::string start = text(y, "fiscalYearStart");
    // An empty start sorts before any date, so a year without a start is dropped here too. Later
    // years that are closed are passed over: with 2022 and 2023 closed and 2024 open, a correction
    // for 2022 goes to 2024-01-01.
    if (start <= closedEnd || closedYearOf(start, closed)) continue;
    if (best.empty() || start < best) best = start;
  }
  return best;
}

// Bank-line entries are looked up by key first, then the ODs by their id. The OD pointer goes into
// the record's own array, so it is good only while that record lives unchanged.
const Json* findEntry(const store::Record& session, const std::string& key, bool& isOd) {
  isOd = false;
  if (const Json* e = session.entries().find(key)) return e;
  if (session.contains("odManuelles") && session.at("odManuelles").is_array())
    for (const auto& od : session.at("odManuelles"))
      if (text(od, "id") == key) {
        isOd = true;
        return &od;
      }
  return nullptr;
}

}  // namespace

Refusal closedYearRefusal(const std::string& year, const std::string& message) {
  Refusal r = refuse("EXERCICE_CLOS", message);
  r.title = "Exercice " + year + " clôturé";
  return r;
}

// Gives the refusal instead of raising it, so the caller must test the result before it acts. The
// action is the subject of the sentence: "l'import" gives "L'import modifierait des comptes
// verrouillés."
std::optional<Refusal> guardClosedYear(std::string_view date, const Json& closedExercises, const std::string& action) {
  const auto year = closedYearOf(date, closedExercises);
  if (!year) return std::nullopt;
  std::string a = action;
  // The empty test is needed because substr(1) throws on an empty string.
  if (!a.empty()) a = text::toUpper(a.substr(0, 1)) + a.substr(1);
  return closedYearRefusal(*year, a + " modifierait des comptes verrouillés.\n\nRouvre d'abord l'exercice (Déclaration → « Rouvrir l'exercice »).");
}

// A missing, null or empty `declaration` means closed but not declared. The difference matters
// because reopenYear accepts a closed year and refuses a declared one.
bool isDeclared(const Json& closedValue) {
  const Json* d = member(closedValue, "declaration");
  return d && d->is_object() && !d->empty();
}

// The entry's own date comes first; only without one is the key split into account id and fitid
// and the statements searched. The date is returned as stored, so it may be YYYYMMDD and needs
// isoDateOf before being shown or compared. Empty means no date was found.
std::string entryDate(const store::Record& session, std::string_view key, const Json& entry) {
  if (const std::string d = text(entry, "date"); !d.empty()) return d;
  const auto [accountId, fitid] = splitEntryKey(key);
  for (const auto& a : arrayRef(session, "bankAccounts")) {
    if (text(a, "id") != accountId) continue;
    const Json* parsed = member(a, "parsed");
    if (!parsed || !parsed->is_object()) continue;
    for (const auto& t : arrayRef(*parsed, "transactions"))
      if (text(t, "fitid") == fitid) return text(t, "date");
  }
  return {};
}

// Only an unreadable date or an end not after the start makes the window invalid; equal dates fail
// too. An unusual length just adds a warning to the text, so createYear and editYear still accept
// it.
YearDuration yearDuration(std::string_view start, std::string_view end, bool earliest) {
  YearDuration d;
  const auto s = date::parseIso(start), e = date::parseIso(end);
  if (!s || !e || date::daysBetween(*s, *e) <= 0) {
    d.validWindow = false;
    d.windowError = "⚠ La date de clôture doit être postérieure à la date d'ouverture.";
    return d;
  }
  // From 2024-01-01 to 2024-12-31 there are 365 days: 365 / 30.44 is 11.99, which rounds to 12.0
  // at one decimal. The limits below are tested on this rounded value.
  d.months = money::jsRound(static_cast<double>(date::daysBetween(*s, *e)) / 30.44 * 10.0) / 10.0;
  std::string months = json::formatNumber(d.months);
  // French decimal comma: 11.5 is shown as 11,5.
  std::replace(months.begin(), months.end(), '.', ',');
  d.text = "Durée : " + months + " mois";
  if (d.months > 23) d.text += " ⚠ supérieur à 23 mois — non conforme";
  else if (d.months < 6) d.text += " ⚠ inférieur à 6 mois";
  // Each warning that applies is shown: a 30-month year is both too long and not standard.
  if (!earliest && std::fabs(d.months - 12) > 0.5)
    d.text += " ⚠ durée non standard (attendu 12 mois)";
  return d;
}

// The status is worked out on each call from `closedExercises` and not stored with the year, so
// closing or reopening has no second flag to keep in step. The views hold copies: changing one
// does not change the record.
std::vector<YearView> yearList(const store::Record& session) {
  const Json closed = objectOr(session, "closedExercises");
  std::vector<YearView> out;
  for (const auto& y : arrayOr(session, "exercises")) {
    YearView v{y, "ouvert", closedKeyOf(y, closed)};
    // closedKey was read from this same object, so the lookup finds its value.
    if (!v.closedKey.empty()) v.status = isDeclared(closed[v.closedKey]) ? "declare" : "cloture";
    out.push_back(std::move(v));
  }
  // ISO starts sort as text. Callers rely on this order: editYear takes the first view as the
  // earliest year and deleteYear makes the first remaining one active. Years with equal starts
  // keep their stored order.
  std::stable_sort(out.begin(), out.end(), [](const YearView& a, const YearView& b) {
    return text(a.year, "fiscalYearStart") < text(b.year, "fiscalYearStart");
  });
  return out;
}

// The dates must be ISO text, because the overlap test compares them as strings. The new year is
// added at the end of the list, not in date order; yearList does the sorting.
Result<Workspace> createYear(const Workspace& ws, const std::string& id, const std::string& start, const std::string& end,
                             const std::string& label, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const YearDuration d = yearDuration(start, end, false);
  if (!d.validWindow) return refuse("EXERCICE_DATES", d.windowError);
  store::Record record = s->record;
  Json& years = record.mut("exercises");
  // A missing or wrongly typed list is replaced by an empty one, so that the loops and push_back
  // below work on an array.
  if (!years.is_array()) years = Json::array();
  // Both bounds are inclusive. Beside a year ending on 2024-12-31, a start of 2024-12-31 is
  // refused and 2025-01-01 is accepted. Gaps between years are not refused.
  for (const auto& y : years) {
    // Two fiscal years never overlap: each date belongs to one year.
    if (start <= text(y, "fiscalYearEnd") && text(y, "fiscalYearStart") <= end)
      return refuse("EXERCICE_CHEVAUCHE", "Ces dates chevauchent l'exercice « " + text(y, "label") + " ».");
  }
  const std::string year = end.substr(0, 4);
  // The opening of a new year comes from the latest one until the closing derives it.
  Json opening = objectOr(record, "bilanOuverture");
  // Empty sorts before any date, so the first year with an end date replaces the company-level
  // opening, and a later end replaces it again. The company's own opening is kept only when no
  // year has an end date.
  std::string latestEnd;
  for (const auto& y : years)
    if (text(y, "fiscalYearEnd") > latestEnd) {
      latestEnd = text(y, "fiscalYearEnd");
      opening = objectOr(y, "bilanOuverture");
    }
  // `opening` is a copy, so the flag is dropped for the new year only and stays on the year it
  // came from.
  opening.erase("_manual");
  // The random part keeps ids apart when two years end in the same calendar year, for instance a
  // short year followed by another in 2024.
  const std::string newId = "exo_" + year + "_" + ids::randomBase36(4, ctx.rng);
  years.push_back(Json{{"id", newId},
                       {"label", text::trim(label).empty() ? "Exercice " + year : text::trim(label)},
                       {"fiscalYearStart", start},
                       {"fiscalYearEnd", end},
                       {"bilanOuverture", opening},
                       {"acomptesIS", Json{{"active", false}, {"entries", Json::array()}}}});
  record["activeExerciseId"] = newId;
  return withRecord(ws, id, std::move(record));
}

// Works out the dates only; createYear then runs its own checks and, as the label is empty, names
// the year after its end.
Result<Workspace> createNextYear(const Workspace& ws, const std::string& id, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  std::string latestEnd;
  for (const auto& y : arrayOr(s->record, "exercises")) latestEnd = std::max(latestEnd, text(y, "fiscalYearEnd"));
  std::string start, end;
  if (const auto e = date::parseIso(latestEnd)) {
    // The day after the latest end starts the year, and twelve months less one day ends it: an end
    // of 2024-09-30 gives 2024-10-01 to 2025-09-30.
    const auto first = date::addDays(*e, 1);
    start = date::toIso(first);
    end = date::toIso(date::addDays(date::addMonths(first, 12), -1));
  } else {
    // With no year yet, or no readable end date, the calendar year of today is used.
    const std::string year = ctx.todayIso.substr(0, 4);
    start = year + "-01-01";
    end = year + "-12-31";
  }
  return createYear(ws, id, start, end, "", ctx);
}

// Changes only which year is active. The status is not tested, so a closed or declared year can be
// made active too.
Result<Workspace> switchYear(const Workspace& ws, const std::string& id, const std::string& yearId) {
  CORVANEL_TRY(s, ws.company(id));
  const Json years = arrayOr(s->record, "exercises");
  if (std::none_of(years.begin(), years.end(), [&](const Json& y) { return text(y, "id") == yearId; }))
    return refuse("EXERCICE_INCONNU", "Cet exercice n'existe pas dans la société.");
  store::Record record = s->record;
  record["activeExerciseId"] = yearId;
  return withRecord(ws, id, std::move(record));
}

Result<Workspace> editYear(const Workspace& ws, const std::string& id, const std::string& yearId, const std::string& label,
                           const std::string& start, const std::string& end) {
  CORVANEL_TRY(s, ws.company(id));
  store::Record record = s->record;
  const auto views = yearList(record);
  const auto it = std::find_if(views.begin(), views.end(), [&](const YearView& v) { return text(v.year, "id") == yearId; });
  if (it == views.end()) return refuse("EXERCICE_INCONNU", "Cet exercice n'existe pas dans la société.");
  // A closed year may still be renamed; only a change of dates is refused. Its value in
  // `closedExercises` carries bounds of its own, and closedKeyOf may rely on them to match the
  // year, so the two must not drift apart.
  const bool datesChange = text(it->year, "fiscalYearStart") != start || text(it->year, "fiscalYearEnd") != end;
  if (it->status != "ouvert" && datesChange) {
    Refusal r = refuse("EXERCICE_CLOS", "Les dates d'un exercice clôturé ne se modifient pas : rouvre-le d'abord (Déclaration → Clôture).");
    r.title = "Exercice clôturé";
    return r;
  }
  const YearDuration d = yearDuration(start, end, it == views.begin());
  if (!d.validWindow) return refuse("EXERCICE_DATES", d.windowError);
  for (const auto& v : views) {
    // The year being edited is left out, or its old dates would clash with its new ones.
    if (text(v.year, "id") == yearId) continue;
    if (start <= text(v.year, "fiscalYearEnd") && text(v.year, "fiscalYearStart") <= end)
      return refuse("EXERCICE_CHEVAUCHE", "Ces dates chevauchent l'exercice « " + text(v.year, "label") + " ».");
  }
  for (auto& y : record.mut("exercises"))
    if (text(y, "id") == yearId) {
      // A blank label keeps the present one.
      if (!text::trim(label).empty()) y["label"] = text::trim(label);
      y["fiscalYearStart"] = start;
      y["fiscalYearEnd"] = end;
    }
  return withRecord(ws, id, std::move(record));
}

// The order of the tests sets the message: a sole year that is closed is reported as closed, not
// as the last one.
std::optional<Refusal> yearDeletionRefusal(const store::Record& session, const std::string& yearId) {
  const auto views = yearList(session);
  const auto it = std::find_if(views.begin(), views.end(), [&](const YearView& v) { return text(v.year, "id") == yearId; });
  if (it == views.end()) return refuse("EXERCICE_INCONNU", "Cet exercice n'existe pas dans la société.");
  const auto impossible = [](const std::string& code, const std::string& message) {
    Refusal r = refuse(code, message);
    r.title = "Suppression impossible";
    return r;
  };
  if (it->status == "declare") return impossible("EXERCICE_DECLARE", "Cet exercice est déclaré : il ne se supprime pas.");
  if (it->status == "cloture") return impossible("EXERCICE_CLOS", "Exercice clôturé — rouvre-le d'abord (Déclaration → Clôture).");
  if (views.size() <= 1) return impossible("DERNIER_EXERCICE", "Impossible de supprimer le dernier exercice.");
  return std::nullopt;
}

// Removes the year and, if needed, moves the active id; the entries dated in that year are not
// touched.
Result<Workspace> deleteYear(const Workspace& ws, const std::string& id, const std::string& yearId) {
  CORVANEL_TRY(s, ws.company(id));
  store::Record record = s->record;
  // Asked again here even if the caller asked before confirming. It also ensures there were at
  // least two years, which the use of remaining.front() below depends on.
  if (auto refusal = yearDeletionRefusal(record, yearId)) return *refusal;
  Json kept = Json::array();
  for (const auto& y : record.get("exercises"))
    if (text(y, "id") != yearId) kept.push_back(y);
  record["exercises"] = kept;
  if (text(record, "activeExerciseId") == yearId) {
    // The first remaining year in date order becomes active.
    const auto remaining = yearList(record);
    record["activeExerciseId"] = text(remaining.front().year, "id");
  }
  return withRecord(ws, id, std::move(record));
}

// yearKey is a key of `closedExercises`, not the id of a year. Removing that key is what unlocks
// the dates, as closedYearOf then no longer finds them. The removal and its log line go into the
// same record, so neither is stored without the other.
Result<Workspace> reopenYear(const Workspace& ws, const std::string& id, const std::string& yearKey,
                             const std::string& motif, const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  store::Record record = s->record;
  Json& closed = record.mut("closedExercises");
  if (!closed.is_object() || !closed.contains(yearKey))
    return refuse("EXERCICE_OUVERT", "L'exercice " + yearKey + " n'est pas clôturé.");
  if (isDeclared(closed[yearKey])) {
    Refusal r = refuse("EXERCICE_DECLARE", "L'exercice " + yearKey + " est déclaré : la déclaration est définitive, il ne se rouvre pas.");
    r.title = "Réouverture impossible";
    return r;
  }
  std::string reason = text::trim(motif);
  if (reason.empty()) return refuse("MOTIF_REQUIS", "Indiquez le motif de la réouverture : il est inscrit à l'historique.");
  // The limit is counted in UTF-16 units, not bytes, so an accented letter such as é counts once
  // though it takes two bytes in UTF-8. A longer reason is cut, not refused.
  if (utf8::utf16Length(reason) > 500) {
    std::u16string u = utf8::toUtf16(reason);
    u.resize(500);
    reason = utf8::fromUtf16(u);
  }
  // Copied before the erase below, because the log line needs the closing date and bounds that are
  // about to go.
  const Json before = closed[yearKey];
  Json record0 = Json{{"cle", "exercice " + yearKey},
                      {"type", "reouverture"},
                      {"motif", reason},
                      {"avant", Json{{"closedAt", before.contains("closedAt") ? before["closedAt"] : Json()},
                                     {"fiscalYearStart", text(before, "fiscalYearStart")},
                                     {"fiscalYearEnd", text(before, "fiscalYearEnd")}}},
                      {"apres", nullptr}};
  closed.erase(yearKey);
  record["journalModifs"] = appendLog(arrayOr(record, "journalModifs"), {record0}, author,
                                      LogContext{date::isoTimestamp(ctx.nowMillis), ctx.rng, std::nullopt});
  return withRecord(ws, id, std::move(record));
}

// Leaves the closed entry as it is and writes a reversing OD in the next open year, linked to it
// by key. The checks run from the entry to the target year, so the refusal names the first
// obstacle met.
Result<CorrectionPrepared> prepareCorrection(const Workspace& ws, const std::string& id, const std::string& key,
                                             const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  bool isOd = false;
  const Json* entry = findEntry(session, key, isOd);
  if (!entry) return refuse("ECRITURE_INCONNUE", "Aucune écriture ne porte la clé « " + key + " ».");
  const std::string origin = entryDate(session, key, *entry);
  const Json closed = objectOr(session, "closedExercises");
  const auto year = closedYearOf(origin, closed);
  if (!year) return refuse("EXERCICE_OUVERT", "L'écriture n'appartient pas à un exercice clos : elle se corrige directement.");
  if (!hasLinesToCorrect(*entry)) return refuse("SANS_LIGNES", "L'écriture d'origine n'a pas de lignes à corriger.");
  const std::string target = correctionTarget(session, *year);
  if (target.empty())
    return refuse("SANS_EXERCICE_OUVERT",
                  "Aucun exercice ouvert après l'exercice clos : crée l'exercice suivant pour y passer la correction.");
  // Asking twice for the same entry returns the pending correction with the workspace unchanged.
  // Once that correction is validated it no longer counts, and a new one can be prepared.
  for (const auto& od : arrayRef(session, "odManuelles"))
    if (text(od, "source") == "correction-exercice-clos" && text(od, "linkedEcritureId") == key && !truthy(od, "validated"))
      return CorrectionPrepared{ws, text(od, "id"), true};

  std::string safe;
  // Characters other than letters, digits, _ and - become _, so acc1::F/42 gives acc1__F_42. The
  // cast is needed because isalnum is undefined for negative char values. The time added to the id
  // tells successive corrections of one entry apart.
  for (char c : key) safe.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_');
  const std::string odId = "corr_" + safe + "_" + ids::base36(static_cast<std::uint64_t>(ctx.nowMillis));
  const Json meta = objectOr(*entry, "meta");
  const std::string ecNum = text(meta, "ecritureNum");
  const std::string label = text(*entry, "label");
  // The entry is named by its number if it has one, else by its quoted label, else by a general
  // word.
  const std::string what = !ecNum.empty() ? ecNum : !label.empty() ? "« " + label + " »" : std::string("l'écriture");
  Json lines = Json::array();
  // Each line is copied whole, account included, and its amounts are swapped: debit 120.00 and
  // credit 0 become debit 0 and credit 120.00. Together with the original, the effect on each
  // account is nil.
  for (const auto& l : arrayOr(*entry, "lines")) {
    Json c = l;
    c["debit"] = money::roundCents(number(l, "credit", 0.0));
    c["credit"] = money::roundCents(number(l, "debit", 0.0));
    lines.push_back(std::move(c));
  }
  const std::string iso = isoDateOf(origin);
  EntryEdits edits;
  // Dated on the first day of the open year, which is why the lock in writeEntries lets it pass.
  // `source`, `linkedEcritureId` and the null `validated` are what the search above looks for, so
  // they must change together. `meta` keeps the facts of the original as they stand now.
  edits.upsert(odId, Json{{"id", odId},
                             {"date", target},
                             {"label", "Correction de " + what + " du " + date::isoToFr(iso).value_or(iso)},
                             {"pieceRef", ""},
                             {"journal", "OD"},
                             {"lines", lines},
                             {"validated", nullptr},
                             {"source", "correction-exercice-clos"},
                             {"linkedEcritureId", key},
                             {"createdAt", date::isoTimestamp(ctx.nowMillis)},
                             {"meta", Json{{"exerciceOrigine", *year},
                                           {"exerciceOrigineDeclare", isDeclared(objectOr(closed, *year))},
                                           {"dateOrigine", iso},
                                           {"ecNumOrigine", ecNum},
                                           {"libelleOrigine", label}}}});
  auto written = writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx);
  if (!written.ok()) return written.refusal();
  return CorrectionPrepared{std::move(written).value(), odId, false};
}

// A correction can be offered only if the entry existed with lines to reverse and an open year
// follows. An addition has no `before`, so it gets the general advice. `action` appears only in
// the OD message.
Refusal closedEntryRefusal(const store::Record& session, Collection which, const std::string& key, const Json* before,
                           const std::string& year, const std::string& action) {
  const bool lines = before && hasLinesToCorrect(*before);
  const bool target = !correctionTarget(session, year).empty();
  const bool correctable = lines && target;
  std::string message;
  if (which == Collection::ecritures) {
    message = "Cette écriture appartient à un exercice clôturé : elle ne se modifie plus.";
    message += correctable ? " Sa correction se passe dans l'exercice ouvert, liée à elle."
                           : "\n\nCorrige dans l'exercice ouvert, ou rouvre l'exercice (Déclaration → Clôture).";
  } else {
    // The reason names what stops the correction, so the user knows what to do first.
    message = (action.empty() ? std::string("Modification") : action) + " : cette OD appartient à un exercice clôturé. ";
    if (correctable)
      message += "Sa correction se passe dans l'exercice ouvert, liée à elle.";
    else if (before && !lines)
      message += "L'écriture d'origine n'a pas de lignes à corriger.";
    else if (before)
      message += "Aucun exercice ouvert après l'exercice clos : crée l'exercice suivant pour y passer la correction.";
    else
      message += "Corrige dans l'exercice ouvert, ou rouvre l'exercice (Déclaration → Clôture).";
  }
  Refusal r = closedYearRefusal(year, message);
  // Replaces the code set by closedYearRefusal, so a caller can tell from the code alone whether
  // prepareCorrection is worth offering for the key in `entries`.
  r.code = correctable ? "EXERCICE_CLOS_CORRIGEABLE" : "EXERCICE_CLOS";
  r.entries = {key};
  return r;
}

namespace {

// What each touched key becomes (null when removed), in key order: only a closed year has anything to guard.
std::map<std::string, const Json*> afterEdits(const EntryEdits& edits) {
  // The map points into `edits`, which must outlive it. Removals are entered last, so a key that
  // is both written and removed counts as removed.
  std::map<std::string, const Json*> after;
  for (const auto& [k, v] : edits.upserts) after[k] = &v;
  for (const auto& k : edits.removals) after[k] = nullptr;
  return after;
}

// Declared ahead because the overloads below call it before its body appears.
std::optional<ClosedTouch> touchedIn(const store::Record& session, Collection which, const std::map<std::string, const Json*>& after,
                                     const std::map<std::string, const Json*>& before, const Json& closed,
                                     const store::Record* otherSession);

}  // namespace

// Collects the old value of each touched key, then leaves the decision to touchedIn. Bank-line
// entries are an object looked up by key; ODs are an array, read once and matched by id. The
// pointers go into `old`, which must stay unchanged during the call.
std::optional<ClosedTouch> closedYearTouched(const store::Record& session, Collection which, const Json& old,
                                             const EntryEdits& edits, const Json& closed, const store::Record* otherSession) {
  if (closed.empty() || edits.empty()) return std::nullopt;
  const auto after = afterEdits(edits);
  std::map<std::string, const Json*> before;
  if (which == Collection::ecritures) {
    if (old.is_object())
      for (const auto& [k, v] : after)
        if (const auto it = old.find(k); it != old.end()) before[k] = &*it;
  } else if (old.is_array()) {
    for (const auto& v : old)
      if (const auto it = after.find(text(v, "id")); it != after.end()) before[it->first] = &v;
  }
  return touchedIn(session, which, after, before, closed, otherSession);
}

std::optional<ClosedTouch> closedYearTouched(const store::Record& session, const store::ChunkedObject& old, const EntryEdits& edits,
                                             const Json& closed, const store::Record* otherSession) {
  if (closed.empty() || edits.empty()) return std::nullopt;
  const auto after = afterEdits(edits);
  std::map<std::string, const Json*> before;
  for (const auto& [k, v] : after)
    if (const Json* e = old.find(k)) before[k] = e;
  return touchedIn(session, Collection::ecritures, after, before, closed, otherSession);
}

std::optional<ClosedTouch> closedYearTouched(const store::Record& session, const store::ChunkedObject& old,
                                             const store::ChunkedObject& next, const Json& closed,
                                             const store::Record* otherSession) {
  if (closed.empty()) return std::nullopt;
  // Only the chunks the two states do not share are read.
  EntryEdits edits;
  // The old value is ignored here because the overload called below looks it up again by key. A
  // null `now` means that the key is gone from `next`.
  old.forEachDifference(next, [&](const std::string& k, const Json*, const Json* now) {
    if (now) edits.upsert(k, *now);
    else edits.remove(k);
  });
  return closedYearTouched(session, old, edits, closed, otherSession);
}

namespace {

// Returns at the first touched entry that falls in a closed year. The map is ordered by key, so
// the same edits name the same entry each time.
std::optional<ClosedTouch> touchedIn(const store::Record& session, Collection which, const std::map<std::string, const Json*>& after,
                                     const std::map<std::string, const Json*>& before, const Json& closed,
                                     const store::Record* otherSession) {
  // Bank-line dates indexed once when many entries are touched: looking each up in the statements made large
  // writes quadratic, and indexing them all made one click cost the whole book.
  std::map<std::string, std::string> lineDates;
  bool indexed = false;
  const auto lineDate = [&](const std::string& key) {
    const store::Record* sessions[] = {&session, otherSession};
    // For up to 8 keys the statements are searched directly, with an empty entry passed so that
    // entryDate goes straight to the key. Beyond that, the index is built at the first key that
    // needs it.
    if (after.size() <= 8) {
      for (const store::Record* s : sessions)
        if (s)
          if (std::string d = entryDate(*s, key, Json::object()); !d.empty()) return d;
      return std::string();
    }
    if (!indexed) {
      indexed = true;
      for (const store::Record* s : sessions) {
        if (!s) continue;
        for (const auto& a : arrayRef(*s, "bankAccounts")) {
          const Json* parsed = member(a, "parsed");
          if (!parsed || !parsed->is_object()) continue;
          // Account id, :: and fitid rebuild the entry key. emplace keeps the first value for a
          // key, so `session` wins over `otherSession`, as it does in the direct search.
          const std::string prefix = text(a, "id") + "::";
          for (const auto& t : arrayRef(*parsed, "transactions")) lineDates.emplace(prefix + text(t, "fitid"), text(t, "date"));
        }
      }
    }
    auto it = lineDates.find(key);
    return it == lineDates.end() ? std::string() : it->second;
  };
  // Only bank-line entries fall back on the statements. An OD without a date stays undated and so
  // matches no closed year.
  const auto dateOf = [&](const std::string& key, const Json& e) {
    if (std::string d = text(e, "date"); !d.empty() || which != Collection::ecritures) return d;
    return lineDate(key);
  };
  for (const auto& [key, n] : after) {
    const auto b = before.find(key);
    const Json* o = b == before.end() ? nullptr : b->second;
    // Writing back an equal value is not a change, so it passes even in a closed year.
    if (o && n && *o == *n) continue;
    // Both sides are tested: the old date stops an entry from leaving a closed year, the new one
    // stops it from entering. Moving an entry from closed 2023 to open 2024 is refused on its old
    // date.
    for (const Json* e : {o, n}) {
      if (!e) continue;
      const auto year = closedYearOf(dateOf(key, *e), closed);
      if (!year) continue;
      return ClosedTouch{*year, closedEntryRefusal(session, which, key, o, *year, o && n ? "Modification" : o ? "Suppression" : "Ajout")};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ClosedTouch> closedYearTouched(const store::Record& session, Collection which, const Json& old, const Json& next,
                                             const Json& closed, const store::Record* otherSession) {
  // With no closed year the comparison of the two states is skipped altogether.
  if (closed.empty()) return std::nullopt;
  return closedYearTouched(session, which, old, editsBetween(which, old, next), closed, otherSession);
}

// The whole set of edits passes or none does: a single entry in a closed year refuses them all,
// before the record is copied. A caller that needs part of them written must split them first.
Result<Workspace> writeEntries(const Workspace& ws, const std::string& id, Collection which, EntryEdits edits,
                               const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Json& closed = objectRef(session, "closedExercises");
  // One timestamp serves the whole call, so the changes written together carry the same time in
  // the log.
  const LogContext lc{date::isoTimestamp(ctx.nowMillis), ctx.rng, std::nullopt};
  if (which == Collection::ecritures) {
    if (auto t = closedYearTouched(session, session.entries(), edits, closed)) return t->refusal;
    // The other members stay shared with the state before; the entries copy the chunks the edits touch.
    store::Record record = session;
    // The log must be an array before a reference to it is taken for writeEdits; a missing or
    // wrongly typed one starts empty.
    if (!record.get("journalModifs").is_array()) record.set("journalModifs", Json::array());
    Json& log = record.mut("journalModifs");
    writeEdits(record.entriesMut(), std::move(edits), log, author, lc);
    return withRecord(ws, id, std::move(record));
  }
  const Json& old = arrayRef(session, "odManuelles");
  // The ODs get the same check before writing, with their own collection passed so that dates come
  // from the ODs alone.
  if (auto t = closedYearTouched(session, which, old, edits, closed)) return t->refusal;
  // The other members stay shared with the state before; the two written are copied once and changed in place.
  store::Record record = session;
  if (const Json* stored = record.find("odManuelles"); !stored || !stored->is_array()) record.set("odManuelles", old);  // wrong kind: empty
  Json& collection = record.mut("odManuelles");
  if (!record.get("journalModifs").is_array()) record.set("journalModifs", Json::array());
  Json& log = record.mut("journalModifs");
  writeEdits(which, collection, std::move(edits), log, author, lc);
  return withRecord(ws, id, std::move(record));
}

}  // namespace corvanel::ledger
