#include "daemon/air/chain_listen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "daemon/air/air_record.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/stationdb/stations.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace chain_listen_test {

namespace {

struct FakeTx {
    uint64_t hold_base = 0, hold_until = 0;
    uint64_t keyed_at = 0;   // key-down of burst 5; 0 not keyed
    uint64_t completed = 0;  // every burst up to this one has completed
};

// Every chain heard is net traffic.
constexpr air_chain_facts k_held{.net_traffic = true};

class ChainListen : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        el_transmitter_ops tx_ops{};
        tx_ops.set_listen_hold = [](transmitter *t, uint64_t base, uint64_t until) {
            reinterpret_cast<FakeTx *>(t)->hold_base = base;
            reinterpret_cast<FakeTx *>(t)->hold_until = until;
        };
        tx_ops.keyed_ms = [](transmitter *t, uint64_t seq) {
            return seq == 5 ? reinterpret_cast<FakeTx *>(t)->keyed_at : 0;
        };
        tx_ops.completed_seq = [](transmitter *t) { return reinterpret_cast<FakeTx *>(t)->completed; };
        event_loop_set_transmitter_ops(loop, &tx_ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
    }
    void TearDown() override { RxLoopTest::TearDown(); }
    size_t since_mark(const char *needle) const { return lines_since_start(needle).size(); }
    void hear(int n) {
        for (int i = 0; i < n; ++i) {
            char cs[16];
            std::snprintf(cs, sizeof cs, "K%dCL", i);
            station_manager_update(sm, cs, nullptr, 0.0f, false);
        }
    }
    FakeTx tx;
};

TEST_F(ChainListen, PresenceHoldsAreRefusedForOwnOrPastChains) {
    air_chain_listen_on_presence(loop, 1, "W1AW", 5000, 1000, k_held);   // this station
    air_chain_listen_on_presence(loop, 1, "K1NET", 1000, 1000, k_held);  // already over
    air_chain_listen_on_presence(loop, 4, "K1NET", 5000, 1000, k_held);  // no such lane
    air_chain_listen_on_presence(loop, 1, "", 5000, 1000, k_held);
    EXPECT_EQ(air_chain_listen_release(loop), 0u);
    // K1NET is in no net this station follows: its chain is not net traffic, nothing is held.
    air_chain_listen_on_presence(
        loop, 1, "K1NET", 5000, 1000,
        air_chain_facts{.net_traffic = net_traffic_is_net(nets_of(loop), "K1NET", nullptr, 1000)});
    // A distress chain already over, or heard on no such lane, holds nothing.
    air_chain_listen_on_emerg(loop, 3, "K9SOS", 1000, 1000);
    air_chain_listen_on_emerg(loop, 4, "K9SOS", 9000, 1000);
    EXPECT_EQ(air_chain_listen_release(loop), 0u);
    EXPECT_EQ(since_mark("tx_hold_chain_listen "), 0u);
}

TEST_F(ChainListen, TwoNetStationsLeaveOneHoldToTheLaterEnd) {
    air_chain_listen_on_presence(loop, 1, "K1NET", 5000, 1000, k_held);
    air_chain_listen_on_presence(loop, 1, "K2NET", 8000, 1500, k_held);
    const air_chain_hold &h = air_record_of(loop)->chain.holds[1][AIR_CHAIN_NICENESS];
    EXPECT_EQ(h.until_ms, 8000u);
    EXPECT_STREQ(h.sender, "K2NET");
    EXPECT_EQ(h.since_ms, 1000u);
    // The same sender with an earlier end changes nothing.
    air_chain_listen_on_presence(loop, 1, "K2NET", 6000, 1600, k_held);
    EXPECT_EQ(h.until_ms, 8000u);
    EXPECT_EQ(since_mark("tx_hold_chain_listen lane=ANNOUNCE_1 sender=K2NET until_ms=8000 for_ms=7000 why=set "
                         "chain=niceness"),
              1u);
    air_chain_listen_extend(loop, 1, 9000, 2000);
    EXPECT_EQ(h.until_ms, 9000u);
    air_chain_listen_extend(loop, 1, 8500, 2000);  // never shortened
    EXPECT_EQ(h.until_ms, 9000u);
    air_chain_listen_end(loop, 1, nullptr, 3000);
    EXPECT_EQ(since_mark("tx_hold_chain_listen_end lane=ANNOUNCE_1 sender=K2NET held_ms=2000 why=turned "
                         "chain=niceness"),
              1u);
    EXPECT_EQ(h.since_ms, 0u);
    air_chain_listen_tick(loop, 100000);  // ended already: no second end
    EXPECT_EQ(since_mark("tx_hold_chain_listen_end"), 1u);
}

TEST_F(ChainListen, HoldsPublishTheLatestEndWithADrawnRelease) {
    hear(3);
    air_chain_listen_on_presence(loop, 0, "K1NET", 4000, 1000, k_held);
    air_chain_listen_on_emerg(loop, 3, "K9SOS", 9000, 1000);
    EXPECT_EQ(air_chain_listen_release(loop), 9000u);
    EXPECT_EQ(tx.hold_base, 9000u);
    EXPECT_GE(tx.hold_until, 9150u);
    EXPECT_LE(tx.hold_until, 9150u + 1799u);
    EXPECT_EQ(since_mark("tx_hold_chain_listen lane=BULK_ANN sender=K9SOS until_ms=9000 for_ms=8000 why=set "
                         "chain=emergency"),
              1u);
    air_chain_listen_on_emerg(loop, 3, "K9SOS", 9500, 2000);
    EXPECT_EQ(since_mark("why=extend chain=emergency"), 1u);
    // Expiry ends each kind by time.
    air_chain_listen_tick(loop, 4000);
    EXPECT_EQ(since_mark("tx_hold_chain_listen_end lane=ANNOUNCE_0 sender=K1NET held_ms=3000 why=time "
                         "chain=niceness"),
              1u);
    air_chain_listen_tick(loop, 9500);
    EXPECT_EQ(since_mark("why=time chain=emergency"), 1u);
    // A caller drawing its own release after the hold.
    el_hold_draw draw{};
    EXPECT_TRUE(air_chain_listen_hold_drawn(loop, 9000, &draw, "net_turn"));
    EXPECT_TRUE(air_chain_listen_hold_drawn(loop, 9600, &draw, "net_turn"));
    EXPECT_FALSE(draw.needs_draw);
    EXPECT_GE(draw.release_ms, 9600u + 150u);
    EXPECT_EQ(since_mark("chain_listen_release_draw what=net_turn"), 1u);
}

TEST_F(ChainListen, AKeyedWindowRunsFromTheBurstsKeyDown) {
    uint64_t seq = 5, end = 3000;
    EXPECT_EQ(air_keyed_window_end(loop, &seq, &end, 24000, "relay_search"), ~uint64_t(0));
    tx.keyed_at = 1000;
    EXPECT_EQ(air_keyed_window_end(loop, &seq, &end, 24000, "relay_search"), 25000u);
    EXPECT_EQ(seq, 0u);
    EXPECT_EQ(since_mark("tx_window_from_keyup what=relay_search late_ms=22000"), 1u);
    EXPECT_EQ(air_keyed_window_end(loop, &seq, &end, 24000, "relay_search"), 25000u);
    // A burst that completed without keying leaves the stored end.
    seq = 6;
    tx.completed = 6;
    EXPECT_EQ(air_keyed_window_end(loop, &seq, &end, 24000, "relay_search"), 25000u);
    EXPECT_EQ(seq, 0u);
}

// The emergency hold's decision: set when none runs, extended to a later end, else none.
TEST(ChainListenDecision, EmergencyHoldSetExtendedOrNone) {
    struct row {
        bool holding;
        uint64_t until, new_until, now;
        int want;
    };
    const row rows[] = {
        {false, 0, 5000, 4000, AIR_CHAIN_HOLD_SET},
        {true, 6000, 5000, 4000, AIR_CHAIN_HOLD_NONE},
        {true, 4500, 5000, 4000, AIR_CHAIN_HOLD_EXTEND},
        {false, 0, 5000, 5000, AIR_CHAIN_HOLD_NONE},
        {true, 4500, 5000, 6000, AIR_CHAIN_HOLD_NONE},
    };
    for (const row &r : rows)
        EXPECT_EQ(air_chain_hold_decide(r.holding, r.until, r.new_until, r.now), r.want);
    EXPECT_STREQ(air_chain_hold_act_name(1), "set");
    EXPECT_STREQ(air_chain_hold_act_name(2), "extend");
    EXPECT_STREQ(air_chain_hold_act_name(7), "none");
}

}  // namespace

}  // namespace chain_listen_test
