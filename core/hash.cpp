/*
 * Turns bytes, text and JSON values into digests, checksums and hexadecimal text. The SHA
 * functions share one OpenSSL path that ends in toHex, and fingerprint hashes the canonical JSON,
 * so the order of an object's keys does not change it. Nothing is kept between calls.
 */
#include "core/hash.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "core/utf8.hpp"

namespace corvanel::hash {

namespace {

std::string toHex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0xF];
  }
  return out;
}

std::string digestHex(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  // EVP_Digest sets len to the algorithm's real size, so only the filled part of the buffer is
  // converted.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1)
    throw std::runtime_error("digest failed");
  return toHex(out.data(), len);
}

}  // namespace

std::string sha256Hex(std::string_view bytes) { return digestHex(EVP_sha256(), bytes); }
std::string sha1Hex(std::string_view bytes) { return digestHex(EVP_sha1(), bytes); }
std::string fingerprint(const Json& value) { return sha256Hex(json::canonical(value)); }

std::uint32_t fnv1a32(std::string_view text) {
  std::uint32_t h = 2166136261u;
  const auto mix = [&h](std::uint32_t unit) {
    h ^= unit;
    h *= 16777619u;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      mix(c);
      ++i;
      continue;
    }
    const char32_t cp = utf8::next(text, i);
    // Beyond U+FFFF a character is two UTF-16 units, mixed high surrogate first: U+1F600 leaves
    // 0xF600, giving 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      mix(0xD800 + ((cp - 0x10000) >> 10));
      mix(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      mix(cp);
    }
  }
  return h;
}

std::string hexNoPad(std::uint32_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.insert(out.begin(), kHex[v & 0xF]);
    v >>= 4;
  }
  return out;
}

std::string hex8(std::uint32_t v) {
  std::string s = hexNoPad(v);
  // A 32-bit value has at most 8 digits, so the subtraction cannot wrap; 0x1f becomes 0000001f.
  return std::string(8 - s.size(), '0') + s;
}

std::uint32_t crc32(std::string_view bytes, std::uint32_t seed) {
  uLong c = seed;
  const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t left = bytes.size();
  // zlib takes a 32-bit length, so longer input goes in 1 GiB pieces, with c carrying the running
  // checksum. Empty input returns the seed.
  while (left > 0) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    c = ::crc32(c, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

std::string secureRandomHex(std::size_t nBytes) {
  std::vector<unsigned char> buf(nBytes);
  // Throwing on failure keeps the zero-filled buffer from being returned as random.
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return toHex(buf.data(), buf.size());
}

}  // namespace corvanel::hash
