/*
 * Hands the command line to run and returns its result as the exit status.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return corvanel::cli::run(argc, argv); }
