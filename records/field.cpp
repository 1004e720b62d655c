/*
 * Converts between stored JSON values and typed record fields. The read template offers a stored
 * member to take, and a refused one goes to keep; the write template starts from the kept members
 * and lets put lay the present fields over them. The textOr family then answers reads from the
 * field first and the kept members second.
 */
#include "records/field.hpp"

namespace corvanel::records {

// Integers beyond 2^53 may be rounded here (9007199254740993 gives 9007199254740992), so writing
// back goes through toJson instead.
double Number::value() const {
  switch (kind_) {
    case Kind::real: return v_.real;
    case Kind::integer: return static_cast<double>(v_.integer);
    case Kind::unsignedInteger: return static_cast<double>(v_.unsignedInteger);
    case Kind::none: break;
  }
  return 0.0;
}

Json Number::toJson() const {
  switch (kind_) {
    case Kind::real: return Json(v_.real);
    case Kind::integer: return Json(v_.integer);
    case Kind::unsignedInteger: return Json(v_.unsignedInteger);
    case Kind::none: break;
  }
  return json::undefined();
}

// Signed and unsigned stay apart because sameStored compares JSON types. A text such as "12" gives
// nullopt.
std::optional<Number> Number::from(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float: return Number(v.get<double>());
    case Json::value_t::number_integer: return Number(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return Number(v.get<std::uint64_t>());
    default: return std::nullopt;
  }
}

namespace detail {

bool take(const Json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// The kind is tested before anything is moved, so a refused value is still whole when read hands
// it to keep.
bool take(Json&& v, std::optional<std::string>& out) {
  if (!v.is_string()) return false;
  out = std::move(v.get_ref<std::string&>());
  return true;
}

bool take(const Json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool take(const Json& v, Number& out) {
  const auto n = Number::from(v);
  if (!n) return false;
  out = *n;
  return true;
}

bool take(const Json& v, Json& out) {
  out = v;
  return true;
}

bool take(Json&& v, Json& out) {
  out = std::move(v);
  return true;
}

// An absent field writes nothing, which lets a value of another kind, copied from extra under the
// same name, survive.
void put(Json& o, std::string_view name, const std::optional<std::string>& f) {
  if (f) o[std::string(name)] = *f;
}

void put(Json& o, std::string_view name, const std::optional<bool>& f) {
  if (f) o[std::string(name)] = *f;
}

void put(Json& o, std::string_view name, const Number& f) {
  if (f) o[std::string(name)] = f.toJson();
}

void put(Json& o, std::string_view name, const Json& f) {
  if (!json::isUndefined(f)) o[std::string(name)] = f;
}

void keep(Json& extra, const std::string& key, Json v) {
  if (!extra.is_object()) extra = Json::object();
  extra[key] = std::move(v);
}

std::string textOr(const std::optional<std::string>& f, const Json& extra, std::string_view key,
                   std::string_view fallback) {
  return f ? *f : json::text(extra, key, fallback);
}

// A typed NaN or infinity gives the fallback; extra is not consulted then.
double numberOr(const Number& f, const Json& extra, std::string_view key, double fallback) {
  if (!f) return json::number(extra, key, fallback);
  const double d = f.value();
  return std::isfinite(d) ? d : fallback;
}

bool truthyOr(const std::optional<bool>& f, const Json& extra, std::string_view key) {
  return f ? *f : json::truthy(extra, key);
}

// The result may refer to f itself, so f must outlive it.
const Json& arrayOf(const Json& f) {
  static const Json empty = Json::array();
  return f.is_array() ? f : empty;
}

const Json& objectOf(const Json& f) {
  static const Json empty = Json::object();
  return f.is_object() ? f : empty;
}

}  // namespace detail
}  // namespace corvanel::records
