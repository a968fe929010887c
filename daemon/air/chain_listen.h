// Chain-listen windows: when another station announces a chain of frames on a lane (a net
// station's traffic, a distress chain), the station keeps its own transmissions back until the
// chain should be over, per lane and kind, and hands the latest end to the transmitter as a listen
// hold with a drawn release slot. Also measures windows from the key-down of an own burst.
// Loop thread only; times are monotonic ms.
#pragma once
#include <cstdint>

struct event_loop;
struct el_hold_draw;

constexpr int AIR_CHAIN_LISTEN_LANES = 4;  // ANNOUNCE_0..2 and BULK_ANN

enum air_chain_kind : int { AIR_CHAIN_NICENESS = 0, AIR_CHAIN_EMERGENCY = 1 };

struct air_chain_hold {
    uint64_t until_ms;
    uint64_t since_ms;  // 0: no hold (a hold begun at 0 stores 1)
    char sender[11];
};

struct air_chain_listen_state {
    air_chain_hold holds[AIR_CHAIN_LISTEN_LANES][2];  // [lane][air_chain_kind]
    uint64_t release_ms;                            // the latest until_ms of all holds
};

// What the nets answer about a heard chain.
struct air_chain_facts {
    bool net_traffic = false;  // the sender's chain on the lane is net traffic
};
// A net station's chain heard until until_ms: held for when it is net traffic (the MAC router
// calls it for every heard presence beacon with the nets' answer at now_ms).
void air_chain_listen_on_presence(event_loop *loop, int32_t lane, const char *sender, uint64_t until_ms,
                                 uint64_t now_ms, const air_chain_facts &f);
// The emergency hold for a distress chain heard until new_until_ms, given whether a hold runs and
// until when: set when none runs, extended when the chain ends later, else none.
enum air_chain_hold_act : int { AIR_CHAIN_HOLD_NONE = 0, AIR_CHAIN_HOLD_SET = 1, AIR_CHAIN_HOLD_EXTEND = 2 };
int air_chain_hold_decide(bool holding, uint64_t hold_until_ms, uint64_t new_until_ms, uint64_t now_ms);
const char *air_chain_hold_act_name(int decision);  // "set", "extend", "none"
// A distress chain heard until until_ms: the hold is set, or extended to a later end
// (air_chain_hold_decide).
void air_chain_listen_on_emerg(event_loop *loop, int32_t lane, const char *sender, uint64_t until_ms,
                              uint64_t now_ms);
// A frame that follows a chain (a hello, an APRS position) moves a running niceness hold on to
// until_ms when that is later; nothing without one.
void air_chain_listen_extend(event_loop *loop, int32_t lane, uint64_t until_ms, uint64_t now_ms);
// Ends a running niceness hold early (why null: "turned").
void air_chain_listen_end(event_loop *loop, int32_t lane, const char *why, uint64_t now_ms);
void air_chain_listen_tick(event_loop *loop, uint64_t now_ms);
// Recomputes the release time and sets the transmitter's listen hold with a drawn release slot.
void chain_publish(event_loop *loop);
uint64_t air_chain_listen_release(const event_loop *loop);
bool air_chain_listen_hold_drawn(event_loop *loop, uint64_t now_ms, el_hold_draw *draw, const char *what);
// The end of a window of window_ms from the key-down of own burst *seq: the stored *end without a
// burst (seq 0) or transmitter; all ones while the burst has neither keyed nor completed; once
// keyed, *seq is forgotten and *end moved to at least key-down + window_ms.
uint64_t air_keyed_window_end(event_loop *loop, uint64_t *seq, uint64_t *end, uint64_t window_ms,
                             const char *what);
