#include "daemon/receiver/rx_decode.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/receiver/decode_job.h"
#include "common/arena.h"
#include "common/lent_table.h"
#include "common/byte_array.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/dsp/fft.h"
#include "daemon/dsp/rs.h"
#include "daemon/receiver/emergency_combine.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/ofdm.h"
#include "daemon/modem/psk.h"
#include "daemon/receiver/announce_combine.h"
#include "daemon/receiver/announce_rx.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr size_t k_frame_bytes = 11;   // an announce or emergency frame
constexpr size_t k_frame_samples = 7920;  // an announce frame on the air
constexpr size_t k_air_block = 23;     // an announce frame's air block
constexpr float k_logical_llr = 33.0f; // mean LLR reported for an emergency frame taken from the air

constexpr int64_t k_far_start = 60;
constexpr size_t k_bulk_max_bytes = 4096;
constexpr size_t k_bulk_soft_max = 10000;
constexpr size_t k_bulk_codeword_bits = 9720;
constexpr size_t k_bulk_sync_span = 8192;    // samples searched for the preamble from the job's start
constexpr size_t k_worker_arena = size_t(4) << 20;
constexpr size_t k_fz_max_codewords = 16;
constexpr float k_fz_symbol_rate = 1200.0f;    // a start moved further than this leaves the SNR unknown
constexpr float k_snr_unknown = -127.0f;

thread_local const char *t_last_reason = "";  // see rx_decode_last_reason

constinit lent_table<rx_worker_ops> g_worker_ops{.name = "rx_worker_ops"};
thread_local const rx_worker_ops *t_worker = nullptr;  // the table, for this thread's job

int32_t worker_number(const decoder_worker *worker) { return t_worker->id(worker); }
arena *worker_scratch(decoder_worker *worker) { return t_worker->scratch(worker); }

struct decode_outcome {
    bool decoded = false;
    const char *reason = "decode";
    const char *decoder = "unknown";
    uint8_t bytes[LAIR_PAYLOAD_MAX];
    size_t len = 0;
    float emerg_llr = 0.0f;
    bool freq_measured = false;
    float freq_hz = 0.0f;
    bool by_wide_offset = false;
    float notice_hz = NAN;
    int32_t emerg_bits = 0;    // emergency: bit errors of the decode (0 for a combined one)
    int32_t emerg_offset = 0;  // emergency: the frame's start moved from the detected sync, samples
    // emergency: a second frame of the call, kept earlier and combined now, at its own start
    bool has_extra = false;
    uint8_t extra[k_frame_bytes];
    int32_t extra_offset = 0;
};

// A worker thread's own demodulator state, made on its first job and kept for the thread's life:
// one PSK record per announce lane (written during a decode, so never shared between workers),
// the bulk OFDM parameters and the FEC chain, on an arena of the worker's own.
struct worker_demod {
    psk_params ann[RX_ANN_DETECTORS];
    emergency_rx *emerg = nullptr;  // this worker's emergency receiver
    arena *a = nullptr;
    ofdm_params ofdm{};
    fec_chain *chain = nullptr;

    worker_demod() {
        rs_ensure_initialized();
        for (psk_params &p : ann) psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
        emerg = emergency_rx_create(12000.0f);
        a = arena_create(k_worker_arena);
        if (!a) return;
        ofdm = ofdm_params_init(12000.0f, 50.0f, 28, a);
        ofdm_enable_bit_interleaver(&ofdm, k_bulk_codeword_bits);
        chain = fec_chain_create(0, a);
    }
    ~worker_demod() {
        emergency_rx_destroy(emerg);
        fec_chain_destroy(chain);
        ofdm_params_free(&ofdm);
        arena_destroy(a);
    }
    worker_demod(const worker_demod &) = delete;
    worker_demod &operator=(const worker_demod &) = delete;
};

worker_demod &demod_state() {
    static thread_local worker_demod d;
    return d;
}

// The job's samples from index `from` as complex values in the job arena; null when it is full.
cf32 *complex_copy(arena *a, const decode_job *job, size_t from) {
    if (!job->samples || from >= job->count) return nullptr;
    const size_t n = size_t(job->count) - from;
    auto *x = static_cast<cf32 *>(arena_alloc(a, n * sizeof(cf32)));
    if (x)
        for (size_t i = 0; i < n; i++) x[i] = {job->samples[from + i], 0.0f};
    return x;
}

// A bulk OFDM frame: preamble search at the job's start, demodulation, the FEC chain.
void decode_bulk(decoder_worker *worker, const decode_job *job, decode_outcome *o) {
    o->decoder = "bulk_ofdm_ldpc";
    worker_demod &d = demod_state();
    if (!d.chain || !fec_chain_set_rate(d.chain, job->rung)) {
        log_write(LOG_WARN, LOG_CAT_PROTO_RX, "Decoder worker %d: fec_chain_set_rate(%d) failed",
                  int(worker_number(worker)), int(job->rung));
        o->reason = "fec_rate";
        return;
    }
    arena *a = worker_scratch(worker);
    cf32 *x = complex_copy(a, job, 0);
    auto *soft = static_cast<float *>(arena_alloc(a, k_bulk_soft_max * sizeof(float)));
    auto *q = static_cast<int8_t *>(arena_alloc(a, k_bulk_soft_max));
    o->reason = "demod_no_symbols";
    if (!x || !soft || !q) return;
    const size_t n = size_t(job->count);
    ofdm_analytic_filter(x, n, &d.ofdm);
    if (job->mix_hz != 0.0f) ofdm_shift_down(x, n, job->mix_hz, 12000.0f);
    ofdm_sync_result sync{};
    ofdm_sync_detect(&sync, x, std::min(n, k_bulk_sync_span), &d.ofdm);
    const uint64_t data_start = sync.found ? sync.data_start : job->pre + RX_BULK_PRE;
    if (sync.found && sync.freq_offset_hz != 0.0f) ofdm_shift_down(x, n, sync.freq_offset_hz, 12000.0f);
    // The frame's symbols end one codeword after the preamble; the span may run on past them.
    const uint64_t frame_end =
        data_start + uint64_t(d.ofdm.symbols_per_block) * uint64_t(d.ofdm.fft_len + d.ofdm.cp_len);
    size_t got = 0;
    d.ofdm.noise_ema_valid = 0;
    ofdm_demodulate(x, size_t(std::min<uint64_t>(n, frame_end)), data_start, soft, k_bulk_soft_max, &got, &d.ofdm);
    if (got == 0) return;
    if (sync.found) {
        o->freq_measured = true;
        o->freq_hz = sync.freq_offset_hz + job->mix_hz;
    }
    const size_t m = std::min(got, k_bulk_codeword_bits);
    for (size_t i = 0; i < m; i++) q[i] = int8_t(std::clamp(soft[i], -127.0f, 127.0f));
    byte_array out{};
    if (!byte_array_create(&out, a, k_bulk_max_bytes)) return;
    fec_decode_result dr{};
    const bool delivered = fec_chain_decode_q(d.chain, q, m, &out, &dr);
    if (!delivered && !dr.converged) {
        o->reason = "fec_error";
        return;
    }
    if (!dr.converged || !delivered) {
        o->reason = dr.converged ? "ldpc_false_converge" : "ldpc_no_converge";
        const log_kv kv[] = {log_kv_i32("worker_id", worker_number(worker)),
                             log_kv_bool("converged", dr.converged), log_kv_bool("padding", dr.padding_found),
                             log_kv_i32("ldpc_iters", dr.iterations)};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_bulk_frame_corrupt", kv, std::size(kv));
        return;
    }
    o->len = std::min<size_t>(out.length, sizeof o->bytes);
    std::copy(out.data, out.data + o->len, o->bytes);
    o->decoded = o->len != 0;
}

// A FZevra OFDM frame at its rung (or the one it really came on).
void decode_fzevra_ofdm(decoder_worker *worker, const decode_job *job, decode_outcome *o) {
    o->decoder = "fzevra_ofdm";
    o->reason = "fzevra_ofdm";
    arena *a = worker_scratch(worker);
    cf32 *x = complex_copy(a, job, 0);
    if (!x) return;
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    size_t len = 0;
    int32_t rung = -1;
    if (!fzevra_ofdm_decode_frame(x, size_t(job->count), job->rung, -1, &p, o->bytes, k_bulk_max_bytes, &len, &rung, a))
        return;
    if (rung != job->rung) {
        const log_kv kv[] = {log_kv_u64("sync", job->sync_abs), log_kv_str("expected", fzevra_ofdm_rung_name(job->rung)),
                             log_kv_str("decoded", fzevra_ofdm_rung_name(rung))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_fm_rung_trial", kv, std::size(kv));
    }
    o->len = len;
    o->decoded = len != 0;
}

// A FZevra carriage burst: its codewords posted at once (one message for an emergency burst).
// Returns whether anything decoded; the outcome is posted here.
bool decode_fzevra_carriage(decoder_worker *worker, decode_job *job, receiver *rx) {
    arena *a = worker_scratch(worker);
    cf32 *x = complex_copy(a, job, 0);
    uint8_t out[k_fz_max_codewords * k_frame_bytes];
    uint8_t emergency = 0;
    uint64_t slots = 0;
    float snr = NAN;
    const fzevra_render_params p = {12000.0f, k_fz_symbol_rate, channel_plan_center_hz(job->lane), 0.0f};
    const size_t k = x ? fzevra_carriage_decode_burst_k(x, size_t(job->count), &p, job->phase, out,
                                                        k_fz_max_codewords, a, &emergency, &slots, &snr)
                       : 0;
    const int32_t worker_id = worker_number(worker);
    if (k == 0) {
        receiver_count_start(rx, job->lane, false);
        const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                             log_kv_str("reason", "fzevra_bp"), log_kv_str("decoder", "fzevra_sc_qpsk")};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_frame_decode_failed", kv, std::size(kv));
        t_last_reason = "fzevra_bp";
        t_worker->post_detect_no_decode(worker, job);
        return false;
    }
    if (std::isfinite(snr)) job->snr_db = snr;
    decoded_frame frame = decoded_frame_from_job(job, platform_time_ms());
    const size_t stride = fzevra_carriage_codeword_stride(&p);
    const char *ch = emergency ? rx_lane_name(RX_LANE_EMERGENCY) : rx_lane_name(job->lane);
    for (size_t i = 0; i < k; i++) {
        const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", ch), log_kv_u64("len", k_frame_bytes),
                             log_kv_f3("snr_db", job->snr_db), log_kv_u64("sync_abs", job->sync_abs),
                             log_kv_f3("phase", job->phase)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_frame_decoded", kv, std::size(kv));
        if (!emergency) t_worker->post_decoded(worker, job, &frame, out + i * k_frame_bytes, k_frame_bytes);
    }
    if (emergency) {
        for (size_t i = 0; i < k; i++) receiver_note_emergency(rx, true);
        frame.whole_burst = 1;
        frame.tail_ms = job->count > stride ? uint32_t((job->count - stride) * 1000 / 12000) : 0;
        t_worker->post_decoded(worker, job, &frame, out, k * k_frame_bytes);
    }
    receiver_count_start(rx, job->lane, true);
    return true;
}

bool fzevra_slot(int32_t lane) {
    const plan_slot *slot = channel_plan_slot(lane);
    return slot && slot->waveform == SLOT_WAVEFORM_FZEVRA;
}

const char *second_stage_name(int32_t outcome) {
    switch (outcome) {
    case ANN_RX_EQUALIZER: return "equalizer";
    case ANN_RX_START_SEARCH: return "start_search";
    case ANN_RX_TRACKER: return "tracker";
    default: return nullptr;
    }
}

constexpr size_t k_snr_fft = 8192;  // one announce frame (7920 samples), zero-padded
// The noise before a burst is taken with the burst's own only while the two agree this closely: a
// span that held another signal in the gaps, or a level that has since changed, does not. Quieter
// air before would make the burst read stronger than it is, so that side is held closer.
constexpr double k_noise_louder_before = 1.6, k_noise_quieter_before = 1.35;
// A run of this many samples of exact zero is a muted input, not air.
constexpr size_t k_muted_run = 32;

bool has_muted_run(const float *x, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        run = x[i] == 0.0f ? run + 1 : 0;
        if (run >= k_muted_run) return true;
    }
    return false;
}

struct band_power {
    double lane = 0.0, noise = 0.0;  // summed bin powers
    size_t lane_bins = 0, noise_bins = 0;
};

// Bin powers of len samples (at most one frame) in detector k's lane band and in the gaps between
// the lanes.
bool band_powers(arena *a, const float *x0, size_t len, int32_t k, band_power *out) {
    constexpr size_t n = k_snr_fft;
    constexpr float fs = 12000.0f;
    const arena_position mark = arena_mark(a);
    auto *x = static_cast<float *>(arena_alloc(a, n * sizeof(float)));
    auto *spec = static_cast<cf32 *>(arena_alloc(a, (n / 2 + 1) * sizeof(cf32)));
    auto *work = static_cast<cf32 *>(arena_alloc(a, n * sizeof(cf32)));
    const bool ok = x && spec && work;
    if (ok) {
        std::fill(x, x + n, 0.0f);
        std::copy(x0, x0 + len, x);
        fft_rfft(x, n, spec, work);
        // Sums the bins of b into *sum and *bins (never bin 0 or the last).
        const auto add = [&](const rx_band &b, double *sum, size_t *bins) {
            size_t lo, hi;
            rx_band_bins(b, fs, n, n / 2 - 1, &lo, &hi);
            for (size_t bin = std::max<size_t>(lo, 1); bin <= hi; bin++, (*bins)++) *sum += double(cf32_norm(spec[bin]));
        };
        *out = band_power{};
        add(RX_ANN_LANE_BANDS[k], &out->lane, &out->lane_bins);
        for (const rx_band &b : RX_ANN_GAP_BANDS) add(b, &out->noise, &out->noise_bins);
    }
    arena_reset_to(a, mark);
    return ok && out->noise_bins > 0;
}

}  // namespace

// Its power in its lane's band less the noise there, over the noise in 2500 Hz measured at the same
// time in the gaps between the lanes. The frame's length of air just before the burst, when it is
// the air's (from air_from on, not muted) and its noise agrees with the burst's, is measured too:
// twice the noise measured makes the reading scatter less. Measured at the burst, it follows a
// noise level that changes from burst to burst.
float rx_announce_snr_db(arena *a, const float *samples, int64_t count, int64_t start, int32_t k,
                         int64_t air_from) {
    constexpr size_t n = k_snr_fft;
    constexpr double fs = 12000.0, reference_hz = 2500.0;
    if (!a || !samples || start < 0 || start >= count || k < 0 || k >= int32_t(RX_ANN_DETECTORS)) return NAN;
    const size_t len = size_t(std::min<int64_t>(count - start, int64_t(k_frame_samples)));
    band_power burst;
    if (len < n / 2 || !band_powers(a, samples + start, len, k, &burst)) return NAN;
    double per_bin = burst.noise / double(burst.noise_bins);
    band_power before;
    const int64_t from = start - int64_t(len);
    if (from >= 0 && from >= air_from && !has_muted_run(samples + from, len) &&
        band_powers(a, samples + from, len, k, &before)) {
        const double earlier = before.noise / double(before.noise_bins);
        if (earlier * k_noise_quieter_before >= per_bin && earlier <= per_bin * k_noise_louder_before)
            per_bin = (burst.noise + before.noise) / double(burst.noise_bins + before.noise_bins);
    }
    if (!(per_bin > 0.0)) return NAN;
    // Per bin, white noise of variance v gives len * v, and a real signal of power P puts
    // n * len * P / 2 into the positive bins.
    const double signal =
        2.0 * std::max(burst.lane - per_bin * double(burst.lane_bins), 1e-4 * per_bin) / double(n * len);
    const double noise_in_reference = per_bin / double(len) * 2.0 * reference_hz / fs;
    return float(10.0 * std::log10(signal / noise_in_reference));
}

namespace {

// A frame that did not decode alone, added to the copies of the lane's earlier frames that did not
// either (a repeat carries the same bits); true when a sum decoded into o->bytes.
bool combine_announce(decoder_worker *worker, receiver *rx, const decode_job *job, int32_t k, psk_params *p,
                      decode_outcome *o) {
    if (!rx || !rx->ann_comb || job->in_distress) return false;
    anncomb_result cr;
    const bool ok = anncomb_observe(rx->ann_comb, p, worker_scratch(worker), k, job->sync_abs, job->samples,
                                    int64_t(job->count), int64_t(job->pre), job->phase, job->offset_hz, o->bytes, &cr);
    if (ok || cr.tries > 0) {
        const log_kv kv[] = {log_kv_i32("worker_id", worker_number(worker)), log_kv_str("ch", rx_lane_name(job->lane)),
                             log_kv_u64("sync", job->sync_abs), log_kv_bool("combined", ok),
                             log_kv_u64("partner", cr.partner), log_kv_i32("lag", cr.lag),
                             log_kv_i32("copies", cr.copies), log_kv_i32("tries", cr.tries)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_announce_combine", kv, std::size(kv));
    }
    return ok;
}

// An announce burst in real audio: the announce demodulator (and the repeat combiner when it fails),
// then its log lines.
void decode_announce(decoder_worker *worker, receiver *rx, decode_job *job, decode_outcome *o) {
    o->decoder = "announce_qpsk_polar";
    o->reason = "polar_crc";
    const int32_t k = rx_ann_detector(job->lane);
    if (k < 0 || !job->samples) return;
    psk_params &p = demod_state().ann[k];
    p.carrier_hz = channel_plan_center_hz(job->lane);
    announce_rx_report r;
    const int64_t start = int64_t(job->pre);
    bool ok = announce_rx_decode(&p, worker_scratch(worker), job->samples, int64_t(job->count), start,
                                 int64_t(job->guard), job->phase, job->offset_hz, o->bytes, &r);
    const bool combined = !ok && combine_announce(worker, rx, job, k, &p, o);
    if (combined) {
        ok = true;
        r.start = start;
        o->decoder = "announce_combined";
    }
    // Inside a distress burst the announce detector hears the 8-FSK tones: a line it finds there
    // is no announce frame arriving off frequency.
    o->notice_hz = job->in_distress ? NAN : announce_rx_notice_hz(&r);
    const char *ch = rx_lane_name(job->lane);
    if (const char *stage = ok ? second_stage_name(r.outcome) : nullptr) {
        const log_kv kv[] = {log_kv_str("ch", ch), log_kv_str("stage", stage), log_kv_u64("sync", job->sync_abs),
                             log_kv_u64("start", uint64_t(r.start) + job->start_abs)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_announce_second_try", kv, std::size(kv));
    }
    if (!ok && job->in_distress) {
        const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u64("sync", job->sync_abs)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_announce_in_distress", kv, std::size(kv));
    } else if (r.outcome == ANN_RX_WIDE_OFFSET || (!ok && r.wide_tries > 0)) {
        const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u64("sync", job->sync_abs),
                             log_kv_i64("start_shift", ok ? r.start - start : 0),
                             log_kv_f3("offset_hz", ok ? r.offset_hz : r.wide_offset_hz),
                             log_kv_f3("line_ratio", r.line_ratio)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_announce_wide_offset", kv, std::size(kv));
    }
    if (!ok) {
        if (ann_trace_on()) {
            const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u64("sync", job->sync_abs), log_kv_f3("conf", job->score),
                                 log_kv_f3("phase", job->phase), log_kv_f3("llr_mean", r.llr_mean)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "ann_trace_decode_failed", kv, std::size(kv));
        }
        return;
    }
    job->sync_abs = uint64_t(announce_rx_frame_sync(int64_t(job->sync_abs), r.start, start));
    const int64_t air_from = job->own_tx_end > job->start_abs ? int64_t(job->own_tx_end - job->start_abs) : 0;
    const float snr =
        rx_announce_snr_db(worker_scratch(worker), job->samples, int64_t(job->count), r.start, k, air_from);
    if (std::isfinite(snr))
        job->snr_db = snr;
    else if ((r.outcome == ANN_RX_START_SEARCH || r.outcome == ANN_RX_WIDE_OFFSET) &&
             std::llabs(r.start - start) > k_far_start)
        job->snr_db = k_snr_unknown;
    if ((r.outcome == ANN_RX_PLAIN || r.outcome == ANN_RX_WIDE_OFFSET) && std::isfinite(r.offset_hz)) {
        o->freq_measured = true;
        o->freq_hz = r.offset_hz;
    }
    o->by_wide_offset = r.outcome == ANN_RX_WIDE_OFFSET;
    o->len = k_frame_bytes;
    o->decoded = true;
}

// A distress frame in real audio: the worker's emergency receiver, then the repeat combiner of the
// loop when the copy does not decode alone.
void decode_emergency(decoder_worker *worker, const decode_job *job, decode_outcome *o) {
    o->decoder = "emergency_nb8fsk_polar";
    o->reason = "polar_crc";
    emergency_rx *erx = demod_state().emerg;
    if (!erx || !job->samples || job->count < uint64_t(EMERG_PAYLOAD)) return;
    emergency_rx_report rep;
    static thread_local emergency_soft_frame soft;
    size_t len = 0;
    const bool alone = emergency_rx_decode_soft(erx, job->samples, size_t(job->count), job->offset_hz, job->search_hz,
                                                job->pinned == EMERG_PIN_PLACED, o->bytes, &len, &rep, &soft) == 1;
    o->freq_measured = true;
    o->freq_hz = rep.offset_hz;
    o->emerg_offset = rep.time_offset;
    o->emerg_llr = rep.llr_mean;
    o->emerg_bits = int32_t(rep.bit_errors);
    if (alone) {
        o->len = k_frame_bytes;
        o->decoded = true;
    }
    emcomb *comb = t_worker->combiner(worker);
    if (!comb || !soft.valid) return;
    // The frame's start in receive samples: the job's first sample, the centred start, the shift.
    const int64_t nominal = int64_t((job->count - uint64_t(EMERG_PAYLOAD)) / 2);
    const emcomb_observation obs{.position = int64_t(job->start_abs) + nominal + rep.time_offset,
                                 .offset_hz = rep.offset_hz,
                                 .snr = soft.snr,
                                 .metrics = soft.metrics,
                                 .decoded = alone,
                                 .frame = alone ? o->bytes : nullptr,
                                 .coherent = soft.coherent ? &soft.coh : nullptr,
                                 .on_pass = job->pinned != 0,
                                 .pass_hz = job->offset_hz};
    emcomb_result r;
    const bool combined = emcomb_observe(comb, &obs, &r);
    if (combined) {
        std::copy(r.frame, r.frame + k_frame_bytes, o->bytes);
        o->len = k_frame_bytes;
        o->decoded = true;
        o->emerg_bits = 0;
        o->decoder = "emergency_combined";
        const log_kv kv[] = {log_kv_i32("worker_id", worker_number(worker)),
                             log_kv_u64("sync", job->sync_abs),
                             log_kv_i32("index", r.frame_index),
                             log_kv_i32("passes", r.passes),
                             log_kv_bool("pairwise", r.pairwise),
                             log_kv_i32("attempts", r.attempts)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_frame_combined", kv, std::size(kv));
    } else if (r.attempts > 0) {
        o->reason = "combine_failed";
        const log_kv kv[] = {log_kv_i32("worker_id", worker_number(worker)),
                             log_kv_u64("sync", job->sync_abs), log_kv_i32("index", r.frame_index),
                             log_kv_i32("attempts", r.attempts)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_combine_failed", kv, std::size(kv));
    }
    if (!r.earlier) return;
    // A frame of the call kept earlier combined at last: it goes out too (in this job's place when
    // this job's own frame did not decode), at its own start.
    const int32_t offset = int32_t(int64_t(rep.time_offset) + (r.earlier_position - obs.position));
    if (o->decoded) {
        std::copy(r.earlier_frame, r.earlier_frame + k_frame_bytes, o->extra);
        o->extra_offset = offset;
        o->has_extra = true;
    } else {
        std::copy(r.earlier_frame, r.earlier_frame + k_frame_bytes, o->bytes);
        o->len = k_frame_bytes;
        o->decoded = true;
        o->emerg_bits = 0;
        o->emerg_offset = offset;
        o->decoder = "emergency_combined";
    }
    const log_kv kv[] = {log_kv_i32("worker_id", worker_number(worker)),
                         log_kv_u64("sync", job->sync_abs),
                         log_kv_i32("index", r.earlier_index),
                         log_kv_i32("passes", r.earlier_passes),
                         log_kv_i64("earlier_by", obs.position - r.earlier_position),
                         log_kv_i32("attempts", r.earlier_attempts)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_frame_combined", kv, std::size(kv));
}

// The frames air carried the burst's true bytes: take them instead of demodulating.
void decode_logical(const decode_job *job, decode_outcome *o) {
    const lair_result *r = job->lair;
    o->decoder = "logical";
    o->reason = "logical_lost";
    if (!r->payload_flag) return;
    if (job->lane == RX_LANE_EMERGENCY) {
        if (r->payload_len != k_frame_bytes) return;
        std::copy(r->payload, r->payload + k_frame_bytes, o->bytes);
        o->len = k_frame_bytes;
        o->emerg_llr = k_logical_llr;
        o->decoded = true;
    } else if (job->lane == RX_LANE_BULK) {
        o->len = std::min<size_t>(r->payload_len, LAIR_PAYLOAD_MAX);
        std::copy(r->payload, r->payload + o->len, o->bytes);
        o->decoded = o->len != 0;
    } else {
        if (r->payload_len != k_air_block) return;
        if (announce_air_decode(r->payload, k_air_block, o->bytes) != 0) {
            o->reason = "logical_crc";
            return;
        }
        o->len = k_frame_bytes;
        o->decoded = true;
    }
}

}  // namespace

const char *rx_decode_last_reason() { return t_last_reason; }

bool rx_decode_install_worker_ops(const rx_worker_ops *ops) { return g_worker_ops.install(ops); }

bool rx_decode_job(decoder_worker *worker, decode_job *job, void *user) {
    t_last_reason = "";
    t_worker = g_worker_ops.get();
    if (!worker || !job || !t_worker) return false;
    auto *rx = static_cast<receiver *>(user);
    const uint64_t sync_before = job->sync_abs;
    static thread_local decode_outcome o;
    o = decode_outcome{};
    if (job->lair) {
        decode_logical(job, &o);
    } else if (rx_is_announce_lane(job->lane) && fzevra_slot(job->lane)) {
        return decode_fzevra_carriage(worker, job, rx);
    } else if (rx_is_announce_lane(job->lane)) {
        decode_announce(worker, rx, job, &o);
    } else if (job->lane == RX_LANE_EMERGENCY) {
        decode_emergency(worker, job, &o);
    } else if (job->lane == RX_LANE_BULK && channel_plan_profile() == 1) {
        decode_fzevra_ofdm(worker, job, &o);
    } else if (job->lane == RX_LANE_BULK) {
        decode_bulk(worker, job, &o);
    }

    const int32_t worker_id = worker_number(worker);
    if (o.decoded && o.len > 0) {
        const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                             log_kv_u64("len", o.len),           log_kv_f3("snr_db", job->snr_db),
                             log_kv_u64("sync_abs", job->sync_abs), log_kv_f3("phase", job->phase)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_frame_decoded", kv, std::size(kv));
        decoded_frame frame = decoded_frame_from_job(job, platform_time_ms());
        if (job->lane == RX_LANE_EMERGENCY) {
            frame.emerg_b = o.emerg_llr;
            frame.emerg_a = o.emerg_bits;
            frame.emerg_offset = o.emerg_offset;
        }
        if (o.freq_measured) {
            frame.freq_hz = o.freq_hz;
            frame.freq_measured = 1;
        }
        frame.by_wide_offset = o.by_wide_offset ? 1 : 0;
        t_worker->post_decoded(worker, job, &frame, o.bytes, o.len);
        if (o.has_extra) {
            frame.emerg_offset = o.extra_offset;
            frame.emerg_a = 0;  // decoded by combination
            t_worker->post_decoded(worker, job, &frame, o.extra, k_frame_bytes);
        }
        receiver_note_decode_result(rx, job->lane, sync_before, true);
        return true;
    }
    const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                         log_kv_str("reason", o.reason), log_kv_str("decoder", o.decoder)};
    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_frame_decode_failed", kv, std::size(kv));
    t_last_reason = o.reason;
    t_worker->post_not_decoded(worker, job, o.notice_hz);
    receiver_note_decode_result(rx, job->lane, job->sync_abs, false);
    return false;
}
