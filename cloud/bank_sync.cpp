/*
 * Talks to the backend's bank connectors and decides when a synchronisation is due. The network
 * functions post a JSON body with a session_id and an action through Backend::bankSync, pass a
 * refusal on unchanged, then check the answer for an embedded error before reading it leniently.
 * The due functions only compute, from a connection list and a clock given by the caller.
 * AutoSyncRun adds the memory of one run behind a mutex: it returns the providers to synchronise
 * but starts nothing, so the caller does the fetch and then reports it through noteSync, which the
 * bank screen rule relies on.
 */
#include "cloud/bank_sync.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/date.hpp"

namespace corvanel::cloud {

namespace {

// Reads leniently: a non-object, a missing key and a value that isn't a string all give an empty
// string, so callers test for empty instead of catching JSON exceptions.
std::string textOf(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A function's answer {error: …} on a success status is still the provider's refusal.
std::optional<Refusal> answerError(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("error");
  // An error of null or false counts as no error. Anything else refuses, even an empty string or a
  // number, which then gets the default message below.
  if (it == answer.end() || it->is_null() || (it->is_boolean() && !it->get<bool>())) return std::nullopt;
  std::string m = it->is_string() ? it->get<std::string>() : textOf(*it, "message");
  if (m.size() > 300) m = m.substr(0, 300) + "…";
  return refuse(kServerError, m.empty() ? "Le connecteur a refusé la demande." : m);
}

// Succeeds when the whole field of count characters is consumed as a number: "1x" stops after one
// character and fails the pointer test.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  if (from + count > s.size()) return false;
  const char* b = s.data() + from;
  auto [p, ec] = std::from_chars(b, b + count, out);
  return ec == std::errc() && p == b + count;
}

// Keeps the order of first appearance and names a provider once, so two qonto connections lead to
// one synchronisation.
std::vector<std::string> connectedEligible(const std::vector<Connection>& connections) {
  std::vector<std::string> out;
  for (const auto& c : connections)
    if (isEligibleProvider(c.provider) && std::find(out.begin(), out.end(), c.provider) == out.end())
      out.push_back(c.provider);
  return out;
}

}  // namespace

// An exact, case-sensitive match. This list gates both connecting a provider and the automatic
// choices, so a new provider has to be added here first.
bool isEligibleProvider(std::string_view provider) {
  static constexpr std::array<std::string_view, 4> kEligible{"qonto", "mollie", "shopify", "paypal"};
  return std::find(kEligible.begin(), kEligible.end(), provider) != kEligible.end();
}

Json ConnectorResult::toJson() const {
  Json j{{"provider", provider}, {"externalId", externalId}, {"statement", statement}};
  if (iban) j["iban"] = *iban;
  return j;
}

Result<std::vector<Connection>> listConnections(const Backend& b, const std::string& sessionId) {
  auto r = b.bankSync(Json{{"session_id", sessionId}, {"action", "list"}});
  if (!r.ok()) return r.refusal();
  if (auto e = answerError(r.value())) return *e;
  std::vector<Connection> out;
  // One branch is a temporary, so the conditional yields a value of its own, which the reference
  // keeps alive to the end of the function.
  const Json& list = r.value().is_object() && r.value().contains("connections") ? r.value()["connections"] : Json();
  if (!list.is_array()) return out;
  for (const auto& c : list) {
    Connection k;
    k.provider = textOf(c, "provider");
    // A connection without a provider can't be synchronised or matched, so it is dropped and the
    // rest of the list still counts.
    if (k.provider.empty()) continue;
    k.lastSyncAt = textOf(c, "last_sync_at");
    k.ibanMasked = textOf(c, "iban_masked");
    // Assigned only when present, so that the default of Connection stays in place otherwise.
    if (auto p = textOf(c, "portee"); !p.empty()) k.portee = p;
    k.isPoseur = c.is_object() && c.contains("is_poseur") && c["is_poseur"].is_boolean() && c["is_poseur"].get<bool>();
    out.push_back(std::move(k));
  }
  return out;
}

Result<Json> connectProvider(const Backend& b, const std::string& sessionId, const std::string& provider,
                             const std::string& login, const std::string& secret, const std::string& portee) {
  // Refused before any request, so the login and secret don't leave for a provider outside the
  // list.
  if (!isEligibleProvider(provider)) return refuse("FOURNISSEUR_INCONNU", "Ce fournisseur ne peut pas être connecté.");
  auto r = b.bankSync(Json{{"session_id", sessionId},
                           {"action", "connect"},
                           {"provider", provider},
                           {"login", login},
                           {"secret", secret},
                           {"portee", portee.empty() ? "prive" : portee}});
  if (!r.ok()) return r.refusal();
  if (auto e = answerError(r.value())) return *e;
  const Json& accounts = r.value().is_object() && r.value().contains("accounts") ? r.value()["accounts"] : Json();
  // Accounts that are missing or not an array become an empty array, so on success the caller can
  // iterate without a type check.
  return accounts.is_array() ? accounts : Json::array();
}

Result<std::vector<ConnectorResult>> syncProvider(const Backend& b, const std::string& sessionId, const std::string& provider) {
  auto r = b.bankSync(Json{{"session_id", sessionId}, {"action", "sync"}, {"provider", provider}});
  if (!r.ok()) return r.refusal();
  if (auto e = answerError(r.value())) return *e;
  std::vector<ConnectorResult> out;
  const Json& results = r.value().is_object() && r.value().contains("results") ? r.value()["results"] : Json();
  if (!results.is_array()) return out;
  for (const auto& item : results) {
    if (!item.is_object()) continue;
    // A result wraps its statement, or is the statement itself.
    const bool wrapped = item.contains("statement") && item["statement"].is_object();
    ConnectorResult res;
    res.provider = provider;  // what we asked for: a result never speaks for another provider
    res.statement = wrapped ? item["statement"] : item;
    // The account id is looked for under two spellings on the result, then in the statement's
    // bank.account. It stays empty when none of them holds a string.
    res.externalId = textOf(item, "externalId");
    if (res.externalId.empty()) res.externalId = textOf(item, "external_id");
    if (res.externalId.empty()) res.externalId = textOf(res.statement.contains("bank") ? res.statement["bank"] : Json(), "account");
    if (auto iban = textOf(item, "iban"); !iban.empty()) res.iban = iban;
    out.push_back(std::move(res));
  }
  return out;
}

FetchOutcome syncProviders(const Backend& b, const std::string& sessionId, const std::vector<std::string>& providers) {
  FetchOutcome out;
  out.providers = providers;
  for (const auto& p : providers) {
    auto r = syncProvider(b, sessionId, p);
    if (!r.ok()) {
      // Only the refusal's message is kept, next to the provider it belongs to. Results already
      // gathered from earlier providers stay in the outcome.
      out.errors.push_back({p, r.refusal().message});
      continue;
    }
    for (auto& res : r.value()) out.results.push_back(std::move(res));
  }
  return out;
}

std::optional<std::int64_t> parseInstant(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The length test comes first because the separator tests index up to s[16]. The seconds are
  // required here.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
    return std::nullopt;
  auto day = date::parseIso(s.substr(0, 10));
  // parseIso rejects days that don't exist, such as 30 February. A second of 60 is let through for
  // leap seconds and rolls into the next minute in the sum below.
  if (!day || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t i = 19;
  std::int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t n = 0;
    // Digits after the third are consumed but ignored, and shorter fractions are padded: ".5"
    // gives 5, then 500, while ".123456" gives 123.
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n)
      if (n < 3) millis = millis * 10 + (s[i] - '0');
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) millis *= 10;
  }
  std::int64_t offsetMinutes = 0;
  if (i < s.size()) {
    if (s[i] == 'Z' && i + 1 == s.size()) {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      const int sign = s[i] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      // The remainder must be exactly hh, hhmm or hh:mm, so trailing text after the zone makes the
      // whole instant unreadable.
      const std::string_view z = s.substr(i + 1);
      bool good = false;
      if (z.size() == 2) good = digits(z, 0, 2, oh);
      else if (z.size() == 4) good = digits(z, 0, 2, oh) && digits(z, 2, 2, om);
      else if (z.size() == 5 && z[2] == ':') good = digits(z, 0, 2, oh) && digits(z, 3, 2, om);
      if (!good || oh > 23 || om > 59) return std::nullopt;
      offsetMinutes = sign * (oh * 60 + om);
      i = s.size();
    } else {
      return std::nullopt;
    }
  }
  // The offset is subtracted to reach UTC: 2024-03-01T00:30:00+02:00 has an offset of 120 minutes
  // and becomes 2024-02-29T22:30:00Z.
  const std::int64_t seconds = date::toEpochDays(*day) * 86400 + h * 3600 + mi * 60 + se - offsetMinutes * 60;
  return seconds * 1000 + millis;
}

std::vector<std::string> manualSyncProviders(const std::vector<Connection>& connections) {
  auto out = connectedEligible(connections);
  if (out.empty()) out.push_back(kDefaultProvider);
  return out;
}

std::vector<std::string> providersDueOnLoad(const std::vector<Connection>& connections, std::int64_t nowMillis) {
  std::vector<std::string> out;
  for (const auto& c : connections) {
    // The duplicate test looks at what is already due, not at what was visited: with one qonto
    // connection synchronised an hour ago and another 30 hours ago, qonto is still due, once.
    if (!isEligibleProvider(c.provider) || std::find(out.begin(), out.end(), c.provider) != out.end()) continue;
    const auto last = parseInstant(c.lastSyncAt);
    // Exactly 24 hours is due. A last synchronisation later than nowMillis gives a negative age
    // and isn't due.
    if (!last || nowMillis - *last >= kCompanyLoadInterval) out.push_back(c.provider);
  }
  return out;
}

std::vector<std::string> providersDueOnBankScreen(const std::vector<Connection>& connections,
                                                  std::optional<std::int64_t> lastSeenMillis, std::int64_t nowMillis) {
  if (lastSeenMillis && nowMillis - *lastSeenMillis < kBankScreenInterval) return {};
  return connectedEligible(connections);
}

std::vector<std::string> AutoSyncRun::onCompanyLoaded(const std::string& sessionId, const std::vector<Connection>& connections,
                                                      bool signedIn, std::int64_t nowMillis) {
  // Tested before the mark is set, so a load while signed out doesn't use up the company's single
  // chance.
  if (!signedIn) return {};
  std::lock_guard lock(mutex_);
  // The insertion is both the test and the mark. It is spent even when nothing turns out to be
  // due, unlike the bank screen rule.
  if (!loaded_.insert(sessionId).second) return {};
  return providersDueOnLoad(connections, nowMillis);
}

std::vector<std::string> AutoSyncRun::onBankScreen(const std::string& sessionId, const std::vector<Connection>& connections,
                                                   bool signedIn, bool mayUse, std::int64_t nowMillis) {
  if (!signedIn || !mayUse) return {};
  // Held through the check, the decision and the mark, so two requests at the same time can't both
  // fire for one company.
  std::lock_guard lock(mutex_);
  if (bankScreen_.contains(sessionId)) return {};
  auto seen = lastSeen_.find(sessionId);
  auto due = providersDueOnBankScreen(connections, seen == lastSeen_.end() ? std::nullopt : std::optional(seen->second), nowMillis);
  // Spent only when it fires: a visit too soon after a synchronisation leaves it for a later visit.
  if (!due.empty()) bankScreen_.insert(sessionId);
  return due;
}

void AutoSyncRun::noteSync(const std::string& sessionId, std::int64_t atMillis) {
  std::lock_guard lock(mutex_);
  auto& v = lastSeen_[sessionId];
  // A new entry starts at 0. Taking the maximum keeps a late report of an older synchronisation
  // from moving the time back.
  v = std::max(v, atMillis);
}

std::optional<std::int64_t> AutoSyncRun::lastSeen(const std::string& sessionId) const {
  std::lock_guard lock(mutex_);
  auto it = lastSeen_.find(sessionId);
  if (it == lastSeen_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvanel::cloud
