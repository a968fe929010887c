// Carrying out the operator's cancel of own traffic (loop message 14) and an emergency's
// pre-emption: gathers the facts about the target, lets the decision table plan (own_cancel.h),
// then cuts the transmitter's queue sparing emergency bursts, clears the exchange, cancels the
// relay search, returns the row to draft and tells the partner with an abort announce. Also the
// watch that answers a CTS for a cancelled ask. Event-loop thread only; the watch lives in sendq.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct loop_message;
struct own_cancel_facts;
struct sendq;

// A CTS from peer for crc, heard until until_ms, is answered with an abort announce.
struct own_cancel_watch {
    uint8_t armed;
    char peer[11];
    uint16_t crc16;
    uint64_t until_ms;
};

// Fills the facts (emergency and graceful as given); the target's row id (0 none), and its state
// name ("" without a row) in state.
int64_t own_cancel_gather(sendq *sq, int64_t row_id, bool graceful, bool emergency, own_cancel_facts *facts,
                          char *state, size_t state_size);
// Stops our transmitter submissions up to the last (or through, when lower and not 0), sparing
// pending emergency submissions.
void own_cancel_cut(sendq *sq, bool graceful, uint64_t through);
// Gathers, decides and carries out a cancel (now 0: the clock); the MAC state to continue in.
uint32_t sendq_own_cancel_run(sendq *sq, int64_t row_id, bool graceful, bool emergency, uint64_t now);
// Loop message 14 (user: the sendq record); frees the payload.
void handle_frame_tx_abort(event_loop *loop, loop_message *msg, void *user);
// A heard CTS (frames granted, on channel lane at time t_ms): answered with an abort announce
// when it is for the ask we cancelled within the last 3000 ms.
void sendq_own_cancel_cts_heard(sendq *sq, const char *from, uint32_t frames, int32_t lane, uint64_t t_ms);
