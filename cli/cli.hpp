#pragma once
// The command line. Every command calls the same engine functions as the API. Exit status: 0 success,
// 1 refusal (the French message on standard error), 2 usage error.
#include <CLI/CLI.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/context.hpp"

namespace corvanel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// Thrown by a command to stop with status 1 and the refusal's message.
class CliRefusal : public std::runtime_error {
 public:
  explicit CliRefusal(Refusal r) : std::runtime_error(r.message), refusal(std::move(r)) {}
  Refusal refusal;
};
// A refusal with a title reads "{title} : {message}" on the command line.
CliRefusal withTitle(Refusal r);

struct Globals {
  std::string dataDir;  // empty: the user's data directory
  std::string company;  // empty: the active company
  bool json = false;
};

class CliContext {
 public:
  CliContext() = default;
  ~CliContext();
  CliContext(const CliContext&) = delete;
  CliContext& operator=(const CliContext&) = delete;
  // How long a command waits for another program of this device to finish with the books.
  static constexpr std::chrono::milliseconds kDataLockWait{10'000};

  Globals globals;
  // Opens the device store on first use (created 0700, database file 0600).
  store::Context& context();
  // The context with the stored workspace loaded (and saved after every change).
  store::Context& books();
  // The company a command works on: --company, else the active one; refuses when there is none.
  std::string companyId();
  // That company as the books hold it now.
  std::shared_ptr<const store::Session> company();
  std::filesystem::path dataDir() const;

  // Machine output on stdout when --json is given.
  void printJson(const Json& value) const;

 private:
  std::unique_ptr<store::Context> ctx_;
  bool booksOpen_ = false;
  int lockFd_ = -1;
};

// French labels and help for an application or sub-command.
void frenchHelp(CLI::App& app);

// A sub-command with French help, listed under "Commandes".
CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description);
// A command that only groups sub-commands (import, export), shared by the files that add to it: the first
// caller creates it, the others get it back.
CLI::App* commandGroup(CLI::App& parent, const std::string& name, const std::string& description);

// Command groups; each subsystem adds its own.
void addServeCommand(CLI::App& app, CliContext& cli);
void addCompanyCommands(CLI::App& app, CliContext& cli);
void addBookCommands(CLI::App& app, CliContext& cli);
void addJournalCommands(CLI::App& app, CliContext& cli);
void addStatementCommands(CLI::App& app, CliContext& cli);
void addRuleCommands(CLI::App& app, CliContext& cli);
void addFecCommands(CLI::App& app, CliContext& cli);
void addAssetCommands(CLI::App& app, CliContext& cli);
void addVaultCommands(CLI::App& app, CliContext& cli);
void addBackupCommands(CLI::App& app, CliContext& cli);
void addUpdateCommands(CLI::App& app, CliContext& cli);

// Runs a change on the books, kept in the undo history under `label`; a refusal stops with status 1.
void runChange(store::Context& ctx, const std::string& label, const std::string& sessionId,
               const std::function<Result<store::Workspace>(const store::Workspace&)>& fn);
// After a change: a save that failed stops with status 1; companies the vault could not take yet are named
// on the error output (they are kept on this device and written to the vault by a later run).
void checkSaved(store::Context& ctx);


// Parses and runs; returns the exit status.
int run(int argc, char** argv);

}  // namespace corvanel::cli
