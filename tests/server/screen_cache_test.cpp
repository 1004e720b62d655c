// The bank lines, the balance, the ledger and the journal are kept per company state and carried over from one state to the
// next: after every kind of change, each answers what the engine computes from the books afresh.
#include "ledger/balance.hpp"
#include "ledger/entries.hpp"
#include "tests/server/api_fixture.hpp"

using namespace corvanel;
using ScreenCache = corvanel::testing::ApiFixture;

// Works on the demo company and compares the HTTP answers with direct calls to the ledger code
// after each change. An answer kept from the previous state would differ.
TEST_F(ScreenCache, EachChangeIsSeenAsIfTheScreensWereBuiltAgain) {
  const std::string id = call("POST", "/api/demo")["id"];
  const std::string base = "/api/companies/" + id;
  // The line is taken among the pre-filled ones, so there is an entry to control, change and
  // delete.
  const std::string key = call("GET", base + "/bank-lines?state=pre-remplie&limit=1")["lines"][0]["key"];

  // Each round asks for all four screens, so whatever the server keeps for this state is filled
  // before the next change. The arrays are compared whole, including their order.
  const auto expectFresh = [&](const std::string& after) {
    const Json& record = ctx_->state().snapshot()->find(id)->record.toJson();
    const auto w = *ledger::fiscalYearWindow(record, "");
    Json lines = Json::array();
    for (const auto& v : ledger::bankLineViews(record)) lines.push_back(v.toJson());
    EXPECT_EQ(call("GET", base + "/bank-lines?year=all&limit=2000")["lines"], lines) << after;
    EXPECT_EQ(call("GET", base + "/balance")["balance"],
              ledger::computeBalance(record, w.id, ledger::screenInstantDate(w, ctx_->todayIso())).toJson(false))
        << after;
    EXPECT_EQ(call("GET", base + "/ledger?account=706")["ledger"], ledger::generalLedger(record, w, "706").toJson()) << after;
    Json journal = Json::array();
    for (const auto& e : ledger::journalEntries(record, w)) journal.push_back(e.toJson());
    EXPECT_EQ(call("GET", base + "/journal?limit=2000")["entries"], journal) << after;
  };

  expectFresh("opening");
  // The order matters: each change starts from the books the previous one left. The undo follows
  // the deletion and brings the entry back before the statement line itself goes.
  const struct {
    const char* what;
    const char* method;
    std::string path;
    Json body;
  } changes[] = {
      {"control set", "POST", base + "/bank-lines/validation", Json{{"keys", {key}}, {"validated", true}}},
      {"control withdrawn", "POST", base + "/bank-lines/validation", Json{{"keys", {key}}, {"validated", false}}},
      {"account chosen", "POST", base + "/bank-lines/account", Json{{"key", key}, {"account", "6228"}}},
      {"entry deleted", "POST", base + "/bank-lines/delete-entry", Json{{"key", key}}},
      {"undone", "POST", "/api/undo", Json()},
      {"statement line removed", "POST", base + "/bank-lines/remove", Json{{"key", key}}},
  };
  // A failed step does not stop the loop, and the name of the change appears in the message.
  for (const auto& c : changes) {
    int status = 0;
    call(c.method, c.path, c.body, &status);
    EXPECT_EQ(status, 200) << c.what;
    expectFresh(c.what);
  }
}
