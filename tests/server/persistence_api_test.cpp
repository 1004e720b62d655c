/*
 * Checks that data on disk survives two accidents: a stored state that cannot be read, and a
 * server killed in the middle of its work. The first test runs the server inside the process, on a
 * directory prepared with a broken state, and follows the copy that is set aside until a new
 * company is saved. The second starts the real program, records each change it acknowledges, kills
 * it and lists the companies with a new process. Each test works in temporary directories named
 * after the process id.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/json.hpp"
#include "ledger/books.hpp"
#include "server/http_server.hpp"
#include "store/device_store.hpp"
#include "tests/support/programs.hpp"

using namespace corvanel;

namespace {

// A stored state that is not JSON: the books open empty, the copy is kept and offered for download.
TEST(PersistenceApi, AnUnreadableStateIsKeptAndOffered) {
  // The process id keeps two runs apart, and remove_all clears what an earlier run with the same
  // id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("corvanel-opening-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The broken state must be in place before the context opens the directory, as the problem is
  // found when the books are opened.
  store::DeviceStore::open(dir)->put("corvanel:state", "{");
  {
    // The context and the server live in this inner block, so both are gone before the directory
    // is removed.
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
    // The copy lies under a key of its own, so saving a new state cannot overwrite it.
    const std::string key = status["opening"]["copyKey"];
    EXPECT_EQ(key.rfind("corvanel:state:corrupt-", 0), 0u);

    auto copy = c.Get("/api/persistence/opening/copy");
    ASSERT_EQ(copy->status, 200);
    EXPECT_EQ(copy->body, "{");
    EXPECT_NE(copy->get_header_value("Content-Disposition").find("corvanel-copie-conservee-corvanel_state_corrupt-"),
              std::string::npos);

    // The unreadable state does not block saving: a retry reports that all is saved even before
    // the notice is dismissed.
    const Json retried = json::parse(c.Post("/api/persistence/retry", "{}", "application/json")->body).value();
    EXPECT_EQ(retried["saved"], true);
    EXPECT_EQ(retried["state"], "ok");

    // "Repartir à zéro": a new company overwrites the state, the copy stays.
    ASSERT_EQ(c.Post("/api/persistence/opening/dismiss", "{}", "application/json")->status, 200);
    EXPECT_TRUE(json::parse(c.Get("/api/persistence")->body).value()["opening"].is_null());
    ASSERT_EQ(c.Post("/api/companies", R"({"denomination":"SCI Neuve"})", "application/json")->status, 200);
    // The server stops first so that no request can add a change, then the flush makes sure the
    // store holds the new company before it is read.
    srv.stop();
    ASSERT_TRUE(ctx.flushSaves());
    EXPECT_EQ(ctx.device().get(key), "{");
    const auto rows = ctx.device().keys(store::kSessionKeyPrefix);
    // One row under the session prefix means the new company is the only one stored: nothing was
    // made out of the broken state.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(ctx.device().get(rows[0])->find("SCI Neuve"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

std::filesystem::path freshDir(const std::string& name) {
  const auto p = std::filesystem::temp_directory_path() / ("corvanel-durable-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace

// `serve` killed while it acknowledges changes (its save delay never ran out): after the restart every change
// it answered is there, whether it was a new company or a rename.
TEST(PersistenceApi, EveryAcknowledgedChangeSurvivesAKilledServer) {
  // This test needs the built program, so it is skipped, not failed, when the program is absent.
  const auto exe = corvanel::testing::corvanelExecutable();
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "build the corvanel target first: " << exe;
  // The output goes to a directory of its own, so the data directory holds only what the program
  // writes there.
  const auto data = freshDir("serve"), out = freshDir("serve-out") / "stdout";
  const pid_t pid = corvanel::testing::spawnProgram({exe.string(), "--data", data.string(), "--json", "serve"}, out);
  int port = 0;
  std::string token;
  // Waits at most 400 times 50 ms, about 20 seconds. A file still empty or half written does not
  // parse, and the loop simply tries again.
  for (int i = 0; i < 400 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto j = json::parse(corvanel::testing::readWholeFile(out));
    if (j && j->contains("port")) {
      port = (*j)["port"].get<int>();
      const std::string url = (*j)["url"].get<std::string>();
      // The token is whatever follows "token=", six characters long, to the end of the address.
      token = url.substr(url.find("token=") + 6);
    }
  }
  ASSERT_NE(port, 0) << "the program did not start";
  httplib::Client c("127.0.0.1", port);
  c.set_bearer_token_auth(token.c_str());
  c.set_read_timeout(30, 0);

  // A bounded run of changes, each one answered; the kill comes right after the last answer.
  std::map<std::string, std::string> acknowledged;  // id → name
  std::string first;
  // Turns 3, 7 and so on up to 39 rename the first company and the other 30 create one. That
  // company is renamed ten times and must come back as "Renommée 39".
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 3 && !first.empty()) {
      const std::string name = "Renommée " + std::to_string(i);
      auto r = c.Post(("/api/companies/" + first + "/rename").c_str(), json::stringify(Json{{"denomination", name}}),
                      "application/json");
      ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
      // The new name replaces the earlier one in the map, so only the last acknowledged name is
      // expected after the restart.
      acknowledged[first] = name;
      continue;
    }
    const std::string name = "Société " + std::to_string(i);
    auto r = c.Post("/api/companies", json::stringify(Json{{"denomination", name}, {"regimeId", "sci_is"}}), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    const auto j = json::parse(r->body);
    ASSERT_TRUE(j && j->contains("id"));
    const std::string id = (*j)["id"];
    acknowledged[id] = name;
    if (first.empty()) first = id;
  }
  // SIGKILL cannot be caught, so the program gets no chance to write anything on its way out.
  kill(pid, SIGKILL);
  int status = 0;
  // Waits until the process is really gone, so that the next one does not open the same data
  // beside it.
  waitpid(pid, &status, 0);

  ASSERT_EQ(corvanel::testing::runToEnd({exe.string(), "--data", data.string(), "--json", "company", "list"}, out), 0);
  const auto list = json::parse(corvanel::testing::readWholeFile(out));
  ASSERT_TRUE(list && list->is_array());
  std::map<std::string, std::string> found;
  for (const auto& e : *list) found[e.value("id", "")] = e.value("denomination", "");
  // Comparing whole maps catches a lost company, a name that went back to an older one, and a
  // company that was never acknowledged.
  EXPECT_EQ(found, acknowledged);
  std::filesystem::remove_all(data);
}
