#!/usr/bin/env python3
"""A scripted MeshCore companion radio for tests, on a socat pty pair.

It starts socat with two linked pseudo-terminals, <port> (the name the station opens) and
<port>.radio (its own side), and answers the companion protocol's frames on its side: self and
device info, time, channels, contacts, messages, sends with their confirmations and the settings
commands. It prints one line per frame it gets ("rx <name> ...") and per notable act, flushed, so a
test can wait on its output. A test steers it while it runs through lines written to the FIFO
<port>.ctl:

  channel <slot> <text>        queue a channel text (new form) for the next sync
  channel_old <slot> <text>    the same in the old form (no SNR)
  direct <keyhex12> <text>     queue a direct text from that key prefix
  waiting                      push "messages waiting"
  confirm <ack> [rtt]          push "send confirmed" for an acknowledgement code
  advert <keyhex64>            push an advert
  junk <n>                     write n bytes of junk
  silent on|off                stop or start answering
  refuse_sends <n>             answer the next n sends with error 4 (busy)
  hangup                       end socat (the port goes away) and exit
"""
import argparse
import os
import select
import signal
import struct
import subprocess
import sys
import time

CODE_NAMES = {1: "app_start", 2: "direct_text", 3: "channel_text", 4: "get_contacts", 6: "set_time", 7: "advert",
              8: "set_name", 10: "sync_next", 11: "set_radio", 12: "set_tx_power", 13: "reset_path",
              14: "set_position", 19: "reboot", 20: "battery", 22: "device_query", 31: "get_channel",
              32: "set_channel", 38: "set_other", 56: "stats", 62: "channel_data"}


STAMPS = False


def say(text):
    if STAMPS:
        text += " t_us=%d" % (time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Radio:
    def __init__(self, a):
        self.a = a
        self.name = a.name
        self.key = bytes.fromhex(a.key) if a.key else bytes(range(0x40, 0x60))
        self.max_channels = a.max_channels
        self.channels = {}  # slot -> (name bytes, key bytes)
        for spec in a.channel:
            slot, name = spec.split(":", 1)
            if ":" in name:
                name, key = name.split(":", 1)
                key = bytes.fromhex(key).ljust(16, b"\0")[:16]
            else:
                key = hashtag_key(name)
            self.channels[int(slot)] = (name.encode(), key)
        self.messages = []
        self.silent = a.silent
        self.clock_ahead = a.clock_ahead
        self.contacts = a.contacts
        self.refuse_sends = 0
        self.ack = 0x1000
        self.auto_confirm = a.auto_confirm
        self.inbuf = b""

    def frame(self, payload):
        return b">" + struct.pack("<H", len(payload)) + payload

    def self_info(self):
        p = bytes([0x05, 1, 20, 22]) + self.key + struct.pack("<ii", 47500000, 19050000)
        p += bytes([0, 0, 0, 0]) + struct.pack("<II", 869525, 250000) + bytes([11, 5]) + self.name.encode()
        return p

    def device_info(self):
        p = bytearray(82)
        p[0], p[1], p[2], p[3] = 0x0D, 9, 175, self.max_channels
        p[8:20] = b"15 Dec 2026\0"
        p[20:20 + 18] = b"Scripted Companion"
        p[60:60 + 13] = b"v1.0-scripted"
        p[80] = 0
        return bytes(p)

    def contact(self, i):
        key = struct.pack("<I", i + 1) + bytes([0xC0 | (i & 0x0F)]) + bytes(27)
        p = bytearray(148)
        p[0] = 0x03
        p[1:33] = key
        p[33] = 1
        p[35] = 2
        name = ("node%d" % i).encode()
        p[100:100 + len(name)] = name
        p[132:136] = struct.pack("<I", 1700000000 + i)
        p[144:148] = struct.pack("<I", 1700000000 + i)
        return bytes(p)

    def answer(self, p):
        """The frames that answer one command payload."""
        code = p[0]
        name = CODE_NAMES.get(code, "code%d" % code)
        detail = ""
        if code in (2, 3) and len(p) > 7:
            text = p[13:] if code == 2 else p[7:]
            detail = " attempt=%d text=%s" % (p[2], text.decode("utf-8", "replace")) if code == 2 else \
                " slot=%d text=%s" % (p[2], text.decode("utf-8", "replace"))
        elif code == 31 and len(p) > 1:
            detail = " slot=%d" % p[1]
        elif code == 32 and len(p) >= 50:
            detail = " slot=%d name=%s" % (p[1], p[2:34].rstrip(b"\0").decode())
        say("rx " + name + detail)
        if self.silent:
            return []
        ok = [bytes([0x00])]
        if code == 1:
            return [self.self_info()]
        if code == 22:
            return [self.device_info()]
        if code == 6:
            return [bytes([0x01, 6])] if self.clock_ahead else ok
        if code == 31:
            slot = p[1]
            if slot >= self.max_channels:
                return [bytes([0x01, 2])]
            nm, key = self.channels.get(slot, (b"", bytes(16)))
            return [bytes([0x12, slot]) + nm.ljust(32, b"\0") + key]
        if code == 32:
            slot = p[1]
            nm = p[2:34].rstrip(b"\0")
            if nm or any(p[34:50]):
                self.channels[slot] = (nm, bytes(p[34:50]))
            else:
                self.channels.pop(slot, None)
            return ok
        if code == 10:
            if self.messages:
                return [self.messages.pop(0)]
            return [bytes([0x0A])]
        if code in (2, 3):
            if self.refuse_sends > 0:
                self.refuse_sends -= 1
                return [bytes([0x01, 4])]
            if code == 3:
                return ok
            self.ack += 1
            out = [bytes([0x06, 0 if self.a.direct_route else 1]) + struct.pack("<II", self.ack, self.a.ack_timeout)]
            if self.auto_confirm:
                out.append(bytes([0x82]) + struct.pack("<II", self.ack, 321))
            return out
        if code == 4:
            n = self.contacts
            out = [bytes([0x02]) + struct.pack("<I", n)]
            out += [self.contact(i) for i in range(n)]
            out.append(bytes([0x04]) + struct.pack("<I", 1700000000 + n))
            return out
        if code == 20:
            return [bytes([0x0C]) + struct.pack("<HII", 4100, 12, 1024)]
        if code == 56:
            t = p[1]
            if t == 0:
                return [bytes([0x18, 0]) + struct.pack("<HIHB", 4100, 3600, 0, 0)]
            if t == 1:
                return [bytes([0x18, 1]) + struct.pack("<hbbII", -110, -80, 24, 10, 20)]
            return [bytes([0x18, 2]) + struct.pack("<7I", 1, 2, 3, 4, 5, 6, 7)]
        if code == 8:
            self.name = p[1:].decode("utf-8", "replace")
            return ok
        if code == 19:
            return []
        if code in (7, 11, 12, 13, 14, 38):
            return ok
        return [bytes([0x01, 1])]

    def control(self, line, port_fd):
        words = line.split(" ", 2)
        cmd = words[0]
        say("ctl " + line.encode("utf-8", "surrogateescape").decode("utf-8", "replace"))
        if cmd in ("channel", "channel_old"):
            slot, text = int(words[1]), words[2].encode("utf-8", "surrogateescape")
            if cmd == "channel":
                self.messages.append(bytes([0x11, 0xF6, 0, 0, slot, 0xFF, 0]) + struct.pack("<I", 1700000000) + text)
            else:
                self.messages.append(bytes([0x08, slot, 1, 0]) + struct.pack("<I", 1700000000) + text)
        elif cmd == "direct":
            prefix, text = bytes.fromhex(words[1]), words[2].encode("utf-8", "surrogateescape")
            self.messages.append(bytes([0x10, 0x08, 0, 0]) + prefix + bytes([255, 0]) + struct.pack("<I", 1700000000) + text)
        elif cmd == "waiting":
            os.write(port_fd, self.frame(bytes([0x83])))
        elif cmd == "confirm":
            rtt = int(words[2]) if len(words) > 2 else 100
            os.write(port_fd, self.frame(bytes([0x82]) + struct.pack("<II", int(words[1], 0), rtt)))
            say("pushed confirm")
        elif cmd == "advert":
            os.write(port_fd, self.frame(bytes([0x80]) + bytes.fromhex(words[1])))
        elif cmd == "junk":
            os.write(port_fd, b"\x00" * int(words[1]))
        elif cmd == "silent":
            self.silent = words[1] == "on"
        elif cmd == "refuse_sends":
            self.refuse_sends = int(words[1])
        elif cmd == "hangup":
            return False
        return True


def hashtag_key(name):
    import hashlib
    return hashlib.sha256(name.encode()).digest()[:16]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", required=True)
    ap.add_argument("--name", default="Scripted")
    ap.add_argument("--key", default="")
    ap.add_argument("--max-channels", type=int, default=8)
    ap.add_argument("--channel", action="append", default=[], help="slot:name[:keyhex]")
    ap.add_argument("--contacts", type=int, default=2)
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--clock-ahead", action="store_true")
    ap.add_argument("--auto-confirm", action="store_true")
    ap.add_argument("--direct-route", action="store_true", help="direct sends go by a known path, not by flood")
    ap.add_argument("--ack-timeout", type=int, default=5000, help="the time-out the radio suggests for a direct send (ms)")
    ap.add_argument("--stamps", action="store_true", help="end each line with the monotonic time in microseconds")
    a = ap.parse_args()
    global STAMPS
    STAMPS = a.stamps

    own = a.port + ".radio"
    ctl = a.port + ".ctl"
    for p in (a.port, own, ctl):
        if os.path.lexists(p):
            os.unlink(p)
    os.mkfifo(ctl)
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,ignoreeof,link=" + a.port, "pty,raw,echo=0,link=" + own])
    deadline = time.time() + 10
    while not (os.path.exists(a.port) and os.path.exists(own)):
        if time.time() > deadline or socat.poll() is not None:
            say("socat did not start")
            return 1
        time.sleep(0.01)
    fd = os.open(own, os.O_RDWR | os.O_NOCTTY)
    ctl_fd = os.open(ctl, os.O_RDONLY | os.O_NONBLOCK)
    ctl_keep = os.open(ctl, os.O_WRONLY)  # keeps the FIFO open between writers
    radio = Radio(a)

    def stop(*_):
        socat.terminate()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    say("ready")
    ctl_buf = b""
    running = True
    while running:
        r, _, _ = select.select([fd, ctl_fd], [], [], 0.5)
        if socat.poll() is not None:
            break
        if ctl_fd in r:
            ctl_buf += os.read(ctl_fd, 4096)
            while b"\n" in ctl_buf:
                line, ctl_buf = ctl_buf.split(b"\n", 1)
                if not radio.control(line.decode("utf-8", "surrogateescape"), fd):
                    running = False
                    break
        if fd in r and running:
            try:
                radio.inbuf += os.read(fd, 4096)
            except OSError:
                break
            while True:
                i = radio.inbuf.find(b"<")
                if i < 0:
                    radio.inbuf = b""
                    break
                radio.inbuf = radio.inbuf[i:]
                if len(radio.inbuf) < 3:
                    break
                n = struct.unpack("<H", radio.inbuf[1:3])[0]
                if len(radio.inbuf) < 3 + n:
                    break
                payload, radio.inbuf = radio.inbuf[3:3 + n], radio.inbuf[3 + n:]
                for out in radio.answer(payload):
                    os.write(fd, radio.frame(out))
    say("hangup")
    socat.terminate()
    socat.wait()
    os.close(ctl_keep)
    return 0


if __name__ == "__main__":
    sys.exit(main())
