/*
 * Checks the device's key-value store on real SQLite files, then the in-memory owner of the
 * workspace. The store tests write through one DeviceStore, let it close, and read back through
 * another on the same directory, so what they compare comes from disk. Two of them lay down a file
 * by hand first, one in an older table layout and one that is no database, to see how opening
 * treats it. The StateOwner tests need no disk: they pass callables to update and watch the
 * snapshot, the version, a subscriber and a blocked waiter.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "store/device_store.hpp"
#include "store/state_owner.hpp"

using namespace corvanel;
using namespace corvanel::store;
namespace fs = std::filesystem;

namespace {

// Gives a path that does not exist yet: the process id keeps parallel runs apart, and leftovers
// under the same name are deleted. The directory is not created here, so a test that places a file
// before opening the store must create it first.
fs::path tempDir(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("corvanel-test-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits that st_mode also carries: a regular file with mode 0100600
  // gives 0600.
  return st.st_mode & 0777;
}

}  // namespace

TEST(DeviceStore, CreatesPrivateFilesAndKeepsValuesAcrossReopen) {
  const fs::path dir = tempDir("kv") / "nested";
  {
    // The inner scope destroys this store before the second open, so the later reads cannot come
    // from its memory.
    auto store = DeviceStore::open(dir);
    store->put("corvanel:workspace", "{\"schemaVersion\":3}");
    store->putMany({{"a", "1"}, {"a_b", "2"}, {"ab", "3"}, {"b", "4"}});
    store->put("a", "1bis");
    store->remove("b");
    EXPECT_TRUE(store->setSetting("corvanel:vueBureau", "1"));
  }
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / DeviceStore::kFileName), 0600u);

  auto store = DeviceStore::open(dir);
  EXPECT_EQ(store->get("corvanel:workspace").value(), "{\"schemaVersion\":3}");
  EXPECT_EQ(store->get("a").value(), "1bis");
  EXPECT_FALSE(store->get("b").has_value());
  // "_" in a prefix is literal, not a wildcard.
  EXPECT_EQ(store->keys("a_"), std::vector<std::string>{"a_b"});
  // The three are "a", "a_b" and "ab"; rewriting "a" replaced its value and added no second key.
  EXPECT_EQ(store->keys("a").size(), 3u);
  EXPECT_EQ(store->setting("corvanel:vueBureau").value(), "1");
  EXPECT_TRUE(store->removeSetting("corvanel:vueBureau"));
  EXPECT_FALSE(store->setting("corvanel:vueBureau").has_value());
  fs::remove_all(dir.parent_path());
}

TEST(DeviceStore, KeysAndValuesAreDataNotSql) {
  const fs::path dir = tempDir("sql");
  auto store = DeviceStore::open(dir);
  // Pasted into an SQL text, the quote would end the literal and the rest would drop the table;
  // reading "ok" back shows that kv still stands.
  const std::string nasty = "x'); DROP TABLE kv; --";
  store->put(nasty, "\xC3\xA9t\xC3\xA9\n\0suite");
  store->put("ok", "1");
  EXPECT_TRUE(store->get(nasty).has_value());
  EXPECT_EQ(store->get("ok").value(), "1");
  fs::remove_all(dir);
}

// Files written by the first versions keep `kv` WITHOUT ROWID; opening moves the rows into the current table.
TEST(DeviceStore, FirstLayoutIsMovedWithEveryValue) {
  const fs::path dir = tempDir("layout");
  fs::create_directories(dir);
  const std::string big(3'000'000, 'x');
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / DeviceStore::kFileName).c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                            "INSERT INTO kv VALUES('corvanel:state', '{}'), ('vide', ''), ('grand', '" + big + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before DeviceStore opens the same file, so this connection holds no lock during the
    // move.
    sqlite3_close(db);
  }
  // Reads the table's stored CREATE statement over a separate connection, since the values alone
  // would look the same in either layout.
  const auto layout = [&] {
    sqlite3* db = nullptr;
    sqlite3_open((dir / DeviceStore::kFileName).c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'kv'", -1, &st, nullptr);
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  for (int open = 0; open < 2; ++open) {  // the second opening finds the table already moved
    auto store = DeviceStore::open(dir);
    EXPECT_EQ(store->get("corvanel:state").value(), "{}");
    EXPECT_EQ(store->get("vide").value(), "");
    EXPECT_EQ(store->get("grand").value(), big);
    EXPECT_FALSE(store->get("absent").has_value());
    store->put("grand", "petit");
    EXPECT_EQ(store->get("grand").value(), "petit");
    // Puts the large value back so that the second pass meets the same expectations as the first.
    store->put("grand", big);
  }
  EXPECT_EQ(layout().find("WITHOUT ROWID"), std::string::npos);
  fs::remove_all(dir);
}

TEST(DeviceStore, UnreadableFileIsReportedNotOverwritten) {
  const fs::path dir = tempDir("corrupt");
  fs::create_directories(dir);
  {
    std::FILE* f = std::fopen((dir / DeviceStore::kFileName).c_str(), "wb");
    std::fputs("ceci n'est pas une base SQLite, mais un texte assez long pour en occuper l'en-tete.", f);
    std::fclose(f);
  }
  try {
    DeviceStore::open(dir);
    FAIL() << "open must refuse a file that is not a database";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::corrupt);
  }
  // The text written above is longer than 40 bytes, so a file that had been emptied or cut short
  // would fail here.
  EXPECT_GT(fs::file_size(dir / DeviceStore::kFileName), 40u);
  fs::remove_all(dir);
}

TEST(StateOwner, RefusedOrThrowingChangesLeaveStateUntouched) {
  StateOwner owner;
  const WorkspacePtr before = owner.snapshot();
  auto refused = owner.update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
    auto w = std::make_shared<Workspace>(*cur);
    w->activeSessionId = "sess_x";
    // The new state is handed over before the refusal, so the test shows that the result decides,
    // not whether next was set.
    next = w;
    return refuse("NON", "Refusé.");
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_THROW(owner.update([](const WorkspacePtr&, WorkspacePtr&) -> Result<Done> { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Compares pointers, not contents: even an equal copy put in place of the snapshot would fail.
  EXPECT_EQ(owner.snapshot(), before);
  EXPECT_EQ(owner.version(), 0u);

  std::uint64_t heard = 0;
  owner.subscribe([&](std::uint64_t v, const WorkspacePtr&) { heard = v; });
  auto ok = owner.update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<int> {
    auto w = std::make_shared<Workspace>(*cur);
    w->sessions.push_back(std::make_shared<const Session>(Session{"sess_a", Json::object()}));
    next = w;
    return 1;
  });
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(owner.version(), 1u);
  EXPECT_EQ(heard, 1u);
  // The change worked on a copy of the Workspace, so its push_back never reached the list that
  // this snapshot holds.
  EXPECT_EQ(before->sessions.size(), 0u);  // the old snapshot is unchanged for readers that hold it
  EXPECT_NE(owner.snapshot()->find("sess_a"), nullptr);
}

TEST(StateOwner, WaitersWakeOnChangeAndOnClose) {
  StateOwner owner;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    owner.update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      // An identical copy is enough: the version goes from 0 to 1 without any difference in
      // content.
      next = std::make_shared<Workspace>(*cur);
      return Done{};
    });
  });
  EXPECT_EQ(owner.waitForChange(0, std::chrono::seconds(10)), 1u);
  writer.join();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    owner.close();
  });
  const auto start = std::chrono::steady_clock::now();
  // Version 1 is already current and nothing else updates the owner, so only close or the 30 s
  // limit can end this wait; finishing in under 10 s tells the two apart.
  owner.waitForChange(1, std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  closer.join();
}
