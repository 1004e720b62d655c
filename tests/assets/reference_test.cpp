/*
 * Checks the fixed tables behind depreciation and the arithmetic of a first year. The tables give
 * each building type its component shares, sort components into natures by their wording, and set
 * the expected range of years for each nature. The last test covers the fraction of a year charged
 * from a start date, together with the rounding helper.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "assets/prorata.hpp"
#include "assets/reference.hpp"

namespace corvanel::assets {
namespace {

// Land has no components and a land share of 1, so it is left out of the sum. Asking for its
// template still returns one component, c_bati, with the duration passed in.
TEST(AssetReference, EveryTemplateSharesAddUpToOneAndUnknownTypesUseAutre) {
  ASSERT_EQ(typologies().size(), 11u);
  for (const auto& t : typologies()) {
    if (t.id == "terrain") {
      EXPECT_TRUE(t.components.empty());
      EXPECT_EQ(t.land, 1.0);
      continue;
    }
    // Decimal shares are not exact in binary, hence a tolerance instead of equality.
    double sum = 0;
    for (const auto& c : t.components) sum += c.quotePart;
    EXPECT_NEAR(sum, 1.0, 1e-9) << t.id;
  }
  EXPECT_EQ(typology("chateau").id, "autre");
  const auto land = templateComponents("terrain", 30);
  ASSERT_EQ(land.size(), 1u);
  EXPECT_EQ(land[0].id, "c_bati");
  EXPECT_EQ(land[0].duree, 30);
}

// The order of the keyword tests matters: a roof label that also mentions "Étanchéité" is a roof,
// while that word alone means a façade. Accented capitals match too.
TEST(AssetReference, NatureByKeywordsFirstMatchWins) {
  struct Case {
    const char* id;
    const char* label;
    Nature expected;
  } cases[] = {
      {"c_gros_oeuvre", "Gros œuvre / Structure", Nature::structure},
      {"c_toiture", "Toiture / Couverture / Étanchéité", Nature::toiture},
      {"c_facades", "Façades / Étanchéité", Nature::facade},
      {"c_x", "ÉTANCHÉITÉ", Nature::facade},
      {"c_igt", "IGT (chauffage, ascenseur, ventilation)", Nature::igt},
      {"c_agencements", "Agencements (quai, signalétique)", Nature::agencements},
      {"c_1", "Mobilier de la cuisine", Nature::mobilier},
      {"c_2", "Piscine", Nature::agencements},
  };
  for (const auto& c : cases) EXPECT_EQ(natureOf(c.id, c.label), c.expected) << c.label;
}

TEST(AssetReference, RangesFallBackAsTheTableSays) {
  EXPECT_EQ(*rangeOf("logements", Nature::structure).minYears, 50);
  // An absent bound means no upper limit, so callers must test it before reading it.
  EXPECT_FALSE(rangeOf("logements", Nature::structure).maxYears);
  EXPECT_EQ(*rangeOf("logements", Nature::toiture).minYears, 20);  // the category's facade
  EXPECT_EQ(*rangeOf("large", Nature::toiture).maxYears, 35);
  EXPECT_EQ(*rangeOf("bureaux", Nature::mobilier).maxYears, 15);  // large agencements
  EXPECT_FALSE(categoryOf("terrain"));
  EXPECT_EQ(*categoryOf("hotel"), "large");
}

// By months, the starting month counts whole: June to December is 7/12. By 30-day months, 13 June
// gives 6 × 30 + 17 + 1 = 198 days of 360, and a 31st is treated as a 30th. An unreadable date
// counts as a full year.
TEST(AssetProrata, FirstYearFractions) {
  EXPECT_DOUBLE_EQ(firstYearFraction("2024-06-13", false), 7.0 / 12);
  EXPECT_DOUBLE_EQ(firstYearFraction("2024-06-13", true), 198.0 / 360);
  EXPECT_DOUBLE_EQ(firstYearFraction("2024-03-31", true), 271.0 / 360);
  EXPECT_DOUBLE_EQ(firstYearFraction("2024-01-01", true), 1.0);
  EXPECT_DOUBLE_EQ(firstYearFraction("pas une date", false), 1.0);
  EXPECT_EQ(r2(1.005), 1.0);  // binary 1.00499…
  // This is an exact half, -12.5 hundredths, and it goes to -12; std::round would give -13.
  EXPECT_EQ(r2(-0.125), -0.12);
}

}  // namespace
}  // namespace corvanel::assets
