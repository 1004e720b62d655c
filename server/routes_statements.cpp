// Bank statements: reading a dropped file, placing it in a bank account, exporting OFX.
//
// A file is read once, on upload; the parsed statement then waits here (per company, for half an hour) while
// the user answers the dialogs, and the confirmation names it by a random id instead of sending it again.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include <httplib.h>

#include "core/ids.hpp"
#include "import/bank_names.hpp"
#include "import/ofx.hpp"
#include "import/placement.hpp"
#include "ledger/books.hpp"
#include "ledger/json_util.hpp"
#include "core/text.hpp"
#include "server/api.hpp"
#include "server/pending_files.hpp"
#include "server/rule_issues.hpp"

namespace corvanel::server {

using ledger::jsonutil::arrayOr;
using ledger::jsonutil::objectOr;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {

// The statement as read, and the report of that reading (lines not read, warnings) for the result.
struct PendingStatement {
  Json statement;
  Json report;
};
using PendingImports = PendingFiles<PendingStatement>;

ApiResponse expired() {
  return refused(titled("IMPORT_EXPIRE", "Import OFX", "Ce fichier n'est plus en attente : importez-le à nouveau."), 404);
}

std::string ymd(const std::string& iso) {
  std::string out;
  for (char c : iso)
    if (c != '-') out += c;
  return out;
}

// The bank accounts as the target dialog lists them.
Json accountChoices(const store::Record& session) {
  Json out = Json::array();
  int ordinal = 0;
  for (const auto& a : arrayOr(session, "bankAccounts")) {
    ++ordinal;
    const Json parsed = objectOr(a, "parsed");
    out.push_back(Json{{"id", text(a, "id")},
                       {"name", import::bankDisplayName(a, ordinal)},
                       {"compte", text(a, "compte")},
                       {"bankName", text(a, "bankName").empty() ? text(objectOr(parsed, "bank"), "name") : text(a, "bankName")},
                       {"accountNumber", text(a, "accountNumber")},
                       {"txCount", arrayOr(parsed, "transactions").size()}});
  }
  return out;
}

// Reads the uploaded file into a statement, or says why not in the words of the import dialogs.
Result<import::OfxRead> readStatement(const std::string& bytes, std::vector<std::string>& accounts) {
  if (bytes.empty()) return titled("FICHIER_ILLISIBLE", "Erreur de lecture du fichier", "Le fichier est vide.");
  const std::string textOf = import::decodeStatementBytes(bytes);
  if (!import::hasOfxTag(textOf) && import::isFecText(textOf))
    return titled("FEC_DETECTE", "Import FEC", "Ce fichier est un FEC : il s'importe par l'import FEC, qui reprend ses écritures.");
  auto parsed = import::readOfxForImport(textOf);
  if (!parsed.ok() && parsed.refusal().code == "OFX_INVALIDE")
    return titled("FORMAT_NON_RECONNU", "Format non reconnu",
                  "Ce fichier n'est ni un relevé OFX ni un FEC lisible.\n\n" + parsed.refusal().message);
  if (!parsed.ok()) return parsed.refusal();
  accounts = import::statementAccounts(textOf);
  return parsed;
}

// The target dialog's choices and the answers given so far. The other company holding the file was named by
// the upload's answer, and the page asked there.
Result<import::StatementAnswers> answersOf(const ApiRequest& req) {
  import::StatementAnswers a;
  a.accountId = bodyText(req, "accountId");
  a.labelRule = req.body.is_object() && truthy(req.body, "firstAccount") ? import::LabelRule::firstAccount
                                                                           : import::LabelRule::newAccount;
  a.newLabel = bodyText(req, "label");
  a.limitToYear = req.body.is_object() && truthy(req.body, "limit");
  a.otherCompanyConfirmed = true;
  a.removalConfirmed = req.body.is_object() && truthy(req.body, "removalConfirmed");
  const std::string s = bodyText(req, "strategy");
  if (!s.empty()) {
    const auto st = import::strategyFrom(s);
    if (!st) return refuse("REQUETE_INVALIDE", "Stratégie inconnue « " + s + " ».");
    a.strategy = *st;
  }
  if (const std::string overlap = bodyText(req, "overlap"); !overlap.empty()) {
    a.overlap = import::overlapChoiceFrom(overlap);
    if (!a.overlap) return refuse("REQUETE_INVALIDE", "Choix inconnu « " + overlap + " ».");
  }
  return a;
}

}  // namespace

void registerStatementRoutes(Api& api, store::Context& ctx) {
  auto pending = std::make_shared<PendingImports>("ofx_");

  // The file, read: everything the import dialogs need before the user chooses where it goes.
  api.post("/companies/([^/]+)/statements", [&ctx, pending](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto ws = ctx.state().snapshot();
    const auto s = ws->find(id);
    if (!s) return unknownCompany(id);
    if (!req.http.has_file("fichier"))
      return refused(refuse("FICHIER_MANQUANT", "Choisissez le relevé bancaire à importer (fichier OFX)."), 400);
    const auto upload = req.http.get_file_value("fichier");
    if (upload.content.size() > kMaxStatementBytes)
      return refused(titled("FICHIER_TROP_GROS", "Erreur de lecture du fichier",
                            "Le fichier dépasse 50 Mo : ce n'est pas un relevé bancaire."),
                     413);
    std::vector<std::string> statementAccounts;
    auto read = readStatement(upload.content, statementAccounts);
    if (!read.ok()) return refused(read.refusal());
    const Json& statement = read.value().statement;
    const store::Record& session = s->record;
    const Json accounts = arrayOr(session, "bankAccounts");
    const auto transactions = arrayOr(statement, "transactions");

    const auto header = import::previewTarget(session, statement, "", import::Strategy::add, false);
    const auto duplicate = import::detectDuplicateCompany(*ws, id, transactions);
    const auto suggestion = import::suggestTarget(accounts, statement);
    const auto bounds = import::activeYearBounds(session);
    const Json bank = objectOr(statement, "bank");
    Json out{{"fileName", upload.filename},
             {"count", transactions.size()},
             {"header", header.ok() ? header.value().header : std::string()},
             {"statement", Json{{"bankCode", text(bank, "id")},
                                {"bankName", text(bank, "name")},
                                {"accountNumber", text(bank, "account")},
                                {"periodStart", text(objectOr(statement, "period"), "start")},
                                {"periodEnd", text(objectOr(statement, "period"), "end")}}},
             {"accounts", accountChoices(session)},
             {"suggestion", suggestion ? suggestion->toJson() : Json()},
             {"fiscalYear", bounds ? Json{{"start", bounds->first}, {"end", bounds->second}} : Json()},
             {"duplicate", duplicate ? duplicate->toJson() : Json()},
             {"denomination", text(objectOr(session, "societe"), "denomination")},
             {"firstAccount", accounts.empty() ? import::firstAccountPrompt(session, statement).toJson() : Json()},
             {"statementAccounts", statementAccounts.size() > 1 ? Json(statementAccounts) : Json::array()},
             {"lecture", read.value().reportJson()}};
    auto held = std::make_shared<PendingStatement>();
    held->report = read.value().reportJson();
    held->statement = std::move(read.value().statement);
    out["pendingId"] = pending->hold(id, upload.filename, std::move(held), ctx.nowMillis());
    return ok(std::move(out));
  });

  // The live summary of the target dialog.
  api.post("/companies/([^/]+)/statements/preview", [&ctx, pending](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto s = companyOr404(ctx, id);
    const auto p = pending->find(id, bodyText(req, "pendingId"), ctx.nowMillis());
    if (!p) return expired();
    const auto answers = answersOf(req);
    if (!answers.ok()) return refused(answers.refusal(), 400);
    const auto& a = answers.value();
    return fromResult(import::previewTarget(s->record, p->payload->statement, a.accountId, a.strategy, a.limitToYear),
                      [](const import::TargetPreview& v) { return v.toJson(); });
  });

  // Places the statement: a new account, or a merge into an existing one. A merge that meets lines imported
  // from a FEC, or an overwrite that removes validated entries, answers with the question first (outcome
  // "overlap" or "confirm-removal"); the page asks again with the user's answer.
  api.post("/companies/([^/]+)/statements/confirm", [&ctx, pending](const ApiRequest& req) {
    const std::string id = req.params[0];
    const auto s = companyOr404(ctx, id);
    const std::string pendingId = bodyText(req, "pendingId");
    const auto p = pending->find(id, pendingId, ctx.nowMillis());
    if (!p) return expired();
    const auto answers = answersOf(req);
    if (!answers.ok()) return refused(answers.refusal(), 400);
    auto step = import::importStatementChange(ctx, id, p->payload->statement, p->payload->report, answers.value(),
                                              ledger::localAuthor("import"));
    if (!step.ok()) return refused(step.refusal());
    if (step.value().question) return ok(step.value().question->toJson());
    ruleIssuesOf(ctx).set(id, step.value().placed.ruleIssues);
    Json outcome = step.value().placed.toJson();
    pending->forget(id, pendingId);
    return ok(Json{{"outcome", "placed"}, {"result", std::move(outcome)}});
  });

  // The bank screen's settings: the account's name, as its tab shows it.
  api.post("/companies/([^/]+)/bank-accounts/([^/]+)/rename", [&ctx](const ApiRequest& req) {
    const std::string id = req.params[0], accountId = req.params[1];
    return change(ctx, "Renommer le compte bancaire « " + text::trim(bodyText(req, "name")) + " »", id,
                  [&](const Workspace& ws) { return import::renameBankAccount(ws, id, accountId, bodyText(req, "name")); });
  });

  // The user closed the dialogs without importing.
  api.del("/companies/([^/]+)/statements/([^/]+)", [pending](const ApiRequest& req) {
    pending->forget(req.params[0], req.params[1]);
    return ok();
  });

  // The bank lines of the active fiscal year (one account, or all) as an OFX file.
  api.get("/companies/([^/]+)/statements/export\\.ofx", [&ctx](const ApiRequest& req) {
    const auto s = companyOr404(ctx, req.params[0]);
    const auto exported = import::exportOfx(s->record, req.query("account"), ymd(ctx.todayIso()));
    if (!exported.ok()) return refused(exported.refusal());
    return file(exported.value().content, "application/x-ofx; charset=utf-8", exported.value().fileName);
  });
}

}  // namespace corvanel::server
