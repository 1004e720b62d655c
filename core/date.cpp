/*
 * Parses, formats and computes calendar dates, and maps instants to the day they fall on in Paris.
 * Parsers return nullopt on malformed or impossible dates, whereas make and daysInMonth throw. Day
 * arithmetic goes through a count of days since 1970-01-01, and the Paris functions add the zone's
 * offset to the instant before cutting it into days.
 */
#include "core/date.hpp"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace corvanel::date {

using namespace std::chrono;

namespace {

// Accepts ASCII digits only, without sign or space, and leaves out untouched on failure.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  if (from + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::optional<Date> build(int y, int m, int d) {
  // Checked before the conversions to unsigned. The upper limit of the day is left to ok(), which
  // knows the month's length and leap years.
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  const Date ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string joined(int y, unsigned m, unsigned d, const char* sep) {
  // Year, month and day are zero-padded to fixed widths, so the results also sort by date as plain
  // text for years 1 to 9999.
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d%s%02u%s%02u", y, sep, m, sep, d);
  return buf.data();
}

}  // namespace

std::optional<Date> parseIso(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return std::nullopt;
  return build(y, m, d);
}

std::optional<Date> parseCompact(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 8) return std::nullopt;
  if (!digits(s, 0, 4, y) || !digits(s, 4, 2, m) || !digits(s, 6, 2, d)) return std::nullopt;
  return build(y, m, d);
}

std::optional<Date> parseFr(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10 || s[2] != '/' || s[5] != '/') return std::nullopt;
  if (!digits(s, 0, 2, d) || !digits(s, 3, 2, m) || !digits(s, 6, 4, y)) return std::nullopt;
  return build(y, m, d);
}

std::optional<Date> parseAny(std::string_view s) {
  // The order doesn't matter for the result: length and separator positions mean that a text fits
  // at most one of the three forms.
  if (auto d = parseIso(s)) return d;
  if (auto d = parseCompact(s)) return d;
  return parseFr(s);
}

std::string toIso(Date d) {
  return joined(static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), "-");
}

std::string toCompact(Date d) {
  return joined(static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), "");
}

std::string toFr(Date d) {
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "%02u/%02u/%04d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
  return buf.data();
}

std::optional<std::string> compactToIso(std::string_view s) {
  if (auto d = parseCompact(s)) return toIso(*d);
  return std::nullopt;
}

std::optional<std::string> isoToCompact(std::string_view s) {
  if (auto d = parseIso(s)) return toCompact(*d);
  return std::nullopt;
}

std::optional<std::string> isoToFr(std::string_view s) {
  if (auto d = parseIso(s)) return toFr(*d);
  return std::nullopt;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int daysInYear(int y) { return isLeapYear(y) ? 366 : 365; }

int daysInMonth(int y, unsigned m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Throws rather than returning a value, as the month is also the index into the table.
  if (m < 1 || m > 12) throw std::out_of_range("month");
  return (m == 2 && isLeapYear(y)) ? 29 : kDays[m - 1];
}

// 1970-01-01 is day 0, and earlier dates are negative.
std::int64_t toEpochDays(Date d) { return sys_days{d}.time_since_epoch().count(); }
Date fromEpochDays(std::int64_t n) { return Date{sys_days{days{n}}}; }

std::int64_t daysBetween(Date a, Date b) { return toEpochDays(b) - toEpochDays(a); }
Date addDays(Date d, std::int64_t n) { return fromEpochDays(toEpochDays(d) + n); }

Date addMonths(Date d, int n) {
  // Works on year and month alone, so a step over the year end carries over and n may be negative.
  const year_month ym = year_month{d.year(), d.month()} + months{n};
  const unsigned last = static_cast<unsigned>(year_month_day_last{ym.year(), month_day_last{ym.month()}}.day());
  // The day is clamped to the target month: 31 January 2024 plus one month is 29 February. Going
  // back a month then gives 29 January, so the operation can't be undone.
  const unsigned dd = std::min(static_cast<unsigned>(d.day()), last);
  return Date{ym.year(), ym.month(), day{dd}};
}

Date endOfMonth(Date d) { return Date{year_month_day_last{d.year(), month_day_last{d.month()}}}; }
Date startOfMonth(Date d) { return Date{d.year(), d.month(), day{1}}; }
bool isEndOfMonth(Date d) { return d == endOfMonth(d); }

int yearOf(Date d) { return static_cast<int>(d.year()); }
unsigned monthOf(Date d) { return static_cast<unsigned>(d.month()); }
unsigned dayOf(Date d) { return static_cast<unsigned>(d.day()); }

Date make(int y, unsigned m, unsigned dd) {
  const Date r{year{y}, month{m}, day{dd}};
  if (!r.ok()) throw std::invalid_argument("invalid date");
  return r;
}

Date parisDateOfInstant(std::int64_t epochMillis) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone("Europe/Paris"));
  int32_t rawOffset = 0, dstOffset = 0;
  // The false argument says that the instant is in UTC, not local time. ICU returns the standard
  // offset and the daylight saving part separately, in milliseconds, and both are needed.
  tz->getOffset(static_cast<UDate>(epochMillis), false, rawOffset, dstOffset, status);
  if (U_FAILURE(status)) throw std::runtime_error("fuseau Europe/Paris indisponible");
  const std::int64_t local = epochMillis + rawOffset + dstOffset;
  std::int64_t dayNumber = local / 86'400'000;
  // Integer division rounds toward zero, so a negative remainder has to step back a day: -1 ms
  // local gives 0, then -1, which is 31 December 1969.
  if (local % 86'400'000 < 0) --dayNumber;
  return fromEpochDays(dayNumber);
}

std::optional<Date> parisDateOfTimestamp(std::string_view s) {
  // A bare date has no instant to convert and is taken as it stands.
  if (s.size() == 10) return parseIso(s);
  // YYYY-MM-DDTHH:MM[:SS[.fff]](Z|±HH:MM)
  if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ')) return std::nullopt;
  const auto d = parseIso(s.substr(0, 10));
  int hh = 0, mm = 0, ss = 0, ms = 0;
  if (!d || !digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm)) return std::nullopt;
  std::size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, ss)) return std::nullopt;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      ++i;
      int scale = 100;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // The scale runs 100, 10, 1, then 0, so ".25" gives 250 and digits past the third add
        // nothing.
        ms += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
    }
  }
  std::int64_t offsetMinutes = 0;
  // Without a zone the time is Paris wall time already, so its date is the answer.
  if (i == s.size()) return (hh > 23 || mm > 59 || ss > 59) ? std::nullopt : d;
  if (s[i] == 'Z' && i + 1 == s.size()) {
    offsetMinutes = 0;
  } else if ((s[i] == '+' || s[i] == '-') && s.size() == i + 6 && s[i + 3] == ':') {
    int oh = 0, om = 0;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om)) return std::nullopt;
    offsetMinutes = (s[i] == '+' ? 1 : -1) * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  // Removing the offset gives UTC, and the date may then change in Paris: 2024-12-31T23:30:00Z is
  // 00:30 there, so the answer is 1 January 2025.
  const std::int64_t utcMs =
      toEpochDays(*d) * 86'400'000 + ((hh * 60 + mm - offsetMinutes) * 60 + ss) * 1000 + ms;
  return parisDateOfInstant(utcMs);
}

std::string isoTimestamp(std::int64_t epochMillis) {
  std::int64_t dayNumber = epochMillis / 86'400'000;
  std::int64_t rest = epochMillis % 86'400'000;
  // Keeps the time of day within 0 to 86,399,999 ms for instants before 1970: -1 becomes day -1
  // with 86,399,999 left, printed as 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 86'400'000;
    --dayNumber;
  }
  const Date d = fromEpochDays(dayNumber);
  std::array<char, 40> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), static_cast<int>(rest / 3'600'000),
                static_cast<int>(rest / 60'000 % 60), static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return buf.data();
}

}  // namespace corvanel::date
