// The mail announces: parked while the channel is taken, at most eight, released by the tick;
// refused where the station may not send their kind. A carried mail forwarded to a gateway member
// is announced TAKEN when the member's result comes back.
#include "daemon/loop/loop_handlers.h"
#include "daemon/sendqueue/mail_announce.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "common/payloads/payload_mail.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/air/net_holds.h"
#include "daemon/air/reply_holds.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/stationdb/cluster_members.h"
#include "tests/daemon/sendqueue/forwarding_member.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

class MailAnnounce : public SendqTest {
protected:
    // A real transmitter with the loop's calls into it, on a station that may transmit.
    void ready() {
        ASSERT_TRUE(attach_transmitter());
        el_transmitter_ops o{};
        o.tx_pending = transmitter_tx_pending;
        o.submit = transmitter_submit;
        o.last_submit_seq = transmitter_last_submit_seq;
        event_loop_set_transmitter_ops(loop, &o);
        event_loop_set_relay_policy(loop, 3);
        air_inhibit_set_phase(loop, 0);
    }
    // A TAKEN for N0AAA's mail crc, posted to the loop (the answer to a heard request when
    // answer); false when refused.
    bool submit_taken(uint16_t crc, bool answer = false) {
        mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc, .status = 0};
        EXPECT_TRUE(callsign_compress("N0AAA", t.courier));
        uint8_t frame[11] = {};
        EXPECT_EQ(pack_mail_taken(&t, frame), 0);
        sendq_mail_announce req{};
        text_copy(req.what, sizeof req.what, "taken", 5);
        std::memcpy(req.orig, t.courier, 6);
        req.crc16 = crc;
        req.answer = answer ? 1 : 0;
        req.place = answer ? 1 : 0;
        return sendq_mail_announce_submit(loop, frame, req);
    }
    static size_t sent() { return ev_count("tx_mail_taken"); }
};

TEST_F(MailAnnounce, NineDuringAnExchangeParkEightAndSendTheNinthThenReleaseTheRest) {
    ready();
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);
    for (uint16_t crc = 1; crc <= 9; crc++) ASSERT_TRUE(submit_taken(crc)) << crc;
    pump();
    EXPECT_EQ(ev_count("mail_announce_exchange_hold"), 8u);
    EXPECT_EQ(sq->mail.park.count, SENDQ_MAIL_PARK);
    ASSERT_EQ(sent(), 1u) << "a full park lets the request through";
    // Still in the exchange: nothing is released.
    sendq_mail_announce_flush(sq, platform_time_ms());
    EXPECT_EQ(sq->mail.park.count, SENDQ_MAIL_PARK);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    sendq_mail_announce_flush(sq, platform_time_ms());
    EXPECT_EQ(sq->mail.park.count, 0);
    EXPECT_EQ(ev_count("mail_announce_release"), 8u);
    pump();
    EXPECT_EQ(sent(), 9u);
    // Each TAKEN the station sent is noted for the custody decisions.
    uint8_t a[6];
    ASSERT_TRUE(callsign_compress("N0AAA", a));
    for (uint16_t crc = 1; crc <= 8; crc++) EXPECT_TRUE(el_taken_find(loop, a, crc, nullptr)) << crc;
}

// A get is answered by the gateway's ask within seconds: the station's own presence waits for
// it (a presence redrawn 500 ms after the get's airing met the gateway's ask, both deaf, and the
// mail was fetched twice), then goes as before.
TEST_F(MailAnnounce, AGetHoldsTheStationsOwnAnnouncesForTheGatewaysAnswer) {
    ready();
    uint8_t frame[11] = {MAIL_TYPE_GET};
    ASSERT_TRUE(callsign_compress("N0GGG", frame + 1));
    frame[7] = 1;
    sendq_mail_announce req{};
    text_copy(req.what, sizeof req.what, "get", 3);
    text_copy(req.peer, sizeof req.peer, "N0GGG", 10);
    const uint64_t t = platform_time_ms();
    ASSERT_TRUE(sendq_mail_announce_submit(loop, frame, req));
    pump();
    ASSERT_EQ(ev_count("tx_mail_get"), 1u);
    EXPECT_TRUE(air_answer_wait_hold(loop, t + 4000));
    EXPECT_FALSE(air_answer_wait_hold(loop, platform_time_ms() + 6001)) << "the wait ends";
}

TEST_F(MailAnnounce, ARequestIsRefusedWhereTheStationMayNotSendIt) {
    event_loop_set_relay_policy(loop, 3);
    EXPECT_FALSE(submit_taken(1)) << "no transmitter";
    ready();
    event_loop_set_relay_policy(loop, 0);
    EXPECT_FALSE(submit_taken(1)) << "listen only";
    event_loop_set_relay_policy(loop, 3);
    air_inhibit_set_phase(loop, 2);
    EXPECT_FALSE(submit_taken(2)) << "a TAKEN is declined under transmit inhibit";
    air_inhibit_set_phase(loop, 0);
    EXPECT_TRUE(submit_taken(3));
    pump();
    EXPECT_EQ(sent(), 1u);
}

// A roll call of the station's net holds its mail notices for the members' check-in slots, and
// the tick releases them once the roll is over; an answer to another station's question (a
// ranked TAKEN) still goes.
TEST_F(MailAnnounce, ARollCallHoldsTheNoticesUntilItEnds) {
    ready();
    const uint64_t now = platform_time_ms();
    air_set_net_roll_hold(loop, now + 4000);
    ASSERT_TRUE(submit_taken(1));
    pump();
    EXPECT_EQ(ev_count("mail_announce_roll_hold"), 1u);
    EXPECT_EQ(sq->mail.park.count, 1);
    EXPECT_EQ(sent(), 0u);
    sendq_mail_announce_flush(sq, now + 3900);
    EXPECT_EQ(sq->mail.park.count, 1) << "released inside the roll";
    sendq_mail_announce_flush(sq, now + 4000);
    EXPECT_EQ(sq->mail.park.count, 0);
    air_set_net_roll_hold(loop, 0);
    pump();
    EXPECT_EQ(sent(), 1u);

    air_set_net_roll_hold(loop, now + 4000);
    ASSERT_TRUE(submit_taken(2, true));
    pump();
    EXPECT_EQ(sent(), 2u) << "an answer is not held for the roll";
}

TEST_F(MailAnnounce, ACarriedMailGoesToAGatewayMemberAndItsResultIsAnnouncedTaken) {
    ready();
    const payload_mail_record mail{};
    const uint8_t body[] = {1, 2, 3};
    const auto carry = [&](uint16_t crc) {
        sendq_mail_carry_deposit(loop, &mail, "N0SND", body, sizeof body, crc);
    };
    std::vector<std::string> forwards;

    carry(0x1111);  // no cluster
    event_loop_set_cluster_ops(loop, &k_forwarding_member, &forwards);
    carry(0x1111);  // no gateway member
    EXPECT_EQ(ev_count("mail_carry_no_gateway"), 2u);
    ASSERT_TRUE(forwarding_gateway_member_seen(sm, station_manager_cluster_now_ms()));

    carry(0x1111);
    EXPECT_TRUE(ev_seen("mail_cms_forward_armed", {{"member", "M3"}, {"orig", "N0SND"}, {"why", "carry"}}));
    carry(0x2222);  // one forward at a time
    EXPECT_EQ(ev_count("mail_carry_forward_busy"), 1u);
    EXPECT_EQ(forwards, std::vector<std::string>{"M3/N0SND/4369"});
    EXPECT_FALSE(sendq_mail_dep_result_apply(loop, "N0SND", 0x2222, true, 1)) << "not the forwarded mail";
    EXPECT_TRUE(sendq_mail_dep_result_apply(loop, "", 0x1111, true, 1));
    EXPECT_FALSE(sendq_mail_dep_result_apply(loop, "", 0x1111, true, 1)) << "applied once";
    EXPECT_TRUE(ev_seen("mail_cms_forward_taken", {{"orig", "N0SND"}, {"new", "1"}}));
    pump();
    EXPECT_EQ(sent(), 1u);
    uint8_t snd[6];
    ASSERT_TRUE(callsign_compress("N0SND", snd));
    EXPECT_TRUE(el_taken_find(loop, snd, 0x1111, nullptr));

    // A failure is logged, not announced; a result after the minute finds the forward lapsed.
    carry(0x3333);
    EXPECT_TRUE(sendq_mail_dep_result_apply(loop, "N0SND", 0x3333, false, 0));
    EXPECT_EQ(ev_count("mail_cms_forward_failed"), 1u);
    cluster_clock_shift cluster_clock;
    carry(0x4444);
    cluster_clock.advance(SENDQ_CARRY_FORWARD_MS);
    EXPECT_FALSE(sendq_mail_dep_result_apply(loop, "N0SND", 0x4444, true, 1));
    ASSERT_TRUE(station_manager_cluster_seen(sm, "M3", station_manager_cluster_now_ms()));
    carry(0x5555);
    EXPECT_EQ(forwards.size(), 4u);
    EXPECT_EQ(ev_count("mail_carry_forward_busy"), 1u);
    // A cluster clock stepped back ends the forward rather than holding it for the step.
    cluster_clock.advance(-5000);
    carry(0x6666);
    EXPECT_EQ(forwards.size(), 5u);
    EXPECT_EQ(ev_count("mail_carry_forward_busy"), 1u);
    pump();
    EXPECT_EQ(sent(), 1u);
    event_loop_set_cluster_ops(loop, nullptr, nullptr);
}

}  // namespace
