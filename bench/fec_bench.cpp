// A FEC of 1 000 000 lines: reading it (decoding, reading, grouping) and writing the FEC of books that hold
// as many lines. Each benchmark reports lines per second and the process's peak memory so far.
//   corvanel_fec_bench                         the benchmarks
//   corvanel_fec_bench --write-fec PATH [N]    writes the generated FEC (N lines, 1 000 000 by default)
//   corvanel_fec_bench --read-fec PATH         decodes, reads and groups PATH once, prints lines, time, peak memory
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "import/fec.hpp"

using corvanel::Json;
namespace imp = corvanel::import;

namespace {

// Also the size that --write-fec falls back on when N is absent, zero, negative or not a number.
constexpr int kLines = 1000000;

// The figure is the high-water mark of the whole process and never goes down, so a benchmark that
// runs later also shows the peak of those before it. Run one alone to get its own.
double peakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Entries of two lines as accounting software exports them: sales, purchases and bank, accented labels,
// auxiliary accounts and lettering on the third-party lines.
std::string generatedFec(int lines) {
  // Eighteen columns. The two rows in the format string below must keep the same number of
  // separators, empty fields included.
  std::string s =
      "JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
      "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\r\n";
  // An estimate of 150 bytes a line, made to avoid regrowing a very large string over and over.
  s.reserve(static_cast<std::size_t>(lines) * 150 + 256);
  struct Kind {
    const char *code, *lib, *account, *accountLib, *counter, *counterLib, *label;
  };
  const Kind kinds[] = {
      {"VT", "Ventes", "41100000", "Clients", "70600000", "Prestations de services", "Facture client n°"},
      {"HA", "Achats", "40100000", "Fournisseurs", "60610000", "Électricité", "Facture EDF été"},
      {"BQ", "Banque", "51210000", "Crédit Agricole", "62700000", "Services bancaires", "Frais de tenue de compte"}};
  // Must hold both lines of an entry: snprintf returns the length it wanted to write, and that
  // length is what append() copies. Check the size when lengthening a name or label in kinds.
  char buf[512];
  // Two lines per turn, so an odd count loses one: 7 gives 3 entries, 6 lines.
  for (int i = 0; i < lines / 2; ++i) {
    const Kind& k = kinds[i % 3];
    const int day = i % 365;
    // The day of the month stays within 1 to 28, which is valid in any month, at the price of
    // dates out of calendar order. Day 59 gives 59 / 31 + 1 = 2 and 59 % 28 + 1 = 4, so 20240204.
    const int month = std::min(day / 31 + 1, 12), dom = day % 28 + 1;
    // Amounts run from 10.00 to 2509.99 and are never zero. They are kept in whole cents and split
    // for printing, so no floating point is involved: i = 1 gives 8919, printed as 89,19.
    const long cents = 1000L + (i * 7919L) % 250000L;
    const long euros = cents / 100, rest = cents % 100;
    // Accounts starting with 4 are the customer and supplier ones; they get the auxiliary account
    // and the lettering, and the bank account 51210000 leaves those fields empty.
    const bool third = k.account[0] == '4';
    // One amount is printed as the debit of the first line and the credit of the second, so the
    // entry balances. The first line takes three more arguments than the second, for the auxiliary
    // account and the lettering, and the argument list must follow that order.
    const int n = std::snprintf(
        buf, sizeof buf,
        "%s|%s|%d|2024%02d%02d|%s|%s|%s|%s|P%08d|2024%02d%02d|%s %d|%ld,%02ld|0,00|%s||2024%02d%02d||\r\n"
        "%s|%s|%d|2024%02d%02d|%s|%s|||P%08d|2024%02d%02d|%s %d|0,00|%ld,%02ld|||2024%02d%02d||\r\n",
        k.code, k.lib, i, month, dom, k.account, k.accountLib, third ? "C0042" : "", third ? "Dupont SARL" : "", i,
        month, dom, k.label, i, euros, rest, third ? "AA" : "", month, dom,  //
        k.code, k.lib, i, month, dom, k.counter, k.counterLib, i, month, dom, k.label, i, euros, rest, month, dom);
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

const std::string& fecText() {
  static const std::string text = generatedFec(kLines);
  return text;
}

void BM_FecRead(benchmark::State& state) {
  const std::string& text = fecText();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto r = imp::readFec(imp::decodeFecBytes(text));
    // Taken from the result and not from kLines, so the rates and the counter rest on what was
    // really read.
    lines = r.entries.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_FecRead)->Unit(benchmark::kMillisecond);

// The same work as BM_FecRead plus the grouping, with lines still as the unit, so the gap between
// the two times is roughly the cost of grouping.
void BM_FecReadAndGroup(benchmark::State& state) {
  const std::string& text = fecText();
  std::size_t entries = 0, lines = 0;
  for (auto _ : state) {
    const auto r = imp::readFec(imp::decodeFecBytes(text));
    auto g = imp::groupFecEntries(r);
    lines = r.entries.size();
    entries = g.entries.size();
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_FecReadAndGroup)->Unit(benchmark::kMillisecond);

// The books a FEC of 1 000 000 lines gives once imported (bank movements and ODs), written back as a FEC.
void BM_FecWrite(benchmark::State& state) {
  // The setup goes through the import itself: read, group, plan, then apply the plan to an empty
  // session. Reading gets a copy of the shared text and skips the decoding step. None of this is
  // timed.
  const auto read = imp::readFec(std::string(fecText()));
  const auto plan = imp::buildImportPlan(imp::groupFecEntries(read), Json::array(), Json::array(), Json::array(),
                                         "fec-bench");
  Json session = imp::applyImportPlan(plan, Json::object());
  // The bounds have to cover the generated dates, which all fall in 2024, and they are set before
  // the window is derived from the session.
  session["fiscalYearStart"] = "2024-01-01";
  session["fiscalYearEnd"] = "2024-12-31";
  const auto window = *corvanel::ledger::fiscalYearWindow(session, "");
  int count = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    auto w = imp::writeFec(session, window);
    count = w.count;
    size = w.content.size();
    benchmark::DoNotOptimize(w);
  }
  // Entries times two, because each generated entry has two lines; the rate is then in lines, as
  // for reading.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count * 2);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["entries"] = count;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_FecWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

// The clock starts before the file is opened, so the time printed includes the disk read.
int readOnce(const char* path) {
  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file is opened at its end, so tellg() is its size. A file that can't be opened gives -1,
  // which max() turns into an empty buffer.
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto r = imp::readFec(imp::decodeFecBytes(std::move(bytes)));
  const auto g = imp::groupFecEntries(r);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu lines, %zu entries, %.1f ms, peak %.0f MB\n", r.entries.size(), g.entries.size(), ms,
              peakMegabytes());
  // Reading no line at all counts as failure for the calling shell.
  return r.entries.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // These options are handled before the library sees the arguments, as it would report them as
  // unrecognised and the program would stop with 1.
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write-fec") == 0) {
    const int count = argc == 4 ? std::atoi(argv[3]) : kLines;
    std::ofstream(argv[2], std::ios::binary) << generatedFec(count > 0 ? count : kLines);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--read-fec") == 0) return readOnce(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
