/*
 * Spreads voluntary announces out, so that stations that heard the same traffic do not key
 * together. Heard activity sets one anchor, activity_ms; the wait is not stored but drawn again at
 * each query from anchor, seed, peer count and latency flag, so it holds still only while those
 * do. Senders pass each due beacon through beacon_redraw_step and, on its DRAW verdict, take the
 * new due time from beacon_redraw_take.
 */
#include "daemon/air/announce_gate.h"

#include <algorithm>

#include "daemon/air/air_record.h"
#include "common/text.h"
#include "daemon/air/slot_draw.h"

namespace {

constexpr uint64_t LANE_DETECT_BLOCK_MS = 1500;
constexpr uint64_t HOLD_REANCHOR_MAX_MS = 2000;
constexpr uint32_t SLOT_MS = 500;
constexpr uint64_t REDRAW_SLOT_SPAN_MS = 2000;

// Fewer than 6 peers count as 6 and more than 12 as 12, so the draw covers 18 to 36 slots: offsets
// up to 8.5 s or up to 17.5 s.
uint32_t gate_slots(const announce_gate *gate) {
    return uint32_t(std::clamp<int32_t>(gate->peers, 6, 12));
}

}  // namespace

void announce_gate_init(announce_gate *gate, uint32_t seed) {
    if (!gate) return;
    *gate = announce_gate{};
    gate->seed = seed;
}

void announce_gate_set_peers(announce_gate *gate, int32_t n) {
    if (gate) gate->peers = n;
}

void announce_gate_set_high_latency(announce_gate *gate, bool on) {
    if (gate) gate->high_latency = on;
}

void announce_gate_note_activity(announce_gate *gate, uint64_t t) {
    // A report with an older time cannot pull the anchor back and open the gate early.
    if (gate) gate->activity_ms = std::max(gate->activity_ms, t);
}

void announce_gate_note_lane_detect(announce_gate *gate, int lane, uint64_t t) {
    if (!gate) return;
    announce_gate_note_activity(gate, t);
    // A lane outside 0 to 2 blocks nothing, though its activity has already moved the anchor.
    if (lane >= 0 && lane < 3)
        gate->lane_detect_until[lane] = std::max(gate->lane_detect_until[lane], t + LANE_DETECT_BLOCK_MS);
}

bool announce_gate_lane_blocked(const announce_gate *gate, int lane, uint64_t t) {
    return gate && lane >= 0 && lane < 3 && t < gate->lane_detect_until[lane];
}

uint32_t announce_gate_slot_offset_ms(uint32_t a, uint32_t b, uint32_t n) {
    uint32_t slots = n ? 3 * n : 1;
    return (slot_draw_mix(a ^ b) % slots) * SLOT_MS;
}

bool announce_gate_draw(const announce_gate *gate, announce_gate_draw_record *out) {
    if (!out) return false;
    *out = announce_gate_draw_record{};
    if (!gate || gate->activity_ms == 0) return false;
    uint32_t n = gate_slots(gate);
    // The low 32 bits only feed the draw; the holdoff itself is counted from the full 64-bit time.
    uint32_t anchor = uint32_t(gate->activity_ms);
    out->seed_anchor = (uint64_t(anchor) << 32) | gate->seed;
    out->n = n;
    // With n = 6, anchor 10,000 and slot 5 drawn, the offset is 2,500 and the gate opens at
    // 12,700; high latency adds 9,000, making it 21,700.
    out->offset_ms = announce_gate_slot_offset_ms(gate->seed, anchor, n) + (gate->high_latency ? n * 1500 : 0);
    out->holdoff_until = gate->activity_ms + out->offset_ms + 200;
    return true;
}

uint64_t announce_gate_holdoff_until(const announce_gate *gate) {
    announce_gate_draw_record d;
    return announce_gate_draw(gate, &d) ? d.holdoff_until : 0;
}

bool announce_gate_tx_allowed(const announce_gate *gate, uint64_t now) {
    if (!gate || gate->activity_ms == 0) return true;
    return now >= announce_gate_holdoff_until(gate);
}

int announce_gate_hold_ended(announce_gate *gate, uint64_t hold_start, uint64_t now) {
    if (!gate || hold_start == 0 || now < hold_start || now - hold_start > HOLD_REANCHOR_MAX_MS) return 0;
    if (gate->activity_ms) {
        if (hold_start < announce_gate_holdoff_until(gate)) return 0;  // the current slot stands
        if (gate->activity_ms >= hold_start) return 1;
    }
    // Reached only when the old slot had opened before the hold began, so the anchor moves
    // forward. With no earlier activity this is the first anchor, and the gate starts to hold.
    gate->activity_ms = hold_start;
    return 1;
}

int beacon_redraw_step(beacon_redraw *rec, uint64_t due_ms, bool want, const char *reason) {
    bool has_reason = reason && *reason;
    if (!rec) return want ? (has_reason ? BEACON_REDRAW_HELD : BEACON_REDRAW_GO) : BEACON_REDRAW_IDLE;
    // A new due time starts a new period, with its hold and redraw forgotten.
    if (due_ms != rec->stepped_due_ms) {
        rec->stepped_due_ms = due_ms;
        rec->held = rec->redrawn = 0;
        rec->reason[0] = '\0';
    }
    if (!want) {
        rec->held = 0;
        return BEACON_REDRAW_IDLE;
    }
    if (!has_reason) return rec->held && !rec->redrawn ? BEACON_REDRAW_DRAW : BEACON_REDRAW_GO;
    // A hold after the redraw no longer sets held, so the beacon then goes once clear: one redraw
    // per due time at most.
    if (!rec->redrawn) rec->held = 1;
    text_copy(rec->reason, sizeof rec->reason, reason);
    return BEACON_REDRAW_HELD;
}

// Never the slot the hold ends in: another station that waited out the same exchange may key
// in that very tick, and neither would hear the other. Slots 1 to slots - 1 (one slot after the
// end when there is only one); the span stays the interval's.
uint32_t beacon_redraw_offset_ms(uint32_t a, uint32_t b, uint64_t interval_ms) {
    if (interval_ms < REDRAW_SLOT_SPAN_MS) return 0;
    uint64_t slots = interval_ms / REDRAW_SLOT_SPAN_MS;
    if (slots < 2) return SLOT_MS;
    // An interval of 600,000 ms gives 300 slots, so the offset is 500 to 149,500 ms, about a
    // quarter of the interval at most.
    return uint32_t(1 + slot_draw_mix(a ^ b) % (slots - 1)) * SLOT_MS;
}

uint64_t beacon_redraw_take(beacon_redraw *rec, const announce_gate *gate, uint32_t seed, uint64_t interval_ms,
                            uint64_t now) {
    uint32_t anchor = uint32_t(gate && gate->activity_ms ? gate->activity_ms : now);
    uint32_t slots = interval_ms < REDRAW_SLOT_SPAN_MS ? 1 : uint32_t(interval_ms / REDRAW_SLOT_SPAN_MS);
    uint32_t offset = beacon_redraw_offset_ms(seed, anchor, interval_ms);
    uint64_t due = now + offset;
    if (rec) {
        // Setting stepped_due_ms too keeps the next step in the same period; otherwise redrawn
        // would be cleared and the beacon could be moved again and again.
        rec->due_ms = rec->stepped_due_ms = due;
        rec->redrawn = 1;
        rec->held = 0;
        rec->seed = seed;
        rec->anchor = anchor;
        rec->slots = slots;
        rec->offset_ms = offset;
    }
    return due;
}

announce_gate *air_announce_gate(event_loop *loop) { return loop ? &air_record_of(loop)->gate : nullptr; }
