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

namespace corvanel::ledger {

using namespace jsonutil;

namespace {

bool isBankSubAccount(std::string_view n) {
  if (n.size() != 6 || n.substr(0, 3) != "512") return false;
  return std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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

Json defaultResultatFiscal() {
  return Json{{"deficitsAnterieursStock", 0}, {"isManuel", nullptr}, {"rubriqueOverrides", Json::object()}};
}

Json defaultAcomptesIS() { return Json{{"active", false}, {"entries", Json::array()}}; }

// The session's fields in their stored order, with what a load does when the stored value has the wrong
// kind. Fields outside this table are dropped on load; a module that adds a session field adds it here.
enum class Kind { array, object, objectOrNull, special };
struct Field {
  std::string_view name;
  Kind kind;
};
constexpr Field kFields[] = {
    {"societe", Kind::special},          {"bankAccounts", Kind::special},     {"parsed", Kind::special},
    {"ecritures", Kind::special},        {"pcg", Kind::special},              {"rules", Kind::special},
    {"exercises", Kind::special},        {"activeExerciseId", Kind::special}, {"fiscalYearStart", Kind::special},
    {"fiscalYearEnd", Kind::special},    {"closedExercises", Kind::special},  {"biens", Kind::special},
    {"travauxItems", Kind::special},     {"mobilierItems", Kind::special},    {"titresFinanciers", Kind::special},
    {"avancesFiliales", Kind::array},    {"prets", Kind::array},              {"mouvementsCca", Kind::array},
    {"distributions", Kind::special},    {"odManuelles", Kind::special},      {"baux", Kind::special},
    {"tiersFiches", Kind::special},      {"docsAdmin", Kind::special},        {"quittances", Kind::array},
    {"clients", Kind::special},          {"justificatifsATrier", Kind::array}, {"resultatFiscal", Kind::special},
    {"bilanOuverture", Kind::special},   {"acomptesIS", Kind::special},       {"lastBackupAt", Kind::special},
    {"bankCompteRegistry", Kind::special}, {"reglesQualif", Kind::special},    {"journalModifs", Kind::array},
    {"notes", Kind::array},              {"comptaMemory", Kind::objectOrNull}, {"justificatifsSuspens", Kind::array},
    {"demandes", Kind::objectOrNull},    {"stockInventory", Kind::objectOrNull}, {"margeTags", Kind::object},
    {"ca3Deposees", Kind::object},       {"regimesCommandes", Kind::object},  {"ventesTva", Kind::special},
    {"unitesStock", Kind::special},      {"arbitrages", Kind::array},         {"reconLog", Kind::array},
    {"driftLog", Kind::array},           {"digest", Kind::objectOrNull},      {"digests", Kind::objectOrNull},
    {"conversation", Kind::objectOrNull}, {"justifCache", Kind::objectOrNull}, {"erpQualifSync", Kind::objectOrNull},
    {"erpJustifsDeposes", Kind::objectOrNull}, {"notesDeFrais", Kind::array}, {"plugins", Kind::special},
};

// Records owned by modules that normalise them one by one; until those modules exist a record is kept
// when it is an object.
Json objectsOf(Json& rec, std::string_view key) {
  Json out = Json::array();
  for (auto& e : takeArray(rec, key))
    if (e.is_object()) out.push_back(std::move(e));
  return out;
}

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
  for (const auto& [from, to] : pairs) {
    if (from == to || !soldes.contains(from)) continue;
    const double amount = numberFrom(soldes[from]).value_or(0.0);
    const double kept = soldes.contains(to) ? numberFrom(soldes[to]).value_or(0.0) : 0.0;
    soldes[to] = money::roundCents(kept + amount);
    soldes.erase(from);
  }
}

struct Books {
  Json closed;                                  // closed years, completed
  std::map<std::string, std::string> txDates;   // bank-line key -> YYYYMMDD
  bool entryClosed(const std::string& key) const {
    auto it = txDates.find(key);
    return it != txDates.end() && closedYearOf(it->second, closed).has_value();
  }
  bool odClosed(const Json& od) const {
    const std::string d = text(od, "date");
    return !d.empty() && closedYearOf(d, closed).has_value();
  }
};

Json completeBankAccount(Json&& a) {
  Json out = std::move(a);
  if (!out.contains("id") || !out["id"].is_string() || out["id"].get<std::string>().empty()) out["id"] = "bank_main";
  if (!out.contains("label") || !out["label"].is_string()) out["label"] = "Compte principal";
  if (!out.contains("compte") || !out["compte"].is_string() || out["compte"].get<std::string>().empty())
    out["compte"] = "512000";
  if (!out.contains("bankName") || !out["bankName"].is_string()) out["bankName"] = "";
  if (!out.contains("accountNumber") || !out["accountNumber"].is_string()) out["accountNumber"] = "";
  if (!out.contains("parsed") || !out["parsed"].is_object()) out["parsed"] = nullptr;
  out["soldeOuverture"] = number(out, "soldeOuverture", 0.0);
  out["isPrimary"] = truthy(out, "isPrimary");
  return out;
}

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

std::string primaryId(const Json& accounts) {
  for (const auto& a : accounts)
    if (truthy(a, "isPrimary")) return text(a, "id");
  return accounts.empty() ? "bank_main" : text(accounts[0], "id");
}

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
    if (count != 1) continue;
    v["fiscalYearStart"] = text(*match, "fiscalYearStart");
    v["fiscalYearEnd"] = text(*match, "fiscalYearEnd");
    if (text(v, "exerciceId").empty()) v["exerciceId"] = text(*match, "id");
  }
}

Json normaliseSecurity(const Json& t) {
  Json out = t;
  out["prixAcquisition"] = number(t, "prixAcquisition", number(t, "valeurBrute", 0.0));
  out["fraisAcquisition"] = number(t, "fraisAcquisition", 0.0);
  out["fraisAmortDerogatoire"] = truthy(t, "fraisAmortDerogatoire");
  if (!out.contains("acquisitionOpKey") || !out["acquisitionOpKey"].is_string()) out["acquisitionOpKey"] = "";
  if (!out.contains("depreciations") || !out["depreciations"].is_array()) out["depreciations"] = Json::array();
  if (!out.contains("quotesParts") || !out["quotesParts"].is_array()) out["quotesParts"] = Json::array();
  if (out.contains("filiale") && out["filiale"].is_object()) {
    Json f = Json{{"formeJuridique", ""},          {"natureJuridique", nullptr}, {"adresse", ""},
                  {"regimeFiscal", "is"},          {"preponderanceImmobiliere", false},
                  {"formeNominative", nullptr},    {"sourceRegistre", nullptr}};
    for (const auto& [k, v] : out["filiale"].items()) f[k] = v;
    out["filiale"] = f;
  }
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
  for (const char* p : {"commercial", "meuble", "tva_option", "notes_de_frais"})
    if (const Chart* pack = accountPack(p))
      for (const auto& a : *pack)
        if (a.num == num) return a.lib;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> addUsedAccounts(Chart& chart, const std::vector<const Json*>& entries) {
  std::vector<std::string> added;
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
std::string newExerciseId(int year, ids::Rng& rng) {
  return "exo_" + std::to_string(year) + "_" + ids::randomBase36(4, rng);
}

bool isSessionIdParam(std::string_view id) {
  if (id.size() < 8 || id.size() > 65) return false;
  std::string lower = text::toLower(id);
  if (lower.substr(0, 5) != "sess_") return false;
  return std::all_of(lower.begin() + 5, lower.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::pair<std::string, std::string> splitEntryKey(std::string_view key) {
  const auto p = key.find("::");
  if (p == std::string_view::npos) return {std::string(), std::string(key)};
  return {std::string(key.substr(0, p)), std::string(key.substr(p + 2))};
}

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

Json buildDefaultSession(std::string_view denomination, std::string_view regimeId,
                         std::optional<std::string> modeImposition, std::string_view todayIso) {
  const Regime& regime = resolveRegime(regimeId);
  const std::vector<std::string> offered = ledger::modes(regime);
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

std::optional<std::string> bankFingerprint(const Json& account) {
  std::string number = text(account, "accountNumber");
  if (number.empty()) {
    const Json* parsed = member(account, "parsed");
    if (parsed && parsed->is_object()) number = text(objectOr(*parsed, "bank"), "account");
  }
  std::string compact;
  for (char c : number)
    if (c != ' ') compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (!compact.empty()) return "iban:" + compact;
  const Json* parsed = member(account, "parsed");
  if (parsed && parsed->is_object()) {
    const std::string code = text::trim(text(objectOr(*parsed, "bank"), "id"));
    if (!code.empty()) return "bid:" + code;
  }
  return std::nullopt;
}

std::string allocateBankLedgerAccount(const std::optional<std::string>& fingerprint, const Json& bankAccounts,
                                      const std::vector<std::string>& reserved, const Json& registry) {
  std::set<std::string> used;
  for (const auto& a : bankAccounts) used.insert(text(a, "compte"));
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
  const int next = highest + 1;
  if (next > 999) return {};
  std::string suffix = std::to_string(next);
  return "512" + std::string(3 - suffix.size(), '0') + suffix;
}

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

std::vector<const Json*> accountsWithStatement(const Json& bankAccounts) {
  std::vector<const Json*> out;
  if (!bankAccounts.is_array()) return out;
  for (const auto& a : bankAccounts)
    if (a.is_object() && a.contains("parsed") && a["parsed"].is_object()) out.push_back(&a);
  return out;
}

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
        const std::string date = isoDateOf(raw.substr(0, 8));
        if (!start.empty() && date < start) continue;
        if (!end.empty() && date > end) continue;
      }
      lines.push_back(StatementLine{&t, id + "::" + text(t, "fitid"), std::move(raw), id, compte});
    }
  }
  std::stable_sort(lines.begin(), lines.end(), [](const StatementLine& x, const StatementLine& y) {
    if (x.date != y.date) return x.date < y.date;
    return x.key < y.key;
  });
  return lines;
}

}  // namespace

std::vector<StatementLine> statementLines(const Json& bankAccounts) { return linesOf(accountsWithStatement(bankAccounts)); }

std::optional<Json> combinedStatement(const Json& bankAccounts) {
  const std::vector<const Json*> withStatement = accountsWithStatement(bankAccounts);
  if (withStatement.empty()) return std::nullopt;
  double balance = 0;
  for (const Json* a : withStatement) balance += number((*a)["parsed"], "balance", 0.0);
  Json transactions = Json::array();
  for (auto& l : linesOf(withStatement)) {
    Json c = *l.transaction;
    c["fitid"] = std::move(l.key);
    c["bankAccountId"] = std::move(l.bankAccountId);
    c["bankCompte"] = std::move(l.bankCompte);
    transactions.push_back(std::move(c));
  }
  Json bank;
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
  const Json* parsed = member(*session, "parsed");
  return !(parsed && parsed->is_object());
}

std::optional<Json> normaliseSession(const Json& rec, const LoadContext& ctx) { return normaliseSession(Json(rec), ctx); }

std::optional<Json> normaliseSession(Json&& rec, const LoadContext& ctx) {
  if (!rec.is_object()) return std::nullopt;

  // Company identity first: the chart completion depends on its effective capabilities.
  Json societe = takeObjectOrNull(rec, "societe");
  if (societe.is_null()) societe = legacyDefaultSociete();
  societe["regimeId"] = resolveRegimeId(societe);

  Json exercises = objectsOf(rec, "exercises");
  Books books;
  books.closed = objectOr(rec, "closedExercises");
  completeClosedYears(books.closed, exercises);

  Json bilan = takeObject(rec, "bilanOuverture");
  Json* storedBanks = memberMut(rec, "bankAccounts");
  const bool hadBanks = storedBanks && storedBanks->is_array() && !storedBanks->empty();

  // 1. Bank accounts: completed, or migrated from a legacy single statement.
  Json accounts = Json::array();
  if (hadBanks) {
    for (auto& a : *storedBanks)
      if (a.is_object()) accounts.push_back(completeBankAccount(std::move(a)));
  } else {
    Json* parsed = memberMut(rec, "parsed");
    const double legacyOpening = number(bilan, "soldeBanqueOuverture", 0.0);
    if ((parsed && parsed->is_object()) || legacyOpening > 0) {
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

  // 2. Entry keys without an account get the primary account's id.
  Json ecritures = takeObject(rec, "ecritures");
  if (std::any_of(ecritures.items().begin(), ecritures.items().end(),
                  [](const auto& kv) { return kv.key().find("::") == std::string::npos; })) {
    const std::string prefix = primaryId(accounts);
    Json stored = std::move(ecritures);
    ecritures = Json::object();
    for (auto& [k, v] : stored.items())
      ecritures[k.find("::") == std::string::npos ? prefix + "::" + k : k] = std::move(v);
  }
  // Bank-line dates matter only to tell lines of closed years.
  if (!books.closed.empty())
    for (const auto& a : accounts) {
      const Json* parsed = member(a, "parsed");
      if (!parsed || !parsed->is_object()) continue;
      for (const auto& t : arrayRef(*parsed, "transactions"))
        books.txDates[text(a, "id") + "::" + text(t, "fitid")] = text(t, "date");
    }

  std::set<std::string> bankComptes;
  std::map<std::string, std::string, std::less<>> compteOfAccount;
  for (const auto& a : accounts) {
    bankComptes.insert(text(a, "compte"));
    compteOfAccount[text(a, "id")] = text(a, "compte");
  }

  // 3. Bank-line repair: a line on a 512 number that belongs to no bank account goes to the account that
  // owns the entry. Cash (53…) and every other account are left as they are.
  for (auto& [key, entry] : ecritures.items()) {
    if (!entry.is_object() || !entry.contains("lines") || !entry["lines"].is_array()) continue;
    if (books.entryClosed(key)) continue;
    const auto [accountId, fitid] = splitEntryKey(key);
    const auto ownIt = compteOfAccount.find(accountId);
    if (ownIt == compteOfAccount.end() || ownIt->second.empty()) continue;
    const std::string& own = ownIt->second;
    for (auto& line : entry["lines"]) {
      const std::string acc = text(line, "account");
      if (line.is_object() && startsWith(acc, "512") && acc != own && !bankComptes.count(acc)) line["account"] = own;
    }
  }

  // 4. The default account left over by an old migration, when other accounts carry the statements.
  if (accounts.size() >= 2) {
    bool otherHasStatement = false;
    for (const auto& a : accounts)
      if (text(a, "id") != "bank_main" && member(a, "parsed") && a["parsed"].is_object()) otherHasStatement = true;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const Json& a = accounts[i];
      if (text(a, "id") != "bank_main") continue;
      bool hasEntries = false;
      for (const auto& [k, v] : ecritures.items()) hasEntries = hasEntries || startsWith(k, "bank_main::");
      if (!(a["parsed"].is_object()) && number(a, "soldeOuverture", 0) == 0 && !hasEntries && otherHasStatement) {
        accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(i));
        ensureOnePrimary(accounts);
        break;
      }
    }
  }

  // 5. Distinct 512 numbers, never 512000.
  Json registry = takeObject(rec, "bankCompteRegistry");
  Chart storedChart = chartFromJson(member(rec, "pcg") ? rec["pcg"] : Json());
  {
    std::vector<std::string> reserved;
    for (const auto& a : storedChart)
      if (isBankSubAccount(a.num)) reserved.push_back(a.num);
    for (const auto& [k, e] : ecritures.items())
      for (const auto& l : arrayRef(e, "lines"))
        if (isBankSubAccount(text(l, "account"))) reserved.push_back(text(l, "account"));
    std::set<std::string> taken;
    std::vector<std::pair<std::string, std::string>> moved;
    for (auto& a : accounts) {
      const std::string compte = text(a, "compte");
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
      for (auto& [k, e] : ecritures.items())
        if (startsWith(k, prefix) && !books.entryClosed(k)) rewriteLines(e, {{compte, fresh}});
      moved.emplace_back(compte, fresh);
    }
    // An opening balance follows a renumbered account only when no account still uses the old number, once.
    std::vector<std::pair<std::string, std::string>> movable;
    std::set<std::string> seen;
    for (const auto& [from, to] : moved) {
      bool stillUsed = false;
      for (const auto& a : accounts) stillUsed = stillUsed || text(a, "compte") == from;
      if (!stillUsed && seen.insert(from).second) movable.emplace_back(from, to);
    }
    moveOpeningBalances(bilan, movable);
  }
  registry = updatedRegistry(registry, accounts);

  // 6. Chart: the accounts every chart must hold.
  std::vector<std::pair<std::string, std::string>> bankForChart;
  for (const auto& a : accounts) bankForChart.emplace_back(text(a, "compte"), text(a, "label"));
  Chart chart = completeChart(storedChart.empty() ? baseChart() : storedChart, bankForChart,
                              effectiveCapabilities(societe).has(Capability::tva));

  // 7. Duplicate accounts merged by normalised number; lines of closed years stay as they are.
  Json ods = Json::array();
  for (auto& od : takeArray(rec, "odManuelles")) {
    if (!od.is_object()) continue;
    // The counterpart of an accrued-interest closing OD is regenerated; an unvalidated one is stale.
    if (text(od, "source") == "cloture-interets-courus-contrep" && !truthy(od, "validated")) continue;
    ods.push_back(std::move(od));
  }
  Json rules = Json::array();
  for (auto& r : takeArray(rec, "rules")) {
    const std::string id = text(r, "id");
    const bool legacySeed = id.size() > 1 && id[0] == 'r' &&
                            std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!legacySeed) rules.push_back(std::move(r));
  }
  Json reglesQualif = normaliseLearnedRules(arrayOr(rec, "reglesQualif"));
  {
    const MergePlan plan = planDuplicateMerge(chart);
    chart.clear();
    // An account added twice under the same number is one account.
    std::set<std::string> seenNums;
    for (const auto& a : plan.chart)
      if (seenNums.insert(a.num).second) chart.push_back(a);
    if (!plan.mapping.empty()) {
      const std::map<std::string, std::string> map(plan.mapping.begin(), plan.mapping.end());
      for (auto& [k, e] : ecritures.items())
        if (!books.entryClosed(k)) rewriteLines(e, map);
      for (auto& od : ods)
        if (!books.odClosed(od)) rewriteLines(od, map);
      moveOpeningBalances(bilan, plan.mapping);
      for (auto& ex : exercises)
        if (ex.contains("bilanOuverture")) moveOpeningBalances(ex["bilanOuverture"], plan.mapping);
      for (Json* list : {&rules, &reglesQualif})
        for (auto& r : *list)
          if (r.is_object() && r.contains("account") && r["account"].is_string()) {
            auto it = map.find(r["account"].get<std::string>());
            if (it != map.end()) r["account"] = it->second;
          }
    }
  }
  // An account the books post to and the chart lacks is added with its standard label.
  {
    std::vector<const Json*> entries;
    for (const auto& [k, e] : ecritures.items()) entries.push_back(&e);
    for (const auto& od : ods) entries.push_back(&od);
    addUsedAccounts(chart, entries);
  }

  // 8. Opening balances and the other sub-records.
  {
    Json b = defaultBilanOuverture();
    for (auto& [k, v] : bilan.items()) b[k] = v;
    for (auto k : kOpeningNumbers) b[std::string(k)] = number(bilan, k, 0.0);
    b["notes"] = member(bilan, "notes") && bilan["notes"].is_string() ? bilan["notes"] : Json("");
    // Without stored accounts the legacy bank opening became the migrated account's own.
    if (!hadBanks) b["soldeBanqueOuverture"] = 0;
    bilan = std::move(b);
  }
  Json acomptes = objectOr(rec, "acomptesIS");
  acomptes = Json{{"active", truthy(acomptes, "active")}, {"entries", arrayOr(acomptes, "entries")}};
  Json resultat = defaultResultatFiscal();
  if (const Json* r = member(rec, "resultatFiscal"); r && r->is_object()) {
    for (const auto& [k, v] : r->items()) resultat[k] = v;
    resultat["deficitsAnterieursStock"] = number(*r, "deficitsAnterieursStock", 0.0);
    const Json* m = member(*r, "isManuel");
    resultat["isManuel"] = m && numberFrom(*m) ? Json(*numberFrom(*m)) : Json();
    if (!resultat["rubriqueOverrides"].is_object()) resultat["rubriqueOverrides"] = Json::object();
  }

  // 9. Securities.
  Json titres = Json::array();
  for (const auto& t : arrayRef(rec, "titresFinanciers"))
    if (t.is_object()) titres.push_back(normaliseSecurity(t));

  // 10. First fiscal year, or the active one.
  std::string fyStart = member(rec, "fiscalYearStart") && rec["fiscalYearStart"].is_string() ? rec["fiscalYearStart"].get<std::string>() : "";
  std::string fyEnd = member(rec, "fiscalYearEnd") && rec["fiscalYearEnd"].is_string() ? rec["fiscalYearEnd"].get<std::string>() : "";
  Json activeExercise = member(rec, "activeExerciseId") && rec["activeExerciseId"].is_string() && !rec["activeExerciseId"].get<std::string>().empty()
                            ? rec["activeExerciseId"]
                            : Json();
  if (exercises.empty()) {
    std::string year, start, end;
    if (fyEnd.size() >= 4) {
      year = fyEnd.substr(0, 4);
      start = fyStart.empty() ? year + "-01-01" : fyStart;
      end = fyEnd;
    } else {
      year = ctx.todayIso.substr(0, 4);
      start = year + "-01-01";
      end = year + "-12-31";
    }
    const std::string id = "exo_" + year + "_" + ids::randomBase36(4, ctx.rng);
    exercises.push_back(Json{{"id", id},
                             {"label", "Exercice " + year},
                             {"fiscalYearStart", start},
                             {"fiscalYearEnd", end},
                             {"bilanOuverture", bilan},
                             {"acomptesIS", acomptes}});
    activeExercise = id;
  } else {
    bool known = false;
    if (activeExercise.is_string())
      for (const auto& e : exercises) known = known || text(e, "id") == activeExercise.get<std::string>();
    // An empty or dangling active year: the one that ends last.
    if (!known) {
      const Json* best = nullptr;
      for (const auto& e : exercises)
        if (!best || text(e, "fiscalYearEnd") > text(*best, "fiscalYearEnd")) best = &e;
      activeExercise = text(*best, "id");
    }
  }

  // 11. Works and furniture amounts of older asset records become items of their own.
  Json biens = objectsOf(rec, "biens");
  Json travaux = objectsOf(rec, "travauxItems");
  Json mobilier = objectsOf(rec, "mobilierItems");
  {
    bool legacy = false;
    for (const auto& b : biens)
      legacy = legacy || number(b, "travauxInitiaux", 0) > 0 || number(b, "mobilier", 0) > 0;
    if (legacy) {
      const auto hasId = [](const Json& list, const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const Json& x) { return text(x, "id") == id; });
      };
      for (auto& b : biens) {
        const std::string id = text(b, "id");
        const std::string date = text(b, "acquisitionDate");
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
      for (auto& b : biens)
        for (const char* k : {"travauxInitiaux", "travauxDuree", "mobilier", "mobilierDuree"}) b.erase(k);
    }
  }

  // Assembly in the table's order; anything else stored is dropped.
  Json s = Json::object();
  for (const auto& f : kFields) {
    const std::string name(f.name);
    switch (f.kind) {
      case Kind::array: s[name] = takeArray(rec, name); continue;
      case Kind::object: s[name] = takeObject(rec, name); continue;
      case Kind::objectOrNull: s[name] = takeObjectOrNull(rec, name); continue;
      case Kind::special: break;
    }
    if (name == "societe") s[name] = std::move(societe);
    else if (name == "bankAccounts") s[name] = std::move(accounts);
    else if (name == "parsed") s[name] = nullptr;
    else if (name == "ecritures") s[name] = std::move(ecritures);
    else if (name == "pcg") s[name] = chartToJson(chart);
    else if (name == "rules") s[name] = std::move(rules);
    else if (name == "exercises") s[name] = std::move(exercises);
    else if (name == "activeExerciseId") s[name] = std::move(activeExercise);
    else if (name == "fiscalYearStart") s[name] = fyStart;
    else if (name == "fiscalYearEnd") s[name] = fyEnd;
    else if (name == "closedExercises") s[name] = std::move(books.closed);
    else if (name == "biens") s[name] = std::move(biens);
    else if (name == "travauxItems") s[name] = std::move(travaux);
    else if (name == "mobilierItems") s[name] = std::move(mobilier);
    else if (name == "titresFinanciers") s[name] = std::move(titres);
    else if (name == "odManuelles") s[name] = std::move(ods);
    else if (name == "resultatFiscal") s[name] = std::move(resultat);
    else if (name == "bilanOuverture") s[name] = std::move(bilan);
    else if (name == "acomptesIS") s[name] = std::move(acomptes);
    else if (name == "lastBackupAt") s[name] = member(rec, name) && rec[name].is_string() ? rec[name] : Json();
    else if (name == "reglesQualif") s[name] = std::move(reglesQualif);
    else if (name == "bankCompteRegistry") s[name] = std::move(registry);
    else if (name == "plugins") {
      if (Json* p = memberMut(rec, name); p && p->is_object()) s[name] = std::move(*p);
    } else {
      // distributions, baux, tiersFiches, docsAdmin, clients, ventesTva, unitesStock: owned by their modules.
      s[name] = objectsOf(rec, name);
    }
  }
  return s;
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
      auto s = normaliseSession(std::move(value), ctx);
      if (s) ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{id, std::move(*s)}));
    }
    const std::string active = text(stored, "activeSessionId");
    ws.activeSessionId = ws.find(active) ? active : (ws.sessions.empty() ? "" : ws.sessions.front()->id);
    return ws;
  }
  // A single company written by an older version.
  Json legacy = std::move(stored);
  if (!(member(legacy, "societe") && legacy["societe"].is_object()) && member(legacy, "siren")) {
    Json societe = legacyDefaultSociete();
    societe["siren"] = text(legacy, "siren");
    legacy["societe"] = societe;
  }
  auto s = normaliseSession(std::move(legacy), ctx);
  if (!s) return std::nullopt;
  ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{"sess_default", std::move(*s)}));
  ws.activeSessionId = "sess_default";
  return ws;
}

}  // namespace corvanel::ledger
