#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# The last lines printed are the test runner's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

echo "== native build (linux preset)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"

echo "== Windows cross build (windows preset, compile only for now)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== tests"
ctest --preset linux -j "$jobs"
