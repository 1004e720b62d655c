#pragma once
// A company's books read through their typed records: the members typed so far come back as records/ structs
// (a mistyped field name is a compile error, not a silent fallback); the others stay behind `record()`.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/company.hpp"
#include "records/years.hpp"
#include "store/record.hpp"

namespace corvanel::ledger {

class Company {
 public:
  explicit Company(const store::Record& record) : record_(record) {}

  // The members not typed yet.
  const store::Record& record() const { return record_; }

  records::CompanyIdentity identity() const;  // `societe`
  std::vector<records::FiscalYear> fiscalYears() const;  // `exercises`, in stored order
  std::optional<records::FiscalYear> fiscalYear(std::string_view id) const;
  std::string activeYearId() const;  // `activeExerciseId`
  std::map<std::string, records::ClosedYear> closedYears() const;  // `closedExercises`, by end year
  std::vector<records::Rule> rules() const;  // `rules`, in order

 private:
  const store::Record& record_;
};

}  // namespace corvanel::ledger
