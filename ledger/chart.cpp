/*
 * Holds the standard accounts and the optional packs as constant tables and works on charts made
 * from them: reading and writing JSON, building or completing a chart, finding an account or its
 * label, placing a number in a family, and planning the merge of duplicates. The tables are built
 * on first use and handed out by reference, so a pointer to one stays good while the program runs.
 * Two kinds of equality run through the code: adding an account compares numbers as written, while
 * lookups and merging also use normalizeAccountNumber, which drops padding zeros. The public
 * functions leave a chart they are given unchanged and return their result.
 */
#include "ledger/chart.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace corvanel::ledger {

namespace {

// Function-local statics: other modules may read these tables while their own statics are built.
const Chart& base() {
  // Numbers appear both padded (615000) and short (6152), and lookups bridge the two by
  // normalising. Every number listed in kForced has to stay in this table, because
  // forcedAccounts() copies its entry from here without testing that the search found one.
  static const Chart chart = {
      // Class 1
      {"101000", "Capital social"},
      {"109", "Actionnaires - Capital souscrit, appelé, non versé"},
      {"106", "Réserves"},
      {"1061", "Réserve légale"},
      {"1063", "Réserves statutaires ou contractuelles"},
      {"1068", "Autres réserves (réserve facultative)"},
      {"110000", "Report à nouveau (créditeur)"},
      {"119", "Report à nouveau (débiteur, pertes antérieures)"},
      {"120000", "Résultat de l'exercice"},
      {"1209", "Acomptes sur dividendes"},
      {"129", "Résultat de l'exercice (perte)"},
      {"15", "Provisions pour risques et charges"},
      {"151", "Provisions pour gros entretien"},
      {"161", "Emprunts obligataires"},
      {"164100", "Emprunts auprès des établissements de crédit"},
      {"165", "Dépôts et cautionnements reçus (DG locataire)"},
      {"168", "Autres emprunts et dettes assimilées (tiers non bancaire)"},
      {"1688", "Intérêts courus non échus sur emprunts"},
      {"145", "Amortissements dérogatoires (frais d'acquisition de titres, art. 209 VII CGI)"},
      // Class 2
      {"2115", "Terrains bâtis"},
      {"2131", "Bâtiments"},
      {"238", "Avances et acomptes versés sur commandes d'immobilisations corporelles"},
      {"2135", "Aménagements / travaux"},
      {"2138", "Autres constructions"},
      {"2184", "Mobilier"},
      {"235", "Immobilisations corporelles en cours (travaux non encore mis en service)"},
      {"261", "Titres de participation"},
      {"266", "Autres formes de participation (parts de sociétés civiles et de personnes)"},
      {"267", "Créances rattachées à des participations (avances aux filiales)"},
      {"268", "Créances rattachées à des sociétés en participation"},
      {"269", "Versements restant à effectuer sur titres de participation non libérés"},
      {"271", "Titres immobilisés (droit de propriété)"},
      {"272", "Titres immobilisés (droit de créance)"},
      {"275", "Dépôts et cautionnements versés"},
      {"2755", "Fonds de travaux loi ALUR (avances syndic)"},
      {"2961", "Dépréciations des titres de participation"},
      {"2966", "Dépréciations des autres formes de participation"},
      {"2967", "Dépréciations des créances rattachées à des participations"},
      {"2813", "Amortissements des constructions"},
      {"28135", "Amortissements aménagements / travaux"},
      {"2818", "Amortissements autres immo. corporelles"},
      {"28184", "Amortissements du mobilier"},
      // Class 4
      {"401", "Fournisseurs"},
      {"408", "Fournisseurs - Factures non parvenues"},
      {"411", "Clients (locataires)"},
      {"416", "Clients douteux ou litigieux (loyers impayés)"},
      {"418", "Clients - Produits non encore facturés"},
      {"4181", "Clients - Produits à recevoir (loyers courus non appelés)"},
      {"4191", "Clients - Avances et acomptes reçus (trop-perçu locataire)"},
      {"421", "Personnel - Rémunérations dues (gérant assimilé salarié)"},
      {"431", "Sécurité sociale - URSSAF"},
      {"4421", "Prélèvement à la source (PASRAU)"},
      {"4423", "État - Retenues à la source sur distributions (2777)"},
      {"44231", "État - Prélèvement forfaitaire non libératoire sur dividendes (12,8 %)"},
      {"44232", "État - Prélèvements sociaux sur dividendes"},
      {"437", "Autres organismes sociaux (retraite, prévoyance)"},
      {"444", "État - Impôts sur les bénéfices (IS)"},
      {"4455", "Acomptes IS versés (à régulariser sur 444)"},
      {"447", "Autres impôts, taxes et versements assimilés (à ventiler)"},
      {"4456", "État — CRL à payer (contribution sur les revenus locatifs)"},
      {"451", "Groupe - Comptes courants (sociétés liées)"},
      {"4561", "Associés - Comptes d'apport en société (versement du capital)"},
      {"4551", "Associés - Comptes courants"},
      {"457", "Associés - Dividendes à payer"},
      {"486", "Charges constatées d'avance"},
      {"487", "Produits constatés d'avance"},
      {"491", "Provisions clients douteux"},
      // Class 5
      {"503", "Actions - Valeurs mobilières de placement"},
      {"506", "Obligations - VMP"},
      {"508", "Autres VMP et créances assimilées"},
      {"512000", "Banque - Compte courant"},
      {"530000", "Caisse"},
      // Class 6
      {"606100", "Eau, gaz, électricité"},
      {"606300", "Fournitures non stockables"},
      {"6262", "Frais de télécommunications (téléphone, internet)"},
      {"6257", "Réceptions"},
      {"614000", "Charges de copropriété / Syndic"},
      {"615000", "Entretien et réparations"},
      {"6152", "Entretien et réparations sur biens immobiliers"},
      {"6155", "Entretien et réparations sur biens mobiliers"},
      {"616000", "Primes d'assurances"},
      {"6181", "Documentation"},
      {"622", "Honoraires expert-comptable / avocat / conseil"},
      {"6226", "Honoraires (frais d'acquisition)"},
      {"6228", "Honoraires divers"},
      {"627000", "Services bancaires"},
      {"627100", "Frais sur titres"},
      {"6275", "Frais sur émission d'emprunts (frais de dossier prêt, frais de garantie)"},
      {"6311", "Cotisation Foncière des Entreprises (CFE)"},
      {"635100", "Taxe foncière"},
      {"635800", "Contribution sur les revenus locatifs (CRL)"},
      {"6354", "Droits d'enregistrement et de timbre (DMTO)"},
      {"6261", "Frais postaux"},
      {"641", "Rémunération du personnel (gérant assimilé salarié)"},
      {"644", "Rémunération du dirigeant non salarié (gérant majoritaire TNS)"},
      {"645", "Charges de sécurité sociale et de prévoyance (assimilé salarié — patronales)"},
      {"6451", "Cotisations URSSAF (gérant TNS — TNS)"},
      {"6453", "Cotisations aux caisses de retraite"},
      {"651600", "Abonnements et licences logiciels"},
      {"661100", "Charges d'intérêts sur emprunts"},
      {"675", "Valeurs comptables des éléments d'actif cédés"},
      {"6788", "Autres charges exceptionnelles (frais de cession)"},
      {"6811", "Dotations aux amortissements sur immo. corporelles"},
      {"6815", "Dotations aux provisions d'exploitation"},
      {"68174", "Dotations aux dépréciations des créances (loyers impayés)"},
      {"6866", "Dotations aux dépréciations des immobilisations financières"},
      {"6875", "Dotations aux provisions exceptionnelles"},
      {"68725", "Dotations aux amortissements dérogatoires"},
      {"655", "Quotes-parts de résultat — pertes supportées (art. 238 bis K)"},
      {"695", "Impôts sur les bénéfices (IS) — charge non déductible"},
      // Class 7
      {"708300", "Locations diverses"},
      {"752000", "Revenus des immeubles"},
      {"7611", "Revenus des titres de participation"},
      {"7621", "Revenus des autres immobilisations financières (coupons obligations non cotées, intérêts TIAP)"},
      {"7626", "Revenus des prêts"},
      {"764", "Revenus des valeurs mobilières de placement (dividendes, coupons VMP)"},
      {"767", "Produits nets sur cessions de valeurs mobilières de placement (PV VMP)"},
      {"768", "Autres produits financiers"},
      {"775", "Produits des cessions d'éléments d'actif"},
      {"755", "Quotes-parts de résultat — bénéfices attribués (art. 238 bis K)"},
      {"7815", "Reprises sur provisions d'exploitation"},
      {"78174", "Reprises sur dépréciations des créances"},
      {"7866", "Reprises sur dépréciations des immobilisations financières"},
      {"78725", "Reprises sur amortissements dérogatoires"},
      {"758000", "Produits divers de gestion courante"},
  };
  return chart;
}

// The seven VAT accounts at the top are repeated in tvaOption() with the same labels. A chart that
// takes both packs gets each number once, from whichever pack is added first, so a label changed
// here should be changed there too.
const Chart& commercial() {
  static const Chart chart = {
      {"44551", "TVA à décaisser"},
      {"44562", "TVA déductible sur immobilisations"},
      {"44566", "TVA déductible sur autres biens et services"},
      {"44567", "Crédit de TVA à reporter"},
      {"44571", "TVA collectée"},
      {"4452", "TVA due intracommunautaire / import (autoliquidation)"},
      {"44587", "TVA à régulariser ou en attente"},
      {"607", "Achats de marchandises"},
      {"6037", "Variation des stocks de marchandises"},
      {"607100", "Achats de marchandises (taux normal)"},
      {"601", "Achats de matières premières"},
      {"6031", "Variation des stocks de matières premières"},
      {"602", "Achats d'autres approvisionnements"},
      {"6032", "Variation des stocks des autres approvisionnements"},
      {"707", "Ventes de marchandises"},
      {"706", "Prestations de services"},
      {"7133", "Variation des en-cours de production de biens"},
      {"7134", "Variation des en-cours de production de services"},
      {"7135", "Variation des stocks de produits finis"},
      {"471", "Compte d'attente — encaissements à ventiler"},
      {"580", "Virements internes"},
      {"310000", "Stocks de matières premières"},
      {"320000", "Stocks des autres approvisionnements"},
      {"330000", "En-cours de production de biens"},
      {"340000", "En-cours de production de services"},
      {"350000", "Stocks de produits finis"},
      {"370000", "Stocks de marchandises"},
      {"391", "Dépréciations des stocks de matières premières"},
      {"392", "Dépréciations des stocks des autres approvisionnements"},
      {"393", "Dépréciations des en-cours de production de biens"},
      {"394", "Dépréciations des en-cours de production de services"},
      {"395", "Dépréciations des stocks de produits finis"},
      {"397", "Dépréciations des stocks de marchandises"},
      {"68173", "Dotations aux dépréciations des stocks"},
      {"78173", "Reprises sur dépréciations des stocks"},
  };
  return chart;
}

// 2184 is already in the base chart; only 708 is ever added.
const Chart& meuble() {
  static const Chart chart = {
      {"708", "Produits des activités annexes (location meublée)"},
      {"2184", "Mobilier"},
  };
  return chart;
}

// The VAT accounts of the commercial pack, for a landlord that opted for VAT.
const Chart& tvaOption() {
  // 635810 is the one account here that the commercial pack lacks. It normalises to 63581, so it
  // is not confused with 635800, which normalises to 6358.
  static const Chart chart = {
      {"44551", "TVA à décaisser"},
      {"44562", "TVA déductible sur immobilisations"},
      {"44566", "TVA déductible sur autres biens et services"},
      {"44567", "Crédit de TVA à reporter"},
      {"44571", "TVA collectée"},
      {"4452", "TVA due intracommunautaire / import (autoliquidation)"},
      {"44587", "TVA à régulariser ou en attente"},
      {"635810", "TVA reversée sur régularisation (art. 207 ann. II)"},
  };
  return chart;
}

// completeChart() adds this pack whatever the regime, unlike the VAT accounts, which depend on a
// flag. 6257 is also in the base chart, so it is normally skipped as already present.
const Chart& notesDeFrais() {
  static const Chart chart = {
      {"6251", "Voyages et déplacements"},
      {"6256", "Missions"},
      {"6257", "Réceptions"},
      {"60611", "Carburants"},
      {"6063", "Fournitures d'entretien et de petit équipement"},
      {"6064", "Fournitures administratives"},
      {"468", "Divers comptes créditeurs et charges à payer"},
  };
  return chart;
}

// Membership is by exact spelling: 164100 is in the set, 1641 is not. planDuplicateMerge() depends
// on that to keep the spelling listed here when a chart holds several. The views point at string
// literals, which live as long as the program.
const std::unordered_set<std::string_view>& systemSet() {
  static const std::unordered_set<std::string_view> set = {
      "101000", "109", "104", "1061", "1068", "110000", "119", "120000", "15", "161", "164100", "165", "168",
      "1688", "2115", "2131", "2135", "2138", "2184", "238", "2813", "28135", "2818", "28184", "261", "271",
      "272", "275", "2755", "401", "411", "444", "4455", "44566", "44571", "4452", "44562", "44551", "44567",
      "44587", "635810", "758000", "635800", "4456", "4551", "467", "457", "44231", "44232", "486", "487", "500",
      "512000", "530000", "661100", "644", "6451", "641", "645", "695", "706",
  };
  return set;
}

// Accounts that entered the base chart after the first charts were stored.
constexpr std::string_view kForced[] = {
    "109", "4561", "161", "168", "451", "272", "7626", "767", "6275", "238", "235", "416", "4181", "4191",
    "68174", "78174", "266", "267", "268", "269", "2961", "2966", "2967", "145", "6866", "7866", "68725",
    "78725", "755", "655", "129", "1209", "457", "4423", "44231", "44232",
};

// Label lookup searches the packs in this order.
constexpr std::pair<std::string_view, const Chart& (*)()> kPacks[] = {
    {"commercial", &commercial},
    {"meuble", &meuble},
    {"tva_option", &tvaOption},
    {"notes_de_frais", &notesDeFrais},
};

// The loop ends because utf8::next moves i past the character it reads; n counts those moves. Byte
// length would overstate a number containing accented letters.
std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) utf8::next(s, i);
  return n;
}

// Cuts between characters, so a multi-byte one is not split, and gives the whole text when it has
// fewer than `count`.
std::string firstCodePoints(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) utf8::next(s, i);
  return std::string(s.substr(0, i));
}

// Bank, cash and internal-transfer accounts: each sub-account is a distinct account of its own.
bool isTreasuryNumber(std::string_view num) {
  // Prefixes are compared as text, so 512, 5121 and 512001 all qualify, as do 53 and 530000.
  return num.starts_with("512") || num.starts_with("53") || num.starts_with("58");
}

// A plain comparison accepts any byte. std::isdigit would need a cast first, because bytes of
// UTF-8 text can be negative as char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Remembers the numbers of one chart so that completing it does not rescan the chart for each
// candidate. It must be built from the same chart that is later passed to add(), and that chart
// must grow only through add(), otherwise the two disagree. Numbers are compared as written: 6063
// and 606300 count as two accounts.
class NumberSet {
 public:
  explicit NumberSet(const Chart& chart) {
    for (const Account& a : chart) nums_.insert(a.num);
  }
  bool contains(const std::string& num) const { return nums_.count(num) != 0; }
  // Appends the account unless its number is already there.
  void add(Chart& chart, Account account) {
    // The insertion copies the number before the account is moved, and its flag tells whether the
    // number was new. An account already in the chart therefore keeps its place and its label.
    if (nums_.insert(account.num).second) chart.push_back(std::move(account));
  }

 private:
  std::unordered_set<std::string> nums_;
};

// A prefix whose family is more precise than the one its first two digits would give. The side is
// common to both activities; the family name is taken from `commercial` or `bailleur` according to
// the company's kind of income.
struct FamilyPrefix {
  std::string_view prefix;
  std::string_view side;
  std::string_view bailleur;
  std::string_view commercial;
};

// Only 706 and 708 differ between the two name columns: 706 is "Loyers" for a landlord and
// "Prestations de services" for a commercial company. Row order does not matter, since
// accountFamily() takes the longest matching prefix.
constexpr FamilyPrefix kFamilyPrefixes[] = {
    {"6257", "Charges", "Restauration", "Restauration"},
    {"6251", "Charges", "Déplacements", "Déplacements"},
    {"6262", "Charges", "Télécom", "Télécom"},
    {"6516", "Charges", "Abonnements et licences", "Abonnements et licences"},
    {"6226", "Charges", "Honoraires", "Honoraires"},
    {"6231", "Charges", "Annonces légales", "Annonces légales"},
    {"607", "Charges", "Achats marchandises", "Achats marchandises"},
    {"709", "Produits", "RRR accordés", "RRR accordés"},
    {"707", "Produits", "Ventes de marchandises", "Ventes de marchandises"},
    {"706", "Produits", "Loyers", "Prestations de services"},
    {"708", "Produits", "Loyers", "Produits annexes"},
};

}  // namespace

// Tolerates damaged input: anything but an array gives an empty chart, and an item that is not an
// object, or whose number is absent or neither text nor numeric, is skipped without an error.
// Order and repeated numbers are kept as they come.
Chart chartFromJson(const Json& pcg) {
  Chart out;
  if (!pcg.is_array()) return out;
  for (const Json& item : pcg) {
    if (!item.is_object()) continue;
    auto num = item.find("num");
    if (num == item.end()) continue;
    Account a;
    if (num->is_string()) {
      a.num = num->get<std::string>();
    } else if (num->is_number()) {
      // Account numbers are compared as text everywhere else, so one stored as a JSON number is
      // converted on reading.
      a.num = json::formatNumber(num->get<double>());
    } else {
      continue;
    }
    auto lib = item.find("lib");
    // A missing or non-text label leaves an empty one; the account itself is still kept.
    if (lib != item.end() && lib->is_string()) a.lib = lib->get<std::string>();
    out.push_back(std::move(a));
  }
  return out;
}

Json chartToJson(const Chart& chart) {
  // Starting from an explicit array makes an empty chart come out as [] rather than null, which
  // chartFromJson() reads back as an empty chart.
  Json out = Json::array();
  for (const Account& a : chart) out.push_back({{"num", a.num}, {"lib", a.lib}});
  return out;
}

const Chart& baseChart() { return base(); }

// Gives nullptr for an unknown name, which buildChart() takes as nothing to add. A pack's table is
// built only when its name matches.
const Chart* accountPack(std::string_view name) {
  for (const auto& [packName, pack] : kPacks)
    if (packName == name) return &pack();
  return nullptr;
}

const Chart& forcedAccounts() {
  // The lambda runs once, on the first call, and later calls return the same list in the order of
  // kForced.
  static const Chart forced = [] {
    Chart out;
    for (std::string_view num : kForced) {
      const Chart& b = base();
      auto it = std::find_if(b.begin(), b.end(), [&](const Account& a) { return a.num == num; });
      // Dereferenced without a test: this holds as long as each number in kForced is also in the
      // base chart.
      out.push_back(*it);
    }
    return out;
  }();
  return forced;
}

bool isSystemAccount(std::string_view num) { return systemSet().count(num) != 0; }

// Reduces the padded and short spellings of an account to one key. Numbers of up to three
// characters stay as they are; longer ones lose their trailing zeros but never drop below three
// characters. So 606100 gives 6061 and 512000 gives 512, while 110000 would shrink to 11 and gives
// 110 instead.
std::string normalizeAccountNumber(std::string_view num) {
  std::string trimmed = text::trim(num);
  if (codePointCount(trimmed) <= 3) return trimmed;
  std::size_t last = trimmed.find_last_not_of('0');
  // A text made only of zeros has no last other character, so it is taken as empty here and ends
  // up as 000 below.
  std::string stripped = last == std::string::npos ? std::string() : trimmed.substr(0, last + 1);
  if (codePointCount(stripped) >= 3) return stripped;
  return firstCodePoints(trimmed, 3);
}

// Starts from the base chart, then adds the regime's packs, then the extra ones. When two packs
// share a number the earlier one supplies the label, and a pack name that is not known is passed
// over.
Chart buildChart(const Regime& regime, const std::vector<std::string>& extraPacks) {
  std::vector<std::string> packs = addonPacks(regime);
  packs.insert(packs.end(), extraPacks.begin(), extraPacks.end());
  Chart out = base();
  NumberSet present(out);
  for (const std::string& name : packs)
    if (const Chart* pack = accountPack(name))
      for (const Account& a : *pack) present.add(out, a);
  return out;
}

// Finds how the company's chart spells a proposed account: 615 becomes 615000 when that is what
// the chart holds. When nothing matches, the trimmed proposal comes back, so a result is not proof
// that the account exists in the chart.
std::string resolveProposedAccount(std::string_view proposal, const Chart& chart) {
  std::string p = text::trim(proposal);
  // Treasury numbers are returned as given: normalising would turn 512100 into 5121 and could move
  // an entry to a different bank account.
  if (p.empty() || isTreasuryNumber(p)) return p;
  for (const Account& a : chart)
    if (a.num == p) return p;
  // Reached only when no account has the exact number, so an exact spelling wins even if an
  // equivalent one stands earlier in the chart.
  const std::string wanted = normalizeAccountNumber(p);
  for (const Account& a : chart)
    if (!isTreasuryNumber(a.num) && normalizeAccountNumber(a.num) == wanted) return a.num;
  return p;
}

// Searches from the most specific source to the most general: the exact number in the company's
// chart, an equivalent spelling there, the base chart, then the packs. The fallback serves only
// when no account matches; a match with an empty label returns that empty label.
std::string accountLabel(std::string_view num, const Chart& companyChart, std::string_view fallback) {
  for (const Account& a : companyChart)
    if (a.num == num) return a.lib;
  const std::string wanted = normalizeAccountNumber(num);
  auto search = [&](const Chart& chart) -> const Account* {
    for (const Account& a : chart)
      if (normalizeAccountNumber(a.num) == wanted) return &a;
    return nullptr;
  };
  if (const Account* a = search(companyChart)) return a->lib;
  if (const Account* a = search(base())) return a->lib;
  // The first pack that knows the number wins, so a VAT account takes its label from the
  // commercial pack before tva_option is reached.
  for (const auto& [packName, pack] : kPacks)
    if (const Account* a = search(pack())) return a->lib;
  return std::string(fallback);
}

// Tries the prefix table first, then the first two digits. The family comes from the number alone,
// never from the balance. For example, 625700 matches 6257 and gives "Charges / Restauration",
// while 615000 matches no prefix and falls to 61, "Charges / Exploitation".
AccountFamily accountFamily(std::string_view numText, std::string_view familleProduits) {
  const std::string num = text::trim(numText);
  const bool commercial = familleProduits == "commercial";
  const FamilyPrefix* best = nullptr;
  // Keeping the longest match lets a finer prefix be added beside a shorter one without minding
  // the order of the rows.
  for (const FamilyPrefix& f : kFamilyPrefixes)
    if (num.starts_with(f.prefix) && (!best || f.prefix.size() > best->prefix.size())) best = &f;
  if (best) return {std::string(best->side), std::string(commercial ? best->commercial : best->bailleur)};

  // Needs two leading digits; an empty, one-character or non-numeric number gets the default
  // family. This test also keeps the subtraction below within 0 to 99.
  if (num.size() < 2 || !isDigit(num[0]) || !isDigit(num[1])) return {"Charges", "Exploitation"};
  const int d = (num[0] - '0') * 10 + (num[1] - '0');
  if (d == 70) return {"Produits", commercial ? "Ventes" : "Loyers"};
  // For a landlord all of 70 to 75 outside the prefix table is "Loyers", 758000 included; a
  // commercial company gets "Ventes" for 70 and "Produits divers" for 71 to 75.
  if (d >= 71 && d <= 75) return {"Produits", commercial ? "Produits divers" : "Loyers"};
  if (d == 76) return {"Produits", "Financiers"};
  if (d >= 77) return {"Produits", "Exceptionnels"};
  if (d == 66) return {"Charges", "Financières"};
  if (d >= 67 && d <= 69) return {"Charges", "Exceptionnelles"};
  if (d >= 60 && d <= 65) return {"Charges", "Exploitation"};
  if (d >= 10 && d <= 15) return {"Passif", "Capitaux propres"};
  if (d >= 16 && d <= 17) return {"Passif", "Emprunts"};
  if (d >= 20 && d <= 29) return {"Actif", "Immobilisations"};
  if (d >= 30 && d <= 39) return {"Actif", "Stocks"};
  if (d == 40) return {"Passif", "Fournisseurs"};
  if (d == 41) return {"Actif", "Clients"};
  if (d >= 42 && d <= 44) return {"Passif", "Fiscal et social"};
  if (d == 45) return {"Passif", "Comptes d'associés"};
  if (d >= 46 && d <= 49) return {"Actif", "Autres tiers"};
  if (d >= 50 && d <= 59) return {"Actif", "Trésorerie"};
  // What is left is 00 to 09, 18 and 19, which take the same default as an unreadable number.
  return {"Charges", "Exploitation"};
}

// Takes the number after the largest 512xxx in use and does not fill gaps: with 512000 and 512003
// it gives 512004. With none in use it gives 512001, leaving 512000 out. The list has to name
// every number already taken, or the result may collide with one.
std::string nextBankSubAccount(const std::vector<std::string>& numbersInUse) {
  int largest = 0;
  for (const std::string& num : numbersInUse) {
    // Only six-character numbers count; a short form such as 5121 is ignored.
    if (num.size() != 6 || !num.starts_with("512")) continue;
    if (!isDigit(num[3]) || !isDigit(num[4]) || !isDigit(num[5])) continue;
    largest = std::max(largest, (num[3] - '0') * 100 + (num[4] - '0') * 10 + (num[5] - '0'));
  }
  const int next = largest + 1;
  // Three digits are available after 512, so once 512999 is taken the answer is an empty string,
  // which the caller has to test for.
  if (next > 999) return {};
  std::string out = "512000";
  // The three digits are written separately to keep leading zeros: 43 gives 0, 4 and 3, hence
  // 512043.
  out[3] = static_cast<char>('0' + next / 100);
  out[4] = static_cast<char>('0' + next / 10 % 10);
  out[5] = static_cast<char>('0' + next % 10);
  return out;
}

// Works out which accounts are spellings of the same number and which one to keep, without
// applying anything. The mapping holds pairs of dropped and kept numbers; entries posted to a
// dropped number have to be moved to the kept one when the returned chart is adopted. A kept
// number is never itself dropped, so a single pass over the mapping is enough.
MergePlan planDuplicateMerge(const Chart& chart) {
  // Members of each normalised number, in chart order.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
  // Stores positions in `groups` rather than pointers, since growing that vector moves its
  // elements.
  std::map<std::string, std::size_t> groupOf;
  for (std::size_t i = 0; i < chart.size(); ++i) {
    std::string key = normalizeAccountNumber(chart[i].num);
    // The size is read before the new group is pushed, so it is the position that group will take.
    // The key is copied into the map here, which lets it be moved into `groups` afterwards.
    auto [it, inserted] = groupOf.try_emplace(key, groups.size());
    if (inserted) groups.push_back({std::move(key), {}});
    groups[it->second].second.push_back(i);
  }

  MergePlan plan;
  std::map<std::string, std::string> mapped;
  for (const auto& [key, members] : groups) {
    // Bank, cash and transfer accounts are left alone even when their numbers normalise alike,
    // because each stands for an account of its own.
    if (members.size() < 2 || isTreasuryNumber(key)) continue;
    const Account* kept = nullptr;
    // First choice: the earliest system account in the chart. With 1641 and 164100 this keeps
    // 164100, although 1641 is the normalised form.
    for (std::size_t i : members)
      if (!kept && isSystemAccount(chart[i].num)) kept = &chart[i];
    // Second choice, when no member is a system account: the one already written in normalised
    // form. With 606300 and 6063 this keeps 6063.
    for (std::size_t i : members)
      if (!kept && chart[i].num == key) kept = &chart[i];
    if (!kept) {
      // Last choice: the shortest number, then the lowest in text order, so the outcome does not
      // depend on the chart's order. With 6150 and 615000, where 615 itself is absent, this keeps
      // 6150.
      for (std::size_t i : members) {
        const std::string& n = chart[i].num;
        if (!kept || n.size() < kept->num.size() || (n.size() == kept->num.size() && n < kept->num)) kept = &chart[i];
      }
    }
    for (std::size_t i : members) {
      const std::string& n = chart[i].num;
      // A dropped number that occurs twice in the chart is listed once. Rows bearing the kept
      // number itself are not mapped, so they stay.
      if (n != kept->num && mapped.try_emplace(n, kept->num).second) plan.mapping.emplace_back(n, kept->num);
    }
  }

  // The remaining accounts keep their original order and labels.
  for (const Account& a : chart)
    if (!mapped.count(a.num)) plan.chart.push_back(a);
  return plan;
}

// Adds to a stored chart the accounts the company needs today, without altering or removing one it
// already has: its bank accounts, the forced accounts, those for expense claims and, when VAT
// applies, the VAT accounts. Running it again on its own result with the same arguments adds
// nothing.
Chart completeChart(const Chart& stored, const std::vector<std::pair<std::string, std::string>>& bankAccounts,
                    bool tvaEffective) {
  // An empty stored chart is taken as none yet and replaced by the base chart.
  Chart out = stored.empty() ? base() : stored;
  NumberSet present(out);
  // Bank accounts without a ledger number are skipped, and one without a label is named after its
  // number, as in "Banque - 512001". A number already in the chart keeps its stored label, even if
  // the bank account has since been renamed.
  for (const auto& [compte, label] : bankAccounts)
    if (!compte.empty()) present.add(out, {compte, "Banque - " + (label.empty() ? compte : label)});
  for (const Account& a : forcedAccounts()) present.add(out, a);
  for (const Account& a : notesDeFrais()) present.add(out, a);
  if (tvaEffective)
    for (const Account& a : tvaOption()) present.add(out, a);
  return out;
}

}  // namespace corvanel::ledger
