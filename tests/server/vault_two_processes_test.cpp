// Two running corvanel programs (two devices) on one vault folder, changing at the same moment: one company
// each, and the same company on different fields. Both changes end up in the folder and in both programs.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/date.hpp"
#include "core/json.hpp"
#include "tests/support/programs.hpp"

using namespace corvanel;
namespace fs = std::filesystem;
using corvanel::testing::readWholeFile;
using corvanel::testing::spawnProgram;

namespace {

// Gives an empty directory that belongs to this process, so parallel runs do not share a vault and
// leftovers cannot affect the result.
fs::path freshDir(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("corvanel-two-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Runs one command to its end before reading its output, which lets successive calls use the same
// output file. An exit code other than 0 is reported with the last argument; output that is not
// JSON gives null.
Json runJson(const std::vector<std::string>& args, const fs::path& out) {
  int status = 0;
  waitpid(spawnProgram(args, out), &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args.back();
  return json::parse(readWholeFile(out)).value_or(Json());
}

// One `corvanel serve` on its own data directory, reached with its launch token.
struct Program {
  pid_t pid = 0;
  // Zero means not started yet; start() polls until it changes.
  int port = 0;
  std::string token;

  // The program picks its own port and prints it as JSON together with its URL. The output file is
  // read every 50 ms for about 10 seconds; while it is empty or half written, parsing fails and
  // the loop simply tries again.
  void start(const fs::path& exe, const fs::path& data, const fs::path& out) {
    pid = spawnProgram({exe.string(), "--data", data.string(), "--json", "serve"}, out);
    for (int i = 0; i < 200 && port == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto j = json::parse(readWholeFile(out));
      if (j && j->contains("port")) {
        port = (*j)["port"].get<int>();
        const std::string url = (*j)["url"].get<std::string>();
        // The token is whatever follows "token=", 6 characters long, to the end of the URL.
        token = url.substr(url.find("token=") + 6);
      }
    }
    ASSERT_NE(port, 0) << "the program did not start";
  }
  // Opens a new client for each request and changes no member, so the threads of the test share no
  // connection.
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) const {
    httplib::Client c("127.0.0.1", port);
    c.set_bearer_token_auth(token.c_str());
    auto r = method == "GET" ? c.Get(path.c_str()) : c.Post(path.c_str(), json::stringify(body), "application/json");
    EXPECT_TRUE(r) << path;
    return r ? json::parse(r->body).value_or(Json()) : Json();
  }
  // Asks for a normal shutdown and waits for it, which leaves no child process behind. A program
  // killed by the signal instead of exiting by itself gives -1, so expecting 0 also checks that it
  // handles SIGTERM.
  int stop() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Indexing by id makes lists comparable whatever order the programs return them in.
std::map<std::string, std::string> namesById(const Json& list) {
  std::map<std::string, std::string> names;
  for (const auto& c : list) names[c.value("id", "")] = c.value("denomination", "");
  return names;
}

}  // namespace

// Prepares the shared folder with single commands, then lets two serving programs change it at
// once, and finally has a fresh device read the folder. Company ids are common to the devices, so
// one id can be used in requests to either program.
TEST(VaultTwoPrograms, ConcurrentChangesOfBothEndInTheFolderAndInBoth) {
  const fs::path exe = corvanel::testing::corvanelExecutable();
  if (!fs::exists(exe)) GTEST_SKIP() << "build the corvanel target first: " << exe;
  const fs::path a = freshDir("a"), b = freshDir("b"), c = freshDir("c"), folder = freshDir("vault"), outs = freshDir("out");
  const std::string da = a.string(), db = b.string();

  for (const char* name : {"Alpha", "Beta", "Gamma"})
    runJson({exe, "--data", da, "--json", "company", "create", "--name", name, "--regime", "sci_is"}, outs / "cmd");
  // Device A opens the folder first, bringing its three companies; device B, which has none, then
  // gets them by opening the same folder.
  runJson({exe, "--data", da, "--json", "vault", "open", folder.string()}, outs / "cmd");
  runJson({exe, "--data", db, "--json", "vault", "open", folder.string()}, outs / "cmd");
  std::string alpha, beta, gamma;
  // The ids are taken from B's list, which also proves that B has read the folder. A name other
  // than Alpha or Beta goes to gamma.
  for (const auto& [id, name] : namesById(runJson({exe, "--data", db, "--json", "company", "list"}, outs / "cmd")))
    (name == "Alpha" ? alpha : name == "Beta" ? beta : gamma) = id;
  ASSERT_FALSE(alpha.empty() || beta.empty() || gamma.empty()) << "the second device reads the three companies";

  // A lock a crashed writer left a minute ago on Beta: stale, so it is taken over.
  const fs::path staleLock = folder / "corvanel/.verrous" / (beta + ".lock");
  fs::create_directories(staleLock.parent_path());
  const auto minuteAgo = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count() - 60'000;
  // The stream is a temporary, closed at the end of this statement. The file time must be set
  // after that, since writing would renew it. Both the time inside the lock and the file's own
  // time are a minute old.
  std::ofstream(staleLock) << json::stringify(Json{{"pris", date::isoTimestamp(minuteAgo)}});
  fs::last_write_time(staleLock, fs::file_time_type::clock::now() - std::chrono::minutes(1));

  Program pa, pb;
  pa.start(exe, a, outs / "a");
  pb.start(exe, b, outs / "b");
  // A fatal failure inside start() only leaves start(), so it has to be checked here before the
  // programs are used.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // Both at once: A renames Alpha and adds a rule to Gamma; B renames Beta and Gamma.
  std::thread ta([&] {
    pa.call("POST", "/api/companies/" + alpha + "/rename", Json{{"denomination", "Alpha par A"}});
    // Gamma is the contested company: this rule and B's rename touch different parts of it, and
    // neither may erase the other.
    pa.call("POST", "/api/companies/" + gamma + "/rules", Json{{"pattern", "LOYER DUPONT"}, {"account", "706"}});
  });
  std::thread tb([&] {
    pb.call("POST", "/api/companies/" + beta + "/rename", Json{{"denomination", "Beta par B"}});
    // B's earlier rename of Beta is the change that meets the stale lock.
    pb.call("POST", "/api/companies/" + gamma + "/rename", Json{{"denomination", "Gamma par B"}});
  });
  ta.join();
  tb.join();

  // Each program sees the other's changes once its watcher has merged them.
  const std::map<std::string, std::string> expected{{alpha, "Alpha par A"}, {beta, "Beta par B"}, {gamma, "Gamma par B"}};
  // The names must match exactly and Gamma must also hold A's rule; names alone would not show
  // that A's change survived B's rename.
  auto converged = [&](const Program& p) {
    if (namesById(p.call("GET", "/api/workspace")["companies"]) != expected) return false;
    return json::stringify(p.call("GET", "/api/companies/" + gamma + "/rules")).find("LOYER DUPONT") != std::string::npos;
  };
  bool both = false;
  // Merging takes place in the background, so the state is polled every 200 ms, at least 20
  // seconds in all. Both programs must agree in the same round.
  for (int i = 0; i < 100 && !both; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    both = converged(pa) && converged(pb);
  }
  EXPECT_TRUE(both) << "A: " << json::stringify(pa.call("GET", "/api/workspace")["companies"])
                    << "\nB: " << json::stringify(pb.call("GET", "/api/workspace")["companies"]);
  // Both programs are stopped before the third device opens the folder, so what it finds can come
  // only from the files there.
  EXPECT_EQ(pa.stop(), 0);
  EXPECT_EQ(pb.stop(), 0);

  // A third device opening the folder afterwards finds all of it, and no lock is left behind.
  runJson({exe, "--data", c.string(), "--json", "vault", "open", folder.string()}, outs / "cmd");
  // This device has its own empty data directory, so a match proves that the folder alone carries
  // both sets of changes.
  EXPECT_EQ(namesById(runJson({exe, "--data", c.string(), "--json", "company", "list"}, outs / "cmd")), expected);
  const Json rules = runJson({exe, "--data", c.string(), "--company", gamma, "--json", "rules", "list"}, outs / "cmd");
  EXPECT_NE(json::stringify(rules).find("LOYER DUPONT"), std::string::npos);
  EXPECT_FALSE(fs::exists(staleLock)) << "the stale lock was taken over and released";

  for (const auto& p : {a, b, c, folder, outs}) fs::remove_all(p);
}
