/*
 * Tests how bank lines are tagged with a property, a loan and a unit, and which rules are offered
 * when a line is attached to a property. One JSON fixture feeds both halves. The tagging tests
 * hand it straight to the keyword indexes, to Tagger and to tagEntries, which changes the entries
 * it is given in place. The rule tests load it into a company through Books, ask for a proposal,
 * run the matching accept call and read the workspace that call returns. The expected ids follow
 * from the words and numbers in the fixture, so a changed label there can move several results.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "ledger/companies.hpp"
#include "ledger/tagging.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

// The stamp expected in ExtendAUserRule is this instant as text, so the two change together.
constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z

// The default date falls outside the fixture's closed year 2024, so a line can be tagged unless a
// test passes a 2024 date.
Json tx(const std::string& fitid, const std::string& name, const std::string& memo = "",
        const std::string& date = "20250310") {
  return Json{{"fitid", fitid}, {"date", date}, {"name", name}, {"memo", memo}, {"amount", -100}};
}

// Two properties sharing the word GLYCINES, a loan found by its pattern, two found by number or words.
Json company(Json transactions, Json rules = Json::array()) {
  // The order of the lists matters: later tests reach b2 as biens[1] and p3 as prets[2]. The
  // address is stored once as "adresse" and once as "address", and both spellings must be read.
  return Json{
      {"biens", Json::parse(R"([
         {"id": "b1", "label": "Résidence Les Glycines", "adresse": "12 rue Pasteur, Lyon", "lots": [{"id": "l1"}]},
         {"id": "b2", "label": "Villa Mimosa", "address": "3 avenue Foch, Nice", "learnedKeywords": ["9988776655"]},
         {"id": "b3", "label": "Glycines annexe"}])")},
      {"prets", Json::parse(R"([
         {"id": "p1", "pattern": "ECH PRET 4455", "bienId": "b1"},
         {"id": "p2", "numero": "00012345678", "label": "Prêt Crédit Lyonnais travaux", "bienId": "b2"},
         {"id": "p3", "contractNumber": "CT-778899", "label": "Avance trésorerie mars"}])")},
      {"bankAccounts", Json::array({Json{{"id", "bank_1"}, {"compte", "512001"}, {"label", "Crédit Lyonnais"},
                                         {"parsed", {{"transactions", std::move(transactions)}}}}})},
      {"rules", std::move(rules)},
      {"closedExercises", {{"2024", {{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}}}}}};
}

TEST(Tagging, KeywordIndexes) {
  const Json s = company(Json::array());
  const KeywordIndex properties = propertyKeywordIndex(s);
  EXPECT_EQ(properties.at("PASTEUR"), "b1");
  // The label is stored as "Résidence": index keys are upper case and without accents.
  EXPECT_EQ(properties.at("RESIDENCE"), "b1");
  EXPECT_EQ(properties.at("MIMOSA"), "b2");
  EXPECT_EQ(properties.at("9988776655"), "b2");  // learned keyword
  EXPECT_EQ(properties.at("ANNEXE"), "b3");
  for (const char* absent : {"GLYCINES", "FOCH", "VILLA", "AVENUE", "LES"})  // shared, short or stop words
    EXPECT_FALSE(properties.count(absent)) << absent;

  const KeywordIndex loans = loanKeywordIndex(s);
  // Comparing the whole map also catches a key too many. Only the digits of "CT-778899" become a
  // key, while 00012345678 keeps its leading zeros.
  EXPECT_EQ(loans, (KeywordIndex{{"TRAVAUX", "p2"}, {"00012345678", "p2"}, {"778899", "p3"}}));
  // p1 has a pattern; LYONNAIS is in the bank's label; MARS, AVANCE, TRESORERIE, CREDIT are stop words.
}

TEST(Tagging, EachStepDecides) {
  // The number that opens most names is the step expected to decide. The expected tags are listed
  // as property, loan, unit, with "" for none.
  struct Case {
    const char* what;
    Json line;
    Json entry;
    Tags expected;
  };
  // r_1 is written in lower case and must still match "LOYER GLYCINES". r_2 names only the unit
  // l1, so its property has to be found through the unit's owner, b1.
  const Json rules = Json::parse(R"([
    {"id": "r_1", "pattern": "glycines", "account": "706", "bienId": "b1"},
    {"id": "r_2", "pattern": "BOX", "account": "706", "lotId": "l1"}])");
  // Tags already on the entry win over those found: p9 stays although the pattern belongs to p1,
  // yet p1's property b1 is still added. Spaces inside a number do not hide it: "000 123 456 78"
  // joins to 00012345678, the number of p2. A unit is set only when it agrees with the property:
  // with b2 already on the entry, l1 of b1 is left out.
  const std::vector<Case> cases = {
      {"1 linked loan's property", tx("a", "VIREMENT"), {{"linkedPretId", "p2"}}, {"b2", "p2", ""}},
      {"2 user rule with a property", tx("a", "LOYER GLYCINES"), Json::object(), {"b1", "", ""}},
      {"3 loan pattern", tx("a", "ech pret 4455 juin"), Json::object(), {"b1", "p1", ""}},
      {"3 loan pattern, entry's loan kept", tx("a", "ECH PRET 4455"), {{"linkedPretId", "p9"}}, {"b1", "p9", ""}},
      {"4 loan number", tx("a", "PRLV", "CONTRAT 00012345678"), Json::object(), {"b2", "p2", ""}},
      {"4 contract digits within the line's", tx("a", "PRLV", "REF 000 123 456 78"), Json::object(), {"b2", "p2", ""}},
      {"4 loan number, no property", tx("a", "ECHEANCE 778899"), Json::object(), {"", "p3", ""}},
      {"4 loan index", tx("a", "REMB TRAVAUX"), Json::object(), {"b2", "p2", ""}},
      {"4 loan only, the property kept", tx("a", "REMB TRAVAUX"), {{"bienId", "b1"}}, {"b1", "p2", ""}},
      {"5 property index", tx("a", "VIR LOCATAIRE MIMOSA"), Json::object(), {"b2", "", ""}},
      {"5 property learned keyword", tx("a", "VIR", "REF 9988776655"), Json::object(), {"b2", "", ""}},
      {"5 ambiguous word", tx("a", "VIR LES GLYCINES BIS"), Json::object(), {"b1", "", ""}},  // by r_1 only
      {"6 unit gives its property", tx("a", "LOYER BOX 3"), Json::object(), {"b1", "", "l1"}},
      {"6 unit of another property", tx("a", "LOYER BOX 3"), {{"bienId", "b2"}}, {"b2", "", ""}},
      {"existing property kept", tx("a", "LOYER GLYCINES"), {{"bienId", "b3"}}, {"b3", "", ""}},
      {"nothing", tx("a", "CB BOULANGERIE"), Json::object(), {"", "", ""}},
  };
  const Json s = company(Json::array(), rules);
  // One Tagger serves all the cases, so a result must not depend on the lines tagged before it.
  Tagger tagger(s);
  ASSERT_TRUE(tagger.active());
  for (const auto& c : cases) {
    const Tags t = tagger.tag(c.line, c.entry);
    EXPECT_EQ(t.bienId, c.expected.bienId) << c.what;
    EXPECT_EQ(t.linkedPretId, c.expected.linkedPretId) << c.what;
    EXPECT_EQ(t.lotId, c.expected.lotId) << c.what;
  }
  // Without rule r_1 the shared word GLYCINES tags nothing.
  const Json bare = company(Json::array());
  EXPECT_EQ(Tagger(bare).tag(tx("a", "VIR LES GLYCINES BIS"), Json::object()).bienId, "");
}

TEST(Tagging, TagEntriesOverTheBooks) {
  // T1 and T3 carry the same text and differ only in date, so the closed year alone explains why
  // T3 stays untagged.
  const Json txs = Json::array({tx("T1", "VIR LOCATAIRE MIMOSA"), tx("T2", "LOYER PASTEUR"),
                                tx("T3", "VIR LOCATAIRE MIMOSA", "", "20240310"), tx("T4", "CB BOULANGERIE")});
  const Json s = company(txs);
  // An entry's key is the bank account's id, "::" and the line's fitid. T9 has an entry but no
  // bank line, and must not stop the run.
  Json ecritures = Json::parse(R"({
    "bank_1::T1": {"label": "Loyer", "validated": null},
    "bank_1::T2": {"label": "Loyer", "bienId": "b1"},
    "bank_1::T3": {"label": "Loyer 2024"},
    "bank_1::T4": {"label": "Pain"},
    "bank_1::T9": {"label": "no such line"}})");
  const Json before = ecritures;
  // The result counts the entries changed, not those looked at: only T1 gains a tag.
  EXPECT_EQ(tagEntries(s, ecritures), 1);
  EXPECT_EQ(ecritures["bank_1::T1"]["bienId"], "b2");
  EXPECT_EQ(ecritures["bank_1::T2"], before["bank_1::T2"]);  // already right
  EXPECT_EQ(ecritures["bank_1::T3"], before["bank_1::T3"]);  // closed year
  EXPECT_EQ(ecritures["bank_1::T4"], before["bank_1::T4"]);
  // A second run finds its own tags in place and changes nothing, so tagging can be repeated.
  EXPECT_EQ(tagEntries(s, ecritures), 0);

  // Nothing to tag with: no rule with a property, no loan with one, empty indexes.
  Json plain{{"bankAccounts", s["bankAccounts"]}, {"prets", Json::array({Json{{"id", "p"}, {"pattern", "X"}}})}};
  Json untouched = before;
  EXPECT_FALSE(Tagger(plain).active());
  EXPECT_EQ(tagEntries(plain, untouched), 0);
  EXPECT_EQ(untouched, before);
}

// ---------------------------------------------------------------------------------------------------------

struct Books {
  // Must stay above ctx: members are initialised in the order they are declared, and ctx
  // dereferences this pointer. The fixed seed makes the generated ids repeatable.
  std::unique_ptr<ids::Rng> rng = ids::seededRng(7);
  OpContext ctx{kNow, "2025-06-15", *rng};
  Author me;
  Workspace ws;
  std::string id;

  explicit Books(const Json& fields) {
    NewCompany input;
    input.denomination = "SCI Les Tilleuls";
    auto created = createCompany(Workspace{}, input, ctx);
    ws = created.value().workspace;
    id = created.value().id;
    // Each call returns a new workspace, which the next one must start from; without the
    // assignment back to ws the fields would be lost.
    for (const auto& [k, v] : fields.items()) ws = setSessionField(ws, id, k, v).value();
  }
  // Shows the company as the constructor left it. The accept calls return their result as another
  // workspace, so the tests look there for changes.
  const store::Record& session() const { return ws.find(id)->record; }
};

// The credit goes to 512001, the fixture's own bank account, which leaves the first line as the
// counterpart account that a new rule takes.
Json entryOn(const std::string& account, const std::string& label) {
  return Json{{"label", label},
              {"validated", nullptr},
              {"lines", Json::array({Json{{"account", account}, {"debit", 100}, {"credit", 0}},
                                     Json{{"account", "512001"}, {"debit", 0}, {"credit", 100}}})}};
}

TEST(PropertyRules, ExtendAUserRule) {
  // "durand" matches T1 and T2, whereas "PETIT" matches T3 alone. None of the lines holds a
  // number, so only extending a rule can be proposed here.
  Json fields = company(Json::array({tx("T1", "VIR ETUDE DURAND 1"), tx("T2", "VIR ETUDE DURAND 2"),
                                     tx("T3", "VIR ETUDE PETIT")}),
                        Json::parse(R"([{"id": "r_a", "pattern": "PETIT", "account": "622", "label": "Petit"},
                                        {"id": "r_b", "pattern": "durand", "account": "622", "label": "Honoraires"}])"));
  Books b(fields);
  // r_a matches no other line; r_b does.
  const auto p = propertyRuleProposal(b.session(), "bank_1::T1", "b2");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, PropertyRuleProposal::Kind::extendRule);
  EXPECT_EQ(p->ruleId, "r_b");
  EXPECT_EQ(p->message, "Étendre la règle « Honoraires » à « Villa Mimosa » ?");
  EXPECT_FALSE(propertyRuleProposal(b.session(), "bank_1::T3", "b2"));

  auto accepted = acceptExtendRule(b.ws, b.id, "r_b", "b2", b.me, b.ctx);
  ASSERT_TRUE(accepted.ok());
  // The rule is changed in its place in the list: r_b is still second, and the check on r_a below
  // shows that its neighbour is left alone.
  const Json& rule = accepted.value().find(b.id)->record["rules"][1];
  EXPECT_EQ(rule["bienId"], "b2");
  EXPECT_EQ(rule["par"]["via"], "saisie");
  EXPECT_EQ(rule["par"]["at"], "2025-06-15T10:00:00.000Z");
  EXPECT_FALSE(accepted.value().find(b.id)->record["rules"][0].contains("bienId"));
  // A rule that now carries a property is not proposed again.
  EXPECT_FALSE(propertyRuleProposal(accepted.value().find(b.id)->record, "bank_1::T1", "b2"));
  // Each refusal has just one wrong argument, first the rule and then the property, so the code
  // shows which check answered.
  EXPECT_EQ(acceptExtendRule(b.ws, b.id, "r_z", "b2", b.me, b.ctx).refusal().code, "REGLE_INCONNUE");
  EXPECT_EQ(acceptExtendRule(b.ws, b.id, "r_b", "b9", b.me, b.ctx).refusal().code, "BIEN_INCONNU");
  EXPECT_EQ(extendRuleUndoLabel("Honoraires"), "Ajout bien sur règle « Honoraires »");
}

TEST(PropertyRules, CreateARuleOnASharedNumber) {
  // 123456789 links T1 to T3, 7654321 links T1 to T2, and 666666 links T6 to T7. 55555 occurs in
  // T1 only, so it is not shared.
  Json fields = company(Json::array({
      tx("T1", "LOYER", "REF 123456789 LOT 7654321 DOSSIER 55555"),
      tx("T2", "AVIS 7654321"),
      tx("T3", "RAPPEL", "123456789"),
      tx("T6", "B 1111111 2222222 3333333 4444444 5555555 666666"),  // the shared one comes sixth
      tx("T7", "666666"),
  }));
  // Only T1 gets an entry, which lets T2 stand for a line that shares a number but has no account
  // to book on.
  fields["ecritures"] = Json{{"bank_1::T1", entryOn("706", "Loyer mars")}};
  Books b(fields);

  struct Case {
    const char* key;
    std::string number;  // "" for none
  };
  // At most five numbers of a line are tried. T6 has five of seven digits ahead of its 666666, so
  // the search ends before the one it shares with T7.
  const std::vector<Case> shared = {
      {"bank_1::T1", "123456789"},  // longest first (7654321 is shared too)
      {"bank_1::T2", "7654321"},
      {"bank_1::T6", ""},           // the shared one is the sixth, never tried
      {"bank_1::T9", ""},
  };
  for (const auto& c : shared) EXPECT_EQ(sharedLineNumber(b.session(), c.key).value_or(""), c.number) << c.key;

  const auto p = propertyRuleProposal(b.session(), "bank_1::T1", "b2");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, PropertyRuleProposal::Kind::numberRule);
  EXPECT_EQ(p->number, "123456789");
  // Of the entry's two accounts, 706 and 512001, the one that is not the bank's is taken.
  EXPECT_EQ(p->account, "706");
  EXPECT_EQ(p->label, "Loyer mars");
  EXPECT_EQ(p->message, "Créer une règle « 123456789 » → « Villa Mimosa » ?");
  // A line without a counterpart account yet: nothing to build the rule from.
  EXPECT_FALSE(propertyRuleProposal(b.session(), "bank_1::T2", "b2"));

  auto accepted = acceptNumberRule(b.ws, b.id, "bank_1::T1", "123456789", "b2", b.me, b.ctx);
  ASSERT_TRUE(accepted.ok());
  const Json& rules = accepted.value().find(b.id)->record["rules"];
  ASSERT_EQ(rules.size(), 1u);
  // The id is generated, so only its prefix is checked; rfind with position 0 matches at the start
  // of the text alone.
  EXPECT_EQ(rules[0]["id"].get<std::string>().rfind("r_", 0), 0u);
  EXPECT_EQ(rules[0]["pattern"], "123456789");
  EXPECT_EQ(rules[0]["flags"], "i");
  EXPECT_EQ(rules[0]["account"], "706");
  EXPECT_EQ(rules[0]["label"], "Loyer mars");
  EXPECT_EQ(rules[0]["bienId"], "b2");
  EXPECT_EQ(rules[0]["par"]["via"], "saisie");
  // The number is valid and shared, but T2 has no entry to take an account from.
  EXPECT_EQ(acceptNumberRule(b.ws, b.id, "bank_1::T2", "7654321", "b2", b.me, b.ctx).refusal().code,
            "COMPTE_MANQUANT");
  // The number becomes the rule's pattern, so text with pattern signs is refused.
  EXPECT_EQ(acceptNumberRule(b.ws, b.id, "bank_1::T1", "12.*", "b2", b.me, b.ctx).refusal().code, "NUMERO_INVALIDE");
  EXPECT_EQ(numberRuleUndoLabel("123456789"), "Création règle « 123456789 » → bien rattaché");

  // Attaching also teaches the property (or loan) the number, once.
  auto taught = rememberLineNumber(b.ws, b.id, "bank_1::T1", KeywordOwner::property, "b2");
  ASSERT_TRUE(taught.ok());
  // The new number goes after the keyword already learned, which is kept.
  EXPECT_EQ(taught.value().find(b.id)->record["biens"][1]["learnedKeywords"],
            Json::array({"9988776655", "123456789"}));
  auto again = rememberLineNumber(taught.value(), b.id, "bank_1::T1", KeywordOwner::property, "b2");
  EXPECT_EQ(again.value().find(b.id)->record["biens"], taught.value().find(b.id)->record["biens"]);
  auto loan = rememberLineNumber(b.ws, b.id, "bank_1::T2", KeywordOwner::loan, "p3");
  // p3 had no learnedKeywords, so the list is created on first use.
  EXPECT_EQ(loan.value().find(b.id)->record["prets"][2]["learnedKeywords"], Json::array({"7654321"}));
  EXPECT_EQ(rememberLineNumber(b.ws, b.id, "bank_1::T1", KeywordOwner::loan, "p9").refusal().code, "PRET_INCONNU");
}

}  // namespace
