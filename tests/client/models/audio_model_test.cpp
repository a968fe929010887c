// The audio model: spectrum rows checked and kept in their ring, sample events into the sample
// rings, the device list and the backends answer, taken from the fake daemon through the rows the
// model registers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_cmd.h"
#include "client/models/audio_model.h"
#include "common/base64.h"
#include "tests/client/actions/action_fixture.h"

namespace audio_model_test {

// Lets unique_ptr free the model through its own destroy function, also when a failed ASSERT
// returns from a test early.
struct AudioDeleter {
    void operator()(cs_audio *m) const { audio_model_destroy(m); }
};
using AudioPtr = std::unique_ptr<cs_audio, AudioDeleter>;

// Encodes bytes for the q and samples_b64 fields. The string is sized for the encoder first and
// then cut to the length it returned, so no unused buffer bytes end up inside the JSON.
std::string b64(const std::vector<uint8_t> &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    const int64_t n = base64_encode(bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(static_cast<size_t>(n));
    return out;
}

// The claimed count n and the number of levels really encoded are separate, so that a test can
// build an event whose two counts disagree.
std::string spectrum_event(int n, size_t levels, uint8_t fill) {
    return "{\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":" + std::to_string(n) + ",\"q\":\"" +
           b64(std::vector<uint8_t>(levels, fill)) + "\"}";
}

// A good event comes first so that there is something to damage: every refusal after it must leave
// that event's time and its single row untouched.
TEST(AudioModel, SpectrumEventsCheckedAndRefusalsWrittenOnce) {
    AudioPtr m(audio_model_create());
    // 301 levels is the largest count accepted here; the table below shows 302 refused.
    ASSERT_TRUE(spectrum_take(m.get(), spectrum_event(301, 301, 7).c_str(), 1000));
    EXPECT_EQ(m->spectrum.n, 301);
    EXPECT_EQ(m->spectrum.at_ms, 1000);
    struct Case {
        std::string event;
        const char *why;
    } cases[] = {
        {spectrum_event(301, 300, 9), "q does not hold n levels"},
        {"{\"bin_hz\":10,\"db_lo\":-90,\"n\":5,\"q\":\"\"}", "no bin_hz, db_lo, db_hi or n field"},
        {"{\"bin_hz\":0,\"db_lo\":-90,\"db_hi\":-10,\"n\":5,\"q\":\"\"}", "bin_hz, db_lo, db_hi or n out of range"},
        {"{\"bin_hz\":10,\"db_lo\":-10,\"db_hi\":-10,\"n\":5,\"q\":\"\"}", "bin_hz, db_lo, db_hi or n out of range"},
        {"{\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":302,\"q\":\"\"}", "bin_hz, db_lo, db_hi or n out of range"},
        {"{\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":5}", "no q field"},
        {"{\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":4,\"q\":\"!!!!\"}", "q does not hold n levels"},
    };
    // The expected reasons also fix the order of the checks. The out-of-range events carry an
    // empty q, which could not hold n levels either, yet the range is what they are refused for.
    // Equal db_lo and db_hi count as out of range, and text that is not base64 gets the same
    // reason as a wrong length.
    for (const Case &c : cases) {
        EXPECT_FALSE(spectrum_take(m.get(), c.event.c_str(), 2000)) << c.event;
        EXPECT_STREQ(m->spectrum_refused, c.why) << c.event;
        EXPECT_EQ(m->spectrum.at_ms, 1000) << "a refusal leaves the format as it was";
    }
    // One row is in the ring, from the first event: none of the refused ones was pushed.
    EXPECT_EQ(spectrum_ring_avail(&m->spectrum_rows), 1u);

    // A run of equal refusals is written once.
    m->spectrum_refused[0] = 0;
    ::testing::internal::CaptureStderr();
    // The table ended on this same reason. Without clearing the stored text above, the first of
    // these three would pass for a repeat and nothing would be written.
    for (int i = 0; i < 3; i++) spectrum_take(m.get(), spectrum_event(301, 300, 9).c_str(), 3000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "[spectrum] event refused: q does not hold n levels\n";
    EXPECT_EQ(err, line);
    // An accepted event clears the stored reason and so ends the run; the same refusal after it
    // counts as new.
    ASSERT_TRUE(spectrum_take(m.get(), spectrum_event(3, 3, 1).c_str(), 4000));
    EXPECT_STREQ(m->spectrum_refused, "");
}

// Rows are addressed in two ways: by a running number that starts at 0 with the first push, and by
// age, where 0 is the newest. Both return null for a row that is no longer or not yet there.
TEST(AudioModel, SpectrumRingKeepsTheLast1024Rows) {
    AudioPtr m(audio_model_create());
    spectrum_ring *r = &m->spectrum_rows;
    // Each row carries its own number in its first two bytes, low byte first. Row 476 starts with
    // 220 and 1, since 220 + 1 * 256 = 476, so a wrong slot shows up at once.
    for (uint32_t k = 0; k < 1500; k++) {
        uint8_t row[SPECTRUM_BINS];
        std::memset(row, static_cast<int>(k % 251), sizeof row);
        row[0] = static_cast<uint8_t>(k & 0xff);
        row[1] = static_cast<uint8_t>(k >> 8);
        spectrum_ring_push(r, row, SPECTRUM_BINS);
    }
    EXPECT_EQ(spectrum_ring_avail(r), 1024u);
    // After 1500 pushes the rows kept are 476 to 1499, because 1500 - 1024 = 476. Row 475 is the
    // newest one lost.
    EXPECT_EQ(spectrum_ring_row(r, 475), nullptr);
    const uint8_t *oldest = spectrum_ring_row(r, 476);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest[0] | oldest[1] << 8, 476);
    // Age 1023 is row 1499 - 1023 = 476, the very same pointer as the lookup by number.
    EXPECT_EQ(spectrum_ring_row_age(r, 1023), oldest);
    EXPECT_EQ(spectrum_ring_row_age(r, 1024), nullptr);
    const uint8_t *newest = spectrum_ring_row_age(r, 0);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest[0] | newest[1] << 8, 1499);
    EXPECT_EQ(spectrum_ring_row(r, 1500), nullptr);

    // A short row clears what a full row left in its slot.
    const uint8_t shortrow[100] = {1};
    // This is row number 1500, which takes over the place of row 476. That row was filled with 476
    // % 251 = 225, so leftovers past the first 100 bytes would not read as zero.
    spectrum_ring_push(r, shortrow, 100);
    const uint8_t *s = spectrum_ring_row_age(r, 0);
    for (int i = 100; i < SPECTRUM_BINS; i++) ASSERT_EQ(s[i], 0) << i;
    spectrum_ring_reset(r);
    EXPECT_EQ(spectrum_ring_avail(r), 0u);
}

// Builds count samples with the values first, first + 1 and so on, so a reader can tell which ones
// were kept. As with the spectrum events, the claimed frames and the samples really sent are
// separate.
std::string samples_event(int64_t frames, size_t count, float first) {
    std::vector<uint8_t> bytes(count * 4);
    for (size_t i = 0; i < count; i++) {
        const float v = first + static_cast<float>(i);
        std::memcpy(&bytes[i * 4], &v, 4);
    }
    return "{\"sample_rate\":48000,\"frames\":" + std::to_string(frames) + ",\"samples_b64\":\"" + b64(bytes) + "\"}";
}

TEST(AudioModel, SampleRingsStoreWhatFitsAndWhatWasSent) {
    AudioPtr m(audio_model_create());
    // The ring takes 32767 of the 40000 samples and drops the rest from the end of the event.
    EXPECT_EQ(audio_ring_take(&m->rx, samples_event(40000, 40000, 0).c_str()), 32767);
    EXPECT_EQ(cs_audio_ring_available(&m->rx), 32767u);
    EXPECT_EQ(m->rx.sample_rate, 48000);
    EXPECT_EQ(audio_ring_take(&m->rx, samples_event(10, 10, 0).c_str()), 0) << "a full ring overwrites nothing";
    float out[3];
    // Values 0, 1, 2 prove that the oldest samples survived the overflow. Reading them frees three
    // places, so of the next five samples three are stored.
    ASSERT_EQ(cs_audio_ring_read(&m->rx, out, 3), 3u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_EQ(audio_ring_take(&m->rx, samples_event(5, 5, 100).c_str()), 3);

    // "frames" never sizes anything: a huge count stores what the text holds, a small one caps it.
    struct Case {
        int64_t frames;
        size_t sent;
        int stored;
    } cases[] = {{int64_t{1} << 60, 8, 8}, {4, 8, 4}, {0, 8, 0}, {-3, 8, 0}};
    // Read and write are set equal to empty the ring before each case, so the result depends on
    // the event alone. The number stored is the smaller of frames and the samples sent, and 0 for
    // a frames value of zero or below.
    for (const Case &c : cases) {
        audio_sample_ring *r = &m->tx;
        r->read = r->write = 0;
        EXPECT_EQ(audio_ring_take(r, samples_event(c.frames, c.sent, 1).c_str()), c.stored) << c.frames;
    }
    EXPECT_EQ(audio_ring_take(&m->tx, "{\"frames\":4}"), 0);
    // An event without sample_rate sets the rate to 12000; it does not keep the 48000 of the
    // events before it.
    EXPECT_EQ(m->tx.sample_rate, 12000);
    EXPECT_EQ(audio_ring_take(&m->tx, "{\"frames\":4,\"samples_b64\":\"@@@@\"}"), 0);
}

TEST(AudioModel, DeviceListDefaultsAndLimit) {
    std::string list = "{\"devices\":[{\"name\":\"USB Audio\",\"id\":\"plughw:1,0\",\"max_sample_rate\":48000,"
                       "\"max_channels\":2,\"is_default\":true,\"direction\":\"capture\"},{\"name\":\"Bare\",\"id\":\"b\"}";
    // With the two devices above this makes 42, more than the 32 rows there is room for.
    for (int i = 0; i < 40; i++) list += ",{\"name\":\"d" + std::to_string(i) + "\",\"id\":\"x\"}";
    list += "]}";
    audio_device_row rows[AUDIO_DEVICES];
    ASSERT_EQ(audio_devices_parse(list.c_str(), rows, AUDIO_DEVICES), 32);
    EXPECT_STREQ(rows[0].direction, "capture");
    EXPECT_EQ(rows[0].max_sample_rate, 48000);
    EXPECT_TRUE(rows[0].is_default);
    // The second device gives just a name and an id, so it shows the defaults: both directions,
    // one channel and a sample rate of 0.
    EXPECT_STREQ(rows[1].direction, "both");
    EXPECT_EQ(rows[1].max_channels, 1);
    EXPECT_EQ(rows[1].max_sample_rate, 0);
    // Two rows precede d0, so the last row, 31, holds d29. The surplus at the end of the list is
    // dropped.
    EXPECT_STREQ(rows[31].name, "d29");
    EXPECT_EQ(audio_devices_parse("{\"other\":1}", rows, AUDIO_DEVICES), 0);
}

// The model's own rows against the fake daemon.
class AudioAnswerTest : public ActionTest {
protected:
    // The base fixture is set up first. A failed ASSERT in SetUp keeps the test body from running,
    // so no test waits for answers that nothing would handle.
    void SetUp() override {
        ActionTest::SetUp();
        cr_reset();
        ASSERT_TRUE(audio_model_register());
    }
};

TEST_F(AudioAnswerTest, BackendsAnswerFillsTheModelAndTheDaemonStartList) {
    // The lengths 12 and 4 include the terminating zero. These two fields are filled beforehand
    // because the answer mentions neither of them, and they are treated differently: the loopback
    // address is kept, the capture device is cleared.
    std::memcpy(cs->audio->loopback_addr, "127.0.0.1:9", 12);
    std::memcpy(cs->audio->capture_device, "old", 4);
    act_call_model(cs, "get_audio_backends", nullptr, "cs_audio_on_get_backends_resp");
    const std::string cmd = next_named("get_audio_backends");
    ASSERT_FALSE(cmd.empty());
    reply(cmd, "{\"type\":\"ok\",\"backends\":[\"alsa\",\"pulse\",\"null\"],\"current\":\"null\",\"default\":\"alsa\","
               "\"playback_device\":\"hw:0\",\"capture_channel_effective\":\"left\",\"capture_channel\":\"auto\","
               "\"capture_channel_supported\":true}");
    // The answer is handled while the client ticks, so the test ticks until the count shows that
    // it has arrived and checks the other fields after that.
    ASSERT_TRUE(tick_until([&] { return cs->audio->backend_count == 3; }));
    EXPECT_STREQ(cs->audio->loopback_addr, "127.0.0.1:9");
    EXPECT_STREQ(cs->audio->capture_device, "");
    EXPECT_STREQ(cs->audio->playback_device, "hw:0");
    // The flags are worked out by comparing names: alsa matches "default" and gets is_default, and
    // the backend named "null" matches "current" and gets is_current.
    EXPECT_TRUE(cs->audio->backends[0].is_default);
    EXPECT_TRUE(cs->audio->backends[2].is_current);
    EXPECT_TRUE(cs->audio->capture.known);
    EXPECT_STREQ(cs->audio->capture.capture_channel_effective, "left");
    EXPECT_TRUE(cs->audio->capture.capture_channel_supported);
    // The same answer also fills a second list that lives in the client state itself, and the two
    // have to agree.
    ASSERT_EQ(cs->audio_backend_count, 3);
    EXPECT_STREQ(cs->audio_backends[2].name, "null");
    EXPECT_TRUE(cs->audio_backends[2].is_current);

    // A refused answer changes nothing.
    act_call_model(cs, "get_audio_backends", nullptr, "cs_audio_on_get_backends_resp");
    reply(next_named("get_audio_backends"), "{\"type\":\"error\",\"error\":\"busy\"}");
    EXPECT_EQ(cs->audio->backend_count, 3);
}

TEST_F(AudioAnswerTest, StaleDeviceListIsAskedForAgainAndTheEventReplacesIt) {
    cs->audio->devices_stale = true;
    // The second call comes while the first question is still open and must not send another.
    audio_model_reload_if_stale(cs);
    audio_model_reload_if_stale(cs);
    const std::string cmd = next_named("get_audio_devices");
    ASSERT_FALSE(cmd.empty());
    EXPECT_EQ(next(300), "") << "asked once until answered";
    // Asking does not clear the stale flag; the answer does. A question that is still open
    // therefore has to be remembered apart from this flag.
    EXPECT_TRUE(cs->audio->devices_stale);
    reply(cmd, "{\"type\":\"ok\",\"devices\":[{\"name\":\"Radio codec\",\"id\":\"plughw:2,0\"}]}");
    ASSERT_TRUE(tick_until([&] { return cs->audio->device_count == 1; }));
    EXPECT_FALSE(cs->audio->devices_stale);
    EXPECT_STREQ(cs->audio->devices[0].id, "plughw:2,0");
    // An event replaces the whole list, so an empty one removes the device that the answer had
    // just brought.
    EXPECT_EQ(cr_event(cs, "audio_devices", "{\"devices\":[]}"), 1);
    EXPECT_EQ(cs->audio->device_count, 0);
}

}  // namespace audio_model_test
