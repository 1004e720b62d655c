/*
 * Reads whole input files and writes output files, turning failures to open, read or write into a
 * CliRefusal worded for the user. Input can be copied into a string or mapped into memory; both
 * ways check the size before touching the content and refuse an empty file. Output goes to a
 * temporary file that replaces the target only once fully written.
 */
#include "cli/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cli/cli.hpp"

namespace corvanel::cli {

namespace {

CliRefusal titledRefusal(std::string code, const std::string& title, const std::string& why) {
  Refusal r = refuse(std::move(code), title + " : " + why);
  r.title = title;
  return CliRefusal(std::move(r));
}

}  // namespace

std::string readInputFile(const std::string& path, std::uintmax_t maxBytes, const std::string& title,
                          const std::string& tooBig) {
  // Taking an error_code keeps file_size from throwing, so a missing file or a directory ends as a
  // refusal.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw titledRefusal("FICHIER_ILLISIBLE", title, "« " + path + " » ne peut pas être lu.");
  if (size > maxBytes) throw titledRefusal("FICHIER_TROP_GROS", title, tooBig);
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A file that shrank since file_size sets eof and passes with what was read: 60 bytes of an
  // expected 100 give a 60-byte string. A failed open sets no eof and is refused.
  if (in.bad() || (!in && !in.eof())) throw titledRefusal("FICHIER_ILLISIBLE", title, "« " + path + " » ne peut pas être lu.");
  if (bytes.empty()) throw titledRefusal("FICHIER_ILLISIBLE", title, "le fichier est vide.");
  return bytes;
}

MappedInput::MappedInput(const std::string& path, std::uintmax_t maxBytes, const std::string& title,
                         const std::string& tooBig) {
  const auto unreadable = [&] { return titledRefusal("FICHIER_ILLISIBLE", title, "« " + path + " » ne peut pas être lu."); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw unreadable();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw unreadable();
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    throw titledRefusal("FICHIER_TROP_GROS", title, tooBig);
  }
  // mmap rejects a length of zero, so an empty file must stop here, where it also gets its own
  // message.
  if (st.st_size == 0) {
    ::close(fd);
    throw titledRefusal("FICHIER_ILLISIBLE", title, "le fichier est vide.");
  }
  // The mapping outlives the descriptor, which can therefore be closed before the result is
  // tested.
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) throw unreadable();
  ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
  // Set last: a throwing constructor never runs the destructor, so the paths above close the
  // descriptor themselves.
  data_ = static_cast<const char*>(p);
  size_ = static_cast<std::size_t>(st.st_size);
}

MappedInput::~MappedInput() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& content) {
  const auto unwritable = [&] {
    return CliRefusal(refuse("ECRITURE_IMPOSSIBLE", "Impossible d'écrire « " + path.string() + " »."));
  };
  const std::filesystem::path tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw unwritable();
  std::size_t done = 0;
  bool okWrite = true;
  while (done < content.size()) {
    // write may accept only part of the data, hence the loop over what remains.
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w <= 0) {
      okWrite = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  // Data must reach the disk before the rename makes it visible under the final name.
  okWrite = okWrite && ::fsync(fd) == 0;
  // close stands on the left of && so that it runs even after a failed write.
  okWrite = ::close(fd) == 0 && okWrite;
  std::error_code ec;
  if (!okWrite) {
    std::filesystem::remove(tmp, ec);
    throw unwritable();
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw unwritable();
  }
}

}  // namespace corvanel::cli
