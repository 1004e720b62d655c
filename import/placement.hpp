#pragma once
// Placing a parsed statement into a company's books: which account it goes to, what is already there, the
// shift out of closed years, the overlap with lines imported from a FEC, and the merges themselves (file
// import and connector synchronisation). Operations take the workspace and return the next one with an
// outcome record; every entry change goes through the entry writer with via = "import".
//
// Records are JSON as stored: a statement {bank, period, balance, balanceDate, currency, transactions},
// a transaction {fitid, type, date (YYYYMMDD), amount, name, memo, dateReelle?}.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/categorise.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/context.hpp"
#include "store/workspace.hpp"

namespace corvanel::import {

using ledger::Author;
using ledger::OpContext;

// "s" when the count exceeds 1.
std::string pluralS(long long n);

// ---------------------------------------------------------------------------------------------------------
// Before the import: another company holding the file, the suggested account.

struct DuplicateHit {
  std::string sessionId;
  std::string societe;  // the other company's denomination, else its session id
  std::string accountLabel;
  int overlap = 0;
  int incoming = 0;
  Json toJson() const;  // {sessionId, societe, accountLabel, overlap, incoming}
};
// The other company whose bank account already holds most of these transactions (identity fitid + cents;
// at least 10 shared and 60 % of the incoming ones), or none.
std::optional<DuplicateHit> detectDuplicateCompany(const store::Workspace& ws, const std::string& activeId,
                                                   const Json& transactions);

struct TargetSuggestion {
  std::string accountId;
  bool exact = false;   // same bank code and account number ("Match exact"), else same bank ("Même banque")
  Json toJson() const;  // {accountId, exact}
};
std::optional<TargetSuggestion> suggestTarget(const Json& bankAccounts, const Json& statement);

// The active fiscal year's bounds as YYYYMMDD, when it has both dates.
std::optional<std::pair<std::string, std::string>> activeYearBounds(const store::Record& session);
// The transactions dated within the bounds (YYYYMMDD text comparison, bounds included).
Json limitToBounds(const Json& transactions, const std::pair<std::string, std::string>& bounds);

enum class Strategy { add, replace };
const char* strategyName(Strategy s);                 // "add", "replace"
std::optional<Strategy> strategyFrom(std::string_view s);

// The first-account prompt ("Nommer votre compte bancaire"): everything the dialog shows.
struct FirstAccountPrompt {
  std::string compte;         // allocated 512xxx
  std::string bankName;       // the statement's bank name
  bool unknownBank = false;   // empty name or "Banque " + digit
  std::string bankLine;       // "• Banque détectée : …" without the bullet prefix text
  std::string accountNumber;  // may be empty
  int count = 0;
  std::string prefill;      // the bank name unless unknown
  std::string placeholder;  // "Ex : BNP Compte courant" or "Ex : {bank name}"
  std::string message;      // the whole message with its three bullets
  Json toJson() const;      // {title, compte, bankName, unknownBank, accountNumber, count, prefill, placeholder, message}
};
FirstAccountPrompt firstAccountPrompt(const store::Record& session, const Json& statement);

// The target dialog's summary for a target: an existing account id, or empty for a new account.
struct TargetPreview {
  std::string accountId;  // empty: new account
  Strategy strategy = Strategy::add;
  bool limited = false;     // the fiscal-year limit applies (asked and the year has both dates)
  int total = 0;            // file transactions considered (after the limit)
  int horsPeriode = 0;      // file transactions outside the fiscal year (counted whether the limit is on or not)
  int nouvelles = 0;        // new for "add" (fitid equality alone), all for "replace" and a new account
  int dejaPresentes = 0;    // "add": fitid already in the account
  int ecrituresSupprimees = 0;  // "replace": entries of the account whose line would vanish
  int valideesSupprimees = 0;   // … of which validated
  std::string header;       // "Fichier : {bank} · n° {account} · période {period} · {count} transaction{s}"
  std::string summary;      // the text after "À importer :"
  std::string horsPeriodeText;  // "{n} transaction{s} hors période seront ignorée{s}." when limited and n > 0
  std::string replaceWarning;   // replace with validated entries removed: the confirmation text
  Json toJson() const;
};
Result<TargetPreview> previewTarget(const store::Record& session, const Json& statement, const std::string& accountId,
                                    Strategy strategy, bool limitToYear);

// ---------------------------------------------------------------------------------------------------------
// Pure rules.

// The transaction unchanged (open year), a copy dated the first day of the next open fiscal year with its
// real date kept in dateReelle, or none when no open fiscal year follows the closed one.
std::optional<Json> shiftOutOfClosedYear(const Json& closedExercises, const Json& exercises, const Json& tx);

struct FecOverlap {
  Json ofx;
  Json fec;
  int deltaDays = 0;
  std::size_t ofxIndex = 0;  // positions in the lists compared
  std::size_t fecIndex = 0;
};
struct FecOverlaps {
  std::vector<FecOverlap> overlaps;
  std::string periodeMin, periodeMax;  // YYYYMMDD, empty when nothing matched
  int sansFitid = 0;                   // incoming lines without fitid
  int count() const { return static_cast<int>(overlaps.size()); }
  Json toJson() const;  // {overlaps: [{ofx, fec, deltaDays}], count, periode: {min, max}, sansFitid}
};
// Incoming lines against the account's "FEC-" lines: same cents, at most `toleranceDays` whole days apart,
// nearest first (first found on ties), each existing line used once.
FecOverlaps findFecOverlaps(const Json& incoming, const Json& existing, int toleranceDays = 3);
// The overlap dialog's text ("{count} opération{s} de ce relevé OFX correspond{ent} …").
std::string fecOverlapMessage(const FecOverlaps& o, const std::string& accountLabel);

struct MergedBalance {
  Json balance;  // number rounded to cents, or null
  std::string balanceDate;
  Json toJson() const;  // {balance, balanceDate}
};
// The incoming balance wins unless unreadable or dated before the current one (text order, empty first).
MergedBalance mergeBalance(const Json& current, const Json& incoming);

// The first partner of `associes` whose every name word (two letters or more) occurs in
// "{name} {memo}", upper-cased without accents. A name without such a word matches nothing.
std::optional<std::string> matchPartner(const Json& associes, const Json& transaction);
// The partner's name as stored (`name`, trimmed).
std::string partnerName(const Json& associe);

// The lines nobody booked categorised again with today's rules, 455 entries named after the partner.
Result<ledger::RecategoriseReport> recategoriseLines(const store::Workspace& ws, const std::string& sessionId,
                                                     const Author& author, const OpContext& ctx);
// A change of the rule list followed, in the same change, by the pass over the lines nobody booked.
enum class RuleEditKind {
  add,
  edit,
  remove,
  reorder,
  none,  // the pass alone
};
struct RuleEdit {
  RuleEditKind kind = RuleEditKind::none;
  std::string ruleId;              // edit, remove
  ledger::NewRule rule;            // add, edit
  std::vector<std::string> order;  // reorder: every user rule's id once
};
// The undo step's name, from the rule as the form gave it (its label, else its words or pattern) or, for a
// removal, as the books hold it.
std::string ruleEditUndoLabel(const store::Record& session, const RuleEdit& edit);
struct RuleChange {
  store::Workspace workspace;
  std::string ruleId;               // add: the new rule's id
  ledger::RecategoriseReport pass;  // what the pass did and the patterns it could not finish
  std::string undoLabel;            // ruleEditUndoLabel, on the books before the edit
};
Result<RuleChange> changeRules(const store::Workspace& ws, const std::string& sessionId, const RuleEdit& edit,
                               const Author& author, const OpContext& ctx);
// The same as one change of the books, kept in the undo history under ruleEditUndoLabel.
Result<RuleChange> changeRulesChange(store::Context& ctx, const std::string& sessionId, const RuleEdit& edit,
                                     const Author& author);
// A rule proposed from a manual choice, accepted (see ledger::acceptRuleProposal), partners named.
Result<ledger::AcceptedProposal> acceptRuleProposalWithPartners(const store::Workspace& ws,
                                                                const std::string& sessionId,
                                                                const std::string& lineKey, const std::string& account,
                                                                const Author& author, const OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// Operations.

// Lines that joined the books in no fiscal year: no screen shows them until their year exists.
struct OutsideYears {
  int count = 0;
  std::string from, to;  // YYYYMMDD, first and last of them
  std::string message;
  // The missing year holding the first of them (YYYY-MM-DD, on the company's closing day); empty when
  // such a year would overlap an existing one.
  std::string yearStart, yearEnd, yearLabel;
  Json toJson() const;  // null when count is 0, else {count, du, au, message, exercice: {fiscalYearStart, fiscalYearEnd, label} | null}
};
OutsideYears outsideYears(const store::Record& session, const Json& transactions);

// What a placement did. The caller records the undo step under `undoLabel`.
struct PlacementOutcome {
  store::Workspace workspace;
  std::string accountId;
  std::string accountLabel;
  bool created = false;
  int added = 0;             // transactions that joined the account
  int skipped = 0;           // already present
  int shifted = 0;           // S: moved to the first day of the next open fiscal year
  int dropped = 0;           // D: closed year with no open year after it
  int renamed = 0;           // newcomers given a derived fitid ("{fitid}-2", …) to keep entry keys apart
  int entriesAdded = 0;      // proposed entries written
  int entriesMoved = 0;      // replaced FEC lines whose entry moved to the OFX line
  int entriesRemoved = 0;    // entries deleted (replace)
  int validatedRemoved = 0;  // … of which validated
  std::string undoLabel;
  std::string selectedAccountId;  // the account that becomes the selected one on screen
  std::string closedYearTitle;    // "Exercice clôturé" when S or D is not zero
  std::vector<std::string> closedYearLines;
  OutsideYears horsExercice;
  std::vector<ledger::RuleIssue> ruleIssues;  // patterns cut by the work limit while categorising
  // How the file was read (OfxRead::reportJson: lines not read and warnings), null for a statement that
  // came from elsewhere; `unread` counts its lines not read.
  Json fileReport;
  int unread = 0;
  Json toJson() const;  // every field except the workspace, in camelCase (fileReport as "lecture")
};
// Attaches how the file was read to what its placement did.
void attachFileReport(PlacementOutcome& outcome, Json report);

// How a new account's label falls back when nothing is typed.
enum class LabelRule {
  firstAccount,  // the first-account prompt: "Compte {n}" for an unknown bank, else the bank name
  newAccount,    // "+ Nouveau compte": the bank name, else "Compte {n}"
};
Result<PlacementOutcome> createAccountFromStatement(const store::Workspace& ws, const std::string& sessionId,
                                                    const Json& statement, const std::string& typedLabel,
                                                    LabelRule rule, bool limitToYear, const Author& author,
                                                    const OpContext& ctx);

// The bank lines of the active fiscal year (one account, or all with `account` empty) as an OFX file, and the
// name it is saved under: the company's and the year's end (else the statement's, else today). Refused
// "Export OFX impossible" when the period holds no line.
struct OfxExport {
  std::string content;
  std::size_t count = 0;
  std::string fileName;
};
Result<OfxExport> exportOfx(const store::Record& session, const std::string& account, const std::string& todayYmd);

// Renames a bank account (what its tab shows); the chart's "Banque - {name}" label of its ledger account follows
// when it still carries the name given at import.
Result<store::Workspace> renameBankAccount(const store::Workspace& ws, const std::string& sessionId,
                                           const std::string& accountId, const std::string& name);

// Merge into an existing account. `preselected`: the transactions to consider instead of the file's (the
// "Garder la ligne FEC" choice).
Result<PlacementOutcome> mergeStatement(const store::Workspace& ws, const std::string& sessionId,
                                        const std::string& accountId, const Json& statement, Strategy strategy,
                                        bool limitToYear, const std::optional<Json>& preselected,
                                        const Author& author, const OpContext& ctx);

// The overlap of a file with an existing account's FEC lines (after the fiscal-year limit).
Result<FecOverlaps> fecOverlapsFor(const store::Record& session, const std::string& accountId, const Json& statement,
                                   bool limitToYear);

// "Remplacer la ligne FEC par la ligne OFX": the matched FEC lines leave, their entries move to the OFX
// lines' keys with meta.replacedFromFec. Refused whole when a matched line on either side is in a closed year.
Result<PlacementOutcome> replaceFecLines(const store::Workspace& ws, const std::string& sessionId,
                                         const std::string& accountId, const Json& statement, bool limitToYear,
                                         const Author& author, const OpContext& ctx);

enum class OverlapChoice { replaceFec, keepFec, keepAll };
std::optional<OverlapChoice> overlapChoiceFrom(std::string_view s);  // "remplacer", "garder-fec", "tout-garder"
// The overlap dialog's three choices.
Result<PlacementOutcome> resolveFecOverlap(const store::Workspace& ws, const std::string& sessionId,
                                           const std::string& accountId, const Json& statement, bool limitToYear,
                                           OverlapChoice choice, const Author& author, const OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// The import conversation: given the statement, where it goes and the answers so far, the next question to
// ask, or the placement. The page and the command line ask the same questions in the same order; each says
// them in its own words.

struct StatementAnswers {
  std::string accountId;      // the account it goes to; empty: a new account (unless matchAccount)
  bool matchAccount = false;  // no account named: the one of the same bank and number (a new one when there is
                              // no account yet), asked when none matches exactly
  std::string newLabel;       // a new account's typed label
  std::optional<LabelRule> labelRule;  // none: the first-account rule when the company has no account yet
  Strategy strategy = Strategy::add;
  bool limitToYear = false;
  bool otherCompanyConfirmed = false;    // another company holds the statement: import it here anyway
  std::optional<OverlapChoice> overlap;  // the answer to lines already imported from a FEC
  bool removalConfirmed = false;         // the overwrite may remove checked entries
};

enum class StatementQuestionKind {
  otherCompany,    // another company already holds most of these lines
  target,          // no account matches the statement exactly
  overlap,         // lines of the account imported from a FEC look like lines of the file
  confirmRemoval,  // the overwrite removes checked entries
};

struct StatementQuestion {
  StatementQuestionKind kind = StatementQuestionKind::target;
  std::optional<DuplicateHit> otherCompany;    // otherCompany
  std::optional<TargetSuggestion> suggestion;  // target: an account of the same bank, when there is one
  FecOverlaps overlaps;                        // overlap
  std::string accountLabel;                    // overlap: the account as its tab names it
  TargetPreview removal;                       // confirmRemoval: what the overwrite removes
  // The page's answer: {outcome: "overlap", overlap: {count, periode, sansFitid, accountLabel, message}},
  // {outcome: "confirm-removal", removal: {validated, entries, message}}, {outcome: "other-company", duplicate}
  // or {outcome: "target", suggestion}.
  Json toJson() const;
};

struct StatementStep {
  std::optional<StatementQuestion> question;  // asked: nothing is placed
  PlacementOutcome placed;
  std::string matchedAccount;         // the account matchAccount found (also when a question follows)
  std::optional<FecOverlaps> overlap;  // the overlap the answer resolved
};

Result<StatementStep> importStatement(const store::Workspace& ws, const std::string& sessionId, const Json& statement,
                                      const Json& fileReport, const StatementAnswers& answers, const Author& author,
                                      const OpContext& ctx);
// The same as one change of the books, kept in the undo history under the label the placement names ("Import
// OFX" by default); a question leaves the books and the history as they were.
Result<StatementStep> importStatementChange(store::Context& ctx, const std::string& sessionId, const Json& statement,
                                            const Json& fileReport, const StatementAnswers& answers,
                                            const Author& author);

// Fills associeName on every entry with a 455 line and no partner name (after partners or lines change).
struct PartnerRefresh {
  store::Workspace workspace;
  int updated = 0;
};
Result<PartnerRefresh> refreshPartnerNames(const store::Workspace& ws, const std::string& sessionId,
                                           const Author& author, const OpContext& ctx);

// ---------------------------------------------------------------------------------------------------------
// Connector synchronisation.

struct ConnectorResult {
  std::string provider;
  std::string externalId;
  Json statement;
  std::string iban;
  // {provider, externalId, statement, iban?}, or a statement carrying provider and externalId itself.
  static std::optional<ConnectorResult> fromJson(const Json& j);
};

struct SyncAccountLine {
  std::string label;
  int nouveaux = 0;
  int total = 0;
  bool cree = false;
};
// A connector's transaction kept out of the books (impossible date, amount not a finite number of cents).
struct SyncUnread {
  std::string provider;
  std::string fitid;
  std::string date;
  std::string motif;
};
struct SyncReport {
  int totalNouveaux = 0;
  int totalDoublons = 0;
  std::vector<SyncAccountLine> comptes;
  std::vector<DuplicateHit> ignoresAutreSociete;
  std::vector<SyncUnread> nonLues;
  // {totalNouveaux, totalDoublons, comptes: [{label, nouveaux, total, cree}], ignoresAutreSociete,
  //  nonLues: [{provider, fitid, date, motif}]}
  Json toJson() const;
};
struct SyncOutcome {
  store::Workspace workspace;
  SyncReport report;
  bool changed = false;
  std::string undoLabel;  // "Synchronisation Qonto ({n} opération{s})" when changed
  std::string selectedAccountId;
  Json toJson() const;  // {report, changed, undoLabel, selectedAccountId}
};
Result<SyncOutcome> mergeConnectorResults(const store::Workspace& ws, const std::string& sessionId,
                                          const std::vector<ConnectorResult>& results,
                                          const std::string& timestampIso, const Author& author,
                                          const OpContext& ctx);

}  // namespace corvanel::import
