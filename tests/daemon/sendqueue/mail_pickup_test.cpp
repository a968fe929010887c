#include "daemon/air/air_record.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/sendqueue/mail_pickup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/inet/msc_client.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/beacons.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/slot_draw.h"
#include "daemon/nets/net_state.h"
#include "daemon/rules/announce_route.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/mail_store.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

TEST(MailPickup, UnitsOfWaitingMail) {
    struct Case {
        uint64_t bytes;
        uint16_t units;
    } cases[] = {{0, 0},
                 {1, 1},
                 {100 + 156, 1},
                 {100 + 157, 2},
                 {16777216 - 256, 65535},
                 {16777216 - 255, 65535},
                 {40000000, 65535}};
    for (const Case &c : cases) EXPECT_EQ(sendq_mail_units(c.bytes), c.units) << c.bytes;
}

TEST(MailPickup, AStationToldMoreOftenIsWaitedForLonger) {
    const uint64_t w = 900000;
    struct Case {
        uint8_t told;
        uint64_t wait;
    } cases[] = {{0, w}, {1, w}, {2, 2 * w}, {3, 4 * w}, {200, 4 * w}, {255, 4 * w}};
    for (const Case &c : cases) EXPECT_EQ(sendq_volunteer_wait_ms(w, c.told), c.wait) << int(c.told);
}

// With five gateways heard (six candidates) every place answers in its own slot; a net's early
// group answers in the first three slots and the rest stand back; the late group takes slots 3-5
// for its first three places.
TEST(MailPickup, GatewaysRankedAmongManyAnswerInTheirPlaceOrStandBack) {
    const uint32_t own = slot_draw_hash("N0GGG", 0);
    for (int help : {0, 1, 2}) {
        std::set<uint32_t> places;
        for (uint32_t r = 0; r < 400; r++) {
            const uint64_t now = 1000ull * r;
            const sendq_avail_rank k = sendq_avail_rank_of(own, r * 2654435761u, now, 5, help);
            places.insert(k.place);
            ASSERT_GE(k.place, 1u);
            ASSERT_LE(k.place, 6u);
            if (help != 0 && k.place > 3) {
                EXPECT_EQ(k.slot, -1) << k.place;
                continue;
            }
            const int32_t want = int32_t(k.place) - 1 + (help == 2 ? 3 : 0);
            EXPECT_EQ(k.slot, want) << help << " place " << k.place;
            EXPECT_GE(k.delay_ms, 300 + uint64_t(want) * 1800);
            EXPECT_LT(k.delay_ms, 600 + uint64_t(want) * 1800);
        }
        EXPECT_EQ(places.size(), 6u) << help;
    }
}

// Few gateways: the drawn slot counts the stations heard here, at least 6 and at most 8.
TEST(MailPickup, TheAnswerDrawSpreadsOverTheStationsHeard) {
    const uint32_t own = slot_draw_hash("N0GGG", 0);
    struct Case {
        int heard;
        int help;
        uint64_t lowest, highest;  // the span of delays over many requesters
    } cases[] = {{2, 0, 300, 300 + 5 * 1500 + 299},
                 {-1, 0, 300, 300 + 5 * 1500 + 299},
                 {20, 0, 300, 300 + 7 * 1500 + 299},
                 {20, 1, 300, 300 + 3 * 1500 + 299},
                 {20, 2, 300 + 4 * 1500, 300 + 7 * 1500 + 299}};
    for (const Case &c : cases) {
        uint64_t lo = UINT64_MAX, hi = 0;
        std::set<uint64_t> slots;
        for (uint32_t r = 0; r < 2000; r++) {
            const uint64_t d = sendq_avail_draw_ms(own, r * 2654435761u + 7, c.heard, c.help);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            slots.insert((d - 300) / 1500);
        }
        EXPECT_GE(lo, c.lowest) << c.heard << "/" << c.help;
        EXPECT_LE(hi, c.highest) << c.heard << "/" << c.help;
        EXPECT_EQ(*slots.rbegin(), (c.highest - 300) / 1500) << c.heard << "/" << c.help;
    }
}

// The waiting-mail list: the newest new rows first, five to a page, at most fifteen, leaving out
// what was just delivered.
TEST(MailPickup, TheWaitingMailListIsPagedNewestFirst) {
    auto r = std::make_unique<msc_check_result>();
    struct Case {
        int rows;
        int64_t skip_id;  // a row just delivered (0: none)
        std::vector<uint8_t> page_bytes;
        std::vector<int> counts;
    } cases[] = {{12, 0, {0x30, 0x31, 0x32}, {5, 5, 2}},
                 {0, 0, {0x10}, {0}},
                 {5, 0, {0x10}, {5}},
                 {6, 6, {0x10}, {5}},
                 {20, 0, {0x30, 0x31, 0x32}, {5, 5, 5}}};
    for (const Case &c : cases) {
        *r = msc_check_result{};
        r->unread = c.rows;
        for (int i = 0; i < c.rows; i++) {
            msc_mail_row &m = r->rows[r->count++];
            m.id = i + 1;
            m.crc16 = uint16_t(0x1000 + i);
            m.size = uint32_t(100 * (i + 1));
            std::snprintf(m.sender, sizeof m.sender, "DL%dXYZ", i % 10);
            const std::string subject = "subject number " + std::to_string(i + 1) + " is long";
            std::snprintf(m.subject, sizeof m.subject, "%s", subject.c_str());  // cut to the field
        }
        int64_t skip = c.skip_id;
        auto keep = [](void *ctx, int64_t id) { return id != *static_cast<int64_t *>(ctx); };
        mail_list pages[SENDQ_MAIL_LIST_PAGES];
        const int n = sendq_mail_list_pages(*r, keep, &skip, pages);
        ASSERT_EQ(n, int(c.page_bytes.size())) << c.rows;
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(pages[k].page, c.page_bytes[size_t(k)]) << c.rows;
            EXPECT_EQ(pages[k].count, c.counts[size_t(k)]) << c.rows;
            EXPECT_EQ(pages[k].unread_total, c.rows);
            uint8_t out[129];
            EXPECT_GT(payload_mail_list_encode(&pages[k], out, sizeof out), 0);
        }
        if (c.rows > 0) {
            // The newest row (skipped when just delivered) leads, its subject cut to 14 characters.
            const msc_mail_row &newest = r->rows[c.rows - 1 - (c.skip_id == c.rows ? 1 : 0)];
            EXPECT_EQ(pages[0].entries[0].crc16, newest.crc16);
            EXPECT_EQ(pages[0].entries[0].units, (newest.size + 255) / 256);
            EXPECT_EQ(std::string(pages[0].entries[0].subj), std::string(newest.subject).substr(0, 14));
        }
    }
}

TEST(MailPickup, TheVolunteerTableFindsReusesAndForgets) {
    auto p = std::make_unique<sendq_pickup>();
    const uint64_t window = sendq_mail_volunteer_window_ms();
    const int a = sendq_volunteer_place(p.get(), "N0AAA", 1000);
    EXPECT_EQ(sendq_volunteer_place(p.get(), "n0aaa", 2000), a);
    p->volunteers[a].last_schedule_ms = 1000;
    // Told once: kind 2 counts up, any other kind starts again at 1.
    sendq_volunteer_told(p.get(), "N0AAA", 3u << 16, 0, false, 1500);
    EXPECT_EQ(p->volunteers[a].told, 1);
    EXPECT_EQ(p->volunteers[a].told_value, 3u << 16);
    EXPECT_EQ(p->volunteers[a].wait_start_ms, 1000u);
    sendq_volunteer_told(p.get(), "N0AAA", 3u << 16, 2, false, 1600);
    EXPECT_EQ(p->volunteers[a].told, 2);
    sendq_volunteer_told(p.get(), "N0AAA", 5u << 16, 1, true, 1700);
    EXPECT_EQ(p->volunteers[a].told, 1);
    EXPECT_EQ(p->volunteers[a].wait_start_ms, 1700u);
    // A full table: an untold entry older than the window is reused first, else the oldest.
    for (int i = 0; i < SENDQ_VOLUNTEERS; i++) {
        if (i == a) continue;
        char cs[11];
        std::snprintf(cs, sizeof cs, "K%dABC", i);
        const int at = sendq_volunteer_place(p.get(), cs, 1000);
        p->volunteers[at].last_schedule_ms = 5000 + uint64_t(i);
        p->volunteers[at].told = 1;
    }
    const int stale = a == 7 ? 8 : 7;
    p->volunteers[stale].told = 0;
    EXPECT_EQ(sendq_volunteer_place(p.get(), "N0NEW", 5000 + window + 100), stale);
    EXPECT_STREQ(p->volunteers[stale].callsign, "N0NEW");
    p->volunteers[stale].last_schedule_ms = 9000;
    EXPECT_EQ(sendq_volunteer_place(p.get(), "N0NXT", 6000), a);  // oldest last-schedule time
}

// The station's own query and GET on a real loop and send queue (sample clock).
class MailPickupLoop : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        event_loop_set_audio_gone(loop, false);  // the station can transmit
        event_loop_set_relay_policy(loop, 3);
        air_inhibit_set_phase(loop, 0);
    }
    sendq_pickup &p() { return sq->mail.pickup; }
    void tick() { sendq_mail_pickup_tick(sq, platform_time_ms()); }
};

TEST_F(MailPickupLoop, ASecondQueryTooSoonIsRefusedWithTheTimeLeft) {
    ASSERT_TRUE(attach_transmitter());
    el_transmitter_ops t{};
    t.tx_pending = transmitter_tx_pending;
    t.submit = transmitter_submit;
    t.last_submit_seq = transmitter_last_submit_seq;
    event_loop_set_transmitter_ops(loop, &t);
    uint32_t ago = 0, wait = 0;
    ASSERT_EQ(sendq_mail_qry_send(loop, 0, 0, &ago, &wait), SENDQ_QRY_SENT);
    EXPECT_EQ(p().qry_pending, 1);
    pump();
    EXPECT_TRUE(ev_seen("tx_mail_qry", {{"since", "0"}, {"detail", "0"}}));
    advance_ms(10000);
    EXPECT_EQ(sendq_mail_qry_send(loop, 0, 0, &ago, &wait), SENDQ_QRY_THROTTLED);
    EXPECT_EQ(ago, 10u);
    EXPECT_EQ(wait, 50u);
    EXPECT_TRUE(ev_seen("mail_qry_throttled", {{"retry_in_s", "50"}}));
    advance_ms(50000);
    EXPECT_EQ(sendq_mail_qry_send(loop, 12345, 1, &ago, &wait), SENDQ_QRY_SENT);
    pump();
    EXPECT_TRUE(ev_seen("tx_mail_qry", {{"since", "12345"}, {"detail", "1"}}));
    EXPECT_EQ(ev_count("tx_mail_announce"), 0u);
}

// The gateway keys its answer to the query within the query's deadline: the station's beacons
// wait for it while the query does and no longer, until the answer is heard or the deadline
// passes, and a courier's own wait for an answer is left as it was.
TEST_F(MailPickupLoop, AQueryHoldsTheBeaconsUntilItsAnswerOrItsDeadline) {
    ASSERT_TRUE(attach_transmitter());
    el_transmitter_ops t{};
    t.tx_pending = transmitter_tx_pending;
    t.submit = transmitter_submit;
    t.last_submit_seq = transmitter_last_submit_seq;
    event_loop_set_transmitter_ops(loop, &t);
    struct Case {
        const char *ends;
        bool answer;
        uint8_t unread, flags;
        bool courier_waits;  // the courier waits for a TAKEN beyond the query's end
    } cases[] = {
        {"no mail", true, 0, 1, false},
        {"detail pending", true, 3, 3, false},
        {"mail waiting", true, 2, 1, false},
        {"deadline", false, 0, 0, false},
        {"answer, courier still waiting", true, 0, 1, true},
        {"deadline, courier still waiting", false, 0, 0, true},
    };
    const auto held = [&] { return air_answer_wait_hold(loop, platform_time_ms()); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ends);
        advance_ms(sendq_mail_qry_interval_ms() + 40000);
        tick();
        ASSERT_FALSE(held());
        ASSERT_EQ(sendq_mail_qry_send(loop, 0, 1, nullptr, nullptr), SENDQ_QRY_SENT);
        const uint64_t sent = platform_time_ms();
        if (c.courier_waits) air_answer_wait_set(loop, AIR_ANSWER_COURIER, sent + 40000);
        pump();
        for (int i = 0; i < 8 && transmitter_tx_pending(tx); i++) air_ready_burst();  // the query airs
        ASSERT_TRUE(wait_tx_idle());
        tick();
        EXPECT_TRUE(held());
        EXPECT_STREQ(air_beacon_hold_reason(loop, platform_time_ms(), air_beacon_facts{}), "answer_wait");
        advance_ms(c.answer ? 8000 : 29900);
        tick();
        EXPECT_TRUE(held());
        if (c.answer) {
            uint8_t f[11] = {MAIL_TYPE_AVAIL};
            ASSERT_TRUE(callsign_compress("N0CALL", f + 1));
            f[7] = c.unread;
            f[8] = 4;
            f[10] = c.flags;
            announce_route r{};
            r.kind = FC_MAIL_AVAIL;
            r.frame = f;
            mac_input in{};
            text_copy(in.sender_text, sizeof in.sender_text, "N0GGG", 5);
            in.now_ms = platform_time_ms();
            sendq_mail_pickup_route(loop, &r, &in);
            EXPECT_EQ(p().qry_pending, 0);
        } else {
            advance_ms(100);  // the deadline itself: the gateway's answer is no longer awaited
        }
        EXPECT_EQ(held(), c.courier_waits);
        if (!c.answer) advance_ms(1);  // the query lapses just after its deadline
        tick();
        EXPECT_EQ(held(), c.courier_waits);
        EXPECT_EQ(p().qry_pending, 0);
        air_answer_wait_set(loop, AIR_ANSWER_COURIER, 0);
        EXPECT_FALSE(held());
        sendq_mail_get_clear(loop);
    }
}

// An unanswered query: a gateway heard lately with mail is asked directly, else nobody answered.
TEST_F(MailPickupLoop, AnUnansweredQueryFallsBackToAGatewayRemembered) {
    struct Case {
        bool remembered;
        const char *event;
    } cases[] = {{false, "mail_qry_unanswered"}, {true, "mail_get_remembered"}};
    for (const Case &c : cases) {
        if (c.remembered) station_manager_mail_avail_note(sm, "N0GGG", 2, 4);
        const size_t before = ev_count(c.event);
        p().qry_pending = 1;
        p().qry_answer_due_ms = platform_time_ms() + 30000;
        advance_ms(29000);
        tick();
        EXPECT_EQ(ev_count(c.event), before) << c.event;
        advance_ms(1100);
        tick();
        EXPECT_EQ(ev_count(c.event), before + 1) << c.event;
        EXPECT_EQ(p().qry_pending, 0);
        EXPECT_EQ(p().get_pending, c.remembered ? 1 : 0);
    }
    EXPECT_TRUE(ev_seen("mail_qry_unanswered", {{"ladder", "off"}}));
    EXPECT_TRUE(ev_seen("mail_get_remembered", {{"gateway", "N0GGG"}}));
}

// Three tries 12 s apart, then a pause that doubles with each give-up up to 16 times the base.
TEST_F(MailPickupLoop, AnUnansweredGetIsTriedThriceThenAskedAgainAfterGrowingPauses) {
    const uint64_t pauses[] = {120000, 240000, 480000, 960000, 1920000, 1920000};
    p().get_pending = 1;
    text_copy(p().get_gateway, sizeof p().get_gateway, "N0GGG", 10);
    p().get_attempts = 1;
    p().get_deadline_ms = platform_time_ms() + 12000;
    for (int cycle = 0; cycle < int(std::size(pauses)); cycle++) {
        for (int attempt = 2; attempt <= 3; attempt++) {
            advance_ms(11000);
            tick();
            ASSERT_EQ(p().get_attempts, attempt - 1);
            advance_ms(1000);
            tick();
            ASSERT_EQ(p().get_attempts, attempt);
        }
        advance_ms(12000);
        tick();
        ASSERT_EQ(p().get_pending, 0);
        EXPECT_EQ(p().get_recycle_due_ms - platform_time_ms(), pauses[cycle]) << cycle;
        EXPECT_TRUE(ev_seen("mail_get_retry_giveup", {{"cycle", std::to_string(cycle)}, {"tries", "3"}}));
        advance_ms(pauses[cycle]);
        station_manager_mail_avail_note(sm, "N0GGG", 1, 1);  // heard offering mail lately
        tick();
        ASSERT_EQ(p().get_pending, 1) << cycle;
        EXPECT_TRUE(
            ev_seen("mail_get_recycle", {{"gateway", "N0GGG"}, {"cycle", std::to_string(cycle + 1)}}));
    }
    // A mail delivered here ends it all.
    sendq_mail_get_clear(loop);
    EXPECT_EQ(p().get_pending, 0);
    EXPECT_EQ(p().get_cycles, 0);
}

// A due availability answer waits while a frame is being received or an FM voice signal holds the
// channel (keyed over another station's beacon it would be lost), and goes once the air is clear.
TEST_F(MailPickupLoop, ADueAnswerWaitsForTheAirToClear) {
    receiver_config c{};
    c.sample_rate = 12000.0f;
    receiver *rx = receiver_create(&c);
    ASSERT_NE(rx, nullptr);
    event_loop_set_receiver(loop, rx);
    struct Case {
        const char *what;
        bool sense, voice;
    } cases[] = {{"frame being received", true, false}, {"fm voice", false, true}};
    for (const Case &k : cases) {
        sendq_avail_answer &a = p().answers[0];
        a = sendq_avail_answer{};
        a.used = true;
        text_copy(a.requester, sizeof a.requester, "N0AAA", 10);
        a.due_ms = platform_time_ms();
        rx->lanes[RX_LANE_BULK].pending.store(k.sense);
        rx->squelch_busy.store(k.voice);
        tick();
        EXPECT_TRUE(a.used) << k.what;
        EXPECT_GE(a.due_ms, platform_time_ms() + 250) << k.what;
        rx->lanes[RX_LANE_BULK].pending.store(false);
        rx->squelch_busy.store(false);
        air_record_of(sq->loop)->sense.last_ms = 0;  // the air sensed before lingers for a moment
        advance_ms(a.due_ms - platform_time_ms());
        tick();
        EXPECT_FALSE(a.used) << k.what;  // fired (this station does not serve, so nothing is asked)
    }
    event_loop_set_receiver(loop, nullptr);
    receiver_destroy(rx);
}

// A delivery from the gateway being received holds the next try until it ends.
TEST_F(MailPickupLoop, AGetWaitsWhileTheGatewaysDeliveryIsBeingReceived) {
    const bool ours = rx_sessions_of(loop) == nullptr;
    ASSERT_TRUE(!ours || rx_sessions_attach(loop));
    p().get_pending = 1;
    text_copy(p().get_gateway, sizeof p().get_gateway, "N0GGG", 10);
    p().get_attempts = 1;
    p().get_deadline_ms = platform_time_ms() + 12000;
    uint8_t gw[6];
    ASSERT_TRUE(callsign_compress("N0GGG", gw));
    rx_bulk_session *b = rx_bulk_open(loop, gw);
    ASSERT_NE(b, nullptr);
    b->active = 1;
    std::memcpy(b->sender, gw, 6);
    advance_ms(12000);
    b->burst_end_ms = platform_time_ms() + 8000;
    tick();
    EXPECT_EQ(p().get_attempts, 1);
    EXPECT_EQ(p().get_deadline_ms, b->burst_end_ms);
    EXPECT_TRUE(ev_seen("mail_get_hold", {{"gateway", "N0GGG"}, {"why", "delivery_in_flight"}}));
    b->active = 0;
    advance_ms(8000);
    tick();
    EXPECT_EQ(p().get_attempts, 2);
    if (ours) rx_sessions_detach(loop);
}

// The gateway asked is heard carrying a transmission: the next try waits; granting it the channel
// ends the GET. Another station's doings change nothing.
TEST_F(MailPickupLoop, AGetWaitsForItsGatewaysRelayAndEndsWhenTheGatewayIsGranted) {
    p().get_pending = 1;
    text_copy(p().get_gateway, sizeof p().get_gateway, "N0GGG", 10);
    p().get_attempts = 1;
    p().get_cycles = 2;
    const uint64_t due = platform_time_ms() + 12000;
    p().get_deadline_ms = due;
    advance_ms(5000);
    sendq_mail_get_delivery_in_flight(loop, "N0XYZ", platform_time_ms());
    EXPECT_EQ(p().get_deadline_ms, due);
    sendq_mail_get_delivery_in_flight(loop, "n0ggg", platform_time_ms());
    EXPECT_EQ(p().get_deadline_ms, platform_time_ms() + 12000);
    EXPECT_TRUE(ev_seen("mail_get_hold", {{"gateway", "N0GGG"}, {"why", "relay_for_decoded"}}));
    sendq_mail_get_have_it(loop, "N0XYZ");
    EXPECT_EQ(p().get_pending, 1);
    sendq_mail_get_have_it(loop, "N0GGG");
    EXPECT_EQ(p().get_pending, 0);
    EXPECT_EQ(p().get_cycles, 0);
    EXPECT_TRUE(ev_seen("mail_get_cleared", {{"gateway", "N0GGG"}, {"why", "have_it"}}));
}

// While this station's net is live, an availability answer is drawn in the half of the slots the
// requester's place in the net gives it: a member of the net first, a station outside it after
// the members; with no net every slot is open to everyone.
TEST_F(MailPickupLoop, TheAnswerDrawFollowsTheNetsHelpMode) {
    TestNets ns;
    net_state_init(ns.get());
    ASSERT_TRUE(net_name_pack("TNET", &ns->net_packed));
    std::strcpy(ns->net_name, "TNET");
    std::strcpy(ns->nc_callsign, "N0CALL");
    net_roster_put(ns.get(), "N0CALL", 1, 0);
    net_roster_put(ns.get(), "N0MEM", 2, 0);
    net_roster_put(ns.get(), "N0LFT", 3, NET_ROW_LEFT);
    ns->own_number = 1;
    ns->seat_standing = NET_SEAT_HOLDING;
    struct Case {
        const char *requester;
        bool net;
        int mode;
    } cases[] = {
        {"N0MEM", true, 1},   // a member: the first half
        {"N0OUT", true, 2},   // not in the net: after the members
        {"N0LFT", true, 2},   // left the net: as one outside it
        {"N0MEM", false, 0},  // no net: the whole draw
    };
    const uint64_t half_ms = 3 * 1500;  // six slots (few stations heard), halved
    for (const Case &c : cases) {
        ns->nc_heard_ms = platform_time_ms();
        nets_attach(loop, c.net ? ns.rec : nullptr);
        for (sendq_avail_answer &a : p().answers) a = sendq_avail_answer{};
        log_events_clear();
        const uint64_t now = platform_time_ms();
        ASSERT_TRUE(sendq_avail_schedule(loop, c.requester, 0, false)) << c.requester;
        const sendq_avail_answer &a = p().answers[0];
        ASSERT_TRUE(a.used) << c.requester;
        EXPECT_TRUE(ev_seen("slot_draw", {{"mode", std::to_string(c.mode)}})) << c.requester << " " << c.net;
        EXPECT_EQ(ev_count("mail_avail_members_first"), c.mode == 2 ? 1u : 0u) << c.requester;
        const uint64_t delay = a.due_ms - now;
        if (c.mode == 1) {
            EXPECT_LT(delay, 300 + half_ms) << c.requester;
        } else if (c.mode == 2) {
            EXPECT_GE(delay, 300 + half_ms) << c.requester;
        }
    }
    nets_attach(loop, nullptr);
}

}  // namespace
