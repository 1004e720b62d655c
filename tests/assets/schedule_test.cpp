/*
 * Checks the depreciation table of a building and what is derived from it: ledger lines,
 * conformity with the usual ranges, and the split of a charge between units. The first tests turn
 * small JSON buildings into records, run computeTableauAmortissement and compare its rows, by
 * calendar or by fiscal year. The ledger tests start from a whole session, because
 * depreciationLines works out the schedules itself. The conformity and split tests pass a schedule
 * on with its building. Expected figures come from round prices, so a yearly charge can be worked
 * out by hand.
 */
#include "assets/schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assets/reference.hpp"
#include "core/money.hpp"
#include "ledger/balance.hpp"

namespace corvanel::assets {
namespace {

// A single component with a share of 1 takes the whole depreciable base, so the yearly charge is
// that base divided by the years.
Json oneComponent(double years, const char* id = "c_bati", const char* label = "Bâti") {
  return Json::array({Json{{"id", id}, {"label", label}, {"quotePart", 1}, {"duree", years}}});
}

// By default 20 % of the 100 000 is land, which leaves 80 000 over 50 years, or 1 600 a year. Each
// key in extra replaces the default key whole, a component list included.
records::Building building(Json extra) {
  Json b{{"id", "b1"},
         {"label", "Rue des Lilas"},
         {"prix", 100000},
         {"frais", 0},
         {"quotePartTerrain", 0.2},
         {"acquisitionDate", "2024-06-13"},
         {"composants", oneComponent(50)}};
  // An empty pair of braces arrives here as a JSON null, and update throws on anything that is not
  // an object.
  if (extra.is_object()) b.update(extra);
  return records::Building::fromJson(b);
}

std::vector<records::AssetItem> items(const Json& list) {
  std::vector<records::AssetItem> out;
  for (const auto& i : list) out.push_back(records::AssetItem::fromJson(i));
  return out;
}

// The options keep pointers, so the vectors passed in must outlive the computation. Null means no
// such items.
ScheduleOptions withItems(const std::vector<records::AssetItem>* works,
                          const std::vector<records::AssetItem>* furniture = nullptr) {
  ScheduleOptions o;
  o.works = works;
  o.furniture = furniture;
  return o;
}

ScheduleOptions forYear(const char* start, const char* end) {
  ScheduleOptions o;
  o.fiscalYearStart = start;
  o.fiscalYearEnd = end;
  return o;
}

// A missing year fails the test but does not stop it. The shared empty row gives the returned
// reference something to point to, so the caller's checks then run against blank values.
const ScheduleRow& row(const Schedule& s, int year) {
  const ScheduleRow* r = rowOfYear(s, year);
  EXPECT_TRUE(r) << year;
  static const ScheduleRow none;
  return r ? *r : none;
}

// An item with no charge in the row gives 0, the same as an item listed with a zero charge.
double charge(const ScheduleRow& r, const std::string& item) {
  for (const auto& [id, v] : r.byItem)
    if (id == item) return v;
  return 0;
}

// A start in June spreads 50 years over 51 rows: 7/12 in 2024, 49 full years, and the missing 5/12
// in 2074. 933.33 + 49 × 1 600 + 666.67 gives back exactly 80 000.
TEST(Schedule, FiftyYearsFromThirteenJuneSpanFiftyOneCalendarRows) {
  ScheduleOptions today;
  today.today = "2030-05-01";
  const Schedule s = computeTableauAmortissement(building({}), today);
  ASSERT_FALSE(s.error);
  ASSERT_EQ(s.rows.size(), 51u);
  EXPECT_EQ(s.rows.front().annee, 2024);
  EXPECT_DOUBLE_EQ(s.rows.front().dotation, 933.33);  // 80 000 / 50 x 7/12
  for (std::size_t i = 1; i < 50; ++i) EXPECT_DOUBLE_EQ(s.rows[i].dotation, 1600) << s.rows[i].annee;
  EXPECT_EQ(s.rows.back().annee, 2074);
  EXPECT_DOUBLE_EQ(s.rows.back().dotation, 666.67);  // 5/12, the rest
  EXPECT_DOUBLE_EQ(s.rows.back().vnc, 20000);        // the land
  EXPECT_DOUBLE_EQ(s.rows.back().cumul, 80000);
  // Without a requested fiscal year the rows are calendar years and carry no start or end dates.
  EXPECT_FALSE(s.fiscalMesh);
  EXPECT_FALSE(s.rows.front().debut);

  // The summary is the current calendar year's row.
  EXPECT_DOUBLE_EQ(s.summary.prorata, 7.0 / 12);
  EXPECT_DOUBLE_EQ(s.summary.dotationCurrent, 1600);
  // 2030 is the seventh row, so the total is the part year 2024 plus six full years.
  EXPECT_DOUBLE_EQ(s.summary.cumulCurrent, 933.33 + 6 * 1600);
  EXPECT_DOUBLE_EQ(s.summary.vncCurrent, 100000 - (933.33 + 6 * 1600));
  EXPECT_DOUBLE_EQ(s.summary.terrainValue, 20000);
  EXPECT_DOUBLE_EQ(s.summary.baseAmortissable, 80000);
  EXPECT_DOUBLE_EQ(s.summary.valBruteInitiale, 100000);

  const Json j = s.toJson();
  EXPECT_EQ(j["schedule"].size(), 51u);
  // Optional fields left unset are omitted from the JSON instead of being written as null.
  EXPECT_FALSE(j["schedule"][0].contains("debut"));
  EXPECT_FALSE(j["schedule"][0].contains("valBrute"));
  EXPECT_FALSE(j["schedule"][0].contains("cumulSorti"));
  // Schedule items prefix the source id with their kind, so component c_bati becomes c_c_bati.
  // Works take t_ in the same way.
  EXPECT_DOUBLE_EQ(j["schedule"][0]["byItem"]["c_c_bati"].get<double>(), 933.33);
  EXPECT_EQ(j["items"][0]["id"], "c_c_bati");
  EXPECT_EQ(j["items"][0]["kind"], "composant");
  EXPECT_DOUBLE_EQ(j["items"][0]["annualAmort"].get<double>(), 1600);
  EXPECT_FALSE(j.contains("error"));
}

// Each case checks the charge of a single year. The base is 80 000, so 40 years give 2 000 a year
// and 80 years give 1 000. For the sale in the starting year, March to December would give 10/12
// but only 10 days were held, so 1 000 × 10 / 365 = 27.40 applies.
TEST(Schedule, FirstYearFractionsAndProratedYears) {
  struct Case {
    const char* name;
    Json building;
    Json works;
    int year;
    double expected;  // the year's charge
  } cases[] = {
      // 30/360 from 31 March: (9 x 30 + 0 + 1) / 360.
      {"jours360",
       {{"acquisitionDate", "2025-03-31"}, {"prorataTemporis", "jours360"}, {"composants", oneComponent(40)}},
       Json::array(),
       2025,
       money::roundCents(2000.0 * 271 / 360)},
      // Disposal on 30 June of a non-leap year: 181 days of 365.
      {"cession",
       {{"acquisitionDate", "2020-01-01"}, {"dateCession", "2025-06-30"}, {"composants", oneComponent(80)}},
       Json::array(),
       2025,
       money::roundCents(1000.0 * 181 / 365)},
      // Disposal in the start year: the smaller of the monthly fraction and the days held.
      {"cession-start",
       {{"acquisitionDate", "2025-03-01"}, {"dateCession", "2025-03-10"}, {"composants", oneComponent(80)}},
       Json::array(),
       2025,
       money::roundCents(1000.0 * 10 / 365)},
      // Works put in service after every component has finished still depreciate.
      {"late-works",
       {{"acquisitionDate", "1995-01-01"}, {"composants", oneComponent(25)}},
       Json::array({Json{
           {"id", "w1"}, {"bienId", "b1"}, {"montant", 12000}, {"duree", 10}, {"dateMiseEnService", "2024-01-15"}}}),
       2024,
       1200},
  };
  for (const auto& c : cases) {
    const auto works = items(c.works);
    const Schedule s = computeTableauAmortissement(building(c.building), withItems(&works));
    ASSERT_FALSE(s.error) << c.name;
    EXPECT_DOUBLE_EQ(row(s, c.year).dotation, c.expected) << c.name;
  }
  const Schedule jours360 = computeTableauAmortissement(building(cases[0].building), {});
  EXPECT_DOUBLE_EQ(jours360.summary.prorata, 271.0 / 360);

  // Rows stop at the year of the sale, although the component had decades left.
  const Schedule sold = computeTableauAmortissement(building(cases[1].building), {});
  EXPECT_EQ(sold.rows.back().annee, 2025);
  EXPECT_TRUE(sold.rows.back().isCessionYear);

  const auto works = items(cases[3].works);
  // The 25 years end with 2019 and the works run from 2024 to 2033. The years between have no row
  // at all, so rows must be looked up by year and not by position.
  const Schedule late = computeTableauAmortissement(building(cases[3].building), withItems(&works));
  EXPECT_EQ(late.rows.back().annee, 2033);
  EXPECT_FALSE(rowOfYear(late, 2021));  // nothing to depreciate between the two
  EXPECT_DOUBLE_EQ(late.rows.back().vnc, 20000);
}

// The structure costs 80 000 over 40 years and the roof 20 000 over 20, so 2 000 and 1 000 a year.
// New works of 30 000 replace the roof on 1 April 2025. From then on the old roof leaves both the
// gross value and the accumulated depreciation.
TEST(Schedule, ReplacedComponentLeavesInItsYear) {
  const Json comps =
      Json::array({Json{{"id", "c_gros_oeuvre"}, {"label", "Gros œuvre"}, {"quotePart", 0.8}, {"duree", 40}},
                   Json{{"id", "c_toiture"}, {"label", "Toiture"}, {"quotePart", 0.2}, {"duree", 20}}});
  const auto works = items(Json::array({Json{{"id", "t1"},
                                             {"bienId", "b1"},
                                             {"label", "Nouvelle toiture"},
                                             {"montant", 30000},
                                             {"duree", 25},
                                             {"dateMiseEnService", "2025-04-01"},
                                             {"remplaceComposantId", "c_toiture"}},
                                        Json{{"id", "t9"}, {"bienId", "other"}, {"montant", 5000}}}));
  const auto b = building({{"acquisitionDate", "2020-01-01"}, {"quotePartTerrain", 0}, {"composants", comps}});
  const Schedule s = computeTableauAmortissement(b, withItems(&works));
  ASSERT_EQ(s.items.size(), 3u);  // the other building's works are not this one's
  // The replaced component ends on the day the works enter service, and it records which item took
  // its place.
  EXPECT_EQ(s.items[1].endDate.value_or(""), "2025-04-01");
  EXPECT_EQ(s.items[1].remplaceParItemId.value_or(""), "t1");
  EXPECT_EQ(s.items[2].id, "t_t1");
  EXPECT_EQ(s.items[2].sourceId.value_or(""), "t1");

  const ScheduleRow& before = row(s, 2024);
  EXPECT_FALSE(before.valBrute);
  EXPECT_FALSE(before.cumulSorti);
  // The gross value already includes the 30 000 of works a year before they enter service. Five
  // years at 3 000 make the 15 000 deducted.
  EXPECT_DOUBLE_EQ(before.vnc, 130000 - 15000);

  const ScheduleRow& r = row(s, 2025);
  // The day of replacement counts: 31 + 28 + 31 + 1 = 91 days. The new roof is counted by months,
  // from April to December.
  EXPECT_DOUBLE_EQ(charge(r, "c_c_toiture"), 249.32);  // 1 000 x 91/365
  EXPECT_DOUBLE_EQ(charge(r, "t_t1"), 900);            // 1 200 x 9/12
  EXPECT_DOUBLE_EQ(r.dotation, 2000 + 249.32 + 900);
  EXPECT_TRUE(r.sortieComposant);
  // The old roof leaves with five years at 1 000 plus 249.32. The total before its removal is 18
  // 149.32, and 18 149.32 - 5 249.32 = 12 900.
  EXPECT_DOUBLE_EQ(r.cumulSorti.value_or(0), 5249.32);
  EXPECT_DOUBLE_EQ(r.cumulBrut.value_or(0), 15000 + 3149.32);
  // 130 000 less the old roof's 20 000. The net value below is 110 000 - 12 900 = 97 100.
  EXPECT_DOUBLE_EQ(r.valBrute.value_or(0), 110000);
  EXPECT_DOUBLE_EQ(r.cumul, 12900);
  EXPECT_DOUBLE_EQ(r.vnc, 97100);
  EXPECT_EQ(charge(row(s, 2026), "c_c_toiture"), 0);
  EXPECT_DOUBLE_EQ(s.rows.back().vnc, 0);

  const Json j = s.toJson();
  EXPECT_EQ(j["items"][1]["remplaceParItemId"], "t1");
  // Index 5 is the year 2025, as the rows start in 2020 without a gap.
  EXPECT_EQ(j["schedule"][5]["valBrute"], 110000);
  EXPECT_TRUE(j["schedule"][5].contains("cumulSorti"));
}

// The requested year sets the pattern, and the other rows repeat it backwards and forwards in
// one-year periods. A row takes the year in which it ends.
TEST(Schedule, FiscalYearRowsAreProratedByDays) {
  const auto b = building(
      {{"acquisitionDate", "2023-09-15"}, {"prix", 120000}, {"quotePartTerrain", 0}, {"composants", oneComponent(20)}});
  const Schedule s = computeTableauAmortissement(b, forYear("2024-07-01", "2025-06-30"));
  ASSERT_TRUE(s.fiscalMesh);
  ASSERT_GE(s.rows.size(), 21u);
  EXPECT_EQ(s.rows[0].debut.value_or(""), "2023-07-01");
  EXPECT_EQ(s.rows[0].fin.value_or(""), "2024-06-30");
  EXPECT_EQ(s.rows[0].annee, 2024);
  // From 15 September 2023 to 30 June 2024 there are 290 days, both ends included: 6 000 × 290 /
  // 366 = 4 754.10.
  EXPECT_DOUBLE_EQ(s.rows[0].dotation,
                   money::roundCents(6000.0 * 290 / 366));  // the year from 1 July 2023 has 366 days
  EXPECT_TRUE(s.rows[1].exerciceDemande);
  EXPECT_EQ(s.rows[1].debut.value_or(""), "2024-07-01");
  EXPECT_DOUBLE_EQ(s.rows[1].dotation, 6000);
  // With a requested fiscal year, the summary describes that year's row instead of the current
  // calendar year.
  EXPECT_DOUBLE_EQ(s.summary.dotationCurrent, 6000);
  EXPECT_DOUBLE_EQ(s.summary.prorata, 290.0 / 366);
  EXPECT_DOUBLE_EQ(s.rows.back().cumul, 120000);
  EXPECT_DOUBLE_EQ(s.rows.back().vnc, 0);
  EXPECT_EQ(s.toJson()["schedule"][1]["fin"], "2025-06-30");

  // Sold on 31 March 2025: the period's charge runs to that day and the rows stop there.
  const auto sold = building({{"acquisitionDate", "2023-09-15"},
                              {"prix", 120000},
                              {"quotePartTerrain", 0},
                              {"dateCession", "2025-03-31"},
                              {"composants", oneComponent(20)}});
  const Schedule t = computeTableauAmortissement(sold, forYear("2024-07-01", "2025-06-30"));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_TRUE(t.rows[1].isCessionYear);
  // From 1 July to 31 March, the day of the sale included, there are 274 days: 6 000 × 274 / 365 =
  // 4 504.11.
  EXPECT_DOUBLE_EQ(t.rows[1].dotation, money::roundCents(6000.0 * 274 / 365));

  // A calendar fiscal year keeps calendar rows and flags its own.
  const Schedule c = computeTableauAmortissement(b, forYear("2025-01-01", "2025-12-31"));
  EXPECT_FALSE(c.fiscalMesh);
  EXPECT_TRUE(row(c, 2025).exerciceDemande);
  EXPECT_FALSE(row(c, 2024).exerciceDemande);
  // Calendar rows go back to whole months, so 15 September counts as four months. The fiscal rows
  // above counted days for the same building.
  EXPECT_DOUBLE_EQ(c.rows[0].dotation, 2000);  // 6 000 x 4/12 from September
}

// The requested period runs 18 months, 184 + 366 = 550 days, and bears 6 000 × 550 / 366 = 9
// 016.39. One row covers it all, and the next periods are calendar years.
TEST(Schedule, LongFirstFiscalYearAndTheHistoricalMesh) {
  const auto b = building(
      {{"acquisitionDate", "2023-07-01"}, {"prix", 120000}, {"quotePartTerrain", 0}, {"composants", oneComponent(20)}});
  ScheduleOptions o = forYear("2023-07-01", "2024-12-31");
  const Schedule fiscal = computeTableauAmortissement(b, o);
  const ScheduleRow& first = row(fiscal, 2024);
  EXPECT_TRUE(first.exerciceDemande);
  EXPECT_DOUBLE_EQ(first.dotation, money::roundCents(6000.0 * 550 / 366));  // about 1.5 annuities
  EXPECT_NEAR(first.dotation / 6000, 1.5, 0.01);
  EXPECT_EQ(fiscal.rows[0].debut.value_or(""), "2023-07-01");
  EXPECT_EQ(fiscal.rows[1].debut.value_or(""), "2025-01-01");
  EXPECT_EQ(fiscal.rows[1].fin.value_or(""), "2025-12-31");

  // Closed under the old rule: the calendar figures stay.
  o.mailleHistorique = true;
  const Schedule kept = computeTableauAmortissement(b, o);
  EXPECT_FALSE(kept.fiscalMesh);
  EXPECT_DOUBLE_EQ(row(kept, 2023).dotation, 3000);
  EXPECT_DOUBLE_EQ(row(kept, 2024).dotation, 6000);
  EXPECT_FALSE(row(kept, 2024).exerciceDemande);
  EXPECT_DOUBLE_EQ(kept.summary.dotationCurrent, 6000);

  // The old figures are kept only for a period that is neither a calendar year nor one year long,
  // and only if it was closed before a fixed instant. That instant is excluded: 10:29:59Z keeps
  // them and 10:30:00Z does not. Offsets are converted first, so 12:29 at +02:00 counts as 10:29Z.
  // An empty closing time keeps nothing.
  struct Case {
    const char *start, *end, *closedAt;
    bool keeps;
  } cases[] = {
      {"2023-07-01", "2024-12-31", "2025-03-01T09:00:00.000Z", true},
      {"2023-07-01", "2024-12-31", "2026-09-11T10:29:59Z", true},
      {"2023-07-01", "2024-12-31", "2026-09-11T12:29:00+02:00", true},
      {"2023-07-01", "2024-12-31", "2026-09-11T10:30:00.000Z", false},
      {"2023-07-01", "2024-12-31", "", false},
      {"2024-07-01", "2025-06-30", "2025-03-01T09:00:00Z", false},  // exactly one year
      {"2024-01-01", "2024-12-31", "2025-03-01T09:00:00Z", false},  // calendar
  };
  for (const auto& c : cases) EXPECT_EQ(keepsCalendarMesh(c.start, c.end, c.closedAt), c.keeps) << c.closedAt;
}

// Two periods end in 2024: the requested one from March to December, and the one-year period
// before it, which ends in February. The requested one is placed first, out of date order, so that
// a lookup by year finds it.
TEST(Schedule, FlaggedRowComesFirstOfItsYear) {
  // A ten-month first year ending in 2024 after a neighbour that also ends in 2024.
  const auto b =
      building({{"acquisitionDate", "2023-01-10"}, {"quotePartTerrain", 0}, {"composants", oneComponent(10)}});
  const Schedule s = computeTableauAmortissement(b, forYear("2024-03-01", "2024-12-31"));
  ASSERT_GE(s.rows.size(), 3u);
  EXPECT_TRUE(s.rows[1].exerciceDemande);
  EXPECT_EQ(s.rows[1].debut.value_or(""), "2024-03-01");
  EXPECT_EQ(s.rows[2].debut.value_or(""), "2023-03-01");
  EXPECT_EQ(s.rows[2].annee, 2024);
  EXPECT_EQ(rowOfYear(s, 2024), &s.rows[1]);
}

// An empty schedule is not always an error. Land, a zero price or an impossible date give no rows
// and no error; an excessive duration or a sale before the purchase gives an error text.
TEST(Schedule, EmptyAndInvalidSchedules) {
  const Schedule land = computeTableauAmortissement(
      building({{"typologie", "terrain"}, {"quotePartTerrain", 1}, {"composants", oneComponent(25)}}), {});
  EXPECT_TRUE(land.rows.empty());
  EXPECT_TRUE(land.items.empty());
  EXPECT_FALSE(land.error);
  // Land keeps its full value in the summary even though it has no rows.
  EXPECT_DOUBLE_EQ(land.summary.valBrute, 100000);
  EXPECT_DOUBLE_EQ(land.summary.terrainValue, 100000);
  EXPECT_DOUBLE_EQ(land.summary.vncCurrent, 100000);

  const Schedule noPrice = computeTableauAmortissement(building({{"prix", 0}}), {});
  EXPECT_TRUE(noPrice.rows.empty());
  EXPECT_FALSE(noPrice.error);
  EXPECT_TRUE(computeTableauAmortissement(building({{"acquisitionDate", "2024-02-30"}}), {}).rows.empty());

  // 300 years is the last duration accepted.
  struct Case {
    Json building;
    bool error;
  } cases[] = {
      {{{"composants", oneComponent(300)}}, false},
      {{{"composants", oneComponent(301)}}, true},
      {{{"acquisitionDate", "2025-01-01"}, {"dateCession", "2024-05-01"}}, true},  // ends before it starts
  };
  for (const auto& c : cases) {
    const Schedule s = computeTableauAmortissement(building(c.building), {});
    EXPECT_EQ(s.error.has_value(), c.error) << c.building.dump();
    if (!c.error) continue;
    EXPECT_EQ(*s.error, "Durée d'amortissement invalide ou aberrante (>300 ans). Vérifiez les paramètres du bien.");
    EXPECT_TRUE(s.rows.empty());
    // After an error the summary amounts are zero, so no figure can be mistaken for a result.
    EXPECT_EQ(s.summary.valBrute, 0);
    EXPECT_EQ(s.summary.vncCurrent, 0);
    EXPECT_EQ(s.toJson()["error"], *s.error);
  }
}

// Each thread starts 37 prices further on, so the four together cover 411 prices but share many of
// them. Entries are therefore both reused and pushed out while other threads read.
TEST(Schedule, MemoIsSafeAcrossThreads) {
  // More distinct inputs than the memo keeps, from several threads at once.
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while the threads are running.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const int price = 1000 + (i + t * 37) % 500;
        const Schedule s = computeTableauAmortissement(building({{"prix", price},
                                                                 {"quotePartTerrain", 0},
                                                                 {"acquisitionDate", "2020-01-01"},
                                                                 {"composants", oneComponent(10)}}),
                                                       {});
        // The threads only count mismatches in an atomic; the check itself waits until all of them
        // have been joined.
        if (s.rows.size() != 10 || s.rows[0].dotation != money::roundCents(price / 10.0)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Puts a type's standard components in the form a stored building uses, so the tests can treat
// them as user data.
Json templateComponentsJson(const char* typology) {
  Json out = Json::array();
  for (const auto& c : templateComponents(typology))
    out.push_back(Json{{"id", c.id}, {"label", c.label}, {"quotePart", c.quotePart}, {"duree", c.duree}});
  return out;
}

// A minimal company with two fiscal years: e25 is the calendar year 2025, and e24 lasts 18 months
// from July 2023. The regime decides whether depreciation is booked at all.
Json session(const char* regime, Json biens, Json works = Json::array(), Json closed = Json::object()) {
  return Json{{"societe", {{"regimeId", regime}}},
              {"exercises",
               Json::array({Json{{"id", "e25"}, {"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}},
                            Json{{"id", "e24"}, {"fiscalYearStart", "2023-07-01"}, {"fiscalYearEnd", "2024-12-31"}}})},
              {"activeExerciseId", "e25"},
              {"biens", std::move(biens)},
              {"travauxItems", std::move(works)},
              {"mobilierItems", Json::array()},
              {"closedExercises", std::move(closed)}};
}

// The pointer leads into the result's own lines, so it is valid only as long as that result. Null
// means the account has no line.
const ledger::BalanceLine* account(const ledger::BalanceResult& r, const char* num) {
  for (const auto& l : r.lines)
    if (l.account == num) return &l;
  return nullptr;
}

TEST(DepreciationLines, TemplateBuildingBoughtMidYearInTheBalance) {
  const Json bien{{"id", "bien_x"},
                  {"label", "Appartement Sèvres"},
                  {"typologie", "appartement"},
                  {"prix", 200000},
                  {"frais", 0},
                  {"quotePartTerrain", 0.15},
                  {"acquisitionDate", "2025-04-10"},
                  {"composants", templateComponentsJson("appartement")}};
  const ledger::ComputedLineHooks hooks{depreciationLines, {}};
  const auto r = ledger::computeBalance(session("sci_is", Json::array({bien})), "e25", std::nullopt, hooks);
  const auto* d = account(r, "6811");
  const auto* c = account(r, "2813");
  ASSERT_TRUE(d && c);
  // 170 000 of building over the template's four components, 9/12 of the first year.
  EXPECT_DOUBLE_EQ(d->debit, 1657.5 + 510 + 1062.5 + 1062.5);
  EXPECT_DOUBLE_EQ(c->credit, d->debit);
  EXPECT_TRUE(r.balanced);
  // One debit on 6811 and one credit on 2813: four components, but all of one kind, so they share
  // a single credit.
  EXPECT_EQ(r.countsBySource.at("amort"), 2);
  for (const auto& l : r.assembled) {
    if (l.source != "amort") continue;
    EXPECT_EQ(l.date, "2025-12-31");
    EXPECT_EQ(l.journal, "OD");
    EXPECT_EQ(l.ref, "bien_x");
    EXPECT_EQ(l.entryKey, "amort-bien_x-2025");
    EXPECT_EQ(l.label, l.account == "6811" ? "Dotation amortissement Appartement Sèvres"
                                           : "Amortissement cumulé Appartement Sèvres");
  }

  // Under these two regimes the same building produces no depreciation line.
  for (const char* regime : {"sci_ir_foncier", "foncier_direct_ir"}) {
    const auto none = ledger::computeBalance(session(regime, Json::array({bien})), "e25", std::nullopt, hooks);
    EXPECT_EQ(none.countsBySource.at("amort"), 0) << regime;
    EXPECT_FALSE(account(none, "6811")) << regime;
  }
  const auto bic = ledger::computeBalance(session("lmnp_reel_bic", Json::array({bien})), "e25", std::nullopt, hooks);
  EXPECT_TRUE(account(bic, "6811"));
}

// The debit is one rounded total while the credits are split by kind and rounded apart, so they
// can differ by a cent unless they are adjusted. Twelve buildings with uneven prices are checked
// over a normal and an 18-month year.
TEST(DepreciationLines, CreditsByKindAlwaysMatchTheDebit) {
  // Prices and shares chosen for awkward cents, with works and furniture.
  Json biens = Json::array(), works = Json::array(), furniture = Json::array();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "b" + std::to_string(i);
    biens.push_back(Json{{"id", id},
                         {"label", id},
                         {"prix", 98765.43 + i * 1111.17},
                         {"frais", 7123.01 * i},
                         {"quotePartTerrain", 0.13 + i * 0.01},
                         {"acquisitionDate", "2023-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)},
                         {"composants", templateComponentsJson(typologies()[i % 10].id.c_str())}});
    works.push_back(Json{{"id", "t" + id},
                         {"bienId", id},
                         {"montant", 3333.33 + i},
                         {"duree", 7},
                         {"dateMiseEnService", "2024-11-2" + std::to_string(i % 9)}});
    furniture.push_back(Json{{"id", "m" + id}, {"bienId", id}, {"montant", 1001.01 * (i + 1)}, {"duree", 3}});
  }
  Json s = session("sci_is", biens, works);
  s["mobilierItems"] = furniture;
  const store::Record rec(s);
  for (const auto& w : {ledger::YearWindow{"e25", "2025-01-01", "2025-12-31", 2025},
                        ledger::YearWindow{"e24", "2023-07-01", "2024-12-31", 2024}}) {
    const auto lines = depreciationLines(rec, w, std::nullopt);
    std::map<std::string, std::pair<double, double>> byKey;
    std::set<std::string> credited;
    // Lines with the same entryKey form one entry, one for each building and year, and each entry
    // must balance on its own.
    for (const auto& l : lines) {
      byKey[l.entryKey].first += l.debit;
      byKey[l.entryKey].second += l.credit;
      if (l.credit > 0) credited.insert(l.account);
    }
    EXPECT_EQ(byKey.size(), 12u) << w.id;
    // Compared in cents, because sums of doubles may differ in their last digits.
    for (const auto& [key, sums] : byKey) EXPECT_EQ(money::toCents(sums.first), money::toCents(sums.second)) << key;
    // Components are credited to 2813, works to 28135 and furniture to 28184.
    EXPECT_EQ(credited, (std::set<std::string>{"2813", "28135", "28184"})) << w.id;
  }
}

// The credits must add up to the row's charge. When the items sum to 100 and the charge is 100.01,
// the extra cent goes to the largest, 50 becoming 50.01; a missing cent is taken from it in the
// same way. With no item, or an id the schedule does not know, the whole charge goes to 2813.
TEST(DepreciationLines, CreditsTakeTheRoundingDifferenceOnTheLargest) {
  Schedule s;
  for (const char* kind : {"composant", "travaux", "mobilier"}) {
    ScheduleItem i;
    // Gives c_1, t_1 and m_1, the ids used in the cases. The kind is found through the schedule's
    // items, which is why x_9 has none.
    i.id = std::string(kind).substr(0, 1) + "_1";
    i.kind = kind;
    s.items.push_back(i);
  }
  using Credits = std::vector<std::pair<std::string, double>>;
  struct Case {
    double dotation;
    std::vector<std::pair<std::string, double>> byItem;
    Credits expected;
  } cases[] = {
      {100.01, {{"c_1", 30}, {"t_1", 50}, {"m_1", 20}}, Credits{{"2813", 30}, {"28135", 50.01}, {"28184", 20}}},
      {99.99, {{"c_1", 30}, {"t_1", 50}, {"m_1", 20}}, Credits{{"2813", 30}, {"28135", 49.99}, {"28184", 20}}},
      {50.004, {{"c_1", 50}, {"m_1", 0.004}}, Credits{{"2813", 50}}},  // half a cent or less is no credit
      {12.5, {}, Credits{{"2813", 12.5}}},
      {12.5, {{"x_9", 12.5}}, Credits{{"2813", 12.5}}},
  };
  for (const auto& c : cases) {
    ScheduleRow r;
    r.dotation = c.dotation;
    r.byItem = c.byItem;
    EXPECT_EQ(chargeCredits(s, r), c.expected) << c.dotation;
  }
}

// The same 18-month year gives 9 016.39 while open or when closed late, but 6 000 when it was
// closed before the change of rule. A closed year thus keeps the charge it was closed with.
TEST(DepreciationLines, IrregularYearClosedUnderTheOldRuleKeepsCalendarFigures) {
  const Json bien{{"id", "b1"},
                  {"label", "Local"},
                  {"prix", 120000},
                  {"quotePartTerrain", 0},
                  {"acquisitionDate", "2023-07-01"},
                  {"composants", oneComponent(20)}};
  const ledger::YearWindow w{"e24", "2023-07-01", "2024-12-31", 2024};
  struct Case {
    const char* closedAt;
    double expected;
  } cases[] = {{nullptr, money::roundCents(6000.0 * 550 / 366)},
               {"2026-03-02T08:00:00.000Z", 6000},
               {"2026-10-01T08:00:00.000Z", money::roundCents(6000.0 * 550 / 366)}};
  for (const auto& c : cases) {
    Json closed = Json::object();
    // An open year has no entry under closedExercises. A closed one is stored under the year it
    // ends in, with its dates and closing time.
    if (c.closedAt)
      closed["2024"] = Json{{"closedAt", c.closedAt}, {"fiscalYearStart", w.start}, {"fiscalYearEnd", w.end}};
    const auto lines =
        depreciationLines(session("sci_is", Json::array({bien}), Json::array(), closed), w, std::nullopt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].account, "6811");
    EXPECT_DOUBLE_EQ(lines[0].debit, c.expected) << (c.closedAt ? c.closedAt : "open");
    EXPECT_EQ(lines[0].date, "2024-12-31");
  }
}

// 500 years is over the 300 allowed, so the schedule has an error and no rows, and nothing is
// booked.
TEST(DepreciationLines, NoLineForAnInvalidSchedule) {
  const Json bien{{"id", "b1"},
                  {"label", "X"},
                  {"prix", 1000},
                  {"acquisitionDate", "2025-01-01"},
                  {"composants", oneComponent(500)}};
  EXPECT_TRUE(depreciationLines(session("sci_is", Json::array({bien})),
                                ledger::YearWindow{"e25", "2025-01-01", "2025-12-31", 2025}, std::nullopt)
                  .empty());
}

// Duration and share are judged apart, and a component conforms only if both are in range. One
// component out of range makes the building fail, while the check that shares add up to 1 is
// reported on its own.
TEST(Conformity, ComponentsAgainstTheirCategoryRanges) {
  const auto flat = building({{"typologie", "appartement"},
                              {"prix", 200000},
                              {"quotePartTerrain", 0.15},
                              {"acquisitionDate", "2025-04-10"},
                              {"composants", templateComponentsJson("appartement")}});
  const Conformity c = checkConformity(flat, computeTableauAmortissement(flat, {}));
  EXPECT_EQ(c.categorie.value_or(""), "logements");
  EXPECT_EQ(c.categorieLabel.value_or(""), "Logements / immeubles d'habitation");
  ASSERT_EQ(c.composants.size(), 4u);
  EXPECT_EQ(c.composants[0].nature, "structure");
  EXPECT_TRUE(c.composants[0].dureeOk);       // 50 years, at least 50
  EXPECT_FALSE(c.composants[0].quotePartOk);  // 0.65 above 0.50
  EXPECT_TRUE(c.composants[1].conforme);      // façades 25 years, 0.10
  EXPECT_FALSE(c.conforme);
  EXPECT_TRUE(c.sommeOk);
  // The weighted average is the depreciable base over the sum of the yearly charges, 29.7 here,
  // rounded to whole years.
  EXPECT_EQ(c.dureeMoyennePonderee.value_or(0), 30);  // 170 000 / 5 723.34
  // A percentage, not a fraction: nine months out of twelve.
  EXPECT_DOUBLE_EQ(c.prorataPremiereAnnee.value_or(0), 75);
  EXPECT_NE(c.notice.find("Gros œuvre / Structure"), std::string::npos);
  // The range has no upper limit for this nature, and the JSON says so with an explicit null.
  EXPECT_EQ(c.toJson()["composants"][0]["fourchette"]["dureeMax"], nullptr);

  struct Case {
    const char* typology;
    Json components;
    bool conforme, sommeOk;
  } cases[] = {
      {"bureau",
       Json::array({Json{{"id", "c_gros_oeuvre"}, {"label", "Structure"}, {"quotePart", 0.6}, {"duree", 40}},
                    Json{{"id", "c_facades"}, {"label", "Façades"}, {"quotePart", 0.25}, {"duree", 20}},
                    Json{{"id", "c_igt"}, {"label", "IGT"}, {"quotePart", 0.15}, {"duree", 30}}}),
       true, true},
      {"bureau",
       Json::array({Json{{"id", "c_gros_oeuvre"}, {"label", "Structure"}, {"quotePart", 0.6000001}, {"duree", 40}}}),
       false, false},
      {"autre",
       Json::array({Json{{"id", "c_gros_oeuvre"}, {"label", "Gros œuvre"}, {"quotePart", 0.5995}, {"duree", 40}},
                    Json{{"id", "c_facades"}, {"label", "Façades"}, {"quotePart", 0.2}, {"duree", 25}},
                    Json{{"id", "c_agencements"}, {"label", "Agencements"}, {"quotePart", 0.2}, {"duree", 10}}}),
       true, true},  // a sum 0.0005 short of 1 still shows green
      {"parking", Json::array({Json{{"id", "c_toiture"}, {"label", "Toiture"}, {"quotePart", 0.2}, {"duree", 35}}}),
       true, false},
      {"parking", Json::array({Json{{"id", "c_toiture"}, {"label", "Toiture"}, {"quotePart", 0.2}, {"duree", 36}}}),
       false, false},  // the wide range's own roof bound, not its façades'
      {"parking", Json::array({Json{{"id", "c_toiture"}, {"label", "Toiture"}, {"quotePart", 0.998}, {"duree", 20}}}),
       false, false},
      {"terrain", oneComponent(25), true, true},
  };
  // The bounds are inclusive: shares of 0.60, 0.25 and 0.15 pass, and 0.6000001 does not. The sum
  // allows a small gap, so 0.9995 passes and 0.998 does not. A lone roof at 0.20 conforms although
  // the shares fall far short of 1.
  for (const auto& k : cases) {
    const auto b = building({{"typologie", k.typology}, {"composants", k.components}});
    const Conformity r = checkConformity(b, computeTableauAmortissement(b, {}));
    EXPECT_EQ(r.conforme, k.conforme) << k.typology << k.components.dump();
    EXPECT_EQ(r.sommeOk, k.sommeOk) << k.typology << k.components.dump();
  }
}

// An item tied to a known unit is charged to that unit; everything else is common and shared out
// by quotePart. Here the component gives 100, the works 20 and the furniture 50, so 170 in all.
TEST(UnitSplit, DirectChargesThenCommonByShares) {
  const Json lots = Json::array({Json{{"id", "L1"}, {"ref", "A"}, {"quotePart", 0.3}},
                                 Json{{"id", "L2"}, {"ref", "B"}, {"quotePart", 0.3}},
                                 Json{{"id", "L3"}, {"ref", "C"}, {"quotePart", 0.3}}});
  const auto b = building({{"prix", 1000},
                           {"quotePartTerrain", 0},
                           {"acquisitionDate", "2020-01-01"},
                           {"composants", oneComponent(10)},
                           {"lots", lots}});
  const auto works = items(Json::array({Json{{"id", "t1"}, {"bienId", "b1"}, {"montant", 200}, {"lotId", "LX"}}}));
  const auto furniture = items(Json::array({Json{{"id", "m1"}, {"bienId", "b1"}, {"montant", 500}, {"lotId", "L2"}}}));
  const Schedule s = computeTableauAmortissement(b, withItems(&works, &furniture));
  const UnitSplit u = splitChargeByUnit(b, s, 2022);
  EXPECT_DOUBLE_EQ(u.dotation, 170);
  // Each unit takes 120 × 0.3 = 36, and L2 adds its own 50 to reach 86. The shares total only 0.9,
  // so 12 stays unassigned.
  EXPECT_DOUBLE_EQ(u.commun, 120);  // the component and the works naming an unknown unit
  ASSERT_EQ(u.lots.size(), 3u);
  EXPECT_DOUBLE_EQ(u.lots[0].total, 36);
  EXPECT_DOUBLE_EQ(u.lots[1].direct, 50);
  EXPECT_DOUBLE_EQ(u.lots[1].total, 86);
  EXPECT_DOUBLE_EQ(u.nonAffecte, 12);
  // The unknown unit is reported, but its charge is not lost: it goes into the common part.
  ASSERT_EQ(u.invalides.size(), 1u);
  EXPECT_EQ(u.invalides[0].itemId, "t1");
  EXPECT_EQ(u.invalides[0].lotId, "LX");
  // The control compares the units plus the unassigned part with the charge: 36 + 86 + 36 + 12 =
  // 170.
  EXPECT_TRUE(u.controleOk);
  EXPECT_EQ(u.toJson()["lots"][1]["ref"], "B");

  // Thirds of 100: the rounding cent goes to the first of the largest parts.
  const Json thirds =
      Json::array({Json{{"id", "L1"}, {"quotePart", 1.0 / 3}}, Json{{"id", "L2"}, {"quotePart", 1.0 / 3}},
                   Json{{"id", "L3"}, {"quotePart", 1.0 / 3}}});
  const auto t = building({{"prix", 1000},
                           {"quotePartTerrain", 0},
                           {"acquisitionDate", "2020-01-01"},
                           {"composants", oneComponent(10)},
                           {"lots", thirds}});
  const UnitSplit v = splitChargeByUnit(t, computeTableauAmortissement(t, {}), 2021);
  // Three parts of 33.33 make 99.99. The shares cover the whole, so the missing cent goes to a
  // unit and is not left unassigned.
  EXPECT_DOUBLE_EQ(v.lots[0].total, 33.34);
  EXPECT_DOUBLE_EQ(v.lots[1].total, 33.33);
  EXPECT_DOUBLE_EQ(v.lots[2].total, 33.33);
  EXPECT_DOUBLE_EQ(v.nonAffecte, 0);
  EXPECT_TRUE(v.controleOk);

  // No unit with a share: everything common stays unassigned.
  const auto bare = building(
      {{"prix", 1000}, {"quotePartTerrain", 0}, {"acquisitionDate", "2020-01-01"}, {"composants", oneComponent(10)}});
  const UnitSplit w = splitChargeByUnit(bare, computeTableauAmortissement(bare, {}), 2021);
  // The year's 100 still appears in the result, and the control holds because the unassigned part
  // is included.
  EXPECT_DOUBLE_EQ(w.nonAffecte, 100);
  EXPECT_TRUE(w.controleOk);
}

}  // namespace
}  // namespace corvanel::assets
