/*
 * Reads a FEC accounting file, groups its lines into entries, plans and applies their import into
 * a company's books, derives opening figures from them, and writes such a file back. Reading goes
 * from readFec through scanFec to groupFecEntries; buildImportPlan then describes the import
 * without changing anything, and applyImportPlan carries it out on a copy of the books. Lines and
 * entries hold views into the file's text, so the results of reading and grouping share ownership
 * of that text. Amounts are compared in whole cents and dates are integers such as 20240131, with
 * 0 for none. Bank movements and entries are tied together by the key "account id::fitid", which
 * import, removal and export all build the same way.
 */
#include "import/fec.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/date.hpp"
#include "core/hash.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/placement.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

namespace corvanel::import {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::member;
using ledger::jsonutil::number;
using ledger::jsonutil::numberFrom;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;

namespace {

// A text shorter than the prefix is simply unequal to it, since substr stops at the end. An empty
// prefix matches everything.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Length of the white space (as JavaScript's trim and \s know it) that starts at s[i], 0 when none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // The index must lie inside the text. The answer is a length in bytes, so callers can step over
  // the whole character at once.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Bytes from 0x80 to 0xC1 never begin a valid UTF-8 character, so nothing starting there can be
  // a space.
  if (c < 0xC2) return 0;
  // Beyond the end this gives 0, which matches no continuation byte, so a sequence cut short is
  // not taken for a space.
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  // U+00A0, the no-break space often found between thousands.
  if (c == 0xC2) return at(1) == 0xA0 ? 2 : 0;
  if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    if (at(1) == 0x80) {
      // U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, and U+202F, the
      // narrow no-break space of French number formats.
      const unsigned d = at(2);
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    }
    return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;
  }
  if (c == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
  // U+FEFF, the byte order mark, which JavaScript's trim also removes.
  if (c == 0xEF) return at(1) == 0xBB && at(2) == 0xBF ? 3 : 0;
  return 0;
}

// Length of the white space that ends at s[end - 1], 0 when none.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // `end` must be greater than 0. An ASCII byte settles the matter alone; otherwise the start of
  // the character has to be found.
  const auto c = static_cast<unsigned char>(s[end - 1]);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  // Looks two then three bytes back for a space that ends exactly here. For the bytes E2 80 AF,
  // two back lands on 80 and fails, three back finds the full character.
  for (std::size_t k = 2; k <= 3 && k <= end; ++k)
    if (spaceAt(s, end - k) == k) return k;
  return 0;
}

// Returns a view into the same text, without a copy, which is what lets field values stay views. A
// text made only of spaces gives an empty view.
std::string_view trimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t k = spaceAt(s, b);
    if (!k) break;
    b += k;
  }
  while (e > b) {
    // The text is cut at `e` first, so a character already trimmed away cannot take part in
    // recognising another.
    const std::size_t k = spaceBefore(s.substr(0, e), e);
    if (!k) break;
    e -= k;
  }
  return s.substr(b, e - b);
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The text must be digits only and short enough for 32 bits. parseFecDate, its caller, passes at
// most four.
std::uint32_t digitsValue(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

// Case, accents and outer spaces are dropped, so column names and journal codes can be compared
// with plain lower-case constants.
std::string folded(std::string_view s) { return text::toLower(text::foldAccents(text::trim(s))); }

// The first n characters (code points) of a text.
std::string firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) utf8::next(s, i);
  return std::string(s.substr(0, i));
}

// UTF-8 is walked from the front, noting where each character starts; the result begins at the nth
// start from the end. With "abcdé" and 2 there are five starts, the fourth is byte 3, and "dé"
// comes back.
std::string lastChars(std::string_view s, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    utf8::next(s, i);
  }
  if (starts.size() <= n) return std::string(s);
  return std::string(s.substr(starts[starts.size() - n]));
}

// 20240131 becomes "2024-01-31". No date, being an empty text, stays empty.
std::string isoOf(FecDate d) {
  const std::string c = fecDateText(d);
  return c.size() == 8 ? c.substr(0, 4) + "-" + c.substr(4, 2) + "-" + c.substr(6, 2) : c;
}

std::string str(std::string_view v) { return std::string(v); }

// The columns the reader knows, in the order of their names below.
enum Col : int {
  // These values index both kColumnNames and the table of positions built in scanFec, so the two
  // lists must stay in the same order. cCount is last so that it gives their length.
  cJournalCode, cJournalLib, cEcritureNum, cEcritureDate, cCompteNum, cCompteLib, cCompAuxNum, cCompAuxLib,
  cPieceRef, cPieceDate, cEcritureLib, cDebit, cCredit, cMontant, cSens, cEcritureLet, cDateLet, cValidDate,
  cCount
};
// Written in the form folded produces, lower case and without accents, because the header cells
// are folded before comparison.
constexpr std::array<std::string_view, cCount> kColumnNames = {
    "journalcode", "journallib", "ecriturenum", "ecrituredate", "comptenum", "comptelib",
    "compauxnum",  "compauxlib", "pieceref",    "piecedate",    "ecriturelib", "debit",
    "credit",      "montant",    "sens",        "ecriturelet",  "datelet",   "validdate"};

}  // namespace

// Zero is the mark of an absent date and gives an empty text, so it never reaches a file or a key
// as "00000000".
std::string fecDateText(FecDate d) {
  if (d == 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(d));
  return buf;
}

// ---------------------------------------------------------------------------------------------------------
// Reading.

FecDate parseFecDate(std::string_view s) {
  // Gives year, month and day in one integer, so dates compare in calendar order as plain numbers.
  // Unreadable text gives 0, which callers treat as no date.
  s = trimView(s);
  std::uint32_t y = 0, m = 0, d = 0;
  if (s.size() == 8 && allDigits(s)) {
    y = digitsValue(s.substr(0, 4)), m = digitsValue(s.substr(4, 2)), d = digitsValue(s.substr(6, 2));
  } else {
    std::array<std::string_view, 3> parts;
    std::size_t n = 0, from = 0;
    // The loop runs one step past the end so that the last part is closed like the others. A third
    // separator would open a fourth part, and the text is refused.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size() && s[i] != '/' && s[i] != '-' && s[i] != '.') continue;
      if (n == 3) return 0;
      parts[n++] = s.substr(from, i - from);
      from = i + 1;
    }
    if (n != 3) return 0;
    for (auto p : parts)
      if (!allDigits(p)) return 0;
    // Lengths decide the order of the parts: four digits first means year, month, day; four or two
    // digits last means day, month, year. Other combinations are refused.
    const auto short12 = [](std::string_view p) { return p.size() == 1 || p.size() == 2; };
    if (parts[0].size() == 4 && short12(parts[1]) && short12(parts[2])) {
      y = digitsValue(parts[0]), m = digitsValue(parts[1]), d = digitsValue(parts[2]);
    } else if (short12(parts[0]) && short12(parts[1]) && parts[2].size() == 4) {
      d = digitsValue(parts[0]), m = digitsValue(parts[1]), y = digitsValue(parts[2]);
    } else if (short12(parts[0]) && short12(parts[1]) && parts[2].size() == 2) {
      // Two-digit years turn at 80: "79" is 2079 and "80" is 1980.
      const std::uint32_t yy = digitsValue(parts[2]);
      d = digitsValue(parts[0]), m = digitsValue(parts[1]), y = yy <= 79 ? 2000 + yy : 1900 + yy;
    } else {
      return 0;
    }
  }
  // A real calendar day only: 30 February or month 13 would be booked as they stand.
  if (y < 1900 || y > 2999 || m < 1 || m > 12 ||
      d < 1 || d > static_cast<std::uint32_t>(date::daysInMonth(static_cast<int>(y), m)))
    return 0;
  // 31 January 2024 gives 20240000 + 100 + 31, that is 20240131.
  return y * 10000 + m * 100 + d;
}

// An empty optional means unreadable, which differs from zero: scanFec refuses a line for the
// first and accepts the second.
std::optional<double> readFecAmount(std::string_view s) {
  std::string buf;
  buf.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // White space is dropped wherever it stands, including the no-break kinds, so "1 234,56" is
    // read whatever separates its thousands.
    const std::size_t k = spaceAt(s, i);
    if (k) {
      i += k;
      continue;
    }
    buf.push_back(s[i++]);
  }
  // An empty cell or a lone sign means no amount, the usual way to leave one of the two sides
  // blank.
  if (buf.empty() || buf == "-" || buf == "+") return 0.0;
  // The last comma or point is the decimal mark and earlier ones are thousands marks: "1.234,56"
  // and "1,234.56" both become "1234.56". A single mark is therefore decimal, so "1,234" is 1.234.
  const std::size_t dec = buf.find_last_of(",.");
  std::string clean;
  clean.reserve(buf.size());
  for (std::size_t i = 0; i < buf.size(); ++i) {
    const char c = buf[i];
    if (c == ',' || c == '.') {
      if (i == dec) clean.push_back('.');
      continue;
    }
    clean.push_back(c);
  }
  // The whole text must be a number: sign, digits, one optional decimal part.
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off here and put back at the end, since from_chars refuses a leading plus.
  if (i < clean.size() && (clean[i] == '+' || clean[i] == '-')) negative = clean[i++] == '-';
  const std::size_t start = i;
  int digits = 0;
  bool point = false;
  for (; i < clean.size(); ++i) {
    if (clean[i] >= '0' && clean[i] <= '9') ++digits;
    else if (clean[i] == '.' && !point) point = true;
    else return std::nullopt;
  }
  // A point with no digit around it passes the loop above and is stopped here.
  if (digits == 0) return std::nullopt;
  double v = 0;
  // Starts after the sign. An exponent or a word such as "inf" cannot reach this call, as the loop
  // accepted digits and one point only.
  const auto r = std::from_chars(clean.data() + start, clean.data() + clean.size(), v);
  // Beyond a thousand billion euros a double no longer holds the cents: such a cell is unreadable.
  if (r.ec != std::errc() || !std::isfinite(v) || v >= 1e15) return std::nullopt;
  return negative ? -v : v;
}

// For callers content with 0 in place of an unreadable amount. scanFec does not use it, because
// there the difference decides whether an entry is complete.
double parseFecAmount(std::string_view s) { return readFecAmount(s).value_or(0.0); }

// Valid UTF-8 is returned as it is, plain ASCII included, so the guess between the two older
// encodings is made only for bytes that cannot be UTF-8.
std::string decodeFecBytes(std::string bytes) {
  if (utf8::isValid(bytes)) return bytes;
  // ISO-8859-15 (what our export writes on request) puts the euro at 0xA4, where windows-1252 has "¤", and
  // has no character at 0x80-0x9F, where windows-1252 has its own: a euro there and nothing in that range
  // is read as ISO-8859-15, so its "€", "œ" and "Œ" come back as they were written.
  bool controls = false, euro = false;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Both facts are gathered in one pass. A byte 0xA4 together with one in the 0x80 to 0x9F range
    // still means windows-1252.
    controls = controls || (b >= 0x80 && b <= 0x9F);
    euro = euro || b == 0xA4;
  }
  return text::decode(bytes, euro && !controls ? text::Charset::iso885915 : text::Charset::windows1252);
}

FecRead readFec(std::string input) {
  // The text moves to its final place before it is scanned, since the lines hold views into it;
  // moving the string afterwards could leave them pointing at its old storage.
  auto owned = std::make_shared<std::string>(std::move(input));
  std::vector<FecLine> entries;
  // One line per line end, at most: reserving spares the copies of a growing vector.
  entries.reserve(static_cast<std::size_t>(std::count(owned->begin(), owned->end(), '\n')) + 1);
  // scanFec returns everything except the lines, which arrive through the callback and are
  // attached just below, along with the text they point into.
  FecRead r = scanFec(*owned, [&entries](const FecLine& l) { entries.push_back(l); });
  r.entries = std::move(entries);
  r.text = std::move(owned);
  return r;
}

// Hands each accepted line to `sink` in file order and keeps none itself, so a large file can be
// read without storing its lines. A file that cannot be used at all returns early with one error;
// a single bad line is recorded in `unread` and reading goes on. The views in a line refer to
// `all` or to `unquoted`, so both must outlive them.
FecRead scanFec(std::string_view all, const std::function<void(const FecLine&)>& sink) {
  FecRead r;
  if (all.empty()) {
    r.errors.emplace_back("Fichier vide ou invalide");
    return r;
  }
  // Left in place, the mark would stick to a quoted first column name and the header would not be
  // split correctly.
  if (startsWith(all, "\xEF\xBB\xBF")) all.remove_prefix(3);

  // Lines end at LF, CR LF or a lone CR; blank lines do not count.
  std::size_t pos = 0;
  // Moves `pos` past the line it returns, so the caller can save and restore the position.
  const auto nextLine = [&](std::string_view& line) {
    while (pos < all.size()) {
      const char* base = all.data() + pos;
      const std::size_t rest = all.size() - pos;
      // The line feed is searched first, then a carriage return only inside that stretch. In
      // "a\rb\n" the return cuts after "a" and skips one byte; in "a\r\n" it is followed by the
      // line feed, so two are skipped.
      const void* lf = std::memchr(base, '\n', rest);
      std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : rest;
      std::size_t skip = lf ? 1 : 0;
      if (const void* cr = std::memchr(base, '\r', len)) {
        len = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
        skip = (pos + len + 1 < all.size() && all[pos + len + 1] == '\n') ? 2 : 1;
      }
      line = all.substr(pos, len);
      pos += len + skip;
      if (len == 0) continue;
      const auto first = static_cast<unsigned char>(line[0]);
      // A visible ASCII first byte proves the line is not blank, which spares the trimming for
      // nearly all lines of an ordinary file.
      if ((first > ' ' && first < 0x80) || !trimView(line).empty()) return true;
    }
    return false;
  };

  std::string_view header;
  if (!nextLine(header)) {
    r.errors.emplace_back("Aucune ligne de données (au moins en-tête + 1 ligne requis)");
    return r;
  }
  const std::size_t afterHeader = pos;
  // Looks ahead only to make sure that a data line exists, then the position is put back so the
  // main loop reads that line itself.
  std::string_view probe;
  if (!nextLine(probe)) {
    r.errors.emplace_back("Aucune ligne de données (au moins en-tête + 1 ligne requis)");
    return r;
  }
  pos = afterHeader;

  const auto count = [&](char c) { return static_cast<long>(std::count(header.begin(), header.end(), c)); };
  // A tab or a semicolon is chosen only if it strictly outnumbers both others in the header. On a
  // tie the pipe stays.
  const long pipes = count('|'), tabs = count('\t'), semis = count(';');
  char sep = '|';
  if (tabs > pipes && tabs > semis) sep = '\t';
  else if (semis > pipes && semis > tabs) sep = ';';
  r.separator = sep;
  const long occurrences = count(sep);
  if (occurrences < 14) {
    r.errors.push_back("Fichier non-FEC : séparateur '" + std::string(sep == '\t' ? "tab" : std::string(1, sep)) +
                       "' détecté avec seulement " + std::to_string(occurrences + 1) + " colonnes, attendu ≥ 17");
    return r;
  }

  // Fields are split on the separator; a field opening with a quote runs to its closing quote, separators
  // included, and a doubled quote inside stands for one. False when a quote is left open or followed by
  // anything but the separator.
  std::vector<std::string_view> fields;
  // Fills the shared `fields` with views, replacing those of the previous line. The first branch
  // serves lines without any quote and skips the quote handling altogether.
  const auto split = [&](std::string_view line) -> bool {
    fields.clear();
    if (!std::memchr(line.data(), '"', line.size())) {
      std::size_t from = 0;
      while (true) {
        // After a final separator the search covers zero bytes and finds nothing, so one last
        // empty field is added: "a|" gives two fields.
        const void* p = std::memchr(line.data() + from, sep, line.size() - from);
        if (!p) {
          fields.push_back(line.substr(from));
          return true;
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(p) - line.data());
        fields.push_back(line.substr(from, at - from));
        from = at + 1;
      }
    }
    std::size_t i = 0;
    while (true) {
      std::size_t b = i;
      while (b < line.size() && line[b] == ' ') ++b;
      if (b < line.size() && line[b] == '"') {
        std::size_t k = b + 1;
        bool doubled = false;
        while (true) {
          // A quote followed by another is text and the search resumes after the pair; a quote
          // followed by anything else closes the field. In "a ""b""" the field ends at the last of
          // the three quotes.
          const std::size_t q = line.find('"', k);
          if (q == std::string_view::npos) return false;
          if (q + 1 < line.size() && line[q + 1] == '"') {
            doubled = true;
            k = q + 2;
            continue;
          }
          k = q;
          break;
        }
        std::string_view inner = line.substr(b + 1, k - b - 1);
        if (doubled) {
          std::string u;
          u.reserve(inner.size());
          // Copies one quote of each pair and steps over its twin. The search above moved two by
          // two, so quotes inside always come in pairs.
          for (std::size_t c = 0; c < inner.size(); ++c) {
            u.push_back(inner[c]);
            if (inner[c] == '"') ++c;
          }
          // The shortened text exists nowhere in the file, so it is stored in `unquoted`, which
          // the result keeps, and the view points there.
          inner = r.unquoted->emplace_back(std::move(u));
        }
        fields.push_back(inner);
        // Spaces are tolerated between the closing quote and the separator, as they are before the
        // opening one. Anything else there makes the line unreadable.
        std::size_t after = k + 1;
        while (after < line.size() && line[after] == ' ') ++after;
        if (after == line.size()) return true;
        if (line[after] != sep) return false;
        i = after + 1;
        continue;
      }
      // The field does not open with a quote, so quotes inside it are ordinary characters and the
      // next separator ends it.
      const std::size_t at = line.find(sep, i);
      if (at == std::string_view::npos) {
        fields.push_back(line.substr(i));
        return true;
      }
      fields.push_back(line.substr(i, at - i));
      i = at + 1;
    }
  };

  if (!split(header)) {
    // An open quote in the header: read it as plain text, so the message below names what it holds.
    fields.clear();
    std::size_t from = 0;
    for (std::size_t at; (at = header.find(sep, from)) != std::string_view::npos; from = at + 1)
      fields.push_back(header.substr(from, at - from));
    fields.push_back(header.substr(from));
  }
  // Position of each known column in this file, -1 when absent. Columns may come in any order, and
  // unknown ones are ignored.
  std::array<int, cCount> col;
  col.fill(-1);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    names.push_back(folded(fields[i]));
    // The first column bearing a name wins; a later duplicate is ignored.
    for (int c = 0; c < cCount; ++c)
      if (col[c] < 0 && names.back() == kColumnNames[c]) col[c] = static_cast<int>(i);
  }
  // Two layouts are accepted: separate Debit and Credit columns, or one Montant with its Sens. A
  // file may have both, in which case Debit and Credit are read first.
  const bool debitCredit = col[cDebit] >= 0 && col[cCredit] >= 0;
  const bool montantSens = col[cMontant] >= 0 && col[cSens] >= 0;
  if (col[cCompteNum] < 0 || col[cEcritureDate] < 0 || (!debitCredit && !montantSens)) {
    std::string read;
    // At most 18 names are quoted, so a very wide header does not swell the message.
    for (std::size_t i = 0; i < names.size() && i < 18; ++i) read += (i ? " | " : "") + names[i];
    r.errors.push_back(
        "Colonnes obligatoires manquantes (CompteNum, EcritureDate, et Debit+Credit ou Montant+Sens). En-tête lu : " +
        read);
    return r;
  }

  // Reads from the current `fields`, so the answer concerns the line split last. An absent column
  // and a line too short for it both give an empty text.
  const auto field = [&](Col c) -> std::string_view {
    const int i = col[c];
    return i >= 0 && static_cast<std::size_t>(i) < fields.size() ? trimView(fields[static_cast<std::size_t>(i)])
                                                                  : std::string_view();
  };

  // A line too short to reach a column the header needs (a file cut mid-line, columns in another order) is
  // not read: its missing cells would be taken for empty ones, an amount for 0.
  std::size_t lastNeeded = 0;
  // Only the columns of a complete layout count: with date at 3, account at 4, debit at 11 and
  // credit at 12, the result is 12, even if a Montant column without Sens stands further right.
  for (Col c : {cCompteNum, cEcritureDate, cDebit, cCredit, cMontant, cSens})
    if (col[c] >= 0 && (c == cCompteNum || c == cEcritureDate || ((c == cDebit || c == cCredit) ? debitCredit : montantSens)))
      lastNeeded = std::max(lastNeeded, static_cast<std::size_t>(col[c]));
  std::uint32_t lineNo = 1;
  std::size_t kept = 0;
  std::string_view line, lastJournal;
  bool anyJournal = false;
  // A line not read: its reason, and what it still tells of the entry it belonged to.
  const auto unread = [&](std::string reason, bool fieldsRead) {
    FecUnreadLine u;
    u.lineNumber = lineNo;
    u.raison = std::move(reason);
    // False when the quotes prevented the split: `fields` is then only partly filled and nothing
    // may be taken from it.
    if (fieldsRead) {
      u.journalCode = std::string(field(cJournalCode));
      u.ecritureNum = std::string(field(cEcritureNum));
      // With a journal or a number the line can be tied to an entry, which groupFecEntries then
      // marks as incomplete.
      u.known = !u.journalCode.empty() || !u.ecritureNum.empty();
      u.date = parseFecDate(field(cEcritureDate));
      // True only for a column that exists, is reached by this line and reads as 0. A cell that is
      // cut off or unreadable is not zero, since it may have held an amount.
      const auto zero = [&](Col c) {
        if (col[c] < 0 || static_cast<std::size_t>(col[c]) >= fields.size()) return false;
        const auto v = readFecAmount(field(c));
        return v && *v == 0;
      };
      // An unread line is harmless to its entry only if the amounts it shows are all zero; doubt
      // counts as an amount. With Debit and Credit present Montant must be zero as well, because
      // the reader falls back on it when both are.
      u.carriesAmount = !((debitCredit && zero(cDebit) && zero(cCredit) && (!montantSens || zero(cMontant))) ||
                          (!debitCredit && zero(cMontant)));
    }
    // Each refusal is recorded twice: as a message for the user and as data for grouping.
    r.errors.push_back(u.raison);
    r.unread.push_back(std::move(u));
  };
  const auto at = [&] { return "Ligne " + std::to_string(lineNo) + " : "; };
  while (nextLine(line)) {
    ++lineNo;
    if (!split(line)) {
      unread(at() + "guillemet non refermé ou suivi d'autre chose que le séparateur.", false);
      continue;
    }
    // The second test matters for files with extra or reordered columns, where fourteen fields may
    // still stop short of the amounts.
    if (fields.size() < 14 || fields.size() <= lastNeeded) {
      unread("Ligne " + std::to_string(lineNo) + " ignorée : " + std::to_string(fields.size()) + " colonnes seulement.",
             true);
      continue;
    }
    FecLine l;
    l.lineNumber = lineNo;
    const std::string_view rawDate = field(cEcritureDate);
    l.ecritureDate = parseFecDate(rawDate);
    if (!l.ecritureDate) {
      unread(at() + "date invalide « " + std::string(rawDate) + " ».", true);
      continue;
    }
    l.compteNum = field(cCompteNum);
    if (l.compteNum.empty()) {
      unread(at() + "CompteNum vide.", true);
      continue;
    }
    // An amount that cannot be read is never taken for 0: the line is reported and its entry left out.
    const auto amount = [&](Col c, const char* name, double& out) {
      const std::string_view raw = field(c);
      const auto v = readFecAmount(raw);
      if (!v) {
        unread(at() + "montant " + name + " illisible « " + std::string(raw) + " ».", true);
        return false;
      }
      // Rounded as soon as it is read, so that every later sum is over the cents that will be
      // booked.
      out = money::roundCents(*v);
      // Remembers that rounding changed the figure, for instance 10.004 read as 10.00. Grouping
      // uses it to explain an entry whose imbalance may come from rounding.
      l.subCent = l.subCent || std::fabs(out - *v) > 1e-9;
      return true;
    };
    // The credit is not tried once the debit has failed, so a line is reported once even if both
    // are unreadable. `amount` has already recorded the reason.
    if (debitCredit && (!amount(cDebit, "Debit", l.debit) || !amount(cCredit, "Credit", l.credit))) continue;
    // Montant and Sens are read when the other two columns are absent or both zero on this line.
    if (l.debit == 0 && l.credit == 0 && montantSens) {
      double value = 0;
      if (!amount(cMontant, "Montant", value)) continue;
      const std::string_view sens = field(cSens);
      // Only the first letter counts, in either case, so "D", "d" and "Debit" mean the same.
      const bool known = !sens.empty() && (sens[0] == 'd' || sens[0] == 'D' || sens[0] == 'c' || sens[0] == 'C');
      // An amount with no side that can be read is no credit by default.
      if (!known && value != 0) {
        unread(at() + "sens illisible « " + std::string(sens) + " » (D ou C attendu).", true);
        continue;
      }
      bool debit = !sens.empty() && (sens[0] == 'd' || sens[0] == 'D');
      // A negative amount changes sides so that both columns stay positive: -50 with D becomes a
      // credit of 50.
      if (value < 0) {
        value = -value;
        debit = !debit;
      }
      (debit ? l.debit : l.credit) = value;
    }
    l.journalCode = field(cJournalCode);
    l.journalLib = field(cJournalLib);
    l.ecritureNum = field(cEcritureNum);
    l.compteLib = field(cCompteLib);
    l.compAuxNum = field(cCompAuxNum);
    l.compAuxLib = field(cCompAuxLib);
    l.pieceRef = field(cPieceRef);
    l.ecritureLib = field(cEcritureLib);
    l.ecritureLet = field(cEcritureLet);
    l.pieceDate = parseFecDate(field(cPieceDate));
    l.dateLet = parseFecDate(field(cDateLet));
    l.validDate = parseFecDate(field(cValidDate));
    // Consecutive lines mostly share a journal, so the map is consulted only when the code
    // changes. try_emplace keeps the label met first for a code.
    if (!anyJournal || l.journalCode != lastJournal) {
      r.journals.try_emplace(std::string(l.journalCode), std::string(l.journalLib));
      lastJournal = l.journalCode;
      anyJournal = true;
    }
    // A dateMin of 0 means no date yet and must not win the comparison; dateMax needs no such
    // test, as any date exceeds 0.
    if (!r.dateMin || l.ecritureDate < r.dateMin) r.dateMin = l.ecritureDate;
    if (l.ecritureDate > r.dateMax) r.dateMax = l.ecritureDate;
    // The line is a local object passed by reference, so a callback that wants to keep it must
    // copy it, as readFec does. Only lines that passed every check get here.
    sink(l);
    ++kept;
  }
  if (!kept) r.errors.emplace_back("Aucune écriture valide trouvée.");
  return r;
}

Json FecUnreadLine::toJson() const { return Json{{"ligne", lineNumber}, {"raison", raison}}; }

Json FecLine::toJson() const {
  return Json{{"JournalCode", journalCode}, {"JournalLib", journalLib},   {"EcritureNum", ecritureNum},
              {"EcritureDate", fecDateText(ecritureDate)},               {"CompteNum", compteNum},
              {"CompteLib", compteLib},     {"CompAuxNum", compAuxNum},   {"CompAuxLib", compAuxLib},
              {"PieceRef", pieceRef},       {"PieceDate", fecDateText(pieceDate)},
              {"EcritureLib", ecritureLib}, {"Debit", debit},             {"Credit", credit},
              {"EcritureLet", ecritureLet}, {"DateLet", fecDateText(dateLet)},
              {"ValidDate", fecDateText(validDate)}};
}

namespace {
Json journalsJson(const std::map<std::string, std::string>& journals) {
  Json j = Json::object();
  for (const auto& [k, v] : journals) j[k] = v;
  return j;
}
}  // namespace

Json FecRead::toJson() const {
  Json lines = Json::array();
  for (const auto& l : entries) lines.push_back(l.toJson());
  Json errs = Json::array();
  for (const auto& e : errors) errs.push_back(e);
  Json notRead = Json::array();
  for (const auto& u : unread) notRead.push_back(u.toJson());
  return Json{{"entries", std::move(lines)}, {"journals", journalsJson(journals)}, {"dateMin", fecDateText(dateMin)},
              {"dateMax", fecDateText(dateMax)}, {"errors", std::move(errs)}, {"lignesNonLues", std::move(notRead)}};
}

// ---------------------------------------------------------------------------------------------------------
// Grouping.

namespace {
constexpr const char* kUnbalanced = "Écriture déséquilibrée (Σdébit ≠ Σcrédit)";

// The day belongs to the key, so the same journal and number on two days make two entries. The
// texts are views and hold only as long as the file's text does.
struct EntryKey {
  std::string_view journal, number;
  FecDate date;
  bool operator==(const EntryKey& o) const { return date == o.date && journal == o.journal && number == o.number; }
};
struct EntryHash {
  // Each part is mixed with the hash so far and not merely XORed in, so that swapping journal and
  // number gives a different value. PairHash does the same without the day.
  std::size_t operator()(const EntryKey& k) const {
    std::size_t h = std::hash<std::string_view>{}(k.journal);
    h ^= std::hash<std::string_view>{}(k.number) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (std::hash<std::uint32_t>{}(k.date) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
struct PairKey {
  std::string_view a, b;
  bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};
struct PairHash {
  std::size_t operator()(const PairKey& k) const {
    const std::size_t h = std::hash<std::string_view>{}(k.a);
    return h ^ (std::hash<std::string_view>{}(k.b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// Lists at most ten line numbers, then an ellipsis, since a rejected entry may have thousands of
// lines.
std::string lineList(const std::vector<std::uint32_t>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 10; ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
  if (lines.size() > 10) out += "…";
  return out;
}
}  // namespace

std::string FecRejected::raison() const {
  switch (kind) {
    case FecRejectKind::unbalancedRounded:
      return "Écriture déséquilibrée une fois ses montants arrondis au centime (Σdébit ≠ Σcrédit)";
    // Gives for instance "ligne 12 non lue" or "lignes 12, 13 non lues". The numbers here are
    // those of the missing lines, not of the lines that were read.
    case FecRejectKind::incomplete: {
      const bool many = lineNumbers.size() > 1;
      return std::string("Écriture incomplète : ") + (many ? "lignes " : "ligne ") + lineList(lineNumbers) +
             (many ? " non lues" : " non lue");
    }
    case FecRejectKind::unbalanced: break;
  }
  return kUnbalanced;
}

// Lines of one entry need not be adjacent in the file. They are gathered by journal, number and
// day, entries keeping the order in which they first appear, and lines their order within the
// entry. Each entry ends up either importable or in `rejected`, so the two counts add up to
// nbEntries.
FecGrouping groupFecEntries(const FecRead& read) {
  FecGrouping g;
  // Shares ownership of both stores of text, so the views in the entries stay valid after the
  // FecRead is gone.
  g.text = read.text;
  g.unquoted = read.unquoted;
  g.journals = read.journals;
  g.dateMin = read.dateMin;
  g.dateMax = read.dateMax;
  // First pass: each line's entry; second: the lines laid out entry after entry in one store.
  std::unordered_map<EntryKey, std::uint32_t, EntryHash> index;
  index.reserve(read.entries.size() / 2 + 1);
  std::vector<std::uint32_t> entryOf(read.entries.size());
  std::vector<std::size_t> counts;
  // These run parallel to `counts` and g.entries: index k means the same entry in all of them, so
  // they must grow together.
  std::vector<std::int64_t> debitCents, creditCents;
  std::vector<bool> subCent;
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    const FecLine& l = read.entries[i];
    // The stored value is the place the entry is about to take, which is the present size of the
    // list. For a key already known it is ignored.
    auto [it, inserted] = index.try_emplace(EntryKey{l.journalCode, l.ecritureNum, l.ecritureDate},
                                            static_cast<std::uint32_t>(g.entries.size()));
    if (inserted) {
      FecEntry e;
      e.journalCode = l.journalCode;
      e.journalLib = l.journalLib;
      e.ecritureNum = l.ecritureNum;
      e.date = l.ecritureDate;
      g.entries.push_back(e);
      counts.push_back(0);
      debitCents.push_back(0);
      creditCents.push_back(0);
      subCent.push_back(false);
    }
    const std::uint32_t k = it->second;
    entryOf[i] = k;
    ++counts[k];
    FecEntry& e = g.entries[k];
    // Entry-level texts and dates come from the first line that has them, so a blank on the first
    // line is filled by a later one.
    if (e.pieceRef.empty()) e.pieceRef = l.pieceRef;
    if (!e.pieceDate) e.pieceDate = l.pieceDate;
    if (e.label.empty()) e.label = l.ecritureLib;
    if (!e.validDate) e.validDate = l.validDate;
    // Lines are read to the cent: the totals are the sums of the cents that will be booked.
    debitCents[k] += money::toCents(l.debit);
    // Sums are kept as integers, so the order of the lines and their number cannot introduce a
    // difference.
    creditCents[k] += money::toCents(l.credit);
    if (l.subCent) subCent[k] = true;
  }
  // Start of each entry's stretch in the common store: counts of 2 and 3 give offsets 0 and 2.
  std::vector<std::size_t> offsets(counts.size());
  for (std::size_t k = 0, at = 0; k < counts.size(); ++k) {
    offsets[k] = at;
    at += counts[k];
  }
  // Allocated at its full size once, because the entries will hold spans into it and growing it
  // would move the lines.
  auto store = std::make_shared<std::vector<FecLine>>(read.entries.size());
  // Next free slot of each entry. The offsets are copied because they are still needed below to
  // build the spans.
  std::vector<std::size_t> fill = offsets;
  for (std::size_t i = 0; i < read.entries.size(); ++i) (*store)[fill[entryOf[i]]++] = read.entries[i];
  for (std::size_t k = 0; k < g.entries.size(); ++k)
    g.entries[k].lines = std::span<const FecLine>(store->data() + offsets[k], counts[k]);
  // Only the shared pointer moves, not the lines, so the spans just made remain valid and the
  // grouping keeps their storage alive.
  g.lineStore = std::move(store);

  // An unread line that may carry an amount leaves its entry incomplete: of its own date when that could be
  // read, else of every date its journal and number have.
  if (!read.unread.empty()) {
    // All the entries that share a journal and a number, whatever their day. It is built only when
    // some line was unread.
    std::unordered_map<PairKey, std::vector<std::uint32_t>, PairHash> byPair;
    for (std::size_t k = 0; k < g.entries.size(); ++k)
      byPair[PairKey{g.entries[k].journalCode, g.entries[k].ecritureNum}].push_back(static_cast<std::uint32_t>(k));
    for (const FecUnreadLine& u : read.unread) {
      if (!u.known || !u.carriesAmount) continue;
      const auto it = byPair.find(PairKey{u.journalCode, u.ecritureNum});
      // No line of that entry was read, so there is nothing to mark; the reader's own error
      // already tells of the line.
      if (it == byPair.end()) continue;
      for (std::uint32_t k : it->second)
        if (!u.date || g.entries[k].date == u.date) g.entries[k].missingLines.push_back(u.lineNumber);
    }
  }

  for (std::size_t k = 0; k < g.entries.size(); ++k) {
    FecEntry& e = g.entries[k];
    e.totalDebit = static_cast<double>(debitCents[k]) / 100.0;
    e.totalCredit = static_cast<double>(creditCents[k]) / 100.0;
    // Exact equality is right here, since both sides are whole cents.
    e.equilibree = debitCents[k] == creditCents[k];
    g.nbLines += static_cast<int>(e.lines.size());
    // Asked only now, once the balance and the missing lines of the entry are both known.
    if (e.imported()) {
      ++g.nbEquilibrees;
      continue;
    }
    FecRejected rej{str(e.journalCode), str(e.ecritureNum), e.date,
                    static_cast<double>(debitCents[k] - creditCents[k]) / 100.0, FecRejectKind::unbalanced, {}};
    // Missing lines take precedence over the imbalance, which they may well explain. The reported
    // numbers follow: the lines not read in this case, otherwise the lines of the entry itself.
    if (!e.missingLines.empty()) {
      rej.kind = FecRejectKind::incomplete;
      rej.lineNumbers = e.missingLines;
    } else {
      if (subCent[k]) rej.kind = FecRejectKind::unbalancedRounded;
      for (const FecLine& l : e.lines) rej.lineNumbers.push_back(l.lineNumber);
    }
    g.rejected.push_back(std::move(rej));
  }
  g.nbEntries = static_cast<int>(g.entries.size());
  g.nbRejected = static_cast<int>(g.rejected.size());
  return g;
}

Json FecEntry::toJson() const {
  Json ls = Json::array();
  for (const auto& l : lines)
    ls.push_back(Json{{"account", l.compteNum},    {"accountLib", l.compteLib}, {"compAuxNum", l.compAuxNum},
                      {"compAuxLib", l.compAuxLib}, {"debit", l.debit},         {"credit", l.credit},
                      {"label", l.ecritureLib},    {"lettrage", l.ecritureLet},
                      {"dateLettrage", fecDateText(l.dateLet)}});
  return Json{{"journalCode", journalCode}, {"journalLib", journalLib}, {"ecritureNum", ecritureNum},
              {"date", fecDateText(date)},  {"pieceRef", pieceRef},     {"pieceDate", fecDateText(pieceDate)},
              {"label", label},             {"validDate", fecDateText(validDate)},
              {"lines", std::move(ls)},     {"totalDebit", totalDebit}, {"totalCredit", totalCredit},
              {"equilibree", equilibree}};
}

namespace {
// Both kinds of imbalance share one code; only raison tells whether rounding was involved.
const char* kindCode(FecRejectKind k) {
  return k == FecRejectKind::incomplete ? "incomplete" : "desequilibre";
}
}  // namespace

Json FecRejected::toJson() const {
  return Json{{"journalCode", journalCode}, {"ecritureNum", ecritureNum}, {"date", fecDateText(date)},
              {"ecart", ecart},             {"kind", kindCode(kind)},    {"raison", raison()},
              {"lignes", lineNumbers}};
}

// Only importable entries are listed under "entries", while the statistics cover the rejected ones
// too.
Json FecGrouping::toJson() const {
  Json es = Json::array();
  for (const auto& e : entries)
    if (e.imported()) es.push_back(e.toJson());
  Json rej = Json::array();
  for (const auto& r : rejected) rej.push_back(r.toJson());
  return Json{{"entries", std::move(es)},
              {"rejected", std::move(rej)},
              {"journals", journalsJson(journals)},
              {"dateMin", fecDateText(dateMin)},
              {"dateMax", fecDateText(dateMax)},
              {"stats", Json{{"nbEntries", nbEntries},
                             {"nbLines", nbLines},
                             {"nbEquilibrees", nbEquilibrees},
                             {"nbRejected", nbRejected}}}};
}

// The seed is made of name, length and date range, for instance "f.txt::1200::20240101-20241231".
// The same file read again gives the same lot, which is how a second import finds and replaces the
// first. Dropping the byte order mark keeps the length the same with or without it.
std::string fecImportId(std::string_view fileName, std::string_view text, FecDate dateMin, FecDate dateMax) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string seed = std::string(fileName) + "::" + std::to_string(utf8::utf16Length(text)) +
                           "::" + fecDateText(dateMin) + "-" + fecDateText(dateMax);
  return "fec-" + hash::hexNoPad(hash::fnv1a32(seed));
}

// Short codes must match whole, since "an" as a prefix would also catch unrelated journals. The
// longer forms are prefixes, so that plurals and suffixes pass.
bool isOpeningJournal(std::string_view journalCode) {
  const std::string c = folded(journalCode);
  // The codes other software gives its opening journal: AN, ANO, AD, RAN, OUV…
  for (std::string_view code : {"an", "ano", "anouv", "ad", "ran", "ouv", "ouverture"})
    if (c == code) return true;
  for (std::string_view p : {"anouveau", "a-nouveau", "a nouveau", "report", "a-nouv"})
    if (startsWith(c, p)) return true;
  return false;
}

// The code decides first, and the label is consulted only when the code says nothing. "À-nouveaux
// 2024" folds to "a-nouveaux 2024" and matches.
bool isOpeningJournal(std::string_view journalCode, std::string_view journalLib) {
  if (isOpeningJournal(journalCode)) return true;
  const std::string l = folded(journalLib);
  for (std::string_view p : {"anouveau", "a-nouveau", "a nouveau", "a-nouv", "report a nouveau", "report a-nouveau",
                             "journal d'ouverture", "journal des a-nouveaux", "journal des a nouveaux"})
    if (startsWith(l, p)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// The import plan.

namespace {

// `base`, else the first of "{base}-2", "{base}-3", … that `free` accepts: two records never share an id.
template <class Free>
std::string firstFree(const std::string& base, Free free) {
  // `free` may reserve the name it accepts, as the caller for OD ids does, so it is called once
  // per candidate and never again after a success.
  if (free(base)) return base;
  for (int k = 2;; ++k)
    if (std::string candidate = base + "-" + std::to_string(k); free(candidate)) return candidate;
}

// Keeps ASCII letters, digits, "_" and "-" and replaces the rest: lot "fec-1a2b", journal "OD" and
// number "12/3" give "fec_fec-1a2b_OD_12_3". Different numbers can meet after this, so the caller
// still has to make the id unique.
std::string odId(const std::string& lot, std::string_view journal, std::string_view number) {
  std::string id = "fec_" + lot + "_" + std::string(journal) + "_" + std::string(number);
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      out.push_back(std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One character outside ASCII: one "_" (per UTF-16 unit, as the identifier was first built).
    const char32_t cp = utf8::next(id, i);
    out.append(cp > 0xFFFF ? "__" : "_");
  }
  return out;
}

// Serves both bank entries and ODs. A line without a label takes the entry's, and the optional
// keys are written only when they have a value, an auxiliary name depending on its number.
Json importedLines(const FecEntry& e) {
  Json lines = Json::array();
  for (const auto& l : e.lines) {
    Json x{{"account", l.compteNum},
           {"debit", money::roundCents(l.debit)},
           {"credit", money::roundCents(l.credit)},
           {"label", l.ecritureLib.empty() ? e.label : l.ecritureLib}};
    if (!l.ecritureLet.empty()) x["lettrage"] = l.ecritureLet;
    if (!l.compAuxNum.empty()) {
      x["compAuxNum"] = l.compAuxNum;
      x["compAuxLib"] = l.compAuxLib;
    }
    lines.push_back(std::move(x));
  }
  return lines;
}

bool touches(const FecEntry& e, std::string_view prefix) {
  return std::any_of(e.lines.begin(), e.lines.end(), [&](const FecLine& l) { return startsWith(l.compteNum, prefix); });
}

// The overlap rule compares with the account's "FEC-" lines only; the plan compares with all of them, so
// every existing line is presented under that prefix (positions kept).
Json asComparable(const Json& transactions) {
  Json out = Json::array();
  for (const auto& t : transactions) {
    Json c = t;
    // Only the copy is renamed. Because positions match, buildImportPlan can use an index found
    // here to look up the original movement.
    if (c.is_object()) c["fitid"] = "FEC-" + text(t, "fitid");
    out.push_back(std::move(c));
  }
  return out;
}

// Dates are YYYYMMDD texts, so comparing them as text gives calendar order. Anything after the
// eighth character is ignored, and movements without a date are skipped.
std::string minDate(const Json& txs) {
  std::string m;
  for (const auto& t : txs) {
    const std::string d = text(t, "date").substr(0, 8);
    if (!d.empty() && (m.empty() || d < m)) m = d;
  }
  return m;
}
std::string maxDate(const Json& txs) {
  std::string m;
  for (const auto& t : txs) {
    const std::string d = text(t, "date").substr(0, 8);
    if (d > m) m = d;
  }
  return m;
}

// Identifiers of the bank movements of one import. A movement is named by what the file says of it (journal,
// number, day, amount): "FEC-" + 64 bits of SHA-256 of that seed, "-2", "-3", … when the name is already
// given in this file or is a line of the account that is another movement. Books imported earlier name the
// same movement "FEC-" + 8 hex digits of its 32-bit FNV-1a; such a line is still recognised, so re-importing
// a file replaces its movements instead of doubling them. A movement already in its account (same name, same
// day and amount to the cent) keeps that line's name.
class MovementIds {
 public:
  // Indexes the existing movements by account and name, keeping the day and the cents that tell
  // whether a name stands for the same movement. Of two lines with one name, the first is kept.
  explicit MovementIds(const Json& banks) {
    for (const auto& b : banks) {
      auto& lines = lines_[text(b, "id")];
      for (const auto& t : arrayOr(objectOr(b, "parsed"), "transactions"))
        if (t.is_object()) lines.emplace(text(t, "fitid"), Line{text(t, "date"), money::toCents(number(t, "amount", 0.0))});
    }
  }

  // The name of a movement when nothing else bears it.
  static std::string name(const std::string& seed) { return "FEC-" + hash::sha256Hex(seed).substr(0, 16); }

  struct Claim {
    std::string fitid;
    bool present = false;  // the account holds this movement already
  };

  // `accountId`: the existing account it goes to, empty for an account still to be created.
  Claim claim(const std::string& accountId, const std::string& seed, const std::string& day, double amount) {
    const std::int64_t cents = money::toCents(amount);
    // A lasting empty map, so that the reference below has something to bind to for an account
    // that does not exist yet.
    static const std::unordered_map<std::string, Line> kNone;
    const auto in = lines_.find(accountId);
    const auto& lines = accountId.empty() || in == lines_.end() ? kNone : in->second;
    // The name alone is not enough: day and amount must agree too before an existing line counts
    // as this movement.
    const auto same = [&](const std::string& fitid) {
      const auto l = lines.find(fitid);
      return l != lines.end() && l->second.date == day && l->second.cents == cents;
    };
    // The first name not given yet that is either free in the account or this very movement there.
    const std::string own = firstFree(name(seed), [&](const std::string& c) {
      return !given_.count(c) && (same(c) || !lines.count(c));
    });
    if (same(own)) return give(own, true);
    // The older name is tried only after the new one failed to match, and only if an identical
    // movement bears it. It is never given to a movement that is not there already.
    if (const std::string legacy = "FEC-" + hash::hex8(hash::fnv1a32(seed)); !given_.count(legacy) && same(legacy))
      return give(legacy, true);
    return give(own, false);
  }

 private:
  struct Line {
    std::string date;
    std::int64_t cents = 0;
  };
  // Every name handed out goes through here and is recorded, which is what keeps names unique
  // across all the accounts of one import.
  Claim give(const std::string& fitid, bool present) {
    given_.insert(fitid);
    return Claim{fitid, present};
  }
  std::unordered_map<std::string, std::unordered_map<std::string, Line>> lines_;  // account id -> fitid -> line
  std::unordered_set<std::string> given_;
};

}  // namespace

// Sorts each importable entry into one of three destinies: an opening balance, a movement of a
// bank account with its entry, or an OD. Nothing is written: the books are only read, and the plan
// lists what applyImportPlan would do, with warnings about earlier imports, overlapping movements
// and closed years.
FecPlan buildImportPlan(const FecGrouping& grouping, const Json& chart, const Json& bankAccounts,
                        const Json& odManuelles, const std::string& lot, const Json& closedExercises) {
  FecPlan p;
  p.fecImportId = lot;
  std::set<std::string> inChart;
  if (chart.is_array())
    for (const auto& a : chart) inChart.insert(text(a, "num"));
  const Json banks = bankAccounts.is_array() ? bankAccounts : Json::array();
  // Decides the fate of a 512 number no account bears. A company without any 512 account gets one
  // created; a company that has some must first be asked which one is meant.
  bool companyHas512 = false;
  for (const auto& b : banks) companyHas512 = companyHas512 || startsWith(text(b, "compte"), "512");

  std::map<std::string, int> parJournal;
  std::set<std::string> pcgAdded;
  std::map<std::string, double> an;
  std::map<std::string, std::string> created;       // compte -> label, in the order of bankAccountsToCreate
  // The map groups and the vector beside it keeps the order of first appearance, which the map's
  // sorting would lose. The same pairing serves existing accounts below.
  std::map<std::string, Json> pending;               // unknown 512 -> its movements' transactions
  std::vector<std::string> pendingOrder;
  std::map<std::string, Json> incomingByAccount;     // existing account id -> movements' transactions
  std::vector<std::string> incomingOrder;
  int nbEcritures = 0, nbLignes = 0;
  std::map<std::string, std::pair<int, std::string>> closed;  // year -> (entries, first date)
  MovementIds movementIds(banks);
  std::set<std::string> odIds;
  int nbDejaPresentes = 0;  // movements the account holds already: their line stays, their entry is replaced

  for (const FecRejected& r : grouping.rejected) p.skipped.push_back(r.toJson());
  // A journal and number written on several days ("0" on every line) gives one entry per day: their ids
  // then carry the day, so none replaces another.
  std::unordered_map<PairKey, int, PairHash> perPair;
  for (const FecEntry& e : grouping.entries)
    if (e.imported()) ++perPair[PairKey{e.journalCode, e.ecritureNum}];
  for (const FecEntry& e : grouping.entries) {
    if (!e.imported()) continue;
    // Counted before the opening entries are set apart, so the figures per journal include them
    // while nbEcritures does not.
    ++parJournal[str(e.journalCode)];
    const std::string day = fecDateText(e.date);
    // Opening entries are checked as well, since they too would change a closed year. Each year
    // keeps its number of entries and its earliest day.
    if (const auto year = ledger::closedYearOf(day, closedExercises)) {
      auto& [n, first] = closed[*year];
      ++n;
      if (first.empty() || day < first) first = day;
    }
    // Each account missing from the chart is proposed once, under the label of its first line or
    // else its own number.
    for (const FecLine& l : e.lines) {
      const std::string num = str(l.compteNum);
      if (!inChart.count(num) && pcgAdded.insert(num).second)
        p.pcgToAdd.push_back(Json{{"num", num}, {"lib", l.compteLib.empty() ? num : str(l.compteLib)}});
    }
    // An opening journal becomes balances per account, debit less credit, and no entry. Several
    // opening entries add up.
    if (isOpeningJournal(e.journalCode, e.journalLib)) {
      for (const FecLine& l : e.lines) an[str(l.compteNum)] += l.debit - l.credit;
      continue;
    }
    ++nbEcritures;
    nbLignes += static_cast<int>(e.lines.size());
    const std::string label = str(!e.label.empty() ? e.label : e.journalLib);
    // An entry without a validation date counts as validated on its own day.
    const std::string validated = fecDateText(e.validDate ? e.validDate : e.date);

    const FecLine* bankLine = nullptr;
    int bankLines = 0;
    for (const FecLine& l : e.lines)
      if (startsWith(l.compteNum, "512")) {
        ++bankLines;
        bankLine = &l;
      }
    // One single 512 line makes a bank movement. With none there is no bank, and with two or more,
    // as in a transfer between banks, no single account owns the entry, so it becomes an OD.
    if (bankLines == 1) {
      const std::string compte = str(bankLine->compteNum);
      // A debit on the bank account is money received, so the amount is positive; a payment is
      // negative.
      const double amount = money::roundCents(bankLine->debit - bankLine->credit);
      // What identifies the movement from one import to the next. The day and the amount are
      // included because some files repeat one number throughout.
      const std::string seed = str(e.journalCode) + "|" + str(e.ecritureNum) + "|" + day + "|" + json::formatNumber(amount);
      const Json* match = nullptr;
      // The account created from this number by an earlier import keeps its id when the books renumber it.
      for (const auto& b : banks)
        if (text(b, "compte") == compte || text(b, "id") == "fec_bank_" + compte) {
          match = &b;
          break;
        }
      // A movement left out (unknown bank number) takes no name: it must not shift the names of the others.
      const bool leftOut = !match && companyHas512;
      const MovementIds::Claim claimed =
          leftOut ? MovementIds::Claim{} : movementIds.claim(match ? text(*match, "id") : "", seed, day, amount);
      if (claimed.present) ++nbDejaPresentes;
      // A movement waiting for a decision shows its plain name, which has not been reserved.
      Json tx{{"fitid", leftOut ? MovementIds::name(seed) : claimed.fitid},
              {"date", day},
              {"amount", amount},
              {"name", firstChars(label, 200)},
              {"memo", e.pieceRef},
              {"type", "FEC"}};
      Json ecriture{{"lines", importedLines(e)},
                    {"validated", validated},
                    {"label", label},
                    {"source", "fec"},
                    {"fecImportId", lot},
                    {"meta", Json{{"origin", "fec"},
                                  {"journalCode", e.journalCode},
                                  {"ecritureNum", e.ecritureNum},
                                  {"pieceRef", e.pieceRef}}}};
      if (match) {
        const std::string id = text(*match, "id");
        // Tested before the movement is added, since the indexing on the next line creates the
        // entry.
        if (!incomingByAccount.count(id)) incomingOrder.push_back(id);
        // Copied here, because the same movement is moved into the plan just after.
        incomingByAccount[id].push_back(tx);
        p.bankTxToAdd.push_back(Json{{"bankCompte", compte}, {"bankAccountId", id}, {"createAccount", false},
                                     {"tx", std::move(tx)}, {"ecriture", std::move(ecriture)}});
      } else if (!companyHas512) {
        // The account is proposed on its first movement only. Its label is the line's account
        // name, else the entry's label, else "Banque" and the number.
        if (!created.count(compte)) {
          std::string lib = str(bankLine->compteLib);
          if (lib.empty()) lib = str(e.label);
          if (lib.empty()) lib = "Banque " + compte;
          created[compte] = lib;
          p.bankAccountsToCreate.push_back(Json{{"compte", compte}, {"label", lib}});
          if (!inChart.count(compte) && pcgAdded.insert(compte).second)
            p.pcgToAdd.push_back(Json{{"num", compte}, {"lib", lib}});
        }
        p.bankTxToAdd.push_back(Json{{"bankCompte", compte}, {"bankAccountId", nullptr}, {"createAccount", true},
                                     {"tx", std::move(tx)}, {"ecriture", std::move(ecriture)}});
      } else {
        // The entry is not planned at all, only its movement is kept aside to compare with the
        // candidate accounts. The totals report such movements separately.
        if (!pending.count(compte)) pendingOrder.push_back(compte);
        pending[compte].push_back(std::move(tx));
      }
      // Ends the bank case in all three outcomes, so that no entry is booked both as a movement
      // and as an OD.
      continue;
    }

    // With the day added, number "0" in journal "OD" on two days ends in "_0_20240105" and
    // "_0_20240106". A number used on one day only keeps the shorter id.
    const bool sharedNumber = perPair[PairKey{e.journalCode, e.ecritureNum}] > 1;
    Json od{{"id", odId(lot, e.journalCode, sharedNumber ? str(e.ecritureNum) + "_" + day : str(e.ecritureNum))},
            {"date", isoOf(e.date)},
            {"label", !label.empty() ? label : str(e.journalCode) + " " + str(e.ecritureNum)},
            {"validated", validated},
            {"lines", importedLines(e)},
            {"source", "fec"},
            {"fecImportId", lot},
            {"journalCode", e.journalCode},
            {"pieceRef", e.pieceRef},
            {"meta", Json{{"origin", "fec"}, {"journalCode", e.journalCode}, {"ecritureNum", e.ecritureNum}}}};
    // Income tax charged against the State's tax account marks the closing tax entry.
    if (touches(e, "695") && touches(e, "444")) {
      od["meta"]["type"] = "is-cloture";
    } else {
      const bool resultDebit = std::any_of(e.lines.begin(), e.lines.end(), [](const FecLine& l) {
        return (startsWith(l.compteNum, "120") || startsWith(l.compteNum, "129")) && l.debit > 0;
      });
      // The result account is debited and reserves or retained earnings are touched: last year's
      // result is being allocated. The changed source lets the rest of the program see an
      // allocation and not an ordinary OD.
      if (resultDebit && (touches(e, "106") || touches(e, "110") || touches(e, "119"))) {
        od["source"] = "cloture-affectation";
        od["meta"]["type"] = "affectation-cloture";
      }
    }
    // Ids are made of the file's journal and number with some characters replaced: "A B" and "A_B" meet.
    od["id"] = firstFree(text(od, "id"), [&](const std::string& c) { return odIds.insert(c).second; });
    p.odsToAdd.push_back(std::move(od));
  }

  for (const auto& [account, amount] : an) p.anSoldes[account] = money::roundCents(amount);

  int nbExisting = 0;
  if (odManuelles.is_array())
    for (const auto& od : odManuelles) nbExisting += text(od, "fecImportId") == lot ? 1 : 0;
  // Left unset when the lot is new. An existing lot is announced but does not stop the plan.
  if (nbExisting > 0)
    p.collisions = Json{{"fecImportId", lot},
                        {"nbExisting", nbExisting},
                        {"raison", "Ce fichier FEC a déjà été importé (même empreinte). Réimporter remplacera le lot."}};

  int nbRecouvrements = 0;
  for (const std::string& id : incomingOrder) {
    const Json* account = nullptr;
    for (const auto& b : banks)
      if (text(b, "id") == id) account = &b;
    // Kept in its original form, because the examples quote these lines as the user knows them.
    const Json existing = account ? arrayOr(objectOr(*account, "parsed"), "transactions") : Json::array();
    const FecOverlaps o = findFecOverlaps(incomingByAccount[id], asComparable(existing));
    if (o.count() == 0) continue;
    nbRecouvrements += o.count();
    Json examples = Json::array();
    // Five examples are enough for a warning. The file's movements were passed as the first side,
    // so `ofx` is the one being imported and `fecIndex` points into `existing`.
    for (std::size_t i = 0; i < o.overlaps.size() && i < 5; ++i)
      examples.push_back(Json{{"fec", o.overlaps[i].ofx},
                              {"existant", existing[o.overlaps[i].fecIndex]},
                              {"deltaDays", o.overlaps[i].deltaDays}});
    p.recouvrements.push_back(
        Json{{"bankAccountId", id},
             {"compte", account ? text(*account, "compte") : std::string()},
             {"label", account ? text(*account, "label") : std::string()},
             {"count", o.count()},
             {"exemples", std::move(examples)},
             {"raison", std::to_string(o.count()) +
                            " mouvement(s) du FEC tombent sur des mouvements DÉJÀ présents sur ce compte (montant "
                            "exact, date ±3 j). Les transcrire les doublerait."}});
  }

  int nbPending = 0;
  // For each unknown bank number, describes its movements and every 512 account that could receive
  // them. The count of overlaps is the useful hint: an account already holding many of these
  // movements is probably the one meant.
  for (const std::string& compte : pendingOrder) {
    const Json& txs = pending[compte];
    nbPending += static_cast<int>(txs.size());
    Json candidats = Json::array();
    for (const auto& b : banks) {
      if (!startsWith(text(b, "compte"), "512")) continue;
      const Json existing = arrayOr(objectOr(b, "parsed"), "transactions");
      candidats.push_back(Json{{"bankAccountId", text(b, "id")},
                               {"compte", text(b, "compte")},
                               {"label", text(b, "label")},
                               {"nbTransactions", existing.size()},
                               {"dateMin", minDate(existing)},
                               {"dateMax", maxDate(existing)},
                               {"nbRecouvrements", findFecOverlaps(txs, asComparable(existing)).count()}});
    }
    p.comptesBancairesCandidats.push_back(Json{{"compte", compte},
                                               {"nbOperations", txs.size()},
                                               {"dateMin", minDate(txs)},
                                               {"dateMax", maxDate(txs)},
                                               {"candidats", std::move(candidats)}});
  }

  for (const auto& [year, v] : closed)
    p.exercicesClos.push_back(Json{{"annee", year}, {"nbEcritures", v.first}, {"premiereDate", v.second}});
  // One refusal is enough, so it is built for the earliest day that falls in a closed year. The
  // plan is still returned in full, with the refusal attached.
  if (!closed.empty()) {
    std::string first;
    for (const auto& [year, v] : closed)
      if (first.empty() || v.second < first) first = v.second;
    p.refusal = ledger::guardClosedYear(first, closedExercises, "importer un FEC");
  }

  Json journals = Json::object();
  for (const auto& [code, n] : parJournal) journals[code] = n;
  // nbOpsBancaires counts the movements that have an account. Those awaiting a choice appear only
  // under nbOpsBancairesEnAttente.
  p.report = Json{{"nbEcritures", nbEcritures},
                  {"nbLignes", nbLignes},
                  {"nbOpsBancaires", p.bankTxToAdd.size()},
                  {"nbOpsBancairesDejaPresentes", nbDejaPresentes},
                  {"nbOds", p.odsToAdd.size()},
                  {"nbAnComptes", p.anSoldes.size()},
                  {"parJournal", std::move(journals)},
                  {"periode", Json{{"min", fecDateText(grouping.dateMin)}, {"max", fecDateText(grouping.dateMax)}}},
                  {"comptesBancairesCrees", p.bankAccountsToCreate.size()},
                  {"comptesPcgCrees", p.pcgToAdd.size()},
                  {"nbRejets", p.skipped.size()},
                  {"comptesEnAttente", pendingOrder.size()},
                  {"nbOpsBancairesEnAttente", nbPending},
                  {"nbRecouvrements", nbRecouvrements}};
  return p;
}

Json FecPlan::toJson() const {
  return Json{{"fecImportId", fecImportId},
              {"odsToAdd", odsToAdd},
              {"bankTxToAdd", bankTxToAdd},
              {"bankAccountsToCreate", bankAccountsToCreate},
              {"pcgToAdd", pcgToAdd},
              {"anSoldes", anSoldes},
              {"collisions", collisions},
              {"skipped", skipped},
              {"comptesBancairesCandidats", comptesBancairesCandidats},
              {"recouvrements", recouvrements},
              {"report", report},
              {"exercicesClos", exercicesClos},
              {"refusal", refusal ? refusal->toJson() : Json()}};
}

namespace {

constexpr std::string_view kFecBankPrefix = "fec_bank_";

// Accepts 512001 to 512999. "512000" is refused as the general account and "51210000" for its
// length.
bool isBankSubAccount(std::string_view n) {
  return n.size() == 6 && startsWith(n, "512") && n != "512000" &&
         std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Json renumbered(Json lines, const std::map<std::string, std::string>& given);

}  // namespace

// A bank account keeps a "512" number of six digits other than 512000: the file's own number (512000,
// 51210000…) is given the account's number for every line, opening and OD of the file, so the account's
// movements, its opening and its other entries stay one account; again when the file is imported once more.
std::map<std::string, std::string> fecBankNumbers(const FecPlan& plan, const Json& books) {
  // Maps a number used in the file to the number the account has in the books. Accounts already
  // created by an import come first, then those this plan creates. A number that needs no change
  // is simply absent.
  std::map<std::string, std::string> given;
  // Numbers already in use anywhere: chart, bank entries, ODs and the plan's own ODs. A new
  // account given one of them would inherit lines that are not its own.
  std::vector<std::string> reserved;
  const auto reserve = [&](const std::string& n) {
    if (isBankSubAccount(n)) reserved.push_back(n);
  };
  for (const auto& a : arrayOr(books, "pcg")) reserve(text(a, "num"));
  const Json entries = objectOr(books, "ecritures");
  for (const auto& [k, e] : entries.items())
    for (const auto& l : arrayOr(e, "lines")) reserve(text(l, "account"));
  for (const auto& od : arrayOr(books, "odManuelles"))
    for (const auto& l : arrayOr(od, "lines")) reserve(text(l, "account"));
  for (const auto& od : plan.odsToAdd)
    for (const auto& l : arrayOr(od, "lines")) reserve(text(l, "account"));
  // A copy, which grows with each number allocated below so that the next allocation sees it.
  Json banks = arrayOr(books, "bankAccounts");
  for (const auto& b : banks) {
    const std::string id = text(b, "id"), compte = text(b, "compte");
    // The id keeps the file's number while the account may bear another: id "fec_bank_512000" with
    // account 512001 tells that 512000 was renumbered, and the same answer is given again.
    if (startsWith(id, kFecBankPrefix) && id.size() > kFecBankPrefix.size() && compte != id.substr(kFecBankPrefix.size()))
      given[id.substr(kFecBankPrefix.size())] = compte;
  }
  for (const auto& c : plan.bankAccountsToCreate) {
    const std::string compte = text(c, "compte");
    if (isBankSubAccount(compte) || given.count(compte)) continue;
    if (std::any_of(banks.begin(), banks.end(), [&](const Json& b) { return text(b, "compte") == compte; })) continue;
    const std::string fresh = ledger::allocateBankLedgerAccount(std::nullopt, banks, reserved, Json::object());
    // No number could be allocated; the file's own is then kept.
    if (fresh.empty()) continue;
    given[compte] = fresh;
    // Recorded in both lists, so two new accounts of one plan cannot receive the same number.
    reserved.push_back(fresh);
    banks.push_back(Json{{"compte", fresh}});
  }
  return given;
}

namespace {

// Works on its own copy and changes only the account of lines found in the map. Other fields and
// unknown accounts are left as they are.
Json renumbered(Json lines, const std::map<std::string, std::string>& given) {
  if (given.empty() || !lines.is_array()) return lines;
  for (auto& l : lines)
    if (l.is_object())
      if (const auto it = given.find(text(l, "account")); it != given.end()) l["account"] = it->second;
  return lines;
}

}  // namespace

// Returns the five collections an import changes, built from copies, so the caller can store them
// together or not at all. Chart, openings and accounts come before the movements, which need their
// account to exist. plan.refusal is not consulted here: the caller decides on it beforehand.
Json applyImportPlan(const FecPlan& plan, const Json& books) {
  Json pcg = arrayOr(books, "pcg");
  Json soldes = objectOr(books, "soldesComptesOuverture");
  Json banks = arrayOr(books, "bankAccounts");
  Json ecritures = objectOr(books, "ecritures");
  Json ods = arrayOr(books, "odManuelles");
  // Computed once from the untouched books and used for every part, so openings, movements and ODs
  // agree on each number.
  const std::map<std::string, std::string> given = fecBankNumbers(plan, books);
  const auto numberOf = [&](const std::string& account) {
    const auto it = given.find(account);
    return it == given.end() ? account : it->second;
  };

  std::set<std::string> nums;
  for (const auto& a : pcg) nums.insert(text(a, "num"));
  for (Json a : plan.pcgToAdd) {
    a["num"] = numberOf(text(a, "num"));
    // Compared after renumbering: if 512000 has become 512001 and the chart already holds 512001,
    // nothing is added.
    if (nums.insert(text(a, "num")).second) pcg.push_back(std::move(a));
  }

  // Amounts are added and not assigned, so two accounts of the file that end on the same number
  // both count.
  for (const auto& [account, amount] : plan.anSoldes.items())
    soldes[numberOf(account)] =
        money::roundCents(number(soldes, numberOf(account), 0.0) + numberFrom(amount).value_or(0.0));

  for (const auto& c : plan.bankAccountsToCreate) {
    const std::string compte = text(c, "compte");
    if (std::any_of(banks.begin(), banks.end(), [&](const Json& b) { return text(b, "compte") == compte; })) continue;
    // Built from the file's number even when the account is given another. buildImportPlan and
    // fecBankNumbers look for this form to recognise the account at the next import.
    const std::string id = "fec_bank_" + compte;
    const std::string label = text(c, "label");
    banks.push_back(Json{{"id", id},
                         {"label", label},
                         {"compte", numberOf(compte)},
                         {"bankName", label},
                         {"accountNumber", ""},
                         {"parsed", Json{{"bank", Json{{"id", id}, {"name", label}}},
                                         {"period", Json{{"start", ""}, {"end", ""}}},
                                         {"balance", 0},
                                         {"balanceDate", ""},
                                         {"currency", "EUR"},
                                         {"transactions", Json::array()}}},
                         {"soldeOuverture", 0},
                         {"isPrimary", banks.empty()},
                         {"source", "fec"}});
  }

  // Only accounts that gain a movement are sorted again; the others keep the order they had.
  std::set<std::size_t> touched;
  std::unordered_map<std::size_t, std::set<std::string>> fitids;  // per account, filled on first use
  for (const auto& m : plan.bankTxToAdd) {
    const std::string compte = text(m, "bankCompte");
    std::string id = text(m, "bankAccountId");
    // The size serves as "not found"; such a movement is skipped just below and its entry is not
    // written.
    std::size_t at = banks.size();
    for (std::size_t i = 0; i < banks.size(); ++i)
      if ((!id.empty() && text(banks[i], "id") == id) || (id.empty() && text(banks[i], "compte") == numberOf(compte))) {
        at = i;
        break;
      }
    if (at == banks.size()) continue;
    id = text(banks[at], "id");
    // A reference into `banks`, valid because the list no longer grows in this loop.
    Json& parsed = banks[at]["parsed"];
    if (!parsed.is_object()) parsed = Json{{"transactions", Json::array()}};
    if (!parsed["transactions"].is_array()) parsed["transactions"] = Json::array();
    Json& txs = parsed["transactions"];
    const std::string fitid = text(m["tx"], "fitid");
    auto [known, first] = fitids.try_emplace(at);
    // The account's names are collected once, on its first movement, then kept up to date, which
    // avoids searching all its lines for each movement.
    if (first)
      for (const auto& t : txs) known->second.insert(text(t, "fitid"));
    // A name the account holds is the same movement (the plan gave every other one a name of its own): its
    // line stays, its entry is replaced.
    if (known->second.insert(fitid).second) {
      txs.push_back(m["tx"]);
      touched.insert(at);
    }
    Json ecriture = m["ecriture"];
    if (!given.empty()) ecriture["lines"] = renumbered(arrayOr(ecriture, "lines"), given);
    // The key joins the entry to its movement. Assigning replaces an entry already there, so a
    // second import brings no duplicate.
    ecritures[id + "::" + fitid] = std::move(ecriture);
  }
  for (std::size_t at : touched) {
    Json& txs = banks[at]["parsed"]["transactions"];
    // By day, then by name, so the result does not depend on the order in which files were
    // imported.
    std::stable_sort(txs.begin(), txs.end(), [](const Json& a, const Json& b) {
      const std::string da = text(a, "date"), db = text(b, "date");
      return da != db ? da < db : text(a, "fitid") < text(b, "fitid");
    });
  }

  // The lot's earlier ODs are dropped before the new ones are added, which is how a second import
  // replaces the first.
  Json keptOds = Json::array();
  std::set<std::string> ids;
  for (const auto& od : ods)
    if (text(od, "fecImportId") != plan.fecImportId) {
      keptOds.push_back(od);
      ids.insert(text(od, "id"));
    }
  // An id still held by an OD outside this lot is not taken over; the planned OD is then left out.
  for (Json od : plan.odsToAdd)
    if (ids.insert(text(od, "id")).second) {
      if (!given.empty()) od["lines"] = renumbered(arrayOr(od, "lines"), given);
      keptOds.push_back(std::move(od));
    }

  return Json{{"bankAccounts", std::move(banks)},
              {"ecritures", std::move(ecritures)},
              {"odManuelles", std::move(keptOds)},
              {"pcg", std::move(pcg)},
              {"soldesComptesOuverture", std::move(soldes)}};
}

// Takes back the ODs, bank entries and movements of one lot. It collects and checks first and
// changes second, so a refusal leaves nothing half removed. Bank accounts, chart and opening
// balances stay as they are.
Result<Json> removeFecLot(const Json& books, const std::string& lot, const Json& closedExercises) {
  Json out = books.is_object() ? books : Json::object();
  const Json ecritures = objectOr(out, "ecritures");
  // Keys of the lot's bank entries. A movement carries no lot of its own, so it is recognised by
  // having one of these keys.
  std::set<std::string> keys;
  for (const auto& [k, e] : ecritures.items())
    if (text(e, "fecImportId") == lot) keys.insert(k);
  // Every date the removal touches, checked before anything changes.
  std::vector<std::string> dates;
  const Json ods = arrayOr(out, "odManuelles");
  for (const auto& od : ods)
    if (text(od, "fecImportId") == lot) dates.push_back(text(od, "date"));
  Json banks = arrayOr(out, "bankAccounts");
  for (const auto& b : banks)
    for (const auto& t : arrayOr(objectOr(b, "parsed"), "transactions"))
      if (keys.count(text(b, "id") + "::" + text(t, "fitid"))) dates.push_back(text(t, "date"));
  // A single date in a closed year refuses the whole removal, with a title of its own in place of
  // the guard's.
  for (const std::string& d : dates)
    if (auto refusal = ledger::guardClosedYear(d, closedExercises, "retirer ce lot d'import FEC")) {
      refusal->title = "Ce lot d'import FEC ne se vide pas";
      return *refusal;
    }

  Json keptOds = Json::array();
  for (const auto& od : ods)
    if (text(od, "fecImportId") != lot) keptOds.push_back(od);
  for (auto& b : banks) {
    // Accounts without a usable list of movements are passed over and stay exactly as they were.
    Json* parsed = b.is_object() && b.contains("parsed") && b["parsed"].is_object() ? &b["parsed"] : nullptr;
    if (!parsed || !(*parsed)["transactions"].is_array()) continue;
    Json kept = Json::array();
    const std::string id = text(b, "id");
    for (const auto& t : (*parsed)["transactions"])
      if (!keys.count(id + "::" + text(t, "fitid"))) kept.push_back(t);
    (*parsed)["transactions"] = std::move(kept);
  }
  Json keptEntries = Json::object();
  for (const auto& [k, e] : ecritures.items())
    if (!keys.count(k)) keptEntries[k] = e;
  out["odManuelles"] = std::move(keptOds);
  out["bankAccounts"] = std::move(banks);
  out["ecritures"] = std::move(keptEntries);
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Balance-sheet takeover.

namespace {

// Totals of one account. The balance is debit less credit, so assets are positive and debts
// negative. A date of 0 means none was seen; firstDebit serves as the acquisition date of an
// asset.
struct AccountFigures {
  std::string account, lib;
  double debit = 0, credit = 0, solde = 0;
  FecDate first = 0, last = 0, firstDebit = 0;
};

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startsWith(s, p); });
}

double round8(double x) { return std::round(x * 1e8) / 1e8; }

}  // namespace

// Sums the file per account and describes what a company taking over its books needs: opening
// sheet, assets, works, loans, securities, partners and detailed balances. An account that finds
// no place is listed in nonMappes. The accounts come from a sorted map, so the lists follow
// account order.
Json fecTakeover(const FecRead& read, const store::Record& session, ids::Rng& rng) {
  std::map<std::string, AccountFigures> figures;
  // An entry that lost a line the reader could not read is left out whole, as the import leaves it out: its
  // other lines alone would unbalance the opening.
  const FecGrouping grouping = groupFecEntries(read);
  // Pointers into the lines owned by `grouping`, which must therefore stay alive through the loop
  // below.
  std::vector<const FecLine*> kept;
  kept.reserve(read.entries.size());
  for (const FecEntry& e : grouping.entries)
    if (e.missingLines.empty())
      for (const FecLine& l : e.lines) kept.push_back(&l);
  for (const FecLine* line : kept) {
    const FecLine& l = *line;
    AccountFigures& f = figures[str(l.compteNum)];
    if (f.account.empty()) f.account = str(l.compteNum);
    if (f.lib.empty()) f.lib = str(l.compteLib);
    f.debit += l.debit;
    f.credit += l.credit;
    if (!f.first || l.ecritureDate < f.first) f.first = l.ecritureDate;
    if (l.ecritureDate > f.last) f.last = l.ecritureDate;
    // A purchase is a debit, so the first debit dates it; an earlier credit on the account does
    // not.
    if (l.debit > 0 && (!f.firstDebit || l.ecritureDate < f.firstDebit)) f.firstDebit = l.ecritureDate;
  }
  for (auto& [a, f] : figures) {
    // The sums are rounded before they are subtracted, so the residue of many additions does not
    // reach the balance.
    f.debit = money::roundCents(f.debit);
    f.credit = money::roundCents(f.credit);
    f.solde = money::roundCents(f.debit - f.credit);
  }
  // A bare number stands for every account that starts with it.
  const auto S = [&](std::string_view prefix) {
    // The sum is signed: debit and credit accounts under the same prefix offset each other, and a
    // prefix without accounts gives 0.
    double t = 0;
    for (const auto& [a, f] : figures)
      if (startsWith(a, prefix)) t += f.solde;
    return money::roundCents(t);
  };
  const auto rand4 = [&] { return ids::randomBase36(4, rng); };
  const std::string fileFirst = isoOf(read.dateMin), fileLast = isoOf(read.dateMax);

  // The year's result is what classes 6 and 7 still hold: a year closed into its "12" account leaves them at
  // zero, while a "12" balance alone (last year's result not yet allocated) says nothing of this year's.
  double result = 0;
  for (const auto& [a, f] : figures)
    if (startsWith(a, "6") || startsWith(a, "7")) result += f.solde;
  result = money::roundCents(result);

  // Each account goes to the side of its own balance without offsetting: 200 recoverable VAT and
  // 300 payable give 200 of claims and 300 of debts, not 100 of debt. Partners' accounts are left
  // out, being treated by themselves below.
  double autresCreances = 0, autresDettes = 0;
  for (const auto& [a, f] : figures) {
    if (!startsWithAny(a, {"42", "43", "44", "45", "46"}) || startsWith(a, "4551")) continue;
    if (f.solde > money::kTolerance) autresCreances += f.solde;
    else if (f.solde < -money::kTolerance) autresDettes -= f.solde;
  }
  // Liability accounts are negated so that the sheet shows them positive. With 110 at -500 and a
  // result of -20, retained earnings are 500 + 20 = 520. Securities in 503, 506 and 508 are taken
  // out of 50 because they are listed one by one further down.
  Json opening{{"creancesClients", S("411")},
               {"autresCreancesActif", money::roundCents(autresCreances)},
               {"autresDettesPassif", money::roundCents(autresDettes)},
               {"vmpDisponibilites", money::roundCents(S("50") - S("503") - S("506") - S("508"))},
               {"soldeBanqueOuverture", S("512")},
               {"caisse", S("530")},
               {"chargesConstateesAvance", S("486")},
               {"produitsConstatesAvance", money::roundCents(-S("487"))},
               {"reserves", money::roundCents(-S("106"))},
               {"reportANouveau", money::roundCents(-S("110") - S("119") - (S("120") - S("1209")) - result)},
               {"acomptesDividendes", S("1209")},
               {"fournisseurs", money::roundCents(-S("401"))},
               {"provisionsRisques", money::roundCents(-S("15"))},
               {"notes", "Reprise FEC du " + fileLast}};

  const auto dateOr = [&](FecDate d) { return d ? isoOf(d) : fileFirst; };
  // Years held at the end of the file, counting from its first day when the acquisition date is
  // unknown. It gives 0 when either date cannot be read.
  const auto yearsTo = [&](FecDate from) {
    const auto a = date::parseCompact(fecDateText(from ? from : read.dateMin));
    const auto b = date::parseCompact(fecDateText(read.dateMax));
    return a && b ? static_cast<double>(date::daysBetween(*a, *b)) / 365.25 : 0.0;
  };

  // Real-estate assets (21 other than 2135 and 218), 211 merged into a single 213.
  std::vector<const AccountFigures*> assets, lands, buildings;
  for (const auto& [a, f] : figures) {
    // A balance below the tolerance is skipped, which also removes accounts left in credit.
    if (!startsWith(a, "21") || startsWithAny(a, {"2135", "218"}) || f.solde < money::kTolerance) continue;
    assets.push_back(&f);
    if (startsWith(a, "211")) lands.push_back(&f);
    if (startsWith(a, "213")) buildings.push_back(&f);
  }
  // Land joins a building only when there is no doubt which one: a single building and at most one
  // plot. Otherwise each account becomes an asset of its own.
  const bool merge = buildings.size() == 1 && lands.size() <= 1;
  struct Stub {
    const AccountFigures* main;
    const AccountFigures* land;
    double weight;  // the depreciable balance
  };
  std::vector<Stub> stubs;
  for (const AccountFigures* f : assets) {
    if (merge && !lands.empty() && f == lands.front()) continue;
    const bool isBuilding = merge && f == buildings.front();
    // The weight leaves out the land, which does not depreciate.
    stubs.push_back(Stub{f, isBuilding && !lands.empty() ? lands.front() : nullptr, f->solde});
  }
  Json biens = Json::array();
  for (const Stub& st : stubs) {
    const AccountFigures& f = *st.main;
    const double prix = money::roundCents(f.solde + (st.land ? st.land->solde : 0));
    double quote = 0;
    // Land of 40 and a building of 160 give a price of 200 and a land share of 0.2. Land standing
    // alone has a share of 1.
    if (st.land) quote = round8(st.land->solde / prix);
    else if (startsWith(f.account, "211")) quote = 1;
    FecDate acquired = f.firstDebit;
    // The pair takes the earlier of the two purchase dates.
    if (st.land && st.land->firstDebit && (!acquired || st.land->firstDebit < acquired)) acquired = st.land->firstDebit;
    // Depreciation of the "281" + third digit account (2813 less 28135), shared by balance.
    const std::string group = f.account.substr(0, 3);
    // Account 213100 leads to 2813, from which 28135 is removed because it belongs to the works
    // treated below.
    const std::string dep = "281" + f.account.substr(2, 1);
    // Depreciation accounts are in credit, hence the change of sign to a positive total.
    double cumul = -(S(dep) - (dep == "2813" ? S("28135") : 0.0));
    double groupWeight = 0;
    for (const Stub& o : stubs)
      if (startsWith(o.main->account, group)) groupWeight += o.weight;
    const bool land = quote >= 1;
    // The books give one depreciation total for a group of assets, so it is shared by balance: for
    // 80 over assets of 100 and 300, the shares are 20 and 60. Land gets nothing, and an empty
    // group avoids the division.
    cumul = land || groupWeight <= 0 ? 0 : money::roundCents(cumul * st.weight / groupWeight);
    double duree = 25;
    if (cumul > money::kTolerance) {
      // Straight-line depreciation read backwards: 200000 held for 4 years with 32000 depreciated
      // gives 200000 × 4 / 32000 = 25 years. Outside 5 to 100 the figure is not believable and the
      // default of 25 stays.
      const double d = st.weight * yearsTo(acquired) / cumul;
      if (d >= 5 && d <= 100) duree = std::round(d * 100) / 100;
    }
    biens.push_back(Json{{"id", "b_fec_" + f.account + "_" + rand4()},
                         {"label", !f.lib.empty() ? f.lib : "Bien acquis (compte " + f.account + ")"},
                         {"acquisitionDate", dateOr(acquired)},
                         {"prix", prix},
                         {"frais", 0},
                         {"quotePartTerrain", quote},
                         {"composants", "defaut"},
                         {"amortissementsCumules", cumul},
                         {"dureeAmortissement", land ? Json() : Json(duree)},
                         {"compte", f.account}});
  }

  // Works (2135) and furniture (218): each share of the matching 28 account.
  Json items = Json::array();
  // Furniture and works follow the same sharing as above, each item taking its part of the
  // depreciation in proportion to its balance within the family.
  for (const auto& [a, f] : figures) {
    const bool works = startsWith(a, "2135"), furniture = startsWith(a, "218");
    if ((!works && !furniture) || f.solde < money::kTolerance) continue;
    const std::string prefix = works ? "2135" : "218";
    const std::string dep = works ? "28135" : "2818";
    double groupTotal = 0;
    for (const auto& [b, g] : figures)
      if (startsWith(b, prefix) && g.solde >= money::kTolerance) groupTotal += g.solde;
    const double cumul = groupTotal > 0 ? money::roundCents(-S(dep) * f.solde / groupTotal) : 0;
    items.push_back(Json{{"kind", works ? "travaux" : "mobilier"},
                         {"compte", a},
                         {"label", !f.lib.empty() ? f.lib
                                                  : std::string(works ? "Agencements" : "Mobilier") + " (compte " + a + ")"},
                         {"montant", f.solde},
                         {"amortissementsCumules", cumul},
                         {"dateMiseEnService", dateOr(f.firstDebit)}});
  }

  Json prets = Json::array(), titres = Json::array();
  for (const auto& [a, f] : figures) {
    // Both signs are accepted for a loan, unlike assets. The capital is what remains due at the
    // end of the file; rate, term and first instalment are not in the books and are left null.
    if (startsWith(a, "164") && std::fabs(f.solde) >= money::kTolerance)
      prets.push_back(Json{{"id", "p_fec_" + a + "_" + rand4()},
                           {"compte", a},
                           {"label", !f.lib.empty() ? f.lib : "Emprunt (compte " + a + ")"},
                           {"mode", "imported"},
                           {"type", "amortissable"},
                           {"capitalInitial", money::roundCents(-f.solde)},
                           {"tauxAnnuel", nullptr},
                           {"dureeMois", nullptr},
                           {"dateFirstEcheance", nullptr},
                           {"periodicite", "mensuel"},
                           {"schedule", Json::array()}});
    // The account's prefix gives the nature and subtype; an account that matches none leaves
    // nature empty and is skipped just below, as is one without a debit balance.
    std::string nature, sousType;
    if (startsWithAny(a, {"261", "262"})) nature = "participation";
    else if (startsWith(a, "271")) nature = "placement", sousType = "tiap";
    else if (startsWith(a, "272")) nature = "placement", sousType = "obligations-non-cotees";
    else if (startsWith(a, "503")) nature = "placement", sousType = "actions";
    else if (startsWith(a, "506")) nature = "placement", sousType = "obligations";
    else if (startsWith(a, "508")) nature = "placement", sousType = "opcvm";
    if (nature.empty() || f.solde < money::kTolerance) continue;
    const std::string label = !f.lib.empty() ? f.lib : "Titre (compte " + a + ")";
    Json t{{"id", "tit_fec_" + a + "_" + rand4()},
           {"label", label},
           {"nature", nature},
           {"sousType", sousType.empty() ? Json() : Json(sousType)},
           {"compte", a},
           {"valeurBrute", f.solde},
           {"dateAcquisition", dateOr(f.firstDebit)},
           {"statut", "detenu"}};
    if (nature == "participation") t["filiale"] = Json{{"denomination", label}};
    titres.push_back(std::move(t));
  }

  // Partners' current accounts, matched with the company's partners by name.
  const Json partners = arrayOr(objectOr(session, "societe"), "associes");
  // Names match when either contains the other, ignoring case, so an account name may have extra
  // words around the partner's name. The first partner that matches is returned, and null when
  // none does.
  const auto matchName = [&](const std::string& name) -> Json {
    const std::string n = text::toLower(name);
    // An empty name is contained in every other and would match the first partner; empty partner
    // names are passed over for the same reason.
    if (n.empty()) return nullptr;
    for (const auto& p : partners) {
      const std::string pn = text::toLower(text::trim(text(p, "name")));
      if (!pn.empty() && (pn.find(n) != std::string::npos || n.find(pn) != std::string::npos))
        return text::trim(text(p, "name"));
    }
    return nullptr;
  };
  Json associes = Json::array();
  for (const auto& [a, f] : figures) {
    // The collective accounts say nothing of a particular partner, so they make no row of their
    // own.
    if (!startsWith(a, "4551") || a == "4551" || a == "45510" || a == "455100") continue;
    const std::string name = !f.lib.empty() ? f.lib : "Associé (" + a + ")";
    associes.push_back(
        Json{{"account", a}, {"name", name}, {"solde", money::roundCents(-f.solde)}, {"associeName", matchName(f.lib)}});
  }
  // When only a collective account exists its balance is still reported, in one row to be divided
  // by hand.
  if (associes.empty() && std::fabs(S("4551")) >= money::kTolerance)
    associes.push_back(Json{{"account", "4551"},
                            {"name", "(à ventiler manuellement)"},
                            {"solde", money::roundCents(-S("4551"))},
                            {"associeName", nullptr}});

  // Detailed openings; the "12" accounts and the result go to 110 (credit) or 119 (debit).
  Json soldes = Json::object();
  double toCarry = result;
  for (const auto& [a, f] : figures) {
    if (std::fabs(f.solde) < money::kTolerance || startsWith(a, "6") || startsWith(a, "7")) continue;
    // These are left out because the assets, loans and securities above carry their amounts;
    // repeating them would count them twice.
    if (startsWithAny(a, {"21", "28", "29", "164", "261", "262", "271", "272", "503", "506", "508"})) continue;
    // With a result of -20 and account 120 at -100, -120 is carried forward. Interim dividends in
    // 1209 keep their own line.
    if (startsWith(a, "12") && !startsWith(a, "1209")) {
      toCarry += f.solde;
      continue;
    }
    soldes[a] = f.solde;
  }
  toCarry = money::roundCents(toCarry);
  if (std::fabs(toCarry) >= money::kTolerance) {
    // The file's own 110…/119… account when it has exactly one, so the balance shows one account, not two.
    const std::string family = toCarry < 0 ? "110" : "119";
    std::vector<std::string> own;
    for (const auto& [a, f] : figures)
      if (startsWith(a, family)) own.push_back(a);
    const std::string to = own.size() == 1 ? own.front() : family;
    // Added to the balance the account may already have received in the loop above.
    soldes[to] = money::roundCents(number(soldes, to, 0.0) + toCarry);
  }

  // Accounts with a balance whose prefix belongs to none of the families treated here, reported so
  // that nothing disappears unnoticed.
  Json unmapped = Json::array();
  for (const auto& [a, f] : figures) {
    if (std::fabs(f.solde) < money::kTolerance || startsWith(a, "6") || startsWith(a, "7")) continue;
    if (startsWithAny(a, {"101", "106", "110", "119", "12", "15", "164", "21", "26", "27", "28", "401", "411", "42",
                          "43", "44", "45", "46", "486", "487", "50", "512", "530"}))
      continue;
    unmapped.push_back(Json{{"account", a}, {"lib", f.lib}, {"solde", f.solde}});
  }

  Json comptes = Json::array();
  for (const auto& [a, f] : figures)
    comptes.push_back(Json{{"account", a},
                           {"lib", f.lib},
                           {"debit", f.debit},
                           {"credit", f.credit},
                           {"solde", f.solde},
                           {"firstDate", isoOf(f.first)},
                           {"lastDate", isoOf(f.last)},
                           {"firstDebitDate", f.firstDebit ? Json(isoOf(f.firstDebit)) : Json()}});

  // The number of entries reported includes those that an import would reject.
  const FecGrouping g = groupFecEntries(read);
  return Json{{"nbLignes", read.entries.size()},
              {"nbEcritures", g.nbEntries},
              {"dateMin", fileFirst},
              {"dateMax", fileLast},
              {"comptes", std::move(comptes)},
              {"resultat", result},
              {"capital", money::roundCents(-S("101"))},
              {"bilanOuverture", std::move(opening)},
              {"biens", std::move(biens)},
              {"immobilisationsLiees", std::move(items)},
              {"prets", std::move(prets)},
              {"titres", std::move(titres)},
              {"associes", std::move(associes)},
              {"soldesComptesOuverture", std::move(soldes)},
              {"nonMappes", std::move(unmapped)}};
}

// ---------------------------------------------------------------------------------------------------------
// Writing.

namespace {

// Writer::entry writes its fields in exactly this order, so the two change together. Lines end in
// CR LF, the header included.
constexpr const char* kHeader =
    "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
    "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\r\n";

// Opening-line labels by account prefix, first match.
constexpr std::pair<const char*, const char*> kFamilies[] = {
    {"1061", "Réserve légale"},
    {"1063", "Réserves statutaires"},
    {"1068", "Autres réserves"},
    {"106", "Réserves"},
    {"101", "Capital social"},
    {"108", "Compte de l'exploitant"},
    {"110", "Report à nouveau (bénéfice)"},
    {"119", "Report à nouveau (perte)"},
    {"1209", "Acomptes sur dividendes"},
    {"120", "Résultat de l'exercice"},
    {"129", "Résultat de l'exercice (perte)"},
    {"15", "Provisions pour risques et charges"},
    {"161", "Emprunts obligataires"},
    {"164", "Emprunts établissements de crédit"},
    {"1688", "Intérêts courus sur emprunts"},
    {"165", "Dépôts et cautionnements reçus"},
    {"168", "Autres emprunts et dettes"},
    {"21", "Immobilisations corporelles"},
    {"20", "Immobilisations incorporelles"},
    {"28", "Amortissements des immobilisations"},
    {"26", "Titres de participation"},
    {"27", "Immobilisations financières"},
    {"401", "Fournisseurs"},
    {"411", "Clients"},
    {"4551", "Comptes courants d'associés"},
    {"444", "État — impôt sur les bénéfices"},
    {"445", "État — TVA"},
    {"44", "État — autres impôts"},
    {"467", "Autres comptes débiteurs"},
    {"468", "Autres comptes créditeurs"},
    {"486", "Charges constatées d'avance"},
    {"487", "Produits constatés d'avance"},
    {"50", "Valeurs mobilières de placement"},
    {"512", "Banque"},
    {"530", "Caisse"},
    {"37", "Stocks de marchandises"},
    {"3", "Stocks"},
};

// The first matching prefix wins, so the table lists longer prefixes before the shorter ones they
// extend: 1061 before 106, 1209 before 120. An unlisted account gives "Compte" and its first two
// digits.
std::string familyName(std::string_view account) {
  for (const auto& [prefix, name] : kFamilies)
    if (startsWith(account, prefix)) return name;
  return "Compte " + firstChars(account, 2);
}

// Tab, line ends and the separator become spaces, then the text is trimmed. A text opening with a quote is
// written quoted, its quotes doubled, since a reader takes such a field for a quoted one (ours does).
std::string clean(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r' || c == '|') c = ' ';
  out = text::trim(out);
  // Checked after trimming, because a reader skips spaces before an opening quote. The text "A" B
  // becomes """A"" B". Quotes further inside need no treatment.
  if (out.empty() || out[0] != '"') return out;
  std::string quoted = "\"";
  for (char c : out) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

void appendAmount(std::string& out, double x) {
  // Works from whole cents, so no float formatting is involved: 1234.5 gives "1234,50" and 0.05
  // gives "0,05". There is no thousands mark.
  std::int64_t c = money::toCents(x);
  if (c < 0) c = -c;  // callers pass one non-negative side
  out += std::to_string(c / 100);
  out += ',';
  const int f = static_cast<int>(c % 100);
  out += static_cast<char>('0' + f / 10);
  out += static_cast<char>('0' + f % 10);
}

std::string compactOfIso(std::string_view iso) {
  std::string s;
  for (char ch : iso)
    if (ch != '-') s += ch;
  return s;
}

// ValidDate of an entry: its validDate, else its validated value as a calendar day in Paris, else its date.
std::string validDateOf(const Json& entry, const std::string& fallback) {
  // A date already in eight digits is kept as it is; any other text is read as a timestamp. When
  // that fails the next source is tried instead of writing something unreadable.
  if (std::string v = text(entry, "validDate"); !v.empty()) {
    if (v.size() == 8 && allDigits(v)) return v;
    if (const auto d = date::parisDateOfTimestamp(v)) return date::toCompact(*d);
  }
  const Json* v = member(entry, "validated");
  // The value may be of another type than text, in which case it holds no date and the fallback
  // applies.
  if (v && v->is_string()) {
    const std::string s = v->get<std::string>();
    if (s.size() == 8 && allDigits(s)) return s;
    if (s.size() == 10 && date::parseIso(s)) return compactOfIso(s);
    if (const auto d = date::parisDateOfTimestamp(s)) return date::toCompact(*d);
  }
  return fallback;
}

struct OutLine {
  std::string account, compAuxNum, compAuxLib;
  double debit = 0, credit = 0;
};

// Accumulates the text of the file. The chart is held by reference and must outlive the writer;
// labels are cached because the same few accounts return on line after line.
struct Writer {
  std::string out;
  const ledger::Chart& chart;
  std::unordered_map<std::string, std::string> labels;

  const std::string& label(const std::string& account) {
    auto it = labels.find(account);
    if (it == labels.end()) it = labels.emplace(account, clean(ledger::accountLabel(account, chart, account))).first;
    // A label can become empty once separators and spaces are removed; the account number then
    // stands in, so the column is never blank for a known account.
    if (it->second.empty()) it->second = account;
    return it->second;
  }

  void entry(std::string_view code, std::string_view lib, const std::string& number, const std::string& day,
             const std::string& piece, const std::string& entryLabel, const std::string& validDate,
             const std::vector<OutLine>& lines) {
    // The entry's own texts are prepared once and repeated on each of its lines, as the format has
    // no separate row for an entry.
    const std::string num = clean(number), ref = clean(piece), lab = clean(entryLabel);
    for (const OutLine& l : lines) {
      double net = money::roundCents(l.debit - l.credit);
      double debit = l.debit, credit = l.credit;
      // A line with a negative amount or with both sides filled is reduced to its net: 100 and 30
      // become a debit of 70, and a debit of -50 becomes a credit of 50. Other lines keep their
      // figures.
      if (debit < 0 || credit < 0 || (!money::isZeroAmount(debit) && !money::isZeroAmount(credit))) {
        debit = net > 0 ? net : 0;
        credit = net < 0 ? -net : 0;
      }
      const std::string account = clean(l.account);
      out.append(code).append("|").append(lib).append("|").append(num).append("|").append(day).append("|");
      out.append(account).append("|").append(label(account)).append("|");
      out.append(clean(l.compAuxNum)).append("|").append(clean(l.compAuxLib)).append("|");
      // The entry's day is also written as the date of the document.
      out.append(ref).append("|").append(day).append("|").append(lab).append("|");
      appendAmount(out, debit);
      out += '|';
      appendAmount(out, credit);
      // The two empty fields before the validation date are the matching code and its date; the
      // two after it are the foreign amount and its currency.
      out.append("|||").append(validDate).append("||\r\n");
    }
  }
};

// Pads to six digits: "OD" and 12 give "OD000012". A longer number is written whole.
std::string numbered(const char* prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

std::string withRealDate(std::string label, const std::string& dateReelle) {
  if (!dateReelle.empty()) {
    const std::string c = compactOfIso(dateReelle.substr(0, 10));
    // A date that does not parse is left out of the label. The cut to 200 characters comes last,
    // so it applies to the label with its addition.
    if (const auto d = date::parseCompact(std::string_view(c).substr(0, 8)))
      label += " (opération du " + date::toFr(*d) + ")";
  }
  return firstChars(label, 200);
}

}  // namespace

Json FecWriteResult::toJson() const {
  return Json{{"count", count},
              {"openingWritten", openingWritten},
              {"openingUnbalanced", openingUnbalanced},
              {"openingGap", openingGap}};
}

// Writes the year in three parts: the opening, the recorded bank entries and ODs, then the entries
// that are computed and not stored. The count is one per entry, not per line, and the text is
// encoded only at the very end.
FecWriteResult writeFec(const store::Record& session, const ledger::YearWindow& w, const FecWriteOptions& options) {
  FecWriteResult r;
  const Json* pcg = member(session, "pcg");
  const ledger::Chart chart = ledger::chartFromJson(pcg ? *pcg : Json());
  Writer wr{std::string(), chart, {}};
  wr.out = kHeader;
  const std::string start = compactOfIso(w.start);

  // Opening: the lines the balance opens the year with, one per account.
  std::map<std::string, double> opening;
  // Lines of one account are added up, so each account appears once in the opening, on the side of
  // its net balance.
  for (const auto& l : ledger::openingLines(session, w)) opening[l.account] += l.debit - l.credit;
  std::vector<OutLine> openingOut;
  double od = 0, oc = 0;
  for (const auto& [account, amount] : opening) {
    const double a = money::roundCents(amount);
    if (std::fabs(a) < money::kTolerance) continue;
    OutLine l{account, {}, {}, a > 0 ? a : 0, a < 0 ? -a : 0};
    od += l.debit;
    oc += l.credit;
    openingOut.push_back(std::move(l));
  }
  if (!openingOut.empty()) {
    const double gap = money::roundCents(od - oc);
    // An unbalanced opening is not written at all. The flag and the gap tell the caller, and the
    // rest of the file is still produced.
    if (std::fabs(gap) < money::kTolerance) {
      std::string valid = start;
      if (options.validDate && !options.validDate->empty()) valid = compactOfIso(options.validDate->substr(0, 10));
      // Each opening line names its account's family.
      for (const OutLine& l : openingOut)
        wr.entry("AN", "À-nouveaux", "AN000001", start, "AN", "À-nouveau " + familyName(l.account), valid, {l});
      // The lines were written by separate calls, each needing its own label, but under one
      // number, so they count as a single entry.
      r.openingWritten = true;
      ++r.count;
    } else {
      r.openingUnbalanced = true;
      r.openingGap = gap;
    }
  }

  // Bank entries and ODs, as the journal screen numbers them. Records are looked up in place, never copied:
  // the books may hold millions of lines.
  const store::ChunkedObject& ecritures = session.entries();  // read in its chunks, never as one tree
  // Keys are views of the ids inside the session, so no text is copied; the session must not
  // change while this index is in use. The first record wins if an id is repeated.
  std::unordered_map<std::string_view, const Json*> odById;
  if (const Json* ods = member(session, "odManuelles"); ods && ods->is_array())
    for (const auto& o : *ods)
      if (const Json* id = member(o, "id"); id && id->is_string()) odById.emplace(id->get_ref<const std::string&>(), &o);
  // Keyed like the bank entries, so each entry finds the movement it explains and its actual date.
  std::unordered_map<std::string, const Json*> txByKey;
  if (const Json* banks = member(session, "bankAccounts"); banks && banks->is_array())
    for (const auto& b : *banks) {
      const Json* parsed = member(b, "parsed");
      const Json* txs = parsed ? member(*parsed, "transactions") : nullptr;
      if (!txs || !txs->is_array()) continue;
      const std::string id = text(b, "id");
      for (const auto& t : *txs) txByKey.emplace(id + "::" + text(t, "fitid"), &t);
    }

  int odCount = 0;
  for (const ledger::JournalEntry& e : ledger::journalEntries(session, w, ledger::ComputedLineHooks{})) {
    const bool bank = e.journalCode == "BQ";
    const Json* rec = nullptr;
    const Json* tx = nullptr;
    if (bank) {
      rec = ecritures.find(e.key);
      const auto t = txByKey.find(e.key);
      if (t != txByKey.end()) tx = t->second;
    } else {
      // Counted even when no record is found, so the computed entries below continue the numbering
      // of the journal without reusing a number.
      ++odCount;
      const auto it = odById.find(e.key);
      if (it != odById.end()) rec = it->second;
    }
    if (!rec) continue;
    const std::string day = compactOfIso(e.date);
    // A number stored with the record is kept; the journal's running number serves only when there
    // is none.
    std::string entryNumber = text(*rec, "ecNum");
    if (entryNumber.empty()) entryNumber = e.number;
    std::string piece, label;
    if (bank) {
      // For a bank entry the reference is the last 20 characters of the movement's part of the
      // key; an OD takes the first 20 of its own reference.
      piece = lastChars(ledger::splitEntryKey(e.key).second, 20);
      label = withRealDate(e.label, tx ? text(*tx, "dateReelle") : std::string());
    } else {
      const std::string ref = text(*rec, "pieceRef");
      piece = firstChars(ref.empty() ? e.key : ref, 20);
      label = withRealDate(e.label, text(objectOr(*rec, "meta"), "dateReelle"));
    }
    // The record's lines, without the empty one the editor adds, as the journal takes them.
    std::vector<OutLine> lines;
    const Json* recLines = member(*rec, "lines");
    if (!recLines || !recLines->is_array()) continue;
    for (const auto& l : *recLines) {
      OutLine o{text::trim(text(l, "account")), text(l, "compAuxNum"), text(l, "compAuxLib"),
                number(l, "debit", 0.0), number(l, "credit", 0.0)};
      // A line is dropped only when it has neither account nor amount. An amount without an
      // account is still written, so the entry keeps its balance.
      if (o.account.empty() && money::isZeroAmount(o.debit) && money::isZeroAmount(o.credit)) continue;
      lines.push_back(std::move(o));
    }
    wr.entry(bank ? "BQ" : "OD", bank ? "Banque" : "Opérations Diverses", entryNumber, day, piece, label,
             validDateOf(*rec, day), lines);
    ++r.count;
  }

  // Computed lines (depreciation, accrued interest, its reversal): one OD per source, date and key.
  // The reversal of last year's accrued interest needs a credit on 1688 in the opening; without it and
  // without hooks there is nothing computed, and assembling the whole year again is spared.
  bool accrual = false;
  for (const auto& l : ledger::openingLines(session, w))
    accrual = accrual || (startsWith(l.account, "1688") && l.credit > money::kTolerance);
  std::vector<std::pair<std::string, std::vector<const ledger::AssembledLine*>>> computed;
  const auto assembled = accrual || options.hooks.depreciation || options.hooks.accruedInterest
                             ? ledger::assembleLines(session, w, options.instantDate, options.hooks)
                             : std::vector<ledger::AssembledLine>();
  std::map<std::string, std::size_t> computedIndex;
  for (const auto& l : assembled) {
    // These sources were written above from the records themselves; taking them again would double
    // them.
    if (l.source == "an" || l.source == "banque" || l.source == "od") continue;
    // The parts are joined with a control character, so that two different triples do not run
    // together into the same key.
    const std::string key = l.source + "\x1f" + l.date + "\x1f" + l.entryKey;
    auto [it, inserted] = computedIndex.try_emplace(key, computed.size());
    if (inserted) computed.emplace_back(key, std::vector<const ledger::AssembledLine*>());
    computed[it->second].second.push_back(&l);
  }
  // Ordered by day only. The sort is stable, so entries of the same day stay in the order in which
  // they were assembled.
  std::stable_sort(computed.begin(), computed.end(), [](const auto& a, const auto& b) {
    return a.second.front()->date < b.second.front()->date;
  });
  for (const auto& [key, ls] : computed) {
    const ledger::AssembledLine& first = *ls.front();
    const std::string day = compactOfIso(first.date);
    std::vector<OutLine> lines;
    for (const auto* l : ls) lines.push_back(OutLine{l->account, l->compAuxNum, l->compAuxLib, l->debit, l->credit});
    // The first of reference, key and source that is not empty, so a computed entry always names
    // where it comes from.
    const std::string ref = !first.ref.empty() ? first.ref : !first.entryKey.empty() ? first.entryKey : first.source;
    // The number follows the last OD of the journal, and the validation date is the entry's own
    // day, since there is no record to hold another.
    wr.entry("OD", "Opérations Diverses", numbered("OD", ++odCount), day, firstChars(ref, 20),
             firstChars(first.label.empty() ? first.source : first.label, 200), day, lines);
    ++r.count;
  }

  // Converted once as a whole. UTF-8 output is moved out of the writer without a copy.
  r.content = options.encoding == FecEncoding::iso885915 ? text::encode(wr.out, text::Charset::iso885915)
                                                         : std::move(wr.out);
  return r;
}

// Only the digits of the SIREN are kept: "123 456 789" with "20241231" gives
// "123456789FEC20241231.txt", or the same with "_PROVISOIRE" before the extension.
std::string fecFileName(std::string_view siren, std::string_view endYyyymmdd, bool provisional) {
  std::string digits;
  for (char c : siren)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) digits = "XXXXXXXXX";
  return digits + "FEC" + std::string(endYyyymmdd) + (provisional ? "_PROVISOIRE" : "") + ".txt";
}

// The name is always that of a provisional file; a caller needing the final name calls fecFileName
// itself.
std::string fecExportFileName(const store::Record& session, const ledger::YearWindow& window) {
  std::string end = window.end;
  std::erase(end, '-');
  return fecFileName(text(objectOr(session, "societe"), "siren"), end, true);
}

}  // namespace corvanel::import
