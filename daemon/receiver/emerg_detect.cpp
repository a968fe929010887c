// Emergency sync detection: once per block the newest 15872 samples, low-passed and decimated by
// 8, are correlated with five chirp templates (-24 .. +24 Hz); each template has its own CFAR
// estimator; the best firing hit is refined at full rate and offered to the table of 16
// candidates, which hold bursts until their 130560 samples are captured. Below the threshold, the
// syncs of three frames a frame apart are scored together, so that a pass too weak for any of its
// syncs is still taken, and its caller's next pass searched for.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr uint64_t k_lag_step = 6;         // decimated samples between scanned lags
constexpr float k_band_lo_hz = 275.0f;     // the emergency channel after decimation
constexpr float k_band_hi_hz = 375.0f;
constexpr float k_floor_track = 0.005f;
constexpr float k_floor_gate_db = 6.0f;
constexpr float k_fallback_sigmas = 14.0f;  // floor-based threshold while the estimator learns
constexpr float k_guard_ratio = 0.25f;      // a hit must also stand above the window's own level
// An identified call's further copies are taken at this share of the threshold, by the templates
// within half their spacing of the call's offset.
constexpr float k_expected_threshold = 0.85f;
constexpr float k_expected_half_band_hz = 6.0f;
constexpr float k_follow_margin = 2.0f;     // a candidate this strong is being followed
// The next pass of an identified call: searched for within this many Hz of its offset, from this
// long before its window to this long after it (the sender's clock and its pass's end as heard),
// and taken where its best sync stands at least this share of the threshold (below it, only noise).
constexpr float k_pass_half_band_hz = 6.0f;
constexpr uint64_t k_pass_slack = 1500 * 12;
constexpr float k_pass_floor = 0.5f;  // of the frames' shares, on average
// The pass before one found blind is taken where its frames' shares average this: in 149 looks
// into noise the best place of the window reached it once (0.5 eight times), while a call's first
// pass on the air stands at 0.5 to 1.
constexpr float k_back_floor = 0.55f;
// The blind search for a call not yet identified takes a pass where its three frames' shares
// average this (noise alone in hours of audio stays below it; at 0.65 half an hour of noise pinned
// 17 frames, and a pass taken on noise holds the search off the real one while its next is
// awaited).
constexpr float k_blind_floor = 0.70f;
// The two frames heard of a pass whose third sync the station's own transmission hid.
constexpr float k_blind_floor_two = 0.75f;
// A frame's payload is measured this far either side of the call's offset (its tones span 44 Hz,
// and the call lies up to half a template's spacing off its template).
constexpr float k_body_half_band_hz = 28.0f;
constexpr uint64_t k_fine_back = 48;
constexpr uint64_t k_fine_span = 96;
constexpr uint64_t k_fine_step = 2;
constexpr double k_snr_offset_db = 38.171215;
constexpr float k_no_snr = -127.0f;
constexpr float k_trace_ratio = 0.5f;

// A pinned candidate, or one strong enough that its burst is being followed.
bool followed(const emerg_cand &c) {
    if (!c.used.load(std::memory_order_relaxed)) return false;
    if (c.pinned) return true;
    return c.oob <= 2.0f ? c.seen_margin >= k_follow_margin : c.seen_margin >= 2.0f * c.oob;
}

// Whether a candidate's burst is being followed, so that the estimators must not learn from it.
bool estimators_held(const receiver *rx) {
    for (const emerg_cand &c : rx->emerg_cands)
        if (followed(c)) return true;
    return false;
}

int used_cands(const receiver *rx) {
    int n = 0;
    for (const emerg_cand &c : rx->emerg_cands) n += c.used.load(std::memory_order_relaxed) ? 1 : 0;
    return n;
}

bool near(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= EMERG_NEAR; }

// Full-rate refinement of a coarse sync over +-48 samples; the coarse sync when not captured.
uint64_t fine_sync(receiver *rx, size_t tmpl, uint64_t sync) {
    const uint64_t b = sync > k_fine_back ? sync - k_fine_back : 0;
    const uint64_t span = EMERG_SYNC + k_fine_span;
    if (!rx_ring_copy(rx, b, span, rx->emerg_fine)) return sync;
    const float *full = rx->emerg_full[tmpl];
    double best = -1.0;
    uint64_t at = sync;
    for (uint64_t k = 0; k <= k_fine_span; k += k_fine_step) {
        const double s = std::fabs(double(rx_dot(full, rx->emerg_fine + k, EMERG_SYNC)));
        if (s > best) {
            best = s;
            at = b + k;
        }
    }
    return at;
}

// Correlation magnitude of decimated template j at decimated lag d.
float corr_at(const receiver *rx, size_t j, const float *y, uint64_t d) {
    return std::fabs(rx_dot(rx->emerg_dec[j], y + d, EMERG_DEC_TAPS));
}

}  // namespace

bool emerg_trace_on() { return env_settings_get().emerg_detect_trace; }

bool rx_distress_covers(const receiver *rx, uint64_t abs) {
    if (!rx) return false;
    for (const emerg_cand &c : rx->emerg_cands)
        if (followed(c) && abs >= c.sync && abs < c.sync + EMERG_SYNC + EMERG_PAYLOAD) return true;
    // A followed burst already captured waits as a job for its span.
    for (const emerg_job &j : rx->emerg_jobs)
        if (j.used && (j.pinned || j.margin >= k_follow_margin) && abs >= j.start && abs < j.start + j.count)
            return true;
    return false;
}

bool emerg_recent_near(const receiver *rx, uint64_t sync) {
    for (uint64_t r : rx->emerg_recent)
        if (r != 0 && near(r, sync)) return true;
    return false;
}

void emerg_pass_arm(receiver *rx, uint64_t pass_sync, uint32_t frames, float hz, uint32_t gap_lo_ms,
                    uint32_t gap_hi_ms) {
    emerg_pass_watch &w = rx->emerg_pass;
    const uint64_t end = pass_sync + uint64_t(frames) * EMERG_BURST;
    const uint64_t per_ms = uint64_t(rx->config.sample_rate) / 1000;
    const uint64_t lo = end + uint64_t(gap_lo_ms) * per_ms, hi = end + uint64_t(gap_hi_ms) * per_ms;
    if (w.armed && w.lo > lo + EMERG_BURST) {  // a later pass of the call is awaited already
        w.blind = false;                         // and the call is known now
        return;
    }
    const uint32_t found = w.found;
    w.armed = true;
    w.lo = lo > k_pass_slack ? lo - k_pass_slack : 0;
    w.hi = hi + k_pass_slack;
    w.hz = hz;
    w.frames = frames;
    w.gap_lo_ms = gap_lo_ms;
    w.gap_hi_ms = gap_hi_ms;
    w.found = found;
    w.blind = false;
    std::fill(std::begin(w.trace), std::end(w.trace), 0.0f);
    std::fill(std::begin(w.tmpl), std::end(w.tmpl), int8_t(-1));
}

namespace {

// The station's own last transmission, in ring samples (hi 0: none yet): what it covered was not heard.
struct own_span {
    uint64_t lo, hi;
    bool covers(uint64_t from, uint64_t to) const { return hi != 0 && from < hi && to > lo; }
};
own_span own_span_of(const receiver *rx) { return {rx->gap_start.load(std::memory_order_relaxed), rx->own_tx_end}; }

// m outputs of the front end's low-pass and decimation from ring sample from on (the
// (m - 1) x EMERG_DECIM + EMERG_TAPS samples they read); false when the ring no longer holds them
// or memory runs out.
bool ring_lowpass(const receiver *rx, uint64_t from, uint64_t m, std::vector<float> *y) {
    const uint64_t n = (m - 1) * EMERG_DECIM + EMERG_TAPS;
    std::vector<float> x;
    try {
        x.resize(size_t(n));
        y->resize(size_t(m));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!rx_ring_copy(rx, from, n, x.data())) return false;
    for (uint64_t i = 0; i < m; i++) (*y)[i] = rx_dot(rx->emerg_taps, x.data() + EMERG_DECIM * i, EMERG_TAPS);
    return true;
}

// The place of a pass among places whose first coupled frames' shares (a frame stride places
// apart) add up most, and that sum.
float best_place(const float *share, uint64_t places, uint32_t coupled, uint64_t stride, uint64_t *at) {
    float best = 0.0f;
    *at = 0;
    for (uint64_t i = 0; i < places; i++) {
        float sum = 0.0f;
        for (uint32_t k = 0; k < coupled; k++) sum += share[i + k * stride];
        if (sum > best) {
            best = sum;
            *at = i;
        }
    }
    return best;
}

// The mean power between the tones of a call at hz in the payload of a frame whose sync is at q,
// over its samples heard (the station's own last transmission left out); -1 when less than half of
// the payload is in the ring or heard.
double body_level(const receiver *rx, uint64_t q, float hz) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    const uint64_t oldest = head > RX_RING_SAMPLES ? head - RX_RING_SAMPLES : 0;
    const uint64_t from = std::max(q + EMERG_SYNC, oldest), to = q + EMERG_BURST;
    if (to > head || from >= to || to - from < EMERG_PAYLOAD / 2) return -1.0;
    const uint64_t m = (to - from - EMERG_TAPS) / EMERG_DECIM + 1;
    std::vector<float> y;
    if (!ring_lowpass(rx, from, m, &y)) return -1.0;
    const float centre = channel_plan_center_hz(RX_LANE_EMERGENCY) + hz;
    fft_filter_bandpass_real_nopad(y.data(), size_t(m), rx->config.sample_rate / float(EMERG_DECIM),
                                   centre - k_body_half_band_hz, centre + k_body_half_band_hz, nullptr);
    const own_span own = own_span_of(rx);
    double sum = 0.0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < m; i++) {
        const uint64_t p = from + EMERG_DECIM * i;
        if (own.covers(p, p + EMERG_TAPS)) continue;
        sum += double(y[i]) * double(y[i]);
        n++;
    }
    return n * EMERG_DECIM * 2 >= EMERG_PAYLOAD ? sum / double(n) : -1.0;
}

// A pass of two or three frames taken at first sync at is the same pass a frame earlier or later
// as far as all its syncs but one go, and at a weak call that one sync against a place of noise
// decides often wrongly; the frames' payloads tell them apart: the pass moves a frame when the
// frame it would gain is louder between the call's tones than the one it would drop (whichever
// gains more, when both would).
uint64_t settle_pass(const receiver *rx, uint64_t at, uint32_t frames, float hz) {
    if (frames < 2 || frames > EMERG_PASS_COUPLED) return at;
    const uint64_t span = uint64_t(frames) * EMERG_BURST;
    const double before = at >= EMERG_BURST ? body_level(rx, at - EMERG_BURST, hz) : -1.0;
    const double first = body_level(rx, at, hz), last = body_level(rx, at + span - EMERG_BURST, hz);
    const double after = body_level(rx, at + span, hz);
    const double early = before > 0.0 && last > 0.0 ? before / last : 0.0;
    const double late = after > 0.0 && first > 0.0 ? after / first : 0.0;
    uint64_t moved = at;
    if (early > 1.0 && early >= late) moved = at - EMERG_BURST;
    else if (late > 1.0) moved = at + EMERG_BURST;
    auto db = [](double v) { return v > 0.0 ? 10.0 * std::log10(v) : -120.0; };
    const log_kv kv[] = {log_kv_u64("sync_abs", at),         log_kv_u64("to", moved),
                         log_kv_f3("before_db", db(before)), log_kv_f3("first_db", db(first)),
                         log_kv_f3("last_db", db(last)),     log_kv_f3("after_db", db(after))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_pass_settle", kv, std::size(kv));
    return moved;
}

// Once every lag of the awaited pass's window and of the frames after it is scanned: the place whose
// first frames' shares add up most is the pass, taken where its frames must lie (its first frame
// pinned there unless it went already, the rest a frame apart), and the pass after it is awaited; a
// window with nothing above the floor ends the search for that call.
void emerg_pass_step(receiver *rx, uint64_t scanned_from) {
    emerg_pass_watch &w = rx->emerg_pass;
    if (!w.armed) return;
    const uint32_t coupled = std::min<uint32_t>(w.frames, EMERG_PASS_COUPLED);
    const uint64_t stride = EMERG_BURST / EMERG_PASS_STEP;
    const uint64_t places =
        std::min<uint64_t>((w.hi - w.lo) / EMERG_PASS_STEP + 1, EMERG_PASS_TRACE - (coupled - 1) * stride);
    if (scanned_from <= w.lo + (places + (coupled - 1) * stride) * EMERG_PASS_STEP) return;
    uint64_t best_i = 0;
    const float best = best_place(w.trace, places, coupled, stride, &best_i);
    // Only while the call's copies are still expected (some frame of it decoded within five
    // minutes): a call that stopped leaves only noise to find.
    const int32_t tmpl = w.tmpl[best_i];
    // A pass searched for after one found blind is taken on its own evidence.
    const bool take =
        tmpl >= 0 && best >= k_pass_floor * float(coupled) && (w.lo < rx->emerg_expect_until || w.blind);
    // A pass found waits until the frame after it is whole, which settles it against the same pass
    // a frame later (the ring still holds the frame before it), unless its next pass could begin
    // by then.
    const uint64_t first = w.lo + best_i * EMERG_PASS_STEP, end = first + uint64_t(w.frames) * EMERG_BURST;
    const uint64_t next_lo = end + uint64_t(w.gap_lo_ms) * (uint64_t(rx->config.sample_rate) / 1000);
    const uint64_t settled = end + EMERG_BURST + EMERG_WINDOW;
    if (take && w.frames >= 2 && w.frames <= EMERG_PASS_COUPLED && settled + k_pass_slack < next_lo &&
        rx->head.load(std::memory_order_relaxed) < settled)
        return;
    const float hz = take ? rx->emerg_shift[tmpl] : w.hz;
    const uint64_t at = take ? settle_pass(rx, fine_sync(rx, size_t(tmpl), first), w.frames, hz) : 0;
    const log_kv kv[] = {
        log_kv_bool("found", take),     log_kv_u64("sync_abs", at), log_kv_f3("share", best / float(coupled)),
        log_kv_u32("coupled", coupled), log_kv_f3("offset_hz", hz), log_kv_u32("frames", w.frames),
        log_kv_u32("pass", w.found + 1), log_kv_bool("blind", w.blind)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_pass_search", kv, std::size(kv));
    w.armed = false;
    if (!take) {
        w.found = 0;
        return;
    }
    emerg_pin_pass(rx, at, w.frames, hz, true);
    // A pass followed from one found before its call was known leads on only once the call is.
    if (w.blind) return;
    const uint32_t found = w.found + 1;
    emerg_pass_arm(rx, at, w.frames, hz, w.gap_lo_ms, w.gap_hi_ms);
    w.found = found;
}

// The blind search's share of template j at place i (0 when the place was not scanned or has left
// the trace).
float blind_share(const emerg_blind_watch &b, uint64_t i, size_t j) {
    const size_t k = size_t(i % EMERG_BLIND_PLACES);
    return b.tag[k] == i + 1 ? b.share[k][j] : 0.0f;
}

void blind_note(emerg_blind_watch &b, uint64_t p, float share, size_t j) {
    const uint64_t i = p / EMERG_PASS_STEP;
    const size_t k = size_t(i % EMERG_BLIND_PLACES);
    if (b.tag[k] != i + 1) {
        b.tag[k] = i + 1;
        std::fill(std::begin(b.share[k]), std::end(b.share[k]), 0.0f);
    }
    b.share[k][j] = std::max(b.share[k][j], share);
}

// Whether sample p lies inside the payload of a frame the detector took (its tones lift the shares
// there; the next frame's sync lies past it).
bool inside_taken(const receiver *rx, uint64_t p) {
    for (uint64_t r : rx->emerg_recent)
        if (r != 0 && p > r + EMERG_NEAR && p + EMERG_NEAR < r + EMERG_BURST) return true;
    return false;
}

// Whether the station's own last transmission covered some of the sync of a frame at place c (its
// share there is not measured).
bool sync_unheard(const receiver *rx, uint64_t c) {
    const uint64_t from = (c > 0 ? c - 1 : 0) * EMERG_PASS_STEP, to = (c + 2) * EMERG_PASS_STEP + EMERG_SYNC;
    return own_span_of(rx).covers(from, to);
}

// A place's frame k of the pass for template j: the best share within a place of where it must lie,
// at most 1 (a sync that fires alone is found without the pass, and must not carry two frames of
// noise); none inside a frame already taken; -1 when the station's own transmission covered its
// sync.
float blind_frame(const receiver *rx, uint64_t first, uint64_t k, size_t j) {
    const emerg_blind_watch &b = rx->emerg_blind;
    const uint64_t c = first + k * (EMERG_BURST / EMERG_PASS_STEP);
    if (inside_taken(rx, c * EMERG_PASS_STEP)) return 0.0f;
    if (sync_unheard(rx, c)) return -1.0f;
    return std::min(1.0f, std::max({blind_share(b, c - 1, j), blind_share(b, c, j), blind_share(b, c + 1, j)}));
}

// The pass's score at first frame f: its three frames' shares for the template they fit best (a
// sync found by a template off its frequency lies off its time too, so one pass is one template).
// A frame whose sync the station's own transmission covered is left out: the other two count for
// the three when their shares average k_blind_floor_two (a floor above the three frames' own, as
// two frames of noise reach an average more often than three).
float blind_score(const receiver *rx, uint64_t f, int8_t *tmpl) {
    float best = 0.0f;
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        float sum = 0.0f;
        int heard = 0;
        for (uint64_t k = 0; k < uint64_t(EMERG_PASS_COUPLED); k++) {
            const float share = blind_frame(rx, f, k, j);
            if (share < 0.0f) continue;
            sum += share;
            heard++;
        }
        if (heard == EMERG_PASS_COUPLED - 1)
            sum = sum >= k_blind_floor_two * float(heard) ? sum * float(EMERG_PASS_COUPLED) / float(heard)
                                                          : 0.0f;
        else if (heard < EMERG_PASS_COUPLED - 1)
            sum = 0.0f;
        if (sum > best) {
            best = sum;
            *tmpl = int8_t(j);
        }
    }
    return best;
}

// The pass before one found blind at at, at hz: a call's first pass too weak for the blind search
// lies where the caller's repeat puts it, within the repeat's jitter before this one. Its syncs are
// scored there afresh from the ring, as the pass search scores a next pass, and taken on a floor
// noise there stays under: its frames then combine with this pass's. The ring holds it (see
// RX_RING_SAMPLES).
void back_search(receiver *rx, uint64_t at, float hz) {
    const receiver_config &cfg = rx->config;
    const uint64_t per_ms = uint64_t(cfg.sample_rate) / 1000;
    const uint64_t span = uint64_t(EMERG_PASS_COUPLED) * EMERG_BURST;
    const uint64_t near_gap = uint64_t(cfg.distress_gap_lo_ms) * per_ms, far_gap = uint64_t(cfg.distress_gap_hi_ms) * per_ms;
    if (far_gap == 0 || at < span + near_gap) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    // Its frames must still be whole in the ring when their jobs leave, settled a frame earlier.
    const uint64_t keep = uint64_t(RX_RING_SAMPLES) - uint64_t(EMERG_WINDOW) - EMERG_BURST - k_fine_back;
    const uint64_t oldest = head > keep ? head - keep : 0;
    const uint64_t latest = at - span - near_gap + k_pass_slack;
    const uint64_t farthest = at > span + far_gap + k_pass_slack ? at - span - far_gap - k_pass_slack : 0;
    const uint64_t lo = std::max(farthest, oldest);
    if (lo >= latest) return;
    const uint64_t stride = EMERG_BURST / EMERG_PASS_STEP;
    const uint64_t places = (latest - lo) / EMERG_PASS_STEP + 1;
    const uint64_t lags = places + (EMERG_PASS_COUPLED - 1) * stride;
    const uint64_t lag_step = EMERG_PASS_STEP / EMERG_DECIM;
    const uint64_t m = lags * lag_step + EMERG_DEC_TAPS;  // decimated samples the lags read
    if (lo + (m - 1) * EMERG_DECIM + EMERG_TAPS > head) return;
    std::vector<float> y, share;
    try {
        share.assign(size_t(lags), 0.0f);
    } catch (const std::bad_alloc &) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_RX, "Receiver: emergency back search OOM");
        return;
    }
    if (!ring_lowpass(rx, lo, m, &y)) return;
    fft_filter_bandpass_real_nopad(y.data(), size_t(m), cfg.sample_rate / float(EMERG_DECIM), k_band_lo_hz,
                                   k_band_hi_hz, nullptr);
    const float floor_amp = std::pow(10.0f, rx->emerg_floor_db / 20.0f);
    int8_t used = -1;
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        if (std::fabs(rx->emerg_shift[j] - hz) > k_pass_half_band_hz) continue;
        const float thr = cfar_threshold(&rx->emerg_cfar[j], k_fallback_sigmas * floor_amp * rx->emerg_norm[j]);
        if (!(thr > 0.0f)) continue;
        for (uint64_t t = 0; t < lags; t++) share[t] = std::max(share[t], corr_at(rx, j, y.data(), t * lag_step) / thr);
        if (used < 0 || std::fabs(rx->emerg_shift[j] - hz) < std::fabs(rx->emerg_shift[used] - hz)) used = int8_t(j);
    }
    if (used < 0) return;
    uint64_t best_i = 0;
    const float best = best_place(share.data(), places, EMERG_PASS_COUPLED, stride, &best_i);
    const bool take = best >= k_back_floor * float(EMERG_PASS_COUPLED);
    const uint64_t first = take ? settle_pass(rx, fine_sync(rx, size_t(used), lo + best_i * EMERG_PASS_STEP),
                                              EMERG_PASS_COUPLED, hz)
                                : 0;
    const log_kv kv[] = {log_kv_bool("found", take), log_kv_u64("sync_abs", first),
                         log_kv_f3("share", best / float(EMERG_PASS_COUPLED)), log_kv_f3("offset_hz", hz),
                         log_kv_u64("from", lo), log_kv_u64("to", latest), log_kv_u64("after", at)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_back_search", kv, std::size(kv));
    if (take) emerg_pin_pass(rx, first, EMERG_PASS_COUPLED, hz, true);
}

// A pass found before its call is known: the pass before it is looked for, its frames are taken,
// and its next pass is searched for where the caller's repeat puts it.
void blind_take(receiver *rx, uint64_t at, float hz) {
    back_search(rx, at, hz);
    emerg_pin_pass(rx, at, EMERG_PASS_COUPLED, hz, true);
    const receiver_config &cfg = rx->config;
    if (cfg.distress_gap_hi_ms == 0) return;
    emerg_pass_arm(rx, at, EMERG_PASS_COUPLED, hz, cfg.distress_gap_lo_ms, cfg.distress_gap_hi_ms);
    rx->emerg_pass.blind = true;
    rx->emerg_pass.found = 0;
}

// Scores every first frame whose third frame's places are all scanned (lags below scanned_from are
// not scanned again); the strongest place of a run above the floor is taken as a pass once the run
// has ended, unless a call's pins or pass search are running (those take its frames themselves).
void emerg_blind_step(receiver *rx, uint64_t scanned_from) {
    emerg_blind_watch &b = rx->emerg_blind;
    const uint64_t stride = EMERG_BURST / EMERG_PASS_STEP;
    const uint64_t done = scanned_from / EMERG_PASS_STEP;  // places below are final
    if (done < 2 * stride + 2) return;
    const uint64_t last_first = done - 2 * stride - 2;
    // A place is held a frame long: the places a frame before and after a pass's start share two of
    // its frames, and the strongest of the three is its start.
    const uint64_t run = stride;
    // After a pause (own transmission, silence) the places older than the trace are not scored.
    const uint64_t reach =
        std::min<uint64_t>(last_first, EMERG_BLIND_PLACES - 2 * stride - EMERG_WINDOW / EMERG_PASS_STEP - 4);
    b.scored = std::max(b.scored, last_first - reach);
    for (uint64_t f = b.scored; f < last_first; f++) {
        if (b.held && f > b.best_first + run) {
            b.held = false;
            const int8_t tmpl = b.best_tmpl;
            const bool busy = rx->emerg_pass.armed || rx->emerg_pinning;
            const uint64_t at =
                tmpl >= 0 && !busy
                    ? settle_pass(rx, fine_sync(rx, size_t(tmpl), b.best_first * EMERG_PASS_STEP + EMERG_PASS_STEP / 2),
                                  EMERG_PASS_COUPLED, rx->emerg_shift[tmpl])
                    : 0;
            const log_kv kv[] = {log_kv_bool("taken", at != 0), log_kv_u64("sync_abs", at),
                                 log_kv_f3("share", b.best_sum / float(EMERG_PASS_COUPLED)),
                                 log_kv_f3("offset_hz", tmpl >= 0 ? rx->emerg_shift[tmpl] : 0.0f)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_blind_pass", kv, std::size(kv));
            if (at) blind_take(rx, at, rx->emerg_shift[tmpl]);
        }
        int8_t tmpl = -1;
        const float sum = blind_score(rx, f, &tmpl);
        if (sum >= k_blind_floor * float(EMERG_PASS_COUPLED) && (!b.held || sum > b.best_sum)) {
            b.held = true;
            b.best_first = f;
            b.best_sum = sum;
            b.best_tmpl = tmpl;
        }
    }
    b.scored = std::max(b.scored, last_first);
}

}  // namespace

// The pass's frames: the first where the search put it, the rest a frame apart; those already
// whole in the ring at once, the next ones as they come (a frame the detector took already is not
// taken twice, one no longer in the ring is left). sought: the pass was found by its syncs, not
// placed by a decoded frame.
void emerg_pin_pass(receiver *rx, uint64_t at, uint32_t frames, float hz, bool sought) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    rx->emerg_pin_sought = sought;
    // A frame is taken while its job's span, from its payload's margin on, is still in the ring.
    const uint64_t keep = uint64_t(RX_RING_SAMPLES) - uint64_t(EMERG_WINDOW);
    const uint64_t oldest = head > keep ? head - keep : 0;
    const uint64_t last = at + uint64_t(frames - 1) * EMERG_BURST;
    uint64_t ahead = 0;
    for (uint64_t q = at; q <= last; q += EMERG_BURST) {
        if (q < oldest || emerg_recent_near(rx, q)) continue;
        if (q + EMERG_BURST <= head) {
            rx->emerg_pin_hz = hz;
            emerg_pin_at(rx, q);
        } else if (!ahead) {
            ahead = q;
        }
    }
    rx->emerg_pin_until = last;
    rx->emerg_pin_hz = hz;
    if (ahead) emerg_sched_pin(rx, ahead);
}

void run_emergency_sync_detection(receiver *rx) {
    const plan_slot *slot = channel_plan_slot(RX_LANE_EMERGENCY);
    if (!slot || !slot->enabled) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    if (std::max<uint64_t>(head, EMERG_WINDOW) - EMERG_WINDOW < rx->own_tx_end) return;
    emerg_serve_pin_request(rx);
    if (head < EMERG_SYNC) return;
    const uint64_t start = head >= EMERG_WINDOW ? head - EMERG_WINDOW : 0;
    const uint64_t n = head - start;
    float *x = rx->emerg_win;
    if (!rx_ring_copy(rx, start, n, x)) return;

    double energy = 0.0;
    for (uint64_t i = 0; i < n; i++) energy += double(x[i]) * double(x[i]);
    // Front end: low-pass and decimate by 8, then keep 275 .. 375 Hz. The low-pass outputs of the
    // last pass at the same sample positions are the same numbers: they are taken, not computed
    // again (the window slides by whole blocks, so they line up).
    float *y = rx->emerg_y, *lp = rx->emerg_lowpass;
    uint64_t m = 0;
    if (rx->emerg_lowpass_count && start >= rx->emerg_lowpass_start &&
        (start - rx->emerg_lowpass_start) % EMERG_DECIM == 0) {
        const uint64_t shift = (start - rx->emerg_lowpass_start) / EMERG_DECIM;
        if (shift < rx->emerg_lowpass_count) {
            m = rx->emerg_lowpass_count - shift;
            std::memmove(lp, lp + shift, m * sizeof(float));
        }
    }
    const uint64_t outputs = n >= EMERG_TAPS ? (n - EMERG_TAPS) / EMERG_DECIM + 1 : 0;
    m = std::min(m, outputs);
    for (; m < outputs; m++) lp[m] = rx_dot(rx->emerg_taps, x + EMERG_DECIM * m, EMERG_TAPS);
    rx->emerg_lowpass_start = start;
    rx->emerg_lowpass_count = m;
    std::copy(lp, lp + m, y);
    const float dec_rate = rx->config.sample_rate / float(EMERG_DECIM);
    fft_filter_bandpass_real_nopad(y, size_t(m), dec_rate, k_band_lo_hz, k_band_hi_hz, nullptr);
    double band = 0.0;
    for (uint64_t i = 0; i < m; i++) band += double(y[i]) * double(y[i]);
    band = m ? band / double(m) : 0.0;
    const float level = float(10.0 * std::log10(band + 1e-12));
    if (!rx->emerg_floor_set) {
        rx->emerg_floor_db = level;
        rx->emerg_floor_set = true;
    } else if (level < rx->emerg_floor_db + k_floor_gate_db) {
        rx->emerg_floor_db += k_floor_track * (level - rx->emerg_floor_db);
    }
    const float floor_amp = std::pow(10.0f, rx->emerg_floor_db / 20.0f);
    const double out_of_band = energy / double(n) - band;
    const float u = out_of_band > 0.0 ? float(std::sqrt(out_of_band)) : 0.0f;
    const bool held = estimators_held(rx);
    const rx_lane_state &lane0 = rx->lanes[RX_LANE_EMERGENCY];

    const float rms = float(std::sqrt(energy / double(n)));
    float best[EMERG_TEMPLATES] = {}, thr[EMERG_TEMPLATES] = {};
    uint64_t lag[EMERG_TEMPLATES] = {};
    uint64_t last_d = 0;
    bool scanned = false;
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        const float fallback = k_fallback_sigmas * floor_amp * rx->emerg_norm[j];
        thr[j] = fallback;
        for (uint64_t d = 0; d + EMERG_DEC_TAPS <= m; d += k_lag_step) {
            const uint64_t p = start + EMERG_DECIM * d;
            const float D = corr_at(rx, j, y, d);
            const bool learn = !held && !(p >= lane0.cooldown_lo && p < lane0.cooldown_hi) && p >= rx->emerg_scan_end;
            if (!learn) {
                thr[j] = cfar_threshold(&rx->emerg_cfar[j], fallback);
            } else {
                thr[j] = cfar_push(&rx->emerg_cfar[j], D, fallback);
                if (j == 0 && u > 1e-9f && D > 1e-6f) cfar_push(&rx->emerg_oob_cfar, u, 0.0f);
            }
            if (D > best[j]) {
                best[j] = D;
                lag[j] = EMERG_DECIM * d;
            }
            // The blind search counts a lag against the window's own level too, as a hit must stand
            // above it: a strong signal anywhere in the audio lifts no share.
            const float bar = std::max(thr[j], k_guard_ratio * rms * rx->emerg_norm[j]);
            if (bar > 0.0f) blind_note(rx->emerg_blind, p, D / bar, j);
            emerg_pass_watch &w = rx->emerg_pass;
            if (w.armed && p >= w.lo && thr[j] > 0.0f &&
                std::fabs(rx->emerg_shift[j] - w.hz) <= k_pass_half_band_hz) {
                const uint64_t i = (p - w.lo) / EMERG_PASS_STEP;
                if (i < uint64_t(EMERG_PASS_TRACE) && D / thr[j] > w.trace[i]) {
                    w.trace[i] = D / thr[j];
                    w.tmpl[i] = int8_t(j);
                }
            }
            last_d = d;
            scanned = true;
        }
    }
    emerg_pass_step(rx, start);
    emerg_blind_step(rx, start);
    if (scanned) rx->emerg_scan_end = std::max(rx->emerg_scan_end, start + EMERG_DECIM * (last_d + k_lag_step));

    int chosen = -1;
    float chosen_ratio = 0.0f;
    const bool expecting = head < rx->emerg_expect_until;
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        const float guard = k_guard_ratio * rms * rx->emerg_norm[j];
        if (expecting && std::fabs(rx->emerg_shift[j] - rx->emerg_expect_hz) <= k_expected_half_band_hz)
            thr[j] *= k_expected_threshold;
        const bool fire = best[j] > guard && best[j] > thr[j];
        if (emerg_trace_on() && best[j] > k_trace_ratio * thr[j])
            std::fprintf(stderr,
                         "EDT head=%llu tmpl=%+.0f best_d_abs=%llu score=%.4g thr=%.4g guard=%.4g fire=%d cands=%d\n",
                         (unsigned long long)head, double(rx->emerg_shift[j]), (unsigned long long)(start + lag[j]),
                         double(best[j]), double(thr[j]), double(guard), fire ? 1 : 0, used_cands(rx));
        if (!fire) continue;
        const float ratio = best[j] / thr[j];
        if (chosen < 0 || ratio > chosen_ratio) {
            chosen = int(j);
            chosen_ratio = ratio;
        }
    }
    if (chosen < 0) return;
    const size_t a = size_t(chosen);
    const uint64_t sync = fine_sync(rx, a, start + lag[a]);

    float snr = k_no_snr;
    if (rx->emerg_cfar[a].count >= 1) {
        const double mean = cfar_mean(&rx->emerg_cfar[a]);
        if (mean >= 1e-12 && best[a] > 0.0f) snr = float(20.0 * std::log10(double(best[a]) / mean) - k_snr_offset_db);
    }
    float oob = 0.0f;
    const double oob_mean = cfar_mean(&rx->emerg_oob_cfar);
    if (rx->emerg_oob_cfar.count >= 512 && oob_mean > 0.0) oob = float(double(u) / oob_mean);
    if (emerg_recent_near(rx, sync)) return;
    emerg_cand_offer(rx, sync, best[a], best[a] / thr[a], rx->emerg_shift[a], snr, false, oob);
}

void emerg_cand_offer(receiver *rx, uint64_t sync, float score, float margin, float hint_hz, float snr_db,
                      bool pinned, float oob) {
    emerg_cand *cands = rx->emerg_cands;
    // The same burst already held: merge.
    for (size_t i = 0; i < EMERG_CANDS; i++) {
        emerg_cand &c = cands[i];
        if (!c.used.load(std::memory_order_relaxed) || !near(c.sync, sync)) continue;
        if (!c.pinned && !pinned) {
            if (margin > c.margin) {
                c.sync = sync;
                c.score = score;
                c.margin = margin;
                c.seen_score = score;
                c.seen_margin = margin;
                c.oob = oob;
                c.hint_hz = hint_hz;
                c.snr_db = snr_db;
            }
        } else if (!c.pinned && pinned) {
            c.pinned = 1;
            c.shadowed = 0;
            c.sync = sync;
            c.score = score;
            c.margin = margin;
            c.hint_hz = hint_hz;
            c.snr_db = snr_db;
            for (size_t k = i + 1; k < EMERG_CANDS; k++)
                if (cands[k].used.load(std::memory_order_relaxed) && !cands[k].pinned && near(cands[k].sync, sync))
                    cands[k].used.store(false, std::memory_order_relaxed);
        } else if (c.pinned && !pinned && margin > c.seen_margin) {
            c.seen_score = score;
            c.seen_margin = margin;
            c.oob = oob;
        }
        return;
    }
    bool shadowed = false;
    if (!pinned)
        for (const emerg_cand &c : rx->emerg_cands)
            if (c.used.load(std::memory_order_relaxed) && c.seen_score > 0.0f && c.sync < sync &&
                sync < c.sync + EMERG_BURST)
                shadowed = true;
    int slot = -1;
    for (size_t i = 0; i < EMERG_CANDS && slot < 0; i++)
        if (!cands[i].used.load(std::memory_order_relaxed)) slot = int(i);
    uint64_t replaced = 0;
    if (slot < 0) {
        // Full: evict the weakest unpinned candidate, shadowed ones first.
        int victim = -1;
        for (size_t i = 0; i < EMERG_CANDS; i++) {
            const emerg_cand &c = cands[i];
            if (c.pinned || (shadowed && !c.shadowed)) continue;
            if (victim < 0) {
                victim = int(i);
                continue;
            }
            const emerg_cand &v = cands[victim];
            if (!shadowed && c.shadowed != v.shadowed) {
                if (c.shadowed) victim = int(i);
                continue;
            }
            if (c.margin < v.margin) victim = int(i);
        }
        if (victim < 0) return;
        const emerg_cand &v = cands[victim];
        if (shadowed && !(margin > v.margin)) return;
        if (!shadowed && !pinned && !v.shadowed && !(margin > v.margin)) return;
        slot = victim;
        replaced = v.sync;
    }
    if (emerg_trace_on())
        std::fprintf(stderr,
                     "ECAND take slot=%d sync=%llu score=%.4g margin=%.3g hint=%+.0f shadowed=%d pinned=%d "
                     "replaced=%llu\n",
                     slot, (unsigned long long)sync, double(score), double(margin), double(hint_hz), shadowed ? 1 : 0,
                     pinned ? 1 : 0, (unsigned long long)replaced);
    emerg_cand &c = cands[slot];
    c.pinned = pinned ? 1 : 0;
    c.shadowed = shadowed ? 1 : 0;
    c.sync = sync;
    c.score = score;
    c.margin = margin;
    if (!pinned) {
        c.seen_score = score;
        c.seen_margin = margin;
        c.oob = oob;
    } else {
        c.seen_score = 0.0f;
        c.seen_margin = 0.0f;
        c.oob = 0.0f;
    }
    c.hint_hz = hint_hz;
    c.snr_db = snr_db;
    c.used.store(true, std::memory_order_relaxed);
    rx_lane_state &lane0 = rx->lanes[RX_LANE_EMERGENCY];
    lane0.last_score = score;
    lane0.last_detect_ms = platform_time_ms();
}
