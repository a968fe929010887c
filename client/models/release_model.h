// The release model: the station's release and update state, telemetry state, the report
// dialog and the blocking reasons the station reports. UI thread only.
#pragma once

#include <cstdint>
#include <string>

// The station's release and update state, telemetry state and the report dialog.
struct cs_release {
    bool status_held = false, update_available = false;
    char newest_version[32] = {};
    char update_phase[32] = {};
    bool telemetry_known = false;
    char telemetry_state[16] = {};
    char telemetry_error[160] = {};
    int audio_notice = 0;  // 0 none, 1 first notice, 2 repeated notice
    int audio_verdicts = 0;
    int64_t last_tick_ms = 0, last_poll_ms = 0;
    uint32_t reasons_digest = 0;
    bool fetched_once = false, update_toast_shown = false, audio_health_changed = false;
    // Report dialog.
    bool defaults_set = false, preview_wanted = false;
    bool attach_journal = false, attach_audio = false, attach_self_test = false, attach_cat_profile = false;
    bool attach_daemon_log = false, attach_device_info = false, send_by_mail = false;
    std::string report_text;
    bool request_in_flight = false, sending = false;
    char error[240] = {};
    int64_t report_seq = -1;
    char report_state[32] = {};
    // What the preview showed (-1 none): a confirmed send asks the daemon for exactly that.
    int64_t preview_bytes = -1, preview_cat_bytes = -1, preview_attach_bytes = -1;
    // Blocking reasons the station reports (codes), for the release poll's digest.
    char blocking_reasons[8][32] = {};
    int blocking_reason_count = 0;
};

cs_release *release_model_create();
void release_model_destroy(cs_release *m);
// A get_release_status answer: held, whether an update is out, its version and phase.
void release_model_apply_status(cs_release *m, const char *answer);
// The telemetry state of an answer (known when it names one).
void release_model_apply_telemetry(cs_release *m, const char *answer);
// A report's preview (its sizes, or the error) and its saving; both end the request in flight.
void release_model_apply_preview(cs_release *m, const char *answer, const char *err);
void release_model_apply_saved(cs_release *m, const char *answer, const char *err);
// A digest of the blocking reasons (at most 8): a change asks for the release state again.
uint32_t release_model_reasons_digest(const cs_release *m);
// The report dialog opens: the attachments' defaults the first time, then the presets asked for.
void release_model_open_report(cs_release *m, bool preset_cat_profile, bool preset_mail);
