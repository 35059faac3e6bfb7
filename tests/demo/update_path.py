#!/usr/bin/env python3
"""The demo's update path as a user meets it: the demo program under Xvfb,
with the demo's web application and update server (demo/run_demo.py's),
a private profile and a private temporary folder.

  update_path.py --program PATH --webapp DIR --build DIR --out DIR --answer update|later

Each answer is a row of ANSWERS: the prompt must appear (its window, found
by title) after the server was asked for the manifest; then the answer's
own expectations hold once the program has ended, when the server's log and
the temporary folder can no longer change.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, os.pardir, "support"))
sys.path.insert(0, os.path.join(_here, os.pardir, os.pardir, "demo"))
from varnel_testing import (close_until_exit, end_process, expect, find_windows, required_options,  # noqa: E402
                            screenshot, start_xvfb, wait_exit, wait_for)
import run_demo  # noqa: E402


def accepted(demo, display, proc, temp, output_path):
    """"Update": the package is fetched, the window goes; the hand-off has
    written the package, byte for byte, under the installer's name in a
    fresh folder of its own. On Linux that file is not executable, so it
    cannot start: the program says so and ends with 1."""
    code = wait_exit(proc, timeout=20)
    with open(output_path, "rb") as f:
        output = f.read().decode(errors="replace")
    expect(code == 1, "a hand-off whose installer cannot start must end the program with 1, not %s" % code)
    expect("the installer could not be started: Permission denied (os error 13)" in output,
           "the program did not say why nothing was installed:\n%s" % output[-2000:])
    expect(not find_windows(display, "--pid", str(proc.pid)), "a window is still shown after the hand-off")
    files = run_demo.hand_off_files(temp)
    version = demo.manifest["version"]
    expect(len(files) == 1, "the hand-off must write one file, not %r" % sorted(files))
    name, data = next(iter(files.items()))
    folder, installer = os.path.split(name)
    expect(re.fullmatch(r"Varnel-%s-updater-[A-Za-z0-9]{6}" % re.escape(version), folder),
           "hand-off folder %r" % folder)
    expect(installer == "Varnel-%s-installer.exe" % version, "installer file %r" % installer)
    expect(data == demo.package, "the installer file differs from the package served")
    expect(stat.S_IMODE(os.stat(os.path.join(temp, folder)).st_mode) == 0o700, "the hand-off folder is not private")
    mode = stat.S_IMODE(os.stat(os.path.join(temp, name)).st_mode)
    expect(mode & 0o111 == 0, "the installer file is executable (%o): the hand-off would start it" % mode)
    return [demo.manifest_path, demo.package_path]


def declined(demo, display, proc, temp, output_path):
    """"Later": the prompt goes, the main window stays and closes normally;
    nothing is downloaded or written."""
    wait_for(lambda: not run_demo.prompt_windows(display), 10, "the prompt to close")
    wait_for(lambda: find_windows(display, "--pid", str(proc.pid)), 10, "the main window")
    code = close_until_exit(display, proc)
    expect(code == 0, "closing the window must end the program with 0, not %s" % code)
    expect(run_demo.hand_off_files(temp) == {}, "declining wrote %r" % sorted(run_demo.hand_off_files(temp)))
    return [demo.manifest_path]


# answer -> (key on the prompt, what must follow)
ANSWERS = {
    "update": ("Return", accepted),
    "later": ("Escape", declined),
}


def main():
    args = required_options("--program", "--webapp", "--build", "--out", "--answer",
                            choices={"--answer": sorted(ANSWERS)})
    key, then = ANSWERS[args.answer]

    demo = run_demo.Demo(args.build)
    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="varnel-demo-test-")
    temp = run_demo.fresh_folder(os.path.join(home, "tmp"))
    web = demo.serve_webapp(args.webapp)
    updates = demo.serve_updates()
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, HOME=home, TMPDIR=temp, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               NO_AT_BRIDGE="1", GDK_BACKEND="x11", WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1")
    # The program's output goes to a file: a pipe nobody reads could fill
    # and stop it.
    output_path = os.path.join(home, "program-output.txt")
    output = open(output_path, "wb")
    proc = subprocess.Popen([args.program], env=env, stdout=output, stderr=subprocess.STDOUT)
    shot = os.path.join(args.out, "update-%s.png" % args.answer)
    try:
        prompt = wait_for(lambda: run_demo.prompt_windows(display), 30, "the update prompt")[0]
        expect(demo.manifest_path in updates.requests, "the prompt came before the manifest was asked for")
        screenshot(display, shot)
        run_demo.answer_prompt(display, prompt, key)
        expected = then(demo, display, proc, temp, output_path)
        expect(updates.requests == expected, "the update server got %r, not %r" % (updates.requests, expected))
        print("demo update path, %s: passed" % args.answer)
        return 0
    except AssertionError as error:
        screenshot(display, shot)
        print("demo update path, %s: FAILED: %s" % (args.answer, error))
        print("the update server got %r" % updates.requests)
        end_process(proc)
        with open(output_path, "rb") as f:
            sys.stderr.write(f.read().decode(errors="replace")[-4000:])
        return 1
    finally:
        end_process(proc)
        output.close()
        end_process(xvfb)
        updates.shutdown()
        web.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
