// The bank-line entries are held in chunks: the engine's everyday changes read and write them there, and never
// turn the whole collection into one JSON tree.
#include <gtest/gtest.h>

#include "ledger/categorise.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"
#include "store/journal.hpp"
#include "store/undo_stack.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::ChunkedObject;
using store::Workspace;

namespace {

constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z

TEST(EntriesInChunks, ValidationAccountChoiceAndRuleNeverBuildTheWholeCollection) {
  auto rng = ids::seededRng(5);
  OpContext ctx{kNow, "2025-06-15", *rng};
  Author me;
  auto created = addDemoCompany(Workspace{}, ctx).value();
  // Enough entries for several chunks, so a change shares most of them with the state before.
  Json r = created.workspace.find(created.id)->record.toJson();
  Json& txs = r["bankAccounts"][0]["parsed"]["transactions"];
  for (int i = 0; i < 2000; ++i) {
    const std::string fitid = "BULK" + std::to_string(i);
    txs.push_back(Json{{"fitid", fitid}, {"date", "20250610"}, {"name", "CB " + std::to_string(i)}, {"amount", -5.0}});
    r["ecritures"]["bank_demo::" + fitid] = Json{{"label", "CB"}, {"validated", nullptr},
        {"lines", Json::array({Json{{"account", "606300"}, {"debit", 5}, {"credit", 0}},
                               Json{{"account", "512001"}, {"debit", 0}, {"credit", 5}}})}};
  }
  Workspace ws;
  ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{created.id, r}));
  const std::string& id = created.id;
  const auto record = [&](const Workspace& w) -> const store::Record& { return w.find(id)->record; };

  const std::size_t before = ChunkedObject::materialised();
  auto validated = setBankValidation(ws, id, "bank_demo::BULK1000", true, me, ctx);
  ASSERT_TRUE(validated.ok());
  auto chosen = chooseAccount(validated.value(), id, "bank_demo::BULK1500", "622600", me, ctx);
  ASSERT_TRUE(chosen.ok()) << chosen.refusal().message;
  auto many = validateMany(chosen.value(), id, {"bank_demo::BULK3", "bank_demo::BULK4"}, me, ctx);
  auto ruled = addRule(many.workspace, id, NewRule{"CB 7", "625100", "", "", "", ""}, me, ctx);
  ASSERT_TRUE(ruled.ok());
  auto recategorised = recategorise(ruled.value().first, id, me, ctx);
  ASSERT_TRUE(recategorised.ok());
  const Workspace& last = recategorised.value().workspace;
  // The undo step and the change journal of each change compare the two states chunk by chunk.
  const Json undo = store::undoPatch(record(ws), record(last));
  const Json redo = store::redoPatch(record(ws), record(last));
  EXPECT_EQ(ChunkedObject::materialised(), before);

  // What they found is what the whole trees give, and most chunks are still those of the first state.
  EXPECT_EQ(undo, store::undoPatch(record(ws).toJson(), record(last).toJson()));
  EXPECT_EQ(redo, store::redoPatch(record(ws).toJson(), record(last).toJson()));
  EXPECT_EQ(record(last)["ecritures"]["bank_demo::BULK1500"]["lines"][0]["account"], "6226");
  const ChunkedObject& a = record(ws).entries();
  const ChunkedObject& b = record(last).entries();
  ASSERT_GT(a.chunkCount(), 4u);
  std::size_t shared = 0;
  for (std::size_t i = 0; i < std::min(a.chunkCount(), b.chunkCount()); ++i) shared += a.chunkId(i) == b.chunkId(i);
  EXPECT_GE(shared, a.chunkCount() / 2);
  EXPECT_EQ(record(last).stringify(), json::stringify(record(last).toJson()));
}

}  // namespace
