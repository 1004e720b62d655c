#pragma once
// The buildings of a company and the works and furniture they carry, read as typed records, and the changes a
// user makes to them by hand (the entries of acquisition, replacement and disposal are written elsewhere).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "records/assets.hpp"
#include "store/record.hpp"
#include "store/workspace.hpp"

namespace corvanel::assets {

enum class ItemKind { travaux, mobilier };
std::string_view itemKindName(ItemKind k);            // "travaux" | "mobilier"
std::optional<ItemKind> itemKindFrom(std::string_view s);
std::string_view itemsMember(ItemKind k);             // "travauxItems" | "mobilierItems"

std::vector<records::Building> buildingsOf(const store::Record& session);
std::vector<records::AssetItem> itemsOf(const store::Record& session, ItemKind kind);
// Only the items carried by that building.
std::vector<records::AssetItem> itemsOf(const store::Record& session, ItemKind kind, std::string_view bienId);
std::optional<records::Building> findBuilding(const store::Record& session, std::string_view bienId);
// The item of that id in either list, with its kind.
std::optional<std::pair<ItemKind, records::AssetItem>> findItem(const store::Record& session, std::string_view itemId);

// The components a new building of that type receives, as records (assets/reference.hpp's template, else the
// single `c_bati`).
std::vector<records::Component> templateRecords(std::string_view typologyId, double fallbackYears);

// A new building from the fields a user types: {label, typologie, adresse, prix, frais, acquisitionDate,
// quotePartTerrain (default: the type's), prorataTemporis, amortDureeBati}; it receives its type's template
// components. Refused in French when a field cannot be read (a price that is no finite amount, an impossible
// date, a land share outside 0–1).
Result<std::pair<store::Workspace, records::Building>> createBuilding(const store::Workspace& ws, const std::string& id,
                                                                      const Json& fields, const ledger::OpContext& ctx);
// The editable fields given replace the stored ones (those not given are kept): the same fields, plus
// `composants` (each {id?, label, quotePart, duree}), `compte` and `crlAssujetti`. Changing the type does not
// change the components.
Result<std::pair<store::Workspace, records::Building>> updateBuilding(const store::Workspace& ws, const std::string& id,
                                                                      const std::string& bienId, const Json& fields,
                                                                      const ledger::OpContext& ctx);

// A works or furniture item added by hand to a building: {label, montant, duree, dateMiseEnService, compteImmo,
// lotId}. A works item that replaces a component goes through the replacement instead (it writes the exit entry).
Result<std::pair<store::Workspace, records::AssetItem>> addItem(const store::Workspace& ws, const std::string& id,
                                                                const std::string& bienId, ItemKind kind,
                                                                const Json& fields, const ledger::OpContext& ctx);
Result<std::pair<store::Workspace, records::AssetItem>> updateItem(const store::Workspace& ws, const std::string& id,
                                                                   const std::string& itemId, const Json& fields);

}  // namespace corvanel::assets
