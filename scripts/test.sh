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
# Tests run at most four at once, builds on every core. The end-to-end rows
# of both hosts were seen to fail now and then with fifteen tests at once
# (docs/testing.md, "Known flakes"); the earlier two-core machines, which
# ran two at once, never showed it.
test_jobs=$((jobs < 4 ? jobs : 4))

# Now and then, with many tests at once, an end-to-end row's close box is
# never handled by the program, on either host (docs/testing.md, "Known
# flakes"). Called when a run of PRESET has just failed: when only rows
# whose names match PATTERN failed, they run once more, one at a time, and
# this says which. Succeeds only when they all pass then; any other failure
# stands.
rerun_failed_end_to_end_rows() {
  local preset=$1 pattern=$2
  local failed_list=build/$preset/Testing/Temporary/LastTestsFailed.log
  [[ -s $failed_list ]] || return 1
  if grep -qvE ":$pattern" "$failed_list"; then return 1; fi
  echo "== tests ($preset): the end-to-end rows $(cut -d: -f2 "$failed_list" | tr '\n' ' ')failed; once more, one at a time"
  ctest --preset "$preset" --rerun-failed -j 1
}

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
if ! ctest --preset windows -j "$test_jobs" --repeat after-timeout:2; then
  rerun_failed_end_to_end_rows windows 'win_e2e\.' || windows_status=1
fi
bash scripts/wine-run.sh --server-down

# The portable suites under ASan+UBSan and the threaded ones under TSan,
# then a short run of every fuzz target.
extra_status=0
bash scripts/test-sanitizers.sh || extra_status=1
bash scripts/fuzz-short.sh || extra_status=1

echo "== tests"
native_status=0
if ! ctest --preset linux -j "$test_jobs"; then
  rerun_failed_end_to_end_rows linux 'e2e\.' || native_status=1
fi

if ((windows_status != 0 || native_status != 0 || extra_status != 0 || page_api_status != 0)); then
  exit 1
fi
