/*
 * Carries audio from the pushing thread to subscribers without making that thread encode or
 * publish anything. The push calls write into one of two rings; the pump thread empties both on
 * each tick, encodes what it got and hands the JSON to the publish callback. The received samples
 * feed both the raw audio stream and the spectrum. The scratch buffers, the spectrum state and the
 * text buffer belong to the pump thread once it runs, so only the rings and the running flag are
 * shared.
 */
#include "daemon/audio/stream_pump.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/audio/sample_ring.h"
#include "daemon/audio/spectrum_stream.h"

namespace {

constexpr int kStreamRate = 12000;
// A spectrum event is 404 base64 characters and fewer than 100 of surrounding JSON.
constexpr size_t kSpectrumEventRoom = 600;
// Room for the JSON around the samples, including the terminator.
constexpr size_t kAudioEventExtra = 256;

const char *const kStreamRx = "audio_rx";
const char *const kStreamTx = "audio_tx";
const char *const kStreamSpectrum = "spectrum";

}  // namespace

struct stream_pump {
    stream_publish_ops ops{};
    int rate = kStreamRate;
    sample_ring *rx = nullptr;
    sample_ring *tx = nullptr;
    platform_thread *thread = nullptr;
    std::atomic<bool> running{false};
    std::vector<float> rx_scratch, tx_scratch;
    spectrum_stream spectrum{};
    std::string text;  // the audio event being built (pump thread)
};

namespace {

// Without a has_subscribers callback, no stream counts as watched and nothing is published.
bool subscribed(const stream_pump *p, const char *stream) {
    return p->ops.has_subscribers && p->ops.has_subscribers(p->ops.ctx, stream);
}

void publish_audio(stream_pump *p, const char *stream, const float *samples, size_t count) {
    const size_t room = base64_encoded_size(count * sizeof(float)) + kAudioEventExtra;
    // The string is reused from tick to tick and is sized as a raw buffer, so its size() is not
    // the event's length; c_str() is read up to the terminator that stream_audio_json writes.
    p->text.resize(room);
    const int n = stream_audio_json(stream, p->rate, samples, count, p->text.data(), room);
    if (n > 0) p->ops.publish(p->ops.ctx, stream, p->text.c_str());
}

void publish_spectrum_row(void *user, const uint8_t row[SPECTRUM_BINS]) {
    auto *p = static_cast<stream_pump *>(user);
    char text[kSpectrumEventRoom];
    if (spectrum_row_json(row, text, sizeof text) > 0) p->ops.publish(p->ops.ctx, kStreamSpectrum, text);
}

// Both rings are drained even when nobody subscribes, so old samples are not sent to a later
// subscriber. The scratch buffers are as long as the rings, so one read takes whatever was
// available.
void pump_tick(stream_pump *p) {
    size_t got = ring_read(p->rx, p->rx_scratch.data(), p->rx_scratch.size());
    if (got > 0) {
        if (subscribed(p, kStreamRx)) publish_audio(p, kStreamRx, p->rx_scratch.data(), got);
        if (subscribed(p, kStreamSpectrum)) {
            spectrum_stream_feed(&p->spectrum, p->rx_scratch.data(), got, publish_spectrum_row, p);
        } else {
            // A new subscriber's first row then holds only fresh samples.
            spectrum_stream_reset(&p->spectrum);
        }
    }
    got = ring_read(p->tx, p->tx_scratch.data(), p->tx_scratch.size());
    if (got > 0 && subscribed(p, kStreamTx)) publish_audio(p, kStreamTx, p->tx_scratch.data(), got);
}

void pump_thread(void *arg) {
    auto *p = static_cast<stream_pump *>(arg);
    while (p->running.load()) {
        platform_sleep_ms(STREAM_PUMP_TICK_MS);
        // A stop requested during the sleep ends the loop without another publish.
        if (!p->running.load()) break;
        pump_tick(p);
    }
}

// Also used for half-built pumps: ring_free accepts NULL.
void free_pump(stream_pump *p) {
    ring_free(p->rx);
    ring_free(p->tx);
    delete p;
}

}  // namespace

int stream_audio_json(const char *stream, int rate, const float *samples, size_t count, char *out, size_t size) {
    if (!stream || !out || (!samples && count > 0)) return -1;
    // The samples travel as 32-bit little-endian floats, the host's own layout on our targets.
    static_assert(std::endian::native == std::endian::little);
    const int prefix = std::snprintf(out, size,
                                     "{\"type\":\"event\",\"stream\":\"%s\",\"sample_rate\":%d,"
                                     "\"format\":\"f32le\",\"frames\":%zu,\"samples_b64\":\"",
                                     stream, rate, count);
    if (prefix < 0 || static_cast<size_t>(prefix) >= size) return -1;
    // Encoding starts on the prefix's terminator and overwrites it.
    const int64_t b64 = base64_encode(samples, count * sizeof(float), out + prefix, size - prefix);
    if (b64 < 0) return -1;
    const size_t used = static_cast<size_t>(prefix) + static_cast<size_t>(b64);
    // The closing quote, the brace and the terminator take 3 bytes; the returned length leaves out
    // the terminator.
    if (size - used < 3) return -1;
    std::memcpy(out + used, "\"}", 3);
    return static_cast<int>(used + 2);
}

stream_pump *stream_pump_create(const stream_publish_ops *ops, int rate) {
    if (!ops || !ops->publish) return nullptr;
    if (rate <= 0) rate = kStreamRate;
    if (rate != kStreamRate)
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "stream pump: sample rate %d, the spectrum stream is defined at %d; its bins are not 10 Hz apart",
                  rate, kStreamRate);
    auto *p = new (std::nothrow) stream_pump;
    if (!p) return nullptr;
    // The callbacks are copied, so the caller's struct may go away, but whatever ctx points to
    // must outlive the pump.
    p->ops = *ops;
    p->rate = rate;
    p->rx = ring_create(STREAM_PUMP_RING);
    p->tx = ring_create(STREAM_PUMP_RING);
    try {
        p->rx_scratch.assign(STREAM_PUMP_RING, 0.0f);
        p->tx_scratch.assign(STREAM_PUMP_RING, 0.0f);
    } catch (const std::bad_alloc &) {
        free_pump(p);
        return nullptr;
    }
    if (!p->rx || !p->tx) {
        free_pump(p);
        return nullptr;
    }
    spectrum_stream_init(&p->spectrum);
    // Set before the thread starts, since pump_thread would otherwise see false and return at
    // once.
    p->running.store(true);
    p->thread = platform_thread_create(pump_thread, p);
    if (!p->thread) {
        free_pump(p);
        return nullptr;
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL,
              "Stream pump started: tick=%dms, ring=%d frames, spectrum %d bins x %d Hz per %d samples",
              STREAM_PUMP_TICK_MS, STREAM_PUMP_RING, SPECTRUM_BINS, SPECTRUM_BIN_HZ, SPECTRUM_BLOCK);
    return p;
}

// The thread is joined before the rings are freed because a tick may still be using them. The
// caller must have stopped pushing by then.
void stream_pump_destroy(stream_pump *p) {
    if (!p) return;
    p->running.store(false);
    platform_thread_join(p->thread);
    free_pump(p);
}

// The rx ring feeds two streams, so a subscriber to either one is reason enough to push.
bool stream_pump_wants_rx_samples(stream_pump *p) {
    return p && (subscribed(p, kStreamRx) || subscribed(p, kStreamSpectrum));
}

bool stream_pump_wants_tx_samples(stream_pump *p) { return p && subscribed(p, kStreamTx); }

// Never waits: samples that do not fit are left out. At 12000 Hz a tick brings about 1200 samples
// and the ring holds 16383, so the pump can fall more than a second behind first.
size_t stream_pump_push_audio_rx(stream_pump *p, const float *samples, size_t count) {
    return p ? ring_write(p->rx, samples, count) : 0;
}

size_t stream_pump_push_audio_tx(stream_pump *p, const float *samples, size_t count) {
    return p ? ring_write(p->tx, samples, count) : 0;
}
