// Load and save of a workspace of 10 companies holding 100 000 entries in all: the device store alone (the
// whole workspace, and the save after one change), and the folder vault (every company written, then read
// back through the normalisers).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "ledger/books.hpp"
#include "ledger/demo.hpp"
#include "ledger/session.hpp"
#include "store/persistence.hpp"
#include "store/vault.hpp"

using namespace corvanel;
namespace fs = std::filesystem;

namespace {

// Together with the next constant this sets the item counts: 10 companies of 10 000 entries make
// the 100 000 items credited to each full save or load.
constexpr int kCompanies = 10;
constexpr int kEntriesPerCompany = 10'000;

// The demonstration company, its entries copied under new keys until it holds kEntriesPerCompany.
store::Workspace bigWorkspace() {
  const Json demo = ledger::demoSession();
  // A reference into demo, which stays untouched while each company works on its own copy. The key
  // must exist, as reading a const Json by key can't create it.
  const Json& entries = demo["ecritures"];
  store::Workspace ws;
  for (int c = 0; c < kCompanies; ++c) {
    Json s = demo;
    Json all = Json::object();
    // Each round copies the demo entries with the round number as suffix, and the inner test stops
    // at exactly 10 000. With 300 demo entries, 33 rounds give 9900 and the next adds 100. The
    // demo needs at least one entry, or the loop would not end.
    for (int i = 0; static_cast<int>(all.size()) < kEntriesPerCompany; ++i)
      for (auto it = entries.begin(); it != entries.end() && static_cast<int>(all.size()) < kEntriesPerCompany; ++it)
        all[it.key() + "-" + std::to_string(i)] = *it;
    s["ecritures"] = std::move(all);
    const std::string id = "sess_bench_" + std::to_string(c);
    // The id is kept in the record and in the Session around it; the two must be the same.
    s["id"] = id;
    ws.sessions.push_back(std::make_shared<const store::Session>(store::Session{id, std::move(s)}));
  }
  ws.activeSessionId = ws.sessions.front()->id;
  return ws;
}

// The name separates the benchmarks and the process id separates runs going on at once. Clearing
// first removes what an interrupted run with the same id may have left.
fs::path benchDir(const char* name) {
  const fs::path p = fs::temp_directory_path() / (std::string("corvanel-store-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::int64_t fixedClock() { return 1'767'225'600'000; }

void DeviceStoreSave(benchmark::State& state) {
  // The library may call the function several times while it looks for an iteration count; the
  // workspace and an empty directory are then prepared anew, outside the timing.
  const auto ws = bigWorkspace();
  const fs::path dir = benchDir("save");
  auto device = store::DeviceStore::open(dir);
  for (auto _ : state) store::saveWorkspace(*device, ws);
  state.SetItemsProcessed(state.iterations() * kCompanies * kEntriesPerCompany);
  fs::remove_all(dir);
}
BENCHMARK(DeviceStoreSave)->Unit(benchmark::kMillisecond);

// The save after one change: one company's row (and the header), not the workspace.
void DeviceStoreSaveOneChange(benchmark::State& state) {
  auto ws = bigWorkspace();
  const fs::path dir = benchDir("saveone");
  auto device = store::DeviceStore::open(dir);
  store::DeviceSaver saver;
  // An untimed full save first, so that the saver already knows the workspace. Otherwise the first
  // timed save would have every company to write.
  saver.save(*device, ws);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();  // the change itself is not the save
    Json record = ws.sessions[3]->record.toJson();
    // The counter makes the name different each time, so there is a real change to save.
    record["societe"]["denomination"] = "Société " + std::to_string(++n);
    // Sessions are shared as const, so a change means a new Session in the same slot, with the
    // same id.
    ws.sessions[3] = std::make_shared<const store::Session>(store::Session{ws.sessions[3]->id, std::move(record)});
    state.ResumeTiming();
    saver.save(*device, ws);
  }
  // One company's entries per save, unlike the full save, which counts all ten.
  state.SetItemsProcessed(state.iterations() * kEntriesPerCompany);
  fs::remove_all(dir);
}
BENCHMARK(DeviceStoreSaveOneChange)->Unit(benchmark::kMillisecond);

void DeviceStoreLoad(benchmark::State& state) {
  const fs::path dir = benchDir("load");
  auto device = store::DeviceStore::open(dir);
  store::saveWorkspace(*device, bigWorkspace());
  auto rng = ids::systemRng();
  for (auto _ : state) {
    // The time covers reading the store and normalising the whole workspace, as the callback runs
    // inside the call.
    auto out = store::loadWorkspace(
        *device, [&](const Json& j) { return ledger::normaliseWorkspace(j, ledger::LoadContext{"2026-01-01", *rng}); },
        fixedClock());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kCompanies * kEntriesPerCompany);
  fs::remove_all(dir);
}
BENCHMARK(DeviceStoreLoad)->Unit(benchmark::kMillisecond);

void VaultSaveAll(benchmark::State& state) {
  const auto ws = bigWorkspace();
  const fs::path dir = benchDir("vaultsave");
  for (auto _ : state) {
    store::Vault vault(dir, fixedClock);  // fresh bookkeeping: every company is written
    // Opened before saving, in the timed part, so the cost of opening a vault is included.
    vault.open();
    benchmark::DoNotOptimize(vault.saveDirty(ws.sessions));
  }
  state.SetItemsProcessed(state.iterations() * kCompanies * kEntriesPerCompany);
  fs::remove_all(dir);
}
BENCHMARK(VaultSaveAll)->Unit(benchmark::kMillisecond);

void VaultLoad(benchmark::State& state) {
  const fs::path dir = benchDir("vaultload");
  {
    store::Vault vault(dir, fixedClock);
    vault.open();
    vault.saveDirty(bigWorkspace().sessions);
  }
  auto rng = ids::systemRng();
  for (auto _ : state) {
    store::Vault vault(dir, fixedClock);
    // The normaliser is called with an id it doesn't need and returns the session to keep; a new
    // vault each time means no state is carried over from the previous load.
    auto loaded = vault.load([&](const std::string&, const Json& s) -> std::optional<Json> {
      return ledger::normaliseSession(s, ledger::LoadContext{"2026-01-01", *rng});
    });
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(state.iterations() * kCompanies * kEntriesPerCompany);
  fs::remove_all(dir);
}
BENCHMARK(VaultLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
