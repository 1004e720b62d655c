#pragma once
// Civil dates. The engine never reads a clock: "today" is always a parameter.
// Formats: YYYYMMDD (bank transactions, FEC), YYYY-MM-DD (records), DD/MM/YYYY (shown to the user).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel::date {

using Date = std::chrono::year_month_day;

// Each parser accepts exactly its format and a real calendar day (no 2023-02-30).
std::optional<Date> parseIso(std::string_view s);      // YYYY-MM-DD
std::optional<Date> parseCompact(std::string_view s);  // YYYYMMDD
std::optional<Date> parseFr(std::string_view s);       // DD/MM/YYYY
// Any of the three formats above.
std::optional<Date> parseAny(std::string_view s);

std::string toIso(Date d);      // YYYY-MM-DD
std::string toCompact(Date d);  // YYYYMMDD
std::string toFr(Date d);       // DD/MM/YYYY

// Text conversions that keep invalid input out: nullopt when the text is not a real date.
std::optional<std::string> compactToIso(std::string_view yyyymmdd);
std::optional<std::string> isoToCompact(std::string_view iso);
std::optional<std::string> isoToFr(std::string_view iso);

bool isLeapYear(int year);
int daysInYear(int year);
int daysInMonth(int year, unsigned month);

// Whole days from a to b (b - a), negative when b is before a.
std::int64_t daysBetween(Date a, Date b);
Date addDays(Date d, std::int64_t days);
// Adds months and clamps the day to the target month's length (31 January + 1 month = 28/29 February).
Date addMonths(Date d, int months);
Date endOfMonth(Date d);
Date startOfMonth(Date d);
bool isEndOfMonth(Date d);

int yearOf(Date d);
unsigned monthOf(Date d);
unsigned dayOf(Date d);
Date make(int year, unsigned month, unsigned day);

// Days since 1970-01-01 and back.
std::int64_t toEpochDays(Date d);
Date fromEpochDays(std::int64_t days);

// Calendar date in Europe/Paris of an instant given in milliseconds since the epoch.
Date parisDateOfInstant(std::int64_t epochMillis);
// Calendar date in Europe/Paris of an ISO 8601 timestamp ("2025-03-30T23:30:00.000Z", offsets allowed);
// nullopt when unreadable. A bare date is taken as it stands.
std::optional<Date> parisDateOfTimestamp(std::string_view iso);
// ISO 8601 UTC timestamp with milliseconds, as JavaScript's Date.prototype.toISOString writes it.
std::string isoTimestamp(std::int64_t epochMillis);

}  // namespace corvanel::date
