// JSON backups: the export of one company or all as a file, the import of such a file (read and shown
// first, applied once the user confirmed), and the reminder to take one.
//
// An uploaded file waits here (ten minutes, a few at once) while the user reads the preview; the
// confirmation names it by a random id instead of sending it again.
#include <deque>
#include <memory>
#include <mutex>

#include <httplib.h>

#include "core/ids.hpp"
#include "ledger/books.hpp"
#include "ledger/json_backup.hpp"
#include "ledger/json_util.hpp"
#include "server/api.hpp"

namespace corvanel::server {

using ledger::jsonutil::truthy;
using store::Workspace;
using store::WorkspacePtr;

namespace {

constexpr std::int64_t kPendingMillis = 10 * 60 * 1000;
constexpr std::size_t kMaxPending = 4;  // a backup holds every company: only a few wait at once

struct PendingBackup {
  std::string id;
  std::shared_ptr<const Json> record;
  std::int64_t at = 0;
};

class PendingBackups {
 public:
  std::string hold(std::shared_ptr<const Json> record, std::int64_t now) {
    std::lock_guard lock(mutex_);
    expire(now);
    while (items_.size() >= kMaxPending) items_.pop_front();
    items_.push_back(PendingBackup{ids::timed("json_", now, 16, *rng_), std::move(record), now});
    return items_.back().id;
  }
  std::shared_ptr<const Json> find(const std::string& id, std::int64_t now) {
    std::lock_guard lock(mutex_);
    expire(now);
    for (const auto& p : items_)
      if (p.id == id) return p.record;
    return nullptr;
  }
  void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const PendingBackup& p) { return p.id == id; });
  }

 private:
  void expire(std::int64_t now) {
    std::erase_if(items_, [&](const PendingBackup& p) { return now - p.at > kPendingMillis || now < p.at; });
  }
  std::mutex mutex_;
  std::deque<PendingBackup> items_;
  std::unique_ptr<ids::Rng> rng_ = ids::systemRng();
};

Result<ledger::ExportRequest> exportRequestOf(const ApiRequest& req) {
  ledger::ExportRequest r;
  const std::string company = req.query("company");
  if (company == "all") r.scope = ledger::ExportScope::all;
  else r.companyId = company;
  const std::string years = req.query("exercice");
  if (years == "selection") r.years = ledger::ExportYears::selected;
  else if (!years.empty() && years != "tous") return refuse("REQUETE_INVALIDE", "Exercice attendu : selection ou tous.");
  const std::string content = req.query("contenu");
  if (content == "analyse") r.content = ledger::ExportContent::analysis;
  else if (!content.empty() && content != "complet") return refuse("REQUETE_INVALIDE", "Contenu attendu : complet ou analyse.");
  r.quick = req.query("rapide") == "1";
  return r;
}

Result<ledger::ImportMode> importModeOf(const std::string& mode) {
  if (mode == "ajout" || mode.empty()) return ledger::ImportMode::add;
  if (mode == "remplacement") return ledger::ImportMode::replaceAll;
  if (mode == "societe-active") return ledger::ImportMode::activeCompany;
  return refuse("REQUETE_INVALIDE", "Mode d'import attendu : ajout, remplacement ou societe-active.");
}

Json idList(const std::vector<std::string>& ids) { return Json(ids); }

}  // namespace

void registerBackupRoutes(Api& api, store::Context& ctx) {
  auto pending = std::make_shared<PendingBackups>();

  // The file itself. An export of every company is a backup: the active company keeps its time, which
  // quiets the reminder. `essai=1` is the desktop page's look before its save dialog, not a backup yet.
  api.get("/export\\.json", [&ctx](const ApiRequest& req) {
    auto request = exportRequestOf(req);
    if (!request.ok()) return refused(request.refusal(), 400);
    const auto ws = ctx.state().snapshot();
    auto exported = ledger::exportJson(*ws, request.value(), ctx.nowMillis(), ctx.todayIso());
    if (!exported.ok()) {
      Refusal r = exported.refusal();
      r.title = "Export impossible";
      return refused(r, r.code == "SOCIETE_INCONNUE" ? 404 : 422);
    }
    if (req.query("essai") != "1") ledger::noteBackupTaken(ctx, request.value());
    return file(std::move(exported.value().text), "application/json; charset=utf-8", exported.value().fileName);
  });

  // A multipart upload reads the file and answers what it holds; a JSON body applies the file held.
  api.post("/import/json", [&ctx, pending](const ApiRequest& req) {
    if (req.http.is_multipart_form_data()) {
      if (!req.http.has_file("fichier"))
        return refused(refuse("FICHIER_MANQUANT", "Choisissez le fichier JSON de sauvegarde à importer."), 400);
      const auto upload = req.http.get_file_value("fichier");
      if (upload.content.size() > kMaxBackupBytes)
        return refused(titled("FICHIER_TROP_GROS", "Import impossible", "Le fichier dépasse 256 Mo : ce n'est pas une sauvegarde corvanel."),
                       413);
      auto record = ledger::readBackupText(upload.content);
      if (!record.ok()) return refused(record.refusal());
      const auto ws = ctx.state().snapshot();
      auto preview = ledger::previewBackup(*ws, record.value(), ledger::opContext(ctx));
      if (!preview.ok()) return refused(preview.refusal());
      const std::string id = pending->hold(std::make_shared<const Json>(std::move(record).value()), ctx.nowMillis());
      return ok(Json{{"pendingId", id}, {"fileName", upload.filename}, {"preview", preview.value().toJson()}});
    }

    const std::string id = bodyText(req, "pendingId");
    const auto record = pending->find(id, ctx.nowMillis());
    if (!record)
      return refused(titled("IMPORT_EXPIRE", "Import impossible", "Ce fichier n'est plus en attente : choisissez-le à nouveau."), 404);
    auto mode = importModeOf(bodyText(req, "mode"));
    if (!mode.ok()) return refused(mode.refusal(), 400);
    ledger::ImportRequest request;
    request.mode = mode.value();
    request.replaceExisting = req.body.is_object() && truthy(req.body, "replaceExisting");
    request.confirmation = bodyText(req, "confirmation");
    // Without a cloud account every company here is the user's own; the cloud's owners plug in here.
    request.otherOwner = nullptr;

    auto r = ledger::importBackupChange(ctx, *record, request);
    if (!r.ok()) return refused(r.refusal());
    const ledger::ImportOutcome& outcome = r.value();
    pending->forget(id);
    ctx.device().setSetting("corvanel:activeSession:local", outcome.workspace.activeSessionId);
    return ok(Json{{"imported", idList(outcome.imported)},
                   {"replaced", idList(outcome.replaced)},
                   {"removed", idList(outcome.removed)},
                   {"activeSessionId", outcome.workspace.activeSessionId},
                   {"label", outcome.label}});
  });

  api.get("/backup-reminder", [&ctx](const ApiRequest&) {
    const auto ws = ctx.state().snapshot();
    const auto reminder = ledger::backupReminder(*ws, ctx.device().setting(ledger::kEncryptedBackupSetting), ctx.nowMillis());
    Json body = reminder.toJson();
    return ok(Json{{"reminder", std::move(body)}});
  });
}

}  // namespace corvanel::server
