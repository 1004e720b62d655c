#pragma once
// Fetching the manifest and the journal, downloading and installing an update. Every address is https, or
// http to this machine only (tests); redirects are followed by hand under the same rule, three at most.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/version.hpp"
#include "shell/update.hpp"
#include "store/device_store.hpp"

namespace corvanel::shell {

// Deployment settings: the environment first, then this device's settings (never writable by the page).
inline constexpr const char* kEndpointVariable = "CORVANEL_UPDATE_ENDPOINT";  // URL ending "/desktop/latest.json"
inline constexpr const char* kJournalVariable = "CORVANEL_UPDATE_JOURNAL";
inline constexpr const char* kPublicKeyVariable = "CORVANEL_UPDATE_PUBKEY";
inline constexpr const char* kEndpointSetting = "corvanel:updateEndpoint";
inline constexpr const char* kJournalSetting = "corvanel:updateJournal";
inline constexpr const char* kPublicKeySetting = "corvanel:updatePubkey";

struct UpdateConfig {
  std::string endpoint;   // empty: updates are off
  std::string journal;    // empty: the journal check is inactive
  std::string publicKey;  // empty: nothing can be installed
  std::string platform = kPlatform;
  std::string current = kVersion;  // the running version
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds readTimeout{30'000};
};
UpdateConfig updateConfig(const store::DeviceStore& device);

// Received bytes and the announced length (0 when not announced); returning false stops the transfer.
using TransferProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

// GET without cache. Refuses an address that is neither https nor http to this machine, a failure, an
// answer other than 2xx, and a body over `maxBytes`.
Result<std::string> fetchBytes(const std::string& url, const UpdateConfig& config, std::size_t maxBytes,
                               const TransferProgress& progress = {});

// The manifest at the endpoint, as JSON (an object).
Result<Json> fetchManifest(const UpdateConfig& config);
// The journal check of that manifest against the configured journal.
JournalDecision checkJournalOnline(const Json& manifest, const UpdateConfig& config);

// One update check as the page and the command line see it.
struct UpdateCheck {
  bool controle = false;  // a check was made (false: skipped by the throttle, not configured, or failed)
  std::string erreur;     // why a check failed (the page stays silent)
  Json manifestJson;
  Manifest manifest;
  bool disponible = false;        // newer than the running version
  bool bloqueeMigration = false;  // running version below min_from: reinstall instead
  bool reportee = false;          // the user postponed this version
  std::string courante;

  // {courante, controle, disponible, version, notes, majeure, minFrom, bloqueeMigration, installable, reportee}
  // or {courante, controle: false[, erreur]}.
  Json toJson(bool inShell) const;
};
// Checks when due (or forced); a completed check stores its time, a failed one never does.
UpdateCheck checkForUpdate(store::DeviceStore& device, const UpdateConfig& config, std::int64_t nowMillis,
                           bool force);

// The stages of an install, for the progress shown while it runs.
enum class InstallStage { verification, telechargement, installation };
using InstallProgress = std::function<bool(InstallStage stage, std::uint64_t received, std::uint64_t total)>;

struct Installed {
  std::string version;
  std::size_t files = 0;
  std::string message;  // French, for the user
};

// Installs the update the endpoint offers into `target` (the running executable's folder in use): the
// manifest fetched again, the journal check (a refusal downloads nothing: "Mise à jour refusée : {texte}"),
// the archive downloaded and its minisign signature verified before anything is written, then unpacked
// beside the files and renamed over them. A failure leaves the old files whole.
Result<Installed> installUpdate(const UpdateConfig& config, const std::filesystem::path& target,
                                const InstallProgress& progress = {});

// Unpacks a verified .tar.gz into a temporary folder inside `target`, then renames each regular file over
// its namesake; refuses absolute names, "..", links and special files. Returns the number of files.
Result<std::size_t> installArchive(std::string_view archive, const std::filesystem::path& target);

// The folder of the running executable.
std::filesystem::path executableFolder();

}  // namespace corvanel::shell
