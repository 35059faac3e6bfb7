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
    # The first program of a server starts the prefix's services (the
    # desktop process, winedevice, ...), which live as long as the server.
    # They inherit that program's standard handles, so a test reading the
    # first program's output to its end waited until its timeout; and the
    # desktop takes that program's display for every later program, so a
    # first program without one left every later window invisible. A
    # throwaway program starts them instead, with its handles on /dev/null
    # and a display of its own that lasts until --server-down.
    display_file=$WINEPREFIX/.varnel-services-display
    rm -f "$display_file"
    setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 3>"$display_file" </dev/null >/dev/null 2>&1 &
    echo $! >"$WINEPREFIX/.varnel-services-xvfb"
    for _ in $(seq 100); do
      [[ -s $display_file ]] && break
      sleep 0.1
    done
    if [[ -s $display_file ]]; then
      DISPLAY=":$(head -n1 "$display_file")" wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    else
      echo "wine-run: no display for the prefix's services; windows may not show" >&2
    fi
    exit 0
    ;;
  --server-down)
    wineserver -k >/dev/null 2>&1 || true
    if [[ -f $WINEPREFIX/.varnel-services-xvfb ]]; then
      kill "$(cat "$WINEPREFIX/.varnel-services-xvfb")" 2>/dev/null || true
      rm -f "$WINEPREFIX/.varnel-services-xvfb" "$WINEPREFIX/.varnel-services-display"
    fi
    exit 0
    ;;
esac

# Outside a test run, keep a server alive for a while after the last
# program ends. When one is running already this returns at once.
wineserver -p 30 >/dev/null 2>&1 || true

exec wine "$@"
