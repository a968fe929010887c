// Repairs of the own exchange: held DNAKs and their age limit, stale-round DNAKs, repairs at the
// rung floor while the addressee answers, and the QSL probe's wait, with a real transmitter and
// station database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/tx_kind.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/air/outstanding.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class TxRepairTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
    }
    static uint64_t now() { return platform_time_ms(); }
    // An exchange of a bulk (or short burst) of len bytes to K1ABC at the rung, as the begin step opens it.
    void open_exchange(uint32_t len, int32_t rung, bool shortburst = false) {
        tx_begin_record rec{};
        text_copy(rec.addressee, sizeof rec.addressee, "K1ABC");
        callsign_compress("K1ABC", rec.addressee_packed);
        rec.crc = 0x5A5A;
        rec.corr_id = 77;
        rec.lane = 1;
        rec.rate = rung;
        rec.shortburst = shortburst;
        rec.envelope = static_cast<uint8_t *>(std::malloc(len));
        for (uint32_t i = 0; i < len; i++) rec.envelope[i] = uint8_t(i * 7 + 3);
        rec.envelope_len = len;
        sendq_exchange_begin(sq, &rec);
    }
    uint32_t dnak(uint64_t missing, uint8_t round) {
        mac_input in{};
        in.time_ms = now();
        return do_dnak_repair(sq, true, missing, round, &in, now(), 0, 0, TX_SENSE_SEND);
    }

};

TEST_F(TxRepairTest, HeldDnakIsRepairedBySweepUnlessTooOld) {
    struct row {
        uint64_t age_ms;
        const char *event;
    } rows[] = {{1000, "darq_dnak_hold_repair"}, {TX_DNAK_HOLD_MAX_MS, "darq_dnak_hold_dropped"}};
    for (const row &r : rows) {
        log_events_clear();
        open_exchange(3000, 2);
        tx_repair_hold_record(sq, true, 0x6, 1, now(), 0);
        EXPECT_EQ(tx_repair_hold_check(sq, now()), 1);
        advance_ms(r.age_ms);
        air_outstanding(sq->loop)->retry_armed = 1;
        air_outstanding(sq->loop)->retry_ms = now();
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
        tx_retry_parked_sweep(sq, now());
        EXPECT_EQ(ev_count(r.event), 1u) << r.age_ms;
        if (r.age_ms >= TX_DNAK_HOLD_MAX_MS) {
            EXPECT_TRUE(ev_seen("darq_dnak_hold_dropped", {{"why", "too_old"}}));
            EXPECT_EQ(tx_repair_hold_check(sq, now()), 0);
        } else {
            EXPECT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "bulk"}, {"missing", "0x6"}}));
            EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
        }
        sendq_exchange_clear(sq);
    }
}

// A short burst's repair resends the missing segments under the CRC of those bytes (the receiver
// checks them before merging); its acknowledgement echoes that CRC and is taken as ours.
TEST_F(TxRepairTest, AShortBurstRepairIsAcknowledgedUnderItsOwnCrc) {
    open_exchange(49, 0, true);
    mac_input in{};
    in.time_ms = now();
    EXPECT_EQ(do_dnak_repair(sq, false, 0x11, 0, &in, now(), 0, 0, TX_SENSE_SEND), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "sb"}, {"missing", "0x11"}}));
    const tx_outstanding &x = (*air_outstanding(loop));
    tx_shortburst repair{};
    bulk_segment segs[SHORTBURST_MAX_ITEMS];
    uint32_t count = 0;
    const tx_sender me{.callsign = "N0CALL", .token = "FN42", .operator_present = 1};
    ASSERT_EQ(tx_transmission_build_shortburst_retransmit(&repair, &me, "K1ABC", x.envelope, x.envelope_len, nullptr,
                                                          0, 0x11, nullptr, segs, &count),
              0);
    EXPECT_NE(repair.crc, x.crc16);
    EXPECT_TRUE(tx_outstanding_ack_echo_ours(&x, repair.crc));
    EXPECT_TRUE(tx_outstanding_ack_echo_ours(&x, x.crc16));
    sendq_exchange_clear(sq);
}

TEST_F(TxRepairTest, StaleRoundIsRepairedWholeOnceThenEscalates) {
    open_exchange(3000, 2);
    ASSERT_EQ(dnak(0x2, 1), uint32_t(MAC_STATE_TX_TRANSMISSION));
    ASSERT_EQ(dnak(0x1, 2), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_EQ(sq->repair.retx.retx_count, 2);
    // A DNAK about round 1 after our second round: the whole message again, the count kept.
    EXPECT_EQ(dnak(0x1, 1), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(ev_seen("darq_retx_repeat_stale_round", {{"their_round", "1"}, {"our_rounds", "2"}}));
    EXPECT_EQ(sq->repair.retx.retx_count, 2);
    EXPECT_EQ(dnak(0x1, 1), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(ev_seen("darq_retx_repeat_exhausted_relay", {{"to", "K1ABC"}}));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
}

// At the floor rung the addressee's answers keep the repair going: each DNAK is repaired again at
// the floor rate while the rounds gain within five, and only rounds that stop gaining turn to a
// relay search.
TEST_F(TxRepairTest, RungFloorIsRepairedWhileTheAddresseeAnswersAndGains) {
    open_exchange(3000, 0);
    struct step {
        uint64_t missing;
        uint32_t state;
        const char *stalls;  // of the floor repair logged, null for none
    } steps[] = {
        {0x3, MAC_STATE_TX_TRANSMISSION, nullptr},  // the floor's first lift
        {0x3, MAC_STATE_TX_TRANSMISSION, "1"},
        {0x1, MAC_STATE_TX_TRANSMISSION, "0"},  // one frame fewer: the count starts again
        {0x1, MAC_STATE_TX_TRANSMISSION, "1"},
        {0x1, MAC_STATE_TX_TRANSMISSION, "2"},
        {0x1, MAC_STATE_TX_TRANSMISSION, "3"},
        {0x1, MAC_STATE_TX_TRANSMISSION, "4"},
        {0x1, MAC_STATE_IDLE, nullptr},  // five rounds without a gain: a relay is sought
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        log_events_clear();
        EXPECT_EQ(dnak(steps[i].missing, uint8_t(i + 1)), steps[i].state);
        if (steps[i].stalls) {
            EXPECT_TRUE(ev_seen("darq_floor_repair_again", {{"mode", "bulk"}, {"stalls", steps[i].stalls}}));
        }
        if (steps[i].state == MAC_STATE_TX_TRANSMISSION) {
            EXPECT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "bulk"}}));
            EXPECT_EQ(ev_count("darq_bulk_floor_relay"), 0u);
        }
    }
    EXPECT_TRUE(ev_seen("darq_retx_floor_defer", {{"mode", "bulk"}, {"missing", "0x1"}}));
    EXPECT_TRUE(ev_seen("darq_bulk_floor_relay", {{"from", "K1ABC"}}));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
}

TEST_F(TxRepairTest, QslProbeWaitGrowsWithTheStationsHeard) {
    struct row {
        int stations;
        uint32_t range_ms;
        const char *slots;
    } rows[] = {{2, 600, "2"}, {9, 1500, "5"}};
    const int level = log_get_level(LOG_SINK_PUBLISH);
    log_set_level(LOG_SINK_PUBLISH, LOG_DEBUG);
    int made = 0;
    for (const row &r : rows) {
        for (; made < r.stations; made++) {
            char call[16];
            std::snprintf(call, sizeof call, "W%dQRP", made);
            ASSERT_NE(station_manager_update(sm, call, nullptr, 3.0f, true), nullptr);
        }
        uint32_t widest = 0;
        for (uint16_t crc = 1; crc <= 40; crc++) {
            log_events_clear();
            open_exchange(100, 0, true);
            air_outstanding(sq->loop)->crc16 = crc;
            const uint64_t t = now();
            ASSERT_EQ(do_tx_qsl_probe(sq), uint32_t(MAC_STATE_WAIT_REPLY));
            const uint64_t draw = air_outstanding(sq->loop)->reply_deadline_ms - t - 8000;
            EXPECT_LT(draw, r.range_ms);
            widest = std::max<uint32_t>(widest, uint32_t(draw));
            EXPECT_TRUE(ev_seen("slot_draw", {{"slots", r.slots}, {"unit_ms", "300"}}));
            EXPECT_TRUE(ev_seen("tx_wait_reply_qsl_probe", {{"to", "K1ABC"}}));
            EXPECT_TRUE(sq->repair.qsl_probe_sent);
        }
        EXPECT_GT(widest, r.range_ms / 2);
    }
    log_set_level(LOG_SINK_PUBLISH, level);
}

// A bulk exchange whose reply wait runs out asks once whether the addressee has the message; the
// probe's own wait is what the loop's tick then times out. A probe already made (QSL or
// repair-lapse) leaves the time-out to the relay search.
TEST_F(TxRepairTest, ReplyWaitTimeOutSendsOneQslProbe) {
    struct row {
        const char *name;
        bool lapse_probe_sent;  // a repair-lapse probe went out before the wait ran out
        bool acked;             // the addressee answers the probe
    } rows[] = {{"answered", false, true}, {"unanswered", false, false}, {"lapse_probe_made", true, false}};
    for (const row &r : rows) {
        // A fresh transmitter for each row: nothing of the last row's probe waits in it.
        event_loop_set_transmitter(loop, nullptr);
        transmitter_destroy(tx);
        ASSERT_TRUE(attach_transmitter());
        // The loop's emitters key the probe into the same transmitter.
        el_transmitter_ops ops{};
        ops.tx_pending = transmitter_tx_pending;
        ops.submit = transmitter_submit;
        ops.last_submit_seq = transmitter_last_submit_seq;
        event_loop_set_transmitter_ops(loop, &ops);
        air_inhibit_set_phase(loop, 0);  // the operator lifted the inhibit
        log_events_clear();
        open_exchange(3000, 2);
        sq->repair.probe_sent = r.lapse_probe_sent;
        event_loop_swap_mac_state(loop, MAC_STATE_WAIT_REPLY);
        ASSERT_EQ(mac_exec(sq, MAC_ACT_START_REPLY_WINDOW, MAC_STATE_WAIT_REPLY, nullptr, nullptr),
                  uint32_t(MAC_STATE_WAIT_REPLY));
        advance_ms(4900);
        mac_tick_at(loop, now());
        EXPECT_EQ(ev_count("tx_wait_reply_qsl_probe"), 0u) << r.name;
        advance_ms(200);
        mac_tick_at(loop, now());
        if (r.lapse_probe_sent) {
            EXPECT_EQ(ev_count("tx_wait_reply_qsl_probe"), 0u) << r.name;
            EXPECT_NE(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY)) << r.name;
            sendq_exchange_clear(sq);
            event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
            continue;
        }
        ASSERT_TRUE(ev_seen("tx_wait_reply_qsl_probe", {{"to", "K1ABC"}, {"corr_id", "77"}})) << r.name;
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY)) << r.name;
        EXPECT_EQ(air_outstanding(sq->loop)->queued_kind, TX_KIND_QSL_PROBE) << r.name;
        EXPECT_TRUE(ev_seen("tx_qsl_probe", {{"to", "K1ABC"}, {"kind", "terminal"}, {"crc16", "0x5a5a"}})) << r.name;
        EXPECT_TRUE(transmitter_tx_pending(tx)) << r.name;
        // The probe's wait (8000 ms and the slot draw) holds: the next ticks do not time it out.
        EXPECT_GE(air_outstanding(sq->loop)->deadline_ms, now() + 8000) << r.name;
        mac_tick_at(loop, now() + 1);
        EXPECT_EQ(ev_count("tx_wait_reply_qsl_probe"), 1u) << r.name;
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY)) << r.name;
        if (r.acked) {
            mac_facts f{};
            f.event = MAC_EV_RX_BULK_ACK;
            f.for_us = 1;
            f.ack_matches_our_transmission = 1;
            mac_input in{};
            in.time_ms = now();
            sendq_route(loop, &f, &in);
            EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE)) << r.name;
            EXPECT_TRUE(ev_seen("tx_bulk_ack_delivered", {{"from", "K1ABC"}, {"corr_id", "77"}})) << r.name;
            EXPECT_FALSE(air_outstanding(sq->loop)->active) << r.name;
            continue;
        }
        // Unanswered: its wait runs out and no second probe goes.
        advance_ms(air_outstanding(sq->loop)->deadline_ms - now() + 1);
        mac_tick_at(loop, now());
        EXPECT_EQ(ev_count("tx_wait_reply_qsl_probe"), 1u) << r.name;
        EXPECT_NE(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY)) << r.name;
        sendq_exchange_clear(sq);
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    }
}

}  // namespace

// An addressee that missed a short burst's repair names the same frame of the whole burst again,
// while the reply window is open or just after it timed out: that frame is sent again, not the
// whole line. A mask over the repair's own segments is still read over them.
TEST_F(TxRepairTest, AShortBurstDnakAfterAMissedRepairResendsTheFramesItNames) {
    struct row {
        uint32_t state;  // the MAC state when the second DNAK is heard
        uint64_t second;
        const char *row_id;
    } rows[] = {{MAC_STATE_WAIT_REPLY, 0x8, "ZVR-45"},
                {MAC_STATE_IDLE, 0x8, "ZVR-13"},
                {MAC_STATE_WAIT_REPLY, 0x1, "ZVR-45"}};
    for (const row &r : rows) {
        log_events_clear();
        open_exchange(49, 0, true);
        mac_input in{};
        in.time_ms = now();
        ASSERT_EQ(do_dnak_repair(sq, false, 0x8, 0, &in, now(), 0, 0, TX_SENSE_NONE),
                  uint32_t(MAC_STATE_TX_TRANSMISSION));
        ASSERT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "sb"}, {"missing", "0x8"}, {"frames", "1"}}));
        const bulk_segment repaired = sq->repair.retx.segs[0];
        advance_ms(5000);
        event_loop_swap_mac_state(loop, r.state);
        mac_facts f{};
        f.event = MAC_EV_RX_BULK_DNAK;
        f.ack_matches_our_transmission = 1;
        f.dnak_is_shortburst = 1;
        f.dnak_missing = r.second;
        f.tx_is_shortburst = 1;
        f.retries_remaining = 1;
        uint32_t next = 0, row_id = 0;
        const uint32_t act = mac_sm_decide(r.state, &f, &next, &row_id);
        EXPECT_EQ("ZVR-" + std::to_string(row_id), r.row_id);
        in.time_ms = now();
        log_events_clear();
        EXPECT_EQ(mac_exec(sq, act, next, &f, &in), uint32_t(MAC_STATE_TX_TRANSMISSION)) << r.row_id;
        EXPECT_EQ(ev_count("darq_sb_dnak_whole_resend"), 0u) << r.row_id << " " << r.second;
        EXPECT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "sb"}, {"frames", "1"}})) << r.row_id;
        // Either mask names the one segment the first repair carried.
        ASSERT_EQ(sq->repair.retx.seg_count, 1u);
        EXPECT_EQ(sq->repair.retx.segs[0].offset, repaired.offset);
        EXPECT_EQ(sq->repair.retx.segs[0].len, repaired.len);
        sendq_exchange_clear(sq);
    }
}
