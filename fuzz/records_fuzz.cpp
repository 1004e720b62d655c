// The typed records on any JSON: every record of the tree (found by the member that holds it), and every
// record type on the whole value and on each of its items or member values, written back as it was read —
// same canonical form, same number kinds. A record that changed what it read is a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "records/round_trip.hpp"

using corvanel::Json;
namespace records = corvanel::records;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = corvanel::json::parse(text);
  if (!tree) return 0;
  std::vector<records::RoundTripFault> faults = records::checkTree(*tree);
  for (records::Kind k : records::kAllKinds) {
    records::checkRecord(k, *tree, "", faults);
    if (tree->is_structured())
      for (const Json& item : *tree) records::checkRecord(k, item, "/*", faults);
  }
  if (!faults.empty()) __builtin_trap();
  return 0;
}
