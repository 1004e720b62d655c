/*
 * Sends a FEC out of one company and into another, and checks that nothing changes on the way. An
 * import takes two requests: the upload answers a preview with a pendingId, and the confirmation
 * sends back that id alone. The trial balances of source and copy are then compared account by
 * account, and the imported lot is removed. Files that cannot be read and exports with nothing to
 * hold are refused with 422.
 */
#include <map>
#include <string>

#include "tests/server/api_fixture.hpp"

using namespace corvanel;

namespace {

class FecApi : public corvanel::testing::ApiFixture {
 protected:
  // The base SetUp must run first, as the clock is set on the context it provides. With today
  // fixed in 2025, a new company's first year is the one the exported file covers.
  void SetUp() override {
    ApiFixture::SetUp();
    ctx_->setClock([] { return std::int64_t{1749981600000}; });  // 2025-06-15
  }
  // A file goes as a multipart form, so this opens its own client and has to set the bearer token
  // itself. A body that is not JSON comes back as a null Json.
  Json upload(const std::string& path, const std::string& content, const std::string& name, int* status) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    const httplib::MultipartFormDataItems items{{"fichier", content, name, "text/plain"}};
    auto r = c.Post(path.c_str(), items);
    EXPECT_TRUE(r);
    *status = r->status;
    return json::parse(r->body).value_or(Json());
  }
  // Account -> solde of a company's trial balance of 2025.
  std::map<std::string, double> balance(const std::string& id) {
    std::map<std::string, double> out;
    const Json b = call("GET", "/api/companies/" + id + "/balance?year=2025");
    for (const auto& l : b["balance"]["lines"]) out[l["account"]] = l["solde"].get<double>();
    return out;
  }
};

TEST_F(FecApi, TheDemoFecTakenIntoANewCompanyGivesTheSameBalance) {
  const std::string demo = call("POST", "/api/demo")["id"];
  // Every entry of the demonstration checked, so the FEC holds them all.
  int status = 0;
  // The export holds checked entries only; an unchecked one would be missing from the copy and the
  // balances would differ.
  call("POST", "/api/companies/" + demo + "/entries/validate", Json{{"all", true}}, &status);
  auto r = raw("GET", "/api/companies/" + demo + "/exports/fec?year=2025");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string fec = r->body;
  EXPECT_NE(r->get_header_value("Content-Disposition").find("FEC20251231_PROVISOIRE.txt"), std::string::npos);

  const std::string copy = call("POST", "/api/companies", Json{{"denomination", "SCI Copie"}})["id"];
  const std::string base = "/api/companies/" + copy;
  const Json preview = upload(base + "/fec", fec, "demo.txt", &status);
  ASSERT_EQ(status, 200) << preview.dump();
  EXPECT_EQ(preview["title"], "Import FEC — demo.txt");
  EXPECT_TRUE(preview["refusal"].is_null());
  EXPECT_FALSE(preview["summary"].empty());

  const Json done = call("POST", base + "/fec/confirm", Json{{"pendingId", preview["pendingId"]}}, &status);
  ASSERT_EQ(status, 200) << done.dump();
  ASSERT_EQ(done["outcome"], "imported");
  EXPECT_GT(done["result"]["nbOpsBancaires"].get<int>(), 0);
  // What the dialog announced is what was imported.
  for (const char* k : {"nbEcritures", "nbOpsBancaires", "nbOds", "nbAnComptes"})
    EXPECT_EQ(preview["report"][k], done["result"][k]) << k;
  EXPECT_EQ(done["result"]["nbRejets"], 0);
  EXPECT_EQ(balance(copy), balance(demo));

  // The import is one lot, removed whole.
  const Json lots = call("GET", base + "/fec/lots")["lots"];
  ASSERT_EQ(lots.size(), 1u);
  // Removing the lot is itself a step that can be undone, and it is then the latest one.
  call("DELETE", base + "/fec/lots/" + lots[0]["fecImportId"].get<std::string>(), Json(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(call("GET", base + "/fec/lots")["lots"].empty());
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Retrait d'un lot d'import FEC");
}

TEST_F(FecApi, UnreadableFilesAndEmptyExportsAreRefused) {
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Vide"}})["id"];
  int status = 0;
  // The header names only two columns, JournalCode and CompteNum, so the file is refused before
  // any import is proposed.
  const Json bad = upload("/api/companies/" + id + "/fec", "JournalCode|CompteNum\nBQ|512\n", "x.txt", &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(bad["title"], "FEC illisible");
  const Json empty = call("GET", "/api/companies/" + id + "/exports/fec", Json(), &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(empty["message"], "Aucune écriture contrôlée à exporter dans la période d'exercice.");
}

}  // namespace
