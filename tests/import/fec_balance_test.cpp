/*
 * Checks the balance drawn from a FEC: totals per account in whole cents, and the entries whose
 * debit and credit differ. It can be reached by reading the file whole and calling fecBalance, or
 * by letting scanFec hand each line to a FecBalancer and calling finish() after the last one. Both
 * routes must agree. Lines belong to the same entry when journal, number and date match, wherever
 * they stand in the file.
 */
#include <gtest/gtest.h>

#include "import/fec.hpp"
#include "import/fec_import.hpp"

using namespace corvanel;
using namespace corvanel::import;

namespace {

const std::string kHeader =
    "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|PieceDate|"
    "EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\n";

// The date appears twice, as entry date and as piece date; the last test replaces both.
std::string line(const std::string& j, const std::string& n, const std::string& account, const std::string& d,
                 const std::string& c) {
  return j + "|" + j + "|" + n + "|20250105|" + account + "|Compte " + account + "|||P|20250105|L|" + d + "|" + c +
         "||||||\n";
}

TEST(FecBalance, AddsInCentsPerAccountAndNamesUnbalancedEntries) {
  std::string text = kHeader;
  // 0,10 three hundred times: floating sums drift, cents do not.
  for (int i = 0; i < 300; ++i) text += line("BQ", std::to_string(i), "627", "0,10", "0,00") + line("BQ", std::to_string(i), "512", "0,00", "0,10");
  text += line("OD", "1", "601", "10,00", "0,00") + line("OD", "1", "401", "0,00", "9,99");
  // The same number in two journals is two entries.
  text += line("AC", "1", "601", "5,00", "0,00") + line("AC", "1", "401", "0,00", "5,00");
  const FecRead read = readFec(text);  // the balance views into it
  const FecBalance b = fecBalance(read);
  // Accounts come out sorted by number: 401, 512, 601, 627.
  ASSERT_EQ(b.accounts.size(), 4u);
  EXPECT_EQ(b.accounts[0].account, "401");
  // 9,99 from OD and 5,00 from AC.
  EXPECT_EQ(b.accounts[0].creditCents, 1499);
  EXPECT_EQ(b.accounts[2].account, "601");
  EXPECT_EQ(b.accounts[3].account, "627");
  EXPECT_EQ(b.accounts[3].debitCents, 3000);
  // 300 entries of two lines, plus two entries of two lines: 604 lines, 302 entries.
  EXPECT_EQ(b.nbLines, 604u);
  EXPECT_EQ(b.nbEntries, 302u);
  ASSERT_EQ(b.unbalanced.size(), 1u);
  EXPECT_EQ(b.unbalanced[0].journalCode, "OD");
  // 1000 - 999 cents.
  EXPECT_EQ(b.unbalanced[0].gapCents, 1);
  EXPECT_EQ(b.debitCents - b.creditCents, 1);
  EXPECT_FALSE(b.ok());
}

TEST(FecBalance, LineByLineGivesTheSameBalanceWhenAnEntrysLinesAreApart) {
  // OD 1 is split by OD 2: the entry is still one entry, and balanced.
  const std::string text = kHeader + line("OD", "1", "601", "10,00", "0,00") + line("OD", "2", "606", "3,00", "0,00") +
                           line("OD", "1", "401", "0,00", "10,00") + line("OD", "2", "401", "0,00", "2,00");
  FecBalancer streamed;
  const FecRead scanned = scanFec(text, [&](const FecLine& l) { streamed.add(l); });
  // The scan passes lines on without keeping entries, so the balance has to be gathered in the
  // callback.
  EXPECT_TRUE(scanned.entries.empty());
  const FecBalance b = streamed.finish();
  const FecRead read = readFec(text);
  const FecBalance whole = fecBalance(read);
  EXPECT_EQ(b.nbEntries, 2u);
  ASSERT_EQ(b.unbalanced.size(), 1u);
  EXPECT_EQ(b.unbalanced[0].ecritureNum, "2");
  // Entry 2 has 300 cents of debit against 200 of credit.
  EXPECT_EQ(b.unbalanced[0].gapCents, 100);
  ASSERT_EQ(b.accounts.size(), whole.accounts.size());
  for (std::size_t i = 0; i < b.accounts.size(); ++i) {
    EXPECT_EQ(b.accounts[i].account, whole.accounts[i].account);
    // What must agree is the net of each account, debit less credit.
    EXPECT_EQ(b.accounts[i].debitCents - b.accounts[i].creditCents, whole.accounts[i].debitCents - whole.accounts[i].creditCents);
  }
  EXPECT_EQ(scanned.dateMin, read.dateMin);
}

// `fec balance` on a file numbering every entry "0": each day is its own entry, and an impossible date is
// reported, not added.
TEST(FecBalance, EntriesAreTheirDaysAndAnImpossibleDateIsReported) {
  const auto dated = [](const std::string& d, const std::string& account, const std::string& debit, const std::string& credit) {
    std::string l = line("OD", "0", account, debit, credit);
    // The search resumes after the inserted date. Without that step, replacing 20250105 by itself
    // would find the same place again and never end.
    for (std::size_t at = 0; (at = l.find("20250105", at)) != std::string::npos; at += d.size()) l.replace(at, 8, d);
    return l;
  };
  const std::string text = kHeader + dated("20250105", "601", "10,00", "0,00") + dated("20250106", "401", "0,00", "10,00") +
                           dated("20250230", "401", "0,00", "4,00");
  FecBalancer streamed;
  const FecRead scanned = scanFec(text, [&](const FecLine& l) { streamed.add(l); });
  const FecBalance b = streamed.finish();
  // Three lines in the file, but the one dated 30 February is left out of the balance.
  EXPECT_EQ(b.nbLines, 2u);
  EXPECT_EQ(b.nbEntries, 2u);
  ASSERT_EQ(b.unbalanced.size(), 2u);  // together they would balance: apart, neither does
  EXPECT_EQ(b.unbalanced[0].date, 20250105u);
  EXPECT_EQ(scanned.errors, std::vector<std::string>{"Ligne 4 : date invalide « 20250230 »."});
  ASSERT_EQ(scanned.unread.size(), 1u);
  EXPECT_EQ(scanned.unread[0].lineNumber, 4u);
}

}  // namespace
