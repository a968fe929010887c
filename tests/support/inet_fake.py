#!/usr/bin/env python3
"""Our own stand-ins for the internet on 127.0.0.1: a scripted web source and a mail server.

Usage: inet_fake.py --dir DIR [--tls] [--cert-host NAME] [--labels HEADER] [--token HEX]

Prints "port N" once it listens. With --tls it makes a test CA and a server certificate for
NAME (default 127.0.0.1) with openssl in DIR and serves https; the CA is DIR/ca.pem (give it to
the station as ZEVRA_CA_BUNDLE).

Web source: DIR/script.json (read at every request) maps a path to an answer:
  {"status": 200, "body": "...", "etag": "\"v1\"", "location": "...", "headers": {...},
   "drop": true (close without answering), "repeat_body": N (body repeated N times),
   "body_b64": "..." (binary bytes, in place of "body")}
A request whose If-None-Match equals the path's etag gets 304.

Mail server (POST /api, with --labels): registration ("register", unsigned; "client_proof"
checked when --token is given), then every other command signed with the mail key: the MAC,
a 120-second skew window and a replay cache are checked. DIR/mail.json (read at every request)
holds {"mail": [{"id", "sender", "subject", "blob_b64", "crc16", "addressed", "box"}], "station_keys": N,
"deposited": [mailboxes], "deposit_new": N (the new copies a deposit makes, 1 by default),
"release_record": "<text>", "release_sig": "<hex>",
"dev_report": {"status": 429, "code": "too_many_dev_reports"} (unsigned; 200 by default),
"fault": {"status": 403} or {"drop": true}, "register_fault": {"status": 409} (registrations refused),
"codes": [...], "link": "...", "topics": [...]}.
A mail with "box" lies only in that mailbox (another station's, asked for by a gateway with
"callsign"); "mail_delivered" takes the mail out and appends "<mailbox> <id>" to DIR/delivered.log.

Every request is appended to DIR/requests.log as one JSON line: method, path, headers, body
and the mail server's verdict ("ok", "unsigned", "bad_mac", "stale", "replay", "unregistered").
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

EPOCH_UNIX_S = 1587340800  # 2020-04-20 00:00:00 UTC, the station's epoch
SKEW_S = 120

ARGS = None
LABELS = {}
LOCK = threading.Lock()
SERVER_KEY = ec.generate_private_key(ec.SECP256R1())
STATIONS = {}  # callsign -> {"mailkey": bytes, "key_id": int}
SEEN = set()
NEWEST = {}
ACKED = set()
CHAT = []


def read_json(name, default):
    try:
        with open(os.path.join(ARGS.dir, name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def log_request(entry):
    with LOCK:
        with open(os.path.join(ARGS.dir, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def make_certs(host):
    d = ARGS.dir

    def run(*cmd):
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=d)

    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zevra test CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + host)
    kind = "IP" if re.fullmatch(r"[0-9.]+", host) else "DNS"
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName={kind}:{host}\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")


def hkdf(ikm, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(ikm)


def mailbox_of(callsign):
    # The station's mailbox: the callsign without a prefix before '/', suffix after it, or SSID.
    parts = callsign.upper().split("/")
    base = max(parts, key=len)
    return base.split("-")[0][:10]


def answer_api(headers, body):
    """(verdict, status, answer object or None)."""
    try:
        req = json.loads(body)
    except ValueError:
        return "bad_json", 400, {"status": "error", "code": "bad_json"}
    cmd = req.get("command")
    fault = read_json("mail.json", {}).get("fault") or {}
    if fault.get("drop"):
        return "dropped", None, None
    if cmd == "register":
        return register(req)
    if cmd == "dev_report":
        return dev_report(req)
    call = headers.get("X-Zevra-Callsign")
    ts = headers.get("X-Zevra-Ts")
    mac = headers.get("X-Zevra-Mac")
    if not (call and ts and mac):
        return "unsigned", 401, {"status": "error", "code": "unsigned"}
    station = STATIONS.get(mailbox_of(call))
    if not station:
        return "unregistered", 403, {"status": "error", "code": "unregistered"}
    ts = int(ts)
    now = int(time.time()) - EPOCH_UNIX_S
    if abs(now - ts) > SKEW_S:
        return "stale", 403, {"status": "error", "code": "stale"}
    text = "\n".join([LABELS["MSV_LABEL_REQUEST_MAC"], call, str(ts), hashlib.sha256(body).hexdigest()])
    want = hmac.new(station["mailkey"], text.encode(), hashlib.sha256).digest()[:8].hex()
    if not hmac.compare_digest(want, mac):
        return "bad_mac", 403, {"status": "error", "code": "bad_mac", "message": "The signature did not verify."}
    with LOCK:
        if (call, ts, mac) in SEEN or ts < NEWEST.get(call, 0):
            return "replay", 403, {"status": "error", "code": "replay"}
        SEEN.add((call, ts, mac))
        NEWEST[call] = max(ts, NEWEST.get(call, 0))
    if fault.get("status"):
        return "ok", fault["status"], {"status": "error", "code": "refused", "message": "Refused by the test."}
    return "ok", 200, signed_command(cmd, req, station, mailbox_of(call))


def dev_report(req):
    """A development problem report: unsigned, answered as mail.json's "dev_report" says."""
    answer = read_json("mail.json", {}).get("dev_report") or {}
    status = int(answer.get("status", 200))
    if status == 200:
        return "dev_report", 200, {"status": "ok", "req_id": req.get("req_id")}
    return "dev_report", status, {"status": "error", "code": answer.get("code", "refused")}


def register(req):
    call = req.get("callsign", "")
    refusal = read_json("mail.json", {}).get("register_fault") or {}
    if refusal.get("status"):
        return "refused", refusal["status"], {"status": "error", "code": refusal.get("code", "key_conflict"),
                                              "message": "Refused by the test."}
    pub_b64 = req.get("pubkey_b64", "")
    if ARGS.token:
        text = "\n".join([LABELS["MSV_LABEL_REGISTER"], call, pub_b64, str(req.get("reg_ts", ""))])
        want = hmac.new(bytes.fromhex(ARGS.token), text.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(want, str(req.get("client_proof", ""))):
            return "bad_proof", 403, {"status": "error", "code": "bad_proof"}
    try:
        pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(pub_b64))
    except (ValueError, TypeError):
        return "bad_key", 400, {"status": "error", "code": "bad_key"}
    key_id = len(STATIONS) + 1
    box = mailbox_of(call)
    info = f"{LABELS['MSV_LABEL_MAILKEY']}\n{box}\n{key_id}".encode()
    mailkey = hkdf(SERVER_KEY.exchange(ec.ECDH(), pub), info)
    STATIONS[box] = {"mailkey": mailkey, "key_id": key_id}
    with open(os.path.join(ARGS.dir, "mailkeys.log"), "a") as f:
        f.write(f"{box} {mailkey.hex()}\n")
    server_pub = SERVER_KEY.public_key().public_bytes(
        encoding=__import__("cryptography.hazmat.primitives.serialization", fromlist=["Encoding"]).Encoding.X962,
        format=__import__("cryptography.hazmat.primitives.serialization",
                          fromlist=["PublicFormat"]).PublicFormat.UncompressedPoint)
    return "unsigned", 200, {"status": "ok", "server_pubkey_b64": base64.b64encode(server_pub).decode(),
                             "key_id": key_id}


def signed_command(cmd, req, station, box):
    state = read_json("mail.json", {})
    # A gateway asks for another station's mailbox by naming it ("callsign"); a mail with a "box"
    # lies in that mailbox only.
    target = mailbox_of(req["callsign"]) if req.get("callsign") else box
    mail = [m for m in state.get("mail", []) if m.get("id") not in ACKED and m.get("box", target) == target]
    if cmd == "mail_check":
        rows = [{"id": m["id"], "crc16": m.get("crc16", 0), "size": len(base64.b64decode(m.get("blob_b64", ""))),
                 "state": 0, "sender": m.get("sender", ""), "subject": m.get("subject", ""),
                 "addressed": m.get("addressed", box)} for m in mail][: int(req.get("limit", 32))]
        return {"status": "ok", "total": len(mail), "unread": len(mail),
                "station_keys": state.get("station_keys", 1),
                "station_key_newest_ms": state.get("station_key_newest_ms", 0), "mail": rows}
    if cmd == "mail_fetch":
        for m in mail:
            if m["id"] == req.get("id"):
                return {"status": "ok", "blob_b64": m.get("blob_b64", ""), "sender": m.get("sender", ""),
                        "crc16": m.get("crc16", 0)}
        return {"status": "error", "code": "no_such_mail"}
    if cmd == "mail_ack":
        ACKED.add(req.get("id"))
        return {"status": "ok"}
    if cmd in ("mail_deposit", "mail_send"):
        return {"status": "ok", "new": state.get("deposit_new", 1), "smtp_queued": 0,
                "deposited": state.get("deposited", [])}
    if cmd == "sos_deposit":
        return {"status": "ok", "new": state.get("sos_new", 2)}
    if cmd == "station_version":
        record = state.get("release_record", "")
        if not record:
            return {"status": "error", "code": "no_record"}
        return {"status": "ok", "record_b64": base64.b64encode(record.encode()).decode(),
                "record_sig_hex": state.get("release_sig", "5a" * 64), "server_time_s": int(time.time())}
    if cmd == "signin_codes":
        codes = state.get("codes", ["ABCD-2345", "EFGH-6789", "JKMN-PQRS", "TVWX-YZ01", "2345-6789"])
        return {"status": "ok", "issued": True, "codes_left": 5, "codes": codes}
    if cmd == "signin_link":
        return {"status": "ok", "link": state.get("link", "ab" * 32), "mailbox": box, "valid_s": 600}
    if cmd == "list_topics":
        return {"status": "ok", "topics": state.get("topics", [])}
    if cmd == "mail_delivered":
        with open(os.path.join(ARGS.dir, "delivered.log"), "a") as f:
            f.write(f"{target} {req.get('id')}\n")
        ACKED.add(req.get("id"))
        return {"status": "ok"}
    if cmd in ("list_subscribe", "list_unsubscribe", "mail_move"):
        return {"status": "ok"}
    if cmd == "chat_post":
        CHAT.append({"seq": len(CHAT) + 1, "ts_ms": int(time.time() * 1000), "from": box, "text": req.get("text")})
        return {"status": "ok", "seq": len(CHAT)}
    if cmd == "chat_fetch":
        rows = [c for c in CHAT if c["seq"] > req.get("after_seq", 0)][: req.get("limit", 50)]
        return {"status": "ok", "rows": rows}
    return {"status": "error", "code": "unknown_command"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send(self, status, body, extra=None, repeat=1):
        self.send_response(status)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body) * repeat))
        self.end_headers()
        # A repeated body is written piece by piece: a large file never sits whole in memory.
        for _ in range(repeat):
            self.wfile.write(body)

    def handle_any(self, method):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        entry = {"method": method, "path": self.path, "headers": dict(self.headers.items()),
                 "body": body.decode("utf-8", "replace")}
        if self.path == "/api" and method == "POST" and LABELS:
            verdict, status, answer = answer_api(self.headers, body)
            entry["verdict"] = verdict
            log_request(entry)
            if status is None:
                return self.drop()
            return self.send(status, json.dumps(answer, separators=(",", ":")).encode(), {"Content-Type": "application/json"})
        log_request(entry)
        item = read_json("script.json", {}).get(self.path.split("?")[0])
        if item is None:
            return self.send(404, b"not here")
        if item.get("drop"):
            return self.drop()
        extra = dict(item.get("headers", {}))
        etag = item.get("etag")
        if etag:
            extra["ETag"] = etag
            if self.headers.get("If-None-Match") == etag:
                return self.send(304, b"", extra)
        if item.get("location"):
            extra["Location"] = item["location"]
        body = base64.b64decode(item["body_b64"]) if "body_b64" in item else item.get("body", "").encode()
        self.send(int(item.get("status", 200)), body, extra, int(item.get("repeat_body", 1)))

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    global ARGS, LABELS
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--tls", action="store_true")
    p.add_argument("--cert-host", default="127.0.0.1")
    p.add_argument("--labels")
    p.add_argument("--token")
    ARGS = p.parse_args()
    if ARGS.labels:
        text = open(ARGS.labels).read()
        for m in re.finditer(r'constexpr char (MSV_LABEL_\w+)\[\] = "((?:[^"\\]|\\.)*)";', text):
            LABELS[m.group(1)] = m.group(2).encode().decode("unicode_escape")
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.tls:
        make_certs(ARGS.cert_host)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(ARGS.dir, "server.pem"), os.path.join(ARGS.dir, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
