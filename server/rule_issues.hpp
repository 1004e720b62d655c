#pragma once
// The patterns that stopped on the work limit in the last categorisation pass of each company, kept for the
// rules screen, which names them as rules to fix. Held in memory: the next pass finds them again.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ledger/categorise.hpp"
#include "store/context.hpp"

namespace corvanel::server {

class RuleIssues {
 public:
  void set(const std::string& companyId, std::vector<ledger::RuleIssue> issues) {
    std::lock_guard lock(mutex_);
    byCompany_[companyId] = std::move(issues);
  }
  std::vector<ledger::RuleIssue> get(const std::string& companyId) const {
    std::lock_guard lock(mutex_);
    auto it = byCompany_.find(companyId);
    return it == byCompany_.end() ? std::vector<ledger::RuleIssue>{} : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ledger::RuleIssue>> byCompany_;
};

// The issues of the server run by this context.
RuleIssues& ruleIssuesOf(store::Context& ctx);

}  // namespace corvanel::server
