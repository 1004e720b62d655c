/*
 * Turns a user's actions on bank-line entries and on manual entries (ODs) into the next workspace.
 * An operation finds the company, checks the request against its current record, builds the
 * changed entry and hands it to writeEntries as upserts and removals; the workspace passed in is
 * left as it was. Bank entries sit in `ecritures` under a key made of bank account id and fitid,
 * ODs in the `odManuelles` list under their own id. A validated entry is locked until its control
 * is withdrawn, and closed years are mostly left to the writer's refusal. ValidationBatch applies
 * the same checks to many keys with one write per collection.
 */
#include "ledger/entries.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/date.hpp"
#include "core/ids.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/balance.hpp"
#include "ledger/categorise.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

namespace corvanel::ledger {

using namespace jsonutil;
using store::Workspace;

namespace {



// The form bank entries store as their validation mark: "2025-03-09" gives "20250309". ODs store a
// full timestamp instead, so the two marks are not comparable as text.
std::string compactToday(const OpContext& ctx) {
  std::string d = ctx.todayIso;
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  return d;
}

// A date as the user may type it (YYYY-MM-DD, DD/MM/YYYY or YYYYMMDD), as YYYY-MM-DD.
std::optional<std::string> readDate(const std::string& typed) {
  const auto d = date::parseAny(text::trim(typed));
  if (!d) return std::nullopt;
  return date::toIso(*d);
}

// Text that does not convert is shown as it stands, so a message can still quote a blank or odd
// date.
std::string frDate(const std::string& iso) { return date::isoToFr(iso).value_or(iso); }

Json emptyLine() { return Json{{"account", ""}, {"debit", 0}, {"credit", 0}}; }

// Both sides are rounded to the cent here, so lines built by the code meet the same whole-cent
// rule that readAmount sets for typed amounts.
Json amountLine(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", money::roundCents(debit)}, {"credit", money::roundCents(credit)}};
}

// substr stops at the end of `s`, so a text shorter than the prefix compares unequal and needs no
// length test.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// ----- bank lines ------------------------------------------------------------------------------------------

struct BankLine {
  // A copy of the operation, so a BankLine does not depend on the session it was found in.
  Json transaction;
  std::string accountId;
  std::string compte;
};

// A bank account with no number of its own is booked on 512000. simpleEntry falls back on the same
// number, and chooseAccount refuses it as a counterpart.
std::string compteOf(const Json& account) {
  const std::string c = text::trim(text(account, "compte"));
  return c.empty() ? "512000" : c;
}

// The statement line behind a key, whatever the ownership window: an entry outside it is still managed.
std::optional<BankLine> findBankLine(const store::Record& session, std::string_view key) {
  // A key such as "bank_demo::DEMO2025010601" names the bank account, then the operation's fitid
  // inside it. The same fitid in two accounts is therefore two operations.
  const auto [accountId, fitid] = splitEntryKey(key);
  for (const auto& a : arrayRef(session, "bankAccounts")) {
    if (text(a, "id") != accountId) continue;
    const Json* parsed = member(a, "parsed");
    // An account without an imported statement is passed over and the search goes on, rather than
    // ending with nothing found.
    if (!parsed || !parsed->is_object()) continue;
    for (const auto& t : arrayRef(*parsed, "transactions"))
      if (t.is_object() && text(t, "fitid") == fitid) return BankLine{t, accountId, compteOf(a)};
  }
  return std::nullopt;
}

Refusal unknownLine(const std::string& key) {
  return refuse("LIGNE_INCONNUE", "Aucune opération du relevé ne porte la clé « " + key + " ».", {key});
}

// When an entry is replaced, its documents stay attached unless the new object says otherwise.
void carryDocuments(Json& next, const Json* old) {
  // Presence decides, not content: a null or an empty list sent in `next` stands and is not
  // replaced by the old documents. That is how a caller takes documents off an entry.
  if (!old || !old->is_object()) return;
  for (const char* k : {"justificatifs", "justifFacultatif"})
    if (!next.contains(k) && old->contains(k)) next[k] = (*old)[k];
}

// The reverse priority of carryDocuments: an old value that is not null overwrites what `next`
// holds. Use it for fields the new entry was not asked to change.
void keepFields(Json& next, const Json* old, std::initializer_list<const char*> fields) {
  if (!old || !old->is_object()) return;
  for (const char* k : fields)
    if (old->contains(k) && !(*old)[k].is_null()) next[k] = (*old)[k];
}

// The date comes from entryDate, because a bank entry may hold none of its own and then takes the
// one of its statement line.
bool inClosedYear(const store::Record& session, std::string_view key, const Json& entry) {
  return closedYearOf(entryDate(session, key, entry), objectOr(session, "closedExercises")).has_value();
}

// Balanced lines, each with an account: what a validated bank-line entry always holds.
std::optional<Refusal> bankEntryCheck(const Json& lines) {
  // An empty list passes both tests, since zero equals zero and no line lacks an account. Callers
  // must rule it out first, as setBankValidation and setBank do by refusing the `brute` state.
  const Totals t = lineTotals(lines);
  if (!t.balanced())
    return refuseTitled("ECRITURE_DESEQUILIBREE", "Écriture non équilibrée",
                  "Débit " + text::formatNumber(t.debit, 2) + " ≠ crédit " + text::formatNumber(t.credit, 2) + ".");
  for (const auto& l : lines)
    if (text::trim(text(l, "account")).empty())
      return refuseTitled("COMPTE_MANQUANT", "Compte manquant",
                    "Chaque ligne doit avoir un compte : complétez ou retirez la ligne sans compte.");
  return std::nullopt;
}

// Stored lines against lines just read: the same once read the same way (a stored 100 and a typed "100,00"
// are one amount).
bool sameLines(const Json& stored, const Json& read) {
  // Only the stored side is read again, so `read` must already come from readLines. Stored lines
  // that cannot be read are compared as they are. The comparison covers the order of the lines and
  // their other fields, not just the amounts.
  auto normal = readLines(stored);
  return normal.ok() ? normal.value() == read : stored == read;
}

// A checked entry is locked as a checked OD is: its account and lines change only once the control is
// withdrawn. An entry of a closed year is left to the writer, which answers with the correction path.
std::optional<Refusal> checkedEntryRefusal(const store::Record& session, const std::string& key, const Json* old) {
  if (!old || !truthy(*old, "validated") || inClosedYear(session, key, *old)) return std::nullopt;
  return refuseTitled("ECRITURE_CONTROLEE", "Écriture contrôlée",
                "Cette écriture est contrôlée : retirez le contrôle pour la modifier.", {key});
}

// The common exit of the operations that change one bank entry: a value is upserted under the key,
// nullopt removes the entry. The statement line itself is not touched.
Result<Workspace> writeBankEntry(const Workspace& ws, const std::string& id,
                                 const std::string& key, std::optional<Json> entry, const Author& author,
                                 const OpContext& ctx) {
  EntryEdits edits;
  if (entry) {
    entry->erase("par");  // the writer stamps, or keeps the old stamp when nothing that counts changed
    edits.upsert(key, std::move(*entry));
  } else {
    edits.remove(key);
  }
  return writeEntries(ws, id, Collection::ecritures, std::move(edits), author, ctx);
}

// Amount following one of the labels in an upper-cased memo: optional colon, then digits, spaces, dots and
// commas.
std::optional<double> memoAmount(const std::string& up, const std::vector<std::string>& labels, bool optionalS) {
  // Labels are tried in order, and each occurrence of a label is examined before the next label.
  // In "PRET ASSURANCE GROUPE ASSURANCE 44,68" the first occurrence has no digit after it and is
  // skipped, and the second gives the amount.
  for (const auto& label : labels) {
    for (std::size_t p = up.find(label); p != std::string::npos; p = up.find(label, p + 1)) {
      std::size_t i = p + label.size();
      // Steps over the plural: in "INTERETS : 224,01" the label found is "INTERET", and the S left
      // behind would otherwise fail the digit test.
      if (optionalS && i < up.size() && up[i] == 'S') ++i;
      while (i < up.size() && up[i] == ' ') ++i;
      if (i < up.size() && up[i] == ':') ++i;
      while (i < up.size() && up[i] == ' ') ++i;
      if (i >= up.size() || up[i] < '0' || up[i] > '9') continue;
      std::size_t j = i;
      // Spaces are taken in because they may separate thousands, as in "1 020,50". Two numbers
      // with only spaces between them therefore come out as one text, and when parseFrenchNumber
      // cannot read it the search goes on to the next occurrence.
      while (j < up.size() && ((up[j] >= '0' && up[j] <= '9') || up[j] == ' ' || up[j] == '.' || up[j] == ','))
        ++j;
      // The run may also have swallowed the punctuation that follows the number: from "976,62,
      // INTERETS" it takes "976,62, ", which the next line trims to "976,62".
      std::string n = up.substr(i, j - i);
      while (!n.empty() && (n.back() == ' ' || n.back() == '.' || n.back() == ',')) n.pop_back();
      if (auto v = parseFrenchNumber(n)) return *v;
    }
  }
  return std::nullopt;
}

}  // namespace

// Looks for three labelled amounts in the memo; a part that is not found counts as 0. "CAPITAL
// AMORTI : 976,61 INTERETS : 224,01 ASSURANCE : 44,68" gives those three amounts, which add up to
// 1245.30. Whether the sum matches the bank line is for splitLoanEntry to judge.
MemoSplit readMemoSplit(const std::string& memo) {
  // No-break spaces and tabs read as spaces, in one pass (a memo is outside input).
  std::string up;
  {
    // Upper case first, because the labels searched for below are written in capitals.
    const std::string raw = text::toUpper(memo);
    up.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      // The no-break space takes two bytes in UTF-8 and the narrow one three, hence the different
      // steps. Other bytes are copied one by one, which leaves multi-byte letters intact. compare
      // shortens its range at the end of the text, so a sequence cut short there does not match.
      if (raw.compare(i, 2, "\xC2\xA0") == 0) {
        up += ' ';
        i += 2;
      } else if (raw.compare(i, 3, "\xE2\x80\xAF") == 0) {
        up += ' ';
        i += 3;
      } else {
        up += raw[i] == '\t' ? ' ' : raw[i];
        ++i;
      }
    }
  }
  // "CAPITAL AMORTI" with any spaces between the words.
  std::string capital;
  // The words are kept exactly as found, inner spaces included, and become the label handed to
  // memoAmount, which looks for literal text. "CAPITAL" followed by anything else, as in "CAPITAL
  // RESTANT DU", is passed over: that is the debt left, not the part repaid.
  for (std::size_t p = up.find("CAPITAL"); p != std::string::npos && capital.empty(); p = up.find("CAPITAL", p + 1)) {
    std::size_t i = p + 7;
    while (i < up.size() && up[i] == ' ') ++i;
    if (up.compare(i, 6, "AMORTI") == 0) capital = up.substr(p, i + 6 - p);
  }
  MemoSplit s;
  if (!capital.empty()) s.capital = memoAmount(up, {capital}, false).value_or(0);
  // Banks print the word with or without its accents, so the four spellings are tried; the flag
  // lets the plural S follow.
  s.interest = memoAmount(up, {"INTERET", "INTÉRET", "INTERÊT", "INTÉRÊT"}, true).value_or(0);
  s.insurance = memoAmount(up, {"ASSURANCE"}, false).value_or(0);
  return s;
}

namespace {

// The loan a split belongs to: the single one paid from a real bank account.
const Json* splitLoan(const Json& loans) {
  // With two candidate loans or more the answer is null, and the caller then uses default accounts
  // and writes no loan link instead of picking one at random. The pointer aims into `loans`, which
  // must stay alive as long as it is used.
  const Json* found = nullptr;
  int n = 0;
  for (const auto& l : loans) {
    const std::string bank = text(l, "bankAccountId");
    // A loan with no bank account, or with "direct-notaire" in its place, is not counted, so it
    // does not make the choice ambiguous either.
    if (bank.empty() || bank == "direct-notaire") continue;
    found = &l;
    ++n;
  }
  return n == 1 ? found : nullptr;
}

Result<Json> splitLoanEntry(const store::Record& session, const BankLine& line, const Json* old) {
  // A missing amount reads as 0 and is refused along with the receipts.
  const double amount = number(line.transaction, "amount", 0);
  if (amount >= 0)
    return refuseTitled("ECHEANCE_NON_VENTILABLE", "Échéance non ventilable",
                  "Une échéance de prêt est une sortie de banque : cette opération est un encaissement.");
  const MemoSplit split = readMemoSplit(text(line.transaction, "memo"));
  if (!split.any())
    return refuseTitled("ECHEANCE_NON_VENTILABLE", "Échéance non ventilable",
                  "Impossible de ventiler cette échéance : le mémo ne contient ni \"CAPITAL AMORTI\", ni \"INTERETS\", "
                  "ni \"ASSURANCE\". Saisissez les lignes manuellement.");
  // The parts are added in whole cents, so that binary rounding cannot create a difference. 97661
  // + 22401 + 4468 makes 124530, compared with a debit of 1245.30. One cent of difference is
  // tolerated, two are refused.
  const std::int64_t total =
      money::toCents(split.capital) + money::toCents(split.interest) + money::toCents(split.insurance);
  // The bank line carries the statement's amount: a split that does not add up to it would leave the books
  // apart from the bank.
  if (std::llabs(total - money::toCents(-amount)) > 1)
    return refuseTitled("ECHEANCE_NON_VENTILABLE", "Échéance non ventilable",
                  "La ventilation du mémo (" + text::formatMoney(money::fromCents(total)) + ") ne correspond pas au "
                  "prélèvement (" + text::formatMoney(-amount) + "). Saisissez les lignes manuellement.");
  const Json loans = arrayOr(session, "prets");
  const Json* loan = splitLoan(loans);
  // Takes the first of the loan's fields that is not blank, in the order given, and otherwise the
  // fallback. Without a single identified loan the fallback is used directly.
  const auto accountOf = [&](std::initializer_list<const char*> keys, const char* fallback) {
    if (loan)
      for (const char* k : keys)
        if (const std::string a = text::trim(text(*loan, k)); !a.empty()) return a;
    return std::string(fallback);
  };
  Json lines = Json::array();
  // A part at zero gets no line, so a memo that gives only interest and insurance produces two
  // debits.
  if (split.capital > 0)
    lines.push_back(amountLine(accountOf({"compteEmprunt", "compte"}, "164100"), split.capital, 0));
  if (split.interest > 0) lines.push_back(amountLine(accountOf({"compteInterets"}, "661100"), split.interest, 0));
  if (split.insurance > 0) lines.push_back(amountLine(accountOf({"compteAssurance"}, "616000"), split.insurance, 0));
  // The bank is credited with the sum of the parts rather than with the statement's amount, so the
  // entry balances exactly even when the two differ by the tolerated cent.
  lines.push_back(amountLine(line.compte, 0, money::fromCents(total)));
  // A label already on the entry survives the split; a generated one is used only when it is
  // blank.
  std::string label = old ? text(*old, "label") : std::string();
  if (text::trim(label).empty())
    label = loan ? "Échéance prêt « " + text(*loan, "label") + " »" : std::string("Échéance prêt");
  // The result is a draft: with `validated` at null it counts as pre-filled until someone controls
  // it.
  Json entry{{"label", label}, {"lines", lines}, {"validated", nullptr}};
  if (loan) {
    entry["linkedPretId"] = text(*loan, "id");
    if (const std::string bien = text(*loan, "bienId"); !bien.empty()) entry["bienId"] = bien;
  }
  return entry;
}

// ----- ODs --------------------------------------------------------------------------------------------------

std::pair<std::string, std::string> activeBounds(const store::Record& session) {
  // The dates of the active year win, and the dates at the top of the session serve only when no
  // year carries the active id. Either source may hold blank dates, so callers have to test each
  // bound before comparing with it.
  const std::string active = text(session, "activeExerciseId");
  for (const auto& y : arrayOr(session, "exercises"))
    if (!active.empty() && text(y, "id") == active) return {text(y, "fiscalYearStart"), text(y, "fiscalYearEnd")};
  return {text(session, "fiscalYearStart"), text(session, "fiscalYearEnd")};
}

// Gives the first match, or -1, which is why the type is signed. Callers must test for a negative
// result before casting it to an index.
std::ptrdiff_t odIndex(const Json& ods, std::string_view odId) {
  for (std::size_t i = 0; i < ods.size(); ++i)
    if (text(ods[i], "id") == odId) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

Refusal unknownOd(const std::string& odId) {
  return refuse("OD_INCONNUE", "Aucune OD ne porte l'identifiant « " + odId + " ».", {odId});
}

bool odInClosedYear(const store::Record& session, const Json& od) {
  return inClosedYear(session, text(od, "id"), od);
}

// The reversal written for an OD, when there is one.
const Json* reversalOf(const Json& ods, const std::string& odId) {
  // The link is read from the reversal, whose meta key is "extourne:" followed by the original's
  // id. The marks on the original would not do, since reverseOd does not write them on an OD of a
  // closed year. The pointer aims into `ods`.
  for (const auto& o : ods)
    if (text(o, "source") == "extourne" && text(objectOr(o, "meta"), "key") == "extourne:" + odId) return &o;
  return nullptr;
}

// Applies the fields a person edits on an OD.
std::optional<Refusal> applyOdFields(Json& od, const Json& fields) {
  // Null fields mean nothing to change, which lets addOd create a blank OD. The others are applied
  // one at a time to `od` itself, so a refusal can leave it half changed: callers pass a copy and
  // drop it when this returns a refusal.
  if (fields.is_null()) return std::nullopt;
  if (!fields.is_object()) return refuse("REQUETE_INVALIDE", "Les champs d'une OD forment un objet.");
  // A number sent where text is expected becomes its text form; null, true and false become an
  // empty text.
  const auto textOf = [](const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return json::formatNumber(v.get<double>());
    if (v.is_number()) return json::stringify(v);
    return std::string();
  };
  for (const auto& [k, v] : fields.items()) {
    if (k != "lines" && v.is_structured())
      return refuse("CHAMP_INVALIDE", "Le champ « " + k + " » d'une OD est un texte, pas une liste ni un objet.");
    if (k == "date") {
      const std::string typed = text::trim(textOf(v));
      // Clearing the date is accepted here, since a draft may be undated. checkOd is what refuses
      // to validate it in that state.
      if (typed.empty()) {
        od["date"] = "";
        continue;
      }
      const auto d = readDate(typed);
      if (!d) return refuse("DATE_ILLISIBLE", "Date illisible : « " + typed + " » (attendu JJ/MM/AAAA ou AAAA-MM-JJ).");
      od["date"] = *d;
    } else if (k == "label" || k == "pieceRef") {
      od[k] = textOf(v);
    } else if (k == "journal") {
      const std::string j = text::trim(textOf(v));
      // The journal cannot be left blank: an empty one goes back to "OD", the value newOd starts
      // with.
      od["journal"] = j.empty() ? "OD" : j;
    } else if (k == "lines") {
      // The list replaces all the lines of the OD at once; there is no change line by line.
      auto lines = readLines(v);
      if (!lines.ok()) return lines.refusal();
      od["lines"] = std::move(lines).value();
    } else {
      // Keys such as `id`, `validated`, `source` and `meta` end here. Validation thus stays with
      // setOdValidation and its checks, and the origin of an OD is not something its fields can
      // rewrite.
      return refuse("CHAMP_NON_MODIFIABLE", "Le champ « " + k + " » d'une OD ne se modifie pas ici.");
    }
  }
  return std::nullopt;
}

// An OD with the ODs paired with it, either way.
std::set<std::string> pairedGroup(const Json& ods, const std::string& odId) {
  // Passes over the list are repeated until one adds nothing, so a chain is followed whatever the
  // stored order. If B names A as parent and C names B, starting from C brings in B on the first
  // pass and A on the second. The loop ends because the set only grows and takes in ids present in
  // the list.
  std::set<std::string> group{odId};
  for (bool grown = true; grown;) {
    grown = false;
    for (const auto& o : ods) {
      const Json meta = objectOr(o, "meta");
      const std::string self = text(o, "id");
      for (const char* k : {"contrePassationOdId", "parentOdId"}) {
        const std::string other = text(meta, k);
        if (other.empty()) continue;
        const bool in = group.count(self) > 0, otherIn = group.count(other) > 0;
        // A link to an OD that is no longer in the list is not followed, so the group holds only
        // ids that exist.
        if (in && !otherIn && odIndex(ods, other) >= 0) grown = group.insert(other).second || grown;
        if (otherIn && !in) grown = group.insert(self).second || grown;
      }
    }
  }
  return group;
}

// The fields that tie an OD to a record of another module. reverseOd copies those that are filled
// under `meta.liens` of the reversal, so the reversal does not carry them itself as live links.
constexpr const char* kLinkFields[] = {
    "linkedBienId",     "linkedPretId",         "linkedTitreId",        "linkedAcompteId",   "linkedClotureYear",
    "linkedMouvementId", "linkedTravauxItemId", "linkedMobilierItemId", "linkedExerciseEnd", "linkedPeriode",
    "itemId",           "bienId",               "dividendeTitreId",     "linkedEcritureId",  "linkedDistributionId"};

// Null, an empty text and an empty list or object count as absent. The number 0 and false count as
// present.
bool presentValue(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Amounts and lines.

std::optional<double> parseAmount(std::string_view typed) {
  // Traced on "1 234,50 €": the suffix goes, the comma is taken as the decimal mark, "1 234"
  // passes the grouping test and leaves the digits "1234", and "1234.50" is what from_chars reads.
  // Anything doubtful gives nullopt rather than a guess.
  std::string s = text::trim(typed);
  const auto dropSuffix = [&s](std::string_view suffix) {
    if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) {
      s = text::trim(s.substr(0, s.size() - suffix.size()));
      return true;
    }
    return false;
  };
  if (!dropSuffix("€")) dropSuffix("EUR");
  // A blank field, or a currency alone, is zero. A sign alone is not: it leaves no digits and is
  // found unreadable further down.
  if (s.empty()) return 0.0;
  bool negative = false;
  // One sign is taken, before the number. In "--5" the second one stays in place and fails the
  // character test below.
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s = text::trim(s.substr(1));
  } else if (startsWith(s, "\xE2\x88\x92")) {  // the minus sign
    negative = true;
    s = text::trim(s.substr(3));
  }
  // Spaces become one marker; any other character than digits, points and commas makes it unreadable.
  std::string body;
  // Widths are in bytes: one for a space or tab, two for the no-break space, three for the narrow
  // no-break and thin spaces.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t width = 0;
    if (s[i] == ' ' || s[i] == '\t') width = 1;
    else if (s.compare(i, 2, "\xC2\xA0") == 0) width = 2;
    else if (s.compare(i, 3, "\xE2\x80\xAF") == 0 || s.compare(i, 3, "\xE2\x80\x89") == 0) width = 3;
    if (width) {
      // A run of spaces leaves a single marker, so "1  234" is grouped like "1 234" instead of
      // showing an empty group.
      if (body.empty() || body.back() != ' ') body.push_back(' ');
      i += width;
      continue;
    }
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == ',')) return std::nullopt;
    body.push_back(c);
    ++i;
  }
  const auto commas = std::count(body.begin(), body.end(), ',');
  const auto points = std::count(body.begin(), body.end(), '.');
  // The decimal mark: the last of comma and point when both appear, else a single one; repeated marks group.
  char decimal = 0;
  // In "1.234,56" the comma comes last, so the point groups and the value is 1234.56. In
  // "1,234,567" the repeated comma can only group, giving 1234567. A lone mark is always decimal:
  // "1.234" is 1.234, which readAmount then refuses as finer than a cent.
  if (commas && points) decimal = body.rfind(',') > body.rfind('.') ? ',' : '.';
  else if (commas == 1) decimal = ',';
  else if (points == 1) decimal = '.';
  // When both marks appear, the decimal one may occur only once: "1.234,567,8" is refused here.
  if (decimal && std::count(body.begin(), body.end(), decimal) != 1) return std::nullopt;
  std::string whole = body, frac;
  if (decimal) {
    const auto p = body.find(decimal);
    whole = body.substr(0, p);
    frac = body.substr(p + 1);
  }
  // No space or mark is allowed after the decimal mark, so "12,5 0" is unreadable.
  if (!std::all_of(frac.begin(), frac.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Groups of thousands: 1 to 3 digits, then groups of exactly 3 ("12 50" is not an amount).
  std::string digits;
  std::size_t groupLen = 0, groups = 0;
  // Whatever is not a digit here is a separator, either a space or the mark that is not decimal.
  // Different separators may be mixed: "1 234.567,8" reads as 1234567.8.
  for (char c : whole) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      ++groupLen;
      continue;
    }
    if (groupLen == 0 || (groups == 0 ? groupLen > 3 : groupLen != 3)) return std::nullopt;
    ++groups;
    groupLen = 0;
  }
  // The last group gets its own test because no separator follows it to trigger the one in the
  // loop.
  if (groups > 0 && groupLen != 3) return std::nullopt;
  // One side of the decimal mark may be missing, but not both: ",5" is 0.5 and "5," is 5, while
  // "," alone is unreadable.
  if (digits.empty() && frac.empty()) return std::nullopt;
  const std::string plain = (digits.empty() ? "0" : digits) + "." + (frac.empty() ? "0" : frac);
  double v = 0;
  // from_chars ignores the locale: a French LC_NUMERIC does not change what "12.5" means here.
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v)) return std::nullopt;
  // Adding 0.0 turns a negative zero into a plain one, so a typed "-0" does not show up as such in
  // the books.
  return (negative ? -v : v) + 0.0;
}

// Keeps two failures apart, each with its own code: a text that is not a number, and a number
// finer than a cent such as "12,345". The tolerance grows with the amount, because a double holds
// most amounts in cents only approximately and the gap widens with size.
Result<double> readAmount(std::string_view typed) {
  const auto read = parseAmount(typed);
  const std::string shown(typed);
  if (!read) return refuse("MONTANT_ILLISIBLE", "Montant illisible : « " + shown + " ».");
  // Whole cents only: "200,555" would otherwise be stored as typed and rounded later in every total.
  if (std::abs(*read - money::roundCents(*read)) > 1e-9 * std::max(1.0, std::abs(*read)))
    return refuse("MONTANT_CENTIME", "Montant au-delà du centime : « " + shown + " ».");
  return *read;
}

bool Totals::balanced() const { return money::amountsEqual(debit, credit); }

// The sides are added as stored and rounded once at the end, which removes the drift of adding
// doubles. A missing amount counts as 0, and anything that is not a list totals zero on both
// sides.
Totals lineTotals(const Json& lines) {
  Totals t;
  if (!lines.is_array()) return t;
  for (const auto& l : lines) {
    t.debit += number(l, "debit", 0);
    t.credit += number(l, "credit", 0);
  }
  t.debit = money::roundCents(t.debit);
  t.credit = money::roundCents(t.credit);
  return t;
}

// Gives a cleaned copy of the lines, or the first refusal met: one bad line rejects the whole
// list. Null gives an empty list. It does not check the balance, nor that a line has an account,
// so that drafts can be saved; those checks belong to validation.
Result<Json> readLines(const Json& lines) {
  if (lines.is_null()) return Json::array();
  if (!lines.is_array()) return refuse("LIGNES_INVALIDES", "Les lignes d'une écriture forment une liste.");
  Json out = Json::array();
  for (const auto& l : lines) {
    if (!l.is_object()) return refuse("LIGNES_INVALIDES", "Chaque ligne d'une écriture est un objet.");
    // A line holds texts and amounts only: nothing nested is kept in the books.
    for (const auto& [k, v] : l.items())
      if (v.is_structured())
        return refuse("LIGNES_INVALIDES",
                      "Le champ « " + k + " » d'une ligne d'écriture est un texte ou un montant, pas une liste ni un objet.");
    // Starting from the whole line keeps the fields this function does not know about.
    Json n = l;
    n["account"] = text::trim(text(l, "account"));
    double amounts[2] = {0, 0};
    const char* keys[2] = {"debit", "credit"};
    for (int i = 0; i < 2; ++i) {
      const Json* v = member(l, keys[i]);
      // A side that is missing or null stays at 0, so a line may give only its debit or only its
      // credit.
      if (!v || v->is_null()) continue;
      std::optional<double> read;
      std::string shown;
      if (v->is_number()) {
        read = numberFrom(*v);
        shown = json::stringify(*v);
      } else if (v->is_string()) {
        auto typed = readAmount(v->get_ref<const std::string&>());
        if (!typed.ok()) return typed.refusal();
        read = typed.value();
      } else {
        // Only true and false can get here, as null and nested values are dealt with above. `read`
        // stays empty, and the refusal quotes the literal.
        shown = json::stringify(*v);
      }
      if (!read) return refuse("MONTANT_ILLISIBLE", "Montant illisible : « " + shown + " ».");
      amounts[i] = *read;
    }
    // A negative amount is the other side: the line keeps its balance (debit − credit).
    const double debit = std::max(amounts[0], 0.0) + std::max(-amounts[1], 0.0);
    // A debit of -100 with no credit becomes a credit of 100. A debit of 50 with a credit of -20
    // becomes a debit of 70. In both cases debit minus credit is unchanged and neither side is
    // negative.
    const double credit = std::max(amounts[1], 0.0) + std::max(-amounts[0], 0.0);
    // The sums above can come out as negative zero when a side was 0 before its sign was changed;
    // adding 0.0 removes it.
    n["debit"] = debit + 0.0;
    n["credit"] = credit + 0.0;
    // These fields must be texts. A number, such as a lot id sent unquoted, is turned into text;
    // null, true and false are dropped from the line.
    for (const char* k : {"label", "compAuxNum", "compAuxLib", "lotId", "itemId", "lettrage"}) {
      const Json* v = member(l, k);
      if (!v) continue;
      if (v->is_string()) continue;
      if (v->is_number()) n[k] = text(l, k);
      else n.erase(k);
    }
    out.push_back(std::move(n));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Bank-line entries.

const char* stateName(BankEntryState s) {
  // These words go out in the JSON of a bank line, so changing one changes what its readers
  // receive. The return after the switch covers a value outside the enum.
  switch (s) {
    case BankEntryState::brute: return "brute";
    case BankEntryState::preRemplie: return "pre-remplie";
    case BankEntryState::comptabilisee: return "comptabilisee";
  }
  return "brute";
}

// An entry without lines counts as no entry, whatever its `validated` field says. Between the two
// other states that field alone decides; the balance is not looked at here.
BankEntryState bankEntryState(const Json* entry) {
  if (!entry || !entry->is_object()) return BankEntryState::brute;
  const Json* lines = member(*entry, "lines");
  if (!lines || !lines->is_array() || lines->empty()) return BankEntryState::brute;
  return truthy(*entry, "validated") ? BankEntryState::comptabilisee : BankEntryState::preRemplie;
}

// Money in debits the bank and credits the counterpart; money out does the reverse. An operation
// of -96.40 against 616000 gives 616000 a debit and the bank a credit of 96.40. Both lines use the
// same rounded amount, so the entry balances by construction. A blank label takes the statement's
// name, and the result is a draft.
Json simpleEntry(const Json& transaction, std::string_view bankCompte, std::string_view counterpart,
                 std::string_view label) {
  const double amount = number(transaction, "amount", 0);
  const double abs = money::roundCents(std::fabs(amount));
  std::string bank = text::trim(bankCompte);
  if (bank.empty()) bank = "512000";
  const std::string other = text::trim(counterpart);
  Json lines = amount >= 0 ? Json::array({amountLine(bank, abs, 0), amountLine(other, 0, abs)})
                           : Json::array({amountLine(other, abs, 0), amountLine(bank, 0, abs)});
  const std::string l = text::trim(label).empty() ? text(transaction, "name") : std::string(label);
  return Json{{"label", l}, {"lines", lines}, {"validated", nullptr}};
}

Json BankLineView::toJson() const {
  return Json{{"key", key},
              {"date", date},
              {"name", name},
              {"memo", memo},
              {"bankAccountId", bankAccountId},
              {"bankCompte", bankCompte},
              {"amount", amount},
              {"state", stateName(state)},
              {"entry", entry}};
}

// Joins each statement line with its entry, if it has one. An empty bankAccountId keeps the lines
// of all accounts. The order is the one statementLines gives.
std::vector<BankLineView> bankLineViews(const store::Record& session, std::string_view bankAccountId) {
  std::vector<BankLineView> out;
  const auto& ecritures = session.entries();
  for (auto& l : statementLines(arrayRef(session, "bankAccounts"))) {
    if (!bankAccountId.empty() && l.bankAccountId != bankAccountId) continue;
    const Json& t = *l.transaction;
    BankLineView v;
    // The texts are moved out of `l` from here on, after the account filter has read its id. The
    // entry lookup below therefore uses `v.key`, not `l.key`.
    v.bankAccountId = std::move(l.bankAccountId);
    v.key = std::move(l.key);
    v.date = std::move(l.date);
    v.name = text(t, "name");
    v.memo = text(t, "memo");
    v.bankCompte = std::move(l.bankCompte);
    v.amount = number(t, "amount", 0);
    const Json* e = member(ecritures, v.key);
    v.state = bankEntryState(e);
    // A line nobody has booked yet carries a null entry, together with the `brute` state.
    v.entry = e ? *e : Json();
    out.push_back(std::move(v));
  }
  return out;
}

// Names an entry in a sentence: date, label and amount, leaving out a date that cannot be read and
// a blank label. The key is tried as a bank line first, then as an OD id.
std::optional<std::string> entryDescription(const store::Record& session, const std::string& key) {
  const auto phrase = [](const char* noun, const std::string& date, const std::string& label, double amount) {
    std::string out = noun;
    const std::string iso = isoDateOf(date);
    if (auto fr = date::isoToFr(iso)) out += " du " + *fr;
    if (!label.empty()) out += " « " + label + " »";
    return out + " (" + text::formatMoney(amount) + ")";
  };
  if (const auto line = findBankLine(session, key)) {
    const Json* e = member(session.entries(), key);
    // The label of the entry comes first, then the name and the memo of the statement; the first
    // one that is not blank is used.
    std::string label = e ? text::trim(text(*e, "label")) : std::string();
    for (const char* k : {"name", "memo"})
      if (label.empty()) label = text::trim(text(line->transaction, k));
    return phrase("la ligne", text(line->transaction, "date"), label, number(line->transaction, "amount", 0));
  }
  // An OD has no single amount, so the sentence quotes its total debit.
  for (const auto& od : arrayRef(session, "odManuelles"))
    if (od.is_object() && text(od, "id") == key)
      return phrase("l'OD", text(od, "date"), text::trim(text(od, "label")), lineTotals(arrayOr(od, "lines")).debit);
  return std::nullopt;
}

std::string describeEntry(const store::Record& session, const std::string& key) {
  return entryDescription(session, key).value_or("l'écriture « " + key + " »");
}

// Builds the entry afresh from the statement line and the chosen account; the old lines are not
// merged in. The value kSplitLoan splits the instalment by its memo, other choices starting with
// "__" are refused, and a plain number goes through simpleEntry. From the old entry only the
// label, `associeName` and the documents are carried over.
Result<Workspace> chooseAccount(const Workspace& ws, const std::string& id, const std::string& key,
                                const std::string& account, const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const auto line = findBankLine(session, key);
  if (!line) return unknownLine(key);
  const std::string chosen = text::trim(account);
  if (chosen.empty()) return refuse("COMPTE_VIDE", "Choisissez un compte pour cette opération.", {key});
  const auto& ecritures = session.entries();
  const Json* old = member(ecritures, key);
  if (auto locked = checkedEntryRefusal(session, key, old)) return *locked;

  // A rule's label names the counterpart the rule chose: it leaves with it (a label typed by the user stays).
  Json bare;
  if (old && BankEntryLabels(session).stale(text(*old, "label"), Json::array({Json{{"account", chosen}}}))) {
    bare = *old;
    bare.erase("label");
    // `old` now points at `bare`, which is declared outside this block so that it still exists
    // when keepFields and carryDocuments read it below.
    old = &bare;
  }
  Json next;
  if (chosen == kSplitLoan) {
    auto split = splitLoanEntry(session, *line, old);
    if (!split.ok()) return split.refusal();
    next = std::move(split).value();
  } else if (startsWith(chosen, "__")) {
    return refuseTitled("CHOIX_NON_DISPONIBLE", "Choix non disponible",
                  "Ce choix n'est pas disponible ici : saisissez les lignes de l'écriture (multi-lignes).", {key});
  } else if (chosen == "512000" || chosen == line->compte) {
    // With the bank on both sides the entry would cancel itself out. The default number 512000 is
    // refused as well when the line's own account is another one, such as 512001.
    return refuse("COMPTE_BANQUE",
                  "Le compte " + chosen + " est celui de la banque : choisissez la contrepartie de l'opération.",
                  {key});
  } else {
    // The choice is resolved against the company's own chart before it is written, so the account
    // booked may differ from the number passed in.
    const Chart chart = chartFromJson(session.contains("pcg") ? session["pcg"] : Json());
    // The label the user may have typed survives a change of account.
    const std::string label = old ? text(*old, "label") : std::string();
    next = simpleEntry(line->transaction, line->compte, resolveProposedAccount(chosen, chart), label);
  }
  keepFields(next, old, {"associeName"});
  carryDocuments(next, old);
  return writeBankEntry(ws, id, key, std::move(next), author, ctx);
}

// Takes the entry sent as the new whole. Only the validation mark and the documents are brought
// over from the old one, so a caller must send back the other fields it wants to keep. An entry
// whose statement line is gone can still be edited; the key is unknown only when both are missing.
Result<Workspace> setBankEntry(const Workspace& ws, const std::string& id, const std::string& key, Json entry,
                               const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const auto& ecritures = session.entries();
  const Json* old = member(ecritures, key);
  if (!old && !findBankLine(session, key)) return unknownLine(key);
  if (!entry.is_object()) return refuse("REQUETE_INVALIDE", "Une écriture est un objet {label, lines}.", {key});
  auto lines = readLines(entry.contains("lines") ? entry["lines"] : Json());
  if (!lines.ok()) return lines.refusal();
  entry["lines"] = std::move(lines).value();
  if (entry["lines"].size() < 2)
    return refuse("LIGNES_INSUFFISANTES",
                  "Une écriture bancaire garde au moins deux lignes : la banque et sa contrepartie.", {key});
  // A missing label becomes an empty text, so that the comparison with the stored label below is
  // between two texts.
  entry["label"] = text(entry, "label");
  // Validation has its own operation, with its checks.
  entry["validated"] = old && old->contains("validated") ? (*old)["validated"] : Json();
  carryDocuments(entry, old);
  // What else the entry carries (documents, tags) may still change once checked; its label and lines not.
  if (old && (text(*old, "label") != text(entry, "label") || !sameLines(arrayOr(*old, "lines"), entry["lines"])))
    if (auto locked = checkedEntryRefusal(session, key, old)) return *locked;
  return writeBankEntry(ws, id, key, std::move(entry), author, ctx);
}

Result<Workspace> setBankValidation(const Workspace& ws, const std::string& id, const std::string& key, bool validated,
                                    const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const auto& ecritures = session.entries();
  const Json* old = member(ecritures, key);
  if (!old && !findBankLine(session, key)) return unknownLine(key);
  // After this test `old` cannot be null, since a null entry is `brute`. The dereferences below
  // rely on it.
  if (bankEntryState(old) == BankEntryState::brute)
    return refuse("ECRITURE_VIDE", "Cette opération n'a pas encore d'écriture : choisissez d'abord un compte.", {key});
  // Asking for the state the entry is already in gives the workspace back without a write, so the
  // date of the first control is kept.
  if (truthy(*old, "validated") == validated) return ws;
  Json next = *old;
  if (validated) {
    // In a closed year the balance is not checked, so the user gets the writer's answer about the
    // year instead of a request to correct lines. Withdrawing a control needs no check of the
    // lines at all.
    if (!inClosedYear(session, key, *old))
      if (auto why = bankEntryCheck(next["lines"])) {
        why->entries = {key};
        return *why;
      }
    next["validated"] = compactToday(ctx);
  } else {
    next["validated"] = nullptr;
  }
  return writeBankEntry(ws, id, key, std::move(next), author, ctx);
}

Result<Workspace> regenerateBankEntry(const Workspace& ws, const std::string& id, const std::string& key,
                                      const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const auto line = findBankLine(session, key);
  if (!line) return unknownLine(key);
  const auto& ecritures = session.entries();
  const Json* old = member(ecritures, key);
  if (auto locked = checkedEntryRefusal(session, key, old)) return *locked;
  // Takes the first account, in line order, that is neither bank (512) nor cash (530). An entry
  // with several counterparts is thereby reduced to one: a loan split on 164100, 661100 and 616000
  // comes back as a simple entry against 164100 for the full amount.
  std::string counterpart;
  if (old)
    for (const auto& l : arrayOr(*old, "lines")) {
      const std::string a = text::trim(text(l, "account"));
      if (!a.empty() && !startsWith(a, "512") && !startsWith(a, "530")) {
        counterpart = a;
        break;
      }
    }
  if (counterpart.empty())
    return refuse("RIEN_A_REGENERER",
                  "Cette écriture n'a pas de ligne de contrepartie : choisissez un compte pour l'opération.", {key});
  // `old` is not null here, because a counterpart can only have come from its lines.
  Json next = simpleEntry(line->transaction, line->compte, counterpart, text(*old, "label"));
  keepFields(next, old, {"bienId", "associeName", "dividendeTitreId", "justificatifs"});
  carryDocuments(next, old);
  return writeBankEntry(ws, id, key, std::move(next), author, ctx);
}

Result<Workspace> deleteBankEntry(const Workspace& ws, const std::string& id, const std::string& key,
                                  const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const auto& ecritures = session.entries();
  const Json* old = member(ecritures, key);
  if (!old) return refuse("ECRITURE_INCONNUE", "Cette opération n'a pas d'écriture à supprimer.", {key});
  // A booked entry leaves the books only once its control is withdrawn (closed years: the writer answers).
  if (truthy(*old, "validated") && !inClosedYear(session, key, *old))
    return refuseTitled("ECRITURE_CONTROLEE", "Écriture contrôlée",
                  "Cette écriture est contrôlée : retirez le contrôle avant de la supprimer.", {key});
  // Only the entry goes. The operation stays on the statement and is `brute` again, ready for
  // another account.
  return writeBankEntry(ws, id, key, std::nullopt, author, ctx);
}

Json Guard::toJson() const {
  return Json{{"allowed", allowed}, {"reason", reason}, {"entries", entries}, {"message", message}};
}

// The tests run in a fixed order and the first that applies gives the reason: not on the
// statement, closed year, booked entry, link to a module. `allowed` is set only at the very end.
// The reason is a code that removeStatementLine turns into its refusal code, so renaming one
// changes what callers receive.
Guard statementLineRemovalGuard(const store::Record& session, std::string_view key) {
  Guard g;
  g.entries = {std::string(key)};
  const auto line = findBankLine(session, key);
  if (!line) {
    g.reason = "introuvable";
    g.message = "Cette opération ne figure pas (ou plus) au relevé.";
    return g;
  }
  // The date used is the one on the statement, since it is the statement line that would
  // disappear.
  if (const auto year = closedYearOf(text(line->transaction, "date"), objectOr(session, "closedExercises"))) {
    g.reason = "cloture";
    g.message = "L'exercice " + *year + " est clôturé : aucune opération n'en sort. Rouvrir l'exercice si la clôture "
                "était prématurée.";
    return g;
  }
  const auto& ecritures = session.entries();
  const Json* entry = member(ecritures, key);
  if (entry && truthy(*entry, "validated") && arrayOr(*entry, "lines").size() >= 2) {
    g.reason = "comptabilisee";
    g.message = "Cette opération est comptabilisée : la supprimer effacerait son écriture du grand livre. Dévalider sa "
                "comptabilisation d'abord si elle est fausse ; si le flux a bien eu lieu, il ne s'efface pas — il se "
                "corrige par une écriture.";
    return g;
  }
  std::vector<std::string> tags;
  // Keeps the order of discovery and drops repeats: an entry with both `bienId` and `linkedBienId`
  // is reported as linked to "bien" once.
  const auto tag = [&tags](const std::string& t) {
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  };
  if (entry) {
    const std::pair<const char*, const char*> links[] = {
        {"bienId", "bien"},   {"linkedBienId", "bien"},        {"linkedPretId", "prêt"},
        {"titreId", "titre"}, {"linkedTitreId", "titre"},      {"dividendeTitreId", "dividende"},
        {"itemId", "travaux ou mobilier"}, {"linkedTravauxItemId", "travaux ou mobilier"},
        {"linkedMobilierItemId", "travaux ou mobilier"}};
    for (const auto& [field, name] : links)
      if (presentValue(member(*entry, field))) tag(name);
    // Links can also sit on a single line of the entry, so the lines are searched besides the
    // entry itself.
    for (const auto& l : arrayOr(*entry, "lines"))
      if (presentValue(member(l, "itemId"))) tag("travaux ou mobilier");
  }
  if (!tags.empty()) {
    std::string joined;
    for (const auto& t : tags) joined += (joined.empty() ? "" : ", ") + t;
    g.reason = "rattachee";
    g.message = "Cette opération est rattachée à un module (" + joined +
                ") : détacher le rattachement dans le module concerné avant de la retirer.";
    return g;
  }
  g.allowed = true;
  g.reason = "artefact-import";
  return g;
}

Result<Workspace> removeStatementLine(const Workspace& ws, const std::string& id, const std::string& key,
                                      const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Guard g = statementLineRemovalGuard(session, key);
  if (!g.allowed) {
    // The reason "cloture" becomes the code "RETRAIT_CLOTURE"; a hyphen in a reason would become
    // an underscore.
    std::string code = g.reason;
    std::replace(code.begin(), code.end(), '-', '_');
    return refuseTitled("RETRAIT_" + text::toUpper(code), "Retrait impossible", g.message, g.entries);
  }
  Workspace next = ws;
  // The entry goes first: the writer finds its date through the statement line.
  if (session.entries().contains(key)) {
    auto written = writeBankEntry(ws, id, key, std::nullopt, author, ctx);
    if (!written.ok()) return written.refusal();
    next = std::move(written).value();
  }
  const auto [accountId, fitid] = splitEntryKey(key);
  // Read from `next`, not from `session`, so that the list is the one left by the write above. The
  // company was found at the start, so find has a result here.
  Json accounts = arrayOr(next.find(id)->record, "bankAccounts");
  for (auto& a : accounts) {
    if (text(a, "id") != accountId || !a.contains("parsed") || !a["parsed"].is_object()) continue;
    Json& list = a["parsed"]["transactions"];
    if (!list.is_array()) continue;
    // Every operation with this fitid leaves the account, repeated ones included. The same fitid
    // under another account id is kept.
    Json kept = Json::array();
    for (const auto& t : list)
      if (!(t.is_object() && text(t, "fitid") == fitid)) kept.push_back(t);
    list = std::move(kept);
  }
  // Replaces the bank accounts alone in `next`, which already lacks the entry. A refusal returned
  // here gives the caller neither change.
  return setSessionField(next, id, "bankAccounts", std::move(accounts));
}

// ---------------------------------------------------------------------------------------------------------
// ODs.

bool isModuleSource(std::string_view source) {
  // Sources must match exactly. One that is not listed, including "extourne" and the empty source
  // of an OD typed by hand, is not a module's. A new module that writes ODs needs its source here,
  // or listOds and the removal checks will treat its ODs as manual. The transparent comparator
  // allows the lookup without building a string.
  static const std::set<std::string, std::less<>> kModule = {
      "tva-liquidation", "stock-variation", "acquisition", "wizard-acquisition", "acquisition-notaire",
      "pret-disbursement", "trav-mob-payment", "trav-mob-emprunt-affecte", "trav-mob-reclass-final", "composant-sortie-vnc",
      "cession-immo", "cession-titre", "crl-auto", "cfe-provision", "acompte-is", "interets-cca",
      "interets-prorata", "reclass-int-courus", "amort", "mvt-capital", "ventilation-psp", "achat", "paie",
      "cloture-affectation", "cloture-interets-courus", "cloture-interets-courus-contrep", "cloture-is",
      "cloture-regul", "cloture-regul-contrep", "distribution-decision", "distribution-retenues",
      "distribution-cca", "distribution-acompte"};
  return kModule.count(source) > 0;
}

Json OdList::toJson() const { return Json{{"ods", ods}, {"totalDebit", totalDebit}, {"totalCredit", totalCredit}}; }

OdList listOds(const store::Record& session, std::string_view filter, std::string_view search) {
  // The search text and the fields searched go through the same folding, so "echeance" finds
  // "Échéance".
  const std::string q = text::toLower(text::foldAccents(text::trim(std::string(search))));
  const auto window = fiscalYearWindow(session, "");
  OdList out;
  double debit = 0, credit = 0;
  for (const auto& od : arrayRef(session, "odManuelles")) {
    const bool validated = truthy(od, "validated");
    if (filter == "brouillons" && validated) continue;
    if (filter == "controlees" && !validated) continue;
    // ISO dates sort as text in the order of time, and both ends of the window are included. An
    // undated OD sorts before the start and is left out. When there is no window this filter lets
    // everything through.
    if (filter == "exercice" && window && (text(od, "date") < window->start || text(od, "date") > window->end)) continue;
    if (!q.empty() && text::toLower(text::foldAccents(text(od, "label") + " " + text(od, "pieceRef"))).find(q) == std::string::npos)
      continue;
    const auto t = lineTotals(arrayOr(od, "lines"));
    // The totals cover the ODs that passed the filters, not the whole list.
    debit += t.debit;
    credit += t.credit;
    Json j = od;
    // Set on the copy that is returned; the stored OD does not receive this field.
    j["module"] = isModuleSource(text(od, "source"));
    out.ods.push_back(std::move(j));
  }
  // Newest first. The sort is stable, so ODs of the same day keep their stored order.
  std::stable_sort(out.ods.begin(), out.ods.end(), [](const Json& a, const Json& b) { return text(a, "date") > text(b, "date"); });
  out.totalDebit = money::roundCents(debit);
  out.totalCredit = money::roundCents(credit);
  return out;
}

// Today is brought inside the active year: with 2025 active and today 2026-02-03, the new OD is
// dated 2025-12-31. A blank bound sets no limit. The OD is only built here; addOd is what stores
// it.
Json newOd(const store::Record& session, const OpContext& ctx) {
  const auto [start, end] = activeBounds(session);
  std::string d = ctx.todayIso;
  if (!start.empty() && d < start) d = start;
  if (!end.empty() && d > end) d = end;
  return Json{{"id", ids::timed("od_", ctx.nowMillis, 6, ctx.rng)},
              {"date", d},
              {"label", ""},
              {"pieceRef", ""},
              {"journal", "OD"},
              {"lines", Json::array({emptyLine(), emptyLine()})},
              {"validated", nullptr},
              {"createdAt", date::isoTimestamp(ctx.nowMillis)}};
}

Result<std::pair<Workspace, std::string>> addOd(const Workspace& ws, const std::string& id, Json fields,
                                                const Author& author, const OpContext& ctx, const OdOrigin& origin) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Json& ods = arrayRef(session, "odManuelles");
  // The id mixes the time with random characters, and the next line draws again while the list
  // already holds it.
  Json od = newOd(session, ctx);
  while (odIndex(ods, text(od, "id")) >= 0) od["id"] = ids::timed("od_", ctx.nowMillis, 6, ctx.rng);
  if (auto why = applyOdFields(od, fields)) return *why;
  // The origin comes from the calling code and is set after the user's fields, which cannot
  // contain `source` or `meta` since applyOdFields refuses both.
  if (!origin.source.empty()) od["source"] = origin.source;
  if (origin.meta.is_object()) od["meta"] = origin.meta;
  // Read before `od` is moved into the edits, because it is also part of the result.
  const std::string odId = text(od, "id");
  EntryEdits edits;
  edits.upsert(odId, std::move(od));
  auto written = writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx);
  if (!written.ok()) return written.refusal();
  return std::pair<Workspace, std::string>{std::move(written).value(), odId};
}

Result<Workspace> updateOd(const Workspace& ws, const std::string& id, const std::string& odId, Json fields,
                           const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Json& ods = arrayRef(session, "odManuelles");
  const auto i = odIndex(ods, odId);
  if (i < 0) return unknownOd(odId);
  Json od = ods[static_cast<std::size_t>(i)];
  if (truthy(od, "validated") && !odInClosedYear(session, od))
    return refuseTitled("OD_CONTROLEE", "OD contrôlée",
                  "Cette OD est contrôlée : retirez le contrôle (Dévalider) avant de la modifier.", {odId});
  if (auto why = applyOdFields(od, fields)) return *why;
  EntryEdits edits;
  edits.upsert(odId, std::move(od));
  return writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx);
}

// Deletes the OD with everything paired to it in a single write. The members are checked
// beforehand, so one validated or module OD blocks the whole group. When the target lies in a
// closed year these checks are skipped and the writer answers.
Result<Workspace> deleteOd(const Workspace& ws, const std::string& id, const std::string& odId, const Author& author,
                           const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Json& ods = arrayRef(session, "odManuelles");
  const auto i = odIndex(ods, odId);
  if (i < 0) return unknownOd(odId);
  const std::set<std::string> group = pairedGroup(ods, odId);
  // Closed years first: the writer refuses them with the correction path.
  if (!odInClosedYear(session, ods[static_cast<std::size_t>(i)])) {
    for (const auto& o : ods) {
      const std::string oid = text(o, "id");
      if (!group.count(oid)) continue;
      // A disposal entry goes with its disposal: it is cancelled from the building, not deleted alone.
      const bool disposal = text(o, "source") == "cession-immo";
      const std::string title = disposal ? "L'écriture de cession ne s'efface pas" : "Suppression impossible";
      const std::string way = disposal ? "Elle se retire en annulant la cession depuis la fiche du bien (Immobilisations). " : "";
      if (truthy(o, "validated"))
        return refuseTitled("OD_CONTROLEE", title,
                            "Cette OD est contrôlée : elle ne se supprime pas. " + way + std::string(kReversalAdvice), {oid});
      if (isModuleSource(text(o, "source"))) {
        // Called with `false`, the guard does not allow a module's OD, so its message is filled:
        // either the closed year or the lack of a replacement.
        const Guard g = odRemovalGuard(session, o, false);
        return refuseTitled("OD_MODULE", title, way + g.message, {oid});
      }
    }
  }
  EntryEdits edits;
  std::set<std::string> released;  // ODs whose reversal goes away
  for (const auto& o : ods) {
    if (!group.count(text(o, "id"))) continue;
    // The original of a reversal that goes away is noted here. Without the loop below, its
    // `extourneePar` mark would go on naming an OD that is no longer there.
    if (text(o, "source") == "extourne") released.insert(text(objectOr(o, "meta"), "extourneDe"));
    edits.remove(text(o, "id"));
  }
  for (const auto& kept : ods) {
    // Left alone are the ODs that go with the group, those whose reversal stays, those without a
    // `meta` object, and those of a closed year, where an edit could make the writer refuse the
    // whole deletion.
    if (group.count(text(kept, "id")) || !released.count(text(kept, "id")) || !kept.contains("meta") ||
        !kept["meta"].is_object() || odInClosedYear(session, kept))
      continue;
    Json o = kept;
    for (const char* k : {"extournee", "extourneePar", "extourneeLe"}) o["meta"].erase(k);
    edits.upsert(text(kept, "id"), std::move(o));
  }
  return writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx);
}

namespace {

// What the checks before validating an OD read from the company, read once for a batch of ODs.
struct OdCheckBooks {
  Json closed;
  std::set<std::string> known;  // chart numbers, as stored and normalised
  std::string start, end;       // the active year
};

OdCheckBooks odCheckBooks(const store::Record& session) {
  OdCheckBooks b;
  b.closed = objectOr(session, "closedExercises");
  Chart chart = chartFromJson(session.contains("pcg") ? session["pcg"] : Json());
  // A company with no chart of its own is checked against the base chart; with an empty one, every
  // account would be reported as absent.
  if (chart.empty()) chart = baseChart();
  for (const auto& a : chart) {
    b.known.insert(a.num);
    b.known.insert(normalizeAccountNumber(a.num));
  }
  std::tie(b.start, b.end) = activeBounds(session);
  return b;
}

// Checks in order: closed year, balance, required fields, an account on each line, accounts known
// to the chart. The first failure is returned alone. A date outside the active year comes last and
// only asks for confirmation, so a refusal and a request to confirm do not occur together.
OdCheck checkOd(const OdCheckBooks& books, const Json& od) {
  OdCheck c;
  const std::string odId = text(od, "id");
  const std::string d = text(od, "date");
  if (const auto year = closedYearOf(d, books.closed)) {
    c.refusal = closedYearRefusal(
        *year, "Impossible de valider ou dévalider une OD dans un exercice clôturé. Réouvrez l'exercice d'abord.");
    c.refusal->entries = {odId};
    return c;
  }
  const Json lines = arrayOr(od, "lines");
  const Totals t = lineTotals(lines);
  if (!t.balanced()) {
    c.refusal = refuseTitled("ECRITURE_DESEQUILIBREE", "Écriture déséquilibrée",
                       "Débit " + text::formatNumber(t.debit, 2) + " ≠ crédit " + text::formatNumber(t.credit, 2) +
                           ". Corrigez avant de valider.",
                       {odId});
    return c;
  }
  const auto iso = readDate(d);
  // An OD with no lines balances at zero and gets past the previous test, which is why the minimum
  // of two lines is tested here.
  if (lines.size() < 2 || text::trim(text(od, "label")).empty() || !iso) {
    c.refusal = refuseTitled("CHAMPS_MANQUANTS", "Champs manquants",
                       "Date, libellé et au moins 2 lignes équilibrées sont requis pour valider.", {odId});
    return c;
  }
  for (const auto& l : lines)
    if (text::trim(text(l, "account")).empty()) {
      c.refusal = refuseTitled("COMPTE_MANQUANT", "Compte PCG manquant", "Chaque ligne doit avoir un compte PCG sélectionné.",
                         {odId});
      return c;
    }
  const std::set<std::string>& known = books.known;
  // The missing accounts are collected once each, in line order, so the user can add them all
  // after a single message.
  std::vector<std::string> absent;
  for (const auto& l : lines) {
    const std::string a = text::trim(text(l, "account"));
    // An account folded onto a chart account is not unknown in the balance.
    if (known.count(a) || known.count(normalizeAccountNumber(a))) continue;
    if (std::find(absent.begin(), absent.end(), a) == absent.end()) absent.push_back(a);
  }
  if (!absent.empty()) {
    std::string list;
    for (const auto& a : absent) list += (list.empty() ? "" : ", ") + a;
    c.refusal = refuseTitled("COMPTES_HORS_PCG", "Compte(s) absent(s) du PCG",
                       "Les comptes suivants ne figurent pas dans votre plan comptable : " + list +
                           ".\n\nAjoutez-les via Banque → Paramètres → Plan comptable avant de valider, sinon ils "
                           "apparaîtront comme \"inconnus\" en balance.",
                       {odId});
    return c;
  }
  const std::string& start = books.start;
  const std::string& end = books.end;
  // Asked only when both bounds are known. The bounds belong to the year: an OD dated 2025-12-31
  // needs no confirmation in a year that ends that day.
  if (!start.empty() && !end.empty() && (*iso < start || *iso > end)) {
    c.needsConfirmation = true;
    c.confirmTitle = "OD hors exercice actif";
    c.confirmMessage = "La date " + frDate(*iso) + " est en dehors de l'exercice courant (" + frDate(start) + " → " +
                       frDate(end) +
                       ").\n\nL'OD sera contrôlée mais NE sera PAS reprise dans la balance, le CR ou le bilan de "
                       "cet exercice. Elle apparaîtra dans son propre exercice si vous en créez un.\n\n"
                       "Contrôler quand même ?";
  }
  return c;
}

}  // namespace

OdCheck checkOdValidation(const store::Record& session, const Json& od) { return checkOd(odCheckBooks(session), od); }

Result<Workspace> setOdValidation(const Workspace& ws, const std::string& id, const std::string& odId, bool validated,
                                  bool confirmedOutsideYear, const Author& author, const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Json& ods = arrayRef(session, "odManuelles");
  const auto i = odIndex(ods, odId);
  if (i < 0) return unknownOd(odId);
  Json od = ods[static_cast<std::size_t>(i)];
  if (truthy(od, "validated") == validated) return ws;
  if (validated) {
    const OdCheck check = checkOdValidation(session, od);
    if (check.refusal) return *check.refusal;
    // The request to confirm travels as a refusal with its own code. The caller shows it and calls
    // again with confirmedOutsideYear set, and all the checks are then run once more.
    if (check.needsConfirmation && !confirmedOutsideYear)
      return refuseTitled(kConfirmOutsideYear, check.confirmTitle, check.confirmMessage, {odId});
    od["validated"] = date::isoTimestamp(ctx.nowMillis);
  } else {
    // Only the withdrawal needs this test here, since checkOd already makes it when validating.
    if (const auto year = closedYearOf(text(od, "date"), objectOr(session, "closedExercises"))) {
      Refusal r = closedYearRefusal(
          *year, "Impossible de valider ou dévalider une OD dans un exercice clôturé. Réouvrez l'exercice d'abord.");
      r.entries = {odId};
      return r;
    }
    // Its reversal balances it in the books: withdrawing the control would leave the reversal alone.
    if (const Json* rev = reversalOf(ods, odId))
      return refuseTitled("OD_EXTOURNEE", "OD contre-passée",
                    "Cette OD est contre-passée (extourne du " + frDate(text(*rev, "date")) +
                        ") : elle reste contrôlée, son extourne la solde au grand livre.",
                    {odId, text(*rev, "id")});
    od["validated"] = nullptr;
  }
  EntryEdits edits;
  edits.upsert(odId, std::move(od));
  return writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx);
}

// Writes a second OD with debit and credit exchanged, so that the pair cancels out: 236.50 debited
// to 615000 is credited back. The original is kept with its lines. Only one reversal per OD is
// accepted, and the id returned is that of the reversal.
Result<std::pair<Workspace, std::string>> reverseOd(const Workspace& ws, const std::string& id, const std::string& odId,
                                                    std::optional<std::string> when, const Author& author,
                                                    const OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(id));
  const store::Record& session = s->record;
  const Json& ods = arrayRef(session, "odManuelles");
  const auto i = odIndex(ods, odId);
  if (i < 0) return refuse("ECRITURE_INCONNUE", "L'écriture visée n'existe pas (ou plus).", {odId});
  const Json original = ods[static_cast<std::size_t>(i)];
  const Json lines = arrayOr(original, "lines");
  if (lines.size() < 2)
    return refuse("SANS_LIGNES", "Cette écriture n'a pas de lignes à inverser : il n'y a rien à contre-passer.",
                  {odId});
  if (const Json* rev = reversalOf(ods, odId))
    return refuse("DEJA_EXTOURNEE",
                  "Cette écriture est déjà contre-passée (extourne du " + frDate(text(*rev, "date")) +
                      "). Une seconde extourne inverserait le solde au lieu de le solder.",
                  {odId, text(*rev, "id")});
  // Without a date, the reversal takes that of the original. If that one falls in a closed year it
  // is refused below, so reversing such an OD calls for an explicit date in an open year.
  std::string typed = text::trim(when.value_or(""));
  if (typed.empty()) typed = text::trim(text(original, "date"));
  if (typed.empty())
    return refuse("SANS_DATE", "Une extourne se DATE : sans date, elle n'entre dans aucun exercice.", {odId});
  const auto d = readDate(typed);
  if (!d)
    return refuse("DATE_ILLISIBLE", "Date illisible : « " + typed + " » (attendu JJ/MM/AAAA ou AAAA-MM-JJ).", {odId});
  if (const auto year = closedYearOf(*d, objectOr(session, "closedExercises")))
    return closedYearRefusal(*year, "L'exercice " + *year +
                                        " est clôturé : on n'y écrit plus. Dater l'extourne du jour du constat "
                                        "(exercice ouvert), ou rouvrir l'exercice si la clôture était prématurée.");

  // Ids ending alike (dates) share their last 8 characters: the reversal takes a free one.
  const std::string tail = odId.size() > 8 ? odId.substr(odId.size() - 8) : odId;
  // An id ending in "20251231" gives "od_ext_20251231", then "od_ext_20251231_2" if that one is
  // taken, then "_3".
  std::string revId = "od_ext_" + tail;
  for (int n = 2; odIndex(ods, revId) >= 0; ++n) revId = "od_ext_" + tail + "_" + std::to_string(n);

  const std::string label = text(original, "label");
  const std::string source = text(original, "source");
  std::string what = label;
  if (what.empty()) what = source;
  if (what.empty()) what = "écriture";
  Json swapped = Json::array();
  for (const auto& l : lines) {
    // The line is copied before its sides are exchanged, so the account and the auxiliary fields
    // are the same in both ODs.
    Json c = l;
    c["debit"] = money::roundCents(number(l, "credit", 0));
    c["credit"] = money::roundCents(number(l, "debit", 0));
    if (const std::string ll = text(l, "label"); !ll.empty()) c["label"] = "Extourne — " + ll;
    swapped.push_back(std::move(c));
  }
  Json liens = Json::object();
  for (const char* k : kLinkFields)
    if (presentValue(member(original, k))) liens[k] = original[k];
  const std::string journal = text(original, "journal");
  EntryEdits edits;
  // The reversal is validated at once when the original is, and is a draft otherwise, so the two
  // count in the books together. The form of `meta.key` is what reversalOf looks for: changing it
  // on one side only would allow a second reversal and let a reversed OD lose its control.
  edits.upsert(revId, Json{{"id", revId},
                              {"date", *d},
                              {"label", "Extourne — " + what},
                              {"pieceRef", text(original, "pieceRef")},
                              {"journal", journal.empty() ? "OD" : journal},
                              {"lines", swapped},
                              {"validated", truthy(original, "validated") ? Json(date::isoTimestamp(ctx.nowMillis)) : Json()},
                              {"source", "extourne"},
                              {"createdAt", date::isoTimestamp(ctx.nowMillis)},
                              {"meta", Json{{"key", "extourne:" + odId},
                                            {"auto", true},
                                            {"type", "extourne"},
                                            {"extourneDe", odId},
                                            {"extourneSource", source.empty() ? "manuelle" : source},
                                            {"extourneDate", *d},
                                            {"extourneLabel", label},
                                            {"liens", liens}}}});
  // An OD of a closed year stays as it was closed; its reversal alone records the link.
  if (!odInClosedYear(session, original)) {
    // The marks are added to a copy of the original and go into the same edits as the reversal, so
    // one write carries both.
    Json o = original;
    if (!o.contains("meta") || !o["meta"].is_object()) o["meta"] = Json::object();
    o["meta"]["extournee"] = true;
    o["meta"]["extourneePar"] = revId;
    o["meta"]["extourneeLe"] = *d;
    edits.upsert(odId, std::move(o));
  }
  auto written = writeEntries(ws, id, Collection::odManuelles, std::move(edits), author, ctx);
  if (!written.ok()) return written.refusal();
  return std::pair<Workspace, std::string>{std::move(written).value(), revId};
}

// Allows one case: an OD written by a module, outside a closed year, that the module is about to
// replace. The refusal for a manual OD speaks of overwriting by a module, not of deletion by the
// user; deleteOd consults this guard only for module sources.
Guard odRemovalGuard(const store::Record& session, const Json& od, bool replacedByModule) {
  Guard g;
  g.entries = {text(od, "id")};
  const std::string source = text(od, "source");
  if (isModuleSource(source)) {
    if (const auto year = closedYearOf(text(od, "date"), objectOr(session, "closedExercises"))) {
      g.reason = "cloture";
      g.message = "L'exercice " + *year + " est clôturé. " + kReversalAdvice +
                  " Ou rouvrir l'exercice, si la clôture était prématurée.";
      return g;
    }
    if (replacedByModule) {
      g.allowed = true;
      g.reason = "regeneration";
      return g;
    }
    g.reason = "sans-remplacement";
    g.message = std::string("Régénérer écrase l'OD dans le même geste — la retirer seule la fait disparaître. ") +
                kReversalAdvice;
    return g;
  }
  g.reason = "source-manuelle";
  g.message = "Cette OD n'est pas régénérée par un module (source « " + (source.empty() ? "manuelle" : source) +
              " ») : elle ne s'écrase pas. " + kReversalAdvice;
  return g;
}

Json ValidationReport::toJson() const {
  Json refusedJson = Json::array();
  for (const auto& [key, r] : refused) {
    Json j{{"key", key}, {"code", r.code}, {"message", r.message}};
    if (!r.title.empty()) j["title"] = r.title;
    refusedJson.push_back(std::move(j));
  }
  return Json{{"validated", validated}, {"refused", refusedJson}};
}

namespace {

// Many entries validated (or un-validated) at once: each passes the checks it passes alone, against the
// entries as the keys before it left them, and each collection is written once with the entries changed.
// Writing entry by entry copied the whole book for every key, which made "Tout contrôler" quadratic.
class ValidationBatch {
 public:
  ValidationBatch(const store::Record& session, const OpContext& ctx)
      : session_(session), ctx_(ctx), closed_(objectOr(session, "closedExercises")) {}

  const store::Record& session() const { return session_; }

  // The entry of a bank line as the batch holds it.
  const Json* bankEntry(const std::string& key) const {
    // The changed entries come first, so a key given twice meets the result of its first pass:
    // validateMany reports it as already controlled, and setBank finds nothing left to do.
    if (const auto it = bankChanged_.find(key); it != bankChanged_.end()) return &it->second;
    return member(session_.entries(), key);
  }
  // Index of the first OD of that id, or -1.
  std::ptrdiff_t odAt(const std::string& odId) {
    // Built on first use in one pass, which spares a search of the list for each key. try_emplace
    // keeps the first of a repeated id, as odIndex does.
    if (!odIndex_) {
      odIndex_.emplace();
      const Json& ods = arrayRef(session_, "odManuelles");
      for (std::size_t i = 0; i < ods.size(); ++i) odIndex_->try_emplace(text(ods[i], "id"), i);
    }
    const auto it = odIndex_->find(odId);
    return it == odIndex_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  const Json& od(std::size_t i) const {
    if (const auto it = odChanged_.find(i); it != odChanged_.end()) return it->second;
    return arrayRef(session_, "odManuelles")[i];
  }

  // setBankValidation's checks and change, on the batch's entries; nullopt when done or nothing to do.
  std::optional<Refusal> setBank(const std::string& key, bool validated) {
    const Json* old = bankEntry(key);
    if (!old && !findBankLine(session_, key)) return unknownLine(key);
    if (bankEntryState(old) == BankEntryState::brute)
      return refuse("ECRITURE_VIDE", "Cette opération n'a pas encore d'écriture : choisissez d'abord un compte.", {key});
    if (truthy(*old, "validated") == validated) return std::nullopt;
    // The writer refuses a closed year; the batch answers as it would rather than have it refuse them all.
    if (const auto year = closedYearOfBankLine(key, *old))
      return closedEntryRefusal(session_, Collection::ecritures, key, old, *year);
    if (validated)
      if (auto why = bankEntryCheck((*old)["lines"])) {
        why->entries = {key};
        return why;
      }
    // The stored entry is copied at its first change; one already in the map is edited where it
    // is, which keeps what was done to it earlier in the batch.
    Json& entry = bankChanged_.try_emplace(key, *old).first->second;
    entry.erase("par");  // the writer stamps it again
    entry["validated"] = validated ? Json(compactToday(ctx_)) : Json();
    bankKeys_.push_back(key);
    return std::nullopt;
  }

  // setOdValidation's checks and change when validating; nullopt when done.
  std::optional<Refusal> validateOd(std::size_t i) {
    // Reading the chart and the closed years is done once and serves all the ODs of the batch.
    if (!odBooks_) odBooks_ = odCheckBooks(session_);
    const OdCheck check = checkOd(*odBooks_, od(i));
    if (check.refusal) return check.refusal;
    // A batch has no way to pass on a confirmation, so an OD outside the active year comes back as
    // refused and has to be validated on its own.
    if (check.needsConfirmation)
      return refuseTitled(kConfirmOutsideYear, check.confirmTitle, check.confirmMessage, {text(od(i), "id")});
    Json& o = odChanged_.try_emplace(i, od(i)).first->second;
    o["validated"] = date::isoTimestamp(ctx_.nowMillis);
    odKeys_.push_back(text(o, "id"));
    return std::nullopt;
  }

  // Writes what changed, bank lines first; a key whose write is refused moves to the refusals.
  void write(ValidationReport& report, const std::string& id, const Author& author) {
    // A collection is written as a whole. If writeEntries refuses it, all its keys leave the
    // validated list and receive that same refusal, while the result of the other collection
    // stands.
    const auto settle = [&](Collection which, EntryEdits edits, const std::vector<std::string>& keys) {
      if (edits.empty() || keys.empty()) return;
      auto written = writeEntries(report.workspace, id, which, std::move(edits), author, ctx_);
      if (written.ok()) {
        report.workspace = std::move(written).value();
        return;
      }
      const std::set<std::string> lost(keys.begin(), keys.end());
      std::vector<std::string> kept;
      for (auto& k : report.validated)
        if (lost.count(k)) report.refused.emplace_back(k, written.refusal());
        else kept.push_back(std::move(k));
      report.validated = std::move(kept);
    };
    EntryEdits bank, ods;
    for (auto& [key, entry] : bankChanged_) bank.upsert(key, std::move(entry));
    for (auto& [i, od] : odChanged_) {
      std::string key = text(od, "id");
      ods.upsert(std::move(key), std::move(od));
    }
    // The entries were moved out just above. Emptying the maps keeps bankEntry and od from handing
    // out what is left of them.
    bankChanged_.clear();
    odChanged_.clear();
    // ODs are written on top of the workspace the bank entries left, since settle reads and
    // replaces `report.workspace`.
    settle(Collection::ecritures, std::move(bank), bankKeys_);
    settle(Collection::odManuelles, std::move(ods), odKeys_);
  }

 private:
  // The closed year holding a bank line's date (the entry's own date first, as the writer reads it).
  std::optional<std::string> closedYearOfBankLine(const std::string& key, const Json& entry) {
    // With no closed year there is nothing to look up, and the index of dates is not built.
    if (closed_.empty()) return std::nullopt;
    std::string d = text(entry, "date");
    if (d.empty()) {
      if (!lineDates_) {
        // Maps each full key to its statement date, once for the batch. As in findBankLine, the
        // first of a repeated fitid wins.
        lineDates_.emplace();
        for (const auto& a : arrayRef(session_, "bankAccounts")) {
          const Json* parsed = member(a, "parsed");
          if (!parsed || !parsed->is_object()) continue;
          const std::string prefix = text(a, "id") + "::";
          for (const auto& t : arrayRef(*parsed, "transactions"))
            lineDates_->try_emplace(prefix + text(t, "fitid"), text(t, "date"));
        }
      }
      const auto it = lineDates_->find(key);
      if (it != lineDates_->end()) d = it->second;
    }
    return closedYearOf(d, closed_);
  }

  // Held by value, unlike `ctx_`, which must outlive the batch. The pointers and references given
  // by bankEntry and od lead into this record or into the maps below.
  const store::Record session_;
  const OpContext& ctx_;
  Json closed_;
  std::map<std::string, Json> bankChanged_;  // the entries changed, as they will be written
  std::map<std::size_t, Json> odChanged_;     // by place in the list
  // This and the two caches after it are filled when first needed. They stay right because
  // `session_` is const and changes go to the maps.
  std::optional<std::unordered_map<std::string, std::size_t>> odIndex_;
  std::optional<std::unordered_map<std::string, std::string>> lineDates_;
  std::optional<OdCheckBooks> odBooks_;
  // The keys changed, in the order they were handled; write needs them to know which ones a
  // refused collection takes down.
  std::vector<std::string> bankKeys_, odKeys_;
};

}  // namespace

ValidationReport validateMany(const Workspace& ws, const std::string& id, const std::vector<std::string>& keys,
                              const Author& author, const OpContext& ctx) {
  // The report starts with the workspace received, so it is returned unchanged when every key is
  // refused.
  ValidationReport report{ws, {}, {}};
  auto s = ws.find(id);
  if (!s) {
    for (const auto& k : keys) report.refused.emplace_back(k, store::refusals::unknownCompany(id));
    return report;
  }
  std::vector<std::string> todo = keys;
  // No keys means everything that awaits control: pre-filled bank entries, and ODs that have
  // lines. A caller with an empty selection must therefore not call this.
  if (todo.empty()) {
    for (const auto& [k, e] : s->record.entries().items())
      if (bankEntryState(&e) == BankEntryState::preRemplie) todo.push_back(k);
    for (const auto& od : arrayRef(s->record, "odManuelles"))
      if (!arrayRef(od, "lines").empty() && !truthy(od, "validated")) todo.push_back(text(od, "id"));
  }
  ValidationBatch batch(s->record, ctx);
  for (const auto& key : todo) {
    // A key is taken as a bank entry first, and tried as an OD id only when no entry has it.
    const Json* entry = batch.bankEntry(key);
    const auto i = entry ? -1 : batch.odAt(key);
    if (!entry && i < 0) {
      report.refused.emplace_back(
          key, refuse("ECRITURE_INCONNUE", "Aucune écriture ne porte la clé « " + key + " ».", {key}));
      continue;
    }
    // An entry that is already validated is reported among the refusals here, whereas setBank
    // alone would treat it as done.
    const bool already = entry ? truthy(*entry, "validated") : truthy(batch.od(static_cast<std::size_t>(i)), "validated");
    if (already) {
      report.refused.emplace_back(key, refuse("DEJA_CONTROLEE", "Cette écriture est déjà contrôlée.", {key}));
      continue;
    }
    // A success at this point is provisional: the write at the end can still move the key to the
    // refusals.
    auto why = entry ? batch.setBank(key, true) : batch.validateOd(static_cast<std::size_t>(i));
    if (why) report.refused.emplace_back(key, std::move(*why));
    else report.validated.push_back(key);
  }
  batch.write(report, id, author);
  return report;
}

// Handles bank keys only, in both directions. With `validated` false, the report's validated list
// holds the keys whose control was withdrawn. A key already in the state asked for counts as a
// success, and an empty list of keys does nothing.
ValidationReport setBankValidations(const Workspace& ws, const std::string& id, const std::vector<std::string>& keys,
                                    bool validated, const Author& author, const OpContext& ctx) {
  ValidationReport report{ws, {}, {}};
  auto s = ws.find(id);
  if (!s) {
    for (const auto& k : keys) report.refused.emplace_back(k, store::refusals::unknownCompany(id));
    return report;
  }
  ValidationBatch batch(s->record, ctx);
  for (const auto& key : keys) {
    if (auto why = batch.setBank(key, validated)) report.refused.emplace_back(key, std::move(*why));
    else report.validated.push_back(key);
  }
  batch.write(report, id, author);
  return report;
}

}  // namespace corvanel::ledger
