/*
 * Builds and frees a record outside the parts table, pairing seat_state_init with
 * seat_state_destroy and leaving the borrowed control plane alone.
 */
#include "daemon/control/zevrad_daemon.h"

#include <new>

zevrad_daemon *zevrad_record_bare_create(control_plane *cp) {
    auto *d = new (std::nothrow) zevrad_daemon;
    if (!d) return nullptr;
    d->control = cp;
    seat_state_init(&d->seats);
    return d;
}

void zevrad_record_bare_destroy(zevrad_daemon *d) {
    if (!d) return;
    seat_state_destroy(&d->seats);
    delete d;
}

seat_state *zevrad_seats(zevrad_daemon *d) { return d ? &d->seats : nullptr; }
