// The roll call's receive side on a loop (not running; handlers called directly): roll frames
// from the net control, other stations and other nets; tallies that start the tail and end the
// roll; a leaving check-in heard by the net control; a distress call abandoning the roll.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/net_rollcall.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_state.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

// Sets this station up as an ordinary member of a net and feeds it frames packed by the real
// codecs, passed straight to the receive handlers. The fixture owns the net state and the loop
// only gets a pointer to it, so TearDown takes the net off the loop before the base class destroys
// the loop.
class NetRollcall : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        // W1AW is member 3 of net EVENING, whose net control is K7NC (1); N0BBB is 2.
        net_state_init(ns.get());
        // hash() is computed from net_packed, so the packed name must be set before a helper
        // builds a frame.
        net_name_pack("EVENING", &ns->net_packed);
        std::strcpy(ns->net_name, "EVENING");
        std::strcpy(ns->nc_callsign, "K7NC");
        net_roster_put(ns.get(), "K7NC", 1, 0);
        net_roster_put(ns.get(), "N0BBB", 2, 0);
        net_roster_put(ns.get(), "W1AW", 3, 0);
        ns->own_number = 3;
        // The rolls built below carry the same edition, 4; a change to the roster shows as 5.
        ns->edition = 4;
        event_loop_set_net(loop, ns.get());
    }
    void TearDown() override {
        event_loop_set_net(loop, nullptr);
        RxLoopTest::TearDown();
    }
    // The check tag is computed from the hash passed in, so a roll for another net is still
    // consistent in itself and differs only in its net. A failed ASSERT leaves just this helper:
    // the test goes on without the frame having been delivered.
    void roll(const char *from, uint32_t hash, uint8_t seq, uint8_t first, uint8_t last, uint64_t heard) {
        ::net_roll rec{};
        rec.net_hash = hash;
        rec.hash_check = net_tag(hash);
        rec.seq = seq;
        rec.first = first;
        rec.last = last;
        rec.edition = 4;
        uint8_t f[11];
        ASSERT_EQ(pack_net_roll(&rec, f), 0);
        el_net_on_roll(loop, from, f, 1, heard);
    }
    // Packs the missing members with an empty present set. Only frames[0] is delivered, so the
    // packer must report exactly one frame.
    void tally(const char *from, std::initializer_list<int> missing, bool final, uint8_t tail, uint64_t heard) {
        net_set m{}, present{};
        for (int n : missing) net_set_add(&m, uint8_t(n));
        uint8_t frames[2][11];
        ASSERT_EQ(net_tally_frames(m, present, false, net_tag(hash()), 1, final, tail, frames, nullptr), 1);
        el_net_on_tally(loop, from, frames[0], 1, heard);
    }
    // The sender travels inside the frame as a compressed callsign, which is why the handler gets
    // an empty callsign argument here.
    void checkin(const char *cs, uint8_t number, uint8_t status, uint64_t heard) {
        ::net_checkin rec{};
        ASSERT_TRUE(callsign_compress(cs, rec.callsign));
        rec.hash_check = net_tag(hash());
        rec.seq = 1;
        rec.number = number;
        rec.status = status;
        uint8_t f[11];
        ASSERT_EQ(pack_net_checkin(&rec, f), 0);
        el_net_on_checkin(loop, "", f, 1, heard);
    }
    uint32_t hash() const { return net_hash(ns->net_packed); }
    std::unique_ptr<net_state> ns = std::make_unique<net_state>();
};

TEST_F(NetRollcall, ARollIsTakenOnlyFromTheNetControlOfTheOwnNet) {
    // The hash is right but K9XX is not the net control, so the roll is refused and logged.
    roll("K9XX", hash(), 1, 2, 3, 50000);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(lines_since_start("rx_net_roll_ignored").size(), 1u);

    roll("K7NC", hash() ^ 1, 1, 2, 3, 50000);  // another net: only the lane is held
    EXPECT_FALSE(ns->roll_active);
    ASSERT_EQ(lines_since_start("net_hold_heard").size(), 1u);
    EXPECT_NE(lines_since_start("net_hold_heard")[0].find("why=roll_other_net"), std::string::npos);

    roll("K7NC", hash(), 1, 0, 3, 50000);  // first 0
    roll("K7NC", hash(), 1, 3, 2, 50000);  // last below first
    EXPECT_FALSE(ns->roll_active);

    roll("K7NC", hash(), 1, 2, 3, 50000);
    ASSERT_TRUE(ns->roll_active);
    // Slot 0 starts 400 ms after the roll was heard: 50000 + 400 = 50400. The hold checked below
    // then runs to 50400 + 3600 + 2323 = 56323.
    EXPECT_EQ(ns->roll.slot0_ms, 50400u);
    EXPECT_EQ(ns->roll.first, 2);
    EXPECT_EQ(ns->roll.last, 3);
    EXPECT_EQ(ns->roll.lane, 1);
    // The roll holds the station's own traffic past its last slot and the tally after it.
    EXPECT_EQ(ns->roll_hold_until, 50400u + 3 * 1200 + 2323);
    // 51000 lies before the hold's end at 56323, so the station must still keep its own traffic
    // back.
    EXPECT_TRUE(el_roll_hold(loop, 51000));
}

TEST_F(NetRollcall, TalliesStartTheTailAndEndTheRoll) {
    roll("K7NC", hash(), 1, 2, 3, 50000);
    tally("K9XX", {3}, false, 3, 53000);  // not the net control: nothing placed
    EXPECT_FALSE(ns->roll.tail);
    tally("K7NC", {3}, false, 3, 53000);
    EXPECT_TRUE(ns->roll.tail);
    // The tail is placed like the roll, 400 ms after the frame was heard: 53000 + 400 = 53400.
    EXPECT_EQ(ns->roll.tail_start_ms, 53400u);
    EXPECT_TRUE(net_set_has(&ns->roll.missing, 3));
    // The tally named only number 3 as missing, so W1AW's row gets the flag and N0BBB's, number 2,
    // does not.
    EXPECT_TRUE(net_roster_find(ns.get(), "W1AW")->flags & NET_ROW_NOT_HEARD);
    EXPECT_FALSE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_NOT_HEARD);
    // A final tally with nobody missing ends the roll, drops the hold to 0 and also takes back the
    // not-heard flag set by the earlier tally.
    tally("K7NC", {}, true, 0, 57000);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(ns->roll_hold_until, 0u);
    EXPECT_FALSE(net_roster_find(ns.get(), "W1AW")->flags & NET_ROW_NOT_HEARD);
}

TEST_F(NetRollcall, ALeavingCheckInMarksTheRowLeftOnce) {
    // The seat is given by hand while nc_callsign stays K7NC; the standing is what this test
    // relies on to have the check-in handled here.
    ns->seat_standing = NET_SEAT_HOLDING;  // W1AW holds the seat
    checkin("N0BBB", 2, NET_CHECKIN_LEAVING | NET_CHECKIN_OUT_OF_TURN, 60000);
    const net_roster_row *row = net_roster_find(ns.get(), "N0BBB");
    EXPECT_TRUE(row->flags & NET_ROW_LEFT);
    // Marking the row as left changes the roster, so the edition goes from 4 to 5. The repeat
    // below must leave it at 5, or each repeated frame would look like a new roster.
    EXPECT_EQ(ns->edition, 5);
    EXPECT_GT(row->ride, 0);
    EXPECT_EQ(lines_since_start("net_member_left cs=N0BBB").size(), 1u);
    checkin("N0BBB", 2, NET_CHECKIN_LEAVING | NET_CHECKIN_OUT_OF_TURN, 61000);
    EXPECT_EQ(ns->edition, 5);
    EXPECT_EQ(lines_since_start("net_member_left_again").size(), 1u);
    // A stranger's leaving check-in names no row.
    checkin("K9XX", 2, NET_CHECKIN_LEAVING, 62000);
    // K9XX sent number 2, which is N0BBB's, and is still unknown: a matching number alone does not
    // identify a member.
    EXPECT_EQ(lines_since_start("rx_net_checkin_unknown").size(), 1u);
}

TEST_F(NetRollcall, ADistressCallAbandonsTheRollAndRestartsTheSequence) {
    el_net_on_distress(loop, "distress_heard");  // no roll: nothing
    EXPECT_TRUE(lines_since_start("net_roll_abandoned").empty());
    roll("K7NC", hash(), 1, 2, 3, 50000);
    // Both values are set by hand so the call's effect on each can be told apart: the roll
    // sequence starts over, making the next number 1, while next_roll_tag keeps its 7.
    ns->roll_seq = 9;
    ns->next_roll_tag = 7;
    el_net_on_distress(loop, "distress_heard");
    ASSERT_EQ(lines_since_start("net_roll_abandoned").size(), 1u);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(ns->roll_hold_until, 0u);
    EXPECT_EQ(net_roll_seq_next(ns->roll_seq), 1);
    EXPECT_EQ(ns->next_roll_tag, 7);
}

TEST_F(NetRollcall, AMemberRelayingADistressCallIsNotedOnceInARollCalledHere) {
    roll("K7NC", hash(), 1, 2, 3, 50000);  // a member's roll: not ours to note
    el_net_roll_note_relayed_sos(loop, "N0BBB");
    EXPECT_TRUE(lines_since_start("net_roll_relayed_sos_heard").empty());
    // Turns the roll taken from K7NC into one called by this station, the only thing that changes
    // whether a relayed call is noted.
    ns->roll.called_here = 1;
    ns->roll_seq = 5;
    // Four calls may leave one line: the empty callsign and K9XX match no roster row, and the two
    // spellings of N0BBB together give a single note.
    for (const char *cs : {"", "K9XX", "n0bbb", "N0BBB"}) el_net_roll_note_relayed_sos(loop, cs);
    const auto noted = lines_since_start("net_roll_relayed_sos_heard");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_NE(noted[0].find("seq=5 number=2 cs=N0BBB"), std::string::npos) << noted[0];
    // The set is keyed by member number, so N0BBB appears as 2 and this station's own 3 stays out.
    EXPECT_TRUE(net_set_has(&ns->roll.relayed_sos, 2));
    EXPECT_FALSE(net_set_has(&ns->roll.relayed_sos, 3));
}

TEST_F(NetRollcall, ARollWhoseFinalTallyWasMissedEndsWithItsHold) {
    roll("K7NC", hash(), 1, 2, 3, 50000);
    tally("K7NC", {3}, false, 3, 53000);  // the tail starts; its final tally never comes
    ASSERT_TRUE(ns->roll_active);
    // Read after the tally, so the limit tested is the one in force once the tail has started.
    const uint64_t until = ns->roll_hold_until;
    // The end is exact: at until - 1 the roll still stands, and at until itself it expires and
    // clears the hold.
    el_net_tick_member_roll(loop, until - 1);
    EXPECT_TRUE(ns->roll_active);
    el_net_tick_member_roll(loop, until);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(ns->roll_hold_until, 0u);
    EXPECT_EQ(lines_since_start("net_roll_expired").size(), 1u);
}

}  // namespace
