// The FEC: importing the books of another software (read and planned on upload, applied on confirmation,
// each import a lot that can be removed), the balance-sheet takeover proposal, and the FEC of a fiscal year.
#include <httplib.h>

#include "core/text.hpp"
#include "import/fec.hpp"
#include "import/fec_import.hpp"
#include "import/fec_takeover.hpp"
#include "ledger/balance.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"
#include "server/api.hpp"
#include "server/pending_files.hpp"

namespace corvanel::server {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using store::Workspace;
namespace txt = corvanel::text;

namespace {

constexpr const char* kTakeoverTitle = "Import FEC — Reprise comptable";

// The uploaded file, or the refusal to answer.
std::optional<ApiResponse> missingFile(const ApiRequest& req) {
  if (!req.http.has_file("fichier"))
    return refused(refuse("FICHIER_MANQUANT", "Choisissez le fichier FEC à importer."), 400);
  if (req.http.get_file_value("fichier").content.size() > kMaxFecBytes)
    return refused(titled("FICHIER_TROP_GROS", "Erreur de lecture du fichier", "Le fichier dépasse 500 Mo."), 413);
  return std::nullopt;
}

}  // namespace

void registerFecRoutes(Api& api, store::Context& ctx) {
  auto pending = std::make_shared<PendingFiles<import::FecPrepared>>("fec_");

  // Reads and plans: the dialog "Import FEC — {file}" shows the answer before anything is written.
  api.post("/companies/([^/]+)/fec", [&ctx, pending](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto s = companyOr404(ctx, id);
    if (auto bad = missingFile(req)) return *bad;
    const auto upload = req.http.get_file_value("fichier");
    auto prepared = import::prepareFecImport(upload.content, upload.filename, s->record);
    if (!prepared.ok()) return refused(prepared.refusal());
    Json out = prepared.value()->preview;
    out["pendingId"] = pending->hold(id, upload.filename, prepared.value(), ctx.nowMillis());
    return ok(std::move(out));
  });

  // "Importer les écritures". Opening amounts that would add to existing ones are confirmed first.
  api.post("/companies/([^/]+)/fec/confirm", [&ctx, pending](const ApiRequest& req) {
    const std::string id = req.params[0];
    const std::string pendingId = bodyText(req, "pendingId");
    const auto p = pending->find(id, pendingId, ctx.nowMillis());
    if (!p)
      return refused(titled("IMPORT_EXPIRE", "Import FEC", "Ce fichier n'est plus en attente : importez-le à nouveau."), 404);
    const bool confirmed = req.body.is_object() && req.body.value("confirmDoubleOpening", false);
    if (p->payload->preview.value("doubleOpening", false) && !confirmed)
      return ok(Json{{"outcome", "confirm-double-opening"}, {"message", "AN additionnés — confirmer ?"}});
    const auto r = import::applyFecImportChange(ctx, id, *p->payload, ledger::localAuthor("import"));
    if (!r.ok()) return refused(r.refusal());
    pending->forget(id, pendingId);
    return ok(Json{{"outcome", "imported"}, {"result", r.value().toJson()}});
  });

  api.del("/companies/([^/]+)/fec/pending/([^/]+)", [pending](const ApiRequest& req) {
    pending->forget(req.params[0], req.params[1]);
    return ok();
  });

  api.get("/companies/([^/]+)/fec/lots", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    return ok(Json{{"lots", import::fecLots(s->record)}});
  });

  // "Supprimer le lot".
  api.del("/companies/([^/]+)/fec/lots/([^/]+)", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], lot = req.params[1];
    const auto op = ledger::opContext(ctx);
    return change(ctx, import::kRemoveLotUndoLabel, id, [&](const Workspace& ws) {
      return import::removeFecLot(ws, id, lot, ledger::localAuthor(), op);
    });
  });

  // The balance-sheet takeover: what a FEC of last year would give as openings and stubs (nothing written).
  // The file read is held, so that applying takes the very file the user looked at.
  auto takeovers = std::make_shared<PendingFiles<import::FecRead>>("reprise_");
  api.post("/companies/([^/]+)/fec/takeover", [&ctx, takeovers](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto s = companyOr404(ctx, id);
    if (auto bad = missingFile(req)) return *bad;
    const auto upload = req.http.get_file_value("fichier");
    auto read = std::make_shared<import::FecRead>(import::readFec(import::decodeFecBytes(upload.content)));
    if (read->entries.empty()) return refused(titled("FEC_VIDE", kTakeoverTitle, "Aucune écriture trouvée dans le fichier."));
    auto rng = ids::systemRng();
    Json out = import::takeoverProposal(*read, s->record, *rng);
    out["nonLues"] = import::fecUnreadSummary(*read);
    out["pendingId"] = takeovers->hold(id, upload.filename, std::move(read), ctx.nowMillis());
    return ok(std::move(out));
  });

  // "Appliquer la reprise": the held file (pendingId, with the parts as JSON), or the file sent again with a
  // "parties" field. The proposal is computed again on the books as they are now.
  api.post("/companies/([^/]+)/fec/takeover/apply", [&ctx, takeovers](const ApiRequest& req) {
    const std::string id = req.params[0];
    if (!ctx.state().snapshot()->find(id)) return unknownCompany(id);
    std::shared_ptr<const import::FecRead> read;
    std::string fileName, pendingId;
    Json parts = req.body.is_object() ? req.body.value("parties", Json::object()) : Json::object();
    if (req.http.has_file("fichier")) {
      if (auto bad = missingFile(req)) return *bad;
      const auto upload = req.http.get_file_value("fichier");
      fileName = upload.filename;
      read = std::make_shared<import::FecRead>(import::readFec(import::decodeFecBytes(upload.content)));
      if (req.http.has_file("parties")) {
        auto chosen = json::parse(req.http.get_file_value("parties").content);
        if (!chosen || !chosen->is_object())
          return refused(refuse("PARTIES_ILLISIBLES", "Les postes à reprendre sont illisibles."), 400);
        parts = std::move(*chosen);
      }
    } else {
      pendingId = bodyText(req, "pendingId");
      const auto p = takeovers->find(id, pendingId, ctx.nowMillis());
      if (!p)
        return refused(titled("REPRISE_EXPIREE", kTakeoverTitle, "Ce fichier n'est plus en attente : choisissez-le à nouveau."), 404);
      read = p->payload;
      fileName = p->fileName;
    }
    if (read->entries.empty()) return refused(titled("FEC_VIDE", kTakeoverTitle, "Aucune écriture trouvée dans le fichier."));
    const auto r = import::applyFecTakeoverChange(ctx, id, fileName, *read, import::TakeoverParts::fromJson(parts));
    if (!r.ok()) return refused(r.refusal());
    if (!pendingId.empty()) takeovers->forget(id, pendingId);
    return ok(r.value().toJson());
  });

  // The FEC of a fiscal year (the active one, or ?year=), provisional until the year is declared.
  api.get("/companies/([^/]+)/exports/fec", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const store::Record& session = s->record;
    auto year = ledger::resolveYear(session, req.query("year"));
    if (!year.ok()) {
      Refusal r = year.refusal();
      r.title = "Export FEC impossible";
      return refused(r, 404);
    }
    const ledger::YearWindow* window = &year.value();
    import::FecWriteOptions options;
    if (req.query("encoding") == "iso-8859-15") options.encoding = import::FecEncoding::iso885915;
    const auto written = import::writeFec(session, *window, options);
    if (written.openingUnbalanced && req.query("sansOuverture") != "1")
      return refused(titled("OUVERTURE_DESEQUILIBREE", "Ouverture déséquilibrée",
                            "Les soldes d'ouverture ne s'équilibrent pas (écart " + txt::formatMoney(written.openingGap) +
                                ") : le FEC serait écrit sans bloc d'à-nouveaux. Corrigez l'ouverture, ou confirmez "
                                "l'export sans elle."));
    if (written.count == 0)
      return refused(titled("EXPORT_FEC_VIDE", "Export FEC impossible", "Aucune écriture contrôlée à exporter dans la période d'exercice."));
    return file(written.content,
                options.encoding == import::FecEncoding::utf8 ? "text/plain; charset=utf-8" : "text/plain; charset=iso-8859-15",
                import::fecExportFileName(session, *window));
  });
}

}  // namespace corvanel::server
