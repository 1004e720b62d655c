#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanel::hash {

// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
std::string sha1Hex(std::string_view bytes);
// Fingerprint of a value: SHA-256 of its canonical JSON.
std::string fingerprint(const Json& value);

// 32-bit FNV-1a (offset 2166136261, prime 16777619) over the UTF-16 code units of a text, as the
// identifiers built from it (FEC lots, agent settings) were first computed in JavaScript; for ASCII text
// this is the same as hashing the bytes.
std::uint32_t fnv1a32(std::string_view utf8Text);
// Lower-case hexadecimal without leading zeros, and zero-padded to 8 digits.
std::string hexNoPad(std::uint32_t v);
std::string hex8(std::uint32_t v);

std::uint32_t crc32(std::string_view bytes, std::uint32_t seed = 0);

// Hexadecimal text of n bytes from the operating system's cryptographic source.
std::string secureRandomHex(std::size_t nBytes);

}  // namespace corvanel::hash
