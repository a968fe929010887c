#!/usr/bin/env python3
"""Writes the small sound files the probe's tests read into the folder given.

Each file is built from its headers alone (no real audio is needed to probe): RIFF WAV chunks,
Ogg pages with their CRC, MPEG audio frame headers with empty frame bodies, and a QOA header.

    sound_fixtures.py DIR
"""

import os
import struct
import sys


def wav(channels=2, rate=48000, bits=16, tag=1, data_len=None, frames=100, data_first=False, odd_chunk=False):
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    if data_len is None:
        data_len = frames * channels * bits // 8
    body = bytes(min(data_len, 4096))
    chunks = []
    if odd_chunk:
        chunks.append(b"LIST" + struct.pack("<I", 3) + b"abc" + b"\0")
    fmt_chunk = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    data_chunk = b"data" + struct.pack("<I", data_len) + body
    chunks += [data_chunk, fmt_chunk] if data_first else [fmt_chunk, data_chunk]
    payload = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(payload)) + payload


def ogg_crc(data):
    crc = 0
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def ogg_page(body, granule, seq, first=False):
    segs = []
    left = len(body)
    while left >= 255:
        segs.append(255)
        left -= 255
    segs.append(left)
    head = b"OggS" + bytes([0, 2 if first else 0]) + struct.pack("<qII", granule, 1, seq) + b"\0\0\0\0"
    page = head + bytes([len(segs)]) + bytes(segs) + body
    crc = ogg_crc(page)
    return page[:22] + struct.pack("<I", crc) + page[26:]


def vorbis_id(channels=2, rate=44100):
    return b"\x01vorbis" + struct.pack("<IBIiiiBB", 0, channels, rate, 0, 128000, 0, 0xB8, 1)


def ogg_vorbis(lengths, channels=2):
    pages = [ogg_page(vorbis_id(channels), 0, 0, first=True)]
    for i, g in enumerate(lengths):
        pages.append(ogg_page(bytes(300), g, i + 1))
    return b"".join(pages)


def mp3_frames(count, layer=3, bitrate_index=9):
    # MPEG 1 at 44100 Hz, joint stereo; frame lengths from the standard tables.
    b1 = {3: 0xFB, 2: 0xFD, 1: 0xFF}[layer]
    kbps = {3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]}[layer][bitrate_index]
    length = kbps * 1000 * 1152 // 8 // 44100
    frame = bytes([0xFF, b1, bitrate_index << 4, 0x40]) + bytes(length - 4)
    return frame * count


def id3(size):
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    # The tag's body holds layer II frames: a probe that did not skip the tag would see them first.
    return b"ID3\x04\x00\x00" + syncsafe + mp3_frames(2, layer=2)[:size].ljust(size, b"\0")


def qoa(frames=44100, channels=1, rate=44100):
    return b"qoaf" + struct.pack(">I", frames) + bytes([channels]) + rate.to_bytes(3, "big") + bytes(4)


FILES = {
    "sound.Wav": wav(),
    "plain.wav": wav(frames=1000),
    "data_first.wav": wav(data_first=True),
    "twelve_bit.wav": wav(bits=12),
    "six_channels.wav": wav(channels=6),
    "rate_4000.wav": wav(rate=4000),
    "rate_96000.wav": wav(rate=96000),
    "empty.wav": wav(data_len=0),
    "padded.wav": wav(odd_chunk=True, frames=10),
    "long_699.wav": wav(channels=2, rate=48000, data_len=699 * 48000 * 4),
    "long_700.wav": wav(channels=2, rate=48000, data_len=700 * 48000 * 4),
    "vorbis.ogg": ogg_vorbis([44100, 88200]),
    "vorbis_cut.ogg": ogg_vorbis([44100, 88200])[:-100],
    "no_length.ogg": ogg_vorbis([44100, -1]),
    "opus.ogg": ogg_page(b"OpusHead\x01\x02" + bytes(30), 0, 0, first=True) + ogg_page(bytes(100), 48000, 1),
    "layer3.mp3": mp3_frames(40),
    "layer2.mp3": mp3_frames(40, layer=2),
    "tagged.mp3": id3(1000) + mp3_frames(25),
    "mono.qoa": qoa(),
}


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
