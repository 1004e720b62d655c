/*
 * Books payments against a works or furniture item by tagging entry lines with the item's id, and
 * works out what is paid from those tags alone. paymentsInputFrom turns a request body into a
 * checked PaymentsInput. savePayments plans in memory the undo of the item's earlier lines, then
 * the new bank entries and ODs, and starts writing only once its own checks have passed.
 * bookedAmount, the statuses, montantLock and paymentsView read the tags back, so they depend on
 * the line shapes and sources savePayments writes. Bank entries and statement lines share the same
 * key, which is how the two are matched.
 */
#include "assets/payments.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "assets/disposal.hpp"
#include "assets/prorata.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "ledger/entries.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/session.hpp"

namespace corvanel::assets {

using ledger::jsonutil::arrayRef;
using ledger::jsonutil::objectRef;
using ledger::jsonutil::text;
using ledger::jsonutil::truthy;
using store::Workspace;

namespace {

constexpr const char* kWaitingAccount = "471000";

// A missing field and one that is not a JSON number both read as 0, so a malformed line adds
// nothing to a sum instead of throwing.
double num(const Json& o, const char* k) {
  if (!o.is_object()) return 0;
  const auto it = o.find(k);
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Exit entries also touch the item's accounts; bookedAmount and itemStatuses skip them, and
// savePayments leaves such ODs alone when it undoes earlier payments.
bool isExitSource(std::string_view source) { return source == kComponentExitSource || source == kCessionSource; }

// The accounts whose lines count as paid for an item: in progress (235) and the tangible assets (21x).
bool countsAsPaid(std::string_view account) {
  // Matches on the prefix, so "235", "2351", "2135" and "2184" all count, while "471000" or
  // "512000" do not.
  return account.rfind("235", 0) == 0 || account.rfind("21", 0) == 0;
}

// An empty itemId matches the lines that carry no tag, so callers need a real id here.
bool taggedWith(const Json& line, std::string_view itemId) { return text(line, "itemId") == itemId; }
bool hasAmount(const Json& line) { return !isZero(num(line, "debit")) || !isZero(num(line, "credit")); }

std::string kindWord(ItemKind k) { return std::string(itemKindName(k)); }

std::string itemName(const records::AssetItem& item, ItemKind kind) {
  const std::string l = text::trim(item.labelText());
  return l.empty() ? (kind == ItemKind::travaux ? "Travaux" : "Mobilier") : l;
}

// The asset account the item moves to when put in service: its own account if one is set, else
// 2135 for works or 2184 for furniture.
std::string defaultAccount(const records::AssetItem& item, ItemKind kind) {
  const std::string a = text::trim(item.accountText());
  return !a.empty() ? a : (kind == ItemKind::travaux ? "2135" : "2184");
}

// Amounts are rounded to the cent here. An empty itemId or label leaves the key out altogether,
// which is how counterpart lines stay untagged.
Json line(const std::string& account, double debit, double credit, std::string_view itemId, std::string_view label = {}) {
  Json l{{"account", account}, {"debit", r2(debit)}, {"credit", r2(credit)}};
  if (!itemId.empty()) l["itemId"] = std::string(itemId);
  if (!label.empty()) l["label"] = std::string(label);
  return l;
}

// An OD's lines all carry this item (those with an amount); none without an amount counts.
bool onlyItemLines(const Json& lines, std::string_view itemId, std::string_view bankCompte = {}) {
  // Stays false when no tagged line has an amount, so an entry with nothing but zero lines is
  // never taken as belonging to the item.
  bool any = false;
  for (const auto& l : lines) {
    if (!hasAmount(l)) continue;
    // The bank side of a bank entry is untagged by design and must not count as a foreign line:
    // with 235 debit 3000 tagged and 512000 credit 3000 untagged, the result is true when
    // bankCompte is "512000" and false when it is left empty.
    if (!bankCompte.empty() && text::trim(text(l, "account")) == bankCompte && !taggedWith(l, itemId)) continue;
    if (!taggedWith(l, itemId)) return false;
    any = true;
  }
  return any;
}

// The ODs this dialog writes; their counterpart lines carry no item.
bool ownSource(std::string_view source) {
  return source == kPaymentSource || source == kLoanFundsSource || source == kReclassFinalSource;
}

// Untagged lines are ignored: only a tag naming a different item protects an OD from removal in
// savePayments.
bool otherItemLines(const Json& lines, std::string_view itemId) {
  for (const auto& l : lines)
    if (const std::string t = text(l, "itemId"); !t.empty() && t != itemId) return true;
  return false;
}

bool anyTagged(const Json& lines, std::string_view itemId) {
  for (const auto& l : lines)
    if (taggedWith(l, itemId)) return true;
  return false;
}

// Works on its own copy of the lines. Accounts and amounts stay, so the entry keeps its balance
// and only stops counting for the item.
Json untagged(Json lines, std::string_view itemId) {
  for (auto& l : lines)
    if (l.is_object() && taggedWith(l, itemId)) l.erase("itemId");
  return lines;
}

// Lines compared without their order or what they carry besides account, amounts and tags.
std::multiset<std::string> lineSignature(const Json& lines) {
  // A multiset, so two identical lines are not mistaken for one. Amounts are compared as whole
  // cents, which hides floating-point noise, and line labels are left out; savePayments compares
  // the entry's label separately.
  std::multiset<std::string> out;
  if (!lines.is_array()) return out;
  for (const auto& l : lines)
    out.insert(text::trim(text(l, "account")) + "|" + std::to_string(std::llround(num(l, "debit") * 100)) + "|" +
               std::to_string(std::llround(num(l, "credit") * 100)) + "|" + text(l, "itemId") + "|" +
               text(l, "lotId"));
  return out;
}

// Eight characters are read as a compact date, "20240315" giving "2024-03-15"; a value that does
// not convert is passed on unchanged.
std::string isoOfStored(const std::string& d) {
  if (d.size() == 8) return date::compactToIso(d).value_or(d);
  return d;
}

std::string money(double x) { return text::formatMoney(x); }

// An amount in a key: plain digits, two decimals ("3000.00"), whatever the display format.
std::string centsText(double x) {
  // Works in whole cents to avoid a locale or floating-point format: 12.05 becomes 1205, split
  // into 12 and 5, and the padding zero gives "12.05".
  const long long c = std::llround(r2(x) * 100);
  const long long whole = c / 100, cents = c % 100 < 0 ? -(c % 100) : c % 100;
  return std::to_string(whole) + "." + (cents < 10 ? "0" : "") + std::to_string(cents);
}

// The pointer refers into the array passed in and is valid only while that array is left
// unmodified.
const Json* odById(const Json& ods, std::string_view id) {
  for (const auto& o : ods)
    if (text(o, "id") == id) return &o;
  return nullptr;
}

// Returns a reference, either into the entry or to a shared empty array, so callers can loop
// without testing the entry's shape but must keep the entry alive.
const Json& linesOf(const Json& entry) {
  static const Json kNone = Json::array();
  if (!entry.is_object()) return kNone;
  const auto it = entry.find("lines");
  return it != entry.end() && it->is_array() ? *it : kNone;
}

// The length test comes on top of the parse so that only the full AAAA-MM-JJ form is accepted.
bool realDate(const std::string& d) { return d.size() == 10 && date::parseIso(d).has_value(); }

}  // namespace

// paymentsInputFrom checks against this list and paymentsView sends it out. The refusal text for
// COMPTE_SOURCE_INVALIDE spells the same accounts out by hand, so a change here has to be made
// there too.
const std::vector<std::string>& paymentSourceAccounts() {
  static const std::vector<std::string> kAccounts = {"4551", "401", "512000", "530", "164100", "467"};
  return kAccounts;
}

Json ItemStatus::toJson() const {
  return Json{{"state", state}, {"paid", paid}, {"expected", expected}, {"text", text}};
}

double bookedAmount(const store::Record& session, std::string_view itemId) {
  // Without this, an empty id would match every untagged line and add up amounts that belong to no
  // item.
  if (itemId.empty()) return 0;
  double paid = 0;
  const auto add = [&](const Json& entry) {
    if (isExitSource(text(entry, "source"))) return;
    const auto it = entry.find("lines");
    if (it == entry.end() || !it->is_array()) return;
    // Debit minus credit over both account groups lets the move into service cancel out: a payment
    // debits 235 by 3000, the move debits 2135 and credits 235 by 3000, and the total stays 3000.
    for (const auto& l : *it)
      if (taggedWith(l, itemId) && countsAsPaid(text::trim(text(l, "account")))) paid += num(l, "debit") - num(l, "credit");
  };
  for (const auto& [key, e] : session.entries().items())
    if (e.is_object()) add(e);
  for (const auto& o : arrayRef(session, "odManuelles"))
    if (o.is_object()) add(o);
  return r2(paid);
}

namespace {
ItemStatus statusOf(double paid, double expected) {
  ItemStatus s;
  s.paid = paid;
  s.expected = r2(expected);
  if (std::fabs(s.paid - s.expected) < 0.5) {
    s.state = "done";
    s.text = "✓ Comptabilisé";
  } else if (s.paid > 0.005) {
    s.state = "partial";
    s.text = "⚠ Partiel · " + money(s.paid) + " / " + money(s.expected);
  } else {
    s.state = "todo";
    s.text = "○ Non comptabilisé";
  }
  return s;
}
}  // namespace

ItemStatus itemStatus(const store::Record& session, const records::AssetItem& item) {
  return statusOf(bookedAmount(session, item.idText()), item.amount());
}

Json itemStatuses(const store::Record& session) {
  // One walk of the entries for every item, rather than one per item.
  std::map<std::string, double, std::less<>> paid;
  // Applies the same exclusions and account test as bookedAmount; the two must change together, or
  // the list and the single-item view would show different states.
  const auto add = [&](const Json& entry) {
    if (!entry.is_object() || isExitSource(text(entry, "source"))) return;
    for (const auto& l : linesOf(entry))
      if (const std::string id = text(l, "itemId"); !id.empty() && countsAsPaid(text::trim(text(l, "account"))))
        paid[id] += num(l, "debit") - num(l, "credit");
  };
  for (const auto& [key, e] : session.entries().items()) add(e);
  for (const auto& o : arrayRef(session, "odManuelles")) add(o);
  // The items drive the output, not the tags: an item without any line gets a status from 0, and a
  // tag whose item no longer exists is dropped.
  Json out = Json::object();
  for (const auto kind : {ItemKind::travaux, ItemKind::mobilier})
    for (const auto& item : itemsOf(session, kind)) {
      const auto it = paid.find(item.idText());
      out[item.idText()] = statusOf(it == paid.end() ? 0 : r2(it->second), item.amount()).toJson();
    }
  return out;
}

std::optional<Refusal> montantLock(const store::Record& session, std::string_view itemId, double oldMontant,
                                   double newMontant) {
  // An amount left as it was passes even when it disagrees with the payments, so the item's other
  // fields can still be saved.
  if (std::fabs(r2(newMontant) - r2(oldMontant)) < 0.005) return std::nullopt;
  const double paid = bookedAmount(session, itemId);
  // Nothing booked means the amount is free. With 3000 booked, moving from 3200 to 3000.40 passes
  // and moving to 3100 is refused.
  if (std::fabs(paid) <= 0.005 || std::fabs(newMontant - paid) < 0.5) return std::nullopt;
  return refuse("MONTANT_VERROUILLE",
                "Le montant de cette immobilisation ne se saisit plus : il suit les paiements comptabilisés (" +
                    money(paid) + "). Modifiez les paiements avec « Comptabiliser… ».");
}

// Stops at the first bad row and returns its refusal, counting rows from 1 within each list for
// the message. Whether a bank key or an item exists is left to savePayments, which has the
// session.
Result<PaymentsInput> paymentsInputFrom(const Json& body) {
  if (!body.is_object()) return refuse("PAIEMENTS_ILLISIBLES", "Les paiements attendus sont un objet JSON.");
  PaymentsInput in;
  // A list that is absent or not an array reads as empty. In savePayments an empty list means no
  // payments of that kind, so earlier ones are undone, not kept.
  const auto list = [&](const char* k) -> const Json& {
    static const Json kEmpty = Json::array();
    const auto it = body.find(k);
    return it != body.end() && it->is_array() ? *it : kEmpty;
  };
  const auto amountOf = [](const Json& row, std::size_t n, const char* what) -> Result<double> {
    const auto it = row.find("montant");
    std::optional<double> v;
    if (it != row.end() && it->is_number()) v = it->get<double>();
    else if (it != row.end() && it->is_string()) {
      auto r = ledger::readAmount(it->get<std::string>());
      if (!r.ok()) return r.refusal();
      v = r.value();
    }
    // Rejects a missing amount, one of another JSON type, NaN, infinities, zero and negatives. The
    // half-cent floor guarantees that what passes does not round to 0.00.
    if (!v || !std::isfinite(*v) || *v <= 0.005)
      return refuse("MONTANT_INVALIDE", std::string(what) + " n° " + std::to_string(n) +
                                            " : le montant doit être un nombre strictement positif.");
    return r2(*v);
  };
  const auto dateOf = [](const Json& row, std::size_t n, const char* what) -> Result<std::string> {
    const std::string d = text::trim(text(row, "date"));
    if (!realDate(d))
      return refuse("DATE_INVALIDE", std::string(what) + " n° " + std::to_string(n) + " : date invalide « " + d +
                                         " » (AAAA-MM-JJ).");
    return d;
  };
  std::size_t n = 0;
  std::set<std::string> keys;
  for (const auto& row : list("bank")) {
    ++n;
    BankPart p;
    p.key = text::trim(text(row, "key"));
    if (p.key.empty()) return refuse("LIGNE_BANCAIRE_MANQUANTE", "Ligne bancaire n° " + std::to_string(n) + " : aucune ligne choisie.");
    // savePayments rebuilds a bank entry from one part per key, so a second part on the same line
    // has to be stopped here.
    if (!keys.insert(p.key).second)
      return refuse("LIGNE_BANCAIRE_DOUBLE", "Ligne bancaire n° " + std::to_string(n) + " : cette ligne est déjà choisie.");
    CORVANEL_TRY(a, amountOf(row, n, "Ligne bancaire"));
    p.montant = a;
    in.bank.push_back(std::move(p));
  }
  n = 0;
  const auto& allowed = paymentSourceAccounts();
  for (const auto& row : list("manual")) {
    ++n;
    ManualPayment m;
    CORVANEL_TRY(d, dateOf(row, n, "Paiement manuel"));
    m.date = d;
    CORVANEL_TRY(a, amountOf(row, n, "Paiement manuel"));
    m.montant = a;
    m.compte = text::trim(text(row, "compte"));
    // The match is exact after trimming: "512000" passes, "512" does not.
    if (std::find(allowed.begin(), allowed.end(), m.compte) == allowed.end())
      return refuse("COMPTE_SOURCE_INVALIDE", "Paiement manuel n° " + std::to_string(n) + " : le compte « " + m.compte +
                                                  " » n'est pas une source de paiement (4551, 401, 512000, 530, 164100, 467).");
    in.manual.push_back(std::move(m));
  }
  n = 0;
  for (const auto& row : list("loans")) {
    ++n;
    LoanFunds l;
    CORVANEL_TRY(d, dateOf(row, n, "Fonds d'emprunt"));
    l.date = d;
    CORVANEL_TRY(a, amountOf(row, n, "Fonds d'emprunt"));
    l.montant = a;
    // Both loan fields may be empty; savePayments then falls back to a generic name.
    l.pretId = text::trim(text(row, "pretId"));
    l.pretLabel = text::trim(text(row, "pretLabel"));
    in.loans.push_back(std::move(l));
  }
  return in;
}

Result<Json> paymentsView(const store::Record& session, std::string_view itemId) {
  const auto found = findItem(session, itemId);
  if (!found) return refuse("IMMO_INCONNUE", "Aucune immobilisation ne porte l'identifiant « " + std::string(itemId) + " ».");
  const auto& [kind, item] = *found;
  // reclass starts as JSON null and stays so when the item has no move to its asset account.
  Json bank = Json::array(), manual = Json::array(), loans = Json::array(), reclass;
  for (const auto& l : ledger::statementLines(arrayRef(session, "bankAccounts"))) {
    const Json* e = session.entries().find(l.key);
    if (!e || !e->is_object() || !e->contains("lines")) continue;
    double part = 0;
    bool tagged = false;
    for (const auto& x : (*e)["lines"])
      if (taggedWith(x, itemId) && countsAsPaid(text::trim(text(x, "account")))) {
        // Kept apart from the sum, so a bank line whose tagged amounts net to zero is still
        // listed.
        tagged = true;
        part += num(x, "debit") - num(x, "credit");
      }
    if (!tagged) continue;
    bank.push_back(Json{{"key", l.key},
                        {"date", isoOfStored(l.date)},
                        {"name", text(*l.transaction, "name")},
                        {"amount", num(*l.transaction, "amount")},
                        {"montant", r2(part)}});
  }
  for (const auto& o : arrayRef(session, "odManuelles")) {
    const std::string source = text(o, "source");
    // Only ODs written by savePayments can be shown as payments; another OD tagged with the item
    // counts in the status without appearing in these lists.
    if (source != kPaymentSource && source != kLoanFundsSource && source != kReclassFinalSource) continue;
    if (!anyTagged(linesOf(o), itemId) && text(o, "itemId") != itemId) continue;
    // Payments and loan funds debit 235, so debit235 is their amount. The move into service
    // credits 235 and debits the asset account, so its debit235 is 0 and total is used instead.
    double debit235 = 0, total = 0;
    std::string credit;
    for (const auto& x : o["lines"]) {
      const std::string a = text::trim(text(x, "account"));
      if (a.rfind("235", 0) == 0) debit235 += num(x, "debit");
      // The first credited account is the one the payment came from, which is what the dialog
      // needs to refill its form.
      if (num(x, "credit") > 0.005 && credit.empty()) credit = a;
      total += num(x, "debit");
    }
    if (source == kPaymentSource)
      manual.push_back(Json{{"id", text(o, "id")}, {"date", text(o, "date")}, {"compte", credit}, {"montant", r2(debit235)}});
    else if (source == kLoanFundsSource)
      loans.push_back(Json{{"id", text(o, "id")},
                           {"date", text(o, "date")},
                           {"montant", r2(debit235)},
                           {"pretId", text(o, "linkedPretId")},
                           {"pretLabel", text(objectRef(o, "meta"), "pretLabel")}});
    else
      reclass = Json{{"id", text(o, "id")}, {"date", text(o, "date")}, {"montant", r2(total)}};
  }
  Json accounts = Json::array();
  for (const auto& a : paymentSourceAccounts()) accounts.push_back(a);
  return Json{{"item", item.toJson()},         {"kind", kindWord(kind)}, {"status", itemStatus(session, item).toJson()},
              {"bank", std::move(bank)},       {"manual", std::move(manual)}, {"loans", std::move(loans)},
              {"reclass", std::move(reclass)}, {"sourceAccounts", std::move(accounts)}};
}

Result<Workspace> savePayments(const Workspace& ws, const std::string& companyId, const std::string& itemId,
                               const PaymentsInput& input, const ledger::Author& author, const ledger::OpContext& ctx) {
  CORVANEL_TRY(s, ws.company(companyId));
  const store::Record& session = s->record;
  const auto found = findItem(session, itemId);
  if (!found) return refuse("IMMO_INCONNUE", "Aucune immobilisation ne porte l'identifiant « " + itemId + " ».");
  const auto& [kind, item] = *found;
  // The building is required because each OD written below carries its id.
  const auto building = findBuilding(session, item.bienIdText());
  if (!building) return refuse("BIEN_MANQUANT", "Le bien de cette immobilisation est introuvable.");
  const std::string name = itemName(item, kind), word = kindWord(kind), bienId = building->idText();
  const std::string action = kind == ItemKind::travaux ? "comptabiliser ces travaux" : "comptabiliser ce mobilier";
  const Json& closed = objectRef(session, "closedExercises");
  std::vector<std::string> dates;  // every date touched, checked before anything is written

  // The statement lines by key (one walk), and those named.
  std::map<std::string, ledger::StatementLine, std::less<>> statement, chosen;
  for (auto& l : ledger::statementLines(arrayRef(session, "bankAccounts"))) statement.emplace(l.key, std::move(l));
  {
    for (const auto& p : input.bank)
      if (const auto it = statement.find(p.key); it != statement.end()) chosen.emplace(p.key, it->second);
    for (const auto& p : input.bank) {
      const auto it = chosen.find(p.key);
      if (it == chosen.end())
        return refuse("LIGNE_BANCAIRE_INCONNUE", "Aucune ligne bancaire ne porte la clé « " + p.key + " ».");
      // Only money going out can pay for an item; a zero amount is turned away with the receipts.
      if (num(*it->second.transaction, "amount") >= 0)
        return refuse("LIGNE_BANCAIRE_ENCAISSEMENT",
                      ledger::describeEntry(session, p.key) + " est un encaissement : elle ne paie pas cette immobilisation.");
    }
  }

  // Undo what was booked for the item: entries carrying only its lines go, its lines elsewhere lose the tag.
  // Bank entries: key -> the entry after the undo (null: removed).
  std::map<std::string, Json> bankAfter;
  // Plans the undo without touching the session. For a line shared by two items, 235 debit 1000
  // for this one and 500 for the other, the entry stays and only this item's 1000 loses its tag.
  for (const auto& [key, e] : session.entries().items()) {
    if (!e.is_object() || !anyTagged(linesOf(e), itemId)) continue;
    std::string bankCompte;
    if (const auto it = statement.find(key); it != statement.end()) bankCompte = text::trim(it->second.bankCompte);
    // Falls back to the default bank account when the key matches no statement line or the line
    // names none, so that the counterpart can still be recognised.
    if (bankCompte.empty()) bankCompte = "512000";
    if (onlyItemLines(e["lines"], itemId, bankCompte)) bankAfter[key] = Json();
    else {
      Json next = e;
      next["lines"] = untagged(e["lines"], itemId);
      bankAfter[key] = std::move(next);
    }
  }
  ledger::EntryEdits odEdits;
  std::set<std::string> odRemoved;
  const Json& ods = arrayRef(session, "odManuelles");
  for (const auto& o : ods) {
    if (!o.is_object() || isExitSource(text(o, "source"))) continue;
    const Json& lines = linesOf(o);
    if (!anyTagged(lines, itemId)) continue;
    const std::string id = text(o, "id");
    // The date an OD has now is checked as well as its new one, so a payment cannot be moved or
    // removed out of a closed year.
    dates.push_back(text(o, "date"));
    // Payment and loan ODs have an untagged counterpart and fail onlyItemLines, so their source
    // decides instead, provided no other item shares them. ODs from elsewhere with further lines
    // are kept and only untagged.
    if (onlyItemLines(lines, itemId) || (ownSource(text(o, "source")) && !otherItemLines(lines, itemId))) {
      odRemoved.insert(id);
      continue;
    }
    Json next = o;
    next["lines"] = untagged(o["lines"], itemId);
    odEdits.upsert(id, std::move(next));
  }

  // The bank-line parts.
  double total = 0;
  for (const auto& p : input.bank) {
    const auto& sl = chosen.at(p.key);
    const double whole = r2(std::fabs(num(*sl.transaction, "amount")));
    const Json* stored = session.entries().find(p.key);
    Json base;
    // The undone version takes precedence over the stored one, so this item's earlier part no
    // longer counts as taken on the line. A null left by a removal means the entry is built from
    // nothing.
    if (const auto it = bankAfter.find(p.key); it != bankAfter.end()) base = it->second;
    else if (stored && stored->is_object()) base = *stored;
    const std::string bankCompte = text::trim(sl.bankCompte).empty() ? "512000" : text::trim(sl.bankCompte);
    Json others = Json::array(), loose = Json::array();
    double otherItems = 0, looseNet = 0;
    if (base.is_object() && base.contains("lines") && base["lines"].is_array())
      for (const auto& l : base["lines"]) {
        if (!hasAmount(l)) continue;
        // The untagged bank line is dropped because a single new one for the whole amount is added
        // at the end.
        if (text::trim(text(l, "account")) == bankCompte && text(l, "itemId").empty()) continue;
        if (!text(l, "itemId").empty()) {
          otherItems += num(l, "debit") - num(l, "credit");
          others.push_back(l);
        } else {
          looseNet += num(l, "debit") - num(l, "credit");
          loose.push_back(l);
        }
      }
    // For a statement line of 1500 with 500 tagged to another item, 1000 is available. A part of
    // 600 passes and leaves a rest of 400; a part of 1100 is refused. The half cent absorbs
    // rounding.
    const double available = r2(whole - otherItems);
    if (p.montant > available + 0.005)
      return refuse("PART_TROP_ELEVEE", "La part de " + ledger::describeEntry(session, p.key) + " affectée ici (" +
                                            money(p.montant) + ") dépasse ce qui reste à affecter sur la ligne (" +
                                            money(available) + ").");
    const double rest = r2(available - p.montant);
    const bool alone = others.empty() && rest <= 0.005;
    const std::string lineLabel = alone ? "Paiement " + word + " « " + name + " »" : "Facture " + word;
    Json lines = Json::array({line("235", p.montant, 0, itemId, lineLabel)});
    for (auto& l : others) lines.push_back(l);
    if (rest > 0.005) {
      if (std::fabs(looseNet - rest) < 0.005) {
        for (auto& l : loose) lines.push_back(l);
      } else {
        // The rest of the line stays where it was booked, on one line, else waits on the suspense account.
        std::string account;
        for (const auto& l : loose)
          if (account.empty() && num(l, "debit") > 0.005) account = text::trim(text(l, "account"));
        lines.push_back(line(account.empty() ? kWaitingAccount : account, rest, 0, {}));
      }
    }
    // The bank side always carries the full statement amount, whatever the split: 600 here, 500
    // for the other item and a rest of 400 balance a credit of 1500.
    lines.push_back(line(bankCompte, 0, whole, {}));
    Json next = base.is_object() ? base : Json{{"validated", nullptr}};
    // The payment's label replaces the old one only when the item takes the whole line; on a
    // shared line an existing label is kept.
    if (alone || text::trim(text(next, "label")).empty())
      next["label"] = alone ? "Paiement " + word + " « " + name + " »" : text(*sl.transaction, "name");
    next["lines"] = std::move(lines);
    if (!next.contains("validated")) next["validated"] = nullptr;
    bankAfter[p.key] = std::move(next);
    total += p.montant;
  }

  ledger::EntryEdits bankEdits;
  for (auto& [key, next] : bankAfter) {
    const Json* stored = session.entries().find(key);
    if (next.is_null()) {
      // An entry whose lines and label come out the same is skipped before the two checks below:
      // it needs neither its control removed nor its year open. A bank line paid in full for the
      // item and saved again unchanged goes this way.
      if (!stored) continue;
    } else if (stored && stored->is_object() && lineSignature(linesOf(*stored)) == lineSignature(next["lines"]) &&
               text(*stored, "label") == text(next, "label")) {
      continue;  // unchanged: a checked line saved again stays as it is
    }
    if (stored && truthy(*stored, "validated"))
      return refuse("ECRITURE_CONTROLEE", ledger::describeEntry(session, key) +
                                              " est contrôlée : retirez le contrôle pour la modifier.",
                    {key});
    if (const auto it = statement.find(key); it != statement.end()) dates.push_back(isoOfStored(it->second.date));
    if (next.is_null()) bankEdits.remove(key);
    else bankEdits.upsert(key, std::move(next));
  }

  // The ODs of the payments, under ids of their own so that saving again replaces them.
  const std::string stamp = date::isoTimestamp(ctx.nowMillis);
  // Queues one OD and adds its day to the dates to check. When the id already exists, its creation
  // time and its control stamp, if set, carry over.
  const auto od = [&](const std::string& id, const std::string& day, const std::string& label, const char* source,
                      Json lines, Json meta) {
    Json o{{"id", id},        {"date", day},        {"label", label},    {"pieceRef", ""},
           {"journal", "OD"}, {"lines", std::move(lines)}, {"validated", stamp}, {"source", source},
           {"bienId", bienId}, {"itemId", itemId},   {"meta", std::move(meta)}, {"createdAt", stamp}};
    if (const Json* old = odById(ods, id)) {
      if (old->contains("createdAt")) o["createdAt"] = (*old)["createdAt"];
      if (truthy(*old, "validated")) o["validated"] = (*old)["validated"];
    }
    // The undo marked every earlier OD of the item for removal; taking the id back out turns that
    // into a replacement. If two manual payments become one, "-1" is rewritten and "-2" stays
    // marked and goes.
    odRemoved.erase(id);
    dates.push_back(day);
    odEdits.upsert(id, std::move(o));
  };
  std::size_t n = 0;
  for (const auto& m : input.manual) {
    ++n;
    // The key describes the payment by date, account and amount, whereas the id only follows its
    // position in the list.
    const std::string key = std::string(kPaymentSource) + ":" + itemId + ":" + m.date + ":" + m.compte + ":" +
                            centsText(m.montant);
    od(std::string(kPaymentSource) + "-" + itemId + "-" + std::to_string(n), m.date,
       "Paiement " + word + " « " + name + " »", kPaymentSource,
       Json::array({line("235", m.montant, 0, itemId), line(m.compte, 0, m.montant, {})}), Json{{"key", key}});
    total += m.montant;
  }
  n = 0;
  for (const auto& l : input.loans) {
    ++n;
    const std::string pret = !l.pretLabel.empty() ? l.pretLabel : (!l.pretId.empty() ? l.pretId : "Emprunt");
    Json meta{{"pretLabel", pret}};
    const std::string id = std::string(kLoanFundsSource) + "-" + itemId + "-" + std::to_string(n);
    od(id, l.date, "Affectation prêt « " + pret + " » → " + word + " « " + name + " »", kLoanFundsSource,
       Json::array({line("235", l.montant, 0, itemId), line("164100", 0, l.montant, {})}), std::move(meta));
    // Set on the edit just queued, since the shared builder has no field for it; paymentsView
    // reads it back as pretId.
    if (!l.pretId.empty())
      for (auto& [k, v] : odEdits.upserts)
        if (k == id) v["linkedPretId"] = l.pretId;
    total += l.montant;
  }
  total = r2(total);
  // Without its own start date the item stays in progress on 235 (the findings list it).
  const std::string start = text::trim(item.inServiceText());
  // With no payment or no start date, no new move is written, and an earlier one stays marked for
  // removal from the undo.
  if (total > 0.005 && !start.empty()) {
    if (!realDate(start)) return refuse("DATE_INVALIDE", "La date de mise en service « " + start + " » est invalide.");
    const std::string account = defaultAccount(item, kind);
    // Both lines carry the tag, so the move leaves the booked amount as it is and the next save
    // recognises the whole OD as the item's own.
    od(std::string(kReclassFinalSource) + "-" + itemId, start, "Mise en service " + word + " « " + name + " »",
       kReclassFinalSource, Json::array({line(account, total, 0, itemId), line("235", 0, total, itemId)}),
       Json{{"montant", total}});
  }
  for (const auto& id : odRemoved) {
    odEdits.remove(id);
  }

  // Runs after all edits are planned, because the undo, the bank entries and the new ODs each add
  // dates; one closed year refuses the whole save.
  for (const auto& d : dates)
    if (!d.empty()) CORVANEL_CHECK(ledger::guardClosedYear(d, closed, action));

  // Both writes go to a copy. If the second is refused, the copy is dropped and the caller's
  // workspace keeps neither.
  Workspace next = ws;
  if (!bankEdits.empty()) {
    CORVANEL_TRY(w, ledger::writeEntries(next, companyId, ledger::Collection::ecritures, std::move(bankEdits), author, ctx));
    next = std::move(w);
  }
  if (!odEdits.empty()) {
    CORVANEL_TRY(w, ledger::writeEntries(next, companyId, ledger::Collection::odManuelles, std::move(odEdits), author, ctx));
    next = std::move(w);
  }
  return next;
}

// The label is used as given; the fallback to a generic name in itemName does not apply here.
std::string paymentsUndoLabel(ItemKind kind, std::string_view label) {
  return std::string("Comptabilisation ") + (kind == ItemKind::travaux ? "travaux" : "mobilier") + " « " +
         std::string(label) + " »";
}

}  // namespace corvanel::assets
