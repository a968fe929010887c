// The roll call's receive side on a loop (not running; handlers called directly): roll frames
// from the net control, other stations and other nets; tallies that start the tail and end the
// roll; a leaving check-in heard by the net control; a distress call abandoning the roll; the net
// tick's steps around them: the roll paused by a distress call heard, a standing join started
// again, and an acting net control handing on to a better alternate.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/air/net_holds.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_rollcall.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

class NetRollcall : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        // W1AW is member 3 of net EVENING, whose net control is K7NC (1); N0BBB is 2.
        ns.evening();
        ns->edition = 4;
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        RxLoopTest::TearDown();
    }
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
        net_on_roll(nets_of(loop), from, f, 1, heard);
    }
    void tally(const char *from, std::initializer_list<int> missing, bool final, uint8_t tail, uint64_t heard) {
        net_set m{}, present{};
        for (int n : missing) net_set_add(&m, uint8_t(n));
        uint8_t frames[2][11];
        ASSERT_EQ(net_tally_frames(m, present, false, net_tag(hash()), 1, final, tail, frames, nullptr), 1);
        net_on_tally(nets_of(loop), from, frames[0], 1, heard);
    }
    void checkin(const char *cs, uint8_t number, uint8_t status, uint64_t heard) {
        ::net_checkin rec{};
        ASSERT_TRUE(callsign_compress(cs, rec.callsign));
        rec.hash_check = net_tag(hash());
        rec.seq = 1;
        rec.number = number;
        rec.status = status;
        uint8_t f[11];
        ASSERT_EQ(pack_net_checkin(&rec, f), 0);
        net_on_checkin(nets_of(loop), "", f, 1, heard);
    }
    uint32_t hash() const { return net_hash(ns->net_packed); }
    TestNets ns;
};

TEST_F(NetRollcall, ARollIsTakenOnlyFromTheNetControlOfTheOwnNet) {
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
    EXPECT_EQ(ns->roll.slot0_ms, 50400u);
    EXPECT_EQ(ns->roll.first, 2);
    EXPECT_EQ(ns->roll.last, 3);
    EXPECT_EQ(ns->roll.lane, 1);
    // The roll holds the station's own traffic past its last slot and the tally after it, and the
    // hold is left on the air for the parts below the nets.
    EXPECT_EQ(ns->roll_hold_until, 50400u + 3 * 1200 + 2323);
    EXPECT_TRUE(air_net_roll_hold(loop, 51000));
    EXPECT_TRUE(air_net_roll_hold(loop, 50400u + 3 * 1200 + 2322));
    EXPECT_FALSE(air_net_roll_hold(loop, 50400u + 3 * 1200 + 2323));
}

TEST_F(NetRollcall, TalliesStartTheTailAndEndTheRoll) {
    roll("K7NC", hash(), 1, 2, 3, 50000);
    tally("K9XX", {3}, false, 3, 53000);  // not the net control: nothing placed
    EXPECT_FALSE(ns->roll.tail);
    tally("K7NC", {3}, false, 3, 53000);
    EXPECT_TRUE(ns->roll.tail);
    EXPECT_EQ(ns->roll.tail_start_ms, 53400u);
    EXPECT_TRUE(net_set_has(&ns->roll.missing, 3));
    EXPECT_TRUE(net_roster_find(ns.get(), "W1AW")->flags & NET_ROW_NOT_HEARD);
    EXPECT_FALSE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_NOT_HEARD);
    EXPECT_TRUE(air_net_roll_hold(loop, 57000));
    tally("K7NC", {}, true, 0, 57000);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(ns->roll_hold_until, 0u);
    EXPECT_FALSE(air_net_roll_hold(loop, 57000));
    EXPECT_FALSE(net_roster_find(ns.get(), "W1AW")->flags & NET_ROW_NOT_HEARD);
}

TEST_F(NetRollcall, ALeavingCheckInMarksTheRowLeftOnce) {
    ns->seat_standing = NET_SEAT_HOLDING;  // W1AW holds the seat
    checkin("N0BBB", 2, NET_CHECKIN_LEAVING | NET_CHECKIN_OUT_OF_TURN, 60000);
    const net_roster_row *row = net_roster_find(ns.get(), "N0BBB");
    EXPECT_TRUE(row->flags & NET_ROW_LEFT);
    EXPECT_EQ(ns->edition, 5);
    EXPECT_GT(row->ride, 0);
    EXPECT_EQ(lines_since_start("net_member_left cs=N0BBB").size(), 1u);
    checkin("N0BBB", 2, NET_CHECKIN_LEAVING | NET_CHECKIN_OUT_OF_TURN, 61000);
    EXPECT_EQ(ns->edition, 5);
    EXPECT_EQ(lines_since_start("net_member_left_again").size(), 1u);
    // A stranger's leaving check-in names no row.
    checkin("K9XX", 2, NET_CHECKIN_LEAVING, 62000);
    EXPECT_EQ(lines_since_start("rx_net_checkin_unknown").size(), 1u);
}

TEST_F(NetRollcall, ADistressCallAbandonsTheRollAndRestartsTheSequence) {
    net_on_distress(nets_of(loop), "distress_heard");  // no roll: nothing
    EXPECT_TRUE(lines_since_start("net_roll_abandoned").empty());
    roll("K7NC", hash(), 1, 2, 3, 50000);
    ns->roll_seq = 9;
    ns->next_roll_tag = 7;
    EXPECT_TRUE(air_net_roll_hold(loop, 51000));
    net_on_distress(nets_of(loop), "distress_heard");
    ASSERT_EQ(lines_since_start("net_roll_abandoned").size(), 1u);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(ns->roll_hold_until, 0u);
    EXPECT_FALSE(air_net_roll_hold(loop, 51000));
    EXPECT_EQ(net_roll_seq_next(ns->roll_seq), 1);
    EXPECT_EQ(ns->next_roll_tag, 7);
}

TEST_F(NetRollcall, AMemberRelayingADistressCallIsNotedOnceInARollCalledHere) {
    roll("K7NC", hash(), 1, 2, 3, 50000);  // a member's roll: not ours to note
    net_roll_note_relayed_sos(nets_of(loop), "N0BBB");
    EXPECT_TRUE(lines_since_start("net_roll_relayed_sos_heard").empty());
    ns->roll.called_here = 1;
    ns->roll_seq = 5;
    for (const char *cs : {"", "K9XX", "n0bbb", "N0BBB"}) net_roll_note_relayed_sos(nets_of(loop), cs);
    const auto noted = lines_since_start("net_roll_relayed_sos_heard");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_NE(noted[0].find("seq=5 number=2 cs=N0BBB"), std::string::npos) << noted[0];
    EXPECT_TRUE(net_set_has(&ns->roll.relayed_sos, 2));
    EXPECT_FALSE(net_set_has(&ns->roll.relayed_sos, 3));
}

TEST_F(NetRollcall, ARollWhoseFinalTallyWasMissedEndsWithItsHold) {
    roll("K7NC", hash(), 1, 2, 3, 50000);
    tally("K7NC", {3}, false, 3, 53000);  // the tail starts; its final tally never comes
    ASSERT_TRUE(ns->roll_active);
    const uint64_t until = ns->roll_hold_until;
    net_tick_member_roll(nets_of(loop), until - 1);
    EXPECT_TRUE(ns->roll_active);
    net_tick_member_roll(nets_of(loop), until);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(ns->roll_hold_until, 0u);
    EXPECT_EQ(lines_since_start("net_roll_expired").size(), 1u);
}

// A distress call heard while a roll runs holds the channel: the roll waits with it (the member's
// roll does not end while the hold lasts) and its hold runs on by the time paused.
TEST_F(NetRollcall, AnEmergencyReceptionHoldPausesTheRoll) {
    roll("K7NC", hash(), 1, 2, 3, 50000);
    const uint64_t until = ns->roll_hold_until;
    air_emerg_rx_hold_note(loop, 5, 1, 0, 3, 51000);  // two more distress frames to come
    net_tick(nets_of(loop), 51000);
    EXPECT_EQ(ns->roll_paused_ms, 51000u);
    net_tick(nets_of(loop), until + 1000);  // the roll's hold has passed, the distress hold has not
    EXPECT_TRUE(ns->roll_active);
    EXPECT_EQ(ns->roll_paused_ms, 51000u);  // stamped once
    EXPECT_TRUE(lines_since_start("net_roll_expired").empty());

    const uint64_t over = 51000 + 2 * 10880;
    net_tick(nets_of(loop), over);
    EXPECT_EQ(ns->roll_paused_ms, 0u);
    ASSERT_TRUE(ns->roll_active);
    const uint64_t paused = over - 51000;
    EXPECT_EQ(ns->roll_hold_until, until + paused);
    EXPECT_TRUE(air_net_roll_hold(loop, until + paused - 1));
    const auto lines = lines_since_start("net_roll_paused");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("net=EVENING seq=1 paused_ms=" + std::to_string(paused)), std::string::npos) << lines[0];

    net_tick(nets_of(loop), until + paused - 1);
    EXPECT_TRUE(ns->roll_active);
    net_tick(nets_of(loop), until + paused);
    EXPECT_FALSE(ns->roll_active);
    EXPECT_EQ(lines_since_start("net_roll_expired").size(), 1u);
    EXPECT_EQ(lines_since_start("net_roll_paused").size(), 1u);
}

// Without a roll running a distress hold pauses nothing.
TEST_F(NetRollcall, AHoldWithoutARollPausesNothing) {
    air_emerg_rx_hold_note(loop, 5, 1, 0, 3, 51000);
    net_tick(nets_of(loop), 51000);
    EXPECT_EQ(ns->roll_paused_ms, 0u);
    net_tick(nets_of(loop), 51000 + 3 * 10880);
    EXPECT_TRUE(lines_since_start("net_roll_paused").empty());
}

// A standing join whose tries ran out starts again while the net control is heard within a cycle.
TEST_F(NetRollcall, AStandingJoinStartsAgainWhileTheNetControlIsHeard) {
    struct row {
        const char *name;
        bool standing;
        bool own_net;
        uint8_t number;
        uint8_t tries;
        uint64_t heard_ago_ms;  // UINT64_MAX: never heard
        bool restarts;
    };
    const uint64_t cycle_ms = 300000;
    const row rows[] = {
        {"heard lately", true, true, 0, 7, 1000, true},
        {"heard just under a cycle ago", true, true, 0, 7, cycle_ms - 1, true},
        {"heard a cycle ago", true, true, 0, 7, cycle_ms, false},
        {"never heard", true, true, 0, 7, UINT64_MAX, false},
        {"not standing", false, true, 0, 7, 1000, false},
        {"another net", true, false, 0, 7, 1000, false},
        {"holds a number", true, true, 3, 7, 1000, false},
        {"still trying", true, true, 0, 6, 1000, false},
    };
    uint64_t other = 0;
    ASSERT_TRUE(net_name_pack("MORNING", &other));
    for (const row &r : rows) {
        const uint64_t now = platform_time_ms() + 10 * cycle_ms;
        ns->join_standing = r.standing;
        ns->join_packed = r.own_net ? ns->net_packed : other;
        std::strcpy(ns->join_name, r.own_net ? "EVENING" : "MORNING");
        ns->own_number = r.number;
        ns->join_tries = r.tries;
        ns->join_due_ms = now + cycle_ms;  // no join frame due in this tick
        ns->nc_heard_ms = r.heard_ago_ms == UINT64_MAX ? 0 : now - r.heard_ago_ms;
        const size_t had = lines_since_start("net_join_restarted").size();
        net_tick(nets_of(loop), now);
        EXPECT_EQ(ns->join_tries, r.restarts ? 0 : r.tries) << r.name;
        EXPECT_EQ(lines_since_start("net_join_restarted").size(), had + (r.restarts ? 1 : 0)) << r.name;
    }
}

// A net control standing in for the owner hands the seat on to a better-ranked alternate heard
// since it took the seat; one that runs its own net, or an alternate not heard since, keeps it.
TEST_F(NetRollcall, AnActingNetControlHandsOnToABetterAlternate) {
    net_state &n = *ns;
    n.seat_standing = NET_SEAT_HOLDING;
    std::strcpy(n.owner, "K7NC");
    std::strcpy(n.nc_callsign, "W1AW");
    n.term = 2;
    const int64_t now_s = platform_wall_ms() / 1000;
    n.seat.seat_wall_s = uint64_t(now_s - 60);
    net_roster_row *alt = net_roster_find(ns.get(), "N0BBB");
    ASSERT_NE(alt, nullptr);
    alt->flags = uint8_t((alt->flags & ~NET_ROW_ALT_MASK) | (1 << 3));
    ASSERT_EQ(net_row_alt_rank(alt->flags), 1);
    struct step {
        const char *name;
        bool acting;
        int64_t heard_s;
        bool hands_on;
    } steps[] = {
        {"not acting", false, now_s, false},
        {"alternate not heard since the seat", true, now_s - 120, false},
        {"acting, alternate heard", true, now_s, true},
    };
    uint64_t now = platform_time_ms();
    for (const step &st : steps) {
        n.acting = st.acting;
        alt->last_heard_s = st.heard_s;
        now += 2000;  // past the check's one-second wait
        net_tick(nets_of(loop), now);
        EXPECT_EQ(lines_since_start("net_standin_hands_to_alternate").size(), st.hands_on ? 1u : 0u) << st.name;
    }
    EXPECT_TRUE(n.seat.alt_handed);
}

}  // namespace
