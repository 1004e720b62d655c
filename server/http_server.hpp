#pragma once
// The local application server, host of the web view and of any browser the user points at it.
// It listens on 127.0.0.1 only. A random launch token reaches the page through the address printed or
// opened, and is exchanged for an HttpOnly SameSite=Strict cookie; every API call without it is refused.
// Requests must name the loopback address and our port as Host (no DNS rebinding), and state-changing
// requests must come from our own origin. Another program or web site on the machine cannot read or
// change the books.
// Every connection has a thread of its own and a deadline for each request's head, so idle or slow
// connections and open change streams never hold back another client's request; connections and change
// streams are counted per client and overall, and a request's body is bounded by its route before it is read.
#include <memory>
#include <string>
#include <thread>

#include "server/api.hpp"
#include "store/context.hpp"

namespace corvanel::server {

class GuardedHttp;

class AppServer {
 public:
  AppServer(store::Context& ctx, ServerOptions options);
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // Binds 127.0.0.1; returns false with a French reason when the port is taken.
  bool bind(std::string& whyNot);
  int port() const { return port_; }
  // Serves until stop(); call after bind().
  void run();
  // Runs in a thread of its own (tests, the desktop shell).
  void start();
  void stop();

  std::string origin() const;     // http://127.0.0.1:PORT
  std::string launchUrl() const;  // origin + /launch?token=…
  const std::string& token() const { return token_; }
  std::string cookieName() const;

  Api& api() { return api_; }

 private:
  void install();
  bool bindPort(std::string& whyNot);

  store::Context& ctx_;
  ServerOptions options_;
  std::unique_ptr<GuardedHttp> http_;
  Api api_;
  int port_ = 0;
  std::string token_;          // in the launch address
  std::string sessionSecret_;  // in the cookie
  std::thread thread_;
};

}  // namespace corvanel::server
