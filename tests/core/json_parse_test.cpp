// The JSON reader must build exactly the tree nlohmann's parser builds, with the same value types, and
// refuse exactly what it refuses, plus nesting beyond kMaxDepth: every case is read by both and compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

using corvanel::Json;

namespace {

// The tree written with the type of every scalar (dump() prints 1 for both integer kinds, and nlohmann's ==
// takes 1 for 1.0). Iterative, so a document nested a million deep is written too.
std::string typed(const Json& root) {
  std::string out;
  // Strings, booleans and null already look different from one another in dump(), so the number
  // kinds alone need a prefix: 1 read as unsigned gives u:1, and 1.0 gives f:1.0.
  auto scalar = [&out](const Json& v) {
    switch (v.type()) {
      case Json::value_t::number_integer: out += "i:"; break;
      case Json::value_t::number_unsigned: out += "u:"; break;
      case Json::value_t::number_float: out += "f:"; break;
      default: break;
    }
    out += v.dump();
  };
  // One container still being written: next is the first child not yet visited, so the walk can
  // leave for a nested container and resume here afterwards.
  struct Open {
    const Json* value;
    Json::const_iterator next;
  };
  std::vector<Open> stack;
  // Scalars are written at once. A container writes its opening bracket and waits on the stack;
  // its children and closing bracket come from the loop below.
  auto enter = [&](const Json& v) {
    if (!v.is_structured()) return scalar(v);
    out.push_back(v.is_object() ? '{' : '[');
    stack.push_back({&v, v.cbegin()});
  };
  enter(root);
  while (!stack.empty()) {
    // This reference dies as soon as enter() pushes onto the stack, because the vector may
    // reallocate. That is why next is advanced, and the comma and key are written, before enter()
    // is called at the end of the loop, after which top is not touched again.
    Open& top = stack.back();
    if (top.next == top.value->cend()) {
      out.push_back(top.value->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    const auto it = top.next++;
    if (it != top.value->cbegin()) out.push_back(',');
    // The key goes through dump() to be quoted and escaped, so a key holding a quote or a NUL
    // cannot be mistaken for the surrounding structure.
    if (top.value->is_object()) out += Json(it.key()).dump() + ":";
    enter(*it);
  }
  return out;
}

// A refusal becomes a string as well, so one EXPECT_EQ covers both outcomes. It cannot be confused
// with a tree, since what typed() writes for a parsed document does not begin with <.
std::string ours(std::string_view text) {
  const auto j = corvanel::json::parse(text);
  return j ? typed(*j) : "<refused>";
}

// Levels of nested containers, counted without recursion ([] is 1, a scalar 0).
std::size_t depthOf(const Json& root) {
  std::size_t deepest = 0;
  // The number beside each value counts the containers around it. For [[]] the outer array is
  // stored with 0 and raises deepest to 1, then the inner one is stored with 1 and raises it to 2.
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    // The pair is copied, not bound by reference, because pop_back destroys the element on the
    // next line.
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *v) todo.emplace_back(&item, depth + 1);
  }
  return deepest;
}

std::string theirs(std::string_view text) {
  // The last argument turns exceptions off, so bad input comes back as a discarded value.
  // nlohmann's parser sets no depth limit of its own, hence the check afterwards, which turns a
  // tree deeper than kMaxDepth into the refusal expected from our reader.
  const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  return j.is_discarded() || depthOf(j) > corvanel::json::kMaxDepth ? "<refused>" : typed(j);
}

std::string printable(std::string_view text) {
  std::string out;
  // The bytes are read as unsigned: with a signed char, \xC3 would be negative and c >> 4 would
  // index before the start of kHex.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // Some inputs run to millions of bytes; the cut keeps a failure message readable.
  return out.size() > 300 ? out.substr(0, 300) + "…" : out;
}

void expectSame(std::string_view text) {
  EXPECT_EQ(ours(text), theirs(text)) << "input: " << printable(text);
}

using namespace std::string_literals;

TEST(JsonParse, AgreesWithNlohmannOnEdgeCases) {
  // Literals with the s suffix keep their embedded NUL bytes, where a plain literal would end at
  // the first one. Among the numbers, 9223372036854775808 is one past the signed range but fits
  // the unsigned kind, while 18446744073709551616 fits neither and becomes a double.
  // 9007199254740993.0 lies halfway between two doubles and rounds to the even 9007199254740992;
  // with a 1 after a thousand more zeros it lies above the middle and rounds to 9007199254740994,
  // so distant digits cannot be dropped.
  const std::vector<std::string> cases = {
      // numbers at the integer edges, signs, zeros, fractions, exponents, overflow and underflow
      "0", "-0", "0.0", "-0.0", "1", "-1", "1.0", "1e0", "1E+2", "1e-2", "-1.5e3", "123456789",
      "9223372036854775807", "9223372036854775808", "-9223372036854775807", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "99999999999999999999",
      "-18446744073709551615", "-18446744073709551616", "1e308", "1.7976931348623157e308",
      "1.7976931348623159e308", "1e309", "1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "2.4e-324",
      "2.5e-324", "1e-320", "0e999999999999999999", "0.0000e-99999", "1e99999999999999999999",
      "0.000000000000000000000000000000000000000000000001e-300", "100000000000000000000000e-400",
      "123456789012345678901234567890", "0.1", "0.30000000000000004", "3.141592653589793238462643383279",
      "2.2250738585072011e-308", "9007199254740993", "1" + std::string(400, '0'), "1" + std::string(310, '0') + ".5",
      "0." + std::string(330, '0') + "1", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "9007199254740993.0", "9007199254740993." + std::string(1000, '0') + "1", "-9007199254740993e0",
      "1.7976931348623158e308", "1797693134862315807937289714053034150799" + std::string(270, '0'), "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1.e5", "-.5",
      "1.5e3.2", "0x10", "Infinity", "NaN", "-Infinity", "1 2", "[1,]", "[01]", "[-]", "[1e]",
      // literals
      "true", "false", "null", "tru", "nul", "falsee", "True", "NULL", "nulll", "[true,false,null]",
      // strings, escapes, surrogates
      R"("")", R"("abc")", R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u20AC")", R"("\u0000")", R"("a\u0000b")",
      R"("\uD83D\uDE00")", R"("\ud83d\ude00")", R"("\uD83D")", R"("\uDE00")", R"("\uD83Dx")", R"("\uD83D\u0041")",
      R"("\uD83D\uD83D")", R"("\uDBFF\uDFFF")", R"("\uD800\uDC00")", R"("\u12")", R"("\u12G4")", R"("\x41")",
      R"("\a")", R"("\)", R"("abc)", R"(")", R"("\uD83D\)", R"("\uD83D\u")", R"("\'")",
      "\"tab\tinside\"", "\"nl\ninside\"", "\"\x01\"", "\"\x1F\"", "\"\x7F\"", "\"a\0b\""s, "\"\xC3\xA9t\xC3\xA9\"",
      "\"\xE2\x82\xAC\"", "\"\xF0\x9F\x98\x80\"", "\"\xC3\"", "\"\xC3x\"", "\"\xC0\x80\"", "\"\xC1\xBF\"",
      "\"\xE0\x80\xAF\"", "\"\xE0\xA0\x80\"", "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xEF\xBF\xBF\"",
      "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"\xBF\"", "\"\xE2\x82\"", "\"\xF0\x9F\x98\"",
      "\"" + std::string(1000, 'x') + "\"", "\"" + std::string(37, 'y') + "\\n" + std::string(21, 'z') + "\"",
      // white space, byte-order mark, end of text, NUL bytes
      "", " ", "\t\r\n", " 1 ", "\t[\n1\r,\r2 ]\n", "\f1", "\v1", "\xC2\xA0" "1", "\xEF\xBB\xBF" "1",
      "\xEF\xBB\xBF" " {} ", "\xEF\xBB\xBF", "\xEF\xBB", "\xEF", "\xEF\xBB\xBE" "1", " \xEF\xBB\xBF" "1",
      "\xEF\xBB\xBF\xEF\xBB\xBF" "1", "1 x", "{} {}", "[]]", "1\0"s, "1\0garbage"s, "[1]\0]"s, "1 \0 x"s, "\0"s,
      "\0 1"s, "[1\0]"s, "\"a\"\0"s, "// comment\n1", "/* c */ 1", "1 // c", "#1",
      // containers: empty, nested, duplicate and unsorted keys
      "[]", "{}", "[[]]", "[{}]", "{\"a\":[]}", "[ ]", "{ }", "[,]", "{,}", "[1 2]", "{\"a\" 1}", "{\"a\":}",
      "{\"a\":1,}", "{a:1}", "{'a':1}", "{\"a\":1 \"b\":2}", "{1:2}", "{\"a\":1", "[1", "[", "{", "]", "}", ":",
      ",", "{\"a\":1,\"a\":2}", "{\"a\":{\"x\":1},\"a\":[2]}", "{\"a\":[1],\"a\":{\"y\":true}}",
      "{\"b\":1,\"a\":2,\"c\":3,\"a\":4}", "{\"z\":1,\"y\":2,\"x\":3}", "{\"\":0,\"\":1}", "{\"A\":1,\"a\":2,\"_\":3}",
      "{\"é\":1,\"e\":2,\"\xF0\x9F\x98\x80\":3,\"\xEF\xBD\x81\":4}", "{\"a\\u0000b\":1,\"a\":2}",
      "{\"k\\n\":1,\"k\":2,\"k\\\"\":3}", "{\"bank_x::fitid2\":1,\"bank_x::fitid10\":2,\"bank_x::fitid1\":3}",
      "[[1,[2,[3,[4]]]],{\"a\":{\"b\":{\"c\":[]}}}]", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]",
      "{\"a\":1,\"b\":[true,null,{\"c\":\"d\"}],\"e\":-0.5e-3}", std::string(10000, '[') + std::string(10000, ']'),
      std::string(10000, '[') + std::string(9999, ']'), std::string(10000, '[') + std::string(10001, ']'),
  };
  for (const std::string& text : cases) expectSame(text);
}

// The total depth is depth times the containers left open by open, plus those in inner: nested(2,
// "[1,", "[]", "]") gives [1,[1,[]]], which is three levels deep. The text is built in loops, so
// large depths cost memory but no call stack.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Nesting up to the limit is read (and written back the same), one level more is refused as too deep wherever
// it happens, and a document nested half a million deep is refused without touching the call stack.
TEST(JsonParse, NestingBeyondTheLimitIsRefused) {
  constexpr std::size_t kMax = corvanel::json::kMaxDepth;
  // The accepted cases reach the limit through arrays, objects, both in turn, and an empty
  // container as the last level. The refused ones go past it by one level, also behind a sibling
  // value, or by a very wide margin.
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {nested(kMax, "[", "", "]"), true},
      {nested(kMax, "{\"a\":", "1", "}"), true},
      {nested(kMax - 1, "[", "{}", "]"), true},
      {nested(kMax / 2, "{\"a\":[", "1", "]}"), true},
      {nested(kMax + 1, "[", "", "]"), false},
      {nested(kMax, "[", "[]", "]"), false},
      {nested(kMax, "{\"a\":", "{}", "}"), false},
      {nested(kMax, "[1,", "[]", "]"), false},
      {"[[1],{\"k\":" + nested(kMax, "[", "", "]") + "}]", false},
      {nested(500'000, "[", "", "]"), false},
      {nested(500'000, "{\"a\":", "1", "}"), false},
      {std::string(500'000, '['), false},  // cut: refused for its depth before its end is seen
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that tooDeep and offset from one case cannot leak into the next.
    corvanel::json::ParseError why;
    const auto j = corvanel::json::parse(c.text, &why);
    EXPECT_EQ(j.has_value(), c.read) << printable(c.text);
    if (j) {
      // Comparing with the input itself works because the accepted texts hold no white space and
      // no object with more than one key, so neither layout nor key order can differ.
      EXPECT_EQ(corvanel::json::stringify(*j), c.text);
      EXPECT_EQ(corvanel::json::canonical(*j), c.text);
    } else {
      EXPECT_TRUE(why.tooDeep) << printable(c.text);
      // Shows that reading stopped at the offending level. The longest opening per level is the
      // five bytes {"a":, so the first level too many starts at about 5 * kMax, well under this
      // bound, while the longest text is three million bytes.
      EXPECT_LE(why.offset, 8 * kMax) << printable(c.text);
      EXPECT_NE(why.message().find("plus de 128 niveaux"), std::string::npos) << why.message();
    }
  }
  corvanel::json::ParseError why;
  // The text ends where a value is due. That is an ordinary syntax error and not a depth error,
  // reported at offset 3, just past the comma.
  EXPECT_FALSE(corvanel::json::parse("[1,", &why));
  EXPECT_FALSE(why.tooDeep);
  EXPECT_EQ(why.message(), "Le JSON est mal formé (octet 3).");
}

// Documents of every shape: nested containers, keys in and out of order and repeated, strings with escapes
// and multi-byte characters, numbers of every form, random white space.
class Generator {
 public:
  // A fixed seed replays the same documents on each run with the same standard library, so a
  // failure can be reproduced.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

  // Both bounds of the distribution are inclusive, hence n - 1. n must be at least 1: with 0 the
  // subtraction wraps and the draw covers the whole 32-bit range.
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

 private:
  void space(std::string& out) {
    static constexpr std::string_view kSpace[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += kSpace[below(7)];
  }

  void value(std::string& out, int depth) {
    // Choices 0 to 3 are scalars and 4 to 6 are containers. Beyond depth 5 the draw is limited to
    // scalars, which ends the recursion and keeps documents to six nested containers at most.
    switch (below(depth > 5 ? 4 : 7)) {
      case 0: number(out); break;
      case 1: text(out); break;
      case 2: out += std::array<const char*, 3>{"true", "false", "null"}[below(3)]; break;
      case 3: number(out); break;
      case 4:
      case 5: {
        out.push_back('[');
        const std::uint32_t n = below(6);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out.push_back(']');
        break;
      }
      default: {
        out.push_back('{');
        const std::uint32_t n = below(6);
        const bool sorted = below(2) == 0;
        for (std::uint32_t i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          space(out);
          // Each i has its own range of three numbers: 10 to 12 for i = 0, 13 to 15 for i = 1, up
          // to 22 to 24 for i = 4. The keys are therefore distinct and, all having two digits, in
          // ascending text order. The other branch draws free text, where keys may repeat or come
          // in any order.
          if (sorted)
            out += "\"k" + std::to_string(10 + i * 3 + below(3)) + "\"";
          else
            text(out);
          space(out);
          out.push_back(':');
          space(out);
          value(out, depth + 1);
        }
        out.push_back('}');
      }
    }
  }

  void number(std::string& out) {
    static constexpr std::string_view kEdges[] = {
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "-0", "0", "1e308", "1e309", "2e-324", "5e-324", "1e-400"};
    if (below(5) == 0) {
      out += kEdges[below(std::size(kEdges))];
      return;
    }
    if (below(3) == 0) out.push_back('-');
    // One time in four the integer part may reach 25 digits, past the 20 of the largest unsigned
    // 64-bit value, so it must fall back to a double. Otherwise it has at most six.
    const std::uint32_t digits = 1 + below(below(4) == 0 ? 25 : 6);
    out.push_back(below(6) == 0 ? '0' : static_cast<char>('1' + below(9)));
    // JSON forbids a digit after a leading zero, so a first 0 stays alone.
    if (out.back() != '0')
      for (std::uint32_t i = 1; i < digits; ++i) out.push_back(static_cast<char>('0' + below(10)));
    if (below(3) == 0) {
      out.push_back('.');
      for (std::uint32_t i = 0, n = 1 + below(18); i < n; ++i) out.push_back(static_cast<char>('0' + below(10)));
    }
    if (below(4) == 0) {
      out.push_back(below(2) ? 'e' : 'E');
      if (below(2)) out.push_back(below(2) ? '+' : '-');
      // Exponents run up to 699, far enough to overflow or underflow a double.
      out += std::to_string(below(2) ? below(30) : below(700));
    }
  }

  void text(std::string& out) {
    // Each piece is a complete character or a complete escape, so any sequence of them is a valid
    // string. Broken sequences are left to the mutations in the test below.
    static constexpr std::string_view kPieces[] = {
        "a", "bank_x::fitid", "Loyer janvier ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\n", "\\\"",
        "\\\\", "\\/", "\\t", "\\u00e9", "\\u0000", "\\uD83D\\uDE00", "\\u20ac", " ", "0123456789abcdef", "\x7F"};
    out.push_back('"');
    for (std::uint32_t i = 0, n = below(8); i < n; ++i) out += kPieces[below(std::size(kPieces))];
    out.push_back('"');
  }

  // Document and mutation draws share this engine, so adding, removing or reordering one draw
  // changes everything generated after it.
  std::mt19937 rng_;
};

TEST(JsonParse, AgreesWithNlohmannOnGeneratedAndMutatedDocuments) {
  Generator gen(20240611);
  // Bytes likely to change how the text is read: JSON punctuation, characters of numbers and
  // escapes, a NUL, a control character, and bytes that start, continue or cannot belong to a
  // UTF-8 sequence.
  static constexpr char kBytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', '.', 'e', 'u', ' ',
                                    '\0', '\x01', '\x80', '\xC3', '\xED', '\xEF', '\xF4', '\xFF'};
  for (int round = 0; round < 4000; ++round) {
    const std::string doc = gen.document();
    expectSame(doc);
    for (int m = 0; m < 3 && !doc.empty(); ++m) {
      std::string mutated = doc;
      // below() needs a size of at least 1, which the doc.empty() test ensures. The position is
      // always an existing byte, so an insertion goes before a byte and not at the very end.
      const std::size_t at = gen.below(static_cast<std::uint32_t>(mutated.size()));
      switch (gen.below(4)) {
        case 0: mutated[at] = kBytes[gen.below(std::size(kBytes))]; break;
        case 1: mutated.insert(at, 1, kBytes[gen.below(std::size(kBytes))]); break;
        case 2: mutated.erase(at, 1); break;
        // Keeps the first at bytes, like a document cut short; at = 0 leaves the empty text.
        default: mutated.resize(at); break;
      }
      expectSame(mutated);
    }
    // One faulty rule could fail thousands of times, so the run ends after the first round with a
    // failure.
    if (HasFailure()) break;
  }
}

}  // namespace
