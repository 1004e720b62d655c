/*
 * These tests run the categorisation rules through the HTTP API. The fixture creates a company,
 * uploads an OFX statement of six lines and confirms it into a first account, so each test starts
 * from imported bank lines. A test then adds, accepts, edits, orders or deletes rules through the
 * routes and reads the effect back from the bank lines, the rule list and the undo label. Lines
 * are named by account id and FITID, which is why the account id from the confirmation is kept.
 * The statement's names and amounts are tied to the expected counts and titles, so neither can
 * change alone.
 */
#include <string>

#include "tests/server/api_fixture.hpp"

using namespace corvanel;

namespace {

// Four direct debits of one bakery (references the counterpart key drops) and a telephone bill.
std::string statement() {
  std::string lines;
  // Appends one transaction to the captured string. Leaf tags such as NAME stay unclosed, as the
  // SGML form of OFX allows; only STMTTRN is closed. The fitid later forms the second half of the
  // bank line's key.
  const auto line = [&lines](const std::string& fitid, const std::string& date, const std::string& amount,
                             const std::string& name) {
    lines += "<STMTTRN><TRNTYPE>DEBIT\r\n<DTPOSTED>" + date + "\r\n<TRNAMT>" + amount + "\r\n<FITID>" + fitid +
             "\r\n<NAME>" + name + "\r\n</STMTTRN>\r\n";
  };
  line("B1", "20260105", "-12.40", "PRLV SEPA BOULANGERIE MARTIN 100231");
  line("B2", "20260112", "-9.80", "PRLV SEPA BOULANGERIE MARTIN 100457");
  line("B3", "20260119", "-15.10", "PRLV SEPA BOULANGERIE MARTIN 100689");
  line("B4", "20260126", "-11.00", "PRLV SEPA BOULANGERIE MARTIN 100912");
  line("T1", "20260128", "-39.99", "PRLV SEPA ORANGE FACTURE");
  // Forty letters and a final "!" are the input for the slow pattern "(a+)+$" in a later test. The
  // run can be split into groups in 2^39 ways, and none of them reaches the end of the text
  // because of the "!".
  line("T2", "20260129", "-1.00", std::string(40, 'A') + "!");
  return "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nCHARSET:NONE\r\n\r\n"
         "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>EUR\r\n"
         "<BANKACCTFROM><BANKID>30004\r\n<ACCTID>00012345678\r\n<ACCTTYPE>CHECKING\r\n</BANKACCTFROM>\r\n"
         "<BANKTRANLIST><DTSTART>20260101\r\n<DTEND>20260131\r\n" +
         lines + "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\r\n";
}

class RulesApi : public corvanel::testing::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // A fixed clock keeps the results independent of the day the tests run. The instant is 16:00
    // UTC, later in the same year than the January statement lines.
    ctx_->setClock([] { return std::int64_t{1781539200000}; });  // 2026-06-15
    id_ = call("POST", "/api/companies", Json{{"denomination", "SCI Les Érables"}})["id"];
    base_ = "/api/companies/" + id_;
    // The upload is multipart, while call() is given a Json body, so this request uses its own
    // client with the launch token.
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    const httplib::MultipartFormDataItems items{{"fichier", statement(), "janvier.ofx", "application/octet-stream"}};
    auto r = c.Post((base_ + "/statements").c_str(), items);
    // A fatal failure here also keeps gtest from running the test body, which would have no
    // account to work with.
    ASSERT_TRUE(r);
    const Json read = json::parse(r->body).value_or(Json());
    // Import takes two steps: the upload only answers with a pendingId, and this confirmation
    // places the lines in an account. The account id it returns is needed by entry() and by the
    // keys the tests build.
    const Json placed = call("POST", base_ + "/statements/confirm",
                             Json{{"pendingId", read["pendingId"]}, {"accountId", ""}, {"firstAccount", true}, {"label", ""}});
    account_ = placed["result"]["accountId"];
  }
  // Reads the bank lines again at each call, so it shows the books as they stand after the last
  // request. The result is null both for a line without an entry and for an unknown fitid.
  Json entry(const std::string& fitid) {
    const Json lines = call("GET", base_ + "/bank-lines?state=")["lines"];
    for (const auto& l : lines)
      if (l["key"] == account_ + "::" + fitid) return l["entry"];
    return Json();
  }
  // The company id, the route prefix built from it, and the account id that opens each line key,
  // as in account_ + "::B1".
  std::string id_, base_, account_;
};

// Follows one rule from a manual choice to the proposal, its acceptance and the rule list. The
// four bakery lines play different parts: B1 is chosen by hand, B2 is typed by hand beforehand,
// and B3 and B4 are left for the rule.
TEST_F(RulesApi, AManualChoiceBecomesARuleTheOtherLinesFollow) {
  EXPECT_EQ(entry("T1")["lines"][0]["account"], "6262");  // a built-in rule at import
  EXPECT_TRUE(entry("B1").is_null());

  // One line typed by hand first: the rule must leave it alone.
  int status = 0;
  // The entry balances at the line's amount: 5,00 + 4,80 = 9,80. Two debits on one account give it
  // a shape that differs from a plain entry with one charge line, so an overwrite by the rule
  // would show.
  const Json split{{"label", "Pain et viennoiseries"},
                   {"lines", Json::array({Json{{"account", "6257"}, {"debit", "5,00"}, {"credit", 0}},
                                          Json{{"account", "6257"}, {"debit", "4,80"}, {"credit", 0}},
                                          Json{{"account", "512001"}, {"debit", 0}, {"credit", "9,80"}}})}};
  call("POST", base_ + "/bank-lines/entry", Json{{"key", account_ + "::B2"}, {"entry", split}}, &status);
  ASSERT_EQ(status, 200);
  // The entry is kept as the server returns it, to be compared whole once the rule has run.
  const Json handMade = entry("B2");

  const Json chosen = call("POST", base_ + "/bank-lines/account", Json{{"key", account_ + "::B1"}, {"account", "6257"}}, &status);
  ASSERT_EQ(status, 200) << chosen.dump();
  const Json& p = chosen["ruleProposal"];
  // This must come before the fields are read: without a proposal there is no object to look into.
  ASSERT_TRUE(p.is_object()) << chosen.dump();
  // The bank's "PRLV" prefix and the trailing number are gone from the title. The number differs
  // on each debit, so a pattern that kept it would match B1 alone.
  EXPECT_EQ(p["title"], "Créer une règle automatique pour « SEPA BOULANGERIE MARTIN » ?");
  // Four bakery lines, less B1 which has just been given its account and B2 which has its own
  // entry, leave B3 and B4.
  EXPECT_EQ(p["count"], 2);

  // Accepting sends back the proposal's own line key and account, so a client need not work out
  // the pattern itself.
  const Json accepted = call("POST", base_ + "/rules/from-line", Json{{"key", p["lineKey"]}, {"account", p["account"]}}, &status);
  ASSERT_EQ(status, 200) << accepted.dump();
  EXPECT_EQ(accepted["updated"].size(), 2u);
  EXPECT_EQ(entry("B3")["lines"][0]["account"], "6257");
  EXPECT_EQ(entry("B4")["lines"][0]["account"], "6257");
  EXPECT_EQ(entry("B2"), handMade);
  // The undo label names the latest step, which shows that accepting the proposal was recorded as
  // a rule creation.
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Création règle auto pour « SEPA BOULANGERIE MARTIN » → 6257");

  const Json view = call("GET", base_ + "/rules");
  ASSERT_EQ(view["user"].size(), 1u);
  EXPECT_EQ(view["user"][0]["pattern"], "SEPA BOULANGERIE MARTIN");
  EXPECT_EQ(view["user"][0]["condition"], "—");
  EXPECT_EQ(view["packs"][0]["title"], "Socle commun");
  EXPECT_EQ(view["packs"][1]["title"], "Immobilier");
  // Points into view, which has to outlive it. It stays null if the pack holds no rule of that id,
  // hence the assertion before it is read.
  const Json* impots = nullptr;
  for (const auto& r : view["packs"][0]["rules"])
    if (r["id"] == "b-impots") impots = &r;
  ASSERT_NE(impots, nullptr);
  EXPECT_EQ((*impots)["condition"], "si aucune autre règle intégrée ne s'applique");  // the holding account
  EXPECT_TRUE(view["learned"]["rows"].is_array());

  // A line already covered by a rule gives no proposal.
  const Json again = call("POST", base_ + "/bank-lines/account", Json{{"key", account_ + "::B3"}, {"account", "607"}});
  EXPECT_FALSE(again.contains("ruleProposal"));
}

// Takes rules through refusal, creation, testing, ordering, editing and deletion. The steps build
// on each other: the edit gives the label that the deletion's undo text shows, and the final count
// relies on the slow rule being removed.
TEST_F(RulesApi, RulesChangeRecategoriseAndTheTesterExplains) {
  int status = 0;
  // The unclosed parenthesis makes the regular expression invalid, and it is refused before any
  // rule is stored.
  Json refused = call("POST", base_ + "/rules", Json{{"pattern", "(boulangerie"}, {"account", "607"}}, &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(refused["title"], "Motif invalide");
  refused = call("POST", base_ + "/rules", Json{{"pattern", "boulangerie"}}, &status);
  EXPECT_EQ(refused["title"], "Règle incomplète");

  // No bakery line has an entry yet in this test, so all four are updated. The lower-case pattern
  // matches the upper-case names.
  const Json added = call("POST", base_ + "/rules", Json{{"pattern", "boulangerie"}, {"account", "607"}, {"sens", "debit"}}, &status);
  ASSERT_EQ(status, 200) << added.dump();
  EXPECT_EQ(added["recategorised"]["updated"].size(), 4u);
  EXPECT_EQ(entry("B1")["lines"][0]["account"], "607");
  const std::string first = added["ruleId"];
  // This rule has no direction and matches the same names as the first, so the tester has two
  // candidates to decide between.
  const Json second = call("POST", base_ + "/rules", Json{{"pattern", "martin"}, {"account", "6257"}});

  Json t = call("POST", base_ + "/rules/test", Json{{"text", "PRLV BOULANGERIE MARTIN"}, {"direction", "debit"}});
  // rfind with position 0 only tests the start of the text, so the rest of the verdict may vary.
  EXPECT_EQ(t["verdict"].get<std::string>().rfind("✓ Appliquée : ", 0), 0u);
  EXPECT_EQ(t["rules"][0]["winner"], true);
  // As a credit, the same text is blocked on the first rule by its "debit" direction, and the
  // second rule wins.
  t = call("POST", base_ + "/rules/test", Json{{"text", "PRLV BOULANGERIE MARTIN"}, {"direction", "credit"}});
  EXPECT_EQ(t["rules"][0]["blocked"], true);
  EXPECT_EQ(t["rules"][1]["winner"], true);

  call("POST", base_ + "/rules/order", Json{{"ids", Json::array({second["ruleId"], first})}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(call("GET", base_ + "/rules")["user"][0]["pattern"], "martin");
  // An order must name the rules in full: one id out of two is refused.
  call("POST", base_ + "/rules/order", Json{{"ids", Json::array({first})}}, &status);
  EXPECT_EQ(status, 422);

  // The "s?" makes the final s optional, so both the singular and the plural match. The new label
  // replaces the pattern in the undo text.
  call("PUT", base_ + "/rules/" + first, Json{{"pattern", "boulangeries?"}, {"account", "607"}, {"label", "Pain"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Modification règle « Pain »");
  // A pattern that backtracks without end is cut, reported, and named on its rule.
  const Json slow = call("POST", base_ + "/rules", Json{{"pattern", "(a+)+$"}, {"account", "6257"}}, &status);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(slow["recategorised"]["issues"].size(), 1u) << slow.dump();
  const Json listed = call("GET", base_ + "/rules");
  // Compares two booleans for each rule, so it fails both when the slow rule has no issue and when
  // another rule carries one.
  for (const auto& r : listed["user"]) EXPECT_EQ(r.contains("issue"), r["id"] == slow["ruleId"]);
  call("DELETE", base_ + "/rules/" + slow["ruleId"].get<std::string>(), Json(), &status);

  call("DELETE", base_ + "/rules/" + first, Json(), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Suppression règle « Pain »");
  // Only "martin" is left, the slow rule and the bakery rule having been deleted.
  EXPECT_EQ(call("GET", base_ + "/rules")["user"].size(), 1u);
}

// The form's plain words: the server shows the pattern they make, and a rule given as words stores it.
TEST_F(RulesApi, PlainWordsBecomeTheStoredPattern) {
  int status = 0;
  const Json shown = call("POST", base_ + "/rules/pattern", Json{{"contains", "boulangérie"}}, &status);
  ASSERT_EQ(status, 200);
  // The accented "é" becomes the same class as a plain "e", while l, g and r have no variants and
  // stay as typed. The pattern therefore matches the statement's unaccented BOULANGERIE, hence the
  // four updates below.
  EXPECT_EQ(shown["pattern"], "b[oôöóòõ][uùûüú]l[aàâäáãå][nñ]g[eéèêë]r[iîïíì][eéèêë]");
  const Json added = call("POST", base_ + "/rules", Json{{"contains", "boulangérie"}, {"account", "607"}}, &status);
  ASSERT_EQ(status, 200) << added.dump();
  EXPECT_EQ(added["recategorised"]["updated"].size(), 4u);
  EXPECT_EQ(call("GET", base_ + "/rules")["user"][0]["pattern"], shown["pattern"]);
  // The undo label keeps the words as typed, not the long pattern made from them.
  EXPECT_EQ(call("GET", "/api/undo")["label"], "Ajout règle auto-catégorisation « boulangérie »");
}

}  // namespace
