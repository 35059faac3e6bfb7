#!/usr/bin/env python3
"""The Windows program's start-up stops that come before any window, and an
exit or restart that no main loop takes, under Wine: each row runs
program_start_probe.cpp's mode and checks the exit code and the line the
program writes to standard error (Wine adds lines of its own there).
"""

import argparse
import subprocess
import sys

ROWS = [
    # mode, exit code, a line standard error must hold (None: nothing asked)
    ("context-fails", 101,
     "the generated application context failed during creation: unknown permission extra:no-such"),
    ("exit-without-loop", 3, None),
    ("restart-without-loop", 0, "started again with: restart-without-loop"),
]


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--probe", required=True)
    p.add_argument("--wine-run", required=True)
    args = p.parse_args()
    failures = []
    for mode, code, line in ROWS:
        result = subprocess.run(["bash", args.wine_run, args.probe, mode], capture_output=True, text=True,
                                errors="replace", timeout=90, stdin=subprocess.DEVNULL)
        lines = result.stderr.splitlines()
        if result.returncode != code or (line is not None and line not in lines):
            failures.append(f"{mode}: exit {result.returncode} (want {code}), stderr:\n{result.stderr}")
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    print(f"{len(ROWS) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
