/*
 * Builds the outcome records from a job, which is only read, and frees jobs and frames with the
 * buffers they own.
 */
#include "daemon/receiver/decode_job.h"

#include <cstdlib>
#include <iterator>

static uint64_t job_end_abs(const decode_job *job) {
    // One past the last sample: start 24000 with 12000 samples gives 36000.
    return job->samples && job->count ? job->start_abs + job->count : 0;
}

decoded_frame decoded_frame_from_job(const decode_job *job, uint64_t now_ms) {
    // Zeroing keeps payload null and freq_measured 0 until the caller sets them.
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
    // free accepts null, so absent samples or lair need no test.
    std::free(job->samples);
    std::free(job->lair);
    std::free(job);
}

void decoded_frame_free(decoded_frame *frame) {
    if (!frame) return;
    std::free(frame->payload);
    // The frame itself must be malloc'd, never a by-value result used in place.
    std::free(frame);
}
