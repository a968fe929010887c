// Two real zevrad processes on the frames air with a hostile third node on the hub: every block
// it announces bursts at positions outside the block (the block's length, the largest and the
// smallest 32-bit numbers) with spans that no burst has. Both stations keep hearing and sending:
// a line each way arrives and is acknowledged, and each station counts what it dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "daemon/audio/null_audio.h"
#include "daemon/frames/announce.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/air_peer.h"

namespace {

// Node 3 on the hub: answers every air block, and with it sends a burst record whose position
// and length lie outside any block, carrying a well-formed announce.
struct HostileNode {
    uint32_t number;
    AirPeer peer;
    std::atomic<bool> run{true};
    std::atomic<uint64_t> sent{0};
    std::thread thread;

    HostileNode(uint32_t n, uint16_t hub_port) : number(n) {
        peer.join_hub(number, hub_port);
        thread = std::thread([this] { loop(); });
    }
    ~HostileNode() {
        run.store(false);
        thread.join();
    }
    void loop() {
        struct Lie {
            int32_t position, length;
        };
        const Lie lies[] = {{int32_t(LB_MAX_BLOCK), 8040}, {INT32_MAX, 8040}, {INT32_MIN, 8040},
                            {100, INT32_MAX},               {100, -1},       {-1, 8040}};
        const uint8_t frame[11] = {0x21, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        uint8_t air[23];
        announce_air_encode(frame, air);
        uint32_t seq = 0, frame_seq = 0;
        while (run.load()) {
            const std::vector<uint8_t> dg = peer.receive(50);
            if (dg.size() < AIR_FRAMES_HEAD_BYTES || lb_get_u32(dg.data() + 4) != LB_AIR_FRAMES) continue;
            const Lie &lie = lies[frame_seq % std::size(lies)];
            std::vector<uint8_t> f(LB_TX_FRAME_HEAD_BYTES + sizeof air, 0);
            lb_put_head(f.data(), LB_TX_FRAME, number, ++frame_seq, uint32_t(44 + sizeof air));
            lb_put_u32(f.data() + 20, frame_seq);
            lb_put_u32(f.data() + 24, static_cast<uint32_t>(lie.position));
            lb_put_u32(f.data() + 28, static_cast<uint32_t>(lie.length));
            f[36] = uint8_t(1 + frame_seq % 3);  // the three announce lanes in turn
            lb_put_u16(f.data() + 38, uint16_t(sizeof air));
            std::memcpy(f.data() + LB_TX_FRAME_HEAD_BYTES, air, sizeof air);
            peer.send(f);
            sent++;
            std::vector<uint8_t> summary(32, 0);
            lb_put_head(summary.data(), LB_TX_SUMMARY, number, seq++, 12);
            lb_put_u16(summary.data() + 24, 1);
            peer.send(summary);
        }
    }
};

TEST(ZevradHostileAir, StationsBesideAHostileNodeKeepHearingAndSending) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.air = "frames";
    o.test_nodes = 1;
    o.callsigns = {"N0AAA", "N0BBB"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    ASSERT_TRUE(run.start(o)) << run.hub.output() << station_pair_output(run);
    HostileNode rogue(3, run.hub_port);
    StationOperator a, b;
    ASSERT_TRUE(a.sign_in(run.ports[0]) && b.sign_in(run.ports[1])) << station_pair_output(run);
    a.subscribe("messages");
    b.subscribe("messages");
    // The rogue's records reach both stations for a while before anyone sends.
    ASSERT_TRUE(run.wait_tick(300, 60000)) << run.hub.output();
    EXPECT_GT(rogue.sent.load(), 100u);

    EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\"", "aGVsbG8gZnJvbSBB"}, 60000))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"\"stream\":\"messages\",\"change\":\"state\"", "\"state\":\"sent\""}, 60000))
        << a.all_seen() << station_pair_output(run);

    EXPECT_EQ(b.cmd("\"command\":\"send\",\"dst\":\"N0AAA\",\"message\":\"hello from B\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(a.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0BBB\"", "aGVsbG8gZnJvbSBC"}, 60000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"\"stream\":\"messages\",\"change\":\"state\"", "\"state\":\"sent\""}, 60000))
        << b.all_seen() << station_pair_output(run);

    // Each station dropped the rogue's records and said so; neither held its queue for a busy air.
    for (size_t i = 0; i < 2; i++) {
        const std::string out = run.nodes[i]->output();
        EXPECT_NE(out.find("lair_record_dropped"), std::string::npos) << out;
    }
}

}  // namespace
