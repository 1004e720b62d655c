#include "server/http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/hash.hpp"
#include "core/version.hpp"
#include "import/facturx.hpp"
#include "server/assets.hpp"

namespace corvanel::server {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that sends nothing (first request or the next one) is closed after kIdleSeconds; a request's
// line and headers must all arrive within kHeadSeconds of its first byte; a body or an answer that stops
// moving for kTransferSeconds is dropped. Every client is on this machine: these are generous for it.
constexpr int kIdleSeconds = 5;
constexpr int kHeadSeconds = 10;
constexpr int kTransferSeconds = 30;
constexpr std::size_t kRequestsPerConnection = 100;
constexpr std::size_t kMaxConnections = 256, kMaxConnectionsPerClient = 128;
constexpr std::size_t kMaxStreams = 32, kMaxStreamsPerClient = 16;
constexpr std::size_t kFormSlack = 1024 * 1024;  // a multipart form around its file

constexpr const char* kTooManyConnections =
    "Trop de connexions sont ouvertes vers corvanel : réessayez dans quelques secondes.";
constexpr const char* kTooManyStreams =
    "Trop de fenêtres de corvanel suivent les changements en même temps : fermez-en une, puis rechargez celle-ci.";

constexpr const char* kNoAccess =
    "Accès refusé : ouvrez corvanel depuis l'adresse affichée à son lancement (elle contient le jeton d'accès).";
constexpr const char* kForeignOrigin = "Requête refusée : elle ne vient pas d'une fenêtre de corvanel.";
constexpr const char* kBadHost = "Requête refusée : adresse inattendue.";
constexpr const char* kInternal =
    "Une erreur inattendue est survenue. Rien n'a été modifié : réessayez, et si cela se reproduit, redémarrez "
    "corvanel.";

bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void sendJson(httplib::Response& res, const ApiResponse& r) {
  res.status = r.status;
  res.set_header("Cache-Control", "no-store");
  if (!r.contentType.empty()) {
    // File names are ours (ASCII), never taken from the request.
    if (!r.filename.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + r.filename + "\"");
    res.set_content(r.raw, r.contentType.c_str());
    return;
  }
  res.set_content(json::stringify(r.body), "application/json; charset=utf-8");
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    const auto first = part.find_first_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first);
    const auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

bool isStateChanging(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::string inflateGzip(const unsigned char* data, std::size_t size, std::size_t expected) {
  std::string out(expected, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {};
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

void securityHeaders(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Opener-Policy", "same-origin-allow-popups");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                 "font-src 'self' data:; connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; "
                 "frame-ancestors 'none'; form-action 'self'");
}

// What each client holds open (connections, change streams), with a cap per client and one overall.
class Admission {
 public:
  Admission(std::size_t perClient, std::size_t total) : perClient_(perClient), total_(total) {}

  // Held while the connection or stream is open; null past a cap.
  std::shared_ptr<void> enter(const std::string& client) {
    std::lock_guard lock(mutex_);
    std::size_t& mine = held_[client];
    if (mine >= perClient_ || count_ >= total_) {
      if (mine == 0) held_.erase(client);
      return nullptr;
    }
    ++mine;
    ++count_;
    return std::shared_ptr<void>(this, [client](Admission* self) { self->leave(client); });
  }

 private:
  void leave(const std::string& client) {
    std::lock_guard lock(mutex_);
    --count_;
    if (--held_[client] == 0) held_.erase(client);
  }

  const std::size_t perClient_, total_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> held_;
  std::size_t count_ = 0;
};

// Set by the routing checks for the connection being served (one thread per connection): the request was
// answered without its body being read, so the connection cannot carry another request.
thread_local bool tCloseAfterAnswer = false;
void closeAfterAnswer(httplib::Response& res) {
  res.set_header("Connection", "close");
  tCloseAfterAnswer = true;
}

// The body the current request's route takes, set before its body is read; a body sent without a length
// (chunked) is cut by the stream once beyond it, and answered with tBodyRefusal.
thread_local std::size_t tBodyCap = 0;
thread_local bool tBodyCut = false;
thread_local std::string tBodyRefusal;

bool waitFor(int fd, short events, int millis) {
  pollfd p{fd, events, 0};
  int rc;
  do rc = ::poll(&p, 1, std::max(millis, 0));
  while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

std::string addressOf(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  else if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  return buf;
}

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// A connection's socket, read through a buffer. Until a request's head is complete (its empty line seen),
// reads share the head's deadline; afterwards each read or write may wait kTransferSeconds.
class ConnectionStream : public httplib::Stream {
 public:
  // `stopping` ends every wait early when the server stops.
  ConnectionStream(int fd, std::function<bool()> stopping) : fd_(fd), stopping_(std::move(stopping)) {}

  // Waits for the first byte of the next request, at most kIdleSeconds.
  bool awaitRequest() {
    if (off_ == len_ && !readable(kIdleSeconds * 1000)) return false;
    headDone_ = false;
    lineLength_ = 0;
    bodyBytes_ = 0;
    tBodyCap = kMaxRequestBody;
    tBodyCut = false;
    headDeadline_ = Clock::now() + std::chrono::seconds(kHeadSeconds);
    return true;
  }

  bool is_readable() const override { return off_ < len_ || readable(readMillis()); }
  bool is_writable() const override {
    if (!waitFor(fd_, POLLOUT, kTransferSeconds * 1000)) return false;
    // A peer that has gone reads as end of file.
    if (waitFor(fd_, POLLIN, 0)) {
      char c;
      if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
    }
    return true;
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (off_ == len_) {
      if (!readable(readMillis())) return -1;
      if (size >= sizeof buffer_) return delivered(ptr, ::recv(fd_, ptr, size, 0));
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return n;
      off_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buffer_ + off_, n);
    off_ += n;
    return delivered(ptr, static_cast<ssize_t>(n));
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!waitFor(fd_, POLLOUT, kTransferSeconds * 1000)) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      ip = addressOf(a);
      port = portOf(a);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      ip = addressOf(a);
      port = portOf(a);
    }
  }
  socket_t socket() const override { return fd_; }

 private:
  bool readable(int millis) const {
    const auto until = Clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (waitFor(fd_, POLLIN, static_cast<int>(std::min<long long>(std::max<long long>(left, 0), 100)))) return true;
      if (left <= 0 || stopping_()) return false;
    }
  }

  int readMillis() const {
    if (headDone_) return kTransferSeconds * 1000;
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(headDeadline_ - Clock::now()).count());
  }

  // Watches for the head's empty line in what the reader receives, then counts the body against its cap
  // (with room for a chunked body's framing).
  ssize_t delivered(const char* ptr, ssize_t n) {
    if (n <= 0) return n;
    if (headDone_) {
      bodyBytes_ += static_cast<std::size_t>(n);
      if (bodyBytes_ > tBodyCap + tBodyCap / 64 + 64 * 1024) {
        tBodyCut = true;
        return -1;
      }
      return n;
    }
    for (ssize_t i = 0; i < n && !headDone_; ++i) {
      if (ptr[i] == '\n') {
        headDone_ = lineLength_ == 0;
        lineLength_ = 0;
      } else if (ptr[i] != '\r') {
        ++lineLength_;
      }
    }
    return n;
  }

  const int fd_;
  const std::function<bool()> stopping_;
  char buffer_[16 * 1024];
  std::size_t off_ = 0, len_ = 0;
  bool headDone_ = false;
  std::size_t lineLength_ = 0;
  std::size_t bodyBytes_ = 0;
  Clock::time_point headDeadline_;
};

// One thread per connection: a connection waits on its own socket, never for a shared worker.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    auto run = [this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      --running_;
      done_.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread left on this machine: served in the accepting thread rather than dropped
    }
  }
  void shutdown() override {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t running_ = 0;
};

std::string plainAnswer(int status, const char* reason, const Json& body) {
  const std::string text = json::stringify(body);
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\nRetry-After: 2"
         "\r\nConnection: close\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

// Reads and drops what the client still sends after a refusal, briefly, so that it reads the answer instead
// of a reset connection.
void drainAndClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + std::chrono::seconds(2);
  char sink[16 * 1024];
  while (Clock::now() < until && waitFor(fd, POLLIN, 200))
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  ::close(fd);
}

// The largest body a request may announce on its route.
struct BodyCap {
  std::regex path;
  std::size_t bytes;
  std::string message;
};

const std::vector<BodyCap>& bodyCaps() {
  static const std::vector<BodyCap> caps = {
      {std::regex("/api/import/json"), kMaxBackupBytes + kFormSlack,
       "Le fichier dépasse 256 Mo : ce n'est pas une sauvegarde corvanel."},
      {std::regex("/api/companies/[^/]+/statements"), kMaxStatementBytes + kFormSlack,
       "Le fichier dépasse 50 Mo : ce n'est pas un relevé bancaire."},
      {std::regex("/api/companies/[^/]+/fec(/takeover(/apply)?)?"), kMaxFecBytes + kFormSlack,
       "Le fichier dépasse 500 Mo."},
      {std::regex("/api/companies/[^/]+/ods/facturx"), import::kMaxInvoiceBytes + kFormSlack,
       "Le fichier dépasse 20 Mo : une facture électronique importée fait au plus 20 Mo."},
  };
  return caps;
}

// A refusal when the announced body is larger than the route takes (or has no length at all); otherwise
// the cap is left for the stream, which holds a chunked body to it.
std::optional<ApiResponse> bodyRefusal(const httplib::Request& req) {
  tBodyCap = kMaxRequestBody;
  tBodyRefusal = "La requête dépasse 8 Mo : elle est refusée.";
  for (const auto& c : bodyCaps())
    if (std::regex_match(req.path, c.path)) {
      tBodyCap = c.bytes;
      tBodyRefusal = c.message;
      break;
    }
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty()) {
    // Without a length or chunks, the library would read a POST, PUT or PATCH until the client closes.
    const bool hasBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (hasBody && !req.has_header("Transfer-Encoding"))
      return error(411, "LONGUEUR_REQUISE", "La requête doit annoncer sa longueur (Content-Length).");
    return std::nullopt;
  }
  std::size_t announced = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), announced);
  if (ec != std::errc() || end != length.data() + length.size())
    return error(400, "REQUETE_INVALIDE", "La requête est incomplète ou mal formée.");
  if (announced <= tBodyCap) return std::nullopt;
  return error(413, "REQUETE_TROP_GRANDE", tBodyRefusal);
}

}  // namespace

// The library's server with our own connection loop: each connection on its own thread, counted per
// client, served through ConnectionStream's deadlines.
class GuardedHttp : public httplib::Server {
 public:
  Admission connections{kMaxConnectionsPerClient, kMaxConnections};
  Admission streams{kMaxStreamsPerClient, kMaxStreams};

  // The library listens with a backlog of 5: a burst of connections (a page's parallel requests) would see
  // some dropped and retried a second later. Listening again on the bound socket widens it.
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const std::string client =
        ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? addressOf(peer) : std::string();
    const auto held = connections.enter(client);
    if (!held) {
      const std::string answer =
          plainAnswer(503, "Service Unavailable", refuse("TROP_DE_CONNEXIONS", kTooManyConnections).toJson());
      if (waitFor(sock, POLLOUT, 1000)) ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL);
      drainAndClose(sock);
      return false;
    }
    const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    ConnectionStream stream(sock, stopping);
    bool ok = true;
    tCloseAfterAnswer = false;
    for (std::size_t n = 0; n < kRequestsPerConnection && stream.awaitRequest(); ++n) {
      bool closed = false;
      ok = process_request(stream, n + 1 == kRequestsPerConnection || stopping(), closed, nullptr);
      if (!ok || closed || tCloseAfterAnswer) break;
    }
    if (tCloseAfterAnswer) {
      tCloseAfterAnswer = false;
      drainAndClose(sock);
      return ok;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

AppServer::AppServer(store::Context& ctx, ServerOptions options)
    : ctx_(ctx),
      options_(options),
      http_(std::make_unique<GuardedHttp>()),
      token_(hash::secureRandomHex(32)),
      sessionSecret_(hash::secureRandomHex(32)) {
  registerAppRoutes(api_, ctx_);
  registerCompanyRoutes(api_, ctx_);
  registerBookRoutes(api_, ctx_);
  registerJournalRoutes(api_, ctx_);
  registerStatementRoutes(api_, ctx_);
  registerSyncRoutes(api_, ctx_);
  registerRuleRoutes(api_, ctx_);
  registerPersistenceRoutes(api_, ctx_);
  registerFecRoutes(api_, ctx_);
  registerBuildingRoutes(api_, ctx_);
  registerBackupRoutes(api_, ctx_);
  registerUpdateRoutes(api_, ctx_, options_);
  install();
}

AppServer::~AppServer() { stop(); }

std::string AppServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string AppServer::launchUrl() const { return origin() + "/launch?token=" + token_; }
// One cookie per port: two corvanel running side by side do not overwrite each other's.
std::string AppServer::cookieName() const { return "corvanel_" + std::to_string(port_); }

bool AppServer::bind(std::string& whyNot) {
  const bool bound = bindPort(whyNot);
  if (bound) http_->widenBacklog();
  return bound;
}

bool AppServer::bindPort(std::string& whyNot) {
  if (options_.port > 0) {
    if (!http_->bind_to_port("127.0.0.1", options_.port)) {
      whyNot = "Le port " + std::to_string(options_.port) + " est déjà utilisé sur 127.0.0.1.";
      return false;
    }
    port_ = options_.port;
  } else {
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      whyNot = "Aucun port libre sur 127.0.0.1.";
      return false;
    }
  }
  return true;
}

void AppServer::run() { http_->listen_after_bind(); }

void AppServer::start() {
  thread_ = std::thread([this] { run(); });
  // The socket is already bound, so connections queue up; waiting only makes stop() reliable.
  for (int i = 0; i < 2000 && !http_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void AppServer::stop() {
  ctx_.state().close();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

void AppServer::install() {
  auto& s = *http_;
  s.new_task_queue = [] { return new ConnectionThreads(); };
  s.set_payload_max_length(kMaxFecBytes + kFormSlack);
  s.set_keep_alive_max_count(kRequestsPerConnection);
  s.set_keep_alive_timeout(kIdleSeconds);

  // Every request: loopback Host with our port, our own origin for changes, the cookie (or the token as
  // a bearer) for the API.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    securityHeaders(res);
    // Answered here, the request's body is never read: a connection that carries one closes after the answer.
    const auto early = [&req, &res](const ApiResponse& r) {
      sendJson(res, r);
      const std::string length = req.get_header_value("Content-Length");
      if (req.has_header("Transfer-Encoding") || (!length.empty() && length != "0")) closeAfterAnswer(res);
      return httplib::Server::HandlerResponse::Handled;
    };
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      return early(error(403, "HOTE_REFUSE", kBadHost));
    }
    const std::string auth = req.get_header_value("Authorization");
    const bool bearer = auth.rfind("Bearer ", 0) == 0 && sameSecret(auth.substr(7), token_);
    const bool cookie = sameSecret(cookieValue(req, cookieName()), sessionSecret_);
    if (isStateChanging(req.method)) {
      const std::string origin = req.get_header_value("Origin");
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      const bool ownOrigin = origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
      // Browsers always send Origin with these methods; only a non-browser client holding the token may omit it.
      const bool originOk = origin.empty() ? bearer : ownOrigin;
      const bool siteOk = site.empty() || site == "same-origin" || site == "none";
      if (!originOk || !siteOk) {
        return early(error(403, "ORIGINE_REFUSEE", kForeignOrigin));
      }
    }
    if (req.path.rfind("/api/", 0) == 0 && !bearer && !cookie) {
      return early(error(401, "ACCES_REFUSE", kNoAccess));
    }
    // Before the body is read: its announced length against the route's cap.
    if (auto refusal = bodyRefusal(req)) return early(*refusal);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "exception inconnue";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "[corvanel] erreur interne sur " << req.method << ' ' << req.path << " : " << what << std::endl;
    sendJson(res, error(500, "ERREUR_INTERNE", kInternal));
  });

  // Failures the library answers by itself (a request without length, too large…) still get a French JSON body.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (tBodyCut) {
      sendJson(res, error(413, "REQUETE_TROP_GRANDE", tBodyRefusal));
      closeAfterAnswer(res);
    } else if (res.status == 413)
      sendJson(res, error(413, "REQUETE_TROP_GRANDE", "Le fichier envoyé est trop volumineux."));
    else if (res.status == 404)
      sendJson(res, error(404, "INTROUVABLE", "Introuvable."));
    else
      sendJson(res, error(res.status, "REQUETE_INVALIDE", "La requête est incomplète ou mal formée."));
  });

  s.Get("/launch", [this](const httplib::Request& req, httplib::Response& res) {
    if (!sameSecret(req.get_param_value("token"), token_)) {
      res.status = 403;
      res.set_content(
          "<!doctype html><meta charset=utf-8><title>corvanel</title><p>Jeton d'accès invalide. Ouvrez corvanel "
          "depuis l'adresse affichée à son lancement.</p>",
          "text/html; charset=utf-8");
      return;
    }
    res.set_header("Set-Cookie", cookieName() + "=" + sessionSecret_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    // The desktop login window lands on its own page; no other target is taken from the address.
    res.set_redirect(req.get_param_value("w") == "auth" ? "/?w=auth" : "/", 303);
  });

  s.Get("/version.json", [](const httplib::Request&, httplib::Response& res) {
    Json j = Json::object();
    j["version"] = kVersion;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json::stringify(j), "application/json; charset=utf-8");
  });

  // Change notifications for open windows: one event per new state version, a comment every 15 s. A stream
  // holds its connection's thread only, and the number open is capped per client and overall.
  s.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto held = http_->streams.enter(req.remote_addr);
    if (!held) {
      sendJson(res, error(503, "TROP_DE_FLUX", kTooManyStreams));
      return;
    }
    auto last = std::make_shared<std::uint64_t>(ctx_.state().version());
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider("text/event-stream", [this, last, first, held](std::size_t, httplib::DataSink& sink) {
      if (*first) {
        *first = false;
        const std::string hello = "retry: 2000\nevent: state\ndata: {\"version\":" + std::to_string(*last) + "}\n\n";
        return sink.write(hello.data(), hello.size());
      }
      // Waited in one-second steps: a window that has gone frees its place at once, not at the next ping.
      std::uint64_t v = *last;
      for (int waited = 0; waited < 15 && v == *last && !ctx_.state().closed(); ++waited) {
        v = ctx_.state().waitForChange(*last, std::chrono::seconds(1));
        if (v == *last && !sink.is_writable()) return false;
      }
      if (ctx_.state().closed()) {
        sink.done();
        return true;
      }
      std::string msg;
      if (v != *last) {
        *last = v;
        msg = "event: state\ndata: {\"version\":" + std::to_string(v) + "}\n\n";
      } else {
        msg = ": ping\n\n";
      }
      return sink.is_writable() && sink.write(msg.data(), msg.size());
    });
  });

  // The JSON API.
  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    for (const auto& route : api_.routes()) {
      std::smatch m;
      if (route.method != req.method || !std::regex_match(req.path, m, route.regex)) continue;
      ApiRequest areq{req, Json(), {}};
      for (std::size_t i = 1; i < m.size(); ++i) areq.params.push_back(m[i].str());
      // Uploads arrive as multipart forms: their files are read by the route, not as JSON.
      if (!req.body.empty() && !req.is_multipart_form_data()) {
        json::ParseError why;
        auto parsed = json::parse(req.body, &why);
        if (!parsed) {
          sendJson(res, why.tooDeep ? error(400, "JSON_TROP_IMBRIQUE", why.message())
                                    : error(400, "REQUETE_INVALIDE", "La requête n'est pas un JSON valide."));
          return;
        }
        areq.body = std::move(*parsed);
      }
      try {
        sendJson(res, route.handler(areq));
      } catch (const RouteAnswer& answer) {
        sendJson(res, answer.response);
      }
      return;
    }
    sendJson(res, error(404, "INTROUVABLE", "Ce service n'existe pas dans cette version de corvanel."));
  };
  s.Get("/api/.*", dispatch);
  s.Post("/api/.*", dispatch);
  s.Put("/api/.*", dispatch);
  s.Patch("/api/.*", dispatch);
  s.Delete("/api/.*", dispatch);

  // The embedded front end; unknown paths without an extension get the application page.
  s.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    const Asset* asset = findAsset(path);
    if (!asset) {
      const auto slash = path.rfind('/');
      if (path.find('.', slash) != std::string::npos) {
        res.status = 404;
        res.set_content("Introuvable.", "text/plain; charset=utf-8");
        return;
      }
      asset = findAsset("/index.html");
      if (!asset) {
        res.status = 404;
        return;
      }
    }
    const std::string etag = "\"" + std::string(asset->etag) + "\"";
    res.set_header("ETag", etag);
    const bool hashed = asset->path.rfind("/assets/", 0) == 0;
    res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
    if (req.get_header_value("If-None-Match") == etag) {
      res.status = 304;
      return;
    }
    const std::string mime(asset->mime);
    if (req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
      // A sized content provider is sent as it is: the library does not compress it a second time.
      res.set_header("Content-Encoding", "gzip");
      res.set_header("Vary", "Accept-Encoding");
      res.set_content_provider(asset->gzipSize, mime,
                               [asset](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(reinterpret_cast<const char*>(asset->gzip) + offset, length);
                               });
    } else {
      res.set_content(inflateGzip(asset->gzip, asset->gzipSize, asset->size), mime);
    }
  });
}

}  // namespace corvanel::server
