/*
 * Checks that the demonstration company is coherent as accounting data, then that addDemoCompany
 * adds it once and makes it active. demoSession() supplies the record, and a statement line is
 * matched to its entry by the key "bank_demo::" followed by its fitid. The tests compare amounts
 * as whole cents, and cover the entries, the statement balance, the opening balances, the loan,
 * the chart and the rents. The last test goes through a workspace instead, with an edit made
 * between two additions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/money.hpp"
#include "ledger/demo.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// Whole cents add up exactly, so the sums below can be compared with equality, which sums of
// doubles would not allow.
std::int64_t cents(const Json& v) { return money::toCents(v.get<double>()); }

const Json& bankAccount(const Json& s) { return s["bankAccounts"][0]; }
const Json& transactions(const Json& s) { return bankAccount(s)["parsed"]["transactions"]; }

// Opening balances are signed, debits positive and credits negative (the loan is held as a
// negative amount), so a balanced opening adds up to 0.
std::int64_t openingSum(const Json& bilan) {
  std::int64_t sum = 0;
  for (const auto& item : bilan["soldesComptesOuverture"].items()) sum += cents(item.value());
  return sum;
}

// Luhn check, read from the right: every second digit is doubled, less 9 when that exceeds 9, and
// the total must be a multiple of 10. For "18": 8 + 2 = 10, valid.
bool luhn(const std::string& digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 == 0;
}

}  // namespace

// Loading the demonstration must change nothing in it. If normaliseSession gains a step that adds
// or rewrites a member, demoSession has to follow; the failure message prints the difference.
TEST(DemoSession, NormalisesToItself) {
  const Json demo = demoSession();
  auto rng = ids::seededRng(7);
  const auto again = normaliseSession(demo, LoadContext{"2026-06-30", *rng});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == demo) << Json::diff(demo, *again).dump();
}

TEST(DemoSession, IdentityIsAFictitiousSciAtCorporateTax) {
  const Json societe = demoSession()["societe"];
  EXPECT_EQ(societe["regimeId"], "sci_is");
  EXPECT_EQ(societe["formeJuridique"], "SCI");
  EXPECT_EQ(societe["regimeFiscal"], "IS");
  const std::string siren = societe["siren"], siret = societe["siret"];
  EXPECT_EQ(siren.size(), 9u);
  EXPECT_TRUE(luhn(siren));
  // The check digit has to hold twice, for the first nine digits alone and for all fourteen
  // together.
  EXPECT_EQ(siret, siren + "00017");
  EXPECT_TRUE(luhn(siret));
}

TEST(DemoSession, EveryEntryBalancesWithItsBankLine) {
  const Json s = demoSession();
  const Json& entries = s["ecritures"];
  // With equal counts and distinct fitids, finding an entry for each line below also proves that
  // no entry lacks a line.
  ASSERT_EQ(entries.size(), transactions(s).size());
  for (const auto& t : transactions(s)) {
    const std::string key = "bank_demo::" + t["fitid"].get<std::string>();
    ASSERT_TRUE(entries.contains(key)) << key;
    std::int64_t debit = 0, credit = 0, bank = 0;
    int bankLines = 0;
    for (const auto& l : entries[key]["lines"]) {
      const std::int64_t d = cents(l["debit"]), c = cents(l["credit"]);
      // Exactly one side of a line is filled, and with a positive amount.
      EXPECT_TRUE((d > 0 && c == 0) || (d == 0 && c > 0)) << key;
      debit += d;
      credit += c;
      if (l["account"] == "512001") {
        ++bankLines;
        // Debit minus credit on the bank account carries the sign of the statement: a payment of
        // -84.20 is a credit of 84.20.
        bank += d - c;
      }
    }
    EXPECT_EQ(debit, credit) << key;
    EXPECT_EQ(bankLines, 1) << key;
    EXPECT_EQ(bank, cents(t["amount"])) << key;
  }
}

TEST(DemoSession, StatementClosesOnOpeningPlusMovements) {
  const Json s = demoSession();
  const Json& parsed = bankAccount(s)["parsed"];
  const std::int64_t opening = cents(s["bilanOuverture"]["soldesComptesOuverture"]["512001"]);
  EXPECT_EQ(opening, cents(s["bilanOuverture"]["soldeBanqueOuverture"]));
  std::int64_t sum = 0;
  std::string previous;
  for (const auto& t : transactions(s)) {
    sum += cents(t["amount"]);
    // Dates are YYYYMMDD, so text order is time order, and the fitid settles lines of the same
    // day. The strict comparison also rejects a repeated pair; the empty start lets the first line
    // pass.
    const std::string order = t["date"].get<std::string>() + t["fitid"].get<std::string>();
    EXPECT_LT(previous, order);
    previous = order;
    EXPECT_GE(t["date"].get<std::string>(), parsed["period"]["start"].get<std::string>());
    EXPECT_LE(t["date"].get<std::string>(), parsed["period"]["end"].get<std::string>());
  }
  EXPECT_EQ(cents(parsed["balance"]), opening + sum);
  // The opening lives in the per-account map; the account's own would count it a second time.
  EXPECT_EQ(cents(bankAccount(s)["soldeOuverture"]), 0);
}

TEST(DemoSession, OpeningBalancesBalance) {
  const Json s = demoSession();
  ASSERT_EQ(s["exercises"].size(), 1u);
  const Json& year = s["exercises"][0];
  EXPECT_EQ(s["activeExerciseId"], year["id"]);
  // The opening is stored twice, on the session and on the year, and the two copies must agree.
  EXPECT_EQ(year["bilanOuverture"], s["bilanOuverture"]);
  EXPECT_EQ(openingSum(s["bilanOuverture"]), 0);
  EXPECT_EQ(openingSum(year["bilanOuverture"]), 0);
}

TEST(DemoSession, LoanCapitalRisesAndInterestFalls) {
  const Json s = demoSession();
  std::vector<std::map<std::string, std::int64_t>> instalments;
  for (const auto& t : transactions(s)) {
    if (t["name"] != "PRLV SEPA CREDIT IMMOBILIER ECH PRET 0452187") continue;
    // Net debit per account, so capital, interest and insurance come out positive and the bank
    // negative.
    std::map<std::string, std::int64_t> split;
    for (const auto& l : s["ecritures"]["bank_demo::" + t["fitid"].get<std::string>()]["lines"])
      split[l["account"].get<std::string>()] += cents(l["debit"]) - cents(l["credit"]);
    instalments.push_back(split);
  }
  ASSERT_EQ(instalments.size(), 12u);
  // Starts at 1 because each instalment is compared with the previous one. Insurance is compared
  // with the first, as it does not vary.
  for (std::size_t i = 1; i < instalments.size(); ++i) {
    EXPECT_GT(instalments[i]["164100"], instalments[i - 1]["164100"]) << i;
    EXPECT_LT(instalments[i]["661100"], instalments[i - 1]["661100"]) << i;
    EXPECT_EQ(instalments[i]["616000"], instalments[0]["616000"]) << i;
  }
  std::int64_t repaid = 0;
  for (auto& split : instalments) repaid += split["164100"];
  // The debt is a credit balance, hence the minus sign. It must exceed the year's repayments, so
  // that the loan is still running at the end.
  const std::int64_t due = -cents(s["bilanOuverture"]["soldesComptesOuverture"]["164100"]);
  EXPECT_GT(due, repaid);
}

TEST(DemoSession, EveryAccountUsedIsInTheChart) {
  const Json s = demoSession();
  // Membership is by exact number: an entry on 616000 is not covered by a chart that holds just
  // 616.
  std::set<std::string> chart;
  for (const auto& a : s["pcg"]) chart.insert(a["num"].get<std::string>());
  for (const auto& [key, entry] : s["ecritures"].items())
    for (const auto& l : entry["lines"]) EXPECT_TRUE(chart.count(l["account"].get<std::string>())) << key;
  for (const auto& [account, amount] : s["bilanOuverture"]["soldesComptesOuverture"].items())
    EXPECT_TRUE(chart.count(account)) << account;
}

TEST(DemoSession, MonthlyRentsAndDecemberLeftToCheck) {
  const Json s = demoSession();
  std::map<std::string, std::set<std::string>> rentMonths;
  int unvalidated = 0;
  for (const auto& t : transactions(s)) {
    const std::string date = t["date"];
    const Json& entry = s["ecritures"]["bank_demo::" + t["fitid"].get<std::string>()];
    const std::string name = t["name"];
    if (name.find("LOYER") != std::string::npos) {
      // Characters 4 and 5 of YYYYMMDD are the month, "03" in 20250315. A set is used so that two
      // rents in one month cannot hide a missing month.
      rentMonths[name].insert(date.substr(4, 2));
      // Money received debits the bank first, so the income account is on the second line.
      EXPECT_EQ(entry["lines"][1]["account"], "706") << name;
    }
    if (date.substr(4, 2) == "12") {
      EXPECT_TRUE(entry["validated"].is_null()) << date;
      ++unvalidated;
    } else {
      EXPECT_EQ(entry["validated"], date);
    }
  }
  ASSERT_EQ(rentMonths.size(), 2u);
  for (const auto& [name, months] : rentMonths) EXPECT_EQ(months.size(), 12u) << name;
  EXPECT_GT(unvalidated, 0);
}

TEST(DemoCompany, AddedOnceAndMadeActive) {
  auto rng = ids::seededRng(11);
  const OpContext ctx{1767225600000, "2026-01-01", *rng};
  NewCompany martin;
  martin.denomination = "SCI Martin";
  auto first = createCompany(store::Workspace{}, martin, ctx);
  ASSERT_TRUE(first.ok());
  const std::string other = first.value().id;

  auto added = addDemoCompany(first.value().workspace, ctx);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added.value().id, kDemoSessionId);
  EXPECT_EQ(added.value().workspace.sessions.size(), 2u);
  EXPECT_EQ(added.value().workspace.activeSessionId, kDemoSessionId);
  EXPECT_EQ(added.value().workspace.find(kDemoSessionId)->record, demoSession());

  // Back on the other company, with the demonstration edited: adding it again keeps the edit.
  auto renamed = renameCompany(added.value().workspace, kDemoSessionId, "Ma démo");
  ASSERT_TRUE(renamed.ok());
  // Leaves the demonstration inactive, so that the final check shows the second addition making it
  // active again.
  auto away = switchCompany(renamed.value(), other);
  ASSERT_TRUE(away.ok());
  auto again = addDemoCompany(away.value(), ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().workspace.sessions.size(), 2u);
  EXPECT_EQ(again.value().workspace.activeSessionId, kDemoSessionId);
  EXPECT_EQ(again.value().workspace.find(kDemoSessionId)->record["societe"]["denomination"], "Ma démo");
}
