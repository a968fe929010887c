// The beacon slots' model: whether a local change waits to be saved, and since when. A "beacons"
// event reads them again unless one waits. UI thread only.
#pragma once

#include <cstdint>

struct cs_beacons {
    bool unsaved = false;
    int64_t changed_ms = 0;
};

cs_beacons *beacons_model_create();
void beacons_model_destroy(cs_beacons *m);
