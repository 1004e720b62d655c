/*
 * Checks the hashes, the generated ids and the result types against known values. Hashes and JSON
 * shapes are compared exactly, whereas random output is tested by its length, its alphabet, its
 * repeatability under one seed and the absence of duplicates.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/hash.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

using namespace corvanel;

// The text is UTF-8 but the hash steps over UTF-16 units, so \xC3\xA9 is one step with E9 and not
// two byte steps. The empty string takes no step and returns the starting value.
TEST(Hash, Fnv1aOverUtf16CodeUnits) {
  // Node.js: h ^= s.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0
  const struct {
    const char* text;
    std::uint32_t h;
  } cases[] = {
      {"", 0x811c9dc5},
      {"a", 0xe40c292c},
      {"Relev\xC3\xA9.txt::1234::20250101-20251231", 0x428b811e},
      {"BQ|12|20250102|-120", 0x6def5979},
      {"\xF0\x9F\x98\x80", 0xcb31c4b8},  // one character, two code units
  };
  for (const auto& c : cases) EXPECT_EQ(hash::fnv1a32(c.text), c.h) << c.text;
  EXPECT_EQ(hash::hexNoPad(0x0abc), "abc");
  EXPECT_EQ(hash::hex8(0x0abc), "00000abc");
}

TEST(Hash, DigestsAndCrc) {
  EXPECT_EQ(hash::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hash::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(hash::secureRandomHex(32).size(), 64u);
  EXPECT_NE(hash::secureRandomHex(16), hash::secureRandomHex(16));
}

TEST(Ids, TimedIdsCarryPrefixTimeAndRandomPart) {
  EXPECT_EQ(ids::base36(0), "0");
  EXPECT_EQ(ids::base36(35), "z");
  EXPECT_EQ(ids::base36(1767225600000), "mjuohs00");
  auto rng = ids::seededRng(42);
  const std::string id = ids::timed("sess_", 1767225600000, 6, *rng);
  EXPECT_TRUE(std::regex_match(id, std::regex("^sess_mjuohs00_[0-9a-z]{6}$"))) << id;

  // Two generators with the same seed must give the same id, which lets callers reproduce a
  // sequence.
  auto a = ids::seededRng(7), b = ids::seededRng(7);
  EXPECT_EQ(ids::randomBase36(12, *a), ids::randomBase36(12, *b));
  auto sys = ids::systemRng();
  std::set<std::string> seen;
  // Eight base-36 characters allow about 2.8e12 values, so a chance repeat among 200 draws is of
  // the order of one in a hundred million.
  for (int i = 0; i < 200; ++i) seen.insert(ids::randomBase36(8, *sys));
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Results, RefusalAndFindingShapes) {
  const Refusal r = refuse("EXERCICE_CLOS", "L\xE2\x80\x99" "exercice 2024 est cl\xC3\xB4tur\xC3\xA9.", {"bank_1::F1"});
  EXPECT_EQ(json::stringify(r.toJson()),
            "{\"code\":\"EXERCICE_CLOS\",\"entries\":[\"bank_1::F1\"],\"message\":\"L\xE2\x80\x99" "exercice 2024 est cl\xC3\xB4tur\xC3\xA9.\","
            "\"ok\":false}");
  const Result<int> ok = 3;
  // A Refusal converts implicitly into a failed Result, just as the plain 3 above converts into a
  // successful one.
  const Result<int> no = r;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 3);
  EXPECT_FALSE(no.ok());
  EXPECT_EQ(no.refusal().code, "EXERCICE_CLOS");

  const Finding f{Severite::warning, "STOCK_NEGATIF", "Stock n\xC3\xA9gatif", "d", "s"};
  EXPECT_EQ(json::stringify(f.toJson()),
            "{\"code\":\"STOCK_NEGATIF\",\"detail\":\"d\",\"severite\":\"warning\",\"suggestion\":\"s\","
            "\"titre\":\"Stock n\xC3\xA9gatif\"}");
  EXPECT_EQ(severiteFrom("critique"), Severite::critique);
  EXPECT_FALSE(severiteFrom("grave").has_value());
}
