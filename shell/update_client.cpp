/*
 * Fetches the update manifest, the journal and the archive over HTTP, and replaces the program's
 * files with the archive's. checkForUpdate only reports what is offered and records when it
 * looked. installUpdate fetches the manifest afresh and goes through journal, manifest checks,
 * download and signature in that order, before installArchive touches the disk. installArchive
 * unpacks into a temporary folder inside the target, gives the old files a second name, then
 * renames the new ones into place and undoes the renames if one fails. Failures travel as Result
 * refusals, and a progress callback that returns false cancels.
 */
#include "shell/update_client.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvanel::shell {

namespace fs = std::filesystem;

namespace {

// These limits bound memory and disk use: 1 MiB for documents, 512 MiB for an archive, which is
// held in memory while it is verified, and 2 GiB for its unpacked content.
constexpr std::size_t kMaxDocumentBytes = 1 << 20;            // manifest, journal
constexpr std::size_t kMaxArchiveBytes = 512ull << 20;        // downloaded archive
constexpr std::uint64_t kMaxUnpackedBytes = 2048ull << 20;    // everything it unpacks to
constexpr int kMaxRedirects = 3;

std::string settingOrEnv(const store::DeviceStore& device, const char* variable, const char* key) {
  // The environment wins over the stored setting, but a blank variable counts as unset and lets
  // the setting through. An empty result means not configured.
  if (const char* env = std::getenv(variable))
    if (auto v = text::trim(env); !v.empty()) return v;
  if (auto v = device.setting(key)) return text::trim(*v);
  return {};
}

struct Address {
  bool https = false;
  std::string origin;  // scheme://host[:port]
  std::string path;    // from the first '/', query included
};

// An update must never travel in clear over the network.
std::optional<Address> parseUrl(std::string_view url) {
  auto a = url::parseOutside(url);
  if (!a) return std::nullopt;
  return Address{a->https, std::move(a->origin), a->path.empty() ? std::string("/") : std::move(a->path)};
}

// Where a redirect leads: absolute, or a path on the same origin. Never from https down to http.
std::optional<Address> redirected(const Address& from, const std::string& location) {
  std::optional<Address> to;
  // "//host/x" names another host, not a path on this origin, so it must not take this branch.
  if (location.starts_with("/") && !location.starts_with("//")) {
    to = Address{from.https, from.origin, location};
  } else {
    to = parseUrl(location);
  }
  if (to && from.https && !to->https) return std::nullopt;
  return to;
}

Refusal badAddress(const std::string& url) {
  return refuse("ADRESSE_REFUSEE", "L'adresse de mise à jour « " + url +
                                       " » doit commencer par https:// (http:// seulement sur cet ordinateur).");
}

std::string upperCode(std::string_view code) {
  std::string out;
  // Turns a journal code into the style of the other refusal codes: "version-absente" becomes
  // "VERSION_ABSENTE".
  for (char c : code) out += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

Refusal cancelled() { return refuse("MISE_A_JOUR_ANNULEE", "Mise à jour interrompue."); }

// ---- unpacking -------------------------------------------------------------------------------------------

// The relative path an archive member names, or nullopt when it is absolute or climbs out with "..".
std::optional<fs::path> memberPath(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return std::nullopt;
  fs::path out;
  size_t start = 0;
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Any ".." is refused, even in "a/../b", which would stay inside. "./bin//x" becomes "bin/x",
    // and "./" gives an empty path, which unpack accepts only for a folder.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Owns the folder from the moment path is set and deletes it with its content on every return.
// Errors are swallowed because a destructor has nobody to report them to.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// Closes the descriptor on every early return. A copy would close the same number twice, so keep
// it a local that is not copied.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Refusal unpackRefusal(const std::string& why) {
  return refuse("ARCHIVE_REFUSEE", "Archive de mise à jour refusée : " + why);
}

bool syncFolder(const fs::path& dir) {
  // A rename changes the folder, not the file, so syncing the folder is what makes the new name
  // last through a power cut.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return d.fd >= 0 && ::fsync(d.fd) == 0;
}

// Writes every regular file of the archive under `staging`, refusing anything else.
Result<std::vector<fs::path>> unpack(std::string_view bytes, const fs::path& staging) {
  ArchiveReader r;
  // Just gzip and tar are enabled, so libarchive rejects other formats at the open or at the first
  // header.
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_memory(r.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return unpackRefusal("ce n'est pas un fichier .tar.gz lisible.");
  std::vector<fs::path> files;
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    archive_entry* e = nullptr;
    const int h = archive_read_next_header(r.a, &e);
    if (h == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK stops the unpacking, libarchive's warnings included.
    if (h != ARCHIVE_OK) return unpackRefusal("ce n'est pas un fichier .tar.gz lisible.");
    const char* rawName = archive_entry_pathname(e);
    const std::string name = rawName ? rawName : "";
    const auto rel = memberPath(name);
    if (!rel) return unpackRefusal("le nom « " + name + " » sort du dossier du programme.");
    // A hard link has no file type of its own, so the type test below could take it for a regular
    // file.
    if (archive_entry_hardlink(e) || archive_entry_symlink(e))
      return unpackRefusal("« " + name + " » est un lien.");
    const auto type = archive_entry_filetype(e);
    // A folder that holds no file is therefore not installed; the others are created from the
    // paths of their files.
    if (type == AE_IFDIR) continue;  // folders come with their files
    if (type != AE_IFREG || rel->empty()) return unpackRefusal("« " + name + " » n'est pas un fichier ordinaire.");

    const fs::path dest = staging / *rel;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return unpackRefusal("« " + name + " » n'a pas pu être écrit (" + ec.message() + ").");
    // O_EXCL makes a repeated name fail with EEXIST instead of overwriting the first copy. The
    // file stays private to its owner until its final mode is set.
    Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0)
      return unpackRefusal(errno == EEXIST ? "« " + name + " » y figure deux fois."
                                           : "« " + name + " » n'a pas pu être écrit (" + std::strerror(errno) + ").");
    for (;;) {
      const la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return unpackRefusal("« " + name + " » est illisible.");
      // Counts the bytes really unpacked, over all files together and before they are written, so
      // the limit does not depend on sizes declared in the headers.
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxUnpackedBytes) return unpackRefusal("son contenu dépasse la taille admise.");
      // write may take fewer bytes than asked or be interrupted by a signal, so the rest is
      // offered again from done.
      for (la_ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.fd, buf.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return unpackRefusal("« " + name + " » n'a pas pu être écrit (" + std::strerror(errno) + ").");
        done += w;
      }
    }
    // Executable bits kept; never set-uid, never writable by others.
    const mode_t mode = (archive_entry_perm(e) & 0755) | 0600;
    // fchmod is not subject to the umask, unlike the mode given to open. For example 0777 becomes
    // 0755 and 0444 becomes 0644. The fsync comes before the later rename, so that a name in the
    // program's folder does not point to content still unwritten after a crash.
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0)
      return unpackRefusal("« " + name + " » n'a pas pu être écrit (" + std::strerror(errno) + ").");
    files.push_back(*rel);
  }
  if (files.empty()) return unpackRefusal("elle ne contient aucun fichier.");
  return files;
}

enum class Kind { missing, folder, other };
// lstat does not follow links, so a link to a folder is "other": installArchive refuses it where a
// folder is needed and replaces the link itself where a file is.
Kind kindOf(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return Kind::missing;
  return S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
}

}  // namespace

UpdateConfig updateConfig(const store::DeviceStore& device) {
  UpdateConfig c;
  c.endpoint = settingOrEnv(device, kEndpointVariable, kEndpointSetting);
  c.journal = settingOrEnv(device, kJournalVariable, kJournalSetting);
  c.publicKey = settingOrEnv(device, kPublicKeyVariable, kPublicKeySetting);
  return c;
}

Result<std::string> fetchBytes(const std::string& url, const UpdateConfig& config, std::size_t maxBytes,
                               const TransferProgress& progress) {
  auto address = parseUrl(url);
  if (!address) return badAddress(url);
  const auto seconds = [](std::chrono::milliseconds d) {
    // httplib takes seconds and microseconds apart: 2500 ms becomes {2, 500000}.
    return std::pair<time_t, time_t>{static_cast<time_t>(d.count() / 1000), static_cast<time_t>(d.count() % 1000 * 1000)};
  };
  // Hops 0 to 2 may follow a redirect and hop 3 may not, so at most four requests are sent.
  for (int hop = 0;; ++hop) {
    // A redirect can change the origin, and a client is tied to one, hence a new client for each
    // hop.
    httplib::Client client(address->origin);
    client.set_connection_timeout(seconds(config.connectTimeout).first, seconds(config.connectTimeout).second);
    client.set_read_timeout(seconds(config.readTimeout).first, seconds(config.readTimeout).second);
    client.set_write_timeout(seconds(config.readTimeout).first, seconds(config.readTimeout).second);
    // Redirects are followed by hand so that each Location passes through redirected(), which
    // refuses to go from https to http.
    client.set_follow_location(false);
    client.enable_server_certificate_verification(true);

    httplib::Request req;
    req.method = "GET";
    req.path = address->path;
    req.headers.emplace("Cache-Control", "no-cache, no-store");
    req.headers.emplace("Pragma", "no-cache");
    std::string received;
    int status = 0;
    std::uint64_t announced = 0;
    bool tooBig = false, stopped = false;
    // Runs once the headers are in and before the body, so an oversized file is refused without
    // downloading it. Without a Content-Length, announced stays 0 and the receiver below enforces
    // the limit.
    req.response_handler = [&](const httplib::Response& res) {
      status = res.status;
      if (status >= 200 && status < 300 && res.has_header("Content-Length")) {
        announced = std::strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10);
        if (announced > maxBytes) {
          tooBig = true;
          return false;
        }
      }
      return true;
    };
    std::size_t dropped = 0;
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
      // Bodies of redirects and errors are read and discarded so that the status can still be
      // handled below. From 1 MiB on the transfer is aborted, which then shows as a connection
      // error.
      if (status < 200 || status >= 300) return (dropped += n) < kMaxDocumentBytes;  // an error page: dropped
      // Tested before appending, so received does not grow past maxBytes.
      if (received.size() + n > maxBytes) {
        tooBig = true;
        return false;
      }
      received.append(data, n);
      if (progress && !progress(received.size(), announced)) {
        stopped = true;
        return false;
      }
      return true;
    };
    auto res = client.send(req);
    // Returning false from a callback makes send fail as well, so tooBig and stopped are looked at
    // before res; otherwise both would be reported as a server that does not answer.
    if (tooBig) return refuse("MISE_A_JOUR_TROP_VOLUMINEUSE", "Le fichier de mise à jour dépasse la taille admise.");
    if (stopped) return cancelled();
    if (!res)
      return refuse("MISE_A_JOUR_INJOIGNABLE",
                    "Le serveur de mise à jour ne répond pas (" + httplib::to_string(res.error()) + ").");
    // A 3xx answer without a Location falls through to the status error below.
    if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
      if (hop >= kMaxRedirects) return refuse("MISE_A_JOUR_INJOIGNABLE", "Le serveur de mise à jour redirige sans fin.");
      const std::string location = res->get_header_value("Location");
      address = redirected(*address, location);
      if (!address) return badAddress(location);
      continue;
    }
    if (res->status < 200 || res->status >= 300)
      return refuse("MISE_A_JOUR_INJOIGNABLE",
                    "Le serveur de mise à jour a répondu par une erreur (" + std::to_string(res->status) + ").");
    // The last report shows a full bar even when no length was announced. Its answer is not used,
    // as the transfer is already complete.
    if (progress) progress(received.size(), announced ? announced : received.size());
    return received;
  }
}

Result<Json> fetchManifest(const UpdateConfig& config) {
  if (config.endpoint.empty())
    return refuse("MISE_A_JOUR_NON_CONFIGUREE", "Aucun serveur de mise à jour n'est configuré.");
  auto body = fetchBytes(config.endpoint, config, kMaxDocumentBytes);
  if (!body) return body.refusal();
  auto j = json::parse(body.value());
  // Callers can rely on an object; whether it has a version is left to readManifest.
  if (!j || !j->is_object()) return refuse("MANIFESTE_ILLISIBLE", textOf(JournalOutcome::manifesteIllisible));
  return std::move(*j);
}

JournalDecision checkJournalOnline(const Json& manifest, const UpdateConfig& config) {
  // An empty journal address makes the check inactive, which counts as accepted, whereas a
  // configured journal that cannot be fetched does not. Capturing config by reference is fine
  // because checkJournal calls the function before it returns.
  return checkJournal(manifest, !config.journal.empty(), [&config]() -> std::optional<std::string> {
    auto body = fetchBytes(config.journal, config, kMaxDocumentBytes);
    if (!body) {
      std::cerr << "[maj] journal d'empreintes : " << body.refusal().message << std::endl;
      return std::nullopt;
    }
    return std::move(body).value();
  });
}

Json UpdateCheck::toJson(bool inShell) const {
  Json j = Json::object();
  j["courante"] = courante;
  j["controle"] = controle;
  // Without a completed check the update fields are left out altogether, so the reader must look
  // at "controle" first. A check that was not due and one that failed differ by "erreur".
  if (!controle) {
    if (!erreur.empty()) j["erreur"] = erreur;
    return j;
  }
  j["disponible"] = disponible;
  j["version"] = manifest.version;
  j["notes"] = manifest.notes;
  j["majeure"] = manifest.major;
  j["minFrom"] = manifest.minFrom.empty() ? Json(nullptr) : Json(manifest.minFrom);
  j["bloqueeMigration"] = bloqueeMigration;
  // A postponed version remains installable; reportee is reported separately.
  j["installable"] = inShell && disponible && !bloqueeMigration;
  j["reportee"] = reportee;
  return j;
}

UpdateCheck checkForUpdate(store::DeviceStore& device, const UpdateConfig& config, std::int64_t nowMillis,
                           bool force) {
  UpdateCheck c;
  c.courante = config.current;
  // With no server configured, or too soon after the last check, controle stays false and erreur
  // stays empty: this is not a failure.
  if (config.endpoint.empty() || !checkDue(device.setting(kLastCheckSetting), nowMillis, force)) return c;
  auto fetched = fetchManifest(config);
  Result<Manifest> manifest = fetched ? readManifest(fetched.value()) : Result<Manifest>(fetched.refusal());
  if (!manifest) {
    c.erreur = manifest.refusal().message;
    std::cerr << "[maj] contrôle impossible : " << c.erreur << std::endl;
    return c;
  }
  // The time is stored only after a manifest was read, so a failed check is tried again at the
  // next call instead of waiting six hours.
  device.setSetting(kLastCheckSetting, std::to_string(nowMillis));
  c.controle = true;
  c.manifestJson = std::move(fetched).value();
  c.manifest = std::move(manifest).value();
  c.disponible = compareVersions(c.manifest.version, config.current) > 0;
  // Blocked when the running version is below min_from: 1.9.0 against 1.10.0 is blocked, since 9 <
  // 10 as numbers.
  c.bloqueeMigration = !c.manifest.minFrom.empty() && compareVersions(config.current, c.manifest.minFrom) < 0;
  // The postponed version must match as text. A setting that is absent reads as "", which cannot
  // match because readManifest refuses an empty version.
  c.reportee = device.setting(kDismissedSetting).value_or("") == c.manifest.version;
  return c;
}

Result<Installed> installUpdate(const UpdateConfig& config, const fs::path& target, const InstallProgress& progress) {
  const auto report = [&progress](InstallStage s, std::uint64_t received, std::uint64_t total) {
    return !progress || progress(s, received, total);
  };
  // The manifest is fetched again rather than taken from checkForUpdate, so every condition is
  // tested below on the very manifest that gets installed.
  if (!report(InstallStage::verification, 0, 0)) return cancelled();
  auto fetched = fetchManifest(config);
  if (!fetched) return fetched.refusal();

  // The journal comes first: an update it refuses is never downloaded.
  const JournalDecision decision = checkJournalOnline(fetched.value(), config);
  if (!decision.accepted())
    return refuse(upperCode(codeOf(decision.outcome)), std::string("Mise à jour refusée : ") + textOf(decision.outcome));
  // Needed although the journal check reads the manifest too: with no journal configured it
  // accepts before reading anything.
  auto read = readManifest(fetched.value());
  if (!read) return refuse(read.refusal().code, "Mise à jour refusée : " + read.refusal().message);
  const Manifest& m = read.value();
  // manifestProblem does not look at the url, so its absence is tested here and reported as an
  // unreadable manifest.
  if (auto problem = manifestProblem(m); problem || m.url.empty()) {
    const JournalOutcome o = problem.value_or(JournalOutcome::manifesteIllisible);
    return refuse(upperCode(codeOf(o)), std::string("Mise à jour refusée : ") + textOf(o));
  }
  if (m.platform != config.platform)
    return refuse("PLATEFORME_DIFFERENTE", "Mise à jour refusée : elle est faite pour « " + m.platform +
                                               " », pas pour cet ordinateur (« " + config.platform + " »).");
  // Equal versions are refused along with older ones, so a validly signed old release cannot
  // replace a newer one.
  if (compareVersions(m.version, config.current) <= 0)
    return refuse("AUCUNE_MISE_A_JOUR", "Aucune version plus récente que " + config.current + " n'est proposée.");
  if (!m.minFrom.empty() && compareVersions(config.current, m.minFrom) < 0)
    return refuse("PALIER_DE_MIGRATION",
                  "Ta version est antérieure au dernier palier de migration : réinstalle corvanel depuis le site "
                  "plutôt que de mettre à jour.");
  // verifySignature would refuse this as well, but only after the whole archive had been
  // downloaded.
  if (text::trim(config.publicKey).empty())
    return refuse("CLE_ABSENTE", "Aucune clé publique de mise à jour n'est configurée : l'installation est refusée.");

  if (!report(InstallStage::telechargement, 0, 0)) return cancelled();
  auto archive = fetchBytes(m.url, config, kMaxArchiveBytes, [&report](std::uint64_t received, std::uint64_t total) {
    return report(InstallStage::telechargement, received, total);
  });
  if (!archive) return archive.refusal();
  // Nothing is written before the bytes are known to be ours.
  if (auto verified = verifySignature(config.publicKey, m.signature, archive.value()); !verified)
    return verified.refusal();

  // Last point where the user can cancel: installArchive takes no progress callback and runs to
  // its end or to its rollback.
  if (!report(InstallStage::installation, archive.value().size(), archive.value().size())) return cancelled();
  auto files = installArchive(archive.value(), target);
  if (!files) return files.refusal();
  Installed done;
  done.version = m.version;
  done.files = files.value();
  done.message = "Version " + m.version + " installée (" + std::to_string(done.files) +
                 (done.files > 1 ? " fichiers)." : " fichier).");
  return done;
}

Result<std::size_t> installArchive(std::string_view archive, const fs::path& target) {
  std::error_code ec;
  // Does not look at signatures: the caller must have verified the archive bytes, as installUpdate
  // does.
  if (!fs::is_directory(target, ec))
    return refuse("DOSSIER_PROGRAMME", "Le dossier du programme « " + target.string() + " » est introuvable.");

  // Staged beside the files, so that each rename stays on one file system and is atomic.
  TempFolder temp;
  // mkdtemp replaces the six X in place, which is why the string must be modifiable. Its failure
  // also serves as the test that the folder can be written to, before anything is unpacked.
  std::string pattern = (target / ".corvanel-maj-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return refuse("DOSSIER_PROGRAMME", "Le dossier du programme « " + target.string() +
                                           " » n'est pas modifiable : réinstalle corvanel depuis le site.");
  temp.path = pattern;
  const fs::path staging = temp.path / "nouveau", backup = temp.path / "ancien";
  fs::create_directory(staging, ec);
  fs::create_directory(backup, ec);

  auto unpacked = unpack(archive, staging);
  if (!unpacked) return unpacked.refusal();
  const std::vector<fs::path>& files = unpacked.value();

  // What the renames will meet in the program's folder: folders to create, old files to keep aside.
  std::vector<fs::path> newFolders;
  std::set<fs::path> seenFolders;
  std::vector<bool> hadOld(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    fs::path sub;
    // Visits the parent folders and stops before the file name: "lib/a/x.so" gives "lib", then
    // "lib/a". Parents therefore enter newFolders before their children, as the mkdir loop needs.
    // unpack guarantees that no path is empty, so std::next is valid.
    for (auto it = files[i].begin(); std::next(it) != files[i].end(); ++it) {
      sub /= *it;
      if (!seenFolders.insert(sub).second) continue;
      const Kind k = kindOf(target / sub);
      if (k == Kind::other) return unpackRefusal("« " + sub.string() + " » n'est pas un dossier dans le programme installé.");
      if (k == Kind::missing) newFolders.push_back(sub);
    }
    const Kind k = kindOf(target / files[i]);
    // rename cannot put a file over a folder, so this is found out before anything changes.
    if (k == Kind::folder) return unpackRefusal("« " + files[i].string() + " » est un dossier dans le programme installé.");
    hadOld[i] = k == Kind::other;
  }
  // A second name for every old file: the rollback puts it back by one rename.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!hadOld[i]) continue;
    // A hard link copies no data and leaves the old file available under its own name until the
    // rename replaces it. With flags 0, linkat links a symbolic link itself, not what it points
    // to.
    fs::create_directories((backup / files[i]).parent_path(), ec);
    if (::linkat(AT_FDCWD, (target / files[i]).c_str(), AT_FDCWD, (backup / files[i]).c_str(), 0) != 0)
      return refuse("INSTALLATION_IMPOSSIBLE", "L'ancien fichier « " + files[i].string() +
                                                   " » n'a pas pu être mis de côté (" + std::strerror(errno) +
                                                   ") : rien n'a été modifié.");
  }

  std::vector<fs::path> createdFolders;
  // Counts the files already in place; rollback reads it by reference, so it must be increased
  // only after a rename succeeded.
  size_t renamed = 0;
  const auto rollback = [&](const std::string& why) {
    // Walks from renamed - 1 down to 0 and leaves the file whose rename failed alone. Old files
    // return from the backup, and files that had no predecessor are removed.
    for (size_t j = renamed; j-- > 0;) {
      if (hadOld[j]) ::rename((backup / files[j]).c_str(), (target / files[j]).c_str());
      else ::unlink((target / files[j]).c_str());
    }
    // Children go before their parents, since rmdir removes empty folders only. The files inside
    // have been unlinked just above.
    for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) ::rmdir((target / *it).c_str());
    return refuse("INSTALLATION_IMPOSSIBLE", "La mise à jour n'a pas pu être installée (" + why +
                                                 ") : les fichiers d'avant sont restés en place.");
  };
  // All folders must exist before the first file is renamed into them.
  for (const auto& sub : newFolders) {
    if (::mkdir((target / sub).c_str(), 0755) != 0) return rollback(sub.string() + " : " + std::strerror(errno));
    createdFolders.push_back(sub);
  }
  // Renaming replaces the name and not the content, so a running program keeps the old file it has
  // open; writing into its executable would be refused by the system.
  for (; renamed < files.size(); ++renamed)
    if (::rename((staging / files[renamed]).c_str(), (target / files[renamed]).c_str()) != 0)
      return rollback(files[renamed].string() + " : " + std::strerror(errno));

  // Runs after the last rename so that the new names reach the disk. seenFolders holds existing
  // and newly created folders alike. On return, temp deletes the staging folder and the backup
  // names.
  syncFolder(target);
  for (const auto& sub : seenFolders) syncFolder(target / sub);
  return files.size();
}

fs::path executableFolder() {
  std::error_code ec;
  // On Linux this link leads to the running program's file whatever the working directory; that
  // directory is used only if the link cannot be read.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace corvanel::shell
