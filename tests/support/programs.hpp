#pragma once
// The real `corvanel` executable run from a test: where it is, started with its output in a file, run to its end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace corvanel::testing {

// Beside the test executables' folder (build/tests/… → build/corvanel).
inline std::filesystem::path corvanelExecutable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "corvanel";
}

inline std::string readWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard output into `out`, standard error into `err` (discarded by default).
inline pid_t spawnProgram(const std::vector<std::string>& args, const std::filesystem::path& out,
                          const std::filesystem::path& err = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status, or -1 when the program did not exit by itself.
inline int runToEnd(const std::vector<std::string>& args, const std::filesystem::path& out,
                    const std::filesystem::path& err = "/dev/null") {
  int status = 0;
  waitpid(spawnProgram(args, out, err), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvanel::testing
