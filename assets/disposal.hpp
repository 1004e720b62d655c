#pragma once
// Leaving the books: the disposal of a building (sale or scrapping) with its entry, cancelling it, the
// replacement of one component by works (the old component's exit entry), and the guards that keep a
// building or an item with entries, or of another year, from being deleted.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "records/assets.hpp"
#include "store/workspace.hpp"

namespace corvanel::assets {

inline constexpr const char* kCessionSource = "cession-immo";
inline constexpr const char* kComponentExitSource = "composant-sortie-vnc";

// ---------------------------------------------------------------------------------------------------------
// Disposal figures.

// One depreciable element leaving with the building: a component, a works item or a furniture item.
struct CessionElement {
  std::string id, label;
  std::string kind;  // composant | travaux | mobilier
  std::string compte;  // asset account (works and furniture)
  double valBrute = 0, cumulAnterieur = 0, dotationExercice = 0, cumul = 0, vnc = 0;
  bool inclus = true;             // false: furniture kept, or a component already replaced (figures 0)
  std::string remplaceParItemId;  // a component that left earlier through its replacement
  Json toJson() const;
};

struct CessionFigures {
  bool ok = false;
  std::string reason;  // French, when not ok
  std::string dateCession, mode;  // mode: vente | rebut
  double prixCession = 0, fraisCession = 0, prixNet = 0;  // rebut: all 0
  double valBruteTerrain = 0;
  // The building (its components taken together; replaced components are out of it).
  double valBruteBati = 0, cumulAnterieurBati = 0, dotationExerciceBati = 0, cumulBati = 0, vncBati = 0;
  std::vector<CessionElement> composants, travaux, mobiliers;
  double totalValBruteCedee = 0, totalCumul = 0, totalDotationExercice = 0, totalVnc = 0, pvBrute = 0;
  bool isPlusValue = false;
  Json toJson() const;  // {ok:false, reason} or every figure under these names
};

// The figures of the building's disposal as its record holds it (`dateCession`, `cessionMode`, `prixCession`,
// `fraisCession`, `cessionMobiliersInclus`); `works` and `furniture` are all items, the building's are
// chosen by `bienId`. A component whose replacing works were put in service on or before the disposal date
// has left already (its exit entry): it is neither credited nor depreciated again.
CessionFigures computeCessionBien(const records::Building& building, const std::vector<records::AssetItem>& works,
                                  const std::vector<records::AssetItem>& furniture);

// Accumulated depreciation of one element at `until`: the yearly charges from its start year to the year
// before (first year x the first-year fraction, monthly or 30/360), then the charge of `until`'s year
// prorated by days; each rounded to the cent and capped at what remains. Nothing before `start`.
struct Accrual {
  double prior = 0, year = 0, total = 0;
};
Accrual accrueTo(double base, double years, std::string_view start, std::string_view until, bool days360);

// ---------------------------------------------------------------------------------------------------------
// The disposal entry and its change.

struct CessionInput {
  std::string dateCession;
  std::string mode = "vente";  // vente | rebut
  double prixCession = 0, fraisCession = 0;
  std::optional<std::vector<std::string>> mobiliersInclus;  // nullopt: every furniture item of the building
  std::string bankAccountId;                                // empty: the primary bank account
};

// The stable key of a building's disposal entry.
std::string cessionEntryId(std::string_view bienId);

// The disposal entry of the figures (not validated, no stamp): what the disposal form previews and what
// recordDisposal writes. The bank is the chosen account's `compte`, else the primary one's, else 512000/512;
// when the selling costs exceed the price the bank is credited with the net outflow.
Json cessionEntry(const store::Record& session, const records::Building& building, const CessionFigures& figures,
                  std::string_view bankAccountId);

// What a disposal would do, nothing written: the building with its disposal fields, its place in `biens`, the
// figures and the entry (not yet stamped). Refused as recordDisposal refuses before it writes.
struct PlannedDisposal {
  records::Building building;
  std::size_t index = 0;
  CessionFigures figures;
  Json entry;
};
Result<PlannedDisposal> planDisposal(const store::Record& session, const std::string& bienId, const CessionInput& input);
// Sets the disposal fields on the building and writes its entry, validated, in one change; regenerating
// replaces the entry under the same key. Refused with the figures' reason, or by the closed-year guard.
// Returns the entry's id.
Result<std::pair<store::Workspace, std::string>> recordDisposal(const store::Workspace& ws,
                                                                const std::string& companyId,
                                                                const std::string& bienId, const CessionInput& input,
                                                                const ledger::Author& author,
                                                                const ledger::OpContext& ctx);

// Why cancelling the building's disposal is refused, or allowed. Reasons: introuvable, cloture (the
// disposal date or its entry in a closed year), controlee (the entry is checked: a reversal is offered),
// extournee (checked and already reversed: none offered).
struct CancelGuard {
  bool allowed = false;
  std::string reason;
  bool reversalOffered = false;
  std::string title, message;
  std::vector<std::string> entries;
  Json toJson() const;  // {allowed, reason, reversalOffered, title, message, entries}
};
CancelGuard cessionCancelGuard(const store::Record& session, const std::string& bienId);

// Clears `dateCession`, `prixCession`, `fraisCession`, `cessionMobiliersInclus` and deletes the disposal
// entry, or refuses as the guard does (code CESSION_CLOTUREE, CESSION_CONTROLEE, CESSION_EXTOURNEE), the
// building left as it was.
Result<store::Workspace> cancelDisposal(const store::Workspace& ws, const std::string& companyId,
                                        const std::string& bienId, const ledger::Author& author,
                                        const ledger::OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// Component replacement.

struct ReplacementFigures {
  std::string composantId, composantLabel;
  double duree = 0;
  double base = 0, cumul = 0, vnc = 0;
  Json toJson() const;
};

// The checks in order, then the figures at the replacement date: base = r2(((prix + frais) - land) x share),
// accumulation with the monthly first-year rule. `exceptItemId`: the item doing the replacement, when it
// already exists (it does not count as an earlier replacement).
Result<ReplacementFigures> checkComponentReplacement(const store::Record& session, const std::string& bienId,
                                                     const std::string& composantId, std::string_view date,
                                                     std::string_view exceptItemId = {});

// The exit entry of a replaced component (not validated, no stamp).
Json componentExitEntry(const records::Building& building, const ReplacementFigures& figures, std::string_view date,
                        std::string_view itemId);

// The works item replacing a component: `label`, `montant`, `dateMiseEnService`, optional `duree` (default the
// component's), `compteImmo` (default the component's asset account), `lotId`.
struct ReplacementWorks {
  std::string label;
  double montant = 0;
  std::string dateMiseEnService;
  std::optional<double> duree;
  std::string compteImmo, lotId;
};
// Adds the works item and writes the component's exit entry, validated, in one change. Returns the item's id.
Result<std::pair<store::Workspace, std::string>> replaceComponent(const store::Workspace& ws,
                                                                  const std::string& companyId,
                                                                  const std::string& bienId,
                                                                  const std::string& composantId,
                                                                  const ReplacementWorks& works,
                                                                  const ledger::Author& author,
                                                                  const ledger::OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// Deletion guards.

// Reasons: introuvable, ecritures, cloture, hors-exercice; `ouvrirSortie` when the way out is a disposal.
struct DeletionGuard {
  bool allowed = false;
  std::string reason;
  std::string title, message;
  std::vector<std::string> entries;  // the entries that refer to it
  bool ouvrirSortie = false;
  Json toJson() const;  // {allowed, reason, title, message, entries, ouvrirSortie}
};

// `displayedYearId`: the fiscal year on screen, empty for the active one.
DeletionGuard canDeleteBuilding(const store::Record& session, const std::string& bienId,
                                std::string_view displayedYearId);
// A works or furniture item, by id.
DeletionGuard canDeleteItem(const store::Record& session, const std::string& itemId, std::string_view displayedYearId);

// Deletes the building with its works and furniture items, or refuses as the guard does (code SUPPRESSION_*).
Result<store::Workspace> deleteBuilding(const store::Workspace& ws, const std::string& companyId,
                                        const std::string& bienId, std::string_view displayedYearId);
Result<store::Workspace> deleteItem(const store::Workspace& ws, const std::string& companyId,
                                    const std::string& itemId, std::string_view displayedYearId);

// Undo labels of these changes.
std::string disposalUndoLabel(std::string_view bien);        // "Cession « {bien} »"
std::string cancelDisposalUndoLabel(std::string_view bien);  // "Annulation de la cession « {bien} »"
std::string replacementUndoLabel(std::string_view composant, std::string_view bien);

}  // namespace corvanel::assets
