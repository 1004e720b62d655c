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

#include "core/money.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/bank_names.hpp"

namespace corvanel::import {
namespace {

constexpr std::size_t kSniffBytes = 300;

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

std::string_view trimJs(std::string_view s) {
  std::size_t begin = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const bool space = b < 0x80 ? (++i, isBlank(static_cast<char>(b))) : isJsSpace(utf8::next(s, i));
    if (!space) {
      if (begin == s.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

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

std::string readValue(std::string_view raw) { return decodeEntities(trimJs(raw)); }

// A transaction amount read leniently: blanks removed, the first comma made a point, then the whole text
// must be a decimal number (sign, digits, fraction, exponent); anything else, or an overflow, gives 0.
double readLenientAmount(std::string_view raw) {
  std::string s = withoutJsSpaces(raw);
  if (const auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t numberStart = i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t expStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == expStart) return 0;
  }
  if (i != s.size()) return 0;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data() + numberStart, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v == 0) return 0;
  return negative ? -v : v;
}

std::optional<double> readBalance(std::string_view value) { return money::readStrictAmount(withoutJsSpaces(value)); }

// One pass over the tags of the text. A tag is "<" + capital letters + ">" (or "</" for a closing one);
// its value runs to the next line end or "<". Each "<" is looked at once, and a value ends at the latest
// where the next tag begins, so the whole scan is linear in the size of the text.
struct Tag {
  std::string_view name;
  bool closing = false;
  std::size_t valueBegin = 0;  // just after ">"
};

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

struct RawTransaction {
  std::array<std::optional<std::string_view>, kTxFieldCount> raw;
};

struct Transaction {
  std::string fitid, date, name, memo;
  std::optional<std::string> type;
  double amount = 0;
};

std::size_t findOfx(std::string_view text) { return text.find("<OFX>"); }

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
  if (!std::isfinite(x) || x == 0) x = 0;
  const double y = x * 100;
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
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

constexpr std::string_view kStatusLine = "<STATUS><CODE>0<SEVERITY>INFO</STATUS>";

}  // namespace

std::string decodeStatementBytes(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kSniffBytes);
  std::string word;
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
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return text::decode(bytes, text::Charset::windows1252);
}

bool isFecText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t lineEnd = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, lineEnd);
  char sep = '|';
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
  while (start <= line.size()) {
    std::size_t end = line.find(sep, start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view cell = trimJs(line.substr(start, end - start));
    // No column name is longer than this even with every accent written as a combining mark.
    if (!cell.empty() && cell.size() <= 64) {
      const std::string folded = std::string(trimJs(text::toLower(text::foldAccents(cell))));
      if (std::find(kColumns.begin(), kColumns.end(), folded) != kColumns.end() && ++known >= 2) return true;
    }
    start = end + 1;
  }
  return false;
}

bool hasOfxTag(std::string_view text) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (i + 5 <= text.size() && upperAscii(text[i + 1]) == 'O' && upperAscii(text[i + 2]) == 'F' &&
        upperAscii(text[i + 3]) == 'X' && text[i + 4] == '>')
      return true;
  }
  return false;
}

Result<Json> parseOfx(std::string_view input) {
  // Values must be valid UTF-8 to become JSON; decodeStatementBytes already guarantees it.
  std::string sanitized;
  if (!utf8::isValid(input)) {
    sanitized = utf8::sanitize(input);
    input = sanitized;
  }
  const std::size_t ofx = findOfx(input);
  if (ofx == std::string_view::npos) return refuse("OFX_INVALIDE", "Format OFX invalide.");
  const std::string_view text = input;

  TagScanner scan(text, ofx);
  std::array<std::optional<std::string_view>, kFieldCount> fields;
  bool ledgerSeen = false;
  std::optional<std::string_view> balAmt, dtAsOf;
  std::optional<RawTransaction> block;
  std::vector<Transaction> transactions;

  Tag tag;
  while (scan.next(tag)) {
    if (tag.name == "STMTTRN") {
      if (tag.closing) {
        if (block) {
          const auto& raw = block->raw;
          std::string fitid = raw[kFitId] ? readValue(*raw[kFitId]) : std::string();
          std::string posted = raw[kDtPosted] ? readValue(*raw[kDtPosted]) : std::string();
          if (!fitid.empty() && !posted.empty()) {
            Transaction t;
            t.fitid = std::move(fitid);
            t.date = std::string(firstChars(posted, 8));
            if (raw[kTrnType]) t.type = readValue(*raw[kTrnType]);
            t.amount = raw[kTrnAmt] ? readLenientAmount(readValue(*raw[kTrnAmt])) : 0;
            if (raw[kName]) t.name = readValue(*raw[kName]);
            if (raw[kMemo]) t.memo = readValue(*raw[kMemo]);
            transactions.push_back(std::move(t));
          }
        }
        block.reset();
      } else {
        // An earlier block still open here never had its closing tag: it is dropped.
        block.emplace();
      }
      continue;
    }
    if (tag.closing) continue;

    if (block) {
      for (std::size_t f = 0; f < kTxFieldCount; ++f)
        if (tag.name == kTxTags[f]) block->raw[f] = scan.rawValue(tag);
    }
    for (std::size_t f = 0; f < kFieldCount; ++f)
      if (!fields[f] && tag.name == kFieldTags[f]) fields[f] = scan.rawValue(tag);
    if (tag.name == "LEDGERBAL") {
      ledgerSeen = true;
    } else if (ledgerSeen && !balAmt && tag.name == "BALAMT") {
      balAmt = scan.rawValue(tag);
    } else if (ledgerSeen && !dtAsOf && tag.name == "DTASOF") {
      dtAsOf = scan.rawValue(tag);
    }
  }

  // Sorting positions moves four words per swap instead of four strings.
  std::vector<std::uint32_t> order(transactions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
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
  const std::optional<double> balance = balAmt ? readBalance(readValue(*balAmt)) : std::nullopt;
  statement["balance"] = balance ? Json(*balance) : Json(nullptr);
  statement["balanceDate"] = dtAsOf ? date(readValue(*dtAsOf)) : std::string();
  std::string currency = field(kCurDef);
  statement["currency"] = currency.empty() ? std::string("EUR") : std::move(currency);
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(transactions.size());
  for (const std::uint32_t i : order) list.push_back(transactionJson(std::move(transactions[i])));
  statement["transactions"] = std::move(list);
  return statement;
}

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
      pending = false;
      std::string id = readValue(scan.rawValue(tag));
      if (!id.empty() && std::find(accounts.begin(), accounts.end(), id) == accounts.end())
        accounts.push_back(std::move(id));
    }
  }
  return accounts;
}

OfxWritten writeOfx(const Json& bankAccounts, std::string_view selectedId, std::string_view startYmd,
                    std::string_view endYmd, std::string_view todayYmd) {
  static const Json kNone;
  OfxOut out;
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
      const std::size_t k = ++taken;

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
      std::string acctId = textAt(account, "accountNumber");
      if (acctId.empty()) acctId = textAt(bank, "account");
      if (acctId.empty()) acctId = textAt(account, "id");
      std::string acctType = textAt(bank, "type");
      const std::string branch = textAt(bank, "branch");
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
        if (type.empty()) type = amount >= 0 ? "CREDIT" : "DEBIT";
        const std::string name = textAt(*tx, "name");
        const std::string memo = textAt(*tx, "memo");
        out.line("<STMTTRN>");
        out.tag("TRNTYPE", type);
        out.tag("DTPOSTED", textAt(*tx, "date"));
        out.line("<TRNAMT>" + fixed2(amount));
        out.tag("FITID", textAt(*tx, "fitid"));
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
  for (char& c : end)
    if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !isCapital(c)) c = '-';
  return slug + "-" + end + ".ofx";
}

}  // namespace corvanel::import
