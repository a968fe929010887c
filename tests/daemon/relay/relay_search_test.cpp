// Relay search answers and yielding: an empty offer window right after another station's frame
// backs the pacing off and keeps a seeking row with the operator notice; a call for us yields the
// search quietly; a refused operator request is kept for after the inhibit while an outbox row's
// becomes a seeking row; a cancel drops the row's relay rows; other stations asking for the same
// destination stand our seek down; and the addressee answers a request naming it.
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/air/beacons.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/sendqueue/tx_withdraw.h"
#include "daemon/rules/mac_input.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/sendqueue/own_cancel_run.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/relay/relay_station.h"

namespace {

struct RelaySearch : ::testing::Test {
    RelayStation a{"A1AAA"};
    uint32_t row = 0;
    relay_ask_input in{};
    void SetUp() override {
        ASSERT_TRUE(a.ok);
        row = a.outbox_row("D1DDD", "hi");
        std::strcpy(in.dest, "D1DDD");
        in.crc16 = 0x1357;
        in.tx_id = row;
        in.body_len = 2;
    }
    void ask(uint64_t t) { event_loop_swap_mac_state(a.st.loop, do_relay_escalate(a.st.loop, &in, t).state); }
    std::string seeking() { return "2|" + std::to_string(in.crc16) + "||D1DDD|" + std::to_string(row) + "|0"; }
};

TEST_F(RelaySearch, EmptyWindowAfterAPeerFrameBacksOffAndAsksAgainLater) {
    const uint64_t t = platform_time_ms();  // a peer frame that still counts as heard
    ask(t);
    el_rx_route_of(a.st.loop)->last_peer_frame_ms = t;
    LogSince log;
    do_relay_search_defer(a.st.loop, t + 5000);
    EXPECT_TRUE(log.has({"tx_pace_backoff", "evidence=empty_relay_search"})) << log.dump();
    EXPECT_TRUE(log.has({"relay_search_deferred", "dest=D1DDD", "status=0"}));
    EXPECT_EQ(a.pending(), std::vector<std::string>{seeking()});
    EXPECT_EQ(a.row(row), "5|no relay volunteered yet; asking again after a growing wait");
    EXPECT_NE(a.wait_event("notifications", "tx_deferred"), "");
    EXPECT_FALSE(a.eng().search.active);

    ask(t + 300000);
    const uint64_t backoff = air_pacing(a.st.loop)->backoff_ms;
    LogSince quiet;
    do_relay_search_defer(a.st.loop, t + 400000);  // the last peer frame is long past
    EXPECT_FALSE(quiet.has({"tx_pace_backoff"}));
    EXPECT_EQ(air_pacing(a.st.loop)->backoff_ms, backoff);
}

// A request that met no answer at all, not even a frame of any station after it aired, was most
// likely lost under another station's frame: with a station heard here to ask, the message set
// aside comes due at once (it asks again after one seek slot), once a message, and the frame heard
// before the request does not back the pacing off. A search during which a station was heard (a
// candidate's presence for a decline), or with nobody heard here, waits its growing wait as before.
TEST_F(RelaySearch, ARequestNoStationAnsweredAtAllIsAskedOnceMoreSoon) {
    const uint64_t t = platform_time_ms();
    struct Case {
        const char *name;
        bool station_heard_here;
        int64_t peer_frame_ms;  // the last frame of any station, from the request's airing; 0: none
        bool due;
    } cases[] = {
        {"nobody_heard_here", false, 0, false},
        {"a_presence_during_the_window", true, 5000, false},
        {"nothing_since_the_request", true, -30000, true},
        {"nothing_again", true, -30000, false},
    };
    uint64_t at = t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.station_heard_here) station_manager_update(a.sm(), "V1VVV", nullptr, 5.0f, true);
        ask(at);
        el_rx_route_of(a.st.loop)->last_peer_frame_ms = c.peer_frame_ms ? uint64_t(int64_t(at) + c.peer_frame_ms) : 0;
        LogSince log;
        do_relay_search_defer(a.st.loop, at + RELAY_OFFER_WINDOW_MS);
        EXPECT_TRUE(log.has({"relay_search_deferred", "dest=D1DDD"})) << log.dump();
        EXPECT_EQ(a.pending(), std::vector<std::string>{seeking()});
        const std::vector<std::string> heard = a.query("SELECT heard_ms<>0 FROM relay_pending");
        EXPECT_EQ(heard, std::vector<std::string>{c.due ? "1" : "0"});
        EXPECT_EQ(log.has({"relay_request_unheard_reask", "dest=D1DDD", "crc16=0x1357"}), c.due) << log.dump();
        EXPECT_EQ(log.has({"tx_pace_backoff", "evidence=empty_relay_search"}), c.peer_frame_ms != 0 && !c.due);
        if (c.due) {
            EXPECT_TRUE(tx_pacing_gate_open(air_pacing(a.st.loop), at + RELAY_OFFER_WINDOW_MS));
        }
        tx_pacing_init(air_pacing(a.st.loop));
        // The sweep's take of rows due by a hearing finds it (and starts its seek slot) or nothing.
        relay_pending_row r{};
        EXPECT_EQ(relay_seek_take_due(a.st.loop, at + RELAY_OFFER_WINDOW_MS + 100, relay_seek_cooldown_period_ms(), 0,
                                      &r),
                  c.due ? RELAY_TAKE_HANDLED : RELAY_TAKE_NONE);
        at += 200000;
    }
}

// A candidate that turned the request away (its presence for the decline is heard) and is heard
// once more is telling us it now hears the addressee: when that comes inside the offer window, or
// after it (in the seconds where a candidate heard does not yet make the row due, or later), the
// message set aside comes due at once, without the contention back-off; once a message. A candidate heard only
// for its decline, another station heard after the window, or a station heard in an exchange of its
// own (asking us for something, say), leaves the growing wait as it was.
TEST_F(RelaySearch, ACandidateHeardAgainAfterItsDeclineMakesTheMessageDue) {
    struct Heard {
        const char *cs;
        int64_t at_ms;  // from the request
        bool exchange = false;  // a frame of an exchange of its own follows its presence
    };
    struct Case {
        const char *name;
        std::vector<Heard> heard;
        const char *when;  // "when" of the row made due; null: not due
    } cases[] = {
        {"told_in_the_window", {{"V1VVV", 9000}, {"V1VVV", 23000}}, "in_search"},
        {"the_same_message_told_again", {{"V1VVV", 9000}, {"V1VVV", 23000}}, nullptr},
        {"told_just_after_it", {{"V1VVV", 9000}, {"V1VVV", 25500}}, "after_search"},
        {"told_later", {{"V1VVV", 9000}, {"V1VVV", 29000}}, "after_search"},
        {"heard_for_its_decline_only", {{"V1VVV", 9000}}, nullptr},
        {"another_station_after_it", {{"V1VVV", 9000}, {"W1WWW", 25500}}, nullptr},
        {"heard_before_the_request", {{"V1VVV", -3000}, {"W1WWW", 9000}, {"V1VVV", 25500}}, nullptr},
        {"busy_with_an_exchange_of_its_own", {{"V1VVV", 9000, true}, {"V1VVV", 23000}}, nullptr},
        {"busy_just_after_it", {{"V1VVV", 9000, true}, {"V1VVV", 25500}}, nullptr},
    };
    station_manager_update(a.sm(), "V1VVV", nullptr, 5.0f, true);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case a message of its own but the second, which is the first one's again. The request
        // aired 30 s ago, so that the row set aside is as fresh as the hearings after the window.
        const bool again = i == 1;
        in.crc16 = uint16_t(0x2000 + (again ? 0 : i));
        const uint64_t at = platform_time_ms() - 30000;
        ask(at);
        LogSince log;
        for (const Heard &h : c.heard) {
            const uint64_t when = uint64_t(int64_t(at) + h.at_ms);
            if (when > at + RELAY_OFFER_WINDOW_MS && a.eng().search.active)
                do_relay_search_defer(a.st.loop, at + RELAY_OFFER_WINDOW_MS);
            el_rx_route_of(a.st.loop)->last_peer_frame_ms = when;
            relay_candidate_heard(a.st.loop, h.cs, when);
            if (h.exchange) relay_search_exchange_heard(a.st.loop, h.cs, when + 700);
        }
        if (a.eng().search.active) do_relay_search_defer(a.st.loop, at + RELAY_OFFER_WINDOW_MS);
        EXPECT_TRUE(log.has({"relay_search_deferred", "dest=D1DDD"})) << log.dump();
        EXPECT_EQ(log.has({"relay_due_candidate_heard_again", "candidate=V1VVV"}), c.when != nullptr) << log.dump();
        if (!again) {
            const std::vector<std::string> heard =
                a.query("SELECT heard_ms<>0 FROM relay_pending WHERE crc16=" + std::to_string(in.crc16));
            EXPECT_EQ(heard, std::vector<std::string>{c.when ? "1" : "0"}) << log.dump();
        }
        const std::string when = std::string("when=") + (c.when ? c.when : "");
        if (c.when) {
            EXPECT_TRUE(log.has({"relay_due_candidate_heard_again", when.c_str()}));
            EXPECT_TRUE(tx_pacing_gate_open(air_pacing(a.st.loop), at + RELAY_OFFER_WINDOW_MS + 2000));
        }
        // The telling in the window is no contention; the one after it eases the back-off taken.
        if (c.when && std::strcmp(c.when, "in_search") == 0) {
            EXPECT_FALSE(log.has({"tx_pace_backoff"}));
        }
        tx_pacing_init(air_pacing(a.st.loop));
    }
}

// A candidate heard while our request waits for its offers is answering it (its presence for a
// decline): it heard our request, which named us. A presence of ours brought forward for it would
// only meet its telling on the air, each deaf to the other while it sends; heard with no request of
// ours waiting, its second presence is answered as before (ours may have been lost at it).
TEST_F(RelaySearch, AStationAnsweringOurRequestIsNotAnsweredWithAPresenceOfOurs) {
    const struct {
        const char *name;
        bool asking;
        bool first_answered, second_answered;
    } cases[] = {
        {"no_request_of_ours", false, true, true},
        {"our_request_waits_for_offers", true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RelayStation s{"A1AAA"};
        ASSERT_TRUE(s.ok);
        const uint64_t t0 = platform_time_ms();
        air_start_convergence(s.st.loop, t0 - 60000);
        air_note_peer_frame(s.st.loop, t0 - 50000);
        if (c.asking) {
            relay_ask_input q = in;
            q.tx_id = s.outbox_row("D1DDD", "hi");
            event_loop_swap_mac_state(s.st.loop, do_relay_escalate(s.st.loop, &q, t0).state);
            ASSERT_TRUE(s.eng().search.active);
        }
        LogSince log;
        RxFrameOpts o{};
        rx_deliver(s.st.loop, rx_beacon("V1VVV"), o);
        EXPECT_EQ(log.has({"presence_soon", "why=first_heard", "cs=V1VVV"}), c.first_answered) << log.dump();
        beacon_driver_tick_at(s.st.loop, platform_time_ms());
        convergence_on_own_keydown(air_convergence(s.st.loop), platform_time_ms());  // our presence aired
        o.sync_abs += 300000;
        rx_deliver(s.st.loop, rx_beacon("V1VVV"), o);
        beacon_driver_tick_at(s.st.loop, platform_time_ms() + 2000);  // past the settle for the rest of a burst
        EXPECT_EQ(log.has({"presence_soon", "why=second_heard", "cs=V1VVV"}), c.second_answered) << log.dump();
        if (c.asking) {
            EXPECT_TRUE(s.eng().search.active) << "a candidate's presence leaves the search open";
        }
    }
}

TEST_F(RelaySearch, CallForUsYieldsTheSearchQuietly) {
    ask(1000);
    LogSince log;
    EXPECT_EQ(relay_search_yield_for_opener(a.st.loop, 3000), 0u);
    EXPECT_TRUE(log.has({"relay_search_yielded", "why=call_for_us"}));
    EXPECT_FALSE(log.has({"tx_pace_backoff"}));
    EXPECT_EQ(a.pending(), std::vector<std::string>{seeking()});
    EXPECT_EQ(a.wait_event("notifications", "tx_deferred", 300), "") << "a yield tells the operator nothing";
    event_loop_swap_mac_state(a.st.loop, MAC_STATE_IDLE);
    EXPECT_EQ(relay_search_yield_for_opener(a.st.loop, 4000), uint32_t(MAC_STATE_IDLE));
}

// A station opening a burst to us while our search still waits for a volunteer: the search yields.
TEST_F(RelaySearch, AnOpenerForUsYieldsTheUnselectedSearch) {
    a.with_send_queue();
    ask(1000);
    ASSERT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_RELAY));
    mac_input op{};
    op.now_ms = 3000;
    std::strcpy(op.sender_text, "C1CCC");
    ASSERT_TRUE(callsign_compress("C1CCC", op.sender));
    ASSERT_TRUE(callsign_compress("A1AAA", op.addressee));
    LogSince log;
    rx_act_open_sb(a.sq->loop, a.sq, &op);
    EXPECT_TRUE(log.has({"relay_search_yielded", "why=call_for_us"}));
    EXPECT_FALSE(a.eng().search.active);
    a.drop_send_queue();
}

TEST_F(RelaySearch, RefusedRequestOfTheOperatorIsKeptForAfterTheInhibit) {
    event_loop_swap_mac_state(a.st.loop,
                              do_relay_request_broadcast(a.st.loop, MAC_STATE_RELAY, "D1DDD", 0x2468, 1000));
    ASSERT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_RELAY));
    EXPECT_TRUE(relay_search_refused(a.st.loop, 2000));
    EXPECT_EQ(air_inhibit(a.st.loop)->held_count, 1);
    EXPECT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(a.pending().empty());

    ask(3000);
    EXPECT_TRUE(relay_search_refused(a.st.loop, 4000));
    EXPECT_EQ(a.pending(), std::vector<std::string>{seeking()});
    EXPECT_FALSE(relay_search_refused(a.st.loop, 5000)) << "no search is open any more";
}

TEST_F(RelaySearch, CancelDropsTheSearchAndTheRowsRelayRows) {
    ask(1000);
    station_manager_relay_pending_defer(a.sm(), 0x9999, "V1VVV", "E1EEE", row, 900000, 0, false, 2, 0);
    LogSince log;
    EXPECT_TRUE(relay_own_canceled(a.st.loop, row, true));
    EXPECT_TRUE(log.has({"relay_search_canceled", "dest=D1DDD"}));
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_TRUE(a.pending().empty());
    EXPECT_FALSE(relay_own_canceled(a.st.loop, row, true));
}

TEST_F(RelaySearch, OtherAskersStandOurSeekDownFifthReplacesTheEarliest) {
    const char *dests[] = {"D1DDD", "E1EEE", "F1FFF", "G1GGG", "H1HHH"};
    for (int i = 0; i < 5; i++)
        station_manager_relay_pending_seek_ex(a.sm(), uint16_t(0x100 + i), dests[i], 0, 9000000, 0, false, 2, 0, false);
    LogSince log;
    for (int i = 0; i < 4; i++) relay_seek_ask_heard(a.st.loop, "B1BBB", dests[i], 0x42, 1000 + uint64_t(i));
    EXPECT_EQ(log.count({"relay_seek_stood_down", "wait_ms=49917"}), 4) << log.dump();
    relay_seek_ask_heard(a.st.loop, "B1BBB", "D1DDD", 0x43, 2000);
    EXPECT_EQ(a.eng().standdown[0].count, 2u) << "the same destination asked again";
    relay_seek_ask_heard(a.st.loop, "B1BBB", "H1HHH", 0x44, 3000);
    EXPECT_STREQ(a.eng().standdown[1].dest, "H1HHH") << "E1EEE's stand-down ended first";
    relay_seek_ask_heard(a.st.loop, "B1BBB", "Z1ZZZ", 0x45, 4000);
    EXPECT_FALSE(log.has({"relay_seek_stood_down", "dest=Z1ZZZ"})) << "no seeking row of ours: nothing to stand down";
}

TEST_F(RelaySearch, AddresseeAnswersUnlessTheLaneIsHeldByAnotherPair) {
    LogSince log;
    relay_addressee_answer(a.st.loop, false, "B1BBB", 0x1111, 2, 1000);
    EXPECT_TRUE(log.has({"relay_addressee_answered", "to=B1BBB", "with=presence"}));
    nav_apply_announce(air_nav(a.st.loop), 1, 50000);
    relay_addressee_answer(a.st.loop, true, "B1BBB", 0x1111, 2, 2000);
    EXPECT_TRUE(log.has({"relay_addressee_silent", "why=channel_held"}));
    event_loop_set_relay_policy(a.st.loop, 0);
    relay_addressee_answer(a.st.loop, true, "B1BBB", 0x1111, 1, 3000);
    EXPECT_TRUE(log.has({"relay_addressee_silent", "why=listen_only"}));
}

// The destination heard on the air while our search waits for a volunteer: its beacon yields the
// search to a seeking row; its acknowledgement of the message we set aside settles the row as
// delivered, so no relay carries it again. Another station's beacon or an acknowledgement of
// another message changes nothing.
TEST_F(RelaySearch, TheDestinationHeardOrAcknowledgingEndsTheSearch) {
    const auto ack_from = [](const char *cs, uint16_t crc) {
        presence_ack ack{};
        ack.type = PRESENCE_TYPE_ACK;
        callsign_compress(cs, ack.sender);
        ack.msg_crc = crc;
        std::vector<uint8_t> f(11);
        pack_presence_ack(&ack, f.data());
        return f;
    };
    a.with_send_queue();
    ask(1000);
    ASSERT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_RELAY));
    LogSince log;
    RxFrameOpts o{};
    rx_deliver(a.st.loop, rx_beacon("C1CCC"), o);
    EXPECT_TRUE(a.eng().search.active) << "another station's beacon: " << log.dump();
    o.sync_abs += 200000;
    rx_deliver(a.st.loop, rx_beacon("D1DDD"), o);
    EXPECT_TRUE(log.has({"relay_search_yielded", "why=dest_heard"})) << log.dump();
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_EQ(a.pending(), std::vector<std::string>{seeking()});

    o.sync_abs += 200000;
    rx_deliver(a.st.loop, ack_from("D1DDD", 0x2468), o);
    EXPECT_FALSE(log.has({"relay_ack_delivered"})) << "another message's acknowledgement";
    EXPECT_EQ(a.pending(), std::vector<std::string>{seeking()});
    o.sync_abs += 200000;
    rx_deliver(a.st.loop, ack_from("D1DDD", in.crc16), o);
    EXPECT_TRUE(log.has({"relay_ack_delivered", "from=D1DDD", "src=row"})) << log.dump();
    EXPECT_TRUE(a.pending().empty());
    EXPECT_EQ(a.row(row).substr(0, 2), std::to_string(OUTBOX_SENT) + "|");
}

// The acknowledgement comes while the search still waits, the destination already counted as heard
// (its presence yields nothing): the search itself is settled as delivered.
TEST_F(RelaySearch, AnAcknowledgementDuringTheSearchSettlesIt) {
    a.with_send_queue();
    ask(1000);
    presence_ack ack{};
    ack.type = PRESENCE_TYPE_ACK;
    callsign_compress("D1DDD", ack.sender);
    ack.msg_crc = in.crc16;
    std::vector<uint8_t> f(11);
    ASSERT_EQ(pack_presence_ack(&ack, f.data()), 0);
    // The send was a mail brought from the mail server: its delivery slot is told it arrived.
    sendq_custody_delivery &slot = a.sq->mail.pickup.deliveries[0];
    slot = sendq_custody_delivery{};
    slot.used = true;
    slot.tag = 0x4D0000ABu;
    std::strcpy(slot.target, "D1DDD");
    slot.expires_ms = platform_time_ms() + 60000;
    a.eng().search.corr_id = slot.tag;
    LogSince log;
    a.eng().search.heard = true;
    rx_deliver(a.st.loop, f);
    EXPECT_TRUE(log.has({"relay_ack_delivered", "from=D1DDD", "src=search"})) << log.dump();
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_TRUE(a.pending().empty());
    EXPECT_EQ(a.row(row).substr(0, 2), std::to_string(OUTBOX_SENT) + "|");
    EXPECT_FALSE(slot.used) << "the mail server's delivery was not told of the acknowledgement";
    slot = sendq_custody_delivery{};
}

// Our relay burst refused at key-up because transmitting is inhibited goes back to its owner: our
// relay result is kept as a held row for the requester, our search's request is set aside (the
// seeking row asks again later). Neither is dropped.
TEST_F(RelaySearch, ARelayBurstRefusedAtKeyUpIsKeptByItsOwnerOnItsTick) {
    a.with_send_queue();
    const auto refuse = [&](uint32_t kind, uint64_t seq) {
        auto *r = static_cast<tx_refusal *>(std::calloc(1, sizeof(tx_refusal)));
        r->seq = seq;
        r->lane = 1;
        r->mode = 1;
        r->inhibit = 1;
        r->kind_tag = 1 + kind;
        loop_message msg{LOOP_MSG_TX_REFUSED, r, sizeof(tx_refusal), platform_time_ms()};
        handle_frame_tx_refused(a.st.loop, &msg, a.sq);
        // The send side leaves the relay burst to its owner, which takes it on the next tick.
        EXPECT_TRUE(a.sq->handback.refused_result_seq || a.sq->handback.search_refused);
        relay_send_side_tick(a.st.loop, platform_time_ms());
        EXPECT_EQ(a.sq->handback.refused_result_seq, 0u);
        EXPECT_FALSE(a.sq->handback.search_refused);
    };
    LogSince log;
    ASSERT_TRUE(do_relay_emit_result(a.st.loop, 0x4444, 1, 1000, "R1RRR"));
    refuse(TX_KIND_RELAY_RESULT, a.tx.aired.size());
    EXPECT_TRUE(log.has({"relay_result_held", "to=R1RRR", "why=refused_at_keyup"})) << log.dump();
    EXPECT_TRUE(log.has({"tx_keyup_refused", "why=inhibit", "outcome=held"}));
    const std::vector<std::string> held = a.query("SELECT crc16, peer_cs FROM relay_pending");
    EXPECT_EQ(held, std::vector<std::string>{std::to_string(0x4444) + "|R1RRR"});

    ask(2000);
    ASSERT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_RELAY));
    refuse(TX_KIND_RELAY_SEARCH, a.tx.aired.size());
    EXPECT_TRUE(log.has({"relay_search_refused_inhibit", "dest=D1DDD"})) << log.dump();
    EXPECT_TRUE(log.has({"tx_keyup_refused", "why=inhibit", "outcome=set_aside"}));
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_IDLE));
}

// The send side reads the engine's own search through the holds the engine lends its send queue:
// what the engine writes is what the send side reads, at once, and nothing once they are taken back.
TEST_F(RelaySearch, TheSendSideReadsTheSearchThroughTheHoldsTheEngineLends) {
    relay_own_view own{};
    EXPECT_FALSE(sendq_relay_own_of(a.st.loop, &own)) << "no send queue: nothing to read";
    a.with_send_queue();
    ASSERT_TRUE(sendq_relay_own_of(a.st.loop, &own));
    EXPECT_FALSE(own.search_active);
    ask(1000);
    ASSERT_TRUE(sendq_relay_own_of(a.st.loop, &own));
    EXPECT_TRUE(own.search_active);
    EXPECT_EQ(own.crc16, in.crc16);
    EXPECT_EQ(own.tx_id, row);
    a.eng().search.handoff_due = true;  // the owner writes; the reader sees it without a copy
    EXPECT_TRUE(sendq_relay_handoff_due(a.sq));
    relay_hold_lend(a.sq, false);
    EXPECT_FALSE(sendq_relay_engine_on(a.st.loop));
    EXPECT_FALSE(sendq_relay_own_of(a.st.loop, &own));
    EXPECT_FALSE(own.search_active) << "the view is cleared";
    EXPECT_FALSE(sendq_relay_handoff_due(a.sq));
}

// The own cancel of a row our search is for: the send side logs the search it ends and leaves the
// relay engine's part to it; the engine ends the search when it takes the hand-back.
TEST_F(RelaySearch, ACancelOfTheSearchedRowIsHandedBackToTheEngine) {
    // A real transmitter under the send queue: the cancel asks it whether the request keyed.
    ASSERT_TRUE(a.with_send_path());
    ask(1000);
    ASSERT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_RELAY));
    LogSince log;
    sendq_own_cancel_run(a.sq, row, false, false, 2000);
    EXPECT_TRUE(log.has({"tx_aborted", "search=true"})) << log.dump();
    EXPECT_EQ(a.sq->handback.canceled_row, row);
    EXPECT_TRUE(a.eng().search.active) << "the engine's record is the engine's to change";
    relay_take_handback(a.sq);
    EXPECT_TRUE(log.has({"relay_search_canceled", "dest=D1DDD"})) << log.dump();
    EXPECT_FALSE(a.eng().search.active);
    EXPECT_EQ(a.sq->handback.canceled_row, 0u);
    EXPECT_TRUE(a.pending().empty());
}

}  // namespace
