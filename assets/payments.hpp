#pragma once
// Paying a works or furniture item and putting it in service: what is booked for it (its status), the
// payments it has, and saving them in one change (bank-line parts on 235, manual payments, loan funds, then
// the move from 235 to the asset account at the start date). The item's amount follows what is booked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/buildings.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ledger/companies.hpp"
#include "ledger/journal_log.hpp"
#include "store/record.hpp"
#include "store/workspace.hpp"

namespace corvanel::assets {

inline constexpr const char* kPaymentSource = "trav-mob-payment";
inline constexpr const char* kLoanFundsSource = "trav-mob-emprunt-affecte";
inline constexpr const char* kReclassFinalSource = "trav-mob-reclass-final";

// The accounts a manual payment may come from.
const std::vector<std::string>& paymentSourceAccounts();  // 4551, 401, 512000, 530, 164100, 467

// What the books carry for an item: debit - credit of the 235 and 21x lines tagged with it, exit entries
// (component exit, disposal) left out. `state`: done when within 0.50 of the amount, partial when something
// is paid, else todo; `text` the badge the list shows.
struct ItemStatus {
  std::string state;  // done | partial | todo
  double paid = 0, expected = 0;
  std::string text;
  Json toJson() const;  // {state, paid, expected, text}
};
double bookedAmount(const store::Record& session, std::string_view itemId);
ItemStatus itemStatus(const store::Record& session, const records::AssetItem& item);
// Every works and furniture item's status, by item id: {id: {state, paid, expected, text}}.
Json itemStatuses(const store::Record& session);

// Once payments are booked, the amount may only move to within 0.50 of them (kept as it was, it passes).
std::optional<Refusal> montantLock(const store::Record& session, std::string_view itemId, double oldMontant,
                                   double newMontant);

// The payments a user saves for an item.
struct BankPart {
  std::string key;  // {bankAccountId}::{fitid}
  double montant = 0;
};
struct ManualPayment {
  std::string date, compte;
  double montant = 0;
};
struct LoanFunds {
  std::string date;
  double montant = 0;
  std::string pretId, pretLabel;  // the loan, or a free label
};
struct PaymentsInput {
  std::vector<BankPart> bank;
  std::vector<ManualPayment> manual;
  std::vector<LoanFunds> loans;
};
// {bank: [{key, montant}], manual: [{date, compte, montant}], loans: [{date, montant, pretId?, pretLabel?}]},
// read strictly (amounts finite and positive, dates real, accounts among the allowed ones).
Result<PaymentsInput> paymentsInputFrom(const Json& body);

// {item, kind, status, bank: [{key, date, name, amount, montant}], manual: [{date, compte, montant, id}],
//  loans: [{date, montant, pretId, pretLabel, id}], reclass: {id, date, montant} | null, sourceAccounts}
Result<Json> paymentsView(const store::Record& session, std::string_view itemId);

// Removes the earlier entries that carry only this item's lines, untags its lines elsewhere, then writes the
// new payments and the move to the asset account, all checked before anything is written.
Result<store::Workspace> savePayments(const store::Workspace& ws, const std::string& companyId,
                                      const std::string& itemId, const PaymentsInput& input,
                                      const ledger::Author& author, const ledger::OpContext& ctx);

// "Comptabilisation travaux « {label} »" / "Comptabilisation mobilier « {label} »"
std::string paymentsUndoLabel(ItemKind kind, std::string_view label);

}  // namespace corvanel::assets
