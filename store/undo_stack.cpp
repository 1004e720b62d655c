#include "store/undo_stack.hpp"

#include <cstdio>
#include <iostream>

namespace corvanel::store {

namespace {
constexpr const char* kIndexKey = "corvanel:annulations";
}

std::string UndoStack::rowKey(std::uint64_t seq) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "corvanel:annulation:%012llu", static_cast<unsigned long long>(seq));
  return buf;
}

UndoStack::UndoStack(DeviceStore& device) : device_(device) {
  const auto raw = device_.get(kIndexKey);
  const auto parsed = raw ? json::parse(*raw) : std::nullopt;
  if (!parsed || !parsed->is_array()) return;
  for (const auto& e : *parsed) {
    if (!e.is_object() || !e.contains("seq") || !e["seq"].is_number_unsigned()) continue;
    index_.push_back(Index{e["seq"].get<std::uint64_t>(), e.value("label", ""), e.value("timestamp", std::int64_t{0}),
                           e.value("sessionId", ""), e.value("activeSessionId", "")});
    nextSeq_ = std::max(nextSeq_, index_.back().seq + 1);
  }
}

void UndoStack::saveIndex() {
  Json list = Json::array();
  for (const auto& i : index_)
    list.push_back(Json{{"seq", i.seq},
                        {"label", i.label},
                        {"timestamp", i.timestamp},
                        {"sessionId", i.sessionId},
                        {"activeSessionId", i.activeSessionId}});
  device_.put(kIndexKey, json::stringify(list));
}

void UndoStack::push(UndoStep step) {
  std::lock_guard lock(mutex_);
  const std::uint64_t seq = nextSeq_++;
  // Written as {"session": …} without first copying the company into a row: a large company is tens of MB.
  std::string row = "{\"session\":";
  if (step.session) json::stringifyTo(row, step.session->record);
  else row += "null";
  row += '}';
  try {
    device_.put(rowKey(seq), row);
    index_.push_back(Index{seq, step.label, step.timestamp, step.sessionId, step.activeSessionId});
    while (index_.size() > kMaxSteps) {
      device_.remove(rowKey(index_.front().seq));
      index_.erase(index_.begin());
    }
    saveIndex();
  } catch (const StoreError& e) {
    // A history that cannot be written leaves the change possible, only not undoable.
    std::cerr << "[corvanel] historique d'annulation non enregistré : " << e.what() << std::endl;
  }
}

std::size_t UndoStack::size() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

std::optional<std::string> UndoStack::topLabel() const {
  std::lock_guard lock(mutex_);
  if (index_.empty()) return std::nullopt;
  return index_.back().label;
}

std::optional<UndoStep> UndoStack::pop() {
  std::lock_guard lock(mutex_);
  if (index_.empty()) return std::nullopt;
  const Index top = index_.back();
  index_.pop_back();
  UndoStep step{top.label, top.timestamp, top.sessionId, nullptr, top.activeSessionId};
  if (const auto raw = device_.get(rowKey(top.seq))) {
    if (const auto row = json::parse(*raw); row && row->contains("session") && (*row)["session"].is_object())
      step.session = std::make_shared<const Session>(Session{top.sessionId, (*row)["session"]});
  }
  device_.remove(rowKey(top.seq));
  saveIndex();
  return step;
}

void UndoStack::clear() {
  std::lock_guard lock(mutex_);
  for (const auto& i : index_) device_.remove(rowKey(i.seq));
  index_.clear();
  saveIndex();
}

}  // namespace corvanel::store
