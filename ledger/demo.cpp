#include "ledger/demo.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/money.hpp"

namespace corvanel::ledger {

namespace {

constexpr int kYear = 2025;
constexpr const char* kDenomination = "SCI Les Tilleuls (démonstration)";
constexpr const char* kBankId = "bank_demo";
constexpr const char* kBankCompte = "512001";
constexpr const char* kIban = "FR76 1680 7000 8331 2198 7654 228";
constexpr double kBankOpening = 18450.00;

// The building loan (250 000 € over 20 years at 1,45 %, first instalment in April 2019): capital still due
// on 1 January, and the fixed insurance share of each instalment.
constexpr double kLoanCapitalDue = 185383.70;
constexpr double kLoanRate = 0.0145;
constexpr double kLoanInsurance = 44.68;

// Months an operation falls in, one bit per month (bit 0 = January).
constexpr std::uint16_t month(unsigned m) { return static_cast<std::uint16_t>(1u << (m - 1)); }
constexpr std::uint16_t kEveryMonth = 0x0FFF;
constexpr std::uint16_t kQuarterly = month(1) | month(4) | month(7) | month(10);

enum class Split { single, loanInstalment };

// A recurring bank operation. In the texts {mois} is the month's French name, {mm} its number, {t} the
// quarter.
struct Operation {
  std::uint16_t months;
  unsigned day;  // a weekend moves the line to the Monday, as banks book it
  const char* type;
  double amount;        // positive for money in
  const char* name;     // as the bank prints it
  const char* memo;
  const char* label;    // clean entry label
  const char* account;  // counterpart
  Split split = Split::single;
};

constexpr Operation kOperations[] = {
    {kEveryMonth, 5, "CREDIT", 850.00, "VIR SEPA M. DUPONT LOYER", "LOYER {mm}/2025 APPT T3 2E ETAGE",
     "Loyer {mois} 2025 — M. Dupont", "706"},
    {kEveryMonth, 5, "CREDIT", 1200.00, "VIR SEPA CABINET KINE AURORE LOYER", "LOYER {mm}/2025 LOCAL PRO RDC",
     "Loyer {mois} 2025 — Cabinet kiné Aurore", "706"},
    {kEveryMonth, 10, "DIRECTDEBIT", -1245.30, "PRLV SEPA CREDIT IMMOBILIER ECH PRET 0452187", "ECHEANCE {mm}/2025",
     "Échéance prêt immobilier — {mois} 2025", "164100", Split::loanInstalment},
    {kQuarterly, 8, "DIRECTDEBIT", -96.40, "PRLV SEPA MMA ASSURANCE PNO", "CONTRAT 4471203 ECHEANCE T{t} 2025",
     "Assurance propriétaire non occupant — T{t} 2025", "616000"},
    {kQuarterly, 2, "DIRECTDEBIT", -420.00, "PRLV SEPA FONCIA SYNDIC APPEL DE FONDS", "APPEL PROVISIONS T{t} 2025",
     "Charges de copropriété — appel T{t} 2025", "614000"},
    {kEveryMonth, 28, "FEE", -9.50, "FRAIS TENUE DE COMPTE", "", "Frais de tenue de compte — {mois} 2025",
     "627000"},
    {month(4), 22, "DEBIT", -1440.00, "VIR SEPA CABINET COMPTA LYON HONORAIRES 2024", "FACTURE 2025-0187",
     "Honoraires expert-comptable — comptes 2024", "622"},
    {month(6), 14, "DEBIT", -236.50, "CB PLOMBERIE RHONE 14/06", "CARTE X4821",
     "Réparation fuite salle de bains — Plomberie Rhône", "615000"},
    {month(10), 25, "DIRECTDEBIT", -1682.00, "PRLV SEPA DGFIP TAXE FONCIERE 2025", "AVIS 2025 REF 69383 0412587",
     "Taxe foncière 2025", "635100"},
    {month(12), 29, "DIRECTDEBIT", -287.00, "PRLV SEPA DGFIP CFE 2025", "AVIS 2025 SIREN 851274381",
     "Cotisation foncière des entreprises 2025", "6311"},
};

// Balance sheet taken over on 1 January (debit positive, credit negative); it balances to the cent.
struct Opening {
  const char* account;
  double amount;
};
constexpr Opening kOpening[] = {
    {"101000", -1000.00},         // share capital
    {"110000", -12466.30},        // retained earnings
    {"164100", -kLoanCapitalDue},
    {"2115", 48000.00},           // land
    {"2131", 192000.00},          // building
    {"2813", -27600.00},          // building depreciated over 40 years since April 2019
    {"4551", -32000.00},          // partners' current accounts
    {"512001", kBankOpening},
};

constexpr std::array<const char*, 12> kMonthNames{"janvier", "février",  "mars",     "avril",
                                                  "mai",     "juin",     "juillet",  "août",
                                                  "septembre", "octobre", "novembre", "décembre"};

std::string twoDigits(unsigned n) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02u", n % 100);
  return buf;
}

std::string fill(std::string_view pattern, unsigned m) {
  const std::pair<std::string_view, std::string> tokens[] = {
      {"{mois}", kMonthNames[m - 1]}, {"{mm}", twoDigits(m)}, {"{t}", std::to_string((m - 1) / 3 + 1)}};
  std::string out(pattern);
  for (const auto& [token, value] : tokens)
    for (auto p = out.find(token); p != std::string::npos; p = out.find(token, p + value.size()))
      out.replace(p, token.size(), value);
  return out;
}

date::Date bankDay(unsigned m, unsigned d) {
  const date::Date day = date::make(kYear, m, d);
  const std::chrono::weekday wd{std::chrono::sys_days{day}};
  if (wd == std::chrono::Saturday) return date::addDays(day, 2);
  if (wd == std::chrono::Sunday) return date::addDays(day, 1);
  return day;
}

Json line(const std::string& account, double debit, double credit, std::string_view label = {}) {
  Json l{{"account", account}, {"debit", money::roundCents(debit)}, {"credit", money::roundCents(credit)}};
  if (!label.empty()) l["label"] = std::string(label);
  return l;
}

// Splits the loan instalment into capital, interest and insurance; interest runs on the capital still due,
// so capital rises and interest falls month by month.
class LoanSchedule {
 public:
  Json counterparts(double instalment) {
    const std::int64_t interest = money::toCents(money::fromCents(due_) * kLoanRate / 12);
    const std::int64_t insurance = money::toCents(kLoanInsurance);
    const std::int64_t capital = money::toCents(instalment) - interest - insurance;
    due_ -= capital;
    return Json::array({line("164100", money::fromCents(capital), 0, "Capital remboursé"),
                        line("661100", money::fromCents(interest), 0, "Intérêts"),
                        line("616000", money::fromCents(insurance), 0, "Assurance emprunteur")});
  }

 private:
  std::int64_t due_ = money::toCents(kLoanCapitalDue);
};

struct BankLine {
  date::Date day;
  Json transaction;  // fitid set once the lines are in order
  Json entry;
};

std::vector<BankLine> generateBankLines() {
  std::vector<BankLine> out;
  LoanSchedule loan;
  for (const Operation& op : kOperations) {
    for (unsigned m = 1; m <= 12; ++m) {
      if (!(op.months & month(m))) continue;
      const date::Date day = bankDay(m, op.day);
      const double amount = money::roundCents(op.amount);
      Json bank = amount >= 0 ? line(kBankCompte, amount, 0) : line(kBankCompte, 0, -amount);
      Json lines = Json::array({bank});
      if (op.split == Split::loanInstalment) {
        for (auto& l : loan.counterparts(-amount)) lines.push_back(l);
      } else {
        lines.push_back(amount >= 0 ? line(op.account, 0, amount) : line(op.account, -amount, 0));
      }
      // December is left for the user to check.
      const Json validated = m < 12 ? Json(date::toCompact(day)) : Json();
      out.push_back({day,
                     Json{{"fitid", ""},
                          {"type", op.type},
                          {"date", date::toCompact(day)},
                          {"amount", amount},
                          {"name", op.name},
                          {"memo", fill(op.memo, m)}},
                     Json{{"label", fill(op.label, m)}, {"lines", lines}, {"validated", validated}}});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const BankLine& a, const BankLine& b) { return a.day < b.day; });
  // Fitids follow the date, so sorting by date then fitid keeps this order.
  std::string previous;
  unsigned sameDay = 0;
  for (auto& b : out) {
    const std::string d = date::toCompact(b.day);
    sameDay = d == previous ? sameDay + 1 : 1;
    previous = d;
    b.transaction["fitid"] = "DEMO" + d + twoDigits(sameDay);
  }
  return out;
}

Json openingRecord(Json bilan) {
  Json soldes = Json::object();
  for (const Opening& o : kOpening) soldes[o.account] = money::roundCents(o.amount);
  bilan["soldeBanqueOuverture"] = kBankOpening;
  // Reserves, retained earnings and partners' accounts live in the per-account map only: the statements
  // add the scalar fields to the ledger, so repeating them there would count them twice.
  bilan["notes"] = "Reprise au 1er janvier 2025";
  bilan["soldesComptesOuverture"] = soldes;
  bilan["_manual"] = true;
  return bilan;
}

Json buildDemo() {
  Json s = buildDefaultSession(kDenomination, "sci_is", std::nullopt, "2025-01-01");

  Json& societe = s["societe"];
  societe["formeJuridique"] = "SCI";
  societe["regimeFiscal"] = "IS";
  societe["siren"] = "851274381";
  societe["siret"] = "85127438100017";
  societe["apeCode"] = "6820B";
  societe["rcs"] = "RCS Lyon 851 274 381";
  societe["adresse"] = "12 rue des Tilleuls, 69003 Lyon";
  societe["dateCreation"] = "2019-03-12";
  societe["dateCloture"] = "31/12";
  societe["capital"] = 1000;
  societe["gerants"] = Json::array({"Claire Martin"});
  societe["associes"] = Json::array();

  Json transactions = Json::array();
  Json ecritures = Json::object();
  std::int64_t balance = money::toCents(kBankOpening);
  for (auto& b : generateBankLines()) {
    balance += money::toCents(b.transaction["amount"].get<double>());
    ecritures[std::string(kBankId) + "::" + b.transaction["fitid"].get<std::string>()] = std::move(b.entry);
    transactions.push_back(std::move(b.transaction));
  }
  const std::string yearStart = std::to_string(kYear) + "0101", yearEnd = std::to_string(kYear) + "1231";
  Json parsed{{"bank",
               {{"id", "16807"},
                {"name", "Banque Populaire Auvergne Rhône Alpes"},
                {"branch", "00083"},
                {"account", "31219876542"},
                {"type", "CHECKING"}}},
              {"period", {{"start", yearStart}, {"end", yearEnd}}},
              {"balance", money::fromCents(balance)},
              {"balanceDate", yearEnd},
              {"currency", "EUR"},
              {"transactions", transactions}};
  s["bankAccounts"] = Json::array({Json{{"id", kBankId},
                                        {"label", "Compte courant"},
                                        {"compte", kBankCompte},
                                        {"bankName", "Banque Populaire Auvergne Rhône Alpes"},
                                        {"accountNumber", kIban},
                                        {"parsed", parsed},
                                        {"soldeOuverture", 0},
                                        {"isPrimary", true}}});
  s["ecritures"] = std::move(ecritures);

  const Json bilan = openingRecord(s["bilanOuverture"]);
  s["bilanOuverture"] = bilan;
  s["exercises"] = Json::array({Json{{"id", "exo_2025_demo"},
                                     {"label", "Exercice 2025"},
                                     {"fiscalYearStart", "2025-01-01"},
                                     {"fiscalYearEnd", "2025-12-31"},
                                     {"bilanOuverture", bilan},
                                     {"acomptesIS", {{"active", false}, {"entries", Json::array()}}}}});
  s["activeExerciseId"] = "exo_2025_demo";
  s["fiscalYearStart"] = "";
  s["fiscalYearEnd"] = "";
  return s;
}

}  // namespace

Json demoSession() {
  // The record has its fiscal year, so the load draws no id and reads no date: any seed gives the same.
  auto rng = ids::seededRng(kYear);
  return *normaliseSession(buildDemo(), LoadContext{"2025-01-01", *rng});
}

Result<Created> addDemoCompany(const store::Workspace& ws, const OpContext& ctx) {
  store::Workspace out = ws;
  if (!ws.find(kDemoSessionId)) {
    auto record = normaliseSession(buildDemo(), ctx.load());
    out.sessions.push_back(std::make_shared<const store::Session>(store::Session{kDemoSessionId, std::move(*record)}));
  }
  out.activeSessionId = kDemoSessionId;
  return Created{std::move(out), kDemoSessionId};
}

}  // namespace corvanel::ledger
