// Bank connectors: the connections of a company and their synchronisation through the backend.
#include <memory>

#include "cloud/backend.hpp"
#include "cloud/bank_sync.hpp"
#include "core/date.hpp"
#include "import/bank_names.hpp"
#include "import/placement.hpp"
#include "ledger/books.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using store::Workspace;

namespace {

// Lists a company's bank connections and, on request, fetches their statements through the backend
// and merges them into the books. Each request builds its backend afresh from the environment and
// the device settings, so a changed setting counts from the next call. Both routes list the
// connections first, and a synchronisation chooses its providers from that list. They share one
// AutoSyncRun, which the bank screen consults and a manual synchronisation updates.
cloud::Backend backendOf(store::Context& ctx) {
  // No sign-in exists yet: the public key authorises every call.
  return cloud::Backend(cloud::configFromEnvironment([&ctx](std::string_view key) { return ctx.device().setting(key); }));
}

// Refusals default to 502, a failure on the backend's side. Denied access becomes 403, and a
// missing configuration or bad address becomes 503, since no usable backend could be called.
ApiResponse backendRefusal(const Refusal& r) {
  int status = 502;
  if (r.code == cloud::kDenied) status = 403;
  else if (r.code == cloud::kNotConfigured || r.code == cloud::kBadAddress) status = 503;
  return refused(r, status);
}

// A provider without a display name is shown by its raw identifier.
std::string displayName(const std::string& provider) {
  auto n = import::providerDisplayName(provider);
  return n.empty() ? provider : n;
}

// An empty lastSyncAt is sent as null, so the page can tell a connection with no recorded
// synchronisation from a dated one.
Json connectionsJson(const std::vector<cloud::Connection>& connections) {
  Json out = Json::array();
  for (const auto& c : connections)
    out.push_back(Json{{"provider", c.provider},
                       {"nom", displayName(c.provider)},
                       {"lastSyncAt", c.lastSyncAt.empty() ? Json() : Json(c.lastSyncAt)},
                       {"ibanMasked", c.ibanMasked},
                       {"portee", c.portee},
                       {"eligible", cloud::isEligibleProvider(c.provider)}});
  return out;
}

}  // namespace

void registerSyncRoutes(Api& api, store::Context& ctx) {
  auto run = std::make_shared<cloud::AutoSyncRun>();

  api.get("/companies/([^/]+)/connections", [&ctx, run](const ApiRequest& req) {
    const std::string id = req.params[0];
    if (!ctx.state().snapshot()->find(id)) return unknownCompany(id);
    const auto backend = backendOf(ctx);
    // An unconfigured backend is a normal answer here, with a message and empty lists, so the bank
    // screen can still open.
    if (!backend.configured())
      return ok(Json{{"configured", false},
                     {"message", cloud::kNotConfiguredMessage},
                     {"connections", Json::array()},
                     {"autoSync", Json::array()}});
    auto list = cloud::listConnections(backend, id);
    if (!list.ok()) return backendRefusal(list.refusal());
    // Automatic synchronisation is for a signed-in user; there is no sign-in yet, so it never fires.
    const auto due = run->onBankScreen(id, list.value(), /*signedIn=*/false, /*mayUse=*/false, ctx.nowMillis());
    return ok(Json{{"configured", true}, {"connections", connectionsJson(list.value())}, {"autoSync", due}});
  });

  // "Synchroniser": the connected eligible connectors (qonto when none is), merged into the books at once.
  api.post("/companies/([^/]+)/sync", [&ctx, run](const ApiRequest& req) {
    const std::string id = req.params[0];
    if (!ctx.state().snapshot()->find(id)) return unknownCompany(id);
    const auto backend = backendOf(ctx);
    auto list = cloud::listConnections(backend, id);
    if (!list.ok()) return backendRefusal(list.refusal());
    const auto providers = cloud::manualSyncProviders(list.value());
    const auto fetched = cloud::syncProviders(backend, id, providers);

    std::vector<import::ConnectorResult> results;
    results.reserve(fetched.results.size());
    for (const auto& r : fetched.results)
      results.push_back(import::ConnectorResult{r.provider, r.externalId, r.statement, r.iban.value_or("")});

    // A provider's error does not stop the others: it is reported next to the merged results.
    Json errors = Json::array();
    for (const auto& e : fetched.errors)
      errors.push_back(Json{{"provider", e.provider}, {"nom", displayName(e.provider)}, {"message", e.message}});

    const auto op = ledger::opContext(ctx);
    const auto author = ledger::localAuthor("import");
    // The timestamp and both possible merges use the single instant held in op, so merging again
    // does not shift the dates.
    const std::string at = date::isoTimestamp(op.nowMillis);

    // Merged once on the current state to learn the undo label; the change reuses that merge when nothing
    // moved in between, and merges again on the newer state otherwise.
    const auto before = ctx.state().snapshot();
    auto dry = import::mergeConnectorResults(*before, id, results, at, author, op);
    if (!dry.ok()) return refused(dry.refusal());
    import::SyncOutcome outcome = std::move(dry).value();
    // When the merge changes nothing, ctx.change is not called; the report is still returned.
    if (outcome.changed) {
      auto r = ctx.change(outcome.undoLabel, id, [&](const Workspace& cur) -> Result<Workspace> {
        // Comparing addresses is enough to detect a newer state: before keeps its workspace alive,
        // so another one cannot take the same address.
        if (&cur != before.get()) {
          auto again = import::mergeConnectorResults(cur, id, results, at, author, op);
          if (!again.ok()) return again.refusal();
          // Replaces the first outcome, so the report sent back describes the merge that was
          // applied.
          outcome = std::move(again).value();
        }
        return outcome.workspace;
      });
      if (!r.ok()) return refused(r.refusal());
    }
    // Noted only when there are fewer errors than providers: one error for two providers counts,
    // two errors for two do not.
    if (fetched.errors.size() < providers.size()) run->noteSync(id, op.nowMillis);

    return ok(Json{{"providers", providers},
                   {"report", outcome.report.toJson()},
                   {"changed", outcome.changed},
                   {"undoLabel", outcome.changed ? Json(outcome.undoLabel) : Json()},
                   {"selectedAccountId", outcome.selectedAccountId},
                   {"erreurs", errors}});
  });
}

}  // namespace corvanel::server
