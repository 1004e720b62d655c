/*
 * Keeps each company as a JSON file in a folder that several programs may write to, and merges
 * their changes instead of overwriting them. load fills known_ with the state, stamp and signature
 * last seen per company. saveDirty then writes what differs from it, under a lock file per
 * company, while poll and applyRemote bring in what others wrote. Deletions go through a registry,
 * so a company merely missing from the local state keeps its file. Operations on this shared state
 * take mutex_, and the private helpers expect it to be held already.
 */
#include "store/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/date.hpp"
#include "store/merge.hpp"

namespace corvanel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kLeftoverAgeMillis = 60'000;  // a temporary file this old belongs to no live writer

// Real time, used where a moment is compared with file times, whatever clock the vault was given
// for its stamps. It is also the default lock clock.
std::int64_t wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An exhausted quota and a file over the size limit count as a full disk too, so all three reach
// saveDirty as Kind::full and set diskFull.
bool diskFullErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

// The error number is passed in rather than read from errno here, because callers run close or
// unlink first and those may change errno.
[[noreturn]] void fail(const std::string& what, const fs::path& p, int e) {
  std::string reason;
  if (diskFullErrno(e)) reason = "le disque est plein";
  else if (e == EACCES || e == EPERM) reason = "accès refusé";
  else if (e == EROFS) reason = "le support est en lecture seule";
  else if (e == ENOENT) reason = "dossier introuvable";
  else reason = "erreur système " + std::to_string(e);
  throw VaultError(diskFullErrno(e) ? VaultError::Kind::full : VaultError::Kind::io,
                   what + " " + p.string() + " : " + reason + ".");
}

// Syncing the folder makes a rename or an unlink itself durable, not just the file's bytes.
// Failure is ignored: the change is already visible by then.
void syncDir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// write may accept fewer bytes than asked, so the loop advances by what was taken and goes on. On
// false, errno still holds the cause for the caller. Empty text succeeds without a write.
bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Beside a lock dated in the future: when this machine first saw it ("{id}.lock.vu-{machine}").
constexpr const char* kSeenNoteInfix = ".vu-";

// The host name, computed once and reduced to characters fit for a file name: "poste 1.local"
// becomes "poste_1_local". A failing or empty host name gives "machine".
const std::string& machineTag() {
  static const std::string tag = [] {
    char host[256] = {};
    // One byte is held back from gethostname, so the zero-filled buffer stays terminated even when
    // a long name is cut.
    std::string t = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
    for (char& c : t)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    return t.empty() ? std::string("machine") : t;
  }();
  return tag;
}

// The process id keeps programs apart and the atomic counter keeps threads and successive calls
// apart: process 412 gets ".tmp-412-1", then ".tmp-412-2".
std::string tempSuffix() {
  static std::atomic<unsigned> counter{0};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

bool isTemporary(const std::string& name) {
  return name.find(".tmp-") != std::string::npos || (name.size() > 4 && name.ends_with(".tmp"));
}

// Missing, non-string and blank values all give nullopt, so a label of spaces is stored as null.
// For " 123 " the first kept index is 1 and the last is 3, so substr takes 3 characters.
std::optional<std::string> trimmedOrNull(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  return s;
}

// The role is not derived from the record and keeps its default.
SessionMeta metaOf(const Record& record, std::string updatedAt) {
  SessionMeta m;
  const Json& societe = record.get("societe");
  m.label = trimmedOrNull(societe, "denomination");
  m.siren = trimmedOrNull(societe, "siren");
  m.updatedAt = std::move(updatedAt);
  return m;
}

Json nullable(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// A missing or non-string member reads as empty text, so callers test for emptiness alone.
std::string textOf(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The state of a company file: an object, or JSON text holding one.
std::optional<Json> stateOf(const Json& file) {
  if (!file.is_object()) return std::nullopt;
  auto it = file.find("state_json");
  if (it == file.end()) return std::nullopt;
  // Both forms are accepted on reading; writeSession writes the object form.
  if (it->is_object()) return *it;
  if (it->is_string())
    if (auto p = json::parse(it->get<std::string>()); p && p->is_object()) return p;
  return std::nullopt;
}

}  // namespace

// ---- folder access ----

namespace vaultfs {

// nullopt means that the file does not exist, and nothing else. Any other failure throws, so that
// an existing header that cannot be read is not taken for a new vault by openLocked.
std::optional<std::string> readText(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("Lecture impossible de", p, errno);
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      fail("Lecture impossible de", p, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Writes a temporary file in the same folder, syncs it, then renames it over the target. A reader
// thus sees the old content or the new, never half of it, and a failure before the rename leaves
// the previous file as it was.
void writeText(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + tempSuffix();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("Écriture impossible de", p, errno);
  // The sync comes before the rename: otherwise a power cut could leave the final name on a file
  // whose bytes never reached the disk.
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail("Écriture impossible de", p, e);
  }
  // A failed close can report a late write error, so the rename is then skipped by the short
  // circuit.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), p.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    fail("Écriture impossible de", p, e);
  }
  syncDir(p.parent_path());
}

// A file already absent counts as removed, so a deletion can be repeated.
void remove(const fs::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) fail("Suppression impossible de", p, errno);
  syncDir(p.parent_path());
}

// A missing folder gives an empty list, since the iterator's error stops the loop. The names are
// sorted, and snapshotIfDue relies on that order to find the oldest copies.
std::vector<std::string> list(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void mkdirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("Création impossible du dossier", dir, ec.value());
}

std::optional<std::int64_t> mtimeMillis(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Identifies one version of a file without reading it, as inode:seconds.nanoseconds:size.
// writeText puts a new file in place each time, so the inode tends to differ even when the time
// and size agree.
std::optional<std::string> signature(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
         ":" + std::to_string(st.st_size);
}

// O_EXCL makes the test and the creation a single step: of two programs creating the same lock,
// one gets true and the other false. The text goes straight to the final name, because a rename
// would replace a lock held by someone else.
bool createExclusive(const fs::path& p, const std::string& text) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail("Création impossible de", p, errno);
  }
  const bool ok = writeAll(fd, text);
  const int e = errno;
  ::close(fd);
  // A half-written lock is removed, or it would keep others out until it went stale.
  if (!ok) {
    ::unlink(p.c_str());
    fail("Écriture impossible de", p, e);
  }
  return true;
}

}  // namespace vaultfs

// Reads the time as UTC and ignores what follows the milliseconds; without a fraction they are 0.
// "1970-01-02T00:00:01.250Z" gives 1 day + 1 s + 250 ms = 86401250.
std::optional<std::int64_t> parseIsoMillis(const std::string& iso) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  int n = 0;
  // %n stores how many characters were read and does not count among the conversions, hence 6 for
  // seven arguments. It tells where a fraction would begin.
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return std::nullopt;
  if (static_cast<std::size_t>(n) < iso.size() && iso[static_cast<std::size_t>(n)] == '.')
    std::sscanf(iso.c_str() + n + 1, "%3d", &ms);
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Refuses dates that do not exist, such as 30 February, before they are turned into days.
  if (!ymd.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86'400'000 + h * 3'600'000LL + mi * 60'000LL + s * 1000LL + ms;
}

// The id becomes a file name, so separators are excluded. Refusing a leading dot rules out ".."
// and hidden names, which load skips, and keeps a company's lock from sharing the name ".registre"
// with the registry's.
bool usableVaultId(const std::string& id) {
  if (id.empty() || id[0] == '.') return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '-';
  });
}

std::string unusableIdMessage(const std::string& id) {
  return "Identifiant de société inutilisable dans un coffre : « " + id + " »";
}

Json WriteReport::toJson() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["written"] = ecrites.size();
  j["ecrites"] = ecrites;
  j["deleted"] = supprimees.size();
  j["supprimees"] = supprimees;
  j["absencesIgnorees"] = absencesIgnorees;
  j["verrouilles"] = verrouilles;
  Json m = Json::object();
  // A null session is written as null, so the id still shows among the merged ones.
  for (const auto& [id, s] : merged) m[id] = s ? s->record.toJson() : Json(nullptr);
  j["merged"] = std::move(m);
  j["readOnly"] = readOnly;
  j["gone"] = gone;
  j["refuses"] = refuses;
  j["errors"] = errors;
  return j;
}

Json SessionMeta::toJson() const {
  return Json{{"label", nullable(label)}, {"siren", nullable(siren)}, {"updatedAt", updatedAt}, {"role", role}};
}

Json Vault::Status::toJson() const {
  return Json{{"racine", racine},
              {"derniereSauvegarde", nullable(derniereSauvegarde)},
              {"nbSauvegardes", nbSauvegardes},
              {"nbSocietes", nbSocietes}};
}

// ---- the vault ----

namespace {
constexpr const char* kVaultDir = "corvanel";
constexpr const char* kLocksDir = ".verrous";
}  // namespace

// Lock ages have their own clock, because they are compared with file times. root_ is built from
// the member folder_, as the parameter has been moved from by then, so folder_ must be declared
// before root_.
Vault::Vault(fs::path folder, std::function<std::int64_t()> clock, std::function<std::int64_t()> lockClock)
    : folder_(std::move(folder)),
      root_(folder_ / kVaultDir),
      clock_(std::move(clock)),
      lockClock_(lockClock ? std::move(lockClock) : std::function<std::int64_t()>(wallMillis)) {}

std::vector<fs::path> Vault::hiddenFolders(const fs::path& folder) { return {folder / kVaultDir / kLocksDir}; }

// Compares whole path components: "a/../b" is refused, while a name such as "a..b" passes.
fs::path Vault::path(const std::string& relative) const {
  for (const auto& part : fs::path(relative))
    if (part == "..") throw VaultError(VaultError::Kind::io, "Chemin hors du coffre : " + relative);
  return root_ / relative;
}

void Vault::open() {
  std::lock_guard lock(mutex_);
  openLocked();
}

// Opens or creates the vault; the caller holds mutex_. It can be run again on an open vault, since
// existing folders are accepted and an existing header is not rewritten.
void Vault::openLocked() {
  if (folder_.empty()) throw VaultError(VaultError::Kind::refused, "Aucun dossier de coffre choisi.");
  // The header is checked before anything is created: a vault we refuse is left exactly as it was.
  if (const auto text = vaultfs::readText(path("coffre.json"))) {
    const auto header = json::parse(*text);
    if (!header || !header->is_object())
      throw VaultError(VaultError::Kind::refused,
                       "Le fichier coffre.json est illisible : ce dossier ne peut pas être ouvert sans risque.");
    // A header without a numeric version is accepted; a version equal to ours or lower is too.
    if (auto v = header->find("coffreVersion"); v != header->end() && v->is_number() && v->get<double>() > kVaultVersion)
      throw VaultError(VaultError::Kind::refused, "Ce coffre a été écrit par une version plus récente de corvanel (format " +
                                                      json::stringify(*v) + "). Mettez l'application à jour avant de l'ouvrir.");
    vaultfs::mkdirs(path("societes"));
    vaultfs::mkdirs(path(kLocksDir));
  } else {
    vaultfs::mkdirs(path("societes"));
    vaultfs::mkdirs(path(kLocksDir));
    Json header = Json::object();
    header["coffreVersion"] = kVaultVersion;
    header["schemaVersion"] = Workspace::kSchemaVersion;
    header["cree"] = date::isoTimestamp(clock_());
    // The header is written last. If creation stops halfway, the next opening finds no header and
    // goes through the same steps again.
    vaultfs::writeText(path("coffre.json"), json::stringify(header, {2, false}));
  }
  // Temporary files of a writer that died: never read, removed once surely abandoned.
  const std::int64_t now = wallMillis();
  for (const char* dir : {"", "societes", kLocksDir, "Sauvegardes"})
    for (const auto& name : vaultfs::list(root_ / dir))
      if (const auto at = name.find(std::string(".lock") + kSeenNoteInfix); at != std::string::npos) {
        // The note of a lock that is gone.
        std::error_code ec;
        // Adding 5 keeps ".lock" in the name: in "acme.lock.vu-poste" the match is at 4, so the
        // first 9 characters give "acme.lock". The note goes only when that lock is surely absent,
        // not when the check itself failed.
        if (!fs::exists(root_ / dir / name.substr(0, at + 5), ec) && !ec) fs::remove(root_ / dir / name, ec);
      } else if (isTemporary(name)) {
        const fs::path p = root_ / dir / name;
        const auto mt = vaultfs::mtimeMillis(p);
        // A younger file may belong to a writer about to rename it. One dated in the future has a
        // negative age and stays as well.
        if (mt && now - *mt > kLeftoverAgeMillis) {
          std::error_code ec;
          fs::remove(p, ec);
          std::cerr << "[coffre] fichier temporaire abandonné retiré : " << p.string() << std::endl;
        }
      }
}

// Starts known_ afresh and reads every company file. One with unusable content goes to `unopened`
// with a reason and the others still load; it stays out of known_, so saveDirty does not report it
// as absent.
Vault::Loaded Vault::load(const SessionNormaliser& normalise) {
  std::lock_guard lock(mutex_);
  openLocked();
  // Kept for later: states that other programs write must pass through the same normalisation
  // before they are merged.
  normalise_ = normalise;
  known_.clear();
  Loaded out;
  for (const auto& name : vaultfs::list(path("societes"))) {
    // Temporary files and contents set aside as ".json.illisible-…" do not end in ".json", so they
    // are passed over here.
    if (!name.ends_with(".json") || name[0] == '.') continue;
    const std::string stem = name.substr(0, name.size() - 5);
    const auto text = vaultfs::readText(path("societes/" + name));
    const auto file = text ? json::parse(*text) : std::nullopt;
    if (!file || !file->is_object()) {
      std::cerr << "[coffre] " << name << " illisible (JSON invalide) — société ignorée." << std::endl;
      out.unopened.emplace_back(stem, "fichier illisible (JSON invalide)");
      continue;
    }
    // The id inside the file wins over the file name, which serves when the file gives none.
    std::string id = textOf(*file, "id");
    if (id.empty()) id = stem;
    if (!usableVaultId(id)) {
      out.unopened.emplace_back(stem, unusableIdMessage(id));
      continue;
    }
    // Loading a newer format would lead to writing it back in ours, so such a file is left closed.
    if (auto v = file->find("schema_version"); v != file->end() && v->is_number() && v->get<double>() > Workspace::kSchemaVersion) {
      out.unopened.emplace_back(id, "écrite par une version plus récente de corvanel");
      continue;
    }
    auto state = stateOf(*file);
    auto normalised = state ? normalise(id, std::move(*state)) : std::nullopt;
    if (!normalised) {
      out.unopened.emplace_back(id, "contenu illisible");
      continue;
    }
    auto session = std::make_shared<const Session>(Session{id, std::move(*normalised)});
    const std::string updatedAt = textOf(*file, "updated_at");
    // The merge base is the state as installed, so that normalisation alone never counts as a local change.
    known_[id] = Known{updatedAt, session, session, metaOf(session->record, updatedAt),
                       vaultfs::signature(path("societes/" + name))};
    // The caller gets the very pointer kept in known_ as `last`. saveDirty compares pointers, so a
    // company handed back untouched is not written.
    out.sessions.push_back(std::move(session));
  }
  return out;
}

// A missing or malformed registry reads as no deletions, and entries that are not text are
// skipped. A file that exists but cannot be read throws.
std::set<std::string> Vault::readRegistry() {
  std::set<std::string> ids;
  const auto text = vaultfs::readText(path("suppressions.json"));
  const auto parsed = text ? json::parse(*text) : std::nullopt;
  if (parsed && parsed->is_object())
    if (auto it = parsed->find("ids"); it != parsed->end() && it->is_array())
      for (const auto& v : *it)
        if (v.is_string()) ids.insert(v.get<std::string>());
  return ids;
}

// Replaces the whole list, so whoever changes it must hold the ".registre" lock from the read to
// this write, or another program's mark could be lost.
void Vault::writeRegistry(const std::set<std::string>& ids) {
  Json j = Json::object();
  j["ids"] = Json(std::vector<std::string>(ids.begin(), ids.end()));
  j["maj"] = date::isoTimestamp(clock_());
  vaultfs::writeText(path("suppressions.json"), json::stringify(j, {2, false}));
}

// Takes `id` out of the registry under the registry's lock; false when the lock is held elsewhere or the id
// was not there. The caller holds mutex_.
bool Vault::unmark(const std::string& id) {
  if (!takeLock(".registre")) return false;
  // Gives the lock back on every way out, exceptions included.
  struct Release {
    Vault* v;
    ~Release() { v->releaseLock(".registre"); }
  } release{this};
  auto ids = readRegistry();
  if (!ids.erase(id)) return false;
  writeRegistry(ids);
  return true;
}

// Records that a company is to be deleted; the file itself goes at the next saveDirty. False means
// the mark was not recorded, and saveDirty would then treat the company as merely absent and keep
// its file.
bool Vault::markDeletion(const std::string& id) {
  std::lock_guard lock(mutex_);
  try {
    // The locks folder may not exist yet if the vault was never opened, and the lock could not be
    // created without it.
    vaultfs::mkdirs(path(kLocksDir));
    if (!takeLock(".registre")) throw VaultError(VaultError::Kind::io, "registre occupé par un autre programme");
    struct Release {
      Vault* v;
      ~Release() { v->releaseLock(".registre"); }
    } release{this};
    auto ids = readRegistry();
    ids.insert(id);
    writeRegistry(ids);
    return true;
  } catch (const VaultError& e) {
    std::cerr << "[coffre] registre de suppressions non rangé : " << e.what() << std::endl;
    return false;
  }
}

// False also covers an id that was not marked, as well as a lock held elsewhere or a failed write.
bool Vault::forgetDeletion(const std::string& id) {
  std::lock_guard lock(mutex_);
  try {
    return unmark(id);
  } catch (const VaultError& e) {
    std::cerr << "[coffre] registre de suppressions non rangé : " << e.what() << std::endl;
    return false;
  }
}

std::set<std::string> Vault::pendingDeletions() {
  std::lock_guard lock(mutex_);
  try {
    return readRegistry();
  } catch (const VaultError&) {
    return {};
  }
}

// Decides whether a lock was abandoned. A lock dated in the past is judged by its file time; one
// dated ahead is timed from when this machine first saw it, otherwise a clock far ahead would keep
// it alive for as long as the gap lasts.
bool Vault::lockIsStale(const std::string& name, const fs::path& lock) {
  const auto mt = vaultfs::mtimeMillis(lock);
  if (!mt) return true;  // gone meanwhile
  const std::int64_t now = lockClock_();
  if (*mt <= now) return now - *mt > kLockStaleMillis;
  // Dated ahead of this machine's clock (another machine's clock is ahead, or ours went back): its age is
  // counted on our own clock from the moment we first saw that very file. The moment is noted beside the
  // lock, per machine, so that short-lived programs of this machine count from the same moment.
  const std::string sig = vaultfs::signature(lock).value_or("");
  const fs::path note = lock.string() + kSeenNoteInfix + machineTag();
  std::optional<std::int64_t> since;
  if (auto it = futureLocks_.find(name); it != futureLocks_.end() && it->second.first == sig) since = it->second.second;
  try {
    if (const auto text = vaultfs::readText(note))
      if (const auto j = json::parse(*text); j && j->is_object() && textOf(*j, "verrou") == sig)
        if (auto v = j->find("vuLe"); v != j->end() && v->is_number())
          since = since ? std::min(*since, v->get<std::int64_t>()) : v->get<std::int64_t>();
  } catch (const VaultError&) {
  }
  // The count starts now if the lock was never seen, or if the noted moment is itself ahead of our
  // clock, which happens when that clock went back. A lock first seen at T is stale once now
  // exceeds T + kLockStaleMillis.
  if (!since || *since > now) {
    futureLocks_[name] = {sig, now};
    try {
      vaultfs::writeText(note, json::stringify(Json{{"verrou", sig}, {"vuLe", now}}));
    } catch (const VaultError&) {
      // Counted from memory alone.
    }
    return false;
  }
  futureLocks_[name] = {sig, *since};
  return now - *since > kLockStaleMillis;
}

// Tries at once and never waits: false means someone else holds the lock, and the caller decides
// what to do.
bool Vault::takeLock(const std::string& name) {
  const fs::path p = path(std::string(kLocksDir) + "/" + name + ".lock");
  // The content is informative; staleness is judged by the file's time and signature.
  const std::string content = json::stringify(Json{{"pris", date::isoTimestamp(wallMillis())}});
  if (vaultfs::createExclusive(p, content)) return true;
  if (!lockIsStale(name, p)) return false;
  // Stale (or gone meanwhile): taken over, once.
  std::error_code ec;
  fs::remove(p, ec);
  if (futureLocks_.erase(name)) fs::remove(p.string() + kSeenNoteInfix + machineTag(), ec);
  // Another program may have taken the lock between the removal and this line; the exclusive
  // creation then returns false.
  return vaultfs::createExclusive(p, content);
}

// Errors are swallowed because this runs from destructors, possibly while an exception is under
// way. A lock that could not be removed ends up stale and is taken over.
void Vault::releaseLock(const std::string& name) {
  std::error_code ec;
  fs::remove(path(std::string(kLocksDir) + "/" + name + ".lock"), ec);
}

// A company without a merge base is merged against an empty record. That record is static, so the
// returned reference stays valid.
const Record& Vault::baseOf(const Known& k) {
  static const Record none;
  return k.base ? k.base->record : none;
}

std::string Vault::freshStamp(const std::string& after) const {
  // Strictly later than what the file holds, so that another writer always sees a change.
  std::int64_t now = clock_();
  // If the file says 10.500 s and our clock 10.200 s, the stamp becomes 10.501 s. A stamp that
  // cannot be parsed leaves the clock's time as it is.
  if (const auto prev = parseIsoMillis(after); prev && *prev >= now) now = *prev + 1;
  return date::isoTimestamp(now);
}

std::optional<Json> Vault::normaliseRemote(const std::string& id, const Json& file) const {
  auto state = stateOf(file);
  if (!state) return std::nullopt;
  // Before the first load there is no normaliser, and the state is used as read.
  if (!normalise_) return state;
  return normalise_(id, std::move(*state));
}

// Writes one company under its lock: reads the file again, merges if another writer changed it,
// writes, then updates known_. The read must happen under the lock, or a change made between the
// read and the write would be lost.
void Vault::writeSession(const SessionPtr& s, WriteReport& report) {
  const std::string& id = s->id;
  const std::string rel = "societes/" + id + ".json";
  if (!takeLock(id)) {
    // known_ is left alone, so the company still counts as changed and the next saveDirty tries
    // again.
    report.verrouilles.push_back(id);
    return;
  }
  struct Release {
    Vault* v;
    const std::string& id;
    ~Release() { v->releaseLock(id); }
  } release{this, id};

  // A company not seen before gets an empty entry. If a stamped file already exists for it, the
  // stamps differ and its content is merged.
  Known& k = known_[id];
  SessionPtr toWrite = s;
  std::string fileStamp;
  if (const auto text = vaultfs::readText(path(rel))) {
    const auto file = json::parse(*text);
    if (!file || !file->is_object()) {
      // Never written over unseen: the unreadable content is kept beside it.
      vaultfs::writeText(path("societes/" + id + ".json.illisible-" + std::to_string(clock_())), *text);
    } else {
      fileStamp = textOf(*file, "updated_at");
      // An equal stamp means that the file still holds what we last read or wrote, so it can be
      // replaced without a merge.
      if (fileStamp != k.updatedAt) {
        if (const auto remote = normaliseRemote(id, *file)) {
          toWrite = std::make_shared<const Session>(Session{id, merge::session(baseOf(k), s->record, Record(*remote))});
          // The caller has to take up this merged session. Its own older pointer would count as a
          // change at the next save and, the stamps then being equal, would be written without
          // what the other writer added.
          report.merged[id] = toWrite;
        }
      }
    }
  }
  // ISO stamps of the same form sort as text in time order, so max gives the later one; an empty
  // stamp sorts first.
  const std::string stamp = freshStamp(std::max(fileStamp, k.updatedAt));
  SessionMeta meta = metaOf(toWrite->record, stamp);
  Json file = Json::object();
  file["id"] = id;
  file["label"] = nullable(meta.label);
  file["siren"] = nullable(meta.siren);
  file["schema_version"] = Workspace::kSchemaVersion;
  file["updated_at"] = stamp;
  file["state_json"] = toWrite->record.toJson();
  vaultfs::writeText(path(rel), json::stringify(file, {2, false}));
  // Reached once the write has succeeded: after an exception known_ still describes the earlier
  // file, and the company remains to be written.
  k.updatedAt = stamp;
  k.base = toWrite;
  k.last = toWrite;
  k.meta = std::move(meta);
  // Taken after our own write, so that poll does not report it as someone else's change.
  k.polled = vaultfs::signature(path(rel));
  report.ecrites.push_back(id);
}

// Brings the folder in line with the given sessions: deletes the marked companies, reports the
// unmarked absent ones and writes the changed ones. A failure is noted for its company and the
// rest go on, but a header or registry problem stops everything before any company is touched.
WriteReport Vault::saveDirty(const std::vector<SessionPtr>& sessions) {
  std::lock_guard lock(mutex_);
  WriteReport report;
  auto recordError = [&](const std::string& id, const VaultError& e) {
    report.errors.push_back(id + ": " + e.what());
    if (e.kind() == VaultError::Kind::full) report.diskFull = true;
  };
  std::set<std::string> pending;
  try {
    // The header again: a vault replaced meanwhile by a newer or broken one is not written to.
    if (const auto text = vaultfs::readText(path("coffre.json"))) {
      const auto header = json::parse(*text);
      if (!header || !header->is_object() ||
          (header->contains("coffreVersion") && (*header)["coffreVersion"].is_number() &&
           (*header)["coffreVersion"].get<double>() > kVaultVersion))
        throw VaultError(VaultError::Kind::refused, "Le fichier coffre.json a changé : ce dossier n'est plus écrit.");
    } else {
      openLocked();
    }
    pending = readRegistry();
  } catch (const VaultError& e) {
    recordError("coffre", e);
    report.ok = false;
    return report;
  }
  std::map<std::string, SessionPtr> given;
  // If an id is given twice, the later session replaces the earlier one.
  for (const auto& s : sessions) given[s->id] = s;
  // The union of marked, given and known ids, copied so that known_ can lose entries during the
  // loop.
  std::set<std::string> ids = pending;
  for (const auto& [id, s] : given) ids.insert(id);
  for (const auto& [id, k] : known_) ids.insert(id);

  for (const auto& id : ids) {
    try {
      // A company marked for deletion but present again (its deletion undone, or imported back) is kept:
      // its mark goes, and it is written below like any other.
      if (pending.count(id) && given.count(id) && unmark(id)) pending.erase(id);
      if (pending.count(id)) {
        if (!usableVaultId(id)) continue;
        const fs::path p = path("societes/" + id + ".json");
        vaultfs::remove(p);
        // Reading back confirms that the file is gone. If it is still there, the mark stays and
        // the next save tries again.
        if (vaultfs::readText(p)) {
          report.errors.push_back(id + ": suppression sans effet : " + p.string() + " est toujours dans le coffre.");
          continue;
        }
        known_.erase(id);
        // The mark goes after the file: if this step fails, the next save just deletes an absent
        // file, which is accepted.
        unmark(id);
        report.supprimees.push_back(id);
        continue;
      }
      auto g = given.find(id);
      if (g == given.end()) {
        report.absencesIgnorees.push_back(id);
        // The warning is printed once per company for the life of this vault, while the report
        // lists the absence at each save.
        if (warnedAbsent_.insert(id).second)
          std::cerr << "[coffre] société " << id
                    << " absente de l'état local SANS suppression déclarée : son fichier n'a PAS été retiré. Une "
                       "suppression voulue passe par marquerSuppressionSociete(driver, id)."
                    << std::endl;
        continue;
      }
      auto k = known_.find(id);
      // Sessions are const and shared, so a change means a new pointer; comparing pointers avoids
      // comparing whole records.
      if (k != known_.end() && k->second.last == g->second) continue;
      if (!usableVaultId(id)) {
        report.errors.push_back(id + ": " + unusableIdMessage(id));
        continue;
      }
      writeSession(g->second, report);
    } catch (const VaultError& e) {
      recordError(id, e);
    }
  }
  // Companies skipped because of a busy lock do not make the save fail; they appear in
  // `verrouilles`.
  report.ok = report.errors.empty();
  return report;
}

// Returns the file's content when its signature has changed since the last look, which spares
// reading unchanged files. A missing file, unusable id or invalid JSON gives nullopt, so a
// deletion is not reported here. The result is meant for applyRemote.
std::optional<Json> Vault::poll(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!usableVaultId(id)) return std::nullopt;
  const fs::path p = root_ / "societes" / (id + ".json");
  const auto sig = vaultfs::signature(p);
  Known& k = known_[id];
  if (!sig || sig == k.polled) return std::nullopt;
  // Noted before the read, so one version of the file is handed out once at most.
  k.polled = sig;
  try {
    const auto text = vaultfs::readText(p);
    return text ? json::parse(*text) : std::nullopt;
  } catch (const VaultError&) {
    return std::nullopt;
  }
}

// Merges a file read from the vault into the local session and returns what should replace it.
// nullopt means nothing to take: no stamp, a stamp already known, or no usable state.
std::optional<SessionPtr> Vault::applyRemote(const std::string& id, const Json& file, const SessionPtr& local) {
  std::lock_guard lock(mutex_);
  const std::string stamp = textOf(file, "updated_at");
  Known& k = known_[id];
  if (stamp.empty() || stamp == k.updatedAt) return std::nullopt;
  const auto remote = normaliseRemote(id, file);
  if (!remote) return std::nullopt;
  auto theirs = std::make_shared<const Session>(Session{id, Record(std::move(*remote))});
  // Without a local session, theirs is taken as it is.
  auto merged = local ? std::make_shared<const Session>(Session{id, merge::session(baseOf(k), local->record, theirs->record)}) : theirs;
  k.updatedAt = stamp;
  // The base is their state, not the merged one, because that is what the file holds; whatever we
  // have on top still counts as a local change at the next merge.
  k.base = theirs;
  k.meta = metaOf(theirs->record, stamp);
  // Nothing of ours on top: the file already holds it, no need to write it back.
  if (merged == theirs || merged->record == theirs->record) k.last = merged;
  return merged;
}

// Writes all given sessions into one dated copy when the last is old enough, or at once when
// `force` is set. Returns its path, or nullopt when nothing was due or there is nothing to copy.
// Write errors are thrown to the caller.
std::optional<fs::path> Vault::snapshotIfDue(const std::vector<SessionPtr>& sessions, bool force) {
  std::lock_guard lock(mutex_);
  if (sessions.empty()) return std::nullopt;
  const std::int64_t now = clock_();
  Json header = Json::object();
  if (const auto text = vaultfs::readText(path("coffre.json")))
    if (auto h = json::parse(*text); h && h->is_object()) header = *h;
  if (!force)
    if (const auto last = parseIsoMillis(textOf(header, "derniereSauvegarde")); last && now - *last < kSnapshotEveryMillis)
      return std::nullopt;
  const std::string iso = date::isoTimestamp(now);
  std::string stamp = iso;
  // A stamp such as 2024-05-06T07:08:09.123Z becomes 2024-05-06T07-08-09-123Z: the name avoids
  // colons, and names still sort by date.
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::replace(stamp.begin(), stamp.end(), '.', '-');
  Json snap = Json::object();
  snap["schemaVersion"] = Workspace::kSchemaVersion;
  snap["exportedAt"] = iso;
  Json all = Json::object();
  for (const auto& s : sessions) all[s->id] = s->record.toJson();
  snap["sessions"] = std::move(all);
  vaultfs::mkdirs(path("Sauvegardes"));
  const fs::path target = path("Sauvegardes/coffre-" + stamp + ".json");
  vaultfs::writeText(target, json::stringify(snap, {2, false}));
  std::vector<std::string> snaps;
  for (const auto& name : vaultfs::list(path("Sauvegardes")))
    if (name.starts_with("coffre-") && name.ends_with(".json")) snaps.push_back(name);
  // Removes the oldest first: with 5 copies and a limit of 3, indexes 0 and 1 go. Adding on the
  // left rather than subtracting from size() avoids an unsigned wrap when there are fewer copies
  // than the limit.
  for (std::size_t i = 0; i + kSnapshotsKept < snaps.size(); ++i) vaultfs::remove(path("Sauvegardes/" + snaps[i]));
  if (!header.contains("coffreVersion")) header["coffreVersion"] = kVaultVersion;
  if (!header.contains("schemaVersion")) header["schemaVersion"] = Workspace::kSchemaVersion;
  // The date is recorded after the copy is written, so a failed copy stays due. The header's other
  // members are kept.
  header["derniereSauvegarde"] = iso;
  vaultfs::writeText(path("coffre.json"), json::stringify(header, {2, false}));
  return target;
}

// Reads without opening or creating anything: a missing folder counts zero files and an unreadable
// header leaves the date unset. Companies are counted by file name, so those that load refuses are
// included.
Vault::Status Vault::status() {
  std::lock_guard lock(mutex_);
  Status st;
  st.racine = folder_.string();
  try {
    if (const auto text = vaultfs::readText(path("coffre.json")))
      if (auto h = json::parse(*text); h && h->is_object())
        if (const std::string d = textOf(*h, "derniereSauvegarde"); !d.empty()) st.derniereSauvegarde = d;
  } catch (const VaultError&) {
  }
  for (const auto& name : vaultfs::list(root_ / "Sauvegardes"))
    if (name.starts_with("coffre-") && name.ends_with(".json")) ++st.nbSauvegardes;
  for (const auto& name : vaultfs::list(root_ / "societes"))
    if (name.ends_with(".json") && name[0] != '.') ++st.nbSocietes;
  return st;
}

// Empty text for a company without an entry in known_.
std::string Vault::knownVersion(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = known_.find(id);
  return it == known_.end() ? std::string() : it->second.updatedAt;
}

std::map<std::string, SessionMeta> Vault::allMeta() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, SessionMeta> out;
  for (const auto& [id, k] : known_)
    if (k.last) out[id] = k.meta;
  return out;
}

}  // namespace corvanel::store
