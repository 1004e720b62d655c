// What the building editor shows beside the schedule (the components against the reference ranges) and the
// split of a year's charge between the rentable units.
#include <algorithm>
#include <cmath>
#include <string>

#include "assets/prorata.hpp"
#include "assets/reference.hpp"
#include "assets/schedule.hpp"
#include "core/json_read.hpp"

namespace corvanel::assets {

namespace {

// Absorbs binary floating-point error at the edge of a range: shares of 0.1 and 0.2 add up to
// 0.30000000000000004, which still passes an upper bound of 0.3.
constexpr double kBoundSlack = 1e-9;

// A missing bound puts no limit on its side, so a range with neither bound accepts the value. Both
// bounds are inclusive, widened by the slack.
bool within(double v, const std::optional<double>& lo, const std::optional<double>& hi) {
  return (!lo || v >= *lo - kBoundSlack) && (!hi || v <= *hi + kBoundSlack);
}

// An absent bound is written as null, so the key stays in the object and a reader can tell "no
// limit" from zero.
Json bound(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Compares each component's duration and share with the range for its nature in the building's
// category. Without a category no range is looked up: the flags keep their default of true and the
// result stays conforming. The sum of the shares is reported separately in `sommeOk` and does not
// change `conforme`.
Conformity checkConformity(const records::Building& b, const Schedule& schedule) {
  Conformity out;
  const auto category = categoryOf(b.typologieText());
  if (category) {
    out.categorie = *category;
    for (const auto& c : categories())
      if (c.id == *category) out.categorieLabel = c.label;
  }
  // Names the components out of range for the notice, separated by commas. A component without a
  // label appears under its id, so the list never holds a blank name.
  std::string outside;
  for (const auto& c : b.components()) {
    if (c.notObject) continue;
    ComponentConformity r;
    r.id = c.idText();
    r.label = c.labelText();
    const Nature n = natureOf(r.id, r.label);
    r.nature = std::string(natureName(n));
    r.duree = c.years();
    r.quotePart = c.share();
    out.sommeQuoteParts += r.quotePart;
    if (category) {
      const Range range = rangeOf(*category, n);
      r.dureeMin = range.minYears;
      r.dureeMax = range.maxYears;
      r.quotePartMin = range.minShare;
      r.quotePartMax = range.maxShare;
      r.dureeOk = within(r.duree, range.minYears, range.maxYears);
      r.quotePartOk = within(r.quotePart, range.minShare, range.maxShare);
      r.conforme = r.dureeOk && r.quotePartOk;
    }
    if (!r.conforme) {
      out.conforme = false;
      outside += (outside.empty() ? "" : ", ") + (r.label.empty() ? r.id : r.label);
    }
    out.composants.push_back(std::move(r));
  }
  // A sum of 0.9995 passes and 0.998 does not. Without components the sum is 0, so the flag is
  // false.
  out.sommeOk = std::fabs(out.sommeQuoteParts - 1) < 0.001;

  // The first row may cover only part of a year, which would inflate the average, so the second
  // row is used. A base of 200000 with a charge of 8000 gives 25 years. The test on the charge
  // also prevents a division by zero.
  if (schedule.rows.size() >= 2 && schedule.rows[1].dotation > 0)
    out.dureeMoyennePonderee =
        static_cast<int>(std::lround(schedule.summary.baseAmortissable / schedule.rows[1].dotation));
  // A fraction of 0.5041 is shown as 50.41. The test on the rows matters because an unfilled
  // summary has a prorata of 0, which would otherwise be reported as 0 percent.
  if (!schedule.rows.empty() && schedule.summary.prorata < 1)
    out.prorataPremiereAnnee = r2(schedule.summary.prorata * 100);

  const std::string label = out.categorieLabel.value_or("");
  if (!category)
    out.notice = "Terrain seul : hors du tableau des fourchettes, réputé conforme.";
  else if (out.conforme)
    out.notice = "Décomposition conforme aux fourchettes de l'administration fiscale (" + label + ").";
  else
    out.notice = "Hors des fourchettes de l'administration fiscale (" + label + ") : " + outside + ".";
  return out;
}

Json ComponentConformity::toJson() const {
  return Json{{"id", id},
              {"label", label},
              {"nature", nature},
              {"duree", duree},
              {"quotePart", quotePart},
              {"fourchette", Json{{"dureeMin", bound(dureeMin)},
                                  {"dureeMax", bound(dureeMax)},
                                  {"quotePartMin", bound(quotePartMin)},
                                  {"quotePartMax", bound(quotePartMax)}}},
              {"dureeOk", dureeOk},
              {"quotePartOk", quotePartOk},
              {"conforme", conforme}};
}

Json Conformity::toJson() const {
  Json list = Json::array();
  for (const auto& c : composants) list.push_back(c.toJson());
  return Json{{"categorie", categorie ? Json(*categorie) : Json(nullptr)},
              {"categorieLabel", categorieLabel ? Json(*categorieLabel) : Json(nullptr)},
              {"composants", std::move(list)},
              {"conforme", conforme},
              {"sommeQuoteParts", sommeQuoteParts},
              {"sommeOk", sommeOk},
              {"dureeMoyennePonderee", dureeMoyennePonderee ? Json(*dureeMoyennePonderee) : Json(nullptr)},
              {"prorataPremiereAnnee", prorataPremiereAnnee ? Json(*prorataPremiereAnnee) : Json(nullptr)},
              {"notice", notice}};
}

// Works in two passes: each item's charge goes to its unit or to the common part, then the common
// part is spread by the units' shares. When the year has no row, the units are still returned with
// zero amounts and the control stays true.
UnitSplit splitChargeByUnit(const records::Building& b, const Schedule& schedule, int year) {
  UnitSplit out;
  out.annee = year;
  for (const auto& lot : b.lotList()) {
    if (!lot.is_object()) continue;
    UnitCharge u;
    u.lotId = json::text(lot, "id");
    u.ref = json::text(lot, "ref");
    const double q = json::number(lot, "quotePart");
    // A share that is negative, zero or not finite counts as 0: the unit takes no common part but
    // can still receive the charge of its own items.
    u.quotePart = std::isfinite(q) && q > 0 ? q : 0;
    out.lots.push_back(std::move(u));
  }
  const ScheduleRow* row = rowOfYear(schedule, year);
  if (!row) return out;
  out.dotation = row->dotation;

  // When two units carry the same id, the first one takes the charge. The pointer refers into
  // `out.lots`, so no unit may be added to that list from here on.
  const auto unitOf = [&](const ScheduleItem& item) -> UnitCharge* {
    for (auto& u : out.lots)
      if (u.lotId == item.lotId) return &u;
    return nullptr;
  };
  // An item without a charge in this row counts as 0.
  const auto chargeOf = [&](const ScheduleItem& item) {
    for (const auto& [id, amount] : row->byItem)
      if (id == item.id) return amount;
    return 0.0;
  };
  double common = 0;
  for (const auto& item : schedule.items) {
    const double amount = chargeOf(item);
    UnitCharge* unit = item.lotId.empty() ? nullptr : unitOf(item);
    // An item naming an unknown unit is listed here and its amount also joins the common part
    // below, so the charge is reported without being lost from the total. It is listed even when
    // its amount is 0.
    if (!item.lotId.empty() && !unit) out.invalides.push_back({item.sourceId.value_or(item.id), item.lotId, amount});
    if (unit)
      unit->direct = r2(unit->direct + amount);
    else
      common += amount;
  }
  out.commun = r2(common);

  // The common part by the units' shares; the rounding difference goes to the largest part, or to what no
  // unit's share covers when no unit has one.
  double shares = 0, parts = 0;
  // The comparison below is strict, so between equal parts the first unit keeps the rounding
  // difference. A common part of 100 over three shares of one third gives 33.33 each, and the
  // missing 0.01 brings the first to 33.34.
  UnitCharge* largest = nullptr;
  for (auto& u : out.lots) {
    if (!(u.quotePart > 0)) continue;
    shares += u.quotePart;
    u.commun = r2(out.commun * u.quotePart);
    parts += u.commun;
    if (!largest || u.commun > largest->commun) largest = &u;
  }
  // With shares of 0.6 and 0.3 on a common part of 1000, the units take 600 and 300 and the
  // remaining 100 is left unassigned. The floor of 0 keeps this part from going negative when the
  // shares add up to more than 1.
  out.nonAffecte = r2(out.commun * std::max(0.0, 1 - shares));
  if (const double rest = r2(out.commun - parts - out.nonAffecte); !isZero(rest)) {
    if (largest)
      largest->commun = r2(largest->commun + rest);
    else
      out.nonAffecte = r2(out.nonAffecte + rest);
  }

  double total = out.nonAffecte;
  for (auto& u : out.lots) {
    u.total = r2(u.direct + u.commun);
    total += u.total;
  }
  out.total = r2(total);
  // The step above hands out the whole common part, so a gap here comes from item charges that do
  // not add up to the row's charge, or from rounding the direct amounts.
  out.controleOk = std::fabs(out.total - out.dotation) < 0.005;
  return out;
}

Json UnitCharge::toJson() const {
  return Json{{"lotId", lotId},   {"ref", ref},       {"quotePart", quotePart},
              {"direct", direct}, {"commun", commun}, {"total", total}};
}

Json InvalidUnitItem::toJson() const { return Json{{"itemId", itemId}, {"lotId", lotId}, {"montant", montant}}; }

Json UnitSplit::toJson() const {
  Json units = Json::array(), invalid = Json::array();
  for (const auto& u : lots) units.push_back(u.toJson());
  for (const auto& i : invalides) invalid.push_back(i.toJson());
  return Json{{"annee", annee},           {"dotation", dotation},     {"commun", commun},
              {"nonAffecte", nonAffecte}, {"lots", std::move(units)}, {"invalides", std::move(invalid)},
              {"total", total},           {"controleOk", controleOk}};
}

}  // namespace corvanel::assets
