// Relay seek timing on a real loop and station database: a due seeking row waits one drawn slot
// (4 to 8 slots by the stations heard) before the sweep may send it, the wait pauses while a net
// holds the line, hearing the destination makes its rows due early and spends a ready wait, a full
// record table leaves rows alone, deferred rows draw by row (a CRC of 0 included), and the first
// frame of a transmission is told from the frames that follow it.
#include "daemon/relay/relay_seek.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/platform.h"
#include "daemon/air/pacing.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/relay/relay_station.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

struct RelaySeek : ::testing::Test {
    RelayStation a{"A1AAA"};
    TestNets net;
    uint64_t t0 = 0;
    const uint64_t cooldown = relay_seek_cooldown_period_ms();
    void SetUp() override {
        ASSERT_TRUE(a.ok);
        net->own_number = 3;
        nets_attach(a.st.loop, net.rec);
        t0 = platform_time_ms();
    }
    int64_t seek(const char *dest, uint16_t crc, int64_t tx_id = 0, int32_t status = 0) {
        return station_manager_relay_pending_seek(a.sm(), crc, dest, tx_id, int64_t(t0) + 9000000, status, false, 2, 0);
    }
    // A take as the sweep makes it once the row's cool-down is over.
    int take(uint64_t now, relay_pending_row *row) {
        return relay_seek_take_due(a.st.loop, now, cooldown, int64_t(now - cooldown), row);
    }
    // Ticks every 100 ms from `from` until a record became ready; the time it did, 0 if not by `until`.
    uint64_t tick_until_ready(uint64_t from, uint64_t until) {
        for (uint64_t t = from; t <= until; t += 100)
            if (relay_seek_stand_tick(a.st.loop, t)) return t;
        return 0;
    }
    void heard(int n) {
        for (int i = 0; i < n; i++) {
            char cs[16];
            std::snprintf(cs, sizeof cs, "K%dKK%c", i % 10, 'A' + i);
            station_manager_update(a.sm(), cs, nullptr, 4.0f, true);
        }
    }
};

TEST_F(RelaySeek, FirstFrameOfATransmission) {
    struct Case {
        const char *cs;
        uint64_t at;
        bool force, first;
    } cases[] = {
        {"B1BBB", 1000, false, true},   // first hearing
        {"B1BBB", 2362, false, false},  // 1362 ms later: the same transmission
        {"B1BBB", 3762, false, true},   // 1400 ms after that: a new one
        {"B1BBB", 3800, true, true},    // presence and net frames always start one
        {"C1CCC", 3900, false, true},
        {"", 4000, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relay_heard_tx_first(a.st.loop, c.cs, c.at, c.force), c.first) << c.cs << " at " << c.at;
}

TEST_F(RelaySeek, SeventeenthStationReplacesTheOneHeardLongestAgo) {
    for (int i = 0; i < 16; i++) {
        const std::string cs = "S" + std::to_string(i) + "AA";
        ASSERT_TRUE(relay_heard_tx_first(a.st.loop, cs.c_str(), 1000 + uint64_t(i) * 10, false));
    }
    ASSERT_FALSE(relay_heard_tx_first(a.st.loop, "S0AA", 1200, false)) << "S0AA is now the newest";
    ASSERT_TRUE(relay_heard_tx_first(a.st.loop, "X1XXX", 1300, false));
    EXPECT_TRUE(relay_heard_tx_first(a.st.loop, "S1AA", 1400, false))
        << "S1AA was replaced, so it is new again";
    EXPECT_FALSE(relay_heard_tx_first(a.st.loop, "S0AA", 1500, false));
}

TEST_F(RelaySeek, SlotsFollowTheStationsHeard) {
    struct Case {
        int heard;
        const char *slots;
    } cases[] = {{3, "slots=4"}, {6, "slots=6"}, {12, "slots=8"}};
    int so_far = 0;
    for (const Case &c : cases) {
        heard(c.heard);  // the same callsigns again plus new ones
        so_far = c.heard;
        LogSince log;
        const uint64_t wait = relay_seek_draw(a.st.loop, 256, 0x1234);
        EXPECT_TRUE(log.has({"slot_draw", "kind=floored", "tag=0x7273656b", "unit_ms=1500", "jitter_ms=375", c.slots}))
            << so_far << " heard\n" << log.dump();
        EXPECT_LT(wait, 8u * 1875u);
    }
}

TEST_F(RelaySeek, ADueRowWaitsOneDrawnSlotThenIsGiven) {
    const int64_t id = seek("D1DDD", 0x2468);
    const uint64_t due = t0 + cooldown + 1000;
    relay_pending_row row{};
    LogSince log;
    EXPECT_EQ(take(due, &row), RELAY_TAKE_HANDLED) << "the first time it is due it only gets its record";
    EXPECT_EQ(a.pending().size(), 1u) << "put back to wait";
    EXPECT_STREQ(a.eng().standdown[0].dest, "D1DDD");
    EXPECT_EQ(a.eng().standdown[0].count, 256u);
    EXPECT_EQ(take(due + 50, &row), RELAY_TAKE_NONE) << "its destination waits: skipped";
    const uint64_t ready = tick_until_ready(due + 100, due + 20000);
    ASSERT_NE(ready, 0u);
    EXPECT_TRUE(log.has({"relay_seek_redrawn", "dest=D1DDD", "crc16=0x2468"})) << log.dump();
    EXPECT_TRUE(log.has({"slot_draw", "entropy=0x1002468"}));
    ASSERT_EQ(take(ready, &row), RELAY_TAKE_SEND);
    EXPECT_EQ(row.id, id) << "put back under its own id";
    EXPECT_STREQ(row.dest_cs, "D1DDD");
    EXPECT_FALSE(a.eng().standdown[0].dest[0]) << "the ready record is spent";
    EXPECT_TRUE(a.pending().empty());
}

TEST_F(RelaySeek, ANetHoldingTheLinePausesTheWait) {
    seek("D1DDD", 0x1111);
    relay_standdown &d = a.eng().standdown[0];
    std::strcpy(d.dest, "D1DDD");
    d.crc16 = 0x1111;
    d.drawing = true;
    d.wait_ms = 2000;
    d.last_ms = 10000;
    net->roll_hold_until = 15001;  // the net's roll call holds the line
    for (uint64_t t = 10100; t <= 15000; t += 100) ASSERT_FALSE(relay_seek_stand_tick(a.st.loop, t));
    EXPECT_EQ(d.wait_ms, 2000u) << "2000 ms left after the 5000 ms hold";
    EXPECT_EQ(tick_until_ready(15100, 20000), 17000u);
    EXPECT_TRUE(d.ready);
}

TEST_F(RelaySeek, HearingTheDestinationMakesItsRowsDueEarly) {
    seek("D1DDD", 0x3333, 0, 2);
    relay_standdown &d = a.eng().standdown[0];
    std::strcpy(d.dest, "D1DDD");
    d.ready = true;
    relay_pending_row row{};
    EXPECT_EQ(relay_seek_take_due(a.st.loop, t0 + 1000, cooldown, 0, &row), RELAY_TAKE_NONE)
        << "not due by its cool-down nor by hearing";
    LogSince log;
    relay_seek_dest_heard(a.st.loop, "D1DDD", t0 + 1000);
    EXPECT_TRUE(log.has({"relay_due_dest_heard", "dest=D1DDD", "crc16=0x3333", "row=seek", "step=2", "direct_only=false"}))
        << log.dump();
    EXPECT_FALSE(d.dest[0]) << "the ready wait is spent";
    EXPECT_EQ(relay_seek_take_due(a.st.loop, t0 + 1100, cooldown, 0, &row), RELAY_TAKE_HANDLED)
        << "due by hearing: it draws a fresh wait";
    EXPECT_STREQ(a.eng().standdown[0].dest, "D1DDD");
    EXPECT_FALSE(a.eng().standdown[0].ready);
    relay_seek_dest_heard(a.st.loop, "A1AAA", t0 + 1200);
    relay_seek_dest_heard(a.st.loop, "D1DDD", t0 + 1300);
    EXPECT_EQ(log.count({"relay_due_dest_heard"}), 1) << "own callsign ignored, a row marked heard once";
}

TEST_F(RelaySeek, ARowWhoseOutboxRowIsGoneIsDropped) {
    const uint32_t tx = a.outbox_row("D1DDD", "gone");
    seek("D1DDD", 0x4444, tx);
    ASSERT_TRUE(station_manager_outbox_delete(a.sm(), tx));
    // outbox_delete drops the row's relay rows too: put one back as an older store would hold it.
    seek("D1DDD", 0x4444, tx);
    LogSince log;
    relay_pending_row row{};
    EXPECT_EQ(take(t0 + cooldown + 1000, &row), RELAY_TAKE_HANDLED);
    EXPECT_TRUE(log.has({"relay_dropped_row_deleted", "crc16=0x4444", "at=seek"})) << log.dump();
    EXPECT_TRUE(a.pending().empty());
    EXPECT_FALSE(a.eng().standdown[0].dest[0]) << "no record made for a dropped row";
}

TEST_F(RelaySeek, AFullRecordTableLeavesOtherRowsInTheStore) {
    const char *others[] = {"E1EEE", "F1FFF", "G1GGG", "H1HHH"};
    for (int i = 0; i < 4; i++) {
        std::strcpy(a.eng().standdown[i].dest, others[i]);
        a.eng().standdown[i].until = t0 + 900000;
    }
    const int64_t id = seek("D1DDD", 0x5555);
    relay_pending_row row{};
    EXPECT_EQ(take(t0 + cooldown + 1000, &row), RELAY_TAKE_NONE);
    ASSERT_EQ(a.pending().size(), 1u);
    EXPECT_EQ(a.query("SELECT id FROM relay_pending")[0], std::to_string(id)) << "not deleted and put back";
    // A ready record in the full table is still served.
    seek("H1HHH", 0x6666);
    a.eng().standdown[3].ready = true;
    EXPECT_EQ(take(t0 + cooldown + 1000, &row), RELAY_TAKE_SEND);
    EXPECT_STREQ(row.dest_cs, "H1HHH");
}

TEST_F(RelaySeek, DeferredRowsDrawByRowEvenWithACrcOfZero) {
    const uint32_t tx = a.outbox_row("D1DDD", "hi");
    station_manager_update(a.sm(), "D1DDD", nullptr, 4.0f, true);  // heard: the retry form takes it
    const int64_t id = station_manager_relay_pending_defer(a.sm(), 0, "V1VVV", "D1DDD", tx, int64_t(t0) + 9000000,
                                                           1, false, 2, 0);
    const uint64_t due = t0 + 2 * cooldown + 1000;
    relay_pending_row row{};
    LogSince log;
    EXPECT_EQ(relay_deferred_take_due(a.st.loop, due, cooldown, int64_t(due - cooldown), true, &row),
              RELAY_TAKE_NONE)
        << "its destination is heard: not a re-ask";
    EXPECT_EQ(relay_deferred_take_due(a.st.loop, due, cooldown, int64_t(due - cooldown), false, &row),
              RELAY_TAKE_HANDLED);
    const relay_deferred_draw &d = a.eng().deferred_draws[0];
    EXPECT_EQ(d.crc16, 0xFFFF);
    EXPECT_EQ(d.row_id, id);
    EXPECT_TRUE(log.has({"relay_deferred_redrawn", "dest=D1DDD", "crc16=0x0"})) << log.dump();
    EXPECT_EQ(relay_deferred_take_due(a.st.loop, due + 50, cooldown, int64_t(due - cooldown), false, &row),
              RELAY_TAKE_NONE)
        << "still drawing: left in the store";
    uint64_t ready = 0;
    for (uint64_t t = due + 100; t < due + 20000 && !ready; t += 100)
        if (relay_deferred_draw_tick(a.st.loop, t)) ready = t;
    ASSERT_NE(ready, 0u);
    ASSERT_EQ(relay_deferred_take_due(a.st.loop, ready, cooldown, int64_t(due - cooldown), false, &row),
              RELAY_TAKE_SEND);
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.crc16, 0);
    EXPECT_EQ(d.crc16, 0) << "the record is freed";
}

TEST_F(RelaySeek, ACarrierHeardMakesItsReceiptAskDue) {
    const uint32_t tx = a.outbox_row("D1DDD", "hi");
    station_manager_relay_pending_defer(a.sm(), 0x7777, "V1VVV", "D1DDD", tx, int64_t(t0) + 9000000, 0, false, 2, 0);
    LogSince log;
    relay_carrier_heard(a.st.loop, "V1VVV", t0 + 100);
    relay_carrier_heard(a.st.loop, "V1VVV", t0 + 200);
    EXPECT_EQ(log.count({"relay_receipt_ask_due", "relay=V1VVV", "dest=D1DDD", "crc16=0x7777"}), 1) << log.dump();
}

// A candidate that turned the search away for want of the addressee tells the requester by its
// presence once it hears the addressee, seconds after the search ended: the message set aside comes
// due then. A frame of the candidate just after the row was set aside (its presence for the decline,
// brought forward during the search) does not spend it; the row comes due once.
TEST_F(RelaySeek, ACandidateHeardSecondsAfterTheSearchEndedMakesTheMessageDue) {
    const uint32_t tx = a.outbox_row("D1DDD", "hi");
    seek("D1DDD", 0x4444, tx);
    LogSince log;
    relay_candidate_heard(a.st.loop, "V1VVV", t0 + 3000);
    EXPECT_EQ(log.count({"relay_due_candidate_heard"}), 0) << log.dump();
    relay_candidate_heard(a.st.loop, "V1VVV", t0 + 7000);
    EXPECT_EQ(log.count({"relay_due_candidate_heard", "candidate=V1VVV", "dest=D1DDD", "crc16=0x4444"}), 1)
        << log.dump();
    relay_candidate_heard(a.st.loop, "V1VVV", t0 + 30000);
    EXPECT_EQ(log.count({"relay_due_candidate_heard"}), 1) << "once";
}

// The empty search that set the message aside backed the pacing off (another station was heard
// within the two minutes before it); the candidate heard since, which makes the message due, opens
// the gate again, so the re-ask goes at its seek slot and not 15 s after the search. A frame of it
// that makes nothing due changes nothing.
TEST_F(RelaySeek, TheCandidateThatMakesTheMessageDueOpensThePacingGate) {
    const uint32_t tx = a.outbox_row("D1DDD", "hi");
    seek("D1DDD", 0x4444, tx);
    tx_pacing *p = air_pacing(a.st.loop);
    tx_pacing_note_contention(p, t0);
    relay_candidate_heard(a.st.loop, "V1VVV", t0 + 3000);
    EXPECT_FALSE(tx_pacing_gate_open(p, t0 + 3000)) << "nothing came due";
    LogSince log;
    relay_candidate_heard(a.st.loop, "V1VVV", t0 + 7000);
    ASSERT_EQ(log.count({"relay_due_candidate_heard", "candidate=V1VVV"}), 1) << log.dump();
    EXPECT_TRUE(tx_pacing_gate_open(p, t0 + 7000));
    EXPECT_TRUE(log.has({"tx_pace_success", "spacing_ms=0", "evidence=relay_candidate_heard"})) << log.dump();
}

}  // namespace
