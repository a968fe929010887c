// A node that stops sending (a killed daemon) does not stop the hub's clock: two hand-made nodes
// over UDP, node 2 falls silent, node 1 keeps getting its ticks; node 2 sends a hello and is
// waited for again. With the drop switched off the hub waits on node 2.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "daemon/audio/null_audio.h"
#include "tests/support/air_peer.h"
#include "tools/air-hub/air_hub.h"

namespace {

std::vector<uint8_t> block_of(uint32_t node, uint32_t seq) {
    std::vector<uint8_t> dg(LB_HEAD_BYTES);
    lb_put_head(dg.data(), LB_TX_AUDIO, node, seq, 0);
    return dg;
}

std::vector<uint8_t> hello_of(uint32_t node) {
    std::vector<uint8_t> dg(LB_HEAD_BYTES);
    lb_put_head(dg.data(), LB_HELLO, node, 0, 0);
    return dg;
}

struct TwoNodes {
    air_hub *hub = nullptr;
    std::atomic<bool> stop{false};
    std::thread runner;
    AirPeer nodes[2];
    uint32_t seq[2] = {0, 0};

    explicit TwoNodes(uint64_t gone_after_ms) {
        air_hub_config config;
        config.nodes = {1, 2};
        config.free_pacing = true;
        config.gone_after_ms = gone_after_ms;
        hub = air_hub_create(config);
        if (!hub) return;
        runner = std::thread([this] { air_hub_run(hub, stop); });
        for (uint32_t n = 0; n < 2; n++) {
            nodes[n].node.sin_family = AF_INET;
            nodes[n].node.sin_port = htons(air_hub_port(hub));
            nodes[n].node.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            nodes[n].node_known = true;
            nodes[n].send(hello_of(n + 1));
        }
    }
    ~TwoNodes() {
        stop.store(true);
        if (runner.joinable()) runner.join();
        air_hub_destroy(hub);
    }
    // Node n (0 or 1) takes its next tick's air and answers it; false when none came in wait_ms.
    bool step(int n, int wait_ms = 5000) {
        if (nodes[n].receive_type(LB_AIR_AUDIO, wait_ms).empty()) return false;
        nodes[n].send(block_of(uint32_t(n + 1), seq[n]++));
        return true;
    }
};

TEST(AirHubGone, ASilentNodeIsDroppedAndTakenBackWhenItSendsAgain) {
    TwoNodes t(1000);
    ASSERT_NE(t.hub, nullptr);
    for (int tick = 0; tick < 5; tick++)
        for (int n : {0, 1}) ASSERT_TRUE(t.step(n)) << "tick " << tick << " node " << n + 1;

    // Node 2 falls silent: node 1's clock goes on without it.
    for (int tick = 0; tick < 20; tick++) ASSERT_TRUE(t.step(0)) << "tick " << tick;
    EXPECT_EQ(air_hub_get_stats(t.hub).nodes[1].gone, 1u);

    // Node 2 says hello again: it gets air once more and the two go on in step.
    t.nodes[1].send(hello_of(2));
    bool back = false;
    for (int tick = 0; tick < 20 && !back; tick++) {
        ASSERT_TRUE(t.step(0)) << "tick " << tick;
        back = !t.nodes[1].receive_type(LB_AIR_AUDIO, 1000).empty();
    }
    ASSERT_TRUE(back);
    t.nodes[1].send(block_of(2, t.seq[1]++));
    for (int tick = 0; tick < 5; tick++)
        for (int n : {0, 1}) ASSERT_TRUE(t.step(n)) << "tick " << tick << " node " << n + 1;
    const air_hub_stats s = air_hub_get_stats(t.hub);
    EXPECT_EQ(s.nodes[1].gone, 1u);
    EXPECT_EQ(s.nodes[0].gone, 0u);
}

TEST(AirHubGone, WithTheDropOffTheHubWaitsForEveryNode) {
    TwoNodes t(0);  // against 1000 ms, as above
    ASSERT_NE(t.hub, nullptr);
    for (int n : {0, 1}) ASSERT_TRUE(t.step(n));
    ASSERT_TRUE(t.step(0));
    // Node 2 never answers its second tick: node 1 gets no third (only the hub's holds, a second
    // apart, which restart a receive's wait: so the wait is shorter than that).
    for (int wait = 0; wait < 3; wait++) EXPECT_FALSE(t.step(0, 900));
    EXPECT_EQ(air_hub_get_stats(t.hub).nodes[1].gone, 0u);
}

}  // namespace
