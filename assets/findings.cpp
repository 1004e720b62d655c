/*
 * Checks a company's buildings, works and furniture against its ledger for one fiscal year and
 * returns the disagreements as findings with French texts. It draws on three sources: the records
 * themselves, the year's trial balance queried by account prefix, and the stored entry lines
 * flattened into one dated list. Each check compares two of these and appends a finding when the
 * gap passes a tolerance, so the order of the checks is the order of the result. Dates are
 * compared as ISO strings, which sort chronologically. Nothing is written to the session; a second
 * function wraps the list with the year as JSON.
 */
#include "assets/findings.hpp"

#include "records/entries.hpp"

#include <cmath>
#include <set>

#include "assets/buildings.hpp"
#include "assets/prorata.hpp"
#include "assets/views.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "ledger/company.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

namespace corvanel::assets {

using ledger::jsonutil::arrayRef;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;

namespace {

// Lenient read: a missing key, a value of another type or a line that isn't an object counts as 0,
// so a malformed line adds nothing to a sum.
double num(const Json& o, const char* k) {
  if (!o.is_object()) return 0;
  const auto it = o.find(k);
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Searching backwards from position 0 can match at the very start alone, so the rest of the string
// isn't scanned.
bool startsWith(std::string_view s, std::string_view p) { return s.rfind(p, 0) == 0; }

// French keeps the singular for 0 and 1, hence the test on more than one.
std::string plural(std::size_t n) { return n > 1 ? "s" : ""; }

// A blank label falls back to the id, so a finding still tells which building it concerns.
std::string bienName(const records::Building& b) {
  const std::string l = text::trim(b.labelText());
  return l.empty() ? b.idText() : l;
}

Finding finding(Severite s, std::string code, std::string titre, std::string detail, std::string suggestion) {
  Finding f;
  f.severite = s;
  f.code = std::move(code);
  f.titre = std::move(titre);
  f.detail = std::move(detail);
  f.suggestion = std::move(suggestion);
  return f;
}

// Whole months from `from` to `to` (both YYYY-MM-DD), 0 when either is unreadable or `from` is later.
int wholeMonths(const std::string& from, const std::string& to) {
  // The day decides whether the last month is complete: 2023-01-15 to 2024-01-14 gives 12, less
  // one, so 11, while 2024-01-15 gives 12.
  const auto a = date::parseIso(from), b = date::parseIso(to);
  if (!a || !b) return 0;
  int m = (date::yearOf(*b) - date::yearOf(*a)) * 12 + static_cast<int>(date::monthOf(*b)) -
          static_cast<int>(date::monthOf(*a));
  if (date::dayOf(*b) < date::dayOf(*a)) --m;
  return m < 0 ? 0 : m;
}

// One stored line with the date of its entry: bank-line entries take their statement line's date.
struct DatedLine {
  // Points into the session's stored JSON rather than holding a copy, so the list must not outlive
  // the record or be kept across a change to it.
  const Json* line;
  std::string date;
  bool validated;
};
// Merges two sources into one list: entries attached to bank statement lines, then the manual
// entries in `odManuelles`. Lines of any year and any validation state are returned; each check
// filters on `date` and `validated` as it needs.
std::vector<DatedLine> storedLines(const store::Record& session) {
  std::vector<DatedLine> out;
  const auto& entries = session.entries();
  for (const auto& l : ledger::statementLines(arrayRef(session, "bankAccounts"))) {
    const Json* e = entries.find(l.key);
    // A statement line without an entry, or whose entry has no `lines` array, contributes nothing.
    if (!e || !e->is_object() || !e->contains("lines") || !(*e)["lines"].is_array()) continue;
    // An eight-character date such as 20240315 becomes 2024-03-15, so it can be compared with the
    // window's bounds. One that can't be converted is kept as it stands.
    const std::string day = l.date.size() == 8 ? date::compactToIso(l.date).value_or(l.date) : l.date;
    for (const auto& x : (*e)["lines"]) out.push_back({&x, day, truthy(*e, "validated")});
  }
  for (const auto& o : arrayRef(session, "odManuelles")) {
    if (!o.is_object() || !o.contains("lines") || !o["lines"].is_array()) continue;
    const auto od = records::Od::fromJson(o);
    for (const auto& x : o["lines"]) out.push_back({&x, od.dateText(), od.isValidated()});
  }
  return out;
}

// The row of the year, else the last one before it.
const ScheduleRow* rowAtOrBefore(const Schedule& s, int year) {
  // A schedule that ended earlier must still count its accumulated depreciation: with rows 2001 to
  // 2020 and year 2024, the 2020 row is returned. The loop keeps the last match, so it relies on
  // the rows being in ascending year order. Null when the schedule starts after the year.
  if (const ScheduleRow* r = rowOfYear(s, year)) return r;
  const ScheduleRow* best = nullptr;
  for (const auto& r : s.rows)
    if (r.annee < year) best = &r;
  return best;
}

}  // namespace

// Runs the checks one after another, sharing the balance, the dated lines and the item lists.
// Balance checks see the year of `window`, while line checks look at stored lines from earlier
// years too.
std::vector<Finding> buildingFindings(const store::Record& session, const ledger::YearWindow& window) {
  std::vector<Finding> out;
  const std::string E = window.end;
  const auto buildings = buildingsOf(session);
  const auto works = itemsOf(session, ItemKind::travaux), furniture = itemsOf(session, ItemKind::mobilier);
  // With no asset, manual entry or bank entry there is nothing to compare, so the trial balance
  // isn't computed.
  if (buildings.empty() && works.empty() && furniture.empty() && arrayRef(session, "odManuelles").empty() &&
      session.entries().empty())
    return out;

  const ledger::BalanceResult balance = ledger::computeBalance(session, window.id, std::nullopt);
  // Net balance of the accounts under the given prefixes, debit positive: an account in credit, as
  // 281 normally is, comes out negative.
  const auto soldeOf = [&](std::initializer_list<std::string_view> prefixes) {
    double s = 0;
    for (const auto& l : balance.lines)
      for (auto p : prefixes)
        if (startsWith(l.account, p)) {
          s += l.debit - l.credit;
          // Stops at the first matching prefix, so an account that fits two of them is added once.
          break;
        }
    return r2(s);
  };
  // A building sold after the year's end still belongs to this year's assets; one sold on the
  // closing day doesn't.
  const auto held = [&](const records::Building& b) {
    const std::string sold = b.disposalDateText();
    return sold.empty() || sold > E;
  };

  // Buildings incomplete, and sold without their exit entry.
  for (const auto& b : buildings) {
    if (b.notObject) continue;
    // Written as a negation so that a NaN price counts as missing too.
    const bool noPrice = !(b.price() > 0), noDate = text::trim(b.acquisitionDateText()).empty();
    // A building with a disposal date isn't reported as incomplete, whatever it lacks.
    if (b.disposalDateText().empty() && (noPrice || noDate)) {
      std::string missing = noPrice && noDate ? "le prix et la date d'acquisition" : noPrice ? "le prix d'acquisition" : "la date d'acquisition";
      out.push_back(finding(Severite::warning, "BIEN_INCOMPLET", "Bien incomplet : " + bienName(b),
                            "Il manque " + missing + " : le tableau d'amortissement ne se calcule pas.",
                            "Complétez la fiche du bien sur l'écran Immobilisations."));
    }
    const std::string sold = b.disposalDateText();
    if (!sold.empty() && sold <= E) {
      bool exit = false;
      for (const auto& v : arrayRef(session, "odManuelles")) {
        const auto od = records::Od::fromJson(v);
        // A draft entry doesn't count: the exit must be validated, have a source containing
        // "cession", and name the building through either of its two id fields.
        if (od.isValidated() && od.sourceText().find("cession") != std::string::npos &&
            (od.bienIdText() == b.idText() || od.linkedBienIdText() == b.idText()))
          exit = true;
      }
      if (!exit)
        out.push_back(finding(Severite::critique, "BIEN_CEDE_VNC_NON_SORTIE", "Bien vendu sans écriture de sortie : " + bienName(b),
                              "Le bien est cédé le " + date::isoToFr(sold).value_or(sold) +
                                  " mais aucune OD de cession contrôlée ne le sort de l'actif : sa valeur brute et ses "
                                  "amortissements restent au bilan.",
                              "Générez l'OD de cession depuis la fiche du bien."));
    }
  }

  // Advances still on 238 once a building is acquired.
  const double s238 = soldeOf({"238"});
  // An advance on 238 is normal before the purchase, so the balance is reported only if some
  // building was acquired by the year's end and has no disposal date.
  bool acquiredHeld = false;
  for (const auto& b : buildings) {
    const std::string acq = text::trim(b.acquisitionDateText());
    acquiredHeld = acquiredHeld || (!acq.empty() && acq <= E && b.disposalDateText().empty());
  }
  // The threshold of 1 keeps rounding residues from raising a finding.
  if (s238 > 1 && acquiredHeld)
    out.push_back(finding(Severite::warning, "ACOMPTE_238_RESIDUEL", "Acompte sur immobilisation (238) non reclassé",
                          "Le compte 238 garde un solde de " + text::formatMoney(s238) +
                              " alors que le bien est acquis : l'acompte devrait être passé en 2115/2131 à la date de l'acte.",
                          "Reprenez l'acquisition du bien pour réclasser l'acompte."));

  const auto lines = storedLines(session);

  // Works in progress left on 235 for a year or more.
  const double s235 = soldeOf({"235"});
  if (s235 > 1) {
    // The age of the balance runs from the oldest validated debit on 235 up to the year's end;
    // credits and drafts don't set it. A first debit on 2023-03-10 with a year ending 2024-12-31
    // gives 21 months, which passes the limit of 12.
    std::string earliest;
    for (const auto& l : lines)
      if (l.validated && !l.date.empty() && l.date <= E && startsWith(text::trim(text(*l.line, "account")), "235") &&
          num(*l.line, "debit") > 0.005 && (earliest.empty() || l.date < earliest))
        earliest = l.date;
    // No dated debit found means an age of 0, so the balance alone raises nothing.
    const int months = earliest.empty() ? 0 : wholeMonths(earliest, E);
    if (months >= 12) {
      std::vector<std::string> undated;
      // Names at most five items without an in-service date, as likely candidates, to keep the
      // message short.
      for (const auto* list : {&works, &furniture})
        for (const auto& it : *list)
          if (text::trim(it.inServiceText()).empty() && undated.size() < 5) undated.push_back(text::trim(it.labelText()));
      std::string detail = "Le compte 235 garde " + text::formatMoney(s235) + " depuis le " +
                           date::isoToFr(earliest).value_or(earliest) + " : des travaux payés ne sont pas mis en service.";
      if (!undated.empty()) {
        detail += " Sans date de mise en service : ";
        for (std::size_t i = 0; i < undated.size(); ++i) detail += (i ? ", " : "") + undated[i];
        detail += ".";
      }
      out.push_back(finding(Severite::warning, "IMMO_EN_COURS_DORMANT",
                            "Travaux en cours (235) dormants depuis " + std::to_string(months) + " mois", detail,
                            "Renseignez la date de mise en service des travaux terminés et comptabilisez-les."));
    }
  }

  // Asset lines on 2135/2184 that no item carries.
  std::set<std::string, std::less<>> itemIds;
  // Built from the items that exist now, so a line whose `itemId` names an item no longer there is
  // counted as unattached below.
  for (const auto* list : {&works, &furniture})
    for (const auto& it : *list) itemIds.insert(it.idText());
  {
    std::size_t n = 0;
    double total = 0;
    for (const auto& l : lines) {
      if (!l.validated || l.date.empty() || l.date > E) continue;
      const std::string a = text::trim(text(*l.line, "account"));
      if (!startsWith(a, "2135") && !startsWith(a, "2184")) continue;
      // Works line by line: a line whose net is a credit is skipped rather than deducted from the
      // total.
      const double net = num(*l.line, "debit") - num(*l.line, "credit");
      if (net <= 0.005 || itemIds.count(text(*l.line, "itemId"))) continue;
      ++n;
      total += net;
    }
    if (total > 1)
      out.push_back(finding(Severite::warning, "TRAVAUX_2135_SANS_ITEM",
                            std::to_string(n) + " ligne" + plural(n) + " de travaux (2135/2184) sans item rattaché",
                            text::formatMoney(r2(total)) +
                                " portés en 2135/2184 ne sont rattachés à aucun item de travaux ou de mobilier : ils ne "
                                "sont pas amortis.",
                            "Capitalisez ces lignes sur un bien depuis le journal."));
  }

  // Items in the books' years that no entry carries.
  {
    // Earliest start among the window and the company's fiscal years. Items that began before it
    // are left out further down, since their entries would precede these books.
    std::string firstStart = window.start;
    for (const auto& y : ledger::Company(session).fiscalYears())
      if (!y.startText().empty() && (firstStart.empty() || y.startText() < firstStart)) firstStart = y.startText();
    std::set<std::string, std::less<>> carried;
    // Any stored line naming the item is enough, whether validated or not and whatever its date or
    // account.
    for (const auto& l : lines)
      if (const std::string id = text(*l.line, "itemId"); !id.empty()) carried.insert(id);
    std::size_t n = 0;
    double total = 0;
    for (const auto* list : {&works, &furniture})
      for (const auto& it : *list) {
        // An item without its own in-service date takes the acquisition date of its building; if
        // that is missing too, it is skipped because it can't be placed in time.
        std::string start = text::trim(it.inServiceText());
        if (start.empty())
          if (const auto b = findBuilding(session, it.bienIdText())) start = text::trim(b->acquisitionDateText());
        if (start.empty() || start < firstStart || it.amount() <= 0.5 || carried.count(it.idText())) continue;
        ++n;
        total += it.amount();
      }
    if (total > 1)
      out.push_back(finding(Severite::warning, "IMMO_ITEM_MONTANT_SANS_ECRITURE",
                            std::to_string(n) + " immobilisation" + plural(n) + " à l'actif sans la moindre écriture",
                            text::formatMoney(r2(total)) +
                                " de travaux ou de mobilier sont amortis sans qu'aucune écriture ne les porte à l'actif.",
                            "Comptabilisez leurs paiements avec « Comptabiliser… » sur l'écran Immobilisations."));
  }

  // Depreciation and gross values: the schedules against the balance.
  const YearSchedules year(session, window, E);
  // Totals from the schedules, to be set against accounts 281, 21 and 211. They stay unrounded
  // until the loop ends, so rounding doesn't build up from building to building.
  double cumul = 0, gross = 0, land = 0;
  for (const auto& b : buildings) {
    if (b.notObject) continue;
    const Schedule s = year.of(b);
    if (const ScheduleRow* r = rowAtOrBefore(s, window.year)) cumul += r->cumul;
    const std::string acq = text::trim(b.acquisitionDateText());
    // Gross value and land count just for buildings acquired by the year's end and still held
    // then, which is what the closing balance of 21 is compared with.
    if (!acq.empty() && acq <= E && held(b)) {
      gross += s.summary.valBrute;
      land += s.summary.terrainValue;
    }
  }
  cumul = r2(cumul);
  gross = r2(gross);
  land = r2(land);
  const double s281 = soldeOf({"281"});
  // As 281 is normally in credit, the sum is the gap: schedules at 12,000 against a balance of
  // -11,900 give 100, above the tolerance of 50. Both sides must be non-zero, so books without
  // depreciation yet aren't reported here.
  if (cumul > 0.5 && -s281 > 0.5 && std::fabs(cumul + s281) > 50)
    out.push_back(finding(Severite::warning, "AMORT_CUMUL_INCOHERENT", "Amortissements cumulés ≠ solde comptable (281)",
                          "Les tableaux d'amortissement cumulent " + text::formatMoney(cumul) + ", le compte 281 porte " +
                              text::formatMoney(-s281) + " : écart de " + text::formatMoney(r2(std::fabs(cumul + s281))) + ".",
                          "Vérifiez les reprises d'amortissement de l'ouverture et les écritures passées à la main sur 281."));
  if (depreciatesBuildings(session)) {
    const double s21 = soldeOf({"21"});
    // One non-zero side is enough here, so buildings with no entry on 21, or entries with no
    // building, are reported.
    if ((std::fabs(s21) > 0.5 || gross > 0.5) && std::fabs(s21 - gross) > 50)
      out.push_back(finding(Severite::warning, "IMMO_BALANCE_VS_METADONNEES", "Immobilisations : balance 21x ≠ biens déclarés",
                            "La balance porte " + text::formatMoney(s21) + " en 21x, les biens détenus au " +
                                date::isoToFr(E).value_or(E) + " valent " + text::formatMoney(gross) + " brut : écart de " +
                                text::formatMoney(r2(std::fabs(s21 - gross))) + ".",
                            "Rapprochez les écritures d'acquisition et de travaux des fiches des biens."));
    else {
      // The land split is compared only when the totals agree, so one gap isn't reported twice.
      // With 200,000 on both sides, 30,000 on 211 against 40,000 of land in the records is a gap
      // of 10,000.
      const double s211 = soldeOf({"211"});
      if ((std::fabs(s211) > 0.5 || land > 0.5) && std::fabs(s211 - land) > 50)
        out.push_back(finding(Severite::warning, "IMMO_VENTILATION_TERRAIN",
                              "Terrain / bâti : vos écritures et vos biens ne ventilent pas pareil",
                              "Le terrain pèse " + text::formatMoney(s211) + " en 211x et " + text::formatMoney(land) +
                                  " dans les biens (quote-part terrain) : écart de " +
                                  text::formatMoney(r2(std::fabs(s211 - land))) + ".",
                              "Alignez la quote-part terrain des biens sur la ventilation des écritures (2115/2131)."));
    }
  }
  // Can't occur together with the mismatch on 281 above, which requires a credit balance.
  if (s281 > 0.5)
    out.push_back(finding(Severite::critique, "AMORT_281_DEBITEUR", "Amortissements cumulés (281) débiteurs",
                          "Le compte 281 est débiteur de " + text::formatMoney(s281) +
                              " : plus d'amortissements sortis que constatés.",
                          "Vérifiez les OD de cession et de sortie de composant."));
  return out;
}

// Keeps the findings in the order they were raised; without any, `findings` is an empty array
// rather than absent.
Json findingsJson(const std::vector<Finding>& findings, const ledger::YearWindow& window) {
  Json list = Json::array();
  for (const auto& f : findings) list.push_back(f.toJson());
  return Json{{"findings", std::move(list)},
              {"year", Json{{"id", window.id}, {"start", window.start}, {"end", window.end}}}};
}

}  // namespace corvanel::assets
