/*
 * Runs one playback and one capture ALSA PCM behind two sample rings, so that callers reading and
 * writing audio do not touch the PCMs themselves. A device thread makes repeated passes: playback
 * moves ring samples to the device under a gate that starts and stops the stream for each burst,
 * and capture drains the device into the other ring. Calls on an open PCM go through a table of
 * function pointers, so the same logic can run over another table and clock. Opening sets up
 * rings, PCMs, parameters, capture start and thread in that order; closing joins the thread before
 * it frees anything.
 */
#include "daemon/audio/alsa_audio.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/pcm.h"
#include "daemon/audio/sample_ring.h"

namespace {

// At the default 12000 Hz this is about 1.37 s of single-channel audio in each direction.
constexpr size_t kRingSamples = 16384;
// With kChunkFrames this sizes the capture buffer: 1024 * 8 = 8192 floats, which is 8192 frames of
// one channel or 4096 of two.
constexpr int kMaxCaptureChannels = 8;
constexpr long kChunkFrames = 1024;
constexpr int kPollStepMs = 2;
constexpr int kThreadWaitMs = 10;
// A PCM that neither moves nor recovers this many times in a row has gone with its card (a USB
// card pulled out can answer -EIO instead of -ENODEV).
constexpr int kLostAfterFailedRecovers = 3;

}  // namespace

// One open pair of streams. Before the thread starts, the opening caller has the record to itself;
// after that, callers and the device thread exchange data through the rings and the atomics, while
// the gate, the frame counts and buf are used by the passes alone.
struct alsa_device {
    audio_open_config config{};
    std::string playback_name;
    std::string capture_name;
    // Borrowed, not freed here: the table must outlive the record.
    const alsa_pcm_ops *ops = nullptr;
    void *play = nullptr;
    void *cap = nullptr;
    sample_ring *play_ring = nullptr;
    sample_ring *cap_ring = nullptr;
    platform_thread *thread = nullptr;
    std::atomic<int> running{0};
    const void *ptt_config = nullptr;
    bool ptt_configured = false;
    std::atomic<bool> keyed{false};
    playback_gate gate{};
    std::atomic<bool> started{false};
    int capture_channels = 1;
    // Index of the channel kept from a capture of two or more channels; -1 for a single channel.
    // Atomic because a side switch may change it while the device thread is reading.
    std::atomic<int> keep{-1};
    // 1 left, 2 right, 0 when no side is applied.
    std::atomic<int> side{0};
    std::atomic<bool> overrun{false};
    std::atomic<bool> error{false};
    int failed_recovers = 0;  // in a row, device thread only
    // Frames still inside the device as the last playback pass saw them, stored so that the
    // playback info needs no ALSA call from another thread.
    std::atomic<uint64_t> device_queued{0};
    std::atomic<uint64_t> underruns{0};
    int block = 512;
    int period_ms = 43;
    // Pacing of PCMs that never wait: frames moved since the clock origin.
    bool play_paced = true;
    bool cap_paced = true;
    uint64_t origin_ms = 0;       // capture
    uint64_t play_origin_ms = 0;  // playback, from the start of a burst
    uint64_t cap_frames = 0;
    uint64_t play_frames = 0;
    std::vector<float> buf;
};

namespace {

// alsa-lib's own messages ("ALSA lib pcm.c:...") would go raw to standard error; they go to the
// log instead, at debug level: the failure itself is logged once, in words, by the caller.
void alsa_lib_message(const char *file, int line, const char *function, int err, const char *fmt, ...) {
    // Longer messages are cut to fit; vsnprintf still ends the text with a zero.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    log_write(LOG_DEBUG, LOG_CAT_AUDIO, "ALSA lib %s:%d:(%s) %s%s%s", file ? file : "?", line,
              function ? function : "?", text, err ? ": " : "", err ? snd_strerror(err) : "");
}

}  // namespace

void alsa_lib_log_install(void) {
    static std::once_flag once;
    // The handler is one setting for the whole process, so opens and listings may all ask for it
    // and only the first call installs it.
    std::call_once(once, [] { snd_lib_error_set_handler(alsa_lib_message); });
}

namespace {

// ---- alsa-lib calls ------------------------------------------------------------------------

// The global configuration plus the test PCMs of ZEVRA_ALSA_CONF; NULL: the global one alone.
snd_config_t *extra_config() {
    const char *path = env_settings_get().alsa_conf.c_str();
    if (!path || !*path) return nullptr;
    snd_config_t *top = nullptr;
    // The counted reference keeps the shared tree alive while it is copied. The test file is
    // loaded into the copy alone, so the global configuration stays as it was, and the caller must
    // delete the copy.
    if (snd_config_update_ref(&top) < 0 || !top) return nullptr;
    snd_config_t *copy = nullptr;
    const int copied = snd_config_copy(&copy, top);
    snd_config_unref(top);
    if (copied < 0) return nullptr;
    snd_input_t *in = nullptr;
    if (snd_input_stdio_open(&in, path, "r") == 0) {
        // A failed load is logged and the copy is returned all the same, so the open still goes
        // ahead.
        if (snd_config_load(copy, in) < 0)
            log_write(LOG_WARN, LOG_CAT_AUDIO, "ALSA: cannot read the configuration %s", path);
        snd_input_close(in);
    }
    return copy;
}

int real_open(void *, void **pcm, const char *name, int dir) {
    alsa_lib_log_install();
    snd_pcm_t *p = nullptr;
    const snd_pcm_stream_t stream = dir == ALSA_DIR_CAPTURE ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    snd_config_t *conf = extra_config();
    // Non-blocking mode is needed because one thread serves both directions: a read that waited
    // for samples would hold up playback, and a full playback buffer would hold up capture.
    const int err = conf ? snd_pcm_open_lconf(&p, name, stream, SND_PCM_NONBLOCK, conf)
                         : snd_pcm_open(&p, name, stream, SND_PCM_NONBLOCK);
    if (conf) snd_config_delete(conf);
    if (err < 0) return err;
    *pcm = p;
    return 0;
}

void real_close(void *, void *pcm) { snd_pcm_close(static_cast<snd_pcm_t *>(pcm)); }

int real_set_params(void *, void *pcm, int channels, int rate, int block) {
    // Asks for a buffer of four blocks: 512 frames at 12000 Hz give 4 * 512 * 1000000 / 12000 =
    // 170666 us. The ull matters for larger blocks, as 1024 frames already make a product of
    // 4096000000, past the range of a signed int.
    const unsigned latency_us = static_cast<unsigned>(4ull * block * 1000000ull / static_cast<unsigned>(rate));
    // The 1 after the rate lets alsa-lib resample, so a card without the asked rate can still be
    // used.
    return snd_pcm_set_params(static_cast<snd_pcm_t *>(pcm), SND_PCM_FORMAT_FLOAT_LE,
                              SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(channels),
                              static_cast<unsigned>(rate), 1, latency_us);
}

int real_max_channels(void *, void *pcm) {
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(static_cast<snd_pcm_t *>(pcm), hw) < 0) return 0;
    unsigned lo = 0, hi = 0;
    if (snd_pcm_hw_params_get_channels_min(hw, &lo) < 0 || snd_pcm_hw_params_get_channels_max(hw, &hi) < 0)
        return 0;
    // A range that includes 2 gives 2, whatever its upper end; otherwise the upper end is given,
    // capped at 64. So 1 to 32 gives 2, 4 to 8 gives 8, and 1 to 1 gives 1. The 0 returned above
    // means that the range could not be read.
    if (lo <= 2 && hi >= 2) return 2;
    return static_cast<int>(std::min(hi, 64u));
}

int real_start(void *, void *pcm) { return snd_pcm_start(static_cast<snd_pcm_t *>(pcm)); }

int real_stop(void *, void *pcm) {
    auto *p = static_cast<snd_pcm_t *>(pcm);
    const int err = snd_pcm_drop(p);
    // The drop discards what is queued and leaves the PCM unable to take samples; the prepare
    // makes it ready for the next burst.
    return err < 0 ? err : snd_pcm_prepare(p);
}

int real_recover(void *, void *pcm, int err) { return snd_pcm_recover(static_cast<snd_pcm_t *>(pcm), err, 1); }

long real_room(void *, void *pcm) { return snd_pcm_avail_update(static_cast<snd_pcm_t *>(pcm)); }

long real_queued(void *, void *pcm) {
    snd_pcm_sframes_t d = 0;
    const int err = snd_pcm_delay(static_cast<snd_pcm_t *>(pcm), &d);
    // These codes are passed on because the playback pass must tell a lost device from a stream
    // that can be recovered. Any other error, or a negative delay, counts as nothing queued.
    if (err == -ENODEV || err == -EPIPE || err == -ESTRPIPE) return err;
    return err < 0 || d < 0 ? 0 : d;
}

long real_write(void *, void *pcm, const float *frames, long n) {
    const snd_pcm_sframes_t w = snd_pcm_writei(static_cast<snd_pcm_t *>(pcm), frames, static_cast<snd_pcm_uframes_t>(n));
    // In non-blocking mode -EAGAIN only says that the buffer is full. Given as 0 frames, it does
    // not send the caller into recovery; real_read does the same for an empty capture buffer.
    return w == -EAGAIN ? 0 : w;
}

long real_read(void *, void *pcm, float *frames, long n) {
    const snd_pcm_sframes_t r = snd_pcm_readi(static_cast<snd_pcm_t *>(pcm), frames, static_cast<snd_pcm_uframes_t>(n));
    return r == -EAGAIN ? 0 : r;
}

// Plugins that neither wait nor keep time (null, file over null) move samples as fast as asked.
bool real_paced(void *, void *pcm) {
    auto *p = static_cast<snd_pcm_t *>(pcm);
    const snd_pcm_type_t t = snd_pcm_type(p);
    return t != SND_PCM_TYPE_NULL && t != SND_PCM_TYPE_FILE;
}

uint64_t real_now_ms(void *) { return platform_raw_ms(); }

// The context is null because the real functions ignore their first argument.
const alsa_pcm_ops kRealOps = {
    .open = real_open,
    .close = real_close,
    .set_params = real_set_params,
    .max_channels = real_max_channels,
    .start = real_start,
    .stop = real_stop,
    .recover = real_recover,
    .room = real_room,
    .queued = real_queued,
    .write = real_write,
    .read = real_read,
    .paced = real_paced,
    .now_ms = real_now_ms,
    .ctx = nullptr,
};

// ---- helpers -------------------------------------------------------------------------------

const char *side_word(int side) { return side == 1 ? "left" : side == 2 ? "right" : "as_it_comes"; }

const char *shown(const std::string &name) { return name.empty() ? "default" : name.c_str(); }

// Errors for which no recovery is tried. -EPIPE (underrun or overrun) and -ESTRPIPE (suspended)
// are left out on purpose, since snd_pcm_recover deals with those.
bool lost(long err) { return err == -ENODEV || err == -ENXIO || err == -EBADFD; }

// Also undoes an open that failed halfway, so a PCM or thread that was not made yet is skipped.
// The thread is joined first because a pass in progress still uses the PCMs, the rings and the
// record.
void close_record(alsa_device *d) {
    if (!d) return;
    if (d->thread) {
        d->running.store(0);
        platform_thread_join(d->thread);
    }
    if (d->play) d->ops->close(d->ops->ctx, d->play);
    if (d->cap) d->ops->close(d->ops->ctx, d->cap);
    ring_free(d->play_ring);
    ring_free(d->cap_ring);
    delete d;
}

// Moves up to room frames from the playback ring into the device; -1 when the device is gone.
long feed(alsa_device *d, long room) {
    // A negative room counts as none. With 1500 samples in the ring and room for 1200, the loop
    // writes 1024 and then 176, and 300 stay for a later pass.
    const long n = std::min<long>(static_cast<long>(ring_read_available(d->play_ring)), std::max(room, 0L));
    long done = 0;
    float chunk[kChunkFrames];
    while (done < n) {
        const long want = std::min(kChunkFrames, n - done);
        // Samples are only looked at here and leave the ring after the write, by the count the
        // device really took. A short or failed write therefore loses nothing: the rest is offered
        // again on the next pass.
        const long got = static_cast<long>(ring_peek(d->play_ring, chunk, static_cast<size_t>(want)));
        const long w = d->ops->write(d->ops->ctx, d->play, chunk, got);
        if (w < 0) {
            if (lost(w)) return -1;
            if (w == -EPIPE) d->underruns.fetch_add(1);
            if (d->ops->recover(d->ops->ctx, d->play, static_cast<int>(w)) < 0 &&
                ++d->failed_recovers >= kLostAfterFailedRecovers)
                return -1;
            break;
        }
        ring_skip(d->play_ring, static_cast<size_t>(w));
        done += w;
        // A short write means that the device is full, so another try in this pass would gain
        // nothing.
        if (w < got) break;
    }
    d->play_frames += static_cast<uint64_t>(done);
    return done;
}

// Capture frames a PCM that never waits may give by now: what a card would have given since the origin.
long paced_room(const alsa_device *d, uint64_t moved, uint64_t now_ms, long asked) {
    // Example at 12000 Hz: 100 ms after the origin 1200 frames are due. With 1000 already moved,
    // at most 200 may be read now; with 1200 or more moved, none.
    const uint64_t due = (now_ms - d->origin_ms) * static_cast<uint64_t>(d->config.sample_rate) / 1000;
    return due > moved ? std::min<long>(asked, static_cast<long>(due - moved)) : 0;
}

// Measures the device first, then lets the gate decide. Frames go to the device only on a start
// step or while the stream is started, so samples written between bursts wait in the ring.
void playback_pass(alsa_device *d, uint64_t now_ms) {
    long room = d->ops->room(d->ops->ctx, d->play);
    long queued_dev = d->ops->queued(d->ops->ctx, d->play);
    if (lost(room) || lost(queued_dev)) {
        d->error.store(true);
        return;
    }
    if (room < 0 || queued_dev < 0) {
        if (room == -EPIPE || queued_dev == -EPIPE) d->underruns.fetch_add(1);
        d->ops->recover(d->ops->ctx, d->play, static_cast<int>(room < 0 ? room : queued_dev));
        if (d->started.load()) d->ops->start(d->ops->ctx, d->play);
        return;
    }
    if (!d->play_paced) {
        // A device that never waits plays at once: the clock says what a card would have played.
        const uint64_t due = (now_ms - d->play_origin_ms) * static_cast<uint64_t>(d->config.sample_rate) / 1000;
        // Stands in for the device's own figures. With a block of 512, 3000 frames fed and 100 ms
        // gone at 12000 Hz, 1200 have been played, 1800 count as queued, and the room is 4 * 512 -
        // 1800 = 248. Without this limit such a PCM would swallow a whole burst at once and look
        // drained too early.
        queued_dev = d->started.load() && d->play_frames > due ? static_cast<long>(d->play_frames - due) : 0;
        room = std::max(0L, 4L * d->block - queued_dev);
    }
    d->device_queued.store(static_cast<uint64_t>(queued_dev));
    const uint64_t queued = ring_read_available(d->play_ring);
    // The gate gets the ring's fill, the key state, whether the device has run empty, and the
    // time. Steps other than start and stop leave the stream as it is.
    const int step = playback_gate_step(&d->gate, queued, d->keyed.load(), queued_dev == 0, now_ms);
    if (step == PLAYBACK_GATE_START) {
        if (!d->play_paced) {
            // The clock starts anew with each burst. Otherwise the idle time before it would count
            // as played, and the new frames would look drained at once.
            d->play_origin_ms = now_ms;
            d->play_frames = 0;
        }
        // Fed before the start, because a playback stream started with an empty buffer underruns
        // immediately.
        if (feed(d, room) < 0) {
            d->error.store(true);
            return;
        }
        const int err = d->ops->start(d->ops->ctx, d->play);
        // Writing enough frames can start the stream by itself, through the start threshold that
        // snd_pcm_set_params sets. An explicit start then answers -EBADFD, which is no failure
        // here.
        if (err < 0 && err != -EBADFD) {
            log_write(LOG_WARN, LOG_CAT_AUDIO, "ALSA: Failed to start playback: %s (%d)", snd_strerror(err), err);
            d->error.store(true);
            return;
        }
        d->started.store(true);
        log_write(LOG_INFO, LOG_CAT_AUDIO, "ALSA playback started (burst, %zu frames queued)",
                  static_cast<size_t>(queued));
        return;
    }
    if (step == PLAYBACK_GATE_STOP) {
        // Stopped on purpose once drained: a stream left running with nothing to play would end in
        // an underrun between bursts.
        d->ops->stop(d->ops->ctx, d->play);
        d->started.store(false);
        log_write(LOG_INFO, LOG_CAT_AUDIO, "ALSA playback drained; stream stopped");
        return;
    }
    if (d->started.load() && queued > 0 && feed(d, room) < 0) d->error.store(true);
}

void capture_pass(alsa_device *d, uint64_t now_ms) {
    const int ch = d->capture_channels;
    const long cap_frames = static_cast<long>(d->buf.size()) / ch;
    for (;;) {
        long want = cap_frames;
        // The clock also ends the loop: a PCM that never waits has frames for each read, so
        // without this limit the pass would not return.
        if (!d->cap_paced) want = paced_room(d, d->cap_frames, now_ms, want);
        if (want <= 0) return;
        const long r = d->ops->read(d->ops->ctx, d->cap, d->buf.data(), want);
        // Nothing more to read for now.
        if (r == 0) return;
        if (r < 0) {
            if (lost(r)) {
                d->error.store(true);
                return;
            }
            // For a capture -EPIPE means that the card overwrote samples nobody had fetched, so
            // the gap is reported as an overrun even when the recovery works.
            if (r == -EPIPE) d->overrun.store(true);
            if (d->ops->recover(d->ops->ctx, d->cap, static_cast<int>(r)) >= 0) {
                d->failed_recovers = 0;
                // Recovery from an overrun leaves the stream prepared but not running, so it has
                // to be started again.
                d->ops->start(d->ops->ctx, d->cap);
            } else if (++d->failed_recovers >= kLostAfterFailedRecovers) {
                d->error.store(true);
            }
            return;
        }
        d->failed_recovers = 0;
        d->cap_frames += static_cast<uint64_t>(r);
        // Loaded once per read, so a side switch takes effect between two reads and does not split
        // one.
        const int keep = d->keep.load();
        size_t took = 0;
        if (keep >= 0 && ch >= 2)
            took = pcm_pick_f32_to_ring(d->cap_ring, d->buf.data(), static_cast<size_t>(r), ch, keep, false);
        else
            took = ring_write(d->cap_ring, d->buf.data(), static_cast<size_t>(r));
        // What the full ring could not take is dropped, and the caller learns of it through the
        // overrun flag.
        if (took < static_cast<size_t>(r)) d->overrun.store(true);
        // Fewer frames than asked for means that the device is empty; a full read may have left
        // more behind, so the loop goes round again.
        if (r < want) return;
    }
}

void device_thread(void *arg) {
    auto *d = static_cast<alsa_device *>(arg);
    platform_thread_set_current_priority(1);
    while (d->running.load()) {
        alsa_device_pass(d, d->ops->now_ms(d->ops->ctx));
        // The wait comes on top of the time a pass takes. The buffer asked for at the default
        // settings, about 170 ms, spans many such waits, so a single late pass does not break the
        // sound.
        platform_sleep_us(kThreadWaitMs * 1000);
    }
}

// Takes the negative code as ALSA returns it; the words complete the sentence built by
// alsa_open_sentence.
const char *reason_for(int err) {
    switch (-err) {
    case ENOENT: return "no such device (it is not connected)";
    case EBUSY: return "another program is using it exclusively";
    case ENODEV:
    case ENXIO: return "the device was unplugged or switched off";
    default: return "the sound system would not open it";
    }
}

// Opens one direction; the error sentence and a warning on failure.
bool open_dir(alsa_device *d, const audio_open_config *config, int dir, void **pcm) {
    const std::string &name = dir == ALSA_DIR_CAPTURE ? d->capture_name : d->playback_name;
    const char *word = dir == ALSA_DIR_CAPTURE ? "capture" : "playback";
    // A refused name keeps this value, so the user reads "no such device" and the name is never
    // handed to the open call.
    int err = -ENOENT;
    if (alsa_device_id_allowed(name.c_str()))
        err = d->ops->open(d->ops->ctx, pcm, name.empty() ? "default" : name.c_str(), dir);
    else
        log_write(LOG_WARN, LOG_CAT_AUDIO, "ALSA: refused %s device name '%s'", word, shown(name));
    if (err >= 0) return true;
    *pcm = nullptr;
    log_write(LOG_WARN, LOG_CAT_AUDIO, "ALSA: Failed to open %s device '%s': %d", word, shown(name), err);
    char sentence[512];
    alsa_open_sentence(sentence, sizeof sentence, word, name.c_str(), err);
    audio_error_set(config, "%s", sentence);
    return false;
}

void params_failed(const audio_open_config *config, const char *word, const std::string &name, int err) {
    log_write(LOG_WARN, LOG_CAT_AUDIO, "ALSA: Failed to set up %s device '%s': %d", word, shown(name), err);
    char sentence[512];
    alsa_open_sentence(sentence, sizeof sentence, word, name.c_str(), err);
    audio_error_set(config, "%s", sentence);
}

// Capture channels by the side wish; false when the capture cannot be set up at all.
bool capture_setup(alsa_device *d, const audio_open_config *config) {
    const int configured = d->config.channels;
    const int wish = d->config.capture_channel;
    int use = configured;
    if (wish == 1 || wish == 2) {
        const int mix = d->ops->max_channels(d->ops->ctx, d->cap);
        const int asked = pcm_capture_ask(wish, configured, mix, true);
        if (asked == configured) {
            const log_kv kv[] = {log_kv_str("backend", "alsa"), log_kv_str("device", shown(d->capture_name)),
                                 log_kv_str("asked", side_word(wish)), log_kv_i32("got", mix),
                                 log_kv_str("kept", "as_it_comes")};
            log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "audio_capture_side", kv, 5);
        } else {
            // The device is tried with the channel count needed for the wished side. A refusal is
            // only logged, and use stays at the configured count, which leads to the second
            // attempt below.
            const int err = d->ops->set_params(d->ops->ctx, d->cap, asked, d->config.sample_rate, d->block);
            if (err >= 0) {
                use = asked;
            } else {
                const log_kv kv[] = {log_kv_str("backend", "alsa"), log_kv_str("dir", "capture"),
                                     log_kv_str("device", shown(d->capture_name)), log_kv_i32("asked", asked),
                                     log_kv_i32("got", configured), log_kv_i32("code", err)};
                log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "audio_channels_refused", kv, 6);
            }
        }
    }
    // Reached when no side is wished, when the count to ask for is the configured one, or after a
    // refusal. Only a failure here makes the whole open fail.
    if (use == configured) {
        const int err = d->ops->set_params(d->ops->ctx, d->cap, configured, d->config.sample_rate, d->block);
        if (err < 0) {
            params_failed(config, "capture", d->capture_name, err);
            return false;
        }
    }
    d->capture_channels = use;
    if (use >= 2) {
        bool applied = false;
        // The wish is recorded as the side only when it could be applied; otherwise the side reads
        // 0 and later switches are refused.
        d->keep.store(pcm_capture_keep(wish, use, &applied));
        d->side.store(applied ? wish : 0);
    } else {
        d->keep.store(-1);
        d->side.store(0);
    }
    return true;
}

}  // namespace

const alsa_pcm_ops *alsa_real_ops(void) { return &kRealOps; }

// A null or empty name means the default device and gets its own advice. For example, capture,
// "hw:1" and -EBUSY give "Cannot open the saved capture device 'hw:1': another program is using it
// exclusively (ALSA error -16)", followed by the hint to choose another.
void alsa_open_sentence(char *out, size_t size, const char *dir, const char *name, int err) {
    if (!out || size == 0) return;
    if (name && *name)
        std::snprintf(out, size,
                      "Cannot open the saved %s device '%s': %s (ALSA error %d). Choose another in Settings > Audio.",
                      dir ? dir : "", name, reason_for(err), err);
    else
        std::snprintf(out, size,
                      "Cannot open the default %s device: %s (ALSA error %d). Choose a sound device in "
                      "Settings > Audio, or start zevrad with --audio null.",
                      dir ? dir : "", reason_for(err), err);
}

// An ALSA name can carry arguments for a plugin, so it is checked before it reaches alsa-lib.
// Empty means the default device and passes, as do names defined by the test configuration,
// whatever their characters. "plughw:CARD=x,DEV=0" passes; a name with a slash, a space, a quote
// or a brace does not.
bool alsa_device_id_allowed(const char *name) {
    if (!name || !*name) return true;
    if (alsa_device_listed(name)) return true;
    std::string_view n(name);
    if (n.size() > 127) return false;
    for (char c : n) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("_:,=.-").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    // The part before the first colon, or the whole name when there is none, so a bare "file" is
    // refused like "file:...". Both plugins write the samples to a file named in their arguments.
    const std::string_view plugin = n.substr(0, n.find(':'));
    if (plugin == "file" || plugin == "tee") return false;
    return true;
}

// Builds the record step by step, and each failure hands it to close_record, which frees what
// exists so far. Without run_thread no thread is made and the caller drives the streams through
// alsa_device_pass.
alsa_device *alsa_open_with(const audio_open_config *config, const alsa_pcm_ops *ops, bool run_thread) {
    if (!config || !ops) return nullptr;
    auto *d = new (std::nothrow) alsa_device;
    if (!d) return nullptr;
    d->ops = ops;
    d->config = *config;
    if (d->config.sample_rate <= 0) d->config.sample_rate = 12000;
    if (d->config.frames_per_buffer <= 0) d->config.frames_per_buffer = 512;
    if (d->config.channels <= 0) d->config.channels = 1;
    d->playback_name = config->playback_device ? config->playback_device : "";
    d->capture_name = config->capture_device ? config->capture_device : "";
    // These pointers belong to the caller and may not outlive the call, so the names are kept as
    // strings and the copies cleared. Error texts during the open therefore go to the caller's
    // config, not to d->config.
    d->config.playback_device = d->config.capture_device = d->config.loopback = nullptr;
    d->config.error = nullptr;
    d->block = d->config.frames_per_buffer;
    // Whole milliseconds of one block, plus one for the part cut off: 512 * 1000 / 12000 = 42, so
    // 43. The gate below then gets 1024 frames and 86 ms.
    d->period_ms = d->block * 1000 / d->config.sample_rate + 1;
    playback_gate_init(&d->gate, 2ull * static_cast<uint64_t>(d->block), 2u * static_cast<uint32_t>(d->period_ms));
    d->buf.resize(static_cast<size_t>(kChunkFrames) * kMaxCaptureChannels);

    d->play_ring = ring_create(kRingSamples);
    d->cap_ring = ring_create(kRingSamples);
    if (!d->play_ring || !d->cap_ring) {
        log_write(LOG_ERROR, LOG_CAT_AUDIO, "ALSA: Failed to create ring buffers");
        close_record(d);
        return nullptr;
    }
    if (!open_dir(d, config, ALSA_DIR_PLAYBACK, &d->play) || !open_dir(d, config, ALSA_DIR_CAPTURE, &d->cap)) {
        close_record(d);
        return nullptr;
    }
    const int err = ops->set_params(ops->ctx, d->play, d->config.channels, d->config.sample_rate, d->block);
    if (err < 0) {
        params_failed(config, "playback", d->playback_name, err);
        close_record(d);
        return nullptr;
    }
    if (!capture_setup(d, config)) {
        close_record(d);
        return nullptr;
    }
    d->play_paced = ops->paced(ops->ctx, d->play);
    d->cap_paced = ops->paced(ops->ctx, d->cap);
    // Taken right before the capture starts, as the frames due from an unpaced capture are counted
    // from here.
    d->origin_ms = ops->now_ms(ops->ctx);
    const int started = ops->start(ops->ctx, d->cap);
    if (started < 0) {
        log_write(LOG_WARN, LOG_CAT_AUDIO, "ALSA: Failed to start capture: %d", started);
        params_failed(config, "capture", d->capture_name, started);
        close_record(d);
        return nullptr;
    }
    if (run_thread) {
        // Set before the thread is made: its loop tests this flag first and would end at once on
        // 0.
        d->running.store(1);
        d->thread = platform_thread_create(device_thread, d);
        if (!d->thread) {
            log_write(LOG_ERROR, LOG_CAT_AUDIO, "ALSA: the device thread did not start");
            audio_error_set(config, "the alsa backend could not start its device thread");
            close_record(d);
            return nullptr;
        }
    }
    log_write(LOG_INFO, LOG_CAT_AUDIO, "Opened ALSA stream at %d Hz, %d channels, %d frames/buffer",
              d->config.sample_rate, d->config.channels, d->block);
    const int side = d->side.load();
    if (side) {
        const log_kv kv[] = {log_kv_str("backend", "alsa"), log_kv_str("device", shown(d->capture_name)),
                             log_kv_str("asked", side_word(side)), log_kv_i32("got", d->capture_channels),
                             log_kv_str("kept", side_word(side))};
        log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_capture_side", kv, 5);
    }
    return d;
}

alsa_device *audio_open_alsa(const audio_open_config *config) {
    return alsa_open_with(config, alsa_real_ops(), true);
}

void alsa_device_pass(alsa_device *d, uint64_t now_ms) {
    if (!d) return;
    // After a lost device in either direction playback is no longer touched, while capture still
    // gets its pass.
    if (d->play && !d->error.load()) playback_pass(d, now_ms);
    if (d->cap) capture_pass(d, now_ms);
}

void audio_close_alsa(alsa_device *dev) { close_record(dev); }

namespace {

// Tries the move, then sleeps 2 ms and tries again until n samples are done or the time is up. A
// timeout of 0 makes one try, and 10 makes up to six. The time is the sum of the sleeps asked for,
// so the real wait can be somewhat longer. A partial count is returned as it is.
template <typename Move>
int poll_ring(int n, int timeout_ms, Move move) {
    int done = 0;
    int waited = 0;
    for (;;) {
        done += static_cast<int>(move(static_cast<size_t>(done), static_cast<size_t>(n - done)));
        if (done >= n || waited >= timeout_ms) return done;
        platform_sleep_us(kPollStepMs * 1000);
        waited += kPollStepMs;
    }
}

}  // namespace

// Fewer than n samples means that the time ran out. -1 stands for bad arguments only; a lost
// device shows in audio_has_error_alsa.
int audio_read_alsa(alsa_device *dev, float *samples, int n, int timeout_ms) {
    if (!dev || !samples || n < 0) return -1;
    return poll_ring(n, timeout_ms, [&](size_t at, size_t want) { return ring_read(dev->cap_ring, samples + at, want); });
}

int audio_write_alsa(alsa_device *dev, const float *samples, int n, int timeout_ms) {
    if (!dev || !samples || n < 0) return -1;
    return poll_ring(n, timeout_ms,
                     [&](size_t at, size_t want) { return ring_write(dev->play_ring, samples + at, want); });
}

int audio_get_sample_rate_alsa(const alsa_device *dev) { return dev ? dev->config.sample_rate : 0; }

// Reading clears the flag, so overruns since the last call are told once.
bool audio_has_xrun_alsa(alsa_device *dev) { return dev && dev->overrun.exchange(false); }

bool audio_has_error_alsa(const alsa_device *dev) { return dev && dev->error.load(); }

void audio_playback_info_alsa(alsa_device *dev, audio_playback_state *out) {
    if (!out) return;
    *out = audio_playback_state{};
    if (!dev) return;
    // The device part dates from the last playback pass, so the sum can lag slightly behind.
    out->pending_frames = ring_read_available(dev->play_ring) + dev->device_queued.load();
    out->underruns = dev->underruns.load();
}

int audio_capture_channel_switch_alsa(alsa_device *dev, int side) {
    if (!dev) return -1;
    // A stream opened without an applied side cannot be switched later.
    if (dev->side.load() == 0) return -1;
    return pcm_capture_switch(&dev->keep, &dev->side, dev->capture_channels, side);
}

int audio_capture_channel_applied_alsa(const alsa_device *dev) { return dev ? dev->side.load() : 0; }

int audio_ptt_init_alsa(alsa_device *dev, const void *ptt_config) {
    if (!dev || !ptt_config) return 0;
    dev->ptt_config = ptt_config;
    dev->ptt_configured = true;
    return 1;
}

int audio_ptt_set_alsa(alsa_device *dev, int keyed) {
    if (!dev) return 0;
    // Only notes the key state; the gate sees it on the next playback pass.
    dev->keyed.store(keyed != 0);
    return 1;
}

int audio_ptt_get_alsa(const alsa_device *dev) { return dev && dev->keyed.load() ? 1 : 0; }

void audio_ptt_close_alsa(alsa_device *dev) {
    if (dev) dev->ptt_configured = false;
}

bool alsa_playback_started(const alsa_device *dev) { return dev && dev->started.load(); }

namespace {

// The rate and channel count are fixed entries, not asked from the device. Direction is 1 for
// input, 2 for output and 3 for both.
void fill_record(audio_device_info *r, const char *name, const char *id, bool is_default, int direction) {
    *r = audio_device_info{};
    std::snprintf(r->name, sizeof r->name, "%s", name);
    std::snprintf(r->id, sizeof r->id, "%s", id);
    r->max_sample_rate = 48000;
    r->max_channels = 2;
    r->is_default = is_default;
    r->direction = direction;
}

// The PCMs the test configuration of ZEVRA_ALSA_CONF defines, by their names.
std::vector<std::string> extra_pcm_names() {
    alsa_lib_log_install();
    std::vector<std::string> names;
    const char *path = env_settings_get().alsa_conf.c_str();
    if (!path || !*path) return names;
    snd_config_t *top = nullptr;
    // Starts from an empty tree instead of the global configuration, so only the PCMs of the test
    // file are found.
    if (snd_config_top(&top) < 0) return names;
    snd_input_t *in = nullptr;
    snd_config_t *pcms = nullptr;
    if (snd_input_stdio_open(&in, path, "r") == 0) {
        if (snd_config_load(top, in) == 0 && snd_config_search(top, "pcm", &pcms) == 0) {
            snd_config_iterator_t i, next;
            snd_config_for_each(i, next, pcms) {
                const char *id = nullptr;
                // The id belongs to the tree, which is deleted below, so the name is copied into a
                // string.
                if (snd_config_get_id(snd_config_iterator_entry(i), &id) == 0 && id) names.emplace_back(id);
            }
        }
        snd_input_close(in);
    }
    snd_config_delete(top);
    return names;
}

}  // namespace

bool alsa_device_listed(const char *name) {
    if (!name) return false;
    // The test configuration is read anew on each call.
    for (const std::string &n : extra_pcm_names())
        if (n == name) return true;
    return false;
}

// Fills the default device first, then the test PCMs, then what alsa-lib suggests, and stops at
// capacity. Gives the number of records filled.
int audio_list_devices_alsa(audio_device_info *records, int capacity) {
    if (!records || capacity <= 0) return 0;
    alsa_lib_log_install();
    fill_record(&records[0], "ALSA Default", "default", true, 3);
    int n = 1;
    for (const std::string &id : extra_pcm_names()) {
        if (n >= capacity) return n;
        char shown_name[256];
        std::snprintf(shown_name, sizeof shown_name, "%.120s [Test]", id.c_str());
        fill_record(&records[n++], shown_name, id.c_str(), false, 3);
    }
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
        for (void **h = hints; *h && n < capacity; h++) {
            char *name = snd_device_name_get_hint(*h, "NAME");
            char *desc = snd_device_name_get_hint(*h, "DESC");
            char *io = snd_device_name_get_hint(*h, "IOID");
            // "default" is already the first record. Names that open_dir would refuse are left
            // out, so the list offers none of them.
            if (name && std::string_view(name) != "default" && std::string_view(name) != "null" &&
                alsa_device_id_allowed(name)) {
                std::string label = desc ? desc : name;
                // ALSA descriptions may run over several lines, and the label must stay on one.
                std::replace(label.begin(), label.end(), '\n', ' ');
                // alsa-lib gives no IOID for a PCM that works in both directions.
                const int dir = !io ? 3 : std::string_view(io) == "Input" ? 1 : 2;
                char shown_name[256];
                std::snprintf(shown_name, sizeof shown_name, "%.200s [%s]", label.c_str(),
                              dir == 1 ? "Input" : dir == 2 ? "Output" : "Input/Output");
                fill_record(&records[n++], shown_name, name, false, dir);
            }
            // The hint strings are allocated for the caller and are freed for skipped entries too;
            // free accepts the null of a missing one.
            std::free(name);
            std::free(desc);
            std::free(io);
        }
        snd_device_name_free_hint(hints);
    }
    return n;
}
