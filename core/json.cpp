#include "core/json.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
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

void newline(std::string& out, const StringifyOptions& o, int depth) {
  if (o.indent <= 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(o.indent * depth), ' ');
}

void write(std::string& out, const Json& v, const StringifyOptions& o, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      integerTo(out, v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      integerTo(out, v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? formatNumber(d) : "null";
      return;
    }
    case Json::value_t::string:
      quoteTo(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, o, depth + 1);
        write(out, item, o, depth + 1);
      }
      newline(out, o, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(v.size());
      for (const auto& kv : v.get_ref<const Json::object_t&>())
        if (!kv.second.is_discarded()) members.push_back(&kv);
      if (o.sortKeys)
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return utf8::compareCodeUnits(a->first, b->first) < 0; });
      if (members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, o, depth + 1);
        quoteTo(out, kv->first);
        out.push_back(':');
        if (o.indent > 0) out.push_back(' ');
        write(out, kv->second, o, depth + 1);
      }
      newline(out, o, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void stringifyTo(std::string& out, const Json& value, const StringifyOptions& options) {
  write(out, value, options, 0);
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

std::optional<Json> parse(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

Json undefined() { return Json(Json::value_t::discarded); }
bool isUndefined(const Json& value) { return value.is_discarded(); }

}  // namespace corvanel::json
