#pragma once
// Where the workspace is kept. The device store always holds a full copy; a transport, when one is chosen,
// holds the companies too and wins at load: the folder vault (`coffre`) now, the cloud account later. An
// unreadable stored state is never overwritten without a copy: it is kept under a key of its own.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/device_store.hpp"
#include "store/vault.hpp"
#include "store/workspace.hpp"

namespace corvanel::store {

// The workspace in the device store: `corvanel:state` holds {schemaVersion, activeSessionId, societes: [ids]}
// and each company has its own row `corvanel:societe:{id}`, so a save writes only the companies that changed.
// A `corvanel:state` that still holds `sessions` (the whole workspace in one row) is read as well.
// A member of a company larger than kMemberRowBytes once written (the entries, the statements, the log of a
// large company) has a row of its own, `corvanel:societe:{id}:membre:{name}`, and the company row names it under
// kMemberRowsField: a change to one member then rewrites that member's row and the company's small row, not the
// whole books. A member held in chunks (the entries) in a row of its own is not written again for a change to a
// few of its entries: the entries set and removed since go in a small row `{name}+{n}` (kOverlayInfix, numbered
// in order, named with the member in kMemberRowsField) that loading replays over the member's row. Once those rows
// outgrow a quarter of the member's (or number kMaxOverlays), or the member loses half of its entries, the member's
// row is written again whole (or goes back into the company's row) and they go. A list in a row of its own that
// only grew (the modification log) is written the same way: a small row {"append": [new items], "n": length
// before}, replayed only over a list of exactly that length; one with a few items rewritten (an OD edited) writes
// {"items": {index: item}, "n": length}.
inline constexpr const char* kMemberRowsField = "corvanel:membres";
inline constexpr const char* kMemberRowInfix = ":membre:";
inline constexpr std::size_t kMemberRowBytes = 1024 * 1024;
inline constexpr const char* kOverlayInfix = "+";
inline constexpr std::size_t kMaxOverlays = 64;
inline constexpr const char* kStateKey = "corvanel:state";
inline constexpr const char* kSessionKeyPrefix = "corvanel:societe:";
inline constexpr const char* kLegacyStateKey = "ledgarin:state";
inline constexpr const char* kVaultFolderSetting = "corvanel:justifDir";

// The normaliser is handed the stored value to take apart (a large company is never held twice).
using Normaliser = std::function<std::optional<Workspace>(Json&&)>;

struct LoadOutcome {
  Workspace workspace;
  bool found = false;        // something was stored
  std::string corruptCopy;   // key of the kept copy when the stored state could not be read
  std::string problem;       // "corrupt" (not JSON) or "migration" (could not be normalised); empty when read
  std::string message;       // what the user is told about it, in French
  std::string source = "idb";  // where the companies came from: idb or coffre
  std::vector<std::pair<std::string, std::string>> unopened;  // vault companies left aside: id, reason
  std::string vaultRefusal;  // why the chosen vault was not opened; the device store is used instead
  bool rowsCurrent = false;  // read from one row per company, every row read: nothing to rewrite
  bool journalReplayed = false;  // changes acknowledged after the last full save were applied from the journal
};

LoadOutcome loadWorkspace(DeviceStore& device, const Normaliser& normalise, std::int64_t nowMillis);
// Rows written with the workspace, in the same transaction (the chain heads of the logs, for instance).
using SaveExtras = std::function<std::vector<std::pair<std::string, std::string>>(const Workspace&)>;
// Throws StoreError (a full disk is Kind::full).
void saveWorkspace(DeviceStore& device, const Workspace& ws, const SaveExtras& extras = {});

// Remembers what it last wrote, so that each save writes the header, the extras and only the companies whose
// record changed since (a company is unchanged when it is the same shared record), and removes the rows of
// companies gone since it wrote them. The first save writes everything and removes no row: a row it did not
// write was perhaps never loaded. Not thread-safe.
class DeviceSaver {
 public:
  // Throws StoreError; nothing is counted as written unless the whole transaction went through.
  // The journal records up to `journalUpTo` go in the same transaction: the rows now hold their changes.
  void save(DeviceStore& device, const Workspace& ws, const SaveExtras& extras = {}, std::int64_t journalUpTo = 0);
  // The companies of `ws` are those the device store holds already (just read from its rows).
  void assume(const Workspace& ws);
  std::size_t lastWrittenCompanies() const { return lastWritten_; }
  // Bytes of the company and member rows the last save wrote.
  std::size_t lastWrittenBytes() const { return lastBytes_; }

 private:
  void writeCompany(DeviceStore& device, const Session& s, const Session* was,
                    std::vector<std::pair<std::string, std::string>>& rows, std::vector<std::string>& removed);

  struct Overlays;
  static std::string overlayText(const Member& was, const Member& now, const Overlays& o);

  bool first_ = true;
  std::map<std::string, std::shared_ptr<const Session>> written_;
  // Per company, the members the device holds in rows of their own (read from the device the first time).
  std::map<std::string, std::set<std::string>> memberRows_;
  // Per company and chunked member: the bytes of its row and of the changes written over it since.
  struct Overlays {
    std::size_t baseBytes = kMemberRowBytes;  // not known until written here: read as the smallest such row
    std::size_t bytes = 0;
    std::size_t members = 0;  // members the row holds: a map down to half of them is written again
  };
  std::map<std::string, std::map<std::string, Overlays>> overlays_;
  std::size_t lastWritten_ = 0;
  std::size_t lastBytes_ = 0;
};

enum class Mode { idb, coffre, cloud };
const char* toString(Mode mode);

// A place besides the device store that holds the companies: the folder vault now, the cloud account later.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Mode mode() const = 0;
  virtual std::string folder() const { return {}; }
  // Throws VaultError (or the transport's own failure) when nothing could be read.
  virtual Vault::Loaded loadSessions(const SessionNormaliser& normalise) = 0;
  virtual WriteReport saveDirty(const std::vector<SessionPtr>& sessions) = 0;
  virtual bool markDeletion(const std::string& id) = 0;
  virtual bool forgetDeletion(const std::string& id) = 0;
  virtual std::set<std::string> pendingDeletions() = 0;
  // The stored content of a company when it changed behind our back (watcher).
  virtual std::optional<Json> poll(const std::string& id) = 0;
  virtual std::optional<SessionPtr> applyRemote(const std::string& id, const Json& content, const SessionPtr& local) = 0;
  virtual std::optional<std::filesystem::path> snapshotIfDue(const std::vector<SessionPtr>&, bool) { return std::nullopt; }
  virtual Json status() { return Json::object(); }
  virtual std::map<std::string, SessionMeta> allMeta() const { return {}; }
  // The version of a company this program last read from or wrote to the transport; empty when unknown.
  virtual std::string knownVersion(const std::string&) const { return {}; }
};

class VaultTransport : public Transport {
 public:
  VaultTransport(std::filesystem::path folder, std::function<std::int64_t()> clock) : vault_(std::move(folder), std::move(clock)) {}
  Mode mode() const override { return Mode::coffre; }
  std::string folder() const override { return vault_.folder().string(); }
  Vault::Loaded loadSessions(const SessionNormaliser& n) override { return vault_.load(n); }
  WriteReport saveDirty(const std::vector<SessionPtr>& s) override { return vault_.saveDirty(s); }
  bool markDeletion(const std::string& id) override { return vault_.markDeletion(id); }
  bool forgetDeletion(const std::string& id) override { return vault_.forgetDeletion(id); }
  std::set<std::string> pendingDeletions() override { return vault_.pendingDeletions(); }
  std::optional<Json> poll(const std::string& id) override { return vault_.poll(id); }
  std::optional<SessionPtr> applyRemote(const std::string& id, const Json& c, const SessionPtr& l) override {
    return vault_.applyRemote(id, c, l);
  }
  std::optional<std::filesystem::path> snapshotIfDue(const std::vector<SessionPtr>& s, bool force) override {
    return vault_.snapshotIfDue(s, force);
  }
  Json status() override { return vault_.status().toJson(); }
  std::map<std::string, SessionMeta> allMeta() const override { return vault_.allMeta(); }
  std::string knownVersion(const std::string& id) const override { return vault_.knownVersion(id); }
  Vault& vault() { return vault_; }

 private:
  Vault vault_;
};

// The transport in use. Chosen once per load: the vault when a folder is set on this device, else none.
class Persistence {
 public:
  Persistence(DeviceStore& device, std::function<std::int64_t()> clock);

  Mode choose();
  Mode mode() const { return transport_ ? transport_->mode() : Mode::idb; }
  bool transportActive() const { return transport_ != nullptr && refusal_.empty(); }
  Transport* transport() { return transport_.get(); }
  void reset();  // forgets every cache; back to the vault or the device store alone

  // A vault refused at opening is not written to for the rest of the run.
  void refuse(std::string why) { refusal_ = std::move(why); }
  const std::string& refusal() const { return refusal_; }

  // Pending company deletions; always true without a transport (removing from memory is enough there).
  bool markDeletion(const std::string& id);
  bool forgetDeletion(const std::string& id);
  std::set<std::string> pendingDeletions();
  // "Replace all companies": the companies of `before` missing from `keptIds` are marked for deletion, so
  // that they do not come back from the vault. True when every mark was recorded.
  bool markReplaced(const Workspace& before, const std::vector<std::string>& keptIds);

 private:
  DeviceStore& device_;
  std::function<std::int64_t()> clock_;
  std::unique_ptr<Transport> transport_;
  std::string refusal_;
};

}  // namespace corvanel::store
