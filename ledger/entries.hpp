#pragma once
// Journal entries: one entry per bank line (`ecritures`) and the miscellaneous operations (`odManuelles`).
// Each operation builds the next collection and hands it to the entry writer, which refuses closed years,
// stamps the author and appends to the modification log.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"

namespace corvanel::ledger {

// A typed amount: "12,50", "1 234,56" (ordinary, no-break or narrow no-break spaces), "1.234,56", "-3.5",
// "−3,5", "12,50 €". Blank reads as 0; anything else unreadable gives nullopt.
std::optional<double> parseAmount(std::string_view typed);
// A typed amount as the books take it: refused with "Montant illisible : « {texte} »." when unreadable and
// with "Montant au-delà du centime : « {texte} »." when it has a non-zero third decimal (never rounded
// silently). The screens ask this reading while the user types.
Result<double> readAmount(std::string_view typed);

// Normalises typed lines {account, debit, credit, label, compAuxNum, compAuxLib, lotId, itemId, lettrage}:
// account as trimmed text, amounts read (numbers or typed text), a negative amount moved to the other side.
// Other members are kept. Typed text is read by readAmount and refused as it refuses.
Result<Json> readLines(const Json& lines);

// Debit and credit totals of lines, amounts that are not numbers counting as 0.
struct Totals {
  double debit = 0;
  double credit = 0;
  bool balanced() const;  // differ by less than half a cent
};
Totals lineTotals(const Json& lines);

// ---------------------------------------------------------------------------------------------------------
// Bank-line entries.

enum class BankEntryState { brute, preRemplie, comptabilisee };
const char* stateName(BankEntryState s);  // "brute", "pre-remplie", "comptabilisee"
// No entry or no line: brute; lines not validated: pre-remplie; lines and a validation: comptabilisee.
BankEntryState bankEntryState(const Json* entry);

// The two-line entry of a bank line against a counterpart: money in debits the bank, money out credits it,
// both for the absolute amount. The bank account defaults to 512000, the label to the line's name.
Json simpleEntry(const Json& transaction, std::string_view bankCompte, std::string_view counterpart,
                 std::string_view label = {});

struct BankLineView {
  std::string key;  // {bankAccountId}::{fitid}
  std::string date;
  std::string name, memo;
  std::string bankAccountId, bankCompte;
  double amount = 0;
  BankEntryState state = BankEntryState::brute;
  Json entry;  // null when the line has none
  Json toJson() const;
};
// The statement lines inside each bank account's ownership window, by date, with their entries.
std::vector<BankLineView> bankLineViews(const store::Record& session, std::string_view bankAccountId = {});

// What a user recognises of an entry named by its key (a bank line's {account}::{fitid} or an OD's id), as a
// noun phrase for labels and messages: "la ligne du 15/03/2025 « EDF » (-84,20 €)", "l'OD du 31/12/2025
// « Loyer » (1 200,00 €)"; a key that names nothing reads "l'écriture « {key} »".
std::string describeEntry(const store::Record& session, const std::string& key);
// The same, nothing when the key names no bank line and no OD (an entry since deleted).
std::optional<std::string> entryDescription(const store::Record& session, const std::string& key);

// What a refusal to change a checked or closed entry offers instead.
inline constexpr const char* kReversalAdvice =
    "Contre-passer : une OD d'extourne datée, lignes inversées, qui laisse les deux écritures lisibles au grand "
    "livre et au FEC.";

// Special choices of the account picker.
inline constexpr const char* kSplitLoan = "__SPLIT_LOAN__";
inline constexpr const char* kSplitTva = "__SPLIT_TVA__";
inline constexpr const char* kAcquisitionNotaire = "__ACQUISITION_NOTAIRE__";

// Capital, interest and insurance of a loan instalment read from its memo: "CAPITAL AMORTI", "INTERETS"
// (INTÉRÊTS…) and "ASSURANCE", each followed by an optional colon and an amount ("1 234,56", no-break spaces
// too). A missing part is 0.
struct MemoSplit {
  double capital = 0, interest = 0, insurance = 0;
  bool any() const { return capital > 0 || interest > 0 || insurance > 0; }
};
MemoSplit readMemoSplit(const std::string& memo);

// A checked entry is locked like a checked OD: choosing its account, changing its label or lines and
// regenerating it are refused with ECRITURE_CONTROLEE ("retirez le contrôle pour la modifier").

// Chooses the counterpart of a bank line: the simple entry, keeping the partner name and the attached
// documents. `__SPLIT_LOAN__` splits the memo's capital, interest and insurance.
Result<store::Workspace> chooseAccount(const store::Workspace& ws, const std::string& id, const std::string& key,
                                       const std::string& account, const Author& author, const OpContext& ctx);
// Replaces the entry of a bank line (label, lines, tags). The validation is kept as it was (see
// setBankValidation); documents are carried over when the new object lacks them. A checked entry keeps its
// label and lines; what else it carries may change.
Result<store::Workspace> setBankEntry(const store::Workspace& ws, const std::string& id, const std::string& key,
                                      Json entry, const Author& author, const OpContext& ctx);
// Validating refuses an unbalanced entry ("Écriture non équilibrée") and stores today as YYYYMMDD;
// un-validating stores null.
Result<store::Workspace> setBankValidation(const store::Workspace& ws, const std::string& id, const std::string& key,
                                           bool validated, const Author& author, const OpContext& ctx);
// Rebuilds the simple entry from the first line that is not a bank or cash line.
Result<store::Workspace> regenerateBankEntry(const store::Workspace& ws, const std::string& id,
                                             const std::string& key, const Author& author, const OpContext& ctx);
// Deletes the entry of a bank line; refused while it is validated (withdraw the control first).
Result<store::Workspace> deleteBankEntry(const store::Workspace& ws, const std::string& id, const std::string& key,
                                         const Author& author, const OpContext& ctx);

// Answer of a deletion guard: the reason code, the entries involved and the French message.
struct Guard {
  bool allowed = false;
  std::string reason;
  std::vector<std::string> entries;
  std::string message;
  Json toJson() const;  // {allowed, reason, entries, message}
};

// Removing a statement line: cloture, comptabilisee, rattachee, or allowed as artefact-import.
Guard statementLineRemovalGuard(const store::Record& session, std::string_view key);
// The line leaves its bank account's statement and its entry is deleted.
Result<store::Workspace> removeStatementLine(const store::Workspace& ws, const std::string& id,
                                             const std::string& key, const Author& author, const OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// ODs.

// Sources whose ODs only their module writes, replaces or removes.
bool isModuleSource(std::string_view source);

// The ODs screen's list: `filter` "brouillons" (drafts), "controlees" (checked), "exercice" (dated in the
// active year), anything else all; `search` matches label and piece reference without case or accents.
// Newest first, each with `module` (written by its module only), and the totals of the lines listed.
struct OdList {
  std::vector<Json> ods;
  double totalDebit = 0, totalCredit = 0;  // rounded to cents
  Json toJson() const;                     // {ods, totalDebit, totalCredit}
};
OdList listOds(const store::Record& session, std::string_view filter, std::string_view search);

// A blank OD: today clamped into the active fiscal year, journal OD, two empty lines, not validated.
Json newOd(const store::Record& session, const OpContext& ctx);
// Where an OD comes from when the engine writes it (an imported invoice, a module): its source and meta,
// which the fields typed by a user never set.
struct OdOrigin {
  std::string source;
  Json meta;
};
// Appends a new OD; `fields` may preset date, label, pieceRef, journal and lines. Returns its id.
Result<std::pair<store::Workspace, std::string>> addOd(const store::Workspace& ws, const std::string& id, Json fields,
                                                       const Author& author, const OpContext& ctx,
                                                       const OdOrigin& origin = {});
// Edits date, label, pieceRef, journal or lines of an OD that is not validated.
Result<store::Workspace> updateOd(const store::Workspace& ws, const std::string& id, const std::string& odId,
                                  Json fields, const Author& author, const OpContext& ctx);
// Deletes an OD that is not validated and not written by a module, with the ODs paired with it
// (meta.contrePassationOdId, meta.parentOdId).
Result<store::Workspace> deleteOd(const store::Workspace& ws, const std::string& id, const std::string& odId,
                                  const Author& author, const OpContext& ctx);

// The checks before validating an OD, in order; the last one (date outside the active year) asks for a
// confirmation instead of refusing.
struct OdCheck {
  std::optional<Refusal> refusal;
  bool needsConfirmation = false;
  std::string confirmTitle, confirmMessage;
};
OdCheck checkOdValidation(const store::Record& session, const Json& od);

inline constexpr const char* kConfirmOutsideYear = "CONFIRMATION_HORS_EXERCICE";
// Validating stores now as an ISO timestamp; without `confirmedOutsideYear` an OD dated outside the active
// year is refused with code CONFIRMATION_HORS_EXERCICE and the confirmation's title and message.
Result<store::Workspace> setOdValidation(const store::Workspace& ws, const std::string& id, const std::string& odId,
                                         bool validated, bool confirmedOutsideYear, const Author& author,
                                         const OpContext& ctx);

// Reversal (extourne): a dated OD with the lines swapped. Returns the reversal's id.
Result<std::pair<store::Workspace, std::string>> reverseOd(const store::Workspace& ws, const std::string& id,
                                                           const std::string& odId, std::optional<std::string> date,
                                                           const Author& author, const OpContext& ctx);

// Removing an OD from a module screen: cloture, regeneration (allowed), sans-remplacement, source-manuelle.
Guard odRemovalGuard(const store::Record& session, const Json& od, bool replacedByModule);

// Validation of many entries at once: bank-line keys and OD ids alike, each through its own checks. With no
// key, every entry with lines not yet validated. An OD dated outside the active year is refused (it needs
// a confirmation of its own).
struct ValidationReport {
  store::Workspace workspace;
  std::vector<std::string> validated;
  std::vector<std::pair<std::string, Refusal>> refused;
  Json toJson() const;  // {validated: [...], refused: [{key, code, title, message}]}
};
ValidationReport validateMany(const store::Workspace& ws, const std::string& id, const std::vector<std::string>& keys,
                              const Author& author, const OpContext& ctx);
// Validating or un-validating many bank lines, each as setBankValidation would; a line already in the state
// asked counts as done. Both write each collection once, whatever the number of keys.
ValidationReport setBankValidations(const store::Workspace& ws, const std::string& id,
                                    const std::vector<std::string>& keys, bool validated, const Author& author,
                                    const OpContext& ctx);

}  // namespace corvanel::ledger
