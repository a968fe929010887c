/*
 * Serves queued bursts to the audio thread through a table of function pointers. A burst waits in
 * the queue until begin_burst moves it into active, pull hands its samples out block by block, and
 * end_burst clears is_active so that the next one is offered. The test's thread and the table's
 * caller meet at the queue, which is touched only under the lock; the counters are atomic so that
 * a test can read them without it.
 */
#include "tests/support/scripted_burst.h"

#include <cstdio>

namespace {

ScriptedBurstSource *src(void *ctx) { return static_cast<ScriptedBurstSource *>(ctx); }

// The ready burst's field, or none without one.
template <class F>
auto ready_field(void *ctx, F field, decltype(field(ScriptedBurst{})) none) {
    // While a burst is active the answer is none, even if another one waits behind it. The field
    // is returned by value, so nothing refers into the queue once the lock is released.
    ScriptedBurstSource *s = src(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    return s->queue.empty() || s->is_active ? none : field(s->queue.front());
}

}  // namespace

void ScriptedBurstSource::add(ScriptedBurst burst) {
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(std::move(burst));
}

audio_tx_ops ScriptedBurstSource::ops() {
    audio_tx_ops o{};
    // The lambdas capture nothing and reach the source through ctx alone, so the source must stay
    // at its address for as long as a copy of the table is in use.
    o.ctx = this;
    o.burst_ready = [](void *ctx) {
        return ready_field(
            ctx, [](const ScriptedBurst &) { return true; }, false);
    };
    o.burst_priority = [](void *ctx) {
        return ready_field(
            ctx, [](const ScriptedBurst &b) { return b.priority; }, 0);
    };
    o.burst_air_at_ms = [](void *ctx) {
        return ready_field(
            ctx, [](const ScriptedBurst &b) { return b.air_at_ms; }, uint64_t{0});
    };
    o.burst_not_after_ms = [](void *ctx) {
        return ready_field(
            ctx, [](const ScriptedBurst &b) { return b.not_after_ms; }, uint64_t{0});
    };
    o.burst_channel = [](void *ctx) {
        return ready_field(
            ctx, [](const ScriptedBurst &b) { return b.lane; }, 6);
    };
    o.burst_keyup_sense = [](void *ctx) {
        return ready_field(
            ctx, [](const ScriptedBurst &b) { return b.sense; }, 0);
    };
    o.refuse_ready = [](void *ctx) {
        ScriptedBurstSource *s = src(ctx);
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->queue.empty()) return false;
        s->queue.pop_front();
        s->refused++;
        return true;
    };
    // The time passed in is ignored: the caller has already decided that the burst is late. It is
    // counted apart from refused so that a test can tell the two reasons from each other.
    o.refuse_ready_late = [](void *ctx, uint64_t) {
        ScriptedBurstSource *s = src(ctx);
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->queue.empty()) return false;
        s->queue.pop_front();
        s->refused_late++;
        return true;
    };
    o.key_audio = [](void *ctx, uint32_t *tone, uint32_t *tail) {
        *tone = src(ctx)->tone_ms;
        *tail = src(ctx)->tail_ms;
    };
    o.begin_burst = [](void *ctx) {
        ScriptedBurstSource *s = src(ctx);
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->queue.empty()) return false;
        s->active = std::move(s->queue.front());
        s->queue.pop_front();
        s->is_active = true;
        // Playback restarts at the first sample; without this the new burst would begin where the
        // previous one stopped.
        s->pulled = 0;
        s->begun++;
        return true;
    };
    o.pull = [](void *ctx, float *out, size_t n, bool *done) {
        ScriptedBurstSource *s = src(ctx);
        std::lock_guard<std::mutex> hold(s->lock);
        // A burst of 1000 samples pulled with n = 480 gives 480, 480 and 40, and done comes with
        // the last of these. One of 960 samples reports done together with its second full block,
        // not with an empty one after it.
        size_t got = 0;
        while (got < n && s->pulled < s->active.samples.size()) out[got++] = s->active.samples[s->pulled++];
        *done = s->pulled >= s->active.samples.size();
        return got;
    };
    o.active_frames = [](void *ctx, uint64_t from, uint64_t to, audio_lair_fn fn, void *user) {
        // active is replaced only in begin_burst, so this walk without the lock counts on running
        // in the same thread as that call.
        ScriptedBurstSource *s = src(ctx);
        int calls = 0;
        for (size_t i = 0; i < s->active.frame_starts.size(); i++) {
            const auto start = static_cast<uint64_t>(s->active.frame_starts[i]);
            // The window is half open, so adjoining windows report a start once. With starts 0 and
            // 8176, the window 8000 to 8480 passes on only frame 1, at offset 176.
            if (start < from || start >= to) continue;
            lair_frame f{};
            f.index = static_cast<int32_t>(i);
            f.lane = static_cast<uint8_t>(s->active.lane);
            std::snprintf(f.name, sizeof f.name, "frame%u", static_cast<unsigned>(i % 1000));
            f.start = s->active.frame_starts[i];
            f.length = s->active.frame_length;
            fn(user, &f, static_cast<int32_t>(start - from));
            calls++;
        }
        return calls;
    };
    o.end_burst = [](void *ctx) {
        ScriptedBurstSource *s = src(ctx);
        std::lock_guard<std::mutex> hold(s->lock);
        // A repeated end changes nothing, so ended never exceeds begun.
        if (!s->is_active) return;
        s->is_active = false;
        s->ended++;
    };
    return o;
}
