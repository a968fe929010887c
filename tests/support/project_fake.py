#!/usr/bin/env python3
"""Our own stand-in for the project's web server on 127.0.0.1 (telemetry uploads), over HTTPS
with a CA made at test time (the same CA maker as inet_fake.py).

Usage: project_fake.py --dir DIR [--cert-host NAME]

Prints "port N" once it listens; DIR/ca.pem is the CA to give the station as ZEVRA_CA_BUNDLE.

DIR/answers.json (read at every request) scripts the answers:
  {"answers": [{"status": 200, "delay_s": 0, "date": "Tue, 15 Dec 2026 12:00:00 GMT"}, ...],
(a scripted "date" is the answer's one Date header; a HEAD request gets the headers alone)
   "default": {"status": 200}}
The n-th request takes answers[n] (counted over the fake's life), later ones the default.

Published files: a GET of a path that names a file under DIR/site (release records, their
signatures, release downloads) answers 200 with the file's bytes. "paths" in answers.json puts a
fault on one path, for any method: {"paths": {"/files/z.tar": {"status": 404}}} answers that status
instead.

Every request is appended to DIR/requests.log as one JSON line: method, path, headers (a list
of [name, value] in the order sent), body_len, and "body": the body unpacked with zstd when
Content-Type is application/zstd (as text), else the body as text.
"""
import argparse
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inet_fake  # noqa: E402  (its certificate maker)

ARGS = None
LOCK = threading.Lock()
COUNT = [0]


def read_answers():
    try:
        with open(os.path.join(ARGS.dir, "answers.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def unpack(body):
    try:
        out = subprocess.run(["zstd", "-d", "-c", "-q"], input=body, capture_output=True, check=True).stdout
        return out.decode("utf-8", "replace")
    except (OSError, subprocess.CalledProcessError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def date_time_string(self, timestamp=None):
        # A scripted Date stands for the server's own, so the answer never carries two dates.
        return getattr(self, "scripted_date", None) or super().date_time_string(timestamp)

    def handle_any(self, method):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        with LOCK:
            index = COUNT[0]
            COUNT[0] += 1
        script = read_answers()
        site = os.path.join(ARGS.dir, "site", self.path.split("?")[0].lstrip("/"))
        fault = script.get("paths", {}).get(self.path.split("?")[0])
        if method == "GET" and (fault or os.path.isfile(site)):
            with LOCK:
                with open(os.path.join(ARGS.dir, "requests.log"), "a") as f:
                    f.write(json.dumps({"method": method, "path": self.path, "index": index, "site": True}) + "\n")
            status = int(fault.get("status", 200)) if fault else 200
            data = b"" if status != 200 else open(site, "rb").read()
            try:
                self.send_response(status)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
            except OSError:
                pass
            return
        answers = script.get("answers", [])
        answer = answers[index] if index < len(answers) else script.get("default", {"status": 200})
        if fault:  # a path's fault holds for an upload too
            answer = fault
        if self.headers.get("Content-Type") == "application/zstd":
            text = unpack(body)
        else:
            text = body.decode("utf-8", "replace")
        entry = {"method": method, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body_len": len(body), "body": text, "index": index}
        with LOCK:
            with open(os.path.join(ARGS.dir, "requests.log"), "a") as f:
                f.write(json.dumps(entry) + "\n")
        delay = float(answer.get("delay_s", 0))
        if delay > 0:
            time.sleep(delay)
        out = json.dumps({"ok": answer.get("status", 200) < 300}).encode()
        self.scripted_date = answer.get("date")
        try:
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            if method != "HEAD":
                self.wfile.write(out)
        except OSError:
            pass

    def do_HEAD(self):
        self.handle_any("HEAD")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert-host", default="127.0.0.1")
    ARGS = p.parse_args()
    inet_fake.ARGS = ARGS
    inet_fake.make_certs(ARGS.cert_host)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(ARGS.dir, "server.pem"), os.path.join(ARGS.dir, "server.key"))
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
