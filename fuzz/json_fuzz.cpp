// The JSON reader against nlohmann's parser on any bytes: both refuse, or both build the same tree with the
// same value types (an unsigned 1, a signed 1 and 1.0 all differ here, as do 0.0 and -0.0). Ours also
// refuses, as too deep, exactly the trees nested beyond kMaxDepth; each input is tried again wrapped in
// arrays up to just past that limit, and every tree read is written back and read again unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Levels of nested containers, without recursion (nlohmann's tree may be as deep as the input is long).
std::size_t depthOf(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *v) todo.emplace_back(&item, depth + 1);
  }
  return deepest;
}

void compare(std::string_view text) {
  corvanel::json::ParseError why;
  const std::optional<Json> ours = corvanel::json::parse(text, &why);
  const Json theirs = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (theirs.is_discarded()) {
    check(!ours);
    return;
  }
  if (depthOf(theirs) > corvanel::json::kMaxDepth) {
    check(!ours && why.tooDeep);
    return;
  }
  check(ours.has_value());
  // The recursive comparison is safe: the tree is at most kMaxDepth deep.
  check(same(*ours, theirs));
  // Written back, it reads again and writes the same text (integers beyond 2^53 and -0 settle after one pass).
  const std::string written = corvanel::json::stringify(*ours);
  const auto again = corvanel::json::parse(written);
  check(again && corvanel::json::stringify(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compare(text);
  // The same bytes one level inside, at, and one level past the limit.
  if (size > 0) {
    const std::size_t wrap = corvanel::json::kMaxDepth - 1 + data[0] % 3;
    compare(std::string(wrap, '[') + std::string(text) + std::string(wrap, ']'));
  }
  return 0;
}
