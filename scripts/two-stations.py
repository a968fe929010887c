#!/usr/bin/env python3
"""Two stations on one machine: starts the simulated-air hub and two zevrad daemons (N0AAA and
N0BBB), sends one message from A to B with a plain UDP control client, and prints what B's
operator sees. No radio or sound card is needed.

By default the message is 1,200 characters of random letters and digits (ordinary text that does
not compress, so it goes as several bulk frames) on the audio air: rendered, mixed, detected and
demodulated as a radio would hear it. --chars sets another length, --message a text of your own,
--air frames the quick air that passes frames without sound, --noise-snr white noise on the
audio air.

When zevrad or zevra-air-hub is missing from the default build folder, they are built first
(`make hub`). Each daemon keeps its data in a fresh folder under the temporary folder (TMPDIR,
else /tmp): removed after a good run, kept with the daemons' output when something fails.
Everything stops at the end (or on Ctrl+C).

--keep-running runs the air in real time (no sample clock, the hub paced by the wall clock), so
clients can watch it, and leaves both stations running after the message until Ctrl+C or SIGTERM;
it prints the command that points a zevra-client at each station.

Which noise levels deliver: the frames leave 3.4 dB under a full-scale sine, so their own SNR is
the --noise-snr figure less 3.4 dB. The 1,200 characters of the default are granted and arrive
from about --noise-snr 4 (the frames then stand near +0.6 dB); under about 3 the stations find the
link too weak for so long a message, A says so and the script ends. A chat line (--chars 47)
arrives from about --noise-snr -6 (the frames near -9.5 dB), taking minutes of air there.

While it waits, the script says every few seconds what it waits for and how A's message stands;
it gives up after --give-up seconds of wall time (printed at the start) and ends with status 1,
keeping the daemons' output.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "two-stations-demo"


class Control:
    """A control client: each command is one datagram, a 5-byte header (type 1, sequence and
    length big-endian) and the JSON text; answers are type 2, stream events type 3."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.seq = 0
        self.client_id = None
        self.events = []

    def _send(self, obj):
        if self.client_id is not None:
            obj["client_id"] = self.client_id
        body = json.dumps(obj).encode()
        self.seq = (self.seq + 1) & 0xFFFF
        self.sock.sendto(struct.pack(">BHH", 1, self.seq, len(body)) + body, ("127.0.0.1", self.port))

    def _receive(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65535)
        except socket.timeout:
            return None, None
        return data[0], json.loads(data[5:].decode())

    def request(self, obj, timeout=5.0):
        self._send(obj)
        end = time.time() + timeout
        while time.time() < end:
            kind, msg = self._receive(max(0.05, end - time.time()))
            if kind == 2:
                return msg
            if kind == 3:
                self.events.append(msg)
        return None

    def sign_in(self, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            answer = self.request({"command": "auth", "password": PASSWORD, "client_name": "demo"}, 1.0)
            if answer and answer.get("client_id"):
                self.client_id = answer["client_id"]
                return True
        return False

    def wait_event(self, test, timeout):
        end = time.time() + timeout
        while time.time() < end:
            for e in self.events:
                if test(e):
                    return e
            kind, msg = self._receive(max(0.05, end - time.time()))
            if kind == 3:
                self.events.append(msg)
        return None


def air_seconds(log_path):
    """Seconds of air (the daemon's log clock runs on the air's samples) from A's send to the
    acknowledgement heard, from A's log; None when either is missing."""
    sent = acked = None
    with open(log_path, errors="replace") as log:
        for line in log:
            clock = re.match(r"\[\s*([0-9.]+)\]", line)
            if not clock:
                continue
            if sent is None and "tx_send_queued" in line:
                sent = float(clock.group(1))
            elif sent is not None and "why=ack_delivered" in line:
                acked = float(clock.group(1))
                break
    return acked - sent if sent is not None and acked is not None else None


def air_now(log_path):
    """The daemon's log clock (seconds of air) at its last line, as text; "?" when unread."""
    last = "?"
    try:
        with open(log_path, errors="replace") as log:
            for line in log:
                clock = re.match(r"\[\s*([0-9]+)\.[0-9]+\]", line)
                if clock:
                    last = clock.group(1)
    except OSError:
        pass
    return last


def row_state(events):
    """The state and note of A's row as the last tx_status event gave them (None, "" before any)."""
    for e in reversed(events):
        if e.get("stream") == "tx_status":
            return e.get("state"), e.get("error") or e.get("text") or ""
    return None, ""


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


PROGRAMS = ("zevrad", "zevra-air-hub")


def find_programs(folder, default):
    """Checks that the programs are in folder; builds them with `make hub` when folder is the
    default build folder, else exits with what to do."""
    missing = [p for p in PROGRAMS if not os.access(os.path.join(folder, p), os.X_OK)]
    if not missing:
        return
    if not default:
        sys.exit("%s not found in %s: build them (make hub) or name their folder with --bin"
                 % (" and ".join(missing), folder))
    root = os.path.normpath(os.path.join(folder, "..", ".."))
    print("Building %s (make hub)..." % " and ".join(missing), flush=True)
    if subprocess.call(["make", "--no-print-directory", "-C", root, "hub"]) != 0:
        sys.exit("make hub failed: see its output above")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_bin = os.path.normpath(os.path.join(here, "..", "build", "bin"))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=default_bin, metavar="DIR",
                        help="folder of zevrad and zevra-air-hub (default: %(default)s, built when missing)")
    parser.add_argument("--air", default="audio", choices=["frames", "audio"],
                        help="the simulated air: frames (what each station sends, as frames: quick) or audio "
                             "(the rendered sound, through the receivers) (default: %(default)s)")
    parser.add_argument("--chars", type=int, default=1200, metavar="N",
                        help="length of the random text A sends to B (default: %(default)s)")
    parser.add_argument("--message", metavar="TEXT", help="a text of your own for A to send instead")
    parser.add_argument("--noise-snr", type=float, metavar="DB",
                        help="white noise on the audio air, DB below a full-scale sine in 2500 Hz (a fixed floor)")
    parser.add_argument("--give-up", type=float, default=600.0, metavar="SECONDS",
                        help="wall seconds to wait for B to receive the message before giving up "
                             "(default: %(default)s)")
    parser.add_argument("--keep-running", action="store_true",
                        help="the air in real time, and both stations left running for clients until Ctrl+C")
    args = parser.parse_args()
    if args.message is None:
        letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
        rng = random.Random(4177)
        args.message = "".join(rng.choice(letters) for _ in range(max(1, args.chars)))
    find_programs(args.bin, os.path.normpath(args.bin) == default_bin)

    work = tempfile.mkdtemp(prefix="zevra-two-")
    children = []
    # A stop asked by a signal (a background run has no Ctrl+C) ends the stations too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    ok = False
    try:
        noise = ["--noise-snr", str(args.noise_snr)] if args.noise_snr is not None else []
        hub = subprocess.Popen([os.path.join(args.bin, "zevra-air-hub"), "--nodes", "1,2", "--port", "0",
                                "--air", args.air, "--pacing", "real" if args.keep_running else "free"] + noise,
                               stdout=subprocess.PIPE, text=True)
        children.append(hub)
        line = hub.stdout.readline()
        match = re.search(r"listening on (\S+)", line)
        if not match:
            sys.exit("the hub did not start: " + line)
        # The hub's later lines are read and dropped, so a long run never fills its pipe.
        threading.Thread(target=lambda: [None for _ in hub.stdout], daemon=True).start()
        env = dict(os.environ, MULTI_LOOPBACK_AIR=args.air)
        if not args.keep_running:
            env["ZEVRA_SAMPLE_CLOCK"] = "1"  # the hub runs the air faster than real time
        ports = []
        for node, call in ((1, "N0AAA"), (2, "N0BBB")):
            port = free_port()
            folder = os.path.join(work, call)
            os.makedirs(folder)
            log = open(os.path.join(folder, "zevrad.out"), "w")
            children.append(subprocess.Popen(
                [os.path.join(args.bin, "zevrad"), "--callsign", call, "--grid", "FN31", "--port", str(port),
                 "--local-only", "--ws", "0", "--db", os.path.join(folder, "zevra.db"), "--password", PASSWORD,
                 "--audio", "null", "--loopback", match.group(1), "--node", str(node), "--transmit-at-start"],
                env=env, stdout=log, stderr=subprocess.STDOUT))
            ports.append(port)
        a, b = Control(ports[0]), Control(ports[1])
        if not a.sign_in() or not b.sign_in():
            sys.exit("a daemon did not answer; see " + work)
        b.request({"command": "subscribe", "stream": "messages"})
        a.request({"command": "subscribe", "stream": "notifications"})
        a.request({"command": "subscribe", "stream": "tx_status"})
        started = time.time()
        print("A sends %d characters on the %s air:" % (len(args.message), args.air),
              a.request({"command": "send", "dst": "N0BBB", "message": args.message}), flush=True)
        print("Waiting up to %.0f s for B to receive it (--give-up)." % args.give_up, flush=True)
        # A long message on a loaded machine may take minutes of wall time; every few seconds the
        # script says how A's message stands, and it ends early when A gives the message up.
        a_log = os.path.join(work, "N0AAA", "zevrad.out")
        got, told = None, time.time()
        while not got and time.time() - started < args.give_up:
            got = b.wait_event(lambda e: e.get("stream") == "messages" and e.get("sender") == "N0AAA", 1.0)
            a.wait_event(lambda e: False, 0.05)
            state, note = row_state(a.events)
            if state == "failed":
                sys.exit("A gave the message up: %s\nThe daemons' output is in %s" % (note or "no reason given", work))
            if not got and time.time() - told >= 5.0:
                told = time.time()
                print("  %.0f s: waiting for B to receive it; A's message is %s%s; %s s of air so far"
                      % (told - started, state or "queued", " (" + note + ")" if note else "",
                         air_now(a_log)), flush=True)
        if not got:
            sys.exit("Gave up after %.0f s: B had not received the message (A's is %s). The daemons' output is in %s"
                     % (args.give_up, row_state(a.events)[0] or "queued", work))
        text = base64.b64decode(got["body_b64"]).decode(errors="replace")
        print("B received from %s after %.1f s: %s" % (got["sender"], time.time() - started, text))
        print("B's text is A's, byte for byte" if text == args.message else "B's text differs from A's")
        acked = a.wait_event(lambda e: "message_acked" in json.dumps(e), 120.0)
        print("A:", "acknowledged by N0BBB" if acked else "no acknowledgement yet")
        air = air_seconds(os.path.join(work, "N0AAA", "zevrad.out"))
        if acked and air is not None:
            print("%.1f s of air from the send to the acknowledgement" % air)
        ok = True
        if args.keep_running:
            for call, port in (("N0AAA", ports[0]), ("N0BBB", ports[1])):
                print("%s: %s --host 127.0.0.1 --port %d --password %s"
                      % (call, os.path.join(args.bin, "zevra-client"), port, PASSWORD), flush=True)
            print("Both stations keep running in real time; Ctrl+C (or SIGTERM) stops them.", flush=True)
            try:
                while all(child.poll() is None for child in children):
                    time.sleep(1)
            except KeyboardInterrupt:
                pass
    finally:
        for child in reversed(children):
            child.terminate()
        for child in children:
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        if ok:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
