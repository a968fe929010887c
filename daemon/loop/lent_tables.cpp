/*
 * Fills three tables of function pointers through which the audio thread, the transmitter and the
 * receiver's decode body call back into the loop. Entries whose signatures already fit point
 * straight at loop or worker functions; the small adapters build a message or look up a handle
 * first. One call installs or empties all three.
 */
#include "daemon/loop/lent_tables.h"

#include "common/platform.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/receiver/rx_decode.h"
#include "daemon/tx/transmitter.h"

namespace {

void post_burst_done(event_loop *loop, int32_t kind_tag, int status, const std::atomic<bool> *keep_waiting) {
    // The size field carries both numbers: tag 3 with status 2 becomes 770. A status from 0 to 255
    // keeps them separable. Widening to 64 bits first keeps the multiplication from overflowing.
    const loop_message m{LOOP_MSG_BURST_DONE, nullptr, uint64_t(int64_t(kind_tag) * 256 + status),
                         platform_time_ms()};
    event_loop_post_while(loop, &m, keep_waiting);
}

bool post_refusal(event_loop *loop, tx_refusal *refusal, const std::atomic<bool> *keep_waiting) {
    const loop_message m{LOOP_MSG_TX_REFUSED, refusal, sizeof(tx_refusal), platform_time_ms()};
    // The message carries the refusal's pointer, not a copy; true tells the caller that the post
    // succeeded.
    return event_loop_post_while(loop, &m, keep_waiting) == 0;
}

emcomb *worker_combiner(decoder_worker *worker) {
    return event_loop_get_emerg_combine(decoder_worker_loop(worker));
}

bool post_detect_no_decode(decoder_worker *worker, const decode_job *job) {
    return decoder_post_outcome(worker, job, LOOP_MSG_DETECT_NO_DECODE, nullptr, uint64_t(job->lane));
}

}  // namespace

const audio_loop_ops EL_AUDIO_OPS = {
    .rx_inflight = event_loop_rx_inflight,
    .pipeline_idle = event_loop_pipeline_idle,
    .note_audio_gate = event_loop_note_audio_gate,
    .stop = event_loop_request_stop_async,
    .settle_generation = event_loop_settle_generation,
    .settle_wait = event_loop_settle_wait,
};

const tx_loop_ops EL_TX_OPS = {
    .burst_done = post_burst_done,
    .refused = post_refusal,
};

const rx_worker_ops EL_RX_WORKER_OPS = {
    .id = decoder_worker_id,
    .scratch = decoder_worker_arena,
    .combiner = worker_combiner,
    .post_decoded = decoder_post_decoded_payload,
    .post_detect_no_decode = post_detect_no_decode,
    .post_not_decoded = decoder_post_not_decoded,
};

bool el_lend_tables(bool lend) {
    // Each result gets its own variable, so a refusal by one part does not stop the calls to the
    // others.
    const bool audio = audio_thread_install_loop_ops(lend ? &EL_AUDIO_OPS : nullptr);
    const bool tx = transmitter_install_loop_ops(lend ? &EL_TX_OPS : nullptr);
    const bool rx = rx_decode_install_worker_ops(lend ? &EL_RX_WORKER_OPS : nullptr);
    return audio && tx && rx;
}
