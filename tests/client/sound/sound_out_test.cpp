// The sound output worker over the manual backend: the test pulls the device's samples itself and
// drives the worker's clock, so queueing, mixing and the idle close are checked sample for sample
// and step by step. Each wait is for an event (a worker pass reading the clock, an open, a close).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/sound/sound_manual.h"
#include "client/sound/sound_out.h"
#include "client/sound/synth.h"
#include "tests/support/test_time.h"

namespace sound_out_test {

// The worker's clock: set by the test; every read is one worker pass over an open output.
struct FakeClock {
    // Guards now and reads, which the worker and the test thread both use.
    std::mutex m;
    std::condition_variable cv;
    int64_t now = 1000;
    // Goes up by one per pass and never back, so a waiter can compare it with a target even if it
    // wakes late.
    int64_t reads = 0;
};
FakeClock g_clock;

// Runs on the worker's thread. Counting and reading the time under one lock means that a pass
// counted after set_clock has also seen the new time.
int64_t fake_now() {
    std::lock_guard<std::mutex> g(g_clock.m);
    g_clock.reads++;
    g_clock.cv.notify_all();
    return g_clock.now;
}

// Does not wake waiters: they wait for passes, and the worker meets the new time at its next read.
void set_clock(int64_t now) {
    std::lock_guard<std::mutex> g(g_clock.m);
    g_clock.now = now;
}

// Waits for n more worker passes: the second begins after everything queued before the call.
bool wait_passes(int n = 2) {
    std::unique_lock<std::mutex> g(g_clock.m);
    // Counted from the reads so far, under the lock: with 7 reads done and n = 2 the wait ends at
    // 9. The first of the two may belong to a pass that began before the call. The result is false
    // when the time runs out, for instance because no output is open and the clock is not being
    // read.
    const int64_t target = g_clock.reads + n;
    return g_clock.cv.wait_for(g, std::chrono::milliseconds(test_wait_ms(10000)),
                               [target] { return g_clock.reads >= target; });
}

sound_device output(const char *name) {
    sound_device d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    return d;
}

class SoundOut : public testing::Test {
protected:
    // The backend is reset before the worker starts, because the tests compare its opens and
    // closes with absolute counts. The clock is not reset: it keeps the time the previous test in
    // the same process left, so tests must rely on differences or set it themselves.
    void SetUp() override {
        const sound_device outs[2] = {output("Speakers"), output("Headphones")};
        sound_manual_reset(outs, 2);
        sound_out_options opt;
        opt.backend = sound_backend_manual();
        opt.now_ms = fake_now;
        ASSERT_TRUE(sound_out_init(&opt));
        speakers = outs[0];
        headphones = outs[1];
    }
    // One test has already shut the worker down itself, so a second shutdown in a row has to be
    // accepted.
    void TearDown() override { sound_out_shutdown(); }

    void play(int tone, float gain, const sound_device &dev) {
        const sound_sink *sink = sound_out_sink();
        sink->play(sink->ctx, tone, gain, &dev);
    }
    std::vector<float> pull(int frames) {
        // 9.0 lies outside the range of any sample, so a frame the backend did not write fails the
        // comparison instead of passing as silence.
        std::vector<float> out(static_cast<size_t>(frames), 9.0f);
        // Pulls in blocks of at most 512 frames, as a device would: 1300 frames come as 512, 512
        // and 276.
        for (int at = 0; at < frames; at += 512) {
            const int k = frames - at < 512 ? frames - at : 512;
            if (!sound_manual_pull(out.data() + at, k)) {
                ADD_FAILURE() << "the output is not open and started";
                break;
            }
        }
        return out;
    }
    // The expected samples, rendered directly by the synthesiser without the worker.
    static std::vector<float> tone(int t, float gain) {
        std::vector<float> s(static_cast<size_t>(alert_tone_frames(t)));
        alert_tone_render(t, gain, s.data(), static_cast<int32_t>(s.size()));
        return s;
    }

    sound_device speakers{}, headphones{};
};

TEST_F(SoundOut, NinthWaitingRequestIsDroppedAndQueuedTonesPlayBackToBack) {
    // While the open is held, the worker has one request in hand and cannot empty the queue, so
    // the number waiting is known exactly. Without this, the worker could take requests between
    // the calls and the ninth might find room.
    sound_manual_hold_open(true);
    play(ALERT_TONE_CHAT, 1.0f, speakers);  // taken by the worker, which now waits in open
    ASSERT_TRUE(sound_manual_wait_open_waiting(test_wait_ms(10000)));
    for (int i = 0; i < 9; i++) play(ALERT_TONE_CHAT, 1.0f, speakers);  // eight wait, the ninth is dropped
    sound_manual_hold_open(false);
    ASSERT_TRUE(wait_passes());
    const std::vector<float> chat = tone(ALERT_TONE_CHAT, 1.0f);
    // One tone in hand and eight from the queue make nine. The pull has room for a tenth, so a
    // request that was not dropped would show as sound in the silence check below.
    const std::vector<float> got = pull(10 * 5280 + 600);
    for (int t = 0; t < 9; t++)
        ASSERT_EQ(0, std::memcmp(got.data() + t * 5280, chat.data(), 5280 * sizeof(float))) << "tone " << t;
    for (size_t i = 9 * 5280; i < got.size(); i++) ASSERT_EQ(got[i], 0.0f) << "frame " << i;
    EXPECT_EQ(sound_manual_opens(), 1);
}

TEST_F(SoundOut, ToneBeyondTheSixSecondBufferIsCut) {
    sound_manual_hold_open(true);
    play(ALERT_TONE_EMERGENCY, 0.7f, speakers);
    ASSERT_TRUE(sound_manual_wait_open_waiting(test_wait_ms(10000)));
    for (int i = 0; i < 3; i++) play(ALERT_TONE_EMERGENCY, 0.7f, speakers);  // 4 x 84480 > 288000
    sound_manual_hold_open(false);
    ASSERT_TRUE(wait_passes());
    const std::vector<float> e = tone(ALERT_TONE_EMERGENCY, 0.7f);
    const std::vector<float> got = pull(300000);
    // Tones start at 0, 84480, 168960 and 253440. The fourth has just 34560 frames left before
    // 288000 (6 s at 48000 Hz), so that part is compared and the loop below expects silence after
    // it.
    for (int at = 0; at < 288000; at += 84480) {
        const int n = 288000 - at < 84480 ? 288000 - at : 84480;
        ASSERT_EQ(0, std::memcmp(got.data() + at, e.data(), static_cast<size_t>(n) * sizeof(float))) << at;
    }
    for (size_t i = 288000; i < got.size(); i++) ASSERT_EQ(got[i], 0.0f);
}

// The samples are copied to malloc memory, which is handed over with the clip and not freed here.
// The caller holds a reference to the clip and must release it.
sound_clip *clip_of(const std::vector<float> &s) {
    float *samples = static_cast<float *>(std::malloc(s.size() * sizeof(float)));
    std::memcpy(samples, s.data(), s.size() * sizeof(float));
    return sound_out_clip_new(samples, static_cast<int32_t>(s.size()));
}

TEST_F(SoundOut, VoicesPerOwnerAndInAllAreLimited) {
    // Nothing is pulled in this test, so no voice advances to its end and frees a slot by itself.
    sound_clip *clip = clip_of(std::vector<float>(48000, 0.01f));
    for (int owner = 1; owner <= 4; owner++) {
        for (int i = 0; i < 4; i++) {
            EXPECT_NE(sound_out_voice_play(clip, 1, 1, false, owner, &speakers), 0) << owner << "/" << i;
            ASSERT_TRUE(wait_passes());  // the worker takes each device request
        }
        EXPECT_EQ(sound_out_voice_play(clip, 1, 1, false, owner, &speakers), 0) << "a fifth voice of " << owner;
    }
    // Owner 9 has no voice yet, so this refusal comes from the limit of 16 in all, not from the
    // limit of four per owner.
    EXPECT_EQ(sound_out_voice_play(clip, 1, 1, false, 9, &speakers), 0) << "a seventeenth voice";
    sound_out_voices_stop(2);
    EXPECT_NE(sound_out_voice_play(clip, 1, 1, false, 9, &speakers), 0) << "a slot freed by the owner's stop";
    sound_out_clip_release(clip);
    EXPECT_EQ(sound_out_clip_new(static_cast<float *>(std::malloc(4)), 0), nullptr);
}

TEST_F(SoundOut, HalfStepInterpolatesAndTheVoiceEndsAtTheClipsEnd) {
    const std::vector<float> s = {0.2f, 0.6f, -0.4f};
    sound_clip *clip = clip_of(s);
    const int32_t id = sound_out_voice_play(clip, 1, 0.5f, false, 1, &speakers);
    sound_out_clip_release(clip);  // the voice keeps its own reference
    ASSERT_NE(id, 0);
    ASSERT_TRUE(wait_passes());
    const std::vector<float> got = pull(8);
    // At half speed the positions are 0, 0.5, 1, 1.5, 2 and 2.5, which gives 0.2, 0.4, 0.6, 0.1,
    // -0.4 and -0.4. At 2.5 there is no next sample to blend with, so the last one is held;
    // position 3 is the end.
    const float want[8] = {s[0], s[0] + (s[1] - s[0]) * 0.5f, s[1], s[1] + (s[2] - s[1]) * 0.5f, s[2], s[2], 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(got[static_cast<size_t>(i)], want[i]) << "frame " << i;
    EXPECT_FALSE(sound_out_voice_active(id));
}

TEST_F(SoundOut, OutputClosesAfter150msOfSilenceAndStaysOpenForARequestBefore) {
    play(ALERT_TONE_CHAT, 1.0f, speakers);
    ASSERT_TRUE(wait_passes());
    pull(5280);
    set_clock(5000);
    ASSERT_TRUE(wait_passes());  // silent since 5000
    set_clock(5100);
    play(ALERT_TONE_MAIL, 1.0f, speakers);
    ASSERT_TRUE(wait_passes());
    EXPECT_TRUE(sound_manual_is_open());
    EXPECT_EQ(sound_manual_closes(), 0);
    const std::vector<float> mail = tone(ALERT_TONE_MAIL, 1.0f);
    const std::vector<float> got = pull(7680);
    EXPECT_EQ(0, std::memcmp(got.data(), mail.data(), 7680 * sizeof(float))) << "the second tone on the same output";
    set_clock(8000);
    ASSERT_TRUE(wait_passes());  // silent since 8000
    set_clock(8149);
    ASSERT_TRUE(wait_passes());
    EXPECT_TRUE(sound_manual_is_open()) << "149 ms of silence";
    // Waits for the close itself and not for passes: once the output is closed the clock is no
    // longer read, and wait_passes could run out of time.
    set_clock(8150);
    EXPECT_TRUE(sound_manual_wait_closes(1, test_wait_ms(10000))) << "150 ms of silence";
    EXPECT_EQ(sound_manual_opens(), 1);
}

TEST_F(SoundOut, RequestForAnotherOutputClosesTheOpenOneAndAnUnlistedOneLeavesItOpen) {
    play(ALERT_TONE_CHAT, 1.0f, speakers);
    ASSERT_TRUE(wait_passes());
    // This name is not in the list given in SetUp. The request is dropped without touching the
    // open output.
    play(ALERT_TONE_CHAT, 1.0f, output("Unplugged"));
    ASSERT_TRUE(wait_passes());
    EXPECT_TRUE(sound_manual_is_open());
    EXPECT_EQ(sound_manual_closes(), 0);
    play(ALERT_TONE_MAIL, 1.0f, headphones);
    ASSERT_TRUE(wait_passes());
    EXPECT_EQ(sound_manual_closes(), 1);
    EXPECT_EQ(sound_manual_opens(), 2);
    // The new output plays only its own tone: the first one's samples went with the old output.
    const std::vector<float> mail = tone(ALERT_TONE_MAIL, 1.0f);
    // None of the first tone was pulled, so if its samples had been carried over they would come
    // first here and break the comparison.
    EXPECT_EQ(0, std::memcmp(pull(7680).data(), mail.data(), 7680 * sizeof(float)));
}

TEST_F(SoundOut, DevicesAreListedOnceRunningAndNothingWhenStopped) {
    sound_device rows[16];
    bool listed = false;
    int generation = 0;
    play(ALERT_TONE_CHAT, 1.0f, speakers);  // served after the first listing
    ASSERT_TRUE(wait_passes());
    ASSERT_EQ(sound_out_devices(rows, 16, &listed, &generation), 2);
    EXPECT_TRUE(listed);
    EXPECT_GE(generation, 1);
    EXPECT_STREQ(rows[1].name, "Headphones");
    sound_out_shutdown();
    EXPECT_EQ(sound_manual_closes(), 1) << "shutdown closes the output";
    EXPECT_EQ(sound_out_devices(rows, 16, &listed, &generation), 0);
    EXPECT_TRUE(listed);
    // The number was at least 1 while the worker ran, so this call must have written the 0.
    EXPECT_EQ(generation, 0);
}

TEST_F(SoundOut, AnOutputThatDoesNotOpenOrStartDropsItsRequestAndItsVoices) {
    sound_clip *clip = clip_of(std::vector<float>(4800, 0.1f));
    testing::internal::CaptureStderr();
    // Two requests for the same output: the voice's meets the failing open and is lost with its
    // voice, the tone's then opens it normally.
    sound_manual_set_fail(true, false);  // the next open fails, once
    const int32_t voice = sound_out_voice_play(clip, 1, 1, false, 1, &speakers);
    ASSERT_NE(voice, 0);
    play(ALERT_TONE_CHAT, 1.0f, speakers);  // served after the voice's request, on an output that opens
    ASSERT_TRUE(wait_passes());
    EXPECT_FALSE(sound_out_voice_active(voice)) << "the voice went with its output";
    sound_manual_set_fail(false, true);
    play(ALERT_TONE_CHAT, 1.0f, headphones);  // another output: the open one closes, the new one does not start
    // The first close is Speakers making way, the second is Headphones, opened but not started.
    // The failed open at the beginning adds none. This waits for an event because no output is
    // left open to read the clock.
    ASSERT_TRUE(sound_manual_wait_closes(2, test_wait_ms(10000)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[alerts] cannot open \"Speakers\""), std::string::npos) << err;
    EXPECT_NE(err.find("[alerts] cannot start \"Headphones\""), std::string::npos) << err;
    EXPECT_FALSE(sound_manual_is_open());
    sound_out_clip_release(clip);
}

TEST_F(SoundOut, SeekPastTheEndEndsTheVoiceOrWrapsALoop) {
    sound_clip *clip = clip_of(std::vector<float>(2 * 48000, 0.25f));
    // Different owners and a constant clip: two voices sounding together would give 0.5, one gives
    // 0.25.
    const int32_t once = sound_out_voice_play(clip, 1, 1, false, 1, &speakers);
    const int32_t loop = sound_out_voice_play(clip, 1, 1, true, 2, &speakers);
    ASSERT_TRUE(once && loop);
    ASSERT_TRUE(wait_passes());
    sound_out_voice_seek(once, 1000);
    sound_out_voice_seek(loop, 1000);
    // Seeking 1000 s into a clip of 2 s is held at 2.0 for the voice that plays once. For the
    // loop, 1000 is a whole number of rounds, so it starts again at 0 and stands at 2 frames after
    // the pull.
    EXPECT_DOUBLE_EQ(sound_out_voice_pos_s(once), 2.0) << "at most the clip's end";
    const std::vector<float> got = pull(2);
    EXPECT_FLOAT_EQ(got[0], 0.25f) << "the loop wrapped; the other voice ended";
    EXPECT_FALSE(sound_out_voice_active(once));
    EXPECT_TRUE(sound_out_voice_active(loop));
    EXPECT_DOUBLE_EQ(sound_out_voice_pos_s(loop), 2.0 / 48000);
    sound_out_clip_release(clip);
}

}  // namespace sound_out_test
