#pragma once
// The paths the desktop program may write on the user's behalf. The page never names a path that counts on its
// own: a path is granted only when it came back from one of this run's native dialogs (or is the vault folder
// this device stored), so a script that found its way into the page cannot open the user's files.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace corvanel::shell {

// Absolute, lexically normal, symbolic links of the existing part resolved; empty when `path` is not absolute.
std::filesystem::path normalisedPath(const std::string& path);

// Single files and recursive roots. A recursive root does not cover its hidden entries (a name starting with
// "."): those are granted as roots of their own.
class PathScope {
 public:
  // Each grant returns the error text in French, empty when the path was added.
  std::string allowFile(const std::string& path);
  std::string allowDirectory(const std::string& path);
  // A hidden sub-folder the program itself uses below a granted folder; it may not exist yet.
  std::string allowDirectoryToBe(const std::string& path);
  bool allows(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> roots_;
};

// What this run's native dialogs returned: the scope commands grant nothing else.
class DialogRecord {
 public:
  void folderChosen(const std::string& path);
  void fileChosen(const std::string& path);
  bool fromFolderDialog(const std::string& path) const;
  bool fromSaveDialog(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> folders_;
  std::set<std::filesystem::path> files_;
};

}  // namespace corvanel::shell
