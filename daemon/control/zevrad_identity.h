// The station's running callsign and grid: written from the control thread (set_callsign,
// set_grid) and the GPS thread (grid follow), read from any thread. One lock keeps them whole;
// every change reaches the event loop first, so the loop and the record never disagree.
#pragma once

struct zevrad_daemon;

struct zevrad_identity {
    char callsign[16];
    char grid[9];  // a locator of up to 8 characters
};

// A copy of the running callsign and grid (any thread).
zevrad_identity zevrad_identity_get(zevrad_daemon *d);
// Posts the identity with the given callsign and grid (null: keep the running one) to the event
// loop, then makes it the running one. False, with nothing changed, when the post fails.
bool zevrad_identity_set(zevrad_daemon *d, const char *callsign, const char *grid);
