// What the automatic FZevra choice reads from the station: whether the operator lets it follow
// the rig, and the band table's inputs gathered from the rig thread's snapshot and the stored
// stated frequency. The loop's tick and the rig and config commands ask these; any thread that may
// read the station's settings. Nothing returned is owned by the caller.
#pragma once

#include <cstdint>

struct fm_auto_in;
struct rig_thread;
struct station_manager;

// Whether the choice follows the rig: the stored "fzevra_from_rig" when it is exactly "1" or "0",
// else the rig file's FM default (cached per rig file). False without a database.
bool fm_auto_follows_rig(station_manager *sm);
// Fills the inputs from the rig thread's snapshot (none without one) and the stored stated
// frequency, judged against the daemon's run start (Unix seconds); returns the stated frequency's
// state (stated_freq_state).
int32_t fm_auto_gather(rig_thread *t, station_manager *sm, int64_t run_start_unix, fm_auto_in *out);
