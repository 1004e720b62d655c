#include "cli/files.hpp"

#include <fcntl.h>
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
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw titledRefusal("FICHIER_ILLISIBLE", title, "« " + path + " » ne peut pas être lu.");
  if (size > maxBytes) throw titledRefusal("FICHIER_TROP_GROS", title, tooBig);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw titledRefusal("FICHIER_ILLISIBLE", title, "« " + path + " » ne peut pas être lu.");
  if (bytes.empty()) throw titledRefusal("FICHIER_ILLISIBLE", title, "le fichier est vide.");
  return bytes;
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
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w <= 0) {
      okWrite = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  okWrite = okWrite && ::fsync(fd) == 0;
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
