#pragma once
// The straight-line depreciation schedule of a building with its works and furniture, the yearly charge
// lines the trial balance reads, the check of the components against the tax administration's ranges and
// the split of a year's charge between the building's rentable units.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "ledger/balance.hpp"
#include "records/assets.hpp"
#include "store/record.hpp"

namespace corvanel::assets {

struct ScheduleOptions {
  // Every works and furniture item of the company; those of the building are chosen by `bienId`.
  const std::vector<records::AssetItem>* works = nullptr;
  const std::vector<records::AssetItem>* furniture = nullptr;
  std::optional<int> referenceYear;            // year whose values fill the summary
  std::string fiscalYearStart, fiscalYearEnd;  // the requested fiscal year, YYYY-MM-DD (may be empty)
  bool mailleHistorique = false;               // an irregular year closed under the old rule: calendar rows
  std::string today;                           // YYYY-MM-DD: the current year when nothing else names one
};

struct ScheduleItem {
  std::string id;  // c_ + component id, t_ + works id, m_ + furniture id
  std::string label;
  std::string kind;  // composant | travaux | mobilier
  double base = 0, duree = 0;
  std::string startDate;
  double annualAmort = 0;                                 // base / duree, not rounded
  std::optional<std::string> endDate, remplaceParItemId;  // a component replaced by works
  std::optional<std::string> sourceId;                    // the works or furniture item's own id
  std::string lotId;                                      // works and furniture: the unit it belongs to
  Json toJson() const;
};

struct ScheduleRow {
  int annee = 0;
  std::optional<std::string> debut, fin;  // fiscal-year rows only
  double dotation = 0, cumul = 0, vnc = 0;
  std::vector<std::pair<std::string, double>> byItem;  // item id -> charge of the period, in item order
  std::optional<double> valBrute;                      // only once components have left
  std::optional<double> cumulBrut, cumulSorti;         // only once retired depreciation exists
  bool isCessionYear = false, sortieComposant = false, exerciceDemande = false;
  Json toJson() const;
};

struct ScheduleSummary {
  double valBrute = 0, valBruteInitiale = 0, terrainValue = 0, baseAmortissable = 0, baseAmortissableBati = 0;
  double prorata = 0;  // the building's first-year fraction
  double dotationCurrent = 0, cumulCurrent = 0, vncCurrent = 0;
  Json toJson() const;
};

struct Schedule {
  std::vector<ScheduleRow> rows;  // stored as `schedule`
  std::vector<ScheduleItem> items;
  ScheduleSummary summary;
  std::optional<std::string> error;
  bool fiscalMesh = false;  // rows are fiscal years (they carry debut/fin)
  Json toJson() const;
};

inline constexpr const char* kScheduleDurationError =
    "Durée d'amortissement invalide ou aberrante (>300 ans). Vérifiez les paramètres du bien.";
// What the schedule table shows while the building lacks its price or its date.
inline constexpr const char* kScheduleIncompleteNotice =
    "Renseignez le prix d'acquisition, la date et les composants pour générer le tableau.";

// Calendar rows unless the requested fiscal year has valid bounds other than 1 January - 31 December of
// one year and `mailleHistorique` is off; then rows are that fiscal year and its one-year neighbours.
// Pure; remembered by its inputs (at most 400 schedules, thread-safe).
Schedule computeTableauAmortissement(const records::Building& building, const ScheduleOptions& options);

// The row the books take for a fiscal year ending in `year`: the one flagged as the requested year, else
// the first of that year; nullptr when there is none.
const ScheduleRow* rowOfYear(const Schedule& schedule, int year);

// Whether a fiscal year keeps the calendar rows it was closed with: neither 1 January - 31 December nor
// exactly one year long, and closed (ISO timestamp) before 2026-09-11T10:30:00Z.
bool keepsCalendarMesh(std::string_view start, std::string_view end, std::string_view closedAt);

// The credits of a row's charge by kind of item (2813 components, 28135 works, 28184 furniture, from the
// charges above half a cent), the rounding difference on the largest; everything on 2813 without any.
std::vector<std::pair<std::string, double>> chargeCredits(const Schedule& schedule, const ScheduleRow& row);

// The year's depreciation charge of every building as computed lines (source "amort", journal "OD"): per
// building one 6811 debit and credits 2813 (components), 28135 (works), 28184 (furniture), dated the
// fiscal-year end. None when the company's tax mode does not depreciate buildings. Fits ledger::ComputedLines.
std::vector<ledger::AssembledLine> depreciationLines(const store::Record& session, const ledger::YearWindow& window,
                                                     const std::optional<std::string>& instant);

// The components against the reference ranges of the building's category.
struct ComponentConformity {
  std::string id, label, nature;
  double duree = 0, quotePart = 0;
  std::optional<double> dureeMin, dureeMax, quotePartMin, quotePartMax;
  bool dureeOk = true, quotePartOk = true, conforme = true;
  Json toJson() const;
};

struct Conformity {
  std::optional<std::string> categorie, categorieLabel;  // none for land alone (deemed conforming)
  std::vector<ComponentConformity> composants;
  bool conforme = true;
  double sommeQuoteParts = 0;
  bool sommeOk = false;                        // |sum - 1| < 0.001
  std::optional<int> dureeMoyennePonderee;     // years: depreciable base / charge of the second row
  std::optional<double> prorataPremiereAnnee;  // percent, two decimals; only when below 100
  std::string notice;                          // French, for the green or amber notice
  Json toJson() const;
};

Conformity checkConformity(const records::Building& building, const Schedule& schedule);

// A year's charge split between the building's units: items carrying a unit of the building go to it; the
// rest (components, untagged items, items naming a unit the building lacks) is common and split by the
// units' shares.
struct UnitCharge {
  std::string lotId, ref;
  double quotePart = 0;
  double direct = 0, commun = 0, total = 0;
  Json toJson() const;
};

struct InvalidUnitItem {
  std::string itemId, lotId;
  double montant = 0;
  Json toJson() const;
};

struct UnitSplit {
  int annee = 0;
  double dotation = 0;           // the row's charge
  double commun = 0;             // the common part before it is split
  double nonAffecte = 0;         // the common part no unit's share covers
  std::vector<UnitCharge> lots;  // in the building's order
  std::vector<InvalidUnitItem> invalides;
  double total = 0;        // units + unassigned part
  bool controleOk = true;  // total = dotation within 0.005
  Json toJson() const;
};

UnitSplit splitChargeByUnit(const records::Building& building, const Schedule& schedule, int year);

}  // namespace corvanel::assets
