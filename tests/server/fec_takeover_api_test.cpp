/*
 * Takes over a company's accounts from a FEC: the balances at the end of the file's year become
 * the opening of the next. The takeover route answers a proposal and holds the file under a
 * pendingId, and the apply route uses that id once, or takes the file again in a form. The first
 * test compares the proposal with what is applied, using the demonstration's own export. The
 * second uses a small file written by hand, whose opening can be worked out account by account.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/server/api_fixture.hpp"

using namespace corvanel;

namespace {

class FecTakeoverApi : public corvanel::testing::ApiFixture {
 protected:
  // Today is fixed in December 2025, so a new company has the year 2025: a 2025 file must create
  // 2026, while a 2024 file opens the year already there.
  void SetUp() override {
    ApiFixture::SetUp();
    ctx_->setClock([] { return std::int64_t{1765800000000}; });  // 2025-12-15
  }
  // Takes the whole list of form items, since a request may carry the parties field beside the
  // file.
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

  // Only associes is switched off. The parts left unnamed are still applied, as the year and the
  // opening in the report show.
  const Json applied =
      call("POST", base + "/fec/takeover/apply", Json{{"pendingId", proposal["pendingId"]}, {"parties", {{"associes", false}}}}, &status);
  ASSERT_EQ(status, 200) << applied.dump();
  const std::string n = std::to_string(proposal["nbEcritures"].get<int>());
  // rfind with position 0 finds the text only at the very start, so this is a prefix test: what
  // follows the count may vary.
  EXPECT_EQ(applied["message"].get<std::string>().rfind("✓ Reprise FEC appliquée (" + n + " écritures analysées)", 0), 0u);
  EXPECT_TRUE(applied["report"]["associes"].is_null());
  EXPECT_EQ(applied["report"]["exercice"]["label"], "Exercice 2026");
  // The count the proposal shows is the count applied, the asset, loan and securities accounts included.
  EXPECT_EQ(proposal["nbComptesOuverture"], applied["report"]["ouverture"]["nbComptes"]);
  // The proposal lists fewer balances than it counts, so the length of the list cannot stand for
  // the count.
  EXPECT_GT(proposal["nbComptesOuverture"].get<std::size_t>(), proposal["soldesComptesOuverture"].size());
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Import FEC « demo.txt » : " + n + " écritures");
  // The year opened balances as the file did: its result is carried forward, none of it lost.
  const Json opened = call("GET", base + "/balance?year=2026");
  ASSERT_FALSE(opened["balance"]["lines"].empty());
  double total = 0;
  // A solde is signed, debit positive and credit negative, so the lines of a balanced opening add
  // up to zero. The tolerance of half a centime absorbs the rounding of the sum.
  for (const auto& l : opened["balance"]["lines"]) total += l["solde"].get<double>();
  EXPECT_NEAR(total, 0, 0.005);

  // Applied, the held file is gone; the file sent again goes through, its parts in a form field.
  call("POST", base + "/fec/takeover/apply", Json{{"pendingId", proposal["pendingId"]}}, &status);
  EXPECT_EQ(status, 404);
  // Here the file itself is sent, so no pendingId is needed. The parties travel as JSON text in a
  // field with no file name.
  const Json again = post(base + "/fec/takeover/apply",
                          {{"fichier", fec, "demo.txt", "text/plain"}, {"parties", R"({"exercice": false})", "", ""}}, &status);
  ASSERT_EQ(status, 200) << again.dump();
  EXPECT_TRUE(again["report"]["exercice"].is_null());
  EXPECT_EQ(again["report"]["prets"]["ajoutes"], 0);
}

// Last year's result sits in 120 at the opening and is allocated in the year: the 120 ends at zero, and this
// year's result is carried forward into the opening, which balances.
TEST_F(FecTakeoverApi, TheOpeningTakenFromAFileWithItsResultAllocatedBalances) {
  // Writes one row of 18 fields matching the header below. The date serves as entry, piece and
  // validation date, and the account number also stands as its own label; the auxiliary, lettering
  // and currency fields stay empty.
  const auto line = [](const std::string& j, const std::string& n, const std::string& d, const std::string& account,
                       const std::string& debit, const std::string& credit) {
    return j + "|" + j + "|" + n + "|" + d + "|" + account + "|" + account + "|||P" + n + "|" + d + "|Ligne|" + debit +
           "|" + credit + "|||" + d + "||\n";
  };
  // Each entry balances by itself: the opening has 10000 against 9300 + 700, the allocation moves
  // 700 from 120 to 110, and the bank entries are 12000 of income and 1000 of expense.
  const std::string fec =
      "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
      "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\n" +
      line("AN", "1", "20240101", "512000", "10000,00", "0,00") + line("AN", "1", "20240101", "101000", "0,00", "9300,00") +
      line("AN", "1", "20240101", "120000", "0,00", "700,00") + line("OD", "1", "20240630", "120000", "700,00", "0,00") +
      line("OD", "1", "20240630", "110000", "0,00", "700,00") + line("BQ", "1", "20240315", "706000", "0,00", "12000,00") +
      line("BQ", "1", "20240315", "512000", "12000,00", "0,00") + line("BQ", "2", "20241231", "616000", "1000,00", "0,00") +
      line("BQ", "2", "20241231", "512000", "0,00", "1000,00");
  const std::string base = "/api/companies/" + call("POST", "/api/companies", Json{{"denomination", "SCI Reprise"}})["id"].get<std::string>();
  int status = 0;
  const Json proposal = post(base + "/fec/takeover", {{"fichier", fec, "2024.txt", "text/plain"}}, &status);
  ASSERT_EQ(status, 200) << proposal.dump();
  // Credits count as negative: the expense of 1000 less the income of 12000 gives -11000, a
  // profit.
  EXPECT_EQ(proposal["resultat"], -11000.0);
  const Json applied = call("POST", base + "/fec/takeover/apply", Json{{"pendingId", proposal["pendingId"]}}, &status);
  ASSERT_EQ(status, 200) << applied.dump();
  const Json opened = call("GET", base + "/balance?year=2025");
  std::map<std::string, double> soldes;
  for (const auto& l : opened["balance"]["lines"]) soldes[l["account"]] = l["solde"].get<double>();
  // 512000 is 10000 + 12000 - 1000 = 21000. 110000 is the allocated 700 plus the year's 11000, in
  // credit. 120000 ended at zero and the accounts 706000 and 616000 went into the result, so none
  // of them appears. The three soldes add up to zero.
  EXPECT_EQ(soldes, (std::map<std::string, double>{{"101000", -9300}, {"110000", -11700}, {"512000", 21000}}));
}

}  // namespace
