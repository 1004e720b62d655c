#include "ledger/tagging.hpp"

namespace corvanel::ledger {}  // namespace corvanel::ledger
