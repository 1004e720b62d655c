#include "core/json.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvanel::json {

std::string formatNumber(double x) {
  if (std::isnan(x)) return "NaN";
  if (x == 0.0) return "0";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  std::string out;
  if (x < 0) {
    out.push_back('-');
    x = -x;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e±X.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // x = 0.digits × 10^n
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

namespace {

void quoteTo(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII runs (most of any text) are appended whole.
    std::size_t run = i;
    while (run < s.size()) {
      const unsigned char r = static_cast<unsigned char>(s[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t start = i;
      const char32_t cp = utf8::next(s, i);
      if (cp == utf8::kReplacement && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
        utf8::append(out, cp);
      else
        out.append(s.substr(start, i - start));
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Integers beyond 2^53 are not exact in JavaScript: print them as the double JavaScript would hold.
template <typename Int>
void integerTo(std::string& out, Int v) {
  constexpr Int kSafe = Int{1} << 53;
  const bool unsafe = v > kSafe || (std::is_signed_v<Int> && v < Int{0} - kSafe);
  if (unsafe) {
    out += formatNumber(static_cast<double>(v));
  } else {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

// Writes a scalar and returns true, or returns false for a container (the caller opens it).
bool scalarTo(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      integerTo(out, v.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      integerTo(out, v.get<std::uint64_t>());
      return true;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? formatNumber(d) : "null";
      return true;
    }
    case Json::value_t::string:
      quoteTo(out, v.get_ref<const std::string&>());
      return true;
    case Json::value_t::array:
    case Json::value_t::object:
      return false;
  }
  return true;
}

using Member = Json::object_t::value_type;

// The open containers live on a stack of our own: a tree of any depth is written without recursion.
class Writer {
 public:
  Writer(std::string& out, const StringifyOptions& o) : out_(out), o_(o) {}

  void run(const Json& root) {
    value(root);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const std::string* key = nullptr;
      const Json* next = nullptr;
      if (f.array) {
        if (f.index < f.array->size()) next = &(*f.array)[f.index++];
      } else if (f.sorted) {
        if (f.index < f.end) {
          const Member* m = sorted_[f.index++];
          key = &m->first;
          next = &m->second;
        }
      } else {
        while (f.it != f.object->end() && f.it->second.is_discarded()) ++f.it;
        if (f.it != f.object->end()) {
          key = &f.it->first;
          next = &f.it->second;
          ++f.it;
        }
      }
      const bool isArray = f.array != nullptr;
      const int depth = static_cast<int>(stack_.size());
      if (!next) {
        // Closed; an object whose members are all undefined is written {}.
        if (f.first) {
          out_ += isArray ? "[]" : "{}";
        } else {
          newline(depth - 1);
          out_.push_back(isArray ? ']' : '}');
        }
        if (f.sorted) sorted_.resize(f.base);
        stack_.pop_back();
        continue;
      }
      out_.push_back(f.first ? (isArray ? '[' : '{') : ',');
      f.first = false;
      newline(depth);
      if (key) {
        quoteTo(out_, *key);
        out_.push_back(':');
        if (o_.indent > 0) out_.push_back(' ');
      }
      value(*next);  // may push: f is not used after this
    }
  }

 private:
  struct Frame {
    const Json::array_t* array = nullptr;
    const Json::object_t* object = nullptr;
    Json::object_t::const_iterator it;  // map order
    bool sorted = false;                // code-unit order: members in sorted_[base, end)
    std::size_t index = 0;
    std::size_t base = 0;
    std::size_t end = 0;
    bool first = true;
  };

  void value(const Json& v) {
    if (scalarTo(out_, v)) return;
    if (v.is_array()) {
      const auto& array = v.get_ref<const Json::array_t&>();
      if (array.empty()) {
        out_ += "[]";
        return;
      }
      Frame f;
      f.array = &array;
      stack_.push_back(f);
      return;
    }
    const auto& object = v.get_ref<const Json::object_t&>();
    Frame f;
    f.object = &object;
    f.it = object.begin();
    if (o_.sortKeys) {
      f.sorted = true;
      f.base = sorted_.size();
      for (const auto& kv : object)
        if (!kv.second.is_discarded()) sorted_.push_back(&kv);
      f.index = f.base;
      f.end = sorted_.size();
      std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(f.base), sorted_.end(),
                [](const Member* a, const Member* b) { return utf8::compareCodeUnits(a->first, b->first) < 0; });
    }
    stack_.push_back(f);
  }

  void newline(int depth) {
    if (o_.indent <= 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(o_.indent * depth), ' ');
  }

  std::string& out_;
  const StringifyOptions& o_;
  std::vector<Frame> stack_;
  std::vector<const Member*> sorted_;  // members of the open sorted objects, innermost last
};

}  // namespace

void stringifyTo(std::string& out, const Json& value, const StringifyOptions& options) {
  if (scalarTo(out, value)) return;
  Writer(out, options).run(value);
}

std::string stringify(const Json& value, const StringifyOptions& options) {
  std::string out;
  stringifyTo(out, value, options);
  return out;
}

std::string canonical(const Json& value) { return stringify(value, StringifyOptions{0, true}); }

std::string quote(std::string_view text) {
  std::string out;
  quoteTo(out, text);
  return out;
}

namespace {

// The reader builds the very tree nlohmann's DOM parser builds (same value types, same acceptance, last
// duplicate key wins) without its per-character lexer: string runs are copied in one piece, members of
// sorted objects are appended at the end of the map, arrays are allocated once at their final size, and
// nesting lives on an explicit stack. Unlike nlohmann it refuses nesting beyond kMaxDepth.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  std::optional<Json> run();
  bool tooDeep() const { return tooDeep_; }
  std::size_t offset(std::string_view text) const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(p_) - text.data());
  }

 private:
  struct Frame {
    Json::object_t* object = nullptr;  // the open container is an object…
    Json::array_t* array = nullptr;    // …or an array, whose items wait in pending_ from base on
    std::size_t base = 0;
  };

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool string(std::string_view& out, std::string& buffer);
  bool escape(std::string& buffer);
  bool number(Json& out);
  bool literal(std::string_view word);
  Json& place(Json&& value);

  const unsigned char* p_;
  const unsigned char* end_;
  Json root_;
  std::vector<Frame> stack_;
  std::vector<Json> pending_;  // items of the open arrays, innermost last
  std::string_view key_;       // member waiting for its value
  std::string keyBuffer_;
  std::string valueBuffer_;
  bool tooDeep_ = false;
};

// Any byte of the word below 0x20, '"', '\\' or from 0x80 on.
inline bool hasSpecialByte(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t zeroQuote = (quote - kOnes) & ~quote;
  const std::uint64_t zeroBackslash = (backslash - kOnes) & ~backslash;
  return ((control | zeroQuote | zeroBackslash | w) & kHigh) != 0;
}

// Length of the well-formed UTF-8 sequence opening at p (lead byte from 0x80 on), 0 if ill-formed.
inline std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const auto avail = static_cast<std::size_t>(end - p);
  auto in = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

inline int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// p_ is on the opening quote. Without escapes the text is a view of the input; with escapes it is decoded
// into buffer and out views that.
bool Reader::string(std::string_view& out, std::string& buffer) {
  const unsigned char* const start = ++p_;
  bool escaped = false;
  const unsigned char* run = start;  // start of the bytes not yet copied to buffer
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      if (hasSpecialByte(w)) break;
      p_ += 8;
    }
    if (p_ == end_) return false;
    const unsigned char c = *p_;
    if (c == '"') break;
    if (c == '\\') {
      if (!escaped) {
        buffer.clear();
        escaped = true;
      }
      buffer.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (!escape(buffer)) return false;
      run = p_;
    } else if (c < 0x20) {
      return false;
    } else if (c >= 0x80) {
      const std::size_t n = utf8Length(p_, end_);
      if (n == 0) return false;
      p_ += n;
    } else {
      ++p_;
    }
  }
  if (escaped) {
    buffer.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    out = buffer;
  } else {
    out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  }
  ++p_;
  return true;
}

// p_ is on the backslash; appends the decoded character.
bool Reader::escape(std::string& buffer) {
  if (end_ - p_ < 2) return false;
  const unsigned char c = p_[1];
  p_ += 2;
  switch (c) {
    case '"': buffer.push_back('"'); return true;
    case '\\': buffer.push_back('\\'); return true;
    case '/': buffer.push_back('/'); return true;
    case 'b': buffer.push_back('\b'); return true;
    case 'f': buffer.push_back('\f'); return true;
    case 'n': buffer.push_back('\n'); return true;
    case 'r': buffer.push_back('\r'); return true;
    case 't': buffer.push_back('\t'); return true;
    case 'u': break;
    default: return false;
  }
  auto unit = [&]() -> int {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  };
  const int first = unit();
  if (first < 0) return false;
  char32_t cp = static_cast<char32_t>(first);
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    const int second = unit();
    if (second < 0xDC00 || second > 0xDFFF) return false;
    cp = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
  } else if (first >= 0xDC00 && first <= 0xDFFF) {
    return false;
  }
  utf8::append(buffer, cp);
  return true;
}

// Integers without fraction or exponent stay integers while they fit (unsigned when not negative, signed
// when negative); everything else is a double, and one that overflows to infinity is refused.
bool Reader::number(Json& out) {
  const unsigned char* const start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
  std::uint64_t magnitude = 0;
  bool fits = true;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      fits = fits && !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
             !__builtin_add_overflow(magnitude, static_cast<unsigned>(*p_ - '0'), &magnitude);
      ++p_;
    }
  }
  const unsigned char* const intEnd = p_;
  bool integer = true;
  if (p_ != end_ && *p_ == '.') {
    integer = false;
    ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  const unsigned char* const mantissaEnd = p_;
  long long exponent = 0;  // saturated: only its sign matters beyond a few hundred
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integer = false;
    ++p_;
    bool expNegative = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) expNegative = *p_++ == '-';
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (expNegative) exponent = -exponent;
  }
  if (integer && fits) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      out = Json(static_cast<Json::number_unsigned_t>(magnitude));
      return true;
    }
    if (magnitude <= kMinMagnitude) {
      out = Json(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude));
      return true;
    }
  }
  double d = 0;
  const auto r = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Zero or infinity once rounded: which one follows from the decimal exponent of the first significant
    // digit, far from zero either way.
    long long position = intEnd - start - (negative ? 1 : 0);
    const unsigned char* q = negative ? start + 1 : start;
    for (; q != mantissaEnd && (*q == '0' || *q == '.'); ++q)
      if (*q == '0') --position;
    if (position + exponent > 0) return false;
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || !std::isfinite(d)) {
    return false;
  }
  out = Json(static_cast<Json::number_float_t>(d));
  return true;
}

bool Reader::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
    return false;
  p_ += word.size();
  return true;
}

// Puts a value into the open container (or at the root) and returns where it now lives.
Json& Reader::place(Json&& value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  const Frame& top = stack_.back();
  if (top.array) return pending_.emplace_back(std::move(value));
  // Hinted at the end: a key that sorts after the last one (the stored order) is appended without a search;
  // any other is searched for as by an ordinary insertion. The value is assigned afterwards so that a
  // repeated key takes the last value.
  Json::object_t& members = *top.object;
  const auto it = members.emplace_hint(members.end(), std::piecewise_construct, std::forward_as_tuple(key_),
                                       std::forward_as_tuple());
  it->second = std::move(value);
  return it->second;
}

std::optional<Json> Reader::run() {
  // A leading byte-order mark is skipped; a first byte 0xEF that does not open one is an error.
  if (p_ != end_ && *p_ == 0xEF) {
    if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return std::nullopt;
    p_ += 3;
  }
  for (;;) {
    // A value is expected.
    skipSpace();
    if (p_ == end_) return std::nullopt;
    switch (*p_) {
      case '{': {
        if (stack_.size() >= kMaxDepth) {
          tooDeep_ = true;
          return std::nullopt;
        }
        ++p_;
        Json& slot = place(Json(Json::value_t::object));
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          break;
        }
        stack_.push_back(Frame{slot.get_ptr<Json::object_t*>(), nullptr, 0});
        goto member;
      }
      case '[': {
        if (stack_.size() >= kMaxDepth) {
          tooDeep_ = true;
          return std::nullopt;
        }
        ++p_;
        Json& slot = place(Json(Json::value_t::array));
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          break;
        }
        stack_.push_back(Frame{nullptr, slot.get_ptr<Json::array_t*>(), pending_.size()});
        continue;
      }
      case '"': {
        std::string_view s;
        if (!string(s, valueBuffer_)) return std::nullopt;
        Json value(Json::value_t::string);
        value.get_ref<std::string&>().assign(s);
        place(std::move(value));
        break;
      }
      case 't':
        if (!literal("true")) return std::nullopt;
        place(Json(true));
        break;
      case 'f':
        if (!literal("false")) return std::nullopt;
        place(Json(false));
        break;
      case 'n':
        if (!literal("null")) return std::nullopt;
        place(Json(nullptr));
        break;
      default: {
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return std::nullopt;
        Json value;
        if (!number(value)) return std::nullopt;
        place(std::move(value));
        break;
      }
    }

    // A value is complete: close what it completes, then go on to the next item or member.
    for (;;) {
      skipSpace();
      if (stack_.empty()) {
        // A NUL byte ends the text as the end of input does (what nlohmann accepts).
        if (p_ == end_ || *p_ == '\0') return std::move(root_);
        return std::nullopt;
      }
      if (p_ == end_) return std::nullopt;
      const Frame top = stack_.back();
      const unsigned char c = *p_++;
      if (c == ',') {
        if (top.array) goto next_value;
        goto member;
      }
      if (top.array && c == ']') {
        top.array->reserve(pending_.size() - top.base);
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(top.base);
        std::move(first, pending_.end(), std::back_inserter(*top.array));
        pending_.erase(first, pending_.end());
        stack_.pop_back();
        continue;
      }
      if (top.object && c == '}') {
        stack_.pop_back();
        continue;
      }
      return std::nullopt;
    }

  member:
    // A member's key and its colon; its value follows.
    skipSpace();
    if (p_ == end_ || *p_ != '"' || !string(key_, keyBuffer_)) return std::nullopt;
    skipSpace();
    if (p_ == end_ || *p_ != ':') return std::nullopt;
    ++p_;
  next_value:;
  }
}

}  // namespace

std::optional<Json> parse(std::string_view text, ParseError* error) {
  Reader reader(text);
  auto value = reader.run();
  if (!value && error) *error = ParseError{reader.tooDeep(), reader.offset(text)};
  return value;
}

std::string ParseError::message() const {
  if (tooDeep)
    return "Le JSON imbrique plus de " + std::to_string(kMaxDepth) + " niveaux de tableaux ou d'objets (octet " +
           std::to_string(offset) + ") : il est refusé.";
  return "Le JSON est mal formé (octet " + std::to_string(offset) + ").";
}

Json undefined() { return Json(Json::value_t::discarded); }
bool isUndefined(const Json& value) { return value.is_discarded(); }

}  // namespace corvanel::json
