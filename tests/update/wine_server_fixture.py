#!/usr/bin/env python3
"""Starts and stops the update server for the cross build's tests under Wine.

  wine_server_fixture.py start STATE   make a test CA and a server certificate
                                       for "localhost" with openssl, start
                                       update_server.py, write STATE
  wine_server_fixture.py stop STATE    stop that server, remove its folder

STATE holds "KEY value" lines: PORT, PLAIN and PROXY (the server's ports), ROOT (the
server's folder, where routes.json goes and requests.log comes from; Wine
reaches it by the same path on the drive that maps the Unix root), CA_DER
(the test CA in DER form, for the Windows certificate store), and the ids of
the processes that stop removes.

update_server.py ends when its standard input closes. Here a keeper process
holds the write end of that pipe, so the server outlives this script but
not the keeper; the keeper gives up on its own after an hour, so a run that
never reaches "stop" leaves nothing behind for long.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
KEEPER_SECONDS = 3600


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(root):
    with open(os.path.join(root, "server.ext"), "w", encoding="ascii") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ca_key, ca = os.path.join(root, "ca.key"), os.path.join(root, "ca.pem")
    key, csr, cert = (os.path.join(root, n) for n in ("server.key", "server.csr", "server.pem"))
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Varnel Update Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", os.path.join(root, "server.ext"))
    openssl("x509", "-in", ca, "-outform", "DER", "-out", os.path.join(root, "ca.der"))
    return cert, key


def start(state):
    root = tempfile.mkdtemp(prefix="varnel-wine-update-")
    cert, key = make_certificates(root)
    read_end, write_end = os.pipe()
    log = open(os.path.join(root, "server.err"), "wb")
    server = subprocess.Popen(
        [PYTHON, os.path.join(HERE, "update_server.py"), "--cert", cert, "--key", key, "--root", root],
        stdin=read_end, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    os.close(read_end)
    # The keeper inherits the pipe's write end and nothing of ours else;
    # CTest waits for every holder of this script's output to let go.
    keeper = subprocess.Popen(["sleep", str(KEEPER_SECONDS)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              pass_fds=(write_end,), start_new_session=True)
    os.close(write_end)

    ports = {}
    while len(ports) < 3:
        line = server.stdout.readline().decode("ascii", "replace")
        if not line:
            sys.exit("the update server ended before listening; see " + os.path.join(root, "server.err"))
        word, _, value = line.strip().partition(" ")
        if word in ("PORT", "PLAIN", "PROXY"):
            ports[word] = int(value)
    server.stdout.close()

    partial = state + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write("PORT %d\nPLAIN %d\nPROXY %d\nROOT %s\nCA_DER %s\nSERVER_PID %d\nKEEPER_PID %d\n" % (
            ports["PORT"], ports["PLAIN"], ports["PROXY"], root, os.path.join(root, "ca.der"), server.pid,
            keeper.pid))
    os.replace(partial, state)
    print("update server on port %d, proxy on %d, folder %s" % (ports["PORT"], ports["PROXY"], root))


def stop(state):
    try:
        with open(state, encoding="utf-8") as f:
            values = dict(line.rstrip("\n").split(" ", 1) for line in f if " " in line)
    except FileNotFoundError:
        return
    for name in ("KEEPER_PID", "SERVER_PID"):
        try:
            os.kill(int(values[name]), signal.SIGTERM)
        except (KeyError, ValueError, ProcessLookupError):
            pass
    root = values.get("ROOT", "")
    if os.path.basename(root).startswith("varnel-wine-update-"):
        shutil.rmtree(root, ignore_errors=True)
    os.remove(state)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: wine_server_fixture.py start|stop STATE")
    (start if sys.argv[1] == "start" else stop)(sys.argv[2])


if __name__ == "__main__":
    main()
