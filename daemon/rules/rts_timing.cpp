// RTS/CTS timing and verdicts.
#include "daemon/rules/rts_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"

namespace {

// Holds the rules and timings for asking for the channel before a long transmission: whether to
// ask, how to judge the reply, how long to keep the channel held, and what to do when an ask
// lapses. A second group judges whether this computer prepares audio fast enough and words the
// notices for when it does not. The functions share no changing state; callers carry results
// between them, such as the packed value from render_figure that render_floor_ms takes apart.
constexpr uint32_t kRtsHoldMs = 7023;
constexpr uint32_t kChunkAckBusyMs = 14894;
constexpr uint16_t kChunkChainSegments = 16;
constexpr uint32_t kChunkGrantExtraMs = 6696;
constexpr uint32_t kBulkGrantExtraMs = 6664;
constexpr uint64_t kRenderSampleMaxAgeMs = 300000;

}  // namespace

bool rts_wanted(int mode, uint32_t count, const uint8_t *addressee, bool geocast, bool fzevra, bool never) {
    if (!addressee || callsign_is_reserved(addressee) || geocast || never) return false;
    // Tested before the long burst mode, so an fzevra long burst goes out without asking. A bulk
    // of 2 asks ordinarily but not with fzevra; a bulk of 3 asks either way.
    if (fzevra) return mode == ASK_MODE_BULK && count > 2;
    if (mode == ASK_MODE_LONGBURST) return true;
    return mode == ASK_MODE_BULK && count > 1;
}

// The checks run from sender to lane to echoed ask, and the first mismatch names the reason. The
// reason is set for a reject and is an empty string for the other verdicts. A grant of 0 that
// matches the ask is a refusal, not a mismatch, and its kind comes from cts_count0_reason.
uint32_t cts_verdict(const rts_own_ask *ask, const rts_heard_cts *cts, int32_t lane, const char **reason) {
    const char *why = "";
    uint32_t verdict = CTS_REJECT;
    if (!ask || !ask->active || !cts)
        why = "not_asking";
    else if (std::memcmp(cts->sender, ask->asked, 6) != 0)
        why = "not_addressee";
    else if (lane != ask->lane)
        why = "lane";
    else if (cts->asker_crc != ask->own_crc || cts->unit != ask->unit)
        why = "echo";
    else if (cts->granted != 0 && cts->granted != ask->count)
        why = "echo";  // a grant of another count answers someone else's ask
    else if (cts->granted != 0)
        verdict = CTS_GO;
    else
        verdict = cts_count0_reason(cts->unit, cts->level);
    if (reason) *reason = why;
    return verdict;
}

uint32_t cts_count0_reason(uint8_t unit, uint8_t level) {
    // A refused chunk ask is never too weak. For other units, levels 0 and 1 mean too weak and 2
    // upward means not now.
    return unit == ASK_UNIT_CHUNKS || level > 1 ? CTS_NOT_NOW : CTS_TOO_WEAK;
}

const char *cts_verdict_name(uint32_t verdict) {
    switch (verdict) {
        case CTS_GO:
            return "go";
        case CTS_TOO_WEAK:
            return "too_weak";
        case CTS_NOT_NOW:
            return "not_now";
        default:
            return "reject";
    }
}

// The station with the higher CRC yields, and equal CRCs fall back to byte order. Both ends
// compute this from the same two ids, so with different ids exactly one yields; with identical ids
// neither does.
bool rts_crossing_we_yield(const uint8_t *own, const uint8_t *other) {
    if (!own || !other) return false;
    const uint16_t a = crc16(own, 6), b = crc16(other, 6);
    if (a != b) return b < a;
    return std::memcmp(own, other, 6) > 0;
}

uint32_t rts_repeat_stagger_ms(uint32_t draw, bool we_yield) {
    // The draw picks one of three steps (0, 5082 or 10164 ms) plus 0 to 449 ms of jitter. The
    // yielding side is moved by half a step, so the two sides' ranges cannot overlap whatever they
    // draw. Draw 7 while yielding gives 5082 + 2541 + 2 = 7625 ms.
    return (draw % 3) * 5082 + (we_yield ? 2541 : 0) + (draw / 3) % 450;
}

uint32_t rts_hold_ms() { return kRtsHoldMs; }
uint32_t chunk_ack_peer_busy_ms() { return kChunkAckBusyMs; }

uint32_t cts_hold_ms(uint8_t unit, uint8_t granted) {
    if (granted == 0) return 0;
    // For chunks the hold is the same for any nonzero grant; it is sized for a chain of 16
    // segments.
    if (unit == ASK_UNIT_CHUNKS) return shortburst_nav_ms(kChunkChainSegments) + kChunkGrantExtraMs;
    return granted * BULK_FRAME_AIR_MS + kBulkGrantExtraMs;
}

// Grants the larger of the frames still to come and the longest run of missing ones. With 40
// frames, 30 covered and three adjacent bits set in missing, that is max(10, 3) = 10; a cap of 8
// makes it 8. A cap of 0 means no cap, and the result stays within 1 to 63.
uint32_t reply_cts_ckpt_frames(uint32_t frames, uint32_t cap, uint32_t covered, uint64_t missing) {
    uint32_t rest = covered < frames ? frames - covered : 1;
    uint32_t gap = 0, run = 0;
    for (int i = 0; i < 64; i++) {
        run = (missing >> i) & 1u ? run + 1 : 0;
        gap = std::max(gap, run);
    }
    if (cap) {
        rest = std::min(rest, cap);
        gap = std::min(gap, cap);
    }
    const uint32_t grant = std::max(rest, gap);
    return grant == 0 ? 1 : std::min<uint32_t>(grant, 63);
}

uint32_t ask_grant_held(uint8_t unit, uint32_t bulk_value, uint32_t chunk_value) {
    return unit == ASK_UNIT_CHUNKS ? chunk_value : bulk_value;
}

// A lapse from a busy channel is due again at once; the other kinds wait out the stagger.
uint64_t ask_lapse_due_ms(int kind, uint64_t now_ms, uint64_t stagger_ms) {
    return kind == ASK_LAPSE_NAV_BUSY ? now_ms : now_ms + stagger_ms;
}

bool ask_lapse_is_late(int kind) { return kind == ASK_LAPSE_DEADLINE; }
bool ask_lapse_gives_up(int kind, uint32_t count) { return kind == ASK_LAPSE_DEADLINE && count > 2; }

bool ask_lapse_note(uint8_t *counter, int kind) {
    if (!counter || kind != ASK_LAPSE_DEADLINE) return false;
    // Stops at 255, since wrapping to 0 would turn the result back to false. Only deadline lapses
    // count, and the third one returns true.
    if (*counter < 255) (*counter)++;
    return *counter > 2;
}

const char *ask_lapse_name(int kind) {
    switch (kind) {
        case ASK_LAPSE_DEADLINE:
            return "deadline";
        case ASK_LAPSE_KEYUP_REFUSED:
            return "keyup_refused";
        case ASK_LAPSE_HELD_PAST:
            return "held_past";
        default:
            return "nav_busy";
    }
}

// Packs the number of usable samples into the high 32 bits and the figure in milliseconds into the
// low 32. With two or more samples the figure is the second lowest, so one unusually quick render
// cannot set it alone: 900, 700 and 800 give count 3 and figure 800. A render time of 0 marks an
// entry without a sample.
uint64_t render_figure(const uint32_t *render_ms, const uint64_t *stamps_ms, int count, uint64_t now_ms) {
    if (!render_ms || !stamps_ms || count <= 0) return 0;
    uint32_t lowest = UINT32_MAX, second = UINT32_MAX, used = 0;
    for (int i = 0; i < count; i++) {
        if (render_ms[i] == 0) continue;
        if (stamps_ms[i] + kRenderSampleMaxAgeMs < now_ms) continue;  // older than five minutes
        used++;
        if (render_ms[i] < lowest) {
            second = lowest;
            lowest = render_ms[i];
        } else if (render_ms[i] < second) {
            second = render_ms[i];
        }
    }
    const uint32_t figure = used == 0 ? 0 : used == 1 ? lowest : second;
    return static_cast<uint64_t>(used) << 32 | figure;
}

bool render_streams(uint32_t render_ms, uint32_t unit_air_ms) {
    // Preparing must take at most half the air time: 1000 ms of rendering needs a unit of at least
    // 2000 ms. The 64-bit product keeps large render times from wrapping.
    return static_cast<uint64_t>(unit_air_ms) >= 2ull * render_ms;
}

uint32_t ask_unit_frame_air_ms(uint8_t unit) {
    return unit == ASK_UNIT_CHUNKS ? CHUNK_UNIT_AIR_MS : BULK_FRAME_AIR_MS;
}

uint32_t render_floor_ms(uint64_t figure, bool prerender) {
    // With prerender the figure counts from the third sample on; until then the floor is 0.
    // Without it a single sample is enough.
    if (prerender && (figure >> 32) <= 2) return 0;
    return static_cast<uint32_t>(figure);
}

bool ask_render_too_slow(uint32_t render_ms, uint8_t unit) {
    // A render time of 0 means no figure yet and is not called slow. Taking exactly the air time
    // already is.
    return render_ms != 0 && render_ms >= ask_unit_frame_air_ms(unit);
}

int ask_too_slow_note(char *buf, size_t size, int reason, uint32_t tries) {
    if (!buf || size == 0) return -1;
    if (reason == 2)
        return std::snprintf(buf, size,
                             "this computer was too slow to start it in time (%u tries); trying again later",
                             tries);
    return std::snprintf(
        buf, size,
        "this computer is too slow to send it (it cannot prepare it as fast as it airs); trying "
        "again later");
}

// What every too-slow notice ends with: the message is kept, and what the operator can do.
#define ASK_SLOW_KEPT                                                                                   \
    " is kept and will be tried again later. To get it through, send shorter messages%s, which go out " \
    "without asking first, or send from a faster computer. Closing other programs helps a busy computer."

// Chooses the text by which: 0 for no go received, 1 for a go that was not used, anything else for
// starts that came too late. The shared ending holds one %s, so hint must stay the last argument
// in all three calls. A null or empty peer becomes "the other station", and 0 characters leaves
// the length hint out.
int ask_too_slow_notice(char *buf, size_t size, const char *peer, int which, uint32_t times,
                        int prepared_asking, uint32_t characters) {
    if (!buf || size == 0) return -1;
    char hint[64] = "";
    if (characters) std::snprintf(hint, sizeof hint, " (up to about %u characters)", characters);
    const bool named = peer && peer[0];
    if (which == 0)
        return std::snprintf(
            buf, size,
            "This computer is too slow for long messages: it cannot prepare one as fast as it is "
            "sent. The message to %s" ASK_SLOW_KEPT,
            named ? peer : "the other station", hint);
    if (which == 1)
        return std::snprintf(
            buf, size,
            "%s said go, but this computer is too slow for long messages: it cannot prepare one as "
            "fast as it is sent, so it did not start. The message" ASK_SLOW_KEPT,
            named ? peer : "The other station", hint);
    char count[32] = "once";
    if (times != 1) std::snprintf(count, sizeof count, "%u times", times);
    return std::snprintf(
        buf, size,
        "%s said go, but %s this computer could not start the message in time%s. This computer is "
        "too slow for long messages. The message" ASK_SLOW_KEPT,
        named ? peer : "The other station", count, prepared_asking == 1 ? ", even prepared while asking" : "",
        hint);
}
#undef ASK_SLOW_KEPT
