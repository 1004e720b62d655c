#pragma once
// Learned rules (`reglesQualif`) and the vendor memory (`comptaMemory`): rules built from repeated
// confirmations of the same vendor to the same account. The main screens' categorisation does not use them;
// the accounting connector and the VAT engine do.
#include "core/json.hpp"

namespace corvanel::ledger {}  // namespace corvanel::ledger
