/*
 * Holds the fixed building tables and the lookups over them. A typology id leads to a land share,
 * a component template and a category; a component's id and label lead to a nature, which selects
 * accounts and, with the category, a reference range. The tables are local statics built on first
 * use and not changed afterwards, so references into them stay valid until program exit. Lookups
 * answer an unknown key with a default entry, which must therefore keep its place in the table.
 */
#include "assets/reference.hpp"

#include <array>
#include <map>

#include "core/text.hpp"

namespace corvanel::assets {
namespace {

// Adds the "c_" prefix itself, so the table below passes bare keys: "toiture" becomes the id
// "c_toiture".
TemplateComponent c(std::string key, std::string label, double share, int years) {
  return {"c_" + std::move(key), std::move(label), share, years};
}

}  // namespace

const std::vector<Typology>& typologies() {
  // In each non-empty template the shares add up to 1, as in 0.60 + 0.15 + 0.15 + 0.10 for maison;
  // keep that sum when editing. `autre` must stay last, because typology() takes the last entry as
  // its default.
  static const std::vector<Typology> all{
      {"maison", "Maison individuelle (résidentiel)", 0.30,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.60, 40), c("toiture", "Toiture / Couverture / Étanchéité", 0.15, 25),
        c("igt", "IGT (chauffage, électricité, plomberie)", 0.15, 20), c("agencements", "Agencements intérieurs", 0.10, 12)}},
      {"appartement", "Appartement (résidentiel en copropriété)", 0.15,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.65, 50),
        c("facades", "Façades / Étanchéité (quote-part copro)", 0.10, 25),
        c("igt", "IGT (chauffage, plomberie, électricité)", 0.15, 18), c("agencements", "Agencements intérieurs", 0.10, 12)}},
      {"immeuble", "Immeuble entier (résidentiel)", 0.20,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.55, 50), c("facades", "Façades / Étanchéité", 0.15, 25),
        c("igt", "IGT (chauffage, ascenseur, ventilation)", 0.20, 18),
        c("agencements", "Agencements parties communes", 0.10, 12)}},
      {"bureau", "Bureau / Immeuble de bureaux", 0.15,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.50, 40), c("facades", "Façades / Étanchéité", 0.15, 25),
        c("igt", "IGT (climatisation, ascenseurs, fluides)", 0.25, 15),
        c("agencements", "Agencements / Cloisonnement", 0.10, 10)}},
      {"commercial", "Local commercial (pied d'immeuble)", 0.10,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.60, 40), c("facades", "Façades / Devanture / Étanchéité", 0.15, 25),
        c("igt", "IGT (électricité, fluides, ventilation)", 0.15, 20), c("agencements", "Agencements / Vitrine", 0.10, 10)}},
      {"mixte", "Immeuble mixte (commerces + logements)", 0.15,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.55, 45), c("facades", "Façades / Étanchéité", 0.15, 25),
        c("igt", "IGT (chauffage, ascenseurs, ventilation)", 0.20, 18),
        c("agencements", "Agencements / Aménagements", 0.10, 12)}},
      {"entrepot", "Entrepôt / Local d'activité", 0.30,
       {c("gros_oeuvre", "Gros œuvre / Charpente / Structure", 0.70, 30),
        c("toiture", "Couverture / Étanchéité / Bardage", 0.15, 15),
        c("igt", "IGT (électricité, ventilation, chauffage)", 0.10, 15),
        c("agencements", "Agencements (quai, signalétique)", 0.05, 10)}},
      {"hotel", "Hôtel / Résidence de tourisme", 0.20,
       {c("gros_oeuvre", "Gros œuvre / Structure", 0.50, 50), c("facades", "Façades / Étanchéité", 0.10, 25),
        c("igt", "IGT (ascenseurs, climatisation, plomberie)", 0.25, 15),
        c("agencements", "Agencements intérieurs / Chambres", 0.15, 10)}},
      {"parking", "Parking / Box", 0.40,
       {c("gros_oeuvre", "Structure (dalle, voirie)", 0.85, 40),
        c("agencements", "Agencements (signalisation, équipements)", 0.15, 15)}},
      {"terrain", "Terrain seul (non amortissable)", 1.00, {}},
      {"autre", "Autre / Décomposition personnalisée", 0.20,
       {c("gros_oeuvre", "Gros œuvre", 0.60, 40), c("facades", "Façades, étanchéité", 0.20, 25),
        c("igt", "IGT (install. générales techniques)", 0.10, 18), c("agencements", "Agencements", 0.10, 10)}},
  };
  return all;
}

const Typology& typology(std::string_view id) {
  for (const auto& t : typologies())
    if (t.id == id) return t;
  return typologies().back();
}

std::vector<TemplateComponent> templateComponents(std::string_view typologyId, double fallbackYears) {
  auto components = typology(typologyId).components;
  // terrain has the one empty template, so it lands here too. A fallback of zero or less gives 25
  // years, and the cast drops fractions: 12.9 gives 12.
  if (components.empty()) components.push_back({"c_bati", "Bâti", 1.0, static_cast<int>(fallbackYears > 0 ? fallbackYears : 25)});
  return components;
}

std::string_view natureName(Nature n) {
  switch (n) {
    case Nature::structure: return "structure";
    case Nature::toiture: return "toiture";
    case Nature::facade: return "facade";
    case Nature::igt: return "igt";
    case Nature::agencements: return "agencements";
    case Nature::mobilier: return "mobilier";
    case Nature::terrain: return "terrain";
  }
  return "agencements";
}

namespace {

// Rule order decides, not the position of a word in the text: "toiture / étanchéité" holds words
// of two rules and gives toiture, because that rule is tried before facade. Matching is by
// substring, so "agenc" covers "agencements".
std::optional<Nature> natureByWords(const std::string& text) {
  struct Rule {
    Nature nature;
    std::vector<std::string_view> words;
  };
  // Words must be lower case, as natureOf lowers the text first. The search compares bytes, so
  // accented and plain spellings need separate entries. No rule yields terrain.
  static const std::array<Rule, 6> rules{{
      {Nature::structure, {"gros", "structure", "charpente", "dalle", "voirie"}},
      {Nature::toiture, {"toiture", "couverture", "bardage"}},
      {Nature::facade, {"facade", "façade", "étanch", "etanch", "devanture"}},
      {Nature::igt, {"igt", "chauffage", "électri", "electri", "plomb", "ascenseur", "ventilation", "climat", "fluide"}},
      {Nature::agencements, {"agenc", "aménag", "amenag", "cloison", "vitrine", "signal"}},
      {Nature::mobilier, {"mobilier"}},
  }};
  for (const auto& r : rules)
    for (auto w : r.words)
      if (text.find(w) != std::string::npos) return r.nature;
  return std::nullopt;
}

}  // namespace

Nature natureOf(std::string_view id, std::string_view label) {
  // The id and the label are read together, id first, so "c_igt" wins over a label's words.
  const std::string text = text::toLower(std::string(id) + " " + std::string(label));
  return natureByWords(text).value_or(Nature::agencements);
}

const NatureAccounts& accountsOf(Nature n) {
  static const NatureAccounts building{"2131", "2813", "Constructions — Bâtiments"};
  static const NatureAccounts fittings{"2135", "28135",
                                       "Constructions — Installations générales, agencements, aménagements"};
  static const NatureAccounts furniture{"2184", "28184", "Mobilier"};
  // The depreciation account of land is empty, so a caller has to test for that before using it.
  static const NatureAccounts land{"2115", "", "Terrains bâtis (non amortissable)"};
  switch (n) {
    case Nature::structure:
    case Nature::facade:
    case Nature::toiture: return building;
    case Nature::igt:
    case Nature::agencements: return fittings;
    case Nature::mobilier: return furniture;
    case Nature::terrain: return land;
  }
  return fittings;
}

const std::vector<Category>& categories() {
  // These ids are also keys of the table in rangeOf; an id changed only here would make rangeOf
  // fall through to `large`.
  static const std::vector<Category> all{
      {"logements", "Logements / immeubles d'habitation"},
      {"bureaux", "Bureaux"},
      {"activite", "Locaux d'activité (commerces, ateliers, locaux professionnels)"},
      {"centres_commerciaux", "Centres commerciaux"},
      {"large", "Fourchette élargie (typologies hors tableau — union des catégories)"},
  };
  return all;
}

// hotel, mixte, parking, autre and unknown ids all end in `large`. No building type gives
// centres_commerciaux.
std::optional<std::string> categoryOf(std::string_view t) {
  if (t == "terrain") return std::nullopt;
  if (t == "maison" || t == "appartement" || t == "immeuble") return "logements";
  if (t == "bureau") return "bureaux";
  if (t == "commercial" || t == "entrepot") return "activite";
  return "large";
}

// Lookups go from precise to general and the first hit wins. toiture has no entry under bureaux,
// so it takes the facade range there: 20 to 40 years, 0.10 to 0.25. igt in an unknown category
// takes the `large` range, 10 to 30 years.
Range rangeOf(std::string_view categoryId, Nature n) {
  using R = Range;
  constexpr auto none = std::nullopt;
  // Each range reads minimum years, maximum years, minimum share, maximum share; `none` leaves a
  // bound open, as in 50 years or more for the structure of logements. std::less<> lets find take
  // a string_view without building a string.
  static const std::map<std::string, std::map<Nature, Range>, std::less<>> table{
      {"logements",
       {{Nature::structure, R{50, none, 0.40, 0.50}},
        {Nature::facade, R{20, 50, 0.05, 0.20}},
        {Nature::igt, R{15, 30, 0.20, 0.30}},
        {Nature::agencements, R{5, 15, 0.20, 0.25}}}},
      {"bureaux",
       {{Nature::structure, R{none, 40, 0.40, 0.60}},
        {Nature::facade, R{20, 40, 0.10, 0.25}},
        {Nature::igt, R{15, 30, 0.15, 0.30}},
        {Nature::agencements, R{7, 15, 0.10, 0.20}}}},
      {"activite",
       {{Nature::structure, R{25, 50, 0.60, 0.90}},
        {Nature::facade, R{20, 40, 0.05, 0.10}},
        {Nature::igt, R{15, 30, 0.05, 0.15}},
        {Nature::agencements, R{7, 15, 0.05, 0.15}}}},
      {"centres_commerciaux",
       {{Nature::structure, R{40, none, 0.40, 0.60}},
        {Nature::facade, R{20, 30, 0.10, 0.25}},
        {Nature::igt, R{10, 25, 0.15, 0.30}},
        {Nature::agencements, R{5, 15, 0.10, 0.20}}}},
      {"large",
       {{Nature::structure, R{20, none, 0.40, 0.90}},
        {Nature::facade, R{15, 50, 0.05, 0.25}},
        {Nature::igt, R{10, 30, 0.05, 0.30}},
        {Nature::agencements, R{5, 15, 0.05, 0.25}},
        {Nature::toiture, R{15, 35, 0.05, 0.25}}}},
  };
  auto find = [&](std::string_view cat, Nature nat) -> const Range* {
    auto c = table.find(cat);
    if (c == table.end()) return nullptr;
    auto r = c->second.find(nat);
    return r == c->second.end() ? nullptr : &r->second;
  };
  if (const Range* r = find(categoryId, n)) return *r;
  if (n == Nature::toiture)
    if (const Range* r = find(categoryId, Nature::facade)) return *r;
  if (const Range* r = find("large", n)) return *r;
  // mobilier and terrain have no entry in the table and end here, with 5 to 15 years. The pointer
  // is not checked, so `large` must keep its agencements entry.
  return *find("large", Nature::agencements);
}

}  // namespace corvanel::assets
