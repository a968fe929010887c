// The courier's slots on a real loop and send queue with a station database: what arms a slot,
// the hand-off to a heard gateway or addressee, and what a TAKEN, a rival, an acknowledgement or
// a lapse does to it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "daemon/air/beacons.h"
#include "daemon/air/reply_holds.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_state.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/sendqueue/mail_held_asks.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

constexpr const char *k_everyone = "0CQCQCQ";

struct heard_mail {
    std::string bytes;
    uint16_t crc = 0;
    // The mail as the receive side decodes it (its texts point into bytes).
    payload_mail_record rec() const {
        payload_mail_record r{};
        payload_mail_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &r);
        return r;
    }
};

// A mail from author to the given addressees, as the receive side decodes it.
heard_mail mail_from(const char *author, std::initializer_list<const char *> to, const std::string &text) {
    heard_mail m;
    payload_mail_record r{};
    r.version = 2;
    for (const char *t : to) callsign_compress(t, r.to[r.to_count++]);
    r.body = reinterpret_cast<const uint8_t *>(text.data());
    r.body_len = uint32_t(text.size());
    uint8_t out[1024];
    const int n = payload_mail_encode(&r, out, sizeof out);
    m.bytes.assign(reinterpret_cast<const char *>(out), size_t(n > 0 ? n : 0));
    uint8_t packed[6];
    callsign_compress(author, packed);
    m.crc =
        msg_integrity_crc(packed, nullptr, reinterpret_cast<const uint8_t *>(m.bytes.data()), m.bytes.size());
    return m;
}

class CourierSlots : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        event_loop_set_relay_policy(loop, 3);
        set_inhibit(true);           // the gatekeeper keeps hand-offs queued
        air_inhibit_set_phase(loop, 0);  // past the start-up hold: TAKEN notices may be keyed
    }
    sendq_courier &courier() { return sq->mail.courier; }
    // The mail heard from author and kept in the station database, then offered to the courier.
    heard_mail hear(const char *author, std::initializer_list<const char *> to, const std::string &text,
                    bool store = true) {
        const heard_mail m = mail_from(author, to, text);
        const payload_mail_record rec = m.rec();
        if (store) {
            EXPECT_GT(
                station_manager_mail_insert(sm, &rec, author, k_everyone, m.crc,
                                            reinterpret_cast<const uint8_t *>(m.bytes.data()), m.bytes.size(),
                                            platform_wall_ms(), 0, nullptr, -1, nullptr),
                0);
        }
        sendq_mail_courier_consider(loop, &rec, author, k_everyone,
                                    reinterpret_cast<const uint8_t *>(m.bytes.data()), m.bytes.size(), m.crc);
        return m;
    }
    void heard_station(const char *cs, bool gateway) {
        station_manager_update(sm, cs, "FN42", 3.0f, true);
        if (gateway) station_manager_set_caps_inet(sm, cs, true, platform_wall_ms() / 1000);
    }
    // One sweep, then what it submitted waits in the client send queue (no gatekeeper pass).
    void sweep() {
        sendq_mail_courier_sweep(loop, platform_time_ms());
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 0) == 0) dispatch(&msg);
    }
    // Runs the sweep once past every slot's first attempt.
    void past_first_attempt() {
        advance_ms(sendq_courier_initial_delay_ms() + 16 * 6000 + 3000);
        sweep();
    }
    size_t queued_with(uint32_t id) {
        return csq_count_where(
            air_client_send_queue(loop),
            [](void *u, const send_request *r) { return r->tag == *static_cast<uint32_t *>(u); }, &id);
    }
    int active_slots() {
        int n = 0;
        for (const sendq_courier_slot &s : courier().slots) n += s.active ? 1 : 0;
        return n;
    }
    void packed(const char *cs, uint8_t out[6]) { callsign_compress(cs, out); }
};

TEST_F(CourierSlots, OnlyAMailToEveryoneThatNobodyElseCarriesArmsASlot) {
    heard_station("N0GWX", true);
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    struct Case {
        const char *name;
        const char *author;
        const char *address;
        int policy;
        const char *to;
        bool taken;
        const char *event;  // logged instead of arming (null: nothing)
        bool armed;
    } cases[] = {
        {"armed", "N0AAA", k_everyone, 3, "W1XYZ", false, "mail_courier_armed", true},
        {"directed", "N0AAA", "W1XYZ", 3, "W1XYZ", false, nullptr, false},
        {"own mail", "N0CALL", k_everyone, 3, "W1XYZ", false, nullptr, false},
        {"gateway author", "N0GWX", k_everyone, 3, "W1XYZ", false, "mail_courier_skip_gateway_orig", false},
        {"announce only", "N0AAA", k_everyone, 2, "W1XYZ", false, "mail_courier_skip_policy", false},
        {"listen only", "N0AAA", k_everyone, 0, "W1XYZ", false, nullptr, false},
        {"for us", "N0AAA", k_everyone, 3, "N0CALL", false, nullptr, false},
        {"taken already", "N0AAA", k_everyone, 3, "W1XYZ", true, nullptr, false},
    };
    for (const Case &c : cases) {
        courier() = sendq_courier{};
        el_taken_forget_all(loop);
        log_events_clear();
        event_loop_set_relay_policy(loop, c.policy);
        const heard_mail m = mail_from(c.author, {c.to}, "hello");
        if (c.taken) el_taken_note(loop, aaa, m.crc, platform_time_ms());
        const payload_mail_record rec = m.rec();
        sendq_mail_courier_consider(loop, &rec, c.author, c.address,
                                    reinterpret_cast<const uint8_t *>(m.bytes.data()), m.bytes.size(), m.crc);
        EXPECT_EQ(active_slots(), c.armed ? 1 : 0) << c.name;
        const size_t logged = ev_count("mail_courier_armed") + ev_count("mail_courier_skip_gateway_orig") +
                              ev_count("mail_courier_skip_policy");
        EXPECT_EQ(logged, c.event ? 1u : 0u) << c.name;
        if (c.event) {
            EXPECT_EQ(ev_count(c.event), 1u) << c.name;
        }
        if (c.policy == 2) {
            EXPECT_TRUE(ev_seen("mail_courier_skip_policy", {{"policy", "announce_only"}}));
        }
    }
}

TEST_F(CourierSlots, EightSlotsHoldEightMailsAndTheSameMailOnce) {
    hear("N0AAA", {"W1XYZ"}, "mail 0");
    hear("N0AAA", {"W1XYZ"}, "mail 0");
    EXPECT_EQ(active_slots(), 1);
    EXPECT_TRUE(ev_seen("mail_courier_armed", {{"dest", "W1XYZ"}}));
    for (int i = 1; i < SENDQ_COURIER_SLOTS; ++i)
        hear("N0AAA", {"W1XYZ", "W2XYZ"}, "mail " + std::to_string(i));
    EXPECT_EQ(active_slots(), SENDQ_COURIER_SLOTS);
    EXPECT_TRUE(ev_seen("mail_courier_armed", {{"dest", "(fanout)"}}));
    EXPECT_EQ(ev_count("mail_courier_slots_full"), 0u);
    hear("N0AAA", {"W1XYZ"}, "one too many");
    EXPECT_EQ(ev_count("mail_courier_slots_full"), 1u);
    // Each slot's id is a courier id naming that slot, and names the mail it carries.
    for (int i = 0; i < SENDQ_COURIER_SLOTS; ++i) {
        const sendq_courier_slot &s = courier().slots[i];
        EXPECT_EQ(sendq_courier_slot_of(s.corr_id), i);
        uint8_t who[6];
        uint16_t crc = 0;
        ASSERT_TRUE(sendq_mail_courier_for_lookup(loop, s.corr_id, who, &crc));
        EXPECT_EQ(crc, s.crc16);
    }
    EXPECT_FALSE(sendq_mail_courier_for_lookup(loop, courier().slots[0].corr_id | 0x08, nullptr, nullptr));
}

// Before its drawn time the courier waits; then it hands the mail to the gateway heard, and a
// gateway's TAKEN while the hand-off still waits in the queue takes it back.
TEST_F(CourierSlots, AHandOffStillQueuedIsTakenBackWhenTheGatewayTakesTheMail) {
    heard_station("N0GGG", true);
    const heard_mail m = hear("N0AAA", {"W1XYZ"}, "carry me");
    const sendq_courier_slot &s = courier().slots[0];
    ASSERT_TRUE(s.active);
    sweep();
    EXPECT_EQ(ev_count("mail_courier_handoff"), 0u) << "before the drawn time";
    past_first_attempt();
    ASSERT_TRUE(ev_seen("mail_courier_handoff", {{"to", "N0GGG"}, {"is_dest", "false"}, {"orig", "N0AAA"}}))
        << ev_last("mail_courier_handoff");
    EXPECT_EQ(queued_with(s.corr_id), 1u);
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    sendq_mail_courier_taken_heard(loop, aaa, m.crc, 0, "N0GGG");
    EXPECT_TRUE(ev_seen("mail_courier_handoff_canceled", {{"where", "queued"}, {"why", "taken"}}));
    EXPECT_TRUE(ev_seen("mail_courier_resolved", {{"via", "rival"}}));
    EXPECT_EQ(queued_with(s.corr_id), 0u);
    EXPECT_EQ(active_slots(), 0);
}

// The gateway acknowledged our hand-off and its TAKEN follows: the author does not hear the
// gateway, so the courier repeats the TAKEN after its echo wait.
TEST_F(CourierSlots, AnAcknowledgedHandOffIsEchoedForAnAuthorThatCannotHearTheGateway) {
    ASSERT_TRUE(attach_transmitter());  // the TAKEN notices go to the transmitter
    heard_station("N0GGG", true);
    const heard_mail m = hear("N0AAA", {"W1XYZ"}, "carry me");
    const sendq_courier_slot &s = courier().slots[0];
    past_first_attempt();
    ASSERT_EQ(ev_count("mail_courier_handoff"), 1u);
    // The hand-off aired: it left the queue.
    ASSERT_EQ(csq_drop_all(air_client_send_queue(loop)), 1u);
    EXPECT_FALSE(sendq_mail_courier_send_acked(loop, s.corr_id + 1));
    ASSERT_TRUE(sendq_mail_courier_send_acked(loop, s.corr_id));
    EXPECT_TRUE(ev_seen("mail_courier_handoff_acked", {{"gateway", "N0GGG"}}));
    // The slot waits for the TAKEN past the attempt window's end.
    advance_ms(20000);
    sweep();
    EXPECT_TRUE(s.active);
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    sendq_mail_courier_taken_heard(loop, aaa, m.crc, 1, "N0GGG");
    EXPECT_TRUE(ev_seen("mail_courier_resolved", {{"via", "our_handoff"}}));
    ASSERT_EQ(ev_count("mail_courier_echo_scheduled"), 1u);
    const uint64_t delay = std::stoull(log_event_field(ev_last("mail_courier_echo_scheduled"), "delay_ms"));
    EXPECT_GE(delay, 22600u) << "the author's SNR is not known here";
    EXPECT_LE(delay, 22600u + 7 * 900u);
    set_inhibit(false);  // the echo goes on the air
    advance_ms(delay - 1);
    sweep();
    EXPECT_EQ(ev_count("mail_courier_taken"), 0u);
    advance_ms(1);
    sweep();
    EXPECT_TRUE(ev_seen("mail_courier_taken", {{"status", "1"}, {"why", "backprop"}}))
        << ev_last("mail_courier_taken");
    EXPECT_EQ(active_slots(), 0);
}

// A gateway acknowledges the hand-off and keys its TAKEN next: the station's own periodic sends
// (net heartbeats, beacons) wait for it, as long as the courier waits for it and no longer.
TEST_F(CourierSlots, AnAcknowledgedHandOffHoldsThePeriodicSendsForTheGatewaysTaken) {
    ASSERT_TRUE(attach_transmitter());
    heard_station("N0GGG", true);
    const heard_mail first = hear("N0AAA", {"W1XYZ"}, "carry me");
    const sendq_courier_slot &s = courier().slots[0];
    past_first_attempt();
    ASSERT_EQ(csq_drop_all(air_client_send_queue(loop)), 1u);
    const auto held = [&] { return air_answer_wait_hold(loop, platform_time_ms()); };
    EXPECT_FALSE(held()) << "nothing acknowledged yet";
    ASSERT_TRUE(sendq_mail_courier_send_acked(loop, s.corr_id));
    ASSERT_TRUE(held());
    EXPECT_STREQ(air_beacon_hold_reason(loop, platform_time_ms(), air_beacon_facts{}), "answer_wait");
    advance_ms(10000);
    sweep();
    EXPECT_TRUE(held());
    // The TAKEN heard ends the hold at once.
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    sendq_mail_courier_taken_heard(loop, aaa, first.crc, 1, "N0GGG");
    ASSERT_TRUE(ev_seen("mail_courier_resolved", {{"via", "our_handoff"}}));
    EXPECT_FALSE(held());

    // A TAKEN lost: the hold ends with the courier's wait, 30 s after the acknowledgement.
    hear("N0AAA", {"W1XYZ"}, "carry me too");
    const sendq_courier_slot &t = courier().slots[1];
    ASSERT_TRUE(t.active);
    past_first_attempt();
    ASSERT_EQ(csq_drop_all(air_client_send_queue(loop)), 1u);
    ASSERT_TRUE(sendq_mail_courier_send_acked(loop, t.corr_id));
    advance_ms(29900);
    sweep();
    EXPECT_TRUE(held());
    advance_ms(100);
    EXPECT_FALSE(held());
    sweep();
    EXPECT_EQ(ev_count("mail_courier_attempt_lapsed"), 1u);
    EXPECT_FALSE(held());
}

TEST_F(CourierSlots, AnAuthorThatHearsTheGatewayGetsNoEcho) {
    heard_station("N0GGG", true);
    const heard_mail m = hear("N0AAA", {"W1XYZ"}, "carry me");
    past_first_attempt();
    csq_drop_all(air_client_send_queue(loop));
    station_manager_record_link(sm, "N0AAA", "N0GGG", true, 5, 10, true, platform_wall_ms() / 1000, nullptr);
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    sendq_mail_courier_taken_heard(loop, aaa, m.crc, 0, "N0GGG");
    EXPECT_TRUE(ev_seen("mail_courier_echo_skipped", {{"why", "orig_hears_keyer"}}));
    EXPECT_EQ(active_slots(), 0);
}

TEST_F(CourierSlots, AnAddresseeHeardGetsTheMailItselfAndItsAuthorATaken) {
    ASSERT_TRUE(attach_transmitter());
    set_inhibit(false);
    heard_station("N0GGG", true);
    hear("N0AAA", {"W1XYZ"}, "for you");
    const sendq_courier_slot &s = courier().slots[0];
    advance_ms(sendq_courier_initial_delay_ms() + 16 * 6000 + 3000);
    heard_station("W1XYZ", false);
    sweep();
    ASSERT_TRUE(ev_seen("mail_courier_handoff", {{"to", "W1XYZ"}, {"is_dest", "true"}}));
    csq_drop_all(air_client_send_queue(loop));
    ASSERT_TRUE(sendq_mail_courier_send_acked(loop, s.corr_id));
    EXPECT_TRUE(ev_seen("mail_courier_delivered_direct", {{"dest", "W1XYZ"}}));
    EXPECT_FALSE(air_answer_wait_hold(loop, platform_time_ms())) << "no answer follows a delivery";
    EXPECT_TRUE(ev_seen("mail_courier_taken", {{"status", "2"}, {"why", "delivered_direct"}}))
        << ev_last("mail_courier_taken");
    EXPECT_EQ(active_slots(), 0);
}

TEST_F(CourierSlots, AHandOffThatVanishedIsTriedAgainAndOneStillQueuedIsGivenTime) {
    heard_station("N0GGG", true);
    hear("N0AAA", {"W1XYZ"}, "carry me");
    const sendq_courier_slot &s = courier().slots[0];
    past_first_attempt();
    ASSERT_EQ(ev_count("mail_courier_handoff"), 1u);
    advance_ms(sendq_courier_attempt_ms());
    sweep();
    EXPECT_EQ(ev_count("mail_courier_attempt_extended"), 1u) << "still queued";
    csq_drop_all(air_client_send_queue(loop));
    advance_ms(sendq_courier_attempt_ms());
    sweep();
    EXPECT_EQ(ev_count("mail_courier_attempt_lapsed"), 1u);
    EXPECT_EQ(s.handoff, 0);
    advance_ms(sendq_courier_retry_ms());
    sweep();
    EXPECT_EQ(ev_count("mail_courier_handoff"), 2u);
}

TEST_F(CourierSlots, ARivalCourierPushesTheAttemptBack) {
    heard_station("N0GGG", true);
    const heard_mail m = hear("N0AAA", {"W1XYZ"}, "carry me");
    const sendq_courier_slot &s = courier().slots[0];
    past_first_attempt();
    ASSERT_EQ(queued_with(s.corr_id), 1u);
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    const uint64_t now = platform_time_ms();
    sendq_mail_courier_rival_for_heard(loop, aaa, m.crc);
    EXPECT_TRUE(ev_seen("mail_courier_handoff_canceled", {{"where", "queued"}, {"why", "rival_for"}}));
    EXPECT_EQ(ev_count("mail_courier_deferred_rival"), 1u);
    EXPECT_EQ(queued_with(s.corr_id), 0u);
    EXPECT_GE(s.next_ms, now + sendq_courier_retry_ms());
    EXPECT_LE(s.next_ms, now + sendq_courier_retry_ms() + 21000);
    EXPECT_TRUE(s.active);
}

TEST_F(CourierSlots, WithoutItsStoredCopyTheMailIsDropped) {
    heard_station("N0GGG", true);
    hear("N0AAA", {"W1XYZ"}, "never stored", false);
    past_first_attempt();
    EXPECT_EQ(ev_count("mail_courier_body_missing"), 1u);
    EXPECT_EQ(ev_count("mail_courier_handoff"), 0u);
    EXPECT_EQ(active_slots(), 0);
}

TEST_F(CourierSlots, HeldMailIsNotResolvedByNetControlsOwnHeldNotice) {
    heard_station("N0GGG", true);
    const heard_mail m = hear("N0AAA", {"W1XYZ"}, "held", true);
    courier() = sendq_courier{};
    ASSERT_TRUE(sendq_mail_courier_carry_held(loop, "N0AAA", m.crc));
    EXPECT_FALSE(sendq_mail_courier_carry_held(loop, "N0AAA", m.crc)) << "already carried";
    EXPECT_TRUE(ev_seen("mail_courier_armed", {{"dest", "(gateway: held by net control)"}}));
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    sendq_mail_courier_taken_heard(loop, aaa, m.crc, 3, "N0NET");
    EXPECT_EQ(active_slots(), 1);
    sendq_mail_courier_taken_heard(loop, aaa, m.crc, 0, "N0GGG");
    EXPECT_EQ(active_slots(), 0);
}

// Net control's slow sweep hands a held mail whose addressee is not heard to the courier when a
// gateway is heard; the courier then carries it to that gateway.
class CourierHeld : public CourierSlots {
protected:
    void SetUp() override {
        CourierSlots::SetUp();
        set_inhibit(false);
        ASSERT_TRUE(attach_transmitter());
        el_transmitter_ops t{};
        t.tx_pending = transmitter_tx_pending;
        t.submit = transmitter_submit;
        t.last_submit_seq = transmitter_last_submit_seq;
        event_loop_set_transmitter_ops(loop, &t);
        net_state_init(ns.get());
        net_name_pack("TNET", &ns->net_packed);
        std::strcpy(ns->net_name, "TNET");
        std::strcpy(ns->nc_callsign, "N0CALL");
        std::strcpy(ns->owner, "N0CALL");
        net_roster_put(ns.get(), "N0CALL", 1, 0);
        net_roster_put(ns.get(), "N0AAA", 2, 0);
        net_roster_put(ns.get(), "N0CCC", 3, 0);
        ns->own_number = 1;
        ns->seat_standing = NET_SEAT_HOLDING;
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        CourierSlots::TearDown();
    }
    // A mail from N0AAA to N0CCC, kept here, held in the given net and state: its CRC-16.
    uint16_t held(const std::string &text, const char *net, int32_t state) {
        const heard_mail m = mail_from("N0AAA", {"N0CCC"}, text);
        uint8_t aaa[6], ccc[6];
        packed("N0AAA", aaa);
        packed("N0CCC", ccc);
        const auto *b = reinterpret_cast<const uint8_t *>(m.bytes.data());
        const uint16_t crc = msg_integrity_crc(aaa, ccc, b, m.bytes.size());
        const payload_mail_record rec = m.rec();
        EXPECT_GT(station_manager_mail_insert(sm, &rec, "N0AAA", "N0CCC", crc, b, m.bytes.size(),
                                              platform_wall_ms(), 0, nullptr, -1, nullptr),
                  0);
        EXPECT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", crc, net, "overheard", 0), 1);
        if (state != MAIL_HELD) station_manager_mail_held_set(sm, "N0CCC", "N0AAA", crc, state, "N0GGG", -1);
        return crc;
    }
    void slow_sweep() {
        ns->held.next_sweep_ms = 0;
        mail_held_slow_sweep(nets_of(loop), platform_time_ms());
        sendq_mail_held_asks_run(loop);  // as the MAC does after the net tick
    }
    TestNets ns;
};

TEST_F(CourierHeld, HeldMailGoesToTheCourierOnlyWhenAGatewayIsHeardAndTheAddresseeIsNot) {
    struct Case {
        const char *name;
        bool gateway;     // a gateway heard here lately
        bool addressee;   // the addressee heard afresh
        int policy;       // relay policy
        const char *net;  // the row's net
        int32_t state;    // the row's state
        bool armed;
    } cases[] = {
        {"no gateway heard", false, false, 3, "TNET", MAIL_HELD, false},
        {"gateway heard", true, false, 3, "TNET", MAIL_HELD, true},
        {"addressee heard", true, true, 3, "TNET", MAIL_HELD, false},
        {"announce only", true, false, 2, "TNET", MAIL_HELD, false},
        {"another net", true, false, 3, "ONET", MAIL_HELD, false},
        {"deposited already", true, false, 3, "TNET", MAIL_HELD_TAKEN, false},
    };
    int i = 0;
    for (const Case &c : cases) {
        courier() = sendq_courier{};
        log_events_clear();
        event_loop_set_relay_policy(loop, c.policy);
        if (c.gateway) heard_station("N0GGG", true);
        const uint16_t crc = held("held mail " + std::to_string(i++), c.net, c.state);
        if (c.addressee) mail_held_presence_heard(nets_of(loop), "N0CCC", platform_time_ms());
        slow_sweep();
        slow_sweep();  // a slot already armed for the mail is not armed twice
        EXPECT_EQ(active_slots(), c.armed ? 1 : 0) << c.name;
        EXPECT_EQ(ev_count("mail_held_deposit_armed"), c.armed ? 1u : 0u) << c.name;
        if (c.armed) {
            EXPECT_TRUE(ev_seen("mail_held_deposit_armed",
                                {{"dest", "N0CCC"}, {"orig", "N0AAA"}, {"gateway", "N0GGG"}}))
                << ev_last("mail_held_deposit_armed");
            EXPECT_TRUE(ev_seen("mail_courier_armed", {{"dest", "(gateway: held by net control)"}}));
            EXPECT_TRUE(courier().slots[0].pickup);
            EXPECT_EQ(courier().slots[0].crc16, crc);
        }
        mail_held_heard_forget(nets_of(loop), "N0CCC");
        station_manager_mail_held_set(sm, "N0CCC", "N0AAA", crc, MAIL_HELD_CLEARED, nullptr, -1);
    }
}

TEST_F(CourierHeld, TheCourierCarriesTheHeldMailToTheGateway) {
    heard_station("N0GGG", true);
    const uint16_t crc = held("to the gateway", "TNET", MAIL_HELD);
    slow_sweep();
    ASSERT_EQ(active_slots(), 1);
    past_first_attempt();
    EXPECT_TRUE(ev_seen("mail_courier_handoff", {{"to", "N0GGG"}, {"is_dest", "false"}, {"orig", "N0AAA"}}))
        << ev_last("mail_courier_handoff");
    EXPECT_EQ(courier().slots[0].handoff, 1);
    EXPECT_TRUE(courier().slots[0].pickup);
    EXPECT_EQ(courier().slots[0].crc16, crc);
}

// Net control's own held mail has no copy heard on the air: the courier carries its outbox body.
TEST_F(CourierHeld, NetControlsOwnHeldMailIsCarriedWithItsOutboxBody) {
    heard_station("N0GGG", true);
    const heard_mail m = mail_from("N0CALL", {"N0CCC"}, "my own");
    const auto *b = reinterpret_cast<const uint8_t *>(m.bytes.data());
    uint8_t own[6], ccc[6];
    packed("N0CALL", own);
    packed("N0CCC", ccc);
    const uint16_t crc = msg_integrity_crc(own, ccc, b, m.bytes.size());
    const int64_t tx_id = station_manager_outbox_add(sm, nullptr, "N0CCC", -1, b, m.bytes.size(), OUTBOX_HELD,
                                                     PAYLOAD_KIND_MAIL);
    ASSERT_GT(tx_id, 0);
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0CALL", crc, "TNET", "own", tx_id), 1);
    slow_sweep();
    ASSERT_EQ(active_slots(), 1);
    EXPECT_EQ(courier().slots[0].msg_crc, msg_integrity_crc(own, nullptr, b, m.bytes.size()));
    past_first_attempt();
    EXPECT_EQ(ev_count("mail_courier_body_missing"), 0u);
    EXPECT_TRUE(ev_seen("mail_courier_handoff", {{"to", "N0GGG"}, {"orig", "N0CALL"}}))
        << ev_last("mail_courier_handoff");
}

// Net control keys a heartbeat due in the second after its own airing ended at once, before the
// stations that heard that airing release their own; but when that airing was a hand-off the
// gateway has just acknowledged, the gateway's TAKEN comes next and the heartbeat waits for it.
TEST_F(CourierHeld, ADueHeartbeatWaitsForTheTakenOfAHandOffJustAcknowledged) {
    heard_station("N0GGG", true);
    const uint16_t crc = held("to the gateway", "TNET", MAIL_HELD);
    slow_sweep();
    past_first_attempt();
    const sendq_courier_slot &s = courier().slots[0];
    ASSERT_EQ(s.handoff, 1);
    // The hand-off aired and its exchange ended with the gateway's acknowledgement.
    csq_drop_all(air_client_send_queue(loop));
    for (int i = 0; i < 8 && transmitter_tx_pending(tx); i++) air_ready_burst();
    ASSERT_TRUE(wait_tx_idle());
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    const auto beat_due_after_airing = [&] {
        ns->seat.own_aired_ms = platform_time_ms() - 500;
        ns->seat.next_anchor_ms = platform_time_ms();
        ncv_tick(nets_of(loop), platform_time_ms());
    };
    ASSERT_TRUE(sendq_mail_courier_send_acked(loop, s.corr_id));
    beat_due_after_airing();
    EXPECT_EQ(ev_count("tx_heartbeat"), 0u) << "keyed over the TAKEN to come";
    advance_ms(2000);
    beat_due_after_airing();
    EXPECT_EQ(ev_count("tx_heartbeat"), 0u);
    uint8_t aaa[6];
    packed("N0AAA", aaa);
    sendq_mail_courier_taken_heard(loop, aaa, crc, 1, "N0GGG");
    ASSERT_TRUE(ev_seen("mail_courier_resolved", {{"via", "our_handoff"}}));
    beat_due_after_airing();
    EXPECT_EQ(ev_count("tx_heartbeat"), 1u) << "the TAKEN heard, the heartbeat goes";
}

// Net control starts a delivery only when it ends before the net's next heartbeat: the room is the
// delivery's air time, shorter under the FZevra plan than on the HF plan.
TEST_F(CourierHeld, NetControlStartsADeliveryOnlyWithRoomBeforeTheHeartbeat) {
    const uint64_t hf_room = mail_held_air_ms(0, 100, EL_HELD_ROOM_EXTRA_MS);
    const uint64_t fz_room = mail_held_air_ms(1, 100, EL_HELD_ROOM_EXTRA_MS);
    ASSERT_EQ(hf_room, 19797u);
    ASSERT_LT(fz_room + 1000, hf_room);
    struct Case {
        const char *name;
        int32_t profile;
        int64_t heartbeat_in_ms;  // next heartbeat from now, 0: not set
        bool queued;
    } cases[] = {
        {"no heartbeat set", 0, 0, true},
        {"heartbeat after the room", 0, int64_t(hf_room) + 5000, true},
        {"heartbeat within the room", 0, int64_t(hf_room) - 1000, false},
        {"heartbeat overdue", 0, -1000, false},
        {"FZevra: the shorter room fits", 1, int64_t(fz_room) + 500, true},
        {"FZevra: heartbeat within the room", 1, int64_t(fz_room) - 1000, false},
    };
    const int32_t profile_before = channel_plan_profile();
    int i = 0;
    for (const Case &c : cases) {
        log_events_clear();
        channel_plan_select(c.profile);
        ns->held.delivery = held_delivery{};
        const uint16_t crc = held("room " + std::to_string(i++), "TNET", MAIL_HELD);
        mail_held_presence_heard(nets_of(loop), "N0CCC", platform_time_ms());
        ns->seat.next_anchor_ms =
            c.heartbeat_in_ms ? uint64_t(int64_t(platform_time_ms()) + c.heartbeat_in_ms) : 0;
        slow_sweep();
        EXPECT_EQ(ev_count("mail_held_delivery_queued"), c.queued ? 1u : 0u) << c.name;
        EXPECT_EQ(ns->held.delivery.active != 0, c.queued) << c.name;
        if (c.queued) {
            EXPECT_TRUE(
                ev_seen("mail_held_delivery_queued",
                        {{"dest", "N0CCC"}, {"room_ms", std::to_string(c.profile == 1 ? fz_room : hf_room)}}))
                << c.name << ": " << ev_last("mail_held_delivery_queued");
        }
        // A delivery held back is not counted as tried: it goes once the heartbeat has passed.
        if (!c.queued) {
            ns->seat.next_anchor_ms = 0;
            slow_sweep();
            EXPECT_EQ(ev_count("mail_held_delivery_queued"), 1u) << c.name << ": held back for this hearing";
        }
        station_manager_mail_held_set(sm, "N0CCC", "N0AAA", crc, MAIL_HELD_CLEARED, "", -1);
    }
    channel_plan_select(profile_before);
}

}  // namespace
