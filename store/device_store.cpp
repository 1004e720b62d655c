/*
 * Keeps keys, settings and the change journal in one SQLite database over a single connection, and
 * turns SQLite's failures into StoreError. open() prepares the file and its tables before anyone
 * shares the store, so it takes no lock; later calls hold mutex_ while they use the connection.
 * That mutex is not recursive: exec, readValue and writeRows expect their caller to have it, and
 * must not call a method that locks. A change is first numbered by appendJournal; putAndRemove
 * later writes its rows and drops the journal records they cover, and clearTransportPending does
 * the like for companies that reached the transport.
 */
#include "store/device_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace corvanel::store {

namespace {

// A disk with (almost) no room left: SQLite then often says only "disk I/O error".
bool diskFullAt(const char* file) {
  // SQLite gives a null or empty name for a database that has no file, and there is then no disk
  // to measure.
  if (!file || !*file) return false;
  struct statvfs st {};
  if (::statvfs(std::filesystem::path(file).parent_path().c_str(), &st) != 0) return false;
  // f_bavail counts the blocks an ordinary user may still take, in units of f_frsize. With
  // 4096-byte blocks, 15 left make 61440 bytes, under the 65536 limit, so the disk counts as full;
  // 16 left do not.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < 64 * 1024;
}

// Sorts an SQLite code into the four kinds callers can act on. The low byte is the primary code:
// an extended code such as 778 (a failed write) gives 778 & 0xFF = 10, SQLITE_IOERR. That one is
// checked against the free space first, so a full disk is reported as full even when SQLite only
// speaks of I/O. db may be null when opening failed; the text then comes from the code alone.
StoreError errorFrom(sqlite3* db, int rc, const char* what) {
  int primary = rc & 0xFF;
  if (primary == SQLITE_IOERR && db && diskFullAt(sqlite3_db_filename(db, "main"))) primary = SQLITE_FULL;
  const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (primary == SQLITE_FULL)
    return StoreError(StoreError::Kind::full, "Le disque est plein : l'enregistrement n'a pas pu se faire.");
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
    return StoreError(StoreError::Kind::corrupt,
                      std::string("La base de l'appareil est illisible (") + what + " : " + detail + ").");
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    return StoreError(StoreError::Kind::busy, "La base de l'appareil est occupée par un autre programme.");
  return StoreError(StoreError::Kind::io, std::string("Erreur de la base de l'appareil (") + what + " : " + detail + ").");
}

// Owns one prepared statement and finalizes it on every way out, exceptions included. Parameters
// are numbered from 1 and columns from 0, as in SQLite. When preparation fails the destructor does
// not run, but SQLite has left stmt_ null, so nothing leaks.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) throw errorFrom(db, rc, "préparation");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the text may go away before step().
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw errorFrom(db_, rc, "paramètre");
  }
  void bindInt(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) throw errorFrom(db_, rc, "paramètre");
  }
  // true while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw errorFrom(db_, rc, "lecture ou écriture");
  }
  // Needed between two uses in a loop: SQLite refuses to bind on a statement that has been stepped
  // and not reset. Clearing the bindings also lets go of the copied values, which can be large.
  // The result of sqlite3_reset only repeats a failure that step() has already thrown.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string column(int i) const {
    // The text is asked for before its size, so the byte count is that of the UTF-8 form. Taking
    // the size from SQLite keeps zero bytes inside a value; an SQL NULL becomes an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Only these two names ever reach the SQL text; keys and values are always bound parameters.
bool knownTable(const char* t) { return std::string_view(t) == "kv" || std::string_view(t) == "settings"; }

}  // namespace

std::filesystem::path defaultDataDir() {
  // A relative path is ignored: /data gives /data/corvanel, while "data" or an empty value falls
  // through to HOME. Without HOME either, the place depends on the directory the program was
  // started from.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "corvanel";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "corvanel";
  return std::filesystem::current_path() / "corvanel-data";
}

std::unique_ptr<DeviceStore> DeviceStore::open(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    throw StoreError(StoreError::Kind::io, "Impossible de créer le dossier des données " + dir.string() + " : " + ec.message());
  ::chmod(dir.c_str(), 0700);
  const auto file = dir / kFileName;
  // Create the file with its final mode before SQLite opens it; the -wal and -shm files inherit it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw StoreError(StoreError::Kind::io, "Impossible d'ouvrir " + file.string() + ".");
  ::fchmod(fd, 0600);
  ::close(fd);

  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: the file exists by now, and SQLite takes an empty file as a new
  // database.
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. The error is built first
    // because its text is read from that connection, which must still be closed.
    StoreError err = errorFrom(db, rc, "ouverture");
    sqlite3_close(db);
    throw err;
  }
  // From here the store owns the connection, so a throw below closes it through the destructor.
  std::unique_ptr<DeviceStore> store(new DeviceStore(file, db));
  // Set before the first command, so that a lock held by another process is waited for up to 5
  // seconds before it becomes Kind::busy.
  sqlite3_busy_timeout(db, 5000);
  try {
    store->exec("PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at each commit; with less, a change already acknowledged
    // could be lost in a power cut. The setting belongs to the connection, hence its place in
    // open().
    store->exec("PRAGMA synchronous=FULL");
    store->migrateKeyValueTable();
    store->exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID");
    // AUTOINCREMENT: a record's number is never given again once the journal was emptied.
    store->exec("CREATE TABLE IF NOT EXISTS journal (seq INTEGER PRIMARY KEY AUTOINCREMENT, session TEXT NOT NULL, record TEXT NOT NULL)");
    store->exec("CREATE TABLE IF NOT EXISTS transport_pending (session TEXT PRIMARY KEY, seq INTEGER NOT NULL) WITHOUT ROWID");
    store->readSchema();
  } catch (const StoreError& e) {
    // A full disk still lets the books be read: every write then says the disk is full. The shared memory
    // of the WAL cannot grow there, so this connection keeps it in its own memory (exclusive locking).
    if (e.kind() != StoreError::Kind::full) throw;
    sqlite3_close_v2(store->db_);
    // Cleared so that the destructor cannot close the old connection again if the reopening
    // throws.
    store->db_ = nullptr;
    db = nullptr;
    const int again = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Handed over before the result is checked, so that a connection that failed to open is closed
    // too.
    store->db_ = db;
    if (again != SQLITE_OK) throw errorFrom(db, again, "ouverture");
    sqlite3_busy_timeout(db, 5000);
    // Must come before the first read: SQLite settles how it shares the WAL index when it first
    // touches the database.
    store->exec("PRAGMA locking_mode=EXCLUSIVE");
    store->readSchema();
    std::cerr << "[corvanel] disque plein : les livres sont lus, aucune modification ne peut être enregistrée" << std::endl;
  }
  // sqlite_sequence exists only once an AUTOINCREMENT table was created, hence the test. It
  // remembers the highest number even after the records are deleted: with 1 to 5 appended and then
  // cleared, a new run starts from 5 and its next record is 6.
  if (store->journalTables_) {
    Statement st(db, "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'journal'), 0)");
    if (st.step()) store->journalSeq_ = st.integer(0);
  }
  return store;
}

DeviceStore::DeviceStore(std::filesystem::path path, sqlite3* db) : path_(std::move(path)), db_(db) {}

// Both tables must be there: with only one, the count is 1 and the journal is treated as absent,
// so reads of it return nothing instead of failing.
void DeviceStore::readSchema() {
  Statement st(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('journal', 'transport_pending')");
  journalTables_ = st.step() && st.integer(0) == 2;
}

// `kv` is an ordinary rowid table. It was first created WITHOUT ROWID, where a company's row (hundreds of MB
// for large books) sits in the key's own b-tree: SQLite then reads a whole overflowing row to compare keys,
// so every lookup and every save cost a full read of the largest companies. The rows are moved once, in one
// transaction; another process opening at the same time waits for it and finds the table moved.
void DeviceStore::migrateKeyValueTable() {
  // The write lock is taken before the schema is read, so two processes cannot both see the old
  // table and both move it. A failure here is outside the try, as there is no transaction to roll
  // back yet.
  exec("BEGIN IMMEDIATE");
  try {
    std::string sql;
    {
      // The inner block finalizes this query before the tables change: SQLite refuses DROP TABLE
      // while a read is still open on the connection.
      Statement st(db_, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'kv'");
      if (st.step()) sql = st.column(0);
    }
    if (sql.empty()) {
      exec("CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    } else if (sql.find("WITHOUT ROWID") != std::string::npos) {
      // The rows are filled in under a passing name, then the table takes the old one. Its stored
      // SQL no longer says WITHOUT ROWID, so the next opening finds nothing to do.
      exec("CREATE TABLE kv_lignes (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
      exec("INSERT INTO kv_lignes(key, value) SELECT key, value FROM kv");
      exec("DROP TABLE kv");
      exec("ALTER TABLE kv_lignes RENAME TO kv");
    }
    exec("COMMIT");
  } catch (...) {
    // Called directly and not through exec(), which could throw: SQLite may already have rolled
    // back by itself, and the first error must be the one that reaches the caller.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A large value is read straight into its string (incremental I/O), not through SQLite's own copy of it.
std::optional<std::string> DeviceStore::readValue(std::string_view key) const {
  Statement st(db_, "SELECT rowid FROM kv WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  const std::int64_t rowid = st.integer(0);
  sqlite3_blob* blob = nullptr;
  // Incremental reading needs the rowid found above. If SQLite will not open the value this way,
  // the plain SELECT below reads it or throws the real error; closing a null blob does nothing.
  if (sqlite3_blob_open(db_, "main", "kv", "value", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    Statement plain(db_, "SELECT value FROM kv WHERE key = ?1");
    plain.bind(1, key);
    if (!plain.step()) return std::nullopt;
    return plain.column(0);
  }
  std::string out(static_cast<std::size_t>(sqlite3_blob_bytes(blob)), '\0');
  // An empty value comes back as an empty string, distinct from the nullopt of a missing key.
  const int rc = out.empty() ? SQLITE_OK : sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), 0);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) throw errorFrom(db_, rc, "lecture");
  return out;
}

DeviceStore::~DeviceStore() { sqlite3_close_v2(db_); }

void DeviceStore::exec(const char* sql) const {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  // The message can be freed at once: errorFrom takes its text from the connection.
  sqlite3_free(err);
  if (rc != SQLITE_OK) throw errorFrom(db_, rc, "commande");
}

// nullopt stands for a missing key and for an unknown table alike; a failed read throws.
std::optional<std::string> DeviceStore::getFrom(const char* table, std::string_view key) const {
  if (!knownTable(table)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (std::string_view(table) == "kv") return readValue(key);
  Statement st(db_, "SELECT value FROM settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.column(0);
}

// Opens no transaction of its own: putInto and appendJournal call it inside theirs, so the rows
// stand or fall with the rest. An existing key is updated in place, and if a key comes twice in
// items the last value stays.
void DeviceStore::writeRows(const char* table, const std::vector<std::pair<std::string, std::string>>& items) {
  Statement st(db_, std::string_view(table) == "kv"
                        ? "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"
                        : "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  for (const auto& [k, v] : items) {
    st.bind(1, k);
    st.bind(2, v);
    st.step();
    st.reset();
  }
}

// Writes come before removals, so a key present in both lists ends up removed. Any failure undoes
// the whole call.
void DeviceStore::putInto(const char* table, const std::vector<std::pair<std::string, std::string>>& items,
                          const std::vector<std::string>& removed, std::int64_t journalUpTo) {
  if (!knownTable(table)) return;
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    writeRows(table, items);
    if (!removed.empty()) {
      Statement del(db_, std::string_view(table) == "kv" ? "DELETE FROM kv WHERE key = ?1" : "DELETE FROM settings WHERE key = ?1");
      for (const auto& k : removed) {
        del.bind(1, k);
        del.step();
        del.reset();
      }
    }
    // Dropped in the same transaction as the rows that hold these changes, so a crash leaves
    // either the old rows with their records or the new rows without them. With journalUpTo 7 and
    // records 5 to 9, records 8 and 9 stay for a later save; 0 clears nothing.
    if (journalUpTo > 0) {
      Statement clear(db_, "DELETE FROM journal WHERE seq <= ?1");
      clear.bindInt(1, journalUpTo);
      clear.step();
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::int64_t DeviceStore::appendJournal(const std::vector<std::pair<std::string, std::string>>& records,
                                        const std::vector<std::pair<std::string, std::string>>& rows, bool forTransport) {
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    // Starts from the last number, which is what an empty list of records returns.
    std::int64_t seq = journalSeq_;
    {
      Statement add(db_, "INSERT INTO journal(session, record) VALUES(?1, ?2)");
      Statement mark(db_, "INSERT INTO transport_pending(session, seq) VALUES(?1, ?2) ON CONFLICT(session) DO UPDATE SET seq = excluded.seq");
      for (const auto& [id, text] : records) {
        add.bind(1, id);
        add.bind(2, text);
        add.step();
        add.reset();
        // seq is the table's INTEGER PRIMARY KEY, so the rowid just inserted is the record's
        // number.
        seq = sqlite3_last_insert_rowid(db_);
        // Each further record of a company raises its mark: records 11 and 13 for the same one
        // leave 13. A record with an empty id is journaled but marks no company.
        if (forTransport && !id.empty()) {
          mark.bind(1, id);
          mark.bindInt(2, seq);
          mark.step();
          mark.reset();
        }
      }
    }
    writeRows("kv", rows);
    exec("COMMIT");
    // Moved only after COMMIT, so a failed append leaves the last number as it was.
    journalSeq_ = seq;
    return seq;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<std::pair<std::string, std::string>> DeviceStore::journal() const {
  std::lock_guard lock(mutex_);
  // Without its table the query would throw, and the books could not be read on a full disk.
  if (!journalTables_) return {};
  Statement st(db_, "SELECT session, record FROM journal ORDER BY seq");
  std::vector<std::pair<std::string, std::string>> out;
  while (st.step()) out.emplace_back(st.column(0), st.column(1));
  return out;
}

std::int64_t DeviceStore::journalSeq() const {
  std::lock_guard lock(mutex_);
  return journalSeq_;
}

std::map<std::string, std::int64_t> DeviceStore::transportPending() const {
  std::lock_guard lock(mutex_);
  if (!journalTables_) return {};
  Statement st(db_, "SELECT session, seq FROM transport_pending");
  std::map<std::string, std::int64_t> out;
  while (st.step()) out[st.column(0)] = st.integer(1);
  return out;
}

// Only marks at or below upTo go. A company written as it was at change 10 but changed again at 12
// keeps its mark, so the later change still counts as waiting.
void DeviceStore::clearTransportPending(const std::vector<std::string>& ids, std::int64_t upTo) {
  // Spares a write transaction, with its lock, when there is nothing to clear.
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    Statement del(db_, "DELETE FROM transport_pending WHERE session = ?1 AND seq <= ?2");
    for (const auto& id : ids) {
      del.bind(1, id);
      del.bindInt(2, upTo);
      del.step();
      del.reset();
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A single DELETE is its own transaction in SQLite, so none is opened here. Removing a missing key
// is not an error.
void DeviceStore::removeFrom(const char* table, std::string_view key) {
  if (!knownTable(table)) return;
  std::lock_guard lock(mutex_);
  Statement st(db_, std::string_view(table) == "kv" ? "DELETE FROM kv WHERE key = ?1" : "DELETE FROM settings WHERE key = ?1");
  st.bind(1, key);
  st.step();
}

std::optional<std::string> DeviceStore::get(std::string_view key) const { return getFrom("kv", key); }
void DeviceStore::put(std::string_view key, std::string_view value) {
  putInto("kv", {{std::string(key), std::string(value)}});
}
void DeviceStore::putMany(const std::vector<std::pair<std::string, std::string>>& items) { putInto("kv", items); }
void DeviceStore::putAndRemove(const std::vector<std::pair<std::string, std::string>>& items,
                               const std::vector<std::string>& removed, std::int64_t journalUpTo) {
  putInto("kv", items, removed, journalUpTo);
}
void DeviceStore::remove(std::string_view key) { removeFrom("kv", key); }

std::vector<std::string> DeviceStore::keys(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  // A range on the primary key, not LIKE: "_" and "%" in a prefix stay literal.
  Statement st(db_, "SELECT key FROM kv WHERE key >= ?1 AND substr(key, 1, length(?1)) = ?1 ORDER BY key");
  // The first condition lets the index skip keys sorting before the prefix, the second keeps exact
  // beginnings: for "a_", "a_1" is kept, while "ab1" sorts after the prefix but is dropped.
  st.bind(1, prefix);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column(0));
  return out;
}

// The caller cannot tell a setting that was never made from one that could not be read. The catch
// is needed because an exception leaving a noexcept function ends the program.
std::optional<std::string> DeviceStore::setting(std::string_view key) const noexcept {
  try {
    return getFrom("settings", key);
  } catch (...) {
    return std::nullopt;
  }
}

// true means the value was committed; after false the previous value still stands.
bool DeviceStore::setSetting(std::string_view key, std::string_view value) noexcept {
  try {
    putInto("settings", {{std::string(key), std::string(value)}});
    return true;
  } catch (...) {
    return false;
  }
}

// Also true when the key was not there; false only when the deletion failed.
bool DeviceStore::removeSetting(std::string_view key) noexcept {
  try {
    removeFrom("settings", key);
    return true;
  } catch (...) {
    return false;
  }
}

// An empty list can mean no settings or a failed read; rows gathered before a failure are not
// returned.
std::vector<std::pair<std::string, std::string>> DeviceStore::settings() const noexcept {
  try {
    std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT key, value FROM settings ORDER BY key");
    std::vector<std::pair<std::string, std::string>> out;
    while (st.step()) out.emplace_back(st.column(0), st.column(1));
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace corvanel::store
