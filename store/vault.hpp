#pragma once
// The folder vault: the companies as files in a folder the user chose (a synchronised folder, a USB key),
// shared with other devices and other processes. Layout under {folder}/corvanel:
//   coffre.json                 header {coffreVersion 1, schemaVersion 3, cree, derniereSauvegarde}
//   societes/{id}.json          one company {id, label, siren, schema_version, updated_at, state_json}
//   .verrous/{id}.lock          write lock {pris}; older than 10 s it is stale and taken over (one dated ahead of
//                               our clock: 10 s after we first saw it, noted in {id}.lock.vu-{host})
//   Sauvegardes/coffre-*.json   local snapshots, the 12 newest kept, at most one per 6 hours
//   suppressions.json           deletion registry {ids, maj}
// Every file is written under a temporary name of its own, synced, then renamed into place and the folder
// synced, so a reader (or a crash) never meets half a file. A file another writer changed since we read it
// is merged three ways before we write over it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "store/workspace.hpp"

namespace corvanel::store {

using SessionPtr = std::shared_ptr<const Session>;

// A vault failure with its French message. `refused`: the vault must not be opened (nor written) at all.
class VaultError : public std::runtime_error {
 public:
  enum class Kind { io, full, refused };
  VaultError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

inline constexpr int kVaultVersion = 1;
inline constexpr std::int64_t kLockStaleMillis = 10'000;
inline constexpr std::int64_t kSnapshotEveryMillis = 6LL * 3600 * 1000;
inline constexpr std::size_t kSnapshotsKept = 12;

// True when a company id can name a file of the vault.
bool usableVaultId(const std::string& id);
std::string unusableIdMessage(const std::string& id);

// What the save of a transport did. `verrouilles`: companies another writer holds; retried later, not a failure.
struct WriteReport {
  bool ok = true;
  std::vector<std::string> ecrites, supprimees, absencesIgnorees, verrouilles, readOnly, gone, refuses, errors;
  std::map<std::string, SessionPtr> merged;  // sessions written as the merge with another writer's version
  bool diskFull = false;
  Json toJson() const;
};

struct SessionMeta {
  std::optional<std::string> label, siren;
  std::string updatedAt;
  std::string role = "owner";
  Json toJson() const;
};

// Brings a stored company state to the current shape; nullopt when it cannot be read.
using SessionNormaliser = std::function<std::optional<Json>(const std::string& id, Json&& state)>;

class Vault {
 public:
  // folder: the folder the user chose; the vault is its "corvanel" sub-folder. clock: milliseconds.
  // lockClock: this machine's clock the ages of lock files are measured on (tests replace it).
  Vault(std::filesystem::path folder, std::function<std::int64_t()> clock,
        std::function<std::int64_t()> lockClock = {});

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& root() const { return root_; }

  // The hidden folders the vault keeps under a chosen folder: a grant to the folder does not reach them.
  static std::vector<std::filesystem::path> hiddenFolders(const std::filesystem::path& folder);

  // Checks the header (creating it in a new vault) and the folders; removes temporary files a crash left.
  // Throws VaultError (Kind::refused for an unreadable or newer header).
  void open();

  struct Loaded {
    std::vector<SessionPtr> sessions;
    std::vector<std::pair<std::string, std::string>> unopened;  // id, reason
  };
  // Opens, forgets what was known, then reads every company file. Throws VaultError.
  Loaded load(const SessionNormaliser& normalise);
  // Writes the companies changed since they were loaded or written, deletes those in the registry. Never throws.
  WriteReport saveDirty(const std::vector<SessionPtr>& sessions);

  // Deletion registry.
  bool markDeletion(const std::string& id);
  bool forgetDeletion(const std::string& id);
  std::set<std::string> pendingDeletions();

  // Watching: the file's content when its modification time moved since the last look.
  std::optional<Json> poll(const std::string& id);
  // The merge of a file another writer changed with the local session; nullopt when it holds nothing new.
  std::optional<SessionPtr> applyRemote(const std::string& id, const Json& file, const SessionPtr& local);

  // A snapshot of every company when the last one is 6 hours old (or `force`); returns its path.
  std::optional<std::filesystem::path> snapshotIfDue(const std::vector<SessionPtr>& sessions, bool force = false);

  struct Status {
    std::string racine;
    std::optional<std::string> derniereSauvegarde;
    int nbSauvegardes = 0;
    int nbSocietes = 0;
    Json toJson() const;
  };
  Status status();

  std::map<std::string, SessionMeta> allMeta() const;
  // The `updated_at` of a company's file as this program last read or wrote it; empty when unknown.
  std::string knownVersion(const std::string& id) const;

 private:
  struct Known {
    std::string updatedAt;
    SessionPtr base;  // merge base: the state last read or written (shared, never a copy of the books)
    SessionPtr last;  // the session last read or written (unchanged sessions are not written again)
    SessionMeta meta;
    std::optional<std::string> polled;  // the file's identity at the last look (inode, time, size)
  };

  static const Record& baseOf(const Known& k);
  void openLocked();
  std::filesystem::path path(const std::string& relative) const;
  std::set<std::string> readRegistry();
  void writeRegistry(const std::set<std::string>& ids);
  bool unmark(const std::string& id);
  bool takeLock(const std::string& name);
  bool lockIsStale(const std::string& name, const std::filesystem::path& lock);
  void releaseLock(const std::string& name);
  void writeSession(const SessionPtr& s, WriteReport& report);
  std::optional<Json> normaliseRemote(const std::string& id, const Json& file) const;
  std::string freshStamp(const std::string& after) const;

  std::filesystem::path folder_, root_;
  std::function<std::int64_t()> clock_, lockClock_;
  SessionNormaliser normalise_;
  std::map<std::string, Known> known_;
  std::set<std::string> warnedAbsent_;
  std::map<std::string, std::pair<std::string, std::int64_t>> futureLocks_;  // lock → its signature, first seen
  mutable std::mutex mutex_;
};

// Folder access, every write atomic: temporary file, fsync, rename, fsync of the folder. Throws VaultError.
namespace vaultfs {
std::optional<std::string> readText(const std::filesystem::path& p);
void writeText(const std::filesystem::path& p, const std::string& text);
void remove(const std::filesystem::path& p);
std::vector<std::string> list(const std::filesystem::path& dir);  // plain files only
void mkdirs(const std::filesystem::path& dir);
std::optional<std::int64_t> mtimeMillis(const std::filesystem::path& p);
// Inode, modification time and size: each atomic write gives a new inode, even within one clock tick.
std::optional<std::string> signature(const std::filesystem::path& p);
bool createExclusive(const std::filesystem::path& p, const std::string& text);
}  // namespace vaultfs

// ISO timestamp → milliseconds since the epoch; nullopt when unreadable.
std::optional<std::int64_t> parseIsoMillis(const std::string& iso);

}  // namespace corvanel::store
