#pragma once
// The proration rules the depreciation schedules and the disposal figures share. Amounts are rounded to the
// cent with halves toward +infinity (money::roundCents); an amount below half a cent counts as zero.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/date.hpp"

namespace corvanel::assets {

double r2(double x);
bool isZero(double x);

// First-year fraction of an item starting on `start`: monthly, the start month counted whole
// ((12 - month index from 0) / 12; 13 June -> 7/12), or 30/360 ((12 - month) x 30 + (30 - min(day, 30)) + 1) / 360,
// bounded to [0, 1]. An unreadable date gives 1.
double firstYearFraction(std::string_view start, bool days360);
// Whole days from a to b (b - a), 0 when either is unreadable.
std::int64_t daysFromTo(std::string_view a, std::string_view b);
// The year of an ISO date, nullopt when unreadable.
std::optional<int> yearOfIso(std::string_view iso);

}  // namespace corvanel::assets
