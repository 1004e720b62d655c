#pragma once
// Bank and payment-provider connectors, through the backend's bank-sync function: the connections of a
// company, connecting one, fetching statements, and when a synchronisation runs by itself.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/backend.hpp"

namespace corvanel::cloud {

// Providers that may synchronise on their own (and through the manual command).
bool isEligibleProvider(std::string_view provider);
inline constexpr const char* kDefaultProvider = "qonto";

struct Connection {
  std::string provider;
  std::string lastSyncAt;  // the server's last synchronisation (ISO timestamp), empty when never
  std::string ibanMasked;
  std::string portee = "prive";
  bool isPoseur = false;
};

// One statement fetched for a company: its provider, the provider's id of the account, the statement
// shaped as a parsed OFX statement.
struct ConnectorResult {
  std::string provider;
  std::string externalId;
  std::optional<std::string> iban;
  Json statement;
  Json toJson() const;  // {provider, externalId[, iban], statement}
};

struct ProviderError {
  std::string provider;
  std::string message;  // French
};

struct FetchOutcome {
  std::vector<std::string> providers;  // asked, in order
  std::vector<ConnectorResult> results;
  std::vector<ProviderError> errors;
};

Result<std::vector<Connection>> listConnections(const Backend& b, const std::string& sessionId);
// The provider's accounts as the backend answers them.
Result<Json> connectProvider(const Backend& b, const std::string& sessionId, const std::string& provider,
                             const std::string& login, const std::string& secret, const std::string& portee = "prive");
Result<std::vector<ConnectorResult>> syncProvider(const Backend& b, const std::string& sessionId, const std::string& provider);
// Every provider in turn; one provider's failure is recorded and the others still run.
FetchOutcome syncProviders(const Backend& b, const std::string& sessionId, const std::vector<std::string>& providers);

// Milliseconds since the epoch of an ISO timestamp (zone Z, ±hh:mm, ±hhmm or ±hh; none is UTC), or nullopt.
std::optional<std::int64_t> parseInstant(std::string_view iso);

inline constexpr std::int64_t kHour = 3'600'000;
inline constexpr std::int64_t kCompanyLoadInterval = 24 * kHour;
inline constexpr std::int64_t kBankScreenInterval = 2 * kHour;

// The manual command: the connected eligible providers, else qonto.
std::vector<std::string> manualSyncProviders(const std::vector<Connection>& connections);
// Eligible connected providers whose last server synchronisation is absent (or unreadable) or at least
// 24 hours old.
std::vector<std::string> providersDueOnLoad(const std::vector<Connection>& connections, std::int64_t nowMillis);
// The eligible connected providers when the last synchronisation seen is absent or at least 2 hours old.
std::vector<std::string> providersDueOnBankScreen(const std::vector<Connection>& connections,
                                                  std::optional<std::int64_t> lastSeenMillis, std::int64_t nowMillis);

// What has run by itself during this run of the application. Automatic synchronisation is for a
// signed-in user only; each rule fires at most once per company and per run.
class AutoSyncRun {
 public:
  std::vector<std::string> onCompanyLoaded(const std::string& sessionId, const std::vector<Connection>& connections,
                                           bool signedIn, std::int64_t nowMillis);
  // mayUse: the user may synchronise this company (owner or administrator, or a shared connection).
  std::vector<std::string> onBankScreen(const std::string& sessionId, const std::vector<Connection>& connections,
                                        bool signedIn, bool mayUse, std::int64_t nowMillis);
  // Any synchronisation of the company that ended in this run, automatic or manual.
  void noteSync(const std::string& sessionId, std::int64_t atMillis);
  std::optional<std::int64_t> lastSeen(const std::string& sessionId) const;

 private:
  std::set<std::string> loaded_;
  std::set<std::string> bankScreen_;
  std::map<std::string, std::int64_t> lastSeen_;
  mutable std::mutex mutex_;  // the server's request threads share one run
};

}  // namespace corvanel::cloud
