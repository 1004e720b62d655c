/*
 * Brings stored company books to one complete, current shape, and builds new books in that same
 * shape. normaliseWorkspace sends each stored session through normaliseSession, which runs the
 * steps of kSteps one after the other on a single Json edited in place. Steps hand facts forward
 * through load::State: the closed years, the dates of bank lines and whether bank accounts were
 * stored. Entries are tied to statement lines by keys of the form "account id::fitid", which
 * statementLines, entryKeys and the closed-year checks all build alike. Steps that renumber
 * accounts leave the entries of closed years as they were booked.
 */
#include "ledger/session.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/money.hpp"
#include "core/text.hpp"
#include "ledger/chart.hpp"
#include "ledger/fiscal_years.hpp"
#include "ledger/json_util.hpp"
#include "ledger/learned.hpp"
#include "ledger/regimes.hpp"
#include "store/schema.hpp"

namespace corvanel::ledger {

using namespace jsonutil;

namespace {

// Accepts 512 followed by exactly three digits: "512001" passes, "512" and "5121" do not. The
// length test comes first because begin() + 3 relies on it, and the digits checked here are what
// lets allocateBankLedgerAccount call stoi without a failure path.
bool isBankSubAccount(std::string_view n) {
  if (n.size() != 6 || n.substr(0, 3) != "512") return false;
  return std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// substr clamps its length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Numeric fields of the opening-balance record, all 0 by default.
constexpr std::string_view kOpeningNumbers[] = {
    "creancesClients", "autresCreancesActif", "vmpDisponibilites", "soldeBanqueOuverture", "caisse",
    "chargesConstateesAvance", "reserves", "reportANouveau", "fournisseurs", "autresDettesPassif",
    "produitsConstatesAvance", "provisionsRisques", "isNMoinsUn"};

Json defaultBilanOuverture() {
  Json b = Json::object();
  for (auto k : kOpeningNumbers) b[std::string(k)] = 0;
  b["notes"] = "";
  return b;
}

// isManuel is null when no amount was entered by hand, which keeps a manual 0 distinct from no
// manual value.
Json defaultResultatFiscal() {
  return Json{{"deficitsAnterieursStock", 0}, {"isManuel", nullptr}, {"rubriqueOverrides", Json::object()}};
}

Json defaultAcomptesIS() { return Json{{"active", false}, {"entries", Json::array()}}; }

// The member's elements that are objects.
Json objectsOf(Json& rec, std::string_view key) {
  // Callers write the result back under the same key, so an element that is not an object
  // disappears from the books at this point.
  Json out = Json::array();
  for (auto& e : takeArray(rec, key))
    if (e.is_object()) out.push_back(std::move(e));
  return out;
}

// Serves bank entries and manual entries alike, since both keep their postings under "lines". Each
// line is looked up once: with A to B and B to C in the mapping, a line on A becomes B and not C.
// Malformed entries and lines stay untouched.
void rewriteLines(Json& entry, const std::map<std::string, std::string>& mapping) {
  Json* lines = entry.is_object() && entry.contains("lines") ? &entry["lines"] : nullptr;
  if (!lines || !lines->is_array()) return;
  for (auto& line : *lines) {
    if (!line.is_object() || !line.contains("account") || !line["account"].is_string()) continue;
    auto it = mapping.find(line["account"].get<std::string>());
    if (it != mapping.end()) line["account"] = it->second;
  }
}

// Moves opening balances per account through a mapping, summing onto the kept number.
void moveOpeningBalances(Json& bilan, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!bilan.is_object() || !bilan.contains("soldesComptesOuverture") || !bilan["soldesComptesOuverture"].is_object())
    return;
  Json& soldes = bilan["soldesComptesOuverture"];
  // Pairs are applied in order, each working on the result of the one before. With 100.10 on
  // 512000 and 50.20 on 512001, the pair 512000 to 512001 leaves 150.30 on 512001 and no entry for
  // 512000.
  for (const auto& [from, to] : pairs) {
    // Without the from == to test, the balance would be written to its own key and then erased
    // with it.
    if (from == to || !soldes.contains(from)) continue;
    // An amount that cannot be read as a number counts as 0, and its entry is still removed.
    const double amount = numberFrom(soldes[from]).value_or(0.0);
    const double kept = soldes.contains(to) ? numberFrom(soldes[to]).value_or(0.0) : 0.0;
    soldes[to] = money::roundCents(kept + amount);
    soldes.erase(from);
  }
}

// Expects an object; the caller filters. An account without an id becomes "bank_main", the same id
// a migrated single statement receives, so old entry keys prefixed with it still find their
// account.
Json completeBankAccount(Json&& a) {
  Json out = std::move(a);
  if (!out.contains("id") || !out["id"].is_string() || out["id"].get<std::string>().empty()) out["id"] = "bank_main";
  if (!out.contains("label") || !out["label"].is_string()) out["label"] = "Compte principal";
  if (!out.contains("compte") || !out["compte"].is_string() || out["compte"].get<std::string>().empty())
    out["compte"] = "512000";
  if (!out.contains("bankName") || !out["bankName"].is_string()) out["bankName"] = "";
  if (!out.contains("accountNumber") || !out["accountNumber"].is_string()) out["accountNumber"] = "";
  // A statement is either an object or null from here on, so later steps need only test is_object.
  if (!out.contains("parsed") || !out["parsed"].is_object()) out["parsed"] = nullptr;
  out["soldeOuverture"] = number(out, "soldeOuverture", 0.0);
  // Stored as a real boolean because ensureOnePrimary reads it with get<bool>, which does not
  // accept other types.
  out["isPrimary"] = truthy(out, "isPrimary");
  return out;
}

// The first flagged account wins and later flags are cleared: false, true, true becomes false,
// true, false. With no flag at all the first account is chosen; an empty list stays empty. Every
// element must already have gone through completeBankAccount or carry a boolean isPrimary.
void ensureOnePrimary(Json& accounts) {
  bool seen = false;
  for (auto& a : accounts) {
    if (a["isPrimary"].get<bool>()) {
      if (seen) a["isPrimary"] = false;
      seen = true;
    }
  }
  if (!seen && !accounts.empty()) accounts[0]["isPrimary"] = true;
}

// With no account at all the answer is "bank_main", so old entry keys still receive a usable
// prefix.
std::string primaryId(const Json& accounts) {
  for (const auto& a : accounts)
    if (truthy(a, "isPrimary")) return text(a, "id");
  return accounts.empty() ? "bank_main" : text(accounts[0], "id");
}

// Fills in the bounds of closed years stored without any. The map's key is compared with the start
// of each fiscalYearEnd: key "2023" matches a year ending "2023-06-30". A record that already has
// either bound is left alone.
void completeClosedYears(Json& closed, const Json& exercises) {
  for (auto& [year, v] : closed.items()) {
    if (!v.is_object()) continue;
    if (!text(v, "fiscalYearStart").empty() || !text(v, "fiscalYearEnd").empty()) continue;
    const Json* match = nullptr;
    int count = 0;
    for (const auto& e : exercises)
      if (startsWith(text(e, "fiscalYearEnd"), year)) {
        match = &e;
        ++count;
      }
    // Two fiscal years ending in the same calendar year make the match ambiguous, and none gives
    // nothing to copy; in both cases the record keeps its empty bounds.
    if (count != 1) continue;
    v["fiscalYearStart"] = text(*match, "fiscalYearStart");
    v["fiscalYearEnd"] = text(*match, "fiscalYearEnd");
    if (text(v, "exerciceId").empty()) v["exerciceId"] = text(*match, "id");
  }
}

Json normaliseSecurity(const Json& t) {
  Json out = t;
  // The price falls back to valeurBrute, then to 0, so a record holding only the gross value keeps
  // its amount.
  out["prixAcquisition"] = number(t, "prixAcquisition", number(t, "valeurBrute", 0.0));
  out["fraisAcquisition"] = number(t, "fraisAcquisition", 0.0);
  out["fraisAmortDerogatoire"] = truthy(t, "fraisAmortDerogatoire");
  if (!out.contains("acquisitionOpKey") || !out["acquisitionOpKey"].is_string()) out["acquisitionOpKey"] = "";
  if (!out.contains("depreciations") || !out["depreciations"].is_array()) out["depreciations"] = Json::array();
  if (!out.contains("quotesParts") || !out["quotesParts"].is_array()) out["quotesParts"] = Json::array();
  // Defaults are laid down first and the stored members copied over them, so a stored value wins,
  // even a null, and unknown members survive.
  if (out.contains("filiale") && out["filiale"].is_object()) {
    Json f = Json{{"formeJuridique", ""},          {"natureJuridique", nullptr}, {"adresse", ""},
                  {"regimeFiscal", "is"},          {"preponderanceImmobiliere", false},
                  {"formeNominative", nullptr},    {"sourceRegistre", nullptr}};
    for (const auto& [k, v] : out["filiale"].items()) f[k] = v;
    out["filiale"] = f;
  }
  // Both are copies taken before the branches rewrite out, so each test below sees the stored
  // nature and account.
  const std::string nature = text(out, "nature");
  const std::string compte = text(out, "compte");
  if (nature == "titres-participation") {
    out["nature"] = "participation";
    out["sousType"] = nullptr;
  } else if (nature == "TIAP") {
    out["nature"] = "placement";
    out["sousType"] = "tiap";
    if (compte.empty()) out["compte"] = "271";
  } else if (nature == "VMP") {
    out["nature"] = "placement";
    // The subtype is read from the account: VMP on 506 gives "obligations", on 508 "opcvm", and on
    // anything else "actions". An empty account therefore becomes "actions", and the next line
    // gives it 503.
    out["sousType"] = compte == "506" ? "obligations" : compte == "508" ? "opcvm" : "actions";
    if (compte.empty()) out["compte"] = "503";
  } else if (nature == "placement" && text(out, "sousType") == "tiap" && compte == "272") {
    out["sousType"] = "obligations-non-cotees";
  }
  return out;
}

// Standard label of an account the engine knows by its exact number (base chart, then packs).
std::optional<std::string> standardLabel(const std::string& num) {
  for (const auto& a : baseChart())
    if (a.num == num) return a.lib;
  // accountPack may give a null pointer, hence the test. The packs are searched in the order
  // listed, and the first one holding the number supplies the label.
  for (const char* p : {"commercial", "meuble", "tva_option", "notes_de_frais"})
    if (const Chart* pack = accountPack(p))
      for (const auto& a : *pack)
        if (a.num == num) return a.lib;
  return std::nullopt;
}

}  // namespace

// Adds to the chart the accounts that entries use but the chart lacks, provided standardLabel
// knows them. An unknown number is skipped without an error. The result lists what was added, in
// order of first use.
std::vector<std::string> addUsedAccounts(Chart& chart, const std::vector<const Json*>& entries) {
  std::vector<std::string> added;
  // Two sets are kept because one account can be written in two forms: a number whose normalised
  // form is already in the chart counts as present and is not added a second time.
  std::set<std::string> present, normalised;
  for (const auto& a : chart) {
    present.insert(a.num);
    normalised.insert(normalizeAccountNumber(a.num));
  }
  for (const Json* entry : entries) {
    if (!entry) continue;
    for (const auto& l : arrayRef(*entry, "lines")) {
      const std::string acc = text(l, "account");
      if (acc.empty() || present.count(acc) || normalised.count(normalizeAccountNumber(acc))) continue;
      if (auto lib = standardLabel(acc)) {
        chart.push_back({acc, *lib});
        // Both sets are updated at once, so an account used by many lines is added only once.
        present.insert(acc);
        normalised.insert(normalizeAccountNumber(acc));
        added.push_back(acc);
      }
    }
  }
  return added;
}

std::string newSessionId(std::int64_t nowMillis, ids::Rng& rng) { return ids::timed("sess_", nowMillis, 6, rng); }
std::string newBankAccountId(std::int64_t nowMillis, ids::Rng& rng) { return ids::timed("bank_", nowMillis, 4, rng); }
// For 2024 this gives "exo_2024_" plus the random characters, the same form firstFiscalYear builds
// by hand; keep the two alike.
std::string newExerciseId(int year, ids::Rng& rng) {
  return "exo_" + std::to_string(year) + "_" + ids::randomBase36(4, rng);
}

// The length limits leave 3 to 60 characters after "sess_": "sess_abc" passes, "sess_ab" does not.
// The test runs on a lower-cased copy, so capitals are accepted too. Slashes, dots and blanks are
// refused. The fixed id "sess_default" given to migrated books fits the rule.
bool isSessionIdParam(std::string_view id) {
  if (id.size() < 8 || id.size() > 65) return false;
  std::string lower = text::toLower(id);
  if (lower.substr(0, 5) != "sess_") return false;
  return std::all_of(lower.begin() + 5, lower.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Only the first "::" separates, so "bank_1::A::B" gives "bank_1" and "A::B", and a fitid may
// contain the separator itself. A key without one gives an empty account id and the whole key as
// fitid.
std::pair<std::string, std::string> splitEntryKey(std::string_view key) {
  const auto p = key.find("::");
  if (p == std::string_view::npos) return {std::string(), std::string(key)};
  return {std::string(key.substr(0, p)), std::string(key.substr(p + 2))};
}

// Stands in when stored books have no company record. Its name is one that isEmptyPlaceholder
// recognises, so books holding nothing but these defaults still count as empty; changing the name
// means changing that test too.
Json legacyDefaultSociete() {
  return Json{{"denomination", "Ma société"},
              {"regimeId", "sci_is"},
              {"formeJuridique", "SCI"},
              {"regimeFiscal", "IS"},
              {"siren", ""},
              {"siret", ""},
              {"tvaIntra", ""},
              {"apeCode", ""},
              {"rcs", ""},
              {"adresse", ""},
              {"dateCreation", ""},
              {"dateCloture", "31/12"},
              {"capital", 0},
              {"gerants", Json::array()},
              {"associes", Json::array()}};
}

// Builds the books of a new company. They hold no fiscal year: firstFiscalYear creates one when
// the record is normalised. A default name and the empty lists together make the result pass
// isEmptyPlaceholder, so seeding one of the lists tested there would change that answer.
Json buildDefaultSession(std::string_view denomination, std::string_view regimeId,
                         std::optional<std::string> modeImposition, std::string_view todayIso) {
  const Regime& regime = resolveRegime(regimeId);
  const std::vector<std::string> offered = ledger::modes(regime);
  // A requested mode counts only if the regime offers it; otherwise the first offered one is
  // taken. front() relies on modes() giving at least one value, {"reel"} when the regime names
  // none.
  const std::string mode = modeImposition && std::find(offered.begin(), offered.end(), *modeImposition) != offered.end()
                               ? *modeImposition
                               : offered.front();
  const std::string name = text::trim(denomination);
  Json societe = Json{{"denomination", name.empty() ? "Nouvelle société" : name},
                      {"regimeId", regime.id},
                      {"formeJuridique", regime.defautFormeJuridique.empty() ? "SCI" : regime.defautFormeJuridique},
                      {"regimeFiscal", regime.impot == "is" ? "IS" : "IR"},
                      {"modeImposition", mode},
                      {"dateOptionRegime", std::string(todayIso)},
                      {"siren", ""},
                      {"siret", ""},
                      {"tvaIntra", ""},
                      {"apeCode", ""},
                      {"rcs", ""},
                      {"adresse", ""},
                      {"dateCreation", ""},
                      {"dateCloture", "31/12"},
                      {"capital", 0},
                      {"gerants", Json::array()},
                      {"associes", Json::array()},
                      {"mouvementsCapital", Json::array()}};
  Json s = Json::object();
  s["societe"] = societe;
  s["bankAccounts"] = Json::array();
  s["parsed"] = nullptr;
  s["ecritures"] = Json::object();
  // The chart is built from the resolved regime, not from the id passed in, so an unknown id gets
  // the chart of the default regime.
  s["pcg"] = chartToJson(buildChart(regime));
  s["rules"] = Json::array();
  s["exercises"] = Json::array();
  s["activeExerciseId"] = nullptr;
  s["fiscalYearStart"] = "";
  s["fiscalYearEnd"] = "";
  s["closedExercises"] = Json::object();
  for (const char* k : {"biens", "travauxItems", "mobilierItems", "titresFinanciers", "prets", "mouvementsCca",
                        "distributions", "odManuelles", "baux", "tiersFiches", "docsAdmin", "quittances", "clients",
                        "justificatifsATrier"})
    s[k] = Json::array();
  s["resultatFiscal"] = defaultResultatFiscal();
  s["bilanOuverture"] = defaultBilanOuverture();
  s["acomptesIS"] = defaultAcomptesIS();
  s["lastBackupAt"] = nullptr;
  return s;
}

// Identifies a bank account across imports so that its ledger number can be found again. The typed
// account number comes first, then the one in the statement, then the bank's own id. Nullopt means
// nothing usable is known, and the registry is then bypassed.
std::optional<std::string> bankFingerprint(const Json& account) {
  std::string number = text(account, "accountNumber");
  if (number.empty()) {
    const Json* parsed = member(account, "parsed");
    if (parsed && parsed->is_object()) number = text(objectOr(*parsed, "bank"), "account");
  }
  std::string compact;
  // Blanks and case are levelled so that one account typed in two ways gives one key: "fr76 3000
  // 1" and "FR7630001" both become "iban:FR7630001".
  for (char c : number)
    if (c != ' ') compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (!compact.empty()) return "iban:" + compact;
  const Json* parsed = member(account, "parsed");
  if (parsed && parsed->is_object()) {
    const std::string code = text::trim(text(objectOr(*parsed, "bank"), "id"));
    // This weaker key names the bank rather than the account, so two accounts at one bank can
    // share it. The prefixes keep the two kinds of key from colliding in the registry.
    if (!code.empty()) return "bid:" + code;
  }
  return std::nullopt;
}

// Picks a 512 sub-account for a bank account: the number registered for its fingerprint if still
// free, else one above the highest in use. An empty string means that no number is left.
std::string allocateBankLedgerAccount(const std::optional<std::string>& fingerprint, const Json& bankAccounts,
                                      const std::vector<std::string>& reserved, const Json& registry) {
  std::set<std::string> used;
  for (const auto& a : bankAccounts) used.insert(text(a, "compte"));
  // Only a number held by a current account blocks the reuse. Appearing in reserved does not,
  // since an account that returns may find its old number still in the chart or in entries.
  if (fingerprint && registry.is_object()) {
    const std::string known = text(registry, *fingerprint);
    if (isBankSubAccount(known) && !used.count(known)) return known;
  }
  int highest = 0;
  const auto consider = [&](const std::string& n) {
    if (isBankSubAccount(n)) highest = std::max(highest, std::stoi(n.substr(3)));
  };
  for (const auto& n : used) consider(n);
  for (const auto& n : reserved) consider(n);
  // Gaps are not refilled: with 512001 and 512004 in use the next is 512005, so the number of a
  // removed account is not handed to another one. 512000 counts as 0, which makes 512001 the first
  // number given.
  const int next = highest + 1;
  if (next > 999) return {};
  std::string suffix = std::to_string(next);
  // Padded to three digits, 7 giving "512007", because isBankSubAccount accepts no shorter form.
  return "512" + std::string(3 - suffix.size(), '0') + suffix;
}

// Starts from the existing registry and never removes a key, so an account deleted and later added
// again can recover its number. For accounts that share a fingerprint, the last one listed is
// recorded.
Json updatedRegistry(const Json& registry, const Json& bankAccounts) {
  Json out = registry.is_object() ? registry : Json::object();
  for (const auto& a : bankAccounts) {
    const std::string compte = text(a, "compte");
    if (!isBankSubAccount(compte)) continue;
    if (auto fp = bankFingerprint(a)) out[*fp] = compte;
  }
  return out;
}

namespace {

// Gives pointers into bankAccounts, so the array must outlive the result and must not be changed
// while it is in use.
std::vector<const Json*> accountsWithStatement(const Json& bankAccounts) {
  std::vector<const Json*> out;
  if (!bankAccounts.is_array()) return out;
  for (const auto& a : bankAccounts)
    if (a.is_object() && a.contains("parsed") && a["parsed"].is_object()) out.push_back(&a);
  return out;
}

// Flattens the statements into one list. Each line keeps a pointer to its stored transaction,
// which ties the result's lifetime to the bank accounts passed in.
std::vector<StatementLine> linesOf(const std::vector<const Json*>& withStatement) {
  std::vector<StatementLine> lines;
  for (const Json* a : withStatement) {
    const std::string id = text(*a, "id");
    const std::string compte = text(*a, "compte", "512000");
    const std::string start = text(*a, "ownershipStart");
    const std::string end = text(*a, "ownershipEnd");
    for (const auto& t : arrayRef((*a)["parsed"], "transactions")) {
      if (!t.is_object()) continue;
      std::string raw = text(t, "date");
      // Transaction dates are YYYYMMDD, ownership bounds YYYY-MM-DD: compare as dates.
      if (!start.empty() || !end.empty()) {
        // Only the first eight characters matter, so a time after the day is ignored. Both bounds
        // are inclusive: with an ownershipStart of 2024-01-31, a line dated 20240131 is kept and
        // one dated 20240130 is dropped. Text comparison works because ISO dates sort
        // chronologically.
        const std::string date = isoDateOf(raw.substr(0, 8));
        if (!start.empty() && date < start) continue;
        if (!end.empty() && date > end) continue;
      }
      lines.push_back(StatementLine{&t, id + "::" + text(t, "fitid"), std::move(raw), id, compte});
    }
  }
  // Lines of one day are ordered by key, so the result does not depend on the order of the
  // accounts.
  std::stable_sort(lines.begin(), lines.end(), [](const StatementLine& x, const StatementLine& y) {
    if (x.date != y.date) return x.date < y.date;
    return x.key < y.key;
  });
  return lines;
}

}  // namespace

std::vector<StatementLine> statementLines(const Json& bankAccounts) { return linesOf(accountsWithStatement(bankAccounts)); }

// Presents all statements as a single one. Nullopt means that no account has a statement, which
// differs from a statement without transactions.
std::optional<Json> combinedStatement(const Json& bankAccounts) {
  const std::vector<const Json*> withStatement = accountsWithStatement(bankAccounts);
  if (withStatement.empty()) return std::nullopt;
  double balance = 0;
  for (const Json* a : withStatement) balance += number((*a)["parsed"], "balance", 0.0);
  Json transactions = Json::array();
  for (auto& l : linesOf(withStatement)) {
    // Works on a copy, so the stored transaction keeps its bank's own fitid. The copy carries the
    // full "account id::fitid" instead, which is unique across accounts and is also the key of the
    // matching entry in ecritures.
    Json c = *l.transaction;
    c["fitid"] = std::move(l.key);
    c["bankAccountId"] = std::move(l.bankAccountId);
    c["bankCompte"] = std::move(l.bankCompte);
    transactions.push_back(std::move(c));
  }
  Json bank;
  // A single statement keeps its real bank identity. Several get a made-up one with id "multi",
  // named for instance "2 comptes agrégés".
  if (withStatement.size() == 1) {
    bank = objectOr((*withStatement[0])["parsed"], "bank");
  } else {
    bank = Json{{"id", "multi"},
                {"name", std::to_string(withStatement.size()) + " comptes agrégés"},
                {"branch", ""},
                {"account", ""},
                {"type", ""}};
  }
  Json out = Json::object();
  out["bank"] = bank;
  out["period"] = Json{{"start", ""}, {"end", ""}};
  out["balance"] = money::roundCents(balance);
  out["balanceDate"] = "";
  out["currency"] = text((*withStatement[0])["parsed"], "currency", "EUR");
  out["transactions"] = std::move(transactions);
  return out;
}

// Tells whether a session can be regarded as untouched. One sign of use is enough for false: a
// name of its own, a SIREN, an element in one of the lists, an entry or a statement. A null
// session counts as empty. A new kind of user data has to be added to these tests, or books
// holding only that kind would pass as empty.
bool isEmptyPlaceholder(const store::Record* session) {
  if (!session) return true;
  const Json& societe = objectRef(*session, "societe");
  const std::string name = text::toLower(text::trim(text(societe, "denomination")));
  if (name != "ma société" && name != "nouvelle société" && !name.empty()) return false;
  if (!text::trim(text(societe, "siren")).empty()) return false;
  for (const char* k : {"bankAccounts", "exercises", "biens", "prets", "odManuelles", "titresFinanciers",
                        "mouvementsCca", "justificatifsATrier", "travauxItems", "mobilierItems"})
    if (!arrayRef(*session, k).empty()) return false;
  for (const char* k : {"associes", "gerants", "mouvementsCapital"})
    if (!arrayRef(societe, k).empty()) return false;
  if (!objectRef(*session, "ecritures").empty()) return false;
  // A statement still stored at the top level, as in books not yet normalised, counts as content
  // too.
  const Json* parsed = member(*session, "parsed");
  return !(parsed && parsed->is_object());
}

namespace load {

// A key without a known date counts as open. The dates come from entryKeys, which has to run
// before any step that asks; until then every entry looks open and would be rewritten.
bool ClosedLines::entryClosed(const std::string& key) const {
  auto it = bankLineDates.find(key);
  return it != bankLineDates.end() && closedYearOf(it->second, years).has_value();
}

// Manual entries carry their own date, so no lookup is needed. Without a date they count as open.
bool ClosedLines::odClosed(const Json& od) const {
  const std::string d = text(od, "date");
  return !d.empty() && closedYearOf(d, years).has_value();
}

void companyIdentity(Json& s, State&) {
  Json societe = takeObjectOrNull(s, "societe");
  if (societe.is_null()) societe = legacyDefaultSociete();
  // Written back even when an id was stored, so that later steps, chartCompleted among them, work
  // with an id found in the catalogue.
  societe["regimeId"] = resolveRegimeId(societe);
  s["societe"] = std::move(societe);
}

void closedYears(Json& s, State& st) {
  s["exercises"] = objectsOf(s, "exercises");
  Json closed = takeObject(s, "closedExercises");
  // The exercises have to be filtered first, since the missing bounds are looked up in them.
  completeClosedYears(closed, s["exercises"]);
  // A copy, because the state must keep the closed years while later steps go on changing the
  // record.
  st.closed.years = closed;
  s["closedExercises"] = std::move(closed);
}

void bankAccounts(Json& s, State& st) {
  Json* stored = memberMut(s, "bankAccounts");
  // Remembered for openingAndTaxRecords, which runs after this step has replaced the list and
  // could no longer tell stored accounts from a migrated one.
  st.storedBankAccounts = stored && stored->is_array() && !stored->empty();
  Json accounts = Json::array();
  if (st.storedBankAccounts) {
    for (auto& a : *stored)
      if (a.is_object()) accounts.push_back(completeBankAccount(std::move(a)));
  } else {
    Json* parsed = memberMut(s, "parsed");
    const double legacyOpening = number(objectRef(s, "bilanOuverture"), "soldeBanqueOuverture", 0.0);
    // Old books held one statement and one bank opening balance at the top level. Either of them
    // is enough to create "bank_main"; with neither, the company simply has no bank account.
    if ((parsed && parsed->is_object()) || legacyOpening > 0) {
      // Copied before the statement is moved into the new account below, so the bank's name and
      // number can still be read whatever the order.
      const Json bank = parsed && parsed->is_object() ? objectOr(*parsed, "bank") : Json::object();
      accounts.push_back(Json{{"id", "bank_main"},
                              {"label", "Compte principal"},
                              {"compte", "512000"},
                              {"bankName", text(bank, "name")},
                              {"accountNumber", text(bank, "account")},
                              {"parsed", parsed && parsed->is_object() ? std::move(*parsed) : Json()},
                              {"soldeOuverture", legacyOpening},
                              {"isPrimary", true}});
    }
  }
  ensureOnePrimary(accounts);
  s["bankAccounts"] = std::move(accounts);
}

void entryKeys(Json& s, State& st) {
  Json ecritures = takeObject(s, "ecritures");
  const Json& accounts = arrayRef(s, "bankAccounts");
  // One bare key is enough to rebuild the whole map. With "bank_main" as primary account, "A12"
  // becomes "bank_main::A12", while keys that already have a prefix stay as they are. The bank
  // accounts must be settled by now, because the prefix is the primary account's id.
  if (std::any_of(ecritures.items().begin(), ecritures.items().end(),
                  [](const auto& kv) { return kv.key().find("::") == std::string::npos; })) {
    const std::string prefix = primaryId(accounts);
    Json stored = std::move(ecritures);
    ecritures = Json::object();
    for (auto& [k, v] : stored.items())
      ecritures[k.find("::") == std::string::npos ? prefix + "::" + k : k] = std::move(v);
  }
  s["ecritures"] = std::move(ecritures);
  // Bank-line dates matter only to tell lines of closed years.
  if (!st.closed.years.empty())
    for (const auto& a : accounts) {
      const Json* parsed = member(a, "parsed");
      if (!parsed || !parsed->is_object()) continue;
      // The key is built exactly like the one in ecritures, since entryClosed looks dates up by
      // it.
      for (const auto& t : arrayRef(*parsed, "transactions"))
        st.closed.bankLineDates[text(a, "id") + "::" + text(t, "fitid")] = text(t, "date");
    }
}

// Corrects entry lines posted to a 512 account that no bank account uses, giving them the number
// of the account owning the entry. Entries of closed years and entries whose account is unknown
// are skipped.
void bankLinesRepaired(Json& s, State& st) {
  std::set<std::string> bankComptes;
  std::map<std::string, std::string, std::less<>> compteOfAccount;
  for (const auto& a : arrayRef(s, "bankAccounts")) {
    bankComptes.insert(text(a, "compte"));
    compteOfAccount[text(a, "id")] = text(a, "compte");
  }
  Json* ecritures = memberMut(s, "ecritures");
  if (!ecritures || !ecritures->is_object()) return;
  // Cash (53…) and every other account are left as they are.
  for (auto& [key, entry] : ecritures->items()) {
    if (!entry.is_object() || !entry.contains("lines") || !entry["lines"].is_array()) continue;
    if (st.closed.entryClosed(key)) continue;
    const auto [accountId, fitid] = splitEntryKey(key);
    const auto ownIt = compteOfAccount.find(accountId);
    if (ownIt == compteOfAccount.end() || ownIt->second.empty()) continue;
    const std::string& own = ownIt->second;
    for (auto& line : entry["lines"]) {
      const std::string acc = text(line, "account");
      // A line naming another existing bank account is kept, as in a transfer between two
      // accounts. With accounts 512001 and 512002, an entry of the first has a line on 512009
      // changed to 512001, but a line on 512002 left alone.
      if (line.is_object() && startsWith(acc, "512") && acc != own && !bankComptes.count(acc)) line["account"] = own;
    }
  }
}

// Removes a "bank_main" that no longer holds anything once a real account has taken over. All the
// conditions must hold: no statement, an opening balance of 0, no entries under its id, and a
// statement on another account.
void leftoverMainAccount(Json& s, State&) {
  Json* stored = memberMut(s, "bankAccounts");
  if (!stored || !stored->is_array() || stored->size() < 2) return;
  Json& accounts = *stored;
  const Json& ecritures = objectRef(s, "ecritures");
  bool otherHasStatement = false;
  for (const auto& a : accounts)
    if (text(a, "id") != "bank_main" && member(a, "parsed") && a["parsed"].is_object()) otherHasStatement = true;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const Json& a = accounts[i];
    if (text(a, "id") != "bank_main") continue;
    bool hasEntries = false;
    for (const auto& [k, v] : ecritures.items()) hasEntries = hasEntries || startsWith(k, "bank_main::");
    const Json* parsed = member(a, "parsed");
    if (!(parsed && parsed->is_object()) && number(a, "soldeOuverture", 0) == 0 && !hasEntries && otherHasStatement) {
      // a refers to the erased element, so nothing may read it after this, and the loop ends. The
      // removed account may have been the primary one, hence the new choice on the next line.
      accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(i));
      ensureOnePrimary(accounts);
      break;
    }
  }
}

// Gives each bank account its own 512 sub-account and lets its open entries and its opening
// balance follow. The registry is consulted first, so a known account gets its earlier number back
// when it is free.
void bankAccountNumbers(Json& s, State& st) {
  Json registry = takeObject(s, "bankCompteRegistry");
  Json& accounts = s["bankAccounts"];
  if (!accounts.is_array()) accounts = Json::array();
  Json& ecritures = s["ecritures"];
  if (!ecritures.is_object()) ecritures = Json::object();
  // Numbers found in the chart and in entries, closed years included, are reserved so that a fresh
  // number does not land on an account that already has a history.
  std::vector<std::string> reserved;
  for (const auto& a : chartFromJson(member(s, "pcg") ? s["pcg"] : Json()))
    if (isBankSubAccount(a.num)) reserved.push_back(a.num);
  for (const auto& [k, e] : ecritures.items())
    for (const auto& l : arrayRef(e, "lines"))
      if (isBankSubAccount(text(l, "account"))) reserved.push_back(text(l, "account"));
  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::string>> moved;
  for (auto& a : accounts) {
    const std::string compte = text(a, "compte");
    // An account keeps a valid number if it is the first to hold it, but the shared default 512000
    // is always up for replacement. With 512000, 512001 and 512001, and nothing registered or
    // reserved higher, the result is 512002, 512001 and 512003.
    if (isBankSubAccount(compte) && compte != "512000" && !taken.count(compte)) {
      taken.insert(compte);
      continue;
    }
    std::vector<std::string> reservedAll = reserved;
    reservedAll.insert(reservedAll.end(), taken.begin(), taken.end());
    const std::string fresh = allocateBankLedgerAccount(bankFingerprint(a), accounts, reservedAll, registry);
    if (fresh.empty()) continue;  // no number left: the account keeps its own
    a["compte"] = fresh;
    taken.insert(fresh);
    const std::string prefix = text(a, "id") + "::";
    // The prefix limits the rewrite to this account's own entries. When two accounts shared a
    // number, the other one's entries must not follow.
    for (auto& [k, e] : ecritures.items())
      if (startsWith(k, prefix) && !st.closed.entryClosed(k)) rewriteLines(e, {{compte, fresh}});
    moved.emplace_back(compte, fresh);
  }
  // An opening balance follows a renumbered account only when no account still uses the old number, once.
  std::vector<std::pair<std::string, std::string>> movable;
  std::set<std::string> seen;
  for (const auto& [from, to] : moved) {
    bool stillUsed = false;
    for (const auto& a : accounts) stillUsed = stillUsed || text(a, "compte") == from;
    // Two accounts both on 512000 give the moves 512000 to 512001 and 512000 to 512002. Only the
    // first is kept, because one opening balance cannot go to two accounts.
    if (!stillUsed && seen.insert(from).second) movable.emplace_back(from, to);
  }
  if (Json* bilan = memberMut(s, "bilanOuverture")) moveOpeningBalances(*bilan, movable);
  // Done last so that the registry records the final numbers, including those of accounts that did
  // not move.
  s["bankCompteRegistry"] = updatedRegistry(registry, accounts);
}

void chartCompleted(Json& s, State&) {
  const Chart stored = chartFromJson(member(s, "pcg") ? s["pcg"] : Json());
  std::vector<std::pair<std::string, std::string>> bankForChart;
  for (const auto& a : arrayRef(s, "bankAccounts")) bankForChart.emplace_back(text(a, "compte"), text(a, "label"));
  // An empty stored chart is replaced by the base chart before completion. The bank accounts must
  // have their final numbers here, as they are passed in with their labels.
  s["pcg"] = chartToJson(completeChart(stored.empty() ? baseChart() : stored, bankForChart,
                                       effectiveCapabilities(objectRef(s, "societe")).has(Capability::tva)));
}

void entriesAndRules(Json& s, State&) {
  Json ods = Json::array();
  for (auto& od : takeArray(s, "odManuelles")) {
    if (!od.is_object()) continue;
    // The counterpart of an accrued-interest closing OD is regenerated; an unvalidated one is stale.
    if (text(od, "source") == "cloture-interets-courus-contrep" && !truthy(od, "validated")) continue;
    ods.push_back(std::move(od));
  }
  s["odManuelles"] = std::move(ods);
  Json rules = Json::array();
  for (auto& r : takeArray(s, "rules")) {
    const std::string id = text(r, "id");
    // Recognises seeded rules by their id, an r followed only by digits: "r12" is dropped,
    // "r-loyer" stays. The length test is needed because all_of is true on an empty range, which
    // would make a lone "r" match.
    const bool legacySeed = id.size() > 1 && id[0] == 'r' &&
                            std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!legacySeed) rules.push_back(std::move(r));
  }
  s["rules"] = std::move(rules);
  s["reglesQualif"] = normaliseLearnedRules(arrayOr(s, "reglesQualif"));
}

// Folds duplicate accounts of the chart into one and redirects what refers to the dropped numbers:
// open entries, open manual entries, opening balances and both rule lists. Rules have no date, so
// they are redirected without a closed-year test.
void duplicateAccountsMerged(Json& s, State& st) {
  const MergePlan plan = planDuplicateMerge(chartFromJson(member(s, "pcg") ? s["pcg"] : Json()));
  // An account added twice under the same number is one account.
  Chart chart;
  std::set<std::string> seenNums;
  for (const auto& a : plan.chart)
    if (seenNums.insert(a.num).second) chart.push_back(a);
  Json* ecritures = memberMut(s, "ecritures");
  Json* ods = memberMut(s, "odManuelles");
  if (!plan.mapping.empty()) {
    const std::map<std::string, std::string> map(plan.mapping.begin(), plan.mapping.end());
    if (ecritures && ecritures->is_object())
      for (auto& [k, e] : ecritures->items())
        if (!st.closed.entryClosed(k)) rewriteLines(e, map);
    if (ods && ods->is_array())
      for (auto& od : *ods)
        if (!st.closed.odClosed(od)) rewriteLines(od, map);
    if (Json* bilan = memberMut(s, "bilanOuverture")) moveOpeningBalances(*bilan, plan.mapping);
    // Each fiscal year has its own copy of the opening balances, so the session's record and every
    // copy need the same move.
    if (Json* exercises = memberMut(s, "exercises"); exercises && exercises->is_array())
      for (auto& ex : *exercises)
        if (ex.is_object() && ex.contains("bilanOuverture")) moveOpeningBalances(ex["bilanOuverture"], plan.mapping);
    for (const char* key : {"rules", "reglesQualif"})
      if (Json* list = memberMut(s, key); list && list->is_array())
        for (auto& r : *list)
          if (r.is_object() && r.contains("account") && r["account"].is_string()) {
            auto it = map.find(r["account"].get<std::string>());
            if (it != map.end()) r["account"] = it->second;
          }
  }
  // These pointers reach into s, so nothing there may be replaced before addUsedAccounts has read
  // them. It runs after the rewriting so that merged numbers in open entries are not added again,
  // while accounts still used by closed years can be.
  std::vector<const Json*> entries;
  if (ecritures && ecritures->is_object())
    for (const auto& [k, e] : ecritures->items()) entries.push_back(&e);
  if (ods && ods->is_array())
    for (const auto& od : *ods) entries.push_back(&od);
  addUsedAccounts(chart, entries);
  s["pcg"] = chartToJson(chart);
}

void openingAndTaxRecords(Json& s, State& st) {
  const Json bilan = takeObject(s, "bilanOuverture");
  Json b = defaultBilanOuverture();
  // Every stored member is copied first, which keeps those outside the fixed list, such as
  // soldesComptesOuverture. The next line then forces the listed ones to numbers.
  for (const auto& [k, v] : bilan.items()) b[k] = v;
  for (auto k : kOpeningNumbers) b[std::string(k)] = number(bilan, k, 0.0);
  b["notes"] = member(bilan, "notes") && bilan["notes"].is_string() ? bilan["notes"] : Json("");
  // Without stored accounts the legacy bank opening became the migrated account's own.
  if (!st.storedBankAccounts) b["soldeBanqueOuverture"] = 0;
  s["bilanOuverture"] = std::move(b);

  const Json acomptes = objectOr(s, "acomptesIS");
  // Rebuilt from these two members; anything else stored in the record is dropped.
  s["acomptesIS"] = Json{{"active", truthy(acomptes, "active")}, {"entries", arrayOr(acomptes, "entries")}};

  Json resultat = defaultResultatFiscal();
  if (const Json* r = member(s, "resultatFiscal"); r && r->is_object()) {
    for (const auto& [k, v] : r->items()) resultat[k] = v;
    resultat["deficitsAnterieursStock"] = number(*r, "deficitsAnterieursStock", 0.0);
    const Json* m = member(*r, "isManuel");
    // Anything that cannot be read as a number becomes null, meaning no manual amount, instead of
    // 0.
    resultat["isManuel"] = m && numberFrom(*m) ? Json(*numberFrom(*m)) : Json();
    if (!resultat["rubriqueOverrides"].is_object()) resultat["rubriqueOverrides"] = Json::object();
  }
  s["resultatFiscal"] = std::move(resultat);
}

void securities(Json& s, State&) {
  Json titres = Json::array();
  for (const auto& t : arrayRef(s, "titresFinanciers"))
    if (t.is_object()) titres.push_back(normaliseSecurity(t));
  s["titresFinanciers"] = std::move(titres);
}

// Makes sure that the books have at least one fiscal year and that the active id names an existing
// one.
void firstFiscalYear(Json& s, State& st) {
  const auto textOrEmpty = [&](const char* key) {
    const Json* v = member(s, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  const std::string fyStart = textOrEmpty("fiscalYearStart");
  const std::string fyEnd = textOrEmpty("fiscalYearEnd");
  const std::string stored = textOrEmpty("activeExerciseId");
  Json activeExercise = stored.empty() ? Json() : Json(stored);
  Json& exercises = s["exercises"];
  if (!exercises.is_array()) exercises = Json::array();
  if (exercises.empty()) {
    std::string year, start, end;
    // An old record knew its year only by its bounds: an end of "2023-12-31" without a start gives
    // 2023-01-01 to 2023-12-31. With no usable end, the calendar year of the context's date is
    // taken, so the result does not depend on the system clock.
    if (fyEnd.size() >= 4) {
      year = fyEnd.substr(0, 4);
      start = fyStart.empty() ? year + "-01-01" : fyStart;
      end = fyEnd;
    } else {
      year = st.ctx.todayIso.substr(0, 4);
      start = year + "-01-01";
      end = year + "-12-31";
    }
    const std::string id = "exo_" + year + "_" + ids::randomBase36(4, st.ctx.rng);
    // The new year receives its own copies of the opening balances and instalments, so
    // openingAndTaxRecords must already have completed them.
    exercises.push_back(Json{{"id", id},
                             {"label", "Exercice " + year},
                             {"fiscalYearStart", start},
                             {"fiscalYearEnd", end},
                             {"bilanOuverture", objectOr(s, "bilanOuverture")},
                             {"acomptesIS", objectOr(s, "acomptesIS")}});
    activeExercise = id;
  } else {
    bool known = false;
    if (activeExercise.is_string())
      for (const auto& e : exercises) known = known || text(e, "id") == activeExercise.get<std::string>();
    // An empty or dangling active year: the one that ends last.
    if (!known) {
      // The list is not empty in this branch, so best is set on the first pass. On equal end dates
      // the earlier element stays, because the comparison is strict.
      const Json* best = nullptr;
      for (const auto& e : exercises)
        if (!best || text(e, "fiscalYearEnd") > text(*best, "fiscalYearEnd")) best = &e;
      activeExercise = text(*best, "id");
    }
  }
  s["fiscalYearStart"] = fyStart;
  s["fiscalYearEnd"] = fyEnd;
  s["activeExerciseId"] = std::move(activeExercise);
}

// Turns works and furniture amounts once stored on the asset itself into separate items linked by
// bienId.
void legacyAssetItems(Json& s, State&) {
  Json biens = objectsOf(s, "biens");
  Json travaux = objectsOf(s, "travauxItems");
  Json mobilier = objectsOf(s, "mobilierItems");
  bool legacy = false;
  for (const auto& b : biens) legacy = legacy || number(b, "travauxInitiaux", 0) > 0 || number(b, "mobilier", 0) > 0;
  if (legacy) {
    // The item ids are derived from the asset's id, so an item created by an earlier conversion is
    // recognised and not added twice.
    const auto hasId = [](const Json& list, const std::string& id) {
      return std::any_of(list.begin(), list.end(), [&](const Json& x) { return text(x, "id") == id; });
    };
    for (auto& b : biens) {
      const std::string id = text(b, "id");
      const std::string date = text(b, "acquisitionDate");
      // For asset "b1" with travauxInitiaux 12000 and no duration, the item is "t_legacy_b1" with
      // montant 12000 and the default duree of 10. An amount of 0 creates nothing.
      if (number(b, "travauxInitiaux", 0) > 0 && !hasId(travaux, "t_legacy_" + id))
        travaux.push_back(Json{{"id", "t_legacy_" + id},
                               {"bienId", id},
                               {"label", "Travaux initiaux"},
                               {"montant", number(b, "travauxInitiaux", 0)},
                               {"duree", number(b, "travauxDuree", 0) > 0 ? number(b, "travauxDuree", 0) : 10},
                               {"dateMiseEnService", date}});
      if (number(b, "mobilier", 0) > 0 && !hasId(mobilier, "m_legacy_" + id))
        mobilier.push_back(Json{{"id", "m_legacy_" + id},
                                {"bienId", id},
                                {"label", "Mobilier"},
                                {"montant", number(b, "mobilier", 0)},
                                {"duree", number(b, "mobilierDuree", 0) > 0 ? number(b, "mobilierDuree", 0) : 10},
                                {"dateMiseEnService", date}});
    }
    // The old members go once converted; otherwise each load would take the asset for an
    // unconverted one again.
    for (auto& b : biens)
      for (const char* k : {"travauxInitiaux", "travauxDuree", "mobilier", "mobilierDuree"}) b.erase(k);
  }
  s["biens"] = std::move(biens);
  s["travauxItems"] = std::move(travaux);
  s["mobilierItems"] = std::move(mobilier);
}

void kindCoercions(Json& s, State&) {
  using store::schema::Kind;
  // Driven by the schema table: continue goes on to the next field, while break only leaves the
  // switch, so fields of kind special keep their value here and are handled by hand.
  for (const auto& f : store::schema::sessionFields()) {
    switch (f.kind) {
      case Kind::array: s[std::string(f.name)] = takeArray(s, f.name); continue;
      case Kind::object: s[std::string(f.name)] = takeObject(s, f.name); continue;
      case Kind::objectOrNull: s[std::string(f.name)] = takeObjectOrNull(s, f.name); continue;
      case Kind::special: break;
    }
  }
  // Must come after bankAccounts, which reads this member to create the migrated account; clearing
  // it earlier would lose the statement.
  s["parsed"] = nullptr;  // a legacy statement lives in its bank account now
  s["lastBackupAt"] = member(s, "lastBackupAt") && s["lastBackupAt"].is_string() ? s["lastBackupAt"] : Json();
  if (Json* p = memberMut(s, "plugins"); p && !p->is_object()) s.erase("plugins");
  // Records owned by modules that normalise them one by one; until those modules exist a record is kept
  // when it is an object.
  for (const char* k : {"distributions", "baux", "tiersFiches", "docsAdmin", "clients", "ventesTva", "unitesStock"})
    s[k] = objectsOf(s, k);
}

// Rebuilds the record from the schema table, so a member missing from that table is lost at every
// load. A new field has to be declared there first. This runs last because earlier steps still
// read old members.
void tableFieldsOnly(Json& s, State&) {
  Json out = Json::object();
  for (const auto& f : store::schema::sessionFields())
    if (Json* v = memberMut(s, f.name)) out[std::string(f.name)] = std::move(*v);
  s = std::move(out);
}

namespace {
// The order matters: the closed years are known before anything is rewritten; the stray 512 lines are repaired
// on the numbers as stored, before renumbering; the chart is completed with the final numbers and the company's
// capabilities; the first fiscal year copies the completed opening balances and instalments.
constexpr Step kSteps[] = {
    {"companyIdentity", companyIdentity},
    {"closedYears", closedYears},
    {"bankAccounts", bankAccounts},
    {"entryKeys", entryKeys},
    {"bankLinesRepaired", bankLinesRepaired},
    {"leftoverMainAccount", leftoverMainAccount},
    {"bankAccountNumbers", bankAccountNumbers},
    {"chartCompleted", chartCompleted},
    {"entriesAndRules", entriesAndRules},
    {"duplicateAccountsMerged", duplicateAccountsMerged},
    {"openingAndTaxRecords", openingAndTaxRecords},
    {"securities", securities},
    {"firstFiscalYear", firstFiscalYear},
    {"legacyAssetItems", legacyAssetItems},
    {"kindCoercions", kindCoercions},
    {"tableFieldsOnly", tableFieldsOnly},
};
}  // namespace

std::span<const Step> steps() { return kSteps; }

// Carries the SIREN of books that stored it at the top level into a new company record. Existing
// company records are left alone, and without a SIREN companyIdentity supplies the defaults later.
void legacySingleCompany(Json& stored) {
  if (member(stored, "societe") && stored["societe"].is_object()) return;
  if (!member(stored, "siren")) return;
  Json societe = legacyDefaultSociete();
  societe["siren"] = text(stored, "siren");
  stored["societe"] = societe;
}

}  // namespace load

// Copies once; the temporary then selects the overload below, which consumes its argument. A
// caller that no longer needs the record avoids the copy by moving it in.
std::optional<Json> normaliseSession(const Json& rec, const LoadContext& ctx) { return normaliseSession(Json(rec), ctx); }

std::optional<Json> normaliseSession(Json&& rec, const LoadContext& ctx) {
  if (!rec.is_object()) return std::nullopt;
  load::State st{ctx, false, {}};
  // The steps share rec and st, and run in the order of the table. Nullopt is only for input that
  // is not an object; missing or malformed members are repaired.
  for (const auto& step : load::steps()) step.run(rec, st);
  return std::move(rec);
}

std::optional<store::Workspace> normaliseWorkspace(const Json& stored, const LoadContext& ctx) {
  return normaliseWorkspace(Json(stored), ctx);
}

std::optional<store::Workspace> normaliseWorkspace(Json&& stored, const LoadContext& ctx) {
  if (!stored.is_object()) return std::nullopt;
  store::Workspace ws;
  Json* sessions = memberMut(stored, "sessions");
  if (sessions && sessions->is_object()) {
    for (auto& [id, value] : sessions->items()) {
      // A stored session that is not an object is left out, and the others are still loaded.
      auto s = normaliseSession(std::move(value), ctx);
      if (s) ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{id, std::move(*s)}));
    }
    const std::string active = text(stored, "activeSessionId");
    // An active id that names no loaded session falls back to the first one, or to an empty id
    // when there is none. An empty sessions object thus gives a valid, empty workspace rather than
    // nullopt.
    ws.activeSessionId = ws.find(active) ? active : (ws.sessions.empty() ? "" : ws.sessions.front()->id);
    return ws;
  }
  // A single company written by an older version.
  Json legacy = std::move(stored);
  // Any object without a sessions object is read as one company, even an empty one, which then
  // becomes a default company under the fixed id "sess_default".
  load::legacySingleCompany(legacy);
  auto s = normaliseSession(std::move(legacy), ctx);
  if (!s) return std::nullopt;
  ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{"sess_default", std::move(*s)}));
  ws.activeSessionId = "sess_default";
  return ws;
}

}  // namespace corvanel::ledger
