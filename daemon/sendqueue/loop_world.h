// What the send side reads of the loop, the receive sessions and the relay engine that needs more
// than one call of theirs. What the loop asks of the send side is the send queue's table
// (sendq_hear.cpp). Loop thread only.
#pragma once

#include <cstdint>

struct event_loop;
struct sendq;

struct send_request;

// What the send side reads of the loop, the receive sessions and the relay engine directly:
// the pacing back-off (the spacing between own sends); the own relay request has a relay selected and its hand-off not yet sent; whether a
// relay send's serials are still current (null when current, else the kind logged: "handoff" or
// "carry"; at_begin is the stricter test of the begin step, a carry also needing its hand-off).
uint32_t sendq_pacing_spacing_ms(const sendq *sq);
bool sendq_relay_handoff_due(const sendq *sq);
const char *sendq_relay_stale_kind(const sendq *sq, const send_request *send, bool at_begin);
