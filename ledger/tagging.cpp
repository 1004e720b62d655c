/*
 * Finds which property, loan and rental unit a bank line's entry belongs to, and turns a user's
 * manual attachment into rules or keywords for later lines. Rules, patterns, numbers and two word
 * indexes are compiled once from a company's record, then applied to one entry at a time; tags
 * already on an entry are kept and the gaps filled. Batch tagging looks up an entry's line by its
 * account-and-fitid key and skips closed years. The proposal functions search the bank lines for a
 * number or rule they have in common; the accepting functions check their input again against the
 * current workspace and return a new one. A number remembered that way feeds the indexes of the
 * next tagger built.
 */
#include "ledger/tagging.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/text.hpp"
#include "ledger/categorise.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/learned.hpp"
#include "ledger/regex.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Workspace;

namespace {

// Words are counted after folding, so a short street or company word drops out by length even when
// it is in no stop list.
constexpr std::size_t kMinIndexToken = 5;
constexpr std::size_t kMinLoanNumber = 5;
constexpr std::size_t kMinContractDigits = 8;
constexpr std::size_t kMinSharedNumber = 6;
// Trying a number can mean reading the name and memo of every bank line, so this caps the work for
// a line full of references.
constexpr std::size_t kMaxNumbersTried = 5;

// Entries must be upper case and without accents, the form wordsOf gives; an accented or
// lower-case entry would match nothing. The views point at string literals, which last as long as
// the program.
const std::unordered_set<std::string_view>& indexStopWords() {
  static const std::unordered_set<std::string_view> s = {
      "LE",        "LA",      "LES",     "DU",        "DE",         "DES",       "ET",      "AU",
      "AUX",       "EN",      "DANS",    "PAR",       "POUR",       "SUR",       "RUE",     "AV",
      "AVE",       "AVENUE",  "BD",      "BLD",       "BOULEVARD",  "PL",        "PLACE",   "IMP",
      "IMPASSE",   "ROUTE",   "RT",      "ALL",       "ALLEE",      "CHEMIN",    "CH",      "SQUARE",
      "SQ",        "QUAI",    "COURS",   "PROMENADE", "PASSAGE",    "VILLA",     "VOIE",    "PARC",
      "LOCAL",     "APPARTEMENT", "APP", "APT",       "MAISON",     "BIEN",      "IMMEUBLE", "STUDIO",
      "ETG",       "ETAGE",   "BAT",     "BATIMENT",  "NUM",        "NO",        "SCI",     "SARL",
      "SAS",       "EURL",    "SCS",     "SASU",      "EMPRUNT",    "PRET",      "CREDIT",  "BANCAIRE",
      "BANQUE",    "ECHEANCE", "MENSUALITE"};
  return s;
}

// Words every loan's texts are full of; May is kept, as a word it names no month alone.
const std::unordered_set<std::string_view>& loanStopWords() {
  // Applied to the loan index alone: a property whose label contains FONDS can still be found by
  // that word.
  static const std::unordered_set<std::string_view> s = {
      "CAPITAL",     "AVANCE",     "AVANCES",   "FINANCEMENT", "FINANCEMENTS", "REMBOURSEMENT", "PRELEVEMENT",
      "PRELEVEMENTS", "TRESORERIE", "ROULEMENT", "FONDS",       "JANVIER",      "FEVRIER",       "MARS",
      "AVRIL",       "JUIN",       "JUILLET",   "AOUT",        "SEPTEMBRE",    "OCTOBRE",       "NOVEMBRE",
      "DECEMBRE"};
  return s;
}

// Used both to build an index and to look a line up in it, so both sides fold the same way;
// changing one side alone would stop the words from meeting. Two spaces in a row would give an
// empty word, which the minimum length keeps out of the index.
std::vector<std::string> wordsOf(std::string_view s) {
  std::vector<std::string> out;
  const std::string folded = foldedUpperWords(s);
  std::size_t i = 0;
  while (i < folded.size()) {
    std::size_t j = folded.find(' ', i);
    if (j == std::string::npos) j = folded.size();
    out.push_back(folded.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Texts of a learnedKeywords member: a list of texts or numbers, or a single text.
std::vector<std::string> keywordTexts(const Json& owner) {
  std::vector<std::string> out;
  const Json* k = member(owner, "learnedKeywords");
  if (!k) return out;
  if (k->is_string()) out.push_back(k->get<std::string>());
  if (k->is_array())
    for (const auto& e : *k) {
      // text() reads a member of an object, so the bare element is wrapped in a one-member object
      // to get the same conversion of numbers to text.
      Json holder{{"v", e}};
      if (std::string t = text(holder, "v"); !t.empty()) out.push_back(std::move(t));
    }
  return out;
}

// The runs of consecutive digits that are long enough, in order, duplicates and leading zeros
// kept. "VIR 0012345 REF 678" with a minimum of 5 gives just "0012345".
std::vector<std::string> digitRuns(std::string_view s, std::size_t minLength) {
  std::vector<std::string> out;
  std::string cur;
  // Goes one step past the end so that a run finishing the text is flushed like one followed by
  // another character.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      cur.push_back(s[i]);
      continue;
    }
    if (cur.size() >= minLength) out.push_back(cur);
    cur.clear();
  }
  return out;
}

// Joins the digits across whatever separates them: "12.345 678" gives "12345678", where digitRuns
// would see three short runs.
std::string digitsOf(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// One property or loan as the index sees it: the id to return and the texts its words come from.
struct Owned {
  std::string id;
  std::vector<std::string> texts;
};

// Collects for each word the set of owners using it, then keeps the words with a single owner,
// since a shared word cannot tell them apart. With "Mimosa Nord" on b1 and "Mimosa Plage" on b2,
// MIMOSA is dropped while PLAGE leads to b2 and NORD falls to the length limit. A word repeated
// within one owner's texts counts once.
KeywordIndex buildIndex(const std::vector<Owned>& owners, const std::unordered_set<std::string_view>& extraStops,
                        const std::set<std::string>& dropped) {
  std::map<std::string, std::set<std::string>> seen;
  for (const auto& o : owners)
    for (const auto& t : o.texts)
      for (auto& w : wordsOf(t)) {
        if (w.size() < kMinIndexToken || indexStopWords().count(w) || extraStops.count(w) || dropped.count(w)) continue;
        seen[w].insert(o.id);
      }
  KeywordIndex index;
  for (auto& [w, ids] : seen)
    if (ids.size() == 1) index.emplace(w, *ids.begin());
  return index;
}

// The first word of the line (name, then memo) the index knows.
std::string lookupIndex(const KeywordIndex& index, const std::string& name, const std::string& memo) {
  if (index.empty()) return "";
  for (const std::string* t : {&name, &memo})
    for (const auto& w : wordsOf(*t))
      if (auto it = index.find(w); it != index.end()) return it->second;
  return "";
}

// A string in flags replaces the default "i" instead of adding to it, so a rule with other flags
// must include "i" itself to go on ignoring case.
JsRegex ruleRegex(const Json& rule) {
  const Json* f = member(rule, "flags");
  return JsRegex(text(rule, "pattern"), f && f->is_string() ? f->get<std::string>() : std::string("i"));
}

// Name and memo are tested separately, so a pattern cannot span the two. A pattern that did not
// compile matches nothing.
bool matchesLine(const JsRegex& re, const Json& tx) {
  return re.ok() && (re.matches(text(tx, "name")) || re.matches(text(tx, "memo")));
}

// Every statement line of every bank account, by key.
std::vector<std::pair<std::string, const Json*>> bankLines(const store::Record& session) {
  // The pointers lead into the session's own data and are good only as long as that data lives.
  // Two lines with the same account and fitid both appear here; the callers that search by key
  // take the first.
  std::vector<std::pair<std::string, const Json*>> out;
  if (const Json* accounts = member(session, "bankAccounts"); accounts && accounts->is_array())
    for (const auto& a : *accounts) {
      const Json* parsed = member(a, "parsed");
      const Json* txs = parsed ? member(*parsed, "transactions") : nullptr;
      if (!txs || !txs->is_array()) continue;
      const std::string id = text(a, "id");
      for (const auto& t : *txs)
        if (t.is_object()) out.emplace_back(id + "::" + text(t, "fitid"), &t);
    }
  return out;
}

// The first element with that id, or null. An empty id finds nothing, so an element without an id
// cannot be picked up by an entry or rule that has none.
const Json* findById(const store::Record& session, std::string_view list, std::string_view id) {
  if (id.empty()) return nullptr;
  if (const Json* l = member(session, list); l && l->is_array())
    for (const auto& e : *l)
      if (e.is_object() && text(e, "id") == id) return &e;
  return nullptr;
}

// Expects a non-empty lotId, which the rules kept in lotRules guarantee.
bool hasLot(const Json& bien, std::string_view lotId) {
  if (const Json* lots = member(bien, "lots"); lots && lots->is_array())
    for (const auto& l : *lots)
      if (text(l, "id") == lotId) return true;
  return false;
}

Refusal titled(std::string code, std::string title, std::string message) {
  Refusal r = refuse(std::move(code), std::move(message));
  r.title = std::move(title);
  return r;
}

// The counterpart account and label of a line's entry: the first line off the bank account.
std::pair<std::string, std::string> counterpartOf(const store::Record& session, std::string_view lineKey, const Json& tx) {
  // The key is "{bankAccountId}::{fitid}"; without a "::" the whole key is taken as the account
  // id.
  const std::string bankId(lineKey.substr(0, lineKey.find("::")));
  const Json* bank = findById(session, "bankAccounts", bankId);
  // The bank side must be known to be skipped below; 512000 stands in when the account is not
  // found or has no compte.
  const std::string compte = bank ? text(*bank, "compte", "512000") : "512000";
  const Json* entry = session.entries().find(lineKey);
  // An empty account is how the callers learn that there is no counterpart yet: no entry, or one
  // whose lines are blank or on the bank account.
  if (!entry || !entry->is_object()) return {};
  std::string account;
  // With lines on 512000 then 615000 and a bank account on 512000, the result is 615000. In an
  // entry split over several accounts, the first one after the bank's is taken.
  for (const auto& l : arrayOr(*entry, "lines")) {
    const std::string a = text::trim(text(l, "account"));
    if (!a.empty() && a != compte) {
      account = a;
      break;
    }
  }
  std::string label = text::trim(text(*entry, "label"));
  if (label.empty()) label = text(tx, "name");
  return {account, label};
}

// For the messages shown to the user: falls back to the id when the property is gone or its label
// is blank.
std::string propertyName(const store::Record& session, std::string_view bienId) {
  const Json* b = findById(session, "biens", bienId);
  const std::string label = b ? text::trim(text(*b, "label")) : "";
  return label.empty() ? std::string(bienId) : label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

KeywordIndex propertyKeywordIndex(const store::Record& session) {
  std::vector<Owned> owners;
  for (const auto& b : arrayOr(session, "biens")) {
    // The id is what the index returns, and an empty result means "not found" to the callers, so a
    // property without one has no place here.
    if (!b.is_object() || text(b, "id").empty()) continue;
    Owned o{text(b, "id"), {text(b, "label"), text(b, "adresse"), text(b, "address")}};
    for (auto& k : keywordTexts(b)) o.texts.push_back(std::move(k));
    owners.push_back(std::move(o));
  }
  static const std::unordered_set<std::string_view> none;
  return buildIndex(owners, none, {});
}

KeywordIndex loanKeywordIndex(const store::Record& session) {
  std::vector<Owned> owners;
  for (const auto& l : arrayOr(session, "prets")) {
    if (!l.is_object() || text(l, "id").empty() || !text::trim(text(l, "pattern")).empty()) continue;
    Owned o{text(l, "id"), {text(l, "label"), text(l, "numero"), text(l, "contractNumber")}};
    for (auto& k : keywordTexts(l)) o.texts.push_back(std::move(k));
    owners.push_back(std::move(o));
  }
  // Bank labels are split with the same wordsOf as the loans' texts, so the words to drop compare
  // exactly.
  std::set<std::string> bankWords;
  for (const auto& a : arrayOr(session, "bankAccounts"))
    for (auto& w : wordsOf(text(a, "label"))) bankWords.insert(std::move(w));
  return buildIndex(owners, loanStopWords(), bankWords);
}

// Everything read from the record for tagging. The lists keep the record's order, which decides
// the outcome wherever the first match wins; loans and loanNumbers run in parallel, the same index
// meaning the same loan.
struct Tagger::Impl {
  struct Compiled {
    const Json* owner;
    JsRegex re;
  };
  const store::Record session;  // a copy of the pointers: the caller may hand a temporary
  std::vector<Compiled> bienRules, lotRules, patternLoans;
  std::vector<const Json*> loans;
  std::vector<std::set<std::string>> loanNumbers;  // per loan: its numbers of 5 digits or more
  KeywordIndex properties, loanWords;
  bool loanWithProperty = false;

  explicit Impl(const store::Record& s) : session(s) {
    if (const Json* rules = member(s, "rules"); rules && rules->is_array())
      for (const auto& r : *rules) {
        if (!r.is_object()) continue;
        // A rule carrying both a property and a unit goes into both lists, as the two are used in
        // different steps of tag().
        const bool bien = !text(r, "bienId").empty(), lot = !text(r, "lotId").empty();
        if (!bien && !lot) continue;
        JsRegex re = ruleRegex(r);
        // Leaving out a rule that does not compile here means it cannot stand in front of a later
        // one that does.
        if (!re.ok()) continue;
        if (bien) bienRules.push_back({&r, re});
        if (lot) lotRules.push_back({&r, re});
      }
    if (const Json* prets = member(s, "prets"); prets && prets->is_array())
      for (const auto& l : *prets) {
        // Skipped before either push, so that loans and loanNumbers stay aligned.
        if (!l.is_object()) continue;
        loans.push_back(&l);
        std::set<std::string> own;
        // Digits in the label and pattern count too: a loan labelled "Travaux 4417820" is
        // recognised by 4417820 even with no numero.
        std::vector<std::string> texts = {text(l, "numero"), text(l, "contractNumber"), text(l, "label"),
                                          text(l, "pattern")};
        for (auto& k : keywordTexts(l)) texts.push_back(std::move(k));
        for (const auto& t : texts)
          for (auto& n : digitRuns(t, kMinLoanNumber)) own.insert(std::move(n));
        loanNumbers.push_back(std::move(own));
        loanWithProperty = loanWithProperty || !text(l, "bienId").empty();
        // A blank pattern would match every line, hence the trim test. The untrimmed text is
        // compiled, since spaces may be part of the pattern.
        if (const std::string p = text(l, "pattern"); !text::trim(p).empty())
          if (JsRegex re(p, "i"); re.ok()) patternLoans.push_back({&l, re});
      }
    properties = propertyKeywordIndex(s);
    loanWords = loanKeywordIndex(s);
  }

  // The first loan sharing a number of 5 digits or more with the line, or whose contract number (8 digits
  // or more) lies within the line's digits, spaces and dots between them notwithstanding.
  const Json* loanByNumbers(const std::string& name, const std::string& memo) const {
    // The space keeps the last digits of the name and the first of the memo from merging into a
    // number neither contains: "REF 123" and "456 X" give 123 and 456, both too short.
    const std::string both = name + " " + memo;
    const auto lineNumbers = digitRuns(both, kMinLoanNumber);
    // Separators are lost here, so unrelated numbers touch and a short one could turn up across
    // them; this is why a contract number needs 8 digits to be searched for. A numero "12 345 678"
    // has no run of 5 digits, but as 12345678 it is found in a line reading "PRET 12.345.678".
    const std::string lineDigits = digitsOf(name) + digitsOf(memo);
    // Both tests are made on one loan before moving to the next, so an earlier loan's contract
    // number wins over a later loan's shared number.
    for (std::size_t i = 0; i < loans.size(); ++i) {
      for (const auto& n : lineNumbers)
        if (loanNumbers[i].count(n)) return loans[i];
      for (const char* key : {"numero", "contractNumber"})
        if (const std::string d = digitsOf(text(*loans[i], key));
            d.size() >= kMinContractDigits && lineDigits.find(d) != std::string::npos)
          return loans[i];
    }
    return nullptr;
  }

  const Json* loanById(std::string_view id) const {
    for (const Json* l : loans)
      if (text(*l, "id") == id) return l;
    return nullptr;
  }
};

Tagger::Tagger(const store::Record& session) : impl_(std::make_unique<Impl>(session)) {}
// Defined here, where Impl is complete: the header only declares it, and unique_ptr needs the full
// type to delete it.
Tagger::~Tagger() = default;

// Answers from what the constructor gathered, so that callers can return before going through the
// bank lines and entries.
bool Tagger::active() const {
  const Impl& d = *impl_;
  return !d.bienRules.empty() || !d.lotRules.empty() || d.loanWithProperty || !d.properties.empty() ||
         !d.loanWords.empty();
}

// Starts from the entry's own tags and fills the empty ones, each step relying on what the earlier
// ones found. The order is the priority: moving a step changes which source wins when two
// disagree.
Tags Tagger::tag(const Json& tx, const Json& entry) const {
  const Impl& d = *impl_;
  Tags t{text(entry, "bienId"), text(entry, "linkedPretId"), text(entry, "lotId")};
  // Taken before the steps below write linkedPretId, so it tells a link the entry came with from
  // one found here.
  const bool hadLoan = !t.linkedPretId.empty();
  const std::string name = text(tx, "name"), memo = text(tx, "memo");
  const auto bienOf = [](const Json* loan) { return loan ? text(*loan, "bienId") : std::string(); };

  // 1. The linked loan's property.
  if (t.bienId.empty() && hadLoan) t.bienId = bienOf(d.loanById(t.linkedPretId));
  // 2. A user rule carrying a property.
  if (t.bienId.empty())
    for (const auto& c : d.bienRules)
      if (matchesLine(c.re, tx)) {
        t.bienId = text(*c.owner, "bienId");
        break;
      }
  // 3. A loan found by its pattern.
  bool loanFound = false;
  // Patterns are tried only while the property is unknown. An entry that already has its property
  // but no loan goes straight to step 4 for the link.
  if (t.bienId.empty())
    for (const auto& c : d.patternLoans)
      if (matchesLine(c.re, tx)) {
        // Set even when that loan has no property: the pattern has settled the loan, and step 4
        // must not replace it with another. The property can still come from step 5.
        loanFound = true;
        if (!hadLoan) t.linkedPretId = text(*c.owner, "id");
        t.bienId = bienOf(c.owner);
        break;
      }
  // 4. A loan found by its numbers, else by its words.
  if (!loanFound && !hadLoan) {
    const Json* loan = d.loanByNumbers(name, memo);
    if (!loan) loan = d.loanById(lookupIndex(d.loanWords, name, memo));
    if (loan) {
      t.linkedPretId = text(*loan, "id");
      // The loan is linked even when the property came from a user rule, and that property stays
      // as the rule gave it.
      if (t.bienId.empty()) t.bienId = bienOf(loan);
    }
  }
  // 5. The property index.
  if (t.bienId.empty()) t.bienId = lookupIndex(d.properties, name, memo);
  // 6. The rental unit, which must be one of the property's units.
  if (t.lotId.empty())
    for (const auto& c : d.lotRules) {
      if (!matchesLine(c.re, tx)) continue;
      // Not empty, as lotRules holds only rules with a lotId.
      const std::string lot = text(*c.owner, "lotId");
      const Json* owner = nullptr;
      // With the property known, the unit must be among its lots; otherwise the first property
      // holding that unit is looked for and becomes the entry's property.
      if (!t.bienId.empty()) {
        const Json* b = findById(d.session, "biens", t.bienId);
        owner = b && hasLot(*b, lot) ? b : nullptr;
      } else {
        for (const auto& b : arrayOr(d.session, "biens"))
          if (b.is_object() && hasLot(b, lot)) {
            // Looked up again by id, so a property without one gives null and sets neither tag.
            owner = findById(d.session, "biens", text(b, "id"));
            break;
          }
      }
      if (owner) {
        t.lotId = lot;
        if (t.bienId.empty()) t.bienId = text(*owner, "id");
      }
      // The first matching rule decides, fitting or not: if it names unit L2 and the property has
      // only L1, no unit is set and later rules are not tried.
      break;
    }
  return t;
}

namespace {

using TagChanges = std::vector<std::pair<const char*, std::string>>;

// The tags of the entries of bank lines, the lines and closed years read once.
class EntryTagger {
 public:
  // With an inactive tagger the lines and closed years are not read, so callers must test active()
  // before asking for changes.
  explicit EntryTagger(const store::Record& session) : tagger_(session) {
    if (!tagger_.active()) return;
    // emplace keeps the first of two lines with the same key, the same choice as the find_if
    // searches further down.
    for (const auto& [k, tx] : bankLines(session)) lines_.emplace(k, tx);
    closed_ = objectOr(session, "closedExercises");
  }
  bool active() const { return tagger_.active(); }
  // The tags the entry of the line `key` lacks or holds otherwise; none for an unknown line or a closed year's,
  // whose entries no longer change.
  TagChanges changes(const std::string& key, const Json& entry) const {
    // tag() keeps what the entry holds, so the result is additions and no tag is cleared. An entry
    // with linkedPretId "p1", where p1 belongs to b1, and nothing else matching, gives just bienId
    // "b1".
    TagChanges out;
    if (!entry.is_object()) return out;
    const auto line = lines_.find(key);
    if (line == lines_.end() || closedYearOf(text(*line->second, "date"), closed_)) return out;
    const Tags t = tagger_.tag(*line->second, entry);
    for (const auto& [k, value] : {std::pair{"bienId", &t.bienId}, std::pair{"linkedPretId", &t.linkedPretId},
                                   std::pair{"lotId", &t.lotId}})
      if (!value->empty() && text(entry, k) != *value) out.emplace_back(k, *value);
    return out;
  }

 private:
  Tagger tagger_;
  std::map<std::string, const Json*> lines_;
  Json closed_;
};

// changes() returns an empty list for an entry that is not an object, so writing by key is not
// attempted on an array or a plain value.
void apply(const TagChanges& tags, Json& e) {
  for (const auto& [k, value] : tags) e[k] = value;
}

}  // namespace

// Edits in place. The loop adds members inside the entries but no key to ecritures itself, so the
// iterator stays valid.
int tagEntries(const store::Record& session, Json& ecritures) {
  if (!ecritures.is_object()) return 0;
  const EntryTagger tagger(session);
  if (!tagger.active()) return 0;
  int changed = 0;
  for (auto it = ecritures.begin(); it != ecritures.end(); ++it) {
    const TagChanges tags = tagger.changes(it.key(), it.value());
    apply(tags, it.value());
    changed += tags.empty() ? 0 : 1;
  }
  return changed;
}

int tagEntries(const store::Record& session, const Json& stored, std::map<std::string, Json>& changed) {
  const EntryTagger tagger(session);
  if (!tagger.active()) return 0;
  int count = 0;
  // The changed entries go first, while the map still holds only the caller's own; the second loop
  // adds to it, and going through them afterwards would visit those additions again.
  for (auto& [key, e] : changed) {
    const TagChanges tags = tagger.changes(key, e);
    apply(tags, e);
    count += tags.empty() ? 0 : 1;
  }
  if (!stored.is_object()) return count;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    // The version in changed replaces the stored one and has been tagged above; tagging the stored
    // one too would count the entry twice.
    if (changed.count(it.key())) continue;
    const TagChanges tags = tagger.changes(it.key(), it.value());
    if (tags.empty()) continue;
    // The stored entry is copied into changed and the copy is tagged, so stored is left as it was
    // and entries with nothing to add are not copied.
    apply(tags, changed.emplace(it.key(), it.value()).first->second);
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------------------

std::optional<std::string> sharedLineNumber(const store::Record& session, std::string_view lineKey) {
  // Follows the numbers from most to least telling and stops at the first one seen in another
  // line.
  const auto lines = bankLines(session);
  const auto self = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == lineKey; });
  if (self == lines.end()) return std::nullopt;
  std::vector<std::string> numbers;
  // The memo comes first and the sort below is stable, so at equal length its numbers are tried
  // before the name's. Memo "REF 12345678 DU 010124" and name "VIR 87654321" give 12345678,
  // 87654321, 010124.
  for (const std::string& t : {text(*self->second, "memo"), text(*self->second, "name")})
    for (auto& n : digitRuns(t, kMinSharedNumber))
      if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(std::move(n));
  std::stable_sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (numbers.size() > kMaxNumbersTried) numbers.resize(kMaxNumbersTried);
  // The number is sought as a substring, so 123456 is also found inside 91234567, just as it would
  // match as a rule's pattern. Lines with the same key as this one do not count as others.
  for (const auto& n : numbers)
    for (const auto& [key, tx] : lines)
      if (key != lineKey &&
          (text(*tx, "name").find(n) != std::string::npos || text(*tx, "memo").find(n) != std::string::npos))
        return n;
  return std::nullopt;
}

// The members are all written for both kinds; those that do not apply stay empty, such as ruleId
// for a new rule.
Json PropertyRuleProposal::toJson() const {
  return Json{{"kind", kind == Kind::extendRule ? "etendre" : "creer"},
              {"bienId", bienId},
              {"ruleId", ruleId},
              {"number", number},
              {"account", account},
              {"label", label},
              {"message", message}};
}

std::optional<PropertyRuleProposal> propertyRuleProposal(const store::Record& session, std::string_view lineKey,
                                                         std::string_view bienId) {
  const auto lines = bankLines(session);
  const auto self = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == lineKey; });
  if (self == lines.end() || bienId.empty()) return std::nullopt;
  const std::string property = propertyName(session, bienId);

  for (const auto& r : arrayOr(session, "rules")) {
    if (!r.is_object() || !text(r, "bienId").empty()) continue;
    const JsRegex re = ruleRegex(r);
    if (!matchesLine(re, *self->second)) continue;
    // A rule matching this line alone says nothing about the others, so it is passed over and the
    // search goes on to the next rule.
    const bool elsewhere = std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
      return l.first != lineKey && matchesLine(re, *l.second);
    });
    if (!elsewhere) continue;
    PropertyRuleProposal p;
    p.kind = PropertyRuleProposal::Kind::extendRule;
    p.bienId = std::string(bienId);
    p.ruleId = text(r, "id");
    // An unlabelled rule is shown by its pattern, so the question still names something the user
    // can recognise.
    std::string shown = text::trim(text(r, "label"));
    if (shown.empty()) shown = text(r, "pattern");
    p.message = "Étendre la règle « " + shown + " » à « " + property + " » ?";
    return p;
  }

  const auto number = sharedLineNumber(session, lineKey);
  if (!number) return std::nullopt;
  auto [account, label] = counterpartOf(session, lineKey, *self->second);
  // A rule needs an account to book to, and acceptNumberRule refuses without one, so nothing is
  // proposed that could not be accepted.
  if (account.empty()) return std::nullopt;
  PropertyRuleProposal p;
  p.kind = PropertyRuleProposal::Kind::numberRule;
  p.bienId = std::string(bienId);
  p.number = *number;
  p.account = std::move(account);
  p.label = std::move(label);
  p.message = "Créer une règle « " + *number + " » → « " + property + " » ?";
  return p;
}

std::string extendRuleUndoLabel(std::string_view ruleLabel) {
  return "Ajout bien sur règle « " + std::string(ruleLabel) + " »";
}
std::string numberRuleUndoLabel(std::string_view number) {
  return "Création règle « " + std::string(number) + " » → bien rattaché";
}

Result<Workspace> acceptExtendRule(const Workspace& ws, const std::string& id, const std::string& ruleId,
                                   const std::string& bienId, const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  // Checked again because the property or the rule may have been deleted between the proposal and
  // the answer.
  if (!findById(s->record, "biens", bienId)) return titled("BIEN_INCONNU", "Bien introuvable", "Ce bien n'existe plus.");
  // Works on a copy, as ws is const: the change exists only in the workspace returned by
  // setSessionField.
  Json rules = arrayOr(s->record, "rules");
  for (auto& r : rules) {
    if (!r.is_object() || text(r, "id") != ruleId) continue;
    r["bienId"] = bienId;
    // The author is copied to set via to "saisie" for this stamp, whatever way the request came
    // in.
    Author saisie = author;
    saisie.via = "saisie";
    r["par"] = makeStamp(saisie, date::isoTimestamp(ctx.nowMillis));
    return setSessionField(ws, id, "rules", std::move(rules));
  }
  return titled("REGLE_INCONNUE", "Règle introuvable", "Cette règle n'existe plus.");
}

Result<Workspace> acceptNumberRule(const Workspace& ws, const std::string& id, const std::string& lineKey,
                                   const std::string& number, const std::string& bienId, const Author& author,
                                   const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  if (!findById(session, "biens", bienId)) return titled("BIEN_INCONNU", "Bien introuvable", "Ce bien n'existe plus.");
  // The number becomes a pattern as it stands: digits only.
  if (number.size() < kMinSharedNumber || digitsOf(number) != number)
    return titled("NUMERO_INVALIDE", "Motif invalide", "Le numéro doit compter au moins 6 chiffres.");
  const auto lines = bankLines(session);
  const auto self = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == lineKey; });
  if (self == lines.end()) return titled("LIGNE_INCONNUE", "Opération introuvable", "Cette opération n'existe plus.");
  // Account and label are read from the entry as it is now, not taken from the proposal, so an
  // entry recoded in between gives its new account.
  auto [account, label] = counterpartOf(session, lineKey, *self->second);
  if (account.empty())
    return titled("COMPTE_MANQUANT", "Règle incomplète", "Choisissez d'abord le compte de cette opération.");
  NewRule rule;
  rule.pattern = number;
  rule.account = account;
  rule.label = label;
  rule.bienId = bienId;
  auto added = addRule(ws, id, rule, author, ctx);
  if (!added.ok()) return added.refusal();
  // addRule gives a pair with the workspace first; its refusals pass through unchanged above.
  return std::move(added).value().first;
}

Result<Workspace> rememberLineNumber(const Workspace& ws, const std::string& id, const std::string& lineKey,
                                     KeywordOwner owner, const std::string& ownerId) {
  CORVANEL_TRY(s, ws.company(id));
  const bool property = owner == KeywordOwner::property;
  const char* field = property ? "biens" : "prets";
  // target points into this copy, so the list must not grow or shrink before it is moved into
  // setSessionField.
  Json list = arrayOr(s->record, field);
  Json* target = nullptr;
  for (auto& e : list)
    if (e.is_object() && text(e, "id") == ownerId) target = &e;
  if (!target)
    return property ? titled("BIEN_INCONNU", "Bien introuvable", "Ce bien n'existe plus.")
                    : titled("PRET_INCONNU", "Prêt introuvable", "Ce prêt n'existe plus.");
  const auto number = sharedLineNumber(s->record, lineKey);
  if (!number) return ws;
  // Compared as texts, so a number already stored as a JSON number is recognised and not added
  // again.
  const auto known = keywordTexts(*target);
  if (std::find(known.begin(), known.end(), *number) != known.end()) return ws;
  // Rebuilt as a list of texts whatever form it had: a single text "MIMOSA" becomes ["MIMOSA",
  // "123456"].
  Json keywords = Json::array();
  for (const auto& k : known) keywords.push_back(k);
  // The next Tagger built finds the loan by this number, or the property through its index; one
  // already built does not see it. If a second property learns the same number, buildIndex drops
  // it for both.
  keywords.push_back(*number);
  (*target)["learnedKeywords"] = std::move(keywords);
  return setSessionField(ws, id, field, std::move(list));
}

}  // namespace corvanel::ledger
