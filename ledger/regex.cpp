/*
 * Rewrites a JavaScript pattern into PCRE2 syntax, compiles it and runs yes/no searches under a
 * bounded amount of work. The JsRegex constructor reads the flags, passes the pattern through
 * translate, then compiles the result; a failure at any of these stages leaves code_ null and puts
 * a French reason in error_. search picks the JIT code or the interpreter and reduces PCRE2's
 * return codes to match, noMatch or limit. Match blocks belong to the calling thread, while the
 * compiled pattern is shared by copies of a JsRegex.
 */
#include "ledger/regex.hpp"

// Must come before pcre2.h: it makes the unsuffixed pcre2_ names stand for the 8-bit library,
// which fits the UTF-8 byte strings handled here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>

namespace corvanel::ledger {

namespace {

// Work bounds of one search. A bank label is short: real patterns need a few hundred steps at most.
constexpr uint32_t kMatchLimit = 200000;
// Bounds nested backtracking in the interpreter. PCRE2 ignores this limit and the heap limit when
// it runs JIT code, where the match limit and the JIT stack do the bounding.
constexpr uint32_t kDepthLimit = 2000;
constexpr uint32_t kHeapLimitKiB = 4096;

// What JavaScript's \s covers beyond ASCII, in the escapes PCRE2 reads with ALT_BSUX.
constexpr std::string_view kUnicodeSpaces =
    "\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects hex digits already checked with isHex and does not test them again. c | 0x20 folds A–F
// onto a–f, so "1F" gives 1 × 16 + 15 = 31. Callers pass at most six digits, which fits an
// unsigned.
unsigned hexValue(std::string_view h) {
  unsigned v = 0;
  for (char c : h) v = v * 16 + static_cast<unsigned>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

std::string hex4(unsigned v) {
  static const char* digits = "0123456789abcdef";
  std::string s = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

// Length of a valid quantifier {n}, {n,}, {n,m} starting at p, else 0.
std::size_t braceQuantifier(std::string_view s, std::size_t p) {
  // p is the position of the opening brace, so the scan starts one further. {2,5} gives 5 and {2,}
  // gives 4, while {,3} fails on the missing first number and gives 0, which leaves it as plain
  // text in JavaScript.
  std::size_t i = p + 1;
  const std::size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == start) return 0;
  if (i < s.size() && s[i] == ',') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '}') return i + 1 - p;
  return 0;
}

struct Translation {
  std::string out;
  std::string error;  // French, empty on success
};

// JavaScript pattern -> PCRE2 pattern of the same meaning (see the header for what differs).
Translation translate(std::string_view s, bool unicode) {
  Translation t;
  std::string& o = t.out;
  o.reserve(s.size() + 16);
  // JavaScript treats \k as the letter k unless the pattern has a named group somewhere, even
  // further on, so the text is scanned before translation starts. (?<= and (?<! are look-behinds
  // and do not count.
  const bool namedGroups = [&] {
    for (std::size_t p = s.find("(?<"); p != std::string_view::npos; p = s.find("(?<", p + 1))
      if (p + 3 < s.size() && s[p + 3] != '=' && s[p + 3] != '!') return true;
    return false;
  }();
  bool inClass = false;
  // Lets the loop refuse what PCRE2 would accept as possessive: a+? goes 0, 1, 2 and passes, while
  // a++ meets the second + at 1 and fails. Code that emits an atom must set it back to 0.
  int quant = 0;            // 1 after a quantifier, 2 after its lazy mark
  const auto fail = [&](std::string why) {
    t.error = std::move(why);
    return t;
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\\') {
      quant = 0;
      if (i + 1 >= s.size()) return fail("barre oblique inverse en fin de motif");
      const char e = s[i + 1];
      i += 2;
      if (static_cast<unsigned char>(e) >= 0x80) {
        if (unicode) return fail("échappement invalide");
        o += '\\';  // PCRE2 reads an escaped non-ASCII character as itself
        o += e;
        continue;
      }
      switch (e) {
        case 's':
          // Inside a class the spaces are spliced in bare, since a nested [ would be a literal
          // bracket there; outside, they need a class of their own.
          if (inClass) {
            o += "\\s";
            o += kUnicodeSpaces;
          } else {
            o += "[\\s";
            o += kUnicodeSpaces;
            o += ']';
          }
          continue;
        case 'S':
          if (inClass) {
            o += "\\S";
          } else {
            o += "[^\\s";
            o += kUnicodeSpaces;
            o += ']';
          }
          continue;
        case 'd': case 'D': case 'w': case 'W': case 'f': case 'n': case 'r': case 't': case 'b':
          o += '\\';
          o += e;
          continue;
        case 'B':
          if (inClass) {
            if (unicode) return fail("échappement invalide");
            o += 'B';
          } else {
            o += "\\B";
          }
          continue;
        case 'v':
          // PCRE2's own \v is a whole set of vertical spaces, hence the code of the single
          // character.
          o += "\\x0b";
          continue;
        case '0':
          if (i < s.size() && isDigit(s[i])) {
            if (unicode) return fail("échappement invalide");
            o += "\\0";  // legacy octal, read the same way by PCRE2
          } else {
            o += "\\u0000";
          }
          continue;
        case 'x':
          if (i + 1 < s.size() && isHex(s[i]) && isHex(s[i + 1])) {
            o += "\\x";
            o += s.substr(i, 2);
            i += 2;
          } else {
            if (unicode) return fail("échappement \\x invalide");
            o += 'x';
          }
          continue;
        case 'u': {
          if (unicode && i < s.size() && s[i] == '{') {
            std::size_t j = i + 1;
            while (j < s.size() && isHex(s[j])) ++j;
            const std::size_t close = j;
            if (j >= s.size() || s[j] != '}' || j == i + 1 || j - i - 1 > 6)
              return fail("échappement \\u invalide");
            const unsigned v = hexValue(s.substr(i + 1, j - i - 1));
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return fail("échappement \\u invalide");
            o += "\\u{";
            o += s.substr(i + 1, j - i - 1);
            o += '}';
            i = close + 1;
            continue;
          }
          if (i + 4 <= s.size() && isHex(s[i]) && isHex(s[i + 1]) && isHex(s[i + 2]) && isHex(s[i + 3])) {
            const unsigned v = hexValue(s.substr(i, 4));
            i += 4;
            if (v >= 0xD800 && v <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' &&
                isHex(s[i + 2]) && isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5])) {
              const unsigned lo = hexValue(s.substr(i + 2, 4));
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                const unsigned cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                static const char* digits = "0123456789abcdef";
                std::string h;
                for (int shift = 20; shift >= 0; shift -= 4) h += digits[(cp >> shift) & 0xF];
                o += "\\u{" + h + "}";
                i += 6;
                continue;
              }
            }
            if (v >= 0xD800 && v <= 0xDFFF) return fail("demi-caractère \\u isolé non pris en charge");
            o += hex4(v);
            continue;
          }
          if (unicode) return fail("échappement \\u invalide");
          o += 'u';
          continue;
        }
        case 'c':
          if (i < s.size() && isAsciiLetter(s[i])) {
            o += "\\c";
            o += s[i++];
          } else {
            if (unicode) return fail("échappement \\c invalide");
            o += "\\\\c";
          }
          continue;
        case 'k':
          if (namedGroups || unicode) {
            o += "\\k";
          } else {
            o += 'k';
          }
          continue;
        case 'p': case 'P':
          if (unicode) {
            o += '\\';
            o += e;
          } else {
            o += e;
          }
          continue;
        default:
          break;
      }
      if (isDigit(e)) {  // back-reference
        if (inClass) {
          if (unicode) return fail("échappement invalide");
          o += '\\';  // octal inside a class, as JavaScript reads it
          o += e;
          continue;
        }
        o += '\\';
        o += e;
        while (i < s.size() && isDigit(s[i])) o += s[i++];
        continue;
      }
      if (isAsciiLetter(e)) {  // unknown to JavaScript: the letter itself
        if (unicode) return fail(std::string("échappement \\") + e + " inconnu");
        o += e;
        continue;
      }
      o += '\\';  // escaped punctuation is literal in both dialects
      o += e;
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;  // right after [ or [^ too: [] and [^] as JavaScript reads them
      if (c == '[') {
        o += "\\[";
      } else {
        o += c;
      }
      ++i;
      continue;
    }
    switch (c) {
      case '[':
        quant = 0;
        inClass = true;
        o += '[';
        ++i;
        // The ^ is consumed here so that a ] right behind it meets the class branch and closes the
        // class; PCRE2_ALLOW_EMPTY_CLASS makes the resulting [^] legal.
        if (i < s.size() && s[i] == '^') {
          o += '^';
          ++i;
        }
        continue;
      case '(':
        quant = 0;
        if (i + 1 < s.size() && s[i + 1] == '*') return fail("rien à répéter");
        if (i + 1 < s.size() && s[i + 1] == '?') {
          const std::string_view rest = s.substr(i + 2);
          // A list of what is let through, so PCRE2's own group forms stay out: (?i) has i after
          // the question mark, matches none of these and fails.
          const bool known = rest.starts_with(":") || rest.starts_with("=") || rest.starts_with("!") ||
                             rest.starts_with("<=") || rest.starts_with("<!") ||
                             (rest.starts_with("<") && rest.size() > 1 &&
                              (isAsciiLetter(rest[1]) || rest[1] == '_' || rest[1] == '$'));
          if (!known) return fail("groupe non reconnu");
        }
        // Only the parenthesis is emitted. The ? of (?: comes round next as if it were a
        // quantifier and sets quant to 1, and the character after it, which the check above has
        // restricted, sets it back to 0.
        o += '(';
        ++i;
        continue;
      case '*': case '+': case '?':
        if (quant == 1 && c == '?') {
          quant = 2;
        } else if (quant != 0) {
          return fail("rien à répéter");
        } else {
          quant = 1;
        }
        o += c;
        ++i;
        continue;
      case '{': {
        const std::size_t len = braceQuantifier(s, i);
        if (len) {
          if (quant != 0) return fail("rien à répéter");
          quant = 1;
          o += s.substr(i, len);
          i += len;
          continue;
        }
        if (unicode) return fail("accolade isolée");
        quant = 0;
        o += "\\{";
        ++i;
        continue;
      }
      case '}': case ']':
        if (unicode) return fail(c == '}' ? "accolade isolée" : "crochet isolé");
        quant = 0;
        o += '\\';
        o += c;
        ++i;
        continue;
      default:
        quant = 0;
        o += c;
        ++i;
        continue;
    }
  }
  if (inClass) return fail("crochet fermant manquant");
  return t;
}

std::string compileMessage(int code, std::size_t offset) {
  std::string what;
  switch (code) {
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS: what = "parenthèse fermante manquante"; break;
    case PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS: what = "parenthèse fermante en trop"; break;
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET: what = "crochet fermant manquant"; break;
    case PCRE2_ERROR_QUANTIFIER_INVALID: what = "rien à répéter"; break;
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER: what = "bornes de répétition inversées"; break;
    case PCRE2_ERROR_CLASS_RANGE_ORDER: what = "intervalle de caractères inversé"; break;
    case PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE: what = "référence à un groupe inexistant"; break;
    case PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH: what = "regard arrière de longueur variable"; break;
    case PCRE2_ERROR_END_BACKSLASH: what = "barre oblique inverse en fin de motif"; break;
    default: what = "expression mal formée"; break;
  }
  return what + " (position " + std::to_string(offset) + ")";
}

// Per-thread match state: one match block and one context with the work bounds.
struct ThreadMatch {
  // One pair of offsets is enough for a yes/no answer, and the block then serves patterns with
  // whatever number of groups.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    pcre2_set_heap_limit(c, kHeapLimitKiB);
    return c;
  }();
  ThreadMatch() = default;
  ThreadMatch(const ThreadMatch&) = delete;
  ThreadMatch& operator=(const ThreadMatch&) = delete;
  ~ThreadMatch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
  }
};

bool jitAvailable() {
  static const bool available = [] {
    uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit == 1;
  }();
  return available;
}

// Cuts at a character boundary, so a long subject is still valid UTF-8.
std::string_view capSubject(std::string_view s) {
  if (s.size() <= JsRegex::kMaxSubjectBytes) return s;
  // s[n] is the first byte left out. With a three-byte character starting at 8191, s[8192] is a
  // continuation byte, so n steps back to 8191 and the whole character is dropped.
  std::size_t n = JsRegex::kMaxSubjectBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

JsRegex::JsRegex(std::string_view pattern, std::string_view flags) {
  // Measured on the typed text, before translation can lengthen it; a single \s grows into a whole
  // class.
  if (pattern.size() > kMaxPatternBytes) {
    error_ = "motif trop long (" + std::to_string(kMaxPatternBytes) + " octets au plus)";
    return;
  }
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF |
                     PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C;
  bool unicode = false;
  std::string seen;
  for (char f : flags) {
    if (seen.find(f) != std::string::npos) {
      error_ = std::string("drapeau « ") + f + " » répété";
      return;
    }
    seen += f;
    switch (f) {
      case 'i': options |= PCRE2_CASELESS; break;
      case 'm': options |= PCRE2_MULTILINE; options &= ~PCRE2_DOLLAR_ENDONLY; break;
      case 's': options |= PCRE2_DOTALL; break;
      case 'u': unicode = true; break;
      case 'y': anchored_ = true; break;
      case 'g': case 'd': break;
      default:
        error_ = std::string("drapeau « ") + f + " » non pris en charge";
        return;
    }
  }
  Translation t = translate(pattern, unicode);
  if (!t.error.empty()) {
    error_ = std::move(t.error);
    return;
  }
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_compile_extra_options(cc, PCRE2_EXTRA_ALT_BSUX);
  // Makes CR, LF, U+2028 and U+2029 end a line for ., ^ and $, as JavaScript needs; PCRE2's
  // default is fixed when the library is built and may cover fewer.
  pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.out.data()), t.out.size(), options, &err,
                                   &offset, cc);
  pcre2_compile_context_free(cc);
  if (!code) {
    // The offset is in the translated text; it matches the typed one for every common mistake.
    error_ = compileMessage(err, offset);
    return;
  }
  // A failed JIT compilation is not an error: jit_ stays false and search uses the interpreter on
  // the same code.
  if (jitAvailable()) jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  // The deleter restores the real type behind shared_ptr<void>, which keeps pcre2.h out of the
  // header. Copies of a JsRegex share this code; PCRE2 does not change it while matching, so
  // several threads can search with it at once.
  code_ = std::shared_ptr<void>(code, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
}

JsRegex::Outcome JsRegex::search(std::string_view subject) const {
  if (!code_) return Outcome::noMatch;
  thread_local ThreadMatch tm;
  subject = capSubject(subject);
  const auto* code = static_cast<const pcre2_code*>(code_.get());
  const uint32_t options = anchored_ ? PCRE2_ANCHORED : 0;
  // The anchored flag is not honoured by JIT code compiled without it: use the interpreter then.
  const int rc = jit_ && !anchored_
                     ? pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                       options, tm.data, tm.context)
                     : pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                   options | PCRE2_NO_JIT, tm.data, tm.context);
  // 0 is also a match: PCRE2 returns it when the pattern has more groups than the single pair of
  // offsets can hold.
  if (rc >= 0) return Outcome::match;
  switch (rc) {
    case PCRE2_ERROR_NOMATCH:
      return Outcome::noMatch;
    // In these cases the search stopped with no answer, so they are kept apart from noMatch;
    // running out of memory counts among them.
    case PCRE2_ERROR_MATCHLIMIT: case PCRE2_ERROR_DEPTHLIMIT: case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT: case PCRE2_ERROR_NOMEMORY:
      return Outcome::limit;
    default:
      return Outcome::noMatch;  // text that is not UTF-8: nothing a pattern can say about it
  }
}

}  // namespace corvanel::ledger
