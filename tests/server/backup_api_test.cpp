/*
 * Runs company backups through their whole cycle over HTTP: export, upload, import, undo, and the
 * reminder that asks for a backup. An import takes two requests to the same path: a multipart
 * upload that answers a preview and a pendingId, then a JSON post that applies that pendingId in a
 * given mode. "ajout" adds companies beside the present ones, while "remplacement" overwrites the
 * books and needs a typed confirmation. The tests start from two companies, with the demo active
 * and the clock fixed, and compare state snapshots to see what a request changed.
 */
#include "api_fixture.hpp"

using namespace corvanel;

namespace {

class BackupApi : public corvanel::testing::ApiFixture {
 protected:
  // The base SetUp comes first because it creates ctx_ and the server used here. The clock is
  // fixed before any company exists, which makes the dates in export names and lastBackupAt
  // predictable. The final PUT makes the demo active whichever company the creations left
  // selected.
  void SetUp() override {
    ApiFixture::SetUp();
    ctx_->setClock([] { return std::int64_t{1767268800000}; });  // 2026-01-01 12:00 UTC
    demo_ = call("POST", "/api/demo")["id"];
    other_ = call("POST", "/api/companies", Json{{"denomination", "SAS Érables"}, {"regimeId", "sas_commercial_is"}})["id"];
    call("PUT", "/api/companies/active", Json{{"id", demo_}});
  }
  // Builds its own client because raw only sends JSON, and the file must travel as the multipart
  // field "fichier". Unlike in call, status is required. A successful upload changes no company
  // yet; it yields the pendingId for the second request.
  Json upload(const std::string& content, int* status) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    const httplib::MultipartFormDataItems items{{"fichier", content, "sauvegarde.json", "application/json"}};
    auto r = c.Post("/api/import/json", items);
    EXPECT_TRUE(r);
    *status = r->status;
    return json::parse(r->body).value_or(Json());
  }
  std::string demo_, other_;
};

}  // namespace

TEST_F(BackupApi, ExportDeleteImportGivesTheCompanyBack) {
  auto file = raw("GET", "/api/export.json?company=" + demo_);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->status, 200) << file->body;
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            "attachment; filename=\"corvanel-sci-les-tilleuls-d-monstration-2026-01-01.json\"");
  // Taken as JSON before the deletion, to be compared with the restored record at the end.
  const Json before = ctx_->state().snapshot()->find(demo_)->record.toJson();

  ASSERT_EQ(call("POST", "/api/companies/" + demo_ + "/delete", Json{{"confirmation", "SUPPRIMER"}})["ok"], true);
  int status = 0;
  const Json read = upload(file->body, &status);
  ASSERT_EQ(status, 200) << read.dump();
  // False because the company was just deleted, which is also why "ajout" can succeed below.
  EXPECT_EQ(read["preview"]["companies"][0]["exists"], false);
  EXPECT_EQ(read["preview"]["companies"][0]["bankLines"].get<int>(), 60);  // the demonstration year's bank lines

  const Json done = call("POST", "/api/import/json", Json{{"pendingId", read["pendingId"]}, {"mode", "ajout"}}, &status);
  ASSERT_EQ(status, 200) << done.dump();
  EXPECT_EQ(done["activeSessionId"], demo_);
  const auto ws = ctx_->state().snapshot();
  // The untouched second company plus the restored demo.
  EXPECT_EQ(ws->sessions.size(), 2u);
  EXPECT_EQ(json::canonical(ws->find(demo_)->record.toJson()), json::canonical(before));
  // The file is forgotten once applied.
  call("POST", "/api/import/json", Json{{"pendingId", read["pendingId"]}, {"mode", "ajout"}}, &status);
  EXPECT_EQ(status, 404);
  // The import is one undo step.
  EXPECT_EQ(call("POST", "/api/undo")["label"], "Import d'une sauvegarde (1 société)");
}

TEST_F(BackupApi, RefusalsKeepTheBooks) {
  int status = 0;
  EXPECT_EQ(upload("{", &status)["message"], "Fichier JSON corrompu (parse impossible).");
  EXPECT_EQ(status, 422);
  // Valid JSON this time, so the refusal comes from the content check rather than the parser.
  EXPECT_EQ(upload(R"({"sessions": []})", &status)["message"], "Backup invalide : Champ \"sessions\" invalide.");

  auto file = raw("GET", "/api/export.json?company=all");
  ASSERT_EQ(file->status, 200);
  const Json read = upload(file->body, &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(read["preview"]["replaceText"],
            "Ce backup contient 2 sociétés. Toutes les données actuelles seront ÉCRASÉES. Cette action est irréversible.");
  // Read after the upload, so an unchanged version further down shows that neither of the two
  // refused imports wrote to the state.
  const auto version = ctx_->state().version();
  // Both companies in the file are still in the books, so adding them clashes. A refusal does not
  // use up the pendingId: the same one serves for the next two requests, and the last succeeds.
  const Json clash = call("POST", "/api/import/json", Json{{"pendingId", read["pendingId"]}, {"mode", "ajout"}}, &status);
  EXPECT_EQ(clash["code"], "SOCIETE_EXISTANTE");
  const Json unconfirmed =
      call("POST", "/api/import/json", Json{{"pendingId", read["pendingId"]}, {"mode", "remplacement"}, {"confirmation", "oui"}}, &status);
  EXPECT_EQ(unconfirmed["message"], "Pour confirmer, tapez le mot REMPLACER en entier.");
  EXPECT_EQ(ctx_->state().version(), version);

  const Json replaced = call("POST", "/api/import/json",
                             Json{{"pendingId", read["pendingId"]}, {"mode", "remplacement"}, {"confirmation", "REMPLACER"}}, &status);
  ASSERT_EQ(status, 200) << replaced.dump();
  // The file holds the same two companies as the books, so both count as replaced and none is left
  // over to remove.
  EXPECT_EQ(replaced["replaced"].size(), 2u);
  EXPECT_TRUE(replaced["removed"].empty());
}

TEST_F(BackupApi, ReminderUntilAFullExport) {
  // The demo's 2025 lines are booked and nothing was ever saved.
  Json r = call("GET", "/api/backup-reminder")["reminder"];
  EXPECT_EQ(r["show"], true);
  EXPECT_EQ(r["lead"], "Vous avez des écritures contrôlées mais aucune sauvegarde enregistrée. ");
  // A single company's export is not a backup of the books; the quick backup of every company is.
  ASSERT_EQ(raw("GET", "/api/export.json?company=" + demo_)->status, 200);
  EXPECT_EQ(call("GET", "/api/backup-reminder")["reminder"]["show"], true);
  // Nor is the look the desktop page takes before its save dialog (which may be cancelled).
  ASSERT_EQ(raw("GET", "/api/export.json?company=all&rapide=1&essai=1")->status, 200);
  EXPECT_EQ(call("GET", "/api/backup-reminder")["reminder"]["show"], true);
  auto quick = raw("GET", "/api/export.json?company=all&rapide=1");
  ASSERT_EQ(quick->status, 200);
  // The name matches that of the demo's single export although two companies are inside, so only
  // the reminder tells the two apart.
  EXPECT_EQ(quick->get_header_value("Content-Disposition"),
            "attachment; filename=\"corvanel-sci-les-tilleuls-d-monstration-2026-01-01.json\"");
  EXPECT_EQ(call("GET", "/api/backup-reminder")["reminder"]["show"], false);
  // The backup time is stamped on the company record and comes from the fixed clock.
  EXPECT_EQ(ctx_->state().snapshot()->find(demo_)->record["lastBackupAt"], "2026-01-01T12:00:00.000Z");

  int status = 0;
  // The analysis content is refused for company=all, whatever the reminder state.
  EXPECT_EQ(call("GET", "/api/export.json?company=all&contenu=analyse", Json(), &status)["message"],
            "Le mode « Analyse IA » nécessite de cibler une seule société.");
  EXPECT_EQ(status, 422);
}

// Replacing every company is one action: one undo gives them all back, never a workspace without a company.
TEST_F(BackupApi, UndoOfAReplaceAllIsOneStep) {
  auto file = raw("GET", "/api/export.json?company=" + other_);
  ASSERT_TRUE(file && file->status == 200);
  // Keeps the state from before the import for comparison after the undo.
  const auto before = ctx_->state().snapshot();
  // The setup requests may already have left undo steps, so the test counts from here instead of
  // assuming an empty stack.
  const std::size_t stepsBefore = ctx_->undo().size();
  int status = 0;
  const Json read = upload(file->body, &status);
  ASSERT_EQ(status, 200) << read.dump();
  // The file's company replaces its namesake here; the other company goes.
  const Json done = call("POST", "/api/import/json",
                         Json{{"pendingId", read["pendingId"]}, {"mode", "remplacement"}, {"confirmation", "REMPLACER"}}, &status);
  ASSERT_EQ(status, 200) << done.dump();
  // Two companies become one: other_ is replaced from the file and the demo, absent from it, is
  // removed.
  ASSERT_EQ(ctx_->state().snapshot()->sessions.size(), 1u);
  EXPECT_EQ(ctx_->undo().size(), stepsBefore + 1);

  EXPECT_EQ(call("POST", "/api/undo")["label"], "Import d'une sauvegarde (1 société)");
  const auto after = ctx_->state().snapshot();
  ASSERT_EQ(after->sessions.size(), before->sessions.size());
  for (const auto& s : before->sessions) ASSERT_TRUE(after->find(s->id)) << s->id;
  // The active company was the demo, which the import removed, so the undo has to restore the
  // selection as well as the companies.
  EXPECT_EQ(after->activeSessionId, before->activeSessionId);
  // Undoing consumes the step: the count went from stepsBefore to stepsBefore + 1 and is back
  // again.
  EXPECT_EQ(ctx_->undo().size(), stepsBefore);
}
