// The air's holds around replies: the replies (acknowledgements and DNAKs) the station owes, each
// until its deadline, recorded by the MAC emitter as it submits one and matched by the send queue
// against a late-reply refusal; until when the receive sessions listen out an overheard exchange
// (they alone write it); until when the relay engine listens for its chosen carrier's result (it
// alone writes it); until when the courier waits for the answer an acknowledgement said would
// follow, and the mail pickup for the answer to its query (each writes its own); and until when the station keeps quiet while another station answers (a
// yield: set by the send side as it grants or hears, and by the MAC emitter for the CTS it puts in
// front of its own reply). The beacons, the MAC and the send queue read them. Kept in the air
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
    uint64_t result_until;    // the relay's result window for its bound search (0: none)
    uint64_t answer_until[3];  // an answer is awaited, by air_answer_waiter (0: none)
    uint64_t yield_until;     // the station keeps quiet until then (0: no yield)
};

// How long the station yields after a CTS that may bring a distress answer.
constexpr uint64_t AIR_CTS_YIELD_SOS_MS = 5514;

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

// The relay engine's result window: set to its end while the search it belongs to is bound, 0 once
// the window closes or the search ends (the engine's alone). It holds the channel until its end,
// and for as long as the overheard exchange's listen lasts (false: none, or no loop).
void air_result_listen_set(event_loop *loop, uint64_t until_ms);
bool air_result_listen_hold(event_loop *loop, uint64_t now_ms);

// A wait for an answer another station keys next: the courier's for the TAKEN that follows a
// gateway's acknowledgement of its hand-off, the mail pickup's for a gateway's answer to its
// query, and for the gateway's ask that answers its get. Each waiter sets its wait's end, 0 once
// the answer came or the wait ended. The station's own periodic sends hold while any waits, so as
// not to key over the answer (false: none, or no loop).
enum air_answer_waiter : int { AIR_ANSWER_COURIER = 0, AIR_ANSWER_QUERY = 1, AIR_ANSWER_GET = 2 };
void air_answer_wait_set(event_loop *loop, air_answer_waiter who, uint64_t until_ms);
bool air_answer_wait_hold(event_loop *loop, uint64_t now_ms);

// Keeps the station quiet for ms from now, holding lanes 0..3 by from's callsign when it packs
// (logged "rx_reply_yield" with why). Until when it yields (0: none, or no loop).
void air_reply_yield(event_loop *loop, uint64_t ms, const char *why, const char *from);
uint64_t air_reply_yield_until(event_loop *loop);
// How long a CTS for frames in unit holds the channel (fz_stride: one codeword and a guard on the
// FZevra plan).
uint64_t air_cts_hold_ms(uint8_t unit, uint8_t frames, bool fz_stride);
// A CTS went in front of the own reply to peer on that lane (0..3): the lane is booked for the pair
// through the grant and the station yields (true; false when peer or the lane does not fit, and
// nothing with no frames). The acknowledgement that closes the exchange, or a CTS refused as late,
// frees the pair's booking again.
bool air_reply_cts_self_hold(event_loop *loop, int32_t lane, const char *peer, uint8_t unit, uint8_t frames);
void air_reply_cts_hold_end(event_loop *loop, int32_t lane, const char *peer);
