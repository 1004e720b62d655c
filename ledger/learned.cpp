#include "ledger/learned.hpp"

namespace corvanel::ledger {}  // namespace corvanel::ledger
