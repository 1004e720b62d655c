/*
 * Converts text between UTF-8 and two single-byte charsets, folds case and accents, trims,
 * compares in French order and prints numbers the French way. Bytes pass through decode and
 * encode, which share the same tables in opposite directions. Case and accent folding answer pure
 * ASCII directly and go through ICU for the rest. Number printing rounds with money::jsRound,
 * splits the result into decimal digits, then groups and pads them. The only state kept between
 * calls is the collators: one master for the process and one clone per thread.
 */
#include "core/text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/money.hpp"
#include "core/utf8.hpp"

namespace corvanel::text {

namespace {

// Names must be in lower case, since charsetFromLabel lowers only the label it is given.
struct Label {
  std::string_view name;
  Charset charset;
};

// The encoding standard's labels for the three encodings we read; any other label is refused.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", Charset::utf8},
    {"unicode11utf8", Charset::utf8},
    {"unicode20utf8", Charset::utf8},
    {"utf-8", Charset::utf8},
    {"utf8", Charset::utf8},
    {"x-unicode20utf8", Charset::utf8},
    {"ansi_x3.4-1968", Charset::windows1252},
    {"ascii", Charset::windows1252},
    {"cp1252", Charset::windows1252},
    {"cp819", Charset::windows1252},
    {"csisolatin1", Charset::windows1252},
    {"ibm819", Charset::windows1252},
    {"iso-8859-1", Charset::windows1252},
    {"iso-ir-100", Charset::windows1252},
    {"iso8859-1", Charset::windows1252},
    {"iso88591", Charset::windows1252},
    {"iso_8859-1", Charset::windows1252},
    {"iso_8859-1:1987", Charset::windows1252},
    {"l1", Charset::windows1252},
    {"latin1", Charset::windows1252},
    {"us-ascii", Charset::windows1252},
    {"windows-1252", Charset::windows1252},
    {"x-cp1252", Charset::windows1252},
    {"csisolatin9", Charset::iso885915},
    {"iso-8859-15", Charset::iso885915},
    {"iso8859-15", Charset::iso885915},
    {"iso885915", Charset::iso885915},
    {"iso_8859-15", Charset::iso885915},
    {"l9", Charset::iso885915},
};

// The standard strips ASCII white space only (not VT, not NBSP).
bool isAsciiSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// windows-1252 bytes 0x80–0x9F; the five holes decode to the C1 control of the same value.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Swap {
  unsigned char byte;
  char16_t cp;
};
// Where ISO-8859-15 departs from Latin-1.
constexpr Swap kIso885915[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                               {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

// Expects a single-byte charset; decode handles UTF-8 before coming here. Bytes without a table
// entry are Latin-1, where the code point equals the byte.
char32_t decodeByte(unsigned char b, Charset charset) {
  if (b < 0x80) return b;
  if (charset == Charset::windows1252) return b < 0xA0 ? kWindows1252High[b - 0x80] : b;
  for (const auto& s : kIso885915)
    if (s.byte == b) return s.cp;
  return b;
}

// Byte for a code point, or -1 when the charset cannot hold it.
int encodeCodePoint(char32_t cp, Charset charset) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (charset == Charset::windows1252) {
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
    // The index gives the byte back: the euro sign is found at k = 0 and becomes 0x80. The C1
    // controls listed in the table also return to their own byte, while U+0080 is not there and
    // yields -1.
    for (std::size_t k = 0; k < kWindows1252High.size(); ++k)
      if (kWindows1252High[k] == cp) return static_cast<int>(0x80 + k);
    return -1;
  }
  // In ISO-8859-15 the euro sign gives 0xA4, so U+00A4, which has lost that slot, must give -1
  // rather than fall through to the Latin-1 rule below.
  for (const auto& s : kIso885915) {
    if (s.cp == cp) return s.byte;
    if (s.byte == cp) return -1;  // the Latin-1 character this slot used to hold
  }
  return cp <= 0xFF ? static_cast<int>(cp) : -1;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString toIcu(std::string_view s) {
  // StringPiece only points into its text, so the sanitized copy needs a name that keeps it alive
  // during the conversion.
  const std::string clean = utf8::sanitize(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
}

std::string fromIcu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// WhiteSpace and LineTerminator of ECMAScript: the Zs category plus TAB, VT, FF, BOM, LF, CR, LS, PS.
bool isJsSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

const icu::Collator* masterCollator() {
  // Created once, on first use, even when several threads arrive together. A failure is remembered
  // too: the pointer stays null and compareFr keeps to its code-unit order.
  static const std::unique_ptr<icu::Collator> master = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("fr"), status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    // Canonically equivalent spellings compare equal, as localeCompare requires.
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return c;
  }();
  return master.get();
}

// A collator is not safe to use from two threads at once; each thread works on its own clone.
icu::Collator* threadCollator() {
  // The clone is made at a thread's first comparison and destroyed when the thread ends. The
  // caller gets a borrowed pointer, which must be neither deleted nor handed to another thread.
  thread_local const std::unique_ptr<icu::Collator> local(masterCollator() ? masterCollator()->clone() : nullptr);
  return local.get();
}

// Groups the integer digits by three with U+202F.
void appendGrouped(std::string& out, std::string_view digits) {
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // Counts the digits still to come: in 1234567 separators go before k = 1 and k = 4, where 6
    // and 3 remain. The test on k keeps 123456 from starting with one.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += "\u202F";
    out.push_back(digits[k]);
  }
}

// Decimal digits of a non-negative finite value, shortest round-trip form, as integer and fraction parts.
void shortestDecimal(double v, std::string& intPart, std::string& fracPart) {
  std::array<char, 64> buf{};
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  // 1234.5 gives "1.2345e+03": mantissa 12345, exponent 3, point after 4 digits, hence "1234" and
  // "5".
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e = sci.find('e');
  std::string mantissa;
  for (char c : sci.substr(0, e))
    if (c != '.') mantissa.push_back(c);
  int exp = 0;
  const std::string_view expText = sci.substr(e + 1);
  // from_chars accepts a minus but not a plus, so the plus is stepped over.
  std::from_chars(expText.data() + (expText[0] == '+' ? 1 : 0), expText.data() + expText.size(), exp);
  // mantissa is d.ddd × 10^exp; the point goes after exp + 1 digits.
  const int point = exp + 1;
  if (point <= 0) {
    intPart = "0";
    // 0.05 is 5e-02, so point is -1: one zero goes before the mantissa and the fraction is "05".
    fracPart = std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  } else if (static_cast<std::size_t>(point) >= mantissa.size()) {
    // 100 is 1e+02: the mantissa "1" needs point 3, so two zeros are added.
    intPart = mantissa + std::string(static_cast<std::size_t>(point) - mantissa.size(), '0');
    fracPart.clear();
  } else {
    intPart = mantissa.substr(0, static_cast<std::size_t>(point));
    fracPart = mantissa.substr(static_cast<std::size_t>(point));
  }
}

// Adds one unit to the last digit of a decimal string, carrying; returns false when a new leading digit is due.
bool incrementDigits(std::string& digits) {
  // "199" becomes "200" and returns true; "99" becomes "00" and returns false, leaving the new
  // leading 1 to the caller. An empty string returns false as well, which passes the carry
  // straight on.
  for (std::size_t k = digits.size(); k-- > 0;) {
    if (digits[k] != '9') {
      ++digits[k];
      return true;
    }
    digits[k] = '0';
  }
  return false;
}

}  // namespace

std::optional<Charset> charsetFromLabel(std::string_view label) {
  while (!label.empty() && isAsciiSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isAsciiSpace(label.back())) label.remove_suffix(1);
  for (const auto& l : kLabels) {
    // std::equal reads as many characters from label as l.name has, so the lengths must match
    // first.
    if (l.name.size() != label.size()) continue;
    const bool same = std::equal(l.name.begin(), l.name.end(), label.begin(), [](char a, char b) {
      return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
    });
    if (same) return l.charset;
  }
  return std::nullopt;
}

const char* charsetName(Charset c) {
  switch (c) {
    case Charset::utf8: return "utf-8";
    case Charset::windows1252: return "windows-1252";
    case Charset::iso885915: return "iso-8859-15";
  }
  return "utf-8";
}

std::string decode(std::string_view bytes, Charset charset) {
  if (charset == Charset::utf8) return utf8::sanitize(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // The cast to unsigned char matters where char is signed: byte 0xE9 would otherwise become a
  // negative value and then a huge code point.
  for (char c : bytes) utf8::append(out, decodeByte(static_cast<unsigned char>(c), charset));
  return out;
}

std::string encode(std::string_view utf8Text, Charset charset) {
  if (charset == Charset::utf8) return utf8::sanitize(utf8Text);
  std::string out;
  out.reserve(utf8Text.size());
  std::size_t i = 0;
  while (i < utf8Text.size()) {
    // utf8::next moves i forward, so the loop steps by code point, and a character the charset
    // lacks costs a single '?' however many bytes it had. The loss is silent: the caller is not
    // told.
    const int b = encodeCodePoint(utf8::next(utf8Text, i), charset);
    out.push_back(b < 0 ? '?' : static_cast<char>(static_cast<unsigned char>(b)));
  }
  return out;
}

std::string foldAccents(std::string_view s) {
  if (isAscii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return utf8::sanitize(s);
  // NFD splits "é" into "e" and U+0301, and the loop below drops the mark. Letters without a
  // decomposition, such as "œ" or "ø", stay as they are.
  const icu::UnicodeString decomposed = nfd->normalize(toIcu(s), status);
  if (U_FAILURE(status)) return utf8::sanitize(s);
  icu::UnicodeString kept;
  for (int32_t k = 0; k < decomposed.length(); ++k) {
    const char16_t u = decomposed.charAt(k);
    // Testing single UTF-16 units is enough, because surrogates lie outside this range and pairs
    // are therefore copied whole.
    if (u < 0x0300 || u > 0x036F) kept.append(u);
  }
  return fromIcu(kept);
}

std::string toLower(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = toIcu(s);
  // The root locale keeps the result independent of the machine's language; Turkish rules would
  // lower "I" to a dotless i.
  u.toLower(icu::Locale::getRoot());
  return fromIcu(u);
}

std::string toUpper(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = toIcu(s);
  // The result may be longer than the input: "ß" becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  return fromIcu(u);
}

std::string trim(std::string_view s) {
  // begin at s.size() means that no visible character has been met yet. For " a b " begin becomes
  // 1 and end finishes at 4, giving "a b"; a blank text leaves begin at its start value and end at
  // 0, hence the empty result.
  std::size_t begin = s.size(), end = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    if (!isJsSpace(utf8::next(s, i))) {
      if (begin == s.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

int compareFr(std::string_view a, std::string_view b) {
  icu::Collator* coll = threadCollator();
  // Without a collator the order is still total and usable for sorting, but accented letters no
  // longer sort beside their base letters.
  if (coll == nullptr) return utf8::compareCodeUnits(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      coll->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return utf8::compareCodeUnits(a, b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string formatNumber(double x, int decimals) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-∞" : "∞";
  const int d = std::clamp(decimals, 0, 20);
  const double p = std::pow(10.0, d);
  // Halves follow jsRound: with two decimals 0.125 gives 0.13 and -0.125 gives -0.12. When scaling
  // would overflow, x is kept unrounded.
  double v = x;
  // Beyond 2^53 every double is already an integer, and x * p may overflow.
  if (std::isfinite(x * p)) v = money::jsRound(x * p) / p;
  if (v == 0) v = 0;  // drops the sign of -0
  const bool negative = v < 0;

  std::string intPart, fracPart;
  shortestDecimal(std::fabs(v), intPart, fracPart);
  const auto keep = static_cast<std::size_t>(d);
  if (fracPart.size() > keep) {
    // Only when the shortest form of the rounded value still carries more digits (over 15 significant ones).
    const bool up = fracPart[keep] >= '5';
    fracPart.resize(keep);
    // The order of the tests carries the unit leftward: fraction first, then integer part, then a
    // new leading 1. Kept digits 999 and 99 both turn to zeros and give 1000 and 00.
    if (up && !incrementDigits(fracPart) && !incrementDigits(intPart)) intPart.insert(intPart.begin(), '1');
  }
  // Short fractions are padded, so 1234.5 with two decimals has the fraction "50".
  fracPart.resize(keep, '0');

  std::string out;
  // The sign depends on the digits left after the cut, so a value printed as zero carries no
  // minus.
  if (negative && (intPart.find_first_not_of('0') != std::string::npos ||
                   fracPart.find_first_not_of('0') != std::string::npos))
    out.push_back('-');
  appendGrouped(out, intPart);
  if (keep > 0) {
    out.push_back(',');
    out += fracPart;
  }
  return out;
}

std::string formatMoney(double x) { return formatNumber(x, 2) + "\u00A0€"; }

// Takes a ratio, not a percentage: 0.2 with one decimal prints 20,0 before the no-break space and
// the sign. Rounding happens after the multiplication, so decimals counts digits of the
// percentage.
std::string formatPercent(double ratio, int decimals) { return formatNumber(ratio * 100, decimals) + "\u00A0%"; }

}  // namespace corvanel::text
