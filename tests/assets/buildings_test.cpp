/*
 * Checks how buildings and their works or furniture are created, edited and refused, and how
 * computed depreciation lines enter the books. The operations return either a refusal with a code
 * or a pair of the new workspace and the object made. A test that wants to build on a result puts
 * that workspace back into b.ws; one that only probes leaves b.ws alone, so the next call starts
 * from the same state. The last test works on the installed hooks, which are shared beyond the
 * test and have to be cleared again.
 */
#include <gtest/gtest.h>

#include "tests/support/company_books.hpp"

#include "assets/buildings.hpp"
#include "ledger/balance.hpp"
#include "ledger/companies.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::assets;
using store::Workspace;

namespace {

// A company with the calendar year 2025 and fixed id seed and clock, so that ids and dates do not
// depend on when the tests run.
struct Books : fixtures::CompanyBooks {
  Books() : CompanyBooks("SCI des Lilas", "2025-01-01", "2025-12-31", 11, 1767225600000, "2026-01-01") {
  }
  const store::Record& record() const { return rec(); }
};

}  // namespace

TEST(Buildings, ANewBuildingTakesItsTypeTemplateAndLandShare) {
  Books b;
  auto r = createBuilding(b.ws, b.id,
                          Json{{"label", "12 rue des Lilas"}, {"typologie", "maison"}, {"prix", 200000},
                               {"frais", "15 000,50"}, {"acquisitionDate", "2025-06-13"}},
                          b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value().first;
  const auto stored = buildingsOf(b.record());
  ASSERT_EQ(stored.size(), 1u);
  const auto& bien = stored[0];
  EXPECT_TRUE(bien.idText().starts_with("bien_"));
  EXPECT_EQ(bien.price(), 200000);
  // The costs were sent as French text, with a space for thousands and a comma for decimals, and
  // are read as the number 15000.5.
  EXPECT_EQ(bien.costs(), 15000.5);
  // The request named neither a land share nor components, so these values come from the template
  // of the type maison.
  EXPECT_DOUBLE_EQ(bien.landShare(), 0.30);
  ASSERT_EQ(bien.components().size(), 4u);
  EXPECT_EQ(bien.components()[0].idText(), "c_gros_oeuvre");
  EXPECT_EQ(bien.components()[0].years(), 40);
  EXPECT_TRUE(ledger::jsonutil::arrayRef(b.record(), "biens")[0]["dateCession"].is_null());

  // Land alone: the single fallback component, nothing depreciable.
  auto land = createBuilding(b.ws, b.id, Json{{"label", "Terrain"}, {"typologie", "terrain"}, {"amortDureeBati", 30}}, b.ctx);
  // A building can be made without a price or a purchase date. The result is not stored in b.ws,
  // because only the returned building is looked at.
  ASSERT_TRUE(land.ok());
  ASSERT_EQ(land.value().second.components().size(), 1u);
  EXPECT_EQ(land.value().second.components()[0].idText(), "c_bati");
  // The 30 years come from amortDureeBati in the request, which sets the duration of the fallback
  // component.
  EXPECT_EQ(land.value().second.components()[0].years(), 30);
  EXPECT_EQ(land.value().second.landShare(), 1.0);
}

TEST(Buildings, WhatCannotBeReadIsRefusedInFrenchAndNothingChanges) {
  Books b;
  auto made = createBuilding(b.ws, b.id, Json{{"label", "Bureau"}, {"typologie", "bureau"}, {"prix", 100000}}, b.ctx);
  ASSERT_TRUE(made.ok());
  b.ws = made.value().first;
  const std::string bienId = made.value().second.idText();
  // Each case sends one unreadable or out-of-range field to a building that is otherwise valid, so
  // the code returned can only come from that field. Shares above 1 are refused both for the land
  // (1.2) and for a component (2), a duration has to be a whole number of years (12.5 is not), and
  // 2025-02-30 has the right form but is no calendar day.
  struct Case {
    Json fields;
    const char* code;
  } cases[] = {
      {Json{{"label", ""}}, "BIEN_SANS_NOM"},
      {Json{{"prix", "douze"}}, "MONTANT_ILLISIBLE"},
      {Json{{"prix", -5}}, "MONTANT_NEGATIF"},
      {Json{{"acquisitionDate", "2025-02-30"}}, "DATE_INVALIDE"},
      {Json{{"quotePartTerrain", 1.2}}, "QUOTE_PART_INVALIDE"},
      {Json{{"composants", Json::array({Json{{"label", "Toit"}, {"quotePart", 0.2}, {"duree", 12.5}}})}}, "DUREE_INVALIDE"},
      {Json{{"composants", Json::array({Json{{"label", "Toit"}, {"quotePart", 2}, {"duree", 12}}})}}, "QUOTE_PART_INVALIDE"},
      {Json{{"composants", Json::array({Json{{"quotePart", 0.2}, {"duree", 12}}})}}, "COMPOSANT_SANS_LIBELLE"},
      {Json{{"compte", "6152"}}, "COMPTE_INVALIDE"},
  };
  for (const auto& c : cases) {
    auto r = updateBuilding(b.ws, b.id, bienId, c.fields, b.ctx);
    ASSERT_FALSE(r.ok()) << c.fields.dump();
    EXPECT_EQ(r.refusal().code, c.code) << c.fields.dump();
    EXPECT_FALSE(r.refusal().message.empty());
  }
  EXPECT_EQ(updateBuilding(b.ws, b.id, "bien_x", Json{{"label", "X"}}, b.ctx).refusal().code, "BIEN_INCONNU");

  // A component edited keeps its id and what it stored beyond the edited fields.
  auto comps = ledger::jsonutil::arrayRef(b.record(), "biens")[0]["composants"];
  comps[0]["label"] = "Structure porteuse";
  // Sent without an id, so that one has to be generated. A share of 0 is accepted.
  comps.push_back(Json{{"label", "Ascenseur"}, {"quotePart", 0}, {"duree", 15}});
  auto edited = updateBuilding(b.ws, b.id, bienId, Json{{"composants", comps}, {"prorataTemporis", "jours360"}}, b.ctx);
  ASSERT_TRUE(edited.ok()) << edited.refusal().message;
  const auto& after = edited.value().second;
  EXPECT_EQ(after.components()[0].idText(), "c_gros_oeuvre");
  EXPECT_EQ(after.components()[0].labelText(), "Structure porteuse");
  EXPECT_TRUE(after.components().back().idText().starts_with("c_"));
  EXPECT_TRUE(after.days360());
}

TEST(Buildings, WorksAndFurnitureItemsBelongToABuilding) {
  Books b;
  auto made = createBuilding(b.ws, b.id, Json{{"label", "Immeuble"}, {"typologie", "immeuble"}, {"prix", 500000},
                                              {"acquisitionDate", "2025-03-01"}},
                             b.ctx);
  ASSERT_TRUE(made.ok());
  b.ws = made.value().first;
  const std::string bienId = made.value().second.idText();

  // Neither a label nor a duration is sent, so the defaults for works apply: the label Travaux and
  // 10 years.
  auto works = addItem(b.ws, b.id, bienId, ItemKind::travaux, Json{{"montant", 12000}, {"dateMiseEnService", "2025-09-01"}}, b.ctx);
  ASSERT_TRUE(works.ok()) << works.refusal().message;
  b.ws = works.value().first;
  EXPECT_TRUE(works.value().second.idText().starts_with("t_"));
  EXPECT_EQ(works.value().second.labelText(), "Travaux");
  EXPECT_EQ(works.value().second.years(), 10);
  EXPECT_EQ(itemsOf(b.record(), ItemKind::travaux, bienId).size(), 1u);

  // An item refuses an unknown building with BIEN_MANQUANT, whereas updateBuilding answers
  // BIEN_INCONNU for the same id.
  EXPECT_EQ(addItem(b.ws, b.id, "bien_x", ItemKind::mobilier, Json{{"montant", 1}}, b.ctx).refusal().code, "BIEN_MANQUANT");
  // Zero is refused under the same code as a negative amount: an item must cost something.
  EXPECT_EQ(addItem(b.ws, b.id, bienId, ItemKind::mobilier, Json{{"montant", 0}}, b.ctx).refusal().code, "MONTANT_NEGATIF");
  // The building was bought on 2025-03-01, and an item cannot enter service before that.
  EXPECT_EQ(addItem(b.ws, b.id, bienId, ItemKind::mobilier, Json{{"montant", 800}, {"dateMiseEnService", "2024-12-31"}}, b.ctx)
                .refusal().code,
            "DATE_AVANT_ACQUISITION");
  EXPECT_EQ(addItem(b.ws, b.id, bienId, ItemKind::mobilier, Json{{"montant", 800}, {"lotId", "lot_9"}}, b.ctx).refusal().code,
            "LOT_INCONNU");

  // The item is found by its id alone, with no building or kind given. Fields left out of the edit
  // keep their value, hence the 12000 below.
  auto edited = updateItem(b.ws, b.id, works.value().second.idText(), Json{{"label", "Ravalement"}, {"duree", 15}});
  ASSERT_TRUE(edited.ok());
  EXPECT_EQ(edited.value().second.labelText(), "Ravalement");
  EXPECT_EQ(edited.value().second.amount(), 12000);
  EXPECT_EQ(updateItem(b.ws, b.id, "t_x", Json::object()).refusal().code, "IMMO_INCONNUE");
}

// Lines a module computes reach the journal as entries of their own, numbered after the ODs, and the functions
// that take no hooks use those the program installed.
TEST(ComputedLines, InstalledHooksReachTheBalanceAndTheJournal) {
  Books b;
  const auto w = *ledger::fiscalYearWindow(b.record(), "");
  ledger::ComputedLineHooks hooks;
  // Stands in for the real schedule with two buildings at 100 each, given in reverse order so that
  // any sorting by the journal would show.
  hooks.depreciation = [](const store::Record&, const ledger::YearWindow& y, const std::optional<std::string>&) {
    std::vector<ledger::AssembledLine> out;
    for (const char* bien : {"bien_b", "bien_a"}) {
      ledger::AssembledLine debit{y.end, "6811", 100, 0, std::string("Dotation amortissement ") + bien, "", "", bien,
                                  std::string("amort-") + bien, "", ""};
      // The credit is the debit copied with its account changed and its amounts swapped, 100 and 0
      // becoming 0 and 100, so each pair balances and shares one key.
      ledger::AssembledLine credit = debit;
      credit.account = "2813";
      std::swap(credit.debit, credit.credit);
      out.push_back(debit);
      out.push_back(credit);
    }
    return out;
  };
  // With no hooks installed and nothing booked the journal is empty, so the entries found later
  // can only come from the hooks.
  EXPECT_TRUE(ledger::journalEntries(b.record(), w).empty());
  ledger::installComputedLines(hooks);
  const auto journal = ledger::journalEntries(b.record(), w);
  const auto balance = ledger::computeBalance(b.record(), w.id, std::nullopt);
  // Cleared before the first ASSERT, which leaves the test when it fails and would otherwise keep
  // these hooks in place for later tests in the same process.
  ledger::installComputedLines({});
  ASSERT_EQ(journal.size(), 2u);
  // The company has no ODs, so the numbering of computed entries starts at 1.
  EXPECT_EQ(journal[0].number, "OD000001");
  EXPECT_EQ(journal[0].label, "Dotation amortissement bien_b");
  EXPECT_EQ(journal[0].key, "amort-bien_b");
  EXPECT_EQ(journal[0].date, "2025-12-31");
  EXPECT_EQ(journal[1].debit, 100);
  // Two buildings with a debit and a credit line each make four.
  EXPECT_EQ(balance.countsBySource.at("amort"), 4);
  EXPECT_TRUE(balance.balanced);
  // An empty set given explicitly computes none.
  EXPECT_TRUE(ledger::journalEntries(b.record(), w, ledger::ComputedLineHooks{}).empty());
}
