/*
 * These tests start the real server on a loopback port and speak to it through an HTTP client or,
 * where a client must stall or send partial requests, through a bare socket. The first group
 * covers access: launch cookie, token, Host, Origin, settings and error answers. The next covers
 * the embedded page and the stream of state versions. The rest pushes the limits on JSON depth,
 * open connections, streams and body size, and checks that the server keeps answering. Several of
 * these limits are repeated here as plain numbers or messages and must follow the server's.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/version.hpp"
#include "server/assets.hpp"
#include "server/http_server.hpp"
#include "tests/server/api_fixture.hpp"

using namespace corvanel;
namespace fs = std::filesystem;

namespace {

// Gives each test its own data directory, context and running server. SetUp registers the failing
// route between bind and start, and client() relies on the port obtained by then.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart, and the removal below clears what
    // an earlier run may have left under the same name.
    dir_ = fs::temp_directory_path() / ("corvanel-server-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ctx_ = std::make_unique<store::Context>(dir_);
    srv_ = std::make_unique<server::AppServer>(*ctx_, server::ServerOptions{});
    std::string why;
    ASSERT_TRUE(srv_->bind(why)) << why;
    // Registered under /test/boom but requested as /api/test/boom. The exception's text contains a
    // marker word that the answer is searched for.
    srv_->api().get("/test/boom", [](const server::ApiRequest&) -> server::ApiResponse {
      throw std::runtime_error("détail interne secret");
    });
    srv_->start();
  }
  void TearDown() override {
    // The reverse of SetUp: the server was built on *ctx_, so it stops and goes before the
    // context, and the directory goes last.
    srv_->stop();
    srv_.reset();
    ctx_.reset();
    fs::remove_all(dir_);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", srv_->port());
    // The body is left as received, so a test can see the gzip bytes themselves.
    c.set_decompress(false);
    return c;
  }
  std::string origin() const { return srv_->origin(); }
  // The cookie a browser gets from the launch address.
  std::string launchCookie() {
    auto c = client();
    auto r = c.Get(("/launch?token=" + srv_->token()).c_str());
    // EXPECT is used since ASSERT can't be placed in a function that returns a value.
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    const std::string set = r->get_header_value("Set-Cookie");
    // Keeps the name=value pair and drops attributes such as HttpOnly, which a browser does not
    // send back.
    return set.substr(0, set.find(';'));
  }
  // An unparseable body becomes a null Json. The result itself must hold a response, as it is
  // dereferenced.
  static Json body(const httplib::Result& r) { return json::parse(r->body).value_or(Json()); }

  fs::path dir_;
  std::unique_ptr<store::Context> ctx_;
  std::unique_ptr<server::AppServer> srv_;
};

}  // namespace

// Tries each way in: nothing, a wrong launch token, a cookie with a wrong value, the real cookie
// and the bearer token. Only the last two open the API.
TEST_F(ServerTest, ApiNeedsTheLaunchCookieOrToken) {
  auto c = client();
  auto r = c.Get("/api/app");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(body(r)["code"], "ACCES_REFUSE");
  EXPECT_EQ(body(r)["ok"], false);

  r = c.Get("/launch?token=0000");
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());

  // A cookie of the right name with another value is no better than none.
  r = c.Get("/api/app", {{"Cookie", srv_->cookieName() + "=" + srv_->token()}});
  EXPECT_EQ(r->status, 401);

  auto launch = c.Get(("/launch?token=" + srv_->token()).c_str());
  ASSERT_EQ(launch->status, 303);
  const std::string setCookie = launch->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(setCookie.find(srv_->token()), std::string::npos);  // the cookie is not the launch token
  EXPECT_EQ(launch->get_header_value("Location"), "/");
  // The login window lands on its own page; no other target is read from the address.
  for (const auto& [w, location] : {std::pair{"auth", "/?w=auth"}, {"https%3A%2F%2Fexample.org", "/"}, {"%2F%2Fexample.org", "/"}}) {
    auto r2 = c.Get(("/launch?token=" + srv_->token() + "&w=" + w).c_str());
    ASSERT_EQ(r2->status, 303) << w;
    EXPECT_EQ(r2->get_header_value("Location"), location) << w;
  }

  r = c.Get("/api/app", {{"Cookie", setCookie.substr(0, setCookie.find(';'))}});
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(body(r)["version"], kVersion);
  EXPECT_EQ(body(r)["ok"], true);

  r = c.Get("/api/app", {{"Authorization", "Bearer " + srv_->token()}});
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, HostMustBeOurLoopbackAddress) {
  auto c = client();
  const std::string port = std::to_string(srv_->port());
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},        {"evil.example:" + port, 403},
      {"127.0.0.1", 403},         {"127.0.0.1:" + port + "0", 403}, {"127.0.0.1.nip.io:" + port, 403},
  };
  for (const auto& tc : cases) {
    // The valid token is sent each time, so the Host alone decides the result.
    auto r = c.Get("/api/app", {{"Host", tc.host}, {"Authorization", "Bearer " + srv_->token()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status) << tc.host;
  }
  // The rule also covers the page itself, not just the API.
  auto r = c.Get("/", {{"Host", "attacker.test"}});
  EXPECT_EQ(r->status, 403);
}

TEST_F(ServerTest, ChangesFromAnotherOriginAreRefused) {
  const std::string cookie = launchCookie();
  auto c = client();
  const std::string path = "/api/settings/corvanel:vueBureau";
  const std::string payload = R"({"value":"1"})";
  // Most rows carry a valid cookie and differ in Origin or Sec-Fetch-Site, so a 403 comes from the
  // origin check. The last row has the right origin but no cookie and gets 401 instead.
  const struct {
    httplib::Headers headers;
    int status;
    const char* why;
  } cases[] = {
      {{{"Cookie", cookie}, {"Origin", "https://evil.example"}}, 403, "foreign origin"},
      {{{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, 403, "another local port"},
      {{{"Cookie", cookie}, {"Origin", "null"}}, 403, "opaque origin"},
      {{{"Cookie", cookie}}, 403, "cookie without origin"},
      {{{"Cookie", cookie}, {"Origin", origin()}, {"Sec-Fetch-Site", "cross-site"}}, 403, "cross-site fetch"},
      {{{"Origin", origin()}}, 401, "own origin, no cookie"},
  };
  for (const auto& tc : cases) {
    auto r = c.Put(path.c_str(), tc.headers, payload, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status) << tc.why;
  }
  // None of the refused requests wrote the setting: a 403 sent after the write would be caught
  // here.
  EXPECT_FALSE(ctx_->device().setting("corvanel:vueBureau").has_value());

  auto r = c.Put(path.c_str(), {{"Cookie", cookie}, {"Origin", origin()}, {"Sec-Fetch-Site", "same-origin"}}, payload,
                 "application/json");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(ctx_->device().setting("corvanel:vueBureau").value(), "1");

  // A script with the token (no browser, so no Origin) may change things too.
  r = c.Put(path.c_str(), {{"Authorization", "Bearer " + srv_->token()}}, R"({"value":null})", "application/json");
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(ctx_->device().setting("corvanel:vueBureau").has_value());
}

TEST_F(ServerTest, SettingsExposeOnlyPageKeys) {
  // Both values are written straight to the device store, past the API, so that reading can be
  // tested on a key the API does not list.
  ctx_->device().setSetting("corvanel:cleIA", "sk-secret");
  ctx_->device().setSetting("corvanel:theme", "clair");
  auto c = client();
  c.set_bearer_token_auth(srv_->token().c_str());
  auto r = c.Get("/api/settings");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(body(r)["settings"], Json::parse(R"({"corvanel:theme":"clair"})"));

  // The unlisted key can't be overwritten either: the answer is 422 and the stored value stays as
  // it was.
  r = c.Put("/api/settings/corvanel:cleIA", R"({"value":"x"})", "application/json");
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(body(r)["code"], "REGLAGE_INCONNU");
  EXPECT_EQ(ctx_->device().setting("corvanel:cleIA").value(), "sk-secret");

  r = c.Put("/api/settings/corvanel:theme", "{pas du json", "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(body(r)["code"], "REQUETE_INVALIDE");
  // The body is valid JSON here, but a number is not accepted as a value, so it gets 400 like
  // broken JSON.
  r = c.Put("/api/settings/corvanel:theme", R"({"value":12})", "application/json");
  EXPECT_EQ(r->status, 400);
}

TEST_F(ServerTest, UnexpectedErrorsNeverLeakDetails) {
  auto c = client();
  c.set_bearer_token_auth(srv_->token().c_str());
  // The route throws, and the answer must hold the general error code without the exception's
  // text.
  auto r = c.Get("/api/test/boom");
  ASSERT_EQ(r->status, 500);
  EXPECT_EQ(body(r)["code"], "ERREUR_INTERNE");
  EXPECT_EQ(r->body.find("secret"), std::string::npos);
  r = c.Get("/api/nothing/here");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(body(r)["ok"], false);
}

TEST_F(ServerTest, ServesTheEmbeddedFrontEnd) {
  // Fatal, because the asset is dereferenced further down for its size.
  ASSERT_NE(server::findAsset("/index.html"), nullptr);
  auto c = client();
  auto gz = c.Get("/", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(gz->status, 200);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  EXPECT_NE(gz->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(gz->get_header_value("X-Frame-Options"), "DENY");

  auto plain = c.Get("/");
  ASSERT_EQ(plain->status, 200);
  EXPECT_TRUE(plain->get_header_value("Content-Encoding").empty());
  EXPECT_NE(plain->body.find("<title>corvanel</title>"), std::string::npos);
  EXPECT_EQ(plain->body.size(), server::findAsset("/index.html")->size);

  // The compressed body inflates to the same page, sent once compressed (not twice).
  std::string inflated(plain->body.size(), '\0');
  z_stream zs{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer instead of its own format.
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(gz->body.data());
  zs.avail_in = static_cast<uInt>(gz->body.size());
  zs.next_out = reinterpret_cast<Bytef*>(inflated.data());
  zs.avail_out = static_cast<uInt>(inflated.size());
  // With the whole input and enough room, one Z_FINISH call has to reach the end of the stream. A
  // body compressed twice would inflate to gzip bytes, not to the page.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  EXPECT_EQ(inflated, plain->body);

  EXPECT_EQ(c.Get("/un/ecran")->body, plain->body);  // application routes get the page
  // A missing file with an extension stays a 404, so a lost script is not answered with HTML.
  EXPECT_EQ(c.Get("/absent.js")->status, 404);
  const std::string etag = plain->get_header_value("ETag");
  // Sending the ETag back gets a 304, so an unchanged page is not transferred again.
  EXPECT_EQ(c.Get("/", {{"If-None-Match", etag}})->status, 304);
  auto v = c.Get("/version.json");
  EXPECT_EQ(body(v)["version"], kVersion);
}

TEST_F(ServerTest, EventStreamAnnouncesNewStateVersions) {
  auto c = client();
  c.set_bearer_token_auth(srv_->token().c_str());
  // Bounds the wait for data: a stream that falls silent ends the request instead of hanging the
  // test.
  c.set_read_timeout(20, 0);
  std::string received;
  bool changed = false;
  // Called for each piece that arrives. Pieces are gathered first because an event may be split
  // across two of them. Returning false ends the request once version 1 has been seen.
  auto r = c.Get("/api/events", [&](const char* data, std::size_t len) {
    received.append(data, len);
    // The gathered text keeps version 0 to the end, so without the flag each later piece would
    // trigger another update.
    if (!changed && received.find("\"version\":0") != std::string::npos) {
      changed = true;
      // The change is made while the stream is open, so version 1 has to be pushed to it. The new
      // workspace is a plain copy: the version rises although its content is the same.
      ctx_->state().update([](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
        next = std::make_shared<store::Workspace>(*cur);
        return Done{};
      });
    }
    return received.find("\"version\":1") == std::string::npos;
  });
  EXPECT_NE(received.find("event: state\ndata: {\"version\":0}"), std::string::npos);
  EXPECT_NE(received.find("event: state\ndata: {\"version\":1}"), std::string::npos);
}

namespace {

using HostileApi = corvanel::testing::ApiFixture;

// For example, depth 2 around "1" gives "[[1]]".
std::string nestedArrays(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Nesting is refused by the reader before any route sees it, and what the reader accepts still cannot hide a
// tree inside an OD's fields: after the table the company holds no OD and the server answers as before.
TEST_F(HostileApi, NestedJsonIsRefusedAtTheReaderAndInsideAnOd) {
  const std::string id = call("POST", "/api/companies", Json{{"denomination", "SCI Profonde"}})["id"];
  const std::string ods = "/api/companies/" + id + "/ods";
  const std::string line = R"({"account":"622","debit":1})";
  // The valid line is reused in a refused body and in the final accepted one.
  const struct {
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {R"({"date":"2026-03-01","label":)" + nestedArrays(100'000, "") + "}", 400, "JSON_TROP_IMBRIQUE"},
      {R"({"lines":[)" + line + "," + nestedArrays(json::kMaxDepth, "") + "]}", 400, "JSON_TROP_IMBRIQUE"},
      {R"({"lines":[{"account":"622","debit":1,"note":)" + nestedArrays(100, "1") + "}]}", 422, "LIGNES_INVALIDES"},
      {R"({"lines":[{"account":[["622"]],"debit":1}]})", 422, "LIGNES_INVALIDES"},
      {R"({"lines":[{"account":"622","debit":[[1]]}]})", 422, "LIGNES_INVALIDES"},
      {R"({"lines":[{"account":"622","label":{"a":[]}}]})", 422, "LIGNES_INVALIDES"},
      {R"({"label":[["Loyer"]]})", 422, "CHAMP_INVALIDE"},
      {R"({"date":{"jour":1}})", 422, "CHAMP_INVALIDE"},
  };
  httplib::Client c("127.0.0.1", srv_->port());
  c.set_bearer_token_auth(srv_->token().c_str());
  for (const auto& t : cases) {
    auto r = c.Post(ods.c_str(), t.body, "application/json");
    ASSERT_TRUE(r) << t.code;
    EXPECT_EQ(r->status, t.status) << t.body.substr(0, 80);
    const Json answer = json::parse(r->body).value_or(Json());
    EXPECT_EQ(answer.value("code", ""), t.code) << t.body.substr(0, 80);
  }
  const std::string refusal = json::parse(c.Post(ods.c_str(), cases[0].body, "application/json")->body).value()["message"];
  // The byte offset counts from 0. The text before the arrays takes 29 bytes and the object is the
  // first level, so 127 arrays fit, at offsets 29 to 155. The one at 156 would be level 129.
  EXPECT_EQ(refusal, "Le JSON imbrique plus de 128 niveaux de tableaux ou d'objets (octet 156) : il est refusé.");

  auto csv = raw("GET", "/api/companies/" + id + "/exports/journal.csv");
  ASSERT_TRUE(csv);
  // The refused bodies use account 622, so its absence from the journal shows that no part of them
  // was stored.
  EXPECT_EQ(csv->body.find("622"), std::string::npos);
  int status = 0;
  // The same line in a well-formed body is accepted, so the refusals above were due to the nesting
  // and not to the line.
  call("POST", ods, Json{{"date", "2026-03-01"}, {"label", "Frais"}, {"lines", Json::parse("[" + line + "]")}}, &status);
  EXPECT_EQ(status, 200);
}

}  // namespace

namespace {

// A bare loopback connection, for clients that misbehave.
class RawSocket {
 public:
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawSocket() { ::close(fd_); }
  // A copy would share the descriptor, and both destructors would close it.
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL matters because the server may already have closed: a plain send could raise
  // SIGPIPE and end the whole test run. The result is ignored, and callers learn the outcome from
  // receive().
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives within `seconds`, until `until` shows up or the server closes the connection.
  std::string receive(int seconds, const std::string& until = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (until.empty() || received_.find(until) == std::string::npos) {
      // The remaining time is worked out again in each round, so a server that sends small pieces
      // cannot stretch the wait beyond `seconds`.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result an error such as a reset. Both count as
      // closed.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // Returns as soon as the close is seen, and otherwise waits the full time. Bytes that arrive
  // meanwhile don't count as a close.
  bool closedWithin(int seconds) {
    receive(seconds);
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Idle connections (silent, or one byte of a request) and a full set of open change streams leave the API
// answering at once; the stream past the cap gets a clear refusal, and the idle connections are closed by the
// server on its own deadlines.
TEST_F(ServerTest, IdleConnectionsAndOpenStreamsDoNotHoldTheApi) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(srv_->port()) + "\r\n";
  std::vector<std::unique_ptr<RawSocket>> idle;
  // Twenty connections stay silent and twenty, the odd ones, send a single byte, so both kinds of
  // waiting are present.
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawSocket>(srv_->port()));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2) idle.back()->send("G");
  }
  const std::string stream =
      "GET /api/events HTTP/1.1\r\n" + host + "Authorization: Bearer " + srv_->token() + "\r\n\r\n";
  std::vector<std::unique_ptr<RawSocket>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<RawSocket>(srv_->port()));
    streams.back()->send(stream);
  }
  // Waiting for the first event of each stream makes sure that all sixteen are counted before the
  // next one is tried.
  for (auto& s : streams) EXPECT_NE(s->receive(10, "\"version\":0").find("\"version\":0"), std::string::npos);
  RawSocket oneTooMany(srv_->port());
  oneTooMany.send(stream);
  // Stops at the brace that ends the JSON error, without waiting for the connection to close.
  const std::string refused = oneTooMany.receive(10, "}");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("\"code\":\"TROP_DE_FLUX\""), std::string::npos) << refused;

  auto c = client();
  c.set_bearer_token_auth(srv_->token().c_str());
  // The timeouts turn a blocked API into a failed assertion instead of a hang.
  c.set_connection_timeout(10, 0);
  c.set_read_timeout(10, 0);
  auto r = c.Get("/api/app");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  // Windows that have gone free their places within a second or two, not at their stream's next ping.
  streams.clear();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  RawSocket again(srv_->port());
  again.send(stream);
  const std::string reopened = again.receive(10, "\"version\"");
  EXPECT_EQ(reopened.rfind("HTTP/1.1 200", 0), 0u) << reopened;

  for (auto& s : idle) EXPECT_TRUE(s->closedWithin(30));
}

// Past the connections one client may hold, a new one is told so at once; once the idle ones have been
// closed by the server, the API answers again.
TEST_F(ServerTest, ConnectionsPastTheCapAreRefusedClearly) {
  // Has to equal the server's own cap: with a lower number here the extra connection would be
  // accepted, with a higher one some of these would be refused.
  constexpr int kCap = 128;
  // Each connection is known to be counted once it has had an answer.
  const std::string request = "GET /version.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv_->port()) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < kCap; ++i) {
    idle.push_back(std::make_unique<RawSocket>(srv_->port()));
    idle.back()->send(request);
  }
  for (auto& s : idle) {
    // Reading the answer to its end also clears the way for the next request on the same
    // connection.
    ASSERT_NE(s->receive(10, "}").find("HTTP/1.1 200"), std::string::npos);
    s->send("G");  // the next request begun: held until its head's deadline
  }
  // Sends nothing at all: the refusal comes on connecting, before any request.
  RawSocket extra(srv_->port());
  const std::string refused = extra.receive(10, "}");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("Trop de connexions sont ouvertes vers corvanel : réessayez dans quelques secondes."),
            std::string::npos)
      << refused;

  // The server must close all of them by itself before the last request, so that their places are
  // free again.
  for (auto& s : idle) EXPECT_TRUE(s->closedWithin(30));
  auto c = client();
  c.set_bearer_token_auth(srv_->token().c_str());
  c.set_read_timeout(10, 0);
  auto r = c.Get("/api/app");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// A body larger than its route takes is refused from its announced length, before a byte of it is sent; a
// body sent in chunks is read up to its route's cap and no further; one with neither is refused at once.
TEST_F(ServerTest, BodiesAreBoundedByTheirRouteBeforeTheyAreRead) {
  const std::string head = "Host: 127.0.0.1:" + std::to_string(srv_->port()) + "\r\nAuthorization: Bearer " +
                           srv_->token() + "\r\n";
  // The announced sizes are 400 MiB, 8 MiB plus one byte, 60, 300 and 600 MiB, set against caps of
  // 8, 8, 50, 256 and 500. The second row checks the exact edge: 8 × 1024 × 1024 = 8388608 is the
  // last size allowed.
  const struct {
    std::string path;
    std::string length;
    const char* status;
    const char* message;
  } cases[] = {
      {"/api/companies", "Content-Length: 419430400", "413", "La requête dépasse 8 Mo : elle est refusée."},
      {"/api/settings/x", "Content-Length: 8388609", "413", "La requête dépasse 8 Mo : elle est refusée."},
      {"/api/companies/c1/statements", "Content-Length: 62914560", "413",
       "Le fichier dépasse 50 Mo : ce n'est pas un relevé bancaire."},
      {"/api/import/json", "Content-Length: 314572800", "413",
       "Le fichier dépasse 256 Mo : ce n'est pas une sauvegarde corvanel."},
      {"/api/companies/c1/fec/takeover", "Content-Length: 629145600", "413", "Le fichier dépasse 500 Mo."},
  };
  for (const auto& t : cases) {
    RawSocket s(srv_->port());
    // Only the head is sent. A server that waited for the body would give no answer within the ten
    // seconds.
    s.send("POST " + t.path + " HTTP/1.1\r\n" + head + "Content-Type: application/json\r\n" + t.length + "\r\n\r\n");
    const std::string answer = s.receive(10, "}");
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + t.status, 0), 0u) << t.path << "\n" << answer;
    // If the blank line is missing, npos + 4 wraps round to 3, and min keeps the start within the
    // text, so substr does not throw and the parse fails in the assertion below.
    const auto body = json::parse(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4)));
    ASSERT_TRUE(body) << answer;
    EXPECT_EQ((*body)["message"], t.message);
    // The connection has to close, as bytes of a body still on its way could otherwise be read as
    // the next request.
    EXPECT_TRUE(s.closedWithin(10)) << t.path;
  }

  // Sends the body in chunks of up to 64 KiB, each preceded by its size in hexadecimal: a full
  // piece is announced as "10000". The zero-size chunk marks the end, and no total length is
  // given.
  const auto chunked = [&](const std::string& body) {
    RawSocket s(srv_->port());
    s.send("PUT /api/settings/corvanel:theme HTTP/1.1\r\n" + head +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
      const std::string piece = body.substr(at, 64 * 1024);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      s.send(size + piece + "\r\n");
    }
    s.send("0\r\n\r\n");
    return s.receive(10, "}");
  };
  const std::string small = chunked(R"({"value":"sombre"})");
  EXPECT_EQ(small.rfind("HTTP/1.1 200", 0), 0u) << small;
  // Nine MiB make 144 chunks, and the cap of 8 is passed before the last of them. Spaces are used
  // because the size alone should decide, ahead of any JSON parsing.
  const std::string large = chunked(std::string(9 * 1024 * 1024, ' '));
  EXPECT_EQ(large.rfind("HTTP/1.1 413", 0), 0u) << large.substr(0, 300);
  EXPECT_NE(large.find("La requête dépasse 8 Mo : elle est refusée."), std::string::npos);

  RawSocket noLength(srv_->port());
  // With neither a length nor chunks the server can't tell whether a body follows, so it answers
  // 411 without waiting for one.
  noLength.send("POST /api/companies HTTP/1.1\r\n" + head + "\r\n");
  const std::string refused = noLength.receive(10, "}");
  EXPECT_EQ(refused.rfind("HTTP/1.1 411", 0), 0u) << refused;
  EXPECT_NE(refused.find("La requête doit annoncer sa longueur (Content-Length)."), std::string::npos);
}

}  // namespace
