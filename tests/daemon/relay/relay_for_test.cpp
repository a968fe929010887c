// Relay bindings and relay-for frames: the binding step's verdicts, the relay-for, hand-off and
// withheld decisions for own sends, the inbound binding stepped by heard openers, and the abort
// announce, on a real loop, receive sessions and transmitter.
#include <gtest/gtest.h>

#include <cstring>

#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/relay/relay_bind.h"
#include "daemon/relay/relay_for.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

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

// What the relay engine and the mail roles hold, as the test sets it.
struct relay_world {
    bool slot = false;
    uint32_t slot_corr = 0;
    bool transfer = false;
    uint32_t carry_serial = 0;
    bool handoff = false;
    uint32_t handoff_serial = 0;
};

class RelayForTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter(false));
        sendq_relay_ops ops{};
        ops.ctx = &rw;
        ops.relay_for_slot = [](void *c, uint32_t corr, uint8_t *p, uint16_t *crc) {
            auto *w = static_cast<relay_world *>(c);
            if (!w->slot || corr != w->slot_corr) return false;
            callsign_compress("N0SLT", p);
            *crc = 0xABCD;
            return true;
        };
        ops.transfer = [](void *c, relay_transfer_view *out) {
            auto *w = static_cast<relay_world *>(c);
            if (!w->transfer) return false;
            *out = relay_transfer_view{};
            out->active = out->in_flight = 1;
            out->serial = w->carry_serial;
            std::strcpy(out->dest, "N0CAR");
            callsign_compress("N0CAR", out->packed);
            out->crc = 0x7777;
            return true;
        };
        ops.handoff = [](void *c, relay_handoff_view *out) {
            auto *w = static_cast<relay_world *>(c);
            if (!w->handoff) return false;
            *out = relay_handoff_view{};
            out->active = out->in_flight = 1;
            out->serial = w->handoff_serial;
            callsign_compress("N0HND", out->packed);
            out->crc = 0x5555;
            return true;
        };
        sendq_set_relay_ops(sq, &ops);
    }
    // The 11-byte frame of a built block.
    static void frame_of(const uint8_t *air, uint8_t *frame) { ASSERT_GE(announce_air_decode(air, 23, frame), 0); }

    relay_world rw;
};

TEST_F(RelayForTest, SlotHandoffAndCarryDecideTheFrame) {
    uint8_t air[23], frame[11];
    // A live custody slot gets its relay-for frame even while a transfer is in flight.
    rw.slot = true;
    rw.slot_corr = 5;
    rw.transfer = true;
    rw.carry_serial = 40;
    ASSERT_EQ(relay_for_air_if_relaying(sq, 5, 0, 0, air), 1);
    frame_of(air, frame);
    relay_for rf{};
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(rf.msg_crc, 0xABCD);
    EXPECT_EQ(rf.probe, 0);
    EXPECT_EQ(el_relay_for_pick_of(sq, 5, 0, 0), int(RELAY_PICK_SLOT));
    // The ask's copy carries the probe flag.
    ASSERT_EQ(el_relay_for_probe_air(sq, 5, 0, 0, air), 1);
    frame_of(air, frame);
    ASSERT_EQ(unpack_relay_for(frame, &rf), 0);
    EXPECT_EQ(rf.probe, 1);
    // The transfer's own carry.
    EXPECT_EQ(el_relay_for_pick_of(sq, 9, 40, 0), int(RELAY_PICK_CARRY));
    // An unrelated send during the transfer: nothing, and it says why.
    EXPECT_EQ(relay_for_air_if_relaying(sq, 6, 0, 0, air), 0);
    EXPECT_TRUE(ev_seen("relay_for_withheld", {{"corr_id", "6"}, {"carry_dest", "N0CAR"}, {"why", "not_the_carry"}}));
    // The hand-off frame wins over a matching slot.
    rw.handoff = true;
    rw.handoff_serial = 3;
    ASSERT_EQ(relay_for_air_if_relaying(sq, 5, 0, 3, air), 1);
    frame_of(air, frame);
    relay_handoff h{};
    ASSERT_EQ(unpack_relay_handoff(frame, &h), 0);
    EXPECT_EQ(h.msg_crc, 0x5555);
    // Nothing without any of them.
    rw = relay_world{};
    EXPECT_EQ(el_relay_for_pick_of(sq, 5, 40, 3), int(RELAY_PICK_NONE));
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
    EXPECT_EQ(el_relay_inbound_opener(sq, relay.p, dest.p, 1, false, 0, 0x1111, t, 8000, 2, "bulk"),
              int(BINDING_REANCHOR));
    EXPECT_EQ(b.expires_ms, t + 8000);
    EXPECT_EQ(el_relay_inbound_opener(sq, other.p, dest.p, 1, false, 0, 0x2222, t, 8000, 2, "bulk"),
              int(BINDING_NONE));
    EXPECT_EQ(el_relay_inbound_opener(sq, relay.p, dest.p, 1, false, 0, 0x2222, t, 8000, 2, "bulk"),
              int(BINDING_DROP));
    EXPECT_TRUE(ev_seen("relay_inbound_dropped", {{"relay", "K1RLY"}, {"orig", "W1ORG"}, {"why", "another_carry"}}));
    EXPECT_FALSE(b.active);
    rx_sessions_detach(loop);
}

TEST_F(RelayForTest, AbortAnnounceOnlyWhenTheStationMaySend) {
    const uint64_t before = transmitter_last_submit_seq(tx);
    set_inhibit(true);
    EXPECT_EQ(el_emit_abort_announce(sq, 0x1234, 0, platform_time_ms(), "K1ABC", true, 1), 0);
    EXPECT_EQ(transmitter_last_submit_seq(tx), before);
    set_inhibit(false);
    EXPECT_EQ(el_emit_abort_announce(sq, 0x1234, 0, platform_time_ms(), "K1ABC", true, 1), 1);
    EXPECT_EQ(transmitter_last_submit_seq(tx), before + 1);
}

}  // namespace
