// Categorising a large statement: 100 000 bank lines against 200 user rules plus the built-in packs, once
// through a Categoriser built for the pass, once line by line as a statement import does, and the whole
// re-categorisation pass with its entry writer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/ids.hpp"
#include "ledger/categorise.hpp"
#include "ledger/chart.hpp"
#include "ledger/companies.hpp"
#include "ledger/regimes.hpp"

using corvanel::Json;
using namespace corvanel::ledger;

namespace {

// Size of the default statement and the figure behind the lines/s counters. The first two
// benchmarks pass it to the counter directly, so they rely on transactions() being called with its
// default count.
constexpr int kLines = 100000;
constexpr int kUserRules = 200;

// The four pattern shapes rotate with i % 4, so 200 rules give 50 of each. The number is part of
// the pattern and the closing \b ends it: without it, "fournisseur.?4" would also match a label
// that says FOURNISSEUR 48.
Json userRules() {
  Json rules = Json::array();
  for (int i = 0; i < kUserRules; ++i) {
    const std::string n = std::to_string(i);
    std::string pattern;
    switch (i % 4) {
      case 0: pattern = "fournisseur.?" + n + "\\b"; break;
      case 1: pattern = "\\bclient\\s+" + n + "\\b|ref.?cli.?" + n + "\\b"; break;
      case 2: pattern = "abonnement (pro|premium) " + n + "\\b"; break;
      // The classes take é or plain e, so the rule fits a label written with or without its
      // accents.
      default: pattern = "prlv sepa soci[ée]t[ée] " + n + "\\b"; break;
    }
    rules.push_back(Json{{"id", "r_bench" + n}, {"pattern", pattern}, {"flags", "i"}, {"account", "622"},
                         {"label", "Règle " + n}});
  }
  return rules;
}

// Bank labels as statements print them: most match a user rule or a pack, some nothing at all.
Json transactions(int count = kLines) {
  const std::vector<std::string> shapes = {
      "PRLV SEPA EDF CLIENTS PARTICULIERS ECH/{d} REF {n}",
      "VIR SEPA M DUPONT LOYER {d} APPT 3",
      "CB CASTORAMA {d} FACT {n}",
      "PRLV SEPA FOURNISSEUR {r} FACT {n}",
      "VIR SEPA CLIENT {r} FACTURE {n}",
      "CB CARREFOUR MARKET {d} CARTE 4974XXXXXXXX{n}",
      "PRLV SEPA SOCIÉTÉ {r} MANDAT {n}",
      "VIR INST RE {n} DE: MME MARTIN SOPHIE MOTIF: REMBOURSEMENT",
  };
  Json out = Json::array();
  for (int i = 0; i < count; ++i) {
    // A copy, because put() edits the text in place and the shape is needed again eight lines
    // later.
    std::string name = shapes[i % shapes.size()];
    // Replaces until the key is gone, searching from the start each time. A value that contained
    // its own key would therefore loop forever; the values used here are digits and slashes.
    const auto put = [&](const std::string& key, const std::string& value) {
      for (std::size_t p; (p = name.find(key)) != std::string::npos;) name.replace(p, key.size(), value);
    };
    put("{d}", std::to_string(1 + i % 28) + "/" + std::to_string(1 + i % 12));
    put("{n}", std::to_string(100000 + i));
    // Numbers run from 0 to 249 while the rules stop at 199: i = 30 gives 210 % 250 = 210, which
    // has no rule.
    put("{r}", std::to_string((i * 7) % (kUserRules + 50)));  // a few numbers no rule names
    // The month needs a zero only while i % 12 is below 9: i = 8 gives 20250915, i = 9 gives
    // 20251015. Amount and type test the same i % 3, so a credit is positive (750 to 849) and a
    // debit negative (-12.50 to -711.50). Change both tests together.
    out.push_back(Json{{"fitid", "F" + std::to_string(i)},
                       {"date", "2025" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "15"},
                       {"name", name},
                       {"memo", i % 5 == 0 ? "CAPITAL AMORTI 812,40 INTERETS 95,10" : ""},
                       {"amount", i % 3 == 0 ? 750.0 + i % 100 : -(12.5 + i % 700)},
                       {"type", i % 3 == 0 ? "credit" : "debit"}});
  }
  return out;
}

// The chart is built from the same regime id as the company carries; keep the two strings alike,
// or the accounts would belong to another regime than the session.
Json session() {
  return Json{{"societe", {{"regimeId", "sci_is"}}},
              {"pcg", chartToJson(buildChart(resolveRegime("sci_is")))},
              {"rules", userRules()},
              {"prets", Json::array({Json{{"id", "pret_1"}, {"label", "Prêt"}, {"pattern", "ECHEANCE PRET 0042"}}})}};
}

void BM_CategoriseOnePass(benchmark::State& state) {
  const Json s = session();
  const Json txs = transactions();
  int proposals = 0;
  for (auto _ : state) {
    // Built inside the timed loop on purpose: the cost of preparing the rules is part of the pass
    // and is spread over all its lines.
    Categoriser c(s);
    // Reset for each pass, so the counter shows the proposals of one pass and not the total of
    // three.
    proposals = 0;
    for (const auto& t : txs) proposals += c.categorise(t, "512001") ? 1 : 0;
  }
  state.counters["lines"] = kLines;
  state.counters["proposals"] = proposals;
  // The library multiplies this kind of counter by the iterations and divides by the time: 3
  // passes in 6 s give 100 000 * 3 / 6 = 50 000 lines/s.
  state.counters["lines/s"] = benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CategoriseOnePass)->Unit(benchmark::kMillisecond)->Iterations(3);

// Uses the same session and lines as the one-pass benchmark, so the two lines/s figures compare
// directly. Here the whole session is handed over for each line and the loop keeps nothing between
// calls.
void BM_CategoriseLineByLine(benchmark::State& state) {
  const Json s = session();
  const Json txs = transactions();
  for (auto _ : state)
    for (const auto& t : txs) benchmark::DoNotOptimize(categorizeBankLine(s, t, "bank_1", "512001"));
  state.counters["lines/s"] = benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CategoriseLineByLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecategorisePass(benchmark::State& state) {
  auto rng = corvanel::ids::seededRng(3);
  OpContext ctx{1749981600000, "2025-06-15", *rng};
  NewCompany input;
  input.denomination = "SCI Banc d'essai";
  auto created = createCompany(corvanel::store::Workspace{}, input, ctx);
  corvanel::store::Workspace ws = created.value().workspace;
  const std::string id = created.value().id;
  // The stored record is edited as a separate Json and put back below as a new Session, because
  // the workspace holds its sessions as pointers to const.
  Json r = ws.find(id)->record.toJson();
  r["rules"] = userRules();
  r["bankAccounts"] = Json::array(
      {Json{{"id", "bank_1"}, {"compte", "512001"}, {"label", "Banque"}, {"parsed", {{"transactions", transactions(static_cast<int>(state.range(0)))}}}}});
  for (auto& sp : ws.sessions)
    if (sp->id == id) sp = std::make_shared<const corvanel::store::Session>(corvanel::store::Session{id, r});
  std::size_t updated = 0;
  for (auto _ : state) {
    auto report = recategorise(ws, id, Author{}, ctx);
    // A refused pass counts as 0 updated, so a zero in the report may mean a refusal as well as
    // nothing to change.
    updated = report.ok() ? report.value().updated.size() : 0;
  }
  state.counters["updated"] = static_cast<double>(updated);
}
// Arg is what state.range(0) reads, that is, the number of bank lines. The pass runs once because
// of its size.
BENCHMARK(BM_RecategorisePass)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
