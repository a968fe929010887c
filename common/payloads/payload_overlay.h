// The map overlay payload (kind OVERLAY, also the "zevra/overlay" mail attachment): a batch of
// 1 to 64 map objects in big-endian fields. Built by the overlay command, read by receive
// delivery and the mail attachment import, on any thread; pure functions over caller buffers.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int OVERLAY_MAX_OBJECTS = 64;
constexpr int OVERLAY_MAX_PTS = 23;
constexpr int OVERLAY_LABEL_MAX = 39;
constexpr int OVERLAY_COMMENT_MAX = 120;
constexpr int OVERLAY_GROUP_MAX = 23;

enum overlay_shape : uint8_t {
    OVERLAY_POINT = 0,
    OVERLAY_LINE = 1,
    OVERLAY_POLYGON = 2,
    OVERLAY_VECTOR = 3,
};

struct overlay_point {
    double lat, lon;
};

struct overlay_object {
    uint32_t obj_id;
    uint8_t shape;  // overlay_shape
    uint8_t fill, tombstone, motion;
    uint8_t rings;  // 0 to 3
    double lat, lon;
    uint8_t color;  // 0 to 7
    char symbol;    // printable ASCII; anything else travels as '*'
    int32_t crs;    // course, whole degrees
    int32_t spd;    // km/h
    double brg;     // degrees, vectors
    double rng;     // km, vectors
    double radius_m;
    char label[OVERLAY_LABEL_MAX + 1];
    char comment[OVERLAY_COMMENT_MAX + 1];
    char group[OVERLAY_GROUP_MAX + 1];
    int32_t npts;
    overlay_point pts[OVERLAY_MAX_PTS];
};

// The payload length, or -1 for missing arguments, a count outside 1-64, a shape above 3, a
// vertex count outside 0-23 or too little room. Nothing is written unless every object passes.
int overlay_encode(const overlay_object *objs, int count, uint8_t *out, size_t cap);
// Clears and fills up to cap records and returns how many; objects beyond cap are checked but
// not kept. -1 for missing arguments, cap below 1 or any fault in the bytes.
int overlay_decode(const uint8_t *in, size_t len, overlay_object *objs, int cap);
