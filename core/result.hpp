#pragma once
// Refusals and findings: how the engine says no, and what the checks report. Nothing is thrown at the
// user; screens show the French message in a dialog.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace corvanel {

struct Refusal {
  std::string code;                  // upper snake case, stable for callers
  std::string message;               // French, shown as it stands
  std::vector<std::string> entries;  // keys of the entries involved, when any
  std::string title;                 // dialog title, when the operation names one

  Json toJson() const;  // {ok: false, code, message, entries[, title]}
};

// Either a value or a refusal.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Refusal r) : v_(std::move(r)) {}    // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  const Refusal& refusal() const { return std::get<Refusal>(v_); }

 private:
  std::variant<T, Refusal> v_;
};

// A success without a value.
struct Done {};

// The value of a Result bound to `var`, or its refusal returned from the enclosing function: the end of the
// hand-written `if (!r.ok()) return r.refusal();` chains.
#define CORVANEL_TRY(var, expr)                                  \
  auto var##Result_ = (expr);                                    \
  if (!var##Result_.ok()) return var##Result_.refusal();         \
  auto var = std::move(var##Result_).value()
// The refusal an `std::optional<Refusal>` check holds, returned from the enclosing function.
#define CORVANEL_CHECK(expr)                  \
  if (auto refusal_ = (expr)) return *refusal_

Refusal refuse(std::string code, std::string message, std::vector<std::string> entries = {});
// A refusal under the title of its dialog.
Refusal refuseTitled(std::string code, std::string title, std::string message, std::vector<std::string> entries = {});

enum class Severite { critique, warning, info };
const char* toString(Severite s);
std::optional<Severite> severiteFrom(std::string_view s);

struct Finding {
  Severite severite = Severite::info;
  std::string code;  // upper snake case: STOCK_NEGATIF
  std::string titre;
  std::string detail;
  std::string suggestion;

  Json toJson() const;
};

}  // namespace corvanel
