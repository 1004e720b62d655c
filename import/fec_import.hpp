#pragma once
// Taking books kept elsewhere from a FEC: the file read and planned once (what the dialog shows before
// anything is written), the import applied as one change, and the lots it leaves (each import is one lot
// that can be removed).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "import/fec.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/context.hpp"
#include "store/workspace.hpp"

namespace corvanel::import {

// The trial balance of a FEC straight from the file, with the file's own checks. Amounts are added in
// cents, so a million lines add up exactly.
struct FecAccountTotal {
  std::string_view account, lib;  // views into the read file
  std::int64_t debitCents = 0, creditCents = 0;
};
struct FecUnbalanced {
  std::string_view journalCode, ecritureNum;
  FecDate date = 0;
  std::int64_t gapCents = 0;  // debit minus credit
};
struct FecBalance {
  std::vector<FecAccountTotal> accounts;  // in account order
  std::int64_t debitCents = 0, creditCents = 0;
  std::vector<FecUnbalanced> unbalanced;  // entries (journal code, number, date) whose lines do not balance
  std::size_t nbLines = 0, nbEntries = 0;
  bool ok() const { return unbalanced.empty() && debitCents == creditCents; }
};
// Holds views into `read`, which must outlive it.
FecBalance fecBalance(const FecRead& read);
// The same balance built line by line (with scanFec), so a file of any size is summed without keeping its lines.
class FecBalancer {
 public:
  // `expectedLines` sizes the entry table once (a file of n lines holds at most n entries; growing a large
  // table costs more than counting the lines).
  explicit FecBalancer(std::size_t expectedLines = 0);
  void add(const FecLine& line);  // the line's text must outlive the balance
  FecBalance finish();

 private:
  // One entry (journal code, number, date): open addressing in one array of slots, met once per run of the
  // entry's lines. The journal is an index into journals_, which holds few codes.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t order = 0;  // 1-based rank of first appearance; 0 is an empty slot
    const char* number = nullptr;
    std::uint32_t numberSize = 0;
    std::uint32_t journal = 0;
    std::int64_t gapCents = 0;
    FecDate date = 0;
  };
  Slot& entry(std::uint32_t journal, std::string_view number, FecDate date);
  std::uint32_t journalIndex(std::string_view code);
  void grow();

  FecBalance out_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> journals_;
  std::unordered_map<std::string_view, std::uint32_t> journalIndex_;
  std::vector<Slot> slots_;
  std::uint32_t nbEntries_ = 0;
  Slot* current_ = nullptr;
};

struct FecPrepared {
  std::string fileName;
  FecRead read;
  FecGrouping grouping;
  FecPlan plan;
  // What the dialog "Import FEC — {file}" shows: {title, subtitle, summary [lines], journaux, rejets [lines],
  // nonLues {nb, titre, lignes ["Ligne 4 : date invalide « 20250230 »."], nbEcritures, ecritures}, collision, alerts [{text, detail?, lines?}], balance {classes: [{classe, label, comptes: [{account, lib,
  // debit, credit, solde}], debit, credit, solde}], debit, credit, solde}, doubleOpening (bool),
  // report (the plan's figures), refusal (closed years, or null)}.
  Json preview;
};

// The lines of a file not read, each "Ligne {n} : {raison}", and the entries of `skipped` (a plan's) left out
// because one of their lines was not read: {nb, titre, lignes, nbEcritures, ecritures}, the lists cut at 200.
// `titre` is empty when every line was read.
Json fecUnreadSummary(const FecRead& read, const Json& skipped = Json::array());

// Reads (bytes decoded as UTF-8, else windows-1252), groups and plans the import of a FEC into a company.
// Refused "FEC illisible" with the first six reader errors when no line could be kept.
Result<std::shared_ptr<const FecPrepared>> prepareFecImport(std::string bytes, const std::string& fileName,
                                                            const store::Record& session);

struct FecImportOutcome {
  store::Workspace workspace;
  std::string undoLabel;          // Import FEC « {file} » — {n} écriture(s), {m} op. bancaire(s)
  std::string selectedAccountId;  // the account created by the import, else the first one
  std::string fecImportId;
  int nbEcritures = 0, nbOpsBancaires = 0, nbOds = 0, nbAnComptes = 0;
  int nbRejets = 0;  // entries of the file not imported (unbalanced, or missing an unread line)
  Json nonLues;      // the lines of the file not read, as the preview lists them ({nb, titre, lignes, …})
  Json toJson() const;  // every field except the workspace
};

// Transcription of the whole file: bank movements with their entries, journal entries, opening amounts added
// to the active year's opening (marked as entered by hand), missing chart accounts, new bank accounts.
// Refused when any entry falls in a closed fiscal year, and when the plan was made on other books (the
// caller plans again). Entries go through the entry writer with via "import".
Result<FecImportOutcome> applyFecImport(const store::Workspace& ws, const std::string& sessionId,
                                        const FecPrepared& prepared, const ledger::Author& author,
                                        const ledger::OpContext& ctx);
// The same as one change of the books, kept in the undo history under the outcome's label.
Result<FecImportOutcome> applyFecImportChange(store::Context& ctx, const std::string& sessionId,
                                              const FecPrepared& prepared, const ledger::Author& author);

// The lots of FEC imports of a company: [{fecImportId, nbOpsBancaires, nbOds, label}] where label is
// "Import FEC — {b} opération{s} bancaire{s}, {o} OD".
Json fecLots(const store::Record& session);

// Removes a lot: its journal entries, and its bank entries with their transactions. Refused, titled "Ce lot
// d'import FEC ne se vide pas", when one of them is dated in a closed year. Undo label "Retrait d'un lot
// d'import FEC".
Result<store::Workspace> removeFecLot(const store::Workspace& ws, const std::string& sessionId,
                                      const std::string& fecImportId, const ledger::Author& author,
                                      const ledger::OpContext& ctx);
inline constexpr const char* kRemoveLotUndoLabel = "Retrait d'un lot d'import FEC";

}  // namespace corvanel::import
