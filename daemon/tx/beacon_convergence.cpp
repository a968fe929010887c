// Beacon convergence phases and intervals.
#include "daemon/tx/beacon_convergence.h"

#include <algorithm>

namespace {

// Decides when a station's next beacon is due, from a phase, a start time and a next-beacon time
// kept in one caller-owned record. convergence_init must fill the record first; the caller then
// polls convergence_tick, which runs step to move the phase and draw the next time, while
// convergence_due runs the same step without applying it. Peer frames, own transmissions and scale
// changes arrive through separate calls that move the phase or the pending beacon between ticks.
// Nothing here locks or reads a clock: times come in as milliseconds and must share one time base.
constexpr uint64_t kListenMs = 20000;
constexpr uint64_t kAloneAfterMs = 1199999;  // more than this since start without a peer: alone
constexpr uint32_t kFastMs = 90000;
constexpr uint32_t kSlowMs = 600000;
constexpr uint32_t kRedrawMs = 150000;
constexpr uint32_t kMaxScale = 6;

// Clamped on reading too, so a record holding scale 0 still gives a ten-minute interval and not a
// zero one.
uint32_t scale_of(const beacon_convergence *c) { return std::clamp<uint32_t>(c->idle_scale, 1, kMaxScale); }

void draw(beacon_convergence *c, uint64_t now, uint32_t interval) {
    c->next_beacon_ms = now + (c->jitter ? c->jitter(c->jitter_user, interval) : interval);
}

uint32_t converged_interval(const beacon_convergence *c) { return scale_of(c) * kSlowMs; }

// The interval after an own beacon or transmission of a converged station: the fast one while it
// settles (its first presence after hearing a peer may have been lost where it matters: one more
// follows soon), the converged one after.
uint32_t keyed_interval(beacon_convergence *c) {
    // Testing for zero first keeps the unsigned counter from wrapping to 255.
    if (c->settling == 0) return converged_interval(c);
    c->settling--;
    return kFastMs;
}

// The decision of one tick; with apply set it also moves the phase and draws the next beacon.
int step(beacon_convergence *c, uint64_t now, bool apply) {
    // A clock behind start_ms counts as no time elapsed; the unsigned difference would otherwise
    // wrap and look like twenty minutes alone.
    const uint64_t d = now >= c->start_ms ? now - c->start_ms : 0;
    switch (c->phase) {
        case CONV_LISTENING:
            if (now < c->start_ms || d < kListenMs) return CONV_DUE_NONE;
            if (d > kAloneAfterMs) {
                if (apply) {
                    c->phase = CONV_ALONE_SLOW;
                    draw(c, now, kSlowMs);
                }
                return CONV_DUE_ADVISORY;
            }
            // With a delay of 5000, the first tick from 20 s on sets the beacon for start + 25 s,
            // unjittered, and reports nothing due; the ALONE_FAST case sends it later.
            if (now < c->start_ms + c->first_beacon_delay_ms + kListenMs) {
                if (apply) {
                    c->phase = CONV_ALONE_FAST;
                    c->next_beacon_ms = c->start_ms + c->first_beacon_delay_ms + kListenMs;
                }
                return CONV_DUE_NONE;
            }
            if (apply) {
                c->phase = CONV_ALONE_FAST;
                draw(c, now, kFastMs);
            }
            return CONV_DUE_BEACON;
        case CONV_ALONE_FAST:
            // Tested before the beacon time, so when both fall due the advisory wins and the next
            // beacon is a slow interval away. Leaving the phase makes the advisory a single
            // report.
            if (now >= c->start_ms && d > kAloneAfterMs) {
                if (apply) {
                    c->phase = CONV_ALONE_SLOW;
                    draw(c, now, kSlowMs);
                }
                return CONV_DUE_ADVISORY;
            }
            if (now < c->next_beacon_ms) return CONV_DUE_NONE;
            if (apply) draw(c, now, kFastMs);
            return CONV_DUE_BEACON;
        case CONV_ALONE_SLOW:
        case CONV_CONVERGED:
            if (now < c->next_beacon_ms) return CONV_DUE_NONE;
            if (apply) draw(c, now, c->phase == CONV_ALONE_SLOW ? kSlowMs : keyed_interval(c));
            return CONV_DUE_BEACON;
        default:
            return CONV_DUE_NONE;
    }
}

}  // namespace

uint32_t convergence_jitter_none(void *, uint32_t interval_ms) { return interval_ms; }

void convergence_init(beacon_convergence *conv, uint64_t now_ms, convergence_jitter_fn jitter, void *user) {
    if (!conv) return;
    *conv = beacon_convergence{.phase = CONV_LISTENING,
                               .start_ms = now_ms,
                               .next_beacon_ms = 0,
                               .idle_scale = 1,
                               .first_beacon_delay_ms = 0,
                               .settling = 0,
                               .jitter = jitter ? jitter : convergence_jitter_none,
                               .jitter_user = jitter ? user : nullptr};
}

void convergence_set_first_beacon_delay(beacon_convergence *conv, uint32_t ms) {
    if (conv) conv->first_beacon_delay_ms = ms;
}

// Heard counts 1 to 10 give 1, 11 gives 2, 21 gives 3, and 51 reaches the limit of 6; with cap
// set, 21 or more gives 2.
uint32_t convergence_idle_scale_for(uint32_t heard, bool cap) {
    const uint32_t h = std::max<uint32_t>(heard, 1);
    if (cap && h >= 21) return 2;
    return std::min<uint32_t>(kMaxScale, (h + 9) / 10);
}

void convergence_set_idle_scale(beacon_convergence *conv, uint32_t scale, uint64_t now_ms) {
    if (!conv) return;
    const uint32_t next = std::clamp<uint32_t>(scale, 1, kMaxScale);
    const uint32_t old = scale_of(conv);
    if (next != old && conv->phase == CONV_CONVERGED && conv->next_beacon_ms) {
        // Shifting by the difference keeps the jitter already drawn. From scale 1 to 3, a beacon
        // 400 s away moves to 1600 s; from 3 to 1 it would land 800 s in the past, so a new one is
        // drawn around 150 s. Signed arithmetic lets the shift go negative.
        const int64_t moved = static_cast<int64_t>(conv->next_beacon_ms) +
                              (static_cast<int64_t>(next) - static_cast<int64_t>(old)) * kSlowMs;
        if (moved > 0 && now_ms < static_cast<uint64_t>(moved))
            conv->next_beacon_ms = static_cast<uint64_t>(moved);
        else
            draw(conv, now_ms, kRedrawMs);
    }
    conv->idle_scale = next;
}

uint32_t convergence_recent_window_s(const beacon_convergence *conv, uint32_t min_s) {
    // 1500 s per scale step is two and a half converged intervals: scale 2 beacons every 1200 s
    // and looks back 3000 s.
    return conv ? std::max(min_s, scale_of(conv) * 1500) : 1500;
}

uint32_t convergence_contact_horizon_s(const beacon_convergence *conv) {
    return conv ? scale_of(conv) * 1500 : 1500;
}

uint32_t convergence_heard_record_life_s(const beacon_convergence *conv) {
    // Three converged intervals, with an hour as the floor, which decides for scale 1; scale 3
    // gives 5400 s.
    return conv ? std::max<uint32_t>(3600, scale_of(conv) * 1800) : 3600;
}

int convergence_on_peer_frame(beacon_convergence *conv, uint64_t now_ms) {
    if (!conv || conv->phase == CONV_CONVERGED) return 0;
    conv->phase = CONV_CONVERGED;
    conv->settling = 1;
    draw(conv, now_ms, converged_interval(conv));
    return 1;
}

void convergence_on_beacon_now(beacon_convergence *conv, uint64_t now_ms) {
    if (!conv || conv->phase != CONV_LISTENING) return;
    conv->phase = CONV_ALONE_FAST;
    draw(conv, now_ms, kFastMs);
}

// A transmission replaces the pending beacon time, and each call uses up the settling count just
// as a beacon from convergence_tick does.
void convergence_on_own_keydown(beacon_convergence *conv, uint64_t now_ms) {
    if (conv && conv->phase == CONV_CONVERGED) draw(conv, now_ms, keyed_interval(conv));
}

int convergence_due(const beacon_convergence *conv, uint64_t now_ms) {
    if (!conv) return CONV_DUE_NONE;
    // step takes a mutable record, so it gets a copy.
    beacon_convergence copy = *conv;
    return step(&copy, now_ms, false);
}

int convergence_tick(beacon_convergence *conv, uint64_t now_ms) {
    return conv ? step(conv, now_ms, true) : 0;
}

// Nominal value before jitter; it leaves out the one fast interval while settling.
uint32_t convergence_interval_ms(const beacon_convergence *conv) {
    if (!conv) return 0;
    switch (conv->phase) {
        case CONV_ALONE_FAST:
            return kFastMs;
        case CONV_ALONE_SLOW:
            return kSlowMs;
        case CONV_CONVERGED:
            return converged_interval(conv);
        default:
            return 0;
    }
}

void convergence_redraw(beacon_convergence *conv, uint64_t next_ms) {
    // next_ms is an absolute time, stored without jitter. It is ignored while listening, because
    // leaving that phase sets the time anew.
    if (conv && conv->phase != CONV_LISTENING) conv->next_beacon_ms = next_ms;
}

const char *convergence_phase_name(uint32_t phase) {
    static const char *const names[] = {"LISTENING", "ALONE_FAST", "ALONE_SLOW", "CONVERGED"};
    return phase < 4 ? names[phase] : "?";
}
