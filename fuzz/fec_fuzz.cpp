// FEC files from anywhere: decoding, reading, grouping, the import plan and its application, then the FEC
// written back from the books the import gives. Besides crashes, it checks what must always hold: what was
// kept is readable and dated on a real calendar day, every data line is either kept or reported, every
// record prints as JSON, the grouping accounts for every line, only whole entries balanced in cents are
// planned, and the writer always writes 18 columns with conforming amounts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/json.hpp"
#include "core/money.hpp"
#include "core/utf8.hpp"
#include "import/fec.hpp"
#include "import/fec_check.hpp"

using corvanel::Json;
namespace imp = corvanel::import;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string iso(imp::FecDate d) {
  const std::string c = imp::fecDateText(d);
  return c.substr(0, 4) + "-" + c.substr(4, 2) + "-" + c.substr(6, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = imp::decodeFecBytes(std::string(reinterpret_cast<const char*>(data), size));
  check(corvanel::utf8::isValid(text));
  (void)imp::checkFec(text);

  const imp::FecRead read = imp::readFec(text);
  check(!read.entries.empty() || !read.errors.empty());
  std::uint32_t previous = 1;
  for (const auto& l : read.entries) {
    check(l.ecritureDate != 0 && !l.compteNum.empty());
    check(corvanel::date::parseCompact(imp::fecDateText(l.ecritureDate)).has_value());  // no 30 February
    check(l.ecritureDate >= read.dateMin && l.ecritureDate <= read.dateMax);
    check(std::isfinite(l.debit) && std::isfinite(l.credit));
    check(l.lineNumber > previous);
    previous = l.lineNumber;
  }
  // Once the header is read, every data line is kept or reported, each once: numbers 2 … n, none missing.
  if (!read.entries.empty() || !read.unread.empty()) {
    std::vector<bool> seen(read.entries.size() + read.unread.size() + 2, false);
    const auto mark = [&](std::uint32_t n) {
      check(n >= 2 && n < seen.size() && !seen[n]);
      seen[n] = true;
    };
    for (const auto& l : read.entries) mark(l.lineNumber);
    for (const auto& u : read.unread) mark(u.lineNumber);
  }
  (void)read.toJson().dump();  // throws on invalid UTF-8

  const imp::FecGrouping g = imp::groupFecEntries(read);
  std::size_t lines = 0;
  for (const auto& e : g.entries) {
    lines += e.lines.size();
    std::int64_t d = 0, c = 0;
    for (const auto& l : e.lines) {
      check(l.ecritureDate == e.date);
      d += corvanel::money::toCents(l.debit), c += corvanel::money::toCents(l.credit);
    }
    check(!e.imported() || d == c);
  }
  check(lines == read.entries.size());
  check(g.nbEquilibrees + g.nbRejected == g.nbEntries);
  (void)g.toJson().dump();

  const std::string lot = imp::fecImportId("fuzz.txt", text, g.dateMin, g.dateMax);
  const imp::FecPlan plan = imp::buildImportPlan(g, Json::array(), Json::array(), Json::array(), lot);
  check(plan.skipped.size() == g.rejected.size());
  for (const auto& od : plan.odsToAdd) check(corvanel::date::parseIso(od["date"].get<std::string>()).has_value());
  (void)plan.toJson().dump();
  const Json books = imp::applyImportPlan(plan, Json::object());
  (void)books.dump();

  if (read.entries.empty()) return 0;
  Json session{{"pcg", books["pcg"]},
               {"bankAccounts", books["bankAccounts"]},
               {"ecritures", books["ecritures"]},
               {"odManuelles", books["odManuelles"]},
               {"fiscalYearStart", iso(g.dateMin)},
               {"fiscalYearEnd", iso(g.dateMax)},
               {"bilanOuverture", Json{{"soldesComptesOuverture", books["soldesComptesOuverture"]}}}};
  const auto window = corvanel::ledger::fiscalYearWindow(session, "");
  if (!window) return 0;
  const imp::FecWriteResult written = imp::writeFec(session, *window);
  check(corvanel::utf8::isValid(written.content));
  for (const std::string& fault : imp::checkFec(written.content)) {
    check(fault.find("champs au lieu de 18") == std::string::npos);
    check(fault.find("En-tête") == std::string::npos);
    check(fault.find("non conforme") == std::string::npos);
    check(fault.find("au débit et au crédit") == std::string::npos);
  }
  const imp::FecRead back = imp::readFec(written.content);
  check(back.errors.empty() || written.count == 0);
  check(back.unread.empty());
  return 0;
}
