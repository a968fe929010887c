// Answering others' asks for the channel (the RTS answer table, the CTS and its grant, crossing
// asks, listen only) and the holds booked for overheard exchanges, with a real transmitter, the
// loop's channel-busy book and the MAC table routing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/air/nav_book.h"
#include "daemon/relay/relay_route.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "common/text.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/frames/bulk_grid.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class RtsAnswerTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        lane = mac_lane_result{};
        lane.lane = 1;
        lane.snr_db = 10.0f;
    }
    static uint64_t now() { return platform_time_ms(); }
    // An RTS heard from `from` on ANNOUNCE_0 asking for frames of the unit.
    mac_input rts(const char *from, uint8_t frames, uint8_t unit = ASK_UNIT_BULK_FRAMES, const char *to = "N0CALL") {
        mac_input in{};
        in.lane_result = &lane;
        std::snprintf(in.sender_text, sizeof in.sender_text, "%s", from);
        callsign_compress(from, in.sender);
        uint8_t p[6];
        callsign_compress(to, p);
        in.rts_to_crc = crc16(p, 6);
        in.rts_seen = 1;
        in.rts_frames = frames;
        in.rts_unit = unit;
        in.heard_ms = now();
        return in;
    }
    void route_rts(mac_input *in, bool crossing_yield = false) {
        mac_facts f{};
        f.event = MAC_EV_RX_RTS;
        f.rts_for_us = 1;
        f.rts_from_addressee = crossing_yield;
        f.asking = crossing_yield;
        f.rts_crossing_yield = crossing_yield;
        sendq_route(loop, &f, in);
    }
    // A remote callsign on the given side of the crossing rule against this station.
    std::string caller(bool we_yield) {
        uint8_t own[6], p[6];
        callsign_compress(event_loop_callsign(loop), own);
        char call[8];
        for (int n = 0; n < 260; n++) {
            std::snprintf(call, sizeof call, "K%dA%cC", n % 10, 'A' + n / 10);
            if (callsign_compress(call, p) && rts_crossing_we_yield(own, p) == we_yield) return call;
        }
        return "";
    }

    mac_lane_result lane{};
};

TEST_F(RtsAnswerTest, GrantsAnRtsFromAStrongStationAndHoldsItsLane) {
    mac_input in = rts("K1ABC", 3);
    route_rts(&in);
    ASSERT_TRUE(ev_seen("rts_answer_decision", {{"from", "K1ABC"}, {"answer", "go"}, {"row", "RTA-12"}, {"heard", "3"}}))
        << ev_last("rts_answer_decision");
    EXPECT_TRUE(ev_seen("tx_cts", {{"to", "K1ABC"}, {"frames", "3"}, {"heard", "3"}, {"regrant", "false"},
                                   {"ch", "ANNOUNCE_0"}}));
    const sendq_reply_grant &g = sq->answering.grant;
    ASSERT_TRUE(g.active);
    EXPECT_EQ(g.hold_until, in.heard_ms + 3 * 5984 + 6664);
    EXPECT_EQ(g.cts_seq, transmitter_last_submit_seq(tx));
    // The lane is held against everyone but the pair; this station yields meanwhile.
    uint8_t third[6];
    callsign_compress("W9XYZ", third);
    EXPECT_EQ(nav_busy_for(air_nav(loop), 0, crc16(third, 6), in.heard_ms + 1000), 1);
    EXPECT_EQ(nav_busy_for(air_nav(loop), 0, crc16(in.sender, 6), in.heard_ms + 1000), 0);
    EXPECT_TRUE(ev_seen("rx_reply_yield", {{"why", "cts"}, {"from", "K1ABC"}}));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));

    // The granted station's opener uses the grant up.
    sendq_rts_opener_heard(sq, in.sender);
    EXPECT_FALSE(sq->answering.grant.active);
    EXPECT_TRUE(ev_seen("rx_cts_grant_used", {{"from", "K1ABC"}, {"frames", "3"}}));
}

TEST_F(RtsAnswerTest, ASecondRtsIsARegrantWhoseHoldNeverMovesEarlier) {
    mac_input first = rts("K1ABC", 5);
    route_rts(&first);
    const uint64_t end = sq->answering.grant.hold_until;
    advance_ms(1000);
    mac_input again = rts("K1ABC", 1);
    route_rts(&again);
    EXPECT_TRUE(ev_seen("rts_answer_decision", {{"row", "RTA-10"}, {"answer", "go"}, {"why", "regrant"}}));
    EXPECT_TRUE(ev_seen("tx_cts", {{"frames", "1"}, {"regrant", "true"}}));
    EXPECT_TRUE(ev_seen("rx_reply_yield", {{"why", "cts_regrant"}}));
    EXPECT_EQ(sq->answering.grant.hold_until, end);  // 1 frame ends sooner than the 5 granted
}

TEST_F(RtsAnswerTest, CrossingAsksYieldOrWaitAndParkTheOwnAsk) {
    struct row {
        bool we_yield;
        const char *row, *answer;
    } rows[] = {{true, "RTA-4", "go"}, {false, "RTA-5", "not_now"}};
    for (const row &r : rows) {
        log_events_clear();
        const std::string peer = caller(r.we_yield);
        ASSERT_FALSE(peer.empty());
        // This station's own RTS to the peer is out and waiting.
        tx_begin_record rec{};
        text_copy(rec.addressee, sizeof rec.addressee, peer.c_str());
        callsign_compress(peer.c_str(), rec.addressee_packed);
        rec.lane = 1;
        sendq_exchange_begin(sq, &rec);
        tx_ask_open(sq, 2, ASK_UNIT_BULK_FRAMES, false, nullptr, 0);
        air_outstanding(sq->loop)->ask_state = 1;
        event_loop_swap_mac_state(loop, MAC_STATE_WAIT_REPLY);
        mac_input in = rts(peer.c_str(), 2);
        route_rts(&in, r.we_yield);
        EXPECT_TRUE(ev_seen("rts_answer_decision", {{"row", r.row}, {"answer", r.answer}})) << peer;
        EXPECT_EQ(ev_seen("tx_ask_parked", {{"why", "crossing"}, {"to", peer}}), r.we_yield) << peer;
        EXPECT_TRUE(ev_seen("tx_cts", {{"to", peer}, {"frames", r.we_yield ? "2" : "0"}}));
        sendq_exchange_clear(sq);
        sq->answering = sendq_answering{};
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    }
}

TEST_F(RtsAnswerTest, ListenOnlySuppressesEveryCts) {
    event_loop_set_relay_policy(loop, 0);
    mac_input in = rts("K1ABC", 3);
    route_rts(&in);
    EXPECT_EQ(ev_count("tx_cts"), 0u);
    const int level = log_get_level(LOG_SINK_PUBLISH);
    log_set_level(LOG_SINK_PUBLISH, LOG_DEBUG);  // the suppression is a debug line
    uint64_t seq = 0;
    EXPECT_EQ(mac_emit_cts(sq, in.sender, "K1ABC", 3, 0, 3, 0, 0, false, &seq), -1);
    log_set_level(LOG_SINK_PUBLISH, level);
    EXPECT_TRUE(ev_seen("mac_listen_only_suppress_cts", {{"to", "K1ABC"}, {"why", "listen_only"}}));
    EXPECT_EQ(seq, 0u);
    EXPECT_FALSE(sq->answering.grant.active);
}

TEST_F(RtsAnswerTest, OverheardRtsAndCtsBookHoldsButOursDoNot) {
    // Another station's RTS to a third: the lane is held 7023 ms for that pair.
    mac_input in = rts("K1ABC", 3, ASK_UNIT_BULK_FRAMES, "W9XYZ");
    mac_facts f{};
    sendq_rts_observe(sq, &f, &in);
    EXPECT_TRUE(ev_seen("mac_observe_rts_nav", {{"from", "K1ABC"}, {"busy_ms", "7023"}}));
    EXPECT_TRUE(sendq_air_held_against_us(sq, 0, in.heard_ms + 7000));
    EXPECT_FALSE(sendq_air_held_against_us(sq, 0, in.heard_ms + 7023));

    // A CTS granting this station's own ask books nothing.
    nav_clear(air_nav(loop));
    mac_input cts{};
    cts.lane_result = &lane;
    std::strcpy(cts.sender_text, "K1ABC");
    callsign_compress("K1ABC", cts.sender);
    cts.cts_seen = 1;
    cts.cts_frames = 2;
    cts.heard_ms = now();
    uint8_t own[6];
    callsign_compress(event_loop_callsign(loop), own);
    cts.cts_named_crc = crc16(own, 6);
    f.cts_ours = 1;
    sendq_rts_observe(sq, &f, &cts);
    EXPECT_EQ(ev_count("mac_observe_cts_nav"), 0u);
    EXPECT_FALSE(sendq_air_held_against_us(sq, 0, cts.heard_ms + 10));

    // A CTS to another asker holds the lane and notes who is receiving.
    f.cts_ours = 0;
    cts.cts_named_crc = 0x1234;
    sendq_rts_observe(sq, &f, &cts);
    EXPECT_TRUE(ev_seen("mac_observe_cts_nav", {{"from", "K1ABC"}, {"busy_ms", std::to_string(2 * 5984 + 6664)}}));
    EXPECT_TRUE(sendq_air_held_against_us(sq, 0, cts.heard_ms + 10));
    EXPECT_TRUE(sendq_peer_noted_receiving(sq, "K1ABC", cts.heard_ms + 10));
    EXPECT_FALSE(sendq_peer_noted_receiving(sq, "W9XYZ", cts.heard_ms + 10));
}

// An ASK that follows a relay-for probe of its sender on the lane carries the probe's author; too
// late, from someone else or without the probe bit it carries none. The note is used up each time.
TEST_F(RtsAnswerTest, AnAskTakesItsAuthorFromTheRelayForProbeJustBeforeIt) {
    struct row {
        uint64_t gap_ms;
        bool probe, same_sender, author, warned;
    } rows[] = {{1362, true, true, true, false},
                {1363, true, true, false, false},
                {200, true, false, false, false},
                {200, false, true, false, true}};
    uint8_t author[6];
    callsign_compress("W9AUT", author);
    ASSERT_TRUE(rx_sessions_attach(loop));  // the notes are the receive sessions'
    for (const row &r : rows) {
        log_events_clear();
        rx_relay_for_note &note = rx_sessions_of(loop)->relay_for[0];
        note = rx_relay_for_note{};
        note.active = true;
        note.probe = r.probe;
        callsign_compress(r.same_sender ? "K1ABC" : "K2OTH", note.sender);
        std::memcpy(note.origin, author, 6);
        note.crc16 = 0xBEEF;
        note.heard_ms = now();
        advance_ms(r.gap_ms);
        mac_input in = rts("K1ABC", 2);
        in.relay_for = 1;  // cleared unless the note gives it
        sendq_ask_chain_for(sq, 0, &in);
        EXPECT_EQ(bool(in.relay_for), r.author) << r.gap_ms;
        if (r.author) {
            EXPECT_EQ(std::memcmp(in.relay_origin, author, 6), 0);
            EXPECT_EQ(in.relay_origin_crc, crc16(author, 6));
        }
        EXPECT_EQ(ev_count("rx_relay_for_no_probe_bit_before_ask") == 1, r.warned) << r.gap_ms;
        EXPECT_FALSE(rx_sessions_of(loop)->relay_for[0].active) << r.gap_ms;
    }
    rx_sessions_detach(loop);
}

// Another station's acknowledgement heard off the air through the router: with long-burst chunks
// still to come its sender keeps receiving for 14894 ms (the lane held, the peer-receiving note
// set); a plain acknowledgement ends the exchange and notes nothing.
TEST_F(RtsAnswerTest, AnOverheardChunkAckNotesItsSenderAsReceiving) {
    struct {
        const char *from;
        uint8_t chunks_left;
        const char *log;
        bool busy;
    } cases[] = {
        {"K9XYZ", 2, "mac_observe_ack_nav", true},
        {"K8XYZ", 0, "mac_observe_ack_end", false},
    };
    uint64_t sync = 1000000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        presence_ack a{};
        a.type = PRESENCE_TYPE_ACK;
        callsign_compress(c.from, a.sender);
        a.msg_crc = 0x4242;
        a.chunks_left = c.chunks_left;
        a.heard = 2;
        a.asker_id = 0x11;
        std::vector<uint8_t> frame(11);
        ASSERT_EQ(pack_presence_ack(&a, frame.data()), 0);
        RxFrameOpts o{};
        o.sync_abs = sync += 10 * SB_GRID_STEP;
        rx_deliver(loop, rx_beacon(c.from), o);
        o.sync_abs += SB_GRID_STEP;
        const uint64_t t = now();
        rx_deliver(loop, frame, o);
        EXPECT_TRUE(ev_seen(c.log, {{"from", c.from}})) << ev_last(c.log);
        if (c.busy) {
            EXPECT_TRUE(ev_seen(c.log, {{"chunks_left", "2"}, {"busy_ms", "14894"}}));
        }
        EXPECT_EQ(sendq_peer_noted_receiving(sq, c.from, t + 14893), c.busy);
        EXPECT_FALSE(sendq_peer_noted_receiving(sq, c.from, t + 14894));
    }
}

// The acknowledgement that ends an overheard exchange frees the air it held: a granter V gave asker
// A long-burst chunks (a CTS heard, maybe a chunk acknowledgement with chunks left), then V's last
// acknowledgement names A by its id's low byte. The lane is free for a third station, V is no
// longer noted receiving, and V's own ask straight after is answered "go", not "reserved_air".
// The acknowledged message's CRC differs from A's id byte, as it does on the air.
TEST_F(RtsAnswerTest, TheAcknowledgementEndingAnOverheardExchangeFreesItsAir) {
    uint8_t asker[6], third[6];
    callsign_compress("K2AAA", asker);
    callsign_compress("W9XYZ", third);
    const uint16_t asker_id = crc16(asker, 6);
    ASSERT_NE(uint8_t(asker_id), 0x42);
    uint64_t sync = 3000000;
    for (const bool chunk_ack_first : {false, true}) {
        SCOPED_TRACE(chunk_ack_first ? "after a chunk acknowledgement" : "after the grant alone");
        nav_clear(air_nav(loop));
        log_events_clear();
        const char *granter = chunk_ack_first ? "K1VVW" : "K1VVV";
        mac_input cts{};
        cts.lane_result = &lane;
        std::strcpy(cts.sender_text, granter);
        callsign_compress(granter, cts.sender);
        cts.cts_seen = 1;
        cts.cts_frames = 2;
        cts.cts_unit = ASK_UNIT_CHUNKS;
        cts.cts_named_crc = asker_id;
        cts.heard_ms = now();
        mac_facts f{};
        sendq_rts_observe(sq, &f, &cts);
        ASSERT_TRUE(sendq_air_held_against_us(sq, 0, cts.heard_ms + 10));
        auto ack = [&](uint8_t chunks_left) {
            presence_ack a{};
            a.type = PRESENCE_TYPE_ACK;
            callsign_compress(granter, a.sender);
            a.msg_crc = 0x4242;
            a.chunks_left = chunks_left;
            a.heard = 2;
            a.asker_id = uint8_t(asker_id);
            std::vector<uint8_t> frame(11);
            ASSERT_EQ(pack_presence_ack(&a, frame.data()), 0);
            RxFrameOpts o{};
            o.sync_abs = sync += 10 * SB_GRID_STEP;
            rx_deliver(loop, rx_beacon(granter), o);
            o.sync_abs += SB_GRID_STEP;
            rx_deliver(loop, frame, o);
        };
        if (chunk_ack_first) {
            ack(1);
            ASSERT_TRUE(ev_seen("mac_observe_ack_nav", {{"from", granter}}));
        }
        ack(0);
        ASSERT_TRUE(ev_seen("mac_observe_ack_end", {{"from", granter}})) << ev_last("mac_observe_ack_end");
        const uint64_t t = now();
        EXPECT_EQ(nav_busy_for(air_nav(loop), 0, crc16(third, 6), t + 10), 0);
        EXPECT_FALSE(sendq_peer_noted_receiving(sq, granter, t + 10));
        mac_input in = rts(granter, 2, ASK_UNIT_CHUNKS);
        route_rts(&in);
        EXPECT_TRUE(ev_seen("rts_answer_decision", {{"from", granter}, {"answer", "go"}}))
            << ev_last("rts_answer_decision");
        sq->answering.grant = sendq_reply_grant{};
    }
}

// A station noted receiving a burst we answered with a CTS holds the sends addressed to it until
// the note ends, logged once per note; other stations' sends go.
TEST_F(RtsAnswerTest, AStationReplyingToACtsHoldsSendsToItLoggedOnce) {
    if (!rx_sessions_of(loop)) rx_sessions_attach(loop);
    log_events_clear();
    const uint64_t t = now();
    sendq_peer_receiving_note(sq, "K1ABC", t + 3000);
    struct row {
        const char *to;
        uint64_t at;
        bool held;
    } rows[] = {
        {"K1ABC", t, true}, {"k1abc", t + 100, true}, {"W2XYZ", t, false}, {"K1ABC", t + 3000, false}};
    for (const row &r : rows) EXPECT_EQ(sendq_peer_busy(sq, r.to, r.at), r.held) << r.to << " +" << r.at - t;
    EXPECT_EQ(ev_count("tx_hold_peer_in_bulk"), 1u);
    EXPECT_TRUE(ev_seen("tx_hold_peer_in_bulk", {{"dst", "K1ABC"}, {"for_ms", "3000"}, {"why", "receiving"}}))
        << ev_last("tx_hold_peer_in_bulk");
}

}  // namespace

