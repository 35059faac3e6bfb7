#!/usr/bin/env python3
"""Our web view program against a bare WebKitGTK program doing the same work.

Runs varnel_bench_webview and varnel_bench_webview_bare in interleaved pairs
(the order alternates from pair to pair, so drift on a shared machine falls
on both sides alike), each with the probe preloaded, and prints the median
of each figure for both sides with their ratio or difference:

- start-up: from just before exec to the start page's first script;
- memory: summed PSS of the process tree with the page open;
- per call over the ipc scheme and over the message channel: the page's
  mean round trip, and the native handling the probe timed.

Run under a display:  xvfb-run -a python3 bench/webview_compare.py --build build/linux
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(program, probe, out_dir, tag):
    probe_out = os.path.join(out_dir, tag + ".probe.json")
    env = dict(os.environ, LD_PRELOAD=probe, VARNEL_PROBE_OUT=probe_out)
    started_ms = time.time() * 1000.0
    done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=240, check=False)
    if done.returncode != 0:
        sys.exit(f"{program} failed ({done.returncode}): {done.stderr[-2000:]}")
    page = json.loads(done.stdout.strip().splitlines()[-1])
    with open(probe_out, encoding="utf-8") as f:
        native = json.load(f)
    if not page.get("policy") or native["message"] is None:
        sys.exit(f"{program}: the second document did not use the message channel")
    return {
        "startup_ms": page["first_script_ms"] - started_ms,
        "pss_mib": page["pss_kib"] / 1024.0,
        "ipc_call_ms": page["ipc_mean_ms"],
        "channel_call_ms": page["channel_mean_ms"],
        "ipc_native_us": native["ipc"]["median_us"],
        "channel_native_us": native["message"]["median_us"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/linux", help="the build folder")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--json", help="also write every run's figures here")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench")
    ours = os.path.join(bench, "varnel_bench_webview")
    bare = os.path.join(bench, "varnel_bench_webview_bare")
    probe = os.path.abspath(os.path.join(bench, "libvarnel_bench_probe.so"))

    runs = {"ours": [], "bare": []}
    with tempfile.TemporaryDirectory() as out_dir:
        for pair in range(args.pairs):
            order = [("ours", ours), ("bare", bare)]
            if pair % 2:
                order.reverse()
            for side, program in order:
                runs[side].append(run_once(program, probe, out_dir, f"{side}{pair}"))

    rows = [
        ("start-up, exec -> first script", "startup_ms", "ms", "ratio"),
        ("PSS of the process tree", "pss_mib", "MiB", "difference"),
        ("call over the ipc scheme (page)", "ipc_call_ms", "ms", "ratio"),
        ("  native handling", "ipc_native_us", "us", "difference"),
        ("call over the message channel (page)", "channel_call_ms", "ms", "ratio"),
        ("  native handling", "channel_native_us", "us", "difference"),
    ]
    print(f"{args.pairs} interleaved pairs, medians")
    print(f"{'':40} {'ours':>10} {'bare':>10}")
    for label, key, unit, compare in rows:
        a = statistics.median(r[key] for r in runs["ours"])
        b = statistics.median(r[key] for r in runs["bare"])
        versus = f"{a / b:.2f}x" if compare == "ratio" else f"{a - b:+.1f} {unit}"
        print(f"{label:40} {a:10.3f} {b:10.3f}  {unit:3}  {versus}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(runs, f, indent=1)


if __name__ == "__main__":
    main()
