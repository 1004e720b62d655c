// The session table against the records the books really hold: a new company of every regime and the
// demonstration company.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ledger/demo.hpp"
#include "ledger/regimes.hpp"
#include "ledger/session.hpp"
#include "store/schema.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
namespace schema = corvanel::store::schema;

namespace {

std::set<std::string> tableNames() {
  std::set<std::string> out;
  for (const auto& f : schema::sessionFields()) out.insert(std::string(f.name));
  return out;
}

std::set<std::string> keysOf(const Json& record) {
  std::set<std::string> out;
  for (const auto& [k, v] : record.items()) out.insert(k);
  return out;
}

// The records the books hold: each regime's new company as built and as first loaded, and the demonstration.
std::vector<std::pair<std::string, Json>> heldRecords(bool loaded) {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& r : regimeCatalogue()) {
    Json s = buildDefaultSession("Nouvelle", r.id, std::nullopt, "2026-02-01");
    if (loaded) {
      auto rng = ids::seededRng(1);
      s = *normaliseSession(s, LoadContext{"2026-02-01", *rng});
    }
    out.emplace_back(r.id, std::move(s));
  }
  out.emplace_back("demo", demoSession());
  return out;
}

bool isList(schema::Merge m) {
  return m == schema::Merge::listById || m == schema::Merge::listByIdWhenKeyed || m == schema::Merge::log ||
         m == schema::Merge::bankAccounts;
}

}  // namespace

TEST(SessionSchema, CoversEveryFieldOfANewCompanyAndTheDemonstration) {
  const auto names = tableNames();
  EXPECT_EQ(names.size(), schema::sessionFields().size()) << "a field appears twice";
  for (const auto& [what, s] : heldRecords(false))
    for (const auto& k : keysOf(s)) EXPECT_TRUE(names.count(k)) << what << " holds " << k << ", absent from the table";
  // Once loaded a company holds exactly the table (plugins only once a module is toggled).
  std::set<std::string> loadedNames = names;
  loadedNames.erase("plugins");
  for (const auto& [what, s] : heldRecords(true)) EXPECT_EQ(keysOf(s), loadedNames) << what;
}

TEST(SessionSchema, KindsAndMergeRulesFitTheLoadedValues) {
  for (const auto& [what, s] : heldRecords(true)) {
    for (const auto& f : schema::sessionFields()) {
      const std::string name(f.name);
      if (!s.contains(name)) continue;
      const Json& v = s[name];
      const std::string where = what + "." + name + " (" + std::string(schema::mergeName(f.merge)) + ")";
      switch (f.kind) {
        case schema::Kind::array: EXPECT_TRUE(v.is_array()) << where; break;
        case schema::Kind::object: EXPECT_TRUE(v.is_object()) << where; break;
        case schema::Kind::objectOrNull: EXPECT_TRUE(v.is_object() || v.is_null()) << where; break;
        case schema::Kind::special: break;
      }
      if (isList(f.merge)) {
        EXPECT_TRUE(v.is_array()) << where;
        ASSERT_FALSE(f.mergeId.empty()) << where;
        // The demonstration's records carry the member their list merges by.
        for (const auto& r : v) EXPECT_TRUE(r.contains(std::string(f.mergeId))) << where << ": " << r.dump();
      } else {
        EXPECT_TRUE(f.mergeId.empty()) << where;
      }
      if (f.merge == schema::Merge::map || f.merge == schema::Merge::societe) {
        EXPECT_TRUE(v.is_object() || (v.is_null() && f.kind == schema::Kind::objectOrNull)) << where;
      }
    }
    for (const auto& list : schema::societeLists()) {
      EXPECT_TRUE(s["societe"].contains(std::string(list.name))) << what << ".societe." << list.name;
    }
  }
}
