#pragma once
// Learned rules (`reglesQualif`) and the vendor memory (`comptaMemory`): rules built from repeated
// confirmations of the same vendor to the same account. The main screens' categorisation does not use them;
// the accounting connector and the VAT engine do.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "store/record.hpp"

namespace corvanel::ledger {

// Upper case, accents removed (Œ/Æ spelt OE/AE), every run of characters other than A–Z and 0–9 one
// space, trimmed. The word form both learned rules and keyword indexes compare.
std::string foldedUpperWords(std::string_view text);

// Tokens of a text, in order and each once: words of 2 characters or more, not all digits, not in the stop
// list (CB, VIR, PRLV, CARTE, FACTURE, SARL, …).
std::vector<std::string> learnedTokens(std::string_view text);

// "rule_" + the vendor text (white space collapsed, lower case, spaces as "_", first 24 characters) + "_" +
// the first 6 base-36 characters of its djb2 hash (over UTF-16 units, kept on 32 bits).
std::string learnedRuleId(std::string_view vendorText);

// A group holding + or * that is itself followed by + or *: "(a+)+", "((ab)*c)*".
bool hasNestedQuantifier(std::string_view pattern);
// A learned rule keeps its `regex` only when it is 300 characters or shorter, has no nested quantifier and
// compiles (flag i).
bool acceptableLearnedRegex(std::string_view pattern);

// One stored learned rule with every field present: {id, vendorPattern, tokens, regex, sens, amountMin,
// amountMax, bankAccountId, exclureMouvements, account, tvaMode, tvaRate, vatRegime, vatNumber,
// vatNumberCheckedAt, vatNumberValide, label, bienId, lotId, crl, arbitrage, source, confidence, hitCount,
// lastUsedAt, examples, createdAt}; null for anything that is not an object.
Json normaliseLearnedRule(const Json& stored);
// The list: anything but an array is empty, elements that are not objects are dropped.
Json normaliseLearnedRules(const Json& stored);

// The learned rule all of whose tokens (those of its vendorPattern when it has none) occur among the
// text's tokens; the one with most tokens, the first on a tie. Rules without any token never match.
std::optional<Json> lookupLearnedRule(const Json& rules, std::string_view text);

// ---------------------------------------------------------------------------------------------------------
// Vendor memory.

struct VendorKey {
  std::string key;                  // sorted tokens joined by spaces + "|debit" / "|credit"; empty: not captured
  std::vector<std::string> tokens;  // the vendor tokens in the line's order
  std::string sens;                 // debit (amount < 0) | credit
  std::string skipped;              // canal-paiement | sans-motif, when not captured
};
// The vendor of a confirmed bank line, from its name (its memo when the name has no token). A line paid
// through a payment channel (PayPal, Stripe, SumUp, …) is not captured: the channel is not the vendor.
VendorKey vendorKey(const Json& bankLine);

enum class RuleChange { none, created, reinforced, replaced };
const char* toString(RuleChange c);  // "", "created", "reinforced", "replaced"

struct Capture {
  Json memory;  // the new comptaMemory
  Json rules;   // the new reglesQualif (normalised)
  bool captured = false;
  std::string reason;  // when not captured: canal-paiement | sans-motif | compte-vide | deja-comptee
  std::string key;     // vendor key
  int count = 0;       // consecutive confirmations to this account
  RuleChange rule = RuleChange::none;
  std::string ruleId;
  Json toJson() const;  // {captured, reason, key, count, rule (text or null), ruleId (or null)}
};
// Records that the user confirmed `account` for the bank line ({name, memo, amount, and its key as `key`,
// or `fitid` with `bankAccountId`}). The vendor's entry counts consecutive confirmations to the same account
// (another account restarts at 1, with its examples); the same line confirmed again to the same account is
// not counted twice. From the third, unless the vendor is marked noPromote, the learned rule of the
// direction and tokens is reinforced (same account and direction), replaced (another one) or created.
Capture captureConfirmation(const Json& memory, const Json& rules, const Json& bankLine, std::string_view account,
                            std::string_view label, std::string_view atIso);

struct Penalty {
  Json memory;
  Json rules;
  bool penalised = false;  // false when no learned rule has that id
};
// After a requalification: the rule's hitCount − 1 (not below 0) and confidence − 0.2 (not below 0.3, never
// raised); the correction (given `ruleId` and `at` when it lacks them) joins the memory's corrections,
// which keep the last 200.
Penalty penaliseLearnedRule(const Json& memory, const Json& rules, std::string_view ruleId, const Json& correction,
                            std::string_view atIso);

// ---------------------------------------------------------------------------------------------------------
// The read-only list of the rules screen: {rows: [{id, motif, account, accountLabel, origine, hitCount,
// derniere, greyed}], header}, rows by hitCount descending. A row is greyed when its rule was never applied
// and was created more than 30 days before today, provided some learned rule has been applied; the header
// counts them ("{n} jamais appliquée(s) depuis 30 j", "" when none).
Json learnedRulesView(const store::Record& session, std::string_view todayIso);

}  // namespace corvanel::ledger
