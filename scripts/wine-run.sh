#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, in a Wine prefix of the
# project's own (VARNEL_WINEPREFIX, default /var/cache/varnel/wine) that is
# created on first use. CMake uses this as the cross build's emulator, so
# `ctest --preset windows` runs every test this way.
#   wine-run.sh PROGRAM ARGS...   run a program
#   wine-run.sh --server-up       start a persistent wineserver
#   wine-run.sh --server-down     stop it
set -euo pipefail

export WINEPREFIX=${VARNEL_WINEPREFIX:-/var/cache/varnel/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Without these, the first start offers to download Mono and Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [[ ! -f "$WINEPREFIX/.varnel-ready" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests run in parallel; only one of them creates the prefix.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/.varnel-ready" ]]; then
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
    touch "$WINEPREFIX/.varnel-ready"
  fi
  exec 9>&-
fi

case "${1-}" in
  --server-up)
    # One persistent wineserver for a whole test run: every start then takes
    # about a second instead of several, and no program can race a server
    # that is shutting down after an idle spell (seen as a hang at exit).
    wineserver -p >/dev/null 2>&1 || true
    exit 0
    ;;
  --server-down)
    wineserver -k >/dev/null 2>&1 || true
    exit 0
    ;;
esac

# Outside a test run, keep a server alive for a while after the last
# program ends. When one is running already this returns at once.
wineserver -p 30 >/dev/null 2>&1 || true

exec wine "$@"
