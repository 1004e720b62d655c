/*
 * Checks the text helpers against JavaScript behaviour: charset labels, decoding and encoding,
 * accent folding, case, trimming, French collation and number formatting. Each case table pairs an
 * input with its expected bytes or UTF-8 text, and one loop feeds it to the function under test.
 * Decoded text is UTF-8 throughout, so many expectations are plain literals. The collation is also
 * called from several threads at once, to show that comparisons can overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"

using namespace corvanel::text;

namespace {

// Builds strings from raw byte values. A hex escape in a literal would swallow any hex digit that
// follows it, and a C string would stop at a zero byte.
std::string bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(TextCharset, LabelsResolveAsTheEncodingStandard) {
  // Labels match whatever their case and after ASCII white space is stripped from both ends. The
  // vertical tab and the no-break space are not stripped, so those two rows find no charset.
  const struct {
    const char* label;
    std::optional<Charset> expected;
  } cases[] = {
      {"latin1", Charset::windows1252},        {"ISO-8859-1", Charset::windows1252},
      {"ascii", Charset::windows1252},         {"us-ascii", Charset::windows1252},
      {"ANSI_X3.4-1968", Charset::windows1252}, {"iso_8859-1:1987", Charset::windows1252},
      {"cp819", Charset::windows1252},         {"x-cp1252", Charset::windows1252},
      {"l9", Charset::iso885915},              {"csISOLatin9", Charset::iso885915},
      {"iso885915", Charset::iso885915},       {"unicode-1-1-utf-8", Charset::utf8},
      {"\t UTF8\r\n", Charset::utf8},          {"x-unicode20utf8", Charset::utf8},
      // Refused by TextDecoder too: not labels, or white space the standard does not strip.
      {"latin9", std::nullopt},                {"windows1252", std::nullopt},
      {"utf8\v", std::nullopt},                {"\xC2\xA0utf8", std::nullopt},
      {"utf-16le", std::nullopt},              {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charsetFromLabel(c.label), c.expected) << c.label;
}

TEST(TextDecode, Windows1252HighControlRange) {
  std::string in;
  // The counter is an int because a signed char could not hold 0x80 to 0x9F. The bytes 0x81, 0x8D,
  // 0x8F, 0x90 and 0x9D have no printable character and map to the control code of the same
  // number, which lets the whole range survive the round trip.
  for (int b = 0x80; b <= 0x9F; ++b) in.push_back(static_cast<char>(b));
  const std::string expected =
      "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ";
  EXPECT_EQ(decode(in, Charset::windows1252), expected);
  EXPECT_EQ(encode(expected, Charset::windows1252), in);
  EXPECT_EQ(decode("\xE9t\xE9 \xA4\xFF", Charset::windows1252), "été ¤ÿ");
}

TEST(TextDecode, Iso885915DiffersFromLatin1AtEightPlaces) {
  // The first eight rows are the places where the two charsets disagree on a printable character.
  // 0xA5 and 0xE9 are controls that agree, and 0x80 shows the other difference: a control code in
  // one, the euro sign in the other.
  const struct {
    unsigned char byte;
    const char* iso885915;
    const char* windows1252;
  } cases[] = {{0xA4, "€", "¤"}, {0xA6, "Š", "¦"}, {0xA8, "š", "¨"}, {0xB4, "Ž", "´"}, {0xB8, "ž", "¸"},
               {0xBC, "Œ", "¼"}, {0xBD, "œ", "½"}, {0xBE, "Ÿ", "¾"}, {0xA5, "¥", "¥"}, {0xE9, "é", "é"},
               {0x80, "\u0080", "€"}};
  for (const auto& c : cases) {
    const std::string b(1, static_cast<char>(c.byte));
    // The cast to int makes a failure print the byte as a number instead of a raw character.
    EXPECT_EQ(decode(b, Charset::iso885915), c.iso885915) << int{c.byte};
    EXPECT_EQ(decode(b, Charset::windows1252), c.windows1252) << int{c.byte};
    EXPECT_EQ(encode(c.iso885915, Charset::iso885915), b) << int{c.byte};
  }
}

TEST(TextEncode, UnmappableBecomesQuestionMark) {
  // One question mark stands for one code point, not for each UTF-8 byte: the emoji takes four
  // bytes yet gives a single mark. The literals are split after \xFF because the b would otherwise
  // be read as part of the escape.
  const struct {
    const char* in;
    Charset charset;
    std::string out;
  } cases[] = {
      {"¤ € Ÿ", Charset::iso885915, bytes({'?', ' ', 0xA4, ' ', 0xBE})},
      {"\u0080", Charset::windows1252, "?"},  // 0x80 holds the euro sign there
      {"\u0080", Charset::iso885915, bytes({0x80})},
      {"日本 😀", Charset::windows1252, "?? ?"},
      {"a\xFF" "b", Charset::windows1252, "a?b"},
      {"a\xFF" "b", Charset::utf8, "a\uFFFD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in, c.charset), c.out) << c.in;
}

TEST(TextDecode, Utf8IsLenientLikeTextDecoder) {
  // Expected values from TextDecoder("utf-8") in Node.js, apart from the byte-order mark it strips.
  const std::string r = "\uFFFD";
  // One replacement covers the longest prefix that could still have begun a valid sequence. E2 82
  // is such a prefix, so it gives one. After E0 the next byte must be at least A0, so E0 80 AF
  // fails at once and each of its three bytes gives its own.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {bytes({0xE2, 0x82}), r},                                 // truncated
      {bytes({0xE2, 0x82, 0x41}), r + "A"},                     // truncated, next byte kept
      {bytes({0xF0, 0x9F, 0x98}), r},                           // truncated four-byte
      {bytes({0xC0, 0xAF}), r + r},                             // overlong
      {bytes({0xE0, 0x80, 0xAF}), r + r + r},                   // overlong
      {bytes({0xED, 0xA0, 0x80}), r + r + r},                   // encoded surrogate
      {bytes({0xF4, 0x90, 0x80, 0x80}), r + r + r + r},         // above U+10FFFF
      {bytes({0x80, 0x41}), r + "A"},                           // stray continuation
      {bytes({0xFF}), r},
      {bytes({0xEF, 0xBB, 0xBF, 0x41}), "\xEF\xBB\xBF" "A"},  // BOM left to the caller
      {"relevé €", "relevé €"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.in, Charset::utf8), c.out);
}

TEST(TextFold, DropsCombiningMarksOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Réglé à Noël", "Regle a Noel"},
      {"ÇA ŒUVRE", "CA ŒUVRE"},       // ligatures are not decomposed
      {"ø Æ ß ﬁ", "ø Æ ß ﬁ"},         // no canonical decomposition
      {"Å", "A"},                     // angstrom sign decomposes to A + ring
      {"x\u0301\u20DD", "x\u20DD"},   // marks outside U+0300–U+036F stay
      {"e\u0301", "e"},
      {"plain ascii", "plain ascii"},
  };
  for (const auto& c : cases) EXPECT_EQ(foldAccents(c.in), c.out) << c.in;
}

TEST(TextCase, FullMappingAsJavaScript) {
  // Full mapping can change the length and look at the context: ß becomes two letters, İ becomes i
  // plus a combining dot, and the last sigma of a word takes its final form, so ΣΑΣ gives σας.
  const struct {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"ß", "ß", "SS"},        {"straße", "straße", "STRASSE"}, {"ΣΑΣ", "σας", "ΣΑΣ"},
      {"İ", "i\u0307", "İ"},   {"ﬁ", "ﬁ", "FI"},                {"ŉ", "ŉ", "ʼN"},
      {"ÉCOLE", "école", "ÉCOLE"}, {"Ǆ", "ǆ", "Ǆ"},              {"Mixed 42", "mixed 42", "MIXED 42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
  }
}

TEST(TextTrim, JavaScriptWhiteSpace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u00A0\uFEFF\u202F\u2028\u3000 a b\t\u1680\u2000\u200A\u205F\u2029\n\v\f\r", "a b"},
      {"\u0085a\u180E\u200B", "\u0085a\u180E\u200B"},  // NEL, MVS and ZWSP are not white space
      {" \t ", ""},
      {"", ""},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextCollation, FrenchOrderMatchesLocaleCompare) {
  // Order given by Node.js: words.sort((a, b) => a.localeCompare(b, "fr")).
  const std::vector<std::string> expected = {
      "-a",   "10",   "9",    "a",    "A",     "à",     "a-b",   "ab",    "b",    "ça",
      "caz",  "cote", "Cote", "coté", "côte",  "Côte",  "côté",  "cz",    "eleve", "Eleve",
      "élève", "Émile", "Ezra", "oeuf", "Oeuf", "œuf",  "zèbre", "zoe",   "Zoé"};
  // Start from a shuffled order. Because the sort is stable, neighbours such as a and A would stay
  // swapped if the comparison wrongly called them equal.
  std::vector<std::string> words = expected;
  std::reverse(words.begin(), words.end());
  std::rotate(words.begin(), words.begin() + 7, words.end());
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return compareFr(a, b) < 0; });
  EXPECT_EQ(words, expected);

  // Composed and decomposed spellings of the same letter must tie, although their bytes differ.
  EXPECT_EQ(compareFr("e\u0301", "é"), 0);
  EXPECT_EQ(compareFr("", ""), 0);
  EXPECT_LT(compareFr("", "a"), 0);
  EXPECT_GT(compareFr("f", "é"), 0);
}

TEST(TextCollation, UsableFromSeveralThreads) {
  std::vector<std::thread> threads;
  // One slot per thread, so the threads write without a lock. Each takes t by value because the
  // loop goes on changing it.
  std::vector<int> failures(4, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&failures, t] {
      for (int k = 0; k < 2000; ++k)
        if (compareFr("côte", "coté") <= 0 || compareFr("élève", "Émile") >= 0) ++failures[t];
    });
  }
  // Join before reading the counts: it orders the writes before the reads, and destroying a thread
  // that is still joinable ends the program.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(TextFormat, FrenchNumbers) {
  // U+202F groups thousands; values rounded as Math.round(x * 10^d) / 10^d.
  const struct {
    // The sign is decided after rounding: -0.004 becomes zero and loses its minus. Grouping also
    // follows rounding: 999.995 goes up to 1000.00 and gains a separator. The double nearest 1e23
    // lies slightly below it, yet the text expected is a 1 followed by zeros.
    double x;
    int decimals;
    const char* out;
  } cases[] = {
      {1234.56, 2, "1\u202F234,56"},
      {-1234.5, 2, "-1\u202F234,50"},
      {0, 2, "0,00"},
      {-0.0, 2, "0,00"},
      {-0.004, 2, "0,00"},
      {-0.5, 0, "0"},
      {1e6, 0, "1\u202F000\u202F000"},
      {0.125, 2, "0,13"},
      {-0.125, 2, "-0,12"},
      {1.005, 2, "1,00"},
      {-2.5, 0, "-2"},
      {999.995, 2, "1\u202F000,00"},
      {123456789.125, 2, "123\u202F456\u202F789,13"},
      {-1234567.891, 1, "-1\u202F234\u202F567,9"},
      {123, 0, "123"},
      {1234, 0, "1\u202F234"},
      {0.07, 3, "0,070"},
      {1e23, 0, "100\u202F000\u202F000\u202F000\u202F000\u202F000\u202F000\u202F000"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.x, c.decimals), c.out) << c.x << " " << c.decimals;
}

TEST(TextFormat, MoneyAndPercent) {
  // Percentages take a ratio: 0.1234 becomes 12.34 and shows as 12,3 with one decimal. A no-break
  // space, U+00A0, keeps the sign on the line of its number.
  const struct {
    std::string got;
    const char* out;
  } cases[] = {
      {formatMoney(-1234.5), "-1\u202F234,50\u00A0€"},
      {formatMoney(0.005), "0,01\u00A0€"},
      {formatMoney(-0.001), "0,00\u00A0€"},
      {formatPercent(0.1234, 1), "12,3\u00A0%"},
      {formatPercent(0.2, 0), "20\u00A0%"},
      {formatPercent(-0.05, 2), "-5,00\u00A0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.out);
}
