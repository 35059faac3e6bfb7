#!/usr/bin/env python3
"""End-to-end harness: runs the real program with a real page engine, on
either host, from the same pages and the same table of scenarios.

- gtk: the Linux program in a WebKitGTK web view.
- win: varnel.exe under Wine, against the stand-in WebView2 runtime (beside
  the program as WebView2Loader.dll) in its engine mode: the stand-in drives
  a headless Chromium that this harness starts, one per scenario, so the
  pages run in the engine the runtime is made of.

Each scenario starts its own Xvfb display, a loopback HTTP server on
127.0.0.1:27615 (the test build's remote origin: it serves the start page and
collects what the pages report), and the program with a private profile
folder. It then checks what the pages reported, the exit code, and what is on
disk, and keeps a screenshot of the main window in the output folder.

Usage: harness.py --program PATH --scenario NAME --out DIR [--host gtk|win --wine-run SCRIPT]
"""

import http.server
import json
import os
import pwd
import queue
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from varnel_testing import (close_until_exit, close_window_politely, end_process, expect, find_windows,  # noqa: E402
                            required_options, screenshot, sign_update, start_browser, start_xvfb, wait_exit,
                            wait_for, wait_for_window, windows_path, wine_faults)

# Below the ephemeral ports, which any connection may hold (see
# demo/CMakeLists.txt).
PORT = 27615
# The test configuration's update endpoint: https://127.0.0.1:27616/latest.json.
UPDATE_PORT = 27616
# The header the update row's page sends with its check: the startup
# check sends none and is told there is no update, so no prompt appears.
UPDATE_HEADER = "X-Varnel-E2E"
IDENTIFIER = "net.brimdal.varnel.e2e"
MARKER = "--e2e-marker"
# Where each host serves the application's own files.
LOCAL_ORIGIN = {"gtk": "varnel://localhost", "win": "http://varnel.localhost"}
HOSTS = ("gtk", "win")

# The table: each scenario runs on every host unless its row says why not
# (host: reason). The build makes one test per scenario and host from it
# (--list HOST).
SCENARIOS = {
    "invoke_http": {},
    "invoke_message": {},
    "remote": {},
    "exit_code": {},
    "exit_without_code": {},
    "restart": {},
    "dialogs": {},
    "channel": {},
    "new_window": {},
    "close_listener": {},
    "page_listeners": {},
    "queries": {},
    "events": {},
    "window": {},
    "sub_frame": {},
    "update": {},
    "page_api": {},
    "failed_navigation": {},
}

START_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>remote start</title></head>
<body style="background:#0a0a0c;color:#eee"><p id="status">remote page</p><script>
(async function () {
  const scenario = await (await fetch('/scenario')).text();
  const local = await (await fetch('/local-origin')).text();
  if (scenario === 'page_api') { location.replace('/api-remote.html'); return; }
  if (scenario !== 'remote') { location.replace(local + '/index.html'); return; }
  const internals = window.__VARNEL_INTERNALS__;
  const out = { step: 'remote', page: location.href, bridge: !!internals };
  try { await internals.invoke('plugin:window|title'); out.refusal = 'admitted'; }
  catch (e) { out.refusal = String(e); }
  try { await internals.invoke('plugin:event|emit', { event: 'x', payload: 1 }); out.emit = 'admitted'; }
  catch (e) { out.emit = String(e); }
  try {
    const r = await fetch(local + '/themes/Line%20Theme.png');
    out.status = r.status;
    out.type = r.headers.get('Content-Type');
    out.bytes = (await r.arrayBuffer()).byteLength;
  } catch (e) { out.fetch_error = String(e); }
  const opened = window.open('/start.html?again', '_blank');
  out.opened = opened === null ? null : 'window';
  document.getElementById('status').textContent = 'remote checks done';
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>"""


# The cross-origin frame of the sub_frame scenario: what it can reach.
FRAME_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async function () {
  const out = { step: 'frame', bridge: typeof window.__VARNEL_INTERNALS__ !== 'undefined',
                marker: window.isVarnel === true };
  const ipc = new URL(location.href).searchParams.get('ipc');
  try {
    const r = await fetch(ipc + '/plugin%3Aprocess%7Cexit', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code: 9 }) });
    out.direct = { status: r.status, body: await r.text() };
  } catch (e) { out.direct = { failed: String(e) }; }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>"""


# The page API scenario's remote page: the same compiled module as the local
# pages (served here from the test build's frontend), against a shell that
# refuses a remote page every command. A frame of another origin inside it
# has no bridge at all.
API_REMOTE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>remote page API</title></head>
<body style="background:#0a0a0c;color:#eee"><p id="status">remote page API</p>
<iframe src="http://localhost:27615/api-frame.html"></iframe><script type="module">
import { Channel, Window, app, dialog, event, invokeUntyped, path, updater } from '/page-api/index.js';
async function settle(promise) {
  try { return { ok: true, value: await promise }; }
  catch (e) { return e instanceof Error ? { ok: false, name: e.name, message: e.message, command: e.command }
                                        : { ok: false, not_an_error: String(e) }; }
}
const out = { step: 'api_remote', page: location.href,
  version: await settle(app.getVersion()),
  title: await settle(Window.getCurrent().title()),
  listen: await settle(event.listen('api-ping', () => {})),
  emit: await settle(event.emit('api-ping', 1)),
  message: await settle(dialog.message('refused', { title: 'API refused' })),
  open: await settle(dialog.open()),
  join: await settle(path.join('a', 'b')),
  check: await settle(updater.check()),
  stream: await settle(invokeUntyped('plugin:e2e|stream', { onMessage: new Channel(), sizes: [1] })),
  exit: await settle(app.exit(9)),
};
await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
await fetch('/gate/api-frame-reported');
location.replace((await (await fetch('/local-origin')).text()) + '/api.html');
</script></body></html>"""

API_FRAME_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script type="module">
import { app, isVarnel } from '/page-api/index.js';
const out = { step: 'api_frame', in_shell: isVarnel() };
try { await app.getVersion(); out.version = 'answered'; }
catch (e) { out.version = { error: e instanceof Error, name: e.name, message: e.message }; }
await fetch('http://127.0.0.1:27615/report', { method: 'POST', body: JSON.stringify(out) });
</script></body></html>"""


class Harness:
    def __init__(self, scenario, host, page_api=None):
        self.scenario = scenario
        # The compiled page API module, served to the remote pages.
        self.page_api = page_api
        self.local_origin = LOCAL_ORIGIN[host]
        self.reports = queue.Queue()
        # Answers the held picture once a page reports with release_picture.
        self.release_picture = threading.Event()
        self.picture_held = False
        # Where the file dialogs of the dialogs scenario start.
        self.dialog_folder = ""
        # A loopback port nobody listens on: one the system just gave out
        # and took back.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.closed_port = probe.getsockname()[1]
        # Gates a page waits at (GET /gate/NAME) until the harness opens them.
        self.gates = {}
        self.gates_lock = threading.Lock()
        # The update row's server, and where its installer writes down how
        # it was started.
        self.update_server = None
        self.installer_log = None
        # The Wine program that finds a dialog's button (win host).
        self.find_control = None

    def gate(self, name):
        with self.gates_lock:
            return self.gates.setdefault(name, threading.Event())

    def serve(self):
        harness = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, code, body, content_type="text/plain"):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(code)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.end_headers()
                self.wfile.write(data)

            def do_OPTIONS(self):
                self.send(204, "")

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/scenario":
                    self.send(200, harness.scenario)
                elif path == "/local-origin":
                    self.send(200, harness.local_origin)
                elif path == "/start.html":
                    self.send(200, START_PAGE, "text/html")
                elif path == "/frame.html":
                    self.send(200, FRAME_PAGE, "text/html")
                elif path == "/api-remote.html":
                    self.send(200, API_REMOTE_PAGE, "text/html")
                elif path == "/api-frame.html":
                    self.send(200, API_FRAME_PAGE, "text/html")
                elif path.startswith("/page-api/") and harness.page_api:
                    name = os.path.basename(path)
                    file = os.path.join(harness.page_api, name)
                    if name.endswith(".js") and os.path.isfile(file):
                        with open(file, "rb") as f:
                            self.send(200, f.read(), "text/javascript")
                    else:
                        self.send(404, "not found")
                elif path.startswith("/gate/"):
                    opened = harness.gate(path[len("/gate/"):]).wait(timeout=20)
                    self.send(200 if opened else 504, "open" if opened else "timed out")
                elif path == "/closed-port":
                    self.send(200, str(harness.closed_port))
                elif path == "/dialog-folder":
                    self.send(200, harness.dialog_folder)
                elif path == "/held-picture":
                    harness.picture_held = True
                    harness.release_picture.wait(timeout=20)
                    self.send(404, "no picture")
                else:
                    self.send(404, "not found")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path == "/report":
                    report = json.loads(body)
                    harness.reports.put(report)
                    if report.get("release_picture"):
                        harness.release_picture.set()
                self.send(200, "ok")

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def report(self, timeout=30):
        try:
            return self.reports.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no report from the page within %ss" % timeout)

class UpdateServer:
    """The loopback HTTPS update server of the update row: a manifest that
    announces 0.2.0 to the page's check, and the signed package, sent in
    several writes so that the download reports progress more than once."""

    def __init__(self, files, package, folder):
        with open(package, "rb") as f:
            self.package = f.read()
        name = "varnel-0.2.0-x64-setup.exe"
        copy = os.path.join(folder, name)
        with open(copy, "wb") as f:
            f.write(self.package)
        minisign = shutil.which("minisign")
        expect(minisign, "minisign is missing")
        signature = sign_update(minisign, os.path.join(files, "update.key"), os.path.join(files, "update.pub"),
                                copy, "file:%s version:0.2.0" % name)
        entry = {"url": "https://127.0.0.1:%d/%s" % (UPDATE_PORT, name), "signature": signature}
        self.manifest = json.dumps({"version": "0.2.0", "notes": "The end-to-end update.",
                                    "pub_date": "2026-12-01T10:20:30Z",
                                    "platforms": {"windows-x86_64-nsis": entry, "windows-x86_64": entry}})
        self.package_path = "/" + name
        self.requests = []
        self.ca_pem = os.path.join(files, "tls", "ca.pem")
        self.trust_command = None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, self.headers.get(UPDATE_HEADER)))
                status, body, kind, parts = 200, b"", "application/octet-stream", 1
                if self.path == "/latest.json":
                    if self.headers.get(UPDATE_HEADER) == "page":
                        body, kind = server.manifest.encode(), "application/json"
                    else:
                        status = 204
                elif self.path == server.package_path:
                    body, parts = server.package, 3
                else:
                    status, body, kind = 404, b"not found", "text/plain"
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                step = len(body) // parts + 1
                for at in range(0, len(body), step):
                    self.wfile.write(body[at:at + step])
                    self.wfile.flush()
                    # Apart in time, so that the client reads them apart.
                    if parts > 1:
                        time.sleep(0.05)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(files, "tls", "server.pem"), os.path.join(files, "tls", "server.key"))
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), Handler)
        # The handshake happens in the request's thread, where a failure is reported.
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def trust(self, wine_run, program, folder):
        with open(self.ca_pem, encoding="ascii") as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        self.ca_der = os.path.join(folder, "ca.der")
        with open(self.ca_der, "wb") as f:
            f.write(der)
        self.trust_command = ["bash", wine_run, program]
        subprocess.run(self.trust_command + ["add", windows_path(self.ca_der)], check=True, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        if self.trust_command:
            subprocess.run(self.trust_command + ["remove", windows_path(self.ca_der)], timeout=60,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def standin_events(path, name):
    """The stand-in runtime's log entries of one kind (win host)."""
    with open(path, encoding="utf-8") as f:
        return [entry for entry in map(json.loads, f) if entry.get("event") == name]


def close_until_report(harness, display, proc):
    """Closes the main window until the page reports: the close may reach
    GTK before the window handles it, so it is asked again (each ask raises
    the event; none closes while a listener keeps the window open)."""
    for _ in range(10):
        close_window_politely(display, wait_for_window(display, "--pid", str(proc.pid)))
        try:
            return harness.report(timeout=3)
        except AssertionError:
            continue
    raise AssertionError("no report from the page after the close box")


def window_properties(display, window_id):
    """The dialog-relevant X properties of a window: its _NET_WM_STATE atom
    names and the window it is transient for."""
    from Xlib import Xatom, display as xdisplay
    d = xdisplay.Display(display)
    try:
        window = d.create_resource_object("window", int(window_id))
        state = window.get_full_property(d.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
        names = [d.get_atom_name(a) for a in state.value] if state else []
        transient = window.get_full_property(Xatom.WM_TRANSIENT_FOR, Xatom.WINDOW)
        return names, (transient.value[0] if transient else None)
    finally:
        d.close()


def answer_dialog(harness, display, env, title, key, host="gtk"):
    """Waits for the dialog titled `title`, checks it belongs to a window
    (and, on GTK, that it is modal: Wine marks no window modal on X), and
    answers it as `key` ("Escape" or "Return") would. Xvfb has no window
    manager: on GTK the key goes through XTEST to the window given the input
    focus. Wine takes no key that way, so there Esc is the close box, which
    cancels as Esc does, and Return a click on the default button (dialog
    id 1), found by a Wine program of ours."""
    dialog = wait_for_window(display, "--name", "^%s$" % re.escape(title))
    states, transient_for = window_properties(display, dialog)
    expect(host != "gtk" or "_NET_WM_STATE_MODAL" in states, "dialog %r is not modal: %r" % (title, states))
    expect(transient_for is not None, "dialog %r belongs to no window" % title)
    if host == "gtk":
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog, "key", key], env=env, check=True)
    elif key == "Escape":
        close_dialog(display, "^%s$" % re.escape(title))
    else:
        found = subprocess.run(harness.find_control + [title, "1"], env=env, capture_output=True, text=True,
                               timeout=60, stdin=subprocess.DEVNULL)
        expect(found.returncode == 0, "the default button of %r: %s" % (title, found.stderr[-500:]))
        x, y = found.stdout.split()[:2]
        subprocess.run(["xdotool", "mousemove", "--sync", x, y, "click", "1"], env=env, check=True)
    return dialog


def main_window_facts(display, pid):
    """The program's largest shown window as X sees it: geometry, title,
    size hints and icon sizes."""
    from Xlib import Xatom, display as xdisplay
    windows = find_windows(display, "--pid", str(pid))
    d = xdisplay.Display(display)
    try:
        facts = []
        for window_id in windows:
            window = d.create_resource_object("window", int(window_id))
            geometry = window.get_geometry()
            origin = window.translate_coords(d.screen().root, 0, 0)
            hints = window.get_wm_normal_hints()
            icon = window.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
            sizes, pictures, values, at = [], {}, list(icon.value) if icon else [], 0
            while at + 2 <= len(values):
                width, height = values[at], values[at + 1]
                sizes.append((width, height))
                pictures[(width, height)] = values[at + 2:at + 2 + width * height]
                at += 2 + width * height
            name = window.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
            facts.append({"size": (geometry.width, geometry.height), "position": (-origin.x, -origin.y),
                          "min_size": (hints.min_width, hints.min_height) if hints else None,
                          "title": name.value.decode() if name else (window.get_wm_name() or ""),
                          "icon_sizes": sizes, "icons": pictures})
        expect(facts, "no shown window of the program")
        return max(facts, key=lambda f: f["size"][0] * f["size"][1])
    finally:
        d.close()


def icon_difference(argb):
    """The largest difference of one colour channel between an X icon
    (ARGB cardinals) and the configured window icon (icons/window-icon.rgba),
    over its opaque pixels; 256 when there is no icon."""
    if not argb or len(argb) != 32 * 32:
        return 256
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "icons",
                           "window-icon.rgba"), "rb") as f:
        rgba = f.read()
    worst = 0
    for i, pixel in enumerate(argb):
        r, g, b, a = rgba[4 * i:4 * i + 4]
        if a < 255:
            continue
        worst = max(worst, abs(((pixel >> 16) & 255) - r), abs(((pixel >> 8) & 255) - g), abs((pixel & 255) - b),
                    255 - ((pixel >> 24) & 255))
    return worst


def processes_with_marker():
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if MARKER.encode() in args:
            found.append((int(pid), args))
    return found


def main():
    args = required_options("--program", "--scenario", "--out",
                            optional=("--host", "--wine-run", "--update-files", "--installer", "--trust-ca",
                                      "--find-control"),
                            choices={"--host": ("gtk", "win")})
    host = args.host or "gtk"
    if host == "win" and not args.wine_run:
        raise SystemExit("--host win needs --wine-run")
    if args.scenario == "update" and not (args.update_files and (host == "gtk" or (args.installer and args.trust_ca))):
        raise SystemExit("the update row needs --update-files, and on win --installer and --trust-ca")

    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="varnel-e2e-")
    # The test build copies the compiled page API into the frontend it
    # embeds, which sits beside the program on both hosts.
    page_api = os.path.join(os.path.dirname(os.path.abspath(args.program)), "frontend", "page-api")
    harness = Harness(args.scenario, host, page_api)
    harness.serve()
    harness.standin_log = os.path.join(args.out, "%s-%s-standin.jsonl" % (host, args.scenario))
    if host == "win":
        if not args.find_control:
            raise SystemExit("--host win needs --find-control")
        harness.find_control = ["bash", args.wine_run, args.find_control]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               NO_AT_BRIDGE="1", GDK_BACKEND="x11", WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1")
    user_args = [MARKER, "two words", "ünïcode"]
    program_args = [args.program] + user_args
    browser = None
    update_server = None
    if args.scenario == "update":
        # On Windows the package is a program that stands in for the
        # installer; the Linux host only writes the package out and cannot
        # start it, so a few bytes that begin as an installer does will do.
        package = args.installer
        if host == "gtk":
            package = os.path.join(home, "standin-installer.exe")
            with open(package, "wb") as f:
                f.write(b"MZ" + b"not a program; the Linux host cannot start it" * 4000)
        update_server = UpdateServer(args.update_files, package, home)
        harness.update_server = update_server
        if host == "win":
            # The Windows program trusts the system's store, as on a user's
            # machine: the CA goes into the prefix's store for this run.
            update_server.trust(args.wine_run, args.trust_ca, home)
        harness.installer_log = os.path.join(home, "installer.txt")
        env["VARNEL_E2E_INSTALLER_LOG"] = windows_path(harness.installer_log) if host == "win" else ""
    standin_log = harness.standin_log
    out_path, err_path = os.path.join(home, "stdout.txt"), os.path.join(home, "stderr.txt")
    if host == "win":
        browser, endpoint = start_browser(os.path.join(home, "browser"))
        if os.path.exists(standin_log):
            os.remove(standin_log)
        env.update(VARNEL_STANDIN_DEVTOOLS=endpoint, VARNEL_STANDIN_LOG=windows_path(standin_log),
                   WINEDEBUG=os.environ.get("VARNEL_WIN_E2E_WINEDEBUG", "-all,err+seh"))
        program_args = ["bash", args.wine_run, args.program] + user_args
    # Files, not pipes: Wine's helper processes would keep a pipe open.
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(program_args, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    shot = os.path.join(args.out, "%s-%s.png" % (host, args.scenario))
    try:
        run(args.scenario, host, harness, proc, display, env, user_args, home, shot)
        if host == "win":
            with open(err_path, encoding="utf-8", errors="replace") as f:
                faults = wine_faults(f.read())
            expect(not faults, "Wine reported faults: %r" % faults[:5])
        print("e2e %s on %s: passed" % (args.scenario, host))
        return 0
    except AssertionError as error:
        screenshot(display, shot)
        print("e2e %s on %s: FAILED: %s" % (args.scenario, host, error))
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        with open(err_path, encoding="utf-8", errors="replace") as f:
            sys.stderr.write(f.read()[-4000:])
        if host == "win":
            print("the stand-in's log: " + standin_log)
        return 1
    finally:
        for pid, _ in processes_with_marker():
            if pid != proc.pid:
                os.kill(pid, signal.SIGKILL)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if browser is not None:
            end_process(browser)
        if update_server is not None:
            update_server.stop()
        end_process(xvfb)
        harness.server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def close_dialog(display, name):
    """Closes a dialog by its close box (as Esc would cancel it) until it is
    gone: a close sent before the dialog handles its protocols is lost."""
    dialog = wait_for_window(display, "--name", name)
    for _ in range(10):
        close_window_politely(display, dialog)
        try:
            wait_for(lambda: dialog not in find_windows(display, "--name", name), 2, "")
            return
        except AssertionError:
            continue
    raise AssertionError("the dialog %r did not close" % name)


def refused(command):
    """A call of a remote page, as the page API reports it."""
    return {"ok": False, "name": "ShellError", "message": "Command %s not allowed by ACL" % command,
            "command": command}


def run_page_api(host, harness, proc, display, env, home):
    """The page API module on the real shell: refusals as Errors from the
    remote page, no bridge in a frame of another origin, every facility of
    a local page over HTTP, and again over the message channel."""
    reports = {}
    for _ in range(2):
        r = harness.report()
        reports[r["step"]] = r
    remote, frame = reports.get("api_remote"), reports.get("api_frame")
    expect(remote is not None and frame is not None, "remote and frame reports: %r" % reports)
    for key, command in (("version", "plugin:app|version"), ("title", "plugin:window|title"),
                         ("listen", "plugin:event|listen"), ("emit", "plugin:event|emit"),
                         ("message", "plugin:dialog|message"), ("open", "plugin:dialog|open"),
                         ("join", "plugin:path|join"), ("check", "plugin:updater|check"),
                         ("stream", "plugin:e2e|stream"), ("exit", "plugin:process|exit")):
        expect(remote[key] == refused(command), "remote %s: %r" % (key, remote[key]))
    expect(frame["in_shell"] is False and frame["version"]["error"] is True
           and frame["version"]["name"] == "NotInShellError" and "__VARNEL_INTERNALS__" in frame["version"]["message"],
           "the frame without a bridge: %r" % frame)
    harness.gate("api-frame-reported").set()

    # The local page's dialogs, in the order it opens them. Wine on an Xvfb
    # display without a window manager takes no keys sent through XTEST, so
    # there the message dialog is cancelled too.
    if host == "gtk":
        answer_dialog(harness, display, env, "API message", "Return", host)
    else:
        close_dialog(display, "API message")
    close_dialog(display, "API open")
    close_dialog(display, "API save")

    r = harness.report()
    expect(r["step"] == "api_local", "local page report: %r" % r)
    ok = lambda value: {"ok": True, "value": value}  # noqa: E731
    expect(r["in_shell"] is True, "isVarnel() on a local page")
    a = r["app"]
    expect(a["version"] == ok("0.1.0") and a["identifier"] == ok(IDENTIFIER) and a["bundle_type"] == ok("nsis")
           and a["name"]["ok"] and a["shell_version"]["ok"] and a["shell_version"]["value"], "app: %r" % a)
    w = r["window"]
    expect(w["label"] == "main" and w["inner_size"] == ok({"width": 1280, "height": 800}) and w["title"] == ok("")
           and w["theme"] == ok("dark") and w["scale_factor"] == ok(1) and w["resizable"] == ok(True)
           and w["monitors"] == ok(1) and w["all"] == ok(["main"]), "window: %r" % w)
    expect(w["missing"] == {"ok": False, "name": "ShellError", "message": "window not found",
                            "command": "plugin:window|title"}, "unknown window: %r" % w["missing"])
    v = r["webview"]
    expect(v["all"] == ok([["main", "main"]]) and v["size"]["ok"] and v["size"]["value"]["width"] > 0,
           "webview: %r" % v)
    p = r["path"]
    sep = "/" if host == "gtk" else "\\"
    expected_local = (os.path.join(home, "data", IDENTIFIER) if host == "gtk"
                      else "C:\\users\\%s\\AppData\\Local\\%s" % (pwd.getpwuid(os.getuid()).pw_name, IDENTIFIER))
    expect(p["sep"] == sep and p["join"] == ok("a" + sep + "b") and p["basename"] == ok("report")
           and p["extname"] == ok("txt"), "path: %r" % p)
    expect(p["app_local_data"]["ok"] and p["app_local_data"]["value"].lower() == expected_local.lower(),
           "app local data: %r, expected %r" % (p["app_local_data"], expected_local))
    expect(p["no_extension"] == {"ok": False, "name": "ShellError", "message": "path does not have an extension",
                                 "command": "plugin:path|extname"}, "extname error: %r" % p["no_extension"])
    expect(r["events"] == {"any": [{"n": 1}, {"n": 2}, {"n": 3}], "window": [{"n": 1}, {"n": 3}], "once": [1],
                           "dropped": [], "end": [None]}, "events: %r" % r["events"])
    expect(r["channel"] == {"answer": ok(None), "lengths": [20000, 10, 30000, 5], "letters": "abcd"},
           "channel: %r" % r["channel"])
    d = r["dialog"]
    expect(d["message"] == ok("Save" if host == "gtk" else "Cancel") and d["open"] == ok(None)
           and d["save"] == ok(None), "dialogs: %r" % d)
    u = r["update"]
    expect(u["ok"] is False and u["name"] == "ShellError" and u["command"] == "plugin:updater|check"
           and u["message"] and "ACL" not in u["message"], "update check without a server: %r" % u)
    expect(r["resource"] == {"ok": False, "name": "ShellError", "message": "The resource id 12345 is invalid.",
                             "command": "plugin:resources|close"}, "resource: %r" % r["resource"])
    expect(r["transport"]["http_answers"] >= 1 and r["transport"]["fallbacks"] == 0,
           "the local page's calls must take the HTTP route: %r" % r["transport"])

    r = harness.report()
    expect(r["step"] == "api_messages" and r["page"].endswith("api-csp.html"), "message-channel page: %r" % r)
    expect(r["version"] == ok("0.1.0") and r["join"] == ok("a" + sep + "b"), "calls over messages: %r" % r)
    expect(r["missing"] == {"ok": False, "name": "ShellError", "message": "window not found",
                            "command": "plugin:window|title"}, "error over messages: %r" % r["missing"])
    expect(r["channel"] == {"answer": ok(None), "lengths": [9000, 3], "letters": "ab"}, "channel: %r" % r["channel"])
    expect(r["transport"]["http_answers"] == 0 and r["transport"]["fallbacks"] == 1,
           "the page must switch to the message channel once: %r" % r["transport"])
    expect(wait_exit(proc) == 5, "the module's exit(5) must end the program with 5")


def run(scenario, host, harness, proc, display, env, user_args, home, shot):
    if scenario == "invoke_http":
        r = harness.report()
        expect(r == dict(r, ok=True, value=None), "emit over HTTP: %r" % r)
        expect(r["transport"]["http_answers"] >= 1 and r["transport"]["fallbacks"] == 0,
               "the call must be answered over the HTTP route, not the message channel: %r" % r["transport"])
        expect(wait_exit(proc) == 0, "exit code")
        if host == "win":
            # The engine sends the cross-origin call's CORS preflight first,
            # as its own request, and the host must answer it too.
            ipc = [(e["method"], e["url"]) for e in standin_events(harness.standin_log, "resource_requested")
                   if e["url"].startswith("http://ipc.localhost/")]
            emit = "http://ipc.localhost/plugin%3Aevent%7Cemit"
            expect(ipc[:2] == [("OPTIONS", emit), ("POST", emit)], "the IPC requests the host saw: %r" % ipc)
    elif scenario == "invoke_message":
        r = harness.report()
        expect(r["page"].endswith("csp.html") and r["ok"] is True and r["value"] is None, "emit over messages: %r" % r)
        expect(r["transport"]["http_answers"] == 0 and r["transport"]["fallbacks"] == 1,
               "the page must switch to the message channel once: %r" % r["transport"])
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "remote":
        r = harness.report()
        screenshot(display, shot)
        expect(r["bridge"] is True, "bridge scripts in the remote page")
        expect(r["refusal"] == "Command plugin:window|title not allowed by ACL", "refusal: %r" % r["refusal"])
        expect(r["emit"] == "Command plugin:event|emit not allowed by ACL", "emit refusal: %r" % r["emit"])
        expect(r.get("status") == 200, "theme picture: %r" % r)
        # A cross-origin fetch in CORS mode only succeeds when the answer's
        # Access-Control-Allow-Origin names this page's origin (the header
        # itself is not exposed to the page).
        expect("fetch_error" not in r, "the CORS read of the theme picture failed: %r" % r)
        expect(r["type"] == "image/png" and r["bytes"] > 1000, "theme picture type and size: %r" % r)
        expect(r["opened"] is None, "window.open returned a window")
        wait_for_window(display, "--pid", str(proc.pid))
        # A close sent before GTK handles the window's protocols is lost;
        # nothing here keeps the window open, so asking again is harmless.
        expect(close_until_exit(display, proc) == 0, "closing the window must end with 0")
    elif scenario == "exit_code":
        harness.report()
        expect(wait_exit(proc) == 3, "exit with code 3")
    elif scenario == "exit_without_code":
        r = harness.report()
        expect(r["ok"] is False and "code" in r["value"], "exit without code: %r" % r)
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "restart":
        r = harness.report()
        expect(r["runs"] == 1, "first run: %r" % r)
        if host == "gtk":
            profile = os.path.join(home, "data", IDENTIFIER)
            expect(os.path.isdir(profile), "profile folder %s missing after the first start" % profile)
        expect(wait_exit(proc) == 0, "restart must end the first process with 0")
        r = harness.report()
        expect(r["runs"] == 2, "localStorage did not survive the restart: %r" % r)
        relaunched = processes_with_marker()
        expect(len(relaunched) == 1, "expected one relaunched process, found %r" % relaunched)
        pid, args = relaunched[0]
        expect([a.decode() for a in args if a][-len(user_args):] == user_args, "relaunch arguments: %r" % args)
        harness.gate("relaunch-checked").set()
        def running():
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except OSError:
                return False
        deadline = time.time() + 20
        while running() and time.time() < deadline:
            time.sleep(0.1)
        expect(not running(), "the relaunched process did not end after its exit command")
    elif scenario == "dialogs":
        folder = os.path.join(home, "dialogs")
        os.makedirs(folder)
        # The page names files as its host's paths do.
        host_path = windows_path if host == "win" else (lambda p: p)
        harness.dialog_folder = host_path(folder)
        dialog = wait_for_window(display, "--name", "E2E dialog")
        time.sleep(0.3)
        screenshot(display, shot)
        answer_dialog(harness, display, env, "E2E dialog", "Escape", host)
        r = harness.report()
        expect(r["ok"] is True and r["value"] == "Cancel", "Esc must answer Cancel: %r" % r)
        # The page's alert goes to the native dialog (titled with the
        # product's name) and returns before it is answered.
        r = harness.report()
        expect(r["step"] == "alerted", "alert must return at once: %r" % r)
        answer_dialog(harness, display, env, "Varnel", "Return", host)
        # One dialog at a time: with two open, the key could reach either.
        harness.gate("alert-answered").set()
        answer_dialog(harness, display, env, "E2E ask", "Return", host)
        r = harness.report()
        expect(r["step"] == "ask" and r["ok"] is True and r["value"] == "Ok", "OK of an OkCancel dialog: %r" % r)
        # The open dialog names a file that does not exist yet: it opens in
        # the folder with the name filled in. The file appears before the
        # user accepts, as if made meanwhile.
        dialog = wait_for_window(display, "--name", "E2E open")
        time.sleep(0.3)
        screenshot(display, os.path.join(os.path.dirname(shot), "dialogs-open.png"))
        open(os.path.join(folder, "later.txt"), "w").close()
        answer_dialog(harness, display, env, "E2E open", "Return", host)
        r = harness.report()
        expect(r["step"] == "open" and r["value"] == host_path(os.path.join(folder, "later.txt")),
               "the open dialog must answer the pre-filled name: %r" % r)
        # Save: the name is pre-filled and the first filter's extension added.
        answer_dialog(harness, display, env, "E2E save", "Return", host)
        r = harness.report()
        expect(r["step"] == "save" and r["value"] == host_path(os.path.join(folder, "saved.txt")), "save: %r" % r)
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "channel":
        r = harness.report()
        expect(r["answer"] == {"ok": True, "value": None}, "stream command: %r" % r["answer"])
        expect(r["end"] == 6 and r["lengths"] == [20000, 10, 30000, 5, 9000, 1] and r["letters"] == "abcdef"
               and r["uniform"], "messages in index order: %r" % dict(r, transport=None))
        expect(r["transport"]["channel_fetches"] == 3, "the three large messages must be pulled: %r" % r["transport"])
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "close_listener":
        harness.report()
        r = close_until_report(harness, display, proc)
        expect(r["event"]["event"] == "varnel://close-requested" and r["event"]["payload"] is None
               and isinstance(r["event"]["id"], int), "close-requested event: %r" % r)
        expect(wait_exit(proc) == 7, "the page's own exit, not the close, must end the program")
    elif scenario == "page_listeners":
        for load in (1, 2):
            r = harness.report()
            expect(r["step"] == "listening" and r["load"] == load, "page %d listening: %r" % (load, r))
        expect(harness.picture_held, "the reloaded page's load was not held open while it listened")
        # The reloaded page's own listener still keeps the window open.
        r = close_until_report(harness, display, proc)
        expect(r["step"] == "close_requested" and r["load"] == 2, "the reloaded page's listener: %r" % r)
        r = harness.report()
        expect(r["step"] == "unlisten" and r["ok"] is True and r["value"] is None, "unlisten: %r" % r)
        r = harness.report()
        expect(r["step"] == "ready" and r["load"] == 3, "the page navigated to: %r" % r)
        # Neither the earlier pages' listeners nor the removed one may keep
        # the window open now.
        expect(close_until_exit(display, proc) == 0, "closing the window must end with 0")
    elif scenario == "failed_navigation":
        r = harness.report()
        expect(r["step"] == "leaving" and r["listening"]["ok"], "the page before it leaves: %r" % r)
        # The page went to a port nobody listens on: the program says so
        # once, without the address's query and fragment.
        address = "http://127.0.0.1:%d/nowhere" % harness.closed_port
        prefix = "varnel: the page at %s could not be loaded: " % address
        err_path = os.path.join(home, "stderr.txt")

        def failure_lines():
            with open(err_path, encoding="utf-8", errors="replace") as f:
                return [line for line in f.read().splitlines() if line.startswith("varnel: the page at ")]
        wait_for(failure_lines, 20, "no report of the failed navigation on stderr")
        # The browser inside the Windows stand-in reloads a page that failed
        # to connect now and then; each failed load is reported alike.
        lines = failure_lines()
        expect(lines[0].startswith(prefix) and len(set(lines)) == 1, "the report: %r" % lines)
        reason = lines[0][len(prefix):]
        if host == "win":
            expect(reason == "could not connect to the server (web error status 12)", "the reason: %r" % reason)
        else:
            expect("refused" in reason.lower(), "the reason: %r" % reason)
        # The error page replaced the page, and its close listener went with it.
        expect(close_until_exit(display, proc) == 0, "closing the window must end with 0")
    elif scenario == "queries":
        r = harness.report()
        expect(r["inner_size"] == {"ok": True, "value": {"width": 1280, "height": 800}}, "inner size: %r" % r["inner_size"])
        expect(r["title"] == {"ok": True, "value": ""}, "title: %r" % r["title"])
        expect(r["theme"] == {"ok": True, "value": "dark"}, "theme: %r" % r["theme"])
        monitors = r["monitors"]["value"]
        expect(r["monitors"]["ok"] and len(monitors) == 1 and monitors[0]["size"] == {"width": 1600, "height": 1000},
               "monitors: %r" % r["monitors"])
        expect(list(monitors[0].keys()) == ["name", "size", "position", "workArea", "scaleFactor"], "monitor keys")
        expect(r["missing"] == {"ok": False, "value": "window not found"}, "unknown label: %r" % r["missing"])
        expect(r["webviews"] == {"ok": True, "value": [{"window_label": "main", "label": "main"}]},
               "web views: %r" % r["webviews"])
        expect(r["bundle_type"] == {"ok": True, "value": "nsis"}, "bundle type: %r" % r["bundle_type"])
        expect(r["tray"] == {"ok": False, "value": "plugin tray not found"}, "tray: %r" % r["tray"])
        expect(r["version"] == {"ok": True, "value": "0.1.0"} and r["identifier"] == {"ok": True, "value": IDENTIFIER},
               "app: %r %r" % (r["version"], r["identifier"]))
        # The application's own data folder, by each host's rules.
        expected_local = (os.path.join(home, "data", IDENTIFIER) if host == "gtk"
                          else "C:\\users\\%s\\AppData\\Local\\%s" % (pwd.getpwuid(os.getuid()).pw_name, IDENTIFIER))
        expect(r["app_local_data"]["ok"] and r["app_local_data"]["value"].lower() == expected_local.lower(),
               "app local data: %r, expected %r" % (r["app_local_data"], expected_local))
        expect(r["joined"] == {"ok": True, "value": "a/b" if host == "gtk" else "a\\b"}, "join: %r" % r["joined"])
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "events":
        r = harness.report()
        expect(r["kept_listen"] and r["once_listen"] and r["unlisten"] == {"ok": True, "value": None},
               "listen and unlisten answers: %r" % r)
        expect(r["seen"] == {"kept": [{"n": 1}, {"n": 2}], "once": [1], "dropped": []},
               "what the handlers got: %r" % r["seen"])
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "sub_frame":
        r = harness.report()
        expect(r["step"] == "frame" and r["bridge"] is False and r["marker"] is False,
               "the cross-origin frame got the bridge: %r" % r)
        direct = r["direct"]
        expect(direct.get("status") != 200, "the frame's own call was answered as a success: %r" % direct)
        harness.gate("frame-reported").set()
        r = harness.report()
        expect(r["step"] == "top" and r["bridge"] is True, "the top page lost its bridge: %r" % r)
        expect(wait_exit(proc) == 0, "the frame's exit call must not end the program")
    elif scenario == "window":
        r = harness.report()
        facts = main_window_facts(display, proc.pid)
        # 1280 x 800 at a scale of 1, its frame centred on the 1600 x 1000
        # screen (on Windows the frame has a title bar, so the page's area
        # sits lower than the middle), no title, the configured icon.
        expect(facts["size"] == (1280, 800), "window size: %r" % facts)
        outer, at = r["outer_size"]["value"], r["outer_position"]["value"]
        expect(abs(at["x"] - (1600 - outer["width"]) // 2) <= 1 and abs(at["y"] - (1000 - outer["height"]) // 2) <= 1,
               "window frame not centred: %r" % r)
        inner = r["inner_position"]["value"]
        expect(facts["position"] == (inner["x"], inner["y"]), "the page's area is not where the host says: %r %r"
               % (facts, r))
        # The smallest size reaches X only as GTK's size hints; Wine leaves
        # them to a window manager.
        expect(host != "gtk" or facts["min_size"] == (800, 500), "smallest size: %r" % facts)
        expect(facts["title"] == "", "title: %r" % facts)
        expect(icon_difference(facts["icons"].get((32, 32))) <= 8,
               "the window's 32 x 32 icon is not the configured window icon: %r" % facts["icon_sizes"])
        harness.gate("window-checked").set()
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "new_window":
        r = harness.report()
        expect(r["opened"] is None, "window.open returned a window: %r" % r)
        expect(r["page_now"].endswith("index.html"), "the page navigated: %r" % r)
        if host == "win":
            # Both the script's window and the link's were put to the host.
            asked = [(e["url"].rsplit("/", 1)[-1], e["window_opened"])
                     for e in standin_events(harness.standin_log, "new_window_outcome")]
            expect(asked == [("index.html", False), ("csp.html", False)], "new windows the host refused: %r" % asked)
        expect(wait_exit(proc) == 0, "exit code")
    elif scenario == "update":
        r = harness.report()
        check = r["check"]
        expect(check["ok"], "check: %r" % check)
        meta = check["value"]
        expect(list(meta.keys()) == ["rid", "currentVersion", "version", "date", "body", "rawJson"]
               and meta["currentVersion"] == "0.1.0" and meta["version"] == "0.2.0"
               and meta["date"] == "2026-12-01T10:20:30Z" and meta["body"] == "The end-to-end update."
               and meta["rawJson"]["version"] == "0.2.0", "the update the check found: %r" % meta)
        expect(r["unknown"] == {"ok": False, "value": "The resource id 4242 is invalid."},
               "download of an unknown resource: %r" % r["unknown"])
        expect(r["download"]["ok"] and isinstance(r["download"]["value"], int), "download: %r" % r["download"])
        # Started with the announced length before the first Progress, a
        # Progress per chunk adding up to the package, Finished last.
        events, size = r["events"], len(harness.update_server.package)
        progress = [e["data"]["chunkLength"] for e in events if e["event"] == "Progress"]
        expect(events[0] == {"event": "Started", "data": {"contentLength": size}} and events[-1] == {"event": "Finished"}
               and len(progress) == len(events) - 2 and sum(progress) == size and len(progress) >= 2,
               "progress messages: %r" % events)
        requests = harness.update_server.requests
        expect(("/latest.json", "page") in requests and requests[-1][0] == harness.update_server.package_path,
               "what the update server was asked: %r" % requests)
        harness.gate("update-checked").set()
        if host == "win":
            # The installer is started and the program ends to let it work.
            expect(wait_exit(proc) == 0, "a started installer must end the program with 0")
            def installer_line():
                try:
                    with open(harness.installer_log, encoding="utf-8") as f:
                        return f.read() or None
                except OSError:
                    return None
            line = wait_for(installer_line, 20, "the installer's command line")
            expect(line.endswith(' /P /R /UPDATE /ARGS %s "two words" %s' % tuple(user_args[i] for i in (0, 2))),
                   "how the installer was started: %r" % line)
        else:
            expect(wait_exit(proc) == 1, "an installer that cannot start must end the program with 1")
            with open(os.path.join(home, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                err = f.read()
            expect("the installer could not be started: Permission denied" in err, "stderr: %r" % err[-2000:])
    elif scenario == "page_api":
        run_page_api(host, harness, proc, display, env, home)
    else:
        raise AssertionError("unknown scenario " + scenario)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--list" and sys.argv[2] in HOSTS:
        print(";".join(name for name, skipped in SCENARIOS.items() if sys.argv[2] not in skipped))
        sys.exit(0)
    sys.exit(main())
