/*
 * Holds asset records as they were stored and gives calculations plain values to work on. fromJson
 * fills the members, toJson writes them back, and the accessors in between read a member together
 * with `extra` and the field's stored name. The accessors are const: a default they supply never
 * enters the record, so it is not written to the store. Code that must tell a missing value from a
 * default has to look at the member itself.
 */
#pragma once
// Buildings (items of `biens`, with their `composants`) and the works and furniture items carried by a
// building (items of `travauxItems` and `mobilierItems`, one shape). See records/field.hpp for how fields
// are held.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/field.hpp"

namespace corvanel::records {

struct Component {
  std::optional<std::string> id, label;
  Number quotePart;  // share of the building's depreciable base, 0..1
  Number duree;      // useful life, whole years
  Json extra;
  bool notObject = false;

  static Component fromJson(const Json& v);
  static Component fromJson(Json&& v);
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  // Not clamped here, unlike Building::landShare: a caller that needs a share within 0..1 has to
  // check it.
  double share() const { return detail::numberOr(quotePart, extra, "quotePart"); }
  double years() const { return detail::numberOr(duree, extra, "duree"); }
};

struct Building {
  std::optional<std::string> id, label, typologie, adresse;
  Number prix, frais;
  std::optional<std::string> acquisitionDate;
  Number quotePartTerrain;
  std::optional<std::vector<Component>> composants;
  std::optional<std::string> compte, prorataTemporis;
  std::optional<bool> crlAssujetti;
  Number amortDureeBati;
  Json lots = absent();                    // rentable units, owned by rental management
  // absent() is kept apart from null, because a null date can itself be stored and has to be
  // written back as null.
  Json dateCession = absent();             // date text or null
  std::optional<std::string> cessionMode;  // vente | rebut
  Number prixCession, fraisCession;
  // An empty list is not the same as absent: it names no item, while absent takes in all the
  // building's furniture.
  Json cessionMobiliersInclus = absent();  // item ids; absent = every furniture item of the building
  Json analyseRentabilite = absent();
  Json extra;
  bool notObject = false;

  static Building fromJson(const Json& v);
  static Building fromJson(Json&& v);
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string typologieText() const { return detail::textOr(typologie, extra, "typologie"); }
  std::string acquisitionDateText() const { return detail::textOr(acquisitionDate, extra, "acquisitionDate"); }
  double price() const { return detail::numberOr(prix, extra, "prix"); }
  double costs() const { return detail::numberOr(frais, extra, "frais"); }
  // Clamped to [0, 1] as it is read.
  double landShare() const;
  // 2131 is the default account for a building; AssetItem::accountText passes no default of its
  // own.
  std::string accountText() const { return detail::textOr(compte, extra, "compte", "2131"); }
  // Only the exact text jours360 gives true; any other spelling gives false.
  bool days360() const { return detail::textOr(prorataTemporis, extra, "prorataTemporis") == "jours360"; }
  bool crl() const { return detail::truthyOr(crlAssujetti, extra, "crlAssujetti"); }
  // The default here is 25 years, against 10 in AssetItem::years, while Component::years names
  // none.
  double fallbackYears() const { return detail::numberOr(amortDureeBati, extra, "amortDureeBati", 25); }
  // Takes no `extra`, since a Json member can hold whatever kind of value was stored.
  std::string disposalDateText() const { return detail::textOf(dateCession); }
  // False covers every mode other than rebut, so it does not by itself prove a sale.
  bool scrapped() const { return detail::textOr(cessionMode, extra, "cessionMode") == "rebut"; }
  double salePrice() const { return detail::numberOr(prixCession, extra, "prixCession"); }
  double saleCosts() const { return detail::numberOr(fraisCession, extra, "fraisCession"); }
  // The reference points into this building when `composants` is set, so it must not be used after
  // the building is destroyed or the list is replaced. A missing list and an empty one look the
  // same here; test `composants` to tell them apart.
  const std::vector<Component>& components() const;
  const Json& lotList() const { return detail::arrayOf(lots); }
};

// A works item (`travauxItems`) or a furniture item (`mobilierItems`).
struct AssetItem {
  std::optional<std::string> id, bienId, label;
  Number montant, duree;
  std::optional<std::string> dateMiseEnService, compteImmo, source, lotId;
  std::optional<std::string> remplaceComposantId;  // works only
  Json extra;
  bool notObject = false;

  static AssetItem fromJson(const Json& v);
  static AssetItem fromJson(Json&& v);
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string bienIdText() const { return detail::textOr(bienId, extra, "bienId"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  double amount() const { return detail::numberOr(montant, extra, "montant"); }
  double years() const { return detail::numberOr(duree, extra, "duree", 10); }
  std::string inServiceText() const { return detail::textOr(dateMiseEnService, extra, "dateMiseEnService"); }
  std::string accountText() const { return detail::textOr(compteImmo, extra, "compteImmo"); }
  std::string sourceText() const { return detail::textOr(source, extra, "source"); }
  std::string lotIdText() const { return detail::textOr(lotId, extra, "lotId"); }
  std::string replacesText() const { return detail::textOr(remplaceComposantId, extra, "remplaceComposantId"); }
};

}  // namespace corvanel::records
