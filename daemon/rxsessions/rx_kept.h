// Kept partials: a bulk or short burst that ended with frames missing is kept per sender, its
// missing byte ranges listed, so that a retransmission of only those ranges (or a fresh repeat
// of the same message) completes it; the whole message is then checked and delivered. Called by
// the MAC executor's lane-finishing and retransmission actions, overhearing and the QSL answers,
// on the event-loop thread. The partials are the loop's kept partial records (kept_partials.h),
// which own their data; the tick evicts stale ones.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/bulk_plan.h"
#include "daemon/air/kept_partials.h"
#include "daemon/rxsessions/rx_sessions.h"

struct event_loop;
struct inflight_burst;

// ---- Bulk ------------------------------------------------------------------------------------

rx_kept_partial *rx_retx_get(event_loop *loop, const uint8_t *sender);
void rx_retx_free(event_loop *loop, const uint8_t *sender);
// Whether a bulk opener may open a session (ours or overheard): a retransmission opener only with
// a kept partial of the sender (of the same CRC when it names one); a fresh opener of another
// message drops the sender's kept partial.
bool rx_bulk_opener_admit(event_loop *loop, const mac_input *opener);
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
// The sender of the one short burst kept in part for addressee whose CRC-16 and size an opener
// names (a repeat whose presence frame was lost); false when no sender, or more than one, kept it.
bool rx_sb_kept_sender_of(event_loop *loop, const uint8_t *addressee, uint16_t crc16, uint32_t size,
                          uint8_t *sender_out);
// The CRC-16 and size of the short burst sender's kept in part for addressee (a repeat whose
// opener was lost); false when it keeps none, or one of a series.
bool rx_sb_kept_line_of(event_loop *loop, const uint8_t *sender, const uint8_t *addressee, uint16_t *crc16_out,
                        uint32_t *size_out);
void rx_sb_retx_free(event_loop *loop, const uint8_t *sender);
void rx_sb_retx_keep_partial(event_loop *loop, const rx_sb_session *s, const inflight_burst *entry,
                             uint16_t missing);
bool rx_sb_retx_pour_partial(event_loop *loop, const rx_sb_session *s, uint16_t missing);
int rx_sb_join_fresh(event_loop *loop, rx_sb_session *s, const inflight_burst *entry, uint16_t *missing_out,
                     int *code_out);
int rx_sb_retx_complete(event_loop *loop, rx_sb_session *s);
