/*
 * Turns a finished decode job into the record a worker posts for it, names the receive lanes for
 * log lines, and frees job and frame records together with the buffers they own. Both fillers
 * start from a zeroed record, which is also what a null job yields, and the caller adds whatever
 * its decoder measured.
 */
#include "daemon/loop/decode_job.h"

#include <cstdlib>
#include <iterator>

#include "daemon/modem/channel_plan.h"

// Lane numbers are passed straight to the channel plan as slot numbers, so the two counts must
// agree.
static_assert(int32_t(CHANNEL_PLAN_SLOTS) == int32_t(RX_LANE_COUNT),
              "each receive lane is one slot of the channel plan");

namespace {

// Names of the receive lanes, indexed by rx_lane: the texts log lines carry.
constexpr const char *k_lane_names[] = {"EMERGENCY",  "ANNOUNCE_0", "ANNOUNCE_1",
                                        "ANNOUNCE_2", "BULK",       "BULK_ANN"};
static_assert(std::size(k_lane_names) == RX_LANE_COUNT, "one name per receive lane");

}  // namespace

const char *rx_lane_name(int32_t lane) {
    if (lane < 0 || lane >= RX_LANE_COUNT) return "CH?";
    return k_lane_names[lane];
}

int32_t rx_lane_announce_index(int32_t lane) {
    // The lane numbers run on, so ANNOUNCE_1 (2) gives 2 - 1 = 1; BULK_ANN (5) lies apart from
    // them and gets 3.
    if (lane >= RX_LANE_ANNOUNCE_0 && lane <= RX_LANE_ANNOUNCE_2) return lane - RX_LANE_ANNOUNCE_0;
    return lane == RX_LANE_BULK_ANN ? 3 : -1;
}

// The end is one past the last sample: a start of 48000 with 12000 samples gives 60000.
static uint64_t job_end_abs(const decode_job *job) {
    return job->samples && job->count ? job->start_abs + job->count : 0;
}

decoded_frame decoded_frame_from_job(const decode_job *job, uint64_t now_ms) {
    decoded_frame f{};
    if (!job) return f;
    f.lane = job->lane;
    f.freq_hz = job->offset_hz;
    f.det_freq_hz = job->offset_hz;
    f.conf = job->score;
    f.snr_db = job->snr_db;
    f.decoded_ms = now_ms;
    f.sync_abs = job->sync_abs;
    f.end_abs = job_end_abs(job);
    return f;
}

undecoded_frame undecoded_frame_from_job(const decode_job *job, float notice_hz) {
    undecoded_frame u{};
    if (!job) return u;
    u.lane = job->lane;
    u.sync_abs = job->sync_abs;
    u.end_abs = job_end_abs(job);
    u.metric = 0;
    u.notice_hz = notice_hz;
    return u;
}

void decode_job_free(decode_job *job) {
    if (!job) return;
    std::free(job->samples);
    std::free(job->lair);
    std::free(job);
}

void decoded_frame_free(decoded_frame *frame) {
    if (!frame) return;
    std::free(frame->payload);
    std::free(frame);
}
