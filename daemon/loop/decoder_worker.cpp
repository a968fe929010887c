/*
 * Runs the threads that take decode jobs from the decoder queue, hand each to the installed
 * decoder function and deliver what it reports. The decoder calls back into the posting functions
 * below, which post at once or, for an ordered job, keep the first outcome in the worker until the
 * function returns. run_job then completes the job's stamp with that held message, lowers the
 * in-flight count and frees the job, in that order. The running flag ends the receive loop and
 * also a post waiting on a full main queue, so a worker can be joined after the loop has stopped
 * draining it.
 */
#include "daemon/loop/decoder_worker.h"

#include <iterator>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "common/arena.h"
#include "common/log.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "common/thread_start.h"
#include "common/cpu_meter.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/modem/channel_plan.h"

struct decoder_worker {
    event_loop *loop;
    int32_t worker_id;
    platform_thread *thread;
    std::atomic<bool> running;
    thread_start started;  // reported once the thread has logged its start line
    // First outcome of the ordered job being decoded, valid while held_valid is set. Only the
    // worker's own thread uses it, so it has no lock.
    loop_message held;
    bool held_valid;
    arena *scratch;
    arena *work;
    std::atomic<uint64_t> decoded, errors;
};

namespace {

constexpr size_t k_arena_bytes = size_t(4) << 20;
constexpr uint32_t k_settle_wait_us = 200;  // the longest look-again while audio is awaited

std::atomic<decoder_job_fn> g_job_fn{nullptr};
std::atomic<void *> g_job_user{nullptr};

// Sample-clock mode: a job waits until the audio thread has delivered audio up to the moment it
// was queued. Gives up after 2 s of real time.
void wait_audio_delivered(decoder_worker *w, uint64_t dispatched_ms) {
    uint64_t waited = 0;
    uint64_t last = platform_raw_ms();
    for (;;) {
        // The generation is read before the condition is tested, so a signal raised between the
        // test and the wait is not missed.
        const uint32_t seen = event_loop_settle_generation(w->loop);
        if (!w->running.load() || event_loop_audio_block_done(w->loop, dispatched_ms)) break;
        event_loop_settle_wait(w->loop, seen, k_settle_wait_us);
        uint64_t now = platform_raw_ms();
        uint64_t step = now - last;
        last = now;
        // One step counts for at most 250 ms, so a stalled process does not use up the allowance
        // at once: a gap of 10 s adds 250.
        waited += step > 250 ? 250 : step;
        if (waited > platform_sample_clock_bail_ms) {
            log_kv kv[] = {log_kv_i32("worker", w->worker_id), log_kv_u64("dispatched_ms", dispatched_ms)};
            log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "sclk_decode_wait_bail", kv, std::size(kv));
            return;
        }
    }
}

// Gives up once running is cleared; the payload then still belongs to the caller.
int post(decoder_worker *w, loop_message *msg) { return event_loop_post_while(w->loop, msg, &w->running); }

void run_job(decoder_worker *w, loop_message *msg) {
    auto *job = static_cast<decode_job *>(msg->payload);
    if (platform_sample_clock_enabled() && msg->time_ms != 0) wait_audio_delivered(w, msg->time_ms);
    log_write(LOG_DEBUG, LOG_CAT_PROTO_RX, "Decoder worker %d: processing channel %s (%zu samples)",
              int(w->worker_id), rx_lane_name(job->lane), size_t(job->count));

    w->held_valid = false;
    // Kept apart from the job because the job's own stamp may be cleared below, while the lane
    // still waits for this number.
    uint64_t stamp = job->stamp;
    // FZevra carriage frames are posted as soon as they are decoded; the stamp is still completed.
    const plan_slot *slot = channel_plan_slot(job->lane);
    // With a zero stamp in the job, decoder_post_outcome posts instead of holding. The saved stamp
    // is later completed without a result, so later jobs of the lane are not held up.
    if (stamp != 0 && slot && slot->waveform == SLOT_WAVEFORM_FZEVRA) job->stamp = 0;
    decoder_job_fn fn = g_job_fn.load();
    uint64_t cpu0 = cpu_meter_thread_cpu_us();
    if (fn) {
        if (fn(w, job, g_job_user.load()))
            w->decoded.fetch_add(1);
        else
            w->errors.fetch_add(1);
    } else {
        // No decoder plugged in yet: the job is completed undecoded and nothing is posted.
        w->errors.fetch_add(1);
        log_write(LOG_DEBUG, LOG_CAT_PROTO_RX, "Decoder worker %d: no decoder installed, %s job dropped",
                  int(w->worker_id), rx_lane_name(job->lane));
    }
    uint64_t cpu1 = cpu_meter_thread_cpu_us();
    // The comparison keeps a clock reading that went backwards from wrapping to a huge unsigned
    // value.
    event_loop_note_decode_cpu(w->loop, cpu1 >= cpu0 ? cpu1 - cpu0 : 0);
    // The reset comes before the held result is posted, so a held payload must not point into this
    // arena; decoder_post_decoded_payload copies to the heap.
    if (w->scratch) arena_reset(w->scratch);

    if (stamp != 0) {
        // Called even when nothing is held, since the stamp must be completed either way. The
        // payload of the held message passes to the call, which also frees it when it cannot be
        // posted.
        event_loop_decode_finish(w->loop, job->lane, stamp, w->held_valid ? &w->held : nullptr, &w->running);
    } else if (w->held_valid) {
        // Held without an order stamp (the decoder cleared it): post it now.
        if (post(w, &w->held) != 0) loop_message_free_payload(&w->held);
    }
    w->held_valid = false;
    // Lowered only after the result was posted or parked: a loop that waits for zero jobs in
    // flight would otherwise run ahead of a result still on its way.
    event_loop_count_in_flight(w->loop, job->lane, false);
    decode_job_free(job);
    msg->payload = nullptr;
}

void decoder_worker_func(void *arg) {
    auto *w = static_cast<decoder_worker *>(arg);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Decoder worker %d started", int(w->worker_id));
    thread_start_report(&w->started, 1);
    mqueue *q = event_loop_get_decoder_queue(w->loop);
    while (w->running.load()) {
        loop_message msg;
        // The wait ends with a job or a shutdown; the time-out only backs up a shutdown that could
        // not be queued (a full queue).
        if (mqueue_recv_timeout(q, &msg, 1000) != 0) continue;
        // An argument of 0 is taken by whichever worker receives it; otherwise it must match the
        // worker's id.
        if (msg.type == LOOP_MSG_SHUTDOWN && msg.arg != 0 && msg.arg != uint64_t(w->worker_id)) {
            mqueue_try_send(q, &msg);  // another worker's: it shares this queue
            std::this_thread::yield();
            continue;
        }
        if (msg.type == LOOP_MSG_SHUTDOWN) {
            log_write(LOG_INFO, LOG_CAT_GENERAL, "Decoder worker %d received shutdown", int(w->worker_id));
            break;
        }
        if (msg.type != LOOP_MSG_DECODE_JOB || !msg.payload) {
            loop_message_free_payload(&msg);  // not ours to handle; nothing may leak
            continue;
        }
        run_job(w, &msg);
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Decoder worker %d stopped: decoded=%llu, errors=%llu",
              int(w->worker_id), (unsigned long long)w->decoded.load(), (unsigned long long)w->errors.load());
}

// Frees a worker whose thread is not running (never started or joined).
void worker_free(decoder_worker *w) {
    arena_destroy(w->scratch);
    arena_destroy(w->work);
    delete w;
}

}  // namespace

void decoder_set_job_fn(decoder_job_fn fn, void *user) {
    // The user pointer is stored first, so a worker that sees the first installed function also
    // finds its user.
    g_job_user.store(user);
    g_job_fn.store(fn);
}

decoder_worker *decoder_worker_create(event_loop *loop, int32_t worker_id) {
    if (!loop) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Invalid decoder worker parameters");
        return nullptr;
    }
    auto *w = new (std::nothrow) decoder_worker{};
    if (!w) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to allocate decoder worker");
        return nullptr;
    }
    w->loop = loop;
    w->worker_id = worker_id;
    w->scratch = arena_create(k_arena_bytes);
    w->work = arena_create(k_arena_bytes);
    if (!w->scratch || !w->work) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Decoder worker %d: failed to create arenas", int(worker_id));
        worker_free(w);
        return nullptr;
    }
    // Must be set before the thread starts, or the receive loop could end before its first job.
    w->running.store(true);
    // The start line comes before the caller's next line, so start-up logs read in order.
    w->thread = thread_start_and_wait(decoder_worker_func, w, &w->started, 2000, nullptr);
    if (!w->thread) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create decoder worker thread");
        worker_free(w);
        return nullptr;
    }
    return w;
}

void decoder_worker_destroy(decoder_worker *worker) {
    if (!worker) return;
    // Cleared before the message is queued: it also frees a worker that is waiting for audio or
    // for room in the main queue, where it would not read a shutdown message.
    worker->running.store(false);
    loop_message msg{LOOP_MSG_SHUTDOWN, nullptr, uint64_t(worker->worker_id), platform_time_ms()};
    mqueue_try_send(event_loop_get_decoder_queue(worker->loop), &msg);
    platform_thread_join(worker->thread);
    worker_free(worker);
}

int32_t decoder_worker_id(const decoder_worker *worker) { return worker ? worker->worker_id : 0; }
event_loop *decoder_worker_loop(decoder_worker *worker) { return worker ? worker->loop : nullptr; }
arena *decoder_worker_arena(decoder_worker *worker) { return worker ? worker->scratch : nullptr; }
arena *decoder_worker_work_arena(decoder_worker *worker) { return worker ? worker->work : nullptr; }
uint64_t decoder_worker_decoded(const decoder_worker *worker) { return worker ? worker->decoded.load() : 0; }
uint64_t decoder_worker_errors(const decoder_worker *worker) { return worker ? worker->errors.load() : 0; }

bool decoder_post_outcome(decoder_worker *worker, const decode_job *job, uint32_t type, void *payload,
                          uint64_t arg) {
    loop_message msg{type, payload, arg, platform_time_ms()};
    // The payload passes to this function in every case: it is held, posted or freed, and the
    // caller must not touch it again.
    if (!worker) {
        loop_message_free_payload(&msg);
        return false;
    }
    // Only one message can be held per job. A second outcome of an ordered job is posted at once
    // and so reaches the loop ahead of the first.
    if (job && job->stamp != 0 && !worker->held_valid) {
        worker->held = msg;
        worker->held_valid = true;
        return true;
    }
    if (post(worker, &msg) != 0) {
        loop_message_free_payload(&msg);
        return false;
    }
    return true;
}

void decoder_post_not_decoded(decoder_worker *worker, const decode_job *job, float notice_hz) {
    if (!worker || !job) return;
    if (job->lane != RX_LANE_EMERGENCY) {
        loop_message msg{LOOP_MSG_DETECT_NO_DECODE, nullptr, uint64_t(job->lane), platform_time_ms()};
        // This message has no payload, so there is nothing to free when the post is refused.
        post(worker, &msg);
    }
    // BULK and EMERGENCY have no announce index and end here. So does a job without a known sync
    // position.
    if (rx_lane_announce_index(job->lane) < 0 || job->sync_abs == 0) return;
    auto *record = static_cast<undecoded_frame *>(std::malloc(sizeof(undecoded_frame)));
    if (!record) return;
    *record = undecoded_frame_from_job(job, notice_hz);
    decoder_post_outcome(worker, job, LOOP_MSG_FRAME_UNDECODED, record, sizeof *record);
}

bool decoder_post_decoded_payload(decoder_worker *worker, const decode_job *job, const decoded_frame *frame,
                                  const uint8_t *bytes, size_t len) {
    if (!worker || !frame || (len && !bytes)) return false;
    auto *copy = static_cast<decoded_frame *>(std::malloc(sizeof(decoded_frame)));
    // An empty payload still gets one byte, because malloc(0) may return null and would look like
    // a failed allocation.
    auto *data = static_cast<uint8_t *>(std::malloc(len ? len : 1));
    if (!copy || !data) {
        std::free(copy);
        std::free(data);
        return false;
    }
    *copy = *frame;
    if (len) std::memcpy(data, bytes, len);
    copy->payload = data;
    copy->len = len;
    // The argument is the size of the record; the number of payload bytes travels in its len
    // field.
    return decoder_post_outcome(worker, job, LOOP_MSG_FRAME_DECODED, copy, sizeof(decoded_frame));
}
