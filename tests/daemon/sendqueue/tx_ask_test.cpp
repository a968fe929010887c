// Asking for the channel before a long send: the RTS keyed by the begin step, the grant used on a
// CTS, repeats, parks, lapses, the render-speed check and the twin-id skip, with a real transmitter,
// the MAC table routing and a station database on a file.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/mac/mac_route.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/own_exchange.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_stream.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class TxAskTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        sendq_ask_ops ops{};
        ops.ctx = this;
        ops.render_figure = [](void *c, bool) { return static_cast<TxAskTest *>(c)->figure; };
        tx_ask_set_ops(sq, &ops);
    }
    void route(uint32_t event, void (*fill)(mac_facts *), mac_input *in = nullptr) {
        mac_facts f{};
        f.event = event;
        if (fill) fill(&f);
        mac_input none{};
        sendq_route(loop, &f, in ? in : &none);
    }
    uint32_t mac() { return event_loop_mac_state(loop); }
    static uint64_t now() { return platform_time_ms(); }
    // A directed two-frame bulk: asked for, its RTS aired, the answer window open.
    int64_t ask_two_frames(const char *dst = "K1ABC") {
        const int64_t id = submit(dst, sendq_noise(700, 12345), 1, false);
        pump();
        EXPECT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
        route(MAC_EV_TICK, [](mac_facts *f) {
            f->burst_sent = 1;
            f->over_expects_arq = 1;
        });
        EXPECT_EQ(mac(), uint32_t(MAC_STATE_WAIT_REPLY));
        return id;
    }
    // The MAC hears the CTS as a go for our ask; the burst just submitted has aired.
    void grant(mac_input *in) {
        route(MAC_EV_RX_CTS, [](mac_facts *f) {
            f->cts_ours = 1;
            f->cts_go = 1;
        }, in);
    }
    void turn_aired() {
        route(MAC_EV_TICK, [](mac_facts *f) {
            f->burst_sent = 1;
            f->over_expects_arq = 1;
        });
    }
    // A CTS from the addressee granting the asked frames.
    mac_input cts_from(const char *from) {
        mac_input in{};
        callsign_compress(from, in.sender);
        uint8_t own[6];
        callsign_compress(event_loop_callsign(loop), own);
        in.cts_named_crc = crc16(own, 6);
        in.cts_frames = 2;
        in.cts_heard = 3;
        in.cts_verdict = CTS_GO;
        in.heard_ms = now();
        return in;
    }

    uint64_t figure = 0;
};

TEST_F(TxAskTest, LongBulkAsksFirstAndSendsTheGrantOnCts) {
    const int64_t id = ask_two_frames();
    ASSERT_TRUE(ev_seen("tx_rts", {{"to", "K1ABC"}, {"try", "1"}, {"unit", "bulk"}, {"frames", "2"}}))
        << ev_last("tx_mode_chosen") << ev_last("tx_build_failed");
    EXPECT_TRUE(ev_seen("tx_transmission_keyed", {{"ask", "true"}}));
    EXPECT_TRUE(status_seen(uint64_t(id), "airing", "asking K1ABC"));
    EXPECT_EQ(ev_count("tx_keying"), 0u);
    EXPECT_TRUE(tx_ask_pending(sq));

    mac_input in = cts_from("K1ABC");
    const int32_t lane = air_outstanding(sq->loop)->lane;  // the ask's lane, 1..3: ANNOUNCE_0..2
    ASSERT_GE(lane, 1);
    EXPECT_EQ(sendq_cts_verdict(sq, &in, lane - 1, nullptr), uint32_t(CTS_GO));
    grant(&in);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(ev_seen("tx_keying", {{"frame", "OPENER+BULK"}, {"to", "K1ABC"}}));
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 3);
    EXPECT_EQ(sq->asking.grant_deadline_ms, in.heard_ms + 2000);
    EXPECT_EQ(sq->exchange_burst_seq, transmitter_last_submit_seq(tx));
    EXPECT_FALSE(tx_ask_pending(sq));
}

TEST_F(TxAskTest, ALongBulkAsksForOneSegmentAndGoesSegmentedOnTheGrant) {
    submit("K1ABC", sendq_noise(12000, 12345), 1, false);
    pump();
    ASSERT_TRUE(ev_seen("tx_rts", {{"frames", "10"}, {"unit", "bulk"}})) << ev_last("tx_mode_chosen");
    turn_aired();
    mac_input in = cts_from("K1ABC");
    in.cts_frames = 10;
    grant(&in);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(ev_seen("seg_tx_begin", {{"segments", "2"}}));
    EXPECT_TRUE(sq->seg.active);
}

TEST_F(TxAskTest, RepeatsCountTriesAndStaggerWithinThreeSlots) {
    ask_two_frames();
    const uint32_t s1 = sendq_rts_repeat_stagger_ms(sq, 1000);
    ASSERT_EQ(sendq_rts_key(sq, 0), 0);
    EXPECT_TRUE(ev_seen("tx_rts", {{"try", "2"}}));
    const uint32_t s2 = sendq_rts_repeat_stagger_ms(sq, 1000);
    EXPECT_NE(s1, s2);  // the try count is drawn in
    for (uint32_t e = 0; e < 2000; e++) EXPECT_LE(sendq_rts_repeat_stagger_ms(sq, e * 7919), 13154u);
}

TEST_F(TxAskTest, SilenceParksWithAStaggerAndTheSweepAsksAgain) {
    ask_two_frames();
    sq->asking.silence_left = 0;
    route(MAC_EV_TIMEOUT, [](mac_facts *f) {
        f->asking = 1;
        f->ask_repeat_left = 1;
    });
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    ASSERT_TRUE(ev_seen("tx_ask_parked", {{"why", "silence"}}));
    EXPECT_EQ(sq->asking.silence_left, 0);
    const uint64_t due_ms = std::stoull(log_event_field(ev_last("tx_ask_parked"), "due_ms"));
    EXPECT_LE(due_ms, 13154u);
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2);
    // Other whys ask again at once.
    sendq_ask_park(sq, "crossing");
    EXPECT_TRUE(ev_seen("tx_ask_parked", {{"why", "crossing"}, {"due_ms", "0"}}));
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_ask_refired", {{"try", "2"}, {"to", "K1ABC"}}));
    EXPECT_TRUE(ev_seen("tx_rts", {{"try", "2"}}));
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
}

// While an ask waits out its silence, nothing is owed an answer: a presence beacon keyed meanwhile
// ends back in IDLE, not in a reply wait whose timeout would probe the addressee and search for a
// relay as if the beacon were the message.
TEST_F(TxAskTest, ABeaconKeyedWhileTheAskWaitsOutItsSilenceOpensNoReplyWait) {
    ask_two_frames();
    route(MAC_EV_TIMEOUT, [](mac_facts *f) {
        f->asking = 1;
        f->ask_repeat_left = 1;
    });
    ASSERT_TRUE(ev_seen("tx_ask_parked", {{"why", "silence"}}));
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    el_mac_state_set(loop, MAC_STATE_TX_TRANSMISSION, "TICK", "EMIT_PRESENCE_BEACON");
    const uint64_t arg = 1u | (uint64_t(1 + TX_KIND_BEACON) << 8);
    const air_burst_result r = sendq_burst_done(loop, sq, arg);
    ASSERT_TRUE(r.end_of_air);
    mac_facts f = r.end_tick;
    mac_input none{};
    none.time_ms = now();
    sendq_route(loop, &f, &none);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2) << "the ask still waits for its own turn";
}

TEST_F(TxAskTest, ADnakAnsweringTheAskWithoutARepairAsksAgainWhole) {
    ask_two_frames();
    sq->asking.named = 1;
    mac_input in{};
    in.time_ms = now();
    mac_facts f{};
    f.dnak_is_bulk = 1;
    f.dnak_missing = 0x1;
    f.dnak_round = 1;
    EXPECT_EQ(mac_exec(sq, MAC_ACT_ASK_DNAK_ANSWER, MAC_STATE_TX_TRANSMISSION, &f, &in), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(ev_seen("tx_ask_send_these", {{"then", "rts_whole"}, {"rec_frames", "2"}, {"to", "K1ABC"}}));
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2);
    EXPECT_FALSE(sq->asking.named);
    // The sweep asks again at once, with a plain RTS, not waiting for the pacing gate.
    shut_pacing(true);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_rts", {{"try", "2"}}));
    EXPECT_FALSE(sq->asking.refire);
}

TEST_F(TxAskTest, ThirdDeadlineLapseGivesUp) {
    const int64_t id = ask_two_frames();
    for (int i = 0; i < 2; i++) {
        sendq_ask_grant_lapsed(sq, ASK_LAPSE_DEADLINE, 300);
        ASSERT_TRUE(air_outstanding(sq->loop)->active);
        EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2);
    }
    EXPECT_EQ(ev_count("tx_ask_parked"), 2u);
    sendq_ask_grant_lapsed(sq, ASK_LAPSE_DEADLINE, 300);
    EXPECT_EQ(ev_count("tx_grant_lapsed"), 3u);
    EXPECT_TRUE(ev_seen("tx_grant_lapsed", {{"why", "deadline"}, {"late_ms", "300"}}));
    EXPECT_EQ(ev_count("tx_ask_parked"), 2u);
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);
}

TEST_F(TxAskTest, CtsWhileTheBulkLaneIsHeldLapsesAndIsDueAtOnce) {
    ask_two_frames();
    hold_bulk_lane(true);
    mac_input in = cts_from("K1ABC");
    grant(&in);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(ev_seen("tx_grant_lapsed", {{"why", "nav_busy"}, {"late_ms", "0"}}));
    EXPECT_TRUE(ev_seen("tx_ask_parked", {{"why", "grant_lapsed"}, {"due_ms", "0"}}));
    EXPECT_EQ(ev_count("tx_keying"), 0u);
    EXPECT_TRUE(air_outstanding(sq->loop)->active);
}

TEST_F(TxAskTest, RenderSpeedCheckAtOpenNeedsThreeMeasurements) {
    struct row {
        uint64_t figure;
        bool set_aside;
    } rows[] = {
        {(uint64_t(2) << 32) | 9000, false},  // two measurements never count at open
        {(uint64_t(3) << 32) | 5983, false},  // faster than a frame airs
        {(uint64_t(3) << 32) | 5984, true},
    };
    for (const row &r : rows) {
        log_events_clear();
        figure = r.figure;
        const int64_t id = submit("K1ABC", sendq_noise(700, 12345), 1, false);
        pump();
        EXPECT_EQ(ev_count("tx_ask_too_slow_to_stream") == 1, r.set_aside) << uint32_t(r.figure);
        EXPECT_EQ(ev_count("tx_rts") == 1, !r.set_aside);
        if (r.set_aside) {
            EXPECT_TRUE(ev_seen("tx_ask_too_slow_to_stream", {{"at", "open"}, {"measured", "3"}}));
            EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);
            EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
        }
        sendq_exchange_clear(sq);
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    }
}

TEST_F(TxAskTest, AnAddresseeSharingItsIdWithAnotherStationIsSentWithoutRts) {
    // Find a callsign with the same 16-bit id as K1ABC and make it known.
    uint8_t target[6], p[6];
    ASSERT_TRUE(callsign_compress("K1ABC", target));
    const uint16_t id = crc16(target, 6);
    std::string twin;
    char call[8];
    for (int n = 0; n < 26 * 26 * 26 * 10 && twin.empty(); n++) {
        std::snprintf(call, sizeof call, "W%d%c%c%c", n % 10, 'A' + n / 10 % 26, 'A' + n / 260 % 26,
                      'A' + n / 6760 % 26);
        if (callsign_compress(call, p) && crc16(p, 6) == id) twin = call;
    }
    ASSERT_FALSE(twin.empty());
    char found[16];
    EXPECT_FALSE(sendq_rts_twin_known(sq, target, found, sizeof found));
    ASSERT_NE(station_manager_update(sm, twin.c_str(), nullptr, 5.0f, true), nullptr);
    ASSERT_TRUE(sendq_rts_twin_known(sq, target, found, sizeof found));
    EXPECT_EQ(twin, found);

    submit("K1ABC", sendq_noise(700, 12345), 1, false);
    pump();
    EXPECT_TRUE(ev_seen("tx_rts_skipped", {{"to", "K1ABC"}, {"why", "same_id_pair"}, {"twin", twin}}));
    EXPECT_EQ(ev_count("tx_rts"), 0u);
    EXPECT_TRUE(ev_seen("tx_keying", {{"frame", "OPENER+BULK"}}));
}

// A grant heard while transmitting is inhibited parks the ask; it is asked again once lifted.
TEST_F(TxAskTest, AGrantHeardWhileInhibitedParksTheAskUntilTheInhibitIsLifted) {
    ask_two_frames();
    set_inhibit(true);
    mac_input in = cts_from("K1ABC");
    grant(&in);
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    ASSERT_TRUE(ev_seen("tx_inhibit_parks_exchange", {{"why", "grant"}, {"to", "K1ABC"}}));
    EXPECT_EQ(ev_count("tx_keying"), 0u);
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2);
    EXPECT_TRUE(air_outstanding(sq->loop)->inhibit_restart);
    EXPECT_FALSE(air_outstanding(sq->loop)->inhibit_restart_qsl);
    set_inhibit(false);
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_inhibit_restart", {{"ask", "true"}}));
    EXPECT_TRUE(ev_seen("tx_ask_refired", {{"try", "2"}}));
    EXPECT_TRUE(ev_seen("tx_rts", {{"try", "2"}}));
}

// The granted data aired whole and no answer came: the reply wait's end asks for the channel again
// (once) instead of keying the data unasked; a parked retry of such a turn asks again too.
TEST_F(TxAskTest, AnUnansweredGrantedTurnAsksAgain) {
    ask_two_frames();
    mac_input in = cts_from("K1ABC");
    grant(&in);
    ASSERT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    turn_aired();
    ASSERT_EQ(air_outstanding(sq->loop)->ask_state, 4);
    mac_tick_wait_reply_timeout(loop, now());
    ASSERT_TRUE(ev_seen("tx_qsl_reask", {{"to", "K1ABC"}, {"named", "false"}})) << ev_last("mac_decision");
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2);
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_ask_refired", {{"try", "2"}}));
    EXPECT_TRUE(ev_seen("tx_rts", {{"try", "2"}, {"frames", "2"}}));
    EXPECT_EQ(mac(), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_FALSE(tx_qsl_reask_available(sq));  // once per exchange

    // Granted again and aired; a retry parked for the turn asks again, spending one retry.
    turn_aired();
    grant(&in);
    turn_aired();
    ASSERT_EQ(air_outstanding(sq->loop)->ask_state, 4);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    air_outstanding(sq->loop)->retry_armed = 1;
    air_outstanding(sq->loop)->retry_ms = 0;
    tx_retry_parked_sweep(sq, now());
    advance_ms(air_outstanding(sq->loop)->retry_ms - now());
    tx_retry_parked_sweep(sq, now());
    EXPECT_TRUE(ev_seen("tx_retry_ask_again", {{"retries", "2"}, {"to", "K1ABC"}}));
    EXPECT_FALSE(ev_seen("tx_retry_parked_fired", {}));
    EXPECT_EQ(air_outstanding(sq->loop)->ask_state, 2);
}

// The granted bulk is rendered while the ask waits; the grant keys that burst (its key token) when
// it asks for the same frames at the same rung, and a cleared exchange forgets it.
TEST_F(TxAskTest, TheGrantKeysTheBulkRenderedAheadOfIt) {
    ask_two_frames();
    air_ready_burst();  // the RTS
    const uint64_t token = sq->asking.ahead_token;
    ASSERT_NE(token, 0u);
    EXPECT_TRUE(ev_seen("tx_prerender_started", {{"frames", "2"}}));
    for (int i = 0; i < 4000 && transmitter_prerender_state(tx, token) != 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(transmitter_prerender_state(tx, token), 2);
    mac_input in = cts_from("K1ABC");
    grant(&in);
    ASSERT_TRUE(ev_seen("tx_keying", {{"frame", "OPENER+BULK"}}));
    EXPECT_EQ(sq->asking.ahead_token, 0u);
    for (int i = 0; i < 4000 && !transmitter_burst_ready(tx); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ev_seen("tx_burst_encoded", {{"burst", std::to_string(sq->exchange_burst_seq)}, {"held", "1"}}))
        << ev_last("tx_burst_encoded");
}

TEST_F(TxAskTest, AMailThatAiredBeforeIsOwedANamedAsk) {
    // A mail whose row already aired under this CRC may be held by its addressee: its ask names the
    // message first. Anything else asks plainly.
    const int64_t row = submit("K1ABC", "a mail", PAYLOAD_KIND_MAIL, false);
    ASSERT_TRUE(station_manager_outbox_note_aired(sm, row, 0x4242));
    struct Case {
        const char *name;
        uint32_t kind, ask_kind;
        uint16_t crc;
        int relay_for;
        bool named;
    } cases[] = {
        {"aired_mail", PAYLOAD_KIND_MAIL, 1, 0x4242, 0, true},
        {"aired_mail_in_chunks", PAYLOAD_KIND_MAIL, 2, 0x4242, 0, true},
        {"another_crc", PAYLOAD_KIND_MAIL, 1, 0x4243, 0, false},
        {"text", PAYLOAD_KIND_TEXT, 1, 0x4242, 0, false},
        {"never_asks", PAYLOAD_KIND_MAIL, 0, 0x4242, 0, false},
        {"relayed", PAYLOAD_KIND_MAIL, 1, 0x4242, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = "a mail";
        send_request *send = csr_new("K1ABC", reinterpret_cast<const uint8_t *>(body.data()), body.size(), c.kind, 0,
                                     7, uint32_t(row));
        ASSERT_NE(send, nullptr);
        const size_t before = ev_count("tx_ask_named_owed");
        EXPECT_EQ(sendq_send_asks_named(sq, send, c.ask_kind, c.crc, c.relay_for, "K1ABC"), c.named);
        EXPECT_EQ(ev_count("tx_ask_named_owed"), before + (c.named ? 1 : 0));
        if (c.named) {
            EXPECT_TRUE(ev_seen("tx_ask_named_owed", {{"why", "aired_before"}, {"carry", "none"},
                                                      {"unit", c.ask_kind == 2 ? "longburst" : "bulk"}}));
        }
        send_request_free(send);
    }
}

}  // namespace
