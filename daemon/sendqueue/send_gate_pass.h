// One gatekeeper pass over the gate table: the facts gathered from the loop on demand, the
// release timer with its watches, the pop of the candidate send, and the arms a hold applies.
// For the send queue's own files (send_queue.cpp) and their tests; loop thread only. A popped
// send belongs to the pass until the caller takes it (sendq_pass_release puts it back).
#pragma once

#include <cstdint>

#include "daemon/sendqueue/send_gate.h"

struct sendq;
struct send_request;
struct sqg_row;

struct sendq_head {
    bool present;
    uint32_t id, corr, len;
    char dst[32];
};

struct sendq_pass {
    sendq *sq;
    uint64_t now;
    sqg_facts facts;
    uint64_t wake_ms;       // the latest end of a wait found to end within the tick (0: none)
    uint64_t slot_hold_ms;  // fact 24's wait
    uint64_t slot_wake_ms;  // set by fact 25
    send_request *popped;
};

// The value of one fact (0 or 1), with its bookkeeping and logs.
uint8_t sendq_gather_fact(sendq_pass *pass, int fact);
// The hold's arm of the row (release timer, watches).
void sendq_apply_arm(sendq_pass *pass, const sqg_row *row);
// A send popped but not admitted goes back to the head of the queue.
void sendq_pass_release(sendq_pass *pass);
// The gate's own reason for its next release draw (a constant text); the release reports it unless
// the channel sense was marked since (air_sense_mark), whose reason then wins.
void sendq_gate_note_why(sendq *sq, const char *why);
const char *sendq_gate_release_why(sendq *sq);
// The binding word of announce lane 0..2 (0 when none is known).
uint32_t sendq_lane_binding(sendq *sq, int lane);
