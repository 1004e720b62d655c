/*
 * Checks the three-way merge of sessions by feeding it small JSON documents and comparing what
 * comes out with a written result. One parameterized test takes its rows from a table, each
 * holding a common version, this side, the other side and the outcome; a second test builds the
 * same kind of input for a series of list names. Both parse text, call store::merge::session with
 * base, local and remote in that order, and compare canonical text. Nothing is shared between
 * cases except the constant table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "store/merge.hpp"

using namespace corvanel;

namespace {

// The members point at string literals, which live as long as the program, so rows can be copied
// into the test parameters without owning their text.
struct MergeCase {
  // Printed when the comparison fails. It holds spaces and colons, which a gtest name may not
  // contain, so the generated test name uses the row's index instead.
  const char* name;
  const char* base;  // "null": no common version
  // The side that wins when both changed the same value: base 2025-12-31, local 2026-06-30 and
  // remote 2026-03-31 give 2026-06-30. The journalModifs row is the exception: j2, added on both
  // sides, keeps the remote version.
  const char* local;
  // Its value is taken where local still equals the base: k1 is {"a":1} in base and local and
  // {"a":9} here, so 9 is expected. Records found only here follow local's, except notes, which
  // are ordered by "at".
  const char* remote;
  const char* expected;
};

// Sessions cut down to the fields each rule reads.
const MergeCase kCases[] = {
    {"remote change taken when local kept the base", R"({"societe":{"denomination":"A"}})",
     R"({"societe":{"denomination":"A"}})", R"({"societe":{"denomination":"B"}})", R"({"societe":{"denomination":"B"}})"},
    {"both changed: local wins", R"({"fiscalYearEnd":"2025-12-31"})", R"({"fiscalYearEnd":"2026-06-30"})",
     R"({"fiscalYearEnd":"2026-03-31"})", R"({"fiscalYearEnd":"2026-06-30"})"},
    {"a bank transaction added on each side: both, local's order first",
     R"({"bankAccounts":[{"id":"ba1","parsed":{"transactions":[{"fitid":"t0"}]}}]})",
     R"({"bankAccounts":[{"id":"ba1","parsed":{"transactions":[{"fitid":"t0"},{"fitid":"tL"}]}}]})",
     R"({"bankAccounts":[{"id":"ba1","parsed":{"transactions":[{"fitid":"tR"},{"fitid":"t0"}]}}]})",
     R"({"bankAccounts":[{"id":"ba1","parsed":{"transactions":[{"fitid":"t0"},{"fitid":"tL"},{"fitid":"tR"}]}}]})"},
    {"a note added on each side: both, sorted by time", R"({"notes":[{"id":"n1","at":"2026-01-01T00:00:00Z"}]})",
     R"({"notes":[{"id":"n1","at":"2026-01-01T00:00:00Z"},{"id":"n3","at":"2026-03-01T00:00:00Z"}]})",
     R"({"notes":[{"id":"n1","at":"2026-01-01T00:00:00Z"},{"id":"n2","at":"2026-02-01T00:00:00Z"}]})",
     R"({"notes":[{"id":"n1","at":"2026-01-01T00:00:00Z"},{"id":"n2","at":"2026-02-01T00:00:00Z"},{"id":"n3","at":"2026-03-01T00:00:00Z"}]})"},
    {"a log entry present several times keeps the base version, then the remote one",
     R"({"journalModifs":[{"id":"j1","at":"1","v":"base"}]})",
     R"({"journalModifs":[{"id":"j1","at":"1","v":"local"},{"id":"j2","at":"2","v":"local"}]})",
     R"({"journalModifs":[{"id":"j1","at":"1","v":"remote"},{"id":"j2","at":"2","v":"remote"}]})",
     R"({"journalModifs":[{"id":"j1","at":"1","v":"base"},{"id":"j2","at":"2","v":"remote"}]})"},
    {"a record changed here and removed there is kept", R"({"biens":[{"id":"b1","nom":"Local"},{"id":"b2"}]})",
     R"({"biens":[{"id":"b1","nom":"Local rue Neuve"},{"id":"b2"}]})", R"({"biens":[{"id":"b2"}]})",
     R"({"biens":[{"id":"b1","nom":"Local rue Neuve"},{"id":"b2"}]})"},
    {"a record untouched here and removed there goes", R"({"prets":[{"id":"p1"},{"id":"p2"}]})",
     R"({"prets":[{"id":"p1"},{"id":"p2"}]})", R"({"prets":[{"id":"p2"}]})", R"({"prets":[{"id":"p2"}]})"},
    {"entries: a key added on each side and one removed here", R"({"ecritures":{"k1":{"a":1},"k2":{"a":2}}})",
     R"({"ecritures":{"k1":{"a":1},"kL":{"a":3}}})", R"({"ecritures":{"k1":{"a":9},"k2":{"a":2},"kR":{"a":4}}})",
     R"({"ecritures":{"k1":{"a":9},"kL":{"a":3},"kR":{"a":4}}})"},
    {"a field only on one side follows the key rule", R"({"gone":1,"kept":1})", R"({"kept":1,"added":true})",
     R"({"gone":1,"kept":1,"fromRemote":[1]})", R"({"kept":1,"added":true,"fromRemote":[1]})"},
    {"sales by venteId", R"({"ventesTva":[{"venteId":"v1","m":1}]})", R"({"ventesTva":[{"venteId":"v1","m":1},{"venteId":"v2"}]})",
     R"({"ventesTva":[{"venteId":"v1","m":5}]})", R"({"ventesTva":[{"venteId":"v1","m":5},{"venteId":"v2"}]})"},
    {"an emptied ownership date is removed", R"({"bankAccounts":[{"id":"ba1","ownershipEnd":"2025-12-31","label":"A"}]})",
     R"({"bankAccounts":[{"id":"ba1","ownershipEnd":"","label":"A"}]})",
     R"({"bankAccounts":[{"id":"ba1","ownershipEnd":"2025-12-31","label":"B"}]})",
     R"({"bankAccounts":[{"id":"ba1","label":"B"}]})"},
    {"bank account fields and statement fields merge separately",
     R"({"bankAccounts":[{"id":"ba1","label":"A","parsed":{"bankId":"X","transactions":[]}}]})",
     R"({"bankAccounts":[{"id":"ba1","label":"A","parsed":{"bankId":"Y","transactions":[{"fitid":"1"}]}}]})",
     R"({"bankAccounts":[{"id":"ba1","label":"B","parsed":{"bankId":"X","transactions":[{"fitid":"2"}]}},{"id":"ba2"}]})",
     R"({"bankAccounts":[{"id":"ba1","label":"B","parsed":{"bankId":"Y","transactions":[{"fitid":"1"},{"fitid":"2"}]}},{"id":"ba2"}]})"},
    {"no common version: local wins, records of both kept", "null", R"({"x":1,"exercises":[{"id":"e1"}]})",
     R"({"x":2,"exercises":[{"id":"e2"}],"y":3})", R"({"x":1,"exercises":[{"id":"e1"},{"id":"e2"}],"y":3})"},
    {"rules: one added on each side, both kept, local's first", R"({"rules":[{"id":"r_a"}]})",
     R"({"rules":[{"id":"r_a"},{"id":"r_l","pattern":"EDF"}]})", R"({"rules":[{"id":"r_a"},{"id":"r_r","pattern":"SNCF"}]})",
     R"({"rules":[{"id":"r_a"},{"id":"r_l","pattern":"EDF"},{"id":"r_r","pattern":"SNCF"}]})"},
    {"learned rules: one edited there, one added here", R"({"reglesQualif":[{"id":"rule_x","account":"606"}]})",
     R"({"reglesQualif":[{"id":"rule_x","account":"606"},{"id":"rule_y"}]})",
     R"({"reglesQualif":[{"id":"rule_x","account":"607"}]})",
     R"({"reglesQualif":[{"id":"rule_x","account":"607"},{"id":"rule_y"}]})"},
    {"the company record field by field, partners and capital movements by id",
     R"({"societe":{"denomination":"A","associes":[{"id":"a1","name":"P","parts":10}],"mouvementsCapital":[]}})",
     R"({"societe":{"denomination":"SCI A","associes":[{"id":"a1","name":"P","parts":10},{"id":"a2","name":"Q"}],"mouvementsCapital":[{"id":"mc_1"}]}})",
     R"({"societe":{"denomination":"A","capital":1000,"associes":[{"id":"a1","name":"P","parts":20}],"mouvementsCapital":[{"id":"mc_2"}]}})",
     R"({"societe":{"denomination":"SCI A","capital":1000,"associes":[{"id":"a1","name":"P","parts":20},{"id":"a2","name":"Q"}],"mouvementsCapital":[{"id":"mc_1"},{"id":"mc_2"}]}})"},
    {"partners without an identifier: the list as one value",
     R"({"societe":{"associes":[{"name":"P","parts":10}]}})", R"({"societe":{"associes":[{"name":"P","parts":10}]}})",
     R"({"societe":{"associes":[{"name":"P","parts":20}]}})", R"({"societe":{"associes":[{"name":"P","parts":20}]}})"},
    {"a rule without an identifier on one side: the list as one value, local wins", R"({"rules":[{"id":"r_a"}]})",
     R"({"rules":[{"id":"r_a"},{"pattern":"Y"}]})", R"({"rules":[{"id":"r_a"},{"id":"r_r"}]})",
     R"({"rules":[{"id":"r_a"},{"pattern":"Y"}]})"},
    {"arbitration cases by their key", R"({"arbitrages":[{"cle":"c1","statut":"ouvert"}]})",
     R"({"arbitrages":[{"cle":"c1","statut":"repondu"}]})", R"({"arbitrages":[{"cle":"c1","statut":"ouvert"},{"cle":"c2"}]})",
     R"({"arbitrages":[{"cle":"c1","statut":"repondu"},{"cle":"c2"}]})"},
    {"equal numbers written differently are the same value", R"({"s":{"n":1.0},"t":1})", R"({"s":{"n":1},"t":1})",
     R"({"s":{"n":2},"t":1})", R"({"s":{"n":2},"t":1})"},
};

// Holds no state; it only ties the row type to TEST_P and to the instantiation below, which must
// both use this name.
class SessionMerge : public ::testing::TestWithParam<MergeCase> {};

// Runs once per table row, so a new merge rule is covered by adding a row, with no change here.
TEST_P(SessionMerge, FollowsTheFieldRules) {
  const auto& c = GetParam();
  // The text "null" becomes a JSON null here, not an empty object. Without a base, a record
  // missing from one side can't be told from one added on the other, so that row expects both e1
  // and e2.
  const Json base = json::parse(c.base).value();
  const Json merged = store::merge::session(base, json::parse(c.local).value(), json::parse(c.remote).value());
  // Both sides go through the same canonical form, so the way a number or a space is written in
  // the table doesn't decide the result.
  EXPECT_EQ(json::canonical(merged), json::canonical(json::parse(c.expected).value())) << c.name;
}

// Every other session list whose records carry an id: a record added on each side keeps both.
TEST(SessionMergeLists, RecordsAddedOnEachSideAreBothKept) {
  // Both sides change the list, so a name merged as one value would fail: local's list would win
  // whole and xR would be lost.
  for (const char* field : {"travauxItems", "mobilierItems", "avancesFiliales", "mouvementsCca", "distributions", "baux",
                            "tiersFiches", "docsAdmin", "quittances", "clients", "justificatifsATrier", "notesDeFrais"}) {
    // A std::string is needed because two character pointers can't be joined with +. For "baux"
    // the base text becomes {"baux":[{"id":"x0"}]}.
    const std::string f = field;
    const Json base = json::parse(R"({")" + f + R"(":[{"id":"x0"}]})").value();
    const Json local = json::parse(R"({")" + f + R"(":[{"id":"x0"},{"id":"xL"}]})").value();
    // xR stands before x0 on purpose: the expected x0, xL, xR shows that local's order leads and
    // the remote addition goes last, wherever it stood.
    const Json remote = json::parse(R"({")" + f + R"(":[{"id":"xR"},{"id":"x0"}]})").value();
    const Json merged = store::merge::session(base, local, remote);
    // This literal is compared as it stands, without being parsed, so it must already be written
    // in canonical form.
    EXPECT_EQ(json::canonical(merged[f]), R"([{"id":"x0"},{"id":"xL"},{"id":"xR"}])") << f;
  }
}

// Names must be unique and made of letters, digits or underscores, hence case0, case1 and so on.
// Inserting a row in the middle of the table renumbers those after it, which matters to test
// filters that name a case.
INSTANTIATE_TEST_SUITE_P(Table, SessionMerge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MergeCase>& i) { return "case" + std::to_string(i.index); });

}  // namespace
