#pragma once
// Minimal UTF-8 primitives shared by the JSON writer and the text helpers.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i] and advances i. An ill-formed sequence yields U+FFFD and advances by the
// maximal subpart, as the web encoding standard's UTF-8 decoder does.
char32_t next(std::string_view s, std::size_t& i);

void append(std::string& out, char32_t cp);
bool isValid(std::string_view s);
// Replaces every ill-formed sequence by U+FFFD.
std::string sanitize(std::string_view s);

std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);
// Length as JavaScript counts it (UTF-16 code units).
std::size_t utf16Length(std::string_view s);

// Order of JavaScript's default string comparison (UTF-16 code units); <0, 0, >0.
int compareCodeUnits(std::string_view a, std::string_view b);

}  // namespace corvanel::utf8
