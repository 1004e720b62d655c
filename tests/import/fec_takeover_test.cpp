/*
 * Checks how closing balances read from an accounting file become the next year's openings and
 * records. Rows of account, label, signed balance and date are turned into FEC text, read by
 * readFec and made into a proposal by fecTakeover. The apply tests pass that proposal to
 * applyFecTakeover with a small company session, while the proposal tests look at its balances
 * directly. In account balances a debit is positive and a credit negative, so an opening that
 * balances sums to zero. A Fixture keeps the random source, the context and one proposal together,
 * which lets a test apply the same proposal twice.
 */
#include "import/fec_takeover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "import/fec.hpp"
#include "ledger/balance.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

using namespace corvanel;
using namespace corvanel::import;
using ledger::jsonutil::text;

namespace {

// Last year's closing balances, one entry per account: a building on its land, furniture depreciated over
// ten years, works whose depreciation fits no duration, a loan, shares of a subsidiary, a partner's account.
const char* const kClosing[][4] = {
    {"211000", "Terrain", "50000,00", "20190401"},        {"213100", "Immeuble Lyon", "150000,00", "20190401"},
    {"281310", "Amortissements immeuble", "-30000,00", "20241231"},
    {"218400", "Mobilier", "6000,00", "20200101"},       {"281840", "Amortissements mobilier", "-3000,00", "20241231"},
    {"213500", "Agencements", "10000,00", "20200601"},   {"281350", "Amortissements agencements", "-1234,56", "20241231"},
    {"164100", "Emprunt CIC", "-120000,00", "20241231"}, {"261000", "Titres SARL Filiale", "8000,00", "20241231"},
    {"455110", "Jean Martin", "-15000,00", "20241231"},  {"512000", "Banque", "20000,00", "20241231"},
    {"101000", "Capital", "-1000,00", "20241231"},       {"106100", "Réserve légale", "-3000,00", "20241231"},
    {"706000", "Loyers", "-12000,00", "20241231"},       {"616000", "Assurance", "1000,00", "20241231"},
    {"110000", "Report à nouveau", "-59765,44", "20241231"},
};

using Row = std::array<const char*, 4>;  // account, label, balance (negative: credit), date

// Gives each row an entry number of its own, so the entries are one-sided and debits meet credits
// only across the whole file. The sign picks the column and is dropped from the text: "-30000,00"
// becomes debit 0,00 and credit 30000,00. A label must not hold "|", since nothing here quotes it.
FecRead closingFile(const std::vector<Row>& rows) {
  std::string s =
      "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
      "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\n";
  int n = 0;
  for (const auto& r : rows) {
    const std::string amount = r[2][0] == '-' ? std::string(r[2] + 1) : std::string(r[2]);
    const bool debit = r[2][0] != '-';
    const std::string num = std::to_string(++n);
    s += "OD|Opérations diverses|" + num + "|" + r[3] + "|" + r[0] + "|" + r[1] + "|||P" + num + "|" + r[3] + "|Solde|" + (debit ? amount : "0,00") + "|" + (debit ? "0,00" : amount) +
         "|||" + r[3] + "||\n";
  }
  return readFec(s);
}

FecRead closingFile() {
  std::vector<Row> rows;
  for (const auto& r : kClosing) rows.push_back({r[0], r[1], r[2], r[3]});
  return closingFile(rows);
}

// Dates are ISO text, so the first four characters of the end give the label: "2024-12-31" makes
// "Exercice 2024". The empty opening lets a test see that what the year holds afterwards came from
// the takeover.
Json year(const std::string& id, const std::string& start, const std::string& end) {
  return Json{{"id", id}, {"label", "Exercice " + end.substr(0, 4)}, {"fiscalYearStart", start}, {"fiscalYearEnd", end},
              {"bilanOuverture", Json::object()}};
}

// The partner is written in capitals while the file's 455110 account says "Jean Martin"; a
// movement under JEAN MARTIN therefore shows that the match ignores case. The asset, loan and
// partner-movement lists start empty, so their sizes afterwards are the numbers of records added.
Json company() {
  return Json{{"societe", Json{{"associes", Json::array({Json{{"name", "JEAN MARTIN"}}})}}},
              {"exercises", Json::array({year("exo_2024", "2024-01-01", "2024-12-31")})},
              {"activeExerciseId", "exo_2024"},
              {"closedExercises", Json::object()},
              {"bilanOuverture", Json::object()},
              {"biens", Json::array()},
              {"prets", Json::array()},
              {"mouvementsCca", Json::array()}};
}

// Members are initialised in the order they are declared: rng has to come before ctx, which takes
// *rng. The constructor's FecRead is gone once it returns, so the proposal must hold its own
// values. The fixed seed keeps what is drawn from rng the same from run to run.
struct Fixture {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(7);
  ledger::OpContext ctx{0, "2025-03-01", *rng};
  Json proposal;
  Fixture() {
    const FecRead read = closingFile();
    proposal = fecTakeover(read, company(), *rng);
  }
  Result<TakeoverApplied> apply(const Json& session, const TakeoverParts& parts = {}) {
    return applyFecTakeover(session, proposal, parts, ctx);
  }
};

// Points into the session it is given, so the pointer lasts no longer than that session and does
// not survive changes to its exercises array. An id that no year has gives null; the tests below
// pass the id of the active year.
const Json* yearOf(const Json& session, const std::string& id) {
  for (const auto& y : session["exercises"])
    if (y["id"] == id) return &y;
  return nullptr;
}

}  // namespace

// The fixture's profit is 12 000 of rent less 1 000 of insurance. It joins the 59 765,44 already
// on 110000, which therefore opens at -70 765,44; that is the amount that brings the sum of the
// openings below to zero.
TEST(FecTakeoverApply, EveryPartLandsWhereTheBooksReadIt) {
  Fixture f;
  const auto r = f.apply(company());
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  const Json& s = r.value().session;

  // The next year is created and active, and opens on the detailed balances.
  ASSERT_EQ(s["exercises"].size(), 2u);
  const std::string next = s["activeExerciseId"];
  const Json& y = *yearOf(s, next);
  EXPECT_EQ(y["fiscalYearStart"], "2025-01-01");
  EXPECT_EQ(y["fiscalYearEnd"], "2025-12-31");
  EXPECT_EQ(y["bilanOuverture"]["_manual"], true);
  EXPECT_EQ(y["bilanOuverture"]["reserves"], 3000.0);
  // The whole closing balance sheet opens the year, the accounts the records describe included: it balances.
  const Json& soldes = y["bilanOuverture"]["soldesComptesOuverture"];
  // Accounts that become records, such as 213100 or 164100, are absent from the proposal's
  // detailed openings, so a comparison with those alone would not notice a missing one; hence the
  // second loop, which names them.
  for (const auto& [account, amount] : f.proposal["soldesComptesOuverture"].items()) EXPECT_EQ(soldes[account], amount) << account;
  for (const char* account : {"213100", "211000", "281310", "164100", "261000"}) EXPECT_TRUE(soldes.contains(account)) << account;
  double total = 0;
  for (const auto& [account, amount] : soldes.items()) total += amount.get<double>();
  EXPECT_NEAR(total, 0, 0.001);
  const auto balance = ledger::computeBalance(s, "", std::nullopt, {});
  double bank = 0;
  for (const auto& l : balance.lines)
    if (l.account == "512000") bank = l.solde;
  EXPECT_DOUBLE_EQ(bank, 20000.0);
  // The partner's sub-account, unknown to the chart, joins it with the file's label.
  EXPECT_NE(std::find(s["pcg"].begin(), s["pcg"].end(), Json{{"num", "455110"}, {"lib", "Jean Martin"}}), s["pcg"].end());
  // 2024 keeps no openings of its own: the company's record it reads is left alone.
  EXPECT_EQ(s["bilanOuverture"], Json::object());

  // The land joins the building: one asset, a quarter of land, the default decomposition.
  ASSERT_EQ(s["biens"].size(), 1u);
  const Json& bien = s["biens"][0];
  EXPECT_EQ(bien["prix"], 200000.0);
  EXPECT_EQ(bien["quotePartTerrain"], 0.25);
  EXPECT_EQ(bien["acquisitionDate"], "2019-04-01");
  EXPECT_EQ(bien["composants"].size(), 4u);

  // Furniture: ten years give back the 3 000 € of the file. Works: no duration does, they are left out.
  ASSERT_EQ(s["mobilierItems"].size(), 1u);
  // 6 000 over ten years is 600 a year, and the five years from 1 January 2020 to 31 December 2024
  // make the 3 000 of 281840. The works stand at 1 234,56 after 4 years and 7 months on 10 000: 37
  // years would give about 1 239 and 38 about 1 206, so no whole number of years fits and the item
  // is reported as refused.
  EXPECT_EQ(s["mobilierItems"][0]["bienId"], bien["id"]);
  EXPECT_EQ(s["mobilierItems"][0]["duree"], 10);
  EXPECT_EQ(s["travauxItems"].size(), 0u);
  ASSERT_EQ(r.value().report["immobilisationsRefusees"].size(), 1u);

  ASSERT_EQ(s["prets"].size(), 1u);
  EXPECT_EQ(s["prets"][0]["compteEmprunt"], "164100");
  EXPECT_EQ(s["prets"][0]["capitalInitial"], 120000.0);
  // The terms the file does not give stay empty under the loan record's own names.
  for (const char* term : {"tauxAnnuel", "dureeMois", "dateFirstEcheance"}) EXPECT_TRUE(s["prets"][0].value(term, Json(0)).is_null()) << term;
  EXPECT_EQ(s["prets"][0]["schedule"], Json::array());
  for (const char* stray : {"taux", "dateDebut", "echeancier"}) EXPECT_FALSE(s["prets"][0].contains(stray)) << stray;
  ASSERT_EQ(s["titresFinanciers"].size(), 1u);
  EXPECT_EQ(s["titresFinanciers"][0]["nature"], "participation");

  // The partner's credit balance of 15 000 becomes a positive payment dated the first day of the
  // opening year, not the closing date of the file. Only the beginning of the id is compared:
  // rfind with position 0 can match nowhere but at the start.
  ASSERT_EQ(s["mouvementsCca"].size(), 1u);
  const Json& m = s["mouvementsCca"][0];
  EXPECT_EQ(m["id"].get<std::string>().rfind("mvt_fec_455110_", 0), 0u);
  EXPECT_EQ(m["nature"], "versement");
  EXPECT_EQ(m["associeName"], "JEAN MARTIN");
  EXPECT_EQ(m["montant"], 15000.0);
  EXPECT_EQ(m["commentaire"], "Reprise FEC (455110)");
  EXPECT_EQ(m["isOuverture"], true);
  EXPECT_EQ(m["date"], "2025-01-01");

  const std::string& message = r.value().message;
  EXPECT_EQ(message.rfind("✓ Reprise FEC appliquée (16 écritures analysées) : exercice « Exercice 2025 » créé et rendu actif", 0), 0u)
      << message;
  EXPECT_NE(message.find("1 bien ajouté"), std::string::npos) << message;
  EXPECT_NE(message.find("\n⚠ Aucune durée de 1 à 50 ans"), std::string::npos) << message;
}

// A company whose only year follows the file, with no bank account yet: the bank opens once, on the account
// the detailed openings name, once the books are loaded again.
TEST(FecTakeoverApply, TheBankOpensOnceWhenTheOnlyYearTakesTheOpening) {
  Fixture f;
  Json session = company();
  session["exercises"] = Json::array({year("exo_2025", "2025-01-01", "2025-12-31")});
  session["activeExerciseId"] = "exo_2025";
  const auto r = f.apply(session);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  const auto loaded = ledger::normaliseSession(r.value().session, ledger::LoadContext{"2025-03-01", *f.rng});
  ASSERT_TRUE(loaded.has_value());
  const auto balance = ledger::computeBalance(*loaded, "exo_2025", std::nullopt, {});
  double debit = 0, credit = 0, bank = 0;
  for (const auto& l : balance.lines) {
    debit += l.debit;
    credit += l.credit;
    // Each account starting with 512 counts: a second opening under another bank number would
    // bring the total to 40 000, which a look at 512000 alone would miss.
    if (l.account.rfind("512", 0) == 0) bank += l.solde;
  }
  EXPECT_NEAR(debit, credit, 0.005);
  EXPECT_DOUBLE_EQ(bank, 20000.0);
}

TEST(FecTakeoverApply, ASecondApplyAddsNothingTwice) {
  Fixture f;
  // The session is copied out of the temporary result, then goes in again with the same proposal.
  // Comparing whole lists covers ids and order as well as sizes: a record replaced by an equal one
  // under another id would fail.
  const Json once = f.apply(company()).value().session;
  const auto twice = f.apply(once);
  ASSERT_TRUE(twice.ok());
  const Json& s = twice.value().session;
  for (const char* list : {"exercises", "biens", "mobilierItems", "prets", "titresFinanciers", "mouvementsCca"})
    EXPECT_EQ(s[list], once[list]) << list;
  const Json& report = twice.value().report;
  EXPECT_EQ(report["exercice"]["cree"], false);
  EXPECT_EQ(report["biens"]["ajoutes"], 0);
  EXPECT_EQ(report["biens"]["ignores"], Json::array({"Immeuble Lyon"}));
  EXPECT_EQ(report["prets"]["ignores"].size(), 1u);
  EXPECT_NE(twice.value().message.find("0 bien ajouté (1 déjà présent)"), std::string::npos) << twice.value().message;
}

TEST(FecTakeoverApply, APartSwitchedOffIsLeftUntouched) {
  Fixture f;
  Json before = company();
  // A loan already in the books gives the comparison its weight: with the part switched off the
  // list must keep exactly this loan, neither emptied nor joined by 164100. The report then holds
  // null for the part, which differs from a part that ran and added nothing.
  before["prets"] = Json::array({Json{{"id", "p_1"}, {"label", "Prêt travaux"}, {"compteEmprunt", "164200"}}});
  TakeoverParts parts;
  parts.prets = false;
  parts.ouverture = false;
  parts.exercice = false;
  const auto r = f.apply(before, parts);
  ASSERT_TRUE(r.ok());
  const Json& s = r.value().session;
  EXPECT_EQ(s["prets"], before["prets"]);
  EXPECT_EQ(s["exercises"], before["exercises"]);
  EXPECT_EQ(s["activeExerciseId"], "exo_2024");
  EXPECT_EQ(s["bilanOuverture"], before["bilanOuverture"]);
  EXPECT_TRUE(r.value().report["prets"].is_null());
  EXPECT_EQ(s["biens"].size(), 1u);
  // With the year switch off, the partners open the active year.
  EXPECT_EQ(s["mouvementsCca"][0]["date"], "2024-01-01");
}

TEST(FecTakeoverApply, TargetYear) {
  // expectedYear has three meanings: an id, "" for a year to be created, and nullptr for a
  // refusal. The loop leaves a refused case with continue before it builds a std::string from this
  // field, because a string made from a null pointer is undefined behaviour.
  struct Case {
    const char* name;
    bool nextYearSwitch;
    std::vector<Json> years;
    Json closed;
    const char* expectedYear;  // id, or "" for a created one starting 2025-01-01
    bool refused;
    const char* lastDate = "2024-12-31";  // of the file
  };
  const Json y2024 = year("exo_2024", "2024-01-01", "2024-12-31"), y2025 = year("exo_2025", "2025-01-01", "2025-12-31");
  const Json closed2025{{"2025", Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}}}};
  const Json closed2024{{"2024", Json{{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}}}};
  const std::vector<Case> cases = {
      {"next year absent: created", true, {y2024}, Json::object(), "", false},
      {"next year present: made active", true, {y2024, y2025}, Json::object(), "exo_2025", false},
      {"the file's own year closed: no matter", true, {y2024}, closed2024, "", false},
      {"next year closed: refused", true, {y2024, y2025}, closed2025, nullptr, true},
      {"switch off: the active year", false, {y2024, y2025}, Json::object(), "exo_2024", false},
      {"switch off, active year closed: refused", false, {y2024}, closed2024, nullptr, true},
      {"file stops before its closing, own year known", true, {y2024}, Json::object(), "", false, "2024-12-27"},
      {"file stops before its closing, next year there", true, {y2025}, Json::object(), "exo_2025", false, "2024-12-27"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The end date alone is replaced; the balances stay those of the fixture. With 2024-12-27 the
    // next year still has to start on 2025-01-01, found through the known 2024 year or the 2025
    // one, and not on 28 December. The active id stays exo_2024 from company(), even in the row
    // whose only year is 2025, so there the takeover itself has to make exo_2025 active.
    f.proposal["dateMax"] = c.lastDate;
    Json s = company();
    s["exercises"] = c.years;
    s["closedExercises"] = c.closed;
    TakeoverParts parts;
    parts.exercice = c.nextYearSwitch;
    const auto r = f.apply(s, parts);
    ASSERT_EQ(r.ok(), !c.refused) << c.name;
    if (c.refused) {
      EXPECT_EQ(r.refusal().code, "EXERCICE_CLOS") << c.name;
      EXPECT_EQ(r.refusal().title.rfind("Exercice 202", 0), 0u) << c.name;
      continue;
    }
    const Json& out = r.value().session;
    const std::string active = out["activeExerciseId"];
    if (std::string(c.expectedYear).empty()) {
      EXPECT_EQ(out["exercises"].size(), c.years.size() + 1) << c.name;
      EXPECT_EQ(text(*yearOf(out, active), "fiscalYearStart"), "2025-01-01") << c.name;
    } else {
      EXPECT_EQ(active, c.expectedYear) << c.name;
      EXPECT_EQ(out["exercises"].size(), c.years.size()) << c.name;
    }
    EXPECT_EQ((*yearOf(out, active))["bilanOuverture"]["soldesComptesOuverture"]["512000"], 20000.0) << c.name;
  }
}

// The year's result and the "12" accounts join the file's own carry-forward account when it has exactly one,
// else the bare 110 (credit) or 119 (debit).
TEST(FecTakeoverProposal, TheResultJoinsTheFilesOwnCarryForwardAccount) {
  struct Case {
    const char* name;
    std::vector<Row> carryAccounts;
    const char* revenue;  // 706000, credit
    Json expected;        // the carry-forward accounts of the detailed openings
  };
  // Revenue of 2 000 less 1 000 of insurance is a profit of -1 000: with 110000 at -500 it opens
  // at -1 500, and with 120000 at -700 as well it opens at -2 200. Revenue of 500 gives a loss of
  // +500, which brings 119000 from 300 to 800. With two 110 accounts neither can be preferred, so
  // the profit goes to 110.
  const std::vector<Case> cases = {
      {"profit, one 110 account", {{"110000", "Report à nouveau", "-500,00", "20241231"}}, "-2000,00",
       Json{{"110000", -1500.0}}},
      {"profit, no 110 account", {}, "-2000,00", Json{{"110", -1000.0}}},
      {"profit, two 110 accounts",
       {{"110000", "Report à nouveau", "-500,00", "20241231"}, {"110100", "Report à nouveau bis", "-100,00", "20241231"}},
       "-2000,00", Json{{"110000", -500.0}, {"110100", -100.0}, {"110", -1000.0}}},
      {"loss, one 119 account", {{"119000", "Report à nouveau débiteur", "300,00", "20241231"}}, "-500,00",
       Json{{"119000", 800.0}}},
      {"loss, the file's 110 is not a 119", {{"110000", "Report à nouveau", "-500,00", "20241231"}}, "-500,00",
       Json{{"110000", -500.0}, {"119", 500.0}}},
      {"a 120 balance goes too, with the year's result", {{"110000", "Report à nouveau", "-500,00", "20241231"},
                                                           {"120000", "Résultat", "-700,00", "20241231"}},
       "-2000,00", Json{{"110000", -2200.0}}},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows = c.carryAccounts;
    rows.push_back({"616000", "Assurance", "1000,00", "20241231"});
    rows.push_back({"706000", "Loyers", c.revenue, "20241231"});
    const auto rng = ids::seededRng(3);
    const Json soldes = fecTakeover(closingFile(rows), company(), *rng)["soldesComptesOuverture"];
    Json carried = Json::object();
    for (const auto& [account, amount] : soldes.items())
      if (account.rfind("11", 0) == 0) carried[account] = amount;
    EXPECT_EQ(carried, c.expected) << c.name;
  }
}

// A "12" account left at zero (last year's result allocated during the year) does not mean this year's result
// is allocated: the result still joins the carry-forward, and the opening balances as the file did.
TEST(FecTakeoverProposal, TheOpeningOfABalancedFileBalances) {
  // These six rows sum to zero, and so does each block added below; whatever the case, the opening
  // has to sum to zero too. Rent less insurance gives -11 000, and 110000 holds -700 before the
  // result joins it.
  const std::vector<Row> year = {
      {"512000", "Banque", "9800,00", "20241231"},  {"101000", "Capital", "-1000,00", "20240101"},
      {"213100", "Immeuble", "2900,00", "20240101"}, {"110000", "Report à nouveau", "-700,00", "20240630"},
      {"706000", "Loyers", "-12000,00", "20241231"}, {"616000", "Assurance", "1000,00", "20241231"},
  };
  const std::vector<Row> allocatedDuringTheYear = {{"120000", "Résultat", "-700,00", "20240101"},
                                                   {"120000", "Résultat", "700,00", "20240630"}};
  const std::vector<Row> closed = {{"706000", "Loyers", "12000,00", "20241231"},
                                   {"616000", "Assurance", "-1000,00", "20241231"},
                                   {"120000", "Résultat", "-11000,00", "20241231"}};
  const std::vector<Row> advance = {{"120900", "Acompte sur dividendes", "500,00", "20241130"},
                                    {"512000", "Banque", "-500,00", "20241130"}};
  // The advance stays out of the carry-forward: added to it, 110000 would open at -11 200 instead
  // of -11 700. In the closed year 706000 and 616000 are back to zero, so the result is 0 and the
  // -11 000 comes from 120000. In the last row -700 on 110000, -700 on 120000 and -11 000 make -12
  // 400.
  const struct {
    const char* name;
    std::vector<std::vector<Row>> extra;
    double resultat, carried;  // the result, and what the 110000 opens with
  } cases[] = {
      {"last year's result allocated: its 120 at zero", {allocatedDuringTheYear}, -11000, -11700},
      {"no 12 account", {}, -11000, -11700},
      {"an advance on dividends only", {allocatedDuringTheYear, advance}, -11000, -11700},
      {"the year closed into its 120: already allocated", {allocatedDuringTheYear, closed}, 0, -11700},
      {"last year's result still in its 120",
       {{{"120000", "Résultat", "-700,00", "20240101"}, {"512000", "Banque", "700,00", "20240101"}}}, -11000, -12400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows = year;
    for (const auto& part : c.extra) rows.insert(rows.end(), part.begin(), part.end());
    const auto rng = ids::seededRng(3);
    const Json proposal = fecTakeover(closingFile(rows), company(), *rng);
    EXPECT_EQ(proposal["resultat"], c.resultat);
    // Gives the whole opening, including accounts that become records; the sum could not reach
    // zero without the building on 213100.
    const Json opening = takeoverOpeningBalances(proposal);
    EXPECT_EQ(opening["110000"], c.carried);
    double total = 0;
    for (const auto& [account, amount] : opening.items()) total += amount.get<double>();
    EXPECT_NEAR(total, 0, 0.005);
  }
}

// An entry that lost a line the reader could not read is left out of the takeover whole, as it is of the import:
// its other lines alone would unbalance the opening.
TEST(FecTakeoverProposal, AnEntryMissingAnUnreadLineIsLeftOutWhole) {
  // The credit of the last line is written with two letters O, which makes that line unreadable.
  // Had the insurance line been kept without it, its 200 would count as a loss with no bank
  // payment facing it, and the opening would sum to 200.
  const std::string text =
      "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
      "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\n"
      "OD|Opérations diverses|1|20240101|512000|Banque|||P1|20240101|Apport|1000,00|0,00|||20240101||\n"
      "OD|Opérations diverses|1|20240101|101000|Capital|||P1|20240101|Apport|0,00|1000,00|||20240101||\n"
      "OD|Opérations diverses|2|20240301|616000|Assurance|||P2|20240301|Prime|200,00|0,00|||20240301||\n"
      "OD|Opérations diverses|2|20240301|512000|Banque|||P2|20240301|Prime|0,00|2OO,00|||20240301||\n";
  const FecRead read = readFec(text);
  ASSERT_EQ(read.unread.size(), 1u);
  const auto rng = ids::seededRng(3);
  const Json proposal = fecTakeover(read, company(), *rng);
  const Json opening = takeoverOpeningBalances(proposal);
  EXPECT_FALSE(proposal["soldesComptesOuverture"].contains("616000")) << proposal["soldesComptesOuverture"];
  EXPECT_EQ(opening["512000"], 1000);
  double total = 0;
  for (const auto& [account, amount] : opening.items()) total += amount.get<double>();
  EXPECT_NEAR(total, 0, 0.005);
}
