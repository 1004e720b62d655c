/*
 * Takes one works item through its payments over HTTP. A company, a building and an item are
 * created in turn, and the id each step answers builds the path of the next, so the ASSERTs stop
 * the test where a later path would make no sense. The payments are then saved, read back and
 * refused, and the year's findings are read last. One status variable serves the whole test, so
 * each check must come before the next call that overwrites it.
 */
#include "tests/server/api_fixture.hpp"

using namespace corvanel;

using BuildingsPaymentsApi = corvanel::testing::ApiFixture;

// The routes read the request and answer what the engine says: the payments saved and read back, the status in
// the list, a refusal with its code, an unknown item, and the findings of the year.
TEST_F(BuildingsPaymentsApi, PaymentsStatusAndFindings) {
  int status = 0;
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Travaux"}, {"regimeId", "sci_is"}}, &status)["id"];
  ASSERT_EQ(status, 200);
  const std::string base = "/api/companies/" + id;
  const Json bien = call("POST", base + "/buildings",
                         Json{{"label", "Maison A"}, {"typologie", "maison"}, {"prix", 100000}, {"acquisitionDate", "2025-01-01"}},
                         &status)["bien"];
  ASSERT_EQ(status, 201);
  const Json item = call("POST", base + "/buildings/" + bien["id"].get<std::string>() + "/items",
                         Json{{"kind", "travaux"}, {"label", "Cuisine"}, {"montant", 5000}, {"dateMiseEnService", "2025-06-01"}},
                         &status)["item"];
  ASSERT_EQ(status, 201);
  const std::string itemPath = base + "/items/" + item["id"].get<std::string>() + "/payments";

  // The single payment of 5000 equals the item's montant, and the item answers "done".
  const Json saved = call("PUT", itemPath, Json{{"manual", Json::array({Json{{"date", "2025-03-01"}, {"compte", "4551"}, {"montant", 5000}}})}}, &status);
  ASSERT_EQ(status, 200) << saved;
  EXPECT_EQ(saved["status"]["state"], "done");
  EXPECT_EQ(call("GET", itemPath)["manual"].size(), 1u);
  const Json list = call("GET", base + "/buildings");
  EXPECT_EQ(list["itemStatus"][item["id"].get<std::string>()]["text"], "✓ Comptabilisé");

  // The code shows that the account 606 is what is refused, where 4551 on the same date was
  // accepted.
  const Json refused = call("PUT", itemPath, Json{{"manual", Json::array({Json{{"date", "2025-03-01"}, {"compte", "606"}, {"montant", 10}}})}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(refused["code"], "COMPTE_SOURCE_INVALIDE");
  call("GET", base + "/items/t_nope/payments", Json(), &status);
  EXPECT_EQ(status, 404);

  const Json findings = call("GET", base + "/buildings/findings", Json(), &status);
  ASSERT_EQ(status, 200) << findings;
  ASSERT_TRUE(findings["findings"].is_array());
  bool balance = false;
  // The finding is looked for by its code, so other findings and their order do not matter.
  for (const auto& f : findings["findings"]) balance = balance || f["code"] == "IMMO_BALANCE_VS_METADONNEES";
  EXPECT_TRUE(balance) << findings;  // the building has no acquisition entry
}
