#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: one folder per target under fuzz/corpus/, named
as the target's program, holding the datagrams, texts and frames the tests send (the `help` and
`auth` commands, the daemon's answers and fragments, a browser's upgrade head and frames).
Each seed is laid out as its target reads its input (a leading clock or sender byte included).
Run from anywhere; the folders are replaced whole. scripts/run-fuzzers.sh starts from them."""
import os
import shutil
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")

CMD, RESP, EVENT, CMD_FRAG, RESP_FRAG, EVENT_FRAG = 1, 2, 3, 4, 5, 6

# JSON texts of the tests: commands a client sends and answers and events the daemon sends.
TEXTS = {
    "help": b'{"command":"help","req_id":1}',
    "help_one": b'{"command":"help","command_name":"AUTH","req_id":7}',
    "get_commands": b'{"command":"get_commands"}',
    "auth": b'{"command":"auth","password":"bridge-test-pw","client_name":"  desk\\t7 \\t","req_id":1}',
    "subscribe": b'{"command":"subscribe","client_id":7,"stream":"notifications","req_id":3}',
    "list_sessions": b'{"command":"list_sessions","client_id":7}',
    "auth_ok": b'{"req_id":1,"type":"auth_ok","client_id":7,"role":"operator","posture":"solo",'
               b'"guest":false,"timeout_expiry_min":30}',
    "error": b'{"type":"error","error":"invalid password","code":"unauthorized","posture":"org"}',
    "event": b'{"type":"event","stream":"notifications","id":"callsign_missing","blocking":true}',
    "escapes": b'{"name":"caf\\u00e9 \\ud83d\\udce1 \\ud800","list":[1,-2.5e3,true,null,{"x":[]}],'
               b'"id":"42","args":{"cmd":"x"}}',
    "probe": b'{"command":"probe","n":5,"s":"a","b":true,"a":[1,2],"o":{"x":1},"f":2.5}',
}


def datagram(kind, seq, body):
    n = len(body) if len(body) <= 65535 else 0
    return struct.pack(">BHH", kind, seq, n) + body


def fragment_body(msg_id, index, count, piece):
    return struct.pack(">HHHH", msg_id, index, count, 0) + piece


def ws_frame(opcode, payload, masked=True, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    m = 0x80 if masked else 0
    n = len(payload)
    if n <= 125:
        head += bytes([m | n])
    elif n <= 65535:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if not masked:
        return head + payload
    key = b"\x12\x34\x56\x78"
    return head + key + bytes(b ^ key[i & 3] for i, b in enumerate(payload))


UPGRADE = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")


def seeds():
    t = TEXTS
    out = {}
    # Fragment bodies after a byte of sender and clock.
    out["fuzz_common_control_datagram"] = {
        "whole_help": b"\x00" + fragment_body(1, 0, 1, t["help"]),
        "first_of_two": b"\x01" + fragment_body(77, 0, 2, t["auth"]),
        "second_of_two": b"\x01" + fragment_body(77, 1, 2, t["list_sessions"]),
        "expire": b"\xff" + fragment_body(78, 0, 3, b"{"),
    }
    out["fuzz_common_json"] = dict(t)
    # A clock byte and a sender byte lead into a fragment body; the input whole is also a text.
    core = {k: v for k, v in t.items() if k in ("help", "auth", "subscribe", "probe", "escapes")}
    core["fragment"] = b"\x01\x00" + fragment_body(5, 0, 1, t["probe"])
    out["fuzz_core_control_envelope"] = core
    # Datagrams from the daemon after a clock byte.
    out["fuzz_wsbridge_ws_mapping"] = {
        "auth_ok": b"\x00" + datagram(RESP, 1, t["auth_ok"]),
        "error": b"\x00" + datagram(RESP, 2, t["error"]),
        "event": b"\x00" + datagram(EVENT, 0, t["event"]),
        "resp_frag_whole": b"\x00" + datagram(RESP_FRAG, 3, fragment_body(9, 0, 1, t["auth_ok"])),
        "event_frag_first": b"\x01" + datagram(EVENT_FRAG, 0, fragment_body(10, 0, 2, t["event"])),
        "event_frag_second": b"\x01" + datagram(EVENT_FRAG, 0, fragment_body(10, 1, 2, b"}")),
        "expire": b"\xff" + datagram(RESP_FRAG, 4, fragment_body(11, 0, 2, b"{")),
    }
    # A browser's bytes: request heads and frames.
    out["fuzz_wsbridge_ws_proto"] = {
        "upgrade": UPGRADE + b"\r\n",
        "upgrade_origin": UPGRADE + b"Origin: http://localhost:8489\r\n\r\n",
        "get_index": b"GET /app.js?v=3 HTTP/1.1\r\nHost: 127.0.0.1:8489\r\n\r\n",
        "frame_help": ws_frame(2, datagram(CMD, 1, t["help"])),
        "frame_text": ws_frame(1, t["auth"]),
        "frame_ping": ws_frame(9, b"hi"),
        "frame_pong": ws_frame(10, b""),
        "frame_close": ws_frame(8, b"\x03\xe8"),
        "frame_16bit": ws_frame(2, datagram(CMD, 2, b"{" + b" " * 200 + b"}")),
        "frame_unmasked": ws_frame(2, b"abc", masked=False),
        "frame_part": ws_frame(2, b"abc", fin=False),
    }
    # Extractor rules, a NUL byte, then the fetched document.
    spec = (b'{"type":"jsonpath","fields":{"lat":"$.geometry.coordinates[1]","t":"$.properties.t.value",'
            b'"all":"$","s":"$.properties.s","o":"$.properties"}}')
    doc = (b'{"geometry":{"coordinates":[-77.03,38.9]},"properties":{"t":{"value":21.5},'
           b'"s":"caf\\u00e9 \\"q\\"","l":[true,false,null,{"x":[]}],"n":-1.5e3}}')
    out["fuzz_inet_extractor"] = {
        "weather": spec + b"\0" + doc,
        "names": b'{"type":"jsonpath","fields":{"a\\"b":"$.x[0]","\x01":"$..y"}}\0{"x":[1,2],"y":"z"}',
        "refused": b'{"type":"JSONPATH"}\0{}',
    }
    # Net message bodies (byte 0 even) and destinations (byte 0 odd).
    out["fuzz_nets_net_msg"] = {
        "said_again": b"\x00[N0BBB] water at the school",
        "said_again_short": b"\x00[AB] two characters",
        "plain": b"\x00hello",
        "net": b"\x010TEST",
        "broadcast": b"\x010CQCQCQ",
    }
    return out


def main():
    for target, files in seeds().items():
        folder = os.path.join(ROOT, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    print("fuzz corpus: %d targets under %s" % (len(seeds()), os.path.normpath(ROOT)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
