// Repairs of the own exchange: held DNAKs and their age limit, stale-round DNAKs, the rung floor's
// one retry, and the QSL probe's wait, with a real transmitter and station database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/mac_input.h"
#include "daemon/tx/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class TxRepairTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter(true));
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
        sq->loop->outstanding.retry_armed = 1;
        sq->loop->outstanding.retry_ms = now();
        loop->mac_state.store(MAC_STATE_IDLE);
        tx_retry_parked_sweep(sq, now());
        EXPECT_EQ(ev_count(r.event), 1u) << r.age_ms;
        if (r.age_ms >= TX_DNAK_HOLD_MAX_MS) {
            EXPECT_TRUE(ev_seen("darq_dnak_hold_dropped", {{"why", "too_old"}}));
            EXPECT_EQ(tx_repair_hold_check(sq, now()), 0);
        } else {
            EXPECT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "bulk"}, {"missing", "0x6"}}));
            EXPECT_EQ(loop->mac_state.load(), uint32_t(MAC_STATE_TX_TRANSMISSION));
        }
        sendq_exchange_clear(sq);
    }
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
    EXPECT_FALSE(sq->loop->outstanding.active);
}

TEST_F(TxRepairTest, RungFloorIsLiftedOnceThenDeferred) {
    open_exchange(3000, 0);
    EXPECT_EQ(dnak(0x1, 1), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_EQ(ev_count("darq_floor_retry_once"), 1u);
    EXPECT_TRUE(ev_seen("darq_selective_retx_keyed", {{"mode", "bulk"}}));
    EXPECT_EQ(dnak(0x1, 2), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(ev_count("darq_floor_retry_once"), 1u);
    EXPECT_TRUE(ev_seen("darq_retx_floor_defer", {{"mode", "bulk"}, {"missing", "0x1"}}));
    EXPECT_TRUE(ev_seen("darq_bulk_floor_relay", {{"from", "K1ABC"}}));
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
            sq->loop->outstanding.crc16 = crc;
            const uint64_t t = now();
            ASSERT_EQ(do_tx_qsl_probe(sq), uint32_t(MAC_STATE_WAIT_REPLY));
            const uint64_t draw = sq->loop->outstanding.reply_deadline_ms - t - 8000;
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

}  // namespace
