// Relay results and delivery acknowledgements: the carrier airs a relay result to the requester
// (kept as a held row when it cannot); the requester keeps results heard while busy and resolves
// each against its search, its relay rows, its send queue or its outstanding exchange, settling
// the outbox row sent, seeking again or failed; a direct acknowledgement from the destination
// settles it too. Called by the MAC executor's relay actions, the transmitter's refusal handler
// and the tick on the event-loop thread; records are the loop's relay engine (relay_state.h).
#pragma once
#include <cstdint>

#include "daemon/relay/relay_exec.h"
#include "daemon/sendqueue/sendq_relay_hold.h"

struct event_loop;

// A relay result as heard: crc16, status (0 delivered, 1 failed), the relay, when.
struct relay_result_heard {
    uint16_t crc16;
    uint8_t status;
    char relay[11];
    uint64_t time_ms;
};

// Airs a relay result to the requester; true when queued (remembered for a refusal at key-up).
bool do_relay_emit_result(event_loop *loop, uint16_t crc16, uint8_t status, uint64_t now, const char *requester);
// True when the refused submission was one of our results, then kept as a held row.
bool relay_result_refused(event_loop *loop, uint64_t seq, uint64_t now);
uint32_t do_relay_result_stash(event_loop *loop, uint32_t state, const relay_result_heard *res);
// The kept results while the MAC is idle: a stale one is dropped (logged), the first that concerns
// us ends the call, true with its event for the MAC; call again until false.
bool relay_result_stash_fire(event_loop *loop, uint64_t now, relay_event *out);
// Settles a heard result: 5 (RELAY) while a search still collects offers, else 0.
uint32_t do_relay_result_resolve(event_loop *loop, const relay_result_heard *res, uint64_t now);
// The destination acknowledged our message itself; asker (packed, null when the frame has none)
// must name this station. Returns state.
uint32_t do_relay_ack_delivered(event_loop *loop, uint32_t state, const char *from, uint16_t crc16,
                                const uint8_t *asker, uint64_t now);
// Settles the outstanding exchange from a due relay-delivered note; true when it did.
bool relay_note_settle(event_loop *loop, const char *word, uint64_t now);
void relay_result_settle(event_loop *loop, const relay_settle *rec, bool delivered, uint64_t deadline, int32_t status,
                         bool heard, const char *relay, uint64_t now);
void relay_failed_note_update(event_loop *loop, const char *relay, const char *dest, bool delivered);
