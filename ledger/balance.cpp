/*
 * Turns a session's records into the accounting views of one fiscal year: trial balance, account
 * ledger, journal and CSV exports. A YearWindow is settled first; assembleLines then gathers
 * openings, booked bank entries, booked ODs and hook-computed lines into one flat list, and
 * sumLines and generalLedger reduce that list. The journal takes another path: journalEntries
 * walks the booked entries itself and groups the computed lines, so openings and the
 * accrued-interest reversal stay out of it. Computed lines come from hooks passed as arguments;
 * installComputedLines keeps one process-wide set that callers can fetch and pass on.
 */
#include "ledger/balance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "core/csv.hpp"
#include "core/date.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/categorise.hpp"
#include "ledger/chart.hpp"
#include "ledger/company.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"
#include "ledger/session.hpp"

namespace corvanel::ledger {

using namespace jsonutil;

namespace {

constexpr const char* kOpeningLabel = "À-nouveau (report bilan d'ouverture N-1)";
constexpr const char* kLedgerOpeningLabel = "À-nouveau (report N-1)";
constexpr const char* kUnknownAccount = "(compte inconnu)";

// substr clamps to the length of s, so an account shorter than the prefix compares unequal instead
// of reading past its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Cash accounts by prefix. foldingMap leaves them out so that two bank accounts whose numbers
// normalise alike keep separate openings.
bool isTreasury(std::string_view num) {
  return startsWith(num, "512") || startsWith(num, "53") || startsWith(num, "58");
}

// Plain text comparison is enough because YYYY-MM-DD sorts in calendar order. Both bounds are
// included, and an empty date sorts before any start, so an undated record falls outside the year.
bool inWindow(const std::string& iso, const YearWindow& w) { return iso >= w.start && iso <= w.end; }

// A record's date (YYYY-MM-DD or YYYYMMDD, possibly with a time) as YYYY-MM-DD.
std::string isoDay(std::string_view d) {
  // Compact form: "20240315 10:30" is cut to "20240315" before conversion. The test is the absence
  // of a hyphen, so dates written with hyphens go to isoDateOf whole.
  if (d.size() >= 8 && d.find('-') == std::string_view::npos) return isoDateOf(d.substr(0, 8));
  return isoDateOf(d);
}

// Label from the company chart only: an account it lacks is shown as unknown, as OD validation warns.
std::string chartLabel(std::string_view num, const Chart& chart) {
  // The exact pass covers the whole chart before the normalised one starts, so an exact number
  // late in the chart still beats an earlier account that only matches once normalised.
  for (const Account& a : chart)
    if (a.num == num) return a.lib;
  const std::string wanted = normalizeAccountNumber(num);
  for (const Account& a : chart)
    if (normalizeAccountNumber(a.num) == wanted) return a.lib;
  return kUnknownAccount;
}

// Returned by value and rebuilt from the session's "pcg" at each call, so callers that label many
// lines build it once and keep it.
Chart sessionChart(const store::Record& session) {
  const Json* pcg = member(session, "pcg");
  return chartFromJson(pcg ? *pcg : Json());
}

// chartLabel through two hash maps, for writers that label every line of the year: the same answer (the
// first exact number, else the first of the same normalised number) without walking the chart per line.
class ChartLabels {
 public:
  explicit ChartLabels(const Chart& chart) {
    for (const Account& a : chart) {
      // try_emplace leaves an existing key alone, which is what makes the first account of the
      // chart win, as in chartLabel's walk.
      exact_.try_emplace(a.num, a.lib);
      normalised_.try_emplace(normalizeAccountNumber(a.num), a.lib);
    }
  }
  // The reference points into this object's maps or to unknown_, so it lives as long as the
  // ChartLabels and does not depend on the string passed in.
  const std::string& operator()(const std::string& num) const {
    if (auto it = exact_.find(num); it != exact_.end()) return it->second;
    if (auto it = normalised_.find(normalizeAccountNumber(num)); it != normalised_.end()) return it->second;
    return unknown_;
  }

 private:
  std::unordered_map<std::string, std::string> exact_, normalised_;
  // Held as a string member so that the lookup can return a reference in the unknown case too.
  std::string unknown_ = kUnknownAccount;
};

// The opening record of the year: the fiscal year's own when it holds per-account openings.
Json openingRecord(const store::Record& session, const YearWindow& w) {
  const Json years = arrayOr(session, "exercises");
  for (const auto& y : years) {
    // A window built without a fiscal year has an empty id; it must not match a year that lacks an
    // id, so it falls through to the session's top-level record.
    if (text(y, "id") != w.id || w.id.empty()) continue;
    const Json* b = member(y, "bilanOuverture");
    if (b && b->is_object() && member(*b, "soldesComptesOuverture") && (*b)["soldesComptesOuverture"].is_object())
      return *b;
  }
  return objectOr(session, "bilanOuverture");
}

// Normalised number -> chart account; treasury accounts are never folded.
std::unordered_map<std::string, std::string> foldingMap(const Chart& chart) {
  // Lets an opening saved under one spelling of a number land on the account the chart really
  // uses, so that it adds up with the year's movements in the same balance line.
  std::unordered_map<std::string, std::string> out;
  for (const Account& a : chart) {
    if (isTreasury(a.num)) continue;
    auto [it, inserted] = out.try_emplace(normalizeAccountNumber(a.num), a.num);
    // When several chart accounts share a normalised number, the first one stands unless it is not
    // a system account and a later one is; once a system account is held, nothing replaces it.
    if (!inserted && !isSystemAccount(it->second) && isSystemAccount(a.num)) it->second = a.num;
  }
  return out;
}

// Signed amount to debit or credit: 250 becomes a debit of 250, -250 a credit of 250. The side not
// concerned keeps its default.
AssembledLine lineAt(std::string date, std::string account, double amount, std::string label, std::string source,
                     std::string journal) {
  AssembledLine l;
  l.date = std::move(date);
  l.account = std::move(account);
  if (amount >= 0) l.debit = amount;
  else l.credit = -amount;
  l.label = std::move(label);
  l.source = std::move(source);
  l.journal = std::move(journal);
  return l;
}

// An entry line as assembled; nullopt for the empty line the editor adds.
std::optional<AssembledLine> entryLine(const Json& l) {
  // Only account, amounts and auxiliary fields are read here; date, label, source and journal are
  // the caller's to fill. A line with an amount but no account is kept, so its amount still counts
  // in the totals, and so is an account with zero amounts.
  AssembledLine a;
  a.account = text::trim(text(l, "account"));
  a.debit = number(l, "debit", 0.0);
  a.credit = number(l, "credit", 0.0);
  if (a.account.empty() && money::isZeroAmount(a.debit) && money::isZeroAmount(a.credit)) return std::nullopt;
  a.compAuxNum = text(l, "compAuxNum");
  a.compAuxLib = text(l, "compAuxLib");
  return a;
}

// The order of the arguments is the order of preference; the result is empty when they all are.
std::string firstNonEmpty(std::initializer_list<std::string> values) {
  for (const auto& v : values)
    if (!v.empty()) return v;
  return {};
}

// Runs one hook, if set, and appends its lines. Source and journal are only filled where the hook
// left them blank, so a hook can name its own.
void appendComputed(std::vector<AssembledLine>& out, const ComputedLines& hook, const store::Record& session,
                    const YearWindow& w, const std::optional<std::string>& instant, const char* source) {
  if (!hook) return;
  for (AssembledLine l : hook(session, w, instant)) {
    if (l.source.empty()) l.source = source;
    if (l.journal.empty()) l.journal = "OD";
    out.push_back(std::move(l));
  }
}

// Tells whether the user's own validated OD of this source already covers the year. Unlike
// isBooked it looks at the flag, source and date, not at the number of lines.
bool hasValidatedOd(const store::Record& session, std::string_view source, const YearWindow& w) {
  const Json& ods = arrayRef(session, "odManuelles");
  for (const auto& od : ods)
    if (text(od, "source") == source && truthy(od, "validated") && inWindow(isoDay(text(od, "date")), w)) return true;
  return false;
}

// Last year's accrued interest, still credited on 1688 at the opening, is consumed by this year's paid
// interest: the part paid is moved back so interest is not charged twice.
void appendAccrualReversal(std::vector<AssembledLine>& out, const store::Record& session, const YearWindow& w) {
  // A validated closing OD already makes this transfer; adding the computed one as well would move
  // the interest twice.
  if (hasValidatedOd(session, "cloture-interets-courus-contrep", w)) return;
  double accrued = 0;
  std::string accruedAccount;
  // Only opening lines ("an") count: a credit on 1688 booked during the year is this year's
  // accrual, not last year's.
  for (const auto& l : out)
    if (l.source == "an" && startsWith(l.account, "1688") && l.credit > 0) {
      accrued += l.credit;
      accruedAccount = l.account;
    }
  if (accrued <= money::kTolerance) return;
  double paid = 0;
  std::vector<std::pair<std::string, double>> byAccount;  // first-seen order: ties go to the first
  for (const auto& l : out) {
    // Paid interest means bank and OD debits on 661. Lines with the accrued-interest hook's
    // default source are left out, since they are not payments.
    if ((l.source != "banque" && l.source != "od") || !startsWith(l.account, "661")) continue;
    paid += l.debit;
    auto it = std::find_if(byAccount.begin(), byAccount.end(), [&](const auto& p) { return p.first == l.account; });
    if (it == byAccount.end()) byAccount.emplace_back(l.account, l.debit);
    else it->second += l.debit;
  }
  // The smaller of the two caps the transfer. With 300 accrued and 1200 paid, 300 moves; with 200
  // paid, only 200 moves and 100 stays on 1688.
  const double amount = money::roundCents(std::min(accrued, paid));
  if (amount <= money::kTolerance) return;
  // The credit goes to the 661 account with the largest debits. The strict comparison below keeps
  // the first seen on a tie.
  std::string interestAccount = "661100";
  double largest = 0;
  for (const auto& [acc, d] : byAccount)
    if (d > largest) {
      largest = d;
      interestAccount = acc;
    }
  const std::string label = "Reclassement intérêts courus N-1 (consommation à paiement)";
  // A debit on 1688 and an equal credit on 661, both on the first day of the year, so the pair
  // leaves the balance's debit and credit equal.
  out.push_back(lineAt(w.start, accruedAccount, amount, label, "reclass-int-courus", "OD"));
  out.push_back(lineAt(w.start, interestAccount, -amount, label, "reclass-int-courus", "OD"));
}

// French amount with two decimals; zero is written empty.
std::string journalAmount(double x) {
  // Works in whole cents to avoid floating-point digits. -1234.5 gives -123450 cents, then
  // "-1234,50"; 0.05 gives a remainder of 5, padded to "0,05". The sign is put back by hand
  // because the division runs on the absolute value.
  const std::int64_t c = money::toCents(x);
  if (c == 0) return {};
  const std::int64_t a = c < 0 ? -c : c;
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (c < 0 ? "-" : "") + std::to_string(a / 100) + "," + frac;
}

// Rounded to the cent, written as a number is (no fixed decimals) with a decimal comma.
std::string balanceAmount(double x) {
  // Unlike journalAmount, decimals are not padded: 1234.5 is written "1234,5".
  std::string s = json::formatNumber(money::roundCents(x));
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// A date that cannot be converted is shown as it stands rather than dropped.
std::string frDate(const std::string& iso) { return date::isoToFr(iso).value_or(iso); }

Json stringArray(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// An entry the books hold: validated, with two lines or more (one line balances nothing). The trial balance,
// the general ledger, the journal and the FEC (written from the journal) all take their entries from the two
// walks below, so they cannot disagree on which entries count.
bool isBooked(const Json* entry) {
  // Takes a pointer because member() yields null for a statement line that has no entry yet; such
  // a line is simply not booked.
  return entry && entry->is_object() && truthy(*entry, "validated") && arrayRef(*entry, "lines").size() >= 2;
}

struct BookedBankEntry {
  StatementLine line;
  // Not owned: it points into the session's records, so the session must outlive this value and
  // stay unchanged while it is in use.
  const Json* entry;
  std::string day;  // the statement line's date, YYYY-MM-DD
};

// The booked bank-line entries of the year, in statement order (date, then FITID); the statements hold only
// lines inside their ownership windows.
std::vector<BookedBankEntry> bookedBankEntries(const store::Record& session, const YearWindow& w) {
  std::vector<BookedBankEntry> out;
  const auto& ecritures = session.entries();
  for (auto& sl : statementLines(arrayRef(session, "bankAccounts"))) {
    const Json* entry = member(ecritures, sl.key);
    if (!isBooked(entry)) continue;
    // Read before sl is moved into the result below.
    std::string day = isoDay(sl.date);
    if (!inWindow(day, w)) continue;
    out.push_back(BookedBankEntry{std::move(sl), entry, std::move(day)});
  }
  return out;
}

// The booked ODs of the year, in the order of the collection, each with its day read once.
std::vector<std::pair<std::string, const Json*>> bookedOds(const store::Record& session, const YearWindow& w) {
  // The pointers refer to the session's own array, so they hold only while that collection is not
  // modified.
  std::vector<std::pair<std::string, const Json*>> out;
  for (const auto& od : arrayRef(session, "odManuelles"))
    if (isBooked(&od))
      if (std::string day = isoDay(text(od, "date")); inWindow(day, w)) out.emplace_back(std::move(day), &od);
  return out;
}

}  // namespace

Json AssembledLine::toJson() const {
  return Json{{"date", date},       {"account", account}, {"debit", debit},           {"credit", credit},
              {"label", label},     {"source", source},   {"journal", journal},       {"ref", ref},
              {"entryKey", entryKey}, {"compAuxNum", compAuxNum}, {"compAuxLib", compAuxLib}};
}

// An empty id means the active year. The result is nullopt for an id the company does not have, or
// when no usable end date is found.
std::optional<YearWindow> fiscalYearWindow(const store::Record& session, std::string_view exerciseId) {
  const Company company(session);
  const std::string wanted = exerciseId.empty() ? company.activeYearId() : std::string(exerciseId);
  const auto found = company.fiscalYear(wanted);
  // Only an unnamed year may go on to the top-level bounds; a wrong id must not silently yield
  // another period.
  if (!found && !exerciseId.empty()) return std::nullopt;
  // Without a fiscal year, the bounds an older record kept at its top level.
  const std::string end = isoDay(found ? found->endText() : text(session, "fiscalYearEnd"));
  // The end is the bound that cannot be guessed: without a valid one there is no window.
  if (!date::parseIso(end)) return std::nullopt;
  std::string start = isoDay(found ? found->startText() : text(session, "fiscalYearStart"));
  // A missing or unreadable start becomes 1 January of the closing year: an end of 2024-06-30
  // gives 2024-01-01.
  if (!date::parseIso(start)) start = end.substr(0, 4) + "-01-01";
  // The year is named after its end, so a period from 2023-07-01 to 2024-06-30 is 2024. parseIso
  // has accepted the end above, so atoi reads a checked date.
  return YearWindow{found ? found->idText() : std::string(), start, end, std::atoi(end.substr(0, 4).c_str())};
}

// Accepts a fiscal year's id or the calendar year in which it ends. An id match returns at once,
// even after another year has matched by its end, so ids take precedence.
Result<YearWindow> resolveYear(const store::Record& session, std::string_view ref) {
  if (ref.empty()) {
    if (auto w = fiscalYearWindow(session, "")) return *w;
    return refuse("EXERCICE_INCONNU", "Aucun exercice actif : créez ou choisissez un exercice.");
  }
  std::string byEnd;
  int ending = 0;
  for (const auto& y : Company(session).fiscalYears()) {
    if (y.idText() == ref)
      if (auto w = fiscalYearWindow(session, ref)) return *w;
    // The closing year is only counted here, and judged after the loop: two years ending on
    // 2024-06-30 and 2024-12-31 make "2024" ambiguous, and the caller must give the id.
    if (y.endText().substr(0, 4) == ref) {
      byEnd = y.idText();
      ++ending;
    }
  }
  if (ending > 1)
    return refuse("EXERCICE_AMBIGU", "Plusieurs exercices se terminent en " + std::string(ref) + " : donnez l'identifiant.");
  if (ending == 1)
    if (auto w = fiscalYearWindow(session, byEnd)) return *w;
  return refuse("EXERCICE_INCONNU", "Aucun exercice « " + std::string(ref) + " » dans cette société.");
}

// Openings are dated on the first day of the year with source "an", which appendAccrualReversal
// and generalLedger rely on to recognise them.
std::vector<AssembledLine> openingLines(const store::Record& session, const YearWindow& w) {
  std::vector<AssembledLine> out;
  const Json record = openingRecord(session, w);
  const Json soldes = objectOr(record, "soldesComptesOuverture");
  const auto fold = foldingMap(sessionChart(session));
  std::set<std::string> heldNormalised;
  bool has1209 = false;
  for (const auto& [key, value] : soldes.items()) {
    // Noted before the zero test, so a 1209 key with a zero amount still blocks the instalment
    // line below.
    has1209 = has1209 || startsWith(key, "1209");
    // A value that is not a number counts as zero and is skipped.
    const double amount = numberFrom(value).value_or(0.0);
    if (std::fabs(amount) < money::kTolerance) continue;
    const std::string normalised = normalizeAccountNumber(key);
    // Only openings with an amount are remembered: a bank account listed at zero can still take
    // the bank's own opening balance further down.
    heldNormalised.insert(normalised);
    const auto it = fold.find(normalised);
    out.push_back(lineAt(w.start, it == fold.end() ? key : it->second, amount, kOpeningLabel, "an", "AN"));
  }
  const double instalments = number(record, "acomptesDividendes", 0.0);
  // Used only when the per-account openings have no 1209, otherwise the instalments would be
  // carried forward twice.
  if (instalments > money::kTolerance && !has1209)
    out.push_back(lineAt(w.start, "1209", instalments, "À-nouveau — acomptes sur dividendes (reprise)", "an", "AN"));
  // A bank's own opening balance stands in only where the per-account openings say nothing of it.
  const Json& banks = arrayRef(session, "bankAccounts");
  for (const auto& b : banks) {
    const double amount = number(b, "soldeOuverture", 0.0);
    if (std::fabs(amount) < money::kTolerance) continue;
    std::string compte = text::trim(text(b, "compte"));
    if (compte.empty()) compte = "512000";
    // Compared in normalised form, so a different spelling of the number does not open the same
    // bank twice. The set is not extended here: two banks that share an account each add their own
    // balance.
    if (heldNormalised.count(normalizeAccountNumber(compte))) continue;
    out.push_back(lineAt(w.start, compte, amount, kOpeningLabel, "an", "AN"));
  }
  return out;
}

// The order of assembly carries meaning. generalLedger sorts by date with a stable sort, so lines
// of the same day keep this order, openings first; and the reversal reads the lines gathered
// before it, so it must come last.
std::vector<AssembledLine> assembleLines(const store::Record& session, const YearWindow& w,
                                         std::optional<std::string> instantDate, const ComputedLineHooks& hooks) {
  std::vector<AssembledLine> out = openingLines(session, w);

  const BankEntryLabels bankLabels(session);
  for (const auto& [sl, found, day] : bookedBankEntries(session, w)) {
    const Json& entry = *found;
    const Json& tx = *sl.transaction;
    const std::string ref = splitEntryKey(sl.key).second;
    const std::string entryLabel = bankLabels.shown(entry, tx);
    for (const auto& l : arrayRef(entry, "lines")) {
      auto a = entryLine(l);
      if (!a) continue;
      a->date = day;
      // The line's own label wins; otherwise it takes the one shown for the entry as a whole.
      a->label = firstNonEmpty({text(l, "label"), entryLabel});
      a->source = "banque";
      a->journal = "BQ";
      a->ref = ref;
      a->entryKey = sl.key;
      out.push_back(std::move(*a));
    }
  }

  appendComputed(out, hooks.depreciation, session, w, instantDate, "amort");

  for (const auto& [day, odp] : bookedOds(session, w)) {
    const Json& od = *odp;
    const Json& lines = arrayRef(od, "lines");
    const std::string journal = text::trim(text(od, "journal"));
    for (const auto& l : lines) {
      auto a = entryLine(l);
      if (!a) continue;
      a->date = day;
      // An OD without any label falls back on its source, then on "OD", so its lines are never
      // blank.
      a->label = firstNonEmpty({text(l, "label"), text(od, "label"), text(od, "source"), "OD"});
      a->source = "od";
      a->journal = journal.empty() ? "OD" : journal;
      a->ref = text(od, "pieceRef");
      a->entryKey = text(od, "id");
      out.push_back(std::move(*a));
    }
  }

  appendComputed(out, hooks.accruedInterest, session, w, instantDate, "interets-prorata");
  // Needs the openings for what was accrued and the bank and OD lines for what was paid, all of
  // them in out by now.
  appendAccrualReversal(out, session, w);
  return out;
}

Json BalanceLine::toJson() const {
  return Json{{"account", account}, {"lib", lib},     {"debit", debit},           {"credit", credit},
              {"solde", solde},     {"count", count}, {"sources", stringArray(sources)}, {"classe", classe}};
}

// The assembled lines are added on request only, since they hold the detail of the whole year.
Json BalanceResult::toJson(bool withLines) const {
  Json out = Json::object();
  Json ls = Json::array();
  for (const auto& l : lines) ls.push_back(l.toJson());
  out["lines"] = std::move(ls);
  out["totalDebit"] = totalDebit;
  out["totalCredit"] = totalCredit;
  out["balanced"] = balanced;
  Json counts = Json::object();
  for (const auto& [k, v] : countsBySource) counts[k] = v;
  out["countsBySource"] = std::move(counts);
  out["exerciseId"] = window.id;
  out["year"] = window.year;
  out["start"] = window.start;
  out["end"] = window.end;
  out["impot"] = impot;
  if (withLines) {
    Json a = Json::array();
    for (const auto& l : assembled) a.push_back(l.toJson());
    out["assembled"] = std::move(a);
  }
  return out;
}

// Gives today's date only when it falls inside the year; for a closed or future year, or an
// unreadable date, there is no instant date to hand to the hooks.
std::optional<std::string> screenInstantDate(const YearWindow& w, std::string_view todayIso) {
  const std::string today(todayIso);
  if (!date::parseIso(today) || !inWindow(today, w)) return std::nullopt;
  return today;
}

namespace {

// Fills the lines, totals and counts of r, which is expected to come from emptyBalance: lines are
// appended, not replaced.
void sumLines(BalanceResult& r, const store::Record& session, const std::vector<AssembledLine>& lines) {
  struct Sums {
    double debit = 0, credit = 0;
    int count = 0;
    std::set<std::string> sources;
  };
  std::map<std::string, Sums> byAccount;  // std::string order: accounts sort as text
  for (const auto& l : lines) {
    ++r.countsBySource[l.source];
    Sums& s = byAccount[l.account];
    s.debit += l.debit;
    s.credit += l.credit;
    // Counts only lines that carry an amount, whereas countsBySource counts every line. An account
    // with nothing but zero lines still appears, with a count of 0.
    if (!money::isZeroAmount(l.debit) || !money::isZeroAmount(l.credit)) ++s.count;
    s.sources.insert(l.source);
  }
  const ChartLabels labels(sessionChart(session));
  double totalDebit = 0, totalCredit = 0;
  for (const auto& [account, s] : byAccount) {
    BalanceLine b;
    b.account = account;
    b.lib = labels(account);
    b.debit = money::roundCents(s.debit);
    b.credit = money::roundCents(s.credit);
    // Taken from the unrounded sums, so the rounding of debit and credit does not add up in the
    // balance.
    b.solde = money::roundCents(s.debit - s.credit);
    b.count = s.count;
    b.sources.assign(s.sources.begin(), s.sources.end());
    b.classe = account.substr(0, 1);
    // Totals add the rounded account figures, so they agree with the column a reader can add up.
    totalDebit += b.debit;
    totalCredit += b.credit;
    r.lines.push_back(std::move(b));
  }
  r.totalDebit = money::roundCents(totalDebit);
  r.totalCredit = money::roundCents(totalCredit);
  r.balanced = money::amountsEqual(r.totalDebit, r.totalCredit);
}

BalanceResult emptyBalance(const store::Record& session) {
  BalanceResult r;
  r.impot = resolveRegime(resolveRegimeId(objectOr(session, "societe"))).impot;
  // These keys are present from the start, so a year without such lines reports 0 instead of
  // leaving the source out.
  for (const char* s : {"banque", "amort", "od"}) r.countsBySource[s] = 0;
  return r;
}

}  // namespace

// With no window the result stays empty but still carries the tax regime and the zero counts; it
// is not reported as an error, so callers needing one should go through resolveYear.
BalanceResult computeBalance(const store::Record& session, std::string_view exerciseId, std::optional<std::string> instantDate,
                             const ComputedLineHooks& hooks) {
  BalanceResult r = emptyBalance(session);
  const auto window = fiscalYearWindow(session, exerciseId);
  if (!window) return r;
  r.window = *window;
  r.assembled = assembleLines(session, *window, std::move(instantDate), hooks);
  sumLines(r, session, r.assembled);
  return r;
}

// For a caller that already has its lines. They are summed but not copied into assembled, which
// stays empty.
BalanceResult balanceOfLines(const store::Record& session, const YearWindow& window, const std::vector<AssembledLine>& lines) {
  BalanceResult r = emptyBalance(session);
  r.window = window;
  sumLines(r, session, lines);
  return r;
}

// Letters count as spreadsheet columns do, with no zero digit: 0 is A, 25 is Z. For 26, m starts
// at 27 and gives A, then m becomes 1 and gives another A, hence AA; 701 is ZZ and 702 is AAA.
std::string lettreCode(std::size_t n) {
  std::string out;
  for (std::size_t m = n + 1; m > 0; m = (m - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (m - 1) % 26));
  return out;
}

Json AccountLedger::toJson() const {
  Json ls = Json::array();
  for (const auto& l : lines)
    ls.push_back(Json{{"date", l.date},   {"journal", l.journal}, {"ref", l.ref},
                      {"label", l.label}, {"debit", l.debit},     {"credit", l.credit},
                      {"soldeCumule", l.soldeCumule}, {"lettre", l.lettre}});
  Json open = Json::array();
  // These are positions in lines, not amounts or references, so the two arrays must be read
  // together.
  for (auto i : nonLettrees) open.push_back(i);
  return Json{{"account", account},       {"lib", lib},           {"lines", std::move(ls)},
              {"totalDebit", totalDebit}, {"totalCredit", totalCredit}, {"solde", solde},
              {"lettrable", lettrable},   {"nonLettrees", std::move(open)}, {"soldeNonLettre", soldeNonLettre}};
}

std::vector<std::pair<std::string, std::string>> ledgerAccounts(const store::Record& session, const YearWindow& w,
                                                                const ComputedLineHooks& hooks) {
  return ledgerAccounts(session, assembleLines(session, w, std::nullopt, hooks));
}

std::vector<std::pair<std::string, std::string>> ledgerAccounts(const store::Record& session, const std::vector<AssembledLine>& lines) {
  // The set removes duplicates and sorts the accounts as text, the same order as the balance.
  std::set<std::string> accounts;
  for (const auto& l : lines) accounts.insert(l.account);
  const ChartLabels labels(sessionChart(session));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : accounts) out.emplace_back(a, labels(a));
  return out;
}

std::string defaultLedgerAccount(const store::Record& session, const YearWindow& w, const ComputedLineHooks& hooks) {
  return defaultLedgerAccount(ledgerAccounts(session, w, hooks));
}

// Takes the first supplier or customer account in list order. With the sorted list from
// ledgerAccounts, a 411 is chosen only when there is no 401. Without either it is the first
// account, and empty when there are no accounts.
std::string defaultLedgerAccount(const std::vector<std::pair<std::string, std::string>>& accounts) {
  for (const auto& [a, lib] : accounts)
    if (startsWith(a, "401") || startsWith(a, "411")) return a;
  return accounts.empty() ? std::string() : accounts.front().first;
}

AccountLedger generalLedger(const store::Record& session, const YearWindow& w, std::string_view account,
                            const ComputedLineHooks& hooks) {
  return generalLedger(session, account, assembleLines(session, w, std::nullopt, hooks));
}

AccountLedger generalLedger(const store::Record& session, std::string_view account, const std::vector<AssembledLine>& lines) {
  AccountLedger g;
  g.account = std::string(account);
  g.lib = chartLabel(account, sessionChart(session));
  std::vector<const AssembledLine*> mine;
  // Exact comparison: the account must be spelled as in the assembled lines, although its label is
  // also looked up in normalised form.
  for (const auto& l : lines)
    if (l.account == account) mine.push_back(&l);
  std::stable_sort(mine.begin(), mine.end(), [](const auto* a, const auto* b) { return a->date < b->date; });

  double running = 0, totalDebit = 0, totalCredit = 0;
  for (const AssembledLine* l : mine) {
    LedgerLine x;
    x.date = l->date;
    x.journal = l->journal;
    x.ref = l->ref;
    // Only the standard opening label is shortened; the separate text of the dividend instalments
    // is kept.
    x.label = l->source == "an" && l->label == kOpeningLabel ? kLedgerOpeningLabel : l->label;
    x.debit = money::roundCents(l->debit);
    x.credit = money::roundCents(l->credit);
    // Rounded at each step so that tiny binary errors do not build up over a long account.
    running = money::roundCents(running + x.debit - x.credit);
    x.soldeCumule = running;
    totalDebit += x.debit;
    totalCredit += x.credit;
    g.lines.push_back(std::move(x));
  }
  g.totalDebit = money::roundCents(totalDebit);
  g.totalCredit = money::roundCents(totalCredit);
  g.solde = money::roundCents(totalDebit - totalCredit);

  // Matching of debits with credits applies to accounts in 40 and 41 only; others return here with
  // no codes and no open lines.
  g.lettrable = startsWith(account, "40") || startsWith(account, "41");
  if (!g.lettrable) return g;
  // Lines are in date order, so both sides are too. A line is matched at most once, on either side. Each
  // debit takes the first unmatched credit of its amount: amounts are in cents here, so equal within half a
  // cent means the same number of cents, and the credits wait in one queue per amount (comparing every
  // debit with every credit made a large account quadratic).
  const std::size_t n = g.lines.size();
  std::vector<bool> matched(n, false);
  const auto isDebit = [&](std::size_t i) { return g.lines[i].debit > money::kTolerance; };
  const auto isCredit = [&](std::size_t i) { return g.lines[i].credit > money::kTolerance; };
  struct Waiting {
    std::vector<std::size_t> lines;  // credit lines of one amount, in line order
    std::size_t first = 0;           // those before it are all matched
  };
  std::unordered_map<std::int64_t, Waiting> credits;
  // Credits are queued for the whole account beforehand, so a debit can also take a credit dated
  // before it, such as an advance payment.
  for (std::size_t j = 0; j < n; ++j)
    if (isCredit(j)) credits[money::toCents(g.lines[j].credit)].lines.push_back(j);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A line with both sides may already have been used as the credit of an earlier debit.
    if (!isDebit(i) || matched[i]) continue;
    const auto it = credits.find(money::toCents(g.lines[i].debit));
    if (it == credits.end()) continue;
    Waiting& w = it->second;
    while (w.first < w.lines.size() && matched[w.lines[w.first]]) ++w.first;
    // A line holding both a debit and a credit of one amount is not its own pair: the next credit is.
    std::size_t k = w.first;
    if (k < w.lines.size() && w.lines[k] == i)
      for (++k; k < w.lines.size() && matched[w.lines[k]];) ++k;
    if (k >= w.lines.size()) continue;
    const std::size_t j = w.lines[k];
    matched[i] = matched[j] = true;
    g.lines[i].lettre = g.lines[j].lettre = lettreCode(pairs++);
  }
  double open = 0;
  for (std::size_t i = 0; i < n; ++i)
    if ((isDebit(i) || isCredit(i)) && !matched[i]) {
      g.nonLettrees.push_back(i);
      open += g.lines[i].debit - g.lines[i].credit;
    }
  g.soldeNonLettre = money::roundCents(open);
  return g;
}

namespace {
// A function-local static is built on first use, so hooks can be installed during start-up
// whatever the initialisation order of other files.
ComputedLineHooks& installedHooks() {
  static ComputedLineHooks hooks;
  return hooks;
}
}  // namespace

// Assigns in place: references returned earlier by installedComputedLines see the new hooks. No
// lock is taken, so install before other threads read them.
void installComputedLines(ComputedLineHooks hooks) { installedHooks() = std::move(hooks); }
const ComputedLineHooks& installedComputedLines() { return installedHooks(); }

// Entries come out in three runs: bank, ODs by date, then computed. Numbers are positions within
// the run's journal, recounted at each call, so validating an earlier entry shifts those after it.
std::vector<JournalEntry> journalEntries(const store::Record& session, const YearWindow& w, const ComputedLineHooks& hooks) {
  const ChartLabels labels(sessionChart(session));
  std::vector<JournalEntry> out;
  const auto add = [&](std::string day, const char* code, const char* journal, std::string number, std::string label,
                       std::string key, const Json& lines) {
    JournalEntry e{std::move(day), code, journal, std::move(number), std::move(label), std::move(key), {}, 0, 0};
    e.lines.reserve(lines.size());
    for (const auto& l : lines) {
      auto a = entryLine(l);
      if (!a) continue;
      e.debit += a->debit;
      e.credit += a->credit;
      // Bound before the account is moved below; it refers to the label table, not to the account,
      // so the move leaves it intact.
      const std::string& lib = labels(a->account);
      e.lines.push_back(JournalLine{std::move(a->account), lib, a->debit, a->credit});
    }
    e.debit = money::roundCents(e.debit);
    e.credit = money::roundCents(e.credit);
    out.push_back(std::move(e));
  };
  // Pads to six digits: 42 with prefix BQ gives BQ000042. Past 999999 the number simply grows
  // longer.
  const auto numbered = [](const char* prefix, int n) {
    std::string digits = std::to_string(n);
    return prefix + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
  };

  // Every bank account: the accountant's journal never depends on what the bank screen shows.
  int seq = 0;
  const BankEntryLabels bankLabels(session);
  for (auto& [sl, entry, day] : bookedBankEntries(session, w)) {
    const Json& lines = arrayRef(*entry, "lines");
    add(std::move(day), "BQ", "Banque", numbered("BQ", ++seq), bankLabels.shown(*entry, *sl.transaction),
        std::move(sl.key), lines);
  }

  // Booked ODs of the year by date, their day read once rather than in every comparison.
  auto ods = bookedOds(session, w);
  std::stable_sort(ods.begin(), ods.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // ODs restart at 1 under their own prefix. The computed entries further down carry on this
  // count, since they share the OD journal.
  seq = 0;
  for (auto& [day, od] : ods)
    add(std::move(day), "OD", "Opérations Diverses", numbered("OD", ++seq), text(*od, "label"), text(*od, "id"),
        arrayRef(*od, "lines"));

  // Computed lines (depreciation, accrued interest): one entry per source, date and key, as the FEC writes them.
  if (hooks.depreciation || hooks.accruedInterest) {
    std::vector<AssembledLine> computed;
    appendComputed(computed, hooks.depreciation, session, w, std::nullopt, "amort");
    appendComputed(computed, hooks.accruedInterest, session, w, std::nullopt, "interets-prorata");
    struct Group {
      std::string day, key, label;
      Json lines = Json::array();
    };
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& l : computed) {
      // The separator keeps the three parts from running into each other. groups.size() is the
      // position the group will take if the key is new; otherwise the iterator gives the existing
      // group.
      auto [it, inserted] = index.try_emplace(l.source + '\x1f' + l.date + '\x1f' + l.entryKey, groups.size());
      if (inserted) groups.push_back(Group{l.date, l.entryKey.empty() ? l.source : l.entryKey, l.label});
      // Rewritten in the shape of stored entry lines so that add can treat them like any other
      // entry.
      groups[it->second].lines.push_back(Json{{"account", l.account}, {"debit", l.debit}, {"credit", l.credit}});
    }
    // Sorted only once grouping is over: index holds positions that this sort makes stale.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.day < b.day; });
    for (auto& g : groups)
      add(std::move(g.day), "OD", "Opérations Diverses", numbered("OD", ++seq), std::move(g.label), std::move(g.key), g.lines);
  }
  return out;
}

Json JournalEntry::toJson() const {
  Json ls = Json::array();
  for (const auto& l : lines) ls.push_back(Json{{"account", l.account}, {"lib", l.lib}, {"debit", l.debit}, {"credit", l.credit}});
  return Json{{"date", date}, {"journalCode", journalCode}, {"journal", journal}, {"number", number}, {"label", label},
              {"key", key}, {"lines", ls}, {"debit", debit}, {"credit", credit}};
}

std::string journalCsv(const store::Record& session, const YearWindow& w, const ComputedLineHooks& hooks) {
  csv::Writer out;
  out.row(std::vector<std::string>{"Date", "Journal", "N° écriture", "Libellé", "N° compte", "Compte", "Débit",
                                   "Crédit"});
  for (const auto& e : journalEntries(session, w, hooks)) {
    for (const auto& l : e.lines)
      out.row(std::vector<csv::Cell>{csv::trusted(frDate(e.date)), csv::trusted(e.journal), csv::trusted(e.number),
                                     csv::outside(e.label), csv::outside(l.account), csv::outside(l.lib),
                                     csv::trusted(journalAmount(l.debit)), csv::trusted(journalAmount(l.credit))});
    out.row(std::vector<std::string>{"", "", e.number, "— Total écriture —", "", "", journalAmount(e.debit),
                                     journalAmount(e.credit)});
    // An empty row sets each entry apart from the next, after its total.
    out.row(std::vector<std::string>{});
  }
  return out.take();
}

std::string balanceCsv(const BalanceResult& balance) {
  csv::Writer out;
  out.row(std::vector<std::string>{"N° compte", "Libellé", "Débit", "Crédit", "Solde"});
  for (const auto& l : balance.lines) {
    std::string lib = l.lib;
    // A semicolon or line break in a label becomes a space, keeping the label on one line:
    // "Clients;divers" becomes "Clients divers".
    std::replace_if(lib.begin(), lib.end(), [](char c) { return c == ';' || c == '\r' || c == '\n'; }, ' ');
    out.row(std::vector<csv::Cell>{csv::outside(l.account), csv::outside(lib), csv::trusted(balanceAmount(l.debit)),
                                   csv::trusted(balanceAmount(l.credit)), csv::trusted(balanceAmount(l.solde))});
  }
  return out.take();
}

// Any other first character, such as 8, gives an empty name.
std::string className(char classe) {
  switch (classe) {
    case '1': return "Capitaux";
    case '2': return "Immobilisations";
    case '3': return "Stocks";
    case '4': return "Tiers";
    case '5': return "Financiers";
    case '6': return "Charges";
    case '7': return "Produits";
    default: return {};
  }
}

// Relies on the lines being sorted by account, as sumLines leaves them: a new total opens whenever
// the class changes, so unsorted lines would give the same class several totals.
std::vector<ClassTotal> classTotals(const BalanceResult& balance) {
  std::vector<ClassTotal> out;
  for (const auto& l : balance.lines) {
    if (out.empty() || out.back().classe != l.classe) out.push_back(ClassTotal{l.classe});
    out.back().debit += l.debit;
    out.back().credit += l.credit;
    out.back().solde += l.solde;
  }
  for (auto& t : out) {
    t.debit = money::roundCents(t.debit);
    t.credit = money::roundCents(t.credit);
    t.solde = money::roundCents(t.solde);
  }
  return out;
}

std::string journalCsvFileName() { return "journal.csv"; }
std::string balanceCsvFileName() { return "balance.csv"; }

}  // namespace corvanel::ledger
