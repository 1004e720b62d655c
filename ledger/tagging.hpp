#pragma once
// Automatic tagging of bank-line entries with a property, a loan and a rental unit, from the user rules,
// the loans' patterns and numbers, and keyword indexes built from the properties and loans.
#include "core/json.hpp"

namespace corvanel::ledger {}  // namespace corvanel::ledger
