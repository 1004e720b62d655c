#pragma once
// Readers for stored JSON with the engine's coercions: stored data is never trusted, so every read says what
// it falls back to. The ledger's `jsonutil` and the typed records read through these same functions.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanel::json {

// The member of an object, else nullptr (also when `obj` is no object).
inline const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A value's text: a string, a number written as JavaScript would; anything else -> nullopt.
std::optional<std::string> textFrom(const Json& v);
// The text of a member, else the fallback.
std::string text(const Json& obj, std::string_view key, std::string_view fallback = {});

// Number read from text: spaces removed; with a comma, every point is removed and the comma becomes the
// decimal point. Empty or unreadable -> nullopt.
std::optional<double> parseFrenchNumber(std::string_view s);
// A finite number, or a number read from French text ("1 234,56"), else nullopt.
std::optional<double> numberFrom(const Json& v);
// The same of a member, else the fallback.
double number(const Json& obj, std::string_view key, double fallback = 0.0);

// JavaScript truthiness (absent and undefined are false).
bool truthy(const Json* v);
bool truthy(const Json& obj, std::string_view key);

}  // namespace corvanel::json
