// The audio thread on the null backend against an in-process lock-step peer on 127.0.0.1:
// opening and its failures, keying a scripted burst (lead-in, tone, tail), late bursts, and the
// logical frames of the frames air on their sample grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/env_settings.h"
#include "common/json.h"
#include "common/log.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/capture_file.h"
#include "daemon/audio/stream_pump.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/null_audio.h"
#include "daemon/loop/event_loop.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_thread.h"
#include "tests/support/air_peer.h"
#include "tests/support/loop_lent.h"
#include "tests/support/scripted_burst.h"
#include "tests/support/test_temp.h"

namespace {

// Guards g_events, which the log sink fills from whichever thread logs while the test reads.
std::mutex g_events_lock;
std::vector<std::string> g_events;

// Builds the string from the given length, so it does not depend on a terminator.
void keep_event(const char *json, size_t length) {
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.emplace_back(json, length);
}

// The closing quote is part of the search, so a name that is the start of a longer one does not
// match it. The result is a copy and stays valid while more events arrive.
std::vector<std::string> events_named(const std::string &name) {
    std::lock_guard<std::mutex> hold(g_events_lock);
    std::vector<std::string> out;
    for (const std::string &e : g_events)
        if (e.find("\"event\":\"" + name + "\"") != std::string::npos) out.push_back(e);
    return out;
}

// Answers the first hello and every transmit datagram with one block of silent air and keeps
// what the node transmitted, datagram by datagram.
struct LockstepPeer {
    AirPeer peer;
    std::atomic<bool> run{true};
    // Guards the recorded blocks, probe, probed, frames and summaries, which the peer's thread
    // writes and the test reads.
    std::mutex lock;
    std::vector<std::vector<float>> audio;           // LB_TX_AUDIO blocks
    std::atomic<int> pace_ms{0};                     // held before each answer (0: at once)
    std::function<bool()> probe;                     // asked as each audio block comes (when set)
    std::vector<bool> probed;                        // its answer for each of them
    std::vector<std::pair<size_t, int32_t>> frames;  // (transmit blocks before it, position)
    // In the frames air each block sent shows up as one summary, so this count gives a frame its
    // place in the stream.
    size_t summaries = 0;
    std::thread thread;

    // Answering one datagram with one block is what drives the node: its clock is these answers,
    // not real time. The thread is started in the constructor body, when all members, frames_air
    // among them, already have their values.
    LockstepPeer() {
        thread = std::thread([this] {
            uint32_t seq = 1;
            bool hello_seen = false;
            std::vector<uint8_t> air(LB_HEAD_BYTES + 8 + 4 + 4, 0);
            while (run.load()) {
                // Gives up after 50 ms, so that the loop comes back to look at run.
                const std::vector<uint8_t> dg = peer.receive(50);
                if (dg.size() < LB_HEAD_BYTES) continue;
                const uint32_t type = lb_get_u32(dg.data() + 4);
                bool answer = false;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    // A repeated hello gets no answer, as that would put a second block on its way
                    // and break the step of one for one.
                    if (type == LB_HELLO && !hello_seen) {
                        hello_seen = answer = true;
                    } else if (type == LB_TX_AUDIO) {
                        // The sample count is at byte 16 and the samples follow from byte 20, four
                        // bytes each.
                        const uint32_t n = lb_get_u32(dg.data() + 16);
                        std::vector<float> s(n);
                        for (uint32_t i = 0; i < n; i++) s[i] = lb_get_f32(dg.data() + 20 + 4 * i);
                        audio.push_back(std::move(s));
                        // Pushed under the same lock as the block, so probed[i] belongs to
                        // audio[i]. The probe runs with lock held: one that called blocks() or
                        // probes() would wait for itself.
                        probed.push_back(probe && probe());
                        answer = true;
                    } else if (type == LB_TX_SUMMARY) {
                        summaries++;
                        answer = true;
                    } else if (type == LB_TX_FRAME) {
                        // Stores how many blocks went before the frame and its position, which the
                        // grid test turns into one sample index. A frame is not answered; the
                        // summary of its block is.
                        frames.emplace_back(summaries, static_cast<int32_t>(lb_get_u32(dg.data() + 24)));
                    }
                }
                if (!answer) continue;
                // Sleeps after the lock is released, so a test can read the recordings meanwhile.
                if (pace_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
                // The answer has to suit the air: a frames node gets an empty frames datagram, an
                // audio node 512 samples. The hello names no air, so frames_air decides there.
                if (type == LB_TX_SUMMARY || (type == LB_HELLO && frames_air)) {
                    std::vector<uint8_t> f(36, 0);
                    lb_put_head(f.data(), LB_AIR_FRAMES, 0, seq++, 0);
                    peer.send(f);
                } else {
                    peer.send(AirPeer::air_audio(seq++, 512));
                }
            }
        });
    }
    // Joins before the members the thread uses are destroyed.
    ~LockstepPeer() {
        run.store(false);
        thread.join();
    }
    // Read when the peer is made, so a test for the frames air has to set the variable before it
    // calls make_hub.
    bool frames_air = std::getenv("MULTI_LOOPBACK_AIR") != nullptr;

    std::vector<std::vector<float>> blocks() {
        std::lock_guard<std::mutex> hold(lock);
        return audio;
    }
    std::vector<bool> probes() {
        std::lock_guard<std::mutex> hold(lock);
        return probed;
    }
    void set_probe(std::function<bool()> fn) {
        std::lock_guard<std::mutex> hold(lock);
        probe = std::move(fn);
    }
};

// Checks about once a millisecond and a last time after the final sleep. It returns false on a
// timeout and fails nothing itself, so the caller has to check the result.
bool wait_until(const std::function<bool()> &cond, int ms = 5000) {
    for (int i = 0; i < ms; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// Holds what a thread under test needs and takes it down in order. The thread borrows source and
// talks to the peer, so TearDown ends it while both are alive.
class AudioThread : public ::testing::Test {
protected:
    event_loop *loop = nullptr;
    std::unique_ptr<LockstepPeer> hub_owner;  // outlives the thread: destroyed after TearDown
    audio_thread *thread = nullptr;
    ScriptedBurstSource source;

    // Replaces a peer from an earlier round, so the thread using that one has to be gone by then.
    LockstepPeer &make_hub() {
        hub_owner = std::make_unique<LockstepPeer>();
        return *hub_owner;
    }

    void SetUp() override {
        log_init(4096);
        log_set_stdout_suppressed(true);
        // Each test adds keep_event again; without this an event would be kept more than once and
        // the exact counts below would fail.
        log_clear_publish_sinks();
        log_add_publish_sink(keep_event);
        {
            std::lock_guard<std::mutex> hold(g_events_lock);
            g_events.clear();
        }
        event_loop_config lc{"N0CALL", "FN31", 0, 0};
        loop = event_loop_create(&lc);
        ASSERT_NE(loop, nullptr);
    }
    void TearDown() override {
        // The thread goes before the loop it was created on. The pointer is null when a test has
        // destroyed the thread itself or made its own.
        audio_thread_destroy(thread);
        event_loop_destroy(loop);
        ::unsetenv("MULTI_LOOPBACK_AIR");
        // Reads the settings again after the variable is removed, so that the frames air does not
        // reach the next test.
        env_settings_reload();
    }
    // Creates the thread and drops what it prints to stderr meanwhile. A device that fails to open
    // still gives a thread, which the failure test relies on. c.loopback borrows the caller's
    // text, which for a temporary lasts to the end of the calling statement.
    void start(const std::string &hub, stream_pump *pump = nullptr) {
        audio_thread_config c;
        c.pump = pump;
        c.backend = AUDIO_BACKEND_NULL;  // the simulated air is the null backend's
        c.loopback = hub.c_str();
        c.transmitter = source.ops();
        testing::internal::CaptureStderr();
        thread = audio_thread_create(loop, &c);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(thread, nullptr);
    }
};

// The samples the node sent, one stream, and where the burst (samples equal to mark) starts.
struct Stream {
    std::vector<float> s;
    std::vector<size_t> block_of;   // datagram index of each sample
    std::vector<size_t> offset_in;  // index of each sample within its datagram
};

// Joins the datagrams into one stream but keeps for each sample its datagram and its place in it,
// so that tests can check block borders as well as lengths.
Stream flatten(const std::vector<std::vector<float>> &blocks) {
    Stream out;
    for (size_t b = 0; b < blocks.size(); b++)
        for (size_t i = 0; i < blocks[b].size(); i++) {
            out.s.push_back(blocks[b][i]);
            out.block_of.push_back(b);
            out.offset_in.push_back(i);
        }
    return out;
}

// Tests find the burst by comparing floats exactly, which holds because the samples arrive
// unscaled. The value must differ from 0, the lead-in's and tail's sample.
constexpr float kMark = 0.123f;

// A not_after_ms of 0 sets no deadline; without frame_starts the burst has no logical frames.
ScriptedBurst burst_of(size_t n, uint64_t not_after_ms = 0, std::vector<int32_t> frame_starts = {}) {
    ScriptedBurst b;
    b.samples.assign(n, kMark);
    b.not_after_ms = not_after_ms;
    b.frame_starts = std::move(frame_starts);
    return b;
}

TEST_F(AudioThread, OpensOnTheAirAndStopsWithItsCounts) {
    LockstepPeer &hub = make_hub();
    start(hub.peer.address());
    EXPECT_EQ(audio_thread_open_error(thread), nullptr);
    // Five blocks show that the exchange keeps going and did not stop after the hello.
    ASSERT_TRUE(wait_until([&] { return hub.blocks().size() >= 5; }));
    const auto opened = events_named("audio_device");
    ASSERT_FALSE(opened.empty());
    EXPECT_NE(opened[0].find("\"state\":\"opened\""), std::string::npos) << opened[0];
    EXPECT_NE(opened[0].find("\"reason\":\"start\""), std::string::npos);
    EXPECT_NE(opened[0].find("\"backend\":\"null\""), std::string::npos);
    EXPECT_NE(opened[0].find("\"capture\":\"default\""), std::string::npos);
    EXPECT_NE(opened[0].find("\"rate\":12000"), std::string::npos);
    EXPECT_EQ(events_named("audio_air").size(), 1u);
    EXPECT_NE(events_named("audio_air")[0].find("\"air\":\"audio\""), std::string::npos);
    audio_status st;
    audio_thread_status(&st);
    EXPECT_EQ(st.open, 1);
    EXPECT_STREQ(st.backend_name, "null");
    // Destroyed here because the line looked for is logged as the thread stops. The pointer is
    // cleared so that TearDown does not destroy it again.
    audio_thread_destroy(thread);
    thread = nullptr;
    // Static, since 4096 records are a lot for the stack.
    static log_record records[4096];
    const size_t n = log_get_history(records, 4096, LOG_INFO);
    bool stopped = false;
    for (size_t i = 0; i < n; i++)
        stopped |= std::strstr(records[i].text, "Audio thread stopped: read=") != nullptr;
    EXPECT_TRUE(stopped);
}

// The receiver's FM squelch sensor is told to learn its noise floor afresh once the device opens.
TEST_F(AudioThread, OpeningTheDeviceReseedsTheSquelch) {
    static std::atomic<int> reseeds{0};
    // The counter is static, so it is set back for a repeated run of the test in one process.
    reseeds = 0;
    LockstepPeer &hub = make_hub();
    audio_thread_config c;
    c.backend = AUDIO_BACKEND_NULL;
    // Kept in a named string because c.loopback points into it until the thread has been created.
    const std::string address = hub.peer.address();
    c.loopback = address.c_str();
    c.transmitter = source.ops();
    c.receiver.ctx = &reseeds;
    c.receiver.fm_squelch_reseed = [](void *ctx) { ++*static_cast<std::atomic<int> *>(ctx); };
    testing::internal::CaptureStderr();
    thread = audio_thread_create(loop, &c);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(wait_until([&] { return hub.blocks().size() >= 2; }));
    // Two blocks have passed and the count is still one: the reseed belongs to the opening, not to
    // each block.
    EXPECT_EQ(reseeds.load(), 1);
}

// A bad address and a bad air each fail the opening with a text for the user. The air's name is
// matched by case, so Frames is refused. The thread runs on without a device and keeps the
// receiver fed.
TEST_F(AudioThread, OpenFailuresFeedSilence) {
    struct Row {
        const char *hub;
        const char *air;
        const char *error;
    };
    const Row rows[] = {
        {"host.example:7000", nullptr,
         "the fake-OTA hub address 'host.example:7000' is not an IPv4 address with an optional :port"},
        {"127.0.0.1:9", "Frames", "MULTI_LOOPBACK_AIR 'Frames' is not an air (audio or frames)"},
    };
    for (const Row &r : rows) {
        if (r.air) ::setenv("MULTI_LOOPBACK_AIR", r.air, 1);
        // Needed after setenv, as the settings are not read from the environment at each use.
        env_settings_reload();
        start(r.hub);
        ASSERT_NE(audio_thread_open_error(thread), nullptr);
        EXPECT_STREQ(audio_thread_open_error(thread), r.error);
        EXPECT_TRUE(audio_thread_device_gone());
        uint64_t read = 0;
        ASSERT_TRUE(wait_until([&] {
            audio_thread_get_stats(thread, &read, nullptr);
            // Two blocks of 512 are counted as read though no device is open, so the silence does
            // flow.
            return read >= 1024;
        }));
        const auto failed = events_named("audio_device");
        ASSERT_FALSE(failed.empty());
        // Takes the last event, since those of the round before are still kept.
        EXPECT_NE(failed.back().find("\"state\":\"open_failed\""), std::string::npos) << failed.back();
        audio_thread_destroy(thread);
        thread = nullptr;
        ::unsetenv("MULTI_LOOPBACK_AIR");
        env_settings_reload();
    }
}

// At 12000 samples a second the 60 ms lead-in is 720 samples and the 40 ms tail 480. The burst
// starts at sample 208 of its first block and is spread over 304 + 512 + 184 samples; the tail
// then starts a datagram of its own.
TEST_F(AudioThread, BurstWithoutToneHasSixtyMsLeadAndFortyMsTail) {
    LockstepPeer &hub = make_hub();
    start(hub.peer.address());
    ASSERT_TRUE(wait_until([&] { return hub.blocks().size() >= 2; }));
    source.add(burst_of(1000));
    // Logged at the end of the transmission, so the whole burst has been handed over by then.
    ASSERT_TRUE(wait_until([&] { return !events_named("audio_tx_rampdown_to_rx").empty(); }));
    // The tail datagram may reach the hub after the ramp-down is logged: wait for a sample past the
    // burst's end.
    ASSERT_TRUE(wait_until([&] {
        const Stream seen = flatten(hub.blocks());
        size_t at = 0;
        while (at < seen.s.size() && seen.s[at] != kMark) at++;
        while (at < seen.s.size() && seen.s[at] == kMark) at++;
        return at < seen.s.size();
    }));
    const Stream st = flatten(hub.blocks());
    size_t first = 0;
    while (first < st.s.size() && st.s[first] != kMark) first++;
    ASSERT_LT(first, st.s.size());
    // 720 zeros of lead-in: one whole written block, then 208 samples of the next.
    EXPECT_EQ(st.offset_in[first], 208u);
    ASSERT_GE(first, 720u);
    for (size_t i = first - 720; i < first; i++) ASSERT_EQ(st.s[i], 0.0f) << i;
    // The lead-in starts a block, so it is 720 samples exactly and not lengthened by the rest of a
    // block of silence before it.
    EXPECT_EQ(st.offset_in[first - 720], 0u);
    EXPECT_EQ(hub.blocks()[st.block_of[first - 720]].size(), 512u);
    size_t last = first;
    while (last < st.s.size() && st.s[last] == kMark) last++;
    EXPECT_EQ(last - first, 1000u);
    // 480 zeros of tail in one datagram of its own.
    ASSERT_LT(last, st.s.size());
    EXPECT_EQ(st.offset_in[last], 0u);
    EXPECT_EQ(hub.blocks()[st.block_of[last]].size(), 480u);
    const auto rampup = events_named("audio_rx_to_tx_rampup");
    ASSERT_EQ(rampup.size(), 1u);
    EXPECT_NE(rampup[0].find("\"lead_ms\":60"), std::string::npos) << rampup[0];
    const auto level = events_named("audio_tx_level");
    ASSERT_EQ(level.size(), 1u);
    // Counts the burst's own samples; lead-in and tail are not part of the level report.
    EXPECT_NE(level[0].find("\"samples\":1000"), std::string::npos) << level[0];
    EXPECT_EQ(source.ended.load(), 1);
}

// The rig thread writes the key-up only well after the lead-in (a radio slow to take it): the
// burst waits in silence and no sample of it leaves before the radio is keyed; it then goes whole.
// A key that is not written within the wait ends the burst unaired, with nothing of it sent.
TEST_F(AudioThread, BurstWaitsInSilenceUntilTheKeyIsWritten) {
    // The table is installed for the process and not for one thread, so the test takes it out
    // again at the end.
    ASSERT_TRUE(audio_thread_install_rig_ops(&RIG_THREAD_AUDIO_OPS));
    struct Case {
        int key_delay_ms;
        bool airs;
    };
    // 300 ms is well past the 60 ms lead-in but within the wait for the key; 1500 ms is beyond it.
    for (const Case &k : {Case{300, true}, Case{1500, false}}) {
        SCOPED_TRACE(k.key_delay_ms);
        {
            std::lock_guard<std::mutex> hold(g_events_lock);
            g_events.clear();
        }
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig_control *rig = rig_control_open(&c);
        ASSERT_NE(rig, nullptr);
        rig_backend *b = rig_control_backend_for_test(rig);
        // Set before the rig thread exists, so the delay holds from the first key-up.
        rig_dummy_set_key_delay_ms(b, k.key_delay_ms);
        rig_thread *rt = rig_thread_create(rig);
        ASSERT_NE(rt, nullptr);
        LockstepPeer &hub = make_hub();
        // A block of 512 samples lasts 42.7 ms on the air. Answered at once, the node would run
        // through its wait in far less real time than the key takes.
        hub.pace_ms = 40;  // about real time: the rig thread's key delay is real time
        // Asks the radio as each audio block arrives. It is set before the thread starts, so every
        // block has its answer.
        hub.set_probe([b] { return rig_dummy_keyed(b); });
        start(hub.peer.address());
        audio_thread_set_rig(thread, rt);
        // source serves both cases, so its count is compared with where this case began.
        const int ended = source.ended.load();
        source.add(burst_of(1000));
        if (k.airs) {
            ASSERT_TRUE(wait_until([&] { return !events_named("audio_tx_rampdown_to_rx").empty(); }, 10000));
        } else {
            ASSERT_TRUE(wait_until([&] { return !events_named("audio_tx_key_not_written_abort").empty(); }, 10000));
            // An aborted burst is ended as well, so its source is not left waiting for it.
            ASSERT_TRUE(wait_until([&] { return source.ended.load() == ended + 1; }));
        }
        // Copied before the probes: both lists grow together, so keyed has at least as many
        // entries as blocks and keyed[i] exists.
        const auto blocks = hub.blocks();
        const auto keyed = hub.probes();
        size_t marks = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            const size_t n = size_t(std::count(blocks[i].begin(), blocks[i].end(), kMark));
            marks += n;
            if (n) {
                EXPECT_TRUE(keyed[i]) << "block " << i << " carries the burst before the radio was keyed";
            }
        }
        // All or nothing: a late key delays the burst but cuts nothing off it, and a missing key
        // lets no sample out.
        EXPECT_EQ(marks, k.airs ? 1000u : 0u);
        EXPECT_EQ(events_named("audio_tx_key_waited").size(), k.airs ? 1u : 0u);
        // Keyed late, the radio still has its lead (60 ms, 720 samples) after the key: of the first
        // block that met the radio keyed, at most 512 - 208 samples were written before it was.
        if (k.airs) {
            // Counts the silent samples from the first block that met the radio keyed up to the
            // burst. That block may have been written in part before the key, so the check gives
            // away a whole block: 720 - 512 = 208 samples at least.
            size_t first_keyed = 0, silent = 0;
            while (first_keyed < keyed.size() && !keyed[first_keyed]) first_keyed++;
            for (size_t i = first_keyed; i < blocks.size(); i++) {
                const auto mark = std::find(blocks[i].begin(), blocks[i].end(), kMark);
                // In a block without the mark find returns the end, so the whole block counts as
                // silence.
                silent += size_t(mark - blocks[i].begin());
                if (mark != blocks[i].end()) break;
            }
            EXPECT_GE(silent, 720u - 512u) << "first keyed block " << first_keyed;
        }
        // The rig is taken from the audio thread and that thread ended before the rig thread it
        // was using is destroyed.
        audio_thread_set_rig(thread, nullptr);
        audio_thread_destroy(thread);
        thread = nullptr;
        rig_thread_destroy(rt);
        hub_owner.reset();
    }
    audio_thread_install_rig_ops(nullptr);
}

// A keying tone takes the place of the silent lead-in: 100 ms are 1200 samples, 2 * 512 + 176, so
// the burst starts at sample 176 of its block.
TEST_F(AudioThread, KeyingToneFillsTheWholeLeadIn) {
    source.tone_ms = 100;
    LockstepPeer &hub = make_hub();
    start(hub.peer.address());
    source.add(burst_of(600));
    ASSERT_TRUE(wait_until([&] { return !events_named("audio_tx_rampdown_to_rx").empty(); }));
    ASSERT_TRUE(wait_until([&] { return hub.blocks().size() >= 10; }));
    const Stream st = flatten(hub.blocks());
    size_t first = 0;
    while (first < st.s.size() && st.s[first] != kMark) first++;
    ASSERT_LT(first, st.s.size());
    // Makes sure that the loop below can go back 1200 samples without passing the start of the
    // stream.
    ASSERT_GE(first, 1201u);
    EXPECT_EQ(st.offset_in[first], 1200u % 512u);
    EXPECT_EQ(st.offset_in[first - 1200], 0u);  // the tone starts a written block: no extra silence
    float peak = 0.0f;
    size_t zeros = 0;
    for (size_t i = first - 1200; i < first; i++) {
        peak = std::max(peak, std::fabs(st.s[i]));
        zeros += st.s[i] == 0.0f;
    }
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    // A tone may touch zero at a sample or two; more would mean silence inside the lead-in.
    EXPECT_LE(zeros, 2u);
    const auto rampup = events_named("audio_rx_to_tx_rampup");
    ASSERT_EQ(rampup.size(), 1u);
    EXPECT_NE(rampup[0].find("\"lead_ms\":100"), std::string::npos) << rampup[0];
}

TEST_F(AudioThread, LateBurstIsRefusedNeverKeyed) {
    LockstepPeer &hub = make_hub();
    start(hub.peer.address());
    // A deadline of 1 ms has long passed, so the burst is late whenever the thread comes to it.
    source.add(burst_of(100, 1));
    ASSERT_TRUE(wait_until([&] { return source.refused_late.load() == 1; }));
    ASSERT_EQ(events_named("audio_keyup_late").size(), 1u);
    // Refused before it began: the source sees no start, and no ramp-up is logged.
    EXPECT_EQ(source.begun.load(), 0);
    EXPECT_TRUE(events_named("audio_rx_to_tx_rampup").empty());
}

// A voice user on the FM channel at key-up: an ordinary burst that senses is refused and never
// keys; a granted turn, a burst that does not sense and an emergency burst go.
TEST_F(AudioThread, FmVoiceAtKeyupHoldsAnOrdinaryBurst) {
    static std::atomic<bool> squelch_busy{false};
    struct {
        // Sense values 1 and 2 listen before sending and are held; 4, a granted turn, and 0 are
        // not. Priority 1 goes out although its sense is 1.
        const char *name;
        int32_t priority, sense;
        bool refused;
    } cases[] = {{"ordinary send", 0, 1, true},
                 {"ordinary offer", 0, 2, true},
                 {"granted turn", 0, 4, false},
                 {"no sensing", 0, 0, false},
                 {"emergency", 1, 1, false}};
    for (const auto &c : cases) {
        squelch_busy = true;
        // Each case has its own peer, source and thread, so its counters start at zero. The thread
        // is destroyed at the end of the round, before the source and peer it uses.
        auto hub = std::make_unique<LockstepPeer>();
        ScriptedBurstSource src;
        audio_thread_config cfg;
        cfg.backend = AUDIO_BACKEND_NULL;
        const std::string at = hub->peer.address();
        cfg.loopback = at.c_str();
        cfg.transmitter = src.ops();
        cfg.receiver.ctx = &squelch_busy;
        cfg.receiver.fm_squelch_busy = [](void *ctx) { return static_cast<std::atomic<bool> *>(ctx)->load(); };
        {
            std::lock_guard<std::mutex> hold(g_events_lock);
            g_events.clear();
        }
        testing::internal::CaptureStderr();
        audio_thread *th = audio_thread_create(loop, &cfg);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(th, nullptr) << c.name;
        ScriptedBurst b = burst_of(200);
        b.priority = c.priority;
        b.sense = c.sense;
        src.add(b);
        // Waits for either outcome, so a wrong decision fails in the checks below and not by a
        // timeout.
        EXPECT_TRUE(wait_until([&] { return src.refused.load() + src.begun.load() > 0; })) << c.name;
        EXPECT_EQ(src.refused.load(), c.refused ? 1 : 0) << c.name;
        EXPECT_EQ(src.begun.load(), c.refused ? 0 : 1) << c.name;
        EXPECT_EQ(events_named("audio_keyup_fm_voice_hold").size(), c.refused ? 1u : 0u) << c.name;
        audio_thread_destroy(th);
        hub.reset();
    }
}

TEST_F(AudioThread, LogicalFramesKeepTheirSampleGrid) {
    ::setenv("MULTI_LOOPBACK_AIR", "frames", 1);
    env_settings_reload();
    LockstepPeer &hub = make_hub();
    start(hub.peer.address());
    ASSERT_TRUE(wait_until([&] { return !events_named("audio_air").empty(); }));
    EXPECT_NE(events_named("audio_air")[0].find("\"air\":\"frames\""), std::string::npos);
    // Three frames of 8176 samples, which is 16 short of 16 blocks, so each frame starts 16
    // samples earlier in its block than the one before: 208, 192, 176.
    source.add(burst_of(3 * 8176, 0, {0, 8176, 16352}));
    ASSERT_TRUE(wait_until([&] { return !events_named("audio_tx_rampdown_to_rx").empty(); }));
    std::vector<std::pair<size_t, int32_t>> frames;
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(hub.lock);
        // Copied under the peer's lock, so that the checks below can read without it.
        frames = hub.frames;
        return frames.size() == 3;
    }));
    // 720 samples of lead-in are one block and 208 samples, as in the audio air.
    EXPECT_EQ(frames[0].second, 208);
    for (size_t i = 1; i < 3; i++) {
        // Turns block count and position into samples. For the second frame this is 16 * 512 + 192
        // - 208 = 8176; the positions' difference is negative, hence the signed type.
        const int64_t gap = static_cast<int64_t>(frames[i].first - frames[0].first) * 512 + frames[i].second -
                            frames[0].second;
        EXPECT_EQ(gap, 8176 * static_cast<int64_t>(i));
    }
}

// The installed diagnostic tap and a stream pump watching transmitted audio see a burst: the tap
// its lead-in, samples and tail in the transmit ring, the pump the burst's own samples.
TEST_F(AudioThread, TapAndStreamPumpSeeTheBurst) {
    // Adds up the frames published; the lock is there because the pump may publish while the test
    // reads.
    struct Published {
        std::mutex mu;
        size_t frames = 0;
    } published;
    // Claims a subscriber for audio_tx and for no other stream, so the count holds transmitted
    // samples alone.
    const stream_publish_ops ops{
        .ctx = &published,
        .has_subscribers = [](void *, const char *stream) { return std::strcmp(stream, "audio_tx") == 0; },
        .publish =
            [](void *ctx, const char *, const char *json) {
                auto *p = static_cast<Published *>(ctx);
                std::lock_guard<std::mutex> hold(p->mu);
                p->frames += static_cast<size_t>(json_get_int64(json, "frames", 0));
            }};
    stream_pump *pump = stream_pump_create(&ops, 12000);
    ASSERT_NE(pump, nullptr);
    audio_diag *tap = audio_diag_create(10);
    // Installed before the thread starts, so the tap sees the device open as well as the burst.
    audio_diag_install(tap);
    LockstepPeer &hub = make_hub();
    start(hub.peer.address(), pump);
    ASSERT_TRUE(wait_until([&] { return hub.blocks().size() >= 2; }));
    source.add(burst_of(1000));
    ASSERT_TRUE(wait_until([&] { return !events_named("audio_tx_rampdown_to_rx").empty(); }));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(published.mu);
        return published.frames >= 1000;
    }));
    // The thread that feeds the pump ends first, then the pump. With both gone nothing can publish
    // any more, so the count is read without the lock.
    audio_thread_destroy(thread);
    thread = nullptr;
    stream_pump_destroy(pump);
    // Exactly the burst: the 720 samples before it and the 480 after it are not published.
    EXPECT_EQ(published.frames, 1000u);

    json_builder b;
    json_builder_create(&b, 512);
    json_builder_object_start(&b);
    audio_diag_render_stats(tap, &b);
    json_builder_object_end(&b);
    // Copies the text out, since json_builder_free follows.
    const std::string stats = json_builder_finish(&b);
    json_builder_free(&b);
    EXPECT_NE(stats.find("\"backend\":\"null\",\"rate_hz\":12000"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"period_frames\":512"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"tx_bursts\":1,\"tx_bursts_with_no_audio\":0"), std::string::npos) << stats;
    TestTempDir dir;
    const std::string path = dir.path + "/tap.zvac.zst";
    audio_capture_result r{};
    ASSERT_TRUE(audio_diag_write_capture(tap, path.c_str(), "test", nullptr, &r));
    // Unlike the pump, the tap has the whole transmission: 2200 samples.
    EXPECT_EQ(r.tx_samples, 720 + 1000 + 480);
    ac_decoded c{};
    ASSERT_TRUE(ac_decode_file(path.c_str(), &c));
    ASSERT_EQ(c.tx_count, 2200);
    // The last sample of the lead-in; the burst takes 720 to 1719 and the tail begins at 1720.
    EXPECT_EQ(c.tx[719], 0);
    // The capture holds 16-bit samples: 0.123 * 32768 = 4030.46, rounded to 4030.
    EXPECT_EQ(c.tx[720], static_cast<int16_t>(std::lround(kMark * 32768.0f)));
    EXPECT_EQ(c.tx[1720], 0);
    ac_decoded_free(&c);
    // The tap outlives the audio thread that wrote to it and goes after the capture has been taken
    // from it.
    audio_diag_destroy(tap);
}

}  // namespace
