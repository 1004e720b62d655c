#include "import/fec.hpp"

namespace corvanel::import {}  // namespace corvanel::import
