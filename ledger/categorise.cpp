/*
 * Turns bank lines into proposed accounting entries by matching their name and memo against the
 * patterns of loans, user rules and built-in packs, where the first usable match decides. A
 * Categoriser compiles these candidates once for a company and is then asked line by line; the
 * recategorise pass runs it over the combined statement and writes what it proposes for entries
 * still without lines. The same compiled patterns serve the rule tester and the check made before
 * a rule is offered from a manual choice. Rule edits and passes take a workspace and return a new
 * one or a refusal, leaving the input as it was. Compiled patterns are kept per thread, except
 * those of the packs, which the process shares.
 */
#include "ledger/categorise.hpp"

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/date.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "ledger/chart.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"
#include "ledger/session.hpp"
#include "ledger/tagging.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Workspace;

namespace {

// Used when a loan names no account of its own or a blank one, and when a split cannot be tied to
// a single loan. BankEntryLabels expects the same three accounts behind a split rule's label, so
// both uses must change together.
constexpr const char* kDefaultLoanAccount = "164100";
constexpr const char* kDefaultInterestAccount = "661100";
constexpr const char* kDefaultInsuranceAccount = "616000";

using RegexPtr = std::shared_ptr<const JsRegex>;

// Patterns of user rules and loans, compiled once per thread and kept between lines and passes.
RegexPtr cachedRegex(const std::string& pattern, const std::string& flags) {
  constexpr std::size_t kMaxCached = 4096;
  thread_local std::unordered_map<std::string, RegexPtr> cache;
  // The length of the flags comes first so that flags and pattern cannot run into each other:
  // flags "i" with pattern "gx" give "1:igx", flags "ig" with pattern "x" give "2:igx".
  std::string key = std::to_string(flags.size()) + ':' + flags + pattern;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // A full cache is emptied whole rather than entry by entry. Callers hold shared pointers, so a
  // pattern in use survives this.
  if (cache.size() >= kMaxCached) cache.clear();
  // A pattern that does not compile is cached too, which is why callers test ok() on what they get
  // back.
  auto re = std::make_shared<const JsRegex>(pattern, flags);
  cache.emplace(std::move(key), re);
  return re;
}

// The packs are compiled once for the whole process; matching is safe from any thread.
const std::vector<RegexPtr>& compiledPack(const RulePack& pack) {
  // One element per rule, even when its pattern is invalid: callers pair compiled[i] with
  // pack.rules[i], and skipping a rule here would shift every later pattern onto the wrong rule.
  const auto build = [](const RulePack& p) {
    std::vector<RegexPtr> out;
    for (const auto& r : p.rules) out.push_back(std::make_shared<const JsRegex>(text(r, "pattern"), text(r, "flags")));
    return out;
  };
  static const std::vector<RegexPtr> shared = build(sharedRulePack());
  static const std::vector<RegexPtr> realEstate = build(regimeRulePack("immobilier"));
  static const std::vector<RegexPtr> commercial = build(regimeRulePack("commercial"));
  // Packs are told apart by address, not by content. Pass the reference that sharedRulePack() or
  // regimeRulePack() returns; a copy would not be recognised. A new regime pack needs its own
  // static and its own test here.
  if (&pack == &sharedRulePack()) return shared;
  return &pack == &regimeRulePack("commercial") ? commercial : realEstate;
}

// Both sides are rounded to the cent on entry, so callers may pass raw amounts.
Json line(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", money::roundCents(debit)}, {"credit", money::roundCents(credit)}};
}

// A null loan, a missing key and a value made of blanks all lead to the fallback.
std::string loanAccount(const Json* loan, const char* key, const char* fallback) {
  if (loan)
    if (std::string a = text::trim(text(*loan, key)); !a.empty()) return a;
  return fallback;
}

// The single loan paid from a real bank account, when there is exactly one.
const Json* splitTargetLoan(const Json& loans) {
  // Two eligible loans give null just as none does: a split in a memo does not say which loan it
  // pays, so the entry then goes to the default accounts without a loan link.
  const Json* found = nullptr;
  int n = 0;
  for (const auto& l : loans) {
    if (!l.is_object()) continue;
    const std::string bank = text(l, "bankAccountId");
    if (bank.empty() || bank == "direct-notaire") continue;
    found = &l;
    ++n;
  }
  return n == 1 ? found : nullptr;
}

std::string str(std::string_view s) { return std::string(s); }

// An entry a rule must leave alone: it has lines (proposed, typed or imported) or it is validated.
bool booked(const Json& entry) {
  const Json* lines = member(entry, "lines");
  return (lines && lines->is_array() && !lines->empty()) || truthy(entry, "validated");
}

// A proposal written over an entry without lines, which may still hold what a user attached (documents,
// tags, a label): those are kept.
Json intoBareEntry(const Json* old, Json proposal) {
  // Starts from the old entry and writes the proposal over it, so keys the proposal does not
  // mention survive.
  Json next = old ? *old : Json::object();
  for (auto& [k, v] : proposal.items()) {
    if (k == "label" && !text::trim(text(next, "label")).empty()) continue;
    // A link or partner name already on the entry wins over the one the rule would set.
    if ((k == "bienId" || k == "lotId" || k == "linkedPretId" || k == "associeName") && !text(next, k).empty())
      continue;
    // Merged key by key instead of replaced: an old meta {x: 1} and a proposed {arbitrageNature:
    // q} end up as {x: 1, arbitrageNature: q}. On the same key the proposal wins.
    if (k == "meta" && next.contains("meta") && next["meta"].is_object()) {
      for (const auto& [mk, mv] : v.items()) next["meta"][mk] = mv;
      continue;
    }
    next[k] = std::move(v);
  }
  // A proposal still has to be validated by someone, and the `par` left from the earlier content
  // would not describe what the rule has just written.
  next["validated"] = nullptr;
  next.erase("par");
  return next;
}

// A built-in rule that books on a holding account "à préciser": the last built-in resort.
bool isHoldingRule(const Json& rule) { return truthy(rule, "aPreciser"); }

// Any account beginning with 455 counts, such as 455100. The result decides whether the partner
// matcher is asked for a name.
bool hasLineOn455(const Json& entry) {
  const Json* lines = member(entry, "lines");
  if (!lines || !lines->is_array()) return false;
  for (const auto& l : *lines)
    if (text(l, "account").rfind("455", 0) == 0) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

const RulePack& companyRulePack(const store::Record& session) {
  // The regime is resolved from the company's `societe` at each call, so a change of regime
  // changes the pack without anything to refresh. The reference returned is the one compiledPack
  // recognises by address.
  const Regime& regime = resolveRegime(resolveRegimeId(objectOr(session, "societe")));
  return regimeRulePack(regime.defaultRulesPack);
}

Json RuleIssue::toJson() const { return Json{{"ruleId", ruleId}, {"pattern", pattern}, {"message", message}}; }

// Returns null when there is nothing to ask: another nature, or an amount at or below the
// threshold. The question does not hold the entry back; categorise attaches it to the proposal's
// meta.
Json arbitrageQuestion(std::string_view nature, double amount, std::string_view ruleId, double tvaRate) {
  const double montant = money::roundCents(std::fabs(amount));
  Json q;
  if (nature == "travaux") {
    // Strictly above: 600.00 asks nothing, 600.01 does. This compares the full amount, while the
    // `mobilier` branch compares an amount without VAT.
    if (!(montant > 600)) return nullptr;
    q = Json{{"nature", "travaux"},
             {"montant", montant},
             {"base", montant},
             {"seuil", 600},
             {"seuilLegal", nullptr},
             {"question", "Entretien ou immobilisation ?"},
             {"critere", "au-delà du seuil d'attention de 600 €"},
             {"notice", "Le montant ne décide de rien ici — il décide seulement que la question vous est posée."},
             {"fondement", "BOI-BIC-CHG-20-20-20"},
             {"options", Json::array({Json{{"id", "entretien"}, {"label", "Entretien (charge)"}},
                                      Json{{"id", "immobilisation"}, {"label", "Immobilisation"}},
                                      Json{{"id", "ventiler"}, {"label", "Les deux (ventiler)"}}})}};
  } else if (nature == "mobilier") {
    // The rule's VAT removed (20 % unless it names another rate); 600.00 at 20 % gives exactly 500.0, which
    // asks nothing.
    const double rate = std::isfinite(tvaRate) && tvaRate >= 0 ? tvaRate : 20;
    // The unrounded base is compared and the rounded one is shown. At 20 %, 601.00 gives 500.833…,
    // which is above 500, so the question is asked with a base of 500.83.
    const double base = std::fabs(amount) / (1 + rate / 100);
    // Written as a negated comparison so that a base that is not a number also asks nothing.
    if (!(base > 500)) return nullptr;
    q = Json{{"nature", "mobilier"},
             {"montant", montant},
             {"base", money::roundCents(base)},
             {"seuil", 500},
             {"seuilLegal", 500},
             {"question", "Charge ou immobilisation ?"},
             {"critere", "au-delà de la tolérance de 500 € HT"},
             {"notice",
              "La tolérance des 500 € HT ne vaut que pour le petit matériel et le mobilier, par valeur UNITAIRE. "
              "Au-delà, le principe redevient l'immobilisation, amortie sur sa durée d'usage."},
             {"fondement", "BOI-BIC-CHG-20-30-10"},
             {"options", Json::array({Json{{"id", "entretien"}, {"label", "Charge directe"}},
                                      Json{{"id", "immobilisation"}, {"label", "Immobilisation"}},
                                      Json{{"id", "ventiler"}, {"label", "Les deux (ventiler)"}}})}};
  } else {
    return nullptr;
  }
  q["compteImpute"] = "615000";
  q["ruleId"] = str(ruleId);
  return q;
}

// ---------------------------------------------------------------------------------------------------------
// Categoriser.

struct Categoriser::Compiled {
  // Not owned. It points into a pack or into the values the record holds, which stay alive through
  // the copy of the record kept in Impl.
  const Json* rule;  // a user rule, a pack rule or a loan
  RegexPtr re;
  bool loan = false;
  // The prefix keeps a loan and a rule with the same id apart, so that each can be reported once
  // in its own right.
  std::string issueId() const { return (loan ? "pret:" : "") + text(*rule, "id"); }
};

namespace {

// The compiled user rules of the last rule list seen on this thread: an import categorises line by line
// against the same list, which is then compared instead of compiled again.
struct UserRulesCache {
  // The whole list is kept by value: a changed pattern, a new order or any other edit makes the
  // comparison fail and triggers a new compilation.
  Json rules;
  // Positions rather than pointers, because the next Categoriser may hold an equal list stored
  // elsewhere in memory. Rules that were skipped leave gaps in the numbering.
  std::vector<std::pair<std::size_t, RegexPtr>> compiled;  // index in the list, pattern
};

}  // namespace

// What a Categoriser prepares once and reuses for each line. The order inside `loans` and `rules`
// is the order of priority, since categorise returns at the first candidate it can use. One object
// is meant for one thread, as lookups update its chart fields and `reported`.
struct Categoriser::Impl {
  const store::Record session;  // a copy of the pointers: the caller may hand a temporary
  std::vector<Compiled> loans;
  std::vector<Compiled> rules;  // user rules, shared pack, regime pack
  const Json* splitLoan = nullptr;
  // Filled at the third account lookup and empty before it; see resolve().
  std::unordered_set<std::string> chartNumbers;
  std::optional<Chart> chart;  // built on the first proposal that needs it
  // Ids already reported for exceeding the work bound, so that a slow pattern yields one issue
  // instead of one per bank line.
  std::unordered_set<std::string> reported;

  explicit Impl(const store::Record& s) : session(s) {
    if (const Json* prets = member(s, "prets"); prets && prets->is_array()) {
      for (const auto& l : *prets) {
        if (!l.is_object()) continue;
        const std::string pattern = text(l, "pattern");
        // An empty pattern matches any text, so a loan without one would claim every line before
        // the rules had their turn.
        if (text::trim(pattern).empty()) continue;
        RegexPtr re = cachedRegex(pattern, "i");
        if (re->ok()) loans.push_back({&l, std::move(re), true});
      }
      // Chosen among all loans, including those without a usable pattern: here only their bank
      // account matters.
      splitLoan = splitTargetLoan(*prets);
    }
    if (const Json* user = member(s, "rules"); user && user->is_array() && !user->empty()) {
      thread_local UserRulesCache cache;
      // Compiling is skipped when this thread last saw an equal list. Otherwise the patterns still
      // go through cachedRegex, so one edited rule costs one compilation.
      if (cache.rules != *user) {
        cache.compiled.clear();
        for (std::size_t i = 0; i < user->size(); ++i) {
          const Json& r = (*user)[i];
          if (!r.is_object()) continue;
          const std::string pattern = text(r, "pattern");
          if (pattern.empty()) continue;
          RegexPtr re = cachedRegex(pattern, text(r, "flags"));
          if (re->ok()) cache.compiled.emplace_back(i, std::move(re));
        }
        cache.rules = *user;
      }
      rules.reserve(cache.compiled.size() + 32);
      // The cached position is applied to this record's own list, so the pointers refer to values
      // that this Impl keeps alive and not to the thread's cache.
      for (const auto& [i, re] : cache.compiled) rules.push_back({&(*user)[i], re, false});
    }
    // The built-in rules in pack order, the holding-account ones after all the others.
    for (const bool holding : {false, true})
      for (const RulePack* pack : {&sharedRulePack(), &companyRulePack(s)}) {
        const auto& compiled = compiledPack(*pack);
        for (std::size_t i = 0; i < pack->rules.size(); ++i)
          if (compiled[i]->ok() && isHoldingRule(pack->rules[i]) == holding)
            rules.push_back({&pack->rules[i], compiled[i], false});
      }
  }

  // Most proposals name an account of the chart as it is: a set answers that once a few were asked (a
  // single line, as at import, reads the chart once instead).
  std::string resolve(const std::string& account) {
    const Json* pcg = member(session, "pcg");
    // The first two lookups scan the chart and the third loads the set, once. Without a chart the
    // set stays empty and every account goes through resolveProposedAccount.
    if (++resolved == 3 && pcg && pcg->is_array())
      for (const auto& a : *pcg) chartNumbers.insert(text(a, "num"));
    if (resolved >= 3) {
      if (chartNumbers.count(account)) return account;
    } else if (pcg && pcg->is_array()) {
      for (const auto& a : *pcg)
        if (text(a, "num") == account) return account;
    }
    // Reached when the chart does not hold the account as written. The chart comes from the record
    // given at construction, so accounts added afterwards are not seen by this object.
    if (!chart) chart = chartFromJson(pcg ? *pcg : Json());
    return resolveProposedAccount(account, *chart);
  }
  int resolved = 0;
};

// Constructor and destructor are defined here because Impl is complete only in this file, which
// the owning pointer needs in order to delete it.
Categoriser::Categoriser(const store::Record& session) : impl_(std::make_unique<Impl>(session)) {}
Categoriser::~Categoriser() = default;

// Tries loans, then user rules, then built-in rules, and returns the first entry that can be
// built, or nullopt. A candidate whose pattern matches but whose other conditions fail is passed
// over and the search goes on. The entry is not stored; that is left to the caller.
std::optional<Json> Categoriser::categorise(const Json& transaction, std::string_view bankCompte) {
  Impl& d = *impl_;
  const std::string name = text(transaction, "name");
  const std::string memo = text(transaction, "memo");
  const double amount = number(transaction, "amount", 0);
  const std::string type = text(transaction, "type");
  std::string bank = text::trim(bankCompte);
  if (bank.empty()) bank = "512000";

  // Name first, then memo; a pattern stopped by its work bound is reported once and taken as not matching.
  const auto matches = [&](const Compiled& c) {
    // A limit reached on the name does not end the test: the memo is still searched.
    for (const std::string* subject : {&name, &memo}) {
      const JsRegex::Outcome o = c.re->search(*subject);
      if (o == JsRegex::Outcome::match) return true;
      // insert() reports true the first time an id is added, and that alone lets the issue
      // through.
      if (o == JsRegex::Outcome::limit && d.reported.insert(c.issueId()).second)
        issues_.push_back({c.issueId(), text(*c.rule, "pattern"), kRegexLimitMessage});
    }
    return false;
  };
  // Debits for the parts of an instalment, then the bank credited with their total.
  const auto splitEntry = [&](const MemoSplit& s, const Json* loan, std::string label) {
    // Parts at zero get no line. Callers check any() first, so at least one part was read from the
    // memo.
    Json lines = Json::array();
    if (s.capital > 0) lines.push_back(line(d.resolve(loanAccount(loan, "compteEmprunt", kDefaultLoanAccount)), s.capital, 0));
    if (s.interest > 0)
      lines.push_back(line(d.resolve(loanAccount(loan, "compteInterets", kDefaultInterestAccount)), s.interest, 0));
    if (s.insurance > 0)
      lines.push_back(line(d.resolve(loanAccount(loan, "compteAssurance", kDefaultInsuranceAccount)), s.insurance, 0));
    // Added up in whole cents so that the credit equals the debits exactly: 400.10, 50.20 and
    // 10.30 become 40010 + 5020 + 1030 = 46060, that is 460.60. A sum of doubles could drift from
    // it.
    const std::int64_t total = (s.capital > 0 ? money::toCents(s.capital) : 0) +
                               (s.interest > 0 ? money::toCents(s.interest) : 0) +
                               (s.insurance > 0 ? money::toCents(s.insurance) : 0);
    lines.push_back(line(bank, 0, money::fromCents(total)));
    return Json{{"label", std::move(label)}, {"lines", std::move(lines)}, {"validated", nullptr}};
  };
  const auto loanLabel = [](const Json& loan) { return "Échéance prêt « " + text(loan, "label") + " »"; };

  // 1. Loans.
  for (const auto& c : d.loans) {
    if (!matches(c)) continue;
    const Json& loan = *c.rule;
    Json entry;
    // A split found in the memo is booked whatever the sign of the amount. Without one, a debit is
    // booked whole on the loan account.
    if (const MemoSplit s = readMemoSplit(memo); s.any()) {
      entry = splitEntry(s, &loan, loanLabel(loan));
    } else if (amount < 0) {
      const double abs = money::roundCents(std::fabs(amount));
      entry = Json{{"label", loanLabel(loan)},
                   {"lines", Json::array({line(d.resolve(loanAccount(&loan, "compteEmprunt", kDefaultLoanAccount)), abs, 0),
                                          line(bank, 0, abs)})},
                   {"validated", nullptr}};
    } else {
      // Money coming in without a split is not treated as an instalment. The next loans, then the
      // rules, may still claim the line.
      continue;
    }
    // The link is set for both forms of the entry, after they are built, since splitEntry does not
    // know which loan it serves beyond its accounts.
    entry["linkedPretId"] = text(loan, "id");
    if (const std::string bien = text(loan, "bienId"); !bien.empty()) entry["bienId"] = bien;
    return entry;
  }

  // 2. User rules, shared pack, regime pack.
  for (const auto& c : d.rules) {
    if (!matches(c)) continue;
    const Json& r = *c.rule;
    const std::string sens = text(r, "sens");
    // Zero counts as a credit: a "debit" rule passes over 0.00 and a "credit" rule accepts it. A
    // missing amount reads as 0 and follows the same path. Any other `sens` accepts both
    // directions.
    if (sens == "debit" && amount >= 0) continue;
    if (sens == "credit" && amount < 0) continue;
    // A rule may list transaction types it must not apply to. The comparison is exact, and an
    // excluded line remains open to the rules that follow.
    if (const Json* ex = member(r, "exclureMouvements"); ex && ex->is_array()) {
      bool excluded = false;
      for (const auto& t : *ex) excluded = excluded || (t.is_string() && t.get<std::string>() == type);
      if (excluded) continue;
    }
    const std::string account = text::trim(text(r, "account"));
    const std::string label = text(r, "label");
    if (account == kSplitLoan) {
      const MemoSplit s = readMemoSplit(memo);
      // A split rule is of no use without figures in the memo, so the line goes on to later rules
      // instead of getting an entry without parts.
      if (!s.any()) continue;
      Json entry = splitEntry(s, d.splitLoan, text::trim(label).empty() ? name : label);
      if (d.splitLoan) entry["linkedPretId"] = text(*d.splitLoan, "id");
      // The property named by the rule comes before the one of the loan.
      std::string bien = text(r, "bienId");
      if (bien.empty() && d.splitLoan) bien = text(*d.splitLoan, "bienId");
      if (!bien.empty()) entry["bienId"] = bien;
      if (const std::string lot = text(r, "lotId"); !lot.empty()) entry["lotId"] = lot;
      return entry;
    }
    // A matching rule without an account does not block the rules after it.
    if (account.empty()) continue;
    Json entry = simpleEntry(transaction, bank, d.resolve(account), label);
    if (const std::string bien = text(r, "bienId"); !bien.empty()) entry["bienId"] = bien;
    if (const std::string lot = text(r, "lotId"); !lot.empty()) entry["lotId"] = lot;
    const Json* rate = member(r, "tvaRate");
    // The account proposed stays the one of the rule; the question travels beside it for the user
    // to settle. A rule without a numeric `tvaRate` is taken at 20.
    if (Json q = arbitrageQuestion(text(r, "arbitrage"), amount, text(r, "id"),
                                   rate && rate->is_number() ? rate->get<double>() : 20);
        !q.is_null())
      entry["meta"] = Json{{"arbitrageNature", std::move(q)}};
    return entry;
  }
  return std::nullopt;
}

std::optional<Json> categorizeBankLine(const store::Record& session, const Json& transaction, std::string_view bankAccountId,
                                       std::string_view bankCompte) {
  (void)bankAccountId;  // the bank's ledger account is what the entry needs
  // Suited to a single line. To process many, keep one Categoriser: this one is rebuilt at each
  // call, and the issues it collects go away with it.
  Categoriser c(session);
  return c.categorise(transaction, bankCompte);
}

// ---------------------------------------------------------------------------------------------------------
// Labels of bank-line entries.

BankEntryLabels::BankEntryLabels(const store::Record& session) {
  // Builds, for each label a rule or loan can give an entry, the accounts that label goes with.
  // Several rules may share a label, in which case their accounts add up and any of them will do.
  const auto add = [&](const std::string& label, const std::string& account) {
    const std::string l = text::trim(label), a = text::trim(account);
    if (l.empty() || a.empty()) return;
    if (a == kSplitLoan) {
      // The split marker is not an account number, so the default accounts behind it are recorded
      // instead.
      for (const char* loanAccount : {kDefaultLoanAccount, kDefaultInterestAccount, kDefaultInsuranceAccount})
        accounts_[l].push_back(normalizeAccountNumber(loanAccount));
      return;
    }
    accounts_[l].push_back(normalizeAccountNumber(a));
  };
  for (const auto& r : arrayRef(session, "rules"))
    if (r.is_object()) add(text(r, "label"), text(r, "account"));
  for (const RulePack* pack : {&sharedRulePack(), &companyRulePack(session)})
    for (const auto& r : pack->rules) add(text(r, "label"), text(r, "account"));
  // Loan instalments: "Échéance prêt « {loan} »" on the loan's accounts, and the split rule's accounts.
  for (const auto& l : arrayRef(session, "prets")) {
    if (!l.is_object()) continue;
    const std::string label = "Échéance prêt « " + text(l, "label") + " »";
    // Both the label carrying the loan's name and the bare one are registered. The bare one is
    // what ruleContent gives a split rule saved without a label.
    add(label, kSplitLoan);
    add("Échéance prêt", kSplitLoan);
    for (const char* k : {"compteEmprunt", "compte", "compteInterets", "compteAssurance"}) {
      add(label, text(l, k));
      add("Échéance prêt", text(l, k));
    }
  }
}

// Tells whether a label set by a rule no longer fits the entry, because its lines have since moved
// to other accounts.
bool BankEntryLabels::stale(std::string_view label, const Json& lines) const {
  const auto it = accounts_.find(text::trim(label));
  // A label that no rule or loan produces was written by someone, so it is not judged against the
  // accounts.
  if (it == accounts_.end()) return false;
  if (!lines.is_array()) return true;
  for (const auto& l : lines) {
    const std::string a = normalizeAccountNumber(text(l, "account"));
    // Lines without an account prove nothing either way. If no line has one, or there are no
    // lines, a known label counts as stale.
    if (a.empty()) continue;
    for (const auto& r : it->second)
      if (a.rfind(r, 0) == 0 || r.rfind(a, 0) == 0) return false;
  }
  return true;
}

namespace {
// For comparisons, not display: case and accents stop counting, so "Échéance" and "ECHEANCE" give
// the same key.
std::string foldKey(std::string_view s) { return text::toUpper(text::foldAccents(s)); }
}  // namespace

std::string bankLineText(const Json& transaction, const Json& entry) {
  std::string name = text::trim(text(transaction, "name"));
  std::string memo = text::trim(text(transaction, "memo"));
  // A line read from a FEC keeps its piece reference in the memo, which the FEC writes in its own column.
  if (text(transaction, "type") == "FEC" || text(entry, "source") == "fec") memo.clear();
  if (name.empty()) return memo;
  // A memo that repeats part of the name is left out: name "VIR LOYER MARS" with memo "Loyer mars"
  // gives the name alone, while memo "Lot 2" gives "VIR LOYER MARS Lot 2".
  if (memo.empty() || foldKey(name).find(foldKey(memo)) != std::string::npos) return name;
  return name + " " + memo;
}

// Chooses between the entry's own label and the bank's text, or joins them. The stale test comes
// before the comparisons so that an outdated rule label is not joined to the bank's text.
std::string BankEntryLabels::shown(const Json& entry, const Json& transaction) const {
  std::string own = text::trim(text(entry, "label"));
  const std::string bank = bankLineText(transaction, entry);
  if (own.empty() || own == bank) return bank;
  if (stale(own, arrayRef(entry, "lines"))) return bank;
  if (bank.empty()) return own;
  const std::string ownKey = foldKey(own);
  const std::string bankKey = foldKey(bank);
  // When one text contains the other, the longer one is shown: own "Loyer mars" with bank "VIR
  // LOYER MARS" shows the bank's. Otherwise both appear, with the own label first.
  if (bankKey.find(ownKey) != std::string::npos) return bank;
  if (ownKey.find(bankKey) != std::string::npos) return own;
  return own + " — " + bank;
}

// ---------------------------------------------------------------------------------------------------------
// The pass.

Json RecategoriseReport::toJson() const {
  Json is = Json::array();
  for (const auto& i : issues) is.push_back(i.toJson());
  return Json{{"ran", ran}, {"updated", updated}, {"accountsAdded", accountsAdded}, {"issues", is}};
}

// Proposes entries for the bank lines that have none, writes them together, then completes the
// chart with the accounts they use. Booked entries and closed years are left alone. A refusal at
// any stage returns no workspace, so a half-done pass cannot be kept.
Result<RecategoriseReport> recategorise(const Workspace& ws, const std::string& id, const Author& author,
                                        const OpContext& ctx, const PartnerMatcher& partnerOf) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  RecategoriseReport report{ws, false, {}, {}, {}};
  const Json* userRules = member(session, "rules");
  // Without user rules the pass does nothing and `ran` stays false, even if a built-in rule would
  // match. With rules but no statement, `ran` is true and nothing is updated.
  if (!userRules || !userRules->is_array() || userRules->empty()) return report;
  report.ran = true;
  const auto statement = combinedStatement(arrayOr(session, "bankAccounts"));
  if (!statement) return report;

  Categoriser categoriser(session);
  const Json closed = objectOr(session, "closedExercises");
  const auto& stored = session.entries();
  std::map<std::string, Json> changed;  // the entries the pass writes, by key
  std::vector<const Json*> proposals;
  // Copies of the proposals, needed because `changed` is emptied into the edits before the chart
  // is completed. Pointers into this vector are taken after the loop, as push_back may move its
  // elements.
  std::vector<Json> kept;  // proposals live here until the chart is completed
  for (const auto& tx : arrayOr(*statement, "transactions")) {
    const std::string key = text(tx, "fitid");
    const auto earlier = changed.find(key);
    // When a key occurs twice in the statement, the second line sees the entry just proposed for
    // the first. Once that entry has lines it counts as booked, so the first proposal stands.
    const Json* old = earlier != changed.end() ? &earlier->second : member(stored, key);
    if (old && !old->is_object()) old = nullptr;
    if (old && booked(*old)) continue;
    if (closedYearOf(text(tx, "date"), closed)) continue;
    auto proposal = categoriser.categorise(tx, text(tx, "bankCompte"));
    if (!proposal) continue;
    // The matcher is optional and is asked just for entries touching a 455 account. The name is
    // added before the merge below, so a partner already on the entry is kept.
    if (partnerOf && hasLineOn455(*proposal))
      if (auto partner = partnerOf(tx)) (*proposal)["associeName"] = *partner;
    Json next = intoBareEntry(old, std::move(*proposal));
    kept.push_back(next);
    changed[key] = std::move(next);
    report.updated.push_back(key);
  }
  report.issues = categoriser.issues();
  // The tags follow the new proposals (and what changed in the rules, loans and properties since).
  const int tagged = tagEntries(session, stored, changed);
  // The tags alone can justify a write: an entry may need new tags although no proposal was made.
  // When neither happened, the issues are still returned, with the workspace unchanged.
  if (report.updated.empty() && tagged == 0) return report;

  Author regle = author;
  // The change keeps its author but is marked as made by a rule, which sets it apart from an entry
  // typed by hand.
  regle.via = "regle";
  EntryEdits edits;
  for (auto& [key, e] : changed) edits.upsert(key, std::move(e));
  auto written = writeEntries(ws, id, Collection::ecritures, std::move(edits), regle, ctx);
  if (!written.ok()) return written.refusal();
  report.workspace = std::move(written).value();

  // A pack account the chart lacks joins it, as accounts in use do when the books load.
  for (const auto& e : kept) proposals.push_back(&e);
  // Read from the workspace just written, so that adding accounts builds on the new entries
  // instead of the state before the pass.
  const store::Record& after = report.workspace.find(id)->record;
  Chart chart = chartFromJson(after.get("pcg"));
  report.accountsAdded = addUsedAccounts(chart, proposals);
  if (!report.accountsAdded.empty()) {
    auto withChart = setSessionField(report.workspace, id, "pcg", chartToJson(chart));
    if (!withChart.ok()) return withChart.refusal();
    report.workspace = std::move(withChart).value();
  }
  return report;
}

// ---------------------------------------------------------------------------------------------------------
// Tester.

Json TestedRule::toJson() const {
  Json j{{"group", group},   {"id", id},           {"label", label},   {"account", account},
         {"matched", matched}, {"blocked", blocked}, {"winner", winner}};
  if (!error.empty()) j["error"] = error;
  return j;
}

Json RuleTest::toJson() const {
  Json rs = Json::array();
  for (const auto& r : rules) rs.push_back(r.toJson());
  return Json{{"rules", rs},
              {"winner", winner ? Json(static_cast<std::int64_t>(*winner)) : Json(nullptr)},
              {"verdict", verdict},
              {"others", others}};
}

// Runs a typed text against user and pack rules and reports each one, including those that fail.
// Loan patterns are not part of the test, although categorise tries them first.
RuleTest testRules(const store::Record& session, std::string_view typed, std::string_view direction) {
  RuleTest out;
  const std::string subject(typed);
  const auto test = [&](const Json& r, const std::string& group, const JsRegex& re) {
    TestedRule t{group, text(r, "id"), text(r, "label"), text(r, "account"), false, false, false, {}};
    // An invalid pattern keeps its row and shows its error, whereas categorise leaves such a rule
    // out.
    if (!re.ok()) {
      t.error = "Motif invalide : " + re.error();
    } else {
      const JsRegex::Outcome o = re.search(subject);
      if (o == JsRegex::Outcome::limit) t.error = kRegexLimitMessage;
      t.matched = o == JsRegex::Outcome::match;
    }
    const std::string sens = text(r, "sens");
    // Matched but meant for the other direction: the row is shown, yet it cannot win. A rule
    // without `sens` is never blocked.
    t.blocked = t.matched && !sens.empty() && sens != direction;
    out.rules.push_back(std::move(t));
  };
  for (const auto& r : arrayOr(session, "rules")) {
    if (!r.is_object()) continue;
    const Json* f = member(r, "flags");
    const std::string flags = f && f->is_string() ? f->get<std::string>() : std::string("i");
    test(r, "user", *cachedRegex(text(r, "pattern"), flags));
  }
  for (const RulePack* pack : {&sharedRulePack(), &companyRulePack(session)}) {
    const auto& compiled = compiledPack(*pack);
    for (std::size_t i = 0; i < pack->rules.size(); ++i) test(pack->rules[i], pack->id, *compiled[i]);
  }
  // Shown in pack order; a holding-account rule wins only when nothing else does, as at categorisation.
  std::vector<bool> holding;
  // One flag per row of out.rules, found by position. These loops must visit the rules in the same
  // order and with the same is_object test as the ones above, or the flags would describe other
  // rows.
  for (const auto& r : arrayOr(session, "rules"))
    if (r.is_object()) holding.push_back(false);
  for (const RulePack* pack : {&sharedRulePack(), &companyRulePack(session)})
    for (const auto& r : pack->rules) holding.push_back(isHoldingRule(r));
  // Ordinary rules are searched first, holding ones after. If row 2 is a holding rule and row 5 an
  // ordinary one, and both match, row 5 wins.
  for (const bool last : {false, true})
    for (std::size_t i = 0; i < out.rules.size() && !out.winner; ++i)
      if (out.rules[i].matched && !out.rules[i].blocked && holding[i] == last) out.winner = i;
  if (out.winner) {
    TestedRule& w = out.rules[*out.winner];
    w.winner = true;
    // Personal rules are recognised by the "r_" that addRule puts at the start of their ids.
    out.verdict = "✓ Appliquée : " + w.label + (w.account == kSplitLoan ? " → split prêt" : " → " + w.account) +
                  (w.id.rfind("r_", 0) == 0 ? " (règle perso)" : " (règle intégrée)");
  } else {
    out.verdict = "Aucune règle ne s'applique → écriture non pré-remplie à l'import OFX.";
  }
  std::string others;
  for (const auto& r : out.rules) {
    // Lists the matches that lose, whether a better placed rule won or their direction is wrong.
    // Without a winner, the rows listed here are those blocked by direction.
    if (!r.matched || r.winner) continue;
    if (!others.empty()) others += " · ";
    others += r.label + (r.blocked ? " (mauvais sens)" : "");
  }
  if (!others.empty()) out.others = "Aussi en correspondance, sans effet : " + others;
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// User rules.

std::string addRuleUndoLabel(std::string_view label) {
  return "Ajout règle auto-catégorisation « " + std::string(label) + " »";
}
std::string editRuleUndoLabel(std::string_view label) { return "Modification règle « " + std::string(label) + " »"; }
std::string removeRuleUndoLabel(std::string_view label) { return "Suppression règle « " + std::string(label) + " »"; }
std::string reorderRulesUndoLabel() { return "Ordre des règles"; }
std::string autoRuleUndoLabel(std::string_view key, std::string_view account) {
  return "Création règle auto pour « " + std::string(key) + " » → " + std::string(account);
}

std::string ruleLabel(const store::Record& session, std::string_view ruleId) {
  for (const auto& r : arrayOr(session, "rules"))
    if (text(r, "id") == ruleId) return text(r, "label");
  return "";
}

namespace {

Refusal noRule() { return Refusal{"REGLE_INCONNUE", "Cette règle n'existe plus.", {}, "Règle introuvable"}; }

// The content of a user rule from what the form sent, checked: {pattern, flags "i", account, label[, sens]
// [, bienId[, lotId]]}.
Result<Json> ruleContent(const store::Record& session, const NewRule& rule) {
  // A typed pattern takes precedence; the plain words are turned into one when it is blank. If
  // both are blank the result is empty and the rule is refused just below.
  const std::string pattern = text::trim(rule.pattern).empty() ? containsPattern(rule.contains) : rule.pattern;
  const std::string account = text::trim(rule.account);
  if (text::trim(pattern).empty() || account.empty())
    return Refusal{"REGLE_INCOMPLETE", "Pattern et compte requis.", {}, "Règle incomplète"};
  // Checked before storing, with the same "i" flag the rule will carry, so that the form can show
  // the error instead of saving a rule that categorise would skip.
  if (const JsRegex re(pattern, "i"); !re.ok())
    return Refusal{"MOTIF_INVALIDE", "Pattern regex invalide : " + re.error(), {}, "Motif invalide"};
  std::string label = text::trim(rule.label);
  if (label.empty()) {
    if (account == kSplitLoan) {
      label = "Échéance prêt";
    } else {
      label = accountLabel(account, chartFromJson(member(session, "pcg") ? session["pcg"] : Json()));
      if (label.empty()) label = account;
    }
  }
  Json r{{"pattern", pattern}, {"flags", "i"}, {"account", account}, {"label", label}};
  // Any other value means both directions and is expressed by leaving the key out.
  if (rule.sens == "debit" || rule.sens == "credit") r["sens"] = rule.sens;
  if (!rule.bienId.empty()) {
    // A lot is stored together with its property; given alone, it is dropped.
    r["bienId"] = rule.bienId;
    if (!rule.lotId.empty()) r["lotId"] = rule.lotId;
  }
  return r;
}

Json userRules(const store::Record& session) {
  Json rules = arrayOr(session, "rules");
  return rules.is_array() ? rules : Json::array();
}

// Stores a new rule list, stamping what changed.
Result<Workspace> writeRules(const Workspace& ws, const std::string& id, Json rules, const Author& author,
                             const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  // The list still stored is the reference for deciding what changed, so stamping has to happen
  // before the field is replaced.
  Json stamped = stampRuleChanges(userRules(s->record), std::move(rules), author, date::isoTimestamp(ctx.nowMillis));
  return setSessionField(ws, id, "rules", std::move(stamped));
}

// What a rule says, without the bookkeeping the system updates on its own.
Json ruleSubstance(const Json& r) {
  // Two versions of a rule are the same when they agree after these keys are removed. Without
  // that, a hit counter going from 3 to 4 would look like an edit and give the rule a new author.
  Json out = r.is_object() ? r : Json::object();
  for (const char* k : {"par", "hitCount", "lastUsedAt", "examples", "confidence", "stats", "updatedAt"}) out.erase(k);
  return out;
}

}  // namespace

Json stampRuleChanges(const Json& before, Json after, const Author& author, std::string_view atIso) {
  std::unordered_map<std::string, const Json*> earlier;
  if (before.is_array())
    for (const auto& r : before)
      if (r.is_object()) earlier.emplace(text(r, "id"), &r);
  Author saisie = author;
  // Changes to rules are marked as typed, whatever route the given author carried. The caller's
  // own author is not modified.
  saisie.via = "saisie";
  if (!after.is_array()) return Json::array();
  for (auto& r : after) {
    if (!r.is_object()) continue;
    const auto it = earlier.find(text(r, "id"));
    // An unchanged rule gets back the stamp it had, or none if it had none, whatever `par` the
    // incoming list holds. Rules are paired by id, so moving one within the list does not count as
    // a change.
    if (it != earlier.end() && ruleSubstance(*it->second) == ruleSubstance(r)) {
      if (const Json* par = member(*it->second, "par")) r["par"] = *par;
      else r.erase("par");
      continue;
    }
    // Reached by new ids and by rules whose content differs from before.
    r["par"] = makeStamp(saisie, atIso);
  }
  return after;
}

Result<std::pair<Workspace, std::string>> addRule(const Workspace& ws, const std::string& id, const NewRule& rule,
                                                  const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  auto content = ruleContent(s->record, rule);
  if (!content.ok()) return content.refusal();
  const std::string ruleId = ids::timed("r_", ctx.nowMillis, 4, ctx.rng);
  Json r{{"id", ruleId}};
  r.update(content.value());
  Json rules = userRules(s->record);
  // Added at the end of the user rules: an older user rule matching the same line still wins,
  // while the new one comes before the built-in packs.
  rules.push_back(std::move(r));
  auto next = writeRules(ws, id, std::move(rules), author, ctx);
  if (!next.ok()) return next.refusal();
  return std::make_pair(std::move(next).value(), ruleId);
}

Result<Workspace> editRule(const Workspace& ws, const std::string& id, const std::string& ruleId, const NewRule& rule,
                           const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  auto content = ruleContent(s->record, rule);
  if (!content.ok()) return content.refusal();
  Json rules = userRules(s->record);
  for (auto& r : rules) {
    if (!r.is_object() || text(r, "id") != ruleId) continue;
    // What the form does not edit (a remembered split, excluded movement types…) stays.
    for (const char* k : {"sens", "bienId", "lotId"}) r.erase(k);
    // The optional keys were erased first because `content` omits what the form left blank. With
    // update() alone, a rule switched back to both directions would keep its old `sens`.
    r.update(content.value());
    // Returning at once matters: `rules` is moved away here, which leaves the loop and `r` with
    // nothing valid to refer to.
    return writeRules(ws, id, std::move(rules), author, ctx);
  }
  return noRule();
}

Result<Workspace> removeRule(const Workspace& ws, const std::string& id, const std::string& ruleId) {
  CORVANEL_TRY(s, ws.company(id));
  Json rules = Json::array();
  bool found = false;
  for (const auto& r : userRules(s->record)) {
    // Removes the first rule with this id. Were the id repeated, the later ones would stay.
    if (!found && r.is_object() && text(r, "id") == ruleId) {
      found = true;
      continue;
    }
    rules.push_back(r);
  }
  if (!found) return noRule();
  // No stamping is needed, since the remaining rules keep their content and their own stamps.
  return setSessionField(ws, id, "rules", std::move(rules));
}

Result<Workspace> reorderRules(const Workspace& ws, const std::string& id, const std::vector<std::string>& ruleIds) {
  CORVANEL_TRY(s, ws.company(id));
  const Json rules = userRules(s->record);
  std::unordered_map<std::string, const Json*> byId;
  for (const auto& r : rules) byId.emplace(text(r, "id"), &r);
  const Refusal stale{"ORDRE_PERIME", "La liste des règles a changé entre-temps : rechargez la page et recommencez.",
                      {}, "Ordre des règles"};
  // The order must name exactly the stored rules. Equal counts are not enough: for stored a, b, c
  // the request c, a, a has three ids too, and is refused below at the second a. The size of byId
  // detects repeated ids in the stored list.
  if (ruleIds.size() != rules.size() || byId.size() != rules.size()) return stale;
  Json ordered = Json::array();
  std::unordered_set<std::string> seen;
  for (const auto& rid : ruleIds) {
    const auto it = byId.find(rid);
    if (it == byId.end() || !seen.insert(rid).second) return stale;
    ordered.push_back(*it->second);
  }
  // The order of this list is the priority at categorisation, so saving it can change which rule
  // wins for a line. Stamps are left as they are.
  return setSessionField(ws, id, "rules", std::move(ordered));
}

// ---------------------------------------------------------------------------------------------------------
// Proposal from a manual choice.

namespace {

// ASCII only, like JavaScript's \w. The bytes of an accented letter therefore end a word and are
// copied as they stand.
bool isWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole words removed; "N°" counts as one even though "°" is not a word character.
std::string dropBankingWords(const std::string& s) {
  static const std::unordered_set<std::string> words{"VIR",   "VIRT",        "VIREMENT", "PRLV", "PRELEV",
                                                     "PRELVMT", "PRELEVEMENT", "CB",       "CARTE", "REF",
                                                     "RUM",   "RIB",         "NO"};
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isWordByte(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && isWordByte(s[j])) ++j;
    // The whole run of word characters is compared: "CB" is dropped but "CBX" and "CB1234" are
    // kept. The list is in capitals, so the text must be upper-cased beforehand.
    const std::string word = s.substr(i, j - i);
    if (word == "N" && s.compare(j, 2, "\xC2\xB0") == 0) {
      i = j + 2;
      continue;
    }
    if (!words.count(word)) out += word;
    i = j;
  }
  return out;
}

std::string dropLongNumbers(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isDigit(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    // Runs of one to three digits stay, longer ones go, also inside a word: "LOT 12 REF9876"
    // becomes "LOT 12 REF".
    if (j - i < 4) out.append(s, i, j - i);
    i = j;
  }
  return out;
}

// Removes what /\d{1,2}\/\d{1,2}/g finds, leftmost first, greedy.
std::string dropDayMonth(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // Zero means no match at this position, which is unambiguous because a match is at least three
    // characters long.
    std::size_t end = 0;
    if (isDigit(s[i])) {
      // Two digits are tried before one, as the greedy pattern does. In "123/45" nothing matches
      // at "1", which is copied; from "2" the match "23/45" is removed, leaving "1".
      for (std::size_t firstLen : {std::size_t{2}, std::size_t{1}}) {
        if (firstLen == 2 && !(i + 1 < s.size() && isDigit(s[i + 1]))) continue;
        const std::size_t slash = i + firstLen;
        if (slash < s.size() && s[slash] == '/' && slash + 1 < s.size() && isDigit(s[slash + 1])) {
          end = slash + 2;
          if (end < s.size() && isDigit(s[end])) ++end;
          break;
        }
      }
    }
    if (end) {
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

namespace {

// JavaScript's \s: ASCII blanks and the Unicode spaces.
bool isJsSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string counterpartKey(std::string_view name) {
  // The order matters. On "05/2024", removing long numbers first leaves "05/", while removing
  // dates first would take "05/20" and leave "24". Likewise "CB1234" is one word to the first step
  // and becomes "CB" after the second.
  const std::string s = dropDayMonth(dropLongNumbers(dropBankingWords(text::toUpper(name))));
  // Separators and blanks become single spaces, trimmed; then the first 30 characters (UTF-16 units, as
  // the key is compared with keys computed elsewhere).
  std::u16string out;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::next(s, i);
    if (isJsSpace(c) || c == '*' || c == '#' || c == ':' || c == '.' || c == '-' || c == '_') {
      // The space is written just before the next kept character, so blanks at either end produce
      // none: "* LOYER -- MARS ." becomes "LOYER MARS".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += u' ';
    pendingSpace = false;
    std::string one;
    utf8::append(one, c);
    out += utf8::toUtf16(one);
  }
  if (out.size() > 30) out.resize(30);
  // A surrogate pair cut in two loses its first half.
  if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
  // A name made of nothing but dropped parts gives this marker. Callers must test for it, or
  // unrelated lines without a recognisable name would be grouped as one counterpart.
  return out.empty() ? kNoCounterpartKey : utf8::fromUtf16(out);
}

std::string escapeRegex(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Makes the text match literally: "A.B (X)" becomes "A\.B \(X\)", so the dot no longer stands
    // for any character.
    if (std::string_view(".*+?^${}()|[]\\/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Builds a pattern that tolerates accents, runs of blanks and both forms of apostrophe. "Café 2"
// becomes "[cç][aàâäáãå]f[eéèêë]\s+2". The classes are in lower case, so the pattern relies on the
// "i" flag that ruleContent stores with it.
std::string containsPattern(std::string_view words) {
  // Lower-case base letter → the class that matches it with or without its accents.
  static const std::pair<char, const char*> kAccented[] = {
      {'a', "[aàâäáãå]"}, {'c', "[cç]"}, {'e', "[eéèêë]"}, {'i', "[iîïíì]"}, {'n', "[nñ]"},
      {'o', "[oôöóòõ]"}, {'u', "[uùûüú]"}, {'y', "[yÿý]"}};
  const std::string trimmed = text::trim(words);
  std::string out;
  bool inSpace = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t start = i;
    const char32_t cp = utf8::next(trimmed, i);
    const std::string one = trimmed.substr(start, i - start);
    if (text::trim(one).empty()) {
      if (!inSpace) out += "\\s+";
      inSpace = true;
      continue;
    }
    inSpace = false;
    if (cp == U'\'' || cp == U'\u2019') {
      out += "['’]";
      continue;
    }
    const std::string base = text::toLower(text::foldAccents(one));
    const char* cls = nullptr;
    // A character that folds to more than one letter has no class, and is kept as typed, escaped
    // where needed.
    if (base.size() == 1)
      for (const auto& [letter, c] : kAccented)
        if (base[0] == letter) cls = c;
    out += cls ? std::string(cls) : escapeRegex(one);
  }
  return out;
}

Json RuleProposal::toJson() const {
  return Json{{"key", key},     {"lineKey", lineKey}, {"account", account}, {"accountLabel", accountLabel},
              {"count", count}, {"title", title},     {"message", message}};
}

namespace {

// Whether a user or built-in rule's pattern finds the line's name or memo, whatever the direction.
bool anyRuleMatches(const store::Record& session, const Json& tx) {
  const std::string name = text(tx, "name"), memo = text(tx, "memo");
  // Stricter than categorise: excluded movement types are not considered, so a rule that would
  // pass over this line still prevents a proposal.
  const auto hits = [&](const JsRegex& re) { return re.ok() && (re.matches(name) || re.matches(memo)); };
  for (const auto& r : arrayOr(session, "rules"))
    if (r.is_object() && hits(*cachedRegex(text(r, "pattern"), text(r, "flags")))) return true;
  for (const RulePack* pack : {&sharedRulePack(), &companyRulePack(session)})
    for (const auto& re : compiledPack(*pack))
      if (hits(*re)) return true;
  return false;
}

// The pointers refer to transactions of the combined statement given to sameCounterpart, which
// must outlive this object.
struct SameCounterpart {
  const Json* line = nullptr;         // the chosen line, from the combined statement
  std::vector<const Json*> others;    // other lines with the same key
  std::vector<const Json*> pending;   // … of which those a rule may still fill
};

// The transactions of a combined statement, by reference (pointers to them are kept).
const Json& transactionsOf(const Json& statement) {
  // A static empty array, so that the reference returned stays valid when the statement has no
  // transactions.
  static const Json none = Json::array();
  const Json* t = member(statement, "transactions");
  return t && t->is_array() ? *t : none;
}

SameCounterpart sameCounterpart(const store::Record& session, const Json& statement, const std::string& lineKey,
                                const std::string& key) {
  SameCounterpart out;
  const Json closed = objectOr(session, "closedExercises");
  const auto& ecritures = session.entries();
  for (const auto& tx : transactionsOf(statement)) {
    const std::string k = text(tx, "fitid");
    // The chosen line is set apart by its key and counts neither among the others nor among the
    // pending ones.
    if (k == lineKey) {
      out.line = &tx;
      continue;
    }
    if (counterpartKey(text(tx, "name")) != key) continue;
    out.others.push_back(&tx);
    const Json* e = member(ecritures, k);
    // Booked entries and closed years still show that the counterpart recurs, but they are not to
    // be written, so they stay out of `pending`.
    if ((e && booked(*e)) || closedYearOf(text(tx, "date"), closed)) continue;
    out.pending.push_back(&tx);
  }
  return out;
}

std::string proposalMessage(int count, const std::string& account, const std::string& label) {
  const std::string target = account + (label.empty() ? "" : " — " + label);
  if (count == 0)
    return "Aucune autre opération de cette contrepartie n'attend de compte : la règle servira aux prochains relevés (" +
           target + ").";
  if (count == 1) return "1 autre opération de cette contrepartie sera catégorisée en " + target + ".";
  return std::to_string(count) + " autres opérations de cette contrepartie seront catégorisées en " + target + ".";
}

}  // namespace

std::optional<RuleProposal> proposeRuleFromChoice(const store::Record& session, const std::string& lineKey,
                                                  const std::string& chosen) {
  const std::string trimmed = text::trim(chosen);
  // Values starting with "__" are markers rather than accounts and give no proposal.
  if (trimmed.empty() || trimmed.rfind("__", 0) == 0) return std::nullopt;
  const auto statement = combinedStatement(arrayOr(session, "bankAccounts"));
  if (!statement) return std::nullopt;
  const Json* tx = nullptr;
  for (const auto& t : transactionsOf(*statement))
    if (text(t, "fitid") == lineKey) tx = &t;
  if (!tx) return std::nullopt;
  const std::string key = counterpartKey(text(*tx, "name"));
  if (key == kNoCounterpartKey) return std::nullopt;
  const SameCounterpart same = sameCounterpart(session, *statement, lineKey, key);
  // A rule is offered when the counterpart appears on another line and no existing pattern finds
  // this one. `pending` may still be empty; the message then speaks of future statements.
  if (same.others.empty() || anyRuleMatches(session, *tx)) return std::nullopt;
  const Chart chart = chartFromJson(member(session, "pcg") ? session["pcg"] : Json());
  const std::string account = resolveProposedAccount(trimmed, chart);
  // A rule pointing at the bank's own account would debit and credit the same account.
  if (account == text(*tx, "bankCompte")) return std::nullopt;
  RuleProposal p;
  p.key = key;
  p.lineKey = lineKey;
  p.account = account;
  p.accountLabel = accountLabel(account, chart);
  p.count = static_cast<int>(same.pending.size());
  p.title = "Créer une règle automatique pour « " + key + " » ?";
  p.message = proposalMessage(p.count, account, p.accountLabel);
  return p;
}

// Adds the rule, then fills the other waiting lines of the counterpart. Key and account are worked
// out again from the current books, as they may have changed since the proposal was shown. The
// chosen line itself is not written here.
Result<AcceptedProposal> acceptRuleProposal(const Workspace& ws, const std::string& id, const std::string& lineKey,
                                            const std::string& chosen, const Author& author, const OpContext& ctx,
                                            const PartnerMatcher& partnerOf) {
  CORVANEL_TRY(s, ws.company(id));
  const auto statement = combinedStatement(arrayOr(s->record, "bankAccounts"));
  const Json* tx = nullptr;
  if (statement)
    for (const auto& t : transactionsOf(*statement))
      if (text(t, "fitid") == lineKey) tx = &t;
  if (!tx) return Refusal{"LIGNE_INCONNUE", "Cette opération n'existe plus.", {lineKey}, {}};
  const std::string key = counterpartKey(text(*tx, "name"));
  if (key == kNoCounterpartKey)
    return Refusal{"CONTREPARTIE_VIDE", "Ce libellé ne laisse aucune contrepartie reconnaissable : créez la règle à la main.",
                   {lineKey}, "Règle automatique"};
  const Chart chart = chartFromJson(member(s->record, "pcg") ? s->record["pcg"] : Json());
  const std::string account = resolveProposedAccount(text::trim(chosen), chart);

  // The key is plain text, hence the escaping. The blank fields let ruleContent name the rule
  // after the account and leave it without direction or property.
  auto added = addRule(ws, id, NewRule{escapeRegex(key), account, "", "", "", ""}, author, ctx);
  if (!added.ok()) return added.refusal();
  AcceptedProposal out{std::move(added.value().first), added.value().second, key, account, {}};

  // The workspace that already holds the rule, so that the entries written below are added to it
  // and not to the one received.
  const store::Record& session = out.workspace.find(id)->record;
  const SameCounterpart same = sameCounterpart(session, *statement, lineKey, key);
  std::map<std::string, Json> proposed;
  for (const Json* t : same.pending) {
    const std::string k = text(*t, "fitid");
    // Built directly on the chosen account rather than through a Categoriser, so an older rule
    // matching one of these lines cannot send it elsewhere.
    Json proposal = simpleEntry(*t, text(*t, "bankCompte"), account);
    if (partnerOf && hasLineOn455(proposal))
      if (auto partner = partnerOf(*t)) proposal["associeName"] = *partner;
    const auto earlier = proposed.find(k);
    const Json* old = earlier != proposed.end() ? &earlier->second : member(session.entries(), k);
    proposed[k] = intoBareEntry(old, std::move(proposal));
    out.updated.push_back(k);
  }
  EntryEdits edits;
  for (auto& [k, e] : proposed) edits.upsert(k, std::move(e));
  // With no line waiting, the new rule alone is the result.
  if (out.updated.empty()) return out;
  Author regle = author;
  regle.via = "regle";
  auto written = writeEntries(out.workspace, id, Collection::ecritures, std::move(edits), regle, ctx);
  // Rule and entries stand or fall together: a refusal returns no workspace, so the rule added
  // above is not kept either.
  if (!written.ok()) return written.refusal();
  out.workspace = std::move(written).value();
  return out;
}

}  // namespace corvanel::ledger
