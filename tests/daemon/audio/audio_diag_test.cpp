// The audio diagnostic tap: ring lengths, burst accounting and levels, the statistics JSON and
// captures of the rings written as capture files and read back.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/audio_diag_stats.h"
#include "daemon/audio/capture_file.h"
#include "tests/support/test_temp.h"

namespace {

// Ends a tap through audio_diag_destroy, also when an ASSERT leaves the test early. Destroying the
// installed tap uninstalls it too, as the last test here checks.
struct DiagDeleter {
    void operator()(audio_diag *d) const { audio_diag_destroy(d); }
};
using Diag = std::unique_ptr<audio_diag, DiagDeleter>;

// Moves station time forward by the length of each block it feeds, so anchors read like a live
// stream; puts the clock offset back at the end.
struct Timeline {
    // The initialiser reads the offset before the test can move it, and the destructor also runs
    // after a failed ASSERT, so later tests in the same process get the old clock back.
    int64_t offset0 = platform_wall_offset_ms();
    ~Timeline() { platform_wall_offset_set(offset0); }
    // Adds to the current offset, so steps accumulate. Real time keeps running underneath, which
    // is why checks on wall times need some slack.
    void advance(int64_t ms) { platform_wall_offset_set(platform_wall_offset_ms() + ms); }
};

// A 1000 Hz tone at 12000 samples per second has 12 samples per cycle, and every third sample
// after a zero crossing can be a crest that reaches the full amplitude. phase0 is the absolute
// index of the first sample, so blocks made with b * 600 join without a jump.
std::vector<float> tone(size_t n, float amplitude, size_t phase0 = 0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * (phase0 + i) / 12000.0));
    return v;
}

// audio_diag_render_stats writes members only, so the enclosing object is opened and closed here.
std::string render(audio_diag *d) {
    json_builder b;
    json_builder_create(&b, 256);
    json_builder_object_start(&b);
    audio_diag_render_stats(d, &b);
    json_builder_object_end(&b);
    // The std::string copies the text before json_builder_free releases the builder.
    std::string text = json_builder_finish(&b);
    json_builder_free(&b);
    return text;
}

// Skipping names that start with a dot drops the "." and ".." entries. A directory that cannot be
// opened counts as 0.
size_t files_in(const std::string &dir) {
    size_t n = 0;
    if (DIR *dp = opendir(dir.c_str())) {
        while (const dirent *e = readdir(dp)) n += e->d_name[0] != '.';
        closedir(dp);
    }
    return n;
}

TEST(DiagTap, RingSecondsAreClampedAndZeroStoresNothing) {
    struct Case {
        int32_t asked, setting;
        bool ok;
    } cases[] = {{181, 180, true}, {-5, 0, true}, {0, 0, true}, {1, 1, true}, {60, 60, true}};
    for (const Case &c : cases) {
        Diag d(audio_diag_create(c.asked));
        ASSERT_TRUE(d);
        EXPECT_EQ(audio_diag_ring_setting(d.get()), c.setting) << c.asked;
        EXPECT_EQ(audio_diag_memory(d.get()) > 0, c.setting > 0) << c.asked;
        // The second tap starts at 7 seconds, a value none of the cases asks for, so the setter
        // has to make a real change each time.
        Diag e(audio_diag_create(7));
        EXPECT_EQ(audio_diag_set_ring_seconds(e.get(), c.asked), c.ok);
        EXPECT_EQ(audio_diag_ring_setting(e.get()), c.setting);
    }
    TestTempDir dir;
    Diag d(audio_diag_create(0));
    const auto x = tone(24000, 0.5f);
    audio_diag_rx(d.get(), x.data(), x.size(), false);
    EXPECT_EQ(audio_diag_ring_held_seconds(d.get()), 0);
    audio_capture_result r{};
    // A leftover value is planted so that the 0 expected below shows that a refused capture still
    // resets the result.
    r.rx_samples = 9;
    EXPECT_FALSE(audio_diag_write_capture(d.get(), (dir.path + "/c.zvac.zst").c_str(), "test", nullptr, &r));
    EXPECT_EQ(r.rx_samples, 0);
    // The refusal must come without leaving a file, not even an empty one.
    EXPECT_EQ(files_in(dir.path), 0u);
}

// Held time is the length of the window that can be read, in whole seconds. A full 60 s ring gives
// 59, 30 s and 5 samples give 30, and a full 1 s ring keeps only half a second, which truncates to
// 0.
TEST(DiagTap, HeldSecondsKeepOneSecondBack) {
    struct Case {
        int32_t seconds;
        size_t fed;
        int32_t held;
    } cases[] = {{60, 61 * 12000, 59}, {60, 30 * 12000 + 5, 30}, {1, 5 * 12000, 0}, {3, 10 * 12000, 2}};
    for (const Case &c : cases) {
        Diag d(audio_diag_create(c.seconds));
        const std::vector<float> x(c.fed, 0.1f);
        audio_diag_rx(d.get(), x.data(), x.size(), false);
        EXPECT_EQ(audio_diag_ring_held_seconds(d.get()), c.held) << c.seconds << " " << c.fed;
    }
}

// A burst counts as having no audio when it got no samples, or when it ends in an unbroken starved
// run of 6000 or more, half a second at 12000 per second. Starved runs of 3000 and 3000 add up,
// but 4000, a block of audio and 4000 do not.
TEST(DiagStats, BurstsWithoutAudio) {
    // The 'a' steps pass n as the sample count, so n must not exceed these 8. Two nonzero samples
    // are enough to make the block audio.
    const float audio[8] = {0.1f, 0.2f};
    struct Step {
        char op;  // b begin, a audio, s starved, e end, x abort
        uint32_t n;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool empty;  // what the end reports
        uint64_t bursts, no_audio;
    } cases[] = {
        {"no samples", {{'b', 0}, {'e', 0}}, true, 1, 1},
        {"audio", {{'b', 0}, {'a', 8}, {'e', 0}}, false, 1, 0},
        {"starved 6000 in a row", {{'b', 0}, {'a', 8}, {'s', 3000}, {'s', 3000}, {'e', 0}}, true, 1, 1},
        {"starved 5999", {{'b', 0}, {'a', 8}, {'s', 5999}, {'e', 0}}, false, 1, 0},
        {"audio resets the run", {{'b', 0}, {'s', 4000}, {'a', 8}, {'s', 4000}, {'e', 0}}, false, 1, 0},
        {"aborted", {{'b', 0}, {'x', 0}, {'e', 0}}, false, 1, 0},
        {"end without a burst", {{'e', 0}}, false, 0, 0},
    };
    for (const Case &c : cases) {
        audio_diag_stats s;
        ads_init(&s);
        // Keeps what the 'e' step returned; every case ends with one.
        bool empty = false;
        for (const Step &st : c.steps) {
            switch (st.op) {
                case 'b': ads_tx_begin(&s); break;
                case 'a': ads_tx_block(&s, audio, st.n); break;
                case 's': ads_tx_starved(&s, st.n); break;
                // Aborting closes the burst: it stays in the burst count, but the end that follows
                // finds nothing open, reports false and does not count it as lacking audio.
                case 'x': ads_tx_abort(&s); break;
                case 'e': empty = ads_tx_end(&s); break;
            }
        }
        EXPECT_EQ(empty, c.empty) << c.name;
        EXPECT_EQ(s.tx_bursts, c.bursts) << c.name;
        EXPECT_EQ(s.tx_bursts_with_no_audio, c.no_audio) << c.name;
    }
}

TEST(DiagTap, StatisticsJsonFollowsTheSnapshot) {
    Diag d(audio_diag_create(1));
    EXPECT_EQ(render(d.get()),
              "{\"stream\":{\"backend\":\"\",\"rate_hz\":0,\"latency_ms\":0,\"period_frames\":0,"
              "\"sample_format\":\"float32 to the modem; the backend converts to/from the device format\","
              "\"modem_rate_hz\":12000},\"counters\":{\"xruns\":0,\"device_losses\":0,\"reopens\":0,"
              "\"short_reads\":0,\"short_writes\":0,\"read_errors\":0,\"tx_bursts\":0,"
              "\"tx_bursts_with_no_audio\":0},\"rx_level\":{\"valid\":false},\"tx_level\":{\"valid\":false}}");
    // The backend name is longer than the field for it; the output below shows it cut to 15
    // characters, "alsa-with-a-lon".
    audio_diag_stream_info(d.get(), "alsa-with-a-long-name", 48000, 21, 512);
    audio_diag_xrun(d.get());
    audio_diag_short_io(d.get(), true);
    audio_diag_short_io(d.get(), false);
    audio_diag_read_error(d.get());
    // 59.99 s of received audio leave the level invalid; blocks fed while transmitting never count.
    const auto block = tone(480, 0.5f);  // whole cycles of the tone
    // 1499 blocks of 480 are 719520 samples. With the 470 fed below that makes 719990, ten short
    // of the 720000 that fill 60 s.
    for (int i = 0; i < 1499; i++) audio_diag_rx(d.get(), block.data(), block.size(), false);
    const auto loud = tone(500, 1.0f);
    // The true flag marks audio received while transmitting. If these 500 samples counted, they
    // would complete the minute too early and lift the peak to 0 dBFS.
    audio_diag_rx(d.get(), loud.data(), loud.size(), true);
    audio_diag_rx(d.get(), block.data(), 470, false);
    audio_diag_device_lost(d.get());  // takes a snapshot
    std::string j = render(d.get());
    EXPECT_NE(j.find("\"rx_level\":{\"valid\":false}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"backend\":\"alsa-with-a-lon\",\"rate_hz\":48000,\"latency_ms\":21,\"period_frames\":512"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"xruns\":1,\"device_losses\":1,\"reopens\":0,\"short_reads\":1,\"short_writes\":1,"
                     "\"read_errors\":1"),
              std::string::npos)
        << j;
    // The last ten samples continue the block at 470, so the minute holds whole cycles and the RMS
    // comes out exact.
    audio_diag_rx(d.get(), block.data() + 470, 10, false);
    // Rendering shows the last snapshot, not the live values, so the level stays invalid although
    // the minute is now full.
    j = render(d.get());
    EXPECT_NE(j.find("\"rx_level\":{\"valid\":false}"), std::string::npos) << "not snapshotted yet: " << j;
    // Reopening counts itself and takes a new snapshot, which brings out both the level and the
    // reopen count.
    audio_diag_device_reopened(d.get());
    j = render(d.get());
    // A sine of amplitude 0.5: RMS -9.031 dBFS, peak -6.021 dBFS (sampled at its crest).
    EXPECT_NE(j.find("\"rx_level\":{\"valid\":true,\"rms_dbfs\":-9.031,\"peak_dbfs\":-6.021,\"clips\":0,"
                     "\"window_s\":60.000}"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"reopens\":1"), std::string::npos);
}

// The 3 s fed are far less than the 10 s ring holds, so no reserve is cut off and the capture must
// hold all 36000 received samples and all 12000 of the burst.
TEST(DiagTap, CaptureHoldsTheReceiveWindowAndTheBurstInIt) {
    TestTempDir dir;
    Timeline clock;
    Diag d(audio_diag_create(10));
    const int64_t t0 = platform_wall_ms();
    const int64_t os0 = platform_os_wall_ms();  // the station's clock also moves on by itself
    // 3 s of received 50 ms blocks; a 1 s burst from 1 s on.
    std::vector<float> rx_all, tx_all;
    for (int b = 0; b < 60; b++) {
        const auto rx = tone(600, 0.25f, b * 600);
        // Blocks 20 to 39 are flagged as received while transmitting. They are left out of the
        // level statistics but still go into the receive ring and the capture.
        audio_diag_rx(d.get(), rx.data(), rx.size(), b >= 20 && b < 40);
        rx_all.insert(rx_all.end(), rx.begin(), rx.end());
        // The burst has to be open before its first block is handed over; it is closed at block
        // 40, after 20 blocks of 600.
        if (b == 20) audio_diag_tx_begin(d.get());
        if (b >= 20 && b < 40) {
            const auto tx = tone(600, 0.5f, b * 600);
            audio_diag_tx(d.get(), tx.data(), tx.size());
            tx_all.insert(tx_all.end(), tx.begin(), tx.end());
        }
        if (b == 40) {
            EXPECT_FALSE(audio_diag_tx_end(d.get()));
        }
        // Moving the clock after each block dates block b at about t0 + 50 * b ms, as if it had
        // arrived live.
        clock.advance(50);
    }
    const std::string path = dir.path + "/ring.zvac.zst";
    audio_capture_result r{};
    ASSERT_TRUE(audio_diag_write_capture(d.get(), path.c_str(), "report \"7\"", "{\"cpu\":4}", &r));
    EXPECT_EQ(r.rx_samples, 36000);
    EXPECT_EQ(r.tx_samples, 12000);
    EXPECT_EQ(r.bytes, static_cast<int64_t>(test_read_file(path).size()));
    // The window spans the 3 s the blocks were stepped by, plus what a loaded machine took meanwhile.
    const int64_t taken = platform_os_wall_ms() - os0;
    // The first block is dated at its end, so its first sample lies about 50 ms before t0. The
    // tolerance covers that and whatever real time the test itself took.
    EXPECT_NEAR(static_cast<double>(r.start_wall_ms - t0), 0.0, 100.0 + double(taken));
    EXPECT_GE(r.end_wall_ms - r.start_wall_ms, 2900);
    EXPECT_LE(r.end_wall_ms - r.start_wall_ms, 3100 + taken);
    ac_decoded c{};
    ASSERT_TRUE(ac_decode_file(path.c_str(), &c));
    const std::string h = c.header;
    // rfind with position 0 matches only at the very start of the header. The expected text stops
    // before the writing time, whose value varies, and the quotes in the reason must come out
    // escaped.
    EXPECT_EQ(h.rfind("{\"fmt\":2,\"kind\":\"ring\",\"rate\":12000,\"format\":\"s16le\",\"reason\":\"report \\\"7\\\"\","
                      "\"written_wall_ms\":",
                      0),
              0u)
        << h;
    EXPECT_NE(h.find("\"ring_seconds\":10,\"rx_samples\":36000,\"tx_samples\":12000,\"rx\":{\"start_idx\":0,"
                     "\"samples\":36000,\"start_wall_ms\":"),
              std::string::npos)
        << h;
    // The first transmit anchor sits at 600, the end of the burst's first block.
    EXPECT_NE(h.find("\"tx\":{\"start_idx\":0,\"samples\":12000,\"anchors\":[[600,"), std::string::npos) << h;
    EXPECT_NE(h.find(",\"env\":{\"cpu\":4}}"), std::string::npos) << h;
    ASSERT_EQ(c.rx_count, 36000);
    ASSERT_EQ(c.tx_count, 12000);
    // Rounding to 16 bits may move a sample by at most half a step. The stride of 997 is 83 cycles
    // plus one sample, so successive checks walk through all 12 phases of the tone.
    for (size_t i = 0; i < 36000; i += 997) EXPECT_NEAR(c.rx[i], rx_all[i] * 32768.0f, 0.5f) << i;
    for (size_t i = 0; i < 12000; i += 997) EXPECT_NEAR(c.tx[i], tx_all[i] * 32768.0f, 0.5f) << i;
    ac_decoded_free(&c);
    EXPECT_EQ(files_in(dir.path), 1u);
}

TEST(DiagTap, BurstEndedLongBeforeTheWindowIsLeftOut) {
    TestTempDir dir;
    Timeline clock;
    Diag d(audio_diag_create(4));
    const auto x = tone(600, 0.5f);
    audio_diag_tx_begin(d.get());
    for (int b = 0; b < 10; b++) {
        // Pad samples are stored in the transmit ring, so its index reaches 6000, yet they do not
        // count as audio and the burst still ends as empty.
        audio_diag_tx_pad(d.get(), x.data(), x.size());
        clock.advance(50);
    }
    EXPECT_TRUE(audio_diag_tx_end(d.get())) << "only pad samples";
    // The ten-second gap puts the burst well before the receive window, so the capture must leave
    // it out although its samples are still in the ring.
    clock.advance(10000);
    for (int b = 0; b < 80; b++) {  // 4 s: the window keeps the newest 3
        audio_diag_rx(d.get(), x.data(), x.size(), false);
        clock.advance(50);
    }
    const std::string path = dir.path + "/ring.zvac.zst";
    audio_capture_result r{};
    // A null reason is written as an empty string, and an environment text that is not a JSON
    // object is dropped instead of breaking the header.
    ASSERT_TRUE(audio_diag_write_capture(d.get(), path.c_str(), nullptr, "not an object", &r));
    EXPECT_EQ(r.rx_samples, 36000);
    EXPECT_EQ(r.tx_samples, 0);
    char *h = nullptr;
    ASSERT_TRUE(ac_header_file(path.c_str(), &h));
    const std::string header = h;
    // The caller owns the header text and releases it with free, after copying it.
    std::free(h);
    EXPECT_NE(header.find("\"reason\":\"\""), std::string::npos);
    // 80 blocks are 48000 samples, and a full 4 s ring offers the newest 36000, so the window
    // starts at 12000.
    EXPECT_NE(header.find("\"rx\":{\"start_idx\":12000,"), std::string::npos) << header;
    // An empty transmit part still names the index it stands at, the 6000 pad samples, but carries
    // no anchors.
    EXPECT_NE(header.find("\"tx\":{\"start_idx\":6000,\"samples\":0}}"), std::string::npos) << header;
    EXPECT_EQ(header.find("env"), std::string::npos);
}

// The writer pushes without pause, far faster than real time, so its 1 s ring may overwrite
// samples while they are being copied. A capture may therefore fail; the rule tested is that each
// success leaves one readable file and each failure none.
TEST(DiagTap, CaptureWhileTheAudioThreadPushesNeverLeavesAPartFile) {
    TestTempDir dir;
    Diag d(audio_diag_create(1));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const auto x = tone(512, 0.3f);
        while (!stop) audio_diag_rx(d.get(), x.data(), x.size(), false);
    });
    int ok = 0;
    for (int i = 0; i < 20; i++) {
        const std::string path = dir.path + "/c" + std::to_string(i) + ".zvac.zst";
        audio_capture_result r{};
        if (audio_diag_write_capture(d.get(), path.c_str(), "load", nullptr, &r)) {
            ok++;
            ac_decoded c{};
            // EXPECT is used while the writer runs, because an ASSERT would return with the thread
            // still joinable, and destroying such a thread ends the process.
            EXPECT_TRUE(ac_decode_file(path.c_str(), &c));
            EXPECT_EQ(c.rx_count, r.rx_samples);
            ac_decoded_free(&c);
        }
    }
    // The writer loops until this flag is set, so it must come before the join.
    stop = true;
    writer.join();
    EXPECT_EQ(files_in(dir.path), static_cast<size_t>(ok)) << "no temporary file stays behind";
}

TEST(DiagTap, InstallAndDestroy) {
    audio_diag *d = audio_diag_create(1);
    audio_diag_install(d);
    EXPECT_EQ(audio_diag_get(), d);
    // Destroying the installed tap must also clear the global pointer, or later callers would get
    // a freed one.
    audio_diag_destroy(d);
    EXPECT_EQ(audio_diag_get(), nullptr);
    // Calls on a null tap do nothing. The null sample pointer with a count of 5 shows that the
    // samples are not read either.
    audio_diag_rx(nullptr, nullptr, 5, false);
    EXPECT_FALSE(audio_diag_tx_end(nullptr));
}

}  // namespace
