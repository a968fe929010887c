// Carrying a relayed message: a selected volunteer loads the body from its station database
// (or waits for the requester's hand-off), checks it against the message CRC, airs it to the
// destination as a new relay row with a relay-for frame naming the originator, and closes the
// carry with its outcome (a result to the requester, aired or kept as a held row). Called by the
// MAC executor's RELAY_DO_TRANSFER action, the acknowledgement of the carried send and the tick,
// on the event-loop thread; the place is the loop's relay engine (relay_state.h).
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;

// The place waits for its requester's hand-off of the body (bound to the requester, the
// destination and the CRC) until the hand-off wait runs out; chosen_by is logged.
void relay_await_handoff(event_loop *loop, uint64_t now, const char *chosen_by);
// Begins carrying for the selected place: 0, or the MAC state of the started transmission.
uint32_t do_relay_do_transfer(event_loop *loop, uint32_t state, uint64_t now);
// Airs the body as our own relay row to the destination: the MAC state, 0 when it did not start.
uint32_t do_relay_reoriginate(event_loop *loop, const uint8_t *body, size_t len, uint32_t kind, int32_t tick,
                              uint64_t now);
// Closes our carry with its result (failed: status 1 to the requester); nothing without a place.
void do_relay_carry_back(event_loop *loop, bool failed, uint64_t now);
// An acknowledged send: when it is our carrying send (its mark), the carry closes delivered.
bool relay_carry_acked(event_loop *loop, uint32_t send_mark, uint64_t now);
// True, with the hold in ms, while the bulk lane is not ours for a carried body above 160 bytes.
bool carry_bulk_held(event_loop *loop, uint64_t now, uint64_t *hold);
// Closes our own search that was a further hop of a message we carry; always true.
bool relay_nested_hop_close(event_loop *loop, bool delivered, uint64_t now, const char *why);
// The carry waits for transmitting to be allowed (set when a select came during an inhibit).
bool relay_carry_inhibited(event_loop *loop);
void relay_carry_inhibit_lift(event_loop *loop);
// The hand-off body arrived (checked against its CRC by the receive side): the carry goes on.
void relay_handoff_taken(event_loop *loop, uint16_t crc16);
// A body under the hand-off's binding did not check: the carry ends failed.
void relay_handoff_missed(event_loop *loop, uint16_t crc16);

// Re-originates a body another cluster member handed here, in its author's name, remembering the
// member; its outcome is journaled as "bkhl_result" when the carry closes. 1 started (a start
// that failed already journaled status 1), 0 not now (a carry or search is in progress, the MAC
// is busy or transmitting is inhibited: the caller keeps it), -1 refused (listen only, no audio,
// or names that do not pack).
// The body stays the caller's.
int relay_backhaul_exec(event_loop *loop, const char *orig, uint16_t crc16, const char *dest, int kind,
                        int tick, const uint8_t *body, size_t len, const char *member, uint64_t now);
// Journals "bkhl_result" {"crc","orig","dest","st"} (nothing outside a cluster).
void relay_backhaul_result_journal(event_loop *loop, const char *orig, const char *dest, uint16_t crc16,
                                   unsigned status);
// The tick's backhaul step: a handed carry whose result did not come within RELAY_BACKHAUL_WAIT_MS
// fails; up to four inbox items are taken: results close the matching carry, one body is
// re-originated, others go back to the head in order; one that cannot be aired, is older than
// RELAY_BACKHAUL_WAIT_MS or does not fit back is answered status 1.
void relay_backhaul_tick(event_loop *loop, uint64_t now);
