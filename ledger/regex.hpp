#pragma once
// Regular expressions as the rules are written: JavaScript's dialect (pattern text plus flags), run by PCRE2
// with a bounded amount of work, so a pattern typed by anyone can never freeze the application.
//
// The pattern is translated before PCRE2 compiles it, so that it means what it means in JavaScript:
// - `\s` / `\S` outside a class also cover the Unicode spaces (no-break spaces included), as `\s` does in
//   JavaScript; `\d`, `\w`, `\b` stay ASCII (UCP off).
// - Escapes JavaScript does not know are literal letters (`\A` is "A", `\z` is "z", `\Q`, `\h`, `\R`, `\K`…);
//   with flag u they are refused, as JavaScript refuses them. `\v` is the vertical tab, `\0` the NUL.
// - `\uXXXX` (and a surrogate pair written as two of them), `\u{…}` with flag u, `\xHH`; otherwise `\u` and
//   `\x` are the letters.
// - PCRE2-only syntax is refused: `(?>…)`, `(?|…)`, `(?i)`, `(?#…)`, `(?R)`, `(*VERB)`, possessive quantifiers.
// - `[` inside a class is a plain bracket (no POSIX `[:alpha:]`); `[]` never matches and `[^]` matches
//   anything; `$` without flag m matches only at the very end; a back-reference to a group that did not take
//   part matches the empty text.
// Accepted differences: `\S` inside a class excludes only ASCII spaces; a look-behind must have a bounded
// length; `\1`…`\9` naming no group is refused instead of read as octal; matching is by code point, not
// UTF-16 unit (only characters beyond U+FFFF notice it); case folding is Unicode's (`i`), so a few letters
// fold a little wider than in JavaScript (ſ, K); vertical tab, form feed and U+0085 also end a line for
// `.`, `^` and `$`.
// Flags: i (case-insensitive, accented letters too), m, s, u, y (anchored at the start); g and d change
// nothing for a yes/no test and are accepted. Any other letter, a repeated letter, or v (set notation, not
// supported) makes the pattern invalid, as an unknown flag does in JavaScript.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvanel::ledger {

class JsRegex {
 public:
  enum class Outcome { match, noMatch, limit };

  // Never throws: check ok(), else error() holds the French reason.
  JsRegex(std::string_view pattern, std::string_view flags);

  bool ok() const { return code_ != nullptr; }
  const std::string& error() const { return error_; }

  // Searches the subject (its first kMaxSubjectBytes). `limit` when the work bound was reached: the
  // pattern is too costly on this text and must be reported, not taken as an answer.
  Outcome search(std::string_view subject) const;
  bool matches(std::string_view subject) const { return search(subject) == Outcome::match; }

  static constexpr std::size_t kMaxPatternBytes = 4096;
  static constexpr std::size_t kMaxSubjectBytes = 8192;

 private:
  std::shared_ptr<void> code_;  // pcre2_code_8
  bool anchored_ = false;
  bool jit_ = false;
  std::string error_;
};

// The French text shown when a pattern exceeded the work bound on a line.
inline constexpr const char* kRegexLimitMessage =
    "Motif trop coûteux : la recherche a été interrompue sur ce libellé.";

}  // namespace corvanel::ledger
