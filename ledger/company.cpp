/*
 * Decodes the company's stored JSON into typed records on each call. Nothing is cached, and the
 * values returned are copies, so changing one leaves the books as they were.
 */
#include "ledger/company.hpp"

#include "ledger/json_util.hpp"

namespace corvanel::ledger {

records::CompanyIdentity Company::identity() const { return records::CompanyIdentity::fromJson(record_.get("societe")); }

std::vector<records::FiscalYear> Company::fiscalYears() const {
  std::vector<records::FiscalYear> out;
  for (const auto& y : jsonutil::arrayRef(record_, "exercises")) out.push_back(records::FiscalYear::fromJson(y));
  return out;
}

std::optional<records::FiscalYear> Company::fiscalYear(std::string_view id) const {
  // Stays empty for an empty id, even when a stored year has no id either. The loop runs to the
  // end, which is what lets a later duplicate win.
  std::optional<records::FiscalYear> found;
  // The last of a repeated id, as the engine has always read it.
  for (const auto& y : jsonutil::arrayRef(record_, "exercises"))
    if (!id.empty() && jsonutil::text(y, "id") == id) found = records::FiscalYear::fromJson(y);
  return found;
}

std::string Company::activeYearId() const { return jsonutil::text(record_, "activeExerciseId"); }

std::map<std::string, records::ClosedYear> Company::closedYears() const {
  std::map<std::string, records::ClosedYear> out;
  // The map sorts the years by their text key, whatever the order in the stored object.
  for (const auto& [year, v] : jsonutil::objectRef(record_, "closedExercises").items()) out.emplace(year, records::ClosedYear::fromJson(v));
  return out;
}

std::vector<records::Rule> Company::rules() const {
  std::vector<records::Rule> out;
  for (const auto& r : jsonutil::arrayRef(record_, "rules")) out.push_back(records::Rule::fromJson(r));
  return out;
}

}  // namespace corvanel::ledger
