// FEC files from anywhere: decoding, reading, grouping, the import plan and its application, then the FEC
// written back from the books the import gives. Besides crashes, it checks what must always hold: what was
// kept is readable, every record prints as JSON, the grouping accounts for every line, and the writer
// always writes 18 columns with conforming amounts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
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
  for (const auto& l : read.entries) {
    check(l.ecritureDate != 0 && !l.compteNum.empty());
    check(l.ecritureDate >= read.dateMin && l.ecritureDate <= read.dateMax);
  }
  (void)read.toJson().dump();  // throws on invalid UTF-8

  const imp::FecGrouping g = imp::groupFecEntries(read);
  std::size_t lines = 0;
  for (const auto& e : g.entries) lines += e.lines.size();
  check(lines == read.entries.size());
  check(g.nbEquilibrees + g.nbRejected == g.nbEntries);
  (void)g.toJson().dump();

  const std::string lot = imp::fecImportId("fuzz.txt", text, g.dateMin, g.dateMax);
  const imp::FecPlan plan = imp::buildImportPlan(g, Json::array(), Json::array(), Json::array(), lot);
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
  return 0;
}
