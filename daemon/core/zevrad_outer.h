// The station's outer links as parts of the daemon record: the GPS thread started from the stored
// "gps_source", and the MeshCore link from the stored "meshcore_port" and "meshcore_port_id".
// Called from the parts table (zevrad.cpp) on the main thread.
#pragma once

struct zevrad_daemon;

// Starts the GPS thread when "gps_source" turns GPS on; a thread that cannot start is logged and
// the daemon runs without it, so this never fails the start.
bool zevrad_gps_start(zevrad_daemon *d);
void zevrad_gps_stop(zevrad_daemon *d);

// Starts the MeshCore link when "meshcore_port" is a valid port; never fails the start.
bool zevrad_meshcore_start(zevrad_daemon *d);
void zevrad_meshcore_stop(zevrad_daemon *d);
