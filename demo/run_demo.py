#!/usr/bin/env python3
"""Starts the demo: the demo web application, the demo's update server and
the program built with the demo configuration, which shows the web
application and, once started, offers the update the server announces.

The ports come from the demo configuration the build made (BUILD/
varnel.demo.conf.json): the window's URL names the web application's, the
update endpoint the update server's. The update server speaks HTTPS with the
certificate of the demo's test CA (BUILD/tls/) and serves what the build
signed (BUILD/update/): the manifest of the next version and its package.
Every request it gets is printed.

With a display (DISPLAY set), the window and the update prompt stay until
you answer and close them. Without one, the demo runs under Xvfb, waits for
the prompt, saves a screenshot, answers "Update" and says what followed.

The program runs with a temporary folder of its own (TMPDIR), so that what
the update's hand-off writes can be shown afterwards.

Usage: run_demo.py --program PATH --webapp DIR --build DIR --out DIR
"""

import argparse
import functools
import glob
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
from varnel_testing import end_process, find_windows, screenshot, start_xvfb, wait_exit, wait_for  # noqa: E402

PROMPT_TITLE = "Update available"


def say(text):
    print("demo: " + text, flush=True)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class UpdateServer:
    """The update endpoint: HTTPS on 127.0.0.1, serving the files of one
    folder by name, and keeping the path of every GET it answered."""

    def __init__(self, port, folder, cert, key, verbose=True):
        self.requests = []
        self.changed = threading.Condition()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                # Kept on arrival: the program may have ended before the
                # answer's last byte has left this thread.
                with owner.changed:
                    owner.requests.append(path)
                    owner.changed.notify_all()
                name = path.lstrip("/")
                file = os.path.join(folder, name)
                if "/" in name or name.startswith(".") or not os.path.isfile(file):
                    status, body = 404, b"not found"
                else:
                    status = 200
                    with open(file, "rb") as f:
                        body = f.read()
                self.send_response(status)
                self.send_header("Content-Type", "application/json" if name.endswith(".json")
                                 else "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                if verbose:
                    say("update server: GET %s -> %d, %d bytes" % (path, status, len(body)))

        self.server = Server(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the request's thread, so that a client that
        # stalls in it holds up no other request.
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for_request(self, path, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: path in self.requests, timeout=timeout):
                raise AssertionError("the update server got no request for %s within %s s; it got %r"
                                     % (path, timeout, self.requests))

    def shutdown(self):
        self.server.shutdown()
        self.server.server_close()


class Demo:
    """What the demo's build made, read from the build folder."""

    def __init__(self, build):
        self.build = os.path.abspath(build)
        with open(os.path.join(self.build, "varnel.demo.conf.json"), encoding="utf-8") as f:
            config = json.load(f)
        self.web_port = urllib.parse.urlsplit(config["app"]["windows"][0]["url"]).port
        endpoint = urllib.parse.urlsplit(config["facilities"]["updater"]["endpoints"][0])
        self.update_port = endpoint.port
        self.manifest_path = endpoint.path
        self.update_dir = os.path.join(self.build, "update")
        with open(os.path.join(self.update_dir, "latest.json"), encoding="utf-8") as f:
            self.manifest = json.load(f)
        self.package_path = urllib.parse.urlsplit(self.manifest["platforms"]["windows-x86_64"]["url"]).path
        with open(os.path.join(self.update_dir, self.package_path.lstrip("/")), "rb") as f:
            self.package = f.read()

    def serve_webapp(self, webapp):
        handler = functools.partial(QuietHandler, directory=webapp)
        server = Server(("127.0.0.1", self.web_port), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def serve_updates(self, verbose=True):
        tls = os.path.join(self.build, "tls")
        return UpdateServer(self.update_port, self.update_dir, os.path.join(tls, "server.pem"),
                            os.path.join(tls, "server.key"), verbose)


def prompt_windows(display):
    return find_windows(display, "--name", "^%s$" % PROMPT_TITLE)


def answer_prompt(display, window, key):
    """Answers the prompt with a key: Return takes its default button
    ("Update"), Escape is "Later". Xvfb has no window manager: the key goes
    through XTEST to the window given the input focus."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", key], env=dict(os.environ, DISPLAY=display),
                   check=True)


def hand_off_files(temp):
    """What the update's hand-off left in the program's temporary folder:
    {path relative to it: bytes}."""
    found = {}
    for path in sorted(glob.glob(os.path.join(temp, "**"), recursive=True)):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found[os.path.relpath(path, temp)] = f.read()
    return found


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def report_hand_off(demo, code, temp):
    say("the program ended with exit code %s" % code)
    files = hand_off_files(temp)
    if not files:
        say("the update's hand-off wrote nothing (the update was not accepted, or did not get that far)")
        return
    for name, data in files.items():
        same = "the package as served" if data == demo.package else "NOT the package as served"
        say("the hand-off wrote %s (%d bytes, %s)" % (os.path.join(temp, name), len(data), same))
    say("on Linux it then tried to start that file, which is not executable (and no Linux program), so "
        "nothing was started; on Windows the installer takes over here")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--webapp", required=True)
    parser.add_argument("--build", required=True, help="the demo's build folder")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    demo = Demo(args.build)
    os.makedirs(args.out, exist_ok=True)
    temp = fresh_folder(os.path.join(os.path.abspath(args.out), "program-tmp"))
    web = demo.serve_webapp(args.webapp)
    updates = demo.serve_updates()
    say("web application on http://127.0.0.1:%d/" % demo.web_port)
    say("update server on https://127.0.0.1:%d/ (the demo's test CA), announcing %s"
        % (demo.update_port, demo.manifest["version"]))
    try:
        if os.environ.get("DISPLAY"):
            say("starting the program; it asks whether to update to %s. \"Update\" downloads and hands off "
                "the package and ends the program; \"Later\" keeps it, close its window to end"
                % demo.manifest["version"])
            code = subprocess.call([args.program], env=dict(os.environ, TMPDIR=temp))
            report_hand_off(demo, code, temp)
            return 0
        return run_headless(demo, args, temp, updates)
    finally:
        updates.shutdown()
        web.shutdown()


def run_headless(demo, args, temp, updates):
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GDK_BACKEND="x11", TMPDIR=temp)
    say("no display here, running under Xvfb on %s" % display)
    proc = subprocess.Popen([args.program], env=env)
    shot = os.path.join(os.path.abspath(args.out), "demo-window.png")
    try:
        prompt = wait_for(lambda: prompt_windows(display), 30, "the update prompt")[0]
        say("the update prompt \"%s\" is shown" % PROMPT_TITLE)
        # Give the page behind it time to paint before the picture.
        time.sleep(3)
        screenshot(display, shot, check=True)
        say("screenshot of the window and the prompt saved to %s" % shot)
        say("answering \"Update\"")
        answer_prompt(display, prompt, "Return")
        code = wait_exit(proc, timeout=30)
        report_hand_off(demo, code, temp)
        return 0
    except AssertionError as error:
        screenshot(display, shot)
        say("FAILED: %s; the update server got %r; the screen is in %s" % (error, updates.requests, shot))
        return 1
    finally:
        end_process(proc)
        end_process(xvfb)


if __name__ == "__main__":
    sys.exit(main())
