// The send queue hands an exchange whose retries are spent to the relay engine: with receive
// sessions on the loop the unanswered chat becomes a relay request on the real transmitter (the
// MAC in RELAY, the exchange cleared, the row still pending); a refused request fails the row.
#include <gtest/gtest.h>

#include "daemon/loop/tx_kind.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/relay_exec.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class RelayExecTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter(true));
        el_transmitter_ops o{};
        o.set_kind_tag = [](transmitter *t, uint32_t tag) { transmitter_tag_next(t, int32_t(tag)); };
        o.submit_announce_at = [](transmitter *t, const tx_announce *a, int32_t ch, uint64_t at) {
            return g_refuse ? -1 : transmitter_submit_announce_at(t, a, ch, at, 0);
        };
        o.last_submit_seq = [](transmitter *t) { return transmitter_last_submit_seq(t); };
        event_loop_set_transmitter_ops(loop, &o);
        ASSERT_TRUE(rx_sessions_attach(loop));
        sendq_relay_install(sq);
        loop->relay_policy = 3;
        g_refuse = false;
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        SendqTest::TearDown();
    }
    // An exchange of an own chat to K1ABC that got no answer and has no retries left.
    int64_t spent_exchange() {
        const int64_t id = submit("K1ABC", "hello K1ABC", 1, false);
        pump();
        sendq_exchange &x = sq->exchange;
        EXPECT_TRUE(x.active);

        x.retries_left = 0;
        return id;
    }
    static inline bool g_refuse = false;
};

TEST_F(RelayExecTest, SpentRetriesBecomeARelayRequest) {
    const int64_t id = spent_exchange();
    const uint64_t seq = transmitter_last_submit_seq(tx);
    EXPECT_EQ(do_relay_escalate(sq, platform_time_ms(), "retries_spent"), uint32_t(MAC_STATE_RELAY));
    EXPECT_TRUE(ev_seen("tx_relay_request_broadcast", {{"to", "K1ABC"}, {"origin", "first"}}));
    EXPECT_GT(transmitter_last_submit_seq(tx), seq);
    EXPECT_FALSE(sq->exchange.active);
    const relay_search &s = rx_sessions_of(loop)->relay.search;
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.tx_id, uint32_t(id));
    EXPECT_STREQ(s.dest, "K1ABC");
    EXPECT_EQ(row_state(id), OUTBOX_AIRING) << "the row waits for the search's outcome";
}

TEST_F(RelayExecTest, RefusedRequestFailsTheRow) {
    const int64_t id = spent_exchange();
    g_refuse = true;
    EXPECT_EQ(do_relay_escalate(sq, platform_time_ms(), "retries_spent"), uint32_t(MAC_STATE_IDLE));
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_FAILED);
    EXPECT_EQ(error, "no reply; relay request failed");
    EXPECT_FALSE(sq->exchange.active);
}

}  // namespace
