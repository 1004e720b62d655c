/*
 * Decides which paths a run may write by comparing cleaned-up paths with sets of granted ones.
 * Grants, queries and dialog records all pass through normalisedPath, so two spellings of one
 * place meet as the same set key, and an empty result means the path is refused. PathScope keeps
 * single files and recursive roots, DialogRecord keeps what the dialogs returned; neither consults
 * the other, so checking the record before a grant is up to the caller. Each object guards its
 * sets with its own mutex, taken once the path has been resolved.
 */
#include "shell/scope.hpp"

namespace corvanel::shell {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& path) { return "« " + path + " »"; }

bool hidden(const fs::path& name) {
  const std::string s = name.string();
  return !s.empty() && s[0] == '.' && s != "." && s != "..";
}

// True when `path` is `root` or below it without passing through a hidden entry.
bool covers(const fs::path& root, const fs::path& path) {
  // Whole components are compared, not characters: a root "/a/b" covers "/a/b/c" but not "/a/bc".
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing separator of a root like "/a/"
    if (p == path.end() || *p != *r) return false;
  }
  // Hidden names count only below the root: root "/a/.x" covers "/a/.x/f", while root "/a" does
  // not.
  for (; p != path.end(); ++p)
    if (hidden(*p)) return false;
  return true;
}

}  // namespace

fs::path normalisedPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  const fs::path given(path);
  if (!given.is_absolute()) return {};
  std::error_code ec;
  // ".." is folded as text first, then links are resolved. weakly_canonical accepts a tail that
  // does not exist yet, as a file about to be saved needs.
  fs::path resolved = fs::weakly_canonical(given.lexically_normal(), ec);
  if (ec) return {};
  resolved = resolved.lexically_normal();
  // "/a/b/" and "/a/b" are the same place.
  if (resolved.has_relative_path() && !resolved.has_filename()) resolved = resolved.parent_path();
  return resolved;
}

std::string PathScope::allowFile(const std::string& path) {
  const fs::path p = normalisedPath(path);
  if (p.empty()) return "Chemin refusé : " + quoted(path) + " n'est pas un chemin absolu.";
  std::error_code ec;
  if (fs::is_directory(p, ec)) return quoted(path) + " est un dossier, pas un fichier.";
  // The file itself may be missing, but its folder must exist.
  if (!fs::is_directory(p.parent_path(), ec)) return "Le dossier de " + quoted(path) + " n'existe pas.";
  std::lock_guard lock(mutex_);
  files_.insert(p);
  return {};
}

std::string PathScope::allowDirectory(const std::string& path) {
  const fs::path p = normalisedPath(path);
  if (p.empty()) return "Chemin refusé : " + quoted(path) + " n'est pas un chemin absolu.";
  std::error_code ec;
  if (!fs::exists(p, ec)) return "Le dossier " + quoted(path) + " n'existe pas.";
  if (!fs::is_directory(p, ec)) return quoted(path) + " n'est pas un dossier.";
  std::lock_guard lock(mutex_);
  roots_.insert(p);
  return {};
}

std::string PathScope::allowDirectoryToBe(const std::string& path) {
  const fs::path p = normalisedPath(path);
  if (p.empty()) return "Chemin refusé : " + quoted(path) + " n'est pas un chemin absolu.";
  std::error_code ec;
  if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return quoted(path) + " n'est pas un dossier.";
  std::lock_guard lock(mutex_);
  roots_.insert(p);
  return {};
}

bool PathScope::allows(const std::string& path) const {
  const fs::path p = normalisedPath(path);
  if (p.empty()) return false;
  std::lock_guard lock(mutex_);
  // An exact file grant holds even for a hidden name; the hidden rule applies to roots alone.
  if (files_.count(p)) return true;
  for (const auto& root : roots_)
    if (covers(root, p)) return true;
  return false;
}

void DialogRecord::folderChosen(const std::string& path) {
  const fs::path p = normalisedPath(path);
  if (p.empty()) return;
  std::lock_guard lock(mutex_);
  folders_.insert(p);
}

void DialogRecord::fileChosen(const std::string& path) {
  const fs::path p = normalisedPath(path);
  if (p.empty()) return;
  std::lock_guard lock(mutex_);
  files_.insert(p);
}

bool DialogRecord::fromFolderDialog(const std::string& path) const {
  const fs::path p = normalisedPath(path);
  std::lock_guard lock(mutex_);
  return !p.empty() && folders_.count(p) > 0;
}

bool DialogRecord::fromSaveDialog(const std::string& path) const {
  const fs::path p = normalisedPath(path);
  std::lock_guard lock(mutex_);
  return !p.empty() && files_.count(p) > 0;
}

}  // namespace corvanel::shell
