/*
 * Tests the ALSA backend at two levels. The AlsaDevice tests open it over a FakePcm, and time
 * passes only when a test makes a pass with a time it chose, so limits can be checked to the
 * millisecond. The AlsaLib tests go through alsa-lib itself with its null and file plugins, where
 * the device runs by itself and the test waits for it. Log lines are taken out of a shared test
 * log, so a test that checks one exactly first takes away what came before.
 */
#include "daemon/audio/alsa_audio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "daemon/audio/audio_device.h"
#include "tests/support/test_log.h"
#include "tests/support/test_temp.h"

namespace {

// A PCM pair in memory: playback counts what was written and plays it at once when asked;
// capture hands out queued frames or scripted errors. The clock is the test's.
struct FakePcm {
    // Only the addresses of these two matter: open hands them out as PCM handles, and is_cap tells
    // capture from playback by comparing them.
    int play_handle = 1, cap_handle = 2;
    int cap_channels_max = 1;
    int cap_channels = 1;
    bool running = false;
    std::vector<float> written;
    // Set by the test alone; writing does not raise it, so at 0 the device counts as having played
    // everything at once.
    long device_queued = 0;
    long play_error = 0;  // answered by room while set
    std::deque<float> cap_frames;  // interleaved
    // One error is handed out per read, ahead of any queued frames.
    std::deque<long> cap_errors;
    int recover_result = 0;
    uint64_t now = 1000;
};

FakePcm *fk(void *ctx) { return static_cast<FakePcm *>(ctx); }
bool is_cap(void *ctx, void *pcm) { return pcm == &fk(ctx)->cap_handle; }

// The context is null in this shared table; each Fixture copies it and puts in its own FakePcm,
// without which the callbacks would read through a null pointer.
const alsa_pcm_ops kFakeOps = {
    .open = [](void *ctx, void **pcm, const char *name, int dir) -> int {
        if (std::string(name) == "missing") return -ENOENT;
        *pcm = dir == ALSA_DIR_CAPTURE ? static_cast<void *>(&fk(ctx)->cap_handle) : &fk(ctx)->play_handle;
        return 0;
    },
    .close = [](void *, void *) {},
    .set_params = [](void *ctx, void *pcm, int channels, int, int) -> int {
        if (is_cap(ctx, pcm)) {
            // Refuses a stereo request on a mono card, as real hardware may, so the backend has to
            // settle for fewer channels.
            if (channels > fk(ctx)->cap_channels_max) return -EINVAL;
            fk(ctx)->cap_channels = channels;
        }
        return 0;
    },
    .max_channels = [](void *ctx, void *) -> int { return fk(ctx)->cap_channels_max; },
    .start = [](void *ctx, void *pcm) -> int {
        if (!is_cap(ctx, pcm)) fk(ctx)->running = true;
        return 0;
    },
    .stop = [](void *ctx, void *) -> int {
        fk(ctx)->running = false;
        return 0;
    },
    .recover = [](void *ctx, void *, int) -> int { return fk(ctx)->recover_result; },
    .room = [](void *ctx, void *) -> long { return fk(ctx)->play_error ? fk(ctx)->play_error : 2048; },
    .queued = [](void *ctx, void *) -> long { return fk(ctx)->device_queued; },
    .write = [](void *ctx, void *, const float *frames, long n) -> long {
        fk(ctx)->written.insert(fk(ctx)->written.end(), frames, frames + n);
        return n;
    },
    .read = [](void *ctx, void *, float *frames, long n) -> long {
        FakePcm *f = fk(ctx);
        if (!f->cap_errors.empty()) {
            const long e = f->cap_errors.front();
            f->cap_errors.pop_front();
            return e;
        }
        long got = 0;
        // Hands out whole frames only. With two channels and three samples left it gives one frame
        // and keeps the odd sample; with nothing queued it returns 0.
        while (got < n && f->cap_frames.size() >= static_cast<size_t>(f->cap_channels)) {
            for (int c = 0; c < f->cap_channels; c++) {
                frames[got * f->cap_channels + c] = f->cap_frames.front();
                f->cap_frames.pop_front();
            }
            got++;
        }
        return got;
    },
    .paced = [](void *, void *) -> bool { return true; },
    .now_ms = [](void *ctx) -> uint64_t { return fk(ctx)->now; },
    .ctx = nullptr,
};

// Owns the fake, its table and the device together. The table points at pcm, so both must outlive
// the device, which the destructor closes before the members go.
struct Fixture {
    FakePcm pcm;
    alsa_pcm_ops ops = kFakeOps;
    alsa_device *dev = nullptr;
    char error[512] = "";

    explicit Fixture(int side_wish = 0, int cap_channels_max = 1, const char *playback = "") {
        pcm.cap_channels_max = cap_channels_max;
        // Has to be set before the open below, which already calls through the table.
        ops.ctx = &pcm;
        audio_open_config c{};
        c.capture_channel = side_wish;
        c.playback_device = playback;
        c.error = error;
        c.error_size = sizeof error;
        dev = alsa_open_with(&c, &ops, false);
    }
    ~Fixture() { audio_close_alsa(dev); }
    // Waits for no room, so the ring must take all n frames at once; the largest use here is 5000.
    void queue(int n) {
        std::vector<float> s(static_cast<size_t>(n), 0.5f);
        ASSERT_EQ(audio_write_alsa(dev, s.data(), n, 0), n);
    }
    void pass_at(uint64_t t) {
        // Sets the fake clock to the same time as the pass, so the backend sees one time whichever
        // of the two it uses.
        pcm.now = t;
        alsa_device_pass(dev, t);
    }
};

TEST(AlsaDevice, BurstStartsByCountOrAfterItStopsGrowing) {
    struct Row {
        int queued;
        uint64_t starts_at;  // ms after the count last changed
    } rows[] = {{600, 86}, {1024, 0}, {1023, 86}, {5000, 0}};
    // Playback starts at once from two periods on, 2 * 512 = 1024 frames. Less than that waits
    // until the count has stood still for the length of two periods: 1024 frames at 12000 Hz last
    // 85.3 ms, so 86 is the first whole millisecond that is long enough. This way a short burst is
    // played too, only later.
    for (const Row &r : rows) {
        Fixture f;
        ASSERT_NE(f.dev, nullptr);
        f.queue(r.queued);
        f.pass_at(2000);
        // Checks each millisecond before making the next pass, so a start even 1 ms early fails;
        // the last pass of the loop falls on the expected time.
        for (uint64_t t = 2000; t < 2000 + r.starts_at; t += 1) {
            EXPECT_FALSE(alsa_playback_started(f.dev)) << r.queued << " at +" << t - 2000;
            f.pass_at(t + 1);
        }
        EXPECT_TRUE(alsa_playback_started(f.dev)) << r.queued;
        EXPECT_EQ(test_log_take(LOG_INFO),
                  "ALSA playback started (burst, " + std::to_string(r.queued) + " frames queued)");
    }
}

TEST(AlsaDevice, StopsOnlyWhenDrainedUnkeyedAndIdleTwoPeriods) {
    struct Row {
        bool keyed;
        long device_queued;
        bool stops;
    } rows[] = {{false, 0, true}, {true, 0, false}, {false, 100, false}};
    for (const Row &r : rows) {
        Fixture f;
        audio_ptt_set_alsa(f.dev, r.keyed ? 1 : 0);
        // More than 1024 frames, so the first pass starts playback without the wait.
        f.queue(1200);
        f.pass_at(2000);
        ASSERT_TRUE(alsa_playback_started(f.dev));
        f.pcm.device_queued = r.device_queued;
        f.pass_at(2010);  // ring empty from here: idle since 2010
        f.pass_at(2020);
        f.pass_at(2095);
        EXPECT_TRUE(alsa_playback_started(f.dev)) << "85 ms idle";
        f.pass_at(2096);
        // Goes on for more than nine seconds so that a stream which must keep running, because it
        // is keyed or the device still has 100 frames, is shown not to stop late either.
        for (uint64_t t = 2100; t < 12000; t += 500) f.pass_at(t);
        EXPECT_EQ(!alsa_playback_started(f.dev), r.stops) << r.keyed << " " << r.device_queued;
        // Just the queued frames reached the device: keeping the stream open wrote nothing extra.
        EXPECT_EQ(f.pcm.written.size(), 1200u);
    }
    Fixture f;
    f.queue(1200);
    f.pass_at(2000);
    f.pass_at(2010);
    // Takes away the line about the start, so the check below sees the stop alone.
    test_log_take(LOG_INFO);
    f.pass_at(2096);
    EXPECT_FALSE(alsa_playback_started(f.dev));
    EXPECT_EQ(test_log_take(LOG_INFO), "ALSA playback drained; stream stopped");
}

TEST(AlsaDevice, OverrunAndLostDevice) {
    Fixture f;
    f.pcm.cap_errors.push_back(-EPIPE);
    f.pass_at(2000);
    EXPECT_TRUE(audio_has_xrun_alsa(f.dev));
    // Reading the overrun flag clears it, so one overrun is reported once. A lost device differs:
    // its error is still set at the end of this test, after it has been read.
    EXPECT_FALSE(audio_has_xrun_alsa(f.dev));
    EXPECT_FALSE(audio_has_error_alsa(f.dev));

    // The playback half is lost; capture goes on.
    f.pcm.play_error = -ENODEV;
    f.pcm.cap_frames = {0.25f, 0.5f, 0.75f};
    f.pass_at(2010);
    EXPECT_TRUE(audio_has_error_alsa(f.dev));
    float got[3] = {};
    EXPECT_EQ(audio_read_alsa(f.dev, got, 3, 0), 3);
    EXPECT_EQ(got[2], 0.75f);
    f.pcm.cap_frames = {0.125f};
    f.pass_at(2020);
    EXPECT_EQ(audio_read_alsa(f.dev, got, 3, 0), 1);
    EXPECT_TRUE(audio_has_error_alsa(f.dev));
}

// A card pulled out may answer -EIO, which no recovery mends: three failed recoveries in a row
// are a lost device; one that moves again in between is not.
TEST(AlsaDevice, CaptureThatNeverRecoversIsLost) {
    Fixture f;
    // Stays set for the whole test, so each capture error below is also a failed recovery.
    f.pcm.recover_result = -EIO;
    f.pcm.cap_errors = {-EIO, -EIO};
    f.pass_at(2000);
    f.pass_at(2010);
    EXPECT_FALSE(audio_has_error_alsa(f.dev));
    // A pass that reads a frame sets the count of failures back to 0. Without it the next error
    // would be the third in a row.
    f.pcm.cap_frames = {0.5f};
    f.pass_at(2020);
    f.pcm.cap_errors = {-EIO, -EIO};
    f.pass_at(2030);
    f.pass_at(2040);
    EXPECT_FALSE(audio_has_error_alsa(f.dev)) << "a read between the failures starts the count again";
    f.pcm.cap_errors = {-EIO};
    // Third failure in a row after those at 2030 and 2040, which makes the device lost.
    f.pass_at(2050);
    EXPECT_TRUE(audio_has_error_alsa(f.dev));
}

TEST(AlsaDevice, CaptureSides) {
    Fixture right(2, 2);
    ASSERT_NE(right.dev, nullptr);
    EXPECT_EQ(audio_capture_channel_applied_alsa(right.dev), 2);
    // Samples alternate left and right, so the right side of these two frames is 0.2 and 0.4.
    right.pcm.cap_frames = {0.1f, 0.2f, 0.3f, 0.4f};
    right.pass_at(2000);
    // Applies to what is captured from now on: the two samples already in the ring stay from the
    // right side, and the next frame gives its left one, 0.5.
    EXPECT_EQ(audio_capture_channel_switch_alsa(right.dev, 1), 0);
    right.pcm.cap_frames = {0.5f, 0.6f};
    right.pass_at(2010);
    float got[3] = {};
    ASSERT_EQ(audio_read_alsa(right.dev, got, 3, 0), 3);
    EXPECT_EQ(got[0], 0.2f);
    EXPECT_EQ(got[1], 0.4f);
    EXPECT_EQ(got[2], 0.5f);

    test_log_take(LOG_INFO);
    // Asks for the left side of a card with one channel. There is no side to pick, so the open
    // still succeeds, warns, and reports 0 as the side applied; a later switch is refused.
    Fixture mono(1, 1);
    ASSERT_NE(mono.dev, nullptr);
    EXPECT_NE(test_log_take(LOG_WARN).find("audio_capture_side backend=alsa device=default asked=left got=1 kept=as_it_comes"), std::string::npos);
    EXPECT_EQ(audio_capture_channel_applied_alsa(mono.dev), 0);
    EXPECT_EQ(audio_capture_channel_switch_alsa(mono.dev, 2), -1);
}

TEST(AlsaDevice, OpenFailureSentenceAndIdRules) {
    Fixture f(0, 1, "missing");
    EXPECT_EQ(f.dev, nullptr);
    EXPECT_STREQ(f.error, "Cannot open the saved playback device 'missing': no such device (it is not connected) "
                          "(ALSA error -2). Choose another in Settings > Audio.");
    // No device chosen: the default one, which nobody saved.
    char sentence[512];
    alsa_open_sentence(sentence, sizeof sentence, "capture", "", -2);
    EXPECT_STREQ(sentence, "Cannot open the default capture device: no such device (it is not connected) (ALSA "
                           "error -2). Choose a sound device in Settings > Audio, or start zevrad with --audio null.");
    // Plain names and card addresses pass. Ids that name a file or tee plugin are refused, since
    // those write to a path, and so are ids with spaces, semicolons or braces, which could carry
    // more than a device name.
    struct Row {
        const char *id;
        bool ok;
    } rows[] = {{"", true},        {"default", true},         {"hw:0,0", true},
                {"plughw:CARD=USB,DEV=0", true}, {"file:/tmp/x", false}, {"tee:x", false},
                {"file", false},   {"hw:0 0", false},         {"null;rm", false},
                {"pcm.x{type file}", false}};
    for (const Row &r : rows) EXPECT_EQ(alsa_device_id_allowed(r.id), r.ok) << r.id;
}

// alsa-lib itself: the null plugin, a card that is not there, the listing.
TEST(AlsaLib, NullOpensBothWaysAndMissingCardFails) {
    char error[512] = "";
    audio_open_config c{};
    c.playback_device = "null";
    c.capture_device = "null";
    c.error = error;
    c.error_size = sizeof error;
    alsa_device *d = audio_open_alsa(&c);
    ASSERT_NE(d, nullptr) << error;
    std::vector<float> s(600, 0.0f);
    EXPECT_EQ(audio_write_alsa(d, s.data(), 600, 100), 600);
    float got[64];
    // The null plugin delivers silence without any hardware, so a full read must come within the
    // 500 ms allowed.
    EXPECT_EQ(audio_read_alsa(d, got, 64, 500), 64);
    audio_close_alsa(d);

    c.playback_device = "hw:0,0";
    // Expects a machine without a sound card 0; where there is one, this open could succeed.
    EXPECT_EQ(audio_open_alsa(&c), nullptr);
    EXPECT_STREQ(error, "Cannot open the saved playback device 'hw:0,0': no such device (it is not connected) "
                        "(ALSA error -2). Choose another in Settings > Audio.");

    audio_device_info list[16];
    ASSERT_GE(audio_list_devices_alsa(list, 16), 1);
    EXPECT_STREQ(list[0].name, "ALSA Default");
    EXPECT_STREQ(list[0].id, "default");
    EXPECT_EQ(list[0].max_sample_rate, 48000);
    EXPECT_EQ(list[0].max_channels, 2);
    EXPECT_TRUE(list[0].is_default);
    EXPECT_EQ(list[0].direction, 3);
    // The array size caps the answer: with room for one entry, one is reported even if there are
    // more.
    EXPECT_EQ(audio_list_devices_alsa(list, 1), 1);
}

}  // namespace

namespace {

// Test PCMs: "zevra_out" writes what it plays to out.raw, "zevra_in" captures in.raw.
struct FilePcms {
    // Members are built in the order they stand, so dir has to come before the two paths made from
    // it.
    TestTempDir dir{"zevra-alsa"};
    std::string out = dir.path + "/out.raw";
    std::string in = dir.path + "/in.raw";
    FilePcms(const std::string &input) {
        test_write_file(in, input);
        // Both PCMs sit on the null plugin, so no hardware is needed, and the raw format keeps the
        // files free of a header: their bytes are the samples themselves.
        const std::string conf = "pcm.zevra_out { type file slave.pcm \"null\" file \"" + out +
                                 "\" format \"raw\" }\n"
                                 "pcm.zevra_in { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                                 in + "\" format \"raw\" }\n";
        test_write_file(dir.path + "/test.conf", conf);
        ::setenv("ZEVRA_ALSA_CONF", (dir.path + "/test.conf").c_str(), 1);
        // Setting the variable is not enough by itself; the settings have to be read again to see
        // it, and once more in the destructor so that later tests don't keep the temporary file.
        env_settings_reload();
    }
    ~FilePcms() {
        ::unsetenv("ZEVRA_ALSA_CONF");
        env_settings_reload();
    }
};

// Gives the samples as they lie in memory, 4 bytes each, which lets file contents be compared bit
// by bit.
std::string as_bytes(const std::vector<float> &v) {
    return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
}

TEST(AlsaLib, FilePcmsPlayAndCaptureBitExact) {
    std::vector<float> blocks(3 * 512);
    // The pattern repeats every 97 samples, which does not fit evenly into a 512-frame block, so a
    // lost, repeated or swapped block would show in the comparison.
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    std::vector<float> input(2400);
    for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<float>(i % 31) / 64.0f;
    // Has to exist before the devices are listed or opened, as both look the names up in its
    // configuration.
    FilePcms pcms(as_bytes(input));

    audio_device_info list[16];
    const int n = audio_list_devices_alsa(list, 16);
    ASSERT_GE(n, 3);
    EXPECT_STREQ(list[1].id, "zevra_out");
    EXPECT_STREQ(list[2].id, "zevra_in");
    // The rule goes by the text of the id: this name passes although its definition is of type
    // file, while file:/tmp/x does not.
    EXPECT_TRUE(alsa_device_id_allowed("zevra_out"));

    char error[512] = "";
    audio_open_config c{};
    c.playback_device = "zevra_out";
    c.capture_device = "zevra_in";
    c.error = error;
    c.error_size = sizeof error;
    alsa_device *d = audio_open_alsa(&c);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(test_log_take(LOG_INFO), "Opened ALSA stream at 12000 Hz, 1 channels, 512 frames/buffer");
    ASSERT_EQ(audio_write_alsa(d, blocks.data(), static_cast<int>(blocks.size()), 0), 1536);
    std::vector<float> got(input.size());
    // 2400 frames are 200 ms of sound at 12000 Hz, so the 3000 ms limit leaves plenty of slack on
    // a busy machine.
    EXPECT_EQ(audio_read_alsa(d, got.data(), static_cast<int>(got.size()), 3000), 2400);
    EXPECT_EQ(got, input);
    audio_playback_state ps{};
    // Polls for at most about 3 seconds. An empty ring is not enough, since the last block may not
    // be in the file yet, so its size must also reach 1536 * 4 = 6144 bytes. If time runs out, the
    // comparison at the end fails instead of the test hanging.
    for (int i = 0; i < 1500; i++) {
        audio_playback_info_alsa(d, &ps);
        if (ps.pending_frames == 0 && test_read_file(pcms.out).size() >= blocks.size() * 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Closed before the file is compared, so nothing can be added to it in between.
    audio_close_alsa(d);
    EXPECT_EQ(test_read_file(pcms.out), as_bytes(blocks));
}

}  // namespace
