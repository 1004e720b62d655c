#include "server/http_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <cstdio>
#include <iostream>

#include "core/hash.hpp"
#include "core/version.hpp"
#include "server/assets.hpp"

namespace corvanel::server {

namespace {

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

}  // namespace

AppServer::AppServer(store::Context& ctx, ServerOptions options)
    : ctx_(ctx),
      options_(options),
      http_(std::make_unique<httplib::Server>()),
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
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_payload_max_length(512ull * 1024 * 1024);
  s.set_read_timeout(60, 0);
  s.set_write_timeout(60, 0);

  // Every request: loopback Host with our port, our own origin for changes, the cookie (or the token as
  // a bearer) for the API.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    securityHeaders(res);
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      sendJson(res, error(403, "HOTE_REFUSE", kBadHost));
      return httplib::Server::HandlerResponse::Handled;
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
        sendJson(res, error(403, "ORIGINE_REFUSEE", kForeignOrigin));
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.path.rfind("/api/", 0) == 0 && !bearer && !cookie) {
      sendJson(res, error(401, "ACCES_REFUSE", kNoAccess));
      return httplib::Server::HandlerResponse::Handled;
    }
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
    if (res.status == 413)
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

  // Change notifications for open windows: one event per new state version, a comment every 15 s.
  s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto last = std::make_shared<std::uint64_t>(ctx_.state().version());
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider("text/event-stream", [this, last, first](std::size_t, httplib::DataSink& sink) {
      if (*first) {
        *first = false;
        const std::string hello = "retry: 2000\nevent: state\ndata: {\"version\":" + std::to_string(*last) + "}\n\n";
        return sink.write(hello.data(), hello.size());
      }
      const std::uint64_t v = ctx_.state().waitForChange(*last, std::chrono::seconds(15));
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
      sendJson(res, route.handler(areq));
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
