// Relay bindings and relay-for frames: the binding step's verdicts, the relay-for, hand-off and
// withheld decisions for own sends, the inbound binding stepped by heard openers, and the abort
// announce, on a real loop, receive sessions and transmitter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/relay/relay_bind.h"
#include "daemon/relay/relay_for.h"
#include "daemon/relay/relay_state.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/sendq_relay_for.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

struct packed {
    uint8_t p[6];
    explicit packed(const char *call) { callsign_compress(call, p); }
};

TEST(BindingStep, VerdictsForHeardOpeners) {
    const packed relay("K1RLY"), other("W9XYZ"), dest("N0DST"), elsewhere("N0ELS");
    struct row {
        const char *name;
        bool active;
        uint64_t deadline;
        bool from_bound;
        const uint8_t *addressee;
        uint8_t hop;
        bool retransmit;
        uint16_t crc;
        int want;
        const char *why;
    } rows[] = {
        {"lapsed, whoever sent it", true, 999, false, dest.p, 0, false, 0x1111, BINDING_DROP, "lapsed"},
        {"another addressee", true, 5000, true, elsewhere.p, 1, false, 0x1111, BINDING_DROP, "another_transfer"},
        {"another message relayed", true, 5000, true, dest.p, 1, false, 0x2222, BINDING_DROP, "another_carry"},
        {"the same message relayed", true, 5000, true, dest.p, 1, false, 0x1111, BINDING_REANCHOR, ""},
        {"a plain opener", true, 5000, true, dest.p, 0, false, 0x1111, BINDING_DROP, "not_carried"},
        {"a retransmission continues", true, 5000, true, dest.p, 0, true, 0x1111, BINDING_REANCHOR, ""},
        {"another station", true, 5000, false, dest.p, 1, false, 0x2222, BINDING_NONE, ""},
        {"not in force", false, 0, true, dest.p, 1, false, 0x2222, BINDING_NONE, ""},
    };
    for (const row &r : rows) {
        binding_state b{};
        b.dest_bound = 1;
        std::memcpy(b.dest, dest.p, 6);
        b.crc_bound = 1;
        b.crc = 0x1111;
        const char *why = "?";
        const uint8_t *sender = r.from_bound ? relay.p : other.p;
        EXPECT_EQ(binding_step(nullptr, &b, r.active, r.deadline, r.from_bound, sender, r.addressee, r.hop,
                               r.retransmit, 0, r.crc, 1000, &why),
                  r.want)
            << r.name;
        EXPECT_STREQ(why, r.why) << r.name;
    }
    // A fresh binding learns the transfer from its first relayed opener.
    binding_state fresh{};
    const char *why = nullptr;
    EXPECT_EQ(binding_step(nullptr, &fresh, true, 5000, true, relay.p, dest.p, 1, false, 0, 0x3333, 1000, &why),
              BINDING_REANCHOR);
    EXPECT_TRUE(fresh.dest_bound && fresh.crc_bound);
    EXPECT_EQ(fresh.crc, 0x3333);
}

class RelayForTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
    }
    // The 11-byte frame of a built block.
    static void frame_of(const uint8_t *air, uint8_t *frame) { ASSERT_GE(announce_air_decode(air, 23, frame), 0); }
};

TEST_F(RelayForTest, HandoffAndCarryDecideTheFrame) {
    ASSERT_TRUE(rx_sessions_attach(loop));
    relay_engine *eng = relay_engine_of(loop);
    uint8_t air[23], frame[11];
    // The transfer this station carries, under send mark 40.
    relay_volunteer &v = eng->volunteer;
    v.active = v.transfer = true;
    v.transfer_mark = 40;
    v.crc16 = 0x7777;
    callsign_compress("N0CAR", v.requester_packed);
    std::strcpy(v.dest, "N0CAR");
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 9, 40, 0), int(RELAY_PICK_CARRY));
    ASSERT_EQ(sendq_relay_for_air(sq, 9, 40, 0, air), 1);
    frame_of(air, frame);
    relay_for rf{};
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(rf.msg_crc, 0x7777);
    EXPECT_EQ(rf.probe, 0);
    EXPECT_EQ(std::memcmp(rf.dest, v.requester_packed, 6), 0);
    // The ask's copy carries the probe flag.
    ASSERT_EQ(sendq_relay_for_probe_air(sq, 9, 40, 0, air), 1);
    frame_of(air, frame);
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(rf.probe, 1);
    // An unrelated send during the transfer (no mail role carries it either): nothing, and it says why.
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 5, 0, 0), int(RELAY_PICK_NONE));
    EXPECT_EQ(sendq_relay_for_air(sq, 6, 0, 0, air), 0);
    EXPECT_TRUE(ev_seen("relay_for_withheld", {{"corr_id", "6"}, {"carry_dest", "N0CAR"}, {"why", "not_the_carry"}}));
    // The hand-off frame of the own search, under send mark 3, wins over the carry.
    relay_search &s = eng->search;
    s.active = s.handoff_in_flight = true;
    s.handoff_mark = 3;
    s.crc16 = 0x5555;
    callsign_compress("N0HND", s.dest_packed);
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 9, 40, 3), int(RELAY_PICK_HANDOFF));
    ASSERT_EQ(sendq_relay_for_air(sq, 9, 40, 3, air), 1);
    frame_of(air, frame);
    relay_handoff h{};
    ASSERT_EQ(unpack_relay_handoff(frame, &h), 0);
    EXPECT_EQ(h.msg_crc, 0x5555);
    // A send made under other marks than the engine's is neither.
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 9, 41, 4), int(RELAY_PICK_NONE));
    // Nothing once the engine has neither.
    relay_search_clear(loop, eng);
    relay_volunteer_clear(eng, nullptr);
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 5, 40, 3), int(RELAY_PICK_NONE));
    rx_sessions_detach(loop);
}

// The mail roles' deliveries carry a relay-for frame naming the mail's author and CRC: the mail
// server's mail delivered here (its custody slot), even while a relay transfer is in flight, and
// net control's delivery of held mail; a hand-off send still wins over a custody slot.
TEST_F(RelayForTest, CustodyAndHeldMailDeliveriesNameTheirAuthor) {
    ASSERT_TRUE(rx_sessions_attach(loop));
    relay_engine *eng = relay_engine_of(loop);
    uint8_t air[23], frame[11];
    relay_for rf{};
    const packed custody_author("W1ORG"), held_author("W2HLD");
    sendq_custody_delivery &d = sq->mail.pickup.deliveries[3];
    d = sendq_custody_delivery{};
    d.used = true;
    d.tag = 0x4D000007u;
    std::strcpy(d.target, "N0DST");
    std::memcpy(d.orig, custody_author.p, 6);
    d.crc16 = 0x4444;
    d.tx_id = 12;
    d.expires_ms = platform_time_ms() + 60000;
    // A transfer this station carries is in flight too.
    relay_volunteer &v = eng->volunteer;
    v.active = v.transfer = true;
    v.transfer_mark = 40;
    v.crc16 = 0x7777;
    callsign_compress("N0CAR", v.requester_packed);
    std::strcpy(v.dest, "N0CAR");
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0x4D000007u, 0, 0), int(RELAY_PICK_SLOT));
    ASSERT_EQ(sendq_relay_for_air(sq, 0x4D000007u, 0, 0, air), 1);
    frame_of(air, frame);
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(std::memcmp(rf.dest, custody_author.p, 6), 0);
    EXPECT_EQ(rf.msg_crc, 0x4444);
    relay_volunteer_clear(eng, nullptr);

    // Net control's delivery of a held mail in flight under its held-mail corr id.
    TestNets ns;
    net_state_init(ns.get());
    held_delivery &D = ns->held.delivery;
    D.active = 1;
    D.corr_id = 0x4D700009u;
    D.crc16 = 0x5151;
    std::strcpy(D.to, "N0MEM");
    std::strcpy(D.orig, "W2HLD");
    nets_attach(loop, ns.rec);
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0x4D700009u, 0, 0), int(RELAY_PICK_HELD));
    ASSERT_EQ(sendq_relay_for_air(sq, 0x4D700009u, 0, 0, air), 1);
    frame_of(air, frame);
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(std::memcmp(rf.dest, held_author.p, 6), 0);
    EXPECT_EQ(rf.msg_crc, 0x5151);
    // Another held-mail corr id, or the delivery over: no frame.
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0x4D70000Au, 0, 0), int(RELAY_PICK_NONE));
    D.active = 0;
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0x4D700009u, 0, 0), int(RELAY_PICK_NONE));
    nets_attach(loop, nullptr);

    // The own search's hand-off send wins over the custody slot.
    relay_search &s = eng->search;
    s.active = s.handoff_in_flight = true;
    s.handoff_mark = 3;
    s.crc16 = 0x5555;
    callsign_compress("N0HND", s.dest_packed);
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0x4D000007u, 0, 3), int(RELAY_PICK_HANDOFF));
    relay_search_clear(loop, eng);
    d.used = false;
    EXPECT_EQ(sendq_relay_for_pick_of(sq, 0x4D000007u, 0, 0), int(RELAY_PICK_NONE));
    rx_sessions_detach(loop);
}

TEST_F(RelayForTest, HeardOpenersStepTheInboundBinding) {
    ASSERT_TRUE(rx_sessions_attach(loop));
    relay_binding &b = rx_sessions_of(loop)->inbound;
    b = relay_binding{};
    b.active = 1;
    callsign_compress("K1RLY", b.relay);
    std::strcpy(b.relay_text, "K1RLY");
    const packed origin("W1ORG");
    ASSERT_TRUE(link_note_set(&b.source, origin.p, 0x1111, 0.0f));
    const uint64_t t = platform_time_ms();
    b.expires_ms = t + 5000;
    const packed relay("K1RLY"), dest("N0CALL"), other("W9XYZ");
    EXPECT_EQ(relay_inbound_opener(sq, relay.p, dest.p, 1, false, 0, 0x1111, t, 8000, 2, "bulk"),
              int(BINDING_REANCHOR));
    EXPECT_EQ(b.expires_ms, t + 8000);
    EXPECT_EQ(relay_inbound_opener(sq, other.p, dest.p, 1, false, 0, 0x2222, t, 8000, 2, "bulk"),
              int(BINDING_NONE));
    EXPECT_EQ(relay_inbound_opener(sq, relay.p, dest.p, 1, false, 0, 0x2222, t, 8000, 2, "bulk"),
              int(BINDING_DROP));
    EXPECT_TRUE(ev_seen("relay_inbound_dropped", {{"relay", "K1RLY"}, {"orig", "W1ORG"}, {"why", "another_carry"}}));
    EXPECT_FALSE(b.active);
    rx_sessions_detach(loop);
}

TEST_F(RelayForTest, AbortAnnounceOnlyWhenTheStationMaySend) {
    const uint64_t before = transmitter_last_submit_seq(tx);
    set_inhibit(true);
    EXPECT_EQ(sendq_relay_abort_announce(sq, 0x1234, 0, platform_time_ms(), "K1ABC", true, 1), 0);
    EXPECT_EQ(transmitter_last_submit_seq(tx), before);
    set_inhibit(false);
    EXPECT_EQ(sendq_relay_abort_announce(sq, 0x1234, 0, platform_time_ms(), "K1ABC", true, 1), 1);
    EXPECT_EQ(transmitter_last_submit_seq(tx), before + 1);
}

}  // namespace
