#!/usr/bin/env python3
"""The release command end to end, and the installers it makes under Wine.

  release_test.py [options] make             two releases (0.1.0, 0.2.0) of
                                             the stand-in program, with a key
                                             pair made here
  release_test.py [options] artifacts        what they hold, read with our own
                                             manifest reader and verifier
  release_test.py [options] errors           refused invocations
  release_test.py [options] nsis_under_wine  install, update, uninstall
  release_test.py [options] msi_under_wine   install, upgrade, uninstall

The stand-in program (launch_recorder.c) is installed as varnel.exe; when
an installer starts it, it writes the arguments it received to the file
named by VARNEL_LAUNCH_LOG.
"""

from __future__ import annotations

import argparse
import base64
import contextlib
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PRODUCT = "Varnel Release Test"
IDENTIFIER = "net.brimdal.varnel.releasetest"
PUBLISHER = "brimdal"
PASSWORD = "correct horse"
# The code-signing certificate's; blanks and a quote, so that a command line
# that carried it would show.
SIGNING_PASSWORD = "battery 'staple' 42"
# Every character class that could break a manifest or a script on its way:
# quotes, a line feed, a backslash, markup and text beyond ASCII.
NOTES = 'Fixes "quoted" things\nand C:\\paths, </script> and \u00e9\u2028 too'
BASE_URL = "https://downloads.example.test/varnel/releases"
VERSIONS = ("0.1.0", "0.2.0")


class Failure(Exception):
    pass


def expect(condition: bool, message: str) -> None:
    if not condition:
        raise Failure(message)


class Harness:
    def __init__(self, args: argparse.Namespace) -> None:
        self.work = Path(args.work)
        self.release_tool = args.release
        self.base_config = Path(args.config)
        self.check_tool = args.check
        self.recorders = dict(item.split("=", 1) for item in args.recorder)
        self.wine_run = args.wine_run

    # ------------------------------------------------------------ shared

    def out(self, version: str) -> Path:
        return self.work / "out" / version

    def config(self, version: str, key: str = "update") -> Path:
        return self.work / f"{key}-{version}.conf.json"

    def run_release(self, *args: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        full_env = {k: v for k, v in os.environ.items() if not k.startswith(("VARNEL_UPDATE_KEY", "VARNEL_SIGN_"))}
        full_env.update(env or {})
        return subprocess.run([sys.executable, self.release_tool, *args], capture_output=True, text=True,
                              env=full_env, timeout=100)

    def write_config(self, version: str, public_key_file: Path, key: str, identifier: str = IDENTIFIER) -> Path:
        doc = json.loads(self.base_config.read_text(encoding="utf-8"))
        doc["version"] = version
        doc["productName"] = PRODUCT
        doc["identifier"] = identifier
        doc["package"]["companyName"] = PUBLISHER
        doc["facilities"]["updater"]["pubkey"] = base64.b64encode(public_key_file.read_bytes()).decode("ascii")
        path = self.config(version, key)
        path.write_text(json.dumps(doc, indent=2), encoding="utf-8")
        return path

    # ------------------------------------------------------------ make

    def make(self) -> None:
        if self.work.exists():
            shutil.rmtree(self.work)
        keys = self.work / "keys"
        keys.mkdir(parents=True)
        # The update key with a password, the same key without one, and a
        # key pair the configuration does not trust.
        run_ok(["minisign", "-G", "-p", str(keys / "update.pub"), "-s", str(keys / "update.key")],
               stdin=f"{PASSWORD}\n{PASSWORD}\n")
        shutil.copyfile(keys / "update.key", keys / "update-open.key")
        run_ok(["minisign", "-C", "-W", "-s", str(keys / "update-open.key")], stdin=f"{PASSWORD}\n")
        run_ok(["minisign", "-G", "-W", "-p", str(keys / "other.pub"), "-s", str(keys / "other.key")])
        for version in VERSIONS:
            self.write_config(version, keys / "update.pub", "update")
            self.write_config(version, keys / "other.pub", "other")

        signing = self.work / "signing"
        make_signing_material(signing)

        # Every tool the release command starts, as ps would show it: the
        # passwords must be on none of these command lines.
        spy = self.work / "spy"
        spy.mkdir()
        argv_log = self.work / "argv.log"
        for tool in ("openssl", "osslsigncode", "minisign", "makensis", "wixl"):
            real = shutil.which(tool)
            (spy / tool).write_text(f'#!/bin/sh\nprintf "%s\\n" "$0 $*" >> "{argv_log}"\nexec "{real}" "$@"\n')
            (spy / tool).chmod(0o755)
        spied = {"PATH": f"{spy}:{os.environ['PATH']}"}

        # 0.1.0: update key by path with its password, a PKCS#12 certificate
        # by path with its password. 0.2.0: the key's text in the
        # environment, without a password; a PEM certificate and its locked
        # key from the environment, and time stamps from a server.
        started = time.monotonic()
        first = self.run_release("--version", "0.1.0", "--exe", self.recorders["0.1.0-nsis"],
                                 "--msi-exe", self.recorders["0.1.0-msi"],
                                 "--key", str(keys / "update.key"), "--base-url", BASE_URL, "--notes", NOTES,
                                 "--config", str(self.config("0.1.0")), "--out", str(self.out("0.1.0")),
                                 "--sign-cert", str(signing / "codesign.p12"),
                                 env={"VARNEL_UPDATE_KEY_PASSWORD": PASSWORD, "VARNEL_SIGN_PASSWORD": SIGNING_PASSWORD,
                                      **spied})
        middle = time.monotonic()
        notes_file = self.work / "notes.txt"
        notes_file.write_text(NOTES, encoding="utf-8")
        tsa = TimeStampServer(signing)
        try:
            second = self.run_release("--version", "0.2.0", "--exe", self.recorders["0.2.0-nsis"],
                                      "--msi-exe", self.recorders["0.2.0-msi"], "--base-url", BASE_URL + "/",
                                      "--notes-file", str(notes_file), "--config", str(self.config("0.2.0")),
                                      "--out", str(self.out("0.2.0")), "--timestamp-url", tsa.url,
                                      env={"VARNEL_UPDATE_KEY": (keys / "update-open.key").read_text(),
                                           "VARNEL_SIGN_CERT_FILE": str(signing / "codesign.pem"),
                                           "VARNEL_SIGN_KEY_FILE": str(signing / "codesign-locked.key"),
                                           "VARNEL_SIGN_PASSWORD": SIGNING_PASSWORD, **spied})
        finally:
            tsa.close()
        for version, result in (("0.1.0", first), ("0.2.0", second)):
            print(result.stdout, end="")
            expect(result.returncode == 0, f"release {version} failed:\n{result.stdout}{result.stderr}")
            expect("signing with the code-signing certificate CN = Varnel Release Test Publisher" in result.stdout,
                   f"release {version} did not say which certificate signs it")
        # Five signatures each: two programs, the uninstaller, two installers.
        expect(tsa.requests == 5, f"{tsa.requests} time stamps asked for, want 5")
        print(f"release 0.1.0 took {middle - started:.1f} s (password-protected key), "
              f"0.2.0 {time.monotonic() - middle:.1f} s")
        calls = argv_log.read_text()
        expect(calls.count("osslsigncode sign") == 10, f"osslsigncode signed {calls.count('osslsigncode sign')} "
               "files, want 10")
        for secret in (SIGNING_PASSWORD, PASSWORD):
            expect(secret not in calls, "a password was on a command line:\n" + calls)
        # The secret key is nowhere in what is published.
        secret = (keys / "update-open.key").read_text().splitlines()[1]
        for version in VERSIONS:
            for path in self.out(version).iterdir():
                expect(secret.encode() not in path.read_bytes(), f"{path} holds the secret key")

    # ------------------------------------------------------------ artifacts

    def check(self, manifest: Path, artifacts: Path, config: Path) -> tuple[int, dict, dict[str, dict]]:
        result = subprocess.run([self.check_tool, str(manifest), str(artifacts), str(config)], capture_output=True,
                                text=True, timeout=60)
        # Split at line feeds only: the notes hold a U+2028, which
        # splitlines() would take for a line end.
        lines = [json.loads(line) for line in result.stdout.split("\n") if line]
        expect(result.returncode in (0, 1) and len(lines) == 4,
               f"varnel_release_check {manifest}: exit {result.returncode}\n{result.stdout}{result.stderr}")
        return result.returncode, lines[0], {line["kind"]: line for line in lines[1:]}

    def artifacts(self) -> None:
        now = datetime.datetime.now(datetime.timezone.utc)
        for version in VERSIONS:
            out = self.out(version)
            setup, msi = f"varnel-{version}-x64-setup.exe", f"varnel-{version}-x64.msi"
            names = sorted(p.name for p in out.iterdir())
            expect(names == sorted([setup, setup + ".sig", msi, msi + ".sig", "latest.json", "varnel.exe.debug",
                                    "varnel-msi.exe.debug"]), f"{version}: unexpected files {names}")
            setup_bytes = (out / setup).read_bytes()
            pe = int.from_bytes(setup_bytes[0x3C:0x40], "little")
            expect(setup_bytes[:2] == b"MZ" and setup_bytes[pe:pe + 6] == b"PE\0\0\x64\x86",
                   f"{setup} is not a 64-bit Windows program")
            expect((out / msi).read_bytes()[:8] == bytes.fromhex("D0CF11E0A1B11AE1"), f"{msi} is not an MSI")

            for name in (setup, msi):
                lines = (out / (name + ".sig")).read_text(encoding="utf-8").splitlines()
                expect(base64.b64decode(lines[1])[:2] == b"ED", f"{name} is not signed in the prehashed form")
                expect(lines[2] == f"trusted comment: file:{name} version:{version}",
                       f"{name}: trusted comment {lines[2]!r}")

            # Read and verified as the update client would. Regression: a
            # second manifest with one url for every platform led copies the
            # MSI package installed to the NSIS installer.
            expected_files = {
                "latest.json": ("platforms", {"nsis": setup, "msi": msi, "unknown": setup}),
            }
            for manifest, (shape, files) in expected_files.items():
                status, head, kinds = self.check(out / manifest, out, self.config(version))
                expect(status == 0, f"{version}/{manifest} does not verify: {kinds}")
                expect(head["version"] == version and head["notes"] == NOTES and head["shape"] == shape,
                       f"{version}/{manifest}: {head}")
                expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", head["pub_date"]) is not None,
                       f"pub_date {head['pub_date']} is not RFC 3339 in UTC")
                published = datetime.datetime.strptime(head["pub_date"], "%Y-%m-%dT%H:%M:%S%z")
                expect(abs((now - published).total_seconds()) < 3600, f"pub_date {head['pub_date']} is not now")
                for kind, name in files.items():
                    expect(kinds[kind].get("file") == name and kinds[kind].get("verified") is True,
                           f"{version}/{manifest} {kind}: {kinds[kind]}")
                doc = json.loads((out / manifest).read_text(encoding="utf-8"))
                urls = [doc["url"]] if shape == "single" else [e["url"] for e in doc["platforms"].values()]
                expect(all(u.startswith(BASE_URL + "/varnel-") for u in urls), f"{manifest}: URLs {urls}")

            # A key the program does not trust, and a changed byte.
            status, _, kinds = self.check(out / "latest.json", out, self.config(version, "other"))
            expect(status == 1 and all(k.get("error") == "The signature was created with a different key than "
                                       "the one provided" for k in kinds.values()), f"other key: {kinds}")
            with tempfile.TemporaryDirectory() as tampered_text:
                tampered = Path(tampered_text)
                for name in (setup, msi):
                    shutil.copyfile(out / name, tampered / name)
                data = bytearray((tampered / msi).read_bytes())
                data[len(data) // 2] ^= 0x01
                (tampered / msi).write_bytes(data)
                status, _, kinds = self.check(out / "latest.json", tampered, self.config(version))
                expect(status == 1 and kinds["msi"].get("error") == "The signature verification failed"
                       and kinds["nsis"].get("verified") is True, f"tampered package: {kinds}")

            # The debug info stays beside the artifacts, never in a package.
            debug = (out / "varnel.exe.debug").read_bytes()
            expect(b".debug_info" in debug, "varnel.exe.debug has no debug info")
            with tempfile.TemporaryDirectory() as extracted_text:
                run_ok(["msiextract", "-C", extracted_text, str(out / msi)])
                packed = [p for p in Path(extracted_text).rglob("varnel.exe")]
                expect(len(packed) == 1, f"{msi} holds {packed}")
                packed_bytes = packed[0].read_bytes()
                expect(b".debug_info" not in packed_bytes and b".gnu_debuglink" in packed_bytes
                       and len(packed_bytes) < len(debug), f"the program in {msi} is not stripped")
                expect(product_version(packed_bytes) == version, f"the program in {msi} is not {version}")
                expect(b"varnel-package-kind:msi;" in packed_bytes, f"the program in {msi} is not the MSI build")
                self.check_authenticode(version, packed[0], f"the program in {msi}")

            # Authenticode over the installers, and minisign (Debian's own
            # tool here) over the installers as signed.
            for name in (setup, msi):
                self.check_authenticode(version, out / name, name)
                run_ok(["minisign", "-V", "-H", "-q", "-p", str(self.work / "keys" / "update.pub"), "-m",
                        str(out / name), "-x", str(out / (name + ".sig"))])
            print(f"{version}: both shapes verify; other key and changed byte refused; debug info kept apart; "
                  "Authenticode verifies against the test authority")

    def check_authenticode(self, version: str, path: Path, what: str) -> None:
        """The file's Authenticode signature chains to the test's authority
        (and its time stamp to the same authority's time-stamping
        certificate, for 0.2.0) and to no other."""
        signing = self.work / "signing"
        ok, text = authenticode_verify(path, signing / "ca.pem", signing / "ca.pem")
        expect(ok and "Signature verification: ok" in text
               and re.search(r"^\s*Message digest algorithm\s*: SHA256", text, re.M) is not None
               and "Subject: /CN=Varnel Release Test Publisher" in text,
               f"{what}: Authenticode does not verify:\n{text}")
        stamped = "Timestamp Server Signature verification: ok" in text
        expect(stamped == (version == "0.2.0"), f"{what}: time stamp {'present' if stamped else 'missing'}:\n{text}")
        ok, text = authenticode_verify(path, signing / "other-ca.pem", signing / "other-ca.pem")
        expect(not ok, f"{what} verifies against an authority that did not sign it")

    # ------------------------------------------------------------ errors

    def errors(self) -> None:
        keys = self.work / "keys"
        target = self.work / "refused"
        other_exe = self.recorders["0.1.0-nsis"]
        nsis2, msi2 = self.recorders["0.2.0-nsis"], self.recorders["0.2.0-msi"]
        common = ["--base-url", BASE_URL, "--notes", "n", "--out", str(target)]
        ok_key = ["--key", str(keys / "update-open.key")]
        v2 = ["--version", "0.2.0", "--config", str(self.config("0.2.0"))]
        exe2 = ["--exe", nsis2, "--msi-exe", msi2]
        cases = [
            ("no key", v2 + exe2 + common, {}, 1, "no update-signing key"),
            ("missing key file", v2 + exe2 + common + ["--key", str(keys / "absent.key")], {}, 1,
             "cannot read the update-signing key"),
            ("missing key from the environment", v2 + exe2 + common, {"VARNEL_UPDATE_KEY_FILE": str(keys / "absent")},
             1, "from VARNEL_UPDATE_KEY_FILE"),
            ("not a key", v2 + exe2 + common + ["--key", str(self.config("0.2.0"))], {}, 1,
             "is not a minisign secret key"),
            ("password needed", v2 + exe2 + common + ["--key", str(keys / "update.key")], {}, 1,
             "protected by a password"),
            ("wrong password", v2 + exe2 + common + ["--key", str(keys / "update.key")],
             {"VARNEL_UPDATE_KEY_PASSWORD": "wrong"}, 1, "Wrong password"),
            ("key the program does not trust", v2 + exe2 + common + ["--key", str(keys / "other.key")], {}, 1,
             "does not verify with the public key of the configuration"),
            ("missing program", v2 + common + ok_key + ["--exe", str(self.work / "absent.exe"), "--msi-exe", msi2],
             {}, 1, "does not exist"),
            ("not a program", v2 + common + ok_key + ["--exe", str(self.config("0.2.0")), "--msi-exe", msi2], {}, 1,
             "is not a Windows program"),
            ("program of another version", v2 + common + ok_key + ["--exe", other_exe, "--msi-exe", msi2], {}, 1,
             "is version 0.1.0, not 0.2.0"),
            # Regression: without --msi-exe the MSI package held the NSIS
            # build, so its copies asked for the NSIS installer.
            ("no MSI program", v2 + common + ok_key + ["--exe", nsis2], {}, 2, "--exe needs --msi-exe"),
            ("NSIS build as the MSI program", v2 + common + ok_key + ["--exe", nsis2, "--msi-exe", nsis2], {}, 1,
             "is built for the package kind nsis, not msi"),
            ("MSI build as the NSIS program", v2 + common + ok_key + ["--exe", msi2, "--msi-exe", msi2], {}, 1,
             "is built for the package kind msi, not nsis"),
            ("version not in the configuration", ["--version", "0.3.0", "--config", str(self.config("0.2.0"))]
             + exe2 + common + ok_key, {}, 1, "differs from the version 0.2.0"),
            ("version with a pre-release part", ["--version", "0.2.0-rc.1", "--config", str(self.config("0.2.0"))]
             + exe2 + common + ok_key, {}, 1, "is not major.minor.patch"),
            ("version beyond the MSI range", ["--version", "256.0.0", "--config", str(self.config("0.2.0"))]
             + exe2 + common + ok_key, {}, 1, "255.255.65535"),
            ("relative base URL", v2 + exe2 + ok_key + ["--base-url", "releases", "--notes", "n", "--out",
                                                        str(target)], {}, 1, "not an absolute http(s) URL"),
            ("no base URL", v2 + exe2 + ok_key + ["--notes", "n", "--out", str(target)], {}, 2, "--base-url"),
            ("existing output folder", v2 + exe2 + ok_key + ["--base-url", BASE_URL, "--notes", "n", "--out",
                                                             str(self.out("0.2.0"))], {}, 1, "--force"),
        ]
        # Regression: "." and ".." were taken, and the uninstaller's "also
        # delete the data" then removed Local AppData itself or its parent.
        for label, identifier, text in ((".", ".", "is not in reverse-domain form"),
                                        ("..", "..", "is not in reverse-domain form"),
                                        ("one label", "varnel", "is not in reverse-domain form"),
                                        ("empty label", "net..varnel", "is not in reverse-domain form"),
                                        ("path separator", "net.brimdal/..", "is not in reverse-domain form"),
                                        ("device name", "con.example", "Windows device name 'con'")):
            config = self.write_config("0.2.0", keys / "update.pub", f"identifier-{label}", identifier)
            cases.append((f"identifier {label}", ["--version", "0.2.0", "--config", str(config)] + exe2 + common
                          + ok_key, {}, 1, text))
        # Code-signing certificates refused before anything is written.
        signing = self.work / "signing"
        signed = v2 + exe2 + common + ok_key
        password = {"VARNEL_SIGN_PASSWORD": SIGNING_PASSWORD}
        wrong = {"VARNEL_SIGN_PASSWORD": "wrong"}

        def pem(cert: str, key: str | None = None) -> list[str]:
            return ["--sign-cert", str(signing / cert)] + (["--sign-key", str(signing / key)] if key else [])

        cases += [
            ("PKCS#12, wrong password", signed + pem("codesign.p12"), wrong, 1,
             "the password in VARNEL_SIGN_PASSWORD does not open the code-signing certificate"),
            ("PKCS#12, no password", signed + pem("codesign.p12"), {}, 1,
             "is protected by a password: set VARNEL_SIGN_PASSWORD"),
            ("PKCS#12 from the environment, wrong password", signed,
             {"VARNEL_SIGN_PKCS12_BASE64": base64.b64encode((signing / "codesign.p12").read_bytes()).decode(),
              **wrong}, 1, "does not open the code-signing certificate VARNEL_SIGN_PKCS12_BASE64"),
            ("PEM key, wrong password", signed + pem("codesign.pem", "codesign-locked.key"), wrong, 1,
             "does not open the code-signing key"),
            ("expired certificate", signed + pem("expired.p12"), password, 1,
             "the code-signing certificate CN = Varnel Release Test Publisher in"),
            ("expired certificate, as PEM", signed + pem("expired.pem", "codesign.key"), {}, 1, "expired on"),
            ("certificate without the code-signing purpose", signed + pem("server.p12"), password, 1,
             "is not for code signing: its extended key usage (TLS Web Server Authentication) does not name "
             "Code Signing"),
            ("authority's certificate", signed + pem("ca.pem", "ca.key"), {}, 1,
             "extended key usage (none) does not name Code Signing"),
            ("key of another certificate", signed + pem("server.pem", "codesign.key"), {}, 1,
             "the private key does not belong to the certificate"),
            ("PEM certificate without its key", signed + pem("codesign.pem"), {}, 1, "needs its private key"),
            ("PKCS#12 with a key", signed + pem("codesign.p12", "codesign.key"), password, 1,
             "holds its own key"),
            ("not a certificate", signed + ["--sign-cert", str(self.config("0.2.0"))], {}, 1,
             "is neither a PKCS#12 file nor a PEM certificate"),
            ("missing certificate", signed + pem("absent.p12"), {}, 1, "cannot read the code-signing certificate"),
            ("time-stamp server not http", signed + pem("codesign.p12") + ["--timestamp-url", "ftp://tsa.example"],
             password, 1, "is not an absolute http(s) URL"),
            ("time-stamp server without a certificate", signed + ["--timestamp-url", "http://tsa.example"], {}, 1,
             "no code-signing certificate"),
        ]
        failures = []
        for name, args, env, status, text in cases:
            result = self.run_release(*args, env=env)
            if result.returncode != status or text not in result.stderr or target.exists():
                failures.append(f"{name}: exit {result.returncode} (want {status}), stderr {result.stderr!r}, "
                                f"output folder left: {target.exists()}")
        # The refused run into an existing folder left the release there as it was.
        expect(not failures, "\n".join(failures))
        expect((self.out("0.2.0") / "latest.json").is_file(), "a refused run touched an existing release")

        # Without a certificate the release is made unsigned, and says so.
        result = self.run_release(*(v2 + exe2 + common + ok_key))
        expect(result.returncode == 0 and "not Authenticode-signed" in result.stdout,
               f"an unsigned release: exit {result.returncode}\n{result.stdout}{result.stderr}")
        ok, text = authenticode_verify(target / "varnel-0.2.0-x64-setup.exe", signing / "ca.pem")
        expect(not ok and "No signature found" in text, f"the unsigned release's installer:\n{text}")
        shutil.rmtree(target)
        print(f"{len(cases) + 1} passed, 0 failed")

    # ------------------------------------------------------------ Wine

    def wine(self, *args: str, check: bool = True, display: bool = False) -> tuple[int, str]:
        # A program that shows a window gets a virtual display of its own.
        prefix = ["xvfb-run", "-a"] if display else []
        with tempfile.TemporaryFile() as out:
            # Output to a file, not a pipe: the prefix's services, when this
            # program starts them, keep its handles open long after it ends.
            result = subprocess.run([*prefix, "bash", self.wine_run, *args], stdout=out, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            text = out.read().decode("utf-8", errors="replace")
        if check:
            expect(result.returncode == 0, f"wine {' '.join(args)}: exit {result.returncode}\n{text}")
        return result.returncode, text

    def run_command_line(self, line: str, scratch: Path, check: bool = True, display: bool = False) -> int:
        """Runs one Windows command line exactly as written, as the updater's
        ShellExecuteW would pass it (a batch file keeps quotes as they are),
        and returns its exit status."""
        batch = scratch / "run.bat"
        batch.write_bytes(f"@{line}\r\n@exit /b %ERRORLEVEL%\r\n".encode("ascii"))
        return self.wine("cmd", "/c", windows_path(batch), check=check, display=display)[0]

    def start_program(self, program: Path, launch_log: Path, stay_ms: int) -> subprocess.Popen:
        """Starts the installed program, which stays running for stay_ms
        after it has logged its start; returns once it has."""
        env = {**os.environ, "VARNEL_LAUNCH_LOG": windows_path(launch_log), "VARNEL_LAUNCH_STAY_MS": str(stay_ms)}
        process = subprocess.Popen(["bash", self.wine_run, windows_path(program)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: launch_log.exists() and launch_log.read_text(encoding="utf-8").endswith("--end\n"), 30,
                 "the installed program to start")
        return process

    def user_folders(self) -> tuple[Path, Path]:
        local = self.wine("cmd", "/c", "echo", "%LOCALAPPDATA%")[1].strip()
        roaming = self.wine("cmd", "/c", "echo", "%APPDATA%")[1].strip()
        unix = [Path(subprocess.run(["winepath", "-u", p], capture_output=True, text=True,
                                    env={**os.environ, "WINEPREFIX": wine_prefix()}).stdout.strip())
                for p in (local, roaming)]
        expect(all(p.is_dir() for p in unix), f"user folders {local}, {roaming} not found: {unix}")
        return unix[0], unix[1] / "Microsoft" / "Windows" / "Start Menu" / "Programs"

    def registry(self, key: str) -> dict[str, str] | None:
        text = self.wine("reg", "query", key, check=False)[1]
        values = {}
        for line in text.splitlines():
            m = re.match(r"\s+(\S+)\s+REG_\w+\s+(.*?)\s*$", line)
            if m:
                values[m.group(1)] = m.group(2)
        return values or None

    def uninstall_entries(self) -> list[dict[str, str]]:
        """Entries of the list of installed programs that name the product."""
        entries = []
        for root in ("HKCU", "HKLM"):
            base = rf"{root}\Software\Microsoft\Windows\CurrentVersion\Uninstall"
            text = self.wine("reg", "query", base, check=False)[1]
            for key in re.findall(r"^(HKEY_\S+\\Uninstall\\\S+)\s*$", text, re.M):
                values = self.registry(key)
                if values and values.get("DisplayName") == PRODUCT:
                    entries.append({"key": key, **values})
        return entries

    def remove_leftovers(self, local: Path) -> None:
        """Removes what an earlier run that failed half way may have left in
        the prefix: either installer's installation, and the profile."""
        install_dir = local / "Programs" / PRODUCT
        if (install_dir / "uninstall.exe").exists():
            self.wine(windows_path(install_dir / "uninstall.exe"), "/S", check=False)
            wait_for(lambda: not (install_dir / "uninstall.exe").exists(), 30, "the old installation to go")
        for version in reversed(VERSIONS):
            self.wine("msiexec", "/x", windows_path(self.out(version) / f"varnel-{version}-x64.msi"), "/qn",
                      check=False)
        self.wine("reg", "delete", rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{IDENTIFIER}",
                  "/f", check=False)
        shutil.rmtree(install_dir, ignore_errors=True)
        shutil.rmtree(local / IDENTIFIER, ignore_errors=True)
        expect(self.uninstall_entries() == [], f"leftovers of an earlier run: {self.uninstall_entries()}")

    def nsis_under_wine(self) -> None:
        local, start_menu = self.user_folders()
        install_dir = local / "Programs" / PRODUCT
        program = install_dir / "varnel.exe"
        shortcut = start_menu / f"{PRODUCT}.lnk"
        profile = local / IDENTIFIER
        key = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{IDENTIFIER}"
        self.remove_leftovers(local)

        with tempfile.TemporaryDirectory(dir=self.work) as scratch_text:
            scratch = Path(scratch_text)
            launch_log = scratch / "launch.log"
            os.environ["VARNEL_LAUNCH_LOG"] = windows_path(launch_log)

            # A first installation, silent.
            setup1 = self.out("0.1.0") / "varnel-0.1.0-x64-setup.exe"
            self.run_command_line(f'"{windows_path(setup1)}" /S', scratch)
            expect(program.is_file() and product_version(program.read_bytes()) == "0.1.0",
                   f"{program} is not the 0.1.0 program")
            expect(b".debug_info" not in program.read_bytes(), "the installed program carries debug info")
            # The uninstaller is written at install time; it keeps the
            # signature made when the installer was built.
            for installed in (program, install_dir / "uninstall.exe"):
                self.check_authenticode("0.1.0", installed, f"the installed {installed.name}")
            expect(shortcut.is_file(), f"no Start-menu shortcut {shortcut}")
            values = self.registry(key)
            expect(values is not None, f"no uninstall key {key}")
            uninstaller = windows_path_in_prefix(install_dir / "uninstall.exe")
            for name, value in (("DisplayName", PRODUCT), ("DisplayVersion", "0.1.0"), ("Publisher", PUBLISHER),
                                ("UninstallString", f'"{uninstaller}"')):
                expect(values.get(name) == value, f"{name} is {values.get(name)!r}, want {value!r}")
            expect(not launch_log.exists(), "the program started without /R")

            # Regression: the other installer could take the copy over,
            # leaving two installers registered for one folder. The MSI
            # package refuses the NSIS installer's copy and changes nothing.
            msi2 = self.out("0.2.0") / "varnel-0.2.0-x64.msi"
            status = self.run_command_line(f"msiexec /i {windows_path(msi2)} /qn", scratch, check=False)
            expect(status != 0, "the MSI package installed over the NSIS installer's copy")
            expect(product_version(program.read_bytes()) == "0.1.0", "the refused MSI package changed the program")
            entries = self.uninstall_entries()
            expect([e.get("DisplayVersion") for e in entries] == ["0.1.0"] and entries[0]["key"].endswith(IDENTIFIER),
                   f"the refused MSI package changed the registrations: {entries}")

            # The user's data, as the web view keeps it.
            (profile / "EBWebView" / "Default").mkdir(parents=True)
            marker = profile / "EBWebView" / "Default" / "Cookies"
            marker.write_text("the user's session")

            # A plain install while the program runs changes nothing and
            # says so in its exit status.
            setup2 = self.out("0.2.0") / "varnel-0.2.0-x64-setup.exe"
            running = self.start_program(program, scratch / "running-1.log", stay_ms=3000)
            status = self.run_command_line(f'"{windows_path(setup2)}" /S', scratch, check=False)
            expect(status == 2, f"an install over the running program ended with {status}, want 2")
            expect(product_version(program.read_bytes()) == "0.1.0", "an install replaced a running program")
            running.wait(timeout=60)

            # The update hand-off: the old program is still ending when the
            # installer starts, so the installer waits for it. The launch
            # arguments come after /ARGS escaped by the updater's NSIS rule,
            # and a switch among them ("/silent", "/S") is the program's, not
            # the installer's.
            launch_args = ['--flag', 'a b', '/silent', '/S', '', 'say "hi"', 'C:\\my dir\\']
            escaped = '--flag "a b" "/silent" "/S" "" "say \\"hi\\"" "C:\\my dir\\\\"'
            running = self.start_program(program, scratch / "running-2.log", stay_ms=2000)
            self.run_command_line(f'"{windows_path(setup2)}" /S /R /UPDATE /ARGS {escaped}', scratch)
            # Wine refuses to write a running program as Windows does: the
            # new program is there only if the installer waited.
            running.wait(timeout=60)
            expect(product_version(program.read_bytes()) == "0.2.0", "the update did not replace the program")
            expect(self.registry(key).get("DisplayVersion") == "0.2.0", "the uninstall key still names 0.1.0")
            for installed in (program, install_dir / "uninstall.exe"):
                self.check_authenticode("0.2.0", installed, f"the updated {installed.name}")
            expect(marker.read_text() == "the user's session", "the update touched the user's data")
            wait_for(lambda: launch_log.exists() and launch_log.read_text(encoding="utf-8").endswith("--end\n"), 30,
                     "the program to be started again")
            launched = launch_log.read_text(encoding="utf-8").split("\n")[:-2]
            expect(launched == launch_args, f"started again with {launched}, want {launch_args}")

            # The hand-off of this application's install mode, passive: the
            # installer shows its progress on a display and asks nothing, so
            # it ends by itself and starts the program again.
            launch_log.unlink()
            self.run_command_line(f'"{windows_path(setup2)}" /P /R /UPDATE /ARGS --after-passive', scratch,
                                  display=True)
            wait_for(lambda: launch_log.exists() and launch_log.read_text(encoding="utf-8").endswith("--end\n"), 30,
                     "the program to be started again after the passive update")
            launched = launch_log.read_text(encoding="utf-8").split("\n")[:-2]
            expect(launched == ["--after-passive"], f"started again with {launched} after the passive update")
            expect(marker.exists(), "the passive update touched the user's data")

            # A silent uninstall removes the program and keeps the user's data.
            # The uninstaller copies itself to the temporary folder and runs
            # from there, so its effects are waited for.
            self.wine(windows_path(install_dir / "uninstall.exe"), "/S")
            wait_for(lambda: not install_dir.exists(), 30, "the uninstaller to remove the program")
            wait_for(lambda: self.registry(key) is None, 30, "the uninstaller to remove its key")
            expect(not shortcut.exists(), "the shortcut is still there")
            expect(marker.exists(), "a silent uninstall deleted the user's data")
        shutil.rmtree(profile, ignore_errors=True)
        print("install, update with restart and arguments, uninstall: as expected")

    def msi_under_wine(self) -> None:
        local, start_menu = self.user_folders()
        install_dir = local / "Programs" / PRODUCT
        program = install_dir / "varnel.exe"
        shortcut = start_menu / f"{PRODUCT}.lnk"
        profile = local / IDENTIFIER
        msi1 = self.out("0.1.0") / "varnel-0.1.0-x64.msi"
        msi2 = self.out("0.2.0") / "varnel-0.2.0-x64.msi"
        self.remove_leftovers(local)

        with tempfile.TemporaryDirectory(dir=self.work) as scratch_text:
            scratch = Path(scratch_text)
            launch_log = scratch / "launch.log"
            os.environ["VARNEL_LAUNCH_LOG"] = windows_path(launch_log)

            self.run_command_line(f"msiexec /i {windows_path(msi1)} /qn", scratch)
            expect(program.is_file() and product_version(program.read_bytes()) == "0.1.0",
                   f"{program} is not the 0.1.0 program")
            expect(shortcut.is_file(), f"no Start-menu shortcut {shortcut}")
            entries = self.uninstall_entries()
            expect([e.get("DisplayVersion") for e in entries] == ["0.1.0"] and entries[0].get("Publisher") == PUBLISHER,
                   f"installed programs list: {entries}")
            expect(not launch_log.exists(), "the program started without AUTOLAUNCHAPP")

            # Regression: the NSIS installer updated the MSI package's copy,
            # and after msiexec /x its uninstall entry stayed with only its
            # uninstaller. It now refuses the folder with exit code 3.
            setup2 = self.out("0.2.0") / "varnel-0.2.0-x64-setup.exe"
            for line in (f'"{windows_path(setup2)}" /S', f'"{windows_path(setup2)}" /S /R /UPDATE /ARGS --x'):
                status = self.run_command_line(line, scratch, check=False)
                expect(status == 3, f"{line}: the NSIS installer over the MSI package's copy ended with {status}")
            expect(product_version(program.read_bytes()) == "0.1.0", "the refused NSIS installer changed the program")
            expect(self.registry(rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{IDENTIFIER}") is None,
                   "the refused NSIS installer registered itself")
            expect(not (install_dir / "uninstall.exe").exists(), "the refused NSIS installer left its uninstaller")
            expect(not launch_log.exists(), "the refused NSIS installer started the program")

            (profile / "EBWebView").mkdir(parents=True)
            marker = profile / "EBWebView" / "Local State"
            marker.write_text("the user's settings")

            # The update hand-off's command line for an MSI. Wine's msiexec
            # drops the doubled quotes Windows' msiexec keeps inside a
            # property value, so the arguments here have none to keep.
            self.run_command_line(f"msiexec /i {windows_path(msi2)} /passive /promptrestart AUTOLAUNCHAPP=True "
                                  'LAUNCHAPPARGS="--flag --mode=fast"', scratch)
            expect(product_version(program.read_bytes()) == "0.2.0", "the upgrade did not replace the program")
            entries = self.uninstall_entries()
            expect([e.get("DisplayVersion") for e in entries] == ["0.2.0"],
                   f"the upgrade left the older version registered: {entries}")
            expect(marker.read_text() == "the user's settings", "the upgrade touched the user's data")
            wait_for(lambda: launch_log.exists() and launch_log.read_text(encoding="utf-8").endswith("--end\n"), 30,
                     "the program to be started")
            launched = launch_log.read_text(encoding="utf-8").split("\n")[:-2]
            expect(launched == ["--flag", "--mode=fast"], f"started with {launched}")

            # An older package over a newer one is refused and changes nothing.
            status = self.run_command_line(f"msiexec /i {windows_path(msi1)} /qn", scratch, check=False)
            expect(status != 0, "the older package installed over the newer one")
            expect(product_version(program.read_bytes()) == "0.2.0", "the refused downgrade changed the program")
            expect([e.get("DisplayVersion") for e in self.uninstall_entries()] == ["0.2.0"],
                   "the refused downgrade changed the registration")

            self.run_command_line(f"msiexec /x {windows_path(msi2)} /qn", scratch)
            expect(not program.exists() and not shortcut.exists(), "the uninstall left the program or its shortcut")
            expect(self.uninstall_entries() == [], "the uninstall left the product registered")
            expect(marker.exists(), "the uninstall deleted the user's data")
        shutil.rmtree(profile, ignore_errors=True)
        print("install, major upgrade with launch, refused downgrade, uninstall: as expected")


# ---------------------------------------------------------------- helpers


def make_signing_material(root: Path) -> None:
    """A certificate authority of the test's own and the certificates the
    release command is given: good ones as PKCS#12 and as a PEM pair (both
    with SIGNING_PASSWORD), and the ones it must refuse."""
    root.mkdir(parents=True)

    def openssl(*argv: str) -> None:
        run_ok(["openssl", *argv])

    def issue(name: str, extensions: str, days: str = "2", subject: str = "/CN=Varnel Release Test Publisher",
              key_from: str | None = None) -> None:
        key = root / f"{key_from or name}.key"
        if key_from is None:
            openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(key))
        (root / f"{name}.ext").write_text(extensions)
        openssl("req", "-new", "-key", str(key), "-subj", subject, "-out", str(root / f"{name}.csr"))
        openssl("x509", "-req", "-in", str(root / f"{name}.csr"), "-CA", str(root / "ca.pem"), "-CAkey",
                str(root / "ca.key"), "-CAcreateserial", "-days", days, "-sha256", "-extfile",
                str(root / f"{name}.ext"), "-out", str(root / f"{name}.pem"))

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(root / "ca.key"), "-out",
            str(root / "ca.pem"), "-days", "2", "-subj", "/CN=Varnel Release Test CA", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    code_signing = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
    issue("codesign", code_signing)
    # "-days -1" ends its validity a day before it begins: expired.
    issue("expired", code_signing, days="-1", key_from="codesign")
    issue("server", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n",
          subject="/CN=downloads.example.test")
    issue("tsa", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
          "extendedKeyUsage=critical,timeStamping\n", subject="/CN=Varnel Release Test TSA")
    env = {**os.environ, "PW": SIGNING_PASSWORD}
    for name, key in (("codesign", "codesign"), ("expired", "codesign"), ("server", "server")):
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(root / f"{key}.key"), "-in",
                        str(root / f"{name}.pem"), "-certfile", str(root / "ca.pem"), "-out",
                        str(root / f"{name}.p12"), "-passout", "env:PW"], env=env, check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", str(root / "codesign.key"), "-aes256", "-out",
                    str(root / "codesign-locked.key"), "-passout", "env:PW"], env=env, check=True,
                   capture_output=True)
    # Another authority, which signed none of them.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(root / "other-ca.key"), "-out",
            str(root / "other-ca.pem"), "-days", "2", "-subj", "/CN=Some Other CA")


def authenticode_verify(path: Path, ca: Path, tsa_ca: Path | None = None) -> tuple[bool, str]:
    argv = ["osslsigncode", "verify", "-CAfile", str(ca)]
    if tsa_ca:
        argv += ["-TSA-CAfile", str(tsa_ca)]
    result = subprocess.run([*argv, "-in", str(path)], capture_output=True, text=True, timeout=60)
    return result.returncode == 0, result.stdout + result.stderr


class TimeStampServer:
    """An RFC 3161 time-stamp server on the loopback interface, answering
    with openssl ts and the test authority's time-stamping certificate."""

    def __init__(self, root: Path) -> None:
        import http.server
        import threading
        self.root = root
        (root / "tsa.serial").write_text("01\n")
        (root / "tsa.cnf").write_text(
            "[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\n"
            f"serial = {root / 'tsa.serial'}\nsigner_cert = {root / 'tsa.pem'}\ncerts = {root / 'ca.pem'}\n"
            f"signer_key = {root / 'tsa.key'}\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha256, sha384, sha512\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
            "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
        self.requests = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self) -> None:  # noqa: N802 (the library's name)
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with tempfile.TemporaryDirectory() as scratch_text:
                    query, reply = Path(scratch_text) / "q.tsq", Path(scratch_text) / "r.tsr"
                    query.write_bytes(body)
                    result = subprocess.run(["openssl", "ts", "-reply", "-config", str(server.root / "tsa.cnf"),
                                             "-queryfile", str(query), "-out", str(reply)], capture_output=True)
                    answer = reply.read_bytes() if result.returncode == 0 else b""
                server.requests += 1
                self.send_response(200 if answer else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args) -> None:
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()


def run_ok(argv: list[str], stdin: str = "") -> None:
    result = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=60)
    expect(result.returncode == 0, f"{' '.join(argv)}: exit {result.returncode}\n{result.stdout}{result.stderr}")


def product_version(data: bytes) -> str | None:
    """The value of the version block's ProductVersion entry: a copy of the
    name counts only as the key of a String entry (a 32-bit aligned header
    of type 1 whose value length matches)."""
    key = "ProductVersion".encode("utf-16-le") + b"\0\0"
    for found in re.finditer(re.escape(key), data):
        header = found.start() - 6
        if header < 0 or header % 4:
            continue
        value_chars, kind = int.from_bytes(data[header + 2:header + 4], "little"), data[header + 4]
        at = found.end() + (-found.end()) % 4
        end = at
        while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        if kind == 1 and value_chars == (end - at) // 2 + 1:
            return data[at:end].decode("utf-16-le")
    return None


def wine_prefix() -> str:
    return os.environ["VARNEL_WINEPREFIX"]


@contextlib.contextmanager
def wine_prefix_of_our_own(wine_run: str):
    """A Wine prefix beside the test suite's (VARNEL_WINEPREFIX, else
    wine-run.sh's default) with "-release" added: installing programs there
    touches no other suite's registry or user folders, and its server can
    be taken down and up freely. The server is started the way the Windows
    suite's run starts it, with its services on a display of their own, so
    that the passive installer's window has a desktop to show on."""
    base = os.environ.get("VARNEL_WINEPREFIX", "/var/cache/varnel/wine")
    os.environ["VARNEL_WINEPREFIX"] = base + "-release"
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    # A server left by an earlier run may hold services without a display.
    subprocess.run(["bash", wine_run, "--server-down"], timeout=60, **quiet)
    subprocess.run(["bash", wine_run, "--server-up"], timeout=300, check=True, **quiet)
    try:
        yield
    finally:
        subprocess.run(["bash", wine_run, "--server-down"], timeout=60, **quiet)


def windows_path(path: Path) -> str:
    # Wine maps the Unix root to drive Z:.
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def windows_path_in_prefix(path: Path) -> str:
    """The C: path Windows programs see for a file inside the prefix."""
    drive_c = Path(wine_prefix()) / "drive_c"
    relative = Path(os.path.realpath(path)).relative_to(os.path.realpath(drive_c))
    return "C:\\" + str(relative).replace("/", "\\")


def wait_for(condition, timeout_s: float, what: str) -> None:
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout_s} s waiting for {what}")
        time.sleep(0.1)


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--work", required=True)
    p.add_argument("--release", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--check", required=True)
    p.add_argument("--recorder", action="append", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("case", choices=["make", "artifacts", "errors", "nsis_under_wine", "msi_under_wine"])
    args = p.parse_args()
    harness = Harness(args)
    try:
        if args.case.endswith("_under_wine"):
            with wine_prefix_of_our_own(args.wine_run):
                getattr(harness, args.case)()
        else:
            getattr(harness, args.case)()
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
