// Volunteering: a heard relay request is classified by the relay answer table, this station
// scores itself against the others that could carry the message, and when it takes a place it
// arms a relay offer with a drawn slot; at the slot the relay offer table decides once more and
// the offer goes on the air (or is put off or dropped). Called by the MAC executor's
// RELAY_SCORE_MAYBE_VOLUNTEER action and by the 100 ms timer tick, on the event-loop thread; the
// place lives in the loop's relay engine (relay_state.h).
#pragma once
#include <cstdint>

#include "daemon/rules/relay_answer_table.h"
#include "daemon/relay/relay_notes.h"

struct event_loop;

// A heard relay request as the frame routing hands it over.
struct relay_volunteer_input {
    relay_heard_request req;   // requester, destination, crc16, receive lane, time heard
    relay_answer_facts facts;  // facts 0..30 as the routing gathered them
    bool need_body, via_cms, for_held, fetch;
    char fetch_name[11];         // whose message a fetch asks for
    char backhaul_member[17];    // a cluster member that hears the destination; empty: none
    float backhaul_snr_db;       // that member's SNR to the destination
    bool backhaul_gateway;
};

// Scores the heard request and may take the place; returns state.
uint32_t do_relay_score_maybe_volunteer(event_loop *loop, uint32_t state, const relay_volunteer_input *in);
// Each tick: airs, puts off or drops the armed offer.
void relay_offer_fire(event_loop *loop, uint64_t now);
// Logs a decision of the relay answer table ("relay_answer", or "relay_answer_no_row" when it failed).
void relay_answer_log(const relay_answer_facts *facts, const relay_answer_out *out, const char *requester,
                      const char *dest, uint16_t crc16);
// Logs the end of an active place ("relay_offer_dropped", "relay_context_wiped") and clears it.
void relay_volunteer_reset(event_loop *loop, const char *why_drop, const char *why_wipe);
// A relay requester aborted its message (its CRC): our volunteer place for it is released while
// no transfer runs, and the held-mail and mail-custody records of it end. Ignored for an empty
// callsign or a CRC of 0.
void relay_abort_heard(event_loop *loop, const char *requester, uint16_t crc16);
// The volunteer place holds this mail (its CRC-16) to be carried to the mail server rather than
// on over the air.
bool relay_volunteer_carries_to_cms(event_loop *loop, uint16_t crc16);
