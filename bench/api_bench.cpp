// The API on a company with 100 000 bank lines, served in process by the real server (same routes, loopback
// HTTP, bearer token): each round makes one change (a bank line's control, set then withdrawn on alternate
// rounds) and then asks for what the screens show after it, the bank screen's first page, the trial balance and
// the general ledger of one account. Prints the median and p95 of each over the rounds.
//   corvanel_api_bench [ROUNDS] [LINES]     100 rounds, 100 000 lines by default
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ledger/books.hpp"
#include "ledger/demo.hpp"
#include "server/http_server.hpp"
#include "store/save_cycle.hpp"

using namespace corvanel;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCompany = "sess_api_bench";

// The demonstration company, its year of bank lines repeated until the statement holds `lines`: each copy keeps
// its date (so the lines stay inside the year) under a new FITID that still sorts after the date, and its entry,
// validated for January to November and left to check in December as in the original.
Json bigCompany(int lines) {
  Json s = ledger::demoSession();
  Json& account = s["bankAccounts"][0];
  const std::string bankId = account["id"].get<std::string>();
  const Json demoTx = account["parsed"]["transactions"];
  const Json demoEntries = s["ecritures"];
  Json transactions = Json::array();
  Json entries = Json::object();
  const int copies = (lines + static_cast<int>(demoTx.size()) - 1) / static_cast<int>(demoTx.size());
  for (const auto& tx : demoTx) {
    const std::string fitid = tx["fitid"].get<std::string>();
    const auto entry = demoEntries.find(bankId + "::" + fitid);
    for (int c = 0; c < copies && static_cast<int>(transactions.size()) < lines; ++c) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%05d", c);
      Json t = tx;
      t["fitid"] = fitid + suffix;
      if (entry != demoEntries.end()) entries[bankId + "::" + fitid + suffix] = *entry;
      transactions.push_back(std::move(t));
    }
  }
  account["parsed"]["transactions"] = std::move(transactions);
  s["ecritures"] = std::move(entries);
  s["id"] = kCompany;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const std::size_t i = (v.size() * 95 + 99) / 100;  // nearest rank
  return v[std::min(v.size(), std::max<std::size_t>(i, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int lineCount = argc > 2 ? std::max(100, std::atoi(argv[2])) : 100'000;
  const fs::path dir = fs::temp_directory_path() / ("corvanel-api-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  int status = 0;
  {
    store::Context ctx(dir);
    ledger::openBooks(ctx);
    ctx.setSaveDelay(store::kSaveDelay);  // as the server runs: bursts of changes coalesce into one save
    const auto t0 = std::chrono::steady_clock::now();
    Json record = bigCompany(lineCount);
    const std::size_t txCount = record["bankAccounts"][0]["parsed"]["transactions"].size();
    ctx.state().update([&](const store::WorkspacePtr& cur, store::WorkspacePtr& next) -> Result<Done> {
      store::Workspace ws = *cur;
      ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{kCompany, std::move(record)}));
      ws.activeSessionId = kCompany;
      next = std::make_shared<const store::Workspace>(std::move(ws));
      return Done{};
    });
    std::printf("company of %zu bank lines built in %.0f ms\n", txCount,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());

    server::AppServer srv(ctx, server::ServerOptions{});
    std::string why;
    if (!srv.bind(why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    srv.start();
    httplib::Client client("127.0.0.1", srv.port());
    client.set_bearer_token_auth(srv.token().c_str());
    client.set_read_timeout(600, 0);
    client.set_keep_alive(true);
    const std::string base = std::string("/api/companies/") + kCompany;

    // One timed request; the answer must say ok.
    const auto timed = [&](const std::string& method, const std::string& path, const Json& body, Json* answer) {
      const auto start = std::chrono::steady_clock::now();
      auto r = method == "GET" ? client.Get(path) : client.Post(path, json::stringify(body), "application/json");
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      Json j = r ? json::parse(r->body).value_or(Json()) : Json();
      if (!r || !j.is_object() || !j.value("ok", false)) {
        std::fprintf(stderr, "%s %s failed: %s\n", method.c_str(), path.c_str(), r ? r->body.substr(0, 300).c_str() : "no answer");
        std::exit(1);
      }
      if (answer) *answer = std::move(j);
      return ms;
    };

    // A December line (left to check) whose control the rounds set and withdraw, and an account for the ledger.
    Json page;
    timed("GET", base + "/bank-lines?state=pre-remplie&offset=0&limit=1", Json(), &page);
    if (page["lines"].empty()) {
      std::fprintf(stderr, "no line left to check\n");
      return 1;
    }
    const std::string key = page["lines"][0]["key"].get<std::string>();
    const std::string ledgerAccount = "706";

    std::map<std::string, std::vector<double>> times;
    const char* order[] = {"change (control of one line)", "bank screen, first page", "bank accounts",
                           "trial balance", "general ledger 706"};
    for (int i = 0; i < rounds; ++i) {
      const bool validate = i % 2 == 0;
      times[order[0]].push_back(timed("POST", base + "/bank-lines/validation",
                                      Json{{"keys", Json::array({key})}, {"validated", validate}}, nullptr));
      times[order[1]].push_back(timed("GET", base + "/bank-lines?offset=0&limit=200", Json(), nullptr));
      times[order[2]].push_back(timed("GET", base + "/bank-accounts", Json(), nullptr));
      times[order[3]].push_back(timed("GET", base + "/balance", Json(), nullptr));
      times[order[4]].push_back(timed("GET", base + "/ledger?account=" + ledgerAccount, Json(), nullptr));
    }
    std::printf("%d rounds on %zu bank lines\n| request | median (ms) | p95 (ms) |\n|---|---|---|\n", rounds, txCount);
    for (const char* name : order)
      std::printf("| %s | %.1f | %.1f |\n", name, median(times[name]), p95(times[name]));
    srv.stop();
    ctx.flushSaves();
  }
  fs::remove_all(dir);
  return status;
}
