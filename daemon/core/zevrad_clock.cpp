/*
 * Adapts the station clock for its two users: zevrad_clock_create settles the OS step permission,
 * then installs adapters that translate the clock's results for the control plane and the loop.
 */
#include "daemon/core/zevrad_clock.h"

#include <cstdio>
#include <cstring>

#include "daemon/loop/station_clock.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/air/msg_times.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// set_station_time's call: the station clock's answer in the control plane's terms.
bool set_for_client(int64_t unix_ms, int source, int64_t uncertainty_ms, int64_t *old_ms, int64_t *new_ms,
                    int64_t *step_ms, bool *os_clock_stepped, bool *counts_as_internet, char *err, size_t err_size) {
    station_clock_result r;
    station_clock_set(&r, unix_ms, uncertainty_ms, source);
    if (!r.ok) {
        // On refusal only err is written, cut to err_size; the output values stay untouched.
        if (err && err_size) std::snprintf(err, err_size, "%s", r.message);
        return false;
    }
    *old_ms = r.old_ms;
    *new_ms = r.new_ms;
    *step_ms = r.step_ms;
    *os_clock_stepped = r.os_clock_stepped != 0;
    *counts_as_internet = r.counts_as_internet != 0;
    return true;
}

uint32_t confirmed_count() { return uint32_t(station_clock_confirmed_count()); }

}  // namespace

bool zevrad_clock_create(zevrad_daemon *d) {
    char v[8] = "";
    // With no store or a failed read step is false; otherwise only the first character counts, so
    // "10" permits stepping too.
    const bool step = d->store && station_manager_setting_get(d->store, "os_clock_step", v, sizeof v) && v[0] == '1';
    station_clock_allow_os_step(step);
    // Without a control plane this is skipped, and the loop still gets its confirmation count.
    if (control_plane *cp = control_plane_of(d)) {
        cp->station_clock_set = set_for_client;
        cp->station_clock_note_confirmed = station_clock_note_confirmed;
    }
    air_msg_time_set_confirmed_source(d->loop, confirmed_count);
    return true;
}
