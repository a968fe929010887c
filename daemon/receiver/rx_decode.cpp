#include "daemon/receiver/rx_decode.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/loop/decode_job.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/receiver/receiver.h"

namespace {

constexpr size_t k_frame_bytes = 11;   // an announce or emergency frame
constexpr size_t k_air_block = 23;     // an announce frame's air block
constexpr float k_logical_llr = 33.0f; // mean LLR reported for an emergency frame taken from the air

struct decode_outcome {
    bool decoded = false;
    const char *reason = "decode";
    const char *decoder = "unknown";
    uint8_t bytes[LAIR_PAYLOAD_MAX];
    size_t len = 0;
    float emerg_llr = 0.0f;
};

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
    if (job->lair) decode_logical(job, &o);
    // Audio jobs: the lanes' demodulators are not in this build (the outcome stays "decode").

    const int32_t worker_id = decoder_worker_id(worker);
    if (o.decoded && o.len > 0) {
        const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                             log_kv_u64("len", o.len),           log_kv_f3("snr_db", job->snr_db),
                             log_kv_u64("sync_abs", job->sync_abs), log_kv_f3("phase", job->phase)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_frame_decoded", kv, std::size(kv));
        decoded_frame frame = decoded_frame_from_job(job, platform_time_ms());
        if (job->lane == RX_LANE_EMERGENCY) frame.emerg_b = o.emerg_llr;
        decoder_post_decoded_payload(worker, job, &frame, o.bytes, o.len);
        receiver_note_decode_result(rx, job->lane, sync_before, true);
        return true;
    }
    const log_kv kv[] = {log_kv_i32("worker_id", worker_id), log_kv_str("ch", rx_lane_name(job->lane)),
                         log_kv_str("reason", o.reason), log_kv_str("decoder", o.decoder)};
    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_frame_decode_failed", kv, std::size(kv));
    decoder_post_not_decoded(worker, job, NAN);
    receiver_note_decode_result(rx, job->lane, job->sync_abs, false);
    return false;
}
