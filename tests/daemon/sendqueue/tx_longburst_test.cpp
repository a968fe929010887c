// The own long-burst series with a real event loop (dispatched by the test), a real transmitter
// whose audio-thread calls the test makes, the MAC table routing and a station database on a file:
// a directed series asked for, granted and acknowledged chunk by chunk, a broadcast series aired
// chunk after chunk by the tick, and the executor's series actions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/tx_kind.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_longburst.h"
#include "daemon/sendqueue/tx_repair.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_fzevra.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

constexpr const char *k_broadcast = "0CQCQCQ";

class TxLongburstTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
    }
    uint32_t mac() { return event_loop_mac_state(loop); }
    const tx_longburst &series() { return (*air_longburst(loop)); }
    const tx_outstanding &exchange() { return (*air_outstanding(loop)); }

    void route(uint32_t event, const mac_facts &f, mac_input *in = nullptr) {
        mac_facts facts = f;
        facts.event = event;
        mac_input none{};
        sendq_route(loop, &facts, in ? in : &none);
    }
    // Plays the ready burst and hands the loop the transmitter's end of burst, as the loop does.
    void air_and_settle() {
        air_ready_burst();
        loop_message msg;
        for (int i = 0; i < 2000; i++) {
            if (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 1) != 0) continue;
            const uint32_t got = msg.type;
            dispatch(&msg);
            if (got == LOOP_MSG_BURST_DONE) return;
        }
        ADD_FAILURE() << "no end of burst";
    }
    // The addressee acknowledges the chunk on the air, heard as the router reports it.
    void ack_chunk() {
        const tx_longburst &lb = series();
        // The router matches the echo against the exchange's chunk and tells whether more follow.
        ASSERT_EQ(tx_outstanding_ack_echo(&exchange(), lb.chunk_ids[lb.chunk_index]), 1);
        mac_facts f{};
        f.for_us = 1;
        f.ack_matches_our_transmission = 1;
        f.series_has_next = lb.chunk_index + 1u < lb.chunk_count ? 1 : 0;
        route(MAC_EV_RX_BULK_ACK, f);
    }
    // A series opened by hand on the exchange: 3 chunks of a 400-byte body to dst.
    void open_series(const char *dst, uint32_t len = 400, uint32_t tx_id = 0) {
        body = sendq_noise(len, 4242);
        tx_begin_record rec{};
        rec.tx_id = tx_id;
        std::strcpy(rec.addressee, dst);
        callsign_compress(dst, rec.addressee_packed);
        rec.corr_id = 77;
        rec.shortburst = 1;
        sendq_exchange_begin(sq, &rec);
        auto *chunks = static_cast<tx_longburst_chunks *>(std::calloc(1, sizeof(tx_longburst_chunks)));
        tx_sender sender;
        sendq_own_sender(loop, &sender);
        ASSERT_EQ(tx_transmission_build_longburst(chunks, &sender, dst,
                                                  reinterpret_cast<const uint8_t *>(body.data()),
                                                  uint32_t(body.size()), nullptr),
                  0);
        tx_longburst_open(sq, chunks, reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                          callsign_str_is_reserved(dst));
    }

    std::string body;
};

TEST_F(TxLongburstTest, DirectedSeriesIsAskedForGrantedAndAcknowledgedChunkByChunk) {
    const int64_t id = submit("K1ABC", sendq_noise(400, 4242), 1, false);
    pump();
    // An unknown HF link: a long burst, asked for in chunks, the manifest in chunk 0.
    ASSERT_TRUE(ev_seen("tx_mode_chosen", {{"mode", "LONGBURST"}})) << ev_last("tx_mode_chosen");
    ASSERT_TRUE(series().active);
    const uint32_t chunks = series().chunk_count;
    EXPECT_EQ(chunks, 3u);
    EXPECT_TRUE(ev_seen("tx_longburst_series_opened", {{"to", "K1ABC"}, {"chunk_count", "3"}}));
    EXPECT_TRUE(ev_seen("tx_rts", {{"to", "K1ABC"}, {"unit", "longburst"}, {"frames", "3"}}));
    EXPECT_TRUE(series().chunks->chunk[0].manifest_present);
    EXPECT_FALSE(series().chunks->chunk[1].manifest_present);
    EXPECT_TRUE(exchange().shortburst);
    EXPECT_EQ(row_state(id), OUTBOX_AIRING);
    air_and_settle();
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_WAIT_REPLY));

    // The addressee grants the chunks: chunk 0 goes as the granted turn.
    mac_input cts{};
    callsign_compress("K1ABC", cts.sender);
    uint8_t own[6];
    callsign_compress(event_loop_callsign(loop), own);
    cts.cts_named_crc = crc16(own, 6);
    cts.cts_frames = 3;
    cts.cts_unit = ASK_UNIT_CHUNKS;
    cts.cts_verdict = CTS_GO;
    cts.heard_ms = platform_time_ms();
    // Heard on the lane the series was asked on.
    const int32_t lane = exchange().lane;  // 1..3: ANNOUNCE_0..2
    ASSERT_GE(lane, 1);
    ASSERT_LE(lane, 3);
    ASSERT_EQ(sendq_cts_verdict(sq, &cts, lane - 1, nullptr), uint32_t(CTS_GO));
    mac_facts go{};
    go.cts_ours = 1;
    go.cts_go = 1;
    route(MAC_EV_RX_CTS, go, &cts);
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_EQ(sq->exchange_burst_kind, int32_t(TX_KIND_GRANTED));
    EXPECT_TRUE(ev_seen("tx_keying", {{"frame", "SB_OPENER+SB"}, {"to", "K1ABC"}}));
    air_and_settle();
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_WAIT_REPLY));
    EXPECT_EQ(exchange().ask_state, 4);  // the granted turn aired

    // Each acknowledged chunk brings the next, which continues the series unasked.
    for (uint32_t i = 0; i + 1 < chunks; i++) {
        ack_chunk();
        ASSERT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION)) << i;
        EXPECT_TRUE(ev_seen(
            "tx_longburst_chunk_acked",
            {{"chunk_idx", std::to_string(i)}, {"next_idx", std::to_string(i + 1)}, {"from", "K1ABC"}}));
        EXPECT_EQ(series().chunk_index, i + 1);
        EXPECT_EQ(sq->exchange_burst_kind, int32_t(TX_KIND_CONTINUE));
        EXPECT_EQ(exchange().retries_left, 3);
        air_and_settle();
        ASSERT_EQ(mac(), uint32_t(MAC_STATE_WAIT_REPLY)) << i;
    }
    ack_chunk();
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(
        ev_seen("tx_longburst_series_done", {{"final_idx", "2"}, {"chunk_count", "3"}, {"from", "K1ABC"}}));
    EXPECT_EQ(ev_count("tx_bulk_ack_delivered"), 0u);
    EXPECT_FALSE(series().active);
    EXPECT_FALSE(exchange().active);
    EXPECT_EQ(row_state(id), OUTBOX_SENT);
    EXPECT_TRUE(status_seen(uint64_t(id), "sent"));
}

// The mode table sends a long broadcast as bulk; a broadcast series is opened here by hand.
TEST_F(TxLongburstTest, BroadcastSeriesAirsChunkAfterChunkOnTheTick) {
    open_series(k_broadcast);
    ASSERT_TRUE(series().broadcast);
    ASSERT_EQ(tx_longburst_submit_chunk(sq, 0), 0);
    EXPECT_EQ(sq->exchange_burst_kind, int32_t(TX_KIND_SEND));
    EXPECT_FALSE(sq->expects_answer);
    EXPECT_EQ(exchange().retries_left, 0);
    event_loop_swap_mac_state(loop, MAC_STATE_TX_TRANSMISSION);
    const uint32_t chunks = series().chunk_count;
    ASSERT_EQ(chunks, 3u);
    for (uint32_t i = 1; i < chunks; i++) {
        air_and_settle();
        // The end of air advances the series; the tick sends the chunk once due, not before.
        ASSERT_TRUE(series().bcast_pending) << i;
        EXPECT_TRUE(ev_seen("tx_longburst_chunk_acked", {{"next_idx", std::to_string(i)}}));
        EXPECT_EQ(series().bcast_index, i);
        const uint64_t due = series().bcast_due_ms;
        EXPECT_EQ(due, platform_time_ms() + tx_render_own_lead_ms() + 150);
        const uint64_t seq = transmitter_last_submit_seq(tx);
        sendq_sweeps(sq, due - 1);
        EXPECT_EQ(transmitter_last_submit_seq(tx), seq);
        sendq_sweeps(sq, due);
        EXPECT_EQ(transmitter_last_submit_seq(tx), seq + 1);
        EXPECT_FALSE(series().bcast_pending);
        EXPECT_EQ(series().chunk_index, i);
        EXPECT_EQ(sq->exchange_burst_kind, int32_t(TX_KIND_CONTINUE));
        EXPECT_FALSE(sq->expects_answer);
    }
    // The last chunk's end of air ends the series and the exchange.
    air_and_settle();
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_FALSE(series().active);
    EXPECT_FALSE(exchange().active);
}

TEST_F(TxLongburstTest, BroadcastSeriesHeldBetweenChunksGoesBackToTheQueue) {
    const std::string text = sendq_noise(400, 4242);
    const int64_t id = station_manager_outbox_add(sm, nullptr, k_broadcast, 0,
                                                  reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                                  OUTBOX_SENT, 1);
    open_series(k_broadcast, 400, uint32_t(id));
    ASSERT_EQ(tx_longburst_submit_chunk(sq, 0), 0);
    event_loop_swap_mac_state(loop, MAC_STATE_TX_TRANSMISSION);
    air_and_settle();
    ASSERT_TRUE(series().bcast_pending);
    set_inhibit(true);
    sendq_sweeps(sq, series().bcast_due_ms);
    EXPECT_TRUE(ev_seen("tx_inhibit_requeues_broadcast", {{"why", "between_chunks"}, {"queued", "true"}}));
    EXPECT_FALSE(series().active);
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
}

TEST_F(TxLongburstTest, SeriesActionsOfTheExecutor) {
    // (action, where the series stands, proposed) -> state, its log line and what became of the series.
    enum { NO_SERIES = -1 };
    enum outcome { ENDED, SENT, PARKED, HELD, KEPT };
    struct {
        const char *name;
        uint32_t action;
        int at;       // current chunk, NO_SERIES without a series
        bool queued;  // the current chunk still waits unkeyed in the transmitter
        bool inhibited;
        uint32_t proposed, want;
        const char *log;
        outcome then;
        int index_after;
    } cases[] = {
        {"advance without a series", MAC_ACT_SERIES_ADVANCE, NO_SERIES, false, false, MAC_STATE_TX_TRANSMISSION,
         MAC_STATE_IDLE, "mac_series_advance_no_series", ENDED, 0},
        {"advance past the last chunk", MAC_ACT_SERIES_ADVANCE, 2, false, false, MAC_STATE_TX_TRANSMISSION,
         MAC_STATE_IDLE, "mac_series_advance_end_of_series", ENDED, 0},
        {"advance to the next chunk", MAC_ACT_SERIES_ADVANCE, 0, false, false, MAC_STATE_TX_TRANSMISSION,
         MAC_STATE_TX_TRANSMISSION, "tx_longburst_chunk_acked", SENT, 1},
        {"advance while the chunk is still queued", MAC_ACT_SERIES_ADVANCE, 0, true, false,
         MAC_STATE_TX_TRANSMISSION, MAC_STATE_TX_TRANSMISSION, "tx_withdraw_asked", PARKED, 1},
        {"advance while transmit is inhibited", MAC_ACT_SERIES_ADVANCE, 0, false, true, MAC_STATE_TX_TRANSMISSION,
         MAC_STATE_IDLE, "tx_inhibit_parks_exchange", HELD, 0},
        {"parked advance", MAC_ACT_SERIES_ADVANCE_PARKED, 1, false, false, MAC_STATE_TX_TRANSMISSION,
         MAC_STATE_TX_TRANSMISSION, "tx_longburst_chunk_acked", PARKED, 2},
        {"parked advance at the last chunk", MAC_ACT_SERIES_ADVANCE_PARKED, 2, false, false, MAC_STATE_WAIT_REPLY,
         MAC_STATE_WAIT_REPLY, "mac_series_advance_no_series", KEPT, 2},
    };
    for (const auto &c : cases) {
        sendq_exchange_clear(sq);
        tx_longburst_clear(sq);
        sq->exchange_burst_seq = 0;  // no burst of the exchange waits in the transmitter
        if (c.at == NO_SERIES) {
            tx_begin_record rec{};
            std::strcpy(rec.addressee, "K1ABC");
            sendq_exchange_begin(sq, &rec);
        } else {
            open_series("K1ABC");
            if (c.queued) {
                ASSERT_EQ(tx_longburst_submit_chunk(sq, uint32_t(c.at)), 0) << c.name;
            }
            air_longburst(loop)->chunk_index = uint8_t(c.at);
        }
        set_inhibit(c.inhibited);
        log_events_clear();
        const uint64_t seq = transmitter_last_submit_seq(tx);
        EXPECT_EQ(mac_exec(sq, c.action, c.proposed, nullptr, nullptr), c.want) << c.name;
        set_inhibit(false);
        EXPECT_EQ(ev_count(c.log), 1u) << c.name;
        EXPECT_EQ(series().active != 0, c.then != ENDED) << c.name;
        EXPECT_EQ(exchange().active != 0, c.then != ENDED) << c.name;
        if (c.then == ENDED) continue;
        EXPECT_EQ(series().chunk_index, c.index_after) << c.name;
        if (c.index_after != c.at) {
            // The exchange now answers to the new chunk's acknowledgement.
            EXPECT_EQ(tx_outstanding_ack_echo(&exchange(), series().chunk_ids[c.index_after]), 1) << c.name;
        }
        switch (c.then) {
            case SENT:  // at once, as a continuation
                EXPECT_EQ(transmitter_last_submit_seq(tx), seq + 1) << c.name;
                EXPECT_EQ(sq->exchange_burst_kind, int32_t(TX_KIND_CONTINUE)) << c.name;
                break;
            case PARKED:  // nothing sent: the retry sweep keys the new chunk whole
                EXPECT_TRUE(ev_seen("tx_longburst_chunk_acked", {{"parked", "true"}})) << c.name;
                EXPECT_EQ(transmitter_last_submit_seq(tx), seq) << c.name;
                EXPECT_TRUE(exchange().parked) << c.name;
                EXPECT_TRUE(exchange().retry_armed) << c.name;
                EXPECT_EQ(c.queued, ev_seen("tx_withdraw_asked", {{"why", "chunk_ack"}})) << c.name;
                break;
            case HELD:  // parked until transmitting may go on
                EXPECT_TRUE(ev_seen("tx_inhibit_parks_exchange", {{"why", "series_next"}})) << c.name;
                EXPECT_EQ(transmitter_last_submit_seq(tx), seq) << c.name;
                EXPECT_TRUE(exchange().inhibit_restart) << c.name;
                break;
            default:
                break;
        }
    }
}

TEST_F(TxLongburstTest, ChunkSubmitsAndTheLastBurstLength) {
    open_series("K1ABC");
    const uint32_t cap = shortburst_cap_bytes();
    // A chunk index at the chunk count is refused; listen-only abandons the chunk.
    EXPECT_EQ(tx_longburst_submit_chunk(sq, series().chunk_count), -1);
    event_loop_set_relay_policy(loop, 0);
    EXPECT_EQ(tx_longburst_submit_chunk(sq, 0), -1);
    EXPECT_TRUE(ev_seen("tx_longburst_chunk_abandoned_listen_only", {{"chunk_idx", "0"}, {"corr_id", "77"}}));
    event_loop_set_relay_policy(loop, 2);
    struct {
        uint32_t index;
        uint32_t want_len;
    } cases[] = {{0, cap}, {1, cap}, {2, 400 - 2 * cap}};
    for (const auto &c : cases) {
        ASSERT_EQ(tx_longburst_submit_chunk(sq, c.index), 0) << c.index;
        EXPECT_EQ(tx_outstanding_sb_last_burst_len(sq), c.want_len) << c.index;
        EXPECT_EQ(sq->exchange_burst_kind, int32_t(c.index == 0 ? TX_KIND_SEND : TX_KIND_CONTINUE));
        EXPECT_TRUE(sq->expects_answer);
    }
    // A live selective record counts its segments; no series: the exchange's body.
    sq->repair.retx.live = 1;
    sq->repair.retx.seg_count = 2;
    sq->repair.retx.segs[0].len = 30;
    sq->repair.retx.segs[1].len = 12;
    EXPECT_EQ(tx_outstanding_sb_last_burst_len(sq), 42u);
    sq->repair.retx.live = 0;
    air_longburst(loop)->chunk_index = 3;  // past the end of the body
    EXPECT_EQ(tx_outstanding_sb_last_burst_len(sq), 0u);
    tx_longburst_clear(sq);
    air_outstanding(loop)->body_len = 123;
    EXPECT_EQ(tx_outstanding_sb_last_burst_len(sq), 123u);
}

// A DNAK that misses every segment of the chunk just sent made no progress: it spends a retry, and
// with none left the exchange goes to a relay. The chunk, not the whole series, is what aired.
TEST_F(TxLongburstTest, AChunkDnakMissingEverySegmentMadeNoProgress) {
    struct {
        uint8_t retries;
        const char *relay;
        bool active_after;
    } cases[] = {{2, "false", true}, {0, "true", false}};
    for (const auto &c : cases) {
        sendq_exchange_clear(sq);
        tx_longburst_clear(sq);
        open_series("K1ABC");
        ASSERT_EQ(tx_longburst_submit_chunk(sq, 0), 0);
        air_outstanding(loop)->retries_left = c.retries;
        shortburst_plan plan{};
        ASSERT_EQ(shortburst_plan_burst(shortburst_cap_bytes(), &plan), 0);
        const uint16_t all = uint16_t((1u << plan.segment_count) - 1);
        log_events_clear();
        mac_input in{};
        in.time_ms = platform_time_ms();
        do_dnak_repair(sq, false, all, 0, &in, in.time_ms, 0, 0, TX_SENSE_SEND);
        EXPECT_TRUE(ev_seen("darq_sb_repair_no_progress", {{"to", "K1ABC"}, {"relay", c.relay}})) << int(c.retries);
        EXPECT_EQ(exchange().active != 0, c.active_after) << int(c.retries);
        if (c.active_after) {
            EXPECT_EQ(exchange().retries_left, c.retries - 1) << int(c.retries);
        }
    }
}

TEST_F(TxLongburstTest, RekeyOfASeriesResendsItsCurrentChunk) {
    open_series("K1ABC");
    ASSERT_EQ(tx_longburst_submit_chunk(sq, 0), 0);
    ASSERT_EQ(tx_longburst_submit_chunk(sq, 1), 0);
    const uint64_t seq = transmitter_last_submit_seq(tx);
    ASSERT_EQ(tx_outstanding_rekey_at(sq, 0), 0);
    EXPECT_EQ(transmitter_last_submit_seq(tx), seq + 1);
    EXPECT_EQ(sq->exchange_burst_kind, int32_t(TX_KIND_REKEY));
    EXPECT_EQ(series().chunk_index, 1u);
}

}  // namespace
