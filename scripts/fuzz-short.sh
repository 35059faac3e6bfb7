#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset) and runs each one for a short,
# bounded time on a working copy of its seeds in the build folder, as many
# targets at once as there are cores (each target one process, one worker).
# Prints one line per target and fails when any target crashed; the crashing
# inputs are kept in build/fuzz/artifacts/.
#
#   VARNEL_FUZZ_TIME=25          seconds per target (the short run)
#   VARNEL_FUZZ_JOBS=2           targets at once (default: the number of cores)
#   VARNEL_FUZZ_RUNS=10000000    a long run: this many executions per target,
#                                with no time bound unless VARNEL_FUZZ_TIME is
#                                also given
#   VARNEL_FUZZ_TARGETS="fuzz_minisign fuzz_message"   only these
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${VARNEL_FUZZ_RUNS:-}
if [[ -n $runs ]]; then
  time_limit=${VARNEL_FUZZ_TIME:-0}
else
  time_limit=${VARNEL_FUZZ_TIME:-25}
fi

if ! command -v clang++-19 >/dev/null; then
  echo "fuzz-short: clang++-19 is missing; run scripts/install-deps.sh" >&2
  exit 1
fi

echo "== fuzz build (fuzz preset)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
# The ZIP target unpacks into a fresh temporary folder on every input; in
# memory that runs some twenty times faster than on disk.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
all_targets=(fuzz_ipc_endpoint fuzz_message fuzz_arg_reader fuzz_events fuzz_update_manifest
             fuzz_minisign fuzz_zip_extract fuzz_app_scheme fuzz_asset_path fuzz_windows_path)
read -r -a targets <<< "${VARNEL_FUZZ_TARGETS:-${all_targets[*]}}"

jobs=${VARNEL_FUZZ_JOBS:-$(nproc)}
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Runs one target; its summary line goes to $results/TARGET.line, and a
# file $results/TARGET.failed marks a crash.
fuzz_one() {
  local target=$1
  local corpus=$build/corpus/$target
  local artifacts=$build/artifacts/$target
  local log=$build/logs/$target${runs:+-long}.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # The working corpus grows from run to run; the seeds are added anew
  # (never written back into the source tree).
  local seeds
  for seeds in "fuzz/corpus/$target" "$build/fuzz/seeds/$target"; do
    if [[ -d $seeds ]]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
  done

  local -a args=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [[ -n $runs ]]; then args+=(-runs="$runs"); fi
  if ((time_limit > 0)); then args+=(-max_total_time="$time_limit"); fi

  local before rc=0 started elapsed executions coverage crashes
  before=$(find "$artifacts" -type f | wc -l)
  started=$(date +%s)
  "$build/fuzz/$target" "${args[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  elapsed=$(( $(date +%s) - started ))

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(( $(find "$artifacts" -type f | wc -l) - before ))
  if ((rc != 0)); then
    crashes=$(( crashes > 0 ? crashes : 1 ))
    touch "$results/$target.failed"
  fi
  {
    printf '%-22s executions %-10s time %4ss  coverage %-6s crashes %s\n' \
      "$target" "${executions:-?}" "$elapsed" "${coverage:-?}" "$crashes"
    if ((rc != 0)); then
      echo "fuzz-short: $target failed (exit $rc); log: $log"
      grep -m5 -E 'ERROR|invariant broken|runtime error|Test unit written' "$log" || true
    fi
  } >"$results/$target.line"
}

echo "== fuzzing (${runs:+$runs runs}${runs:+, }${time_limit}s per target${runs:+ at most, 0 = unbounded}, $jobs at once)"
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait || true

status=0
for target in "${targets[@]}"; do
  cat "$results/$target.line" 2>/dev/null || { echo "fuzz-short: $target left no result" >&2; status=1; }
  if [[ -e $results/$target.failed ]]; then status=1; fi
done
exit "$status"
