/*
 * Runs the vault against real temporary folders and checks both what its calls return and what is
 * left on disk. A test loads the vault, hands sessions to saveDirty, then reads the files back or
 * opens a second vault on the same folder to play another program. Two notions of time are at
 * work: testClock gives the vault a date that stands still unless a test moves it, while the age
 * of lock and temporary files is set through their modification times, relative to the system
 * clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "store/vault.hpp"

using namespace corvanel;
using namespace corvanel::store;
namespace fs = std::filesystem;

namespace {

// The process id keeps simultaneous runs apart. Within one process the same name gives the same
// path, so what an earlier call left there is wiped first.
fs::path freshDir(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("corvanel-vault-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Stands in for the step that load applies to each stored state: an object passes unchanged,
// anything else is refused with nullopt.
std::optional<Json> identity(const std::string&, const Json& state) {
  if (!state.is_object()) return std::nullopt;
  return state;
}

SessionPtr session(const std::string& id, Json record) { return std::make_shared<const Session>(Session{id, std::move(record)}); }

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// vault can read it at once.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or parse.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets access and modification time to the given number of seconds before now. A negative number
// puts them in the future: -3600 means one hour ahead.
void ageFile(const fs::path& p, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Shared by all the tests of this file, so a test that moves it has to put it back.
std::int64_t clockAt = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
std::int64_t testClock() { return clockAt; }

Json stateIn(const fs::path& folder, const std::string& id) {
  return json::parse(readFile(folder / "corvanel/societes" / (id + ".json"))).value()["state_json"];
}

}  // namespace

TEST(Vault, HeaderDecidesWhetherTheFolderOpens) {
  struct Case {
    const char* header;  // nullptr: no header
    const char* error;   // nullptr: opens
  };
  const Case cases[] = {
      {nullptr, nullptr},
      {R"({"coffreVersion":1,"schemaVersion":3})", nullptr},
      {"{", "Le fichier coffre.json est illisible : ce dossier ne peut pas être ouvert sans risque."},
      {R"({"coffreVersion":2})",
       "Ce coffre a été écrit par une version plus récente de corvanel (format 2). Mettez l'application à jour avant de l'ouvrir."},
  };
  for (const auto& c : cases) {
    const fs::path dir = freshDir("header");
    if (c.header) writeFile(dir / "corvanel/coffre.json", c.header);
    Vault v(dir, testClock);
    if (!c.error) {
      EXPECT_NO_THROW(v.open());
      const Json header = json::parse(readFile(dir / "corvanel/coffre.json")).value();
      EXPECT_EQ(header["coffreVersion"], 1);
      EXPECT_TRUE(fs::is_directory(dir / "corvanel/societes"));
      // Leaves the folder in place; the next case asks for the same name and freshDir wipes it.
      // The last cases are refused ones, which remove it themselves.
      continue;
    }
    try {
      v.open();
      ADD_FAILURE() << "opened: " << c.header;
    } catch (const VaultError& e) {
      EXPECT_EQ(e.kind(), VaultError::Kind::refused);
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // A refused vault is left as it was.
    EXPECT_EQ(readFile(dir / "corvanel/coffre.json"), c.header);
    // The companies folder is created by a successful open, so its absence shows that the refusal
    // came before anything was written.
    EXPECT_FALSE(fs::exists(dir / "corvanel/societes"));
    fs::remove_all(dir);
  }
}

TEST(Vault, WritesChangedCompaniesOnlyAndReadsThemBack) {
  const fs::path dir = freshDir("roundtrip");
  Vault v(dir, testClock);
  v.load(identity);
  auto a = session("sess_a", Json{{"societe", {{"denomination", "  SCI Les Tilleuls "}, {"siren", "123456789"}}}});
  auto b = session("sess_b", Json{{"x", 1}});
  auto r = v.saveDirty({a, b});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.ecrites, (std::vector<std::string>{"sess_a", "sess_b"}));
  const Json file = json::parse(readFile(dir / "corvanel/societes/sess_a.json")).value();
  // The label is the denomination with the spaces around it trimmed.
  EXPECT_EQ(file["label"], "SCI Les Tilleuls");
  EXPECT_EQ(file["siren"], "123456789");
  EXPECT_EQ(file["schema_version"], 3);
  EXPECT_EQ(readFile(dir / "corvanel/societes/sess_a.json").substr(0, 4), "{\n  ");  // indented by 2

  auto b2 = session("sess_b", Json{{"x", 2}});
  r = v.saveDirty({a, b2});
  EXPECT_EQ(r.ecrites, (std::vector<std::string>{"sess_b"}));  // the same session object is not written again

  // An unreadable file and a crash's temporary file beside the companies.
  writeFile(dir / "corvanel/societes/sess_bad.json", "{\"id\":");
  writeFile(dir / "corvanel/societes/sess_a.json.tmp-999-1", "{\"id\":\"sess_a\",\"state_json\":{\"half\":");
  writeFile(dir / "corvanel/societes/sess_c.json.tmp-999-2", "{}");
  // Only this temporary file is made 120 seconds old. The one of sess_c keeps its present time,
  // and that difference decides which of them load removes.
  ageFile(dir / "corvanel/societes/sess_a.json.tmp-999-1", 120);
  Vault again(dir, testClock);
  const auto loaded = again.load(identity);
  ASSERT_EQ(loaded.sessions.size(), 2u);
  EXPECT_EQ(loaded.sessions[1]->record["x"], 2);
  ASSERT_EQ(loaded.unopened.size(), 1u);
  EXPECT_EQ(loaded.unopened[0].first, "sess_bad");
  EXPECT_TRUE(fs::exists(dir / "corvanel/societes/sess_bad.json"));           // never deleted
  EXPECT_FALSE(fs::exists(dir / "corvanel/societes/sess_a.json.tmp-999-1"));  // abandoned: cleaned up
  EXPECT_TRUE(fs::exists(dir / "corvanel/societes/sess_c.json.tmp-999-2"));   // may be a live writer's
  // Unchanged since loaded: nothing written.
  EXPECT_TRUE(again.saveDirty(loaded.sessions).ecrites.empty());
  fs::remove_all(dir);
}

TEST(Vault, AnotherWritersChangeIsMergedBeforeWriting) {
  const fs::path dir = freshDir("twowriters");
  Vault first(dir, testClock);
  first.load(identity);
  const Json start{{"notes", Json::array()}, {"a", 0}, {"b", 0}};
  first.saveDirty({session("sess_x", start)});

  Vault second(dir, testClock);
  second.load(identity);
  const auto mine = session("sess_x", Json{{"notes", Json::array()}, {"a", 0}, {"b", 2}});
  second.saveDirty({mine});  // in the same millisecond as the first write

  // A three-way merge: the common base is a=0, b=0, the disk now holds b=2 from the second vault,
  // and this save brings a=1. Neither side touched the other's field, so the result is a=1, b=2.
  // As testClock stands still, a date taken from it could not reveal the second vault's write.
  const auto r = first.saveDirty({session("sess_x", Json{{"notes", Json::array()}, {"a", 1}, {"b", 0}})});
  ASSERT_EQ(r.merged.count("sess_x"), 1u);
  const Json expected{{"notes", Json::array()}, {"a", 1}, {"b", 2}};
  EXPECT_EQ(r.merged.at("sess_x")->record, expected);
  EXPECT_EQ(stateIn(dir, "sess_x"), expected);

  // The other side hears of it through the watcher.
  const auto content = second.poll("sess_x");
  ASSERT_TRUE(content.has_value());
  // The second vault has changed nothing since its own save, so the merge gives exactly what is on
  // disk.
  const auto remote = second.applyRemote("sess_x", *content, mine);
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ((*remote)->record, expected);
  EXPECT_FALSE(second.applyRemote("sess_x", *content, *remote).has_value());  // nothing new the second time
  fs::remove_all(dir);
}

TEST(Vault, FreshLockBlocksAndStaleLockIsTakenOver) {
  const fs::path dir = freshDir("locks");
  Vault v(dir, testClock);
  v.load(identity);
  const fs::path lock = dir / "corvanel/.verrous/sess_l.lock";
  writeFile(lock, R"({"pris":"2026-01-01T00:00:00.000Z"})");
  // The lock's text is the same in both attempts; only its modification time moves, from 5 to 11
  // seconds ago, and that turns a blocked save into a takeover.
  ageFile(lock, 5);
  auto r = v.saveDirty({session("sess_l", Json{{"v", 1}})});
  EXPECT_TRUE(r.ok);  // locked is not a failure
  EXPECT_EQ(r.verrouilles, std::vector<std::string>{"sess_l"});
  EXPECT_FALSE(fs::exists(dir / "corvanel/societes/sess_l.json"));
  ageFile(lock, 11);
  r = v.saveDirty({session("sess_l", Json{{"v", 1}})});
  EXPECT_EQ(r.ecrites, std::vector<std::string>{"sess_l"});
  EXPECT_FALSE(fs::exists(lock));  // released after the write
  fs::remove_all(dir);
}

// Another machine's clock is an hour ahead: its lock looks fresh for an hour. Counted on this machine's clock
// from when it was first seen, by any program of this machine, it is stale after 10 s.
TEST(Vault, LockFromTheFutureIsStaleTenSecondsAfterItWasFirstSeen) {
  const fs::path dir = freshDir("future-lock");
  // Starts from the system time because ageFile dates the lock by it. The lambda holds a
  // reference, so moving this variable moves the lock clock of both vaults.
  std::int64_t here = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto lockClock = [&here] { return here; };
  Vault first(dir, testClock, lockClock);
  first.load(identity);
  const fs::path lock = dir / "corvanel/.verrous/sess_f.lock";
  writeFile(lock, R"({"pris":"2099-01-01T00:00:00.000Z"})");
  ageFile(lock, -3600);
  EXPECT_EQ(first.saveDirty({session("sess_f", Json{{"v", 1}})}).verrouilles, std::vector<std::string>{"sess_f"});
  here += 5'000;
  EXPECT_EQ(first.saveDirty({session("sess_f", Json{{"v", 1}})}).verrouilles, std::vector<std::string>{"sess_f"});
  here += 6'000;
  // Eleven seconds have passed since the first attempt, yet by its modification time the lock is
  // still 3589 seconds in the future. This vault never saw it before, so the moment of first sight
  // must outlive the object that noted it.
  Vault second(dir, testClock, lockClock);  // a program started since, on this machine
  second.load(identity);
  const auto r = second.saveDirty({session("sess_f", Json{{"v", 2}})});
  EXPECT_EQ(r.ecrites, std::vector<std::string>{"sess_f"});
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(stateIn(dir, "sess_f")["v"], 2);
  // The lock folder must end up empty: neither the lock nor any trace of when it was first seen
  // may remain.
  for (const auto& name : fs::directory_iterator(dir / "corvanel/.verrous")) ADD_FAILURE() << "left behind: " << name.path();
  fs::remove_all(dir);
}

TEST(Vault, DeletionGoesThroughTheRegistry) {
  const fs::path dir = freshDir("deletion");
  Vault v(dir, testClock);
  v.load(identity);
  auto a = session("sess_a", Json{{"v", 1}});
  auto b = session("sess_b", Json{{"v", 2}});
  v.saveDirty({a, b});
  // Removed from memory without a mark: the file stays and comes back at the next load.
  auto r = v.saveDirty({a});
  EXPECT_EQ(r.absencesIgnorees, std::vector<std::string>{"sess_b"});
  EXPECT_TRUE(fs::exists(dir / "corvanel/societes/sess_b.json"));
  ASSERT_TRUE(v.markDeletion("sess_b"));
  EXPECT_EQ(v.pendingDeletions(), std::set<std::string>{"sess_b"});
  r = v.saveDirty({a});
  EXPECT_EQ(r.supprimees, std::vector<std::string>{"sess_b"});
  EXPECT_FALSE(fs::exists(dir / "corvanel/societes/sess_b.json"));
  EXPECT_TRUE(v.pendingDeletions().empty());
  // A mark needs no file behind it. Forgetting it succeeds once, and the second call returns false
  // because no mark is left.
  EXPECT_TRUE(v.markDeletion("sess_z"));
  EXPECT_TRUE(v.forgetDeletion("sess_z"));
  EXPECT_FALSE(v.forgetDeletion("sess_z"));

  // A deletion undone before the save: the company is back in memory, so it stays and its mark goes.
  ASSERT_TRUE(v.markDeletion("sess_a"));
  auto a2 = session("sess_a", Json{{"v", 3}});
  // The session is both marked and present; presence wins, so its new value is written and the
  // mark dropped.
  r = v.saveDirty({a2});
  EXPECT_TRUE(r.supprimees.empty());
  EXPECT_TRUE(v.pendingDeletions().empty());
  EXPECT_EQ(stateIn(dir, "sess_a")["v"], 3);
  fs::remove_all(dir);
}

TEST(Vault, UnusableIdsAreRefused) {
  const fs::path dir = freshDir("ids");
  Vault v(dir, testClock);
  v.load(identity);
  for (const std::string id : {"ma société", ".cache", "a/../b", ""}) EXPECT_FALSE(usableVaultId(id)) << id;
  const auto r = v.saveDirty({session("ma société", Json::object())});
  // Unlike a locked company, an unusable id makes the whole save report failure, with the id in
  // front of the message.
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "ma société: Identifiant de société inutilisable dans un coffre : « ma société »");
  fs::remove_all(dir);
}

TEST(Vault, SnapshotsAtMostEverySixHoursKeepingTwelve) {
  const fs::path dir = freshDir("snapshots");
  Vault v(dir, testClock);
  v.load(identity);
  EXPECT_FALSE(v.snapshotIfDue({}).has_value());  // never for an empty workspace
  // Thirteen older snapshots, days 01 to 13; the zero is added up to i = 8, which gives 09, so the
  // names sort by date. The new one makes fourteen, and keeping twelve drops days 01 and 02.
  for (int i = 0; i < 13; ++i)
    writeFile(dir / ("corvanel/Sauvegardes/coffre-2025-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                     "T00-00-00-000Z.json"),
              "{}");
  const std::vector<SessionPtr> one{session("sess_a", Json{{"v", 1}})};
  // The session was never saved to the vault: the snapshot takes its content from the list it is
  // given.
  const auto snap = v.snapshotIfDue(one);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->filename(), "coffre-2026-01-01T00-00-00-000Z.json");
  EXPECT_EQ(json::parse(readFile(*snap)).value()["sessions"]["sess_a"]["v"], 1);
  auto st = v.status();
  EXPECT_EQ(st.nbSauvegardes, 12);
  EXPECT_EQ(st.derniereSauvegarde, "2026-01-01T00:00:00.000Z");
  EXPECT_FALSE(fs::exists(dir / "corvanel/Sauvegardes/coffre-2025-01-01T00-00-00-000Z.json"));
  EXPECT_FALSE(fs::exists(dir / "corvanel/Sauvegardes/coffre-2025-01-02T00-00-00-000Z.json"));
  clockAt += 5LL * 3600 * 1000;
  EXPECT_FALSE(v.snapshotIfDue(one).has_value());
  // Five hours were too soon; now exactly six have passed, and that is already enough.
  clockAt += 1LL * 3600 * 1000;
  EXPECT_TRUE(v.snapshotIfDue(one).has_value());
  // Undoes the five hours and the one hour, as the clock is shared with the other tests.
  clockAt -= 6LL * 3600 * 1000;
  fs::remove_all(dir);
}
