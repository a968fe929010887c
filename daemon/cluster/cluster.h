// The daemon cluster: daemons of one station callsign that serve the station together. Every
// daemon record owns one cluster record, in a cluster or not. The daemon's parts table creates,
// starts, stops and destroys it (main thread); the station chat, the account and password
// commands and the command registry reach it through the calls below (control server thread).
// The record is owned by the daemon record.
#pragma once

#include <cstddef>

struct cluster_state;
struct command_registry;
struct zevrad_daemon;

// The record, or null when memory runs out (the daemon then runs without a cluster). Loads the
// identity, the secret and the lease from the station settings and gives the loop its salt.
cluster_state *cluster_create(zevrad_daemon *d);
// Takes the internet worker for its jobs, arms the journal and, in a cluster, the ping cycle.
void cluster_start(zevrad_daemon *d);
// Stops its jobs (a running one finishes, queued ones are dropped); before the control server stops.
void cluster_stop(zevrad_daemon *d);
void cluster_destroy(cluster_state *c);

// This member's id (17 bytes with the terminator) while in a cluster, else an empty text.
void cluster_our_member_id(zevrad_daemon *d, char *out, size_t size);
// A replicated setting was changed here: seal it into this member's journal (nothing outside a
// cluster). Called after the value was stored.
void cluster_setting_journal(zevrad_daemon *d, const char *key, const char *value);
// Registers the sixteen cluster commands; the result of the last addition (0, or -1).
int cmd_cluster_register(command_registry *r);
