#!/usr/bin/env python3
"""Writes the fuzz seeds that are made rather than written by hand.

make_seeds.py --out FOLDER --minisign PATH

FOLDER/<target>/ receives, per target: inputs in the layout the target's
FuzzedDataProvider reads (strings from the front, each ended by a backslash
and one other byte; one-byte choices from the back, the first taken last),
ZIP archives, and minisign public keys with signatures made by a key pair
generated here. The secret key stays in FOLDER/.minisign and never leaves
the build folder.
"""

import argparse
import hashlib
import io
import os
import pathlib
import subprocess
import tempfile
import zipfile

KEY = b"0123456789abcdefghij"


class Layout:
    """One input as FuzzedDataProvider will read it."""

    def __init__(self):
        self.front = b""
        self.choices = []
        self.rest = b""

    def string(self, text):
        self.front += text.replace(b"\\", b"\\\\") + b"\\n"
        return self

    def choice(self, value):
        self.choices.append(value)
        return self

    def remaining(self, data):
        self.rest = data
        return self

    def bytes(self):
        return self.front + self.rest + bytes(reversed(self.choices))


def write(folder, data):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def ipc_endpoint(out):
    # Choice indexes follow the tables in ipc_endpoint.cpp.
    calls = [
        (1, b'{"event":"varnel://resize","target":{"kind":"Any"},"handler":3}'),
        (1, b'{"event":"a","payload":{"x":[1,2]}}'),
        (2, b'{"event":"a","target":{"kind":"Window","label":"main"},"payload":null}'),
        (0, b'{"event":"a","target":{"kind":"AnyLabel","label":"main"},"handler":1}'),
        (3, b'{"code":3}'),
        (4, b""),
        (5, b'{"options":{}}'),
    ]
    for caller in (0, 1):
        for command, body in calls:
            layout = Layout().choice(1).choice(caller).choice(0).choice(command).choice(5)
            layout.choice(0).choice(1).choice(0)              # Content-Type: application/json
            layout.choice(1).choice(1)                        # the invoke key
            layout.choice(2).string(b"varnel://localhost")    # Origin
            layout.choice(3).string(b"7")                     # callback id
            layout.choice(4).string(b"8")                     # error id
            write(out / "fuzz_ipc_endpoint", layout.remaining(body).bytes())
    # Raw bytes, a channel fetch, and a request without headers.
    layout = Layout().choice(1).choice(0).choice(0).choice(4).choice(4)
    layout.choice(1).choice(1).choice(2).string(b"varnel://localhost")
    layout.choice(3).string(b"+1").choice(5).string(b"1")
    write(out / "fuzz_ipc_endpoint", layout.remaining(b"\x00\x01\x02").bytes())
    write(out / "fuzz_ipc_endpoint", Layout().choice(1).choice(0).choice(1).choice(0).choice(0).bytes())


def arg_reader(out):
    cases = [
        ([b"event", b"handler", b"target", b"payload"],
         b'{"event":"x","handler":4294967295,"target":{"kind":"Any"},"payload":null}'),
        ([b"code", b"channel"], b'{"code":-2147483648,"channel":"__CHANNEL__:12"}'),
        ([b"a"], b'{"a":1.5}'),
        ([b"a", b""], b'{"a":"\\u00e9"}'),
        ([b"a"], b"[1,2,3]"),
    ]
    for keys, body in cases:
        layout = Layout().choice(len(keys) - 1)
        for key in keys:
            layout.string(key)
        write(out / "fuzz_arg_reader", layout.choice(0).remaining(body).bytes())
    write(out / "fuzz_arg_reader", Layout().choice(0).string(b"a").choice(1).remaining(b"\x00\xff").bytes())


def events(out):
    cases = [
        (b"varnel://close-requested", b'{"kind":"Window","label":"main"}', b"main", b'{"kind":"WebviewWindow","label":"main"}'),
        (b"\xc3\xa9v\xc3\xa9nement", b'{"kind":"App"}', b"x", b'{"kind":"App"}'),
        (b"a'b", b'{"kind":"AnyLabel","label":"m"}', b"m", b'{"kind":"Webview","label":"m"}'),
        (b"e\xe2\x80\xa8", b'{"kind":"Any"}', b"", b'{"kind":"AnyLabel","label":""}'),
        (b"", b"null", b"main", b'{"kind":"Window"}'),
    ]
    for name, emit, window, listener in cases:
        write(out / "fuzz_events", Layout().string(name).string(emit).string(window).remaining(listener).bytes())


def b64(data):
    import base64
    return base64.b64encode(data)


def minisign(out, tool):
    keys = out / ".minisign"
    keys.mkdir(parents=True, exist_ok=True)
    pub, sec = keys / "fuzz.pub", keys / "fuzz.key"
    if not pub.exists():
        subprocess.run([tool, "-G", "-f", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    package = b"the package\n"
    with tempfile.TemporaryDirectory() as tmp:
        file = pathlib.Path(tmp) / "package"
        file.write_bytes(package)
        signatures = []
        for legacy in (False, True):
            sig = pathlib.Path(tmp) / ("legacy.minisig" if legacy else "package.minisig")
            args = [tool, "-S", "-s", sec, "-m", file, "-x", sig, "-t", "fuzz seed"]
            if legacy:
                args.insert(2, "-l")
            subprocess.run(args, check=True, capture_output=True)
            signatures.append(sig.read_bytes())
    key_file = pub.read_bytes()
    target = out / "fuzz_minisign"
    for sig in signatures:
        write(target, Layout().choice(1).string(key_file).string(sig).remaining(package).bytes())
        write(target, Layout().choice(2).string(b64(key_file)).string(b64(sig)).remaining(package).bytes())
        write(target, Layout().choice(1).string(key_file.replace(b"\n", b"\r\n")).string(sig).remaining(b"other").bytes())
    for text in (b"", b"Zg==", b"Zm8=", b"Zm9v", b"Zm9=", b"Z===", b"Zg", b"Zm9vYg==\n", b64(key_file)):
        write(target, Layout().choice(0).remaining(text).bytes())


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for kind, name, value in entries:
            if kind == "file":
                archive.writestr(name, value)
            elif kind == "dir":
                archive.writestr(zipfile.ZipInfo(name.rstrip("/") + "/"), "")
            elif kind == "link":
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                archive.writestr(info, value)
    return buffer.getvalue()


def zip_archives(out):
    target = out / "fuzz_zip_extract"
    cases = [
        [("file", "setup.exe", b"MZ" + b"\0" * 64)],
        [("dir", "app", b""), ("file", "app/a.txt", b"a"), ("file", "app\\b.txt", b"b")],
        [("file", "a/b/c/d.txt", b"deep"), ("file", "./x", b"x")],
        [("file", "real.txt", b"r"), ("link", "link", "real.txt")],
        [("dir", "d", b""), ("link", "d/up", "../d")],
        [("link", "out", "../../escape")],
        [("link", "l", "sub"), ("file", "l/x", b"through a link")],
        [("file", "../evil", b"e")],
        [("file", "C:/evil", b"e")],
        [],
    ]
    for entries in cases:
        write(target, zip_bytes(entries))
    write(target, zip_bytes([("file", "stored.bin", bytes(range(256)))], zipfile.ZIP_STORED))
    # An entry whose headers claim 3.75 GiB for a thousand bytes.
    forged = bytearray(zip_bytes([("file", "big.bin", b"x" * 1000)]))
    forged[22:26] = (0xF0000000).to_bytes(4, "little")
    central = forged.find(b"PK\x01\x02")
    forged[central + 24:central + 28] = (0xF0000000).to_bytes(4, "little")
    write(target, bytes(forged))


def app_scheme(out):
    target = out / "fuzz_app_scheme"
    for path in (b"", b"/", b"/index.html", b"/themes/Line%20Theme.png?v=1#x", b"/Custom.svg",
                 b"/profile-avatars/Demons/Ky%C5%8Djur%C5%8D.png", b"/.well-known/assetlinks.json",
                 b"/%2e%2e/%2E%2E/etc/passwd", b"/themes\\Line Theme.png", b"/%FF%C0", b"/themes/"):
        write(target, Layout().choice(0).remaining(path).bytes())
    write(target, Layout().choice(1).remaining(b"http://varnel.localhost/index.html").bytes())


def windows_path(out):
    target = out / "fuzz_windows_path"
    cases = [
        [b"C:\\a\\..\\b\\.\\c\\"],
        [b"\\\\?\\UNC\\server\\share\\x\\..\\y", b"z"],
        [b"\\\\.\\pipe\\name", b"..\\..\\a"],
        [b"../a/./b", b"C:", b"\\root", b"d:rel"],
        [b"\\\\server\\share", b"x.tar.gz"],
        [b"..", b"."],
        [b"\\\\?\\C:\\a/b", b"c"],
    ]
    for paths in cases:
        layout = Layout().choice(len(paths) - 1)
        for path in paths:
            layout.string(path)
        write(target, layout.remaining(b".gz").bytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--minisign", required=True)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    ipc_endpoint(args.out)
    arg_reader(args.out)
    events(args.out)
    minisign(args.out, args.minisign)
    zip_archives(args.out)
    app_scheme(args.out)
    windows_path(args.out)


if __name__ == "__main__":
    main()
