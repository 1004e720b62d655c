#pragma once
// The fields of a company's session record, in one table: their stored order, the kind a load coerces them
// to, the module that normalises them, how the three-way merge combines them and whether a single-company
// backup file carries them. The load normaliser keeps exactly these fields, the merge reads its rules here and
// the backup import its legacy fields: a module that adds a session field adds it here.
#include <span>
#include <string_view>

namespace corvanel::store::schema {

// What a load does with a stored value of the wrong kind: array → [], object → {}, objectOrNull → null;
// special fields are shaped by their owner's own load step.
enum class Kind { array, object, objectOrNull, special };

// The module that normalises the field (and owns its records).
enum class Owner {
  company,      // identity, regime and modules
  bank,         // bank accounts, their statements and 512 numbers
  books,        // bank-line entries, manual entries, notes on operations
  chart,        // chart of accounts
  rules,        // categorisation rules, learned rules, vendor memory
  fiscalYears,  // fiscal years and closed years
  log,          // chained modification log
  assets,       // buildings, works, furniture, loans, partners' accounts, securities
  tax,          // corporate tax and its instalments
  vat,          // VAT returns and margin scheme
  dividends,    // dividend distributions
  sales,        // customers, sales, resold units and their VAT regimes
  stocks,       // inventory
  closing,      // opening balances
  rental,       // leases, counterparts, administrative documents, rent receipts
  expenses,     // expense reports
  documents,    // supporting documents
  assistant,    // the assistant's logs, digests, conversation and arbitration cases
  backup,       // JSON backups
  keptAsStored, // no module reads it: kept as it is
};

enum class Merge {
  wholeValue,         // local unless it is unchanged since the base
  map,                // key rule, each entry by the whole-value rule
  listById,           // list rule by `id` member, each record by the whole-value rule
  listByIdWhenKeyed,  // the same when every record carries the id member, else one whole value
  log,                // union by id, sorted by time then id
  bankAccounts,       // list by id, each account field by field, its statement's transactions by fitid
  societe,            // field by field, its member lists by id when keyed (societeLists)
};

struct Field {
  std::string_view name;
  Kind kind;
  Owner owner;
  Merge merge;
  std::string_view mergeId = {};  // the member a list merges by (list rules only)
  bool legacyBackup = false;      // a single-company backup file gives it to the active company
};

// Every session field, in stored order.
std::span<const Field> sessionFields();
// The field of that name, or nullptr: a member outside the table (dropped on load).
const Field* sessionField(std::string_view name);

// Lists inside `societe` merged record by record.
struct MemberList {
  std::string_view name;
  std::string_view idMember;
};
std::span<const MemberList> societeLists();

std::string_view ownerName(Owner owner);
std::string_view mergeName(Merge merge);

}  // namespace corvanel::store::schema
