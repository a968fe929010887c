// The relay engine's answers to the relay frame routing (relay_route.cpp) and the mail notices
// (relay_mail_route.cpp): the own search and the armed offer as they see them, the answer over a
// request's facts, and what a heard frame changes in the engine. A loop without receive sessions
// has no engine: its questions answer none / false and change nothing. Loop thread only.
#pragma once
#include <cstdint>

#include "daemon/relay/relay_route.h"

struct event_loop;

// Attaching makes the loop's relay record and sets the hold that the relay engine answers relay
// requests (daemon/loop/relay_route_ask.h), which lets the held mail decide; detaching clears it.
// False without memory.
bool relay_attach(event_loop *loop);
void relay_detach(event_loop *loop);
// The own relay search; false (out cleared) while none is active.
bool relay_search_view_of(event_loop *loop, el_relay_search_view *out);
// The search waits for its result until deadline_ms (why: what was heard) and listens for it.
void relay_search_result_wait(event_loop *loop, uint64_t now_ms, uint64_t deadline_ms, const char *why);
// The carrier's data is heard while the search listens for its result: the listening goes on.
void relay_result_listen_more(event_loop *loop, uint64_t now_ms, const char *why);
// The search's carrier was heard carrying crc16: its watch is renewed or restarted.
void relay_search_carrier_seen(event_loop *loop, const char *carrier, uint16_t crc16, uint64_t now_ms);
// The search was settled by a notice: held by net control, or deposited.
void relay_search_resolved(event_loop *loop, bool held);
// The armed relay offer; false (out cleared) while none is armed.
bool relay_armed_offer_view(event_loop *loop, el_relay_offer_view *out);
// The routing moved the unaired offer back to its place or counted another offer heard.
void relay_offer_update(event_loop *loop, const el_relay_offer_view *offer);
void relay_offer_disarm(event_loop *loop, const char *why);
// Our offer needing the body was answered by the requester's hand-off: wait for the body.
void relay_offer_await_handoff(event_loop *loop, uint64_t now_ms, const char *why);
// The answer to a request over its facts (el_relay_fact order); false: no row decided.
bool relay_answer_of(const uint8_t *facts, el_relay_answer *out);
// Logs the decision over those facts with its rows.
void relay_answer_log_of(const uint8_t *facts, const char *requester, const char *dest, uint16_t crc16);
// A message of ours handed to sender while seeking a relay, still queued or outstanding.
bool relay_handed_on(event_loop *loop, uint16_t crc16, const char *sender);
// Forgets the re-key memo of a parked exchange withdrawn by a notice.
void relay_rekey_clear(event_loop *loop);
// How long the search waits for a result after its carrier's frame (frames -1: not a bulk opener).
uint64_t relay_result_wait_for(event_loop *loop, int32_t frames);
