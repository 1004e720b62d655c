// The real executable killed in the middle of saves, and a disk that fills up: what was saved stays readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "store/context.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/store_fixtures.hpp"

using namespace corvanel;
using namespace corvanel::store;
using corvanel::testing::readWholeFile;
using corvanel::testing::runToEnd;
using corvanel::testing::spawnProgram;
namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name) { return corvanel::testing::freshDir("crash", name); }
using corvanel::testing::keepAll;

}  // namespace

TEST(CrashSafety, KilledDuringSavesEveryRestartLoadsTheLastSavedState) {
  const fs::path exe = corvanel::testing::corvanelExecutable();
  if (!fs::exists(exe)) GTEST_SKIP() << "build the corvanel target first: " << exe;
  const fs::path data = freshDir("data"), folder = freshDir("vault"), out = freshDir("out") / "stdout";
  const std::string d = data.string();
  ASSERT_EQ(runToEnd({exe, "--data", d, "company", "create", "--name", "Base", "--regime", "sci_is"}, out), 0);
  ASSERT_EQ(runToEnd({exe, "--data", d, "vault", "open", folder.string()}, out), 0);

  // How long one change takes, to aim the kills inside it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(runToEnd({exe, "--data", d, "company", "create", "--name", "Mesure", "--regime", "sci_is"}, out), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::size_t completed = 2;
  std::mt19937 rng(20260101);
  for (int round = 0; round < 30; ++round) {
    const pid_t pid = spawnProgram({exe, "--data", d, "company", "create", "--name", "Société " + std::to_string(round), "--regime", "sci_is"}, out);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(span / 4, span * 5 / 4)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++completed;

    // Every restart reads the books without a rescue and with at least every completed change.
    ASSERT_EQ(runToEnd({exe, "--data", d, "--json", "company", "list"}, out), 0) << "round " << round;
    const auto list = json::parse(readWholeFile(out));
    ASSERT_TRUE(list && list->is_array()) << "round " << round;
    EXPECT_GE(list->size(), completed) << "round " << round;
    EXPECT_LE(list->size(), static_cast<std::size_t>(round) + 3) << "round " << round;
    for (const auto& entry : fs::directory_iterator(folder / "corvanel/societes")) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".json")) continue;  // a temporary file a kill left is never read
      const auto file = json::parse(readWholeFile(entry.path()));
      ASSERT_TRUE(file && file->contains("state_json")) << name << " round " << round;
    }
  }
  {
    auto device = DeviceStore::open(data);
    EXPECT_TRUE(device->keys("corvanel:state:corrupt").empty());
  }
  fs::remove_all(data);
  fs::remove_all(folder);
}

TEST(CrashSafety, FullDiskShowsAndLosesNothingSaved) {
  const fs::path data = freshDir("fulldata"), folder = freshDir("fullvault");
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount(p.c_str()); }
  } unmount{folder};
  auto change = [](Context& ctx, const std::string& id, Json record) {
    ctx.state().update([&](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto w = std::make_shared<Workspace>(*cur);
      std::erase_if(w->sessions, [&](const SessionPtr& s) { return s->id == id; });
      w->sessions.push_back(std::make_shared<const Session>(Session{id, std::move(record)}));
      w->activeSessionId = id;
      next = w;
      return Done{};
    });
  };
  {
    Context ctx(data);
    ctx.device().setSetting(kVaultFolderSetting, folder.string());
    ctx.openBooks(keepAll);
    change(ctx, "sess_a", Json{{"v", "saved"}});
    ASSERT_TRUE(ctx.lastSaveError().empty());
    // The disk fills up, then a change cannot be written.
    { std::ofstream(folder / "filler") << std::string(600 * 1024, 'x'); }
    change(ctx, "sess_a", Json{{"v", std::string(100 * 1024, 'y')}});
    EXPECT_FALSE(ctx.lastSaveError().empty());
    EXPECT_EQ(ctx.saveStatus().state, "disk-full");
    // What was saved is intact, and no half file stands in its place.
    const auto file = json::parse(readWholeFile(folder / "corvanel/societes/sess_a.json"));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["state_json"]["v"], "saved");
    // Room again: the retry writes it.
    fs::remove(folder / "filler");
    EXPECT_TRUE(ctx.flushSaves());
    EXPECT_EQ(ctx.saveStatus().state, "ok");
  }
  const auto file = json::parse(readWholeFile(folder / "corvanel/societes/sess_a.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["state_json"]["v"].get<std::string>().size(), 100u * 1024);
  fs::remove_all(data);
}

TEST(CrashSafety, FullDiskUnderTheDeviceStoreKeepsTheLastSavedState) {
  const fs::path data = freshDir("fulldevice");
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount(p.c_str()); }
  } unmount{data};
  auto set = [](Context& ctx, Json record) {
    return ctx.state().update([&](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto w = std::make_shared<Workspace>(*cur);
      w->sessions = {std::make_shared<const Session>(Session{"sess_a", std::move(record)})};
      w->activeSessionId = "sess_a";
      next = w;
      return Done{};
    });
  };
  {
    Context ctx(data);
    ctx.openBooks(keepAll);
    set(ctx, Json{{"v", "saved"}});
    ASSERT_TRUE(ctx.lastSaveError().empty());
    std::error_code ec;
    { std::ofstream(data / "filler") << std::string(fs::space(data, ec).available, 'x'); }
    // A change that cannot be stored is refused, and the books in memory stay as stored.
    const auto r = set(ctx, Json{{"v", std::string(200 * 1024, 'y')}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().code, "ENREGISTREMENT");
    EXPECT_NE(r.refusal().message.find("disque est plein"), std::string::npos) << r.refusal().message;
    EXPECT_EQ(ctx.state().snapshot()->find("sess_a")->record["v"], "saved");
  }  // closed while the disk is still full
  fs::remove(data / "filler");
  Context again(data);
  const auto outcome = again.openBooks(keepAll);
  EXPECT_TRUE(outcome.problem.empty()) << outcome.problem;
  const auto s = again.state().snapshot()->find("sess_a");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->record["v"], "saved");
}

// Two devices on one vault change the same company at the same moment, and one command is killed now and then
// (leaving its lock behind): every change a command acknowledged (exit 0, id printed) is in the books of both
// devices at the end, whether it reached the vault at once or waited on its device for the lock.
TEST(CrashSafety, KilledCommandsOnASharedVaultKeepEveryAcknowledgedChange) {
  const fs::path exe = corvanel::testing::corvanelExecutable();
  if (!fs::exists(exe)) GTEST_SKIP() << "build the corvanel target first: " << exe;
  const fs::path dataA = freshDir("shareda"), dataB = freshDir("sharedb"), folder = freshDir("sharedvault"),
                 outs = freshDir("sharedout");
  ASSERT_EQ(runToEnd({exe, "--data", dataA.string(), "company", "create", "--name", "Commune", "--regime", "sci_is"}, outs / "x"), 0);
  ASSERT_EQ(runToEnd({exe, "--data", dataA.string(), "vault", "open", folder.string()}, outs / "x"), 0);
  ASSERT_EQ(runToEnd({exe, "--data", dataB.string(), "vault", "open", folder.string()}, outs / "x"), 0);

  auto odAdd = [&](const fs::path& data, const std::string& label, const fs::path& out) {
    return spawnProgram({exe, "--data", data.string(), "od", "add", "--date", "2026-03-01", "--label", label, "--line",
                         "512:10:0", "--line", "101:0:10"},
                        out);
  };
  std::set<std::string> acknowledged;
  std::mt19937 rng(20261219);
  for (int round = 0; round < 16; ++round) {
    const pid_t a = odAdd(dataA, "A " + std::to_string(round), outs / "a");
    const pid_t b = odAdd(dataB, "B " + std::to_string(round), outs / "b");
    if (round % 4 == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(rng)));
      kill(round % 8 == 3 ? a : b, SIGKILL);
    }
    for (const auto& [pid, out] : {std::pair{a, outs / "a"}, std::pair{b, outs / "b"}}) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) continue;
      std::string id = readWholeFile(out);
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
      ASSERT_EQ(id.rfind("od_", 0), 0u) << id;
      acknowledged.insert(id);
    }
  }
  ASSERT_GE(acknowledged.size(), 24u);
  // A lock a kill left is stale after 10 s; then each device's run writes what waited on it.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  for (const fs::path& data : {dataA, dataB, dataA, dataB})
    ASSERT_EQ(runToEnd({exe, "--data", data.string(), "export", "json", "-o", (outs / "books.json").string()}, outs / "x"), 0);
  for (const fs::path& data : {dataA, dataB}) {
    ASSERT_EQ(runToEnd({exe, "--data", data.string(), "export", "json", "-o", (outs / "books.json").string()}, outs / "x"), 0);
    const std::string books = readWholeFile(outs / "books.json");
    for (const auto& id : acknowledged) EXPECT_NE(books.find(id), std::string::npos) << id << " missing on " << data;
  }
  for (const auto& p : {dataA, dataB, folder, outs}) fs::remove_all(p);
}
