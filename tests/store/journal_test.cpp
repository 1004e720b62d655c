// The change journal: what a change appends, replayed by a program that starts before any save was made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "store/context.hpp"
#include "store/journal.hpp"
#include "tests/support/store_fixtures.hpp"

using namespace corvanel;
using namespace corvanel::store;
namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name) { return corvanel::testing::freshDir("journal", name); }
using corvanel::testing::keepAll;

// Puts `record` as company `id` (null: removes it) and makes it active.
Result<Done> put(Context& ctx, const std::string& id, const Json& record) {
  return ctx.state().update([&](const WorkspacePtr& cur, WorkspacePtr& next) -> Result<Done> {
    auto w = std::make_shared<Workspace>(*cur);
    bool replaced = false;
    for (auto& s : w->sessions)
      if (s->id == id && !record.is_null()) {
        s = std::make_shared<const Session>(Session{id, record});
        replaced = true;
      }
    if (record.is_null()) std::erase_if(w->sessions, [&](const SessionPtr& s) { return s->id == id; });
    else if (!replaced) w->sessions.push_back(std::make_shared<const Session>(Session{id, record}));
    w->activeSessionId = record.is_null() ? (w->sessions.empty() ? "" : w->sessions.front()->id) : id;
    next = w;
    return Done{};
  });
}

Json names(const Workspace& ws) {
  Json j = Json::object();
  for (const auto& s : ws.sessions) j[s->id] = s->record.toJson();
  return Json{{"active", ws.activeSessionId}, {"sessions", j}};
}

}  // namespace

TEST(RedoPatch, GivesBackTheStateAfter) {
  const Json big = [] {
    Json a = Json::array();
    for (int i = 0; i < 20; ++i) a.push_back(i);
    return a;
  }();
  Json shuffled = big;
  std::reverse(shuffled.begin(), shuffled.end());
  const std::vector<std::pair<Json, Json>> cases{
      {Json{{"a", 1}}, Json{{"a", 2}}},
      {Json{{"a", 1}, {"b", 2}}, Json{{"b", 2}, {"c", 3}}},
      {Json{{"a", 1}, {"c", 3}, {"e", 5}}, Json{{"b", 2}, {"c", 4}, {"f", 6}}},
      {Json{{"e", {{"k1", {{"v", 1}}}, {"k2", 2}}}}, Json{{"e", {{"k1", {{"v", 5}, {"w", true}}}, {"k3", 3}}}}},
      {Json{{"log", {1, 2}}}, Json{{"log", {1, 2, 3, 4}}}},
      {Json{{"log", {1, 2, 3}}}, Json{{"log", {1}}}},
      {Json{{"list", {{{"id", "x"}, {"n", 1}}, {{"id", "y"}}}}}, Json{{"list", {{{"id", "x"}, {"n", 2}}, {{"id", "y"}}, 7}}}},
      {Json{{"big", big}}, Json{{"big", shuffled}}},
      {Json{{"t", "text"}}, Json{{"t", {{"now", "an object"}}}}},
      {Json(), Json{{"new", "company"}}},
      {Json{{"same", {1, 2}}}, Json{{"same", {1, 2}}}},
  };
  for (const auto& [before, after] : cases) {
    const Json patch = redoPatch(before, after);
    EXPECT_EQ(applyRedoPatch(before, patch), after) << before << " → " << after << " with " << patch;
  }
  EXPECT_TRUE(redoPatch(Json{{"a", 1}}, Json{{"a", 1}}).is_null());
}

// A second program opening the store while the first has saved nothing yet (as after a crash) finds every change.
TEST(ChangeJournal, ChangesNotYetSavedAreFoundByTheNextStart) {
  const fs::path data = freshDir("replay");
  Context first(data);
  first.openBooks(keepAll);
  first.setSaveDelay(std::chrono::hours(1));
  ASSERT_TRUE(put(first, "sess_a", Json{{"v", 1}, {"ecritures", {{"k1", {{"s", "a"}}}}}, {"log", {1}}}).ok());
  ASSERT_TRUE(put(first, "sess_b", Json{{"v", 2}}).ok());
  ASSERT_TRUE(put(first, "sess_a", Json{{"v", 3}, {"ecritures", {{"k1", {{"s", "b"}}}, {"k2", 1}}}, {"log", {1, 2}}}).ok());
  ASSERT_TRUE(put(first, "sess_c", Json{{"v", 4}}).ok());
  ASSERT_TRUE(put(first, "sess_b", Json()).ok());
  EXPECT_FALSE(first.device().get(std::string(kSessionKeyPrefix) + "sess_a")) << "no save ran";

  Context second(data);
  const auto outcome = second.openBooks(keepAll);
  EXPECT_TRUE(outcome.journalReplayed);
  EXPECT_EQ(names(*second.state().snapshot()), names(*first.state().snapshot()));
  // Its first save writes the rows and empties the journal; a third start reads the same books from the rows.
  ASSERT_TRUE(second.flushSaves());
  EXPECT_TRUE(second.device().journal().empty());
  Context third(data);
  EXPECT_FALSE(third.openBooks(keepAll).journalReplayed);
  EXPECT_EQ(names(*third.state().snapshot()), names(*first.state().snapshot()));
}

// One changed entry among thousands appends that entry, not the company.
TEST(ChangeJournal, AChangeAppendsWhatItTouched) {
  const fs::path data = freshDir("size");
  Context ctx(data);
  ctx.openBooks(keepAll);
  Json record = Json{{"ecritures", Json::object()}, {"journalModifs", Json::array()}};
  for (int i = 0; i < 5000; ++i) {
    record["ecritures"]["k" + std::to_string(i)] = Json{{"libelle", "Loyer perçu " + std::to_string(i)}, {"statut", "pre-remplie"}};
    record["journalModifs"].push_back(Json{{"id", "m" + std::to_string(i)}, {"at", "2026-01-01"}});
  }
  ASSERT_TRUE(put(ctx, "sess_a", record).ok());
  ASSERT_TRUE(ctx.flushSaves());
  ctx.setSaveDelay(std::chrono::hours(1));
  record["ecritures"]["k4321"]["statut"] = "validee";
  record["journalModifs"].push_back(Json{{"id", "m-new"}, {"at", "2026-01-02"}});
  ASSERT_TRUE(put(ctx, "sess_a", record).ok());
  const auto journal = ctx.device().journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].first, "sess_a");
  EXPECT_LT(journal[0].second.size(), 200u) << journal[0].second;
  EXPECT_GT(ctx.device().get(std::string(kSessionKeyPrefix) + "sess_a")->size(), 200'000u);
}

// A vault write refused by another program's lock is kept on this device, retried, and merged in at the next load
// instead of being overwritten by the vault's older copy.
TEST(ChangeJournal, AChangeTheVaultLockRefusedIsMergedAtTheNextLoad) {
  const fs::path data = freshDir("lockdata"), folder = freshDir("lockvault");
  {
    Context ctx(data);
    ctx.device().setSetting(kVaultFolderSetting, folder.string());
    ctx.openBooks(keepAll);
    ASSERT_TRUE(put(ctx, "sess_a", Json{{"v", "first"}}).ok());
    ASSERT_TRUE(ctx.flushSaves());
    ASSERT_TRUE(ctx.saveCycle()->waitingForTransport().empty());
    // Another program holds the company's lock.
    { std::ofstream(folder / "corvanel/.verrous/sess_a.lock") << "{}"; }
    ASSERT_TRUE(put(ctx, "sess_a", Json{{"v", "while locked"}}).ok());
    EXPECT_FALSE(ctx.flushSaves());
    EXPECT_TRUE(ctx.lastSaveError().empty());
    EXPECT_EQ(ctx.saveCycle()->waitingForTransport(), std::vector<std::string>{"sess_a"});
    EXPECT_EQ(ctx.saveStatus().state, "saving");
    EXPECT_EQ(ctx.device().transportPending().count("sess_a"), 1u);
  }  // ends while the lock is still held
  fs::remove(folder / "corvanel/.verrous/sess_a.lock");
  Context again(data);
  again.openBooks(keepAll);
  ASSERT_TRUE(again.state().snapshot()->find("sess_a"));
  EXPECT_EQ(again.state().snapshot()->find("sess_a")->record["v"], "while locked");
  ASSERT_TRUE(again.flushSaves());
  EXPECT_TRUE(again.device().transportPending().empty());
  std::ifstream in(folder / "corvanel/societes/sess_a.json");
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("while locked"), std::string::npos);
}

// Changes that never pause still reach the full rows: the quiet delay has an upper bound.
TEST(ChangeJournal, ChangesWithoutAPauseAreStillSavedAsRows) {
  const fs::path data = freshDir("nopause");
  Context ctx(data);
  ctx.openBooks(keepAll);
  ctx.setSaveDelay(std::chrono::milliseconds(600));
  const std::string row = std::string(kSessionKeyPrefix) + "sess_a";
  bool saved = false;
  for (int i = 0; i < 100 && !saved; ++i) {  // 20 s at most; the bound is 8 s
    ASSERT_TRUE(put(ctx, "sess_a", Json{{"v", i}}).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    saved = ctx.device().get(row).has_value();
  }
  EXPECT_TRUE(saved);
}

// A change the store refuses keeps no undo step: the history names only changes that are in the books.
TEST(ChangeJournal, ARefusedChangeLeavesNoUndoStep) {
  const fs::path data = freshDir("refused");
  Context ctx(data);
  ctx.openBooks(keepAll);
  ASSERT_TRUE(put(ctx, "sess_a", Json{{"v", 1}}).ok());
  ctx.state().setGuard([](const WorkspacePtr&, const WorkspacePtr&) -> std::optional<Refusal> {
    return refuse("ENREGISTREMENT", "Le disque est plein.");
  });
  const auto r = ctx.change("Modification", "sess_a", [](const Workspace& ws) -> Result<Workspace> {
    Workspace w = ws;
    w.sessions.front() = std::make_shared<const Session>(Session{"sess_a", Json{{"v", 2}}});
    return w;
  });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(ctx.undo().size(), 0u);
  EXPECT_EQ(ctx.state().snapshot()->sessions.front()->record, (Json{{"v", 1}}));
}

// A company deleted (its mark in the vault's registry) and the program gone before the vault was written: the
// next load does not bring it back from the vault's file, and that file goes at the next save.
TEST(ChangeJournal, ACompanyDeletedBeforeTheVaultWasWrittenStaysDeleted) {
  const fs::path data = freshDir("deldata"), folder = freshDir("delvault");
  Context first(data);
  first.device().setSetting(kVaultFolderSetting, folder.string());
  first.openBooks(keepAll);
  ASSERT_TRUE(put(first, "sess_a", Json{{"v", "kept"}}).ok());
  ASSERT_TRUE(put(first, "sess_b", Json{{"v", "deleted"}}).ok());
  ASSERT_TRUE(first.flushSaves());
  first.setSaveDelay(std::chrono::hours(1));
  ASSERT_TRUE(put(first, "sess_b", Json()).ok());
  ASSERT_TRUE(first.persistence().markDeletion("sess_b"));
  ASSERT_TRUE(fs::exists(folder / "corvanel/societes/sess_b.json")) << "no save ran";

  Context again(data);
  again.openBooks(keepAll);
  EXPECT_TRUE(again.state().snapshot()->find("sess_a"));
  EXPECT_FALSE(again.state().snapshot()->find("sess_b"));
  ASSERT_TRUE(again.flushSaves());
  EXPECT_FALSE(fs::exists(folder / "corvanel/societes/sess_b.json"));
  Context third(data);
  third.openBooks(keepAll);
  EXPECT_FALSE(third.state().snapshot()->find("sess_b"));
}

// What this device removed while the vault's lock was held stays removed at the next load when nobody wrote the
// company there since; a change written there meanwhile by another program is still merged in.
TEST(ChangeJournal, ARemovalTheVaultLockHeldBackIsNotUndoneByTheNextLoad) {
  const fs::path data = freshDir("rmdata"), folder = freshDir("rmvault");
  const fs::path lock = folder / "corvanel/.verrous/sess_a.lock";
  const Json both = Json{{"rules", {{{"id", "r1"}}, {{"id", "r2"}}}}, {"ecritures", {{"k1", 1}, {"k2", 2}}}};
  const Json fewer = Json{{"rules", {{{"id", "r1"}}}}, {"ecritures", {{"k1", 1}}}};
  {
    Context ctx(data);
    ctx.device().setSetting(kVaultFolderSetting, folder.string());
    ctx.openBooks(keepAll);
    ASSERT_TRUE(put(ctx, "sess_a", both).ok());
    ASSERT_TRUE(ctx.flushSaves());
    { std::ofstream(lock) << "{}"; }
    ASSERT_TRUE(put(ctx, "sess_a", fewer).ok());
    EXPECT_FALSE(ctx.flushSaves());
  }
  fs::remove(lock);
  {
    Context again(data);
    again.openBooks(keepAll);
    EXPECT_EQ(again.state().snapshot()->find("sess_a")->record, fewer);
    ASSERT_TRUE(again.flushSaves());
    // Locked again, another change here; meanwhile another program writes the company.
    { std::ofstream(lock) << "{}"; }
    ASSERT_TRUE(put(again, "sess_a", Json{{"rules", {{{"id", "r1"}}, {{"id", "r3"}}}}, {"ecritures", {{"k1", 1}}}}).ok());
    EXPECT_FALSE(again.flushSaves());
  }
  fs::remove(lock);
  {
    const fs::path file = folder / "corvanel/societes/sess_a.json";
    std::ifstream in(file);
    auto j = *json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    in.close();
    j["state_json"]["rules"].push_back(Json{{"id", "r4"}});
    j["updated_at"] = "2099-01-01T00:00:00.000Z";
    std::ofstream(file) << json::stringify(j);
  }
  Context third(data);
  third.openBooks(keepAll);
  Json ids = Json::array();
  for (const auto& r : third.state().snapshot()->find("sess_a")->record["rules"]) ids.push_back(r["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Json{"r1", "r3", "r4"}));
}
