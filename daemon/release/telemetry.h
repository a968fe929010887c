// Field telemetry: with the operator's consent the station keeps a journal of its log, snapshots
// of its state and database in a spool folder "telemetry" beside the station database, and
// uploads them to the project's web server on the internet worker. The daemon owns one record
// (telemetry_state); every call takes NULL and then answers as for an exempt station.
//
// Threads: the daemon's main thread (life cycle), the control server (settings, status), the
// internet worker (tick and upload jobs), the event loop (state feed) and any thread that logs
// (the journal sink). The record's main lock is never held across an HTTP transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct json_builder;
struct telemetry_state;
struct zevrad_daemon;

constexpr int TEL_ROUTE_REFUSED_EXEMPT = 0;
constexpr int TEL_ROUTE_REFUSED_SIM_OFF = 1;
constexpr int TEL_ROUTE_REFUSED_NOT_STARTED = 2;
constexpr int TEL_ROUTE_LOCAL_ONLY = 3;
constexpr int TEL_ROUTE_WITH_WAITING = 4;
constexpr int TEL_ROUTE_ONLY_THIS = 5;

// Life cycle, in this order.
void telemetry_early_begin(void);  // at the run log's start, before the database opens
// option: -1 keep the stored choice, 0 --no-telemetry, 1 --telemetry; accept: --telemetry-ok.
telemetry_state *telemetry_create(zevrad_daemon *d, int option, bool accept);
void telemetry_feed_tick(zevrad_daemon *d);  // once a second on the loop thread: samples the state
void telemetry_start(telemetry_state *t);
void telemetry_print_banner(telemetry_state *t, FILE *out);
void telemetry_shutdown(telemetry_state *t);  // before the internet worker goes
void telemetry_destroy(telemetry_state *t);

// Consent and settings (-1 leaves a flag as it is).
bool telemetry_set(telemetry_state *t, int enabled, int acknowledged);
bool telemetry_set_audio_ring_seconds(telemetry_state *t, int seconds);
bool telemetry_set_session(telemetry_state *t, const char *location, const char *frequency, const char *antenna,
                           const char *rig, const char *power_w, const char *notes);
// Appends the status members to an open object.
void telemetry_status_json(telemetry_state *t, json_builder *b);

bool telemetry_exempt(telemetry_state *t);
bool telemetry_can_report(telemetry_state *t);
bool telemetry_uploads_enabled(telemetry_state *t);
bool telemetry_is_dev(telemetry_state *t);
void telemetry_install_id(telemetry_state *t, char out[33]);
int telemetry_report_route_now(telemetry_state *t);

// Pure rules.
int tel_report_route(bool exempt, bool sim_air, bool enabled, bool started, bool acknowledged);
bool tel_report_route_sends(int route);
const char *tel_report_route_name(int route);
const char *tel_upload_path(bool dev);
bool tel_sim_air(bool loopback_var, bool sample_clock, bool loopback_hub);
bool tel_auto_upload_allowed(bool local_only, bool enabled, bool acknowledged);
