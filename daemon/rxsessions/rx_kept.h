// Kept partials: a bulk or short burst that ended with frames missing is kept per sender, its
// missing byte ranges listed, so that a retransmission of only those ranges (or a fresh repeat
// of the same message) completes it; the whole message is then checked and delivered. Called by
// the MAC executor's lane-finishing and retransmission actions, overhearing and the QSL answers,
// on the event-loop thread. The partials live in the loop's receive sessions and own their data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/bulk_plan.h"
#include "daemon/rxsessions/rx_sessions.h"

struct event_loop;
struct inflight_burst;

enum : int32_t {
    RX_KEPT_SLOTS = 8,
    RX_KEPT_BULK_RANGES = BULK_MAX_ITEMS,  // 128
    RX_KEPT_SB_RANGES = 32,
};

struct rx_kept_partial {
    uint8_t state;  // 1 while kept
    uint8_t sender[6];
    char sender_text[11];
    uint8_t addressee[6];
    uint8_t to_reserved;
    uint8_t series;  // short bursts: the burst was a chunk of a long-burst series
    bulk_segment ranges[RX_KEPT_BULK_RANGES];  // message bytes still missing, in order
    uint32_t range_count;
    uint32_t known_len;  // bulk: total length once known, 0 while unknown
    uint32_t size;       // short bursts: message size from the opener
    uint8_t *data;       // zero-filled, capacity bytes
    uint32_t capacity;
    uint64_t kept_ms;
    uint16_t msg_crc16;
    int32_t reply_lane;
    uint8_t round;  // bulk dNAK round, 1 when kept, at most 255
    uint64_t missing_mask;
    uint32_t repair_turn_frames;
    uint16_t frame_count;
    int32_t top_rung;
    relay_for_details relay_for;
};

struct rx_kept_tables {
    rx_kept_partial bulk[RX_KEPT_SLOTS];
    rx_kept_partial sb[RX_KEPT_SLOTS];
};

// ---- The record's own operations -------------------------------------------------------------

void rxkp_clear(rx_kept_partial *kp);
bool rxkp_is_for_sender(const rx_kept_partial *kp, const uint8_t *sender);
// 0 when the bytes at off agree with every byte already held there, else -1.
int rxkp_check_range(const rx_kept_partial *kp, uint32_t off, const uint8_t *bytes, size_t len);
// Copies the bytes in and removes them from the missing ranges (at most max_ranges may remain);
// 0, or -1 beyond the capacity or when the ranges would overflow.
int rxkp_join_range(rx_kept_partial *kp, uint32_t off, const uint8_t *bytes, size_t len, uint32_t max_ranges);
// Sets the known length and trims the missing ranges beyond it.
void rxkpb_set_known_len(rx_kept_partial *kp, uint32_t len);
bool rxkpb_is_complete(const rx_kept_partial *kp);
bool rxkpsb_is_complete(const rx_kept_partial *kp);
bool rxkpb_same_message(const rx_kept_partial *kp, const rx_bulk_session *s);
bool rxkpsb_same_message(const rx_kept_partial *kp, const rx_sb_session *s);
// Drops partials kept longer than max_age_ms ("darq_kept_partial_stale_evicted").
void rx_kept_sweep(event_loop *loop, uint64_t now_ms, uint64_t max_age_ms);
// The loop's kept partials (allocated with the receive sessions), or null.
rx_kept_tables *rx_kept_of(event_loop *loop);

// ---- Bulk ------------------------------------------------------------------------------------

rx_kept_partial *rx_retx_get(event_loop *loop, const uint8_t *sender);
void rx_retx_free(event_loop *loop, const uint8_t *sender);
void rx_retx_keep_partial(event_loop *loop, const rx_bulk_session *s, const inflight_burst *entry,
                          uint64_t missing);
bool rx_retx_pour_partial(event_loop *loop, const rx_bulk_session *s, uint64_t missing);
// 0 not joined (partial untouched), 1 joined and still incomplete, 2 joined, complete and
// delivered (*code_out the delivery code).
int rx_bulk_join_fresh(event_loop *loop, rx_bulk_session *s, const inflight_burst *entry, uint64_t *missing_out,
                       int *code_out);
int rx_retx_complete(event_loop *loop, rx_bulk_session *s);
void bulk_kp_resolve_len(rx_kept_partial *kp, const bulk_plan *retx_plan, const inflight_burst *entry);
int bulk_kp_deliver(event_loop *loop, rx_kept_partial *kp, uint32_t len, const char *addressee_text);

// ---- Short bursts ----------------------------------------------------------------------------

rx_kept_partial *rx_sb_retx_get(event_loop *loop, const uint8_t *sender);
void rx_sb_retx_free(event_loop *loop, const uint8_t *sender);
void rx_sb_retx_keep_partial(event_loop *loop, const rx_sb_session *s, const inflight_burst *entry,
                             uint16_t missing);
bool rx_sb_retx_pour_partial(event_loop *loop, const rx_sb_session *s, uint16_t missing);
int rx_sb_join_fresh(event_loop *loop, rx_sb_session *s, const inflight_burst *entry, uint16_t *missing_out,
                     int *code_out);
int rx_sb_retx_complete(event_loop *loop, rx_sb_session *s);
