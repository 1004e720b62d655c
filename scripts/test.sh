#!/usr/bin/env bash
# Every test: the C++ suites (Debug build with AddressSanitizer and UBSan), the front end's unit tests and
# type check, and the browser tests against the freshly built executable.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install.sh

cmake --preset debug -DCORVANEL_UI_DIST= >/dev/null
cmake --build --preset debug
ctest --preset debug -j"$(nproc)"

(cd ui && npm run --silent typecheck && npm test --silent)

(cd e2e && CORVANEL_BIN="$root/build/debug/corvanel" npx playwright test)
echo "[test] tout est passé"
