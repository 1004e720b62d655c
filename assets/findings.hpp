#pragma once
// What the diagnostics say of the buildings over a fiscal year: incomplete or sold buildings without their
// entries, advances and works in progress left in 238/235, asset lines and items that do not meet, and
// depreciation or gross values that the books and the buildings disagree on.
#include <vector>

#include "core/result.hpp"
#include "ledger/balance.hpp"
#include "store/record.hpp"

namespace corvanel::assets {

// Codes: BIEN_INCOMPLET, BIEN_CEDE_VNC_NON_SORTIE, ACOMPTE_238_RESIDUEL, IMMO_EN_COURS_DORMANT,
// TRAVAUX_2135_SANS_ITEM, IMMO_ITEM_MONTANT_SANS_ECRITURE, AMORT_CUMUL_INCOHERENT, IMMO_BALANCE_VS_METADONNEES,
// IMMO_VENTILATION_TERRAIN, AMORT_281_DEBITEUR. The balance is the year's trial balance with the installed
// computed lines (the depreciation).
std::vector<Finding> buildingFindings(const store::Record& session, const ledger::YearWindow& window);

// {findings: [{severite, code, titre, detail, suggestion}], year: {id, start, end}}
Json findingsJson(const std::vector<Finding>& findings, const ledger::YearWindow& window);

}  // namespace corvanel::assets
