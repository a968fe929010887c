// The seat facts gathered from the station's net and what the loop knows: the standing, the
// vacancy verdict, the heard heartbeat against our term and count, the holder a repeat names,
// the alone verdict of a net control nobody signs for.
#include <gtest/gtest.h>

#include <cstring>

#include "daemon/nets/net_state.h"
#include "daemon/nets/seat_player.h"

namespace {

constexpr uint64_t kV = 105'000;  // the vacancy time of a named net on a 30 s cycle

struct Gathered {
    net_state ns;
    seat_env env;
    seat_ev ev{};
    Gathered() {
        net_state_init(&ns);
        net_name_pack("TEST", &ns.net_packed);
        std::strcpy(ns.net_name, "TEST");
        env.own_callsign = "N0BBB";
        env.cycle_s = 30;
        env.vacancy_ms = kV;
        ev.rank = 1;
        ev.best_alt_row = -1;
        ev.now = 1'000'000;
    }
    uint8_t fact(uint32_t id) {
        seat_facts f;
        seat_gather(&ns, &env, &ev, &f);
        return f.v[id];
    }
};

TEST(SeatGather, TheNetControlFallsVacantAfterTheVacancyTime) {
    struct Case {
        uint64_t heard_ago;
        uint8_t vacant;
    };
    for (const Case c : {Case{1000, 0}, Case{kV - 1, 0}, Case{kV, 2}, Case{3 * kV, 2}}) {
        Gathered g;
        std::strcpy(g.ns.nc_callsign, "N0AAA");
        g.ns.nc_heard_ms = g.ev.now - c.heard_ago;
        EXPECT_EQ(g.fact(SEAT_F_nc_vacant), c.vacant) << c.heard_ago;
    }
}

TEST(SeatGather, AHeardHeartbeatIsComparedWithOurTermAndCount) {
    struct Case {
        uint8_t ours, theirs;
        uint32_t our_live, their_live;
        uint8_t term_cmp, cnt_cmp;
    };
    for (const Case c : {Case{3, 4, 5, 5, 1, 1}, Case{4, 3, 5, 2, 2, 0}, Case{15, 1, 1, 9, 1, 2}, Case{1, 9, 1, 1, 0, 1}}) {
        Gathered g;
        g.ns.term = c.ours;
        g.ns.seat.anchor_live = c.our_live;
        g.ev.anchor.term = c.theirs;
        g.ev.anchor.roster = uint8_t(c.their_live);
        g.ev.has_anchor = 1;
        EXPECT_EQ(g.fact(SEAT_F_term_cmp), c.term_cmp) << int(c.ours) << " " << int(c.theirs);
        EXPECT_EQ(g.fact(SEAT_F_cnt_cmp), c.cnt_cmp) << c.our_live << " " << c.their_live;
    }
}

TEST(SeatGather, ARepeatNamesItsHolderByRosterNumberOrTheSuccessorRecord) {
    Gathered g;
    net_roster_put(&g.ns, "N0AAA", 1, 0);
    net_roster_put(&g.ns, "N0BBB", 2, 0);
    g.ev.anchor.name = g.ns.net_packed;
    g.ev.anchor.repeated = 1;
    g.ev.anchor.alt = 1;
    EXPECT_EQ(g.fact(SEAT_F_nc_is_us), 0);
    EXPECT_STREQ(g.ev.holder, "N0AAA");
    g.ev.anchor.alt = 2;
    EXPECT_EQ(g.fact(SEAT_F_nc_is_us), 1);
    // A number not on the roster names the successor recorded for it.
    g.ev.anchor.alt = 7;
    g.ns.seat.successor_number = 7;
    std::strcpy(g.ns.seat.successor_cs, "N0CCC");
    g.fact(SEAT_F_nc_is_us);
    EXPECT_STREQ(g.ev.holder, "N0CCC");
    // Another net's repeat names nobody.
    g.ns.seat.successor_number = 0;
    g.ev.anchor.alt = 1;
    g.ev.anchor.name = 12345;
    g.fact(SEAT_F_nc_is_us);
    EXPECT_STREQ(g.ev.holder, "");
}

TEST(SeatGather, StandingListenOnlyAndAloneFollowTheRecord) {
    Gathered g;
    EXPECT_EQ(g.fact(SEAT_F_role), 0);
    EXPECT_EQ(g.fact(SEAT_F_named), 1);
    g.env.listen_only = true;
    EXPECT_EQ(g.fact(SEAT_F_listen_only), 1);
    g.ns.seat_standing = NET_SEAT_HOLDING;
    EXPECT_EQ(g.fact(SEAT_F_role), 2);
    // Holding the seat: a member signed lately, then nobody for the vacancy time.
    g.ns.seat.member_heard_ms = g.ev.now - 1000;
    EXPECT_EQ(g.fact(SEAT_F_alone), 0);
    g.ns.seat.member_heard_ms = g.ev.now - kV;
    EXPECT_EQ(g.fact(SEAT_F_alone), 1);
    g.ns.seat.alone_roll_ms = g.ev.now - 10;  // a roll call was ordered since
    EXPECT_EQ(g.fact(SEAT_F_alone), 3);
    g.ns.roll_active = 1;
    EXPECT_EQ(g.fact(SEAT_F_alone), 2);
}

}  // namespace
