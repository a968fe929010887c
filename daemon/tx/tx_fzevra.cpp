/*
 * Works out the lead each burst needs and renders control, bulk and emergency frames into float
 * sample buffers. Setters store clamped leads in process-wide atomics; the lead queries combine
 * them with the active profile, and the parameter builders pass the result to the renderers as
 * lead_ms. Control frames go through render_fzevra_chain, which the one-frame form and the bulk
 * burst both call; the bulk burst then grows the chain's buffer to append a gap and the OFDM
 * frames. Emergency frames take a separate path with a single codeword and their own lead. Each
 * render is sized first, and a returned length that differs from that size is a failure.
 */
#include "daemon/tx/tx_fzevra.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/rules/fm_ceiling.h"
#include "daemon/tx/tx_render.h"

namespace {

constexpr int32_t kProfileFzevra = 1;
constexpr float kSampleRate = 12000.0f;
constexpr float kSymbolRate = 1200.0f;
constexpr size_t kBulkGapSamples = TX_FZEVRA_BULK_GAP_SAMPLES;

// These settings are independent atomics, so a query that reads several of them can mix an old
// value of one with a new value of another while a setter runs. Each value on its own is still
// within range.
std::atomic<int32_t> g_vox_leader_ms{0};
std::atomic<int32_t> g_fm_repeater{0};
std::atomic<int32_t> g_fm_repeater_lead_ms{300};

// Clamping happens on the way in, so the stored leads are never negative and the getters' casts to
// uint32_t cannot wrap: -5 is stored as 0 and 5000 as 2000.
int32_t clamp_lead(int32_t ms) { return std::clamp<int32_t>(ms, 0, TX_FZEVRA_MAX_LEAD_MS); }

bool fzevra_active() { return channel_plan_profile() == kProfileFzevra; }

// The slot of lane when it is the FZevra carriage slot in the active plan, else null.
const plan_slot *carriage_slot(int32_t lane) {
    const plan_slot *s = channel_plan_slot(lane);
    return s && s->enabled && s->waveform == SLOT_WAVEFORM_FZEVRA ? s : nullptr;
}

// lead_ms is the lead the burst was rendered with, so the vox_leader_ms field can also carry a
// repeater or slow-hearer lead when that one was the longer.
void log_carriage(uint32_t frames, uint32_t codewords, uint64_t samples, float lead_ms, bool slow,
                  const char *kind) {
    const log_kv kv[] = {log_kv_u32("frames", frames),
                         log_kv_u32("codewords", codewords),
                         log_kv_u64("samples", samples),
                         log_kv_f3("vox_leader_ms", lead_ms),
                         log_kv_bool("slow_hear_addressee", slow),
                         log_kv_str("kind", kind)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_fzevra_carriage", kv, sizeof kv / sizeof kv[0]);
}

// Reached for a frame count out of range and for a render of the wrong length; the other early
// returns of the emergency renderer do not log here.
void log_emergency_failed(size_t frames, int32_t status) {
    const log_kv kv[] = {log_kv_u32("frames", (uint32_t)frames), log_kv_i32("status", status)};
    log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "tx_emergency_fm_render_failed", kv, sizeof kv / sizeof kv[0]);
}

// Clears both outputs before a renderer checks its other arguments, so every later failure leaves
// the caller with null and 0. It has to be the first operand in those checks, or short-circuiting
// would skip the clearing.
bool begin_out(float **out, size_t *count) {
    if (!out || !count) return false;
    *out = nullptr;
    *count = 0;
    return true;
}

}  // namespace

void tx_render_set_vox_leader_ms(int32_t ms) { g_vox_leader_ms.exchange(clamp_lead(ms)); }
void tx_render_set_fm_repeater(bool on) { g_fm_repeater.exchange(on ? 1 : 0); }
void tx_render_set_fm_repeater_lead_ms(int32_t ms) { g_fm_repeater_lead_ms.exchange(clamp_lead(ms)); }

uint32_t tx_render_vox_leader_configured_ms() { return (uint32_t)g_vox_leader_ms.load(); }
bool tx_render_fm_repeater() { return g_fm_repeater.load() != 0; }
uint32_t tx_render_fm_repeater_lead_ms() { return (uint32_t)g_fm_repeater_lead_ms.load(); }

// Under another profile this reads 0 while the configured value stays stored, so it applies again
// once FZevra is active.
uint32_t tx_render_vox_leader_ms() { return fzevra_active() ? tx_render_vox_leader_configured_ms() : 0; }
uint32_t tx_render_own_lead_ms() { return tx_render_vox_leader_ms(); }

// The repeater and the slow hearer are served by the same stretch of lead, so the longer one
// counts and not the sum: repeater on at 300 ms with a slow hearer gives 450, at 600 ms it gives
// 600.
uint32_t tx_render_listener_lead_ms(bool slow) {
    if (!fzevra_active()) return 0;
    const uint32_t slow_lead = slow ? (uint32_t)TX_FZEVRA_SLOW_LEAD_MS : 0;
    return tx_render_fm_repeater() ? std::max(tx_render_fm_repeater_lead_ms(), slow_lead) : slow_lead;
}

// Own leader and listener lead overlap in the same way. With a 500 ms VOX leader, the repeater off
// and a slow hearer, the result is max(500, 450) = 500.
uint32_t tx_render_effective_lead_ms(bool slow) {
    return fzevra_active() ? std::max(tx_render_vox_leader_ms(), tx_render_listener_lead_ms(slow)) : 0;
}

uint32_t tx_render_fm_emergency_leader_ms() {
    const uint32_t vox = tx_render_vox_leader_configured_ms(), rep = tx_render_fm_repeater_lead_ms();
    return tx_render_fm_repeater() && rep > vox ? rep : vox;
}

// Fills in the primary slot's centre frequency and the longer of the VOX and repeater leads; both
// count as 0 when FZevra is not active. Returns out itself, so a null argument comes back as null
// and callers can test the result.
fzevra_render_params *tx_render_fzevra_params(fzevra_render_params *out) {
    if (!out) return out;
    const bool fz = fzevra_active();
    const uint32_t rep = fz && tx_render_fm_repeater() ? tx_render_fm_repeater_lead_ms() : 0;
    *out = fzevra_render_params{.sample_rate = kSampleRate,
                                .symbol_rate = kSymbolRate,
                                .carrier_hz = channel_plan_center_hz(channel_plan_active()->primary_slot),
                                .lead_ms = (float)std::max(tx_render_vox_leader_ms(), rep)};
    return out;
}

// Builds the plain parameters first and then replaces only the lead, so the slow-hearer minimum is
// taken into account. The carrier is still the primary slot's; a renderer given a lane sets its
// own afterwards.
fzevra_render_params *tx_render_fzevra_params_for(fzevra_render_params *out, bool slow) {
    if (!tx_render_fzevra_params(out)) return out;
    out->lead_ms = (float)tx_render_effective_lead_ms(slow);
    return out;
}

uint32_t tx_fzevra_opener_samples(uint32_t codewords) {
    fzevra_render_params p;
    if (!tx_render_fzevra_params(&p)) return 0;
    const size_t head = fzevra_carriage_render_samples(2, &p);
    const size_t sync = fzevra_carriage_span_from_sync(2, &p);
    const size_t stride = fzevra_carriage_codeword_stride(&p);
    // The sizes are unsigned, so a sync span larger than the rest would wrap to a huge count in
    // the subtraction below; this returns 0 instead.
    if (!head || !stride || sync > head + codewords * stride) return 0;
    return uint32_t(head + codewords * stride - sync + TX_FZEVRA_BULK_GAP_SAMPLES);
}

namespace {

// The air-time estimates' carriage: 12000 Hz, 1200 Bd, centred at 1500 Hz, no lead-in.
uint64_t airtime_carriage_samples(uint32_t codewords) {
    // Fixed figures rather than the active plan and lead settings, so an estimate does not change
    // when the channel or a lead is changed.
    const fzevra_render_params p{.sample_rate = kSampleRate, .symbol_rate = kSymbolRate, .carrier_hz = 1500.0f,
                                 .lead_ms = 0.0f};
    return fzevra_carriage_render_samples(codewords, &p);
}

// Takes the same default OFDM parameters as render_fzevra_bulk_burst, so the estimated stride of a
// rung is the one a real burst uses.
uint64_t airtime_frame_stride(int32_t rung) {
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    return fzevra_ofdm_frame_stride_rung(&p, rung);
}

}  // namespace

const fm_airtime_source TX_FZEVRA_AIRTIME{.carriage_samples = airtime_carriage_samples,
                                          .frame_stride = airtime_frame_stride};

// The profile comes from the caller, not from the active plan. For FDM the event reports vox false
// and a leader of 0 even when a VOX leader is configured.
void tx_render_log_channel_access_profile(bool is_fzevra, const char *source) {
    const uint32_t vox = tx_render_vox_leader_configured_ms();
    const log_kv kv[] = {log_kv_str("profile", is_fzevra ? "FZEVRA" : "FDM"), log_kv_str("source", source),
                         log_kv_bool("vox", is_fzevra && vox > 0),
                         log_kv_i32("vox_leader_ms", is_fzevra ? (int32_t)vox : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "channel_access_profile", kv, sizeof kv / sizeof kv[0]);
}

int render_fzevra_chain(int32_t lane, const uint8_t (*frames)[TX_AIR_LEN], size_t count, bool slow, arena *a,
                        float **out, size_t *out_count) {
    if (!begin_out(out, out_count) || !frames || !a) return TX_RENDER_BAD_ARG;
    const plan_slot *slot = carriage_slot(lane);
    if (!slot) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "tx_render(fzevra): channel %d is not the FZEVRA carriage slot (pick folded wrong?)",
                  (int)lane);
        return TX_RENDER_BAD_ARG;
    }
    if (count < 1 || count > TX_FZEVRA_MAX_CHAIN) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "tx_render(fzevra): chain of %zu frames exceeds the %d-frame carriage burst -- refusing to "
                  "render "
                  "(the RX window cannot carry it)",
                  count, (int)TX_FZEVRA_MAX_CHAIN);
        return TX_RENDER_BAD_ARG;
    }
    fzevra_render_params p;
    tx_render_fzevra_params_for(&p, slow);
    // The burst belongs on the lane asked for, so its centre replaces the primary slot's. This
    // must come before the length is computed, since sizing and rendering have to see the same
    // parameters.
    p.carrier_hz = slot->center_hz;
    // The mark is taken before the packed blocks are allocated, so one reset releases them
    // together with whatever the render takes from the arena. The sample buffer comes from malloc
    // because it outlives that reset.
    const arena_position mark = arena_mark(a);
    auto *bytes = static_cast<uint8_t *>(arena_alloc(a, count * FZEVRA_BLOCK_BYTES));
    const size_t len = fzevra_carriage_render_samples(count, &p);
    auto *buf = bytes && len ? static_cast<float *>(std::malloc(len * sizeof(float))) : nullptr;
    if (!buf) {
        arena_reset_to(a, mark);
        return TX_RENDER_FAILED;
    }
    // Rows in frames are TX_AIR_LEN apart while the modem gets blocks of FZEVRA_BLOCK_BYTES back
    // to back, so each is copied separately.
    for (size_t i = 0; i < count; i++)
        std::memcpy(bytes + i * FZEVRA_BLOCK_BYTES, frames[i], FZEVRA_BLOCK_BYTES);
    const size_t got = fzevra_carriage_render(bytes, count, &p, buf, len, a);
    arena_reset_to(a, mark);
    if (got != len) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "tx_render(fzevra): carriage render failed (%zu of %zu samples)", got, len);
        std::free(buf);
        return TX_RENDER_FAILED;
    }
    // Three frames ride each codeword; everything before the first codeword is the lead and sync.
    const size_t stride = fzevra_carriage_codeword_stride(&p);
    // Rounds up, so a partly filled last codeword counts as a whole one: 7 frames at three per
    // codeword give (7 + 2) / 3 = 3.
    const size_t codewords = (count + FZEVRA_BLOCKS_PER_SLOT - 1) / FZEVRA_BLOCKS_PER_SLOT;
    const size_t first = len - stride * codewords;
    // Frames sharing a codeword are narrated with the same offset and length. Of 7 frames, 0 to 2
    // start at first, 3 to 5 at first + stride and 6 at first + 2 * stride.
    for (size_t i = 0; i < count; i++) {
        tx_render_narrate_frame((uint32_t)i, (uint32_t)count, announce_frame_name(frames[i][0]), lane,
                                first + (i / FZEVRA_BLOCKS_PER_SLOT) * stride, stride, "", nullptr, 0, -1);
    }
    log_carriage((uint32_t)count, (uint32_t)codewords, len, p.lead_ms, slow, "routine");
    *out = buf;
    *out_count = len;
    return TX_RENDER_OK;
}

// The chain renderer takes rows of TX_AIR_LEN bytes, so the frame is copied into a one-row array;
// the caller must supply that many readable bytes.
int render_fzevra_chain_one(int32_t lane, const uint8_t *frame, arena *a, float **out, size_t *out_count) {
    if (!begin_out(out, out_count) || !frame) return TX_RENDER_BAD_ARG;
    uint8_t one[1][TX_AIR_LEN];
    std::memcpy(one[0], frame, TX_AIR_LEN);
    return render_fzevra_chain(lane, one, 1, false, a, out, out_count);
}

int render_fzevra_bulk_burst(const tx_transmission *tx, int32_t lane, arena *a, float **out,
                             size_t *out_count) {
    if (!begin_out(out, out_count) || !tx || !a) return TX_RENDER_BAD_ARG;
    // The control frames in bulk air order: identity, hellos, relay-for, geo area, opener.
    uint8_t ctrl[TX_MAX_HELLOS + 4][TX_AIR_LEN];
    size_t k = 0;
    std::memcpy(ctrl[k++], tx->identity_air, TX_AIR_LEN);
    // The clamp keeps k within ctrl, whose four extra rows are for the identity, relay-for, geo
    // and opener frames. The chain renderer separately refuses more than 16 frames.
    for (uint32_t i = 0; i < std::min<uint32_t>(tx->extra.hello_count, TX_MAX_HELLOS); i++)
        std::memcpy(ctrl[k++], tx->extra.hello_air[i], TX_AIR_LEN);
    if (tx->extra.relay_for_present) std::memcpy(ctrl[k++], tx->extra.relay_for_air, TX_AIR_LEN);
    if (tx->extra.geo_present) std::memcpy(ctrl[k++], tx->extra.geo_air, TX_AIR_LEN);
    std::memcpy(ctrl[k++], tx->opener_air, TX_AIR_LEN);
    float *chain = nullptr;
    size_t chain_len = 0;
    // A nonzero peer class selects the slow-hearer lead. On success this function owns chain, and
    // every failure below has to free it; on failure chain is still null.
    int rc = render_fzevra_chain(lane, ctrl, k, tx->peer_class != 0, a, &chain, &chain_len);
    if (rc != TX_RENDER_OK) return rc;

    fzevra_ofdm_params op;
    fzevra_ofdm_params_default(&op, 0.0f);
    const uint32_t count = tx->plan.frame_count;
    // Must precede the loop, which fills fixed arrays of TX_FZEVRA_MAX_BULK entries.
    if (count < 1 || count > TX_FZEVRA_MAX_BULK) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "tx_render(fm-bulk): %u frames exceeds the %d-frame segment (policy cap drifted?)",
                  (unsigned)count, (int)TX_FZEVRA_MAX_BULK);
        std::free(chain);
        return TX_RENDER_BAD_ARG;
    }
    const uint8_t *slices[TX_FZEVRA_MAX_BULK];
    size_t lengths[TX_FZEVRA_MAX_BULK];
    int32_t rungs[TX_FZEVRA_MAX_BULK];
    for (uint32_t i = 0; i < count; i++) {
        const bulk_plan_frame &f = tx->plan.frames[i];
        // The cast makes the sum 64-bit. With a payload of 1000 bytes, offset 900 and capacity 100
        // pass, while capacity 101 is refused.
        if (!tx->payload ||
            (uint64_t)f.offset + f.capacity > tx->payload_len) {  // never read past the payload
            std::free(chain);
            return TX_RENDER_BAD_ARG;
        }
        slices[i] = tx->payload + f.offset;
        lengths[i] = f.capacity;
        rungs[i] = f.rung;
    }
    const size_t g = fzevra_ofdm_render_samples(rungs, count, &op);
    const size_t total = chain_len + kBulkGapSamples + g;
    // When g is 0 or realloc fails, chain is still valid and is freed below. Once realloc succeeds
    // the old pointer is dead, so later failures free buf only.
    auto *buf = g ? static_cast<float *>(std::realloc(chain, total * sizeof(float))) : nullptr;
    if (!buf) {
        std::free(chain);
        return TX_RENDER_FAILED;
    }
    // realloc leaves the added samples uninitialised, so the silence has to be written.
    std::fill(buf + chain_len, buf + chain_len + kBulkGapSamples, 0.0f);
    const arena_position mark = arena_mark(a);
    const size_t got =
        fzevra_ofdm_render(slices, lengths, rungs, count, &op, buf + chain_len + kBulkGapSamples, g, a);
    arena_reset_to(a, mark);
    if (got != g) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "tx_render(fm-bulk): OFDM render failed (%zu of %zu)", got, g);
        std::free(buf);
        return TX_RENDER_FAILED;
    }
    uint64_t off = chain_len + kBulkGapSamples;
    // Strides depend on the rung, so the offset is accumulated rather than multiplied. Numbering
    // continues after the control frames: with k = 3 and count = 2, these are 3 and 4 of 5.
    for (uint32_t i = 0; i < count; i++) {
        const size_t len = fzevra_ofdm_frame_stride_rung(&op, rungs[i]);
        tx_render_narrate_frame((uint32_t)(k + i), (uint32_t)(k + count), "BULK", RX_LANE_BULK, off, len,
                                fzevra_ofdm_rung_name(rungs[i]), nullptr, 0, rungs[i]);
        off += len;
    }
    const log_kv kv[] = {log_kv_u32("frames", count), log_kv_u64("samples", total),
                         log_kv_u32("ctrl_frames", (uint32_t)k)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_fzevra_ofdm", kv, sizeof kv / sizeof kv[0]);
    *out = buf;
    *out_count = total;
    return TX_RENDER_OK;
}

// Takes no lane: the burst goes to the active plan's primary slot, which must be the carriage
// slot. The outputs are cleared one by one so that each is reset even when the other pointer is
// null.
int tx_render_fm_emergency(const uint8_t *frames, size_t count, arena *a, float **out, size_t *out_count) {
    if (out) *out = nullptr;
    if (!out_count) return TX_RENDER_BAD_ARG;
    *out_count = 0;
    if (!frames || !a || !out || !fzevra_active()) return TX_RENDER_BAD_ARG;
    if (count < 1 || count > TX_FZEVRA_MAX_EMERGENCY) {
        log_emergency_failed(count, TX_RENDER_BAD_ARG);
        return TX_RENDER_BAD_ARG;
    }
    const int32_t lane = channel_plan_active()->primary_slot;
    const plan_slot *slot = carriage_slot(lane);
    if (!slot) return TX_RENDER_BAD_ARG;
    fzevra_render_params p, ep;
    tx_render_fzevra_params_for(&p, false);
    p.carrier_hz = slot->center_hz;
    p.lead_ms = (float)tx_render_fm_emergency_leader_ms();  // the slow-hearer lead never applies
    // ep is built from p, so the carrier and lead must be set before this call; sizing, rendering
    // and logging then all use ep.
    fzevra_emergency_carriage_params(&ep, &p);
    const arena_position mark = arena_mark(a);
    // Zeroed room for a full burst, so with one frame the other two blocks hold zeros and not old
    // arena contents.
    auto *bytes = static_cast<uint8_t *>(arena_calloc(a, TX_FZEVRA_MAX_EMERGENCY, FZEVRA_BLOCK_BYTES));
    // Sized for one block whatever count is, because up to three emergency frames share a single
    // codeword.
    const size_t len = fzevra_carriage_render_samples(1, &ep);
    auto *buf = bytes && len ? static_cast<float *>(std::malloc(len * sizeof(float))) : nullptr;
    if (!buf) {
        arena_reset_to(a, mark);
        return TX_RENDER_FAILED;
    }
    std::memcpy(bytes, frames, count * FZEVRA_BLOCK_BYTES);
    const size_t got = fzevra_carriage_render_emergency(bytes, count, &ep, buf, len, a);
    arena_reset_to(a, mark);
    if (got != len) {
        log_emergency_failed(count, TX_RENDER_FAILED);
        std::free(buf);
        return TX_RENDER_FAILED;
    }
    const size_t stride = fzevra_carriage_codeword_stride(&ep);
    for (size_t i = 0; i < count; i++)  // every frame rides the one codeword
        tx_render_narrate_frame((uint32_t)i, (uint32_t)count, "EMERG", lane, len - stride, stride, "",
                                nullptr, 0, -1);
    log_carriage((uint32_t)count, 1, len, ep.lead_ms, false, "emergency");
    *out = buf;
    *out_count = len;
    return TX_RENDER_OK;
}
