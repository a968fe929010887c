/*
 * Plays alert tones and clip voices through one output at a time. Callers put requests in a small
 * queue under the request lock; a worker thread takes them, finds, opens and starts the output,
 * and closes it after a quiet spell. The backend's thread calls mix_block, which adds tones and
 * voices under the mix lock. A voice goes from pending to active to done, and its slot is then
 * cleared for reuse. The two locks are never held together, and the backend is called with neither
 * held.
 */
#include "client/sound/sound_out.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/sound/synth.h"
#include "common/text.h"

namespace {

enum { REQ_TONE = 0, REQ_DEVICE = 1 };
// A key needs at most 255 + 1 + 255 + 1 = 512 bytes: id, bar, name and terminator.
enum { KEY_SIZE = 520, MIX_STRETCH = 512 };

// A slot of zeros is free. At most one of pending, active and done is set; pos counts clip frames
// with a fraction, and step is how far it moves per output frame.
struct sound_voice {
    sound_clip *clip;
    double pos;
    float step, gain;
    bool loop, paused, pending, active, done;
    int32_t owner, id;
    char key[KEY_SIZE];
};

struct sound_request {
    int tone;
    float gain;
    int kind;
    char id[256];
    char name[256];
};

struct sound_state {
    // Request lock: flags, queue, published list.
    std::mutex req;
    std::condition_variable wake;
    bool stop = false, enumerate = false;
    sound_request queue[SOUND_OUT_QUEUE];
    int queued = 0;
    sound_device published[SOUND_OUT_VOICES];
    int published_count = 0;
    bool listed = false;
    int generation = 0;

    // The worker's own.
    const sound_backend *backend = nullptr;
    int64_t (*now_ms)(void) = nullptr;
    bool backend_ready = false;
    sound_device listing[SOUND_OUT_VOICES];
    int listing_count = 0;
    bool open = false, started = false;
    char open_key[KEY_SIZE] = {};
    int64_t idle_since = 0;
    std::thread worker;

    // Mix lock: tone buffer, voices, ceiling, next id, clip references.
    std::mutex mix;
    float *tone = nullptr;
    int32_t tone_len = 0, tone_pos = 0;
    sound_voice voices[SOUND_OUT_VOICES];
    int32_t next_id = 1;
    float ceiling = 1;
    double mix_acc[MIX_STRETCH];  // the voices' sum over one stretch of a block
};

sound_state S;
// Lets the public calls return before they touch a lock or the worker's state.
std::atomic<bool> g_running{false};

int64_t system_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Identifies an output by both parts; with an empty id, "Speakers" gives "|Speakers".
void make_key(char *key, const char *id, const char *name) { std::snprintf(key, KEY_SIZE, "%s|%s", id, name); }

// The count is a plain number, so while the output runs this needs the mix lock. The last
// reference frees the samples and the clip.
void clip_drop(sound_clip *clip) {
    if (!clip || --clip->refs > 0) return;
    std::free(clip->samples);
    std::free(clip);
}

// Under the mix lock.
void free_done_voices() {
    // The mixer only marks voices done. Their memory is freed here, away from the device's thread.
    for (sound_voice &v : S.voices) {
        if (!v.done) continue;
        clip_drop(v.clip);
        std::memset(&v, 0, sizeof v);
    }
}

sound_voice *find_live(int32_t id) {
    // Free slots have id 0, so 0 must not match. Voices that are done are not found either, which
    // makes later calls on an ended voice harmless no-ops.
    if (id == 0) return nullptr;
    for (sound_voice &v : S.voices)
        if (v.id == id && (v.pending || v.active)) return &v;
    return nullptr;
}

// The device's fill function, on the backend's thread. Allocates nothing.
void mix_block(float *out, int k) {
    // Held for the whole block, so long work under this lock elsewhere would delay the sound.
    std::lock_guard<std::mutex> lock(S.mix);
    int i = 0;
    for (; i < k && S.tone_pos < S.tone_len; i++) out[i] = S.tone[S.tone_pos++];
    if (S.tone_pos >= S.tone_len) S.tone_len = S.tone_pos = 0;
    // Silence after the tones gives the voices something defined to add to.
    for (; i < k; i++) out[i] = 0;
    // The ceiling limits the voices' sum, not the tones. With a ceiling of 0.5, voices summing to
    // 1.4 and a tone at 0.3 give 0.8.
    const float limit = S.ceiling > 0 ? S.ceiling : 1;
    bool any = false;
    for (const sound_voice &v : S.voices) any = any || (v.active && !v.paused);
    if (!any) return;
    // Voice by voice over a stretch of frames (the sum per frame keeps the voices' order), then
    // the stretch is limited and added to the tones.
    for (int base = 0; base < k; base += MIX_STRETCH) {
        // A block of 1200 frames is done as 512, 512 and 176, so the sum fits mix_acc whatever
        // block size the backend asks for.
        const int n = k - base < MIX_STRETCH ? k - base : MIX_STRETCH;
        double *acc = S.mix_acc;
        for (i = 0; i < n; i++) acc[i] = 0;
        for (sound_voice &v : S.voices) {
            if (!v.active || v.paused) continue;
            const int32_t frames = v.clip->frames;
            const float *s = v.clip->samples;
            const float gain = v.gain, step = v.step;
            double pos = v.pos;
            for (i = 0; i < n; i++) {
                // Tested before each read, so a position set to the very end by a seek is caught
                // here as well.
                if (pos >= frames) {
                    if (!v.loop) {
                        v.active = false;
                        v.done = true;
                        break;
                    }
                    // Removes whole rounds at once, which also covers a step longer than the clip:
                    // with 100 frames, 250.5 becomes 50.5.
                    pos -= std::floor(pos / frames) * frames;
                }
                const int32_t at = static_cast<int32_t>(pos);
                // Interpolates between neighbours: position 2.25 is three parts frame 2 and one
                // part frame 3. The last frame has no neighbour and is used as it is.
                const double sample = at + 1 < frames ? s[at] + (s[at + 1] - s[at]) * (pos - at) : s[at];
                acc[i] += sample * gain;
                pos += step;
            }
            v.pos = pos;
        }
        for (i = 0; i < n; i++) {
            const double sum = acc[i] > limit ? limit : acc[i] < -limit ? -limit : acc[i];
            const double mixed = out[base + i] + sum;
            out[base + i] = static_cast<float>(mixed > 1 ? 1 : mixed < -1 ? -1 : mixed);
        }
    }
}

void enumerate_outputs() {
    // While init fails the flag stays false, so each later listing tries again.
    if (!S.backend_ready) {
        S.backend_ready = S.backend->init();
        if (!S.backend_ready) std::fprintf(stderr, "[alerts] no sound system available\n");
    }
    // Lists into the worker's own array first; the request lock is taken just for the copy, so
    // callers do not wait for the sound system.
    S.listing_count = S.backend_ready ? S.backend->list(S.listing, SOUND_OUT_VOICES) : 0;
    if (S.listing_count < 0) S.listing_count = 0;
    std::lock_guard<std::mutex> lock(S.req);
    std::memcpy(S.published, S.listing, sizeof(sound_device) * static_cast<size_t>(S.listing_count));
    S.published_count = S.listing_count;
    S.listed = true;
    // Goes up even when the list is unchanged, so a caller can tell that a new listing has
    // finished.
    S.generation++;
}

// Closes the output: never under the mix lock, since closing waits for the fill function.
void close_device() {
    S.backend->close();
    S.open = S.started = false;
    S.open_key[0] = 0;
    std::lock_guard<std::mutex> lock(S.mix);
    S.tone_len = S.tone_pos = 0;
    // Only active voices end with the output. Pending ones wait for a request that may name
    // another output.
    for (sound_voice &v : S.voices)
        if (v.active) {
            v.active = false;
            v.done = true;
        }
    free_done_voices();
}

const sound_device *find_output(const sound_request &r) {
    // The id decides when there is one; the name is the fallback and the only key when ids are
    // empty.
    if (r.id[0])
        for (int i = 0; i < S.listing_count; i++)
            if (std::strcmp(S.listing[i].id, r.id) == 0) return &S.listing[i];
    for (int i = 0; i < S.listing_count; i++)
        if (std::strcmp(S.listing[i].name, r.name) == 0) return &S.listing[i];
    return nullptr;
}

void serve(const sound_request &r) {
    // An empty list is asked for again on each request, so an output that appeared later can still
    // be found.
    if (S.listing_count == 0) enumerate_outputs();
    const sound_device *dev = S.listing_count > 0 ? find_output(r) : nullptr;
    bool ready = dev != nullptr;
    if (ready) {
        char key[KEY_SIZE];
        make_key(key, dev->id, dev->name);
        // Only one output is open at a time, so a request for another one ends the tones and
        // active voices of the current one.
        if (S.open && std::strcmp(S.open_key, key) != 0) close_device();
        if (!S.open) {
            if (!S.backend->open(dev, mix_block)) {
                std::fprintf(stderr, "[alerts] cannot open \"%s\"\n", dev->name);
                ready = false;
            } else {
                S.open = true;
                S.started = false;
                text_copy(S.open_key, sizeof S.open_key, key);
            }
        }
    }
    if (ready) {
        {
            std::lock_guard<std::mutex> lock(S.mix);
            if (r.kind == REQ_TONE) {
                // Drop what was played, then queue the tone after what still waits (cut to fit).
                const int32_t waiting = S.tone_len - S.tone_pos;
                // With tone_len 1000 and tone_pos 400, the 600 waiting samples move to the front
                // and the new tone is rendered from 600 on.
                if (S.tone_pos > 0 && waiting > 0)
                    std::memmove(S.tone, S.tone + S.tone_pos, sizeof(float) * static_cast<size_t>(waiting));
                S.tone_len = waiting;
                S.tone_pos = 0;
                if (SOUND_OUT_TONE_FRAMES - S.tone_len > 0)
                    S.tone_len += alert_tone_render(r.tone, r.gain, S.tone + S.tone_len,
                                                    SOUND_OUT_TONE_FRAMES - S.tone_len);
            } else {
                // Starts every pending voice for this output, even one whose own request is still
                // queued; that request then finds nothing left to start.
                for (sound_voice &v : S.voices)
                    if (v.pending && std::strcmp(v.key, S.open_key) == 0) {
                        v.pending = false;
                        v.active = true;
                    }
            }
        }
        // Started only after the sound is in place, so the first block can already carry it.
        if (!S.started) {
            if (S.backend->start()) {
                S.started = true;
                S.idle_since = 0;
            } else {
                std::fprintf(stderr, "[alerts] cannot start \"%s\"\n", dev->name);
                // Also ends the voices just made active and drops the queued tones.
                close_device();
            }
        } else {
            S.idle_since = 0;
        }
    }
    if (r.kind == REQ_DEVICE) {
        // Voices whose output did not open are given up.
        char key[KEY_SIZE];
        // Uses the requested output's key, so voices waiting for other outputs stay pending.
        make_key(key, r.id, r.name);
        std::lock_guard<std::mutex> lock(S.mix);
        for (sound_voice &v : S.voices)
            if (v.pending && std::strcmp(v.key, key) == 0) {
                v.pending = false;
                v.done = true;
            }
        free_done_voices();
    }
}

void worker_main() {
    std::unique_lock<std::mutex> lock(S.req);
    // Each round does one thing, in the order stop, listing, one request, idle check. The request
    // lock is released for slow work, so the flags are read afresh afterwards.
    for (;;) {
        if (S.stop) {
            lock.unlock();
            // Requests still queued at a stop are not served.
            if (S.open) close_device();
            if (S.backend_ready) S.backend->quit();
            S.backend_ready = false;
            return;
        }
        if (S.enumerate) {
            // Cleared before the work, so a request made during the listing causes another one,
            // while several made earlier share this one.
            S.enumerate = false;
            lock.unlock();
            enumerate_outputs();
            lock.lock();
            continue;
        }
        if (S.queued > 0) {
            // Copied out because the queue can change once the lock is released.
            const sound_request r = S.queue[0];
            S.queued--;
            std::memmove(S.queue, S.queue + 1, sizeof(sound_request) * static_cast<size_t>(S.queued));
            lock.unlock();
            serve(r);
            lock.lock();
            continue;
        }
        // With no output open there is no idle time to measure, so the worker sleeps until it is
        // woken.
        if (!S.open) {
            S.wake.wait(lock);
            continue;
        }
        lock.unlock();
        bool playing = false;
        {
            std::lock_guard<std::mutex> mix(S.mix);
            free_done_voices();
            playing = S.tone_pos < S.tone_len;
            // A paused voice is still active, so it keeps the output open.
            for (const sound_voice &v : S.voices) playing = playing || v.pending || v.active;
        }
        const int64_t now = S.now_ms();
        bool closed = false;
        if (playing) {
            S.idle_since = 0;
        } else if (S.idle_since == 0) {
            S.idle_since = now;
        } else if (now - S.idle_since >= SOUND_OUT_IDLE_CLOSE_MS) {
            close_device();
            S.idle_since = 0;
            closed = true;
        }
        lock.lock();
        // Checked again because a wake-up sent while the lock was free would be missed. The 40 ms
        // limit is needed since the mixer does not signal when sound ends.
        if (!closed && !S.stop && !S.enumerate && S.queued == 0) S.wake.wait_for(lock, std::chrono::milliseconds(40));
    }
}

void sink_play(void *, int tone, float gain, const sound_device *dev) {
    // Returns without waiting for the device: the tone is only queued here, and the worker opens
    // the output.
    if (!g_running.load() || !dev) return;
    std::lock_guard<std::mutex> lock(S.req);
    if (S.queued >= SOUND_OUT_QUEUE) return;  // a full queue drops the tone
    sound_request &r = S.queue[S.queued++];
    std::memset(&r, 0, sizeof r);
    r.kind = REQ_TONE;
    r.tone = tone;
    r.gain = gain;
    text_copy(r.id, sizeof r.id, dev->id);
    text_copy(r.name, sizeof r.name, dev->name);
    S.wake.notify_one();
}

const sound_sink k_sink = {.play = sink_play, .ctx = nullptr};

}  // namespace

bool sound_out_init(const sound_out_options *opt) {
    // When already running, the new options are ignored.
    if (g_running.load()) return true;
    S.backend = opt && opt->backend ? opt->backend : sound_backend_sdl();
    S.now_ms = opt && opt->now_ms ? opt->now_ms : system_ms;
    // The buffer is kept across a shutdown and used again by the next start.
    if (!S.tone) S.tone = static_cast<float *>(std::malloc(sizeof(float) * SOUND_OUT_TONE_FRAMES));
    if (!S.tone) return false;
    S.stop = false;
    // The first thing the worker does is list the outputs, ahead of any tone. The state is set
    // before the thread starts, so no lock is needed here.
    S.enumerate = true;
    S.queued = 0;
    S.published_count = 0;
    S.listed = false;
    S.listing_count = 0;
    S.open = S.started = false;
    S.idle_since = 0;
    S.tone_len = S.tone_pos = 0;
    std::memset(S.voices, 0, sizeof S.voices);
    S.ceiling = 1;
    try {
        S.worker = std::thread(worker_main);
    } catch (...) {
        std::fprintf(stderr, "[alerts] the sound worker did not start\n");
        return false;
    }
    g_running.store(true);
    return true;
}

void sound_out_shutdown(void) {
    if (!g_running.load()) return;
    {
        std::lock_guard<std::mutex> lock(S.req);
        S.stop = true;
        S.wake.notify_one();
    }
    // The worker closes the output before it returns, so no mixing is under way when the voices
    // are released below.
    S.worker.join();
    g_running.store(false);
    for (sound_voice &v : S.voices) {
        if (v.clip) clip_drop(v.clip);
        std::memset(&v, 0, sizeof v);
    }
}

bool sound_out_running(void) { return g_running.load(); }

const sound_sink *sound_out_sink(void) { return &k_sink; }

int sound_out_devices(sound_device *out, int max, bool *listed, int *generation) {
    if (!g_running.load()) {
        // Reports a finished, empty list, so a caller waiting for one is not left waiting.
        if (listed) *listed = true;
        if (generation) *generation = 0;
        return 0;
    }
    std::lock_guard<std::mutex> lock(S.req);
    int n = S.published_count < max ? S.published_count : max;
    // A null array or a negative max copies nothing, but listed and generation are still filled.
    if (n < 0 || !out) n = 0;
    if (n > 0) std::memcpy(out, S.published, sizeof(sound_device) * static_cast<size_t>(n));
    if (listed) *listed = S.listed;
    if (generation) *generation = S.generation;
    return n;
}

void sound_out_request_devices(void) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.req);
    // Only sets a flag; the result shows later as a higher generation from sound_out_devices.
    S.enumerate = true;
    S.wake.notify_one();
}

const char *sound_out_hostname(void) {
    static char name[128];
    static bool asked = false;
    if (!asked) {
        asked = true;
        // A name that was cut may come without a terminator, so the last byte is set by hand. The
        // answer, even an empty one after a failure, is kept for later calls.
        if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
        name[sizeof name - 1] = 0;
    }
    return name;
}

// Takes over samples, which must come from malloc: they are freed on failure too, so the caller
// must not free them. The first reference belongs to the caller.
sound_clip *sound_out_clip_new(float *samples, int32_t frames) {
    if (!samples || frames < 1) {
        std::free(samples);
        return nullptr;
    }
    sound_clip *clip = static_cast<sound_clip *>(std::malloc(sizeof(sound_clip)));
    if (!clip) {
        std::free(samples);
        return nullptr;
    }
    *clip = sound_clip{samples, frames, 1};
    return clip;
}

void sound_out_clip_release(sound_clip *clip) {
    if (!clip) return;
    if (!g_running.load()) {
        clip_drop(clip);
        return;
    }
    // Voices hold their own references, so a clip released while playing lasts until its last
    // voice is gone.
    std::lock_guard<std::mutex> lock(S.mix);
    clip_drop(clip);
}

int32_t sound_out_clip_frames(const sound_clip *clip) { return clip ? clip->frames : 0; }

int32_t sound_out_voice_play(sound_clip *clip, float gain, float step, bool loop, int32_t owner,
                             const sound_device *dev) {
    if (!g_running.load() || !clip || !dev) return 0;
    int32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(S.mix);
        free_done_voices();
        int live = 0;
        sound_voice *slot = nullptr;
        for (sound_voice &v : S.voices) {
            // One pass counts the owner's live voices and finds the first free slot.
            if (v.owner == owner && (v.pending || v.active)) live++;
            if (!slot && !v.pending && !v.active && !v.done) slot = &v;
        }
        if (live >= SOUND_OUT_OWNER_VOICES || !slot) return 0;
        std::memset(slot, 0, sizeof *slot);
        // The voice's own reference, given back when its slot is cleared.
        clip->refs++;
        slot->clip = clip;
        slot->gain = gain;
        // A step of 0 or less would never reach the end of the clip.
        slot->step = step > 0 ? step : 1;
        slot->loop = loop;
        slot->owner = owner;
        slot->pending = true;
        make_key(slot->key, dev->id, dev->name);
        id = slot->id = S.next_id;
        // Ids run from 1 to INT32_MAX and start over at 1, leaving out 0, which means no voice.
        S.next_id = S.next_id == INT32_MAX ? 1 : S.next_id + 1;
    }
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(S.req);
        if (S.queued < SOUND_OUT_QUEUE) {
            sound_request &r = S.queue[S.queued++];
            std::memset(&r, 0, sizeof r);
            r.kind = REQ_DEVICE;
            text_copy(r.id, sizeof r.id, dev->id);
            text_copy(r.name, sizeof r.name, dev->name);
            S.wake.notify_one();
            queued = true;
        }
    }
    // Nothing would ever start the voice without its request, so the slot and the clip reference
    // are given back.
    if (!queued) {
        sound_out_voice_stop(id);
        return 0;
    }
    return id;
}

void sound_out_voice_stop(int32_t id) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.mix);
    sound_voice *v = find_live(id);
    if (!v) return;
    // The mix lock keeps the mixer out, so the slot can be cleared at once instead of being marked
    // done. A request still queued for it finds nothing.
    clip_drop(v->clip);
    std::memset(v, 0, sizeof *v);
}

void sound_out_voice_pause(int32_t id, bool paused) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.mix);
    // Works on a pending voice too: it then becomes active in silence, and its position stays put
    // until it is resumed.
    if (sound_voice *v = find_live(id)) v->paused = paused;
}

void sound_out_voice_set(int32_t id, float gain, float step) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.mix);
    if (sound_voice *v = find_live(id)) {
        v->gain = gain;
        v->step = step > 0 ? step : 1;
    }
}

void sound_out_voice_seek(int32_t id, double seconds) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.mix);
    if (sound_voice *v = find_live(id)) {
        const double pos = seconds > 0 ? seconds * static_cast<double>(SOUND_OUT_RATE) : 0;
        // Capped at the clip's end, where a plain voice finishes in the next mix and a looping one
        // wraps to its start.
        v->pos = pos < v->clip->frames ? pos : v->clip->frames;
    }
}

double sound_out_voice_pos_s(int32_t id) {
    if (!g_running.load()) return 0;
    std::lock_guard<std::mutex> lock(S.mix);
    const sound_voice *v = find_live(id);
    // Measured in the clip's own frames, so a step of 2 makes this time run twice as fast as the
    // clock.
    return v ? v->pos / static_cast<double>(SOUND_OUT_RATE) : 0;
}

bool sound_out_voice_active(int32_t id) {
    if (!g_running.load()) return false;
    std::lock_guard<std::mutex> lock(S.mix);
    return find_live(id) != nullptr;
}

void sound_out_voice_ceiling(float value) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.mix);
    S.ceiling = value > 0 ? value : 1;
}

void sound_out_voices_stop(int32_t owner) {
    if (!g_running.load()) return;
    std::lock_guard<std::mutex> lock(S.mix);
    for (sound_voice &v : S.voices)
        if (v.owner == owner && (v.pending || v.active || v.done)) {
            clip_drop(v.clip);
            std::memset(&v, 0, sizeof v);
        }
}
