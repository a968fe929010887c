/*
 * Builds a tune burst as one float buffer: an announce lead, a silent guard, then a single tone or
 * a sweep. Both public renders pack their tone section and pass it to one shared builder, which
 * clears the outputs, picks the lead by channel-plan profile, fills the tones and reports the
 * offsets. The sweep size functions serve the validity check, the allocation and the tone
 * placement, so they have to agree. The arena holds only intermediate work, while the returned
 * buffer comes from the heap and belongs to the caller.
 */
#include "daemon/tx/tx_tune.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/tx_fzevra.h"

namespace {

constexpr int32_t kProfileFzevra = 1;
constexpr double kSampleRate = 12000.0;
constexpr size_t kSamplesPerMs = 12;
constexpr int32_t kTuneSlot = 4;
constexpr float kMinToneHz = 50.0f, kMaxToneHz = 3500.0f;
constexpr uint32_t kMinToneMs = 200, kMaxToneMs = 5000, kMaxGapMs = 5000;
constexpr long double kTwoPiL = 6.283185307179586476925286766559L;

bool lane_ok(int32_t lane) {
    return lane == RX_LANE_ANNOUNCE_0 || lane == RX_LANE_ANNOUNCE_1 || lane == RX_LANE_ANNOUNCE_2 ||
           lane == RX_LANE_BULK_ANN;
}

// n samples of a full-scale tone at hz, its phase starting at 0; the fraction of cycles is taken in
// extended precision so a 30 s tone keeps its frequency to the last sample.
void tone(float *out, size_t n, double hz) {
    // The phase is computed afresh from j, so rounding does not build up: at 1500 Hz, sample 8 is
    // exactly one cycle and its fraction is 0 again. A cosine begins at full scale, which is why
    // callers ramp the start.
    for (size_t j = 0; j < n; j++) {
        long double cycles = (long double)j * (long double)hz / (long double)kSampleRate;
        long double frac = cycles - std::floor(cycles);
        out[j] = (float)std::cos((double)(kTwoPiL * frac));
    }
}

// The tone section: one tone, or a sweep's tones at their steps with both ramps and silent gaps.
struct tone_section {
    // Borrowed from the caller and read only while the burst is built.
    const tx_tune_sweep *sweep;  // null: a single tone
    size_t samples;
};

// A single tone gets its end ramp here only on request, because the announce path fades the end of
// the whole buffer afterwards and would otherwise fade it twice.
void fill_section(const tone_section &s, float *out, bool ramp_single_end) {
    if (!s.sweep) {
        tone(out, s.samples, tx_render_tune_tone_hz());
        tx_render_ramp_start(out, s.samples);
        if (ramp_single_end) tx_render_ramp_end(out, s.samples);
        return;
    }
    // The gaps are never written later, so this clearing is what makes them silent. The last tone
    // starts at (tone_count - 1) steps and ends exactly at s.samples.
    std::memset(out, 0, s.samples * sizeof(float));
    const size_t len = tx_tune_sweep_tone_samples(s.sweep), step = tx_tune_sweep_step_samples(s.sweep);
    for (uint32_t i = 0; i < s.sweep->tone_count; i++) {
        float *t = out + i * step;
        tone(t, len, s.sweep->tone_hz[i]);
        tx_render_ramp_start(t, len);
        tx_render_ramp_end(t, len);
    }
}

// Clears whichever outputs exist and tells whether the two required ones do; layout may be null.
bool begin_out(float **out, size_t *count, tx_tune_layout *layout) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (layout) *layout = tx_tune_layout{};
    return out && count;
}

int tune_burst(const uint8_t *frame, int32_t lane, const tone_section &s, arena *a, float **out,
               size_t *out_count, tx_tune_layout *layout) {
    // begin_out stands first so that the outputs are cleared even when a later argument is
    // refused.
    if (!begin_out(out, out_count, layout) || !frame || !a || s.samples == 0 || !lane_ok(lane))
        return TX_RENDER_BAD_ARG;
    const bool fzevra = channel_plan_profile() == kProfileFzevra;
    float *buf = nullptr;
    size_t lead = 0;
    if (fzevra) {
        // The one-frame carriage narrates its frame itself; the carriage shapes its own lead and tail.
        float *chain = nullptr;
        const int rc = render_fzevra_chain_one(lane, frame, a, &chain, &lead);
        if (rc != TX_RENDER_OK) return rc;
        buf =
            static_cast<float *>(std::realloc(chain, (lead + TX_GUARD_SAMPLES + s.samples) * sizeof(float)));
        // A failed realloc leaves the old block allocated, so the chain still has to be freed
        // here.
        if (!buf) {
            std::free(chain);
            return TX_RENDER_FAILED;
        }
    } else {
        const arena_position mark = arena_mark(a);
        const float *f = tx_render_announce_frame(lane, frame, a);
        if (!f) {
            arena_reset_to(a, mark);
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "tx_render_tune: announce modulation failed");
            return TX_RENDER_FAILED;
        }
        lead = TX_ANN_FRAME_SAMPLES;
        buf = static_cast<float *>(std::malloc((lead + TX_GUARD_SAMPLES + s.samples) * sizeof(float)));
        if (buf) std::memcpy(buf, f, lead * sizeof(float));
        // The frame lives in the arena, so the copy comes before this reset; the arena goes back
        // to its mark even when malloc failed.
        arena_reset_to(a, mark);
        if (!buf) return TX_RENDER_FAILED;
    }
    const size_t tone_start = lead + TX_GUARD_SAMPLES, total = tone_start + s.samples;
    // Neither malloc nor realloc clears the new space, so the guard has to be zeroed.
    std::memset(buf + lead, 0, TX_GUARD_SAMPLES * sizeof(float));
    fill_section(s, buf + tone_start, fzevra);
    if (!fzevra) {
        // Both ramps are applied only if they fit without overlapping.
        if (total >= 2 * TX_RAMP_SAMPLES) {
            tx_render_ramp_start(buf, total);
            tx_render_ramp_end(buf, total);
        }
        tx_render_narrate_frame(0, 2, announce_frame_name(frame[0]), lane, 0, lead, "", frame, TX_AIR_LEN,
                                -1);
    }
    tx_render_narrate_frame(1, 2, "TUNE", RX_LANE_BULK, tone_start, s.samples, "", nullptr, 0, -1);
    if (layout)
        *layout = tx_tune_layout{.lead_end = lead, .tone_start = tone_start, .tone_samples = s.samples};
    *out = buf;
    *out_count = total;
    return TX_RENDER_OK;
}

}  // namespace

bool tx_tune_sweep_valid(const tx_tune_sweep *sweep) {
    if (!sweep || sweep->tone_count < 1 || sweep->tone_count > TX_TUNE_MAX_TONES) return false;
    for (uint32_t i = 0; i < sweep->tone_count; i++) {
        const float f = sweep->tone_hz[i];
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(f >= kMinToneHz && f <= kMaxToneHz)) return false;
    }
    if (sweep->tone_ms < kMinToneMs || sweep->tone_ms > kMaxToneMs || sweep->gap_ms > kMaxGapMs) return false;
    // Values within their own ranges can still add up to too much: 16 tones of 5000 ms make 960000
    // samples, over the limit of 360000.
    return tx_tune_sweep_samples(sweep) <= TX_TUNE_MAX_SWEEP_SAMPLES;
}

size_t tx_tune_sweep_tone_samples(const tx_tune_sweep *sweep) {
    return sweep ? (size_t)sweep->tone_ms * kSamplesPerMs : 0;
}

size_t tx_tune_sweep_step_samples(const tx_tune_sweep *sweep) {
    return sweep ? ((size_t)sweep->tone_ms + sweep->gap_ms) * kSamplesPerMs : 0;
}

size_t tx_tune_sweep_samples(const tx_tune_sweep *sweep) {
    // Without this return, tone_count - 1 would wrap around for an empty sweep.
    if (!sweep || sweep->tone_count == 0) return 0;
    // Three tones of 1000 ms with 500 ms gaps give 3 x 12000 + 2 x 6000 = 48000 samples.
    return (size_t)sweep->tone_count * tx_tune_sweep_tone_samples(sweep) +
           (size_t)(sweep->tone_count - 1) * sweep->gap_ms * kSamplesPerMs;
}

float tx_render_tune_tone_hz() { return channel_plan_center_hz(kTuneSlot); }

int tx_render_tune(const uint8_t *frame, int32_t lane, uint32_t seconds, arena *a, float **out,
                   size_t *out_count, tx_tune_layout *layout) {
    const uint32_t s = seconds < TX_TUNE_MAX_SECONDS ? seconds : TX_TUNE_MAX_SECONDS;
    return tune_burst(frame, lane, tone_section{.sweep = nullptr, .samples = (size_t)s * (size_t)kSampleRate},
                      a, out, out_count, layout);
}

int tx_render_tune_sweep(const uint8_t *frame, int32_t lane, const tx_tune_sweep *sweep, arena *a,
                         float **out, size_t *out_count, tx_tune_layout *layout) {
    if (!tx_tune_sweep_valid(sweep)) {
        // tune_burst is not reached on this path, so the outputs are cleared here.
        begin_out(out, out_count, layout);
        return TX_RENDER_BAD_ARG;
    }
    return tune_burst(frame, lane, tone_section{.sweep = sweep, .samples = tx_tune_sweep_samples(sweep)}, a,
                      out, out_count, layout);
}

void tx_render_tune_ramp_down(float *samples, size_t count) {
    if (!samples || count == 0) return;
    for (size_t i = 0; i < count; i++) {
        // Runs backwards from the end: with count 4 the factors from the last sample are 0, 0.15,
        // 0.5 and 0.85.
        samples[count - 1 - i] *= (float)(0.5 * (1.0 - std::cos((double)i * M_PI / (double)count)));
    }
}
