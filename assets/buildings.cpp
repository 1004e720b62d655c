/*
 * Keeps a company's buildings and their works and furniture items, which are stored as JSON lists
 * inside its session record. Reads decode list elements into typed records. An edit copies the
 * list, decodes one element (or starts a new one), applies the typed fields to it under strict
 * checks, encodes it back and swaps the whole list into a new workspace. The workspace passed in
 * is const and stays as it was, so a refusal at any step leaves nothing half written. An item is
 * checked against its building, so the building must be found first.
 */
#include "assets/buildings.hpp"
#include "assets/payments.hpp"

#include <cmath>

#include "assets/reference.hpp"
#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::assets {
namespace {

using ledger::jsonutil::arrayRef;
using store::Workspace;

// Decodes the stored list in order without filtering, so positions in the result match positions
// in the record.
template <class R>
std::vector<R> readList(const store::Record& session, std::string_view member) {
  std::vector<R> out;
  const Json& list = arrayRef(session, member);
  out.reserve(list.size());
  for (const auto& v : list) out.push_back(R::fromJson(v));
  return out;
}

// What a user typed, read strictly: a field given must have its kind, or the change is refused.
class Fields {
 public:
  // Keeps a reference, not a copy, so `body` must outlive this object. A body that is no object is
  // read as an empty one: every field then counts as not given.
  explicit Fields(const Json& body) : body_(body.is_object() ? body : empty()) {}
  // A null counts as not given, so sending null never clears a stored value.
  bool has(std::string_view k) const { return body_.contains(k) && !body_.at(std::string(k)).is_null(); }

  // Three outcomes: a refusal for a value of the wrong kind, an empty optional when the field is
  // not given, else the trimmed text. A blank text comes back as a present empty string, which
  // callers treat field by field: refused, replaced by a default, or taken as "clear".
  Result<std::optional<std::string>> text(std::string_view k, std::string_view what) const {
    if (!has(k)) return std::optional<std::string>{};
    const Json& v = body_.at(std::string(k));
    if (!v.is_string()) return refuse("CHAMP_ILLISIBLE", "Le champ « " + std::string(what) + " » doit être un texte.");
    return std::optional<std::string>{text::trim(v.get<std::string>())};
  }
  // Takes a number or a text holding one. Booleans, lists and objects leave `d` empty and fall
  // into the refusal below.
  Result<std::optional<double>> amount(std::string_view k, std::string_view what) const {
    if (!has(k)) return std::optional<double>{};
    const Json& v = body_.at(std::string(k));
    std::optional<double> d;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) {
      const std::string t = text::trim(v.get<std::string>());
      // An input box left blank means "not given" here, not zero, so the stored amount stays.
      if (t.empty()) return std::optional<double>{};
      d = json::numberFrom(v);
    }
    if (!d || !std::isfinite(*d))
      return refuse("MONTANT_ILLISIBLE", "« " + std::string(what) + " » doit être un montant (par exemple 1 234,56).");
    return std::optional<double>{*d};
  }
  // A blank date is treated as not given, so a date once stored can be replaced through this
  // reader but not emptied.
  Result<std::optional<std::string>> day(std::string_view k, std::string_view what) const {
    CORVANEL_TRY(t, text(k, what));
    if (!t || t->empty()) return std::optional<std::string>{};
    if (!date::parseIso(*t))
      return refuse("DATE_INVALIDE", "La date « " + *t + " » (" + std::string(what) + ") n'est pas une date réelle au format AAAA-MM-JJ.");
    return t;
  }
  // Call only after has(k) has returned true; there is no fallback for a missing key.
  const Json& raw(std::string_view k) const { return body_.at(std::string(k)); }

 private:
  // Static so that the reference kept in `body_` stays valid after the constructor returns.
  static const Json& empty() {
    static const Json e = Json::object();
    return e;
  }
  const Json& body_;
};

// Accepts 1 to 1000 without a fraction: 10 passes; 0, 7.5 and 1001 do not. The upper bound also
// keeps the later casts to int64 exact and in range.
bool wholeYears(double d) { return std::isfinite(d) && d > 0 && std::floor(d) == d && d <= 1000; }

// Builds the complete new list, so a stored component missing from `list` is dropped. `before`
// only serves to find the stored versions by id. The first bad component refuses the whole list.
Result<std::vector<records::Component>> readComponents(const Json& list, const records::Building& before,
                                                       const ledger::OpContext& ctx) {
  if (!list.is_array()) return refuse("COMPOSANTS_ILLISIBLES", "Les composants doivent être une liste.");
  std::vector<records::Component> out;
  for (const auto& c : list) {
    if (!c.is_object()) return refuse("COMPOSANTS_ILLISIBLES", "Un composant illisible a été envoyé.");
    const Fields f(c);
    CORVANEL_TRY(label, f.text("label", "libellé du composant"));
    if (!label || label->empty()) return refuse("COMPOSANT_SANS_LIBELLE", "Chaque composant doit porter un libellé.");
    // The share is a fraction, not a percentage: 0.25 means 25 %, while 25 is refused as greater
    // than 1. Label, share and duration are required for each component, even when it already
    // exists.
    CORVANEL_TRY(share, f.amount("quotePart", "quote-part du composant « " + *label + " »"));
    if (!share || *share < 0 || *share > 1)
      return refuse("QUOTE_PART_INVALIDE", "La quote-part du composant « " + *label + " » doit être comprise entre 0 et 100 %.");
    CORVANEL_TRY(years, f.amount("duree", "durée du composant « " + *label + " »"));
    if (!years || !wholeYears(*years))
      return refuse("DUREE_INVALIDE",
                    "La durée du composant « " + *label + " » doit être un nombre entier d'années strictement positif.");
    CORVANEL_TRY(given, f.text("id", "identifiant du composant"));
    // An existing component keeps what it stored beyond these fields.
    records::Component comp;
    // The copy must come before the assignments below, which then overwrite only id, label, share
    // and duration. Reversed, the stored component would undo what was typed.
    if (given && !given->empty())
      for (const auto& old : before.components())
        if (old.idText() == *given) comp = old;
    // An id that matches no stored component is kept as sent; only a missing or blank one gets a
    // generated id.
    comp.id = given && !given->empty() ? *given : "c_" + ids::randomBase36(6, ctx.rng);
    comp.label = *label;
    comp.quotePart = *share;
    comp.duree = static_cast<std::int64_t>(*years);
    out.push_back(std::move(comp));
  }
  return out;
}

// The building's fields a user edits, read from `fields` onto `b`.
std::optional<Refusal> applyBuildingFields(records::Building& b, const Json& body, const ledger::OpContext& ctx) {
  // Fields not given leave `b` untouched, which lets creation and update share this function. On a
  // refusal `b` may already carry the earlier fields, so callers work on a local record and drop
  // it.
  const Fields f(body);
  // Success is nullopt here, so a refusal held in a Result has to be wrapped before it is
  // returned.
  auto refused = [](const Refusal& r) { return std::optional<Refusal>(r); };
  auto label = f.text("label", "nom du bien");
  if (!label.ok()) return refused(label.refusal());
  if (label.value()) {
    // Only a name sent blank is refused here. A name not sent at all passes, and createBuilding
    // tests for that afterwards.
    if (label.value()->empty()) return refuse("BIEN_SANS_NOM", "Nom du bien manquant : donnez un nom au bien (son adresse, par exemple).");
    b.label = *label.value();
  }
  for (const char* k : {"typologie", "adresse", "prorataTemporis", "compte"}) {
    auto t = f.text(k, k);
    if (!t.ok()) return refused(t.refusal());
    if (t.value()) {
      // Stores the id of the entry the lookup returns, not the text as typed.
      if (std::string_view(k) == "typologie") b.typologie = typology(*t.value()).id;
      else if (std::string_view(k) == "adresse") b.adresse = *t.value();
      else if (std::string_view(k) == "prorataTemporis") b.prorataTemporis = *t.value() == "jours360" ? "jours360" : "mensuel";
      else {
        const std::string& acc = *t.value();
        // The length is tested first, so `acc[0]` is never read on an empty text. 2131 passes; 21
        // is too short, 6061 is of another class, 21A holds a letter. A blank account is refused
        // as well.
        if (acc.size() < 3 || acc[0] != '2' || acc.find_first_not_of("0123456789") != std::string::npos)
          return refuse("COMPTE_INVALIDE", "Le compte d'immobilisation « " + acc + " » doit être un compte de la classe 2 (par exemple 2131).");
        b.compte = acc;
      }
    }
  }
  struct Amount {
    const char* key;
    const char* what;
    // A pointer to member lets one loop read, check and store the four amounts; the limits
    // specific to a field are chosen by its key.
    records::Number records::Building::*member;
  };
  for (const Amount& a : {Amount{"prix", "prix du bien", &records::Building::prix},
                          Amount{"frais", "frais d'acquisition", &records::Building::frais},
                          Amount{"quotePartTerrain", "quote-part du terrain", &records::Building::quotePartTerrain},
                          Amount{"amortDureeBati", "durée du bâti", &records::Building::amortDureeBati}}) {
    auto v = f.amount(a.key, a.what);
    if (!v.ok()) return refused(v.refusal());
    // Must come before the value is read: a field not given holds none.
    if (!v.value()) continue;
    const double x = *v.value();
    const std::string_view key = a.key;
    if (key == "quotePartTerrain" && (x < 0 || x > 1))
      return refuse("QUOTE_PART_INVALIDE", "La quote-part du terrain doit être comprise entre 0 et 100 %.");
    if ((key == "prix" || key == "frais") && x < 0)
      return refuse("MONTANT_NEGATIF", std::string("Le ") + a.what + " ne peut pas être négatif.");
    if (key == "amortDureeBati" && !wholeYears(x))
      return refuse("DUREE_INVALIDE", "La durée du bâti doit être un nombre entier d'années strictement positif.");
    b.*(a.member) = x;
  }
  auto acquired = f.day("acquisitionDate", "date d'acquisition");
  if (!acquired.ok()) return refused(acquired.refusal());
  if (acquired.value()) b.acquisitionDate = *acquired.value();
  if (f.has("crlAssujetti")) {
    if (!f.raw("crlAssujetti").is_boolean()) return refuse("CHAMP_ILLISIBLE", "« CRL » doit être oui ou non.");
    b.crlAssujetti = f.raw("crlAssujetti").get<bool>();
  }
  if (f.has("composants")) {
    // `b` still holds the stored components during this call, which is how their extra data is
    // carried over. They are replaced only once the whole new list has been accepted.
    auto comps = readComponents(f.raw("composants"), b, ctx);
    if (!comps.ok()) return refused(comps.refusal());
    b.composants = std::move(comps).value();
  }
  return std::nullopt;
}

// `list` replaces the member entirely, so callers pass the full list and not just the changed
// element. The other members of the record are carried over by the copy.
Result<Workspace> withList(const Workspace& ws, const std::string& id, std::string_view member, Json list) {
  CORVANEL_TRY(s, ws.company(id));
  store::Record record = s->record;
  record[std::string(member)] = std::move(list);
  return store::withRecord(ws, id, std::move(record));
}

Refusal unknownBuilding(std::string_view bienId) {
  return refuse("BIEN_INCONNU", "Aucun bien ne porte l'identifiant « " + std::string(bienId) + " ».");
}

}  // namespace

std::string_view itemKindName(ItemKind k) { return k == ItemKind::travaux ? "travaux" : "mobilier"; }
// Exact, case-sensitive inverse of itemKindName; any other text gives nullopt, leaving the caller
// to decide.
std::optional<ItemKind> itemKindFrom(std::string_view s) {
  if (s == "travaux") return ItemKind::travaux;
  if (s == "mobilier") return ItemKind::mobilier;
  return std::nullopt;
}
// Works and furniture live in two separate lists of the record, so the kind decides which list is
// read and which is written back.
std::string_view itemsMember(ItemKind k) { return k == ItemKind::travaux ? "travauxItems" : "mobilierItems"; }

// Component ids are taken from the template instead of being generated. The cast drops any
// fraction of a year.
std::vector<records::Component> templateRecords(std::string_view typologyId, double fallbackYears) {
  std::vector<records::Component> out;
  for (const auto& t : templateComponents(typologyId, fallbackYears)) {
    records::Component c;
    c.id = t.id;
    c.label = t.label;
    c.quotePart = t.quotePart;
    c.duree = static_cast<std::int64_t>(t.duree);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<records::Building> buildingsOf(const store::Record& session) {
  return readList<records::Building>(session, "biens");
}
std::vector<records::AssetItem> itemsOf(const store::Record& session, ItemKind kind) {
  return readList<records::AssetItem>(session, itemsMember(kind));
}
// Decodes all items of the kind, then filters. An empty `bienId` selects the items whose building
// id reads as empty.
std::vector<records::AssetItem> itemsOf(const store::Record& session, ItemKind kind, std::string_view bienId) {
  auto all = itemsOf(session, kind);
  std::erase_if(all, [&](const records::AssetItem& i) { return i.bienIdText() != bienId; });
  return all;
}

// With duplicate ids the first one wins, as in updateBuilding, so both act on the same building.
// Elements that are no objects are skipped.
std::optional<records::Building> findBuilding(const store::Record& session, std::string_view bienId) {
  for (const auto& v : arrayRef(session, "biens"))
    if (v.is_object() && ledger::jsonutil::text(v, "id") == bienId) return records::Building::fromJson(v);
  return std::nullopt;
}

// The works list is searched first, so it wins if an id is in both. The kind is returned with the
// item because the caller needs it to choose the list to write back.
std::optional<std::pair<ItemKind, records::AssetItem>> findItem(const store::Record& session, std::string_view itemId) {
  for (ItemKind k : {ItemKind::travaux, ItemKind::mobilier})
    for (const auto& v : arrayRef(session, itemsMember(k)))
      if (v.is_object() && ledger::jsonutil::text(v, "id") == itemId) return std::pair{k, records::AssetItem::fromJson(v)};
  return std::nullopt;
}

// Order matters: fixed defaults first, then the typed fields over them, and last the defaults that
// depend on the final type.
Result<std::pair<Workspace, records::Building>> createBuilding(const Workspace& ws, const std::string& id,
                                                               const Json& fields, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  records::Building b;
  b.id = ids::timed("bien_", ctx.nowMillis, 4, ctx.rng);
  b.typologie = "appartement";
  b.prix = 0;
  b.frais = 0;
  b.dateCession = nullptr;
  CORVANEL_CHECK(applyBuildingFields(b, fields, ctx));
  if (!b.label) return refuse("BIEN_SANS_NOM", "Nom du bien manquant : donnez un nom au bien (son adresse, par exemple).");
  const Typology& type = typology(b.typologieText());
  // Looked up only after the fields are applied, so the land share follows the type the user chose
  // and not the initial "appartement". A share that was typed is kept.
  if (!b.quotePartTerrain) b.quotePartTerrain = type.land;
  // An empty list sent by the user counts as given and stays empty; only a missing one gets the
  // template.
  if (!b.composants) b.composants = templateRecords(type.id, b.fallbackYears());
  Json list = ledger::jsonutil::arrayOr(s->record, "biens");
  list.push_back(b.toJson());
  CORVANEL_TRY(next, withList(ws, id, "biens", std::move(list)));
  return std::pair{std::move(next), std::move(b)};
}

// Changing the type alone does not bring in the new type's land share or components: those
// defaults are set at creation, and here the stored values stay unless they are sent too.
Result<std::pair<Workspace, records::Building>> updateBuilding(const Workspace& ws, const std::string& id,
                                                               const std::string& bienId, const Json& fields,
                                                               const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  Json list = ledger::jsonutil::arrayOr(s->record, "biens");
  for (auto& v : list) {
    if (!v.is_object() || ledger::jsonutil::text(v, "id") != bienId) continue;
    auto b = records::Building::fromJson(v);
    CORVANEL_CHECK(applyBuildingFields(b, fields, ctx));
    // `v` refers into the local copy of the list, so it must be written before that list is moved
    // away on the next line. The return then ends the loop, which could not go on over a moved
    // list.
    v = b.toJson();
    CORVANEL_TRY(next, withList(ws, id, "biens", std::move(list)));
    return std::pair{std::move(next), std::move(b)};
  }
  return unknownBuilding(bienId);
}

namespace {

// `b` is the building the item belongs to; its acquisition date and its lots bound what the item
// may hold. As for buildings, fields not given keep their value and a refusal may leave `item`
// partly changed.
std::optional<Refusal> applyItemFields(records::AssetItem& item, ItemKind kind, const records::Building& b,
                                       const Json& body) {
  const Fields f(body);
  auto refused = [](const Refusal& r) { return std::optional<Refusal>(r); };
  auto label = f.text("label", "libellé");
  if (!label.ok()) return refused(label.refusal());
  // Unlike a building's name, a blank label is accepted and replaced by the name of the kind.
  if (label.value()) item.label = label.value()->empty() ? std::string(kind == ItemKind::travaux ? "Travaux" : "Mobilier") : *label.value();
  auto amount = f.amount("montant", "montant");
  if (!amount.ok()) return refused(amount.refusal());
  if (amount.value()) {
    // Zero is refused here, whereas a building's price or costs may be zero.
    if (*amount.value() <= 0) return refuse("MONTANT_NEGATIF", "Le montant de l'immobilisation doit être strictement positif.");
    item.montant = *amount.value();
  }
  auto years = f.amount("duree", "durée");
  if (!years.ok()) return refused(years.refusal());
  if (years.value()) {
    if (!wholeYears(*years.value()))
      return refuse("DUREE_INVALIDE", "La durée d'amortissement doit être un nombre entier d'années strictement positif.");
    item.duree = static_cast<std::int64_t>(*years.value());
  }
  auto start = f.day("dateMiseEnService", "date de mise en service");
  if (!start.ok()) return refused(start.refusal());
  if (start.value()) {
    const std::string acquired = b.acquisitionDateText();
    // Texts in year-month-day order compare like dates: 2024-03-01 sorts before 2024-03-15 and is
    // refused for a building acquired on the 15th, while the 15th itself passes. A building
    // without an acquisition date sets no limit.
    if (!acquired.empty() && *start.value() < acquired)
      return refuse("DATE_AVANT_ACQUISITION", "La mise en service ne peut pas précéder l'acquisition du bien (" +
                                                  date::isoToFr(acquired).value_or(acquired) + ").");
    item.dateMiseEnService = *start.value();
  }
  auto account = f.text("compteImmo", "compte d'immobilisation");
  if (!account.ok()) return refused(account.refusal());
  // A blank account is ignored and the stored one stays, whereas a building's own account is
  // refused when blank.
  if (account.value() && !account.value()->empty()) {
    const std::string& acc = *account.value();
    if (acc.size() < 3 || acc[0] != '2' || acc.find_first_not_of("0123456789") != std::string::npos)
      return refuse("COMPTE_INVALIDE", "Le compte d'immobilisation « " + acc + " » doit être un compte de la classe 2.");
    item.compteImmo = acc;
  }
  auto lot = f.text("lotId", "lot");
  if (!lot.ok()) return refused(lot.refusal());
  if (lot.value()) {
    // Blank is the way to detach an item from its lot; a lot not sent leaves the link as it is.
    if (lot.value()->empty()) {
      item.lotId.reset();
    } else {
      bool known = false;
      // Lots are looked up in this building only, so an item cannot be tied to another building's
      // lot.
      for (const auto& l : b.lotList()) known = known || ledger::jsonutil::text(l, "id") == *lot.value();
      if (!known) return refuse("LOT_INCONNU", "Pour affecter cette immobilisation à un lot, il faut le bien qui porte ce lot.");
      item.lotId = *lot.value();
    }
  }
  return std::nullopt;
}

}  // namespace

// The label and the ten-year duration are set before the typed fields so that these can override
// them. The amount has no default and is tested afterwards.
Result<std::pair<Workspace, records::AssetItem>> addItem(const Workspace& ws, const std::string& id,
                                                         const std::string& bienId, ItemKind kind, const Json& fields,
                                                         const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const auto b = findBuilding(s->record, bienId);
  if (!b) return refuse("BIEN_MANQUANT", "Choisissez le bien auquel rattacher cette immobilisation.");
  records::AssetItem item;
  item.id = ids::timed(kind == ItemKind::travaux ? "t_" : "m_", ctx.nowMillis, 4, ctx.rng);
  item.bienId = bienId;
  item.label = std::string(kind == ItemKind::travaux ? "Travaux" : "Mobilier");
  item.duree = 10;
  CORVANEL_CHECK(applyItemFields(item, kind, *b, fields));
  if (!item.montant) return refuse("MONTANT_MANQUANT", "Saisissez le montant de l'immobilisation.");
  Json list = ledger::jsonutil::arrayOr(s->record, itemsMember(kind));
  list.push_back(item.toJson());
  CORVANEL_TRY(next, withList(ws, id, itemsMember(kind), std::move(list)));
  return std::pair{std::move(next), std::move(item)};
}

// Edits the item in place within its list. The kind comes from where it was found and the building
// from the item itself, so neither can be changed through `fields`.
Result<std::pair<Workspace, records::AssetItem>> updateItem(const Workspace& ws, const std::string& id,
                                                            const std::string& itemId, const Json& fields) {
  CORVANEL_TRY(s, ws.company(id));
  const auto found = findItem(s->record, itemId);
  if (!found) return refuse("IMMO_INCONNUE", "Aucune immobilisation ne porte l'identifiant « " + itemId + " ».");
  const auto& [kind, before] = *found;
  const auto b = findBuilding(s->record, before.bienIdText());
  if (!b) return refuse("BIEN_MANQUANT", "Le bien de cette immobilisation est introuvable.");
  Json list = ledger::jsonutil::arrayOr(s->record, itemsMember(kind));
  for (auto& v : list) {
    if (!v.is_object() || ledger::jsonutil::text(v, "id") != itemId) continue;
    auto item = records::AssetItem::fromJson(v);
    CORVANEL_CHECK(applyItemFields(item, kind, *b, fields));
    // Compares the stored amount with the edited one, so it has to run after the fields are
    // applied and before the element is replaced. A refusal drops the whole edit, other fields
    // included.
    CORVANEL_CHECK(montantLock(s->record, itemId, before.amount(), item.amount()));
    v = item.toJson();
    CORVANEL_TRY(next, withList(ws, id, itemsMember(kind), std::move(list)));
    return std::pair{std::move(next), std::move(item)};
  }
  return refuse("IMMO_INCONNUE", "Aucune immobilisation ne porte l'identifiant « " + itemId + " ».");
}

}  // namespace corvanel::assets
