#pragma once
// What the store tests share: an empty folder of their own, and a normaliser that keeps every stored company.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/workspace.hpp"

namespace corvanel::testing {

// {tmp}/corvanel-{prefix}-{name}-{pid}, emptied and created.
inline std::filesystem::path freshDir(const std::string& prefix, const std::string& name) {
  const auto p = std::filesystem::temp_directory_path() / ("corvanel-" + prefix + "-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// Every stored company as it is: no shape is imposed, so a test sees exactly what the store kept.
inline std::optional<store::Workspace> keepAll(const Json& j) {
  if (!j.is_object() || !j.contains("sessions") || !j["sessions"].is_object()) return std::nullopt;
  store::Workspace ws;
  for (const auto& [id, s] : j["sessions"].items())
    ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{id, s}));
  ws.activeSessionId = j.value("activeSessionId", "");
  return ws;
}

}  // namespace corvanel::testing
