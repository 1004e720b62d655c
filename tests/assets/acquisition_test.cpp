/*
 * Exercises two ways of booking a property purchase: the notary form, which splits one bank debit,
 * and the wizard, which combines several funding sources. Each test builds fresh Books, turns a
 * JSON body into typed input, records it, then reads the building and its entries back from the
 * workspace. Entries on a bank line are found by their key, while the wizard's other entries sit
 * in odManuelles. Successive calls on one Books build on each other, because a successful
 * recording replaces its workspace.
 */
#include <gtest/gtest.h>

#include "tests/support/company_books.hpp"

#include <map>
#include <string>
#include <vector>

#include "assets/acquisition.hpp"
#include "ledger/companies.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::assets;
using ledger::jsonutil::arrayRef;
using store::Workspace;

namespace {

std::string str(const Json& j, const char* key) { return ledger::jsonutil::text(j, key); }
double num(const Json& j, const char* key) { return ledger::jsonutil::number(j, key, 0.0); }

constexpr std::int64_t kNow = 1735732800000;  // 2025-01-01

// A company with fiscal year 2024 and three statement lines on account 512000, negative amounts
// being money paid out: N1 the 100 000 notary transfer, A1 a 10 000 deposit made before the deed,
// R1 a 1 200 refund. The expected figures below depend on these amounts, so changing one means
// recomputing the tests that use its line.
struct Books : fixtures::CompanyBooks {
  Books() : CompanyBooks("SCI Acquisitions", "2024-01-01", "2024-12-31", 7, kNow, "2025-01-01") {
    set("bankAccounts",
        Json::array({Json{{"id", "bank_main"},
                          {"compte", "512000"},
                          {"isPrimary", true},
                          {"parsed", Json{{"transactions",
                                           Json::array({tx("N1", "20240610", -100000, "VIR NOTAIRE"),
                                                        tx("A1", "20240301", -10000, "ACOMPTE COMPROMIS"),
                                                        tx("R1", "20240720", 1200, "REMB NOTAIRE")})}}}}}));
  }
  static Json tx(const char* fitid, const char* day, double amount, const char* name) {
    return Json{{"fitid", fitid}, {"date", day}, {"amount", amount}, {"name", name}, {"memo", ""}};
  }
  const Json& bien(std::size_t i = 0) const { return arrayRef(rec(), "biens")[i]; }
  const Json* entry(const std::string& key) const { return rec().entries().find(key); }
  // Keeps only the manual entries whose source is the wizard's. What the wizard books on a bank
  // line is not among them; read that through entry().
  std::vector<Json> wizardOds() const {
    std::vector<Json> out;
    for (const auto& o : arrayRef(rec(), "odManuelles"))
      if (str(o, "source") == kWizardSource) out.push_back(o);
    return out;
  }
  // Replaces the whole closedExercises object, so a second call would reopen the year closed by
  // the first.
  void closeYear(const std::string& year) {
    Json closed = Json::object();
    closed[year] = Json{{"fiscalYearStart", year + "-01-01"}, {"fiscalYearEnd", year + "-12-31"}};
    set("closedExercises", closed);
  }
  // Parsing and recording can each refuse, and both refusals come back the same way. The workspace
  // is replaced only on success, so after a refusal the books still show the state before the
  // call. Returns the building's id.
  Result<std::string> notary(const Json& body) {
    auto in = notaryInputFrom(body);
    if (!in.ok()) return in.refusal();
    auto r = recordNotaryAcquisition(ws, id, in.value(), me, ctx);
    if (!r.ok()) return r.refusal();
    ws = r.value().first;
    return r.value().second.building.idText();
  }
  // Same path as notary() for the wizard. To edit an acquisition, pass a body whose bienId is the
  // id an earlier call returned.
  Result<std::string> acquire(const Json& body) {
    auto in = acquisitionInputFrom(body);
    if (!in.ok()) return in.refusal();
    auto r = recordAcquisition(ws, id, in.value(), me, ctx);
    if (!r.ok()) return r.refusal();
    ws = r.value().first;
    return r.value().second.building.idText();
  }
};

// {account: debit - credit} of an entry's lines.
std::map<std::string, double> net(const Json& e) {
  // Debits count positive and credits negative, and lines on the same account add up. The tests
  // compare these maps with exact equality, so an unexpected account fails them even at zero, and
  // the amounts chosen are whole or half euros, which doubles hold exactly.
  std::map<std::string, double> out;
  for (const auto& l : arrayRef(e, "lines")) out[str(l, "account")] += num(l, "debit") - num(l, "credit");
  return out;
}

// Bank account id, two colons, then the fitid of the statement line: the key under which the
// line's entry is stored.
const char* kNotaryKey = "bank_main::N1";

// The fixed amounts come to 99 000, so disbursements of 1 000 match the 100 000 debit exactly,
// 999.50 leaves a gap of 0.50 and 999.49 a gap of 0.51.
Json notaryBody(double disbursements, bool capitalise) {
  return Json{{"bankLineKey", kNotaryKey}, {"label", "Appartement Lyon"}, {"typologie", "appartement"},
              {"prix", 90000},            {"emoluments", 7000},          {"droitsEnregistrement", 2000},
              {"debours", disbursements}, {"capitaliser", capitalise}};
}

}  // namespace

// The typed total falls 0.50 short of the debit: the difference goes onto the costs and the bank line of the
// entry stays the statement's 100 000.
TEST(NotaryAcquisition, CapitalisedCostsTakeTheHalfEuroAndTheBankLineIsTheStatement) {
  Books b;
  auto made = b.notary(notaryBody(999.50, true));
  ASSERT_TRUE(made.ok()) << made.refusal().message;
  const Json& bien = b.bien();
  EXPECT_EQ(str(bien, "id"), made.value());
  EXPECT_EQ(str(bien, "acquisitionDate"), "2024-06-10");
  EXPECT_DOUBLE_EQ(num(bien, "prix"), 90000);
  // 7 000 + 2 000 + 999.50 makes 9 999.50, and the missing 0.50 brings the costs to 10 000.
  EXPECT_DOUBLE_EQ(num(bien, "frais"), 10000);
  EXPECT_DOUBLE_EQ(num(bien, "quotePartTerrain"), 0.15);
  EXPECT_EQ(arrayRef(bien, "composants").size(), 4u);
  const Json* e = b.entry(kNotaryKey);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(str(*e, "source"), kNotarySource);
  EXPECT_EQ(str(*e, "label"), "Acquisition notariale Appartement Lyon");
  EXPECT_TRUE((*e)["validated"].is_null());
  // With the costs capitalised, the land share applies to price plus costs: 15 % of 100 000 is 15
  // 000 on 2115, the remaining 85 000 on 2131.
  EXPECT_EQ(net(*e), (std::map<std::string, double>{{"2115", 15000}, {"2131", 85000}, {"512000", -100000}}));
  const Json& meta = (*e)["meta"];
  EXPECT_DOUBLE_EQ(num(meta, "prixBien"), 90000);
  // The meta keeps the amount as typed, before the 0.50 is absorbed.
  EXPECT_DOUBLE_EQ(num(meta, "debours"), 999.5);
  EXPECT_TRUE(ledger::jsonutil::truthy(meta, "capitaliser"));
}

TEST(NotaryAcquisition, ExpensedCostsAreOneDebitEachWithTheDifferenceOnTheFees) {
  Books b;
  ASSERT_TRUE(b.notary(notaryBody(999.50, false)).ok());
  EXPECT_DOUBLE_EQ(num(b.bien(), "frais"), 0);
  // Only the price is split here: 15 % of 90 000 is 13 500, the rest 76 500. The 0.50 goes to the
  // fees alone, 7 000 becoming 7 000.50, so the debits still reach 100 000.
  EXPECT_EQ(net(*b.entry(kNotaryKey)), (std::map<std::string, double>{{"2115", 13500},
                                                                       {"2131", 76500},
                                                                       {"6226", 7000.50},
                                                                       {"6354", 2000},
                                                                       {"6228", 999.50},
                                                                       {"512000", -100000}}));
}

TEST(NotaryAcquisition, MoreThanHalfAEuroApartIsRefusedAndNothingIsWritten) {
  Books b;
  // One cent beyond the tolerance: 99 999.49 against 100 000 leaves 0.51, where the 0.50 of the
  // tests above is accepted.
  auto r = b.notary(notaryBody(999.49, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().title, "Ventilation non équilibrée");
  EXPECT_NE(r.refusal().message.find("Écart : 0,51"), std::string::npos) << r.refusal().message;
  EXPECT_TRUE(arrayRef(b.rec(), "biens").empty());
  EXPECT_EQ(b.entry(kNotaryKey), nullptr);
}

TEST(NotaryAcquisition, AgainOnTheSameLineReplacesTheCapitalisedCosts) {
  Books b;
  ASSERT_TRUE(b.notary(notaryBody(1000, true)).ok());
  Json again = notaryBody(1000, true);
  // The second form names the building by bienId and sends no label. Costs must stay at 10 000;
  // adding them again would give 20 000, and ignoring the id would create a second building.
  again.erase("label");
  again["bienId"] = str(b.bien(), "id");
  ASSERT_TRUE(b.notary(again).ok());
  EXPECT_EQ(arrayRef(b.rec(), "biens").size(), 1u);
  EXPECT_DOUBLE_EQ(num(b.bien(), "frais"), 10000);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// The default date falls before the deed of 2024-06-15 set by wizard().
Json cca(double amount, Json ventilation, const char* day = "2024-06-01") {
  return Json{{"type", "cca"}, {"associeName", "Jeanne"}, {"montant", amount}, {"date", day},
              {"ventilation", std::move(ventilation)}};
}
Json vl(const char* compte, double montant, const char* signe = "+") {
  return Json{{"compte", compte}, {"montant", montant}, {"signe", signe}};
}
// The price must agree with what the sources put on asset accounts, so a test whose sources
// capitalise another total passes its own price.
Json wizard(Json sources, double price = 100000) {
  return Json{{"label", "Maison B"}, {"typologie", "maison"}, {"prix", price}, {"dateActe", "2024-06-15"},
              {"sources", std::move(sources)}};
}

}  // namespace

// A deposit booked on 238 before the deed counts in the capitalised price, and the deed moves it to the
// asset accounts by the land share.
TEST(AcquisitionWizard, AnAdvancePaidBeforeTheDeedEntersThePriceAndIsReclassifiedAtTheDeed) {
  Books b;
  auto deposit = ledger::chooseAccount(b.ws, b.id, "bank_main::A1", "238", b.me, b.ctx);
  ASSERT_TRUE(deposit.ok()) << deposit.refusal().message;
  b.ws = deposit.value();
  // The loan carries no breakdown of its own, so its 90 000 is split by the land share; with the
  // 10 000 already on 238 it reaches the typed price of 100 000.
  Json loan{{"type", "emprunt"}, {"montant", 90000}, {"label", "Prêt Banque Alpes"}, {"solder", true}};
  auto made = b.acquire(wizard(Json::array({loan})));
  ASSERT_TRUE(made.ok()) << made.refusal().message;
  EXPECT_DOUBLE_EQ(num(b.bien(), "prix"), 100000);
  EXPECT_DOUBLE_EQ(num(b.bien(), "frais"), 0);
  EXPECT_EQ(str(b.bien(), "acquisitionDate"), "2024-06-15");
  const auto ods = b.wizardOds();
  ASSERT_EQ(ods.size(), 2u);
  EXPECT_EQ(str(ods[0], "label"), "Acquisition « Maison B » — emprunt « Prêt Banque Alpes » débloqué au notaire");
  // The land share is 30 % here: 27 000 of the loan's 90 000, and below 3 000 of the deposit's 10
  // 000. Together the two entries put 30 000 on 2115 and 70 000 on 2131.
  EXPECT_EQ(net(ods[0]), (std::map<std::string, double>{{"2115", 27000}, {"2131", 63000}, {"164100", -90000}}));
  EXPECT_EQ(str(ods[1]["meta"], "type"), "reclass-final-238");
  EXPECT_EQ(str(ods[1], "date"), "2024-06-15");
  EXPECT_EQ(net(ods[1]), (std::map<std::string, double>{{"2115", 3000}, {"2131", 7000}, {"238", -10000}}));
  for (const auto& o : ods) {
    EXPECT_FALSE(o["validated"].is_null());
    EXPECT_EQ(str(o, "linkedBienId"), made.value());
    EXPECT_EQ(str(o, "bienId"), made.value());
  }
}

TEST(AcquisitionWizard, BreakdownWithinHalfAEuroOfTheSources) {
  struct Case {
    double building;
    bool ok;
  } cases[] = {{69999.51, true}, {69999.50, false}};
  // The limit is strict, unlike the notary form's: 30 000 + 69 999.51 leaves 0.49 and passes,
  // while 69 999.50 leaves exactly 0.50 and blocks.
  for (const auto& c : cases) {
    Books b;
    auto in = acquisitionInputFrom(wizard(Json::array({cca(100000, Json::array({vl("2115", 30000), vl("2131", c.building)}))})));
    ASSERT_TRUE(in.ok());
    auto plan = planAcquisition(b.rec(), in.value(), b.ctx);
    // The outer result only says that a plan could be made; a failed check shows in the plan's own
    // ok and blocking fields.
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan.value().ok, c.ok) << c.building;
    if (!c.ok) {
      EXPECT_EQ(plan.value().blocking->titre, "Ventilation incomplète");
      EXPECT_NE(plan.value().blocking->message.find("reste à ventiler 0,50"), std::string::npos);
    }
  }
}

// A plan reports one blocking check, so the order decides which title the user sees. The fourth
// case shows it: 1 000 on 6226 capitalises nothing and also misses the price of 100 000, yet the
// absence of any asset is what gets reported.
TEST(AcquisitionWizard, BlockingChecksInTheirOrder) {
  const Json full = Json::array({cca(100000, Json::array({vl("2115", 30000), vl("2131", 70000)}))});
  struct Case {
    Json body;
    std::string titre;
  } cases[] = {
      {Json{{"prix", 100000}, {"sources", full}}, "Nom du bien manquant"},
      {Json{{"label", "Maison B"}, {"sources", full}}, "Prix du bien manquant"},
      {Json{{"label", "Maison B"}, {"prix", 100000}}, "Financement manquant"},
      {wizard(Json::array({cca(1000, Json::array({vl("6226", 1000)}))})), "Rien n'entre à l'actif"},
      {wizard(full, 95000), "Prix saisi ≠ prix capitalisé"},
  };
  for (const auto& c : cases) {
    Books b;
    auto in = acquisitionInputFrom(c.body);
    ASSERT_TRUE(in.ok());
    auto plan = planAcquisition(b.rec(), in.value(), b.ctx);
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(plan.value().blocking) << c.titre;
    EXPECT_EQ(plan.value().blocking->titre, c.titre);
    // Recording must refuse with the title the plan announced, and leave no building behind.
    auto written = b.acquire(c.body);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.refusal().title, c.titre);
    EXPECT_TRUE(arrayRef(b.rec(), "biens").empty());
  }
}

TEST(AcquisitionWizard, AHigherCapitalisedPriceAdvisesBookingTheSurplusAsFees) {
  Books b;
  // The sources capitalise 100 000 against a typed 98 000, so the message has to name the fee
  // accounts that could take the 2 000 surplus.
  auto in = acquisitionInputFrom(wizard(Json::array({cca(100000, Json::array({vl("2115", 30000), vl("2131", 70000)}))}), 98000));
  auto plan = planAcquisition(b.rec(), in.value(), b.ctx);
  EXPECT_NE(plan.value().blocking->message.find("6226, 6354"), std::string::npos);
}

TEST(AcquisitionWizard, EditingReplacesTheEarlierWizardEntries) {
  Books b;
  auto first = b.acquire(wizard(Json::array({cca(100000, Json::array({vl("238", 100000)}))})));
  ASSERT_TRUE(first.ok()) << first.refusal().message;
  // Funding booked on 238 needs a second entry to move it to the asset accounts.
  ASSERT_EQ(b.wizardOds().size(), 2u);  // the contribution and the 238 reclassification
  Json edit = wizard(Json::array({Json{{"type", "virement"},
                                        {"bankLineKey", kNotaryKey},
                                        {"ventilation", Json::array({vl("2115", 30000), vl("2131", 70000)})}}}));
  edit["bienId"] = first.value();
  auto second = b.acquire(edit);
  ASSERT_TRUE(second.ok()) << second.refusal().message;
  EXPECT_EQ(arrayRef(b.rec(), "biens").size(), 1u);
  // The transfer is booked on the bank line itself and goes straight to 2115 and 2131, so neither
  // a manual entry nor a 238 reclassification remains.
  EXPECT_TRUE(b.wizardOds().empty());
  const Json* e = b.entry(kNotaryKey);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(str(*e, "label"), "Acquisition « Maison B » — virement notaire");
  EXPECT_EQ(net(*e), (std::map<std::string, double>{{"2115", 30000}, {"2131", 70000}, {"512000", -100000}}));
  EXPECT_FALSE((*e)["validated"].is_null());
  EXPECT_DOUBLE_EQ(num(b.bien(), "prix"), 100000);
}

// The earlier contribution is dated in a year closed since: the edit that would delete it is refused before
// anything is written, the new entries included.
TEST(AcquisitionWizard, AnEditTouchingAClosedYearWritesNothing) {
  Books b;
  // Dated before the deed and booked while 2023 is still open; without 238 it yields a single
  // manual entry.
  Json body = wizard(Json::array({cca(100000, Json::array({vl("2115", 30000), vl("2131", 70000)}), "2023-11-02")}));
  auto first = b.acquire(body);
  ASSERT_TRUE(first.ok()) << first.refusal().message;
  b.closeYear("2023");
  Json edit = wizard(Json::array({Json{{"type", "emprunt"}, {"montant", 100000}, {"date", "2024-06-15"}, {"solder", true}}}));
  edit["bienId"] = first.value();
  auto in = acquisitionInputFrom(edit);
  // The plan passes, since the new loan covers the price and falls in 2024. The refusal therefore
  // comes from recordAcquisition, because of the 2023 entry it would have to remove.
  ASSERT_TRUE(planAcquisition(b.rec(), in.value(), b.ctx).value().ok);
  auto r = recordAcquisition(b.ws, b.id, in.value(), b.me, b.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().title, "Exercice 2023 clôturé");
  // The first letter is left out so that the match does not depend on its case.
  EXPECT_NE(r.refusal().message.find("ecomptabiliser cette acquisition"), std::string::npos) << r.refusal().message;
  EXPECT_EQ(b.wizardOds().size(), 1u);
  EXPECT_EQ(str(b.wizardOds()[0], "date"), "2023-11-02");
}

TEST(AcquisitionWizard, ARefundIsDeductedAndItsLineRewrittenAgainstTheBank) {
  Books b;
  // The contribution pays 101 200, of which 1 200 are fees on 6226, and the refund gives those 1
  // 200 back. The capitalised price stays 100 000, as typed.
  Json sources = Json::array({cca(101200, Json::array({vl("2115", 30000), vl("2131", 70000), vl("6226", 1200)})),
                              Json{{"type", "remboursement"},
                                   {"bankLineKey", "bank_main::R1"},
                                   {"ventilation", Json::array({vl("6226", 1200)})}}});
  auto made = b.acquire(wizard(sources));
  ASSERT_TRUE(made.ok()) << made.refusal().message;
  const Json* e = b.entry("bank_main::R1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(str(*e, "label"), "Trop-perçu remboursé par notaire — « Maison B »");
  // A plus sign in a refund's breakdown becomes a credit: the bank is debited 1 200 and 6226
  // credited, cancelling the fee.
  EXPECT_EQ(net(*e), (std::map<std::string, double>{{"512000", 1200}, {"6226", -1200}}));
}

// The wizard reopens on what it wrote: the input rebuilt from its entries writes the same entries again.
TEST(AcquisitionWizard, ReopensOnItsEarlierEntries) {
  Books b;
  // One source of each kind: a contribution already split, a transfer parked on 238 and a loan
  // without breakdown. 40 000 + 100 000 + 10 000 gives the price of 150 000.
  Json sources = Json::array({cca(40000, Json::array({vl("2115", 12000), vl("2131", 28000)})),
                              Json{{"type", "virement"}, {"bankLineKey", kNotaryKey}, {"ventilation", Json::array({vl("238", 100000)})}},
                              Json{{"type", "emprunt"}, {"montant", 10000}, {"label", "Prêt travaux"}, {"solder", true}}});
  auto made = b.acquire(wizard(sources, 150000));
  ASSERT_TRUE(made.ok()) << made.refusal().message;
  const auto odsBefore = b.wizardOds();
  // Copied by value, because the second acquire replaces the workspace the pointer leads into.
  const Json bankBefore = *b.entry(kNotaryKey);

  const Json context = acquisitionContext(b.rec(), made.value());
  ASSERT_TRUE(context["earlier"].is_object());
  // Three sources and no more: the reclassification of 238 follows from them and must not come
  // back as a source.
  EXPECT_EQ(context["earlier"]["sources"].size(), 3u);
  auto again = b.acquire(context["earlier"]);
  ASSERT_TRUE(again.ok()) << again.refusal().message;
  // The same entries, whatever their keys' order.
  const auto byLabel = [](std::vector<Json> ods) {
    std::map<std::string, std::map<std::string, double>> out;
    for (const auto& o : ods) out[str(o, "label") + " " + str(o, "date")] = net(o);
    return out;
  };
  EXPECT_EQ(byLabel(b.wizardOds()), byLabel(odsBefore));
  // Entries sharing a label and date would collapse into one key of the map above, so the count is
  // checked as well: it would reveal duplicates added beside the old entries.
  EXPECT_EQ(b.wizardOds().size(), odsBefore.size());
  EXPECT_EQ(net(*b.entry(kNotaryKey)), net(bankBefore));
  EXPECT_DOUBLE_EQ(num(b.bien(), "prix"), 150000);
}

TEST(AcquisitionWizard, UnreadableInputIsRefusedBeforeAnyCheck) {
  // One fault per body: an account with a letter, an amount written "12,345", a 30 February and an
  // unknown source type. They fail in acquisitionInputFrom, whereas a missing label, price or
  // funding is readable and only blocks the plan.
  const Json cases[] = {
      wizard(Json::array({cca(1000, Json::array({vl("23A", 1000)}))})),
      wizard(Json::array({cca(1000, Json::array({Json{{"compte", "238"}, {"montant", "12,345"}}}))})),
      Json{{"label", "Maison B"}, {"prix", 1000}, {"dateActe", "2024-02-30"}, {"sources", Json::array()}},
      wizard(Json::array({Json{{"type", "donation"}, {"montant", 1000}}})),
  };
  for (const auto& c : cases) EXPECT_FALSE(acquisitionInputFrom(c).ok()) << c.dump();
}
