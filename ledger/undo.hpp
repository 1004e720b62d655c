#pragma once
// Undoing a step: the company the step touched goes back to its state before it; every other company, and
// what happened to this one through another path, is left alone. The log only grows: the restored
// differences are written as new records carrying the step's label.
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/undo_stack.hpp"

namespace corvanel::ledger {

struct UndoResult {
  store::Workspace workspace;
  bool clearHistory = false;  // a declaration stands in the way: the whole history goes
};

// Refusals: "Annulation impossible" when a year was declared since the step (clearHistory is then set on
// the refusal's side by the caller through `declaredSince`), or when a year was closed since it (reopen first).
// `beforeClosed`: the closed years before the step, as stored or as a step keeps them.
bool declaredSince(const Json& beforeClosed, const store::Record* now);
Result<store::Workspace> applyUndo(const store::Workspace& ws, const store::UndoStep& step, const Author& author,
                                   const OpContext& ctx);

}  // namespace corvanel::ledger
