/*
 * Pins down how a year's accounts are computed from one JSON session: the trial balance, each
 * account's ledger with its lettering, and the CSV exports. The tests copy the small hand-worked
 * books, change the fields that matter, and pass the result to the code under test. The same
 * session often goes through both the balance and the ledger, whose totals must agree to the cent.
 * Two tests use seeded random books, one checking that the balance holds and the other comparing
 * lettering with a plain pairwise search. Expected values depend on the order of the fixture's
 * entries and on its exact amounts, so changing the fixture moves results in many tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/money.hpp"
#include "ledger/balance.hpp"
#include "ledger/demo.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// A small company worked by hand. Openings on 455100 and 4551 fold onto 4551; the bank's own opening is
// already in the per-account openings; T0 is validated but dated in 2024; od2 is a draft; od3 has one line.
Json fixture() {
  // Openings are signed: a negative amount is a credit, a positive one a debit. Amounts come both
  // as numbers and as text ("-200", "300,50") so that both forms are read. The 0.001 on 622 is too
  // small to produce a line, and the session-level 999 must stay out because the year has its own
  // openings. T2 is listed before T1, so date order has to come from sorting.
  return Json::parse(R"({
    "societe": {"regimeId": "sci_is"},
    "pcg": [{"num": "101", "lib": "Capital"}, {"num": "401", "lib": "Fournisseurs"},
            {"num": "4551", "lib": "Associés - Comptes courants"}, {"num": "512001", "lib": "Banque"},
            {"num": "616000", "lib": "Primes d'assurance"}, {"num": "622", "lib": "Honoraires"},
            {"num": "706", "lib": "Loyers;charges"}],
    "exercises": [{"id": "e25", "fiscalYearStart": "2025-01-01", "fiscalYearEnd": "2025-12-31",
                   "bilanOuverture": {"soldesComptesOuverture":
                     {"101": -1000, "455100": -300, "4551": "-200", "512001": 1500, "622": 0.001}}}],
    "activeExerciseId": "e25",
    "bilanOuverture": {"soldesComptesOuverture": {"999": 5}},
    "bankAccounts": [{"id": "b1", "compte": "512001", "soldeOuverture": 1500, "parsed": {"transactions": [
      {"fitid": "T2", "date": "20250405", "amount": 950, "name": "VIR LOYER"},
      {"fitid": "T1", "date": "20250310", "amount": -120, "name": "PRLV ASSURANCE"},
      {"fitid": "T0", "date": "20241230", "amount": -50, "name": "ANCIEN"}]}}],
    "ecritures": {
      "b1::T1": {"label": "Assurance", "validated": "20250311",
                 "lines": [{"account": "616000", "debit": 120, "credit": 0}, {"account": "512001", "debit": 0, "credit": 120}]},
      "b1::T2": {"label": "Loyer \"avril\"; lot 2", "validated": "20250406",
                 "lines": [{"account": "512001", "debit": 950, "credit": 0}, {"account": "706", "debit": 0, "credit": 950},
                           {"account": "", "debit": 0, "credit": 0}]},
      "b1::T0": {"label": "Ancien", "validated": "20241231",
                 "lines": [{"account": "622", "debit": 50, "credit": 0}, {"account": "512001", "debit": 0, "credit": 50}]}},
    "odManuelles": [
      {"id": "od1", "date": "2025-06-30", "label": "Honoraires juin", "pieceRef": "F-12", "journal": "HA",
       "validated": "2025-07-01T08:00:00.000Z",
       "lines": [{"account": "622", "debit": 300.5, "credit": 0}, {"account": "401", "debit": 0, "credit": "300,50"}]},
      {"id": "od2", "date": "2025-07-01", "label": "Brouillon", "validated": null,
       "lines": [{"account": "622", "debit": 1000, "credit": 0}, {"account": "401", "debit": 0, "credit": 1000}]},
      {"id": "od3", "date": "2025-07-02", "label": "Une ligne", "validated": "2025-07-02T08:00:00.000Z",
       "lines": [{"account": "622", "debit": 77, "credit": 0}]}]
  })");
}

// Same id and dates as e25 in the fixture, for calls that take a window directly. If the fixture's
// year changes, this must change with it.
YearWindow window2025() { return YearWindow{"e25", "2025-01-01", "2025-12-31", 2025}; }

// The entry is already validated, so it counts unless a test overwrites that field. The id doubles
// as label, and source stays empty except where a test needs an entry to be recognised by it.
Json od(const std::string& id, const std::string& date, const Json& lines, const char* source = "") {
  return Json{{"id", id}, {"date", date}, {"label", id}, {"validated", "2025-12-31T00:00:00.000Z"},
              {"source", source}, {"lines", lines}};
}
Json ln(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", debit}, {"credit", credit}};
}

// The pointer refers into r.lines, so r must outlive it. An account without a line gives null.
const BalanceLine* find(const BalanceResult& r, const std::string& account) {
  for (const auto& l : r.lines)
    if (l.account == account) return &l;
  return nullptr;
}

}  // namespace

TEST(Balance, SmallBooksWorkedByHand) {
  // The empty id selects the active year, here e25, and nullopt means no cut-off date.
  const BalanceResult r = computeBalance(fixture(), "", std::nullopt);
  const struct {
    const char* account;
    const char* lib;
    double debit, credit, solde;
    int count;
    std::vector<std::string> sources;
  } expected[] = {
      {"101", "Capital", 0, 1000, -1000, 1, {"an"}},
      {"401", "Fournisseurs", 0, 300.5, -300.5, 1, {"od"}},
      {"4551", "Associés - Comptes courants", 0, 500, -500, 2, {"an"}},
      {"512001", "Banque", 2450, 120, 2330, 3, {"an", "banque"}},
      {"616000", "Primes d'assurance", 120, 0, 120, 1, {"banque"}},
      {"622", "Honoraires", 300.5, 0, 300.5, 1, {"od"}},
      {"706", "Loyers;charges", 0, 950, -950, 1, {"banque"}},
  };
  // This must stop the test on a mismatch, because the loop below indexes expected with the
  // result's positions.
  ASSERT_EQ(r.lines.size(), std::size(expected));
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const auto& l = r.lines[i];
    const auto& e = expected[i];
    EXPECT_EQ(l.account, e.account);
    EXPECT_EQ(l.lib, e.lib) << e.account;
    EXPECT_DOUBLE_EQ(l.debit, e.debit) << e.account;
    EXPECT_DOUBLE_EQ(l.credit, e.credit) << e.account;
    EXPECT_DOUBLE_EQ(l.solde, e.solde) << e.account;
    EXPECT_EQ(l.count, e.count) << e.account;
    EXPECT_EQ(l.sources, e.sources) << e.account;
    // The class is the first digit of the account number, so 512001 belongs to class 5.
    EXPECT_EQ(l.classe, std::string(1, e.account[0]));
  }
  // Debits are 2450 + 120 + 300.5 and credits 1000 + 300.5 + 500 + 120 + 950. The draft od2, the
  // one-line od3 and last year's T0 would each show up here if they slipped in.
  EXPECT_DOUBLE_EQ(r.totalDebit, 2870.5);
  EXPECT_DOUBLE_EQ(r.totalCredit, 2870.5);
  EXPECT_TRUE(r.balanced);
  // Lines are counted, not entries: four openings, two lines each for T1 and T2 (the line with an
  // empty account is dropped) and two for od1. The amort key is present even at zero, and since
  // the whole map is compared, an extra key would fail.
  EXPECT_EQ(r.countsBySource, (std::map<std::string, int>{{"amort", 0}, {"an", 4}, {"banque", 4}, {"od", 2}}));
  EXPECT_EQ(r.window.id, "e25");
  EXPECT_EQ(r.impot, "is");
}

TEST(Balance, YearWindowFromTheRecord) {
  Json s = fixture();
  // The end date is given in compact form and the start is left out, so the window has to
  // normalise one and derive the other.
  s["exercises"].push_back(Json{{"id", "e26"}, {"fiscalYearEnd", "20261231"}});
  EXPECT_EQ(fiscalYearWindow(s, "e26")->start, "2026-01-01");  // no start: 1 January of the end's year
  EXPECT_EQ(fiscalYearWindow(s, "e26")->end, "2026-12-31");
  EXPECT_EQ(fiscalYearWindow(s, "e26")->year, 2026);
  EXPECT_FALSE(fiscalYearWindow(s, "nope").has_value());
  // An unknown year gives an empty balance rather than falling back to the active one.
  EXPECT_TRUE(computeBalance(s, "nope", std::nullopt).lines.empty());
  // A cut-off date is kept when it lies inside the window; the day after the year's end yields
  // none.
  EXPECT_EQ(screenInstantDate(window2025(), "2025-05-02").value_or(""), "2025-05-02");
  EXPECT_FALSE(screenInstantDate(window2025(), "2026-01-01").has_value());
}

// What a request or a command names: an id, else the one year ending that year, else the active year.
TEST(Balance, YearNamedByIdEndYearOrActive) {
  Json s = fixture();
  // This year has the id 2024 but ends in 2025. It therefore tests that an id wins over an end
  // year, and it makes "2025" ambiguous, since e25 ends in 2025 too.
  s["exercises"].push_back(Json{{"id", "2024"}, {"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-03-31"}});
  s["exercises"].push_back(Json{{"id", "e27"}, {"fiscalYearStart", "2027-01-01"}, {"fiscalYearEnd", "2027-12-31"}});
  struct Case {
    const char* ref;
    std::string id, code;
  };
  const std::vector<Case> cases = {
      {"", "e25", ""},      {"e27", "e27", ""},  {"2027", "e27", ""},
      {"2024", "2024", ""},  // an id before an end year
      {"2025", "", "EXERCICE_AMBIGU"}, {"2031", "", "EXERCICE_INCONNU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const auto w = resolveYear(s, c.ref);
    // An empty code in the table marks a case that must succeed. Stopping here on a mismatch keeps
    // the lines below from reading a value or refusal that is not there.
    ASSERT_EQ(w.ok(), c.code.empty());
    if (w.ok()) EXPECT_EQ(w.value().id, c.id);
    else EXPECT_EQ(w.refusal().code, c.code);
  }
  EXPECT_EQ(resolveYear(s, "2031").refusal().message, "Aucun exercice « 2031 » dans cette société.");
  // With no active year recorded, an empty reference has nothing to fall back on and must be
  // refused.
  s.erase("activeExerciseId");
  s.erase("fiscalYearEnd");
  EXPECT_EQ(resolveYear(s, "").refusal().message, "Aucun exercice actif : créez ou choisissez un exercice.");
}

TEST(Balance, ToleranceOfHalfACent) {
  const struct {
    double credit;
    // Against a debit of 100, gaps of 0.004 on either side still balance, while gaps of 0.01 do
    // not.
    bool balanced;
  } cases[] = {{99.996, true}, {99.99, false}, {100.004, true}, {100.01, false}};
  for (const auto& c : cases) {
    Json s = fixture();
    // Bank entries and both opening records are emptied so that the single entry below decides the
    // result. The session's opening of 5 on 999 has no counterpart and would tip the balance by
    // itself.
    s["bankAccounts"] = Json::array();
    s["exercises"][0]["bilanOuverture"] = Json::object();
    s["bilanOuverture"] = Json::object();
    s["odManuelles"] = Json::array({od("x", "2025-02-01", Json::array({ln("622", 100, 0), ln("6999", 0, c.credit)}))});
    const BalanceResult r = computeBalance(s, "e25", std::nullopt);
    EXPECT_EQ(r.balanced, c.balanced) << c.credit;
    // 6999 is not in the chart of accounts, so its amount still counts but under a placeholder
    // label.
    EXPECT_EQ(find(r, "6999")->lib, "(compte inconnu)");
  }
}

TEST(Balance, OpeningsSharedSource) {
  // Returns how many opening lines the bank account received and their total debit. The count
  // matters as much as the sum, because an opening taken from both sources would appear as two
  // lines.
  const auto bankOpening = [](double soldeOuverture, const Json& soldes) {
    Json s = fixture();
    s["bankAccounts"][0]["soldeOuverture"] = soldeOuverture;
    s["exercises"][0]["bilanOuverture"]["soldesComptesOuverture"] = soldes;
    double debit = 0;
    int lines = 0;
    for (const auto& l : openingLines(s, window2025()))
      if (l.account == "512001") {
        debit += l.debit;
        ++lines;
      }
    return std::pair{lines, debit};
  };
  EXPECT_EQ(bankOpening(1500, Json{{"512001", 1500}}), (std::pair{1, 1500.0}));  // never counted twice
  EXPECT_EQ(bankOpening(700, Json::object()), (std::pair{1, 700.0}));            // the bank's own stands in
  // A per-account opening of zero counts as absent, so the bank's own 700 is still used.
  EXPECT_EQ(bankOpening(700, Json{{"512001", 0}}), (std::pair{1, 700.0}));
  EXPECT_EQ(bankOpening(0, Json::object()), (std::pair{0, 0.0}));

  // Without per-account openings on the year, the session's record is read, with its dividend instalments.
  Json s = fixture();
  s["exercises"][0].erase("bilanOuverture");
  // The instalments of 400 become a debit on 1209, which offsets the 400 credit on 101. The
  // fixture's bank opening of 1500 supplies the third line.
  s["bilanOuverture"] = Json{{"soldesComptesOuverture", {{"101", -400}}}, {"acomptesDividendes", 400}};
  const auto lines = openingLines(s, window2025());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].account, "1209");
  EXPECT_DOUBLE_EQ(lines[1].debit, 400);
  EXPECT_EQ(lines[1].date, "2025-01-01");
  EXPECT_EQ(lines[2].account, "512001");  // bank's own opening
  // A per-account entry for 120900 takes the place of the instalments even when it is zero, so no
  // 1209 line may be added.
  s["bilanOuverture"]["soldesComptesOuverture"]["120900"] = 0;
  for (const auto& l : openingLines(s, window2025())) EXPECT_NE(l.account, "1209");
}

TEST(Balance, ReversalOfLastYearsAccrual) {
  const struct {
    double accrued, paid;
    bool closingCounterpart;
    double reversed;
  } cases[] = {{80, 50, false, 50}, {80, 120, false, 80}, {80, 50, true, 0}, {0, 50, false, 0}};
  for (const auto& c : cases) {
    Json s = fixture();
    s["exercises"][0]["bilanOuverture"]["soldesComptesOuverture"] = Json{{"168800", -c.accrued}, {"512001", c.accrued}};
    // In the case with no accrual, 512001 opens at zero and the bank's own 1500 would stand in
    // without a counterpart, which would break the balance check at the end.
    s["bankAccounts"][0]["soldeOuverture"] = 0;
    // The interest is split over two entries of half each, so the limit has to apply to their sum.
    // For 50 paid, each entry carries 25.
    Json ods = Json::array({od("i1", "2025-03-01", Json::array({ln("661100", c.paid / 2, 0), ln("401", 0, c.paid / 2)})),
                            od("i2", "2025-04-01", Json::array({ln("661100", c.paid / 2, 0), ln("401", 0, c.paid / 2)}))});
    if (c.closingCounterpart)
      ods.push_back(od("k", "2025-01-01", Json::array({ln("622", 0, 0), ln("401", 0, 0)}), "cloture-interets-courus-contrep"));
    s["odManuelles"] = ods;
    const BalanceResult r = computeBalance(s, "e25", std::nullopt);
    // The source has no key when nothing is reversed, and at() would throw, hence the count first.
    // A reversal adds two lines, one on 168800 and one on 661100.
    EXPECT_EQ(r.countsBySource.count("reclass-int-courus") ? r.countsBySource.at("reclass-int-courus") : 0,
              c.reversed > 0 ? 2 : 0);
    if (c.reversed > 0) {
      // With 80 accrued and 50 paid, 168800 ends at -80 + 50 = -30 and 661100 at 50 - 50 = 0.
      // Accounts whose movements cancel out must still be listed, or find would return null here.
      EXPECT_DOUBLE_EQ(find(r, "168800")->solde, -c.accrued + c.reversed) << c.paid;
      EXPECT_DOUBLE_EQ(find(r, "661100")->solde, c.paid - c.reversed) << c.paid;
    }
    EXPECT_TRUE(r.balanced);
  }
}

TEST(Balance, ComputedLinesComeFromHooks) {
  ComputedLineHooks hooks;
  std::optional<std::string> seen;
  // The hook fills in only dates, accounts and amounts; the balance must file its lines under
  // amort. The pair is balanced, so the books stay balanced as well.
  hooks.depreciation = [](const store::Record&, const YearWindow& w, const std::optional<std::string>&) {
    AssembledLine d, c;
    d.date = c.date = w.end;
    d.account = "6811";
    d.debit = 250;
    c.account = "2813";
    c.credit = 250;
    return std::vector<AssembledLine>{d, c};
  };
  // Adds no lines and only records the cut-off date it is handed, to show that the date reaches
  // the hooks.
  hooks.accruedInterest = [&](const store::Record&, const YearWindow&, const std::optional<std::string>& instant) {
    seen = instant;
    return std::vector<AssembledLine>{};
  };
  const BalanceResult r = computeBalance(fixture(), "e25", "2025-05-02", hooks);
  EXPECT_EQ(r.countsBySource.at("amort"), 2);
  EXPECT_DOUBLE_EQ(find(r, "6811")->debit, 250);
  EXPECT_EQ(find(r, "2813")->sources, std::vector<std::string>{"amort"});
  EXPECT_EQ(seen.value_or(""), "2025-05-02");
  EXPECT_TRUE(r.balanced);
}

TEST(Balance, DemoCompanyBalancesAndItsLedgerAgrees) {
  const Json demo = demoSession();
  const BalanceResult r = computeBalance(demo, "", std::nullopt);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_TRUE(r.balanced);
  // Comparing whole cents is stricter than the balanced flag, which allows a small gap.
  EXPECT_EQ(money::toCents(r.totalDebit), money::toCents(r.totalCredit));

  // The bank account moves by exactly the validated lines (December is left unchecked).
  std::int64_t bank = money::toCents(18450.00);
  for (const auto& t : demo["bankAccounts"][0]["parsed"]["transactions"])
    if (t["date"].get<std::string>() < "20251201") bank += money::toCents(t["amount"].get<double>());
  EXPECT_EQ(money::toCents(find(r, "512001")->solde), bank);

  const YearWindow w = r.window;
  for (const auto& l : r.lines) {
    // Passing the window found by the balance makes both computations cover the same year.
    const AccountLedger g = generalLedger(demo, w, l.account);
    EXPECT_EQ(money::toCents(g.totalDebit), money::toCents(l.debit)) << l.account;
    EXPECT_EQ(money::toCents(g.totalCredit), money::toCents(l.credit)) << l.account;
    EXPECT_EQ(money::toCents(g.solde), money::toCents(l.solde)) << l.account;
  }
}

TEST(Ledger, AccountLinesWithRunningBalance) {
  const Json s = fixture();
  const AccountLedger g = generalLedger(s, window2025(), "512001");
  ASSERT_EQ(g.lines.size(), 3u);
  const struct {
    const char *date, *journal, *ref, *label;
    double debit, credit, cumul;
  } expected[] = {{"2025-01-01", "AN", "", "À-nouveau (report N-1)", 1500, 0, 1500},
                  {"2025-03-10", "BQ", "T1", "PRLV ASSURANCE", 0, 120, 1380},
                  {"2025-04-05", "BQ", "T2", "Loyer \"avril\"; lot 2 — VIR LOYER", 950, 0, 2330}};
  for (std::size_t i = 0; i < g.lines.size(); ++i) {
    EXPECT_EQ(g.lines[i].date, expected[i].date);
    EXPECT_EQ(g.lines[i].journal, expected[i].journal);
    EXPECT_EQ(g.lines[i].ref, expected[i].ref);
    EXPECT_EQ(g.lines[i].label, expected[i].label);
    EXPECT_DOUBLE_EQ(g.lines[i].debit, expected[i].debit);
    EXPECT_DOUBLE_EQ(g.lines[i].credit, expected[i].credit);
    EXPECT_DOUBLE_EQ(g.lines[i].soldeCumule, expected[i].cumul);
  }
  EXPECT_DOUBLE_EQ(g.solde, 2330);
  EXPECT_FALSE(g.lettrable);

  const AccountLedger fees = generalLedger(s, window2025(), "622");
  // Only od1 remains on 622: the 0.001 opening, the draft, the one-line entry and the 2024 entry
  // are all left out.
  ASSERT_EQ(fees.lines.size(), 1u);
  EXPECT_EQ(fees.lines[0].journal, "HA");
  EXPECT_EQ(fees.lines[0].ref, "F-12");
  EXPECT_EQ(fees.lines[0].label, "Honoraires juin");

  // The chart has no 411 yet, so the supplier account is the default. Once the lettering test adds
  // 411 with movements, that one is chosen instead.
  EXPECT_EQ(defaultLedgerAccount(s, window2025()), "401");
  const auto accounts = ledgerAccounts(s, window2025());
  ASSERT_EQ(accounts.size(), 7u);
  EXPECT_EQ(accounts.front(), (std::pair<std::string, std::string>{"101", "Capital"}));
}

TEST(Ledger, LettersEqualDebitAndCredit) {
  Json s = fixture();
  s["pcg"].push_back(Json{{"num", "411"}, {"lib", "Clients"}});
  // The entries are listed latest first, so the ledger has to sort them before pairing. The first
  // debit, of 15 January, takes the only credit, and the equal debit of 1 February stays open.
  s["odManuelles"] = Json::array({od("c", "2025-03-01", Json::array({ln("706", 500, 0), ln("411", 0, 500)})),
                                  od("b", "2025-02-01", Json::array({ln("411", 500, 0), ln("706", 0, 500)})),
                                  od("a", "2025-01-15", Json::array({ln("411", 500, 0), ln("706", 0, 500)}))});
  const AccountLedger g = generalLedger(s, window2025(), "411");
  ASSERT_EQ(g.lines.size(), 3u);
  EXPECT_TRUE(g.lettrable);
  EXPECT_EQ(g.lines[0].date, "2025-01-15");
  EXPECT_EQ(g.lines[0].lettre, "A");
  EXPECT_EQ(g.lines[1].lettre, "");
  EXPECT_EQ(g.lines[2].lettre, "A");
  // The open lines are given as positions in g.lines, so they hold only for that sorted order.
  EXPECT_EQ(g.nonLettrees, std::vector<std::size_t>{1});
  EXPECT_DOUBLE_EQ(g.soldeNonLettre, 500);
  EXPECT_EQ(defaultLedgerAccount(s, window2025()), "411");
}

TEST(Ledger, LettreCodeIsBijectiveBase26) {
  // There is no zero digit: 0 to 25 take one letter, the next 676 values (26 to 701) take two, and
  // 702 starts three. For 52, 52 - 26 = 26, which is one full round of 26 and gives BA.
  const std::pair<std::size_t, const char*> cases[] = {{0, "A"},   {25, "Z"},  {26, "AA"},  {27, "AB"},
                                                       {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [n, code] : cases) EXPECT_EQ(lettreCode(n), code) << n;
}

TEST(Exports, JournalCsv) {
  Json s = fixture();
  // A second bank account: the journal holds every account, in date order across them.
  s["bankAccounts"].push_back(Json::parse(R"({"id": "b2", "compte": "512002", "parsed": {"transactions": [
      {"fitid": "X1", "date": "20250320", "amount": -40, "name": "FRAIS"}]}})"));
  s["pcg"].push_back(Json{{"num", "512002"}, {"lib", "Livret"}});
  s["ecritures"]["b2::X1"] = Json::parse(R"({"label": "", "validated": "20250321",
      "lines": [{"account": "622", "debit": 40, "credit": 0}, {"account": "512002", "debit": 0, "credit": 40}]})");
  // Rows end in CRLF, and each entry closes with a total row and an empty one. Amounts have two
  // decimals and a comma, with the unused side left blank. A field holding a semicolon or a quote
  // is quoted, with inner quotes doubled. Openings do not appear.
  const std::string expected =
      "Date;Journal;N° écriture;Libellé;N° compte;Compte;Débit;Crédit\r\n"
      "10/03/2025;Banque;BQ000001;PRLV ASSURANCE;616000;Primes d'assurance;120,00;\r\n"
      "10/03/2025;Banque;BQ000001;PRLV ASSURANCE;512001;Banque;;120,00\r\n"
      ";;BQ000001;— Total écriture —;;;120,00;120,00\r\n"
      "\r\n"
      "20/03/2025;Banque;BQ000002;FRAIS;622;Honoraires;40,00;\r\n"
      "20/03/2025;Banque;BQ000002;FRAIS;512002;Livret;;40,00\r\n"
      ";;BQ000002;— Total écriture —;;;40,00;40,00\r\n"
      "\r\n"
      "05/04/2025;Banque;BQ000003;\"Loyer \"\"avril\"\"; lot 2 — VIR LOYER\";512001;Banque;950,00;\r\n"
      "05/04/2025;Banque;BQ000003;\"Loyer \"\"avril\"\"; lot 2 — VIR LOYER\";706;\"Loyers;charges\";;950,00\r\n"
      ";;BQ000003;— Total écriture —;;;950,00;950,00\r\n"
      "\r\n"
      "30/06/2025;Opérations Diverses;OD000001;Honoraires juin;622;Honoraires;300,50;\r\n"
      "30/06/2025;Opérations Diverses;OD000001;Honoraires juin;401;Fournisseurs;;300,50\r\n"
      ";;OD000001;— Total écriture —;;;300,50;300,50\r\n"
      "\r\n";
  EXPECT_EQ(journalCsv(s, window2025()), expected);
}

TEST(Exports, BalanceCsv) {
  // Unlike the journal, amounts are not padded (300,5), zeros are written out, and a semicolon
  // inside a label becomes a space instead of causing quotes.
  const std::string expected =
      "N° compte;Libellé;Débit;Crédit;Solde\r\n"
      "101;Capital;0;1000;-1000\r\n"
      "401;Fournisseurs;0;300,5;-300,5\r\n"
      "4551;Associés - Comptes courants;0;500;-500\r\n"
      "512001;Banque;2450;120;2330\r\n"
      "616000;Primes d'assurance;120;0;120\r\n"
      "622;Honoraires;300,5;0;300,5\r\n"
      "706;Loyers charges;0;950;-950\r\n";
  EXPECT_EQ(balanceCsv(computeBalance(fixture(), "e25", std::nullopt)), expected);
}

// Generated books: whatever the entries, a year's balance stays balanced and the ledger agrees with it.
TEST(Balance, GeneratedBooksStayBalanced) {
  // The fixed seed makes runs repeatable with a given standard library. The distributions may draw
  // other values under another one, so the checks below must not rely on particular entries.
  std::mt19937 rng(20250101);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<std::string> accounts = {"401", "411", "4551", "606100", "615000", "622", "661100", "706", "6999"};
  Json s = fixture();
  // The two openings cancel out, and listing 512001 keeps the bank's own 1500 from being used.
  s["exercises"][0]["bilanOuverture"]["soldesComptesOuverture"] = Json{{"101", -5000.01}, {"512001", 5000.01}};
  Json transactions = Json::array(), ecritures = Json::object(), ods = Json::array();
  const auto amount = [&](std::int64_t cents) -> Json {
    const double v = money::fromCents(cents);
    if (pick(0, 3) == 0) {  // some amounts stored as French text
      // Adding 100 before dropping the first digit keeps the leading zero of the cents: 12305
      // gives "123", then "105" without its 1, so "123,05".
      std::string t = std::to_string(cents / 100) + "," + std::to_string(100 + cents % 100).substr(1);
      return t;
    }
    return v;
  };
  for (int i = 0; i < 200; ++i) {
    const int month = pick(1, 14);  // 13 and 14: outside the year
    const std::string day = month <= 12 ? (month < 10 ? "2025-0" : "2025-") + std::to_string(month) + "-15"
                                        : "2026-0" + std::to_string(month - 12) + "-15";
    const int parts = pick(1, 3);
    std::vector<std::int64_t> shares;
    std::int64_t total = 0;
    // emplace_back returns the new element, so the share is stored and added to the total in one
    // step. Summing in cents keeps the counterpart exact.
    for (int p = 0; p < parts; ++p) total += shares.emplace_back(pick(1, 500000));
    const bool in = pick(0, 1) == 1;  // money in or out
    Json lines = Json::array();
    for (auto c : shares) {
      const std::string acc = accounts[static_cast<std::size_t>(pick(0, static_cast<int>(accounts.size()) - 1))];
      lines.push_back(in ? Json{{"account", acc}, {"debit", 0}, {"credit", amount(c)}}
                         : Json{{"account", acc}, {"debit", amount(c)}, {"credit", 0}});
    }
    // About one entry in five gets a null validation and is therefore a draft that must not count.
    const Json validated = pick(0, 4) == 0 ? Json() : Json("2026-01-10T00:00:00.000Z");
    if (i % 2 == 0) {
      const std::string fitid = "G" + std::to_string(i);
      std::string compact = day;
      compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
      transactions.push_back(Json{{"fitid", fitid}, {"date", compact}, {"amount", money::fromCents(in ? total : -total)}});
      // The bank line carries the whole total on the side opposite the shares, which balances the
      // entry by construction.
      lines.push_back(in ? ln("512001", money::fromCents(total), 0) : ln("512001", 0, money::fromCents(total)));
      // The key joins the bank account's id and the transaction's fitid, which is how an entry
      // finds its transaction.
      ecritures["b1::" + fitid] = Json{{"label", fitid}, {"validated", validated}, {"lines", lines}};
    } else {
      lines.push_back(in ? ln("401", money::fromCents(total), 0) : ln("401", 0, money::fromCents(total)));
      Json o = od("g" + std::to_string(i), day, lines);
      o["validated"] = validated;
      ods.push_back(o);
    }
  }
  s["bankAccounts"][0]["parsed"]["transactions"] = transactions;
  s["ecritures"] = ecritures;
  s["odManuelles"] = ods;

  const BalanceResult r = computeBalance(s, "e25", std::nullopt);
  // Guards against a run that passes because nearly everything was filtered out. Of 100 bank
  // entries, about 100 × 12/14 × 4/5 = 69 count, with three lines each on average, so roughly 206
  // lines are expected.
  EXPECT_GT(r.countsBySource.at("banque"), 100);
  EXPECT_GT(r.countsBySource.at("od"), 100);
  EXPECT_EQ(money::toCents(r.totalDebit), money::toCents(r.totalCredit));
  EXPECT_TRUE(r.balanced);
  for (const auto& l : r.lines) {
    const AccountLedger g = generalLedger(s, r.window, l.account);
    EXPECT_EQ(money::toCents(g.solde), money::toCents(l.solde)) << l.account;
  }
}

namespace {

// Lettering as first written: each debit compared with every credit, in line order.
std::vector<std::string> letteredOneByOne(const std::vector<LedgerLine>& lines) {
  // Serves as the reference result for the ledger's own lettering. It is quadratic, which is
  // acceptable for the few hundred lines it is given.
  std::vector<std::string> out(lines.size());
  std::vector<bool> matched(lines.size(), false);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].debit <= money::kTolerance || matched[i]) continue;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      // A line may carry both a debit and a credit, so it has to be kept from pairing with itself.
      // The first free credit in line order wins, which settles ties between equal amounts.
      if (j == i || matched[j] || lines[j].credit <= money::kTolerance ||
          !money::amountsEqual(lines[i].debit, lines[j].credit))
        continue;
      matched[i] = matched[j] = true;
      // Codes are numbered by the order in which debits find a partner; a debit left without one
      // uses up no code.
      out[i] = out[j] = lettreCode(pairs++);
      break;
    }
  }
  return out;
}

Json tiersBooks(int entries, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Json s = fixture();
  s["pcg"].push_back(Json{{"num", "411"}, {"lib", "Clients"}});
  Json ods = Json::array();
  // Chosen around the tolerance: 500 and 500.004 differ by less than half a cent, 80 and 80.01 by
  // a whole one, and 0.004 is itself negligible. Few distinct values means many competing matches.
  const double amounts[] = {500, 500.004, 120.5, 80, 80.01, 0.004, 1999.99};
  for (int i = 0; i < entries; ++i) {
    const double a = amounts[pick(0, 6)];
    // Days run from 10 to 28, so they have two digits and exist in every month. Months cycle with
    // i, so entries are not created in date order.
    const std::string day = "2025-" + std::string(1 + i % 12 < 10 ? "0" : "") + std::to_string(1 + i % 12) + "-" +
                            std::to_string(10 + pick(0, 18));
    Json lines = pick(0, 1) ? Json::array({ln("411", a, 0), ln("706", 0, a)}) : Json::array({ln("512001", a, 0), ln("411", 0, a)});
    if (pick(0, 20) == 0) lines = Json::array({ln("411", a, a), ln("706", 0, 0)});  // both sides on one line
    ods.push_back(od("t" + std::to_string(i), day, lines));
  }
  s["odManuelles"] = ods;
  return s;
}

}  // namespace

TEST(Ledger, LetteringPairsAsEachDebitWithEveryCreditDid) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const Json s = tiersBooks(300, seed);
    const AccountLedger g = generalLedger(s, window2025(), "411");
    ASSERT_GT(g.lines.size(), 250u);
    const auto expected = letteredOneByOne(g.lines);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < g.lines.size(); ++i) {
      EXPECT_EQ(g.lines[i].lettre, expected[i]) << seed << " line " << i;
      // A line with neither side above the tolerance gets no letter, yet it does not count as open
      // either.
      if (expected[i].empty() && (g.lines[i].debit > money::kTolerance || g.lines[i].credit > money::kTolerance))
        open.push_back(i);
    }
    EXPECT_EQ(g.nonLettrees, open) << seed;
  }
}

// 20 000 lines on one customer account: each debit compared with every credit took minutes.
TEST(Ledger, LettersTwentyThousandLinesOfOneAccount) {
  Json s = fixture();
  s["pcg"].push_back(Json{{"num", "411"}, {"lib", "Clients"}});
  Json ods = Json::array();
  for (int i = 0; i < 10000; ++i) {
    // Amounts run from 10 to 10009 without repeats, so each debit has exactly one matching credit.
    const double a = 10 + i;  // every invoice paid once, the payment a month later
    ods.push_back(od("f" + std::to_string(i), "2025-03-01", Json::array({ln("411", a, 0), ln("706", 0, a)})));
    ods.push_back(od("p" + std::to_string(i), "2025-04-01", Json::array({ln("512001", a, 0), ln("411", 0, a)})));
  }
  s["odManuelles"] = ods;
  const AccountLedger g = generalLedger(s, window2025(), "411");
  ASSERT_EQ(g.lines.size(), 20000u);
  EXPECT_TRUE(g.nonLettrees.empty());
  EXPECT_EQ(g.lines[0].lettre, "A");
  // The invoices fill positions 0 to 9999 and the payments the rest, each in creation order, since
  // lines of equal date must keep it. The last invoice thus forms pair 9999, coded NTP, and the
  // last line is its payment.
  EXPECT_EQ(g.lines[9999].lettre, lettreCode(9999));
  EXPECT_EQ(g.lines[19999].lettre, lettreCode(9999));
}
