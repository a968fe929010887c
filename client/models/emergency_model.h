// The emergency model: the distress calls heard (filled by emergency_incidents.h), this station's
// own call as the stream reports it, the code labels of a call's choices, the last distress
// call, all-clear or acknowledgement kept word for word for a resend, and the message the station
// aborted to send an emergency broadcast. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// A distress call heard from another station, keyed by (seq, crc16).
struct cs_emergency_incident {
    int seq = 0, crc16 = 0;
    int severity = 0, nature = 0, environment = 0;
    bool has_position = false;
    double lat = 0, lon = 0;
    char identity[64] = {};
    char detail[128] = {};
    char via[16] = {};  // relay of the latest copy: a callsign, "direct", "?" or ""
    int kind = 0;       // 0 unset, 1 real, 2 drill, 3 conflict
    bool acknowledged = false, seen = false, cleared = false, reopened = false;
    int64_t clear_ms = 0;
    char ack_by[16] = {};
    char ack_contact[64] = {};
    int64_t ack_ms = 0;
    int64_t last_heard_ms = 0;  // the age shown and the eviction key
    char relays[4][16] = {};
    int relay_count = 0;
    int copies = 0;
};

constexpr int CS_EMERGENCY_INCIDENTS = 16;
constexpr int CS_EMERGENCY_CODE_TABLES = 6;  // environment, nature, severity, pob_class, mobility, position_uncertainty
constexpr int CS_EMERGENCY_CODES = 16;
constexpr int CS_EMERGENCY_SHOWN = 64;

// The distress call form the emergency window edits. A negative code is not sent.
struct cs_emergency_form {
    int severity = -1, environment = -1, nature = -1, pob_class = -1, mobility = -1;
    int position_choice = 0;  // 0 the station's position, 1 the entered one, else none
    double entered_lat = __builtin_nan(""), entered_lon = __builtin_nan("");
    int position_uncertainty = -1;
    char identity[64] = {};
    char detail[256] = {};
    bool drill_choice = false;  // the next call is a drill
};

// What the Emergency window keeps while it is closed: the tab shown, the contact typed for the next
// acknowledgement, the manual position typed, and a "Pick on map" request under way (0 none).
struct cs_emergency_drafts {
    int tab = 0;  // 0 Declare, 1 Heard
    char contact[64] = {};
    char grid[12] = {}, lat[20] = {}, lon[20] = {};
    uint32_t mappick_token = 0;
};

struct cs_emergency {
    // Incidents in the order made (a replaced one keeps its place), and the keys already told to
    // the operator (so a backfill after a reconnect tells none twice).
    cs_emergency_incident incidents[CS_EMERGENCY_INCIDENTS];
    int incident_count = 0;
    uint32_t shown[CS_EMERGENCY_SHOWN] = {};
    int shown_count = 0, shown_next = 0;
    // This station's own call as the stream reports it.
    bool own_active = false, own_seen = false, all_clear_available = false;
    int own_kind = 0, last_call_kind = 0, all_clear_pass = 0, all_clear_passes = 0;
    int own_seq = -1, own_crc16 = -1;  // the last own call's identity (kept after it stops)
    bool beacon_held = false, held_no_audio = false, held_inhibited = false;
    bool autorelay = false;  // the station relays distress calls it hears
    // The station's labels of a distress call's choices: code n's label at index n, and each
    // table's count (the highest code given plus 1); the characters a call can carry.
    char code_labels[CS_EMERGENCY_CODE_TABLES][CS_EMERGENCY_CODES][48] = {};
    int code_counts[CS_EMERGENCY_CODE_TABLES] = {};
    // The list widgets' view of the labels: entries 0..count-1 point into code_labels of this
    // record (set by each codes answer; the record is never copied).
    const char *code_label_ptrs[CS_EMERGENCY_CODE_TABLES][CS_EMERGENCY_CODES] = {};
    char text_charset[64] = {};
    char last_args[2304] = {};
    char last_command[32] = {};
    int last_kind = 0;
    bool resending = false;       // the operator agreed to lift the inhibit: keep the first request
    bool hard_question = false;   // the inhibit question came from a hard inhibit
    int64_t abort_pending_id = 0, abort_shown_id = 0;  // waiting and shown ids
    // The form, and the own call's state while sends are on their way.
    cs_emergency_form form;
    int sends_outstanding = 0;
    bool saved_active = false;
    int saved_kind = 0;
    int last_send_kind = 0;
    bool pre_clear_active = false;
    int pre_clear_kind = 0;
    // The inhibit question: state 0 none, 1 asking, 2 lifting; waiting 0 a distress call, 1 an
    // all-clear, 2 an acknowledgement, 3 the inhibit switched on while one goes out, 4 a call held
    // since before a restart; what (for 3) 0 call, 1 all-clear, 2 acknowledgement.
    int question_state = 0, waiting = 0, what = 0;
    char station_text[192] = {};
    bool config_seen = false;
    // The incident the emergency window shows, by key (it survives reordering and replacement).
    bool selected = false;
    int selected_seq = 0, selected_crc16 = 0;
    cs_emergency_drafts drafts;
};

cs_emergency *emergency_model_create();
void emergency_model_destroy(cs_emergency *m);
// Keeps a request word for word for a resend, with the call's kind (0 for an all-clear); a
// resend under way keeps the first request.
void emergency_model_remember(cs_emergency *m, const char *command, const char *args, int kind);
// The aborted message waiting to be shown becomes the shown one; false when none waits.
bool emergency_model_take_abort(cs_emergency *m);

// Puts "(via an unidentified station)" for each "(via ?)" of text, from the start, while the
// grown text still fits cap bytes; stops at the first that would not fit.
void emerg_via_text_fix(char *text, size_t cap);
