/*
 * Builds both map formats as byte strings in memory, least significant byte first. A pack is made
 * back to front: the string table and cell blocks go into one body, the body is compressed, and
 * the header is written last because it needs the sizes, offsets and boxes found on the way.
 * zvpk_write_places shares the header writer but describes its body as repeated runs.
 */
#include "tests/support/map_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "tests/support/zstd_frame.h"

namespace {

void put8(std::string *s, uint8_t v) { s->push_back((char)v); }
void put16(std::string *s, uint16_t v) {
    put8(s, v & 0xff);
    put8(s, v >> 8);
}
void put32(std::string *s, uint32_t v) {
    for (int i = 0; i < 4; i++) put8(s, (v >> (8 * i)) & 0xff);
}
// Copies the float's bit pattern, so the file holds the same 32 bits as the value in memory.
void putf(std::string *s, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(s, v);
}
// Seven bits a byte, lowest first, with the top bit set on every byte but the last: 300 becomes AC
// 02.
void varint(std::string *s, uint32_t v) {
    while (v >= 0x80) {
        put8(s, (uint8_t)(v | 0x80));
        v >>= 7;
    }
    put8(s, (uint8_t)v);
}
// Folds the sign into the lowest bit so that small steps either way stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3.
uint32_t zigzag(int32_t v) { return ((uint32_t)v << 1) ^ (uint32_t)(v >> 31); }

// A growing bounding box. The first point sets all four sides, since starting from the zeros would
// stretch each box to latitude and longitude 0.
struct box {
    int32_t s = 0, w = 0, n = 0, e = 0;
    bool any = false;
    void add(int32_t lat, int32_t lon) {
        if (!any) {
            s = n = lat;
            w = e = lon;
            any = true;
            return;
        }
        s = std::min(s, lat);
        n = std::max(n, lat);
        w = std::min(w, lon);
        e = std::max(e, lon);
    }
    void add(const box &b) {
        add(b.s, b.w);
        add(b.n, b.e);
    }
};

// One entry of the cell index: offset and length count bytes in the uncompressed body.
struct cell_out {
    box b;
    uint32_t offset, length, count;
};

}  // namespace

std::string zvmp_write(const std::vector<zvmp_shape> &shapes, uint32_t version) {
    std::string s = "ZVMP";
    put32(&s, version);
    put32(&s, (uint32_t)shapes.size());
    for (const zvmp_shape &sh : shapes) {
        put8(&s, sh.kind);
        put8(&s, sh.cls);
        put16(&s, (uint16_t)sh.name.size());
        put32(&s, (uint32_t)sh.points.size());
        s += sh.name;
        for (const auto &p : sh.points) {
            putf(&s, p.first);
            putf(&s, p.second);
        }
    }
    return s;
}

zvpk_feature zvpk_line(uint8_t layer, uint8_t cls, const std::string &name,
                       const std::vector<std::pair<double, double>> &points) {
    zvpk_feature f;
    f.layer = layer;
    f.cls = cls;
    f.name = name;
    // Rounds to the nearest 1e-4 degree, as a cut would shift values such as 50.1234 whose product
    // falls just under the whole number.
    for (const auto &p : points) f.points.push_back({(int32_t)std::lround(p.first * 1e4), (int32_t)std::lround(p.second * 1e4)});
    return f;
}

zvpk_feature zvpk_point(uint8_t layer, uint8_t cls, const std::string &name, uint32_t value, double lat, double lon) {
    zvpk_feature f = zvpk_line(layer, cls, name, {{lat, lon}});
    f.value = value;
    return f;
}

namespace {

// The header part of a pack: fixed header, its seven texts, the cell index.
std::string header_of(const zvpk_spec &spec, const std::vector<cell_out> &outs, const box &all,
                      uint32_t frame_size, uint32_t body_size) {
    std::string texts;
    for (const std::string *t : {&spec.id, &spec.title, &spec.source, &spec.source_date, &spec.builder,
                                 &spec.license, &spec.attribution}) {
        put16(&texts, (uint16_t)t->size());
        texts += *t;
    }
    // 48 is the fixed part written below up to the cell count, and 28 is one index entry: four box
    // sides and three numbers of 4 bytes. With seven empty texts (14 bytes) and one cell the
    // header is 90 bytes. A field added below must be counted here as well.
    const uint32_t header_size = 48 + (uint32_t)texts.size() + 28 * (uint32_t)outs.size();
    std::string h = "ZVPK";
    put8(&h, 1);
    put8(&h, 4);
    put16(&h, 0);
    put32(&h, header_size);
    put32(&h, frame_size);
    put32(&h, body_size);
    for (int32_t v : {all.s, all.w, all.n, all.e}) put32(&h, (uint32_t)v);
    put32(&h, spec.cell_size);
    put16(&h, 0);
    put16(&h, 0);
    put32(&h, (uint32_t)outs.size());
    h += texts;
    for (const cell_out &c : outs) {
        for (int32_t v : {c.b.s, c.b.w, c.b.n, c.b.e}) put32(&h, (uint32_t)v);
        put32(&h, c.offset);
        put32(&h, c.length);
        put32(&h, c.count);
    }
    return h;
}

}  // namespace

std::string zvpk_write(const zvpk_spec &spec) {
    // The string table: names in order of first use.
    std::map<std::string, uint32_t> index;
    std::vector<std::string> names;
    for (const zvpk_cell &c : spec.cells)
        for (const zvpk_feature &f : c.features)
            if (!f.name.empty() && !index.count(f.name)) {
                names.push_back(f.name);
                // Taken after the push, so numbers start at 1 and 0 is left to mean no name.
                index[f.name] = (uint32_t)names.size();
            }
    std::string body;
    varint(&body, (uint32_t)names.size());
    for (const std::string &n : names) {
        varint(&body, (uint32_t)n.size());
        body += n;
    }
    std::vector<cell_out> outs;
    box all;
    for (const zvpk_cell &c : spec.cells) {
        box b;
        if (c.box_given) {
            b.s = c.south, b.w = c.west, b.n = c.north, b.e = c.east, b.any = true;
        } else {
            for (const zvpk_feature &f : c.features)
                for (const auto &p : f.points) b.add(p.first, p.second);
        }
        std::string heads, coords;
        // Each point is stored as a step from the one before, starting at the cell's south-west
        // corner and running on across features. From corner (500000, 100000), the points (500000,
        // 100005) and (500010, 100000) give steps 0, 5, 10, -5, written as 0, 10, 20, 9.
        int32_t lat = b.s, lon = b.w;
        for (const zvpk_feature &f : c.features) {
            // The layer sits in the top three bits and the class in the low five, so layer 2 class
            // 1 is 0x41 and a class must stay below 32.
            heads.push_back((char)(f.layer << 5 | f.cls));
            varint(&heads, f.name.empty() ? 0 : index[f.name]);
            const bool point_layer = f.layer == 2 || f.layer == 3;
            // Places and sea marks store their value where lines store a point count, so each must
            // have exactly one point.
            varint(&heads, point_layer ? f.value : (uint32_t)f.points.size());
            for (const auto &p : f.points) {
                varint(&coords, zigzag(p.first - lat));
                varint(&coords, zigzag(p.second - lon));
                lat = p.first;
                lon = p.second;
            }
        }
        std::string blk;
        varint(&blk, (uint32_t)c.features.size());
        // The length of the heads tells a reader where the coordinates begin.
        varint(&blk, (uint32_t)heads.size());
        blk += heads;
        blk += coords;
        // The offset is the body's size before the block is appended, so it includes the string
        // table.
        outs.push_back({b, (uint32_t)body.size(), (uint32_t)blk.size(), (uint32_t)c.features.size()});
        body += blk;
        all.add(b);
    }
    // Stays after the loop, where adding the cells would widen the given box again.
    if (spec.box_given) all.s = spec.south, all.w = spec.west, all.n = spec.north, all.e = spec.east;
    const std::string fr = test_zstd_frame(body, spec.checksum);
    return header_of(spec, outs, all, (uint32_t)fr.size(), (uint32_t)body.size()) + fr;
}

std::string zvpk_write_places(uint32_t n, double lat, double lon) {
    // The body: no strings, then one cell of n place headers (layer 2 class 1, no name, value 0)
    // and n points, every step 0: each point on the cell's south-west corner, its whole box.
    std::string lead;
    varint(&lead, 0);
    std::string counts;
    varint(&counts, n);
    varint(&counts, 3 * n);
    // The explicit lengths keep the zero bytes, which would otherwise end the strings early.
    const std::string frame = test_zstd_frame_runs(
        {{lead + counts, 1}, {std::string("\x41\0\0", 3), n}, {std::string(2, '\0'), n}});
    // For n = 100 the counts take 3 bytes, so the block is 503 bytes at offset 1 and the body 504.
    // The sum must fit in 32 bits, which holds n below about 858 million.
    const uint32_t block = (uint32_t)counts.size() + 5 * n;
    box b;
    b.add((int32_t)std::lround(lat * 1e4), (int32_t)std::lround(lon * 1e4));
    zvpk_spec spec;
    spec.id = "many-places";
    spec.title = "Many places";
    return header_of(spec, {{b, (uint32_t)lead.size(), block, n}}, b, (uint32_t)frame.size(),
                     (uint32_t)lead.size() + block) +
           frame;
}
