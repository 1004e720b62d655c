// Statement files from anywhere: decoding, routing, the OFX reader, and the writer fed with what was read.
// Besides crashes, it checks what must always hold: the text is valid UTF-8, the record prints as JSON, every
// transaction block is read or reported, no line carries an impossible date or an amount that is not whole
// cents, an import is never accepted with nothing read, and writing the record then reading it back gives
// the same transactions with nothing reported.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/ofx.hpp"

using corvanel::Json;
namespace imp = corvanel::import;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string firstChars(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) corvanel::utf8::next(s, i);
  return s.substr(0, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = imp::decodeStatementBytes(bytes);
  check(corvanel::utf8::isValid(text));
  (void)imp::isFecText(text);
  (void)imp::hasOfxTag(text);
  (void)imp::statementAccounts(bytes);
  (void)imp::parseOfx(bytes);  // not valid UTF-8: the reader must cope on its own

  const auto read = imp::readOfx(text);
  if (!read.ok()) {
    check(text.find("<OFX>") == std::string::npos);
    return 0;
  }
  const imp::OfxRead& file = read.value();
  const Json& statement = file.statement;
  (void)statement.dump();  // throws on invalid UTF-8
  (void)file.reportJson().dump();
  const Json& txs = statement["transactions"];
  check(txs.size() + file.unread.size() == file.blocks);
  for (const Json& t : txs) {
    check(corvanel::date::parseCompact(t["date"].get<std::string>()).has_value());
    const double amount = t["amount"].get<double>();
    check(std::isfinite(amount) && std::fabs(amount) < 1e12);
    check(std::fabs(amount * 100 - std::nearbyint(amount * 100)) <= 1e-6 + std::fabs(amount * 100) * 2e-15);
    check(!t["fitid"].get<std::string>().empty());
  }
  for (const auto& u : file.unread) check(u.line >= 1 && !u.reason.empty());
  const auto forImport = imp::readOfxForImport(text);
  check(forImport.ok() == !txs.empty());
  if (!forImport.ok()) check(!forImport.refusal().message.empty() && !forImport.refusal().title.empty());

  const Json accounts = Json::array({Json{{"id", "bank_fuzz"}, {"parsed", statement}}});
  const imp::OfxWritten written = imp::writeOfx(accounts, "", "", "", "20250101");
  check(written.count == txs.size());
  const auto back = imp::readOfx(written.content);
  check(back.ok());
  check(back.value().unread.empty());
  for (const auto& w : back.value().warnings) check(w.code != "FICHIER_TRONQUE" && w.code != "SANS_FITID");
  const Json& again = back.value().statement["transactions"];
  check(again.size() == txs.size());
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const Json& a = txs[i];
    const Json& b = again[i];
    check(a["fitid"] == b["fitid"]);
    // A date is the first eight characters of a trimmed value, so it may end in a blank that reading trims.
    check(corvanel::text::trim(a["date"].get<std::string>()) == b["date"].get<std::string>());
    check(a["memo"] == b["memo"]);
    check(corvanel::text::trim(firstChars(a["name"].get<std::string>(), 32)) == b["name"].get<std::string>());
    const double x = a["amount"].get<double>(), y = b["amount"].get<double>();
    check(std::fabs(x - y) <= 0.00501 + 1e-12 * std::fabs(x));
  }
  (void)imp::ofxFileName(statement["bank"]["name"].get<std::string>(), statement["period"]["end"].get<std::string>());
  return 0;
}
