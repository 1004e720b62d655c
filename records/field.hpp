#pragma once
// What every typed record is made of. A record holds the fields it models as plain members and keeps every
// other stored member in `extra`, so writing it back gives what was read:
// - a text is `std::optional<std::string>`, a number `Number`, a flag `std::optional<bool>`, a sub-record
//   `std::optional<Sub>` and a list `std::optional<std::vector<Sub>>`: absent stays absent, "" and [] stay;
// - a member stored as null or with another kind (a number where a text is expected, a list in a line) is not
//   taken by its typed field: it stays in `extra` under its own name and is written back unchanged;
// - a free member (`meta`, `par`, a text-or-null such as `validated`) is held as `Json`, undefined when absent;
// - a stored value that is no object at all (damaged or hand-edited books) gives a record with `notObject`
//   set and the value itself in `extra`: nothing typed, written back as it was.
// `extra` stays null while there is nothing to keep, so a line costs no map of its own.
// The read accessors (`…Text()`, `…Amount()`, `is…()`) read the typed field, else what `extra` kept, with the
// coercions of core/json_read.hpp, so they answer what the engine's readers answer on the stored object.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace corvanel::records {

// A stored number with its kind: an integer stays an integer (beyond 2^53 too), a double keeps its bits (-0).
class Number {
 public:
  Number() = default;
  Number(double d) : kind_(Kind::real) { v_.real = d; }  // implicit: assigned like a double
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Number(I i) {  // implicit, kept an integer
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::integer;
      v_.integer = i;
    } else {
      kind_ = Kind::unsignedInteger;
      v_.unsignedInteger = i;
    }
  }

  bool has_value() const { return kind_ != Kind::none; }
  explicit operator bool() const { return has_value(); }
  bool isInteger() const { return kind_ == Kind::integer || kind_ == Kind::unsignedInteger; }
  // As a double (0 when absent).
  double value() const;
  Json toJson() const;  // undefined when absent
  // The number a value holds, nullopt for any other kind.
  static std::optional<Number> from(const Json& v);

 private:
  enum class Kind : std::uint8_t { none, real, integer, unsignedInteger };
  union {
    double real;
    std::int64_t integer;
    std::uint64_t unsignedInteger;
  } v_{.real = 0};
  Kind kind_ = Kind::none;
};

// A free member's value while it is absent (written nowhere).
inline Json absent() { return Json(Json::value_t::discarded); }

namespace detail {

template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
};
template <class R, class T>
Field(std::string_view, T R::*) -> Field<R, T>;

// Takes a stored value into a typed field when it has the field's kind; from an rvalue, moved (only when
// taken: a value of another kind is left for `extra`).
bool take(const Json& v, std::optional<std::string>& out);
bool take(Json&& v, std::optional<std::string>& out);
bool take(const Json& v, std::optional<bool>& out);
bool take(const Json& v, Number& out);
bool take(const Json& v, Json& out);  // a free member takes any kind
bool take(Json&& v, Json& out);
template <class T>
concept Record = requires(const Json& v) {
  { T::fromJson(v) } -> std::same_as<T>;
};
template <class J, Record Sub>
bool take(J&& v, std::optional<Sub>& out) {
  if (!v.is_object()) return false;
  out = Sub::fromJson(std::forward<J>(v));
  return true;
}
template <class J, Record Sub>
bool take(J&& v, std::optional<std::vector<Sub>>& out) {
  if (!v.is_array()) return false;
  std::vector<Sub> items;
  items.reserve(v.size());
  for (auto& item : v) {
    if constexpr (std::is_rvalue_reference_v<J&&>)
      items.push_back(Sub::fromJson(std::move(item)));
    else
      items.push_back(Sub::fromJson(item));
  }
  out = std::move(items);
  return true;
}

void put(Json& o, std::string_view name, const std::optional<std::string>& f);
void put(Json& o, std::string_view name, const std::optional<bool>& f);
void put(Json& o, std::string_view name, const Number& f);
void put(Json& o, std::string_view name, const Json& f);
template <class Sub>
void put(Json& o, std::string_view name, const std::optional<Sub>& f) {
  if (f) o[std::string(name)] = f->toJson();
}
template <class Sub>
void put(Json& o, std::string_view name, const std::optional<std::vector<Sub>>& f) {
  if (!f) return;
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(f->size());
  for (const Sub& item : *f) a.push_back(item.toJson());
  o[std::string(name)] = std::move(a);
}

void keep(Json& extra, const std::string& key, Json v);

// One pass over the stored members: each goes to the typed field of its name when it has that field's kind,
// else into `extra`. Read from an rvalue, the members are moved, so a company's books are held once.
template <class R, class J, class Fields>
R read(J&& v, const Fields& fields) {
  constexpr bool moving = std::is_rvalue_reference_v<J&&>;
  R r;
  if (!v.is_object()) {
    r.notObject = true;
    r.extra = std::forward<J>(v);
    return r;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    auto&& value = *it;
    const bool taken = std::apply(
        [&](const auto&... f) {
          if constexpr (moving)
            return ((key == f.name && take(std::move(value), r.*(f.member))) || ...);
          else
            return ((key == f.name && take(value, r.*(f.member))) || ...);
        },
        fields);
    if (!taken) {
      if constexpr (moving)
        keep(r.extra, key, std::move(value));
      else
        keep(r.extra, key, value);
    }
  }
  return r;
}

// `extra` first, then every typed field that is present: a typed field set since it was read wins over the
// stored value of another kind kept under its name.
template <class R, class Fields>
Json write(const R& r, const Fields& fields) {
  if (r.notObject) return r.extra;
  Json o = r.extra.is_object() ? r.extra : Json::object();
  std::apply([&](const auto&... f) { (put(o, f.name, r.*(f.member)), ...); }, fields);
  return o;
}

template <class Fields>
std::vector<std::string_view> names(const Fields& fields) {
  return std::apply([](const auto&... f) { return std::vector<std::string_view>{f.name...}; }, fields);
}

// The engine's reads of a field: the typed value, else what `extra` kept under its name, else the fallback.
std::string textOr(const std::optional<std::string>& f, const Json& extra, std::string_view key,
                   std::string_view fallback = {});
double numberOr(const Number& f, const Json& extra, std::string_view key, double fallback = 0.0);
bool truthyOr(const std::optional<bool>& f, const Json& extra, std::string_view key);
inline bool truthyOf(const Json& f) { return json::truthy(&f); }
inline std::string textOf(const Json& f, std::string_view fallback = {}) {
  auto t = json::textFrom(f);
  return t ? std::move(*t) : std::string(fallback);
}
// The member when it is an array (an object), else a shared empty one.
const Json& arrayOf(const Json& f);
const Json& objectOf(const Json& f);

}  // namespace detail
}  // namespace corvanel::records
