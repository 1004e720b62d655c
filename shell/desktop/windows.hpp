#pragma once
// The two windows (main, hidden until the hand-over, and the transparent login window), the bridge that carries
// the page's commands to `Commands`, and the native dialogs. Everything here runs on the GTK main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "server/http_server.hpp"
#include "shell/desktop/commands.hpp"

namespace corvanel::desktop {

class Windows : public Host {
 public:
  Windows(server::AppServer& server, store::Context& ctx);
  ~Windows() override;
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Creates both windows, loads their pages and shows the login window.
  void open();
  // Ends the main loop; run() then returns `status`.
  void quit(int status);
  int run();

  // Host
  bool authOpen() override;
  std::string showMain() override;
  std::string closeAuth() override;
  void chooseFolder(PathFn done) override;
  void chooseSaveFile(const std::string& suggestedName, PathFn done) override;
  void beginMove() override;
  Result<std::string> fetch(const std::string& path) override;

 private:
  WebKitWebView* newView(GtkWidget* window);
  bool fromOurServer(WebKitWebView* view) const;
  GtkWindow* dialogParent() const;
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onAuthDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onAuthDestroy(GtkWidget*, gpointer self);
  static void onMainDestroy(GtkWidget*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);

  server::AppServer& server_;
  Commands commands_;
  WebKitWebContext* web_ = nullptr;  // shared by both views: one cookie jar, one storage
  GtkWidget* main_ = nullptr;
  GtkWidget* auth_ = nullptr;
  WebKitWebView* mainView_ = nullptr;
  WebKitWebView* authView_ = nullptr;
  bool authClosing_ = false;
  int status_ = 0;
};

}  // namespace corvanel::desktop
