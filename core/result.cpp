/*
 * Builds refusals and writes refusals and findings out as JSON objects. Severities cross that
 * boundary as text, through toString and severiteFrom, whose spellings must stay the same for a
 * value to survive the round trip.
 */
#include "core/result.hpp"

namespace corvanel {

Json Refusal::toJson() const {
  Json j = Json::object();
  j["ok"] = false;
  j["code"] = code;
  j["message"] = message;
  j["entries"] = entries;
  // The key is left out when there is no title, while entries is written even when empty.
  if (!title.empty()) j["title"] = title;
  return j;
}

Refusal refuse(std::string code, std::string message, std::vector<std::string> entries) {
  return Refusal{std::move(code), std::move(message), std::move(entries), {}};
}

Refusal refuseTitled(std::string code, std::string title, std::string message, std::vector<std::string> entries) {
  return Refusal{std::move(code), std::move(message), std::move(entries), std::move(title)};
}

const char* toString(Severite s) {
  switch (s) {
    case Severite::critique: return "critique";
    case Severite::warning: return "warning";
    case Severite::info: return "info";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

std::optional<Severite> severiteFrom(std::string_view s) {
  if (s == "critique") return Severite::critique;
  if (s == "warning") return Severite::warning;
  if (s == "info") return Severite::info;
  // Matching is exact, so "Warning" gives nullopt.
  return std::nullopt;
}

Json Finding::toJson() const {
  Json j = Json::object();
  j["severite"] = toString(severite);
  j["code"] = code;
  j["titre"] = titre;
  j["detail"] = detail;
  j["suggestion"] = suggestion;
  return j;
}

}  // namespace corvanel
