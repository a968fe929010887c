// The MeshCore chat lines in the station database (tables meshcore_chat, meshcore_chat_acks and
// meshcore_chat_meta, made by the database's start-up script): one row per line heard or sent with
// its send state, a change sequence for clients that fetch only what changed, the acknowledgement
// codes the radio expects for direct lines, and two remembered facts about the station's radio.
// Every function takes the station manager's lock for its whole work and answers 0, false or -1
// for a missing manager or output, or a failing statement (nothing logged). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/meshcore/mc_out.h"

struct station_manager;

// Lines kept: each new line lets the finished lines (heard, or sent and ended) that are this many
// lines older go, so a radio pushing junk cannot grow the table without end. Unfinished lines of
// the station stay, and so does its newest line of each radio (its send time stamps follow it).
constexpr int64_t MC_CHAT_LINES_MAX = 5000;

struct mc_chat_row {
    int64_t id, seq;
    char board[65];
    bool direct;
    char channel_secret[33];
    char channel_name[33];
    int32_t channel_slot;  // -1 unknown
    char contact[65];
    bool contact_is_prefix;
    char sender_name[33];
    char text[192];
    char raw[192];
    uint32_t sender_time;
    int64_t rx_ms;
    bool snr_known;
    int32_t snr_q4;
    bool path_unknown;
    int32_t path_len;
    bool mine;
    int32_t state;  // mc_msg_state
    int32_t attempt, attempts;
    char error[200];
    mc_out out;
    // The state fields as last read or written: a save that changes nothing writes nothing.
    struct {
        int32_t state, attempt, attempts;
        char error[200];
        mc_out out;
    } copy;
};

// A row with every field empty: channel slot -1, state received.
void mc_chat_row_init(mc_chat_row *row);

// Stores a new line (id and seq set), then lets the lines beyond MC_CHAT_LINES_MAX go; -1 when
// the statement fails.
int64_t sm_mc_insert(station_manager *sm, mc_chat_row *row);
bool sm_mc_get(station_manager *sm, int64_t id, mc_chat_row *out);
// Writes the state fields when they changed; *changed (may be null) tells whether a new seq was
// taken (the state, attempt or attempts changed, or else the error text). False for a row that
// no longer exists or a failing write.
bool sm_mc_save(station_manager *sm, mc_chat_row *row, bool *changed);
// Rows of the board (all for an empty one) after after_id, by id; or by seq after after_seq.
int sm_mc_list(station_manager *sm, const char *board, int64_t after_id, int64_t after_seq, bool by_seq,
               mc_chat_row *out, int max);
// Unfinished own lines after after_id by id: of the board, or with exclude of every other board.
int sm_mc_open_lines(station_manager *sm, const char *board, bool exclude, int64_t after_id, mc_chat_row *out, int max);
int64_t sm_mc_last_seq(station_manager *sm);
bool sm_mc_ack_add(station_manager *sm, int64_t row_id, int32_t attempt, uint32_t code);
int64_t sm_mc_ack_find(station_manager *sm, uint32_t code);
uint32_t sm_mc_max_sender_time(station_manager *sm, const char *board);
bool sm_mc_channel_name(station_manager *sm, const char *board, const char *secret_hex, char *out, size_t size);
// 0, 1 or 2 (it stops there) distinct full contact keys of the board's direct lines starting with
// the prefix (12 hex digits at least), the first in out (65 bytes).
int sm_mc_contact_lookup(station_manager *sm, const char *board, const char *prefix_hex, char *out);
bool sm_mc_meta_get(station_manager *sm, const char *key, char *out, size_t size);
bool sm_mc_meta_set(station_manager *sm, const char *key, const char *value);
