#!/usr/bin/env python3
"""HTTPS update server for the update client's tests, on loopback only.

Serves the routes that the test writes into ROOT/routes.json (reloaded for
each request), logs every request to ROOT/requests.log (one JSON object a
line), and runs a plain-HTTP CONNECT proxy beside it, and a plain-HTTP
server with the same routes (the target of redirects that leave TLS).
Prints "PORT n", "PLAIN n" and "PROXY n" once listening. Ends when its
standard input closes, so that it never outlives the test process that
started it.

A route is an object with "status", "headers" ([[name, value], ...]) and a
"body" (text) or "body_file" (path), and a "mode":
  normal     Content-Length from the body (or "content_length" as given)
  nolength   no Content-Length; the body ends when the connection closes
  chunked    Transfer-Encoding: chunked, one chunk per "chunks" element
  truncate   announces more bytes than it sends, then closes
  endless    streams bytes until the client goes away (bounded)
  stall      sends nothing until the client goes away (bounded)
  stallbody  sends the head and half the body, then nothing until the
             client goes away (bounded)
  garbage    answers with bytes that are not HTTP
  hugeheaders  sends a megabyte of headers
"""

import argparse
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time

ROOT = None
LOG_LOCK = threading.Lock()
BOUND_SECONDS = 30


def load_routes():
    try:
        with open(os.path.join(ROOT, "routes.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "scheme": "https" if isinstance(self.connection, ssl.SSLSocket) else "http"}
        with LOG_LOCK:
            with open(os.path.join(ROOT, "requests.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.record()
        route = load_routes().get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        mode = route.get("mode", "normal")
        if "body_file" in route:
            body_size = os.path.getsize(route["body_file"])
        else:
            body = route.get("body", "").encode("utf-8")
            body_size = len(body)

        if mode == "garbage":
            self.wfile.write(b"\x00\x01 this is not HTTP at all \xff\xfe\r\n\r\n")
            self.close_connection = True
            return

        self.send_response_only(route.get("status", 200))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        if mode == "hugeheaders":
            for i in range(16 * 1024):
                self.send_header("X-Filler-%d" % i, "x" * 60)
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif mode in ("nolength", "endless", "stall"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif mode == "truncate":
            self.send_header("Content-Length", str(body_size + 1000))
            self.send_header("Connection", "close")
            self.close_connection = True
        elif "content_length" in route:
            self.send_header("Content-Length", route["content_length"])
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(body_size))
        if mode == "stall":
            self.wait_for_client_gone()
            return
        self.end_headers()

        if mode == "chunked":
            for chunk in route.get("chunks", []):
                data = chunk.encode("utf-8")
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif mode == "stallbody":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.wait_for_client_gone()
        elif mode == "endless":
            deadline = time.monotonic() + BOUND_SECONDS
            block = b"z" * 16384
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(block)
            except OSError:
                pass
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                while True:
                    block = f.read(1 << 16)
                    if not block:
                        break
                    self.wfile.write(block)
        else:
            self.wfile.write(body)

    def wait_for_client_gone(self):
        deadline = time.monotonic() + BOUND_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.connection], [], [], 0.5)
            if ready:
                try:
                    if not self.connection.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    """CONNECT only: tunnels to loopback targets and logs them."""

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        with LOG_LOCK:
            with open(os.path.join(ROOT, "proxy.log"), "a", encoding="utf-8") as f:
                f.write(self.path + "\n")
        if host not in ("localhost", "127.0.0.1"):
            self.send_error(403)
            return
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        sockets = [self.connection, upstream]
        deadline = time.monotonic() + BOUND_SECONDS
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select(sockets, [], [], 0.5)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    ROOT = args.root

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request thread, so one slow client cannot
    # hold up the accept loop.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    plain = Server(("127.0.0.1", 0), Handler)
    proxy = Server(("127.0.0.1", 0), ProxyHandler)

    for s in (server, plain, proxy):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    # PROXY comes last: readers wait for that line.
    print("PORT %d" % server.server_address[1], flush=True)
    print("PLAIN %d" % plain.server_address[1], flush=True)
    print("PROXY %d" % proxy.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
