// One map object as the overlay payload decoder gives it: anchor, shape, texts, styling, motion
// and up to 23 further vertices. Texts are terminated in the record. The receive path fills it;
// the station database copies what it stores.
#pragma once

#include <cstdint>

constexpr int OVERLAY_MAX_POINTS = 23;

struct overlay_wire_object {
    uint32_t obj_id;
    int32_t shape;  // 0 point, 1 line, 2 polygon, 3 vector
    uint8_t fill;
    uint8_t tombstone;
    uint8_t motion;
    int32_t rings;
    double lat, lon;
    int32_t color;
    char symbol;
    int32_t crs, spd;
    double brg, rng;
    double radius_m;
    char label[40];
    char comment[121];
    char group[24];
    int32_t pt_count;
    double pts[OVERLAY_MAX_POINTS][2];  // latitude, longitude
};
