// Log records published to the station's clients: a publish sink of the logger that sends every
// record (JSON) on the "log" stream of the control server set here. The sink only queues (it runs
// under the logger's lock); the publisher's own thread sends. The daemon record sets and clears
// the server on the main thread; the sink runs on whichever thread writes a log line.
#pragma once

#include <cstddef>

struct udp_server;

// Setting a server starts the publisher's thread; null stops and joins it and drops what is
// queued (main thread, with the sink switched off first).
void daemon_log_publish_set_server(udp_server *s);
void daemon_log_publish_cb(const char *json, size_t length);
