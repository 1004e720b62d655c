/*
 * Holds the fixed tables that describe a company's tax regime and works out which features that
 * company gets. resolveRegimeId reduces the company's JSON to a known regime id,
 * effectiveCapabilities takes that regime's switches and lays the company's own module options
 * over them, and screenVisible turns the result into shown or hidden screens. The catalogue, tax
 * profiles and module options are built once, on first use, and handed out by reference. Unknown
 * regimes and tax kinds fall back to the first entry, so the order of both tables matters.
 */
#include "ledger/regimes.hpp"

#include <initializer_list>

namespace corvanel::ledger {

namespace {

// Indexed by the numeric value of Capability, so the order must follow the enum; inserting a name
// in the wrong place would rename the later ones. These strings are also the JSON keys of
// Capabilities::toJson and the names module options are looked up by.
constexpr std::array<std::string_view, kCapabilityCount> kCapabilityNames = {
    "immo", "emprunts", "titres", "cca", "crl", "mereFille", "pvLt", "acomptesIS",
    "deficitIS", "deficitBIC", "tva", "stocks", "marchandises", "clientsFournisseurs", "amortMeuble",
    "gestionLocative",
};

Capabilities switches(std::initializer_list<Capability> on) {
  Capabilities caps;
  for (Capability c : on) caps.set(c, true);
  return caps;
}

const std::vector<std::string> kLiasseIS = {"2065", "2065BIS", "2033A", "2033B", "2033C", "2033D", "2033F", "2033G"};

std::vector<Regime> makeCatalogue() {
  using C = Capability;
  // sci_is has to stay first: resolveRegime and resolveRegimeId return the front entry for an id
  // they do not find.
  std::vector<Regime> out;

  Regime sciIs;
  sciIs.id = "sci_is";
  sciIs.label = "SCI à l'IS";
  sciIs.description =
      "Société civile immobilière à l'impôt sur les sociétés. Loyers nus (706), IS PME 15/25 %, CRL, mère-fille, "
      "PV LT. Liasse 2065 + 2033.";
  sciIs.formesJuridiques = {"SCI"};
  sciIs.defautFormeJuridique = "SCI";
  sciIs.impot = "is";
  sciIs.rentaRegime = "sci_is";
  sciIs.familleProduits = "bailleur";
  // tva is not switched on here; a company gets it through optionsModules, which
  // effectiveCapabilities lays over this set.
  sciIs.capabilities = switches({C::immo, C::emprunts, C::titres, C::cca, C::crl, C::mereFille, C::pvLt,
                                 C::acomptesIS, C::deficitIS, C::gestionLocative});
  sciIs.caRubrique = {{"706", "services"}, {"708", "services"}, {"752", "services"}};
  sciIs.liasse = kLiasseIS;
  sciIs.defaultRulesPack = "immobilier";
  out.push_back(std::move(sciIs));

  Regime sas;
  sas.id = "sas_commercial_is";
  sas.label = "Société commerciale à l'IS (SAS/SARL)";
  sas.description =
      "Activité commerciale/freelance à l'IS. TVA (CA3/CA12), achats/ventes de marchandises, stocks, "
      "clients/fournisseurs. Liasse 2065 + 2033.";
  sas.formesJuridiques = {"SAS", "SASU", "SARL", "EURL", "SA"};
  sas.defautFormeJuridique = "SAS";
  sas.impot = "is";
  sas.rentaRegime = "sci_is";
  sas.familleProduits = "commercial";
  sas.capabilities = switches({C::immo, C::emprunts, C::titres, C::cca, C::mereFille, C::pvLt, C::acomptesIS,
                               C::deficitIS, C::tva, C::stocks, C::marchandises, C::clientsFournisseurs});
  sas.caRubrique = {
      {"701", "biens"}, {"702", "biens"}, {"707", "marchandises"}, {"706", "services"}, {"704", "services"}};
  sas.liasse = kLiasseIS;
  sas.pcgAddon = "commercial";
  sas.defaultRulesPack = "commercial";
  out.push_back(std::move(sas));

  Regime lmnp;
  lmnp.id = "lmnp_reel_bic";
  lmnp.label = "LMNP au réel (BIC)";
  lmnp.description =
      "Loueur meublé non professionnel, personne physique. Pas d'IS : résultat imposé au foyer. Amortissement "
      "meublé plafonné (art. 39C), déficit BIC reportable au réel. Micro-BIC (abattement forfaitaire) possible "
      "sous plafond. Liasse 2031 + 2033 au réel — aucune liasse au micro.";
  lmnp.formesJuridiques = {"Personne physique", "Entreprise individuelle", "Auto-entrepreneur"};
  lmnp.defautFormeJuridique = "Personne physique";
  lmnp.impot = "ir_bic";
  lmnp.rentaRegime = "lmnp_reel";
  lmnp.familleProduits = "bailleur";
  // The micro/reel choice exists where modesImposition is set; regimes that leave it empty get the
  // single mode reel from modes().
  lmnp.modesImposition = std::vector<std::string>{"micro", "reel"};
  lmnp.capabilities = switches({C::immo, C::emprunts, C::cca, C::deficitBIC, C::amortMeuble, C::gestionLocative});
  lmnp.caRubrique = {{"708", "services"}, {"706", "services"}};
  lmnp.liasse = {"2031", "2033A", "2033B", "2033C", "2033D"};
  lmnp.pcgAddon = "meuble";
  lmnp.defaultRulesPack = "immobilier";
  out.push_back(std::move(lmnp));

  Regime sciIr;
  sciIr.id = "sci_ir_foncier";
  sciIr.label = "SCI à l'IR (revenus fonciers)";
  sciIr.description =
      "Société civile immobilière translucide (art. 8 CGI). Pas d'IS : résultat foncier (loyers nus encaissés − "
      "charges déductibles) ventilé par quote-part et imposé chez l'associé (2044/2042). Immeuble non "
      "amortissable. Liasse 2072.";
  sciIr.formesJuridiques = {"SCI"};
  sciIr.defautFormeJuridique = "SCI";
  sciIr.impot = "ir_foncier";
  sciIr.rentaRegime = "sci_is";
  sciIr.familleProduits = "bailleur";
  sciIr.capabilities = switches({C::immo, C::emprunts, C::cca, C::gestionLocative});
  sciIr.caRubrique = {{"706", "services"}, {"708", "services"}};
  sciIr.liasse = {"2072"};
  sciIr.defaultRulesPack = "immobilier";
  out.push_back(std::move(sciIr));

  Regime direct;
  direct.id = "foncier_direct_ir";
  direct.label = "Location nue en direct (revenus fonciers)";
  direct.description =
      "Personne physique propriétaire en direct, hors société. Résultat foncier (loyers nus encaissés − charges "
      "déductibles) imposé au foyer (2044/2042). Immeuble non amortissable (art. 28-31 CGI). Micro-foncier "
      "(abattement forfaitaire) ou réel, au choix.";
  direct.formesJuridiques = {"Personne physique"};
  direct.defautFormeJuridique = "Personne physique";
  direct.impot = "ir_foncier";
  direct.rentaRegime = "foncier_reel";
  direct.familleProduits = "bailleur";
  direct.modesImposition = std::vector<std::string>{"micro", "reel"};
  direct.capabilities = switches({C::immo, C::emprunts, C::gestionLocative});
  direct.caRubrique = {{"706", "services"}, {"708", "services"}};
  direct.liasse = {"2044"};
  direct.defaultRulesPack = "immobilier";
  out.push_back(std::move(direct));

  return out;
}

// Exact, case-sensitive comparison. The pointer leads into the static catalogue, which is not
// changed after it is built, so callers may keep it; nullptr means no such id.
const Regime* findRegime(std::string_view id) {
  for (const Regime& r : regimeCatalogue())
    if (r.id == id) return &r;
  return nullptr;
}

// Three profiles, matched by impotMode against the impot of a regime. A regime added with another
// impot would silently get the IS profile from taxProfile until a profile is added here, and IS
// must stay first for that fallback.
std::vector<TaxProfile> makeTaxProfiles() {
  TaxProfile is;
  is.impotMode = "is";
  is.impositionSociete = "is";
  is.paieIS = true;
  is.crlApplicable = true;
  is.immeubleAmortissable = true;
  DeficitRules isDeficit;
  isDeficit.kind = "is";
  isDeficit.plafond = DeficitPlafond{1000000, 0.5};
  isDeficit.fallback119 = true;
  is.deficit = isDeficit;

  TaxProfile bic;
  bic.impotMode = "ir_bic";
  bic.impositionSociete = "translucide";
  bic.immeubleAmortissable = true;
  DeficitRules bicDeficit;
  bicDeficit.kind = "bic";
  bicDeficit.millesime = true;
  bicDeficit.reportAns = 10;
  bicDeficit.amortReputeDiffere = true;
  bic.deficit = bicDeficit;

  TaxProfile foncier;
  foncier.impotMode = "ir_foncier";
  foncier.impositionSociete = "translucide";

  return {is, bic, foncier};
}

Json stringList(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// Screens shown only with a capability; every other screen is shown.
constexpr std::pair<std::string_view, Capability> kGatedScreens[] = {
    {"immobilisations", Capability::immo},
    {"emprunts", Capability::emprunts},
    {"titres", Capability::titres},
    {"cca", Capability::cca},
    {"tva", Capability::tva},
    {"stocks", Capability::stocks},
    {"tiers", Capability::clientsFournisseurs},
    {"locatif", Capability::gestionLocative},
};

}  // namespace

std::string_view capabilityName(Capability c) { return kCapabilityNames[static_cast<std::size_t>(c)]; }

// A linear search over the same table, so it gives back what capabilityName took in. The nullopt
// for an unknown name matters to effectiveCapabilities, which dereferences the result unchecked.
std::optional<Capability> capabilityFromName(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityCount; ++i)
    if (kCapabilityNames[i] == name) return static_cast<Capability>(i);
  return std::nullopt;
}

// Writes a key for every capability, true or false, so a reader need not treat a missing key as
// off.
Json Capabilities::toJson() const {
  Json out = Json::object();
  for (std::size_t i = 0; i < kCapabilityCount; ++i) out[std::string(kCapabilityNames[i])] = on[i];
  return out;
}

// Built on the first call and kept for the life of the program, which is what lets the functions
// here return references and pointers to its entries.
const std::vector<Regime>& regimeCatalogue() {
  static const std::vector<Regime> catalogue = makeCatalogue();
  return catalogue;
}

const Regime& resolveRegime(std::string_view id) {
  const Regime* r = findRegime(id);
  return r ? *r : regimeCatalogue().front();
}

// Same fallback as resolveRegime, but it yields the id itself, so a stale or misspelt regimeId
// comes out as sci_is rather than as written. A company that is not an object, lacks the key or
// holds a non-string there gets sci_is as well.
std::string resolveRegimeId(const Json& societe) {
  if (societe.is_object()) {
    auto it = societe.find("regimeId");
    if (it != societe.end() && it->is_string()) {
      const auto& id = it->get_ref<const std::string&>();
      if (findRegime(id)) return id;
    }
  }
  return regimeCatalogue().front().id;
}

std::vector<std::string> modes(const Regime& regime) {
  return regime.modesImposition ? *regime.modesImposition : std::vector<std::string>{"reel"};
}

std::vector<std::string> addonPacks(const Regime& regime) {
  if (regime.pcgAddon) return {*regime.pcgAddon};
  return {};
}

const TaxProfile& taxProfile(std::string_view impot) {
  static const std::vector<TaxProfile> profiles = makeTaxProfiles();
  for (const TaxProfile& p : profiles)
    if (p.impotMode == impot) return p;
  return profiles.front();
}

const std::vector<std::string>& legalForms() {
  static const std::vector<std::string> forms = {
      "SCI", "SARL", "SAS", "SASU", "EURL", "SA", "SCA", "SNC", "SCP", "SCM", "Association",
      "Auto-entrepreneur", "Entreprise individuelle", "Personne physique", "Autre"};
  return forms;
}

const std::vector<std::string>& regimesFiscaux() {
  static const std::vector<std::string> regimes = {"IR", "IS", "BNC", "BIC réel", "BIC simplifié", "Micro"};
  return regimes;
}

// Carries modesImposition for each regime, through modes(), whereas regimeToJson leaves the key
// out when the regime does not define it.
Json regimeSummaries() {
  Json out = Json::array();
  for (const Regime& r : regimeCatalogue()) {
    out.push_back({{"id", r.id},
                   {"label", r.label},
                   {"description", r.description},
                   {"formesJuridiques", stringList(r.formesJuridiques)},
                   {"defautFormeJuridique", r.defautFormeJuridique},
                   {"impot", r.impot},
                   {"modesImposition", stringList(modes(r))}});
  }
  return out;
}

Json regimeToJson(const Regime& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["label"] = r.label;
  out["description"] = r.description;
  out["formesJuridiques"] = stringList(r.formesJuridiques);
  out["defautFormeJuridique"] = r.defautFormeJuridique;
  out["impot"] = r.impot;
  out["rentaRegime"] = r.rentaRegime;
  out["familleProduits"] = r.familleProduits;
  if (r.modesImposition) out["modesImposition"] = stringList(*r.modesImposition);
  out["capabilities"] = r.capabilities.toJson();
  Json rubriques = Json::object();
  for (const auto& [account, category] : r.caRubrique) rubriques[account] = category;
  out["caRubrique"] = std::move(rubriques);
  out["liasse"] = stringList(r.liasse);
  out["pcgAddon"] = r.pcgAddon ? Json(*r.pcgAddon) : Json(nullptr);
  out["defaultRulesPack"] = r.defaultRulesPack;
  return out;
}

// Each name must also be a capability name, because effectiveCapabilities converts it without a
// check. This list is also the limit of what a company can override: a stocks key in
// optionsModules has no effect.
const std::vector<ModuleOption>& moduleOptions() {
  static const std::vector<ModuleOption> options = {
      {"gestionLocative", "Gestion locative",
       "Lots, baux, locataires en compte auxiliaire 411, appels de loyer et quittances. Ouvert par défaut aux "
       "régimes bailleurs ; une société commerciale qui loue ses murs peut l'allumer.",
       ""},
      {"tva", "TVA sur option (art. 260 2° CGI)",
       "Une SCI qui loue un local PROFESSIONNEL peut opter pour la TVA : ses loyers deviennent taxables et elle "
       "récupère la TVA des charges du lot. À n'allumer que si l'option a été RÉELLEMENT formulée auprès du service "
       "des impôts — c'est un acte de la société, pas un réglage. Allumer seul ne change encore aucune écriture : il "
       "faut ensuite poser le régime déclaratif (onglet TVA), et la déduction reste à brancher.",
       "Fait apparaître les échéances de CA3 et les comptes de TVA. Ne change ni la liasse ni une écriture existante "
       "tant que le régime déclaratif n'est pas posé."},
  };
  return options;
}

const ModuleOption* findModuleOption(std::string_view name) {
  for (const ModuleOption& o : moduleOptions())
    if (o.name == name) return &o;
  return nullptr;
}

// Starts from a copy of the regime's switches, so the catalogue is untouched. Example: sci_is with
// {"tva": true, "gestionLocative": false} gains tva and loses gestionLocative.
Capabilities effectiveCapabilities(const Json& societe) {
  Capabilities caps = resolveRegime(resolveRegimeId(societe)).capabilities;
  if (!societe.is_object()) return caps;
  auto options = societe.find("optionsModules");
  if (options == societe.end() || !options->is_object()) return caps;
  for (const ModuleOption& o : moduleOptions()) {
    auto value = options->find(o.name);
    // A value that is not a boolean, such as "true" in quotes, is ignored and the regime's own
    // setting stands.
    if (value != options->end() && value->is_boolean()) caps.set(*capabilityFromName(o.name), value->get<bool>());
  }
  return caps;
}

// Returns a changed copy. Storing false and passing no value differ: false forces the module off,
// while nullopt removes the choice and gives the regime's default back. An unknown module or a
// company that is not an object comes back unchanged.
Json withModuleOption(const Json& societe, std::string_view name, std::optional<bool> value) {
  if (!findModuleOption(name) || !societe.is_object()) return societe;
  Json out = societe;
  auto existing = out.find("optionsModules");
  // An optionsModules of the wrong type is dropped and rebuilt from an empty object.
  Json options = existing != out.end() && existing->is_object() ? *existing : Json::object();
  if (value) {
    options[std::string(name)] = *value;
  } else {
    options.erase(std::string(name));
  }
  // Removing the last choice removes the key too: {"tva": true} without tva leaves no
  // optionsModules, the same state as a company that never chose.
  if (options.empty()) {
    out.erase("optionsModules");
  } else {
    out["optionsModules"] = std::move(options);
  }
  return out;
}

// An id missing from kGatedScreens is shown, so a new screen that depends on a capability must be
// added to that table. caps should come from effectiveCapabilities, otherwise the company's own
// choices are left out.
bool screenVisible(std::string_view screenId, const Capabilities& caps) {
  for (const auto& [screen, capability] : kGatedScreens)
    if (screen == screenId) return caps.has(capability);
  return true;
}

}  // namespace corvanel::ledger
