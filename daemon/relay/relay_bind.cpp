/*
 * Decides for a heard opener whether it continues the bound transfer, ends it or leaves it alone,
 * and keeps what it learned in the caller's binding_state. The first relayed opener fills in the
 * destination and message CRC, and later ones must agree with them. The sender's long-burst
 * series, if one is found, lets chunks with differing CRCs count as one message.
 */
#include "daemon/relay/relay_bind.h"

#include <cstring>

#include "daemon/frames/burst_table.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

// A long-burst series counts as the transfer's own when it moved at most this long before the reset.
constexpr uint64_t k_series_recent_ms = 2725;

struct series_view {
    bool found;
    uint16_t crc;
    bool done;
    uint64_t time;
};

// A bulk opener (sb_bytes 0) gets an empty view, so the tests on found and done fail for it.
series_view series_of(event_loop *loop, const uint8_t *sender, uint32_t sb_bytes) {
    series_view v{};
    if (sb_bytes == 0) return v;
    rx_sessions *rs = rx_sessions_of(loop);
    if (!rs || !rs->longburst) return v;
    if (const longburst_series *s = longburst_get(rs->longburst, sender)) {
        v.found = true;
        v.crc = s->check;
        v.done = s->complete;
        v.time = s->last_chunk_ms;
    }
    return v;
}

// The binding time becomes the new reset mark: with a binding at 10000, series chunks from 7275 on
// still count as recent.
void reset(binding_state *b) {
    b->reset_ms = b->binding_ms;
    b->recheck = 0;
    b->dest_bound = b->crc_bound = b->crc2_bound = b->carry = 0;
    std::memset(b->dest, 0, sizeof b->dest);
    b->crc = b->crc2 = 0;
}

}  // namespace

int binding_step(event_loop *loop, binding_state *b, bool active, uint64_t deadline, bool from_bound,
                 const uint8_t *sender, const uint8_t *addressee, uint8_t hop, bool retransmit, uint32_t sb_bytes,
                 uint16_t crc, uint64_t now, const char **why) {
    if (why) *why = "";
    if (!b || !sender || !addressee) return BINDING_NONE;
    const series_view lb = series_of(loop, sender, sb_bytes);
    const bool full_chunk = lb.found && sb_bytes == shortburst_cap_bytes();
    const bool relayed = hop != 0;
    auto lb_recent = [&] { return lb.time + k_series_recent_ms >= b->reset_ms; };
    auto crc_matches = [&](bool second) {
        if (crc == b->crc) return true;
        if (b->crc2_bound) return crc == b->crc2 || (second && (lb.crc == b->crc || lb.crc == b->crc2));
        return lb.crc == b->crc && full_chunk && lb_recent();
    };

    // 1. A re-check keeps a settled or still matching binding, else starts it afresh.
    if (b->recheck && from_bound && relayed) {
        // A binding made at 10000 is settled from 12726 on and is then kept without comparing CRC
        // or destination.
        const bool settled = b->binding_ms + k_series_recent_ms < now;
        const bool same_dest = b->dest_bound && std::memcmp(addressee, b->dest, 6) == 0;
        if (settled || (b->crc_bound && crc_matches(full_chunk && lb_recent()) && same_dest))
            b->recheck = 0;
        else
            reset(b);
    }
    const bool second = relayed && full_chunk && lb_recent();
    const bool crc_ok = !b->crc_bound || crc_matches(second);
    const bool continues = retransmit || (sb_bytes != 0 && lb.done && b->carry);

    auto drop = [&](const char *reason) {
        if (why) *why = reason;
        return int(BINDING_DROP);
    };
    // Tested before the sender, so an opener from another station also ends a lapsed binding.
    if (active && deadline < now) return drop("lapsed");
    if (!(from_bound && active)) return BINDING_NONE;
    if (b->dest_bound && std::memcmp(addressee, b->dest, 6) != 0) return drop("another_transfer");
    if (relayed) {
        if (!crc_ok) return drop("another_carry");
        if (!b->dest_bound) {
            b->dest_bound = 1;
            std::memcpy(b->dest, addressee, 6);
        }
        if (!b->crc_bound) {
            b->crc_bound = 1;
            b->crc = crc;
        }
        // Binding the series CRC lets later chunks match although their own CRC differs from the
        // first.
        if (second && !b->crc2_bound) {
            b->crc2_bound = 1;
            b->crc2 = lb.crc;
        }
    } else if (!(b->dest_bound && continues)) {
        return drop("not_carried");
    }
    // Set while the series is unfinished, so that after its completion a short burst that is not
    // relayed still continues the transfer.
    if (lb.found && !b->carry && relayed && lb_recent() && !lb.done && sb_bytes == shortburst_cap_bytes())
        b->carry = 1;
    return BINDING_REANCHOR;
}
