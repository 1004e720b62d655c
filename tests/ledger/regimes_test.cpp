/*
 * Pins the regime catalogue and what is derived from it: capability switches, tax profiles, JSON
 * forms, module options and screen visibility. A company record is resolved to a regime, the
 * regime supplies the default switches, the record's optionsModules may override some of them, and
 * the result decides which screens show. The tests follow that path, mostly through tables whose
 * rows pair an input with its expected result. Several checks index by position, so the order of
 * the catalogue, its lists and the capability enum is part of what is fixed here. Unknown ids,
 * wrong JSON types and null records are expected to fall back to a default, not to fail.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ledger/regimes.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// Walks the switches by index, so the names come out in enum order. The expected lists in the
// Records table must follow that order, and reordering the enum changes the result.
std::vector<std::string> switchesOn(const Capabilities& caps) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kCapabilityCount; ++i)
    if (caps.on[i]) out.emplace_back(capabilityName(static_cast<Capability>(i)));
  return out;
}

}  // namespace

// Rows are matched to the catalogue by position, not by id, so a new regime needs its row at the
// same place. The initialisers are positional too: adding a field to the struct means adding a
// value at that place in each row.
TEST(RegimesCatalogue, Records) {
  const struct {
    const char* id;
    const char* impot;
    const char* renta;
    const char* famille;
    std::vector<std::string> modes;
    std::vector<std::string> forms;
    std::optional<std::string> addon;
    const char* rules;
    std::vector<std::string> liasse;
    std::vector<std::string> on;
  } cases[] = {
      {"sci_is", "is", "sci_is", "bailleur", {"reel"}, {"SCI"}, std::nullopt, "immobilier",
       {"2065", "2065BIS", "2033A", "2033B", "2033C", "2033D", "2033F", "2033G"},
       {"immo", "emprunts", "titres", "cca", "crl", "mereFille", "pvLt", "acomptesIS", "deficitIS", "gestionLocative"}},
      {"sas_commercial_is", "is", "sci_is", "commercial", {"reel"}, {"SAS", "SASU", "SARL", "EURL", "SA"},
       "commercial", "commercial", {"2065", "2065BIS", "2033A", "2033B", "2033C", "2033D", "2033F", "2033G"},
       {"immo", "emprunts", "titres", "cca", "mereFille", "pvLt", "acomptesIS", "deficitIS", "tva", "stocks",
        "marchandises", "clientsFournisseurs"}},
      {"lmnp_reel_bic", "ir_bic", "lmnp_reel", "bailleur", {"micro", "reel"},
       {"Personne physique", "Entreprise individuelle", "Auto-entrepreneur"}, "meuble", "immobilier",
       {"2031", "2033A", "2033B", "2033C", "2033D"},
       {"immo", "emprunts", "cca", "deficitBIC", "amortMeuble", "gestionLocative"}},
      {"sci_ir_foncier", "ir_foncier", "sci_is", "bailleur", {"reel"}, {"SCI"}, std::nullopt, "immobilier", {"2072"},
       {"immo", "emprunts", "cca", "gestionLocative"}},
      {"foncier_direct_ir", "ir_foncier", "foncier_reel", "bailleur", {"micro", "reel"}, {"Personne physique"},
       std::nullopt, "immobilier", {"2044"}, {"immo", "emprunts", "gestionLocative"}},
  };
  const auto& catalogue = regimeCatalogue();
  // Has to stop the test on a mismatch, because the loop below indexes cases with the catalogue's
  // positions and would run past its end if the catalogue were longer.
  ASSERT_EQ(catalogue.size(), std::size(cases));
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const Regime& r = catalogue[i];
    const auto& c = cases[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.impot, c.impot);
    EXPECT_EQ(r.rentaRegime, c.renta);
    EXPECT_EQ(r.familleProduits, c.famille);
    EXPECT_EQ(modes(r), c.modes);
    EXPECT_EQ(r.formesJuridiques, c.forms);
    // The default legal form must be the first one offered: "SCI" for sci_is, "SAS" for
    // sas_commercial_is.
    EXPECT_EQ(r.defautFormeJuridique, c.forms.front());
    EXPECT_EQ(r.pcgAddon, c.addon);
    // An add-on name must lead to exactly one pack, and no name to none: 1 for the "commercial"
    // add-on, 0 for sci_is.
    EXPECT_EQ(addonPacks(r).size(), c.addon ? 1u : 0u);
    EXPECT_EQ(r.defaultRulesPack, c.rules);
    EXPECT_EQ(r.liasse, c.liasse);
    EXPECT_EQ(switchesOn(r.capabilities), c.on);
    // Only the presence of these values is checked here, so a label can be reworded without
    // touching the table.
    EXPECT_FALSE(r.label.empty());
    EXPECT_FALSE(r.description.empty());
    EXPECT_FALSE(r.caRubrique.empty());
  }
}

// Two entry points share the same fallback: resolveRegime takes an id and returns the catalogue
// record, while resolveRegimeId takes a company record and returns an id.
TEST(RegimesCatalogue, ResolveFallsBackToSciIs) {
  EXPECT_EQ(resolveRegime("lmnp_reel_bic").id, "lmnp_reel_bic");
  EXPECT_EQ(resolveRegime("").id, "sci_is");
  EXPECT_EQ(resolveRegime("SCI_IS").id, "sci_is");
  EXPECT_EQ(resolveRegime("foo").id, "sci_is");

  const struct {
    Json societe;
    const char* id;
  } cases[] = {
      {{{"regimeId", "sci_ir_foncier"}}, "sci_ir_foncier"},
      {{{"regimeId", "sas_commercial_is"}, {"formeJuridique", "SCI"}}, "sas_commercial_is"},
      {{{"regimeId", "foo"}, {"formeJuridique", "SARL"}, {"regimeFiscal", "IS"}}, "sci_is"},
      {{{"formeJuridique", "SAS"}, {"regimeFiscal", "IS"}}, "sci_is"},
      {{{"regimeId", ""}}, "sci_is"},
      {{{"regimeId", 3}}, "sci_is"},
      {Json(nullptr), "sci_is"},
      {Json::array(), "sci_is"},
  };
  // Only regimeId counts. A company with form "SAS" and tax "IS" but no regimeId gives sci_is, not
  // sas_commercial_is, and a valid regimeId wins over a legal form outside that regime's list. A
  // number, a null record or an array takes the fallback as well.
  for (const auto& c : cases) EXPECT_EQ(resolveRegimeId(c.societe), c.id) << c.societe.dump();
}

TEST(RegimesCapabilities, NamesAndJson) {
  for (std::size_t i = 0; i < kCapabilityCount; ++i) {
    auto c = static_cast<Capability>(i);
    // The round trip holds only if each capability has a name of its own; two sharing a name could
    // not both come back.
    EXPECT_EQ(capabilityFromName(capabilityName(c)), c);
  }
  // The lookup is exact: "tva" is a switch, "TVA" is not. Unlike a regime id, an unknown name
  // gives no value instead of a default.
  EXPECT_EQ(capabilityFromName("TVA"), std::nullopt);
  EXPECT_EQ(capabilityFromName(""), std::nullopt);

  const Json j = resolveRegime("sci_ir_foncier").capabilities.toJson();
  // Switches that are off are written as false rather than left out, so the object has
  // kCapabilityCount members whatever the regime.
  ASSERT_EQ(j.size(), kCapabilityCount);
  EXPECT_EQ(j["immo"], true);
  EXPECT_EQ(j["gestionLocative"], true);
  EXPECT_EQ(j["cca"], true);
  EXPECT_EQ(j["titres"], false);
}

TEST(RegimesTaxProfile, Modes) {
  const TaxProfile& is = taxProfile("is");
  EXPECT_EQ(is.impositionSociete, "is");
  EXPECT_TRUE(is.paieIS && is.crlApplicable && is.immeubleAmortissable);
  // Both optionals are asserted before the lines below read through them; a plain EXPECT would go
  // on and dereference an empty one.
  ASSERT_TRUE(is.deficit && is.deficit->plafond);
  EXPECT_EQ(is.deficit->kind, "is");
  EXPECT_FALSE(is.deficit->millesime);
  EXPECT_EQ(is.deficit->plafond->fixe, 1000000);
  EXPECT_EQ(is.deficit->plafond->pct, 0.5);
  EXPECT_TRUE(is.deficit->fallback119);
  // No value is distinct from zero here, and code reading reportAns must test it first; the ir_bic
  // profile below holds 10.
  EXPECT_EQ(is.deficit->reportAns, std::nullopt);
  EXPECT_FALSE(is.deficit->amortReputeDiffere);

  const TaxProfile& bic = taxProfile("ir_bic");
  EXPECT_EQ(bic.impositionSociete, "translucide");
  EXPECT_FALSE(bic.paieIS || bic.crlApplicable);
  EXPECT_TRUE(bic.immeubleAmortissable);
  // Only the outer optional is needed here, as this profile has a deficit rule but no plafond.
  ASSERT_TRUE(bic.deficit);
  EXPECT_EQ(bic.deficit->kind, "bic");
  EXPECT_TRUE(bic.deficit->millesime);
  EXPECT_EQ(bic.deficit->plafond, std::nullopt);
  EXPECT_FALSE(bic.deficit->fallback119);
  EXPECT_EQ(bic.deficit->reportAns, 10);
  EXPECT_TRUE(bic.deficit->amortReputeDiffere);

  const TaxProfile& foncier = taxProfile("ir_foncier");
  EXPECT_EQ(foncier.impositionSociete, "translucide");
  EXPECT_FALSE(foncier.paieIS || foncier.crlApplicable || foncier.immeubleAmortissable);
  // The whole rule is absent in this mode, not just its members, so callers must test deficit
  // before reading anything in it.
  EXPECT_EQ(foncier.deficit, std::nullopt);

  // The function returns a reference and so has no way to report an unknown mode; it hands back
  // the "is" profile instead. A misspelt mode is therefore taxed as "is" without any error.
  for (const char* unknown : {"", "IS", "bnc"}) EXPECT_EQ(taxProfile(unknown).impotMode, "is") << unknown;
}

TEST(RegimesLists, IdentityFormChoices) {
  // The size and three positions pin this list without copying it: a form inserted before index 10
  // shifts "Association" and fails.
  ASSERT_EQ(legalForms().size(), 15u);
  EXPECT_EQ(legalForms().front(), "SCI");
  EXPECT_EQ(legalForms()[10], "Association");
  EXPECT_EQ(legalForms().back(), "Autre");
  EXPECT_EQ(regimesFiscaux(),
            (std::vector<std::string>{"IR", "IS", "BNC", "BIC réel", "BIC simplifié", "Micro"}));
}

TEST(RegimesJson, SummariesAndRecord) {
  const Json summaries = regimeSummaries();
  ASSERT_EQ(summaries.size(), 5u);
  for (const Json& s : summaries) {
    std::vector<std::string> keys;
    for (const auto& item : s.items()) keys.push_back(item.key());
    // Sorted so that the comparison does not depend on the order in which the members are stored.
    // The set must match exactly, so adding a member to a summary fails here until the list is
    // extended.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"defautFormeJuridique", "description", "formesJuridiques", "id", "impot",
                                              "label", "modesImposition"}));
  }
  EXPECT_EQ(summaries[0]["modesImposition"], Json::array({"reel"}));
  // The creation dialog preselects the first mode: micro for these two.
  EXPECT_EQ(summaries[2]["modesImposition"], Json::array({"micro", "reel"}));
  // Index 4 is foncier_direct_ir, as summaries are expected in catalogue order.
  EXPECT_EQ(summaries[4]["modesImposition"][0], "micro");

  // The full record differs from a summary: an absent add-on is written as null, but
  // modesImposition is left out for sci_is, whose only mode is "reel". The check on lmnp_reel_bic
  // at the end shows it present when there are two modes.
  const Json sci = regimeToJson(resolveRegime("sci_is"));
  EXPECT_TRUE(sci["pcgAddon"].is_null());
  EXPECT_FALSE(sci.contains("modesImposition"));
  EXPECT_EQ(sci["caRubrique"], Json({{"706", "services"}, {"708", "services"}, {"752", "services"}}));
  EXPECT_EQ(sci["capabilities"].size(), kCapabilityCount);

  const Json sas = regimeToJson(resolveRegime("sas_commercial_is"));
  EXPECT_EQ(sas["pcgAddon"], "commercial");
  EXPECT_EQ(sas["caRubrique"]["707"], "marchandises");
  EXPECT_EQ(sas["caRubrique"]["701"], "biens");
  EXPECT_EQ(sas["caRubrique"]["704"], "services");
  EXPECT_EQ(regimeToJson(resolveRegime("lmnp_reel_bic"))["modesImposition"], Json::array({"micro", "reel"}));
}

TEST(RegimesModules, Options) {
  ASSERT_EQ(moduleOptions().size(), 2u);
  ASSERT_NE(findModuleOption("tva"), nullptr);
  EXPECT_EQ(findModuleOption("tva")->label, "TVA sur option (art. 260 2° CGI)");
  EXPECT_FALSE(findModuleOption("tva")->warning.empty());
  ASSERT_NE(findModuleOption("gestionLocative"), nullptr);
  EXPECT_EQ(findModuleOption("gestionLocative")->label, "Gestion locative");
  // immo is a capability but not an option a company can toggle, so the lookup gives a null
  // pointer. Callers must test the result before using it.
  EXPECT_EQ(findModuleOption("immo"), nullptr);
}

// Starts from the regime's own switches, then applies optionsModules. For sas_commercial_is, tva
// starts on and gestionLocative off; the options false and true swap them. An unknown regime such
// as "nope" takes the sci_is switches and still honours its tva option, giving true for all three.
TEST(RegimesModules, EffectiveCapabilities) {
  const struct {
    Json societe;
    bool tva;
    bool gestionLocative;
    bool immo;
  } cases[] = {
      {{{"regimeId", "sci_is"}}, false, true, true},
      {{{"regimeId", "sci_is"}, {"optionsModules", {{"tva", true}}}}, true, true, true},
      {{{"regimeId", "sci_is"}, {"optionsModules", {{"gestionLocative", false}}}}, false, false, true},
      {{{"regimeId", "sas_commercial_is"}, {"optionsModules", {{"tva", false}, {"gestionLocative", true}}}},
       false, true, true},
      // Only booleans override; other switches cannot be overridden.
      {{{"regimeId", "sci_is"}, {"optionsModules", {{"tva", "true"}, {"gestionLocative", 0}}}}, false, true, true},
      {{{"regimeId", "sci_is"}, {"optionsModules", {{"tva", nullptr}, {"immo", false}}}}, false, true, true},
      {{{"regimeId", "sci_is"}, {"optionsModules", Json::array({true})}}, false, true, true},
      {{{"regimeId", "nope"}, {"optionsModules", {{"tva", true}}}}, true, true, true},
      {Json(nullptr), false, true, true},
  };
  for (const auto& c : cases) {
    const Capabilities caps = effectiveCapabilities(c.societe);
    EXPECT_EQ(caps.has(Capability::tva), c.tva) << c.societe.dump();
    EXPECT_EQ(caps.has(Capability::gestionLocative), c.gestionLocative) << c.societe.dump();
    EXPECT_EQ(caps.has(Capability::immo), c.immo) << c.societe.dump();
  }
}

// The value has three states: true and false are stored as overrides, while nullopt removes the
// override so that the regime's default applies again. Storing false is not the same as removing:
// for gestionLocative on sci_is, false turns it off and nullopt leaves it on.
TEST(RegimesModules, WithModuleOption) {
  const Json base = {{"regimeId", "sci_is"}, {"nom", "SCI Les Tilleuls"}};
  const Json withTva = {{"regimeId", "sci_is"}, {"nom", "SCI Les Tilleuls"}, {"optionsModules", {{"tva", true}}}};
  const Json withBoth = {
      {"regimeId", "sci_is"}, {"optionsModules", {{"tva", true}, {"gestionLocative", false}}}};
  const struct {
    Json societe;
    const char* name;
    std::optional<bool> value;
    Json expected;
  } cases[] = {
      {base, "tva", true, withTva},
      {withTva, "tva", false,
       {{"regimeId", "sci_is"}, {"nom", "SCI Les Tilleuls"}, {"optionsModules", {{"tva", false}}}}},
      {withTva, "tva", std::nullopt, base},
      {withBoth, "tva", std::nullopt, {{"regimeId", "sci_is"}, {"optionsModules", {{"gestionLocative", false}}}}},
      {base, "gestionLocative", std::nullopt, base},
      {withTva, "immo", false, withTva},
      {withTva, "", true, withTva},
      {{{"optionsModules", "junk"}}, "tva", true, {{"optionsModules", {{"tva", true}}}}},
      {Json(nullptr), "tva", true, Json(nullptr)},
  };
  // Removing the last override drops optionsModules itself, so withTva returns to base exactly,
  // while withBoth keeps its other option. Names that are not options leave the record unchanged,
  // a value that is not an object is replaced, and a null record stays null.
  for (const auto& c : cases)
    EXPECT_EQ(withModuleOption(c.societe, c.name, c.value), c.expected) << c.societe.dump() << " " << c.name;
}

TEST(RegimesScreens, Gating) {
  const Capabilities sci = resolveRegime("sci_is").capabilities;
  const Capabilities sas = resolveRegime("sas_commercial_is").capabilities;
  // Default construction leaves the switches off, which gives the third column: only screens that
  // need no capability remain.
  const Capabilities none;
  const struct {
    const char* screen;
    bool sciIs;
    bool sas;
    bool nothing;
  } cases[] = {
      {"dashboard", true, true, true},
      {"parametres", true, true, true},
      {"fiscal", true, true, true},
      {"immobilisations", true, true, false},
      {"emprunts", true, true, false},
      {"titres", true, true, false},
      {"cca", true, true, false},
      {"tva", false, true, false},
      {"stocks", false, true, false},
      {"tiers", false, true, false},
      {"locatif", true, false, false},
      {"ecran-inconnu", true, true, true},
  };
  // A screen name the gate does not know is visible, even with no switch on. A new screen
  // therefore shows for each regime here until a capability is tied to it.
  for (const auto& c : cases) {
    EXPECT_EQ(screenVisible(c.screen, sci), c.sciIs) << c.screen;
    EXPECT_EQ(screenVisible(c.screen, sas), c.sas) << c.screen;
    EXPECT_EQ(screenVisible(c.screen, none), c.nothing) << c.screen;
  }
  // Turning the VAT option on for a landlord shows the VAT screen.
  const Json societe = withModuleOption({{"regimeId", "sci_is"}}, "tva", true);
  // Goes through effectiveCapabilities because the regime's own switches, used in the table above,
  // know nothing of the company's options and keep the screen hidden.
  EXPECT_TRUE(screenVisible("tva", effectiveCapabilities(societe)));
}
