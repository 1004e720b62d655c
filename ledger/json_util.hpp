#pragma once
// Small readers for stored records: stored data is never trusted, so every read says what it falls back to.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "store/record.hpp"

namespace corvanel::ledger::jsonutil {

inline bool isObject(const Json* v) { return v && v->is_object(); }
// The readers with the engine's coercions live in core (the typed records read through them too).
using json::member;
inline const Json* member(const store::Record& rec, std::string_view key) { return rec.find(key); }
inline const Json* member(const store::ChunkedObject& entries, std::string_view key) { return entries.find(key); }
inline Json* memberMut(Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
// The text of a member (numbers written as JavaScript would), else the fallback.
using json::text;
// A finite number, or a number read from French text ("1 234,56"), else the fallback.
using json::number;
using json::numberFrom;
// JavaScript truthiness of a member.
using json::truthy;
// The member when it is an array (or object), else an empty one.
Json arrayOr(const Json& obj, std::string_view key);
Json objectOr(const Json& obj, std::string_view key);
// The same without a copy, for walks over large books: the member itself, or a shared empty one.
const Json& arrayRef(const Json& obj, std::string_view key);
const Json& objectRef(const Json& obj, std::string_view key);
// The member when it is an object, else null.
Json objectOrNull(const Json& obj, std::string_view key);
// The same, moved out of a record the caller owns (a company's books can be hundreds of MB).
Json takeArray(Json& obj, std::string_view key);
Json takeObject(Json& obj, std::string_view key);
Json takeObjectOrNull(Json& obj, std::string_view key);

// The same readers over a company's record, member by member.
std::string text(const store::Record& rec, std::string_view key, std::string_view fallback = {});
double number(const store::Record& rec, std::string_view key, double fallback = 0.0);
bool truthy(const store::Record& rec, std::string_view key);
Json arrayOr(const store::Record& rec, std::string_view key);
Json objectOr(const store::Record& rec, std::string_view key);
const Json& arrayRef(const store::Record& rec, std::string_view key);
const Json& objectRef(const store::Record& rec, std::string_view key);
Json objectOrNull(const store::Record& rec, std::string_view key);

// Number read from text: spaces removed; with a comma, every point is removed and the comma becomes the
// decimal point. Empty or unreadable -> nullopt.
using json::parseFrenchNumber;

}  // namespace corvanel::ledger::jsonutil
