#!/usr/bin/env python3
"""The real program against a bare WebKitGTK program doing the engine's part of the same work.

Runs varnel_bench_program (the real program with the benchmark's
configuration: persistent profile, start-up update check) and
varnel_bench_webview_bare in interleaved rounds (the order rotates from round
to round, so drift on a shared machine falls on every side alike), each with
the probe preloaded, and prints the median of each figure per side with its
ratio to, or difference from, the bare side:

- start-up: from just before exec to the start page's first script;
- memory: summed PSS of the process tree with the page open;
- per call over the ipc scheme and over the message channel: the page's
  mean round trip, and the native handling the probe timed.

`--before PROGRAM` adds a third side, another build of varnel_bench_program
(an earlier tree), to measure a change against the same bare runs. Its
update client trusts its own build's test CA: copy this build's
bench/update-files/tls into that build first (the script checks).

The start-up update check asks a loopback HTTPS server of this script, which
answers "no update" (204) with the certificate the benchmark build made.
Every side keeps its profile across the rounds (a first, uncounted run
makes it), as a user's profile is kept.

Run under a display:  xvfb-run -a python3 bench/webview_compare.py --build build/linux
"""

import argparse
import http.server
import json
import os
import random
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

UPDATE_PORT = 27625  # the port in bench/varnel.bench.conf.json.in


class NoUpdate(http.server.BaseHTTPRequestHandler):
    checks = 0

    def do_GET(self):
        NoUpdate.checks += 1
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def start_update_server(tls):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), NoUpdate)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def same_file(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except OSError:
        return False


def run_once(program, probe, data_home, out_dir, tag):
    probe_out = os.path.join(out_dir, tag + ".probe.json")
    env = dict(os.environ, LD_PRELOAD=probe, VARNEL_PROBE_OUT=probe_out, XDG_DATA_HOME=data_home)
    started_ms = time.time() * 1000.0
    done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=240, check=False)
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        sys.exit(f"{program} failed ({done.returncode}): {done.stderr[-2000:]}")
    page = json.loads(lines[-1])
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


# The PSS of one side falls into two levels about 6 MiB apart, on both
# sides alike (WebKit's own processes, run to run), so a median may compare
# one side's upper level with the other's lower one: the lowest run of each
# side is printed too.
ROWS = [
    ("start-up, exec -> first script", "startup_ms", "ms", "ratio", statistics.median),
    ("PSS of the process tree", "pss_mib", "MiB", "difference", statistics.median),
    ("  lowest of the runs", "pss_mib", "MiB", "difference", min),
    ("call over the ipc scheme (page)", "ipc_call_ms", "ms", "ratio", statistics.median),
    ("  native handling", "ipc_native_us", "us", "difference", statistics.median),
    ("call over the message channel (page)", "channel_call_ms", "ms", "ratio", statistics.median),
    ("  native handling", "channel_native_us", "us", "difference", statistics.median),
]


def compare(value, bare, compare_by):
    return value / bare if compare_by == "ratio" else value - bare


def interval(ours, bare, compare_by, resamples=2000):
    """A 95% interval of the median comparison, by resampling whole rounds
    (each round's runs share the machine's state, so they are drawn as a
    pair); a seeded draw, so that one set of runs always prints the same."""
    draw = random.Random(1)
    rounds = range(len(ours))
    figures = []
    for _ in range(resamples):
        picked = [draw.choice(rounds) for _ in rounds]
        figures.append(compare(statistics.median(ours[i] for i in picked),
                               statistics.median(bare[i] for i in picked), compare_by))
    figures.sort()
    return figures[int(resamples * 0.025)], figures[int(resamples * 0.975) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/linux", help="the build folder")
    parser.add_argument("--before", help="another build of varnel_bench_program, measured as a third side")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", help="also write every run's figures here")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench")
    sides = [("ours", os.path.join(bench, "varnel_bench_program")),
             ("bare", os.path.join(bench, "varnel_bench_webview_bare"))]
    tls = os.path.join(bench, "update-files", "tls")
    if args.before:
        sides.insert(1, ("before", os.path.abspath(args.before)))
        theirs = os.path.join(os.path.dirname(os.path.abspath(args.before)), "update-files", "tls")
        if not same_file(os.path.join(tls, "ca.pem"), os.path.join(theirs, "ca.pem")):
            sys.exit(f"{args.before} trusts another test CA: copy {tls} to {theirs}")
    probe = os.path.abspath(os.path.join(bench, "libvarnel_bench_probe.so"))
    server = start_update_server(tls)

    runs = {side: [] for side, _ in sides}
    with tempfile.TemporaryDirectory() as out_dir:
        homes = {side: os.path.join(out_dir, side + "-data") for side, _ in sides}
        for side, program in sides:
            run_once(program, probe, homes[side], out_dir, side + "-first")
        for round_ in range(args.rounds):
            order = sides[round_ % len(sides):] + sides[:round_ % len(sides)]
            for side, program in order:
                runs[side].append(run_once(program, probe, homes[side], out_dir, f"{side}{round_}"))
    server.shutdown()
    # Every run of our programs checks once, the first uncounted ones too.
    expected_checks = (len(sides) - 1) * (args.rounds + 1)
    if NoUpdate.checks < expected_checks:
        sys.exit(f"only {NoUpdate.checks} of {expected_checks} start-up update checks reached the server")

    names = [side for side, _ in sides]
    print(f"{args.rounds} interleaved rounds, medians unless a row says otherwise; each side against bare,")
    print("with a 95% interval of the comparison from resampled rounds (five rounds or more)")
    print(f"{'':40}" + "".join(f"{name:>10}" for name in names))
    for label, key, unit, compare_by, aggregate in ROWS:
        values = {name: aggregate(r[key] for r in runs[name]) for name in names}
        bare = values["bare"]
        versus = []
        for name in names:
            if name == "bare":
                continue
            figure = compare(values[name], bare, compare_by)
            text = f"{name} {figure:.2f}x" if compare_by == "ratio" else f"{name} {figure:+.1f} {unit}"
            if aggregate is statistics.median and args.rounds >= 5:
                low, high = interval([r[key] for r in runs[name]], [r[key] for r in runs["bare"]], compare_by)
                text += f" ({low:.2f}-{high:.2f})" if compare_by == "ratio" else f" ({low:+.1f} to {high:+.1f})"
            versus.append(text)
        print(f"{label:40}" + "".join(f"{values[n]:10.3f}" for n in names) + f"  {unit:3}  " + ", ".join(versus))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(runs, f, indent=1)


if __name__ == "__main__":
    main()
