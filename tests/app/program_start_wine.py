#!/usr/bin/env python3
"""The Windows program's start-up stops, and an exit or restart that no main
loop takes, under Wine: each row runs a mode of program_start_probe.cpp and
checks the exit code and the line the program writes to standard error
(Wine adds lines of its own there). Every row gets a virtual display: the
host is made before the facilities and their permission set.

A thread that cannot get its stack (the Linux suite's row, made there by an
address-space limit) has no counterpart here: Windows reserves a thread's
stack in an address space of 128 TiB, and no limit a process can set on
itself, under Wine or Windows, makes that reservation fail.
"""

import argparse
import os
import subprocess
import sys

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from varnel_testing import end_process, start_xvfb  # noqa: E402

ROWS = [
    # probe, mode, needs a display, exit code, a line standard error must hold (None: nothing asked)
    ("probe", "context-fails", True, 101,
     "the generated application context failed during creation: two facilities declare the permissions of core:window"),
    ("probe", "setup-fails", True, 1, "error while running the application: probe: its settings cannot be read"),
    ("probe_no_main", "start", True, 1, "Failed to setup app: no web view window labelled main"),
    ("probe", "exit-without-loop", True, 3, None),
    ("probe", "restart-without-loop", True, 0, "started again with: restart-without-loop"),
]


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    p.add_argument("--probe-no-main", required=True)
    p.add_argument("--wine-run", required=True)
    args = p.parse_args()
    xvfb, display = start_xvfb()
    failures = []
    try:
        for probe, mode, needs_display, code, line in ROWS:
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            if needs_display:
                env["DISPLAY"] = display
            result = subprocess.run(["bash", args.wine_run, getattr(args, probe), mode], capture_output=True,
                                    text=True, errors="replace", timeout=60, stdin=subprocess.DEVNULL, env=env)
            lines = result.stderr.splitlines()
            if result.returncode != code or (line is not None and line not in lines):
                failures.append(f"{probe} {mode}: exit {result.returncode} (want {code}), stderr:\n{result.stderr}")
    finally:
        end_process(xvfb)
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    print(f"{len(ROWS) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
