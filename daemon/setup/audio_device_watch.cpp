// The audio device watch (audio_device_watch.h).
#include "daemon/setup/audio_device_watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/setup/cmd_audio.h"

namespace {

// A worker thread wakes every 200 ms and runs one step, which publishes levels, drives the
// re-apply callback and, on each fifteenth step, looks at the device list. The setters hand over
// the backend and the callback through atomics, so they never wait for a running step. The mutex
// guards only the running flag; the step's counters and the remembered list have no lock, so two
// threads must not step the same watch at once.
constexpr int kStepMs = 200;
constexpr int kStepsPerCycle = 15;  // 3000 ms between device list looks
constexpr int kRetryMs = 1000;

}  // namespace

struct audio_device_watch {
    zevrad_daemon *d = nullptr;
    std::atomic<int> backend{-1};
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool running = true;  // under lock
    std::string last_devices;
    std::atomic<audio_reapply_fn> reapply{nullptr};
    std::atomic<void *> reapply_ctx{nullptr};
    bool reapply_pending = false;
    int retry_ms = 0;
    int step = 0;
};

namespace {

void publish_levels(audio_device_watch *w, udp_server *s) {
    json_builder b;
    json_builder_create(&b, 4096);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "audio_levels");
    audio_levels_add_fields(&b, w->d);
    json_builder_object_end(&b);
    if (const char *text = json_builder_finish(&b)) udp_server_publish(s, "audio_levels", text);
    json_builder_free(&b);
}

void publish_devices(audio_device_watch *w, udp_server *s) {
    json_builder b;
    json_builder_create(&b, 8192);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "audio_devices");
    audio_add_devices(&b, w->backend.load());
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // The whole event text is compared, so a changed field counts as much as an added device. A
    // null text publishes nothing and leaves the remembered list as it was.
    if (text && w->last_devices != text) {
        udp_server_publish(s, "audio_devices", text);
        w->last_devices = text;
    }
    json_builder_free(&b);
}

void run(audio_device_watch *w) {
    std::unique_lock<std::mutex> hold(w->lock);
    while (w->running) {
        // The predicate lets destroy end the wait early and ignores spurious wakeups. The wait
        // starts after the previous step has finished, so a step's own run time adds to the 200
        // ms.
        w->wake.wait_for(hold, std::chrono::milliseconds(kStepMs), [w] { return !w->running; });
        if (!w->running) break;
        // Unlocked during the step so that destroy can clear the flag meanwhile; its join then
        // waits for that step to end.
        hold.unlock();
        audio_device_watch_step(w);
        hold.lock();
    }
}

}  // namespace

audio_device_watch *audio_device_watch_create(zevrad_daemon *d, int backend) {
    if (!d) return nullptr;
    auto *w = new (std::nothrow) audio_device_watch;
    if (!w) return nullptr;
    w->d = d;
    w->backend.store(backend);
    try {
        // Started last, because the thread reads d and backend at once. When the constructor
        // throws there is no thread to join, so a plain delete is enough.
        w->thread = std::thread(run, w);
    } catch (...) {
        delete w;
        return nullptr;
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Audio device watch started (rescan %d ms while subscribed)",
              kStepMs * kStepsPerCycle);
    return w;
}

void audio_device_watch_set_reapply(audio_device_watch *w, audio_reapply_fn fn, void *ctx) {
    if (!w) return;
    // Context before function: the step loads them in the opposite order, so a first install is
    // never seen without its context.
    w->reapply_ctx.store(ctx);
    w->reapply.store(fn);
}

void audio_device_watch_set_backend(audio_device_watch *w, int backend) {
    if (w) w->backend.store(backend);
}

void audio_device_watch_destroy(audio_device_watch *w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        // Set under the lock so the change cannot fall between the thread's check of the flag and
        // its wait, which would delay the stop by a full step.
        w->running = false;
    }
    w->wake.notify_all();
    if (w->thread.joinable()) w->thread.join();
    delete w;
}

void audio_device_watch_step(audio_device_watch *w) {
    if (!w) return;
    udp_server *s = control_plane_server(control_plane_of(w->d));
    if (s && udp_server_has_subscribers(s, "audio_levels")) publish_levels(w, s);
    if (audio_reapply_fn fn = w->reapply.load()) {
        // The report is taken only once a callback is installed. A fresh open also restarts the
        // retry count and replaces an older pending state.
        if (audio_thread_hw_reapply_take()) {
            w->retry_ms = 0;
            w->reapply_pending = fn(w->reapply_ctx.load(), "device_opened") > 0;
        } else if (w->reapply_pending) {
            w->retry_ms += kStepMs;
            // Five steps of 200 ms reach 1000; a result above 0 keeps the retry pending for
            // another round.
            if (w->retry_ms >= kRetryMs) {
                w->retry_ms = 0;
                w->reapply_pending = fn(w->reapply_ctx.load(), "retry") > 0;
            }
        }
    }
    if (++w->step < kStepsPerCycle) return;
    w->step = 0;
    if (s && udp_server_has_subscribers(s, "audio_devices")) publish_devices(w, s);
}
