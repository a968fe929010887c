// The send queue's holds the receive sessions read from the air record: written by the send queue
// whenever its release draw, exchange-end stagger or broadcast repair window changes, zeroed when it
// leaves the loop, and each loop's own.
#include "daemon/air/send_holds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_state.h"
#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rules/mac_states.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

namespace {

using sendq_ptr = std::unique_ptr<sendq, void (*)(sendq *)>;

TEST(SendHolds, TheSendQueueWritesItsHoldsAsTheyChangeAndZeroesThemWhenItGoes) {
    RxLoop st;
    ASSERT_NE(st.rx(), nullptr);
    EXPECT_EQ(air_sends_held_until(st.loop), 0u);
    sendq_ptr sq(sendq_create(st.loop), sendq_destroy);
    ASSERT_NE(sq, nullptr);
    sendq_install(sq.get());
    // The exchange-end stagger the MAC raises holds the sends; a lower one does not shorten it.
    mac_drain_exchange_end_stagger(sq.get(), "test", 7, 1500, 0);
    const uint64_t stagger = sq->exchange_end_hold_ms;
    ASSERT_GT(stagger, 0u);
    EXPECT_EQ(air_sends_held_until(st.loop), stagger);
    mac_drain_exchange_end_stagger(sq.get(), "test", 7, 0, 0);
    EXPECT_EQ(air_sends_held_until(st.loop), sq->exchange_end_hold_ms);
    EXPECT_GE(air_sends_held_until(st.loop), stagger);
    // The release listen after a transmit hold raises it: the inhibit leaves its end for the send
    // queue, whose next step takes it.
    const uint64_t listen_end = sq->exchange_end_hold_ms + 5000;
    air_inhibit(st.loop)->drain_until = listen_end;
    sendq_inhibit_take(sq.get());
    EXPECT_EQ(air_sends_held_until(st.loop), listen_end);
    EXPECT_EQ(air_inhibit(st.loop)->drain_until, 0u) << "taken";
    // The broadcast repair window: collecting up to its end, inclusive, and no longer once cleared.
    air_inhibit_hold_at_once(st.loop, false);  // a station that may transmit stages its broadcasts
    const uint8_t copy[] = {1, 2, 3, 4};
    bcast_repair_stage(sq.get(), copy, sizeof copy, 0xBCA5, 0, 2, 4, true, nullptr, 0);
    ASSERT_TRUE(sq->bcast.staged);
    const uint64_t t = platform_time_ms();
    EXPECT_FALSE(air_bcast_repair_collecting(st.loop, t)) << "staged, but no window yet";
    bcast_repair_open_window(sq.get(), t);
    const uint64_t end = sq->bcast.window_end;
    ASSERT_GT(end, t);
    struct row {
        uint64_t at;
        bool collecting;
    } rows[] = {{t, true}, {end - 1, true}, {end, true}, {end + 1, false}};
    for (const row &r : rows) {
        EXPECT_EQ(air_bcast_repair_collecting(st.loop, r.at), r.collecting) << r.at - t;
        EXPECT_EQ(air_bcast_repair_collecting(st.loop, r.at), bcast_repair_collecting(sq.get(), r.at))
            << r.at - t;
    }
    bcast_repair_clear(sq.get());
    EXPECT_FALSE(air_bcast_repair_collecting(st.loop, t));
    // Another station's send queue, not installed on this loop, writes nothing here.
    sendq_ptr other(sendq_create(st.loop), sendq_destroy);
    ASSERT_NE(other, nullptr);
    other->exchange_end_hold_ms = stagger + 99999;
    sendq_holds_publish(other.get());
    EXPECT_EQ(air_sends_held_until(st.loop), sq->exchange_end_hold_ms);
    sendq_uninstall(sq.get());
    EXPECT_EQ(air_sends_held_until(st.loop), 0u);
    EXPECT_FALSE(air_bcast_repair_collecting(st.loop, t));
}

// The transmit hold parks the own exchange and later draws the release listen; what that means for
// the send queue (its segmented send ends, its exchanges wait out the listen) the send queue carries
// out on its next step, the tick's sweeps, and a send queue not installed takes none of it.
TEST(SendHolds, TheSendQueueCarriesOutWhatTheInhibitDecided) {
    RxLoop st;
    ASSERT_NE(st.rx(), nullptr);
    sendq_ptr sq(sendq_create(st.loop), sendq_destroy), other(sendq_create(st.loop), sendq_destroy);
    ASSERT_NE(sq, nullptr);
    ASSERT_NE(other, nullptr);
    sendq_install(sq.get());
    air_inhibit_hold_at_once(st.loop, false);
    sq->seg.active = 1;
    sendq_holds_publish(sq.get());
    air_outstanding(st.loop)->active = 1;
    event_loop_swap_mac_state(st.loop, MAC_STATE_WAIT_REPLY);
    ASSERT_TRUE(air_seg_active(st.loop));

    LogSince log;
    air_set_tx_inhibit(st.loop, true, nullptr);
    EXPECT_TRUE(log.has({"tx_inhibit_parks_exchange", "why=hold_begins"})) << log.dump();
    other->seg.active = 1;
    sendq_inhibit_take(other.get());
    EXPECT_EQ(other->seg.active, 1) << "not the installed send queue";
    EXPECT_TRUE(event_loop_run_tick_hook(st.loop, platform_time_ms()));
    EXPECT_TRUE(log.has({"seg_tx_abort"})) << log.dump();
    EXPECT_FALSE(air_seg_active(st.loop));
    EXPECT_EQ(sq->seg.active, 0);

    air_set_tx_inhibit(st.loop, false, nullptr);
    const uint64_t release = air_inhibit_release_ms(st.loop);
    ASSERT_GT(release, 0u);
    EXPECT_TRUE(event_loop_run_tick_hook(st.loop, platform_time_ms()));
    EXPECT_EQ(sq->exchange_end_hold_ms, release);
    EXPECT_EQ(air_sends_held_until(st.loop), std::max(release, sq->gate.release_until_ms));
    other->seg.active = 0;
    air_outstanding(st.loop)->active = 0;
    sendq_uninstall(sq.get());
}

// Two stations in one process: each reads its own send queue's holds, and the station left still
// reaches its own relay engine through the send side's asks when the other goes.
TEST(SendHolds, WithTwoLoopsEachReadsItsOwnSendQueue) {
    auto a = std::make_unique<RxLoop>("A1AAA");
    RxLoop b("B1BBB");
    ASSERT_NE(a->rx(), nullptr);
    ASSERT_NE(b.rx(), nullptr);
    sendq_ptr qa(sendq_create(a->loop), sendq_destroy), qb(sendq_create(b.loop), sendq_destroy);
    ASSERT_NE(qa, nullptr);
    ASSERT_NE(qb, nullptr);
    for (sendq *q : {qa.get(), qb.get()}) {
        sendq_install(q);
        relay_send_side_install(q);
    }
    mac_drain_exchange_end_stagger(qa.get(), "test", 1, 4000, 0);
    EXPECT_EQ(air_sends_held_until(a->loop), qa->exchange_end_hold_ms);
    EXPECT_EQ(air_sends_held_until(b.loop), 0u);
    relay_own_view own;
    ASSERT_TRUE(sendq_relay_own_of(b.loop, &own));

    relay_send_side_uninstall(qa.get());
    sendq_uninstall(qa.get());
    qa.reset();
    a.reset();
    ASSERT_NE(relay_engine_of(b.loop), nullptr);
    relay_engine_of(b.loop)->search.active = true;
    relay_engine_of(b.loop)->search.crc16 = 0x4242;
    ASSERT_TRUE(sendq_relay_own_of(b.loop, &own)) << "the other loop's engine still answers";
    EXPECT_TRUE(own.search_active);
    EXPECT_EQ(own.crc16, 0x4242) << "the view is b's own engine";
    mac_drain_exchange_end_stagger(qb.get(), "test", 2, 2000, 0);
    EXPECT_EQ(air_sends_held_until(b.loop), qb->exchange_end_hold_ms);

    relay_send_side_uninstall(qb.get());
    sendq_uninstall(qb.get());
    EXPECT_EQ(air_sends_held_until(b.loop), 0u);
    EXPECT_FALSE(sendq_relay_own_of(b.loop, &own));
    EXPECT_EQ(own.crc16, 0);
}

}  // namespace
