/*
 * These tests pin down how a bank line becomes a bookkeeping proposal: which regular expressions
 * are accepted and how they match, which rule wins, and what entry it produces. The first half
 * feeds JSON sessions and bank lines built by the small helpers below to the categoriser, the
 * label composer and the rule tester, and compares accounts, labels and lines. The second half
 * works on a whole company held in a workspace: operations hand back a new workspace, which the
 * test passes to the next call. There the main concern is that automatic booking leaves alone what
 * a person has typed, validated or closed. Labels, verdicts and refusals are compared as exact
 * French text, so rewording one breaks a test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ledger/categorise.hpp"
#include "ledger/chart.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regex.hpp"
#include "ledger/regimes.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z
// The two UTF-8 bytes of the no-break space, written as escapes so that they cannot be mistaken
// for an ordinary space in the subjects and memos that use them.
const std::string kNbsp = "\xC2\xA0";

// A company record as the categoriser reads it: regime, chart, user rules, loans.
Json company(const std::string& regimeId, Json rules = Json::array(), Json prets = Json::array()) {
  // The chart is built from the same regime as the company and stored as JSON, so a test can read
  // it back from the session with chartFromJson and resolve its expected accounts against the very
  // chart the categoriser sees.
  return Json{{"societe", {{"regimeId", regimeId}}},
              {"pcg", chartToJson(buildChart(resolveRegime(regimeId)))},
              {"rules", std::move(rules)},
              {"prets", std::move(prets)}};
}

// A bank line with a fixed id and date, since these tests vary only text, amount and type. A
// negative amount is money going out. The type key is left out when empty, so a line without a
// movement type is covered as well.
Json tx(const std::string& name, double amount, const std::string& memo = "", const std::string& type = "") {
  Json t{{"fitid", "F1"}, {"date", "20250310"}, {"name", name}, {"memo", memo}, {"amount", amount}};
  if (!type.empty()) t["type"] = type;
  return t;
}

// A stored user rule that ignores case by default. The extra keys are copied last and overwrite
// the defaults, so passing an empty flags value gives a rule where case counts.
Json userRule(const std::string& id, const std::string& pattern, const std::string& account, const std::string& label,
              Json extra = Json::object()) {
  Json r{{"id", id}, {"pattern", pattern}, {"flags", "i"}, {"account", account}, {"label", label}};
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// The counterpart (first line that is not the bank) and label of a proposal, "" when none.
std::string counterpart(const std::optional<Json>& e) {
  // The bank account is recognised by the literal 512001, the one the categorise helper below
  // passes in. A proposal made on another bank account would come back as its own counterpart
  // here.
  if (!e) return "";
  for (const auto& l : (*e)["lines"])
    if (l["account"] != "512001") return l["account"].get<std::string>();
  return "";
}
std::string label(const std::optional<Json>& e) { return e ? (*e)["label"].get<std::string>() : ""; }

// Builds a new Categoriser for each line, so nothing it remembers, such as the issues it has
// reported, passes from one case to the next. Tests about that memory hold their own instance
// instead.
std::optional<Json> categorise(const Json& session, const Json& t) {
  Categoriser c(session);
  return c.categorise(t, "512001");
}

// ---------------------------------------------------------------------------------------------------------

TEST(JsRegex, ReadsJavaScriptPatternsAsJavaScriptDoes) {
  struct Case {
    const char* pattern;
    const char* flags;
    std::string subject;
    bool match;
  };
  // Each row isolates one point where JavaScript and other engines may differ. In "(a)|\1b" on
  // "b", the first branch fails, group 1 is unset, the back-reference matches nothing and the b
  // matches. "[[:alpha:]]" is a class holding a bracket, a colon and letters, followed by a
  // literal closing bracket, so a lone colon is not enough.
  const std::vector<Case> cases = {
      {"électricité", "i", "PRLV ÉLECTRICITÉ DE FRANCE", true},  // accented letters fold with i
      {"ÉNERGIE", "i", "total énergie", true},
      {"énergie", "", "ÉNERGIE", false},  // without i, case counts
      {"[ée]mission", "i", "FRAIS D'ÉMISSION", true},
      {"maitre\\s+[A-Z]", "i", "VIR MAITRE" + kNbsp + "DURAND", true},  // \s covers the no-break space
      {"a\\Sb", "", "a" + kNbsp + "b", false},
      {"\\bedf\\b", "i", "PRLV EDF SA", true},
      {"\\bedf\\b", "i", "PRLV EDFX", false},
      {"\\bstripe\\b(?!\\s*\\*)", "i", "CB STRIPE * SHOP", false},
      {"\\bstripe\\b(?!\\s*\\*)", "i", "VIREMENT STRIPE PAYOUT", true},
      {"\\A", "", "CAPITAL", true},     // an escape JavaScript does not know is the letter itself
      {"\\z", "", "abc", false},
      {"loyer$", "", "LOYER\n", false},  // $ is the very end
      {"loyer$", "im", "loyer\nmars", true},
      {"[^]", "", "x", true},
      {"[]", "", "x", false},
      {"[[:alpha:]]", "", ":", false},  // no POSIX classes: [ is a bracket, then a literal ]
      {"\\u00e9", "", "é", true},
      {"\\x41", "", "A", true},
      {"\\u{e9}", "u", "é", true},
      {"a{2}", "", "caab", true},
      {"a{,2}", "", "a{,2}", true},  // not a quantifier in JavaScript
      {"(a)|\\1b", "", "b", true},   // a group that took no part matches the empty text
      {"^VIR", "y", "VIR SEPA", true},
      {"SEPA", "y", "VIR SEPA", false},
  };
  for (const auto& c : cases) {
    const JsRegex re(c.pattern, c.flags);
    // A pattern that does not compile ends the test here with its own message, so a failure in the
    // next line can only be about matching.
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re.matches(c.subject), c.match) << c.pattern << " /" << c.flags << " on " << c.subject;
  }
}

TEST(JsRegex, RefusesWhatJavaScriptRefusesAndPcreOnlySyntax) {
  // Pairs of pattern and flags. The last two rows are refused only because of the u flag: the
  // first table shows that "\A" without u is accepted as the plain letter. Flags are checked too:
  // an unknown one and a repeated one both make the expression invalid.
  const std::vector<std::pair<const char*, const char*>> invalid = {
      {"(abc", ""},        {"abc)", ""},   {"[abc", ""},     {"a**", ""},      {"a++", ""},
      {"(?i)loyer", ""},   {"(?>a)", ""},  {"(*LIMIT_MATCH=1)a", ""}, {"(?#x)a", ""}, {"\\", ""},
      {"loyer", "x"},      {"loyer", "ii"}, {"loyer", "v"},   {"\\A", "u"},     {"a{", "u"},
  };
  for (const auto& [p, f] : invalid) {
    const JsRegex re(p, f);
    EXPECT_FALSE(re.ok()) << p << " /" << f;
    EXPECT_FALSE(re.error().empty());
  }
  EXPECT_EQ(JsRegex("[z-a]", "").error(), "intervalle de caractères inversé (position 3)");
  // The seven flags are accepted together, even those that do not change whether a text matches.
  EXPECT_TRUE(JsRegex("loyer", "gimsuyd").ok());
  // One byte over the limit is refused although the pattern itself is well formed, so the length
  // bound holds at compile time, before any text is searched.
  EXPECT_FALSE(JsRegex(std::string(JsRegex::kMaxPatternBytes + 1, 'a'), "").ok());
}

TEST(JsRegex, CatastrophicPatternStopsOnItsBound) {
  // The final b makes the $ fail after each attempt, which forces the engine to try the other ways
  // of dividing the run of a's. For "(a+)+$" a run of 40 can be cut into groups in 2 to the power
  // 39 ways, far more than can be tried.
  const std::string subject = std::string(40, 'a') + "b";
  for (const char* p : {"(a+)+$", "(a|aa)+$", "(.*a){12}$"}) {
    const JsRegex re(p, "i");
    ASSERT_TRUE(re.ok());
    // Running into the bound is an outcome of its own, not a plain "no match". The categoriser
    // depends on the difference to report a costly user rule. The same compiled object then
    // answers a short text, so reaching the bound does not spoil it.
    EXPECT_EQ(re.search(subject), JsRegex::Outcome::limit) << p;
    EXPECT_EQ(re.search("aaab"), JsRegex::Outcome::noMatch) << p;  // short texts still answer
  }
}

// ---------------------------------------------------------------------------------------------------------

TEST(Categorise, EachBuiltInRuleOnBankLabels) {
  struct Case {
    const char* regime;
    std::string name;
    double amount;
    const char* account;  // "" for no proposal
    const char* label;
  };
  // The sessions have no user rules and no loans, so a proposal here can come only from the
  // built-in packs. The sign of the amount matters, because some rules take one direction only.
  // The account is the one written in the rule, before it is adapted to the company's chart.
  const std::vector<Case> cases = {
      {"sci_is", "PRLV SEPA MAAF ASSURANCES IARD", -45.20, "616000", "Assurance"},
      {"sci_is", "FRAIS BANCAIRES COTISATION CARTE", -8.40, "627000", "Frais bancaires"},
      {"sci_is", "VIR SEPA CABINET COMPTA DUPONT", -1200, "622", "Honoraires expert-comptable / avocat"},
      {"sci_is", "PRLV SEPA EDF CLIENTS PARTICULIERS", -82.15, "606100", "Électricité / Gaz"},
      {"sci_is", "PRLV SEPA VEOLIA EAU IDF", -35.60, "606100", "Eau"},
      {"sci_is", "PRLV SEPA FREE MOBILE", -19.99, "6262", "Téléphone / Internet"},
      {"sci_is", "CB TOTAL ACCES 12/03 FACT 120325", -64.30, "6257", "Carburant / Péage"},
      {"sci_is", "PRLV SEPA DGFIP IMPOT 2025", -412, "447", "Impôts (à préciser)"},
      {"sci_is", "PRLV SEPA PENNYLANE SAS", -49, "651600", "Abonnements et licences logiciels"},
      {"sci_is", "CB LA POSTE 0304 FACT 0425", -7.86, "6261", "Frais postaux"},
      {"sci_is", "VIR SEPA M DUPONT LOYER MARS 2025", 750, "706", "Loyer perçu"},
      {"sci_is", "VIR loyer avril", 750, "706", "Loyer perçu"},
      {"sci_is", "VIR LOYÉ AVRIL", 750, "", ""},  // an accented final letter is another word
      {"sci_is", "PRLV SEPA FONCIA APPEL DE FONDS T2", -640, "614000", "Charges de copropriété"},
      {"sci_is", "PRLV FRAIS DE DOSSIER PRET 0012", -500, "6275", "Frais sur émission d'emprunt"},
      {"sci_is", "VIR SEPA APPORT ASSOCIE M DUPONT", 5000, "4551", "Compte courant associé"},
      {"sci_is", "VIR SEPA REGULARISATION DE COMMISSION", 12, "758000", "Régularisation"},
      {"sci_is", "VIR DEPOT GARANTIE LOCATAIRE", 900, "165", "Dépôt de garantie locataire"},
      {"sci_is", "PRLV COTISATION FONCIERE ENTREPRISES", -300, "6311", "CFE"},
      {"sci_is", "VIR ACOMPTE IS 2025", -1500, "444", "Acompte IS"},
      {"sci_is", "PRLV TAXE FONCIERE 2025", -1100, "635100", "Taxe foncière"},
      {"sci_is", "VIR FONDS TRAVAUX LOI ALUR", -120, "2755", "Fonds travaux loi ALUR"},
      {"sci_is", "CB CASTORAMA 12/03", -89.90, "615000", "Matériaux / entretien"},
      {"sci_is", "CB IKEA PARIS NORD FACT 1203", -300, "615000", "Mobilier / équipement"},
      {"sci_is", "VIR SEPA GEOMETRE EXPERT BORNAGE", -780, "622", "Honoraires (diagnostic / expertise)"},
      {"sci_is", "VIR SEPA OFFICE NOTARIAL DUPONT", -10000, "238", "Acompte versé au notaire (acquisition en cours)"},
      {"sci_is", "VIR MAITRE DURAND", -2000, "238", "Acompte versé au notaire (acquisition en cours)"},
      {"sci_is", "VIR SEPA M MARTIN", 100, "", ""},
      {"sas_commercial_is", "PRLV AWS EMEA SARL", -23.50, "651600", "Abonnements et licences logiciels"},
      {"sas_commercial_is", "PRLV STRIPE FEES MARS", -15, "627000", "Commission d'encaissement"},
      {"sas_commercial_is", "VIREMENT STRIPE PAYMENTS EUROPE", 1500, "471",
       "Encaissement PSP à ventiler (CA / TVA / commission)"},
      {"sas_commercial_is", "CB STRIPE* BOUTIQUE", -20, "", ""},  // a card payment through the provider
      {"sas_commercial_is", "PRLV GOOGLE ADS IRELAND", -250, "6231", "Publicité / annonces"},
      {"sas_commercial_is", "CB BUREAU VALLEE 0304", -42, "6064", "Fournitures administratives"},
      {"sas_commercial_is", "CB METRO CASH 0304", -380, "607000", "Achats de marchandises"},
      {"sas_commercial_is", "VIR SEPA M DUPONT LOYER MARS", 750, "", ""},  // the real-estate pack is not used
  };
  for (const auto& c : cases) {
    const Json session = company(c.regime);
    const auto e = categorise(session, tx(c.name, c.amount));
    // An empty account means that no proposal is expected, so nothing is resolved. Otherwise the
    // expected value goes through the same resolution as the proposal, because a rule account such
    // as 622 may be represented by a different number in the company's chart.
    const std::string expected =
        *c.account ? resolveProposedAccount(c.account, chartFromJson(session["pcg"])) : std::string();
    EXPECT_EQ(counterpart(e), expected) << c.name;
    EXPECT_EQ(label(e), c.label) << c.name;
  }
}

// The tax office's name catches a tax payment only when no built-in rule knows the tax itself.
TEST(Categorise, HoldingAccountRuleComesAfterEveryOtherBuiltInRule) {
  struct Case {
    const char* regime;
    std::string name;
    std::string memo;
    double amount;
    const char* account;
    const char* ruleId;  // the tester's winner
  };
  // The rows put the tax office's name beside the name of a tax, in the bank name or in the memo.
  // In the second row the name alone, "PRLV SEPA DGFIP", would suit the holding rule, but the memo
  // names the property tax, so b-tf must win before the holding rule is considered.
  const std::vector<Case> cases = {
      {"sci_is", "PRLV TAXE FONCIERE DGFIP", "", -1100, "635100", "b-tf"},
      {"sci_is", "PRLV SEPA DGFIP", "TAXE FONCIERE 2025 AVIS 123", -1100, "635100", "b-tf"},  // the memo knows
      {"sci_ir_foncier", "PRLV TAXE FONCIERE FINANCES PUBLIQUES", "", -800, "635100", "b-tf"},
      {"foncier_direct_ir", "IMPOT.GOUV TAXE FONCIERE", "", -800, "635100", "b-tf"},
      {"sci_is", "PRLV DGFIP CFE 2025", "", -412, "6311", "b-cfe"},
      {"sci_is", "TRESOR PUBLIC COTISATION FONCIERE", "", -412, "6311", "b-cfe"},
      {"sci_is", "VIR DGFIP ACOMPTE IS 03/2025", "", -1500, "444", "b-acompte-is"},
      {"sci_is", "PRLV DGFIP IMPOT REVENUS 2024", "", -300, "447", "b-impots"},  // an unknown tax: still caught
      {"sci_is", "VIR DGFIP REMBOURSEMENT", "", 120, "447", "b-impots"},
      {"sas_commercial_is", "PRLV DGFIP TVA 03/2025", "", -2000, "447", "b-impots"},
      // The commercial pack has no rule for this tax: the holding account keeps it.
      {"sas_commercial_is", "PRLV TAXE FONCIERE DGFIP", "", -1100, "447", "b-impots"},
  };
  for (const auto& c : cases) {
    const Json session = company(c.regime);
    Json t = tx(c.name, c.amount, c.memo);
    // The same line goes through both paths: the categoriser, which receives name and memo as
    // separate fields, and the rule tester below, which receives them joined as one text plus a
    // direction. They must agree on the winner.
    EXPECT_EQ(counterpart(categorise(session, t)),
              resolveProposedAccount(c.account, chartFromJson(session["pcg"])))
        << c.name;
    const Json tested = testRules(session, c.name + " " + c.memo, c.amount < 0 ? "debit" : "credit").toJson();
    // In the JSON form the winner is an index into the rules array. It has to be a number before
    // it is used as an index on the next line.
    ASSERT_TRUE(tested["winner"].is_number()) << c.name;
    EXPECT_EQ(tested["rules"][tested["winner"].get<int>()]["id"], c.ruleId) << c.name;
  }
  // User rules still go first, the holding account included.
  const Json mine = company("sci_is", Json::array({userRule("r_1", "dgfip", "447000", "Impôts à ventiler")}));
  EXPECT_EQ(label(categorise(mine, tx("PRLV TAXE FONCIERE DGFIP", -1100))), "Impôts à ventiler");
  EXPECT_EQ(testRules(mine, "PRLV TAXE FONCIERE DGFIP", "debit").verdict,
            "✓ Appliquée : Impôts à ventiler → 447000 (règle perso)");
  // A direction that blocks the specific rule leaves the holding one.
  const Json creditOnly =
      company("sci_is", Json::array({userRule("r_1", "taxe fonciere", "635100", "TF", {{"sens", "credit"}})}));
  // The user rule takes credits only, so it drops out for a debit and the built-in property tax
  // rule applies. Both lead to 635100, so it is the label and the words "règle intégrée" that show
  // which one won.
  EXPECT_EQ(testRules(creditOnly, "PRLV TAXE FONCIERE DGFIP", "debit").verdict,
            "✓ Appliquée : Taxe foncière → 635100 (règle intégrée)");
}

TEST(BankEntryLabel, BankTextWithTheLabelOfTheRuleThatStillHolds) {
  const Json loans = Json::array({Json{{"id", "p1"}, {"label", "Prêt CA"}, {"compteEmprunt", "164200"}}});
  const Json session = company("sci_is", Json::array({userRule("r_1", "martin", "622600", "Honoraires Martin")}), loans);
  // Built once for the session and used for every case: it knows the labels and accounts of the
  // built-in rules, the user rule and the loan, and it tells from them whether an entry's label
  // still fits its account.
  const BankEntryLabels labels(session);
  struct Case {
    std::string label;
    const char* account;
    std::string name, memo;
    const char* source;
    std::string shown;
  };
  // The shown text is the label, a dash, then the bank name and memo. A rule's or loan's label is
  // dropped once the entry sits on another account: "Impôts (à préciser)" survives on 447000 but
  // not on 635100. A label that belongs to no rule is kept whatever the account. Text already
  // present on either side is not repeated.
  const std::vector<Case> cases = {
      {"Loyer perçu", "706", "VIR SEPA M DUPONT", "LOYER 03/2025", "", "Loyer perçu — VIR SEPA M DUPONT LOYER 03/2025"},
      {"Impôts (à préciser)", "447000", "PRLV DGFIP", "", "", "Impôts (à préciser) — PRLV DGFIP"},
      {"Impôts (à préciser)", "635100", "PRLV DGFIP", "TAXE FONCIERE", "", "PRLV DGFIP TAXE FONCIERE"},  // stale
      {"Honoraires Martin", "622600", "VIR MARTIN", "", "", "Honoraires Martin — VIR MARTIN"},
      {"Honoraires Martin", "615000", "VIR MARTIN", "", "", "VIR MARTIN"},  // a user rule's label, stale too
      {"Échéance prêt « Prêt CA »", "164200", "PRLV PRET", "", "", "Échéance prêt « Prêt CA » — PRLV PRET"},
      {"Échéance prêt « Prêt CA »", "627000", "PRLV PRET", "", "", "PRLV PRET"},
      {"Frais bancaires", "627000", "FRAIS BANCAIRES MARS", "", "", "FRAIS BANCAIRES MARS"},  // already in the text
      {"Électricité", "606100", "PRLV ELECTRICITE", "", "", "PRLV ELECTRICITE"},             // accents aside
      {"VIR LOYER MARS — M. Dupont", "706", "VIR LOYER MARS", "", "", "VIR LOYER MARS — M. Dupont"},
      {"", "706", "VIR LOYER", "LOYER", "", "VIR LOYER"},  // the memo says nothing more
      {"Saisi à la main", "616000", "", "CONTRAT 12", "", "Saisi à la main — CONTRAT 12"},
      {"Achat", "606400", "", "", "", "Achat"},
      {"Facture 12", "606400", "Facture 12", "P0042", "fec", "Facture 12"},  // a FEC's memo is its piece
  };
  for (const auto& c : cases) {
    // The counterpart account is the only part of the lines that changes from case to case; the
    // amounts are fixed at 10 and have no bearing on the expected text.
    const Json entry{{"label", c.label},
                     {"source", c.source},
                     {"lines", Json::array({Json{{"account", c.account}, {"debit", 10}, {"credit", 0}},
                                            Json{{"account", "512001"}, {"debit", 0}, {"credit", 10}}})}};
    EXPECT_EQ(labels.shown(entry, Json{{"name", c.name}, {"memo", c.memo}}), c.shown) << c.label << " / " << c.name;
  }
}

TEST(Categorise, ProposalIsTheSimpleEntryOnTheBank) {
  const auto e = categorise(company("sci_is"), tx("VIR SEPA M DUPONT LOYER MARS", 750));
  ASSERT_TRUE(e);
  // The debit line comes first. For 750 received, that is the bank; for money paid out, as in the
  // 512000 check below, the bank is the credit and therefore sits at index 1.
  EXPECT_EQ((*e)["lines"], Json::parse(R"([{"account":"512001","debit":750,"credit":0},
                                          {"account":"706","debit":0,"credit":750}])"));
  // A proposal starts with a null validation date. Applying a rule never counts as validating the
  // entry.
  EXPECT_TRUE((*e)["validated"].is_null());
  // Without a bank account, 512000.
  const Json session = company("sci_is");
  Categoriser c(session);
  // An empty bank account number falls back to 512000. The payment is a debit of the charge and a
  // credit of the bank, hence index 1.
  EXPECT_EQ(c.categorise(tx("PRLV TAXE FONCIERE", -10), "")->at("lines")[1]["account"], "512000");
}

TEST(Categorise, OrderLoansThenUserRulesThenPacks) {
  // The patterns overlap on purpose. "VIR DUPONT LOYER MARS" matches both r_1 and r_2, and the
  // position in the list decides, so r_1 gives the label. r_3 also matches any text with "pret",
  // which lets the loan be tested against it.
  const Json rules = Json::array({userRule("r_1", "loyer", "708000", "Loyer meublé"),
                                  userRule("r_2", "loyer|dupont", "706", "Loyer nu"),
                                  userRule("r_3", "pret", "627000", "Banque")});
  // The loan's pattern includes its number. "ECHEANCE PRET 0042" goes to the loan, while 0043
  // misses it and reaches the user rule "pret", which in turn comes before the built-in loan rule.
  const Json loans = Json::array({Json{{"id", "pret_1"}, {"label", "Prêt Crédit Agricole"}, {"pattern", "PRET 0042"}}});
  const Json session = company("sci_is", rules, loans);
  struct Case {
    std::string name;
    double amount;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"VIR DUPONT LOYER MARS", 750, "Loyer meublé"},  // the first user rule wins over the second and the pack
      {"VIR DUPONT", 750, "Loyer nu"},
      {"ECHEANCE PRET 0042", -900, "Échéance prêt « Prêt Crédit Agricole »"},  // the loan before user rules
      {"ECHEANCE PRET 0043", -900, "Banque"},
  };
  for (const auto& c : cases) EXPECT_EQ(label(categorise(session, tx(c.name, c.amount))), c.label) << c.name;
  // The memo is tested on its own when the name does not match.
  EXPECT_EQ(label(categorise(session, tx("VIR SEPA", 750, "LOYER AVRIL"))), "Loyer meublé");
}

TEST(Categorise, DirectionAndExcludedMovements) {
  // The first two rules share one pattern, so only their direction can separate them. The third
  // accepts both directions but lists a movement type it must not take.
  const Json rules = Json::array({userRule("r_d", "boutique", "627000", "Sortie", {{"sens", "debit"}}),
                                  userRule("r_c", "boutique", "706", "Entrée", {{"sens", "credit"}}),
                                  userRule("r_x", "psp", "471", "PSP", {{"exclureMouvements", {"payout"}}})});
  const Json session = company("sci_is", rules);
  struct Case {
    double amount;
    const char* type;
    const char* name;
    const char* label;
  };
  // Direction comes from the sign of the amount: -0.01 is a debit, while 0 and 12 are credits. The
  // two PSP rows have the same name and amount, so the movement type alone makes the second one
  // fail.
  const std::vector<Case> cases = {
      {-0.01, "", "BOUTIQUE", "Sortie"},
      {0, "", "BOUTIQUE", "Entrée"},  // zero is not money going out
      {12, "", "BOUTIQUE", "Entrée"},
      {-5, "debit", "PSP", "PSP"},
      {-5, "payout", "PSP", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label(categorise(session, tx(c.name, c.amount, "", c.type))), c.label) << c.name << " " << c.amount;
  // The commercial pack: a provider payout is not an unsorted sale.
  const Json sas = company("sas_commercial_is");
  EXPECT_EQ(counterpart(categorise(sas, tx("VIREMENT STRIPE", 300, "", "credit"))), "471");
  // Only the movement type differs from the line above. With the provider rule excluded, no other
  // rule of the pack picks the line up, so there is no proposal at all.
  EXPECT_FALSE(categorise(sas, tx("VIREMENT STRIPE", 300, "", "payout")));
  // A positive premium refund is not an insurance charge.
  EXPECT_FALSE(categorise(company("sci_is"), tx("MAAF REMBOURSEMENT", 45)));
}

TEST(Categorise, ChargeOrAssetQuestionAboveThresholds) {
  struct Case {
    const char* name;
    double amount;
    bool asked;
    double base;
  };
  // Works are compared with 600 as paid, furniture with 500 excluding VAT. For furniture at 600.01
  // the base is 600.01 / 1.20 = 500.01, just over; 600.00 gives exactly 500 and is not asked, so
  // the limit itself is not over. 600.004 is 600.00 to the cent. The 700 row is a positive amount:
  // size counts, not direction.
  const std::vector<Case> cases = {
      {"CB CASTORAMA", -600.00, false, 0},   {"CB CASTORAMA", -600.01, true, 600.01},
      {"CB CASTORAMA", -600.004, false, 0},  {"CB LEROY MERLIN", 700, true, 700},
      {"CB IKEA", -600.00, false, 0},        {"CB IKEA", -600.01, true, 500.01},
      {"CB IKEA", -550, false, 0},
  };
  for (const auto& c : cases) {
    const auto e = categorise(company("sci_is"), tx(c.name, c.amount));
    ASSERT_TRUE(e) << c.name;
    // A line below the threshold may have no meta key, so its presence is tested before looking
    // inside.
    const bool asked = e->contains("meta") && (*e)["meta"].contains("arbitrageNature");
    EXPECT_EQ(asked, c.asked) << c.name << " " << c.amount;
    if (!asked) continue;
    const Json& q = (*e)["meta"]["arbitrageNature"];
    // An exact comparison works because the base is already rounded to the cent: 600.01 / 1.20 is
    // 500.00833 before rounding.
    EXPECT_EQ(q["base"].get<double>(), c.base);
    EXPECT_EQ(q["compteImpute"], "615000");
    // The nature decides the wording, the threshold and the rule id together. The account stays
    // 615000 in both cases: the question accompanies the proposal and does not change where it is
    // booked.
    EXPECT_EQ(q["question"], q["nature"] == "travaux" ? "Entretien ou immobilisation ?" : "Charge ou immobilisation ?");
    EXPECT_EQ(q["seuil"].get<double>(), q["nature"] == "travaux" ? 600 : 500);
    EXPECT_EQ(q["ruleId"], q["nature"] == "travaux" ? "b-materiaux" : "b-mobilier");
  }
}

// Furniture is compared without the VAT of the rule's own rate: 540 at 5.5 % is 511.85 excluding VAT (asked),
// 540 at the default 20 % is 450 (not asked).
TEST(Categorise, ChargeOrAssetQuestionTakesTheRulesVatRate) {
  // A user rule raises the question too when it carries an arbitrage key. The two rules share
  // account and nature and are tried with the same amount, so the VAT rate is the only thing that
  // can explain different answers.
  const Json reduced = userRule("r_lit", "MEDICAL", "615000", "Lit", Json{{"arbitrage", "mobilier"}, {"tvaRate", 5.5}});
  const Json plain = userRule("r_std", "MEUBLES", "615000", "Meubles", Json{{"arbitrage", "mobilier"}});
  const Json session = company("sci_is", Json::array({reduced, plain}));
  const auto asked = categorise(session, tx("LIT MEDICAL", -540));
  ASSERT_TRUE(asked && asked->contains("meta"));
  EXPECT_DOUBLE_EQ((*asked)["meta"]["arbitrageNature"]["base"].get<double>(), 511.85);
  EXPECT_EQ((*asked)["meta"]["arbitrageNature"]["ruleId"], "r_lit");
  const auto notAsked = categorise(session, tx("MEUBLES DURAND", -540));
  ASSERT_TRUE(notAsked);
  // When nothing is asked, the meta key is absent altogether rather than present and empty.
  EXPECT_FALSE(notAsked->contains("meta"));
}

TEST(Categorise, LoanInstalmentSplitFromItsMemo) {
  // Loans are tried in list order. The line naming both "ECH PRET" and "BNP" matches the second
  // and third, and goes to the second. The first has an unclosed parenthesis and must not stop the
  // ones after it from being tried.
  const Json loans = Json::array(
      {Json{{"id", "pret_a"}, {"label", "Prêt LCL"}, {"pattern", "(unclosed"}},  // does not compile: skipped
       Json{{"id", "pret_b"}, {"label", "Prêt BNP"}, {"pattern", "bnp"}},          // no split, money in: next loan
       Json{{"id", "pret_c"},
            {"label", "Prêt CA"},
            {"pattern", "ECH PRET"},
            {"bienId", "bien_1"},
            {"compteInterets", "661600"}}});
  const Json session = company("sci_is", Json::array(), loans);
  // No-break spaces stand before the colon and inside the number, so "1 234,56" has to be read as
  // 1234.56. Principal and interest, 1234.56 + 100.00, add up to the 1334.56 paid.
  const std::string memo = "CAPITAL AMORTI" + kNbsp + ": 1" + kNbsp + "234,56 INTÉRÊTS : 100,00";
  auto e = categorise(session, tx("ECH PRET BNP 0042", -1334.56, memo));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["label"], "Échéance prêt « Prêt BNP »");  // the split comes first for a matching loan
  EXPECT_EQ((*e)["linkedPretId"], "pret_b");

  // Money in without a split: each matching loan passes, and no rule takes it either.
  EXPECT_FALSE(categorise(session, tx("ECH PRET 0042 BNP", 1334.56, "REMBOURSEMENT")));

  // Without "BNP" in the name only the third loan matches, so the entry carries that loan's id and
  // its property.
  e = categorise(session, tx("ECH PRET 0042", -1334.56, memo));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["label"], "Échéance prêt « Prêt CA »");
  EXPECT_EQ((*e)["linkedPretId"], "pret_c");
  EXPECT_EQ((*e)["bienId"], "bien_1");
  const Chart chart = chartFromJson(session["pcg"]);
  // The loan has no principal account of its own, so the principal goes to the default 164100,
  // while interest goes to the 661600 set on the loan. Both pass through the company's chart. The
  // debits come first and the bank closes the entry with the full payment.
  EXPECT_EQ((*e)["lines"], (Json::array({Json{{"account", resolveProposedAccount("164100", chart)}, {"debit", 1234.56},
                                              {"credit", 0}},
                                         Json{{"account", resolveProposedAccount("661600", chart)}, {"debit", 100},
                                              {"credit", 0}},
                                         Json{{"account", "512001"}, {"debit", 0}, {"credit", 1334.56}}})));

  // "12/240" is an instalment number, not a split. A loan matched by its pattern is still
  // proposed, with the whole 900 on a single debit line.
  e = categorise(session, tx("ECH PRET 0042", -900, "ECHEANCE 12/240"));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["lines"].size(), 2u);
  EXPECT_EQ((*e)["lines"][0]["debit"], 900);
}

TEST(Categorise, SplitLoanRuleNeedsAMemoSplit) {
  // Neither loan has a pattern, so the entry can only come from the built-in loan rule. It is
  // nevertheless linked to pret_1 and its property, and not to the loan marked "direct-notaire".
  const Json loans = Json::array({Json{{"id", "pret_1"}, {"label", "Prêt"}, {"bankAccountId", "bank_1"},
                                       {"compteEmprunt", "164000"}, {"bienId", "bien_9"}},
                                  Json{{"id", "pret_2"}, {"label", "Notaire"}, {"bankAccountId", "direct-notaire"}}});
  const Json session = company("sci_is", Json::array(), loans);
  // The memo mixes a decimal point with decimal commas. 250.00 + 60.50 + 10.00 = 320.50, the
  // amount paid, which gives three debit lines and one bank credit, four in all.
  const auto e = categorise(session, tx("PRLV ECHEANCE PRET", -320.5,
                                        "CAPITAL AMORTI 250.00 INTERETS 60,50 ASSURANCE 10,00"));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["label"], "Échéance prêt");
  EXPECT_EQ((*e)["linkedPretId"], "pret_1");
  EXPECT_EQ((*e)["bienId"], "bien_9");
  ASSERT_EQ((*e)["lines"].size(), 4u);
  EXPECT_EQ((*e)["lines"][3]["credit"], 320.5);
  // No split in the memo: the rule is passed over, and nothing else matches.
  EXPECT_FALSE(categorise(session, tx("PRLV ECHEANCE PRET", -320.5, "MENSUALITE 12")));
}

TEST(Categorise, LineByLineFollowsRuleChanges) {
  // Both sessions use the id r_1 with different content. Anything kept between calls must
  // therefore depend on the rules themselves and not on their ids, or the second call would answer
  // with the first session's rule. Returning to the first session at the end checks the other way
  // round.
  const Json first = company("sci_is", Json::array({userRule("r_1", "etude", "622", "Étude")}));
  const Json second = company("sci_is", Json::array({userRule("r_1", "etude", "627000", "Banque"),
                                                     userRule("r_2", "notaire", "622", "Notaire")}));
  const Json t = tx("VIR ETUDE NOTAIRE", -10);
  EXPECT_EQ(label(categorizeBankLine(first, t, "bank_1", "512001")), "Étude");
  EXPECT_EQ(label(categorizeBankLine(second, t, "bank_1", "512001")), "Banque");
  EXPECT_EQ(label(categorizeBankLine(company("sci_is"), t, "bank_1", "512001")),
            "Acompte versé au notaire (acquisition en cours)");
  EXPECT_EQ(label(categorizeBankLine(first, t, "bank_1", "512001")), "Étude");
}

TEST(Categorise, CostlyUserPatternIsReportedAndPassedOver) {
  // On 40 a's and a b, the first rule runs into the matching bound. The second finds "aaaa" at
  // once, which shows that the bound on one rule does not use up the chance of those after it.
  const Json rules = Json::array({userRule("r_slow", "(a+)+$", "627000", "Lent"),
                                  userRule("r_ok", "aaaa", "622", "Rapide")});
  const Json session = company("sci_is", rules);
  // One instance is kept for both lines, because the issue list belongs to it: the second line
  // hits the same bound and must add nothing.
  Categoriser c(session);
  const auto e = c.categorise(tx(std::string(40, 'a') + "b", -10), "512001");
  EXPECT_EQ(label(e), "Rapide");
  ASSERT_EQ(c.issues().size(), 1u);
  EXPECT_EQ(c.issues()[0].ruleId, "r_slow");
  EXPECT_EQ(c.issues()[0].message, kRegexLimitMessage);
  c.categorise(tx(std::string(40, 'a') + "c", -10), "512001");
  EXPECT_EQ(c.issues().size(), 1u);  // once per rule
}

TEST(Categorise, CaseInsensitiveAccentedUserRule) {
  // The second rule overrides the default flags with an empty value. The accented pattern then
  // matches "CAFÉ" but not "café", while the first rule folds "é" with "É".
  const Json session = company("sci_is", Json::array({userRule("r_e", "électricité", "606100", "Élec"),
                                                      userRule("r_x", "CAFÉ", "625700", "Café", {{"flags", ""}})}));
  EXPECT_EQ(label(categorise(session, tx("PRLV ÉLECTRICITÉ DE STRASBOURG", -50))), "Élec");
  EXPECT_EQ(label(categorise(session, tx("CB CAFÉ DE LA GARE", -5))), "Café");
  EXPECT_EQ(label(categorise(session, tx("CB café de la gare", -5))), "");  // stored without i: case counts
}

// ---------------------------------------------------------------------------------------------------------

TEST(RuleTester, VerdictAndOtherMatches) {
  const Json session = company("sci_is", Json::array({userRule("r_1", "edf", "606100", "Énergie perso")}));
  RuleTest t = testRules(session, "VIR EDF FACT 2026-03 — 145.20€", "debit");
  // The verdict names the winner, its account and whether it is a user rule or a built-in one.
  // Other rules that match the text are listed apart, so an owner can see what the winner is
  // hiding.
  EXPECT_EQ(t.verdict, "✓ Appliquée : Énergie perso → 606100 (règle perso)");
  EXPECT_EQ(t.others, "Aussi en correspondance, sans effet : Électricité / Gaz");

  t = testRules(session, "PRLV MAAF ASSURANCES", "credit");
  EXPECT_EQ(t.verdict, "Aucune règle ne s'applique → écriture non pré-remplie à l'import OFX.");
  // The insurance rule matches the text but takes debits only. It is listed with its reason, and
  // the winner stays empty.
  EXPECT_EQ(t.others, "Aussi en correspondance, sans effet : Assurance (mauvais sens)");
  ASSERT_FALSE(t.winner);

  t = testRules(company("sci_is"), "ECHEANCE PRET IMMO", "debit");
  // The built-in loan rule has no single account to show, so the verdict says "split prêt" in its
  // place.
  EXPECT_EQ(t.verdict, "✓ Appliquée : Échéance prêt → split prêt (règle intégrée)");
  const Json j = t.toJson();
  EXPECT_EQ(j["rules"][j["winner"].get<int>()]["id"], "b-pret");
}

// ---------------------------------------------------------------------------------------------------------
// Operations on a company.

struct Books {
  std::unique_ptr<ids::Rng> rng = ids::seededRng(5);
  OpContext ctx{kNow, "2025-06-15", *rng};
  Author me;
  Workspace ws;
  std::string id;

  Books() {
    NewCompany input;
    input.denomination = "SCI Les Tilleuls";
    auto created = createCompany(Workspace{}, input, ctx);
    ws = created.value().workspace;
    id = created.value().id;
    edit([](Json& r) {
      Json txs = Json::array();
      const std::vector<std::pair<std::string, double>> lines = {
          {"VIR SEPA ETUDE DURAND", -300},   // no entry
          {"VIR SEPA ETUDE MARTIN", -200},   // a hand-edited entry, not validated
          {"VIR SEPA ETUDE PETIT", -100},    // validated
          {"VIR SEPA ETUDE BERNARD", -50},   // an entry without lines, with a document
          {"VIR SEPA ETUDE ROBERT", -25}};   // dated in a closed year
      // Ids follow the position, T0 to T4, and entries are keyed by bank account id and line id,
      // as in "bank_1::T1". Only the last line is dated 2024, inside the year closed below.
      for (std::size_t i = 0; i < lines.size(); ++i)
        txs.push_back(Json{{"fitid", "T" + std::to_string(i)},
                           {"date", i == 4 ? "20240310" : "20250310"},
                           {"name", lines[i].first},
                           {"memo", ""},
                           {"amount", lines[i].second},
                           {"type", "debit"}});
      r["bankAccounts"] = Json::array({Json{{"id", "bank_1"}, {"compte", "512001"}, {"label", "Banque"},
                                            {"parsed", {{"transactions", txs}}}}});
      // A split no rule would produce: 120 + 80 debited against 200 from the bank. If automatic
      // booking replaced it, the loss of the third line would show.
      r["ecritures"]["bank_1::T1"] = Json{{"label", "Saisi à la main"}, {"validated", nullptr},
                                          {"lines", Json::array({Json{{"account", "622"}, {"debit", 120}, {"credit", 0}},
                                                                 Json{{"account", "6226"}, {"debit", 80}, {"credit", 0}},
                                                                 Json{{"account", "512001"}, {"debit", 0}, {"credit", 200}}})}};
      r["ecritures"]["bank_1::T2"] = Json{{"label", "Validée"}, {"validated", "20250401"},
                                          {"lines", Json::array({Json{{"account", "622"}, {"debit", 100}, {"credit", 0}},
                                                                 Json{{"account", "512001"}, {"debit", 0}, {"credit", 100}}})}};
      // The entry exists but has no lines, so nobody has booked it. It does hold a document, which
      // has to survive when lines are filled in.
      r["ecritures"]["bank_1::T3"] = Json{{"label", ""}, {"validated", nullptr}, {"lines", Json::array()},
                                          {"pieces", Json::array({"doc_1"})}};
      r["closedExercises"]["2024"] = Json{{"closedAt", "2025-02-01T00:00:00.000Z"},
                                          {"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}};
      // A pack account the chart lacks.
      Json pcg = Json::array();
      // Account 6262 is taken out so that the built-in telephone rule points at an account the
      // chart lacks, and a run that uses it has to add it.
      for (const auto& a : r["pcg"])
        if (a["num"] != "6262") pcg.push_back(a);
      r["pcg"] = pcg;
    });
  }
  // The reference points into the current workspace. edit() or a new value for ws can destroy the
  // record behind it, so tests copy what they want to compare later.
  const store::Record& session() const { return ws.find(id)->record; }
  template <typename F>
  void edit(F fn) {
    // Sessions are held as shared constant objects, so a change is made on a JSON copy and a new
    // session takes the old one's place. Another workspace sharing the old session does not see
    // the change.
    Json r = ws.find(id)->record.toJson();
    fn(r);
    for (auto& s : ws.sessions)
      if (s->id == id) s = std::make_shared<const store::Session>(store::Session{id, r});
  }
};

TEST(Recategorise, NeverRunsWithoutUserRules) {
  Books b;
  auto r = recategorise(b.ws, b.id, b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  // Having no user rules is not a failure: the result is ok, and ran tells the caller that nothing
  // was attempted.
  EXPECT_FALSE(r.value().ran);
  EXPECT_TRUE(r.value().updated.empty());
}

TEST(Recategorise, FillsOnlyLinesNobodyBooked) {
  Books b;
  // The fields of NewRule are pattern, account, label, property, unit and direction, with an
  // optional seventh for plain words. Adding returns the new workspace and the new rule's id; b.ws
  // keeps its old value until it is assigned.
  auto added = addRule(b.ws, b.id, NewRule{"etude", "622", "", "", "", ""}, b.me, b.ctx);
  ASSERT_TRUE(added.ok()) << added.refusal().message;
  b.ws = added.value().first;
  b.edit([](Json& r) {  // and a pack rule whose account the chart lacks
    r["bankAccounts"][0]["parsed"]["transactions"].push_back(Json{{"fitid", "T9"}, {"date", "20250311"},
                                                                  {"name", "PRLV SEPA FREE MOBILE"}, {"amount", -19.99}});
  });
  const Json before = b.session()["ecritures"];
  auto r = recategorise(b.ws, b.id, b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  const auto& report = r.value();
  EXPECT_TRUE(report.ran);
  // T9 matches no user rule and is booked by the built-in telephone rule: a user rule is needed
  // for the run to start, but the packs take part once it does. The keys come in the order of the
  // bank lines.
  EXPECT_EQ(report.updated, (std::vector<std::string>{"bank_1::T0", "bank_1::T3", "bank_1::T9"}));
  const Json& after = report.workspace.find(b.id)->record.toJson();
  const Json& e = after["ecritures"];
  EXPECT_EQ(e["bank_1::T1"], before["bank_1::T1"]);  // typed by hand: untouched
  EXPECT_EQ(e["bank_1::T2"], before["bank_1::T2"]);  // validated: untouched
  EXPECT_FALSE(e.contains("bank_1::T4"));            // closed year
  EXPECT_EQ(e["bank_1::T0"]["lines"][0]["account"], "622");
  // The entry records that a rule made it, which distinguishes it from entries typed or chosen by
  // a person.
  EXPECT_EQ(e["bank_1::T0"]["par"]["via"], "regle");
  EXPECT_EQ(e["bank_1::T3"]["pieces"], Json::array({"doc_1"}));  // what was attached stays
  EXPECT_EQ(e["bank_1::T3"]["lines"].size(), 2u);
  EXPECT_EQ(e["bank_1::T9"]["lines"][0]["account"], "6262");
  // Only the missing account is reported. 622 was used too, but the chart already had it.
  EXPECT_EQ(report.accountsAdded, std::vector<std::string>{"6262"});
  bool inChart = false;
  for (const auto& a : after["pcg"]) inChart = inChart || a["num"] == "6262";
  EXPECT_TRUE(inChart);

  // Run again: everything booked now stays as it is.
  auto again = recategorise(report.workspace, b.id, b.me, b.ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().updated.empty());
}

TEST(Recategorise, NamesThePartnerOfAnAssociateAccountLine) {
  Books b;
  // The pattern reaches T0 by "DURAND" and T3 by "BERNARD", and both go to the associate account.
  // The matcher below knows only the first, which separates the two outcomes.
  auto added = addRule(b.ws, b.id, NewRule{"durand|bernard", "4551", "", "", "", ""}, b.me, b.ctx);
  ASSERT_TRUE(added.ok());
  const PartnerMatcher partnerOf = [](const Json& t) -> std::optional<std::string> {
    if (t["name"].get<std::string>().find("DURAND") != std::string::npos) return "Paul Durand";
    return std::nullopt;
  };
  auto r = recategorise(added.value().first, b.id, b.me, b.ctx, partnerOf);
  ASSERT_TRUE(r.ok());
  const Json& e = r.value().workspace.find(b.id)->record["ecritures"];
  EXPECT_EQ(e["bank_1::T0"]["associeName"], "Paul Durand");
  // When no partner is recognised the line is still booked on 4551, and the name key is left out
  // rather than stored empty.
  EXPECT_FALSE(e["bank_1::T3"].contains("associeName"));  // no partner found
  EXPECT_EQ(e["bank_1::T3"]["lines"][0]["account"], "4551");
}

TEST(UserRules, AddAndRemove) {
  Books b;
  struct Refused {
    NewRule rule;
    const char* title;
    const char* message;
  };
  // A blank account counts as missing, just like an empty pattern. A malformed pattern is refused
  // when the rule is added, and the message carries the reason given by the regex check; position
  // 6 is the length of "(etude".
  const std::vector<Refused> refused = {
      {{"", "622", "", "", "", ""}, "Règle incomplète", "Pattern et compte requis."},
      {{"etude", " ", "", "", "", ""}, "Règle incomplète", "Pattern et compte requis."},
      {{"(etude", "622", "", "", "", ""}, "Motif invalide", "Pattern regex invalide : parenthèse fermante manquante (position 6)"},
  };
  for (const auto& c : refused) {
    auto r = addRule(b.ws, b.id, c.rule, b.me, b.ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().title, c.title);
    EXPECT_EQ(r.refusal().message, c.message);
  }
  // A unit is given without a property. The rule is accepted, but the unit is dropped, as the
  // check further down shows.
  auto a = addRule(b.ws, b.id, NewRule{"etude", "622", "", "", "lot_1", "debit"}, b.me, b.ctx);
  ASSERT_TRUE(a.ok());
  // The special account for split loans has no entry in the chart to take a label from, so an
  // empty label becomes "Échéance prêt". With a property given, the unit is kept this time.
  auto c = addRule(a.value().first, b.id, NewRule{"pret", "__SPLIT_LOAN__", "", "bien_1", "lot_1", ""}, b.me, b.ctx);
  ASSERT_TRUE(c.ok());
  const Json rules = c.value().first.find(b.id)->record["rules"];
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["id"], a.value().second);
  EXPECT_EQ(rules[0]["id"].get<std::string>().rfind("r_", 0), 0u);
  EXPECT_EQ(rules[0]["flags"], "i");
  // An empty label is replaced by the account's label in the company's chart.
  EXPECT_EQ(rules[0]["label"], accountLabel("622", chartFromJson(b.session()["pcg"])));
  EXPECT_EQ(rules[0]["sens"], "debit");
  EXPECT_FALSE(rules[0].contains("lotId"));  // a unit only with a property
  // A rule typed by a person is marked "saisie", whereas entries made by rules are marked "regle".
  EXPECT_EQ(rules[0]["par"]["via"], "saisie");
  EXPECT_EQ(rules[1]["label"], "Échéance prêt");
  EXPECT_EQ(rules[1]["bienId"], "bien_1");
  EXPECT_EQ(rules[1]["lotId"], "lot_1");
  EXPECT_EQ(addRuleUndoLabel("Honoraires"), "Ajout règle auto-catégorisation « Honoraires »");
  EXPECT_EQ(removeRuleUndoLabel("Honoraires"), "Suppression règle « Honoraires »");

  auto removed = removeRule(c.value().first, b.id, a.value().second);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value().find(b.id)->record["rules"].size(), 1u);
  // Removing an id that is no longer there is refused, not quietly accepted.
  EXPECT_FALSE(removeRule(removed.value(), b.id, a.value().second).ok());
}

TEST(UserRules, EditReorderAndStamps) {
  Books b;
  auto a = addRule(b.ws, b.id, NewRule{"etude", "622", "", "", "", ""}, b.me, b.ctx);
  auto c = addRule(a.value().first, b.id, NewRule{"loyer", "706", "", "", "", ""}, b.me, b.ctx);
  ASSERT_TRUE(c.ok());
  const std::string first = a.value().second, second = c.value().second;
  const Json before = c.value().first.find(b.id)->record["rules"];

  // A later change stamps only the rule it changed.
  OpContext later{kNow + 60000, "2025-06-15", *b.rng};
  auto edited = editRule(c.value().first, b.id, second, NewRule{"loyers?", "706", "Loyers", "", "", "credit"}, b.me, later);
  ASSERT_TRUE(edited.ok()) << edited.refusal().message;
  const Json rules = edited.value().find(b.id)->record["rules"];
  // The whole rule is compared, stamp included: editing one rule must not touch its neighbours.
  EXPECT_EQ(rules[0], before[0]);
  EXPECT_EQ(rules[1]["id"], second);
  EXPECT_EQ(rules[1]["pattern"], "loyers?");
  EXPECT_EQ(rules[1]["sens"], "credit");
  EXPECT_NE(rules[1]["par"]["at"], before[1]["par"]["at"]);
  // Editing refuses an unknown id instead of adding a rule, and it applies the same pattern check
  // as adding does.
  EXPECT_FALSE(editRule(c.value().first, b.id, "r_gone", NewRule{"x", "622", "", "", "", ""}, b.me, later).ok());
  EXPECT_EQ(editRule(c.value().first, b.id, second, NewRule{"(", "622", "", "", "", ""}, b.me, later).refusal().title,
            "Motif invalide");

  auto reordered = reorderRules(edited.value(), b.id, {second, first});
  ASSERT_TRUE(reordered.ok());
  const Json after = reordered.value().find(b.id)->record["rules"];
  EXPECT_EQ(after[0], rules[1]);  // moved, stamps kept
  EXPECT_EQ(after[1], rules[0]);
  // The list must name each existing rule exactly once. A missing id, a repeated one and an
  // unknown one are refused alike, so an order prepared from an outdated list cannot lose a rule.
  for (const auto& ids : std::vector<std::vector<std::string>>{{first}, {first, first}, {first, "r_x"}})
    EXPECT_EQ(reorderRules(edited.value(), b.id, ids).refusal().code, "ORDRE_PERIME");

  // Bookkeeping keys do not count as a change.
  Json touched = after;
  touched[0]["hitCount"] = 3;
  touched[0]["lastUsedAt"] = "2025-07-01T00:00:00.000Z";
  // The date passed in is years away from the stored stamp. Were the usage counters taken for a
  // change, it would appear in the rule's par.
  const Json stamped = stampRuleChanges(after, touched, b.me, "2030-01-01T00:00:00.000Z");
  EXPECT_EQ(stamped[0]["par"], after[0]["par"]);
}

TEST(RuleProposal, CounterpartKeys) {
  // The key is the name in capitals without the leading payment word, dates, longer numbers and
  // punctuation. "VIR N° 4521 REF: DUPONT-MARTIN" loses VIR, the number and its markers and keeps
  // "DUPONT MARTIN", while the short 12 of "NO 12" stays. The key is cut at 30 characters, and a
  // space that falls at the cut is kept. If nothing is left, a fixed placeholder is used.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PRLV SEPA FREE MOBILE 123456789", "SEPA FREE MOBILE"},
      {"prlv sepa free mobile", "SEPA FREE MOBILE"},
      {"CB CARREFOUR 12/03 PARIS", "CARREFOUR PARIS"},
      {"VIR N° 4521 REF: DUPONT-MARTIN", "DUPONT MARTIN"},
      {"VIREMENT DE M. DURAND", "DE M DURAND"},
      {"CARTE*AMAZON.FR**MKTP", "AMAZON FR MKTP"},
      {"PRLVMT SEPA", "PRLVMT SEPA"},  // only the listed words go
      {"NOTE DE FRAIS NO 12", "NOTE DE FRAIS 12"},
      {"VIR 123456", "(sans libellé)"},
      {"", "(sans libellé)"},
      {"ABONNEMENT MENSUEL DU SERVICE DE NETTOYAGE DES PARTIES COMMUNES", "ABONNEMENT MENSUEL DU SERVICE "},
      {"CB  SNCF\xC2\xA0INTERNET   1/2", "SNCF INTERNET"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(counterpartKey(name), key) << name;
  // The slash is escaped along with the usual metacharacters, so the final backslash and slash
  // become three backslashes and a slash. Spaces are left as they are.
  EXPECT_EQ(escapeRegex("A.B (C)*+?^$|[x]{2}\\/"), "A\\.B \\(C\\)\\*\\+\\?\\^\\$\\|\\[x\\]\\{2\\}\\\\\\/");
  EXPECT_TRUE(JsRegex(escapeRegex("SEPA C.D (X)"), "i").matches("PRLV SEPA C.D (X) 1234"));
  EXPECT_EQ(autoRuleUndoLabel("SEPA FREE MOBILE", "6262"), "Création règle auto pour « SEPA FREE MOBILE » → 6262");
}

// Plain words: the owner writes what the label says; accents, case, spacing and metacharacters follow.
TEST(Rules, PlainWordsBuildAnEscapedAccentInsensitivePattern) {
  // Outer spaces are trimmed, inner ones become \s+, and a letter that can carry an accent becomes
  // a class of its variants, whether or not it was typed with one. The classes are in lower case
  // even for a capital E, so the pattern relies on being used with the i flag.
  EXPECT_EQ(containsPattern("  taxe foncière "), "t[aàâäáãå]x[eéèêë]\\s+f[oôöóòõ][nñ][cç][iîïíì][eéèêë]r[eéèêë]");
  EXPECT_EQ(containsPattern("E.D.F (gaz)"), "[eéèêë]\\.D\\.F\\s+\\(g[aàâäáãå]z\\)");
  // Two labels are written as split string literals because a hexadecimal escape takes in every
  // hex digit that follows: without the break, the f of "fonciere" or the E of "ETUDE" would
  // become part of the escape. The "l'étude" row also shows a straight apostrophe matching the
  // typographic one.
  const struct {
    const char* words;
    const char* label;
    bool matched;
  } cases[] = {
      {"taxe foncière", "PRLV DGFIP TAXE FONCIERE 2025", true},
      {"taxe fonciere", "prlv taxe  foncière", true},
      {"TAXE FONCIÈRE", "taxe\xC2\xA0" "fonciere", true},
      {"taxe foncière", "TAXE FONCE", false},
      {"l'étude", "VIR L\xE2\x80\x99" "ETUDE MAITRE X", true},
      {"E.D.F", "EXDXF", false},
      {"C+", "abc+", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsRegex(containsPattern(c.words), "i").matches(c.label), c.matched) << c.words << " / " << c.label;
  // A rule given as words stores the built pattern; a regular expression, when given, wins.
  Books b;
  // The pattern is left empty and the words are given in the seventh field. Only the built pattern
  // is stored in pattern, so matching needs no special case for such a rule.
  auto a = addRule(b.ws, b.id, NewRule{"", "635", "", "", "", "", "taxe foncière"}, b.me, b.ctx);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().first.find(b.id)->record["rules"][0]["pattern"], containsPattern("taxe foncière"));
  auto r = addRule(b.ws, b.id, NewRule{"^taxe", "635", "", "", "", "", "ignored"}, b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().first.find(b.id)->record["rules"][0]["pattern"], "^taxe");
  // Words made only of spaces count as no words, so the rule has no pattern and gets the usual
  // refusal. Otherwise the built pattern would be empty and match any text.
  auto none = addRule(b.ws, b.id, NewRule{"", "635", "", "", "", "", "   "}, b.me, b.ctx);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.refusal().message, "Pattern et compte requis.");
}

// Lines of one counterpart that no rule knows: one bare, one typed by hand, one validated, one with a
// proposal-less empty entry holding a document, one in a closed year; and a line of another counterpart.
struct SameCounterpartBooks : Books {
  SameCounterpartBooks() {
    edit([](Json& r) {
      auto& txs = r["bankAccounts"][0]["parsed"]["transactions"];
      // Each name ends in a different six-digit number. The key drops it, so the five lines share
      // "SEPA BOULANGERIE MARTIN" even though their bank texts differ. The base constructor has
      // already created the lines and entries at this point.
      for (std::size_t i = 0; i < txs.size(); ++i)
        txs[i]["name"] = "PRLV SEPA BOULANGERIE MARTIN " + std::to_string(100000 + i);
      txs.push_back(Json{{"fitid", "T5"}, {"date", "20250312"}, {"name", "PRLV SEPA PRESSING"}, {"amount", -12}});
      txs.push_back(Json{{"fitid", "T6"}, {"date", "20250313"}, {"name", "PRLV SEPA BOULANGERIE MARTIN 99999"},
                         {"amount", -8}});
    });
  }
};

TEST(RuleProposal, OfferedWhenAnotherLineSharesTheCounterpart) {
  SameCounterpartBooks b;
  auto p = proposeRuleFromChoice(b.session(), "bank_1::T0", "6257");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->key, "SEPA BOULANGERIE MARTIN");
  EXPECT_EQ(p->title, "Créer une règle automatique pour « SEPA BOULANGERIE MARTIN » ?");
  // The line the choice was made on is not counted, only the others that accepting would fill.
  EXPECT_EQ(p->count, 2);  // T3 (no lines) and T6; T1 typed, T2 validated, T4 closed year
  // Only the start of the message is compared, so the text after the account number may change
  // freely.
  EXPECT_EQ(p->message.rfind("2 autres opérations de cette contrepartie seront catégorisées en 6257", 0), 0u);

  EXPECT_FALSE(proposeRuleFromChoice(b.session(), "bank_1::T5", "6257"));  // alone with its key
  // A rule is offered only for an ordinary counterpart: neither the split-loan marker nor the bank
  // account itself can be turned into one.
  EXPECT_FALSE(proposeRuleFromChoice(b.session(), "bank_1::T0", "__SPLIT_LOAN__"));
  EXPECT_FALSE(proposeRuleFromChoice(b.session(), "bank_1::T0", "512001"));
  auto ruled = addRule(b.ws, b.id, NewRule{"boulangerie", "607", "", "", "", ""}, b.me, b.ctx);
  EXPECT_FALSE(proposeRuleFromChoice(ruled.value().first.find(b.id)->record, "bank_1::T0", "6257"));  // a rule matches
  // The new name consists only of a payment word, a number and a date, so its key is the
  // placeholder. Unrelated lines could share that key, and no rule may be built on it.
  b.edit([](Json& r) { r["bankAccounts"][0]["parsed"]["transactions"][0]["name"] = "CB 1234 12/03"; });
  EXPECT_FALSE(proposeRuleFromChoice(b.session(), "bank_1::T0", "6257"));  // "(sans libellé)"
}

TEST(RuleProposal, AcceptingFillsOnlyLinesNobodyBooked) {
  SameCounterpartBooks b;
  // The choice is booked first, as when a person picks the account. T0 then has lines, so
  // accepting the proposal does not rewrite it or list it as updated.
  auto chosen = chooseAccount(b.ws, b.id, "bank_1::T0", "6257", b.me, b.ctx);
  ASSERT_TRUE(chosen.ok());
  const Json before = chosen.value().find(b.id)->record["ecritures"];
  auto r = acceptRuleProposal(chosen.value(), b.id, "bank_1::T0", "6257", b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  EXPECT_EQ(r.value().updated, (std::vector<std::string>{"bank_1::T3", "bank_1::T6"}));
  const Json& after = r.value().workspace.find(b.id)->record.toJson();
  const Json& rule = after["rules"].back();
  // The key holds no metacharacters here, so the stored pattern is the same text as the key.
  EXPECT_EQ(rule["pattern"], "SEPA BOULANGERIE MARTIN");
  EXPECT_EQ(rule["flags"], "i");
  EXPECT_EQ(rule["account"], "6257");
  const Json& e = after["ecritures"];
  // T0 was chosen by hand, T1 typed and T2 validated. All three match the new rule's pattern, so
  // only their state protects them, and they are compared whole.
  for (const char* untouched : {"bank_1::T0", "bank_1::T1", "bank_1::T2"}) EXPECT_EQ(e[untouched], before[untouched]);
  EXPECT_EQ(e["bank_1::T1"]["lines"].size(), 3u);  // the hand-made split stays
  EXPECT_FALSE(e.contains("bank_1::T4"));
  EXPECT_EQ(e["bank_1::T6"]["lines"][0]["account"], "6257");
  EXPECT_EQ(e["bank_1::T6"]["par"]["via"], "regle");
  EXPECT_EQ(e["bank_1::T3"]["pieces"], Json::array({"doc_1"}));
  // T5 belongs to another counterpart and no rule knows it, so it stays without an entry.
  EXPECT_FALSE(e.contains("bank_1::T5"));
}

}  // namespace
