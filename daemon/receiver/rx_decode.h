// The decoder workers' decode body: decodes one job on a worker's thread, posts the decoded
// frame or the undecoded outcome through the worker, and reports the result to the receiver.
// Jobs of the simulated frames air carry their true air block and are decoded from it; jobs in
// real audio go through the announce demodulator, the FZevra carriage decoder, the bulk OFDM chain
// with its FEC chain, or the FZevra OFDM decoder. Each worker thread makes its demodulator state
// on its first job; distress frames go through the worker's emergency receiver and the combiner.
// The daemon installs it with decoder_set_job_fn(rx_decode_job, its receiver).
#pragma once

#include <cstddef>
#include <cstdint>

struct arena;
struct decoder_worker;
struct decode_job;
struct decoded_frame;
struct emcomb;

// The decoder worker's calls, lent by the event loop's part: the worker's number and per-job
// scratch arena, the loop's distress combiner (null: none), and the hand-over of a job's outcome
// (a decoded frame's bytes copied; a detection without decode; the undecoded outcome, notice_hz
// NaN when none). Installed once per process and emptied (null) at the lender's stop; another
// while one is installed is refused (false, logged). Without it no job is decoded.
struct rx_worker_ops {
    int32_t (*id)(const decoder_worker *worker);
    arena *(*scratch)(decoder_worker *worker);
    emcomb *(*combiner)(decoder_worker *worker);
    bool (*post_decoded)(decoder_worker *worker, const decode_job *job, const decoded_frame *frame,
                         const uint8_t *bytes, size_t len);
    bool (*post_detect_no_decode)(decoder_worker *worker, const decode_job *job);
    void (*post_not_decoded)(decoder_worker *worker, const decode_job *job, float notice_hz);
};
bool rx_decode_install_worker_ops(const rx_worker_ops *ops);

// user: the receiver (may be null: no decode statistics). True when the job decoded.
bool rx_decode_job(decoder_worker *worker, decode_job *job, void *user);
// Why this thread's last job did not decode ("decode", or the stage that gave up); "" when it did.
const char *rx_decode_last_reason();
