// The deterministic per-station slot draw behind every contention delay: a hash of the station's
// callsign (and cluster member salt) mixed with a site's entropy word and four-letter tag, turned
// into a delay. Same inputs give the same delay; each logged draw writes one "slot_draw" event.
// Pure apart from the log line; called on the event-loop thread. Returns plain values.
#pragma once
#include <cstdint>

struct event_loop;

enum slot_draw_mode : int32_t {
    SLOT_DRAW_EVEN = 0,          // x mod (slots * unit)
    SLOT_DRAW_FLOORED = 1,       // one of `slots` slots of width unit + jitter, plus a jitter inside it
    SLOT_DRAW_FLOORED_HALF = 2,  // as floored over one half of the slots (selector 1 or 2)
};

// Four ASCII characters packed first-character-high: slot_tag("rels") == 0x72656c73.
constexpr uint32_t slot_tag(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

struct slot_draw_input {
    const char *callsign;  // station callsign as configured (null counts as empty)
    uint32_t member_salt;  // cluster member salt, 0 = none
    uint32_t entropy;      // the site's entropy word
    uint32_t tag;          // the site's tag
    uint32_t unit_ms;
    uint32_t jitter_ms;
    uint32_t slots;
    slot_draw_mode mode;
    int32_t half;  // floored_half selector 0, 1 or 2; ignored by the other modes
};

// FNV-1a of the callsign, mixed once more with a non-zero salt: the logged "hash".
uint32_t slot_draw_hash(const char *callsign, uint32_t member_salt);

// The finaliser: x *= 0x85ebca6b; x ^= x >> 13; x *= 0xc2b2ae35; x ^= x >> 16.
uint32_t slot_draw_mix(uint32_t x);

// One xorshift32 step of a running draw (13, 17, 5): advances *state (0 is taken as 0x9e3779b9)
// and returns the new value, never 0.
uint32_t slot_draw_xorshift(uint32_t *state);

// Per-station seed for a tag without entropy or modulo (announce gate, beacon redraws, ...).
uint32_t slot_draw_seed(const char *callsign, uint32_t member_salt, uint32_t tag);

// The draw without logging. Never divides by zero: no slots counts as one slot, a zero range
// (slots * unit wrapping to 0, or unit + jitter of 0) gives 0, a zero jitter adds no jitter,
// and floored_half over fewer than two slots draws over the one slot there is.
uint32_t slot_draw_compute(const slot_draw_input *in);

// The draw, logged as the info event "slot_draw" in category mac.
uint32_t slot_draw(const slot_draw_input *in);

// The draw with the loop's own callsign and member salt (null loop: empty callsign, no salt).
uint32_t air_slot_draw(const event_loop *loop, uint32_t entropy, uint32_t tag, uint32_t unit_ms,
                      uint32_t jitter_ms, uint32_t slots, slot_draw_mode mode, int32_t half = 0);

const char *slot_draw_mode_name(slot_draw_mode mode);
