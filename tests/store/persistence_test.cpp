#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "store/context.hpp"
#include "store/persistence.hpp"

using namespace corvanel;
using namespace corvanel::store;
namespace fs = std::filesystem;

namespace {

// Keeps objects with a sessions map; anything else cannot be read.
std::optional<Workspace> simpleNormaliser(const Json& j) {
  if (!j.is_object() || !j.contains("sessions") || !j["sessions"].is_object()) return std::nullopt;
  Workspace ws;
  for (const auto& [id, s] : j["sessions"].items()) ws.sessions.push_back(std::make_shared<const Session>(Session{id, s}));
  ws.activeSessionId = j.value("activeSessionId", "");
  return ws;
}

fs::path freshDir(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("corvanel-persist-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

}  // namespace

TEST(Persistence, ChangesAreWrittenAndReadBack) {
  const fs::path dir = freshDir("roundtrip");
  {
    Context ctx(dir);
    const auto outcome = ctx.openBooks(simpleNormaliser);
    EXPECT_FALSE(outcome.found);
    ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto w = std::make_shared<Workspace>(*cur);
      w->sessions.push_back(std::make_shared<const Session>(Session{"sess_a", Json{{"x", 1.5}}}));
      w->activeSessionId = "sess_a";
      next = w;
      return Done{};
    });
    EXPECT_TRUE(ctx.lastSaveError().empty());
  }
  Context again(dir);
  const auto outcome = again.openBooks(simpleNormaliser);
  EXPECT_TRUE(outcome.found);
  const auto ws = again.state().snapshot();
  ASSERT_EQ(ws->sessions.size(), 1u);
  EXPECT_EQ(ws->activeSessionId, "sess_a");
  EXPECT_EQ(ws->sessions[0]->record["x"], 1.5);
  fs::remove_all(dir);
}

TEST(Persistence, UnreadableStateIsKeptAsACopyAndLegacyKeyIsRead) {
  const fs::path dir = freshDir("corrupt");
  {
    auto device = DeviceStore::open(dir);
    device->put(kStateKey, "{\"sessions\": tronqué");
  }
  {
    Context ctx(dir);
    const auto outcome = ctx.openBooks(simpleNormaliser);
    EXPECT_TRUE(outcome.found);
    ASSERT_FALSE(outcome.corruptCopy.empty());
    EXPECT_EQ(ctx.device().get(outcome.corruptCopy).value(), "{\"sessions\": tronqué");
    EXPECT_TRUE(ctx.state().snapshot()->sessions.empty());
  }
  const fs::path legacy = freshDir("legacy");
  {
    auto device = DeviceStore::open(legacy);
    device->put(kLegacyStateKey, R"({"sessions":{"sess_old":{}},"activeSessionId":"sess_old"})");
  }
  Context ctx(legacy);
  ctx.openBooks(simpleNormaliser);
  EXPECT_EQ(ctx.state().snapshot()->activeSessionId, "sess_old");
  EXPECT_TRUE(ctx.device().get(kStateKey).has_value());  // copied to the current key
  fs::remove_all(dir);
  fs::remove_all(legacy);
}

TEST(Persistence, EveryKindOfDamagedStateIsRescuedWithItsCopyKept) {
  struct Case {
    const char* stored;
    const char* problem;
  };
  const Case cases[] = {
      {"{", "corrupt"},
      {R"({"schemaVersion":3,"sessions":{"sess_a":{"x":1},"sess_b":{"x")", "corrupt"},
      {"\xff\xfe\x00garbage", "corrupt"},
      {"[]", "migration"},
      {"42", "migration"},
      {"null", "migration"},
      {R"({"sessions":[1,2]})", "migration"},
  };
  for (const auto& c : cases) {
    const fs::path dir = freshDir("damaged");
    DeviceStore::open(dir)->put(kStateKey, c.stored);
    {
      Context ctx(dir);
      const auto outcome = ctx.openBooks(simpleNormaliser);
      EXPECT_EQ(outcome.problem, c.problem) << c.stored;
      ASSERT_FALSE(outcome.corruptCopy.empty()) << c.stored;
      EXPECT_FALSE(outcome.message.empty());
      // Starting afresh: a new company overwrites the state, the copy stays.
      ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
        auto w = std::make_shared<Workspace>(*cur);
        w->sessions.push_back(std::make_shared<const Session>(Session{"sess_new", Json::object()}));
        w->activeSessionId = "sess_new";
        next = w;
        return Done{};
      });
      EXPECT_TRUE(ctx.lastSaveError().empty());
      EXPECT_EQ(ctx.device().get(outcome.corruptCopy).value(), c.stored);
    }
    fs::remove_all(dir);
  }
}

TEST(Persistence, ChosenVaultHoldsTheCompaniesAndARefusedOneIsNeverWritten) {
  const fs::path dir = freshDir("vaultmode");
  const fs::path folder = freshDir("vaultfolder");
  {
    Context ctx(dir);
    ctx.device().setSetting(kVaultFolderSetting, folder.string());
    ctx.openBooks(simpleNormaliser);
    EXPECT_EQ(ctx.persistence().mode(), Mode::coffre);
    ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto w = std::make_shared<Workspace>(*cur);
      w->sessions.push_back(std::make_shared<const Session>(Session{"sess_v", Json{{"x", 1}}}));
      w->activeSessionId = "sess_v";
      next = w;
      return Done{};
    });
    EXPECT_TRUE(ctx.lastSaveError().empty());
    EXPECT_EQ(ctx.saveStatus().state, "ok");
  }
  EXPECT_TRUE(fs::exists(folder / "corvanel/societes/sess_v.json"));
  {
    // Loaded from the vault, with this device's copy beside it.
    Context ctx(dir);
    const auto outcome = ctx.openBooks(simpleNormaliser);
    EXPECT_EQ(outcome.source, "coffre");
    EXPECT_EQ(ctx.state().snapshot()->activeSessionId, "sess_v");
  }
  // A newer vault format: the device store carries on, the folder is left alone.
  {
    std::ofstream(folder / "corvanel/coffre.json") << R"({"coffreVersion":2})";
  }
  const auto before = fs::last_write_time(folder / "corvanel/societes/sess_v.json");
  {
    Context ctx(dir);
    const auto outcome = ctx.openBooks(simpleNormaliser);
    EXPECT_FALSE(outcome.vaultRefusal.empty());
    EXPECT_EQ(outcome.source, "idb");
    ASSERT_EQ(ctx.state().snapshot()->sessions.size(), 1u);
    ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
      auto w = std::make_shared<Workspace>(*cur);
      w->sessions[0] = std::make_shared<const Session>(Session{"sess_v", Json{{"x", 2}}});
      next = w;
      return Done{};
    });
    EXPECT_TRUE(ctx.lastSaveError().empty());
    EXPECT_EQ(ctx.saveStatus().state, "refused");
  }
  EXPECT_EQ(fs::last_write_time(folder / "corvanel/societes/sess_v.json"), before);
  fs::remove_all(dir);
  fs::remove_all(folder);
}

TEST(Persistence, ReopeningOnAVaultChosenWhileRunningServesItsCompaniesAndLosesNothing) {
  const fs::path dir = freshDir("reopen");
  const fs::path other = freshDir("reopen-other");
  const fs::path folder = freshDir("reopen-folder");
  const auto put = [](Context& ctx, const std::string& id, int x) {
    ctx.change("Modifier", id, [&](const Workspace& cur) -> Result<Workspace> {
      Workspace w = cur;
      const auto s = std::make_shared<const Session>(Session{id, Json{{"x", x}}});
      bool found = false;
      for (auto& e : w.sessions)
        if (e->id == id) e = s, found = true;
      if (!found) w.sessions.push_back(s);
      w.activeSessionId = id;
      return w;
    });
  };
  {
    // Another device already keeps a company in the folder.
    Context ctx(other);
    ctx.device().setSetting(kVaultFolderSetting, folder.string());
    ctx.openBooks(simpleNormaliser);
    put(ctx, "sess_coffre", 1);
    ASSERT_TRUE(ctx.flushSaves());
  }
  {
    Context ctx(dir);
    ctx.setSaveDelay(std::chrono::milliseconds(600));
    ctx.openBooks(simpleNormaliser);
    put(ctx, "sess_local", 1);
    ASSERT_TRUE(ctx.flushSaves());
    put(ctx, "sess_local", 2);  // still waiting for its save when the folder is chosen
    EXPECT_EQ(ctx.undo().size(), 2u);

    ctx.device().setSetting(kVaultFolderSetting, folder.string());
    const auto outcome = ctx.reopenBooks();
    EXPECT_EQ(outcome.source, "coffre");
    EXPECT_EQ(ctx.persistence().mode(), Mode::coffre);
    EXPECT_EQ(ctx.undo().size(), 0u);  // the history belonged to the books left behind
    const auto ws = ctx.state().snapshot();
    ASSERT_TRUE(ws->find("sess_coffre"));
    ASSERT_TRUE(ws->find("sess_local"));  // lived only on this device: carried into the vault
    EXPECT_EQ(ws->find("sess_local")->record["x"], 2);
    EXPECT_EQ(ws->activeSessionId, "sess_local");

    put(ctx, "sess_coffre", 3);  // the new save cycle hears of changes
    ASSERT_TRUE(ctx.flushSaves());
    EXPECT_TRUE(ctx.lastSaveError().empty());
  }
  EXPECT_TRUE(fs::exists(folder / "corvanel/societes/sess_local.json"));
  {
    Context again(dir);
    again.openBooks(simpleNormaliser);
    const auto ws = again.state().snapshot();
    ASSERT_TRUE(ws->find("sess_local") && ws->find("sess_coffre"));
    EXPECT_EQ(ws->find("sess_local")->record["x"], 2);
    EXPECT_EQ(ws->find("sess_coffre")->record["x"], 3);
  }
  {
    // The other device reads the same folder and finds both.
    Context ctx(other);
    ctx.openBooks(simpleNormaliser);
    EXPECT_TRUE(ctx.state().snapshot()->find("sess_local"));
  }
  fs::remove_all(dir);
  fs::remove_all(other);
  fs::remove_all(folder);
}

TEST(Persistence, OneRowPerCompanyAndASaveWritesOnlyTheChangedOne) {
  const fs::path dir = freshDir("rows");
  auto device = DeviceStore::open(dir);
  // The whole workspace in one row, as stored before: read, then written back as rows.
  device->put(kStateKey, R"({"schemaVersion":3,"activeSessionId":"sess_b","sessions":{"sess_a":{"x":1},"sess_b":{"x":2},"sess_c":{"x":3}}})");
  auto loaded = loadWorkspace(*device, simpleNormaliser, 1);
  ASSERT_EQ(loaded.workspace.sessions.size(), 3u);
  EXPECT_FALSE(loaded.rowsCurrent);
  DeviceSaver saver;
  saver.save(*device, loaded.workspace);
  EXPECT_EQ(saver.lastWrittenCompanies(), 3u);
  EXPECT_EQ(device->keys(kSessionKeyPrefix).size(), 3u);

  // One company changed, one removed: one row written, one row gone.
  Workspace next = loaded.workspace;
  next.sessions[0] = std::make_shared<const Session>(Session{"sess_a", Json{{"x", 10}}});
  next.sessions.erase(next.sessions.begin() + 2);
  saver.save(*device, next);
  EXPECT_EQ(saver.lastWrittenCompanies(), 1u);
  EXPECT_EQ(device->keys(kSessionKeyPrefix), (std::vector<std::string>{"corvanel:societe:sess_a", "corvanel:societe:sess_b"}));
  saver.save(*device, next);
  EXPECT_EQ(saver.lastWrittenCompanies(), 0u);

  const auto again = loadWorkspace(*device, simpleNormaliser, 2);
  EXPECT_TRUE(again.rowsCurrent);
  ASSERT_EQ(again.workspace.sessions.size(), 2u);
  EXPECT_EQ(again.workspace.find("sess_a")->record["x"], 10);
  EXPECT_EQ(again.workspace.activeSessionId, "sess_b");

  // A company row that cannot be read: kept aside, the other company opens.
  device->put("corvanel:societe:sess_b", "{\"x\":");
  const auto damaged = loadWorkspace(*device, simpleNormaliser, 3);
  EXPECT_EQ(damaged.problem, "corrupt");
  EXPECT_FALSE(damaged.rowsCurrent);
  ASSERT_EQ(damaged.workspace.sessions.size(), 1u);
  EXPECT_EQ(damaged.workspace.sessions[0]->id, "sess_a");
  EXPECT_EQ(device->get(damaged.corruptCopy).value(), "{\"x\":");
  fs::remove_all(dir);
}

// The header row lists the companies; when it is damaged the companies still have their own rows. They are read
// from there, and no save ever deletes a row that was not loaded.
TEST(Persistence, DamagedHeaderRowCompaniesComeBackFromTheirOwnRows) {
  for (const char* header : {"{", "\xff\xfe", "[]", "42"}) {
    SCOPED_TRACE(header);
    const fs::path dir = freshDir("header");
    {
      auto device = DeviceStore::open(dir);
      Workspace ws;
      for (const char* id : {"sess_a", "sess_b"}) ws.sessions.push_back(std::make_shared<const Session>(Session{id, Json{{"x", id}}}));
      ws.activeSessionId = "sess_b";
      saveWorkspace(*device, ws);
      device->put(kStateKey, header);
    }
    {
      Context ctx(dir);
      const auto outcome = ctx.openBooks(simpleNormaliser);
      EXPECT_TRUE(outcome.problem.empty()) << outcome.problem;
      ASSERT_FALSE(outcome.corruptCopy.empty());
      EXPECT_EQ(ctx.device().get(outcome.corruptCopy).value(), header);
      const auto ws = ctx.state().snapshot();
      ASSERT_EQ(ws->sessions.size(), 2u);
      EXPECT_EQ(ws->find("sess_a")->record["x"], "sess_a");
      ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
        auto w = std::make_shared<Workspace>(*cur);
        w->sessions.push_back(std::make_shared<const Session>(Session{"sess_new", Json::object()}));
        next = w;
        return Done{};
      });
      EXPECT_TRUE(ctx.flushSaves());
    }
    Context again(dir);
    again.openBooks(simpleNormaliser);
    EXPECT_EQ(again.state().snapshot()->sessions.size(), 3u);
    fs::remove_all(dir);
  }
}

TEST(Persistence, RowsNotLoadedAreNeverDeletedByASave) {
  const fs::path dir = freshDir("rows-kept");
  auto device = DeviceStore::open(dir);
  device->put("corvanel:societe:sess_old", R"({"x":1})");
  Workspace fresh;
  fresh.sessions.push_back(std::make_shared<const Session>(Session{"sess_new", Json::object()}));
  fresh.activeSessionId = "sess_new";
  // The header cannot be read and the user started afresh; the header lists the row but its company was not
  // installed (a failed migration, a load from the vault); the header does not list it.
  for (const char* header : {"{", R"({"schemaVersion":3,"activeSessionId":"sess_old","societes":["sess_old"]})",
                             R"({"schemaVersion":3,"activeSessionId":"sess_new","societes":["sess_new"]})"}) {
    device->put(kStateKey, header);
    DeviceSaver().save(*device, fresh);
    EXPECT_EQ(device->get("corvanel:societe:sess_old").value_or(""), R"({"x":1})") << header;
  }
  // A company written and then removed goes with its row.
  DeviceSaver saver;
  saver.save(*device, fresh);
  saver.save(*device, Workspace{});
  EXPECT_FALSE(device->get("corvanel:societe:sess_new").has_value());
  EXPECT_TRUE(device->get("corvanel:societe:sess_old").has_value());
  fs::remove_all(dir);
}

TEST(Persistence, BooksJustReadAreNotWrittenAgainAtTheFirstChange) {
  const fs::path dir = freshDir("rows-first");
  {
    auto device = DeviceStore::open(dir);
    Workspace ws;
    for (const char* id : {"sess_a", "sess_b"}) ws.sessions.push_back(std::make_shared<const Session>(Session{id, Json{{"x", 1}}}));
    ws.activeSessionId = "sess_a";
    saveWorkspace(*device, ws);
    // A marker that a rewrite of sess_b would erase.
    device->put("corvanel:societe:sess_b", R"({"x":1,"marque":true})");
  }
  Context ctx(dir);
  ctx.openBooks(simpleNormaliser);
  ctx.state().update([](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
    auto w = std::make_shared<Workspace>(*cur);
    for (auto& s : w->sessions)
      if (s->id == "sess_a") s = std::make_shared<const Session>(Session{"sess_a", Json{{"x", 2}}});
    next = w;
    return Done{};
  });
  EXPECT_TRUE(ctx.flushSaves());
  EXPECT_EQ(ctx.device().get("corvanel:societe:sess_a").value(), R"({"x":2})");
  EXPECT_EQ(ctx.device().get("corvanel:societe:sess_b").value(), R"({"x":1,"marque":true})");
  fs::remove_all(dir);
}

// A large member has a row of its own: a change elsewhere in the company writes the small row, not the books.
TEST(Persistence, LargeMembersHaveRowsOfTheirOwnAndASaveWritesWhatChanged) {
  const fs::path dir = freshDir("members");
  auto device = DeviceStore::open(dir);
  Json big = Json::object();
  for (int i = 0; i < 30000; ++i) big["k" + std::to_string(i)] = Json{{"libelle", "Loyer perçu " + std::to_string(i)}, {"v", i}};
  const std::string bigRow = "corvanel:societe:sess_a:membre:ecritures";
  const auto company = [&](const Json& ecritures, int rules) {
    return std::make_shared<const Session>(Session{"sess_a", Json{{"ecritures", ecritures}, {"rules", rules}}});
  };
  Workspace ws;
  ws.activeSessionId = "sess_a";
  ws.sessions = {company(big, 1)};
  DeviceSaver saver;
  saver.save(*device, ws);
  EXPECT_EQ(device->get("corvanel:societe:sess_a").value(), R"({"rules":1,"corvanel:membres":["ecritures"]})");
  const std::string stored = device->get(bigRow).value();
  EXPECT_GT(stored.size(), kMemberRowBytes);

  // A small member changed: the large one is shared by both states and stays where it is.
  Record smallChange = ws.sessions[0]->record;
  smallChange["rules"] = 2;
  ws.sessions = {std::make_shared<const Session>(Session{"sess_a", smallChange})};
  saver.save(*device, ws);
  EXPECT_LT(saver.lastWrittenBytes(), 100u);
  EXPECT_EQ(device->get(bigRow).value(), stored);

  // Read back: the same books.
  auto loaded = loadWorkspace(*device, simpleNormaliser, 1);
  EXPECT_TRUE(loaded.rowsCurrent);
  ASSERT_EQ(loaded.workspace.sessions.size(), 1u);
  EXPECT_EQ(json::canonical(loaded.workspace.sessions[0]->record.toJson()), json::canonical(Json{{"ecritures", big}, {"rules", 2}}));

  // The large member shrinks: back in the company row, its own row removed in the same save.
  ws.sessions = {company(Json{{"k1", 1}}, 2)};
  saver.save(*device, ws);
  EXPECT_FALSE(device->get(bigRow).has_value());
  EXPECT_EQ(device->get("corvanel:societe:sess_a").value(), R"({"ecritures":{"k1":1},"rules":2})");

  // A member row lost: the company is left out as unreadable, never opened without part of its books.
  ws.sessions = {company(big, 3)};
  saver.save(*device, ws);
  device->remove(bigRow);
  const auto damaged = loadWorkspace(*device, simpleNormaliser, 2);
  EXPECT_EQ(damaged.problem, "corrupt");
  EXPECT_TRUE(damaged.workspace.sessions.empty());

  // A company removed takes its member rows with it.
  ws.sessions = {company(big, 4)};
  saver.save(*device, ws);
  ASSERT_TRUE(device->get(bigRow).has_value());
  ws.sessions.clear();
  ws.activeSessionId.clear();
  saver.save(*device, ws);
  EXPECT_FALSE(device->get("corvanel:societe:sess_a").has_value());
  EXPECT_TRUE(device->keys("corvanel:societe:sess_a:membre:").empty());
  fs::remove_all(dir);
}

TEST(Persistence, ASaveAfterAChangeToAFewEntriesWritesThemOverTheEntriesRow) {
  const fs::path dir = freshDir("overlays");
  auto device = DeviceStore::open(dir);
  Json big = Json::object();
  for (int i = 0; i < 30000; ++i) big["k" + std::to_string(i)] = Json{{"libelle", "Loyer perçu " + std::to_string(i)}, {"v", i}};
  const std::string base = "corvanel:societe:sess_a:membre:ecritures";
  Workspace ws;
  ws.activeSessionId = "sess_a";
  ws.sessions = {std::make_shared<const Session>(Session{"sess_a", Json{{"ecritures", big}, {"rules", 1}}})};
  DeviceSaver saver;
  saver.save(*device, ws);
  const std::string stored = device->get(base).value();
  Json expected = big;
  const auto change = [&](const std::function<void(ChunkedObject&)>& fn) {
    Record r = ws.sessions[0]->record;
    fn(r.entriesMut());
    ws.sessions = {std::make_shared<const Session>(Session{"sess_a", std::move(r)})};
    saver.save(*device, ws);
  };
  const auto loaded = [&] {
    auto l = loadWorkspace(*device, simpleNormaliser, 1);
    return l.workspace.sessions.size() == 1 ? l.workspace.sessions[0]->record.toJson() : Json();
  };

  // One entry changed, one added, one removed: a row of those, the entries' row left as it was.
  change([](ChunkedObject& e) {
    e.set("k5", Json{{"libelle", "Loyer corrigé"}});
    e.set("new", 1);
    e.erase("k7");
  });
  expected["k5"] = Json{{"libelle", "Loyer corrigé"}};
  expected["new"] = 1;
  expected.erase("k7");
  EXPECT_LT(saver.lastWrittenBytes(), 300u);
  EXPECT_EQ(device->get(base).value(), stored);
  EXPECT_EQ(device->get("corvanel:societe:sess_a").value(),
            R"({"rules":1,"corvanel:membres":["ecritures","ecritures+00000001"]})");
  EXPECT_EQ(loaded(), Json({{"ecritures", expected}, {"rules", 1}}));

  // A second change adds a row; read back in order.
  change([](ChunkedObject& e) { e.set("k5", 2); });
  expected["k5"] = 2;
  EXPECT_TRUE(device->get(base + "+00000002").has_value());
  EXPECT_EQ(loaded(), Json({{"ecritures", expected}, {"rules", 1}}));

  // Changes outgrowing a quarter of the row: the entries are written whole again and the rows of changes go.
  change([&](ChunkedObject& e) {
    for (int i = 0; i < 15000; ++i) e.set("k" + std::to_string(i), Json{{"libelle", "Loyer révisé"}});
  });
  for (int i = 0; i < 15000; ++i) expected["k" + std::to_string(i)] = Json{{"libelle", "Loyer révisé"}};
  EXPECT_EQ(device->keys(base + "+").size(), 0u);
  EXPECT_EQ(device->get(base).value(), json::stringify(expected));
  EXPECT_EQ(loaded(), Json({{"ecritures", expected}, {"rules", 1}}));

  // A row of changes lost: the company is left out as unreadable, never opened without part of its books.
  change([](ChunkedObject& e) { e.set("k1", 0); });
  device->remove(base + "+00000001");
  const auto damaged = loadWorkspace(*device, simpleNormaliser, 2);
  EXPECT_EQ(damaged.problem, "corrupt");
  EXPECT_TRUE(damaged.workspace.sessions.empty());
  fs::remove_all(dir);
}

// A long list that only grows (the modification log) is written once; each change then writes what it appended.
TEST(Persistence, ASaveAfterALogAppendWritesTheNewRecordsOnly) {
  const fs::path dir = freshDir("appends");
  auto device = DeviceStore::open(dir);
  Json log = Json::array();
  for (int i = 0; i < 20000; ++i) log.push_back(Json{{"id", "m" + std::to_string(i)}, {"at", "2026-01-01T00:00:00.000Z"}, {"cle", "OD od_" + std::to_string(i)}});
  const std::string base = "corvanel:societe:sess_a:membre:journalModifs";
  Workspace ws;
  ws.activeSessionId = "sess_a";
  ws.sessions = {std::make_shared<const Session>(Session{"sess_a", Json{{"journalModifs", log}, {"rules", 1}}})};
  DeviceSaver saver;
  saver.save(*device, ws);
  const std::string stored = device->get(base).value();
  const auto append = [&](Json item) {
    Record r = ws.sessions[0]->record;
    r.mut("journalModifs").push_back(item);
    log.push_back(std::move(item));
    ws.sessions = {std::make_shared<const Session>(Session{"sess_a", std::move(r)})};
    saver.save(*device, ws);
  };
  const auto loaded = [&] {
    auto l = loadWorkspace(*device, simpleNormaliser, 1);
    return l.workspace.sessions.size() == 1 ? l.workspace.sessions[0]->record.toJson() : Json();
  };

  append(Json{{"id", "m-a"}, {"at", "2026-01-02T00:00:00.000Z"}});
  append(Json{{"id", "m-b"}, {"at", "2026-01-03T00:00:00.000Z"}});
  EXPECT_LT(saver.lastWrittenBytes(), 300u);
  EXPECT_EQ(device->get(base).value(), stored);
  EXPECT_TRUE(device->get(base + "+00000002").has_value());
  EXPECT_EQ(loaded(), Json({{"journalModifs", log}, {"rules", 1}}));

  // A list shortened is written whole again, and its rows of appends go.
  Record r = ws.sessions[0]->record;
  Json& stored0 = r.mut("journalModifs");
  stored0.erase(stored0.begin());
  log.erase(log.begin());
  ws.sessions = {std::make_shared<const Session>(Session{"sess_a", std::move(r)})};
  saver.save(*device, ws);
  EXPECT_TRUE(device->keys(base + "+").empty());
  EXPECT_EQ(loaded(), Json({{"journalModifs", log}, {"rules", 1}}));

  // An append row that does not follow the list it names leaves the company out, never opened with a gap.
  append(Json{{"id", "m-c"}});
  append(Json{{"id", "m-d"}});
  device->put(base + "+00000001", R"({"append":[{"id":"m-c"}],"n":5})");
  const auto damaged = loadWorkspace(*device, simpleNormaliser, 2);
  EXPECT_EQ(damaged.problem, "corrupt");
  EXPECT_TRUE(damaged.workspace.sessions.empty());
  fs::remove_all(dir);
}

// A long list with one item rewritten (an OD edited) writes that item over the list's row.
TEST(Persistence, ASaveAfterOneItemOfALongListChangedWritesThatItem) {
  const fs::path dir = freshDir("items");
  auto device = DeviceStore::open(dir);
  Json ods = Json::array();
  for (int i = 0; i < 20000; ++i) ods.push_back(Json{{"id", "od_" + std::to_string(i)}, {"label", "Loyer " + std::to_string(i)}, {"date", "2025-03-01"}});
  const std::string base = "corvanel:societe:sess_a:membre:odManuelles";
  Workspace ws;
  ws.activeSessionId = "sess_a";
  ws.sessions = {std::make_shared<const Session>(Session{"sess_a", Json{{"odManuelles", ods}}})};
  DeviceSaver saver;
  saver.save(*device, ws);
  const std::string stored = device->get(base).value();
  const auto edit = [&](std::size_t at, const std::string& label) {
    Record r = ws.sessions[0]->record;
    r.mut("odManuelles")[at]["label"] = label;
    ods[at]["label"] = label;
    ws.sessions = {std::make_shared<const Session>(Session{"sess_a", std::move(r)})};
    saver.save(*device, ws);
  };
  edit(12, "Loyer corrigé");
  edit(19999, "Dernier loyer");
  EXPECT_LT(saver.lastWrittenBytes(), 300u);
  EXPECT_EQ(device->get(base).value(), stored);
  const auto loaded = loadWorkspace(*device, simpleNormaliser, 1);
  ASSERT_EQ(loaded.workspace.sessions.size(), 1u);
  EXPECT_EQ(loaded.workspace.sessions[0]->record.toJson(), Json({{"odManuelles", ods}}));

  // A row naming an item the list does not have leaves the company out.
  device->put(base + "+00000002", R"({"items":{"20000":{"id":"x"}},"n":20000})");
  EXPECT_EQ(loadWorkspace(*device, simpleNormaliser, 2).problem, "corrupt");
  fs::remove_all(dir);
}
