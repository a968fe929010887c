// What the two ends of a relayed message remember of its fate: the carrier's done records (to
// answer a repeated request with a delivered result instead of a second carry, and the armed
// result answer itself), the requester's handed records (to tie a heard result to its own row in
// the relay-pending store, the send queue or the outstanding exchange), and the requester's
// listen window that holds its own air while the carrier's result is due. Event-loop thread only;
// the records live in the loop's relay engine (relay_state.h).
#pragma once
#include <cstdint>

struct event_loop;
struct relay_answer_out;
struct relay_pending_row;
struct send_request;

// A relay request as heard: who asked, for whom, which message, on which lane and when.
struct relay_heard_request {
    char requester[11];
    char dest[11];
    uint16_t crc16;
    int32_t lane;       // receive lane of its frame
    uint64_t frame_ms;  // time of its frame
};

void relay_done_note(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16, uint64_t now);
void relay_done_forget(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16,
                       const char *why);
bool relay_done_has(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16);
bool relay_done_found(event_loop *loop, const char *for_cs, const char *dest, uint16_t crc16);

// Arms the delivered-result answer for a heard request the answer table gave role result (or
// logs the skip when its effect is keep); returns pass.
int relay_done_arm_answer(event_loop *loop, int pass, const relay_heard_request *req,
                          const relay_answer_out *decision);
// Airs the armed result answer at due; 1 when submitted, 0 when it failed (the place is cleared).
int relay_done_answer_fire(event_loop *loop, uint64_t now, uint64_t due);
void relay_log_tx_relay_result(const char *to, uint16_t crc16, int status, bool held, bool again);

void relay_handed_note(event_loop *loop, int64_t tx_id, uint16_t crc16, const char *carrier, uint64_t now);
bool relay_handed_to(event_loop *loop, uint32_t tx_id, const char *callsign);
// The tx_id of a handed row the store still seeks a relay for (row filled); 0 none.
uint32_t relay_handed_seeking(event_loop *loop, uint16_t crc16, const char *carrier, relay_pending_row *row);
// The tx_id of a handed row still in the client send queue; with out, that send is taken out.
uint32_t relay_handed_queued(event_loop *loop, uint16_t crc16, const char *carrier, send_request **out);
bool queued_row_match(void *key, const send_request *send);
// The outstanding exchange's tx_id when the carrier's result settles it (parked, MAC idle); else 0.
uint32_t relay_handed_outstanding(event_loop *loop, uint16_t crc16, const char *carrier);
// Notes a delivered result on the outstanding exchange that is still working; nonzero when noted.
int relay_note_delivered(event_loop *loop, uint16_t crc16, const char *relay);

// Opens (or silently extends) the window while our search is bound to a chosen carrier.
void relay_result_listen_note(event_loop *loop, uint64_t now, const char *why);
void relay_result_listen_end(event_loop *loop, const char *why);
// Nonzero while the window holds our transmissions (closing it when it is over).
int relay_result_listen_hold(event_loop *loop, uint64_t now);
