// Parked retries: the stagger, the sweep's holds and the re-key after a lost acknowledgement, with
// a real transmitter and the MAC table routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "daemon/air/air_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/net_holds.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/mac/mac_route.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/loop/mac_word.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/stationdb/stations.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class TxRetryTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        // A receiver nobody feeds: the test sets what it has detected.
        receiver_config c{};
        c.sample_rate = 12000.0f;
        rx = receiver_create(&c);
        ASSERT_NE(rx, nullptr);
        event_loop_set_receiver(loop, rx);
    }
    void TearDown() override {
        if (rx) {
            event_loop_set_receiver(loop, nullptr);
            receiver_destroy(rx);
            rx = nullptr;
        }
        SendqTest::TearDown();
    }
    // The air sensed (a frame detected, waiting to be decoded) and an FM voice signal heard.
    void air(bool sense, bool voice) {
        rx->lanes[RX_LANE_BULK].pending.store(sense);
        rx->squelch_busy.store(voice);
    }
    // Another station's net chain heard on a lane until then (held for as net traffic).
    void chain_until(uint64_t until) {
        air_chain_facts f;
        f.net_traffic = true;
        air_chain_listen_on_presence(loop, 1, "K9XYZ", until, now(), f);
    }
    // The channel-busy book holds every announce lane until then; 0 frees them.
    void nav_until(uint64_t until) {
        for (int lane = 0; lane < 3; lane++) {
            if (until)
                nav_apply_announce(air_nav(loop), lane, until);
            else
                nav_release_announce(air_nav(loop), lane);
        }
    }
    void route(uint32_t event, void (*fill)(mac_facts *)) {
        mac_facts f{};
        f.event = event;
        if (fill) fill(&f);
        mac_input in{};
        sendq_route(loop, &f, &in);
    }
    // A directed short burst keyed, its answer window opened and lost: the retry is parked.
    int64_t park_after_lost_ack() {
        const int64_t id = submit("K1ABC", "hello K1ABC", 1, false);
        pump();
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
        route(MAC_EV_TICK, [](mac_facts *f) {
            f->burst_sent = 1;
            f->over_expects_arq = 1;
        });
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY));
        route(MAC_EV_TIMEOUT, [](mac_facts *f) {
            f->tx_is_shortburst = 1;
            f->retries_remaining = 1;
        });
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
        EXPECT_TRUE(air_outstanding(sq->loop)->retry_armed);
        return id;
    }
    static uint64_t now() { return platform_time_ms(); }

    receiver *rx = nullptr;
};

TEST_F(TxRetryTest, StaggerIsOneOfThreePitchSlotsPlusUnder450) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    x.active = 1;
    x.corr_id = 7;
    x.retries_left = 3;
    shortburst_plan plan{};
    ASSERT_EQ(shortburst_plan_burst(100, &plan), 0);
    struct row {
        uint8_t shortburst;
        uint32_t len, pitch;
    } rows[] = {
        {0, 602, 150 + 2 * 5984 + 1050},                          // 2 frames
        {0, 0, 150 + 5984 + 1050},                                // an empty payload counts one frame
        {0, 601 * 30, 150 + 10 * 5984 + 1050},                    // the lane cap
        {1, 100, uint32_t(plan.segment_count + 2) * 681 + 1050},  // the presence and opener go first
    };
    for (const row &r : rows) {
        x.shortburst = r.shortburst;
        x.body_len = r.len;
        EXPECT_EQ(tx_retry_pitch_ms(sq), r.pitch) << r.len;
        std::set<uint32_t> slots;
        for (uint32_t e = 0; e < 300; e++) {
            const uint32_t s = tx_retry_stagger_ms(sq, e * 977);
            EXPECT_LT(s % r.pitch, 450u);
            EXPECT_LT(s / r.pitch, 3u);
            slots.insert(s / r.pitch);
        }
        EXPECT_EQ(slots.size(), 3u);
        EXPECT_EQ(tx_retry_last_pitch_ms(), r.pitch);
    }
    x.active = 0;
}

// Two stations whose lines to each other met on the air both retry; their draws are independent,
// and from three slots would meet again one time in three. The crossing rule makes exactly one of
// them yield: it draws from the two slots half a pitch off the other's, so whatever the two draw
// (slots a pitch apart, plus under 450 ms) their retries start at least half a pitch less the
// jitter apart; its mean wait stays a pitch, as the other's, so a line nothing met waits no longer.
// Towards a station that does not make it yield, the draw is unchanged.
TEST_F(TxRetryTest, OfTwoStationsWhoseLinesCrossedTheOneThatYieldsDrawsBetweenTheOthersSlots) {
    tx_outstanding &x = *air_outstanding(sq->loop);
    x.active = 1;
    x.corr_id = 3;
    x.retries_left = 2;
    x.shortburst = 1;
    x.body_len = 40;
    uint8_t own[6], lower[6] = {}, higher[6] = {};
    ASSERT_TRUE(callsign_compress("N0CALL", own));
    // Addressees on either side of the rule, found among a few callsigns.
    bool have_lower = false, have_higher = false;
    for (const char *cs : {"N0BBB", "N0AAA", "K1ABC", "W2XYZ", "DL1ZZ", "G4ABC"}) {
        uint8_t p[6];
        ASSERT_TRUE(callsign_compress(cs, p));
        if (rts_crossing_we_yield(own, p) && !have_lower) std::memcpy(lower, p, 6), have_lower = true;
        if (!rts_crossing_we_yield(own, p) && !have_higher) std::memcpy(higher, p, 6), have_higher = true;
    }
    ASSERT_TRUE(have_lower && have_higher);
    const uint32_t pitch = tx_retry_pitch_ms(sq);
    std::vector<uint32_t> others, yielding;
    std::set<uint32_t> yield_slots;
    for (uint32_t e = 0; e < 400; e++) {
        std::memset(x.dest_packed, 0, 6);
        const uint32_t alone = tx_retry_stagger_ms(sq, e * 7919);
        std::memcpy(x.dest_packed, higher, 6);
        EXPECT_EQ(tx_retry_stagger_ms(sq, e * 7919), alone) << e;
        others.push_back(alone);
        std::memcpy(x.dest_packed, lower, 6);
        const uint32_t y = tx_retry_stagger_ms(sq, e * 7919 + 1);
        ASSERT_GE(y, pitch / 2) << e;
        EXPECT_LT((y - pitch / 2) % pitch, 450u) << e;
        yield_slots.insert((y - pitch / 2) / pitch);
        yielding.push_back(y);
    }
    EXPECT_EQ(yield_slots, (std::set<uint32_t>{0, 1}));
    // Every pair of draws, one from each side, starts apart.
    uint32_t closest = UINT32_MAX;
    for (uint32_t a : others)
        for (uint32_t b : yielding) closest = std::min(closest, a > b ? a - b : b - a);
    EXPECT_GE(closest, pitch / 2 - 450);
    // Both sides wait a pitch on the mean, within a few hundred ms (the jitter and the draw's spread).
    const auto mean = [](const std::vector<uint32_t> &v) {
        double sum = 0;
        for (uint32_t t : v) sum += t;
        return sum / double(v.size());
    };
    EXPECT_NEAR(mean(yielding), mean(others), 400.0);
    EXPECT_NEAR(mean(others), pitch + 225.0, 400.0);
    x.active = 0;
}

TEST_F(TxRetryTest, LostAckRetryIsStaggeredThenFiresAndKeysAgain) {
    const int64_t id = park_after_lost_ack();
    EXPECT_TRUE(ev_seen("tx_wait_reply_timeout_retry_parked", {{"to", "K1ABC"}}));
    const uint64_t first_seq = transmitter_last_submit_seq(tx);
    tx_retry_parked_sweep(sq, now());
    ASSERT_TRUE(ev_seen("tx_retry_staggered", {{"to", "K1ABC"}}));
    const uint64_t due = air_outstanding(sq->loop)->retry_ms;
    ASSERT_GE(due, 250u);
    // 250 ms ahead it waits; 150 ms ahead it is due.
    tx_retry_parked_sweep(sq, due - 250);
    EXPECT_FALSE(ev_seen("tx_retry_parked_fired", {}));
    EXPECT_EQ(air_outstanding(sq->loop)->retry_ms, due);
    tx_retry_parked_sweep(sq, due - 150);
    ASSERT_TRUE(ev_seen("tx_retry_parked_fired", {{"retries", "2"}, {"to", "K1ABC"}}));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_GT(transmitter_last_submit_seq(tx), first_seq);
    EXPECT_EQ(sq->exchange_burst_seq, transmitter_last_submit_seq(tx));
    EXPECT_FALSE(air_outstanding(sq->loop)->retry_armed);
    EXPECT_EQ(row_state(id), OUTBOX_AIRING);
}

// While a retry waits for its slot nothing is owed an answer: a presence beacon keyed meanwhile
// ends back in IDLE with the retry still parked at its slot, not in a reply wait whose timeout
// parks the retry again with a fresh stagger (5 to 17 s more before the message goes again). The
// retry itself, once keyed, waits for its answer as before.
TEST_F(TxRetryTest, ABeaconKeyedWhileARetryWaitsOpensNoReplyWait) {
    park_after_lost_ack();
    tx_retry_parked_sweep(sq, now());
    ASSERT_TRUE(ev_seen("tx_retry_staggered", {{"to", "K1ABC"}}));
    const uint64_t due = air_outstanding(sq->loop)->retry_ms;
    el_mac_state_set(loop, MAC_STATE_TX_TRANSMISSION, "TICK", "EMIT_PRESENCE_BEACON");
    const air_burst_result r = sendq_burst_done(loop, sq, 1u | (uint64_t(1 + TX_KIND_BEACON) << 8));
    ASSERT_TRUE(r.end_of_air);
    mac_facts f = r.end_tick;
    mac_input none{};
    none.time_ms = now();
    sendq_route(loop, &f, &none);
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(air_outstanding(sq->loop)->retry_armed);
    EXPECT_EQ(air_outstanding(sq->loop)->retry_ms, due) << "the retry keeps its slot";
    tx_retry_parked_sweep(sq, due);
    ASSERT_TRUE(ev_seen("tx_retry_parked_fired", {{"retries", "2"}, {"to", "K1ABC"}}));
    const air_burst_result k = sendq_burst_done(loop, sq, 1u | (uint64_t(1 + TX_KIND_REKEY) << 8));
    EXPECT_TRUE(k.end_tick.over_expects_arq) << "the retry keyed waits for its answer";
}

TEST_F(TxRetryTest, HoldsMoveTheRetryAndLogOncePerHold) {
    park_after_lost_ack();
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    // Inhibited: held, logged once however often the sweep runs.
    set_inhibit(true);
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_EQ(log_events_named("tx_retry_inhibit_hold").size(), 1u);
    set_inhibit(false);
    // Chain listen: due at its end plus a stagger.
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    const uint64_t chain_end = now() + 3000;
    chain_until(chain_end);
    ASSERT_EQ(air_chain_listen_release(loop), chain_end);
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_retry_chain_listen", {{"to", "K1ABC"}}));
    EXPECT_GE(air_outstanding(sq->loop)->retry_ms, chain_end);
    // The exchange-end hold more than 200 ms ahead: the retry waits for exactly it.
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    const uint64_t t = air_outstanding(sq->loop)->retry_ms;
    sq->exchange_end_hold_ms = t + 1000;
    tx_retry_parked_sweep(sq, t);
    EXPECT_TRUE(ev_seen("tx_retry_exchange_end_hold", {{"to", "K1ABC"}, {"hold_ms", "1000"}}));
    EXPECT_EQ(air_outstanding(sq->loop)->retry_ms, sq->exchange_end_hold_ms);
    EXPECT_FALSE(ev_seen("tx_retry_parked_fired", {}));
    tx_retry_parked_sweep(sq, t + 1000);
    EXPECT_TRUE(ev_seen("tx_retry_parked_fired", {}));
}

// A roll call of the station's net holds the retry until the roll's end plus a stagger: net
// control keying its own traffic in its members' check-in slots cost it their check-ins.
TEST_F(TxRetryTest, ARollCallHoldsTheRetryUntilItsEnd) {
    park_after_lost_ack();
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    const uint64_t roll_end = now() + 6000;
    air_set_net_roll_hold(loop, roll_end);
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_retry_roll_hold", {{"to", "K1ABC"}}));
    EXPECT_GE(air_outstanding(sq->loop)->retry_ms, roll_end);
    EXPECT_FALSE(ev_seen("tx_retry_parked_fired", {}));
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_retry_parked_fired", {}));
}

TEST_F(TxRetryTest, NoRetryLeftGivesTheExchangeUpAndFailsItsRow) {
    const int64_t id = park_after_lost_ack();
    air_outstanding(sq->loop)->retries_left = 0;
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_exchange_given_up", {{"why", "retries_spent"}, {"to", "K1ABC"}}));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    EXPECT_EQ(row_state(id), OUTBOX_FAILED);
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
}

TEST_F(TxRetryTest, TheLoopTickRunsTheSweep) {
    park_after_lost_ack();
    log_events_clear();
    mac_tick_at(loop, now());
    EXPECT_TRUE(ev_seen("tx_retry_staggered", {{"to", "K1ABC"}}));
}

// Transmitting blocked after the data aired: the exchange parks with the inhibit-restart mark and,
// once the station may send again, asks with a QSL probe whether the addressee has the message.
TEST_F(TxRetryTest, AnExchangeParkedByTheInhibitAfterItsDataAiredRestartsWithAQslProbe) {
    submit("K1ABC", "hello K1ABC", 1, false);
    pump();
    air_ready_burst();
    pump();
    ASSERT_TRUE(air_outstanding(sq->loop)->active);
    set_inhibit(true);
    EXPECT_EQ(do_tx_qsl_probe(sq), uint32_t(MAC_STATE_IDLE));
    ASSERT_TRUE(ev_seen("tx_inhibit_parks_exchange", {{"why", "qsl_probe"}, {"to", "K1ABC"}}));
    EXPECT_TRUE(air_outstanding(sq->loop)->retry_armed);
    EXPECT_TRUE(air_outstanding(sq->loop)->inhibit_restart);
    EXPECT_TRUE(air_outstanding(sq->loop)->inhibit_restart_qsl);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    tx_retry_parked_sweep(sq, now());  // the stagger is drawn
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());  // still inhibited: held
    EXPECT_FALSE(ev_seen("tx_inhibit_restart_qsl", {}));
    set_inhibit(false);
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_inhibit_restart_qsl", {{"to", "K1ABC"}}));
    EXPECT_TRUE(ev_seen("tx_wait_reply_qsl_probe", {{"to", "K1ABC"}}));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY));
    EXPECT_FALSE(air_outstanding(sq->loop)->inhibit_restart);
    EXPECT_FALSE(ev_seen("tx_retry_parked_fired", {}));  // no retry spent on the hold
}

// Blocked before anything aired: the restart goes on to key the data again.
TEST_F(TxRetryTest, AnExchangeParkedBeforeItsDataAiredKeysItAgain) {
    park_after_lost_ack();
    set_inhibit(true);
    EXPECT_EQ(sendq_inhibit_park(sq, "hold_begins", false), uint32_t(MAC_STATE_IDLE));
    EXPECT_FALSE(air_outstanding(sq->loop)->inhibit_restart_qsl);
    set_inhibit(false);
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_inhibit_restart", {{"ask", "false"}, {"to", "K1ABC"}}));
    EXPECT_TRUE(ev_seen("tx_retry_parked_fired", {{"to", "K1ABC"}}));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
}

// Due with the air sensed busy or an FM voice signal heard: held a stagger, logged each time.
TEST_F(TxRetryTest, AirSenseAndFmVoiceHoldTheRetry) {
    struct row {
        const char *event;
        bool sense, voice;
    } rows[] = {{"tx_retry_air_sense_hold", true, false}, {"tx_retry_fm_voice_hold", false, true}};
    park_after_lost_ack();
    for (const row &r : rows) {
        air(r.sense, r.voice);
        air_record_of(sq->loop)->sense.last_ms = 0;  // the air sensed before lingers for a moment
        tx_retry_parked_sweep(sq, now());
        advance_ms(air_outstanding(sq->loop)->retry_ms > now() ? air_outstanding(sq->loop)->retry_ms - now()
                                                              : 0);
        log_events_clear();
        tx_retry_parked_sweep(sq, now());
        EXPECT_TRUE(ev_seen(r.event, {{"to", "K1ABC"}})) << r.event;
        EXPECT_GT(air_outstanding(sq->loop)->retry_ms, now()) << r.event;
        EXPECT_TRUE(air_outstanding(sq->loop)->retry_armed) << r.event;
    }
    air(false, false);
    air_record_of(sq->loop)->sense.last_ms = 0;
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_retry_parked_fired", {{"to", "K1ABC"}}));
}

// The exchange's announce lane holds the retry while another station's frame chain is open on it
// (until the chain lapses, 1362 ms after its last frame) or while its channel-busy book holds it
// (until the hold's end plus the stagger); another lane's chain does not hold it.
struct lane_hold_row {
    const char *name;
    bool chain, other_lane, nav;
    bool held;
};
const lane_hold_row k_lane_holds[] = {
    {"chain_on_the_lane", true, false, false, true},
    {"chain_on_another_lane", true, true, false, false},
    {"channel_busy_hold", false, false, true, true},
};

class TxRetryLaneHold : public TxRetryTest, public ::testing::WithParamInterface<lane_hold_row> {};

TEST_P(TxRetryLaneHold, TheExchangesLaneHoldsTheRetryWhileAChainOrAHoldIsOnIt) {
    const lane_hold_row &r = GetParam();
    park_after_lost_ack();
    const int32_t lane = air_outstanding(sq->loop)->lane;  // 1..3: ANNOUNCE_0..2
    ASSERT_GE(lane, 1);
    ASSERT_LE(lane, 3);
    tx_retry_parked_sweep(sq, now());  // the stagger is drawn
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    if (r.chain) {
        RxFrameOpts o{};
        o.lane = r.other_lane ? 1 + lane % 3 : lane;
        rx_deliver(loop, rx_beacon("K9XYZ"), o);
    }
    const uint64_t nav_end = r.nav ? now() + 4000 : 0;
    nav_until(nav_end);
    log_events_clear();
    tx_retry_parked_sweep(sq, now());
    EXPECT_EQ(ev_seen("tx_retry_lane_busy", {{"lane", std::to_string(lane - 1)}}), r.held)
        << ev_last("tx_retry_lane_busy");
    EXPECT_EQ(ev_count("tx_retry_parked_fired"), r.held ? 0u : 1u);
    if (r.held && r.nav) {
        EXPECT_GE(air_outstanding(sq->loop)->retry_ms, nav_end) << "not before the hold ends";
    }
    if (r.held) {
        // The chain lapses (the loop's tick) and the hold ends: the retry fires when due.
        nav_until(0);
        for (int i = 0; i < 10 && ev_count("tx_retry_parked_fired") == 0; i++) {
            advance_ms(air_outstanding(sq->loop)->retry_ms > now() ? air_outstanding(sq->loop)->retry_ms - now()
                                                                  : 100);
            mac_tick_at(loop, now());
            tx_retry_parked_sweep(sq, now());
        }
        EXPECT_TRUE(ev_seen("tx_retry_parked_fired", {{"to", "K1ABC"}})) << ev_last("tx_retry_lane_busy");
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, TxRetryLaneHold, ::testing::ValuesIn(k_lane_holds),
                         [](const ::testing::TestParamInfo<lane_hold_row> &i) { return std::string(i.param.name); });

// A line's third try is refused at its keyup (the air was taken) and the line goes back to the
// head of the queue; its next exchange keys it again. The two tries aired before still count: with
// a helper heard meanwhile, the try keyed again is the last before the relay request, not the first
// of two more; with nobody heard the new exchange keeps its own retries as before.
class TxRetryPutBack : public TxRetryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TxRetryPutBack, ATryPutBackUnairedKeepsTheTriesAiredBeforeItForTheCut) {
    const bool helper = GetParam();
    const tx_outstanding &x = *air_outstanding(sq->loop);
    const int64_t id = submit("K1ABC", "hello K1ABC", 1, false);
    pump();
    for (int aired = 0; aired < 2; aired++) {
        ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
        route(MAC_EV_TICK, [](mac_facts *f) {
            f->burst_sent = 1;
            f->over_expects_arq = 1;
        });
        mac_tick_wait_reply_timeout(loop, now());
        ASSERT_TRUE(x.retry_armed);
        tx_retry_parked_sweep(sq, now());
        advance_ms(x.retry_ms - now());
        tx_retry_parked_sweep(sq, now());
    }
    ASSERT_TRUE(ev_seen("tx_retry_parked_fired", {{"retries", "1"}, {"to", "K1ABC"}}));
    ASSERT_NE(sq->airing_seq, 0u);
    EXPECT_STREQ(sendq_tx_unwind_unaired(sq, sq->airing_seq, false, false, 0, "the air was taken"),
                 "requeued");
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    ASSERT_FALSE(x.active);
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    if (helper) station_manager_update(sm, "K2HLP", nullptr, 6.0f, true);
    run_pass();
    ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION))
        << ev_last("send_queue_decision");
    ASSERT_TRUE(x.active);
    route(MAC_EV_TICK, [](mac_facts *f) {
        f->burst_sent = 1;
        f->over_expects_arq = 1;
    });
    mac_tick_wait_reply_timeout(loop, now());
    if (helper) {
        EXPECT_TRUE(ev_seen("tx_retries_cut_unheard", {{"to", "K1ABC"}, {"tries", "3"}, {"retries", "0"}}));
        EXPECT_TRUE(ev_seen("mac_decision", {{"action", "RELAY_ESCALATE"}})) << ev_last("mac_decision");
        EXPECT_FALSE(x.active);
    } else {
        EXPECT_EQ(ev_count("tx_retries_cut_unheard"), 0u);
        EXPECT_TRUE(x.retry_armed);
        EXPECT_EQ(x.retries_left, 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Heard, TxRetryPutBack, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "a_helper" : "nobody");
                         });

// An idle exchange that nothing moves on is re-armed after 5 s; a burst still pending is progress.
TEST_F(TxRetryTest, AnOrphanedExchangeIsReparkedAfterFiveSeconds) {
    park_after_lost_ack();
    air_ready_burst();             // nothing left to send
    air_outstanding(sq->loop)->retry_armed = 0;  // and its retry lost
    tx_retry_parked_sweep(sq, now());
    advance_ms(4000);
    tx_retry_parked_sweep(sq, now());
    EXPECT_FALSE(air_outstanding(sq->loop)->retry_armed);
    advance_ms(1001);
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_outstanding_orphan_reparked", {{"to", "K1ABC"}, {"retries", "3"}}));
    EXPECT_TRUE(air_outstanding(sq->loop)->retry_armed);
    EXPECT_EQ(air_outstanding(sq->loop)->retry_ms, 0u);
}

// The held-mail role took the row: the retry is withdrawn and the exchange ends.
TEST_F(TxRetryTest, ARetryOfMailTheHeldMailRoleHoldsIsWithdrawn) {
    const int64_t id = park_after_lost_ack();
    const tx_retry_facts held{.row_held = true};
    tx_retry_parked_sweep(sq, now(), held);
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now(), held);
    EXPECT_TRUE(ev_seen("relay_rekey_withdrawn_held", {{"tx_id", std::to_string(id)}}));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    EXPECT_FALSE(ev_seen("tx_retry_parked_fired", {}));
}

}  // namespace

