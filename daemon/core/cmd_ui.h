// The client content commands: what the operator's clients keep in the station so that any client
// finds it again (desktop layout, recent forms, QSO log, beacons, friends, map markers), each one
// opaque text per owner (the station callsign, "default" without one), with the QSO log, beacons,
// friends and map markers also mirrored into rows of the station database that clients list and
// edit row by row. cmd_ui_register also registers the overlay commands (cmd_overlay.h) in their
// place. Handlers run on the control server thread.
#pragma once

#include <string>

struct command_registry;
struct zevrad_daemon;

// Returns the result of its last command_registry_add.
int cmd_ui_register(command_registry *r);

// The station callsign as answers carry it: empty while none is set (the placeholder).
std::string cmd_ui_station_callsign(zevrad_daemon *d);
