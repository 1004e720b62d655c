#pragma once
// The FEC (fichier des écritures comptables): reading a FEC written by any software, grouping its lines
// into entries, the import plan and its application, and writing the FEC of a fiscal year.
//
// The reader is built for files of millions of lines: it keeps the text once and every field of a line is
// a view into it (trimmed, never copied); dates are held as YYYYMMDD numbers.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "store/record.hpp"
#include "core/result.hpp"
#include "ledger/balance.hpp"

namespace corvanel::import {

// ---------------------------------------------------------------------------------------------------------
// Reading.

// YYYYMMDD as a number (20241231); 0 is "no date".
using FecDate = std::uint32_t;
std::string fecDateText(FecDate d);  // "20241231", empty for 0

// One data line. Text fields are views into the read result's text.
struct FecLine {
  std::string_view journalCode, journalLib, ecritureNum, compteNum, compteLib, compAuxNum, compAuxLib, pieceRef,
      ecritureLib, ecritureLet;
  FecDate ecritureDate = 0, pieceDate = 0, dateLet = 0, validDate = 0;
  double debit = 0, credit = 0;  // rounded to the cent
  std::uint32_t lineNumber = 0;  // among the non-blank lines, the header being 1
  bool subCent = false;          // an amount of the file had more than two decimals
  Json toJson() const;           // {JournalCode, …, ValidDate} with the column names of the file
};

// A data line the reader could not read, with why. What could still be made out of it names the entry it
// belonged to, so that entry is not imported without it.
struct FecUnreadLine {
  std::uint32_t lineNumber = 0;
  std::string raison;  // "Ligne 4 : date invalide « 20250230 »."
  std::string journalCode, ecritureNum;
  FecDate date = 0;             // 0 when unreadable: the line may belong to any date of its number
  bool known = false;           // a journal code or an entry number was read
  bool carriesAmount = true;    // false when both its amounts read as zero: its entry is whole without it
  Json toJson() const;          // {ligne, raison}
};

struct FecRead {
  std::shared_ptr<const std::string> text;  // owns what the views point into
  // Quoted fields holding a doubled quote, unescaped: the views of such fields point here.
  std::shared_ptr<std::deque<std::string>> unquoted = std::make_shared<std::deque<std::string>>();
  std::vector<FecLine> entries;
  std::map<std::string, std::string> journals;  // journal code -> first label seen
  FecDate dateMin = 0, dateMax = 0;
  std::vector<std::string> errors;   // what the file as a whole lacks, and one text per unread line
  std::vector<FecUnreadLine> unread;  // every data line not read, in file order
  char separator = '|';
  Json toJson() const;  // {entries, journals, dateMin, dateMax, errors, lignesNonLues}
};

// Bytes of a file to text: valid UTF-8 stays as it is, anything else is read as windows-1252.
std::string decodeFecBytes(std::string bytes);

// Never throws; what it cannot read is reported in `errors`.
FecRead readFec(std::string text);
// The same reading, every kept line handed to `sink` instead of kept: `entries` stays empty and `text` null,
// so nothing grows with the file. The views given to sink point into `text`, which the caller keeps.
FecRead scanFec(std::string_view text, const std::function<void(const FecLine&)>& sink);

// Date of a FEC cell: YYYYMMDD, Y-M-D or D-M-Y with a four-digit year, D-M-YY (YY <= 79 -> 20YY); 0 when
// unreadable or not a real calendar day (30 February, month 13) of the years 1900 to 2999.
FecDate parseFecDate(std::string_view s);
// Amount of a FEC cell: blanks removed, the last comma or point is the decimal separator; an empty cell,
// "-" or "+" is 0. Nothing when unreadable ("abc", "5,00-", "(5,00)", "NaN", "1e400", full-width digits),
// or 10^15 and beyond, where cents are lost.
std::optional<double> readFecAmount(std::string_view s);
// The same, unreadable -> 0.
double parseFecAmount(std::string_view s);

// ---------------------------------------------------------------------------------------------------------
// Grouping.

struct FecEntry {
  std::string_view journalCode, journalLib, ecritureNum, pieceRef, label;
  FecDate date = 0, pieceDate = 0, validDate = 0;
  std::span<const FecLine> lines;  // into the grouping's line store
  double totalDebit = 0, totalCredit = 0;  // sums of the lines' cents
  bool equilibree = true;
  std::vector<std::uint32_t> missingLines;  // lines of the file that belonged to it and could not be read
  bool imported() const { return equilibree && missingLines.empty(); }
  Json toJson() const;
};

enum class FecRejectKind { unbalanced, unbalancedRounded, incomplete };

struct FecRejected {
  std::string journalCode, ecritureNum;
  FecDate date = 0;
  double ecart = 0;  // total debit minus total credit
  FecRejectKind kind = FecRejectKind::unbalanced;
  std::vector<std::uint32_t> lineNumbers;  // incomplete: the lines of the file it lost; else its own lines
  std::string raison() const;
  Json toJson() const;  // {journalCode, ecritureNum, date, ecart, kind, raison, lignes}
};

struct FecGrouping {
  std::shared_ptr<const std::string> text;
  std::shared_ptr<std::deque<std::string>> unquoted;
  std::shared_ptr<const std::vector<FecLine>> lineStore;  // the lines, entry after entry
  std::vector<FecEntry> entries;  // every entry, imported or not, in order of first appearance
  std::vector<FecRejected> rejected;  // the entries not imported: unbalanced, or missing an unread line
  std::map<std::string, std::string> journals;
  FecDate dateMin = 0, dateMax = 0;
  int nbEntries = 0, nbLines = 0, nbEquilibrees = 0, nbRejected = 0;
  Json toJson() const;  // {entries, rejected, journals, dateMin, dateMax, stats}
};

// Lines sharing one journal code, one entry number and one date, in order of first appearance: a file that
// numbers every line "0" still gives one entry per day and journal, each line keeping its own date. An entry
// is imported only when balanced in cents and whole (no unread line of the file belonged to it).
FecGrouping groupFecEntries(const FecRead& read);

// "fec-" + FNV-1a of "{file name}::{length}::{dateMin}-{dateMax}". The length is that of the decoded text
// without a byte-order mark, counted in UTF-16 code units as the identifier was first computed; both the
// name and the text are hashed as UTF-16 code units too. Stored on every record of the lot.
std::string fecImportId(std::string_view fileName, std::string_view text, FecDate dateMin, FecDate dateMax);

// "an", "ano", "anouv", "ad", "ran", "ouv", "ouverture", or starting "anouveau", "a-nouveau", "a nouveau",
// "report", "a-nouv", compared without accents and case.
bool isOpeningJournal(std::string_view journalCode);
// An opening journal by its code, or by its label ("À-nouveaux", "Report à nouveau", "Ouverture", …).
bool isOpeningJournal(std::string_view journalCode, std::string_view journalLib);

// ---------------------------------------------------------------------------------------------------------
// The import plan: everything the import would write, computed before anything is written.

struct FecPlan {
  std::string fecImportId;
  Json odsToAdd = Json::array();
  Json bankTxToAdd = Json::array();  // [{bankCompte, bankAccountId|null, createAccount, tx, ecriture}]
  Json bankAccountsToCreate = Json::array();  // [{compte, label}]
  Json pcgToAdd = Json::array();              // [{num, lib}]
  Json anSoldes = Json::object();             // account -> debit minus credit
  Json collisions;                            // null, or {fecImportId, nbExisting, raison}
  Json skipped = Json::array();  // entries not imported: kind "desequilibre", or "incomplete" (an unread line)
  Json comptesBancairesCandidats = Json::array();
  Json recouvrements = Json::array();
  Json report = Json::object();
  // Entries of the file (imported ones: balanced) falling in a closed fiscal year, per year:
  // [{annee, nbEcritures, premiereDate}]. Any such entry refuses the whole import (`refusal`).
  Json exercicesClos = Json::array();
  std::optional<Refusal> refusal;
  Json toJson() const;
};

// `chart`: the company's pcg [{num, lib}]; `bankAccounts`, `odManuelles` as stored; `closedExercises` the
// session's map of closed years (for the refusal).
FecPlan buildImportPlan(const FecGrouping& grouping, const Json& chart, const Json& bankAccounts,
                        const Json& odManuelles, const std::string& fecImportId,
                        const Json& closedExercises = Json::object());

// The books an import changes: {bankAccounts, ecritures, odManuelles, pcg, soldesComptesOuverture}. The
// result has the same five members; the caller stores them (opening balances into the active year).
Json applyImportPlan(const FecPlan& plan, const Json& books);
// The books' number for each bank account number of the file that the books number otherwise.
std::map<std::string, std::string> fecBankNumbers(const FecPlan& plan, const Json& books);

// Removes a lot: its manual entries, its bank entries and their transactions from every bank account (books
// as above; opening amounts stay, they carry no lot). Refused, with nothing removed, when one of them lies in
// a closed fiscal year (title "Ce lot d'import FEC ne se vide pas").
Result<Json> removeFecLot(const Json& books, const std::string& fecImportId, const Json& closedExercises);

// ---------------------------------------------------------------------------------------------------------
// Balance-sheet takeover: the previous year's closing balances of a FEC as a proposal (nothing is written).
//
// {nbLignes, nbEcritures, dateMin, dateMax (YYYY-MM-DD), comptes [{account, lib, debit, credit, solde,
// firstDate, lastDate, firstDebitDate}], resultat, capital, bilanOuverture {creancesClients, …, notes},
// biens, immobilisationsLiees (works and furniture), prets, titres, associes, soldesComptesOuverture
// (detailed openings), nonMappes [{account, lib, solde}]}. Stub ids end with four random base-36 characters.
// `session` gives the company's partners (societe.associes) the partner lines are matched with.
Json fecTakeover(const FecRead& read, const store::Record& session, ids::Rng& rng);

// ---------------------------------------------------------------------------------------------------------
// Writing.
//
// The FEC holds the validated books of the year, the same lines the trial balance adds up: the opening
// (as the balance opens the year), the validated bank-line entries of every bank account and the validated
// ODs (numbered as the journal screen numbers them, or by their own `ecNum`), then the computed lines
// (depreciation, accrued interest and its reversal) as further OD entries. Entries not validated are not
// in the books and not in the FEC; an entry of fewer than two lines is no entry and is left out. A line
// carrying both a debit and a credit is written on one side, net, so every per-account balance of the FEC
// equals the trial balance's.

enum class FecEncoding { utf8, iso885915 };

struct FecWriteOptions {
  std::optional<std::string> validDate;    // of the opening block (YYYYMMDD or YYYY-MM-DD); else the start
  FecEncoding encoding = FecEncoding::utf8;  // ISO 8859-15: characters it lacks become "?"
  ledger::ComputedLineHooks hooks = ledger::installedComputedLines();
  std::optional<std::string> instantDate;  // passed to the computed lines; none: the whole year
};

struct FecWriteResult {
  std::string content;
  int count = 0;                 // entries written, the opening block counting for one
  bool openingWritten = false;
  bool openingUnbalanced = false;  // the opening was left out: its debit and credit differ
  double openingGap = 0;           // opening debit minus credit when left out
  Json toJson() const;             // {count, openingWritten, openingUnbalanced, openingGap} (no content)
};

FecWriteResult writeFec(const store::Record& session, const ledger::YearWindow& window, const FecWriteOptions& options = {});

// "{siren}FEC{end}.txt", "_PROVISOIRE" before ".txt" when the year is not declared; "XXXXXXXXX" without a
// SIREN. Only the SIREN's digits are kept.
std::string fecFileName(std::string_view siren, std::string_view endYyyymmdd, bool provisional);
// The name a year's FEC export is saved under: the company's SIREN and the year's end, provisional (the
// export is written before the declaration).
std::string fecExportFileName(const store::Record& session, const ledger::YearWindow& window);

}  // namespace corvanel::import
