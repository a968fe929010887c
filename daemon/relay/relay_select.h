// Offers, selection and hand-off: the requester records the offers it hears for its search, picks
// the best and airs a select to it, and hands the body over when the chosen relay lacks it; a
// volunteer selected while busy keeps the select for a while, and one waiting for the body gives up
// after a bounded wait. Called by the MAC executor's relay actions and the 100 ms timer tick on
// the event-loop thread; the records are the loop's relay engine (relay_state.h).
#pragma once
#include <cstdint>

#include "daemon/relay/relay_exec.h"

struct event_loop;

// A heard relay offer for our search.
struct relay_offer_heard {
    char offerer[11];
    int8_t snr;  // the offerer's SNR to the destination; -128 unknown
    bool need_body;
    uint64_t time_ms;
};

// Reach class of an offer as the requester sees it (relay_reach_kind).
uint8_t relay_offer_reach(event_loop *loop, const char *offerer, const char *dest, int8_t snr);
uint32_t do_relay_record_offer(event_loop *loop, uint32_t state, const relay_offer_heard *offer);
// Airs the select to the best offer, or ends the search; 0.
uint32_t do_relay_select_proceed(event_loop *loop, uint64_t now);
// A select for us is taken only while our place is active for that message and the select
// comes from the place's requester.
bool relay_select_is_ours(event_loop *loop, const char *from, uint16_t crc16);
uint32_t do_relay_select_stash(event_loop *loop, uint32_t state, uint64_t now);
// The kept select, when it may go now: true with its event for the MAC.
bool relay_select_stash_fire(event_loop *loop, uint64_t now, relay_event *out);
void relay_handoff_fire(event_loop *loop, uint64_t now);
void relay_handoff_wait_sweep(event_loop *loop, uint64_t now);
// The hand-off's sender is heard opening a burst lasting until then: the wait stretches to it.
void relay_handoff_reanchor(event_loop *loop, const uint8_t *sender, uint64_t until, const char *mode);
void relay_log_relay_awaiting_handoff(event_loop *loop, uint16_t crc16, const char *chosen_by);

// The requester's windows: the select (or the empty search's defer) when the offer window closes,
// and the defer to the chosen relay when its result wait ran out with nothing on the air.
void relay_window_tick(event_loop *loop, uint64_t now);
