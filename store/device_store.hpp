#pragma once
// The device store: one SQLite database file in the data directory holding the key-value store (the
// workspace and its companions) and the per-device settings (small flags and ids). WAL journal, full
// sync, every write in its own transaction, file mode 0600 in a 0700 directory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace corvanel::store {

// Failure of the device store, with a French message for the user.
class StoreError : public std::runtime_error {
 public:
  enum class Kind { io, full, corrupt, busy };
  StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class DeviceStore {
 public:
  static constexpr const char* kFileName = "corvanel.db";

  // Opens (creating when needed) the database in dir. Throws StoreError.
  static std::unique_ptr<DeviceStore> open(const std::filesystem::path& dir);
  ~DeviceStore();
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Key-value store. Throws StoreError (a full disk is Kind::full).
  std::optional<std::string> get(std::string_view key) const;
  void put(std::string_view key, std::string_view value);
  // Several keys in one transaction: all written or none.
  void putMany(const std::vector<std::pair<std::string, std::string>>& items);
  // Keys written and keys removed in one transaction, with the journal records up to `journalUpTo` (their
  // changes are in the rows written).
  void putAndRemove(const std::vector<std::pair<std::string, std::string>>& items, const std::vector<std::string>& removed,
                    std::int64_t journalUpTo = 0);

  // The change journal (company id, record text), appended with `rows` in one transaction before a change is
  // acknowledged. With `forTransport`, the companies are also kept as still to be written to the transport.
  // Returns the last record's number.
  std::int64_t appendJournal(const std::vector<std::pair<std::string, std::string>>& records,
                             const std::vector<std::pair<std::string, std::string>>& rows, bool forTransport);
  // Every record still in the journal, oldest first.
  std::vector<std::pair<std::string, std::string>> journal() const;
  // The number of the last record appended (0 when none ever was).
  std::int64_t journalSeq() const;
  // Companies changed on this device and not yet written to the transport, with the number of their last change.
  std::map<std::string, std::int64_t> transportPending() const;
  // These companies reached the transport as they were at change `upTo`.
  void clearTransportPending(const std::vector<std::string>& ids, std::int64_t upTo);
  void remove(std::string_view key);
  std::vector<std::string> keys(std::string_view prefix = {}) const;

  // Per-device settings. Failures are ignored: a read gives nullopt, a write returns false.
  std::optional<std::string> setting(std::string_view key) const noexcept;
  bool setSetting(std::string_view key, std::string_view value) noexcept;
  bool removeSetting(std::string_view key) noexcept;
  std::vector<std::pair<std::string, std::string>> settings() const noexcept;

 private:
  DeviceStore(std::filesystem::path path, sqlite3* db);
  void exec(const char* sql) const;
  std::optional<std::string> getFrom(const char* table, std::string_view key) const;
  std::optional<std::string> readValue(std::string_view key) const;
  void migrateKeyValueTable();
  void readSchema();
  void putInto(const char* table, const std::vector<std::pair<std::string, std::string>>& items,
               const std::vector<std::string>& removed = {}, std::int64_t journalUpTo = 0);
  void writeRows(const char* table, const std::vector<std::pair<std::string, std::string>>& items);
  void removeFrom(const char* table, std::string_view key);

  std::filesystem::path path_;
  sqlite3* db_;
  std::int64_t journalSeq_ = 0;  // under mutex_
  bool journalTables_ = false;   // false only when a full disk kept them from being created
  mutable std::mutex mutex_;  // one connection, used by one thread at a time
};

// Where the device store lives when --data is not given: $XDG_DATA_HOME/corvanel, else
// ~/.local/share/corvanel.
std::filesystem::path defaultDataDir();

}  // namespace corvanel::store
