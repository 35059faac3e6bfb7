#!/usr/bin/env python3
"""varnel.exe end to end under Wine, against the stand-in WebView2 runtime.

Each scenario is a row of SCENARIOS: the steps the stand-in's scripted page
takes, the exit code the program must end with, and a check of what the
stand-in logged (one JSON object per line: every call the host made into the
runtime, with thread, reference count and arguments, and every answer the
page got). A scenario may install the stand-in as a registered runtime
(runtime_install.py) and run the program from a folder without
WebView2Loader.dll, so the host's own loader has to find it; or expect the
missing-runtime dialog, which it dismisses. Every scenario also checks that no runtime object was touched or
released off the UI thread, that the host called nothing the stand-in lacks,
and that Wine reported no fault (its err:seh lines).

Usage: scenarios.py --program EXE --wine-run SCRIPT --out DIR --scenario NAME
"""

import argparse
import inspect
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from varnel_testing import (end_process, expect, find_windows, start_xvfb, wait_exit, wait_for,  # noqa: E402
                            windows_path, wine_faults)
import runtime_install  # noqa: E402
from runtime_install import Install, Policy  # noqa: E402

START_URL = "http://127.0.0.1:27615/start.html"
LOCAL_PAGE = "http://varnel.localhost/index.html"
PROFILE_FOLDER_SUFFIX = "\\net.brimdal.varnel.e2e"


def invoke(name, command, payload):
    """The request the page's send script makes for one call over HTTP."""
    return {"do": "request", "name": name, "method": "POST",
            "url": "http://ipc.localhost/" + urllib.parse.quote(command, safe="-_.!~*'()"),
            "headers": {"Content-Type": "application/json", "Varnel-Callback": "11", "Varnel-Error": "12",
                        "Varnel-Invoke-Key": "$invoke_key", "Origin": "$origin"},
            "body": json.dumps(payload)}


def fetch(name, url):
    return {"do": "request", "name": name, "method": "GET", "url": url, "headers": {"Accept": "*/*"}}


NAVIGATE_LOCAL = {"do": "navigate", "url": LOCAL_PAGE}
CLOSE = {"do": "close"}


class Log:
    def __init__(self, path):
        """path None: nothing was logged (no stand-in was loaded). Every
        process that loads the stand-in logs to the same file: `entries` are
        the first one's, `later` the others', by process, in start order."""
        self.entries = []
        self.later = {}
        if path is None:
            return
        first = None
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f):
                entry = dict(json.loads(line), line=number)
                first = entry["pid"] if first is None else first
                if entry["pid"] == first:
                    self.entries.append(entry)
                else:
                    self.later.setdefault(entry["pid"], []).append(entry)

    def calls(self, name, obj_prefix=None):
        return [e for e in self.entries if e.get("call") == name
                and (obj_prefix is None or e.get("obj", "").startswith(obj_prefix))]

    def events(self, name):
        return [e for e in self.entries if e.get("event") == name]

    def answer(self, name):
        found = [e for e in self.events("answer") if e["name"] == name]
        if len(found) != 1:
            raise AssertionError("expected one answer named %s, found %d" % (name, len(found)))
        return found[0]["answer"]


def header(answer, name):
    values = [v for n, v in answer["headers"] if n.lower() == name.lower()]
    return values[0] if values else None


# --- checks ------------------------------------------------------------------------


def environment_calls(log):
    return log.calls("CreateCoreWebView2EnvironmentWithOptions") + log.calls(
        "CreateWebViewEnvironmentWithOptionsInternal")


def client_call(log, work, install, runtime_type=0):
    """The host's loader called the runtime registered by `install` directly."""
    expect(not log.calls("CreateCoreWebView2EnvironmentWithOptions"), "the environment came through a loader DLL")
    calls = log.calls("CreateWebViewEnvironmentWithOptionsInternal")
    expect(len(calls) == 1, "one call of the runtime's entry point: %r" % calls)
    args = calls[0]["args"]
    expected_dll = os.path.join(runtime_install.client_dll_folder(install.path(work)), "EmbeddedBrowserWebView.dll")
    expect(args["module"].lower() == windows_path(expected_dll).lower(),
           "loaded %s, expected %s" % (args["module"], expected_dll))
    expect(args["check_running_instance"] is True and args["runtime_type"] == runtime_type,
           "flag and runtime type: %r" % args)
    expect(args["options_given"] and args["handler_given"], "options or handler missing: %r" % args)
    return args


def check_start(log):
    navigations = log.calls("Navigate")
    expect([n["args"]["uri"] for n in navigations] == [START_URL], "start navigation: %r" % navigations)
    created = log.events("document_created")
    expect(created and created[0]["uri"] == START_URL, "first document: %r" % created[:1])
    expect(created[0]["invoke_key_found"], "the injected send script carries no invoke key")
    environment = environment_calls(log)
    expect(len(environment) == 1, "one environment: %r" % environment)
    args = environment[0]["args"]
    expect(args.get("browser_folder") is None, "a browser folder was passed: %r" % args)
    expect(args["apartment"] == "sta", "environment created outside a single-threaded apartment: %r" % args)
    expect((args["user_data_folder"] or "").endswith(PROFILE_FOLDER_SUFFIX), "user data folder: %r" % args)
    options = args["options"]
    expect(options["additional_browser_arguments"] ==
           "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required",
           "browser arguments: %r" % options)
    expect(options["tracking_prevention"] is True and options["browser_extensions"] is False,
           "tracking prevention and extensions: %r" % options)
    expect(options["answers"]["7"] is False, "the options object answered a version it does not implement")
    # Wine's user-interface language; an empty one leaves pages in the runtime's default.
    expect(re.fullmatch(r"[a-z]{2,3}(-[A-Za-z0-9]+)*", options.get("language") or ""), "language: %r" % options)
    navigate_seq = navigations[0]["seq"]
    # Every setting is in place before the first navigation.
    expected_settings = {"put_IsScriptEnabled": 1, "put_IsStatusBarEnabled": 0, "put_AreDevToolsEnabled": 0,
                         "put_AreDefaultContextMenusEnabled": 1, "put_IsZoomControlEnabled": 0,
                         "put_IsPinchZoomEnabled": 0, "put_IsSwipeNavigationEnabled": 0,
                         "put_IsGeneralAutofillEnabled": 1, "put_IsNonClientRegionSupportEnabled": 1,
                         "put_PreferredColorScheme": 2, "put_AllowExternalDrop": 0}
    for call, value in expected_settings.items():
        made = log.calls(call)
        expect(len(made) == 1, "%s made %d times" % (call, len(made)))
        expect(made[0]["args"]["value"] == value, "%s(%r)" % (call, made[0]["args"]))
        expect(made[0]["seq"] < navigate_seq, "%s only after the navigation" % call)
    colour = log.calls("put_DefaultBackgroundColor", "controller#")
    expect(colour and colour[0]["args"] == {"a": 255, "r": 10, "g": 10, "b": 12}, "background: %r" % colour)
    filters = sorted(f["args"]["uri"] for f in log.calls("AddWebResourceRequestedFilterWithRequestSourceKinds"))
    expect(filters == ["http://ipc.*", "http://varnel.*"], "resource filters: %r" % filters)


def check_assets(log):
    document = log.answer("document")
    expect(document["status"] == 200 and document["reason"] == "OK", "local page: %r" % document)
    expect(header(document, "Content-Type").startswith("text/html"), "local page type: %r" % document["headers"])
    expect("Varnel end-to-end test page" in document["body"], "local page body")
    theme = log.answer("theme")
    expect(theme["status"] == 200 and header(theme, "Content-Type") == "image/png", "theme picture: %r" % theme)
    expect(theme["body_bytes"] > 1000, "theme picture size: %r" % theme["body_bytes"])
    # Every answer names the window's origin (the remote start page's) for CORS.
    for answer in (document, theme):
        expect(header(answer, "Access-Control-Allow-Origin") == "http://127.0.0.1:27615",
               "Access-Control-Allow-Origin: %r" % answer["headers"])
    # An unknown page falls back to index.html.
    fallback = log.answer("fallback")
    expect(fallback["status"] == 200 and header(fallback, "Content-Type").startswith("text/html")
           and fallback["body"] == document["body"], "fallback page: %r" % fallback)


def check_local_call(log):
    answer = log.answer("emit")
    expect(answer["status"] == 200, "local call status: %r" % answer)
    expect(header(answer, "Varnel-Response") == "ok", "local call kind: %r" % answer["headers"])
    expect(json.loads(answer["body"]) is None, "local call result: %r" % answer["body"])


def check_remote_refusal(log):
    answer = log.answer("title")
    expect(header(answer, "Varnel-Response") == "error", "remote call kind: %r" % answer["headers"])
    expect(json.loads(answer["body"]) == "Command plugin:window|title not allowed by ACL",
           "remote refusal: %r" % answer["body"])


def check_new_window_refused(log):
    outcome = log.events("new_window_outcome")
    expect(len(outcome) == 1, "new-window outcome: %r" % outcome)
    expect(outcome[0]["handled"] and not outcome[0]["new_window_given"] and not outcome[0]["window_opened"],
           "the new window was not refused: %r" % outcome[0])
    handled = [c for c in log.calls("put_Handled") if c["args"]["value"] == 1]
    expect(len(handled) >= 1, "put_Handled(TRUE) never called")
    expect(len(log.events("controller_created")) == 1, "a second web view was created")


def check_visibility(log):
    shown = [(e["show"], e["visible"], e["minimized"]) for e in log.events("window_shown")]
    expect(shown == [("minimize", True, True), ("restore", True, False), ("hide", False, False)],
           "the window did not change as asked: %r" % shown)
    # The web view shows exactly while its window shows and is not minimised.
    told = [c["args"]["value"] for c in log.calls("put_IsVisible", "controller#")]
    expect(told == [1, 0, 1, 0], "put_IsVisible did not follow the window: %r" % told)
    for step, call in zip(log.events("window_shown"), log.calls("put_IsVisible", "controller#")[1:]):
        expect(call["seq"] < step["seq"], "put_IsVisible came late for %s" % step["show"])


def check_exit_code(log):
    expect(log.events("document_created")[-1]["uri"] == LOCAL_PAGE, "the exit call came from the local page")
    # The window open at the exit is still closed properly, and nothing of
    # the runtime is left unreleased.
    expect(log.calls("Close", "controller#"), "the web view was not closed before the process ended")
    detach = log.events("process_detach")
    expect(detach and detach[-1]["live"] == [], "runtime objects left at exit: %r" % detach[-1:])


def check_message_call(log):
    answers = [e["text"] for e in log.events("script_executed") if ".runCallback(21, " in e["text"]]
    expect(answers == ["window.__VARNEL_INTERNALS__.runCallback(21, null)"], "answer by script: %r" % answers)
    sources = [e for e in log.calls("get_Source") if e["obj"].startswith("web_message_args#")]
    expect(sources, "the host did not read where the message came from")


def check_older_runtime(log):
    expect(log.calls("CreateCoreWebView2Controller") and not log.calls("CreateCoreWebView2ControllerWithOptions"),
           "an older runtime's controller call was not used")
    filters = sorted(f["args"]["uri"] for f in log.calls("AddWebResourceRequestedFilter"))
    expect(filters == ["http://ipc.*", "http://varnel.*"], "resource filters on an older runtime: %r" % filters)
    for absent in ("put_IsPinchZoomEnabled", "put_PreferredColorScheme", "put_AllowExternalDrop",
                   "AddWebResourceRequestedFilterWithRequestSourceKinds"):
        expect(not log.calls(absent), "%s called on a runtime without it" % absent)
    check_local_call(log)


def check_worker_answer(log):
    answer = log.answer("check")
    expect(answer["answered"] and header(answer, "Varnel-Response") in ("ok", "error"),
           "the update check got no answer: %r" % answer)


def check_failed_script_addition(log):
    expect(not log.calls("Navigate"), "the host navigated although a page script could not be added")
    expect(not log.events("document_created"), "a document was created without the page scripts")


def check_scripts_before_first_document(log):
    first = log.events("document_created")[0]
    expect(first["scripts_not_yet_added"] == 0 and first["invoke_key_found"],
           "the first document was created before the host's scripts were added: %r" % first)
    check_remote_refusal(log)


RESTART_ARGUMENTS = ["--restart-check", "two words", "quote\"d"]


def check_restart(log):
    """The first process ended with 0 after its clean-up; a second one
    started with the same arguments and did not play the scenario again."""
    expect(log.calls("Close", "controller#"), "the first process did not close its web view")
    detach = log.events("process_detach")
    expect(detach and detach[-1]["live"] == [], "runtime objects left at the restart: %r" % detach[-1:])
    first = log.events("loaded")[0]
    expect(first["arguments"][1:] == RESTART_ARGUMENTS, "the first start's arguments: %r" % first["arguments"])
    expect(len(log.later) == 1, "started again %d times" % len(log.later))
    later = Log.__new__(Log)
    later.entries, later.later = list(log.later.values())[0], {}
    loaded = later.events("loaded")[0]
    expect(loaded["line"] > log.calls("Close", "controller#")[-1]["line"],
           "the program was started again before the first one's clean-up")
    expect(loaded["later_start"] and loaded["arguments"] == first["arguments"],
           "the restarted program's arguments: %r, first: %r" % (loaded["arguments"], first["arguments"]))
    expect([e["do"] for e in later.events("step")] == ["close"] and later.events("steps_done"),
           "the restarted program's page: %r" % later.events("step"))
    off = [e for e in later.entries if e.get("ui") is False]
    expect(not off, "the restarted program touched runtime objects off the UI thread: %r" % off[:5])


def check_closed_while_creating(log):
    expect([e["windows"] for e in log.events("user_closed_window")] == [1],
           "the user did not close the window: %r" % log.events("user_closed_window"))
    expect(not log.calls("Navigate"), "the host navigated in a window that was closed")
    # A controller made for the closed window is closed, not left behind.
    expect(not log.events("controller_released_without_close"), "a controller was released without Close")
    for created in log.events("controller_created"):
        expect(log.calls("Close", created["controller"]), "%s was never closed" % created["controller"])


def check_child_frame(log):
    """The scripts the host added, run by node as the top-level document and
    as a child frame (WebView2 runs them in both): only the top-level
    document gets the bridge."""
    scripts = [c["args"]["text"] for c in log.calls("AddScriptToExecuteOnDocumentCreated")]
    expect(len(scripts) >= 5, "page scripts added: %d" % len(scripts))
    node = shutil.which("node") or shutil.which("nodejs")
    expect(node, "node is needed to run the page scripts (Debian's nodejs)")
    out = subprocess.run([node, os.path.join(os.path.dirname(os.path.abspath(__file__)), "frames.js")],
                         input=json.dumps({"scripts": scripts}), capture_output=True, text=True, timeout=60)
    expect(out.returncode == 0, "frames.js failed: %s" % out.stderr[-2000:])
    result = json.loads(out.stdout)
    top, child = result["top"], result["child"]
    expect(not top["errors"] and not child["errors"], "the scripts threw: %r" % result)
    expect(top["marker"] and top["internals"] and top["ipc"] and top["alert_replaced"],
           "the top-level document lacks the bridge: %r" % top)
    expect([r["url"] for r in top["requests"]] == ["http://ipc.localhost/plugin%3Aframes%7Cprobe"]
           and top["requests"][0]["key"], "the top-level document's call: %r" % top["requests"])
    expect(not child["marker"] and not child["internals"] and not child["ipc"] and not child["alert_replaced"]
           and not child["requests"] and not child["messages"],
           "a child frame got the bridge: %r" % child)


def check_drop_targets(log):
    """The shell's drop target is on the web view's window and on the
    runtime's window inside it, also when the runtime makes that one late."""
    found = log.events("drop_targets")
    expect(len(found) == 1, "drop targets probed: %r" % found)
    windows = found[0]["windows"]
    expect(sorted(w["class"] for w in windows) == ["StandinBrowserWindow", "VarnelWebView"],
           "windows probed: %r" % windows)
    missing = [w for w in windows if not w["registered"]]
    expect(not missing, "windows without the shell's drop target: %r" % missing)


# What the script that delivers the close to the page's listeners holds.
CLOSE_HEARD = "event: 'varnel://close-requested'"
LISTEN_FOR_CLOSE = invoke("listen", "plugin:event|listen", {
    "event": "varnel://close-requested", "target": {"kind": "Window", "label": "main"}, "handler": 31})


def check_page_listeners(log):
    """The first page's close listener kept the window open and heard the
    close; once a new document started, closing ended the program."""
    listen = log.answer("listen")
    expect(header(listen, "Varnel-Response") == "ok", "listen: %r" % listen)
    heard = [e for e in log.events("script_executed") if CLOSE_HEARD in e["text"]]
    expect(len(heard) == 1 and heard[0]["document"] == LOCAL_PAGE, "the close the listener heard: %r" % heard)
    closes = log.events("window_close_requested")
    expect(len(closes) == 2, "close requests: %r" % closes)
    documents = [e["seq"] for e in log.events("document_created")]
    expect(len(documents) == 3 and closes[0]["seq"] < documents[2] < closes[1]["seq"],
           "the new document did not come between the two closes: %r" % log.events("document_created"))


REFUSED = "(0x8007139F)"  # the stand-in's failure code for VARNEL_STANDIN_FAILED_CALL


def check_failed_creation(log):
    """The web view was not made: no page was shown, and nothing made for
    it was left open."""
    expect(log.events("refused"), "the stand-in refused nothing")
    expect(not log.calls("Navigate"), "the host navigated although the web view could not be made")
    for created in log.events("controller_created"):
        expect(log.calls("Close", created["controller"]), "%s was never closed" % created["controller"])


def check_failed_response(log):
    """CreateWebResourceResponse refused once: that request gets 400 "Bad
    Request" with no body and the error in place of the headers; the next
    is answered as usual."""
    made = [c["args"] for c in log.calls("CreateWebResourceResponse")]
    expect(len(made) == 3, "responses made: %r" % made)
    expect(made[0]["status"] == 200, "the refused response: %r" % made[0])
    expect(made[1] == {"status": 400, "reason": "Bad Request", "content": False,
                       "headers": "CreateWebResourceResponse failed " + REFUSED}, "the stand-in response: %r" % made[1])
    refused = log.answer("refused")
    expect(refused["status"] == 400 and refused["reason"] == "Bad Request" and refused["body_bytes"] == 0,
           "the page's answer: %r" % refused)
    after = log.answer("after")
    expect(after["status"] == 200 and after["body_bytes"] > 1000, "the request after it: %r" % after)


def check_some_newer_interfaces(log):
    """A runtime between the oldest and the newest: what it has is used,
    what it lacks is skipped."""
    for present in ("put_IsGeneralAutofillEnabled", "CreateCoreWebView2ControllerWithOptions",
                    "AddWebResourceRequestedFilter"):
        expect(log.calls(present), "%s not called on a runtime that has it" % present)
    for absent in ("put_IsPinchZoomEnabled", "put_IsSwipeNavigationEnabled", "put_IsNonClientRegionSupportEnabled",
                   "put_PreferredColorScheme", "put_AllowExternalDrop",
                   "AddWebResourceRequestedFilterWithRequestSourceKinds"):
        expect(not log.calls(absent), "%s called on a runtime without it" % absent)
    check_local_call(log)


def failed_call(call, text=None):
    """A start whose web view cannot be made because the runtime refuses `call`."""
    return Scenario([CLOSE], 1, check_failed_creation, runs_to_end=False, env={"VARNEL_STANDIN_FAILED_CALL": call},
                    stderr="Failed to setup app: %s failed %s" % (text or call, REFUSED))


MISSING_RUNTIME_LINE = "Failed to setup app: Could not find the webview runtime, make sure it is installed"

MACHINE = Install("machine", "131.0.2903.146")
USER = Install("user", "131.0.2903.146")
# Three installs: the newest lacks its DLL, so the next newest serves, which
# is registered only in the 64-bit view, not where the oldest is.
OLDER_MACHINE = Install("machine", "120.0.2210.91")
NEWER_MACHINE_64 = Install("machine64", "125.0.2535.51")
NEWEST_USER_BROKEN = Install("user", "132.0.2957.140", dll=None)
BETA_USER = Install("user", "133.0.3065.39", channel="beta")
# A fixed-version runtime: the stand-in in a folder registered nowhere (its
# version resource says 128.0.2739.42).
FIXED = Install("fixed", "128.0.2739.42")
FIXED_FOLDER = "$root\\fixed-stable\\128.0.2739.42"
PROGRAM = "varnel_win_e2e.exe"
DEFAULT_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                     "--autoplay-policy=no-user-gesture-required")


def check_registry_start(log, work):
    client_call(log, work, MACHINE)
    check_start(log)


def check_registry_user(log, work):
    client_call(log, work, USER)
    check_local_call(log)


def check_newest(log, work):
    client_call(log, work, NEWER_MACHINE_64)


def check_overrides_ignored(log, work):
    # Wine runs every program elevated, and an elevated host reads no
    # WEBVIEW2_* variable: none of them takes effect.
    args = client_call(log, work, MACHINE)
    expect((args["user_data_folder"] or "").endswith(PROFILE_FOLDER_SUFFIX), "user data folder: %r" % args)


def check_policies_applied(log, work):
    args = client_call(log, work, FIXED, runtime_type=1)
    expect(args["user_data_folder"] == windows_path(os.path.join(work, "policy-profile")),
           "user data folder: %r" % args)
    expect(args["options"]["additional_browser_arguments"] == DEFAULT_ARGUMENTS + " --policy-switch",
           "browser arguments: %r" % args["options"])


def check_policies_ignored(log, work):
    args = client_call(log, work, MACHINE)
    expect((args["user_data_folder"] or "").endswith(PROFILE_FOLDER_SUFFIX), "user data folder: %r" % args)
    expect(args["options"]["additional_browser_arguments"] == DEFAULT_ARGUMENTS, "browser arguments: %r" % args)


def check_through_loader_dll(log):
    expect(not log.calls("CreateWebViewEnvironmentWithOptionsInternal"), "a registered runtime was called")
    expect(len(log.calls("CreateCoreWebView2EnvironmentWithOptions")) == 1, "the loader DLL was not used")
    check_local_call(log)


def check_nothing_loaded(log):
    calls = environment_calls(log)
    expect(not calls, "an environment was asked for: %r" % calls)


class Scenario:
    """installs: runtimes registered for the run (runtime_install.Install);
    loader_dll: whether the stand-in lies beside the program as
    WebView2Loader.dll; missing_runtime: the run ends at the missing-runtime
    dialog, with no runtime loaded; stderr: lines the program must print
    (one text, or a list where each must be found in some line); arguments:
    the program's command line after its path; later_starts: how many more
    starts of the program (a restart) the run waits for once the first has
    ended. "$work" in an environment value is the scenario's folder, in
    Windows form.
    policies: the administrators' policy values set for the run
    (runtime_install.Policy).
    check(log) or check(log, work)."""

    def __init__(self, steps, exit_code, check, runs_to_end=True, env=None, stderr=None, installs=(),
                 loader_dll=True, missing_runtime=False, while_creating=(), arguments=(), later_starts=0,
                 policies=()):
        self.steps, self.exit_code, self.check = steps, exit_code, check
        self.arguments, self.later_starts = list(arguments), later_starts
        self.while_creating = list(while_creating)
        self.runs_to_end = runs_to_end and not missing_runtime
        self.env = env or {}
        self.stderr = stderr
        self.installs, self.loader_dll, self.missing_runtime = list(installs), loader_dll, missing_runtime
        self.policies = list(policies)


SCENARIOS = {
    "start_navigation": Scenario([CLOSE], 0, check_start),
    "assets": Scenario([NAVIGATE_LOCAL, fetch("theme", "http://varnel.localhost/themes/Line%20Theme.png"),
                        fetch("fallback", "http://varnel.localhost/no-such-page"), CLOSE], 0, check_assets),
    "local_call": Scenario([NAVIGATE_LOCAL, invoke("emit", "plugin:event|emit", {"event": "e2e-ping",
                                                                                  "payload": {"n": 1}}), CLOSE],
                           0, check_local_call),
    "child_frame": Scenario([CLOSE], 0, check_child_frame),
    "drop_targets": Scenario([{"do": "drop_targets"}, CLOSE], 0, check_drop_targets),
    # A runtime that makes its own window inside the host's only once it
    # navigates, after the host has set the web view up.
    "drop_targets_late_window": Scenario([{"do": "drop_targets"}, CLOSE], 0, check_drop_targets,
                                         env={"VARNEL_STANDIN_LATE_BROWSER_WINDOW": "1"}),
    # The runtime keeps drops on its window to itself: the shell says so,
    # and its target stays on the container.
    "drop_targets_runtime_own": Scenario(
        [{"do": "drop_targets"}, CLOSE], 0, check_drop_targets, env={"VARNEL_STANDIN_BROWSER_DROP_TARGET": "1"},
        stderr="varnel: a window of the web view keeps its own drop handling: RegisterDragDrop failed (0x80040101)"),
    # A page's listeners go with its document: the local page's close
    # listener keeps the window open, the next document's close ends it.
    "page_listeners": Scenario([NAVIGATE_LOCAL, LISTEN_FOR_CLOSE, CLOSE,
                                {"do": "wait_script", "contains": CLOSE_HEARD}, NAVIGATE_LOCAL, CLOSE], 0,
                               check_page_listeners),
    "remote_refusal": Scenario([invoke("title", "plugin:window|title", {}), CLOSE], 0, check_remote_refusal),
    "new_window_refused": Scenario([{"do": "new_window", "url": START_URL + "?again"}, CLOSE], 0,
                                   check_new_window_refused),
    # A runtime that refuses a second new-window handler: the refusal holds
    # all the same.
    "new_window_refused_one_handler": Scenario([{"do": "new_window", "url": START_URL + "?again"}, CLOSE], 0,
                                               check_new_window_refused,
                                               env={"VARNEL_STANDIN_FAILED_HANDLER": "NewWindowRequested:2"}),
    # The user minimises, restores and hides the window. (Showing it again
    # costs two seconds under Wine without a window manager, which waits
    # out its timeout for the window to be withdrawn.)
    "visibility": Scenario([{"do": "window", "show": "minimize"}, {"do": "window", "show": "restore"},
                            {"do": "window", "show": "hide"}, CLOSE], 0, check_visibility),
    "message_call": Scenario([NAVIGATE_LOCAL,
                              {"do": "post_message", "text": json.dumps({
                                  "cmd": "plugin:event|emit", "callback": 21, "error": 22,
                                  "payload": {"event": "e2e-ping", "payload": {"n": 2}}, "options": {},
                                  "__VARNEL_INVOKE_KEY__": "$invoke_key"})},
                              {"do": "wait_script", "contains": ".runCallback(21, "}, CLOSE], 0, check_message_call),
    # The first version of each chain only: every newer interface answers E_NOINTERFACE.
    "older_runtime": Scenario([NAVIGATE_LOCAL, invoke("emit", "plugin:event|emit", {"event": "e2e-ping"}), CLOSE], 0,
                              check_older_runtime,
                              env={"VARNEL_STANDIN_WITHOUT": "ICoreWebView2_2,ICoreWebView2Environment2,"
                                                             "ICoreWebView2Controller2,ICoreWebView2Settings2,"
                                                             "ICoreWebView2ControllerOptions2"}),
    # A command that answers from a worker thread (the update check, whose
    # endpoint refuses the connection at once).
    "worker_answer": Scenario([NAVIGATE_LOCAL, invoke("check", "plugin:updater|check", {}), CLOSE], 0,
                              check_worker_answer),
    # A runtime that completes AddScriptToExecuteOnDocumentCreated after a
    # navigation asked for right after it has started.
    "slow_script_completion": Scenario([invoke("title", "plugin:window|title", {}), CLOSE], 0,
                                       check_scripts_before_first_document,
                                       env={"VARNEL_STANDIN_SLOW_SCRIPTS": "1"}),
    # A runtime that fails to add one of the page scripts (the third): the
    # start fails with the call named, and no page is shown without them.
    "failed_script_addition": Scenario([CLOSE], 1, check_failed_script_addition, runs_to_end=False,
                                       env={"VARNEL_STANDIN_FAILED_SCRIPT": "3"},
                                       stderr="Failed to setup app: a page script could not be added: "
                                              "AddScriptToExecuteOnDocumentCreated failed (0x80004005)"),
    # The user closes the window while the runtime is still making the
    # environment or the controller (a first start can take seconds): the
    # program ends as for any last window closed. With ":late" the runtime
    # completes only after the host has seen its loop end.
    "closed_while_creating_environment": Scenario(
        [], 0, check_closed_while_creating, runs_to_end=False, while_creating=[{"do": "close_window"}],
        env={"VARNEL_STANDIN_SLOW_CREATION": "environment"}),
    "closed_while_creating_environment_late": Scenario(
        [], 0, check_closed_while_creating, runs_to_end=False, while_creating=[{"do": "close_window"}],
        env={"VARNEL_STANDIN_SLOW_CREATION": "environment:late"}),
    "closed_while_creating_controller": Scenario(
        [], 0, check_closed_while_creating, runs_to_end=False, while_creating=[{"do": "close_window"}],
        env={"VARNEL_STANDIN_SLOW_CREATION": "controller"}),
    "closed_while_creating_controller_late": Scenario(
        [], 0, check_closed_while_creating, runs_to_end=False, while_creating=[{"do": "close_window"}],
        env={"VARNEL_STANDIN_SLOW_CREATION": "controller:late"}),
    "restart": Scenario([NAVIGATE_LOCAL, invoke("restart", "plugin:process|restart", {})], 0, check_restart,
                        runs_to_end=False, arguments=RESTART_ARGUMENTS, later_starts=1,
                        env={"VARNEL_STANDIN_LATER_STARTS": "close"}),
    # --- what the runtime refuses: the start fails with the call named, or
    # the request is answered with an error, as the table says.
    "failed_environment": failed_call("CreateCoreWebView2EnvironmentWithOptions"),
    "failed_controller": failed_call("CreateCoreWebView2ControllerWithOptions"),
    "failed_setting": failed_call("put_IsZoomControlEnabled"),
    "failed_newer_setting": failed_call("put_IsNonClientRegionSupportEnabled"),
    "failed_colour_scheme": failed_call("put_PreferredColorScheme"),
    "failed_external_drop": failed_call("put_AllowExternalDrop"),
    "failed_response": Scenario([fetch("refused", "http://varnel.localhost/themes/Line%20Theme.png"),
                                 fetch("after", "http://varnel.localhost/themes/Line%20Theme.png"), CLOSE], 0,
                                check_failed_response, env={"VARNEL_STANDIN_FAILED_CALL": "CreateWebResourceResponse"}),
    "some_newer_interfaces": Scenario(
        [NAVIGATE_LOCAL, invoke("emit", "plugin:event|emit", {"event": "e2e-ping"}), CLOSE], 0,
        check_some_newer_interfaces,
        env={"VARNEL_STANDIN_WITHOUT": "ICoreWebView2Settings5,ICoreWebView2_13,ICoreWebView2Controller4"}),
    "closed_while_adding_scripts": Scenario(
        [], 0, check_closed_while_creating, runs_to_end=False, while_creating=[{"do": "close_window"}],
        env={"VARNEL_STANDIN_SLOW_CREATION": "scripts"}),
    "exit_code": Scenario([NAVIGATE_LOCAL, invoke("exit", "plugin:process|exit", {"code": 3})], 3, check_exit_code,
                          runs_to_end=False),
    # --- the host's own loader: a runtime installed as the installer does,
    # and no WebView2Loader.dll beside the program.
    "registry_machine": Scenario([CLOSE], 0, check_registry_start, installs=[MACHINE], loader_dll=False),
    "registry_user": Scenario([NAVIGATE_LOCAL, invoke("emit", "plugin:event|emit", {"event": "e2e-ping"}), CLOSE], 0,
                              check_registry_user, installs=[USER], loader_dll=False),
    "registry_newest": Scenario([CLOSE], 0, check_newest, loader_dll=False,
                                installs=[OLDER_MACHINE, NEWER_MACHINE_64, NEWEST_USER_BROKEN]),
    # A registered runtime wins over WebView2Loader.dll beside the program.
    "registry_before_loader_dll": Scenario([CLOSE], 0, lambda log, work: client_call(log, work, MACHINE),
                                           installs=[MACHINE]),
    # A broken install and no loader DLL: the missing-runtime dialog, and a
    # line that says what is wrong with what was found.
    "registry_missing_dll": Scenario(
        [], 1, check_nothing_loaded, installs=[Install("machine", "131.0.2903.146", dll=None)], loader_dll=False,
        missing_runtime=True,
        stderr=[MISSING_RUNTIME_LINE, "WebView2 runtime found but not usable: ",
                "\\131.0.2903.146\\EBWebView\\x64\\EmbeddedBrowserWebView.dll is missing"]),
    "registry_missing_folder": Scenario(
        [], 1, check_nothing_loaded, installs=[Install("user", "131.0.2903.146", folder=False)], loader_dll=False,
        missing_runtime=True,
        stderr=[MISSING_RUNTIME_LINE, "WebView2 runtime found but not usable: ", "\\131.0.2903.146 does not exist"]),
    "registry_without_entry_point": Scenario(
        [], 1, check_nothing_loaded, installs=[Install("machine", "131.0.2903.146", dll="loader")], loader_dll=False,
        missing_runtime=True,
        stderr=[MISSING_RUNTIME_LINE, "WebView2 runtime found but not usable: ",
                "EmbeddedBrowserWebView.dll has no CreateWebViewEnvironmentWithOptionsInternal entry point"]),
    # A broken install with the loader DLL beside the program: the fallback.
    "registry_broken_loader_dll_fallback": Scenario(
        [NAVIGATE_LOCAL, invoke("emit", "plugin:event|emit", {"event": "e2e-ping"}), CLOSE], 0,
        check_through_loader_dll, installs=[Install("machine", "131.0.2903.146", dll=None)]),
    "environment_overrides_elevated": Scenario(
        [CLOSE], 0, check_overrides_ignored, installs=[MACHINE, BETA_USER], loader_dll=False,
        env={"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "$work\\user-beta\\133.0.3065.39",
             "WEBVIEW2_USER_DATA_FOLDER": "$work\\profile", "WEBVIEW2_RELEASE_CHANNELS": "1"}),
    # Per-machine policies for this program: a fixed-version runtime in
    # place of the registered one, a user data folder, and browser arguments
    # for every program after the program's own.
    "policy_machine": Scenario(
        [CLOSE], 0, check_policies_applied, installs=[MACHINE, FIXED], loader_dll=False,
        policies=[Policy("machine", "BrowserExecutableFolder", PROGRAM, FIXED_FOLDER),
                  Policy("machine", "UserDataFolder", PROGRAM, "$root\\policy-profile"),
                  Policy("machine", "AdditionalBrowserArguments", "*", "--policy-switch")]),
    # Policies that do not apply: a user data folder for every program, one
    # for another program, and per-user ones, which an elevated process does
    # not read (Wine runs every program elevated).
    "policy_ignored": Scenario(
        [CLOSE], 0, check_policies_ignored, installs=[MACHINE, FIXED], loader_dll=False,
        policies=[Policy("machine", "UserDataFolder", "*", "$root\\shared-profile"),
                  Policy("machine", "BrowserExecutableFolder", "other.exe", FIXED_FOLDER),
                  Policy("user", "BrowserExecutableFolder", PROGRAM, FIXED_FOLDER),
                  Policy("user", "UserDataFolder", "*", "$root\\user-profile"),
                  Policy("user", "AdditionalBrowserArguments", PROGRAM, "--user-switch")]),
}


def check_common(log, stderr, scenario):
    off = [e for e in log.entries if e.get("ui") is False]
    expect(not off, "runtime objects touched off the UI thread: %r" % off[:5])
    missing = log.events("unimplemented")
    expect(not missing, "the host called slots the stand-in lacks: %r" % missing)
    errors = log.events("standin_error") + log.events("call_after_close") + log.events("deferral_completed_twice")
    expect(not errors, "the stand-in saw misuse: %r" % errors)
    faults = wine_faults(stderr)
    expect(not faults, "Wine reported faults:\n" + "\n".join(faults[:10]))
    if scenario.exit_code == 0:
        failed = [line for line in stderr.splitlines() if line.startswith("Failed to setup app")]
        expect(not failed, "the start failed: %r" % failed)
    if scenario.runs_to_end:
        expect(log.events("steps_done"), "the page did not get through its steps")


def dismiss_missing_runtime_dialog(program, display, timeout):
    """Waits for the missing-runtime dialog and presses its OK button."""
    def dialog():
        if program.poll() is not None:
            raise AssertionError("the program ended (code %d) without the missing-runtime dialog" % program.returncode)
        return find_windows(display, "--name", "^Error$")
    window = wait_for(dialog, timeout, "the missing-runtime dialog", interval=0.2)[0]
    # No window manager: the key goes to the window given the focus, and
    # Return presses the default button.
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "key", "Return"], env=env, check=True)


def run(args, name, scenario, work):
    log_path = os.path.join(work, "standin.jsonl")
    scenario_path = os.path.join(work, "scenario.json")
    with open(scenario_path, "w", encoding="utf-8") as f:
        json.dump({"steps": scenario.steps, "while_creating": scenario.while_creating}, f)
    program_path = args.program
    if not scenario.loader_dll:
        # The program alone in a folder of its own: no WebView2Loader.dll.
        os.makedirs(os.path.join(work, "program"))
        program_path = os.path.join(work, "program", os.path.basename(args.program))
        runtime_install.link_or_copy(args.program, program_path)
    # Every scenario sets the registered runtimes, none for most, so that
    # none depends on what ran before it.
    loader_dll = os.path.join(os.path.dirname(args.program), "WebView2Loader.dll")
    runtime_install.apply(args.wine_run, scenario.installs, work, args.runtime_dll, loader_dll, scenario.policies)
    try:
        code, stderr = start(args, scenario, work, program_path, log_path, scenario_path)
    finally:
        if scenario.installs or scenario.policies:
            runtime_install.clear(args.wine_run, scenario.installs, work)
        if program_path != args.program:
            shutil.rmtree(os.path.dirname(program_path))
    if scenario.missing_runtime and not os.path.exists(log_path):
        log = Log(None)
    elif not os.path.exists(log_path):
        raise AssertionError("the stand-in wrote no log; stderr:\n" + stderr[-3000:])
    else:
        log = Log(log_path)
    expect(code == scenario.exit_code, "exit code %d, expected %d; stderr:\n%s" % (code, scenario.exit_code,
                                                                                 stderr[-3000:]))
    check_common(log, stderr, scenario)
    lines = stderr.splitlines()
    if isinstance(scenario.stderr, str):
        expect(scenario.stderr in lines, "the program did not say %r; stderr:\n%s" % (scenario.stderr, stderr[-3000:]))
    for text in [] if isinstance(scenario.stderr, str) else scenario.stderr or []:
        expect(any(text in line for line in lines), "no line says %r; stderr:\n%s" % (text, stderr[-3000:]))
    if len(inspect.signature(scenario.check).parameters) == 2:
        scenario.check(log, work)
    else:
        scenario.check(log)


def wait_for_later_starts(log_path, count, timeout):
    """Waits until `count` more processes than the first have loaded the
    stand-in and let it go again: the program they are has ended."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        log = Log(log_path)
        ended = [pid for pid, entries in log.later.items() if any(e.get("event") == "process_detach" for e in entries)]
        if len(ended) >= count:
            return
        time.sleep(0.2)
    raise AssertionError("the program was not started again and ended within %d s" % timeout)


def start(args, scenario, work, program_path, log_path, scenario_path):
    """Runs the program on a display of its own; its exit code and standard error."""
    xvfb, display = start_xvfb()
    variables = {key: value.replace("$work", windows_path(work)) for key, value in scenario.env.items()}
    env = dict(os.environ, DISPLAY=display, WINEDEBUG=os.environ.get("VARNEL_WIN_E2E_WINEDEBUG", "-all,err+seh"),
               VARNEL_STANDIN_LOG=windows_path(log_path), VARNEL_STANDIN_SCENARIO=windows_path(scenario_path),
               **variables)
    # Files, not pipes: Wine's helper processes would keep a pipe open.
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    try:
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            program = subprocess.Popen(["bash", args.wine_run, program_path] + scenario.arguments, env=env,
                                       stdout=out, stderr=err, stdin=subprocess.DEVNULL)
            try:
                if scenario.missing_runtime:
                    dismiss_missing_runtime_dialog(program, display, 60)
            except AssertionError:
                end_process(program)
                raise
            code = wait_exit(program, timeout=90)
            if scenario.later_starts:
                wait_for_later_starts(log_path, scenario.later_starts, 60)
    finally:
        end_process(xvfb)
    with open(err_path, encoding="utf-8", errors="replace") as f:
        return code, f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runtime-dll", required=True, help="the stand-in built as EmbeddedBrowserWebView.dll")
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="win-e2e-%s-" % args.scenario, dir=args.out)
    try:
        run(args, args.scenario, SCENARIOS[args.scenario], work)
    except AssertionError as error:
        print("win_e2e %s: FAILED: %s" % (args.scenario, error))
        print("logs kept in " + work)
        return 1
    print("win_e2e %s: passed (logs in %s)" % (args.scenario, work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
