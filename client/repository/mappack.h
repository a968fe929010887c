// Map pack files (".zvpk"): detailed vector map data for one box of the earth (roads, water,
// places, sea marks, sea lines), cut into cells so that only the cells in view are decoded. A
// 48-byte fixed header, seven header texts and the cell index, then one zstd frame holding the
// body (a string table and one block per cell of varint feature headers and zigzag coordinate
// steps). The reader checks every structural rule and reports the first one broken as one short
// sentence in the caller's buffer (cut to fit). It can stop after the header; the body is loaded
// and unloaded while the header stays. Coordinates are signed 1e-4 degree; boxes are south,
// west, north, east. The caller owns a mappack and frees it with mappack_free. A pack is used
// on one thread at a time (the store's on the UI thread; an install checks its own copy beside it).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MAPPACK_VERSION = 1;
constexpr uint32_t MAPPACK_HEADER_FIXED = 48;
constexpr uint32_t MAPPACK_CELL_ENTRY = 28;
constexpr uint32_t MAPPACK_BODY_MAX = 536870912;  // the largest body the format can state

// What this reader decodes, checked before each allocation so that a small file cannot make the
// client decode much (zstd shrinks a repeated record to almost nothing): a pack that keeps within
// these loads on every client, and a tool that makes packs keeps to them.
// - The decompressed body, held while it is decoded: at most 64 MiB.
constexpr uint32_t MAPPACK_BODY_LOAD_MAX = 67108864;
// - The decoded body (mappack_body_memory's count: 8 a point, 36 a feature, 4 a string and its
//   bytes with the terminator): at most 192 MiB, all a store may hold (MAP_PACKS_BUDGET).
constexpr uint64_t MAPPACK_MEMORY_MAX = 201326592;
// - The least body bytes each takes, against which every count is checked: a feature header 3
//   (layer and class, name, value or point count), a point 2 (its two steps), a feature at
//   least one point; so a cell's block holds at least 2 + 5 bytes a feature.
constexpr uint32_t MAPPACK_FEATURE_BYTES_MIN = 3, MAPPACK_POINT_BYTES_MIN = 2;

// Layers: the top 3 bits of a feature's first byte.
enum mappack_layer : uint8_t {
    MAPPACK_ROADS = 0,
    MAPPACK_WATER = 1,
    MAPPACK_PLACES = 2,
    MAPPACK_SEA_MARKS = 3,
    MAPPACK_SEA_LINES = 4,
};

struct mappack_box {
    int32_t south = 0, west = 0, north = 0, east = 0;
};

struct mappack_cell {
    mappack_box box;
    uint32_t offset = 0;         // of its block in the body
    uint32_t length = 0;         // of the block
    uint32_t feature_count = 0;
    uint32_t first_feature = 0;  // in the pack's feature table, once the body is decoded
};

struct mappack_feature {
    uint8_t layer = 0, cls = 0;
    uint32_t name = 0;   // string index, 0 for none
    uint32_t value = 0;  // places: a size figure; sea marks: colour and shape code
    uint32_t first_point = 0, point_count = 0;
    mappack_box box;     // of its points
};

struct mappack_point {
    int32_t lat = 0, lon = 0;
};

struct mappack {
    uint32_t version = 0;
    uint32_t header_size = 0, frame_size = 0, body_size = 0;
    mappack_box box;
    uint32_t cell_size = 0;
    uint16_t kept = 0;  // the 16-bit value at offset 40, kept, not interpreted
    char pack_id[64] = {};
    char title[128] = {};
    char source[256] = {};
    char source_date[40] = {};
    char builder[128] = {};
    char license[1024] = {};
    char attribution[128] = {};
    uint32_t cell_count = 0;
    mappack_cell *cells = nullptr;
    // The body, when loaded.
    bool body_loaded = false;
    uint32_t string_count = 0;
    char *strings = nullptr;          // zero-terminated, back to back
    uint32_t *string_starts = nullptr;
    uint32_t feature_count = 0;
    mappack_feature *features = nullptr;
    uint32_t point_count = 0;
    mappack_point *points = nullptr;
    // What the decoded body needs (mappack_body_memory's count): after a header read the least
    // its feature counts allow, exact once a body's headers were counted, also when that body was
    // refused for it.
    uint64_t body_need = 0;
};

// Clears the pack and reads the file: only the header part when header_only, else header and body.
bool mappack_load_file(const char *path, bool header_only, mappack *pack, char *err, size_t err_size);
// Header and body from one buffer of exactly header size + frame size bytes; cleared on any failure.
bool mappack_load_mem(const uint8_t *bytes, size_t size, mappack *pack, char *err, size_t err_size);
// Loads the body of a pack whose header was read from that file, from the file as it is now: it
// must hold the same header part. The decoded body may need at most memory_max bytes. On a
// failure the pack keeps its header without a body (body_need says what the body needs).
bool mappack_load_file_body(const char *path, mappack *pack, uint64_t memory_max, char *err, size_t err_size);
// Checks the header part (available bytes; file_size, when not 0, must be header + frame size)
// and fills the header fields, texts and cells. The pack is cleared first.
bool mappack_read_header(const uint8_t *bytes, size_t available, uint64_t file_size, mappack *pack, char *err,
                         size_t err_size);
// Checks and decompresses the frame and decodes the body, replacing a body loaded before; on a
// failure the pack keeps its header without a body. A body larger than MAPPACK_BODY_LOAD_MAX,
// or whose decoded tables would need more than memory_max bytes, is refused before anything is
// decompressed or allocated for it.
bool mappack_load_body(mappack *pack, const uint8_t *frame, size_t frame_size, char *err, size_t err_size,
                       uint64_t memory_max = MAPPACK_MEMORY_MAX);
// Decodes a decompressed body (any body loaded before is unloaded first), within memory_max.
bool mappack_decode_body(mappack *pack, const uint8_t *body, size_t body_size, char *err, size_t err_size,
                         uint64_t memory_max = MAPPACK_MEMORY_MAX);
// Frees the body and every cell's first-feature index; keeps header and cells. Null is allowed.
void mappack_unload_body(mappack *pack);
// Frees everything and clears the record. Null is allowed.
void mappack_free(mappack *pack);
// The string of a 1-based index while the body is loaded and the index in range, else "".
const char *mappack_name(const mappack *pack, uint32_t index);
// Bytes the decoded body holds: 8 a point, 36 a feature, 4 a string plus its bytes and terminator.
uint64_t mappack_body_memory(const mappack *pack);
