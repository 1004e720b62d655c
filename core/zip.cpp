#include "core/zip.hpp"

#include <cstdint>
#include <stdexcept>

#include "core/hash.hpp"
#include "core/utf8.hpp"

namespace corvanel::zip {

namespace {

constexpr std::uint16_t kVersion = 20;        // 2.0, MS-DOS: enough for stored entries and folders
constexpr std::uint16_t kUtf8Names = 0x0800;  // general purpose bit 11
constexpr std::uint16_t kDosTime = 0;         // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;    // 1980-01-01, the earliest DOS date
// 0xFFFF and 0xFFFFFFFF are the markers that send a reader to the ZIP64 records.
constexpr std::uint64_t kMax16 = 0xFFFE;
constexpr std::uint64_t kMax32 = 0xFFFFFFFE;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

std::uint32_t checked32(std::uint64_t v, const char* what) {
  if (v > kMax32) throw std::length_error(std::string("zip: ") + what + " needs ZIP64");
  return static_cast<std::uint32_t>(v);
}

struct Central {
  std::string name;
  std::uint32_t crc;
  std::uint32_t size;
  std::uint32_t offset;
};

}  // namespace

std::string writeStored(const std::vector<Entry>& entries) {
  if (entries.size() > kMax16) throw std::length_error("zip: too many entries without ZIP64");
  std::string out;
  std::vector<Central> central;
  central.reserve(entries.size());

  for (const auto& e : entries) {
    // Bit 11 promises UTF-8 names, so an ill-formed one is repaired rather than written as is.
    std::string name = utf8::sanitize(e.name);
    if (name.size() > 0xFFFF) throw std::length_error("zip: entry name too long");
    Central c{std::move(name), hash::crc32(e.data), checked32(e.data.size(), "entry size"),
                    checked32(out.size(), "entry offset")};
    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, c.crc);
    put32(out, c.size);  // compressed
    put32(out, c.size);  // uncompressed
    put16(out, static_cast<std::uint16_t>(c.name.size()));
    put16(out, 0);  // extra field
    out += c.name;
    out += e.data;
    central.push_back(std::move(c));
  }

  const std::uint32_t directoryOffset = checked32(out.size(), "central directory offset");
  for (const auto& c : central) {
    put32(out, 0x02014b50);
    put16(out, kVersion);  // made by: MS-DOS, 2.0
    put16(out, kVersion);  // needed
    put16(out, kUtf8Names);
    put16(out, 0);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, c.crc);
    put32(out, c.size);
    put32(out, c.size);
    put16(out, static_cast<std::uint16_t>(c.name.size()));
    put16(out, 0);  // extra field
    put16(out, 0);  // comment
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, c.offset);
    out += c.name;
  }
  const std::uint32_t directorySize = checked32(out.size() - directoryOffset, "central directory size");

  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the central directory
  put16(out, static_cast<std::uint16_t>(central.size()));
  put16(out, static_cast<std::uint16_t>(central.size()));
  put32(out, directorySize);
  put32(out, directoryOffset);
  put16(out, 0);  // comment
  return out;
}

}  // namespace corvanel::zip
