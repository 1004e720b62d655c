/*
 * Turns the bytes of a FEC into a prepared import, writes that import into a company's books, and
 * lists or removes the lots already imported. prepareFecImport() reads, groups and plans without
 * writing, and packs the preview the user sees. applyFecImport() plans again from the same
 * grouping on the current books, then chains its writes, each step starting from the workspace the
 * previous one returned. FecBalancer totals accounts and entries in whole cents in one pass over
 * the lines, and the preview draws its balance table and imbalance alert from it. The import id
 * stamped on entries ties them to their lot.
 */
#include "import/fec_import.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

namespace corvanel::import {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::member;
using ledger::jsonutil::number;
using ledger::jsonutil::numberFrom;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
namespace txt = corvanel::text;
using store::Workspace;

namespace {

// French plural ending: zero and one stay singular, so 0 gives "0 ligne" and 2 gives "2 lignes".
// Negative counts are singular too.
std::string s(long long n) { return n > 1 ? "s" : ""; }
std::string n(long long v) { return std::to_string(v); }

// Reorders the eight digits by position: 20240131 becomes 31/01/2024. A date whose text is not
// eight characters long is shown as it stands.
std::string frDate(FecDate d) {
  const std::string t = fecDateText(d);
  return t.size() == 8 ? t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4) : t;
}
// Keeps the digits alone, so "2024-01-31" gives 20240131. Anything that does not leave exactly
// eight digits gives 0, including a date followed by a time.
FecDate fromIso(const std::string& iso) {
  std::string digits;
  for (char c : iso)
    if (c >= '0' && c <= '9') digits += c;
  return digits.size() == 8 ? static_cast<FecDate>(std::stoul(digits)) : 0;
}

// The balance's class names, with the classes it does not name.
std::string classLabel(char c) {
  // The name known to the ledger wins. Otherwise 8 has its own label here, and any other character
  // is shown as is, so the '?' that balanceTable() uses for an empty account number reads "Classe
  // ?".
  if (std::string name = ledger::className(c); !name.empty()) return name;
  return c == '8' ? "Spéciaux" : "Classe " + std::string(1, c);
}

// Where the active year's opening lives: the fiscal year's own record when it holds per-account openings
// (or when the company keeps none at its level), else the company's record, as the balance reads it.
struct OpeningPlace {
  // `yearIndex` is a position in the session's "exercises" and has a meaning only when `inYear` is
  // true. `record` is a copy: a change to it must be written back to the place these two fields
  // name.
  bool inYear = false;
  std::size_t yearIndex = 0;
  Json record = Json::object();
};
// Shared by the preview and by applyFecImport(), so that the balances the double-opening alert
// compares are the ones the import then writes over. Change the choice here, not in one of the
// callers.
OpeningPlace openingPlace(const store::Record& session) {
  OpeningPlace p;
  const auto w = ledger::fiscalYearWindow(session, "");
  const Json years = arrayOr(session, "exercises");
  const Json companyLevel = objectOr(session, "bilanOuverture");
  // Presence of the key decides, not its content: an empty object at company level still counts as
  // the company keeping openings.
  const bool companyHasSoldes = member(companyLevel, "soldesComptesOuverture") != nullptr;
  if (w && !w->id.empty())
    for (std::size_t i = 0; i < years.size(); ++i) {
      if (text(years[i], "id") != w->id) continue;
      const Json own = objectOr(years[i], "bilanOuverture");
      // Three cases for the active year: it holds its own balances, so they are used; neither
      // level holds any, so the year's record is chosen and a first opening lands there; only the
      // company holds some, so the loop ends and the company's record is returned.
      if (member(own, "soldesComptesOuverture") || !companyHasSoldes) {
        p.inYear = true;
        p.yearIndex = i;
        p.record = own;
        return p;
      }
    }
  p.record = companyLevel;
  return p;
}

// For the way out only: sums and comparisons are done on integer cents before this, since doubles
// could leave a tiny residue on a balanced file.
double euros(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// Groups accounts by the first character of their number. The map yields classes in character
// order, while accounts inside a class keep the order of `b.accounts`, which FecBalancer::finish()
// has sorted by number.
Json balanceTable(const FecBalance& b) {
  std::map<char, Json> classes;
  for (const auto& t : b.accounts) {
    const char c = t.account.empty() ? '?' : t.account[0];
    Json& cl = classes[c];
    if (cl.is_null())
      cl = Json{{"classe", std::string(1, c)}, {"label", classLabel(c)}, {"comptes", Json::array()}, {"d", 0}, {"c", 0}};
    cl["comptes"].push_back(Json{{"account", t.account},
                                 {"lib", t.lib},
                                 {"debit", euros(t.debitCents)},
                                 {"credit", euros(t.creditCents)},
                                 {"solde", euros(t.debitCents - t.creditCents)}});
    // "d" and "c" are working totals in cents, kept in the class object during the pass. The loop
    // below removes them and puts euro amounts in their place, so they must not reach the caller.
    cl["d"] = cl["d"].get<std::int64_t>() + t.debitCents;
    cl["c"] = cl["c"].get<std::int64_t>() + t.creditCents;
  }
  Json out = Json::array();
  for (auto& [c, cl] : classes) {
    const std::int64_t d = cl["d"].get<std::int64_t>(), cr = cl["c"].get<std::int64_t>();
    cl.erase("d");
    cl.erase("c");
    cl["debit"] = euros(d);
    cl["credit"] = euros(cr);
    cl["solde"] = euros(d - cr);
    out.push_back(std::move(cl));
  }
  return Json{{"nbComptes", b.accounts.size()},
              {"classes", std::move(out)},
              {"debit", euros(b.debitCents)},
              {"credit", euros(b.creditCents)},
              {"solde", euros(b.debitCents - b.creditCents)}};
}

}  // namespace

// Builds the account of what was left out: lines that could not be read, and entries dropped as
// incomplete. `skipped` may be something other than an array, in which case no entry is counted.
// "nb" and "nbEcritures" are full counts even when the lists beside them are cut short.
Json fecUnreadSummary(const FecRead& read, const Json& skipped) {
  constexpr std::size_t kShown = 200;
  const long long nu = static_cast<long long>(read.unread.size());
  Json lines = Json::array(), entries = Json::array();
  for (std::size_t i = 0; i < read.unread.size() && i < kShown; ++i) lines.push_back(read.unread[i].raison);
  // With 203 unread lines, the list holds 200 reasons and then "… et 3 autres lignes non lues.".
  // The subtraction is signed on purpose: with fewer than 200 lines, an unsigned one would wrap to
  // a huge number.
  if (const long long more = nu - static_cast<long long>(kShown); more > 0)
    lines.push_back("… et " + n(more) + " autre" + s(more) + " ligne" + s(more) + " non lue" + s(more) + ".");
  long long ni = 0;
  if (skipped.is_array())
    for (const auto& k : skipped) {
      if (text(k, "kind") != "incomplete") continue;
      // The counter moves before the limit is tested, so entries past the 200th are still counted
      // though not listed. Leaving the loop here would make the title's figure wrong.
      if (static_cast<std::size_t>(ni++) >= kShown) continue;
      entries.push_back(text(k, "journalCode") + " n°" + text(k, "ecritureNum") + " du " +
                        frDate(fromIso(text(k, "date"))) + " : " +
                        text(k, "raison"));
    }
  // Stays empty when every line was read, even if incomplete entries were dropped; "nbEcritures"
  // still tells of those.
  std::string title;
  if (nu > 0) {
    title = n(nu) + " ligne" + s(nu) + " du fichier non lue" + s(nu) + ", donc non importée" + s(nu);
    title += ni > 0 ? ", et " + n(ni) + " écriture" + s(ni) + " incomplète" + s(ni) + " écartée" + s(ni) + " :" : " :";
  }
  return Json{{"nb", nu}, {"titre", title}, {"lignes", std::move(lines)}, {"nbEcritures", ni}, {"ecritures", std::move(entries)}};
}

namespace {

// Gathers in one object what the dialog shows before anything is written. It only reads `p` and
// `session`, and needs the read, the grouping and the plan to be filled in first.
Json buildPreview(const FecPrepared& p, const store::Record& session) {
  const FecGrouping& g = p.grouping;
  const FecPlan& plan = p.plan;
  const Json& r = plan.report;
  // A figure absent from the report counts as 0, so its summary line reads zero and the preview
  // goes on.
  const auto count = [&](const char* k) { return static_cast<long long>(number(r, k, 0.0)); };
  Json out;
  out["title"] = "Import FEC — " + p.fileName;
  out["subtitle"] = n(g.nbEntries) + " écriture" + s(g.nbEntries) + " · " + n(g.nbLines) + " ligne" + s(g.nbLines) +
                    " · période " + frDate(g.dateMin) + " → " + frDate(g.dateMax);

  Json summary = Json::array();
  const long long ne = count("nbEcritures"), nl = count("nbLignes"), nb = count("nbOpsBancaires"), no = count("nbOds"),
                  na = count("nbAnComptes"), nc = count("comptesPcgCrees");
  summary.push_back(n(ne) + " écriture" + s(ne) + " de l'exercice, " + n(nl) + " ligne" + s(nl));
  summary.push_back(n(nb) + " opération" + s(nb) + " bancaire" + s(nb) + " · " + n(no) + " OD (achat/vente/divers)");
  summary.push_back(n(na) + " compte" + s(na) + " d'ouverture (à-nouveaux)");
  summary.push_back(n(nc) + " compte" + s(nc) + " ajouté" + s(nc) + " au plan comptable");
  // One line per bank account receiving movements.
  std::map<std::string, std::pair<long long, bool>> perBank;
  std::vector<std::string> bankOrder;
  for (const auto& m : plan.bankTxToAdd) {
    const std::string compte = text(m, "bankCompte");
    if (!perBank.count(compte)) bankOrder.push_back(compte);
    auto& b = perBank[compte];
    ++b.first;
    // Once one movement asks for the account to be created, the flag stays set, whatever the later
    // ones say.
    b.second = b.second || truthy(m, "createAccount");
  }
  for (const auto& compte : bankOrder) {
    const auto& [k, created] = perBank[compte];
    // The label is sought first among the accounts the plan creates, which the session does not
    // hold yet, then among the session's own, and last falls back to the account number.
    std::string label;
    for (const auto& c : plan.bankAccountsToCreate)
      if (text(c, "compte") == compte) label = text(c, "label");
    if (label.empty())
      for (const auto& a : arrayOr(session, "bankAccounts"))
        if (text(a, "compte") == compte) label = text(a, "label");
    if (label.empty()) label = "compte " + compte;
    summary.push_back(n(k) + " opération" + s(k) + " bancaire" + s(k) + " sur " + label + " (" + compte +
                      "), déjà qualifiées" + (created ? " · compte bancaire créé" : ""));
  }
  out["summary"] = std::move(summary);

  std::vector<std::pair<std::string, long long>> journals;
  const Json parJournal = objectOr(r, "parJournal");
  for (const auto& [code, c] : parJournal.items())
    journals.emplace_back(code, numberFrom(c).value_or(0));
  // Busiest journal first. The stable sort leaves journals with equal counts in the order of the
  // report, so the line does not change from one run to the next.
  std::stable_sort(journals.begin(), journals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string j;
  for (const auto& [code, c] : journals) j += (j.empty() ? "" : " · ") + code + " (" + n(c) + ")";
  out["journaux"] = j.empty() ? "" : "Journaux : " + j;

  Json rejets = Json::array();
  // Incomplete entries are kept out of this list because fecUnreadSummary() reports them below.
  // Every other kind of skipped entry is shown as unbalanced, so a new kind added to the plan
  // would land here too.
  std::vector<const Json*> unbalanced;
  for (const auto& k : plan.skipped)
    if (text(k, "kind") != "incomplete") unbalanced.push_back(&k);
  if (const long long nr = static_cast<long long>(unbalanced.size()); nr > 0) {
    rejets.push_back(n(nr) + " écriture" + s(nr) + " déséquilibrée" + s(nr) + " ignorée" + s(nr) + " (Σdébit ≠ Σcrédit) :");
    // Four examples at most; the heading above already gives the full count.
    for (std::size_t i = 0; i < unbalanced.size() && i < 4; ++i) {
      const Json& k = *unbalanced[i];
      rejets.push_back(text(k, "journalCode") + " n°" + text(k, "ecritureNum") + " (écart " +
                       txt::formatMoney(number(k, "ecart", 0.0)) + ")");
    }
  }
  out["rejets"] = std::move(rejets);
  out["nonLues"] = fecUnreadSummary(p.read, plan.skipped);
  out["collision"] = plan.collisions.is_null() ? Json()
                                               : Json("Ce fichier a déjà été importé. Confirmer remplacera le lot existant (aucun doublon).");

  // Alerts.
  Json alerts = Json::array();
  // Totals cover every line read, including those of entries the plan skips. The alert and the
  // balance table therefore describe the file itself, not what will reach the books.
  const FecBalance totals = fecBalance(p.read);
  if (totals.debitCents != totals.creditCents)
    alerts.push_back(Json{{"text", "⚠ Déséquilibre " + txt::formatMoney(euros(totals.debitCents - totals.creditCents))}});
  if (!plan.comptesBancairesCandidats.empty()) {
    std::string numbers;
    long long ops = 0;
    for (const auto& c : plan.comptesBancairesCandidats) {
      numbers += (numbers.empty() ? "" : ", ") + text(c, "compte");
      ops += static_cast<long long>(number(c, "nbOperations", 0.0));
    }
    alerts.push_back(Json{{"text", "⚠ " + numbers + " inconnu · " + n(ops) + " op. écartée" + s(ops)}});
  }
  if (const long long nrec = count("nbRecouvrements"); nrec > 0) {
    Json lines = Json::array();
    for (const auto& rec : plan.recouvrements) lines.push_back(text(rec, "raison"));
    alerts.push_back(Json{{"text", "⚠ " + n(nrec) + " op. déjà en banque"}, {"lines", std::move(lines)}});
  }
  const auto window = ledger::fiscalYearWindow(session, "");
  if (window) {
    // Both bounds belong to the year. Lines are counted here, not entries, so one three-line entry
    // dated outside adds 3. `first` uses 0 for "none yet", which is why it is tested before the
    // comparison.
    const FecDate start = fromIso(window->start), end = fromIso(window->end);
    long long outside = 0;
    FecDate first = 0, last = 0;
    for (const auto& l : p.read.entries) {
      if (l.ecritureDate >= start && l.ecritureDate <= end) continue;
      ++outside;
      if (!first || l.ecritureDate < first) first = l.ecritureDate;
      if (l.ecritureDate > last) last = l.ecritureDate;
    }
    if (outside > 0)
      alerts.push_back(Json{{"text", "⚠ Hors exercice · " + n(outside) + " ligne" + s(outside) + " (" + frDate(first) +
                                         " → " + frDate(last) + ")"}});
  }
  const OpeningPlace opening = openingPlace(session);
  const Json existing = objectOr(opening.record, "soldesComptesOuverture");
  const ledger::Chart chart = ledger::chartFromJson(member(session, "pcg") ? session["pcg"] : Json());
  Json doubled = Json::array();
  // The file may number a bank account differently from the books. Amounts are looked up under the
  // books' number, or an existing opening on that account would go unnoticed.
  const auto booked = fecBankNumbers(plan, Json{{"bankAccounts", arrayOr(session, "bankAccounts")}});
  for (const auto& [fileAccount, amount] : plan.anSoldes.items()) {
    const auto it = booked.find(fileAccount);
    const std::string account = it == booked.end() ? fileAccount : it->second;
    const double before = number(existing, account, 0.0);
    // Under half a cent, the existing balance counts as zero and there is nothing to add to.
    // Otherwise the alert shows the sum: 1 000.00 already there and 1 000.00 in the file announce
    // 2 000.00.
    if (std::fabs(before) < 0.005) continue;
    const double after = money::roundCents(before + numberFrom(amount).value_or(0.0));
    if (doubled.size() < 6)
      doubled.push_back(account + " " + ledger::accountLabel(account, chart) + " · " + txt::formatMoney(before) + " → " +
                        txt::formatMoney(after));
    else
      doubled.push_back(nullptr);  // counted, not shown
  }
  const long long nd = static_cast<long long>(doubled.size());
  out["doubleOpening"] = nd > 0;
  if (nd > 0) {
    // The null placeholders made the count right; they are dropped here so that six lines at most
    // are displayed.
    Json shown = Json::array();
    for (const auto& d : doubled)
      if (!d.is_null()) shown.push_back(d);
    alerts.push_back(Json{{"text", "⚠ AN déjà présents · " + n(nd) + " compte" + s(nd)}, {"lines", std::move(shown)}});
  }
  // Looks for the latest fiscal year that ends before the active one starts. The dates are
  // compared as text, which gives the right order only because both are written year first with
  // fixed width. Without a label, the year is named by the first four characters of its end date.
  if (window && !plan.anSoldes.empty()) {
    std::string previous, previousEnd;
    for (const auto& y : arrayOr(session, "exercises")) {
      const std::string end = text(y, "fiscalYearEnd");
      if (!end.empty() && end < window->start && end > previousEnd) {
        previousEnd = end;
        previous = text(y, "label", end.substr(0, 4));
      }
    }
    if (!previous.empty())
      alerts.push_back(Json{{"text", "⚠ AN non lus · ouverture dérivée de " + previous},
                            {"detail", "L'exercice " + previous +
                                           " existe : dès qu'il porte une écriture, l'ouverture se calcule sur sa "
                                           "clôture et ces à-nouveaux sont ignorés. Importez ce FEC dans " +
                                           previous + "."}});
  }
  out["alerts"] = std::move(alerts);
  out["balance"] = balanceTable(totals);
  out["report"] = r;
  out["fecImportId"] = plan.fecImportId;
  // A plan that is refused still yields a full preview, with the reason attached. applyFecImport()
  // is where the refusal stops the import.
  out["refusal"] = plan.refusal ? plan.refusal->toJson() : Json();
  return out;
}

// The one place that picks what the plan depends on, so that the preview and the later write are
// planned from the same fields of the session.
FecPlan planFor(const FecGrouping& g, const store::Record& session, const std::string& fecImportId) {
  return buildImportPlan(g, arrayOr(session, "pcg"), arrayOr(session, "bankAccounts"), arrayOr(session, "odManuelles"),
                         fecImportId, objectOr(session, "closedExercises"));
}

}  // namespace

// The slot count must be a power of two, because probing wraps with a mask instead of a division:
// 3000 expected lines give 4096 slots, and small files get 1024.
FecBalancer::FecBalancer(std::size_t expectedLines) : slots_(std::bit_ceil(std::max<std::size_t>(1024, expectedLines))) {
  index_.reserve(1024);
}

// Gives each journal code a small number equal to its position in `journals_`, so slots compare an
// integer instead of a text. The position must not change once given, hence `journals_` is only
// appended to.
std::uint32_t FecBalancer::journalIndex(std::string_view code) {
  auto [it, added] = journalIndex_.try_emplace(code, static_cast<std::uint32_t>(journals_.size()));
  if (added) journals_.push_back(code);
  return it->second;
}

// Finds the slot of an entry or creates it, by linear probing. An entry is identified by journal,
// number and date together, so the same number on two dates makes two entries. A slot with order 0
// is free. The slot keeps a pointer to the number's characters, not a copy, so the file's text
// must stay alive until finish() has run.
FecBalancer::Slot& FecBalancer::entry(std::uint32_t journal, std::string_view number, FecDate date) {
  const auto h = static_cast<std::uint32_t>((std::hash<std::string_view>()(number) * 31 + journal) * 131 + date);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.order == 0) {
      s = Slot{h, ++nbEntries_, number.data(), static_cast<std::uint32_t>(number.size()), journal, 0, date};
      // The table stays at most half full, which keeps probes short and guarantees a free slot to
      // end the loop. With 1024 slots, the 513th entry triggers the growth. That moves every slot,
      // so `s` no longer refers to the table and the entry is looked up again; the second call
      // finds it and does not count it twice.
      if (std::size_t{nbEntries_} * 2 > slots_.size()) {
        grow();
        return entry(journal, number, date);
      }
      return s;
    }
    if (s.hash == h && s.journal == journal && s.date == date && std::string_view(s.number, s.numberSize) == number)
      return s;
  }
}

// Doubles the table. After the swap, `old` holds the filled slots and `slots_` the empty ones. The
// stored hash is reused and entries are already distinct, so each one goes to the first free slot
// without comparing texts. Pointers into the former table, `current_` included, are invalid
// afterwards; add() replaces `current_` with the result of the same call.
void FecBalancer::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.order == 0) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].order != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Adds one line to its account, to the grand totals and to its entry. Lines of one entry may be
// scattered through the file: the table brings them back to the same slot.
void FecBalancer::add(const FecLine& l) {
  // Rounded rather than truncated: 0.29 * 100 is slightly under 29 in floating point and would
  // lose a cent.
  const std::int64_t d = std::llround(l.debit * 100), c = std::llround(l.credit * 100);
  // The index holds a position in `out_.accounts`, not a pointer, because that vector moves as it
  // grows. An account takes its label from the first line that names it.
  auto [it, added] = index_.try_emplace(l.compteNum, out_.accounts.size());
  if (added) out_.accounts.push_back(FecAccountTotal{l.compteNum, l.compteLib, 0, 0});
  FecAccountTotal& t = out_.accounts[it->second];
  t.debitCents += d;
  t.creditCents += c;
  out_.debitCents += d;
  out_.creditCents += c;
  ++out_.nbLines;
  // An entry's lines are almost always together: the table is met once per entry, not once per line.
  if (!current_ || current_->date != l.ecritureDate ||
      std::string_view(current_->number, current_->numberSize) != l.ecritureNum ||
      journals_[current_->journal] != l.journalCode)
    current_ = &entry(journalIndex(l.journalCode), l.ecritureNum, l.ecritureDate);
  // Debits minus credits: positive when debits exceed credits, and exactly 0 for a balanced entry,
  // since these are integers.
  current_->gapCents += d - c;
}

// Closes the pass and gives the result away by move, so it is to be called once, after the last
// add().
FecBalance FecBalancer::finish() {
  out_.nbEntries = nbEntries_;
  std::vector<const Slot*> gaps;
  for (const Slot& s : slots_)
    if (s.order != 0 && s.gapCents != 0) gaps.push_back(&s);
  // Slots lie in hash order, which means nothing to a reader. Sorting by `order` lists the
  // unbalanced entries as the file first presents them.
  std::sort(gaps.begin(), gaps.end(), [](const Slot* a, const Slot* b) { return a->order < b->order; });
  for (const Slot* s : gaps)
    out_.unbalanced.push_back(
        FecUnbalanced{journals_[s->journal], std::string_view(s->number, s->numberSize), s->date, s->gapCents});
  // Text order, not numeric: 401, 4011, 411. Sorting has to wait until the end because `index_`
  // points to accounts by position.
  std::sort(out_.accounts.begin(), out_.accounts.end(),
            [](const FecAccountTotal& a, const FecAccountTotal& b) { return a.account < b.account; });
  return std::move(out_);
}

FecBalance fecBalance(const FecRead& read) {
  FecBalancer b;
  for (const auto& l : read.entries) b.add(l);
  return b.finish();
}

// Fails only when no entry at all could be read; a file read in part goes on, its unread lines
// reported in the preview. The steps depend on each other: the plan needs the grouping and the id,
// and the preview needs all of them.
Result<std::shared_ptr<const FecPrepared>> prepareFecImport(std::string bytes, const std::string& fileName,
                                                            const store::Record& session) {
  auto p = std::make_shared<FecPrepared>();
  p->fileName = fileName;
  p->read = readFec(decodeFecBytes(std::move(bytes)));
  if (p->read.entries.empty()) {
    std::string message;
    // Six of the reader's errors at most, one per line. The general message serves when the reader
    // gave none.
    for (std::size_t i = 0; i < p->read.errors.size() && i < 6; ++i) message += (i ? "\n" : "") + p->read.errors[i];
    if (message.empty()) message = "Aucune écriture valide trouvée dans ce fichier.";
    Refusal r = refuse("FEC_ILLISIBLE", message);
    r.title = "FEC illisible";
    return r;
  }
  p->grouping = groupFecEntries(p->read);
  const std::string id = fecImportId(fileName, *p->read.text, p->read.dateMin, p->read.dateMax);
  p->plan = planFor(p->grouping, session, id);
  p->preview = buildPreview(*p, session);
  return std::shared_ptr<const FecPrepared>(std::move(p));
}

// The resulting workspace is left out: this carries only the figures and ids that describe the
// import.
Json FecImportOutcome::toJson() const {
  return Json{{"undoLabel", undoLabel},         {"selectedAccountId", selectedAccountId},
              {"fecImportId", fecImportId},     {"nbEcritures", nbEcritures},
              {"nbOpsBancaires", nbOpsBancaires}, {"nbOds", nbOds},
              {"nbAnComptes", nbAnComptes},     {"nbRejets", nbRejets},
              {"nonLues", nonLues}};
}

// Works on successive workspaces and leaves `ws` as it was: if a step is refused, the refusal is
// returned and the partly built workspace is dropped, so the import lands whole or not at all.
Result<FecImportOutcome> applyFecImport(const Workspace& ws, const std::string& sessionId, const FecPrepared& prepared,
                                        const ledger::Author& author, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s0, ws.company(sessionId));
  const store::Record& session = s0->record;
  // Planned again on the books as they are now: they may have changed since the dialog opened.
  const FecPlan plan = planFor(prepared.grouping, session, prepared.plan.fecImportId);
  if (plan.refusal) return *plan.refusal;

  const OpeningPlace opening = openingPlace(session);
  // The state before the import. It feeds the plan and is also the baseline from which
  // editsBetween() works out the entries to write, so it must not be modified.
  const Json books{{"bankAccounts", arrayOr(session, "bankAccounts")},
                   {"ecritures", objectOr(session, "ecritures")},
                   {"odManuelles", arrayOr(session, "odManuelles")},
                   {"pcg", arrayOr(session, "pcg")},
                   {"soldesComptesOuverture", objectOr(opening.record, "soldesComptesOuverture")}};
  Json after = applyImportPlan(plan, books);

  ledger::Author imported = author;
  imported.via = "import";
  // Accounts (and their transactions) first: the entry writer dates a bank entry by its transaction.
  auto next = ledger::setSessionField(ws, sessionId, "bankAccounts", after["bankAccounts"]);
  if (!next.ok()) return next.refusal();
  next = ledger::setSessionField(next.value(), sessionId, "bankCompteRegistry",
                                 ledger::updatedRegistry(objectOr(session, "bankCompteRegistry"), after["bankAccounts"]));
  if (!next.ok()) return next.refusal();
  next = ledger::setSessionField(next.value(), sessionId, "pcg", after["pcg"]);
  if (!next.ok()) return next.refusal();
  next = ledger::writeEntries(next.value(), sessionId, ledger::Collection::ecritures,
                              ledger::editsBetween(ledger::Collection::ecritures, books["ecritures"], after["ecritures"]),
                              imported, ctx);
  if (!next.ok()) return next.refusal();
  next = ledger::writeEntries(next.value(), sessionId, ledger::Collection::odManuelles,
                              ledger::editsBetween(ledger::Collection::odManuelles, books["odManuelles"], after["odManuelles"]),
                              imported, ctx);
  if (!next.ok()) return next.refusal();
  // A file without opening balances leaves the opening record untouched.
  if (!plan.anSoldes.empty()) {
    Json record = opening.record;
    record["soldesComptesOuverture"] = after["soldesComptesOuverture"];
    record["_manual"] = true;
    if (opening.inYear) {
      // The years are taken from the workspace built so far, not from `session`, so nothing the
      // earlier steps wrote is lost. `yearIndex` was found in `session`, which requires those
      // steps to keep the years in the same order.
      Json years = arrayOr(next.value().find(sessionId)->record, "exercises");
      years[opening.yearIndex]["bilanOuverture"] = std::move(record);
      next = ledger::setSessionField(next.value(), sessionId, "exercises", std::move(years));
    } else {
      next = ledger::setSessionField(next.value(), sessionId, "bilanOuverture", std::move(record));
    }
    if (!next.ok()) return next.refusal();
  }

  FecImportOutcome out;
  out.workspace = std::move(next).value();
  out.fecImportId = plan.fecImportId;
  out.nbEcritures = static_cast<int>(number(plan.report, "nbEcritures", 0.0));
  // These counts come from the plan just applied, so they can differ from the preview if the books
  // changed in between. The unread-lines summary further down is the one made at preparation.
  out.nbOpsBancaires = static_cast<int>(plan.bankTxToAdd.size());
  out.nbOds = static_cast<int>(plan.odsToAdd.size());
  out.nbAnComptes = static_cast<int>(plan.anSoldes.size());
  out.undoLabel = "Import FEC « " + prepared.fileName + " » — " + std::to_string(out.nbEcritures) + " écriture(s), " +
                  std::to_string(out.nbOpsBancaires) + " op. bancaire(s)";
  out.nonLues = prepared.preview.contains("nonLues") ? prepared.preview["nonLues"] : Json();
  // Counts every skipped entry, unbalanced and incomplete alike.
  out.nbRejets = static_cast<int>(plan.skipped.size());
  // Selects the first bank account the import creates, or else the first one in the books after
  // it. The id stays empty when there is none.
  for (const auto& c : plan.bankAccountsToCreate) {
    out.selectedAccountId = "fec_bank_" + text(c, "compte");
    break;
  }
  if (out.selectedAccountId.empty())
    for (const auto& a : arrayOr(after, "bankAccounts")) {
      out.selectedAccountId = text(a, "id");
      break;
    }
  return out;
}

// Finds the lots from the import ids carried by the entries themselves; entries without an id are
// ignored. Lots come in the order they are first met, bank entries before ODs. A lot with 12 bank
// entries and 3 ODs is labelled "12 opérations bancaires, 3 OD".
Json fecLots(const store::Record& session) {
  std::vector<std::string> order;
  std::map<std::string, std::pair<long long, long long>> lots;
  const auto see = [&](const std::string& id, bool bank) {
    if (id.empty()) return;
    if (!lots.count(id)) order.push_back(id);
    auto& l = lots[id];
    (bank ? l.first : l.second) += 1;
  };
  // Held in a local because items() refers to the object it walks, which must outlive the loop.
  const Json ecritures = objectOr(session, "ecritures");
  for (const auto& [k, e] : ecritures.items()) see(text(e, "fecImportId"), true);
  for (const auto& od : arrayOr(session, "odManuelles")) see(text(od, "fecImportId"), false);
  Json out = Json::array();
  for (const auto& id : order) {
    const auto [b, o] = lots[id];
    out.push_back(Json{{"fecImportId", id},
                       {"nbOpsBancaires", b},
                       {"nbOds", o},
                       {"label", "Import FEC — " + n(b) + " opération" + s(b) + " bancaire" + s(b) + ", " + n(o) + " OD"}});
  }
  return out;
}

// Takes back the entries, the ODs and the bank account changes of one lot. Chart accounts and
// opening balances are not among the books handed over, so they stay as they are.
Result<Workspace> removeFecLot(const Workspace& ws, const std::string& sessionId, const std::string& lot,
                               const ledger::Author& author, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s0, ws.company(sessionId));
  const store::Record& session = s0->record;
  bool known = false;
  // The id is checked against the current books, so asking twice for the same removal ends in a
  // refusal. An empty id is refused as well.
  for (const auto& l : fecLots(session)) known = known || text(l, "fecImportId") == lot;
  if (!known || lot.empty())
    return Refusal{"LOT_INCONNU", "Ce lot d'import FEC n'existe plus.", {}, "Ce lot d'import FEC ne se vide pas"};
  const Json books{{"bankAccounts", arrayOr(session, "bankAccounts")},
                   {"ecritures", objectOr(session, "ecritures")},
                   {"odManuelles", arrayOr(session, "odManuelles")}};
  auto after = removeFecLot(books, lot, objectOr(session, "closedExercises"));
  if (!after.ok()) return after.refusal();
  Json& out = after.value();
  // Entries leave first, while their transactions still date them for the entry writer.
  auto next = ledger::writeEntries(ws, sessionId, ledger::Collection::ecritures,
                                   ledger::editsBetween(ledger::Collection::ecritures, books["ecritures"], out["ecritures"]),
                                   author, ctx);
  if (!next.ok()) return next;
  next = ledger::writeEntries(next.value(), sessionId, ledger::Collection::odManuelles,
                              ledger::editsBetween(ledger::Collection::odManuelles, books["odManuelles"], out["odManuelles"]),
                              author, ctx);
  if (!next.ok()) return next;
  // Last on purpose, the reverse of applyFecImport(), where accounts are written before the
  // entries that need their transactions.
  return ledger::setSessionField(next.value(), sessionId, "bankAccounts", std::move(out["bankAccounts"]));
}

// Runs the import on the workspace passed to the callback, which may be newer than the one the
// preview was built on; applyFecImport() plans again for that reason. `prepared` and `author` are
// captured by reference and must live until this call returns.
Result<FecImportOutcome> applyFecImportChange(store::Context& ctx, const std::string& sessionId,
                                              const FecPrepared& prepared, const ledger::Author& author) {
  return ledger::changeNamedByOutcome<FecImportOutcome>(ctx, sessionId, [&](const Workspace& ws, const ledger::OpContext& op) {
    return applyFecImport(ws, sessionId, prepared, author, op);
  });
}

}  // namespace corvanel::import
