#include "daemon/receiver/rx_decode.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/loop/decode_job.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk.h"
#include "daemon/receiver/announce_rx.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

constexpr size_t k_frame_bytes = 11;   // an announce or emergency frame
constexpr size_t k_air_block = 23;     // an announce frame's air block
constexpr float k_logical_llr = 33.0f; // mean LLR reported for an emergency frame taken from the air

constexpr int64_t k_far_start = 60;    // a start moved further than this leaves the SNR unknown
constexpr float k_snr_unknown = -127.0f;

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
};

// A worker thread's own demodulator state, made on its first job: one PSK record per announce
// lane (they are written during a decode, so never shared between workers).
struct worker_demod {
    psk_params ann[RX_ANN_DETECTORS];
};

worker_demod &demod_state() {
    static thread_local worker_demod d = [] {
        worker_demod w{};
        for (psk_params &p : w.ann) psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
        return w;
    }();
    return d;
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

// An announce burst in real audio: the announce demodulator, then its log lines.
void decode_announce(decoder_worker *worker, decode_job *job, decode_outcome *o) {
    o->decoder = "announce_qpsk_polar";
    o->reason = "polar_crc";
    const int32_t k = rx_ann_detector(job->lane);
    if (k < 0 || !job->samples) return;
    psk_params &p = demod_state().ann[k];
    p.carrier_hz = channel_plan_center_hz(job->lane);
    announce_rx_report r;
    const int64_t start = int64_t(job->pre);
    const bool ok = announce_rx_decode(&p, decoder_worker_arena(worker), job->samples, int64_t(job->count), start,
                                       int64_t(job->guard), job->phase, job->offset_hz, o->bytes, &r);
    o->notice_hz = announce_rx_notice_hz(&r);
    const char *ch = rx_lane_name(job->lane);
    if (const char *stage = ok ? second_stage_name(r.outcome) : nullptr) {
        const log_kv kv[] = {log_kv_str("ch", ch), log_kv_str("stage", stage), log_kv_u64("sync", job->sync_abs),
                             log_kv_u64("start", uint64_t(r.start) + job->start_abs)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_announce_second_try", kv, std::size(kv));
    }
    if (r.outcome == ANN_RX_WIDE_OFFSET || (!ok && r.wide_tries > 0)) {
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
    if ((r.outcome == ANN_RX_START_SEARCH || r.outcome == ANN_RX_WIDE_OFFSET) &&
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

bool rx_decode_job(decoder_worker *worker, decode_job *job, void *user) {
    if (!worker || !job) return false;
    auto *rx = static_cast<receiver *>(user);
    const uint64_t sync_before = job->sync_abs;
    static thread_local decode_outcome o;
    o = decode_outcome{};
    if (job->lair)
        decode_logical(job, &o);
    else if (rx_is_announce_lane(job->lane) && !fzevra_slot(job->lane))
        decode_announce(worker, job, &o);

    const int32_t worker_id = decoder_worker_id(worker);
    if (o.decoded && o.len > 0) {
        const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                             log_kv_u64("len", o.len),           log_kv_f3("snr_db", job->snr_db),
                             log_kv_u64("sync_abs", job->sync_abs), log_kv_f3("phase", job->phase)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_frame_decoded", kv, std::size(kv));
        decoded_frame frame = decoded_frame_from_job(job, platform_time_ms());
        if (job->lane == RX_LANE_EMERGENCY) frame.emerg_b = o.emerg_llr;
        if (o.freq_measured) {
            frame.freq_hz = o.freq_hz;
            frame.freq_measured = 1;
        }
        frame.by_wide_offset = o.by_wide_offset ? 1 : 0;
        decoder_post_decoded_payload(worker, job, &frame, o.bytes, o.len);
        receiver_note_decode_result(rx, job->lane, sync_before, true);
        return true;
    }
    const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                         log_kv_str("reason", o.reason), log_kv_str("decoder", o.decoder)};
    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_frame_decode_failed", kv, std::size(kv));
    decoder_post_not_decoded(worker, job, o.notice_hz);
    receiver_note_decode_result(rx, job->lane, job->sync_abs, false);
    return false;
}
