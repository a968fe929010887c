// The rig model: the rig as the station last reported it (get_rig, rig_status and set_rig
// answers, "rig" events). Applying a state tells the rig's own faults (device lost, CAT silent,
// high SWR) as station errors on the change into the fault only. It also keeps the rig-file update
// notices: the station's answers to "list_rig_updates" (which act_rig_updates_frame asks for)
// turned into toasts that lead to the Updates list, at most two an answer and one counting the
// rest, for the history entries newer than the last reported (the first answer after start only
// marks what is known), and the state of the rig file of the radio in use as one sentence. UI
// thread only.
#pragma once

#include <cstdint>

// The rig-file update notices.
struct cs_rig_updates {
    int64_t hist_seen = -1;     // the newest history entry reported; -1 before the first answer
    char inuse_note[240] = {};  // the sentence about the radio in use's rig file
    uint32_t session_seen = 0;  // the session the list was last asked in
    double next_ask = 0;        // and when it is asked again (client seconds)
};

// The rig as the station last reported it (get_rig, rig_status, set_rig answers and "rig" events).
struct cs_rig {
    bool received = false;  // a state arrived since the model was made
    char backend[20] = {}, key_tier[16] = {}, mode[12] = {}, error[96] = {}, keying_note[128] = {};
    bool rx_went_deaf = false, auto_retune = false, cat_wire_log = false, keyed = false, ptt_read = false;
    bool can_set_freq = false, cat_silent = false, stuck_now = false, device_lost = false, waiting = false;
    bool swr_high = false, self_test_meter = false, self_test_power = false;
    int64_t cat_exchanges = 0, cat_valid = 0, cat_invalid = 0, cat_timeouts = 0, cat_dropped_bytes = 0;
    int64_t poll_ms = 0, poll_file_ms = 0, cat_baud = 0, stuck_recoveries = 0;
    int64_t poll_else_ms = 100, poll_in_force_ms = 100;
    char firmware_state[16] = {}, firmware_text[48] = {}, wait_note[256] = {}, poll_source[16] = {};
    int64_t freq_hz = 0, dial_hz = 0;
    float swr_ratio = 0, tx_power_w = 0;
    // The configuration: kind, serial device and rig file, replaced whole when an answer has one.
    char kind[16] = {}, device[256] = {}, rig_file[256] = {};
    uint32_t config_changes = 0;
    bool swr_episode = false;  // a high-SWR episode is open (one notice each)
    int64_t swr_quiet_since_ms = 0;  // link clock when the SWR went clear in an open episode (0 none)
    uint64_t identity = 0;     // backend, configuration, presence and CAT silence, digested
    cs_rig_updates updates;
};

struct client_state;

cs_rig *rig_model_create();
void rig_model_destroy(cs_rig *m);
// Applies a get_rig / rig_status / set_rig answer or a "rig" event to cs's rig model.
void rig_model_apply(client_state *cs, const char *answer);
bool rig_model_register();

// Whether the list is to be asked now: in a session it has not been asked in, or 300 s after the
// last ask; when so, the ask is counted as made.
bool rig_model_updates_due(cs_rig *m, uint32_t session, double now_s);
// Reads one "list_rig_updates" answer (null or empty is ignored); its toasts are pushed.
void rig_model_updates_answer(client_state *cs, const char *answer);
// The sentence about the rig file of the radio in use; "" for nothing to say.
const char *rig_model_update_note(const cs_rig *m);
