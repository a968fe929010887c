#!/usr/bin/env python3
"""The mail server's side of the station's cryptography, written independently of the station
on python3-cryptography: the tests feed it cases and compare its answers with the station's.

Usage: msv_oracle.py LABELS_HEADER < cases > answers
One case a line, words separated by spaces; hex is lower case, '-' stands for an empty value:
  hkdf IKM_HEX INFO_HEX                      -> 32-byte HKDF-SHA-256 (no salt), hex
  mailkey SERVER_PRIV_HEX STATION_PUB_HEX MAILBOX KEY_ID -> the mail key, hex
  mac KEY_HEX CALLSIGN TS BODY_HEX           -> 16 hex characters
  code station|portal KEY_HEX MAILBOX MINUTE -> XXXX-XXXX
  tag KEY_HEX DATA_HEX                       -> 2 bytes, hex
  proof TOKEN_HEX CALLSIGN PUBKEY_TEXT TS    -> 64 hex characters
An answer the oracle cannot give is the word "error".
"""
import base64
import hashlib
import hmac
import re
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def read_labels(path):
    labels = {}
    for m in re.finditer(r'constexpr char (MSV_LABEL_\w+)\[\] = "((?:[^"\\]|\\.)*)";', open(path).read()):
        labels[m.group(1)] = m.group(2).encode().decode("unicode_escape")
    return labels


def unhex(word):
    return b"" if word == "-" else bytes.fromhex(word)


def hkdf(ikm, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(ikm)


def hmac256(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


# RFC 4648 base-32 cut of the first 40 bits, mapped onto Crockford's alphabet.
RFC4648 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def code(label, key, mailbox, minute):
    mac = hmac256(key, f"{label}\n{mailbox}\n{minute}".encode())
    text = base64.b32encode(mac[:5]).decode()
    text = text.translate(str.maketrans(RFC4648, CROCKFORD))
    return text[:4] + "-" + text[4:]


def answer(words, labels):
    op = words[0]
    if op == "hkdf":
        return hkdf(unhex(words[1]), unhex(words[2])).hex()
    if op == "mailkey":
        priv = ec.derive_private_key(int.from_bytes(unhex(words[1]), "big"), ec.SECP256R1())
        pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), unhex(words[2]))
        shared = priv.exchange(ec.ECDH(), pub)
        info = f"{labels['MSV_LABEL_MAILKEY']}\n{words[3]}\n{int(words[4])}".encode()
        return hkdf(shared, info).hex()
    if op == "mac":
        body_hash = hashlib.sha256(unhex(words[4])).hexdigest()
        text = "\n".join([labels["MSV_LABEL_REQUEST_MAC"], words[2], str(int(words[3])), body_hash])
        return hmac256(unhex(words[1]), text.encode())[:8].hex()
    if op == "code":
        label = labels["MSV_LABEL_STATION_CODE" if words[1] == "station" else "MSV_LABEL_PORTAL_CODE"]
        return code(label, unhex(words[2]), words[3], int(words[4]))
    if op == "tag":
        return hmac256(unhex(words[1]), labels["MSV_LABEL_MAIL_TAG"].encode() + unhex(words[2]))[:2].hex()
    if op == "proof":
        pub_text = "" if words[3] == "-" else words[3]
        text = "\n".join([labels["MSV_LABEL_REGISTER"], words[2], pub_text, str(int(words[4]))])
        return hmac256(unhex(words[1]), text.encode()).hex()
    return "error"


def main():
    labels = read_labels(sys.argv[1])
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            print(answer(words, labels), flush=True)
        except Exception:  # noqa: BLE001 - every failure is one "error" answer
            print("error", flush=True)


if __name__ == "__main__":
    main()
