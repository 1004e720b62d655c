// The built-in rule packs, as shipped: the shared pack, then the pack of the regime's family.
#include "ledger/categorise.hpp"

namespace corvanel::ledger {

namespace {

// Flag i makes every pattern case-insensitive, so "CFE" and "cfe" in a pattern mean the same. The
// .? between words in the patterns stands for one optional character of any kind: total.?ener fits
// "totalener", "total ener" and "total-ener".
Json rule(const char* id, const char* account, const char* label, const char* pattern) {
  return Json{{"id", id}, {"pattern", pattern}, {"flags", "i"}, {"account", account}, {"label", label}};
}
// Takes the record by value and hands it back, so calls nest: c-encaissement-psp gets "sens" from
// the inner call and "exclureMouvements" from the outer one. A key that already exists is
// overwritten.
Json with(Json r, const char* key, Json value) {
  r[key] = std::move(value);
  return r;
}

// Short names need their guards, because a pattern may match anywhere in a text. \beni\b keeps the
// supplier out of words such as "denier", and the space ending "orange " keeps "orangerie" out.
// Dropping a \b or a trailing space widens the rule to unrelated lines.
RulePack makeShared() {
  Json rules = Json::array({
      with(rule("b-assurance", "616000", "Assurance",
                R"re(matmut|maaf|axa|allianz|groupama|gan |maif|generali|swisslife|covea|aviva)re"),
           "sens", "debit"),
      rule("b-frais-bancaires", "627000", "Frais bancaires",
           R"re(progeliance|frais? bancaires?|commission.*compte|cotisation.*carte|frais.*tenue.*compte|qonto|\bshine\b|finom|memo.?bank|anytime.?bank|\bbunq\b|revolut.*business)re"),
      rule("b-honoraires", "622", "Honoraires expert-comptable / avocat",
           R"re(expert.?comptable|cabinet compta|honoraires? avocat|conseil juridique)re"),
      rule("b-energie", "606100", "Électricité / Gaz",
           R"re(\bedf\b|total.?ener|engie|\bgdf\b|\beni\b|direct.?energie|mint.?ener|ekwateur|vattenfall|octopus.?ener|iberdrola|electricit|énergie|enedis)re"),
      rule("b-eau", "606100", "Eau",
           R"re(veolia|\bsuez\b|\bsaur\b|lyonnaise.?des.?eaux|distribution.?eau|service.?eau)re"),
      rule("b-telecom", "6262", "Téléphone / Internet",
           R"re(orange |sfr |bouygues.?tel|\bfree\b|\bsosh\b|\bred by sfr\b|coriolis)re"),
      rule("b-carburant", "6257", "Carburant / Péage",
           R"re(total acces|station.?service|essence|carburant|sp95|sp98|gazole|peage|vinci.?autorout|aprr|sanef|escota)re"),
      // Names the tax office, not the tax: the packs' rules for the tax itself (taxe foncière, CFE,
      // acompte IS…) go first, this one only catches what they leave.
      with(rule("b-impots", "447", "Impôts (à préciser)",
                R"re(tresor.?public|dgfip|finances.?publiques|impot.?gouv|recette.?des.?impots)re"),
           "aPreciser", true),
      rule("b-saas-compta", "651600", "Abonnements et licences logiciels",
           R"re(pennylane|sage.?compta|quickbooks|cegid|\bindy\b|propulse|tiime|dougs|fastoche)re"),
      rule("b-poste", "6261", "Frais postaux",
           R"re(la.?poste|chronopost|colissimo|courrier.?recommande|raar)re"),
  });
  // The list is moved into the pack, so rules is spent after this line. The array keeps the order
  // written above, and that order is part of the pack's meaning.
  return RulePack{"socle", "Socle commun", "Valables quel que soit le régime", std::move(rules)};
}

// Texts can fit several rules here, so keep the order when adding one. "frais dossier pret immo"
// fits both b-frais-dossier-pret and b-pret, and the fee rule stands first. The account of b-pret,
// __SPLIT_LOAN__, is a marker and not an account number, so code reading "account" cannot assume
// digits. b-materiaux and b-mobilier both book to 615000 and differ in their "arbitrage" value,
// "travaux" or "mobilier".
RulePack makeRealEstate() {
  Json rules = Json::array({
      rule("b-loyer", "706", "Loyer perçu", R"re(loyer)re"),
      rule("b-syndic", "614000", "Charges de copropriété",
           R"re(syndic|welo|copropri|appel.?de.?fonds|appel.?fonds|appel.?travaux|appel.?charges|appel.?refection|provision.?charges|cabinet.?immo|foncia|nexity|loiselet|citya|oralia|\bSDC\b|\bASL\b|\bAFUL\b|\bAFUP\b)re"),
      rule("b-frais-dossier-pret", "6275", "Frais sur émission d'emprunt",
           R"re(frais.?de.?dossier|frais.?dossier|frais.?d.?[ée]mission|frais.?[ée]mission.?pret|frais.?d.?[ée]tude.*pret|frais.?de.?garantie.*pret)re"),
      rule("b-pret", "__SPLIT_LOAN__", "Échéance prêt", R"re(echeance pret|pret.*immo|crédit.*immo)re"),
      rule("b-cca", "4551", "Compte courant associé",
           R"re(\bCCA\b|compte.?courant.?associ|apport.?associ|retrait.?associ|virt.?associ)re"),
      rule("b-regul", "758000", "Régularisation", R"re(regularisation de commission)re"),
      rule("b-dg", "165", "Dépôt de garantie locataire", R"re(depot garantie|caution loc|caution bail|DG locat)re"),
      rule("b-cfe", "6311", "CFE", R"re(CFE|cotisation fonciere)re"),
      rule("b-acompte-is", "444", "Acompte IS", R"re(acompte IS|acompte impot societes?)re"),
      rule("b-tf", "635100", "Taxe foncière", R"re(taxe fonciere)re"),
      rule("b-alur", "2755", "Fonds travaux loi ALUR",
           R"re(loi.?alur|FTL.?alur|fonds.?travaux.?alur|FTLA\b|cotisation.?alur)re"),
      with(rule("b-materiaux", "615000", "Matériaux / entretien",
                R"re(castorama|leroy.?merlin|brico.?depot|brico.?marche|gedimat|point.?p|tout.?faire|lapeyre|mr.?bricolage|bricoman)re"),
           "arbitrage", "travaux"),
      with(rule("b-mobilier", "615000", "Mobilier / équipement",
                R"re(\bikea\b|conforama|\bbut\b|maison.?du.?monde|\bgifi\b|alinea|fly meubles)re"),
           "arbitrage", "mobilier"),
      rule("b-diagnostic", "622", "Honoraires (diagnostic / expertise)",
           R"re(geometre|diagnostic.?immo|diagnostiqueur|expert.?immo|bureau.?d.?etudes)re"),
      rule("b-notaire-acompte", "238", "Acompte versé au notaire (acquisition en cours)",
           R"re(notaire|étude.?notariale|office.?notarial|\bSCP\b.*notair|maitre\s+[A-Z])re"),
  });
  return RulePack{"immobilier", "Immobilier", "Pack du régime (SCI / bailleur)", std::move(rules)};
}

// The card providers appear in two rules that only "sens" tells apart: a debit naming sumup
// belongs to c-commission-vente on 627000, a credit to c-encaissement-psp on 471, where it waits
// to be split into turnover, VAT and commission. A provider added to one list normally needs
// adding to the other. The \s* in the look-ahead also covers a blank before the star, so "STRIPE
// *SHOP" is refused like "STRIPE* SHOP", while "STRIPE 1234" passes.
RulePack makeCommercial() {
  // The look-ahead keeps card payments written "STRIPE* SHOP" out of the provider rules.
  Json rules = Json::array({
      rule("c-cloud", "651600", "Abonnements et licences logiciels",
           R"re(\baws\b|amazon.?web|google.?cloud|\bgcp\b|microsoft.?azure|\bovh\b|scaleway|hetzner|digital.?ocean|cloudflare|vercel|netlify|heroku|gandi|\bionos\b)re"),
      with(rule("c-commission-vente", "627000", "Commission d'encaissement",
                R"re(\bstripe\b(?!\s*\*)|sumup(?!\s*\*)|\bzettle\b(?!\s*\*)|\bsquare\b(?!\s*\*)|mollie|gocardless|paypal.*(fee|commission)|commission.*(vente|paiement))re"),
           "sens", "debit"),
      with(with(rule("c-encaissement-psp", "471", "Encaissement PSP à ventiler (CA / TVA / commission)",
                     R"re(virement.*(stripe|sumup|zettle|square|mollie|gocardless)|\bstripe\b(?!\s*\*)|sumup(?!\s*\*)|\bzettle\b(?!\s*\*)|\bsquare\b(?!\s*\*)|mollie|gocardless|payout)re"),
                "sens", "credit"),
           "exclureMouvements", Json::array({"payout", "payout_failure"})),
      rule("c-publicite", "6231", "Publicité / annonces",
           R"re(google.?ads|\badwords\b|facebook.?ads|\bmeta\b.*ads|instagram.?ads|linkedin.?ads|tiktok.?ads|criteo)re"),
      rule("c-fournitures", "6064", "Fournitures administratives",
           R"re(fourniture.?bureau|bureau.?vall[ée]e|\bjpg\b|\bviking\b|staples|office.?depot|\bmajuscule\b)re"),
      rule("c-marchandises", "607000", "Achats de marchandises",
           R"re(achat.?marchandise|\bgrossiste\b|cash.?and.?carry|metro.?cash|promocash)re"),
  });
  return RulePack{"commercial", "Activité commerciale", "Pack du régime (SAS/SARL)", std::move(rules)};
}

}  // namespace

// The pack is built on the first call and kept until the program ends, so callers may hold the
// reference. C++ runs the initialisation of a local static once, even when several threads arrive
// together.
const RulePack& sharedRulePack() {
  static const RulePack pack = makeShared();
  return pack;
}

// The argument is a regime's defaultRulesPack, not a regime id: passing "sci_is" would merely land
// in the fallback.
const RulePack& regimeRulePack(std::string_view defaultRulesPack) {
  // Both packs are built on the first call, whichever one is asked for.
  static const RulePack commercial = makeCommercial();
  static const RulePack realEstate = makeRealEstate();
  // Only the exact text "commercial" selects the commercial pack. Any other value, an empty one
  // included, gets the real-estate pack, so a third family would need its own branch here.
  return defaultRulesPack == "commercial" ? commercial : realEstate;
}

}  // namespace corvanel::ledger
