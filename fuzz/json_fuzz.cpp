// The JSON reader against nlohmann's parser on any bytes: both refuse, or both build the same tree with the
// same value types (an unsigned 1, a signed 1 and 1.0 all differ here, as do 0.0 and -0.0).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/json.hpp"

using corvanel::Json;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same(*i, *j)) return false;
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> ours = corvanel::json::parse(text);
  const Json theirs = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  check(ours.has_value() == !theirs.is_discarded());
  if (ours) check(same(*ours, theirs));
  return 0;
}
