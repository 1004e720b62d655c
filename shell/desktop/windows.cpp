/*
 * Runs the login and main windows, each a web view on the in-process server, and carries commands
 * from their pages to Commands. A call in the page becomes a JSON message; onMessage checks its
 * sender and shape, Commands runs it, and sendReply returns one JSON answer, at once or after a
 * dialog. The window pointers are set in open and cleared by the destroy handlers, so null means
 * that the window is not there. open must come before run, and quit sets the status that run
 * returns.
 */
#include "shell/desktop/windows.hpp"

#include <httplib.h>

#include <iostream>

#include "shell/desktop/config.hpp"

namespace corvanel::desktop {

namespace {

// Put on the page before its own scripts: the page calls window.__CORVANEL_SHELL__.invoke(cmd, args), and a
// refused command rejects with its French text as Error.message.
constexpr const char* kBridgeScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.corvanel;
  if (!channel) return;
  var bridge = Object.freeze({
    invoke: function (cmd, args) {
      var message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args });
      return channel.postMessage(message).then(function (answer) {
        var r = JSON.parse(answer);
        if (r.ok) return r.value;
        throw new Error(r.error);
      });
    }
  });
  Object.defineProperty(window, '__CORVANEL_SHELL__', { value: bridge, writable: false, configurable: false });
})();)JS";

// Holds one reference on each object, taken in onMessage and dropped in sendReply, because a
// dialog's answer comes long after the signal handler has returned.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Frees p, so it must be called exactly once for each message. The bridge script turns the answer
// back into a returned value or a thrown Error.
void sendReply(PendingReply* p, const Reply& r) {
  Json answer = Json::object();
  answer["ok"] = r.ok;
  if (r.ok) answer["value"] = r.value;
  else answer["error"] = r.error;
  JSCValue* value = jsc_value_new_string(p->context, json::stringify(answer).c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

// GTK hands over a newly allocated name, or null when the choice has no local path; it is copied,
// then freed.
std::optional<std::string> chosenPath(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (!name) return std::nullopt;
  std::string path(name);
  g_free(name);
  return path;
}

// Lives on the heap because a signal handler receives only a pointer; onDialogResponse deletes it.
struct DialogRun {
  GtkFileChooserNative* dialog;
  PathFn done;
};

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  std::optional<std::string> path;
  // Any other response, such as cancelling or closing the dialog, leaves the path empty.
  if (response == GTK_RESPONSE_ACCEPT) path = chosenPath(GTK_FILE_CHOOSER(dialog));
  // Moved out so that the dialog and its record are released before the callback runs; nothing of
  // them is used afterwards.
  PathFn done = std::move(run->done);
  g_object_unref(run->dialog);
  delete run;
  done(path);
}

// Returns at once, the answer coming later from the main loop. Takes over the caller's reference
// to the dialog, which onDialogResponse drops.
void showDialog(GtkFileChooserNative* dialog, PathFn done) {
  auto* run = new DialogRun{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), run);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Commands only stores the reference to this host while it is being built, so it may receive it
// before any window exists.
Windows::Windows(server::AppServer& server, store::Context& ctx) : server_(server), commands_(*this, ctx) {
  commands_.confirmStoredFolder();
  // Ephemeral: the launch cookie lives as long as this run, and both windows share it.
  web_ = webkit_web_context_new_ephemeral();
}

// A window already closed has a null pointer here and is not destroyed twice. The web context goes
// last because the views were built on it.
Windows::~Windows() {
  if (auth_) gtk_widget_destroy(auth_);
  if (main_) gtk_widget_destroy(main_);
  g_object_unref(web_);
}

WebKitWebView* Windows::newView(GtkWidget* window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the channel is registered, so that no message can arrive without a handler.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
  // The context and the content manager can only be given when the view is created, hence
  // g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content, nullptr));
  // onMessage receives the manager and not the view; this is how it finds which page is speaking.
  g_object_set_data(G_OBJECT(content), "corvanel-view", view);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  // The window now owns the view and destroys it with itself, which is why the destroy handlers
  // clear both pointers.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return view;
}

// Loads both pages but shows only the login window; the main one stays hidden until showMain.
void Windows::open() {
  main_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main_), kWindowTitle);
  gtk_window_set_role(GTK_WINDOW(main_), "main");
  gtk_window_set_default_size(GTK_WINDOW(main_), kMainWidth, kMainHeight);
  GdkGeometry hints{};
  hints.min_width = kMainMinWidth;
  hints.min_height = kMainMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(main_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(main_, "destroy", G_CALLBACK(onMainDestroy), this);
  mainView_ = newView(main_);

  auth_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(auth_), kWindowTitle);
  gtk_window_set_role(GTK_WINDOW(auth_), "auth");
  gtk_window_set_default_size(GTK_WINDOW(auth_), kAuthWidth, kAuthHeight);
  gtk_window_set_resizable(GTK_WINDOW(auth_), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(auth_), FALSE);
  gtk_window_set_position(GTK_WINDOW(auth_), GTK_WIN_POS_CENTER);
  // The page draws its own rounded card: the window around it is see-through where a compositor allows.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(auth_))) gtk_widget_set_visual(auth_, rgba);
  // Stops GTK from painting its own background, which would hide the transparency set on the view
  // below.
  gtk_widget_set_app_paintable(auth_, TRUE);
  g_signal_connect(auth_, "delete-event", G_CALLBACK(onAuthDelete), this);
  g_signal_connect(auth_, "destroy", G_CALLBACK(onAuthDestroy), this);
  authView_ = newView(auth_);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(authView_, &clear);

  webkit_web_view_load_uri(mainView_, server_.launchUrl().c_str());
  // The suffix begins with &, so it relies on launchUrl already having a query string.
  webkit_web_view_load_uri(authView_, (server_.launchUrl() + "&w=auth").c_str());
  gtk_widget_show(auth_);
}

void Windows::quit(int status) {
  status_ = status;
  gtk_main_quit();
}

int Windows::run() {
  gtk_main();
  return status_;
}

// The slash closes the port number: without it, an origin on port 4000 would also match port
// 40001. A view that has loaded nothing has no address and is refused.
bool Windows::fromOurServer(WebKitWebView* view) const {
  const gchar* uri = webkit_web_view_get_uri(view);
  const std::string prefix = server_.origin() + "/";
  return uri && std::string(uri).rfind(prefix, 0) == 0;
}

// Each path returns TRUE, which tells WebKit that the reply is taken care of, even if it is sent
// later.
gboolean Windows::onMessage(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Windows*>(data);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Each view has its own content manager; only pages of our own server may run commands.
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), "corvanel-view"));
  if (!view || !self->fromOurServer(view)) {
    sendReply(pending, Reply::fail("Commande refusée : cette page n'est pas une page de corvanel."));
    return TRUE;
  }
  // A page can post to the channel without going through the bridge script, so the type and shape
  // are checked here.
  if (!jsc_value_is_string(value)) {
    sendReply(pending, Reply::fail("Commande illisible."));
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  auto message = json::parse(raw);
  g_free(raw);
  if (!message || !message->is_object() || !(*message)["cmd"].is_string()) {
    sendReply(pending, Reply::fail("Commande illisible."));
    return TRUE;
  }
  // Absent args become null, which the commands read as empty text.
  const Json args = message->contains("args") ? (*message)["args"] : Json(nullptr);
  self->commands_.run((*message)["cmd"].get<std::string>(), args,
                      [pending](Reply r) { sendReply(pending, r); });
  return TRUE;
}

// Turns false as soon as closeAuth starts, before the window is destroyed, so a second auth_done
// is refused.
bool Windows::authOpen() { return auth_ != nullptr && !authClosing_; }

std::string Windows::showMain() {
  if (!main_ || !mainView_) return "La fenêtre principale de corvanel n'existe plus.";
  // This page was first loaded in open, before the user had signed in, so it has to load again.
  webkit_web_view_evaluate_javascript(mainView_, "window.location.reload()", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  gtk_widget_show(main_);
  gtk_window_present(GTK_WINDOW(main_));
  gtk_widget_grab_focus(GTK_WIDGET(mainView_));
  return {};
}

// Hides the window now and destroys it from an idle callback, which runs only after the current
// message handler has returned to the main loop.
std::string Windows::closeAuth() {
  if (!auth_) return kAuthGone;
  // Its page is still answering this command: the window goes once the answer is on its way.
  authClosing_ = true;
  gtk_widget_hide(auth_);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Windows*>(data);
        // The window may have been destroyed by another route before this callback runs.
        if (self->auth_) gtk_widget_destroy(self->auth_);
        return G_SOURCE_REMOVE;
      },
      this);
  return {};
}

// FALSE lets GTK destroy the window. TRUE keeps it, leaving the destructor to remove it once the
// main loop has ended.
gboolean Windows::onAuthDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Windows*>(data);
  // Closing the login window before signing in quits; once the main window is up, only this window goes.
  if (self->main_ && gtk_widget_get_visible(self->main_)) return FALSE;
  self->quit(0);
  return TRUE;
}

void Windows::onAuthDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Windows*>(data);
  self->auth_ = nullptr;
  self->authView_ = nullptr;
}

// Closing the main window ends the program with status 0.
void Windows::onMainDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Windows*>(data);
  self->main_ = nullptr;
  self->mainView_ = nullptr;
  self->quit(0);
}

// FALSE leaves the decision to WebKit, as for our own pages in the same view. A new window is
// never opened, even for our own address. An outside http or https link goes to the browser only
// after a user's action, so a script cannot open one by itself; other schemes are dropped.
gboolean Windows::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* self = static_cast<Windows*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // The cast holds only for the two types let through above.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool ours = uri.rfind(self->server_.origin() + "/", 0) == 0;
  if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // The windows show only our own pages; a link elsewhere opens in the user's browser.
  webkit_policy_decision_ignore(decision);
  if (!ours && (uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0) &&
      webkit_navigation_action_is_user_gesture(action)) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_show_uri_on_window(GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr, uri.c_str(), GDK_CURRENT_TIME,
                           nullptr);
  }
  return TRUE;
}

// While the login window is visible, dialogs belong to it; later to the main window, or to none if
// that is gone.
GtkWindow* Windows::dialogParent() const {
  if (auth_ && !authClosing_ && gtk_widget_get_visible(auth_)) return GTK_WINDOW(auth_);
  return main_ ? GTK_WINDOW(main_) : nullptr;
}

void Windows::chooseFolder(PathFn done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(kFolderDialogTitle, dialogParent(),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choisir", "_Annuler");
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // Opens on the home folder rather than "Recent", where no folder can be chosen.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  showDialog(dialog, std::move(done));
}

void Windows::chooseSaveFile(const std::string& suggestedName, PathFn done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(kSaveDialogTitle, dialogParent(),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!suggestedName.empty()) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggestedName.c_str());
    // For export.csv the filter shows *.csv, and for a.tar.gz it shows *.gz. A name with no dot,
    // or ending in one, gets no filter.
    const auto dot = suggestedName.rfind('.');
    if (dot != std::string::npos && dot + 1 < suggestedName.size()) {
      const std::string ext = suggestedName.substr(dot + 1);
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, ("Fichiers ." + ext).c_str());
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  showDialog(dialog, std::move(done));
}

// Only the login window is moved this way, as it has no title bar. The request comes as a page
// message without a button event, so the position is read from the pointer and the left button is
// assumed.
void Windows::beginMove() {
  if (!auth_ || authClosing_) return;
  GdkDisplay* display = gtk_widget_get_display(auth_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(auth_), 1, x, y, gtk_get_current_event_time());
}

// Blocks until the server answers. A failed connection or a timeout leaves res empty and gives the
// first refusal; the long read limit leaves time to prepare a large export.
Result<std::string> Windows::fetch(const std::string& path) {
  httplib::Client client("127.0.0.1", server_.port());
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(300, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + server_.token()}};
  auto res = client.Get(path, headers);
  if (!res) return refuse("EXPORT_INJOIGNABLE", "Le fichier n'a pas pu être préparé : corvanel ne répond pas.");
  if (res->status != 200) {
    // The server's own message is preferred; without one, the status is shown, as in "erreur 500".
    const auto body = json::parse(res->body);
    if (body && body->is_object() && (*body)["message"].is_string())
      return refuse("EXPORT_REFUSE", (*body)["message"].get<std::string>());
    return refuse("EXPORT_REFUSE", "Le fichier n'a pas pu être préparé (erreur " + std::to_string(res->status) + ").");
  }
  return res->body;
}

}  // namespace corvanel::desktop
