/*
 * Lets update tests run whole downloads and signature checks without leaving the machine. A test
 * registers answers, points the code under test at url(), then reads the request counts; server
 * and test threads share both maps under one mutex. The archive and key helpers write into a
 * folder given by the caller and run tar or minisign through the shell, so haveMinisign() has to
 * be asked before a key is made.
 */
#pragma once
// Stand-ins for the update servers: a loopback HTTP server answering fixed paths (manifest, journal,
// archive, redirects) and counting requests, and a minisign key pair made with the minisign command.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace corvanel::testing {

class UpdateStub {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;
  };

  UpdateStub() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so a request that ends in 404 is seen by hits() too.
      ++hits_[req.path];
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      res.set_content(it->second.body, "application/octet-stream");
    });
    // Binding happens here, before the thread starts, so url() has the real port as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateStub() {
    server_.stop();
    // The thread must end before the members it uses are destroyed, and destroying a std::thread
    // that is still joinable ends the program.
    thread_.join();
  }

  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier answer for the path, so a test can change what the server says between
    // two requests.
    answers_[path] = Answer{status, std::move(body), {}};
  }
  void redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    answers_[path] = Answer{302, {}, location};
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

inline std::string readAll(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Standard base64, as the release process writes the signature into the manifest.
inline std::string base64(std::string_view in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes of 0x80 and above from being sign-extended over the other bytes. For
    // "sig", v is 0x736967 and its 6-bit groups 28, 54, 37 and 39 give "c2ln".
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == in.size()) {
    // One byte left over gives two digits and two "=" ("a" becomes "YQ=="); two bytes give three
    // digits and one "=" ("ab" becomes "YWI=").
    const unsigned v = (unsigned char)in[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// A .tar.gz of `files` made by the tar command; `extra` runs in the source folder before packing.
inline std::string tarGz(const std::filesystem::path& work, const std::map<std::string, std::string>& files,
                         const std::string& extra = "", const std::string& tarOptions = "-C src .") {
  // Files of an earlier call in the same folder must not end up in this archive.
  std::filesystem::remove_all(work / "src");
  std::filesystem::create_directories(work / "src");
  for (const auto& [name, content] : files) writeAll(work / "src" / name, content);
  // `extra` has to start with "&&", since it is appended to `true`, which keeps the command valid
  // when `extra` is empty. The parentheses confine the cd to src, so tar starts in `work` and its
  // options name paths from there. `work` must contain no single quote.
  const std::string cmd = "cd '" + work.string() + "' && (cd src && true " + extra + ") && tar -czf archive.tar.gz " +
                          tarOptions + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return readAll(work / "archive.tar.gz");
}

inline bool haveMinisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

// A key pair without password in `dir`; signs files as the release process does.
class MinisignKey {
 public:
  explicit MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string cmd = "minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::filesystem::path pub() const { return dir_ / "cle.pub"; }
  std::filesystem::path sec() const { return dir_ / "cle.sec"; }
  // The key file's text (two lines).
  std::string publicKeyFile() const { return readAll(pub()); }

  // The .minisig text of `bytes`; `legacy` signs the data itself ("Ed") instead of its BLAKE2b hash ("ED").
  std::string sign(std::string_view bytes, bool legacy = false) const {
    // The counter is shared by all keys, so no two calls in a process use the same file name or
    // pick up an older .minisig.
    static int n = 0;
    const auto file = dir_ / ("a-signer-" + std::to_string(++n));
    writeAll(file, bytes);
    const std::string cmd = "minisign -S -W " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" +
                            file.string() + "' -t 'corvanel test' >/dev/null 2>&1";
    // An empty string tells the caller that signing failed.
    if (std::system(cmd.c_str()) != 0) return {};
    return readAll(file.string() + ".minisig");
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace corvanel::testing
