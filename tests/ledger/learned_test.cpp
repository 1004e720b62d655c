/*
 * Follows a learned rule from the words taken out of a bank line to the rows listed in the view.
 * The words kept from a text make up the vendor key under which confirmations are counted, and the
 * lookup asks for a rule's tokens in the text. Capture and penalty receive the memory and the
 * rules as JSON values and return new ones, so a series of steps works only when the caller passes
 * each result on to the next call. Stored rules go through a normaliser that fills in defaults and
 * turns refused values into null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ids.hpp"
#include "ledger/learned.hpp"
#include "ledger/session.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

using Strings = std::vector<std::string>;

// The sign of the amount sets the direction: below zero is a debit, zero or more a credit. The key
// identifies the line when confirmations are counted, so steps meant as separate confirmations
// need different keys.
Json line(const std::string& key, const std::string& name, double amount, const std::string& memo = "") {
  return Json{{"key", key}, {"name", name}, {"memo", memo}, {"amount", amount}};
}

// Tokens come out in upper case, without accents and in the order of the text. The vectors are
// compared whole, so a change of order fails as well as a missing word.
TEST(Learned, Tokens) {
  struct Case {
    std::string text;
    Strings tokens;
  };
  // In the second row É folds to E and DE drops out. In the third the hyphen splits one word into
  // COEUR and BRULE. The last row holds nothing but stop words and digits, and gives an empty list
  // rather than a failure.
  const std::vector<Case> cases = {
      {"CB AMAZON MKTPLACE 12/03", {"AMAZON", "MKTPLACE"}},  // channel words and digits go
      {"PRLV SEPA Électricité de France", {"ELECTRICITE", "FRANCE"}},
      {"VIR SARL Le Cœur-Brûlé n 2025", {"COEUR", "BRULE"}},  // one-letter words go, Œ is OE
      {"netflix.com NETFLIX", {"NETFLIX"}},                  // once each; COM is a stop word
      {"A1 42 x7", {"A1", "X7"}},                            // letters and digits together stay
      {"FACT 0042 REF TPE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(learnedTokens(c.text), c.tokens) << c.text;
}

// The id follows from the text alone, which lets the capture test further down compute the id it
// expects instead of reading it from the result.
TEST(Learned, RuleIdIsTheSlugAndTheDjb2Hash) {
  // Expected values computed apart: djb2 over UTF-16 units on 32 bits, base 36, first 6.
  EXPECT_EQ(learnedRuleId("debit amazon"), "rule_debit_amazon_1yxple");
  // Case is lowered but accents stay, unlike in the tokens. Outer spaces are trimmed and each run
  // of inner spaces becomes one underscore.
  EXPECT_EQ(learnedRuleId("  Électricité   de  France "), "rule_électricité_de_france_1rkgbt");
  // The slug is cut short: premium, the fourth word, does not appear, and the hash part follows
  // netflix directly.
  EXPECT_EQ(learnedRuleId("debit abonnement netflix premium"), "rule_debit_abonnement_netflix_9se0dp");
  // Taken as one code point or as four UTF-8 bytes, the emoji would feed other numbers to the hash
  // and change the suffix.
  EXPECT_EQ(learnedRuleId("credit 😀 emoji"), "rule_credit_😀_emoji_1m2q9g");  // a surrogate pair
}

// A refused pattern costs the rule only its regex, which becomes null; the rule itself is still
// returned. A repeated group that holds a quantifier is refused because such patterns can take a
// backtracking matcher exponential time on a text that nearly matches.
TEST(Learned, RegexKeptOnlyWhenShortSimpleAndValid) {
  struct Case {
    std::string pattern;
    bool kept;
  };
  // The check has to follow the pattern's structure, since looking for a plus before a closing
  // parenthesis would also refuse the escaped and bracketed rows. The length limit is inclusive:
  // 300 letters pass, 301 do not.
  const std::vector<Case> cases = {
      {"amazon|amzn", true},
      {"(a+)+$", false},                 // nested quantifier
      {"((ab)*c)*", false},
      {"((a+)b)*", false},               // the quantifier one group down
      {"(\\d+\\s)*x", false},
      {"(ab)+", true},                   // a quantifier after a simple group
      {"[(a+)]+", true},                 // inside a class, + and parentheses are letters
      {"\\(a+\\)+", true},               // escaped parentheses
      {"(abc", false},                   // does not compile
      {"(?>a)", false},                  // not JavaScript
      {std::string(300, 'a'), true},
      {std::string(301, 'a'), false},
  };
  for (const auto& c : cases) {
    const Json r = normaliseLearnedRule(Json{{"id", "q"}, {"regex", c.pattern}});
    EXPECT_EQ(r["regex"].is_string(), c.kept) << c.pattern;
    // A kept pattern must come back unchanged: the normaliser may accept or refuse a regex, but
    // not rewrite it.
    if (c.kept) {
      EXPECT_EQ(r["regex"], c.pattern);
    }
  }
}

// With nothing but a label, the id, the pattern and the tokens are all derived from it. SA stays
// in vendorPattern but is dropped from the tokens.
TEST(Learned, NormaliserDefaults) {
  const Json bare = normaliseLearnedRule(Json{{"label", "Orange SA"}});
  EXPECT_EQ(bare["id"], learnedRuleId("Orange SA"));
  EXPECT_EQ(bare["vendorPattern"], "Orange SA");
  EXPECT_EQ(bare["tokens"], Json::array({"ORANGE"}));
  EXPECT_EQ(bare["tvaMode"], "ht");
  EXPECT_EQ(bare["source"], "user");
  EXPECT_EQ(bare["confidence"], 0.8);
  EXPECT_EQ(bare["hitCount"], 0);
  EXPECT_EQ(bare["examples"], Json::array());
  EXPECT_EQ(bare["exclureMouvements"], Json::array());
  // Fields without a value are stored as null rather than left out. Since bare is const,
  // operator[] cannot insert a missing key here, so the keys must already exist.
  for (const char* k : {"regex", "sens", "amountMin", "amountMax", "bankAccountId", "tvaRate", "vatRegime",
                        "vatNumber", "vatNumberCheckedAt", "vatNumberValide", "bienId", "lotId", "crl", "arbitrage",
                        "lastUsedAt", "createdAt"})
    EXPECT_TRUE(bare[k].is_null()) << k;
  // The nine fields checked by value and the sixteen read as null make 25 of the 27. Adding a
  // field to the normalised rule must change this number.
  EXPECT_EQ(bare.size(), 27u);

  // Source from the id, default confidence by source.
  struct Case {
    Json stored;
    std::string source;
    double confidence;
  };
  // The prefixes b- and c- give builtin, but a stored source wins over the id: b-x with ai stays
  // ai and gets 0.65. A numeric confidence is rounded to two decimals, 0.876 to 0.88, and cut to 1
  // at the top, while the text n/a falls back to the default of its source.
  const std::vector<Case> cases = {
      {{{"id", "b-loyer"}}, "builtin", 0.82},
      {{{"id", "c-cloud"}}, "builtin", 0.82},
      {{{"id", "rule_x"}}, "user", 0.8},
      {{{"id", "b-x"}, {"source", "ai"}}, "ai", 0.65},
      {{{"source", "mined"}}, "mined", 0.6},
      {{{"source", "import"}}, "import", 0.7},
      {{{"source", "ai"}, {"confidence", 0.876}}, "ai", 0.88},
      {{{"source", "ai"}, {"confidence", 1.7}}, "ai", 1},
      {{{"source", "ai"}, {"confidence", "n/a"}}, "ai", 0.65},
  };
  for (const auto& c : cases) {
    const Json r = normaliseLearnedRule(c.stored);
    EXPECT_EQ(r["source"], c.source) << c.stored.dump();
    EXPECT_DOUBLE_EQ(r["confidence"].get<double>(), c.confidence) << c.stored.dump();
  }

  // Values are converted where they can be read and set to null where they are not accepted:
  // sortie as a direction and immo as an arbitrage both end as null, while the comma in 12,50 is
  // read as a decimal point.
  const Json full = normaliseLearnedRule(Json::parse(R"({
    "id": "q1", "tokens": ["edf", " Energie "], "sens": "sortie", "vatNumber": "fr 12.345-678 90",
    "vatRegime": "intracom", "tvaMode": "ttc", "hitCount": 3.7, "examples": ["a","b","c","d","e","f"],
    "arbitrage": "immo", "amountMin": "12,50"})"));
  EXPECT_EQ(full["tokens"], Json::array({"EDF", "ENERGIE"}));
  EXPECT_EQ(full["vendorPattern"], "EDF ENERGIE");  // no pattern, no label: the tokens
  EXPECT_TRUE(full["sens"].is_null());
  // Letters go to upper case, and spaces, dots and hyphens are removed.
  EXPECT_EQ(full["vatNumber"], "FR1234567890");
  EXPECT_EQ(full["vatRegime"], "intracom");
  EXPECT_EQ(full["tvaMode"], "ttc");
  // 3.7 is cut down to 3, not rounded to 4.
  EXPECT_EQ(full["hitCount"], 3);
  // Six examples came in; the first, a, falls out and the last five stay.
  EXPECT_EQ(full["examples"], Json::array({"b", "c", "d", "e", "f"}));
  EXPECT_TRUE(full["arbitrage"].is_null());
  EXPECT_EQ(full["amountMin"], 12.5);

  // Of the four entries only the object survives. A value that is not an array gives an empty
  // array rather than an error.
  EXPECT_EQ(normaliseLearnedRules(Json::parse(R"([1, "x", null, {"id": "q"}])")).size(), 1u);
  EXPECT_EQ(normaliseLearnedRules(Json::object()), Json::array());
}

// Loading a session runs the same normaliser: the nested quantifier makes the regex null,
// confidence 2 is cut to 1, and the string junk is dropped from the list.
TEST(Learned, SessionLoadNormalisesLearnedRules) {
  auto rng = ids::seededRng(1);
  const auto s = normaliseSession(Json::parse(R"({"societe": {"denomination": "SCI A", "regimeId": "sci_is"},
    "reglesQualif": [{"id": "q", "regex": "(x+)+", "confidence": 2}, "junk"]})"),
                                  LoadContext{"2025-06-15", *rng});
  // The checks below dereference the result, so the test has to stop here when the load gives
  // nothing.
  ASSERT_TRUE(s);
  ASSERT_EQ((*s)["reglesQualif"].size(), 1u);
  EXPECT_TRUE((*s)["reglesQualif"][0]["regex"].is_null());
  EXPECT_EQ((*s)["reglesQualif"][0]["confidence"], 1);
}

// The rules are passed in raw, so the lookup itself has to cope with prime-bis, which has a
// vendorPattern and no tokens, and with fnac in lower case. On a tie the position in the stored
// list decides, which makes the order of the rules part of the result.
TEST(Learned, LookupMostTokensFirstOnATie) {
  const Json rules = Json::parse(R"([
    {"id": "amazon", "tokens": ["AMAZON"]},
    {"id": "prime", "tokens": ["AMAZON", "PRIME"]},
    {"id": "prime-bis", "vendorPattern": "Amazon Prime"},
    {"id": "empty"},
    {"id": "fnac", "tokens": ["fnac"]}
  ])");
  struct Case {
    std::string text;
    std::string id;  // "" for none
  };
  const std::vector<Case> cases = {
      {"CB AMAZON PRIME 12/03", "prime"},  // two tokens beat one; the first of the two such rules
      {"PRLV Amazon EU", "amazon"},
      {"PRIME SEULE", ""},                 // every token must be there
      {"CB FNAC PARIS", "fnac"},           // stored tokens compared in upper case
      {"", ""},                            // a rule without tokens matches nothing
  };
  for (const auto& c : cases) {
    const auto r = lookupLearnedRule(rules, c.text);
    EXPECT_EQ(r ? (*r)["id"].get<std::string>() : "", c.id) << c.text;
  }
}

// A key is the sorted tokens, a bar and the direction, so the same words in another order land in
// one count. When no key can be made, key is empty and skipped carries the reason.
TEST(Learned, VendorKeys) {
  struct Case {
    Json line;
    std::string key;
    std::string skipped;
  };
  // PAYPAL, STRIPE and Wise carry payments for many vendors, so their lines get no key, even with
  // a name such as SPOTIFY beside them. CARD TRANSFER DEBIT 123456 fails for another reason: no
  // word is left once stop words and digits are gone.
  const std::vector<Case> cases = {
      {line("k", "CB NETFLIX.COM 12/03", -13.49), "NETFLIX|debit", ""},
      {line("k", "VIR SEPA ZEBRA ACME", 1200), "ACME ZEBRA|credit", ""},  // sorted
      {line("k", "PAYPAL *SPOTIFY", -9.99), "", "canal-paiement"},
      {line("k", "VIR STRIPE PAYOUT", 250), "", "canal-paiement"},
      {line("k", "Wise Europe SA", -20), "", "canal-paiement"},
      {line("k", "CARD TRANSFER DEBIT 123456", -5), "", "sans-motif"},
      {line("k", "ACME SAS FACTURE", -5), "ACME|debit", ""},
      {line("k", "", 0, "PRLV ORANGE SA"), "ORANGE|credit", ""},  // no name: the memo; zero is money in
  };
  for (const auto& c : cases) {
    const VendorKey k = vendorKey(c.line);
    EXPECT_EQ(k.key, c.key) << c.line.dump();
    EXPECT_EQ(k.skipped, c.skipped) << c.line.dump();
  }
}

// The third confirmation with one account makes a rule at 0.75 and the fourth adds 0.04, giving
// 0.79. Another account leaves the old rule untouched until its own third confirmation, when the
// rule is replaced and falls back to 0.75.
TEST(Learned, CaptureCountsPromotesReinforcesAndReplaces) {
  struct Step {
    std::string key, account;
    int count;
    RuleChange change;
    double confidence;  // of the vendor's rule afterwards, 0 when there is none
    int hits;
  };
  // A created rule starts with its three confirmations as hits, a replaced one with 0. That is why
  // the last step ends at 1 hit although its count is 4.
  const std::vector<Step> steps = {
      {"b::1", "606100", 1, RuleChange::none, 0, 0},
      {"b::2", "606100", 2, RuleChange::none, 0, 0},
      {"b::3", "606100", 3, RuleChange::created, 0.75, 3},
      {"b::4", "606100", 4, RuleChange::reinforced, 0.79, 4},
      {"b::5", "606300", 1, RuleChange::none, 0.79, 4},  // another account restarts the count
      {"b::6", "606300", 2, RuleChange::none, 0.79, 4},
      {"b::7", "606300", 3, RuleChange::replaced, 0.75, 0},
      {"b::8", "606300", 4, RuleChange::reinforced, 0.79, 1},
  };
  Json memory = nullptr, rules = Json::array();
  const std::string ruleId = learnedRuleId("debit edf");
  for (const auto& s : steps) {
    // The step's key is part of the name, yet b is a single letter and the rest is digits, so the
    // filter removes both and all steps share the key EDF|debit.
    const Capture c = captureConfirmation(memory, rules, line(s.key, "PRLV EDF " + s.key, -80), s.account,
                                          "Électricité", "2025-06-15T10:00:00.000Z");
    ASSERT_TRUE(c.captured) << s.key;
    EXPECT_EQ(c.key, "EDF|debit");
    EXPECT_EQ(c.count, s.count) << s.key;
    EXPECT_EQ(c.rule, s.change) << s.key;
    memory = c.memory;
    rules = c.rules;
    // Zero marks a step with no rule yet; the list must then be empty, and there is no rules[0] to
    // read.
    if (s.confidence == 0) {
      EXPECT_TRUE(rules.empty()) << s.key;
      continue;
    }
    ASSERT_EQ(rules.size(), 1u) << s.key;
    // The id is built from direction and vendor, not from the account, so the replacing rule keeps
    // it and the list stays at one rule.
    EXPECT_EQ(rules[0]["id"], ruleId);
    EXPECT_DOUBLE_EQ(rules[0]["confidence"].get<double>(), s.confidence) << s.key;
    EXPECT_EQ(rules[0]["hitCount"], s.hits) << s.key;
  }
  const Json& vendor = memory["vendors"]["EDF|debit"];
  EXPECT_EQ(vendor["account"], "606300");
  EXPECT_EQ(vendor["stats"]["count"], 4);
  EXPECT_EQ(vendor["examples"], Json::array({"b::5", "b::6", "b::7", "b::8"}));  // since the account changed
  EXPECT_EQ(rules[0]["account"], "606300");
  EXPECT_EQ(rules[0]["source"], "ai");
  // Captured rules carry ttc, whereas the normaliser gives ht to a rule without a mode.
  EXPECT_EQ(rules[0]["tvaMode"], "ttc");
  EXPECT_EQ(rules[0]["sens"], "debit");

  // The same line confirmed again is not a new confirmation.
  const Capture again = captureConfirmation(memory, rules, line("b::8", "PRLV EDF", -80), "606300", "x", "t");
  // The name differs from the one in the last step, so the line is recognised by its key b::8 and
  // not by its text.
  EXPECT_FALSE(again.captured);
  EXPECT_EQ(again.reason, "deja-comptee");
  EXPECT_EQ(again.memory, memory);
}

TEST(Learned, CaptureConfidenceFormulasAndRefusals) {
  // A vendor already confirmed n times without a rule (marked noPromote then unmarked, or its rule removed).
  const auto seeded = [](int count, bool noPromote) {
    Json m;
    m["vendors"]["EDF|debit"] = Json{{"account", "606100"}, {"stats", {{"count", count}}}, {"noPromote", noPromote},
                                     {"examples", Json::array({"b::0"})}};
    return m;
  };
  struct Case {
    int before;
    bool noPromote;
    RuleChange change;
    double confidence;
  };
  // The first row's six confirmations become seven: 0.75 + 0.03 × (7 − 3) = 0.87. noPromote blocks
  // the rule but not the counting, so the last row still reaches 6.
  const std::vector<Case> cases = {
      {6, false, RuleChange::created, 0.87},  // 0.75 + 0.03 × 4
      {8, false, RuleChange::created, 0.9},   // 0.75 + 0.03 × 6 = 0.93, capped at 0.9
      {5, true, RuleChange::none, 0},
  };
  for (const auto& c : cases) {
    const Capture r = captureConfirmation(seeded(c.before, c.noPromote), Json::array(), line("b::9", "PRLV EDF", -80),
                                          "606100", "Électricité", "t");
    EXPECT_TRUE(r.captured);
    EXPECT_EQ(r.count, c.before + 1);
    EXPECT_EQ(r.rule, c.change) << c.before;
    if (c.change == RuleChange::none) continue;
    EXPECT_DOUBLE_EQ(r.rules[0]["confidence"].get<double>(), c.confidence);
    EXPECT_EQ(r.rules[0]["hitCount"], c.before + 1);
  }

  // Reinforcement stops at 0.98 and never lowers a higher confidence.
  for (const auto& [before, after] : std::vector<std::pair<double, double>>{{0.93, 0.97}, {0.96, 0.98}, {0.98, 0.98}, {0.99, 0.99}}) {
    // The rule already stands for the same vendor, direction and account, so it gains 0.04: 0.93
    // becomes 0.97, and 0.96 is cut to 0.98. The hits rise by one even where the confidence stays
    // put.
    const Json rules = Json::array({Json{{"id", learnedRuleId("debit edf")}, {"tokens", {"EDF"}}, {"sens", "debit"},
                                         {"account", "606100"}, {"confidence", before}, {"hitCount", 9}}});
    const Capture r = captureConfirmation(seeded(4, false), rules, line("b::9", "PRLV EDF", -80), "606100", "x", "t");
    EXPECT_EQ(r.rule, RuleChange::reinforced);
    EXPECT_DOUBLE_EQ(r.rules[0]["confidence"].get<double>(), after) << before;
    EXPECT_EQ(r.rules[0]["hitCount"], 10);
  }

  struct Refused {
    Json line;
    std::string account, reason;
  };
  // The first two reasons are the ones vendorKey reports in skipped. compte-vide belongs to
  // capture, and an account made of blanks counts as empty.
  const std::vector<Refused> refused = {
      {line("b::1", "PAYPAL *ACME", -5), "606100", "canal-paiement"},
      {line("b::1", "CB 1234 DEBIT", -5), "606100", "sans-motif"},
      {line("b::1", "ACME", -5), " ", "compte-vide"},
  };
  for (const auto& c : refused) {
    const Capture r = captureConfirmation(nullptr, Json::array(), c.line, c.account, "x", "t");
    EXPECT_FALSE(r.captured);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_TRUE(r.memory.is_null());  // nothing written
  }
}

// A penalty takes 0.2 off the confidence and one off the hits, with floors at 0.3 and 0: 0.45 −
// 0.2 = 0.25 is lifted to 0.3.
TEST(Learned, PenaltyFloors) {
  struct Case {
    double confidence;
    int hits;
    double confidenceAfter;
    int hitsAfter;
  };
  const std::vector<Case> cases = {
      {0.9, 3, 0.7, 2},
      {0.45, 0, 0.3, 0},   // both floors
      {0.25, 1, 0.25, 0},  // already under the floor: not raised
  };
  for (const auto& c : cases) {
    const Json rules = Json::array({Json{{"id", "q"}, {"confidence", c.confidence}, {"hitCount", c.hits}}});
    const Penalty p = penaliseLearnedRule(nullptr, rules, "q", Json{{"to", "606300"}}, "t");
    EXPECT_TRUE(p.penalised);
    EXPECT_DOUBLE_EQ(p.rules[0]["confidence"].get<double>(), c.confidenceAfter) << c.confidence;
    EXPECT_EQ(p.rules[0]["hitCount"], c.hitsAfter);
  }

  // The list of corrections is capped at 200. It starts full, with n from 0 to 199, so the new
  // entry pushes out n = 0 and n = 1 comes first.
  Json memory{{"corrections", Json::array()}};
  for (int i = 0; i < 200; ++i) memory["corrections"].push_back(Json{{"n", i}});
  const Penalty p = penaliseLearnedRule(memory, Json::array(), "gone", Json{{"to", "6226"}}, "2025-06-15T10:00:00.000Z");
  EXPECT_FALSE(p.penalised);  // no such rule, the correction is still kept
  ASSERT_EQ(p.memory["corrections"].size(), 200u);
  EXPECT_EQ(p.memory["corrections"][0]["n"], 1);
  // The stored correction is the caller's object with the rule id and the time added.
  EXPECT_EQ(p.memory["corrections"][199],
            (Json{{"to", "6226"}, {"ruleId", "gone"}, {"at", "2025-06-15T10:00:00.000Z"}}));
}

TEST(Learned, ViewSortsLabelsAndGreys) {
  Json session = Json::parse(R"({
    "pcg": [{"num": "606100", "lib": "Eau, gaz, électricité"}, {"num": "622", "lib": "Honoraires"}],
    "reglesQualif": [
      {"id": "new", "vendorPattern": "ACME", "account": "999", "source": "builtin", "hitCount": 0, "createdAt": "2025-06-01T08:00:00.000Z"},
      {"id": "old", "tokens": ["FOO", "BAR"], "account": "622", "source": "user", "hitCount": 0, "createdAt": "2025-04-01T08:00:00.000Z"},
      {"id": "edf", "vendorPattern": "EDF", "account": "6061", "source": "ai", "hitCount": 5, "lastUsedAt": "2025-06-10T09:30:00.000Z"},
      {"id": "day30", "vendorPattern": "X", "account": "622", "source": "mined", "hitCount": 0, "createdAt": "2025-05-16"},
      {"id": "day31", "vendorPattern": "Y", "account": "622", "source": "mined", "hitCount": 0, "createdAt": "2025-05-15"}
    ]})");
  // With 2025-06-15 as today, day30 was created exactly 30 days earlier and stays normal, while
  // day31 is one day over and greys.
  const Json v = learnedRulesView(session, "2025-06-15");
  const Json& rows = v["rows"];
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (Strings{"edf", "new", "old", "day30", "day31"}));  // most applied first, stable
  // Account 6061 finds the label of 606100, and lastUsedAt is cut down to its date.
  EXPECT_EQ(rows[0], Json::parse(R"({"id": "edf", "motif": "EDF", "account": "6061",
    "accountLabel": "Eau, gaz, électricité", "origine": "IA", "hitCount": 5, "derniere": "2025-06-10", "greyed": false})"));
  // A builtin rule shows a dash for its origin, and account 999, which is not in the chart, gets
  // an empty label.
  EXPECT_EQ(rows[1]["origine"], "—");
  EXPECT_EQ(rows[1]["accountLabel"], "");
  EXPECT_EQ(rows[1]["derniere"], "—");
  EXPECT_EQ(rows[2]["motif"], "FOO BAR");
  EXPECT_EQ(rows[2]["origine"], "Toi");
  EXPECT_EQ(rows[3]["origine"], "Minée");
  std::vector<bool> greyed;
  for (const auto& r : rows) greyed.push_back(r["greyed"]);
  EXPECT_EQ(greyed, (std::vector<bool>{false, false, true, false, true}));  // more than 30 days, never applied
  EXPECT_EQ(v["header"], "2 jamais appliquées depuis 30 j");

  // The index counts in stored order, so day31 goes; old is then the only greyed rule and the
  // header turns singular.
  session["reglesQualif"].erase(4);
  EXPECT_EQ(learnedRulesView(session, "2025-06-15")["header"], "1 jamais appliquée depuis 30 j");
  // Index 2 in stored order is edf, the only rule with hits. old is as stale as before, yet it no
  // longer greys.
  session["reglesQualif"].erase(2);  // nothing applied any more: nothing is greyed
  const Json none = learnedRulesView(session, "2025-06-15");
  EXPECT_EQ(none["header"], "");
  for (const auto& r : none["rows"]) EXPECT_FALSE(r["greyed"].get<bool>());
}

}  // namespace
