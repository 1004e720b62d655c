#pragma once
// Files the commands read and write.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanel::cli {

// The whole file. Refused (status 1), titled `title`, when it cannot be read, is empty, or is larger than
// `maxBytes` (then with `tooBig` as the reason).
std::string readInputFile(const std::string& path, std::uintmax_t maxBytes, const std::string& title,
                          const std::string& tooBig);

// The whole file mapped read-only, for files too large to copy (a FEC of millions of lines). Same refusals.
class MappedInput {
 public:
  MappedInput(const std::string& path, std::uintmax_t maxBytes, const std::string& title, const std::string& tooBig);
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Written under a temporary name of its own beside the target (fsync'd), then renamed over it: a reader
// never sees half a file, and two writers never share the temporary file.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content);

}  // namespace corvanel::cli
