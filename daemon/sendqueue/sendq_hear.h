// What the send side hears of the frames routed: the verdict on a CTS, checkpoints of the own
// segmented send, the channel holds for others' exchanges and the grant this station gave being
// used (the MAC's exchange routing calls these directly). Loop thread.
#pragma once
#include <cstdint>

struct event_loop;
struct mac_input;
struct sendq;


// What the MAC's exchange routing tells the send side installed on the loop (each answers 0 /
// false and does nothing without one). lane is an announce lane index (0..2, 3 for BULK_ANN).
// The verdict on a heard CTS: 0 not for our ask, 1 go, 2 too weak, 3 not now, other reject;
// *reason names it ("no_ask" without a send side).
uint32_t sendq_hear_cts_verdict(event_loop *loop, const mac_input *cts, int32_t lane, const char **reason);
// A segmented send runs (its checkpoints are awaited); a checkpoint heard from its receiver.
bool sendq_hear_seg_active(event_loop *loop);
void sendq_hear_seg_checkpoint(event_loop *loop, bool good, uint64_t missing, uint32_t frontier);
// An opener for this station from that sender (a grant given is used up).
void sendq_hear_opener(event_loop *loop, const uint8_t *sender);
// Another exchange's reply ("ckpt", "dnak") following a CTS, and a final ACK heard.
void sendq_hear_reply(event_loop *loop, int32_t lane, const mac_input *input, const char *reply);
void sendq_hear_ack(event_loop *loop, int32_t lane, const mac_input *input);
// A say-again heard, whoever it answers: an ask for our staged broadcast's missing segments, or
// one that covers the ask we would make ourselves.
void sendq_hear_say_again(event_loop *loop, bool bulk, uint64_t missing, const mac_input *input);
// The station is receiving (it acknowledged a chunk with more to come) until then.
void sendq_hear_peer_receiving(event_loop *loop, const char *callsign, uint64_t until);
// The own exchange's ask as the send side keeps it (it opened the exchange): false without a send
// side or without an exchange.
struct sendq_ask_view {
    uint32_t state;      // 0 none, 1 asked, 2 parked, 3 granted turn waiting, 4 granted turn aired
    bool named;          // an ASK naming the message, not a plain RTS
    bool repeats_left;   // the ask may be repeated after silence
    bool qsl_reask;      // a granted bulk turn aired and may be asked for again
    bool qsl_available;  // no QSL probe and no repair-lapse probe went out for the exchange yet
};
bool sendq_hear_ask_view(event_loop *loop, sendq_ask_view *out);
// Before an ASK is decided: the author from the lane's relay-for note.
void sendq_hear_ask_chain_for(event_loop *loop, int32_t lane, mac_input *input);
