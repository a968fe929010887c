// The begin step, the MAC executor, withdrawals and refused key-ups, with a real transmitter whose
// audio-thread calls the tests make by hand.
#include <gtest/gtest.h>

#include "daemon/air/air_record.h"
#include "daemon/air/beacons.h"
#include "daemon/air/reply_holds.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

// Takes sends from submission through the begin step, the MAC table and settling, then checks the
// outbox row, the outstanding exchange and the logged events. A test usually submits a row and
// runs loop passes until its burst is keyed; it then feeds hand-filled MAC facts through the
// router, calls the executor directly, or posts a refusal to the loop's queue. The tests meet in
// the loop's outstanding exchange and in the airing sequence number, which names the burst a
// withdrawal or refusal is about. That number exists only after a send has begun, so the keying
// comes first. Events pile up in one log, so tests that repeat a check clear it between rounds.
class TxExchangeTest : public SendqTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, because the lines after it use the loop and
        // transmitter it provides.
        SendqTest::SetUp();
        // The real router: the MAC table and this executor.
        ASSERT_TRUE(attach_transmitter());
        notes.clear();
        // Zero-initialised, so the callbacks not assigned below stay null; only notices are
        // captured.
        el_control_ops ops{};
        ops.ctx = this;
        // The lambda captures nothing, so it converts to a plain function pointer; the fixture
        // comes back through ctx. Code and text are joined with a bar, so a test can compare one
        // string such as "message_acked|Message acknowledged".
        ops.notify = [](void *ctx, int, const char *code, const char *text) {
            static_cast<TxExchangeTest *>(ctx)->notes.push_back(std::string(code) + "|" + text);
        };
        event_loop_set_control_ops(loop, &ops);
    }

    // Submits and runs passes until the send has been begun (or nothing more happens).
    int64_t send_now(const char *dst, const std::string &body) {
        // The false result of a refused send is not reported here: the row id comes back whatever
        // the begin step did, and the caller reads the outcome from the row state and the events.
        int64_t id = submit(dst, body, PAYLOAD_KIND_TEXT, false);
        pump();
        return id;
    }
    // Takes loop messages until one of the type arrives (bounded), dispatching as the loop does.
    bool pump_until(uint32_t type) {
        // A turn that finds the queue empty still counts, so a message that never comes ends in
        // false after 4000 turns instead of hanging the test.
        for (int i = 0; i < 4000; i++) {
            transmitter_drop_aborted_ready(tx);  // the audio thread drops a withdrawn ready burst
            loop_message msg;
            if (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 1) != 0) continue;
            // The type is saved before dispatch, so the comparison below does not depend on what
            // dispatching leaves in the message.
            const uint32_t got = msg.type;
            dispatch(&msg);
            // The pass runs before the type is compared, so when this returns true the drain has
            // already acted on the awaited message.
            run_pass();
            if (got == type) return true;
        }
        return false;
    }
    // Sends one event through the real MAC table with zeroed facts, except those that fill sets. A
    // null fill leaves all but the event zero. The input is zeroed too, so its time is 0 and it
    // names no sender.
    void route(uint32_t event, void (*fill)(mac_facts *)) {
        mac_facts f{};
        f.event = event;
        if (fill) fill(&f);
        mac_input in{};
        sendq_route(loop, &f, &in);
    }
    // The message carries a pointer and a size, so the refusal is copied to the heap rather than
    // pointing at the caller's local; after a successful post this helper does not free it.
    // Pumping then lets the loop handle it before the test looks at the result.
    void post_refusal(const tx_refusal &r) {
        auto *p = static_cast<tx_refusal *>(std::malloc(sizeof r));
        *p = r;
        loop_message msg{LOOP_MSG_TX_REFUSED, p, sizeof r, 0};
        ASSERT_EQ(event_loop_post(loop, &msg), 0);
        pump();
    }

    // Operator notices as "code|text" in order of arrival, so back() is the latest one.
    std::vector<std::string> notes;
};

// A null destination makes the send a broadcast. No acknowledgement can settle it, so the row is
// already SENT once the burst is keyed, and no outstanding exchange is left active.
TEST_F(TxExchangeTest, BroadcastChatLineGoesAsShortBurstAndIsSentAtOnce) {
    int64_t id = send_now(nullptr, std::string(100, 'c'));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(ev_seen("tx_mode_chosen", {{"mode", "SHORTBURST"}, {"tx_id", std::to_string(id)}}));
    const std::string chosen = ev_last("tx_mode_chosen");
    EXPECT_FALSE(log_event_field(chosen, "row").empty());
    // Only the length of this field is pinned, not its content.
    EXPECT_EQ(log_event_field(chosen, "facts").size(), 10u);
    EXPECT_TRUE(ev_seen("tx_keying", {{"frame", "SB_OPENER+SB"}, {"cap_rate", "-1"}}));
    EXPECT_TRUE(ev_seen("tx_envelope", {{"tx_id", std::to_string(id)}}));
    EXPECT_EQ(row_state(id), OUTBOX_SENT);
    EXPECT_TRUE(status_seen(id, "sent"));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    EXPECT_TRUE(wait_ready());
}

// The counterpart of the broadcast case: with an addressee the row stays AIRING, and the
// outstanding exchange keeps the callsign and row id that the later answer is settled against.
TEST_F(TxExchangeTest, DirectedChatLineStaysAiringWithItsExchange) {
    int64_t id = send_now("K1ABC", std::string(100, 'd'));
    EXPECT_EQ(row_state(id), OUTBOX_AIRING);
    ASSERT_TRUE(air_outstanding(sq->loop)->active);
    EXPECT_STREQ(air_outstanding(sq->loop)->dest, "K1ABC");
    EXPECT_EQ(air_outstanding(sq->loop)->tx_id, uint32_t(id));
    EXPECT_TRUE(ev_seen("tx_transmission_keyed", {{"to", "K1ABC"}, {"mode", "SHORTBURST"}, {"arq", "true"}}));
    // The airing sequence must be that of the burst just submitted; the withdrawal and refusal
    // tests below use it to name this send.
    EXPECT_EQ(sq->airing_seq, transmitter_last_submit_seq(tx));
}

TEST_F(TxExchangeTest, AHandOffTakenByTheRelayIsNotAnnouncedAsDelivered) {
    // Our exchange carries the body to the relay our search chose: the relay's acknowledgement
    // moves the row into its custody, and only the relay's result may say it was delivered.
    ASSERT_TRUE(rx_sessions_attach(loop));
    int64_t id = send_now("K1ABC", "hello K1ABC");
    ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
    // The search is filled in by hand as if a relay had already been chosen. Its mark 7 pairs with
    // the serial 7 put on the outstanding exchange below, which ties this exchange to the
    // hand-off.
    relay_search &s = relay_engine_of(loop)->search;
    s.active = true;
    s.handoff_in_flight = true;
    s.handoff_mark = 7;
    s.tx_id = uint32_t(id);
    std::strcpy(s.best, "R1RLY");
    std::strcpy(s.dest, "K1ABC");
    air_outstanding(sq->loop)->handoff_serial = 7;
    air_ready_burst();
    route(MAC_EV_TICK, [](mac_facts *f) {
        f->burst_sent = 1;
        f->over_expects_arq = 1;
    });
    route(MAC_EV_RX_BULK_ACK, [](mac_facts *f) {
        f->for_us = 1;
        f->ack_matches_our_transmission = 1;
    });
    EXPECT_TRUE(ev_seen("relay_handoff_acked", {{"relay", "R1RLY"}, {"dest", "K1ABC"}}));
    // The same acknowledgement facts settle the row as SENT in WholeSendIsAcknowledged; here the
    // hand-off keeps it AIRING.
    EXPECT_EQ(row_state(id), OUTBOX_AIRING);
    EXPECT_FALSE(status_seen(id, "sent"));
    // rfind with position 0 returns 0 only when the notice starts with the text, so this rejects
    // an acknowledged notice whatever its wording.
    for (const std::string &n : notes) EXPECT_NE(n.rfind("message_acked", 0), 0u) << n;
    EXPECT_FALSE(s.handoff_in_flight);
    rx_sessions_detach(loop);
}

// The plain round trip: keying gives TX_TRANSMISSION, a tick saying the burst aired and expects an
// answer gives WAIT_REPLY with a deadline ahead, and a matching acknowledgement gives IDLE.
// Settling then marks the row SENT, tells the operator and closes the exchange.
TEST_F(TxExchangeTest, WholeSendIsAcknowledged) {
    int64_t id = send_now("K1ABC", "hello K1ABC");
    ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_TX_TRANSMISSION));
    air_ready_burst();
    route(MAC_EV_TICK, [](mac_facts *f) {
        f->burst_sent = 1;
        f->over_expects_arq = 1;
    });
    ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_WAIT_REPLY));
    EXPECT_GT(air_outstanding(sq->loop)->reply_deadline_ms, platform_time_ms());
    route(MAC_EV_RX_BULK_ACK, [](mac_facts *f) {
        f->for_us = 1;
        f->ack_matches_our_transmission = 1;
    });
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(row_state(id), OUTBOX_SENT);
    EXPECT_TRUE(status_seen(id, "sent"));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "message_acked|Message acknowledged");
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    // Only a nonzero hold is required, since the stagger's length is not fixed here.
    EXPECT_GT(sq->exchange_end_hold_ms, 0u);
    EXPECT_TRUE(ev_seen("drain_exchange_end_stagger", {{"why", "ack_delivered"}}));
}

TEST_F(TxExchangeTest, ExecutorTable) {
    // (action, proposed, exchange asking) -> state, with what each leaves behind.
    sendq_exchange_clear(sq);
    // With no exchange open the proposed state is still returned, so this action does not need
    // one.
    EXPECT_EQ(mac_exec(sq, MAC_ACT_START_REPLY_WINDOW, MAC_STATE_WAIT_REPLY, nullptr, nullptr),
              uint32_t(MAC_STATE_WAIT_REPLY));
    tx_begin_record rec{};
    std::strcpy(rec.addressee, "K1ABC");
    sendq_exchange_begin(sq, &rec);
    // Read just before the action and compared exactly below, so the clock must not move between
    // the two.
    uint64_t now = platform_time_ms();
    EXPECT_EQ(mac_exec(sq, MAC_ACT_START_REPLY_WINDOW, MAC_STATE_WAIT_REPLY, nullptr, nullptr),
              uint32_t(MAC_STATE_WAIT_REPLY));
    EXPECT_EQ(air_outstanding(sq->loop)->reply_deadline_ms, now + 5000);
    // An exchange that is asking gets a shorter window: with now at 10000 the deadline is 13000,
    // where the plain exchange above got 15000.
    air_outstanding(sq->loop)->ask_state = 1;
    EXPECT_EQ(mac_exec(sq, MAC_ACT_START_REPLY_WINDOW, MAC_STATE_WAIT_REPLY, nullptr, nullptr),
              uint32_t(MAC_STATE_WAIT_REPLY));
    EXPECT_EQ(air_outstanding(sq->loop)->reply_deadline_ms, now + 3000);

    // Each row runs with null facts and null input, so these actions must cope without either. A
    // row with a null log checks the returned state only. Clamping shows where the proposed state
    // is not kept: NAV_EXTEND proposes WAIT_REPLY and comes back as IDLE.
    struct {
        uint32_t action, proposed, want;
        const char *log;
    } cases[] = {
        {MAC_ACT_NAV_EXTEND, MAC_STATE_WAIT_REPLY, MAC_STATE_IDLE, "mac_action_clamp_to_idle"},
        {MAC_ACT_QUEUE_RESPECT_NAV, MAC_STATE_RX_TRANSMISSION, MAC_STATE_RX_TRANSMISSION, "mac_action_no_executor"},
        {MAC_ACT_ASK_TOO_WEAK, MAC_STATE_TX_TRANSMISSION, MAC_STATE_IDLE, "mac_action_clamp_to_idle"},
        {MAC_ACT_NONE, MAC_STATE_DEFER, MAC_STATE_DEFER, nullptr},
        {MAC_ACT_ABORT_TRANSMISSION_YIELD, MAC_STATE_TX_TRANSMISSION, MAC_STATE_IDLE, nullptr},
        {MAC_ACT_REFRESH_IDENTITY_BINDING, MAC_STATE_WAIT_REPLY, MAC_STATE_WAIT_REPLY, nullptr},
    };
    for (const auto &c : cases) {
        log_events_clear();
        EXPECT_EQ(mac_exec(sq, c.action, c.proposed, nullptr, nullptr), c.want) << mac_action_name(c.action);
        if (c.log) {
            EXPECT_TRUE(ev_seen(c.log, {{"action", mac_action_name(c.action)}})) << mac_action_name(c.action);
        }
    }
}

TEST_F(TxExchangeTest, AckSuccessCountsAndSettles) {
    int64_t id = send_now("K1ABC", "counted");
    // The counter is compared with its earlier value, so only the change made by this
    // acknowledgement matters.
    const int64_t before = station_manager_counter_get(sm, "acks_received");
    EXPECT_EQ(mac_exec(sq, MAC_ACT_ACK_SUCCESS_DELIVER, MAC_STATE_IDLE, nullptr, nullptr), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(station_manager_counter_get(sm, "acks_received"), before + 1);
    EXPECT_EQ(row_state(id), OUTBOX_SENT);
    // The burst had not aired yet: it is withdrawn as settled.
    EXPECT_TRUE(ev_seen("tx_withdraw_asked", {{"why", "settled"}}));
}

TEST_F(TxExchangeTest, AckSuccessEasesPacingAfterBulkOrSeries) {
    // A contention back-off of 60 s is halved by an acknowledged bulk exchange or long-burst
    // series; a plain short burst's acknowledgement says nothing about contention.
    struct row {
        const char *name;
        bool shortburst, series, eases;
    } rows[] = {{"bulk", false, false, true}, {"short_burst", true, false, false}, {"series", true, true, true}};
    for (const row &r : rows) {
        log_events_clear();
        tx_begin_record rec{};
        std::strcpy(rec.addressee, "K1ABC");
        rec.shortburst = r.shortburst;
        rec.corr_id = 5;
        sendq_exchange_begin(sq, &rec);
        // Index 1 of 2 chunks is the last, so the acknowledgement finishes the series and logs its
        // end instead of a plain bulk delivery. The loop does not reset these fields itself, so a
        // row without a series belongs before this one.
        if (r.series) {
            air_longburst(loop)->active = 1;
            air_longburst(loop)->chunk_count = 2;
            air_longburst(loop)->chunk_index = 1;
        }
        // Set afresh for each row, because a row that eases leaves 30000 behind and the next would
        // halve that instead.
        air_pacing(loop)->backoff_ms = 60000;
        air_pacing(loop)->hold_until_ms = platform_time_ms() + 60000;
        mac_exec(sq, MAC_ACT_ACK_SUCCESS_DELIVER, MAC_STATE_IDLE, nullptr, nullptr);
        // Comparing with r.eases checks both ways: the event must appear for the bulk and series
        // rows and must be absent for the short burst.
        EXPECT_EQ(ev_seen("tx_pace_success", {{"spacing_ms", "30000"}, {"evidence", "bulk_ack"}}), r.eases) << r.name;
        EXPECT_EQ(air_pacing(loop)->backoff_ms, r.eases ? 30000u : 60000u) << r.name;
        EXPECT_EQ(ev_count(r.series ? "tx_longburst_series_done" : "tx_bulk_ack_delivered"), 1u) << r.name;
    }
}

TEST_F(TxExchangeTest, EarlierSendAnswersAtTheOpeningOfABulkExchange) {
    // An earlier row to the same station with the same message answers for a new bulk exchange
    // while it is fresh: a day for a mail, 15 minutes for anything else.
    struct row {
        const char *name;
        uint32_t kind;
        int64_t age_ms;
        bool same_body, shortburst, carried, answers;
    } rows[] = {
        {"mail_23h", PAYLOAD_KIND_MAIL, 23 * 3600000LL, true, false, false, true},
        {"text_10min", PAYLOAD_KIND_TEXT, 600000, true, false, false, true},
        {"text_16min", PAYLOAD_KIND_TEXT, 960000, true, false, false, false},
        {"other_body", PAYLOAD_KIND_MAIL, 60000, false, false, false, false},
        {"short_burst", PAYLOAD_KIND_MAIL, 60000, true, true, false, false},
        {"carried", PAYLOAD_KIND_MAIL, 60000, true, false, true, false},
    };
    uint8_t own[6], to[6];
    ASSERT_TRUE(callsign_compress("N0CALL", own));
    ASSERT_TRUE(callsign_compress("K1ABC", to));
    for (const row &r : rows) {
        log_events_clear();
        // The row's name is part of the body, so messages left in the outbox by previous rows
        // cannot answer for this one.
        const std::string body = std::string("earlier send ") + r.name;
        const std::string earlier_body = r.same_body ? body : body + " (another)";
        const auto *eb = reinterpret_cast<const uint8_t *>(earlier_body.data());
        const int64_t earlier = station_manager_outbox_add(sm, nullptr, "K1ABC", -1, eb, earlier_body.size(),
                                                           OUTBOX_PENDING, int32_t(r.kind));
        ASSERT_GT(earlier, 0);
        // The earlier row is marked SENT before the clock moves, so the advance below makes it
        // exactly age_ms old. 600000 ms is inside the 900000 ms limit for a text and 960000 is
        // past it; 23 hours is 82800000 ms, inside a mail's 86400000.
        ASSERT_TRUE(station_manager_outbox_set_state(sm, earlier, OUTBOX_SENT, nullptr));
        advance_ms(uint64_t(r.age_ms));
        const auto *b = reinterpret_cast<const uint8_t *>(body.data());
        // The new row has the same addressee and possibly the same body, yet it must not answer
        // for itself: the event has to name the earlier row's id.
        const int64_t now_row =
            station_manager_outbox_add(sm, nullptr, "K1ABC", -1, b, body.size(), OUTBOX_PENDING, int32_t(r.kind));
        tx_begin_record rec{};
        std::strcpy(rec.addressee, "K1ABC");
        std::memcpy(rec.addressee_packed, to, 6);
        rec.crc = msg_integrity_crc(own, to, b, body.size());
        rec.tx_id = uint32_t(now_row);
        rec.shortburst = r.shortburst;
        // A nonzero serial marks the exchange as carried, which rules out an earlier answer even
        // when the body matches and is fresh.
        rec.carry_serial = r.carried ? 3 : 0;
        sendq_exchange_begin(sq, &rec);
        EXPECT_EQ(air_outstanding(loop)->earlier_send, r.answers ? 1 : 0) << r.name;
        EXPECT_EQ(ev_seen("tx_ask_earlier_send", {{"to", "K1ABC"},
                                                  {"tx_id", std::to_string(now_row)},
                                                  {"earlier", std::to_string(earlier)},
                                                  {"age_ms", std::to_string(r.age_ms)},
                                                  {"for", "exchange"}}),
                  r.answers)
            << r.name;
        // Closes the exchange so the next row opens its own.
        sendq_exchange_clear(sq);
    }
    // This test added rows for K1ABC only, so a lookup for this other addressee finds no earlier
    // send.
    EXPECT_EQ(sendq_earlier_send_answers(loop, 1, "0CQCQCQ", 0x1234, "exchange"), 0);
}

TEST_F(TxExchangeTest, ListenOnlyFailsTheRow) {
    // Listen only.
    event_loop_set_relay_policy(loop, 0);
    int64_t a = send_now("K1ABC", "x");
    std::string error;
    EXPECT_EQ(row_state(a, &error), OUTBOX_FAILED);
    // The whole text is compared, so rewording the message in the code means changing it here too.
    EXPECT_EQ(error, "the relay policy is listen only: change it in Settings > Radio > Relay policy");
    EXPECT_TRUE(status_seen(a, "failed"));
    EXPECT_TRUE(ev_seen("tx_refused_listen_only", {{"len", "1"}}));
    // Zero shows that nothing reached the transmitter: the row failed before a burst was
    // submitted.
    EXPECT_EQ(transmitter_last_submit_seq(tx), 0u);
}

TEST_F(TxExchangeTest, InhibitAtBeginHoldsTheSendAtTheHead) {
    // The request is placed as pending by hand, with its row already AIRING, which is the state
    // the begin step starts from. The 5 is the correlation id expected in the event; the final 0
    // is the row id, filled in once the row exists.
    sq->pending = csr_new("K1ABC", reinterpret_cast<const uint8_t *>("held"), 4, PAYLOAD_KIND_TEXT, 0, 5, 0);
    int64_t id = station_manager_outbox_add(sm, nullptr, "K1ABC", 0, reinterpret_cast<const uint8_t *>("held"), 4,
                                            OUTBOX_AIRING, 1);
    sq->pending->id = uint32_t(id);
    set_inhibit(true);
    // The begin step is called directly with TX_TRANSMISSION proposed and must answer IDLE, since
    // nothing is keyed.
    EXPECT_EQ(do_begin_transmission(sq, MAC_STATE_TX_TRANSMISSION, nullptr, nullptr), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(ev_seen("tx_send_inhibit_held", {{"why", "inhibit"}, {"corr_id", "5"}}));
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_PENDING);
    EXPECT_TRUE(status_seen(id, "queued", "held: transmit is inhibited; it goes when Inhibit is lifted"));
    ASSERT_EQ(depth(), 1u);
    // The request must be back at the front of the queue under the same id, so the hold costs the
    // send neither its place nor its row.
    EXPECT_EQ(air_client_send_queue(loop)->items.front()->id, uint32_t(id));
    EXPECT_EQ(transmitter_last_submit_seq(tx), 0u);
}

TEST_F(TxExchangeTest, FailedBuildFailsTheRow) {
    event_loop_set_operator_id(loop, "?", nullptr);  // an own callsign that does not pack cannot be sent from
    int64_t id = send_now(nullptr, "hello");
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_FAILED);
    // Only the start is compared, leaving the status number after it free to change.
    EXPECT_EQ(error.rfind("shortburst build failed (st=", 0), 0u) << error;
    EXPECT_TRUE(ev_seen("tx_build_failed", {{"mode", "shortburst"}}));
}

TEST_F(TxExchangeTest, CallForUsWithdrawsTheWaitingBurstAndRequeues) {
    int64_t id = send_now("K1ABC", "waiting burst");
    // The withdrawal reason is a call for us, so a bulk session is marked active to stand for the
    // reception in progress.
    sessions()->bulk[0].active = 1;  // the caller's opener is being received
    const uint64_t seq = sq->airing_seq;
    // Zero would mean no burst is airing, and the withdrawal would have nothing to name.
    ASSERT_NE(seq, 0u);
    sendq_tx_withdraw(sq, seq, SENDQ_WITHDRAW_CALL);
    EXPECT_TRUE(ev_seen("tx_withdraw_asked", {{"why", "call"}, {"kept", "-"}, {"to", "K1ABC"}}));
    // The call above only asks for the withdrawal; the outcome is checked after the burst-done
    // message has passed through the loop, which is when the row is back in the queue.
    ASSERT_TRUE(pump_until(LOOP_MSG_BURST_DONE));
    EXPECT_TRUE(ev_seen("tx_withdraw_done", {{"why", "call"}, {"aired", "false"}, {"outcome", "requeued"}}));
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    EXPECT_TRUE(status_seen(id, "queued", "gave way to a call for us"));
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
}

// The same route as a withdrawal for a call, but the reason must reach the operator: the queued
// status carries its own text.
TEST_F(TxExchangeTest, ChunkAckWithdrawalOfUnairedBurstSaysSo) {
    int64_t id = send_now("K1ABC", "chunk");
    sendq_tx_withdraw(sq, sq->airing_seq, SENDQ_WITHDRAW_CHUNK_ACK);
    ASSERT_TRUE(pump_until(LOOP_MSG_BURST_DONE));
    EXPECT_TRUE(status_seen(id, "queued", "the chunk was acknowledged"));
}

TEST_F(TxExchangeTest, InhibitRefusalOfTheAiringSendRequeuesIt) {
    int64_t id = send_now("K1ABC", "refused");
    tx_refusal r{};
    // The refusal has to carry the airing sequence to be matched with this send.
    r.seq = sq->airing_seq;
    r.lane = 1;
    r.mode = TX_SENSE_SEND;
    r.inhibit = 1;
    r.kind_tag = 1;
    post_refusal(r);
    EXPECT_TRUE(ev_seen("tx_keyup_refused", {{"why", "inhibit"}, {"outcome", "requeued"}, {"kind", "send"}}));
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    EXPECT_TRUE(status_seen(id, "queued", "held: transmit is inhibited; it goes when Inhibit is lifted"));
}

// With neither inhibit nor late set, the refusal is reported as "front": another signal held the
// air at key-up. The send is requeued and has to wait for a release draw before trying again.
TEST_F(TxExchangeTest, FrontOnAirRefusalArmsTheReleaseWait) {
    send_now("K1ABC", "front");
    tx_refusal r{};
    r.seq = sq->airing_seq;
    r.lane = 1;
    r.mode = TX_SENSE_SEND;
    // Drops the events of the first begin, so what is seen below comes from the refusal and the
    // passes after it.
    log_events_clear();
    // The send left the MAC in TX_TRANSMISSION and the refusal is posted without a MAC event, so
    // the state is put back to IDLE by hand.
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    post_refusal(r);
    EXPECT_TRUE(ev_seen("tx_keyup_refused", {{"why", "front"}, {"outcome", "requeued"}}));
    // The refusal counts as air just sensed; once that has passed the release wait is drawn.
    EXPECT_EQ(depth(), 1u);
    advance_ms(600);
    run_pass();
    ASSERT_TRUE(ev_seen("drain_release_draw", {{"why", "keyup_refused"}}));
    // The hold is drawn, so only its lower bound of 150 ms is checked. The assertion before this
    // line matters because stol throws on an empty field.
    EXPECT_GE(std::stol(log_event_field(ev_last("drain_release_draw"), "hold_ms")), 150);
}

TEST_F(TxExchangeTest, LateReplyRefusalMatchesTheOwedReply) {
    // No send is made here: the debt is noted under sequence 99 and the refusal names the same
    // number. The refusal holds no callsign, so the K2XYZ in the event can only come from this
    // note.
    air_owed_reply_note(loop, 99, "K2XYZ", 0, true, platform_time_ms());
    tx_refusal r{};
    r.seq = 99;
    r.lane = 1;
    r.mode = TX_SENSE_REPLY_LATE;
    r.late = 1;
    post_refusal(r);
    EXPECT_TRUE(ev_seen("tx_reply_late_dropped", {{"to", "K2XYZ"}, {"ack", "true"}, {"burst", "99"}}));
    EXPECT_TRUE(ev_seen("tx_keyup_refused", {{"kind", "reply_late"}, {"why", "late"}, {"outcome", "dropped"}}));
}

}  // namespace

// The presence actions: the convergence's beacon and its alone advisory (each only when the
// convergence agrees it is due), a station heard on the bulk lane's announce, a geopoll answer.
TEST_F(TxExchangeTest, PresenceActions) {
    mac_input in{};
    in.time_ms = platform_time_ms();
    // No convergence running: both convergence actions are mismatches and leave the MAC idle.
    for (uint32_t action : {MAC_ACT_EMIT_PRESENCE_BEACON, MAC_ACT_ALONE_GIVEUP_ADVISORY}) {
        log_events_clear();
        EXPECT_EQ(mac_exec(sq, action, MAC_STATE_TX_TRANSMISSION, nullptr, &in), uint32_t(MAC_STATE_IDLE));
        EXPECT_TRUE(ev_seen("convergence_consume_mismatch", {})) << mac_action_name(action);
    }
    // Past the first listening spell and the first beacon's drawn delay (below 16 s) the beacon is
    // due; this station's placeholder callsign keeps it off the air, so the MAC goes back to idle (a
    // real station's beacon: the two-station tests).
    const uint64_t start = in.time_ms;
    air_start_convergence(loop, start);
    // 20 s for the listening spell plus the 16 s bound of the drawn delay, so the beacon is due
    // whatever was drawn. Only the input's time moves ahead; the clock itself is not advanced.
    in.time_ms = start + 20000 + 16000;
    log_events_clear();
    EXPECT_EQ(mac_exec(sq, MAC_ACT_EMIT_PRESENCE_BEACON, MAC_STATE_TX_TRANSMISSION, nullptr, &in),
              uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(ev_seen("convergence_emit_presence", {{"subtype", "BEACON"}}));

    // Heard on the bulk lane's announce: noted and the station yields to the opener to come.
    mac_lane_result lr{};
    lr.lane = 5;
    lr.snr_db = 7.5f;
    // The input holds a pointer to lr, so changing lr.lane further down changes what the next call
    // sees without setting this again.
    in.lane_result = &lr;
    std::strcpy(in.sender_text, "K1ABC");
    std::strcpy(in.sender_grid, "FN31");
    log_events_clear();
    EXPECT_EQ(mac_exec(sq, MAC_ACT_HEARDLIST_CONVERGED, MAC_STATE_IDLE, nullptr, &in), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(ev_seen("rx_heard", {{"cs", "K1ABC"}, {"grid", "FN31"}}));
    EXPECT_GE(air_reply_yield_until(loop), platform_time_ms() + 3000);
    // On an announce lane: no yield.
    air_record_of(loop)->replies.yield_until = 0;
    lr.lane = 1;
    EXPECT_EQ(mac_exec(sq, MAC_ACT_HEARDLIST_CONVERGED, MAC_STATE_IDLE, nullptr, &in), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(air_reply_yield_until(loop), 0u);

    // A geopoll: the answer is scheduled within the station's own draw.
    log_events_clear();
    EXPECT_EQ(mac_exec(sq, MAC_ACT_SCHEDULE_GEOPOLL_RESPONSE, MAC_STATE_TX_TRANSMISSION, nullptr, &in),
              uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(air_reactive_beacon(loop)->reason, 1u);
    // The window counts from the input's time, not the clock: at the earliest 200 ms after it and
    // at the latest 200 + 8 * 750 = 6200 ms. With the input at start + 36000, the answer falls
    // between start + 36200 and start + 42200.
    EXPECT_GE(air_reactive_beacon(loop)->due_ms, in.time_ms + 200);
    EXPECT_LE(air_reactive_beacon(loop)->due_ms, in.time_ms + 200 + 8 * 750);
    EXPECT_TRUE(ev_seen("mac_geopoll_response_scheduled", {}));
}
