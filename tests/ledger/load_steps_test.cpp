// Each step of the load normaliser on its own: a small stored record in, the fields the step writes out, and
// every other field left as it was.
#include <gtest/gtest.h>

#include "ledger/chart.hpp"
#include "ledger/session.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// Null cannot express a removed field, because null is itself a value that steps write, as in
// "parsed": null. This marker tells the two outcomes apart.
constexpr const char* kAbsent = "<absent>";

// Both records are kept as JSON text and parsed inside the loop, so each case starts from fresh
// values and no step can alter what another case reads.
struct StepCase {
  // Printed in the failure messages, where it is what tells one row from another, since the loop
  // runs all rows in one test.
  const char* name;
  // Steps edit the record in place and return nothing, so the outcome is read from the record
  // passed in. A step with another signature, such as legacySingleCompany, cannot go in the table
  // and has a test of its own.
  void (*step)(Json&, load::State&);
  // The stored text includes values a step must cope with, such as 3 or "x" among records and
  // "12,5" for a number. Transaction dates are compact, 20240310, while the bounds of a year have
  // hyphens, so telling whether a line falls in a closed year means bringing the two to one form.
  const char* stored;
  // A listed field must match in full, nested records included. A stored field that is not listed
  // must come out unchanged, so {} says that the step leaves the whole stored record alone, as for
  // a bank_main with entries.
  const char* written;  // the fields the step writes; "<absent>" for a field it removes
};

// In several rows an entry dated inside closed 2024 keeps its accounts while its 2025 twin is
// repaired. In the row on distinct 512 numbers, b1 takes 512007 from the registry, where its
// number FR76 9 is looked up without the space; b2 keeps 512004; b3 holds the same number and
// moves to 512008, one past the registry's 512007. Where 1641 is merged into 164100 the openings
// are added: −10 + −5 = −15.
const StepCase kCases[] = {
    {"closed years completed with the bounds of their only fiscal year", load::closedYears,
     R"({"exercises": [{"id": "e24", "fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31"}, 3],
         "closedExercises": {"2024": {"closedAt": "x"}, "2023": {"closedAt": "y"}}})",
     R"({"exercises": [{"id": "e24", "fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31"}],
         "closedExercises": {"2024": {"closedAt": "x", "fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31",
                                      "exerciceId": "e24"}, "2023": {"closedAt": "y"}}})"},
    {"a legacy statement becomes the account bank_main with the legacy bank opening", load::bankAccounts,
     R"({"parsed": {"bank": {"name": "BNP", "account": "FR76 1"}, "transactions": []},
         "bilanOuverture": {"soldeBanqueOuverture": "1 500,00"}})",
     R"({"parsed": null,
         "bankAccounts": [{"id": "bank_main", "label": "Compte principal", "compte": "512000", "bankName": "BNP",
                           "accountNumber": "FR76 1", "parsed": {"bank": {"name": "BNP", "account": "FR76 1"},
                           "transactions": []}, "soldeOuverture": 1500, "isPrimary": true}]})"},
    {"stored accounts completed, one primary", load::bankAccounts,
     R"({"bankAccounts": [{"compte": "512000"}, 5, {"id": "b2", "isPrimary": 1, "soldeOuverture": "12,5"},
                          {"id": "b3", "isPrimary": true}]})",
     R"({"bankAccounts": [
         {"id": "bank_main", "label": "Compte principal", "compte": "512000", "bankName": "", "accountNumber": "",
          "parsed": null, "soldeOuverture": 0, "isPrimary": false},
         {"id": "b2", "label": "Compte principal", "compte": "512000", "bankName": "", "accountNumber": "",
          "parsed": null, "soldeOuverture": 12.5, "isPrimary": true},
         {"id": "b3", "label": "Compte principal", "compte": "512000", "bankName": "", "accountNumber": "",
          "parsed": null, "soldeOuverture": 0, "isPrimary": false}]})"},
    {"entries keyed by fitid alone get the primary account", load::entryKeys,
     R"({"bankAccounts": [{"id": "b1", "isPrimary": false}, {"id": "b2", "isPrimary": true}],
         "ecritures": {"T1": {"label": "a"}, "b1::T2": {"label": "b"}}})",
     R"({"ecritures": {"b2::T1": {"label": "a"}, "b1::T2": {"label": "b"}}})"},
    {"a stray 512 line goes to its account, except in a closed year", load::bankLinesRepaired,
     R"({"closedExercises": {"2024": {"fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31"}},
         "bankAccounts": [{"id": "b1", "compte": "512001", "parsed": {"transactions": [
                             {"fitid": "old", "date": "20240310"}, {"fitid": "new", "date": "20250310"}]}},
                          {"id": "b2", "compte": "512002"}],
         "ecritures": {
         "b1::old": {"lines": [{"account": "512"}]},
         "b1::new": {"lines": [{"account": "512"}, {"account": "512002"}, {"account": "512999"}, {"account": "530000"}]}}})",
     R"({"ecritures": {"b1::old": {"lines": [{"account": "512"}]},
         "b1::new": {"lines": [{"account": "512001"}, {"account": "512002"}, {"account": "512001"}, {"account": "530000"}]}}})"},
    {"the empty bank_main beside an account with a statement goes", load::leftoverMainAccount,
     R"({"bankAccounts": [{"id": "bank_main", "parsed": null, "soldeOuverture": 0, "isPrimary": true},
                          {"id": "b1", "parsed": {"transactions": []}, "isPrimary": false}]})",
     R"({"bankAccounts": [{"id": "b1", "parsed": {"transactions": []}, "isPrimary": true}]})"},
    {"a bank_main with entries stays", load::leftoverMainAccount,
     R"({"bankAccounts": [{"id": "bank_main", "parsed": null, "soldeOuverture": 0, "isPrimary": true},
                          {"id": "b1", "parsed": {"transactions": []}, "isPrimary": false}],
         "ecritures": {"bank_main::x": {}}})",
     R"({})"},
    {"distinct 512 numbers: the registry's first, lines and opening follow, not in a closed year",
     load::bankAccountNumbers,
     R"({"closedExercises": {"2024": {"fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31"}},
         "bankAccounts": [{"id": "b1", "compte": "512000", "accountNumber": "FR76 9",
                           "parsed": {"transactions": [{"fitid": "old", "date": "20240310"},
                                                       {"fitid": "new", "date": "20250310"}]}},
                          {"id": "b2", "compte": "512004"}, {"id": "b3", "compte": "512004"}],
         "bankCompteRegistry": {"iban:FR769": "512007"},
         "bilanOuverture": {"soldesComptesOuverture": {"512000": 100}},
         "ecritures": {"b1::old": {"lines": [{"account": "512000"}]}, "b1::new": {"lines": [{"account": "512000"}]},
                       "b3::x": {"lines": [{"account": "512004"}]}}})",
     R"({"bankAccounts": [{"id": "b1", "compte": "512007", "accountNumber": "FR76 9",
                           "parsed": {"transactions": [{"fitid": "old", "date": "20240310"},
                                                       {"fitid": "new", "date": "20250310"}]}},
                          {"id": "b2", "compte": "512004"}, {"id": "b3", "compte": "512008"}],
         "bankCompteRegistry": {"iban:FR769": "512007"},
         "bilanOuverture": {"soldesComptesOuverture": {"512007": 100}},
         "ecritures": {"b1::old": {"lines": [{"account": "512000"}]}, "b1::new": {"lines": [{"account": "512007"}]},
                       "b3::x": {"lines": [{"account": "512008"}]}}})"},
    {"stale generated counterparts, non-records and old seeded rules dropped", load::entriesAndRules,
     R"({"odManuelles": [{"id": "a", "source": "cloture-interets-courus-contrep", "validated": null}, 3,
                         {"id": "b", "source": "cloture-interets-courus-contrep", "validated": "2025-01-02"}],
         "rules": [{"id": "r12"}, {"id": "r_abc"}, {"id": "r"}], "reglesQualif": "x"})",
     R"({"odManuelles": [{"id": "b", "source": "cloture-interets-courus-contrep", "validated": "2025-01-02"}],
         "rules": [{"id": "r_abc"}, {"id": "r"}], "reglesQualif": []})"},
    {"duplicate accounts merged outside closed years, used accounts added", load::duplicateAccountsMerged,
     R"({"closedExercises": {"2024": {"fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31"}},
         "pcg": [{"num": "164100", "lib": "Emprunts"}, {"num": "1641", "lib": "Emprunt BNP"},
                 {"num": "164100", "lib": "Encore"}],
         "odManuelles": [{"date": "2024-05-01", "lines": [{"account": "1641"}]},
                         {"date": "2025-05-01", "lines": [{"account": "1641"}, {"account": "616000"}]}],
         "rules": [{"id": "r_a", "account": "1641"}], "reglesQualif": [{"id": "q", "account": "1641"}],
         "bilanOuverture": {"soldesComptesOuverture": {"1641": -10, "164100": -5}},
         "exercises": [{"id": "e", "bilanOuverture": {"soldesComptesOuverture": {"1641": -1}}}]})",
     R"({"pcg": [{"num": "164100", "lib": "Emprunts"}, {"num": "616000", "lib": "Primes d'assurances"}],
         "odManuelles": [{"date": "2024-05-01", "lines": [{"account": "1641"}]},
                         {"date": "2025-05-01", "lines": [{"account": "164100"}, {"account": "616000"}]}],
         "rules": [{"id": "r_a", "account": "164100"}], "reglesQualif": [{"id": "q", "account": "164100"}],
         "bilanOuverture": {"soldesComptesOuverture": {"164100": -15}},
         "exercises": [{"id": "e", "bilanOuverture": {"soldesComptesOuverture": {"164100": -1}}}]})"},
    {"opening balances, instalments and tax result completed", load::openingAndTaxRecords,
     R"({"bilanOuverture": {"caisse": "12,50", "notes": 4, "soldeBanqueOuverture": 300, "autre": "x"},
         "acomptesIS": {"active": "oui", "entries": {}}, "resultatFiscal": {"isManuel": "abc", "rubriqueOverrides": 1}})",
     R"({"bilanOuverture": {"creancesClients": 0, "autresCreancesActif": 0, "vmpDisponibilites": 0,
                            "soldeBanqueOuverture": 0, "caisse": 12.5, "chargesConstateesAvance": 0, "reserves": 0,
                            "reportANouveau": 0, "fournisseurs": 0, "autresDettesPassif": 0,
                            "produitsConstatesAvance": 0, "provisionsRisques": 0, "isNMoinsUn": 0, "notes": "",
                            "autre": "x"},
         "acomptesIS": {"active": true, "entries": []},
         "resultatFiscal": {"deficitsAnterieursStock": 0, "isManuel": null, "rubriqueOverrides": {}}})"},
    {"securities' natures migrated", load::securities,
     R"({"titresFinanciers": [{"nature": "VMP", "compte": "506", "valeurBrute": 10}, "x"]})",
     R"({"titresFinanciers": [{"nature": "placement", "sousType": "obligations", "compte": "506", "valeurBrute": 10,
                               "prixAcquisition": 10, "fraisAcquisition": 0, "fraisAmortDerogatoire": false,
                               "acquisitionOpKey": "", "depreciations": [], "quotesParts": []}]})"},
    {"a dangling active fiscal year: the one that ends last", load::firstFiscalYear,
     R"({"exercises": [{"id": "e25", "fiscalYearEnd": "2025-12-31"}, {"id": "e24", "fiscalYearEnd": "2024-12-31"}],
         "activeExerciseId": "gone", "fiscalYearEnd": 2023})",
     R"({"activeExerciseId": "e25", "fiscalYearStart": "", "fiscalYearEnd": ""})"},
    {"works and furniture amounts become items", load::legacyAssetItems,
     R"({"biens": [{"id": "b", "acquisitionDate": "2019-01-01", "travauxInitiaux": 100, "mobilier": "50",
                    "mobilierDuree": 5}, 1], "travauxItems": [{"id": "t_legacy_b"}]})",
     R"({"biens": [{"id": "b", "acquisitionDate": "2019-01-01"}], "travauxItems": [{"id": "t_legacy_b"}],
         "mobilierItems": [{"id": "m_legacy_b", "bienId": "b", "label": "Mobilier", "montant": 50, "duree": 5,
                            "dateMiseEnService": "2019-01-01"}]})"},
    {"kinds coerced, the legacy statement gone, module records kept when objects", load::kindCoercions,
     R"({"prets": "x", "margeTags": [1], "digest": 3, "comptaMemory": {"a": 1}, "parsed": {"transactions": []},
         "lastBackupAt": 5, "plugins": "non", "baux": [1, {"id": "bail"}], "ventesTva": {"a": 1}})",
     R"({"prets": [], "margeTags": {}, "digest": null, "comptaMemory": {"a": 1}, "parsed": null,
         "lastBackupAt": null, "plugins": "<absent>", "baux": [{"id": "bail"}], "ventesTva": [], "journalModifs": []})"},
    {"fields outside the table dropped", load::tableFieldsOnly, R"({"inconnu": 1, "notes": [{"id": "n"}]})",
     R"({"inconnu": "<absent>", "notes": [{"id": "n"}]})"},
};

// The facts a step reads about the stored record, gathered by the steps that learn them.
load::State stateOf(const Json& stored, const LoadContext& ctx) {
  load::State st{ctx, false, {}};
  // The three steps below rewrite the record they are given, so they work on a copy and the
  // caller's stored record stays raw for the step under test.
  Json copy = stored;
  // The order matters: entryKeys puts the primary account in front of bare keys, and bankAccounts
  // is the step that settles which account is primary, so it has to run first.
  load::closedYears(copy, st);
  load::bankAccounts(copy, st);
  load::entryKeys(copy, st);
  return st;
}

}  // namespace

// Each row is checked in two passes: first the fields the step should write or remove, then the
// stored fields it should leave alone. The second pass is what catches a step that reaches beyond
// its own part of the record.
TEST(LoadSteps, EachStepWritesItsFieldsOnly) {
  for (const auto& c : kCases) {
    // A new generator from the same seed for each case keeps a result independent of the draws
    // made by the cases before it, so rows can be added or moved freely.
    auto rng = ids::seededRng(1);
    const LoadContext ctx{"2026-12-15", *rng};
    const Json stored = Json::parse(c.stored);
    load::State st = stateOf(stored, ctx);
    // The step gets the raw record together with the gathered state. Starting from the copy
    // changed inside stateOf would mix in the work of the three gathering steps, and their edits
    // would show up as changes to unlisted fields.
    Json s = stored;
    c.step(s, st);
    const Json written = Json::parse(c.written);
    // A field that a step adds is compared only when it is listed in written, so a new output
    // field needs an entry in its row.
    for (const auto& [k, v] : written.items()) {
      if (v == kAbsent) {
        EXPECT_FALSE(s.contains(k)) << c.name << ": " << k;
      } else {
        // contains comes first because operator[] on the non-const s would insert a missing key as
        // null, and an expected null would then pass. In the message, value prints null for a
        // missing key without inserting it.
        EXPECT_TRUE(s.contains(k) && s[k] == v) << c.name << ": " << k << " = " << s.value(k, Json()).dump();
      }
    }
    // stored is compared with s after the step has run; s was a copy, so stored still holds the
    // original values.
    for (const auto& [k, v] : stored.items()) {
      if (written.contains(k)) continue;
      EXPECT_TRUE(s.contains(k) && s[k] == v) << c.name << ": " << k << " changed";
    }
  }
}

// The expected values here come from functions of the program, legacyDefaultSociete and baseChart,
// so they cannot be written as fixed JSON text in the table.
TEST(LoadSteps, CompanyIdentityAndChart) {
  auto rng = ids::seededRng(1);
  const LoadContext ctx{"2026-12-15", *rng};
  // No facts are gathered with stateOf: these records have no closed years and no entries.
  load::State st{ctx, false, {}};

  // With no company at all, the whole default record is written, with its regime set to sci_is.
  Json s = Json::object();
  load::companyIdentity(s, st);
  Json expected = legacyDefaultSociete();
  expected["regimeId"] = "sci_is";
  EXPECT_EQ(s["societe"], expected);
  // An unknown regime is replaced by sci_is and the name is kept. The comparison covers the whole
  // object, so it also shows that a company already stored is not filled up with the other default
  // fields.
  s = Json::parse(R"({"societe": {"denomination": "A", "regimeId": "inconnu"}})");
  load::companyIdentity(s, st);
  EXPECT_EQ(s["societe"], Json::parse(R"({"denomination": "A", "regimeId": "sci_is"})"));

  // An empty chart becomes the base chart with the bank accounts; a stored one keeps its own accounts.
  s = Json::parse(R"({"societe": {"regimeId": "sci_is"}, "pcg": 3, "bankAccounts": [{"compte": "512003", "label": "Livret"}]})");
  load::chartCompleted(s, st);
  const Chart chart = chartFromJson(s["pcg"]);
  // The size is compared with at least, not equal, because the bank accounts may add to the base
  // chart.
  EXPECT_GE(chart.size(), baseChart().size());
  // The label in the chart is built from the bank account's own: Livret becomes "Banque - Livret".
  EXPECT_NE(std::find(chart.begin(), chart.end(), Account{"512003", "Banque - Livret"}), chart.end());
  s = Json::parse(R"({"societe": {"regimeId": "sci_is"}, "pcg": [{"num": "401", "lib": "Mes fournisseurs"}]})");
  load::chartCompleted(s, st);
  // The stored account stays first and keeps its own wording.
  EXPECT_EQ(chartFromJson(s["pcg"]).front(), (Account{"401", "Mes fournisseurs"}));
  // A result smaller than the base chart shows that a stored chart is not merged with the whole
  // base chart.
  EXPECT_LT(chartFromJson(s["pcg"]).size(), baseChart().size());
}

// A session without fiscal years gets one. Its end comes from the old top-level date when there is
// one, otherwise the year is taken from the date in the context.
TEST(LoadSteps, FirstFiscalYearFromTheLegacyDatesElseThisYear) {
  auto rng = ids::seededRng(1);
  const LoadContext ctx{"2026-12-15", *rng};
  load::State st{ctx, false, {}};
  Json s = Json::parse(R"({"fiscalYearEnd": "2023-06-30", "bilanOuverture": {"caisse": 1}, "acomptesIS": {"active": true}})");
  load::firstFiscalYear(s, st);
  // The size is asserted before the reference to the first element is taken. That reference points
  // into s, so it must not be used once s is assigned again further down.
  ASSERT_EQ(s["exercises"].size(), 1u);
  const Json& e = s["exercises"][0];
  EXPECT_EQ(e["label"], "Exercice 2023");
  // Only the end was stored, so the start becomes 1 January of the same year and the fiscal year
  // runs for six months, to 2023-06-30.
  EXPECT_EQ(e["fiscalYearStart"], "2023-01-01");
  EXPECT_EQ(e["fiscalYearEnd"], "2023-06-30");
  // The opening balance and the instalments are copied into the new fiscal year and also stay at
  // the top level; moving them would make the two sides differ.
  EXPECT_EQ(e["bilanOuverture"], s["bilanOuverture"]);
  EXPECT_EQ(e["acomptesIS"], s["acomptesIS"]);
  // rfind with position 0 tests for a prefix. The rest of the id is left open, and the next check
  // ties the active id to whatever was generated.
  EXPECT_EQ(e["id"].get<std::string>().rfind("exo_2023_", 0), 0u);
  EXPECT_EQ(s["activeExerciseId"], e["id"]);

  s = Json::object();
  load::firstFiscalYear(s, st);
  // With nothing stored, the context date 2026-12-15 gives the full calendar year 2026.
  EXPECT_EQ(s["exercises"][0]["fiscalYearStart"], "2026-01-01");
  EXPECT_EQ(s["exercises"][0]["fiscalYearEnd"], "2026-12-31");
  // The old top-level date is written as an empty string, even when it was missing before.
  EXPECT_EQ(s["fiscalYearEnd"], "");
}

// Takes the stored record alone, without a state. A company number found at the top level is put
// into a company record whose name comes from the defaults.
TEST(LoadSteps, LegacySingleCompanyKeepsItsNumber) {
  Json stored = Json::parse(R"({"siren": "123456789"})");
  load::legacySingleCompany(stored);
  EXPECT_EQ(stored["societe"]["siren"], "123456789");
  EXPECT_EQ(stored["societe"]["denomination"], legacyDefaultSociete()["denomination"]);
  // When both places hold a number, the one inside societe wins, so 2 stays and 1 does not
  // overwrite it.
  stored = Json::parse(R"({"siren": "1", "societe": {"siren": "2"}})");
  load::legacySingleCompany(stored);
  EXPECT_EQ(stored["societe"]["siren"], "2");
}
