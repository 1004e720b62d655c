#pragma once
// The entries a module computes (depreciation, loan interest, VAT settlement, closing, …) are ODs of the module's
// `source`, keyed by the module: regenerating replaces each one in place, adds the new ones and removes those the
// module no longer produces in the scope it regenerated, all through the entry writer in one edit, so closed
// years, checked entries and the log apply to them as to any entry.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/workspace.hpp"

namespace corvanel::ledger {

struct GeneratedScope {
  // Only the source's ODs dated within [start, end] (ISO days, inclusive) are the module's to remove; empty
  // bounds: all of them.
  std::string start, end;
};

struct GeneratedReport {
  int added = 0, replaced = 0, removed = 0, unchanged = 0;
};

// The edits that make the source's ODs in `scope` those of `generated`, each of which must carry its `id`
// (the module's key, stable from one run to the next): the writer's edits and what they do. A generated OD is
// given the source; one without id, or two with the same id, is refused.
Result<std::pair<EntryEdits, GeneratedReport>> generatedEdits(const store::Record& session, std::string_view source,
                                                              std::vector<Json> generated, const GeneratedScope& scope = {});

// The same, written: one change of the books (or the writer's refusal, e.g. an OD of a closed year).
Result<std::pair<store::Workspace, GeneratedReport>> replaceGenerated(const store::Workspace& ws, const std::string& id,
                                                                      std::string_view source, std::vector<Json> generated,
                                                                      const Author& author, const OpContext& ctx,
                                                                      const GeneratedScope& scope = {});

}  // namespace corvanel::ledger
