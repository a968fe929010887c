// The null backend's simulated air against a UDP peer on 127.0.0.1: bytes on the wire, reads
// from air datagrams, sequence checks, silence, the frames air and the log mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/null_audio.h"
#include "tests/support/air_peer.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace null_audio_test {

namespace {

// Each test here runs on the sample clock, on as it starts and off as it ends, so that in this
// program run whole in one process the later tests, and the stations they start, keep the wall
// clock.
const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

// Guards g_events, which the log sink fills from whichever thread logs. It is not recursive, so
// code holding it must not log.
std::mutex g_events_lock;
std::vector<std::string> g_events;

// The text is copied by its length, so the sink relies on neither a terminator nor the buffer
// living on.
void keep_event(const char *json, size_t length) {
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.emplace_back(json, length);
}

// The closing quote is part of the search, so a longer name that begins the same way is not
// counted.
size_t events_named(const std::string &name) {
    std::lock_guard<std::mutex> hold(g_events_lock);
    size_t n = 0;
    for (const std::string &e : g_events)
        if (e.find("\"event\":\"" + name + "\"") != std::string::npos) n++;
    return n;
}

std::string event_text(const std::string &name) {
    std::lock_guard<std::mutex> hold(g_events_lock);
    for (const std::string &e : g_events)
        if (e.find("\"event\":\"" + name + "\"") != std::string::npos) return e;
    return "";
}

std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class NullAir : public ::testing::Test {
protected:
    AirPeer hub;
    // A test that closes the device itself sets this back to null, so that TearDown does not close
    // it a second time.
    audio_device *dev = nullptr;
    char error[256] = "";

    void SetUp() override {
        ASSERT_TRUE(g_sample_clock && platform_sample_clock_enabled());
        log_init(64);
        log_set_stdout_suppressed(true);
        // SetUp runs before each test. Without the clearing, keep_event would be added again and
        // again and one event would be counted several times.
        log_clear_publish_sinks();
        log_add_publish_sink(keep_event);
        std::lock_guard<std::mutex> hold(g_events_lock);
        g_events.clear();
    }
    void TearDown() override {
        audio_close(dev);
        ::unsetenv("MULTI_LOOPBACK_AIR");
        ::unsetenv("MULTI_LOOPBACK_NODE");
        // The settings are read again after the variables are gone, or the next test would start
        // with this one's air and node.
        env_settings_reload();
    }
    // Opens against the peer; the hello teaches the peer the device's address.
    void open(const char *air = nullptr, const char *node = "3") {
        if (air) ::setenv("MULTI_LOOPBACK_AIR", air, 1);
        ::setenv("MULTI_LOOPBACK_NODE", node, 1);
        env_settings_reload();
        // The config only points at this text, so it has to stay alive until audio_open returns.
        const std::string address = hub.address();
        audio_open_config c;
        c.loopback = address.c_str();
        c.error = error;
        c.error_size = sizeof error;
        // Keeps whatever opening prints to stderr out of the test output.
        testing::internal::CaptureStderr();
        dev = audio_open(&c, AUDIO_BACKEND_NULL);
        testing::internal::GetCapturedStderr();
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_NE(dev, nullptr) << error;
        hello = hub.receive_type(LB_HELLO);
        ASSERT_FALSE(hello.empty());
    }
    std::vector<uint8_t> hello;
};

TEST_F(NullAir, HelloBytes) {
    open();
    // Numbers are sent low byte first: node 3 is the byte at offset 8 of the 20-byte head.
    EXPECT_EQ(hex(hello), "31 51 56 7A 01 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(NullAir, WriteOf600SendsOneFullBlock) {
    open();
    std::vector<float> block(600, 0.25f);
    EXPECT_EQ(audio_write(dev, block.data(), 600, 100), 600);
    const auto dg = hub.receive_type(LB_TX_AUDIO);
    // 20 bytes of head and 512 samples of 4 bytes make 2068. The write reports all 600 samples as
    // taken though the datagram carries 512. The head holds the node at 8, the sequence number at
    // 12 and the sample count at 16.
    ASSERT_EQ(dg.size(), 2068u);
    EXPECT_EQ(lb_get_u32(dg.data() + 8), 3u);
    EXPECT_EQ(lb_get_u32(dg.data() + 12), 0u);
    EXPECT_EQ(lb_get_u32(dg.data() + 16), 512u);
    EXPECT_EQ(lb_get_f32(dg.data() + 20 + 4 * 511), 0.25f);
}

TEST_F(NullAir, ShortAirBlockIsPaddedAndAdvancesTheClock) {
    open();
    std::vector<float> air(100, 0.5f);
    hub.send(AirPeer::air_audio(1, 100, air));
    std::vector<float> block(480, 9.0f);
    const uint64_t before = platform_time_ms();
    EXPECT_EQ(audio_read(dev, block.data(), 480, 100), 480);
    // The clock moves by the samples asked for, not by the 100 received: 480 samples at 12 per
    // millisecond are 40 ms. The 9.0 put in beforehand proves that the rest of the block is really
    // overwritten with zeros.
    EXPECT_EQ(platform_time_ms() - before, 40u);
    EXPECT_EQ(block[99], 0.5f);
    EXPECT_EQ(block[100], 0.0f);
    EXPECT_EQ(block[479], 0.0f);
}

// A read after a read without a write sends the silent block; after a write it sends none.
TEST_F(NullAir, SilentBlockOnlyForBlocksWithoutWrite) {
    open();
    std::vector<float> block(512);
    uint32_t seq = 1;
    hub.send(AirPeer::air_audio(seq++, 512));
    audio_read(dev, block.data(), 512, 100);
    hub.send(AirPeer::air_audio(seq++, 512));
    audio_read(dev, block.data(), 512, 100);  // block 1 passed without a write
    auto dg = hub.receive_type(LB_TX_AUDIO);
    ASSERT_EQ(dg.size(), 2068u);
    // The silent block takes a number from the same sequence as written audio, so the write below
    // gets 1.
    EXPECT_EQ(lb_get_u32(dg.data() + 12), 0u);
    block.assign(512, 0.1f);
    audio_write(dev, block.data(), 512, 100);
    hub.send(AirPeer::air_audio(seq++, 512));
    audio_read(dev, block.data(), 512, 100);
    dg = hub.receive_type(LB_TX_AUDIO);
    EXPECT_EQ(lb_get_u32(dg.data() + 12), 1u);
    EXPECT_EQ(lb_get_f32(dg.data() + 20), 0.1f);
    EXPECT_TRUE(hub.receive_type(LB_TX_AUDIO, 100).empty());
}

TEST_F(NullAir, SequenceJumps) {
    struct Row {
        std::vector<uint32_t> seqs;
        size_t jumps;
        const char *first_jump;  // "got=..,last=.." of the first jump logged
    };
    // A gap is logged only once numbers have been seen to follow one another: 14 after 10, 11, 12
    // is a jump, while 10, 12, 14 logs nothing. The first number may be anything. In the last row
    // both 5 after 3 and 8 after 6 count.
    const Row rows[] = {{{10, 11, 12, 14}, 1, "\"got\":14,\"last\":12"},
                        {{10, 12, 14}, 0, nullptr},
                        {{5, 6, 7, 8}, 0, nullptr},
                        {{1, 2, 3, 5, 6, 8}, 2, "\"got\":5,\"last\":3"}};
    for (const Row &r : rows) {
        {
            // The inner block lets go of the lock before the device opens and reads. Their log
            // events pass through keep_event, which takes the same lock and would wait forever.
            std::lock_guard<std::mutex> hold(g_events_lock);
            g_events.clear();
        }
        open();
        std::vector<float> block(512);
        for (uint32_t s : r.seqs) {
            hub.send(AirPeer::air_audio(s, 512));
            audio_read(dev, block.data(), 512, 100);
        }
        EXPECT_EQ(events_named("fota_rx_seq_jump"), r.jumps) << r.seqs.size();
        if (r.first_jump) {
            EXPECT_NE(event_text("fota_rx_seq_jump").find(r.first_jump), std::string::npos);
        }
        // Each row needs a fresh device, as the last sequence number seen belongs to the one
        // before.
        audio_close(dev);
        dev = nullptr;
    }
}

TEST_F(NullAir, OtherSendersNeverReachARead) {
    open();
    AirPeer stranger;
    // The stranger borrows the device's address from the hub, so its datagram does arrive, and
    // ahead of the hub's. Only the sender's address tells them apart; type and sequence number are
    // the same.
    stranger.node = hub.node;
    stranger.node_known = true;
    stranger.send(AirPeer::air_audio(1, 512, std::vector<float>(512, 0.7f)));
    hub.send(AirPeer::air_audio(1, 512, std::vector<float>(512, 0.3f)));
    std::vector<float> block(512);
    audio_read(dev, block.data(), 512, 100);
    EXPECT_EQ(block[0], 0.3f);
}

TEST_F(NullAir, HoldRestartsTheWaitAndJunkIsIgnored) {
    open();
    // Shorter than the 20-byte head, so it cannot be a datagram of the protocol. Junk, hold and
    // audio are all queued before the one read, which has to pass over the first two to reach the
    // samples.
    std::vector<uint8_t> junk(12, 0xEE);
    hub.send(junk);
    std::vector<uint8_t> hold(20);
    lb_put_head(hold.data(), LB_AIR_HOLD, 0, 0, 0);
    hub.send(hold);
    hub.send(AirPeer::air_audio(1, 512, std::vector<float>(512, 0.2f)));
    std::vector<float> block(512);
    audio_read(dev, block.data(), 512, 100);
    EXPECT_EQ(block[0], 0.2f);
}

TEST_F(NullAir, SilenceExpiresAfterFiveSeconds) {
    open();
    std::vector<float> block(512, 1.0f);
    const uint64_t before = platform_time_ms();
    // The 200 passed here does not limit the wait for air; the event reports 5000 ms. The read
    // still returns a full block, of zeros.
    EXPECT_EQ(audio_read(dev, block.data(), 512, 200), 512);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(events_named("fota_air_silence_expired"), 1u);
    const std::string e = event_text("fota_air_silence_expired");
    EXPECT_NE(e.find("\"node\":3"), std::string::npos) << e;
    EXPECT_NE(e.find("\"waited_ms\":5000"), std::string::npos) << e;
    EXPECT_NE(e.find("\"channel\":\"live\""), std::string::npos) << e;
    const uint64_t advanced = platform_time_ms() - before;
    // 512 samples at 12 per millisecond are 42.67 ms, which shows as 42 or 43 depending on where
    // the clock stood. The five seconds of waiting do not appear on the sample clock.
    EXPECT_TRUE(advanced == 42 || advanced == 43) << advanced;
    // The device asked for air with hellos while it waited.
    EXPECT_FALSE(hub.receive_type(LB_HELLO, 100).empty());
}

// The hub gone while another thread writes: every datagram sent draws an error onto the socket,
// and a read still ends, after its silence limit, with silence.
TEST_F(NullAir, AReadEndsWhenTheHubIsGoneWhileAnotherThreadWrites) {
    open();
    ::close(hub.fd);
    // The closed number may be given to another file, so the peer must not go on using it.
    hub.fd = -1;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> block(512, 0.1f);
        while (!done) {
            audio_write(dev, block.data(), 512, 0);
            std::this_thread::yield();
        }
    });
    std::vector<float> block(512, 1.0f);
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that was not joined,
    // which ends the program.
    EXPECT_EQ(audio_read(dev, block.data(), 512, 200), 512);
    done = true;
    writer.join();
    EXPECT_EQ(block[0], 0.0f);
}

TEST_F(NullAir, FramesAirSummaryAndWalk) {
    open("frames");
    std::vector<float> block(512, 0.0f);
    block[7] = 0.5f;
    audio_write(dev, block.data(), 512, 100);
    auto dg = hub.receive_type(LB_TX_SUMMARY);
    ASSERT_EQ(dg.size(), 32u);
    EXPECT_EQ(lb_get_u32(dg.data() + 16), 12u);
    // In frames air a written block is sent as a summary instead of samples. 0.25 is 0.5 squared,
    // summed and not averaged over the 512 samples. Both 7s are the index of the only sample that
    // is not zero, and the last word is the number of such samples.
    EXPECT_EQ(lb_get_f32(dg.data() + 20), 0.25f);
    EXPECT_EQ(lb_get_u16(dg.data() + 24), 7);
    EXPECT_EQ(lb_get_u16(dg.data() + 26), 7);
    EXPECT_EQ(lb_get_u32(dg.data() + 28), 1u);

    // 60 declared frames of 4 bytes: 48 are stored.
    struct Case {
        uint32_t declared, written;
        uint16_t bad_len_at;  // index of a frame with payload length 1537, or 0xFFFF
        uint32_t stored;
    };
    // The walk stops at whichever comes first: 48 stored frames, the declared count, the end of
    // the datagram, or a frame with a bad length. In the second row frames 3 and 4 are well formed
    // but lie behind the bad one, so only 0 and 1 are kept.
    const Case cases[] = {{60, 60, 0xFFFF, 48}, {5, 5, 2, 2}, {10, 3, 0xFFFF, 3}, {2, 5, 0xFFFF, 2}};
    uint32_t seq = 1;
    for (const Case &c : cases) {
        // The 20-byte head, then a 64-bit value at 20, a 32-bit value at 28 and the declared frame
        // count at 32. Each frame adds 28 bytes of its own head and its payload.
        std::vector<uint8_t> air(36, 0);
        lb_put_head(air.data(), LB_AIR_FRAMES, 0, seq++, 0);
        lb_put_u64(air.data() + 20, 0x1122334455667788ull);
        lb_put_u32(air.data() + 28, 99);
        lb_put_u32(air.data() + 32, c.declared);
        for (uint32_t i = 0; i < c.written; i++) {
            uint8_t h[28] = {};
            h[0] = 1;
            h[1] = 2;
            h[2] = 1;
            lb_put_u32(h + 4, 208 + i);
            lb_put_u32(h + 8, 4);
            lb_put_u64(h + 12, (3ull << 32) | i);
            lb_put_f32(h + 20, -3.0f);
            // The bad frame claims 1537 bytes but is still followed by 4, so its length cannot be
            // used to find the next frame.
            lb_put_u16(h + 24, i == c.bad_len_at ? 1537 : 4);
            air.insert(air.end(), h, h + 28);
            for (int k = 0; k < 4; k++) air.push_back(static_cast<uint8_t>(i));
        }
        hub.send(air);
        audio_read(dev, block.data(), 512, 100);
        uint64_t a = 0;
        uint32_t b = 0;
        const air_frame *frames = nullptr;
        EXPECT_EQ(audio_null_frames_take(&a, &b, &frames), c.stored) << c.declared;
        EXPECT_EQ(a, 0x1122334455667788ull);
        EXPECT_EQ(b, 99u);
        ASSERT_NE(frames, nullptr);
        if (c.stored > 1) {
            EXPECT_EQ(frames[1].offset, 209);
            EXPECT_EQ(frames[1].key, (3ull << 32) | 1);
            EXPECT_EQ(frames[1].payload_len, 4);
            EXPECT_EQ(frames[1].payload[3], 1);
            EXPECT_EQ(frames[1].level_db, -3.0f);
        }
        // Frames can be taken once: the second call finds none. It also shows that each output may
        // be null.
        EXPECT_EQ(audio_null_frames_take(nullptr, nullptr, nullptr), 0u);
    }
}

TEST_F(NullAir, FramesSendLayout) {
    open("frames");
    EXPECT_TRUE(audio_null_frames_open());
    const uint8_t payload[] = {9, 8, 7};
    lair_frame f{.index = 2,
                 .lane = 4,
                 .sub = 1,
                 .name = {},
                 .start = 0,
                 .length = 8176,
                 .payload_len = 3,
                 .payload = payload};
    std::memset(f.name, 'N', sizeof f.name);  // no terminator: the wire still ends the name
    audio_null_frames_send(208, &f);
    // 8384 is 208 + 8176, so this frame begins where the first one ends.
    audio_null_frames_send(8384, &f);
    auto dg = hub.receive_type(LB_TX_FRAME);
    // 20 bytes of head, 44 of frame fields and 3 of payload. The word at 16 counts what follows
    // the head, 47.
    ASSERT_EQ(dg.size(), 67u);
    // Frames are numbered from 1, unlike audio blocks, which start at 0.
    EXPECT_EQ(lb_get_u32(dg.data() + 12), 1u);
    EXPECT_EQ(lb_get_u32(dg.data() + 16), 47u);
    EXPECT_EQ(lb_get_u32(dg.data() + 20), 1u);
    // The start comes from the first argument of the send; the start field of the frame is 0 and
    // is not what goes out.
    EXPECT_EQ(lb_get_u32(dg.data() + 24), 208u);
    EXPECT_EQ(lb_get_u32(dg.data() + 28), 8176u);
    EXPECT_EQ(lb_get_u32(dg.data() + 32), 2u);
    EXPECT_EQ(dg[36], 4);
    EXPECT_EQ(dg[37], 1);
    EXPECT_EQ(lb_get_u16(dg.data() + 38), 3);
    EXPECT_EQ(dg[62], 'N');
    // The name field ends at byte 63, which is kept for the terminator, and the payload begins at
    // 64.
    EXPECT_EQ(dg[63], 0);
    EXPECT_EQ(dg[66], 7);
    dg = hub.receive_type(LB_TX_FRAME);
    EXPECT_EQ(lb_get_u32(dg.data() + 12), 2u);
}

TEST_F(NullAir, UnknownAirFails) {
    ::setenv("MULTI_LOOPBACK_AIR", "Frames", 1);
    env_settings_reload();
    const std::string address = hub.address();
    audio_open_config c;
    c.loopback = address.c_str();
    c.error = error;
    c.error_size = sizeof error;
    EXPECT_EQ(audio_open(&c, AUDIO_BACKEND_NULL), nullptr);
    EXPECT_STREQ(error, "MULTI_LOOPBACK_AIR 'Frames' is not an air (audio or frames)");
    EXPECT_FALSE(audio_null_frames_open());
}

TEST_F(NullAir, MirrorCutsEventsAndSkipsPlainLines) {
    open();
    std::string big = "{\"event\":\"x\",\"pad\":\"" + std::string(3000, 'p') + "\"}";
    null_audio_log_sink("{\"text\":\"plain\"}", 16);
    null_audio_log_sink(big.c_str(), big.size());
    auto dg = hub.receive_type(LB_LOG_EVENT);
    // The plain line has no event and is not sent, so the first log datagram is already the long
    // one. Its text is cut at 2048 bytes, which leaves the JSON incomplete.
    ASSERT_EQ(dg.size(), 20u + 2048u);
    EXPECT_EQ(lb_get_u32(dg.data() + 16), 2048u);
    EXPECT_EQ(std::string(dg.begin() + 20, dg.begin() + 29), "{\"event\":");
    audio_close(dev);
    dev = nullptr;
    null_audio_log_sink(big.c_str(), big.size());  // the mirror stops with its device
    EXPECT_TRUE(hub.receive_type(LB_LOG_EVENT, 100).empty());
}

}  // namespace

}  // namespace null_audio_test
