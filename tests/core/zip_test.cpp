/*
 * Checks the stored-only zip writer byte by byte, then with an independent reader. The main test
 * walks the archive from front to back: local headers with their data, the central directory, then
 * the end record. Offsets noted in the first pass are compared with those the directory states.
 * Other tests cover repeatable output, an empty archive and the sizes refused, and the last one
 * hands a real file to Python when it is installed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/hash.hpp"
#include "core/zip.hpp"

using corvanel::zip::Entry;
using corvanel::zip::writeStored;

namespace {

// Reads a little-endian number of up to four bytes, starting from the highest. The unsigned cast
// prevents sign extension, and at() throws if a truncated archive ends too early.
std::uint32_t le(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int k = width - 1; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(k)));
  return v;
}

// A name and a content with multi-byte characters show that lengths count bytes, and an empty file
// covers zero length.
const std::vector<Entry> kEntries = {
    {"relevé/été.txt", "Solde au 31/12 : 1 234,56 €\n"},
    {"vide.txt", ""},
};

// One header as read back from the bytes; `central` selects the central directory layout.
struct Header {
  // The fields with a default of 0 exist only in the central layout and keep it for a local
  // header.
  std::uint32_t signature, crc, compressed, size, offset = 0, external = 0;
  std::uint16_t madeBy = 0, needed, flags, method, time, date, extra, comment = 0;
  std::string name;
  std::size_t end;
};

// Both layouts share a 26-byte block, which the central one precedes with a version and follows
// with 14 more bytes. The name therefore starts 30 bytes into a local header and 46 into a central
// one.
Header readHeader(const std::string& b, std::size_t at, bool central) {
  Header h{};
  h.signature = le(b, at, 4);
  std::size_t p = at + 4;
  if (central) {
    h.madeBy = static_cast<std::uint16_t>(le(b, p, 2));
    p += 2;
  }
  h.needed = static_cast<std::uint16_t>(le(b, p, 2));
  h.flags = static_cast<std::uint16_t>(le(b, p + 2, 2));
  h.method = static_cast<std::uint16_t>(le(b, p + 4, 2));
  h.time = static_cast<std::uint16_t>(le(b, p + 6, 2));
  h.date = static_cast<std::uint16_t>(le(b, p + 8, 2));
  h.crc = le(b, p + 10, 4);
  h.compressed = le(b, p + 14, 4);
  h.size = le(b, p + 18, 4);
  const std::uint32_t nameLen = le(b, p + 22, 2);
  h.extra = static_cast<std::uint16_t>(le(b, p + 24, 2));
  p += 26;
  if (central) {
    h.comment = static_cast<std::uint16_t>(le(b, p, 2));
    // The four bytes skipped here are the disk number and the internal attributes.
    h.external = le(b, p + 6, 4);
    h.offset = le(b, p + 10, 4);
    p += 14;
  }
  h.name = b.substr(p, nameLen);
  // This is the true end only while the extra field and the comment are empty, which the callers
  // check.
  h.end = p + nameLen;
  return h;
}

}  // namespace

TEST(ZipStored, HeadersDescribeEachEntry) {
  const std::string z = writeStored(kEntries);
  std::vector<std::size_t> localOffsets;
  std::size_t at = 0;
  for (const auto& e : kEntries) {
    const Header h = readHeader(z, at, false);
    EXPECT_EQ(h.signature, 0x04034b50u);
    EXPECT_EQ(h.needed, 20);
    EXPECT_EQ(h.flags, 0x0800);  // UTF-8 names
    EXPECT_EQ(h.method, 0);
    EXPECT_EQ(h.time, 0);
    // Packed as year since 1980 in the high bits, month times 32, then day: 0 + 32 + 1 = 0x21.
    EXPECT_EQ(h.date, 0x0021);  // 1980-01-01
    EXPECT_EQ(h.crc, corvanel::hash::crc32(e.data));
    EXPECT_EQ(h.compressed, e.data.size());
    EXPECT_EQ(h.size, e.data.size());
    EXPECT_EQ(h.extra, 0);
    EXPECT_EQ(h.name, e.name);
    EXPECT_EQ(z.substr(h.end, e.data.size()), e.data);
    localOffsets.push_back(at);
    at = h.end + e.data.size();
  }
  EXPECT_EQ(kEntries[1].data.size(), 0u);
  EXPECT_EQ(corvanel::hash::crc32(""), 0u);

  const std::size_t directory = at;
  for (std::size_t k = 0; k < kEntries.size(); ++k) {
    const Header h = readHeader(z, at, true);
    EXPECT_EQ(h.signature, 0x02014b50u);
    EXPECT_EQ(h.madeBy, 20);  // MS-DOS, 2.0
    EXPECT_EQ(h.needed, 20);
    EXPECT_EQ(h.flags, 0x0800);
    EXPECT_EQ(h.date, 0x0021);
    EXPECT_EQ(h.crc, corvanel::hash::crc32(kEntries[k].data));
    EXPECT_EQ(h.size, kEntries[k].data.size());
    EXPECT_EQ(h.extra, 0);
    EXPECT_EQ(h.comment, 0);
    EXPECT_EQ(h.external, 0u);
    EXPECT_EQ(h.offset, localOffsets[k]);
    EXPECT_EQ(h.name, kEntries[k].name);
    at = h.end;
  }

  // The end record is 22 bytes without a comment. Stop here on a mismatch, since the reads below
  // rely on that position.
  ASSERT_EQ(z.size(), at + 22);
  EXPECT_EQ(le(z, at, 4), 0x06054b50u);
  EXPECT_EQ(le(z, at + 8, 2), kEntries.size());
  EXPECT_EQ(le(z, at + 10, 2), kEntries.size());
  EXPECT_EQ(le(z, at + 12, 4), at - directory);
  EXPECT_EQ(le(z, at + 16, 4), directory);
  EXPECT_EQ(le(z, at + 20, 2), 0u);
}

TEST(ZipStored, SameInputSameBytes) {
  EXPECT_EQ(writeStored(kEntries), writeStored(kEntries));
  const std::string empty = writeStored({});
  EXPECT_EQ(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipStored, RefusesWhatNeedsZip64) {
  // 65535 is the largest value of the 16-bit entry count and is reserved to announce Zip64, so
  // 65534 entries is the most a plain archive can hold.
  std::vector<Entry> many(65535, Entry{"a", ""});
  EXPECT_THROW(writeStored(many), std::length_error);
  many.pop_back();
  EXPECT_NO_THROW(writeStored(many));
  EXPECT_THROW(writeStored({Entry{std::string(65536, 'n'), ""}}), std::length_error);
}

TEST(ZipStored, PythonZipfileReadsIt) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem = "corvanel_zip_test_" + std::to_string(::getpid());
  const auto archive = dir / (stem + ".zip");
  const auto listing = dir / (stem + ".txt");
  {
    // The inner block closes the stream, so the bytes are on disk before Python opens the file.
    std::ofstream f(archive, std::ios::binary);
    f << writeStored(kEntries);
  }
  // Prints each name and its content length; UTF-8 names are only decoded as such when bit 11 is set.
  const std::string cmd =
      "python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
      "open(sys.argv[2],\"w\",encoding=\"utf-8\").write(\"\".join(\"%s:%d\\n\" % (n, len(z.read(n))) "
      "for n in z.namelist()))' '" +
      archive.string() + "' '" + listing.string() + "'";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(listing, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Clean up before the assertions, because a failed ASSERT leaves the test at once.
  std::filesystem::remove(archive);
  std::filesystem::remove(listing);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(got, "relevé/été.txt:" + std::to_string(kEntries[0].data.size()) + "\nvide.txt:0\n");
}
