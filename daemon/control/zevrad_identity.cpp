/*
 * Copies the running callsign and grid out of the record, or replaces both, under identity_lock,
 * so a reader cannot get a new callsign with an old grid.
 */
#include "daemon/control/zevrad_identity.h"

#include <mutex>

#include "common/text.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"

zevrad_identity zevrad_identity_get(zevrad_daemon *d) {
    zevrad_identity id{};
    if (!d) return id;
    std::lock_guard<std::mutex> hold(d->identity_lock);
    text_copy(id.callsign, sizeof id.callsign, d->config.callsign);
    text_copy(id.grid, sizeof id.grid, d->config.grid);
    return id;
}

bool zevrad_identity_set(zevrad_daemon *d, const char *callsign, const char *grid) {
    if (!d) return false;
    std::lock_guard<std::mutex> hold(d->identity_lock);
    // Null arguments are filled in under the same lock as the write, so two threads each changing
    // one field cannot undo each other.
    zevrad_identity next{};
    text_copy(next.callsign, sizeof next.callsign, callsign ? callsign : d->config.callsign);
    text_copy(next.grid, sizeof next.grid, grid ? grid : d->config.grid);
    if (event_loop_post_operator_id(d->loop, next.callsign, next.grid) != 0) return false;
    text_copy(d->config.callsign, sizeof d->config.callsign, next.callsign);
    text_copy(d->config.grid, sizeof d->config.grid, next.grid);
    return true;
}
