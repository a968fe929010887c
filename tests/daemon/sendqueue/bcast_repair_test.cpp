// Broadcast repair on the sender: the copy kept from the begin, the window after the air, asks
// merged into one union that is re-aired once, the extension when nobody asked, and the asks that
// do not count. A real loop, send queue and transmitter (nothing airs: the test reads the queue).
#include <gtest/gtest.h>

#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

std::vector<uint8_t> envelope(size_t n) {
    std::vector<uint8_t> body(n);
    uint32_t seed = 7;
    for (auto &x : body) x = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    uint8_t *out = nullptr;
    size_t len = 0;
    if (ota_envelope_wrap_for_tx(PAYLOAD_KIND_MAIL, body.data(), body.size(), nullptr, &out, &len) != 0) return {};
    std::vector<uint8_t> e(out, out + len);
    std::free(out);
    return e;
}

class BcastRepairTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        env = envelope(120);
        ASSERT_FALSE(env.empty());
        ASSERT_EQ(env[0] & 0x04, 0);  // not text: not a CQ call
    }
    // A short-burst broadcast of 8 frames on ANNOUNCE_1 (ask lane 1), aired at t.
    void stage_and_open(uint64_t t, int32_t slots = 0) {
        bcast_repair_stage(sq, env.data(), env.size(), 0xBCA5, 0, 2, 8, true, nullptr, slots);
        ASSERT_TRUE(sq->bcast.staged);
        bcast_repair_open_window(sq, t);
    }
    std::vector<uint8_t> env;
};

TEST_F(BcastRepairTest, AsksAreMergedAndTheUnionIsReairedOnce) {
    const uint64_t t = platform_time_ms();
    stage_and_open(t);
    EXPECT_EQ(sq->bcast.window_end, t + 22000);
    EXPECT_TRUE(bcast_repair_consume(sq, false, 0b1010, 1, "B1BBB", t + 1000));
    EXPECT_TRUE(bcast_repair_consume(sq, false, 0b101000, 1, "C1CCC", t + 2000));
    const uint64_t before = transmitter_last_submit_seq(tx);
    bcast_repair_sweep(sq, t + 21999);
    EXPECT_EQ(ev_count("bcast_repair_tx"), 0u);
    bcast_repair_sweep(sq, t + 22000);
    EXPECT_TRUE(ev_seen("bcast_repair_tx", {{"union", "0x2a"}, {"frames", "3"}, {"mode", "sb"}}));
    EXPECT_EQ(transmitter_last_submit_seq(tx), before + 1);
    EXPECT_FALSE(sq->bcast.staged);
    EXPECT_EQ(sq->bcast.payload, nullptr);
    bcast_repair_sweep(sq, t + 30000);  // once only
    EXPECT_EQ(ev_count("bcast_repair_tx"), 1u);
}

TEST_F(BcastRepairTest, WithoutAsksTheWindowIsExtendedOnceThenTheCopyGoes) {
    const uint64_t t = platform_time_ms();
    stage_and_open(t, 2);  // a mail's two reply slots: 500 + 2 x 1200 ms for a short burst
    const uint64_t end = t + 2900 + 22000;
    EXPECT_EQ(sq->bcast.window_end, end);
    bcast_repair_sweep(sq, end);
    EXPECT_TRUE(ev_seen("bcast_repair_window_extended", {{"extend_ms", "60000"}}));
    EXPECT_TRUE(sq->bcast.staged);
    bcast_repair_sweep(sq, end + 59999);
    EXPECT_TRUE(sq->bcast.staged);
    bcast_repair_sweep(sq, end + 60000);
    EXPECT_FALSE(sq->bcast.staged);
    EXPECT_EQ(ev_count("bcast_repair_tx"), 0u);
}

TEST_F(BcastRepairTest, AsksThatDoNotCountAreIgnored) {
    const uint64_t t = platform_time_ms();
    stage_and_open(t);
    const struct {
        const char *what;
        bool bulk;
        uint64_t missing;
        int32_t lane;
        uint64_t at;
    } rows[] = {{"after the window", false, 0b10, 1, t + 22001},
                {"another lane", false, 0b10, 0, t + 1000},
                {"the other kind", true, 0b10, 1, t + 1000},
                {"frame 9 of 8", false, uint64_t(1) << 9, 1, t + 1000},
                {"nothing missing", false, 0, 1, t + 1000}};
    for (const auto &r : rows) EXPECT_FALSE(bcast_repair_consume(sq, r.bulk, r.missing, r.lane, "B1BBB", r.at)) << r.what;
    EXPECT_EQ(sq->bcast.union_mask, 0u);
    // Before the window opens nothing counts either.
    bcast_repair_stage(sq, env.data(), env.size(), 0xBCA6, 0, 2, 8, true, nullptr, 0);
    EXPECT_FALSE(bcast_repair_consume(sq, false, 0b10, 1, "B1BBB", t + 1000));
}

TEST_F(BcastRepairTest, CqCallIsNotStagedAndBusyAirRedraws) {
    std::vector<uint8_t> cq = env;
    cq[0] |= 0x04;  // a text line to everyone
    bcast_repair_stage(sq, cq.data(), cq.size(), 0xCC01, 0, 2, 8, true, "0CQCQCQ", 0);
    EXPECT_FALSE(sq->bcast.staged);
    EXPECT_TRUE(ev_seen("bcast_repair_not_staged", {{"why", "cq_call"}, {"mode", "sb"}}));

    const uint64_t t = platform_time_ms();
    stage_and_open(t);
    ASSERT_TRUE(bcast_repair_consume(sq, false, 0b10, 1, "B1BBB", t + 1000));
    event_loop_swap_mac_state(loop,
                              MAC_STATE_RX_TRANSMISSION);  // a reception runs: the re-air waits a drawn while
    bcast_repair_sweep(sq, t + 22000);
    EXPECT_TRUE(sq->bcast.staged);
    EXPECT_GE(sq->bcast.window_end, t + 22000 + 250);
    EXPECT_LE(sq->bcast.window_end, t + 22000 + 250 + 4 * 450);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    bcast_repair_sweep(sq, sq->bcast.window_end);
    EXPECT_TRUE(ev_seen("bcast_repair_tx", {{"union", "0x2"}}));
}

TEST_F(BcastRepairTest, MailSlotsHoldTheNextBroadcast) {
    const uint64_t t = platform_time_ms();
    stage_and_open(t, 2);
    uint16_t crc = 0;
    uint64_t until = 0;
    bool first = true;
    EXPECT_TRUE(bcast_repair_holds_broadcast(sq, t + 100, &crc, &until, &first));
    EXPECT_EQ(crc, 0xBCA5);
    EXPECT_EQ(until, t + 2900 + 22000);
    ASSERT_TRUE(bcast_repair_consume(sq, false, 0b10, 1, "B1BBB", t + 1000));
    EXPECT_TRUE(bcast_repair_holds_broadcast(sq, t + 2900 + 22000 + 100, &crc, &until, &first));
    EXPECT_EQ(until, t + 2900 + 22000 + 22000);  // an ask keeps it 22 s longer
    // A broadcast without slots holds nothing.
    stage_and_open(t, 0);
    EXPECT_FALSE(bcast_repair_holds_broadcast(sq, t + 100, &crc, &until, &first));
}

}  // namespace
