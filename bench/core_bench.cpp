// Hot paths of the shared helpers: canonical JSON and fingerprints (the modification log hashes every
// entry), ECMAScript number printing, the cent rounding applied to every amount, and reading stored books.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/money.hpp"
#include "core/text.hpp"

using corvanel::Json;

namespace {

// The entry balances for any i, since i is added to the credit and to one debit: with i = 7,
// 130.45 = 109.88 + 20.57. The key changes with i too.
Json sampleEntry(int i) {
  Json lines = Json::array();
  lines.push_back({{"account", "512000"}, {"debit", 0}, {"credit", 123.45 + i}, {"label", "Loyer janvier"}});
  lines.push_back({{"account", "613200"}, {"debit", 102.88 + i}, {"credit", 0}, {"label", "Loyer janvier"}});
  lines.push_back({{"account", "445660"}, {"debit", 20.57}, {"credit", 0}, {"label", "TVA déductible"}});
  return {{"key", "bank_main::F" + std::to_string(i)}, {"date", "2025-01-15"}, {"validated", true},
          {"lines", lines}, {"label", "PRLV SEPA FONCIERE DU MIDI"}, {"source", "banque"}};
}

void BM_CanonicalJson(benchmark::State& state) {
  // Built before the loop, so the time is that of the canonical form alone. The fingerprint
  // benchmark uses the same entry, which lets the two be compared.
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
    // Moves to a new value each time, so the printer can't be measured on one lucky number.
    // Repeated addition also gathers binary rounding error, which gives values with many digits to
    // print.
    x += 1.37;
  }
}
BENCHMARK(BM_FormatNumber);

void BM_RoundCents(benchmark::State& state) {
  // Starts on half a cent, where rounding has to choose, then steps by 1.3 cents so that the
  // fraction of a cent keeps changing.
  double x = 0.005, sum = 0;
  for (auto _ : state) {
    sum += corvanel::money::roundCents(x);
    x += 0.013;
  }
  // The sum depends on each rounded value, so keeping it once after the loop is enough to stop the
  // compiler from dropping the calls.
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RoundCents);

void BM_FoldAccents(benchmark::State& state) {
  // Mixes plain ASCII with accented capitals, a degree sign and a long dash, so both one-byte and
  // multi-byte characters are met.
  const std::string label = "PRÉLÈVEMENT ÉCHÉANCE PRÊT IMMOBILIER N° 4521 — RÉGULARISATION";
  for (auto _ : state) benchmark::DoNotOptimize(corvanel::text::foldAccents(label));
}
BENCHMARK(BM_FoldAccents);

// Stored books as the writer leaves them: an object "ecritures" of 200 000 entries keyed like bank lines,
// each with 2 to 4 lines, amounts, booleans and French labels (about 50 MB).
const std::string& storedBooks() {
  // Built on the first call and kept for the process, so both parsers read the very same bytes and
  // neither pays for generating them inside its timed loop.
  static const std::string text = [] {
    static constexpr const char* kLabels[] = {"PRLV SEPA", "CB CARREFOUR", "VIR SALAIRE", "Loyer été"};
    static constexpr const char* kParts[] = {"HT", "TVA", "TTC", "Frais"};
    static constexpr const char* kAccounts[] = {"512000", "401000", "411000", "445660", "606300", "706000"};
    Json entries = Json::object();
    for (int i = 0; i < 200'000; ++i) {
      Json lines = Json::array();
      const int n = 2 + i % 3;
      for (int l = 0; l < n; ++l) {
        // The product is computed in int: at i = 199 999 it stays near 1.58 billion, under the
        // limit of about 2.14 billion. Raising the entry count past roughly 271 000 would
        // overflow. The remainder gives amounts from 0.00 to 4999.99.
        const double amount = static_cast<double>((i * 7919 + l * 104729) % 500'000) / 100.0;
        lines.push_back({{"account", kAccounts[(i + l) % 6]},
                         {"debit", l == 0 ? amount : 0},
                         {"credit", l == 0 ? 0 : amount},
                         {"label", kParts[(i + l) % 4]}});
      }
      entries["bank_x::fitid" + std::to_string(i)] = {{"date", "2025-01-" + std::to_string(10 + i % 19)},
                                                       {"label", kLabels[i % 4]},
                                                       {"lines", std::move(lines)},
                                                       {"validated", i % 3 != 0}};
    }
    return corvanel::json::stringify(Json{{"ecritures", std::move(entries)}, {"version", 3}});
  }();
  return text;
}

// Shared loop for both parsers. The callable takes the text and returns an optional Json, empty
// when it refuses the input.
template <typename Parse>
void parseBooks(benchmark::State& state, Parse parse) {
  const std::string& text = storedBooks();
  for (auto _ : state) {
    std::optional<Json> books = parse(text);
    // SkipWithError marks the run as failed but doesn't leave the loop; the rest of the body still
    // runs, and reset() on an empty optional does nothing.
    if (!books) state.SkipWithError("refused");
    state.PauseTiming();  // freeing the tree is not reading it
    // Must stay between the pause and the resume. Left to the end of the scope, the tree would be
    // freed with the clock running.
    books.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_JsonParseOurs(benchmark::State& state) {
  parseBooks(state, [](const std::string& text) { return corvanel::json::parse(text); });
}
BENCHMARK(BM_JsonParseOurs)->Unit(benchmark::kMillisecond);

void BM_JsonParseNlohmann(benchmark::State& state) {
  parseBooks(state, [](const std::string& text) -> std::optional<Json> {
    // With no callback and exceptions turned off, malformed text yields a discarded value instead
    // of a throw. It becomes an empty optional below, so both parsers report failure the same way.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  });
}
BENCHMARK(BM_JsonParseNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
