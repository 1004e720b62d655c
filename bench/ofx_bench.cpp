// OFX statements of 100 000 transactions: decoding and reading, and writing them back.
//   corvanel_ofx_bench                         the benchmarks
//   corvanel_ofx_bench --write-ofx PATH [N]    writes the generated statement (windows-1252, N transactions,
//                                              100 000 by default) to PATH
//   corvanel_ofx_bench --read-ofx PATH         decodes and reads PATH once, prints the time taken
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "import/ofx.hpp"

using corvanel::Json;
namespace imp = corvanel::import;

namespace {

// Also the count that --write-ofx uses when N is absent or not a positive number.
constexpr int kTransactions = 100000;

// A Crédit Agricole-style 1.02 export: CRLF, windows-1252, unclosed elements, accented names.
std::string generatedStatement(int count) {
  // The header announces character set 1252, and the names below are written in those bytes; the
  // two have to agree for the accents to decode.
  std::string s =
      "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nSECURITY:NONE\r\nENCODING:USASCII\r\nCHARSET:1252\r\n"
      "COMPRESSION:NONE\r\nOLDFILEUID:NONE\r\nNEWFILEUID:NONE\r\n\r\n"
      "<OFX>\r\n<SIGNONMSGSRSV1>\r\n<SONRS>\r\n<STATUS>\r\n<CODE>0\r\n<SEVERITY>INFO\r\n</STATUS>\r\n"
      "<DTSERVER>20250102083015\r\n<LANGUAGE>FRA\r\n</SONRS>\r\n</SIGNONMSGSRSV1>\r\n<BANKMSGSRSV1>\r\n"
      "<STMTTRNRS>\r\n<TRNUID>1\r\n<STATUS>\r\n<CODE>0\r\n<SEVERITY>INFO\r\n</STATUS>\r\n<STMTRS>\r\n"
      "<CURDEF>EUR\r\n<BANKACCTFROM>\r\n<BANKID>17806\r\n<BRANCHID>00100\r\n<ACCTID>00012345678\r\n"
      "<ACCTTYPE>CHECKING\r\n</BANKACCTFROM>\r\n<BANKTRANLIST>\r\n<DTSTART>20240101\r\n<DTEND>20241231\r\n";
  s.reserve(static_cast<std::size_t>(count) * 190 + 1024);
  // Single windows-1252 bytes: \xC9 is É, \xC7 is Ç and \xB0 is the degree sign. They are not
  // valid UTF-8 here, so the text has to go through decodeStatementBytes() before it is parsed.
  const char* names[] = {"PRLV SEPA \xC9LECTRICIT\xC9 DE FRANCE", "CB BOULANGERIE FRAN\xC7OISE",
                         "VIR SEPA SARL CR\xC9MERIE DU LAC", "CHEQUE N\xB0 0001234", "COTISATION CARTE PRO"};
  // Must hold a whole transaction, because append() below trusts the length returned by snprintf,
  // which is the length wanted and not the length written.
  char buf[320];
  for (int i = 0; i < count; ++i) {
    const int day = i % 365;
    // Days 0 to 364 give months 1 to 12, and the day of the month never passes 28: day 45 gives
    // month 2 and 45 % 28 + 1 = 18, so 20240218.
    const int month = day / 31 + 1 > 12 ? 12 : day / 31 + 1;
    const int dom = day % 28 + 1;
    // One transaction in seven is a credit. The sign is printed apart from the digits, since
    // dividing a negative number would put a minus in both halves: -8919 would split into -89 and
    // -19 instead of giving -89.19.
    const long cents = (i % 7 == 0 ? 1 : -1) * (1000L + (i * 7919L) % 250000L);
    // The memo literal is cut after \xE9 because a hex escape takes all the hex digits that
    // follow, and the f of the next word is one. The &amp; gives the reader an entity to decode in
    // each transaction.
    const int n = std::snprintf(
        buf, sizeof buf,
        "<STMTTRN>\r\n<TRNTYPE>%s\r\n<DTPOSTED>2024%02d%02d\r\n<TRNAMT>%s%ld.%02ld\r\n<FITID>F%08d\r\n"
        "<NAME>%s\r\n<MEMO>R\xE9" "f. %d &amp; co\r\n</STMTTRN>\r\n",
        cents > 0 ? "CREDIT" : "DEBIT", month, dom, cents < 0 ? "-" : "", (cents < 0 ? -cents : cents) / 100,
        (cents < 0 ? -cents : cents) % 100, i, names[i % 5], i);
    s.append(buf, static_cast<std::size_t>(n));
  }
  s += "</BANKTRANLIST>\r\n<LEDGERBAL>\r\n<BALAMT>2418.70\r\n<DTASOF>20241231\r\n</LEDGERBAL>\r\n</STMTRS>\r\n"
       "</STMTTRNRS>\r\n</BANKMSGSRSV1>\r\n</OFX>\r\n";
  return s;
}

// Generated on first use and shared by the benchmarks, so it is built once per process.
const std::string& statementBytes() {
  static const std::string bytes = generatedStatement(kTransactions);
  return bytes;
}

void BM_OfxDecodeAndParse(benchmark::State& state) {
  const std::string& bytes = statementBytes();
  for (auto _ : state) {
    // Decoding from windows-1252 is inside the loop, so the time covers the full path from file
    // bytes to parsed statement.
    auto r = imp::parseOfx(imp::decodeStatementBytes(bytes));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["transactions"] = kTransactions;
}
BENCHMARK(BM_OfxDecodeAndParse)->Unit(benchmark::kMillisecond);

void BM_OfxWrite(benchmark::State& state) {
  // One bank account whose parsed statement comes from the reader, made once before the timing
  // starts.
  const Json accounts = Json::array(
      {Json{{"id", "bank_ca"}, {"parsed", imp::parseOfx(imp::decodeStatementBytes(statementBytes())).value()}}});
  std::size_t size = 0;
  for (auto _ : state) {
    auto w = imp::writeOfx(accounts, "", "", "", "20250102");
    size = w.content.size();
    benchmark::DoNotOptimize(w);
  }
  // Counts the bytes produced, not those of the statement that was read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["transactions"] = kTransactions;
}
BENCHMARK(BM_OfxWrite)->Unit(benchmark::kMillisecond);

// An adversarial file: 2 MB of unclosed transaction blocks must stay linear.
void BM_OfxUnclosedBlocks(benchmark::State& state) {
  // A block is 38 bytes, so 2 MB hold about 55 000 of them. A reader that scanned to the end of
  // the text for each missing closing tag would go over about 1 MB per block on average, some 55
  // GB in all, and the time would show it.
  std::string text = "<OFX>";
  while (text.size() < (2u << 20)) text += "<STMTTRN>\n<FITID>1\n<DTPOSTED>20240101\n";
  for (auto _ : state) {
    auto r = imp::parseOfx(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OfxUnclosedBlocks)->Unit(benchmark::kMillisecond);

int readOnce(const char* path) {
  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // tellg() gives the size because the file is opened at its end; on a failed open it is -1, and
  // the buffer is then empty.
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto r = imp::parseOfx(imp::decodeStatementBytes(bytes));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // A refusal goes to stderr with exit code 1, which leaves stdout for the two bare numbers, the
  // transaction count and the milliseconds.
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.refusal().message.c_str());
    return 1;
  }
  std::printf("%zu %.1f\n", r.value()["transactions"].size(), ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before Initialize(), since the library would refuse these options as unknown.
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write-ofx") == 0) {
    const int count = argc == 4 ? std::atoi(argv[3]) : kTransactions;
    std::ofstream(argv[2], std::ios::binary) << generatedStatement(count > 0 ? count : kTransactions);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--read-ofx") == 0) return readOnce(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
