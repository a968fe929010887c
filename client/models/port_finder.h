// The port finder: which of the station's serial ports belongs to a device the operator unplugs
// and replugs (or plugs in), found by watching successive port lists from the station: the port
// that goes away and comes back, or the one port that is added. It opens no port and asks the
// station nothing; its owner feeds it the lists (list_serial_ports, once a second while it
// watches). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/rig_catalogue.h"

enum pf_state { PF_IDLE = 0, PF_WATCHING = 1, PF_AWAITING = 2, PF_FOUND = 3, PF_FAILED = 4, PF_GAVE_UP = 5 };

struct port_snapshot {
    char path[256], device[64], product[96], serial[64];
    int32_t iface_num;
};

struct port_finder {
    int32_t state;
    double state_at;  // seconds
    bool have_prev;
    port_snapshot prev[RIG_PORTS_MAX];
    int32_t prev_count;
    port_snapshot gone, found;
    bool found_same;  // the device that went away, come back (or known by its serial number)
    char reason[160];
};

void pf_start(port_finder *f, double now);
void pf_cancel(port_finder *f);
bool pf_active(const port_finder *f);
// Takes the station's present port list; true when the state changed.
bool pf_feed(port_finder *f, const serial_port_row *rows, int count, double now);
// Follows the found device to a new path under the same device name; true when the path moved.
bool pf_refine(port_finder *f, const serial_port_row *rows, int count);
// True when the run gave up (60 s without a change while watching or awaiting).
bool pf_tick(port_finder *f, double now);
