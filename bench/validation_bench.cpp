// "Tout contrôler" and automatic lettering on large books: checking every entry of a company that holds N bank
// lines to check (and N / 10 ODs), one line of them, and lettering a customer account of N lines. Both should
// grow with N, not N²; one line should cost what it touches.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/ids.hpp"
#include "ledger/balance.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"

using corvanel::Json;
using namespace corvanel::ledger;
using corvanel::store::Workspace;

namespace {

constexpr std::int64_t kNow = 1749981600000;  // 2025-06-15T10:00:00.000Z

Json line(const std::string& account, double debit, double credit) {
  return Json{{"account", account}, {"debit", debit}, {"credit", credit}};
}

// The demonstration company with n more bank lines to check and n / 10 draft ODs.
std::pair<Workspace, std::string> booksToCheck(int n, const OpContext& ctx) {
  auto created = addDemoCompany(Workspace{}, ctx).value();
  Json r = created.workspace.find(created.id)->record.toJson();
  Json& txs = r["bankAccounts"][0]["parsed"]["transactions"];
  for (int i = 0; i < n; ++i) {
    const std::string fitid = "BULK" + std::to_string(i);
    const double a = 1.0 + i % 50;
    txs.push_back(Json{{"fitid", fitid}, {"date", "202506" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28)},
                       {"name", "CB " + std::to_string(i)}, {"amount", -a}});
    r["ecritures"]["bank_demo::" + fitid] =
        Json{{"label", "CB"}, {"validated", nullptr}, {"lines", Json::array({line("606300", a, 0), line("512001", 0, a)})}};
  }
  for (int i = 0; i < n / 10; ++i)
    r["odManuelles"].push_back(Json{{"id", "od_bulk" + std::to_string(i)}, {"date", "2025-06-10"}, {"label", "Honoraires"},
                                    {"journal", "OD"}, {"validated", nullptr},
                                    {"lines", Json::array({line("622", 5, 0), line("401", 0, 5)})}});
  Workspace ws;
  ws.sessions.push_back(std::make_shared<const corvanel::store::Session>(corvanel::store::Session{created.id, r}));
  return {ws, created.id};
}

void BM_ValidateAll(benchmark::State& state) {
  auto rng = corvanel::ids::seededRng(7);
  OpContext ctx{kNow, "2025-06-15", *rng};
  const auto [ws, id] = booksToCheck(static_cast<int>(state.range(0)), ctx);
  std::size_t validated = 0;
  for (auto _ : state) {
    const ValidationReport r = validateMany(ws, id, {}, Author{}, ctx);
    validated = r.validated.size();
    benchmark::DoNotOptimize(r.workspace);
  }
  state.counters["entries"] = static_cast<double>(validated);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * validated));
}
BENCHMARK(BM_ValidateAll)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One click on large books: checking a single bank line of a company holding n of them. The entry writer
// should cost what the click touches, not the size of the books.
void BM_ValidateOneLine(benchmark::State& state) {
  auto rng = corvanel::ids::seededRng(7);
  OpContext ctx{kNow, "2025-06-15", *rng};
  const auto [ws, id] = booksToCheck(static_cast<int>(state.range(0)), ctx);
  const std::string key = "bank_demo::BULK" + std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    auto r = setBankValidation(ws, id, key, true, Author{}, ctx);
    if (!r.ok()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ValidateOneLine)->Arg(100000)->Unit(benchmark::kMillisecond);

// A customer account of n lines: n / 2 invoices, each paid once a month later.
void BM_LetterTiersAccount(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Json s{{"pcg", Json::array({Json{{"num", "411"}, {"lib", "Clients"}}})}};
  Json ods = Json::array();
  for (int i = 0; i < n / 2; ++i) {
    const double a = 10 + i;
    ods.push_back(Json{{"id", "f" + std::to_string(i)}, {"date", "2025-03-01"}, {"label", "Facture"}, {"validated", "2025-03-01"},
                       {"lines", Json::array({line("411", a, 0), line("706", 0, a)})}});
    ods.push_back(Json{{"id", "p" + std::to_string(i)}, {"date", "2025-04-01"}, {"label", "Règlement"}, {"validated", "2025-04-01"},
                       {"lines", Json::array({line("512001", a, 0), line("411", 0, a)})}});
  }
  s["odManuelles"] = ods;
  const YearWindow w{"", "2025-01-01", "2025-12-31", 2025};
  const auto lines = assembleLines(s, w, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(generalLedger(s, "411", lines));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LetterTiersAccount)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
