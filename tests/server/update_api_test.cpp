// The update routes: the throttled check as the page sees it, "Plus tard", and the install, refused outside
// the desktop program and refused by the journal without any download inside it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.hpp"
#include "core/version.hpp"
#include "ledger/books.hpp"
#include "server/http_server.hpp"
#include "shell/update_client.hpp"
#include "tests/shell/update_stub.hpp"

namespace corvanel {
namespace {

// Runs a real server on a temporary data directory, with a stub standing for the update site and a
// clock the test can move. There is no SetUp: each test calls start() itself, because the server
// options differ between running inside the desktop program and outside it.
class UpdateApi : public ::testing::Test {
 protected:
  void start(server::ServerOptions options) {
    // The process id and the test name keep parallel runs apart, and anything left by an earlier
    // run with the same name is cleared before the context opens.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvanel-maj-api-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ctx_ = std::make_unique<store::Context>(dir_);
    // The clock reads now_ at each call, so a test moves time forward simply by adding to it.
    ctx_->setClock([this] { return now_.load(); });
    ledger::openBooks(*ctx_);
    ctx_->device().setSetting(shell::kEndpointSetting, stub_.url("/desktop/latest.json"));
    srv_ = std::make_unique<server::AppServer>(*ctx_, std::move(options));
    std::string why;
    ASSERT_TRUE(srv_->bind(why));
    srv_->start();
  }
  // The server works on *ctx_, so it is stopped and destroyed before the context, and the
  // directory goes last. srv_ is null when a test was skipped before calling start().
  void TearDown() override {
    if (srv_) srv_->stop();
    srv_.reset();
    ctx_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A GET ignores the body. If the request itself fails, the result is null and *status keeps its
  // former value.
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object(), int* status = nullptr) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    auto r = method == "GET" ? c.Get(path.c_str()) : c.Post(path.c_str(), json::stringify(body), "application/json");
    EXPECT_TRUE(r);
    if (!r) return Json();
    if (status) *status = r->status;
    return json::parse(r->body).value_or(Json());
  }

  testing::UpdateStub stub_;
  std::filesystem::path dir_;
  // Milliseconds since the epoch, in January 2027. It is atomic because the server may read the
  // clock from its own threads while the test changes it.
  std::atomic<std::int64_t> now_{1'800'000'000'000};
  std::unique_ptr<store::Context> ctx_;
  std::unique_ptr<server::AppServer> srv_;
};

// Walks through the throttle in order: a failed check, a successful one, one that comes too soon,
// and a forced one. Each step relies on the state left by the one before.
TEST_F(UpdateApi, TheCheckIsThrottledAndAFailureStaysSilent) {
  start({});
  // Nothing is served yet, so the check fails. The reply still says ok and only carries the error
  // text, and no check time is stored, which is why the next call may try again at once.
  Json j = call("GET", "/api/update");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["controle"], false);
  EXPECT_FALSE(j["erreur"].get<std::string>().empty());
  EXPECT_FALSE(ctx_->device().setting(shell::kLastCheckSetting));

  stub_.serve("/desktop/latest.json", R"({"version":"99.0.0","notes":"Tout neuf","platforms":{"linux-x86_64":{}}})");
  j = call("GET", "/api/update");
  EXPECT_EQ(j["controle"], true);
  EXPECT_EQ(j["courante"], kVersion);
  EXPECT_EQ(j["disponible"], true);
  EXPECT_EQ(j["version"], "99.0.0");
  EXPECT_EQ(j["notes"], "Tout neuf");
  EXPECT_EQ(j["installable"], false);  // not in the desktop program
  EXPECT_EQ(j["reportee"], false);

  // One minute later the successful check still counts as recent, so no request leaves. The 2 hits
  // are the failed check and the successful one.
  now_ += 60'000;
  EXPECT_EQ(call("GET", "/api/update")["controle"], false);
  EXPECT_EQ(stub_.hits("/desktop/latest.json"), 2);

  EXPECT_EQ(call("POST", "/api/update/dismiss", Json{{"version", "99.0.0"}})["ok"], true);
  // force=1 passes over the throttle. The version is still offered but marked as postponed, since
  // the dismissed "99.0.0" is the one found.
  j = call("GET", "/api/update?force=1");
  EXPECT_EQ(j["controle"], true);
  EXPECT_EQ(j["reportee"], true);
  // The time stored is that of the forced check, one minute after the starting value, not that of
  // the earlier success.
  EXPECT_EQ(ctx_->device().setting(shell::kLastCheckSetting), std::to_string(now_.load()));
}

TEST_F(UpdateApi, NoEndpointNoCheck) {
  start({});
  // start() has just written the endpoint, so it must be removed afterwards. An endpoint from the
  // environment would take its place, hence the skip.
  ctx_->device().removeSetting(shell::kEndpointSetting);
  if (std::getenv(shell::kEndpointVariable)) GTEST_SKIP() << "endpoint set in the environment";
  const Json j = call("GET", "/api/update?force=1");
  EXPECT_EQ(j["controle"], false);
  // Having no endpoint is not a failure: even a forced check sends nothing and reports no error.
  EXPECT_FALSE(j.contains("erreur"));
  EXPECT_EQ(stub_.hits("/desktop/latest.json"), 0);
}

// With default options the server is not inside the desktop program. The refusal comes before any
// work starts, so progress remains "inactif".
TEST_F(UpdateApi, InstallingNeedsTheDesktopProgram) {
  start({});
  int status = 0;
  const Json j = call("POST", "/api/update/install", Json::object(), &status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(j["message"], "Installer une mise à jour demande le programme corvanel installé sur cet ordinateur.");
  EXPECT_EQ(call("GET", "/api/update/progress")["etat"], "inactif");
}

TEST_F(UpdateApi, AJournalRefusalEndsInErrorWithoutDownloading) {
  std::atomic<int> relaunched{0};
  server::ServerOptions options;
  options.inShell = true;
  options.relaunch = [&relaunched] { ++relaunched; };
  start(std::move(options));
  // The raw string is closed in the middle to insert the stub's address, which is known only at
  // run time.
  stub_.serve("/desktop/latest.json", R"({"version":"99.0.0","platforms":{"linux-x86_64":{"signature":"c2ln",
    "url":")" + stub_.url("/archive.tar.gz") + R"("}}})");
  stub_.serve("/journal.json", R"({"versions":[]})");
  ctx_->device().setSetting(shell::kJournalSetting, stub_.url("/journal.json"));

  int status = 0;
  call("POST", "/api/update/install", Json::object(), &status);
  EXPECT_EQ(status, 200);
  Json p;
  // The POST answers 200 as soon as the install is accepted; its result appears in the progress
  // route. The loop waits up to about 4 seconds and also stops on "termine", so an unexpected
  // success fails without waiting.
  for (int i = 0; i < 200; ++i) {
    p = call("GET", "/api/update/progress");
    if (p["etat"] == "erreur" || p["etat"] == "termine") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(p["etat"], "erreur");
  EXPECT_EQ(p["message"], "Mise à jour refusée : Cette version ne figure pas au journal d'empreintes.");
  EXPECT_EQ(stub_.hits("/journal.json"), 1);
  EXPECT_EQ(stub_.hits("/archive.tar.gz"), 0);
  EXPECT_EQ(relaunched, 0);
}

// The whole way inside the desktop program: the archive holds one new file, installed next to this test
// executable (and removed after), then the program is asked to restart.
TEST_F(UpdateApi, AnInstallEndsWithTheRestart) {
  if (!testing::haveMinisign()) GTEST_SKIP() << "minisign absent";
  std::atomic<int> relaunched{0};
  server::ServerOptions options;
  options.inShell = true;
  options.relaunch = [&relaunched] { ++relaunched; };
  start(std::move(options));
  const std::string name = "corvanel-maj-essai-" + std::to_string(::getpid()) + ".txt";
  const auto installed = shell::executableFolder() / name;
  // The file is deleted at the end, so it must not exist beforehand; an existing one would also
  // make the install look successful.
  ASSERT_FALSE(std::filesystem::exists(installed));

  // Created after start(), which empties dir_ and would otherwise wipe the key.
  testing::MinisignKey key(dir_ / "cle");
  ASSERT_TRUE(key.ok());
  const std::string archive = testing::tarGz(dir_ / "archive", {{name, "nouveau"}});
  stub_.serve("/archive.tar.gz", archive);
  // The signature covers the very bytes served as the archive, and the matching public key goes
  // into the settings below. A different archive or key would break the match.
  stub_.serve("/desktop/latest.json",
              json::stringify(Json{{"version", "99.0.0"},
                                   {"platforms", Json{{"linux-x86_64", Json{{"signature", testing::base64(key.sign(archive))},
                                                                            {"url", stub_.url("/archive.tar.gz")}}}}}}));
  ctx_->device().setSetting(shell::kPublicKeySetting, testing::base64(key.publicKeyFile()));

  int status = 0;
  call("POST", "/api/update/install", Json::object(), &status);
  EXPECT_EQ(status, 200);
  Json p;
  // Waits for the restart request rather than for a state, because it is the last thing an install
  // does. The limit is about 10 seconds.
  for (int i = 0; i < 500 && relaunched == 0; ++i) {
    p = call("GET", "/api/update/progress");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The content is read and the file removed before any check, so nothing stays next to the
  // executable when a check fails.
  const bool there = std::filesystem::exists(installed);
  const std::string content = there ? testing::readAll(installed) : "";
  std::filesystem::remove(installed);
  EXPECT_EQ(content, "nouveau");
  EXPECT_EQ(relaunched, 1);
  // Read again, because the last answer in the loop may date from before the install ended.
  p = call("GET", "/api/update/progress");
  EXPECT_EQ(p["etat"], "termine");
  EXPECT_EQ(p["pourcent"], 100);
  EXPECT_EQ(p["message"], "Version 99.0.0 installée (1 fichier). corvanel redémarre…");
  // Installed and about to restart: a second install is not started.
  call("POST", "/api/update/install", Json::object(), &status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(stub_.hits("/archive.tar.gz"), 1);
}

}  // namespace
}  // namespace corvanel
