#pragma once
// Opening the books of this device: the stored workspace through the normalisers, and, beside it, the head of
// each company's modification log so that a log cut at its end is noticed.
#include <optional>
#include <string>

#include "ledger/companies.hpp"
#include "ledger/json_backup.hpp"
#include "ledger/journal_log.hpp"
#include "store/context.hpp"

namespace corvanel::ledger {

store::LoadOutcome openBooks(store::Context& ctx);
std::optional<LogHead> storedLogHead(store::DeviceStore& device, const std::string& sessionId);

OpContext opContext(store::Context& ctx);

// Runs apply(workspace, op) as one change of a company, kept in the undo history under the label its outcome
// names (known once it ran: change() reads the label after the function returns). The outcome carries
// `workspace` (moved out) and `undoLabel`.
template <typename Outcome, typename F>
Result<Outcome> changeNamedByOutcome(store::Context& ctx, const std::string& sessionId, F&& apply) {
  const auto op = opContext(ctx);
  std::string label;
  Outcome out;
  auto r = ctx.change(label, sessionId, [&](const store::Workspace& ws) -> Result<store::Workspace> {
    Result<Outcome> applied = apply(ws, op);
    if (!applied.ok()) return applied.refusal();
    out = std::move(applied.value());
    label = out.undoLabel;
    return std::move(out.workspace);
  });
  if (!r.ok()) return r.refusal();
  return out;
}

// Undoes the last step of the history; returns its label. A refusal leaves the step in the history, except
// after a declaration, which empties it.
Result<std::string> undoLast(store::Context& ctx, const Author& author);
// Creates a company as one undoable change (undoing removes it); returns its id.
Result<std::string> createCompanyChange(store::Context& ctx, const NewCompany& input);
// Brings companies back from a backup as one undoable step, however many companies it replaces; the companies
// it takes away are marked in the vault's deletion registry.
Result<ImportOutcome> importBackupChange(store::Context& ctx, const Json& record, const ImportRequest& request);
// After an export that is a backup (of every company, or a quick one): the active company records when it was
// taken, which quiets the reminder. Not an undoable step.
Result<Done> noteBackupTaken(store::Context& ctx, const ExportRequest& request);
// The author of changes made on this device without a cloud account.
Author localAuthor(std::string via = "saisie", std::optional<std::string> outil = std::nullopt);

}  // namespace corvanel::ledger
