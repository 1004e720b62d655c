#include "store/record.hpp"

#include <stdexcept>

namespace corvanel::store {

Record::Record(const Json& object) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it)
    members_.emplace_hint(members_.end(), it.key(), std::make_shared<Json>(it.value()));
}

Record::Record(Json&& object) {
  if (!object.is_object()) return;
  auto& obj = object.get_ref<Json::object_t&>();
  for (auto& [k, v] : obj) members_.emplace_hint(members_.end(), k, std::make_shared<Json>(std::move(v)));
  object = Json();
}

const Json* Record::find(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : it->second.get();
}

const Json& Record::get(std::string_view key) const {
  static const Json null;
  const Json* v = find(key);
  return v ? *v : null;
}

MemberRef& MemberRef::operator=(Json value) {
  r_.set(key_, std::move(value));
  return *this;
}

MemberRef::operator const Json&() const { return r_.get(key_); }

const Json& Record::at(std::string_view key) const {
  const Json* v = find(key);
  if (!v) throw std::out_of_range("membre absent : " + std::string(key));
  return *v;
}

void Record::set(std::string_view key, Json value) {
  auto it = members_.find(key);
  if (it == members_.end())
    members_.emplace(std::string(key), std::make_shared<Json>(std::move(value)));
  else
    it->second = std::make_shared<Json>(std::move(value));
}

Json& Record::mut(std::string_view key) {
  auto it = members_.find(key);
  if (it == members_.end()) return *members_.emplace(std::string(key), std::make_shared<Json>()).first->second;
  // Only this record holds the node: no other state can see the edit.
  if (it->second.use_count() != 1) it->second = std::make_shared<Json>(*it->second);
  return *it->second;
}

void Record::erase(std::string_view key) {
  auto it = members_.find(key);
  if (it != members_.end()) members_.erase(it);
}

Json Record::take(std::string_view key) {
  auto it = members_.find(key);
  if (it == members_.end()) return Json();
  Json out = it->second.use_count() == 1 ? std::move(*it->second) : Json(*it->second);
  members_.erase(it);
  return out;
}

bool Record::sameMember(const Record& other, std::string_view key) const {
  auto a = members_.find(key);
  auto b = other.members_.find(key);
  if (a == members_.end() || b == other.members_.end()) return a == members_.end() && b == other.members_.end();
  return a->second == b->second;
}

bool Record::operator==(const Record& other) const {
  if (members_.size() != other.members_.size()) return false;
  for (auto a = members_.begin(), b = other.members_.begin(); a != members_.end(); ++a, ++b) {
    if (a->first != b->first) return false;
    if (a->second != b->second && *a->second != *b->second) return false;
  }
  return true;
}

bool Record::operator==(const Json& other) const {
  if (!other.is_object() || other.size() != members_.size()) return false;
  for (const auto& [k, v] : members_) {
    auto it = other.find(k);
    if (it == other.end() || *it != *v) return false;
  }
  return true;
}

Json Record::toJson() const {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  for (const auto& [k, v] : members_) obj.emplace_hint(obj.end(), k, *v);
  return out;
}

void Record::stringifyTo(std::string& out) const {
  bool first = true;
  for (const auto& [k, v] : members_) {
    if (json::isUndefined(*v)) continue;
    out.push_back(first ? '{' : ',');
    first = false;
    out += json::quote(k);
    out.push_back(':');
    json::stringifyTo(out, *v);
  }
  out += first ? "{" : "";
  out.push_back('}');
}

std::string Record::stringify() const {
  std::string out;
  stringifyTo(out);
  return out;
}

}  // namespace corvanel::store
