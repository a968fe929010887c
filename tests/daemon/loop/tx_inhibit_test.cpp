/*
 * Exercises how the loop turns transmitting off and on again: soft and hard presses, the listening
 * time drawn before keying resumes, and the relay requests held meanwhile. The helpers call the
 * registered message handlers on the test's own thread, so an effect can be read as soon as the
 * call returns. Results are read from the log, the loop's inhibit state and a fake transmitter. A
 * test that presses first lifts the launch hold, and ticks get their time as an argument, so
 * nothing here waits on the clock.
 */
#include "daemon/loop/tx_inhibit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/mac_sm.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

// Stands in for the transmitter: pending plays a burst waiting to go out, and level keeps the last
// inhibit level set, with -1 meaning that none was.
struct FakeTx {
    bool pending = false;
    int level = -1;
};

class TxInhibit : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        // The loop holds the fake as an opaque pointer and the ops below cast it back, so both are
        // installed before a test presses.
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        el_transmitter_ops ops{};
        ops.tx_pending = [](transmitter *t) { return reinterpret_cast<FakeTx *>(t)->pending; };
        ops.set_inhibit = [](transmitter *t, int level) { reinterpret_cast<FakeTx *>(t)->level = level; };
        event_loop_set_transmitter_ops(loop, &ops);
        mark = "tx_inhibit_test_mark " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", mark.c_str());
    }
    // Lines containing needle logged since this test began (the history outlives a test).
    std::vector<std::string> lines(const char *needle) {
        std::vector<std::string> all = loop_test_logged(""), hits;
        size_t from = 0;
        // The last mark wins, so a test run twice in one process counts the lines of its latest
        // run.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].find(mark) != std::string::npos) from = i;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find(needle) != std::string::npos) hits.push_back(all[i]);
        return hits;
    }
    size_t logged(const char *needle) { return lines(needle).size(); }
    void press(bool on, bool hard) {
        // Bit 0 of the argument is on and bit 1 is hard: a soft press is 1, a hard press 3, a soft
        // release 0.
        loop_message msg{LOOP_MSG_TX_INHIBIT, nullptr, uint64_t(hard) * 2 + uint64_t(on), 0};
        loop->handlers[LOOP_MSG_TX_INHIBIT].fn(loop, &msg, loop->handlers[LOOP_MSG_TX_INHIBIT].user);
    }
    void request(const char *dest, uint16_t crc) {
        // On the heap because the request goes to the handler with the message; nothing here frees
        // it. dest must fit its field with the terminator.
        auto *req = static_cast<el_relay_request *>(std::calloc(1, sizeof(el_relay_request)));
        std::strcpy(req->dest, dest);
        req->crc16 = crc;
        loop_message msg{LOOP_MSG_RELAY_REQUEST, req, sizeof *req, 0};
        loop->handlers[LOOP_MSG_RELAY_REQUEST].fn(loop, &msg, loop->handlers[LOOP_MSG_RELAY_REQUEST].user);
    }
    // Records K0AB, K1AB and so on. The names repeat from call to call, so hear(8) after hear(3)
    // makes eight stations, not eleven.
    void hear(int n) {
        for (int i = 0; i < n; ++i) {
            char cs[16];
            std::snprintf(cs, sizeof cs, "K%dAB", i);
            station_manager_update(sm, cs, nullptr, 0.0f, false);
        }
    }
    FakeTx tx;
    std::string mark;
};

TEST_F(TxInhibit, SoftPressWhileIdleTurnsOnAtOnce) {
    event_loop_set_tx_inhibit(loop, false, "launch");
    press(true, false);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=false from=off to=on busy=false cut=false"), 1u);
    EXPECT_TRUE(loop->inhibited);
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 2);
    press(false, false);
    EXPECT_EQ(logged("tx_inhibit_press on=false hard=false from=on to=off"), 1u);
    EXPECT_FALSE(loop->inhibited);
}

TEST_F(TxInhibit, SoftPressWaitsForThePendingBurst) {
    event_loop_set_tx_inhibit(loop, false, "launch");
    tx.pending = true;
    press(true, false);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=false from=off to=soft busy=true"), 1u);
    EXPECT_EQ(logged("tx_inhibit_soft tx_pending=true receiving=false granted=false exchange=false"), 1u);
    EXPECT_FALSE(loop->inhibited);
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 1);
    // The soft phase already counts as inhibited for a caller that asks, although loop->inhibited
    // stays false until the burst is out.
    EXPECT_TRUE(event_loop_tx_inhibited(loop));
    const uint64_t t0 = loop->inhibit.soft_press_ms;
    el_inhibit_tick(loop, t0 + 100);
    EXPECT_EQ(logged("tx_inhibit_soft_done"), 0u);
    // A second soft press while soft changes nothing.
    press(true, false);
    // The space after the name keeps tx_inhibit_soft_done out of the count.
    EXPECT_EQ(logged("tx_inhibit_soft "), 1u);
    // Receiving also keeps it soft.
    tx.pending = false;
    loop->mac_state = MAC_STATE_RX_TRANSMISSION;
    el_inhibit_tick(loop, t0 + 200);
    EXPECT_EQ(logged("tx_inhibit_soft_done"), 0u);
    loop->mac_state = MAC_STATE_IDLE;
    // Nothing is pending or being received any more, so this tick completes the press, and 300 ms
    // after soft_press_ms gives waited_ms=300.
    el_inhibit_tick(loop, t0 + 300);
    EXPECT_EQ(logged("tx_inhibit_soft_done tx_pending=false receiving=false granted=false exchange=false "
                     "waited_ms=300"),
              1u);
    EXPECT_TRUE(loop->inhibited);
    EXPECT_FALSE(loop->inhibit_soft);
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 2);
}

TEST_F(TxInhibit, HardPressWhileBusyGoesOnAndAsksForACut) {
    event_loop_set_tx_inhibit(loop, false, "launch");
    tx.pending = true;
    press(true, true);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=true from=off to=on busy=true cut=true"), 1u);
    EXPECT_TRUE(loop->inhibited);
    // The cut reaches the transmitter within the handler call, without a tick.
    EXPECT_EQ(tx.level, 1);
    // Pressed again while on: stays on, cuts nothing.
    press(true, true);
    EXPECT_EQ(logged("from=on to=on busy=true cut=false"), 1u);
}

TEST_F(TxInhibit, ReleaseListenDrawsOverTheStationsHeard) {
    struct Case {
        int heard;
        uint32_t slots;
    };
    for (Case c : {Case{3, 4}, Case{8, 8}, Case{20, 12}}) {
        hear(c.heard);
        const uint64_t now = 1000000;
        // The release time is not lowered by an earlier draw, so an end left by the case before
        // could outlast this one's.
        loop->inhibit.release_ms = 0;
        const uint64_t release = el_release_listen(loop, now);
        EXPECT_GE(release, now + 350) << c.heard;
        // For example, 4 slots of 450 ms put the end before now + 350 + 1800.
        EXPECT_LT(release, now + 350 + c.slots * 450) << c.heard;
        const std::string line = "slots=" + std::to_string(c.slots);
        EXPECT_GE(logged(line.c_str()), 1u) << c.heard;
        EXPECT_EQ(loop->inhibit.release_ms, release);
        // Never lowered by a later, earlier draw.
        el_release_listen(loop, now - 100000);
        EXPECT_EQ(loop->inhibit.release_ms, release);
    }
    EXPECT_GE(logged("tag=0x72656c73"), 3u);
}

TEST_F(TxInhibit, LiftingTheLaunchHoldListensBeforeKeying) {
    event_loop_set_tx_inhibit(loop, false, "launch");
    const auto hits = lines("tx_inhibit_released");
    ASSERT_EQ(hits.size(), 1u);
    const std::string &line = hits.back();
    EXPECT_NE(line.find("presence=false"), std::string::npos);
    const size_t at = line.find("listen_ms=");
    ASSERT_NE(at, std::string::npos);
    // "listen_ms=" is ten characters long, so the number starts at + 10, and atol stops at the
    // first character that is not a digit.
    const long listen = std::atol(line.c_str() + at + 10);
    EXPECT_GE(listen, 350);
    // No station has been heard here, which gives 4 slots of 450 ms, 1800 ms in all.
    EXPECT_LT(listen, 350 + 1800);
    EXPECT_GT(loop->inhibit.release_ms, 0u);
}

TEST_F(TxInhibit, RelayRequestsHeldWhileInhibitedLeaveOnePerIdleTick) {
    // The launch hold is still on, so the requests are held instead of sent.
    request("K1AAA", 0x1101);
    request("K1AAA", 0x1101);  // the same request keeps its slot
    EXPECT_EQ(loop->inhibit.held_count.load(), 1);
    request("K1BBB", 0x1202);
    request("K1CCC", 0x1303);
    request("K1DDD", 0x1404);
    EXPECT_EQ(loop->inhibit.held_count.load(), 4);
    // Four requests fill the slots, so a fifth is refused and logged, and the count stays at 4.
    request("K1EEE", 0x1505);
    EXPECT_EQ(logged("relay_request_inhibit_full dest=K1EEE crc16=0x1505"), 1u);
    EXPECT_EQ(loop->inhibit.held_count.load(), 4);
    EXPECT_FALSE(el_inhibit_hold_relay_request(loop, "K1FFF", 0));

    el_inhibit_tick(loop, 1);  // still inhibited: nothing leaves
    EXPECT_EQ(logged("relay_request_inhibit_released"), 0u);
    event_loop_set_tx_inhibit(loop, false, "launch");
    const uint64_t release = loop->inhibit.release_ms;
    el_inhibit_tick(loop, release - 1);  // still listening
    EXPECT_EQ(logged("relay_request_inhibit_released"), 0u);
    loop->mac_state = MAC_STATE_WAIT_REPLY;
    el_inhibit_tick(loop, release);  // channel busy
    EXPECT_EQ(logged("relay_request_inhibit_released"), 0u);
    loop->mac_state = MAC_STATE_IDLE;
    el_inhibit_tick(loop, release);
    EXPECT_EQ(logged("relay_request_inhibit_released dest=K1AAA crc16=0x1101"), 1u);
    EXPECT_EQ(loop->inhibit.held_count.load(), 3);
    // Set to idle again so that the next tick finds the channel free, whatever sending the first
    // request did to the state. The requests leave in the order they came.
    loop->mac_state = MAC_STATE_IDLE;
    el_inhibit_tick(loop, release + 100);
    EXPECT_EQ(logged("relay_request_inhibit_released dest=K1BBB crc16=0x1202"), 1u);
    EXPECT_EQ(loop->inhibit.held_count.load(), 2);
}

}  // namespace
