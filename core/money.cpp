/*
 * Rounds amounts, converts them to and from cents, compares them and reads them from text. Except
 * for ceilHundredth, which rounds upward by itself, the roundings all go through jsRound, so
 * halves move toward +infinity everywhere.
 */
#include "core/money.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace corvanel::money {

double jsRound(double x) {
  if (!std::isfinite(x)) return x;
  // For -2.5 the floor is -3 and the difference 0.5, so r is -2. Computing floor(x + 0.5) instead
  // would turn 0.49999999999999994 into 1.
  const double f = std::floor(x);
  // x - floor(x) is exact for every finite double, so the half test is exact too.
  const double r = (x - f >= 0.5) ? f + 1.0 : f;
  // Math.round keeps the sign of zero for -0.5 <= x < 0.
  if (r == 0.0 && std::signbit(x)) return -0.0;
  return r;
}

static double noNegativeZero(double x) { return x == 0.0 ? 0.0 : x; }

double roundCents(double x) { return jsRound(x * 100.0) / 100.0; }

double roundCentsEps(double x) {
  if (!std::isfinite(x)) return 0.0;
  return jsRound((x + std::numeric_limits<double>::epsilon()) * 100.0) / 100.0;
}

double roundEuros(double x) { return jsRound(x); }

// The 1e-9 absorbs binary noise: 1.1 * 100 is 110.00000000000001, which a bare ceil would raise to
// 1.11 instead of 1.1.
double ceilHundredth(double x) { return noNegativeZero(std::ceil(x * 100.0 - 1e-9) / 100.0); }

std::int64_t toCents(double x) {
  // NaN and infinities have no integer to convert to, so they count as 0 cents.
  if (!std::isfinite(x)) return 0;
  return static_cast<std::int64_t>(jsRound(x * 100.0));
}

double fromCents(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

bool amountsEqual(double a, double b) { return std::fabs(a - b) < kTolerance; }
bool isZeroAmount(double a) { return std::fabs(a) < kTolerance; }

std::optional<double> readStrictAmount(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') compact += c;
  std::size_t i = 0;
  if (i < compact.size() && compact[i] == '-') ++i;
  const std::size_t intStart = i;
  while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') ++i;
  if (i == intStart) return std::nullopt;
  if (i < compact.size() && (compact[i] == '.' || compact[i] == ',')) {
    // from_chars knows only the point as decimal separator.
    compact[i] = '.';
    const std::size_t fracStart = ++i;
    while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') ++i;
    if (i == fracStart) return std::nullopt;
  }
  if (i != compact.size()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(compact.data(), compact.data() + compact.size(), v);
  if (ec != std::errc() || end != compact.data() + compact.size() || !std::isfinite(v)) return std::nullopt;
  return roundCents(v);
}

}  // namespace corvanel::money
