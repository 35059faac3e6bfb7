#!/usr/bin/env python3
"""varnel.exe on a machine without the WebView2 runtime.

Runs the cross-built program under Wine (which has no WebView2 runtime) on a
private Xvfb display and checks what a user would see: the "Error" task
dialog appears once, a screenshot of it is kept in the output folder, and
after it is dismissed the program ends with a non-zero code, the
runtime line on standard error, and before it the loader's line saying that
no runtime was found.
"""

import os
import subprocess
import sys
import time

# The shared helpers; no bytecode cache is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "support"))
from varnel_testing import end_process, find_windows, required_options, screenshot, start_xvfb, wait_for  # noqa: E402

EXPECTED_LINE = "Could not find the webview runtime, make sure it is installed"
# The loader's own line: nothing registered, and no loader DLL to fall back on.
NOT_FOUND_LINE = ("WebView2 runtime not found: no runtime is registered for this machine or this user; "
                  "no WebView2Loader.dll beside the program")


def main():
    args = required_options("--program", "--wine-run", "--out")
    os.makedirs(args.out, exist_ok=True)

    xvfb, display = start_xvfb("1280x800x24")
    env = dict(os.environ, DISPLAY=display)
    program = subprocess.Popen(["bash", args.wine_run, args.program], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        windows = wait_for(lambda: find_windows(display, "--name", "^Error$"), 120, "the missing-runtime dialog",
                           interval=0.2)
        assert len(windows) == 1, "expected one dialog, found %d" % len(windows)
        # Let the dialog paint before the picture is taken.
        time.sleep(1.0)
        shot = os.path.join(args.out, "missing-runtime-dialog.png")
        screenshot(display, shot)
        print("screenshot: " + shot)
        assert program.poll() is None, "the program ended while its dialog was still open"

        # Xvfb has no window manager, so the key goes through XTEST to the
        # window given the input focus: Return presses the default button, OK.
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        try:
            _, stderr = program.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end after its dialog was dismissed")
        print("exit code: %d" % program.returncode)
        print("stderr:\n" + stderr)
        assert program.returncode != 0, "the program ended with 0"
        assert EXPECTED_LINE in stderr, "stderr lacks the runtime line"
        assert NOT_FOUND_LINE in stderr.splitlines(), "stderr does not say that no runtime was found"
        assert not find_windows(display, "--name", "^Error$"), "a second dialog appeared"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        end_process(xvfb)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
