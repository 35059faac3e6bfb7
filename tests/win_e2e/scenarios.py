#!/usr/bin/env python3
"""varnel.exe end to end under Wine, against the stand-in WebView2 runtime.

Each scenario is a row of SCENARIOS: the steps the stand-in's scripted page
takes, the exit code the program must end with, and a check of what the
stand-in logged (one JSON object per line: every call the host made into the
runtime, with thread, reference count and arguments, and every answer the
page got). Every scenario also checks that no runtime object was touched or
released off the UI thread, that the host called nothing the stand-in lacks,
and that Wine reported no fault (its err:seh lines).

Usage: scenarios.py --program EXE --wine-run SCRIPT --out DIR --scenario NAME
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from varnel_testing import end_process, expect, start_xvfb, wait_exit, windows_path, wine_faults  # noqa: E402

START_URL = "http://127.0.0.1:47615/start.html"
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
        self.entries = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                self.entries.append(json.loads(line))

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


def check_start(log):
    navigations = log.calls("Navigate")
    expect([n["args"]["uri"] for n in navigations] == [START_URL], "start navigation: %r" % navigations)
    created = log.events("document_created")
    expect(created and created[0]["uri"] == START_URL, "first document: %r" % created[:1])
    expect(created[0]["invoke_key_found"], "the injected send script carries no invoke key")
    environment = log.calls("CreateCoreWebView2EnvironmentWithOptions")
    expect(len(environment) == 1, "one environment: %r" % environment)
    args = environment[0]["args"]
    expect(args["browser_folder"] is None, "a browser folder was passed: %r" % args)
    expect(args["apartment"] == "sta", "environment created outside a single-threaded apartment: %r" % args)
    expect((args["user_data_folder"] or "").endswith(PROFILE_FOLDER_SUFFIX), "user data folder: %r" % args)
    options = args["options"]
    expect(options["additional_browser_arguments"] ==
           "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required",
           "browser arguments: %r" % options)
    expect(options["tracking_prevention"] is True and options["browser_extensions"] is False,
           "tracking prevention and extensions: %r" % options)
    expect(options["answers"]["7"] is False, "the options object answered a version it does not implement")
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
        expect(header(answer, "Access-Control-Allow-Origin") == "http://127.0.0.1:47615",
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


class Scenario:
    def __init__(self, steps, exit_code, check, runs_to_end=True, env=None, stderr=None):
        self.steps, self.exit_code, self.check, self.runs_to_end = steps, exit_code, check, runs_to_end
        self.env = env or {}
        self.stderr = stderr  # a line the program must print


SCENARIOS = {
    "start_navigation": Scenario([CLOSE], 0, check_start),
    "assets": Scenario([NAVIGATE_LOCAL, fetch("theme", "http://varnel.localhost/themes/Line%20Theme.png"),
                        fetch("fallback", "http://varnel.localhost/no-such-page"), CLOSE], 0, check_assets),
    "local_call": Scenario([NAVIGATE_LOCAL, invoke("emit", "plugin:event|emit", {"event": "e2e-ping",
                                                                                  "payload": {"n": 1}}), CLOSE],
                           0, check_local_call),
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
    "exit_code": Scenario([NAVIGATE_LOCAL, invoke("exit", "plugin:process|exit", {"code": 3})], 3, check_exit_code,
                          runs_to_end=False),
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
    if scenario.runs_to_end:
        expect(log.events("steps_done"), "the page did not get through its steps")


def run(args, name, scenario, work):
    log_path = os.path.join(work, "standin.jsonl")
    scenario_path = os.path.join(work, "scenario.json")
    with open(scenario_path, "w", encoding="utf-8") as f:
        json.dump({"steps": scenario.steps}, f)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, WINEDEBUG=os.environ.get("VARNEL_WIN_E2E_WINEDEBUG", "-all,err+seh"),
               VARNEL_STANDIN_LOG=windows_path(log_path), VARNEL_STANDIN_SCENARIO=windows_path(scenario_path),
               **scenario.env)
    # Files, not pipes: Wine's helper processes would keep a pipe open.
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    try:
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            program = subprocess.Popen(["bash", args.wine_run, args.program], env=env, stdout=out, stderr=err,
                                       stdin=subprocess.DEVNULL)
            code = wait_exit(program, timeout=90)
    finally:
        end_process(xvfb)
    with open(err_path, encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    if not os.path.exists(log_path):
        raise AssertionError("the stand-in wrote no log; stderr:\n" + stderr[-3000:])
    log = Log(log_path)
    expect(code == scenario.exit_code, "exit code %d, expected %d; stderr:\n%s" % (code, scenario.exit_code,
                                                                                 stderr[-3000:]))
    check_common(log, stderr, scenario)
    if scenario.stderr is not None:
        expect(scenario.stderr in stderr.splitlines(), "the program did not say %r; stderr:\n%s" % (scenario.stderr,
                                                                                                 stderr[-3000:]))
    scenario.check(log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--out", required=True)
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
