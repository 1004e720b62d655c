#pragma once
// The demonstration company a new user opens from the start screen without typing anything: an SCI at
// corporate tax with one year of books. Its bank lines are generated from a small table of operations, so
// that modules landing later (buildings, loans, partners…) enrich it by adding rows, not literals.
#include "ledger/companies.hpp"

namespace corvanel::ledger {

inline constexpr const char* kDemoSessionId = "sess_demo_sci";

// The demonstration company's session record (already in its normalised shape once passed through
// normaliseSession).
Json demoSession();

// Adds the demonstration company (normalised) and makes it active; when it is already there, only makes
// it active, so what the user changed in it is kept.
Result<Created> addDemoCompany(const store::Workspace& ws, const OpContext& ctx);

}  // namespace corvanel::ledger
