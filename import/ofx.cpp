/*
 * Reads bank statements in OFX text into a JSON statement and writes the same JSON shape back as
 * OFX. decodeStatementBytes first gives UTF-8; readOfx then walks the tags once, holding views
 * into that text and copying them to strings when a transaction block closes or the statement is
 * built. A block that cannot be read is not fatal: it joins a list of unread lines with its
 * reason, while doubts about the file become warnings. readOfxForImport goes through readOfx and
 * also refuses a file from which no transaction was read. writeOfx works from JSON alone and needs
 * no earlier reading.
 */
#include "import/ofx.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include "core/date.hpp"
#include "core/hash.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/bank_names.hpp"

namespace corvanel::import {
namespace {

// The charset is declared in the header lines at the top, so the search for it stays there instead
// of running through the whole statement.
constexpr std::size_t kSniffBytes = 300;

// These four helpers look at ASCII only and ignore the locale, so a byte of a multi-byte UTF-8
// character never matches and passes through upperAscii unchanged.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// ECMAScript white space (trim, \s): what banks put around values and inside amounts, NBSP and U+202F
// included.
bool isJsSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Walks the text once, remembering where the first non-space starts and where the last one ends:
// for " a b " begin stops at 1 and end at 4, giving "a b". The result is a view into s, so s must
// outlive it.
std::string_view trimJs(std::string_view s) {
  // begin == s.size() means that no visible character was met yet. With end left at 0, empty or
  // blank text fails the test begin < end and gives an empty view.
  std::size_t begin = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // Both branches move i forward, the ASCII one by the comma operator and the other inside
    // utf8::next; without that step the loop would not end.
    const bool space = b < 0x80 ? (++i, isBlank(static_cast<char>(b))) : isJsSpace(utf8::next(s, i));
    if (!space) {
      if (begin == s.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

// Drops inner spaces as well as outer ones, which lets "1 234,56" with a plain, no-break or narrow
// space between the digits become "1234,56" before it is read as an amount.
std::string withoutJsSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      if (!isBlank(static_cast<char>(b))) out += static_cast<char>(b);
    } else if (!isJsSpace(utf8::next(s, i))) {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// The first n code points (never a cut inside a UTF-8 sequence).
std::string_view firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) utf8::next(s, i);
  return s.substr(0, i);
}

// One pass from left to right; text just written is not searched again, so a replacement may
// contain the searched text. An empty "from" must not be passed: the position would never advance.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// "&amp;" last, so "&amp;lt;" stays the text "&lt;".
std::string decodeEntities(std::string_view raw) {
  std::string s(raw);
  if (s.find('&') == std::string::npos) return s;
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&gt;", ">");
  replaceAll(s, "&apos;", "'");
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&amp;", "&");
  return s;
}

// Trims before decoding. This is also where a view into the statement text becomes a string of its
// own, free of the lifetime of that text.
std::string readValue(std::string_view raw) { return decodeEntities(trimJs(raw)); }

// A transaction date: the first eight characters of DTPOSTED, a real calendar day of a plausible year.
bool plausibleDay(std::string_view ymd) {
  const auto d = date::parseCompact(ymd);
  return d && date::yearOf(*d) >= 1900 && date::yearOf(*d) <= 2999;
}

// Exclusive bound, compared without the sign. transactionFault uses the same one, so an amount
// accepted from a file also passes there.
constexpr double kAmountLimit = 1e12;
// Whole cents up to the rounding of v * 100 itself (a few units in the last place), so that "12345678901.234"
// is still seen to have a third decimal.
bool wholeCents(double v) {
  // 0.29 * 100 gives 28.999999999999996, which is close enough to 29 to count as whole cents;
  // 1.234 * 100 gives about 123.4, whose distance of 0.4 is far beyond the tolerance.
  const double cents = v * 100;
  return std::fabs(cents - std::nearbyint(cents)) <= 1e-6 + std::fabs(cents) * 2e-15;
}

// A transaction amount: blanks removed, the first comma made a point, then the whole text must be a
// decimal number (sign, digits, fraction, exponent) of whole cents within a trillion. Anything else is
// reported, never taken as 0: "1.234,56" (the other style), "12,5O", NaN, 1e400, "1.234" (three decimals
// are a thousands separator as often as not).
struct AmountRead {
  std::optional<double> value;
  std::string reason;
};

AmountRead readTransactionAmount(std::string_view raw) {
  // Quotes the text as received, before blanks are removed and the comma replaced, so the reader
  // can find it in the file. It is cut at 40 characters to keep the message short.
  const auto quoted = [&raw](const char* what) {
    return std::string(what) + " « " + std::string(firstChars(raw, 40)) + " »";
  };
  std::string s = withoutJsSpaces(raw);
  if (s.empty()) return {std::nullopt, "montant absent (TRNAMT vide)"};
  // Just the first comma is replaced. "1.234,56" therefore becomes "1.234.56", the scan below
  // stops at the second point, and the amount is refused instead of being read as 1.234.
  if (const auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  // The form is checked by hand before any conversion, because std::from_chars would accept a
  // valid beginning such as "12.5" in "12,5O" and also words such as "nan" or "inf".
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The sign is kept apart in "negative", since std::from_chars refuses a leading "+". "-12,50" is
  // converted from "12.50" and negated at the end.
  const std::size_t numberStart = i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // Digits are counted on both sides of the point, so "5." and ".5" are numbers but "." alone is
  // not.
  bool readable = digits > 0;
  if (readable && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t expStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    // An "e" must be followed by at least one digit, after its optional sign.
    readable = i > expStart;
  }
  if (!readable || i != s.size()) return {std::nullopt, quoted("montant illisible")};
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data() + numberStart, s.data() + s.size(), v);
  // Range is tested before other errors so that 1e400, which is well formed but too large for a
  // double, is reported as out of limits and not as unreadable. v has no sign here, so one
  // comparison covers debits and credits.
  if (ec == std::errc::result_out_of_range || !std::isfinite(v) || v >= kAmountLimit)
    return {std::nullopt, quoted("montant hors limites")};
  if (ec != std::errc() || end != s.data() + s.size()) return {std::nullopt, quoted("montant illisible")};
  if (!wholeCents(v))
    return {std::nullopt, quoted("montant ambigu") + " : plus de deux décimales"};
  // Returns a plain zero for "-0.00", so no negative zero reaches the JSON.
  if (v == 0) return {0.0, {}};
  return {negative ? -v : v, {}};
}

// Goes through the money module's strict reader, not readTransactionAmount, and gives no reason on
// failure: readOfx then stores a null balance.
std::optional<double> readBalance(std::string_view value) { return money::readStrictAmount(withoutJsSpaces(value)); }

// One pass over the tags of the text. A tag is "<" + capital letters + ">" (or "</" for a closing one);
// its value runs to the next line end or "<". Each "<" is looked at once, and a value ends at the latest
// where the next tag begins, so the whole scan is linear in the size of the text.
struct Tag {
  std::string_view name;
  bool closing = false;
  std::size_t valueBegin = 0;  // just after ">"
};

// Finds tags without building a tree: unclosed elements, usual in the SGML form of OFX, need no
// special case, and callers keep their own flags for where they are. Names holding anything but
// capitals A to Z are passed over. Tags hold views into the text, which must outlive them.
class TagScanner {
 public:
  explicit TagScanner(std::string_view text, std::size_t from = 0) : text_(text), pos_(from) {}

  bool next(Tag& tag) {
    while (pos_ < text_.size()) {
      const void* hit = std::memchr(text_.data() + pos_, '<', text_.size() - pos_);
      if (hit == nullptr) break;
      std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) + 1;
      const bool closing = i < text_.size() && text_[i] == '/';
      if (closing) ++i;
      const std::size_t nameBegin = i;
      while (i < text_.size() && isCapital(text_[i])) ++i;
      // Resuming after the capitals already read, and not after the whole candidate, means a "<"
      // that interrupts a name is still seen: in "<AB<NAME>" the second tag is found.
      pos_ = i;
      if (i > nameBegin && i < text_.size() && text_[i] == '>') {
        tag.name = text_.substr(nameBegin, i - nameBegin);
        tag.closing = closing;
        tag.valueBegin = i + 1;
        pos_ = i + 1;
        return true;
      }
    }
    pos_ = text_.size();
    return false;
  }

  // Reads ahead without moving the scanner, so a caller that ignores a tag pays nothing for its
  // value. The result is neither trimmed nor decoded; readValue does both.
  std::string_view rawValue(const Tag& tag) const {
    std::size_t end = tag.valueBegin;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n' && text_[end] != '<') ++end;
    return text_.substr(tag.valueBegin, end - tag.valueBegin);
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// Statement-level fields read from the first occurrence of their tag.
enum Field { kBankId, kAcctId, kBranchId, kAcctType, kCurDef, kDtStart, kDtEnd, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldTags{"BANKID", "ACCTID", "BRANCHID", "ACCTTYPE",
                                                                "CURDEF", "DTSTART", "DTEND"};

// Transaction fields; other tags inside a block are read and forgotten.
enum TxField { kFitId, kTrnType, kDtPosted, kTrnAmt, kName, kMemo, kTxFieldCount };
constexpr std::array<std::string_view, kTxFieldCount> kTxTags{"FITID", "TRNTYPE", "DTPOSTED",
                                                               "TRNAMT", "NAME", "MEMO"};

// A block as it was met, before any check. An empty optional means that the tag was absent, which
// differs from a tag present with an empty value; "line" is that of the opening tag and is what
// the user is shown.
struct RawTransaction {
  std::array<std::optional<std::string_view>, kTxFieldCount> raw;
  std::size_t line = 0;
};

// Line numbers of positions met in increasing order, counted once over the text (CR, LF or CRLF).
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  // Counts on from the previous call, so positions must not decrease: an earlier one would get the
  // line already reached.
  std::size_t lineOf(std::size_t pos) {
    for (; at_ < pos && at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      // In a CRLF pair the CR is skipped and the LF counted, which makes one line; a lone CR
      // counts by itself.
      if (c == '\n' || (c == '\r' && (at_ + 1 >= text_.size() || text_[at_ + 1] != '\n'))) ++line_;
    }
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// Shows at most 20 numbers, then "…". The notice built with this text still carries the full list.
std::string joinLines(const std::vector<std::size_t>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 20; ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
  if (lines.size() > 20) out += "…";
  return out;
}

// French plural: 0 and 1 both take the singular.
std::string plural(std::size_t n) { return n > 1 ? "s" : ""; }

struct Transaction {
  std::string fitid, date, name, memo;
  // Absent when the block had no TRNTYPE. transactionJson then leaves the key out, and writeOfx
  // derives a type from the sign of the amount.
  std::optional<std::string> type;
  double amount = 0;
};

// Capitals only, like TagScanner. The header before this position is not scanned for tags.
std::size_t findOfx(std::string_view text) { return text.find("<OFX>"); }

// Empties the strings of t, so each transaction can be converted once.
Json transactionJson(Transaction&& t) {
  Json j = Json::object();
  j["fitid"] = std::move(t.fitid);
  if (t.type) j["type"] = std::move(*t.type);
  j["date"] = std::move(t.date);
  j["amount"] = t.amount;
  j["name"] = std::move(t.name);
  j["memo"] = std::move(t.memo);
  return j;
}

// ---- writer helpers ----

std::string textAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> numberAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// May return the fallback itself by reference, so the fallback must live as long as the result;
// writeOfx passes a static null for that.
const Json& memberOr(const Json& obj, const char* key, const Json& fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : fallback;
}

// Escaped for the file; a line end inside a value would end the value early for every reader, so it
// becomes a space and every line of the file keeps its CRLF.
std::string escapeOfx(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': case '\n': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

// Two decimals with a point, as Number.prototype.toFixed(2): the exact value correctly rounded, an exact
// half going away from zero.
std::string fixed2(double x) {
  // Folds NaN and infinities into 0, and also negative zero, which would print as "-0.00".
  if (!std::isfinite(x) || x == 0) x = 0;
  const double y = x * 100;
  // The fma result is 0 only if x * 100 was computed without rounding, so a fraction of 0.5 is
  // then a true half. 0.125 gives 12.5, moved to 13 / 100 and printed "0.13", where printf may
  // round the tie to the even "0.12". 1.005 is stored slightly below its decimal value, is no true
  // half, and prints "1.00".
  if (std::fma(x, 100, -y) == 0 && std::fabs(y - std::trunc(y)) == 0.5 && std::fabs(y) < 1e17) {
    x = (std::trunc(y) + (y > 0 ? 1 : -1)) / 100;
  }
  char buf[400];  // the largest double has 309 integer digits
  const int n = std::snprintf(buf, sizeof buf, "%.2f", x);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buf ? std::string(buf, static_cast<std::size_t>(n))
                                                          : std::string("0.00");
}

class OfxOut {
 public:
  // Written as is, without escaping: pass fixed markup here, or text already escaped. Free text
  // goes through tag().
  void line(std::string_view s) {
    out_.append(s);
    out_ += "\r\n";
  }
  void tag(std::string_view name, std::string_view value) {
    out_ += '<';
    out_.append(name);
    out_ += '>';
    out_ += escapeOfx(value);
    out_ += "\r\n";
  }
  // Moves the text out, so it is the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Code 0 is success; readOfx gives no warning for it when such a file is read back.
constexpr std::string_view kStatusLine = "<STATUS><CODE>0<SEVERITY>INFO</STATUS>";

}  // namespace

// A single-byte charset named in the header is applied as declared. With any other word, or none,
// the bytes are taken as UTF-8 if they are valid and as windows-1252 if not, so a file without a
// usable declaration is still decoded.
std::string decodeStatementBytes(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kSniffBytes);
  std::string word;
  // Stops at the first "CHARSET:" followed by a word; the test is case-insensitive, and the word
  // is kept in capitals for the comparisons below.
  for (std::size_t i = 0; i + 8 <= head.size() && word.empty(); ++i) {
    static constexpr std::string_view kKey = "CHARSET:";
    bool match = true;
    for (std::size_t k = 0; k < kKey.size() && match; ++k) match = upperAscii(head[i + k]) == kKey[k];
    if (!match) continue;
    std::size_t j = i + kKey.size();
    while (j < head.size() && (head[j] == ' ' || head[j] == '\t')) ++j;
    while (j < head.size() && !isBlank(head[j])) word += upperAscii(head[j++]);
  }

  const auto has = [&word](std::string_view part) { return word.find(part) != std::string::npos; };
  text::Charset charset = text::Charset::utf8;
  if (has("1252")) {
    charset = text::Charset::windows1252;
  } else if (has("8859-15") || has("LATIN9") || has("LATIN-9")) {
    charset = text::Charset::iso885915;
  } else if (has("8859-1") || has("LATIN1") || has("LATIN-1") || has("ASCII")) {
    // The web encoding standard reads ISO-8859-1 and ASCII as windows-1252 (0x80 is the euro sign).
    charset = text::Charset::windows1252;
  }

  if (charset != text::Charset::utf8) return text::decode(bytes, charset);
  if (utf8::isValid(bytes)) {
    // A byte order mark left in place would become part of the text handed to the readers.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return text::decode(bytes, text::Charset::windows1252);
}

// Recognises an accounting export by its first line: two cells among the known column names are
// enough, in any order, after case, accents and outer spaces are removed.
// "JournalCode|EcritureDate" is accepted at its second cell.
bool isFecText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t lineEnd = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, lineEnd);
  char sep = '|';
  // A tab wins over "|", and "|" over ";", since the stronger separators are less likely to appear
  // inside a column title. With none of them the line is a single cell and cannot reach two
  // matches.
  if (line.find('\t') != std::string_view::npos) {
    sep = '\t';
  } else if (line.find('|') != std::string_view::npos) {
    sep = '|';
  } else if (line.find(';') != std::string_view::npos) {
    sep = ';';
  }
  static constexpr std::array<std::string_view, 5> kColumns{"comptenum", "ecrituredate", "journalcode",
                                                             "ecriturenum", "ecriturelib"};
  int known = 0;
  std::size_t start = 0;
  // "<=" lets an empty last cell be visited; start then becomes line.size() + 1 and the loop ends.
  while (start <= line.size()) {
    std::size_t end = line.find(sep, start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view cell = trimJs(line.substr(start, end - start));
    // No column name is longer than this even with every accent written as a combining mark.
    if (!cell.empty() && cell.size() <= 64) {
      // Copied into a string because trimJs returns a view into a temporary that is gone at the
      // end of this statement.
      const std::string folded = std::string(trimJs(text::toLower(text::foldAccents(cell))));
      if (std::find(kColumns.begin(), kColumns.end(), folded) != kColumns.end() && ++known >= 2) return true;
    }
    start = end + 1;
  }
  return false;
}

// Looser than findOfx, as it accepts "<ofx>" in any mix of case: true means that the text looks
// like OFX, not that readOfx will accept it.
bool hasOfxTag(std::string_view text) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (i + 5 <= text.size() && upperAscii(text[i + 1]) == 'O' && upperAscii(text[i + 2]) == 'F' &&
        upperAscii(text[i + 3]) == 'X' && text[i + 4] == '>')
      return true;
  }
  return false;
}

// Applies to a JSON transaction the checks readOfx applies to a block: date first, then amount,
// with the first fault returned as text and nullopt when there is none. Here the whole date string
// must be a day, whereas a block's DTPOSTED is cut to eight characters first.
std::optional<std::string> transactionFault(const Json& tx) {
  const auto d = tx.is_object() ? tx.find("date") : tx.end();
  // A value that is no object gives an empty day and returns just below, so the search for
  // "amount" is reached with an object only.
  const std::string day = tx.is_object() && d != tx.end() && d->is_string() ? d->get<std::string>() : std::string();
  if (day.empty()) return "date absente";
  if (!plausibleDay(day)) return "date impossible « " + std::string(firstChars(day, 40)) + " »";
  const auto a = tx.find("amount");
  if (a == tx.end() || !a->is_number()) return std::string("montant absent");
  const double v = a->get<double>();
  if (!std::isfinite(v) || std::fabs(v) >= kAmountLimit) return std::string("montant hors limites");
  if (!wholeCents(v)) return std::string("montant ambigu : plus de deux décimales");
  return std::nullopt;
}

// Refuses only when no "<OFX>" is found. Otherwise the result is a success, even with no
// transaction, and problems are found in its unread lines, warnings and statuses. Each opened
// block ends exactly once, as a transaction or as an unread line, so blocks equals the sum of the
// two.
Result<OfxRead> readOfx(std::string_view input) {
  // Values must be valid UTF-8 to become JSON; decodeStatementBytes already guarantees it.
  std::string sanitized;
  if (!utf8::isValid(input)) {
    sanitized = utf8::sanitize(input);
    input = sanitized;
  }
  const std::size_t ofx = findOfx(input);
  if (ofx == std::string_view::npos) return refuse("OFX_INVALIDE", "Format OFX invalide.");
  const std::string_view text = input;

  OfxRead out;
  TagScanner scan(text, ofx);
  // Counts from the start of the text and not from "<OFX>", so the lines reported are those of the
  // file with its header.
  LineCounter lines(text);
  std::array<std::optional<std::string_view>, kFieldCount> fields;
  bool ledgerSeen = false, inSignon = false, inStatus = false, closed = false;
  std::optional<std::string_view> balAmt, dtAsOf;
  std::optional<RawTransaction> block;
  std::vector<Transaction> transactions;
  std::vector<std::size_t> withoutFitid;  // positions in `transactions`
  std::vector<std::size_t> withoutFitidLines;

  // Keeps the values as the bank wrote them, even the one that failed, so the user can find the
  // operation and enter it by hand.
  const auto unreadOf = [](const RawTransaction& b, std::string reason) {
    OfxUnreadLine u;
    u.line = b.line;
    const auto value = [&b](TxField f) { return b.raw[f] ? readValue(*b.raw[f]) : std::string(); };
    u.fitid = value(kFitId);
    u.date = value(kDtPosted);
    u.amount = value(kTrnAmt);
    u.name = value(kName);
    u.reason = std::move(reason);
    return u;
  };
  // A block still open when the next one opens, or when its list ends, never had its closing tag.
  const auto dropOpenBlock = [&] {
    if (block) out.unread.push_back(unreadOf(*block, "opération coupée : pas de balise de fin </STMTTRN>"));
    block.reset();
  };
  // Turns the open block into one transaction or one unread line. Checks go date absent, date
  // impossible, then amount, and only the first failure is reported. b refers into "block", so the
  // reset must stay last.
  const auto closeBlock = [&] {
    const RawTransaction& b = *block;
    const auto& raw = b.raw;
    std::string fitid = raw[kFitId] ? readValue(*raw[kFitId]) : std::string();
    const std::string posted = raw[kDtPosted] ? readValue(*raw[kDtPosted]) : std::string();
    // DTPOSTED may carry a time and a zone after the day: "20240131120000" is kept as "20240131".
    const std::string day(firstChars(posted, 8));
    AmountRead amount = raw[kTrnAmt] ? readTransactionAmount(readValue(*raw[kTrnAmt]))
                                     : AmountRead{std::nullopt, "montant absent (pas de TRNAMT)"};
    if (posted.empty()) {
      out.unread.push_back(unreadOf(b, "date absente (pas de DTPOSTED)"));
    } else if (!plausibleDay(day)) {
      out.unread.push_back(unreadOf(b, "date impossible « " + std::string(firstChars(posted, 40)) + " »"));
    } else if (!amount.value) {
      out.unread.push_back(unreadOf(b, std::move(amount.reason)));
    } else {
      Transaction t;
      if (fitid.empty()) {
        // Taken before the push_back below, so it is the position this transaction is about to
        // get.
        withoutFitid.push_back(transactions.size());
        withoutFitidLines.push_back(b.line);
      }
      t.fitid = std::move(fitid);
      t.date = day;
      if (raw[kTrnType]) t.type = readValue(*raw[kTrnType]);
      t.amount = *amount.value;
      if (raw[kName]) t.name = readValue(*raw[kName]);
      if (raw[kMemo]) t.memo = readValue(*raw[kMemo]);
      transactions.push_back(std::move(t));
    }
    block.reset();
  };

  Tag tag;
  while (scan.next(tag)) {
    // Handled before the other tags. A closing tag with no open block is ignored; an opening tag
    // first ends a block left open, so the two operations are not merged.
    if (tag.name == "STMTTRN") {
      if (tag.closing) {
        if (block) closeBlock();
      } else {
        dropOpenBlock();
        ++out.blocks;
        block.emplace();
        block->line = lines.lineOf(tag.valueBegin);
      }
      continue;
    }
    if (tag.closing) {
      // Ending an unclosed block with its list keeps the tags that follow, such as those of the
      // next statement, from being stored in it.
      if (tag.name == "BANKTRANLIST" || tag.name == "STMTRS" || tag.name == "CCSTMTRS") dropOpenBlock();
      if (tag.name == "SONRS") inSignon = false;
      if (tag.name == "STATUS") inStatus = false;
      if (tag.name == "OFX") closed = true;
      continue;
    }

    // Inside a block a repeated tag replaces the earlier value, unlike the statement fields below,
    // where the first one stays.
    if (block) {
      for (std::size_t f = 0; f < kTxFieldCount; ++f)
        if (tag.name == kTxTags[f]) block->raw[f] = scan.rawValue(tag);
    }
    // Keeping the first occurrence means that the ACCTID of a transfer's BANKACCTTO, met later
    // inside a transaction, does not replace the account of the statement.
    for (std::size_t f = 0; f < kFieldCount; ++f)
      if (!fields[f] && tag.name == kFieldTags[f]) fields[f] = scan.rawValue(tag);
    if (tag.name == "LEDGERBAL") {
      // BALAMT and DTASOF also appear in other balances, such as AVAILBAL, so they are ignored
      // until LEDGERBAL has been met, and then the first of each is kept.
      ledgerSeen = true;
    } else if (ledgerSeen && !balAmt && tag.name == "BALAMT") {
      balAmt = scan.rawValue(tag);
    } else if (ledgerSeen && !dtAsOf && tag.name == "DTASOF") {
      dtAsOf = scan.rawValue(tag);
    } else if (tag.name == "SONRS") {
      inSignon = true;
    } else if (tag.name == "STATUS") {
      inStatus = true;
      // Records whether the status came from the sign-on or from a statement. The branches below
      // can use back() because inStatus is set only here, together with this push.
      out.statuses.push_back(OfxStatus{inSignon, {}, {}, {}});
    } else if (inStatus && tag.name == "CODE") {
      out.statuses.back().code = readValue(scan.rawValue(tag));
    } else if (inStatus && tag.name == "SEVERITY") {
      out.statuses.back().severity = readValue(scan.rawValue(tag));
    } else if (inStatus && tag.name == "MESSAGE") {
      out.statuses.back().message = readValue(scan.rawValue(tag));
    } else if (tag.name == "INVTRAN") {
      ++out.investmentTransactions;
    }
  }
  // Must be read before dropOpenBlock, which empties the block. A block still open at the end of
  // the text counts as a sign of a cut file.
  const bool cutBlock = block.has_value();
  dropOpenBlock();

  // A line without FITID is named after what it says, so that importing the same file again finds it;
  // identical lines of one file are told apart by their rank.
  if (!withoutFitid.empty()) {
    std::unordered_map<std::string, int> seen;
    for (const std::size_t i : withoutFitid) {
      Transaction& t = transactions[i];
      const std::string key = t.date + "|" + std::to_string(money::toCents(t.amount)) + "|" + t.name + "|" + t.memo;
      std::string id = "SANS-FITID-" + hash::sha256Hex(key).substr(0, 16);
      // The first line keeps the bare identifier and the next identical ones get "-2", "-3" and so
      // on, so two equal card payments on one day stay two operations.
      if (const int n = ++seen[id]; n > 1) id += "-" + std::to_string(n);
      t.fitid = std::move(id);
    }
    out.warnings.push_back(OfxNotice{
        "SANS_FITID",
        std::to_string(withoutFitid.size()) + " opération" + plural(withoutFitid.size()) +
            " sans identifiant bancaire (FITID), ligne" + plural(withoutFitid.size()) + " " +
            joinLines(withoutFitidLines) +
            " : identifiant calculé d'après la date, le montant et le libellé ; un même mouvement présent dans un "
            "autre relevé avec son FITID n'y sera pas reconnu.",
        withoutFitidLines});
  }
  if (!closed || cutBlock) {
    out.warnings.push_back(OfxNotice{
        "FICHIER_TRONQUE",
        "Le fichier s'arrête avant la fin du relevé (balise </OFX> absente) : il a sans doute été coupé, les "
        "opérations qui suivaient manquent. Téléchargez à nouveau le relevé complet.",
        {}});
  }
  // A file can hold an error status and still contain transactions, so a status becomes a warning
  // here; readOfxForImport turns errors into a refusal when nothing was read.
  for (const OfxStatus& st : out.statuses) {
    if (st.code.empty() || st.code == "0") continue;
    out.warnings.push_back(
        st.error() ? OfxNotice{"STATUT_ERREUR",
                               "La banque a répondu par une erreur " + st.describe() +
                                   ". Les opérations lisibles sont importées : vérifiez qu'il n'en manque pas.",
                               {}}
                   : OfxNotice{"STATUT_BANQUE", "Avis de la banque " + st.describe() + ".", {}});
  }
  if (out.investmentTransactions > 0) {
    const std::size_t n = out.investmentTransactions;
    out.warnings.push_back(OfxNotice{"OPERATIONS_TITRES",
                                     std::to_string(n) + " opération" + plural(n) + " sur titres (achats, ventes, revenus) non importée" +
                                         plural(n) + " : seules les opérations bancaires le sont.",
                                     {}});
  }

  // Sorting positions moves four words per swap instead of four strings.
  std::vector<std::uint32_t> order(transactions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Year, month and day in fixed width compare as text in calendar order. Being stable, the sort
  // leaves transactions with the same date and FITID in file order.
  std::stable_sort(order.begin(), order.end(), [&transactions](std::uint32_t x, std::uint32_t y) {
    const Transaction& a = transactions[x];
    const Transaction& b = transactions[y];
    if (a.date != b.date) return a.date < b.date;
    return a.fitid < b.fitid;
  });

  const auto field = [&fields](Field f) { return fields[f] ? readValue(*fields[f]) : std::string(); };
  const auto date = [](const std::string& v) { return std::string(firstChars(v, 8)); };

  const std::string bankId = field(kBankId);
  Json statement = Json::object();
  statement["bank"] = Json{{"id", bankId},
                           {"name", bankNameForCode(bankId)},
                           {"branch", field(kBranchId)},
                           {"account", field(kAcctId)},
                           {"type", field(kAcctType)}};
  statement["period"] = Json{{"start", date(field(kDtStart))}, {"end", date(field(kDtEnd))}};
  // An absent balance and an unreadable one both become null in the JSON, never 0.
  const std::optional<double> balance = balAmt ? readBalance(readValue(*balAmt)) : std::nullopt;
  statement["balance"] = balance ? Json(*balance) : Json(nullptr);
  statement["balanceDate"] = dtAsOf ? date(readValue(*dtAsOf)) : std::string();
  std::string currency = field(kCurDef);
  statement["currency"] = currency.empty() ? std::string("EUR") : std::move(currency);
  Json list = Json::array();
  // Json has no reserve of its own, so the underlying array is reached directly.
  list.get_ref<Json::array_t&>().reserve(transactions.size());
  // The strings are moved out here; order names each position once, and transactions must not be
  // read afterwards.
  for (const std::uint32_t i : order) list.push_back(transactionJson(std::move(transactions[i])));
  statement["transactions"] = std::move(list);
  out.statement = std::move(statement);
  return out;
}

// Gives the statement alone: warnings and unread lines are dropped, so a caller that must report
// them needs readOfx or readOfxForImport.
Result<Json> parseOfx(std::string_view text) {
  auto r = readOfx(text);
  if (!r.ok()) return r.refusal();
  return std::move(r.value().statement);
}

// One transaction read is enough to let the result through with its warnings. With none, the
// refusal names the most telling cause, in this order: an error from the bank, a statement with
// securities only, no block at all, then blocks that could not be read.
Result<OfxRead> readOfxForImport(std::string_view text) {
  auto r = readOfx(text);
  if (!r.ok()) return r;
  const OfxRead& f = r.value();
  const auto titled = [](std::string code, std::string title, std::string message) {
    Refusal x = refuse(std::move(code), std::move(message));
    x.title = std::move(title);
    return x;
  };
  if (f.read() > 0) return r;
  std::string errors;
  for (const OfxStatus& st : f.statuses)
    if (st.error()) errors += (errors.empty() ? "" : " ; ") + st.describe();
  if (!errors.empty())
    return titled("OFX_ERREUR_BANQUE", "Relevé refusé par la banque",
                  "La banque a répondu par une erreur " + errors +
                      ". Ce fichier ne contient aucun relevé : rien n'a été importé. Téléchargez à nouveau le relevé "
                      "depuis votre banque.");
  if (f.blocks == 0 && f.investmentTransactions > 0) {
    const std::size_t n = f.investmentTransactions;
    return titled("OFX_TITRES", "Relevé de titres",
                  "Ce fichier est un relevé de compte-titres : " + std::to_string(n) + " opération" + plural(n) +
                      " sur titres et aucune opération bancaire. Rien n'a été importé.");
  }
  // Truncation is added to the two last messages, since it may explain why operations are missing.
  std::string cut;
  for (const OfxNotice& w : f.warnings)
    if (w.code == "FICHIER_TRONQUE") cut = "\n" + w.message;
  if (f.blocks == 0)
    return titled("OFX_AUCUNE_OPERATION", "Relevé vide",
                  "Ce relevé ne contient aucune opération bancaire : rien n'a été importé." + cut);
  // Here blocks is above 0 and nothing was read, so the unread list has one entry per block. With
  // 25 of them, 20 are detailed and the last line says "et 5 autres".
  std::string message = f.blocks == 1 ? std::string("L'opération de ce fichier n'a pas pu être lue")
                                      : "Aucune des " + std::to_string(f.blocks) + " opérations de ce fichier n'a pu être lue";
  message += " ; rien n'a été importé.";
  for (std::size_t i = 0; i < f.unread.size() && i < 20; ++i)
    message += "\nLigne " + std::to_string(f.unread[i].line) + " : " + f.unread[i].reason + ".";
  if (f.unread.size() > 20) message += "\n… et " + std::to_string(f.unread.size() - 20) + " autres.";
  message += cut;
  return titled("OFX_ILLISIBLE", "Relevé illisible", std::move(message));
}

Json OfxUnreadLine::toJson() const {
  return Json{{"ligne", line}, {"fitid", fitid}, {"date", date}, {"montant", amount}, {"libelle", name}, {"motif", reason}};
}

Json OfxNotice::toJson() const { return Json{{"code", code}, {"message", message}, {"lignes", lines}}; }

// Severity decides when it is one of the three known words, in any case. Otherwise the code does:
// "2000" with no severity is an error, "0" or an empty code is not.
bool OfxStatus::error() const {
  std::string sev;
  for (char c : severity) sev += upperAscii(c);
  if (sev == "ERROR") return true;
  if (sev == "INFO" || sev == "WARN") return false;
  return !code.empty() && code != "0";
}

// Builds the middle of a sentence for the messages above, for example "pour le relevé : code 2003,
// compte introuvable". An unlisted code is shown without a label, and a missing one as "?".
std::string OfxStatus::describe() const {
  static const std::array<std::pair<std::string_view, std::string_view>, 6> kKnown{{
      {"2000", "erreur générale"},
      {"2003", "compte introuvable"},
      {"2019", "relevé indisponible"},
      {"15000", "changement de mot de passe demandé"},
      {"15500", "identifiant ou mot de passe refusé"},
      {"15510", "client non autorisé"},
  }};
  std::string out = signon ? "à la connexion : code " : "pour le relevé : code ";
  out += code.empty() ? "?" : code;
  for (const auto& [c, label] : kKnown)
    if (code == c) out += ", " + std::string(label);
  if (!message.empty()) out += " (« " + message + " »)";
  return out;
}

// Counts from the statement, the one place where the transactions are kept; it gives 0 when the
// statement has no such array.
std::size_t OfxRead::read() const {
  const auto it = statement.find("transactions");
  return it != statement.end() && it->is_array() ? it->size() : 0;
}

Json OfxRead::reportJson() const {
  Json unreadList = Json::array();
  for (const auto& u : unread) unreadList.push_back(u.toJson());
  Json notices = Json::array();
  for (const auto& w : warnings) notices.push_back(w.toJson());
  return Json{{"blocs", blocks}, {"lues", read()}, {"nonLues", std::move(unreadList)}, {"avertissements", std::move(notices)}};
}
// Lists the distinct account numbers in file order without reading transactions. Text without
// "<OFX>" gives an empty list, not a refusal.
std::vector<std::string> statementAccounts(std::string_view input) {
  std::string sanitized;
  if (!utf8::isValid(input)) {
    sanitized = utf8::sanitize(input);
    input = sanitized;
  }
  std::vector<std::string> accounts;
  const std::size_t ofx = findOfx(input);
  if (ofx == std::string_view::npos) return accounts;
  // The account of a statement is the ACCTID of its BANKACCTFROM or CCACCTFROM; the ACCTID of a transfer's
  // BANKACCTTO inside a transaction names another account and does not count.
  TagScanner scan(input, ofx);
  bool pending = false;
  Tag tag;
  while (scan.next(tag)) {
    if (tag.closing) continue;
    if (tag.name == "BANKACCTFROM" || tag.name == "CCACCTFROM") {
      pending = true;
    } else if (pending && tag.name == "ACCTID") {
      // Cleared at the first ACCTID, so one account block gives at most one number and later
      // ACCTID tags wait for another opening block.
      pending = false;
      std::string id = readValue(scan.rawValue(tag));
      if (!id.empty() && std::find(accounts.begin(), accounts.end(), id) == accounts.end())
        accounts.push_back(std::move(id));
    }
  }
  return accounts;
}

// Writes one statement for each chosen account with transactions in the period. An empty
// selectedId takes all accounts, and an empty bound leaves that side open; bounds are inclusive
// and compared as text, so dates must have the YYYYMMDD form. The count returned tells whether
// anything was written: at 0 the text is still a complete envelope, with no statement inside.
OfxWritten writeOfx(const Json& bankAccounts, std::string_view selectedId, std::string_view startYmd,
                    std::string_view endYmd, std::string_view todayYmd) {
  static const Json kNone;
  OfxOut out;
  // "CHARSET:NONE" matches no single-byte charset in decodeStatementBytes, so the file is read
  // back as UTF-8. The empty last entry gives the blank line between header and body.
  for (std::string_view h : {"OFXHEADER:100", "DATA:OFXSGML", "VERSION:102", "SECURITY:NONE", "ENCODING:UTF-8",
                             "CHARSET:NONE", "COMPRESSION:NONE", "OLDFILEUID:NONE", "NEWFILEUID:NONE", ""})
    out.line(h);
  out.line("<OFX>");
  out.line("<SIGNONMSGSRSV1>");
  out.line("<SONRS>");
  out.line(kStatusLine);
  out.line("<DTSERVER>" + escapeOfx(todayYmd) + "120000");
  out.line("<LANGUAGE>FRA");
  out.line("</SONRS>");
  out.line("</SIGNONMSGSRSV1>");
  out.line("<BANKMSGSRSV1>");

  std::size_t count = 0;
  std::size_t taken = 0;
  if (bankAccounts.is_array()) {
    for (const Json& account : bankAccounts) {
      if (!account.is_object()) continue;
      const Json& parsed = memberOr(account, "parsed", kNone);
      if (!parsed.is_object()) continue;
      if (!selectedId.empty() && textAt(account, "id") != selectedId) continue;
      // Numbers the account before its transactions are filtered, so an account skipped for an
      // empty period still uses a number: with the second of three empty, the file holds 1 and 3.
      const std::size_t k = ++taken;

      // Pointers into bankAccounts, which is const and outlives this call. They let the period be
      // known before DTSTART and DTEND are written, without copying transactions.
      std::vector<const Json*> written;
      std::string earliest, latest;
      const Json& txs = memberOr(parsed, "transactions", kNone);
      if (txs.is_array()) {
        for (const Json& tx : txs) {
          const std::string date = textAt(tx, "date");
          if (date.empty()) continue;
          if (!startYmd.empty() && date < startYmd) continue;
          if (!endYmd.empty() && date > endYmd) continue;
          if (earliest.empty() || date < earliest) earliest = date;
          if (latest.empty() || date > latest) latest = date;
          written.push_back(&tx);
        }
      }
      if (written.empty()) continue;
      count += written.size();

      const Json& bank = memberOr(parsed, "bank", kNone);
      std::string currency = textAt(parsed, "currency");
      // Account number entered for the account first, then the one read from the statement, then
      // the internal id.
      std::string acctId = textAt(account, "accountNumber");
      if (acctId.empty()) acctId = textAt(bank, "account");
      if (acctId.empty()) acctId = textAt(account, "id");
      std::string acctType = textAt(bank, "type");
      const std::string branch = textAt(bank, "branch");
      // The period asked for is written as given, even if the transactions cover less; without a
      // bound, the earliest or latest date written takes its place.
      const std::string dtStart = startYmd.empty() ? earliest : std::string(startYmd);
      const std::string dtEnd = endYmd.empty() ? latest : std::string(endYmd);

      out.line("<STMTTRNRS>");
      out.line("<TRNUID>" + std::to_string(k));
      out.line(kStatusLine);
      out.line("<STMTRS>");
      out.tag("CURDEF", currency.empty() ? "EUR" : currency);
      out.line("<BANKACCTFROM>");
      out.tag("BANKID", textAt(bank, "id"));
      if (!branch.empty()) out.tag("BRANCHID", branch);
      out.tag("ACCTID", acctId);
      out.tag("ACCTTYPE", acctType.empty() ? "CHECKING" : acctType);
      out.line("</BANKACCTFROM>");
      out.line("<BANKTRANLIST>");
      out.tag("DTSTART", dtStart);
      out.tag("DTEND", dtEnd);
      for (const Json* tx : written) {
        const double amount = numberAt(*tx, "amount").value_or(0);
        std::string type = textAt(*tx, "type");
        // Zero counts as a credit, which includes a transaction whose amount is missing or not a
        // number.
        if (type.empty()) type = amount >= 0 ? "CREDIT" : "DEBIT";
        const std::string name = textAt(*tx, "name");
        const std::string memo = textAt(*tx, "memo");
        out.line("<STMTTRN>");
        out.tag("TRNTYPE", type);
        out.tag("DTPOSTED", textAt(*tx, "date"));
        out.line("<TRNAMT>" + fixed2(amount));
        out.tag("FITID", textAt(*tx, "fitid"));
        // Cut to 32 characters before tag() escapes it, so the cut cannot fall inside "&amp;". The
        // memo keeps its full length.
        if (!name.empty()) out.tag("NAME", firstChars(name, 32));
        if (!memo.empty()) out.tag("MEMO", memo);
        out.line("</STMTTRN>");
      }
      out.line("</BANKTRANLIST>");
      out.line("<LEDGERBAL>");
      out.line("<BALAMT>" + fixed2(numberAt(parsed, "balance").value_or(0)));
      const std::string balanceDate = textAt(parsed, "balanceDate");
      out.tag("DTASOF", balanceDate.empty() ? dtEnd : balanceDate);
      out.line("</LEDGERBAL>");
      out.line("</STMTRS>");
      out.line("</STMTTRNRS>");
    }
  }
  out.line("</BANKMSGSRSV1>");
  out.line("</OFX>");
  return {out.take(), count};
}

// Builds a name from ASCII letters, digits and "-", plus the extension. A blank denomination gives
// "releve"; otherwise each run of other bytes becomes one "-", so "a & b" gives "a-b".
std::string ofxFileName(std::string_view denomination, std::string_view endYmd) {
  std::string slug;
  if (trimJs(denomination).empty()) {
    slug = "releve";
  } else {
    const std::string lower = text::toLower(denomination);
    bool inRun = false;
    for (char c : lower) {
      if ((c >= 'a' && c <= 'z') || isDigit(c)) {
        slug += c;
        inRun = false;
      } else if (!inRun) {
        slug += '-';
        inRun = true;
      }
    }
    // Every byte of a multi-byte character falls in the same run, so it gives one "-" per run.
    if (slug.size() > 30) slug.resize(30);
  }
  // The end date may come from an imported file: nothing in it may act as a path.
  std::string end(endYmd);
  // Replaced one for one, not by runs: "../x" becomes "---x", with no dot or slash left.
  for (char& c : end)
    if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !isCapital(c)) c = '-';
  return slug + "-" + end + ".ofx";
}

}  // namespace corvanel::import
