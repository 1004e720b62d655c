/*
 * Plans the edits that bring a module's stored ODs in line with those it has just computed, then
 * writes them in one go. generatedEdits only reads the record and returns edits with their tally;
 * replaceGenerated looks the company up, asks for that plan and hands it to writeEntries. A
 * refusal at any step returns before a new workspace is produced.
 */
#include "ledger/generated.hpp"

#include <set>
#include <unordered_map>

#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"

namespace corvanel::ledger {

using namespace jsonutil;

namespace {
// ISO days sort as text, so string comparison is enough. An OD whose date reads as empty falls
// outside the scope once a start is set, but inside when only an end is.
bool inScope(const Json& od, const GeneratedScope& scope) {
  const std::string d = text(od, "date");
  return (scope.start.empty() || d >= scope.start) && (scope.end.empty() || d <= scope.end);
}
}  // namespace

Result<std::pair<EntryEdits, GeneratedReport>> generatedEdits(const store::Record& session, std::string_view source,
                                                              std::vector<Json> generated, const GeneratedScope& scope) {
  std::set<std::string> others;  // ids of the ODs that are not this module's: never replaced by it
  // Holds pointers into `session`, which must stay unchanged while they are in use. The first OD
  // with a given id wins.
  std::unordered_map<std::string, const Json*> stored;
  std::vector<std::pair<std::string, const Json*>> inOrder;  // removals in the list's order
  for (const auto& od : arrayRef(session, "odManuelles"))
    if (text(od, "source") != source) others.insert(text(od, "id"));
    else if (stored.emplace(text(od, "id"), &od).second) inOrder.emplace_back(text(od, "id"), &od);
  EntryEdits edits;
  GeneratedReport report;
  std::set<std::string> kept;
  for (auto& od : generated) {
    const std::string key = od.is_object() ? text(od, "id") : std::string();
    if (key.empty())
      return refuse("ECRITURE_GENEREE_SANS_CLE", "Une écriture générée n'a pas de clé : elle ne pourrait pas être remplacée à la génération suivante.");
    if (!kept.insert(key).second)
      return refuse("ECRITURE_GENEREE_EN_DOUBLE", "Deux écritures générées portent la même clé « " + key + " ».");
    if (others.contains(key))
      return refuse("ECRITURE_GENEREE_CLE_PRISE", "La clé « " + key + " » est déjà celle d'une autre écriture : l'écriture générée ne la remplace pas.");
    // Set before the comparison below: stored ODs carry the source, so without it an identical one
    // would count as replaced.
    od["source"] = std::string(source);
    const auto it = stored.find(key);
    // The writer's stamp is not the module's to give: the stored one is kept for the comparison.
    if (const Json* par = it == stored.end() ? nullptr : member(*it->second, "par"); par && !od.contains("par")) od["par"] = *par;
    if (it != stored.end() && *it->second == od) {
      ++report.unchanged;
      continue;
    }
    ++(it == stored.end() ? report.added : report.replaced);
    edits.upsert(key, std::move(od));
  }
  // Scope limits removals only. With a scope of 2025, a stored 2024 OD absent from `generated`
  // stays, while one whose key was generated again is updated whatever its date.
  for (const auto& [key, od] : inOrder)
    if (!kept.contains(key) && inScope(*od, scope)) {
      edits.remove(key);
      ++report.removed;
    }
  return std::pair{std::move(edits), report};
}

Result<std::pair<store::Workspace, GeneratedReport>> replaceGenerated(const store::Workspace& ws, const std::string& id,
                                                                      std::string_view source, std::vector<Json> generated,
                                                                      const Author& author, const OpContext& ctx,
                                                                      const GeneratedScope& scope) {
  CORVANEL_TRY(s, ws.company(id));
  CORVANEL_TRY(planned, generatedEdits(s->record, source, std::move(generated), scope));
  auto [edits, report] = std::move(planned);
  // Nothing to write: the workspace goes back as it came, and the report can still count unchanged
  // ODs.
  if (edits.empty()) return std::pair{ws, report};
  CORVANEL_TRY(written, writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx));
  return std::pair{std::move(written), report};
}

}  // namespace corvanel::ledger
