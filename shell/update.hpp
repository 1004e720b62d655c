#pragma once
// Update decisions: versions, the signed manifest, the fingerprint journal, minisign signatures and the
// check throttle. Nothing here touches the network or the disk; shell/update_client.hpp does.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvanel::shell {

// The key of this build in a manifest's `platforms`.
inline constexpr const char* kPlatform = "linux-x86_64";

// Per-device settings of the check (the page reads and writes them too).
inline constexpr const char* kLastCheckSetting = "corvanel_upd_lastcheck";  // ms of the last completed check
inline constexpr const char* kDismissedSetting = "corvanel_upd_dismissed";  // version postponed by the user
inline constexpr std::int64_t kCheckIntervalMs = 6LL * 3600 * 1000;

// Versions compare on their first three dot-separated numbers. Each part reads as JavaScript's parseInt
// would: its leading digits ("10-rc1" is 10); a part without leading digits, or a missing part, is 0.
// Returns <0, 0, >0.
int compareVersions(std::string_view a, std::string_view b);

// All white space removed: how published signatures compare, whatever their line breaks.
std::string withoutSpaces(std::string_view s);

// What the update endpoint announces. Only `version` is required to read it; whether it can be installed
// is `manifestProblem`'s question.
struct Manifest {
  std::string version;  // trimmed
  std::string notes;    // `notes`, else the manifest's `body`
  bool major = false;   // `type` == "major"
  std::string minFrom;  // `min_from`: older running versions must reinstall instead
  std::vector<std::string> platforms;  // keys of `platforms`
  std::string platform;                // the only key, empty when there is not exactly one
  std::string signature;               // that platform's `signature`, as published
  std::string url;                     // that platform's `url`
};

// Refuses ("manifeste-illisible") a value that is not an object or has no version.
Result<Manifest> readManifest(const Json& manifest);

// The fingerprint journal: an independent published list of released versions and their signatures.
enum class JournalOutcome {
  conforme,
  journalInactif,
  manifesteIllisible,
  plateformeIndeterminee,
  journalInjoignable,
  journalIllisible,
  versionAbsente,
  plateformeAbsente,
  signatureDivergente,
};
const char* codeOf(JournalOutcome o);  // "conforme", "journal-inactif", …
const char* textOf(JournalOutcome o);  // the sentence shown to the user
bool accepts(JournalOutcome o);        // conforme and journal-inactif

// What stops an install before the journal is even asked: no version or signature
// (manifeste-illisible), not exactly one platform (plateforme-indeterminee).
std::optional<JournalOutcome> manifestProblem(const Manifest& m);

struct JournalDecision {
  JournalOutcome outcome = JournalOutcome::journalInactif;
  std::string version;  // the manifest's, trimmed (may be empty)

  bool accepted() const { return accepts(outcome); }
  // "[maj] journal d'empreintes : {code or INACTIVE} — {reason} (v{version})"
  std::string logLine() const;
};

// Fetches the journal: its body, or nullopt on a network or HTTP failure.
using JournalFetch = std::function<std::optional<std::string>()>;

// The journal check of an update manifest. `journalConfigured` false accepts at once (journal-inactif),
// and `fetch` is called only once the manifest has been read. The journal reads
//   {"versions": [{"version": "1.43.0", "plateformes": {"linux-x86_64": {"signature": "…"}}}, …]}
// or, with the signature on the entry and the platforms as a list of names,
//   {"versions": [{"version": "1.43.0", "plateformes": ["linux-x86_64"], "signature": "…"}, …]};
// a platform's value may also be the signature itself.
// Signatures compare without white space. The outcome is logged to standard error.
JournalDecision checkJournal(const Json& manifest, bool journalConfigured, const JournalFetch& fetch);

// minisign signatures. `publicKey` is the deployment setting: the base64 of the two-line key file
// ("untrusted comment: …" then the key line), the key file's text itself, or the key line alone.
// `signature` is the manifest's: the base64 of the .minisig text, or that text itself. Both "ED"
// (Ed25519 over the BLAKE2b-512 of the data) and "Ed" (over the data itself) are checked, with the key id
// and the global signature over the signature and its trusted comment. Any doubt refuses.
Result<Done> verifySignature(std::string_view publicKey, std::string_view signature, std::string_view data);

// Whether a check is due: forced, no completed check yet, or the last one at least 6 hours ago (a time in
// the future, from a clock set back, counts as due rather than silencing checks until then).
bool checkDue(const std::optional<std::string>& lastCheck, std::int64_t nowMillis, bool force);

}  // namespace corvanel::shell
