#!/usr/bin/env bash
# Builds the test programs with sanitizers and runs them:
#   linux-asan  AddressSanitizer + UndefinedBehaviorSanitizer (and leak
#               checks), the tests labelled "portable": every GoogleTest
#               program, not the end-to-end scenarios;
#   linux-tsan  ThreadSanitizer, the tests labelled "threaded": the suites
#               whose code runs on several threads (dispatch and responders,
#               events and channels, resource tables, the update commands'
#               pool threads, the stress test).
# The labels are given where the tests are registered (tests/CMakeLists.txt
# and the folders below it), which also lists the programs that hold them.
# Any sanitizer report ends its test process with a failure, so a finding
# fails the run like a failing test does. Only the test programs are built,
# not the program, the demo or the end-to-end build.
#
# The end-to-end scenarios (e2e.*) are left out: they run the whole GTK +
# WebKitGTK program, whose uninstrumented libraries (GLib, GTK, fontconfig,
# WebKit) hold memory for the life of the process, so the leak check would
# report them on every exit, and the web content runs in WebKit's own
# processes where no sanitizer looks anyway.
#
# Usage: bash scripts/test-sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VARNEL_SANITIZER_JOBS:-$(nproc)}
((jobs > 2)) && jobs=2

export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4"

# The test programs that hold tests with label $2 in the configured build
# folder $1, as the test registration lists them.
test_programs() {
  local list="$1/tests/programs-$2.txt"
  if [[ ! -s $list ]]; then
    echo "no list of test programs labelled $2 in $list" >&2
    return 1
  fi
  grep -v '^$' "$list"
}

configure() {
  local preset=$1
  # Every run: a suite folder that has just appeared is only seen by a
  # fresh configure (CMake does not watch for files that do not exist yet).
  cmake --preset "$preset" >/dev/null || return 1
}

# Configures preset $1, builds the programs that hold the tests labelled $2
# and runs those tests.
run_label() {
  local preset=$1 label=$2 programs
  local -a targets
  configure "$preset" || return 1
  programs=$(test_programs "build/$preset" "$label") || return 1
  mapfile -t targets <<<"$programs"
  cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}" || return 1
  echo "== sanitizers ($preset): tests labelled $label, in ${targets[*]}"
  ctest --preset "$preset" -j "$jobs" --no-tests=error -L "^${label}\$"
}

run_asan() {
  echo "== sanitizers (ASan+UBSan): configure and build (linux-asan)"
  run_label linux-asan portable
}

run_tsan() {
  echo "== sanitizers (TSan): configure and build (linux-tsan)"
  run_label linux-tsan threaded
}

which=("$@")
((${#which[@]} == 0)) && which=(asan tsan)
status=0
start=$SECONDS
for w in "${which[@]}"; do
  case $w in
    asan) run_asan || status=1 ;;
    tsan) run_tsan || status=1 ;;
    *) echo "unknown sanitizer run '$w' (asan, tsan)" >&2; exit 2 ;;
  esac
done
echo "== sanitizers: done in $((SECONDS - start)) s, $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit "$status"
