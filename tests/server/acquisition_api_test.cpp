/*
 * Books a property purchase through two HTTP routes, one starting from an existing bank debit and
 * one from the buildings wizard, each on a demo company the test creates first. Both post the same
 * body to a preview route before the write route. They differ in where a refusal shows: the notary
 * preview itself answers 422, while the wizard preview answers 200 with the blocking check in its
 * body and leaves the 422 to the write.
 */
#include <cmath>

#include "api_fixture.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"

using AcquisitionApi = corvanel::testing::ApiFixture;
using corvanel::Json;

namespace {
std::string str(const Json& j, const char* k) { return corvanel::ledger::jsonutil::text(j, k); }
}  // namespace

TEST_F(AcquisitionApi, NotaryDebitPreviewedRefusedThenBooked) {
  const std::string id = call("POST", "/api/demo")["id"];
  const auto s = ctx_->state().snapshot()->find(id);
  ASSERT_TRUE(s);
  std::string key;
  double amount = 0;
  // Debits are negative here, so the sign is flipped for the request. Asking for more than 100
  // keeps the price sent below, amount - 100, above zero.
  for (const auto& l : corvanel::ledger::bankLineViews(s->record))
    if (l.amount < -100 && l.state != corvanel::ledger::BankEntryState::comptabilisee) {
      key = l.key;
      amount = -l.amount;
      break;
    }
  ASSERT_FALSE(key.empty());
  const std::string base = "/api/companies/" + id + "/bank-lines/notary-acquisition";
  Json body{{"bankLineKey", key}, {"label", "Studio API"}, {"prix", amount - 100}, {"emoluments", 99.40}};  // 0,60 short
  int status = 0;
  Json refused = call("POST", base + "/preview", body, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(str(refused, "title"), "Ventilation non équilibrée");

  // The parts now sum to amount - 100 + 100.40, so debit minus parts is -0.40, the signed gap the
  // preview must report while still accepting it.
  body["emoluments"] = 100.40;  // 0,40 over the debit: onto the costs
  Json preview = call("POST", base + "/preview", body, &status);
  EXPECT_EQ(status, 200);
  EXPECT_NEAR(preview["ecart"].get<double>(), -0.40, 1e-9);
  Json done = call("POST", base, body, &status);
  ASSERT_EQ(status, 200) << corvanel::json::stringify(done);
  // The snapshot behind s predates the booking, so the entry is looked up in a new one; e points
  // into it.
  const auto after = ctx_->state().snapshot()->find(id);
  const Json* e = after->record.entries().find(key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(str(*e, "source"), "acquisition-notaire");
  EXPECT_EQ(str(*e, "bienId"), str(done, "bienId"));
}

TEST_F(AcquisitionApi, WizardPreviewAnswersItsChecksAndTheWriteRefusesThem) {
  const std::string id = call("POST", "/api/demo")["id"];
  const std::string base = "/api/companies/" + id + "/buildings/acquisition";
  Json body{{"label", "Garage"}, {"prix", 20000}, {"sources", Json::array()}};
  int status = 0;
  Json preview = call("POST", base + "/preview", body, &status);
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(preview["controlesPasses"].get<bool>());
  EXPECT_EQ(str(preview["blocking"], "titre"), "Financement manquant");
  Json refused = call("POST", base, body, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(str(refused, "title"), "Financement manquant");
}
