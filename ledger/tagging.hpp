#pragma once
// Automatic tagging of bank-line entries with a property, a loan and a rental unit, from the user rules,
// the loans' patterns and numbers, and keyword indexes built from the properties and loans; and the
// property-rule proposals made when the user attaches a line to a property.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/workspace.hpp"

namespace corvanel::ledger {

// ---------------------------------------------------------------------------------------------------------
// Keyword indexes: token -> owner id. Tokens are words of 5 characters or more (upper case, accents
// removed) that are not stop words and belong to exactly one owner.

using KeywordIndex = std::map<std::string, std::string>;
// From each property's label, adresse, address and learnedKeywords.
KeywordIndex propertyKeywordIndex(const store::Record& session);
// From the label, numero, contractNumber and learnedKeywords of the loans without a pattern (the others are
// found by their pattern); words of the bank accounts' labels are dropped (a loan label naming its bank would
// otherwise claim every line that names the bank).
KeywordIndex loanKeywordIndex(const store::Record& session);

// ---------------------------------------------------------------------------------------------------------
// Tagging.

struct Tags {
  std::string bienId, linkedPretId, lotId;  // what the entry should carry (its own values included)
};

// The user rules, loans, properties and indexes of one company, read once for many entries. Holds pointers
// into `session`, which must outlive it.
class Tagger {
 public:
  explicit Tagger(const store::Record& session);
  explicit Tagger(Json&&) = delete;  // would dangle
  ~Tagger();
  Tagger(const Tagger&) = delete;
  Tagger& operator=(const Tagger&) = delete;

  // Some user rule carries bienId or lotId, some loan a property, or an index is not empty.
  bool active() const;
  // The tags of an entry of `transaction` ({name, memo, …}), in six steps: the linked loan's property; the
  // first user rule with bienId matching; the first loan whose pattern matches; the loan found by its
  // numbers, else by the loan index; the property index; the rental unit of the first user rule with
  // lotId matching. An entry's own bienId, linkedPretId and lotId are kept.
  Tags tag(const Json& transaction, const Json& entry) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tags every bank-line entry of `ecritures` (keys "{bankAccountId}::{fitid}" naming a line of
// session.bankAccounts[].parsed.transactions), when the tagger is active. Entries of lines dated in a closed
// year are left alone. Returns how many entries changed.
int tagEntries(const store::Record& session, Json& ecritures);
// The same over the stored entries and those a change holds (`changed`, by key, taking their place): an
// entry whose tags change joins `changed`.
int tagEntries(const store::Record& session, const Json& stored, std::map<std::string, Json>& changed);

// ---------------------------------------------------------------------------------------------------------
// Proposals when the user attaches a bank line to a property.

// The longest number of 6 digits or more of the line's memo and name that also occurs in another bank line
// (at most 5 tried, longest first).
std::optional<std::string> sharedLineNumber(const store::Record& session, std::string_view lineKey);

struct PropertyRuleProposal {
  enum class Kind { extendRule, numberRule };
  Kind kind = Kind::extendRule;
  std::string bienId;
  std::string ruleId;  // extendRule: the user rule to tag
  std::string number;  // numberRule: the pattern of the new rule
  std::string account, label;  // numberRule: the line's counterpart account and label
  std::string message;  // "Étendre la règle « … » à « … » ?" / "Créer une règle « … » → « … » ?"
  Json toJson() const;  // {kind: "etendre" | "creer", bienId, ruleId, number, account, label, message}
};
// Extends the first user rule without bienId that matches the line and at least one other line; else
// proposes a rule on the line's shared number, when the line's entry has a counterpart account; else none.
std::optional<PropertyRuleProposal> propertyRuleProposal(const store::Record& session, std::string_view lineKey,
                                                         std::string_view bienId);

// Accepting: the rule's bienId set (with a fresh stamp).
Result<store::Workspace> acceptExtendRule(const store::Workspace& ws, const std::string& id, const std::string& ruleId,
                                          const std::string& bienId, const Author& author, const OpContext& ctx);
// Accepting: a user rule appended with the number as pattern, the line's counterpart account and label, and
// the property. Refused when the line has no counterpart account yet.
Result<store::Workspace> acceptNumberRule(const store::Workspace& ws, const std::string& id, const std::string& lineKey,
                                          const std::string& number, const std::string& bienId, const Author& author,
                                          const OpContext& ctx);
// Undo labels of the two acceptances.
std::string extendRuleUndoLabel(std::string_view ruleLabel);  // Ajout bien sur règle « {label} »
std::string numberRuleUndoLabel(std::string_view number);     // Création règle « {number} » → bien rattaché

// Attaching a line to a property (biens) or a loan (prets) also remembers its shared number among the
// owner's learnedKeywords; the workspace is unchanged when the line has none or already holds it.
enum class KeywordOwner { property, loan };
Result<store::Workspace> rememberLineNumber(const store::Workspace& ws, const std::string& id,
                                            const std::string& lineKey, KeywordOwner owner,
                                            const std::string& ownerId);

}  // namespace corvanel::ledger
