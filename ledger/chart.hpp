#pragma once
// The per-company chart of accounts (`pcg` in the session record): the base chart every company starts
// from, the add-on packs, the accounts forced into older charts, and the account-number normalisation
// every other module uses to decide that two numbers name the same account (512000 and 512 do).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "ledger/regimes.hpp"

namespace corvanel::ledger {

struct Account {
  std::string num;  // digits, 2 to 6 of them; 512000 and 622 coexist
  std::string lib;

  bool operator==(const Account&) const = default;
};
using Chart = std::vector<Account>;

// Tolerant reading of a stored chart: a non-array gives an empty chart, elements without a text or
// numeric `num` are skipped, a numeric `num` becomes its text, a missing `lib` is "".
Chart chartFromJson(const Json& pcg);
Json chartToJson(const Chart& chart);  // [{num, lib}]

const Chart& baseChart();
// "commercial", "meuble", "tva_option", "notes_de_frais"; nullptr for any other name.
const Chart* accountPack(std::string_view name);
// Base-chart accounts added to every stored chart that lacks them, in the order they are added.
const Chart& forcedAccounts();
// Numbers the engine writes to; they win every duplicate merge.
bool isSystemAccount(std::string_view num);

// The number two accounts are compared by: trimmed; up to 3 characters unchanged; else trailing zeros
// stripped, kept when at least 3 characters remain, else the first 3 characters
// (606100 -> 6061, 120000 -> 120, 512001 -> 512001).
std::string normalizeAccountNumber(std::string_view num);

// Base chart, then the accounts of the regime's add-on packs and of extraPacks (unknown names ignored),
// each account only when its number is not yet present.
Chart buildChart(const Regime& regime, const std::vector<std::string>& extraPacks = {});

// The chart account a proposal (from a rule, a default, an import) should land on: the proposal itself
// when empty, a bank/cash/transfer number (512, 53, 58), or present as is; else the first non-bank chart
// account with the same normalised number; else the trimmed proposal.
std::string resolveProposedAccount(std::string_view proposal, const Chart& chart);

// Label of an account: exact number in the company chart; else same normalised number in the company
// chart, then in the base chart and the packs; else the fallback (possibly empty).
std::string accountLabel(std::string_view num, const Chart& companyChart, std::string_view fallback = {});

struct AccountFamily {
  std::string side;    // Charges | Produits | Actif | Passif
  std::string family;  // French
  bool operator==(const AccountFamily&) const = default;
};
// Filing family of an account; revenue wording depends on the product family (bailleur | commercial).
AccountFamily accountFamily(std::string_view num, std::string_view familleProduits);

// Next bank sub-account (512 + three digits) after the largest in use among the given numbers (bank
// accounts, chart, entry lines); "512001" when none. Empty when 512999 is already taken: the caller must
// refuse to add another bank account.
std::string nextBankSubAccount(const std::vector<std::string>& numbersInUse);

// Duplicate merge of a chart: the merged chart, and each removed number mapped to the number kept in its
// place. Rewriting entry lines, opening balances and rules through the mapping is the caller's job.
struct MergePlan {
  Chart chart;
  std::vector<std::pair<std::string, std::string>> mapping;  // old number -> kept number
};
MergePlan planDuplicateMerge(const Chart& chart);

// The accounts every stored chart must hold, appended when their number is missing, in this order: one
// "Banque - {label or compte}" per bank account (compte, label), the forced accounts, the notes_de_frais
// pack, and the tva_option pack when the company's VAT capability is on. An empty chart stands for the
// base chart. The duplicate merge is a separate step.
Chart completeChart(const Chart& stored, const std::vector<std::pair<std::string, std::string>>& bankAccounts,
                    bool tvaEffective);

}  // namespace corvanel::ledger
