#pragma once
// The FEC (fichier des écritures comptables): reading a FEC written by any software, grouping its lines
// into entries, the import plan and its application, and writing the FEC of a fiscal year.
#include "core/json.hpp"

namespace corvanel::import {}  // namespace corvanel::import
