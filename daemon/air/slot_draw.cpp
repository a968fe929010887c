/*
 * Turns a station's identity and a site's words into a repeatable delay. Callsign and salt are
 * hashed, entropy and tag are XORed in, the result goes through the mixer, and the chosen mode
 * reduces it to slots. slot_draw_compute does the arithmetic, slot_draw adds the log event, and
 * air_slot_draw fills in the identity from the loop. Nothing is kept between calls; the xorshift
 * state belongs to its caller.
 */
#include "daemon/air/slot_draw.h"
#include "daemon/loop/event_loop.h"

#include <iterator>

#include "common/log.h"
#include "common/platform.h"

uint32_t slot_draw_hash(const char *callsign, uint32_t member_salt) {
    uint32_t h = 0x811c9dc5u;
    if (callsign) {
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(callsign); *p; ++p)
            h = (h ^ *p) * 16777619u;
    }
    // The salt goes in as one 32-bit word, not byte by byte, so members sharing a callsign hash
    // apart.
    if (member_salt != 0) h = (h ^ member_salt) * 16777619u;
    return h;
}

uint32_t slot_draw_mix(uint32_t x) {
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

uint32_t slot_draw_xorshift(uint32_t *state) {
    // Xorshift maps zero to zero for good, hence the substitute.
    uint32_t x = *state ? *state : 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

uint32_t slot_draw_seed(const char *callsign, uint32_t member_salt, uint32_t tag) {
    return slot_draw_mix(slot_draw_hash(callsign, member_salt) ^ tag);
}

// One of n slots of width unit + jit, plus a jitter below jit inside it.
static uint32_t floored_over(uint32_t x, uint32_t n, uint32_t unit, uint32_t jit) {
    // The slot is the remainder of x and the jitter comes from the quotient, so one word feeds
    // both. With x = 10, n = 4, unit 450 and jitter 100, the slot is 2, the jitter 2, and the
    // delay 2 * 550 + 2 = 1102.
    if (n == 0) n = 1;
    uint32_t width = unit + jit;
    uint32_t jitter = jit ? (x / n) % jit : 0;
    return (x % n) * width + jitter;
}

uint32_t slot_draw_compute(const slot_draw_input *in) {
    if (!in) return 0;
    uint32_t x = slot_draw_hash(in->callsign, in->member_salt) ^ in->entropy ^ in->tag;
    x = slot_draw_mix(x);
    uint32_t n = in->slots ? in->slots : 1;
    switch (in->mode) {
        case SLOT_DRAW_EVEN: {
            uint32_t range = n * in->unit_ms;
            return range ? x % range : 0;
        }
        case SLOT_DRAW_FLOORED_HALF:
            if (in->half == 1 || in->half == 2) {
                // An odd count rounds down: of 5 slots, half 1 draws over slots 0 and 1, half 2
                // over slots 2 and 3, and the last is left out.
                uint32_t m = n / 2;
                uint32_t g = floored_over(x, m ? m : 1, in->unit_ms, in->jitter_ms);
                return in->half == 1 ? g : g + m * (in->unit_ms + in->jitter_ms);
            }
            return floored_over(x, n, in->unit_ms, in->jitter_ms);
        case SLOT_DRAW_FLOORED:
        default:
            return floored_over(x, n, in->unit_ms, in->jitter_ms);
    }
}

const char *slot_draw_mode_name(slot_draw_mode mode) {
    switch (mode) {
        case SLOT_DRAW_EVEN:
            return "even";
        case SLOT_DRAW_FLOORED:
            return "floored";
        case SLOT_DRAW_FLOORED_HALF:
            return "floored_half";
    }
    return "even";
}

uint32_t slot_draw(const slot_draw_input *in) {
    if (!in) return 0;
    uint32_t result = slot_draw_compute(in);
    log_kv kv[] = {
        log_kv_str("kind", slot_draw_mode_name(in->mode)),
        log_kv_hex("hash", slot_draw_hash(in->callsign, in->member_salt)),
        log_kv_hex("tag", in->tag),
        log_kv_hex("entropy", in->entropy),
        log_kv_u32("unit_ms", in->unit_ms),
        log_kv_u32("jitter_ms", in->jitter_ms),
        log_kv_u32("slots", in->slots),
        log_kv_i32("mode", in->mode == SLOT_DRAW_FLOORED_HALF ? in->half : 0),
        log_kv_u32("result", result),
        log_kv_u64("now_ms", platform_time_ms()),
    };
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "slot_draw", kv, std::size(kv));
    return result;
}

uint32_t air_slot_draw(const event_loop *loop, uint32_t entropy, uint32_t tag, uint32_t unit_ms,
                      uint32_t jitter_ms, uint32_t slots, slot_draw_mode mode, int32_t half) {
    slot_draw_input in{loop ? event_loop_callsign(loop) : "",
                       loop ? event_loop_member_salt(loop) : 0u,
                       entropy,
                       tag,
                       unit_ms,
                       jitter_ms,
                       slots,
                       mode,
                       half};
    return slot_draw(&in);
}
