#pragma once
// Three-way merge of one company's session: base is the version both sides started from, local is this
// application's, remote is the one another writer stored. Used by the folder vault when its file changed
// behind our back, and by the cloud sync. Pure functions over JSON; a missing value counts as null.
#include <functional>
#include <string>

#include "core/json.hpp"
#include "store/record.hpp"

namespace corvanel::store::merge {

// Value merge: base/local/remote may be null pointers (absent). Returns the merged value, or discarded
// (json::undefined()) when the key must be dropped.
using ValueMerge = std::function<Json(const Json* base, const Json* local, const Json* remote)>;

// Whole value: local unchanged since base → remote; otherwise local.
Json wholeValue(const Json* base, const Json* local, const Json* remote);

// Maps: keys on both sides merged by `value`; a key on one side only is kept unless base had it with the
// same value (the other side removed it).
Json keyRule(const Json* base, const Json* local, const Json* remote, const ValueMerge& value);

// Lists of records with an identifier field: merged by the key rule on that identifier, ordered as local's
// records followed by remote's records not in local. Records without the identifier stay with their side
// (remote's ones only when local has no equal record).
Json listRule(const Json* base, const Json* local, const Json* remote, const std::string& idField,
              const ValueMerge& record);

// Append-only logs (journalModifs, notes): union of base, remote and local by id, sorted by `at` then id.
Json unionLog(const Json* base, const Json* local, const Json* remote);

// One bank account: its fields by the whole-value rule, its statement's transactions by fitid.
Json bankAccount(const Json* base, const Json* local, const Json* remote);

// The whole session, field by field.
Json session(const Json& base, const Json& local, const Json& remote);
// The same over company records (merges are rare: the records are assembled for it).
Record session(const Record& base, const Record& local, const Record& remote);

}  // namespace corvanel::store::merge
