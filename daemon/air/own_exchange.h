// The station's own exchange as the loop's other parts meet it: the record and its series in the
// air record (outstanding.h), the view the MAC's router reads, the part of a finished burst that
// counts the exchange's airing and makes the end-of-air TICK, the tick's orphan check and reply
// deadline, and whether an exchange is in flight. Loop thread, except air_exchange_in_flight.
#pragma once
#include <cstdint>

#include "daemon/air/outstanding.h"
#include "daemon/rules/mac_words.h"

struct event_loop;

// What the router reads of the station's own outstanding exchange.
struct air_outstanding_view {
    uint8_t peer[6];  // packed callsign of the station the exchange is with
    int32_t lane;     // announce lane index of the exchange, -1 for none
    int32_t ask_state;  // 1: waiting for the grant of its ask
    bool named;         // the ask names its addressee
    bool ask_pending;
    uint16_t series_crc;
    uint32_t round;
    uint32_t corr_id;
    bool series_active;
    uint32_t next_index, frame_count;
};
// True with the view while an exchange is outstanding.
bool air_outstanding_get(event_loop *loop, air_outstanding_view *out);

// What the send side says of the transmission whose burst just ended; the end-of-air TICK carries
// it to the MAC (without it the TICK carries none of it).
struct air_burst_end {
    uint8_t expects_answer;  // it expects an acknowledgement
    uint8_t broadcast;       // an own send to every station
    uint8_t presence_only;   // presence frames only (a reply, a beacon)
};
// What the own exchange's part of a finished burst found, for the parts above it (the MAC, the
// nets' held mail and net seat): the burst aired, and it aired the own exchange (its correlation
// id); the end-of-air TICK for the MAC to route, when the MAC transmitted and nothing else waits
// in the transmitter.
struct air_burst_result {
    bool aired;
    bool exchange_aired;
    uint32_t corr_id;
    bool end_of_air;
    mac_facts end_tick;
    uint64_t now_ms;
};
// The own exchange's part of a finished burst (LOOP_MSG_BURST_DONE, its argument): the exchange's
// airing count and the end-of-air TICK's facts. The MAC takes that message, the send queue calls
// this after settling its own state, and the MAC routes the TICK.
// carries_exchange: the burst's kind carries the own exchange's data (the caller reads its kind).
air_burst_result air_burst_done(event_loop *loop, uint64_t arg, bool carries_exchange, const air_burst_end *end);

// The MAC's tick: a reply wait with no exchange behind it is released ("mac_wait_reply_orphan_released",
// the exchange and its series reset, the MAC state back to RX_TRANSMISSION or IDLE).
void air_exchange_orphan_sweep(event_loop *loop);
// The own exchange waits for a reply and its deadline has passed.
bool air_reply_wait_due(event_loop *loop, uint64_t now_ms);
// An own exchange is in flight (any thread: a snapshot that may be a moment old).
bool air_exchange_in_flight(event_loop *loop);
