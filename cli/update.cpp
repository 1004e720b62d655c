// corvanel update check: the update decision, headless.
#include "cli/cli.hpp"

namespace corvanel::cli {

void addUpdateCommands(CLI::App&, CliContext&) {}

}  // namespace corvanel::cli
