/*
 * Checks how ledger entries are read, written, validated, reversed, deleted and listed, for both
 * bank-line entries and manual ODs. Nearly all tests start from Demo, which holds the
 * demonstration company and a fixed clock; operations return a new workspace or a refusal, and
 * Demo::edit plants states directly in the record. Validation is the pivot: a validated entry is
 * locked until its control is withdrawn, and a closed year blocks both directions. The batch tests
 * compare validateMany with a reference that goes through the single-entry operations one key at a
 * time. User-facing French texts are often compared in full, so rewording a message means changing
 * it here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::ledger;
using store::Workspace;

namespace {

constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z

// The demonstration company: bank_demo on 512001, 2025 booked and validated up to November.
struct Demo {
  // Must come before ctx, which is built from *rng, as members are initialised in declaration
  // order. The same seed in each Demo gives each one the same sequence of random draws.
  std::unique_ptr<ids::Rng> rng = ids::seededRng(11);
  OpContext ctx{kNow, "2025-06-15", *rng};
  Author me;
  Workspace ws;
  std::string id;

  // Starts from an empty workspace, so the demonstration is the sole company and the active one.
  Demo() {
    auto created = addDemoCompany(Workspace{}, ctx);
    ws = created.value().workspace;
    id = created.value().id;
  }
  const store::Record& session() const { return ws.find(id)->record; }
  template <typename F>
  void edit(F fn) {
    // Changes a copy of the record and puts a new session in place of the old one, since sessions
    // are shared and const. No ledger operation runs, so there is no check and no log record:
    // tests can plant states that the operations would refuse. References obtained earlier through
    // session(), entry() or od() may dangle after this call.
    Json r = ws.find(id)->record.toJson();
    fn(r);
    for (auto& s : ws.sessions)
      if (s->id == id) s = std::make_shared<const store::Session>(store::Session{id, r});
  }
  // The key of the bank line of a month (YYYYMM) whose name holds the text.
  std::string key(const std::string& month, const std::string& name) const {
    // rfind(month, 0) == 0 is a prefix test on YYYYMMDD, and the first match wins. Without a match
    // the test is marked as failed but goes on with an empty key.
    for (const auto& v : bankLineViews(session()))
      if (v.date.rfind(month, 0) == 0 && v.name.find(name) != std::string::npos) return v.key;
    ADD_FAILURE() << "no line " << month << " " << name;
    return {};
  }
  const Json& entry(const std::string& key) const { return session()["ecritures"][key]; }
  void addOds(const Json& ods) {
    edit([&](Json& r) {
      for (const auto& o : ods) r["odManuelles"].push_back(o);
    });
  }
  // Writes the closure record itself, with calendar-year bounds, so a test can have a closed year
  // without meeting the conditions of a real closing.
  void closeYear(const std::string& year) {
    edit([&](Json& r) {
      r["closedExercises"][year] = Json{{"closedAt", "2026-02-01T00:00:00.000Z"},
                                        {"fiscalYearStart", year + "-01-01"},
                                        {"fiscalYearEnd", year + "-12-31"}};
    });
  }
  // Null when no OD has this id. The pointer leads into the current workspace, so it has to be
  // fetched again once ws is replaced.
  const Json* od(const std::string& odId) const {
    for (const auto& o : session()["odManuelles"])
      if (o["id"] == odId) return &o;
    return nullptr;
  }
};

Json line(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", debit}, {"credit", credit}};
}

// An OD that is valid as it stands: dated, labelled, two balanced lines on known accounts, not
// validated. Tests spoil one part of it to reach the refusal they want.
Json odRecord(const std::string& id, const std::string& date, double amount, const std::string& label = "Honoraires") {
  return Json{{"id", id},       {"date", date},         {"label", label},
              {"pieceRef", "F1"}, {"journal", "OD"},    {"validated", nullptr},
              {"lines", Json::array({line("622", amount, 0), line("401", 0, amount)})}};
}

}  // namespace

// ----- amounts and lines ---------------------------------------------------------------------------------

TEST(EntriesAmounts, TypedAmountsAreReadAsMeant) {
  // nullopt stands for unreadable, while empty text reads as 0. When both separators occur, the
  // last one marks the decimals: "1.234,56" and "1,234.56" are the same amount. A repeated
  // separator groups thousands, so "1.234.567" is a whole number, but "12,5,0" and "12 50" are
  // refused because their groups do not have three digits.
  const struct {
    const char* typed;
    std::optional<double> read;
  } cases[] = {
      {"12,50", 12.5},
      {"1 234,56", 1234.56},
      {"1\xE2\x80\xAF" "234,56", 1234.56},  // narrow no-break space
      {"1\xC2\xA0" "234,56", 1234.56},      // no-break space
      {"-3.5", -3.5},
      {"\xE2\x88\x92" "3,5", -3.5},          // minus sign
      {"1.234,56", 1234.56},
      {"1,234.56", 1234.56},
      {"1.234.567", 1234567},
      {"  12,50 €", 12.5},
      {"+7", 7},
      {",5", 0.5},
      {"", 0},
      {"abc", std::nullopt},
      {"12 50", std::nullopt},
      {"12,5,0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"--3", std::nullopt},
      {"12€50", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseAmount(c.typed);
    // Checked before the value is used: the optional is dereferenced below on the strength of this
    // equality.
    ASSERT_EQ(got.has_value(), c.read.has_value()) << c.typed;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.read) << c.typed;
    }
  }
}

TEST(EntriesAmounts, BooksTakeWholeCentsAndSayWhyNot) {
  // readAmount adds the rule of whole cents to the reading of typed text. "200,550" passes because
  // its third decimal is zero. "1,234" is refused rather than taken for 1234: a single separator
  // marks decimals, and 1.234 goes beyond the cent.
  const struct {
    const char* typed;
    std::optional<double> read;
    const char* refusal;
  } cases[] = {
      {"1,200.00", 1200, ""},
      {"1.200,00", 1200, ""},
      {"200,55", 200.55, ""},
      {"200,550", 200.55, ""},
      {"0,07", 0.07, ""},
      {"123 456 789,99", 123456789.99, ""},
      {"200,555", std::nullopt, "Montant au-delà du centime : « 200,555 »."},
      {"1,234", std::nullopt, "Montant au-delà du centime : « 1,234 »."},
      {"0,001", std::nullopt, "Montant au-delà du centime : « 0,001 »."},
      {"douze", std::nullopt, "Montant illisible : « douze »."},
  };
  for (const auto& c : cases) {
    const auto got = readAmount(c.typed);
    ASSERT_EQ(got.ok(), c.read.has_value()) << c.typed;
    if (got.ok()) EXPECT_DOUBLE_EQ(got.value(), *c.read) << c.typed;
    else EXPECT_EQ(got.refusal().message, c.refusal) << c.typed;
  }
  // A line is refused as its amount is: nothing is rounded on the way into the books.
  auto refused = readLines(Json::parse(R"([{"account": "622", "debit": "200,555"}])"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().message, "Montant au-delà du centime : « 200,555 ».");
}

TEST(EntriesAmounts, LinesAreNormalisedOrRefused) {
  const Json typed = Json::parse(R"([
    {"account": " 622 ", "debit": "1 234,56", "credit": null, "label": "Honoraires", "ndfPersonneId": "p1"},
    {"account": 401, "debit": "-1234,56", "credit": ""}])");
  // Reading lines trims the account, turns a numeric account such as 401 into text, and takes null
  // or empty amounts as 0.
  const Json lines = readLines(typed).value();
  EXPECT_EQ(lines[0]["account"], "622");
  EXPECT_DOUBLE_EQ(lines[0]["debit"].get<double>(), 1234.56);
  EXPECT_EQ(lines[0]["credit"], 0);
  EXPECT_EQ(lines[0]["ndfPersonneId"], "p1");  // members of other modules are kept
  EXPECT_EQ(lines[1]["account"], "401");
  // A negative debit is a credit.
  EXPECT_EQ(lines[1]["debit"], 0);
  EXPECT_DOUBLE_EQ(lines[1]["credit"].get<double>(), 1234.56);

  auto refused = readLines(Json::parse(R"([{"account": "622", "debit": "douze"}])"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().message, "Montant illisible : « douze ».");
  // Stored amounts that are not numbers count as 0 in sums.
  const Totals t = lineTotals(Json::parse(R"([{"debit": "n/a"}, {"debit": 12.5}, {"credit": true}])"));
  EXPECT_EQ(t.debit, 12.5);
  EXPECT_EQ(t.credit, 0);
}

// ----- bank-line entries ---------------------------------------------------------------------------------

TEST(EntriesBank, SimpleEntryFollowsTheSignOfTheBankLine) {
  // The sign decides the sides: money going out debits the counterpart and credits the bank, money
  // coming in does the reverse. Both lines carry the absolute amount.
  const struct {
    double amount;
    const char* counterpart;
    const char* debitAccount;
    const char* creditAccount;
    double abs;
  } cases[] = {
      {-120.00, "616000", "616000", "512001", 120.00},
      {950.00, "706", "512001", "706", 950.00},
  };
  for (const auto& c : cases) {
    const Json e = simpleEntry(Json{{"amount", c.amount}, {"name", "VIR"}}, "512001", c.counterpart);
    ASSERT_EQ(e["lines"].size(), 2u);
    for (const auto& l : e["lines"]) {
      const bool debit = l["debit"].get<double>() > 0;
      EXPECT_EQ(l["account"], debit ? c.debitAccount : c.creditAccount) << c.amount;
      EXPECT_DOUBLE_EQ(debit ? l["debit"].get<double>() : l["credit"].get<double>(), c.abs);
    }
    EXPECT_EQ(e["label"], "VIR");
    EXPECT_TRUE(e["validated"].is_null());
  }
  // No bank account number: 512000.
  const Json e = simpleEntry(Json{{"amount", -5}}, "", "627000", "Frais");
  // The bank is the second line here because a payment credits it. The last argument supplies the
  // label, as this bank line has no name.
  EXPECT_EQ(e["lines"][1]["account"], "512000");
  EXPECT_EQ(e["label"], "Frais");
}

TEST(EntriesDescription, AnEntryIsNamedByWhatTheUserSeesNeverByItsKey) {
  const Json session = Json::parse(R"({
    "bankAccounts": [{"id": "bank_x", "compte": "512001", "parsed": {"transactions": [
      {"fitid": "CA2025A", "date": "20250315", "amount": -84.2, "name": "PRLV EDF", "memo": "REF 99"},
      {"fitid": "CA2025B", "date": "20250402", "amount": 1234.5, "name": "", "memo": "VIR LOYER"}]}}],
    "ecritures": {"bank_x::CA2025A": {"label": "Électricité"}},
    "odManuelles": [{"id": "od_ext_1", "date": "2025-12-31", "label": "Honoraires",
                     "lines": [{"account": "622", "debit": 1200, "credit": 0}, {"account": "401", "debit": 0, "credit": 1200}]},
                    {"id": "od_2", "date": "", "label": "", "lines": []}]})");
  // The texts fall back step by step: the entry's label, then the line's name, then its memo when
  // the name is empty, as for CA2025B. An OD shows its total debit and drops an empty date or
  // label. Expected amounts hold a narrow no-break space between thousands and a no-break space
  // before the euro sign.
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"bank_x::CA2025A", "la ligne du 15/03/2025 « Électricité » (-84,20\u00a0€)"},   // the entry's label first
      {"bank_x::CA2025B", "la ligne du 02/04/2025 « VIR LOYER » (1\u202f234,50\u00a0€)"},  // else the statement's words
      {"od_ext_1", "l'OD du 31/12/2025 « Honoraires » (1\u202f200,00\u00a0€)"},
      {"od_2", "l'OD (0,00\u00a0€)"},
      {"bank_x::gone", "l'écriture « bank_x::gone »"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeEntry(session, c.key), c.text) << c.key;
  // Unlike describeEntry, which falls back to quoting the key, this one reports an unknown key as
  // no description.
  EXPECT_FALSE(entryDescription(session, "od_gone").has_value());
}

TEST(EntriesBank, StatesOfABankLine) {
  Demo d;
  std::map<std::string, int> counts;
  for (const auto& v : bankLineViews(d.session(), "bank_demo")) ++counts[stateName(v.state)];
  EXPECT_GT(counts["comptabilisee"], 0);
  EXPECT_GT(counts["pre-remplie"], 0);  // December is left to check
  EXPECT_EQ(bankEntryState(nullptr), BankEntryState::brute);
  // Lines decide the state before the stamp does: with nothing booked, the entry still counts as
  // raw even though validated is filled.
  const Json noLines{{"label", "x"}, {"lines", Json::array()}, {"validated", "20250101"}};
  EXPECT_EQ(bankEntryState(&noLines), BankEntryState::brute);
  EXPECT_TRUE(bankLineViews(d.session(), "autre").empty());
}

TEST(EntriesBank, ValidationNeedsBalancedLinesWithinHalfACent) {
  Demo d;
  const std::string key = d.key("202512", "FRAIS TENUE");
  // The debit stays at 100.00. A credit of 99.996 leaves a gap of 0.004, under half a cent, and
  // can be validated; 99.99 leaves 0.01 and cannot. Both are stored without complaint, because the
  // balance is examined at validation and not at writing.
  const auto withCredit = [&](double credit) {
    return Json{{"label", "Frais"},
                {"lines", Json::array({line("627000", 100.00, 0), line("512001", 0, credit)})}};
  };
  Workspace near = setBankEntry(d.ws, d.id, key, withCredit(99.996), d.me, d.ctx).value();
  Workspace ok = setBankValidation(near, d.id, key, true, d.me, d.ctx).value();
  // A bank entry is stamped with the day of the context as YYYYMMDD, whereas an OD receives a full
  // timestamp.
  EXPECT_EQ(ok.find(d.id)->record["ecritures"][key]["validated"], "20250615");
  const Workspace undone = setBankValidation(ok, d.id, key, false, d.me, d.ctx).value();
  EXPECT_TRUE(undone.find(d.id)->record["ecritures"][key]["validated"].is_null());

  const Workspace off = setBankEntry(d.ws, d.id, key, withCredit(99.99), d.me, d.ctx).value();
  auto refused = setBankValidation(off, d.id, key, true, d.me, d.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().title, "Écriture non équilibrée");
  EXPECT_EQ(refused.refusal().message, "Débit 100,00 ≠ crédit 99,99.");
}

TEST(EntriesBank, ACheckedEntryIsLockedUntilItsControlIsWithdrawn) {
  Demo d;
  const std::string key = d.key("202511", "FRAIS TENUE");  // validated
  const Json stored = d.entry(key);
  // Two copies that differ from the stored entry by one protected part each: the label, and the
  // account of a line.
  Json relabelled = stored;
  relabelled["label"] = "Frais du mois";
  Json moved = stored;
  moved["lines"][0]["account"] = "616000";
  // Each change receives the workspace as a parameter, so the same list runs first on the locked
  // entry and later on the unlocked one. The lambdas capture by reference, so d, key, relabelled
  // and moved must outlive the table.
  const struct {
    const char* what;
    std::function<Result<Workspace>(const Workspace&)> change;
  } edits[] = {
      {"account", [&](const Workspace& ws) { return chooseAccount(ws, d.id, key, "616000", d.me, d.ctx); }},
      {"split", [&](const Workspace& ws) { return chooseAccount(ws, d.id, key, kSplitLoan, d.me, d.ctx); }},
      {"lines", [&](const Workspace& ws) { return setBankEntry(ws, d.id, key, moved, d.me, d.ctx); }},
      {"label", [&](const Workspace& ws) { return setBankEntry(ws, d.id, key, relabelled, d.me, d.ctx); }},
      {"regenerate", [&](const Workspace& ws) { return regenerateBankEntry(ws, d.id, key, d.me, d.ctx); }},
  };
  for (const auto& e : edits) {
    auto refused = e.change(d.ws);
    ASSERT_FALSE(refused.ok()) << e.what;
    EXPECT_EQ(refused.refusal().code, "ECRITURE_CONTROLEE") << e.what;
    EXPECT_EQ(refused.refusal().title, "Écriture contrôlée") << e.what;
    EXPECT_EQ(refused.refusal().message, "Cette écriture est contrôlée : retirez le contrôle pour la modifier.") << e.what;
    // The refusal carries the key of the entry, so a caller can tell which one blocked the change.
    EXPECT_EQ(refused.refusal().entries, std::vector<std::string>{key}) << e.what;
  }
  // What the entry carries besides its label and lines still changes, and it stays checked.
  Json declared = stored;
  declared["justifFacultatif"] = Json{{"raison", "prélèvement sans facture"}};
  declared["lines"][0]["debit"] = json::formatNumber(stored["lines"][0]["debit"].get<double>());  // typed, same amount
  // Lines are compared by value: the same amount given as text is no change, so the lock does not
  // apply and the stamp stays.
  auto kept = setBankEntry(d.ws, d.id, key, declared, d.me, d.ctx);
  ASSERT_TRUE(kept.ok()) << kept.refusal().message;
  EXPECT_EQ(kept.value().find(d.id)->record["ecritures"][key]["validated"], stored["validated"]);

  // Unchecked, it changes; checked again, it is booked on the new account.
  Workspace ws = setBankValidation(d.ws, d.id, key, false, d.me, d.ctx).value();
  // Every change starts from the same unlocked ws and its result is dropped, so one edit cannot
  // influence the next.
  for (const auto& e : edits) {
    if (std::string(e.what) == "split") continue;  // not a loan instalment
    EXPECT_TRUE(e.change(ws).ok()) << e.what;
  }
  ws = chooseAccount(ws, d.id, key, "616000", d.me, d.ctx).value();
  ws = setBankValidation(ws, d.id, key, true, d.me, d.ctx).value();
  const Json& e = ws.find(d.id)->record["ecritures"][key];
  EXPECT_EQ(e["lines"][0]["account"], "616000");
  EXPECT_EQ(e["validated"], "20250615");
}

TEST(EntriesBank, ChoosingAnAccountKeepsPartnerAndDocuments) {
  Demo d;
  const std::string key = d.key("202512", "FRAIS TENUE");  // to check
  // Adds members that have nothing to do with the lines, to show that choosing an account replaces
  // the lines and leaves the rest.
  d.edit([&](Json& r) {
    r["ecritures"][key]["associeName"] = "Claire Martin";
    r["ecritures"][key]["justificatifs"] = Json::array({Json{{"name", "releve.pdf"}}});
  });
  const Workspace next = chooseAccount(d.ws, d.id, key, "616000", d.me, d.ctx).value();
  const Json& e = next.find(d.id)->record["ecritures"][key];
  // Both lines are rebuilt from the bank line, a payment of 9.50: the chosen account is debited
  // first and the bank credited second.
  EXPECT_EQ(e["lines"][0], line("616000", 9.5, 0));
  EXPECT_EQ(e["lines"][1], line("512001", 0, 9.5));
  EXPECT_TRUE(e["validated"].is_null());
  EXPECT_EQ(e["associeName"], "Claire Martin");
  EXPECT_EQ(e["justificatifs"][0]["name"], "releve.pdf");
  EXPECT_EQ(e["label"], d.entry(key)["label"]);

  // A bank account cannot be its own counterpart, whether it is the general 512000 or the
  // account's own 512001. The special choices are refused on a line they do not suit, and a key
  // without a statement line is refused whatever the account.
  const struct {
    std::string account;
    std::string key;
    const char* code;
  } refusals[] = {
      {"512000", key, "COMPTE_BANQUE"},
      {"512001", key, "COMPTE_BANQUE"},
      {"", key, "COMPTE_VIDE"},
      {kSplitTva, key, "CHOIX_NON_DISPONIBLE"},
      {kAcquisitionNotaire, key, "CHOIX_NON_DISPONIBLE"},
      {"616000", "bank_demo::NOPE", "LIGNE_INCONNUE"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(chooseAccount(d.ws, d.id, c.key, c.account, d.me, d.ctx).refusal().code, c.code) << c.account;
}

// A rule's label goes with the counterpart the rule chose; a label the user typed stays.
TEST(EntriesBank, ChoosingAnotherAccountDropsTheFormerRulesLabel) {
  // When the stored label is dropped, the statement's own words replace it. Row by row: "Frais
  // bancaires" goes with a move to 616000 but stays for 627100; "Impôts (à préciser)" goes even
  // though 627000 is already the counterpart; a typed label stays; an empty one is filled.
  const struct {
    const char* label;  // stored on the entry, whose counterpart is 627000
    const char* chosen;
    const char* after;
  } cases[] = {
      {"Frais bancaires", "616000", "FRAIS TENUE DE COMPTE"},  // the shared pack's rule for 627000
      {"Frais bancaires", "627100", "Frais bancaires"},        // still the rule's account
      {"Impôts (à préciser)", "627000", "FRAIS TENUE DE COMPTE"},
      {"Tenue de compte novembre", "616000", "Tenue de compte novembre"},
      {"", "616000", "FRAIS TENUE DE COMPTE"},
  };
  for (const auto& c : cases) {
    // A new Demo for each row, because the edit below changes the books.
    Demo d;
    const std::string key = d.key("202511", "FRAIS TENUE");
    d.edit([&](Json& r) {
      r["ecritures"][key]["label"] = c.label;
      r["ecritures"][key]["validated"] = nullptr;  // a checked entry is locked
    });
    const Workspace next = chooseAccount(d.ws, d.id, key, c.chosen, d.me, d.ctx).value();
    EXPECT_EQ(next.find(d.id)->record["ecritures"][key]["label"], c.after) << c.label << " → " << c.chosen;
  }
}

TEST(EntriesBank, LoanSplitReadsTheMemo) {
  Demo d;
  const std::string key = d.key("202512", "CREDIT IMMOBILIER");
  // The demonstration's memo names none of the three parts, so there is nothing to split and the
  // message quotes the words that were looked for.
  auto plain = chooseAccount(d.ws, d.id, key, kSplitLoan, d.me, d.ctx);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.refusal().title, "Échéance non ventilable");
  EXPECT_EQ(plain.refusal().message,
            "Impossible de ventiler cette échéance : le mémo ne contient ni \"CAPITAL AMORTI\", ni \"INTERETS\", ni "
            "\"ASSURANCE\". Saisissez les lignes manuellement.");

  // Works on its own Demo so that one memo does not leak into the next attempt. The key found in d
  // is valid there too, since both hold the same demonstration data.
  const auto withMemo = [&](const std::string& memo) {
    Demo c;
    c.edit([&](Json& r) {
      for (auto& t : r["bankAccounts"][0]["parsed"]["transactions"])
        if ("bank_demo::" + t["fitid"].get<std::string>() == key) t["memo"] = memo;
    });
    return chooseAccount(c.ws, c.id, key, kSplitLoan, c.me, c.ctx);
  };
  // The memo mixes a double space, a colon, a space between thousands, lower case with accents and
  // a no-break space; all must be read. The parts give 1000.55 + 160.07 + 84.68 = 1245.30, the
  // amount of the bank line, which is why the split is accepted. The shorter memo further down
  // gives 1100 and is refused.
  auto split = withMemo("ECH 12/2025 CAPITAL  AMORTI : 1 000,55 intérêts 160,07 ASSURANCE\xC2\xA0" "84,68");
  ASSERT_TRUE(split.ok()) << split.refusal().message;
  const Json& e = split.value().find(d.id)->record["ecritures"][key];
  EXPECT_EQ(e["lines"], Json::array({line("164100", 1000.55, 0), line("661100", 160.07, 0), line("616000", 84.68, 0),
                                     line("512001", 0, 1245.30)}));
  // A split that does not add up to the bank line is not written.
  EXPECT_EQ(withMemo("CAPITAL AMORTI 1000 INTERETS 100").refusal().code, "ECHEANCE_NON_VENTILABLE");
}

TEST(EntriesBank, EditsCarryDocumentsOverAndRegenerateRebuildsTheSimpleEntry) {
  Demo d;
  const std::string key = d.key("202512", "DGFIP CFE");
  d.edit([&](Json& r) {
    r["ecritures"][key]["justificatifs"] = Json::array({Json{{"name", "avis.pdf"}}});
    r["ecritures"][key]["justifFacultatif"] = Json{{"raison", "avis en ligne"}};
  });
  // An edit as a form would send it, with amounts as text and the bank line first: 250,00 + 37 =
  // 287. It does not mention the documents planted above, which must be carried over from the
  // stored entry.
  const Json multi{{"label", "CFE et frais"},
                   {"bienId", "b1"},
                   {"lines", Json::array({Json{{"account", "512001"}, {"debit", 0}, {"credit", "287"}},
                                          Json{{"account", "6311"}, {"debit", "250,00"}, {"credit", 0}},
                                          Json{{"account", "627000"}, {"debit", "37"}, {"credit", 0}}})}};
  Workspace ws = setBankEntry(d.ws, d.id, key, multi, d.me, d.ctx).value();
  const Json& edited = ws.find(d.id)->record["ecritures"][key];
  EXPECT_EQ(edited["lines"][1]["debit"], 250.0);
  EXPECT_EQ(edited["justificatifs"][0]["name"], "avis.pdf");
  EXPECT_EQ(edited["justifFacultatif"]["raison"], "avis en ligne");

  // Regenerating folds the two counterpart lines of 250 and 37 back into one line of 287 on 6311.
  // The label, the bienId and the documents are not part of the rebuilt lines and survive.
  ws = regenerateBankEntry(ws, d.id, key, d.me, d.ctx).value();
  const Json& regenerated = ws.find(d.id)->record["ecritures"][key];
  EXPECT_EQ(regenerated["lines"], Json::array({line("6311", 287, 0), line("512001", 0, 287)}));
  EXPECT_EQ(regenerated["label"], "CFE et frais");
  EXPECT_EQ(regenerated["bienId"], "b1");
  EXPECT_EQ(regenerated["justificatifs"][0]["name"], "avis.pdf");
}

TEST(EntriesBank, DeletingAValidatedEntryWaitsForItsControlToBeWithdrawn) {
  Demo d;
  const std::string booked = d.key("202511", "FRAIS TENUE");
  // Deleting obeys the same lock as editing, otherwise removing an entry would be a way around its
  // control.
  EXPECT_EQ(deleteBankEntry(d.ws, d.id, booked, d.me, d.ctx).refusal().code, "ECRITURE_CONTROLEE");
  Workspace ws = setBankValidation(d.ws, d.id, booked, false, d.me, d.ctx).value();
  ws = deleteBankEntry(ws, d.id, booked, d.me, d.ctx).value();
  EXPECT_FALSE(ws.find(d.id)->record["ecritures"].contains(booked));
  // The entry is gone from the books, but its removal is kept as the last record of the log.
  EXPECT_EQ(ws.find(d.id)->record["journalModifs"].back()["type"], "suppression");
}

// A key no statement line carries is named as such, not as a line still waiting for its account.
TEST(EntriesBank, CheckingAKeyNoLineCarriesSaysSo) {
  Demo d;
  const std::string open = d.key("202512", "FRAIS TENUE");
  // Removes the entry but leaves its statement line, which separates two cases: a key with no line
  // at all, and a line with nothing booked yet.
  d.edit([&](Json& r) { r["ecritures"].erase(open); });
  for (const bool validated : {true, false}) {
    EXPECT_EQ(setBankValidation(d.ws, d.id, "bank_demo::NOPE", validated, d.me, d.ctx).refusal().code, "LIGNE_INCONNUE");
    EXPECT_EQ(setBankValidation(d.ws, d.id, open, validated, d.me, d.ctx).refusal().code, "ECRITURE_VIDE");
    // The batch gives the same codes as the single operation and reports its refusals in the order
    // of the keys.
    const auto report = setBankValidations(d.ws, d.id, {"bank_demo::NOPE", open}, validated, d.me, d.ctx);
    ASSERT_EQ(report.refused.size(), 2u);
    EXPECT_EQ(report.refused[0].second.code, "LIGNE_INCONNUE");
    EXPECT_EQ(report.refused[1].second.code, "ECRITURE_VIDE");
  }
}

TEST(EntriesBank, AClosedYearIsRefusedByTheWriter) {
  Demo d;
  d.closeYear("2025");
  // This entry could be validated in an open year, so the closure is the sole obstacle.
  const std::string key = d.key("202512", "FRAIS TENUE");
  auto refused = setBankValidation(d.ws, d.id, key, true, d.me, d.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().title, "Exercice 2025 clôturé");
  // A prefix test: the code begins with EXERCICE_CLOS and may go on after it.
  EXPECT_EQ(refused.refusal().code.rfind("EXERCICE_CLOS", 0), 0u);
  EXPECT_EQ(chooseAccount(d.ws, d.id, key, "622", d.me, d.ctx).refusal().title, "Exercice 2025 clôturé");
}

TEST(EntriesStatementLine, GuardsAndRemoval) {
  Demo d;
  // Three lines for three situations: booked is validated, tagged will be tied to a loan, loose is
  // neither and can therefore be removed.
  const std::string booked = d.key("202511", "FRAIS TENUE");
  const std::string tagged = d.key("202512", "DGFIP CFE");
  const std::string loose = d.key("202512", "FRAIS TENUE");
  d.edit([&](Json& r) { r["ecritures"][tagged]["linkedPretId"] = "pret_1"; });
  // The closure is put on a copy of the record, so d stays open and the table can set the two side
  // by side.
  store::Record closed = d.session();
  closed.mut("closedExercises")["2025"] = Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}};

  // The first and last rows use the same line: removable in an open year, refused in a closed one.
  // The rows hold pointers into closed and d, so neither may change before the loop ends.
  const struct {
    const store::Record* session;
    std::string key;
    bool allowed;
    const char* reason;
    const char* message;
  } cases[] = {
      {&closed, loose, false, "cloture",
       "L'exercice 2025 est clôturé : aucune opération n'en sort. Rouvrir l'exercice si la clôture était prématurée."},
      {&d.session(), booked, false, "comptabilisee",
       "Cette opération est comptabilisée : la supprimer effacerait son écriture du grand livre. Dévalider sa "
       "comptabilisation d'abord si elle est fausse ; si le flux a bien eu lieu, il ne s'efface pas — il se corrige "
       "par une écriture."},
      {&d.session(), tagged, false, "rattachee",
       "Cette opération est rattachée à un module (prêt) : détacher le rattachement dans le module concerné avant de "
       "la retirer."},
      {&d.session(), loose, true, "artefact-import", ""},
  };
  for (const auto& c : cases) {
    const Guard g = statementLineRemovalGuard(*c.session, c.key);
    EXPECT_EQ(g.allowed, c.allowed) << c.reason;
    EXPECT_EQ(g.reason, c.reason);
    EXPECT_EQ(g.message, c.message);
    EXPECT_EQ(g.entries, std::vector<std::string>{c.key});
  }

  EXPECT_EQ(removeStatementLine(d.ws, d.id, booked, d.me, d.ctx).refusal().code, "RETRAIT_COMPTABILISEE");
  // The statement line and its entry leave together; otherwise an entry would remain that no line
  // carries. The result goes into a new workspace, so d still has the line and serves as the count
  // to compare with.
  const Workspace ws = removeStatementLine(d.ws, d.id, loose, d.me, d.ctx).value();
  const Json& s = ws.find(d.id)->record.toJson();
  EXPECT_FALSE(s["ecritures"].contains(loose));
  for (const auto& t : s["bankAccounts"][0]["parsed"]["transactions"])
    EXPECT_NE("bank_demo::" + t["fitid"].get<std::string>(), loose);
  EXPECT_EQ(s["bankAccounts"][0]["parsed"]["transactions"].size(),
            d.session()["bankAccounts"][0]["parsed"]["transactions"].size() - 1);
}

// ----- ODs -------------------------------------------------------------------------------------------------

TEST(OdRecords, NewOdIsClampedIntoTheActiveYear) {
  Demo d;
  // The active year is 2025. A day inside it is kept, a later one becomes its last day and an
  // earlier one its first.
  const struct {
    const char* today;
    const char* date;
  } cases[] = {{"2025-06-15", "2025-06-15"}, {"2026-03-01", "2025-12-31"}, {"2024-11-30", "2025-01-01"}};
  for (const auto& c : cases) {
    // Only the calendar day varies. The instant stays at kNow, which is why the beginning of the
    // id can be predicted below.
    const OpContext ctx{kNow, c.today, *d.rng};
    const Json od = newOd(d.session(), ctx);
    EXPECT_EQ(od["date"], c.date);
    EXPECT_EQ(od["journal"], "OD");
    EXPECT_EQ(od["lines"].size(), 2u);
    EXPECT_TRUE(od["validated"].is_null());
    const std::string id = od["id"];
    EXPECT_EQ(id.rfind("od_" + ids::base36(kNow) + "_", 0), 0u);
    // The id is "od_", the instant in base 36, "_" and six more characters: 3 + length + 1 + 6.
    EXPECT_EQ(id.size(), 3 + ids::base36(kNow).size() + 1 + 6);
  }
}

TEST(OdRecords, AddAndUpdate) {
  Demo d;
  // Typed input again: the date is dd/mm/yyyy and is stored as ISO, amounts are French text, and
  // each line gives one side and leaves the other out.
  auto added = addOd(d.ws, d.id,
                     Json{{"date", "30/06/2025"}, {"label", "Honoraires"}, {"pieceRef", "F-12"},
                          {"lines", Json::array({Json{{"account", "622"}, {"debit", "1 200,00"}},
                                                 Json{{"account", "401"}, {"credit", "1200"}}})}},
                     d.me, d.ctx);
  ASSERT_TRUE(added.ok()) << added.refusal().message;
  d.ws = added.value().first;
  // The id is made by addOd and comes back beside the new workspace. d.ws has to be replaced
  // first, since od() searches there.
  const std::string odId = added.value().second;
  const Json* od = d.od(odId);
  ASSERT_NE(od, nullptr);
  EXPECT_EQ((*od)["date"], "2025-06-30");
  EXPECT_EQ((*od)["lines"][0]["debit"], 1200.0);

  EXPECT_EQ(addOd(d.ws, d.id, Json{{"lines", Json::array({Json{{"debit", "1,2,3"}}})}}, d.me, d.ctx).refusal().message,
            "Montant illisible : « 1,2,3 ».");
  // An OD cannot be created already validated: the stamp has to go through setOdValidation, where
  // the checks are.
  EXPECT_EQ(addOd(d.ws, d.id, Json{{"validated", "x"}}, d.me, d.ctx).refusal().code, "CHAMP_NON_MODIFIABLE");

  d.ws = updateOd(d.ws, d.id, odId, Json{{"label", "Honoraires juin"}}, d.me, d.ctx).value();
  EXPECT_EQ((*d.od(odId))["label"], "Honoraires juin");
  // The two flags are the wanted state and the user's agreement to a date outside the active year,
  // which is not needed for a date in June 2025.
  d.ws = setOdValidation(d.ws, d.id, odId, true, false, d.me, d.ctx).value();
  EXPECT_EQ((*d.od(odId))["validated"], date::isoTimestamp(kNow));
  EXPECT_EQ(updateOd(d.ws, d.id, odId, Json{{"label", "x"}}, d.me, d.ctx).refusal().code, "OD_CONTROLEE");
}

TEST(OdValidation, ChecksInOrderWithTheirTexts) {
  Demo d;
  d.edit([](Json& r) {
    r["closedExercises"]["2024"] = Json{{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}};
  });
  // Passes every check as it stands, so a refusal below is due to what a case changes.
  Json base = odRecord("od_v", "2025-05-10", 100);
  const auto with = [&](auto fn) {
    Json o = base;
    fn(o);
    return o;
  };
  // The order is: closed year, balance, missing fields, line without an account, account not in
  // the chart. In the last case 999999 occurs on two lines but is named once, in order of first
  // appearance, and that refusal comes before the question about the date outside the active year.
  const struct {
    Json od;
    const char* title;
    const char* message;
  } cases[] = {
      // Each case also fails every later check: only the first one speaks.
      {with([](Json& o) {
         o["date"] = "2024-06-01";
         o["label"] = "";
         o["lines"] = Json::array({line("", 100, 0)});
       }),
       "Exercice 2024 clôturé",
       "Impossible de valider ou dévalider une OD dans un exercice clôturé. Réouvrez l'exercice d'abord."},
      {with([](Json& o) {
         o["label"] = "";
         o["lines"] = Json::array({line("", 1234.5, 0)});
       }),
       "Écriture déséquilibrée", "Débit 1\xE2\x80\xAF" "234,50 ≠ crédit 0,00. Corrigez avant de valider."},
      {with([](Json& o) { o["lines"] = Json::array({line("", 0, 0)}); }), "Champs manquants",
       "Date, libellé et au moins 2 lignes équilibrées sont requis pour valider."},
      {with([](Json& o) { o["label"] = "  "; }), "Champs manquants",
       "Date, libellé et au moins 2 lignes équilibrées sont requis pour valider."},
      {with([](Json& o) { o["date"] = ""; }), "Champs manquants",
       "Date, libellé et au moins 2 lignes équilibrées sont requis pour valider."},
      {with([](Json& o) { o["lines"] = Json::array({line("", 100, 0), line("999999", 0, 100)}); }),
       "Compte PCG manquant", "Chaque ligne doit avoir un compte PCG sélectionné."},
      {with([](Json& o) {
         o["date"] = "2026-02-01";
         o["lines"] = Json::array({line("999999", 100, 0), line("888", 0, 50), line("999999", 0, 50)});
       }),
       "Compte(s) absent(s) du PCG",
       "Les comptes suivants ne figurent pas dans votre plan comptable : 999999, 888.\n\nAjoutez-les via Banque → "
       "Paramètres → Plan comptable avant de valider, sinon ils apparaîtront comme \"inconnus\" en balance."},
  };
  for (const auto& c : cases) {
    const OdCheck check = checkOdValidation(d.session(), c.od);
    ASSERT_TRUE(check.refusal.has_value()) << c.title;
    EXPECT_EQ(check.refusal->title, c.title);
    EXPECT_EQ(check.refusal->message, c.message);
  }
  // 622000 folds onto 622: known.
  EXPECT_FALSE(checkOdValidation(d.session(), with([](Json& o) { o["lines"][0]["account"] = "622000"; })).refusal);

  // Outside the active year: a confirmation.
  const Json outside = with([](Json& o) { o["date"] = "2026-02-01"; });
  // The date belongs to 2026, which is neither closed nor active. The check does not refuse it,
  // but asks a question and supplies its title and text.
  const OdCheck check = checkOdValidation(d.session(), outside);
  EXPECT_FALSE(check.refusal);
  EXPECT_TRUE(check.needsConfirmation);
  EXPECT_EQ(check.confirmTitle, "OD hors exercice actif");
  EXPECT_EQ(check.confirmMessage,
            "La date 01/02/2026 est en dehors de l'exercice courant (01/01/2025 → 31/12/2025).\n\nL'OD sera contrôlée "
            "mais NE sera PAS reprise dans la balance, le CR ou le bilan de cet exercice. Elle apparaîtra dans son "
            "propre exercice si vous en créez un.\n\nContrôler quand même ?");
  EXPECT_FALSE(checkOdValidation(d.session(), base).needsConfirmation);

  d.addOds(Json::array({outside}));
  // Without the agreement, the question comes back as a refusal and nothing is written; with the
  // second flag set, the same call succeeds.
  auto unconfirmed = setOdValidation(d.ws, d.id, "od_v", true, false, d.me, d.ctx);
  EXPECT_EQ(unconfirmed.refusal().code, "CONFIRMATION_HORS_EXERCICE");
  EXPECT_EQ(unconfirmed.refusal().title, "OD hors exercice actif");
  d.ws = setOdValidation(d.ws, d.id, "od_v", true, true, d.me, d.ctx).value();
  EXPECT_EQ((*d.od("od_v"))["validated"], date::isoTimestamp(kNow));
  // Withdrawing the control asks for no agreement, although the date is still outside the active
  // year.
  d.ws = setOdValidation(d.ws, d.id, "od_v", false, false, d.me, d.ctx).value();
  EXPECT_TRUE((*d.od("od_v"))["validated"].is_null());
}

TEST(OdValidation, ClosedYearBlocksUnvalidationToo) {
  Demo d;
  // One OD is validated and the other is not, so the loop tries both directions against the closed
  // year.
  Json od = odRecord("od_c", "2025-03-01", 40);
  od["validated"] = "2025-03-02T00:00:00.000Z";
  d.addOds(Json::array({od, odRecord("od_d", "2025-03-05", 10)}));
  d.closeYear("2025");
  for (const auto& [odId, validated] : {std::pair{"od_c", false}, std::pair{"od_d", true}}) {
    auto refused = setOdValidation(d.ws, d.id, odId, validated, false, d.me, d.ctx);
    EXPECT_EQ(refused.refusal().title, "Exercice 2025 clôturé");
    EXPECT_EQ(refused.refusal().message, "Impossible de valider ou dévalider une OD dans un exercice clôturé. Réouvrez l'exercice d'abord.");
  }
}

TEST(OdReversal, SwapsLinesAndRefusesASecondReversal) {
  Demo d;
  Json od = odRecord("od_m1abc_123456", "2025-03-01", 100);
  od["validated"] = "2025-03-02T00:00:00.000Z";
  od["lines"][0]["label"] = "Cabinet";
  od["linkedBienId"] = "b1";
  // An empty link, which must not be copied: the links kept on the reversal hold just
  // linkedBienId.
  od["linkedPretId"] = "";
  d.addOds(Json::array({od}));

  auto r = reverseOd(d.ws, d.id, "od_m1abc_123456", std::string("2025-06-30"), d.me, d.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  d.ws = r.value().first;
  // The new id is "od_ext_" and the last eight characters of the original: od_m1abc_123456 gives
  // c_123456.
  EXPECT_EQ(r.value().second, "od_ext_c_123456");
  const Json& rev = *d.od("od_ext_c_123456");
  EXPECT_EQ(rev["date"], "2025-06-30");
  EXPECT_EQ(rev["label"], "Extourne — Honoraires");
  EXPECT_EQ(rev["pieceRef"], "F1");
  EXPECT_EQ(rev["source"], "extourne");
  // The original is validated, so the reversal is too, stamped with the current instant and not
  // with the original's.
  EXPECT_EQ(rev["validated"], date::isoTimestamp(kNow));
  EXPECT_EQ(rev["lines"][0]["debit"], 0);
  EXPECT_EQ(rev["lines"][0]["credit"], 100);
  EXPECT_EQ(rev["lines"][0]["label"], "Extourne — Cabinet");
  EXPECT_EQ(rev["lines"][1]["debit"], 100);
  // Names the OD that was reversed, so the link can be followed from this side as well as from the
  // marks on the original.
  EXPECT_EQ(rev["meta"]["key"], "extourne:od_m1abc_123456");
  EXPECT_EQ(rev["meta"]["extourneSource"], "manuelle");
  EXPECT_EQ(rev["meta"]["liens"], Json::object({{"linkedBienId", "b1"}}));
  const Json& original = *d.od("od_m1abc_123456");
  EXPECT_EQ(original["meta"]["extournee"], true);
  EXPECT_EQ(original["meta"]["extourneePar"], "od_ext_c_123456");

  // Refused because of the first reversal, whose date the message quotes. Two reversals would not
  // cancel the entry but book its opposite.
  auto twice = reverseOd(d.ws, d.id, "od_m1abc_123456", std::nullopt, d.me, d.ctx);
  EXPECT_EQ(twice.refusal().message,
            "Cette écriture est déjà contre-passée (extourne du 30/06/2025). Une seconde extourne inverserait le solde "
            "au lieu de le solder.");
  // Its control stays while the reversal balances it.
  EXPECT_EQ(setOdValidation(d.ws, d.id, "od_m1abc_123456", false, false, d.me, d.ctx).refusal().code, "OD_EXTOURNEE");
}

TEST(OdReversal, DraftGivesDraftAndIdsNeverCollide) {
  Demo d;
  // The two ids differ but share their last eight characters, 25-12-31. The first reversal takes
  // od_ext_25-12-31, so the second has to receive the suffix _2 instead of overwriting it.
  Json a = odRecord("od_cfe_prov_2025-12-31", "2025-12-31", 287);
  a["source"] = "cfe-provision";
  Json b = odRecord("od_crl_prov_2025-12-31", "2025-12-31", 120);
  d.addOds(Json::array({a, b}));
  auto first = reverseOd(d.ws, d.id, "od_cfe_prov_2025-12-31", std::nullopt, d.me, d.ctx);
  ASSERT_TRUE(first.ok());
  d.ws = first.value().first;
  auto second = reverseOd(d.ws, d.id, "od_crl_prov_2025-12-31", std::nullopt, d.me, d.ctx);
  ASSERT_TRUE(second.ok());
  d.ws = second.value().first;
  EXPECT_EQ(first.value().second, "od_ext_25-12-31");
  EXPECT_EQ(second.value().second, "od_ext_25-12-31_2");
  const Json& rev = *d.od("od_ext_25-12-31");
  // The original is a draft, so its reversal stays one and waits for its own validation.
  EXPECT_TRUE(rev["validated"].is_null());
  EXPECT_EQ(rev["date"], "2025-12-31");  // the OD's own date
  EXPECT_EQ(rev["meta"]["extourneSource"], "cfe-provision");
}

TEST(OdReversal, AClosedYearOdIsReversedInTheOpenYearAndLeftAsClosed) {
  Demo d;
  Json old = odRecord("od_2024", "2024-11-30", 75);
  old["validated"] = "2024-12-01T00:00:00.000Z";
  d.addOds(Json::array({old}));
  d.closeYear("2024");
  auto r = reverseOd(d.ws, d.id, "od_2024", std::string("15/01/2025"), d.me, d.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  d.ws = r.value().first;
  // Nothing is written into a closed year, not even the marks that a reversed OD normally
  // receives.
  EXPECT_EQ(*d.od("od_2024"), old);
  EXPECT_EQ((*d.od(r.value().second))["date"], "2025-01-15");
  // The original carries no mark here, so the earlier reversal has to be recognised in another way
  // than from the original.
  EXPECT_EQ(reverseOd(d.ws, d.id, "od_2024", std::nullopt, d.me, d.ctx).refusal().code, "DEJA_EXTOURNEE");
}

TEST(OdReversal, RefusalsWithTheirTexts) {
  Demo d;
  Json single = odRecord("od_single", "2025-03-01", 10);
  single["lines"] = Json::array({line("622", 10, 0)});
  Json undated = odRecord("od_undated", "", 10);
  d.addOds(Json::array({single, undated, odRecord("od_ok", "2025-03-01", 10)}));
  d.edit([](Json& r) {
    r["closedExercises"]["2024"] = Json{{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}};
  });
  // Without a date, the reversal takes that of the OD, which is why the undated one fails. The
  // last row gives a date in the closed year 2024 to an OD that could otherwise be reversed.
  const struct {
    const char* id;
    std::optional<std::string> date;
    const char* message;
  } cases[] = {
      {"od_none", std::nullopt, "L'écriture visée n'existe pas (ou plus)."},
      {"od_single", std::nullopt, "Cette écriture n'a pas de lignes à inverser : il n'y a rien à contre-passer."},
      {"od_undated", std::nullopt, "Une extourne se DATE : sans date, elle n'entre dans aucun exercice."},
      {"od_ok", std::string("2024-12-31"),
       "L'exercice 2024 est clôturé : on n'y écrit plus. Dater l'extourne du jour du constat (exercice ouvert), ou "
       "rouvrir l'exercice si la clôture était prématurée."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reverseOd(d.ws, d.id, c.id, c.date, d.me, d.ctx).refusal().message, c.message) << c.id;
}

TEST(OdDeletion, PairsGoTogetherValidatedAndModuleOdsStay) {
  Demo d;
  Json head = odRecord("od_head", "2025-04-01", 50);
  // This link makes od_head and od_pair a pair, and deleting the first takes the second with it.
  head["meta"] = Json{{"contrePassationOdId", "od_pair"}};
  Json booked = odRecord("od_booked", "2025-04-01", 50);
  booked["validated"] = "2025-04-02T00:00:00.000Z";
  Json module = odRecord("od_cfe", "2025-04-01", 50);
  module["source"] = "cfe-provision";
  d.addOds(Json::array(
      {head, odRecord("od_pair", "2025-04-30", 50), booked, module, odRecord("od_other", "2025-04-01", 5)}));

  // The result is kept apart in ws. The later deletions start from d.ws, where the whole set is
  // still present.
  Workspace ws = deleteOd(d.ws, d.id, "od_head", d.me, d.ctx).value();
  std::vector<std::string> left;
  for (const auto& o : ws.find(d.id)->record["odManuelles"]) left.push_back(o["id"]);
  EXPECT_EQ(left, (std::vector<std::string>{"od_booked", "od_cfe", "od_other"}));

  auto validated = deleteOd(d.ws, d.id, "od_booked", d.me, d.ctx);
  EXPECT_EQ(validated.refusal().code, "OD_CONTROLEE");
  // This OD is a draft, so its control is not the obstacle: it is refused because a module
  // generated it.
  auto generated = deleteOd(d.ws, d.id, "od_cfe", d.me, d.ctx);
  EXPECT_EQ(generated.refusal().message,
            "Régénérer écrase l'OD dans le même geste — la retirer seule la fait disparaître. Contre-passer : une OD "
            "d'extourne datée, lignes inversées, qui laisse les deux écritures lisibles au grand livre et au FEC.");
  // Once its control is withdrawn, a typed OD can go.
  ws = setOdValidation(d.ws, d.id, "od_booked", false, false, d.me, d.ctx).value();
  EXPECT_TRUE(deleteOd(ws, d.id, "od_booked", d.me, d.ctx).ok());
}

TEST(OdDeletion, ModuleScreenGuards) {
  Demo d;
  d.closeYear("2024");
  const auto od = [](const std::string& source, const std::string& date) {
    Json o = odRecord("od_g", date, 10);
    if (!source.empty()) o["source"] = source;
    return o;
  };
  const std::string advice =
      "Contre-passer : une OD d'extourne datée, lignes inversées, qui laisse les deux écritures lisibles au grand "
      "livre et au FEC.";
  // replaced says that the caller writes a new OD in the same step. That permits the removal of a
  // module's OD in an open year and nothing else. The source is examined before the closure: the
  // "fec" row lies in closed 2024 and is still refused for its source, while "cfe-provision" on
  // the same date is refused for the year.
  const struct {
    Json od;
    bool replaced;
    bool allowed;
    const char* reason;
    std::string message;
  } cases[] = {
      {od("cfe-provision", "2024-12-31"), true, false, "cloture",
       "L'exercice 2024 est clôturé. " + advice + " Ou rouvrir l'exercice, si la clôture était prématurée."},
      {od("cloture-is", "2025-12-31"), true, true, "regeneration", ""},
      {od("amort", "2025-12-31"), false, false, "sans-remplacement",
       "Régénérer écrase l'OD dans le même geste — la retirer seule la fait disparaître. " + advice},
      {od("", "2025-12-31"), true, false, "source-manuelle",
       "Cette OD n'est pas régénérée par un module (source « manuelle ») : elle ne s'écrase pas. " + advice},
      {od("fec", "2024-12-31"), true, false, "source-manuelle",
       "Cette OD n'est pas régénérée par un module (source « fec ») : elle ne s'écrase pas. " + advice},
  };
  for (const auto& c : cases) {
    const Guard g = odRemovalGuard(d.session(), c.od, c.replaced);
    EXPECT_EQ(g.allowed, c.allowed) << c.reason;
    EXPECT_EQ(g.reason, c.reason);
    EXPECT_EQ(g.message, c.message);
  }
  EXPECT_TRUE(isModuleSource("tva-liquidation"));
  // Sources are recognised by their exact name: "cloture" is not one, although "cloture-is" is.
  EXPECT_FALSE(isModuleSource("extourne"));
  EXPECT_FALSE(isModuleSource("cloture"));
}

TEST(OdValidateMany, ReportsEachEntryOnItsOwn) {
  Demo d;
  Json unbalanced = odRecord("od_bad", "2025-05-01", 10);
  unbalanced["lines"][1]["credit"] = 9;
  // Three outcomes are prepared: od_good can be validated, od_bad has a debit of 10 against a
  // credit of 9, and od_late falls after the active year.
  d.addOds(Json::array({odRecord("od_good", "2025-05-01", 10), unbalanced, odRecord("od_late", "2026-01-15", 10)}));
  const std::string key = d.key("202512", "FRAIS TENUE");
  const std::string booked = d.key("202511", "FRAIS TENUE");

  const ValidationReport r =
      validateMany(d.ws, d.id, {key, "od_good", "od_bad", "od_late", booked, "inconnue"}, d.me, d.ctx);
  // A refusal does not stop the batch: each key ends up either validated or refused with its own
  // code. A date outside the active year is refused, since the batch has no means of asking for
  // agreement.
  EXPECT_EQ(r.validated, (std::vector<std::string>{key, "od_good"}));
  std::vector<std::pair<std::string, std::string>> refused;
  for (const auto& [k, why] : r.refused) refused.emplace_back(k, why.code);
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, std::string>>{{"od_bad", "ECRITURE_DESEQUILIBREE"},
                                                                        {"od_late", "CONFIRMATION_HORS_EXERCICE"},
                                                                        {booked, "DEJA_CONTROLEE"},
                                                                        {"inconnue", "ECRITURE_INCONNUE"}}));
  const Json& s = r.workspace.find(d.id)->record.toJson();
  EXPECT_EQ(s["ecritures"][key]["validated"], "20250615");

  // No key: every entry with lines not yet validated.
  const ValidationReport all = validateMany(d.ws, d.id, {}, d.me, d.ctx);
  // Counted on d, which the first batch left unchanged. The second batch therefore finds the same
  // work: the pre-filled bank lines and od_good, with od_bad and od_late refused.
  std::size_t pending = 0;
  for (const auto& v : bankLineViews(d.session()))
    if (v.state == BankEntryState::preRemplie) ++pending;
  EXPECT_EQ(all.validated.size(), pending + 1);  // and od_good
  EXPECT_EQ(all.refused.size(), 2u);
  for (const auto& v : bankLineViews(all.workspace.find(d.id)->record))
    EXPECT_NE(v.state, BankEntryState::preRemplie) << v.key;
}

namespace {

// Validation one entry after another through the single-entry operations, each writing the books: how many
// entries were validated before. The batch must leave the same books, log and report.
ValidationReport oneByOne(const Workspace& ws, const std::string& id, const std::vector<std::string>& keys,
                          const Author& author, const OpContext& ctx) {
  ValidationReport report{ws, {}, {}};
  std::vector<std::string> todo = keys;
  // No keys means everything that has lines and no stamp, bank entries first and then ODs. The
  // order matters because the reports are compared position by position.
  if (todo.empty()) {
    for (const auto& [k, e] : ws.find(id)->record["ecritures"].items())
      if (bankEntryState(&e) == BankEntryState::preRemplie) todo.push_back(k);
    for (const auto& od : ws.find(id)->record["odManuelles"])
      if (!od["lines"].empty() && od["validated"].is_null()) todo.push_back(od["id"]);
  }
  for (const auto& key : todo) {
    // Read again for every key, since the previous one may have changed the books. A repeated key
    // then finds its entry already validated and is refused.
    const Json& session = report.workspace.find(id)->record.toJson();
    const bool bank = session["ecritures"].contains(key);
    const Json* od = nullptr;
    for (const auto& o : session["odManuelles"])
      if (!od && o["id"] == key) od = &o;
    if (!bank && !od) {
      // The message is left empty on purpose: expectSameValidation compares the text only where
      // the reference has one.
      report.refused.emplace_back(key, refuse("ECRITURE_INCONNUE", "", {key}));
      continue;
    }
    if (bank ? jsonutil::truthy(session["ecritures"][key], "validated") : jsonutil::truthy(*od, "validated")) {
      report.refused.emplace_back(key, refuse("DEJA_CONTROLEE", "", {key}));
      continue;
    }
    auto r = bank ? setBankValidation(report.workspace, id, key, true, author, ctx)
                  : setOdValidation(report.workspace, id, key, true, false, author, ctx);
    if (!r.ok()) {
      report.refused.emplace_back(key, r.refusal());
      continue;
    }
    // Comes after the last use of session and od, which may refer to the workspace being replaced.
    report.workspace = std::move(r).value();
    report.validated.push_back(key);
  }
  return report;
}

// The log's records after the first n, without what depends on the order ids are drawn in.
Json recordsAfter(const Json& log, std::size_t n) {
  Json out = Json::array();
  // Starts at n to skip what the log held before the validation, so that just the new records are
  // compared.
  for (std::size_t i = n; i < log.size(); ++i) {
    Json r = log[i];
    for (const char* k : {"id", "prec", "empreinte"}) r.erase(k);
    out.push_back(std::move(r));
  }
  return out;
}

// Compares the report in order, then the entries, the ODs and the new log records. The two sides
// may have different company ids, hence refId. An ASSERT that fails in here leaves this function,
// not the test that called it.
void expectSameValidation(const ValidationReport& batch, const std::string& id, const ValidationReport& reference,
                          const std::string& refId, std::size_t logBefore) {
  EXPECT_EQ(batch.validated, reference.validated);
  ASSERT_EQ(batch.refused.size(), reference.refused.size());
  for (std::size_t i = 0; i < batch.refused.size(); ++i) {
    EXPECT_EQ(batch.refused[i].first, reference.refused[i].first);
    EXPECT_EQ(batch.refused[i].second.code, reference.refused[i].second.code) << batch.refused[i].first;
    if (!reference.refused[i].second.message.empty()) {
      EXPECT_EQ(batch.refused[i].second.message, reference.refused[i].second.message) << batch.refused[i].first;
    }
  }
  const Json& b = batch.workspace.find(id)->record.toJson();
  const Json& r = reference.workspace.find(refId)->record.toJson();
  EXPECT_EQ(b["ecritures"], r["ecritures"]);
  EXPECT_EQ(b["odManuelles"], r["odManuelles"]);
  EXPECT_EQ(recordsAfter(b["journalModifs"], logBefore), recordsAfter(r["journalModifs"], logBefore));
  EXPECT_TRUE(verifyLog(b["journalModifs"]).ok);
}

}  // namespace

TEST(OdValidateMany, TheBatchLeavesTheBooksAsOneEntryAfterAnother) {
  Demo d;
  Json unbalanced = odRecord("od_bad", "2025-05-01", 10);
  unbalanced["lines"][1]["credit"] = 9;
  // Balanced but booked on an account that is not in the chart, so it fails at a later check than
  // od_bad.
  Json unknownAccount = odRecord("od_pcg", "2025-05-02", 10);
  unknownAccount["lines"][0]["account"] = "999999";
  d.addOds(Json::array({odRecord("od_good", "2025-05-01", 10), unbalanced, odRecord("od_late", "2026-01-15", 10),
                        unknownAccount, odRecord("od_good2", "2025-05-03", 20)}));
  const std::string loose = d.key("202512", "FRAIS TENUE");
  d.edit([&](Json& r) { r["ecritures"][loose]["lines"][1]["credit"] = 9; });  // unbalanced
  // The size before validation; the comparisons below start from this position in the log.
  const std::size_t logBefore = d.session()["journalModifs"].size();

  // Every entry to check, then keys in an order of their own, repeated and unknown.
  const std::vector<std::string> named{"od_good2", d.key("202512", "DGFIP CFE"), "od_good", loose, "od_good",
                                       d.key("202511", "FRAIS TENUE"), "inconnue"};
  // The empty list lets the batch choose. The named one has od_good twice, an entry validated
  // beforehand and an unknown key.
  for (const auto& keys : {std::vector<std::string>{}, named}) {
    SCOPED_TRACE(keys.size());
    Demo ref;  // the same books
    // Copies the whole record of d, planted faults included, so both ways of validating start from
    // equal books.
    ref.edit([&](Json& r) { r = d.session().toJson(); });
    const ValidationReport batch = validateMany(d.ws, d.id, keys, d.me, d.ctx);
    const ValidationReport reference = oneByOne(ref.ws, ref.id, keys, ref.me, ref.ctx);
    EXPECT_FALSE(batch.validated.empty());
    EXPECT_FALSE(batch.refused.empty());
    if (keys.empty()) {
      expectSameValidation(batch, d.id, reference, ref.id, logBefore);
    } else {
      // Named keys: the same books and report; the log holds the same records, bank lines first.
      EXPECT_EQ(batch.validated, reference.validated);
      EXPECT_EQ(batch.workspace.find(d.id)->record["ecritures"], reference.workspace.find(ref.id)->record["ecritures"]);
      EXPECT_EQ(batch.workspace.find(d.id)->record["odManuelles"], reference.workspace.find(ref.id)->record["odManuelles"]);
      // Turns the records into text and sorts them, because here the log's order differs between
      // the two ways while its content must not.
      const auto sorted = [&](const Workspace& ws, const std::string& id) {
        std::vector<std::string> out;
        for (const auto& r : recordsAfter(ws.find(id)->record["journalModifs"], logBefore)) out.push_back(json::stringify(r));
        std::sort(out.begin(), out.end());
        return out;
      };
      EXPECT_EQ(sorted(batch.workspace, d.id), sorted(reference.workspace, ref.id));
    }
  }

  // A closed year: each of its entries is refused as the writer refuses it, the others still go through.
  d.closeYear("2025");
  // The earlier batches returned new workspaces and left d.ws alone, so logBefore still gives the
  // length of its log.
  Demo ref;
  ref.edit([&](Json& r) { r = d.session().toJson(); });
  expectSameValidation(validateMany(d.ws, d.id, {}, d.me, d.ctx), d.id, oneByOne(ref.ws, ref.id, {}, ref.me, ref.ctx),
                       ref.id, logBefore);
}

// 20 000 bank lines to check and 2 000 ODs: one pass, one write per collection. Entry by entry, this took
// minutes (every key copied and diffed the whole book).
TEST(OdValidateMany, TwentyThousandEntriesAreCheckedInOnePass) {
  Demo d;
  constexpr int kLines = 20000, kOds = 2000;
  d.edit([&](Json& r) {
    Json& txs = r["bankAccounts"][0]["parsed"]["transactions"];
    for (int i = 0; i < kLines; ++i) {
      const std::string fitid = "BULK" + std::to_string(i);
      // Days run from 1 to 28, valid in any month, with a zero in front below 10: i = 8 gives
      // 20250609 and i = 9 gives 20250610. Amounts run from 1 to 50 and match the two lines of the
      // entry.
      txs.push_back(Json{{"fitid", fitid}, {"date", "202506" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28)},
                         {"name", "CB " + std::to_string(i)}, {"amount", -(1.0 + i % 50)}});
      r["ecritures"]["bank_demo::" + fitid] =
          Json{{"label", "CB"}, {"validated", nullptr},
               {"lines", Json::array({line("606300", 1.0 + i % 50, 0), line("512001", 0, 1.0 + i % 50)})}};
    }
    for (int i = 0; i < kOds; ++i) r["odManuelles"].push_back(odRecord("od_bulk" + std::to_string(i), "2025-06-10", 5));
  });
  // Counts the demonstration's own open lines along with the added ones, so the expected total
  // does not depend on how many it has.
  std::size_t pending = 0;
  for (const auto& [k, e] : d.session()["ecritures"].items())
    if (bankEntryState(&e) == BankEntryState::preRemplie) ++pending;
  const std::size_t logBefore = d.session()["journalModifs"].size();
  const ValidationReport all = validateMany(d.ws, d.id, {}, d.me, d.ctx);
  EXPECT_EQ(all.validated.size(), pending + kOds);
  EXPECT_TRUE(all.refused.empty());
  const Json& s = all.workspace.find(d.id)->record.toJson();
  EXPECT_EQ(s["journalModifs"].size(), logBefore + pending + kOds);  // one record per entry
  EXPECT_EQ(s["ecritures"]["bank_demo::BULK19999"]["validated"], "20250615");
}

// The ODs screen's list: filtered, searched without accents, newest first, and the totals of what it lists.
TEST(OdList, FiltersSearchOrderAndTotals) {
  // Balanced by construction, so the debit and credit totals of a list must be equal. A draft has
  // a null stamp.
  const auto od = [](const char* id, const char* date, const char* label, double amount, bool validated, const char* source = "") {
    return Json{{"id", id}, {"date", date}, {"label", label}, {"pieceRef", "P-" + std::string(id)}, {"source", source},
                {"validated", validated ? Json("20250301") : Json()},
                {"lines", Json::array({Json{{"account", "622"}, {"debit", amount}, {"credit", 0}},
                                       Json{{"account", "401"}, {"debit", 0}, {"credit", amount}}})}};
  };
  // Each OD stands out in its own way: a is validated in the active year, b is a draft in it, c
  // belongs to the year before and comes from a module.
  const Json session{{"exercises", Json::array({Json{{"id", "e25"}, {"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}}})},
                     {"activeExerciseId", "e25"},
                     {"odManuelles", Json::array({od("a", "2025-02-01", "Honoraires été", 0.1, true),
                                                  od("b", "2025-05-01", "Loyer", 0.2, false),
                                                  od("c", "2024-12-31", "Dotation", 10, true, "amort")})}};
  struct Case {
    const char* filter;
    const char* search;
    std::vector<std::string> ids;
    double debit;
  };
  // The text " ETE " finds "Honoraires été" once trimmed, without case or accents, and "p-c" finds
  // a piece reference. An unknown filter such as "autre" lists everything, as an empty one does.
  // The totals cover the listed ODs: 0.2 + 0.1 + 10 = 10.3 for the whole list.
  const std::vector<Case> cases = {
      {"", "", {"b", "a", "c"}, 10.3},        {"brouillons", "", {"b"}, 0.2}, {"controlees", "", {"a", "c"}, 10.1},
      {"exercice", "", {"b", "a"}, 0.3},      {"", " ETE ", {"a"}, 0.1},     {"", "p-c", {"c"}, 10},
      {"autre", "", {"b", "a", "c"}, 10.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + "/" + c.search);
    const OdList list = listOds(session, c.filter, c.search);
    std::vector<std::string> ids;
    for (const auto& o : list.ods) ids.push_back(o["id"]);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(list.totalDebit, c.debit);  // rounded: 0.1 + 0.2 reads 0.3
    EXPECT_EQ(list.totalCredit, c.debit);
  }
  const Json j = listOds(session, "", "").toJson();
  // Position 2 is c, the oldest, whose source "amort" belongs to a module; position 0 is b, which
  // has no source.
  EXPECT_EQ(j["ods"][2]["module"], true);
  EXPECT_EQ(j["ods"][0]["module"], false);
}
