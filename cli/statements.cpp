// corvanel import ofx / export ofx.
#include "cli/cli.hpp"

namespace corvanel::cli {

void addStatementCommands(CLI::App& app, CliContext& cli) {
  (void)app;
  (void)cli;
}

}  // namespace corvanel::cli
