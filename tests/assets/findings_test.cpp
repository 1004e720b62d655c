/*
 * Checks the findings reported on a company's buildings by comparing what is declared (buildings,
 * works items) with what is booked. Books starts from a consistent 2025 year that must report
 * nothing. Tests alter its biens, ods or works members, and findings() writes these into the
 * record before running the checks. The table test spoils one aspect at a time and looks for the
 * matching finding, while the last test shows works that are declared and booked alike.
 */
#include <gtest/gtest.h>

#include "tests/support/company_books.hpp"

#include <functional>
#include <string>
#include <vector>

#include "assets/findings.hpp"
#include "assets/views.hpp"
#include "ledger/companies.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::assets;
using store::Workspace;
using ledger::jsonutil::arrayRef;

namespace {

constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01

// Builds a balanced two-line entry, already validated, with the same amount on both sides. The
// item id goes on the debit line, the one that carries the asset account, and is left out entirely
// when empty.
Json od(const std::string& id, const std::string& day, const std::string& debit, const std::string& credit, double amount,
        const std::string& itemId = {}) {
  Json d{{"account", debit}, {"debit", amount}, {"credit", 0}};
  if (!itemId.empty()) d["itemId"] = itemId;
  return Json{{"id", id},          {"date", day},        {"label", id}, {"journal", "OD"},
              {"validated", "2025-01-01T00:00:00.000Z"},
              {"lines", Json::array({d, Json{{"account", credit}, {"debit", 0}, {"credit", amount}}})}};
}

// Clean books: a building bought on 1 January 2025 (land 20 000, one 25-year component on 80 000) booked on
// 2115/2131; its charge of the year (3 200) comes from the installed depreciation lines.
struct Books : fixtures::CompanyBooks {
  // Working copies, not the record itself: a change here counts only once findings() has stored
  // it. Only works gets the array initialiser; the other two are null until the constructor fills
  // them.
  Json biens, ods, works = Json::array();

  Books() : CompanyBooks("SCI Constats", "2025-01-01", "2025-12-31", 3, kNow) {
    installComputedLines();
    biens = Json::array({Json{{"id", "bien_a"}, {"label", "Maison A"}, {"typologie", "maison"}, {"prix", 100000},
                              {"frais", 0}, {"acquisitionDate", "2025-01-01"}, {"quotePartTerrain", 0.2},
                              {"composants", Json::array({Json{{"id", "c_bati"}, {"label", "Bâti"}, {"quotePart", 1}, {"duree", 25}}})}}});
    Json acq = od("acq", "2025-01-01", "2115", "4551", 20000);
    // od() makes two lines only, so they are replaced by three: 20 000 + 80 000 debited against
    // 100 000 credited. The split matches the land share of 0.2 declared on the building.
    acq["lines"] = Json::array({Json{{"account", "2115"}, {"debit", 20000}, {"credit", 0}},
                                Json{{"account", "2131"}, {"debit", 80000}, {"credit", 0}},
                                Json{{"account", "4551"}, {"debit", 0}, {"credit", 100000}}});
    ods = Json::array({acq});
  }
  std::vector<Finding> findings() {
    set("biens", biens);
    set("odManuelles", ods);
    set("travauxItems", works);
    // Looked up after the three set() calls, so that the checks read the record with the changes
    // in it.
    const auto& rec = ws.find(id)->record;
    return buildingFindings(rec, ledger::resolveYear(rec, "2025").value());
  }
};

std::string codes(const std::vector<Finding>& fs) {
  std::string out;
  for (const auto& f : fs) out += f.code + " (" + f.titre + "); ";
  return out;
}

}  // namespace

TEST(BuildingFindings, CleanBooksSaySilent) {
  Books b;
  // Settles first that these books do depreciate buildings, so the silence below is not that of a
  // company to which the checks on 281 would not apply.
  ASSERT_TRUE(depreciatesBuildings(b.ws.find(b.id)->record));
  const auto fs = b.findings();
  EXPECT_TRUE(fs.empty()) << codes(fs);
}

TEST(BuildingFindings, EachFiresOnItsFixture) {
  const struct {
    const char* code;
    std::function<void(Books&)> spoil;
    const char* titre;
    Severite severite;
  } cases[] = {
      {"BIEN_INCOMPLET", [](Books& b) { b.biens.push_back(Json{{"id", "bien_b"}, {"label", "Lot B"}, {"acquisitionDate", "2025-02-01"}}); },
       "Bien incomplet : Lot B", Severite::warning},
      {"BIEN_CEDE_VNC_NON_SORTIE", [](Books& b) { b.biens[0]["dateCession"] = "2025-06-30"; },
       "Bien vendu sans écriture de sortie : Maison A", Severite::critique},
      {"ACOMPTE_238_RESIDUEL", [](Books& b) { b.ods.push_back(od("a238", "2025-01-01", "238", "4551", 500)); },
       "Acompte sur immobilisation (238) non reclassé", Severite::warning},
      {"IMMO_EN_COURS_DORMANT",
       [](Books& b) {
         // The opening balance, positive for a debit and negative for a credit, carries the 5 000
         // into 2025, while the 2024 entry gives its age: from 1 June 2024 to the year end of 31
         // December 2025 there are 18 full months.
         b.set("bilanOuverture", Json{{"soldesComptesOuverture", Json{{"235", 5000}, {"4551", -5000}}}});
         b.ods.push_back(od("p235", "2024-06-01", "235", "4551", 5000));
       },
       "Travaux en cours (235) dormants depuis 18 mois", Severite::warning},
      {"TRAVAUX_2135_SANS_ITEM", [](Books& b) { b.ods.push_back(od("w", "2025-03-01", "2135", "4551", 3000)); },
       "1 ligne de travaux (2135/2184) sans item rattaché", Severite::warning},
      {"IMMO_ITEM_MONTANT_SANS_ECRITURE",
       [](Books& b) {
         b.works.push_back(Json{{"id", "t_1"}, {"bienId", "bien_a"}, {"label", "Cuisine"}, {"montant", 2000},
                                {"dateMiseEnService", "2025-03-01"}});
       },
       "1 immobilisation à l'actif sans la moindre écriture", Severite::warning},
      {"AMORT_CUMUL_INCOHERENT", [](Books& b) { b.ods.push_back(od("d", "2025-12-31", "6811", "2813", 1000)); },
       "Amortissements cumulés ≠ solde comptable (281)", Severite::warning},
      {"IMMO_BALANCE_VS_METADONNEES", [](Books& b) { b.ods.push_back(od("x", "2025-03-01", "2131", "4551", 1000)); },
       "Immobilisations : balance 21x ≠ biens déclarés", Severite::warning},
      {"IMMO_VENTILATION_TERRAIN",
       [](Books& b) {
         // Moves 10 000 from building to land and keeps the total at 100 000, so a comparison of
         // totals alone would see nothing. In the last case, the 10 000 debited to 2813 exceeds
         // the 3 200 of the year and turns the account to a debit balance.
         b.ods[0]["lines"][0]["debit"] = 30000;
         b.ods[0]["lines"][1]["debit"] = 70000;
       },
       "Terrain / bâti : vos écritures et vos biens ne ventilent pas pareil", Severite::warning},
      {"AMORT_281_DEBITEUR", [](Books& b) { b.ods.push_back(od("r", "2025-12-31", "2813", "775", 10000)); },
       "Amortissements cumulés (281) débiteurs", Severite::critique},
  };
  for (const auto& c : cases) {
    // New books for every case, so that one spoiled aspect never leaks into the next.
    Books b;
    c.spoil(b);
    const auto fs = b.findings();
    // Only the expected code is looked for, because a spoiled fixture may rightly raise other
    // findings too; codes() lists them all when the search fails.
    const Finding* hit = nullptr;
    for (const auto& f : fs)
      if (f.code == c.code) hit = &f;
    ASSERT_NE(hit, nullptr) << c.code << " — seen: " << codes(fs);
    EXPECT_EQ(hit->titre, c.titre) << c.code;
    EXPECT_EQ(hit->severite, c.severite) << c.code;
    EXPECT_FALSE(hit->detail.empty()) << c.code;
  }
}

// The works of an item carried by its entries: the item meets its lines, nothing is reported.
TEST(BuildingFindings, WorksCarriedByTheirEntriesSaySilent) {
  Books b;
  b.works.push_back(Json{{"id", "t_1"}, {"bienId", "bien_a"}, {"label", "Cuisine"}, {"montant", 2000},
                         {"dateMiseEnService", "2025-03-01"}});
  // The id "t_1" on the 2135 line is the link. Without it the line would be works with no item, as
  // in the table above, and without the entry the item would be an asset with nothing booked.
  b.ods.push_back(od("w", "2025-03-01", "2135", "4551", 2000, "t_1"));
  const auto fs = b.findings();
  EXPECT_TRUE(fs.empty()) << codes(fs);
}
