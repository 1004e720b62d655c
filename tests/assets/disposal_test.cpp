/*
 * Exercises the disposal of a building, the replacement of one of its components and the deletion
 * of buildings and items, against in-memory books for 2023. Most tests start from a fresh Books
 * holding Maison A, run an operation and, when it succeeds, put the workspace it returns back into
 * b.ws. They then read the record again, so an operation whose result is not stored has no effect
 * on later checks. Figures are checked twice where it matters: as computed from the stored
 * building, and as the lines of the entry written for it. Refusals are checked by code, title or
 * message, and in several places by showing that the record did not move.
 */
#include <gtest/gtest.h>

#include "tests/support/company_books.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "assets/disposal.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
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

// Land 20 000, building 80 000 in two components, bought mid-April 2020 (first year 9/12).
Json maisonA() {
  // The land share of 0.2 is taken off the price first and the quotePart values divide what is
  // left: 100 000 x 0.8 = 80 000, then 0.75 gives 60 000 and 0.25 gives 20 000. Changing any of
  // these shifts nearly every amount expected below.
  return Json{{"id", "bien_a"},
              {"label", "Maison A"},
              {"typologie", "maison"},
              {"prix", 100000},
              {"frais", 0},
              {"acquisitionDate", "2020-04-15"},
              {"quotePartTerrain", 0.2},
              {"composants", Json::array({Json{{"id", "c_gros_oeuvre"}, {"label", "Gros œuvre / Structure"},
                                               {"quotePart", 0.75}, {"duree", 40}},
                                          Json{{"id", "c_igt"}, {"label", "IGT (chauffage, électricité)"},
                                               {"quotePart", 0.25}, {"duree", 20}}})}};
}

// Company open on the 2023 year with one building and two bank accounts. The primary flag on
// bank_main decides which account takes the price when a sale names none; bank_2 is there to prove
// that an explicit choice wins.
struct Books : fixtures::CompanyBooks {
  Books() : CompanyBooks("SCI Cessions", "2023-01-01", "2023-12-31", 11, kNow, "2026-01-01") {
    set("bankAccounts", Json::array({Json{{"id", "bank_main"}, {"label", "Principal"}, {"compte", "512000"}, {"isPrimary", true}},
                                     Json{{"id", "bank_2"}, {"label", "Second"}, {"compte", "512100"}, {"isPrimary", false}}}));
    set("biens", Json::array({maisonA()}));
  }
  const Json& bien(std::size_t i = 0) const { return arrayRef(rec(), "biens")[i]; }
  const Json& ods() const { return arrayRef(rec(), "odManuelles"); }
  // Returns a pointer into the stored array, or nullptr when no entry has that id, which is how
  // the cancel test proves that the entry is gone.
  const Json* od(const std::string& odId) const {
    for (const auto& o : ods())
      if (str(o, "id") == odId) return &o;
    return nullptr;
  }
  // The OD as stored; an empty object when there is none.
  Json odJson(const std::string& odId) const {
    // Returns a copy, so the result stays comparable after ws has been replaced. The empty object
    // matters: operator[] with a missing key on a const Json is undefined, so tests assert
    // contains("meta") before they read further.
    const Json* o = od(odId);
    return o ? *o : Json::object();
  }
  // Records the sale of bien_a and, only on success, moves ws to the returned workspace and gives
  // back the entry's id. On a refusal the test is marked failed, ws is kept and the id is empty,
  // so odJson then finds nothing and the caller's ASSERT stops the test.
  std::string sell(CessionInput in) {
    auto r = recordDisposal(ws, id, "bien_a", in, me, ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    if (!r.ok()) return {};
    ws = r.value().first;
    return r.value().second;
  }
  // Writes the whole closedExercises map with this single year in it. A second call would
  // therefore reopen the year closed by the first.
  void closeYear(const std::string& year) {
    Json closed = Json::object();
    closed[year] = Json{{"fiscalYearStart", year + "-01-01"}, {"fiscalYearEnd", year + "-12-31"}};
    set("closedExercises", closed);
  }
};

// Mode, bank account and furniture selection are left at their defaults. The first test shows what
// a sale then records: mode "vente" and the primary account.
CessionInput sale(double price, double costs = 0) {
  CessionInput in;
  in.dateCession = "2023-06-30";
  in.prixCession = price;
  in.fraisCession = costs;
  return in;
}

using Line = std::tuple<std::string, double, double>;  // account, debit, credit
// Keeps the stored order, so a test fails on reordered lines as well as on wrong amounts. The
// tuples compare doubles exactly: an amount left unrounded, such as 743.8356 for 743.84, would not
// match.
std::vector<Line> linesOf(const Json& od) {
  std::vector<Line> out;
  for (const auto& l : arrayRef(od, "lines")) out.emplace_back(str(l, "account"), l["debit"].get<double>(), l["credit"].get<double>());
  return out;
}

void expectBalanced(const Json& od) {
  const auto t = ledger::lineTotals(od["lines"]);
  EXPECT_TRUE(t.balanced()) << t.debit << " / " << t.credit;
}

records::Building building(Json j) { return records::Building::fromJson(j); }
std::vector<records::AssetItem> items(const Json& list) {
  std::vector<records::AssetItem> v;
  for (const auto& j : list) v.push_back(records::AssetItem::fromJson(j));
  return v;
}

}  // namespace

// Sold on 30 June 2023 (not a leap year): each component's charge of the year is min(annual, remaining) x 181/365.
// Gros œuvre 60 000 / 40: 1 125 + 1 500 + 1 500 = 4 125 before, 1 500 x 181/365 = 743.84 this year.
// IGT 20 000 / 20: 750 + 1 000 + 1 000 = 2 750 before, 1 000 x 181/365 = 495.89 this year.
TEST(Disposal, DayProrataOn30JuneAndItsSixLineEntry) {
  Books b;
  const std::string odId = b.sell(sale(120000));
  EXPECT_EQ(odId, "cession-immo-bien_a");

  // The figures are computed again from the building as stored after the sale, since the sale date
  // and price are read from it. Run before sell(), the same call would find no date and refuse.
  const CessionFigures f = computeCessionBien(building(b.bien()), {}, {});
  ASSERT_TRUE(f.ok) << f.reason;
  ASSERT_EQ(f.composants.size(), 2u);
  EXPECT_DOUBLE_EQ(f.composants[0].cumulAnterieur, 4125);
  EXPECT_DOUBLE_EQ(f.composants[0].dotationExercice, 743.84);
  EXPECT_DOUBLE_EQ(f.composants[1].cumulAnterieur, 2750);
  EXPECT_DOUBLE_EQ(f.composants[1].dotationExercice, 495.89);
  EXPECT_DOUBLE_EQ(f.valBruteTerrain, 20000);
  EXPECT_DOUBLE_EQ(f.valBruteBati, 80000);
  // 4 125 + 743.84 + 2 750 + 495.89 = 8 114.73. Land carries no depreciation, so the net value is
  // 100 000 - 8 114.73 = 91 885.27 and the gain 120 000 - 91 885.27 = 28 114.73.
  EXPECT_DOUBLE_EQ(f.cumulBati, 8114.73);
  EXPECT_DOUBLE_EQ(f.totalValBruteCedee, 100000);
  EXPECT_DOUBLE_EQ(f.totalDotationExercice, 1239.73);
  EXPECT_DOUBLE_EQ(f.totalVnc, 91885.27);
  EXPECT_DOUBLE_EQ(f.pvBrute, 28114.73);
  EXPECT_TRUE(f.isPlusValue);
  const Json j = f.toJson();
  for (const char* k : {"totalValBruteCedee", "totalCumul", "totalDotationExercice", "totalVnc", "pvBrute", "isPlusValue"})
    EXPECT_TRUE(j.contains(k)) << k;

  const Json& od = b.odJson(odId);
  ASSERT_TRUE(od.contains("meta"));
  // The accumulated depreciation and the net value on the debit side cancel the gross values
  // credited to 2115 and 2131: 8 114.73 + 91 885.27 = 100 000. The price is a second pair, bank
  // against 775. The gain itself has no line; it is the difference between 775 and 675.
  EXPECT_EQ(linesOf(od), (std::vector<Line>{{"2813", 8114.73, 0},
                                            {"675", 91885.27, 0},
                                            {"2115", 0, 20000},
                                            {"2131", 0, 80000},
                                            {"512000", 120000, 0},
                                            {"775", 0, 120000}}));
  expectBalanced(od);
  EXPECT_EQ(str(od, "source"), "cession-immo");
  EXPECT_EQ(str(od, "date"), "2023-06-30");
  EXPECT_EQ(str(od, "linkedBienId"), "bien_a");
  // The plus sign belongs to the label and appears for a gain; a loss shows only the sign that
  // formatMoney puts on a negative amount.
  EXPECT_EQ(str(od, "label"), "Cession Maison A (+" + text::formatMoney(28114.73) + ")");
  EXPECT_EQ(od["validated"], date::isoTimestamp(kNow)) << "validated at once";
  EXPECT_EQ(od["meta"]["mode"], "vente");
  EXPECT_EQ(od["meta"]["pv"], 28114.73);
  EXPECT_EQ(od["meta"]["vnc"], 91885.27);
  EXPECT_EQ(od["meta"]["bankAccountId"], "bank_main");
  EXPECT_EQ(str(b.bien(), "dateCession"), "2023-06-30");
  EXPECT_EQ(b.bien()["prixCession"], 120000);
}

// Works and one of two furniture items go with the building; the other furniture item stays out of the
// figures, the entry and the gain. Works 10 000 / 10 from 2021: 2 000 + 495.89; furniture 5 000 / 5 from July
// 2022: 500 + 495.89.
TEST(Disposal, ExcludedFurnitureStaysOutOfTheEntryAndTheGain) {
  Books b;
  b.set("travauxItems", Json::array({Json{{"id", "t_1"}, {"bienId", "bien_a"}, {"label", "Cuisine"}, {"montant", 10000},
                                          {"duree", 10}, {"dateMiseEnService", "2021-01-01"}}}));
  b.set("mobilierItems",
        Json::array({Json{{"id", "m_1"}, {"bienId", "bien_a"}, {"label", "Salon"}, {"montant", 5000}, {"duree", 5},
                          {"dateMiseEnService", "2022-07-01"}},
                     Json{{"id", "m_2"}, {"bienId", "bien_a"}, {"label", "Piano"}, {"montant", 3000}, {"duree", 5},
                          {"dateMiseEnService", "2022-07-01"}}}));
  CessionInput in = sale(120000);
  // Naming m_1 alone is what leaves m_2 out. Both belong to bien_a, so the building link by itself
  // does not decide what is sold.
  in.mobiliersInclus = std::vector<std::string>{"m_1"};
  const std::string odId = b.sell(in);

  const CessionFigures f = computeCessionBien(building(b.bien()), items(arrayRef(b.rec(), "travauxItems")),
                                              items(arrayRef(b.rec(), "mobilierItems")));
  // The excluded item is still listed, with inclus false and zero amounts, rather than dropped.
  // Code that walks this list must test the flag or rely on the zeros.
  ASSERT_EQ(f.mobiliers.size(), 2u);
  EXPECT_TRUE(f.mobiliers[0].inclus);
  EXPECT_FALSE(f.mobiliers[1].inclus);
  EXPECT_DOUBLE_EQ(f.mobiliers[1].valBrute, 0);
  EXPECT_DOUBLE_EQ(f.mobiliers[1].cumul, 0);
  EXPECT_DOUBLE_EQ(f.travaux[0].cumul, 2495.89);
  EXPECT_DOUBLE_EQ(f.mobiliers[0].cumul, 995.89);
  EXPECT_DOUBLE_EQ(f.totalValBruteCedee, 115000);
  // Gross 100 000 + 10 000 + 5 000 = 115 000, less 8 114.73 + 2 495.89 + 995.89 = 11 606.51 of
  // depreciation, leaves 103 393.49. The gain is 120 000 - 103 393.49 = 16 606.51.
  EXPECT_DOUBLE_EQ(f.totalVnc, 103393.49);
  EXPECT_DOUBLE_EQ(f.pvBrute, 16606.51);

  const Json& od = b.odJson(odId);
  ASSERT_TRUE(od.contains("meta"));
  EXPECT_EQ(linesOf(od), (std::vector<Line>{{"2813", 8114.73, 0},
                                            {"28135", 2495.89, 0},
                                            {"28184", 995.89, 0},
                                            {"675", 103393.49, 0},
                                            {"2115", 0, 20000},
                                            {"2131", 0, 80000},
                                            {"2135", 0, 10000},
                                            {"2184", 0, 5000},
                                            {"512000", 120000, 0},
                                            {"775", 0, 120000}}));
  expectBalanced(od);
  EXPECT_EQ(od["meta"]["mobiliersInclus"], Json::array({"m_1"}));
  // Searches the whole serialised entry, so a mention of the excluded item in a line, the label or
  // the meta would fail here.
  EXPECT_EQ(od.dump().find("m_2"), std::string::npos);
}

// Scrapping forces price and costs to 0: the net value is a loss; costs above the price credit the bank with
// the outflow (here the second account, chosen), and the entry balances either way.
TEST(Disposal, ScrappingAndCostsAbovePrice) {
  {
    Books b;
    // Price and costs are deliberately not zero: with zeros passed in, the test could not show
    // that the "rebut" mode overrides them.
    CessionInput in = sale(5000, 300);
    in.mode = "rebut";
    const Json od = b.odJson(b.sell(in));
    ASSERT_TRUE(od.contains("meta"));
    // No bank, 775 or 6788 line remains once price and costs are zero; lines without an amount are
    // not written. The four left balance at 100 000.
    EXPECT_EQ(linesOf(od), (std::vector<Line>{{"2813", 8114.73, 0}, {"675", 91885.27, 0}, {"2115", 0, 20000}, {"2131", 0, 80000}}));
    EXPECT_EQ(str(od, "label"), "Mise au rebut Maison A (perte " + text::formatMoney(91885.27) + ")");
    EXPECT_EQ(od["meta"]["mode"], "rebut");
    EXPECT_EQ(b.bien()["prixCession"], 0);
    EXPECT_EQ(b.bien()["fraisCession"], 0);
    EXPECT_EQ(str(b.bien(), "cessionMode"), "rebut");
  }
  {
    Books b;
    CessionInput in = sale(1000, 1500);
    in.bankAccountId = "bank_2";
    const Json od = b.odJson(b.sell(in));
    ASSERT_TRUE(od.contains("meta"));
    // The bank gets one line for the net movement, 1 000 - 1 500 = -500, placed on the credit side
    // because it is an outflow. Price and costs stay gross on 775 and 6788, so both sides total
    // 101 500.
    EXPECT_EQ(linesOf(od), (std::vector<Line>{{"2813", 8114.73, 0},
                                              {"675", 91885.27, 0},
                                              {"6788", 1500, 0},
                                              {"2115", 0, 20000},
                                              {"2131", 0, 80000},
                                              {"512100", 0, 500},
                                              {"775", 0, 1000}}));
    expectBalanced(od);
    // Costs reduce the result: 1 000 - 1 500 - 91 885.27 = -92 385.27.
    EXPECT_EQ(str(od, "label"), "Cession Maison A (" + text::formatMoney(-92385.27) + ")");
    EXPECT_EQ(od["meta"]["bankAccountId"], "bank_2");
  }
}

TEST(Disposal, TheFourRefusalsAndNothingWritten) {
  // Each patch spoils one thing on an otherwise valid building. A missing price and a missing
  // acquisition date share one message, which is why five cases cover four refusals.
  const struct {
    Json patch;
    const char* reason;
  } cases[] = {
      {Json{{"dateCession", nullptr}}, "Pas de date de cession."},
      {Json{{"dateCession", "2023-06-30"}, {"prix", 0}}, "Le bien doit avoir une date et un prix d'acquisition."},
      {Json{{"dateCession", "2023-06-30"}, {"acquisitionDate", ""}}, "Le bien doit avoir une date et un prix d'acquisition."},
      {Json{{"dateCession", "2019-12-31"}}, "La date de cession précède la date d'acquisition."},
      {Json{{"dateCession", "2023-02-30"}}, "Date de cession invalide."},
  };
  for (const auto& c : cases) {
    Json j = maisonA();
    // update() overwrites top-level keys and keeps a null as a null, so the first case has a
    // dateCession that is present but null, the same state a cancelled sale leaves behind.
    j.update(c.patch);
    const CessionFigures f = computeCessionBien(building(j), {}, {});
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.reason, c.reason);
    // A refused computation serialises to exactly these two keys. Amounts must not appear beside
    // ok = false, or a reader could take them for results.
    EXPECT_EQ(f.toJson(), (Json{{"ok", false}, {"reason", c.reason}}));
  }
  // The same refusal has to come back through recordDisposal, as its message, before any entry is
  // stored.
  Books b;
  CessionInput in = sale(1000);
  in.dateCession = "2019-12-31";
  const auto r = recordDisposal(b.ws, b.id, "bien_a", in, b.me, b.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().message, "La date de cession précède la date d'acquisition.");
  EXPECT_TRUE(b.ods().empty());
}

// Regenerating replaces the entry under its key, in place, keeping its control; a closed year refuses it.
TEST(Disposal, RegeneratingReplacesInPlaceAndAClosedYearRefuses) {
  Books b;
  const std::string odId = b.sell(sale(120000));
  const Json first = b.odJson(odId);
  ASSERT_TRUE(first.contains("meta"));
  // The clock moves on by a minute so that a regeneration stamping new times would differ from the
  // first entry. With an unchanged clock the two comparisons below would prove nothing.
  b.ctx.nowMillis = kNow + 60000;
  EXPECT_EQ(b.sell(sale(110000)), odId);
  ASSERT_EQ(b.ods().size(), 1u);
  // 110 000 - 91 885.27 = 18 114.73: the figures follow the new price, while the control and
  // creation times come from the entry being replaced.
  EXPECT_EQ(b.ods()[0]["meta"]["pv"], 18114.73);
  EXPECT_EQ(b.ods()[0]["validated"], first["validated"]);
  EXPECT_EQ(b.ods()[0]["createdAt"], first["createdAt"]);

  b.closeYear("2023");
  const auto r = recordDisposal(b.ws, b.id, "bien_a", sale(90000), b.me, b.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().title, "Exercice 2023 clôturé");
  EXPECT_NE(r.refusal().message.find("Générer l'OD de cession modifierait des comptes verrouillés."), std::string::npos);
  // The price is still that of the last accepted sale, not the refused 90 000, so the building and
  // its entry go on telling the same story.
  EXPECT_EQ(b.bien()["prixCession"], 110000);
}

// Cancelling: refused while the entry is checked (a reversal offered), allowed once the control is withdrawn;
// refused without a reversal in a closed year or once reversed. A refusal leaves the building as it was.
TEST(Disposal, CancelAndItsRefusals) {
  const std::string title = "La cession de « Maison A » ne s'annule pas d'un trait";
  {
    Books b;
    const std::string odId = b.sell(sale(120000));
    // A copy, not a reference, so that it holds the state before the attempt and the comparison
    // below means something.
    const Json before = b.bien();
    auto r = cancelDisposal(b.ws, b.id, "bien_a", b.me, b.ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().code, "CESSION_CONTROLEE");
    EXPECT_EQ(r.refusal().title, title);
    EXPECT_TRUE(cessionCancelGuard(b.rec(), "bien_a").reversalOffered);
    EXPECT_EQ(b.bien(), before);
    // Nor is the entry deleted alone from the OD screen, checked or not.
    auto alone = ledger::deleteOd(b.ws, b.id, odId, b.me, b.ctx);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.refusal().title, "L'écriture de cession ne s'efface pas");

    // Withdrawing the control is enough for cancelDisposal but not for deleteOd. Removing the
    // entry alone would leave a building marked as sold with nothing in the books, so it has to go
    // through the cancellation, which undoes both sides.
    b.ws = ledger::setOdValidation(b.ws, b.id, odId, false, false, b.me, b.ctx).value();
    auto unchecked = ledger::deleteOd(b.ws, b.id, odId, b.me, b.ctx);
    ASSERT_FALSE(unchecked.ok());
    EXPECT_EQ(unchecked.refusal().code, "OD_MODULE");
    EXPECT_EQ(unchecked.refusal().title, "L'écriture de cession ne s'efface pas");
    auto done = cancelDisposal(b.ws, b.id, "bien_a", b.me, b.ctx);
    ASSERT_TRUE(done.ok()) << done.refusal().message;
    b.ws = done.value();
    // The date stays as a null key while the other sale fields are removed outright. Code asking
    // whether a building is sold must therefore test the value and not the presence of
    // dateCession.
    EXPECT_TRUE(b.bien()["dateCession"].is_null());
    for (const char* k : {"prixCession", "fraisCession", "cessionMobiliersInclus"}) EXPECT_FALSE(b.bien().contains(k)) << k;
    EXPECT_EQ(b.od(odId), nullptr);
  }
  {
    Books b;
    b.sell(sale(120000));
    b.closeYear("2023");
    const Json before = b.bien();
    auto r = cancelDisposal(b.ws, b.id, "bien_a", b.me, b.ctx);
    ASSERT_FALSE(r.ok());
    // The entry is still checked here as well, so this code also shows that the closed year is
    // reported ahead of the control.
    EXPECT_EQ(r.refusal().code, "CESSION_CLOTUREE");
    EXPECT_EQ(r.refusal().title, title);
    EXPECT_NE(r.refusal().message.find("Annuler la cession de ce bien modifierait des comptes verrouillés."), std::string::npos);
    EXPECT_FALSE(cessionCancelGuard(b.rec(), "bien_a").reversalOffered);
    EXPECT_EQ(b.bien(), before);
    EXPECT_EQ(b.ods().size(), 1u);
  }
  {
    Books b;
    const std::string odId = b.sell(sale(120000));
    b.ws = ledger::reverseOd(b.ws, b.id, odId, std::string("2023-07-01"), b.me, b.ctx).value().first;
    auto r = cancelDisposal(b.ws, b.id, "bien_a", b.me, b.ctx);
    ASSERT_FALSE(r.ok());
    // The control was not withdrawn in this block either, yet the existing reversal is the reason
    // given. Offering another reversal would make no sense, hence reversalOffered is false.
    EXPECT_EQ(r.refusal().code, "CESSION_EXTOURNEE");
    EXPECT_FALSE(cessionCancelGuard(b.rec(), "bien_a").reversalOffered);
  }
}

// Replacing the IGT on 1 April 2023: 2 750 before, 1 000 x 91/365 = 249.32 this year; the exit entry takes the
// base out of 2131. The works take the component's duration; the later disposal neither credits nor
// depreciates the component again.
TEST(ComponentReplacement, On1AprilWithItsExitEntryAndTheLaterDisposal) {
  Books b;
  ReplacementWorks w;
  w.label = "Nouvelle chaudière";
  w.montant = 30000;
  w.dateMiseEnService = "2023-04-01";
  auto r = replaceComponent(b.ws, b.id, "bien_a", "c_igt", w, b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value().first;
  const std::string itemId = r.value().second;
  const Json& item = arrayRef(b.rec(), "travauxItems")[0];
  EXPECT_EQ(str(item, "id"), itemId);
  // rfind with position 0 can match only at the start, so this tests that the new id begins with
  // "t_".
  EXPECT_EQ(itemId.rfind("t_", 0), 0u);
  // No duration was set on the works; the 20 years come from the replaced IGT.
  EXPECT_EQ(item["duree"], 20);
  EXPECT_EQ(str(item, "remplaceComposantId"), "c_igt");
  EXPECT_EQ(str(item, "compteImmo"), "2135");

  ASSERT_EQ(b.ods().size(), 1u);
  // A reference into the record, used only until the sale below replaces b.ws.
  const Json& exit = b.ods()[0];
  EXPECT_EQ(str(exit, "source"), "composant-sortie-vnc");
  EXPECT_EQ(str(exit, "date"), "2023-04-01");
  EXPECT_EQ(str(exit, "label"), "Sortie du composant « IGT (chauffage, électricité) » remplacé");
  // 2 750 + 249.32 = 2 999.32 and 20 000 - 2 999.32 = 17 000.68. The 91 days run from 1 January to
  // 1 April with the day of exit counted, as the 181 days to 30 June do.
  EXPECT_EQ(linesOf(exit), (std::vector<Line>{{"2813", 2999.32, 0}, {"675", 17000.68, 0}, {"2131", 0, 20000}}));
  EXPECT_EQ(exit["meta"], (Json{{"origine", "remplacement-composant"}, {"composantId", "c_igt"},
                                {"composantLabel", "IGT (chauffage, électricité)"}, {"base", 20000},
                                {"cumul", 2999.32}, {"vnc", 17000.68}, {"remplacePar", itemId}}));
  EXPECT_EQ(str(exit, "bienId"), "bien_a");
  EXPECT_EQ(str(exit, "composantId"), "c_igt");
  EXPECT_EQ(str(exit, "itemId"), itemId);
  EXPECT_EQ(exit["validated"], date::isoTimestamp(kNow));

  // Sold on 30 June: the works started in the same year carry min(1 500 x 9/12, 1 500 x 91/365) = 373.97.
  const Json od = b.odJson(b.sell(sale(120000)));
  ASSERT_TRUE(od.contains("meta"));
  // Only the gros œuvre is left on 2813, 4 125 + 743.84 = 4 868.84, and on 2131, 60 000. The net
  // value is 20 000 + 60 000 + 30 000 - 4 868.84 - 373.97 = 104 757.19. Counting the IGT again
  // would credit its 20 000 twice.
  EXPECT_EQ(linesOf(od), (std::vector<Line>{{"2813", 4868.84, 0},
                                            {"28135", 373.97, 0},
                                            {"675", 104757.19, 0},
                                            {"2115", 0, 20000},
                                            {"2131", 0, 60000},
                                            {"2135", 0, 30000},
                                            {"512000", 120000, 0},
                                            {"775", 0, 120000}}));
  expectBalanced(od);
}

TEST(ComponentReplacement, TheChecksInTheirOrder) {
  Books b;
  Json j = maisonA();
  // Each added component fails one check only: this one has a share but no duration, the next a
  // duration but no share, so its gross value is 80 000 x 0 = 0.
  j["composants"].push_back(Json{{"id", "c_sans_duree"}, {"label", "Agencements"}, {"quotePart", 0.1}, {"duree", 0}});
  j["composants"].push_back(Json{{"id", "c_vide"}, {"label", "Vitrine"}, {"quotePart", 0}, {"duree", 10}});
  b.set("biens", Json::array({j}));
  b.set("travauxItems", Json::array({Json{{"id", "t_old"}, {"bienId", "bien_a"}, {"montant", 1000},
                                          {"remplaceComposantId", "c_gros_oeuvre"}}}));
  // The order is proved by cases that break several rules at once. The first has an unknown
  // building, an unknown component and no date, and must report the building; the fifth has a date
  // before the purchase and a component without duration, and must report the date.
  const struct {
    const char* bien;
    const char* composant;
    const char* date;
    const char* message;
  } cases[] = {
      {"bien_x", "c_inconnu", "", "Aucun bien : un composant n'existe que dans la décomposition d'un immeuble."},
      {"bien_a", "c_inconnu", "", "Ce composant n'existe pas dans la décomposition du bien."},
      {"bien_a", "c_gros_oeuvre", "", "Ce composant a déjà été remplacé : il est sorti de l'actif."},
      {"bien_a", "c_igt", "", "La date de mise en service du remplacement est obligatoire : c'est elle qui sort l'ancien composant."},
      {"bien_a", "c_sans_duree", "2019-01-01", "Le remplacement ne peut pas précéder l'acquisition du bien."},
      {"bien_a", "c_sans_duree", "2023-04-01", "Le composant remplacé n'a pas de durée d'amortissement exploitable."},
      {"bien_a", "c_vide", "2023-04-01", "Ce composant ne porte aucune valeur brute : il n'y a rien à sortir."},
  };
  for (const auto& c : cases) {
    ReplacementWorks w;
    w.montant = 1000;
    w.dateMiseEnService = c.date;
    const auto r = replaceComponent(b.ws, b.id, c.bien, c.composant, w, b.me, b.ctx);
    ASSERT_FALSE(r.ok()) << c.composant;
    EXPECT_EQ(r.refusal().message, c.message);
  }
  EXPECT_TRUE(b.ods().empty());
  EXPECT_EQ(arrayRef(b.rec(), "travauxItems").size(), 1u);
  // The item doing the replacement is not an earlier one.
  EXPECT_TRUE(checkComponentReplacement(b.rec(), "bien_a", "c_gros_oeuvre", "2023-04-01", "t_old").ok());
}

// Deleting a building or an item: refused while an entry refers to it, when it entered the books in a closed
// year or outside the year on screen; otherwise the building goes with its items.
TEST(Deletion, GuardsAndTheirTitles) {
  Books b;
  auto with = [](const char* id, const char* date) {
    Json j = maisonA();
    j["id"] = id;
    j["acquisitionDate"] = date;
    return j;
  };
  // One building for each outcome, judged against the 2023 year on screen: closed 2022, later
  // 2024, and 2023 itself, the one that can be deleted.
  b.set("biens", Json::array({maisonA(), with("bien_clos", "2022-05-01"), with("bien_futur", "2024-02-01"),
                              with("bien_neuf", "2023-03-01")}));
  b.set("travauxItems", Json::array({Json{{"id", "t_neuf"}, {"bienId", "bien_neuf"}, {"montant", 500}},
                                     Json{{"id", "t_vieux"}, {"bienId", "bien_clos"}, {"montant", 500},
                                          {"dateMiseEnService", "2021-02-01"}}}));
  b.closeYear("2022");
  b.sell(sale(120000));
  // Where several reasons apply, the first in rank is expected: bien_a dates from 2020 but its
  // entry is reported, and bien_clos is outside 2023 but its closed year is. t_vieux is judged by
  // its own 2021 date, not by its building's. ouvrirSortie is set for assets of past years and not
  // for the one of 2024.
  const struct {
    const char* id;
    bool item;
    const char* reason;
    const char* title;
    bool ouvrirSortie;
  } cases[] = {
      {"bien_a", false, "ecritures", "Suppression impossible — 1 écriture rattachée", false},
      {"bien_clos", false, "cloture", "Exercice 2022 clôturé", true},
      {"bien_futur", false, "hors-exercice", "Exercice 2024 — hors de l'exercice affiché", false},
      {"bien_inconnu", false, "introuvable", "Suppression impossible", false},
      {"t_vieux", true, "hors-exercice", "Ligne de l'exercice 2021 — sortie par cession", true},
  };
  for (const auto& c : cases) {
    const DeletionGuard g = c.item ? canDeleteItem(b.rec(), c.id, "") : canDeleteBuilding(b.rec(), c.id, "");
    EXPECT_FALSE(g.allowed) << c.id;
    EXPECT_EQ(g.reason, c.reason) << c.id;
    EXPECT_EQ(g.title, c.title) << c.id;
    EXPECT_EQ(g.ouvrirSortie, c.ouvrirSortie) << c.id;
  }
  EXPECT_EQ(canDeleteBuilding(b.rec(), "bien_a", "").entries, std::vector<std::string>{"cession-immo-bien_a"});
  const auto refused = deleteBuilding(b.ws, b.id, "bien_clos", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().code, "SUPPRESSION_CLOTURE");

  // Bought before the year on screen, no entry: it is sold, not deleted.
  Books earlier;
  EXPECT_EQ(canDeleteBuilding(earlier.rec(), "bien_a", "").title, "Un bien de l'exercice 2020 se cède, il ne se supprime pas");

  auto done = deleteBuilding(b.ws, b.id, "bien_neuf", "");
  ASSERT_TRUE(done.ok()) << done.refusal().message;
  b.ws = done.value();
  // Four buildings become three, and t_neuf goes with bien_neuf; left behind, it would point to a
  // building that no longer exists. The item of the other building must stay.
  EXPECT_EQ(arrayRef(b.rec(), "biens").size(), 3u);
  ASSERT_EQ(arrayRef(b.rec(), "travauxItems").size(), 1u);
  EXPECT_EQ(str(arrayRef(b.rec(), "travauxItems")[0], "id"), "t_vieux");
}
