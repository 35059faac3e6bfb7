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


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return proc, ":" + number.decode().strip()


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
        subprocess.run(["import", "-display", display, "-window", "root", shot], check=True)
        print("demo: screenshot of the window saved to %s" % shot)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        xvfb.terminate()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
