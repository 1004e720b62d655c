#pragma once
// Files the commands read and write.
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvanel::cli {

// The whole file. Refused (status 1), titled `title`, when it cannot be read, is empty, or is larger than
// `maxBytes` (then with `tooBig` as the reason).
std::string readInputFile(const std::string& path, std::uintmax_t maxBytes, const std::string& title,
                          const std::string& tooBig);

// Written under a temporary name of its own beside the target (fsync'd), then renamed over it: a reader
// never sees half a file, and two writers never share the temporary file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content);

}  // namespace corvanel::cli
