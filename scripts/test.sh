#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the page
# API module's own checks, the native suite, and the Windows cross build's
# suite under Wine.
# The last lines printed are the native test runner's summary; a failure in
# either suite makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

echo "== page API module (page-api/: npm ci && npm test)"
page_api_status=0
(cd page-api && npm ci --no-audit --no-fund && npm test) || page_api_status=$?

echo "== native build (linux preset)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"

echo "== layout (.clang-format)"
cmake --build --preset linux --target format-check

echo "== Windows cross build (windows preset)"
# Builds the MinGW libraries once into a cache outside the clone; later
# runs find the prefix up to date and return at once.
bash scripts/build-mingw-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== Windows tests (under Wine)"
windows_status=0
bash scripts/wine-run.sh --server-up
# Wine now and then leaves a finished program hanging at exit; a test that
# times out is run once more before it counts as failed.
ctest --preset windows -j "$jobs" --repeat after-timeout:2 || windows_status=1
bash scripts/wine-run.sh --server-down

# The portable suites under ASan+UBSan and the threaded ones under TSan,
# then a short run of every fuzz target.
extra_status=0
bash scripts/test-sanitizers.sh || extra_status=1
bash scripts/fuzz-short.sh || extra_status=1

echo "== tests"
native_status=0
ctest --preset linux -j "$jobs" || native_status=1

if ((windows_status != 0 || native_status != 0 || extra_status != 0 || page_api_status != 0)); then
  exit 1
fi
