// The daemon record: zevrad_create builds it from the start configuration that main fills from
// the command line, zevrad_run runs it on the main thread until a stop is requested, and
// zevrad_destroy releases it. All three run on the main thread; zevrad_request_stop_async may be
// called from any thread and from a signal handler. main owns the record.
#pragma once

#include <cstdint>

#include "daemon/control/zevrad_config.h"

struct zevrad_daemon;
struct udp_server;
struct command_registry;
struct station_manager;
struct event_loop;
struct inet_worker;
struct telemetry_state;

// Starts the platform and logging, opens the run log and builds the record; NULL on failure
// (logged).
zevrad_daemon *zevrad_create(const zevrad_config *config);
// Starts every part's threads in the table's order; false when a part could not start (the stop
// reason set; the threads already started run until zevrad_stop).
bool zevrad_start(zevrad_daemon *d);
// Starts the parts unless zevrad_start did, then runs until a stop is requested; returns at once
// when a part could not start.
void zevrad_run(zevrad_daemon *d);
void zevrad_stop(zevrad_daemon *d);
void zevrad_destroy(zevrad_daemon *d);
// Asks a running (or about to run) daemon to stop. Async-signal-safe.
void zevrad_request_stop_async(zevrad_daemon *d);
// Wall-clock ms at which zevrad_run started (0 before).
int64_t zevrad_start_time_ms(const zevrad_daemon *d);
// What failed at start ("" for a normal run); owned by the record.
const char *zevrad_stop_reason(const zevrad_daemon *d);
// The sentence that tells the operator what to do about a part that could not start ("" when none
// says more than the log); owned by the record.
const char *zevrad_start_failure(const zevrad_daemon *d);
// The callsign and grid the station runs on, after the stored ones were loaded; owned by the record.
const char *zevrad_callsign(const zevrad_daemon *d);
const char *zevrad_grid(const zevrad_daemon *d);

// Getters through which every subsystem reaches the record's parts (any thread); null (0 for the
// SNR) for a null record or a part not made.
udp_server *zevrad_get_udp_server(zevrad_daemon *d);
command_registry *zevrad_get_command_registry(zevrad_daemon *d);
station_manager *zevrad_get_station_manager(zevrad_daemon *d);
event_loop *zevrad_get_event_loop(zevrad_daemon *d);
inet_worker *zevrad_get_inet_worker(zevrad_daemon *d);
telemetry_state *zevrad_get_telemetry(zevrad_daemon *d);
float zevrad_get_snr(zevrad_daemon *d);

// Clocks handed to the logger: station wall time, and the log clock that does not jump when the
// station clock is stepped.
int64_t zevrad_utc_clock_ms(void);
uint64_t zevrad_log_clock_ms(void);
