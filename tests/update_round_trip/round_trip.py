#!/usr/bin/env python3
"""The self-update round trip under Wine, end to end.

  round_trip.py [options] setup        releases 0.1.0 and 0.2.0 of the test
                                       flavour (the release command, the
                                       build's key), the loopback HTTPS
                                       server, a Wine prefix of our own with
                                       the test CA trusted and the stand-in
                                       runtime registered
  round_trip.py [options] cleanup      takes all that down again
  round_trip.py [options] SCENARIO     one of SCENARIOS, after setup

The program is installed with its own installer, started on a display of
its own, and plays a page from the stand-in runtime's scenario file. The
installer that the update hands off to starts the new version again with
the same environment, so it plays the same file: the file is rewritten for
the new version once the old one has read it. The stand-in's log holds both
processes, one after the other; its sequence numbers start again at 0 with
the second.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

PRODUCT = "Varnel Round Trip"
IDENTIFIER = "net.brimdal.varnel.roundtrip"
VERSIONS = ("0.1.0", "0.2.0")
NOTES = "The round trip's release"
UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{IDENTIFIER}"
LOCAL_PAGE = "http://varnel.localhost/index.html"
CHANNEL = 77
# The page's calls carry this header; the server holds them until the test
# lets them through (round_trip_server.py).
PAGE_HEADERS = [["X-Round-Trip", "page"]]
RUNTIME_VERSION = "131.0.2903.146"
KEEPER_SECONDS = 3600


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout_s} s waiting for {what}")
        time.sleep(0.1)


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


# ---------------------------------------------------------------- the page


def invoke(name, command, body_text):
    """A page call over HTTP, as the page's send script makes it."""
    return {"do": "request", "name": name, "method": "POST",
            "url": "http://ipc.localhost/" + urllib.parse.quote(command, safe="-_.!~*'()"),
            "headers": {"Content-Type": "application/json", "Varnel-Callback": "11", "Varnel-Error": "12",
                        "Varnel-Invoke-Key": "$invoke_key", "Origin": "$origin"},
            "body": body_text}


NAVIGATE_LOCAL = {"do": "navigate", "url": LOCAL_PAGE}
CLOSE = {"do": "close"}
PAGE_CHECK = invoke("check", "plugin:updater|check", json.dumps({"headers": PAGE_HEADERS}))
# The resource id comes from the check's answer.
PAGE_INSTALL = invoke("install", "plugin:updater|download_and_install",
                      '{"rid": $answer.check.rid, "onEvent": "__CHANNEL__:%d", "headers": %s}'
                      % (CHANNEL, json.dumps(PAGE_HEADERS)))
# What the new version does once it runs: says who it is, and closes.
NEW_VERSION_STEPS = [NAVIGATE_LOCAL, invoke("version", "plugin:app|version", "{}"),
                     invoke("bundle_type", "plugin:app|bundle_type", "{}"), CLOSE]


class Log:
    """The stand-in's log, split into the processes that wrote it."""

    def __init__(self, path):
        self.processes = []
        if not path.exists():
            return
        last = None
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            try:
                entry = json.loads(line)
            except json.JSONDecodeError:
                continue  # a line still being written
            if last is None or entry.get("seq", 0) < last:
                self.processes.append([])
            last = entry.get("seq", 0)
            self.processes[-1].append(entry)


def events(entries, name):
    return [e for e in entries if e.get("event") == name]


def answer(entries, name):
    found = [e["answer"] for e in events(entries, "answer") if e["name"] == name]
    expect(len(found) == 1, f"expected one answer to {name}, found {len(found)}")
    found = found[0]
    kinds = [v for n, v in found.get("headers", []) if n.lower() == "varnel-response"]
    expect(found.get("status") == 200 and kinds, f"{name}: no page answer: {found}")
    return kinds[0], json.loads(found["body"])


def channel_messages(entries):
    pattern = re.compile(r"runCallback\(%d, \{ message: (.*), index: (\d+) \}\)$" % CHANNEL)
    out = []
    for e in events(entries, "script_executed"):
        m = pattern.search(e["text"])
        if m:
            out.append((int(m.group(2)), json.loads(m.group(1))))
    return out


def check_runtime_use(entries, stderr):
    # The hand-off ends the process from the update's thread, where the
    # runtime DLL's detach then runs; that is no use of a runtime object.
    off = [e for e in entries if e.get("ui") is False and e.get("event") != "process_detach"]
    expect(not off, f"runtime objects touched off the UI thread: {off[:3]}")
    misuse = events(entries, "standin_error") + events(entries, "unimplemented")
    expect(not misuse, f"the stand-in saw misuse: {misuse[:3]}")
    faults = [line for line in stderr.splitlines() if "err:seh" in line]
    expect(not faults, "Wine reported faults:\n" + "\n".join(faults[:10]))


# ---------------------------------------------------------------- the harness


class Harness:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work)
        self.state_file = self.work / "state.json"
        self.programs = dict(item.split("=", 1) for item in args.program)
        self.configs = dict(item.split("=", 1) for item in args.config)
        base = os.environ.get("VARNEL_WINEPREFIX", "/var/cache/varnel/wine")
        # A prefix of its own: the round trip installs programs and registers
        # a runtime, which no other suite should see.
        self.prefix = base + "-roundtrip"
        os.environ["VARNEL_WINEPREFIX"] = self.prefix
        sys.path.insert(0, args.runtime_install)
        import runtime_install
        self.runtime_install = runtime_install
        self.state = json.loads(self.state_file.read_text()) if self.state_file.exists() else {}

    # --- Wine

    def wine(self, *argv, check=True, env=None, timeout=120):
        # Installers and tools run on the display of the prefix's services,
        # so that the first of them to need the desktop makes it there,
        # where it lasts as long as the server (see wine-run.sh).
        services = Path(self.prefix) / ".varnel-services-display"
        if services.exists():
            env = {"DISPLAY": ":" + services.read_text().split()[0], **(env or {})}
        with tempfile.TemporaryFile() as out:
            # A file, not a pipe: Wine's helpers may hold it open.
            result = subprocess.run(["bash", self.args.wine_run, *argv], stdout=out, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, timeout=timeout,
                                    env={**os.environ, **(env or {})})
            out.seek(0)
            text = out.read().decode("utf-8", errors="replace")
        if check:
            expect(result.returncode == 0, f"wine {' '.join(argv)}: exit {result.returncode}\n{text}")
        return result.returncode, text

    def unix_path(self, windows):
        expect(windows[:3].upper() == "C:\\", f"not a path on drive C: {windows!r}")
        return Path(self.prefix) / "drive_c" / windows[3:].replace("\\", "/")

    @property
    def local(self):
        return Path(self.state["local"])

    @property
    def temp(self):
        return Path(self.state["temp"])

    @property
    def install_dir(self):
        return self.local / "Programs" / PRODUCT

    @property
    def profile(self):
        return self.local / IDENTIFIER

    def release(self, version):
        return self.work / "release" / version

    def base_url(self):
        return f"https://localhost:{self.args.port}"

    # --- setup and cleanup

    def setup(self):
        self.cleanup(quiet=True)
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)
        started = time.monotonic()
        for version in VERSIONS:
            argv = [sys.executable, self.args.release, "--version", version,
                    "--exe", self.programs[f"nsis-{version}"], "--key", self.args.key,
                    "--base-url", f"{self.base_url()}/releases/{version}", "--notes", NOTES,
                    "--config", self.configs[version], "--out", str(self.release(version))]
            if f"msi-{version}" in self.programs:
                argv += ["--msi-exe", self.programs[f"msi-{version}"]]
            env = {k: v for k, v in os.environ.items() if not k.startswith("VARNEL_UPDATE_KEY")}
            result = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=300)
            expect(result.returncode == 0, f"release {version}: {result.stdout}{result.stderr}")
        # A key the program does not trust, for the refusals.
        keys = self.work / "keys"
        keys.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", str(keys / "other.pub"), "-s", str(keys / "other.key")],
                       check=True, capture_output=True, timeout=60)
        released = time.monotonic()

        server = self.work / "server"
        server.mkdir()
        cert, key = make_certificates(server)
        read_end, write_end = os.pipe()
        with open(server / "server.err", "wb") as err:
            process = subprocess.Popen(
                [sys.executable, str(Path(__file__).with_name("round_trip_server.py")), "--cert", str(cert),
                 "--key", str(key), "--root", str(server), "--port", str(self.args.port)],
                stdin=read_end, stdout=subprocess.PIPE, stderr=err, start_new_session=True)
        os.close(read_end)
        # The server ends when its standard input closes: a keeper holds the
        # other end, so the server outlives this step but not the keeper.
        keeper = subprocess.Popen(["sleep", str(KEEPER_SECONDS)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,),
                                  start_new_session=True)
        os.close(write_end)
        line = process.stdout.readline().decode("ascii", "replace").split()
        process.stdout.close()
        expect(len(line) == 2 and line[0] == "PLAIN",
               f"the update server did not start: {(server / 'server.err').read_text()}")
        self.state = {"server_pid": process.pid, "keeper_pid": keeper.pid, "plain_port": int(line[1]),
                      "server": str(server)}
        self.save_state()

        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["bash", self.args.wine_run, "--server-down"], timeout=60, **quiet)
        subprocess.run(["bash", self.args.wine_run, "--server-up"], timeout=300, check=True, **quiet)
        self.state["wine_up"] = True
        self.save_state()
        self.wine(self.args.trust, "add", windows_path(server / "ca.der"))
        self.runtime_install.apply(self.args.wine_run, [self.runtime_install.Install("user", RUNTIME_VERSION)],
                                   str(self.work / "runtime"), self.args.runtime_dll, None)
        text = self.wine("cmd", "/c", "echo %LOCALAPPDATA%&echo %TEMP%")[1].split()
        expect(len(text) == 2, f"user folders: {text}")
        self.state["local"], self.state["temp"] = (str(self.unix_path(t)) for t in text)
        self.save_state()
        expect(self.local.is_dir() and self.temp.is_dir(), f"user folders not found: {self.state}")
        self.remove_installed()
        print(f"releases made in {released - started:.1f} s, prefix and server ready in "
              f"{time.monotonic() - released:.1f} s")

    def save_state(self):
        self.state_file.write_text(json.dumps(self.state))

    def cleanup(self, quiet=False):
        if self.state.get("wine_up"):
            self.wine(self.args.trust, "remove", windows_path(self.work / "server" / "ca.der"), check=False)
            self.runtime_install.clear(self.args.wine_run, [self.runtime_install.Install("user", RUNTIME_VERSION)],
                                       str(self.work / "runtime"))
        if self.state.get("wine_up") or not quiet:
            subprocess.run(["bash", self.args.wine_run, "--server-down"], timeout=60, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name in ("keeper_pid", "server_pid"):
            if name in self.state:
                try:
                    os.kill(self.state[name], signal.SIGTERM)
                except ProcessLookupError:
                    pass
        self.state = {}
        if self.state_file.exists():
            self.state_file.unlink()

    # --- installed copies

    def installed_version(self):
        program = self.install_dir / "varnel.exe"
        return product_version(program.read_bytes()) if program.exists() else None

    def installed_kind(self):
        if not (self.install_dir / "varnel.exe").exists():
            return None
        return "nsis" if (self.install_dir / "uninstall.exe").exists() else "msi"

    def registry(self, key):
        text = self.wine("reg", "query", key, check=False)[1]
        return dict(re.findall(r"^\s+(\S+)\s+REG_\w+\s+(.*?)\s*$", text, re.M))

    def installed_products(self):
        """Product codes of the MSI copies the prefix has registered."""
        text = self.wine("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s",
                         check=False)[1]
        codes, current = [], None
        for line in text.splitlines():
            if line.startswith("HKEY_"):
                current = line.rsplit("\\", 1)[-1]
            elif re.fullmatch(rf"\s+DisplayName\s+REG_SZ\s+{re.escape(PRODUCT)}\s*", line) and current:
                if re.fullmatch(r"\{[0-9A-Fa-f-]{36}\}", current):
                    codes.append(current)
        return codes

    def remove_installed(self):
        """Uninstalls every copy of the product, by its own uninstaller: the
        prefix outlives the build, and a copy left by an earlier build
        trusts that build's update key."""
        if self.installed_kind() == "nsis":
            self.wine(windows_path(self.install_dir / "uninstall.exe"), "/S")
            # The uninstaller runs on from a copy of itself.
            wait_for(lambda: not (self.install_dir / "varnel.exe").exists(), 30, "the uninstaller")
        for code in self.installed_products():
            self.wine("msiexec", "/x", code, "/qn")
        expect(self.installed_kind() is None and not self.installed_products(),
               f"a copy is still installed: {self.installed_kind()}, {self.installed_products()}")

    def install_first_version(self, kind):
        """Leaves 0.1.0 installed by its own installer of `kind`, silently."""
        if self.installed_kind() == kind and self.installed_version() == "0.1.0":
            return
        self.remove_installed()
        if kind == "nsis":
            self.wine(windows_path(self.release("0.1.0") / "varnel-0.1.0-x64-setup.exe"), "/S")
        else:
            self.wine("msiexec", "/i", windows_path(self.release("0.1.0") / "varnel-0.1.0-x64.msi"), "/qn")
        expect(self.installed_version() == "0.1.0" and self.installed_kind() == kind,
               f"the {kind} installer did not install 0.1.0")

    # --- the server

    def serve(self, routes):
        server = Path(self.state["server"])
        (server / "routes.json").write_text(json.dumps(routes))
        for name in ("requests.log", "page-released"):
            (server / name).unlink(missing_ok=True)

    def release_page(self):
        (Path(self.state["server"]) / "page-released").touch()

    def requests(self):
        path = Path(self.state["server"]) / "requests.log"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line.endswith("}")]

    def served(self, path, page):
        """The answer to `path` was sent whole, to the page or to the startup task."""
        entries = self.requests()
        started = [e for e in entries if e["event"] == "request" and e["path"] == path
                   and (e["headers"].get("X-Round-Trip") == "page") == page]
        return started and any(e["event"] == "served" and e["path"] == path for e in entries)

    def update_routes(self, kind, manifest=None, package=None):
        """The 0.2.0 release as published: the manifest for both versions'
        endpoints (0.2.0 finds nothing newer in it) and the files."""
        out = self.release("0.2.0")
        manifest = manifest or json.loads((out / "latest.json").read_text(encoding="utf-8"))
        routes = {f"/{kind}/{version}/latest.json": {"body": json.dumps(manifest),
                                                     "headers": [["Content-Type", "application/json"]]}
                  for version in VERSIONS}
        for path in out.iterdir():
            routes[f"/releases/0.2.0/{path.name}"] = {"body_file": str(path)}
        if package is not None:
            routes.update(package)
        return routes

    # --- one run of the installed program

    def start(self, run_dir, steps, program=None):
        run_dir.mkdir(parents=True)
        self.scenario_file = run_dir / "scenario.json"
        self.log_file = run_dir / "standin.jsonl"
        self.scenario_file.write_text(json.dumps({"steps": steps}))
        self.xvfb, self.display = start_xvfb()
        env = dict(os.environ, DISPLAY=self.display, WINEDEBUG="-all,err+seh",
                   VARNEL_STANDIN_LOG=windows_path(self.log_file),
                   VARNEL_STANDIN_SCENARIO=windows_path(self.scenario_file))
        self.stderr_file = run_dir / "stderr.txt"
        with open(run_dir / "stdout.txt", "wb") as out, open(self.stderr_file, "wb") as err:
            program = program or self.install_dir / "varnel.exe"
            self.process = subprocess.Popen(["bash", self.args.wine_run, windows_path(program)],
                                            env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self.started = time.monotonic()
        self.prompts = PromptWatch(self.display)

    def log(self):
        return Log(self.log_file)

    def first_document_loaded(self):
        processes = self.log().processes
        return processes and events(processes[0], "navigation_completed")

    def answer_prompt(self, *keys):
        """Waits for the startup prompt and presses `keys` in it."""
        window = wait_for(lambda: self.prompts.visible() or self.process.poll() is not None, 90, "the prompt")
        expect(self.process.poll() is None, f"the program ended ({self.process.returncode}) before its prompt")
        env = dict(os.environ, DISPLAY=self.display)
        # No window manager: the key goes to the window given the focus. A
        # prompt that is mapped but not yet taking input loses the key, so a
        # single key is pressed again while the prompt stays up.
        tries, wait_s = (3, 10) if len(keys) == 1 else (1, 30)
        for _ in range(tries):
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", *keys], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            try:
                wait_for(lambda: not self.prompts.visible() or self.process.poll() is not None, wait_s, "")
                return
            except Failure:
                pass
        raise Failure(f"the prompt did not take the keys {keys}")

    def wait_for_exit(self, timeout_s=90, update_expected=False):
        # A startup update that failed says so and the program runs on:
        # when the update should hand over, there is nothing more to wait for.
        def ended_or_failed():
            text = self.stderr_file.read_text(errors="replace")
            return self.process.poll() is not None or (update_expected and "startup update:" in text)
        try:
            wait_for(ended_or_failed, timeout_s, "")
        except Failure:
            pass
        try:
            code = self.process.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            stacks = self.backtraces()
            self.process.kill()
            self.process.wait()
            waited = time.monotonic() - self.started
            raise Failure(f"the program did not end ({waited:.0f} s after its start); where its threads were:\n"
                          f"{stacks}")
        return code

    def backtraces(self):
        """The stacks of the program's threads, from Wine's debugger, for a
        run that hangs; the whole prefix's go to a file beside the run."""
        try:
            text = self.wine("winedbg", "--command", "bt all", check=False, timeout=60)[1]
        except subprocess.TimeoutExpired:
            return "(the debugger did not answer)"
        (self.stderr_file.parent / "backtraces.txt").write_text(text)
        blocks = text.split("\nBacktracing for ")
        ours = [block for block in blocks if "varnel.exe" in block.split("\n", 1)[0].lower()]
        return "\n".join("\n".join(block.splitlines()[:25]) for block in ours) or "(no thread of varnel.exe found)"

    def stop(self):
        self.prompts.stop()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.xvfb.kill()
        self.xvfb.wait()

    def diagnosis(self):
        """What a failed run leaves to go on: the prompt, the server's side
        and the end of the program's standard error."""
        paths = [f"{e['event']} {e['path']}" for e in self.requests()]
        stderr = self.stderr_file.read_text(errors="replace").splitlines()[-20:]
        return "\n".join([f"prompt visible: {bool(self.prompts.visible())}, prompts seen: {self.prompts.seen}",
                          f"server: {paths}", "program's standard error (end):", *stderr])

    def temp_entries(self):
        return set(os.listdir(self.temp))

    # --- scenarios

    def startup_round_trip(self, kind):
        self.install_first_version(kind)
        self.serve(self.update_routes(kind))
        marker = self.mark_profile()
        temp_before = self.temp_entries()
        run_dir = self.work / "runs" / f"{kind}_startup"
        shutil.rmtree(run_dir, ignore_errors=True)
        self.start(run_dir, [])
        try:
            # The old program has read its page before the file changes.
            wait_for(self.first_document_loaded, 90, "the first document")
            self.scenario_file.write_text(json.dumps({"steps": NEW_VERSION_STEPS}))
            self.answer_prompt("Return")
            answered = time.monotonic()
            answered_wall = time.time()
            ended, new = self.wait_for_hand_over()
        except Failure as e:
            raise Failure(f"{e}\n{self.diagnosis()}") from e
        finally:
            self.stop()
        self.check_new_version(kind, new, marker, temp_before)
        installer = self.installer_name(kind)
        paths = [e["path"] for e in self.requests() if e["event"] == "request"]
        expect(paths[:2] == [f"/{kind}/0.1.0/latest.json", f"/releases/0.2.0/{installer}"],
               f"requests of the old version: {paths}")
        download = [e for e in self.requests() if e["event"] == "served" and e["path"].startswith("/releases/")]
        print(f"{kind}: prompt answered {answered - self.started:.1f} s after the start, package served "
              f"{download[0]['time'] - answered_wall:.1f} s after the answer, old program gone "
              f"{ended - answered:.1f} s after the answer, new version started {new['at'] - ended:.1f} s after that; "
              f"round trip {new['at'] - self.started:.1f} s from start to the new version's first start")

    def nsis_startup(self):
        self.startup_round_trip("nsis")

    def msi_startup(self):
        self.startup_round_trip("msi")

    def page(self):
        kind = "nsis"
        self.install_first_version(kind)
        self.serve(self.update_routes(kind))
        marker = self.mark_profile()
        temp_before = self.temp_entries()
        run_dir = self.work / "runs" / "page"
        shutil.rmtree(run_dir, ignore_errors=True)
        self.start(run_dir, [NAVIGATE_LOCAL, PAGE_CHECK, PAGE_INSTALL])
        try:
            wait_for(self.first_document_loaded, 90, "the first document")
            self.scenario_file.write_text(json.dumps({"steps": NEW_VERSION_STEPS}))
            # The user turns the prompt down ("Later", the button after
            # "Update") and updates from the page.
            self.answer_prompt("Tab", "Return")
            self.release_page()
            ended, new = self.wait_for_hand_over()
        except Failure as e:
            raise Failure(f"{e}\n{self.diagnosis()}") from e
        finally:
            self.stop()
        old = self.log().processes[0]
        kind_text, metadata = answer(old, "check")
        expect(kind_text == "ok" and metadata["currentVersion"] == "0.1.0" and metadata["version"] == "0.2.0"
               and metadata["body"] == NOTES, f"the page's check: {metadata}")
        expect(not [e for e in events(old, "answer") if e["name"] == "install"],
               "download_and_install answered the page")
        messages = channel_messages(old)
        expect([i for i, _ in messages] == list(range(len(messages))), "progress out of order")
        kinds = [m["event"] for _, m in messages]
        size = (self.release("0.2.0") / self.installer_name(kind)).stat().st_size
        expect(len(kinds) >= 3 and kinds[0] == "Started" and kinds[-1] == "Finished"
               and set(kinds[1:-1]) == {"Progress"}, f"progress events: {kinds[:5]}...{kinds[-3:]}")
        expect(messages[0][1]["data"]["contentLength"] == size, f"announced length: {messages[0][1]}")
        expect(sum(m["data"]["chunkLength"] for _, m in messages[1:-1]) == size, "the chunks do not add up")
        downloads = [e for e in self.requests() if e["event"] == "request" and e["path"].startswith("/releases/")]
        expect(len(downloads) == 1 and downloads[0]["headers"].get("X-Round-Trip") == "page",
               f"the declined prompt downloaded, or the page did not: {downloads}")
        self.check_new_version(kind, new, marker, temp_before)
        print(f"page: {len(kinds) - 2} progress events; new version started {new['at'] - ended:.1f} s after the old "
              f"program ended; round trip {new['at'] - self.started:.1f} s from start to the new version's first start")

    def refusals(self):
        out = self.release("0.2.0")
        setup = "varnel-0.2.0-x64-setup.exe"
        manifest = json.loads((out / "latest.json").read_text(encoding="utf-8"))
        scratch = self.work / "refusal-files"
        shutil.rmtree(scratch, ignore_errors=True)
        scratch.mkdir()
        # Signed by a key the program does not trust.
        subprocess.run(["minisign", "-S", "-s", str(self.work / "keys" / "other.key"), "-m", str(out / setup),
                        "-x", str(scratch / "other.sig"), "-t", "file:" + setup], check=True, capture_output=True,
                       timeout=60)
        other = json.loads(json.dumps(manifest))
        other["platforms"]["windows-x86_64-nsis"]["signature"] = base64.b64encode(
            (scratch / "other.sig").read_bytes()).decode()
        flipped = bytearray((out / setup).read_bytes())
        flipped[len(flipped) // 2] ^= 0x01
        (scratch / setup).write_bytes(flipped)
        older = json.loads(json.dumps(manifest))
        older["version"] = "0.0.9"
        endpoint = "/nsis/0.1.0/latest.json"
        redirect = {endpoint: {"status": 302, "body": "",
                               "headers": [["Location", f"http://localhost:{self.state['plain_port']}{endpoint}"]]}}
        # name, routes, whether an update is offered, the page's check, the
        # page's download_and_install (None: not called).
        rows = [
            ("other_key", self.update_routes("nsis", manifest=other), True, "metadata",
             "The signature was created with a different key than the one provided"),
            ("flipped_byte", self.update_routes("nsis", package={f"/releases/0.2.0/{setup}": {
                "body_file": str(scratch / setup)}}), True, "metadata", "The signature verification failed"),
            ("older_version", self.update_routes("nsis", manifest=older), False, None, None),
            ("redirect_to_http", {**self.update_routes("nsis"), **redirect}, False,
             f"error following redirect for url ({self.base_url()}{endpoint})", None),
        ]
        failures = []
        for name, routes, offered, page_check, page_install in rows:
            try:
                self.refusal(name, routes, offered, page_check, page_install)
                print(f"refusal {name}: as expected")
            except Failure as e:
                failures.append(f"{name}: {e}")
        expect(not failures, "\n".join(failures))

    def refusal(self, name, routes, offered, page_check, page_install):
        # A row that failed may have left another version installed.
        self.install_first_version("nsis")
        self.serve(routes)
        temp_before = self.temp_entries()
        run_dir = self.work / "runs" / f"refusal-{name}"
        shutil.rmtree(run_dir, ignore_errors=True)
        steps = [NAVIGATE_LOCAL, PAGE_CHECK] + ([PAGE_INSTALL] if page_install else []) + [CLOSE]
        self.start(run_dir, steps)
        try:
            endpoint = "/nsis/0.1.0/latest.json"
            if offered:
                # The startup path first: accepted, downloaded, refused.
                self.answer_prompt("Return")
                wait_for(lambda: self.served("/releases/0.2.0/varnel-0.2.0-x64-setup.exe", page=False), 60,
                         "the startup download")
            else:
                wait_for(lambda: self.served(endpoint, page=False), 60, "the startup check")
            # Then the page's calls, in the same process: it ends by itself
            # when they are done, so an installer that the startup path had
            # launched would have ended it before.
            self.release_page()
            code = self.wait_for_exit()
            stderr = self.stderr_file.read_text(errors="replace")
        finally:
            self.stop()
        expect(code == 0, f"the program ended with {code}")
        processes = self.log().processes
        expect(len(processes) == 1, f"{len(processes)} processes played the page")
        old = processes[0]
        check_runtime_use(old, stderr)
        expect(events(old, "steps_done"), "the page did not get through its calls")
        kind, value = answer(old, "check")
        if page_check == "metadata":
            expect(kind == "ok" and value["version"] == "0.2.0", f"the page's check: {kind} {value}")
        elif page_check is None:
            expect(kind == "ok" and value is None, f"the page's check: {kind} {value}")
        else:
            expect(kind == "error" and value == page_check, f"the page's check: {kind} {value!r}")
        if page_install:
            kind, value = answer(old, "install")
            expect(kind == "error" and value == page_install, f"download_and_install: {kind} {value!r}")
            kinds = [m["event"] for _, m in channel_messages(old)]
            expect(kinds and kinds[-1] == "Finished", f"no Finished before the refusal: {kinds[-3:]}")
        expect(self.prompts.seen == (1 if offered else 0), f"{self.prompts.seen} prompts shown")
        plain = [e for e in self.requests() if e["scheme"] == "http"]
        expect(not plain, f"a request left TLS: {plain}")
        expect(self.installed_version() == "0.1.0", "the installed version changed")
        expect(self.temp_entries() == temp_before, f"left in the temporary folder: "
               f"{sorted(self.temp_entries() - temp_before)}")

    # --- an update that cannot be half-applied

    def kill_point_installer(self):
        """The 0.2.0 NSIS installer as the release command builds it, with
        the script's kill points compiled in."""
        out = self.work / "kill-points" / "varnel-0.2.0-x64-setup.exe"
        if out.exists():
            return out
        out.parent.mkdir(parents=True, exist_ok=True)
        sys.path.insert(0, str(Path(self.args.release).parent))
        import varnel_release
        product = varnel_release.read_config(Path(self.configs["0.2.0"]))
        try:
            varnel_release.build_nsis(product, "0.2.0", Path(self.programs["nsis-0.2.0"]), out, None,
                                      defines=("KILL_POINTS",))
        except varnel_release.ReleaseError as e:
            raise Failure(str(e)) from e
        return out

    def update_with_installer(self, installer, install_dir=None, env=None, timeout=120):
        """Runs an NSIS installer as the update hand-off does; its exit code."""
        line = [windows_path(installer), "/S", "/UPDATE", "/ARGS"]
        return self.wine(*line, check=False, env=env, timeout=timeout)[0]

    def start_and_report(self, run_dir, program=None):
        """Starts the installed program against the stand-in runtime; it
        loads its own page, asks for its version and closes. Returns the
        version it reports."""
        shutil.rmtree(run_dir, ignore_errors=True)
        self.start(run_dir, NEW_VERSION_STEPS, program=program)
        try:
            code = self.wait_for_exit()
            stderr = self.stderr_file.read_text(errors="replace")
        finally:
            self.stop()
        expect(code == 0, f"the program ended with {code}")
        processes = self.log().processes
        expect(len(processes) == 1, f"{len(processes)} processes played the page")
        check_runtime_use(processes[0], stderr)
        kind, version = answer(processes[0], "version")
        expect(kind == "ok", f"the version query: {kind} {version}")
        return version

    def nsis_kill_points(self):
        """The installer killed at each point of an update; the program left
        behind must start and be the old version or the new one, and the next
        update must go through."""
        installer = self.kill_point_installer()
        # No update is offered to the program started after each kill.
        manifest = json.loads((self.release("0.2.0") / "latest.json").read_text(encoding="utf-8"))
        manifest["version"] = "0.0.9"
        self.serve(self.update_routes("nsis", manifest=manifest))
        # The row, the installer's kill point, what the test does to the disk
        # there before the kill, the version that must start after it.
        rows = [
            ("before_write", "before_write", None, "0.1.0"),
            # A kill while the new program is being written leaves part of
            # it: the test cuts the written copy to half and kills there.
            ("during_write", "after_write", "cut", "0.1.0"),
            ("after_write", "after_write", None, "0.1.0"),
            ("after_swap", "after_swap", None, "0.2.0"),
        ]
        program = self.install_dir / "varnel.exe"
        failures = []
        timings = []
        for row, point, action, version in rows:
            started = time.monotonic()
            try:
                self.install_first_version("nsis")
                reached = self.work / "kill-points" / row
                shutil.rmtree(reached, ignore_errors=True)
                reached.mkdir(parents=True)
                marker = reached / f"{point}.reached"
                env = dict(os.environ, VARNEL_KILL_POINT=point, VARNEL_KILL_POINT_DIR=windows_path(reached))
                # On the display of the prefix's services, as self.wine runs
                # installers.
                services = Path(self.prefix) / ".varnel-services-display"
                if services.exists():
                    env["DISPLAY"] = ":" + services.read_text().split()[0]
                process = subprocess.Popen(["bash", self.args.wine_run, windows_path(installer), "/S", "/UPDATE",
                                            "/ARGS"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                try:
                    pid = wait_for(lambda: marker.exists() and marker.read_text().strip(), 60,
                                   f"the installer to reach {point}")
                    new_copy = self.install_dir / "varnel.exe.new"
                    if action == "cut":
                        expect(new_copy.exists(), "no new copy is being written beside the program")
                        with open(new_copy, "r+b") as f:
                            f.truncate(new_copy.stat().st_size // 2)
                    self.wine("taskkill", "/F", "/PID", pid)
                    process.wait(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                found = self.installed_version()
                expect(found == version, f"after a kill {row} the program is {found}, want {version}")
                reported = self.start_and_report(self.work / "runs" / f"kill-{row}")
                expect(reported == version, f"after a kill {row} the program reports {reported}")
                # The next update cleans up after the killed one.
                status = self.update_with_installer(self.release("0.2.0") / "varnel-0.2.0-x64-setup.exe")
                expect(status == 0, f"the update after a kill {row} ended with {status}")
                expect(self.installed_version() == "0.2.0", f"the update after a kill {row} did not go in")
                left = sorted(p.name for p in self.install_dir.iterdir())
                expect(left == ["uninstall.exe", "varnel.exe"], f"after the next update: {left}")
                timings.append(f"{row} {time.monotonic() - started:.0f} s")
                print(f"killed {row}: {reported} starts; the next update goes through")
            except Failure as e:
                failures.append(f"{row}: {e}")
        expect(not failures, "\n".join(failures))
        expect(program.exists(), "no program at the end")
        print("kill points: " + ", ".join(timings))

    def nsis_full_disk(self):
        """An update onto a drive too full for the new program: it stops,
        says so in its exit code, and the old program still starts."""
        mount = self.work / "full-drive"
        drive = Path(self.prefix) / "dosdevices" / "t:"
        # The installer is smaller than the program it unpacks.
        new_size = (self.release("0.2.0") / "varnel-0.2.0-x64-setup.exe").stat().st_size
        size_kib = 64 * 1024
        mount.mkdir(parents=True, exist_ok=True)
        subprocess.run(["umount", str(mount)], capture_output=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kib}k", "tmpfs", str(mount)],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            print(f"SKIPPED: a small tmpfs cannot be mounted here ({mounted.stderr.strip()}); the full disk "
                  "needs the mount (root, or CAP_SYS_ADMIN)")
            return SKIPPED
        install_dir = mount / "VarnelRoundTrip"
        try:
            drive.unlink(missing_ok=True)
            drive.symlink_to(mount)
            self.remove_installed()
            status = self.wine(windows_path(self.release("0.1.0") / "varnel-0.1.0-x64-setup.exe"), "/S",
                               "/D=T:\\VarnelRoundTrip", check=False)[0]
            program = install_dir / "varnel.exe"
            expect(status == 0 and program.exists(), f"0.1.0 did not install on T: ({status})")
            before = program.read_bytes()
            # Fill the drive up to room for half the new program's installer.
            with open(mount / "filler", "wb") as filler:
                filler.truncate(0)
                block = b"\0" * (1 << 20)
                while shutil.disk_usage(mount).free - len(block) > new_size // 2:
                    filler.write(block)
                    filler.flush()
                rest = shutil.disk_usage(mount).free - new_size // 2
                if rest > 0:
                    filler.write(b"\0" * rest)
            free = shutil.disk_usage(mount).free
            expect(free < new_size, f"{free} bytes free on T:, the new program needs more than {new_size}")
            status = self.update_with_installer(self.release("0.2.0") / "varnel-0.2.0-x64-setup.exe")
            expect(status == 4, f"the update onto the full drive ended with {status}, want 4")
            expect(program.read_bytes() == before, "the update onto the full drive changed the program")
            left = sorted(p.name for p in install_dir.iterdir())
            expect(left == ["uninstall.exe", "varnel.exe"], f"left on the full drive: {left}")
            reported = self.start_and_report(self.work / "runs" / "full-disk", program=program)
            expect(reported == "0.1.0", f"after the full-disk update the program reports {reported}")
            print(f"full drive ({free} bytes free): the update stops with 4, the old program stays whole and 0.1.0 "
                  "starts")
        finally:
            if (install_dir / "uninstall.exe").exists():
                self.wine(windows_path(install_dir / "uninstall.exe"), "/S", check=False)
                wait_for(lambda: not (install_dir / "varnel.exe").exists(), 30, "the uninstaller")
            self.wine("reg", "delete", UNINSTALL_KEY, "/f", check=False)
            drive.unlink(missing_ok=True)
            subprocess.run(["umount", str(mount)], capture_output=True)

    # --- the profile across an update, with a real page engine

    def profile_engine(self):
        """The page of 0.1.0 stores a value in local storage and a cookie;
        after the update, the page of 0.2.0 reads both back. For each
        installer.

        The stand-in runtime in its engine mode drives a headless Chromium
        that the harness starts, and the browser keeps its profile where the
        harness tells it (--user-data-dir), not where the program asks: that
        link is the harness's, made here by pointing the browser at the
        folder the program names to the runtime (its environment call, from
        the stand-in's log) plus "EBWebView", the runtime's own layout. The
        browser is started afresh for each version, so what 0.2.0's page
        reads came from the disk, through the installer's update, not from
        a browser's memory. What this cannot show is that the real runtime
        keeps its profile in that folder; that is the runtime's part."""
        failures = []
        for kind in ("nsis", "msi"):
            try:
                self.profile_round_trip(kind)
            except Failure as e:
                failures.append(f"{kind}: {e}")
        expect(not failures, "\n".join(failures))

    def profile_round_trip(self, kind):
        sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
        import varnel_testing
        self.install_first_version(kind)
        shutil.rmtree(self.profile, ignore_errors=True)
        # No update is offered: the update itself is the installer's, run
        # here as the hand-off runs it (the hand-off is the other scenarios').
        manifest = json.loads((self.release("0.2.0") / "latest.json").read_text(encoding="utf-8"))
        manifest["version"] = "0.0.9"
        self.serve(self.update_routes(kind, manifest=manifest))
        token = f"kept-{kind}-{os.getpid()}-{int(time.time())}"
        page = PageServer(START_PAGE_PORT, token)
        try:
            first = self.engine_run(kind, "0.1.0", page, varnel_testing)
            expect(first == {"stored": None, "cookie": None, "wrote": token},
                   f"0.1.0's page found a profile already: {first}")
            if kind == "nsis":
                status = self.update_with_installer(self.release("0.2.0") / "varnel-0.2.0-x64-setup.exe")
            else:
                status = self.wine("msiexec", "/i", windows_path(self.release("0.2.0") / "varnel-0.2.0-x64.msi"),
                                   "/passive", check=False)[0]
            expect(status == 0 and self.installed_version() == "0.2.0",
                   f"the {kind} update ended with {status}, installed {self.installed_version()}")
            second = self.engine_run(kind, "0.2.0", page, varnel_testing)
            expect(second.get("stored") == token and second.get("cookie") == token,
                   f"0.2.0's page read {second}, want {token} in local storage and the cookie")
        finally:
            page.close()
        print(f"profile_engine {kind}: 0.1.0's local storage and cookie read by 0.2.0 after the update")

    def engine_run(self, kind, version, page, varnel_testing):
        """One run of the installed program with the engine stand-in and a
        browser of its own on the profile folder; what the page reported."""
        run_dir = self.work / "runs" / f"profile-{kind}-{version}"
        shutil.rmtree(run_dir, ignore_errors=True)
        run_dir.mkdir(parents=True)
        folder = self.profile / "EBWebView"
        folder.mkdir(parents=True, exist_ok=True)
        # The browser writes its port here when it is ready; the last one's
        # stays behind when it ends.
        (folder / "DevToolsActivePort").unlink(missing_ok=True)
        browser, endpoint = varnel_testing.start_browser(str(folder))
        self.log_file = run_dir / "standin.jsonl"
        self.stderr_file = run_dir / "stderr.txt"
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, WINEDEBUG="-all,err+seh", VARNEL_STANDIN_DEVTOOLS=endpoint,
                   VARNEL_STANDIN_LOG=windows_path(self.log_file))
        try:
            with open(run_dir / "stdout.txt", "wb") as out, open(self.stderr_file, "wb") as err:
                process = subprocess.Popen(["bash", self.args.wine_run, windows_path(self.install_dir / "varnel.exe")],
                                           env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
            try:
                report = page.report(90)
                # The page closes its window once it has reported.
                code = process.wait(timeout=60)
                if report.get("wrote"):
                    # The browser writes cookies to its database in batches,
                    # up to 30 s apart, and headless Chromium does not
                    # always write the last batch when it is ended.
                    wait_for(lambda: cookie_stored(folder, "kept"), 60, "the browser to store the cookie")
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        finally:
            # Ends the browser as a user's session ends, so it writes its
            # profile out.
            varnel_testing.end_process(browser, timeout=20)
            xvfb.kill()
            xvfb.wait()
        expect(code == 0, f"{version} ended with {code}")
        processes = self.log().processes
        expect(len(processes) == 1, f"{len(processes)} processes in the stand-in's log")
        check_runtime_use(processes[0], self.stderr_file.read_text(errors="replace"))
        environments = [c for c in processes[0] if c.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"]
        named = environments[0]["args"]["user_data_folder"] if environments else None
        expect(named and self.unix_path(named) == self.profile,
               f"{version} names {named} as its profile folder, the browser used {self.profile}")
        return report

    # --- checks shared by the round trips

    def installer_name(self, kind):
        return "varnel-0.2.0-x64-setup.exe" if kind == "nsis" else "varnel-0.2.0-x64.msi"

    def mark_profile(self):
        marker = self.profile / "EBWebView" / "Default" / "Cookies"
        marker.parent.mkdir(parents=True, exist_ok=True)
        marker.write_text("the user's session")
        return marker

    def wait_for_hand_over(self):
        """Waits until the old program has ended, with 0, and the version
        its installer started has played its page; returns when the old one
        ended and what wait_for_new_version returns."""
        code = self.wait_for_exit(update_expected=True)
        expect(code == 0, f"the old program ended with {code}")
        ended = time.monotonic()
        return ended, self.wait_for_new_version()

    def wait_for_new_version(self):
        """Waits until the program the installer started has played its page
        and ended; returns its log and when it started (its first line: the
        runtime loaded into it)."""
        found = {}

        def new_process():
            processes = self.log().processes
            if len(processes) < 2:
                return False
            found.setdefault("at", time.monotonic())
            return events(processes[1], "process_detach") and processes[1]

        entries = wait_for(new_process, 120, "the new version to start and end")
        return {"entries": entries, "at": found["at"]}

    def check_new_version(self, kind, new, marker, temp_before):
        processes = self.log().processes
        expect(len(processes) == 2, f"{len(processes)} processes played the page, expected the old and the new one")
        check_runtime_use(processes[0], self.stderr_file.read_text(errors="replace"))
        check_runtime_use(new["entries"], "")
        expect(self.prompts.seen == 1, f"{self.prompts.seen} prompts shown")
        expect(self.installed_version() == "0.2.0", f"the installed program is {self.installed_version()}")
        expect(self.installed_kind() == kind, f"the installed copy is now {self.installed_kind()}")
        version = answer(new["entries"], "version")
        bundle = answer(new["entries"], "bundle_type")
        expect(version == ("ok", "0.2.0") and bundle == ("ok", kind), f"the new version says {version}, {bundle}")
        environments = [c for c in new["entries"] if c.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"]
        expect(environments and environments[0]["args"]["user_data_folder"].endswith("\\" + IDENTIFIER),
               f"the new version's profile: {environments[:1]}")
        expect(marker.read_text() == "the user's session", "the update touched the profile")
        if kind == "nsis":
            expect(self.registry(UNINSTALL_KEY).get("DisplayVersion") == "0.2.0", "the uninstall entry names 0.1.0")
        # The hand-off leaves its folder with the installer behind; nothing
        # else may stay.
        left = sorted(self.temp_entries() - temp_before)
        expect(len(left) == 1 and re.fullmatch(re.escape(f"{PRODUCT}-0.2.0-updater-") + "[A-Za-z0-9]{6}", left[0]),
               f"left in the temporary folder: {left}")
        folder = self.temp / left[0]
        suffix = ".exe" if kind == "nsis" else ".msi"
        expect(os.listdir(folder) == [f"{PRODUCT}-0.2.0-installer{suffix}"], f"in {folder}: {os.listdir(folder)}")
        released = (self.release("0.2.0") / self.installer_name(kind)).read_bytes()
        expect((folder / f"{PRODUCT}-0.2.0-installer{suffix}").read_bytes() == released,
               "the installer is not the release's")
        shutil.rmtree(folder)


# The main window's address in the round trip's configuration; the profile
# scenario serves a page there.
START_PAGE_PORT = 27615
START_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Round trip start page</title></head><body>
<script>
(async () => {
  const cookie = document.cookie.split("; ").find(c => c.startsWith("kept="));
  const out = {stored: localStorage.getItem("kept"), cookie: cookie ? cookie.slice(5) : null, wrote: null};
  if (out.stored === null) {
    localStorage.setItem("kept", "%(token)s");
    document.cookie = "kept=%(token)s; max-age=86400; path=/";
    out.wrote = "%(token)s";
  }
  await fetch("/report", {method: "POST", body: JSON.stringify(out)});
  window.close();
})();
</script></body></html>
"""


def cookie_stored(folder, name):
    import sqlite3
    for database in folder.glob("Default/**/Cookies"):
        try:
            with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=1) as db:
                if db.execute("SELECT 1 FROM cookies WHERE name = ?", (name,)).fetchone():
                    return True
        except sqlite3.Error:
            pass
    return False


class PageServer:
    """The product's web origin for the profile scenario: serves the start
    page and takes its reports."""

    def __init__(self, port, token):
        import http.server
        import queue
        self.reports = queue.Queue()
        server = self
        body = (START_PAGE % {"token": token}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):  # noqa: N802
                data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                server.reports.put(json.loads(data))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def report(self, timeout_s):
        import queue
        try:
            return self.reports.get(timeout=timeout_s)
        except queue.Empty:
            raise Failure(f"no report from the page within {timeout_s} s") from None

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class PromptWatch:
    """Counts the startup prompts that show on a display, from a thread of
    its own, for as long as the run lasts."""

    def __init__(self, display):
        self.display, self.seen, self.current = display, 0, []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stopping.is_set():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Update available$"],
                                   env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                                   text=True).stdout.split()
            if found and not self.current:
                self.seen += 1
            self.current = found
            self.stopping.wait(0.1)

    def visible(self):
        return self.current

    def stop(self):
        self.stopping.set()
        self.thread.join()


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        proc.kill()
        raise Failure("Xvfb did not start")
    return proc, ":" + number


def make_certificates(root):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    (root / "server.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n")
    ca_key, ca, key, csr, cert = (root / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", str(ca_key), "-out", str(ca), "-days", "2",
            "-subj", "/CN=Varnel Round Trip Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *curve, "-keyout", str(key), "-out", str(csr), "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial",
            "-out", str(cert), "-days", "2", "-extfile", str(root / "server.ext"))
    openssl("x509", "-in", str(ca), "-outform", "DER", "-out", str(root / "ca.der"))
    return cert, key


def product_version(data):
    """ProductVersion of a program's version block, read through the PE
    resource directory (type 16, the version block) rather than by looking
    for the name, which a program's code may hold as well."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    sections = int.from_bytes(data[pe + 6:pe + 8], "little")
    optional = int.from_bytes(data[pe + 20:pe + 22], "little")
    resource_rva = int.from_bytes(data[pe + 24 + 112 + 2 * 8:pe + 24 + 112 + 2 * 8 + 4], "little")
    table = pe + 24 + optional
    for i in range(sections):
        s = table + 40 * i
        va, raw = int.from_bytes(data[s + 12:s + 16], "little"), int.from_bytes(data[s + 20:s + 24], "little")
        size = int.from_bytes(data[s + 16:s + 20], "little")
        if va <= resource_rva < va + size:
            base = raw + resource_rva - va
            break
    else:
        return None

    def entries(directory):
        count = sum(int.from_bytes(data[base + directory + 12 + 2 * k:base + directory + 14 + 2 * k], "little")
                    for k in range(2))
        for k in range(count):
            at = base + directory + 16 + 8 * k
            yield int.from_bytes(data[at:at + 4], "little"), int.from_bytes(data[at + 4:at + 8], "little")

    for ident, offset in entries(0):
        if ident == 16:
            break
    else:
        return None
    # Type, then name, then language: the first entry of each level.
    for _ in range(2):
        offset = next(entries(offset & 0x7FFFFFFF))[1]
    rva = int.from_bytes(data[base + offset:base + offset + 4], "little")
    length = int.from_bytes(data[base + offset + 4:base + offset + 8], "little")
    block = data[raw + rva - va:raw + rva - va + length]
    key = "ProductVersion".encode("utf-16-le") + b"\0\0"
    at = block.find(key)
    if at < 0:
        return None
    at += len(key)
    at += (-at) % 4
    end = at
    while block[end:end + 2] != b"\0\0":
        end += 2
    return block[at:end].decode("utf-16-le")


SCENARIOS = ("nsis_startup", "msi_startup", "page", "refusals", "nsis_kill_points", "nsis_full_disk",
             "profile_engine")
# The exit status of a scenario that cannot run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--work", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("--release", required=True, help="the release command")
    p.add_argument("--runtime-install", required=True, help="the folder of runtime_install.py")
    p.add_argument("--runtime-dll", required=True, help="the stand-in built as EmbeddedBrowserWebView.dll")
    p.add_argument("--trust", required=True, help="trust_test_ca.exe")
    p.add_argument("--program", action="append", required=True, help="KIND-VERSION=varnel.exe")
    p.add_argument("--config", action="append", required=True, help="VERSION=configuration document")
    p.add_argument("--key", required=True, help="the update-signing secret key the flavour trusts")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("command", choices=("setup", "cleanup") + SCENARIOS)
    args = p.parse_args()
    harness = Harness(args)
    started = time.monotonic()
    try:
        if args.command in SCENARIOS:
            expect(harness.state.get("local"), "the setup step has not run")
        if getattr(harness, args.command)() == SKIPPED:
            return SKIPPED
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    print(f"{args.command}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
