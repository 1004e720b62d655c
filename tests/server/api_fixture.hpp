/*
 * Gives each test its own data directory, context and HTTP server, built in SetUp and dismantled
 * in reverse order in TearDown. Tests act through raw or call, and can read ctx_ directly to check
 * what a request did to the state behind the server.
 */
#pragma once
// A running server on a fresh data directory, with the books opened, and a JSON caller holding the token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.hpp"
#include "ledger/books.hpp"
#include "server/http_server.hpp"

namespace corvanel::testing {

class ApiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the test name separates tests within
    // one process. Clearing the path first drops what an interrupted run may have left.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvanel-api-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ctx_ = std::make_unique<store::Context>(dir_);
    ledger::openBooks(*ctx_);
    srv_ = std::make_unique<server::AppServer>(*ctx_, server::ServerOptions{});
    std::string why;
    ASSERT_TRUE(srv_->bind(why));
    srv_->start();
  }
  void TearDown() override {
    srv_->stop();
    // The server was built on *ctx_, so it has to go before the context does.
    srv_.reset();
    ctx_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A null body is sent as an empty JSON object. GET and DELETE ignore body, and a method other
  // than GET, PUT or DELETE goes out as a POST.
  httplib::Result raw(const std::string& method, const std::string& path, const Json& body = Json()) {
    httplib::Client c("127.0.0.1", srv_->port());
    c.set_bearer_token_auth(srv_->token().c_str());
    const std::string payload = body.is_null() ? "{}" : json::stringify(body);
    if (method == "GET") return c.Get(path.c_str());
    if (method == "PUT") return c.Put(path.c_str(), payload, "application/json");
    if (method == "DELETE") return c.Delete(path.c_str());
    return c.Post(path.c_str(), payload, "application/json");
  }
  // The status is handed back unchecked, so refusals can be tested too. A reply that is not JSON
  // comes back as null.
  Json call(const std::string& method, const std::string& path, const Json& body = Json(), int* status = nullptr) {
    auto r = raw(method, path, body);
    EXPECT_TRUE(r);
    if (status) *status = r->status;
    return json::parse(r->body).value_or(Json());
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::Context> ctx_;
  std::unique_ptr<server::AppServer> srv_;
};

}  // namespace corvanel::testing
