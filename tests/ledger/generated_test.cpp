/*
 * Checks how `replaceGenerated` brings a module's stored ODs in line with a freshly produced list.
 * Entries are matched by their id, then counted as added, replaced, removed or unchanged, within
 * an optional range of dates. Successful runs go through the fixture, which keeps the new
 * workspace for the next run; expected refusals call the function directly and leave the fixture
 * untouched.
 */
#include <gtest/gtest.h>

#include "ledger/companies.hpp"
#include "ledger/generated.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

struct Books {
  // Must stay above `ctx`, whose initialiser dereferences it.
  std::unique_ptr<ids::Rng> rng = ids::seededRng(7);
  OpContext ctx{1767225600000, "2026-01-01", *rng};
  Author me;
  Workspace ws;
  std::string id;

  Books() {
    NewCompany in;
    in.denomination = "SCI Générée";
    in.yearStart = "2025-01-01";
    in.yearEnd = "2025-12-31";
    auto r = createCompany(Workspace{}, in, ctx);
    ws = r.value().workspace;
    id = r.value().id;
  }
  // The reference belongs to the current session, so call this again after each `run` instead of
  // keeping the result.
  const Json& ods() const { return jsonutil::arrayRef(ws.find(id)->record, "odManuelles"); }
  // Only for runs that should succeed, since it reads the result's value. With the default scope,
  // entries of different years are handled together.
  GeneratedReport run(std::vector<Json> generated, const GeneratedScope& scope = {}) {
    auto r = replaceGenerated(ws, id, "amort", std::move(generated), me, ctx, scope);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    ws = r.value().first;
    return r.value().second;
  }
};

// The key becomes the entry's id. No source is set here: the first test checks that the module's
// name is stamped on when the entry is stored.
Json dotation(const std::string& key, const std::string& date, double amount) {
  return Json{{"id", key}, {"date", date}, {"label", "Dotation " + key}, {"journal", "OD"}, {"validated", nullptr},
              {"lines", Json::array({Json{{"account", "6811"}, {"debit", amount}, {"credit", 0}},
                                     Json{{"account", "2813"}, {"debit", 0}, {"credit", amount}}})}};
}

}  // namespace

// Regenerating replaces each entry under its key, adds and removes only what changed, and writes nothing when
// nothing did.
TEST(GeneratedEntries, RegenerationReplacesInPlaceAndRemovesWhatIsNoLongerProduced) {
  Books b;
  const GeneratedReport first = b.run({dotation("amort-2131-2025", "2025-12-31", 4800), dotation("amort-2135-2025", "2025-12-31", 900)});
  EXPECT_EQ(first.added, 2);
  ASSERT_EQ(b.ods().size(), 2u);
  EXPECT_EQ(jsonutil::text(b.ods()[0], "source"), "amort");
  const std::size_t logAfterFirst = jsonutil::arrayRef(b.ws.find(b.id)->record, "journalModifs").size();

  const Workspace before = b.ws;
  const GeneratedReport same = b.run({dotation("amort-2131-2025", "2025-12-31", 4800), dotation("amort-2135-2025", "2025-12-31", 900)});
  EXPECT_EQ(same.unchanged, 2);
  // This compares pointers, not contents: an unchanged run must keep the very same session object.
  EXPECT_EQ(b.ws.find(b.id), before.find(b.id)) << "nothing changed: the same state";

  // 4800 becomes 5000 under the same key, so that entry is replaced. amort-2135-2025 is absent
  // from the list, so it is removed.
  const GeneratedReport next = b.run({dotation("amort-2131-2025", "2025-12-31", 5000)});
  EXPECT_EQ(next.replaced, 1);
  EXPECT_EQ(next.removed, 1);
  ASSERT_EQ(b.ods().size(), 1u);
  EXPECT_EQ(b.ods()[0]["lines"][0]["debit"], 5000);
  EXPECT_GT(jsonutil::arrayRef(b.ws.find(b.id)->record, "journalModifs").size(), logAfterFirst) << "the change is in the log";
}

// A regeneration of one year leaves the module's other years alone, and a module never takes another entry's key.
TEST(GeneratedEntries, ScopeAndKeysAreKept) {
  Books b;
  b.run({dotation("amort-2024", "2024-12-31", 100), dotation("amort-2025", "2025-12-31", 100)});
  // An empty list asks for removal of what the module has in the scope. The entry of 2025-12-31
  // goes, and the one of 2024-12-31 lies outside and stays.
  const GeneratedReport only2025 = b.run({}, GeneratedScope{"2025-01-01", "2025-12-31"});
  EXPECT_EQ(only2025.removed, 1);
  ASSERT_EQ(b.ods().size(), 1u);
  EXPECT_EQ(jsonutil::text(b.ods()[0], "id"), "amort-2024");

  // The first list has an entry without an id. The second uses one key twice, which is refused
  // even though the amounts differ.
  const struct {
    std::vector<Json> generated;
    const char* code;
  } refused[] = {
      {{Json{{"date", "2025-12-31"}}}, "ECRITURE_GENEREE_SANS_CLE"},
      {{dotation("k", "2025-12-31", 1), dotation("k", "2025-12-31", 2)}, "ECRITURE_GENEREE_EN_DOUBLE"},
  };
  for (const auto& c : refused) {
    auto r = replaceGenerated(b.ws, b.id, "amort", c.generated, b.me, b.ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().code, c.code);
  }
  // An OD of another module (or typed by the user) under that key stays its own.
  auto other = replaceGenerated(b.ws, b.id, "interets-cca", {dotation("amort-2024", "2024-12-31", 7)}, b.me, b.ctx);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.refusal().code, "ECRITURE_GENEREE_CLE_PRISE");
  EXPECT_EQ(replaceGenerated(b.ws, "sess_inconnue", "amort", {}, b.me, b.ctx).refusal().code, "SOCIETE_INCONNUE");
}
