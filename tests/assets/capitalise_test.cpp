/*
 * Turns a booked expense line into a fixed asset and checks what changes in the record.
 * Capitalising creates a works or furniture item, ties the line to it by itemId and, where the
 * line was an expense, moves it to 235 and adds an entry that brings the asset into service;
 * replacing a component adds an exit entry as well. The tests start from one hand-written company
 * and one valid request, and change only what they are about. The last test covers the question
 * that may hang on an entry, whether it is upkeep or an asset, and which is answered separately
 * from capitalising.
 */
#include <gtest/gtest.h>

#include "tests/support/company_books.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "assets/buildings.hpp"
#include "assets/capitalise.hpp"
#include "assets/schedule.hpp"
#include "core/date.hpp"
#include "ledger/categorise.hpp"
#include "ledger/companies.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::assets;
using store::Workspace;
using ledger::jsonutil::arrayRef;

namespace {

std::string str(const Json& j, const char* key) { return ledger::jsonutil::text(j, key); }

constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01

// Land 20 000, building 80 000 in two components (the IGT 20 000 over 20 years), bought mid-April 2020; its
// units lot_a1; a second building carries lot_b1.
Json buildings() {
  // With no costs, the base of bien_a is its price of 100 000, and the 80 000 that is not land
  // splits into 60 000 of structure and 20 000 of IGT. The second building has no components; its
  // unit serves to be offered with the wrong building.
  return Json::array(
      {Json{{"id", "bien_a"},
            {"label", "Maison A"},
            {"typologie", "maison"},
            {"prix", 100000},
            {"frais", 0},
            {"acquisitionDate", "2020-04-15"},
            {"quotePartTerrain", 0.2},
            {"composants", Json::array({Json{{"id", "c_gros_oeuvre"}, {"label", "Gros œuvre / Structure"},
                                             {"quotePart", 0.75}, {"duree", 40}},
                                        Json{{"id", "c_igt"}, {"label", "IGT (chauffage, électricité)"},
                                             {"quotePart", 0.25}, {"duree", 20}}})},
            {"lots", Json::array({Json{{"id", "lot_a1"}, {"ref", "A1"}, {"quotePart", 1}}})}},
       Json{{"id", "bien_b"},
            {"label", "Immeuble B"},
            {"typologie", "immeuble"},
            {"prix", 50000},
            {"acquisitionDate", "2021-01-01"},
            {"quotePartTerrain", 0.2},
            {"composants", Json::array()},
            {"lots", Json::array({Json{{"id", "lot_b1"}, {"ref", "B1"}, {"quotePart", 1}}})}}});
}

// Builds a line without an itemId, which is what marks it as not yet tied to an asset.
Json line(const char* account, double debit, double credit) {
  return Json{{"account", account}, {"debit", debit}, {"credit", credit}};
}

// The key of a bank entry joins the id of the bank account and the fitid of the transaction:
// bank_main and T1 give bank_main::T1.
const char* kWorksLine = "bank_main::T1";    // 1 800 at a DIY store, booked to 615000, the question pending
const char* kCheckedLine = "bank_main::T2";  // 900 of furniture booked to 606, checked

// Starts from an empty company and writes its content directly into the record. The two bank
// entries and four ODs each stand for one situation: an expense with an open question, a checked
// entry, a line already on a fixed asset account, an expense large enough for a replacement, a
// checked OD, and a line already tied to an item.
struct Books : fixtures::CompanyBooks {
  Books() : CompanyBooks("SCI Capital", "2025-01-01", "2025-12-31", 7, kNow, "2026-01-01") {
    edit([](Json& s) {
      s["biens"] = buildings();
      s["bankAccounts"] = Json::array({Json{{"id", "bank_main"}, {"label", "Principal"}, {"compte", "512000"},
                                            {"isPrimary", true},
                                            {"parsed", Json{{"transactions", Json::array({
                                                Json{{"fitid", "T1"}, {"date", "20250310"}, {"amount", -1800},
                                                     {"name", "CASTORAMA"}},
                                                Json{{"fitid", "T2"}, {"date", "20250401"}, {"amount", -900},
                                                     {"name", "IKEA"}}})}}}}});
      s["ecritures"] = Json::object();
      // The fixture has the ledger's own arbitrageQuestion build the pending question, so its
      // shape follows that function and is not copied here.
      s["ecritures"][kWorksLine] =
          Json{{"label", "Matériaux / entretien"},
               {"lines", Json::array({line("615000", 1800, 0), line("512000", 0, 1800)})},
               {"validated", nullptr},
               {"meta", Json{{"arbitrageNature", ledger::arbitrageQuestion("travaux", -1800, "b-materiaux")}}}};
      s["ecritures"][kCheckedLine] = Json{{"label", "Mobilier"},
                                          {"lines", Json::array({line("606", 900, 0), line("512000", 0, 900)})},
                                          {"validated", "20250402"}};
      s["odManuelles"] = Json::array(
          {Json{{"id", "od_meubles"}, {"date", "2025-05-02"}, {"label", "Canapé"}, {"journal", "OD"},
                {"lines", Json::array({line("2184", 2400, 0), line("401", 0, 2400)})}, {"validated", nullptr}},
           Json{{"id", "od_chaudiere"}, {"date", "2025-03-20"}, {"label", "Chaudière"}, {"journal", "OD"},
                {"lines", Json::array({line("615200", 12000, 0), line("401", 0, 12000)})}, {"validated", nullptr}},
           Json{{"id", "od_controlee"}, {"date", "2025-03-22"}, {"label", "Carrelage"}, {"journal", "OD"},
                {"lines", Json::array({line("615000", 800, 0), line("401", 0, 800)})},
                {"validated", "2025-03-23T10:00:00.000Z"}},
           Json{{"id", "od_lie"}, {"date", "2025-03-21"}, {"label", "Peinture"}, {"journal", "OD"},
                {"lines", Json::array({Json{{"account", "615000"}, {"debit", 300}, {"credit", 0}, {"itemId", "t_x"}},
                                       line("401", 0, 300)})},
                {"validated", nullptr}}});
    });
  }
  // Changes the stored record without going through the ledger operations, so none of their checks
  // apply. Sessions are held as pointers to const, so the edit is made on a copy and the pointer
  // replaced; another workspace that still holds the old pointer keeps the old content.
  template <typename F>
  void edit(F fn) {
    Json r = ws.find(id)->record.toJson();
    fn(r);
    for (auto& s : ws.sessions)
      if (s->id == id) s = std::make_shared<const store::Session>(store::Session{id, r});
  }
  // The key has to exist, because the result of find is dereferenced without a test.
  const Json& entry(const std::string& key) const { return *rec().entries().find(key); }
  // Gives null when no OD has this id. The pointer leads into the current record, so fetch it
  // again after ws has been replaced.
  const Json* od(const std::string& odId) const {
    for (const auto& o : arrayRef(rec(), "odManuelles"))
      if (str(o, "id") == odId) return &o;
    return nullptr;
  }
  // Runs a request that is expected to succeed and keeps the new workspace. After a refusal ws
  // stays as it was and an empty result comes back, the failure being already recorded. EXPECT is
  // used because the ASSERT macros only work in functions that return void.
  Capitalised capitalise(const CapitaliseInput& in) {
    auto r = capitaliseLine(ws, id, in, me, ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    if (!r.ok()) return {};
    ws = r.value().workspace;
    return r.value();
  }
};

CapitaliseInput works(std::string key = kWorksLine, long index = 0) {
  CapitaliseInput in;
  in.key = std::move(key);
  in.lineIndex = index;
  in.kind = "travaux";
  in.bienId = "bien_a";
  in.label = "Réfection salle de bain";
  in.dateMiseEnService = "2025-06-01";
  in.duree = 15;
  return in;
}

using Line = std::tuple<std::string, double, double, std::string>;  // account, debit, credit, itemId
// Reduces an entry to the parts compared in the tests. A line that is not tied shows an empty
// itemId, and the order of the lines counts.
std::vector<Line> linesOf(const Json& entry) {
  std::vector<Line> out;
  for (const auto& l : arrayRef(entry, "lines"))
    out.emplace_back(str(l, "account"), l["debit"].get<double>(), l["credit"].get<double>(), str(l, "itemId"));
  return out;
}

}  // namespace

// Each refusal in its turn: a case breaks one field of a valid request (or two, the earlier check winning).
TEST(Capitalise, TheRefusalsInTheirOrderAndNothingWritten) {
  const struct {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*breakIt)(CapitaliseInput&);
    // Cases that break two fields fix the order of the checks. With no valid line and the kind
    // outil the answer is LIGNE_INTROUVABLE, so the line is looked up before the kind is read. An
    // unknown building is reported late and according to what was asked: LOT_SANS_BIEN with a
    // unit, BIEN_A_DECOMPOSER_INTROUVABLE with a component to replace, BIEN_INCONNU with neither.
    const char* code;
    // Compared word for word, so a changed message has to be changed here too.
    const char* message;
  } cases[] = {
      {"no such entry", [](CapitaliseInput& in) { in.key = "bank_main::NOPE"; }, "LIGNE_INTROUVABLE",
       "Aucune ligne à capitaliser."},
      {"no such line", [](CapitaliseInput& in) { in.lineIndex = 2; }, "LIGNE_INTROUVABLE",
       "Aucune ligne à capitaliser."},
      {"no line and no kind", [](CapitaliseInput& in) { in.lineIndex = -1; in.kind = "outil"; }, "LIGNE_INTROUVABLE",
       "Aucune ligne à capitaliser."},
      {"unknown kind", [](CapitaliseInput& in) { in.kind = "outil"; }, "NATURE_INCONNUE",
       "Nature inconnue : « travaux » ou « mobilier »."},
      {"unknown kind before the bank side", [](CapitaliseInput& in) { in.kind = ""; in.lineIndex = 1; },
       "NATURE_INCONNUE", "Nature inconnue : « travaux » ou « mobilier »."},
      {"the bank side", [](CapitaliseInput& in) { in.lineIndex = 1; }, "LIGNE_NON_CAPITALISABLE",
       "Cette ligne n'est pas capitalisable : il faut un débit sur un compte de charge (classe 6) ou "
       "d'immobilisation corporelle (21x / 235)."},
      {"a credit line of an OD", [](CapitaliseInput& in) { in.key = "od_meubles"; in.lineIndex = 1; },
       "LIGNE_NON_CAPITALISABLE",
       "Cette ligne n'est pas capitalisable : il faut un débit sur un compte de charge (classe 6) ou "
       "d'immobilisation corporelle (21x / 235)."},
      {"already tied", [](CapitaliseInput& in) { in.key = "od_lie"; in.bienId = ""; }, "LIGNE_DEJA_RATTACHEE",
       "Cette ligne est déjà rattachée à une immobilisation."},
      {"no building", [](CapitaliseInput& in) { in.bienId = ""; in.label = ""; }, "BIEN_MANQUANT",
       "Choisissez le bien auquel rattacher cette immobilisation."},
      {"no label", [](CapitaliseInput& in) { in.label = "  "; in.dateMiseEnService = ""; }, "LIBELLE_MANQUANT",
       "Donne un libellé à l'immobilisation."},
      {"no start date", [](CapitaliseInput& in) { in.dateMiseEnService = ""; in.duree = 0; }, "DATE_MANQUANTE",
       "La date de mise en service est obligatoire : c'est elle qui déclenche l'amortissement."},
      {"an impossible start date", [](CapitaliseInput& in) { in.dateMiseEnService = "2025-02-30"; },
       "DATE_MANQUANTE", "La date de mise en service est obligatoire : c'est elle qui déclenche l'amortissement."},
      {"a zero duration", [](CapitaliseInput& in) { in.duree = 0; in.lotId = "lot_zz"; }, "DUREE_INVALIDE",
       "La durée d'amortissement doit être un nombre d'années strictement positif."},
      {"an unreadable duration", [](CapitaliseInput& in) { in.duree = std::nan(""); }, "DUREE_INVALIDE",
       "La durée d'amortissement doit être un nombre d'années strictement positif."},
      {"a unit without its building",
       [](CapitaliseInput& in) { in.bienId = "bien_nope"; in.lotId = "lot_a1"; in.remplaceComposantId = "c_igt"; },
       "LOT_SANS_BIEN", "Pour affecter cette immobilisation à un lot, il faut le bien qui porte ce lot."},
      {"a unit of another building", [](CapitaliseInput& in) { in.lotId = "lot_b1"; }, "LOT_AUTRE_BIEN",
       "Ce lot appartient à un autre immeuble que celui auquel l'opération est rattachée. Changez d'abord le bien "
       "rattaché, ou choisissez un lot de cet immeuble."},
      {"an unknown unit", [](CapitaliseInput& in) { in.lotId = "lot_zz"; }, "LOT_INCONNU",
       "Ce lot n'existe pas (ou plus) dans les biens de la société."},
      {"a replacement without its building",
       [](CapitaliseInput& in) { in.bienId = "bien_nope"; in.remplaceComposantId = "c_igt"; },
       "BIEN_A_DECOMPOSER_INTROUVABLE",
       "Le bien à décomposer est introuvable : impossible de remplacer un de ses composants."},
      {"an unknown component", [](CapitaliseInput& in) { in.remplaceComposantId = "c_toiture"; }, "COMPOSANT_INCONNU",
       "Ce composant n'existe pas dans la décomposition du bien."},
      {"a replacement before the purchase",
       [](CapitaliseInput& in) { in.remplaceComposantId = "c_igt"; in.dateMiseEnService = "2019-01-01"; },
       "REMPLACEMENT_AVANT_ACQUISITION", "Le remplacement ne peut pas précéder l'acquisition du bien."},
      {"an unknown building", [](CapitaliseInput& in) { in.bienId = "bien_nope"; }, "BIEN_INCONNU",
       "Aucun bien ne porte l'identifiant « bien_nope »."},
      {"a checked bank line", [](CapitaliseInput& in) { in.key = kCheckedLine; }, "ECRITURE_CONTROLEE",
       "Cette écriture est contrôlée : retirez le contrôle pour la modifier."},
      {"a checked OD", [](CapitaliseInput& in) { in.key = "od_controlee"; }, "OD_CONTROLEE",
       "Cette OD est contrôlée : retirez le contrôle (Dévalider) avant de la modifier."},
  };
  Books b;
  const Json before = b.rec().toJson();
  for (const auto& c : cases) {
    // A fresh request for each case, so that one broken field does not carry over into the next.
    CapitaliseInput in = works();
    c.breakIt(in);
    auto r = capitaliseLine(b.ws, b.id, in, b.me, b.ctx);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.refusal().code, c.code) << c.what;
    EXPECT_EQ(r.refusal().message, c.message) << c.what;
  }
  // The workspace passed in was never replaced, so this shows that a refused call leaves its input
  // untouched.
  EXPECT_EQ(b.rec().toJson(), before);

  // A start date in a closed year is refused by the closed-year guard, before anything is written.
  b.edit([](Json& s) {
    s["closedExercises"]["2024"] = Json{{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}};
  });
  CapitaliseInput early = works();
  // Later than the purchase in 2020 but inside the closed year 2024, so the closed year is the
  // only thing wrong with the request.
  early.dateMiseEnService = "2024-12-01";
  auto refused = capitaliseLine(b.ws, b.id, early, b.me, b.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.refusal().message.find("Mettre en service cette immobilisation"), std::string::npos)
      << refused.refusal().message;
}

// The DIY-store line on 615000: to 235, tagged, into service at the start date, and in the schedule.
TEST(Capitalise, AClassSixBankLine) {
  Books b;
  CapitaliseInput in = works();
  in.lotId = "lot_a1";
  const Capitalised done = b.capitalise(in);
  // Finding the prefix at position 0 means that the id starts with it; trav_cap_ is for works,
  // mob_cap_ for furniture.
  ASSERT_EQ(done.itemId.rfind("trav_cap_", 0), 0u) << done.itemId;
  // No component was replaced, so there is nothing to take out of the books.
  EXPECT_TRUE(done.exitOdId.empty());

  const auto item = findItem(b.rec(), done.itemId);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first, ItemKind::travaux);
  const Json stored = item->second.toJson();
  // The whole object is compared, so a field added to the stored item makes this fail. The amount
  // comes from the debit of the line, not from the request.
  EXPECT_EQ(stored, (Json{{"id", done.itemId}, {"bienId", "bien_a"}, {"label", "Réfection salle de bain"},
                          {"montant", 1800}, {"duree", 15}, {"dateMiseEnService", "2025-06-01"},
                          {"compteImmo", "2135"}, {"source", "capitalisation-ligne"}, {"lotId", "lot_a1"}}));

  const Json& entry = b.entry(kWorksLine);
  // Only the account of the debit changes, from 615000 to 235. The bank side stays as it was, so
  // the entry still balances at 1 800.
  EXPECT_EQ(linesOf(entry), (std::vector<Line>{{"235", 1800, 0, done.itemId}, {"512000", 0, 1800, ""}}));
  EXPECT_EQ(str(entry["lines"][0], "lotId"), "lot_a1");
  EXPECT_EQ(str(entry, "label"), "Matériaux / entretien");

  const Json* od = b.od(done.reclassOdId);
  ASSERT_TRUE(od);
  EXPECT_EQ(str(*od, "date"), "2025-06-01");
  EXPECT_EQ(str(*od, "label"), "Mise en service travaux « Réfection salle de bain »");
  EXPECT_EQ(str(*od, "source"), "trav-mob-reclass-final");
  EXPECT_EQ(str((*od)["meta"], "origine"), "capitalisation-ligne");
  // The credit clears the 1 800 that the bank entry now holds on 235, and the asset ends up on
  // 2135. Both lines carry the item's id.
  EXPECT_EQ(linesOf(*od), (std::vector<Line>{{"2135", 1800, 0, done.itemId}, {"235", 0, 1800, done.itemId}}));
  // The entry into service is created already checked.
  EXPECT_FALSE(str(*od, "validated").empty());

  // The schedule carries it from June: 1 800 / 15 = 120 a year, 7/12 of it in 2025.
  const auto travaux = itemsOf(b.rec(), ItemKind::travaux);
  const auto furniture = itemsOf(b.rec(), ItemKind::mobilier);
  ScheduleOptions opt;
  // The options hold pointers to the two lists, which therefore have to outlive the computation.
  opt.works = &travaux;
  opt.furniture = &furniture;
  opt.referenceYear = 2025;
  const Schedule schedule = computeTableauAmortissement(*findBuilding(b.rec(), "bien_a"), opt);
  const ScheduleRow* row = rowOfYear(schedule, 2025);
  ASSERT_TRUE(row);
  // Starts at -1 so that an item missing from the row fails the test visibly and is not mistaken
  // for a charge of 0.
  double charge = -1;
  // The schedule names works items with t_ in front of their id, which is why the prefix is added
  // before comparing.
  for (const auto& [itemId, value] : row->byItem)
    if (itemId == "t_" + done.itemId) charge = value;
  EXPECT_DOUBLE_EQ(charge, 70);

  // Tied now: a second capitalisation of the line is refused, and the year's list no longer offers it.
  auto again = capitaliseLine(b.ws, b.id, works(), b.me, b.ctx);
  // This request drops the unit used the first time, yet the line is still refused: the tie
  // belongs to the line, whatever the new request says.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.refusal().code, "LIGNE_DEJA_RATTACHEE");
  ledger::YearWindow year{"", "2025-01-01", "2025-12-31", 2025};
  const Json offered = capitalisableLines(b.rec(), year);
  // Other lines must still be offered, or the loop below would pass on an empty list without
  // proving anything.
  EXPECT_FALSE(offered["lines"].empty());
  // An entry is offered line by line, so a line is known by its key and index together.
  for (const auto& l : offered["lines"])
    EXPECT_FALSE(str(l, "key") == kWorksLine && l["lineIndex"] == 0) << l.dump();
}

// A furniture line already on 2184: tagged in place, no entry into service.
TEST(Capitalise, AnOdLineAlreadyOnAFixedAssetAccount) {
  Books b;
  CapitaliseInput in = works("od_meubles");
  in.kind = "mobilier";
  in.label = "Canapé d'angle";
  // With no duration in the request, furniture falls back to 10 years, as checked below.
  in.duree.reset();
  const std::size_t odsBefore = arrayRef(b.rec(), "odManuelles").size();
  const Capitalised done = b.capitalise(in);
  EXPECT_EQ(done.itemId.rfind("mob_cap_", 0), 0u) << done.itemId;
  // The line is already on 2184, a final account, so nothing has to be moved out of 235 and the
  // number of ODs stays the same.
  EXPECT_TRUE(done.reclassOdId.empty());
  EXPECT_EQ(arrayRef(b.rec(), "odManuelles").size(), odsBefore);
  const auto item = findItem(b.rec(), done.itemId);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first, ItemKind::mobilier);
  EXPECT_EQ(item->second.accountText(), "2184");
  EXPECT_DOUBLE_EQ(item->second.amount(), 2400);
  EXPECT_DOUBLE_EQ(item->second.years(), 10);
  // The accounts and amounts are unchanged; the itemId on the debit is the only trace left on the
  // lines.
  EXPECT_EQ(linesOf(*b.od("od_meubles")), (std::vector<Line>{{"2184", 2400, 0, done.itemId}, {"401", 0, 2400, ""}}));
}

// A new boiler replacing the IGT component: its exit entry with the new item's id, the works taking the
// component's duration and account.
TEST(Capitalise, AReplacementThroughCapitalisation) {
  Books b;
  CapitaliseInput in = works("od_chaudiere");
  in.label = "Chaudière neuve";
  in.dateMiseEnService = "2025-04-01";
  // Left out on purpose: the 20 years expected below can then only come from the replaced
  // component.
  in.duree.reset();
  in.remplaceComposantId = "c_igt";
  const Capitalised done = b.capitalise(in);
  const auto item = findItem(b.rec(), done.itemId);
  ASSERT_TRUE(item);
  EXPECT_DOUBLE_EQ(item->second.years(), 20);
  EXPECT_EQ(item->second.accountText(), "2135");
  EXPECT_EQ(item->second.replacesText(), "c_igt");
  // An expense line of an OD goes to 235 just like one from the bank.
  EXPECT_EQ(linesOf(*b.od("od_chaudiere"))[0], (Line{"235", 12000, 0, done.itemId}));

  // The exit removes the old component at its full 20 000: 4 999.32 already depreciated is taken
  // back on 2813 and the remaining 15 000.68 goes to 675. April 2020 counts as a whole month,
  // which gives 9/12 of 1 000 = 750, and the 91 days of 2025 include 1 April itself.
  const Json* exit = b.od(done.exitOdId);
  ASSERT_TRUE(exit);
  EXPECT_EQ(str(*exit, "source"), "composant-sortie-vnc");
  EXPECT_EQ(str(*exit, "date"), "2025-04-01");
  // The exit entry carries the new item's id on the entry and in its meta, while its lines stay
  // untied.
  EXPECT_EQ(str(*exit, "itemId"), done.itemId);
  EXPECT_EQ(str((*exit)["meta"], "remplacePar"), done.itemId);
  EXPECT_FALSE(str(*exit, "validated").empty());
  // IGT 20 000 over 20 years from April 2020: 750 + 4 x 1 000 before 2025, then 1 000 x 91/365 = 249.32.
  EXPECT_EQ(linesOf(*exit), (std::vector<Line>{{"2813", 4999.32, 0, ""}, {"675", 15000.68, 0, ""}, {"2131", 0, 20000, ""}}));
  ASSERT_TRUE(b.od(done.reclassOdId));
  // The new boiler enters service on 2135 for its own 12 000, independent of the value of the
  // component it replaces.
  EXPECT_EQ(linesOf(*b.od(done.reclassOdId))[0], (Line{"2135", 12000, 0, done.itemId}));
}

// The answer moves the question to natureTranchee and changes nothing else.
TEST(Arbitrage, TheAnswerIsRecordedAndNothingElse) {
  Books b;
  const Json before = b.rec().toJson();
  EXPECT_EQ(arbitrageUndoLabel(b.rec(), kWorksLine), "Nature tranchée « Matériaux / entretien »");
  // An answer outside the accepted ones is refused, and since b.ws is not replaced the question is
  // still open for the next call.
  auto refused = answerArbitrage(b.ws, b.id, kWorksLine, "peut-etre", b.me, b.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().code, "REPONSE_INCONNUE");

  // Answering immobilisation does not capitalise anything: the line stays on 615000, as the full
  // comparison below shows, and has to be capitalised by a separate call.
  auto r = answerArbitrage(b.ws, b.id, kWorksLine, "immobilisation", b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value();
  Json after = b.rec().toJson();
  const Json meta = after["ecritures"][kWorksLine]["meta"];
  EXPECT_FALSE(meta.contains("arbitrageNature"));
  // The nature is carried over from the question, and the time comes from the fixture's clock, so
  // it can be compared exactly.
  EXPECT_EQ(meta["natureTranchee"], (Json{{"nature", "travaux"}, {"reponse", "immobilisation"},
                                          {"at", date::isoTimestamp(kNow)}}));
  // Everything else as it was: the entry's lines and label, the items, the ODs.
  Json expected = before;
  // The new meta was checked just above, so it is copied into the expected record to leave only
  // unintended changes to be found.
  expected["ecritures"][kWorksLine]["meta"] = meta;
  // The fields par and journalModifs are dropped from both sides, so they take no part in the
  // comparison. Erasing a key that is absent does nothing.
  for (auto* s : {&after, &expected}) {
    (*s)["ecritures"][kWorksLine].erase("par");
    s->erase("journalModifs");
  }
  EXPECT_EQ(after, expected);

  // The first answer removed the question, so another answer finds nothing to settle and cannot
  // overwrite the one recorded.
  auto twice = answerArbitrage(b.ws, b.id, kWorksLine, "entretien", b.me, b.ctx);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.refusal().code, "AUCUNE_QUESTION");
}
