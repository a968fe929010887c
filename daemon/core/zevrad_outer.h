// The station's outer links as parts of the daemon record: the GPS thread started from the stored
// "gps_source", and the MeshCore link from the stored "meshcore_port" and "meshcore_port_id".
// Called from the parts table (zevrad.cpp) on the main thread.
#pragma once

struct zevrad_daemon;
struct gps_thread;

// Starts the GPS thread when "gps_source" turns GPS on; a thread that cannot start is logged and
// the daemon runs without it, so this never fails the start.
bool zevrad_gps_start(zevrad_daemon *d);
void zevrad_gps_stop(zevrad_daemon *d);
// A GPS thread on host and port that stores fixes in the own row and follows the grid; null when
// it cannot start.
gps_thread *zevrad_gps_create(zevrad_daemon *d, const char *host, int port);
// Makes next the daemon's GPS thread, then stops and frees the one it had (control or main thread).
void zevrad_gps_replace(zevrad_daemon *d, gps_thread *next);

// The sink every new MeshCore link gets: the chat's, when it runs, and a notice to the clients
// when the radio goes.
struct mc_link_sink;
void zevrad_meshcore_sink(zevrad_daemon *d, mc_link_sink *out);
// Starts the MeshCore link when "meshcore_port" is a valid port; never fails the start.
bool zevrad_meshcore_start(zevrad_daemon *d);
void zevrad_meshcore_stop(zevrad_daemon *d);
