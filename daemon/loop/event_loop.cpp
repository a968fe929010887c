/*
 * Owns the main and decoder queues and runs the thread that takes main-queue messages one at a
 * time: apart from a shutdown, each goes to the handler installed for its type or is logged and
 * freed, and then the gatekeeper runs. Jobs leave through the decoder queue, and their results
 * come back through event_loop_decode_finish. Counters of work in flight, posted and done, with
 * the settle signal raised as work completes, let sample-clock code wait until the pipeline is at
 * rest. Subsystems are attached as pointers, hooks and function tables, and calls to an absent one
 * are skipped.
 */
#include "daemon/loop/event_loop.h"

#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/receiver/emergency_combine.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/inhibit_word.h"
#include "daemon/loop/loop_handlers.h"
#include "common/text.h"
#include "daemon/loop/rx_route_internal.h"

namespace {

constexpr uint32_t k_default_main_capacity = 512;
constexpr uint32_t k_default_decoder_capacity = 256;
// Also bounds how late the loop notices a stop request that queued no message, and sets the pace
// of the gatekeeper while no messages come in.
constexpr uint32_t k_receive_timeout_ms = 100;
// A wait on the pipeline's progress looks again at least this often (the signal misses nothing it
// covers; this bounds the wait for what it does not, such as a mail-server call).
constexpr uint32_t k_settle_wait_us = 200;

// While no loop runs, loop_thread holds the default id, which equals no running thread's id, so
// the answer is false for every caller.
bool on_loop_thread(const event_loop *loop) {
    return loop->loop_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// The blocking send from other threads; on the loop thread a full queue is refused instead of
// waited on, because only this thread could ever empty it.
int queue_send(event_loop *loop, mqueue *q, const loop_message *msg) {
    if (on_loop_thread(loop)) return mqueue_try_send(q, msg);
    return mqueue_send(q, msg);
}

// A send that waits on a full queue only while *keep_waiting holds (polled every ms); a null
// keep_waiting waits like the plain send. Never waits on the loop thread.
int send_while(event_loop *loop, mqueue *q, const loop_message *msg, const std::atomic<bool> *keep_waiting) {
    // On the loop thread this ends in a single try, because queue_send refuses to wait there.
    if (!keep_waiting || on_loop_thread(loop)) return queue_send(loop, q, msg);
    for (;;) {
        if (mqueue_try_send(q, msg) == 0) return 0;
        bool closing = false;
        if (!mqueue_is_full(q)) {
            // Refused with room: either the loop just made room (try again) or it is closing.
            if (mqueue_try_send(q, msg) == 0) return 0;
            // Still refused although there is room: the queue is closing, and waiting longer would
            // not help.
            closing = !mqueue_is_full(q);
        }
        if (closing || !keep_waiting->load()) return -1;
        platform_sleep_us(1000);
    }
}

// A message is counted as posted before it is sent, so the loop cannot count it as done first and
// done never overtakes posted. A refused send adds to done at once to keep the two balanced. On a
// nonzero return the payload still belongs to the caller.
int counted_post(event_loop *loop, const loop_message *msg, bool wait) {
    if (!loop || !loop->main_queue || !msg) return -1;
    loop->posted.fetch_add(1);
    int rc = wait ? queue_send(loop, loop->main_queue, msg) : mqueue_try_send(loop->main_queue, msg);
    if (rc != 0) loop->done.fetch_add(1);
    return rc;
}

// The net-control cycle override in seconds (ZEVRA_NCV_CYCLE_S), 0 for none.
uint32_t ncv_cycle_override() { return uint32_t(env_settings_get().ncv_cycle_s); }

void drain_queue(mqueue *q) {
    loop_message msg;
    while (q && mqueue_recv_timeout(q, &msg, 0) == 0) loop_message_free_payload(&msg);
}

// Sample-clock mode: a message waits until no receive or emergency decode job is in flight,
// so that everything decoded up to now reaches the loop first. Gives up after 2 s of real time.
void wait_decodes_settled(event_loop *loop, uint32_t type) {
    // Shared by all loops of the process, so the logged total counts every bail since start.
    static std::atomic<int32_t> bail_total{0};
    uint64_t waited = 0;
    uint64_t last = platform_raw_ms();
    for (;;) {
        // Read before the counts are tested: a decode that finishes between the test and the wait
        // then changes the generation and ends the wait.
        const uint32_t seen = platform_signal_generation(loop->settle);
        // A stop also ends the wait, so a shutdown does not have to sit out decodes that may not
        // finish.
        if (!loop->running.load() || (loop->rx_inflight.load() <= 0 && loop->emerg_inflight.load() <= 0)) break;
        platform_signal_wait(loop->settle, seen, k_settle_wait_us);
        uint64_t now = platform_raw_ms();
        uint64_t step = now - last;
        last = now;
        // A step adds at most 250 ms, as a suspended process would otherwise bail at once: a pause
        // of 30 s counts as 250.
        waited += step > 250 ? 250 : step;
        if (waited > platform_sample_clock_bail_ms) {
            int32_t total = bail_total.fetch_add(1) + 1;
            log_kv kv[] = {log_kv_i32("total", total), log_kv_i32("type", int32_t(type)),
                           log_kv_i32("rx_inflight", loop->rx_inflight.load()),
                           log_kv_i32("emerg_inflight", loop->emerg_inflight.load())};
            log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "sclk_dispatch_decode_bail", kv, std::size(kv));
            return;
        }
    }
}

void dispatch(event_loop *loop, loop_message *msg) {
    uint32_t type = msg->type;
    // Taken before the handler table is consulted; event_loop_set_handler refuses this type, so no
    // subsystem can intercept a shutdown.
    if (type == LOOP_MSG_SHUTDOWN) {
        log_write(LOG_INFO, LOG_CAT_GENERAL, "Shutdown message received");
        loop->running.store(false);
        loop_message_free_payload(msg);
        return;
    }
    // An installed handler takes over the payload, which is why this path returns without freeing
    // it.
    if (event_loop_call_handler(loop, msg)) {
        if (type == LOOP_MSG_TIMER_TICK) {
            // Counted after the handler has returned, so that ticks_handled catching up with
            // ticks_posted means the work of those ticks is finished, not just begun.
            loop->ticks_handled.fetch_add(1);
            platform_signal_raise(loop->settle);
        }
        return;
    }
    switch (type) {
        case LOOP_MSG_TIMER_TICK:
            // A tick without a handler must be counted too, or event_loop_pipeline_idle would
            // report a busy pipeline for good.
            loop->ticks_handled.fetch_add(1);
            platform_signal_raise(loop->settle);
            break;
        case LOOP_MSG_UDP_COMMAND:
            log_write(LOG_DEBUG, LOG_CAT_GENERAL, "UDP command event (already handled by UDP thread)");
            break;
        case LOOP_MSG_AUDIO_READY:
            if (loop->audio_processor_h)
                log_write(LOG_DEBUG, LOG_CAT_AUDIO, "Audio samples ready for processing");
            else
                log_write(LOG_WARN, LOG_CAT_AUDIO, "Audio ready but no audio processor configured");
            break;
        case LOOP_MSG_DECODE_JOB:
            log_write(LOG_WARN, LOG_CAT_GENERAL,
                      "Decode frame message received on main queue (should go to decoder queue)");
            break;
        case LOOP_MSG_STATION_HEARD:
            if (msg->payload)
                log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Station heard event");
            else
                log_write(LOG_ERROR, LOG_CAT_GENERAL, "Station heard message missing data");
            break;
        default:
            // The name lookup separates a known type that has no handler from a number that has no
            // name; only the latter is logged as a warning.
            if (type < LOOP_MSG_TYPE_COUNT && std::strcmp(loop_msg_type_name(type), "?") != 0) {
                // A known type whose subsystem has not plugged in its handler yet.
                log_write(LOG_DEBUG, LOG_CAT_GENERAL, "No handler installed for %s; message dropped",
                          loop_msg_type_name(type));
            } else {
                log_write(LOG_WARN, LOG_CAT_GENERAL, "Unhandled message type: %d", int(type));
            }
            break;
    }
    // Nobody took the payload: free it here so that nothing leaks.
    loop_message_free_payload(msg);
}

}  // namespace

// ---- Lifecycle -----------------------------------------------------------------------------

// Frees what event_loop_create made before a later step failed (parts not made are null).
static void free_partial(event_loop *loop) {
    emcomb_destroy(loop->emerg_combine_h);
    platform_signal_destroy(loop->settle);
    platform_mutex_destroy(loop->state_mutex);
    mqueue_destroy(loop->decoder_queue);
    mqueue_destroy(loop->main_queue);
    delete loop;
}

// Builds the parts in turn and, when a required one fails, hands the half-made loop to
// free_partial. The decode order is the exception: without it the loop still comes up, jobs get
// stamp 0 and their results go out as they finish.
event_loop *event_loop_create(const event_loop_config *config) {
    if (!config || !config->callsign || !config->grid) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Invalid event loop configuration");
        return nullptr;
    }
    // Value-initialised, so parts not yet made are null when free_partial runs.
    event_loop *loop = new (std::nothrow) event_loop{};
    if (!loop) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to allocate event loop");
        return nullptr;
    }
    // The limits of 15 and 8 characters are the ones event_loop_post_operator_id applies to a
    // later change.
    text_copy(loop->callsign, sizeof loop->callsign, config->callsign, 15);
    text_copy(loop->grid, sizeof loop->grid, config->grid, 8);

    // A capacity of 0 in the configuration selects the default, 512 messages here and 256 for the
    // decoder queue.
    size_t main_cap = config->main_queue_capacity ? config->main_queue_capacity : k_default_main_capacity;
    size_t dec_cap =
        config->decoder_queue_capacity ? config->decoder_queue_capacity : k_default_decoder_capacity;
    loop->main_queue = mqueue_create(main_cap);
    if (!loop->main_queue) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create main message queue");
        free_partial(loop);
        return nullptr;
    }
    loop->decoder_queue = mqueue_create(dec_cap);
    if (!loop->decoder_queue) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create decoder message queue");
        free_partial(loop);
        return nullptr;
    }
    loop->state_mutex = platform_mutex_create();
    loop->settle = platform_signal_create();
    if (!loop->state_mutex || !loop->settle) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create state mutex");
        free_partial(loop);
        return nullptr;
    }
    // The repeat combiner of distress frames, observed by the decoder workers.
    loop->emerg_combine_h = emcomb_create();
    if (!loop->emerg_combine_h) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create the distress-frame combiner");
        free_partial(loop);
        return nullptr;
    }
    loop->created_ms = platform_time_ms();
    // Kept as a flag because stamping, completing and destroying must all leave the order alone
    // when its mutexes could not be made.
    loop->order_ok = decode_order_init(&loop->order);
    if (!loop->order_ok) {
        log_kv kv[] = {log_kv_str("why", "mutex")};
        log_write_kv(LOG_ERROR, LOG_CAT_PROTO_RX, "decode_order_create_failed", kv, std::size(kv));
    }

    uint32_t addr = uint32_t(platform_addr_entropy(loop));
    uint32_t time = uint32_t(platform_entropy_time_ms());
    uint32_t a = addr >> 4;
    // The XOR is 0 only when both values are equal, and that case is replaced by a constant, so
    // the word is never 0.
    loop->entropy_word = a == time ? 0x9e3779b9u : (a ^ time);
    loop->mac_state.store(MAC_STATE_IDLE);
    el_inhibit_word_init(loop);
    // Policy 0 is the one event_loop_listen_only reports, so a new loop does not start as
    // listen-only.
    loop->relay_policy.store(3);
    loop->relay_policy_stored = 3;
    loop->relay_policy_restore = 3;
    loop->emergency_autorelay.store(true);
    el_install_own_handlers(loop);

    log_write(LOG_INFO, LOG_CAT_GENERAL,
              "Event loop created: callsign=%s, grid=%s, main_queue=%zu, decoder_queue=%zu", loop->callsign,
              loop->grid, main_cap, dec_cap);
    if (uint32_t s = ncv_cycle_override()) {
        log_kv kv[] = {log_kv_u32("s", s)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "ncv_cycle_override", kv, std::size(kv));
    }
    return loop;
}

// Runs on the calling thread until a stop. The state mutex covers the check and the start, so two
// callers cannot both enter and event_loop_shutdown sees the loop either before or after its
// start.
void event_loop_run(event_loop *loop) {
    if (!loop) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Cannot run NULL event loop");
        return;
    }
    platform_mutex_lock(loop->state_mutex);
    if (loop->running.load()) {
        platform_mutex_unlock(loop->state_mutex);
        log_write(LOG_WARN, LOG_CAT_GENERAL, "Event loop already running");
        return;
    }
    // Without this check a stop that came before the start would be lost when running is set
    // below.
    if (loop->stop_requested.load()) {
        platform_mutex_unlock(loop->state_mutex);
        log_write(LOG_INFO, LOG_CAT_GENERAL, "Event loop not started: a stop was already requested");
        return;
    }
    loop->running.store(true);
    loop->run_started_ms = platform_time_ms();
    // From here on, sends made by this thread no longer wait on a full queue, which it alone
    // empties.
    loop->loop_thread.store(std::this_thread::get_id(), std::memory_order_release);
    platform_mutex_unlock(loop->state_mutex);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Event loop starting...");

    const bool sample_clock = platform_sample_clock_enabled();
    // Both flags are needed: an asynchronous stop can land just before running is set to true
    // above, and then only stop_requested still tells of it.
    while (loop->running.load() && !loop->stop_requested.load()) {
        loop_message msg;
        if (mqueue_recv_timeout(loop->main_queue, &msg, k_receive_timeout_ms) != 0) {
            // On the sample clock an idle time-out measures real time, not station time, so the
            // gatekeeper then runs only after a message.
            if (!sample_clock) {
                // This gatekeeper run belongs to no counted message, so the flag alone shows other
                // threads that the loop is busy.
                loop->dispatching.store(true);
                event_loop_run_gatekeeper(loop);
                loop->dispatching.store(false);
            }
            continue;
        }
        loop->dispatching.store(true);
        // A shutdown skips the wait so that decodes still in flight cannot delay it.
        if (sample_clock && msg.type != LOOP_MSG_SHUTDOWN) wait_decodes_settled(loop, msg.type);
        loop->processed.fetch_add(1);
        dispatch(loop, &msg);
        event_loop_run_gatekeeper(loop);
        // Done is raised only after the handler and the gatekeeper, so messages they post are
        // already counted before this one is closed. The signal comes last, when both the counter
        // and the flag show the finished state.
        loop->done.fetch_add(1);
        loop->dispatching.store(false);
        platform_signal_raise(loop->settle);
    }
    // The thread may go on to other work, and its later posts are no longer those of the loop.
    loop->loop_thread.store(std::thread::id(), std::memory_order_release);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Event loop stopped");
}

// Clearing running is what stops the loop; the message only wakes it early from its receive. It is
// posted without waiting, so a full queue cannot block the caller while it holds the state mutex.
// A second call finds running cleared and does nothing.
void event_loop_shutdown(event_loop *loop) {
    if (!loop) return;
    platform_mutex_lock(loop->state_mutex);
    if (loop->running.load()) {
        log_write(LOG_INFO, LOG_CAT_GENERAL, "Requesting event loop shutdown");
        loop->running.store(false);
        loop_message msg{LOOP_MSG_SHUTDOWN, nullptr, 0, platform_time_ms()};
        counted_post(loop, &msg, false);
    }
    platform_mutex_unlock(loop->state_mutex);
}

static_assert(std::atomic<bool>::is_always_lock_free, "the stop request must be signal-safe");

// Takes no lock, writes no log and posts nothing, so a signal handler may call it. An idle loop
// therefore notices the stop only when its receive times out, within about 100 ms.
void event_loop_request_stop_async(event_loop *loop) {
    if (!loop) return;
    // Set before running is cleared: event_loop_run may still overwrite running, but it tests this
    // flag again before each message.
    loop->stop_requested.store(true);
    loop->running.store(false);
}

bool event_loop_is_running(event_loop *loop) {
    if (!loop) return false;
    platform_mutex_lock(loop->state_mutex);
    bool running = loop->running.load();
    platform_mutex_unlock(loop->state_mutex);
    return running;
}

// Nothing else may use the loop any more, since the mutexes, the signal and the queues go without
// any check for users. Decoder workers in particular must have been joined before, as they wait on
// the signal and complete stamps.
void event_loop_destroy(event_loop *loop) {
    if (!loop) return;
    // Must be read before the shutdown call, which clears the flag.
    bool was_running = event_loop_is_running(loop);
    event_loop_shutdown(loop);
    if (was_running) platform_sleep_us(100000);  // lets a loop on another thread leave its wait
    // A failed init has already released its own mutexes, so only a working order is destroyed.
    if (loop->order_ok) decode_order_destroy(&loop->order);
    platform_mutex_destroy(loop->state_mutex);
    emcomb_destroy(loop->emerg_combine_h);
    platform_signal_destroy(loop->settle);
    for (int i = 0; i < EL_RECORD_SLOTS; ++i)
        if (loop->records[i] && loop->record_destroy[i]) loop->record_destroy[i](loop->records[i]);
    // Messages still queued own their payloads: free them before the queues go.
    drain_queue(loop->decoder_queue);
    mqueue_destroy(loop->decoder_queue);
    drain_queue(loop->main_queue);
    mqueue_destroy(loop->main_queue);
    // The span is 0 for a loop that never ran, not the time since the clock's origin.
    uint64_t span = loop->run_started_ms ? platform_time_ms() - loop->run_started_ms : 0;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Event loop destroyed: processed %llu messages in %llu ms",
              (unsigned long long)loop->processed.load(), (unsigned long long)span);
    delete loop;
}

// ---- Posting --------------------------------------------------------------------------------

int event_loop_post(event_loop *loop, const loop_message *msg) { return counted_post(loop, msg, true); }

// For callers that must not block: a full queue is reported at once with a nonzero result.
int event_loop_try_post(event_loop *loop, const loop_message *msg) { return counted_post(loop, msg, false); }

// Like event_loop_post, but a caller that is being stopped gets out of a full queue once
// *keep_waiting turns false. The counting follows counted_post.
int event_loop_post_while(event_loop *loop, const loop_message *msg, const std::atomic<bool> *keep_waiting) {
    if (!loop || !loop->main_queue || !msg) return -1;
    loop->posted.fetch_add(1);
    int rc = send_while(loop, loop->main_queue, msg, keep_waiting);
    if (rc != 0) loop->done.fetch_add(1);
    return rc;
}

// Jobs are not part of the posted and done counts; the in-flight counters stand for them instead.
int event_loop_post_decoder(event_loop *loop, const loop_message *msg) {
    if (!loop || !loop->decoder_queue || !msg) return -1;
    return queue_send(loop, loop->decoder_queue, msg);
}

int event_loop_post_tx_inhibit(event_loop *loop, bool on, bool hard) {
    if (!loop) return -1;
    // The press is recorded before the message is queued, so event_loop_tx_inhibited answers with
    // it at once, even while the loop is still busy with earlier messages.
    el_inhibit_word_press_posted(loop, on);
    // Bit 0 of the argument is on and bit 1 is hard: a hard inhibit travels as 3, a soft one as 1,
    // and lifting with hard set as 2.
    loop_message msg{LOOP_MSG_TX_INHIBIT, nullptr, uint64_t(hard) * 2 + uint64_t(on), platform_time_ms()};
    const int rc = event_loop_post(loop, &msg);
    // The message will never arrive to take the press back, so it is taken here; otherwise it
    // would count as queued for good.
    if (rc != 0) el_inhibit_word_press_taken(loop);
    return rc;
}

int event_loop_post_relay_policy(event_loop *loop, int policy) {
    // A negative policy would turn into a huge number in the unsigned argument.
    if (!loop || policy < 0) return -1;
    loop_message msg{LOOP_MSG_RELAY_POLICY, nullptr, uint64_t(policy), platform_time_ms()};
    return event_loop_post(loop, &msg);
}

int event_loop_post_operator_id(event_loop *loop, const char *callsign, const char *grid) {
    if (!loop) return -1;
    // The 25 bytes are a 16-byte callsign field followed by a 9-byte grid field at offset 16. They
    // start zeroed, so a null callsign or grid arrives as an empty string.
    char *payload = static_cast<char *>(std::calloc(1, 25));
    if (!payload) return -1;
    if (callsign) text_copy(payload, 16, callsign, 15);
    if (grid) text_copy(payload + 16, 9, grid, 8);
    loop_message msg{LOOP_MSG_OPERATOR_ID, payload, 25, platform_time_ms()};
    int rc = event_loop_post(loop, &msg);
    // A refused post leaves the payload here; after a successful one it belongs to the receiver.
    if (rc != 0) std::free(payload);
    return rc;
}

// ---- Decode side ----------------------------------------------------------------------------

static uint32_t order_lane_index(int32_t lane) {
    // On the sample clock the three announce lanes share order lane 0 and so one stamp sequence
    // across them. Otherwise each has its own: ANNOUNCE_2 (3) maps to 3 - 1 = 2.
    return platform_sample_clock_enabled() ? 0u : uint32_t(lane - RX_LANE_ANNOUNCE_0);
}

// Takes ownership of the job, whether or not it can be queued.
void event_loop_post_decode_job(event_loop *loop, decode_job *job) {
    if (!job) return;
    loop_message msg{LOOP_MSG_DECODE_JOB, job, sizeof(decode_job), platform_time_ms()};
    // Stamp and in-flight count must be settled before the send: a worker may finish and free the
    // job before the send returns, so the job is not touched after success.
    job->stamp = event_loop_decode_stamp(loop, job->lane);
    event_loop_count_in_flight(loop, job->lane, true);
    if (event_loop_post_decoder(loop, &msg) == 0) return;
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(job->lane))};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "rx_decoder_queue_full", kv, 1);
    event_loop_count_in_flight(loop, job->lane, false);
    // The stamp is already taken, so it is completed without a result; otherwise every later
    // result of the lane would be parked behind a job that never runs.
    event_loop_decode_finish(loop, job->lane, job->stamp, nullptr);
    decode_job_free(job);
}

uint64_t event_loop_decode_stamp(event_loop *loop, int32_t lane) {
    // Stamp 0 means unordered, and its result passes straight through. BULK_ANN counts as an
    // announce lane elsewhere, but gets no stamp here.
    if (!loop || !loop->order_ok || lane < RX_LANE_ANNOUNCE_0 || lane > RX_LANE_ANNOUNCE_2) return 0;
    return decode_order_stamp(&loop->order, order_lane_index(lane));
}

// Completes one stamp and posts whatever that releases, which may include parked results of other
// jobs, or nothing when this one came early. The message is copied to the heap because a parked
// result outlives the caller's variable. The payload passes to this function even when the copy or
// the post fails.
void event_loop_decode_finish(event_loop *loop, int32_t lane, uint64_t stamp, const loop_message *result,
                              const std::atomic<bool> *keep_waiting) {
    loop_message *copy = nullptr;
    if (result) {
        copy = static_cast<loop_message *>(std::malloc(sizeof(loop_message)));
        if (copy) {
            *copy = *result;
        } else {
            // Out of memory: the result is lost, but copy stays null and the stamp is still
            // completed below, so the lane does not stall.
            loop_message dropped = *result;
            loop_message_free_payload(&dropped);
        }
    }
    if (!loop) {
        if (copy) {
            loop_message_free_payload(copy);
            std::free(copy);
        }
        return;
    }
    loop_message *out[DECODE_ORDER_OUT_MIN];
    bool reordered = false;
    uint64_t waited_for = 0;
    // Any other lane gets index 3, one beyond the order's lanes, which makes decode_order_complete
    // pass the result through.
    uint32_t index = (lane >= RX_LANE_ANNOUNCE_0 && lane <= RX_LANE_ANNOUNCE_2)
                         ? order_lane_index(lane)
                         : uint32_t(DECODE_ORDER_LANES);
    platform_mutex *release = loop->order_ok ? loop->order.release_mutex : nullptr;
    // Held until the batch is posted. Otherwise a worker that released stamps 1 and 2 could be
    // overtaken by another releasing 3. Stamping uses the order's other mutex, so it goes on while
    // a post waits for room.
    platform_mutex_lock(release);
    size_t n = decode_order_complete(loop->order_ok ? &loop->order : nullptr, index, stamp, copy, out,
                                     DECODE_ORDER_OUT_MIN, &reordered, &waited_for);
    if (reordered) {
        log_kv kv[] = {log_kv_str("lane", rx_lane_name(lane)), log_kv_u64("seq", stamp),
                       log_kv_u64("waited_for", waited_for)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_decode_reordered", kv, std::size(kv));
    }
    for (size_t i = 0; i < n; ++i) {
        if (!loop->main_queue) {
            loop_message_free_payload(out[i]);
        } else {
            // Counted here because send_while is called directly and does no counting; a refused
            // message is balanced through done.
            loop->posted.fetch_add(1);
            if (send_while(loop, loop->main_queue, out[i], keep_waiting) != 0) {
                loop->done.fetch_add(1);
                loop_message_free_payload(out[i]);
            }
        }
        // Frees only the heap message; its payload is with the receiver by now or was freed above.
        std::free(out[i]);
    }
    platform_mutex_unlock(release);
}

// Must be called in pairs for a job, entering before it is queued and leaving after its outcome
// was delivered, or the waits on these counts would end early or run into their time limit.
void event_loop_count_in_flight(event_loop *loop, int32_t lane, bool entering) {
    if (!loop) return;
    const int32_t step = entering ? 1 : -1;
    switch (lane) {
        case RX_LANE_BULK:
            // A bulk job counts twice, as bulk and as general receive work, so waits on
            // rx_inflight cover it too.
            loop->bulk_inflight.fetch_add(step);
            loop->rx_inflight.fetch_add(step);
            break;
        case RX_LANE_ANNOUNCE_0:
        case RX_LANE_ANNOUNCE_1:
        case RX_LANE_ANNOUNCE_2:
        case RX_LANE_BULK_ANN:
            loop->rx_inflight.fetch_add(step);
            break;
        case RX_LANE_EMERGENCY:
            loop->distress_inflight.fetch_add(step);
            // Only the sample clock waits for emergency decodes to settle.
            if (platform_sample_clock_enabled()) loop->emerg_inflight.fetch_add(step);
            break;
        default:
            break;
    }
    // Only a falling count can end a wait, so entering raises no signal.
    if (!entering) platform_signal_raise(loop->settle);
}

void event_loop_bulk_inflight_inc(event_loop *loop) {
    if (loop) loop->bulk_inflight.fetch_add(1);
}
void event_loop_bulk_inflight_dec(event_loop *loop) {
    // Raises no signal, as the waits here test rx_inflight and emerg_inflight, not the bulk count.
    if (loop) loop->bulk_inflight.fetch_sub(1);
}
void event_loop_rx_inflight_inc(event_loop *loop) {
    if (loop) loop->rx_inflight.fetch_add(1);
}
void event_loop_rx_inflight_dec(event_loop *loop) {
    if (!loop) return;
    loop->rx_inflight.fetch_sub(1);
    // The signal follows the decrement, so a woken waiter reads the new count.
    platform_signal_raise(loop->settle);
}
void event_loop_emerg_inflight_inc(event_loop *loop) {
    if (loop) loop->emerg_inflight.fetch_add(1);
}
void event_loop_emerg_inflight_dec(event_loop *loop) {
    if (!loop) return;
    loop->emerg_inflight.fetch_sub(1);
    platform_signal_raise(loop->settle);
}
bool event_loop_rx_inflight(event_loop *loop) { return loop && loop->rx_inflight.load() > 0; }
bool event_loop_distress_inflight(event_loop *loop) { return loop && loop->distress_inflight.load() > 0; }

// Jobs and microseconds add up separately, so the mean cost is their quotient: 3 jobs of 2000 us
// each leave 3 and 6000.
void event_loop_note_decode_cpu(event_loop *loop, uint64_t cpu_us) {
    if (!loop) return;
    loop->decode_cpu_jobs.fetch_add(1);
    loop->decode_cpu_us.fetch_add(cpu_us);
}

// ---- Sample-clock pacing --------------------------------------------------------------------

void event_loop_set_tick_due(event_loop *loop, uint64_t due_ms) {
    if (loop) loop->tick_due_ms.store(due_ms);
}
void event_loop_note_tick_posted(event_loop *loop) {
    // The counterpart of ticks_handled; event_loop_pipeline_idle reports a busy pipeline while
    // handled lags behind posted.
    if (loop) loop->ticks_posted.fetch_add(1);
}
void event_loop_note_audio_gate(event_loop *loop, uint64_t ms) {
    if (!loop) return;
    // Stored before the signal is raised, so a worker waiting for this audio sees the new gate
    // when it wakes.
    loop->audio_gate_ms.store(ms);
    platform_signal_raise(loop->settle);
}

uint32_t event_loop_settle_generation(event_loop *loop) { return loop ? platform_signal_generation(loop->settle) : 0; }

void event_loop_settle_wait(event_loop *loop, uint32_t seen, uint32_t max_us) {
    if (loop) platform_signal_wait(loop->settle, seen, max_us);
}

bool event_loop_audio_block_done(event_loop *loop, uint64_t t) {
    // Without a loop there is nothing to wait for, so the answer ends the caller's wait.
    if (!loop) return true;
    uint64_t gate = loop->audio_gate_ms.load();
    // A gate of 0 means no gate was ever set and nothing is held back. With the gate at 5000, a
    // job queued at 4980 may go on, while one queued at 5020 waits.
    return gate == 0 || gate >= t;
}

// Adds to the audio check that no receive or emergency decode is in flight, so the results of
// audio up to t have been delivered before a tick for t runs.
bool event_loop_tick_inputs_settled(event_loop *loop, uint64_t t) {
    if (!loop) return true;
    uint64_t gate = loop->audio_gate_ms.load();
    if (gate != 0 && gate < t) return false;
    return loop->rx_inflight.load() == 0 && loop->emerg_inflight.load() == 0;
}

// True only when no decode, message, tick or mail-server call is outstanding. The counters are
// read one after another without a lock, so each stage has its own test.
bool event_loop_pipeline_idle(event_loop *loop) {
    if (!loop) return true;
    if (loop->rx_inflight.load() > 0 || loop->emerg_inflight.load() > 0) return false;
    // Posted differs from done from before a message is sent until its handling ends, which also
    // covers the moment when it has left the queue but dispatching is not yet set.
    if (loop->posted.load() != loop->done.load() || loop->dispatching.load()) return false;
    uint64_t due = loop->tick_due_ms.load();
    // A tick that is due but not yet posted shows in no counter, so its due time is compared with
    // the clock; 0 means none is scheduled.
    if (due != 0 && due <= platform_time_ms()) return false;
    if (loop->ticks_handled.load() < loop->ticks_posted.load()) return false;
    // On the sample clock a mail-server call costs no station time: the clock waits for it.
    if (inet_worker_harness_busy()) return false;
    return mqueue_is_empty(loop->main_queue);
}

// ---- Getters --------------------------------------------------------------------------------

bool event_loop_listen_only(event_loop *loop) { return loop && loop->relay_policy.load() == 0; }
uint64_t event_loop_get_frames_rx(event_loop *loop) { return loop ? loop->frames_rx.load() : 0; }
uint32_t event_loop_mac_state(event_loop *loop) { return loop ? loop->mac_state.load() : 0; }

// Counts queued work as well as an active MAC state, so the answer stays true in the gap before a
// waiting transmission starts.
bool event_loop_transmitting(event_loop *loop) {
    if (!loop) return false;
    return loop->mac_state.load() != MAC_STATE_IDLE || event_loop_tx_pending(loop);
}

bool event_loop_tx_pending(event_loop *loop) {
    // The transmitter is reached only through its table of operations, so both the object and this
    // entry must be present.
    return loop && loop->transmitter_h && loop->tx_ops.tx_pending && loop->tx_ops.tx_pending(loop->transmitter_h);
}

mqueue *event_loop_get_main_queue(event_loop *loop) { return loop ? loop->main_queue : nullptr; }
mqueue *event_loop_get_decoder_queue(event_loop *loop) { return loop ? loop->decoder_queue : nullptr; }
station_manager *event_loop_get_station_manager(event_loop *loop) {
    return loop ? loop->station_manager_h : nullptr;
}
crypto_keyring *event_loop_get_crypto_keyring(event_loop *loop) {
    return loop ? loop->crypto_keyring_h : nullptr;
}
audio_processor *event_loop_get_audio_processor(event_loop *loop) {
    return loop ? loop->audio_processor_h : nullptr;
}
receiver *event_loop_get_receiver(event_loop *loop) { return loop ? loop->receiver_h : nullptr; }
emcomb *event_loop_get_emerg_combine(event_loop *loop) { return loop ? loop->emerg_combine_h : nullptr; }
int event_loop_tx_inhibit_phase(event_loop *loop) { return el_inhibit_word_read(loop).phase; }
bool event_loop_tx_inhibited(event_loop *loop) {
    // Until the loop has taken the operator's presses, the station answers with the newest one.
    const el_inhibit_word w = el_inhibit_word_read(loop);
    // With the flag still off and an on press waiting in the queue, the answer is already true.
    return w.presses_queued > 0 ? w.press_latest : w.flag;
}
bool event_loop_audio_gone(const event_loop *loop) { return loop && loop->audio_gone.load(); }

const char *const EL_SEND_HELD_NO_AUDIO = "held: no sound device is open; it goes when the sound device is back";
const char *const EL_SEND_HELD_INHIBIT = "held: transmit is inhibited; it goes when Inhibit is lifted";
bool event_loop_radio_audio(event_loop *loop) { return loop && loop->radio_audio.load(); }
bool event_loop_key_audio(event_loop *loop) { return loop && loop->key_audio.load(); }
bool event_loop_vox_unsupported(event_loop *loop) { return loop && loop->vox_unsupported.load(); }
uint64_t event_loop_processed(event_loop *loop) { return loop ? loop->processed.load() : 0; }
uint64_t event_loop_posted(event_loop *loop) { return loop ? loop->posted.load() : 0; }
uint64_t event_loop_done(event_loop *loop) { return loop ? loop->done.load() : 0; }
uint32_t event_loop_entropy_word(event_loop *loop) { return loop ? loop->entropy_word : 0; }

// ---- Setters --------------------------------------------------------------------------------

void event_loop_set_station_manager(event_loop *loop, station_manager *manager) {
    if (loop) loop->station_manager_h = manager;
}
void event_loop_set_member_salt(event_loop *loop, uint32_t salt) {
    if (loop) loop->member_salt.store(salt);
}
void event_loop_set_crypto_keyring(event_loop *loop, crypto_keyring *keyring) {
    if (loop) loop->crypto_keyring_h = keyring;
}
void event_loop_set_audio_processor(event_loop *loop, audio_processor *processor) {
    if (loop) loop->audio_processor_h = processor;
}
void event_loop_set_receiver(event_loop *loop, receiver *rx) {
    if (loop) loop->receiver_h = rx;
}
void event_loop_set_rig(event_loop *loop, rig_thread *rig) {
    if (loop) loop->rig_h = rig;
}
void event_loop_set_fm_auto_from_rig(event_loop *loop, bool on, int64_t run_start_unix) {
    if (!loop) return;
    loop->fm_auto_from_rig = on;
    // The start time has a meaning only while the option is on, so switching it off clears it.
    loop->fm_auto_run_start_unix = on ? run_start_unix : 0;
}
void event_loop_set_mac(event_loop *loop, mac *m) {
    if (loop) loop->mac_h = m;
}

void event_loop_set_transmitter(event_loop *loop, transmitter *tx) {
    if (!loop) return;
    loop->transmitter_h = tx;
    // A transmitter attached after an inhibit was set gets the current level here. This needs the
    // operations table in place first: event_loop_set_transmitter_ops must come before this call,
    // or the level is not passed on.
    if (tx && loop->tx_ops.set_inhibit) loop->tx_ops.set_inhibit(tx, el_inhibit_word_read(loop).level);
}

void event_loop_set_housekeep_hook(event_loop *loop, el_hook_fn hook, void *user) {
    if (!loop) return;
    loop->housekeep_hook = hook;
    loop->housekeep_hook_user = user;
}

void event_loop_set_tick_hook(event_loop *loop, el_tick_hook_fn hook, void *user) {
    if (!loop) return;
    loop->tick_hook = hook;
    loop->tick_hook_user = user;
}

bool event_loop_run_tick_hook(event_loop *loop, uint64_t now_ms) {
    // False tells the caller that no hook ran.
    if (!loop || !loop->tick_hook) return false;
    loop->tick_hook(loop, now_ms, loop->tick_hook_user);
    return true;
}

void event_loop_set_radio_audio(event_loop *loop, bool on) {
    if (loop) loop->radio_audio.store(on);
}
void event_loop_set_emergency_autorelay(event_loop *loop, bool on) {
    if (loop) loop->emergency_autorelay.store(on);
}

// ---- Seams ----------------------------------------------------------------------------------

bool event_loop_set_handler(event_loop *loop, uint32_t type, el_msg_handler fn, void *user) {
    // Types that have no name are refused along with out-of-range ones, so a handler cannot sit in
    // a slot that no known message uses.
    if (!loop || type == LOOP_MSG_SHUTDOWN || type >= LOOP_MSG_TYPE_COUNT ||
        std::strcmp(loop_msg_type_name(type), "?") == 0)
        return false;
    el_handler_slot &slot = loop->handlers[type];
    // One owner per message type: a handler is removed (null) before another may take its place.
    if (fn && slot.fn && (slot.fn != fn || slot.user != user)) {
        const log_kv kv[] = {log_kv_str("type", loop_msg_type_name(type))};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "loop_handler_taken", kv, std::size(kv));
        return false;
    }
    // Installing the same function and user again is accepted and changes nothing; a null function
    // empties the slot whoever owned it.
    slot = el_handler_slot{fn, user};
    return true;
}

bool event_loop_has_handler(event_loop *loop, uint32_t type) {
    return loop && type < LOOP_MSG_TYPE_COUNT && loop->handlers[type].fn != nullptr;
}

// Returns true when a handler was called, whatever came of it; the payload is then the handler's
// concern. On false the caller still has to free it.
bool event_loop_call_handler(event_loop *loop, loop_message *msg) {
    if (!msg || !event_loop_has_handler(loop, msg->type)) return false;
    const el_handler_slot &slot = loop->handlers[msg->type];
    slot.fn(loop, msg, slot.user);
    return true;
}

void event_loop_set_gatekeeper(event_loop *loop, el_gatekeeper_fn fn, void *user) {
    if (!loop) return;
    loop->gatekeeper = fn;
    loop->gatekeeper_user = user;
}

void event_loop_run_gatekeeper(event_loop *loop) {
    // Called by event_loop_run after each message and on idle time-outs, so the function runs on
    // the loop thread and holds up the queue for as long as it takes.
    if (loop && loop->gatekeeper) loop->gatekeeper(loop, loop->gatekeeper_user);
}

void event_loop_set_transmitter_ops(event_loop *loop, const el_transmitter_ops *ops) {
    // The table is copied, so the caller's need not outlive the call. Null leaves an empty table,
    // whose null entries the callers test for.
    if (loop) loop->tx_ops = ops ? *ops : el_transmitter_ops{};
}

void event_loop_set_control_ops(event_loop *loop, const el_control_ops *ops) {
    if (loop) loop->control_ops = ops ? *ops : el_control_ops{};
}

bool event_loop_publish(event_loop *loop, const char *stream, const char *json) {
    // False means that nothing was delivered, either because no publisher is attached or because
    // an argument is missing.
    if (!loop || !loop->control_ops.publish || !stream || !json) return false;
    loop->control_ops.publish(loop->control_ops.ctx, stream, json);
    return true;
}

bool event_loop_notify(event_loop *loop, int severity, const char *code, const char *text) {
    if (!loop || !loop->control_ops.notify || !code) return false;
    // A missing text is passed on as an empty string, so the receiver never gets null for it; the
    // code, however, is required.
    loop->control_ops.notify(loop->control_ops.ctx, severity, code, text ? text : "");
    return true;
}

bool event_loop_blocking(event_loop *loop, bool raise, const char *code, const char *text) {
    // Follows the rules of event_loop_notify; raise is handed on unchanged, so the attached
    // operation has to tell setting from clearing.
    if (!loop || !loop->control_ops.blocking || !code) return false;
    loop->control_ops.blocking(loop->control_ops.ctx, raise, code, text ? text : "");
    return true;
}

void event_loop_set_tx_status_publisher(event_loop *loop, el_tx_status_fn fn, void *ctx) {
    if (!loop) return;
    loop->tx_status_fn = fn;
    loop->tx_status_ctx = ctx;
}

bool event_loop_publish_tx_status(event_loop *loop, uint64_t tx_id, const char *state, const char *error) {
    if (!loop || !loop->tx_status_fn || !state) return false;
    // The error may be null and is passed on as it is, so the publisher must cope with that.
    loop->tx_status_fn(loop->tx_status_ctx, tx_id, state, error);
    return true;
}
