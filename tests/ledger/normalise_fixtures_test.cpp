// What a load writes, fixed byte for byte: each stored record under fixtures/normalise and the demonstration
// company, normalised, must give the expected file exactly, and normalising that again must give it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ledger/demo.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/regimes.hpp"
#include "ledger/session.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::path(CORVANEL_SOURCE_DIR) / "tests/ledger/fixtures/normalise";

// Binary mode keeps line endings as stored, which a byte comparison needs. A path that cannot be
// opened gives an empty string rather than an error, so expectFile checks that the file exists
// first.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The final newline takes part in the comparison, so each expected file must end with one.
std::string pretty(const Json& v) { return json::stringify(v, {2, false}) + "\n"; }

// The date and seed are fixed and each call starts its own generator, so one fixture's result does
// not depend on those loaded before it. A refused record is reported as a failure and comes back
// as null.
Json loadWorkspace(const Json& stored) {
  auto rng = ids::seededRng(11);
  auto ws = normaliseWorkspace(stored, LoadContext{"2026-12-15", *rng});
  EXPECT_TRUE(ws.has_value());
  return ws ? store::toJson(*ws) : Json();
}

// A new company of every regime, as its first load leaves it.
Json newCompanies() {
  Json out = Json::object();
  for (const auto& r : regimeCatalogue()) {
    auto rng = ids::seededRng(5);
    out[r.id] = *normaliseSession(buildDefaultSession("Nouvelle", r.id, std::nullopt, "2026-02-01"),
                                  LoadContext{"2026-02-01", *rng});
  }
  return out;
}

void expectFile(const std::string& name, const Json& actual) {
  const fs::path expected = kDir / (name + ".expected.json");
  ASSERT_TRUE(fs::exists(expected)) << expected;
  EXPECT_EQ(pretty(actual), readFile(expected)) << name;
}

std::vector<fs::path> storedFixtures() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kDir)) {
    const std::string n = e.path().filename().string();
    // Takes "x.json" and leaves out "x.expected.json"; the size test leaves out a bare ".json".
    if (n.size() > 5 && n.ends_with(".json") && !n.ends_with(".expected.json")) out.push_back(e.path());
  }
  // directory_iterator promises no order, so sorting keeps runs and their messages comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(NormaliseFixtures, StoredRecordsGiveTheExpectedBytes) {
  const auto fixtures = storedFixtures();
  // Without this floor an empty folder would pass, as the loop would have nothing to check.
  ASSERT_GE(fixtures.size(), 4u);
  for (const auto& p : fixtures) {
    const auto stored = json::parse(readFile(p));
    ASSERT_TRUE(stored.has_value()) << p;
    expectFile(p.stem().string(), loadWorkspace(*stored));
  }
}

TEST(NormaliseFixtures, DemonstrationAndNewCompaniesGiveTheExpectedBytes) {
  expectFile("demo", demoSession());
  expectFile("new_companies", newCompanies());
}

TEST(NormaliseFixtures, NormalisingTwiceEqualsOnce) {
  std::vector<std::pair<std::string, Json>> once;
  for (const auto& p : storedFixtures()) once.emplace_back(p.filename().string(), loadWorkspace(*json::parse(readFile(p))));
  const auto workspaceOf = [](const Json& s) {
    return Json{{"schemaVersion", store::Workspace::kSchemaVersion}, {"sessions", {{"sess_x", s}}}, {"activeSessionId", "sess_x"}};
  };
  once.emplace_back("demo", workspaceOf(demoSession()));
  // Named rather than used in the loop directly: items() refers to the object it walks, and a
  // temporary could be gone before the first pass.
  const Json fresh = newCompanies();
  for (const auto& [id, s] : fresh.items()) once.emplace_back(id, workspaceOf(s));
  for (const auto& [name, ws] : once) {
    // The new companies were first loaded with another date and seed, so equality also shows that
    // a second load neither draws fresh ids nor moves dates to the current day.
    const Json twice = loadWorkspace(ws);
    EXPECT_TRUE(twice == ws) << name << ": " << Json::diff(ws, twice).dump();
  }
}

TEST(NormaliseFixtures, LinesDatedInAClosedYearAreNeverRewritten) {
  std::size_t checked = 0;
  for (const auto& p : storedFixtures()) {
    const Json stored = *json::parse(readFile(p));
    const Json loaded = loadWorkspace(stored);
    for (const auto& [id, s] : loaded["sessions"].items()) {
      // A stored record without "sessions" is a single company, whose fields sit at the top level.
      const Json& before = stored.contains("sessions") ? stored["sessions"][id] : stored;
      const Json& closed = s["closedExercises"];
      for (const auto& line : statementLines(s["bankAccounts"])) {
        if (!closedYearOf(line.date, closed) || !s["ecritures"].contains(line.key)) continue;
        const std::string fitid = splitEntryKey(line.key).second;
        // Older records key an entry by fitid alone, so the loaded "bank_main::T1" may have been
        // stored as "T1".
        const Json& was = before["ecritures"].contains(line.key) ? before["ecritures"][line.key] : before["ecritures"][fitid];
        EXPECT_EQ(s["ecritures"][line.key]["lines"], was["lines"]) << p.filename() << " " << line.key;
        ++checked;
      }
      for (const auto& od : s["odManuelles"]) {
        if (!closedYearOf(od.value("date", ""), closed)) continue;
        for (const auto& old : before["odManuelles"]) {
          if (old["id"] != od["id"]) continue;
          EXPECT_EQ(od["lines"], old["lines"]) << p.filename() << " " << od["id"];
        }
        ++checked;
      }
    }
  }
  // Guards against the loops finding nothing dated in a closed year.
  EXPECT_GE(checked, 2u);
}
