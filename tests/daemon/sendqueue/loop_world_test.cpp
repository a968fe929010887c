// The send side's wiring in the daemon (sendq_install): the relay engine's result listen window
// is a hold the parts below read, the transmit inhibit's decisions are the send
// queue's to carry out, the MAC reads the own exchange's ask from the send queue; the send gate holds on the loop's NAV book, pacing, chain and overhear
// listening, peers and relay state; bulk openers are admitted against kept partials.
#include "daemon/air/send_holds.h"
#include "daemon/sendqueue/loop_world.h"

#include <gtest/gtest.h>

#include <functional>

#include "daemon/air/tx_inhibit.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/pacing.h"
#include "daemon/frames/callsign.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/send_gate_pass.h"
#include "daemon/sendqueue/sendq_hear.h"
#include "daemon/sendqueue/sendq_yield.h"

#include "daemon/relay/relay_notes.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class LoopWorldTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(rx_sessions_attach(loop));
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        SendqTest::TearDown();
    }
};

TEST_F(LoopWorldTest, TheLoopReadsTheHoldsOfTheReceiveSideAndTheRelayEngine) {
    // The result window holds only while the search is bound to its chosen carrier: once the
    // search ends it holds no more, though the engine logs the window's end only on its tick.
    const uint64_t now = platform_time_ms();
    EXPECT_FALSE(air_result_listen_hold(loop, now));
    relay_search &s = relay_engine_of(loop)->search;
    s.active = s.chosen = true;
    std::strcpy(s.best, "V1VVV");
    s.crc16 = 0x1234;
    relay_result_listen_note(loop, now, "relay_for");
    EXPECT_TRUE(air_result_listen_hold(loop, now + 1));
    sendq_pass pass{};
    pass.sq = sq;
    pass.now = now + 1;
    EXPECT_EQ(sendq_gather_fact(&pass, SQG_RESULT_LISTEN), 1) << "the send gate holds on it";
    relay_search_clear(loop, relay_engine_of(loop));
    EXPECT_FALSE(air_result_listen_hold(loop, now + 1));
    EXPECT_NE(relay_engine_of(loop)->listen.until, 0u);
    EXPECT_EQ(sendq_gather_fact(&pass, SQG_RESULT_LISTEN), 0);
    EXPECT_FALSE(air_seg_active(loop));
    air_inhibit(loop)->seg_abort_due = true;
    sendq_inhibit_take(sq);  // nothing running: nothing to abort
    EXPECT_FALSE(air_seg_active(loop));
    EXPECT_FALSE(air_inhibit(loop)->seg_abort_due) << "taken all the same";
}

// The ask of the own exchange is the send queue's: none without an exchange or a send queue, the
// loop's ask state only while the send queue asks, and its probe marks.
TEST_F(LoopWorldTest, TheAskOfTheOwnExchangeIsReadFromTheSendQueue) {
    sendq_ask_view v{};
    EXPECT_FALSE(sendq_hear_ask_view(loop, &v)) << "no exchange";
    tx_outstanding &x = *air_outstanding(loop);
    x.active = 1;
    x.ask_state = 1;
    ASSERT_TRUE(sendq_hear_ask_view(loop, &v));
    EXPECT_EQ(v.state, 0u) << "the send queue asks nothing";
    EXPECT_FALSE(v.named);
    EXPECT_TRUE(v.qsl_available);
    sq->asking.frames = 3;
    sq->asking.named = 1;
    sq->repair.qsl_probe_sent = 1;
    ASSERT_TRUE(sendq_hear_ask_view(loop, &v));
    EXPECT_EQ(v.state, 1u);
    EXPECT_TRUE(v.named);
    EXPECT_FALSE(v.qsl_available);
    sendq_uninstall(sq);
    EXPECT_FALSE(sendq_hear_ask_view(loop, &v)) << "no send queue";
    sendq_install(sq);
    sq->asking.frames = 0;
    sq->asking.named = 0;
    sq->repair.qsl_probe_sent = 0;
    x.ask_state = 0;
    x.active = 0;
}

// What holds the queue on the air, as the daemon wires it: each hold below is made with the loop's
// own books and records, the gate holds a queued send with its row while it lasts, and the send
// goes once the hold is over.
struct gate_case {
    const char *name;
    size_t len;   // the queued send's length (over 160: bulk sized)
    const char *dst;
    std::function<void(event_loop *, sendq *, uint64_t)> hold;  // a hold of 3000 ms from now
    std::function<void(event_loop *)> end;  // empty: the hold runs out by itself
    const char *row, *gate;
};

TEST_F(LoopWorldTest, HoldsOfTheLoopHoldTheQueueUntilTheyEnd) {
    const gate_case cases[] = {
        {"a CTS we granted: our yield holds every lane", 20, "K1ABC",
         [](event_loop *, sendq *q, uint64_t) { sendq_yield(q, 3000, "cts", "W1AW"); }, nullptr, "SQG-9",
         "no_free_lane"},
        {"the bulk lane booked busy", 300, "K1ABC",
         [](event_loop *lp, sendq *, uint64_t now) { nav_apply_bulk(air_nav(lp), now + 3000); }, nullptr,
         "SQG-20", "bulk_region"},
        {"pacing after contention", 300, "K1ABC",
         [](event_loop *lp, sendq *, uint64_t now) {
             air_pacing(lp)->backoff_ms = 3000;
             air_pacing(lp)->hold_until_ms = now + 3000;
         },
         [](event_loop *lp) { tx_pacing_init(air_pacing(lp)); }, "SQG-22", "bulk_pacing"},
        {"a chain heard on a lane", 20, "K1ABC",
         [](event_loop *lp, sendq *, uint64_t now) {
             air_chain_listen_on_presence(lp, 1, "W1AW", now + 3000, now, air_chain_facts{.net_traffic = true});
         },
         nullptr, "SQG-14", "chain_listen_hold"},
        {"an overheard exchange listened through", 20, "K1ABC",
         [](event_loop *lp, sendq *, uint64_t now) { air_overhear_listen_set(lp, now + 3000); },
         nullptr, "SQG-13", "overhear_listen_hold"},
        {"the addressee receives from a station we granted", 20, "K1ABC",
         [](event_loop *, sendq *q, uint64_t now) { sendq_peer_receiving_note(q, "K1ABC", now + 3000); },
         nullptr, "SQG-23", "peer_busy"},
        {"the own exchange outstanding", 20, "K1ABC",
         [](event_loop *lp, sendq *, uint64_t) { air_outstanding(lp)->active = 1; },
         [](event_loop *lp) { tx_outstanding_reset(air_outstanding(lp)); }, "SQG-7", "tx_outstanding"},
        {"the relay hand-off due", 20, "K1ABC",
         [](event_loop *lp, sendq *, uint64_t) {
             relay_search &s = relay_engine_of(lp)->search;
             s.active = s.handoff_due = true;
         },
         [](event_loop *lp) { relay_engine_of(lp)->search = relay_search{}; }, "SQG-8", "relay_handoff"},
    };
    for (const gate_case &c : cases) {
        SCOPED_TRACE(c.name);
        log_events_clear();
        mac.routed = 0;
        c.hold(loop, sq, platform_time_ms());
        ASSERT_GT(submit(c.dst, std::string(c.len, 'x'), 1, false), 0);
        pump();
        run_pass();
        EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", c.row}, {"gate", c.gate}})) << ev_last("send_queue_decision");
        advance_ms(2800);
        run_pass();
        EXPECT_EQ(mac.routed, 0);
        EXPECT_TRUE(ev_seen("send_queue_decision", {{"row", c.row}})) << ev_last("send_queue_decision");
        if (c.end) c.end(loop);
        // The hold over (and the release slot it arms drawn), the send goes.
        for (int i = 0; i < 300 && mac.routed == 0;
             i++) {  // at most 30 s: the bulk slot wait is 11 s at most
            advance_ms(100);
            run_pass();
        }
        EXPECT_EQ(mac.routed, 1) << ev_last("send_queue_decision");
        EXPECT_EQ(depth(), 0u);
    }
}

// The transmit inhibit lifted: the release listen holds a queued send until it is over, through the
// exchange-end hold of the send queue.
TEST_F(LoopWorldTest, ASendWaitsTheReleaseListenOutAfterTheInhibit) {
    ASSERT_EQ(event_loop_post_tx_inhibit(loop, true, false), 0);
    pump();
    ASSERT_GT(submit("K1ABC", "held over the inhibit", 1, false), 0);
    pump();
    run_pass();
    EXPECT_EQ(mac.routed, 0);
    log_events_clear();
    ASSERT_EQ(event_loop_post_tx_inhibit(loop, false, false), 0);
    pump();
    const std::string released = ev_last("tx_inhibit_released");
    ASSERT_FALSE(released.empty());
    const uint64_t release = air_inhibit(loop)->release_ms;
    EXPECT_EQ(release, platform_time_ms() + uint64_t(log_event_int(released, "listen_ms")));
    EXPECT_GE(sq->exchange_end_hold_ms, release);
    EXPECT_EQ(mac.routed, 0);
    uint64_t routed_at = 0;
    for (int i = 0; i < 300 && mac.routed == 0; i++) {
        advance_ms(50);
        run_pass();
        routed_at = platform_time_ms();
    }
    ASSERT_EQ(mac.routed, 1);
    // The gate lets a hold that ends within its 200 ms tick count as over.
    EXPECT_GE(routed_at + 200, release);
}

// A bulk opener meets the executor's admission as the daemon wires it: a retransmission opener
// needs the sender's kept partial (of the same CRC when it names one); a fresh opener of another
// message drops the kept partial and opens.
TEST_F(LoopWorldTest, BulkOpenersAreAdmittedAgainstTheKeptPartial) {
    struct opener_case {
        const char *name;
        bool kept;           // a partial of crc 0x1111, 4 frames, rung 1, is kept from K1ABC
        bool retransmit;
        bool names_crc;
        uint16_t crc;
        bool opens;
        bool kept_after;
    } cases[] = {
        {"retransmission without a partial", false, true, true, 0x1111, false, false},
        {"retransmission of the kept message", true, true, true, 0x1111, true, true},
        {"retransmission not naming its message", true, true, false, 0, true, true},
        {"retransmission of another message", true, true, true, 0x2222, false, true},
        {"fresh opener of the kept message", true, false, true, 0x1111, true, true},
        {"fresh opener of another message", true, false, true, 0x2222, true, false},
    };
    uint8_t from[6], to[6];
    ASSERT_TRUE(callsign_compress("K1ABC", from));
    ASSERT_TRUE(callsign_compress("N0CALL", to));
    for (const opener_case &c : cases) {
        SCOPED_TRACE(c.name);
        rx_act_drop_sessions(sq->loop);
        for (int i = 0; i < RXKP_SLOTS; i++) rxkpb_clear(&air_kept_bulk(loop)[i]);
        if (c.kept) {
            rx_kept_partial &kp = air_kept_bulk(loop)[0];
            kp.state = 1;
            std::memcpy(kp.sender, from, 6);
            std::strcpy(kp.sender_text, "K1ABC");
            std::memcpy(kp.target, to, 6);
            kp.msg_crc16 = 0x1111;
            kp.frame_count = 4;
            kp.top_rung = 1;
            kp.last_update_ms = platform_time_ms();
        }
        mac_input in{};
        std::memcpy(in.sender, from, 6);
        std::strcpy(in.sender_text, "K1ABC");
        std::memcpy(in.addressee, to, 6);
        in.frame_count = 4;
        in.cap = 1;
        in.retransmit = c.retransmit;
        in.msg_crc = c.crc;
        in.msg_crc_present = c.names_crc;
        in.time_ms = in.now_ms = in.heard_ms = platform_time_ms();
        const uint32_t state = rx_act_open_bulk(sq->loop, sq, &in);
        EXPECT_EQ(state == MAC_STATE_RX_TRANSMISSION, c.opens);
        EXPECT_EQ(rx_bulk_any_active(loop), c.opens);
        EXPECT_EQ(rx_retx_get(loop, from) != nullptr, c.kept_after);
    }
    rx_act_drop_sessions(sq->loop);
}

}  // namespace
