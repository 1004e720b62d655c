/*
 * Places the transactions of a bank statement, read from a file or sent by a connector, into the
 * books of one company. importStatement works through the questions that need an answer, then
 * hands over to a placement function that builds the account's new list, writes accounts, chart
 * and registry, and finally writes the entries. That order matters, because proposals and partner
 * names are looked up against a session that already holds the new lines. Lines and entries are
 * tied by the key "{accountId}::{fitid}", so each fitid must be settled before any key is built
 * from it. Functions take a workspace and return a new one or a refusal, which leaves the caller's
 * workspace as it was.
 */
#include "import/placement.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/date.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "import/bank_names.hpp"
#include "import/ofx.hpp"
#include "ledger/books.hpp"
#include "ledger/categorise.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"
#include "ledger/tagging.hpp"

namespace corvanel::import {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::arrayRef;
using ledger::jsonutil::member;
using ledger::jsonutil::number;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::objectOrNull;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {

// ---------------------------------------------------------------------------------------------------------
// Reading records.

std::int64_t centsOf(const Json& tx) { return money::toCents(number(tx, "amount")); }
// The date the bank gave. A line moved out of a closed year carries it in dateReelle while date
// holds the booking day; for other lines the two are the same thing.
std::string realDate(const Json& tx) {
  std::string d = text(tx, "dateReelle");
  return d.empty() ? text(tx, "date") : d;
}
// A line given a derived fitid keeps the bank's one: re-imports still recognise it.
std::string baseFitid(const Json& tx) {
  // An empty or absent fitidOrigine means the line still has the fitid it came with.
  std::string o = text(tx, "fitidOrigine");
  return o.empty() ? text(tx, "fitid") : o;
}
// Identity of a movement for re-imports: bank fitid, real date and amount in cents. An amount of
// -12.50 enters as -1250, so two doubles that differ by a rounding tail still compare equal. The
// \x1f separator keeps the neighbouring parts from running into each other.
std::string dedupeKey(const Json& tx) {
  return baseFitid(tx) + '\x1f' + realDate(tx) + '\x1f' + std::to_string(centsOf(tx));
}
// An existing line is present under the bank's fitid and real date, and under the fitid and booking date it
// has here, which are what an exported statement carries: re-importing that file adds nothing.
void insertPresent(std::unordered_set<std::string>& present, const Json& tx) {
  present.insert(dedupeKey(tx));
  // Without either field the second key would equal the first one, so it is built only for lines
  // that were renamed or shifted.
  if (tx.contains("fitidOrigine") || tx.contains("dateReelle"))
    present.insert(text(tx, "fitid") + '\x1f' + text(tx, "date") + '\x1f' + std::to_string(centsOf(tx)));
}

// Keeps only object elements, so positions in the result can differ from those in the raw array.
// Any index kept from an overlap search refers to this filtered list, and code that uses such an
// index must build its list in the same way.
Json transactionsOf(const Json& statement) {
  Json out = Json::array();
  for (const auto& t : arrayOr(statement, "transactions"))
    if (t.is_object()) out.push_back(t);
  return out;
}
// An account whose parsed is not an object is treated as having no lines yet.
Json parsedOf(const Json& account) { return objectOrNull(account, "parsed"); }
Json accountTransactions(const Json& account) {
  const Json p = parsedOf(account);
  return p.is_object() ? transactionsOf(p) : Json::array();
}

std::string bankCodeOf(const Json& statement) { return text::trim(text(objectOr(statement, "bank"), "id")); }
std::string bankNameOf(const Json& statement) { return text::trim(text(objectOr(statement, "bank"), "name")); }
std::string accountNumberOf(const Json& statement) {
  return text::trim(text(objectOr(statement, "bank"), "account"));
}
// Makes account numbers comparable whatever their grouping or case: "fr76 3000 1" becomes
// "FR7630001". Spaces and tabs are dropped; other punctuation stays and still makes two numbers
// differ.
std::string squeezeUpper(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return text::toUpper(out);
}

// Dates are compared as text, which is calendar order for YYYYMMDD. Ties go by fitid, also as
// text, so "A-10" comes before "A-2"; the stable sort keeps arrival order when both are equal.
void sortTransactions(Json& list) {
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    const std::string da = text(a, "date"), db = text(b, "date");
    if (da != db) return da < db;
    return text(a, "fitid") < text(b, "fitid");
  });
}

// Position of the first account with this id, or -1. Callers test for the negative value before
// they cast to an unsigned index.
int findAccount(const Json& accounts, const std::string& id) {
  for (std::size_t i = 0; i < accounts.size(); ++i)
    if (text(accounts[i], "id") == id) return static_cast<int>(i);
  return -1;
}

std::string accountLabel(const Json& account) {
  const std::string l = text::trim(text(account, "label"));
  return l.empty() ? bankDisplayName(account) : l;
}

// Accepts both forms of date: an ISO day becomes YYYYMMDD and anything isoToCompact declines comes
// back unchanged, so an already compact date passes through.
std::string compactDate(std::string_view d) {
  if (auto c = date::isoToCompact(d)) return *c;
  return std::string(d);
}
// Reads the first eight characters, so a date followed by a time still prints as a day. Text that
// is no date is shown as it stands rather than hidden.
std::string frDate(std::string_view compact) {
  if (auto d = date::parseCompact(compact.substr(0, std::min<std::size_t>(8, compact.size())))) return date::toFr(*d);
  return std::string(compact);
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Calls fn(fitid, entry) for every entry of an account (keys "{accountId}::{fitid}"), in key order.
template <typename F>
void forEachAccountEntry(const Json& ecritures, const std::string& accountId, F&& fn) {
  // The map is sorted by key, so the entries of one account form one run: lower_bound finds its
  // start and the loop stops at the first foreign key. The "::" in the prefix keeps account "a1"
  // from picking up the keys of "a10". The callback must not alter the map while it is walked.
  if (!ecritures.is_object()) return;
  const auto& map = ecritures.get_ref<const Json::object_t&>();
  const std::string prefix = accountId + "::";
  for (auto it = map.lower_bound(prefix); it != map.end() && startsWith(it->first, prefix); ++it)
    fn(it->first.substr(prefix.size()), it->second);
}

// A full six-digit number under 512, such as 512100. The bare "512" or "51210A" is not taken as
// the ledger number of a bank account.
bool isBank512(std::string_view num) {
  if (num.size() != 6 || !startsWith(num, "512")) return false;
  return std::all_of(num.begin() + 3, num.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One line is enough, and the test is on the prefix, so subdivisions such as 455100 count as well.
bool hasLineOn455(const Json& entry) {
  for (const auto& l : arrayOr(entry, "lines"))
    if (startsWith(text::trim(text(l, "account")), "455")) return true;
  return false;
}

Refusal unknownAccount(const std::string& id) {
  return refuse("COMPTE_BANCAIRE_INCONNU", "Compte bancaire introuvable : " + id + ".");
}

// ---------------------------------------------------------------------------------------------------------
// Keys that stay unique inside an account.

// Hands out "{fitid}-2", "-3", … when a newcomer's fitid is already a line of the account. A derived fitid
// also avoids every entry key of the account, so that it never inherits someone else's entry.
class FitidAllocator {
 public:
  // Registers a fitid that a line of the account holds. All lines that stay must be taken before
  // the first claim, otherwise a newcomer could be given the fitid of one of them.
  void take(const std::string& fitid) { lines_.insert(fitid); }
  // Registers a fitid that has an entry. It blocks derived fitids only: a newcomer whose own fitid
  // has an entry but no line keeps that fitid and so meets the entry again.
  void reserve(const std::string& fitid) { keys_.insert(fitid); }
  // The fitid the newcomer keeps: its own when no line has it, else the first free derived one.
  std::string claim(const std::string& fitid) {
    // Only lines are tested here, not entry keys. In an overwrite the old line is gone but its
    // entry is still there, and the file's copy has to get the same key back to stay attached to
    // it.
    if (!lines_.count(fitid)) {
      lines_.insert(fitid);
      return fitid;
    }
    // Suffixes start at 2, since the line that holds the plain fitid counts as the first. With a
    // line "A1" and an entry under "A1-2", claiming "A1" tries "A1-2", finds it reserved, returns
    // "A1-3" and leaves the counter at 4.
    int& k = next_[fitid];
    if (k < 2) k = 2;
    std::string candidate;
    do {
      candidate = fitid + "-" + std::to_string(k++);
    } while (lines_.count(candidate) || keys_.count(candidate));
    // The derived fitid is taken at once, so a later line whose own fitid happens to be the same
    // text is renamed in its turn.
    lines_.insert(candidate);
    return candidate;
  }

 private:
  std::unordered_set<std::string> lines_;
  std::unordered_set<std::string> keys_;
  // Next suffix to try for each fitid, so a long run of equal fitids does not restart from 2 every
  // time.
  std::unordered_map<std::string, int> next_;
};

// Gives a newcomer a free fitid; true when it had to be derived.
bool placeNewcomer(Json& tx, FitidAllocator& alloc) {
  // Changes the line in place, so keys and candidate lists must be built from it after this call.
  const std::string own = text(tx, "fitid");
  const std::string kept = alloc.claim(own);
  if (kept == own) return false;
  // An origin already present is kept: it names the bank's fitid, whereas the current one may
  // itself be a derived value.
  if (!tx.contains("fitidOrigine")) tx["fitidOrigine"] = own;
  tx["fitid"] = kept;
  return true;
}

// To be called before the first claim, with the entries as they stand before the import removes or
// moves any of them.
void takeEntryKeys(FitidAllocator& alloc, const Json& ecritures, const std::string& accountId) {
  forEachAccountEntry(ecritures, accountId, [&](const std::string& fitid, const Json&) { alloc.reserve(fitid); });
}

// ---------------------------------------------------------------------------------------------------------
// Closed years.

struct Shifted {
  // Lines to go on with, in their incoming order, some with a new date. The two counters feed the
  // closed-year notice.
  Json kept = Json::array();
  int shifted = 0;
  int dropped = 0;
};
// Runs each line through shiftOutOfClosedYear. No value back means that no open year follows, so
// the line is dropped and counted; a date that differs from the original counts as shifted; the
// rest pass through unchanged.
Shifted shiftAll(const store::Record& session, const Json& transactions) {
  const Json closed = objectOr(session, "closedExercises");
  const Json years = arrayOr(session, "exercises");
  Shifted out;
  for (const auto& t : transactions) {
    auto s = shiftOutOfClosedYear(closed, years, t);
    if (!s) {
      ++out.dropped;
      continue;
    }
    if (text(*s, "date") != text(t, "date")) ++out.shifted;
    out.kept.push_back(std::move(*s));
  }
  return out;
}

// Leaves title and lines empty when nothing was shifted or dropped, so an ordinary import carries
// no notice.
void closedYearNotice(PlacementOutcome& o) {
  if (o.shifted == 0 && o.dropped == 0) return;
  o.closedYearTitle = "Exercice clôturé";
  if (o.shifted > 0)
    o.closedYearLines.push_back(std::to_string(o.shifted) +
                                " opération(s) d'un exercice clôturé datée(s) au 1er jour de l'exercice ouvert "
                                "(date réelle conservée).");
  if (o.dropped > 0)
    o.closedYearLines.push_back(std::to_string(o.dropped) +
                                " opération(s) d'un exercice clôturé non importée(s) : aucun exercice ouvert ne suit.");
}

// ---------------------------------------------------------------------------------------------------------
// Lines outside every fiscal year.

}  // namespace

// Counts the lines whose date falls in no fiscal year, words a message about them, and proposes
// the year that would hold the earliest one. The proposal fields stay empty when that year would
// overlap an existing one.
OutsideYears outsideYears(const store::Record& session, const Json& transactions) {
  OutsideYears o;
  const Json years = arrayOr(session, "exercises");
  // Both ends are inclusive. Year bounds are made compact first so that they compare as text with
  // the compact dates of the lines.
  const auto inAYear = [&](const std::string& d) {
    for (const auto& y : years)
      if (compactDate(text(y, "fiscalYearStart")) <= d && d <= compactDate(text(y, "fiscalYearEnd"))) return true;
    return false;
  };
  for (const auto& t : transactions) {
    const std::string d = text(t, "date").substr(0, 8);
    // A date that cannot be read belongs to no year either, but it is left out here because it
    // could not serve as a bound of the period announced.
    if (!date::parseCompact(d) || inAYear(d)) continue;
    ++o.count;
    if (o.from.empty() || d < o.from) o.from = d;
    if (d > o.to) o.to = d;
  }
  if (o.count == 0) return o;
  o.message = o.count == 1 ? "1 opération importée, datée du " + frDate(o.from) +
                                 ", n'appartient à aucun exercice : elle n'apparaîtra qu'une fois son exercice créé."
                           : std::to_string(o.count) + " opérations importées, du " + frDate(o.from) + " au " +
                                 frDate(o.to) +
                                 ", n'appartiennent à aucun exercice : elles n'apparaîtront qu'une fois leur exercice créé.";
  // The year that holds the first of them ends on the company's closing day ("DD/MM", else 31/12).
  const std::string closing = text(objectOr(session, "societe"), "dateCloture");
  // Used when the closing day is missing, not of the form DD/MM, or out of range.
  unsigned day = 31, month = 12;
  if (closing.size() == 5 && closing[2] == '/' && std::isdigit(static_cast<unsigned char>(closing[0])) &&
      std::isdigit(static_cast<unsigned char>(closing[1])) && std::isdigit(static_cast<unsigned char>(closing[3])) &&
      std::isdigit(static_cast<unsigned char>(closing[4]))) {
    const unsigned d = static_cast<unsigned>(std::stoi(closing.substr(0, 2))),
                   m = static_cast<unsigned>(std::stoi(closing.substr(3, 2)));
    // Day and month are taken together or not at all. A day the month lacks, such as 31/02, passes
    // here and is brought back to the month's last day by closingIn.
    if (m >= 1 && m <= 12 && d >= 1 && d <= 31) day = d, month = m;
  }
  const date::Date first = *date::parseCompact(o.from);
  // The closing day in a given year, cut to the length of the month: 29/02 gives the 28th in 2023
  // and the 29th in 2024.
  const auto closingIn = [&](int y) {
    const unsigned dd = std::min(day, static_cast<unsigned>(date::daysInMonth(y, month)));
    return date::Date{std::chrono::year{y}, std::chrono::month{month}, std::chrono::day{dd}};
  };
  // The closing day of the same calendar year is tried first, then the next one if it already lies
  // before the line. With closing 30/06 and a first line on 15/08/2024, 30/06/2024 is too early,
  // so the year ends on 30/06/2025 and starts on 01/07/2024.
  date::Date end = closingIn(date::yearOf(first));
  if (date::daysBetween(first, end) < 0) end = closingIn(date::yearOf(first) + 1);
  const std::string start = date::toIso(date::addDays(date::addMonths(end, -12), 1)), endIso = date::toIso(end);
  // Two periods overlap when each starts no later than the other ends. In that case count and
  // message are still returned, without a year to create.
  for (const auto& y : years)
    if (start <= text(y, "fiscalYearEnd") && text(y, "fiscalYearStart") <= endIso) return o;
  o.yearStart = start;
  o.yearEnd = endIso;
  o.yearLabel = "Exercice " + endIso.substr(0, 4);
  return o;
}

// Null when every dated line has its year. A null "exercice" beside a message means that there are
// lines outside but no year is proposed for them.
Json OutsideYears::toJson() const {
  if (count == 0) return nullptr;
  return Json{{"count", count},
              {"du", from},
              {"au", to},
              {"message", message},
              {"exercice", yearStart.empty() ? Json()
                                             : Json{{"fiscalYearStart", yearStart},
                                                    {"fiscalYearEnd", yearEnd},
                                                    {"label", yearLabel}}}};
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// Entries.

// The proposal for a new line, with its partner when a line is on 455.
std::optional<Json> proposal(ledger::Categoriser& rules, const store::Record& session, const Json& tx,
                             const std::string& compte) {
  // No rule result, or one that is not an object, means no entry for this line.
  auto e = rules.categorise(tx, compte);
  if (!e || !e->is_object()) return std::nullopt;
  Json entry = std::move(*e);
  // A proposal starts out unvalidated, whatever the rule engine returned; the overwrite later
  // counts truthy values of this field as validated entries.
  entry["validated"] = nullptr;
  // The partner is searched only when a line is on 455 and no name is set, so a name supplied by
  // the rule wins over the text match.
  if (hasLineOn455(entry) && text(entry, "associeName").empty()) {
    if (auto p = matchPartner(arrayOr(objectOr(session, "societe"), "associes"), tx)) entry["associeName"] = *p;
  }
  return entry;
}

// Fills missing partner names on 455 entries; entries dated in a closed year stay as they are.
int fillPartnerNames(const store::Record& session, Json& ecritures) {
  // Changes the collection in place and returns the number of entries that received a name. The
  // session must already hold the lines, since the partner is read from the line's text and an
  // entry without its line is skipped.
  const Json associes = arrayOr(objectOr(session, "societe"), "associes");
  if (associes.empty() || !ecritures.is_object()) return 0;
  const Json closed = objectOr(session, "closedExercises");
  // Index the lines once: account id -> fitid -> transaction.
  std::unordered_map<std::string, const Json*> lines;
  // The index keeps pointers into the session record, so that record has to stay alive and
  // unchanged until the loop over the entries is done.
  const Json* accounts = member(session, "bankAccounts");
  if (!accounts || !accounts->is_array()) return 0;
  for (const auto& a : *accounts) {
    const std::string id = text(a, "id");
    const Json* parsed = member(a, "parsed");
    if (!parsed || !parsed->is_object()) continue;
    const Json* list = member(*parsed, "transactions");
    if (!list || !list->is_array()) continue;
    for (const auto& t : *list)
      if (t.is_object()) lines.emplace(id + "::" + text(t, "fitid"), &t);
  }
  int n = 0;
  for (auto it = ecritures.begin(); it != ecritures.end(); ++it) {
    Json& e = it.value();
    if (!e.is_object() || !text(e, "associeName").empty() || !hasLineOn455(e)) continue;
    const auto line = lines.find(it.key());
    if (line == lines.end()) continue;
    // The date tested is that of the bank line, as elsewhere when an entry is checked against
    // closed years.
    if (ledger::closedYearOf(text(*line->second, "date"), closed)) continue;
    if (auto p = matchPartner(associes, *line->second)) {
      e["associeName"] = *p;
      ++n;
    }
  }
  return n;
}

// Proposals for the candidates (never over an existing entry), then partner names; written through the
// entry writer against a session already holding the new lines.
Result<Workspace> writeProposals(const Workspace& ws, const std::string& sessionId, Json ecritures,
                                 const std::vector<std::pair<std::string, Json>>& candidates,
                                 const std::string& accountIdForAll, const std::string& compteForAll,
                                 const std::map<std::string, std::string>& compteOf, int& entriesAdded,
                                 const Author& author, const OpContext& ctx,
                                 std::vector<ledger::RuleIssue>* issues = nullptr) {
  // The session is expected to exist, as callers have just written its accounts. It is the
  // workspace after writeAccounts, so it has the new lines but still the old entries, and
  // comparing those with the collection passed in shows what to write or remove.
  const store::Record& session = ws.find(sessionId)->record;
  const Json closed = objectOr(session, "closedExercises");
  // Patterns compiled once for the whole file.
  ledger::Categoriser rules(session);
  for (const auto& [accountId, tx] : candidates) {
    const std::string key = accountId + "::" + text(tx, "fitid");
    // An existing entry wins, validated or not. This keeps the work done on a line whose fitid
    // survives an overwrite, and the entry that was moved from a FEC line.
    if (ecritures.contains(key)) continue;
    // A line left in a closed year gets no proposal: that year's entries no longer change.
    if (ledger::closedYearOf(text(tx, "date"), closed)) continue;
    // An import names one account and its ledger number; a synchronisation passes empty strings
    // and a map from account to number. An account found in neither gets an empty number.
    const auto c = compteOf.find(accountId);
    const std::string compte = accountId == accountIdForAll ? compteForAll : (c == compteOf.end() ? "" : c->second);
    if (auto e = proposal(rules, session, tx, compte)) {
      ecritures[key] = std::move(*e);
      ++entriesAdded;
    }
  }
  // Covers the whole collection, not only the new proposals, so older 455 entries without a name
  // are filled in on the same occasion.
  fillPartnerNames(session, ecritures);
  ledger::tagEntries(session, ecritures);
  if (issues) *issues = rules.issues();
  // The account gained lines: the older lines nobody booked are tried again with today's rules.
  const auto recategorised = [&](Result<Workspace> w) -> Result<Workspace> {
    if (!w.ok()) return w;
    auto pass = recategoriseLines(w.value(), sessionId, author, ctx);
    if (!pass.ok()) return pass.refusal();
    // The caller's counter therefore includes older lines that this pass has booked, not only
    // those of the statement.
    entriesAdded += static_cast<int>(pass.value().updated.size());
    if (issues)
      for (auto& i : pass.value().issues)
        if (std::none_of(issues->begin(), issues->end(), [&](const auto& x) { return x.ruleId == i.ruleId; }))
          issues->push_back(std::move(i));
    return std::move(pass.value().workspace);
  };
  // Nothing proposed, filled, tagged, moved or removed: the entry writer is not called at all.
  if (ecritures == objectOr(session, "ecritures")) return recategorised(ws);
  // Copies: the collection itself moves into the writer.
  Json proposals = Json::array();
  // Entries are looked up again by key after names and tags were set. A candidate that already had
  // an entry is included too, so its accounts are also checked against the chart.
  for (const auto& [accountId, tx] : candidates)
    if (const Json* e = member(ecritures, accountId + "::" + text(tx, "fitid"))) proposals.push_back(*e);
  // The author is copied so that the mark "import" applies to these entries and not to the pass
  // that follows, which gets the author as received.
  Author a = author;
  a.via = "import";
  // Proposals, partner names and tags are found over the whole collection: what differs is written.
  auto written = ledger::writeEntries(
      ws, sessionId, ledger::Collection::ecritures,
      ledger::editsBetween(ledger::Collection::ecritures, ledger::jsonutil::objectRef(session, "ecritures"), ecritures), a, ctx);
  if (!written.ok()) return written;
  // A rule's account the chart lacks joins it now, as accounts in use do when the books load.
  const store::Record& after = written.value().find(sessionId)->record;
  ledger::Chart chart = ledger::chartFromJson(after.get("pcg"));
  // Pointers into proposals, which must not grow from here on or they would dangle.
  std::vector<const Json*> proposed;
  for (const auto& e : proposals) proposed.push_back(&e);
  // An empty answer means that the chart already had each account in use, so it is not rewritten.
  if (ledger::addUsedAccounts(chart, proposed).empty()) return recategorised(std::move(written));
  return recategorised(ledger::setSessionField(written.value(), sessionId, "pcg", ledger::chartToJson(chart)));
}

// Writes accounts, chart (a "Banque - {label}" account for each new 512) and the registry.
Result<Workspace> writeAccounts(const Workspace& ws, const std::string& sessionId, const Json& accounts,
                                const std::vector<std::pair<std::string, std::string>>& newChartAccounts) {
  // Chains up to three field writes, each on the workspace returned by the one before. The first
  // refusal ends the chain and the partly updated workspace is discarded.
  const store::Record& session = ws.find(sessionId)->record;
  auto next = ledger::setSessionField(ws, sessionId, "bankAccounts", accounts);
  if (!next.ok()) return next;
  if (!newChartAccounts.empty()) {
    Json pcg = arrayOr(session, "pcg");
    std::set<std::string> nums;
    for (const auto& a : pcg) nums.insert(text(a, "num"));
    bool added = false;
    for (const auto& [num, lib] : newChartAccounts) {
      // A number already in the chart keeps the label it has there. Adding each new number to the
      // set also stops a repeat within the list itself.
      if (nums.count(num)) continue;
      pcg.push_back(Json{{"num", num}, {"lib", lib}});
      nums.insert(num);
      added = true;
    }
    if (added) {
      next = ledger::setSessionField(next.value(), sessionId, "pcg", std::move(pcg));
      if (!next.ok()) return next;
    }
  }
  // Rebuilt from the full account list after each write, so that the registry used by allocateFor
  // follows the accounts. A missing or malformed registry starts empty.
  const Json* reg = member(session, "bankCompteRegistry");
  const Json registry = reg && reg->is_object() ? *reg : Json::object();
  return ledger::setSessionField(next.value(), sessionId, "bankCompteRegistry",
                                 ledger::updatedRegistry(registry, accounts));
}

// Numbers a new bank account must not receive. Entries are searched as well as the chart, because
// a number may be in use on a line without being listed in the chart. The set removes repeats and
// gives a sorted result.
std::vector<std::string> reservedBankNumbers(const store::Record& session) {
  std::set<std::string> out;
  for (const auto& a : arrayOr(session, "pcg"))
    if (isBank512(text(a, "num"))) out.insert(text(a, "num"));
  const Json ecritures = objectOr(session, "ecritures");
  for (const auto& e : ecritures)
    for (const auto& l : arrayOr(e, "lines"))
      if (const std::string n = text::trim(text(l, "account")); isBank512(n)) out.insert(n);
  return {out.begin(), out.end()};
}

// The probe has the shape of a stored account, so the fingerprint of a statement is computed by
// the same function as for accounts. The result depends on the accounts passed in, which must
// include any added earlier in the same operation. An empty string means that no number is free.
std::string allocateFor(const store::Record& session, const Json& accounts, const Json& statement) {
  const Json probe{{"accountNumber", accountNumberOf(statement)}, {"parsed", statement}};
  const Json* reg = member(session, "bankCompteRegistry");
  return ledger::allocateBankLedgerAccount(ledger::bankFingerprint(probe), accounts, reservedBankNumbers(session),
                                           reg && reg->is_object() ? *reg : Json::object());
}

// A name made of "Banque " and a digit holds a bank code, not a name: "Banque 30004" is unknown,
// "Banque Populaire" is not. The size test comes before the character at index 7 is read.
bool isUnknownBank(const std::string& name) {
  return name.empty() || (startsWith(name, "Banque ") && name.size() > 7 && name[7] >= '0' && name[7] <= '9');
}

// Filters by the active year only when asked and when that year has both bounds; without bounds
// all lines go through. Callers apply it before shifting, so that a line outside the active year
// is judged on its own date and not on the day it would be moved to.
Json limited(const store::Record& session, const Json& transactions, bool limitToYear) {
  if (!limitToYear) return transactions;
  const auto b = activeYearBounds(session);
  return b ? limitToBounds(transactions, *b) : transactions;
}

// Period of a merge: the earliest start and the latest end, empty values ignored.
Json widestPeriod(const Json& a, const Json& b) {
  // A missing bound never wins over a known one. Merging 20240101–20240331 with 20240215–20240430
  // gives 20240101–20240430. The comparison is on text, so both periods need the same date form.
  auto pick = [](const std::string& x, const std::string& y, bool earliest) {
    if (x.empty()) return y;
    if (y.empty()) return x;
    return earliest ? std::min(x, y) : std::max(x, y);
  };
  return Json{{"start", pick(text(a, "start"), text(b, "start"), true)},
              {"end", pick(text(a, "end"), text(b, "end"), false)}};
}

// The account's statement after a merge: bank, currency, period and balance from the file.
void refreshStatement(Json& account, const Json& statement, Json transactions, bool filePeriod) {
  // Empty values in the statement do not erase what the account already knows. The label and
  // ledger number of the account are not touched here.
  if (const std::string n = accountNumberOf(statement); !n.empty()) account["accountNumber"] = n;
  if (const std::string n = bankNameOf(statement); !n.empty()) account["bankName"] = n;
  Json parsed = parsedOf(account);
  if (!parsed.is_object()) parsed = Json::object();
  // A copy from before the update: currency, period and balance below are decided by comparing the
  // old statement with the new one, while parsed is being overwritten.
  const Json before = parsed;
  parsed["transactions"] = std::move(transactions);
  if (statement.contains("bank")) parsed["bank"] = statement["bank"];
  // The account's own currency comes first, then the file's, then EUR.
  std::string currency = text(before, "currency");
  if (currency.empty()) currency = text(statement, "currency");
  parsed["currency"] = currency.empty() ? "EUR" : currency;
  // After an overwrite the file alone tells the period covered; after an addition the lines of
  // both remain, so the period spans both.
  parsed["period"] = filePeriod ? objectOr(statement, "period")
                                : widestPeriod(objectOr(before, "period"), objectOr(statement, "period"));
  const MergedBalance bal = mergeBalance(before, statement);
  parsed["balance"] = bal.balance;
  parsed["balanceDate"] = bal.balanceDate;
  account["parsed"] = std::move(parsed);
}

// ---------------------------------------------------------------------------------------------------------
// The merge plan: what a merge does to one account's lines and entries, computed before anything is written.

struct MergePlan {
  Json transactions = Json::array();  // the account's new list, sorted
  std::vector<Json> candidates;       // lines that may receive a proposal
  std::vector<std::string> removedKeys;
  int added = 0, skipped = 0, shifted = 0, dropped = 0, renamed = 0, validatedRemoved = 0;
};

// Works out the merge without writing, which lets previewTarget and mergeStatement rely on the
// same counts. Order matters: shift, register the lines that stay, place the newcomers, sort, then
// list the entries left without a line.
MergePlan planMerge(const store::Record& session, const Json& account, const Json& incomingRaw, Strategy strategy) {
  MergePlan plan;
  const std::string accountId = text(account, "id");
  const Json closed = objectOr(session, "closedExercises");
  const Json ecritures = objectOr(session, "ecritures");
  const Json existing = accountTransactions(account);
  // Done before the duplicate test. The shift records dateReelle, and dedupeKey reads it, so a
  // movement that an earlier import had moved to another day is recognised.
  Shifted sh = shiftAll(session, incomingRaw);
  plan.shifted = sh.shifted;
  plan.dropped = sh.dropped;

  FitidAllocator alloc;
  takeEntryKeys(alloc, ecritures, accountId);
  Json list = Json::array();
  std::unordered_set<std::string> present;
  // An overwrite forgets the lines of open years and keeps those of closed ones. Forgotten lines
  // are not registered, so the file's copies can take back the same fitids and with them the same
  // entries.
  if (strategy == Strategy::replace) {
    // Closed-year lines stay with their entries; the file's copy of one of them is the same movement.
    for (const auto& t : existing)
      if (ledger::closedYearOf(text(t, "date"), closed)) {
        list.push_back(t);
        insertPresent(present, t);
      }
    for (const auto& t : list) alloc.take(text(t, "fitid"));
  } else {
    for (const auto& t : existing) {
      list.push_back(t);
      insertPresent(present, t);
      alloc.take(text(t, "fitid"));
    }
  }
  for (auto& t : sh.kept) {
    // Present holds only lines that were there before, never those of the file. Two equal lines
    // "A1" in one file are thus both kept, the second as "A1-2" with fitidOrigine "A1"; importing
    // the file again skips both, since each gives the key of a stored line.
    if (present.count(dedupeKey(t))) {
      ++plan.skipped;
      continue;
    }
    // The copies below are made after this call, so list and candidates carry the final fitid.
    if (placeNewcomer(t, alloc)) ++plan.renamed;
    list.push_back(t);
    plan.candidates.push_back(t);
    ++plan.added;
  }
  sortTransactions(list);

  // An entry goes when its fitid is no longer in the new list. Closed-year lines are in that list,
  // so their entries stay, and a line the file brings back under the same fitid keeps its entry as
  // well. An addition removes nothing.
  if (strategy == Strategy::replace) {
    std::unordered_set<std::string> inList;
    for (const auto& t : list) inList.insert(text(t, "fitid"));
    forEachAccountEntry(ecritures, accountId, [&](const std::string& f, const Json& e) {
      if (inList.count(f)) return;
      plan.removedKeys.push_back(accountId + "::" + f);
      if (truthy(member(e, "validated"))) ++plan.validatedRemoved;
    });
  }
  plan.transactions = std::move(list);
  return plan;
}

// Refuses the removal of an entry whose line lies in a closed year (the writer cannot see a vanished line).
std::optional<Refusal> guardRemovals(const store::Record& session, const Json& account, const std::vector<std::string>& keys) {
  // To be called with the account as it was before the merge, because the dates of the vanished
  // lines are found only there.
  if (keys.empty()) return std::nullopt;
  const Json closed = objectOr(session, "closedExercises");
  std::unordered_map<std::string, std::string> dates;
  for (const auto& t : accountTransactions(account)) dates.emplace(text(t, "fitid"), text(t, "date"));
  const std::string prefix = text(account, "id") + "::";
  for (const auto& k : keys) {
    const auto d = dates.find(k.substr(prefix.size()));
    // An entry without a line has no date to test and may be removed.
    if (d == dates.end()) continue;
    if (auto r = ledger::guardClosedYear(d->second, closed, "supprimer l'écriture " + k)) {
      // The refusal names the first entry that blocks; the search stops there.
      r->entries = {k};
      return r;
    }
  }
  return std::nullopt;
}

std::string importLabel(const std::string& label, int n) {
  return "Import OFX « " + label + " » (" + std::to_string(n) + " opération" + pluralS(n) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

std::string pluralS(long long n) { return n > 1 ? "s" : ""; }

Json DuplicateHit::toJson() const {
  return Json{{"sessionId", sessionId},
              {"societe", societe},
              {"accountLabel", accountLabel},
              {"overlap", overlap},
              {"incoming", incoming}};
}

// Looks for another company that already holds this statement, a sign that the wrong one is open.
// A shared line is one with the same fitid and the same cents. Scores are kept per account and not
// summed over the company.
std::optional<DuplicateHit> detectDuplicateCompany(const Workspace& ws, const std::string& activeId,
                                                   const Json& transactions) {
  std::unordered_set<std::string> identities;
  int incoming = 0;
  // The array is wrapped in an object so that transactionsOf can drop the elements that are not
  // objects.
  for (const auto& t : transactionsOf(Json{{"transactions", transactions}})) {
    const std::string f = text(t, "fitid");
    // Lines without a fitid can prove nothing, so they enter neither the set nor the total that
    // the 60 % is measured against.
    if (f.empty()) continue;
    ++incoming;
    identities.insert(f + "|" + std::to_string(centsOf(t)));
  }
  // Fewer than ten identified lines are too few to reach the minimum score below.
  if (incoming < 10) return std::nullopt;
  std::optional<DuplicateHit> best;
  for (const auto& s : ws.sessions) {
    if (!s || s->id == activeId) continue;
    for (const auto& a : arrayOr(s->record, "bankAccounts")) {
      const Json list = accountTransactions(a);
      if (list.size() < 10) continue;
      int score = 0;
      for (const auto& t : list)
        if (identities.count(text(t, "fitid") + "|" + std::to_string(centsOf(t)))) ++score;
      // At least ten shared lines and 60 % of the file (integer test: 5 × score ≥ 3 × incoming).
      if (score < 10 || 5LL * score < 3LL * incoming) continue;
      // Only a strictly higher score replaces the best one, so the first account met wins a tie.
      if (best && score <= best->overlap) continue;
      std::string societe = text::trim(text(objectOr(s->record, "societe"), "denomination"));
      best = DuplicateHit{s->id, societe.empty() ? s->id : societe, accountLabel(a), score, incoming};
    }
  }
  return best;
}

Json TargetSuggestion::toJson() const { return Json{{"accountId", accountId}, {"exact", exact}}; }

// Runs two full passes: bank code and account number first, then bank code alone. An exact match
// further down the list therefore beats an approximate one at its head. Exact is what
// importStatement needs to go on without asking.
std::optional<TargetSuggestion> suggestTarget(const Json& bankAccounts, const Json& statement) {
  const std::string code = bankCodeOf(statement);
  const std::string number = squeezeUpper(accountNumberOf(statement));
  if (!bankAccounts.is_array()) return std::nullopt;
  if (!code.empty() && !number.empty())
    for (const auto& a : bankAccounts) {
      const Json p = parsedOf(a);
      if (bankCodeOf(p) == code && squeezeUpper(accountNumberOf(p)) == number)
        return TargetSuggestion{text(a, "id"), true};
    }
  if (!code.empty())
    for (const auto& a : bankAccounts)
      if (bankCodeOf(parsedOf(a)) == code) return TargetSuggestion{text(a, "id"), false};
  return std::nullopt;
}

// Bounds of the active fiscal year in compact form. Without an active year in the list, the
// session's own fields serve instead; if either bound is missing there is no result, which callers
// read as no limit.
std::optional<std::pair<std::string, std::string>> activeYearBounds(const store::Record& session) {
  const std::string active = text(session, "activeExerciseId");
  std::string start, end;
  bool found = false;
  for (const auto& y : arrayOr(session, "exercises"))
    if (!active.empty() && text(y, "id") == active) {
      start = text(y, "fiscalYearStart");
      end = text(y, "fiscalYearEnd");
      found = true;
    }
  if (!found) {
    start = text(session, "fiscalYearStart");
    end = text(session, "fiscalYearEnd");
  }
  if (start.empty() || end.empty()) return std::nullopt;
  return std::make_pair(compactDate(start), compactDate(end));
}

// Both bounds are included. They must be compact, as activeYearBounds returns them, because the
// comparison is on text.
Json limitToBounds(const Json& transactions, const std::pair<std::string, std::string>& bounds) {
  Json out = Json::array();
  if (!transactions.is_array()) return out;
  for (const auto& t : transactions) {
    const std::string d = text(t, "date");
    if (d >= bounds.first && d <= bounds.second) out.push_back(t);
  }
  return out;
}

const char* strategyName(Strategy s) { return s == Strategy::replace ? "replace" : "add"; }
// Reverse of strategyName. An unknown word gives no value and is not read as one of the
// strategies.
std::optional<Strategy> strategyFrom(std::string_view s) {
  if (s == "add") return Strategy::add;
  if (s == "replace") return Strategy::replace;
  return std::nullopt;
}

Json FirstAccountPrompt::toJson() const {
  return Json{{"title", "Nommer votre compte bancaire"},
              {"compte", compte},
              {"bankName", bankName},
              {"unknownBank", unknownBank},
              {"accountNumber", accountNumber},
              {"count", count},
              {"prefill", prefill},
              {"placeholder", placeholder},
              {"message", message}};
}

// Shows what creating the first account would do, without writing. The number displayed comes from
// allocateFor, which createAccountFromStatement calls again later, so it is not held in the
// meantime.
FirstAccountPrompt firstAccountPrompt(const store::Record& session, const Json& statement) {
  FirstAccountPrompt p;
  p.compte = allocateFor(session, arrayOr(session, "bankAccounts"), statement);
  p.bankName = bankNameOf(statement);
  p.unknownBank = isUnknownBank(p.bankName);
  p.accountNumber = accountNumberOf(statement);
  // Counts the lines of the whole statement, before any limit to the year and before closed years
  // are considered.
  p.count = static_cast<int>(transactionsOf(statement).size());
  const std::string code = bankCodeOf(statement);
  p.bankLine = p.unknownBank ? "(non identifiée — code " + (code.empty() ? std::string("?") : code) + ")" : p.bankName;
  if (!p.accountNumber.empty()) p.bankLine += " (n° " + p.accountNumber + ")";
  // A name that is only a code is not offered as an answer; the field stays empty and the
  // placeholder gives an example.
  p.prefill = p.unknownBank ? "" : p.bankName;
  p.placeholder = p.unknownBank ? "Ex : BNP Compte courant" : "Ex : " + p.bankName;
  p.message =
      "Choisissez un nom clair pour votre premier compte bancaire (ex : \"BNP Compte courant\", \"Crédit Agricole "
      "pro\")\n\n• Compte PCG attribué : " +
      p.compte + "\n• Banque détectée : " + p.bankLine + "\n• " + std::to_string(p.count) + " transactions à importer";
  return p;
}

Json TargetPreview::toJson() const {
  return Json{{"accountId", accountId},
              {"strategy", strategyName(strategy)},
              {"limited", limited},
              {"total", total},
              {"horsPeriode", horsPeriode},
              {"nouvelles", nouvelles},
              {"dejaPresentes", dejaPresentes},
              {"ecrituresSupprimees", ecrituresSupprimees},
              {"valideesSupprimees", valideesSupprimees},
              {"header", header},
              {"summary", summary},
              {"horsPeriodeText", horsPeriodeText},
              {"replaceWarning", replaceWarning}};
}

// Describes an import without doing it. With an empty accountId it stands for a new account,
// otherwise the figures come from planMerge, and the accounts and entries of the session stay as
// they are.
Result<TargetPreview> previewTarget(const store::Record& session, const Json& statement, const std::string& accountId,
                                    Strategy strategy, bool limitToYear) {
  TargetPreview p;
  p.accountId = accountId;
  p.strategy = strategy;
  const Json all = transactionsOf(statement);
  const auto bounds = activeYearBounds(session);
  // A limit that was asked for has no effect without year bounds; the preview then reports that it
  // is not limited.
  p.limited = limitToYear && bounds.has_value();
  Json considered = all;
  if (bounds) {
    const Json inside = limitToBounds(all, *bounds);
    // Counted even when the limit is off, so the caller can show what the limit would leave out.
    // The sentence about ignored lines is written only when they really will be.
    p.horsPeriode = static_cast<int>(all.size() - inside.size());
    if (p.limited) considered = inside;
  }
  p.total = static_cast<int>(considered.size());

  const std::string name = bankNameOf(statement), code = bankCodeOf(statement), number = accountNumberOf(statement);
  const Json period = objectOr(statement, "period");
  const std::string ps = text(period, "start"), pe = text(period, "end");
  // A date that is not compact is shown as it is.
  auto iso = [](const std::string& d) { return date::compactToIso(d).value_or(d); };
  const std::string periodText = ps.empty() && pe.empty() ? "—" : iso(ps) + " → " + iso(pe);
  // The header describes the file, so it counts all its lines, while total counts those left after
  // the limit.
  const auto count = static_cast<long long>(all.size());
  p.header = "Fichier : " + (name.empty() ? "(code " + (code.empty() ? std::string("?") : code) + ")" : name) +
             " · n° " + (number.empty() ? std::string("—") : number) + " · période " + periodText + " · " +
             std::to_string(count) + " transaction" + pluralS(count);
  if (p.limited && p.horsPeriode > 0)
    p.horsPeriodeText = std::to_string(p.horsPeriode) + " transaction" + pluralS(p.horsPeriode) +
                        " hors période seront ignorée" + pluralS(p.horsPeriode) + ".";

  if (accountId.empty()) {
    // Lines of a closed year with no open year after it are not imported: counted as the import counts.
    p.nouvelles = static_cast<int>(shiftAll(session, considered).kept.size());
    p.summary = std::to_string(p.nouvelles) + " transaction" + pluralS(p.nouvelles) + " dans un nouveau compte";
    return p;
  }
  const Json accounts = arrayOr(session, "bankAccounts");
  const int idx = findAccount(accounts, accountId);
  if (idx < 0) return unknownAccount(accountId);
  const Json& account = accounts[static_cast<std::size_t>(idx)];
  if (strategy == Strategy::add) {
    // Counted by the merge itself, so the preview announces what the import will do.
    const MergePlan plan = planMerge(session, account, considered, Strategy::add);
    p.dejaPresentes = plan.skipped;
    p.nouvelles = plan.added;
    p.summary = std::to_string(p.nouvelles) + " nouvelle" + pluralS(p.nouvelles) + " transaction" + pluralS(p.nouvelles);
    if (p.dejaPresentes > 0)
      p.summary += " (+ " + std::to_string(p.dejaPresentes) + " déjà présente" + pluralS(p.dejaPresentes) +
                   " ignorée" + pluralS(p.dejaPresentes) + " — fusion dédupliquée par FITID)";
    return p;
  }
  const MergePlan plan = planMerge(session, account, considered, Strategy::replace);
  p.nouvelles = plan.added;
  p.summary = std::to_string(p.nouvelles) + " transaction" + pluralS(p.nouvelles) + " (écrasement complet)";
  // Counts the entries of this account that would lose their line; the warning below speaks only
  // of the validated ones among them.
  p.ecrituresSupprimees = static_cast<int>(plan.removedKeys.size());
  p.valideesSupprimees = plan.validatedRemoved;
  if (p.valideesSupprimees == 1)
    p.replaceWarning = "⚠ 1 écriture validée de ce compte sera supprimée par l'écrasement.";
  else if (p.valideesSupprimees > 1)
    p.replaceWarning = "⚠ " + std::to_string(p.valideesSupprimees) +
                       " écritures validées de ce compte seront supprimées par l'écrasement.";
  return p;
}

// ---------------------------------------------------------------------------------------------------------

std::optional<Json> shiftOutOfClosedYear(const Json& closedExercises, const Json& exercises, const Json& tx) {
  const std::string d = text(tx, "date");
  const auto year = ledger::closedYearOf(d, closedExercises);
  if (!year) return tx;
  std::string closedEnd = text(objectOr(closedExercises, *year), "fiscalYearEnd");
  // A closed year recorded without an end is taken to finish on 31 December of the year that names
  // it.
  if (closedEnd.empty()) closedEnd = *year + "-12-31";
  std::string best;
  if (exercises.is_array())
    for (const auto& y : exercises) {
      const std::string start = text(y, "fiscalYearStart");
      // Skips years without a start, those that begin before the closed one is over, and those
      // that are closed themselves. Among the rest the earliest start wins, whatever the order of
      // the list.
      if (start.empty() || start <= closedEnd || ledger::closedYearOf(start, closedExercises)) continue;
      if (best.empty() || start < best) best = start;
    }
  if (best.empty()) return std::nullopt;
  Json out = tx;
  // Taken through realDate and not from date, so a line moved a second time still keeps the bank's
  // day.
  out["dateReelle"] = realDate(tx);
  out["date"] = compactDate(best);
  return out;
}

Json FecOverlaps::toJson() const {
  Json list = Json::array();
  // Gives out the paired lines and their distance; the list positions, which only the placement
  // code needs, are left out.
  for (const auto& o : overlaps) list.push_back(Json{{"ofx", o.ofx}, {"fec", o.fec}, {"deltaDays", o.deltaDays}});
  return Json{{"overlaps", std::move(list)},
              {"count", count()},
              {"periode", Json{{"min", periodeMin}, {"max", periodeMax}}},
              {"sansFitid", sansFitid}};
}

// Pairs each incoming line with at most one FEC line of the same cents within the tolerance, and
// the reverse. The pairing is greedy in file order: two lines of -50.00 on 10/01, facing FEC lines
// on 09/01 and 12/01, take the 9th (distance 1) and then the 12th (distance 2).
FecOverlaps findFecOverlaps(const Json& incoming, const Json& existing, int toleranceDays) {
  FecOverlaps out;
  // The tolerance is held between 0 and 366 days, which also bounds the number of buckets searched
  // for each line.
  const int tol = std::max(0, std::min(toleranceDays, 366));
  // Day number of a date, so that distances are right across month ends. Lines without a readable
  // date take no part in the pairing.
  auto dayOf = [](const Json& t) -> std::optional<std::int64_t> {
    const std::string d = text(t, "date");
    if (d.size() < 8) return std::nullopt;
    const auto parsed = date::parseCompact(std::string_view(d).substr(0, 8));
    if (!parsed) return std::nullopt;
    return date::toEpochDays(*parsed);
  };
  // (cents, day) -> unused existing lines in list order: each look-up is one of 2·tol+1 buckets.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> buckets;
  // How many lines of each bucket are already used. Bucket lists keep list order, so the next
  // unused line is the one at this position.
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> cursor;
  if (existing.is_array())
    for (std::size_t i = 0; i < existing.size(); ++i) {
      const Json& t = existing[i];
      // Only lines whose fitid begins with "FEC-" can be paired; other lines of the account are
      // left to the duplicate test of the merge.
      if (!t.is_object() || !startsWith(text(t, "fitid"), "FEC-")) continue;
      if (const auto d = dayOf(t)) buckets[{centsOf(t), *d}].push_back(i);
    }
  if (!incoming.is_array()) return out;
  for (std::size_t j = 0; j < incoming.size(); ++j) {
    const Json& t = incoming[j];
    if (!t.is_object()) continue;
    // Counted before the date test, so it covers every incoming object without a fitid, paired or
    // not.
    if (text(t, "fitid").empty()) ++out.sansFitid;
    const auto d = dayOf(t);
    if (!d) continue;
    const std::int64_t c = centsOf(t);
    // Pairs compare by distance first, then by position, so of two FEC lines equally far away the
    // earlier in the list is chosen.
    std::optional<std::pair<std::int64_t, std::size_t>> best;  // (distance, existing index)
    std::pair<std::int64_t, std::int64_t> bestBucket;
    for (std::int64_t k = *d - tol; k <= *d + tol; ++k) {
      const auto b = buckets.find({c, k});
      if (b == buckets.end()) continue;
      const std::size_t at = cursor[b->first];
      if (at >= b->second.size()) continue;
      const std::pair<std::int64_t, std::size_t> cand{std::llabs(k - *d), b->second[at]};
      if (!best || cand < *best) {
        best = cand;
        bestBucket = b->first;
      }
    }
    if (!best) continue;
    // The line is used up only now, once the whole range of days has been compared.
    ++cursor[bestBucket];
    const Json& fec = existing[best->second];
    out.overlaps.push_back(FecOverlap{t, fec, static_cast<int>(best->first), j, best->second});
    // The period covers the dates of both sides, so it may reach a few days beyond the statement
    // itself.
    for (const std::string& x : {text(t, "date").substr(0, 8), text(fec, "date").substr(0, 8)}) {
      if (out.periodeMin.empty() || x < out.periodeMin) out.periodeMin = x;
      if (out.periodeMax.empty() || x > out.periodeMax) out.periodeMax = x;
    }
  }
  return out;
}

std::string fecOverlapMessage(const FecOverlaps& o, const std::string& accountLabel) {
  const int n = o.count();
  std::string dates;
  if (!o.periodeMin.empty()) dates = ", " + frDate(o.periodeMin) + " → " + frDate(o.periodeMax);
  return std::to_string(n) + " opération" + pluralS(n) + " de ce relevé OFX correspond" + (n > 1 ? "ent" : "") +
         " à des lignes déjà importées depuis un FEC sur « " + accountLabel + " » (même montant, à ±3 jours" + dates +
         "). Comment procéder ?";
}

Json MergedBalance::toJson() const { return Json{{"balance", balance}, {"balanceDate", balanceDate}}; }

// Keeps the more recent of two balances. A balance of 1200.00 on 20240331 stays when a file brings
// 900.00 on 20240229; with equal dates the incoming one wins.
MergedBalance mergeBalance(const Json& current, const Json& incoming) {
  MergedBalance out;
  const Json* cb = member(current, "balance");
  out.balance = cb && cb->is_number() ? *cb : Json();
  out.balanceDate = text(current, "balanceDate");
  std::optional<double> read;
  if (const Json* ib = member(incoming, "balance")) {
    if (ib->is_number()) {
      const double v = ib->get<double>();
      // An infinite or NaN amount counts as no balance. The same goes for text the strict reader
      // declines, and in both cases the current balance stays.
      if (std::isfinite(v)) read = money::roundCents(v);
    } else if (ib->is_string()) {
      read = money::readStrictAmount(ib->get<std::string>());
    }
  }
  if (!read) return out;
  const std::string incomingDate = text(incoming, "balanceDate");
  // Text comparison of dates. An undated incoming balance loses to a dated one but replaces
  // another undated one.
  if (incomingDate < out.balanceDate) return out;
  out.balance = *read;
  out.balanceDate = incomingDate;
  return out;
}

std::string partnerName(const Json& associe) { return text::trim(text(associe, "name")); }

// Returns the first partner, in list order, all of whose words appear in the line's name or memo.
// Accents and case are folded on both sides and word order does not matter: "Jean-Marc Dupont" is
// found in "VIR DUPONT JEAN MARC". The name is returned as it is stored.
std::optional<std::string> matchPartner(const Json& associes, const Json& transaction) {
  if (!associes.is_array()) return std::nullopt;
  const std::string hay =
      text::toUpper(text::foldAccents(text(transaction, "name") + " " + text(transaction, "memo")));
  for (const auto& a : associes) {
    const std::string name = partnerName(a);
    if (name.empty()) continue;
    const std::string folded = text::toUpper(text::foldAccents(name));
    std::vector<std::string> words;
    std::string w;
    auto flush = [&] {
      // Letters counted by code point: an initial ("J.") is no word.
      int letters = 0;
      for (std::size_t i = 0; i < w.size(); ++i) {
        const auto c = static_cast<unsigned char>(w[i]);
        // Bytes from 0xC0 up begin a multi-byte UTF-8 character and count as one letter; the
        // continuation bytes after them, 0x80 to 0xBF, do not count.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0) ++letters;
      }
      // A single letter would be found in almost any text, so it is left out of the test instead
      // of deciding it.
      if (letters >= 2) words.push_back(w);
      w.clear();
    };
    for (std::size_t i = 0; i < folded.size(); ++i) {
      const char c = folded[i];
      if (c == ' ' || c == '-' || c == '\'') {
        flush();
      } else if (folded.compare(i, 3, "\xE2\x80\x99") == 0) {  // typographic apostrophe
        flush();
        // The apostrophe takes three bytes: two are skipped here and the loop's own step passes
        // the third.
        i += 2;
      } else {
        w += c;
      }
    }
    // The last word has no separator after it and is closed here.
    flush();
    // A name made only of initials leaves no words. It must be skipped, because all_of on an empty
    // list is true and the partner would match any line.
    if (words.empty()) continue;
    const bool all = std::all_of(words.begin(), words.end(),
                                 [&](const std::string& x) { return hay.find(x) != std::string::npos; });
    if (all) return name;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------

Json PlacementOutcome::toJson() const {
  return Json{{"accountId", accountId},
              {"accountLabel", accountLabel},
              {"created", created},
              {"added", added},
              {"skipped", skipped},
              {"shifted", shifted},
              {"dropped", dropped},
              {"renamed", renamed},
              {"entriesAdded", entriesAdded},
              {"entriesMoved", entriesMoved},
              {"entriesRemoved", entriesRemoved},
              {"validatedRemoved", validatedRemoved},
              {"undoLabel", undoLabel},
              {"selectedAccountId", selectedAccountId},
              {"closedYearTitle", closedYearTitle},
              {"closedYearLines", closedYearLines},
              {"horsExercice", horsExercice.toJson()},
              {"ruleIssues", [this] {
                 Json a = Json::array();
                 for (const auto& i : ruleIssues) a.push_back(i.toJson());
                 return a;
               }()},
              {"unread", unread},
              {"lecture", fileReport}};
}

// Adds the reading report to a finished placement. The unread count is the length of "nonLues", or
// zero when that array is missing.
void attachFileReport(PlacementOutcome& outcome, Json report) {
  const auto it = report.find("nonLues");
  // Read before the report is moved below, since the iterator points into it.
  outcome.unread = it != report.end() && it->is_array() ? static_cast<int>(it->size()) : 0;
  outcome.fileReport = std::move(report);
}

// Exports one account, or all of them for an empty id, within the active year. Without year bounds
// both limits are passed empty, which writeOfx takes as no limit.
Result<OfxExport> exportOfx(const store::Record& session, const std::string& account, const std::string& todayYmd) {
  const Json& accounts = arrayRef(session, "bankAccounts");
  const auto bounds = activeYearBounds(session);
  auto written = writeOfx(accounts, account, bounds ? bounds->first : "", bounds ? bounds->second : "", todayYmd);
  if (written.count == 0) {
    Refusal r = refuse("EXPORT_OFX_VIDE", "Aucune transaction bancaire à exporter dans la période d'exercice.");
    r.title = "Export OFX impossible";
    return r;
  }
  // Date used in the file name: the end of the active year, else the first non-empty period end
  // among the exported accounts, else today.
  std::string end = bounds ? bounds->second : "";
  for (const auto& a : accounts)
    if (end.empty() && (account.empty() || text(a, "id") == account)) end = text(objectOr(objectOr(a, "parsed"), "period"), "end");
  return OfxExport{std::move(written.content), written.count,
                   ofxFileName(text(objectOr(session, "societe"), "denomination"), end.empty() ? todayYmd : end)};
}

// Changes the label of an account and, when it still has the wording given at import, the label of
// its chart account.
Result<Workspace> renameBankAccount(const Workspace& ws, const std::string& sessionId, const std::string& accountId,
                                   const std::string& name) {
  CORVANEL_TRY(s, ws.company(sessionId));
  Json accounts = arrayOr(s->record, "bankAccounts");
  const int i = findAccount(accounts, accountId);
  if (i < 0) return refuse("COMPTE_INCONNU", "Ce compte bancaire n'existe pas (ou plus).");
  const std::string trimmed = text::trim(name);
  if (trimmed.empty()) return refuse("NOM_VIDE", "Le nom du compte ne peut pas être vide.");
  Json& account = accounts[static_cast<std::size_t>(i)];
  int ordinal = i + 1;
  // The old display name is read before the label changes, as it is needed to recognise the chart
  // label derived from it.
  const std::string before = bankDisplayName(account, ordinal), compte = text(account, "compte");
  const std::string storedLabel = text::trim(text(account, "label"));
  account["label"] = trimmed;
  // Both must be equal to skip the write. An account shown under its bank name without a label of
  // its own does get one stored, even if the typed name is the same.
  if (before == trimmed && storedLabel == trimmed) return ws;
  auto next = ledger::setSessionField(ws, sessionId, "bankAccounts", accounts);
  if (!next.ok()) return next;
  // The chart label made at import follows; one the user wrote in the chart stays.
  Json pcg = arrayOr(s->record, "pcg");
  bool renamed = false;
  for (auto& a : pcg) {
    if (text(a, "num") != compte) continue;
    const std::string lib = text(a, "lib");
    // The chart label is recognised in any of the forms built from the displayed name, the stored
    // label or the account number. Other wording is taken as the user's and left alone.
    if (lib == "Banque - " + before || lib == "Banque - " + storedLabel || lib == "Banque - " + compte) {
      a["lib"] = "Banque - " + trimmed;
      renamed = true;
    }
  }
  if (!renamed) return next;
  return ledger::setSessionField(next.value(), sessionId, "pcg", std::move(pcg));
}

Result<PlacementOutcome> createAccountFromStatement(const Workspace& ws, const std::string& sessionId,
                                                    const Json& statement, const std::string& typedLabel,
                                                    LabelRule rule, bool limitToYear, const Author& author,
                                                    const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  const store::Record& session = s->record;
  Json accounts = arrayOr(session, "bankAccounts");
  // Worked out on the session before any write; an empty result ends the import with a refusal.
  const std::string compte = allocateFor(session, accounts, statement);
  if (compte.empty())
    return refuse("COMPTE_512_EPUISE", "Plus aucun numéro de compte 512 n'est libre pour un nouveau compte bancaire.");

  const std::string bankName = bankNameOf(statement);
  std::string label = text::trim(typedLabel);
  const std::string numbered = "Compte " + std::to_string(accounts.size() + 1);
  if (label.empty()) {
    // For the first account a bank known only by its code gives "Compte 1", while the other rule
    // takes any non-empty bank name as it is. A typed label goes before both.
    if (rule == LabelRule::firstAccount)
      label = isUnknownBank(bankName) ? numbered : bankName;
    else
      label = bankName.empty() ? numbered : bankName;
  }

  PlacementOutcome o;
  // The limit applies first, on the dates in the file. Were the shift done first, closed-year
  // lines outside the active year could land on its first day and pass the limit.
  Shifted sh = shiftAll(session, limited(session, transactionsOf(statement), limitToYear));
  o.shifted = sh.shifted;
  o.dropped = sh.dropped;
  FitidAllocator alloc;
  const std::string id = ledger::newBankAccountId(ctx.nowMillis, ctx.rng);
  takeEntryKeys(alloc, objectOr(session, "ecritures"), id);
  Json list = Json::array();
  for (auto& t : sh.kept) {
    // There is no earlier line to compare with, so nothing is skipped as a duplicate: a fitid
    // repeated within the file gets a derived one.
    if (placeNewcomer(t, alloc)) ++o.renamed;
    list.push_back(std::move(t));
  }
  sortTransactions(list);
  // Starts from the whole statement so that bank, period, currency and balance are stored with it;
  // only the transactions are replaced by the placed list.
  Json parsed = statement.is_object() ? statement : Json::object();
  parsed["transactions"] = list;
  Json account{{"id", id},
               {"label", label},
               {"compte", compte},
               {"bankName", bankName},
               {"accountNumber", accountNumberOf(statement)},
               {"parsed", std::move(parsed)},
               {"soldeOuverture", 0},
               {"isPrimary", accounts.empty()}};
  accounts.push_back(account);

  auto next = writeAccounts(ws, sessionId, accounts, {{compte, "Banque - " + (label.empty() ? compte : label)}});
  if (!next.ok()) return next.refusal();
  std::vector<std::pair<std::string, Json>> candidates;
  // Built from the placed list, so the entry keys use the final fitids.
  for (const auto& t : list) candidates.emplace_back(id, t);
  // Runs on the workspace returned by writeAccounts. On the earlier one, the new lines would be
  // unknown to the search for partner names.
  auto written = writeProposals(next.value(), sessionId, objectOr(session, "ecritures"), candidates, id, compte, {},
                                o.entriesAdded, author, ctx, &o.ruleIssues);
  if (!written.ok()) return written.refusal();

  o.workspace = std::move(written).value();
  o.accountId = id;
  o.accountLabel = label;
  o.created = true;
  o.added = static_cast<int>(list.size());
  o.undoLabel = importLabel(label, o.added);
  o.selectedAccountId = id;
  closedYearNotice(o);
  o.horsExercice = outsideYears(session, list);
  return o;
}

// Adds a statement to an existing account or overwrites its open years. Plan and guard come before
// the first write, so a closed-year refusal comes with nothing changed.
Result<PlacementOutcome> mergeStatement(const Workspace& ws, const std::string& sessionId, const std::string& accountId,
                                        const Json& statement, Strategy strategy, bool limitToYear,
                                        const std::optional<Json>& preselected, const Author& author,
                                        const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  const store::Record& session = s->record;
  Json accounts = arrayOr(session, "bankAccounts");
  const int idx = findAccount(accounts, accountId);
  if (idx < 0) return unknownAccount(accountId);
  Json& account = accounts[static_cast<std::size_t>(idx)];
  const Json original = account;

  Json incoming = limited(session, transactionsOf(statement), limitToYear);
  // A preselected list replaces the file's lines for an addition only. It comes already limited,
  // as resolveFecOverlap filters it from the limited list, and it does not change the bank, period
  // or balance, which still come from the statement.
  if (strategy == Strategy::add && preselected) incoming = transactionsOf(Json{{"transactions", *preselected}});
  MergePlan plan = planMerge(session, account, incoming, strategy);
  if (auto r = guardRemovals(session, original, plan.removedKeys)) return *r;

  const std::string label = accountLabel(account);
  const std::string compte = text(account, "compte");
  // Alters the local copy of the accounts. For an overwrite the last argument makes the file's
  // period replace the old one.
  refreshStatement(account, statement, plan.transactions, strategy == Strategy::replace);

  auto next = writeAccounts(ws, sessionId, accounts, {});
  if (!next.ok()) return next.refusal();
  Json ecritures = objectOr(session, "ecritures");
  // The removal becomes effective in writeProposals, which compares this reduced collection with
  // the entries still in the session.
  for (const auto& k : plan.removedKeys) ecritures.erase(k);
  std::vector<std::pair<std::string, Json>> candidates;
  for (const auto& t : plan.candidates) candidates.emplace_back(accountId, t);
  PlacementOutcome o;
  auto written =
      writeProposals(next.value(), sessionId, std::move(ecritures), candidates, accountId, compte, {}, o.entriesAdded,
                     author, ctx, &o.ruleIssues);
  if (!written.ok()) return written.refusal();

  o.workspace = std::move(written).value();
  o.accountId = accountId;
  o.accountLabel = label;
  o.added = plan.added;
  o.skipped = plan.skipped;
  o.shifted = plan.shifted;
  o.dropped = plan.dropped;
  o.renamed = plan.renamed;
  o.entriesRemoved = static_cast<int>(plan.removedKeys.size());
  o.validatedRemoved = plan.validatedRemoved;
  o.undoLabel = strategy == Strategy::replace ? "Écrasement transactions du compte « " + label + " » (" +
                                                    std::to_string(plan.added) + " tx)"
                                              : importLabel(label, plan.added);
  o.selectedAccountId = accountId;
  closedYearNotice(o);
  // Only newly added lines are examined for missing fiscal years; lines that were already in the
  // account do not raise the message again.
  Json added = Json::array();
  for (const auto& t : plan.candidates) added.push_back(t);
  o.horsExercice = outsideYears(session, added);
  return o;
}

// The positions in the result refer to the limited statement list and to the account's list as
// accountTransactions builds it. A caller that uses them must form the same lists from the same
// session.
Result<FecOverlaps> fecOverlapsFor(const store::Record& session, const std::string& accountId, const Json& statement,
                                   bool limitToYear) {
  const Json accounts = arrayOr(session, "bankAccounts");
  const int idx = findAccount(accounts, accountId);
  if (idx < 0) return unknownAccount(accountId);
  return findFecOverlaps(limited(session, transactionsOf(statement), limitToYear),
                         accountTransactions(accounts[static_cast<std::size_t>(idx)]));
}

// Puts OFX lines in the place of the FEC lines they match and moves the entries across, so the
// booking work is kept. Unlike a merge, it does not shift lines out of closed years: one such line
// refuses the whole operation.
Result<PlacementOutcome> replaceFecLines(const Workspace& ws, const std::string& sessionId,
                                         const std::string& accountId, const Json& statement, bool limitToYear,
                                         const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  const store::Record& session = s->record;
  Json accounts = arrayOr(session, "bankAccounts");
  const int idx = findAccount(accounts, accountId);
  if (idx < 0) return unknownAccount(accountId);
  Json& account = accounts[static_cast<std::size_t>(idx)];
  const std::string label = accountLabel(account);
  const std::string compte = text(account, "compte");
  const Json closed = objectOr(session, "closedExercises");
  const Json incoming = limited(session, transactionsOf(statement), limitToYear);
  const Json existing = accountTransactions(account);
  const FecOverlaps ov = findFecOverlaps(incoming, existing);

  // A line of a closed or declared year is neither moved nor removed: the whole choice is refused.
  for (const auto& o : ov.overlaps) {
    // Both lines of a pair are tested, as their dates may differ by some days and fall on either
    // side of a year end.
    for (const Json* line : {&o.fec, &o.ofx}) {
      const std::string named = "« " + text(*line, "name") + " » du " + frDate(text(*line, "date")) + " (" +
                                text(*line, "fitid") + ")";
      const std::string action = line == &o.fec ? "remplacer la ligne FEC " + named + " par la ligne OFX"
                                                : "mettre la ligne OFX " + named + " à la place d'une ligne FEC";
      if (auto r = ledger::guardClosedYear(text(*line, "date"), closed, action)) {
        r->entries = {accountId + "::" + text(o.fec, "fitid")};
        return *r;
      }
    }
  }

  // Positions in existing and incoming. Both lists stay untouched until the loops that use these
  // sets have run.
  std::unordered_set<std::size_t> matchedFec, matchedOfx;
  for (const auto& o : ov.overlaps) {
    matchedFec.insert(o.fecIndex);
    matchedOfx.insert(o.ofxIndex);
  }
  Json ecritures = objectOr(session, "ecritures");
  const std::string prefix = accountId + "::";

  Json list = Json::array();
  std::unordered_set<std::string> present;
  FitidAllocator alloc;
  takeEntryKeys(alloc, ecritures, accountId);
  // Compares lines as they are now, with their current fitid and booking date, not with the bank's
  // original ones.
  auto sameKey = [](const Json& t) {
    return text(t, "fitid") + '\x1f' + text(t, "date") + '\x1f' + std::to_string(centsOf(t));
  };
  for (std::size_t i = 0; i < existing.size(); ++i) {
    // A matched FEC line is neither kept, nor counted as present, nor registered with the
    // allocator, which lets it leave the account.
    if (matchedFec.count(i)) continue;
    list.push_back(existing[i]);
    present.insert(sameKey(existing[i]));
    alloc.take(text(existing[i], "fitid"));
  }
  // Keys freed by the FEC lines that leave: their entries move, so an OFX line may take the key.
  PlacementOutcome out;
  // Links a pair to the fitid its OFX line really received, which may be a derived one. A line
  // skipped as already present has no element here.
  std::unordered_map<std::size_t, std::string> placedFitid;  // incoming index -> fitid kept
  std::vector<std::pair<std::string, Json>> candidates;
  for (std::size_t j = 0; j < incoming.size(); ++j) {
    Json t = incoming[j];
    if (present.count(sameKey(t))) {
      ++out.skipped;
      continue;
    }
    // Joining a closed year would change its bank lines.
    if (auto r = ledger::guardClosedYear(text(t, "date"), closed,
                                         "ajouter la ligne OFX « " + text(t, "name") + " » du " +
                                             frDate(text(t, "date")))) {
      r->entries = {prefix + text(t, "fitid")};
      return *r;
    }
    // A FEC line's own fitid stays taken until its entry has moved.
    if (placeNewcomer(t, alloc)) ++out.renamed;
    placedFitid[j] = text(t, "fitid");
    list.push_back(t);
    ++out.added;
    // A matched line is no candidate yet, because it should receive the entry of its FEC line and
    // not a proposal.
    if (!matchedOfx.count(j)) candidates.emplace_back(accountId, t);
  }
  for (const auto& o : ov.overlaps) {
    const std::string from = prefix + text(o.fec, "fitid");
    const auto placed = placedFitid.find(o.ofxIndex);
    if (placed == placedFitid.end()) continue;
    // For example the entry under "acc::FEC-12" moves to "acc::A1" and records "FEC-12" in
    // meta.replacedFromFec.
    const std::string to = prefix + placed->second;
    auto it = ecritures.find(from);
    if (it != ecritures.end() && !ecritures.contains(to)) {
      // Copied before the erase, which would invalidate the iterator.
      Json moved = *it;
      if (!moved.contains("meta") || !moved["meta"].is_object()) moved["meta"] = Json::object();
      moved["meta"]["replacedFromFec"] = text(o.fec, "fitid");
      ecritures.erase(from);
      ecritures[to] = std::move(moved);
      ++out.entriesMoved;
    } else {
      // There is nothing to move, or the new key already has an entry. The line becomes a
      // candidate under its final fitid; writeProposals then leaves an existing entry alone and
      // proposes one otherwise.
      Json t = o.ofx;
      t["fitid"] = placed->second;
      candidates.emplace_back(accountId, t);
    }
  }
  sortTransactions(list);
  // Period, currency and balance of the account stay as they were; only the lines and, when the
  // statement has one, the bank are replaced.
  Json parsed = parsedOf(account);
  if (!parsed.is_object()) parsed = Json::object();
  parsed["transactions"] = std::move(list);
  if (statement.contains("bank")) parsed["bank"] = statement["bank"];
  account["parsed"] = std::move(parsed);

  auto next = writeAccounts(ws, sessionId, accounts, {});
  if (!next.ok()) return next.refusal();
  auto written = writeProposals(next.value(), sessionId, std::move(ecritures), candidates, accountId, compte, {},
                                out.entriesAdded, author, ctx, &out.ruleIssues);
  if (!written.ok()) return written.refusal();
  out.workspace = std::move(written).value();
  out.accountId = accountId;
  out.accountLabel = label;
  out.undoLabel = "Import OFX sur « " + label + " » — " + std::to_string(ov.count()) +
                  " ligne(s) FEC remplacée(s), qualification conservée";
  out.selectedAccountId = accountId;
  return out;
}

// Unknown words give no value, so a misspelt answer is not taken for a choice.
std::optional<OverlapChoice> overlapChoiceFrom(std::string_view s) {
  if (s == "remplacer") return OverlapChoice::replaceFec;
  if (s == "garder-fec") return OverlapChoice::keepFec;
  if (s == "tout-garder") return OverlapChoice::keepAll;
  return std::nullopt;
}

// Carries out the answer to the overlap question: replacing goes to replaceFecLines, keeping all
// is a plain addition, and keeping the FEC lines is an addition without the matched OFX ones.
Result<PlacementOutcome> resolveFecOverlap(const Workspace& ws, const std::string& sessionId,
                                           const std::string& accountId, const Json& statement, bool limitToYear,
                                           OverlapChoice choice, const Author& author, const OpContext& ctx) {
  if (choice == OverlapChoice::replaceFec)
    return replaceFecLines(ws, sessionId, accountId, statement, limitToYear, author, ctx);
  if (choice == OverlapChoice::keepAll)
    return mergeStatement(ws, sessionId, accountId, statement, Strategy::add, limitToYear, std::nullopt, author, ctx);
  CORVANEL_TRY(s, ws.company(sessionId));
  // Built exactly as inside fecOverlapsFor, so position j means the same line in both.
  const Json incoming = limited(s->record, transactionsOf(statement), limitToYear);
  auto ov = fecOverlapsFor(s->record, accountId, statement, limitToYear);
  if (!ov.ok()) return ov.refusal();
  std::unordered_set<std::size_t> matched;
  for (const auto& o : ov.value().overlaps) matched.insert(o.ofxIndex);
  Json rest = Json::array();
  for (std::size_t j = 0; j < incoming.size(); ++j)
    if (!matched.count(j)) rest.push_back(incoming[j]);
  return mergeStatement(ws, sessionId, accountId, statement, Strategy::add, limitToYear, rest, author, ctx);
}

// ---------------------------------------------------------------------------------------------------------
// The import conversation.

namespace {

// The account as its tab names it.
std::string displayNameOf(const store::Record& session, const std::string& accountId) {
  // The position in the list, from 1, takes part in the display name, so it is counted for all
  // accounts passed on the way. An unknown id gives an empty string.
  std::string label;
  int ordinal = 0;
  for (const auto& a : arrayRef(session, "bankAccounts")) {
    ++ordinal;
    if (text(a, "id") == accountId) label = bankDisplayName(a, ordinal);
  }
  return label;
}

}  // namespace

Json StatementQuestion::toJson() const {
  switch (kind) {
    case StatementQuestionKind::otherCompany:
      return Json{{"outcome", "other-company"}, {"duplicate", otherCompany ? otherCompany->toJson() : Json()}};
    case StatementQuestionKind::target:
      return Json{{"outcome", "target"}, {"suggestion", suggestion ? suggestion->toJson() : Json()}};
    case StatementQuestionKind::overlap: {
      Json o = overlaps.toJson();
      // The pairs themselves are not sent with the question; count, period and message are enough
      // to answer it.
      o.erase("overlaps");
      o["accountLabel"] = accountLabel;
      o["message"] = fecOverlapMessage(overlaps, accountLabel);
      return Json{{"outcome", "overlap"}, {"overlap", std::move(o)}};
    }
    case StatementQuestionKind::confirmRemoval:
      return Json{{"outcome", "confirm-removal"},
                  {"removal", Json{{"validated", removal.valideesSupprimees},
                                   {"entries", removal.ecrituresSupprimees},
                                   {"message", removal.replaceWarning}}}};
  }
  return Json();
}

// Returns either a question or a finished placement. Each call starts from the beginning, so the
// answers must carry the earlier replies along with the newest one. The order is other company,
// target account, FEC overlap, removal of validated entries, as the last two need the target to be
// known.
Result<StatementStep> importStatement(const Workspace& ws, const std::string& sessionId, const Json& statement,
                                      const Json& fileReport, const StatementAnswers& answers, const Author& author,
                                      const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  const store::Record& session = s->record;
  const Json& accounts = arrayRef(session, "bankAccounts");
  StatementStep step;
  const auto ask = [&step](StatementQuestionKind kind) -> StatementQuestion& {
    step.question.emplace().kind = kind;
    return *step.question;
  };

  if (!answers.otherCompanyConfirmed)
    if (auto dup = detectDuplicateCompany(ws, sessionId, arrayRef(statement, "transactions"))) {
      ask(StatementQuestionKind::otherCompany).otherCompany = std::move(dup);
      return step;
    }

  std::string target = answers.accountId;
  // The account is searched only on request and when there is one to find. Otherwise an empty
  // target means that a new account is created.
  if (target.empty() && answers.matchAccount && !accounts.empty()) {
    const auto suggestion = suggestTarget(accounts, statement);
    // A match on the bank code alone is offered as a suggestion with the question, not acted upon.
    if (!suggestion || !suggestion->exact) {
      ask(StatementQuestionKind::target).suggestion = suggestion;
      return step;
    }
    target = step.matchedAccount = suggestion->accountId;
  }

  // Lines of the account that came from a FEC and look like lines of the file: replaced, kept, or both kept.
  std::optional<OverlapChoice> resolve;
  // An overwrite drops the open-year FEC lines in any case, so the overlap question concerns
  // additions only.
  if (!target.empty() && answers.strategy == Strategy::add) {
    auto found = fecOverlapsFor(session, target, statement, answers.limitToYear);
    if (!found.ok()) return found.refusal();
    if (found.value().count() > 0) {
      if (!answers.overlap) {
        auto& q = ask(StatementQuestionKind::overlap);
        q.overlaps = std::move(found.value());
        q.accountLabel = displayNameOf(session, target);
        return step;
      }
      // Set only when an overlap exists. An answer given for a statement without overlap is
      // ignored and the plain merge runs.
      resolve = answers.overlap;
      step.overlap = std::move(found.value());
    }
  }

  // Overwriting that would take checked entries away is confirmed first, with their number.
  if (!target.empty() && answers.strategy == Strategy::replace && !answers.removalConfirmed) {
    auto preview = previewTarget(session, statement, target, answers.strategy, answers.limitToYear);
    if (!preview.ok()) return preview.refusal();
    // Entries that nobody validated can go without a question; the preview supplies the count and
    // the wording.
    if (preview.value().valideesSupprimees > 0) {
      ask(StatementQuestionKind::confirmRemoval).removal = std::move(preview.value());
      return step;
    }
  }

  Result<PlacementOutcome> placed = [&]() -> Result<PlacementOutcome> {
    if (target.empty())
      return createAccountFromStatement(
          ws, sessionId, statement, answers.newLabel,
          answers.labelRule.value_or(accounts.empty() ? LabelRule::firstAccount : LabelRule::newAccount),
          answers.limitToYear, author, ctx);
    if (resolve) return resolveFecOverlap(ws, sessionId, target, statement, answers.limitToYear, *resolve, author, ctx);
    return mergeStatement(ws, sessionId, target, statement, answers.strategy, answers.limitToYear, std::nullopt, author, ctx);
  }();
  if (!placed.ok()) return placed.refusal();
  step.placed = std::move(placed.value());
  // Attached after the placement, so the outcome also tells which lines of the file could not be
  // read.
  attachFileReport(step.placed, fileReport);
  return step;
}

// Runs importStatement inside a recorded change. The step is kept outside the function passed to
// change(), because a question has to reach the caller although the change itself is refused.
Result<StatementStep> importStatementChange(store::Context& ctx, const std::string& sessionId, const Json& statement,
                                            const Json& fileReport, const StatementAnswers& answers,
                                            const Author& author) {
  const auto op = ledger::opContext(ctx);
  // The undo label names what the placement did, so it is only known once it ran (change() reads it after
  // the function returns).
  std::string label = "Import OFX";
  StatementStep step;
  auto r = ctx.change(label, sessionId, [&](const Workspace& ws) -> Result<Workspace> {
    auto next = importStatement(ws, sessionId, statement, fileReport, answers, author, op);
    if (!next.ok()) return next.refusal();
    step = std::move(next.value());
    // Asked on the books as they are under the writer lock; refusing the change keeps them so.
    if (step.question) return refuse("QUESTION", "Une réponse est attendue avant l'import.");
    if (!step.placed.undoLabel.empty()) label = step.placed.undoLabel;
    // The workspace is moved out of the step, so the step returned below must not be used as a
    // source for the books.
    return std::move(step.placed.workspace);
  });
  // Tested before the result: a pending question makes the change a refusal, and it would
  // otherwise be reported as an error.
  if (step.question) return step;
  if (!r.ok()) return r.refusal();
  return step;
}

// Fills in missing partner names on existing 455 entries, for example after the list of partners
// has changed. With nothing to fill, the same workspace comes back and the entry writer is not
// called.
Result<PartnerRefresh> refreshPartnerNames(const Workspace& ws, const std::string& sessionId, const Author& author,
                                           const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  Json ecritures = objectOr(s->record, "ecritures");
  PartnerRefresh out;
  out.updated = fillPartnerNames(s->record, ecritures);
  if (out.updated == 0) {
    out.workspace = ws;
    return out;
  }
  Author a = author;
  a.via = "import";
  auto written = ledger::writeEntries(
      ws, sessionId, ledger::Collection::ecritures,
      ledger::editsBetween(ledger::Collection::ecritures, ledger::jsonutil::objectRef(s->record, "ecritures"), ecritures), a, ctx);
  if (!written.ok()) return written.refusal();
  out.workspace = std::move(written).value();
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Connector synchronisation.

std::optional<ConnectorResult> ConnectorResult::fromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ConnectorResult r;
  r.provider = text::trim(text(j, "provider"));
  r.externalId = text(j, "externalId");
  r.iban = text(j, "iban");
  if (const Json* st = member(j, "statement"); st && st->is_object())
    r.statement = *st;
  else if (j.contains("transactions"))
    r.statement = j;
  else
    return std::nullopt;
  return r;
}

Json SyncReport::toJson() const {
  Json comptesJson = Json::array();
  for (const auto& c : comptes)
    comptesJson.push_back(Json{{"label", c.label}, {"nouveaux", c.nouveaux}, {"total", c.total}, {"cree", c.cree}});
  Json ignores = Json::array();
  for (const auto& h : ignoresAutreSociete) ignores.push_back(h.toJson());
  Json unread = Json::array();
  for (const auto& u : nonLues)
    unread.push_back(Json{{"provider", u.provider}, {"fitid", u.fitid}, {"date", u.date}, {"motif", u.motif}});
  return Json{{"totalNouveaux", totalNouveaux},
              {"totalDoublons", totalDoublons},
              {"comptes", std::move(comptesJson)},
              {"ignoresAutreSociete", std::move(ignores)},
              {"nonLues", std::move(unread)}};
}

Json SyncOutcome::toJson() const {
  return Json{{"report", report.toJson()},
              {"changed", changed},
              {"undoLabel", undoLabel},
              {"selectedAccountId", selectedAccountId}};
}

namespace {

// Used for comparison only: "FR76 3000" and "fr763000" become equal. The identifier is stored as
// received.
std::string normalisedExternalId(std::string_view s) {
  std::string out;
  for (char c : text::trim(s))
    if (c != ' ') out += c;
  return text::toLower(out);
}

// Runs of blanks become one space and the ends are trimmed, so "  VIR   Dupont\t SARL " gives "vir
// dupont sarl". The space is added only when another character follows.
std::string collapsedName(const Json& t) {
  std::string out;
  bool space = false;
  for (char c : text::toLower(text::trim(text(t, "name")))) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Second identity of a synchronised line, for a movement that is already present under a different
// fitid: same day, same cents and same name once blanks and case are evened out.
std::string syncKey(const Json& t) {
  return text(t, "date") + '\x1f' + std::to_string(centsOf(t)) + '\x1f' + collapsedName(t);
}

// Tries the links from strongest to weakest and returns the first hit: provider with external id,
// external id alone, a provider-wide link, account number or IBAN, then bank code. The result is
// -1 when the connector's account is new.
int findSyncTarget(const Json& accounts, const ConnectorResult& r) {
  auto apiOf = [](const Json& a) { return objectOr(a, "apiSync"); };
  const std::string ext = normalisedExternalId(r.externalId);
  if (!r.provider.empty() && !ext.empty())
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const Json api = apiOf(accounts[i]);
      if (text(api, "provider") == r.provider && normalisedExternalId(text(api, "externalId")) == ext)
        return static_cast<int>(i);
    }
  if (!r.externalId.empty())
    for (std::size_t i = 0; i < accounts.size(); ++i)
      if (text(apiOf(accounts[i]), "externalId") == r.externalId) return static_cast<int>(i);
  // Covers an account linked by the bare provider name while the result says "provider:something".
  // It is accepted only if exactly one account has such a link, as several would leave the choice
  // open.
  if (!r.provider.empty() && startsWith(r.externalId, r.provider + ":")) {
    int only = -1, n = 0;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const Json api = apiOf(accounts[i]);
      if (text(api, "provider") == r.provider && text(api, "externalId") == r.provider) {
        only = static_cast<int>(i);
        ++n;
      }
    }
    if (n == 1) return only;
  }
  std::string number = squeezeUpper(accountNumberOf(r.statement));
  // The IBAN stands in only when the statement has no account number.
  if (number.empty()) number = squeezeUpper(r.iban);
  if (!number.empty())
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const Json& a = accounts[i];
      if (squeezeUpper(text(a, "accountNumber")) == number || squeezeUpper(accountNumberOf(parsedOf(a))) == number)
        return static_cast<int>(i);
    }
  // Weakest link: the first account of the same bank.
  const std::string code = bankCodeOf(r.statement);
  if (!code.empty())
    for (std::size_t i = 0; i < accounts.size(); ++i)
      if (bankCodeOf(parsedOf(accounts[i])) == code) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Merges several connector accounts in one operation. Changes gather in local copies of the
// accounts and are written together at the end, so a refusal for one result leaves none of them in
// the books.
Result<SyncOutcome> mergeConnectorResults(const Workspace& ws, const std::string& sessionId,
                                          const std::vector<ConnectorResult>& results, const std::string& timestampIso,
                                          const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(sessionId));
  const store::Record& session = s->record;
  Json accounts = arrayOr(session, "bankAccounts");
  const Json ecritures = objectOr(session, "ecritures");
  SyncOutcome out;
  std::vector<std::pair<std::string, Json>> candidates;
  std::map<std::string, std::string> compteOf;
  std::vector<std::pair<std::string, std::string>> chart;
  bool touched = false;

  for (const auto& r : results) {
    // What a connector sends is checked like a file: a line that cannot be booked is listed, not taken.
    Json incoming = Json::array();
    for (Json& t : transactionsOf(r.statement)) {
      if (const auto fault = import::transactionFault(t)) {
        out.report.nonLues.push_back(SyncUnread{r.provider, text(t, "fitid"), text(t, "date"), *fault});
        continue;
      }
      incoming.push_back(std::move(t));
    }
    // Searches the working copy, which includes accounts created for earlier results of the same
    // call.
    const int idx = findSyncTarget(accounts, r);
    SyncAccountLine line;
    line.total = static_cast<int>(incoming.size());
    if (idx >= 0) {
      Json& account = accounts[static_cast<std::size_t>(idx)];
      const std::string id = text(account, "id");
      Json list = accountTransactions(account);
      std::unordered_set<std::string> fitids, keys;
      FitidAllocator alloc;
      takeEntryKeys(alloc, ecritures, id);
      for (const auto& t : list) {
        fitids.insert(text(t, "fitid"));
        // Both fitids are known, so a line that was given a derived one is still recognised by the
        // bank's.
        fitids.insert(baseFitid(t));
        keys.insert(syncKey(t));
        alloc.take(text(t, "fitid"));
      }
      for (Json t : incoming) {
        const std::string f = text(t, "fitid");
        const std::string k = syncKey(t);
        // Either identity is enough to skip a line. An empty fitid proves nothing and leaves the
        // decision to date, amount and name.
        if ((!f.empty() && fitids.count(f)) || keys.count(k)) {
          ++out.report.totalDoublons;
          continue;
        }
        // New lines join both sets at once, so a movement sent twice in the same result is taken
        // once. This differs from a file merge, which keeps both.
        fitids.insert(f);
        keys.insert(k);
        placeNewcomer(t, alloc);
        list.push_back(t);
        candidates.emplace_back(id, t);
        ++line.nouveaux;
      }
      sortTransactions(list);
      const Json previous = objectOr(account, "apiSync");
      refreshStatement(account, r.statement, std::move(list), false);
      // Empty identifiers in the result do not erase those already stored, which findSyncTarget
      // needs next time.
      account["apiSync"] = Json{{"provider", r.provider},
                                {"externalId", r.externalId.empty() ? text(previous, "externalId") : r.externalId},
                                {"iban", r.iban.empty() ? text(previous, "iban") : r.iban},
                                {"lastSyncAt", timestampIso}};
      compteOf[id] = text(account, "compte");
      line.label = accountLabel(account);
      out.selectedAccountId = id;
      // Set even when no line is new, since balance and synchronisation time were refreshed and
      // must be written.
      touched = true;
    } else {
      // Asked only when no account of this company fits. The result is then listed and left out,
      // and the others go on.
      if (auto hit = detectDuplicateCompany(ws, sessionId, incoming)) {
        out.report.ignoresAutreSociete.push_back(*hit);
        continue;
      }
      // The working copy is passed, so a number given to an earlier result of this call is already
      // visible in it.
      const std::string compte = allocateFor(session, accounts, r.statement);
      if (compte.empty())
        return refuse("COMPTE_512_EPUISE",
                      "Plus aucun numéro de compte 512 n'est libre pour un nouveau compte bancaire.");
      const std::string id = ledger::newBankAccountId(ctx.nowMillis, ctx.rng);
      const std::string provider = providerDisplayName(r.provider);
      const std::string bankName = bankNameOf(r.statement);
      // Label by preference: bank name, provider name, then a plain word.
      const std::string label = !bankName.empty() ? bankName : !provider.empty() ? provider : "Compte";
      std::string number = accountNumberOf(r.statement);
      if (number.empty()) number = text::trim(r.iban);
      FitidAllocator alloc;
      takeEntryKeys(alloc, ecritures, id);
      Json list = Json::array();
      for (Json t : incoming) {
        placeNewcomer(t, alloc);
        candidates.emplace_back(id, t);
        list.push_back(std::move(t));
      }
      sortTransactions(list);
      Json parsed = r.statement;
      parsed["transactions"] = std::move(list);
      accounts.push_back(Json{{"id", id},
                              {"label", label},
                              {"compte", compte},
                              {"bankName", !bankName.empty() ? bankName : provider},
                              {"accountNumber", number},
                              {"parsed", std::move(parsed)},
                              {"soldeOuverture", 0},
                              {"isPrimary", accounts.empty()},
                              {"apiSync", Json{{"provider", r.provider},
                                               {"externalId", r.externalId},
                                               {"iban", r.iban},
                                               {"lastSyncAt", timestampIso}}}});
      chart.emplace_back(compte, "Banque - " + label);
      compteOf[id] = compte;
      line.label = label;
      line.cree = true;
      line.nouveaux = line.total;
      out.selectedAccountId = id;
      touched = true;
    }
    out.report.totalNouveaux += line.nouveaux;
    out.report.comptes.push_back(std::move(line));
  }

  // No result found or created an account, so the books are returned unchanged and nothing is left
  // to undo.
  if (!touched) {
    out.workspace = ws;
    out.selectedAccountId.clear();
    return out;
  }
  auto next = writeAccounts(ws, sessionId, accounts, chart);
  if (!next.ok()) return next.refusal();
  int added = 0;
  // Empty strings in place of one account make writeProposals take each ledger number from
  // compteOf.
  auto written = writeProposals(next.value(), sessionId, ecritures, candidates, "", "", compteOf, added, author, ctx);
  if (!written.ok()) return written.refusal();
  out.workspace = std::move(written).value();
  out.changed = true;
  const int n = out.report.totalNouveaux;
  out.undoLabel = "Synchronisation Qonto (" + std::to_string(n) + " opération" + pluralS(n) + ")";
  return out;
}

// ---------------------------------------------------------------------------------------------------------

Result<ledger::RecategoriseReport> recategoriseLines(const Workspace& ws, const std::string& sessionId,
                                                     const Author& author, const OpContext& ctx) {
  // Gives the ledger's own pass the partner search, which lives on this side. The list of partners
  // is captured by reference and stays alive until the call returns.
  CORVANEL_TRY(s, ws.company(sessionId));
  const Json associes = arrayOr(objectOr(s->record, "societe"), "associes");
  return ledger::recategorise(ws, sessionId, author, ctx,
                              [&associes](const Json& tx) { return matchPartner(associes, tx); });
}

std::string ruleEditUndoLabel(const store::Record& session, const RuleEdit& edit) {
  // Name of a rule for the label: its own label, else its pattern, else the text it looks for.
  const auto named = [](const ledger::NewRule& r) -> std::string {
    if (!r.label.empty()) return r.label;
    return text::trim(r.pattern).empty() ? text::trim(r.contains) : r.pattern;
  };
  switch (edit.kind) {
    case RuleEditKind::add: return ledger::addRuleUndoLabel(named(edit.rule));
    case RuleEditKind::edit: return ledger::editRuleUndoLabel(named(edit.rule));
    // The rule is looked up by id in the session, so the label must be made while the rule still
    // exists.
    case RuleEditKind::remove: return ledger::removeRuleUndoLabel(ledger::ruleLabel(session, edit.ruleId));
    case RuleEditKind::reorder: return ledger::reorderRulesUndoLabel();
    case RuleEditKind::none: break;
  }
  return "Catégorisation des opérations";
}

// Applies one change to the rules, then tries the lines again with the result, so rules and
// proposals change together. If either step is refused, neither is kept.
Result<RuleChange> changeRules(const Workspace& ws, const std::string& sessionId, const RuleEdit& edit,
                               const Author& author, const OpContext& ctx) {
  RuleChange out;
  // Made before the edit, because a removed rule can no longer be named afterwards. An unknown
  // session is left for the edit itself to refuse.
  if (const auto s = ws.find(sessionId)) out.undoLabel = ruleEditUndoLabel(s->record, edit);
  Result<Workspace> changed = [&]() -> Result<Workspace> {
    switch (edit.kind) {
      case RuleEditKind::add: {
        auto added = ledger::addRule(ws, sessionId, edit.rule, author, ctx);
        if (!added.ok()) return added.refusal();
        // The identifier of the new rule is known only after it is added, so it is passed back to
        // the caller here.
        out.ruleId = added.value().second;
        return std::move(added.value().first);
      }
      case RuleEditKind::edit: return ledger::editRule(ws, sessionId, edit.ruleId, edit.rule, author, ctx);
      case RuleEditKind::remove: return ledger::removeRule(ws, sessionId, edit.ruleId);
      case RuleEditKind::reorder: return ledger::reorderRules(ws, sessionId, edit.order);
      // No edit leaves the workspace as it is; the pass below still runs on it.
      case RuleEditKind::none: break;
    }
    return ws;
  }();
  if (!changed.ok()) return changed.refusal();
  auto pass = recategoriseLines(changed.value(), sessionId, author, ctx);
  if (!pass.ok()) return pass.refusal();
  out.pass = std::move(pass.value());
  // The workspace has one owner: it leaves the pass report, whose other fields remain for display.
  out.workspace = std::move(out.pass.workspace);
  return out;
}

Result<RuleChange> changeRulesChange(store::Context& ctx, const std::string& sessionId, const RuleEdit& edit,
                                     const Author& author) {
  // The undo label comes from the outcome, as in importStatementChange, since it depends on the
  // rule that was edited.
  return ledger::changeNamedByOutcome<RuleChange>(
      ctx, sessionId, [&](const Workspace& ws, const OpContext& op) { return changeRules(ws, sessionId, edit, author, op); });
}

Result<ledger::AcceptedProposal> acceptRuleProposalWithPartners(const Workspace& ws, const std::string& sessionId,
                                                                const std::string& lineKey, const std::string& account,
                                                                const Author& author, const OpContext& ctx) {
  // Same arrangement as recategoriseLines: the partner search is handed to the ledger so that an
  // accepted proposal on 455 can receive its partner name.
  CORVANEL_TRY(s, ws.company(sessionId));
  const Json associes = arrayOr(objectOr(s->record, "societe"), "associes");
  return ledger::acceptRuleProposal(ws, sessionId, lineKey, account, author, ctx,
                                    [&associes](const Json& tx) { return matchPartner(associes, tx); });
}

}  // namespace corvanel::import
