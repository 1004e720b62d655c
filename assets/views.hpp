#pragma once
// What the buildings screen and the `asset` commands show, computed once here for both: the list of the
// year, one building's schedule with its conformity, and the disposal figures before they are written.
#include <string>
#include <string_view>

#include "assets/disposal.hpp"
#include "assets/schedule.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/balance.hpp"
#include "store/record.hpp"

namespace corvanel::assets {

// The schedule options of a fiscal year for the company's buildings: that year's bounds, its mesh (kept on
// calendar rows when it was closed under the old rule), the company's works and furniture.
struct YearSchedules {
  std::vector<records::AssetItem> works, furniture;
  ScheduleOptions options;
  YearSchedules(const store::Record& session, const ledger::YearWindow& window, std::string today);
  YearSchedules(const YearSchedules&) = delete;
  YearSchedules& operator=(const YearSchedules&) = delete;
  Schedule of(const records::Building& b) const { return computeTableauAmortissement(b, options); }
};

// Whether the company's tax mode depreciates buildings.
bool depreciatesBuildings(const store::Record& session);

// {buildings: [{bien, statut, summary, error?}], travauxItems, mobilierItems, typologies, amortissable, impot,
//  year: {id, start, end}}
Json buildingsView(const store::Record& session, const ledger::YearWindow& window, std::string_view today);
Json typologiesJson();
// {bien, schedule, items, summary, error?, fiscalMesh, conformite, travaux, mobilier, notice?} or BIEN_INCONNU.
Result<Json> scheduleView(const store::Record& session, std::string_view bienId, const ledger::YearWindow& window,
                          std::string_view today);

// The disposal a user types ({dateCession, cessionMode, prixCession, fraisCession, cessionMobiliersInclus?,
// bankAccountId?}), read strictly.
Result<CessionInput> cessionInputFrom(const Json& body);
// The works replacing a component as a user types them ({label, montant, dateMiseEnService, duree?,
// compteImmo?, lotId?}), read strictly.
Result<ReplacementWorks> replacementWorksFrom(const Json& body);
// The figures and the entry the disposal would write, nothing written: {figures, entry}.
Result<Json> previewDisposal(const store::Record& session, std::string_view bienId, const CessionInput& input);

}  // namespace corvanel::assets

namespace corvanel::assets {
// Has the trial balance, the ledger, the journal and the FEC carry the buildings' depreciation; once per program.
void installComputedLines();
}  // namespace corvanel::assets
