// Answers a receiving station gives about a burst it is (or was) receiving: checkpoints of long
// segmented bulk bursts, answers to QSL probes, and the lookup behind an ask that names a
// message; and a small rate limit for repeated notices. Event-loop thread only; results are
// plain values the caller owns.
#pragma once
#include <cstdint>

#include "daemon/rules/answer_picks.h"

struct event_loop;
struct mac_input;
struct rx_bulk_session;
struct rx_kept_partial;

struct ask_held_result {
    rx_bulk_session *session;  // the bulk reception of the asked message, or null
    rx_kept_partial *partial;  // its kept bulk partial, or null
    uint8_t same_origin;
    uint8_t delivered_recent;
    uint8_t store_holds;
    uint8_t store_looked;
    int64_t lookup_us;
    qsl_store_hit store_hit;
};

constexpr int NOTICE_LIMIT_ENTRIES = 32;

struct notice_limit_entry {
    char key[16];
    uint64_t last_ms;
    uint8_t used;
};

struct notice_limit {
    notice_limit_entry entries[NOTICE_LIMIT_ENTRIES];
};

// Sends the checkpoints that are due (each timer tick).
void rx_bulk_ckpt_sweep(event_loop *loop, uint64_t now_ms);
// Answers a QSL probe from sender about the message crc16; 0, or the emitter's error code.
int rx_qsl_answer(event_loop *loop, const uint8_t *sender, uint16_t crc16, bool terminal, int32_t lane,
                  uint64_t t_ms);
// True when the station already delivered sender's message crc16: in the last minute, or stored
// within the time a stored message answers a QSL probe. A repeat of such a message is answered
// with a fresh acknowledgement (the sender missed the first), however little of it was decoded.
bool rx_delivered_before(event_loop *loop, const uint8_t *sender, uint16_t crc16, uint64_t t_ms);
// Fills out for an ask naming a message; the store lookup's duration in us (meaningless when
// no lookup was made: out->store_looked is then 0).
int64_t rx_ask_held(event_loop *loop, const mac_input *ask, uint64_t now_ms, ask_held_result *out);
// True when the notice with that key may be shown now (at most once per interval).
bool notice_limit_allow(notice_limit *table, const char *key, uint64_t now_ms, uint64_t interval_ms);
