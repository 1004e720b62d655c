/*
 * Reads one member at a time from a JSON object or a company record and puts a fallback in place
 * of a member that is absent or of the wrong type. The Ref readers hand back the member itself or
 * a shared empty value, the Or readers copy it, and the take readers move it out of an object the
 * caller owns. A reference obtained here lasts only as long as the record it points into stays
 * alive and unchanged.
 */
#include "ledger/json_util.hpp"

namespace corvanel::ledger::jsonutil {

namespace {
// A function-local static outlives every caller, so arrayRef can return a reference even when
// there is no member to refer to.
const Json& emptyArray() {
  static const Json empty = Json::array();
  return empty;
}
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}
}  // namespace

std::string text(const store::Record& rec, std::string_view key, std::string_view fallback) {
  const Json* v = rec.find(key);
  if (!v) return std::string(fallback);
  auto t = json::textFrom(*v);
  return t ? std::move(*t) : std::string(fallback);
}

double number(const store::Record& rec, std::string_view key, double fallback) {
  const Json* v = rec.find(key);
  return v ? numberFrom(*v).value_or(fallback) : fallback;
}

bool truthy(const store::Record& rec, std::string_view key) { return json::truthy(rec.find(key)); }

const Json& arrayRef(const store::Record& rec, std::string_view key) {
  const Json* v = rec.find(key);
  return v && v->is_array() ? *v : emptyArray();
}

const Json& objectRef(const store::Record& rec, std::string_view key) {
  const Json* v = rec.find(key);
  return v && v->is_object() ? *v : emptyObject();
}

Json arrayOr(const store::Record& rec, std::string_view key) { return arrayRef(rec, key); }
Json objectOr(const store::Record& rec, std::string_view key) { return objectRef(rec, key); }

// Null instead of an empty object lets the caller tell an absent member from one that is present
// but empty.
Json objectOrNull(const store::Record& rec, std::string_view key) {
  const Json* v = rec.find(key);
  return v && v->is_object() ? *v : Json();
}

Json arrayOr(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_array() ? *v : Json::array();
}

Json objectOr(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_object() ? *v : Json::object();
}

const Json& arrayRef(const Json& obj, std::string_view key) {
  static const Json empty = Json::array();
  const Json* v = member(obj, key);
  return v && v->is_array() ? *v : empty;
}

const Json& objectRef(const Json& obj, std::string_view key) {
  static const Json empty = Json::object();
  const Json* v = member(obj, key);
  return v && v->is_object() ? *v : empty;
}

Json objectOrNull(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_object() ? *v : Json();
}

// The key stays in obj with a moved-from value, so read the member before taking it, or not at
// all. A member of another type is left untouched.
Json takeArray(Json& obj, std::string_view key) {
  Json* v = memberMut(obj, key);
  return v && v->is_array() ? std::move(*v) : Json::array();
}

Json takeObject(Json& obj, std::string_view key) {
  Json* v = memberMut(obj, key);
  return v && v->is_object() ? std::move(*v) : Json::object();
}

Json takeObjectOrNull(Json& obj, std::string_view key) {
  Json* v = memberMut(obj, key);
  return v && v->is_object() ? std::move(*v) : Json();
}

}  // namespace corvanel::ledger::jsonutil
