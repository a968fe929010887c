#!/usr/bin/env python3
"""Cuts map packs (".zvpk") of regions from open data Debian ships.

Coastlines, lake shores, rivers and canals come from GSHHG at high resolution through GMT's
`gmt coast` (packages gmt and gmt-gshhg-high); a region's box and the names of states and provinces
come from Natural Earth's 1:50m countries and states (r-cran-rnaturalearthdata, read by
ne_regions.R under Rscript); towns are the places that name the time zones in tzdata's
zone1970.tab. A region is a country ("country:IS"), a state or province ("state:US-DE") or a box in
degrees ("box:SOUTH,WEST,NORTH,EAST:TITLE"). Each pack is written as OUT/ID.zvpk, and OUT/manifest.json
lists every pack of OUT with its size and SHA-256, so a station can list and hand them out.

    map_pack.py --out build/map-packs --pack us-delaware=state:US-DE --pack is-iceland=country:IS
    map_pack.py --out build/map-packs --list tools/map-pack/regions.txt

The file, as the client's reader takes it: a 48-byte header ("ZVPK", version 1, coordinates in
1e-4 degree), seven header texts, a cell index of 28 bytes a cell, then one zstd frame (with its
size and checksum) of the body: a string table and one block a cell (features, each a layer and
class byte, a name and a point count, then zigzag steps of latitude and longitude).
"""

import argparse
import datetime
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world-map"))
import world_map  # noqa: E402  (the base map's reader of gmt coast and of zone1970.tab)
CELL_DEG = 0.5           # grid of the cells; a line is cut where it leaves its square
PIECE_POINTS = 4000      # longest run of points in one feature
WATER, PLACES = 1, 2     # layers
COAST, LAKE, RIVER, CANAL, STREAM = 1, 2, 3, 4, 5  # water classes
TOWN, REGION_NAME = 2, 5  # place classes

# (water class, gmt coast options)
LINES = [
    (COAST, ["-W", "-A0/1/1"]),
    (LAKE, ["-W", "-A0/2/2"]),
    (RIVER, ["-I1", "-I2", "-I3"]),
    (STREAM, ["-I4", "-I5"]),
    (CANAL, ["-I8", "-I9", "-I10"]),
]

SOURCE = "GSHHG 2.3.7 high resolution (gmt-gshhg-high), Natural Earth 1:50m (r-cran-rnaturalearthdata), tzdata"
LICENSE = ("Coastlines, lakes and rivers: GSHHG by Paul Wessel and Walter H. F. Smith, under the GNU Lesser "
           "General Public License, version 3 or later. Region boxes and state and province names: Natural "
           "Earth, in the public domain. Towns: the IANA time zone database (tzdata), in the public domain.")
ATTRIBUTION = "GSHHG (Wessel and Smith); Natural Earth"


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(n):
    return (n << 1) ^ (n >> 63) if n < 0 else n << 1


def text16(s, longest):
    b = s.encode("utf-8")[:longest]
    return struct.pack("<H", len(b)) + b


def units(deg):
    return int(round(deg * 10000))


# ---- sources -------------------------------------------------------------------------------

def gmt_lines(gmt, box, options):
    """The polylines `gmt coast` dumps in the box (south, west, north, east) as lists of (lat, lon)."""
    s, w, n, e = box
    return [[(lat, lon) for lon, lat in line]
            for line in world_map.gmt_lines(gmt, options, f"-R{w}/{e}/{s}/{n}", "-Dh")]


def ne_regions(rscript, cache):
    """Natural Earth's countries and states: (kind, code) -> row dict."""
    if not os.path.exists(cache):
        os.makedirs(os.path.dirname(cache) or ".", exist_ok=True)
        subprocess.run([rscript, os.path.join(HERE, "ne_regions.R"), cache + ".part"], check=True,
                       capture_output=True)
        os.replace(cache + ".part", cache)
    regions = {}
    with open(cache, encoding="utf-8") as f:
        for line in f:
            p = line.rstrip("\n").split("\t")
            if len(p) < 10 or not p[1] or p[1] == "-99":
                continue
            regions.setdefault((p[0], p[1].upper()), {
                "kind": p[0], "code": p[1], "name": p[2], "admin": p[3],
                "box": tuple(float(v) for v in p[4:8]), "label": (float(p[9]), float(p[8]))})
    return regions


def zone_towns(path):
    """(name, lat, lon) of each time zone's principal place."""
    return [(name, lat, lon) for name, lon, lat in world_map.cities(path)]


# ---- the pack ------------------------------------------------------------------------------

def inside(box, lat, lon):
    s, w, n, e = box
    return s <= lat <= n and w <= lon <= e


def cut_line(points, box):
    """The line in 1e-4 degree, clamped to the box and cut where it leaves its cell square."""
    s, w, n, e = (units(v) for v in box)
    cell = units(CELL_DEG)
    pts = []
    for lat, lon in points:
        p = (min(max(units(lat), s), n), min(max(units(lon), w), e))
        if not pts or pts[-1] != p:
            pts.append(p)
    pieces, current, square = [], [], None
    for p in pts:
        sq = ((p[0] - s) // cell, (p[1] - w) // cell)
        if current and (sq != square or len(current) >= PIECE_POINTS):
            current.append(p)  # the crossing segment stays with the square it left
            pieces.append((square, current))
            current = []
        if not current:
            square = sq
        current.append(p)
    if len(current) >= 2:
        pieces.append((square, current))
    return [pc for pc in pieces if len(pc[1]) >= 2]


def build_pack(pack_id, title, box, features, source_date):
    """The pack's bytes from its features: (layer, class, name, value, [(lat, lon) in 1e-4 deg], square)."""
    names, name_ix = [], {}
    for f in features:
        if f[2] and f[2] not in name_ix:
            names.append(f[2])
            name_ix[f[2]] = len(names)
    cells = {}
    for f in features:
        cells.setdefault(f[5], []).append(f)
    strings = varint(len(names)) + b"".join(varint(len(b)) + b for b in (n.encode("utf-8") for n in names))
    body = bytearray(strings)
    index = []
    for key in sorted(cells):
        feats = cells[key]
        lats = [p[0] for f in feats for p in f[4]]
        lons = [p[1] for f in feats for p in f[4]]
        cbox = (min(lats), min(lons), max(lats), max(lons))
        heads = bytearray()
        coords = bytearray()
        prev = (cbox[0], cbox[1])
        for layer, cls, name, value, pts, _ in feats:
            heads.append(layer << 5 | cls)
            heads += varint(name_ix.get(name, 0))
            heads += varint(value if layer == PLACES else len(pts))
            for p in pts:
                coords += varint(zigzag(p[0] - prev[0])) + varint(zigzag(p[1] - prev[1]))
                prev = p
        block = varint(len(feats)) + varint(len(heads)) + bytes(heads) + bytes(coords)
        index.append((cbox, len(body), len(block), len(feats)))
        body += block
    pbox = (min(c[0][0] for c in index), min(c[0][1] for c in index),
            max(c[0][2] for c in index), max(c[0][3] for c in index))
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "body")
        with open(raw, "wb") as f:
            f.write(body)
        # From a file zstd records the body's size; --check adds the checksum the reader wants.
        frame = subprocess.run(["zstd", "-q", "-19", "--check", "-c", raw], check=True,
                               capture_output=True).stdout
    texts = (text16(pack_id, 63) + text16(title, 127) + text16(SOURCE, 255) + text16(source_date, 39) +
             text16("tools/map-pack/map_pack.py", 127) + text16(LICENSE, 1023) + text16(ATTRIBUTION, 127))
    header_size = 48 + len(texts) + 28 * len(index)
    head = b"ZVPK" + struct.pack("<BBHIII4iiHHI", 1, 4, 0, header_size, len(frame), len(body), *pbox,
                                 units(CELL_DEG), 0, 0, len(index))
    cell_index = b"".join(struct.pack("<4iIII", *c[0], c[1], c[2], c[3]) for c in index)
    return head + texts + cell_index + frame


def region_of(spec, regions):
    """(title, box) of a region spec."""
    kind, _, rest = spec.partition(":")
    if kind == "box":
        coords, _, title = rest.partition(":")
        box = tuple(float(v) for v in coords.split(","))
        if len(box) != 4 or not (-90 <= box[0] < box[2] <= 90 and -180 <= box[1] < box[3] <= 180):
            sys.exit(f"{spec}: a box is SOUTH,WEST,NORTH,EAST in degrees, south below north, west below east")
        return title or coords, box
    r = regions.get((kind, rest.upper()))
    if not r:
        sys.exit(f"{spec}: no {kind} with the code {rest} in Natural Earth's data (try country:IS or state:US-DE)")
    title = r["name"] if kind == "country" else f"{r['name']}, {r['admin']}"
    s, w, n, e = r["box"]
    pad = 0.05  # the shore just outside the region's own outline
    return title, (max(-90, s - pad), max(-180, w - pad), min(90, n + pad), min(180, e + pad))


def make(pack_id, spec, args, regions, towns):
    title, box = region_of(spec, regions)
    if box[3] - box[1] > 40 or box[2] - box[0] > 30:
        sys.exit(f"{pack_id}: the region is {box[2] - box[0]:.1f} by {box[3] - box[1]:.1f} degrees; packs stay "
                 "within 30 by 40 degrees (cut a box)")
    features = []
    for cls, options in LINES:
        for line in gmt_lines(args.gmt, box, options):
            for square, pts in cut_line(line, box):
                features.append((WATER, cls, "", 0, pts, square))
    cell = units(CELL_DEG)
    s, w = units(box[0]), units(box[1])

    def point(cls, name, lat, lon, value):
        p = (units(lat), units(lon))
        features.append((PLACES, cls, name, value, [p], ((p[0] - s) // cell, (p[1] - w) // cell)))

    for name, lat, lon in towns:
        if inside(box, lat, lon):
            point(TOWN, name, lat, lon, 0)
    for r in regions.values():
        lat, lon = r["label"]
        if r["kind"] == "state" and inside(box, lat, lon):
            point(REGION_NAME, r["name"], lat, lon, 0)
    if not features:
        sys.exit(f"{pack_id}: nothing of the data lies in {box}")
    data = build_pack(pack_id, title, box, features, args.source_date)
    path = os.path.join(args.out, pack_id + ".zvpk")
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)
    print(f"{path}: {title}, {len(features)} features, {len(data)} bytes")
    return title, box


def write_manifest(out, made):
    rows = []
    for name in sorted(os.listdir(out)):
        if not name.endswith(".zvpk"):
            continue
        pack_id = name[:-5]
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
        row = {"pack_id": pack_id, "pack_file": name, "pack_sha256": hashlib.sha256(data).hexdigest(),
               "pack_bytes": len(data), "pack_group": "Coasts and rivers", "pack_author": "Zevra"}
        if pack_id in made:
            title, box = made[pack_id]
            row["pack_title"] = title
            row["bbox_deg"] = [round(v, 4) for v in box]
        rows.append(row)
    manifest = {"manifest_format": 1, "generated": datetime.date.today().isoformat(),
                "license_name": "LGPL-3.0-or-later (GSHHG); public domain (Natural Earth, tzdata)", "packs": rows}
    with open(os.path.join(out, "manifest.json.part"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    os.replace(os.path.join(out, "manifest.json.part"), os.path.join(out, "manifest.json"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="folder of the packs and their manifest.json")
    ap.add_argument("--pack", action="append", default=[], help="ID=REGION (ID: a to z, 0 to 9 and -)")
    ap.add_argument("--list", help="a file of 'ID REGION' lines (# starts a comment)")
    ap.add_argument("--gmt", default="gmt")
    ap.add_argument("--rscript", default="Rscript")
    ap.add_argument("--zones", default="/usr/share/zoneinfo/zone1970.tab")
    ap.add_argument("--regions-cache", help="where the Natural Earth rows are kept (default OUT/ne_regions.tsv)")
    ap.add_argument("--source-date", default="2.3.7", help="the data's date or version, in each pack")
    args = ap.parse_args()
    specs = [p.split("=", 1) for p in args.pack]
    if args.list:
        with open(args.list, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    specs.append(line.split(None, 1))
    for s in specs:
        if len(s) != 2 or not s[0] or len(s[0]) > 63 or any(c not in "abcdefghijklmnopqrstuvwxyz0123456789-" for c in s[0]):
            sys.exit(f"{'='.join(s)}: a pack is ID=REGION, its ID of a to z, 0 to 9 and -")
    os.makedirs(args.out, exist_ok=True)
    regions = ne_regions(args.rscript, args.regions_cache or os.path.join(args.out, "ne_regions.tsv"))
    towns = zone_towns(args.zones)
    made = {}
    for pack_id, spec in specs:
        made[pack_id] = make(pack_id, spec.strip(), args, regions, towns)
    write_manifest(args.out, made)


if __name__ == "__main__":
    main()
