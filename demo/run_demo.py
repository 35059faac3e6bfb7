#!/usr/bin/env python3
"""Starts the demo: the demo web application on 127.0.0.1:47610 and the
program built with the demo configuration.

With a display (DISPLAY set), the window stays until you close it. Without
one, the demo runs under Xvfb, saves a screenshot of the window and ends.

Usage: run_demo.py --program PATH --webapp DIR --out DIR
"""

import argparse
import functools
import http.server
import os
import subprocess
import sys
import threading
import time

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
from varnel_testing import end_process, screenshot, start_xvfb  # noqa: E402

PORT = 47610


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(webapp):
    handler = functools.partial(QuietHandler, directory=webapp)
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webapp", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    server = serve(args.webapp)
    print("demo: web application on http://127.0.0.1:%d/" % PORT)
    if os.environ.get("DISPLAY"):
        print("demo: starting the program; close its window to end")
        code = subprocess.call([args.program])
        server.shutdown()
        return code

    os.makedirs(args.out, exist_ok=True)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    print("demo: no display here, running under Xvfb on %s" % display)
    proc = subprocess.Popen([args.program], env=env)
    try:
        time.sleep(6)  # let the page load and paint
        shot = os.path.join(os.path.abspath(args.out), "demo-window.png")
        screenshot(display, shot, check=True)
        print("demo: screenshot of the window saved to %s" % shot)
    finally:
        end_process(proc)
        end_process(xvfb)
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
