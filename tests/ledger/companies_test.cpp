/*
 * Exercises the life of a company in a workspace: creation, refusals, renaming, identity edits,
 * reset, switching, deletion, modules, plugins and chart editing. An operation takes a workspace
 * and gives back either a new one or a refusal, so the tests reassign ws after a success and the
 * next step builds on it. A refused call leaves ws as it was, which lets several refusals be tried
 * in a row on one state. Fixture supplies a seeded random source and a fixed clock.
 */
#include <gtest/gtest.h>

#include "ledger/chart.hpp"
#include "ledger/companies.hpp"
#include "ledger/regimes.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

// Members are initialised in declaration order and ctx is built from *rng, so rng must stay first.
// Both times in ctx name the same day: 1767225600000 ms after 1970 is midnight UTC on 2026-01-01.
struct Fixture {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(11);
  OpContext ctx{1767225600000, "2026-01-01", *rng};

  Workspace create(const Workspace& ws, const std::string& name, const std::string& regime, std::string* id = nullptr) {
    NewCompany in;
    in.denomination = name;
    in.regimeId = regime;
    auto r = createCompany(ws, in, ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    if (id) *id = r.value().id;
    return r.value().workspace;
  }
};

// Compares whole account numbers, so looking for "708" is not satisfied by a longer number such as
// "708000".
bool chartHas(const store::Record& session, const std::string& num) {
  for (const auto& a : session["pcg"])
    if (a["num"] == num) return true;
  return false;
}

}  // namespace

TEST(Companies, CreateEachRegimeWithItsChartAndAFirstYear) {
  Fixture f;
  Workspace ws;
  for (const auto& regime : regimeCatalogue()) {
    std::string id;
    // ws accumulates the companies from one pass to the next. The regime id in the name keeps the
    // names distinct, since a repeated name is refused as SOCIETE_EN_DOUBLE.
    ws = f.create(ws, "Société " + regime.id, regime.id, &id);
    EXPECT_EQ(ws.activeSessionId, id);
    const Json& s = ws.find(id)->record.toJson();
    EXPECT_EQ(s["societe"]["regimeId"], regime.id);
    EXPECT_EQ(s["societe"]["formeJuridique"], regime.defautFormeJuridique);
    EXPECT_EQ(s["societe"]["regimeFiscal"], regime.impot == "is" ? "IS" : "IR");
    EXPECT_EQ(s["exercises"].size(), 1u);
    EXPECT_EQ(s["exercises"][0]["fiscalYearStart"], "2026-01-01");
    EXPECT_TRUE(chartHas(s, "6251"));  // the expense-report pack is in every chart
    // Comparing two booleans checks both directions: the account must be present for the named
    // regime and absent for the others.
    EXPECT_EQ(chartHas(s, "44571"), regime.id == "sas_commercial_is");
    EXPECT_EQ(chartHas(s, "708"), regime.id == "lmnp_reel_bic");
  }
  EXPECT_EQ(ws.sessions.size(), 5u);
}

TEST(Companies, FirstYearIsTheOneAskedFor) {
  Fixture f;
  struct Case {
    std::string start, end, code, label, closing;
  };
  // An empty code means creation must succeed. The label takes the year of the end date, so
  // 2025-07-01 to 2026-06-30 gives "Exercice 2026", and the closing day is that end written dd/mm.
  // The refused rows have an end before the start, a 30 February and a missing end.
  const std::vector<Case> cases{
      {"2025-07-01", "2026-06-30", "", "Exercice 2026", "30/06"},
      {"2025-03-15", "2026-12-31", "", "Exercice 2026", "31/12"},  // a longer first year is allowed
      {"2026-12-31", "2026-01-01", "EXERCICE_DATES", "", ""},
      {"2026-02-30", "2026-12-31", "EXERCICE_DATES", "", ""},
      {"2026-01-01", "", "EXERCICE_DATES", "", ""},
  };
  for (const auto& c : cases) {
    NewCompany in;
    in.denomination = "SCI " + c.start + c.end;
    in.yearStart = c.start;
    in.yearEnd = c.end;
    auto r = createCompany(Workspace{}, in, f.ctx);
    // Stops the test on a mismatch, because the lines below read either the refusal or the value
    // depending on this outcome.
    ASSERT_EQ(r.ok(), c.code.empty()) << c.start << " " << c.end;
    if (!r.ok()) {
      EXPECT_EQ(r.refusal().code, c.code);
      continue;
    }
    const Json& rec = r.value().workspace.find(r.value().id)->record.toJson();
    EXPECT_EQ(rec["societe"]["dateCloture"], c.closing);
    const Json& years = rec["exercises"];
    ASSERT_EQ(years.size(), 1u);
    EXPECT_EQ(years[0]["fiscalYearStart"], c.start);
    EXPECT_EQ(years[0]["fiscalYearEnd"], c.end);
    EXPECT_EQ(years[0]["label"], c.label);
  }
}

TEST(Companies, RefusalsSpeakFrench) {
  Fixture f;
  Workspace ws = f.create(Workspace{}, "SCI Les Tilleuls", "sci_is");
  const std::string id = ws.activeSessionId;

  NewCompany dup;
  // Differs from the existing name by case and outer spaces alone, and still counts as a
  // duplicate.
  dup.denomination = "  sci les tilleuls ";
  auto r = createCompany(ws, dup, f.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "SOCIETE_EN_DOUBLE");

  NewCompany unknown;
  unknown.denomination = "X";
  unknown.regimeId = "foo";
  r = createCompany(ws, unknown, f.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.refusal().message.find("Régime inconnu"), std::string::npos);

  NewCompany badSiren;
  badSiren.denomination = "Y";
  // Right length of nine characters, but the last one is not a digit.
  badSiren.identity = Json{{"siren", "12345678A"}};
  EXPECT_EQ(createCompany(ws, badSiren, f.ctx).refusal().code, "IDENTITE_INVALIDE");

  // The correct confirmation word is given, so the refusal can come from nothing but this being
  // the last company.
  auto del = deleteCompany(ws, id, kConfirmationWord);
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.refusal().title, "Impossible de supprimer");
  EXPECT_EQ(del.refusal().message, "Vous ne pouvez pas supprimer la dernière société. Créez-en une autre d'abord.");
  EXPECT_EQ(renameCompany(ws, id, "   ").refusal().code, "NOM_VIDE");
  EXPECT_EQ(switchCompany(ws, "sess_nope").refusal().code, "SOCIETE_INCONNUE");
  // The regime cannot be changed through the identity fields, even to one that exists.
  EXPECT_EQ(updateIdentity(ws, id, Json{{"regimeId", "lmnp_reel_bic"}}).refusal().code, "IDENTITE_INVALIDE");
}

TEST(Companies, RenameResetDeleteAndSwitch) {
  Fixture f;
  std::string a, b;
  Workspace ws = f.create(Workspace{}, "A", "lmnp_reel_bic", &a);
  ws = f.create(ws, "B", "sci_is", &b);

  ws = renameCompany(ws, a, "  SCI Alpha ").value();
  EXPECT_EQ(ws.find(a)->record["societe"]["denomination"], "SCI Alpha");
  // Identity values are stored normalised: inner spaces go and the country letters become
  // capitals.
  ws = updateIdentity(ws, a, Json{{"siren", "123 456 789"}, {"tvaIntra", "fr 12 123456789"}}).value();
  EXPECT_EQ(ws.find(a)->record["societe"]["siren"], "123456789");
  EXPECT_EQ(ws.find(a)->record["societe"]["tvaIntra"], "FR12123456789");

  Json changed = ws.find(a)->record.toJson();
  // Gives the reset something to erase; without this entry the empty array checked afterwards
  // would prove nothing.
  changed["odManuelles"] = Json::array({Json{{"id", "od_1"}}});
  ws = setSessionField(ws, a, "odManuelles", changed["odManuelles"]).value();
  EXPECT_EQ(resetCompany(ws, a, "supprimer", f.ctx).refusal().code, "CONFIRMATION_REQUISE");
  ws = resetCompany(ws, a, kConfirmationWord, f.ctx).value();
  const Json& reset = ws.find(a)->record.toJson();
  EXPECT_EQ(reset["odManuelles"], Json::array());
  EXPECT_EQ(reset["societe"]["denomination"], "SCI Alpha");  // name, regime and mode survive a reset
  EXPECT_EQ(reset["societe"]["regimeId"], "lmnp_reel_bic");

  // B has been active since its creation. Making A active first means that deleting A must also
  // move the active id to the remaining company.
  ws = switchCompany(ws, a).value();
  EXPECT_EQ(ws.activeSessionId, a);
  ws = deleteCompany(ws, a, kConfirmationWord).value();
  EXPECT_EQ(ws.sessions.size(), 1u);
  EXPECT_EQ(ws.activeSessionId, b);
}

TEST(Companies, ModulesAndChartEditing) {
  Fixture f;
  std::string id;
  Workspace ws = f.create(Workspace{}, "SCI", "sci_is", &id);
  EXPECT_FALSE(chartHas(ws.find(id)->record, "635810"));

  ws = setModuleOption(ws, id, "tva", true).value();
  EXPECT_TRUE(effectiveCapabilities(ws.find(id)->record["societe"]).has(Capability::tva));
  // The VAT-option accounts arrive at the next load.
  auto loaded = normaliseSession(ws.find(id)->record.toJson(), f.ctx.load());
  EXPECT_TRUE(chartHas(*loaded, "635810"));
  // An empty optional withdraws the user's choice. The whole optionsModules member disappears with
  // its last option instead of staying as an empty object.
  ws = setModuleOption(ws, id, "tva", std::nullopt).value();
  EXPECT_FALSE(ws.find(id)->record["societe"].contains("optionsModules"));
  EXPECT_EQ(setModuleOption(ws, id, "immo", false).refusal().code, "MODULE_INCONNU");

  ws = setPlugin(ws, id, "margeTva", true, f.ctx).value();
  // The list has a fixed order, hence the indexes. setByUser tells a choice made by the user from
  // a default, so the untouched plugin 0 must report false.
  const auto plugins = pluginStates(ws.find(id)->record);
  ASSERT_EQ(plugins.size(), 5u);
  EXPECT_EQ(plugins[1].key, "margeTva");
  EXPECT_TRUE(plugins[1].enabled);
  EXPECT_TRUE(plugins[1].setByUser);
  EXPECT_FALSE(plugins[0].setByUser);

  EXPECT_EQ(addAccount(ws, id, "  ", "x").refusal().code, "COMPTE_INCOMPLET");
  EXPECT_EQ(addAccount(ws, id, "61A", "x").refusal().code, "COMPTE_INVALIDE");
  ws = addAccount(ws, id, "6226100", "Honoraires notaire").value();
  EXPECT_EQ(addAccount(ws, id, "6226100", "Encore").refusal().code, "COMPTE_EXISTANT");
  ws = renameAccount(ws, id, "6226100", "Honoraires du notaire").value();
  Json record = ws.find(id)->record.toJson();
  // One line on 6226100 is enough to make the account used; the refusal below quotes that count.
  record["odManuelles"] = Json::parse(R"([{"id":"od","date":"2026-02-01","lines":[{"account":"6226100","debit":10,"credit":0}]}])");
  ws = setSessionField(ws, id, "odManuelles", record["odManuelles"]).value();
  auto refusedRemoval = removeAccount(ws, id, "6226100");
  ASSERT_FALSE(refusedRemoval.ok());
  EXPECT_EQ(refusedRemoval.refusal().title, "Compte utilisé");
  EXPECT_NE(refusedRemoval.refusal().message.find("1 ligne d'écriture"), std::string::npos);
  ws = removeAccount(ws, id, "6181").value();
  EXPECT_FALSE(chartHas(ws.find(id)->record, "6181"));
  EXPECT_EQ(removeAccount(ws, id, "6181").refusal().code, "COMPTE_INCONNU");
}
