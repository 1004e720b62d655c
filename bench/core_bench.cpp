// Hot paths of the shared helpers: canonical JSON and fingerprints (the modification log hashes every
// entry), ECMAScript number printing, and the cent rounding applied to every amount.
#include <benchmark/benchmark.h>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/money.hpp"
#include "core/text.hpp"

using corvanel::Json;

namespace {

Json sampleEntry(int i) {
  Json lines = Json::array();
  lines.push_back({{"account", "512000"}, {"debit", 0}, {"credit", 123.45 + i}, {"label", "Loyer janvier"}});
  lines.push_back({{"account", "613200"}, {"debit", 102.88 + i}, {"credit", 0}, {"label", "Loyer janvier"}});
  lines.push_back({{"account", "445660"}, {"debit", 20.57}, {"credit", 0}, {"label", "TVA déductible"}});
  return {{"key", "bank_main::F" + std::to_string(i)}, {"date", "2025-01-15"}, {"validated", true},
          {"lines", lines}, {"label", "PRLV SEPA FONCIERE DU MIDI"}, {"source", "banque"}};
}

void BM_CanonicalJson(benchmark::State& state) {
  const Json entry = sampleEntry(7);
  for (auto _ : state) benchmark::DoNotOptimize(corvanel::json::canonical(entry));
}
BENCHMARK(BM_CanonicalJson);

void BM_Fingerprint(benchmark::State& state) {
  const Json entry = sampleEntry(7);
  for (auto _ : state) benchmark::DoNotOptimize(corvanel::hash::fingerprint(entry));
}
BENCHMARK(BM_Fingerprint);

void BM_FormatNumber(benchmark::State& state) {
  double x = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvanel::json::formatNumber(x));
    x += 1.37;
  }
}
BENCHMARK(BM_FormatNumber);

void BM_RoundCents(benchmark::State& state) {
  double x = 0.005, sum = 0;
  for (auto _ : state) {
    sum += corvanel::money::roundCents(x);
    x += 0.013;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RoundCents);

void BM_FoldAccents(benchmark::State& state) {
  const std::string label = "PRÉLÈVEMENT ÉCHÉANCE PRÊT IMMOBILIER N° 4521 — RÉGULARISATION";
  for (auto _ : state) benchmark::DoNotOptimize(corvanel::text::foldAccents(label));
}
BENCHMARK(BM_FoldAccents);

}  // namespace
