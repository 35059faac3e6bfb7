#!/usr/bin/env python3
"""Makes a release of the Windows program: installers, signatures, manifest.

Given a version, a built varnel.exe (or a build of its own), the
update-signing secret key, the base URL the files will be published under
and the release notes, it

  1. keeps the unstripped program beside the artifacts (varnel.exe.debug)
     and strips the copy that goes into the installers;
  2. builds the NSIS installer (packaging/nsis/installer.nsi, makensis) and
     the MSI package (packaging/wix/main.wxs, wixl);
  3. with a code-signing certificate, signs the stripped programs, the NSIS
     installer, its uninstaller and the MSI package with Authenticode
     (osslsigncode, SHA-256, an RFC 3161 time stamp when a server is given);
     without one it says so and leaves them unsigned;
  4. signs both installers, as they finally are, with minisign in its
     prehashed form and checks each signature against the public key of the
     configuration document, so a release signed with the wrong key never
     leaves this command;
  5. writes the update manifest, latest.json, with a "platforms" map that
     sends each package kind to its own installer (the manifest shape with
     one url for every platform cannot: it would lead MSI-installed copies
     to the NSIS installer, and two installers would manage one folder);
  6. prints the artifacts with their sizes and the time taken.

The product name, publisher and identifier come from the configuration
document (src/varnel.conf.json, or VARNEL_CONFIG_FILE, or --config), whose
version must be the version released: it is the version the program reports
to the update server, so a mismatch would offer the same update forever.

The secret key is read from --key, VARNEL_UPDATE_KEY_FILE (a path) or
VARNEL_UPDATE_KEY (the key file's text, for CI secrets); its password, if it
has one, from VARNEL_UPDATE_KEY_PASSWORD. Nothing secret is written into the
output folder.

The code-signing certificate is read from --sign-cert or
VARNEL_SIGN_CERT_FILE: a PKCS#12 file, or a PEM certificate (chain) whose
PEM private key comes from --sign-key or VARNEL_SIGN_KEY_FILE; or, for CI
secrets, VARNEL_SIGN_PKCS12_BASE64 (a PKCS#12 file in base64). The password
of the PKCS#12 file or of the key comes from VARNEL_SIGN_PASSWORD only: it
reaches openssl as "env:" and osslsigncode through a pipe, never on a
command line. The time-stamp server: --timestamp-url or
VARNEL_SIGN_TIMESTAMP_URL. The certificate is checked before anything is
written: the password opens it, the key belongs to it, it is valid now, and
it is meant for code signing.

Exit status: 0 on success, 1 when the release failed, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
NSIS_SCRIPT = REPO / "packaging" / "nsis" / "installer.nsi"
WIX_SOURCE = REPO / "packaging" / "wix" / "main.wxs"
ICON = REPO / "icons" / "icon.ico"

# The tools each step needs and the Debian package that brings them.
TOOLS = {
    "makensis": "nsis",
    "wixl": "wixl",
    "minisign": "minisign",
    "x86_64-w64-mingw32-strip": "binutils-mingw-w64-x86-64",
    "x86_64-w64-mingw32-objcopy": "binutils-mingw-w64-x86-64",
}
# Needed only when a code-signing certificate is given.
SIGNING_TOOLS = {
    "osslsigncode": "osslsigncode",
    "openssl": "openssl",
}

PASSWORD_VARIABLE = "VARNEL_SIGN_PASSWORD"

# The platform keys the update client looks up: target-arch-kind first,
# then target-arch (which an unknown package kind reads too).
PLATFORM = "windows-x86_64"


class ReleaseError(Exception):
    """A failure the user can act on; its text is the whole message."""


@dataclass(frozen=True)
class Product:
    name: str
    version: str
    publisher: str
    identifier: str
    package_name: str
    pubkey_file_text: str  # the decoded public-key file of the configuration


def log(text: str) -> None:
    print(f"release: {text}", flush=True)


# ---------------------------------------------------------------- inputs


def read_config(path: Path) -> Product:
    try:
        doc = json.loads(path.read_text(encoding="utf-8"))
    except OSError as e:
        raise ReleaseError(f"cannot read the configuration document {path}: {e.strerror}") from e
    except json.JSONDecodeError as e:
        raise ReleaseError(f"the configuration document {path} is not JSON: {e}") from e

    def field(*keys: str) -> str:
        value = doc
        for key in keys:
            if not isinstance(value, dict) or key not in value:
                raise ReleaseError(f"{path} has no {'.'.join(keys)}")
            value = value[key]
        if not isinstance(value, str) or not value:
            raise ReleaseError(f"{'.'.join(keys)} in {path} must be a non-empty string")
        return value

    product = Product(
        name=field("productName"),
        version=field("version"),
        publisher=field("package", "companyName"),
        identifier=field("identifier"),
        package_name=field("package", "name"),
        pubkey_file_text="",
    )
    pubkey = field("facilities", "updater", "pubkey")
    try:
        pubkey_text = base64.b64decode(pubkey, validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError) as e:
        raise ReleaseError(f"facilities.updater.pubkey in {path} is not base64 of a minisign public-key file") from e
    # The identifier names the profile folder in Local AppData that the
    # uninstaller deletes with everything in it when the user asks: "." or
    # ".." would make that Local AppData itself or its parent. Only the
    # reverse-domain form passes (the configure step checks the same,
    # cmake/VarnelIdentifier.cmake).
    label = r"[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
    if not re.fullmatch(rf"{label}(?:\.{label})+", product.identifier, re.ASCII):
        raise ReleaseError(f"identifier '{product.identifier}' in {path} is not in reverse-domain form (two or more "
                           "labels of letters, digits and hyphens, joined by dots, as in net.brimdal.varnel)")
    first = product.identifier.split(".", 1)[0].lower()
    if re.fullmatch(r"con|prn|aux|nul|com[0-9]|lpt[0-9]", first):
        raise ReleaseError(f"identifier '{product.identifier}' in {path} begins with the Windows device name "
                           f"'{first}'")
    # Quotes and backslashes would end the installer scripts' strings early;
    # path separators and the like have no place in a folder or file name.
    for label, text in (("productName", product.name), ("package.companyName", product.publisher),
                        ("identifier", product.identifier), ("package.name", product.package_name)):
        if re.search(r'["\\/:*?<>|$`\x00-\x1f]', text):
            raise ReleaseError(f"{label} '{text}' in {path} holds a character an installer cannot carry")
    return Product(**{**product.__dict__, "pubkey_file_text": pubkey_text})


def check_version(version: str, product: Product, config: Path) -> None:
    m = re.fullmatch(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)", version)
    if not m:
        raise ReleaseError(f"version '{version}' is not major.minor.patch (the Windows version block and the MSI "
                           "product version have no room for a pre-release or build part)")
    major, minor, patch = (int(p) for p in m.groups())
    # Windows Installer compares at most 255.255.65535.
    if major > 255 or minor > 255 or patch > 65535:
        raise ReleaseError(f"version '{version}' is beyond 255.255.65535, the largest an MSI package can carry")
    if version != product.version:
        raise ReleaseError(f"version {version} differs from the version {product.version} in {config}; the program "
                           "reports that one to the update server, so set it there and build again")


def exe_product_version(path: Path) -> str | None:
    """ProductVersion from the program's version block, or None.

    The name alone is not enough to find it: a program's own code may hold
    the same UTF-16 text (varnel.exe's WebView2 loader asks runtime DLLs for
    "\\StringFileInfo\\...\\ProductVersion"). Only a copy that is the key of a
    String entry counts: at a 32-bit boundary behind its header (length,
    value length, type 1 for text), with a value of exactly that length."""
    data = path.read_bytes()
    key = "ProductVersion".encode("utf-16-le") + b"\0\0"
    at = data.find(key)
    while at >= 0:
        header = at - 6
        if header >= 0 and header % 4 == 0:
            value_chars = int.from_bytes(data[header + 2:header + 4], "little")
            kind = int.from_bytes(data[header + 4:header + 6], "little")
            # The value starts at the next 32-bit boundary; the block itself
            # is 32-bit aligned in the resource section, and so in the file.
            start = at + len(key)
            start += (-start) % 4
            end = start
            while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
                end += 2
            if kind == 1 and value_chars == (end - start) // 2 + 1:
                return data[start:end].decode("utf-16-le", errors="replace")
        at = data.find(key, at + 2)
    return None


def exe_package_kind(data: bytes) -> str | None:
    """The package kind the program was built for, from the mark
    src/update/bundle_type.cpp puts into it, or None."""
    m = re.search(rb"varnel-package-kind:([a-z]+);", data)
    return m.group(1).decode("ascii") if m else None


def check_exe(path: Path, version: str, label: str, kind: str) -> None:
    if not path.is_file():
        raise ReleaseError(f"{label} {path} does not exist (build it with `cmake --build --preset windows`, or "
                           "pass --build)")
    head = path.read_bytes()[:2]
    if head != b"MZ":
        raise ReleaseError(f"{label} {path} is not a Windows program")
    found = exe_product_version(path)
    if found is None:
        raise ReleaseError(f"{label} {path} has no version block with a ProductVersion")
    if found != version:
        raise ReleaseError(f"{label} {path} is version {found}, not {version}")
    # A copy reports its kind to the update server and gets the installer of
    # that kind: packed into the other installer, it would be updated by the
    # wrong one.
    found_kind = exe_package_kind(path.read_bytes())
    if found_kind != kind:
        built = f"is built for the package kind {found_kind}" if found_kind else "carries no package-kind mark"
        raise ReleaseError(f"{label} {path} {built}, not {kind} (build it with -DVARNEL_PACKAGE_KIND={kind})")


def secret_key(args: argparse.Namespace, work: Path) -> Path:
    """The secret key file, checked to be a minisign secret key that can be
    opened with what we were given."""
    if args.key:
        path = Path(args.key)
        source = "--key"
    elif os.environ.get("VARNEL_UPDATE_KEY_FILE"):
        path = Path(os.environ["VARNEL_UPDATE_KEY_FILE"])
        source = "VARNEL_UPDATE_KEY_FILE"
    elif os.environ.get("VARNEL_UPDATE_KEY"):
        # Written only into the private work folder, which goes at the end.
        path = work / "update.key"
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(os.environ["VARNEL_UPDATE_KEY"])
        source = "VARNEL_UPDATE_KEY"
    else:
        raise ReleaseError("no update-signing key: pass --key PATH or set VARNEL_UPDATE_KEY_FILE (a path) or "
                           "VARNEL_UPDATE_KEY (the key file's text)")
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as e:
        raise ReleaseError(f"cannot read the update-signing key {path} (from {source}): {e.strerror}") from e
    except UnicodeDecodeError as e:
        raise ReleaseError(f"the update-signing key {path} (from {source}) is not a minisign secret key") from e
    try:
        raw = base64.b64decode(lines[1], validate=True) if len(lines) >= 2 else b""
    except ValueError:
        raw = b""
    # sig_alg "Ed", kdf_alg ("Sc" or zeros), chk_alg "B2", then 150 more bytes.
    if len(raw) != 158 or raw[:2] != b"Ed" or raw[4:6] != b"B2":
        raise ReleaseError(f"the update-signing key {path} (from {source}) is not a minisign secret key")
    encrypted = raw[2:4] != b"\0\0"
    if encrypted and "VARNEL_UPDATE_KEY_PASSWORD" not in os.environ:
        raise ReleaseError(f"the update-signing key {path} is protected by a password: set "
                           "VARNEL_UPDATE_KEY_PASSWORD")
    return path


def check_tools() -> None:
    missing = [f"{tool} (Debian package {package})" for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if missing:
        raise ReleaseError("missing tools: " + ", ".join(missing) + "; run scripts/install-deps.sh")


def run(argv: list[str], what: str, *, cwd: Path | None = None, stdin: str | None = None,
        env: dict[str, str] | None = None) -> None:
    result = subprocess.run(argv, cwd=cwd, input=stdin if stdin is not None else "", text=True,
                            capture_output=True, env=env)
    if result.returncode != 0:
        output = (result.stdout + result.stderr).strip()
        raise ReleaseError(f"{what} failed (exit {result.returncode}):\n{output}")


# ---------------------------------------------------------------- Authenticode


@dataclass(frozen=True)
class CodeSigning:
    """A checked code-signing certificate: a PKCS#12 file, or a PEM
    certificate with its key. Its password stays in the environment."""

    pkcs12: str | None
    cert: str | None
    key: str | None
    timestamp_url: str | None
    subject: str
    not_after: str


def password_given() -> bool:
    return PASSWORD_VARIABLE in os.environ


def openssl(argv: list[str], stdin: bytes = b"") -> subprocess.CompletedProcess:
    # The password reaches openssl as "env:NAME", so that no command line
    # shown by ps holds it.
    return subprocess.run(["openssl", *argv], input=stdin, capture_output=True)


def passin() -> list[str]:
    return ["-passin", f"env:{PASSWORD_VARIABLE}" if password_given() else "pass:"]


def openssl_text(result: subprocess.CompletedProcess) -> str:
    lines = [line for line in result.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    return "; ".join(lines[:3])


def is_wrong_password(result: subprocess.CompletedProcess) -> bool:
    text = result.stderr.decode("utf-8", "replace").lower()
    return any(mark in text for mark in ("mac verify failure", "bad decrypt", "invalid password",
                                        "maybe wrong password", "unable to load key", "wrong password"))


def wrong_password(what: str) -> ReleaseError:
    if password_given():
        return ReleaseError(f"the password in {PASSWORD_VARIABLE} does not open {what}")
    return ReleaseError(f"{what} is protected by a password: set {PASSWORD_VARIABLE}")


def public_key_of_cert(cert_pem: bytes, what: str) -> bytes:
    result = openssl(["x509", "-noout", "-pubkey"], cert_pem)
    if result.returncode != 0:
        raise ReleaseError(f"cannot read the certificate in {what}: {openssl_text(result)}")
    return result.stdout


def check_certificate(cert_pem: bytes, what: str) -> tuple[str, str]:
    """Refuses a certificate Windows would not take for signing programs
    today; returns its subject and end date."""
    result = openssl(["x509", "-noout", "-subject", "-startdate", "-enddate", "-nameopt", "oneline",
                      "-ext", "keyUsage,extendedKeyUsage"], cert_pem)
    if result.returncode != 0:
        raise ReleaseError(f"cannot read the certificate in {what}: {openssl_text(result)}")
    text = result.stdout.decode("utf-8", "replace")
    fields = dict(line.split("=", 1) for line in text.splitlines() if re.match(r"^(subject|notBefore|notAfter)=",
                                                                               line))
    subject = fields.get("subject", "?").strip()

    def when(name: str) -> datetime.datetime:
        try:
            return datetime.datetime.strptime(fields[name].strip(), "%b %d %H:%M:%S %Y %Z").replace(
                tzinfo=datetime.timezone.utc)
        except (KeyError, ValueError) as e:
            raise ReleaseError(f"cannot read the validity of the certificate in {what}") from e

    now = datetime.datetime.now(datetime.timezone.utc)
    not_before, not_after = when("notBefore"), when("notAfter")
    if now > not_after:
        raise ReleaseError(f"the code-signing certificate {subject} in {what} expired on "
                           f"{not_after:%Y-%m-%d %H:%M} UTC")
    if now < not_before:
        raise ReleaseError(f"the code-signing certificate {subject} in {what} is not valid before "
                           f"{not_before:%Y-%m-%d %H:%M} UTC")

    def extension(title: str) -> list[str] | None:
        lines = text.splitlines()
        for i, line in enumerate(lines):
            if line.startswith(f"X509v3 {title}:"):
                return [v.strip() for v in lines[i + 1].split(",")] if i + 1 < len(lines) else []
        return None

    # Windows takes a certificate without an extended key usage for any
    # purpose; a signing certificate worth its price names code signing,
    # and one that does not is most likely the wrong file (a TLS server's).
    purposes = extension("Extended Key Usage")
    if purposes is None or "Code Signing" not in purposes:
        named = ", ".join(purposes) if purposes else "none"
        raise ReleaseError(f"the certificate {subject} in {what} is not for code signing: its extended key usage "
                           f"({named}) does not name Code Signing")
    usage = extension("Key Usage")
    if usage is not None and "Digital Signature" not in usage:
        raise ReleaseError(f"the certificate {subject} in {what} may not make signatures: its key usage is "
                           f"{', '.join(usage)}")
    return subject, f"{not_after:%Y-%m-%d}"


def code_signing(args: argparse.Namespace, work: Path) -> CodeSigning | None:
    """The code-signing certificate, checked, or None when none is given."""
    cert_arg = args.sign_cert or os.environ.get("VARNEL_SIGN_CERT_FILE")
    key_arg = args.sign_key or os.environ.get("VARNEL_SIGN_KEY_FILE")
    inline = os.environ.get("VARNEL_SIGN_PKCS12_BASE64")
    timestamp_url = args.timestamp_url or os.environ.get("VARNEL_SIGN_TIMESTAMP_URL")
    if not cert_arg and not inline:
        if key_arg or timestamp_url:
            raise ReleaseError("a signing key or time-stamp server is given, but no code-signing certificate "
                               "(--sign-cert or VARNEL_SIGN_CERT_FILE)")
        log("no code-signing certificate (--sign-cert, VARNEL_SIGN_CERT_FILE or VARNEL_SIGN_PKCS12_BASE64): the "
            "programs and installers are not Authenticode-signed, and Windows will show their publisher as "
            "unknown")
        return None
    missing = [f"{tool} (Debian package {package})" for tool, package in SIGNING_TOOLS.items()
               if shutil.which(tool) is None]
    if missing:
        raise ReleaseError("missing tools for code signing: " + ", ".join(missing) + "; run scripts/install-deps.sh")
    if timestamp_url:
        parsed = urllib.parse.urlsplit(timestamp_url)
        if parsed.scheme not in ("http", "https") or not parsed.netloc:
            raise ReleaseError(f"time-stamp server '{timestamp_url}' is not an absolute http(s) URL")

    if cert_arg:
        cert_path = Path(cert_arg).resolve()
        source = "--sign-cert" if args.sign_cert else "VARNEL_SIGN_CERT_FILE"
    else:
        # Written only into the private work folder, which goes at the end.
        cert_path = work / "signing.p12"
        try:
            data = base64.b64decode(inline, validate=True)
        except ValueError as e:
            raise ReleaseError("VARNEL_SIGN_PKCS12_BASE64 is not base64") from e
        fd = os.open(cert_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        source = "VARNEL_SIGN_PKCS12_BASE64"
    what = f"{cert_path} (from {source})" if cert_arg else source
    try:
        data = cert_path.read_bytes()
    except OSError as e:
        raise ReleaseError(f"cannot read the code-signing certificate {what}: {e.strerror}") from e

    if b"-----BEGIN" in data:
        if b"CERTIFICATE-----" not in data:
            raise ReleaseError(f"{what} holds no PEM certificate")
        key_path = Path(key_arg).resolve() if key_arg else (cert_path if b"PRIVATE KEY-----" in data else None)
        if key_path is None:
            raise ReleaseError(f"the PEM certificate {what} needs its private key: pass --sign-key or set "
                               "VARNEL_SIGN_KEY_FILE")
        leaf = openssl(["x509", "-in", str(cert_path)])
        if leaf.returncode != 0:
            raise ReleaseError(f"cannot read the certificate in {what}: {openssl_text(leaf)}")
        cert_pem = leaf.stdout
        if not key_path.is_file():
            raise ReleaseError(f"cannot read the code-signing key {key_path}")
        key_what = f"the code-signing key {key_path}"
        key = openssl(["pkey", "-in", str(key_path), "-pubout", *passin()])
        if key.returncode != 0:
            encrypted = b"ENCRYPTED" in key_path.read_bytes()
            if encrypted and (is_wrong_password(key) or not password_given()):
                raise wrong_password(key_what)
            raise ReleaseError(f"{key_what} is not a private key: {openssl_text(key)}")
        key_public = key.stdout
        pkcs12 = None
        cert, key_file = str(cert_path), str(key_path)
    else:
        if key_arg:
            raise ReleaseError(f"{what} is a PKCS#12 file, which holds its own key: leave out --sign-key and "
                               "VARNEL_SIGN_KEY_FILE")
        what = f"the code-signing certificate {what}"
        leaf = openssl(["pkcs12", "-in", str(cert_path), "-nokeys", "-clcerts", *passin()])
        if leaf.returncode != 0:
            if is_wrong_password(leaf):
                raise wrong_password(what)
            raise ReleaseError(f"{what} is neither a PKCS#12 file nor a PEM certificate: {openssl_text(leaf)}")
        if b"CERTIFICATE-----" not in leaf.stdout:
            raise ReleaseError(f"{what} holds no certificate of its key")
        cert_pem = leaf.stdout
        # The key only ever goes through pipes, from one openssl to the next.
        key_pem = openssl(["pkcs12", "-in", str(cert_path), "-nocerts", "-nodes", *passin()])
        key = openssl(["pkey", "-pubout"], key_pem.stdout) if key_pem.returncode == 0 else key_pem
        if key.returncode != 0 or b"PUBLIC KEY-----" not in key.stdout:
            raise ReleaseError(f"{what} holds no private key: {openssl_text(key)}")
        key_public = key.stdout
        pkcs12, cert, key_file = str(cert_path), None, None
    if key_public != public_key_of_cert(cert_pem, what):
        raise ReleaseError(f"the private key does not belong to the certificate in {what}")
    subject, not_after = check_certificate(cert_pem, what)
    log(f"signing with the code-signing certificate {subject} (valid until {not_after})"
        + (f", time stamps from {timestamp_url}" if timestamp_url else ", without time stamps"))
    return CodeSigning(pkcs12=pkcs12, cert=cert, key=key_file, timestamp_url=timestamp_url, subject=subject,
                       not_after=not_after)


def authenticode(signing: CodeSigning, path: Path, description: str) -> None:
    """Signs one program or MSI package in place."""
    signed = path.with_name(path.name + ".signed")
    argv = ["osslsigncode", "sign"]
    argv += ["-pkcs12", signing.pkcs12] if signing.pkcs12 else ["-certs", signing.cert, "-key", signing.key]
    argv += ["-h", "sha256", "-n", description]
    stdin = ""
    if password_given():
        # "-pass" would put it on the command line.
        argv += ["-readpass", "/dev/stdin"]
        stdin = os.environ[PASSWORD_VARIABLE]
    if signing.timestamp_url:
        argv += ["-ts", signing.timestamp_url]
    argv += ["-in", str(path), "-out", str(signed)]
    try:
        run(argv, f"Authenticode-signing {path.name}", stdin=stdin)
        os.replace(signed, path)
    finally:
        signed.unlink(missing_ok=True)


# makensis writes the uninstaller into a temporary file and runs this
# command on it before packing it (!uninstfinalize): the release command
# itself, in this mode, with the checked certificate in the environment.
SIGN_UNINSTALLER = "--sign-uninstaller"
SIGNING_VARIABLE = "VARNEL_RELEASE_CODE_SIGNING"


def sign_uninstaller(argv: list[str]) -> int:
    try:
        doc = json.loads(os.environ[SIGNING_VARIABLE])
        signing = CodeSigning(**doc["signing"])
        authenticode(signing, Path(argv[0]), doc["description"])
    except (KeyError, IndexError, ValueError, TypeError) as e:
        print(f"release: error: {SIGN_UNINSTALLER} runs only under makensis from the release command ({e})",
              file=sys.stderr)
        return 1
    except ReleaseError as e:
        print(f"release: error: {e}", file=sys.stderr)
        return 1
    return 0


# ---------------------------------------------------------------- build


def build_exe(product_config: Path, kind: str, jobs: int) -> Path:
    """Builds varnel.exe with the windows preset into a folder of its own."""
    build_dir = REPO / "build" / f"release-windows-{kind}"
    configure = ["cmake", "--preset", "windows", "-B", str(build_dir), "-DVARNEL_BUILD_TESTS=OFF",
                 f"-DVARNEL_CONFIG_FILE={product_config}", f"-DVARNEL_PACKAGE_KIND={kind}",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    log(f"building varnel.exe ({kind}) in {build_dir}")
    run(configure, "configuring the windows build", cwd=REPO)
    run(["cmake", "--build", str(build_dir), "--target", "varnel", "-j", str(jobs)], "building varnel.exe", cwd=REPO)
    return build_dir / "src" / "app" / "varnel.exe"


def strip_exe(exe: Path, debug_copy: Path, stripped: Path) -> None:
    shutil.copyfile(exe, debug_copy)
    run(["x86_64-w64-mingw32-strip", "--strip-all", "-o", str(stripped), str(exe)], f"stripping {exe}")
    # Lets a debugger find the symbols when it is given the stripped program.
    run(["x86_64-w64-mingw32-objcopy", f"--add-gnu-debuglink={debug_copy.name}", str(stripped)],
        "adding the debug link", cwd=debug_copy.parent)


def build_nsis(product: Product, version: str, exe: Path, out: Path, signing: CodeSigning | None,
               defines: tuple[str, ...] = ()) -> None:
    argv = ["makensis", "-V2", "-NOCD",
            f"-DPRODUCT_NAME={product.name}", f"-DVERSION={version}", f"-DPUBLISHER={product.publisher}",
            f"-DIDENTIFIER={product.identifier}", f"-DMAIN_BINARY_NAME={product.package_name}.exe",
            f"-DMAIN_BINARY={exe}", f"-DMAIN_BINARY_SIZE={exe.stat().st_size}", f"-DOUT_FILE={out}",
            f"-DICON={ICON}", *(f"-D{define}" for define in defines)]
    env = None
    if signing:
        # The uninstaller is written by the installer at install time, from
        # a copy makensis packs: that copy is signed here, and the installer
        # writes it out with its signature intact.
        argv.append(f'-DSIGN_UNINSTALLER="{sys.executable}" "{Path(__file__).resolve()}" {SIGN_UNINSTALLER} "%1"')
        env = {**os.environ, SIGNING_VARIABLE: json.dumps(
            {"signing": signing.__dict__, "description": f"{product.name} uninstaller"})}
    argv.append(str(NSIS_SCRIPT))
    run(argv, "makensis", env=env)
    if signing:
        authenticode(signing, out, f"{product.name} setup")


def build_msi(product: Product, version: str, exe: Path, out: Path, stage: Path,
              signing: CodeSigning | None) -> None:
    # wixl takes file sources relative to the folder it runs in.
    stage.mkdir()
    shutil.copyfile(exe, stage / f"{product.package_name}.exe")
    shutil.copyfile(ICON, stage / "icon.ico")
    upgrade_code = uuid.uuid5(uuid.NAMESPACE_DNS, product.identifier)
    run(["wixl", "-a", "x64",
         "-D", f"ProductName={product.name}", "-D", f"Version={version}", "-D", f"Publisher={product.publisher}",
         "-D", f"Identifier={product.identifier}", "-D", f"UpgradeCode={upgrade_code}",
         "-D", f"ComponentGuid={uuid.uuid5(upgrade_code, 'main-binary')}",
         "-D", f"ShortcutGuid={uuid.uuid5(upgrade_code, 'start-menu-shortcut')}",
         "-D", f"MainBinaryName={product.package_name}.exe", "-D", f"MainBinary={product.package_name}.exe",
         "-D", "Icon=icon.ico", "-o", str(out), str(WIX_SOURCE)],
        "wixl", cwd=stage)
    if signing:
        authenticode(signing, out, f"{product.name} {version}")


def sign(path: Path, key: Path, version: str, pubkey_file: Path) -> Path:
    signature = path.with_name(path.name + ".sig")
    password = os.environ.get("VARNEL_UPDATE_KEY_PASSWORD")
    # Debian 12's minisign (0.11) signs in the prehashed form ("ED", over the
    # BLAKE2b-512 digest) unless -l asks for the legacy one; -H is its
    # verify-side switch that accepts only the prehashed form.
    run(["minisign", "-S", "-s", str(key), "-m", str(path), "-x", str(signature),
         "-t", f"file:{path.name} version:{version}"],
        f"signing {path.name}", stdin=(password + "\n") if password is not None else "")
    lines = signature.read_text(encoding="utf-8").splitlines()
    if len(lines) < 4 or base64.b64decode(lines[1])[:2] != b"ED":
        raise ReleaseError(f"minisign did not sign {path.name} in the prehashed form")
    result = subprocess.run(["minisign", "-V", "-H", "-q", "-p", str(pubkey_file), "-m", str(path), "-x",
                             str(signature)], capture_output=True, text=True)
    if result.returncode != 0:
        raise ReleaseError(f"the signature of {path.name} does not verify with the public key of the configuration "
                           f"document: the secret key is not the update-signing key the program trusts "
                           f"({(result.stdout + result.stderr).strip()})")
    return signature


def manifest(version: str, notes: str, pub_date: str, entries: dict[str, dict[str, str]]) -> dict:
    return {"version": version, "notes": notes, "pub_date": pub_date, "platforms": entries}


def human(size: int) -> str:
    for unit in ("B", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{size} {unit}" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1024
    raise AssertionError


# ---------------------------------------------------------------- main


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="varnel_release",
                                description="Build, sign and describe a release of the Windows program.")
    p.add_argument("--version", required=True, help="the version released (major.minor.patch)")
    src = p.add_mutually_exclusive_group(required=True)
    src.add_argument("--exe", help="a built varnel.exe (package kind nsis)")
    src.add_argument("--build", action="store_true", help="build varnel.exe (both package kinds) with the windows "
                     "preset first")
    p.add_argument("--msi-exe", help="the varnel.exe built with VARNEL_PACKAGE_KIND=msi for the MSI package "
                   "(required with --exe)")
    p.add_argument("--key", help="the update-signing secret key (or VARNEL_UPDATE_KEY_FILE / VARNEL_UPDATE_KEY)")
    p.add_argument("--base-url", required=True, help="the URL the artifacts are published under")
    notes = p.add_mutually_exclusive_group(required=True)
    notes.add_argument("--notes", help="the release notes")
    notes.add_argument("--notes-file", help="a file holding the release notes (UTF-8)")
    p.add_argument("--sign-cert", help="the code-signing certificate: a PKCS#12 file, or a PEM certificate with "
                   "--sign-key (or VARNEL_SIGN_CERT_FILE; password in VARNEL_SIGN_PASSWORD)")
    p.add_argument("--sign-key", help="the PEM private key of a PEM --sign-cert (or VARNEL_SIGN_KEY_FILE)")
    p.add_argument("--timestamp-url", help="an RFC 3161 time-stamp server for the Authenticode signatures (or "
                   "VARNEL_SIGN_TIMESTAMP_URL)")
    p.add_argument("--config", help="the configuration document (default: VARNEL_CONFIG_FILE, else "
                   "src/varnel.conf.json)")
    p.add_argument("--out", help="the output folder (default: build/release/VERSION); must not exist unless "
                   "--force")
    p.add_argument("--force", action="store_true", help="replace an existing output folder")
    p.add_argument("--jobs", type=int, default=2, help="parallel build jobs for --build (default 2)")
    args = p.parse_args(argv)
    if args.msi_exe and not args.exe:
        p.error("--msi-exe goes with --exe")
    if args.exe and not args.msi_exe:
        p.error("--exe needs --msi-exe, the program built with VARNEL_PACKAGE_KIND=msi: with the NSIS build in "
                "the MSI package, MSI-installed copies would be updated by the NSIS installer")
    return args


def release(args: argparse.Namespace) -> int:
    started = time.monotonic()
    config = Path(args.config or os.environ.get("VARNEL_CONFIG_FILE") or REPO / "src" / "varnel.conf.json").resolve()
    product = read_config(config)
    check_version(args.version, product, config)
    base_url = args.base_url.rstrip("/")
    parsed = urllib.parse.urlsplit(base_url)
    if parsed.scheme not in ("https", "http") or not parsed.netloc:
        raise ReleaseError(f"base URL '{args.base_url}' is not an absolute http(s) URL")
    if args.notes_file:
        try:
            notes = Path(args.notes_file).read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as e:
            raise ReleaseError(f"cannot read the release notes {args.notes_file}: {e}") from e
    else:
        notes = args.notes
    out = Path(args.out or REPO / "build" / "release" / args.version).resolve()
    if out.exists() and any(out.iterdir()) and not args.force:
        raise ReleaseError(f"output folder {out} exists and is not empty (pass --force to replace it)")
    check_tools()
    if not args.build:
        check_exe(Path(args.exe), args.version, "program", "nsis")
        check_exe(Path(args.msi_exe), args.version, "MSI program", "msi")

    out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="varnel-release-", dir=out.parent) as work_text:
        work = Path(work_text)
        os.chmod(work, 0o700)
        key = secret_key(args, work)
        signing = code_signing(args, work)
        pubkey_file = work / "update.pub"
        pubkey_file.write_text(product.pubkey_file_text, encoding="utf-8")

        if args.build:
            nsis_exe = build_exe(config, "nsis", args.jobs)
            msi_exe = build_exe(config, "msi", args.jobs)
            check_exe(nsis_exe, args.version, "built program", "nsis")
            check_exe(msi_exe, args.version, "built MSI program", "msi")
        else:
            nsis_exe = Path(args.exe)
            msi_exe = Path(args.msi_exe)

        # Everything is made in a staging folder and moved into place at the
        # end, so a failed release leaves no half set of files behind.
        staging = work / "out"
        staging.mkdir()
        exe_name = f"{product.package_name}.exe"
        stem = f"{product.package_name}-{args.version}-x64"
        nsis_file = staging / f"{stem}-setup.exe"
        msi_file = staging / f"{stem}.msi"

        log(f"stripping {nsis_exe}")
        stripped_nsis = work / "nsis" / exe_name
        stripped_nsis.parent.mkdir()
        strip_exe(nsis_exe, staging / f"{exe_name}.debug", stripped_nsis)
        stripped_msi = work / "msi" / exe_name
        stripped_msi.parent.mkdir()
        strip_exe(msi_exe, staging / f"{product.package_name}-msi.exe.debug", stripped_msi)
        if signing:
            log("Authenticode-signing the programs")
            for program in (stripped_nsis, stripped_msi):
                authenticode(signing, program, product.name)

        log("building the NSIS installer")
        build_nsis(product, args.version, stripped_nsis, nsis_file, signing)
        log("building the MSI package")
        build_msi(product, args.version, stripped_msi, msi_file, work / "wix", signing)

        # Over the files as they are published: after Authenticode, which
        # changes them.
        log("signing with minisign")
        signatures = {p: sign(p, key, args.version, pubkey_file) for p in (nsis_file, msi_file)}

        def entry(path: Path) -> dict[str, str]:
            sig_text = signatures[path].read_bytes()
            return {"url": f"{base_url}/{urllib.parse.quote(path.name)}",
                    "signature": base64.b64encode(sig_text).decode("ascii")}

        pub_date = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")
        # Every copy this command packs reports nsis or msi and finds its own
        # entry; the bare key serves a build of unknown kind, which this
        # command never packs.
        doc = manifest(args.version, notes, pub_date,
                       {PLATFORM: entry(nsis_file), f"{PLATFORM}-nsis": entry(nsis_file),
                        f"{PLATFORM}-msi": entry(msi_file)})
        (staging / "latest.json").write_text(json.dumps(doc, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")

        if out.exists():
            shutil.rmtree(out)
        shutil.move(str(staging), str(out))

    elapsed = time.monotonic() - started
    print(f"release {args.version} of {product.name} in {out}:")
    for path in sorted(out.iterdir()):
        size = path.stat().st_size
        print(f"  {path.name:<40} {size:>12} bytes  {human(size):>10}")
    print(f"made in {elapsed:.1f} s")
    return 0


def main(argv: list[str]) -> int:
    if argv[:1] == [SIGN_UNINSTALLER]:
        return sign_uninstaller(argv[1:])
    args = parse_args(argv)
    try:
        return release(args)
    except ReleaseError as e:
        print(f"release: error: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
