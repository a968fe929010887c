// Relay search answers and yielding: the own search ends without offers (kept as a seeking row
// that asks again after a growing wait), yields to a call for us or to the destination heard,
// is refused at key-up, or is cancelled; the station stands its own seek down while another asks
// for the same destination, answers as the addressee of a relay request, and remembers requests
// answered. Called by the MAC executor, the frame routing, the transmitter's refusal handler and
// the operator's cancel on the event-loop thread; records are the loop's relay engine.
#pragma once
#include <cstdint>

struct event_loop;
struct relay_settle;

// Writes the search's seeking row and closes it; yielded: quietly (no contention, no notice).
void relay_search_defer_impl(event_loop *loop, uint64_t now, bool yielded);
// A station's transmission heard (its first frame): while the own search waits for offers, counted
// when it is not the addressee and the request has aired; a station heard twice there, or heard
// there and again once the search was deferred, with no frame of an exchange of its own, makes the
// seeking row due at once, once a message ("relay_due_candidate_heard_again"; a candidate heard
// makes a row due only 5 s after it was set aside, and once a row). True when a row came due.
bool relay_search_heard_note(event_loop *loop, const char *callsign, uint64_t now);
// A station heard while the own relay request waits for its offers, after the request aired, and
// not its addressee: it is answering the request (its presence for a decline, as a rule), which
// named us, so it has heard us.
bool relay_search_answer_heard(event_loop *loop, const char *callsign, uint64_t now);
// A frame of an exchange (not a presence) heard from the station while the own search waits for
// offers: its hearings are not taken for an answer to our request.
void relay_search_exchange_heard(event_loop *loop, const char *callsign, uint64_t now);
// The offer window closed empty: gives up or defers.
uint32_t do_relay_search_defer(event_loop *loop, uint64_t now);
// Another event made the unselected search moot; 0 when there was none to yield.
uint32_t do_relay_search_yield(event_loop *loop, uint64_t now, const char *why);
// A call for us while our request waits for offers: yields ("call_for_us"), else the MAC state.
uint32_t relay_search_yield_for_opener(event_loop *loop, uint64_t now);
// The transmitter refused our relay request at key-up; true when a search was open.
bool relay_search_refused(event_loop *loop, uint64_t now);
bool relay_search_yields_to(event_loop *loop, const char *name);
bool relay_ack_for_set_aside(event_loop *loop, const char *name, uint16_t crc16);
void relay_seek_ask_heard(event_loop *loop, const char *asker, const char *dest, uint16_t their_crc16,
                          uint64_t now);
// Answers a relay request naming this station as its destination (holds: we have the message).
void relay_addressee_answer(event_loop *loop, bool holds, const char *requester, uint16_t crc16, int32_t lane,
                            uint64_t now);
// The operator cancelled an outbox row: its relay memo, pending rows and (with_search) its search
// go; true when the search was closed.
bool relay_own_canceled(event_loop *loop, uint32_t tx_id, bool with_search);
void relay_request_answered(event_loop *loop, uint16_t crc16);
