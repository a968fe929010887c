// The beacon slots' model: at most 16 slots (a label, a destination and a text in which
// "%CALLSIGN%" stands for this station's callsign), the slot open in the editor, and whether a
// local change waits to be saved and since when. A "beacons" event reads them again unless one
// waits. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/list_limits.h"

struct client_state;

struct cs_beacon_slot {
    char label[24] = {};
    char dst[16] = {};
    char body[160] = {};
};

constexpr int BEACONS_MAX = LIST_BEACONS_MAX;

struct cs_beacons {
    std::vector<cs_beacon_slot> rows;
    int selected = -1;
    bool unsaved = false;
    int64_t changed_ms = 0;  // link clock of the last local change
    int saves_open = 0;      // saves sent and not answered yet
};

cs_beacons *beacons_model_create();
void beacons_model_destroy(cs_beacons *m);
bool beacons_model_register();
// A new slot "Slot N" to everyone with an empty text, selected; its index, -1 when 16 exist.
int beacons_add(cs_beacons *m);
// Removes the slot at index: the last one takes its place.
void beacons_delete(cs_beacons *m, int index);
// Marks the slots changed after an edit in place.
void beacons_touch(cs_beacons *m);
// The slots' saved text {"v":1,"beacons":[...]} within cap bytes (whole slots only); "" when
// cap is 15 or less.
std::string beacons_serialize(const cs_beacons *m, size_t cap);
// The slots of a list_beacons answer in place of the held ones; the selection stays when still
// in range. Nothing changes while a local change waits to be saved or a save is on its way: that
// answer is older than it.
void beacons_apply(cs_beacons *m, const char *answer);
// A beacon text as sent: each "%CALLSIGN%" replaced by the station's callsign, or "(no-call)"
// without one; written into out (cap bytes, always ended) and its length returned.
size_t beacons_render(const client_state *cs, const char *text, char *out, size_t cap);
