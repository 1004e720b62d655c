/*
 * Pins the money helpers to the results JavaScript gives for the same doubles, since C++ rounding
 * differs on negative halves. Each test walks a small table or a few direct values and streams the
 * input where a failure needs naming. The tests share no mutable state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/money.hpp"

using namespace corvanel::money;

namespace {

struct RoundCase {
  double in;
  double cents;     // Math.round(x * 100) / 100
  double centsEps;  // Math.round((x + 2^-52) * 100) / 100
};

// Expected values computed with Node.js on the same doubles.
const RoundCase kRoundCases[] = {
    {1.005, 1.00, 1.01},   {-1.005, -1.00, -1.00}, {-0.125, -0.12, -0.12}, {0.125, 0.13, 0.13},
    {2.675, 2.68, 2.68},   {-2.675, -2.67, -2.67}, {1.015, 1.01, 1.02},    {0.285, 0.28, 0.29},
    {1.255, 1.25, 1.26},   {8.345, 8.35, 8.35},    {-8.345, -8.35, -8.35}, {1234.565, 1234.57, 1234.57},
    {0.005, 0.01, 0.01},   {0.0, 0.0, 0.0},        {100.0, 100.0, 100.0},
};

}  // namespace

TEST(Money, RoundCentsMatchesJavaScript) {
  for (const auto& c : kRoundCases) {
    EXPECT_EQ(roundCents(c.in), c.cents) << c.in;
    EXPECT_EQ(roundCentsEps(c.in), c.centsEps) << c.in;
  }
}

TEST(Money, JsRoundSendsHalvesTowardPlusInfinity) {
  // Adding 0.5 and flooring would fail two rows: 0.49999999999999994 + 0.5 rounds up to 1.0, and
  // 4503599627370497 + 0.5 rounds to the even neighbour 4503599627370498.
  const struct {
    double in, out;
  } cases[] = {{0.5, 1}, {-0.5, -0.0}, {-2.5, -2}, {2.5, 3}, {-1.5, -1}, {1.5, 2}, {0.49, 0},
               {0.49999999999999994, 0}, {-12.5, -12}, {4503599627370497.0, 4503599627370497.0}};
  for (const auto& c : cases) EXPECT_EQ(jsRound(c.in), c.out) << c.in;
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of zero needs its own check.
  EXPECT_TRUE(std::signbit(jsRound(-0.2)));
  EXPECT_NE(jsRound(-2.5), std::round(-2.5));  // the trap this module exists for
}

TEST(Money, EurosForFormsAndCoefficients) {
  const struct {
    double in, euros;
  } euros[] = {{0.49, 0}, {0.5, 1}, {-0.5, 0}, {-2.5, -2}, {1234.5, 1235}, {-1234.51, -1235}};
  for (const auto& c : euros) EXPECT_EQ(roundEuros(c.in), c.euros) << c.in;

  // Not a bare ceiling: 0.123 becomes 12.3 and goes up to 13, but 0.12000000001 becomes
  // 12.000000001 and must stay at 12.
  const struct {
    double in, out;
  } coef[] = {{0.7, 0.7}, {0.123, 0.13}, {1.0, 1.0}, {0.0, 0.0}, {0.3333333, 0.34}, {0.12000000001, 0.12},
              {0.29, 0.29}};
  for (const auto& c : coef) EXPECT_EQ(ceilHundredth(c.in), c.out) << c.in;
  EXPECT_FALSE(std::signbit(ceilHundredth(-0.001)));
}

TEST(Money, NonFiniteAndCents) {
  EXPECT_EQ(roundCentsEps(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(roundCentsEps(std::numeric_limits<double>::infinity()), 0.0);
  // -12.5 cents is a negative half, so it goes up to -12.
  EXPECT_EQ(toCents(-0.125), -12);
  EXPECT_EQ(toCents(19.99), 1999);
  EXPECT_EQ(fromCents(-1999), -19.99);
}

TEST(Money, ToleranceIsHalfACent) {
  EXPECT_TRUE(amountsEqual(0.1 + 0.2, 0.3));
  EXPECT_TRUE(amountsEqual(10.0, 10.0049));
  EXPECT_FALSE(amountsEqual(10.0, 10.005));
  EXPECT_TRUE(isZeroAmount(-0.0049));
  // The bound is strict: a gap of exactly 0.005 already counts as an amount.
  EXPECT_FALSE(isZeroAmount(0.005));
}

TEST(Money, StrictAmountsAsBanksWriteThem) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1 234,5", 1234.5}, {"-1234.56", -1234.56}, {" 12 ", 12.0},  {"0,005", 0.01},
      {"1.234,56", std::nullopt}, {"+12", std::nullopt}, {"12,", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readStrictAmount(c.text), c.value) << c.text;
}
