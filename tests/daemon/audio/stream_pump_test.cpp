// Live audio and spectrum streams: spectrum rows, event texts and the pump thread publishing to
// subscribers through a recording control server.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "daemon/audio/spectrum_stream.h"
#include "daemon/audio/stream_pump.h"
#include "tests/support/test_log.h"

namespace {

// Checks the spectrum and audio event code on computed tones, first through direct calls and then
// through a running pump. In the pump tests the test thread pushes samples, the pump thread asks
// the Recorder who is subscribed and hands it event texts, and the test waits for a number of them
// before looking. Recorder::mu guards what both threads touch. The Recorder must be declared
// before the Pump: locals are destroyed in reverse order, so the pump is gone before the object
// its callbacks point to.
std::vector<float> sine(size_t n, double hz, double amplitude, int rate = 12000) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    return v;
}

// Finds a value by plain text search: a quoted one comes back without its quotes, a bare one runs
// to the next comma or brace, and a missing key gives an empty string. It knows no escapes,
// nesting or spaces after the colon, so it suits flat values such as numbers and base64.
std::string member(const std::string &json, const char *key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "";
    size_t from = at + k.size();
    if (json[from] == '"') return json.substr(from + 1, json.find('"', from + 1) - from - 1);
    return json.substr(from, json.find_first_of(",}", from) - from);
}

// A control server that records what it is asked to publish.
struct Recorder {
    // Guards subscribed and events, which the pump thread reads and fills while the test thread
    // uses them.
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> subscribed;
    std::vector<std::pair<std::string, std::string>> events;

    // The callbacks capture nothing and reach the Recorder through ctx, so it must not move or end
    // while a pump uses these ops.
    stream_publish_ops ops() {
        return {.ctx = this,
                .has_subscribers =
                    [](void *ctx, const char *stream) {
                        auto *r = static_cast<Recorder *>(ctx);
                        std::lock_guard<std::mutex> g(r->mu);
                        return r->subscribed.count(stream) > 0;
                    },
                .publish =
                    [](void *ctx, const char *stream, const char *json) {
                        auto *r = static_cast<Recorder *>(ctx);
                        std::lock_guard<std::mutex> g(r->mu);
                        r->events.emplace_back(stream, json);
                        r->cv.notify_all();
                    }};
    }
    void subscribe(const char *stream) {
        std::lock_guard<std::mutex> g(mu);
        subscribed.insert(stream);
    }
    // Takes no lock itself: the caller must hold mu. Locking here would deadlock in wait_for, as
    // std::mutex is not recursive.
    size_t count(const std::string &stream) {
        size_t n = 0;
        for (const auto &e : events) n += e.first == stream;
        return n;
    }
    // Waits (bounded) until the stream has at least n events; how many it has.
    size_t wait_for(const std::string &stream, size_t n) {
        std::unique_lock<std::mutex> g(mu);
        // The mutex is released while waiting, which lets publish in. After a timeout the caller
        // gets the lower count, so its assertion fails and the test does not hang.
        cv.wait_for(g, std::chrono::seconds(10), [&] { return count(stream) >= n; });
        return count(stream);
    }
};

struct PumpDeleter {
    void operator()(stream_pump *p) const { stream_pump_destroy(p); }
};
using Pump = std::unique_ptr<stream_pump, PumpDeleter>;

TEST(SpectrumRow, LevelsOfSilenceAndSines) {
    auto s = std::make_unique<spectrum_stream>();
    spectrum_stream_init(s.get());
    struct Case {
        const char *name;
        double hz, amplitude;
        int bin;
        int lo, hi;  // the level expected at bin
    } cases[] = {
        {.name = "silence", .hz = 0, .amplitude = 0, .bin = 100, .lo = 0, .hi = 0},
        {.name = "full scale 1000 Hz", .hz = 1000, .amplitude = 1.0, .bin = 100, .lo = 255, .hi = 255},
        {.name = "-40 dB at 1500 Hz", .hz = 1500, .amplitude = 0.01, .bin = 150, .lo = 157, .hi = 161},
        {.name = "-60 dB at 2990 Hz", .hz = 2990, .amplitude = 0.001, .bin = 299, .lo = 93, .hi = 97},
    };
    // A bin is 10 Hz wide, so 1500 Hz lands in bin 150. Levels spread -90 to -10 dB over 0 to 255:
    // -40 dB is 50/80 of 255, about 159, and -60 dB is 30/80, about 96. Full scale lies above the
    // range and is capped at 255.
    for (const Case &c : cases) {
        const auto x = sine(SPECTRUM_BLOCK, c.hz, c.amplitude);
        uint8_t row[SPECTRUM_BINS];
        spectrum_row_compute(s.get(), x.data(), row);
        EXPECT_GE(row[c.bin], c.lo) << c.name;
        EXPECT_LE(row[c.bin], c.hi) << c.name;
        if (c.amplitude > 0) {
            // Far from the tone the Hann window's leakage stays below -90 dB.
            const int far = c.bin > 150 ? c.bin - 100 : c.bin + 100;
            // For the tone in bin 299 this looks at bin 199, because 399 would be past the end of
            // the row.
            EXPECT_EQ(row[far], 0) << c.name;
        } else {
            for (int k = 0; k < SPECTRUM_BINS; k++) EXPECT_EQ(row[k], 0) << k;
        }
    }
}

TEST(SpectrumRow, EventTextCarriesTheFixedMembers) {
    uint8_t row[SPECTRUM_BINS] = {};
    char text[600];
    const int n = spectrum_row_json(row, text, sizeof text);
    ASSERT_GT(n, 0);
    const std::string json(text, n);
    EXPECT_EQ(json.rfind("{\"type\":\"event\",\"stream\":\"spectrum\",\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,"
                         "\"n\":301,\"q\":\"",
                         0),
              0u);
    const std::string q = member(json, "q");
    // 301 bytes make 100 full groups of three and one byte over, so 101 groups of four characters.
    // The last group is two characters and "==", which puts the first non-A at 402.
    EXPECT_EQ(q.size(), 404u);
    EXPECT_EQ(q.find_first_not_of('A'), 402u);
    EXPECT_EQ(q.substr(402), "==");
    // A buffer that is too small gives -1, not a shortened text.
    EXPECT_EQ(spectrum_row_json(row, text, 100), -1);
}

TEST(SpectrumStream, RowsAreCutEvery1200SamplesWhateverTheFeeds) {
    auto s = std::make_unique<spectrum_stream>();
    spectrum_stream_init(s.get());
    const auto x = sine(3000, 1000, 0.5);
    int seen = 0;
    auto count_row = [](void *user, const uint8_t *) { ++*static_cast<int *>(user); };
    EXPECT_EQ(spectrum_stream_feed(s.get(), x.data(), 1000, count_row, &seen), 0);
    // 1000 + 700 is one block of 1200 with 500 left over.
    EXPECT_EQ(spectrum_stream_feed(s.get(), x.data() + 1000, 700, count_row, &seen), 1);
    EXPECT_EQ(s->fill, 500u);
    // 500 carried over + 3000 make two blocks and 1100 left. Rows are cut and counted without a
    // callback too, which is why seen stays at 1 below.
    EXPECT_EQ(spectrum_stream_feed(s.get(), x.data(), 3000, nullptr, nullptr), 2);
    EXPECT_EQ(s->fill, 1100u);
    spectrum_stream_reset(s.get());
    EXPECT_EQ(s->fill, 0u);
    EXPECT_EQ(seen, 1);
}

TEST(StreamAudio, EventCarriesTheSamplesAsLittleEndianFloats) {
    const auto x = sine(1200, 700, 0.3);
    // 1200 floats are 4800 bytes and become 6400 characters; the 256 extra are for the members
    // around them.
    std::vector<char> text(base64_encoded_size(1200 * 4) + 256);
    const int n = stream_audio_json("audio_tx", 12000, x.data(), x.size(), text.data(), text.size());
    ASSERT_GT(n, 0);
    const std::string json(text.data(), n);
    EXPECT_EQ(json.rfind("{\"type\":\"event\",\"stream\":\"audio_tx\",\"sample_rate\":12000,\"format\":\"f32le\","
                         "\"frames\":1200,\"samples_b64\":\"",
                         0),
              0u);
    const std::string b64 = member(json, "samples_b64");
    EXPECT_EQ(b64.size(), 6400u);
    std::vector<float> back(1200);
    // The decoded bytes go straight into floats, so this comparison needs a little-endian host. It
    // is exact, since base64 loses nothing.
    ASSERT_EQ(base64_decode(b64.data(), b64.size(), back.data(), back.size() * 4), 4800);
    EXPECT_EQ(back, x);
    // 6000 characters cannot hold the 6400 of the samples alone.
    EXPECT_EQ(stream_audio_json("audio_tx", 12000, x.data(), x.size(), text.data(), 6000), -1);
}

TEST(StreamPump, NeedsAPublisher) {
    EXPECT_EQ(stream_pump_create(nullptr, 12000), nullptr);
    // Ops without callbacks are refused just as a null pointer is.
    stream_publish_ops none{};
    EXPECT_EQ(stream_pump_create(&none, 12000), nullptr);
    EXPECT_FALSE(stream_pump_wants_rx_samples(nullptr));
    EXPECT_EQ(stream_pump_push_audio_rx(nullptr, nullptr, 10), 0u);
}

TEST(StreamPump, SpectrumSubscriberGetsTenRowsASecond) {
    Recorder rec;
    // The result is dropped on purpose: earlier messages must not mix with the exact start line
    // compared below.
    test_log_take(LOG_INFO);
    const auto ops = rec.ops();
    Pump pump(stream_pump_create(&ops, 0));
    ASSERT_TRUE(pump);
    EXPECT_EQ(test_log_take(LOG_INFO),
              "Stream pump started: tick=100ms, ring=16384 frames, spectrum 301 bins x 10 Hz per 1200 samples");
    EXPECT_FALSE(stream_pump_wants_rx_samples(pump.get()));
    // Subscribes before pushing, because samples taken from the ring while nobody listens are
    // lost.
    rec.subscribe("spectrum");
    EXPECT_TRUE(stream_pump_wants_rx_samples(pump.get()));
    EXPECT_FALSE(stream_pump_wants_tx_samples(pump.get()));
    // One second of a full-scale 1000 Hz tone, pushed in audio-thread blocks.
    const auto x = sine(12000, 1000, 1.0);
    // 23 blocks of 512 and a last one of 224. The ring holds the whole second, so every push is
    // taken in full even if the pump thread has not run yet.
    for (size_t at = 0; at < x.size(); at += 512)
        EXPECT_EQ(stream_pump_push_audio_rx(pump.get(), x.data() + at, std::min<size_t>(512, x.size() - at)),
                  std::min<size_t>(512, x.size() - at));
    ASSERT_EQ(rec.wait_for("spectrum", 10), 10u);
    // The pump thread is still running, so count and events need the lock.
    std::lock_guard<std::mutex> g(rec.mu);
    EXPECT_EQ(rec.count("audio_rx"), 0u);
    for (const auto &e : rec.events) {
        const std::string q = member(e.second, "q");
        ASSERT_EQ(q.size(), 404u);
        // 404 characters stand for up to 303 bytes, two more than a row has.
        uint8_t row[SPECTRUM_BINS + 2];
        ASSERT_EQ(base64_decode(q.data(), q.size(), row, sizeof row), SPECTRUM_BINS);
        EXPECT_EQ(row[100], 255);
    }
}

TEST(StreamPump, AudioEventsOnlyForSubscribedStreams) {
    Recorder rec;
    const auto ops = rec.ops();
    // An unusual rate is reported but not refused. Blocks stay 1200 samples long, so at 48000 the
    // bins are 40 Hz apart.
    Pump pump(stream_pump_create(&ops, 48000));
    ASSERT_TRUE(pump);
    EXPECT_EQ(test_log_take(LOG_ERROR),
              "stream pump: sample rate 48000, the spectrum stream is defined at 12000; its bins are not 10 Hz apart");
    const auto x = sine(1200, 500, 0.5);
    // Received audio nobody watches is taken out of the ring and dropped.
    stream_pump_push_audio_rx(pump.get(), x.data(), x.size());
    rec.subscribe("audio_tx");
    EXPECT_TRUE(stream_pump_wants_tx_samples(pump.get()));
    stream_pump_push_audio_tx(pump.get(), x.data(), x.size());
    ASSERT_EQ(rec.wait_for("audio_tx", 1), 1u);
    std::lock_guard<std::mutex> g(rec.mu);
    // A single event in total also proves that the received audio pushed earlier was not
    // published.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(member(rec.events[0].second, "sample_rate"), "48000");
    EXPECT_EQ(member(rec.events[0].second, "frames"), "1200");
}

}  // namespace
