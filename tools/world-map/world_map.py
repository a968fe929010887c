#!/usr/bin/env python3
"""Makes the client's base map file "map/world.bin" from open data Debian ships.

Coasts, lakes, national and state borders and major rivers come from GMT's `gmt coast` over the
GSHHG database at low resolution (packages gmt and gmt-gshhg-low); cities are the places that
name the time zones in tzdata's zone1970.tab. The file: "ZVMP", version 3, the shape count, then
one record per line or city (kind, class, name length, point count, name, float longitude and
latitude pairs), little-endian. The build runs it once and keeps its output; see sources.txt for
the data's sources and licences.

    world_map.py --out build/bin/resources/map/world.bin [--gmt gmt] [--zones zone1970.tab]
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

# (kind, gmt coast options): 0 country borders, 1 coasts, 2 lake shores, 3 state borders, 4 rivers.
LINES = [
    (1, ["-W", "-A0/1/1"]),
    (2, ["-W", "-A0/2/2"]),
    (0, ["-N1"]),
    (3, ["-N2"]),
    (4, ["-I1", "-I2"]),
]
CITY_KIND = 5
CITY_CLASS = 2  # zone1970.tab ranks no city above another


def gmt_lines(gmt, options, region="-R-180/180/-90/90", resolution="-Dl"):
    """The polylines `gmt coast` dumps for the options, as lists of (lon, lat). The map pack
    converter (tools/map-pack) asks for a region at high resolution."""
    # gmt leaves a session file (gmt.history) in its working folder: a folder of its own.
    with tempfile.TemporaryDirectory() as work:
        out = subprocess.run([gmt, "coast", region, resolution, "-M"] + options, check=True,
                             capture_output=True, text=True, cwd=work).stdout
    lines, current = [], []
    for row in out.splitlines():
        if row.startswith(">"):
            if len(current) >= 2:
                lines.append(current)
            current = []
            continue
        parts = row.split()
        if len(parts) >= 2:
            lon, lat = float(parts[0]), float(parts[1])
            if lon > 180:
                lon -= 360
            current.append((lon, lat))
    if len(current) >= 2:
        lines.append(current)
    return lines


def dms(text, degree_digits):
    """A zone1970.tab coordinate (+DDMM, +DDMMSS, +DDDMM or +DDDMMSS) in degrees."""
    sign = -1 if text[0] == "-" else 1
    d = text[1:]
    deg = int(d[:degree_digits])
    minutes = int(d[degree_digits:degree_digits + 2])
    seconds = int(d[degree_digits + 2:degree_digits + 4]) if len(d) > degree_digits + 2 else 0
    return sign * (deg + minutes / 60 + seconds / 3600)


def cities(path):
    """(name, lon, lat) of each zone's principal place."""
    out = []
    with open(path, encoding="utf-8") as f:
        for row in f:
            if row.startswith("#") or not row.strip():
                continue
            fields = row.rstrip("\n").split("\t")
            coords, zone = fields[1], fields[2]
            split = max(coords.rfind("+"), coords.rfind("-"))
            lat_text, lon_text = coords[:split], coords[split:]
            lat = dms(lat_text, 2)
            lon = dms(lon_text, 3)
            name = zone.split("/")[-1].replace("_", " ")
            out.append((name, lon, lat))
    return out


def record(kind, cls, name, points):
    data = name.encode("utf-8")[:65535]
    head = struct.pack("<BBHI", kind, cls, len(data), len(points))
    return head + data + b"".join(struct.pack("<ff", lon, lat) for lon, lat in points)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--gmt", default="gmt")
    ap.add_argument("--zones", default="/usr/share/zoneinfo/zone1970.tab")
    a = ap.parse_args()
    records = []
    for kind, options in LINES:
        for line in gmt_lines(a.gmt, options):
            records.append(record(kind, 0, "", line))
    for name, lon, lat in cities(a.zones):
        records.append(record(CITY_KIND, CITY_CLASS, name, [(lon, lat)]))
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    tmp = a.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"ZVMP" + struct.pack("<II", 3, len(records)))
        for r in records:
            f.write(r)
    os.replace(tmp, a.out)
    print(f"world_map: {len(records)} shapes written to {a.out}")


if __name__ == "__main__":
    sys.exit(main())
