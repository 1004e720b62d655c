#pragma once
// Categorisation: the proposed entry of a bank line, from the company's loans, its own rules (`rules`) and
// the built-in packs; the pass that categorises again the lines nobody booked; the rule tester; adding and
// removing a user rule.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "ledger/regex.hpp"
#include "store/workspace.hpp"

namespace corvanel::ledger {

// ---------------------------------------------------------------------------------------------------------
// Built-in packs: rules {id, pattern, flags "i", account, label[, sens][, exclureMouvements][, arbitrage]
// [, aPreciser]}. A rule marked aPreciser books on a holding account to be sorted later: it applies only
// when no other built-in rule of the company's packs matches (user rules and loans still go first).

struct RulePack {
  std::string id;        // socle | immobilier | commercial
  std::string title;     // "Socle commun", "Immobilier", "Activité commerciale"
  std::string subtitle;  // shown under the group title
  Json rules;
};
const RulePack& sharedRulePack();
// The pack named by a regime's defaultRulesPack: "commercial" gives the commercial pack, anything else the
// real-estate pack.
const RulePack& regimeRulePack(std::string_view defaultRulesPack);
// The regime pack of a company (from societe.regimeId).
const RulePack& companyRulePack(const store::Record& session);

// ---------------------------------------------------------------------------------------------------------
// Categorising.

// A pattern that stopped on the work bound: reported to the user, the rule being taken as not matching.
struct RuleIssue {
  std::string ruleId;  // a rule id, or "pret:{loan id}" for a loan pattern
  std::string pattern;
  std::string message;  // French
  Json toJson() const;  // {ruleId, pattern, message}
};

// The loans, user rules and packs of one company, compiled once and used for many lines. Holds pointers
// into `session`, which must outlive it. Not shared between threads.
class Categoriser {
 public:
  explicit Categoriser(const store::Record& session);
  explicit Categoriser(Json&&) = delete;  // would dangle
  ~Categoriser();
  Categoriser(const Categoriser&) = delete;
  Categoriser& operator=(const Categoriser&) = delete;

  // The proposal for `transaction` ({name, memo, amount, type, …}) of the bank account whose ledger account
  // is `bankCompte` (512000 when empty): {label, lines, validated: null[, linkedPretId][, bienId][, lotId]
  // [, meta: {arbitrageNature}]}, or none.
  std::optional<Json> categorise(const Json& transaction, std::string_view bankCompte);

  // Patterns that hit the work bound so far, one per rule.
  const std::vector<RuleIssue>& issues() const { return issues_; }

 private:
  struct Compiled;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<RuleIssue> issues_;
};

// One line on its own (import calls it line by line; patterns are kept compiled between calls).
std::optional<Json> categorizeBankLine(const store::Record& session, const Json& transaction, std::string_view bankAccountId,
                                       std::string_view bankCompte);

// The charge-or-asset question attached to a proposal of a rule carrying `arbitrage`, or null when the
// amount stays at or below the threshold: {nature, montant, base, seuil, seuilLegal, question, critere,
// notice, fondement, compteImpute: "615000", options: [{id, label}], ruleId}. Furniture is compared without
// its VAT at `tvaRate` percent (the rule's, 20 unless it names one).
Json arbitrageQuestion(std::string_view nature, double amount, std::string_view ruleId, double tvaRate = 20);

// ---------------------------------------------------------------------------------------------------------
// The label of a bank-line entry, as the journal, the general ledger and the FEC show it.

// A rule writes its own label on the entries it proposes ("Loyer perçu", "Impôts (à préciser)"): that label
// says which counterpart the rule chose, the bank line's text says which line it is. The label shown joins
// the two, "{entry label} — {bank text}"; either alone when the other is empty or already holds it. An entry
// label that is a rule's label naming none of the entry's accounts (left by a counterpart changed since) is
// not shown. Computed when the journal is assembled, so entries stored before keep their stored label.
// The bank line's own text: its name, followed by its memo when the memo adds to it (a line read from a
// FEC keeps its piece reference there, which is left out).
std::string bankLineText(const Json& transaction, const Json& entry);
class BankEntryLabels {
 public:
  explicit BankEntryLabels(const store::Record& session);  // the user rules, the company's packs and its loans
  std::string shown(const Json& entry, const Json& transaction) const;
  // `label` is a rule's label (or a loan's instalment label) for accounts none of `lines` is on.
  bool stale(std::string_view label, const Json& lines) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> accounts_;  // label → normalised accounts
};

// ---------------------------------------------------------------------------------------------------------
// The pass over the lines nobody booked.

struct RecategoriseReport {
  store::Workspace workspace;
  bool ran = false;                  // false when the company has no user rule
  std::vector<std::string> updated;  // bank-line keys given a proposal
  std::vector<std::string> accountsAdded;  // chart accounts the proposals needed
  std::vector<RuleIssue> issues;
  Json toJson() const;  // {ran, updated, accountsAdded, issues}
};
// Every bank line with no entry with lines and no validated entry gets the proposal of today's rules (an
// entry with lines, validated or not, is never touched; neither is a line dated in a closed year). Runs only
// when the company has at least one user rule. Written by the entry writer with via "regle".
// `partnerOf` names the partner of a line whose proposal posts to a 455 account (stored as associeName);
// partner matching belongs to statement import, which passes its matcher.
using PartnerMatcher = std::function<std::optional<std::string>(const Json& transaction)>;
Result<RecategoriseReport> recategorise(const store::Workspace& ws, const std::string& id, const Author& author,
                                        const OpContext& ctx, const PartnerMatcher& partnerOf = {});

// ---------------------------------------------------------------------------------------------------------
// Rule tester.

struct TestedRule {
  std::string group;  // user | socle | immobilier | commercial
  std::string id, label, account;
  bool matched = false;
  bool blocked = false;  // matched, but the rule applies to the other direction
  bool winner = false;
  std::string error;  // French, when the pattern is invalid or too costly on this text
  Json toJson() const;  // {group, id, label, account, matched, blocked, winner[, error]}
};
struct RuleTest {
  std::vector<TestedRule> rules;  // user rules, then the shared pack, then the regime pack
  std::optional<std::size_t> winner;
  std::string verdict;  // "✓ Appliquée : …" or "Aucune règle ne s'applique → …"
  std::string others;   // "Aussi en correspondance, sans effet : …", empty when none
  Json toJson() const;  // {rules, winner (index or null), verdict, others}
};
// `direction` is "debit" (money out) or "credit" (money in). Loans and exclureMouvements are not
// considered; flags default to "i".
RuleTest testRules(const store::Record& session, std::string_view text, std::string_view direction);

// ---------------------------------------------------------------------------------------------------------
// User rules.

struct NewRule {
  std::string pattern;  // a regular expression; when empty, the one built from `contains`
  std::string account;
  std::string label;  // empty: the chart label of the account ("Échéance prêt" for __SPLIT_LOAN__)
  std::string bienId;
  std::string lotId;  // kept only with a property
  std::string sens;   // "", "debit" or "credit"
  std::string contains = {};  // plain words to look for, used when `pattern` is empty
};
// Appends a rule {id "r_…", pattern, flags "i", account, label[, bienId][, lotId][, sens], par}. Refused
// "Règle incomplète" without pattern or account, "Motif invalide" when the pattern does not compile.
// The caller re-runs recategorise() after it.
Result<std::pair<store::Workspace, std::string>> addRule(const store::Workspace& ws, const std::string& id,
                                                         const NewRule& rule, const Author& author,
                                                         const OpContext& ctx);
// Replaces a user rule's pattern, account, label, direction and tags (same checks as adding); its id and
// place in the list stay.
Result<store::Workspace> editRule(const store::Workspace& ws, const std::string& id, const std::string& ruleId,
                                  const NewRule& rule, const Author& author, const OpContext& ctx);
// Removes a user rule; refused when the id names none.
Result<store::Workspace> removeRule(const store::Workspace& ws, const std::string& id, const std::string& ruleId);
// Puts the user rules in the order of `ruleIds`, which must name each of them once.
Result<store::Workspace> reorderRules(const store::Workspace& ws, const std::string& id,
                                      const std::vector<std::string>& ruleIds);
// The label of a rule, or "" when the id names none (for undo labels).
std::string ruleLabel(const store::Record& session, std::string_view ruleId);
// Undo labels.
std::string addRuleUndoLabel(std::string_view label);     // Ajout règle auto-catégorisation « {label} »
std::string editRuleUndoLabel(std::string_view label);    // Modification règle « {label} »
std::string removeRuleUndoLabel(std::string_view label);  // Suppression règle « {label} »
std::string reorderRulesUndoLabel();                      // Ordre des règles

// The rule list as it will be stored: a rule that is new or whose content changed (the bookkeeping keys
// par, hitCount, lastUsedAt, examples, confidence, stats and updatedAt aside) gets a fresh stamp with via
// "saisie"; an unchanged rule keeps its earlier stamp.
Json stampRuleChanges(const Json& before, Json after, const Author& author, std::string_view atIso);

// ---------------------------------------------------------------------------------------------------------
// A rule proposed from a manual choice.

// The counterpart key of a bank line's name: upper case, banking words (VIR, PRLV, CB, REF, N°…), long
// numbers and day/month fragments removed, separators turned into spaces, at most 30 characters;
// "(sans libellé)" when nothing is left.
std::string counterpartKey(std::string_view name);
inline constexpr const char* kNoCounterpartKey = "(sans libellé)";
// The text with every regular-expression metacharacter escaped, to match itself literally.
std::string escapeRegex(std::string_view s);
// The pattern of a rule written as plain words ("taxe foncière"): trimmed, metacharacters escaped, each
// letter that has accented forms matching all of them ("[eéèêë]"), each run of spaces any run of spaces,
// each apostrophe either apostrophe. Case is left to the rule's flag "i".
std::string containsPattern(std::string_view words);

struct RuleProposal {
  std::string key, lineKey, account, accountLabel;
  int count = 0;  // other lines of the same counterpart the rule will categorise now
  std::string title, message;
  Json toJson() const;  // {key, lineKey, account, accountLabel, count, title, message}
};
// After the user chose `account` for the line `lineKey`: the proposal, when another line has the same
// counterpart key and no user or built-in rule matches the line yet.
std::optional<RuleProposal> proposeRuleFromChoice(const store::Record& session, const std::string& lineKey,
                                                  const std::string& account);

struct AcceptedProposal {
  store::Workspace workspace;
  std::string ruleId;
  std::string key;
  std::string account;               // the chosen account, as the chart names it
  std::vector<std::string> updated;  // lines of the same counterpart given the entry
};
// Appends the rule (the key escaped, flags "i") and gives the simple entry on `account` to every line of
// the same counterpart key that has no entry with lines and is not validated (a line the user already
// booked, by hand or otherwise, stays as it is; so does a line dated in a closed year). Via "regle".
Result<AcceptedProposal> acceptRuleProposal(const store::Workspace& ws, const std::string& id,
                                            const std::string& lineKey, const std::string& account,
                                            const Author& author, const OpContext& ctx,
                                            const PartnerMatcher& partnerOf = {});
// Création règle auto pour « {key} » → {account}
std::string autoRuleUndoLabel(std::string_view key, std::string_view account);

}  // namespace corvanel::ledger
