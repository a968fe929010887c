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
#include <string>

struct dev_report;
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
// The warning shown when telemetry is turned off (the release or the development wording).
const char *telemetry_off_warning(bool dev);
bool telemetry_can_report(telemetry_state *t);
// On but recording nothing until its notice is answered (simulated air records without it).
bool telemetry_waits_for_notice(telemetry_state *t);
bool telemetry_uploads_enabled(telemetry_state *t);
bool telemetry_is_dev(telemetry_state *t);
// A development build that records: on and started.
bool telemetry_dev_can_snapshot(telemetry_state *t);
// The development report state (development builds only), or null.
dev_report *telemetry_dev_report(telemetry_state *t);
void telemetry_install_id(telemetry_state *t, char out[33]);
int telemetry_report_route_now(telemetry_state *t);

// Reports. The four choices of a report, what the station has to attach, and what a report carries.
struct telemetry_choices {
    bool journal = true, audio = true, self_test = true, cat_profile = false;
};
struct telemetry_have {
    bool audio = false, clips = false, self_test = false, cat_profile = false;
};
struct telemetry_parts {
    bool journal = false, rows = false, ring = false, clips = false, self_test = false, cat_profile = false;
};
struct telemetry_cat_info {
    bool available = false;
    int64_t text_bytes = 0, json_bytes = 0;
    const char *name = nullptr;
};
struct telemetry_hand_request {
    const char *note = nullptr;
    telemetry_choices choices;
    const char *cat_text = nullptr;  // both null when the CAT profile is not attached
    const char *cat_json = nullptr;
};
void telemetry_report_have(telemetry_state *t, telemetry_have *out);
telemetry_parts tel_report_parts(bool records, const telemetry_choices &c, const telemetry_have &have);
bool tel_report_note_ok(size_t sanitized_len, const telemetry_parts &p);
// A problem report with a note, uploaded like the automatic snapshots; its number or -1.
int telemetry_report(telemetry_state *t, const char *note);
// A report sent by hand on the route of the moment; its number or -1. out: what it carries.
int telemetry_report_by_hand(telemetry_state *t, const telemetry_hand_request *req, telemetry_parts *out);
// Keeps a feedback text to be reported after delay_ms; feedback_flush sends it when due.
bool telemetry_report_later(telemetry_state *t, const char *text, uint32_t delay_ms);
void feedback_flush(telemetry_state *t, bool force);
// An update-failure snapshot: its number, -1 when not kept, -2 before telemetry started.
int telemetry_report_update_failure(telemetry_state *t, const char *json);
// The "journal" and "audio" items of a report preview, each followed by a comma.
std::string telemetry_dev_parts(telemetry_state *t, const telemetry_choices &choices);
// The audio members of a report preview.
void telemetry_audio_preview(telemetry_state *t, json_builder *b);
void telemetry_audio_last_report(telemetry_state *t, int *captures, int64_t *bytes);
// Appends the route members and the "attachments" of a report preview to an open object.
void telemetry_report_preview(telemetry_state *t, const telemetry_choices &choices, const telemetry_cat_info &cat,
                              json_builder *b);

// Pure rules.
int tel_report_route(bool exempt, bool sim_air, bool enabled, bool started, bool acknowledged);
bool tel_report_route_sends(int route);
const char *tel_report_route_name(int route);
const char *tel_upload_path(bool dev);
bool tel_sim_air(bool loopback_var, bool sample_clock, bool loopback_hub);
bool tel_auto_upload_allowed(bool local_only, bool enabled, bool acknowledged);
