/*
 * Learns which account a vendor's bank lines are booked to and turns repeated confirmations into
 * rules. A line's text is folded into upper-case tokens, which vendorKey reduces to a key under
 * which captureConfirmation counts confirmations in the memory; at the third one for the same
 * account it creates a rule, and later ones reinforce it. penaliseLearnedRule lowers a rule after
 * a correction, lookupLearnedRule finds the rule matching a text, and learnedRulesView lists them
 * for display. Stored rules go through normaliseLearnedRule before they are changed or shown.
 * Nothing is modified in place: callers get new memory and rules back and must store them.
 */
#include "ledger/learned.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_set>

#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/chart.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regex.hpp"

namespace corvanel::ledger {

using namespace jsonutil;

namespace {

// Also bounds the check for a line confirmed twice, which looks at these kept examples.
constexpr std::size_t kMaxExamples = 5;
constexpr std::size_t kMaxCorrections = 200;
// Counted in UTF-16 units, the length JavaScript gives a string.
constexpr std::size_t kMaxLearnedRegex = 300;
// Confirmations in a row on the same account before a rule is made.
constexpr int kPromoteAt = 3;

// Lower-case letters are left out on purpose: the caller has already upper-cased the text, and a
// letter not accepted here would count as a word break.
bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> words(std::string_view folded) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < folded.size()) {
    const std::size_t j = folded.find(' ', i);
    const std::size_t end = j == std::string_view::npos ? folded.size() : j;
    if (end > i) out.emplace_back(folded.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Words that say how a payment was made or are mere grammar, dropped from the tokens of any text.
// Entries must be upper case and without accents, since they are compared with folded words.
const std::unordered_set<std::string_view>& tokenStopList() {
  static const std::unordered_set<std::string_view> s = {
      "CB",  "VIR",     "VIREMENT", "VIRT", "VRT",  "PRLV", "PRELEVEMENT", "PRLVT", "PREL", "PAIEMENT",
      "PAIMENT", "PMT", "CARTE",    "ACHAT", "FACTURE", "FACT", "FCT",     "REF",   "SEPA", "COM",
      "DU",  "LE",      "DE",       "LA",   "LES",  "DES",  "PAR",         "POUR",  "AU",   "ET",
      "SARL", "SAS",    "SA",       "EURL", "SCI",  "FR",   "AVEC",        "SUR",   "NOTE", "TPE"};
  return s;
}

// A payment channel carries many vendors: a line paid through one says nothing about the vendor.
const std::unordered_set<std::string_view>& paymentChannels() {
  static const std::unordered_set<std::string_view> s = {
      "PAYPAL", "STRIPE", "SUMUP", "ZETTLE", "SQUARE", "MOLLIE", "GOCARDLESS", "SHOPIFY", "ADYEN",
      "LYDIA",  "PAYPLUG", "PAYLINE", "ALMA", "KLARNA", "REVOLUT", "WISE",     "PAYONEER"};
  return s;
}

// Dropped when a vendor key is built, but not by learnedTokens, so a looked-up text may still
// contain these words.
const std::unordered_set<std::string_view>& vendorNoise() {
  static const std::unordered_set<std::string_view> s = {
      "CARD", "TRANSFER", "INCOME", "DIRECT", "DEBIT", "CREDIT", "WIRE", "PMT", "PAIEMENT", "EUROPE",
      "CIE",  "SCA",      "SAS",    "SASU",   "EI",    "YYW",    "REF",  "FACTURE", "FACT"};
  return s;
}

// UTF-8 to code points, an ill-formed byte read as itself (ids only need to be stable).
std::vector<std::uint32_t> codePoints(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow; the mask on the next line keeps its
    // payload bits, 0x1F for a two-byte character and 0x07 for a four-byte one.
    const std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    std::uint32_t cp = extra ? (b & (0x3Fu >> extra)) : b;
    // A sequence cut off by the end of the text is ill-formed; testing this first keeps the loop
    // below from reading past the end.
    bool wellFormed = i + extra < s.size();
    for (std::size_t k = 1; wellFormed && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      wellFormed = (c & 0xC0u) == 0x80u;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // After an ill-formed byte the scan moves on by one byte only, so the bytes behind it are
    // still decoded on their own.
    out.push_back(wellFormed ? cp : b);
    i += wellFormed ? 1 + extra : 1;
  }
  return out;
}

// A code point above 0xFFFF takes a surrogate pair and counts as two.
std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (std::uint32_t cp : codePoints(s)) n += cp > 0xFFFF ? 2 : 1;
  return n;
}

// The first n code points of a UTF-8 text.
std::string prefixChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    // Steps over the lead byte, then over its continuation bytes, so the cut cannot fall inside a
    // character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0u) == 0x80u) ++i;
  }
  return std::string(s.substr(0, i));
}

std::string joined(const std::vector<std::string>& v, std::string_view sep = " ") {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

Json textOrNull(const Json& r, std::string_view key) {
  const std::string t = text::trim(text(r, key));
  return t.empty() ? Json(nullptr) : Json(t);
}

Json numberOrNull(const Json& r, std::string_view key) {
  const Json* v = member(r, key);
  if (!v) return nullptr;
  const auto n = numberFrom(*v);
  return n ? Json(*n) : Json(nullptr);
}

// The comparison is exact, case included; an unlisted value becomes null rather than being kept.
Json oneOf(const Json& r, std::string_view key, std::initializer_list<std::string_view> allowed) {
  const std::string t = text(r, key);
  for (auto a : allowed)
    if (t == a) return t;
  return nullptr;
}

// Used when a stored rule has no readable confidence.
double defaultConfidence(std::string_view source) {
  if (source == "user") return 0.8;
  if (source == "ai") return 0.65;
  if (source == "builtin") return 0.82;
  if (source == "mined") return 0.6;
  return 0.7;
}

// Lists here grow at the end, so the entries dropped are the oldest. With 7 entries and n = 5,
// from is 2 and entries 2 to 6 are kept.
Json lastOf(const Json& list, std::size_t n) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  const std::size_t from = list.size() > n ? list.size() - n : 0;
  for (std::size_t i = from; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

Json stringList(const Json& r, std::string_view key) {
  Json out = Json::array();
  if (const Json* v = member(r, key); v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string() && !e.get<std::string>().empty()) out.push_back(e);
  return out;
}

// The bank-line key of a confirmed line.
std::string lineKey(const Json& line) {
  // An explicit key wins. Otherwise the bank account prefixes the fitid, so equal fitids of two
  // accounts stay distinct, unless the fitid already contains "::". Without a fitid the result is
  // empty and the line leaves no example.
  if (std::string k = text(line, "key"); !k.empty()) return k;
  const std::string fitid = text(line, "fitid");
  const std::string bank = text(line, "bankAccountId");
  if (fitid.empty() || bank.empty() || fitid.find("::") != std::string::npos) return fitid;
  return bank + "::" + fitid;
}

Json withExample(Json examples, const std::string& key) {
  if (!examples.is_array()) examples = Json::array();
  if (!key.empty()) examples.push_back(key);
  return lastOf(examples, kMaxExamples);
}

// Works on a copy and makes sure "vendors" is an object, so that callers can index into it
// whatever was stored. Other members are kept as they are.
Json memoryOf(const Json& memory) {
  Json m = memory.is_object() ? memory : Json::object();
  if (!m.contains("vendors") || !m["vendors"].is_object()) m["vendors"] = Json::object();
  return m;
}

// The company chart's label of an account: the number itself, else the same normalised number.
std::string chartLabel(const Json& pcg, const std::string& num) {
  if (num.empty() || !pcg.is_array()) return "";
  // Two passes, so that an exact number further down the chart wins over an earlier account that
  // is equal only once normalised.
  for (const auto& a : pcg)
    if (text(a, "num") == num) return text(a, "lib");
  const std::string norm = normalizeAccountNumber(num);
  for (const auto& a : pcg)
    if (normalizeAccountNumber(text(a, "num")) == norm) return text(a, "lib");
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

std::string foldedUpperWords(std::string_view input) {
  // Accents must be folded before the scan: any byte that is neither an accepted character nor
  // part of a ligature is a break, so an accented letter would split its word.
  std::string up = text::toUpper(text::foldAccents(input));
  std::string out;
  out.reserve(up.size());
  bool gap = false;
  for (std::size_t i = 0; i < up.size(); ++i) {
    const char c = up[i];
    std::string_view piece;
    if (isAsciiAlnum(c)) {
      piece = std::string_view(&up[i], 1);
    } else if (up.compare(i, 2, "\xC5\x92") == 0) {  // Œ
      // The ligature is two bytes long; the extra step skips the second, which would otherwise be
      // read as a break.
      piece = "OE";
      ++i;
    } else if (up.compare(i, 2, "\xC3\x86") == 0) {  // Æ
      piece = "AE";
      ++i;
    } else {
      gap = true;
      continue;
    }
    // The space is written only when another word follows, so runs of separators collapse and none
    // is left at either end.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out += piece;
  }
  return out;
}

// Distinct words in reading order, without single characters, pure numbers and stop words: "PRLV
// SEPA ORANGE 12345 ORANGE" gives just ORANGE. An empty result means the text says nothing usable.
std::vector<std::string> learnedTokens(std::string_view input) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& w : words(foldedUpperWords(input))) {
    if (w.size() < 2 || allDigits(w) || tokenStopList().count(w)) continue;
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

// The same text must give the same id on each run, since ids are stored and compared later. Case
// and spacing are evened out first, so "Orange  Mobile" and "orange mobile" share an id.
std::string learnedRuleId(std::string_view vendorText) {
  // Lower case, runs of white space (no-break spaces included) one space, trimmed.
  std::string norm;
  bool gap = false;
  const std::string lower = text::toLower(text::trim(vendorText));
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      gap = true;
    } else if (lower.compare(i, 2, "\xC2\xA0") == 0 || lower.compare(i, 3, "\xE2\x80\xAF") == 0) {
      gap = true;
      // A no-break space is two bytes and a narrow one three; the loop's own step accounts for the
      // first byte.
      i += lower[i] == '\xC2' ? 1 : 2;
    } else {
      if (gap && !norm.empty()) norm.push_back(' ');
      gap = false;
      norm.push_back(c);
    }
  }
  // A multiply-by-33 hash that wraps at 32 bits: "a" gives 5381 * 33 + 97 = 177670. Characters
  // above 0xFFFF are fed as their two surrogates, so the result equals a hash over UTF-16 units.
  // Changing any of this would detach stored rules from their ids.
  std::uint32_t h = 5381;
  for (std::uint32_t cp : codePoints(norm)) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      h = h * 33u + (0xD800u + (cp >> 10));
      h = h * 33u + (0xDC00u + (cp & 0x3FFu));
    } else {
      h = h * 33u + cp;
    }
  }
  // The slug is cut to 24 characters, but the hash covers the whole text, so long names with the
  // same beginning can still differ.
  std::string slug = prefixChars(norm, 24);
  std::replace(slug.begin(), slug.end(), ' ', '_');
  return "rule_" + slug + "_" + ids::base36(h).substr(0, 6);
}

// Finds a repeated group that itself contains a repetition, a shape that can make a backtracking
// matcher take exponential time. In "(a+)+" the inner + marks the group, and the + after the
// closing bracket returns true.
bool hasNestedQuantifier(std::string_view p) {
  std::vector<bool> groups;  // per open group: holds a + or *
  bool inClass = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // An escaped character is a literal, so it neither opens a group nor repeats anything.
      ++i;
      continue;
    }
    if (inClass) {
      inClass = c != ']';
      continue;
    }
    if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      groups.push_back(false);
    } else if (c == ')' && !groups.empty()) {
      const bool inner = groups.back();
      groups.pop_back();
      const char next = i + 1 < p.size() ? p[i + 1] : '\0';
      if (inner && (next == '+' || next == '*')) return true;
      // The mark passes to the enclosing group, so "((a+)b)*" is found too.
      if (inner && !groups.empty()) groups.back() = true;
    } else if ((c == '+' || c == '*') && !groups.empty()) {
      groups.back() = true;
    }
  }
  return false;
}

// An empty pattern is refused as well. Compilation comes last, so it runs only on patterns that
// passed the length and nesting tests.
bool acceptableLearnedRegex(std::string_view pattern) {
  if (pattern.empty() || utf16Length(pattern) > kMaxLearnedRegex || hasNestedQuantifier(pattern)) return false;
  return JsRegex(pattern, "i").ok();
}

// Builds the rule afresh, so members not listed here are dropped and the listed ones are always
// present, null where unknown. Anything but an object gives null. The order of the first steps
// matters: the pattern is settled before the tokens and the id that may derive from it, and the id
// before the source.
Json normaliseLearnedRule(const Json& r) {
  if (!r.is_object()) return nullptr;
  std::vector<std::string> tokens;
  if (const Json* t = member(r, "tokens"); t && t->is_array())
    for (const auto& e : *t) {
      if (!e.is_string()) continue;
      std::string u = text::toUpper(text::trim(e.get<std::string>()));
      if (!u.empty() && std::find(tokens.begin(), tokens.end(), u) == tokens.end()) tokens.push_back(std::move(u));
    }
  const std::string label = text(r, "label");
  std::string vendorPattern = text::trim(text(r, "vendorPattern"));
  // The label stands in for a missing pattern, then the stored tokens do; tokens missing in turn
  // are read from the pattern.
  if (vendorPattern.empty()) vendorPattern = text::trim(label);
  if (vendorPattern.empty()) vendorPattern = joined(tokens);
  if (tokens.empty()) tokens = learnedTokens(vendorPattern);

  std::string id = text::trim(text(r, "id"));
  if (id.empty()) id = learnedRuleId(vendorPattern);
  std::string source = text::trim(text(r, "source"));
  // Settled before the confidence, whose default depends on it: a rule with id "b-12" and no
  // source becomes "builtin" and starts at 0.82.
  if (source.empty()) source = id.rfind("b-", 0) == 0 || id.rfind("c-", 0) == 0 ? "builtin" : "user";

  Json out = Json::object();
  out["id"] = id;
  out["vendorPattern"] = vendorPattern;
  out["tokens"] = tokens;
  const std::string regex = text(r, "regex");
  out["regex"] = acceptableLearnedRegex(regex) ? Json(regex) : Json(nullptr);
  out["sens"] = oneOf(r, "sens", {"debit", "credit"});
  out["amountMin"] = numberOrNull(r, "amountMin");
  out["amountMax"] = numberOrNull(r, "amountMax");
  out["bankAccountId"] = textOrNull(r, "bankAccountId");
  out["exclureMouvements"] = stringList(r, "exclureMouvements");
  out["account"] = text::trim(text(r, "account"));
  out["tvaMode"] = text(r, "tvaMode") == "ttc" ? "ttc" : "ht";
  out["tvaRate"] = numberOrNull(r, "tvaRate");
  out["vatRegime"] = oneOf(r, "vatRegime", {"domestic", "intracom", "import", "marge"});
  // Separators are stripped so that differently typed numbers compare equal: "fr 12.345-678"
  // becomes "FR12345678".
  std::string vat;
  for (char c : text::toUpper(text(r, "vatNumber")))
    if (c != ' ' && c != '.' && c != '-' && c != '\t') vat.push_back(c);
  out["vatNumber"] = vat.empty() ? Json(nullptr) : Json(vat);
  out["vatNumberCheckedAt"] = textOrNull(r, "vatNumberCheckedAt");
  // Three states: true, false, or null when no boolean was stored.
  const Json* valide = member(r, "vatNumberValide");
  out["vatNumberValide"] = valide && valide->is_boolean() ? *valide : Json(nullptr);
  out["label"] = label;
  out["bienId"] = textOrNull(r, "bienId");
  out["lotId"] = textOrNull(r, "lotId");
  const Json* crl = member(r, "crl");
  out["crl"] = crl && (crl->is_boolean() || crl->is_number() || crl->is_string()) ? *crl : Json(nullptr);
  out["arbitrage"] = oneOf(r, "arbitrage", {"travaux", "mobilier"});
  out["source"] = source;
  const Json* c = member(r, "confidence");
  const auto conf = c ? numberFrom(*c) : std::nullopt;
  // A stored value is clamped to 0 to 1, so 1.7 becomes 1; only an unreadable or absent one takes
  // the source's default.
  out["confidence"] = money::roundCents(conf ? std::clamp(*conf, 0.0, 1.0) : defaultConfidence(source));
  const auto hits = member(r, "hitCount") ? numberFrom(r["hitCount"]) : std::nullopt;
  // Written as a non-negative integer in every case (3.9 gives 3, -2 gives 0); learnedRulesView
  // reads it as an integer without checking.
  out["hitCount"] = static_cast<std::int64_t>(hits && *hits > 0 ? std::floor(*hits) : 0);
  out["lastUsedAt"] = textOrNull(r, "lastUsedAt");
  out["examples"] = lastOf(stringList(r, "examples"), kMaxExamples);
  out["createdAt"] = textOrNull(r, "createdAt");
  return out;
}

Json normaliseLearnedRules(const Json& stored) {
  Json out = Json::array();
  if (!stored.is_array()) return out;
  for (const auto& r : stored)
    if (Json n = normaliseLearnedRule(r); !n.is_null()) out.push_back(std::move(n));
  return out;
}

// A rule matches when all its tokens occur in the text, in any order, and the one with the most
// tokens wins. For "PRLV ORANGE MOBILE", a rule on ORANGE and MOBILE beats one on ORANGE alone.
// Only tokens are compared: sens, amounts and regex play no part. The result is a copy.
std::optional<Json> lookupLearnedRule(const Json& rules, std::string_view input) {
  if (!rules.is_array()) return std::nullopt;
  const auto found = learnedTokens(input);
  const std::set<std::string> present(found.begin(), found.end());
  const Json* best = nullptr;
  std::size_t bestCount = 0;
  for (const auto& r : rules) {
    if (!r.is_object()) continue;
    std::vector<std::string> tokens;
    if (const Json* t = member(r, "tokens"); t && t->is_array())
      for (const auto& e : *t)
        if (e.is_string() && !text::trim(e.get<std::string>()).empty())
          tokens.push_back(text::toUpper(text::trim(e.get<std::string>())));
    if (tokens.empty()) tokens = learnedTokens(text(r, "vendorPattern"));
    // A rule with no more tokens than the best so far cannot win, so on a tie the first in the
    // list is kept.
    if (tokens.empty() || tokens.size() <= bestCount) continue;
    if (std::all_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return present.count(t) > 0; })) {
      best = &r;
      bestCount = tokens.size();
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// ---------------------------------------------------------------------------------------------------------

VendorKey vendorKey(const Json& line) {
  VendorKey k;
  // A zero or missing amount counts as credit.
  k.sens = number(line, "amount", 0) < 0 ? "debit" : "credit";
  auto tokens = learnedTokens(text(line, "name"));
  // The memo is read only when the name yields no token at all.
  if (tokens.empty()) tokens = learnedTokens(text(line, "memo"));
  // Tested before the noise words are removed: one channel name anywhere among the tokens rules
  // the line out, and the key stays empty.
  for (const auto& t : tokens)
    if (paymentChannels().count(t)) {
      k.skipped = "canal-paiement";
      return k;
    }
  for (auto& t : tokens)
    if (!vendorNoise().count(t)) k.tokens.push_back(std::move(t));
  if (k.tokens.empty()) {
    k.skipped = "sans-motif";
    return k;
  }
  // Sorted for the key only, so "ORANGE MOBILE" and "MOBILE ORANGE" at a negative amount both give
  // "MOBILE ORANGE|debit"; k.tokens keeps the reading order for display.
  auto sorted = k.tokens;
  std::sort(sorted.begin(), sorted.end());
  k.key = joined(sorted) + "|" + k.sens;
  return k;
}

const char* toString(RuleChange c) {
  switch (c) {
    case RuleChange::created: return "created";
    case RuleChange::reinforced: return "reinforced";
    case RuleChange::replaced: return "replaced";
    case RuleChange::none: break;
  }
  return "";
}

Json Capture::toJson() const {
  return Json{{"captured", captured},
              {"reason", reason},
              {"key", key},
              {"count", count},
              {"rule", rule == RuleChange::none ? Json(nullptr) : Json(toString(rule))},
              {"ruleId", ruleId.empty() ? Json(nullptr) : Json(ruleId)}};
}

// Counts one confirmation and, from kPromoteAt on, creates, reinforces or replaces the vendor's
// rule. On an early return with a reason the memory is the one passed in, captured is false and
// the rules are merely normalised.
Capture captureConfirmation(const Json& memory, const Json& rules, const Json& line, std::string_view accountIn,
                            std::string_view labelIn, std::string_view atIso) {
  Capture out;
  out.memory = memory;
  out.rules = normaliseLearnedRules(rules);
  const std::string account = text::trim(accountIn);
  const std::string label(labelIn);
  const std::string at(atIso);
  if (account.empty()) {
    out.reason = "compte-vide";
    return out;
  }
  const VendorKey vk = vendorKey(line);
  out.key = vk.key;
  if (vk.key.empty()) {
    out.reason = vk.skipped;
    return out;
  }
  const std::string example = lineKey(line);

  Json mem = memoryOf(memory);
  Json& vendors = mem["vendors"];
  // Starts from the stored entry so that members not set below, and a noPromote choice, survive.
  Json entry = vendors.contains(vk.key) && vendors[vk.key].is_object() ? vendors[vk.key] : Json::object();
  const Json stats = objectOr(entry, "stats");
  int count = static_cast<int>(std::max(0.0, std::floor(number(stats, "count", 0))));
  Json examples = stringList(entry, "examples");
  if (text::trim(text(entry, "account")) == account && count > 0) {
    if (!example.empty() && std::find(examples.begin(), examples.end(), Json(example)) != examples.end()) {
      out.reason = "deja-comptee";  // one line confirmed twice is still one confirmation
      out.count = count;
      return out;
    }
    ++count;
  } else {
    // A different account starts the count again, so a vendor must be confirmed three times in a
    // row on the new account before its rule changes.
    count = 1;
    examples = Json::array();
  }
  examples = withExample(std::move(examples), example);
  entry["vendorPattern"] = joined(vk.tokens);
  entry["tokens"] = vk.tokens;
  entry["sens"] = vk.sens;
  entry["account"] = account;
  entry["label"] = label;
  entry["examples"] = examples;
  entry["stats"] = Json{{"count", count}, {"lastAt", at}};
  entry["noPromote"] = truthy(entry, "noPromote");
  vendors[vk.key] = entry;
  mem["updatedAt"] = at;
  out.memory = std::move(mem);
  out.captured = true;
  out.count = count;

  // The confirmation is already recorded at this point; only the promotion to a rule is held back.
  if (count < kPromoteAt || truthy(entry, "noPromote")) return out;

  auto sorted = vk.tokens;
  std::sort(sorted.begin(), sorted.end());
  // Derived from the direction and the sorted tokens, so the same vendor finds its rule again
  // whatever the word order, and its debits and credits get separate rules. The slug of a debit
  // for ORANGE MOBILE is "debit_mobile_orange".
  const std::string ruleId = learnedRuleId(vk.sens + " " + joined(sorted));
  out.ruleId = ruleId;
  // Goes through the normaliser so that a new rule has the same members as a stored one. With no
  // hits, lastUsedAt stays null and the rule counts as not yet applied.
  const auto fresh = [&](double confidence, int hits) {
    Json r{{"id", ruleId},       {"vendorPattern", joined(vk.tokens)}, {"tokens", vk.tokens},
           {"sens", vk.sens},    {"account", account},                 {"label", label},
           {"source", "ai"},     {"tvaMode", "ttc"},                   {"confidence", confidence},
           {"hitCount", hits},   {"examples", examples},               {"createdAt", at}};
    if (hits > 0) r["lastUsedAt"] = at;
    return normaliseLearnedRule(r);
  };
  for (auto& r : out.rules) {
    if (text(r, "id") != ruleId) continue;
    if (text(r, "account") == account && text(r, "sens") == vk.sens) {
      const double c = number(r, "confidence", 0);
      r["hitCount"] = static_cast<std::int64_t>(number(r, "hitCount", 0)) + 1;
      // Adds 0.04 up to 0.98: 0.75 becomes 0.79 and 0.96 becomes 0.98. The outer max keeps a rule
      // that is already above 0.98 from being lowered.
      r["confidence"] = money::roundCents(std::max(c, std::min(0.98, c + 0.04)));
      r["lastUsedAt"] = at;
      r["examples"] = withExample(r["examples"], example);
      out.rule = RuleChange::reinforced;
    } else {
      // The rule stands for another account, which the latest confirmations contradict, so its
      // hits, examples and confidence start over.
      r = fresh(0.75, 0);
      out.rule = RuleChange::replaced;
    }
    return out;
  }
  // Three confirmations give 0.75, five give 0.81, and the cap of 0.9 is reached at eight. A count
  // above three occurs when the rule is no longer in the list.
  out.rules.push_back(fresh(std::min(0.9, 0.75 + 0.03 * (count - kPromoteAt)), count));
  out.rule = RuleChange::created;
  return out;
}

// Lowers the rule and logs the correction. The log entry is written even when no rule has this id;
// penalised then stays false. The vendor's confirmation count is not touched.
Penalty penaliseLearnedRule(const Json& memory, const Json& rules, std::string_view ruleId, const Json& correction,
                            std::string_view atIso) {
  Penalty out;
  out.rules = normaliseLearnedRules(rules);
  for (auto& r : out.rules) {
    if (text(r, "id") != ruleId) continue;
    const double c = number(r, "confidence", 0);
    r["hitCount"] = std::max<std::int64_t>(0, static_cast<std::int64_t>(number(r, "hitCount", 0)) - 1);
    // Takes off 0.2 but stops at 0.3: 0.75 becomes 0.55 and 0.4 becomes 0.3. The outer min keeps a
    // rule already below 0.3 from being raised to it.
    r["confidence"] = money::roundCents(std::min(c, std::max(0.3, c - 0.2)));
    out.penalised = true;
    break;
  }
  Json mem = memoryOf(memory);
  Json c = correction.is_object() ? correction : Json::object();
  // A rule id or time supplied with the correction takes precedence over the arguments.
  if (!c.contains("ruleId")) c["ruleId"] = std::string(ruleId);
  if (!c.contains("at")) c["at"] = std::string(atIso);
  Json list = mem.contains("corrections") && mem["corrections"].is_array() ? mem["corrections"] : Json::array();
  list.push_back(std::move(c));
  mem["corrections"] = lastOf(list, kMaxCorrections);
  mem["updatedAt"] = std::string(atIso);
  out.memory = std::move(mem);
  return out;
}

// ---------------------------------------------------------------------------------------------------------

Json learnedRulesView(const store::Record& session, std::string_view todayIso) {
  Json rules = normaliseLearnedRules(arrayOr(session, "reglesQualif"));
  // The pointers refer into rules, which must not be changed until the rows are built.
  std::vector<const Json*> order;
  bool anyApplied = false;
  for (const auto& r : rules) {
    order.push_back(&r);
    anyApplied = anyApplied || r["hitCount"].get<std::int64_t>() > 0;
  }
  // Most used first; the stable sort keeps rules with equal hits in their stored order.
  std::stable_sort(order.begin(), order.end(), [](const Json* a, const Json* b) {
    return (*a)["hitCount"].get<std::int64_t>() > (*b)["hitCount"].get<std::int64_t>();
  });
  const auto today = date::parseIso(todayIso.substr(0, std::min<std::size_t>(10, todayIso.size())));
  const Json pcg = arrayOr(session, "pcg");
  const auto datePart = [](const Json& r, const char* key) {
    const std::string t = text(r, key);
    // Keeps the date of a timestamp; without a "T", find returns npos and the whole text is kept.
    return t.substr(0, t.find('T'));
  };
  Json rows = Json::array();
  int greyedCount = 0;
  for (const Json* p : order) {
    const Json& r = *p;
    std::string motif = text(r, "vendorPattern");
    if (motif.empty()) motif = joined(r["tokens"].get<std::vector<std::string>>());
    const std::string source = text(r, "source");
    const char* origine = source == "ai" ? "IA" : source == "user" ? "Toi" : source == "mined" ? "Minée" : "—";
    const std::string last = datePart(r, "lastUsedAt");
    const bool neverApplied = r["hitCount"].get<std::int64_t>() == 0 && last.empty();
    // Stays false when either date is missing or unreadable, so such a rule is not greyed. Exactly
    // 30 days is not old yet; 31 is.
    bool old = false;
    if (const auto created = date::parseIso(datePart(r, "createdAt")); created && today)
      old = date::daysBetween(*created, *today) > 30;
    // Unused rules are greyed only once some rule has been applied; before that, having no hits
    // says nothing about a particular rule.
    const bool greyed = anyApplied && neverApplied && old;
    greyedCount += greyed ? 1 : 0;
    const std::string account = text(r, "account");
    rows.push_back(Json{{"id", text(r, "id")},
                        {"motif", motif},
                        {"account", account},
                        {"accountLabel", chartLabel(pcg, account)},
                        {"origine", origine},
                        {"hitCount", r["hitCount"]},
                        {"derniere", last.empty() ? "—" : last},
                        {"greyed", greyed}});
  }
  std::string header;
  // Empty when nothing is greyed; two greyed rules give "2 jamais appliquées depuis 30 j".
  if (greyedCount > 0)
    header = std::to_string(greyedCount) + " jamais appliquée" + (greyedCount > 1 ? "s" : "") + " depuis 30 j";
  return Json{{"rows", std::move(rows)}, {"header", header}};
}

}  // namespace corvanel::ledger
