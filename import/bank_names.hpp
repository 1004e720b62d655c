#pragma once
// How a bank account is named on screen: the user's label, else its connector, else its bank (by name or
// by the code of the French bank-code table, read from the statement or from the IBAN).
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanel::import {

// The bank-code table's name for a five-digit code, or empty.
std::string knownBankName(std::string_view code);
// A statement's bank name: the table's, else "Banque {code}", "Banque —" without a code.
std::string bankNameForCode(std::string_view code);
// A connector provider's display name ("qonto" -> "Qonto"), or empty for an unknown provider.
std::string providerDisplayName(std::string_view provider);
// The name shown for a bank account; "Compte {ordinal}" or "Compte" when nothing else names it.
std::string bankDisplayName(const Json& account, std::optional<int> ordinal = std::nullopt);

}  // namespace corvanel::import
