// The operator's stop of an own message (loop message 14): the record the control commands post
// and the loop's cancel handler reads and frees. Posted from any thread (the control server's
// cancel and delete commands); the record is calloc'ed here and belongs to the handler once the
// post succeeded.
#pragma once

#include <cstdint>

struct event_loop;

struct tx_abort_request {
    int64_t outbox_id;    // 0 or less: whatever of ours is on the air now
    uint8_t graceful;     // 1: air an abort announce; 0: silent hard stop
    uint8_t row_deleted;  // 1: the outbox row is gone (deleted); nothing goes back to Drafts
};

// Posts the request. 0 posted; -1 the loop refused it; -2 out of memory. Nothing is left to free.
int event_loop_post_tx_abort(event_loop *loop, int64_t outbox_id, bool graceful, bool row_deleted);
