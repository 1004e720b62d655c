/*
 * Works out what the sale or scrapping of a building and the replacement of a component do to the
 * books, writes or cancels the entries, and decides when a building or an item may be deleted.
 * accrueTo gives the depreciation of one element, computeCessionBien adds the elements up,
 * cessionEntry turns the totals into a journal entry, and planDisposal chains them without
 * writing. The writing functions run their plan or guard again on the current record before they
 * change it. They share the record's `biens`, its two item lists and `odManuelles`, where entries
 * are tied to buildings and items by id.
 */
#include "assets/disposal.hpp"

#include "assets/buildings.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "assets/prorata.hpp"
#include "assets/reference.hpp"
#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/chart.hpp"
#include "ledger/company.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/balance.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::assets {

using ledger::jsonutil::arrayRef;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::objectRef;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {



// Text that is no ISO date is shown as it stands.
std::string frDate(const std::string& iso) { return date::isoToFr(iso).value_or(iso); }

// A building with a blank label is named by its id, so messages and entry labels do not end up
// with an empty name.
std::string bienName(const records::Building& b) {
  const std::string l = text::trim(b.labelText());
  return l.empty() ? b.idText() : l;
}

Refusal unknownBuilding(const std::string& bienId) {
  return refuse("BIEN_INCONNU", "Aucun bien ne porte l'identifiant « " + bienId + " ».");
}

// Index of the item with that id in a stored list, -1 when absent.
long indexById(const Json& list, std::string_view id) {
  // The first match wins when an id occurs twice.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (text(list[i], "id") == id) return static_cast<long>(i);
  return -1;
}

// A parsed copy of the building with its place in `biens`. The place holds for the record it was
// read from, so the changed building must go back into a copy of that same list.
struct Located {
  records::Building building;
  std::size_t index = 0;
};
std::optional<Located> locateBuilding(const store::Record& session, std::string_view bienId) {
  const Json& list = arrayRef(session, "biens");
  const long i = indexById(list, bienId);
  // An empty id is refused even if the list holds a building whose id reads as empty.
  if (i < 0 || bienId.empty()) return std::nullopt;
  return Located{records::Building::fromJson(list[static_cast<std::size_t>(i)]), static_cast<std::size_t>(i)};
}

// The chart the entries are checked against: the company's, else the base chart.
struct ChartIndex {
  std::set<std::string, std::less<>> nums;
  // Account numbers are stored both as written and normalised, and `has` tries both forms as well,
  // so two spellings that normalise alike find each other.
  explicit ChartIndex(const store::Record& session) {
    ledger::Chart chart = ledger::chartFromJson(session.contains("pcg") ? session["pcg"] : Json());
    if (chart.empty()) chart = ledger::baseChart();
    for (const auto& a : chart) {
      nums.insert(a.num);
      nums.insert(ledger::normalizeAccountNumber(a.num));
    }
  }
  bool has(std::string_view num) const {
    return nums.count(num) > 0 || nums.count(ledger::normalizeAccountNumber(num)) > 0;
  }
  // The account when the chart has it, else the fallback when the chart has that one, else the account.
  std::string pick(const std::string& account, const std::string& fallback) const {
    // pick("512000", "512") gives 512 only when the chart lacks 512000 and has 512. With neither
    // in the chart the first choice stays, so the entry still names the usual account.
    if (has(account) || !has(fallback)) return account;
    return fallback;
  }
};

Json line(const std::string& account, double debit, double credit, std::string_view itemId = {}) {
  Json l{{"account", account}, {"debit", r2(debit)}, {"credit", r2(credit)}};
  if (!itemId.empty()) l["itemId"] = std::string(itemId);
  return l;
}

// Appends a line unless it is zero; a negative amount goes to the other side.
void addLine(Json& lines, const std::string& account, double amount, bool debit, std::string_view itemId = {}) {
  // Asked to debit -200, it writes a credit of 200, so no stored line carries a negative amount
  // and the entry's balance is unchanged. The zero test comes after r2, on the amount that would
  // be written.
  const double a = r2(amount);
  if (isZero(a)) return;
  if (a < 0) debit = !debit;
  lines.push_back(debit ? line(account, std::fabs(a), 0, itemId) : line(account, 0, std::fabs(a), itemId));
}

// Callers set the typed field and then drop the same name from `extra`, so that an old value kept
// there cannot stand beside the new one. Nothing happens when `extra` is no object.
void clearMember(records::Building& b, const char* key) {
  if (b.extra.is_object()) b.extra.erase(key);
}

// The fiscal year holding a date, by its end year; else the date's own year.
std::string yearOfDate(const store::Record& session, const std::string& iso) {
  // With a fiscal year from 2023-07-01 to 2024-06-30, the date 2023-10-15 gives 2024. Both bounds
  // are inclusive and compared as ISO text; a year without a start is passed over.
  for (const auto& y : ledger::Company(session).fiscalYears())
    if (!y.startText().empty() && iso >= y.startText() && iso <= y.endText() && y.endText().size() >= 4)
      return y.endText().substr(0, 4);
  return iso.substr(0, 4);
}

// The reversal written for an OD, when there is one.
const Json* reversalOf(const Json& ods, const std::string& odId) {
  // The link is the reversal's `meta.key`, which holds the reversed entry's id after "extourne:".
  // The pointer returned leads into `ods` and lives no longer than that array.
  for (const auto& o : ods)
    if (text(o, "source") == "extourne" && text(objectOr(o, "meta"), "key") == "extourne:" + odId) return &o;
  return nullptr;
}

// The building's disposal entries: the one under its key and any other disposal OD linked to it.
std::vector<const Json*> disposalEntries(const store::Record& session, const std::string& bienId) {
  // An OD under the building's key counts whatever its source; one under another id must have both
  // the disposal source and the link to the building. The pointers lead into the session's own
  // list, so they are to be used before that list is replaced.
  std::vector<const Json*> out;
  const std::string key = cessionEntryId(bienId);
  for (const auto& od : arrayRef(session, "odManuelles"))
    if (text(od, "id") == key || (text(od, "source") == kCessionSource && text(od, "linkedBienId") == bienId))
      out.push_back(&od);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Figures.

Accrual accrueTo(double base, double years, std::string_view start, std::string_view until, bool days360) {
  // Depreciates straight-line by calendar year, from the start to `until` inclusive. `prior`
  // gathers the years before the one holding `until`, `year` is the part of that last year, and
  // `total` their sum. Unreadable dates, an end before the start, and a base or duration that is
  // not positive and finite all give back the untouched Accrual.
  Accrual a;
  const auto s = date::parseIso(start), u = date::parseIso(until);
  if (!s || !u || !(base > 0) || !(years > 0) || !std::isfinite(base) || !std::isfinite(years) || *u < *s) return a;
  const double annual = base / years;
  const int sy = date::yearOf(*s), uy = date::yearOf(*u);
  const double fraction = firstYearFraction(start, days360);
  double acc = 0;
  // A base of 1000 over 10 years is 100 a year. Starting in 2021 with a first-year fraction of 0.5
  // and ending in 2023, the loop takes 50 for 2021 and 100 for 2022, so `acc` reaches 150. Capping
  // each charge at what remains keeps the sum from passing the base.
  for (int v = sy; v < uy; ++v) {
    const double remaining = r2(base - acc);
    if (remaining <= 0) break;
    const double charge = std::min(r2(v == sy ? annual * fraction : std::min(annual, remaining)), remaining);
    acc = r2(acc + charge);
  }
  const double remaining = r2(base - acc);
  double charge = 0;
  if (remaining > 0) {
    // The year of `until` is charged by days, counting both ends. In the example above, ending on
    // 2023-06-30 gives 181 days of 365, so about 49.59 out of the yearly 100.
    const double diy = date::daysInYear(uy);
    // When start and end fall in the same year the first-year fraction could run past the end
    // date, so the lesser of it and the days held is taken. A yearly 3650 held from 1 to 31 March
    // of a 365-day year gives at most 310.
    if (uy == sy)
      charge = std::min(annual * fraction, annual * static_cast<double>(date::daysBetween(*s, *u) + 1) / diy);
    else
      charge = std::min(annual, remaining) *
               static_cast<double>(date::daysBetween(date::make(uy, 1, 1), *u) + 1) / diy;
    // Last bound: the charge is neither negative nor more than what is left to depreciate.
    charge = std::max(0.0, std::min(r2(charge), remaining));
  }
  a.prior = acc;
  a.year = charge;
  a.total = r2(acc + charge);
  return a;
}

Json CessionElement::toJson() const {
  Json j{{"id", id},         {"label", label}, {"kind", kind},           {"valBrute", valBrute},
         {"cumulAnterieur", cumulAnterieur}, {"dotationExercice", dotationExercice}, {"cumul", cumul},
         {"vnc", vnc},       {"inclus", inclus}};
  // Both members appear only when filled, so a reader has to accept their absence.
  if (!compte.empty()) j["compte"] = compte;
  if (!remplaceParItemId.empty()) j["remplaceParItemId"] = remplaceParItemId;
  return j;
}

Json CessionFigures::toJson() const {
  // Failed figures carry the reason and no amounts, which keeps half-computed values from being
  // displayed.
  if (!ok) return Json{{"ok", false}, {"reason", reason}};
  auto list = [](const std::vector<CessionElement>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(e.toJson());
    return a;
  };
  return Json{{"ok", true},
              {"dateCession", dateCession},
              {"mode", mode},
              {"prixCession", prixCession},
              {"fraisCession", fraisCession},
              {"prixNet", prixNet},
              {"terrain", Json{{"valBrute", valBruteTerrain}}},
              {"bati", Json{{"valBrute", valBruteBati},
                            {"cumulAnterieur", cumulAnterieurBati},
                            {"dotationExercice", dotationExerciceBati},
                            {"cumul", cumulBati},
                            {"vnc", vncBati},
                            {"composants", list(composants)}}},
              {"travaux", list(travaux)},
              {"mobiliers", list(mobiliers)},
              {"totalValBruteCedee", totalValBruteCedee},
              {"totalCumul", totalCumul},
              {"totalDotationExercice", totalDotationExercice},
              {"totalVnc", totalVnc},
              {"pvBrute", pvBrute},
              {"isPlusValue", isPlusValue}};
}

// Reads the disposal from the building it is given, so a disposal still being planned can be
// worked out on a changed copy. The item lists may cover the whole company: items of other
// buildings are filtered out here. It writes nothing and reports a failure through `ok` and
// `reason`.
CessionFigures computeCessionBien(const records::Building& building, const std::vector<records::AssetItem>& works,
                                  const std::vector<records::AssetItem>& furniture) {
  auto fail = [](std::string reason) {
    CessionFigures f;
    f.reason = std::move(reason);
    return f;
  };
  const std::string disposal = text::trim(building.disposalDateText());
  if (disposal.empty()) return fail("Pas de date de cession.");
  const std::string acquisition = text::trim(building.acquisitionDateText());
  const auto acq = date::parseIso(acquisition);
  const double prix = building.price(), frais = building.costs();
  // Negated so that a NaN price fails too. The acquisition costs are not a reason to fail: when
  // they are not finite they count as zero in the gross value.
  if (!acq || !(prix > 0) || !std::isfinite(prix)) return fail("Le bien doit avoir une date et un prix d'acquisition.");
  const auto dis = date::parseIso(disposal);
  if (dis && *dis < *acq) return fail("La date de cession précède la date d'acquisition.");
  if (!dis) return fail("Date de cession invalide.");

  CessionFigures f;
  f.ok = true;
  f.dateCession = disposal;
  f.mode = building.scrapped() ? "rebut" : "vente";
  // A scrapping does not read the sale amounts, even if the building still carries some.
  if (!building.scrapped()) {
    f.prixCession = r2(building.salePrice());
    f.fraisCession = r2(building.saleCosts());
  }
  f.prixNet = r2(f.prixCession - f.fraisCession);

  const bool d360 = building.days360();
  const std::string bienId = building.idText();
  const double gross = prix + (std::isfinite(frais) ? frais : 0);
  f.valBruteTerrain = r2(gross * building.landShare());
  // Taken as the difference, not as a second product, so land and construction add up to the gross
  // value. A price of 200000 with 15000 of costs and a land share of 0.15 gives 32250 of land and
  // 182750 of construction.
  const double bati = r2(gross - f.valBruteTerrain);

  // A component leaves at the earliest start of the works replacing it.
  double retired = 0, cumulBati = 0, priorBati = 0, yearBati = 0;
  for (const auto& c : building.components()) {
    const double base = bati * c.share();
    // A component without value or duration gets no element and no depreciation. Its part of the
    // construction still leaves with the building, because the gross value below starts from
    // `bati` and not from a sum of elements.
    if (!(base > 0) || !(c.years() > 0)) continue;
    CessionElement e;
    e.id = c.idText();
    e.label = c.labelText();
    e.kind = "composant";
    std::string end;
    // Keeps the works with the earliest start among those replacing this component. Works without
    // a readable start count from the acquisition. The test on an empty id matters because works
    // that replace nothing would otherwise match a component without an id.
    for (const auto& w : works) {
      if (w.bienIdText() != bienId || w.replacesText() != e.id || e.id.empty()) continue;
      std::string start = w.inServiceText();
      if (!date::parseIso(start)) start = acquisition;
      if (end.empty() || start < end) {
        end = start;
        e.remplaceParItemId = w.idText();
      }
    }
    // A component replaced on or before the disposal day has already left the assets. It is listed
    // with `inclus` false and its base is set aside in `retired`, so it is not taken out a second
    // time.
    if (!end.empty() && end <= disposal) {
      e.inclus = false;
      retired += r2(base);
      f.composants.push_back(std::move(e));
      continue;
    }
    // A replacement that starts after the disposal has no effect on it: the component is still in
    // place, so the mark left by the search is removed.
    e.remplaceParItemId.clear();
    const Accrual a = accrueTo(base, c.years(), acquisition, disposal, d360);
    e.valBrute = r2(base);
    e.cumulAnterieur = a.prior;
    e.dotationExercice = a.year;
    e.cumul = a.total;
    e.vnc = r2(e.valBrute - e.cumul);
    priorBati += a.prior;
    yearBati += a.year;
    cumulBati += a.total;
    f.composants.push_back(std::move(e));
  }
  // With 182750 of construction and a replaced component of 36550, the gross value that leaves is
  // 146200.
  f.valBruteBati = r2(bati - retired);
  f.cumulAnterieurBati = r2(priorBati);
  f.dotationExerciceBati = r2(yearBati);
  f.cumulBati = r2(cumulBati);
  f.vncBati = r2(f.valBruteBati - f.cumulBati);

  double totalGross = f.valBruteTerrain + f.valBruteBati, totalCumul = f.cumulBati, totalYear = f.dotationExerciceBati;
  // Builds the element of one item and, when it is included, adds it to the three running totals
  // captured by reference. An item left out is still listed, with its account but without amounts.
  auto element = [&](const records::AssetItem& item, const char* kind, const char* account, bool included) {
    CessionElement e;
    e.id = item.idText();
    e.label = item.labelText();
    e.kind = kind;
    e.compte = text::trim(item.accountText());
    if (e.compte.empty()) e.compte = account;
    e.inclus = included;
    if (included) {
      std::string start = item.inServiceText();
      // An item without a readable start date is depreciated from the building's acquisition.
      if (!date::parseIso(start)) start = acquisition;
      const Accrual a = accrueTo(item.amount(), item.years(), start, disposal, d360);
      e.valBrute = r2(item.amount());
      e.cumulAnterieur = a.prior;
      e.dotationExercice = a.year;
      e.cumul = a.total;
      e.vnc = r2(e.valBrute - e.cumul);
      totalGross += e.valBrute;
      totalCumul += e.cumul;
      totalYear += e.dotationExercice;
    }
    return e;
  };
  // Works leave with the building without any choice. Those that start after the disposal still
  // bring in their full amount, and accrueTo charges them nothing.
  for (const auto& w : works)
    if (w.bienIdText() == bienId && w.amount() > 0 && std::isfinite(w.amount()))
      f.travaux.push_back(element(w, "travaux", "2135", true));
  const Json& chosen = building.cessionMobiliersInclus;
  for (const auto& m : furniture) {
    if (m.bienIdText() != bienId || !(m.amount() > 0) || !std::isfinite(m.amount())) continue;
    bool included = true;
    // Absence and an empty list differ: without a list all the building's furniture leaves with
    // it, while an empty list keeps all of it out.
    if (chosen.is_array()) {
      included = false;
      for (const auto& id : chosen)
        if (id.is_string() && id.get<std::string>() == m.idText()) included = true;
    }
    f.mobiliers.push_back(element(m, "mobilier", "2184", included));
  }
  f.totalValBruteCedee = r2(totalGross);
  f.totalCumul = r2(totalCumul);
  f.totalDotationExercice = r2(totalYear);
  // A gross value of 215000 less 40000 of depreciation leaves 175000; a net price of 190000 then
  // gives a gain of 15000. A result of exactly zero counts as a gain.
  f.totalVnc = r2(f.totalValBruteCedee - f.totalCumul);
  f.pvBrute = r2(f.prixNet - f.totalVnc);
  f.isPlusValue = f.pvBrute >= 0;
  return f;
}

// ---------------------------------------------------------------------------------------------------------
// The disposal entry.

std::string cessionEntryId(std::string_view bienId) { return "cession-immo-" + std::string(bienId); }

// The entry balances by construction, since the net book value is gross less depreciation and the
// net price is price less costs. With 215000 gross, 40000 depreciated, a price of 200000 and costs
// of 10000, the debits are 40000 + 175000 + 10000 + 190000 and the credits 215000 + 200000, both
// 415000.
Json cessionEntry(const store::Record& session, const records::Building& building, const CessionFigures& f,
                  std::string_view bankAccountId) {
  const ChartIndex chart(session);
  // The bank: the chosen account, else the primary one, else 512000 (512 in a chart without it).
  std::string bank, bankId;
  const Json& accounts = arrayRef(session, "bankAccounts");
  for (const auto& a : accounts)
    if (!bankAccountId.empty() && text(a, "id") == bankAccountId && !text::trim(text(a, "compte")).empty()) {
      bank = text::trim(text(a, "compte"));
      bankId = text(a, "id");
    }
  // A chosen bank account that is unknown or has no ledger account falls through to the primary
  // one. When the default account is used in the end, `bankId` stays empty and
  // `meta.bankAccountId` is null.
  if (bank.empty())
    for (const auto& a : accounts)
      if (truthy(a, "isPrimary") && !text::trim(text(a, "compte")).empty()) {
        bank = text::trim(text(a, "compte"));
        bankId = text(a, "id");
        break;
      }
  if (bank.empty()) bank = chart.pick("512000", "512");

  std::string buildingAccount = text::trim(building.accountText());
  if (buildingAccount.empty()) buildingAccount = "2131";
  // Only the usual 2131 is swapped for 2130 when the chart calls for it. Another account named by
  // the building is used as it is, without a look at the chart.
  if (buildingAccount == "2131") buildingAccount = chart.pick("2131", "2130");
  const std::string works = chart.pick("28135", "2813"), furniture = chart.pick("28184", "2818");

  Json lines = Json::array();
  addLine(lines, "2813", f.cumulBati, true);
  // Each item has its own lines, tagged with its id. refersTo finds the entry through that tag and
  // so blocks the deletion of the item.
  for (const auto& w : f.travaux) addLine(lines, works, w.cumul, true, w.id);
  for (const auto& m : f.mobiliers)
    if (m.inclus) addLine(lines, furniture, m.cumul, true, m.id);
  addLine(lines, "675", f.totalVnc, true);
  addLine(lines, "6788", f.fraisCession, true);
  addLine(lines, chart.pick("2115", "2110"), f.valBruteTerrain, false);
  addLine(lines, buildingAccount, f.valBruteBati, false);
  for (const auto& w : f.travaux) addLine(lines, w.compte, w.valBrute, false, w.id);
  for (const auto& m : f.mobiliers)
    if (m.inclus) addLine(lines, m.compte, m.valBrute, false, m.id);
  // Costs above the price: the bank pays out the difference (a negative debit is a credit).
  addLine(lines, bank, f.prixNet, true);
  addLine(lines, "775", f.prixCession, false);

  const std::string name = bienName(building);
  const bool scrapped = f.mode == "rebut";
  const std::string label = scrapped ? "Mise au rebut " + name + " (perte " + text::formatMoney(f.totalVnc) + ")"
                                     : "Cession " + name + " (" + (f.pvBrute >= 0 ? "+" : "") +
                                           text::formatMoney(f.pvBrute) + ")";
  Json included = Json::array();
  for (const auto& m : f.mobiliers)
    if (m.inclus) included.push_back(m.id);
  // The id depends on the building alone, so a disposal generated again replaces its entry instead
  // of adding a second one. The control is left empty here and set by recordDisposal.
  return Json{{"id", cessionEntryId(building.idText())},
              {"date", f.dateCession},
              {"label", label},
              {"pieceRef", ""},
              {"journal", "OD"},
              {"lines", std::move(lines)},
              {"validated", nullptr},
              {"source", kCessionSource},
              {"linkedBienId", building.idText()},
              {"meta", Json{{"mode", f.mode},
                            {"pv", f.pvBrute},
                            {"vnc", f.totalVnc},
                            {"prixCession", f.prixCession},
                            {"fraisCession", f.fraisCession},
                            {"mobiliersInclus", std::move(included)},
                            {"bankAccountId", bankId.empty() ? Json() : Json(bankId)}}}};
}

// Changes nothing in the record: the result holds the changed building, its place in `biens`, the
// figures and the entry, ready to be shown or written.
Result<PlannedDisposal> planDisposal(const store::Record& session, const std::string& bienId, const CessionInput& input) {
  auto found = locateBuilding(session, bienId);
  if (!found) return unknownBuilding(bienId);
  if (input.mode != "vente" && input.mode != "rebut")
    return refuse("CESSION_MODE_INCONNU", "Mode de cession inconnu : « vente » ou « rebut ».");
  const bool scrapped = input.mode == "rebut";
  // The amounts are checked for a sale only; with a scrapping whatever was typed is ignored and
  // replaced by zero below. A sale at zero is accepted.
  if (!scrapped) {
    if (!std::isfinite(input.prixCession) || input.prixCession < 0)
      return refuse("CESSION_PRIX_INVALIDE", "Le prix de cession doit être un montant positif ou nul.");
    if (!std::isfinite(input.fraisCession) || input.fraisCession < 0)
      return refuse("CESSION_FRAIS_INVALIDES", "Les frais de cession doivent être un montant positif ou nul.");
  }

  // The typed values go onto a copy before the figures are computed, because computeCessionBien
  // reads them from the building.
  records::Building b = found->building;
  b.dateCession = text::trim(input.dateCession);
  b.cessionMode = input.mode;
  b.prixCession = scrapped ? 0.0 : r2(input.prixCession);
  b.fraisCession = scrapped ? 0.0 : r2(input.fraisCession);
  for (const char* k : {"dateCession", "cessionMode", "prixCession", "fraisCession", "cessionMobiliersInclus"})
    clearMember(b, k);
  // Starts as absent, which means all furniture leaves. The list is written only when the caller
  // gave one, so an empty choice stays distinct from no choice.
  b.cessionMobiliersInclus = records::absent();
  if (input.mobiliersInclus) {
    Json ids = Json::array();
    for (const auto& id : *input.mobiliersInclus) ids.push_back(id);
    b.cessionMobiliersInclus = std::move(ids);
  }

  const CessionFigures figures = computeCessionBien(b, itemsOf(session, ItemKind::travaux), itemsOf(session, ItemKind::mobilier));
  if (!figures.ok) return refuseTitled("CESSION_IMPOSSIBLE", "Cession impossible", figures.reason);
  // Comes after the figures because their success guarantees that the disposal date can be read.
  CORVANEL_CHECK(ledger::guardClosedYear(figures.dateCession, objectRef(session, "closedExercises"),
                                         "générer l'OD de cession"));

  Json od = cessionEntry(session, b, figures, input.bankAccountId);
  // Checks the finished lines, whose amounts each went through r2 on their own, so a difference
  // left by that step stops the plan here.
  if (!ledger::lineTotals(od["lines"]).balanced())
    return refuse("CESSION_DESEQUILIBREE", "L'OD de cession ne s'équilibre pas : rien n'a été écrit.");
  return PlannedDisposal{std::move(b), found->index, figures, std::move(od)};
}

// Either the building and its entry both change or neither does: the two writes are chained, and
// the caller receives a workspace only after the second. Running it again for the same building
// updates the disposal.
Result<std::pair<Workspace, std::string>> recordDisposal(const Workspace& ws, const std::string& companyId,
                                                         const std::string& bienId, const CessionInput& input,
                                                         const ledger::Author& author, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  CORVANEL_TRY(plan, planDisposal(session, bienId, input));
  records::Building& b = plan.building;
  Json od = std::move(plan.entry);
  const std::string odId = text(od, "id");
  const Json& ods = arrayRef(session, "odManuelles");
  ledger::EntryEdits edits;
  // Looks at the entries an earlier disposal left behind. A reversed one stops everything, one
  // under another id is removed, and the one under the same key is replaced, so a single disposal
  // entry remains. The edits are local until the end, which makes a refusal in the middle of the
  // loop harmless.
  for (const Json* old : disposalEntries(session, bienId)) {
    const std::string oldId = text(*old, "id");
    if (const Json* rev = reversalOf(ods, oldId))
      return refuseTitled("CESSION_EXTOURNEE", "OD de cession contre-passée",
                    "L'OD de cession de « " + bienName(b) + " » est contre-passée (extourne du " +
                        frDate(text(*rev, "date")) + ") : elle ne se régénère pas.",
                    {oldId, text(*rev, "id")});
    if (oldId != odId) {
      edits.remove(oldId);
      continue;
    }
    // The same entry regenerated keeps its creation and its control.
    if (old->contains("createdAt")) od["createdAt"] = (*old)["createdAt"];
    if (truthy(*old, "validated")) od["validated"] = (*old)["validated"];
  }
  // Reached with both fields empty on a first disposal, which is then created and checked at the
  // same moment.
  if (!od.contains("createdAt")) od["createdAt"] = date::isoTimestamp(ctx.nowMillis);
  if (!truthy(od, "validated")) od["validated"] = date::isoTimestamp(ctx.nowMillis);
  edits.upsert(odId, std::move(od));

  Json biens = arrayRef(session, "biens");
  // `plan.index` was found in this same session, so it still fits the copied list.
  biens[plan.index] = b.toJson();
  CORVANEL_TRY(withBuilding, ledger::setSessionField(ws, companyId, "biens", std::move(biens)));
  CORVANEL_TRY(written, ledger::writeEntries(withBuilding, companyId, ledger::Collection::odManuelles, std::move(edits),
                                             author, ctx));
  return std::pair<Workspace, std::string>{std::move(written), odId};
}

// ---------------------------------------------------------------------------------------------------------
// Cancelling a disposal.

Json CancelGuard::toJson() const {
  return Json{{"allowed", allowed}, {"reason", reason},   {"reversalOffered", reversalOffered},
              {"title", title},     {"message", message}, {"entries", entries}};
}

// Tests in order: the building exists, no date involved is closed, no entry is checked. `entries`
// is filled early, so it names the entries concerned in a refusal and, when cancelling is allowed,
// the ones cancelDisposal will remove.
CancelGuard cessionCancelGuard(const store::Record& session, const std::string& bienId) {
  CancelGuard g;
  const auto found = locateBuilding(session, bienId);
  if (!found) {
    g.reason = "introuvable";
    g.title = "Annulation impossible";
    g.message = unknownBuilding(bienId).message;
    return g;
  }
  g.title = "La cession de « " + bienName(found->building) + " » ne s'annule pas d'un trait";
  const Json& closed = objectRef(session, "closedExercises");
  const Json& ods = arrayRef(session, "odManuelles");
  const auto entries = disposalEntries(session, bienId);
  for (const Json* od : entries) g.entries.push_back(text(*od, "id"));
  const std::string action = "annuler la cession de ce bien";
  // The building's date and those of its entries can differ, and cancelling touches all of them,
  // so one closed year among them is enough to refuse.
  std::vector<std::string> dates{text::trim(found->building.disposalDateText())};
  for (const Json* od : entries) dates.push_back(text(*od, "date"));
  for (const auto& d : dates)
    if (auto r = ledger::guardClosedYear(d, closed, action)) {
      g.reason = "cloture";
      g.message = r->message;
      return g;
    }
  for (const Json* od : entries) {
    // The first checked entry decides. If it is reversed already, nothing is left to offer; if
    // not, a reversal is proposed. As recordDisposal stamps its entry as checked, a fresh disposal
    // stops here until that control is taken off.
    if (!truthy(*od, "validated")) continue;
    if (const Json* rev = reversalOf(ods, text(*od, "id"))) {
      g.reason = "extournee";
      g.message = "L'écriture de cession est contrôlée et déjà contre-passée (extourne du " +
                  frDate(text(*rev, "date")) + ") : elle reste au grand livre, son extourne la solde.";
      g.entries.push_back(text(*rev, "id"));
      return g;
    }
    g.reason = "controlee";
    g.reversalOffered = true;
    g.message = std::string("L'écriture de cession est contrôlée : elle ne se supprime pas. ") + ledger::kReversalAdvice;
    return g;
  }
  g.allowed = true;
  // The title was prepared for the refusals above and would be misleading on a positive answer.
  g.title.clear();
  return g;
}

Result<Workspace> cancelDisposal(const Workspace& ws, const std::string& companyId, const std::string& bienId,
                                 const ledger::Author& author, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  const auto found = locateBuilding(session, bienId);
  // Handled before the guard, so the reason "introuvable" does not reach the choice of code below,
  // whose last branch stands for a checked entry.
  if (!found) return unknownBuilding(bienId);
  const CancelGuard g = cessionCancelGuard(session, bienId);
  if (!g.allowed) {
    const std::string code = g.reason == "cloture"     ? "CESSION_CLOTUREE"
                             : g.reason == "extournee" ? "CESSION_EXTOURNEE"
                                                       : "CESSION_CONTROLEE";
    return refuseTitled(code, g.title, g.message, g.entries);
  }
  records::Building b = found->building;
  // The fields are emptied both in their typed form and in `extra`. computeCessionBien then finds
  // no disposal date and answers that there is none.
  b.dateCession = Json(nullptr);
  b.prixCession = records::Number();
  b.fraisCession = records::Number();
  b.cessionMobiliersInclus = records::absent();
  for (const char* k : {"dateCession", "prixCession", "fraisCession", "cessionMobiliersInclus"}) clearMember(b, k);
  Json biens = arrayRef(session, "biens");
  biens[found->index] = b.toJson();
  CORVANEL_TRY(next, ledger::setSessionField(ws, companyId, "biens", std::move(biens)));
  // A building may carry a disposal date without any entry; clearing its fields is then the whole
  // work.
  if (g.entries.empty()) return next;
  ledger::EntryEdits edits;
  for (const auto& id : g.entries) edits.remove(id);
  return ledger::writeEntries(next, companyId, ledger::Collection::odManuelles, std::move(edits), author, ctx);
}

// ---------------------------------------------------------------------------------------------------------
// Component replacement.

Json ReplacementFigures::toJson() const {
  return Json{{"composantId", composantId}, {"composantLabel", composantLabel}, {"duree", duree},
              {"base", base},               {"cumul", cumul},                   {"vnc", vnc}};
}

// Shared by capitaliseLine and replaceComponent, so both refuse the same cases and take the same
// figures. `exceptItemId` leaves one works item out of the search for an earlier replacement,
// which lets an existing replacement be checked without running into itself.
Result<ReplacementFigures> checkComponentReplacement(const store::Record& session, const std::string& bienId,
                                                     const std::string& composantId, std::string_view when,
                                                     std::string_view exceptItemId) {
  const auto found = locateBuilding(session, bienId);
  if (!found)
    return refuse("REMPLACEMENT_SANS_BIEN", "Aucun bien : un composant n'existe que dans la décomposition d'un immeuble.");
  const records::Building& b = found->building;
  const records::Component* component = nullptr;
  for (const auto& c : b.components())
    if (!composantId.empty() && c.idText() == composantId) component = &c;
  if (!component)
    return refuse("COMPOSANT_INCONNU", "Ce composant n'existe pas dans la décomposition du bien.");
  // A component is replaced once. The exit entry's id is made of the building and the component,
  // so a second replacement would write over the first exit.
  for (const auto& w : arrayRef(session, "travauxItems"))
    if (text(w, "bienId") == bienId && text(w, "remplaceComposantId") == composantId &&
        (exceptItemId.empty() || text(w, "id") != exceptItemId))
      return refuse("COMPOSANT_DEJA_REMPLACE", "Ce composant a déjà été remplacé : il est sorti de l'actif.");
  const std::string day(text::trim(std::string(when)));
  const auto d = date::parseIso(day);
  if (!d)
    return refuse("REMPLACEMENT_SANS_DATE",
                  "La date de mise en service du remplacement est obligatoire : c'est elle qui sort l'ancien composant.");
  const std::string acquisition = b.acquisitionDateText();
  // A replacement on the day of acquisition is accepted. When the acquisition date cannot be read
  // the comparison is skipped.
  if (const auto acq = date::parseIso(acquisition); acq && *d < *acq)
    return refuse("REMPLACEMENT_AVANT_ACQUISITION", "Le remplacement ne peut pas précéder l'acquisition du bien.");
  const double years = component->years();
  if (!(years > 0) || !std::isfinite(years))
    return refuse("COMPOSANT_SANS_DUREE", "Le composant remplacé n'a pas de durée d'amortissement exploitable.");
  const double gross = b.price() + b.costs();
  const double land = r2(gross * b.landShare());
  ReplacementFigures f;
  f.composantId = composantId;
  f.composantLabel = component->labelText();
  f.duree = years;
  // Follows the same split as the disposal: 215000 gross less 32250 of land leaves 182750, and a
  // share of 0.2 makes a base of 36550. An amount that is not finite becomes zero and is refused
  // just below.
  f.base = std::isfinite(gross) ? r2((gross - land) * component->share()) : 0;
  if (!(f.base > money::kTolerance))
    return refuse("COMPOSANT_SANS_VALEUR", "Ce composant ne porte aucune valeur brute : il n'y a rien à sortir.");
  f.cumul = accrueTo(f.base, years, acquisition, day, false).total;
  // If 10000 of the 36550 has been depreciated by that day, 26550 remains and goes to expense in
  // the exit entry.
  f.vnc = r2(f.base - f.cumul);
  return f;
}

// Depreciation and net book value on the debit side equal the base on the credit side, 10000 +
// 26550 = 36550 in the same example. The entry comes back without control or creation stamp; both
// callers set them before writing.
Json componentExitEntry(const records::Building& building, const ReplacementFigures& f, std::string_view when,
                        std::string_view itemId) {
  Json lines = Json::array();
  addLine(lines, "2813", f.cumul, true);
  addLine(lines, "675", f.vnc, true);
  std::string account = text::trim(building.accountText());
  if (account.empty()) account = "2131";
  addLine(lines, account, f.base, false);
  const std::string bienId = building.idText();
  // `bienId` and `itemId` put the entry within reach of refersTo: while it exists, neither the
  // building nor the works that replaced the component can be deleted.
  return Json{{"id", "composant-sortie-" + bienId + "-" + f.composantId},
              {"date", std::string(when)},
              {"label", "Sortie du composant « " + f.composantLabel + " » remplacé"},
              {"pieceRef", ""},
              {"journal", "OD"},
              {"lines", std::move(lines)},
              {"validated", nullptr},
              {"source", kComponentExitSource},
              {"bienId", bienId},
              {"composantId", f.composantId},
              {"itemId", std::string(itemId)},
              {"meta", Json{{"origine", "remplacement-composant"},
                            {"composantId", f.composantId},
                            {"composantLabel", f.composantLabel},
                            {"base", f.base},
                            {"cumul", f.cumul},
                            {"vnc", f.vnc},
                            {"remplacePar", std::string(itemId)}}}};
}

// Unlike capitaliseLine it starts from typed amounts and touches no existing journal line: it adds
// the works item and the old component's exit, nothing for the purchase of the works. The id
// returned is the new item's.
Result<std::pair<Workspace, std::string>> replaceComponent(const Workspace& ws, const std::string& companyId,
                                                           const std::string& bienId, const std::string& composantId,
                                                           const ReplacementWorks& works, const ledger::Author& author,
                                                           const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  const std::string day = text::trim(works.dateMiseEnService);
  CORVANEL_TRY(figures, checkComponentReplacement(session, bienId, composantId, day));
  if (!std::isfinite(works.montant) || works.montant < 0)
    return refuse("MONTANT_INVALIDE", "Le montant des travaux doit être un nombre positif ou nul.");
  if (works.duree && (!std::isfinite(*works.duree) || *works.duree <= 0))
    return refuse("DUREE_INVALIDE", "La durée d'amortissement doit être un nombre d'années strictement positif.");
  // Dereferenced without a test because checkComponentReplacement has already refused an unknown
  // building.
  const records::Building b = locateBuilding(session, bienId)->building;
  const std::string lot = text::trim(works.lotId);
  if (!lot.empty()) {
    bool known = false;
    for (const auto& l : b.lotList()) known = known || text(l, "id") == lot;
    if (!known) return refuse("LOT_INCONNU", "Ce lot n'appartient pas au bien qui porte ces travaux.");
  }
  // One guard is enough, as the exit entry carries the start date of the works.
  CORVANEL_CHECK(ledger::guardClosedYear(day, objectRef(session, "closedExercises"),
                                         "générer l'OD de sortie du composant"));

  const Json& list = arrayRef(session, "travauxItems");
  // Drawn again as long as the works list already holds the id; time and prefix stay the same, so
  // the random part makes the difference.
  std::string itemId = ids::timed("t_", ctx.nowMillis, 4, ctx.rng);
  while (indexById(list, itemId) >= 0) itemId = ids::timed("t_", ctx.nowMillis, 4, ctx.rng);
  const records::Component* component = nullptr;
  for (const auto& c : b.components())
    if (c.idText() == composantId) component = &c;
  records::AssetItem item;
  item.id = itemId;
  item.bienId = bienId;
  const std::string label = text::trim(works.label);
  item.label = label.empty() ? "Travaux" : label;
  item.montant = r2(works.montant);
  // Order of choice: the duration typed, the one stored on the component, then the one the figures
  // were computed with.
  if (works.duree) item.duree = *works.duree;
  else if (component->duree) item.duree = component->duree;
  else item.duree = figures.duree;
  item.dateMiseEnService = day;
  const std::string account = text::trim(works.compteImmo);
  // Without a typed account, the nature of the old component gives it, so the new works land on
  // the asset account for that kind of component.
  item.compteImmo = account.empty() ? accountsOf(natureOf(composantId, figures.composantLabel)).asset : account;
  if (!lot.empty()) item.lotId = lot;
  item.remplaceComposantId = composantId;

  Json od = componentExitEntry(b, figures, day, itemId);
  od["createdAt"] = date::isoTimestamp(ctx.nowMillis);
  od["validated"] = date::isoTimestamp(ctx.nowMillis);
  ledger::EntryEdits edits;
  edits.upsert(text(od, "id"), std::move(od));

  // The list is copied with the new item at its end, then the exit entry is written onto the
  // workspace that already holds the item.
  Json items = list.is_array() ? list : Json::array();
  items.push_back(item.toJson());
  CORVANEL_TRY(withItem, ledger::setSessionField(ws, companyId, "travauxItems", std::move(items)));
  CORVANEL_TRY(written, ledger::writeEntries(withItem, companyId, ledger::Collection::odManuelles, std::move(edits),
                                             author, ctx));
  return std::pair<Workspace, std::string>{std::move(written), itemId};
}

// ---------------------------------------------------------------------------------------------------------
// Deletion guards.

Json DeletionGuard::toJson() const {
  return Json{{"allowed", allowed}, {"reason", reason},   {"title", title},
              {"message", message}, {"entries", entries}, {"ouvrirSortie", ouvrirSortie}};
}

namespace {

// An entry can be tied by its own building link, by its own item or through one of its lines. The
// building is compared only when an id is given; otherwise an entry without that member would seem
// to match the empty text.
bool refersTo(const Json& entry, std::string_view bienId, const std::set<std::string, std::less<>>& itemIds) {
  if (!entry.is_object()) return false;
  if (!bienId.empty() && (text(entry, "bienId") == bienId || text(entry, "linkedBienId") == bienId)) return true;
  if (itemIds.count(text(entry, "itemId"))) return true;
  for (const auto& l : arrayRef(entry, "lines"))
    if (itemIds.count(text(l, "itemId")) || (!bienId.empty() && text(l, "bienId") == bienId)) return true;
  return false;
}

// The entries (bank-line keys and OD ids) that refer to a building or to items.
std::vector<std::string> referringEntries(const store::Record& session, std::string_view bienId,
                                          std::set<std::string, std::less<>> itemIds) {
  // Items without an id put an empty text in the set, and that would match the many entries that
  // carry no `itemId`.
  itemIds.erase("");
  std::vector<std::string> out;
  const store::ChunkedObject& entries = session.entries();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (refersTo(it.value(), bienId, itemIds)) out.push_back(it.key());
  for (const auto& od : arrayRef(session, "odManuelles"))
    if (refersTo(od, bienId, itemIds)) out.push_back(text(od, "id"));
  return out;
}

// The checks shared by a building and an item, once found: entries, closed year, displayed year.
DeletionGuard dateAndEntries(const store::Record& session, std::vector<std::string> entries, const std::string& day,
                             std::string_view displayedYearId, bool isItem) {
  // Linked entries are tested first because they forbid deletion whatever the date. The closed
  // year comes next, then the year on display, and the first obstacle found gives the message.
  DeletionGuard g;
  if (!entries.empty()) {
    const std::size_t n = entries.size();
    const std::string s = n > 1 ? "s" : "";
    g.reason = "ecritures";
    g.title = "Suppression impossible — " + std::to_string(n) + " écriture" + s + " rattachée" + s;
    std::string list;
    for (const auto& k : entries) list += (list.empty() ? "" : " ; ") + ledger::describeEntry(session, k);
    // The wording agrees with the case: "ce" is completed to "cette écriture" for one entry and to
    // "ces écritures" for several.
    g.message = std::string(isItem ? "Cette immobilisation" : "Ce bien") + " est rattaché" + (isItem ? "e" : "") +
                " à " + list + ". Détachez ou retirez d'abord ce" + (n > 1 ? "s écritures" : "tte écriture") +
                " : une immobilisation comptabilisée sort par une cession, elle ne s'efface pas.";
    g.entries = std::move(entries);
    return g;
  }
  // Without a readable date the year tests cannot apply, and an object with no linked entry may
  // then be deleted.
  if (date::parseIso(day)) {
    if (const auto year = ledger::closedYearOf(day, objectRef(session, "closedExercises"))) {
      g.reason = "cloture";
      g.title = "Exercice " + *year + " clôturé";
      g.message = std::string(isItem ? "Cette ligne est entrée" : "Ce bien est entré") + " à l'actif le " + frDate(day) +
                  ", sur un exercice clôturé : sa sortie réelle passe par une cession ou une mise au rebut sur "
                  "l'exercice en cours.";
      // Tells the caller that the way out is a disposal. It is also set for a date before the
      // displayed year, but not for a later one, where opening the right year is enough.
      g.ouvrirSortie = true;
      return g;
    }
    // With 2024 on display, an item dated 2025-02-01 sends the user to 2025, one dated 2022-05-01
    // has to leave by a disposal, and one dated 2024-06-01 can be deleted. If the displayed year
    // has no window, this test is skipped.
    if (const auto window = ledger::fiscalYearWindow(session, displayedYearId)) {
      const std::string year = yearOfDate(session, day);
      if (day > window->end) {
        g.reason = "hors-exercice";
        g.title = "Exercice " + year + " — hors de l'exercice affiché";
        g.message = std::string(isItem ? "Cette ligne est datée" : "Ce bien est daté") + " du " + frDate(day) +
                    ", après l'exercice affiché : ouvrez l'exercice " + year + " pour l" + (isItem ? "a" : "e") +
                    " supprimer.";
        return g;
      }
      if (day < window->start) {
        g.reason = "hors-exercice";
        g.title = isItem ? "Ligne de l'exercice " + year + " — sortie par cession"
                         : "Un bien de l'exercice " + year + " se cède, il ne se supprime pas";
        g.message = std::string(isItem ? "Cette ligne est entrée" : "Ce bien est entré") + " à l'actif le " +
                    frDate(day) + ", avant l'exercice affiché : " + (isItem ? "elle" : "il") +
                    " en sort par une cession ou une mise au rebut sur l'exercice en cours.";
        g.ouvrirSortie = true;
        return g;
      }
    }
  }
  g.allowed = true;
  return g;
}

DeletionGuard notFound(const std::string& message) {
  DeletionGuard g;
  g.reason = "introuvable";
  g.title = "Suppression impossible";
  g.message = message;
  return g;
}

Refusal guardRefusal(const DeletionGuard& g) {
  // Derives the code from the reason: "hors-exercice" becomes SUPPRESSION_HORS_EXERCICE, so a new
  // reason gets its code without a table to maintain.
  std::string code = "SUPPRESSION_" + text::toUpper(g.reason);
  std::replace(code.begin(), code.end(), '-', '_');
  return refuseTitled(std::move(code), g.title, g.message, g.entries);
}

// Where an item is: its list and its place.
struct ItemPlace {
  // One of two string literals, so the pointer stays valid however long the place is kept.
  const char* member;
  std::size_t index;
  records::AssetItem item;
};
std::optional<ItemPlace> locateItem(const store::Record& session, std::string_view itemId) {
  if (itemId.empty()) return std::nullopt;
  // Works are searched before furniture, and an id present in both lists resolves to the works
  // item.
  for (const char* m : {"travauxItems", "mobilierItems"}) {
    const Json& list = arrayRef(session, m);
    if (const long i = indexById(list, itemId); i >= 0)
      return ItemPlace{m, static_cast<std::size_t>(i), records::AssetItem::fromJson(list[static_cast<std::size_t>(i)])};
  }
  return std::nullopt;
}

}  // namespace

DeletionGuard canDeleteBuilding(const store::Record& session, const std::string& bienId,
                                std::string_view displayedYearId) {
  const auto found = locateBuilding(session, bienId);
  if (!found) return notFound(unknownBuilding(bienId).message);
  // Deleting a building takes its items along, so an entry tied to just one of them blocks the
  // whole deletion.
  std::set<std::string, std::less<>> items;
  for (const char* m : {"travauxItems", "mobilierItems"})
    for (const auto& it : arrayRef(session, m))
      if (text(it, "bienId") == bienId) items.insert(text(it, "id"));
  return dateAndEntries(session, referringEntries(session, bienId, items),
                        text::trim(found->building.acquisitionDateText()), displayedYearId, false);
}

DeletionGuard canDeleteItem(const store::Record& session, const std::string& itemId, std::string_view displayedYearId) {
  const auto place = locateItem(session, itemId);
  if (!place) return notFound("Aucune immobilisation ne porte l'identifiant « " + itemId + " ».");
  // An item without a readable start is dated by its building's acquisition, the same fallback as
  // in the disposal figures.
  std::string day = text::trim(place->item.inServiceText());
  if (!date::parseIso(day))
    if (const auto b = locateBuilding(session, place->item.bienIdText())) day = text::trim(b->building.acquisitionDateText());
  // The building id is left empty on purpose of the search: entries tied to the building alone do
  // not hold back one of its items.
  return dateAndEntries(session, referringEntries(session, {}, {itemId}), day, displayedYearId, true);
}

Result<Workspace> deleteBuilding(const Workspace& ws, const std::string& companyId, const std::string& bienId,
                                 std::string_view displayedYearId) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  const DeletionGuard g = canDeleteBuilding(session, bienId, displayedYearId);
  if (!g.allowed) return guardRefusal(g);
  // All three lists change on one copy of the record, stored in a single step, so no workspace
  // shows items whose building is gone. Journal entries need no cleaning, since the guard has just
  // established that none refers to them.
  store::Record record = session;
  Json biens = arrayRef(session, "biens");
  // The index cannot be -1 here: the guard would have refused a building that is not in the list.
  biens.erase(biens.begin() + indexById(biens, bienId));
  record["biens"] = std::move(biens);
  for (const char* m : {"travauxItems", "mobilierItems"}) {
    const Json& list = arrayRef(session, m);
    Json kept = Json::array();
    for (const auto& it : list)
      if (text(it, "bienId") != bienId) kept.push_back(it);
    // A list that loses nothing is not written back, so a record without that member does not gain
    // an empty one.
    if (kept.size() != list.size()) record[m] = std::move(kept);
  }
  return store::withRecord(ws, companyId, std::move(record));
}

Result<Workspace> deleteItem(const Workspace& ws, const std::string& companyId, const std::string& itemId,
                             std::string_view displayedYearId) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  const DeletionGuard g = canDeleteItem(session, itemId, displayedYearId);
  if (!g.allowed) return guardRefusal(g);
  // Found for certain, as the guard refuses an unknown item; the place also tells which of the two
  // lists to rewrite.
  const auto place = locateItem(session, itemId);
  Json list = arrayRef(session, place->member);
  list.erase(list.begin() + static_cast<long>(place->index));
  return ledger::setSessionField(ws, companyId, place->member, std::move(list));
}

std::string disposalUndoLabel(std::string_view bien) { return "Cession « " + std::string(bien) + " »"; }
std::string cancelDisposalUndoLabel(std::string_view bien) {
  return "Annulation de la cession « " + std::string(bien) + " »";
}
std::string replacementUndoLabel(std::string_view composant, std::string_view bien) {
  return "Remplacement du composant « " + std::string(composant) + " » de « " + std::string(bien) + " »";
}

}  // namespace corvanel::assets
