/*
 * Turns loosely typed JSON values into text, numbers and truth values, with a fallback instead of
 * an error. The readers that take a key look the member up with member() and then hand the value
 * to a converter: text() to textFrom, number() to numberFrom, which passes strings on to
 * parseFrenchNumber. An absent member and an unusable one thus end in the same fallback.
 */
#include "core/json_read.hpp"

#include <cmath>
#include <cstdlib>

namespace corvanel::json {

std::optional<std::string> textFrom(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return formatNumber(v.get<double>());
  if (v.is_number()) return stringify(v);
  return std::nullopt;
}

std::string text(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* v = member(obj, key);
  if (!v) return std::string(fallback);
  // A stored empty string is returned as it is; null, booleans, arrays and objects take the
  // fallback.
  if (auto t = textFrom(*v)) return std::move(*t);
  return std::string(fallback);
}

std::optional<double> parseFrenchNumber(std::string_view s) {
  std::string t;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t.push_back(c);
  // Narrow and ordinary no-break spaces used as thousands separators.
  for (const std::string_view nb : {"\xC2\xA0", "\xE2\x80\xAF"}) {
    std::size_t p;
    while ((p = t.find(nb)) != std::string::npos) t.erase(p, nb.size());
  }
  // Without a comma a point stays decimal: "1.234,56" gives 1234.56, but "1.234" gives 1.234.
  if (t.find(',') != std::string::npos) {
    std::string u;
    for (char c : t)
      if (c != '.') u.push_back(c == ',' ? '.' : c);
    t = u;
  }
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // The whole text must be consumed: "1,2,3" becomes "1.2.3", strtod stops after "1.2", and the
  // result is nullopt.
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> numberFrom(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) return parseFrenchNumber(v.get_ref<const std::string&>());
  return std::nullopt;
}

double number(const Json& obj, std::string_view key, double fallback) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  return numberFrom(*v).value_or(fallback);
}

bool truthy(const Json* v) {
  if (!v || v->is_null() || v->is_discarded()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) {
    const double d = v->get<double>();
    return d != 0 && !std::isnan(d);
  }
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  // Arrays and objects count as true even when empty.
  return true;
}

bool truthy(const Json& obj, std::string_view key) { return truthy(member(obj, key)); }

}  // namespace corvanel::json
