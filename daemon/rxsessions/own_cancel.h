// Cancelling the station's own traffic: the facts about the target of a cancel, the decision
// table that turns them into a plan (rows OC-1..OC-9, first match decides). The plan is carried
// out by the send side (own_cancel_run.h), which can reach the exchange and the transmitter; a
// requester's abort heard by a volunteer is the relay engine's (relay_abort_heard). Pure
// decision: any thread. Nothing here owns memory.
#pragma once

#include <cstdint>

// What a cancel finds (filled by the send side's gather step).
struct own_cancel_facts {
    uint8_t mac;               // mac_state_id: 0 IDLE .. 5 RELAY
    uint8_t any;               // no outbox row was named
    uint8_t emergency;         // an emergency transmission pre-empts our traffic
    uint8_t graceful;          // let the current burst end instead of cutting it at once
    uint8_t exchange;          // the target is our outstanding transmit exchange
    uint8_t ask_pending;       // that exchange's ask still waits for its answer
    uint8_t relay_unbound;     // the target is our relay request, no relay chosen yet
    uint8_t relay_bound;       // the target is our relay request, bound to a chosen relay
    uint8_t request_unkeyed;   // the relay request's own submission has neither keyed nor completed
    uint8_t queued;            // the target is the send the transmitter airs and has not completed
    uint8_t row;               // own_cancel_row_class
};

enum own_cancel_row_class : uint8_t {
    OC_ROW_NONE = 0,
    OC_ROW_TO_SEND = 1,     // pending, airing, deferred
    OC_ROW_WITH_PEER = 2,   // sent, deposited, transferred, held: another station has it
    OC_ROW_OTHER = 3,       // draft, failed, expired
};

enum own_cancel_verdict : uint8_t {
    OC_NOTHING = 0,
    OC_CANCEL = 1,
    OC_TOO_LATE = 2,
};

enum own_cancel_announce : uint8_t {
    OC_ANNOUNCE_NONE = 0,
    OC_ANNOUNCE_REPLY = 1,          // an abort announce answering the exchange
    OC_ANNOUNCE_AFTER_REQUEST = 2,  // an abort announce after our relay request
};

struct own_cancel_plan {
    uint8_t verdict;  // own_cancel_verdict
    uint8_t cut;      // stop the transmitter's pending submissions
    uint8_t clear_exchange;
    uint8_t cancel_relay;  // cancel our relay search for the row
    uint8_t cancel_row;    // drop the row's relay-pending entries and handle the row
    uint8_t to_draft;      // return the outbox row to draft
    uint8_t announce;      // own_cancel_announce
    uint8_t move_mac;
    uint8_t new_mac;
    const char *row_name;  // the deciding row ("OC-1".."OC-9"); "" with no facts
};

// Outbox states sorted into the classes above.
uint8_t own_cancel_row_class_of(int32_t outbox_state);

// The plan for the facts; with null facts an all-zero plan. out may not be null.
void own_cancel_decide(own_cancel_plan *out, const own_cancel_facts *facts);

// Rows of the decision table, for tests and logs: the count, and a row's name (null past the end).
int own_cancel_row_count();
const char *own_cancel_row_name(int index);
