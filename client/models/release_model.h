// The release model: the station's release and update state, telemetry state, the report
// dialog and the blocking reasons the station reports. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/models/audio_notice.h"

struct fb_part {
    char part_id[16] = {};
    bool offered = false, ticked = false;
    int64_t part_bytes = 0;
    char part_words[720] = {};
};

// The station's release and update state, telemetry state and the report dialog.
// A report choice set: journal, audio, self test, CAT profile, by mail, daemon log, device facts.
enum { RL_CHOICES = 7 };
enum { RL_NOTE_MAX = 16384 };

// The report being written in the Send a report window, kept for the run (the window may close):
// the operator's note, emptied only after a confirmed send, and what the window last saw and asked
// a preview of.
struct cs_report_draft {
    char note[RL_NOTE_MAX] = {};
    bool set_up = false;  // the choices were set up for the run
    std::string seen_note, asked_note;  // the note of the last frame and of the last request
    bool seen_choices[RL_CHOICES] = {}, asked_choices[RL_CHOICES] = {};
    bool asked_any = false;
    int64_t changed_ms = 0, polled_ms = -1;
};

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
    int64_t about_drawn_ms = -1;  // the About window's last draw (the release poll runs faster after it)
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
    cs_report_draft draft;
    // What the preview showed (-1 none): a confirmed send asks the daemon for exactly that.
    int64_t preview_bytes = -1, preview_cat_bytes = -1, preview_attach_bytes = -1;
    // Blocking reasons the station reports (codes), for the release poll's digest.
    char blocking_reasons[8][32] = {};
    int blocking_reason_count = 0;
    // The rest of the update status.
    char build_version[32] = {}, build_channel[24] = {}, build_git_hash[48] = {}, platform_tag[24] = {};
    int64_t last_ok_utc = 0, last_check_utc = 0;
    bool last_check_ok = false;
    char last_check_error[160] = {}, last_check_source[16] = {}, newest_git_hash[48] = {};
    bool update_installs_here = false;
    char update_result[16] = {}, update_message[240] = {}, install_fail_kind[24] = {}, install_fail_text[256] = {};
    char install_fail_error[200] = {}, install_fail_feedback[12] = {}, download_page_url[96] = {};
    char download_file_name[96] = {}, log_path[512] = {};
    // The rest of the telemetry state.
    bool notice_acknowledged = false;
    char install_id[64] = {};
    int64_t snapshots_taken = 0, snapshots_waiting = 0, snapshots_uploaded_this_run = 0, last_upload_utc = 0;
    char upload_error[160] = {}, notice_text[1200] = {}, off_warning_text[512] = {};
    int32_t audio_ring_seconds = -1, audio_ring_held_seconds = 0, clips_kept = 0;
    bool clip_recording_available = false, clip_recording = false;
    int32_t notice_page = 0;  // the notice's question step: 0 the question, 1 confirm turning telemetry off
    bool notice_on_request = false;  // opened by the operator: stays until closed
    bool notice_opened = false;      // opened by itself on this connection
    // The pre-release notice.
    bool prerelease_present = false, release_build = false;
    char prerelease_text[4096] = {};
    // Audio health: the verdicts and whether the audio set-up notice is due (AN_RAISE, AN_UPDATE).
    bool health_known = false;
    int32_t verdict_count = 0;
    char verdict_ids[24][32] = {};
    struct audio_notice notice = {};
    int32_t notice_due = 0, notice_due_count = 0;
    // The report as the daemon previewed it, and the outcome of sending it.
    bool fb_preview_ready = false, fb_saved = false;
    std::string fb_preview;
    int64_t fb_bytes = 0, fb_original_bytes = 0;
    bool fb_truncated = false, fb_uploads_now = false;
    char fb_changes[400] = {}, fb_saved_message[300] = {};
    int64_t fb_attach_bytes = 0;
    std::string fb_attach_text;
    char fb_route[16] = {};
    bool fb_route_sends = false, fb_note_ok = false;
    char fb_route_words[900] = {}, fb_report_page[96] = {};
    int64_t fb_cat_bytes = 0;
    int32_t fb_part_count = 0;
    fb_part fb_parts[8] = {};
    int64_t report_snapshot = -1;
    char report_error[160] = {};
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
// Registers the answers the release, telemetry and report commands hand over by name.
bool release_model_register();
// A pre-release notice answer, and an audio health answer at UI time now_s.
void release_model_apply_notice(cs_release *m, const char *answer);
void release_model_apply_health(cs_release *m, const char *answer, double now_s);
// The audio set-up notice due was shown or dropped: nothing is due until the next health answer.
void release_model_notice_done(cs_release *m);

// The pre-release notice still asks its question: a telemetry state has arrived, it is neither
// "exempt" nor "off", and the notice is not acknowledged.
bool release_notice_needs_answer(const cs_release *m);

// Unix seconds as "2026-01-02 03:04 UTC"; "never" below 1.
char *rl_utc_text(int64_t utc, char *buf, size_t size);
char *rl_bytes_text(int64_t n, char *buf, size_t size);
bool rl_report_ask_same(const bool *a, const bool *b);
bool rl_report_may_send(const char *note, const bool *choices, bool route_ok);
// The sentence for a report's state; 1 when it offers the mail route (the report was not sent).
int rl_report_outcome_text(const char *state, const char *error, char *buf, size_t size);
const char *rl_fail_feedback_text(const char *state, bool uploads_enabled, char *buf, size_t size);
// A line of more than two characters, all "=".
bool rl_is_rule_line(const char *text, size_t len);
// Lays text out in lines of width characters, continuations hanging two past the line's leading
// blanks; each line's start offset, length and indent. The line count (at most max_lines).
int rl_layout_lines(const char *text, int width, int *starts, int *lengths, int *indents, int max_lines);
