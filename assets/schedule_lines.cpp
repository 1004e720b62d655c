// The yearly depreciation charge as computed lines of the trial balance.
#include <algorithm>
#include <array>
#include <string>

#include "assets/buildings.hpp"
#include "assets/prorata.hpp"
#include "assets/schedule.hpp"
#include "core/date.hpp"
#include "core/money.hpp"
#include "ledger/company.hpp"
#include "ledger/json_util.hpp"
#include "ledger/regimes.hpp"

namespace corvanel::assets {

namespace {


// Reads the tax mode from the regime resolved for the company record. When it is false,
// `depreciationLines` returns nothing.
bool depreciates(const store::Record& session) {
  const Json& societe = ledger::jsonutil::objectRef(session, "societe");
  return ledger::taxProfile(ledger::resolveRegime(ledger::resolveRegimeId(societe)).impot).immeubleAmortissable;
}

// Fills what the debit and the credits of a charge have in common. All lines of one building and
// year receive the same `key`, which ties them together as one entry.
ledger::AssembledLine line(const std::string& date, const std::string& account, double debit, double credit,
                           std::string label, const std::string& ref, const std::string& key) {
  ledger::AssembledLine l;
  l.date = date;
  l.account = account;
  l.debit = debit;
  l.credit = credit;
  l.label = std::move(label);
  l.source = "amort";
  l.journal = "OD";
  l.ref = ref;
  l.entryKey = key;
  return l;
}

}  // namespace

std::vector<std::pair<std::string, double>> chargeCredits(const Schedule& s, const ScheduleRow& row) {
  // The positions match those of `credits`, and the item kind is turned into such an index below,
  // so the two arrays must keep the same order.
  static constexpr std::array<const char*, 3> kAccounts{"2813", "28135", "28184"};
  std::array<double, 3> credits{};
  for (const auto& [id, amount] : row.byItem) {
    // Tiny charges are left out here but not lost: they come back through the difference with the
    // row's charge. The negated test also skips a value that is not a number.
    if (!(amount > money::kTolerance)) continue;
    const auto it = std::find_if(s.items.begin(), s.items.end(), [&](const ScheduleItem& i) { return i.id == id; });
    // An id that matches no item is treated as a component, and any kind other than composant or
    // travaux lands on the furniture account.
    const std::size_t k = it == s.items.end() || it->kind == "composant" ? 0 : it->kind == "travaux" ? 1 : 2;
    credits[k] += amount;
  }
  // Rounding each account separately can miss the charge by a cent. For a charge of 1000.00 and
  // credits of 600.00, 250.00 and 149.99, the missing 0.01 raises the first to 600.01.
  for (double& c : credits) c = r2(c);
  const double sum = credits[0] + credits[1] + credits[2];
  if (isZero(sum)) {
    credits = {row.dotation, 0, 0};
  } else if (const double rest = r2(row.dotation - sum); !isZero(rest)) {
    // The rounding difference goes on the largest credit, so the credits always match the charge.
    const auto largest = std::max_element(credits.begin(), credits.end());
    *largest = r2(*largest + rest);
  }
  // Accounts with nothing to credit give no line; the others keep the order components, works,
  // furniture.
  std::vector<std::pair<std::string, double>> out;
  for (std::size_t k = 0; k < credits.size(); ++k)
    if (!isZero(credits[k])) out.emplace_back(kAccounts[k], credits[k]);
  return out;
}

std::vector<ledger::AssembledLine> depreciationLines(const store::Record& session, const ledger::YearWindow& window,
                                                     const std::optional<std::string>& /*instant*/) {
  // The charge is the fiscal year's whole allowance whatever the instant the balance is read at.
  std::vector<ledger::AssembledLine> out;
  if (!depreciates(session)) return out;
  const Json& biens = ledger::jsonutil::arrayRef(session, "biens");
  if (biens.empty()) return out;

  // The options hold pointers to these two lists, so both must stay alive until the last schedule
  // of the loop is computed.
  const auto works = itemsOf(session, ItemKind::travaux), furniture = itemsOf(session, ItemKind::mobilier);
  ScheduleOptions o;
  o.works = &works;
  o.furniture = &furniture;
  o.referenceYear = window.year;
  o.fiscalYearStart = window.start;
  o.fiscalYearEnd = window.end;
  // Only a year found among the closed ones can keep its calendar rows; an open year leaves the
  // flag false.
  const auto closed = ledger::Company(session).closedYears();
  if (const auto it = closed.find(std::to_string(window.year)); it != closed.end())
    o.mailleHistorique = keepsCalendarMesh(window.start, window.end, it->second.closedAtText());
  // If the window's end is not a valid date, the lines are dated 31 December of its year, for
  // example 2025-12-31.
  const std::string day = date::parseIso(window.end) ? window.end : std::to_string(window.year) + "-12-31";

  for (const auto& item : biens) {
    const records::Building b = records::Building::fromJson(item);
    if (b.notObject) continue;
    const Schedule s = computeTableauAmortissement(b, o);
    const ScheduleRow* row = rowOfYear(s, window.year);
    // A building without a row for the year, or with a zero charge, gets no entry at all.
    if (!row || !(row->dotation > 0)) continue;

    const std::string bienId = b.idText(), label = b.labelText();
    const std::string key = "amort-" + bienId + "-" + std::to_string(window.year);
    // The debit takes the row's charge as it stands and `chargeCredits` brings its amounts to that
    // same figure, which keeps the entry balanced.
    out.push_back(line(day, "6811", row->dotation, 0, "Dotation amortissement " + label, bienId, key));
    for (const auto& [acct, amount] : chargeCredits(s, *row))
      out.push_back(line(day, acct, 0, amount, "Amortissement cumulé " + label, bienId, key));
  }
  return out;
}

}  // namespace corvanel::assets
