/*
 * Merges two versions of a session that started from a common base, without changing any of the
 * inputs. The session merge walks the fields of both sides, and a field present on both goes to
 * the rule its schema entry names. The map and list rules pair up members or records and hand each
 * pair to a function they are given, so rules nest: a list of accounts, the fields of an account,
 * the transactions of its statement. The whole-value rule sits at the bottom and also takes over
 * when a side does not have the expected shape. An undefined result travels back up as the sign to
 * leave a key or record out.
 */
#include "store/merge.hpp"

#include "store/schema.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvanel::store::merge {

namespace {

const Json kNull = nullptr;

// Equal as JSON text, a missing value counting as null.
bool same(const Json* a, const Json* b) {
  // Absent sides are bound to one shared null, so two absent values meet the address test below
  // and a missing value equals an explicit null.
  const Json& x = a ? *a : kNull;
  const Json& y = b ? *b : kNull;
  if (&x == &y) return true;
  // Numbers may be stored under different types, as integer or floating point, so they go on to
  // the text comparison; other differences of type settle it here.
  if (x.type() != y.type() && !(x.is_number() && y.is_number())) return false;
  return json::canonical(x) == json::canonical(y);
}

// Takes a null or non-object `obj`, so that lookups can be chained through a base that lacks the
// parent. The pointer returned points into `obj` and lasts no longer than it.
const Json* memberOf(const Json* obj, const std::string& key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

const Json* objectOrNull(const Json* j) { return j && j->is_object() ? j : nullptr; }
const Json* arrayOrNull(const Json* j) { return j && j->is_array() ? j : nullptr; }

std::optional<std::string> recordKey(const Json& record, const std::string& idField) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(idField);
  // A null identifier counts as none; one that is not a string is keyed by its canonical text.
  if (it == record.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : json::canonical(*it);
}

std::unordered_map<std::string, const Json*> byId(const Json* list, const std::string& idField) {
  std::unordered_map<std::string, const Json*> out;
  if (!list) return out;
  for (const Json& r : *list)
    if (auto k = recordKey(r, idField)) out.emplace(*k, &r);
  return out;
}

const Json* lookup(const std::unordered_map<std::string, const Json*>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

Json byWholeValue(const Json* b, const Json* l, const Json* r) { return wholeValue(b, l, r); }

Json listById(const Json* b, const Json* l, const Json* r, const std::string& idField) {
  return listRule(b, l, r, idField, byWholeValue);
}

Json mapOfWholeValues(const Json* b, const Json* l, const Json* r) { return keyRule(b, l, r, byWholeValue); }

// True when every element of each side present is a record carrying `idField`.
bool keyedBy(const Json* list, const std::string& idField) {
  // An absent list does not stand in the way: a list both sides created since the base is still
  // merged record by record.
  if (!list) return true;
  if (!list->is_array()) return false;
  return std::all_of(list->begin(), list->end(), [&](const Json& r) { return recordKey(r, idField).has_value(); });
}

// Lists whose records may or may not carry an identifier (older records, modules that add one later): merged
// record by record when all of them have one, else as one value (a record without identifier cannot be told
// apart from its edited self, and would come back twice).
Json listByIdWhenKeyed(const Json* b, const Json* l, const Json* r, const std::string& idField) {
  // One record without identifier, even in the base alone, sends the whole list to the whole-value
  // rule; if both sides then changed it, local's list is taken.
  if (keyedBy(b, idField) && keyedBy(l, idField) && keyedBy(r, idField)) return listById(b, l, r, idField);
  return wholeValue(b, l, r);
}

// The company record: each field by the whole-value rule, its partners and capital movements record by record.
Json societe(const Json* b, const Json* l, const Json* r) {
  // This first pass settles the lists as whole values too; the loop below replaces those present
  // on both sides with a merge made from the original inputs.
  Json out = keyRule(b, l, r, byWholeValue);
  if (!out.is_object() || !objectOrNull(l) || !objectOrNull(r)) return out;
  for (const auto& list : schema::societeLists()) {
    const std::string k(list.name);
    const Json* lv = memberOf(l, k);
    const Json* rv = memberOf(r, k);
    if (!lv || !rv) continue;  // on one side only: the key rule above decided
    Json m = listByIdWhenKeyed(memberOf(b, k), lv, rv, std::string(list.idMember));
    if (json::isUndefined(m)) out.erase(k);
    else out[k] = std::move(m);
  }
  return out;
}

bool emptyValue(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

Json statement(const Json* b, const Json* l, const Json* r) {
  return keyRule(b, l, r, [](const Json* bv, const Json* lv, const Json* rv) {
    // Applied to each field the two statements share: arrays are merged by `fitid`, and fields
    // that are not arrays fall back to the whole-value rule inside listRule.
    return listRule(bv, lv, rv, "fitid", byWholeValue);
  });
}

// The `at` of a log entry as a sortable text (ISO times sort as text).
std::string atOf(const Json& e) {
  const Json* at = memberOf(&e, "at");
  // An entry without a time gets the empty text and so sorts ahead of the dated ones.
  if (!at) return {};
  if (at->is_string()) return at->get<std::string>();
  if (at->is_number()) return json::formatNumber(at->get<double>());
  return {};
}

}  // namespace

Json wholeValue(const Json* base, const Json* local, const Json* remote) {
  // With base 5, local 5 and remote 7 the result is 7; with base 5, local 6 and remote 7 it is 6,
  // so local wins a conflict. If local is unchanged and remote has no value, the result is
  // undefined, which carries the removal over.
  const Json* chosen = same(local, base) ? remote : local;
  return chosen ? *chosen : json::undefined();
}

Json keyRule(const Json* base, const Json* local, const Json* remote, const ValueMerge& value) {
  const Json* l = objectOrNull(local);
  const Json* r = objectOrNull(remote);
  if (!l || !r) return wholeValue(base, local, remote);
  const Json* b = objectOrNull(base);
  Json out = Json::object();
  for (auto it = l->begin(); it != l->end(); ++it) {
    const Json* bv = memberOf(b, it.key());
    if (const Json* rv = memberOf(r, it.key())) {
      // `value` is called only for keys present on both sides; the others are settled by
      // comparison with the base.
      Json m = value(bv, &*it, rv);
      if (!json::isUndefined(m)) out[it.key()] = std::move(m);
    } else if (!(bv && same(bv, &*it))) {
      // An edit outweighs a removal: with base 1 and the key gone from remote, a local 1 is
      // dropped but a local 2 is kept.
      out[it.key()] = *it;
    }
  }
  for (auto it = r->begin(); it != r->end(); ++it) {
    if (l->contains(it.key())) continue;
    const Json* bv = memberOf(b, it.key());
    if (!(bv && same(bv, &*it))) out[it.key()] = *it;
  }
  return out;
}

Json listRule(const Json* base, const Json* local, const Json* remote, const std::string& idField,
              const ValueMerge& record) {
  const Json* l = arrayOrNull(local);
  const Json* r = arrayOrNull(remote);
  if (!l || !r) return wholeValue(base, local, remote);
  // The maps hold pointers into the three input lists, which must stay unchanged until the merge
  // is done.
  const auto bm = byId(arrayOrNull(base), idField);
  const auto lm = byId(l, idField);
  const auto rm = byId(r, idField);
  Json out = Json::array();
  // Base [A,B], local [A,C] and remote [A,B,D] give [A,C,D]: A is merged, C is new, B was removed
  // by local and is unchanged in remote, D is added at the end.
  std::unordered_set<std::string> done;
  std::unordered_set<std::string> localLoose;  // records without an identifier, as canonical text
  for (const Json& rec : *l) {
    const auto k = recordKey(rec, idField);
    if (!k) {
      localLoose.insert(json::canonical(rec));
      out.push_back(rec);
      continue;
    }
    if (!done.insert(*k).second) continue;  // a repeated identifier keeps its first record
    const Json* bv = lookup(bm, *k);
    if (const Json* rv = lookup(rm, *k)) {
      Json m = record(bv, lookup(lm, *k), rv);
      if (!json::isUndefined(m)) out.push_back(std::move(m));
    } else if (!(bv && same(bv, &rec))) {
      out.push_back(rec);
    }
  }
  for (const Json& rec : *r) {
    const auto k = recordKey(rec, idField);
    if (!k) {
      if (!localLoose.count(json::canonical(rec))) out.push_back(rec);
      continue;
    }
    // Identifiers known to local were settled in the first loop, including those whose record was
    // dropped there, and must not come back from remote.
    if (lm.count(*k) || !done.insert(*k).second) continue;
    const Json* bv = lookup(bm, *k);
    if (!(bv && same(bv, &rec))) out.push_back(rec);
  }
  return out;
}

Json unionLog(const Json* base, const Json* local, const Json* remote) {
  std::vector<Json> entries;
  std::unordered_set<std::string> seen;
  // The first copy of an entry wins, so the order matters: an entry in the base keeps its base
  // text even if a side edited it, and stays even if a side removed it.
  for (const Json* side : {base, remote, local}) {
    if (!side || !side->is_array()) continue;
    for (const Json& e : *side) {
      const auto k = recordKey(e, "id");
      // The prefixes keep an identifier from being mistaken for the canonical text of an entry
      // that has none.
      if (!seen.insert(k ? "id:" + *k : "raw:" + json::canonical(e)).second) continue;
      entries.push_back(e);
    }
  }
  // Entries with the same time and no identifier compare equal; the stable sort leaves them in the
  // order collected: base, remote, local.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const std::string aa = atOf(a), ab = atOf(b);
    if (aa != ab) return aa < ab;
    return recordKey(a, "id").value_or("") < recordKey(b, "id").value_or("");
  });
  Json out = Json::array();
  for (auto& e : entries) out.push_back(std::move(e));
  return out;
}

Json bankAccount(const Json* base, const Json* local, const Json* remote) {
  Json out = keyRule(base, local, remote, byWholeValue);
  // A result that is not an object has no statement or ownership members to work on.
  if (!out.is_object()) return out;
  // The statement is rebuilt field by field when either side has one.
  const Json* lp = memberOf(local, "parsed");
  const Json* rp = memberOf(remote, "parsed");
  if ((lp && lp->is_object()) || (rp && rp->is_object())) {
    // Replaces what the key rule chose for `parsed`. With a statement on one side only, the
    // whole-value rule decides: if the base had one and local removed it, it goes even when remote
    // edited it.
    Json p = statement(memberOf(base, "parsed"), lp, rp);
    if (json::isUndefined(p)) out.erase("parsed");
    else out["parsed"] = std::move(p);
  }
  // Done after the merge, so that a bound left null or empty by either side ends up as an absent
  // one.
  for (const char* k : {"ownershipStart", "ownershipEnd"})
    if (auto it = out.find(k); it != out.end() && emptyValue(*it)) out.erase(it);
  return out;
}

namespace {

// One session field by its rule in the schema; a field outside it by the whole-value rule.
Json field(const std::string& k, const Json* b, const Json* l, const Json* r) {
  const schema::Field* f = schema::sessionField(k);
  if (!f) return wholeValue(b, l, r);
  const std::string id(f->mergeId);
  switch (f->merge) {
    case schema::Merge::wholeValue: return wholeValue(b, l, r);
    case schema::Merge::map: return mapOfWholeValues(b, l, r);
    case schema::Merge::listById: return listById(b, l, r, id);
    case schema::Merge::listByIdWhenKeyed: return listByIdWhenKeyed(b, l, r, id);
    case schema::Merge::log: return unionLog(b, l, r);
    // The only rule that nests further: accounts are paired by identifier, and each pair goes
    // through bankAccount.
    case schema::Merge::bankAccounts: return listRule(b, l, r, id, bankAccount);
    case schema::Merge::societe: return societe(b, l, r);
  }
  return wholeValue(b, l, r);
}

}  // namespace

Json session(const Json& base, const Json& local, const Json& remote) {
  // A base that is not an object counts as absent; no removal can then be recognised, and keys
  // found on one side only are kept.
  const Json* b = base.is_object() ? &base : nullptr;
  if (!local.is_object() || !remote.is_object()) return wholeValue(b, &local, &remote);
  Json out = Json::object();
  for (auto it = local.begin(); it != local.end(); ++it) {
    const std::string& k = it.key();
    const Json* bv = memberOf(b, k);
    const Json* rv = memberOf(&remote, k);
    if (!rv) {
      if (!(bv && same(bv, &*it))) out[k] = *it;
      continue;
    }
    // The same walk as keyRule, written out because the rule depends on the field's name, which a
    // ValueMerge is not given. A field on one side only does not reach its schema rule: even a log
    // is then kept or dropped whole.
    Json m = field(k, bv, &*it, rv);
    if (!json::isUndefined(m)) out[k] = std::move(m);
  }
  for (auto it = remote.begin(); it != remote.end(); ++it) {
    if (local.contains(it.key())) continue;
    const Json* bv = memberOf(b, it.key());
    if (!(bv && same(bv, &*it))) out[it.key()] = *it;
  }
  return out;
}

Record session(const Record& base, const Record& local, const Record& remote) {
  // The three assembled values live until the call returns, and the merged result holds copies, so
  // no pointer into them is left.
  return Record(session(base.toJson(), local.toJson(), remote.toJson()));
}

}  // namespace corvanel::store::merge
