#include <gtest/gtest.h>

#include <string>

#include "tests/server/api_fixture.hpp"

using namespace corvanel;

namespace {

class FecTakeoverApi : public corvanel::testing::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    ctx_->setClock([] { return std::int64_t{1765800000000}; });  // 2025-12-15
  }
  Json post(const std::string& path, const httplib::MultipartFormDataItems& items, int* status) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    auto r = c.Post(path.c_str(), items);
    EXPECT_TRUE(r);
    *status = r->status;
    return json::parse(r->body).value_or(Json());
  }
  // The demonstration's 2025 FEC, every entry checked.
  std::string demoFec() {
    const std::string demo = call("POST", "/api/demo")["id"];
    call("POST", "/api/companies/" + demo + "/entries/validate", Json{{"all", true}});
    auto r = raw("GET", "/api/companies/" + demo + "/exports/fec?year=2025");
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : "";
  }
};

TEST_F(FecTakeoverApi, TheHeldFileIsAppliedOnceWithItsPartsAndOneUndoStep) {
  const std::string fec = demoFec();
  const std::string base = "/api/companies/" + call("POST", "/api/companies", Json{{"denomination", "SCI Reprise"}})["id"].get<std::string>();
  int status = 0;
  const Json proposal = post(base + "/fec/takeover", {{"fichier", fec, "demo.txt", "text/plain"}}, &status);
  ASSERT_EQ(status, 200) << proposal.dump();
  ASSERT_TRUE(proposal["pendingId"].is_string());
  EXPECT_EQ(proposal["exerciceCible"]["cree"], true);  // the new company only has 2025

  const Json applied =
      call("POST", base + "/fec/takeover/apply", Json{{"pendingId", proposal["pendingId"]}, {"parties", {{"associes", false}}}}, &status);
  ASSERT_EQ(status, 200) << applied.dump();
  const std::string n = std::to_string(proposal["nbEcritures"].get<int>());
  EXPECT_EQ(applied["message"].get<std::string>().rfind("✓ Reprise FEC appliquée (" + n + " écritures analysées)", 0), 0u);
  EXPECT_TRUE(applied["report"]["associes"].is_null());
  EXPECT_EQ(applied["report"]["exercice"]["label"], "Exercice 2026");
  // The count the proposal shows is the count applied, the asset, loan and securities accounts included.
  EXPECT_EQ(proposal["nbComptesOuverture"], applied["report"]["ouverture"]["nbComptes"]);
  EXPECT_GT(proposal["nbComptesOuverture"].get<std::size_t>(), proposal["soldesComptesOuverture"].size());
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Import FEC « demo.txt » : " + n + " écritures");

  // Applied, the held file is gone; the file sent again goes through, its parts in a form field.
  call("POST", base + "/fec/takeover/apply", Json{{"pendingId", proposal["pendingId"]}}, &status);
  EXPECT_EQ(status, 404);
  const Json again = post(base + "/fec/takeover/apply",
                          {{"fichier", fec, "demo.txt", "text/plain"}, {"parties", R"({"exercice": false})", "", ""}}, &status);
  ASSERT_EQ(status, 200) << again.dump();
  EXPECT_TRUE(again["report"]["exercice"].is_null());
  EXPECT_EQ(again["report"]["prets"]["ajoutes"], 0);
}

}  // namespace
