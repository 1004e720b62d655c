/*
 * Checks how payments for one works item are saved as ledger entries, how the item's status
 * follows from them, and how its amount is then tied to them. Books sets up a company with a
 * building, the item and a bank statement; its save method parses a JSON body and passes it to
 * savePayments. A successful save yields a new workspace, which a test stores in b.ws before
 * reading entries back through the fixture. A save states the item's full set of payments, so
 * whatever the body leaves out is withdrawn.
 */
#include <gtest/gtest.h>

#include "tests/support/company_books.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "assets/buildings.hpp"
#include "assets/payments.hpp"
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

// Milliseconds since the Unix epoch, at midnight UTC.
constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01

// A building with one works item of 10 000 put in service on 1 June 2025, and a bank account whose statement
// holds the contractor's payment (-6 000) and a mixed line (-1 500: 1 000 of works, 500 of maintenance).
struct Books : fixtures::CompanyBooks {
  Books() : CompanyBooks("SCI Travaux", "2025-01-01", "2025-12-31", 7, kNow, "2026-01-01") {
    set("bankAccounts", Json::parse(R"([{"id": "bank_main", "label": "Principal", "compte": "512000", "isPrimary": true,
      "parsed": {"transactions": [
        {"fitid": "T1", "date": "20250310", "amount": -6000, "name": "VIR ENTREPRISE BATI"},
        {"fitid": "T2", "date": "20250415", "amount": -1500, "name": "FACTURE PLOMBIER"},
        {"fitid": "T3", "date": "20250420", "amount": 800, "name": "LOYER"}]}}])"));
    set("biens", Json::array({Json{{"id", "bien_a"}, {"label", "Maison A"}, {"typologie", "maison"}, {"prix", 100000},
                                   {"acquisitionDate", "2020-04-15"}, {"quotePartTerrain", 0.2}}}));
    set("travauxItems", Json::array({Json{{"id", "t_1"}, {"bienId", "bien_a"}, {"label", "Toiture"}, {"montant", 10000},
                                          {"duree", 15}, {"dateMiseEnService", "2025-06-01"}}}));
  }
  // The item must exist, since the lookup result is dereferenced unchecked. It is read from the
  // current record, so it follows a test that has replaced travauxItems.
  records::AssetItem item() const { return findItem(rec(), "t_1")->second; }
  // Keys join the bank account id and the statement line's fitid, as in "bank_main::T1". The
  // result is null when the line has no entry.
  const Json* bankEntry(const std::string& key) const { return rec().entries().find(key); }
  // The pointers lead into the record's own array and are not copies, so the tests fetch them
  // again after b.ws is replaced.
  std::vector<const Json*> odsOf(const std::string& source) const {
    std::vector<const Json*> out;
    for (const auto& o : arrayRef(rec(), "odManuelles"))
      if (str(o, "source") == source) out.push_back(&o);
    return out;
  }
  // A refusal may come from reading the body or from the save itself, and both leave by the same
  // return type. The caller sees one refusal code without knowing which step gave it.
  Result<Workspace> save(const Json& body) {
    auto in = paymentsInputFrom(body);
    if (!in.ok()) return in.refusal();
    return savePayments(ws, id, "t_1", in.value(), me, ctx);
  }
};

using Line = std::tuple<std::string, double, double, std::string>;  // account, debit, credit, itemId
// Turns an entry's lines into tuples, so one comparison covers accounts, amounts, item tags, the
// number of lines and their order. A line that belongs to no item is expected with an empty tag.
std::vector<Line> linesOf(const Json& e) {
  std::vector<Line> out;
  for (const auto& l : arrayRef(e, "lines"))
    out.emplace_back(str(l, "account"), l["debit"].get<double>(), l["credit"].get<double>(), str(l, "itemId"));
  return out;
}

// Makes a balanced two-line entry: the first line sits on the tested account and is tagged t_1,
// the second mirrors its amounts on 4551 without a tag. Only the first can therefore count towards
// the item.
Json od(const std::string& odId, const std::string& source, const std::string& account, double debit, double credit) {
  return Json{{"id", odId}, {"date", "2025-05-01"}, {"label", "x"}, {"journal", "OD"}, {"source", source},
              {"validated", "2025-05-01T00:00:00.000Z"},
              {"lines", Json::array({Json{{"account", account}, {"debit", debit}, {"credit", credit}, {"itemId", "t_1"}},
                                     Json{{"account", "4551"}, {"debit", credit}, {"credit", debit}}})}};
}

}  // namespace

// Paid = debit - credit of the item's 235/21x lines; exit entries do not count.
TEST(ItemPayments, StatusInItsThreeStates) {
  // The item costs 10 000. 4 000 on 235 is partial, while 9 999.51 is done because a gap of 0.49
  // is tolerated. An amount already on 2135 counts like one on 235, but 28135 begins with 28 and
  // is left out.
  const struct {
    const char* name;
    Json ods;
    const char* state;
    std::string text;
  } cases[] = {
      {"rien", Json::array(), "todo", "○ Non comptabilisé"},
      {"partiel", Json::array({od("o1", "trav-mob-payment", "235", 4000, 0)}), "partial",
       "⚠ Partiel · " + text::formatMoney(4000) + " / " + text::formatMoney(10000)},
      {"à 0,49 près", Json::array({od("o1", "trav-mob-payment", "235", 9999.51, 0)}), "done", "✓ Comptabilisé"},
      {"sur 2135", Json::array({od("o1", "", "2135", 10000, 0)}), "done", "✓ Comptabilisé"},
      {"sortie exclue", Json::array({od("o1", "composant-sortie-vnc", "2135", 10000, 0)}), "todo", "○ Non comptabilisé"},
      {"281 ne compte pas", Json::array({od("o1", "", "28135", 10000, 0)}), "todo", "○ Non comptabilisé"},
  };
  for (const auto& c : cases) {
    Books b;
    b.set("odManuelles", c.ods);
    const ItemStatus s = itemStatus(b.rec(), b.item());
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.text, c.text) << c.name;
  }
}

// The first save pays 6 000 + 1 000 by bank and 3 000 by hand, exactly the item's 10 000. The
// second pays 6 000 + 2 500 + 1 000 = 9 500, and the third pays nothing.
TEST(ItemPayments, SaveBooksTheBankPartTheManualPaymentAndTheReclassThenASecondSaveReplacesThem) {
  Books b;
  auto r = b.save(Json::parse(R"({"bank": [{"key": "bank_main::T1", "montant": 6000},
                                           {"key": "bank_main::T2", "montant": 1000}],
                                  "manual": [{"date": "2025-05-02", "compte": "4551", "montant": 3000}]})"));
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value();

  const Json* t1 = b.bankEntry("bank_main::T1");
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(str(*t1, "label"), "Paiement travaux « Toiture »");
  EXPECT_EQ(linesOf(*t1), (std::vector<Line>{{"235", 6000, 0, "t_1"}, {"512000", 0, 6000, ""}}));
  // The mixed line keeps its other part, waiting for its account.
  const Json* t2 = b.bankEntry("bank_main::T2");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(str((*t2)["lines"][0], "label"), "Facture travaux");
  // Only 1 000 of the 1 500 belongs to the item. The other 500 goes to 471000, so the entry still
  // balances against the full bank movement.
  EXPECT_EQ(linesOf(*t2), (std::vector<Line>{{"235", 1000, 0, "t_1"}, {"471000", 500, 0, ""}, {"512000", 0, 1500, ""}}));

  auto manual = b.odsOf("trav-mob-payment");
  ASSERT_EQ(manual.size(), 1u);
  // The key joins source, item, date, account and the amount with two decimals, so it changes when
  // any of those details does.
  EXPECT_EQ(str((*manual[0])["meta"], "key"), "trav-mob-payment:t_1:2025-05-02:4551:3000.00");
  EXPECT_EQ(linesOf(*manual[0]), (std::vector<Line>{{"235", 3000, 0, "t_1"}, {"4551", 0, 3000, ""}}));
  auto reclass = b.odsOf("trav-mob-reclass-final");
  ASSERT_EQ(reclass.size(), 1u);
  // The transfer from 235 to 2135 is dated on the item's start date, not on a payment date. Its
  // amount is the total paid from every source.
  EXPECT_EQ(str(*reclass[0], "date"), "2025-06-01");
  EXPECT_EQ(str(*reclass[0], "label"), "Mise en service travaux « Toiture »");
  EXPECT_EQ(linesOf(*reclass[0]), (std::vector<Line>{{"2135", 10000, 0, "t_1"}, {"235", 0, 10000, "t_1"}}));
  // The transfer credits 235 and debits 2135 by the same 10 000, both tagged with the item, so it
  // leaves the paid total unchanged.
  EXPECT_EQ(itemStatus(b.rec(), b.item()).state, "done");

  // The dialog reads back what it saved.
  const Json view = paymentsView(b.rec(), "t_1").value();
  EXPECT_EQ(view["bank"].size(), 2u);
  EXPECT_EQ(view["manual"].size(), 1u);
  EXPECT_DOUBLE_EQ(view["reclass"]["montant"].get<double>(), 10000);

  // Saving again: T2 dropped, the manual payment changed, a loan added; nothing is duplicated.
  r = b.save(Json::parse(R"({"bank": [{"key": "bank_main::T1", "montant": 6000}],
                            "manual": [{"date": "2025-05-03", "compte": "401", "montant": 2500}],
                            "loans": [{"date": "2025-05-04", "montant": 1000, "pretLabel": "Prêt travaux"}]})"));
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value();
  // A payment sent again as it was gives the same entry, not a second one.
  EXPECT_EQ(linesOf(*b.bankEntry("bank_main::T1")), (std::vector<Line>{{"235", 6000, 0, "t_1"}, {"512000", 0, 6000, ""}}));
  // The mixed line keeps its lines, no longer tagged.
  EXPECT_EQ(linesOf(*b.bankEntry("bank_main::T2")), (std::vector<Line>{{"235", 1000, 0, ""}, {"471000", 500, 0, ""}, {"512000", 0, 1500, ""}}));
  manual = b.odsOf("trav-mob-payment");
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(linesOf(*manual[0]), (std::vector<Line>{{"235", 2500, 0, "t_1"}, {"401", 0, 2500, ""}}));
  const auto loans = b.odsOf("trav-mob-emprunt-affecte");
  ASSERT_EQ(loans.size(), 1u);
  EXPECT_EQ(str(*loans[0], "label"), "Affectation prêt « Prêt travaux » → travaux « Toiture »");
  // The body names no account for the loan, and the credit goes to 164100.
  EXPECT_EQ(linesOf(*loans[0]), (std::vector<Line>{{"235", 1000, 0, "t_1"}, {"164100", 0, 1000, ""}}));
  reclass = b.odsOf("trav-mob-reclass-final");
  ASSERT_EQ(reclass.size(), 1u);
  EXPECT_EQ(linesOf(*reclass[0]), (std::vector<Line>{{"2135", 9500, 0, "t_1"}, {"235", 0, 9500, "t_1"}}));
  // The 1 000 left on 235 for T2 is no longer tagged and does not count. The 9 500 that remains is
  // 500 short of the item's amount, more than the tolerance, hence the partial status.
  EXPECT_DOUBLE_EQ(bookedAmount(b.rec(), "t_1"), 9500);
  EXPECT_EQ(itemStatus(b.rec(), b.item()).state, "partial");

  // Saving nothing removes everything the item owned; a bank line wholly its own loses its entry.
  r = b.save(Json::object());
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value();
  // T1 was booked for this item alone, so nothing is left to keep once it is withdrawn. T2, which
  // also carries other costs, kept its entry when it was dropped.
  EXPECT_EQ(b.bankEntry("bank_main::T1"), nullptr);
  EXPECT_TRUE(b.odsOf("trav-mob-payment").empty());
  EXPECT_TRUE(b.odsOf("trav-mob-reclass-final").empty());
  EXPECT_EQ(itemStatus(b.rec(), b.item()).state, "todo");
}

// Each case starts from one booked payment and sends a body that must be refused with its own
// code. 1 600 exceeds the 1 500 of T2, T3 is money received, T9 is not on the statement, and 606
// is not accepted as a source account.
TEST(ItemPayments, RefusalsWriteNothing) {
  const struct {
    const char* name;
    const char* body;
    bool closeYear;
    const char* code;
    // When true, T1 is marked as checked before the save. The case's body leaves T1 out, which
    // would withdraw it, and that is what gets refused.
    bool checkT1 = false;
  } cases[] = {
      {"exercice clôturé", R"({"manual": [{"date": "2025-05-02", "compte": "4551", "montant": 3000}]})", true, "EXERCICE_CLOS"},
      {"part trop élevée", R"({"bank": [{"key": "bank_main::T2", "montant": 1600}]})", false, "PART_TROP_ELEVEE"},
      {"encaissement", R"({"bank": [{"key": "bank_main::T3", "montant": 100}]})", false, "LIGNE_BANCAIRE_ENCAISSEMENT"},
      {"ligne inconnue", R"({"bank": [{"key": "bank_main::T9", "montant": 100}]})", false, "LIGNE_BANCAIRE_INCONNUE"},
      {"compte source", R"({"manual": [{"date": "2025-05-02", "compte": "606", "montant": 10}]})", false, "COMPTE_SOURCE_INVALIDE"},
      {"date impossible", R"({"manual": [{"date": "2025-02-30", "compte": "401", "montant": 10}]})", false, "DATE_INVALIDE"},
      {"montant nul", R"({"loans": [{"date": "2025-02-03", "montant": 0}]})", false, "MONTANT_INVALIDE"},
      // A checked line is not taken back; saved again as it is, it passes (below).
      {"ligne contrôlée", R"({"manual": [{"date": "2025-05-02", "compte": "4551", "montant": 10}]})", false, "ECRITURE_CONTROLEE", true},
  };
  for (const auto& c : cases) {
    Books b;
    // Something booked before, which a refused save must leave in place.
    b.ws = b.save(Json::parse(R"({"bank": [{"key": "bank_main::T1", "montant": 6000}]})")).value();
    if (c.checkT1) b.ws = ledger::setBankValidation(b.ws, b.id, "bank_main::T1", true, b.me, b.ctx).value();
    // The year is closed only after the first payment is booked, because a save dated in a closed
    // year is itself refused.
    if (c.closeYear)
      b.set("closedExercises", Json{{"2025", Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}}}});
    // Copies, so they hold the state from before the save and can be compared with the record
    // afterwards.
    const Json odsBefore = arrayRef(b.rec(), "odManuelles");
    const Json t1Before = *b.bankEntry("bank_main::T1");
    auto r = b.save(Json::parse(c.body));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.refusal().code, c.code) << c.name << ": " << r.refusal().message;
    EXPECT_EQ(arrayRef(b.rec(), "odManuelles"), odsBefore) << c.name;
    EXPECT_EQ(*b.bankEntry("bank_main::T1"), t1Before) << c.name;
    if (c.checkT1) {
      // Sending the checked payment unchanged withdraws nothing, so it is accepted.
      EXPECT_TRUE(b.save(Json::parse(R"({"bank": [{"key": "bank_main::T1", "montant": 6000}]})")).ok());
    }
  }
}

// With 8 000 booked against an amount of 10 000, raising the amount to 12 000 is refused.
// Repeating the current amount passes, so other fields stay editable even while the two figures
// differ.
TEST(ItemPayments, TheAmountFollowsWhatIsBooked) {
  Books b;
  b.ws = b.save(Json::parse(R"({"manual": [{"date": "2025-05-02", "compte": "4551", "montant": 8000}]})")).value();
  auto r = updateItem(b.ws, b.id, "t_1", Json{{"montant", 12000}});
  ASSERT_FALSE(r.ok());
  // Finding the text at position 0 checks only how the message starts; what follows may vary.
  EXPECT_EQ(r.refusal().message.rfind("Le montant de cette immobilisation ne se saisit plus :", 0), 0u) << r.refusal().message;
  // Kept as it was (another field edited) or brought within 0.50 of the booked amount: accepted.
  EXPECT_TRUE(updateItem(b.ws, b.id, "t_1", Json{{"montant", 10000}, {"label", "Toiture neuve"}}).ok());
  EXPECT_TRUE(updateItem(b.ws, b.id, "t_1", Json{{"montant", 8000.49}}).ok());
  // Nothing booked: free.
  Books fresh;
  // The same change to 12 000 passes here because this fixture has no payment.
  EXPECT_TRUE(updateItem(fresh.ws, fresh.id, "t_1", Json{{"montant", 12000}}).ok());
}

// Without its own start date the item stays in progress: paid on 235, no move to the asset account.
TEST(ItemPayments, AnItemWithoutStartDateStaysOn235) {
  Books b;
  // Replaces the fixture's item with one of 3 000 that has no dateMiseEnService.
  b.set("travauxItems", Json::array({Json{{"id", "t_1"}, {"bienId", "bien_a"}, {"label", "Toiture"}, {"montant", 3000}}}));
  b.ws = b.save(Json::parse(R"({"manual": [{"date": "2025-05-02", "compte": "401", "montant": 3000}]})")).value();
  EXPECT_TRUE(b.odsOf("trav-mob-reclass-final").empty());
  // The status depends on what was paid, not on the transfer: 3 000 on 235 covers the amount.
  EXPECT_EQ(itemStatus(b.rec(), b.item()).state, "done");
}
