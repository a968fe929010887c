// Map pack files as an install or a catalogue brings them: whatever the bytes say, the reader
// reads nothing outside them, allocates no more than its limits before refusing, and a pack it
// loads has every cell's features and every feature's points inside its tables, each point
// inside its cell, with the memory it counted. The first byte picks the form: even, a whole
// file (its body one zstd frame); odd, the header part followed by the body decompressed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/repository/mappack.h"

namespace {

void check(const mappack &p) {
    if (!p.body_loaded) return;
    if (mappack_body_memory(&p) != p.body_need || p.body_need > MAPPACK_MEMORY_MAX) abort();
    uint64_t features = 0;
    for (uint32_t c = 0; c < p.cell_count; c++) {
        const mappack_cell &cell = p.cells[c];
        if (cell.first_feature != features) abort();
        features += cell.feature_count;
        if (features > p.feature_count) abort();
        for (uint32_t k = 0; k < cell.feature_count; k++) {
            const mappack_feature &f = p.features[cell.first_feature + k];
            if (f.name > p.string_count || f.point_count == 0 ||
                uint64_t(f.first_point) + f.point_count > p.point_count)
                abort();
            mappack_name(&p, f.name);
            for (uint32_t i = 0; i < f.point_count; i++) {
                const mappack_point &pt = p.points[f.first_point + i];
                if (pt.lat < cell.box.south || pt.lat > cell.box.north || pt.lon < cell.box.west ||
                    pt.lon > cell.box.east)
                    abort();
            }
        }
    }
    if (features != p.feature_count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    const bool decompressed = data[0] & 1;
    data++, size--;
    mappack p;
    char err[200];
    if (!decompressed) {
        if (mappack_load_mem(data, size, &p, err, sizeof err)) check(p);
    } else if (mappack_read_header(data, size, 0, &p, err, sizeof err) && p.header_size <= size) {
        if (mappack_decode_body(&p, data + p.header_size, size - p.header_size, err, sizeof err)) check(p);
    }
    mappack_free(&p);
    return 0;
}
