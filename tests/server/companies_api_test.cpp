/*
 * Exercises the life of companies and of their chart of accounts through the routes, then looks
 * behind them at the device store. The first test creates two companies, switches between them,
 * deletes one and reopens the directory in a second context to see what was really written. The
 * second works on the demonstration company, whose entries already use some accounts, to compare
 * removals that are refused with one that is allowed.
 */
#include "ledger/demo.hpp"
#include "ledger/session.hpp"
#include "tests/server/api_fixture.hpp"

using namespace corvanel;
namespace fs = std::filesystem;

using CompaniesApi = corvanel::testing::ApiFixture;

TEST_F(CompaniesApi, CreateSwitchEditAndRefuseThroughTheApi) {
  int status = 0;
  const Json a = call("POST", "/api/companies", Json{{"denomination", "SCI Alpha"}, {"regimeId", "sci_is"}}, &status);
  ASSERT_EQ(status, 200);
  const std::string idA = a["id"];
  // The name differs from "SCI Alpha" only by its capitals, which is enough to be refused as a
  // duplicate.
  call("POST", "/api/companies", Json{{"denomination", "sci alpha"}}, &status);
  EXPECT_EQ(status, 422);

  const Json b = call("POST", "/api/companies",
                      Json{{"denomination", "Boutique"}, {"regimeId", "sas_commercial_is"}, {"identity", {{"siren", "123456789"}}}});
  const std::string idB = b["id"];
  Json ws = call("GET", "/api/workspace");
  // Creating a company also makes it the active one, so the switch back to the first below is a
  // real change.
  EXPECT_EQ(ws["activeSessionId"], idB);
  EXPECT_EQ(ws["companies"].size(), 2u);
  EXPECT_EQ(ws["capabilities"]["tva"], true);
  EXPECT_EQ(ws["exercises"].size(), 1u);

  call("PUT", "/api/companies/active", Json{{"id", idA}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(call("GET", "/api/workspace")["activeSessionId"], idA);
  // The choice is also written to the device's settings, not only held in the workspace the route
  // answers.
  EXPECT_EQ(ctx_->device().setting("corvanel:activeSession:local").value(), idA);

  const Json company = call("GET", "/api/companies/" + idB)["company"];
  EXPECT_EQ(company["societe"]["siren"], "123456789");
  EXPECT_EQ(company["modules"].size(), 2u);

  // The confirmation word is compared with its case: "supprimer" is refused and "SUPPRIMER"
  // accepted.
  const Json refusal = call("POST", "/api/companies/" + idA + "/delete", Json{{"confirmation", "supprimer"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(refusal["code"], "CONFIRMATION_REQUISE");
  call("POST", "/api/companies/" + idA + "/delete", Json{{"confirmation", "SUPPRIMER"}}, &status);
  EXPECT_EQ(status, 200);
  // The first company is gone by now, so this is the last one, and even the right confirmation
  // word does not remove it.
  const Json last = call("POST", "/api/companies/" + idB + "/delete", Json{{"confirmation", "SUPPRIMER"}}, &status);
  EXPECT_EQ(last["title"], "Impossible de supprimer");

  // Every change reaches the device store (saves run on their own thread): a reload finds the same companies.
  ASSERT_TRUE(ctx_->flushSaves());
  // Without this wait the second context could read the directory before the deletion is written.
  store::Context reread(dir_);
  ledger::openBooks(reread);
  ASSERT_EQ(reread.state().snapshot()->sessions.size(), 1u);
  EXPECT_EQ(reread.state().snapshot()->sessions[0]->id, idB);
}

TEST_F(CompaniesApi, ChartAndDemonstrationCompany) {
  int status = 0;
  const std::string id = call("POST", "/api/demo")["id"];
  EXPECT_EQ(id, ledger::kDemoSessionId);
  Json chart = call("GET", "/api/companies/" + id + "/chart");
  // The lambda captures chart by reference, so once chart is read again below it searches the new
  // list. An account that is absent gives a null Json.
  const auto find = [&](const std::string& num) -> Json {
    for (const auto& a : chart["accounts"])
      if (a["num"] == num) return a;
    return Json();
  };
  EXPECT_EQ(find("706")["used"], true);
  EXPECT_EQ(chart["count"], chart["accounts"].size());

  // The list says beforehand what the removal would answer, so the screen confirms only what can be done.
  const Json used = call("DELETE", "/api/companies/" + id + "/chart/706", Json(), &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(used["title"], "Compte utilisé");
  EXPECT_EQ(find("706")["removeRefusal"], used["message"]);
  call("POST", "/api/companies/" + id + "/chart", Json{{"num", "6226100"}, {"lib", "Honoraires notaire"}}, &status);
  EXPECT_EQ(status, 200);
  // The added account has no entry, so its removeRefusal is null and the deletion that follows
  // succeeds.
  chart = call("GET", "/api/companies/" + id + "/chart");
  EXPECT_TRUE(find("6226100")["removeRefusal"].is_null()) << find("6226100");
  call("DELETE", "/api/companies/" + id + "/chart/6226100", Json(), &status);
  EXPECT_EQ(status, 200);

  // Opening the demonstration again does not add a second copy.
  call("POST", "/api/demo");
  EXPECT_EQ(call("GET", "/api/workspace")["companies"].size(), 1u);
}
