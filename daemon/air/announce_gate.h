// The announce gate: voluntary announces (presence beacons, one-shots) wait for this station's own
// slot after the latest heard announce activity, and a lane where an announce was just detected is
// blocked briefly. The beacon redraw helpers move a beacon held past its due time to a fresh slot.
// One gate and one redraw record in the air record; loop thread only; monotonic ms.
#pragma once
#include <cstdint>

struct announce_gate {
    uint64_t activity_ms;           // the anchor; 0 = none yet
    uint64_t lane_detect_until[3];  // announce lanes 0..2
    uint32_t seed;
    int32_t peers;         // stations heard here in the last 1800 s
    uint8_t high_latency;  // own transmissions have a lead time and stations were heard lately
};

struct announce_gate_draw_record {
    uint64_t seed_anchor;  // seed in the low half, the anchor's low 32 bits in the high half
    uint32_t n;
    uint32_t offset_ms;  // plus n * 1500 with high latency
    uint64_t holdoff_until;
};

struct beacon_redraw {
    uint64_t stepped_due_ms;  // the due time of the last step
    uint8_t held;             // held in this due period
    uint8_t redrawn;          // redrawn in this due period
    char reason[32];          // the last hold reason
    uint64_t due_ms;          // the last draw, as "beacon_busy_redraw" logs it
    uint32_t seed;
    uint32_t anchor;
    uint32_t slots;
    uint32_t offset_ms;
};

enum beacon_redraw_verdict : int {
    BEACON_REDRAW_IDLE = 0,  // not wanted
    BEACON_REDRAW_HELD = 1,
    BEACON_REDRAW_DRAW = 2,  // clear again after a hold: draw a new slot
    BEACON_REDRAW_GO = 3,
};

void announce_gate_init(announce_gate *gate, uint32_t seed);
void announce_gate_set_peers(announce_gate *gate, int32_t n);
void announce_gate_set_high_latency(announce_gate *gate, bool on);
void announce_gate_note_activity(announce_gate *gate, uint64_t t);
void announce_gate_note_lane_detect(announce_gate *gate, int lane, uint64_t t);
bool announce_gate_lane_blocked(const announce_gate *gate, int lane, uint64_t t);
uint64_t announce_gate_holdoff_until(const announce_gate *gate);  // 0 without activity
bool announce_gate_tx_allowed(const announce_gate *gate, uint64_t now);
// Re-anchors at the start of a hold that has just ended; 1 when a new slot applies.
int announce_gate_hold_ended(announce_gate *gate, uint64_t hold_start, uint64_t now);
bool announce_gate_draw(const announce_gate *gate, announce_gate_draw_record *out);
uint32_t announce_gate_slot_offset_ms(uint32_t a, uint32_t b, uint32_t n);

int beacon_redraw_step(beacon_redraw *rec, uint64_t due_ms, bool want, const char *reason);
uint64_t beacon_redraw_take(beacon_redraw *rec, const announce_gate *gate, uint32_t seed, uint64_t interval_ms,
                            uint64_t now);
uint32_t beacon_redraw_offset_ms(uint32_t a, uint32_t b, uint64_t interval_ms);

struct event_loop;
// The station's announce gate in the air record (loop thread); null without a loop.
announce_gate *air_announce_gate(event_loop *loop);
