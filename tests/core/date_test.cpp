/*
 * Checks the date functions against fixed examples: reading and converting text forms, calendar
 * arithmetic, the Paris day of a timestamp and the printing of epoch milliseconds. Results are
 * mostly turned back into ISO text with toIso, so a failure shows a readable date and a fault in
 * toIso would show up in several tests at once.
 */
#include <gtest/gtest.h>

#include "core/date.hpp"

using namespace corvanel::date;

TEST(Date, ParsesEachFormatAndRefusesFakeDays) {
  const struct {
    const char* text;
    bool ok;
    const char* iso;
  } cases[] = {
      {"2024-02-29", true, "2024-02-29"}, {"2023-02-29", false, ""},       {"2023-02-30", false, ""},
      {"20240131", true, "2024-01-31"},   {"20241301", false, ""},         {"31/12/2025", true, "2025-12-31"},
      {"31/04/2025", false, ""},          {"2025-1-01", false, ""},        {"2025-01-01 ", false, ""},
      {"", false, ""},                    {"1900-02-29", false, ""},       {"2000-02-29", true, "2000-02-29"},
      {"0000-01-01", false, ""},          {"2025-00-10", false, ""},       {"2025/01/10", false, ""},
  };
  for (const auto& c : cases) {
    const auto d = parseAny(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    // A wrong acceptance is already reported above; comparing it with the empty iso would only add
    // a second failure.
    if (d && c.ok) {
      EXPECT_EQ(toIso(*d), c.iso) << c.text;
    }
  }
  EXPECT_EQ(compactToIso("20250315").value(), "2025-03-15");
  EXPECT_EQ(isoToCompact("2025-03-15").value(), "20250315");
  EXPECT_EQ(isoToFr("2025-03-05").value(), "05/03/2025");
  EXPECT_FALSE(isoToFr("05/03/2025").has_value());
}

TEST(Date, CalendarArithmetic) {
  // The end day is not counted: 2024 has 366 days, yet its first and last are 365 apart.
  EXPECT_EQ(daysBetween(make(2024, 1, 1), make(2024, 12, 31)), 365);
  EXPECT_EQ(daysBetween(make(2025, 1, 1), make(2025, 12, 31)), 364);
  EXPECT_EQ(daysBetween(make(2025, 3, 1), make(2025, 2, 1)), -28);
  EXPECT_EQ(toIso(addDays(make(2024, 2, 28), 1)), "2024-02-29");
  EXPECT_EQ(toIso(addDays(make(2025, 1, 1), -1)), "2024-12-31");
  // February has no 31st, so the day is cut to the month's last one, not carried into March.
  EXPECT_EQ(toIso(addMonths(make(2025, 1, 31), 1)), "2025-02-28");
  EXPECT_EQ(toIso(addMonths(make(2024, 1, 31), 1)), "2024-02-29");
  EXPECT_EQ(toIso(addMonths(make(2025, 3, 15), -3)), "2024-12-15");
  EXPECT_EQ(toIso(endOfMonth(make(2024, 2, 3))), "2024-02-29");
  EXPECT_EQ(toIso(endOfMonth(make(2100, 2, 3))), "2100-02-28");
  EXPECT_TRUE(isEndOfMonth(make(2025, 4, 30)));
  EXPECT_FALSE(isEndOfMonth(make(2025, 4, 29)));
  EXPECT_EQ(daysInYear(2024), 366);
  EXPECT_EQ(daysInYear(2100), 365);
  EXPECT_EQ(daysInYear(2000), 366);
  EXPECT_EQ(daysInMonth(2023, 2), 28);
  // The day before the epoch has a negative day number, which must survive the round trip.
  EXPECT_EQ(toIso(fromEpochDays(toEpochDays(make(1969, 12, 31)))), "1969-12-31");
}

TEST(Date, ParisCalendarDateAcrossMidnightAndSummerTime) {
  const struct {
    const char* ts;
    const char* paris;
  } cases[] = {
      {"2025-12-31T23:30:00.000Z", "2026-01-01"},  // UTC+1 in winter
      {"2025-12-31T22:59:59.999Z", "2025-12-31"},
      {"2025-06-30T22:30:00Z", "2025-07-01"},      // UTC+2 in summer
      {"2025-06-30T21:59:00Z", "2025-06-30"},
      {"2025-03-30T00:30:00Z", "2025-03-30"},      // the night summer time starts
      {"2025-06-30T23:30:00+02:00", "2025-06-30"},
      {"2025-06-30T10:00:00", "2025-06-30"},
      {"2025-06-30", "2025-06-30"},
  };
  for (const auto& c : cases) {
    const auto d = parisDateOfTimestamp(c.ts);
    // ASSERT leaves the test here, since the next line dereferences d.
    ASSERT_TRUE(d.has_value()) << c.ts;
    EXPECT_EQ(toIso(*d), c.paris) << c.ts;
  }
  EXPECT_FALSE(parisDateOfTimestamp("hier").has_value());
  EXPECT_FALSE(parisDateOfTimestamp("2025-06-30T25:00:00Z").has_value());
}

TEST(Date, IsoTimestampLikeJavaScript) {
  EXPECT_EQ(isoTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoTimestamp(1767225599999), "2025-12-31T23:59:59.999Z");
  // One millisecond before the epoch must round down to the previous day; truncating toward zero
  // would give a negative time of day.
  EXPECT_EQ(isoTimestamp(-1), "1969-12-31T23:59:59.999Z");
}
