// The session merge follows the schema's rule of every field: the same three versions of a field merge
// record by record (or key by key) under a list or map rule, and come out as local's under the whole-value rule.
#include <gtest/gtest.h>

#include "store/merge.hpp"
#include "store/schema.hpp"

using namespace corvanel;
namespace schema = corvanel::store::schema;

namespace {

struct Versions {
  Json base, local, remote, merged;
};

// Base has one record (or key); each side adds its own.
Versions versionsFor(const schema::Field& f) {
  const std::string id(f.mergeId);
  switch (f.merge) {
    case schema::Merge::listById:
    case schema::Merge::listByIdWhenKeyed:
    case schema::Merge::log:
    case schema::Merge::bankAccounts: {
      const auto rec = [&](const char* v) { return Json{{id, v}}; };
      return {Json::array({rec("1")}), Json::array({rec("1"), rec("2")}), Json::array({rec("1"), rec("3")}),
              Json::array({rec("1"), rec("2"), rec("3")})};
    }
    case schema::Merge::map:
    case schema::Merge::societe:
      return {Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}}, Json{{"a", 1}, {"c", 3}}, Json{{"a", 1}, {"b", 2}, {"c", 3}}};
    case schema::Merge::wholeValue:
      return {Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}}, Json{{"a", 1}, {"c", 3}}, Json{{"a", 1}, {"b", 2}}};
  }
  return {};
}

}  // namespace

TEST(SchemaMerge, EveryFieldMergesByItsRule) {
  for (const auto& f : schema::sessionFields()) {
    const std::string name(f.name);
    const Versions v = versionsFor(f);
    const Json merged = store::merge::session(Json{{name, v.base}}, Json{{name, v.local}}, Json{{name, v.remote}});
    EXPECT_EQ(merged, (Json{{name, v.merged}})) << name << " by " << schema::mergeName(f.merge);
  }
  // A member outside the table: the whole-value rule.
  const Json merged = store::merge::session(Json{{"autre", {{"a", 1}}}}, Json{{"autre", {{"a", 1}, {"b", 2}}}},
                                            Json{{"autre", {{"a", 1}, {"c", 3}}}});
  EXPECT_EQ(merged, (Json{{"autre", {{"a", 1}, {"b", 2}}}}));
}

TEST(SchemaMerge, CompanyMemberListsMergeByTheirId) {
  for (const auto& list : schema::societeLists()) {
    const std::string name(list.name), id(list.idMember);
    const auto societe = [&](std::initializer_list<const char*> ids) {
      Json l = Json::array();
      for (const char* i : ids) l.push_back(Json{{id, i}});
      return Json{{"societe", {{name, l}}}};
    };
    EXPECT_EQ(store::merge::session(societe({"1"}), societe({"1", "2"}), societe({"1", "3"})), societe({"1", "2", "3"}))
        << name;
  }
}
