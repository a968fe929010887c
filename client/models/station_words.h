// The station's facts in the operator's words: the known blocking reasons with the place that
// fixes each, the one reason shown when the station cannot transmit, the parts of the taskbar's
// status strip, the phone layout's cannot-transmit line, and the words for MAC state, relay
// policy, presence, nets, dial and rig mode. Also the high-SWR episodes (one notice each). Pure
// functions over the client state and its models. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct cs_blocking_notice;

enum { SS_TONE_PLAIN = 0, SS_TONE_GOOD = 1, SS_TONE_ATTENTION = 2, SS_TONE_ALARM = 3 };

struct ss_part {
    char text[96];
    char tag[48];
    char tooltip[200];
    int32_t tone;
};

const char *ss_blocking_reason(const char *code);
const char *ss_blocking_nav(const char *code);
const char *ss_blocking_nav_known(const char *code);
const char *ss_blocking_place(const char *code);
const char *ss_blocking_notice_words(const char *code);
int ss_blocking_stopping_n(const client_state *cs);
const cs_blocking_notice *ss_blocking_first_stopping(const client_state *cs);
// True when the station cannot transmit, with the one reason to show.
bool ss_blocking_why(const client_state *cs, char *words, size_t wsize, char *tag, size_t tsize, char *tip,
                     size_t tipsize);
bool no_callsign(const char *callsign);

int ss_parts(const client_state *cs, ss_part *parts, int max);
bool ss_cannot_tx_line(const client_state *cs, ss_part *part);
int ss_rig_parts(const client_state *cs, ss_part *parts, int room);

const char *ss_mac_state_words(const char *state);
const char *ss_relay_policy_words(const char *policy);
const char *ss_presence_words(bool present);
void ss_dial_words(int64_t hz, char *buf, size_t size);
const char *ss_rig_mode_words(const char *mode);
// This station's standing in the on-air net in a few words.
const char *ss_net_standing(const client_state *cs);
// The role words of one roster station (empty for a plain member or an empty callsign).
const char *ss_net_row_base(const client_state *cs, const char *callsign);
// One line on this station's net standing, or empty when it knows of no net.
void ss_net_words(const client_state *cs, char *buf, size_t size);
// True exactly when a new high-SWR episode begins (the caller raises its notice).
bool ss_swr_episode(bool *episode, int64_t *quiet_since_ms, bool high, int64_t now_ms);
