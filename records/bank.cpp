/*
 * Maps bank accounts, their statements and the statement lines between JSON and typed records. The
 * types nest: an account's `parsed` is a Statement, whose `transactions` are BankTransaction
 * records. Each type reads, writes and lists its names from its own table, and nothing is kept
 * between calls.
 */
#include "records/bank.hpp"

#include <utility>

namespace corvanel::records {
namespace {

using detail::Field;

// `dateReelle` and `fitidOrigine` have rows of their own beside `date` and `fitid`, so a line
// moved out of a closed year keeps the bank's date and its earlier id as well as those the books
// use.
constexpr auto kTransaction = std::make_tuple(
    Field{"fitid", &BankTransaction::fitid}, Field{"type", &BankTransaction::type},
    Field{"date", &BankTransaction::date}, Field{"amount", &BankTransaction::amount},
    Field{"name", &BankTransaction::name}, Field{"memo", &BankTransaction::memo},
    Field{"dateReelle", &BankTransaction::dateReelle}, Field{"fitidOrigine", &BankTransaction::fitidOrigine});

// `bank` and `period` are held as plain Json, so their inner names, such as `start` and `end`,
// have no rows here.
constexpr auto kStatement = std::make_tuple(
    Field{"bank", &Statement::bank}, Field{"period", &Statement::period}, Field{"balance", &Statement::balance},
    Field{"balanceDate", &Statement::balanceDate}, Field{"currency", &Statement::currency},
    Field{"transactions", &Statement::transactions});

// An account without a statement is valid: `parsed` is then empty and hasStatement gives false.
constexpr auto kAccount = std::make_tuple(
    Field{"id", &BankAccount::id}, Field{"label", &BankAccount::label}, Field{"compte", &BankAccount::compte},
    Field{"bankName", &BankAccount::bankName}, Field{"accountNumber", &BankAccount::accountNumber},
    Field{"parsed", &BankAccount::parsed}, Field{"soldeOuverture", &BankAccount::soldeOuverture},
    Field{"isPrimary", &BankAccount::isPrimary}, Field{"apiSync", &BankAccount::apiSync},
    Field{"ownershipStart", &BankAccount::ownershipStart}, Field{"ownershipEnd", &BankAccount::ownershipEnd});

}  // namespace

BankTransaction BankTransaction::fromJson(const Json& v) { return detail::read<BankTransaction>(v, kTransaction); }
BankTransaction BankTransaction::fromJson(Json&& v) { return detail::read<BankTransaction>(std::move(v), kTransaction); }
Json BankTransaction::toJson() const { return detail::write(*this, kTransaction); }
std::vector<std::string_view> BankTransaction::fieldNames() { return detail::names(kTransaction); }

Statement Statement::fromJson(const Json& v) { return detail::read<Statement>(v, kStatement); }
Statement Statement::fromJson(Json&& v) { return detail::read<Statement>(std::move(v), kStatement); }
Json Statement::toJson() const { return detail::write(*this, kStatement); }
std::vector<std::string_view> Statement::fieldNames() { return detail::names(kStatement); }

BankAccount BankAccount::fromJson(const Json& v) { return detail::read<BankAccount>(v, kAccount); }
BankAccount BankAccount::fromJson(Json&& v) { return detail::read<BankAccount>(std::move(v), kAccount); }
Json BankAccount::toJson() const { return detail::write(*this, kAccount); }
std::vector<std::string_view> BankAccount::fieldNames() { return detail::names(kAccount); }

}  // namespace corvanel::records
