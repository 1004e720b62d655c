#pragma once
// A bank account (an item of `bankAccounts`) with its statement (`parsed`) and the statement's lines. See
// records/field.hpp for how fields are held.
#include <optional>
#include <string>
#include <vector>

#include "records/field.hpp"

namespace corvanel::records {

// A line of a statement (an item of `parsed.transactions`).
struct BankTransaction {
  std::optional<std::string> fitid;  // the line's id within its account, part of its entry's key
  std::optional<std::string> type;
  std::optional<std::string> date;  // YYYYMMDD, the booking date the books use
  Number amount;                    // positive for money in
  std::optional<std::string> name, memo;
  std::optional<std::string> dateReelle;    // the bank's date when the line was moved out of a closed year
  std::optional<std::string> fitidOrigine;  // the id it had before that move
  Json extra;
  bool notObject = false;

  static BankTransaction fromJson(const Json& v);
  static BankTransaction fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string fitidText() const { return detail::textOr(fitid, extra, "fitid"); }
  std::string typeText() const { return detail::textOr(type, extra, "type"); }
  std::string dateText() const { return detail::textOr(date, extra, "date"); }
  double amountValue() const { return detail::numberOr(amount, extra, "amount"); }
  std::string nameText() const { return detail::textOr(name, extra, "name"); }
  std::string memoText() const { return detail::textOr(memo, extra, "memo"); }
  std::string dateReelleText() const { return detail::textOr(dateReelle, extra, "dateReelle"); }
  std::string fitidOrigineText() const { return detail::textOr(fitidOrigine, extra, "fitidOrigine"); }
};

// Every line ever imported into an account, with what the last file said of the bank.
struct Statement {
  Json bank = absent();    // {id, name, branch, account, type}
  Json period = absent();  // {start, end}, YYYYMMDD texts
  Number balance;          // a stored null stays in `extra`
  std::optional<std::string> balanceDate, currency;
  std::optional<std::vector<BankTransaction>> transactions;
  Json extra;
  bool notObject = false;

  static Statement fromJson(const Json& v);
  static Statement fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  double balanceAmount() const { return detail::numberOr(balance, extra, "balance"); }
  std::string balanceDateText() const { return detail::textOr(balanceDate, extra, "balanceDate"); }
  std::string currencyText() const { return detail::textOr(currency, extra, "currency"); }
  std::string bankCodeText() const { return json::text(bank, "id"); }
  std::string bankNameText() const { return json::text(bank, "name"); }
  std::string bankAccountText() const { return json::text(bank, "account"); }
};

struct BankAccount {
  std::optional<std::string> id, label;
  std::optional<std::string> compte;  // its ledger account, 512 and three digits
  std::optional<std::string> bankName, accountNumber;
  std::optional<Statement> parsed;  // a stored null (no statement yet) stays in `extra`
  Number soldeOuverture;
  std::optional<bool> isPrimary;
  Json apiSync = absent();  // {provider, externalId, iban, lastSyncAt} when fed by a connector
  std::optional<std::string> ownershipStart, ownershipEnd;
  Json extra;
  bool notObject = false;

  static BankAccount fromJson(const Json& v);
  static BankAccount fromJson(Json&& v);  // the stored value moved in
  Json toJson() const;
  static std::vector<std::string_view> fieldNames();  // the stored names it models

  std::string idText() const { return detail::textOr(id, extra, "id"); }
  std::string labelText() const { return detail::textOr(label, extra, "label"); }
  std::string compteText() const { return detail::textOr(compte, extra, "compte"); }
  std::string bankNameText() const { return detail::textOr(bankName, extra, "bankName"); }
  std::string accountNumberText() const { return detail::textOr(accountNumber, extra, "accountNumber"); }
  double openingBalance() const { return detail::numberOr(soldeOuverture, extra, "soldeOuverture"); }
  bool isPrimaryAccount() const { return detail::truthyOr(isPrimary, extra, "isPrimary"); }
  bool hasStatement() const { return parsed && !parsed->notObject; }
  std::string ownershipStartText() const { return detail::textOr(ownershipStart, extra, "ownershipStart"); }
  std::string ownershipEndText() const { return detail::textOr(ownershipEnd, extra, "ownershipEnd"); }
};

}  // namespace corvanel::records
