/*
 * Checks the chart of accounts: its fixed tables, the helpers that read, shorten, label and
 * classify account numbers, and the steps that build, complete and de-duplicate a chart. The
 * expected results are mostly tables of literal inputs and outputs, looped over with the input
 * printed on failure. Order is part of what is checked, because many expectations index or slice a
 * chart by position. Sizes carry over from one test to the next: the 125 base accounts and the
 * pack sizes give the totals used for building and completing. The last test runs the whole path,
 * from company settings to built chart, completed chart and merge plan.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ledger/chart.hpp"

using namespace corvanel;
using namespace corvanel::ledger;

namespace {

// Keeps chart order and repeated numbers, so a comparison with the result also checks position,
// and a repeat can be detected by putting the list in a set.
std::vector<std::string> numbers(const Chart& chart) {
  std::vector<std::string> out;
  for (const Account& a : chart) out.push_back(a.num);
  return out;
}

// Compares the exact text without shortening, so a chart holding 512000 does not hold 512.
bool holds(const Chart& chart, const std::string& num) {
  for (const Account& a : chart)
    if (a.num == num) return true;
  return false;
}

}  // namespace

TEST(ChartConstants, Counts) {
  // Later tests rely on this size: position 125 is where the first account added by a pack or by
  // completion lands. Adding a base account shifts those positions and totals.
  EXPECT_EQ(baseChart().size(), 125u);
  const struct {
    const char* pack;
    std::size_t size;
  } packs[] = {{"commercial", 35}, {"meuble", 2}, {"tva_option", 8}, {"notes_de_frais", 7}};
  for (const auto& p : packs) {
    // ASSERT rather than EXPECT, because the next line dereferences the pointer; a missing pack
    // ends the test here instead of crashing it.
    ASSERT_NE(accountPack(p.pack), nullptr) << p.pack;
    EXPECT_EQ(accountPack(p.pack)->size(), p.size) << p.pack;
  }
  // An unknown name gives a null pointer, not an empty pack, so callers have to check before
  // dereferencing.
  EXPECT_EQ(accountPack("immobilier"), nullptr);
  EXPECT_EQ(accountPack(""), nullptr);

  for (const Chart* chart : {&baseChart(), accountPack("commercial"), accountPack("tva_option"),
                             accountPack("notes_de_frais")}) {
    const auto nums = numbers(*chart);
    // A set drops repeats, so equal sizes mean that no number occurs twice within this chart.
    EXPECT_EQ(std::set<std::string>(nums.begin(), nums.end()).size(), nums.size());
    for (const Account& a : *chart) EXPECT_FALSE(a.lib.empty()) << a.num;
  }
  // The extra parentheses are needed: without them the macro would split the braced value at its
  // comma and see three arguments.
  EXPECT_EQ(baseChart().front(), (Account{"101000", "Capital social"}));
  EXPECT_EQ(baseChart()[70], (Account{"512000", "Banque - Compte courant"}));
  EXPECT_EQ(baseChart().back(), (Account{"758000", "Produits divers de gestion courante"}));
}

TEST(ChartConstants, TvaOptionRepeatsTheCommercialVatAccounts) {
  const Chart& tva = *accountPack("tva_option");
  const Chart& commercial = *accountPack("commercial");
  // The first seven entries must match in number, label and order. With eight entries in the pack,
  // that leaves 635810 as the single account it adds to a commercial chart.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(tva[i], commercial[i]);
  EXPECT_EQ(tva.back(), (Account{"635810", "TVA reversée sur régularisation (art. 207 ann. II)"}));
}

// The fixed-accounts table of the session normaliser must agree with the base chart.
TEST(ChartConstants, ForcedAccountsMatchTheFixedTable) {
  // The comparison covers order as well as content. The completion test slices these 36 entries
  // out as one block, so a change to this list also changes the positions and totals expected
  // there.
  const Chart fixedTable = {
      {"109", "Actionnaires - Capital souscrit, appelé, non versé"},
      {"4561", "Associés - Comptes d'apport en société (versement du capital)"},
      {"161", "Emprunts obligataires"},
      {"168", "Autres emprunts et dettes assimilées (tiers non bancaire)"},
      {"451", "Groupe - Comptes courants (sociétés liées)"},
      {"272", "Titres immobilisés (droit de créance)"},
      {"7626", "Revenus des prêts"},
      {"767", "Produits nets sur cessions de valeurs mobilières de placement (PV VMP)"},
      {"6275", "Frais sur émission d'emprunts (frais de dossier prêt, frais de garantie)"},
      {"238", "Avances et acomptes versés sur commandes d'immobilisations corporelles"},
      {"235", "Immobilisations corporelles en cours (travaux non encore mis en service)"},
      {"416", "Clients douteux ou litigieux (loyers impayés)"},
      {"4181", "Clients - Produits à recevoir (loyers courus non appelés)"},
      {"4191", "Clients - Avances et acomptes reçus (trop-perçu locataire)"},
      {"68174", "Dotations aux dépréciations des créances (loyers impayés)"},
      {"78174", "Reprises sur dépréciations des créances"},
      {"266", "Autres formes de participation (parts de sociétés civiles et de personnes)"},
      {"267", "Créances rattachées à des participations (avances aux filiales)"},
      {"268", "Créances rattachées à des sociétés en participation"},
      {"269", "Versements restant à effectuer sur titres de participation non libérés"},
      {"2961", "Dépréciations des titres de participation"},
      {"2966", "Dépréciations des autres formes de participation"},
      {"2967", "Dépréciations des créances rattachées à des participations"},
      {"145", "Amortissements dérogatoires (frais d'acquisition de titres, art. 209 VII CGI)"},
      {"6866", "Dotations aux dépréciations des immobilisations financières"},
      {"7866", "Reprises sur dépréciations des immobilisations financières"},
      {"68725", "Dotations aux amortissements dérogatoires"},
      {"78725", "Reprises sur amortissements dérogatoires"},
      {"755", "Quotes-parts de résultat — bénéfices attribués (art. 238 bis K)"},
      {"655", "Quotes-parts de résultat — pertes supportées (art. 238 bis K)"},
      {"129", "Résultat de l'exercice (perte)"},
      {"1209", "Acomptes sur dividendes"},
      {"457", "Associés - Dividendes à payer"},
      {"4423", "État - Retenues à la source sur distributions (2777)"},
      {"44231", "État - Prélèvement forfaitaire non libératoire sur dividendes (12,8 %)"},
      {"44232", "État - Prélèvements sociaux sur dividendes"},
  };
  EXPECT_EQ(forcedAccounts(), fixedTable);
}

// Membership is by exact text, with no trimming or shortening: 512000 is in the set but 512 is
// not, and 706 with a leading space is refused. Long and short forms are both present, so neither
// can be derived from the other: 164100 is in but 1641 is out, while 4551 is in as it stands.
TEST(ChartConstants, SystemSet) {
  const struct {
    const char* num;
    bool system;
  } cases[] = {
      {"101000", true}, {"104", true}, {"164100", true}, {"4551", true}, {"512000", true}, {"706", true},
      {"635810", true}, {"500", true}, {"467", true},   {"512001", false}, {"512", false}, {"616000", false},
      {"1641", false},  {"101", false}, {"", false},    {" 706", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSystemAccount(c.num), c.system) << c.num;
}

// Surrounding white space goes first, then trailing zeros, but never below three characters. So
// 606100 becomes 6061, 100000 stops at 100 and 0000 at 000. Zeros inside the number stay, as in
// 512001, and inputs of three characters or fewer come back as they are once trimmed.
TEST(ChartNormalize, Examples) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"512000", "512"}, {"606100", "6061"}, {"101000", "101"},  {"4551", "4551"},     {"706000", "706"},
      {"15", "15"},      {"120000", "120"},  {"110000", "110"},  {"100000", "100"},    {"164100", "1641"},
      {" 6226 ", "6226"}, {"512001", "512001"}, {"4110000", "411"}, {"40100", "401"},  {"4000", "400"},
      {"1000", "100"},   {"706", "706"},     {"100", "100"},     {"", ""},             {"  ", ""},
      {"0000", "000"},   {"7", "7"},         {"45510", "4551"},  {"\t512000\n", "512"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAccountNumber(c.in), c.out) << '"' << c.in << '"';
}

TEST(ChartJson, TolerantReading) {
  // Four of the eight entries survive. A numeric number is turned into text, and a missing or
  // non-text label becomes empty. An entry is dropped if it is not an object or if its number is
  // missing, null or a boolean.
  const Json stored = Json::parse(R"([
    {"num": "512000", "lib": "Banque"},
    {"num": 622, "lib": "Honoraires"},
    {"num": "411"},
    {"lib": "sans numéro"},
    {"num": null, "lib": "nul"},
    {"num": true, "lib": "booléen"},
    "706",
    {"num": "706", "lib": 12}
  ])");
  const Chart chart = chartFromJson(stored);
  EXPECT_EQ(chart, (Chart{{"512000", "Banque"}, {"622", "Honoraires"}, {"411", ""}, {"706", ""}}));
  // The account read from the numeric 622 is written back as text, so saving a chart evens out the
  // type.
  EXPECT_EQ(chartToJson(chart)[1], Json({{"num", "622"}, {"lib", "Honoraires"}}));
  EXPECT_EQ(chartFromJson(chartToJson(baseChart())), baseChart());
  // Anything other than an array, here an object or null, reads as an empty chart rather than
  // raising an error.
  EXPECT_TRUE(chartFromJson(Json::object()).empty());
  EXPECT_TRUE(chartFromJson(Json(nullptr)).empty());
  // An empty chart is written as an empty array, not as null.
  EXPECT_EQ(chartToJson({}), Json::array());
}

TEST(ChartBuild, PerRegime) {
  EXPECT_EQ(buildChart(resolveRegime("sci_is")), baseChart());
  EXPECT_EQ(buildChart(resolveRegime("foncier_direct_ir")), baseChart());

  // Only 708 of the furnished-letting pack is new.
  const Chart lmnp = buildChart(resolveRegime("lmnp_reel_bic"));
  ASSERT_EQ(lmnp.size(), 126u);
  EXPECT_EQ(lmnp.back(), (Account{"708", "Produits des activités annexes (location meublée)"}));

  const Chart sas = buildChart(resolveRegime("sas_commercial_is"));
  // The 125 base accounts plus all 35 of the commercial pack: no number is shared between the two.
  ASSERT_EQ(sas.size(), 160u);
  // The base chart fills positions 0 to 124, so this is the first account of the pack.
  EXPECT_EQ(sas[125].num, "44551");
  EXPECT_EQ(sas.back().num, "78173");

  // Extra packs follow the regime's; a number already there keeps its first label; unknown packs are ignored.
  const Chart sasMore = buildChart(resolveRegime("sas_commercial_is"), {"tva_option", "notes_de_frais", "nope"});
  // The VAT pack brings 1 account, since 7 of its 8 are already in the commercial pack. The
  // expense pack brings 6 of its 7, since 6257 is already there.
  ASSERT_EQ(sasMore.size(), 160u + 1 + 6);
  EXPECT_EQ(sasMore[160].num, "635810");
  // Position 160 is the VAT account, so the slice from 161 holds just what the expense pack added,
  // and a second 6257 would show up here.
  EXPECT_FALSE(holds(Chart(sasMore.begin() + 161, sasMore.end()), "6257"));
  EXPECT_EQ(buildChart(resolveRegime("sci_is"), {"nope"}), baseChart());
}

// A number found in the chart as proposed wins, which is why 4010 stays although 401 exists.
// Otherwise the shortened form is used if the chart has it: 7060 gives 706. Failing that, the
// trimmed proposal comes back unchanged, as with 616000. A short proposal is not lengthened, so
// 512 stays 512 although 512000 is there.
TEST(ChartResolve, ProposedAccount) {
  const Chart chart = {{"706", "Loyers"},       {"512000", "Banque"}, {"512001", "Banque 1"}, {"6226", "Honoraires"},
                       {"401", "Fournisseurs"}, {"4010", "Doublon"},  {"530000", "Caisse"},   {"5800", "Virements"}};
  const struct {
    const char* proposal;
    const char* out;
  } cases[] = {
      {"706000", "706"},  {" 706 ", "706"},    {"706", "706"},     {"4010", "4010"},   {"401000", "401"},
      {"622600", "6226"}, {"512", "512"},      {"512002", "512002"}, {"5300", "5300"}, {"580", "580"},
      {"", ""},           {"  ", ""},          {"616000", "616000"}, {"7060", "706"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveProposedAccount(c.proposal, chart), c.out) << c.proposal;
  EXPECT_EQ(resolveProposedAccount("706000", {}), "706000");
}

// The company's own chart is searched before the built-in labels, by exact number and then by
// shortened number. 616 finds its exact entry, while 6160 has none and takes the label of 616000,
// the earlier of the two entries that shorten to 616. The fallback serves when nothing matches,
// and may itself be empty.
TEST(ChartLabel, Lookup) {
  const Chart company = {{"616000", "Assurance PNO"}, {"616", "Assurances (doublon)"}, {"6226", "Notaire"}};
  const struct {
    const char* num;
    const char* fallback;
    const char* out;
  } cases[] = {
      {"616", "", "Assurances (doublon)"},
      {"616000", "", "Assurance PNO"},
      {"6160", "", "Assurance PNO"},
      {"622600", "", "Notaire"},
      {"706", "", "Prestations de services"},
      {"708000", "", "Produits des activités annexes (location meublée)"},
      {"6256", "", "Missions"},
      {"164100", "", "Emprunts auprès des établissements de crédit"},
      {"999", "Compte importé", "Compte importé"},
      {"999", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(accountLabel(c.num, company, c.fallback), c.out) << c.num;
}

// A specific prefix decides before the broad range: 6251 is travel, while 6252 falls through to
// general operating charges. The famille argument changes some product accounts, such as 706 and
// 752000, but not others, such as 707. Numbers that fit no rule, including 18, a lone 7, empty
// text and letters, get the operating charges default instead of an error.
TEST(ChartFamily, PrefixesThenRanges) {
  const struct {
    const char* num;
    const char* famille;
    const char* side;
    const char* family;
  } cases[] = {
      {"625700", "bailleur", "Charges", "Restauration"},
      {"6251", "bailleur", "Charges", "Déplacements"},
      {"626200", "bailleur", "Charges", "Télécom"},
      {"651600", "bailleur", "Charges", "Abonnements et licences"},
      {"6226", "bailleur", "Charges", "Honoraires"},
      {"6231", "commercial", "Charges", "Annonces légales"},
      {"607100", "commercial", "Charges", "Achats marchandises"},
      {"709", "commercial", "Produits", "RRR accordés"},
      {"707", "bailleur", "Produits", "Ventes de marchandises"},
      {"706", "bailleur", "Produits", "Loyers"},
      {"706000", "commercial", "Produits", "Prestations de services"},
      {"708300", "bailleur", "Produits", "Loyers"},
      {"708300", "commercial", "Produits", "Produits annexes"},
      {"701", "commercial", "Produits", "Ventes"},
      {"701", "bailleur", "Produits", "Loyers"},
      {"752000", "bailleur", "Produits", "Loyers"},
      {"752000", "commercial", "Produits", "Produits divers"},
      {"7611", "commercial", "Produits", "Financiers"},
      {"775", "bailleur", "Produits", "Exceptionnels"},
      {"78725", "bailleur", "Produits", "Exceptionnels"},
      {"891", "bailleur", "Produits", "Exceptionnels"},
      {"661100", "bailleur", "Charges", "Financières"},
      {"6811", "bailleur", "Charges", "Exceptionnelles"},
      {"695", "bailleur", "Charges", "Exceptionnelles"},
      {"6252", "bailleur", "Charges", "Exploitation"},
      {"616000", "bailleur", "Charges", "Exploitation"},
      {"101000", "bailleur", "Passif", "Capitaux propres"},
      {"15", "bailleur", "Passif", "Capitaux propres"},
      {"164100", "bailleur", "Passif", "Emprunts"},
      {"2131", "bailleur", "Actif", "Immobilisations"},
      {"370000", "commercial", "Actif", "Stocks"},
      {"401", "bailleur", "Passif", "Fournisseurs"},
      {"411", "bailleur", "Actif", "Clients"},
      {"4456", "bailleur", "Passif", "Fiscal et social"},
      {"4551", "bailleur", "Passif", "Comptes d'associés"},
      {"486", "bailleur", "Actif", "Autres tiers"},
      {"512001", "bailleur", "Actif", "Trésorerie"},
      {"18", "bailleur", "Charges", "Exploitation"},
      {"7", "bailleur", "Charges", "Exploitation"},
      {"", "bailleur", "Charges", "Exploitation"},
      {"ab", "bailleur", "Charges", "Exploitation"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accountFamily(c.num, c.famille), (AccountFamily{c.side, c.family})) << c.num << " " << c.famille;
}

// The result is the highest well-formed 512 number of six digits plus one. Gaps are not filled:
// 512007 and 512002 give 512008. Numbers of another length, with letters or with another prefix
// are ignored, and 512000 counts as zero. After 512999 no three-digit suffix is left, so the
// result is empty.
TEST(ChartBank, NextSubAccount) {
  const struct {
    std::vector<std::string> inUse;
    const char* next;
  } cases[] = {
      {{}, "512001"},
      {{"512000"}, "512001"},
      {{"512000", "512001", "530000"}, "512002"},
      {{"512007", "512002"}, "512008"},
      {{"512", "5120", "51200", "5120010", "512A01", "412999"}, "512001"},
      {{"512099"}, "512100"},
      {{"512998"}, "512999"},
      {{"512999"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nextBankSubAccount(c.inUse), c.next) << testing::PrintToString(c.inUse);
}

// Accounts that shorten to the same number form a group, and one is kept. A system account wins,
// so 164100 beats 1641 in either order; otherwise the shortest number does, so 616 beats 616000.
// The 512, 53 and 58 cases stay separate even when they shorten alike, as 512000 and 5120 do.
TEST(ChartMerge, Duplicates) {
  using Mapping = std::vector<std::pair<std::string, std::string>>;
  const struct {
    Chart chart;
    std::vector<std::string> kept;
    // Pairs run from the removed number to the kept one. They need not follow the chart order of
    // the removed accounts: below, 401000 is listed before 616000 although it stands later in the
    // chart.
    Mapping mapping;
  } cases[] = {
      {{{"164100", "Emprunts"}, {"1641", "Emprunts (FEC)"}}, {"164100"}, {{"1641", "164100"}}},
      {{{"1641", "Emprunts (FEC)"}, {"164100", "Emprunts"}}, {"164100"}, {{"1641", "164100"}}},
      {{{"4011", "Fournisseur A"}, {"40110", "Fournisseur A bis"}}, {"4011"}, {{"40110", "4011"}}},
      {{{"616000", "Primes d'assurances"}, {"616", "Assurances"}}, {"616"}, {{"616000", "616"}}},
      {{{"512000", "Banque"}, {"5120", "Banque bis"}}, {"512000", "5120"}, {}},
      {{{"512000", "Banque"}, {"512001", "Compte pro"}}, {"512000", "512001"}, {}},
      {{{"530000", "Caisse"}, {"5300", "Caisse bis"}}, {"530000", "5300"}, {}},
      {{{"580", "Virements"}, {"58000", "Virements bis"}}, {"580", "58000"}, {}},
      {{{"4551", "Associés"}, {"455100", "Associé X"}}, {"4551"}, {{"455100", "4551"}}},
      // Shortest, then text order.
      {{{"62260", "A"}, {"622600", "B"}, {"6226000", "C"}}, {"62260"}, {{"622600", "62260"}, {"6226000", "62260"}}},
      {{{"6226000", "A"}, {"622600", "B"}}, {"622600"}, {{"6226000", "622600"}}},
      // The kept account keeps its place; the other groups are untouched.
      {{{"401", "Fournisseurs"}, {"616000", "Assurances"}, {"411", "Clients"}, {"616", "Assurances bis"},
        {"401000", "Fournisseurs bis"}},
       {"401", "411", "616"},
       {{"401000", "401"}, {"616000", "616"}}},
      // A repeated removed number is mapped once.
      {{{"616", "A"}, {"616000", "B"}, {"616000", "C"}}, {"616"}, {{"616000", "616"}}},
      {{{"706", "Loyers"}, {"622", "Honoraires"}}, {"706", "622"}, {}},
  };
  for (const auto& c : cases) {
    const MergePlan plan = planDuplicateMerge(c.chart);
    EXPECT_EQ(numbers(plan.chart), c.kept) << testing::PrintToString(numbers(c.chart));
    EXPECT_EQ(plan.mapping, c.mapping) << testing::PrintToString(numbers(c.chart));
  }
  // The kept account keeps its own label.
  EXPECT_EQ(planDuplicateMerge({{"1641", "FEC"}, {"164100", "Emprunts"}}).chart.front().lib, "Emprunts");
}

TEST(ChartComplete, ForcedAdditions) {
  // A chart stored before the forced accounts existed.
  const Chart old = {{"101000", "Capital social"}, {"512000", "Banque - Compte courant"}, {"6257", "Réceptions"},
                     {"44571", "TVA collectée (ancien)"}};
  // Of the five bank entries two are added: 512000 is already in the chart, the second 512001
  // repeats the first, and the last has no number. The final argument says whether the VAT pack is
  // wanted.
  const Chart done = completeChart(old, {{"512001", "Compte pro"}, {"512002", ""}, {"512000", "Générique"},
                                         {"512001", "Doublon"}, {"", "Sans compte"}},
                                   false);
  ASSERT_GE(done.size(), old.size() + 2);
  // Stored accounts stay in front, in their order and with their labels; additions go after them.
  EXPECT_EQ(Chart(done.begin(), done.begin() + 4), old);
  EXPECT_EQ(done[4], (Account{"512001", "Banque - Compte pro"}));
  // With no bank name given, the account number takes its place in the label.
  EXPECT_EQ(done[5], (Account{"512002", "Banque - 512002"}));
  // The forced block starts at 6, after 4 stored and 2 bank accounts, and ends before 42. It is
  // complete because none of its numbers was in the stored chart.
  EXPECT_EQ(Chart(done.begin() + 6, done.begin() + 42), forcedAccounts());
  // notes_de_frais without the 6257 already there; no VAT pack.
  EXPECT_EQ(done.size(), 4u + 2 + 36 + 6);
  EXPECT_EQ(done.back().num, "468");
  EXPECT_FALSE(holds(done, "635810"));
  EXPECT_FALSE(holds(done, ""));

  const Chart withTva = completeChart(old, {}, true);
  // The VAT pack adds 7 of its 8 accounts, because 44571 is already stored; its old label is
  // checked below.
  EXPECT_EQ(withTva.size(), 4u + 36 + 6 + 7);
  EXPECT_EQ(withTva.back().num, "635810");
  EXPECT_EQ(withTva[3].lib, "TVA collectée (ancien)");

  // An empty chart is the base chart; completing twice adds nothing more.
  const Chart fresh = completeChart({}, {{"512001", "LCL"}}, true);
  EXPECT_EQ(Chart(fresh.begin(), fresh.begin() + 125), baseChart());
  // The forced accounts add nothing here, as the base chart already holds them. The rest is 1 bank
  // account, 6 of the 7 expense accounts and the whole VAT pack.
  EXPECT_EQ(fresh.size(), 125u + 1 + 6 + 8);
  EXPECT_EQ(completeChart(fresh, {{"512001", "LCL"}}, true), fresh);
}

// Turning the VAT option on for a landlord brings the VAT accounts at the next load.
TEST(ChartComplete, VatOptionOfALandlord) {
  const Json societe = withModuleOption({{"regimeId", "sci_is"}}, "tva", true);
  const Chart chart = buildChart(resolveRegime(resolveRegimeId(societe)));
  EXPECT_FALSE(holds(chart, "44571"));
  // The VAT flag comes from the company's effective capabilities, not from its regime's chart,
  // which the line above shows has no 44571.
  const Chart loaded = completeChart(chart, {}, effectiveCapabilities(societe).has(Capability::tva));
  for (const Account& a : *accountPack("tva_option")) EXPECT_TRUE(holds(loaded, a.num)) << a.num;
  // Only the expense pack's 6063 collides with the base chart (606300); the VAT accounts merge nothing.
  const MergePlan plan = planDuplicateMerge(loaded);
  // 606300 shortens to 6063, so the two form a group and the shorter number is kept. One removed
  // account also explains the size checked next.
  EXPECT_EQ(plan.mapping, (std::vector<std::pair<std::string, std::string>>{{"606300", "6063"}}));
  EXPECT_EQ(plan.chart.size(), loaded.size() - 1);
}
