#pragma once
// Stored (uncompressed) ZIP archives: UTF-8 names, CRC-32, every entry dated 1980-01-01 00:00, so the same
// content always gives the same bytes.
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::zip {

struct Entry {
  std::string name;  // UTF-8 path inside the archive, "/" separated
  std::string data;
};

// The archive bytes. Throws std::length_error when the archive would need ZIP64 (4 GiB or 65 535 entries).
std::string writeStored(const std::vector<Entry>& entries);

}  // namespace corvanel::zip
