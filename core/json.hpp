#pragma once
// JSON as the rest of the system expects it: numbers printed exactly as ECMAScript's JSON.stringify prints
// them, and the canonical form (sorted keys, no white space) whose SHA-256 is a record's fingerprint.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// Objects keep their members sorted by key: lookups stay logarithmic in records of 100 000 entries (an
// insertion-ordered object searches linearly). Members are written in that order; "discarded" stands for
// undefined.
using Json = nlohmann::json;

namespace json {

// ECMAScript Number::toString: 1e+21, 1e-7, 100000, 0.30000000000000004; -0 -> "0".
std::string formatNumber(double x);

struct StringifyOptions {
  int indent = 0;          // 0: no white space; n: JSON.stringify(v, null, n)
  bool sortKeys = false;   // keys in UTF-16 code-unit order
};

// JSON.stringify: non-finite numbers -> null, undefined members dropped, undefined array items -> null.
// Written with a stack of its own, so any depth is written.
std::string stringify(const Json& value, const StringifyOptions& options = {});
void stringifyTo(std::string& out, const Json& value, const StringifyOptions& options = {});

// Keys sorted by code-unit order, undefined dropped, no white space.
std::string canonical(const Json& value);

// JSON string literal of a text, escaped as JSON.stringify does.
std::string quote(std::string_view text);

// Containers nested deeper than this are refused by the reader: real records nest about ten deep (an undo
// step around a company record), and every tree the reader gives back can then be walked recursively.
inline constexpr std::size_t kMaxDepth = 128;

// Why a text was not read.
struct ParseError {
  bool tooDeep = false;     // nested deeper than kMaxDepth
  std::size_t offset = 0;   // byte where reading stopped
  std::string message() const;  // French, for the user
};

// Parses JSON text; nullopt on any syntax error or nesting beyond kMaxDepth (never throws).
std::optional<Json> parse(std::string_view text, ParseError* error = nullptr);

// The undefined value of a member that must be dropped.
Json undefined();
bool isUndefined(const Json& value);

}  // namespace json
}  // namespace corvanel
