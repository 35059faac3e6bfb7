"""Installs the stand-in WebView2 runtime into the Wine prefix the way the
runtime's own installer does, so that a loader finds it through the registry.

An install is a versioned folder holding <version>\\EBWebView\\x64\\
EmbeddedBrowserWebView.dll, registered as the REG_SZ value EBWebView (with
the version as pv beside it) under
Software\\Microsoft\\EdgeUpdate\\ClientState\\{channel GUID}: per machine in
the 32-bit registry view (WOW6432Node, where the installer writes on 64-bit
Windows), per machine in the 64-bit view, or per user.

An install in the place "fixed" is only the folder, registered nowhere: a
fixed-version runtime, which a BrowserExecutableFolder policy can name.
Policies are the administrators' values under
Software\\Policies\\Microsoft\\Edge\\WebView2\\<setting>, per machine or per
user.

apply() first removes every EdgeUpdate key of the three places and both
policy keys, so each scenario starts from its own installs and policies
whatever ran before; clear() removes them again, and the folders. Both are
one regedit import.
"""

import os
import shutil
import subprocess
import tempfile

CHANNELS = {
    "stable": "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "beta": "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    "dev": "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    "canary": "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
}

ROOTS = {
    "machine": r"HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\EdgeUpdate",
    "machine64": r"HKEY_LOCAL_MACHINE\Software\Microsoft\EdgeUpdate",
    "user": r"HKEY_CURRENT_USER\Software\Microsoft\EdgeUpdate",
}

POLICY_ROOTS = {
    "machine": r"HKEY_LOCAL_MACHINE\Software\Policies\Microsoft\Edge\WebView2",
    "user": r"HKEY_CURRENT_USER\Software\Policies\Microsoft\Edge\WebView2",
}


class Install:
    """One registered runtime.

    dll: "runtime" (the stand-in as the client DLL), "loader" (the stand-in
    built as WebView2Loader.dll, which lacks the runtime's entry point) or
    None (the folder without a DLL). folder=False registers a folder that
    does not exist.
    """

    def __init__(self, place, version, channel="stable", dll="runtime", folder=True):
        assert (place in ROOTS or place == "fixed") and channel in CHANNELS
        self.place, self.version, self.channel, self.dll, self.folder = place, version, channel, dll, folder

    def path(self, root):
        """The versioned folder, on the Linux side."""
        return os.path.join(root, "%s-%s" % (self.place, self.channel), self.version)


class Policy:
    """One policy value: `value` a text (REG_SZ; "$root" in it stands for the
    scenario's folder, in Windows form) or an int (REG_DWORD)."""

    def __init__(self, place, setting, name, value):
        assert place in POLICY_ROOTS
        self.place, self.setting, self.name, self.value = place, setting, name, value


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def client_dll_folder(folder):
    return os.path.join(folder, "EBWebView", "x64")


def link_or_copy(source, target):
    """A hard link where the file system allows one: the build's binaries
    are large, and every scenario keeps its folder."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


def place_client(folder, dll):
    """Puts `dll` into `folder` where the runtime keeps its client DLL."""
    target = client_dll_folder(folder)
    os.makedirs(target, exist_ok=True)
    link_or_copy(dll, os.path.join(target, "EmbeddedBrowserWebView.dll"))


def _reg_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _import(wine_run, lines):
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, encoding="utf-16") as f:
        f.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
        path = f.name
    try:
        subprocess.run(["bash", wine_run, "regedit", "/S", windows_path(path)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, WINEDEBUG="-all"), timeout=60)
    finally:
        os.unlink(path)


def _removal():
    return ["[-%s]" % root for root in list(ROOTS.values()) + list(POLICY_ROOTS.values())]


def apply(wine_run, installs, root, runtime_dll, loader_dll, policies=()):
    """Makes `installs` the only runtimes registered and `policies` the only
    policies set; the folders go under `root`."""
    lines = _removal()
    for policy in policies:
        value = ("dword:%08x" % policy.value if isinstance(policy.value, int)
                 else _reg_text(policy.value.replace("$root", windows_path(root))))
        lines += ["", "[%s\\%s]" % (POLICY_ROOTS[policy.place], policy.setting),
                  "%s=%s" % (_reg_text(policy.name), value)]
    for install in installs:
        folder = install.path(root)
        if install.folder:
            os.makedirs(folder, exist_ok=True)
            if install.dll is not None:
                place_client(folder, runtime_dll if install.dll == "runtime" else loader_dll)
        if install.place == "fixed":
            continue
        key = "%s\\ClientState\\%s" % (ROOTS[install.place], CHANNELS[install.channel])
        lines += ["", "[%s]" % key, '"EBWebView"=' + _reg_text(windows_path(folder)),
                  '"pv"=' + _reg_text(install.version)]
    _import(wine_run, lines)


def clear(wine_run, installs, root):
    """Removes every registration and policy, and the folders `installs` made under `root`."""
    _import(wine_run, _removal())
    for install in installs:
        shutil.rmtree(os.path.dirname(install.path(root)), ignore_errors=True)
