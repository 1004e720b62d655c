#include "ledger/json_util.hpp"

namespace corvanel::ledger::jsonutil {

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
