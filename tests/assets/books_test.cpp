/*
 * Fills a company with 25 random buildings plus some works and furniture, once over a twelve-month
 * year and once over an eighteen-month one, then reads its books in several ways and requires them
 * to agree. Each operation takes a workspace and hands back a new one, so the result has to be
 * stored in ws before the next call. The trial balance, general ledger and journal then receive
 * the same depreciation hooks, which is what makes their figures comparable.
 */
#include <gtest/gtest.h>

#include <random>

#include "assets/buildings.hpp"
#include "assets/schedule.hpp"
#include "core/money.hpp"
#include "ledger/balance.hpp"
#include "ledger/companies.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using store::Workspace;

// Random buildings over a regular and an irregular fiscal year: the trial balance with their computed charge
// stays balanced, the ledger agrees with it account by account, and the journal carries one balanced entry per
// building that depreciates.
TEST(BuildingsInTheBooks, RandomBuildingsKeepTheBalanceBalanced) {
  // The fixed seed makes a failure repeatable with the same standard library;
  // uniform_int_distribution may draw other values in another implementation.
  std::mt19937 gen(20260611);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  const char* types[] = {"maison", "appartement", "immeuble", "bureau", "commercial", "mixte", "entrepot", "hotel",
                         "parking", "terrain", "autre"};
  for (const auto& [start, end] : {std::pair{"2025-01-01", "2025-12-31"}, std::pair{"2024-07-01", "2025-12-31"}}) {
    auto rng = ids::seededRng(static_cast<std::uint64_t>(pick(1, 1000)));
    ledger::OpContext ctx{1767225600000, "2026-01-01", *rng};
    ledger::NewCompany in;
    in.denomination = "SCI Aléatoire";
    in.yearStart = start;
    in.yearEnd = end;
    auto made = ledger::createCompany(Workspace{}, in, ctx);
    ASSERT_TRUE(made.ok());
    Workspace ws = made.value().workspace;
    const std::string id = made.value().id;
    int expectedEntries = 0;
    for (int i = 0; i < 25; ++i) {
      const int month = pick(1, 12);
      // Days run from 10 to 28, so they need no padding and exist in February too. The latest
      // possible date, 2025-12-28, still falls before the end of both years.
      const std::string day = std::to_string(pick(2000, 2025)) + (month < 10 ? "-0" : "-") + std::to_string(month) + "-" +
                              std::to_string(pick(10, 28));
      Json fields{{"label", "Bien " + std::to_string(i)}, {"typologie", types[pick(0, 10)]},
                  {"prix", pick(1, 900000) + pick(0, 99) / 100.0}, {"frais", pick(0, 50000) + pick(0, 99) / 100.0},
                  {"acquisitionDate", day}, {"prorataTemporis", pick(0, 1) ? "jours360" : "mensuel"}};
      auto b = assets::createBuilding(ws, id, fields, ctx);
      ASSERT_TRUE(b.ok()) << b.refusal().message;
      ws = b.value().first;
      const std::string bienId = b.value().second.idText();
      for (int k = pick(0, 3); k > 0; --k) {
        auto item = assets::addItem(ws, id, bienId, pick(0, 1) ? assets::ItemKind::travaux : assets::ItemKind::mobilier,
                                    Json{{"montant", pick(1, 40000) + pick(0, 99) / 100.0}, {"duree", pick(1, 15)}}, ctx);
        ASSERT_TRUE(item.ok()) << item.refusal().message;
        ws = item.value().first;
      }
    }
    const store::Record& session = ws.find(id)->record;
    const auto w = *ledger::fiscalYearWindow(session, "");
    const ledger::ComputedLineHooks hooks{assets::depreciationLines, {}};
    const auto r = ledger::computeBalance(session, w.id, std::nullopt, hooks);
    EXPECT_TRUE(r.balanced) << start;
    EXPECT_EQ(money::toCents(r.totalDebit), money::toCents(r.totalCredit)) << start;
    EXPECT_GT(r.countsBySource.at("amort"), 10) << start;
    for (const auto& l : r.lines) {
      // Compared in whole cents, so noise in the last binary digits of a sum does not count as a
      // difference.
      const auto g = ledger::generalLedger(session, w, l.account, hooks);
      EXPECT_EQ(money::toCents(g.solde), money::toCents(l.solde)) << l.account;
    }
    // A building with a charge has one 6811 line and one without has none, so the expected number
    // is counted here instead of being taken as 25.
    for (const auto& l : r.assembled)
      if (l.source == "amort" && l.account == "6811") ++expectedEntries;
    const auto journal = ledger::journalEntries(session, w, hooks);
    // Nothing else was booked in this company, so the computed entries make up the whole journal.
    EXPECT_EQ(static_cast<int>(journal.size()), expectedEntries);
    for (const auto& e : journal) {
      EXPECT_EQ(money::toCents(e.debit), money::toCents(e.credit)) << e.label;
      EXPECT_EQ(e.date, w.end);
    }
  }
}
