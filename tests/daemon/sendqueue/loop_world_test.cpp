// The loop's world table in the daemon: the loop reads the receive sessions' overhear listen hold,
// the relay engine's result listen window and the send queue's segmented send through it, and
// removing it leaves every slot empty.
#include "daemon/sendqueue/loop_world.h"

#include <gtest/gtest.h>

#include "daemon/rxsessions/relay_notes.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class LoopWorldTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(rx_sessions_attach(loop));
        sendq_world_install(sq);
    }
    void TearDown() override {
        sendq_world_remove(sq);
        rx_sessions_detach(loop);
        SendqTest::TearDown();
    }
    const el_world_ops &w() { return loop->world; }
};

TEST_F(LoopWorldTest, TheLoopReadsTheHoldsOfTheReceiveSideAndTheRelayEngine) {
    ASSERT_TRUE(w().overhear_listen_until && w().result_listen_hold && w().seg_tx_active && w().seg_tx_abort);
    EXPECT_EQ(w().overhear_listen_until(w().ctx), 0u);
    rx_sessions_of(loop)->listen.until_ms = 123456;
    EXPECT_EQ(w().overhear_listen_until(w().ctx), 123456u);

    // The result window holds only while the search is bound to its chosen carrier.
    const uint64_t now = platform_time_ms();
    EXPECT_FALSE(w().result_listen_hold(w().ctx, now));
    relay_search &s = rx_sessions_of(loop)->relay.search;
    s.active = s.chosen = true;
    std::strcpy(s.best, "V1VVV");
    s.crc16 = 0x1234;
    el_relay_result_listen_note(loop, now, "relay_for");
    EXPECT_TRUE(w().result_listen_hold(w().ctx, now + 1));
    EXPECT_FALSE(w().seg_tx_active(w().ctx));
    w().seg_tx_abort(w().ctx);  // nothing running: nothing to abort
    EXPECT_FALSE(w().seg_tx_active(w().ctx));

    sendq_world_remove(sq);
    EXPECT_EQ(w().ctx, nullptr);
    EXPECT_EQ(w().overhear_listen_until, nullptr);
}

}  // namespace
