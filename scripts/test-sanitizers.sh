#!/usr/bin/env bash
# Builds the test programs with sanitizers and runs them:
#   linux-asan  AddressSanitizer + UndefinedBehaviorSanitizer (and leak
#               checks), every test program except the end-to-end scenarios;
#   linux-tsan  ThreadSanitizer, the suites whose code runs on several
#               threads: dispatch and responders, events and channels,
#               resource tables, the update commands' pool threads and the
#               stress test.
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

# The suites that run code on more than one thread (gtest suite names).
tsan_suites='PendingReplies|BridgeTest|EventTest|Responder|DeliveryTarget|EventName|ResourceTable|ResourceTables|QueryFacilities|UpdateCommandsTest|StartupUpdateTest|Stress[A-Za-z]*'
tsan_targets=(varnel_bridge_tests varnel_facilities_tests varnel_update_commands_tests varnel_startup_update_tests
              varnel_stress_tests varnel_host_rules_tests)

# Test programs defined in a configured build folder (names ending in
# _tests), so a new suite joins the ASan run without editing this script.
test_targets() {
  ninja -C "$1" -t targets all | sed -n 's/^\(varnel_[a-z0-9_]*_tests\): .*/\1/p' | sort -u
}

configure() {
  local preset=$1
  # Every run: a suite folder that has just appeared is only seen by a
  # fresh configure (CMake does not watch for files that do not exist yet).
  cmake --preset "$preset" >/dev/null || return 1
}

run_asan() {
  echo "== sanitizers (ASan+UBSan): configure and build (linux-asan)"
  configure linux-asan || return 1
  mapfile -t targets < <(test_targets build/linux-asan)
  if ((${#targets[@]} == 0)); then
    echo "no test programs found in build/linux-asan" >&2
    return 1
  fi
  cmake --build --preset linux-asan -j "$jobs" --target "${targets[@]}" || return 1
  echo "== sanitizers (ASan+UBSan): ${#targets[@]} test programs"
  ctest --preset linux-asan -j "$jobs" --no-tests=error -E '^e2e\.'
}

run_tsan() {
  echo "== sanitizers (TSan): configure and build (linux-tsan)"
  configure linux-tsan || return 1
  local available targets=()
  available=$(test_targets build/linux-tsan)
  for t in "${tsan_targets[@]}"; do
    if grep -qx "$t" <<<"$available"; then targets+=("$t"); fi
  done
  cmake --build --preset linux-tsan -j "$jobs" --target "${targets[@]}" || return 1
  echo "== sanitizers (TSan): ${targets[*]}"
  ctest --preset linux-tsan -j "$jobs" --no-tests=error -R "^(${tsan_suites})\\."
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
