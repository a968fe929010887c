/*
 * Keeps the recent receive and transmit audio in two rings together with running statistics, and
 * turns them into capture files and JSON. The audio thread pushes blocks and updates the live
 * statistics without a lock; from time to time it copies them under the mutex into a snapshot,
 * which is what readers see. A capture reads the rings while they are still being filled, so it
 * copies in pieces and starts over when the audio was overwritten. The ring length can be changed
 * at run time, and a length of zero turns captures off.
 */
#include "daemon/audio/audio_diag.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/audio/audio_diag_ring.h"
#include "daemon/audio/audio_diag_stats.h"
#include "daemon/audio/capture_file.h"

namespace {

// Copying the statistics at every block would take the mutex each time. With 512-sample blocks at
// 12000 samples a second, 64 blocks make a snapshot about every 2.7 seconds.
constexpr uint32_t kSnapshotEveryBlocks = 64;
// Bounds the copy buffer to 16384 samples, 32 KiB, however long the capture is.
constexpr uint64_t kCopyChunk = 16384;
constexpr int kCaptureAttempts = 3;
constexpr int64_t kTxLeadMs = 1000;  // transmitted audio from a second before the receive window
constexpr size_t kBackendMax = 15;
const char *const kSampleFormat = "float32 to the modem; the backend converts to/from the device format";

// Does not own the object. A pointer read from here is valid only until audio_diag_destroy, so
// users must be finished with it before that call.
std::atomic<audio_diag *> g_diag{nullptr};

int32_t clamp_seconds(int32_t s) { return std::clamp(s, 0, AUDIO_DIAG_MAX_SECONDS); }

}  // namespace

struct audio_diag {
    audio_diag_ring *rx = nullptr;
    audio_diag_ring *tx = nullptr;
    // Written without a lock, so other threads must read snapshot instead.
    audio_diag_stats live{};  // audio thread only
    uint32_t rx_blocks = 0;
    std::mutex mu;  // guards the fields below
    audio_diag_stats snapshot{};
    char backend[kBackendMax + 1] = "";
    int32_t rate_hz = 0;
    int32_t latency_ms = 0;
    int32_t period_frames = 0;
    // The length in force, not the one asked for; 0 after a failed resize of the transmit ring.
    int32_t ring_seconds = 0;

    // Also runs when audio_diag_create gives up halfway, in which case a ring that was not made is
    // passed as NULL.
    ~audio_diag() {
        adr_destroy(rx);
        adr_destroy(tx);
    }
};

namespace {

// Must run on the audio thread, because live is read here; the mutex protects only the snapshot
// side.
void take_snapshot(audio_diag *d) {
    std::lock_guard<std::mutex> hold(d->mu);
    d->snapshot = d->live;
}

}  // namespace

audio_diag *audio_diag_create(int32_t seconds) {
    seconds = clamp_seconds(seconds);
    auto *d = new (std::nothrow) audio_diag;
    if (!d) return nullptr;
    // Widened before the multiplication so that the product is computed in 64 bits.
    const uint64_t capacity = static_cast<uint64_t>(seconds) * AUDIO_DIAG_RATE;
    d->rx = adr_create(capacity, AUDIO_DIAG_RATE, false);
    d->tx = adr_create(capacity, AUDIO_DIAG_RATE, true);
    if (!d->rx || !d->tx) {
        delete d;
        return nullptr;
    }
    ads_init(&d->live);
    // Gives readers initialised numbers before the first block arrives. No lock is needed, as
    // nobody else has the pointer yet.
    d->snapshot = d->live;
    d->ring_seconds = seconds;
    return d;
}

void audio_diag_destroy(audio_diag *d) {
    if (!d) return;
    audio_diag *expected = d;
    // Clears the global pointer only if it still refers to this object, so destroying an old one
    // does not uninstall its successor. The local copy is needed because the exchange overwrites
    // it on a mismatch.
    g_diag.compare_exchange_strong(expected, nullptr);
    delete d;
}

void audio_diag_install(audio_diag *d) { g_diag.store(d); }

audio_diag *audio_diag_get(void) { return g_diag.load(); }

// Resizes both rings so that they cover the same length. If the receive ring cannot be resized,
// nothing else is touched and the old setting stays.
bool audio_diag_set_ring_seconds(audio_diag *d, int32_t seconds) {
    if (!d) return false;
    const int32_t asked = seconds;
    seconds = clamp_seconds(seconds);
    const uint64_t want = static_cast<uint64_t>(seconds) * AUDIO_DIAG_RATE;
    if (!adr_resize(d->rx, want)) return false;
    // A receive ring without its transmit partner is of no use to a capture, so it is emptied too.
    if (!adr_resize(d->tx, want)) adr_resize(d->rx, 0);
    std::lock_guard<std::mutex> hold(d->mu);
    // Success is judged by the capacity the transmit ring really has now. If it differs from the
    // request, the setting becomes 0 and audio_diag_write_capture refuses to run.
    const bool sized = adr_capacity(d->tx) == want;
    d->ring_seconds = sized ? seconds : 0;
    return sized || asked <= 0;
}

int32_t audio_diag_ring_setting(audio_diag *d) {
    if (!d) return 0;
    std::lock_guard<std::mutex> hold(d->mu);
    return d->ring_seconds;
}

// Tells how much audio has been collected, which stays below the setting until the ring has
// filled. Only whole seconds count: 29.9 seconds give 29.
int32_t audio_diag_ring_held_seconds(audio_diag *d) {
    if (!d) return 0;
    uint64_t start = 0, count = 0;
    adr_newest(d->rx, static_cast<uint64_t>(AUDIO_DIAG_MAX_SECONDS) * AUDIO_DIAG_RATE, &start, &count);
    return static_cast<int32_t>(count / AUDIO_DIAG_RATE);
}

uint64_t audio_diag_memory(audio_diag *d) { return d ? adr_memory(d->rx) + adr_memory(d->tx) : 0; }

void audio_diag_rx(audio_diag *d, const float *samples, size_t count, bool transmitting) {
    if (!d || !samples || count == 0) return;
    // The wall time passed with the block is what later lets a capture tie sample indexes to clock
    // time.
    adr_push(d->rx, samples, count, platform_wall_ms());
    ads_rx_block(&d->live, samples, count, transmitting);
    // Counts first, so the snapshots fall on blocks 64, 128 and so on. The counter may wrap, since
    // its range is a multiple of 64.
    if (++d->rx_blocks % kSnapshotEveryBlocks == 0) take_snapshot(d);
}

// Takes no snapshot itself. The figures become visible at audio_diag_tx_end or with the next
// periodic snapshot from the receive side.
void audio_diag_tx(audio_diag *d, const float *samples, size_t count) {
    if (!d || !samples || count == 0) return;
    adr_push(d->tx, samples, count, platform_wall_ms());
    ads_tx_block(&d->live, samples, count);
}

// Padding goes into the ring, so captures contain it, but not into the statistics, where it would
// distort the transmit level.
void audio_diag_tx_pad(audio_diag *d, const float *samples, size_t count) {
    if (d) adr_push(d->tx, samples, count, platform_wall_ms());
}

void audio_diag_tx_begin(audio_diag *d) {
    if (d) ads_tx_begin(&d->live);
}

void audio_diag_tx_starved(audio_diag *d, uint32_t count) {
    if (d) ads_tx_starved(&d->live, count);
}

// Passes on whether the burst carried no audio, and publishes the statistics at once so that a
// finished burst shows up without waiting for receive blocks.
bool audio_diag_tx_end(audio_diag *d) {
    if (!d) return false;
    const bool empty = ads_tx_end(&d->live);
    take_snapshot(d);
    return empty;
}

void audio_diag_tx_abort(audio_diag *d) {
    if (d) ads_tx_abort(&d->live);
}

void audio_diag_xrun(audio_diag *d) {
    if (d) ads_xrun(&d->live);
}

void audio_diag_short_io(audio_diag *d, bool write) {
    if (d) ads_short_io(&d->live, write);
}

void audio_diag_read_error(audio_diag *d) {
    if (d) ads_read_error(&d->live);
}

void audio_diag_device_lost(audio_diag *d) {
    if (!d) return;
    ads_device_lost(&d->live);
    // Published immediately, because the periodic snapshot depends on receive blocks, and these
    // may stop with the device.
    take_snapshot(d);
}

void audio_diag_device_reopened(audio_diag *d) {
    if (!d) return;
    ads_device_reopened(&d->live);
    take_snapshot(d);
}

void audio_diag_stream_info(audio_diag *d, const char *backend, int32_t rate_hz, int32_t latency_ms,
                            int32_t period_frames) {
    if (!d) return;
    // These fields are shared with audio_diag_render_stats, so they are set together under the
    // lock and a reader never sees a mix of two streams.
    std::lock_guard<std::mutex> hold(d->mu);
    std::snprintf(d->backend, sizeof d->backend, "%s", backend ? backend : "");
    d->rate_hz = rate_hz;
    d->latency_ms = latency_ms;
    d->period_frames = period_frames;
}

// ---- Captures ----

namespace {

void put_anchors(json_builder *b, const audio_diag_anchor *a, size_t n) {
    json_builder_add_key(b, "anchors");
    json_builder_array_start(b);
    for (size_t i = 0; i < n; i++) {
        // Large enough for the longest pair: 20 characters for each number and three for brackets
        // and comma, 43 in all plus the terminator.
        char pair[48];
        std::snprintf(pair, sizeof pair, "[%llu,%lld]", static_cast<unsigned long long>(a[i].index),
                      static_cast<long long>(a[i].wall_ms));
        json_builder_add_element(b, pair);
    }
    json_builder_array_end(b);
    json_builder_append_comma(b);
}

// One attempt's view of the rings: first index, count and clock anchors for each. end_wall belongs
// to the position just after the last receive sample.
struct capture_window {
    uint64_t rx_start, rx_count;
    std::vector<audio_diag_anchor> rx_anchors;
    int64_t start_wall, end_wall;
    uint64_t tx_start, tx_count;
    std::vector<audio_diag_anchor> tx_anchors;
};

// The header text, or empty when the builder failed.
std::string capture_header(const capture_window &w, int32_t seconds, const char *reason, const char *env) {
    json_builder b;
    json_builder_create(&b, 1024);
    json_builder_object_start(&b);
    json_builder_add_int(&b, "fmt", 2);
    json_builder_add_string(&b, "kind", "ring");
    json_builder_add_int(&b, "rate", AUDIO_DIAG_RATE);
    json_builder_add_string(&b, "format", "s16le");
    json_builder_add_string(&b, "reason", reason ? reason : "");
    json_builder_add_int64(&b, "written_wall_ms", platform_wall_ms());
    json_builder_add_int(&b, "ring_seconds", seconds);
    // The counts go into the header before any audio is copied, so the copy has to deliver exactly
    // these numbers.
    json_builder_add_int64(&b, "rx_samples", static_cast<int64_t>(w.rx_count));
    json_builder_add_int64(&b, "tx_samples", static_cast<int64_t>(w.tx_count));
    json_builder_add_key(&b, "rx");
    json_builder_object_start(&b);
    json_builder_add_int64(&b, "start_idx", static_cast<int64_t>(w.rx_start));
    json_builder_add_int64(&b, "samples", static_cast<int64_t>(w.rx_count));
    json_builder_add_int64(&b, "start_wall_ms", w.start_wall);
    json_builder_add_int64(&b, "end_wall_ms", w.end_wall);
    put_anchors(&b, w.rx_anchors.data(), w.rx_anchors.size());
    json_builder_object_end(&b);
    json_builder_append_comma(&b);
    json_builder_add_key(&b, "tx");
    json_builder_object_start(&b);
    json_builder_add_int64(&b, "start_idx", static_cast<int64_t>(w.tx_start));
    json_builder_add_int64(&b, "samples", static_cast<int64_t>(w.tx_count));
    if (w.tx_count > 0) put_anchors(&b, w.tx_anchors.data(), w.tx_anchors.size());
    json_builder_object_end(&b);
    json_builder_append_comma(&b);
    // The environment is inserted as raw JSON without escaping. The test for an opening brace
    // keeps out an empty or plain text, but it does not check the rest.
    if (env && env[0] == '{') json_builder_add_raw(&b, "env", env);
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // Copied before json_builder_free, because the text belongs to the builder.
    std::string header = text ? text : "";
    json_builder_free(&b);
    return header;
}

// Copies [start, start + count) of the ring into the writer; false when the ring overwrote it.
bool copy_into(audio_diag_ring *ring, uint64_t start, uint64_t count, int16_t *buf, ac_writer *w) {
    // Works through the range in pieces: 40000 samples are copied as 16384, 16384 and 7232.
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(kCopyChunk, count - done);
        // A failed write to the file ends the copy in the same way as overwritten audio, so the
        // caller cannot tell them apart and retries for both.
        if (!adr_copy(ring, start + done, n, buf) || !ac_writer_put(w, buf, n)) return false;
        done += n;
    }
    return true;
}

}  // namespace

// Writes the newest receive audio and the transmit audio around it to path. Each attempt chooses a
// window, builds the header from it and then copies the samples, while the audio thread may go on
// pushing. On failure the result stays zeroed.
bool audio_diag_write_capture(audio_diag *d, const char *path, const char *reason, const char *env,
                              audio_capture_result *result) {
    if (result) *result = audio_capture_result{};
    if (!d || !path) return false;
    const int32_t seconds = audio_diag_ring_setting(d);
    if (seconds <= 0) return false;
    // Space for four anchors a second plus 64 to spare: a 30 second ring gets 184.
    const size_t room = 4 * (static_cast<size_t>(seconds) + 16);
    const uint64_t most = static_cast<uint64_t>(seconds) * AUDIO_DIAG_RATE;
    capture_window w{};
    std::vector<int16_t> buf;
    try {
        // All large buffers are allocated up front, so running out of memory ends in a plain false
        // before any file is opened.
        w.rx_anchors.resize(room);
        w.tx_anchors.resize(room);
        buf.resize(kCopyChunk);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int attempt = 0; attempt < kCaptureAttempts; attempt++) {
        adr_newest(d->rx, most, &w.rx_start, &w.rx_count);
        // Without receive audio there is no time base for the window, so nothing is written even
        // if the transmit ring has samples.
        if (w.rx_count == 0) return false;
        // An earlier attempt may have shrunk the vector, so it grows back to full room before it
        // is filled and is then cut to the number of anchors found. The capacity was kept, so this
        // allocates nothing.
        w.rx_anchors.resize(room);
        w.rx_anchors.resize(adr_anchors(d->rx, w.rx_start, w.rx_count, w.rx_anchors.data(), room));
        w.start_wall = adr_wall_of(w.rx_anchors.data(), w.rx_anchors.size(), w.rx_start, AUDIO_DIAG_RATE);
        w.end_wall =
            adr_wall_of(w.rx_anchors.data(), w.rx_anchors.size(), w.rx_start + w.rx_count, AUDIO_DIAG_RATE);
        uint64_t ts = 0, tn = 0;
        adr_newest(d->tx, most, &ts, &tn);
        w.tx_start = ts;
        // Reset on each attempt, so an empty transmit ring gives an empty transmit part and not
        // the previous attempt's count.
        w.tx_count = 0;
        w.tx_anchors.resize(room);
        if (tn > 0) {
            // The transmit ring may reach back much further than the receive window, so older
            // samples are skipped by wall time, not by index; the two rings count separately.
            w.tx_start = adr_first_after_wall(d->tx, ts, tn, w.start_wall - kTxLeadMs);
            // The window runs to the end of what the ring holds. With ts 1000, tn 500 and a start
            // at 1200, 300 samples remain.
            w.tx_count = ts + tn - w.tx_start;
        }
        w.tx_anchors.resize(w.tx_count > 0 ? adr_anchors(d->tx, w.tx_start, w.tx_count, w.tx_anchors.data(), room)
                                           : 0);
        const std::string header = capture_header(w, seconds, reason, env);
        if (header.empty()) return false;
        ac_writer *writer = ac_writer_open(path, header.c_str(), w.rx_count, w.tx_count);
        if (!writer) return false;
        if (!copy_into(d->rx, w.rx_start, w.rx_count, buf.data(), writer) ||
            !copy_into(d->tx, w.tx_start, w.tx_count, buf.data(), writer)) {
            ac_writer_abort(writer);  // overwritten meanwhile: try a fresh window
            continue;
        }
        int64_t bytes = -1;
        // A failure here is final: only the copying is retried, not opening or closing the file.
        if (!ac_writer_close(writer, &bytes)) return false;
        if (result)
            *result = {.rx_samples = static_cast<int64_t>(w.rx_count),
                       .tx_samples = static_cast<int64_t>(w.tx_count),
                       .bytes = bytes,
                       .start_wall_ms = w.start_wall,
                       .end_wall_ms = w.end_wall};
        return true;
    }
    // Every attempt lost its window or failed to write it.
    return false;
}

// ---- Statistics as JSON ----

namespace {

void put_dbfs(json_builder *b, const char *key, double linear) {
    // Converts a linear level to decibels, so 0.5 gives -6.021. Values of 1e-9 or less, and NaN,
    // get the floor of -180, which keeps log10 away from zero.
    const double db = linear > 1e-9 ? 20.0 * std::log10(linear) : -180.0;
    char text[32];
    if (std::isfinite(db)) {
        std::snprintf(text, sizeof text, "%.3f", db);
    } else {
        // JSON has no infinity, so an infinite level is written as null.
        std::snprintf(text, sizeof text, "null");
    }
    json_builder_add_raw(b, key, text);
}

void put_level(json_builder *b, const char *key, const audio_diag_level &l) {
    json_builder_add_key(b, key);
    json_builder_object_start(b);
    json_builder_add_bool(b, "valid", l.valid);
    // A level without data is written as valid false and nothing more, so that zeros are not
    // mistaken for a measurement.
    if (l.valid) {
        put_dbfs(b, "rms_dbfs", l.rms);
        put_dbfs(b, "peak_dbfs", l.peak);
        json_builder_add_int64(b, "clips", l.clips);
        char window[32];
        // The window is counted in samples and printed in seconds, so AUDIO_DIAG_RATE samples read
        // as 1.000.
        std::snprintf(window, sizeof window, "%.3f", static_cast<double>(l.window) / AUDIO_DIAG_RATE);
        json_builder_add_raw(b, "window_s", window);
    }
    json_builder_object_end(b);
    json_builder_append_comma(b);
}

}  // namespace

// Adds its members to an object the caller has already opened and must close. The figures are
// those of the last snapshot, so they can lag behind the audio thread.
void audio_diag_render_stats(audio_diag *d, json_builder *b) {
    if (!d || !b) return;
    audio_diag_stats s;
    char backend[kBackendMax + 1];
    int32_t rate = 0, latency = 0, period = 0;
    {
        std::lock_guard<std::mutex> hold(d->mu);
        // Everything shared is copied under the lock and formatted afterwards, so the audio thread
        // never waits for the JSON to be built.
        s = d->snapshot;
        std::snprintf(backend, sizeof backend, "%s", d->backend);
        rate = d->rate_hz;
        latency = d->latency_ms;
        period = d->period_frames;
    }
    json_builder_add_key(b, "stream");
    json_builder_object_start(b);
    json_builder_add_string(b, "backend", backend);
    json_builder_add_int(b, "rate_hz", rate);
    json_builder_add_int(b, "latency_ms", latency);
    json_builder_add_int(b, "period_frames", period);
    json_builder_add_string(b, "sample_format", kSampleFormat);
    json_builder_add_int(b, "modem_rate_hz", AUDIO_DIAG_RATE);
    json_builder_object_end(b);
    json_builder_append_comma(b);
    json_builder_add_key(b, "counters");
    json_builder_object_start(b);
    const struct {
        const char *key;
        uint64_t value;
    } counters[] = {{"xruns", s.xruns},
                    {"device_losses", s.device_losses},
                    {"reopens", s.reopens},
                    {"short_reads", s.short_reads},
                    {"short_writes", s.short_writes},
                    {"read_errors", s.read_errors},
                    {"tx_bursts", s.tx_bursts},
                    {"tx_bursts_with_no_audio", s.tx_bursts_with_no_audio}};
    for (const auto &c : counters) json_builder_add_int64(b, c.key, static_cast<int64_t>(c.value));
    json_builder_object_end(b);
    json_builder_append_comma(b);
    put_level(b, "rx_level", s.rx_level);
    put_level(b, "tx_level", s.tx_level);
}
