/*
 * Runs the connections and sync routes against a local stub of the synchronisation backend, so
 * that provider answers, a failing provider and access refusals can be produced at will. The stub
 * starts before each test, but the server learns its address and key only when a test writes them
 * as device settings; the unconfigured case depends on this. Synchronised lines are then read back
 * through the same accounts and undo routes as other bank data.
 */
#include "cloud/backend.hpp"
#include "tests/server/api_fixture.hpp"
#include "tools/bank_sync_stub/stub_server.hpp"

using namespace corvanel;

namespace {

// The stub is built with this key and configure() stores it for the server; the two must agree or
// the backend refuses.
constexpr const char* kKey = "cle-publique-essai";

// One account with two operations. The balance agrees with them: 1500 - 42.9 = 1457.1.
Json qontoResult() {
  const Json transactions = Json::parse(R"([
    {"fitid": "qt-1", "type": "CREDIT", "date": "20261201", "amount": 1500, "name": "LOYER DUPONT", "memo": ""},
    {"fitid": "qt-2", "type": "DEBIT", "date": "20261203", "amount": -42.9, "name": "ASSURANCE", "memo": ""}
  ])");
  return Json{{"externalId", "qonto:acc-1"},
              {"iban", "FR7616958000010000000000001"},
              {"statement", {{"bank", {{"id", "16958"}, {"name", "Qonto"}, {"account", "FR7616958000010000000000001"}}},
                             {"currency", "EUR"},
                             {"balance", 1457.1},
                             {"balanceDate", "20261203"},
                             {"transactions", transactions}}}};
}

// Three connections for three cases: qonto answers, mollie is made to fail, and stripe turns out
// not to be eligible. They are filed under "*" because the company id is created during the test
// and cannot be written here beforehand.
Json stubFixture() {
  Json star{{"connections", Json::array({{{"provider", "qonto"}, {"last_sync_at", nullptr}},
                                          {{"provider", "mollie"}, {"last_sync_at", "2026-12-01T00:00:00Z"}},
                                          {{"provider", "stripe"}}})},
            {"results", {{"qonto", Json::array({qontoResult()})}}}};
  return Json{{"publicKey", kKey},
              {"readOnlySessions", Json::array({"sess_lecture"})},
              {"failingProviders", {{"mollie", "Mollie indisponible"}}},
              {"sessions", {{"*", star}}}};
}

class SyncApi : public corvanel::testing::ApiFixture {
 protected:
  // The stub is bound and started without touching the settings, which leaves the server
  // unconfigured until a test decides otherwise.
  void SetUp() override {
    ApiFixture::SetUp();
    stub_ = std::make_unique<tools::BankSyncStub>(stubFixture());
    ASSERT_TRUE(stub_->bind());
    stub_->start();
  }
  void TearDown() override {
    stub_->stop();
    ApiFixture::TearDown();
  }
  // Kept out of SetUp so that the refusal test can begin with no backend and then supply a wrong
  // key.
  void configure() {
    ctx_->device().setSetting(cloud::kUrlSetting, stub_->url());
    ctx_->device().setSetting(cloud::kKeySetting, kKey);
  }
  std::unique_ptr<tools::BankSyncStub> stub_;
};

// A failing provider must not cost the user the results of the others: the reply is still 200,
// with mollie's failure listed beside qonto's two new operations.
TEST_F(SyncApi, ManualSyncMergesTheAnsweringProvidersAndReportsTheOthers) {
  configure();
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Synchro"}})["id"];
  const std::string base = "/api/companies/" + id;
  int status = 0;

  const Json connections = call("GET", base + "/connections", Json(), &status);
  ASSERT_EQ(status, 200) << connections;
  EXPECT_EQ(connections["configured"], true);
  ASSERT_EQ(connections["connections"].size(), 3u);
  EXPECT_EQ(connections["connections"][0]["nom"], "Qonto");
  EXPECT_EQ(connections["connections"][2]["eligible"], false);
  EXPECT_EQ(connections["autoSync"], Json::array()) << "no sign-in: nothing runs by itself";

  const Json sync = call("POST", base + "/sync", Json(), &status);
  ASSERT_EQ(status, 200) << sync;
  // The providers asked are the eligible ones, in connection order. Mollie stays in this list
  // although it failed; stripe is absent.
  EXPECT_EQ(sync["providers"], Json::array({"qonto", "mollie"}));
  ASSERT_EQ(sync["erreurs"].size(), 1u);
  EXPECT_EQ(sync["erreurs"][0]["provider"], "mollie");
  // Searched rather than compared, so the provider's text may be wrapped in a longer message.
  EXPECT_NE(sync["erreurs"][0]["message"].get<std::string>().find("Mollie indisponible"), std::string::npos);
  EXPECT_EQ(sync["report"]["totalNouveaux"], 2);
  ASSERT_EQ(sync["report"]["comptes"].size(), 1u);
  // No bank account existed before, so the synchronisation creates one, which must also be the
  // account selected afterwards.
  EXPECT_EQ(sync["report"]["comptes"][0]["cree"], true);
  EXPECT_EQ(sync["changed"], true);
  EXPECT_EQ(sync["undoLabel"], "Synchronisation Qonto (2 opérations)");
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Synchronisation Qonto (2 opérations)");

  const Json accounts = call("GET", base + "/bank-accounts")["accounts"];
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["lineCount"], 2);
  EXPECT_EQ(accounts[0]["id"], sync["selectedAccountId"]);

  // The server noted the synchronisation; a second one brings nothing new.
  EXPECT_TRUE(call("GET", base + "/connections")["connections"][0]["lastSyncAt"].is_string());
  const Json again = call("POST", base + "/sync", Json(), &status);
  ASSERT_EQ(status, 200) << again;
  EXPECT_EQ(again["report"]["totalNouveaux"], 0);
  // The same two operations come back and are recognised as duplicates, so the account keeps 2
  // lines instead of 4.
  EXPECT_EQ(again["report"]["totalDoublons"], 2);
  EXPECT_EQ(call("GET", base + "/bank-accounts")["accounts"][0]["lineCount"], 2);
}

// Goes through the refusals in order: no backend, a wrong key, then an unknown company.
TEST_F(SyncApi, RefusalsOfTheBackendReachThePage) {
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Refus"}})["id"];
  int status = 0;

  // Nothing configured: the screen learns it without a dialog, the command is refused.
  const Json none = call("GET", "/api/companies/" + id + "/connections", Json(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(none["configured"], false);
  // Reading connections without a backend is a normal state and gives 200, while asking for a sync
  // is an error and gives 503.
  const Json refusedSync = call("POST", "/api/companies/" + id + "/sync", Json(), &status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(refusedSync["message"], "Aucun serveur de synchronisation n'est configuré.");

  // A wrong key: the access rules refuse.
  ctx_->device().setSetting(cloud::kUrlSetting, stub_->url());
  ctx_->device().setSetting(cloud::kKeySetting, "autre-cle");
  const Json denied = call("POST", "/api/companies/" + id + "/sync", Json(), &status);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(denied["code"], cloud::kDenied);
  EXPECT_EQ(denied["message"], "Droit refusé");
  // The label is dumped to text first, so the search works whether it is a string or null. A
  // refused sync must leave no undo step.
  EXPECT_EQ(call("GET", "/api/undo")["label"].dump().find("Synchronisation"), std::string::npos);

  // The backend's settings never reach the page.
  const Json settings = call("GET", "/api/settings")["settings"];
  EXPECT_FALSE(settings.contains(cloud::kUrlSetting));
  EXPECT_FALSE(settings.contains(cloud::kKeySetting));

  // The wrong key is still set, yet the answer is 404 and not 403: an unknown company is turned
  // down before the backend's refusal can count.
  EXPECT_EQ(call("POST", "/api/companies/sess_inconnue/sync", Json(), &status)["ok"], false);
  EXPECT_EQ(status, 404);
}

}  // namespace
