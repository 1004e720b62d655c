#!/usr/bin/env bash
# Builds corvanel (Release) and runs it; without arguments: `corvanel serve`, which prints the address to
# open. Any arguments are passed to corvanel instead (for example: scripts/run.sh serve --open).
# `scripts/run.sh --desktop [--data DIR]` builds and starts the desktop program instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install.sh >/dev/null
cmake --preset release -DCORVANEL_UI_DIST= >/dev/null
if [ "${1:-}" = "--desktop" ]; then
  shift
  cmake --build --preset release --target corvanel-desktop >/dev/null
  exec build/release/corvanel-desktop "$@"
fi
cmake --build --preset release --target corvanel >/dev/null

if [ $# -eq 0 ]; then set -- serve; fi
exec build/release/corvanel "$@"
