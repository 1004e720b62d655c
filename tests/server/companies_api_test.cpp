#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.hpp"
#include "ledger/demo.hpp"
#include "ledger/session.hpp"
#include "server/http_server.hpp"

using namespace corvanel;
namespace fs = std::filesystem;

namespace {

class CompaniesApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvanel-companies-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    ctx_ = std::make_unique<store::Context>(dir_);
    ctx_->openBooks([this](const Json& j) { return ledger::normaliseWorkspace(j, ledger::LoadContext{"2026-12-15", ctx_->rng()}); });
    srv_ = std::make_unique<server::AppServer>(*ctx_, server::ServerOptions{});
    std::string why;
    ASSERT_TRUE(srv_->bind(why));
    srv_->start();
  }
  void TearDown() override {
    srv_->stop();
    srv_.reset();
    ctx_.reset();
    fs::remove_all(dir_);
  }
  Json call(const std::string& method, const std::string& path, const Json& body = Json(), int* status = nullptr) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    httplib::Result r = method == "GET"  ? c.Get(path.c_str())
                        : method == "PUT" ? c.Put(path.c_str(), json::stringify(body), "application/json")
                        : method == "DELETE" ? c.Delete(path.c_str())
                                              : c.Post(path.c_str(), json::stringify(body), "application/json");
    EXPECT_TRUE(r);
    if (status) *status = r->status;
    return json::parse(r->body).value_or(Json());
  }
  fs::path dir_;
  std::unique_ptr<store::Context> ctx_;
  std::unique_ptr<server::AppServer> srv_;
};

}  // namespace

TEST_F(CompaniesApi, CreateSwitchEditAndRefuseThroughTheApi) {
  int status = 0;
  const Json a = call("POST", "/api/companies", Json{{"denomination", "SCI Alpha"}, {"regimeId", "sci_is"}}, &status);
  ASSERT_EQ(status, 200);
  const std::string idA = a["id"];
  call("POST", "/api/companies", Json{{"denomination", "sci alpha"}}, &status);
  EXPECT_EQ(status, 422);

  const Json b = call("POST", "/api/companies",
                      Json{{"denomination", "Boutique"}, {"regimeId", "sas_commercial_is"}, {"identity", {{"siren", "123456789"}}}});
  const std::string idB = b["id"];
  Json ws = call("GET", "/api/workspace");
  EXPECT_EQ(ws["activeSessionId"], idB);
  EXPECT_EQ(ws["companies"].size(), 2u);
  EXPECT_EQ(ws["capabilities"]["tva"], true);
  EXPECT_EQ(ws["exercises"].size(), 1u);

  call("PUT", "/api/companies/active", Json{{"id", idA}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(call("GET", "/api/workspace")["activeSessionId"], idA);
  EXPECT_EQ(ctx_->device().setting("corvanel:activeSession:local").value(), idA);

  const Json company = call("GET", "/api/companies/" + idB)["company"];
  EXPECT_EQ(company["societe"]["siren"], "123456789");
  EXPECT_EQ(company["modules"].size(), 2u);

  const Json refusal = call("POST", "/api/companies/" + idA + "/delete", Json{{"confirmation", "supprimer"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(refusal["code"], "CONFIRMATION_REQUISE");
  call("POST", "/api/companies/" + idA + "/delete", Json{{"confirmation", "SUPPRIMER"}}, &status);
  EXPECT_EQ(status, 200);
  const Json last = call("POST", "/api/companies/" + idB + "/delete", Json{{"confirmation", "SUPPRIMER"}}, &status);
  EXPECT_EQ(last["title"], "Impossible de supprimer");

  // Every change reached the device store: a reload finds the same companies.
  store::Context reread(dir_);
  reread.openBooks([&](const Json& j) { return ledger::normaliseWorkspace(j, ledger::LoadContext{"2026-12-15", reread.rng()}); });
  ASSERT_EQ(reread.state().snapshot()->sessions.size(), 1u);
  EXPECT_EQ(reread.state().snapshot()->sessions[0]->id, idB);
}

TEST_F(CompaniesApi, ChartAndDemonstrationCompany) {
  int status = 0;
  const std::string id = call("POST", "/api/demo")["id"];
  EXPECT_EQ(id, ledger::kDemoSessionId);
  Json chart = call("GET", "/api/companies/" + id + "/chart");
  const auto find = [&](const std::string& num) -> Json {
    for (const auto& a : chart["accounts"])
      if (a["num"] == num) return a;
    return Json();
  };
  EXPECT_EQ(find("706")["used"], true);
  EXPECT_EQ(chart["count"], chart["accounts"].size());

  const Json used = call("DELETE", "/api/companies/" + id + "/chart/706", Json(), &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(used["title"], "Compte utilisé");
  call("POST", "/api/companies/" + id + "/chart", Json{{"num", "6226100"}, {"lib", "Honoraires notaire"}}, &status);
  EXPECT_EQ(status, 200);
  call("DELETE", "/api/companies/" + id + "/chart/6226100", Json(), &status);
  EXPECT_EQ(status, 200);

  // Opening the demonstration again does not add a second copy.
  call("POST", "/api/demo");
  EXPECT_EQ(call("GET", "/api/workspace")["companies"].size(), 1u);
}
