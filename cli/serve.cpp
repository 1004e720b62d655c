#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "cli/cli.hpp"
#include "core/version.hpp"
#include "server/http_server.hpp"

extern char** environ;

namespace corvanel::cli {

namespace {

// The user's browser, started without a shell: the address is one argument, never parsed.
void openInBrowser(const std::string& url) {
  pid_t pid = 0;
  std::string prog = "xdg-open";
  char* args[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, args, environ) != 0) {
    std::cerr << "[corvanel] navigateur introuvable (xdg-open) : ouvrez l'adresse vous-même." << std::endl;
    return;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

void addServeCommand(CLI::App& app, CliContext& cli) {
  auto* serve = addCommand(app, "serve", "Démarre corvanel et affiche l'adresse à ouvrir dans le navigateur");
  auto port = std::make_shared<int>(0);
  auto open = std::make_shared<bool>(false);
  serve->add_option("--port", *port, "Port d'écoute sur 127.0.0.1 (par défaut : un port libre)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  serve->add_flag("--open", *open, "Ouvre l'adresse dans le navigateur");
  serve->callback([&cli, port, open] {
    // Ctrl+C and SIGTERM end the server cleanly; they are taken by a thread of their own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    cli.context().setSaveDelay(store::kSaveDelay);  // bursts of changes coalesce into one save
    store::Context& ctx = cli.books();
    server::ServerOptions options;
    options.port = *port;
    server::AppServer srv(ctx, options);
    std::string whyNot;
    if (!srv.bind(whyNot)) throw CliRefusal(refuse("PORT_INDISPONIBLE", whyNot));

    if (cli.globals.json) {
      Json j = Json::object();
      j["url"] = srv.launchUrl();
      j["port"] = srv.port();
      j["dataDir"] = ctx.dataDir().string();
      std::cout << json::stringify(j) << std::endl;
    } else {
      std::cout << kProductName << ' ' << kVersion << " — données : " << ctx.dataDir().string() << "\n"
                << "Ouvrez cette adresse dans votre navigateur :\n  " << srv.launchUrl() << "\n"
                << "(Ctrl+C pour arrêter)" << std::endl;
    }
    if (*open) openInBrowser(srv.launchUrl());

    std::thread waiter([&srv, stopSignals] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      srv.stop();
    });
    srv.run();
    // run() also returns when the server fails; wake the waiter so the process can end.
    kill(getpid(), SIGTERM);
    waiter.join();
    std::cerr << "[corvanel] arrêté." << std::endl;
  });
}

}  // namespace corvanel::cli
