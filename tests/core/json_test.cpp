/*
 * Checks how JSON is written: numbers as JavaScript prints them, stringify with and without
 * indentation, the canonical form and the fingerprint taken from a tree. Expected texts are exact,
 * because a single different byte in stored or hashed JSON matters. A short test covers refused
 * input, and the last one writes trees far deeper than the reader accepts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/hash.hpp"
#include "core/json.hpp"

using corvanel::Json;
namespace json = corvanel::json;

// ECMAScript switches to an exponent from 1e21 upward and below 1e-6, so 1e20 and 0.000001 stay in
// plain decimals while 1e21 and 1e-7 do not. Negative zero loses its sign.
TEST(Json, NumbersPrintAsECMAScript) {
  // Right-hand sides are String(x) in Node.js.
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {100000, "100000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "0"},
      {123e-20, "1.23e-18"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {123456789.123456789, "123456789.12345679"},
      {1e20, "100000000000000000000"},
      {1.23e21, "1.23e+21"},
      {-1e-7, "-1e-7"},
      {4.35, "4.35"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {-1234.5, "-1234.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::formatNumber(c.in), c.out) << c.out;
}

TEST(Json, StringifyLikeJsonStringify) {
  Json j = Json::object();
  j["z"] = 1.0;  // a double holding an integer prints without ".0"
  j["nan"] = std::numeric_limits<double>::quiet_NaN();
  j["gone"] = json::undefined();
  // Where an undefined member makes its key vanish, an undefined array element must become null,
  // or the elements after it would shift.
  j["list"] = Json::array({json::undefined(), true, nullptr});
  j["big"] = 9007199254740993LL;  // beyond 2^53: printed as the double JavaScript holds
  j["s"] = "tab\t\"q\" \x01 \xE2\x80\xA8 \xC3\xA9";
  EXPECT_EQ(json::stringify(j),
            R"({"big":9007199254740992,"list":[null,true,null],"nan":null,"s":"tab\t\"q\" \u0001 )"
            "\xE2\x80\xA8 \xC3\xA9\",\"z\":1}");

  const Json nested = Json::parse(R"({"a":[1,{"b":2}],"c":{},"d":[]})");
  // The 2 is the number of spaces per level. Empty containers stay on one line.
  EXPECT_EQ(json::stringify(nested, {2, false}),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(Json, CanonicalFormAndFingerprint) {
  EXPECT_EQ(corvanel::hash::fingerprint(Json::parse(R"({"b":1,"a":[3,1]})")),
            "468c44ebcccfafbdabaf7388deae06cf9c9299b606ed0fe9e77085a954af40f1");

  // Keys in UTF-16 code-unit order: U+FF01 sorts after U+1F600 (whose lead surrogate is D83D).
  Json v = Json::object();
  v["\xC3\xA9"] = 1;
  v["e"] = 2;
  v["\xF0\x9F\x98\x80"] = 3;
  v["\xEF\xBC\x81"] = 4;
  v["Z"] = 5;
  v["a"] = Json::object({{"y", nullptr}, {"x", Json::array({1.5, -0.0, 1e21})}, {"u", json::undefined()}});
  v["s"] = "tab\t\"q\" \x01 \xE2\x80\xA8 \xC3\xA9";
  EXPECT_EQ(json::canonical(v),
            "{\"Z\":5,\"a\":{\"x\":[1.5,0,1e+21],\"y\":null},\"e\":2,\"s\":\"tab\\t\\\"q\\\" \\u0001 \xE2\x80\xA8 "
            "\xC3\xA9\",\"\xC3\xA9\":1,\"\xF0\x9F\x98\x80\":3,\"\xEF\xBC\x81\":4}");
  EXPECT_EQ(corvanel::hash::fingerprint(v), "4154527bbb8eac7858e1e972ef6b9727dfd108e93cf408500efc5a6e232278aa");
}

TEST(Json, ParseNeverThrows) {
  EXPECT_FALSE(json::parse("{\"a\":").has_value());
  EXPECT_FALSE(json::parse("\"\xFF\"").has_value());  // ill-formed UTF-8
  // Numbers are printed by value and not as they were typed: 1.0 comes back as 1 and -0 as 0.
  const auto parsed = json::parse("[1.0, 2, -0, 1e-7]");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(json::stringify(*parsed), "[1,2,0,1e-7]");
}

// Trees built in code are not bounded by the reader: the writer keeps its own stack, for both orders.
TEST(Json, WritesAnyDepthWithoutRecursion) {
  constexpr int kDepth = 100'000;
  Json arrays = Json::array();
  Json objects = 1;
  for (int i = 0; i < kDepth; ++i) {
    Json a = Json::array();
    // Moving the inner tree keeps each step cheap; copying it would repeat the whole depth built
    // so far on every pass.
    a.push_back(std::move(arrays));
    arrays = std::move(a);
    Json o = Json::object();
    // An undefined member at each level checks that skipping it leaves no stray comma, however
    // deep the writer is.
    o["b"] = json::undefined();
    o["a"] = std::move(objects);
    objects = std::move(o);
  }
  // arrays began as an empty array, so it has kDepth + 1 levels, while objects began as the scalar
  // 1 and has kDepth.
  EXPECT_EQ(json::stringify(arrays), std::string(kDepth + 1, '[') + std::string(kDepth + 1, ']'));
  std::string chain;
  for (int i = 0; i < kDepth; ++i) chain += "{\"a\":";
  chain += "1" + std::string(kDepth, '}');
  EXPECT_EQ(json::stringify(objects), chain);
  EXPECT_EQ(json::canonical(objects), chain);

  Json mixed = Json::object({{"z", Json::array({1, Json::object(), Json::array()})}, {"gone", json::undefined()}});
  // An object whose sole member is undefined must print as {}, with no line break inside, just
  // like an empty one.
  mixed["a"] = Json::object({{"u", json::undefined()}});
  EXPECT_EQ(json::stringify(mixed, {1, true}), "{\n \"a\": {},\n \"z\": [\n  1,\n  {},\n  []\n ]\n}");
}
