#pragma once
// The accounting regimes: a fixed catalogue (never stored in the books) deciding a company's starting
// chart, its tax mode, the modules and screens it is offered, its annual return and its default rules.
// A company stores only `societe.regimeId` and its module overrides in `societe.optionsModules`.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace corvanel::ledger {

// Declaration order is the order of every listing and of Capabilities::toJson.
enum class Capability {
  immo,
  emprunts,
  titres,
  cca,
  crl,
  mereFille,
  pvLt,
  acomptesIS,
  deficitIS,
  deficitBIC,
  tva,
  stocks,
  marchandises,
  clientsFournisseurs,
  amortMeuble,
  gestionLocative,
};
inline constexpr std::size_t kCapabilityCount = 16;

std::string_view capabilityName(Capability c);
std::optional<Capability> capabilityFromName(std::string_view name);

struct Capabilities {
  std::array<bool, kCapabilityCount> on{};  // every switch off unless set

  bool has(Capability c) const { return on[static_cast<std::size_t>(c)]; }
  void set(Capability c, bool value) { on[static_cast<std::size_t>(c)] = value; }
  Json toJson() const;  // {"immo": bool, …} in switch order
};

struct Regime {
  std::string id;
  std::string label;
  std::string description;  // French, shown verbatim
  std::vector<std::string> formesJuridiques;
  std::string defautFormeJuridique;
  std::string impot;            // is | ir_bic | ir_foncier
  std::string rentaRegime;      // sci_is | lmnp_reel | foncier_reel
  std::string familleProduits;  // bailleur | commercial
  std::optional<std::vector<std::string>> modesImposition;  // absent: réel only
  Capabilities capabilities;
  std::vector<std::pair<std::string, std::string>> caRubrique;  // revenue account -> turnover category
  std::vector<std::string> liasse;
  std::optional<std::string> pcgAddon;
  std::string defaultRulesPack;  // immobilier | commercial
};

const std::vector<Regime>& regimeCatalogue();
// Unknown or empty id: the default regime, sci_is.
const Regime& resolveRegime(std::string_view id);
// societe.regimeId when it names a catalogue entry, else "sci_is" whatever the legal form or tax regime.
std::string resolveRegimeId(const Json& societe);

// Taxation modes offered, {"reel"} when the regime names none.
std::vector<std::string> modes(const Regime& regime);
// The add-on chart packs of the regime; empty when it has none.
std::vector<std::string> addonPacks(const Regime& regime);

struct DeficitPlafond {
  double fixe = 0;  // euros
  double pct = 0;
};

struct DeficitRules {
  std::string kind;  // is | bic
  bool millesime = false;
  std::optional<DeficitPlafond> plafond;
  bool fallback119 = false;
  std::optional<int> reportAns;
  bool amortReputeDiffere = false;
};

struct TaxProfile {
  std::string impotMode;
  std::string impositionSociete;  // is | translucide
  bool paieIS = false;
  bool crlApplicable = false;
  bool immeubleAmortissable = false;
  std::optional<DeficitRules> deficit;  // none for property income
};

// Unknown modes get the corporate-tax profile.
const TaxProfile& taxProfile(std::string_view impot);

// Choices of the company identity form, in display order.
const std::vector<std::string>& legalForms();
const std::vector<std::string>& regimesFiscaux();

// For the creation dialog: [{id, label, description, formesJuridiques, defautFormeJuridique, impot,
// modesImposition}] in catalogue order, modesImposition defaulting to ["reel"].
Json regimeSummaries();
// The whole record; modesImposition is left out when the regime names none, pcgAddon is null then.
Json regimeToJson(const Regime& regime);

// The switches a company may turn on or off against its regime default.
struct ModuleOption {
  std::string name;
  std::string label;
  std::string description;
  std::string warning;  // empty when the option has none
};
const std::vector<ModuleOption>& moduleOptions();
const ModuleOption* findModuleOption(std::string_view name);

// The regime's switches, with gestionLocative and tva taken from societe.optionsModules when the company
// stored a boolean for them.
Capabilities effectiveCapabilities(const Json& societe);
// The company record with one module override set (true/false) or back to the regime default (nullopt).
// An optionsModules map left empty is removed. A switch that cannot be overridden, or a societe that is
// not an object, gives the record back unchanged.
Json withModuleOption(const Json& societe, std::string_view name, std::optional<bool> value);

// Navigation gating: core screens always, module screens with their capability, unknown screens always.
bool screenVisible(std::string_view screenId, const Capabilities& caps);

}  // namespace corvanel::ledger
