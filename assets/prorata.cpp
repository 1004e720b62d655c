/*
 * Date and rounding helpers for prorating depreciation: each date helper parses ISO text and
 * returns a neutral value instead of failing when it cannot be read.
 */
#include "assets/prorata.hpp"

#include <algorithm>
#include <cmath>

#include "core/money.hpp"

namespace corvanel::assets {

double r2(double x) { return money::roundCents(x); }
bool isZero(double x) { return std::fabs(x) < money::kTolerance; }

double firstYearFraction(std::string_view start, bool days360) {
  const auto d = date::parseIso(start);
  if (!d) return 1.0;
  const int month = static_cast<int>(date::monthOf(*d));
  if (!days360) return (12.0 - (month - 1)) / 12.0;
  const int day = static_cast<int>(date::dayOf(*d));
  // The start day counts: 13 June gives (180 + 17 + 1) / 360 = 0.55, and a 31st is read as the
  // 30th, leaving one day.
  const double f = ((12.0 - month) * 30.0 + (30.0 - std::min(day, 30)) + 1.0) / 360.0;
  return std::clamp(f, 0.0, 1.0);
}

std::int64_t daysFromTo(std::string_view a, std::string_view b) {
  const auto da = date::parseIso(a), db = date::parseIso(b);
  if (!da || !db) return 0;
  return date::daysBetween(*da, *db);
}

std::optional<int> yearOfIso(std::string_view iso) {
  const auto d = date::parseIso(iso);
  if (!d) return std::nullopt;
  return date::yearOf(*d);
}

}  // namespace corvanel::assets
