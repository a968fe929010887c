// Receiver core: creation with its templates and estimators, the block loop of the live and
// own-transmission feeds, the level measurement, the gap bookkeeping, the queries and the arming
// mailbox.
#include "daemon/receiver/receiver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/receiver/announce_combine.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/receiver/emergency_rx.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/ofdm.h"
#include "daemon/modem/preamble.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/receiver_internal.h"

const int32_t ANN_SLOT_CH[RX_ANN_DETECTORS] = {RX_LANE_ANNOUNCE_0, RX_LANE_ANNOUNCE_1, RX_LANE_ANNOUNCE_2,
                                               RX_LANE_BULK_ANN};

namespace {

constexpr double k_two_pi = 6.283185307179586;
constexpr float k_floor_start_db = -60.0f;
constexpr float k_emerg_cutoff_hz = 475.0f;
constexpr float k_emerg_shifts_hz[EMERG_TEMPLATES] = {-24.0f, -12.0f, 0.0f, 12.0f, 24.0f};
constexpr float k_ann_variants_hz[RX_ANN_VARIANTS] = {0.0f, 16.0f, -16.0f};
constexpr size_t k_fz_arena_bytes = size_t(1) << 20;
constexpr uint32_t k_fz_symbol_rate = 1200;
constexpr size_t k_fz_max_codewords = 6;
constexpr int32_t k_bulk_spacing_hz = 50;
constexpr int32_t k_bulk_carriers = 28;

// Payload samples after the sync, per lane.
constexpr uint64_t k_payload_samples[RX_LANES] = {119040, 8040, 8040, 8040, 71808, 8040};

// Level warnings.
constexpr float k_clip_dbfs = -3.0f;
constexpr float k_low_dbfs = -30.0f;
constexpr uint64_t k_level_warn_every_ms = 10000;
constexpr uint64_t k_heard_recently_ms = 30000;
constexpr float k_level_smooth = 0.9f;

// The audio detectors run on every block in this order.
// A detector whose window holds more new lags than a block beyond its template (announce: 4096
// samples for a sync of at most 1792; emergency: 15872 for 11520) may rest while the air carries
// nothing it follows, as long as the audio since its last pass and the next block stay within that
// span: every lag is still scanned once as the window slides, and each lag is learned by the
// threshold estimators once whatever the cadence.
struct rx_detector_row {
    const char *name;
    void (*run)(receiver *rx);
    uint64_t idle_span;  // samples of new lags a pass covers beyond the template; 0: every block
};
constexpr uint64_t k_ann_idle_span = RX_FFT - RX_ANN_TMPL_MAX - 64;
constexpr uint64_t k_emerg_idle_span = EMERG_WINDOW - EMERG_SYNC - EMERG_TAPS;
constexpr rx_detector_row k_detectors[] = {
    {.name = "emergency", .run = run_emergency_sync_detection, .idle_span = k_emerg_idle_span},
    {.name = "announce", .run = run_announce_sync_detection, .idle_span = k_ann_idle_span},
    {.name = "bulk", .run = run_bulk_sync_detection, .idle_span = 0},
    {.name = "fzevra_carriage", .run = run_fzevra_sync_detection, .idle_span = 0},
    {.name = "fzevra_ofdm", .run = run_fzevra_ofdm_sync_detection, .idle_span = 0},
};
static_assert(std::size(k_detectors) == RX_DETECTORS, "one last-pass mark per detector");
static_assert(2 * RX_BLOCK_MAX <= k_ann_idle_span && 2 * RX_BLOCK_MAX <= k_emerg_idle_span,
              "a detector that rests must still see every lag once");

float norm_of(const float *x, size_t n) {
    double e = 0.0;
    for (size_t i = 0; i < n; i++) e += double(x[i]) * double(x[i]);
    return float(std::sqrt(e));
}

float norm_of(const cf32 *x, size_t n) {
    double e = 0.0;
    for (size_t i = 0; i < n; i++) e += double(cf32_norm(x[i]));
    return float(std::sqrt(e));
}

// Conjugated bins 0..2048 of the 4096-point transform of x[n] (zero-padded), into spec.
void half_spectrum_conj(receiver *rx, const cf32 *x, size_t n, cf32 *spec) {
    std::fill(rx->analytic, rx->analytic + RX_FFT, cf32{0.0f, 0.0f});
    std::copy(x, x + std::min<size_t>(n, RX_FFT), rx->analytic);
    fft_radix2(rx->analytic, rx->fft_work, RX_FFT, false);
    for (size_t b = 0; b < RX_HALF_BINS; b++) spec[b] = cf32_conj(rx->fft_work[b]);
}

// 81-tap Hamming-windowed sinc low-pass at 475 Hz, taps summing to 1.
void build_emerg_taps(receiver *rx) {
    const double fs = rx->config.sample_rate;
    const int32_t mid = EMERG_TAPS / 2;
    double sum = 0.0;
    for (int32_t t = 0; t < int32_t(EMERG_TAPS); t++) {
        const double w = 0.54 - 0.46 * std::cos(k_two_pi * t / double(EMERG_TAPS - 1));
        const int32_t d = t - mid;
        const double h = d == 0 ? 2.0 * k_emerg_cutoff_hz / fs
                                : std::sin(k_two_pi * k_emerg_cutoff_hz * d / fs) / (M_PI * d);
        rx->emerg_taps[t] = float(h * w);
        sum += double(rx->emerg_taps[t]);
    }
    for (float &tap : rx->emerg_taps) tap = float(double(tap) / sum);
}

bool build_emerg_templates(receiver *rx) {
    build_emerg_taps(rx);
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        float *full = rx->emerg_full[j];
        const size_t got =
            emergency_sync_generate_shifted(full, EMERG_SYNC, rx->config.sample_rate, k_emerg_shifts_hz[j]);
        if (got != EMERG_SYNC) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL,
                      "Receiver: emergency template generation failed (got %zu, want %d)", got, int(EMERG_SYNC));
            return false;
        }
        for (size_t k = 0; k < EMERG_DEC_TAPS; k++) {
            float v = 0.0f;
            for (size_t t = 0; t < EMERG_TAPS; t++) v += rx->emerg_taps[t] * full[EMERG_DECIM * k + t];
            rx->emerg_dec[j][k] = v;
        }
        rx->emerg_norm[j] = norm_of(rx->emerg_dec[j], EMERG_DEC_TAPS);
        rx->emerg_full_norm[j] = norm_of(full, EMERG_SYNC);
        rx->emerg_shift[j] = k_emerg_shifts_hz[j];
    }
    return true;
}

bool build_announce_templates(receiver *rx) {
    const channel_plan *fdm = channel_plan_by_profile(0);
    const double fs = rx->config.sample_rate;
    for (size_t k = 0; k < RX_ANN_DETECTORS; k++) {
        const float centre = fdm->slots[ANN_SLOT_CH[k]].center_hz;
        const size_t len = psk_sync_generate(centre, rx->ann_tmpl[k], RX_ANN_TMPL_MAX);
        if (len == 0) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: announce template generation failed for ch=%s",
                      rx_lane_name(ANN_SLOT_CH[k]));
            return false;
        }
        rx->ann_len[k] = len;
        rx->ann_norm[k] = norm_of(rx->ann_tmpl[k], len);
        rx->ann_split[k] = psk_sync_split(rx->ann_tmpl[k], len);
        static cf32 shifted[RX_ANN_TMPL_MAX];  // creation runs once at a time (daemon start-up)
        for (size_t v = 0; v < RX_ANN_VARIANTS; v++) {
            for (size_t half = 0; half < 2; half++) {
                const size_t lo = half == 0 ? 0 : rx->ann_split[k];
                const size_t hi = half == 0 ? rx->ann_split[k] : len;
                for (size_t n = 0; n < len; n++) {
                    if (n < lo || n >= hi) {
                        shifted[n] = {0.0f, 0.0f};
                        continue;
                    }
                    const double a = k_two_pi * k_ann_variants_hz[v] * double(n) / fs;
                    shifted[n] = cf32_mul(rx->ann_tmpl[k][n], cf32{float(std::cos(a)), float(std::sin(a))});
                }
                half_spectrum_conj(rx, shifted, len, rx->ann_spec[k][v][half]);
            }
        }
    }
    return true;
}

bool build_fzevra_templates(receiver *rx) {
    const channel_plan *fz = channel_plan_by_profile(1);
    rx->fz_params = {rx->config.sample_rate, float(k_fz_symbol_rate), fz->slots[1].center_hz, 0.0f};
    rx->fz_arena = arena_create(k_fz_arena_bytes);
    const size_t len = fzevra_sync_generate(&rx->fz_params, rx->fz_tmpl, RX_FZ_TMPL_MAX);
    if (len < 1 || len > RX_FFT - 1 || !rx->fz_arena) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: fzevra sync template generation failed (%zu)", len);
        return false;
    }
    rx->fz_len = len;
    rx->fz_norm = norm_of(rx->fz_tmpl, len);
    half_spectrum_conj(rx, rx->fz_tmpl, len, rx->fz_spec);
    rx->fz_stride = fzevra_carriage_codeword_stride(&rx->fz_params);
    rx->fz_longest_span = fzevra_carriage_payload_offset(&rx->fz_params) + k_fz_max_codewords * rx->fz_stride;
    if (rx->fz_longest_span == 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: fzevra carriage geometry failed");
        return false;
    }
    fzevra_ofdm_params op;
    fzevra_ofdm_params_default(&op, 0.0f);
    const size_t olen = fzevra_ofdm_preamble_generate(&op, rx->fz_ofdm_tmpl, RX_FZ_OFDM_TMPL_MAX, rx->fz_arena);
    arena_reset(rx->fz_arena);
    if (olen < 1 || olen > RX_FZ_OFDM_TMPL_MAX) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: fzevra OFDM preamble generation failed (%zu)", olen);
        return false;
    }
    rx->fz_ofdm_len = olen;
    rx->fz_ofdm_norm = norm_of(rx->fz_ofdm_tmpl, olen);
    half_spectrum_conj(rx, rx->fz_ofdm_tmpl, olen, rx->fz_ofdm_spec);
    rx->fz_ofdm_stride = fzevra_ofdm_frame_stride(&op);
    return true;
}

bool build_bulk_template(receiver *rx) {
    rx->bulk_ofdm = ofdm_params_init(rx->config.sample_rate, float(k_bulk_spacing_hz), k_bulk_carriers, nullptr);
    const uint64_t sc = rx->bulk_ofdm.fft_len + rx->bulk_ofdm.cp_len;
    if (sc != RX_BULK_PRE) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: SC preamble size %zu != hard-coded %d", size_t(sc),
                  int(RX_BULK_PRE));
        return false;
    }
    const size_t got = preamble_generate_complete(RX_LANE_BULK, rx->bulk_pre, RX_BULK_PRE);
    if (got != RX_BULK_PRE) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: bulk preamble generation failed (got %zu, want %d)", got,
                  int(RX_BULK_PRE));
        return false;
    }
    rx->bulk_pre_len = got;
    return true;
}

struct cfar_row {
    cfar_estimator *est;
    uint64_t capacity;
    float sigmas, floor_factor, deviation_factor;
    uint64_t min_count;
    const char *error;
};

bool alloc_cfar(cfar_estimator *e, uint64_t capacity, float sigmas, float floor_factor, float deviation,
                uint64_t min_count) {
    auto *values = static_cast<float *>(std::calloc(capacity, sizeof(float)));
    if (!values) return false;
    cfar_init(e, values, capacity, sigmas, floor_factor, deviation, min_count);
    return true;
}

bool build_cfar(receiver *rx) {
    // The five template estimators and the out-of-band one share one allocation of 6144 values.
    constexpr uint64_t k_emerg_hist = 1024;
    auto *emerg = static_cast<float *>(std::calloc(k_emerg_hist * (EMERG_TEMPLATES + 1), sizeof(float)));
    if (!emerg) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: CFAR emerg alloc failed");
        return false;
    }
    for (size_t j = 0; j < EMERG_TEMPLATES; j++)
        cfar_init(&rx->emerg_cfar[j], emerg + j * k_emerg_hist, k_emerg_hist, 5.0f, 14.0f, 1.2533f, 512);
    cfar_init(&rx->emerg_oob_cfar, emerg + EMERG_TEMPLATES * k_emerg_hist, k_emerg_hist, 1.0f, 0.0f, 1.0f, 512);
    for (size_t k = 0; k < RX_ANN_DETECTORS; k++) {
        if (!alloc_cfar(&rx->ann_cfar[k], 4096, 4.0f, 42.0f, 0.7979f, 0)) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: CFAR announce[%d] alloc failed", int(k));
            return false;
        }
    }
    if (!alloc_cfar(&rx->bulk_cfar, 256, 5.0f, 16.0f, 0.7979f, 0)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: CFAR bulk alloc failed");
        return false;
    }
    const float fz_floor = 4.0f * std::sqrt(float(rx->fz_len) / rx->config.sample_rate * float(k_fz_symbol_rate));
    if (!alloc_cfar(&rx->fz_cfar, 4096, 7.0f, fz_floor, 0.7979f, 0)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: CFAR fzevra alloc failed");
        return false;
    }
    const float fz_ofdm_floor = 4.0f * std::sqrt(float(rx->fz_ofdm_len) * 0.19607843f);
    if (!alloc_cfar(&rx->fz_ofdm_cfar, 4096, 7.0f, fz_ofdm_floor, 0.7979f, 0)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: CFAR fzevra OFDM alloc failed");
        return false;
    }
    return true;
}

void free_parts(receiver *rx) {
    lair_table_free(rx);
    std::free(rx->emerg_cfar[0].values);
    for (cfar_estimator &e : rx->ann_cfar) std::free(e.values);
    std::free(rx->bulk_cfar.values);
    std::free(rx->fz_cfar.values);
    std::free(rx->fz_ofdm_cfar.values);
    arena_destroy(rx->fz_arena);
    anncomb_destroy(rx->ann_comb);
    delete rx;
}

// ---- arming mailbox ----

void apply_bulk_arm(receiver *rx, const rx_arming &a) {
    if (rx->config.bulk_armed_only) {
        rx->bulk_search_floor_db = rx->bulk_floor_set ? rx->bulk_floor_db - 1.047f : rx->ann_floor_db;
        rx->bulk_search_floor_set = true;
    }
    rx->grid_origin = a.origin;
    rx->grid_mix_hz = std::fabs(a.grid.freq_offset_hz) >= 5.0f ? a.grid.freq_offset_hz : 0.0f;
    rx->grid = a.grid;
    rx->grid_provisional = a.provisional;
    rx->frame0_found = false;
    rx->lookback_state = 0;
    rx->bulk_armed = true;
    rx->grid_count = a.grid.run_length;
}

// Takes the event loop's arming requests whole, at the start of a block.
void drain_arming(receiver *rx) {
    if (!rx->arm_waiting.load(std::memory_order_acquire)) return;
    rx_arming a;
    {
        std::lock_guard<std::mutex> hold(rx->arm_lock);
        a = rx->arm_box;
        rx->arm_box = rx_arming{};
        rx->arm_waiting.store(false, std::memory_order_relaxed);
    }
    if (a.bulk_set) {
        if (a.bulk_arm) {
            apply_bulk_arm(rx, a);
        } else {
            rx->bulk_armed = false;
            rx->grid_mix_hz = 0.0f;
        }
    }
    if (a.emerg_set) {
        rx->emerg_next_armed = true;
        rx->emerg_next_lo = a.emerg_sync + EMERG_BURST;
        rx->emerg_next_hi = a.emerg_sync + uint64_t(a.emerg_frames) * EMERG_BURST;
        rx->emerg_next_hz = a.emerg_hz;
    }
    if (a.rate_set) rx->expected_bulk_rate = a.rate;
    if (a.expect_set) {
        rx->emerg_expect_until = a.expect_until;
        rx->emerg_expect_hz = a.expect_hz;
    }
    if (a.pass_set) {
        // A frame found by its own sync identified the call: the frames of its pass before it are
        // still in the ring, and their copies go to the combiner as the later ones do (the blind
        // search, which would have taken them, rests while the call's next pass is awaited).
        if (a.pass_index > 0) emerg_pin_pass(rx, a.pass_sync, a.pass_index, a.pass_hz, false);
        emerg_pass_arm(rx, a.pass_sync, a.pass_frames, a.pass_hz, a.pass_gap_lo_ms, a.pass_gap_hi_ms);
    }
}

template <typename Fill>
void post_arming(receiver *rx, Fill fill) {
    std::lock_guard<std::mutex> hold(rx->arm_lock);
    fill(rx->arm_box);
    rx->arm_waiting.store(true, std::memory_order_release);
}

// ---- levels ----

float db20(float amplitude) { return 20.0f * std::log10(amplitude + 1e-10f); }

void check_signal_levels(receiver *rx, const float *x, size_t n, bool own) {
    double sq = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < n; i++) {
        sq += double(x[i]) * double(x[i]);
        peak = std::max(peak, std::fabs(x[i]));
    }
    const float rms = float(std::sqrt(sq / double(n)));
    if (rx->squelch_reseed.exchange(false)) {
        const fm_squelch old = rx->squelch;
        fm_squelch_init_with(&rx->squelch, old.run_need, old.margin_db, old.hold_bound, old.floor_bound);
        rx->squelch.open_warned = old.open_warned;
    }
    const bool gated = channel_plan_profile() == 1 && !rx->squelch_ungated.load(std::memory_order_relaxed);
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    const bool busy = fm_squelch_block(&rx->squelch, head, n, db20(rms), peak != 0.0f && !own, gated);
    rx->squelch_busy.store(busy, std::memory_order_relaxed);
    rx->squelch_open.store(rx->squelch.open, std::memory_order_relaxed);

    rx->level_rms = k_level_smooth * rx->level_rms + (1.0f - k_level_smooth) * rms;
    rx->level_peak = k_level_smooth * rx->level_peak + (1.0f - k_level_smooth) * peak;
    const uint64_t now = platform_time_ms();
    const float peak_db = db20(rx->level_peak);
    if (peak_db > k_clip_dbfs && now - rx->level_warn_ms > k_level_warn_every_ms) {
        rx_level_event_send(rx, 1, int32_t(RX_LANES), peak_db);
        rx->level_warn_ms = now;
    }
    bool heard = false;
    for (const rx_lane_state &lane : rx->lanes)
        if (lane.last_detect_ms != 0 && now - lane.last_detect_ms < k_heard_recently_ms) heard = true;
    if (!heard) return;
    const float rms_db = db20(rx->level_rms);
    if (rms_db < k_low_dbfs && now - rx->level_warn_ms > k_level_warn_every_ms) {
        rx_level_event_send(rx, 2, int32_t(RX_LANES), rms_db);
        rx->level_warn_ms = now;
    }
}

// ---- the block loop ----

void write_ring(receiver *rx, const float *x, size_t n) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    const size_t at = size_t(head % RX_RING_SAMPLES);
    const size_t first = std::min(n, size_t(RX_RING_SAMPLES) - at);
    std::memcpy(rx->ring + at, x, first * sizeof(float));
    if (first < n) std::memcpy(rx->ring, x + first, (n - first) * sizeof(float));
    rx->head.store(head + n, std::memory_order_release);
}

// Exact silence for longer than any detector looks back leaves them nothing to find; they rest
// while nothing they serve waits (a candidate, a pin, an armed bulk grid, a look-again), and start
// again with the first sample that is not zero, whose window then holds all of the new signal.
constexpr uint64_t k_quiet_after = 2 * EMERG_WINDOW;

void count_zeros(receiver *rx, const float *x, size_t n) {
    size_t tail = 0;
    while (tail < n && x[n - 1 - tail] == 0.0f) tail++;
    rx->zero_run = tail == n ? rx->zero_run + n : tail;
}

// Nothing is being followed: no detection pending, no bulk or emergency expectation, no look-again.
bool nothing_followed(const receiver *rx) {
    if (rx->bulk_armed || rx->emerg_next_armed || rx->emerg_pinning || rx->emerg_repin_request ||
        receiver_any_pending(rx))
        return false;
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++)
        for (size_t i = 0; i < RX_LOOK_AGAIN; i++)
            if (rx->look_again_list[k][i] != 0 || rx->look_beside_list[k][i] != 0 ||
                rx->look_again_inbox[k][i].load(std::memory_order_relaxed) != 0)
                return false;
    return true;
}

bool detectors_may_rest(const receiver *rx) { return rx->zero_run >= k_quiet_after && nothing_followed(rx); }

void process_block(receiver *rx, const float *x, size_t n, bool own) {
    drain_arming(rx);
    const uint64_t before = rx->head.load(std::memory_order_relaxed);
    write_ring(rx, x, n);
    if (own) {
        if (!rx->in_gap) {
            rx->in_gap = true;
            rx->gap_start.store(before, std::memory_order_relaxed);
        }
        rx->own_tx_end = before + n;
    } else if (rx->in_gap) {
        rx->in_gap = false;
        rx->gap_end.store(before, std::memory_order_relaxed);
        rx->gap_count.fetch_add(1, std::memory_order_release);
    }
    for (int32_t lane = 0; lane < int32_t(RX_LANES); lane++) try_dispatch_pending(rx, lane);
    emerg_try_dispatch(rx);
    if (rx->logical.load(std::memory_order_relaxed)) {
        if (!own) lair_bulk_pass(rx);
        return;
    }
    count_zeros(rx, x, n);
    if (detectors_may_rest(rx)) {
        rx->quiet_blocks++;
    } else {
        // On noise with nothing followed, the wide-window detectors take a block only when resting
        // over the next one too could leave lags unscanned.
        const bool idle = nothing_followed(rx);
        const uint64_t head = rx->head.load(std::memory_order_relaxed);
        for (size_t i = 0; i < std::size(k_detectors); i++) {
            const rx_detector_row &row = k_detectors[i];
            if (idle && row.idle_span && head - rx->detector_pass_head[i] + RX_BLOCK_MAX <= row.idle_span) {
                rx->detector_rested[i]++;
                continue;
            }
            row.run(rx);
            rx->detector_pass_head[i] = head;
        }
    }
    check_signal_levels(rx, x, n, own);
}

void feed_blocks(receiver *rx, const float *x, size_t count, bool own) {
    for (size_t off = 0; off < count; off += RX_BLOCK_MAX)
        process_block(rx, x + off, std::min<size_t>(RX_BLOCK_MAX, count - off), own);
}

bool pending_counted(const receiver *rx, int32_t lane) {
    if (!rx->lanes[lane].pending.load(std::memory_order_relaxed)) return false;
    if (lane == RX_LANE_BULK) return true;
    const int32_t k = rx_ann_detector(lane);
    return k >= 0 && !rx->saturated[k].load(std::memory_order_relaxed);
}

}  // namespace

// ---- shared helpers ----

int32_t rx_ann_detector(int32_t lane) {
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++)
        if (ANN_SLOT_CH[k] == lane) return k;
    return -1;
}

float rx_dot(const float *a, const float *b, size_t n) {
    float acc[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t l = 0; l < 8; l++) acc[l] += a[i + l] * b[i + l];
    float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (; i < n; i++) sum += a[i] * b[i];
    return sum;
}

bool rx_is_announce_lane(int32_t lane) { return rx_ann_detector(lane) >= 0; }

uint64_t rx_payload_samples(const receiver *rx, int32_t lane) {
    if (lane < 0 || lane >= int32_t(RX_LANES)) return 0;
    const plan_slot *slot = channel_plan_slot(lane);
    if (lane == RX_LANE_ANNOUNCE_0 && slot && slot->enabled && slot->waveform == SLOT_WAVEFORM_FZEVRA)
        return rx->fz_longest_span;
    if (lane == RX_LANE_BULK && slot && slot->enabled && channel_plan_profile() == 1 && rx->fz_ofdm_stride)
        return rx->fz_ofdm_stride;
    return k_payload_samples[lane];
}

bool rx_ring_copy(const receiver *rx, uint64_t start, uint64_t count, float *out) {
    const uint64_t head = rx->head.load(std::memory_order_acquire);
    if (count < 1 || count > RX_RING_SAMPLES || start > head || head - start < count || head - start > RX_RING_SAMPLES)
        return false;
    const size_t at = size_t(start % RX_RING_SAMPLES);
    const size_t first = size_t(std::min<uint64_t>(count, RX_RING_SAMPLES - at));
    std::memcpy(out, rx->ring + at, first * sizeof(float));
    if (first < count) std::memcpy(out + first, rx->ring, size_t(count - first) * sizeof(float));
    return true;
}

void rx_level_event_send(receiver *rx, int32_t kind, int32_t lane, float value) {
    if (!rx->config.on_level_event) return;
    const rx_level_event ev{kind, lane, value};
    rx->config.on_level_event(&ev, rx->config.user);
}

// ---- creation ----

receiver *receiver_create(const receiver_config *config) {
    if (!config || !(config->sample_rate > 0.0f)) return nullptr;
    auto *rx = new (std::nothrow) receiver();
    if (!rx) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Receiver: allocation failed");
        return nullptr;
    }
    rx->config = *config;
    for (size_t b = 0; b < RX_FFT; b++) rx->hann[b] = float(0.5 * (1.0 - std::cos(k_two_pi * double(b) / double(RX_FFT))));
    rx->emerg_floor_db = k_floor_start_db;
    rx->ann_floor_db = k_floor_start_db;
    rx->bulk_search_floor_db = k_floor_start_db;
    rx->frame0_found = false;
    rx->expected_bulk_rate = 0;
    rx->ann_comb = anncomb_create();
    if (!build_emerg_templates(rx) || !build_announce_templates(rx) || !build_fzevra_templates(rx) ||
        !build_bulk_template(rx) || !build_cfar(rx)) {
        free_parts(rx);
        return nullptr;
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Receiver created (sample_rate=%.0f Hz, %d channels, ring=%zu samples)",
              double(rx->config.sample_rate), int(RX_LANES), size_t(RX_RING_SAMPLES));
    fm_squelch_init(&rx->squelch, rx->fz_stride, rx->config.sample_rate);
    return rx;
}

void receiver_destroy(receiver *rx) {
    if (!rx) return;
    free_parts(rx);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Receiver destroyed");
}

// ---- feeding ----

int receiver_feed(receiver *rx, const float *samples, size_t count) {
    if (!rx) return 0;
    if (!samples || count == 0) return 1;
    feed_blocks(rx, samples, count, false);
    return 0;
}

void receiver_feed_gap(receiver *rx, const float *samples, size_t count) {
    if (!rx || !samples || count == 0) return;
    feed_blocks(rx, samples, count, true);
}

void receiver_reset_pending(receiver *rx) {
    if (!rx) return;
    for (rx_lane_state &lane : rx->lanes) lane.pending.store(false, std::memory_order_relaxed);
    if (rx->emerg_pinning && !rx->emerg_repin_request) {
        uint64_t c = rx->emerg_last_pin + EMERG_BURST;
        for (const emerg_cand &cand : rx->emerg_cands)
            if (cand.used.load(std::memory_order_relaxed) && cand.pinned && cand.sync == rx->emerg_last_pin)
                c = rx->emerg_last_pin;
        if (rx->emerg_pin_until < c) {
            rx->emerg_pinning = false;
        } else {
            rx->emerg_repin_at = c;
            rx->emerg_repin_request = true;
        }
    }
    for (emerg_cand &cand : rx->emerg_cands) cand.used.store(false, std::memory_order_relaxed);
}

// ---- queries ----

uint64_t receiver_capture_head_abs(const receiver *rx) {
    return rx ? rx->head.load(std::memory_order_acquire) : 0;
}

bool receiver_copy_span(const receiver *rx, uint64_t start, size_t count, float *out) {
    return rx && out && rx_ring_copy(rx, start, count, out);
}

uint32_t receiver_own_gap_peek(const receiver *rx, uint64_t *start, uint64_t *end) {
    if (!rx) return 0;
    const uint32_t n = rx->gap_count.load(std::memory_order_acquire);
    if (n == 0) return 0;
    if (start) *start = rx->gap_start.load(std::memory_order_relaxed);
    if (end) *end = rx->gap_end.load(std::memory_order_relaxed);
    return n;
}

bool receiver_data_pending(const receiver *rx) {
    if (!rx) return false;
    for (int32_t lane = 1; lane < int32_t(RX_LANES); lane++)
        if (pending_counted(rx, lane)) return true;
    return false;
}

uint64_t receiver_data_pending_newest_sync(const receiver *rx) {
    uint64_t newest = 0;
    if (!rx) return 0;
    for (int32_t lane = 1; lane < int32_t(RX_LANES); lane++)
        if (pending_counted(rx, lane)) newest = std::max(newest, rx->lanes[lane].sync_abs.load(std::memory_order_relaxed));
    return newest;
}

bool receiver_data_pending_upto(const receiver *rx, uint64_t position) {
    if (!rx) return false;
    for (int32_t lane = 1; lane < int32_t(RX_LANES); lane++)
        if (pending_counted(rx, lane) && rx->lanes[lane].sync_abs.load(std::memory_order_relaxed) <= position)
            return true;
    return false;
}

bool receiver_any_pending(const receiver *rx) {
    if (!rx) return false;
    for (const rx_lane_state &lane : rx->lanes)
        if (lane.pending.load(std::memory_order_relaxed)) return true;
    for (const emerg_cand &cand : rx->emerg_cands)
        if (cand.used.load(std::memory_order_relaxed)) return true;
    return false;
}

bool receiver_lane_saturated(const receiver *rx, int32_t lane, uint32_t *fails) {
    const int32_t k = rx ? rx_ann_detector(lane) : -1;
    if (k < 0) {
        if (fails) *fails = 0;
        return false;
    }
    if (fails) *fails = rx->sat_fails[k].load(std::memory_order_relaxed);
    return rx->saturated[k].load(std::memory_order_relaxed);
}

void receiver_take_cpu_counts(receiver *rx, uint64_t *dispatches, uint64_t *look_agains,
                              uint64_t *look_again_cpu_us) {
    if (dispatches) *dispatches = rx ? rx->dispatches.exchange(0) : 0;
    if (look_agains) *look_agains = rx ? rx->look_agains.exchange(0) : 0;
    if (look_again_cpu_us) *look_again_cpu_us = rx ? rx->look_again_cpu_us.exchange(0) : 0;
}

void receiver_get_metrics(const receiver *rx, rx_lane_metrics out[6]) {
    if (!rx || !out) return;
    for (int32_t lane = 0; lane < int32_t(RX_LANES); lane++) {
        const rx_lane_state &l = rx->lanes[lane];
        out[lane] = {lane, l.last_offset_hz, l.last_score, l.dispatched, l.last_detect_ms};
    }
}

bool receiver_fm_squelch_busy(const receiver *rx) {
    return rx && rx->squelch_busy.load(std::memory_order_relaxed);
}

bool receiver_fm_squelch_open(const receiver *rx) {
    return rx && rx->squelch_open.load(std::memory_order_relaxed);
}

void receiver_fm_squelch_reseed(receiver *rx) {
    if (rx) rx->squelch_reseed.store(true, std::memory_order_relaxed);
}

void receiver_fm_squelch_set_ungated(receiver *rx, bool ungated) {
    if (rx) rx->squelch_ungated.store(ungated, std::memory_order_relaxed);
}

// ---- decode statistics ----

void receiver_count_start(receiver *rx, int32_t lane, bool ok) {
    if (!rx || lane < 0 || lane >= int32_t(RX_LANES)) return;
    (ok ? rx->decoded : rx->false_starts)[lane].fetch_add(1, std::memory_order_relaxed);
}

void receiver_note_emergency(receiver *rx, bool decoded) {
    if (rx) emergency_rx_count(rx->config.emergency_counts, decoded);
}

void receiver_note_decode_result(receiver *rx, int32_t lane, uint64_t sync, bool ok) {
    if (!rx || lane < 0 || lane >= int32_t(RX_LANES)) return;
    receiver_count_start(rx, lane, ok);
    if (lane == RX_LANE_EMERGENCY) receiver_note_emergency(rx, ok);
    const int32_t k = rx_ann_detector(lane);
    if (k < 0 || sync == 0) return;
    if (ok) {
        const uint32_t at = rx->ann_ok_count[k].fetch_add(1, std::memory_order_relaxed);
        rx->ann_ok[k][at % RX_HIST].store(sync, std::memory_order_relaxed);
        return;
    }
    const uint32_t at = rx->ann_fail_count[k].fetch_add(1, std::memory_order_relaxed);
    rx->ann_fail[k][at % RX_HIST].store(sync, std::memory_order_relaxed);
    for (std::atomic<uint64_t> &slot : rx->look_again_inbox[k]) {
        uint64_t empty = 0;
        if (slot.compare_exchange_strong(empty, sync)) return;
    }
}

uint64_t receiver_decoded_count(const receiver *rx, int32_t lane) {
    return rx && lane >= 0 && lane < int32_t(RX_LANES) ? rx->decoded[lane].load() : 0;
}

uint64_t receiver_false_start_count(const receiver *rx, int32_t lane) {
    return rx && lane >= 0 && lane < int32_t(RX_LANES) ? rx->false_starts[lane].load() : 0;
}

// ---- arming ----

void receiver_arm_bulk_grid(receiver *rx, uint64_t origin, const bulk_arm_grid *grid, bool provisional) {
    if (!rx || !grid || grid->run_length < 1 || grid->run_length > BULK_MAX_FRAMES) return;
    post_arming(rx, [&](rx_arming &a) {
        a.bulk_set = true;
        a.bulk_arm = true;
        a.origin = origin;
        a.grid = *grid;
        a.provisional = provisional;
    });
}

int receiver_arm_bulk(receiver *rx, uint64_t origin, int32_t frames, int64_t frame_length, int32_t rung,
                      int32_t first_frame, bool provisional) {
    if (!rx || frames <= 0 || frame_length <= 0) return -1;
    int64_t lengths[BULK_TOP_RUNG + 1];
    std::fill(std::begin(lengths), std::end(lengths), frame_length);
    bulk_arm_grid grid;
    if (!bulk_arm_grid_build(&grid, rung, frames, BULK_TOP_RUNG, first_frame, frames - first_frame, lengths))
        return -1;
    receiver_arm_bulk_grid(rx, origin, &grid, provisional);
    return 0;
}

void receiver_disarm_bulk(receiver *rx) {
    if (!rx) return;
    post_arming(rx, [](rx_arming &a) {
        a.bulk_set = true;
        a.bulk_arm = false;
    });
}

void receiver_arm_emergency_next(receiver *rx, uint64_t sync, float hz, uint32_t frames) {
    if (!rx || frames == 0) return;
    post_arming(rx, [&](rx_arming &a) {
        a.emerg_set = true;
        a.emerg_sync = sync;
        a.emerg_hz = hz;
        a.emerg_frames = frames;
    });
}

void receiver_expect_emergency(receiver *rx, uint64_t sync, float hz) {
    if (!rx) return;
    post_arming(rx, [&](rx_arming &a) {
        a.expect_set = true;
        a.expect_until = sync + uint64_t(EMERG_EXPECT_SAMPLES);
        a.expect_hz = hz;
    });
}

void receiver_expect_emergency_pass(receiver *rx, uint64_t sync, uint32_t index, uint32_t frames, float hz,
                                    uint32_t gap_lo_ms, uint32_t gap_hi_ms) {
    const uint64_t back = uint64_t(index) * EMERG_BURST;
    if (!rx || frames == 0 || frames > EMERG_PASS_MAX_FRAMES || index >= frames || gap_hi_ms < gap_lo_ms ||
        sync < back)
        return;
    post_arming(rx, [&](rx_arming &a) {
        a.pass_set = true;
        a.pass_sync = sync - back;
        a.pass_frames = frames;
        a.pass_index = index;
        a.pass_hz = hz;
        a.pass_gap_lo_ms = gap_lo_ms;
        a.pass_gap_hi_ms = gap_hi_ms;
    });
}

void receiver_set_expected_bulk_rate(receiver *rx, int32_t rung) {
    if (!rx) return;
    post_arming(rx, [&](rx_arming &a) {
        a.rate_set = true;
        a.rate = rung;
    });
}
