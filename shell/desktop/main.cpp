// corvanel-desktop: the application server in-process, shown in two native windows (login, then main).
#include <gtk/gtk.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "core/version.hpp"
#include "server/http_server.hpp"
#include "shell/desktop/config.hpp"
#include "shell/desktop/windows.hpp"

using namespace corvanel;

namespace {

constexpr int kContextFailed = 101;
constexpr std::size_t kContextStack = 8u << 20;

// What start-up builds before any window: the books of this device and the server that shows them.
struct App {
  cli::CliContext cli;
  std::shared_ptr<server::AppServer> server;
  std::function<void()> relaunch;
  std::string error;
};

void* buildContext(void* data) {
  auto* app = static_cast<App*>(data);
  try {
    // The same data directory and opening of the books as `corvanel serve`.
    app->cli.context().setSaveDelay(store::kSaveDelay);
    store::Context& ctx = app->cli.books();
    server::ServerOptions options;
    options.inShell = true;
    options.relaunch = app->relaunch;
    app->server = std::make_shared<server::AppServer>(ctx, options);
    std::string whyNot;
    if (!app->server->bind(whyNot)) throw std::runtime_error(whyNot);
  } catch (const std::exception& e) {
    app->error = e.what();
  }
  return nullptr;
}

std::string executablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void usage() {
  std::cout << "Utilisation : corvanel-desktop [--data DOSSIER]\n"
               "  --data DOSSIER   Dossier des données de cet appareil\n"
               "  --version        Affiche la version\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Read now: after an update this path holds the new program, and the relaunch starts it.
  const std::string self = executablePath();
  const std::vector<std::string> args(argv, argv + argc);

  auto app = std::make_unique<App>();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--data" || a == "--data-dir") && i + 1 < argc) {
      app->cli.globals.dataDir = argv[++i];
    } else if (a.rfind("--data=", 0) == 0 || a.rfind("--data-dir=", 0) == 0) {
      app->cli.globals.dataDir = a.substr(a.find('=') + 1);
    } else if (a == "--version") {
      std::cout << kProductName << ' ' << kVersion << std::endl;
      return 0;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      std::cerr << "corvanel-desktop : argument inattendu « " << a << " »." << std::endl;
      usage();
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "corvanel-desktop : aucun affichage graphique n'est disponible." << std::endl;
    return 1;
  }
  g_set_prgname(kBundleId);
  g_set_application_name(kProductName);

  // An installed update asks for a relaunch from a server thread; the main loop does it.
  bool relaunch = false;
  desktop::Windows* windows = nullptr;
  app->relaunch = [&relaunch, &windows] {
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* w = static_cast<std::pair<bool*, desktop::Windows**>*>(data);
          *w->first = true;
          if (*w->second) (*w->second)->quit(0);
          return G_SOURCE_REMOVE;
        },
        new std::pair<bool*, desktop::Windows**>(&relaunch, &windows));
  };

  // The books are opened on a thread with a large stack (deeply nested stored states), and start-up waits.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t builder;
  if (pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&builder, &attr, buildContext, app.get()) != 0) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    return kContextFailed;
  }
  pthread_attr_destroy(&attr);
  pthread_join(builder, nullptr);
  if (!app->error.empty() || !app->server) {
    std::cerr << "corvanel-desktop : erreur fatale, le contexte de l'application n'a pas pu être créé : " << app->error
              << std::endl;
    return kContextFailed;
  }

  app->server->start();
  int status = 0;
  {
    desktop::Windows w(*app->server, app->cli.context());
    windows = &w;
    w.open();
    status = w.run();
    windows = nullptr;
  }

  app->server->stop();
  app->cli.context().flushSaves();
  app.reset();

  if (relaunch && !self.empty()) {
    std::vector<char*> argvCopy;
    for (const auto& a : args) argvCopy.push_back(const_cast<char*>(a.c_str()));
    argvCopy.push_back(nullptr);
    ::execv(self.c_str(), argvCopy.data());
    std::cerr << "corvanel-desktop : redémarrage impossible : " << std::strerror(errno) << std::endl;
    return 1;
  }
  return status;
}
