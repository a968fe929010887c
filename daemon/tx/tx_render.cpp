// Transmit rendering of the FDM plan's announce-lane bursts, and the dispatch to the FZevra
// renderers under the FZevra profile.
#include "daemon/tx/tx_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/tx_render_kin.h"

namespace {

constexpr int32_t kProfileFzevra = 1;
constexpr size_t kAirBits = TX_AIR_LEN * 8;  // 184
// Room for more than the 7920 samples of one announce frame; modulate still accepts a result only
// when the generator returns exactly TX_ANN_FRAME_SAMPLES.
constexpr size_t kModCapacity = 8882;        // complex samples handed to the frame generator
constexpr size_t kRampBoth = 2 * TX_RAMP_SAMPLES;
// The terms cover the three HELLOs, the five single blocks (identity, relay-for, manifest,
// GEO/AREA, opener) and the data frames, so 24 with 16 data frames. The placed lists and frame
// arrays of this size are filled without a bounds check, so a new kind of block needs a new term
// here.
constexpr uint32_t kMaxFrames = 3 + 1 + 1 + 1 + 1 + 1 + TX_SB_MAX_FRAMES;  // identity to the last data frame

tx_render_kin built_in() {
    tx_render_kin k{};
    return *tx_render_kin_fill(&k);
}

std::mutex g_kin_lock;
tx_render_kin g_kin = built_in();

// Hands out a copy made under the lock, so a render can call the slots without holding it, and a
// table swapped in meanwhile does not change the copy already taken.
tx_render_kin kin() {
    std::lock_guard<std::mutex> hold(g_kin_lock);
    return g_kin;
}

bool fzevra_profile() { return channel_plan_profile() == kProfileFzevra; }

bool lane_ok(int32_t lane) {
    return lane == RX_LANE_ANNOUNCE_0 || lane == RX_LANE_ANNOUNCE_1 || lane == RX_LANE_ANNOUNCE_2 ||
           lane == RX_LANE_BULK_ANN;
}

// A null check or a null fn means the render runs to its end.
bool stop_asked(const tx_stop_check *stop) { return stop && stop->fn && stop->fn(stop->user); }

// Rises from 0 at i = 0 through 0.5 at i = 120 to about 0.99996 at i = 239, so the ramp meets the
// unscaled samples without a visible step.
float ramp_weight(size_t i) {
    return 0.5f * (1.0f - std::cos(static_cast<float>(i) * static_cast<float>(M_PI) / TX_RAMP_SAMPLES));
}

// One frame of a burst in air order: its block and the error line its failed modulation logs.
struct placed {
    // Borrowed from the built record, which must outlive the list.
    const uint8_t *air;
    char fail[96];
};

// Appends without checking room, so the caller sizes the list. The error line is formatted into
// the entry at once, which lets callers reuse their own text buffer; a format without a conversion
// simply ignores index.
void place(placed *list, uint32_t *n, const uint8_t *air, const char *fmt, uint32_t index = 0) {
    placed &p = list[(*n)++];
    p.air = air;
    std::snprintf(p.fail, sizeof p.fail, fmt, index);
}

// Clamps the count so that a larger value cannot read past the HELLO blocks. The frame counters
// use the same clamp, which keeps their totals equal to what is placed.
uint32_t hellos(uint8_t count) { return std::min<uint32_t>(count, TX_MAX_HELLOS); }

// The HELLO blocks (at most 3) and the relay-for block that follow the identity; who names the
// renderer in the error lines.
void place_hellos_relay(placed *list, uint32_t *n, const tx_extra_blocks &x, const char *who) {
    char fail[64];
    std::snprintf(fail, sizeof fail, "%s: HELLO modulation failed", who);
    for (uint32_t i = 0; i < hellos(x.hello_count); i++) place(list, n, x.hello_air[i], fail);
    std::snprintf(fail, sizeof fail, "%s: RELAY/FOR modulation failed", who);
    if (x.relay_for_present) place(list, n, x.relay_for_air, fail);
}

// The short burst's frames in air order; returns the count.
uint32_t shortburst_frames(const tx_shortburst *sb, placed *list) {
    uint32_t n = 0;
    place(list, &n, sb->identity_air, "tx_render_sb: PRESENCE modulation failed");
    place_hellos_relay(list, &n, sb->extra, "tx_render_sb");
    if (sb->manifest_present)
        place(list, &n, sb->manifest_air, "tx_render_sb: LONGBURST manifest modulation failed");
    if (sb->extra.geo_present) place(list, &n, sb->extra.geo_air, "tx_render_sb: GEO/AREA modulation failed");
    place(list, &n, sb->opener_air, "tx_render_sb: SB-OPENER modulation failed");
    for (uint32_t i = 0; i < sb->frame_count && i < TX_SB_MAX_FRAMES; i++)
        place(list, &n, sb->frame_air[i], "tx_render_sb: SHORTBURST frame %u modulation failed", i);
    return n;
}

// The bulk transmission's announce frames in air order (the opener last); returns the count.
uint32_t transmission_frames(const tx_transmission *tx, placed *list) {
    uint32_t n = 0;
    place(list, &n, tx->identity_air, "tx_render: announce modulation failed");
    place_hellos_relay(list, &n, tx->extra, "tx_render");
    if (tx->extra.geo_present) place(list, &n, tx->extra.geo_air, "tx_render: GEO/AREA modulation failed");
    place(list, &n, tx->opener_air, "tx_render: announce modulation failed");
    return n;
}

// The reply's frames in air order; returns the count.
uint32_t reply_frames(const tx_announce *r, placed *list) {
    uint32_t n = 0;
    const char *fail = "tx_render_reply: announce modulation failed";
    // The extra block travels only behind an identity; a reply without identity is the announce
    // block alone, even when extra_present is set. The result is therefore 1, 2 or 3 frames,
    // matching tx_render_reply_nframes.
    if (!r->no_identity) {
        place(list, &n, r->identity_air, fail);
        if (r->extra_present) place(list, &n, r->extra_air, fail);
    }
    place(list, &n, r->announce_air, fail);
    return n;
}

// Modulates one air block as an announce frame: TX_ANN_FRAME_SAMPLES real samples on the arena,
// shaped at the announce level like every announce-lane frame, emergency chains included. Null on
// failure; scratch is released.
float *modulate(int32_t lane, const uint8_t *air, arena *a) {
    if (!lane_ok(lane) || !air || !a) return nullptr;
    const float centre = channel_plan_center_hz(lane);
    float *frame = static_cast<float *>(arena_alloc(a, TX_ANN_FRAME_SAMPLES * sizeof(float)));
    if (!frame) return nullptr;
    // The mark is taken after the frame is allocated, so the reset below frees the bit and complex
    // buffers but keeps the frame. Allocating the frame after the mark would hand its memory out
    // again.
    const arena_position mark = arena_mark(a);
    auto *bits = static_cast<uint8_t *>(arena_alloc(a, kAirBits));
    auto *mod = static_cast<cf32 *>(arena_alloc(a, kModCapacity * sizeof(cf32)));
    size_t m = 0;
    if (bits && mod) {
        // Unpacks most significant bit first: i = 0 takes bit 7 of byte 0, and i = 9 takes bit 6
        // of byte 1.
        for (size_t i = 0; i < kAirBits; i++) bits[i] = (air[i / 8] >> (7 - i % 8)) & 1;
        m = ann_frame_generate(bits, centre, mod, kModCapacity);
        for (size_t i = 0; i < m && i < TX_ANN_FRAME_SAMPLES; i++) frame[i] = mod[i].re;
    }
    arena_reset_to(a, mark);
    // A failed scratch allocation leaves m at 0 and ends here too, as does a frame of any other
    // length, since the layouts count on a fixed frame size.
    if (m != TX_ANN_FRAME_SAMPLES) return nullptr;
    const tx_render_kin k = kin();
    if (k.shape_announce) k.shape_announce(centre, frame, TX_ANN_FRAME_SAMPLES);
    return frame;
}

void narrate(uint32_t seq, uint32_t n, const char *name, int32_t lane, uint64_t off, uint64_t len,
             const char *rate, const uint8_t *bytes, size_t byte_count, int32_t rung) {
    const log_kv kv[] = {log_kv_u32("seq", seq),    log_kv_u32("n", n),
                         log_kv_str("frame", name), log_kv_str("ch", rx_lane_name(lane)),
                         log_kv_u64("off", off),    log_kv_u64("len", len),
                         log_kv_str("rate", rate)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_frame", kv, sizeof kv / sizeof kv[0]);
    // The tap takes 32-bit offsets and lengths while the log event keeps all 64 bits.
    lair_tap_add(seq, static_cast<uint8_t>(lane), name, static_cast<uint32_t>(off),
                 static_cast<uint32_t>(len), bytes, byte_count, rung);
}

void narrate_announce(uint32_t seq, uint32_t n, int32_t lane, uint64_t off, const uint8_t *air) {
    narrate(seq, n, announce_frame_name(air[0]), lane, off, TX_ANN_FRAME_SAMPLES, "", air, TX_AIR_LEN, -1);
}

// The bulk frames of a transmission narrated from first_bulk on, 71808 samples apart.
void narrate_bulk(const tx_transmission *tx, uint32_t seq0, uint32_t n, uint64_t first_bulk) {
    for (uint32_t i = 0; i < tx->plan.frame_count; i++) {
        const bulk_plan_frame &f = tx->plan.frames[i];
        // The sum is widened to 64 bits so it cannot wrap. A frame reaching past the payload is
        // recorded without bytes: offset 900 with capacity 200 in a payload of 1000 gives 1100, so
        // the tap gets null and 0.
        const bool inside = tx->payload && uint64_t(f.offset) + f.capacity <= tx->payload_len;
        // Sequence numbers carry on from the announce frames: after 2 of them, the first bulk
        // frame is seq 2.
        narrate(seq0 + i, n, "BULK", RX_LANE_BULK, first_bulk + uint64_t(i) * TX_BULK_FRAME_SAMPLES,
                TX_BULK_FRAME_SAMPLES, tx_bulk_rate_name(f.rung), inside ? tx->payload + f.offset : nullptr,
                inside ? f.capacity : 0, f.rung);
    }
}

// Modulates frames in air order, lays them out with 256-sample guards into one heap burst and
// narrates each; both ramps when the burst has at least 480 samples.
int lay_out(const placed *list, uint32_t n, int32_t lane, arena *a, const tx_stop_check *stop,
            float **out, size_t *count) {
    // The frames stay on the arena until they are copied. The heap buffer comes only after all of
    // them succeeded, so a stop or a failed modulation has nothing to free and has narrated
    // nothing.
    float *frames[kMaxFrames];
    for (uint32_t i = 0; i < n; i++) {
        if (i > 0 && stop_asked(stop)) return TX_RENDER_STOPPED;
        frames[i] = modulate(lane, list[i].air, a);
        if (!frames[i]) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s", list[i].fail);
            return TX_RENDER_FAILED;
        }
    }
    // n must be at least 1, or n - 1 wraps. Three frames give 3 * 7920 + 2 * 256 = 24272 samples,
    // and the last one starts at 2 * 8176 = 16352.
    const size_t total = n * TX_ANN_FRAME_SAMPLES + (n - 1) * TX_GUARD_SAMPLES;
    // Zeroed memory is what makes the guards silent, as only the frames are written.
    auto *buf = static_cast<float *>(std::calloc(total, sizeof(float)));
    if (!buf) return TX_RENDER_FAILED;
    for (uint32_t i = 0; i < n; i++) {
        const size_t off = i * (TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES);
        std::memcpy(buf + off, frames[i], TX_ANN_FRAME_SAMPLES * sizeof(float));
        narrate_announce(i, n, lane, off, list[i].air);
    }
    if (total >= kRampBoth) {
        tx_render_ramp_start(buf, total);
        tx_render_ramp_end(buf, total);
    }
    *out = buf;
    *count = total;
    return TX_RENDER_OK;
}

// Callers test this first in their argument checks, so that the outputs are already null and 0
// when a later check or step fails.
bool begin_out(float **out, size_t *count) {
    if (!out || !count) return false;
    *out = nullptr;
    *count = 0;
    return true;
}

int fzevra_chain(int32_t lane, const placed *list, uint32_t n, bool slow, arena *a, float **out,
                 size_t *count) {
    const tx_render_kin k = kin();
    if (!k.fzevra_chain) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "tx_render: the FZevra carriage is not available in this build");
        return TX_RENDER_BAD_ARG;
    }
    // The renderer slot wants the blocks back to back, while the list holds pointers into
    // different parts of the record. The list is bound to kMaxFrames entries, as this array is. No
    // stop check is handed on, so an FZevra chain is not stopped by one.
    uint8_t blocks[kMaxFrames][TX_AIR_LEN];
    for (uint32_t i = 0; i < n; i++) std::memcpy(blocks[i], list[i].air, TX_AIR_LEN);
    return k.fzevra_chain(lane, blocks, n, slow, a, out, count);
}

// The front of a bulk transmission: identity to the end of the 1800-sample lead.
int render_front(const tx_transmission *tx, int32_t lane, arena *a, const tx_stop_check *stop, bool narrated,
                 float **out, size_t *count) {
    if (!begin_out(out, count) || !tx || !a || !lane_ok(lane)) return TX_RENDER_BAD_ARG;
    if (fzevra_profile()) return TX_RENDER_BAD_ARG;
    placed list[kMaxFrames];
    const uint32_t n = transmission_frames(tx, list);
    float *frames[kMaxFrames];
    for (uint32_t i = 0; i < n; i++) {
        if (i > 0 && stop_asked(stop)) return TX_RENDER_STOPPED;
        frames[i] = modulate(lane, list[i].air, a);
        if (!frames[i]) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s", list[i].fail);
            return TX_RENDER_FAILED;
        }
    }
    // With identity and opener alone this is 2 * 7920 + 256 + 1800 = 17896 samples, which is also
    // the offset of bulk frame 0.
    const size_t front = n * TX_ANN_FRAME_SAMPLES + (n - 1) * TX_GUARD_SAMPLES + TX_BULK_LEAD_SAMPLES;
    auto *buf = static_cast<float *>(std::calloc(front, sizeof(float)));
    if (!buf) return TX_RENDER_FAILED;
    // Counts the bulk frames as well, so that "n" in the events is the size of the whole
    // transmission and not of this front.
    const uint32_t nframes = tx_render_transmission_nframes(tx);
    for (uint32_t i = 0; i < n; i++) {
        const size_t off = i * (TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES);
        std::memcpy(buf + off, frames[i], TX_ANN_FRAME_SAMPLES * sizeof(float));
        if (narrated) narrate_announce(i, nframes, lane, off, list[i].air);
    }
    if (narrated) narrate_bulk(tx, n, nframes, front);
    const size_t bulk = size_t(tx->plan.frame_count) * TX_BULK_FRAME_SAMPLES;
    log_write(
        LOG_DEBUG, LOG_CAT_PROTO_TX,
        "tx_render: %zu samples (PRESENCE %zu + guard %zu + opener %zu + lead %zu + bulk %zu, %u frames)",
        front + bulk, TX_ANN_FRAME_SAMPLES, TX_GUARD_SAMPLES, TX_ANN_FRAME_SAMPLES, TX_BULK_LEAD_SAMPLES,
        bulk, static_cast<unsigned>(tx->plan.frame_count));
    if (front >= TX_RAMP_SAMPLES) tx_render_ramp_start(buf, front);
    *out = buf;
    *count = front;
    return TX_RENDER_OK;
}

}  // namespace

// Applies to renders that fetch the table afterwards; one that already took its copy goes on with
// the old slots.
void tx_render_set_kin(const tx_render_kin *k) {
    std::lock_guard<std::mutex> hold(g_kin_lock);
    g_kin = k ? *k : built_in();
}

const tx_render_kin *tx_render_kin_get() { return &g_kin; }

const char *tx_bulk_rate_name(int32_t rung) {
    static const char *const rates[] = {"1/2", "3/4", "5/6"};
    return rung >= 0 && rung < 3 ? rates[rung] : "?";
}

void tx_render_narrate_frame(uint32_t seq, uint32_t n, const char *name, int32_t lane, uint64_t off,
                             uint64_t len, const char *rate, const uint8_t *bytes, size_t byte_count,
                             int32_t slot) {
    narrate(seq, n, name, lane, off, len, rate, bytes, byte_count, slot);
}

float *tx_render_announce_frame(int32_t lane, const uint8_t *air, arena *a) {
    return modulate(lane, air, a);
}

uint32_t tx_render_transmission_nframes(const tx_transmission *tx) {
    if (!tx) return 0;
    // The 2 stands for the identity and the opener.
    return tx->extra.relay_for_present + tx->extra.geo_present + tx->plan.frame_count +
           hellos(tx->extra.hello_count) + 2;
}

uint32_t tx_render_shortburst_nframes(const tx_shortburst *sb) {
    if (!sb) return 0;
    return sb->manifest_present + sb->extra.relay_for_present + sb->extra.geo_present + sb->frame_count +
           hellos(sb->extra.hello_count) + 2;
}

uint32_t tx_render_reply_nframes(const tx_announce *reply) {
    if (!reply) return 2;
    return reply->no_identity ? 1 : 2 + (reply->extra_present ? 1 : 0);
}

// One more than the chain frames, for the identity in front.
uint32_t tx_render_emerg_chain_nframes(const tx_chain *chain) { return chain ? chain->count + 1u : 0; }

void tx_render_ramp_start(float *samples, size_t count) {
    if (!samples || count < TX_RAMP_SAMPLES) return;
    samples[0] = 0.0f;
    for (size_t i = 1; i < TX_RAMP_SAMPLES; i++) samples[i] *= ramp_weight(i);
}

void tx_render_ramp_end(float *samples, size_t count) {
    if (!samples || count < TX_RAMP_SAMPLES) return;
    float *last = samples + count - 1;
    *last = 0.0f;
    // Mirrors the start ramp, counting back from the last sample. The cast comes before the minus
    // because negating an unsigned i would give a huge index.
    for (size_t i = 1; i < TX_RAMP_SAMPLES; i++) last[-static_cast<ptrdiff_t>(i)] *= ramp_weight(i);
}

void tx_render_burst_ramp_end(float *end) {
    // The pointer is one past the last sample, and at least 240 valid samples must lie before it.
    // The span passed on is exactly the minimum tx_render_ramp_end accepts.
    if (end) tx_render_ramp_end(end - TX_RAMP_SAMPLES, TX_RAMP_SAMPLES);
}

int tx_render_transmission(const tx_transmission *tx, int32_t lane, arena *a, float **out, size_t *count) {
    if (!begin_out(out, count) || !tx || !a || !lane_ok(lane)) return TX_RENDER_BAD_ARG;
    // One copy serves the whole bulk encode, so the encoder is opened, configured and run by slots
    // of the same table.
    const tx_render_kin k = kin();
    if (fzevra_profile()) {
        if (!k.fzevra_transmission) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL,
                      "tx_render: FZevra bulk rendering is not available in this build");
            return TX_RENDER_BAD_ARG;
        }
        return k.fzevra_transmission(tx, lane, a, out, count);
    }
    float *front = nullptr;
    size_t front_n = 0;
    // This call narrates the bulk frames too, so nothing below emits events. Its buffer comes from
    // calloc and can therefore be grown in place of a second allocation.
    int rc = render_front(tx, lane, a, nullptr, true, &front, &front_n);
    if (rc != TX_RENDER_OK) return rc;
    const size_t total = front_n + size_t(tx->plan.frame_count) * TX_BULK_FRAME_SAMPLES;
    // The samples added here are uninitialised, and the bulk frames have to fill them completely.
    // A front of 17896 samples with 3 bulk frames grows to 17896 + 215424 = 233320.
    auto *buf = static_cast<float *>(std::realloc(front, total * sizeof(float)));
    if (!buf) {
        // A failed realloc leaves the old block allocated, so it is still ours to free.
        std::free(front);
        return TX_RENDER_FAILED;
    }
    bulk_encoder *enc = nullptr;
    // The encoder lives on the arena, which is why no path here closes or frees it. After the
    // first non-zero rc the remaining steps are skipped, and an empty slot counts as a failure.
    rc = k.bulk_open ? k.bulk_open(&tx->plan, tx->payload, tx->payload_len, a, &enc) : TX_RENDER_FAILED;
    if (rc == 0 && k.bulk_set_shaping) k.bulk_set_shaping(enc, 1);
    for (uint32_t i = 0; rc == 0 && i < tx->plan.frame_count; i++)
        rc = k.bulk_frame ? k.bulk_frame(enc, i, buf + front_n + size_t(i) * TX_BULK_FRAME_SAMPLES)
                          : TX_RENDER_FAILED;
    // Fills the last 1024 samples of the 1800-sample lead, leaving the first 776 silent. The slot
    // adds to what is there, so it relies on the lead having been zeroed by the front render.
    if (rc == 0)
        rc = k.bulk_lead_in ? k.bulk_lead_in(enc, buf + front_n - TX_BULK_LEAD_IN_SAMPLES) : TX_RENDER_FAILED;
    // Whatever code a slot returned is visible only in the log line; the caller gets
    // TX_RENDER_FAILED.
    if (rc != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "tx_render: bulk encode failed (%d)", rc);
        std::free(buf);
        return TX_RENDER_FAILED;
    }
    // The start ramp was applied by the front render, so only the end is left to shape.
    tx_render_ramp_end(buf, total);
    *out = buf;
    *count = total;
    return TX_RENDER_OK;
}

int tx_render_transmission_front_stop(const tx_transmission *tx, int32_t lane, arena *a,
                                      const tx_stop_check *stop, float **out, size_t *count) {
    return render_front(tx, lane, a, stop, true, out, count);
}

// Emits no events; tx_render_transmission_narrate can produce them for the same record.
int tx_render_transmission_front_quiet(const tx_transmission *tx, int32_t lane, arena *a, float **out,
                                       size_t *count) {
    return render_front(tx, lane, a, nullptr, false, out, count);
}

int tx_render_transmission_front(const tx_transmission *tx, int32_t lane, arena *a, float **out,
                                 size_t *count) {
    return render_front(tx, lane, a, nullptr, true, out, count);
}

void tx_render_transmission_narrate(const tx_transmission *tx, int32_t lane, uint64_t first_bulk) {
    if (!tx) return;
    placed list[kMaxFrames];
    const uint32_t n = transmission_frames(tx, list);
    const uint32_t nframes = tx_render_transmission_nframes(tx);
    // Offsets step by 7920 + 256 = 8176 samples, the same spacing render_front uses, whereas the
    // bulk offset is taken from the caller and not derived from the frame count.
    for (uint32_t i = 0; i < n; i++)
        narrate_announce(i, nframes, lane, uint64_t(i) * (TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES),
                         list[i].air);
    narrate_bulk(tx, n, nframes, first_bulk);
}

// Streaming depends on the front forms, and those refuse the FZevra profile.
bool tx_render_transmission_streamable() { return !fzevra_profile(); }

int tx_render_shortburst_stop(const tx_shortburst *sb, int32_t lane, arena *a, const tx_stop_check *stop,
                              float **out, size_t *count) {
    if (!begin_out(out, count) || !sb || !a || !lane_ok(lane)) return TX_RENDER_BAD_ARG;
    // The list builder would silently cut a count above the maximum, so it is refused here before
    // anything is placed.
    if (sb->frame_count == 0 || sb->frame_count > TX_SB_MAX_FRAMES) return TX_RENDER_BAD_ARG;
    placed list[kMaxFrames];
    const uint32_t n = shortburst_frames(sb, list);
    // Any non-zero peer_class selects the slow form of the chain. The stop check has no effect on
    // this path.
    if (fzevra_profile()) return fzevra_chain(lane, list, n, sb->peer_class != 0, a, out, count);
    const int rc = lay_out(list, n, lane, a, stop, out, count);
    if (rc == TX_RENDER_OK)
        log_write(LOG_DEBUG, LOG_CAT_PROTO_TX,
                  "tx_render_sb: %zu samples (%u announce frames: PRESENCE%s + SB-OPENER + %u SHORTBURST, "
                  "%zu-sample guards)",
                  *count, n, sb->manifest_present ? " + LONGBURST" : "",
                  static_cast<unsigned>(sb->frame_count), TX_GUARD_SAMPLES);
    return rc;
}

int tx_render_shortburst(const tx_shortburst *sb, int32_t lane, arena *a, float **out, size_t *count) {
    return tx_render_shortburst_stop(sb, lane, a, nullptr, out, count);
}

// Tests the same count and profile conditions as tx_render_shortburst_frame, which can still fail
// on its lane, its index or the modulation.
bool tx_render_shortburst_streamable(const tx_shortburst *sb) {
    return sb && sb->frame_count >= 1 && sb->frame_count <= TX_SB_MAX_FRAMES && !fzevra_profile();
}

// The guard belongs to the slot of the frame behind it, so frame 0 has none. Summed over 3 frames,
// 7920 + 2 * 8176 = 24272 samples, the length of the burst rendered whole.
size_t tx_render_shortburst_slot_samples(bool with_guard) {
    return with_guard ? TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES : TX_ANN_FRAME_SAMPLES;
}

int tx_render_shortburst_frame(const tx_shortburst *sb, int32_t lane, uint32_t index, arena *a, float *dst) {
    if (!sb || !a || !dst || !lane_ok(lane) || fzevra_profile()) return TX_RENDER_BAD_ARG;
    if (sb->frame_count == 0 || sb->frame_count > TX_SB_MAX_FRAMES) return TX_RENDER_BAD_ARG;
    // The list is rebuilt on each call but only one frame is modulated. No state is kept between
    // calls, so the frames can be asked for in any order.
    placed list[kMaxFrames];
    const uint32_t n = shortburst_frames(sb, list);
    if (index >= n) return TX_RENDER_BAD_ARG;
    // Taken before modulate, so the reset also releases the frame it leaves on the arena; that is
    // why the copy into dst has to come first.
    const arena_position mark = arena_mark(a);
    const float *frame = modulate(lane, list[index].air, a);
    if (!frame) {
        arena_reset_to(a, mark);
        return TX_RENDER_FAILED;
    }
    float *at = dst;
    if (index > 0) {
        // dst may hold old samples, so the guard is cleared explicitly.
        std::memset(dst, 0, TX_GUARD_SAMPLES * sizeof(float));
        at += TX_GUARD_SAMPLES;
    }
    std::memcpy(at, frame, TX_ANN_FRAME_SAMPLES * sizeof(float));
    arena_reset_to(a, mark);
    // The ramps act on the frame and not on the guard, which puts them on the same samples as in
    // the burst rendered whole. A valid record has at least 3 frames, so the two ramps fall on
    // different frames.
    if (index == 0) tx_render_ramp_start(at, TX_ANN_FRAME_SAMPLES);
    if (index + 1 == n) tx_render_ramp_end(at, TX_ANN_FRAME_SAMPLES);
    return TX_RENDER_OK;
}

// Emits the events from the record alone, without modulating, at the offsets lay_out would use.
void tx_render_shortburst_narrate(const tx_shortburst *sb, int32_t lane) {
    if (!sb) return;
    placed list[kMaxFrames];
    const uint32_t n = shortburst_frames(sb, list);
    for (uint32_t i = 0; i < n; i++)
        narrate_announce(i, n, lane, uint64_t(i) * (TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES), list[i].air);
}

void tx_render_reply_kind(const tx_announce *reply, char *out, size_t cap) {
    if (!out || cap == 0) return;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    const char *name = "ANNOUNCE";
    // The buffer is read only after a successful decode; otherwise the default name stands.
    if (reply && announce_air_decode(reply->announce_air, TX_AIR_LEN, frame) == 0)
        name = announce_frame_name(frame[0]);
    // A longer name is cut to cap - 1 characters and still terminated, which the loop below needs
    // in order to stop.
    std::snprintf(out, cap, "%s", name);
    for (char *c = out; *c; c++)
        if (*c == '/') *c = '_';
}

int tx_render_reply(const tx_announce *reply, int32_t lane, arena *a, float **out, size_t *count) {
    if (!begin_out(out, count) || !reply || !a || !lane_ok(lane)) return TX_RENDER_BAD_ARG;
    // Enough for the longest reply: identity, extra block and announce.
    placed list[3];
    const uint32_t n = reply_frames(reply, list);
    if (fzevra_profile()) return fzevra_chain(lane, list, n, reply->fm_slow != 0, a, out, count);
    const int rc = lay_out(list, n, lane, a, nullptr, out, count);
    if (rc == TX_RENDER_OK)
        log_write(LOG_DEBUG, LOG_CAT_PROTO_TX, "tx_render_reply: %zu samples (%s)", *count,
                  reply->ack             ? "PRESENCE/ACK"
                  : reply->no_identity   ? "one frame"
                  : reply->extra_present ? "PRESENCE + two frames"
                                         : "PRESENCE + one frame");
    return rc;
}

int tx_render_beacon(const uint8_t *air, int32_t lane, arena *a, float **out, size_t *count) {
    if (!begin_out(out, count) || !air || !a || !lane_ok(lane)) return TX_RENDER_BAD_ARG;
    placed list[1];
    uint32_t n = 0;
    place(list, &n, air, "tx_render_beacon: announce modulation failed");
    if (fzevra_profile()) return fzevra_chain(lane, list, n, false, a, out, count);
    // With a single frame there is no guard, and both ramps fall on the same 7920 samples.
    const int rc = lay_out(list, n, lane, a, nullptr, out, count);
    if (rc == TX_RENDER_OK)
        log_write(LOG_DEBUG, LOG_CAT_PROTO_TX, "tx_render_beacon: %zu samples (%s)", *count,
                  announce_frame_name(air[0]));
    return rc;
}

int tx_render_emerg_chain(const tx_chain *chain, int32_t lane, arena *a, float **out, size_t *count) {
    if (!begin_out(out, count) || !chain || !a || !lane_ok(lane)) return TX_RENDER_BAD_ARG;
    // Must come before the list is filled, since it has room for just TX_CHAIN_MAX frames and the
    // identity. It also guarantees the frame_air[0] whose name is logged below.
    if (chain->count == 0 || chain->count > TX_CHAIN_MAX) return TX_RENDER_BAD_ARG;
    placed list[TX_CHAIN_MAX + 1];
    uint32_t n = 0;
    place(list, &n, chain->identity_air, "tx_render_emerg_chain: PRESENCE modulation failed");
    for (uint32_t i = 0; i < chain->count; i++)
        place(list, &n, chain->frame_air[i], "tx_render_emerg_chain: frame %u modulation failed", i);
    if (fzevra_profile()) return fzevra_chain(lane, list, n, false, a, out, count);
    // The longest chain, 15 frames and the identity, takes 16 * 7920 + 15 * 256 = 130560 samples,
    // or 10.88 seconds.
    const int rc = lay_out(list, n, lane, a, nullptr, out, count);
    if (rc == TX_RENDER_OK)
        log_write(LOG_DEBUG, LOG_CAT_PROTO_TX, "tx_render_emerg_chain: %zu samples (PRESENCE + %u %s frames)",
                  *count, static_cast<unsigned>(chain->count), announce_frame_name(chain->frame_air[0][0]));
    return rc;
}
