#include "ledger/fiscal_years.hpp"

#include "ledger/json_util.hpp"

namespace corvanel::ledger {

std::string isoDateOf(std::string_view d) {
  if (d.size() >= 8 && d.find('-') == std::string_view::npos) {
    bool digits = true;
    for (std::size_t i = 0; i < 8; ++i) digits = digits && d[i] >= '0' && d[i] <= '9';
    if (digits)
      return std::string(d.substr(0, 4)) + "-" + std::string(d.substr(4, 2)) + "-" + std::string(d.substr(6, 2));
  }
  return std::string(d.substr(0, 10));
}

std::optional<std::string> closedYearOf(std::string_view date, const Json& closed) {
  if (!closed.is_object() || date.size() < 8) return std::nullopt;
  const std::string iso = isoDateOf(date);
  for (const auto& [year, v] : closed.items()) {
    const std::string start = jsonutil::text(v, "fiscalYearStart");
    const std::string end = jsonutil::text(v, "fiscalYearEnd");
    if (!start.empty() && !end.empty() && start <= iso && iso <= end) return year;
  }
  for (const auto& [year, v] : closed.items()) {
    const bool bounded = !jsonutil::text(v, "fiscalYearStart").empty() && !jsonutil::text(v, "fiscalYearEnd").empty();
    if (!bounded && year == iso.substr(0, 4)) return year;
  }
  return std::nullopt;
}

}  // namespace corvanel::ledger
