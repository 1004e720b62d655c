/*
 * Checks how bank statements and connector results are placed in a company's books: the pure rules
 * first (closed years, overlaps, balances, suggestions), then merges, overwrites, account
 * creation, the question-by-question import, rule changes, export and synchronisation. Most tests
 * start from a Books fixture, whose workspace holds one or more companies as shared, constant
 * sessions. An operation takes that workspace and returns a result carrying a new one with its
 * counts, or a refusal; the old workspace stays as it was. A test that wants to go on from the
 * result must therefore store it back in ws, which Books::merge does itself. Entries hang on lines
 * through keys of the form "bank_a::T1", so much of what is checked here is which fitid a line
 * ends up with.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "import/placement.hpp"
#include "ledger/companies.hpp"
#include "ledger/json_util.hpp"

using namespace corvanel;
using namespace corvanel::import;
using corvanel::ledger::NewCompany;
using store::Workspace;

namespace {

constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z

// Builds one statement line as the import sees it. The date is YYYYMMDD text and the sign of the
// amount decides the type, zero counting as CREDIT. Fitid, date and amount are what most tests
// vary, because those three identify a movement.
Json tx(const std::string& fitid, const std::string& date, double amount, const std::string& name = "Opération",
        const std::string& memo = "") {
  return Json{{"fitid", fitid}, {"type", amount >= 0 ? "CREDIT" : "DEBIT"}, {"date", date},
              {"amount", amount}, {"name", name},                           {"memo", memo}};
}

// The period stays January 2025 whatever dates the lines have, so tests can place lines in other
// years without touching it. The balance defaults to JSON null, which a merge reads as no balance
// at all. An empty code gives a bank without identity; another code is named BNP Paribas, so tests
// about unknown banks overwrite the name afterwards.
Json statement(const Json& txs, const std::string& code = "30004", const std::string& account = "FR7630004000010000000001",
               Json balance = nullptr, const std::string& balanceDate = "") {
  return Json{{"bank", Json{{"id", code}, {"name", code.empty() ? "Banque —" : "BNP Paribas"}, {"branch", ""},
                            {"account", account}, {"type", "CHECKING"}}},
              {"period", Json{{"start", "20250101"}, {"end", "20250131"}}},
              {"balance", std::move(balance)},
              {"balanceDate", balanceDate},
              {"currency", "EUR"},
              {"transactions", txs}};
}

// The stored account carries its own parsed statement built with the same bank code and number, so
// both places agree when an import looks for a matching account. Its parsed balance is null and
// undated until a test sets one.
Json bankAccount(const std::string& id, const std::string& compte, const Json& txs, const std::string& code = "30004",
                 const std::string& number = "FR7630004000010000000001", const std::string& label = "BNP pro") {
  return Json{{"id", id},
              {"label", label},
              {"compte", compte},
              {"bankName", "BNP Paribas"},
              {"accountNumber", number},
              {"parsed", statement(txs, code, number)},
              {"soldeOuverture", 0},
              {"isPrimary", true}};
}

// A balanced two-line entry with the bank at index 0 and the counterpart at index 1. Callers pass
// the amount without its sign, even for a withdrawal. A checked entry has a date in "validated",
// an unchecked one has null.
Json entry(const std::string& counterpart, double amount, bool validated) {
  return Json{{"label", "Écriture"},
              {"lines", Json::array({Json{{"account", "512001"}, {"debit", amount}, {"credit", 0}},
                                     Json{{"account", counterpart}, {"debit", 0}, {"credit", amount}}})},
              {"validated", validated ? Json("20250110") : Json()}};
}

// A company with fiscal years 2024 (closed unless told otherwise) and 2025 (open, active).
struct Books {
  // Must stay declared before ctx: members are built in declaration order and ctx is initialised
  // from *rng, so swapping the two would dereference a pointer that is not built yet.
  std::unique_ptr<ids::Rng> rng = ids::seededRng(7);
  // The day given here is the day of kNow. Keep both in step when changing either, since
  // operations receive them together.
  ledger::OpContext ctx{kNow, "2025-06-15", *rng};
  ledger::Author me;
  // The current state of the books. Operations return a new workspace instead of changing this
  // one, so a step counts for the next only once its result is assigned here.
  Workspace ws;
  // The company made by the constructor. Helpers fall back to it when no session id is given, and
  // add() leaves it alone when a test creates further companies.
  std::string id;

  // Creates the company through the ledger, then writes the two fiscal years straight into its
  // record. The id is read from the last session because add() has just created it.
  explicit Books(const std::string& name = "Alpha", bool close2024 = true) {
    add(name);
    id = ws.sessions.back()->id;
    edit([&](Json& r) {
      r["exercises"] = Json::array({Json{{"id", "exo_2024"}, {"label", "Exercice 2024"},
                                         {"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}},
                                    Json{{"id", "exo_2025"}, {"label", "Exercice 2025"},
                                         {"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}}});
      r["activeExerciseId"] = "exo_2025";
      r["closedExercises"] = Json::object();
      // The closed year is filed under "2024", not under the exercise id "exo_2024". It also
      // carries its own bounds, which tell whether a date falls inside it.
      if (close2024)
        r["closedExercises"]["2024"] = Json{{"closedAt", "2025-02-01T00:00:00.000Z"},
                                            {"fiscalYearStart", "2024-01-01"},
                                            {"fiscalYearEnd", "2024-12-31"}};
    });
  }
  // Returns the new company's id without making it the default one, so a test can hold a second
  // company and still use the short helpers on the first.
  std::string add(const std::string& name) {
    NewCompany in;
    in.denomination = name;
    auto r = ledger::createCompany(ws, in, ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    ws = r.value().workspace;
    return r.value().id;
  }
  // The reference points into a session owned by ws. After edit(), merge() or an assignment to ws
  // that session may be gone, so fetch it again instead of keeping it across a change.
  const store::Record& session(const std::string& sid = {}) const { return ws.find(sid.empty() ? id : sid)->record; }
  template <typename F>
  void edit(F fn, const std::string& sid = {}) {
    // Sessions are shared and constant, so a change works on a JSON copy of the record and then
    // swaps in a new session under the same id. The other companies keep their session objects.
    // Nothing but fn touches the copy: no ledger operation runs, so no check or log entry comes
    // with it.
    const std::string target = sid.empty() ? id : sid;
    Json r = ws.find(target)->record.toJson();
    fn(r);
    for (auto& s : ws.sessions)
      if (s->id == target) s = std::make_shared<const store::Session>(store::Session{target, r});
  }
  // Replaces all accounts and all entries at once. Leaving out the second argument empties the
  // entries, so a test that needs both must pass them together. Entry keys must be
  // "accountId::fitid" to belong to a line.
  void setAccounts(const Json& accounts, const Json& ecritures = Json::object()) {
    edit([&](Json& r) {
      r["bankAccounts"] = accounts;
      r["ecritures"] = ecritures;
    });
  }
  const Json& account(std::size_t i = 0) const { return session()["bankAccounts"][i]; }
  const Json& lines(std::size_t i = 0) const { return account(i)["parsed"]["transactions"]; }
  std::vector<std::string> fitids(std::size_t i = 0) const {
    std::vector<std::string> out;
    for (const auto& t : lines(i)) out.push_back(t["fitid"]);
    return out;
  }
  // Runs the merge on the account "bank_a" and keeps the resulting workspace, so successive calls
  // build on each other. A test must hold an account with that id first. A refusal is reported as
  // a failure here; tests about refusals call the operations directly.
  PlacementOutcome merge(const Json& st, Strategy s, bool limit = false,
                         const std::optional<Json>& preselected = std::nullopt) {
    auto r = mergeStatement(ws, id, "bank_a", st, s, limit, preselected, me, ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    ws = r.value().workspace;
    return r.value();
  }
};

// ---------------------------------------------------------------------------------------------------------
// Pure rules.

TEST(ClosedYearShift, MovesToTheNextOpenYearOrDrops) {
  // The full list of years is passed beside the closed ones because the shift has to find the next
  // year that is not closed. A line of June 2024 lands on 2025-01-01 when only 2024 is closed.
  const Json years = Json::array({Json{{"fiscalYearStart", "2023-01-01"}, {"fiscalYearEnd", "2023-12-31"}},
                                  Json{{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}},
                                  Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}}});
  // A closed year with explicit bounds. One case below leaves them out, and there the key "2024"
  // alone has to match the year of the date.
  const Json bounded{{"fiscalYearStart", "2024-01-01"}, {"fiscalYearEnd", "2024-12-31"}};
  struct Case {
    const char* what;
    Json closed;
    Json line;
    // An absent date means the line must be dropped. An absent dateReelle means the key must not
    // exist at all, which is how an unshifted line is told from a shifted one. A line shifted
    // before keeps its first real date: booked 20240101 with dateReelle 20231231, it moves to
    // 20250101 and still says 20231231.
    std::optional<std::string> date, dateReelle;
  };
  const std::vector<Case> cases = {
      {"open year: unchanged", Json{{"2024", bounded}}, tx("A", "20250105", 10), "20250105", std::nullopt},
      {"closed: first day of 2025", Json{{"2024", bounded}}, tx("A", "20240610", 10), "20250101", "20240610"},
      {"already shifted: real date kept", Json{{"2024", bounded}},
       [] { Json t = tx("A", "20240101", 10); t["dateReelle"] = "20231231"; return t; }(), "20250101", "20231231"},
      {"key without bounds: the date's year", Json{{"2024", Json{{"closedAt", "x"}}}}, tx("A", "20240301", 1),
       "20250101", "20240301"},
      {"next year closed too: the one after", Json{{"2023", Json{{"fiscalYearStart", "2023-01-01"}, {"fiscalYearEnd", "2023-12-31"}}}, {"2024", bounded}},
       tx("A", "20230505", 1), "20250101", "20230505"},
      {"no open year after: dropped", Json{{"2024", bounded}, {"2025", Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}}}},
       tx("A", "20240505", 1), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = shiftOutOfClosedYear(c.closed, years, c.line);
    // Leaves the test at once on a mismatch, which protects the dereference below. The dropped
    // case has nothing more to compare and goes on to the next one.
    ASSERT_EQ(out.has_value(), c.date.has_value());
    if (!out) continue;
    EXPECT_EQ((*out)["date"], *c.date);
    if (c.dateReelle)
      EXPECT_EQ((*out)["dateReelle"], *c.dateReelle);
    else
      EXPECT_FALSE(out->contains("dateReelle"));
  }
}

// A statement line matches a line whose fitid starts with "FEC-" when the cents are equal and the
// dates are at most three days apart. Days are counted on the calendar: 20240227 to 20240301 is
// three days in a leap year, although the two numbers differ by 74.
TEST(FecOverlap, WholeCalendarDaysNearestAndOnce) {
  struct Case {
    const char* what;
    Json incoming, existing;
    // Expected pairs in the order of the incoming lines. With FEC lines on the 8th and the 11th, a
    // line of the 10th takes the 11th, one day away instead of two. At equal distance the first in
    // the stored list wins, whatever its date or fitid.
    std::vector<std::pair<std::string, int>> matches;  // fec fitid, days
  };
  const std::vector<Case> cases = {
      {"across February 29: three days", Json::array({tx("O1", "20240301", -50)}),
       Json::array({tx("FEC-1", "20240227", -50)}), {{"FEC-1", 3}}},
      {"four days: too far", Json::array({tx("O1", "20240302", -50)}), Json::array({tx("FEC-1", "20240227", -50)}), {}},
      {"other cents", Json::array({tx("O1", "20240301", -50.01)}), Json::array({tx("FEC-1", "20240301", -50)}), {}},
      {"only FEC lines", Json::array({tx("O1", "20240301", -50)}), Json::array({tx("X-1", "20240301", -50)}), {}},
      {"nearest wins", Json::array({tx("O1", "20240310", 20)}),
       Json::array({tx("FEC-far", "20240308", 20), tx("FEC-near", "20240311", 20)}), {{"FEC-near", 1}}},
      {"tie: first found", Json::array({tx("O1", "20240310", 20)}),
       Json::array({tx("FEC-b", "20240311", 20), tx("FEC-a", "20240309", 20)}), {{"FEC-b", 1}}},
      {"two candidates: the first takes it, the second finds none",
       Json::array({tx("O1", "20240311", 20), tx("O2", "20240312", 20)}), Json::array({tx("FEC-1", "20240310", 20)}),
       {{"FEC-1", 1}}},
      {"each FEC line once, in list order", Json::array({tx("O1", "20240310", 20), tx("O2", "20240310", 20)}),
       Json::array({tx("FEC-1", "20240310", 20), tx("FEC-2", "20240310", 20)}), {{"FEC-1", 0}, {"FEC-2", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FecOverlaps o = findFecOverlaps(c.incoming, c.existing);
    // Checks the count before indexing the overlaps. It also proves that a FEC line is used once:
    // O2 of the 12th is only two days from FEC-1, but O1 has already taken it.
    ASSERT_EQ(o.count(), static_cast<int>(c.matches.size()));
    for (std::size_t i = 0; i < c.matches.size(); ++i) {
      EXPECT_EQ(o.overlaps[i].fec["fitid"], c.matches[i].first);
      EXPECT_EQ(o.overlaps[i].deltaDays, c.matches[i].second);
    }
  }
}

TEST(FecOverlap, PeriodSpansBothSidesAndCountsLinesWithoutFitid) {
  // The second incoming line has no fitid and still matches, two days from FEC-2. It is only
  // counted apart in sansFitid.
  const FecOverlaps o = findFecOverlaps(Json::array({tx("O1", "20240301", 5), tx("", "20240320", 7)}),
                                        Json::array({tx("FEC-1", "20240227", 5), tx("FEC-2", "20240322", 7)}));
  EXPECT_EQ(o.count(), 2);
  // The period covers the matched lines of both sides. Its start comes from FEC-1 (20240227) and
  // its end from FEC-2 (20240322), while the statement's own lines run only from 1 to 20 March.
  EXPECT_EQ(o.periodeMin, "20240227");
  EXPECT_EQ(o.periodeMax, "20240322");
  EXPECT_EQ(o.sansFitid, 1);
  const Json j = o.toJson();
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["periode"]["min"], "20240227");
  EXPECT_EQ(fecOverlapMessage(o, "BNP pro"),
            "2 opérations de ce relevé OFX correspondent à des lignes déjà importées depuis un FEC sur « BNP pro » "
            "(même montant, à ±3 jours, 27/02/2024 → 22/03/2024). Comment procéder ?");
}

TEST(BalanceMerge, NewerOrEqualDateWinsUnreadableKeeps) {
  // Balance and date travel together: the incoming pair replaces this one or neither part changes.
  // Dates compare as YYYYMMDD text, so an empty one sorts before any real date and loses.
  const Json current{{"balance", 100.0}, {"balanceDate", "20250110"}};
  struct Case {
    const char* what;
    Json incoming;
    Json balance;
    std::string date;
  };
  // An amount that cannot be read keeps the current pair even when its date is newer. "1 234,5"
  // reads as 1234.5, but "1.234,56" is refused instead of guessed. Numbers are brought to cents,
  // -7.255 becoming -7.25.
  const std::vector<Case> cases = {
      {"older date keeps current", Json{{"balance", 5.0}, {"balanceDate", "20250109"}}, 100.0, "20250110"},
      {"equal date replaces", Json{{"balance", 5.0}, {"balanceDate", "20250110"}}, 5.0, "20250110"},
      {"newer date replaces", Json{{"balance", -7.255}, {"balanceDate", "20250111"}}, -7.25, "20250111"},
      {"text read strictly", Json{{"balance", "1 234,5"}, {"balanceDate", "20250111"}}, 1234.5, "20250111"},
      {"unreadable keeps", Json{{"balance", "1.234,56"}, {"balanceDate", "20250111"}}, 100.0, "20250110"},
      {"null keeps", Json{{"balance", nullptr}, {"balanceDate", "20250111"}}, 100.0, "20250110"},
      {"empty incoming date sorts first", Json{{"balance", 1.0}, {"balanceDate", ""}}, 100.0, "20250110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MergedBalance m = mergeBalance(current, c.incoming);
    EXPECT_EQ(m.balance, c.balance);
    EXPECT_EQ(m.balanceDate, c.date);
  }
  // An account with no balance yet takes the incoming one even without a date, so a first undated
  // statement is not lost.
  EXPECT_EQ(mergeBalance(Json::object(), Json{{"balance", 3.0}, {"balanceDate", ""}}).balance, 3.0);
}

// A partner matches when every word of two letters or more in the name occurs in the line, accents
// and case ignored. The name and memo of the line are read together, so "HELENE DUPRE" in one and
// "MARTIN" in the other make up the full name.
TEST(PartnerMatch, EveryNameWordOfTwoLettersOrMore) {
  // The order matters, as the first partner that fits is returned. "Martin" stands last, so it
  // wins only when "Dupré" is missing from the line. "J. D." and the empty name have no word long
  // enough and must match nothing.
  const Json associes = Json::array({Json{{"name", "J. D."}}, Json{{"name", ""}}, Json{{"name", "Hélène Dupré-Martin"}},
                                     Json{{"name", "Jean D'Ormesson"}}, Json{{"name", "Martin"}}});
  struct Case {
    const char* what;
    std::string name, memo;
    std::optional<std::string> partner;
  };
  const std::vector<Case> cases = {
      {"accents and hyphen", "VIR HELENE DUPRE", "MARTIN APPORT", "Hélène Dupré-Martin"},
      {"first matching partner wins", "VIR MARTIN HELENE DUPRE", "", "Hélène Dupré-Martin"},
      {"apostrophe splits, one-letter word ignored", "VIR SEPA JEAN ORMESSON", "", "Jean D'Ormesson"},
      {"a missing word: next partner", "VIR HELENE MARTIN", "", "Martin"},
      {"nothing in common", "PRLV EDF", "", std::nullopt},
      // Initials alone name nobody: they would otherwise match every line.
      {"initials match nothing", "J D", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(matchPartner(associes, tx("A", "20250101", 1, c.name, c.memo)), c.partner);
  }
}

TEST(SuggestTarget, ExactThenSameBankThenNone) {
  // Two accounts share the bank code 30004, so the number has to choose between them. FR76222
  // picks bank_y although bank_x comes first.
  const Json accounts = Json::array({bankAccount("bank_x", "512001", Json::array(), "30004", "FR76 111"),
                                     bankAccount("bank_y", "512002", Json::array(), "30004", "FR76222"),
                                     bankAccount("bank_z", "512003", Json::array(), "20041", "FR76333")});
  auto s = suggestTarget(accounts, statement(Json::array(), "30004", "FR76222"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->accountId, "bank_y");
  EXPECT_TRUE(s->exact);
  // An unknown number at a known bank falls back to the first account of that bank, marked as not
  // exact so that the user can be asked.
  s = suggestTarget(accounts, statement(Json::array(), "30004", "FR76999"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->accountId, "bank_x");
  EXPECT_FALSE(s->exact);
  // The number FR76222 belongs to bank_y, but another bank code rules it out: a number alone
  // suggests nothing. Two empty identities do not match each other either.
  EXPECT_FALSE(suggestTarget(accounts, statement(Json::array(), "11808", "FR76222")));
  EXPECT_FALSE(suggestTarget(accounts, statement(Json::array(), "", "")));
}

// ---------------------------------------------------------------------------------------------------------
// Duplicate company.

TEST(DuplicateCompany, TenLinesAndSixtyPercent) {
  // Another company is reported when at least 10 incoming lines are found there and they make up
  // at least 60 % of the file. Both conditions are needed: 9 of 9 is 100 % but too few, and 11 of
  // 20 is enough lines but only 55 %.
  Books b;
  const std::string other = b.add("Beta SCI");
  Json held = Json::array();
  for (int i = 0; i < 20; ++i) held.push_back(tx("F" + std::to_string(i), "20250110", i + 1));
  b.edit([&](Json& r) { r["bankAccounts"] = Json::array({bankAccount("bank_b", "512001", held)}); }, other);

  // Builds a file whose first `shared` lines are held by the other company and whose rest are new.
  // The new lines have the date and amount of F0, so only their fitid keeps them from counting as
  // shared.
  auto take = [&](int shared, int total) {
    Json in = Json::array();
    for (int i = 0; i < total; ++i)
      in.push_back(i < shared ? held[static_cast<std::size_t>(i)] : tx("N" + std::to_string(i), "20250110", 1));
    return in;
  };
  struct Case {
    const char* what;
    int shared, total;
    bool hit;
  };
  const std::vector<Case> cases = {{"9 lines never", 9, 9, false},
                                   {"10 all present", 10, 10, true},
                                   {"12 of 20 is 60 %", 12, 20, true},
                                   {"11 of 20 is below 60 %", 11, 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = detectDuplicateCompany(b.ws, b.id, take(c.shared, c.total));
    ASSERT_EQ(hit.has_value(), c.hit);
    if (!hit) continue;
    EXPECT_EQ(hit->sessionId, other);
    EXPECT_EQ(hit->societe, "Beta SCI");
    EXPECT_EQ(hit->accountLabel, "BNP pro");
    EXPECT_EQ(hit->overlap, c.shared);
    EXPECT_EQ(hit->incoming, c.total);
  }
  // Same fitid, other amount: another movement. The active company is never compared with itself.
  Json changed = take(10, 10);
  // One changed amount leaves nine common lines out of ten, which falls below the minimum of 10.
  // This shows that the fitid alone does not make two lines the same.
  changed[0]["amount"] = 999;
  EXPECT_FALSE(detectDuplicateCompany(b.ws, b.id, changed));
  EXPECT_FALSE(detectDuplicateCompany(b.ws, other, take(10, 10)));
}

// ---------------------------------------------------------------------------------------------------------
// Merges.

TEST(MergeAdd, DedupeKeyIsFitidRealDateAndCents) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("T1", "20250105", -10), tx("T2", "20250106", 20)}))}));
  // T1 differs by a tenth of a cent and rounds to the stored -10.00, so it is skipped. T2 has a
  // different amount and T3 is unknown, which gives two added and one skipped.
  const Json file = Json::array({tx("T1", "20250105", -10.001), tx("T2", "20250106", 21), tx("T3", "20250107", 5)});
  PlacementOutcome o = b.merge(statement(file), Strategy::add);
  EXPECT_EQ(o.added, 2);
  EXPECT_EQ(o.skipped, 1);
  // T2 with another amount is a movement of its own: it gets its own key.
  EXPECT_EQ(o.renamed, 1);
  // Lines are kept in date order, and a new line goes after those already there on the same day.
  // T2-2 therefore stands between T2 and T3.
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"T1", "T2", "T2-2", "T3"}));
  // The bank's own fitid is kept beside the derived one. A later import of the same file needs it
  // to recognise T2-2, because the file still says T2.
  EXPECT_EQ(b.lines()[2]["fitidOrigine"], "T2");
  EXPECT_EQ(b.lines()[2]["amount"], 21);
  EXPECT_EQ(o.undoLabel, "Import OFX « BNP pro » (2 opérations)");
  EXPECT_EQ(o.selectedAccountId, "bank_a");

  // The same file again adds nothing, the derived line included.
  o = b.merge(statement(file), Strategy::add);
  EXPECT_EQ(o.added, 0);
  EXPECT_EQ(o.skipped, 3);
  EXPECT_EQ(b.lines().size(), 4u);
  EXPECT_EQ(o.undoLabel, "Import OFX « BNP pro » (0 opération)");
  // A statement exported from here carries the key the line was given: it is the same line.
  o = b.merge(statement(Json::array({tx("T2-2", "20250106", 21)})), Strategy::add);
  EXPECT_EQ(o.added, 0);
  EXPECT_EQ(o.skipped, 1);

  // A line moved out of the closed year is written out on its booking date: read back, it is the same line.
  o = b.merge(statement(Json::array({tx("C1", "20241215", -7)})), Strategy::add);
  // The line of December 2024 is booked on 20250101 with its real date kept. The next import
  // brings it with the booking date, so a stored line has to be recognised by either date.
  ASSERT_EQ(o.added, 1);
  o = b.merge(statement(Json::array({tx("C1", "20250101", -7)})), Strategy::add);
  EXPECT_EQ(o.added, 0);
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"C1", "T1", "T2", "T2-2", "T3"}));

  // Same fitid and amount on another real date: kept apart as well, first free suffix.
  o = b.merge(statement(Json::array({tx("T2", "20250108", 20)})), Strategy::add);
  EXPECT_EQ(o.added, 1);
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"C1", "T1", "T2", "T2-2", "T3", "T2-3"}));
}

TEST(MergeAdd, ManyLinesOfOneFitidKeepDistinctKeys) {
  Books b;
  // An entry without a line, under the key the second suffix would produce. If a new line were
  // named X-3, it would silently inherit this entry.
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array())}),
                Json{{"bank_a::X-3", entry("606", 1, false)}});
  Json file = Json::array();
  for (int i = 1; i <= 3000; ++i) file.push_back(tx("X", "20250110", i));
  const PlacementOutcome o = b.merge(statement(file), Strategy::add);
  EXPECT_EQ(o.added, 3000);
  // The first line keeps X and the other 2999 get a suffix starting at 2. With X-3 taken, the
  // suffixes run from X-2 to X-3001 with one gap, hence the last key checked below.
  EXPECT_EQ(o.renamed, 2999);
  std::set<std::string> keys;
  for (const auto& f : b.fitids()) keys.insert(f);
  EXPECT_EQ(keys.size(), 3000u);
  // A derived fitid never takes the key of an entry already there.
  EXPECT_FALSE(keys.count("X-3"));
  EXPECT_TRUE(keys.count("X-3001"));
}

TEST(MergeAdd, AccountFieldsPeriodCurrencyAndBalance) {
  Books b;
  Json acc = bankAccount("bank_a", "512001", Json::array());
  // Half-filled on purpose: the start is earlier than the file's and the end is empty. The merged
  // period keeps the earlier start and takes the end from the file.
  acc["parsed"]["period"] = Json{{"start", "20241201"}, {"end", ""}};
  acc["parsed"]["currency"] = "USD";
  acc["parsed"]["balance"] = 50.0;
  acc["parsed"]["balanceDate"] = "20250201";
  b.setAccounts(Json::array({acc}));
  b.merge(statement(Json::array({tx("A", "20250110", 1)}), "30004", "FR76NEW", 10.0, "20250131"), Strategy::add);
  const Json& p = b.account()["parsed"];
  EXPECT_EQ(p["period"], (Json{{"start", "20241201"}, {"end", "20250131"}}));
  // The account's currency wins over the file's EUR. The account number goes the other way and
  // takes the value of the file.
  EXPECT_EQ(p["currency"], "USD");
  EXPECT_EQ(p["balance"], 50.0);  // the file's balance is older
  EXPECT_EQ(b.account()["accountNumber"], "FR76NEW");
}

TEST(MergeAdd, ClosedYearLinesShiftedOrDroppedAndReported) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array())}));
  // C1 falls in the closed year 2024 and O1 in the open one. The shift to 20250101 puts C1 first
  // in the list, which is why it is read at index 0.
  PlacementOutcome o = b.merge(statement(Json::array({tx("C1", "20241230", 10), tx("O1", "20250105", 1)})), Strategy::add);
  EXPECT_EQ(o.shifted, 1);
  EXPECT_EQ(o.dropped, 0);
  EXPECT_EQ(b.lines()[0]["date"], "20250101");
  EXPECT_EQ(b.lines()[0]["dateReelle"], "20241230");
  EXPECT_EQ(o.closedYearTitle, "Exercice clôturé");
  EXPECT_EQ(o.closedYearLines, (std::vector<std::string>{
                                   "1 opération(s) d'un exercice clôturé datée(s) au 1er jour de l'exercice ouvert "
                                   "(date réelle conservée)."}));
  // Importing it again finds it by its real date.
  o = b.merge(statement(Json::array({tx("C1", "20241230", 10)})), Strategy::add);
  EXPECT_EQ(o.added, 0);
  EXPECT_EQ(o.skipped, 1);

  // With 2025 closed too, nothing follows: dropped.
  b.edit([](Json& r) {
    // Closes the last year of the books. A line from 2024 then has no open year to move to, and it
    // is dropped and reported instead of being written into a closed year.
    r["closedExercises"]["2025"] = Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}};
  });
  o = b.merge(statement(Json::array({tx("C9", "20240601", 3)})), Strategy::add);
  EXPECT_EQ(o.dropped, 1);
  EXPECT_EQ(o.added, 0);
  EXPECT_EQ(o.closedYearLines, (std::vector<std::string>{
                                   "1 opération(s) d'un exercice clôturé non importée(s) : aucun exercice ouvert ne suit."}));
}

TEST(MergeAdd, FiscalYearLimitAndPreselectedList) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array())}));
  // Lines on the first day, on the last day and just after the active year. With the limit on,
  // both bounds are included and only C stays out.
  const Json file = Json::array({tx("A", "20250101", 1), tx("B", "20251231", 2), tx("C", "20260101", 3)});
  PlacementOutcome o = b.merge(statement(file), Strategy::add, true);
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"A", "B"}));
  // A preselected list takes the place of the file's own lines. Only D is added, and C is not
  // taken although the limit is off this time.
  o = b.merge(statement(file), Strategy::add, false, Json::array({tx("D", "20250301", 4)}));
  EXPECT_EQ(o.added, 1);
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"A", "D", "B"}));
}

TEST(MergeReplace, KeepsClosedYearLinesAndDeletesEntriesOfVanishedLines) {
  Books b;
  // Two lines of the closed year followed by three of the open one. An overwrite may only remove
  // the last three: K1 and K2 stay because their year is closed.
  const Json old = Json::array({tx("K1", "20241215", -30), tx("K2", "20241220", 40), tx("V1", "20250110", -5),
                                tx("V2", "20250111", -6), tx("S1", "20250112", 7)});
  // One entry for each outcome: K1 is protected by its closed year, V1 and V2 lose their lines,
  // and S1 returns with the file and keeps its entry. The entry of bank_other shares the fitid V1
  // and must survive, so deletion has to go by the full key.
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", old)}),
                Json{{"bank_a::K1", entry("627", 30, true)},
                     {"bank_a::V1", entry("606", 5, true)},
                     {"bank_a::V2", entry("606", 6, false)},
                     {"bank_a::S1", entry("706", 7, false)},
                     {"bank_other::V1", entry("606", 5, false)}});
  const std::size_t logBefore = b.session()["journalModifs"].size();
  // The file holds K1 again (same movement, shifted), K2 with another amount, S1 and a new line.
  const Json file = Json::array({tx("K1", "20241215", -30), tx("K2", "20241220", 41), tx("S1", "20250112", 7),
                                 tx("N1", "20250115", 8)});

  // Previewed on the books as they are before the overwrite, so that the announced figures can be
  // compared with what the merge then does.
  auto preview = previewTarget(b.session(), statement(file), "bank_a", Strategy::replace, false);
  ASSERT_TRUE(preview.ok());
  // V1 and V2 have no line in the file, so both entries go, and only V1 was validated. The warning
  // counts the validated one alone.
  EXPECT_EQ(preview.value().ecrituresSupprimees, 2);
  EXPECT_EQ(preview.value().valideesSupprimees, 1);
  EXPECT_EQ(preview.value().summary, "3 transactions (écrasement complet)");  // K1 is already kept with its closed year
  EXPECT_EQ(preview.value().nouvelles, 3);
  EXPECT_EQ(preview.value().replaceWarning, "⚠ 1 écriture validée de ce compte sera supprimée par l'écrasement.");

  PlacementOutcome o = b.merge(statement(file), Strategy::replace);
  // K1 is booked once (closed year), K2's other amount lands in 2025 under its own key.
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"K1", "K2", "K2-2", "S1", "N1"}));
  EXPECT_EQ(b.lines()[2]["date"], "20250101");
  EXPECT_EQ(b.lines()[2]["dateReelle"], "20241220");
  EXPECT_EQ(o.skipped, 1);
  // K1 and K2 both fall in 2024 and are both counted as shifted, though K1 is then skipped as
  // already present. Shifted and skipped can overlap, so these counts must not be added up.
  EXPECT_EQ(o.shifted, 2);
  EXPECT_EQ(o.renamed, 1);
  EXPECT_EQ(o.added, 3);
  EXPECT_EQ(o.entriesRemoved, 2);
  EXPECT_EQ(o.validatedRemoved, 1);
  EXPECT_EQ(o.undoLabel, "Écrasement transactions du compte « BNP pro » (3 tx)");
  const Json& e = b.session()["ecritures"];
  EXPECT_TRUE(e.contains("bank_a::K1"));
  EXPECT_TRUE(e.contains("bank_a::S1"));
  EXPECT_FALSE(e.contains("bank_a::V1"));
  EXPECT_FALSE(e.contains("bank_a::V2"));
  EXPECT_TRUE(e.contains("bank_other::V1"));
  // The deletions are in the modification log, as imported.
  const Json& log = b.session()["journalModifs"];
  // One log record for each removed entry, V1 and V2. The log is compared with its earlier size
  // because the fixture's company may already have records.
  ASSERT_EQ(log.size(), logBefore + 2);
  EXPECT_EQ(log.back()["type"], "suppression");
  EXPECT_EQ(log.back()["par"]["via"], "import");
  EXPECT_EQ(b.account()["parsed"]["period"], (Json{{"start", "20250101"}, {"end", "20250131"}}));
}

TEST(CreateAccount, LabelRulesNumberRegistryChartAndClosedYearCounts) {
  struct Case {
    const char* what;
    LabelRule rule;
    std::string typed, code;
    int existing;
    std::string label;
  };
  // A typed name wins, once trimmed. Without one, the first-account rule uses the bank name only
  // for a known bank and otherwise numbers the account, while the new-account rule takes the name
  // in the statement even for an unknown bank.
  const std::vector<Case> cases = {
      {"typed label trimmed", LabelRule::firstAccount, "  Courant  ", "30004", 0, "Courant"},
      {"first account, known bank", LabelRule::firstAccount, "", "30004", 0, "BNP Paribas"},
      {"first account, unknown bank", LabelRule::firstAccount, "", "99999", 0, "Compte 1"},
      {"new account, bank name even unknown", LabelRule::newAccount, "", "99999", 1, "Banque 99999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Books b;
    // With one account present, the new one must be secondary and get the next number, 512002.
    // Without any it becomes the primary account on 512001.
    if (c.existing) b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array())}));
    Json st = statement(Json::array({tx("X1", "20250105", 1), tx("C1", "20240105", 2)}), c.code, "FR76 0001");
    // statement() names any non-empty code BNP Paribas, so the unknown bank needs its name set by
    // hand.
    st["bank"]["name"] = c.code == "30004" ? "BNP Paribas" : "Banque " + c.code;
    auto r = createAccountFromStatement(b.ws, b.id, st, c.typed, c.rule, false, b.me, b.ctx);
    ASSERT_TRUE(r.ok()) << r.refusal().message;
    const PlacementOutcome& o = r.value();
    b.ws = o.workspace;
    const Json& acc = b.account(static_cast<std::size_t>(c.existing));
    EXPECT_EQ(acc["label"], c.label);
    EXPECT_EQ(acc["id"], o.accountId);
    EXPECT_EQ(acc["isPrimary"], c.existing == 0);
    EXPECT_EQ(acc["soldeOuverture"], 0);
    const std::string compte = c.existing ? "512002" : "512001";
    EXPECT_EQ(acc["compte"], compte);
    // The registry remembers which ledger account a bank account received. Its key is the number
    // without spaces, so "FR76 0001" is filed under "iban:FR760001".
    EXPECT_EQ(b.session()["bankCompteRegistry"]["iban:FR760001"], compte);
    bool inChart = false;
    // The chart gets a line named "Banque - " plus the account label. A later rename relies on
    // this exact form to know that the chart label came from the import.
    for (const auto& a : b.session()["pcg"])
      if (a["num"] == compte) inChart = a["lib"] == "Banque - " + c.label;
    EXPECT_TRUE(inChart);
    EXPECT_TRUE(o.created);
    EXPECT_EQ(o.shifted, 1);
    EXPECT_EQ(o.closedYearTitle, "Exercice clôturé");
    EXPECT_EQ(o.selectedAccountId, o.accountId);
    EXPECT_EQ(o.undoLabel, "Import OFX « " + c.label + " » (2 opérations)");
  }
}

// The chart label made at import follows a rename; one the user wrote in the chart stays.
TEST(RenameBankAccount, LabelTrimmedChartFollowsOnlyItsImportLabel) {
  // The first chart label is exactly "Banque - " plus the old account label and follows the
  // rename. The second differs from that form, so it counts as the user's own wording and must
  // stay.
  for (const std::string lib : {"Banque - Compte 1", "Banque BNP pro"}) {
    SCOPED_TRACE(lib);
    Books b;
    Json acc = bankAccount("bank_a", "512001", Json::array(), "99999");
    acc["label"] = "Compte 1";
    b.setAccounts(Json::array({acc}));
    b.edit([&](Json& r) { r["pcg"] = Json::array({Json{{"num", "512001"}, {"lib", lib}}}); });
    auto r = renameBankAccount(b.ws, b.id, "bank_a", "  Courant CM  ");
    ASSERT_TRUE(r.ok()) << r.refusal().message;
    b.ws = r.value();
    EXPECT_EQ(b.account()["label"], "Courant CM");
    EXPECT_EQ(b.session()["pcg"][0]["lib"], lib == "Banque BNP pro" ? lib : "Banque - Courant CM");
    // A name of spaces only is empty once trimmed and is refused, as is an unknown account.
    // Neither call changes the books, so they can run one after the other on the same workspace.
    EXPECT_EQ(renameBankAccount(b.ws, b.id, "bank_a", " ").refusal().code, "NOM_VIDE");
    EXPECT_EQ(renameBankAccount(b.ws, b.id, "bank_x", "A").refusal().code, "COMPTE_INCONNU");
  }
}

TEST(CreateAccount, DropsWithoutFollowingYearAndSaysSo) {
  Books b;
  // Removes 2025 and leaves only the closed 2024, so the single line has nowhere to go. The
  // creation still succeeds with no line added, and the loss is told in closedYearLines.
  b.edit([](Json& r) { r["exercises"].erase(1); });
  auto r = createAccountFromStatement(b.ws, b.id, statement(Json::array({tx("C1", "20240105", 2)})), "", LabelRule::newAccount,
                                      false, b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().dropped, 1);
  EXPECT_EQ(r.value().added, 0);
  EXPECT_EQ(r.value().closedYearLines.size(), 1u);
}

TEST(OutsideYears, SaysWhereTheLinesAreAndOffersTheMissingYear) {
  Books b;  // years 2024 and 2025
  // Three lines fall in 2026, for which there is no year, and B belongs to 2025. The lines are out
  // of order on purpose: the message must give the earliest and latest dates, from D and C, not
  // the first and last in the file.
  Json st = statement(Json::array({tx("A", "20260210", 1), tx("B", "20250301", 2), tx("C", "20261130", 3),
                                   tx("D", "20260105", 4)}));
  auto r = createAccountFromStatement(b.ws, b.id, st, "", LabelRule::newAccount, false, b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  const OutsideYears& o = r.value().horsExercice;
  EXPECT_EQ(o.count, 3);
  EXPECT_EQ(o.message, "3 opérations importées, du 05/01/2026 au 30/11/2026, n'appartiennent à aucun exercice : "
                       "elles n'apparaîtront qu'une fois leur exercice créé.");
  // The missing year is offered from 1 January to 31 December here. Once the closing day is set to
  // 30/06 below, a line of 15/08/2022 asks for 2022-07-01 to 2023-06-30 instead.
  EXPECT_EQ(o.yearStart, "2026-01-01");
  EXPECT_EQ(o.yearEnd, "2026-12-31");
  EXPECT_EQ(r.value().toJson()["horsExercice"]["exercice"]["label"], "Exercice 2026");

  // Merging: only the lines that joined count; the year follows the closing day and never overlaps.
  b.ws = r.value().workspace;
  b.edit([](Json& rec) {
    rec["societe"]["dateCloture"] = "30/06";
    // merge() works on "bank_a", while the account just created has a generated id.
    rec["bankAccounts"][0]["id"] = "bank_a";
  });
  auto m = b.merge(statement(Json::array({tx("A", "20260210", 1), tx("E", "20220815", 5)})), Strategy::add);
  EXPECT_EQ(m.horsExercice.count, 1);
  EXPECT_EQ(m.horsExercice.message, "1 opération importée, datée du 15/08/2022, n'appartient à aucun exercice : "
                                    "elle n'apparaîtra qu'une fois son exercice créé.");
  EXPECT_EQ(m.horsExercice.yearStart, "2022-07-01");
  EXPECT_EQ(m.horsExercice.yearEnd, "2023-06-30");
  // 2023-07-01 → 2024-06-30 would overlap 2024: said, but no year offered.
  const OutsideYears overlap = outsideYears(b.session(), Json::array({tx("F", "20230815", 5)}));
  EXPECT_EQ(overlap.count, 1);
  EXPECT_TRUE(overlap.yearStart.empty());
  // When each line belongs to a year, the JSON form is null instead of an object with a zero
  // count.
  EXPECT_TRUE(outsideYears(b.session(), Json::array({tx("G", "20250815", 5)})).toJson().is_null());
}

TEST(CreateAccount, RegistryGivesTheFormerNumberBack) {
  Books b;
  // The number was once tied to 512007. Creating the account again must give that back, even
  // though no account exists and 512001 would be the usual first choice.
  b.edit([](Json& r) { r["bankCompteRegistry"] = Json{{"iban:FR760001", "512007"}}; });
  auto r = createAccountFromStatement(b.ws, b.id, statement(Json::array(), "30004", "FR76 0001"), "", LabelRule::firstAccount,
                                      false, b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  b.ws = r.value().workspace;
  EXPECT_EQ(b.account()["compte"], "512007");
  // Now that an account holds 512007, the prompt proposes the next one, 512008, even for the same
  // bank account number.
  EXPECT_EQ(firstAccountPrompt(b.session(), statement(Json::array(), "30004", "FR76 0001")).compte, "512008");
}

TEST(FirstAccountPrompt, UnknownBankTexts) {
  Books b;
  // With an empty bank code the name in the statement is not trusted: nothing is prefilled and the
  // message shows a question mark for the code.
  Json st = statement(Json::array({tx("A", "20250101", 1), tx("B", "20250102", 1)}), "", "");
  st["bank"]["name"] = "Banque 12345";
  const FirstAccountPrompt p = firstAccountPrompt(b.session(), st);
  EXPECT_TRUE(p.unknownBank);
  EXPECT_EQ(p.prefill, "");
  EXPECT_EQ(p.placeholder, "Ex : BNP Compte courant");
  EXPECT_EQ(p.message,
            "Choisissez un nom clair pour votre premier compte bancaire (ex : \"BNP Compte courant\", \"Crédit Agricole "
            "pro\")\n\n• Compte PCG attribué : 512001\n• Banque détectée : (non identifiée — code ?)\n• 2 transactions à "
            "importer");
}

TEST(Preview, CountsAsTheMergeDoesAndOutsideTheYear) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("A", "20250105", 1)}))}));
  // A with another amount is another movement: the merge adds it, so the preview counts it as new.
  const Json file = Json::array({tx("A", "20250105", 1), tx("A", "20250105", 99), tx("B", "20250106", 1), tx("C", "20260101", 1)});
  auto p = previewTarget(b.session(), statement(file), "bank_a", Strategy::add, false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().summary, "3 nouvelles transactions (+ 1 déjà présente ignorée — fusion dédupliquée par FITID)");
  EXPECT_EQ(p.value().horsPeriode, 1);
  // The count of lines outside the year is given in both cases, but the sentence appears only when
  // the limit is on, since otherwise those lines are imported.
  EXPECT_EQ(p.value().horsPeriodeText, "");
  EXPECT_EQ(p.value().header, "Fichier : BNP Paribas · n° FR7630004000010000000001 · période 2025-01-01 → 2025-01-31 · 4 transactions");
  p = previewTarget(b.session(), statement(file), "bank_a", Strategy::add, true);
  EXPECT_EQ(p.value().summary, "2 nouvelles transactions (+ 1 déjà présente ignorée — fusion dédupliquée par FITID)");
  EXPECT_EQ(p.value().horsPeriodeText, "1 transaction hors période seront ignorée.");
  // The merge runs with the same file and limit as the last preview, and its counts must equal the
  // announced ones. If the two paths decide differently about a duplicate, this is where it shows.
  const int announced = p.value().nouvelles, present = p.value().dejaPresentes;
  const PlacementOutcome o = b.merge(statement(file), Strategy::add, true);
  EXPECT_EQ(o.added, announced);
  EXPECT_EQ(o.skipped, present);
  // An empty account id stands for a new account: there is nothing to compare with, so all four
  // lines count. An unknown id is refused instead.
  p = previewTarget(b.session(), statement(file), "", Strategy::add, false);
  EXPECT_EQ(p.value().summary, "4 transactions dans un nouveau compte");
  EXPECT_FALSE(previewTarget(b.session(), statement(file), "bank_zz", Strategy::add, false).ok());
}

// A line of a closed year that no open year follows is not imported: a new account or an overwrite
// announces only what it will take.
TEST(Preview, NewAccountAndOverwriteCountWhatTheImportTakes) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("A", "20250105", 1)}))}));
  b.edit([](Json& r) {
    r["closedExercises"]["2025"] = Json{{"fiscalYearStart", "2025-01-01"}, {"fiscalYearEnd", "2025-12-31"}};
  });
  // C9 lies in 2024 and no open year follows, so it is left out of the count. D1 and D2 belong to
  // no year at all, which does not prevent their import, so two are announced.
  const Json file = Json::array({tx("C9", "20240601", 3), tx("D1", "20260105", 4), tx("D2", "20260106", 5)});
  auto p = previewTarget(b.session(), statement(file), "", Strategy::add, false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().summary, "2 transactions dans un nouveau compte");
  p = previewTarget(b.session(), statement(file), "bank_a", Strategy::replace, false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().summary, "2 transactions (écrasement complet)");
  const int announced = p.value().nouvelles;
  const PlacementOutcome o = b.merge(statement(file), Strategy::replace);
  EXPECT_EQ(o.added, announced);
  EXPECT_EQ(o.dropped, 1);
}

// ---------------------------------------------------------------------------------------------------------
// FEC overlap choices.

TEST(ReplaceFec, EntryMovesWithItsQualification) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("FEC-7", "20250110", -42), tx("FEC-8", "20250120", 9)}))}),
                Json{{"bank_a::FEC-7", entry("622", 42, true)}});
  // OFX1 has the amount of FEC-7 and comes two days later, so it replaces it. FEC-8 has no
  // counterpart and stays, and OFX2 is simply added.
  const Json file = Json::array({tx("OFX1", "20250112", -42), tx("OFX2", "20250125", 3)});
  auto ov = fecOverlapsFor(b.session(), "bank_a", statement(file), false);
  ASSERT_TRUE(ov.ok());
  EXPECT_EQ(ov.value().count(), 1);
  auto r = resolveFecOverlap(b.ws, b.id, "bank_a", statement(file), false, OverlapChoice::replaceFec, b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value().workspace;
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"OFX1", "FEC-8", "OFX2"}));
  const Json& e = b.session()["ecritures"];
  EXPECT_FALSE(e.contains("bank_a::FEC-7"));
  ASSERT_TRUE(e.contains("bank_a::OFX1"));
  // The entry is moved to the key of the new line, not created again: it keeps its validation
  // date, and its meta tells which FEC line it came from. Without the move, the replaced line
  // would leave its entry behind under a key with no line.
  EXPECT_EQ(e["bank_a::OFX1"]["meta"]["replacedFromFec"], "FEC-7");
  EXPECT_EQ(e["bank_a::OFX1"]["validated"], "20250110");
  EXPECT_EQ(r.value().entriesMoved, 1);
  EXPECT_EQ(r.value().undoLabel, "Import OFX sur « BNP pro » — 1 ligne(s) FEC remplacée(s), qualification conservée");
}

TEST(ReplaceFec, RefusedWholeWhenALineIsInAClosedYear) {
  struct Case {
    const char* what;
    Json existing, file;
  };
  // One line in the closed year is enough to refuse the whole operation, on either side of a pair
  // or outside any pair. An ordinary merge would shift such a line to 2025; a replacement does
  // not, because it would touch a line or entry of the closed year.
  const std::vector<Case> cases = {
      {"FEC line in 2024", Json::array({tx("FEC-1", "20241231", -42)}), Json::array({tx("OFX1", "20250102", -42)})},
      {"OFX line in 2024", Json::array({tx("FEC-1", "20250101", -42)}), Json::array({tx("OFX1", "20241230", -42)})},
      {"unmatched OFX line in 2024", Json::array({tx("FEC-1", "20250105", -42)}),
       Json::array({tx("OFX1", "20250105", -42), tx("OFX2", "20240601", 1)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Books b;
    b.setAccounts(Json::array({bankAccount("bank_a", "512001", c.existing)}), Json{{"bank_a::FEC-1", entry("622", 42, true)}});
    auto r = replaceFecLines(b.ws, b.id, "bank_a", statement(c.file), false, b.me, b.ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.refusal().code, "EXERCICE_CLOS");
    EXPECT_EQ(r.refusal().title, "Exercice 2024 clôturé");
    EXPECT_NE(r.refusal().message.find("OFX"), std::string::npos);
  }
}

TEST(ReplaceFec, KeepFecSkipsMatchedLinesKeepAllTakesThem) {
  const Json existing = Json::array({tx("FEC-7", "20250110", -42)});
  const Json file = Json::array({tx("OFX1", "20250112", -42), tx("OFX2", "20250125", 3)});
  // OFX1 matches FEC-7. Keeping the FEC leaves OFX1 out, keeping everything books both, and OFX2,
  // which matches nothing, is added in both cases.
  for (auto [choice, expected] : std::vector<std::pair<OverlapChoice, std::vector<std::string>>>{
           {OverlapChoice::keepFec, {"FEC-7", "OFX2"}}, {OverlapChoice::keepAll, {"FEC-7", "OFX1", "OFX2"}}}) {
    Books b;
    b.setAccounts(Json::array({bankAccount("bank_a", "512001", existing)}));
    auto r = resolveFecOverlap(b.ws, b.id, "bank_a", statement(file), false, choice, b.me, b.ctx);
    ASSERT_TRUE(r.ok());
    b.ws = r.value().workspace;
    EXPECT_EQ(b.fitids(), expected);
  }
  EXPECT_EQ(overlapChoiceFrom("garder-fec"), OverlapChoice::keepFec);
  // An unknown word gives no choice at all, so a caller has to handle the empty result instead of
  // falling into a default.
  EXPECT_FALSE(overlapChoiceFrom("autre"));
}

// ---------------------------------------------------------------------------------------------------------
// The import conversation: each question in turn, then the placement once it is answered.

TEST(ImportConversation, AsksInTurnThenPlacesWithTheAnswers) {
  Books b;
  const std::string other = b.add("Beta SCI");
  Json held = Json::array();
  for (int i = 0; i < 10; ++i) held.push_back(tx("F" + std::to_string(i), "20250110", i + 1));
  b.edit([&](Json& r) { r["bankAccounts"] = Json::array({bankAccount("bank_b", "512001", held)}); }, other);
  // Rebuilds the active company's account with the given number and restores its FEC line and
  // validated entry. Changing the number switches between an exact match and a mere match by bank.
  const auto accounts = [&](const std::string& number) {
    b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("FEC-7", "20250110", -42)}), "30004", number)}),
                  Json{{"bank_a::FEC-7", entry("622", 42, true)}});
  };
  accounts("FR7630004000010000000001");
  // Eleven lines, ten of which Beta SCI holds. That meets both thresholds of the duplicate check
  // and raises the first question, while OFX1 will raise the overlap question later.
  Json lines = held;
  lines.push_back(tx("OFX1", "20250112", -42));
  const Json st = statement(lines);
  StatementAnswers a;
  a.matchAccount = true;
  // Sends the same statement again with the answers gathered so far. The returned workspace is not
  // stored, so each round starts from the same books, even after a round that placed the lines.
  const auto next = [&]() {
    auto r = importStatement(b.ws, b.id, st, Json{{"nonLues", Json::array()}}, a, b.me, b.ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    return r.value();
  };

  StatementStep step = next();
  ASSERT_TRUE(step.question);
  EXPECT_EQ(step.question->kind, StatementQuestionKind::otherCompany);
  EXPECT_EQ(step.question->otherCompany->sessionId, other);
  EXPECT_EQ(step.question->toJson()["outcome"], "other-company");
  // An answer stays in `a` for the following rounds. Without it the import would stop at this
  // first question again.
  a.otherCompanyConfirmed = true;

  // The same bank, another number: no exact match, so the account is asked for.
  accounts("FR76999");
  step = next();
  ASSERT_TRUE(step.question);
  EXPECT_EQ(step.question->kind, StatementQuestionKind::target);
  EXPECT_EQ(step.question->suggestion->accountId, "bank_a");
  EXPECT_FALSE(step.question->suggestion->exact);
  accounts("FR7630004000010000000001");

  step = next();
  ASSERT_TRUE(step.question);
  EXPECT_EQ(step.matchedAccount, "bank_a");
  EXPECT_EQ(step.question->kind, StatementQuestionKind::overlap);
  const Json asked = step.question->toJson();
  EXPECT_EQ(asked["outcome"], "overlap");
  EXPECT_EQ(asked["overlap"]["count"], 1);
  EXPECT_EQ(asked["overlap"]["accountLabel"], "BNP pro");
  // The JSON for the user carries the count, period and message, but not the matched pairs
  // themselves.
  EXPECT_FALSE(asked["overlap"].contains("overlaps"));
  EXPECT_EQ(asked["overlap"]["message"], fecOverlapMessage(step.question->overlaps, "BNP pro"));

  a.overlap = OverlapChoice::replaceFec;
  step = next();
  ASSERT_FALSE(step.question);
  ASSERT_TRUE(step.overlap);
  EXPECT_EQ(step.overlap->count(), 1);
  EXPECT_EQ(step.placed.accountId, "bank_a");
  EXPECT_EQ(step.placed.entriesMoved, 1);
  EXPECT_EQ(step.placed.toJson()["lecture"], (Json{{"nonLues", Json::array()}}));

  // Overwriting the checked entry: confirmed first, then done.
  a = StatementAnswers{};
  a.accountId = "bank_a";
  a.otherCompanyConfirmed = true;
  a.strategy = Strategy::replace;
  step = next();
  ASSERT_TRUE(step.question);
  EXPECT_EQ(step.question->kind, StatementQuestionKind::confirmRemoval);
  const Json removal = step.question->toJson()["removal"];
  EXPECT_EQ(removal["validated"], 1);
  EXPECT_EQ(removal["message"], step.question->removal.replaceWarning);
  a.removalConfirmed = true;
  step = next();
  ASSERT_FALSE(step.question);
  EXPECT_EQ(step.placed.validatedRemoved, 1);
}

// No account yet: the statement makes the first one, named by the first-account rule.
TEST(ImportConversation, NoAccountYetMakesTheFirstOne) {
  Books b;
  StatementAnswers a;
  // Asking for a match with no account in the books raises no target question: there is nothing to
  // choose from, so the account is created at once.
  a.matchAccount = true;
  Json st = statement(Json::array({tx("X1", "20250105", 1)}), "99999");
  st["bank"]["name"] = "Banque 99999";  // a new account beside others would take that name
  auto r = importStatement(b.ws, b.id, st, Json(), a, b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  ASSERT_FALSE(r.value().question);
  EXPECT_TRUE(r.value().placed.created);
  EXPECT_EQ(r.value().placed.accountLabel, "Compte 1");
}

// ---------------------------------------------------------------------------------------------------------
// Rule changes: each followed by the pass over the lines nobody booked, in the same change.

TEST(RuleChange, EachEditThenThePassNamedForTheUndoHistory) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("T1", "20250110", -30, "ETUDE MAITRE DUPONT")}))}));
  // The label is checked on the books before the change, and must be the one the change itself
  // returns. The order matters for a removal, whose name can only be read while the rule still
  // exists.
  const auto run = [&](const RuleEdit& e, const std::string& label) {
    EXPECT_EQ(ruleEditUndoLabel(b.session(), e), label);
    auto r = changeRules(b.ws, b.id, e, b.me, b.ctx);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
    EXPECT_EQ(r.value().undoLabel, label);
    b.ws = r.value().workspace;
    return r.value();
  };
  // Plain words name the step trimmed; the pass books the line they find.
  const RuleChange added = run(RuleEdit{RuleEditKind::add, "", ledger::NewRule{"", "622", "", "", "", "", "  étude  "}, {}},
                               "Ajout règle auto-catégorisation « étude »");
  EXPECT_FALSE(added.ruleId.empty());
  EXPECT_TRUE(added.pass.ran);
  EXPECT_EQ(added.pass.updated, std::vector<std::string>{"bank_a::T1"});
  EXPECT_EQ(b.session()["ecritures"]["bank_a::T1"]["lines"][0]["account"], "622");

  run(RuleEdit{RuleEditKind::edit, added.ruleId, ledger::NewRule{"etude|notaire", "6226", "Honoraires", "", "", ""}, {}},
      "Modification règle « Honoraires »");
  run(RuleEdit{RuleEditKind::reorder, "", {}, {added.ruleId}}, "Ordre des règles");
  EXPECT_EQ(ruleEditUndoLabel(b.session(), RuleEdit{}), "Catégorisation des opérations");
  // A removal is named as the books hold the rule.
  const RuleChange removed = run(RuleEdit{RuleEditKind::remove, added.ruleId, {}, {}}, "Suppression règle « Honoraires »");
  EXPECT_FALSE(removed.pass.ran);  // no user rule left
  EXPECT_TRUE(b.session()["rules"].empty());

  // The edit's refusal is the answer; nothing runs after it.
  auto refused = changeRules(b.ws, b.id, RuleEdit{RuleEditKind::add, "", ledger::NewRule{"", "622", "", "", "", ""}, {}}, b.me, b.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().code, "REGLE_INCOMPLETE");
}

// The OFX export of the active year, and the name it is saved under.
TEST(OfxExport, YearLinesAndTheirFileName) {
  Books b("SCI Les Tilleuls");
  // A0 is dated 2024 and falls outside the active year, so one line is exported. The file name is
  // made of the company name in lower case with hyphens and the last day of that year.
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("A1", "20250105", 1), tx("A0", "20240105", 2)}))}));
  auto r = exportOfx(b.session(), "", "20250615");
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  EXPECT_EQ(r.value().count, 1u);
  EXPECT_EQ(r.value().fileName, "sci-les-tilleuls-20251231.ofx");
  // Without a year: the statement's end, else today.
  b.edit([](Json& rec) { rec.erase("activeExerciseId"); rec.erase("exercises"); });
  EXPECT_EQ(exportOfx(b.session(), "bank_a", "20250615").value().fileName, "sci-les-tilleuls-20250131.ofx");
  b.edit([](Json& rec) { rec["bankAccounts"][0]["parsed"].erase("period"); });
  EXPECT_EQ(exportOfx(b.session(), "", "20250615").value().fileName, "sci-les-tilleuls-20250615.ofx");
  const auto none = exportOfx(b.session(), "bank_zz", "20250615");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.refusal().code, "EXPORT_OFX_VIDE");
  EXPECT_EQ(none.refusal().title, "Export OFX impossible");
}

// ---------------------------------------------------------------------------------------------------------
// Partner names on existing entries.

TEST(PartnerRefresh, FillsOnly455EntriesWithoutAPartnerOutsideClosedYears) {
  Books b;
  // Four lines that all name the partner, so only the entries decide. P1 is filled in; P2 already
  // has a name, P3 is not on a 455 account and P4 lies in the closed year.
  b.setAccounts(Json::array({bankAccount("bank_a", "512001",
                                         Json::array({tx("P1", "20250105", 500, "VIR MARIE CURIE"),
                                                      tx("P2", "20250106", 600, "VIR MARIE CURIE"),
                                                      tx("P3", "20250107", 700, "VIR MARIE CURIE"),
                                                      tx("P4", "20240107", 800, "VIR MARIE CURIE")}))}),
                Json{{"bank_a::P1", entry("455100", 500, false)},
                     {"bank_a::P2", [] { Json e = entry("455100", 600, false); e["associeName"] = "Autre"; return e; }()},
                     {"bank_a::P3", entry("706", 700, false)},
                     {"bank_a::P4", entry("455100", 800, true)}});
  b.edit([](Json& r) { r["societe"]["associes"] = Json::array({Json{{"name", "Marie Curie"}, {"parts", 10}}}); });
  auto r = refreshPartnerNames(b.ws, b.id, b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  EXPECT_EQ(r.value().updated, 1);
  // Read from the returned workspace, as the result is not stored in b. The reference is good as
  // long as r lives.
  const Json& e = r.value().workspace.find(b.id)->record["ecritures"];
  EXPECT_EQ(e["bank_a::P1"]["associeName"], "Marie Curie");
  EXPECT_EQ(e["bank_a::P2"]["associeName"], "Autre");
  EXPECT_FALSE(e["bank_a::P3"].contains("associeName"));
  EXPECT_FALSE(e["bank_a::P4"].contains("associeName"));
}

// ---------------------------------------------------------------------------------------------------------
// Connector synchronisation.

ConnectorResult result(const std::string& provider, const std::string& externalId, const Json& st,
                       const std::string& iban = "") {
  ConnectorResult r;
  r.provider = provider;
  r.externalId = externalId;
  r.statement = st;
  r.iban = iban;
  return r;
}

TEST(ConnectorSync, AccountMatchingOrder) {
  auto withApi = [](Json a, const std::string& provider, const std::string& ext) {
    a["apiSync"] = Json{{"provider", provider}, {"externalId", ext}, {"iban", ""}, {"lastSyncAt", ""}};
    return a;
  };
  // Each account can be reached by a different clue, from the strongest to the weakest: provider
  // and id, id alone, bare provider, account number, bank code.
  const Json accounts = Json::array({
      bankAccount("bank_code", "512001", Json::array(), "16958", "FR76AAA", "Par code"),
      bankAccount("bank_num", "512002", Json::array(), "11111", "FR76 BBB", "Par numéro"),
      withApi(bankAccount("bank_bare", "512003", Json::array(), "22222", "X1", "Nu"), "mollie", "mollie"),
      withApi(bankAccount("bank_ident", "512004", Json::array(), "33333", "X2", "Identique"), "stripe", "Acct 9"),
      withApi(bankAccount("bank_norm", "512005", Json::array(), "44444", "X3", "Normalisé"), "qonto", "org-1 "),
  });
  struct Case {
    const char* what;
    ConnectorResult r;
    std::string account;
  };
  // Several cases also fit a weaker clue and prove the order. The first carries the bank code and
  // number of bank_code, yet the connector id leads to bank_norm once spaces and case are ignored.
  // The fourth has the same bank code, but its number wins.
  const std::vector<Case> cases = {
      {"provider and normalised id", result("qonto", " ORG-1", statement(Json::array(), "16958", "FR76AAA")), "bank_norm"},
      {"identical external id, other provider", result("qonto", "Acct 9", statement(Json::array(), "16958", "")), "bank_ident"},
      {"provider:id against the bare provider", result("mollie", "mollie:xyz", statement(Json::array(), "", "")), "bank_bare"},
      {"account number", result("paypal", "pp", statement(Json::array(), "16958", "fr76bbb")), "bank_num"},
      {"bank code", result("paypal", "pp", statement(Json::array(), "16958", "")), "bank_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New books for each case: a synchronisation writes the connector's identity on the account,
    // which would otherwise influence the next match.
    Books b;
    b.setAccounts(accounts);
    auto r = mergeConnectorResults(b.ws, b.id, {c.r}, "2025-06-15T10:00:00.000Z", b.me, b.ctx);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().selectedAccountId, c.account);
    EXPECT_TRUE(r.value().changed);
    // Still five accounts: a match by any clue must not create another one.
    EXPECT_EQ(r.value().workspace.find(b.id)->record["bankAccounts"].size(), 5u);
  }
}

TEST(ConnectorSync, DedupeByFitidOrDateAmountNameAndApiSync) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001",
                                         Json::array({tx("Q1", "20250105", -12.5, "Café  du Port"), tx("Q2", "20250106", 3)}),
                                         "16958", "FR76QONTO")}));
  // Here a known fitid is enough: Q1 is a duplicate despite another date and amount, where a file
  // merge would add it under a derived key. Z9 has a new fitid but the date, amount and name of
  // Q1, with case and double spaces ignored. Q3 comes twice and is taken once, giving one new line
  // and three duplicates.
  const Json st = statement(Json::array({tx("Q1", "20250301", 1), tx("Z9", "20250105", -12.5, "café du port"),
                                         tx("Q3", "20250107", 4), tx("Q3", "20250107", 4)}),
                            "16958", "FR76QONTO", 100.0, "20250107");
  auto r = mergeConnectorResults(b.ws, b.id, {result("qonto", "org-1", st, "FR76QONTO")}, "2025-06-15T10:00:00.000Z",
                                 b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  const SyncOutcome& o = r.value();
  EXPECT_EQ(o.report.totalNouveaux, 1);
  EXPECT_EQ(o.report.totalDoublons, 3);
  ASSERT_EQ(o.report.comptes.size(), 1u);
  EXPECT_EQ(o.report.comptes[0].label, "BNP pro");
  EXPECT_EQ(o.report.comptes[0].total, 4);
  EXPECT_FALSE(o.report.comptes[0].cree);
  EXPECT_EQ(o.undoLabel, "Synchronisation Qonto (1 opération)");
  b.ws = o.workspace;
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
  // The matched account remembers its connector, so the next synchronisation finds it by provider
  // and id before looking at the number or bank code.
  EXPECT_EQ(b.account()["apiSync"], (Json{{"provider", "qonto"}, {"externalId", "org-1"}, {"iban", "FR76QONTO"},
                                          {"lastSyncAt", "2025-06-15T10:00:00.000Z"}}));
  EXPECT_EQ(b.account()["parsed"]["balance"], 100.0);
  EXPECT_EQ(o.toJson()["report"]["totalDoublons"], 3);
}

// A connector is outside input like a file: a line that cannot be booked is listed, never written.
TEST(ConnectorSync, LinesThatCannotBeBookedAreListedNotTaken) {
  Books b;
  b.setAccounts(Json::array({bankAccount("bank_a", "512001", Json::array({tx("Q1", "20250105", -12.5)}), "16958", "FR76QONTO")}));
  // The key has to be removed, since an amount of zero is still an amount. A missing one has its
  // own reason.
  Json noAmount = tx("N1", "20250110", 0);
  noAmount.erase("amount");
  // Each line fails for one reason. 20250230 has the right shape but no such day exists, whereas
  // 2025-03-01 is a real day in the wrong shape. 1.234 is refused instead of rounded, as it could
  // also be a thousands separator.
  const std::vector<std::pair<Json, std::string>> bad{
      {tx("D1", "20250230", 5), "date impossible « 20250230 »"},
      {tx("D2", "00000000", 5), "date impossible « 00000000 »"},
      {tx("D3", "2025-03-01", 5), "date impossible « 2025-03-01 »"},
      {tx("D4", "", 5), "date absente"},
      {tx("A1", "20250110", std::numeric_limits<double>::quiet_NaN()), "montant hors limites"},
      {tx("A2", "20250110", std::numeric_limits<double>::infinity()), "montant hors limites"},
      {tx("A3", "20250110", 1e300), "montant hors limites"},
      {tx("A4", "20250110", 1.234), "montant ambigu : plus de deux décimales"},
      {noAmount, "montant absent"},
  };
  Json lines = Json::array({tx("OK", "20250111", -7.25)});
  for (const auto& [t, reason] : bad) lines.push_back(t);
  auto r = mergeConnectorResults(b.ws, b.id, {result("qonto", "org-1", statement(lines, "16958", "FR76QONTO"), "FR76QONTO")},
                                 "2025-06-15T10:00:00.000Z", b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  const SyncOutcome& o = r.value();
  EXPECT_EQ(o.report.totalNouveaux, 1);
  // The refused lines come back in input order, which lets the loop compare by index. The one good
  // line is still imported: a bad line does not stop the others.
  ASSERT_EQ(o.report.nonLues.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(o.report.nonLues[i].fitid, bad[i].first["fitid"]);
    EXPECT_EQ(o.report.nonLues[i].motif, bad[i].second);
    EXPECT_EQ(o.report.nonLues[i].provider, "qonto");
  }
  EXPECT_EQ(o.toJson()["report"]["nonLues"].size(), bad.size());
  b.ws = o.workspace;
  EXPECT_EQ(b.fitids(), (std::vector<std::string>{"Q1", "OK"}));
}

TEST(ConnectorSync, NewAccountRegistryAndOtherCompany) {
  Books b;
  const std::string other = b.add("Gamma");
  Json held = Json::array();
  for (int i = 0; i < 10; ++i) held.push_back(tx("G" + std::to_string(i), "20250110", i + 1));
  b.edit([&](Json& r) { r["bankAccounts"] = Json::array({bankAccount("bank_g", "512001", held, "", "FR76G", "Gamma pro")}); },
         other);
  // Neither bank name, code nor number, so the account cannot be matched and one is created. Its
  // name comes from the provider, written "Mollie", and its registry key from the iban of the
  // result, since the statement has no number.
  Json fresh = statement(Json::array({tx("M1", "20250110", 9), tx("M2", "20250111", 8)}), "", "");
  fresh["bank"]["name"] = "";
  auto r = mergeConnectorResults(b.ws, b.id,
                                 {result("mollie", "mollie:1", fresh, "FR76 MOL"),
                                  result("qonto", "q-9", statement(held, "", "FR76G"))},
                                 "2025-06-15T10:00:00.000Z", b.me, b.ctx);
  ASSERT_TRUE(r.ok());
  const SyncOutcome& o = r.value();
  ASSERT_EQ(o.report.comptes.size(), 1u);
  EXPECT_EQ(o.report.comptes[0].label, "Mollie");
  EXPECT_TRUE(o.report.comptes[0].cree);
  EXPECT_EQ(o.report.comptes[0].nouveaux, 2);
  // The second result holds ten lines that Gamma already has, ten out of ten. It is reported with
  // the company's name and left out, while the first result is still placed: results are judged
  // one by one.
  ASSERT_EQ(o.report.ignoresAutreSociete.size(), 1u);
  EXPECT_EQ(o.report.ignoresAutreSociete[0].societe, "Gamma");
  EXPECT_EQ(o.report.ignoresAutreSociete[0].overlap, 10);
  EXPECT_EQ(o.undoLabel, "Synchronisation Qonto (2 opérations)");
  b.ws = o.workspace;
  const Json& acc = b.account();
  EXPECT_EQ(acc["label"], "Mollie");
  EXPECT_EQ(acc["bankName"], "Mollie");
  EXPECT_EQ(acc["compte"], "512001");
  EXPECT_EQ(acc["isPrimary"], true);
  EXPECT_EQ(acc["apiSync"]["provider"], "mollie");
  EXPECT_EQ(o.selectedAccountId, acc["id"]);
  EXPECT_EQ(b.session()["bankCompteRegistry"]["iban:FR76MOL"], "512001");

  // Nothing answered: nothing changes.
  auto none = mergeConnectorResults(b.ws, b.id, {}, "2025-06-15T10:00:00.000Z", b.me, b.ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().changed);
  EXPECT_EQ(none.value().undoLabel, "");
}

TEST(ConnectorSync, ResultReadFromJson) {
  // Two shapes are accepted: the statement nested under its own key, or a bare statement with the
  // provider written among its fields. With a provider and no statement in either shape, nothing
  // is returned.
  auto a = ConnectorResult::fromJson(Json{{"provider", "qonto"}, {"externalId", "x"}, {"statement", statement(Json::array())}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->statement["bank"]["id"], "30004");
  Json bare = statement(Json::array());
  bare["provider"] = "paypal";
  auto c = ConnectorResult::fromJson(bare);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->provider, "paypal");
  EXPECT_FALSE(ConnectorResult::fromJson(Json{{"provider", "qonto"}}));
}

}  // namespace

TEST(Proposals, ARuleAccountMissingFromTheChartJoinsIt) {
  Books b;
  const auto inChart = [&](const std::string& num) {
    for (const auto& a : b.session()["pcg"])
      if (a["num"] == num) return true;
    return false;
  };
  // Makes the last check meaningful: if 706 were in the chart from the start, finding it
  // afterwards would prove nothing.
  ASSERT_FALSE(inChart("706"));
  // No rule is added here, yet the words of a rent payment lead to account 706. The import writes
  // this as a proposal, with "validated" null.
  auto r = createAccountFromStatement(b.ws, b.id, statement(Json::array({tx("L1", "20250106", 850, "VIR SEPA LOYER JANVIER")})),
                                      "Courant", LabelRule::firstAccount, false, b.me, b.ctx);
  ASSERT_TRUE(r.ok()) << r.refusal().message;
  b.ws = r.value().workspace;
  const Json& e = b.session()["ecritures"][r.value().accountId + "::L1"];
  ASSERT_TRUE(e.is_object());
  EXPECT_TRUE(e["validated"].is_null());
  // The line is a receipt, so the bank is debited at index 0 and the counterpart credited at index
  // 1. The account it names must also be in the chart, or the entry would point to an account the
  // books do not list.
  EXPECT_EQ(e["lines"][1]["account"], "706");
  EXPECT_TRUE(inChart("706"));
}
