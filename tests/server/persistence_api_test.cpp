#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.hpp"
#include "ledger/books.hpp"
#include "server/http_server.hpp"
#include "store/device_store.hpp"

using namespace corvanel;

namespace {

// A stored state that is not JSON: the books open empty, the copy is kept and offered for download.
TEST(PersistenceApi, AnUnreadableStateIsKeptAndOffered) {
  const auto dir = std::filesystem::temp_directory_path() / ("corvanel-opening-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  store::DeviceStore::open(dir)->put("corvanel:state", "{");
  {
    store::Context ctx(dir);
    ledger::openBooks(ctx);
    server::AppServer srv(ctx, server::ServerOptions{});
    std::string why;
    ASSERT_TRUE(srv.bind(why));
    srv.start();
    httplib::Client c("127.0.0.1", srv.port());
    c.set_bearer_token_auth(srv.token().c_str());

    const Json status = json::parse(c.Get("/api/persistence")->body).value();
    ASSERT_TRUE(status["opening"].is_object()) << status.dump();
    EXPECT_EQ(status["opening"]["problem"], "corrupt");
    const std::string key = status["opening"]["copyKey"];
    EXPECT_EQ(key.rfind("corvanel:state:corrupt-", 0), 0u);

    auto copy = c.Get("/api/persistence/opening/copy");
    ASSERT_EQ(copy->status, 200);
    EXPECT_EQ(copy->body, "{");
    EXPECT_NE(copy->get_header_value("Content-Disposition").find("corvanel-copie-conservee-corvanel_state_corrupt-"),
              std::string::npos);

    const Json retried = json::parse(c.Post("/api/persistence/retry", "{}", "application/json")->body).value();
    EXPECT_EQ(retried["saved"], true);
    EXPECT_EQ(retried["state"], "ok");

    // "Repartir à zéro": a new company overwrites the state, the copy stays.
    ASSERT_EQ(c.Post("/api/persistence/opening/dismiss", "{}", "application/json")->status, 200);
    EXPECT_TRUE(json::parse(c.Get("/api/persistence")->body).value()["opening"].is_null());
    ASSERT_EQ(c.Post("/api/companies", R"({"denomination":"SCI Neuve"})", "application/json")->status, 200);
    srv.stop();
    ASSERT_TRUE(ctx.flushSaves());
    EXPECT_EQ(ctx.device().get(key), "{");
    const auto rows = ctx.device().keys(store::kSessionKeyPrefix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(ctx.device().get(rows[0])->find("SCI Neuve"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
