#include "daemon/relay/relay_route.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/announce_decode.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/tx/frame_chain.h"
#include "daemon/tx/mac_input.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

// The relay engine as the routing sees it: one armed offer and one own search.
struct FakeEngine {
    el_relay_offer_view offer{};
    el_relay_search_view search{};
    std::vector<std::string> disarmed;
    int decided = 0;
    std::vector<std::string> waits;  // "why:wait_ms" of each result wait, "more:why" of each listen
};

class RelayRoute : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        el_relay_ops ops{};
        ops.ctx = &engine;
        ops.armed_offer = [](void *c, el_relay_offer_view *out) {
            *out = static_cast<FakeEngine *>(c)->offer;
            return out->armed;
        };
        ops.offer_update = [](void *c, const el_relay_offer_view *o) { static_cast<FakeEngine *>(c)->offer = *o; };
        ops.offer_disarm = [](void *c, const char *why) {
            auto *e = static_cast<FakeEngine *>(c);
            e->offer.armed = false;
            e->disarmed.emplace_back(why);
        };
        ops.search = [](void *c, el_relay_search_view *out) {
            *out = static_cast<FakeEngine *>(c)->search;
            return out->active;
        };
        ops.decide = [](void *c, const uint8_t *, el_relay_answer *out) {
            static_cast<FakeEngine *>(c)->decided++;
            out->candidate = true;
            return true;
        };
        ops.search_result_wait = [](void *c, uint64_t now, uint64_t deadline, const char *why) {
            static_cast<FakeEngine *>(c)->waits.push_back(std::string(why) + ":" + std::to_string(deadline - now));
        };
        ops.result_listen_more = [](void *c, uint64_t, const char *why) {
            static_cast<FakeEngine *>(c)->waits.push_back(std::string("more:") + why);
        };
        event_loop_set_relay_ops(loop, &ops);
    }
    size_t since_mark(const char *needle) const { return lines_since_start(needle).size(); }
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
        return el_relay_route(loop, &r, &in);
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
    FakeEngine engine;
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
    EXPECT_EQ(engine.decided, 2);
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
        engine.disarmed.clear();
        engine.offer = el_relay_offer_view{};
        engine.offer.armed = engine.offer.unaired = engine.offer.placed = true;
        engine.offer.crc16 = 0x6161;
        engine.offer.one_enough = c.one_enough;
        engine.offer.moved_ahead = c.moved_ahead;
        engine.offer.has_saved_fire = c.saved;
        engine.offer.saved_place = 2;
        engine.offer.saved_fire_ms = 7777;
        engine.offer.own_snr = c.own_snr;
        for (int i = 0; i < c.offers; ++i) offer("K2OFR", 0x6161, c.heard_snr, 1000 + i);
        if (c.why) {
            ASSERT_EQ(engine.disarmed.size(), 1u) << c.name;
            EXPECT_EQ(engine.disarmed[0], c.why) << c.name;
        } else {
            EXPECT_TRUE(engine.disarmed.empty()) << c.name;
            EXPECT_TRUE(engine.offer.armed) << c.name;
        }
    }
    EXPECT_EQ(since_mark("relay_offer_stood_down crc16=0x6161 heard=2 old_hearing=0 why=offers_enough"), 1u);
    EXPECT_EQ(since_mark("relay_offer_back_to_place crc16=0x6161 place=2"), 1u);
    EXPECT_EQ(engine.offer.fire_ms, 7777u);
    // A delivered result for the armed CRC stands it down too.
    engine.offer.armed = true;
    engine.disarmed.clear();
    result("K4REL", 0x6161, 0, 9000);
    ASSERT_EQ(engine.disarmed.size(), 1u);
    EXPECT_EQ(engine.disarmed[0], "reported_delivered");
}

TEST_F(RelayRoute, CarriersAreRememberedForTenMinutes) {
    uint8_t packed[6];
    ASSERT_TRUE(callsign_compress("K8CAR", packed));
    relay_for_note(loop, packed, 1000);
    const uint8_t empty[6] = {};
    relay_for_note(loop, empty, 1000);  // ignored
    EXPECT_TRUE(el_relay_for_carrier_recent(loop, "K8CAR", 601000));
    EXPECT_FALSE(el_relay_for_carrier_recent(loop, "K8CAR", 601001));
    relay_for_note(loop, packed, 500000);  // heard again: the same entry renewed
    EXPECT_TRUE(el_relay_for_carrier_recent(loop, "K8CAR", 1000000));
    EXPECT_FALSE(el_relay_for_carrier_recent(loop, "K9NOT", 1000));
    // The own search's carrier reports the results for us.
    engine.search = el_relay_search_view{};
    engine.search.active = engine.search.carrier_known = true;
    engine.search.crc16 = 0x7171;
    std::strcpy(engine.search.carrier, "K8CAR");
    EXPECT_TRUE(el_relay_result_for_us(loop, 0x7171, 1, "K8CAR"));
    EXPECT_FALSE(el_relay_result_for_us(loop, 0x7171, 1, "K9NOT"));
    EXPECT_FALSE(el_relay_result_for_us(loop, 0x7272, 0, "K8CAR"));
}

// Our search's carrier opening a burst to our destination renews the result wait; its data keeps
// the listening going; anybody else's, or an opener to another station, changes nothing.
TEST_F(RelayRoute, TheCarriersDataToOurDestinationKeepsTheResultWaitGoing) {
    engine.search = el_relay_search_view{};
    engine.search.active = engine.search.carrier_known = true;
    engine.search.crc16 = 0x7373;
    std::strcpy(engine.search.carrier, "K8CAR");
    std::strcpy(engine.search.dest, "K3DST");
    struct Case {
        uint32_t kind;
        const char *from, *to;
        const char *wait;  // null: none
    } cases[] = {
        {FC_BULK_SB_OPENER, "K8CAR", "K3DST", "data_opener:60000"},
        {FC_BULK_SB_OPENER, "K8CAR", "K4OTH", nullptr},
        {FC_BULK_SB_OPENER, "K9NOT", "K3DST", nullptr},
        {FC_SHORTBURST_DATA, "K8CAR", "K3DST", "more:data"},
        {FC_BULK_LONGBURST, "K8CAR", "K3DST", "more:data"},
        {FC_SHORTBURST_DATA, "K9NOT", "K3DST", nullptr},
    };
    for (const Case &c : cases) {
        engine.waits.clear();
        announce_route r{};
        r.kind = c.kind;
        r.lane = 1;
        mac_input in{};
        in.now_ms = 5000;
        std::strcpy(in.sender_text, c.from);
        ASSERT_TRUE(callsign_compress(c.to, in.addressee));
        el_relay_carrier_data_heard(loop, &r, &in);
        EXPECT_EQ(engine.waits, c.wait ? std::vector<std::string>{c.wait} : std::vector<std::string>{})
            << c.kind << " " << c.from << ">" << c.to;
    }
    EXPECT_EQ(since_mark("relay_progress_heard relay=K8CAR crc16=0x7373 dest=K3DST via=data_opener frames=-1 "
                         "wait_ms=60000"),
              1u);
}

}  // namespace
