/*
 * Checks how a stored company, whatever its age or state, is turned into the current form, and the
 * helpers that work on its bank accounts. Most tests pass raw JSON through normaliseSession with a
 * fixed date and seed, then read the result field by field; normaliseWorkspace does the same for a
 * set of companies and also chooses the active one. The steps depend on one another: renumbering a
 * bank account or merging two chart accounts must carry through to entries, rules and opening
 * balances. Lines dated in a closed year are the exception and keep their accounts. A second load
 * of a loaded record must change nothing.
 */
#include <gtest/gtest.h>

#include "ledger/chart.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// The fixed date decides the default fiscal year and the seed decides generated ids, so results
// repeat. A refused record is reported as a failure and comes back as null, on which the caller's
// checks then fail too.
Json normalise(const std::string& stored, std::uint64_t seed = 1) {
  auto rng = ids::seededRng(seed);
  auto s = normaliseSession(Json::parse(stored), LoadContext{"2026-12-15", *rng});
  EXPECT_TRUE(s.has_value());
  return s.value_or(Json());
}

// Compares the whole number as text, so "1641" and "164100" count as different accounts. The merge
// test relies on this to tell which of the two survived.
bool chartHas(const Json& session, const std::string& num) {
  for (const auto& a : session["pcg"])
    if (a["num"] == num) return true;
  return false;
}

// Keeps the order of the lines, so a comparison also shows that renumbering did not move them.
std::vector<std::string> accountsOf(const Json& entry) {
  std::vector<std::string> out;
  for (const auto& l : entry["lines"]) out.push_back(l["account"].get<std::string>());
  return out;
}

// A legacy single-company record: one statement at the top, entries keyed by fitid alone.
const char* kLegacy = R"({
  "parsed": {"bank": {"id": "30004", "name": "BNP", "account": "FR76 3000 4000 0100 0000 1234 567"},
             "balance": 1200, "currency": "EUR",
             "transactions": [{"fitid": "T1", "date": "20250105", "amount": 850, "name": "LOYER"},
                              {"fitid": "T2", "date": "20250110", "amount": -200, "name": "RETRAIT"}]},
  "bilanOuverture": {"soldeBanqueOuverture": 500, "caisse": "12,50", "soldesComptesOuverture": {"512000": 500}},
  "ecritures": {
    "T1": {"label": "Loyer", "validated": "20250105", "lines": [{"account": "512000", "debit": 850, "credit": 0},
                                                                {"account": "706", "debit": 0, "credit": 850}]},
    "T2": {"label": "Retrait", "validated": null, "lines": [{"account": "530000", "debit": 200, "credit": 0},
                                                            {"account": "512", "debit": 0, "credit": 200}]}
  },
  "fiscalYearEnd": "2023-06-30",
  "siren": "123456789",
  "inconnu": {"perdu": true}
})";

}  // namespace

TEST(Session, LegacyRecordBecomesOneRenumberedBankAccount) {
  Json s = normalise(kLegacy);
  ASSERT_EQ(s["bankAccounts"].size(), 1u);
  const Json& bank = s["bankAccounts"][0];
  EXPECT_EQ(bank["id"], "bank_main");
  EXPECT_EQ(bank["compte"], "512001");  // never 512000 after a load
  EXPECT_EQ(bank["soldeOuverture"], 500);
  EXPECT_EQ(bank["bankName"], "BNP");
  EXPECT_TRUE(bank["parsed"].is_object());
  // The statement has moved into the bank account; left at the top as well, it would be held
  // twice.
  EXPECT_TRUE(s["parsed"].is_null());
  EXPECT_EQ(s["bilanOuverture"]["soldeBanqueOuverture"], 0);  // it became the account's own opening
  // Stored as the text "12,50": a decimal comma is read as a number.
  EXPECT_EQ(s["bilanOuverture"]["caisse"], 12.5);
  // Opening balances follow the renumbering: the 500 held under 512000 is now under 512001.
  EXPECT_EQ(s["bilanOuverture"]["soldesComptesOuverture"], Json::parse(R"({"512001":500})"));

  // Keys prefixed with the account; the bank line follows the renumbering.
  ASSERT_TRUE(s["ecritures"].contains("bank_main::T1"));
  EXPECT_EQ(accountsOf(s["ecritures"]["bank_main::T1"]), (std::vector<std::string>{"512001", "706"}));
  // The cash side of a withdrawal stays on 530000; only the stray 512 line goes to the account.
  EXPECT_EQ(accountsOf(s["ecritures"]["bank_main::T2"]), (std::vector<std::string>{"530000", "512001"}));
  EXPECT_TRUE(chartHas(s, "512001"));
  EXPECT_TRUE(chartHas(s, "706"));  // posted to by the books, added with its standard label

  // Top-level members the session does not know are dropped, so a new field has to be made known
  // to the load or it is lost here.
  EXPECT_FALSE(s.contains("inconnu"));
  EXPECT_EQ(s["exercises"].size(), 1u);
  EXPECT_EQ(s["exercises"][0]["label"], "Exercice 2023");
  // Only the end date was stored. The start is taken as 1 January of that year, giving a first
  // year of six months.
  EXPECT_EQ(s["exercises"][0]["fiscalYearStart"], "2023-01-01");
  EXPECT_EQ(s["exercises"][0]["fiscalYearEnd"], "2023-06-30");
  EXPECT_EQ(s["activeExerciseId"], s["exercises"][0]["id"]);
  // The key is the account number without its spaces, and the value the ledger number it received.
  // The allocation checks further down show that number being given again to the same fingerprint.
  EXPECT_EQ(s["bankCompteRegistry"]["iban:FR7630004000010000001234567"], "512001");
}

// The first account in the list keeps the shared number and the next one moves, even though b2 is
// the primary: position decides, not the flag.
TEST(Session, TwoAccountsOnOneNumberKeepTheirOwnLinesAndOpenings) {
  Json s = normalise(R"({
    "societe": {"denomination": "SCI A", "regimeId": "sci_is"},
    "bankAccounts": [{"id": "b1", "compte": "512001", "label": "Courant"},
                     {"id": "b2", "compte": "512001", "label": "Livret", "isPrimary": true}],
    "bilanOuverture": {"soldesComptesOuverture": {"512001": 1000}},
    "ecritures": {"b1::X": {"lines": [{"account": "512001", "debit": 10, "credit": 0}]},
                  "b2::Y": {"lines": [{"account": "512001", "debit": 0, "credit": 20}]}}
  })");
  EXPECT_EQ(s["bankAccounts"][0]["compte"], "512001");
  EXPECT_EQ(s["bankAccounts"][1]["compte"], "512002");
  EXPECT_EQ(s["bankAccounts"][1]["isPrimary"], true);
  EXPECT_EQ(s["bankAccounts"][0]["isPrimary"], false);
  EXPECT_EQ(accountsOf(s["ecritures"]["b1::X"])[0], "512001");
  // The prefix of the entry key tells whose line it is. Both lines were stored on 512001, but only
  // the one under "b2::" follows b2 to 512002.
  EXPECT_EQ(accountsOf(s["ecritures"]["b2::Y"])[0], "512002");
  // 512001 is still used by b1: its opening balance does not move.
  EXPECT_EQ(s["bilanOuverture"]["soldesComptesOuverture"], Json::parse(R"({"512001":1000})"));
}

// Two numbers are the same account when they differ only by trailing zeros, as 1641 and 164100 or
// 4011 and 40110. In both pairs the one listed first in the chart stays, and open-year lines,
// rules and balances are moved to it.
TEST(Session, DuplicateAccountsMergeExceptInClosedYears) {
  Json s = normalise(R"({
    "societe": {"denomination": "SCI B", "regimeId": "sci_is"},
    "pcg": [{"num": "164100", "lib": "Emprunts"}, {"num": "1641", "lib": "Emprunt BNP"},
            {"num": "4011", "lib": "F1"}, {"num": "40110", "lib": "F2"}, {"num": "512000", "lib": "Banque"},
            {"num": "5120", "lib": "Banque bis"}],
    "exercises": [{"id": "e24", "fiscalYearStart": "2024-01-01", "fiscalYearEnd": "2024-12-31",
                   "bilanOuverture": {"soldesComptesOuverture": {"1641": -50, "164100": -100}}},
                  {"id": "e25", "fiscalYearStart": "2025-01-01", "fiscalYearEnd": "2025-12-31"}],
    "activeExerciseId": "e25",
    "closedExercises": {"2024": {"closedAt": "2025-03-01T10:00:00.000Z"}},
    "bilanOuverture": {"soldesComptesOuverture": {"1641": -30}},
    "odManuelles": [
      {"id": "od24", "date": "2024-06-30", "validated": "2024-07-01T00:00:00Z", "lines": [{"account": "1641", "debit": 0, "credit": 5}]},
      {"id": "od25", "date": "2025-06-30", "validated": null, "lines": [{"account": "1641", "debit": 0, "credit": 7}, {"account": "40110", "debit": 7, "credit": 0}]},
      {"id": "stale", "date": "2025-01-01", "source": "cloture-interets-courus-contrep", "validated": null, "lines": []},
      {"id": "kept", "date": "2025-01-01", "source": "cloture-interets-courus-contrep", "validated": "2025-01-02T00:00:00Z", "lines": []}
    ],
    "rules": [{"id": "r12", "account": "1641"}, {"id": "r_abc_1234", "account": "1641"}],
    "reglesQualif": [{"id": "q", "account": "40110"}]
  })");
  EXPECT_TRUE(chartHas(s, "164100"));
  EXPECT_FALSE(chartHas(s, "1641"));
  EXPECT_TRUE(chartHas(s, "4011"));
  EXPECT_FALSE(chartHas(s, "40110"));
  EXPECT_TRUE(chartHas(s, "512000"));
  EXPECT_TRUE(chartHas(s, "5120"));  // bank accounts are never merged

  // Four entries went in. Of the two with the same closing source, the unvalidated one is dropped
  // and the validated one kept.
  ASSERT_EQ(s["odManuelles"].size(), 3u);
  EXPECT_EQ(s["odManuelles"][0]["lines"][0]["account"], "1641");  // dated in closed 2024: untouched
  // Dated in 2025, which is open, so its lines move to the surviving accounts. The same 1641 in
  // the 2024 entry above stays.
  EXPECT_EQ(accountsOf(s["odManuelles"][1]), (std::vector<std::string>{"164100", "4011"}));
  EXPECT_EQ(s["odManuelles"][2]["id"], "kept");

  ASSERT_EQ(s["rules"].size(), 1u);  // the old seeded rule r12 is dropped
  EXPECT_EQ(s["rules"][0]["account"], "164100");
  // Qualification rules follow the merge too; otherwise this one would point to an account no
  // longer in the chart.
  EXPECT_EQ(s["reglesQualif"][0]["account"], "4011");
  EXPECT_EQ(s["bilanOuverture"]["soldesComptesOuverture"], Json::parse(R"({"164100":-30})"));
  // Balances on merged numbers add up: -50 on 1641 and -100 on 164100 give -150. This happens for
  // the closed year's opening balances as well; only its lines are left alone.
  EXPECT_EQ(s["exercises"][0]["bilanOuverture"]["soldesComptesOuverture"], Json::parse(R"({"164100":-150})"));
  // The closed year got the bounds of its only fiscal year.
  EXPECT_EQ(s["closedExercises"]["2024"]["fiscalYearStart"], "2024-01-01");
  // The link is found through the year: the key "2024" matches the fiscal year that ends on
  // 2024-12-31.
  EXPECT_EQ(s["closedExercises"]["2024"]["exerciceId"], "e24");
}

// Each field has the wrong type or an older form. The load must repair them one by one, since
// refusing the record would cost the company its sound fields too.
TEST(Session, MalformedFieldsGetSoundDefaults) {
  Json s = normalise(R"({
    "societe": {"denomination": "SARL X", "regimeId": "foo", "formeJuridique": "SARL", "regimeFiscal": "IS"},
    "rules": "pas une liste", "ecritures": [1, 2], "pcg": 12, "exercises": {"a": 1},
    "comptaMemory": [1], "margeTags": "x", "avancesFiliales": [{"id": "a1"}],
    "bankCompteRegistry": {"iban:FR1": "512004"}, "plugins": "non", "lastBackupAt": 12,
    "acomptesIS": {"active": 1, "entries": "x"}, "resultatFiscal": {"isManuel": "1 200,50"},
    "titresFinanciers": [
      {"nature": "VMP", "compte": "508", "valeurBrute": "1.234,56"},
      {"nature": "TIAP"}, {"nature": "placement", "sousType": "tiap", "compte": "272"},
      {"nature": "titres-participation", "filiale": {"siren": "1", "regimeFiscal": "personnes"}}],
    "biens": [{"id": "b1", "travauxInitiaux": 5000, "travauxDuree": 0, "acquisitionDate": "2020-01-01", "mobilier": 0}]
  })");
  // An unknown regime becomes sci_is even for a SARL; the legal form is not used to choose a
  // closer one.
  EXPECT_EQ(s["societe"]["regimeId"], "sci_is");
  EXPECT_EQ(s["rules"], Json::array());
  EXPECT_EQ(s["ecritures"], Json::object());
  // The number 12 is no chart, so the base chart takes its place. The test asks for at least that
  // size, as the load may add accounts.
  EXPECT_EQ(ledger::chartFromJson(s["pcg"]).size() >= baseChart().size(), true);
  // The empty value differs by field: null here, an empty object for margeTags, an empty array for
  // rules. Readers depend on the right one.
  EXPECT_TRUE(s["comptaMemory"].is_null());
  EXPECT_EQ(s["margeTags"], Json::object());
  EXPECT_EQ(s["avancesFiliales"], Json::parse(R"([{"id":"a1"}])"));
  EXPECT_EQ(s["bankCompteRegistry"], Json::parse(R"({"iban:FR1":"512004"})"));
  // An invalid plugins value is removed instead of replaced by an empty one, so its absence is a
  // normal state.
  EXPECT_FALSE(s.contains("plugins"));
  EXPECT_TRUE(s["lastBackupAt"].is_null());
  // Repaired member by member: 1 becomes true, and the text in entries becomes an empty list.
  EXPECT_EQ(s["acomptesIS"], Json::parse(R"({"active":true,"entries":[]})"));
  // isManuel holds an amount despite its name. The text "1 200,50" is read with a space between
  // thousands and a decimal comma.
  EXPECT_EQ(s["resultatFiscal"]["isManuel"], 1200.5);
  EXPECT_EQ(s["resultatFiscal"]["deficitsAnterieursStock"], 0);
  EXPECT_EQ(s["exercises"].size(), 1u);
  EXPECT_EQ(s["exercises"][0]["fiscalYearStart"], "2026-01-01");  // no dates anywhere: this year

  const Json& t = s["titresFinanciers"];
  // The old nature "VMP" on account 508 becomes a placement of subtype opcvm.
  EXPECT_EQ(t[0]["nature"], "placement");
  EXPECT_EQ(t[0]["sousType"], "opcvm");
  // Here the dot separates thousands and the comma decimals: "1.234,56" gives 1234.56. The old
  // valeurBrute is carried over as prixAcquisition.
  EXPECT_EQ(t[0]["prixAcquisition"], 1234.56);
  EXPECT_EQ(t[1]["sousType"], "tiap");
  // No account was stored, so the subtype supplies one.
  EXPECT_EQ(t[1]["compte"], "271");
  // The stored subtype was tiap, but account 272 leads to another one: the account prevails over
  // the subtype.
  EXPECT_EQ(t[2]["sousType"], "obligations-non-cotees");
  EXPECT_EQ(t[3]["nature"], "participation");
  EXPECT_EQ(t[3]["filiale"]["regimeFiscal"], "personnes");
  // A missing member is filled in while the stored regimeFiscal beside it is kept.
  EXPECT_EQ(t[3]["filiale"]["preponderanceImmobiliere"], false);

  ASSERT_EQ(s["travauxItems"].size(), 1u);
  // The id is built from the property's own id, b1, rather than drawn at random, so it is the same
  // on each load.
  EXPECT_EQ(s["travauxItems"][0]["id"], "t_legacy_b1");
  // The stored duration of 0 is not usable and becomes 10.
  EXPECT_EQ(s["travauxItems"][0]["duree"], 10);
  // The old field must go once converted; left in place, it could be converted again by the next
  // load.
  EXPECT_FALSE(s["biens"][0].contains("travauxInitiaux"));
}

TEST(Session, NormalisingTwiceChangesNothing) {
  for (const char* stored : {kLegacy, R"({"societe": {"denomination": "Vide"}})",
                             R"({"bankAccounts": [{"compte": "512000"}, {"compte": "512000", "id": "b2"}]})"}) {
    const Json once = normalise(stored);
    // A different seed from the first load: if the second one drew even a single new id, the texts
    // below would differ.
    auto rng = ids::seededRng(99);
    const auto twice = normaliseSession(once, LoadContext{"2026-12-15", *rng});
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(json::stringify(*twice), json::stringify(once)) << stored;
  }
  // A record must be an object; an array is refused with no value instead of being replaced by a
  // blank company. The temporary generator lives until the end of the full expression, so it is
  // still there during the call.
  EXPECT_FALSE(normaliseSession(Json::parse("[1]"), LoadContext{"2026-12-15", *ids::seededRng(1)}).has_value());
}

TEST(Workspace, NeverReplacesStoredCompaniesByABlankOne) {
  auto rng = ids::seededRng(3);
  // The loads below share one generator, which moves on with each use. The checks therefore name
  // only stored or fixed ids, not drawn ones.
  const LoadContext ctx{"2026-12-15", *rng};
  // sessions present, active id empty: still a workspace, first company active.
  auto ws = normaliseWorkspace(Json::parse(R"({"sessions": {"sess_a": {"societe": {"denomination": "A"}},
                                                            "sess_b": {"societe": {"denomination": "B"}}},
                                               "activeSessionId": ""})"),
                               ctx);
  ASSERT_TRUE(ws.has_value());
  ASSERT_EQ(ws->sessions.size(), 2u);
  EXPECT_EQ(ws->activeSessionId, "sess_a");
  // The active company fails to normalise: dropped, the first remaining one becomes active.
  ws = normaliseWorkspace(Json::parse(R"({"sessions": {"sess_a": 12, "sess_b": {}}, "activeSessionId": "sess_a"})"), ctx);
  ASSERT_EQ(ws->sessions.size(), 1u);
  EXPECT_EQ(ws->activeSessionId, "sess_b");
  // An empty object is still a company and gets the default name, whereas the number 12 stored for
  // sess_a is not.
  EXPECT_EQ(ws->sessions[0]->record["societe"]["denomination"], "Ma société");
  // A legacy record becomes sess_default, its top-level siren kept.
  ws = normaliseWorkspace(Json::parse(kLegacy), ctx);
  ASSERT_EQ(ws->sessions.size(), 1u);
  EXPECT_EQ(ws->activeSessionId, "sess_default");
  // Here the siren must move from the top level into societe, since the session has no such field
  // of its own.
  EXPECT_EQ(ws->sessions[0]->record["societe"]["siren"], "123456789");
  EXPECT_FALSE(normaliseWorkspace(Json("texte"), ctx).has_value());
}

TEST(Session, HelpersOfTheBooks) {
  // The prefix is accepted in either case. "SESS_ABC" passes with three characters after it and
  // "sess_ab" fails with two; dots and slashes are refused, which keeps a path from passing as an
  // id.
  EXPECT_TRUE(isSessionIdParam("sess_lq8x1k2a_4f9z0c"));
  EXPECT_TRUE(isSessionIdParam("SESS_ABC"));
  EXPECT_FALSE(isSessionIdParam("sess_ab"));
  EXPECT_FALSE(isSessionIdParam("sess_../../etc"));
  EXPECT_FALSE(isSessionIdParam("bank_main"));

  const Json accounts = Json::parse(R"([{"id": "a", "compte": "512001", "accountNumber": "fr76 1"},
                                         {"id": "b", "compte": "512003"}])");
  const Json registry = Json::parse(R"({"iban:FR762": "512002", "iban:FR763": "512001"})");
  // The registry remembers 512002 for this fingerprint and no listed account uses it, so the same
  // number is given again.
  EXPECT_EQ(allocateBankLedgerAccount(std::string("iban:FR762"), accounts, {}, registry), "512002");
  // The remembered 512001 belongs to account a, so a new number is needed: one above the highest,
  // 512003 + 1. The gap at 512002 is not filled.
  EXPECT_EQ(allocateBankLedgerAccount(std::string("iban:FR763"), accounts, {}, registry), "512004");  // taken
  EXPECT_EQ(allocateBankLedgerAccount(std::nullopt, Json::array(), {}, Json::object()), "512001");
  // Numbers passed in the third argument count as used, which puts the highest at 512009. With
  // nothing in use, as in the line above, numbering starts at 512001.
  EXPECT_EQ(allocateBankLedgerAccount(std::nullopt, accounts, {"512009"}, Json::object()), "512010");
  // Spaces are removed and letters raised to capitals, so "fr76 1" and "FR761" are the same
  // account.
  EXPECT_EQ(bankFingerprint(accounts[0]).value(), "iban:FR761");
  EXPECT_FALSE(bankFingerprint(accounts[1]).has_value());

  // Ownership windows: dates compared as dates, bounds included.
  const Json banks = Json::parse(R"([
    {"id": "a", "compte": "512001", "ownershipStart": "2025-02-01", "ownershipEnd": "2025-03-31",
     "parsed": {"bank": {"id": "1"}, "balance": 10, "currency": "EUR",
                "transactions": [{"fitid": "1", "date": "20250131", "amount": 1}, {"fitid": "2", "date": "20250201", "amount": 2},
                                 {"fitid": "3", "date": "20250331", "amount": 3}, {"fitid": "4", "date": "20250401", "amount": 4}]}},
    {"id": "b", "parsed": {"balance": 5.5, "transactions": [{"fitid": "z", "date": "20250201", "amount": 9}]}}])");
  // Bounds are written "2025-02-01" and transactions "20250201". Compared as plain text, the dash
  // sorts before digits, so 20250131 would fall inside the window and 20250331 outside it; both
  // forms must be brought to one before comparing.
  const auto c = combinedStatement(banks);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> fitids;
  for (const auto& t : (*c)["transactions"]) fitids.push_back(t["fitid"]);
  // Of account a, 31 January and 1 April fall outside the window. The rest is merged by date, a
  // before b on the shared 1 February, and each fitid takes its account's prefix so that equal
  // ones from two banks stay apart.
  EXPECT_EQ(fitids, (std::vector<std::string>{"a::2", "b::z", "a::3"}));
  // Account b has no compte, so its line carries 512000.
  EXPECT_EQ((*c)["transactions"][1]["bankCompte"], "512000");
  EXPECT_EQ((*c)["bank"]["name"], "2 comptes agrégés");
  // The balances are summed, 10 + 5.5; the ownership window limits the transactions, not the
  // balance.
  EXPECT_EQ((*c)["balance"], 15.5);
  // An account without a statement contributes nothing, and with no statement at all there is no
  // result rather than an empty one.
  EXPECT_FALSE(combinedStatement(Json::parse(R"([{"id": "a"}])")).has_value());

  // A missing company counts as a placeholder, so callers may pass a null pointer.
  EXPECT_TRUE(isEmptyPlaceholder(nullptr));
  // A load creates the first fiscal year: the company is no longer a placeholder.
  const auto loaded = normaliseSession(Json::parse(R"({"societe": {"denomination": " Ma Société "}})"),
                                       LoadContext{"2026-01-01", *ids::seededRng(1)});
  const store::Record loadedRecord(*loaded);
  EXPECT_FALSE(isEmptyPlaceholder(&loadedRecord));
  // Built but not yet loaded, so it has not been through the step that made the record above count
  // as a real company.
  const store::Record blank(buildDefaultSession("", "sci_is", std::nullopt, "2026-01-01"));
  EXPECT_TRUE(isEmptyPlaceholder(&blank));
}
