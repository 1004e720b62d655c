/*
 * Turns the proposal computed from a FEC into the opening of a fiscal year plus records for
 * buildings, works, furniture, loans, securities and partner accounts. The record-level
 * applyFecTakeover does the work on a JSON copy of the company: it picks the target year, refuses
 * a closed one, then runs the chosen parts in a fixed order, because the opening needs the year's
 * id and works need the buildings already added. The parts that add records share addNew, which
 * skips those already present. The workspace-level overload computes the proposal, calls it and
 * swaps in the new session, while takeoverProposal uses the same year and opening helpers, so the
 * preview follows the same rules.
 */
#include "import/fec_takeover.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::import {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::member;
using ledger::jsonutil::number;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using store::Session;
using store::Workspace;

namespace {

// The bound is inclusive: 1000.00 and 1000.50 are the same record, 1000.51 is another.
constexpr std::int64_t kSameAmountCents = 50;  // amounts within 0.50 € are the same record
constexpr int kItemDefaultDuration = 10;
// Balance-sheet accounts the detailed openings leave to the asset, loan and securities records.
constexpr const char* kDescribedByRecords[] = {"21", "28", "29", "164", "261", "262", "271", "272", "503", "506", "508"};

bool sameAmount(double a, double b) { return std::llabs(money::toCents(a) - money::toCents(b)) <= kSameAmountCents; }

// Case and outer spaces are ignored. Two empty labels do not match; otherwise unnamed records
// would pass for one another.
bool sameLabel(const std::string& a, const std::string& b) {
  const std::string x = text::toLower(text::trim(a)), y = text::toLower(text::trim(b));
  return !x.empty() && x == y;
}

// "{n} bien ajouté" / "{n} biens ajoutés": every word takes the plural mark.
std::string counted(std::size_t n, const std::string& one, const std::string& many) {
  // Zero takes the singular, as French does: "0 bien ajouté".
  return std::to_string(n) + " " + (n > 1 ? many : one);
}

// Text that does not convert to a French date is returned as it came, so a message still shows
// something.
std::string frDate(const std::string& iso) {
  const auto fr = date::isoToFr(iso);
  return fr ? *fr : iso;
}

// ledger::createYear works on a workspace, so a lone record is wrapped in one. The session id here
// must stay the same as the one applyFecTakeover passes to createYear.
Workspace oneCompany(const store::Record& session) {
  Workspace ws;
  ws.sessions.push_back(std::make_shared<const Session>(Session{"sess_takeover", session}));
  ws.activeSessionId = "sess_takeover";
  return ws;
}

// The default decomposition of a building of unknown type; a plot of land alone carries one undepreciated part.
Json defaultComponents(bool land) {
  // The shares of a decomposition add up to 1 (0.6 + 0.2 + 0.1 + 0.1); a change to one share has
  // to be balanced by another.
  const auto c = [](const char* id, const char* label, double share, int years) {
    return Json{{"id", id}, {"label", label}, {"quotePart", share}, {"duree", years}};
  };
  if (land) return Json::array({c("c_bati", "Bâti", 1, 25)});
  return Json::array({c("c_gros_oeuvre", "Gros œuvre", 0.6, 40), c("c_facades", "Façades, étanchéité", 0.2, 25),
                      c("c_igt", "IGT (install. générales techniques)", 0.1, 18), c("c_agencements", "Agencements", 0.1, 10)});
}

// Straight-line depreciation of `base` over `years` from `start` to `until` (both YYYY-MM-DD): the first year
// counts whole months from the month of start, the year of `until` runs to that day, each charge rounded and
// capped at what remains.
double accumulated(double base, int years, const date::Date& start, const date::Date& until) {
  // An item that starts after `until` has no depreciation yet. Example of the whole path: 1200
  // over 5 years from 2023-07-15 to 2024-12-31 gives 240 a year, 6/12 of it (120) for 2023 and 240
  // for 2024, so 360.
  if (date::daysBetween(start, until) < 0) return 0;
  const double annual = base / years;
  const int first = date::yearOf(start), last = date::yearOf(until);
  double acc = 0;
  for (int v = first; v <= last; ++v) {
    // Stops once the base is used up. A mid-year start spreads n years over n + 1 calendar years,
    // and the last of them takes only what is left.
    const double remaining = money::roundCents(base - acc);
    if (remaining < money::kTolerance) break;
    // The month of start counts whole: July gives 12 - (7 - 1) = 6 months, whatever the day.
    double charge = v == first ? annual * (12.0 - (date::monthOf(start) - 1)) / 12.0 : std::min(annual, remaining);
    if (v == last) {
      // The + 1 counts both end days, so 1 January to 31 December gives exactly 1, in leap years
      // too.
      const double part = static_cast<double>(date::daysBetween(v == first ? start : date::make(v, 1, 1), until) + 1) /
                          date::daysInYear(v);
      // When start and end share a year, the smaller of the whole-month charge and the day-based
      // charge is kept: from 15 July to 31 December, 170/365 of the annual charge wins over 6/12.
      charge = v == first ? std::min(charge, annual * part) : charge * part;
    }
    acc += std::min(money::roundCents(charge), remaining);
  }
  return money::roundCents(acc);
}

// An empty `raison` means success, and callers test it before reading the other fields: `bienId`
// may already be filled when a later check fails, and `duree` then still holds its default.
struct Attachment {
  std::string bienId;
  int duree = kItemDefaultDuration;
  std::string raison;  // set when the item cannot be attached
};

// A works or furniture item goes to the single building acquired on or before its start, with the duration
// (1 to 50 years) that gives back the file's accumulated depreciation within 0.50 €.
Attachment attach(const Json& item, const Json& biens, const std::string& until) {
  Attachment a;
  const std::string start = text(item, "dateMiseEnService"), label = text(item, "label");
  std::vector<std::string> candidates;
  for (const auto& b : biens) {
    const std::string acquired = text(b, "acquisitionDate");
    // Dates are compared as text, which follows calendar order only because they are YYYY-MM-DD. A
    // building with no acquisition date is not a candidate.
    if (!acquired.empty() && acquired <= start) candidates.push_back(text(b, "id"));
  }
  if (candidates.empty()) {
    a.raison = "Aucun bien acquis au plus tard le " + frDate(start) + " : rattachez « " + label + " » à la main.";
    return a;
  }
  // With several possible buildings none is chosen; the item is refused with a reason the user can
  // act on.
  if (candidates.size() > 1) {
    a.raison = "Plusieurs biens acquis au plus tard le " + frDate(start) + " : choisissez celui de « " + label + " » à la main.";
    return a;
  }
  a.bienId = candidates.front();
  const double base = number(item, "montant"), fec = number(item, "amortissementsCumules");
  const auto from = date::parseIso(start), to = date::parseIso(until);
  if (!from || !to) {
    a.raison = "Date de mise en service illisible pour « " + label + " ».";
    return a;
  }
  // Tries durations from the shortest up and keeps the first that fits. For 10000 in service from
  // 2022-01-01, with 2000 accumulated at 2023-12-31, 9 years gives 2222.22 and is rejected, while
  // 10 years gives 2000 and is kept. For a fully depreciated item several durations fit, and the
  // shortest is returned.
  for (int years = 1; years <= 50; ++years)
    if (sameAmount(accumulated(base, years, *from, *to), fec)) {
      a.duree = years;
      return a;
    }
  a.raison = "Aucune durée de 1 à 50 ans ne retrouve l'amortissement cumulé du FEC (" + text::formatMoney(fec) + ") pour « " +
             label + " » : rattachez-le à la main.";
  return a;
}

// Both lists keep labels so that works and furniture can be merged into one report; the JSON gives
// the added ones as a count and the ignored ones by name.
struct PartReport {
  Json ajoutes = Json::array();  // labels
  Json ignores = Json::array();  // labels of records already there
  Json toJson() const { return Json{{"ajoutes", ajoutes.size()}, {"ignores", ignores}}; }
};

// Appends the stubs that are not already in `list` (same record by `same`).
template <typename Same, typename Build>
PartReport addNew(Json& list, const Json& stubs, Same same, Build build) {
  PartReport r;
  // A list missing from the record arrives here as null and becomes an array, even when nothing is
  // added to it.
  if (!list.is_array()) list = Json::array();
  for (const auto& stub : stubs) {
    // The search also covers records appended earlier in this loop, so two stubs of one proposal
    // that `same` equates give a single record.
    const bool present = std::any_of(list.begin(), list.end(), [&](const Json& e) { return same(e, stub); });
    // Partner stubs carry a `name` instead of a `label`, hence the fallback.
    const std::string label = text(stub, "label").empty() ? text(stub, "name") : text(stub, "label");
    if (present) {
      r.ignores.push_back(label);
      continue;
    }
    std::optional<Json> record = build(stub);
    // A stub that `build` turns down counts neither as added nor as ignored; the builder reports
    // it itself if it needs reporting.
    if (!record) continue;
    list.push_back(std::move(*record));
    r.ajoutes.push_back(label);
  }
  return r;
}

std::string addedText(const PartReport& r, const std::string& one, const std::string& many, const std::string& ignoredOne,
                      const std::string& ignoredMany) {
  std::string s = counted(r.ajoutes.size(), one, many);
  if (!r.ignores.empty()) s += " (" + counted(r.ignores.size(), ignoredOne, ignoredMany) + ")";
  return s;
}

}  // namespace

TakeoverYear takeoverYear(const store::Record& session, const std::string& lastDate) {
  TakeoverYear out;
  const auto last = date::parseIso(lastDate);
  // An unreadable date gives a year with all its fields empty.
  if (!last) return out;
  // A file may stop before its closing date (no entry on the last days): when the books hold the file's own
  // year, the next year starts after it; otherwise an existing year starting within the year after the file
  // is the next one, rather than a new year that would overlap it.
  const Json years = arrayOr(session, "exercises");
  // Default for a file ending 2024-12-31: the next year runs from 2025-01-01 to 2025-12-31.
  out.start = date::toIso(date::addDays(*last, 1));
  out.end = date::toIso(date::addMonths(*last, 12));
  // Covers a file that stops early: with a last date of 2024-12-20 and a 2024 year in the books,
  // the next year starts on 2025-01-01 and not on 2024-12-21. A last date equal to the year's end
  // needs no correction, hence the strict comparison.
  for (const auto& y : years)
    if (text(y, "fiscalYearStart") <= lastDate && lastDate < text(y, "fiscalYearEnd"))
      if (const auto end = date::parseIso(text(y, "fiscalYearEnd"))) {
        out.start = date::toIso(date::addDays(*end, 1));
        out.end = date::toIso(date::addMonths(*end, 12));
      }
  // Both pointers refer to elements of the local `years`, which must stay unchanged until they
  // have been read below.
  const Json* found = nullptr;
  const Json* firstAfter = nullptr;
  for (const auto& y : years) {
    const std::string start = text(y, "fiscalYearStart");
    if (start <= out.start && out.start <= text(y, "fiscalYearEnd")) found = &y;
    // Keeps the earliest year starting after the file and no later than the computed end. With a
    // last date of 2024-12-20 and only a 2025 year in the books, the computed span is 2024-12-21
    // to 2025-12-20, so the year starting 2025-01-01 is taken.
    if (start > lastDate && start <= out.end && (!firstAfter || start < text(*firstAfter, "fiscalYearStart"))) firstAfter = &y;
  }
  // A year that contains the computed start wins over one that merely begins later.
  if (!found) found = firstAfter;
  // The existing year's own dates replace the computed ones; `id` stays empty only when the year
  // has to be created, and toJson and applyFecTakeover rely on that.
  if (found) {
    out.id = text(*found, "id");
    out.label = text(*found, "label");
    out.start = text(*found, "fiscalYearStart");
    out.end = text(*found, "fiscalYearEnd");
  } else {
    out.label = "Exercice " + out.end.substr(0, 4);
  }
  return out;
}

Json TakeoverYear::toJson() const {
  return Json{{"id", id.empty() ? Json() : Json(id)}, {"label", label}, {"start", start}, {"end", end}, {"cree", id.empty()}};
}

Json takeoverOpeningBalances(const Json& proposal) {
  // The detailed openings leave out the accounts the asset, loan and securities records describe, but no
  // record brings those balances into the books: they are opened too, so the opening holds the whole closing
  // balance sheet and balances as the file did.
  Json soldes = objectOr(proposal, "soldesComptesOuverture");
  for (const auto& c : arrayOr(proposal, "comptes")) {
    const std::string account = text(c, "account");
    const double solde = number(c, "solde");
    // A detailed opening takes precedence over the balance in `comptes`, so no account is opened
    // twice, and negligible balances are left out.
    if (std::fabs(solde) < money::kTolerance || soldes.contains(account)) continue;
    // Matching is by prefix: 213100 falls under "21" and is added. An account outside these
    // prefixes that has no detailed opening stays out.
    if (std::any_of(std::begin(kDescribedByRecords), std::end(kDescribedByRecords),
                    [&](const char* p) { return account.rfind(p, 0) == 0; }))
      soldes[account] = money::roundCents(solde);
  }
  return soldes;
}

TakeoverParts TakeoverParts::fromJson(const Json& j) {
  TakeoverParts p;
  // Only a JSON `false` switches a part off: null, 0, the string "false" or an argument that is
  // not an object all leave it on.
  const auto on = [&](const char* key) {
    const Json* v = j.is_object() ? member(j, key) : nullptr;
    return !(v && v->is_boolean() && !v->get<bool>());
  };
  p.ouverture = on("ouverture");
  p.exercice = on("exercice");
  p.biens = on("biens");
  p.immobilisations = on("immobilisations");
  p.prets = on("prets");
  p.titres = on("titres");
  p.associes = on("associes");
  return p;
}

Result<TakeoverApplied> applyFecTakeover(const store::Record& session, const Json& proposal, const TakeoverParts& parts,
                                         const ledger::OpContext& ctx) {
  const std::string lastDate = text(proposal, "dateMax");
  const auto last = date::parseIso(lastDate);
  if (!last) return refuse("REPRISE_SANS_DATE", "Le fichier ne porte aucune date lisible : la reprise ne peut pas s'appliquer.");
  // The parts edit this copy, so a refusal halfway through leaves the caller's session as it was.
  Json record = session.toJson();
  TakeoverApplied out;
  out.report = Json{{"nbEcritures", number(proposal, "nbEcritures")}};
  std::vector<std::string> done;

  // The target year: the one after the file, or the active one.
  std::string yearId;
  bool created = false;
  // Computed before any change to the record, and `next` owns its strings, so nextStart and
  // nextEnd stay valid when `record` is replaced below.
  const TakeoverYear next = takeoverYear(store::Record(record), lastDate);
  const std::string &nextStart = next.start, &nextEnd = next.end;
  if (parts.exercice) {
    yearId = next.id;
  } else if (const auto w = ledger::fiscalYearWindow(store::Record(record), "")) {
    yearId = w->id;
  }
  // Falls back to the day the next year would start when that year does not exist yet or no active
  // year is found.
  std::string targetStart = nextStart;
  for (const auto& y : arrayOr(record, "exercises"))
    if (!yearId.empty() && text(y, "id") == yearId) targetStart = text(y, "fiscalYearStart");
  const Json closed = objectOr(record, "closedExercises");
  // Checked once, before the parts run, because the opening and the partner movements both land in
  // the target year.
  if (auto refusal = ledger::guardClosedYear(targetStart, closed, "appliquer la reprise FEC")) return *refusal;

  if (parts.exercice) {
    if (yearId.empty()) {
      auto grown = ledger::createYear(oneCompany(store::Record(record)), "sess_takeover", nextStart, nextEnd, "", ctx);
      if (!grown.ok()) return grown.refusal();
      // The whole record is replaced by the one createYear returns, so no reference into `record`
      // may be held across this line. The new year's id is then read from activeExerciseId, which
      // relies on the created year being the active one.
      record = grown.value().sessions.front()->record.toJson();
      yearId = text(record, "activeExerciseId");
      created = true;
    }
    record["activeExerciseId"] = yearId;
    for (const auto& y : arrayOr(record, "exercises"))
      if (text(y, "id") == yearId) {
        out.report["exercice"] = Json{{"id", yearId},
                                      {"label", text(y, "label")},
                                      {"start", text(y, "fiscalYearStart")},
                                      {"end", text(y, "fiscalYearEnd")},
                                      {"cree", created}};
        done.push_back("exercice « " + text(y, "label") + " » " + (created ? "créé et " : "") + "rendu actif (" +
                       frDate(text(y, "fiscalYearStart")) + " → " + frDate(text(y, "fiscalYearEnd")) + ")");
      }
  } else {
    out.report["exercice"] = nullptr;
  }

  // The opening record of the target year. The takeover sets it (a second one gives the same), marked as
  // entered by hand so that no derivation replaces it.
  if (parts.ouverture) {
    Json& years = record["exercises"];
    if (!years.is_array()) years = Json::array();
    Json* year = nullptr;
    for (auto& y : years)
      if (!yearId.empty() && text(y, "id") == yearId) year = &y;
    // Starts from the opening already there, so fields the proposal does not mention survive while
    // those it does carry are overwritten.
    Json opening = year ? objectOr(*year, "bilanOuverture") : objectOr(record, "bilanOuverture");
    const Json scalars = objectOr(proposal, "bilanOuverture");
    for (const auto& [k, v] : scalars.items()) opening[k] = v;
    const Json soldes = takeoverOpeningBalances(proposal);
    // The detailed openings are replaced as a whole, not merged. Amounts from an earlier takeover
    // therefore neither add up nor linger.
    opening["soldesComptesOuverture"] = soldes;
    // The bank's opening is in the detailed openings: the single bank figure would become, in books without
    // a bank account, the opening of a new one, and the bank would open twice.
    for (const auto& [account, amount] : soldes.items())
      if (account.rfind("512", 0) == 0) opening["soldeBanqueOuverture"] = 0;
    // An opened account the chart lacks joins it with the file's label, as the transcription does.
    Json& chart = record["pcg"];
    if (!chart.is_array()) chart = Json::array();
    std::set<std::string> known;
    for (const auto& a : chart) known.insert(ledger::normalizeAccountNumber(text(a, "num")));
    for (const auto& c : arrayOr(proposal, "comptes")) {
      const std::string account = text(c, "account");
      // Only accounts that are really opened join the chart. The insert both tests and records the
      // normalized number, so an account listed twice, or written differently in the chart, is not
      // added again.
      if (!soldes.contains(account) || !known.insert(ledger::normalizeAccountNumber(account)).second) continue;
      chart.push_back(Json{{"num", account}, {"lib", text(c, "lib").empty() ? account : text(c, "lib")}});
    }
    opening["_manual"] = true;
    // `opening` may have been copied from a derived opening, so the flags of that origin are
    // removed along with setting the manual mark.
    opening.erase("_autoDerived");
    opening.erase("_cascadeTronquee");
    // The company's own record is read by every year without openings of its own: it follows only when no
    // other year relies on it.
    bool companyLevel = !year;
    if (year) {
      (*year)["bilanOuverture"] = opening;
      // The target year is recognised by its address, which works only because the loop goes by
      // reference over the same array `year` points into. Each other year must have its own
      // detailed openings, or it would start reading these through the company's record.
      companyLevel = std::all_of(years.begin(), years.end(), [&](const Json& y) {
        return &y == year || member(objectOr(y, "bilanOuverture"), "soldesComptesOuverture") != nullptr;
      });
    }
    if (companyLevel) record["bilanOuverture"] = opening;
    out.report["ouverture"] = Json{{"nbComptes", soldes.size()}};
    done.push_back("bilan d'ouverture repris (" + counted(soldes.size(), "compte détaillé", "comptes détaillés") + ")");
  } else {
    out.report["ouverture"] = nullptr;
  }

  const auto rand4 = [&] { return ids::randomBase36(4, ctx.rng); };

  if (parts.biens) {
    const PartReport r = addNew(
        record["biens"], arrayOr(proposal, "biens"),
        [](const Json& e, const Json& s) {
          // The price alone is not enough: the date or the label must agree as well. A renamed
          // building is still found by its date, and one whose date was corrected by its label.
          return sameAmount(number(e, "prix"), number(s, "prix")) &&
                 (text(e, "acquisitionDate") == text(s, "acquisitionDate") || sameLabel(text(e, "label"), text(s, "label")));
        },
        [](const Json& s) -> std::optional<Json> {
          Json b = s;
          // A land share of 1 or more means there is no building to split into components.
          const bool land = number(s, "quotePartTerrain") >= 1;
          b["typologie"] = land ? "terrain" : "autre";
          b["composants"] = defaultComponents(land);
          const Json* d = member(s, "dureeAmortissement");
          // The duration is rounded to whole years and kept at 1 or more: 33.3 gives 33, 0.4 gives
          // 1. Without a number, 25 is used.
          b["amortDureeBati"] = d && d->is_number() ? std::max(1.0, std::round(d->get<double>())) : 25.0;
          b["source"] = "fec";
          return b;
        });
    out.report["biens"] = r.toJson();
    done.push_back(addedText(r, "bien ajouté", "biens ajoutés", "déjà présent", "déjà présents"));
  } else {
    out.report["biens"] = nullptr;
  }

  // Declared outside the block because the final message lists the refusals; it stays empty when
  // the part is off.
  Json refusedItems = Json::array();
  if (parts.immobilisations) {
    PartReport all;
    for (const char* kind : {"travaux", "mobilier"}) {
      const bool works = std::string(kind) == "travaux";
      Json stubs = Json::array();
      for (const auto& s : arrayOr(proposal, "immobilisationsLiees"))
        if (text(s, "kind") == kind) stubs.push_back(s);
      // Read after the buildings part has run, so works and furniture can be attached to a
      // building added by this same takeover.
      const Json biens = arrayOr(record, "biens");
      const PartReport r = addNew(
          record[works ? "travauxItems" : "mobilierItems"], stubs,
          [](const Json& e, const Json& s) {
            // The stub calls the account `compte` while the stored item calls it `compteImmo`; the
            // builder below writes the second name, which is what lets a later takeover recognise
            // the item.
            return text(e, "compteImmo") == text(s, "compte") && sameAmount(number(e, "montant"), number(s, "montant")) &&
                   (text(e, "dateMiseEnService") == text(s, "dateMiseEnService") ||
                    sameLabel(text(e, "label"), text(s, "label")));
          },
          [&](const Json& s) -> std::optional<Json> {
            const Attachment a = attach(s, biens, lastDate);
            // An item without a clear building or duration is not added. It is listed with its
            // reason in the report and again at the end of the message.
            if (!a.raison.empty()) {
              refusedItems.push_back(Json{{"label", text(s, "label")}, {"raison", a.raison}});
              return std::nullopt;
            }
            return Json{{"id", std::string(works ? "trav_fec_" : "mob_fec_") + text(s, "compte") + "_" + rand4()},
                        {"bienId", a.bienId},
                        {"label", text(s, "label")},
                        {"montant", number(s, "montant")},
                        {"duree", a.duree},
                        {"dateMiseEnService", text(s, "dateMiseEnService")},
                        {"compteImmo", text(s, "compte")},
                        {"amortissementsCumules", number(s, "amortissementsCumules")},
                        {"source", "fec"}};
          });
      for (const auto& l : r.ajoutes) all.ajoutes.push_back(l);
      for (const auto& l : r.ignores) all.ignores.push_back(l);
    }
    out.report["immobilisations"] = all.toJson();
    out.report["immobilisationsRefusees"] = refusedItems;
    done.push_back(addedText(all, "agencement ou mobilier rattaché", "agencements ou mobiliers rattachés", "déjà présent",
                             "déjà présents"));
  } else {
    out.report["immobilisations"] = nullptr;
  }

  if (parts.prets) {
    const PartReport r = addNew(
        record["prets"], arrayOr(proposal, "prets"),
        [](const Json& e, const Json& s) {
          const std::string account = text(s, "compte");
          // The account is enough on its own, whatever the amount, and is looked for under both
          // field names an existing loan may use. An empty account matches nothing, leaving the
          // label to decide.
          return (!account.empty() && (text(e, "compteEmprunt") == account || text(e, "compte") == account)) ||
                 sameLabel(text(e, "label"), text(s, "label"));
        },
        [](const Json& s) -> std::optional<Json> {
          Json p = s;
          p["compteEmprunt"] = text(s, "compte");
          // The loan starts without a repayment schedule.
          p["schedule"] = Json::array();
          p["source"] = "fec";
          return p;
        });
    out.report["prets"] = r.toJson();
    done.push_back(addedText(r, "prêt ajouté", "prêts ajoutés", "déjà présent", "déjà présents"));
  } else {
    out.report["prets"] = nullptr;
  }

  if (parts.titres) {
    const PartReport r = addNew(
        record["titresFinanciers"], arrayOr(proposal, "titres"),
        [](const Json& e, const Json& s) {
          // Gross value must agree within the tolerance, together with either the account or the
          // label.
          return sameAmount(number(e, "valeurBrute"), number(s, "valeurBrute")) &&
                 (text(e, "compte") == text(s, "compte") || sameLabel(text(e, "label"), text(s, "label")));
        },
        [](const Json& s) -> std::optional<Json> {
          Json t = s;
          t["source"] = "fec";
          return t;
        });
    out.report["titres"] = r.toJson();
    done.push_back(addedText(r, "titre ajouté", "titres ajoutés", "déjà présent", "déjà présents"));
  } else {
    out.report["titres"] = nullptr;
  }

  // Partners' balances as opening movements of the target year: a credit balance is money the partner
  // lent (a contribution), a debit balance money taken out.
  if (parts.associes) {
    std::string openingDate = targetStart;
    const PartReport r = addNew(
        record["mouvementsCca"], arrayOr(proposal, "associes"),
        [](const Json& e, const Json& s) {
          // The comment text is the key that finds an earlier takeover's movement, so it must stay
          // identical to the one written below; changing only one of them would add the partner's
          // opening a second time. The amount is not compared, so an existing movement keeps its
          // own.
          return ledger::jsonutil::truthy(e, "isOuverture") &&
                 text(e, "commentaire") == "Reprise FEC (" + text(s, "account") + ")";
        },
        [&](const Json& s) -> std::optional<Json> {
          // Here a positive balance is a credit: 1500 becomes a "versement" of 1500 and -200 a
          // "retrait" of 200. The amount is stored without sign, as the nature carries the
          // direction.
          const double solde = money::roundCents(number(s, "solde"));
          if (std::fabs(solde) < money::kTolerance) return std::nullopt;
          // The partner name matched in the proposal is preferred; otherwise the name from the
          // file is used.
          const std::string matched = text(s, "associeName");
          return Json{{"id", "mvt_fec_" + text(s, "account") + "_" + rand4()},
                      {"date", openingDate},
                      {"nature", solde > 0 ? "versement" : "retrait"},
                      {"associeName", matched.empty() ? text(s, "name") : matched},
                      {"montant", std::fabs(solde)},
                      {"commentaire", "Reprise FEC (" + text(s, "account") + ")"},
                      {"isOuverture", true}};
        });
    out.report["associes"] = r.toJson();
    done.push_back(addedText(r, "mouvement d'ouverture d'associé", "mouvements d'ouverture d'associés", "déjà présent",
                             "déjà présents"));
  } else {
    out.report["associes"] = nullptr;
  }

  const auto n = static_cast<long long>(number(proposal, "nbEcritures"));
  out.message = "✓ Reprise FEC appliquée (" + std::to_string(n) + " écritures analysées)";
  // Each part that is on adds a phrase even when it added no record, so `done` is empty only when
  // all parts are switched off.
  if (!done.empty()) {
    out.message += " : ";
    for (std::size_t i = 0; i < done.size(); ++i) out.message += (i ? " · " : "") + done[i];
    out.message += ".";
  } else {
    out.message += " : aucun poste choisi, rien n'a changé.";
  }
  for (const auto& r : refusedItems) out.message += "\n⚠ " + text(r, "raison");
  out.session = std::move(record);
  return out;
}

Json FecTakeoverOutcome::toJson() const { return Json{{"undoLabel", undoLabel}, {"message", message}, {"report", report}}; }

Json takeoverProposal(const FecRead& read, const store::Record& session, ids::Rng& rng) {
  Json out = fecTakeover(read, session, rng);
  // Uses the same function and last date as applyFecTakeover, so the year shown is the one opened
  // when `exercice` is on and the books have not changed in between.
  out["exerciceCible"] = takeoverYear(session, text(out, "dateMax")).toJson();
  out["nbComptesOuverture"] = takeoverOpeningBalances(out).size();
  return out;
}

Result<FecTakeoverOutcome> applyFecTakeover(const Workspace& ws, const std::string& sessionId, const std::string& fileName,
                                            const FecRead& read, const TakeoverParts& parts,
                                            const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  const Json proposal = fecTakeover(read, s->record, ctx.rng);
  auto applied = applyFecTakeover(s->record, proposal, parts, ctx);
  if (!applied.ok()) return applied.refusal();
  FecTakeoverOutcome out;
  // Copying the workspace copies pointers to constant sessions. Only the matching entry is then
  // pointed at a new Session, so `ws` and the other companies keep their data. The record is moved
  // out, which relies on a single session having this id.
  out.workspace = ws;
  for (auto& session : out.workspace.sessions)
    if (session->id == sessionId) session = std::make_shared<const Session>(Session{sessionId, std::move(applied.value().session)});
  out.undoLabel = "Import FEC « " + fileName + " » : " +
                  std::to_string(static_cast<long long>(number(proposal, "nbEcritures"))) + " écritures";
  out.message = std::move(applied.value().message);
  out.report = std::move(applied.value().report);
  return out;
}


Result<FecTakeoverOutcome> applyFecTakeoverChange(store::Context& ctx, const std::string& sessionId,
                                                  const std::string& fileName, const FecRead& read,
                                                  const TakeoverParts& parts) {
  // The takeover runs inside the callback on the workspace it receives, so the proposal comes from
  // those books rather than from an earlier preview.
  return ledger::changeNamedByOutcome<FecTakeoverOutcome>(ctx, sessionId, [&](const Workspace& ws, const ledger::OpContext& op) {
    return applyFecTakeover(ws, sessionId, fileName, read, parts, op);
  });
}

}  // namespace corvanel::import
