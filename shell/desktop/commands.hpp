#pragma once
// The commands the page invokes through the shell's bridge. Kept apart from GTK: the windows, the dialogs and
// the fetch from our own server come through `Host`, so the rules (what a path must have come from, the
// hand-over order, the error texts) are checked without a display.
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/scope.hpp"
#include "store/context.hpp"

namespace corvanel::desktop {

inline constexpr const char* kAuthGone = "auth_done : la fenêtre de connexion n'est plus ouverte";

// A command's answer: a value, or the error text the page receives as Error.message.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  static Reply of(Json v) { return Reply{true, std::move(v), {}}; }
  static Reply fail(std::string text) { return Reply{false, nullptr, std::move(text)}; }
};
using ReplyFn = std::function<void(Reply)>;
using PathFn = std::function<void(std::optional<std::string>)>;

class Host {
 public:
  virtual ~Host() = default;
  virtual bool authOpen() = 0;
  // Reloads the main window's page, shows it and gives it the focus; the error text, empty when done.
  virtual std::string showMain() = 0;
  virtual std::string closeAuth() = 0;
  // The native dialogs; `done` gets the chosen path, or nothing when the user cancelled.
  virtual void chooseFolder(PathFn done) = 0;
  virtual void chooseSaveFile(const std::string& suggestedName, PathFn done) = 0;
  virtual void beginMove() = 0;
  // GET of a path of our own server, with its access token: the body, or the French reason.
  virtual Result<std::string> fetch(const std::string& path) = 0;
};

class Commands {
 public:
  Commands(Host& host, store::Context& ctx) : host_(host), ctx_(ctx) {}

  // The vault folder stored on this device, when it is still a folder, counts as chosen by this run.
  void confirmStoredFolder();
  // Runs one command; `done` is called exactly once, maybe later (dialogs).
  void run(const std::string& command, const Json& args, ReplyFn done);

  shell::PathScope& scope() { return scope_; }

 private:
  Reply authDone();
  Reply allowExportFile(const Json& args);
  Reply allowJustifDir(const Json& args);
  Reply currentFolder();
  Reply openFolder(const Json& args);
  Reply writeFile(const Json& args);

  Host& host_;
  store::Context& ctx_;
  shell::PathScope scope_;
  shell::DialogRecord dialogs_;
};

// Writes `bytes` to `path` under a temporary name in the same folder, synced, then renamed into place.
std::string writeFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace corvanel::desktop
