#pragma once
// The proposed entry of a bank line: what the company's loans and categorisation rules say of it.
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace corvanel::ledger {

// The proposal for `transaction` ({fitid, type, date, amount, name, memo}) of the bank account whose
// ledger account is `bankCompte`, as an entry {label, lines, …} not validated; none when nothing matches.
std::optional<Json> categorizeBankLine(const Json& session, const Json& transaction, std::string_view bankAccountId,
                                       std::string_view bankCompte);

}  // namespace corvanel::ledger
