"""What the scripts that run the real program share: reading their
command line, a private Xvfb display, the browser behind the stand-in
WebView2 runtime, X window lookups, closing windows as
a window manager does, and screenshots, waiting with a deadline, ending
processes, and reading Wine's output for faults.

The scripts import it by path (see the sys.path line at their top), so that
each still runs by hand as `python3 SCRIPT ...`.
"""

import argparse
import base64
import os
import subprocess
import time


def required_options(*names, choices=None, optional=()):
    """The script's command line, on which each of `names` ("--program",
    "--out", ...) must be given and each of `optional` may be; `choices`
    maps a name to the values it may take. A wrong command line ends the
    script with argparse's usage message."""
    choices = choices or {}
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument(name, required=True, choices=choices.get(name))
    for name in optional:
        parser.add_argument(name, choices=choices.get(name))
    return parser.parse_args()


def start_xvfb(screen="1600x1000x24"):
    """Starts Xvfb on a display number of its own choosing (-displayfd);
    returns the process and the display name (":N")."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        end_process(proc)
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def start_browser(folder):
    """Starts the headless Chromium that the stand-in WebView2 runtime
    drives as its page engine, with a fresh profile in `folder`; returns the
    process and its DevTools endpoint (ws://127.0.0.1:PORT/devtools/browser/ID),
    which the stand-in reads from VARNEL_STANDIN_DEVTOOLS.

    Cross-origin frames stay in their page's process, so that the scripts a
    host adds for every document reach them through the page's own DevTools
    session, as the runtime runs them in every frame. Pages the host answers
    by interception have no network address of their own, so the browser's
    local-network checks would refuse them the harness on 127.0.0.1: off.
    The runtime has no popup blocker of its own (its host decides every new
    window), so the browser's is off too."""
    proc = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--remote-debugging-port=0", "--user-data-dir=" + folder,
                             "--disable-site-isolation-trials",
                             "--disable-features=IsolateOrigins,site-per-process,LocalNetworkAccessChecks",
                             "--disable-popup-blocking", "about:blank"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(folder, "DevToolsActivePort")

    def endpoint():
        if proc.poll() is not None:
            raise AssertionError("the browser ended at start with %s" % proc.returncode)
        try:
            with open(port_file) as f:
                lines = f.read().split()
        except OSError:
            return None
        return "ws://127.0.0.1:%s%s" % (lines[0], lines[1]) if len(lines) >= 2 else None

    try:
        return proc, wait_for(endpoint, 30, "the browser's DevTools endpoint")
    except AssertionError:
        end_process(proc)
        raise


def end_process(proc, timeout=10):
    """Asks a process to end (SIGTERM), kills it when it has not ended
    within `timeout` seconds, and reaps it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait()


def wait_exit(proc, timeout=20, what="the program"):
    """The exit code of `proc`; when it has not ended within `timeout`
    seconds, kills it and fails."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError("%s did not end within %s s" % (what, timeout))


def wait_for(predicate, timeout, what, interval=0.1):
    """The first true value of predicate(), asked every `interval` seconds
    for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %s s waiting for %s" % (timeout, what))
        time.sleep(interval)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def find_windows(display, *query):
    """The visible windows on `display` that `xdotool search` finds for
    `query` (e.g. "--name", "^Error$" or "--pid", "123")."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", *query], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True)
    return out.stdout.split()


def wait_for_window(display, *query, timeout=20):
    """The first window `query` finds, waiting at most `timeout` seconds."""
    return wait_for(lambda: find_windows(display, *query), timeout, "a window %r" % (query,))[0]


def close_window_politely(display, window_id):
    """Sends WM_DELETE_WINDOW, as a window manager does for the close box."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(display)
    window = d.create_resource_object("window", int(window_id))
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    # A round trip, not a flush: a client that closes its connection right
    # after writing leaves the server to find the request and the hang-up
    # together, and Xvfb then drops the connection unread (about half the
    # time on an idle machine, nearly always on a loaded one).
    d.sync()
    d.close()


def close_until_exit(display, proc, timeout=20):
    """Closes the main window until the program ends; its exit code."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for window in find_windows(display, "--pid", str(proc.pid)):
            close_window_politely(display, window)
        try:
            return proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            continue
    raise AssertionError("the close box did not close the window within %ss" % timeout)


def screenshot(display, path, check=False):
    """Saves the whole screen of `display` as a PNG; failures are ignored
    unless `check`."""
    subprocess.run(["import", "-display", display, "-window", "root", path], check=check,
                   stdout=None if check else subprocess.DEVNULL, stderr=None if check else subprocess.DEVNULL)


def wine_faults(stderr):
    """The lines in which Wine reported a fault: an exception it caught in
    the program (err:seh) or one nothing caught."""
    return [line for line in stderr.splitlines() if "err:seh" in line or line.startswith("wine: Unhandled")]


def windows_path(path):
    """A Unix path as a Wine program sees it, on the drive mapping the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sign_update(minisign, key, pub, package, comment):
    """Signs an update package as the release command does (minisign's
    prehashed form), checks the signature against the public key the
    program is built with, and returns the text a manifest's "signature"
    holds: the base64 of the signature file."""
    signature = package + ".minisig"
    if os.path.exists(signature):
        os.remove(signature)
    subprocess.run([minisign, "-S", "-H", "-s", key, "-m", package, "-x", signature, "-t", comment],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    # A signature the program would refuse fails here, not in the program.
    subprocess.run([minisign, "-V", "-H", "-q", "-p", pub, "-m", package, "-x", signature], check=True,
                   stdin=subprocess.DEVNULL)
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode()
