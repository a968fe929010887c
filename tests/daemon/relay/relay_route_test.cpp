#include "daemon/relay/relay_route.h"

#include <gtest/gtest.h>

#include "daemon/rules/beacon_convergence.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/air/beacons.h"
#include "daemon/air/tx_inhibit.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

class RelayRoute : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        ASSERT_TRUE(rx_sessions_attach(loop));
        engine = relay_engine_of(loop);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        RxLoopTest::TearDown();
    }
    // An armed, unaired offer for crc given its place in the volunteer order.
    void arm_offer(uint16_t crc) {
        relay_volunteer_clear(engine, nullptr);
        relay_volunteer &v = engine->volunteer;
        v.active = v.offer_armed = true;
        v.place = 1;
        v.crc16 = crc;
        std::strcpy(v.requester, "K1ASK");
        std::strcpy(v.dest, "K3DST");
    }
    // The own search for crc, its carrier chosen.
    void search_via(const char *carrier, const char *dest, uint16_t crc) {
        relay_search_clear(nullptr, engine);
        relay_search &s = engine->search;
        s.active = s.chosen = true;
        s.crc16 = crc;
        std::strcpy(s.best, carrier);
        std::strcpy(s.dest, dest);
    }
    size_t since_mark(const char *needle) const { return lines_since_start(needle).size(); }
    // The launch hold is over (the station may key) and the beacons converged: the next is minutes away.
    void may_key_converged() {
        air_inhibit_hold_at_once(loop, false);
        air_inhibit_set_phase(loop, 0);
        air_start_convergence(loop, 1000);
        air_note_peer_frame(loop, 2000);
    }
    // Routes one heard frame of kind from sender at now; true when it goes on to the MAC.
    bool heard(uint32_t kind, const uint8_t *frame, const char *sender, uint16_t crc, uint64_t now) {
        announce_route r{};
        r.kind = kind;
        r.lane = 1;
        r.frame = frame;
        mac_input in{};
        in.now_ms = now;
        in.msg_crc = crc;
        in.msg_crc_present = 1;
        std::strcpy(in.sender_text, sender);
        EXPECT_TRUE(callsign_compress(sender, in.sender));
        return relay_route(loop, &r, &in);
    }
    void request(const char *from, const char *dest, uint16_t crc, uint64_t now) {
        relay_request q{.type = RELAY_TYPE_REQUEST, .dest = {}, .msg_crc = crc, .want_fwd = 1, .for_held = 0,
                        .clear_mail = 0, .mail_ok = 0};
        ASSERT_TRUE(callsign_compress(dest, q.dest));
        uint8_t f[11];
        ASSERT_EQ(pack_relay_request(&q, f), 0);
        EXPECT_TRUE(heard(FC_RELAY_REQUEST, f, from, crc, now));
    }
    void offer(const char *from, uint16_t crc, int8_t snr, uint64_t now) {
        relay_offer q{.type = RELAY_TYPE_OFFER, .msg_crc = crc, .snr_to_dest_db = snr, .offer = 0, .need_body = 1,
                      .body_len = 0, .body_fp = 0};
        uint8_t f[11];
        ASSERT_EQ(pack_relay_offer(&q, f), 0);
        EXPECT_TRUE(heard(FC_RELAY_OFFER, f, from, crc, now));
    }
    void result(const char *from, uint16_t crc, uint8_t status, uint64_t now) {
        relay_result q{.type = RELAY_TYPE_RESULT, .msg_crc = crc, .result = status};
        uint8_t f[11];
        ASSERT_EQ(pack_relay_result(&q, f), 0);
        EXPECT_TRUE(heard(FC_RELAY_RESULT, f, from, crc, now));
    }
    relay_engine *engine = nullptr;
};

TEST_F(RelayRoute, AnOfferNamesALinkOnlyForARequestHeardInTheLastTenMinutes) {
    const uint64_t t0 = 5000000;
    struct Case {
        uint64_t age_ms;
        bool linked;
    };
    for (Case c : {Case{601000, false}, Case{599000, true}}) {
        request("K1ASK", "K3DST", 0x4242, t0);
        offer("K2OFR", 0x4242, 6, t0 + c.age_ms);
        link_record row{};
        EXPECT_EQ(station_manager_link_get(sm, "K2OFR", "K3DST", &row), c.linked) << c.age_ms;
    }
    EXPECT_EQ(since_mark("rx_link_recorded via=offer ch=ANNOUNCE_1 reporter=K2OFR subject=K3DST class=strong"), 1u);
    EXPECT_EQ(since_mark("rx_relay_request dest=K3DST requester=K1ASK crc16=0x4242"), 2u);
    EXPECT_EQ(station_manager_counter_get(sm, "relay_requests_received"), 2);
    // The engine decided over both requests' facts and logged its rows.
    EXPECT_EQ(since_mark("relay_answer row="), 2u);
}

TEST_F(RelayRoute, ADeliveredResultLinksTheRelayAndTheAskerBothWays) {
    request("K1ASK", "K3DST", 0x5151, 1000);
    result("K4REL", 0x5151, 1, 2000);  // failed: no link
    EXPECT_EQ(since_mark("rx_link_recorded"), 0u);
    result("K4REL", 0x5151, 0, 3000);
    EXPECT_EQ(since_mark("rx_link_recorded via=result"), 2u);
    EXPECT_EQ(since_mark("reporter=K4REL subject=K3DST class=weak inferred=true snr_db=-99"), 1u);
    EXPECT_EQ(since_mark("reporter=K3DST subject=K4REL"), 1u);
    link_record row{};
    EXPECT_TRUE(station_manager_link_get(sm, "K3DST", "K4REL", &row));
    EXPECT_TRUE(row.inferred);
    // The relay reporting itself as the station names no link.
    request("K1ASK", "K4REL", 0x5252, 4000);
    result("K4REL", 0x5252, 0, 5000);
    EXPECT_EQ(since_mark("rx_link_recorded via=result"), 2u);
}

TEST_F(RelayRoute, OtherOffersStandAnArmedOfferDown) {
    struct Case {
        const char *name;
        bool one_enough, moved_ahead, saved;
        int8_t own_snr, heard_snr;
        int offers;
        const char *why;  // null: still armed
    };
    const Case cases[] = {
        {"second_offer", false, false, false, 5, 4, 2, "offers_enough"},
        {"first_offer", false, false, false, 5, 4, 1, nullptr},
        {"one_is_enough", true, false, false, 5, 4, 1, "offers_enough"},
        {"no_snr_heard_while_ours_has_one", false, false, false, 5, -128, 3, nullptr},
        {"moved_ahead", false, true, false, 5, 4, 1, "answered_before_our_turn"},
        {"moved_ahead_back_to_place", false, true, true, 5, 4, 1, nullptr},
    };
    for (const Case &c : cases) {
        arm_offer(0x6161);
        relay_volunteer &v = engine->volunteer;
        v.one_enough = c.one_enough;
        v.silent_armed = c.moved_ahead;
        v.own_place_saved = 2;
        v.own_due_saved = c.saved ? 7777 : 0;
        v.snr_to_dest = c.own_snr;
        const size_t cleared = since_mark("relay_volunteer_cleared");
        for (int i = 0; i < c.offers; ++i) offer("K2OFR", 0x6161, c.heard_snr, 1000 + i);
        const std::vector<std::string> lines = lines_since_start("relay_volunteer_cleared");
        if (c.why) {
            ASSERT_EQ(lines.size(), cleared + 1) << c.name;
            EXPECT_NE(lines.back().find(std::string("why=") + c.why), std::string::npos) << c.name << lines.back();
            EXPECT_FALSE(engine->volunteer.active) << c.name;
        } else {
            EXPECT_EQ(lines.size(), cleared) << c.name;
            EXPECT_TRUE(engine->volunteer.active) << c.name;
        }
    }
    EXPECT_EQ(since_mark("relay_offer_stood_down crc16=0x6161 heard=2 old_hearing=0 why=offers_enough"), 1u);
    EXPECT_EQ(since_mark("relay_offer_back_to_place crc16=0x6161 place=2"), 1u);
    EXPECT_EQ(engine->volunteer.place, 2);
    EXPECT_EQ(engine->volunteer.offer_due, 7777u);
    // A delivered result for the armed CRC stands it down too.
    ASSERT_TRUE(engine->volunteer.active);
    result("K4REL", 0x6161, 0, 9000);
    EXPECT_FALSE(engine->volunteer.active);
    EXPECT_EQ(since_mark("relay_volunteer_cleared crc16=0x6161 for=K1ASK dest=K3DST why=reported_delivered"), 1u);
}

// A select that names another station for the message we offered to carry disarms our offer; one
// for another message, or naming us, leaves it armed.
TEST_F(RelayRoute, ASelectOfAnotherStationDisarmsOurOffer) {
    const struct {
        const char *relay;
        uint16_t crc;
        bool armed_after;
    } cases[] = {{"K5SEL", 0x7171, false}, {"K5SEL", 0x7272, true}, {"W1AW", 0x7171, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.relay) + " " + std::to_string(c.crc));
        arm_offer(0x7171);
        relay_select q{.type = RELAY_TYPE_SELECT, .relay = {}, .msg_crc = c.crc};
        ASSERT_TRUE(callsign_compress(c.relay, q.relay));
        uint8_t f[11];
        ASSERT_EQ(pack_relay_select(&q, f), 0);
        const size_t before = since_mark("relay_offer_dearmed selected=K5SEL crc16=0x7171 unaired=true");
        announce_route r{};
        r.kind = FC_RELAY_SELECT;
        r.lane = 1;
        r.frame = f;
        mac_input in{};
        in.now_ms = 1000;
        in.msg_crc = c.crc;
        in.msg_crc_present = 1;
        std::memcpy(in.addressee, q.relay, 6);
        std::strcpy(in.sender_text, "K1ASK");
        ASSERT_TRUE(callsign_compress("K1ASK", in.sender));
        relay_route(loop, &r, &in);
        EXPECT_EQ(engine->volunteer.active, c.armed_after);
        EXPECT_EQ(engine->volunteer.offer_armed, c.armed_after);
        EXPECT_EQ(since_mark("relay_offer_dearmed selected=K5SEL crc16=0x7171 unaired=true"),
                  before + (c.armed_after ? 0 : 1));
    }
}

TEST_F(RelayRoute, CarriersAreRememberedForTenMinutes) {
    uint8_t packed[6];
    ASSERT_TRUE(callsign_compress("K8CAR", packed));
    relay_for_note(loop, packed, 1000);
    const uint8_t empty[6] = {};
    relay_for_note(loop, empty, 1000);  // ignored
    EXPECT_TRUE(relay_for_carrier_recent(loop, "K8CAR", 601000));
    EXPECT_FALSE(relay_for_carrier_recent(loop, "K8CAR", 601001));
    relay_for_note(loop, packed, 500000);  // heard again: the same entry renewed
    EXPECT_TRUE(relay_for_carrier_recent(loop, "K8CAR", 1000000));
    EXPECT_FALSE(relay_for_carrier_recent(loop, "K9NOT", 1000));
    // The own search's carrier reports the results for us.
    search_via("K8CAR", "K3DST", 0x7171);
    EXPECT_TRUE(relay_result_concerns_us(loop, 0x7171, 1, "K8CAR"));
    EXPECT_FALSE(relay_result_concerns_us(loop, 0x7171, 1, "K9NOT"));
    EXPECT_FALSE(relay_result_concerns_us(loop, 0x7272, 0, "K8CAR"));
}

// Our search's carrier opening a burst to our destination renews the result wait; its data keeps
// the listening going; anybody else's, or an opener to another station, changes nothing.
TEST_F(RelayRoute, TheCarriersDataToOurDestinationKeepsTheResultWaitGoing) {
    search_via("K8CAR", "K3DST", 0x7373);
    struct Case {
        uint32_t kind;
        const char *from, *to;
        const char *wait;  // "wait:ms" of the result wait set, "more" for the listening kept going; null: none
    } cases[] = {
        {FC_BULK_SB_OPENER, "K8CAR", "K3DST", "wait:60000"},
        {FC_BULK_SB_OPENER, "K8CAR", "K4OTH", nullptr},
        {FC_BULK_SB_OPENER, "K9NOT", "K3DST", nullptr},
        {FC_SHORTBURST_DATA, "K8CAR", "K3DST", "more"},
        {FC_BULK_LONGBURST, "K8CAR", "K3DST", "more"},
        {FC_SHORTBURST_DATA, "K9NOT", "K3DST", nullptr},
    };
    const uint64_t now = 5000;
    for (const Case &c : cases) {
        // A result listening about to end: kept going only when asked to.
        engine->search.result_wait_end = 0;
        engine->listen = relay_listen_window{.until = now + 1, .crc16 = 0x7373, .relay = "K8CAR"};
        announce_route r{};
        r.kind = c.kind;
        r.lane = 1;
        mac_input in{};
        in.now_ms = now;
        std::strcpy(in.sender_text, c.from);
        ASSERT_TRUE(callsign_compress(c.to, in.addressee));
        relay_carrier_data_heard(loop, &r, &in);
        std::string seen;
        if (engine->search.result_wait_end) seen = "wait:" + std::to_string(engine->search.result_wait_end - now);
        else if (engine->listen.until > now + 1) seen = "more";
        EXPECT_EQ(seen, c.wait ? c.wait : "") << c.kind << " " << c.from << ">" << c.to;
    }
    EXPECT_EQ(since_mark("relay_progress_heard relay=K8CAR crc16=0x7373 dest=K3DST via=data_opener frames=-1 "
                         "wait_ms=60000"),
              1u);
}

// A candidate whose first presence was lost (it keyed at the moment the addressee did) is not known
// there: when it turns a request away for want of that addressee its presence comes forward, so the
// addressee hears it and answers, though it brought a presence forward for another station seconds
// before; and once the addressee is heard the requester is told by a presence too.
TEST_F(RelayRoute, ARequestDeclinedForWantOfTheAddresseeBringsThePresenceForwardWithinTheMinute) {
    const uint64_t t0 = 100000;
    may_key_converged();
    ASSERT_TRUE(air_presence_soon(loop, t0, "first_heard", "K1ASK"));
    ASSERT_FALSE(air_presence_soon(loop, t0 + 5000, "second_heard", "K1ASK")) << "the minute's quiet";
    request("K1ASK", "K3DST", 0x6161, t0 + 10000);
    EXPECT_EQ(since_mark("role=none effect=none group=none why=cannot_reach_dest"), 1u);
    EXPECT_EQ(since_mark("presence_soon why=relay_request_declined cs=K1ASK"), 1u);
    // The addressee heard past the request's offer window: the requester is told.
    relay_request_dest_heard(loop, "K3DST", t0 + 10000 + 20000);
    EXPECT_EQ(since_mark("relay_dest_heard_told dest=K3DST requester=K1ASK"), 1u);
    EXPECT_EQ(since_mark("presence_soon why=relay_dest_heard cs=K1ASK"), 1u);
    // The relay's own quiet: a second decline within it brings nothing forward.
    request("K1ASK", "K5DST", 0x6262, t0 + 40000);
    EXPECT_EQ(since_mark("presence_soon why=relay_request_declined"), 1u);
    // The others' minute ran on from their own presence, untouched by the relay's.
    EXPECT_FALSE(air_presence_soon(loop, t0 + 50000, "first_heard", "K6NEW"));
    EXPECT_TRUE(air_presence_soon(loop, t0 + 61000, "first_heard", "K6NEW"));
}

// A candidate that told the requester it now hears the addressee answers the request that telling
// brings within the first two offer steps (the requester has already waited out one search), once;
// a request it told nobody about, and the told requester's next one, draw over the whole 16 s.
TEST_F(RelayRoute, TheRequestATellingBroughtIsOfferedForInTheFirstSteps) {
    may_key_converged();
    uint64_t latest_untold = 0;
    uint64_t t0 = 100000;
    const struct {
        uint16_t crc;
        const char *dest;
    } cases[] = {{0x1985, "K3DSA"}, {0x6161, "K3DSB"}, {0x7932, "K3DSC"},
                 {0x5ca4, "K3DSD"}, {0x9c2d, "K3DSE"}, {0x4115, "K3DSF"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dest);
        const uint16_t crc = c.crc;
        const char *dest = c.dest;
        request("K1ASK", dest, crc, t0);  // declined: the addressee is not heard here
        station_manager_update(sm, dest, nullptr, 4.0f, true);
        relay_request_dest_heard(loop, dest, t0 + 20000);
        // An untold station asks for another message to the same addressee first.
        request("K2ASK", dest, uint16_t(crc + 1), t0 + 25000);
        relay_score_heard_request(loop, MAC_STATE_IDLE);
        ASSERT_TRUE(engine->volunteer.active);
        latest_untold = std::max(latest_untold, engine->volunteer.offer_due - (t0 + 25000));
        relay_volunteer_clear(engine, nullptr);
        // The told requester asks again.
        request("K1ASK", dest, crc, t0 + 30000);
        relay_score_heard_request(loop, MAC_STATE_IDLE);
        ASSERT_TRUE(engine->volunteer.active);
        EXPECT_LT(engine->volunteer.offer_due - (t0 + 30000), 2400u);
        relay_volunteer_clear(engine, nullptr);
        // Spent: its next request is an ordinary one.
        request("K1ASK", dest, crc, t0 + 60000);
        relay_score_heard_request(loop, MAC_STATE_IDLE);
        ASSERT_TRUE(engine->volunteer.active);
        latest_untold = std::max(latest_untold, engine->volunteer.offer_due - (t0 + 60000));
        relay_volunteer_clear(engine, nullptr);
        t0 += 1000000;
    }
    EXPECT_EQ(since_mark("relay_dest_heard_told dest=K3DS"), 6u);
    EXPECT_EQ(since_mark("relay_offer_told_early requester=K1ASK dest=K3DS"), 6u);
    EXPECT_GE(latest_untold, 6000u) << "untold requests draw over all nine steps";
}

// The telling may be lost (the requester keyed its own beacon in the same tick) or land too soon
// after the requester's search ended to count there: when the request it invites has not come 20 s
// after it, the requester is told once more. A requester that asked again is not told again.
TEST_F(RelayRoute, ATellingWhoseRequestDoesNotComeIsToldOnceMore) {
    may_key_converged();
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "silent");
        const uint64_t t0 = asked ? 1000000 : 100000;
        const char *dest = asked ? "K3DSB" : "K3DSA";
        request("K1ASK", dest, 0x6161, t0);  // declined: the addressee is not heard here
        station_manager_update(sm, dest, nullptr, 4.0f, true);
        relay_request_dest_heard(loop, dest, t0 + 20000);
        ASSERT_EQ(since_mark((std::string("relay_dest_heard_told dest=") + dest).c_str()), 1u);
        if (asked) request("K1ASK", dest, 0x6161, t0 + 30000);
        const size_t before = since_mark("relay_dest_heard_told_again");
        relay_request_told_tick(loop, t0 + 39900);
        EXPECT_EQ(since_mark("relay_dest_heard_told_again"), before) << "its request may still come";
        relay_request_told_tick(loop, t0 + 40000);
        relay_request_told_tick(loop, t0 + 70000);
        EXPECT_EQ(since_mark("relay_dest_heard_told_again"), before + (asked ? 0 : 1)) << "once";
    }
    // The silent one, the first in the table.
    EXPECT_EQ(since_mark("relay_dest_heard_told_again dest=K3DSA requester=K1ASK crc16=0x6161"), 1u);
    EXPECT_EQ(since_mark("presence_soon why=relay_dest_heard_again cs=K1ASK"), 1u);
}

// The addressee of a relay hears the candidate for the first time and brings its presence forward,
// but the candidate loses it under the requester (whom the addressee cannot hear). When it hears the
// candidate's presence a second time within the minute its presence is owed once more, for that
// station only, and brought forward once the rest of that burst would have been heard. The minute's
// quiet for the others runs on from its start.
TEST_F(RelayRoute, TheSecondHearingOfTheStationAPresenceWasBroughtForwardForBringsItAgain) {
    const uint64_t t0 = 100000;
    may_key_converged();
    ASSERT_TRUE(air_presence_soon(loop, t0, "first_heard", "K1CAN"));
    beacon_driver_tick_at(loop, t0 + 1);
    convergence_on_own_keydown(air_convergence(loop), t0 + 5000);  // that presence aired
    EXPECT_FALSE(air_presence_soon_heard_again(loop, t0 + 20000, "K7OTH")) << "another station: the minute's quiet";
    ASSERT_TRUE(air_presence_soon_heard_again(loop, t0 + 24000, "K1CAN"));
    beacon_driver_tick_at(loop, t0 + 25000);
    EXPECT_EQ(since_mark("presence_soon why=second_heard"), 0u) << "the rest of its burst may follow";
    beacon_driver_tick_at(loop, t0 + 25500);
    EXPECT_EQ(since_mark("presence_soon why=second_heard cs=K1CAN"), 1u);
    EXPECT_FALSE(air_presence_soon_heard_again(loop, t0 + 30000, "K1CAN")) << "owed once";
    EXPECT_FALSE(air_presence_soon(loop, t0 + 50000, "first_heard", "K6NEW"));
}

// The candidate's second presence begins its offer to the requester (whose select follows within
// seconds): the presence owed to it is not brought forward into that exchange.
TEST_F(RelayRoute, APresenceOwedAgainIsNotKeyedIntoTheExchangeItsPresenceBegan) {
    const uint64_t t0 = 100000;
    may_key_converged();
    ASSERT_TRUE(air_presence_soon(loop, t0, "first_heard", "K1CAN"));
    ASSERT_TRUE(air_presence_soon_heard_again(loop, t0 + 24000, "K1CAN"));
    air_presence_again_exchange_heard(loop, "K1CAN");
    beacon_driver_tick_at(loop, t0 + 26000);
    EXPECT_EQ(since_mark("presence_soon why=second_heard"), 0u);
}

}  // namespace
