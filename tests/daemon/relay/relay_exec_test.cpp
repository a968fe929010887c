// The send queue hands an exchange whose retries are spent to the relay engine: with receive
// sessions on the loop the unanswered chat becomes a relay request on the real transmitter (the
// MAC in RELAY, the exchange cleared, the row still pending); a refused request fails the row.
// Relay frames heard on the loop go through the frame routing and the MAC table to the engine:
// a request it can carry takes a volunteer place, a select from its requester starts the carry
// with a relay-for frame, and the requester records offers and settles its row on the result.
#include <gtest/gtest.h>

#include <optional>

#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/relay_route_ask.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_select.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/relay/relay_for.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/air/client_queue_places.h"
#include "tests/daemon/loop/rx_frames.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/sendqueue/tx_retry.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/nav_book.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/mac/mac_route.h"
#include "daemon/tx/transmitter.h"
#include "daemon/sendqueue/sendq_relay_for.h"
#include "daemon/calibration/calibration_wiring.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class RelayExecTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        el_transmitter_ops o{};
        o.submit = [](transmitter *t, const tx_submit_request *q) {
            return g_refuse ? -1 : transmitter_submit(t, q);
        };
        o.last_submit_seq = [](transmitter *t) { return transmitter_last_submit_seq(t); };
        event_loop_set_transmitter_ops(loop, &o);
        ASSERT_TRUE(rx_sessions_attach(loop));
        relay_send_side_install(sq);
        event_loop_set_relay_policy(loop, 3);
        g_refuse = false;
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        SendqTest::TearDown();
    }
    // The burst just keyed has aired and waits for its answer.
    void route_aired() {
        mac_facts f{};
        f.event = MAC_EV_TICK;
        f.burst_sent = 1;
        f.over_expects_arq = 1;
        mac_input none{};
        sendq_route(loop, &f, &none);
    }
    // An exchange of an own chat to K1ABC that got no answer and has no retries left.
    int64_t spent_exchange() {
        const int64_t id = submit("K1ABC", "hello K1ABC", 1, false);
        pump();
        tx_outstanding &x = *air_outstanding(sq->loop);
        EXPECT_TRUE(x.active);

        x.retries_left = 0;
        return id;
    }
    // A relay frame from sender as it comes off the air: the sender's beacon, then the frame one
    // grid step later on the same lane.
    void hear(const char *sender, const std::vector<uint8_t> &frame) {
        RxFrameOpts o{};
        o.sync_abs = sync += 10 * SB_GRID_STEP;
        rx_deliver(loop, rx_beacon(sender), o);
        o.sync_abs += SB_GRID_STEP;
        rx_deliver(loop, frame, o);
    }
    uint64_t sync = 1000000;
    static std::vector<uint8_t> packed(const char *cs) {
        std::vector<uint8_t> p(6);
        callsign_compress(cs, p.data());
        return p;
    }
    static std::vector<uint8_t> request(const char *dest, uint16_t crc, uint8_t want_fwd = 0) {
        relay_request q{.type = RELAY_TYPE_REQUEST, .dest = {}, .msg_crc = crc, .want_fwd = want_fwd, .for_held = 0,
                        .clear_mail = 0, .mail_ok = 0};
        callsign_compress(dest, q.dest);
        std::vector<uint8_t> f(11);
        pack_relay_request(&q, f.data());
        return f;
    }
    static std::vector<uint8_t> handoff(const char *to, uint16_t crc) {
        relay_handoff q{};
        q.type = RELAY_TYPE_HANDOFF;
        callsign_compress(to, q.to);
        q.msg_crc = crc;
        std::vector<uint8_t> f(11);
        pack_relay_handoff(&q, f.data());
        return f;
    }
    static std::vector<uint8_t> select(const char *relay, uint16_t crc) {
        relay_select q{};
        q.type = RELAY_TYPE_SELECT;
        callsign_compress(relay, q.relay);
        q.msg_crc = crc;
        std::vector<uint8_t> f(11);
        pack_relay_select(&q, f.data());
        return f;
    }
    static std::vector<uint8_t> offer(uint16_t crc, int8_t snr, uint32_t len, uint32_t fp) {
        relay_offer q{.type = RELAY_TYPE_OFFER, .msg_crc = crc, .snr_to_dest_db = snr, .offer = 0, .need_body = 0,
                      .body_len = uint16_t(len), .body_fp = fp};
        std::vector<uint8_t> f(11);
        pack_relay_offer(&q, f.data());
        return f;
    }
    static std::vector<uint8_t> result(uint16_t crc, uint8_t status) {
        relay_result q{.type = RELAY_TYPE_RESULT, .msg_crc = crc, .result = status};
        std::vector<uint8_t> f(11);
        pack_relay_result(&q, f.data());
        return f;
    }
    // A chat from A1AAA to D1DDD this station overheard and stored; D1DDD heard here.
    uint16_t overheard_chat() {
        const uint8_t body[] = {'h', 'i'};
        uint8_t from[6], to[6];
        callsign_compress("A1AAA", from);
        callsign_compress("D1DDD", to);
        const uint16_t crc = msg_integrity_crc(from, to, body, sizeof body);
        received_message m{};
        m.body = body;
        m.length = 2;
        m.crc16 = crc;
        m.sender = "A1AAA";
        m.receiver = "D1DDD";
        m.orig_crc16 = -1;
        m.kind = 1;
        m.complete = true;
        m.channel = -1;
        EXPECT_GT(station_manager_record_message(sm, &m), 0);
        station_manager_update(sm, "D1DDD", nullptr, 4.0f, true);
        return crc;
    }
    relay_engine &eng() { return *relay_engine_of(loop); }
    // The send side gives its exchange up and leaves it for the relay engine, which takes it as the
    // MAC's step does: the MAC state reached.
    uint32_t escalate(const char *why) {
        EXPECT_EQ(do_relay_escalate(sq, why), uint32_t(MAC_STATE_IDLE));
        EXPECT_STREQ(sq->escalation, why) << "left for the relay engine";
        const uint32_t st = relay_take_escalation(sq, platform_time_ms());
        EXPECT_EQ(sq->escalation, nullptr);
        return st;
    }
    static inline bool g_refuse = false;
};

TEST_F(RelayExecTest, SpentRetriesBecomeARelayRequest) {
    const int64_t id = spent_exchange();
    const uint64_t seq = transmitter_last_submit_seq(tx);
    EXPECT_EQ(escalate("retries_spent"), uint32_t(MAC_STATE_RELAY));
    EXPECT_TRUE(ev_seen("tx_relay_request_broadcast", {{"to", "K1ABC"}, {"origin", "first"}}));
    EXPECT_GT(transmitter_last_submit_seq(tx), seq);
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
    const relay_search &s = relay_engine_of(loop)->search;
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.tx_id, uint32_t(id));
    EXPECT_STREQ(s.dest, "K1ABC");
    EXPECT_EQ(row_state(id), OUTBOX_AIRING) << "the row waits for the search's outcome";
}

TEST_F(RelayExecTest, RefusedRequestFailsTheRow) {
    const int64_t id = spent_exchange();
    g_refuse = true;
    EXPECT_EQ(escalate("retries_spent"), uint32_t(MAC_STATE_IDLE));
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_FAILED);
    EXPECT_EQ(error, "no reply; relay request failed");
    EXPECT_FALSE(air_outstanding(sq->loop)->active);
}

TEST_F(RelayExecTest, AHeardRequestTakesAPlaceAndItsRequestersSelectStartsTheCarry) {
    const uint16_t crc = overheard_chat();
    hear("A1AAA", request("D1DDD", crc));
    EXPECT_TRUE(ev_seen("rx_relay_request", {{"requester", "A1AAA"}, {"dest", "D1DDD"}, {"candidate", "true"}}));
    EXPECT_TRUE(ev_seen("relay_answer", {{"row", "R7"}, {"role", "holder"}, {"effect", "arm"},
                                         {"reach", "volunteer"}, {"rows", "X3/R7/M2/A11/G7"}}));
    ASSERT_TRUE(eng().volunteer.active);
    EXPECT_STREQ(eng().volunteer.requester, "A1AAA");
    relay_offer_fire(loop, eng().volunteer.offer_due);
    ASSERT_TRUE(ev_seen("tx_relay_offer", {{"to", "A1AAA"}, {"need_body", "false"}, {"body_len", "2"}}));

    // Only the place's requester selects us (a select naming another station disarms the offer).
    hear("B1BBB", select("N0CALL", crc));
    EXPECT_EQ(ev_count("relay_transfer_begin"), 0u);
    hear("A1AAA", select("N0CALL", crc));
    EXPECT_TRUE(ev_seen("rx_relay_select", {{"from", "A1AAA"}, {"for_us", "true"}}));
    ASSERT_TRUE(ev_seen("relay_transfer_begin", {{"dest", "D1DDD"}, {"orig", "A1AAA"}, {"len", "2"}}));
    ASSERT_TRUE(eng().volunteer.transfer);
    // The carried send airs with a relay-for frame naming the originator and the message.
    uint8_t block[32];
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0, eng().volunteer.transfer_mark, 0), int(RELAY_PICK_CARRY));
    EXPECT_EQ(sendq_relay_for_air(sq, 0, eng().volunteer.transfer_mark, 0, block), 1);
    uint8_t frame[11];
    ASSERT_EQ(sendq_relay_send_frame(loop, eng().volunteer.transfer_mark, frame), 1);
    relay_for rf{};
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(std::vector<uint8_t>(rf.dest, rf.dest + 6), packed("A1AAA"));
    EXPECT_EQ(rf.msg_crc, crc);
}

TEST_F(RelayExecTest, AtRelayPolicyOffTheRequestIsAnsweredWithoutAPlace) {
    event_loop_set_relay_policy(loop, 1);
    hear("A1AAA", request("D1DDD", overheard_chat()));
    EXPECT_TRUE(ev_seen("relay_answer", {{"role", "none"}, {"why", "relay_off"}}));
    EXPECT_TRUE(ev_seen("rx_relay_request", {{"candidate", "false"}}));
    EXPECT_FALSE(eng().volunteer.active);
}

TEST_F(RelayExecTest, TheRequesterRecordsHeardOffersSelectsAndSettlesOnTheResult) {
    const int64_t id = spent_exchange();
    event_loop_swap_mac_state(loop, escalate("retries_spent"));
    ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_RELAY));
    const relay_search &s = eng().search;
    // An offer whose body does not match ours is ignored; the matching one is recorded.
    hear("V1VVV", offer(s.crc16, 6, s.body_len + 1, s.body_fp));
    EXPECT_FALSE(s.offer_recorded);
    hear("V1VVV", offer(s.crc16, 6, s.body_len, s.body_fp));
    EXPECT_TRUE(ev_seen("relay_offer_recorded", {{"relay", "V1VVV"}, {"better", "true"}}));
    ASSERT_TRUE(s.offer_recorded);
    relay_window_tick(loop, s.select_due);
    EXPECT_TRUE(ev_seen("tx_relay_select", {{"relay", "V1VVV"}, {"dest", "K1ABC"}}));
    ASSERT_TRUE(s.chosen);
    // Another station's result settles nothing; the chosen carrier's does.
    hear("X1XXX", result(s.crc16, 0));
    EXPECT_EQ(ev_count("relay_result_resolved"), 0u);
    hear("V1VVV", result(s.crc16, 0));
    EXPECT_TRUE(ev_seen("relay_result_resolved", {{"relay", "V1VVV"}, {"delivered", "true"}, {"dest", "K1ABC"}}));
    EXPECT_EQ(row_state(id), OUTBOX_SENT);
    EXPECT_FALSE(eng().search.active);
}

// The chosen carrier starts its carry as soon as it hears the select. When no station at all is
// heard for 8 s after it, the carrier most likely lost it (under a frame the requester cannot hear):
// the select goes once more and the result wait counts from it. Once; and not when anything was
// heard since the select.
TEST_F(RelayExecTest, ASelectFollowedBySilenceIsSentOnceMore) {
    for (const bool heard_since : {true, false}) {
        SCOPED_TRACE(heard_since ? "heard since" : "silence");
        spent_exchange();
        event_loop_swap_mac_state(loop, escalate("retries_spent"));
        ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_RELAY));
        const relay_search &s = eng().search;
        hear("V1VVV", offer(s.crc16, 6, s.body_len, s.body_fp));
        ASSERT_TRUE(s.offer_recorded);
        const uint64_t t = s.select_due;
        el_rx_route_of(loop)->last_peer_frame_ms = t - 2000;
        relay_window_tick(loop, t);
        ASSERT_TRUE(s.chosen);
        ASSERT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
        if (heard_since) el_rx_route_of(loop)->last_peer_frame_ms = t + 3000;
        const uint64_t submitted = transmitter_last_submit_seq(tx);
        relay_window_tick(loop, t + 7900);
        EXPECT_EQ(ev_count("relay_select_again"), 0u) << "the carry begins within about 3 s";
        relay_window_tick(loop, t + 8000);
        EXPECT_EQ(ev_count("relay_select_again"), heard_since ? 0u : 1u);
        EXPECT_EQ(transmitter_last_submit_seq(tx), submitted + (heard_since ? 0 : 1));
        if (!heard_since) {
            EXPECT_TRUE(ev_seen("relay_select_again", {{"relay", "V1VVV"}, {"dest", "K1ABC"}}));
            EXPECT_EQ(s.result_wait_end, t + 8000 + relay_result_timeout_ms());
        }
        relay_window_tick(loop, t + 20000);
        EXPECT_EQ(ev_count("relay_select_again"), heard_since ? 0u : 1u) << "once";
        EXPECT_TRUE(s.active) << "the result is still awaited";
        relay_search_clear(loop, &eng());
        sendq_exchange_clear(sq);
        log_events_clear();
    }
}

// The handed-off body comes in a receive still being closed (its acknowledgement to the requester not
// yet keyed): the carry's ask waits until the air is ours again, so that our acknowledgement cannot
// cover the addressee's answer to it; once the MAC is idle the carry begins.
TEST_F(RelayExecTest, AHandedOffBodyIsCarriedOnOnlyAfterItsAcknowledgement) {
    station_manager_update(sm, "D1DDD", nullptr, 4.0f, true);
    const uint8_t body[] = {'h', 'i'};
    uint8_t from[6], to[6];
    callsign_compress("A1AAA", from);
    callsign_compress("D1DDD", to);
    const uint16_t crc = msg_integrity_crc(from, to, body, sizeof body);  // the body overheard_chat keeps
    hear("A1AAA", request("D1DDD", crc, 1));
    ASSERT_TRUE(eng().volunteer.active);
    ASSERT_TRUE(eng().volunteer.need_body);
    relay_offer_fire(loop, eng().volunteer.offer_due);
    hear("A1AAA", handoff("D1DDD", crc));
    ASSERT_TRUE(eng().volunteer.awaiting_handoff);
    ASSERT_EQ(overheard_chat(), crc);  // the body handed off, kept as the delivery keeps it
    log_events_clear();
    const uint64_t seq = transmitter_last_submit_seq(tx);
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);
    relay_handoff_taken(loop, crc);
    EXPECT_TRUE(ev_seen("relay_transfer_after_handoff_ack", {{"from", "A1AAA"}, {"dest", "D1DDD"}}));
    EXPECT_EQ(ev_count("relay_transfer_begin"), 0u);
    EXPECT_EQ(transmitter_last_submit_seq(tx), seq) << "nothing keyed before the acknowledgement";
    relay_event ev{};
    EXPECT_TRUE(eng().volunteer.stashed);
    EXPECT_FALSE(relay_select_stash_fire(loop, platform_time_ms(), &ev)) << "still closing the receive";
    EXPECT_TRUE(ev_seen("relay_select_stash_waiting", {{"why", "mac_busy"}}));
    // The acknowledgement aired; the holds the requester's frames booked have run out (the book is
    // emptied rather than the clock moved: this program's clock is shared by its other tests).
    nav_clear(air_nav(loop));
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    ASSERT_TRUE(relay_select_stash_fire(loop, platform_time_ms(), &ev)) << ev_last("relay_select_stash_waiting");
    mac_route(loop, &ev.facts, &ev.input);
    EXPECT_TRUE(ev_seen("relay_transfer_begin", {{"dest", "D1DDD"}, {"orig", "A1AAA"}, {"len", "2"}}));
    EXPECT_TRUE(eng().volunteer.transfer);
    EXPECT_GT(transmitter_last_submit_seq(tx), seq);
}

// A forwarder lacks the body: after its offer aired, the requester's hand-off frame makes it wait for
// the body (bound to the requester), and the wait ends after 90000 ms.
TEST_F(RelayExecTest, AHandOffHeardAfterAnOfferNeedingTheBodyWaitsForTheBody) {
    station_manager_update(sm, "D1DDD", nullptr, 4.0f, true);
    hear("A1AAA", request("D1DDD", 0x4321, 1));
    EXPECT_TRUE(ev_seen("relay_answer", {{"role", "forwarder"}}));
    ASSERT_TRUE(eng().volunteer.active);
    EXPECT_TRUE(eng().volunteer.need_body);
    relay_offer_fire(loop, eng().volunteer.offer_due);
    ASSERT_TRUE(ev_seen("tx_relay_offer", {{"to", "A1AAA"}, {"need_body", "true"}}));
    hear("B1BBB", handoff("D1DDD", 0x4321));
    EXPECT_FALSE(eng().volunteer.awaiting_handoff) << "only the requester hands the body over";
    hear("A1AAA", handoff("D1DDD", 0x4321));
    EXPECT_TRUE(ev_seen("rx_relay_handoff", {{"from", "A1AAA"}, {"dest", "D1DDD"}, {"select_heard", "false"}}));
    ASSERT_TRUE(eng().volunteer.awaiting_handoff);
    const handoff_binding &h = rx_sessions_of(loop)->handoff;
    EXPECT_TRUE(h.active);
    EXPECT_STREQ(h.sender_text, "A1AAA");
    EXPECT_EQ(h.crc16, 0x4321);
    const uint64_t end = eng().volunteer.handoff_wait_end;
    relay_handoff_wait_sweep(loop, end - 1);
    EXPECT_TRUE(eng().volunteer.active);
    relay_handoff_wait_sweep(loop, end);
    EXPECT_TRUE(ev_seen("relay_handoff_wait_expired", {{"from", "A1AAA"}, {"dest", "D1DDD"}}));
    EXPECT_FALSE(eng().volunteer.active);
    EXPECT_FALSE(h.active);
}

// The hand-off heard for a volunteer place holds the outbox busy (the tune and the WWV check wait
// on it) only while that place lasts: its wait running out, or the place cleared for another
// reason, ends it.
TEST_F(RelayExecTest, AHandOffEndsWithTheVolunteerPlaceItWasHeardFor) {
    struct Case {
        const char *name;
        bool expire;  // the hand-off wait runs out; else the place is cleared
    } cases[] = {{"wait expired", true}, {"place cleared", false}};
    uint16_t crc = 0x4321;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        station_manager_update(sm, "D1DDD", nullptr, 4.0f, true);
        hear("A1AAA", request("D1DDD", crc, 1));
        ASSERT_TRUE(eng().volunteer.active);
        relay_offer_fire(loop, eng().volunteer.offer_due);
        hear("A1AAA", handoff("D1DDD", crc));
        ASSERT_TRUE(eng().volunteer.awaiting_handoff);
        bool busy = false;
        EXPECT_TRUE(el_relay_handoff_active(loop));
        tune_run_outbox_sending(calibration_of(loop), nullptr, &busy);
        EXPECT_TRUE(busy);
        const uint64_t end = eng().volunteer.handoff_wait_end;
        if (!c.expire) relay_volunteer_clear(&eng(), "test");
        relay_handoff_wait_sweep(loop, c.expire ? end : end - 1);
        EXPECT_FALSE(eng().volunteer.active);
        EXPECT_FALSE(el_relay_handoff_active(loop));
        tune_run_outbox_sending(calibration_of(loop), nullptr, &busy);
        EXPECT_FALSE(busy);
        crc++;
    }
}

// A CTS from the addressee granting nothing, as the router hands it to the MAC table while we wait
// for the answer to our ask: too weak for bulk, or not now (busy). Each kind of send ends its own way.
enum ask_refusal_setup { OWN, OWN_QUEUE_REFUSES, NO_ROW, HANDOFF, RELAY_NOTE };
struct ask_refusal_case {
    const char *name;
    bool too_weak;
    ask_refusal_setup how;
    uint32_t state;   // MAC state after the event
    const char *log;  // logged with kind and, for a too-weak answer, next
    const char *kind, *next;
    int32_t row;       // outbox row state afterwards (-2: not checked)
    const char *note;  // its note, null: not checked
    bool seeking;      // a seeking row whose peer is the addressee
};
const ask_refusal_case k_ask_refusals[] = {
    {"weak_own", true, OWN, MAC_STATE_IDLE, "tx_ask_too_weak", "own", "resend", OUTBOX_PENDING, nullptr, false},
    {"weak_own_queue_refuses", true, OWN_QUEUE_REFUSES, MAC_STATE_IDLE, "tx_ask_too_weak", "own", "failed",
     OUTBOX_FAILED, "link too weak for bulk; wait or request a relay", false},
    {"weak_no_row", true, NO_ROW, MAC_STATE_RELAY, "tx_ask_too_weak", "none", "silence_path", -2, nullptr, false},
    {"weak_relay_note", true, RELAY_NOTE, MAC_STATE_IDLE, "relay_result_note_settled", nullptr, nullptr, -2, nullptr,
     false},
    {"busy_own", false, OWN, MAC_STATE_IDLE, "tx_ask_set_aside", "own", nullptr, OUTBOX_DEFERRED,
     "K1ABC is busy; sending when K1ABC is next heard", true},
    {"busy_handoff", false, HANDOFF, MAC_STATE_IDLE, "tx_ask_set_aside", "handoff", nullptr, OUTBOX_DEFERRED,
     "relay hand-off failed; asking again after a growing wait", false},
    {"busy_no_row", false, NO_ROW, MAC_STATE_IDLE, "tx_ask_set_aside", "none", nullptr, -2, nullptr, false},
};

class AskRefusalTest : public RelayExecTest, public ::testing::WithParamInterface<ask_refusal_case> {};

TEST_P(AskRefusalTest, ACtsGrantingNothingEndsTheAskByKindOfSend) {
    const ask_refusal_case &c = GetParam();
    std::optional<ClientQueueFull> full;  // the client send queue refuses while it holds
    const int64_t id = spent_exchange();
    tx_outstanding &x = *air_outstanding(sq->loop);
    ASSERT_TRUE(x.active);
    const uint16_t crc = x.crc16;
    switch (c.how) {
    case OWN: break;
    case OWN_QUEUE_REFUSES:
        full.emplace(loop);
        break;
    case NO_ROW: x.tx_id = 0; break;
    case HANDOFF: {
        relay_search &s = eng().search;
        s.active = s.handoff_in_flight = true;
        s.tx_id = uint32_t(id);
        s.crc16 = crc;
        std::strcpy(s.dest, "K1ABC");
        std::strcpy(s.best, "R1LAY");
        break;
    }
    case RELAY_NOTE:
        ASSERT_TRUE(air_outstanding(loop)->active);
        tx_outstanding_relay_note(air_outstanding(loop), "R1LAY");
        break;
    }
    log_events_clear();
    statuses.clear();
    event_loop_swap_mac_state(loop, MAC_STATE_WAIT_REPLY);
    mac_facts f{};
    f.event = MAC_EV_RX_CTS;
    f.cts_ours = 1;
    (c.too_weak ? f.cts_too_weak : f.cts_not_now) = 1;
    mac_input in{};
    in.time_ms = platform_time_ms();
    callsign_compress("K1ABC", in.sender);
    sendq_route(loop, &f, &in);
    EXPECT_EQ(event_loop_mac_state(loop), c.state);
    EXPECT_FALSE(air_outstanding(sq->loop)->active) << "the ask's exchange ends";
    if (c.kind) {
        EXPECT_TRUE(ev_seen(c.log, {{"kind", c.kind}, {"to", "K1ABC"}})) << ev_last(c.log);
        if (c.next) {
            EXPECT_TRUE(ev_seen(c.log, {{"next", c.next}})) << ev_last(c.log);
        }
    } else {
        EXPECT_TRUE(ev_seen(c.log, {{"at", "cts"}}));
        EXPECT_EQ(ev_count("tx_ask_too_weak") + ev_count("tx_ask_set_aside"), 0u);
    }
    std::string note;
    if (c.row != -2) {
        EXPECT_EQ(row_state(id, &note), c.row);
    }
    if (c.note) {
        EXPECT_EQ(note, c.note);
        EXPECT_TRUE(status_seen(uint64_t(id), c.row == OUTBOX_FAILED ? "failed" : "deferred", c.note));
    }
    relay_pending_row row{};
    EXPECT_EQ(station_manager_relay_pending_seeking_tx(sm, crc, id, &row), c.seeking || c.how == HANDOFF);
    if (c.seeking) {
        EXPECT_STREQ(row.peer_cs, "K1ABC") << "it waits to hear the addressee";
    }
    if (c.how == HANDOFF) {
        EXPECT_FALSE(eng().search.active);
    }
    if (c.how == OWN && c.too_weak) {
        pump();  // the row is queued again as an ordinary send
        EXPECT_TRUE(ev_seen("tx_send_queued", {{"id", std::to_string(id)}})) << ev_last("tx_send_queued");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AskRefusalTest, ::testing::ValuesIn(k_ask_refusals),
                         [](const ::testing::TestParamInfo<ask_refusal_case> &i) { return std::string(i.param.name); });

// The addressee of a message this station carries for another answers "not now" (busy receiving,
// in an exchange, or keeping the air for another pair): the carry is kept and the ask parked and
// asked again after a short wait, twice; a third "not now" gives the carry up as before.
TEST_F(RelayExecTest, ANotNowToACarriedMessageAsksAgainShortlyAndKeepsTheCarry) {
    submit("K1ABC", sendq_noise(700, 12345), 1, false);
    pump();
    route_aired();
    tx_outstanding &x = *air_outstanding(sq->loop);
    ASSERT_TRUE(x.active);
    ASSERT_GT(sq->asking.frames, 0) << "a bulk send asks first";
    x.carry_serial = 77;
    relay_volunteer &v = eng().volunteer;
    v = relay_volunteer{};
    v.active = v.transfer = true;
    v.transfer_mark = 77;
    v.crc16 = 0x5151;
    std::strcpy(v.requester, "A1AAA");
    std::strcpy(v.dest, "K1ABC");
    auto not_now = [&] {
        log_events_clear();
        event_loop_swap_mac_state(loop, MAC_STATE_WAIT_REPLY);
        mac_facts f{};
        f.event = MAC_EV_RX_CTS;
        f.cts_ours = 1;
        f.cts_not_now = 1;
        mac_input in{};
        in.time_ms = platform_time_ms();
        callsign_compress("K1ABC", in.sender);
        sendq_route(loop, &f, &in);
    };
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        not_now();
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
        ASSERT_TRUE(ev_seen("tx_ask_parked", {{"to", "K1ABC"}, {"why", "not_now_answer"}})) << ev_last("tx_ask_parked");
        EXPECT_TRUE(eng().volunteer.active) << "the carry is kept";
        EXPECT_EQ(ev_count("relay_volunteer_cleared"), 0u);
        ASSERT_TRUE(x.active);
        EXPECT_EQ(x.ask_state, 2);
        tx_retry_parked_sweep(sq, sq->asking.reask_due_ms);
        EXPECT_TRUE(ev_seen("tx_ask_refired", {{"to", "K1ABC"}})) << ev_last("tx_ask_refired");
        route_aired();
    }
    not_now();
    EXPECT_TRUE(ev_seen("tx_ask_set_aside", {{"kind", "carry"}}));
    EXPECT_TRUE(ev_seen("relay_volunteer_cleared", {{"why", "carry_failed"}}));
    EXPECT_FALSE(eng().volunteer.active);
}

// This computer could not start a granted send three times: the message waits as a seeking row for
// its addressee, the row says why, and the operator is told once per row.
TEST_F(RelayExecTest, AnAskGivenUpAsTooSlowKeepsTheMessageAndTellsTheOperatorOnce) {
    std::vector<std::string> notes;
    el_control_ops ops{};
    ops.ctx = &notes;
    ops.notify = [](void *ctx, int, const char *code, const char *text) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(code) + "|" + text);
    };
    event_loop_set_control_ops(loop, &ops);
    for (int round = 0; round < 2; round++) {
        const int64_t id = round == 0 ? spent_exchange() : int64_t(air_outstanding(sq->loop)->tx_id);
        if (round == 1) {
            // The same row asked again later (its outbox row back to airing).
            ASSERT_TRUE(air_outstanding(sq->loop)->active);
        }
        const uint16_t crc = air_outstanding(sq->loop)->crc16;
        air_outstanding(sq->loop)->ask_state = 2;
        for (int i = 0; i < 3; i++) sendq_ask_grant_lapsed(sq, ASK_LAPSE_DEADLINE, 300);
        EXPECT_TRUE(ev_seen("tx_ask_given_up_too_slow", {{"to", "K1ABC"}, {"lapses", "3"}, {"kind", "own"},
                                                         {"tx_id", std::to_string(id)}}));
        EXPECT_FALSE(air_outstanding(sq->loop)->active);
        std::string note;
        EXPECT_EQ(row_state(id, &note), OUTBOX_DEFERRED);
        EXPECT_EQ(note, "this computer was too slow to start it in time (3 tries); trying again later");
        relay_pending_row row{};
        ASSERT_TRUE(station_manager_relay_pending_seeking_tx(sm, crc, id, &row));
        EXPECT_STREQ(row.peer_cs, "K1ABC");
        ASSERT_EQ(notes.size(), 1u) << "told once per row";
        EXPECT_EQ(notes[0].rfind("tx_too_slow_to_start|K1ABC said go, but 3 times this computer could not start", 0), 0u)
            << notes[0];
        if (round == 0) {
            // The same message is begun again from its row.
            tx_begin_record rec{};
            std::strcpy(rec.addressee, "K1ABC");
            rec.tx_id = uint32_t(id);
            rec.crc = crc;
            sendq_exchange_begin(sq, &rec);
        }
    }
}

}  // namespace
