#!/usr/bin/env python3
"""The update server of the round trip: HTTPS on loopback, on the port the
test flavour's endpoint names, and plain HTTP beside it on a free port (the
target of a redirect that would leave TLS).

  round_trip_server.py --cert PEM --key PEM --root DIR --port N

Serves the routes in ROOT/routes.json (read again for every request): path
-> {"status", "headers": [[name, value], ...], "body" (text) or "body_file"
(a path)}. A request that carries the header "X-Round-Trip: page" (the
page's calls add it) is held until the file ROOT/page-released exists, so
that a test decides when the page's commands go ahead. Every request is
logged to ROOT/requests.log as one JSON line ("event": "request"), and so is
the end of every answer ("event": "served", with the bytes of its body).
Prints "PLAIN n" once both listen, and ends when its standard input closes.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

HOLD_LIMIT_S = 60


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = ""
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def log_event(self, entry):
        entry["scheme"] = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        entry["time"] = time.time()
        with self.log_lock, open(os.path.join(self.root, "requests.log"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.log_event({"event": "request", "path": self.path, "headers": dict(self.headers.items())})
        if self.headers.get("X-Round-Trip") == "page":
            deadline = time.monotonic() + HOLD_LIMIT_S
            while not os.path.exists(os.path.join(self.root, "page-released")) and time.monotonic() < deadline:
                time.sleep(0.05)
        try:
            with open(os.path.join(self.root, "routes.json"), encoding="utf-8") as f:
                route = json.load(f).get(self.path)
        except FileNotFoundError:
            route = None
        route = route or {"status": 404, "body": "not found"}
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        self.send_response_only(route.get("status", 200))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.log_event({"event": "served", "path": self.path, "bytes": len(body)})


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    Handler.root = args.root

    secure = Server(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request's thread, so one slow client cannot
    # hold up the accept loop.
    secure.socket = context.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
    plain = Server(("127.0.0.1", 0), Handler)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PLAIN %d" % plain.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
