/*
 * Answers the page's commands by name, each ending in one Reply. A path passes two gates before it
 * is used: a native dialog records what the user picked, then an allow command moves the recorded
 * path into the scope. Only a path in the scope can be opened as the vault folder or written to.
 * The record and the scope belong to the Commands object and last as long as it does. Window and
 * network work goes through the host.
 */
#include "shell/desktop/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "store/persistence.hpp"
#include "store/vault.hpp"

namespace corvanel::desktop {

namespace fs = std::filesystem;

namespace {

// Missing args, a missing name and a value that is not a string all give an empty string, so
// callers have one case to handle.
std::string textArg(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) return {};
  return args[name].get<std::string>();
}

Json pathOrNull(const std::optional<std::string>& p) { return p ? Json(*p) : Json(nullptr); }

std::string systemError(const std::string& what, int err) { return what + " : " + std::strerror(err) + "."; }

}  // namespace

// Lets allow_justif_dir accept the stored folder without a new dialog. With the error_code, a
// folder that is gone gives false instead of an exception.
void Commands::confirmStoredFolder() {
  const auto stored = ctx_.device().setting(store::kVaultFolderSetting);
  std::error_code ec;
  if (stored && !stored->empty() && fs::is_directory(*stored, ec)) dialogs_.folderChosen(*stored);
}

void Commands::run(const std::string& command, const Json& args, ReplyFn done) {
  if (command == "auth_done") return done(authDone());
  if (command == "allow_export_file") return done(allowExportFile(args));
  if (command == "allow_justif_dir") return done(allowJustifDir(args));
  if (command == "dossier_actuel") return done(currentFolder());
  if (command == "ouvrir_dossier") return done(openFolder(args));
  if (command == "ecrire_fichier") return done(writeFile(args));
  if (command == "deplacer_fenetre") {
    host_.beginMove();
    return done(Reply::of(nullptr));
  }
  if (command == "choisir_dossier") {
    // The dialog may answer after run has returned, so the callback holds its own copy of done,
    // and this object must still exist by then.
    return host_.chooseFolder([this, done](std::optional<std::string> path) {
      // Recorded before the reply, so that the page can send allow_justif_dir as soon as it has
      // the path.
      if (path) dialogs_.folderChosen(*path);
      done(Reply::of(pathOrNull(path)));
    });
  }
  if (command == "choisir_fichier") {
    return host_.chooseSaveFile(textArg(args, "nom"), [this, done](std::optional<std::string> path) {
      if (path) dialogs_.fileChosen(*path);
      done(Reply::of(pathOrNull(path)));
    });
  }
  done(Reply::fail("Commande inconnue du programme corvanel : « " + command + " »."));
}

// The main window comes up before the login window goes: if showMain fails, the user still has a
// window.
Reply Commands::authDone() {
  if (!host_.authOpen()) return Reply::fail(kAuthGone);
  if (auto err = host_.showMain(); !err.empty()) return Reply::fail(err);
  if (auto err = host_.closeAuth(); !err.empty()) return Reply::fail(err);
  return Reply::of(nullptr);
}

Reply Commands::allowExportFile(const Json& args) {
  const std::string path = textArg(args, "path");
  if (!dialogs_.fromSaveDialog(path))
    return Reply::fail("Chemin refusé : « " + path + " » n'a pas été choisi dans la fenêtre d'enregistrement.");
  if (auto err = scope_.allowFile(path); !err.empty()) return Reply::fail(err);
  return Reply::of(nullptr);
}

Reply Commands::allowJustifDir(const Json& args) {
  const std::string path = textArg(args, "path");
  if (!dialogs_.fromFolderDialog(path))
    return Reply::fail("Dossier refusé : « " + path + " » n'a pas été choisi dans la fenêtre de choix de dossier.");
  if (auto err = scope_.allowDirectory(path); !err.empty()) return Reply::fail(err);
  for (const auto& hidden : store::Vault::hiddenFolders(path))
    if (auto err = scope_.allowDirectoryToBe(hidden.string()); !err.empty()) return Reply::fail(err);
  return Reply::of(nullptr);
}

// Nothing stored, an empty setting and a folder that is gone all answer null.
Reply Commands::currentFolder() {
  const auto stored = ctx_.device().setting(store::kVaultFolderSetting);
  std::error_code ec;
  if (!stored || stored->empty() || !fs::is_directory(*stored, ec)) return Reply::of(nullptr);
  return Reply::of(*stored);
}

Reply Commands::openFolder(const Json& args) {
  const std::string path = textArg(args, "chemin");
  const fs::path folder = shell::normalisedPath(path);
  if (folder.empty() || !scope_.allows(path))
    return Reply::fail("Dossier refusé : « " + path + " » n'a pas été ouvert à corvanel.");
  // Checked before the choice is kept: a vault we refuse is never written to.
  store::Vault probe(folder, [this] { return ctx_.nowMillis(); });
  try {
    probe.open();
  } catch (const store::VaultError& e) {
    return Reply::fail(e.what());
  }
  // A failure here returns before the books are reopened, so the current ones stay in use.
  if (!ctx_.device().setSetting(store::kVaultFolderSetting, folder.string()))
    return Reply::fail("Le choix du dossier n'a pas pu être gardé sur cet appareil.");
  const auto outcome = ctx_.reopenBooks();
  if (!outcome.vaultRefusal.empty()) return Reply::fail(outcome.vaultRefusal);
  return Reply::of(nullptr);
}

// The page names a service and a destination, but the bytes are fetched here and do not pass
// through it. For example /api/export?id=3 is accepted, while /api/../x is refused for its dots.
Reply Commands::writeFile(const Json& args) {
  const std::string path = textArg(args, "chemin");
  const std::string url = textArg(args, "url");
  if (!scope_.allows(path)) return Reply::fail("Chemin refusé : « " + path + " » n'a pas été ouvert à corvanel.");
  // Only our own API, as a path: never another host, never a line break into the request.
  const bool safe = url.rfind("/api/", 0) == 0 && url.find("..") == std::string::npos &&
                    url.find_first_of("\r\n\\# ") == std::string::npos;
  if (!safe) return Reply::fail("Adresse refusée : « " + url + " » n'est pas un service de corvanel.");
  // Fetched in full before the disk is touched, so a refused export leaves an existing file as it
  // was.
  auto body = host_.fetch(url);
  if (!body.ok()) return Reply::fail(body.refusal().message);
  if (auto err = writeFileAtomically(shell::normalisedPath(path).string(), body.value()); !err.empty())
    return Reply::fail(err);
  return Reply::of(nullptr);
}

std::string writeFileAtomically(const std::string& path, const std::string& bytes) {
  const fs::path target(path);
  // For /tmp/a.csv this is /tmp/.a.csv.corvanel-XXXXXX; mkstemp then replaces the X's in place.
  // Staying in the same folder keeps the rename within one file system.
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".corvanel-XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return systemError("Écriture impossible dans « " + target.parent_path().string() + " »", errno);
  std::size_t written = 0;
  int err = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A write may take fewer bytes than asked: with 10000 to write and 4096 taken, the next turn
    // sends the remaining 5904 from offset 4096.
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for its owner alone; this lets others read it.
  if (!err && ::fchmod(fd, 0644) != 0) err = errno;
  // Must precede the rename, or a crash could leave the final name on incomplete contents.
  if (!err && ::fsync(fd) != 0) err = errno;
  // Closed even after a failure, but the first error is the one reported.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return systemError("Écriture impossible de « " + path + " »", err);
  }
  // Syncing the folder makes the rename itself last through a crash. The file is already in place,
  // so a failure here is not reported.
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace corvanel::desktop
