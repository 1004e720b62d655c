#include "ledger/categorise.hpp"

namespace corvanel::ledger {

// Loans and rules are matched by the rules engine; until a company has one, a line gets no proposal.
std::optional<Json> categorizeBankLine(const Json& session, const Json& transaction, std::string_view bankAccountId,
                                       std::string_view bankCompte) {
  (void)session;
  (void)transaction;
  (void)bankAccountId;
  (void)bankCompte;
  return std::nullopt;
}

}  // namespace corvanel::ledger
