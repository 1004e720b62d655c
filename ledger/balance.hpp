#pragma once
// The lines of a fiscal year as the books hold them (opening balances, validated bank-line entries,
// validated ODs, computed lines), and what is derived from them on demand: the trial balance, the general
// ledger with its automatic lettering, and the journal and balance exports.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "store/record.hpp"
#include "core/result.hpp"

namespace corvanel::ledger {

// A fiscal year's bounds, YYYY-MM-DD; `year` is the end's year.
struct YearWindow {
  std::string id, start, end;
  int year = 0;
};

// The fiscal year `exerciseId` (empty: the active one, else the session's own bounds). A missing start is
// 1 January of the end's year; nullopt when no end can be found (the engine reads no clock).
std::optional<YearWindow> fiscalYearWindow(const store::Record& session, std::string_view exerciseId);
// The fiscal year a request or a command names: by id, else by the year it ends in (when only one does),
// and the active one when it names none. Refused EXERCICE_INCONNU (EXERCICE_AMBIGU when several end that year).
Result<YearWindow> resolveYear(const store::Record& session, std::string_view ref);

// One line of the year. Dates YYYY-MM-DD. `source`: an, banque, amort, od, interets-prorata,
// reclass-int-courus. `journal` and `ref` are what the general ledger shows (AN/BQ/OD or the OD's own
// journal; bank FITID or OD piece reference); `entryKey` the bank-line key or OD id.
struct AssembledLine {
  std::string date;
  std::string account;
  double debit = 0, credit = 0;
  std::string label, source, journal, ref, entryKey, compAuxNum, compAuxLib;
  Json toJson() const;
};

// Lines the engine computes from modules that own their schedules (depreciation of properties, accrued
// loan interest). A hook left empty contributes nothing; a line without a source gets the hook's one.
using ComputedLines = std::function<std::vector<AssembledLine>(const store::Record& session, const YearWindow&,
                                                               const std::optional<std::string>& instantDate)>;
struct ComputedLineHooks {
  ComputedLines depreciation;     // source "amort"
  ComputedLines accruedInterest;  // source "interets-prorata"
};
// The hooks the program installed at start-up (the modules that compute lines register theirs there), which the
// functions below use when no hooks are given; an empty ComputedLineHooks given explicitly computes none.
// Installed once, before any thread reads them.
void installComputedLines(ComputedLineHooks hooks);
const ComputedLineHooks& installedComputedLines();

// The opening lines of a year, shared by the balance and the general ledger so the two always agree:
// the fiscal year's per-account openings (else the session's), folded onto the chart account of the same
// normalised number; the dividend-instalment line on 1209; each bank account's own opening balance when
// the per-account openings hold none for its account.
std::vector<AssembledLine> openingLines(const store::Record& session, const YearWindow& window);

// Every line of the year in this order: openings, bank, depreciation, ODs, accrued interest, reversal of
// last year's accrual. Placeholder lines (no account, no amount) are left out.
std::vector<AssembledLine> assembleLines(const store::Record& session, const YearWindow& window,
                                         std::optional<std::string> instantDate, const ComputedLineHooks& hooks = installedComputedLines());

struct BalanceLine {
  std::string account, lib;  // lib: chart label or "(compte inconnu)"
  double debit = 0, credit = 0, solde = 0;
  int count = 0;  // lines with a non-zero amount
  std::vector<std::string> sources;
  std::string classe;  // first character of the account
  Json toJson() const;
};

struct BalanceResult {
  std::vector<BalanceLine> lines;  // sorted by account number as text
  double totalDebit = 0, totalCredit = 0;
  bool balanced = true;
  std::map<std::string, int> countsBySource;  // every source seen, banque/amort/od always present
  std::vector<AssembledLine> assembled;
  YearWindow window;
  std::string impot;  // the company's tax mode: is | ir_bic | ir_foncier
  Json toJson(bool withLines) const;  // withLines: the assembled lines too
};

// The instant date the balance screen computes with: today when it lies inside the year, else none.
std::optional<std::string> screenInstantDate(const YearWindow& window, std::string_view todayIso);

// The trial balance; an unknown year gives an empty, balanced result.
BalanceResult computeBalance(const store::Record& session, std::string_view exerciseId, std::optional<std::string> instantDate,
                             const ComputedLineHooks& hooks = installedComputedLines());

struct LedgerLine {
  std::string date, journal, ref, label;
  double debit = 0, credit = 0, soldeCumule = 0;
  std::string lettre;  // empty when not lettered
};

struct AccountLedger {
  std::string account, lib;
  std::vector<LedgerLine> lines;  // by date
  double totalDebit = 0, totalCredit = 0, solde = 0;
  bool lettrable = false;               // accounts 40… and 41…
  std::vector<std::size_t> nonLettrees;  // indexes into lines
  double soldeNonLettre = 0;
  Json toJson() const;
};

// Accounts with at least one line in the year, sorted as text, each with its label.
std::vector<std::pair<std::string, std::string>> ledgerAccounts(const store::Record& session, const YearWindow& window,
                                                                const ComputedLineHooks& hooks = installedComputedLines());
// The first 401… or 411… account with lines, else the first account, else empty.
std::string defaultLedgerAccount(const store::Record& session, const YearWindow& window, const ComputedLineHooks& hooks = installedComputedLines());
AccountLedger generalLedger(const store::Record& session, const YearWindow& window, std::string_view account,
                            const ComputedLineHooks& hooks = installedComputedLines());

// The balance and the ledger from a year's lines already assembled (assembleLines of `window`, no hooks): the
// server assembles a year once per state of a company and answers both screens from it. The result's
// `assembled` is left empty.
BalanceResult balanceOfLines(const store::Record& session, const YearWindow& window, const std::vector<AssembledLine>& lines);
std::vector<std::pair<std::string, std::string>> ledgerAccounts(const store::Record& session, const std::vector<AssembledLine>& lines);
AccountLedger generalLedger(const store::Record& session, std::string_view account, const std::vector<AssembledLine>& lines);
std::string defaultLedgerAccount(const std::vector<std::pair<std::string, std::string>>& accounts);

// Lettering code of the n-th matched pair, bijective base 26: 0 -> A, 25 -> Z, 26 -> AA, 27 -> AB.
std::string lettreCode(std::size_t n);

// journal.csv: the validated bank-line entries of every bank account, then the validated ODs, of the year.
std::string journalCsv(const store::Record& session, const YearWindow& window,
                       const ComputedLineHooks& hooks = installedComputedLines());
// The name the journal export is saved under.
std::string journalCsvFileName();

// The journal of the year: validated bank-line entries of every bank account (BQ000001…, in statement order),
// then validated ODs (OD000001…, by date), then the computed lines as further ODs (one per source, date and
// key, numbered on); entries with fewer than two lines are left out.
struct JournalLine {
  std::string account, lib;
  double debit = 0, credit = 0;
};
struct JournalEntry {
  std::string date;         // YYYY-MM-DD
  std::string journalCode;  // BQ | OD
  std::string journal;      // "Banque" | "Opérations Diverses"
  std::string number;
  std::string label;
  std::string key;          // bank-line key or OD id
  std::vector<JournalLine> lines;
  double debit = 0, credit = 0;
  Json toJson() const;
};
std::vector<JournalEntry> journalEntries(const store::Record& session, const YearWindow& window,
                                         const ComputedLineHooks& hooks = installedComputedLines());
// balance.csv: one row per balance line.
std::string balanceCsv(const BalanceResult& balance);
// The name the trial balance export is saved under.
std::string balanceCsvFileName();

// Names of the account classes on the balance screen: '1' "Capitaux" … '7' "Produits"; empty otherwise.
std::string className(char classe);

// Subtotals per class (first digit), in the order of the lines, each rounded to the cent.
struct ClassTotal {
  std::string classe;
  double debit = 0, credit = 0, solde = 0;
};
std::vector<ClassTotal> classTotals(const BalanceResult& balance);

}  // namespace corvanel::ledger
