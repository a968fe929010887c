// The frames air through the zevra-air-hub program: a node keys a scripted burst of three logical
// frames on its audio thread; test nodes on the hub see them on the 8176-sample grid, and links
// that are off or one-way deliver nothing or one way only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/null_audio.h"
#include "daemon/loop/event_loop.h"
#include "tests/support/air_hub_run.h"
#include "tests/support/air_peer.h"
#include "tests/support/loop_lent.h"
#include "tests/support/scripted_burst.h"

namespace {

struct Note {
    uint64_t tick;
    uint8_t kind;
    uint8_t flag;
    int32_t offset;
    int32_t value;
    uint64_t key;
    float level;
    uint16_t payload_len;
};

// A node of the test on the hub: answers each air block with a silent summary, keeps the frames.
struct TestNode {
    uint32_t number;
    AirPeer peer;
    std::atomic<bool> run{true};
    std::atomic<bool> send_frame{false};
    std::atomic<const char *> log_line{nullptr};  // a mirrored log line sent with the next block
    std::atomic<uint64_t> logged_at{0};             // the tick whose block carried it
    std::atomic<uint64_t> last_tick{0};
    std::atomic<uint64_t> holds{0};
    std::mutex lock;
    std::vector<Note> notes;
    std::atomic<uint64_t> blocks{0};
    std::thread thread;

    TestNode(uint32_t n, uint16_t hub_port) : number(n) {
        peer.join_hub(number, hub_port);
        thread = std::thread([this] { loop(); });
    }
    ~TestNode() {
        run.store(false);
        thread.join();
    }
    void loop() {
        uint32_t seq = 0, frame_seq = 0;
        while (run.load()) {
            const std::vector<uint8_t> dg = peer.receive(50);
            if (dg.size() >= LB_HEAD_BYTES && lb_get_u32(dg.data() + 4) == LB_AIR_HOLD) holds++;
            if (dg.size() < 36 || lb_get_u32(dg.data() + 4) != LB_AIR_FRAMES) continue;
            const uint64_t tick = lb_get_u64(dg.data() + 20);
            last_tick.store(tick);
            size_t at = 36;
            const uint32_t count = lb_get_u32(dg.data() + 32);
            {
                std::lock_guard<std::mutex> hold(lock);
                for (uint32_t i = 0; i < count && at + 28 <= dg.size(); i++) {
                    const uint8_t *h = dg.data() + at;
                    const Note n{tick,
                                 h[0],
                                 h[2],
                                 static_cast<int32_t>(lb_get_u32(h + 4)),
                                 static_cast<int32_t>(lb_get_u32(h + 8)),
                                 lb_get_u64(h + 12),
                                 lb_get_f32(h + 20),
                                 lb_get_u16(h + 24)};
                    notes.push_back(n);
                    at += 28 + n.payload_len;
                }
            }
            if (send_frame.exchange(false)) {
                std::vector<uint8_t> f(LB_TX_FRAME_HEAD_BYTES + 2, 0);
                lb_put_head(f.data(), LB_TX_FRAME, number, ++frame_seq, 46);
                lb_put_u32(f.data() + 20, frame_seq);
                lb_put_u32(f.data() + 24, 100);
                lb_put_u32(f.data() + 28, 8176);
                lb_put_u16(f.data() + 38, 2);
                peer.send(f);
            }
            if (const char *line = log_line.exchange(nullptr)) {
                const size_t n = std::strlen(line);
                std::vector<uint8_t> e(LB_HEAD_BYTES + n, 0);
                lb_put_head(e.data(), LB_LOG_EVENT, number, 0, uint32_t(n));
                std::memcpy(e.data() + LB_HEAD_BYTES, line, n);
                peer.send(e);
                logged_at.store(tick);
            }
            std::vector<uint8_t> summary(32, 0);
            lb_put_head(summary.data(), LB_TX_SUMMARY, number, seq++, 12);
            lb_put_u16(summary.data() + 24, 1);
            peer.send(summary);
            blocks++;
        }
    }
    std::vector<Note> kind1_from(uint32_t node) {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<Note> out;
        for (const Note &n : notes)
            if (n.kind == 1 && (n.key >> 32) == node) out.push_back(n);
        return out;
    }
    size_t records_from(uint32_t node) {
        std::lock_guard<std::mutex> hold(lock);
        size_t k = 0;
        for (const Note &n : notes) k += n.kind == 2 && (n.key >> 32) == node;
        return k;
    }
};

std::atomic<uint32_t> g_heard_by_node1{0};

bool wait_until(const std::function<bool()> &cond, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(AirFrames, GridOffLinksAndOneWayLinks) {
    log_init(1024);
    log_set_stdout_suppressed(true);
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:3:off", "2:1:off", "1:2:-6"};
    ASSERT_TRUE(run.start_hub(o, {1, 2, 3})) << run.hub.output();

    TestNode node2(2, run.hub_port), node3(3, run.hub_port);
    ::setenv("MULTI_LOOPBACK_AIR", "frames", 1);
    ::setenv("MULTI_LOOPBACK_NODE", "1", 1);
    env_settings_reload();
    event_loop_config lc{"N1TST", "FN31", 0, 0};
    event_loop *loop = event_loop_create(&lc);
    ScriptedBurstSource source;
    audio_thread_config c;
    c.backend = AUDIO_BACKEND_NULL;  // the simulated air is the null backend's
    const std::string hub = run.hub_address();
    c.loopback = hub.c_str();
    c.transmitter = source.ops();
    c.receiver.ctx = &source;  // any non-null context: a receiver is present
    c.receiver.feed_frames = [](void *, uint64_t, uint32_t, const air_frame *, uint32_t count) {
        g_heard_by_node1 += count;
    };
    testing::internal::CaptureStderr();
    audio_thread *t = audio_thread_create(loop, &c);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(audio_thread_open_error(t), nullptr);
    ASSERT_TRUE(wait_until([&] { return node2.blocks.load() > 3; }, 5000));

    ScriptedBurst burst;
    burst.samples.assign(3 * 8176, 0.1f);
    burst.frame_starts = {0, 8176, 16352};
    source.add(burst);
    node2.send_frame.store(true);
    ASSERT_TRUE(
        wait_until([&] { return node2.kind1_from(1).size() == 3 && node3.kind1_from(2).size() == 1; }, 5000));
    ASSERT_TRUE(wait_until([&] { return source.ended.load() == 1; }, 10000));
    audio_thread_destroy(t);
    event_loop_destroy(loop);
    ::unsetenv("MULTI_LOOPBACK_AIR");
    ::unsetenv("MULTI_LOOPBACK_NODE");
    env_settings_reload();

    const std::vector<Note> heard = node2.kind1_from(1);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].offset, 208);  // after 512 + 208 samples of lead-in
    for (size_t i = 0; i < 3; i++) {
        const int64_t at = static_cast<int64_t>(heard[i].tick) * 512 + heard[i].offset;
        const int64_t first = static_cast<int64_t>(heard[0].tick) * 512 + heard[0].offset;
        EXPECT_EQ(at - first, 8176 * static_cast<int64_t>(i));
        EXPECT_EQ(heard[i].value, 8176);
        EXPECT_EQ(heard[i].flag, 1);
        EXPECT_EQ(heard[i].level, -6.0f);
        EXPECT_EQ(heard[i].key, (1ull << 32) | (i + 1));
    }
    EXPECT_EQ(node2.records_from(1), 3u);
    EXPECT_TRUE(node3.kind1_from(1).empty());   // 1 -> 3 is off
    EXPECT_EQ(node3.kind1_from(2).size(), 1u);  // 2 -> 3 is on
    EXPECT_EQ(g_heard_by_node1.load(), 0u);     // 2 -> 1 is off: one way only
    EXPECT_EQ(source.ended.load(), 1);
}

TEST(AirFrames, ALinkSwitchedWhileTheHubRunsHoldsFromTheNextFrame) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(run.start_hub(o, {1, 2, 3})) << run.hub.output();
    TestNode node1(1, run.hub_port), node2(2, run.hub_port), node3(3, run.hub_port);
    ASSERT_TRUE(wait_until([&] { return node2.blocks.load() > 3; }, 5000));
    // Each frame of node 2 goes out once node 1 has heard the one before it (1 -> 2 stays on).
    auto send = [&](size_t n) {
        node2.send_frame.store(true);
        return wait_until([&] { return node1.kind1_from(2).size() == n; }, 10000);
    };
    ASSERT_TRUE(send(1));
    EXPECT_TRUE(wait_until([&] { return node3.kind1_from(2).size() == 1; }, 5000));

    ASSERT_TRUE(run.set_link("2:3:off"));
    ASSERT_TRUE(send(2));
    ASSERT_TRUE(run.set_link("2:3:-3"));
    ASSERT_TRUE(send(3));
    ASSERT_TRUE(wait_until([&] { return node3.kind1_from(2).size() == 2; }, 5000));
    const std::vector<Note> heard = node3.kind1_from(2);
    EXPECT_EQ(heard[0].level, 0.0f);
    EXPECT_EQ(heard[1].level, -3.0f);  // the second frame was not heard: the link was off
    EXPECT_EQ(heard[1].key & 0xFFFFFFFFu, 3u);

    EXPECT_FALSE(run.set_link("2:3"));
    EXPECT_FALSE(run.set_link("2:3:loud"));
}

// A hold asked on two nodes' events stands the air at the later of them, whenever the test asks
// after it: no node hears a further tick until "go".
TEST(AirFrames, AHoldOnEventsStandsTheAirAtTheLastOfThem) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(run.start_hub(o, {1, 2})) << run.hub.output();
    TestNode node1(1, run.hub_port), node2(2, run.hub_port);
    ASSERT_TRUE(wait_until([&] { return node2.blocks.load() > 3; }, 5000));
    for (const char *bad : {"9:alpha", "1:", "alpha", "1:alpha,"})
        EXPECT_FALSE(run.hold_on({bad})) << bad;
    ASSERT_TRUE(run.hold_on({"1:alpha", "2:beta"}));
    const size_t from = run.hub.output().size();

    // Node 2 logs beta: one event of two, the air runs on. A line naming beta in another field,
    // or node 1 logging beta, does not count.
    node1.log_line.store(R"({"event":"beta","t":1})");
    node2.log_line.store(R"({"event":"gamma","why":"beta"})");
    ASSERT_TRUE(wait_until([&] { return node2.logged_at.load() > 0 && node1.logged_at.load() > 0; }, 5000));
    // Its own line's tick, not the earlier line's: that one is 20 ticks old on a slow machine
    // before this line is even sent.
    node2.logged_at.store(0);
    node2.log_line.store(R"({"event":"beta","t":2})");
    ASSERT_TRUE(wait_until(
        [&] { return node2.logged_at.load() > 0 && node2.last_tick.load() > node2.logged_at.load() + 20; }, 10000));
    EXPECT_EQ(run.hub.output().find("air-hub: held", from), std::string::npos) << run.hub.output();

    // Node 1 logs alpha: held before the next tick.
    node1.logged_at.store(0);
    node1.log_line.store(R"({"event":"alpha","t":3})");
    ASSERT_TRUE(run.wait_held(from, 10000)) << run.hub.output();
    const uint64_t at = node1.logged_at.load();
    ASSERT_GT(at, 0u);
    const uint64_t holds = node1.holds.load();
    ASSERT_TRUE(wait_until([&] { return node1.holds.load() >= holds + 2; }, 10000));  // two seconds held
    EXPECT_EQ(node1.last_tick.load(), at);
    EXPECT_EQ(node2.last_tick.load(), at);
    EXPECT_NE(run.hub.output().find("air-hub: held at tick " + std::to_string(at + 1), from), std::string::npos)
        << run.hub.output();

    ASSERT_TRUE(run.go());
    EXPECT_TRUE(wait_until([&] { return node2.last_tick.load() > at + 5; }, 10000));
}

}  // namespace
