// The relay road on real loops in one process, each station with its own database: A's
// unanswered chat becomes a request, V (which overheard the chat) offers, A selects V, V carries
// the message to D as a relay row with a relay-for frame naming A, D's acknowledgement closes the
// carry, and V's result makes A's row sent. The frames between them are handed over as the frame
// routing would hand them; the sends the relay engine starts go through the real send queue onto
// a real transmitter and are read back from the send queue.
#include <gtest/gtest.h>

#include "daemon/frames/relay_frame.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_result.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_volunteer.h"
#include "common/platform.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/relay/relay_station.h"

namespace {

// The send the send queue began last for the relay engine, as it stands in the send queue.
struct RelaySend {
    std::string dest;
    bytes body;
    uint32_t tx_id = 0, mark = 0;
};
// Gives an empty RelaySend, with tx_id 0, when no send was begun, so a caller's check on dest or
// body fails instead of a null pointer being read. The body is copied out of the request, so the
// result can still be compared after the queue moves on.
RelaySend begun_send(const RelayStation &s) {
    RelaySend r;
    const send_request *q = s.begun();
    if (!q) return r;
    r.dest = q->dst_call;
    r.body.assign(send_request_body(q), send_request_body(q) + q->body_len);
    r.tx_id = q->id;
    // A carry and a hand-off each have their own serial; whichever is set identifies the send. The
    // mark is what sendq_relay_send_frame and relay_carry_acked are asked with later.
    r.mark = q->carry_serial ? q->carry_serial : q->handoff_serial;
    return r;
}

// Only A and V are real stations here. D exists as a call sign alone, and what it would do on the
// air (acknowledging, reporting whom it hears) is played by direct calls. Times are passed in as
// plain milliseconds, so no test waits for a relay timer.
struct RelayRoad : ::testing::Test {
    RelayStation a{"A1AAA"};
    RelayStation v{"V1VVV"};
    uint16_t crc = 0;
    uint32_t row = 0;
    void SetUp() override {
        ASSERT_TRUE(a.ok && v.ok);
        for (RelayStation *s : {&a, &v}) ASSERT_TRUE(s->with_send_path());
        crc = message_crc("A1AAA", "D1DDD", B("hi"));
        row = a.outbox_row("D1DDD", "hi");
        // V overhears the whole body, which lets it offer with need_body=false and carry the
        // message without a hand-off. Tests that need the other case use a CRC V has not heard, or
        // an offer that asks for the body.
        ASSERT_EQ(v.chat("A1AAA", "D1DDD", "hi", true), RX_OVERHEARD);
        // V must have D on record as a heard station, or it would have no ground for offering to
        // reach it.
        station_manager_update(v.sm(), "D1DDD", nullptr, 4.0f, true);
    }
    // The values have to agree with the row made in SetUp: tx_id ties the search to that outbox
    // row, and body_len 2 is the length of "hi".
    relay_ask_input ask() {
        relay_ask_input in{};
        std::strcpy(in.dest, "D1DDD");
        in.crc16 = crc;
        in.tx_id = row;
        in.body_len = 2;
        in.shortburst = true;
        in.outbox_kind = 1;
        return in;
    }
    relay_volunteer_input heard_request(uint64_t t) { return relay_request_heard(crc, t); }
    // A's search with V's offer selected at 4000 ms.
    void chosen(uint64_t t, bool need_body = false) {
        // Escalation returns the MAC state to enter, and the test installs it as the loop's caller
        // would.
        event_loop_swap_mac_state(a.st.loop,
                                  do_relay_escalate(a.st.loop, &(const relay_ask_input &)ask(), t).state);
        relay_offer_heard offer{};
        std::strcpy(offer.offerer, "V1VVV");
        offer.need_body = need_body;
        // The select falls 2000 ms after the first offer, so an offer at 2000 makes 4000 the
        // moment to proceed.
        offer.time_ms = 2000;
        do_relay_record_offer(a.st.loop, MAC_STATE_RELAY, &offer);
        do_relay_select_proceed(a.st.loop, 4000);
    }
};

TEST_F(RelayRoad, ChatReachesItsDestinationThroughAVolunteer) {
    LogSince log;
    uint64_t t = 10000;
    // ask() returns a temporary whose address is good only until the end of this statement. That
    // is enough as long as the engine copies what it keeps from it.
    const relay_escalation e = do_relay_escalate(a.st.loop, &(const relay_ask_input &)ask(), t);
    ASSERT_EQ(e.state, uint32_t(MAC_STATE_RELAY));
    event_loop_swap_mac_state(a.st.loop, e.state);
    ASSERT_TRUE(log.has({"tx_relay_request_broadcast", "to=D1DDD", "want_fwd=false", "origin=first"}));

    // V hears the request, takes a place and airs its offer at its slot.
    const relay_volunteer_input req = heard_request(t + 300);
    do_relay_score_maybe_volunteer(v.st.loop, 0, &req);
    const uint64_t due = v.eng().volunteer.offer_due;
    // The offer's slot is drawn, so only its upper bound can be checked. The offer is then fired
    // at the due time read from the engine, not at a fixed one.
    ASSERT_LE(due - req.req.frame_ms, 16399u);
    relay_offer_fire(v.st.loop, due);
    ASSERT_TRUE(log.has({"tx_relay_offer", "to=A1AAA", "need_body=false", "body_len=2"})) << log.dump();

    // A records the offer and selects V 2000 ms later.
    relay_offer_heard offer{};
    std::strcpy(offer.offerer, "V1VVV");
    offer.snr = v.eng().volunteer.snr_to_dest;
    offer.time_ms = due + 400;
    do_relay_record_offer(a.st.loop, MAC_STATE_RELAY, &offer);
    EXPECT_TRUE(log.has({"relay_offer_recorded", "relay=V1VVV", "better=true"}));
    // The wait counts from the offer's own time, not from the request, so it is compared with
    // offer.time_ms.
    ASSERT_EQ(a.eng().search.select_due, offer.time_ms + 2000);
    do_relay_select_proceed(a.st.loop, a.eng().search.select_due);
    EXPECT_TRUE(log.has({"tx_relay_select", "relay=V1VVV", "dest=D1DDD"}));
    // The first frame aired was the request, the second is this select. Tags on the transmitter
    // are the kind plus one.
    ASSERT_EQ(a.tx.aired.size(), 2u);
    EXPECT_EQ(a.tx.aired[1].tag, uint32_t(TX_KIND_RELAY_SEARCH + 1));
    EXPECT_TRUE(a.eng().search.chosen);

    // V is selected and carries the message as its own relay row.
    ASSERT_TRUE(relay_select_is_ours(v.st.loop, "A1AAA", crc));
    EXPECT_FALSE(relay_select_is_ours(v.st.loop, "B1BBB", crc)) << "only the place's requester selects it";
    t = a.eng().search.select_due + 500;
    // V already holds the body from overhearing it, so the transfer goes straight to transmission.
    EXPECT_EQ(do_relay_do_transfer(v.st.loop, 0, t), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(log.has({"relay_transfer_begin", "dest=D1DDD", "orig=A1AAA", "len=2"}));
    const RelaySend sent = begun_send(v);
    EXPECT_EQ(sent.dest, "D1DDD");
    EXPECT_EQ(sent.body, B("hi"));
    // The row is marked as a relay row, in state 2 while its send is under way; the same query
    // gives state 3 once D has acknowledged.
    EXPECT_EQ(v.query("SELECT is_relay, state FROM outbox WHERE id=" + std::to_string(sent.tx_id)),
              std::vector<std::string>{"1|2"});
    uint8_t frame[11];
    // The return value tells which frame goes with the send: 1 is a relay-for, 2 a relay hand-off.
    ASSERT_EQ(sendq_relay_send_frame(v.st.loop, sent.mark, frame), 1);
    relay_for rf{};
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    // Despite its name, dest in a relay-for holds the call of the message's author. Where the
    // message goes is given by the send itself, checked above as sent.dest.
    EXPECT_EQ(std::memcmp(rf.dest, packed_cs("A1AAA").b, 6), 0) << "the relay-for names the originator";
    EXPECT_EQ(rf.msg_crc, crc);

    // D acknowledges V's send: the carry closes delivered and V tells A.
    ASSERT_TRUE(relay_carry_acked(v.st.loop, sent.mark, t + 4000));
    EXPECT_TRUE(log.has({"relay_done_noted", "for=A1AAA", "dest=D1DDD"}));
    EXPECT_TRUE(log.has({"tx_relay_result", "to=A1AAA", "status=0", "held=false", "again=false"}));
    EXPECT_EQ(v.tx.aired.back().tag, uint32_t(TX_KIND_RELAY_RESULT + 1));
    EXPECT_EQ(v.query("SELECT is_relay, state FROM outbox WHERE id=" + std::to_string(sent.tx_id)),
              std::vector<std::string>{"1|3"});
    for (const char *c : {"relay_volunteers_sent", "relay_accepts_received", "relay_frames_relayed"})
        EXPECT_EQ(v.query(std::string("SELECT value FROM counters WHERE name='") + c + "'"),
                  std::vector<std::string>{"1"})
            << c;
    EXPECT_FALSE(v.eng().volunteer.active);

    // A resolves V's result: its row is sent through the relay.
    relay_result_heard res{.crc16 = crc, .status = 0, .relay = "V1VVV", .time_ms = t + 4500};
    EXPECT_EQ(do_relay_result_resolve(a.st.loop, &res, t + 4500), 0u);
    EXPECT_TRUE(log.has({"relay_result_resolved", "relay=V1VVV", "delivered=true", "dest=D1DDD"}));
    EXPECT_EQ(a.query("SELECT state, via, via_role FROM outbox WHERE id=" + std::to_string(row)),
              std::vector<std::string>{"3|V1VVV|relay"});
    EXPECT_NE(a.wait_event("notifications", "Message delivered through a relay."), "");
    EXPECT_TRUE(a.pending().empty());
    EXPECT_TRUE(v.pending().empty());
    EXPECT_FALSE(a.eng().search.active);
}

TEST_F(RelayRoad, ResultsCountOnlyFromTheChosenCarrier) {
    chosen(1000);
    // Status 0 means delivered, so this result would settle the search if its sender were not
    // compared with the chosen carrier.
    relay_result_heard other{.crc16 = crc, .status = 0, .relay = "X1XXX", .time_ms = 5000};
    do_relay_result_resolve(a.st.loop, &other, 5000);
    EXPECT_TRUE(a.eng().search.active) << "a result from a station we did not choose settles nothing";
    EXPECT_EQ(a.row(row), "1|NULL");
}

// Each case lists the best offer expected after it is recorded, so the order of the table matters.
// G1GGG comes last with the highest SNR of all and still loses, because it needs the body.
TEST_F(RelayRoad, OffersRankByReachThenBodyThenSnr) {
    do_relay_escalate(a.st.loop, &(const relay_ask_input &)ask(), 1000);
    struct Offer {
        const char *who;
        int8_t snr;
        bool need_body;
        const char *best;
    } offers[] = {
        {"B1BBB", 10, true, "B1BBB"},
        {"C1CCC", 2, false, "C1CCC"},   // not needing the body beats a higher SNR
        {"E1EEE", 8, false, "E1EEE"},   // same need: the higher SNR
        {"F1FFF", 8, false, "E1EEE"},   // equal SNR keeps the first
        {"G1GGG", 20, true, "E1EEE"},
    };
    uint64_t t = 2000;
    for (const Offer &o : offers) {
        relay_offer_heard h{};
        std::strcpy(h.offerer, o.who);
        h.snr = o.snr;
        h.need_body = o.need_body;
        // The offers arrive at 2500, 3000, 3500, 4000 and 4500. Had a later one moved the select
        // time, it would end up past the expected 4500.
        h.time_ms = t += 500;
        do_relay_record_offer(a.st.loop, MAC_STATE_RELAY, &h);
        EXPECT_STREQ(a.eng().search.best, o.best) << o.who;
    }
    EXPECT_EQ(a.eng().search.select_due, 2500u + 2000u) << "only the first offer sets the select time";
}

TEST_F(RelayRoad, AFailedRelayIsDoubtedUntilTheDestinationReportsHearingItLater) {
    do_relay_escalate(a.st.loop, &(const relay_ask_input &)ask(), 1000);
    // Failure notes and link reports are dated in wall-clock seconds, unlike the loop times in
    // milliseconds used elsewhere in these tests.
    const int64_t now_s = platform_wall_ms() / 1000;
    // The failure is dated 100 s back so that the link report below, dated now, is the later of
    // the two and can lift the doubt.
    relay_failed_note_add(&a.eng(), "V1VVV", "D1DDD", now_s - 100);
    EXPECT_EQ(relay_offer_reach(a.st.loop, "V1VVV", "D1DDD", 5), uint8_t(RELAY_REACH_DOUBTED));
    station_manager_update(a.sm(), "D1DDD", nullptr, 3.0f, true);
    // The direction matters: D is the reporter and V the station heard, which is the hearing a
    // delivery from V to D depends on.
    ASSERT_EQ(station_manager_record_link(a.sm(), "D1DDD", "V1VVV", true, 5, 0, false, now_s, nullptr), 0);
    EXPECT_EQ(relay_offer_reach(a.st.loop, "V1VVV", "D1DDD", 5), uint8_t(RELAY_REACH_HEARD));
    // No link, no failure note and no SNR (-128) leave nothing to judge W1WWW by.
    EXPECT_EQ(relay_offer_reach(a.st.loop, "W1WWW", "D1DDD", -128), uint8_t(RELAY_REACH_UNKNOWN));
}

TEST_F(RelayRoad, HandOffCarriesTheBodyAndARefusalSeeksAgain) {
    // The offer asks for the body, so selecting V is not enough and A owes it a hand-off.
    chosen(1000, true);
    event_loop_swap_mac_state(a.st.loop, MAC_STATE_IDLE);
    ASSERT_TRUE(a.eng().search.handoff_due);
    // The hand-off is due 2500 ms after the select at 4000, so 6499 is one millisecond early and
    // must begin nothing.
    relay_handoff_fire(a.st.loop, 6499);
    EXPECT_EQ(a.begun(), nullptr);
    LogSince log;
    relay_handoff_fire(a.st.loop, 6500);
    EXPECT_TRUE(log.has({"relay_handoff_send", "relay=V1VVV", "len=2"})) << log.dump();
    const RelaySend sent = begun_send(a);
    EXPECT_EQ(sent.dest, "V1VVV");
    EXPECT_EQ(sent.body, B("hi"));
    uint8_t frame[11];
    ASSERT_EQ(sendq_relay_send_frame(a.st.loop, sent.mark, frame), 2);
    relay_handoff h{};
    ASSERT_EQ(unpack_relay_handoff(frame, &h), 0);
    EXPECT_EQ(h.msg_crc, crc);
    // The send is addressed to V, so the hand-off frame has to name the final destination.
    EXPECT_EQ(std::memcmp(h.to, packed_cs("D1DDD").b, 6), 0);

    // The same hand-off refused by the send queue: the message seeks a relay again.
    a.eng().search.handoff_due = true;
    a.eng().search.handoff_in_flight = false;
    // The first hand-off's exchange is over, and the radio's keying link is lost since.
    sendq_exchange_clear(a.sq);
    event_loop_swap_mac_state(a.st.loop, MAC_STATE_IDLE);
    transmitter_set_keying_lost(a.real_tx, true);
    relay_handoff_fire(a.st.loop, 7000);
    EXPECT_TRUE(log.has({"relay_handoff_refused", "relay=V1VVV"})) << log.dump();
    // The leading 2 marks a message seeking a relay, and no carrier is named between the CRC and
    // D1DDD. The closing 0 differs from the 1 left when a relay itself reports failure.
    EXPECT_EQ(a.pending().at(0), "2|" + std::to_string(crc) + "||D1DDD|" + std::to_string(row) + "|0");
    EXPECT_EQ(a.row(row), "5|relay hand-off failed; asking again after a growing wait");
}

TEST_F(RelayRoad, VolunteerWaitingForTheBodyGivesUpAfterTheHandOffWait) {
    relay_volunteer_input req = heard_request(1000);
    req.need_body = true;
    req.req.crc16 = 0x7777;  // a message V never heard
    do_relay_score_maybe_volunteer(v.st.loop, 0, &req);
    // Without the body there is nothing to send, so the transfer returns 0 and V keeps its place
    // while it waits.
    ASSERT_EQ(do_relay_do_transfer(v.st.loop, 0, 5000), 0u);
    EXPECT_TRUE(v.eng().volunteer.awaiting_handoff);
    EXPECT_TRUE(v.st.rx()->handoff.active) << "the hand-off binding waits for A's body";
    LogSince log;
    // The wait runs 90000 ms from the transfer at 5000: at 94999 V still holds its place, at 95000
    // it gives up both the place and the hand-off binding.
    relay_handoff_wait_sweep(v.st.loop, 5000 + 89999);
    EXPECT_TRUE(v.eng().volunteer.active);
    relay_handoff_wait_sweep(v.st.loop, 5000 + 90000);
    EXPECT_TRUE(log.has({"relay_handoff_wait_expired", "from=A1AAA"}));
    EXPECT_FALSE(v.eng().volunteer.active);
    EXPECT_FALSE(v.st.rx()->handoff.active);
}

// The limit is inclusive: a body of 160 bytes is carried at once, one of 161 is deferred until the
// bulk lane is free.
TEST_F(RelayRoad, SmallBodiesAreCarriedWhileTheBulkLaneIsHeldLargerOnesWait) {
    for (size_t len : {size_t(160), size_t(161)}) {
        const std::string text(len, 'x');
        // V has to overhear each text, or it would wait for a hand-off and never come to the size
        // check.
        ASSERT_EQ(v.chat("A1AAA", "D1DDD", text, true), RX_OVERHEARD);
        relay_volunteer_input req = heard_request(1000);
        req.req.crc16 = message_crc("A1AAA", "D1DDD", B(text));
        do_relay_score_maybe_volunteer(v.st.loop, 0, &req);
        nav_apply_bulk(air_nav(v.st.loop), 50000);
        // In the second round the 160-byte send may still stand as begun, so the pointer is
        // compared with its earlier value and not with null.
        const send_request *before = v.begun();
        LogSince log;
        const uint32_t st = do_relay_do_transfer(v.st.loop, 0, 6000);
        if (len == 160) {
            EXPECT_EQ(st, uint32_t(MAC_STATE_TX_TRANSMISSION));
            EXPECT_EQ(begun_send(v).body.size(), 160u);
        } else {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(v.begun(), before) << "nothing more was begun";
            // The lane is held until 50000 and the transfer is tried at 6000, which leaves 44000
            // ms.
            EXPECT_TRUE(log.has({"relay_transfer_deferred_bulk_busy", "hold_ms=44000"})) << log.dump();
            EXPECT_TRUE(v.eng().volunteer.stashed);
        }
        // Drops V's place, stashed or not, so the next length starts from a fresh request.
        relay_volunteer_reset(v.st.loop, "test", "test");
    }
}

TEST_F(RelayRoad, FailedResultSeeksAgainInsideTheLifetimeAndFailsAfterIt) {
    chosen(1000);
    // Read while the search is running, so that the second failure can be set just past the
    // lifetime.
    const uint64_t deadline = a.eng().search.deadline;
    relay_result_heard failed{.crc16 = crc, .status = 1, .relay = "V1VVV", .time_ms = 9000};
    do_relay_result_resolve(a.st.loop, &failed, 9000);
    // State 5 keeps the message alive to ask again; state 4, reached below, is final failure.
    EXPECT_EQ(a.row(row), "5|relay failed; asking again after a growing wait");
    EXPECT_EQ(a.pending().at(0), "2|" + std::to_string(crc) + "||D1DDD|" + std::to_string(row) + "|1");
    EXPECT_NE(a.wait_event("notifications", "The relay could not deliver the message."), "");
    // The failure is noted for the pair V and D, the same note that makes relay_offer_reach doubt
    // V's next offer.
    EXPECT_GT(relay_failed_at(&a.eng(), "V1VVV", "D1DDD"), 0);

    // The same message handed to V again and failed once more after its lifetime.
    relay_pending_row taken{};
    ASSERT_TRUE(station_manager_relay_pending_take_seeking(a.sm(), crc, "D1DDD", &taken));
    // The row is written anew with V as its carrier, because results count only from the chosen
    // relay, and with the first deadline kept.
    station_manager_relay_pending_defer(a.sm(), crc, "V1VVV", "D1DDD", row, int64_t(deadline), 1, false, 2, 0);
    // The result is the same one, still timed 9000. What puts it past the lifetime is the current
    // time passed beside it.
    do_relay_result_resolve(a.st.loop, &failed, deadline + 1);
    EXPECT_EQ(a.row(row), "4|relay reported delivery failure");
    EXPECT_NE(a.wait_event("notifications", "Not delivered to D1DDD: 'hi' (the relay could not deliver it). Send as mail?"),
              "");
    EXPECT_TRUE(a.pending().empty());
}

TEST_F(RelayRoad, ResultsHeardWhileBusyAreKeptFourAtMostNewestStatusFirst) {
    // A result heard during a transmission cannot be acted on at once, which is what the stash is
    // for.
    event_loop_swap_mac_state(a.st.loop, MAC_STATE_TX_TRANSMISSION);
    LogSince log;
    for (uint16_t i = 1; i <= 4; i++) {
        relay_result_heard r{.crc16 = i, .status = 1, .relay = "V1VVV", .time_ms = 1000u + i};
        do_relay_result_stash(a.st.loop, 0, &r);
    }
    // Same relay and same CRC as the second entry: it is updated in place, from failed to
    // delivered, and takes no further slot.
    relay_result_heard again{.crc16 = 2, .status = 0, .relay = "V1VVV", .time_ms = 2000};
    do_relay_result_stash(a.st.loop, 0, &again);
    int used = 0;
    for (const relay_result_stashed &e : a.eng().stash) used += e.used;
    EXPECT_EQ(used, 4);
    EXPECT_EQ(a.eng().stash[1].status, 0) << "the same relay's newer word on the same message stands";
    // The stash is full, so the entry with the oldest time gives way: CRC 1, heard at 1001. CRC 2
    // was renewed at 2000 and stays.
    relay_result_heard fifth{.crc16 = 5, .status = 0, .relay = "V1VVV", .time_ms = 3000};
    do_relay_result_stash(a.st.loop, 0, &fifth);
    EXPECT_TRUE(log.has({"relay_result_stash_dropped", "why=full"}));
    EXPECT_EQ(a.eng().stash[0].crc16, 5) << "the one heard longest ago made room";
    event_loop_swap_mac_state(a.st.loop, MAC_STATE_IDLE);
    relay_event ev{};
    // Each call takes from the stash until it returns false. CRCs 5, 2, 3 and 4 come out, and
    // since A has begun no search in this test, all four are stale.
    while (relay_result_stash_fire(a.st.loop, 4000, &ev)) {
    }
    EXPECT_EQ(log.count({"relay_result_stash_stale"}), 4) << "none of these concern a message of ours";
}

}  // namespace
