// The map objects model: the objects the operator drew (at most 256), what became of their last
// send, and whether a change waits to be saved. UI thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One map object the operator drew, and what became of its last send.
struct cs_map_object {
    uint64_t id = 0;
    int shape = 0;
    double lat = 0, lon = 0;
    char label[80] = {}, comment[248] = {}, group[56] = {}, symbol[8] = {};
    int color = 0;
    double radius_m = 0, brg = 0, rng = 0;
    int fill = 0, motion = 0, crs = 0, spd = 0, rings = 0;
    std::vector<std::pair<double, double>> points;
    char sent_to[16] = {};
    int64_t sent_ms = 0;
    int64_t tx_id = 0;
    bool withdrawn = false;
};

struct cs_map_objects {
    std::vector<cs_map_object> objects;  // at most 256
    bool unsaved = false;
    int64_t changed_ms = 0;
};

cs_map_objects *map_objects_model_create();
void map_objects_model_destroy(cs_map_objects *m);
// The objects of ids[0..count) went to dst as outbox row tx_id (withdrawn: as a withdrawal) at
// wall_ms; a change waits to be saved from now_ms. False when none of them is held.
bool map_objects_model_mark_sent(cs_map_objects *m, const uint64_t *ids, int count, const char *dst, int64_t tx_id,
                                 bool withdrawn, int64_t wall_ms, int64_t now_ms);
