#!/usr/bin/python3
"""A scripted HTTP server for the update tests.

usage: update_server.py ROUTES_JSON LOG_FILE [HOST [PORT [CERT KEY]]]

Prints "PORT <n>" once it listens (port 0, the default, lets the system choose; a fixed
port still in use is waited for, up to two minutes). Every
request re-reads ROUTES_JSON, a JSON object mapping a path to its reply:
  {"status": 200, "content_type": "text/plain", "delay": 0.0,
   "body": "text" | "body_file": "/path/of/the/body"}
With CERT and KEY (PEM files) it speaks HTTPS. A path without a route gets 404. Each request appends "METHOD PATH BODY_LENGTH" to LOG_FILE.
"""
import errno
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES, LOG = sys.argv[1], sys.argv[2]
HOST = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
PORT = int(sys.argv[4]) if len(sys.argv) > 4 else 0
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with log_lock, open(LOG, "a") as log:
            log.write("%s %s %d\n" % (self.command, self.path, length))
        with open(ROUTES) as f:
            routes = json.load(f)
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        time.sleep(route.get("delay", 0))
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("latin-1")
        self.send_response(route.get("status", 200))
        if route.get("content_type"):
            self.send_header("Content-Type", route["content_type"])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = reply
    do_POST = reply


def listen():
    # A fixed address (the tests whose companion library was built with it) may still be
    # held by the same test of another run over this build folder: wait for it to be
    # free, so that such runs take turns instead of failing each other.
    deadline = time.monotonic() + 120
    while True:
        try:
            return ThreadingHTTPServer((HOST, PORT), Handler)
        except OSError as error:
            if PORT == 0 or error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.2)


server = listen()
server.daemon_threads = True
if len(sys.argv) > 6:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[5], sys.argv[6])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
