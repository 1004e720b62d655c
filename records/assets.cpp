/*
 * Converts buildings, their components and their works and furniture items between stored JSON and
 * typed records. For each type one constant table pairs stored names with members, and the same
 * table serves reading, writing and listing names, so the three cannot drift apart. The two
 * Building accessors defined here turn missing or unusable values into ones a calculation can use.
 */
#include "records/assets.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvanel::records {
namespace {

using detail::Field;

// The members differ in type (text, Number), so their Field entries do too, which is why this is a
// tuple and not an array.
constexpr auto kComponent = std::make_tuple(Field{"id", &Component::id}, Field{"label", &Component::label},
                                            Field{"quotePart", &Component::quotePart},
                                            Field{"duree", &Component::duree});

// A member added to Building needs a row here as well, otherwise fromJson leaves it at its default
// and toJson does not write it.
constexpr auto kBuilding = std::make_tuple(
    Field{"id", &Building::id}, Field{"label", &Building::label}, Field{"typologie", &Building::typologie},
    Field{"adresse", &Building::adresse}, Field{"prix", &Building::prix}, Field{"frais", &Building::frais},
    Field{"acquisitionDate", &Building::acquisitionDate}, Field{"quotePartTerrain", &Building::quotePartTerrain},
    Field{"composants", &Building::composants}, Field{"compte", &Building::compte},
    Field{"prorataTemporis", &Building::prorataTemporis}, Field{"crlAssujetti", &Building::crlAssujetti},
    Field{"amortDureeBati", &Building::amortDureeBati}, Field{"lots", &Building::lots},
    Field{"dateCession", &Building::dateCession}, Field{"cessionMode", &Building::cessionMode},
    Field{"prixCession", &Building::prixCession}, Field{"fraisCession", &Building::fraisCession},
    Field{"cessionMobiliersInclus", &Building::cessionMobiliersInclus},
    Field{"analyseRentabilite", &Building::analyseRentabilite});

constexpr auto kItem = std::make_tuple(
    Field{"id", &AssetItem::id}, Field{"bienId", &AssetItem::bienId}, Field{"label", &AssetItem::label},
    Field{"montant", &AssetItem::montant}, Field{"duree", &AssetItem::duree},
    Field{"dateMiseEnService", &AssetItem::dateMiseEnService}, Field{"compteImmo", &AssetItem::compteImmo},
    Field{"source", &AssetItem::source}, Field{"lotId", &AssetItem::lotId},
    Field{"remplaceComposantId", &AssetItem::remplaceComposantId});

}  // namespace

Component Component::fromJson(const Json& v) { return detail::read<Component>(v, kComponent); }
// `v` has a name, so it is an lvalue here; without std::move the stored value could not be moved
// on into the reader.
Component Component::fromJson(Json&& v) { return detail::read<Component>(std::move(v), kComponent); }
Json Component::toJson() const { return detail::write(*this, kComponent); }
std::vector<std::string_view> Component::fieldNames() { return detail::names(kComponent); }

Building Building::fromJson(const Json& v) { return detail::read<Building>(v, kBuilding); }
Building Building::fromJson(Json&& v) { return detail::read<Building>(std::move(v), kBuilding); }
Json Building::toJson() const { return detail::write(*this, kBuilding); }
std::vector<std::string_view> Building::fieldNames() { return detail::names(kBuilding); }

double Building::landShare() const {
  const double q = detail::numberOr(quotePartTerrain, extra, "quotePartTerrain");
  // std::clamp would let NaN through, so finiteness is tested first. 1.2 gives 1, -0.1 gives 0,
  // and an infinity gives 0, not 1.
  return std::isfinite(q) ? std::clamp(q, 0.0, 1.0) : 0.0;
}

const std::vector<Component>& Building::components() const {
  // The method returns a reference, so the empty case needs a vector that outlives the call.
  static const std::vector<Component> none;
  return composants ? *composants : none;
}

AssetItem AssetItem::fromJson(const Json& v) { return detail::read<AssetItem>(v, kItem); }
AssetItem AssetItem::fromJson(Json&& v) { return detail::read<AssetItem>(std::move(v), kItem); }
Json AssetItem::toJson() const { return detail::write(*this, kItem); }
std::vector<std::string_view> AssetItem::fieldNames() { return detail::names(kItem); }

}  // namespace corvanel::records
