// The station and link queries: stations heard (all, recent with a delta cursor, one in detail, in
// emergency, points of interest), a station's APRS track and SNR history, the who-hears-whom link
// map, and the operator's point-of-interest flag; and the "stations" stream that keeps clients'
// station views current. Handlers run on the control server thread and only read the station
// database (set_poi writes one flag); the stream event is built on whichever thread heard the
// station. Texts returned are the caller's.
#pragma once

#include <string>

#include "daemon/control/station_streams.h"

struct command_registry;

// Returns the result of its last command_registry_add.
int cmd_stations_register(command_registry *r);
