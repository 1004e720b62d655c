/*
 * Checks undo patches and the stack that keeps them. The first test builds a patch from a state
 * before and a state after, applies it to the state after and expects the state before, one kind
 * of change at a time. The second pushes a step onto a stack backed by a device store, opens
 * another stack on the same store, and pops the step against a workspace that has changed in the
 * meantime.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "store/device_store.hpp"
#include "store/undo_stack.hpp"

using namespace corvanel;
using namespace corvanel::store;
namespace fs = std::filesystem;

TEST(UndoPatch, GivesBackTheStateBeforeFromTheStateAfter) {
  const Json base = Json::parse(R"({"societe":{"denomination":"A","siren":"1"},"ecritures":{"k1":{"v":1},"k2":{"v":2}},
                                    "journalModifs":[{"n":1}],"notes":[1,2,3],"pcg":[]})");
  // Every case patches the untouched base, so no case depends on another.
  const auto with = [&](const char* patch) { return base.patch(Json::parse(patch)); };
  const struct {
    const char* what;
    Json after;
  } cases[] = {
      {"nothing changed", base},
      {"an entry changed", with(R"([{"op":"replace","path":"/ecritures/k1/v","value":9}])")},
      {"an entry added and one removed", with(R"([{"op":"add","path":"/ecritures/k3","value":{}},{"op":"remove","path":"/ecritures/k2"}])")},
      {"log appended", with(R"([{"op":"add","path":"/journalModifs/-","value":{"n":2}}])")},
      {"list rewritten in the middle", with(R"([{"op":"replace","path":"/notes/1","value":7}])")},
      {"list shortened", with(R"([{"op":"remove","path":"/notes/2"}])")},
      {"member added", with(R"([{"op":"add","path":"/nouveau","value":{"x":1}}])")},
      {"member removed", with(R"([{"op":"remove","path":"/pcg"}])")},
      {"member changes type", with(R"([{"op":"replace","path":"/ecritures","value":[1]}])")},
      {"whole value not an object", Json::array()},
  };
  for (const auto& c : cases) {
    // The patch runs backwards: in the case of the changed entry it has to turn v from 9 back into
    // 1. Comparing dumps makes a difference in the written text count as well.
    const Json patch = undoPatch(base, c.after);
    EXPECT_EQ(applyUndoPatch(c.after, patch).dump(), base.dump()) << c.what;
  }
  // One item of a long list rewritten: the step keeps that item, not the list.
  Json accounts = Json::array();
  for (int i = 0; i < 40; ++i) accounts.push_back(Json{{"id", "bank_" + std::to_string(i)}, {"lignes", Json::array({i, i, i})}});
  const Json listBase = Json{{"bankAccounts", accounts}};
  Json renamed = listBase;
  renamed["bankAccounts"][7]["name"] = "Banque essai";
  const Json itemPatch = undoPatch(listBase, renamed);
  // Forty accounts take well over a thousand characters, so a patch carrying the whole list could
  // not stay under 200.
  EXPECT_LT(json::stringify(itemPatch).size(), 200u) << itemPatch.dump();
  EXPECT_EQ(applyUndoPatch(renamed, itemPatch).dump(), listBase.dump());
  EXPECT_EQ(applyUndoPatch(Record(renamed), itemPatch).toJson().dump(), listBase.dump());
  // The reverse of the array case: here the state before is the plain number 3, with no members to
  // restore one by one.
  EXPECT_EQ(applyUndoPatch(Json::object(), undoPatch(Json(3), Json::object())), Json(3));
}

TEST(UndoStack, StepOfOneEntryKeepsThatEntryAndSurvivesAReopen) {
  const fs::path dir = fs::temp_directory_path() / ("corvanel-test-undo-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto device = DeviceStore::open(dir);

  Json record = Json::object();
  for (int i = 0; i < 2000; ++i)
    record["ecritures"]["bank::" + std::to_string(i)] = Json{{"lines", Json::array({Json{{"account", "512001"}, {"debit", i}}})}};
  record["journalModifs"] = Json::array({Json{{"id", "m1"}}});
  const auto before = std::make_shared<const Session>(Session{"s1", record});
  Json changed = record;
  changed["ecritures"]["bank::7"]["validated"] = true;
  changed["journalModifs"].push_back(Json{{"id", "m2"}});
  const auto after = std::make_shared<const Session>(Session{"s1", changed});

  {
    UndoStack undo(*device);
    // The session before travels inside the step, the one after as a separate argument: together
    // they are the two sides of the change.
    undo.push(UndoStep{"Validation", 1, "s1", before, "s1"}, after);
    const auto rows = device->keys("corvanel:annulation:");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(device->get(rows[0])->size() * 50, json::stringify(record).size());  // one entry, not the books
  }
  // Since the step, something not undoable changed another member: it stays.
  Json now = changed;
  now["notes"] = Json::array({"gardée"});
  Workspace ws;
  ws.sessions.push_back(std::make_shared<const Session>(Session{"s1", now}));
  ws.activeSessionId = "s1";

  // The first stack is destroyed by now, so the step can only come from what it left in the
  // device.
  UndoStack reopened(*device);
  ASSERT_EQ(reopened.size(), 1u);
  const auto step = reopened.pop(&ws);
  ASSERT_TRUE(step && step->session);
  // The pop has to take back validated and m2 without putting the old record back whole, which
  // would lose the notes.
  Json expected = record;
  expected["notes"] = Json::array({"gardée"});
  EXPECT_EQ(step->session->record.toJson().dump(), expected.dump());
  EXPECT_EQ(reopened.size(), 0u);
  EXPECT_TRUE(device->keys("corvanel:annulation:").empty());
  fs::remove_all(dir);
}
