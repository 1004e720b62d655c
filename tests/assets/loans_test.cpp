/*
 * Checks the instalment rows that computeLoanSchedule draws up for a loan, and the refusals it
 * returns when the figures allow no schedule. A test names only the JSON fields it cares about;
 * loanOf lays them over one valid base loan, and scheduleOf runs the computation and hands back
 * the rows. Amounts are mostly compared exactly, which works because the rows carry values already
 * rounded to the cent. A recurring check is that the capital parts, summed in cents, give back
 * what was borrowed, or the grown capital after a total deferral.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "assets/loans.hpp"
#include "core/money.hpp"

namespace corvanel::assets {
namespace {

using records::Loan;
using records::LoanRow;

// A field given by the test replaces the base field whole. A null is kept as a null rather than
// dropping the key, so the refusal cases can pass one through to Loan::fromJson.
Loan loanOf(Json fields) {
  // The base is a loan that schedules without refusal, so a case that changes one field is refused
  // because of that field. Its first due date is a 31st, which makes the dates of shorter months
  // clamp.
  Json base{{"capitalInitial", 440000}, {"tauxAnnuel", 0.0345}, {"dureeMois", 240},
            {"dateFirstEcheance", "2024-01-31"}};
  for (auto& [k, v] : fields.items()) base[k] = v;
  return Loan::fromJson(base);
}

// A refusal fails the test with its message, then comes back as an empty vector. A test that
// asserts the row count next stops there instead of indexing into nothing.
std::vector<LoanRow> scheduleOf(Json fields) {
  auto r = computeLoanSchedule(loanOf(std::move(fields)));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
  return r.ok() ? r.value() : std::vector<LoanRow>{};
}

// Each amount becomes whole cents before it is added, so 240 rows sum without the drift that
// adding doubles would bring, and the total can be compared exactly.
std::int64_t capitalCents(const std::vector<LoanRow>& rows) {
  std::int64_t c = 0;
  for (const auto& r : rows) c += money::toCents(r.capitalAmount());
  return c;
}

TEST(LoanSchedule, ConstantInstalmentRowsRepayTheCapitalToTheCent) {
  const auto rows = scheduleOf(Json{{"dateFirstEcheance", "2024-07-05"}});
  ASSERT_EQ(rows.size(), 240u);
  EXPECT_EQ(rows[0].number(), 1);
  EXPECT_EQ(rows[0].dateText(), "2024-07-05");
  EXPECT_EQ(rows[0].year(), 2024);
  // The monthly rate is 0.0345 / 12 = 0.002875, and 440 000 × 0.002875 = 1 265.00. The constant
  // instalment is 2 540.53, which leaves 1 275.53 of capital and 438 724.47 still owed.
  EXPECT_EQ(rows[0].interest(), 1265.00);
  EXPECT_EQ(rows[0].capitalAmount(), 1275.53);
  EXPECT_EQ(rows[0].instalment(), 2540.53);
  EXPECT_EQ(rows[0].outstanding(), 438724.47);
  EXPECT_EQ(rows[0].phaseText(), "amort");
  // Interest is taken on the outstanding capital as rounded in the row before, not on an unrounded
  // running value: 438 724.47 × 0.002875 gives 1 261.33.
  EXPECT_EQ(rows[1].interest(), money::roundCents(438724.47 * 0.0345 / 12));
  EXPECT_EQ(rows[239].dateText(), "2044-06-05");
  EXPECT_EQ(capitalCents(rows), 44000000);
  EXPECT_EQ(rows[239].outstanding(), 0.0);
  // Negative zero compares equal to 0.0, so the line above would let it through; the sign bit is
  // what shows it.
  EXPECT_FALSE(std::signbit(rows[239].outstanding()));
  // The last row takes exactly what was left after the one before.
  EXPECT_EQ(rows[239].capitalAmount(), rows[238].outstanding());
  // Every row but the last pays the same instalment.
  for (std::size_t i = 1; i < 239; ++i) EXPECT_NEAR(rows[i].instalment(), 2540.53, 0.011) << i;
}

// A space between thousands, a decimal comma and a number held as text must give the same loan as
// the plain numbers. The first instalment, 2 540.53, is the one the numeric fields produce.
TEST(LoanSchedule, FrenchNumbersAreReadAsTheirValue) {
  const auto rows = scheduleOf(Json{{"capitalInitial", "440 000"}, {"tauxAnnuel", "0,0345"}, {"dureeMois", "240"}});
  ASSERT_EQ(rows.size(), 240u);
  EXPECT_EQ(rows[0].instalment(), 2540.53);
}

// The annuity formula divides by 1 - (1 + h)^-n, which is zero when the rate is zero, so this case
// needs a plain division. 1000 / 3 gives 333.33 twice, and the last row takes the 333.34 that
// remains.
TEST(LoanSchedule, ZeroRateDividesTheCapitalAndTheLastRowTakesTheRemainder) {
  const auto rows = scheduleOf(Json{{"capitalInitial", 1000}, {"tauxAnnuel", 0}, {"dureeMois", 3}});
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_EQ(r.interest(), 0.0);
  EXPECT_EQ(rows[0].capitalAmount(), 333.33);
  EXPECT_EQ(rows[1].capitalAmount(), 333.33);
  EXPECT_EQ(rows[2].capitalAmount(), 333.34);
  EXPECT_EQ(rows[2].instalment(), 333.34);
  EXPECT_EQ(rows[2].outstanding(), 0.0);
  EXPECT_EQ(capitalCents(rows), 100000);
}

// Each date is the first one plus a number of months, cut to the length of its month. Stepping
// from the previous row would turn 31 January into 29 February and then stay on the 29th.
TEST(LoanSchedule, DatesAreCountedFromTheFirstAndClampedToTheMonth) {
  const auto rows = scheduleOf(Json{{"dureeMois", 4}});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].dateText(), "2024-02-29");
  EXPECT_EQ(rows[2].dateText(), "2024-03-31");  // not chained from 29 February
  EXPECT_EQ(rows[3].dateText(), "2024-04-30");
}

// 60 months by quarters make 20 rows. A quarter's interest is 100 000 × 0.04 × 3 / 12 = 1 000.00,
// and since no capital is repaid before the end, it is the same in every row.
TEST(LoanSchedule, QuarterlyInFinePaysInterestThenTheWholeCapital) {
  const auto rows = scheduleOf(Json{{"type", "inFine"}, {"periodicite", "trimestriel"}, {"dureeMois", 60},
                                    {"capitalInitial", 100000}, {"tauxAnnuel", 0.04}});
  ASSERT_EQ(rows.size(), 20u);
  const char* dates[] = {"2024-01-31", "2024-04-30", "2024-07-31", "2024-10-31", "2025-01-31"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(rows[i].dateText(), dates[i]);
  // The twentieth date lies 19 quarters, or 57 months, after 31 January 2024.
  EXPECT_EQ(rows[19].dateText(), "2028-10-31");
  for (std::size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(rows[i].phaseText(), "inFine");
    EXPECT_EQ(rows[i].interest(), 1000.00);
    EXPECT_EQ(rows[i].capitalAmount(), 0.0);
    EXPECT_EQ(rows[i].instalment(), 1000.00);
    EXPECT_EQ(rows[i].outstanding(), 100000.0);
  }
  // The last row has a phase text of its own, and its instalment joins the whole capital to one
  // more quarter of interest: 100 000 + 1 000.
  EXPECT_EQ(rows[19].phaseText(), "inFine-final");
  EXPECT_EQ(rows[19].capitalAmount(), 100000.0);
  EXPECT_EQ(rows[19].instalment(), 101000.00);
  EXPECT_EQ(rows[19].outstanding(), 0.0);
}

TEST(LoanSchedule, TotalDeferralCapitalisesTheInterestAndRaisesTheInstalment) {
  const auto rows = scheduleOf(Json{{"capitalInitial", 100000}, {"tauxAnnuel", 0.03}, {"dureeMois", 120},
                                    {"differeType", "total"}, {"differeMois", 12}, {"assuranceMensuelle", 20}});
  ASSERT_EQ(rows.size(), 120u);
  // 100 000 × 0.25 % = 250.00, then 100 250 × 0.25 % = 250.625 → 250.63.
  EXPECT_EQ(rows[0].interest(), 250.00);
  EXPECT_EQ(rows[0].outstanding(), 100250.00);
  // Interest runs on the capital already raised by the month before, so a total deferral
  // compounds.
  EXPECT_EQ(rows[1].interest(), 250.63);
  EXPECT_EQ(rows[1].outstanding(), 100500.63);
  // Replays the deferral month by month with the same rounding as the rows. Growing the capital in
  // one step with a power would miss the cents rounded each month.
  double grown = 100000;
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(rows[i].phaseText(), "differe-total");
    EXPECT_EQ(rows[i].instalment(), 0.0);
    // The loan carries 20 a month of insurance, yet none is charged while the deferral is total.
    EXPECT_EQ(rows[i].assurance.value(), 0.0);
    EXPECT_EQ(rows[i].capitalAmount(), 0.0);
    grown = money::roundCents(grown + rows[i].interest());
    EXPECT_EQ(rows[i].outstanding(), grown);
  }
  // The instalment afterwards is the annuity of the grown capital over the 108 remaining rows.
  const double h = 0.0025, a = grown * h / (1 - std::pow(1 + h, -108));
  // The capital part is the unrounded annuity less the rounded interest, rounded in its turn.
  // Rounding the annuity first could move the result by a cent.
  const double interest = money::roundCents(grown * h), capital = money::roundCents(a - interest);
  EXPECT_EQ(rows[12].phaseText(), "amort");
  EXPECT_EQ(rows[12].interest(), interest);
  EXPECT_EQ(rows[12].capitalAmount(), capital);
  // The instalment adds up the rounded parts and the insurance, which resumes with the repayment.
  EXPECT_EQ(rows[12].instalment(), money::roundCents(capital + interest + 20));
  EXPECT_GT(a, 100000 * h / (1 - std::pow(1 + h, -108)));
  // The rows repay the grown capital, about 103 041.60, and not the 100 000 first lent.
  EXPECT_EQ(capitalCents(rows), money::toCents(grown));
  EXPECT_EQ(rows[119].outstanding(), 0.0);
}

TEST(LoanSchedule, PartialDeferralPaysInterestAndInsuranceOnly) {
  const auto rows = scheduleOf(Json{{"capitalInitial", 50000}, {"tauxAnnuel", 0.02}, {"dureeMois", 60},
                                    {"differeType", "partiel"}, {"differeMois", 6}, {"assuranceMensuelle", 10}});
  ASSERT_EQ(rows.size(), 60u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i].phaseText(), "differe-partiel");
    // 50 000 × 0.02 / 12 = 83.33 in each deferred month. With 10 of insurance the instalment is
    // 93.33, and the capital stays at 50 000.
    EXPECT_EQ(rows[i].interest(), 83.33);
    EXPECT_EQ(rows[i].insurance(), 10.0);
    EXPECT_EQ(rows[i].instalment(), 93.33);
    EXPECT_EQ(rows[i].capitalAmount(), 0.0);
    EXPECT_EQ(rows[i].outstanding(), 50000.0);
  }
  // 54 rows are left once 6 of the 60 are deferred. The capital has not grown, so the first
  // repaying row still bears 83.33 of interest.
  const double h = 0.02 / 12, a = 50000 * h / (1 - std::pow(1 + h, -54));
  EXPECT_EQ(rows[6].capitalAmount(), money::roundCents(a - 83.33));
  EXPECT_EQ(capitalCents(rows), 5000000);
  // A deferral of 0 months, or of type aucun, defers nothing.
  EXPECT_EQ(scheduleOf(Json{{"differeType", "partiel"}, {"differeMois", 0}})[0].phaseText(), "amort");
  EXPECT_EQ(scheduleOf(Json{{"differeType", "aucun"}, {"differeMois", 6}})[0].phaseText(), "amort");
}

TEST(LoanSchedule, InsuranceFixedPerMonthOrOnTheOutstandingCapital) {
  // The fixed insurance is stated per month, so a quarterly row charges three of them: 3 × 12.50 =
  // 37.50, whatever the capital left.
  const auto quarterly = scheduleOf(Json{{"periodicite", "trimestriel"}, {"assuranceMensuelle", 12.5}});
  EXPECT_EQ(quarterly[0].insurance(), 37.50);
  EXPECT_EQ(quarterly[5].insurance(), 37.50);
  const auto crd = scheduleOf(Json{{"capitalInitial", 100000}, {"tauxAnnuel", 0.012}, {"dureeMois", 12},
                                   {"assuranceMode", "crd"}, {"assuranceTauxAnnuel", 0.0036},
                                   {"assuranceMensuelle", 99}});
  ASSERT_EQ(crd.size(), 12u);
  // In crd mode the yearly rate applies to the capital owed before the row's repayment: 100 000 ×
  // 0.0036 / 12 = 30.00. The monthly 99 given beside it has no effect.
  EXPECT_EQ(crd[0].insurance(), 30.00);
  EXPECT_EQ(crd[1].insurance(), money::roundCents(crd[0].outstanding() * 0.0036 / 12));
  EXPECT_LT(crd[11].insurance(), crd[0].insurance());
  EXPECT_EQ(crd[0].instalment(),
            money::roundCents(crd[0].capitalAmount() + crd[0].interest() + crd[0].insurance()));
  EXPECT_EQ(capitalCents(crd), 10000000);
}

// The row count is the duration divided by the months in a period. 61 months by quarters still
// make 20 rows, 5 months by years are raised to one row, and the unknown "hebdomadaire" is treated
// as monthly.
TEST(LoanSchedule, PeriodicityGivesTheNumberOfRows) {
  struct Case {
    const char* periodicite;
    int months;
    std::size_t rows;
    const char* second;
  } cases[] = {
      {"mensuel", 240, 240, "2024-02-29"},   {"trimestriel", 60, 20, "2024-04-30"},
      {"trimestriel", 61, 20, "2024-04-30"}, {"semestriel", 18, 3, "2024-07-31"},
      {"annuel", 120, 10, "2025-01-31"},     {"hebdomadaire", 12, 12, "2024-02-29"},
      {"annuel", 5, 1, nullptr},  // never less than one instalment
  };
  for (const auto& c : cases) {
    const auto rows = scheduleOf(Json{{"periodicite", c.periodicite}, {"dureeMois", c.months}});
    ASSERT_EQ(rows.size(), c.rows) << c.periodicite << " " << c.months;
    // A one-row schedule has no second date to compare.
    if (c.second) {
      EXPECT_EQ(rows[1].dateText(), c.second) << c.periodicite;
    }
    // Months that do not fill a period lose no capital: the rows repay all of it even for 61
    // months by quarters.
    EXPECT_EQ(capitalCents(rows), 44000000) << c.periodicite << " " << c.months;
    EXPECT_EQ(rows.back().outstanding(), 0.0);
  }
}

// A refusal carries a code for its cause, a title shared by all of them and a message. The bounds
// are tested just outside: 1201 months, a rate of 1.01, and a deferral of 240 months out of 240,
// which leaves no row to repay. Values such as 1e300 and 1e307 are finite, so they pass a check
// for infinity and must be caught by their size.
TEST(LoanSchedule, ImpossibleParametersAreRefusedInFrench) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Json fields;
    const char* code;
  } cases[] = {
      {"avance", Json{{"type", "avanceCA"}}, "PRET_AVANCE_SANS_ECHEANCIER"},
      {"capital nul", Json{{"capitalInitial", 0}}, "PRET_CAPITAL_INVALIDE"},
      {"capital négatif", Json{{"capitalInitial", -5000}}, "PRET_CAPITAL_INVALIDE"},
      {"capital illisible", Json{{"capitalInitial", "beaucoup"}}, "PRET_CAPITAL_INVALIDE"},
      {"durée nulle", Json{{"dureeMois", 0}}, "PRET_DUREE_INVALIDE"},
      {"durée négative", Json{{"dureeMois", -12}}, "PRET_DUREE_INVALIDE"},
      {"durée vide", Json{{"dureeMois", ""}}, "PRET_DUREE_INVALIDE"},
      {"durée nulle en texte", Json{{"dureeMois", nullptr}}, "PRET_DUREE_INVALIDE"},
      {"durée au-delà de 100 ans", Json{{"dureeMois", 1201}}, "PRET_DUREE_INVALIDE"},
      {"taux négatif", Json{{"tauxAnnuel", -0.01}}, "PRET_TAUX_INVALIDE"},
      {"taux au-delà de 100 %", Json{{"tauxAnnuel", 1.01}}, "PRET_TAUX_INVALIDE"},
      {"sans date", Json{{"dateFirstEcheance", ""}}, "PRET_DATE_INVALIDE"},
      {"date impossible", Json{{"dateFirstEcheance", "2024-02-30"}}, "PRET_DATE_INVALIDE"},
      {"date française", Json{{"dateFirstEcheance", "31/01/2024"}}, "PRET_DATE_INVALIDE"},
      {"fin au-delà de l'an 9999", Json{{"dateFirstEcheance", "9990-01-31"}}, "PRET_DATE_INVALIDE"},
      {"assurance négative", Json{{"assuranceMensuelle", -1}}, "PRET_ASSURANCE_INVALIDE"},
      {"différé total sur toute la durée", Json{{"differeType", "total"}, {"differeMois", 240}},
       "PRET_DIFFERE_TROP_LONG"},
      {"différé plus long que le prêt", Json{{"differeType", "partiel"}, {"differeMois", 1e300}},
       "PRET_DIFFERE_TROP_LONG"},
      {"capital démesuré", Json{{"capitalInitial", 1e307}}, "PRET_MONTANTS_HORS_LIMITES"},
  };
  for (const auto& c : cases) {
    const auto r = computeLoanSchedule(loanOf(c.fields));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.refusal().code, c.code) << c.what;
    EXPECT_EQ(r.refusal().title, "Échéancier non généré") << c.what;
    EXPECT_FALSE(r.refusal().message.empty()) << c.what;
  }
  EXPECT_EQ(computeLoanSchedule(loanOf(Json{{"capitalInitial", 0}})).refusal().message,
            "Impossible de générer l'échéancier. Vérifiez le capital, le taux, la durée et la date de 1ère "
            "échéance.");
  // A loan whose duration was never stored has none to schedule, whatever a new loan shows.
  Json noDuration{{"capitalInitial", 1000}, {"dateFirstEcheance", "2024-01-31"}};
  // Built without loanOf, whose base would supply 240 months.
  EXPECT_EQ(computeLoanSchedule(Loan::fromJson(noDuration)).refusal().code, "PRET_DUREE_INVALIDE");
  // Values set in code that are not numbers.
  for (auto set : std::vector<void (*)(Loan&, double)>{
           [](Loan& l, double v) { l.capitalInitial = v; }, [](Loan& l, double v) { l.tauxAnnuel = v; },
           [](Loan& l, double v) { l.dureeMois = v; }, [](Loan& l, double v) { l.differeMois = v; },
           [](Loan& l, double v) { l.assuranceMensuelle = v; },
           [](Loan& l, double v) { l.assuranceTauxAnnuel = v; }})
    for (double v : {inf, -inf, std::nan("")}) {
      // The fields are set directly because JSON has no notation for infinity or NaN. Each one is
      // refused, even a deferral length on a loan that names no deferral type.
      Loan l = loanOf(Json::object());
      set(l, v);
      const auto r = computeLoanSchedule(l);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.refusal().code, "PRET_VALEUR_NON_FINIE");
    }
}

// These are the last accepted values beside the refused ones: 1200 months where 1201 fails, and a
// yearly rate of 1 where 1.01 fails.
TEST(LoanSchedule, TheLimitsThemselvesAreAccepted) {
  EXPECT_EQ(scheduleOf(Json{{"dureeMois", 1200}}).size(), 1200u);
  const auto full = scheduleOf(Json{{"tauxAnnuel", 1}, {"dureeMois", 12}});
  ASSERT_EQ(full.size(), 12u);
  EXPECT_EQ(capitalCents(full), 44000000);
  // One cent spread over 12 rows: the parts must still add up to exactly one cent, and the
  // outstanding capital must not dip below zero on the way.
  const auto tiny = scheduleOf(Json{{"capitalInitial", 0.01}, {"dureeMois", 12}});
  ASSERT_EQ(tiny.size(), 12u);
  EXPECT_EQ(capitalCents(tiny), 1);
  for (const auto& r : tiny) EXPECT_GE(r.outstanding(), 0.0);
  // A deferral one instalment shorter than the loan leaves one row to repay everything.
  const auto oneLeft = scheduleOf(Json{{"dureeMois", 12}, {"differeType", "partiel"}, {"differeMois", 11}});
  ASSERT_EQ(oneLeft.size(), 12u);
  EXPECT_EQ(oneLeft[11].capitalAmount(), 440000.0);
}

}  // namespace
}  // namespace corvanel::assets
