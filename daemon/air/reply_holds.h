// The air's holds around replies: the replies (acknowledgements and DNAKs) the station owes, each
// until its deadline, recorded by the MAC emitter as it submits one and matched by the send queue
// against a late-reply refusal; and until when the receive sessions listen out an overheard
// exchange (they alone write it). The beacons and the calibration runs read them. Kept in the air
// record; loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

// A reply the station owes, matched against late-reply refusals.
struct air_owed_reply {
    uint64_t seq;  // the burst it went out as; 0: free
    char callsign[11];
    int32_t lane_code;  // 0 to 2, 3 for the bulk announce, -1 otherwise
    uint8_t ack;        // an acknowledgement (else a DNAK)
    uint64_t deadline_ms;
};
constexpr int AIR_OWED_REPLIES = 4;  // a ring: the oldest is overwritten

struct air_reply_holds {
    air_owed_reply owed[AIR_OWED_REPLIES];
    uint8_t owed_next;
    uint64_t overhear_until;  // the overheard exchange's listen time (0: none)
};

// A reply just submitted as burst seq (0: ignored) is owed to callsign until deadline_ms.
void air_owed_reply_note(event_loop *loop, uint64_t seq, const char *callsign, int32_t lane_code, bool ack,
                         uint64_t deadline_ms);
// The owed reply sent as burst seq, or null (seq 0, none, no loop). Clearing it (*hit = {}) frees it.
air_owed_reply *air_owed_reply_of(event_loop *loop, uint64_t seq);
// A reply is owed whose window has not closed at now_ms.
bool air_answer_owed(event_loop *loop, uint64_t now_ms);

// The receive sessions' listen time after an overheard exchange: set (theirs alone) and read (0:
// none, or no loop).
void air_overhear_listen_set(event_loop *loop, uint64_t until_ms);
uint64_t air_overhear_listen_until(event_loop *loop);
