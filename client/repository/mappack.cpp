/*
 * Reads map packs in two stages: the header with its index of cells, then the body, a zstd frame
 * holding a string table and one block per cell. A scan can stop after the first stage; the second
 * can be undone and repeated, since unloading keeps the header and the index. The decoder walks
 * the cells twice, first to count and then to fill, so the tables are sized before they are
 * allocated. The pack record owns its heap tables, and its body_need carries what a body costs
 * from one attempt to the next.
 */
#include "client/repository/mappack.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/compress.h"
#include "common/payloads/pkg_text.h"

using pkg_text::say;

namespace {

constexpr int32_t kLatMax = 900000, kLonMax = 1800000;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// The casts come before the shifts because a byte of 128 or more shifted by 24 does not fit an
// int.
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
int32_t le32s(const uint8_t *p) { return (int32_t)le32(p); }

mappack_box read_box(const uint8_t *p) {
    mappack_box b;
    b.south = le32s(p);
    b.west = le32s(p + 4);
    b.north = le32s(p + 8);
    b.east = le32s(p + 12);
    return b;
}

// A box of one point passes; one that crosses the date line, with west above east, does not.
bool box_on_earth(const mappack_box &b) {
    return b.south >= -kLatMax && b.north <= kLatMax && b.west >= -kLonMax && b.east <= kLonMax &&
           b.north >= b.south && b.east >= b.west;
}

bool box_inside(const mappack_box &in, const mappack_box &out) {
    return in.south >= out.south && in.north <= out.north && in.west >= out.west && in.east <= out.east;
}

bool same_box(const mappack_box &a, const mappack_box &b) {
    return a.south == b.south && a.west == b.west && a.north == b.north && a.east == b.east;
}

// The first box is copied, since growing from a zeroed one would pull the point 0, 0 into the
// result.
void grow(mappack_box *acc, bool *any, const mappack_box &b) {
    if (!*any) {
        *acc = b;
        *any = true;
        return;
    }
    if (b.south < acc->south) acc->south = b.south;
    if (b.west < acc->west) acc->west = b.west;
    if (b.north > acc->north) acc->north = b.north;
    if (b.east > acc->east) acc->east = b.east;
}

// A varint of at most 5 bytes whose value fits 32 bits, read from p[*pos] before end.
bool varint(const uint8_t *p, size_t end, size_t *pos, uint32_t *out) {
    // Seven bits per byte, lowest first, with the high bit saying that more follow: 0xAC 0x02 is
    // 44 + (2 << 7) = 300. On a failure *out is left alone, but *pos may have moved.
    uint64_t v = 0;
    for (int i = 0; i < 5; i++) {
        if (*pos >= end) return false;
        const uint8_t b = p[(*pos)++];
        v |= (uint64_t)(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            // Five bytes carry 35 bits, so the last can go past 32.
            if (v > 0xffffffffull) return false;
            *out = (uint32_t)v;
            return true;
        }
    }
    return false;
}

// Turns unsigned numbers into signed ones, small ones first: 0, 1, 2, 3 become 0, -1, 1, -2.
int32_t unzigzag(uint32_t n) { return (int32_t)((n >> 1) ^ (0u - (n & 1))); }

// Class ranges by layer; a layer above 4 has none.
const uint8_t kClassMax[5] = {7, 5, 9, 23, 10};

struct header_text {
    const char *name;
    size_t room;  // buffer bytes with the terminator
    bool required;
};
// In the order the file holds them. text_slot must list the fields in the same order, and room
// must not exceed the field's size, as it is the bound before the copy.
const header_text kTexts[7] = {
    {"pack id", 64, true},  {"title", 128, false},         {"source", 256, false},     {"source date", 40, false},
    {"builder", 128, false}, {"license notice", 1024, true}, {"attribution", 128, true},
};

char *text_slot(mappack *p, int i) {
    char *const slots[7] = {p->pack_id, p->title, p->source, p->source_date, p->builder, p->license, p->attribution};
    return slots[i];
}

void clear(mappack *pack) { *pack = mappack{}; }

// Decoded bytes a feature takes at least: its record and its one point.
constexpr uint64_t kFeatureLeast = sizeof(mappack_feature) + sizeof(mappack_point);
// mappack_decode_body counts with the same two numbers as literals, so both places have to change
// together with the structs.
static_assert(sizeof(mappack_feature) == 36 && sizeof(mappack_point) == 8,
              "the counts of mappack_body_memory");

uint64_t feature_total(const mappack &p) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < p.cell_count; i++) n += p.cells[i].feature_count;
    return n;
}

// The body a header states fits what this reader decodes: its size, and the least its features
// need decoded within memory_max.
bool within_limits(const mappack &h, uint64_t memory_max, uint64_t features, char *err, size_t es) {
    if (h.body_size > MAPPACK_BODY_LOAD_MAX)
        return say(err, es, "the body is %u bytes, more than the %u this client decodes", h.body_size,
                   MAPPACK_BODY_LOAD_MAX);
    // Before a decode body_need is the least the features take; afterwards it is the exact figure,
    // so a second try with too little memory ends here, before mappack_load_file_body reads the
    // file.
    if (h.body_need > memory_max)
        return say(err, es, "its %llu features need at least %llu bytes decoded, more than the %llu allowed",
                   (unsigned long long)features, (unsigned long long)h.body_need,
                   (unsigned long long)memory_max);
    return true;
}

// Checks one cell's feature headers. With out set, decodes them there (first point indexes from
// *points). Adds the cell's points to *points; *coords gets the offset in the block where its
// coordinates begin.
bool cell_headers(const mappack *pack, uint32_t ci, const uint8_t *blk, size_t len, mappack_feature *out,
                  uint64_t *points, size_t *coords, char *err, size_t es) {
    // Runs twice per cell with the same checks: with out null to count the points, then to fill
    // the features. pack->string_count must be set before, since name indexes are held against it.
    const mappack_cell &c = pack->cells[ci];
    size_t pos = 0;
    uint32_t n = 0, hlen = 0;
    if (!varint(blk, len, &pos, &n)) return say(err, es, "cell %u: bad feature count", ci);
    // The features table is sized from the index, so a block with a larger count would write past
    // its share.
    if (n != c.feature_count) return say(err, es, "cell %u: %u features, the index says %u", ci, n, c.feature_count);
    if (!varint(blk, len, &pos, &hlen) || hlen > len - pos) return say(err, es, "cell %u: bad header length", ci);
    const size_t hend = pos + hlen;
    // Each point takes at least two bytes of the coordinates after the headers.
    uint64_t cell_points = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (pos >= hend) return say(err, es, "cell %u: the headers end after %u of %u features", ci, i, n);
        // Layer in the top 3 bits, class in the low 5: 0x41 is layer 2, class 1. Classes start at
        // 1.
        const uint8_t b = blk[pos++];
        const uint8_t layer = b >> 5, cls = b & 31;
        if (layer > 4 || cls == 0 || cls > kClassMax[layer])
            return say(err, es, "cell %u: unknown layer %u class %u", ci, (unsigned)layer, (unsigned)cls);
        uint32_t name = 0, third = 0;
        if (!varint(blk, hend, &pos, &name) || name > pack->string_count) return say(err, es, "cell %u: bad name", ci);
        if (!varint(blk, hend, &pos, &third)) return say(err, es, "cell %u: bad feature header", ci);
        // The third number has two meanings: a place or sea mark has one point and keeps the
        // number as its value; for the other layers it is the point count.
        const bool point_layer = layer == MAPPACK_PLACES || layer == MAPPACK_SEA_MARKS;
        const uint32_t count = point_layer ? 1 : third;
        if (!point_layer && count < 2) return say(err, es, "cell %u: a line of fewer than 2 points", ci);
        if (out) {
            mappack_feature &f = out[i];
            f.layer = layer;
            f.cls = cls;
            f.name = name;
            f.value = point_layer ? third : 0;
            f.first_point = (uint32_t)*points;
            f.point_count = count;
        }
        *points += count;
        cell_points += count;
        // Tested after each feature, so a count of billions in a short block ends here, before the
        // points table is sized from the total.
        if (cell_points * MAPPACK_POINT_BYTES_MIN > len - hend)
            return say(err, es, "cell %u: more points than the body can hold", ci);
    }
    if (pos != hend) return say(err, es, "cell %u: %u stray bytes after the headers", ci, (unsigned)(hend - pos));
    *coords = hend;
    return true;
}

// Decodes one cell's coordinates into the pack's points for its decoded features.
bool cell_coords(mappack *pack, uint32_t ci, const uint8_t *blk, size_t len, size_t pos, char *err, size_t es) {
    const mappack_cell &c = pack->cells[ci];
    // The position starts at the cell's south-west corner and runs on from feature to feature
    // without a reset. With south at 500000, a first number of 20 unzigzags to 10 and gives
    // 500010.
    int64_t lat = c.box.south, lon = c.box.west;
    mappack_box all;
    bool any = false;
    for (uint32_t i = 0; i < c.feature_count; i++) {
        mappack_feature &f = pack->features[c.first_feature + i];
        mappack_box fb;
        bool fany = false;
        for (uint32_t k = 0; k < f.point_count; k++) {
            uint32_t dlat = 0, dlon = 0;
            if (!varint(blk, len, &pos, &dlat) || !varint(blk, len, &pos, &dlon))
                return say(err, es, "cell %u: the coordinates end early", ci);
            lat += unzigzag(dlat);
            lon += unzigzag(dlon);
            // Also keeps the running sums small: 64 bits easily hold a box edge plus one 32-bit
            // step, and what passes fits the int32 fields.
            if (lat < c.box.south || lat > c.box.north || lon < c.box.west || lon > c.box.east)
                return say(err, es, "cell %u: a point lies outside the cell's extent", ci);
            mappack_point &pt = pack->points[f.first_point + k];
            pt.lat = (int32_t)lat;
            pt.lon = (int32_t)lon;
            grow(&fb, &fany, mappack_box{pt.lat, pt.lon, pt.lat, pt.lon});
        }
        f.box = fb;
        grow(&all, &any, fb);
    }
    // The extent in the index must be exact, not merely large enough, since packs are picked for a
    // view by it before their bodies are loaded.
    if (!any || !same_box(all, c.box))
        return say(err, es, "cell %u: its extent in the index is not its points' extent", ci);
    if (pos != len) return say(err, es, "cell %u: %u stray bytes after the coordinates", ci, (unsigned)(len - pos));
    return true;
}

}  // namespace

// Keeps the header, the cell index and body_need, so the body can be loaded again. Works on a
// half-built body too, because tables not yet allocated are null; the failing paths of
// mappack_decode_body count on that.
void mappack_unload_body(mappack *pack) {
    if (!pack) return;
    free(pack->strings);
    free(pack->string_starts);
    free(pack->features);
    free(pack->points);
    pack->strings = nullptr;
    pack->string_starts = nullptr;
    pack->features = nullptr;
    pack->points = nullptr;
    pack->string_count = pack->feature_count = pack->point_count = 0;
    pack->body_loaded = false;
    for (uint32_t i = 0; i < pack->cell_count && pack->cells; i++) pack->cells[i].first_feature = 0;
}

void mappack_free(mappack *pack) {
    if (!pack) return;
    mappack_unload_body(pack);
    free(pack->cells);
    clear(pack);
}

// Indexes start at 1, and 0 stands for no name. The text lives in the pack's strings and is gone
// once the body is unloaded.
const char *mappack_name(const mappack *pack, uint32_t index) {
    if (!pack || !pack->body_loaded || index == 0 || index > pack->string_count) return "";
    return pack->strings + pack->string_starts[index - 1];
}

// Comes to the same sum as body_need after a decode; the spare element each table gets is not
// counted.
uint64_t mappack_body_memory(const mappack *pack) {
    if (!pack || !pack->body_loaded) return 0;
    uint64_t strings = 0;
    for (uint32_t i = 0; i < pack->string_count; i++) strings += strlen(mappack_name(pack, i + 1)) + 1;
    return 8ull * pack->point_count + 36ull * pack->feature_count + 4ull * pack->string_count + strings;
}

// Fills a local record and copies it out at the end, so a failure leaves *pack empty, its old
// content freed. available is how many bytes are at b, file_size the whole file; 0 skips the check
// of the total. From the calloc on, a failing return must free h.cells.
bool mappack_read_header(const uint8_t *b, size_t available, uint64_t file_size, mappack *pack, char *err,
                         size_t es) {
    if (!pack) return say(err, es, "no pack to fill");
    mappack_free(pack);
    if (!b) available = 0;
    if (available < MAPPACK_HEADER_FIXED)
        return say(err, es, "too short for a map pack header (%u bytes)", (unsigned)available);
    if (memcmp(b, "ZVPK", 4) != 0) return say(err, es, "not a map pack (no ZVPK mark)");
    mappack h;
    h.version = b[4];
    if (h.version != MAPPACK_VERSION)
        return say(err, es, "map pack version %u; this build reads version %u", h.version, MAPPACK_VERSION);
    if (b[5] != 4) return say(err, es, "coordinates in 1e-%u degree; version 1 uses 1e-4", (unsigned)b[5]);
    if (le16(b + 6) != 0) return say(err, es, "unknown header flags 0x%04x", (unsigned)le16(b + 6));
    if (le16(b + 42) != 0) return say(err, es, "reserved header bytes are not zero");
    h.header_size = le32(b + 8);
    h.frame_size = le32(b + 12);
    h.body_size = le32(b + 16);
    // From here on header_size bounds the reads, so it has to lie within the bytes at hand. A
    // value under the fixed part fails at the first text.
    if (h.header_size > available)
        return say(err, es, "the header says %u bytes but only %u are here", h.header_size, (unsigned)available);
    if (file_size && (uint64_t)h.header_size + h.frame_size != file_size)
        return say(err, es, "the file is %llu bytes; the header says %u + %u", (unsigned long long)file_size,
                   h.header_size, h.frame_size);
    if (h.frame_size == 0) return say(err, es, "the pack has no body");
    if (h.body_size == 0 || h.body_size > MAPPACK_BODY_MAX) return say(err, es, "body size %u is out of range", h.body_size);
    h.box = read_box(b + 20);
    if (!box_on_earth(h.box)) return say(err, es, "the pack's bounding box is not a box on the earth");
    h.cell_size = le32(b + 36);
    if (h.cell_size == 0) return say(err, es, "cell size 0");
    h.kept = le16(b + 40);
    h.cell_count = le32(b + 44);
    size_t pos = MAPPACK_HEADER_FIXED;
    for (int i = 0; i < 7; i++) {
        const header_text &t = kTexts[i];
        if (pos + 2 > h.header_size) return say(err, es, "the header ends inside the %s", t.name);
        const uint32_t n = le16(b + pos);
        pos += 2;
        if (pos + n > h.header_size) return say(err, es, "the header ends inside the %s", t.name);
        // The last byte of the room is kept for the terminator: an id of 63 bytes fits, one of 64
        // does not.
        if (n > t.room - 1) return say(err, es, "the %s is %u bytes, more than %u", t.name, n, (unsigned)(t.room - 1));
        if (memchr(b + pos, 0, n)) return say(err, es, "the %s holds a zero byte", t.name);
        memcpy(text_slot(&h, i), b + pos, n);
        pos += n;
    }
    if (!h.pack_id[0]) return say(err, es, "the pack has no id");
    if (!h.license[0]) return say(err, es, "the pack carries no license notice");
    if (!h.attribution[0]) return say(err, es, "the pack carries no attribution");
    if (h.cell_count == 0) return say(err, es, "the pack has no cells");
    const uint64_t need = (uint64_t)h.cell_count * MAPPACK_CELL_ENTRY;
    // An exact match, which also ties cell_count to bytes that are really there before it sizes
    // the calloc.
    if (h.header_size - pos != need)
        return say(err, es, "the cell index is %u bytes; %u cells need %u", (unsigned)(h.header_size - pos), h.cell_count,
                   (unsigned)need);
    h.cells = static_cast<mappack_cell *>(calloc(h.cell_count, sizeof(mappack_cell)));
    if (!h.cells) return say(err, es, "out of memory for %u cells", h.cell_count);
    mappack_box all;
    bool any = false;
    uint64_t end = 0, features = 0;
    for (uint32_t i = 0; i < h.cell_count; i++, pos += MAPPACK_CELL_ENTRY) {
        mappack_cell &c = h.cells[i];
        c.box = read_box(b + pos);
        c.offset = le32(b + pos + 16);
        c.length = le32(b + pos + 20);
        c.feature_count = le32(b + pos + 24);
        const char *why = nullptr;
        if (!box_on_earth(c.box) || !box_inside(c.box, h.box)) {
            free(h.cells);
            return say(err, es, "cell %u reaches outside the pack's box", i);
        }
        // The first cell has no neighbour to follow; mappack_decode_body holds its offset against
        // the end of the string table. With the end test below, the blocks fill the rest of the
        // body without gaps or overlap.
        if (i > 0 && c.offset != end)
            why = "does not follow the one before";
        else if ((uint64_t)c.offset + c.length > h.body_size)
            why = "runs past the body";
        else if (c.length < 2)
            why = "is too short";
        else if (c.feature_count == 0)
            why = "holds no features";
        else if ((uint64_t)c.feature_count * (MAPPACK_FEATURE_BYTES_MIN + MAPPACK_POINT_BYTES_MIN) + 2 >
                 c.length)
            why = "is too short for its features";
        if (why) {
            free(h.cells);
            return say(err, es, "cell %u's block %s", i, why);
        }
        end = (uint64_t)c.offset + c.length;
        features += c.feature_count;
        grow(&all, &any, c.box);
    }
    if (!same_box(all, h.box)) {
        free(h.cells);
        return say(err, es, "the pack's box is not the union of its cells");
    }
    if (end != h.body_size) {
        free(h.cells);
        return say(err, es, "the cell blocks end at %llu; the body is %u bytes", (unsigned long long)end, h.body_size);
    }
    // What this reader decodes at all, known from the header before any of the body is read.
    h.body_need = features * kFeatureLeast;
    // At 36 bytes a feature and 8 for its one point, 1000 features give a body_need of 44000.
    if (!within_limits(h, MAPPACK_MEMORY_MAX, features, err, es)) {
        free(h.cells);
        return false;
    }
    *pack = h;
    return true;
}

// Works in two walks, the first without allocating. A failure leaves the body unloaded and the
// header in place; body_need may by then hold the exact figure.
bool mappack_decode_body(mappack *pack, const uint8_t *body, size_t size, char *err, size_t es,
                         uint64_t memory_max) {
    if (!pack) return say(err, es, "no pack to fill");
    mappack_unload_body(pack);
    if (size != pack->body_size)
        return say(err, es, "the body is %u bytes; the header says %u", (unsigned)size, pack->body_size);
    size_t pos = 0;
    uint32_t count = 0;
    // Each string takes at least one length byte, so a count above the body's size cannot be true.
    if (!varint(body, size, &pos, &count) || count > size) return say(err, es, "bad string count");
    const size_t table = pos;
    uint64_t text_bytes = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = 0;
        if (!varint(body, size, &pos, &n) || n > size - pos) return say(err, es, "string %u runs past the body", i);
        if (memchr(body + pos, 0, n)) return say(err, es, "string %u holds a zero byte", i);
        pos += n;
        text_bytes += n + 1;
    }
    if (pack->cell_count && pack->cells[0].offset != pos)
        return say(err, es, "the first cell does not start right after the string table");
    // Every count is checked against the bytes it needs and the tables against memory_max
    // before anything is allocated.
    pack->string_count = count;
    uint64_t features = 0, points = 0;
    for (uint32_t ci = 0; ci < pack->cell_count; ci++) {
        const mappack_cell &c = pack->cells[ci];
        size_t coords = 0;
        if (!cell_headers(pack, ci, body + c.offset, c.length, nullptr, &points, &coords, err, es)) {
            mappack_unload_body(pack);
            return false;
        }
        features += c.feature_count;
    }
    // Exact now, and kept when the load is refused. 20000 points, 1000 features and 50 strings
    // with 600 bytes of text give 160000 + 36000 + 200 + 600 = 196800.
    pack->body_need = 8 * points + 36 * features + 4ull * count + text_bytes;
    if (pack->body_need > memory_max) {
        mappack_unload_body(pack);
        return say(err, es, "its body needs %llu bytes decoded, more than the %llu allowed",
                   (unsigned long long)pack->body_need, (unsigned long long)memory_max);
    }
    // The spare byte and elements keep the sizes above 0, so a null result means that memory ran
    // out.
    pack->strings = static_cast<char *>(malloc(text_bytes + 1));
    pack->string_starts = static_cast<uint32_t *>(malloc((count + 1) * sizeof(uint32_t)));
    if (!pack->strings || !pack->string_starts) {
        mappack_unload_body(pack);
        return say(err, es, "out of memory for the string table");
    }
    // Back to the table for the copy. The varints passed their checks in the first walk, so the
    // results are not tested again. "ab" and "c" get the starts 0 and 3.
    pos = table;
    size_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = 0;
        varint(body, size, &pos, &n);
        pack->string_starts[i] = (uint32_t)at;
        memcpy(pack->strings + at, body + pos, n);
        at += n;
        pack->strings[at++] = 0;
        pos += n;
    }
    pack->features = static_cast<mappack_feature *>(calloc(features + 1, sizeof(mappack_feature)));
    pack->points = static_cast<mappack_point *>(calloc(points + 1, sizeof(mappack_point)));
    if (!pack->features || !pack->points) {
        mappack_unload_body(pack);
        return say(err, es, "out of memory for %llu points", (unsigned long long)points);
    }
    uint64_t first = 0, next_point = 0;
    for (uint32_t ci = 0; ci < pack->cell_count; ci++) {
        mappack_cell &c = pack->cells[ci];
        c.first_feature = (uint32_t)first;
        size_t coords = 0;
        // Both counters run on across cells: first gives a cell's place in features, next_point
        // the first point of each feature. They end at the totals counted before, so the writes
        // stay inside the tables.
        if (!cell_headers(pack, ci, body + c.offset, c.length, pack->features + first, &next_point, &coords, err, es) ||
            !cell_coords(pack, ci, body + c.offset, c.length, coords, err, es)) {
            mappack_unload_body(pack);
            return false;
        }
        first += c.feature_count;
    }
    pack->feature_count = (uint32_t)features;
    pack->point_count = (uint32_t)points;
    // Set last, because mappack_name and mappack_body_memory read the tables on the strength of
    // it.
    pack->body_loaded = true;
    return true;
}

bool mappack_load_body(mappack *pack, const uint8_t *frame, size_t frame_size, char *err, size_t es,
                       uint64_t memory_max) {
    if (!pack) return say(err, es, "no pack to fill");
    if (frame_size != pack->frame_size)
        return say(err, es, "the frame is %u bytes; the header says %u", (unsigned)frame_size, pack->frame_size);
    uint64_t content = 0;
    // The frame is judged before any memory is spent: it must be one frame, state the size the
    // header gives and carry a checksum, by which the decompression notices damage. A failure up
    // to here leaves a body loaded earlier in place.
    const compression_frame_verdict v = compression_zstd_frame_check(frame, frame_size, &content);
    if (v == COMPRESSION_FRAME_NOT_ONE) return say(err, es, "the body is not exactly one zstd frame");
    if (v == COMPRESSION_FRAME_NO_SIZE || content != pack->body_size)
        return say(err, es, "the zstd frame does not record the body's size");
    if (v == COMPRESSION_FRAME_NO_CHECKSUM) return say(err, es, "the zstd frame carries no checksum");
    mappack_unload_body(pack);
    if (!within_limits(*pack, memory_max, feature_total(*pack), err, es)) return false;
    uint8_t *body = static_cast<uint8_t *>(malloc(pack->body_size));
    if (!body) return say(err, es, "out of memory for a %u byte body", pack->body_size);
    const int64_t got = compression_decompress(COMPRESSION_ZSTD, nullptr, frame, frame_size, body, pack->body_size);
    if (got != (int64_t)pack->body_size) {
        free(body);
        return say(err, es, "the zstd frame does not decompress (damaged)");
    }
    const bool ok = mappack_decode_body(pack, body, pack->body_size, err, es, memory_max);
    free(body);
    return ok;
}

// size is passed as both the bytes at hand and the file size, so header and frame fill it exactly
// and the frame pointer stays inside. When the body fails the header goes too, unlike in
// mappack_load_file_body.
bool mappack_load_mem(const uint8_t *bytes, size_t size, mappack *pack, char *err, size_t es) {
    if (!mappack_read_header(bytes, size, size, pack, err, es)) return false;
    if (!mappack_load_body(pack, bytes + pack->header_size, pack->frame_size, err, es)) {
        mappack_free(pack);
        return false;
    }
    return true;
}

namespace {

// The file's bytes: the header part alone when header_only (header-size bytes when 48 <= header
// size <= file size, else the first 48), else all of it. Null with the sentence on a failure.
uint8_t *read_file(const char *path, bool header_only, uint64_t *want_out, uint64_t *size_out, char *err,
                   size_t es) {
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) return say(err, es, "cannot open %s", path ? path : "(no path)"), nullptr;
    struct stat st {};
    // Asks the open file rather than the path, so the size belongs to the file being read even if
    // the path is replaced meanwhile.
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) {
        fclose(f);
        return say(err, es, "cannot read %s", path), nullptr;
    }
    const uint64_t file_size = (uint64_t)st.st_size;
    if (file_size < MAPPACK_HEADER_FIXED) {
        fclose(f);
        return say(err, es, "%s is too short to be a map pack", path), nullptr;
    }
    uint64_t want = file_size;
    if (header_only) {
        uint8_t head[MAPPACK_HEADER_FIXED];
        if (fread(head, 1, sizeof head, f) != sizeof head) {
            fclose(f);
            return say(err, es, "cannot read %s", path), nullptr;
        }
        const uint32_t hs = le32(head + 8);
        // A header size that cannot be right sizes no buffer: 4000000000 in a file of 1000 bytes
        // reads the fixed part alone, and mappack_read_header then reports the error.
        want = hs >= MAPPACK_HEADER_FIXED && hs <= file_size ? hs : MAPPACK_HEADER_FIXED;
        if (fseek(f, 0, SEEK_SET) != 0) {
            fclose(f);
            return say(err, es, "cannot read %s", path), nullptr;
        }
    }
    uint8_t *bytes = static_cast<uint8_t *>(malloc(want));
    if (!bytes) {
        fclose(f);
        return say(err, es, "out of memory reading %s", path), nullptr;
    }
    const bool read_ok = fread(bytes, 1, want, f) == want;
    fclose(f);
    if (!read_ok) {
        free(bytes);
        return say(err, es, "cannot read %s", path), nullptr;
    }
    *want_out = want;
    *size_out = file_size;
    return bytes;
}

// The header parts of two packs read from one file agree (sizes, box, cells).
bool same_header(const mappack &a, const mappack &b) {
    if (a.header_size != b.header_size || a.frame_size != b.frame_size || a.body_size != b.body_size ||
        !same_box(a.box, b.box) || a.cell_count != b.cell_count || strcmp(a.pack_id, b.pack_id) != 0)
        return false;
    for (uint32_t i = 0; i < a.cell_count; i++) {
        const mappack_cell &x = a.cells[i], &y = b.cells[i];
        if (!same_box(x.box, y.box) || x.offset != y.offset || x.length != y.length ||
            x.feature_count != y.feature_count)
            return false;
    }
    return true;
}

}  // namespace

// The old content is freed first, so a file that cannot be opened leaves the pack empty. With
// header_only the true file size still goes along, which catches a truncated body without reading
// it.
bool mappack_load_file(const char *path, bool header_only, mappack *pack, char *err, size_t es) {
    if (!pack) return say(err, es, "no pack to fill");
    mappack_free(pack);
    uint64_t want = 0, file_size = 0;
    uint8_t *bytes = read_file(path, header_only, &want, &file_size, err, es);
    if (!bytes) return false;
    const bool ok = header_only ? mappack_read_header(bytes, want, file_size, pack, err, es)
                                : mappack_load_mem(bytes, want, pack, err, es);
    free(bytes);
    return ok;
}

bool mappack_load_file_body(const char *path, mappack *pack, uint64_t memory_max, char *err, size_t es) {
    if (!pack || !pack->cells) return say(err, es, "no pack header to load the body of");
    mappack_unload_body(pack);
    if (!within_limits(*pack, memory_max, feature_total(*pack), err, es)) return false;
    uint64_t want = 0, file_size = 0;
    uint8_t *bytes = read_file(path, false, &want, &file_size, err, es);
    if (!bytes) return false;
    mappack now;
    // The file may have been replaced since the scan, and the cell offsets in pack would then cut
    // the new body in the wrong places. Its header is read again into now and compared; pack keeps
    // its own.
    bool ok = mappack_read_header(bytes, want, file_size, &now, err, es);
    if (ok && !same_header(now, *pack)) ok = say(err, es, "%s changed since its header was read", path);
    if (ok) ok = mappack_load_body(pack, bytes + pack->header_size, pack->frame_size, err, es, memory_max);
    mappack_free(&now);
    free(bytes);
    return ok;
}
