#pragma once
// Text helpers: the single-byte decoders of the web encoding standard, accent folding, case mapping,
// French collation and French number formatting for messages.
#include <optional>
#include <string>
#include <string_view>

namespace corvanel::text {

enum class Charset { utf8, windows1252, iso885915 };

// Charset of an encoding label as the web encoding standard resolves it ("latin1", "ISO-8859-1", "ascii",
// "us-ascii", "cp1252" -> windows-1252; "iso-8859-15", "l9" -> ISO-8859-15; "utf-8", "utf8" -> UTF-8).
// "latin9" is not one of the standard's labels and is refused, as TextDecoder refuses it.
// Case and surrounding white space are ignored; nullopt for a label it does not know.
std::optional<Charset> charsetFromLabel(std::string_view label);
const char* charsetName(Charset c);  // "utf-8", "windows-1252", "iso-8859-15"

// Bytes to UTF-8. Single-byte charsets use the standard's mapping tables (windows-1252 maps 0x80–0x9F to
// € ‚ ƒ … and leaves 0x81, 0x8D, 0x8F, 0x90, 0x9D as the C1 controls). UTF-8 is lenient: every ill-formed
// sequence becomes U+FFFD. A UTF-8 byte-order mark is not removed here.
std::string decode(std::string_view bytes, Charset charset);
// UTF-8 to a single-byte charset; characters it cannot hold become '?'.
std::string encode(std::string_view utf8Text, Charset charset);

// Removes diacritics: canonical decomposition, then the combining marks U+0300–U+036F dropped
// ("Réglé à Noël" -> "Regle a Noel"). Other characters are kept.
std::string foldAccents(std::string_view s);
// Locale-independent full case mapping, as JavaScript's toLowerCase / toUpperCase.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Trims Unicode white space at both ends, as JavaScript's String.prototype.trim.
std::string trim(std::string_view s);

// French collation order (ICU, locale "fr"): <0, 0, >0. Safe to call from any thread.
int compareFr(std::string_view a, std::string_view b);

// French number text for messages: thousands grouped by U+202F, decimal comma, "-" for negatives.
// The value is first rounded to the requested decimals (halves toward +infinity); -0 prints as 0.
std::string formatNumber(double x, int decimals);
// Amount in euros: formatNumber(x, 2) + U+00A0 + "€" ("1 234,56 €").
std::string formatMoney(double x);
// Percentage: formatNumber(x * 100, decimals) + U+00A0 + "%".
std::string formatPercent(double ratio, int decimals);

}  // namespace corvanel::text
