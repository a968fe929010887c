// The daemon record with its parts table and the restore of stored state, for the daemon core's
// own files (zevrad.cpp builds and releases it, zevrad_restore.cpp fills it from the station
// database). The record's own type is daemon/control/zevrad_daemon.h.
#pragma once

#include <cstddef>

#include "daemon/control/zevrad_daemon.h"
#include "daemon/core/zevrad.h"

// The stored station state restored into the record at create (zevrad_restore.cpp), once the
// station database and the control plane (which keeps the password verifiers) are made. False
// only when a password verifier could not be made: the daemon must not run then.
bool zevrad_restore_state(zevrad_daemon *d);
// The last own distress incident and a saved own call, handed to the installed distress channel.
void zevrad_restore_emergency(zevrad_daemon *d);

// One part of the record, a row of the parts table. zevrad_create calls the rows' create in
// table order, zevrad_run their start; zevrad_stop calls halt backward (ask to stop, no wait),
// then stop backward (join); zevrad_destroy calls destroy backward from the last row whose create
// was tried. Every entry may be null: a row without that step leaves it out. stop and destroy
// act only on what is present, so a partly made or partly started record is released cleanly.
struct zevrad_part {
    const char *name = nullptr;
    bool (*create)(zevrad_daemon *d) = nullptr;  // false: zevrad_create fails, logging create_error
                                                 // ("Failed to create the <name>" when null)
    const char *create_error = nullptr;
    bool (*start)(zevrad_daemon *d) = nullptr;  // false: zevrad_run ends with the stop reason start_error
                                                // (the name when null)
    const char *start_error = nullptr;
    void (*halt)(zevrad_daemon *d) = nullptr;
    void (*stop)(zevrad_daemon *d) = nullptr;
    void (*destroy)(zevrad_daemon *d) = nullptr;
};
extern const zevrad_part ZEVRAD_PARTS[];
extern const size_t ZEVRAD_PART_COUNT;
