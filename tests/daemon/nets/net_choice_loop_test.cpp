// The members' choice on a loop (not running; seat events raised directly, a transmitter that
// takes every chain): the notices that say the seat moved, with the counts each station stood
// on, and the holder that still hears its members keeping the seat. W1AW is member 3 of net
// EVENING with K7NC (1) and N0BBB (2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/air/air_record.h"
#include "daemon/air/announce_gate.h"
#include "daemon/air/beacons.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/transmitter.h"
#include "daemon/nets/nets.h"
#include "daemon/loop/loop_seams.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

// This file's own namespace: the folder's tests compile as one unit.
namespace net_choice_loop_test {

namespace {

struct TakeAll {
    int submits = 0;
};

class NetChoiceLoop : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        air_record_of(loop)->inhibit.release_ms = 0;
        el_transmitter_ops ops{};
        ops.tx_pending = [](transmitter *) { return false; };
        ops.submit = [](transmitter *t, const tx_submit_request *) {
            reinterpret_cast<TakeAll *>(t)->submits++;
            return 0;
        };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        net_state_init(ns.get());
        net_name_pack("EVENING", &ns->net_packed);
        std::strcpy(ns->net_name, "EVENING");
        net_roster_put(ns.get(), "K7NC", 1, 0);
        net_roster_put(ns.get(), "N0BBB", 2, 0);
        net_roster_put(ns.get(), "W1AW", 3, 0);
        ns->own_number = 3;
        ns->edition = 4;
        ns->last_edition = 4;
        ns->roster_top = 3;
        ns->term = 1;
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        RxLoopTest::TearDown();
    }
    // The last members'-choice note: holder cs heard with count (plus one) for several cycles.
    void noted(const char *cs, uint8_t count, uint64_t at) {
        net_seat &s = ns->seat;
        std::strcpy(s.choice_cs, cs);
        s.choice_term = 1;
        s.choice_count = count;
        s.choice_edition = 4;
        s.choice_run = 6;
        s.choice_note_ms = at;
    }
    // N0BBB's claim as the members' choice: acting for the owner, delegated, the next term, live 3
    // (its frames recorded first, as the receiver does).
    void claim_from_bbb(uint64_t now) {
        heard_here("N0BBB");
        net_heartbeat hb{};
        hb.term = 2;
        hb.period_s = 300;
        hb.roster = 3;
        hb.name = ns->net_packed;
        hb.edition = 4;
        hb.acting = 1;
        hb.delegated = 1;
        ncv_on_anchor(nets_of(loop), "N0BBB", &hb, now);
    }
    void heard_here(const char *cs) { station_manager_update(sm, cs, nullptr, 0.0f, false); }
    // This station (W1AW) owns and holds the seat; two members were heard.
    void holding_its_own_net() {
        std::strcpy(ns->owner, "W1AW");
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->followed_nc, "W1AW");
        ns->seat_standing = NET_SEAT_HOLDING;
        heard_here("K7NC");
        heard_here("N0BBB");
    }
    std::string last(const char *needle) const {
        const auto lines = lines_since_start(needle);
        return lines.empty() ? std::string() : lines.back();
    }

    TakeAll tx;
    TestNets ns;
};

// Each station that sees the seat move says who moved it, from whom, and what each side heard.
TEST_F(NetChoiceLoop, TheOwnerFollowingAnotherHolderIsToldWhatBothHeard) {
    std::strcpy(ns->owner, "W1AW");
    std::strcpy(ns->nc_callsign, "K7NC");
    std::strcpy(ns->followed_nc, "K7NC");
    const uint64_t now = 600000;
    ns->nc_heard_ms = now - 5000;
    noted("K7NC", 1, now - 5000);
    claim_from_bbb(now);
    EXPECT_STREQ(ns->nc_callsign, "N0BBB");
    EXPECT_NE(last("net_seat_moved").find("net=EVENING kind=owner to=N0BBB from=K7NC owner=true"), std::string::npos)
        << last("net_seat_moved");
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back(),
              "net_seat_moved|1|Net EVENING: K7NC heard 0 of the other 2 stations in the net; N0BBB, hearing 2, now "
              "runs your net. You are still the owner: Recall takes the net back.");
}

TEST_F(NetChoiceLoop, TheHolderThatHearsOnlyTheClaimantYieldsAndIsToldWhy) {
    std::strcpy(ns->owner, "W1AW");
    std::strcpy(ns->nc_callsign, "W1AW");
    std::strcpy(ns->followed_nc, "W1AW");
    ns->seat_standing = NET_SEAT_HOLDING;
    const uint64_t now = 600000;
    ns->nc_heard_ms = now - 5000;
    noted("W1AW", 1, now - 5000);
    ns->seat.anchor_live = 1;
    claim_from_bbb(now);
    EXPECT_EQ(ns->seat_standing, NET_SEAT_NONE);
    EXPECT_STREQ(ns->nc_callsign, "N0BBB");
    EXPECT_NE(last("ncv_yield_net_choice").find("their_live=3 our_live=2"), std::string::npos)
        << last("ncv_yield_net_choice");
    EXPECT_NE(last("net_seat_moved").find("net=EVENING kind=seat to=N0BBB from=W1AW owner=true"), std::string::npos)
        << last("net_seat_moved");
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back(),
              "net_seat_moved|1|Net EVENING: N0BBB hears 2 of the other 2 stations in the net; your station heard 1. "
              "N0BBB now runs the net's roll call and list. You are still the owner: Recall takes the net back.");
}

// A member that hears both others while the holder's heartbeats said it heard nobody for several
// cycles volunteers, then claims; its notice names itself as the new net control.
TEST_F(NetChoiceLoop, TheVolunteerTakesTheSeatAndSaysWhatEachSideHeard) {
    std::strcpy(ns->owner, "K7NC");
    std::strcpy(ns->nc_callsign, "K7NC");
    std::strcpy(ns->followed_nc, "K7NC");
    uint64_t now = 600000;
    ns->nc_heard_ms = now - 2000;
    noted("K7NC", 1, now - 2000);
    heard_here("K7NC");
    heard_here("N0BBB");
    ncv_tick(nets_of(loop), now);
    ASSERT_NE(last("net_volunteer").find("seat=K7NC seat_count=1 run=6 ours=3 size=3"), std::string::npos)
        << last("net_volunteer");
    ASSERT_EQ(ns->seat_standing, NET_SEAT_CLAIMING);
    for (int i = 0; i < 40 && ns->seat_standing != NET_SEAT_HOLDING; i++) {
        now += 500;
        ncv_tick(nets_of(loop), now);
    }
    ASSERT_EQ(ns->seat_standing, NET_SEAT_HOLDING) << last("seat_");
    EXPECT_NE(last("net_seat_moved").find("net=EVENING kind=volunteer to=W1AW from=K7NC owner=false"),
              std::string::npos)
        << last("net_seat_moved");
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back(),
              "net_seat_moved|1|Net EVENING: your station hears 2 of the other 2 stations in the net, and net control "
              "K7NC heard 0. Your station now runs the net for its owner K7NC.");
}

// The holder that heard a member since its last heartbeat keeps the seat against a claim, whatever
// that heartbeat's count said; one that heard only the claimant yields (above).
TEST_F(NetChoiceLoop, AHolderThatHeardAMemberSinceItsHeartbeatKeepsTheSeat) {
    std::strcpy(ns->owner, "W1AW");
    std::strcpy(ns->nc_callsign, "W1AW");
    std::strcpy(ns->followed_nc, "W1AW");
    ns->seat_standing = NET_SEAT_HOLDING;
    const uint64_t now = 600000;
    ns->nc_heard_ms = now - 5000;
    noted("W1AW", 1, now - 5000);
    ns->seat.anchor_live = 1;
    heard_here("K7NC");
    claim_from_bbb(now);
    EXPECT_EQ(ns->seat_standing, NET_SEAT_HOLDING);
    EXPECT_STREQ(ns->nc_callsign, "W1AW");
    EXPECT_TRUE(lines_since_start("ncv_yield").empty()) << last("ncv_yield");
    EXPECT_TRUE(lines_since_start("net_seat_moved").empty()) << last("net_seat_moved");
    EXPECT_NE(last("ncv_claim_ignored_alive").find("from=N0BBB"), std::string::npos) << last("seat_");
}

// A heartbeat due when net control's own airing ends keys at once, while every member that heard
// the airing still holds for its chain; it never keys in the seconds after, when those members
// release their held traffic in drawn slots (there a member's message and the heartbeat keyed in
// the same audio block and neither heard the other), even when its own slot has come; after that
// it goes in its slot as before. While its own roll call asks for answers right after its
// airings, it does not go early either.
TEST_F(NetChoiceLoop, AHeartbeatAfterTheOwnAiringKeysAtOnceOrAfterTheMembersRelease) {
    struct Case {
        const char *name;
        bool slot_open;  // no announce activity since the own airing's slot: the slot has come
        uint64_t tick_after_ms;
        int submits;
        bool roll = false;
    };
    const Case cases[] = {
        {.name = "just after the own airing", .slot_open = false, .tick_after_ms = 150, .submits = 1},
        {.name = "a second after it", .slot_open = false, .tick_after_ms = 1000, .submits = 1},
        {.name = "while its roll call asks for answers", .slot_open = false, .tick_after_ms = 150, .submits = 0,
         .roll = true},
        {.name = "in the members' release, its slot come", .slot_open = true, .tick_after_ms = 1500, .submits = 0},
        {.name = "late in the members' release", .slot_open = true, .tick_after_ms = 3800, .submits = 0},
        {.name = "after the members' release", .slot_open = true, .tick_after_ms = 4000, .submits = 1},
    };
    holding_its_own_net();
    uint64_t aired = 600000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        aired += 60000;
        tx.submits = 0;
        const size_t keyed_before = lines_since_start("tx_heartbeat").size();
        ns->nc_heard_ms = aired - 2000;
        ns->seat.next_anchor_ms = aired - 1000;  // due during the airing
        ns->roll_active = c.roll ? 1 : 0;
        ns->roll.called_here = c.roll ? 1 : 0;
        announce_gate_init(air_announce_gate(loop), 1);
        if (!c.slot_open) announce_gate_note_activity(air_announce_gate(loop), aired);
        ncv_on_tx_complete(nets_of(loop), true, aired);
        ASSERT_EQ(air_voluntary_beacon_clear(loop, aired + c.tick_after_ms), c.slot_open);
        ncv_tick(nets_of(loop), aired + c.tick_after_ms);
        EXPECT_EQ(tx.submits, c.submits) << last("seat_");
        EXPECT_EQ(lines_since_start("tx_heartbeat").size() - keyed_before, size_t(c.submits));
    }
}

// Two holders of the seat that keyed in one instant (an owner's recall claim and its stand-in's
// heartbeat) cannot hear each other. With heartbeats exactly a cycle apart they keyed together
// every cycle after, and the stand-in, hearing nobody, resigned alone instead of yielding. Each
// holder's next heartbeat is a cycle on give or take a drawn slot or two, so the two fall apart;
// the second holder is this station again with another draw hash (a cluster member's salt).
TEST_F(NetChoiceLoop, TwoHoldersKeyedInOneInstantDoNotKeyTogetherEveryCycle) {
    holding_its_own_net();
    const int64_t cycle = int64_t(ncv_cycle_s(nets_of(loop))) * 1000;
    const auto keyed_at = [&](uint32_t salt) {
        event_loop_set_member_salt(loop, salt);
        std::vector<int64_t> at;
        uint64_t due = 600000;
        for (int i = 0; i < 8; i++) {
            ns->seat.next_anchor_ms = due;
            ns->nc_heard_ms = due - 1000;
            announce_gate_init(air_announce_gate(loop), 1);
            tx.submits = 0;
            ncv_tick(nets_of(loop), due);
            EXPECT_EQ(tx.submits, 1) << "salt " << salt << " cycle " << i << " " << last("seat_");
            at.push_back(int64_t(due));
            due = ns->seat.next_anchor_ms;
        }
        return at;
    };
    const std::vector<int64_t> a = keyed_at(0), b = keyed_at(0x5A17);
    event_loop_set_member_salt(loop, 0);
    int together = 0, together_running = 0;
    for (size_t i = 1; i < a.size(); i++) {
        // The cadence stays a cycle, a slot or two either way.
        EXPECT_LE(std::abs(a[i] - a[i - 1] - cycle), 1000) << i;
        EXPECT_LE(std::abs(b[i] - b[i - 1] - cycle), 1000) << i;
        const bool now_together = std::abs(a[i] - b[i]) < 500;
        together += now_together ? 1 : 0;
        together_running = now_together ? together_running + 1 : 0;
        EXPECT_LT(together_running, 2) << "cycle " << i << ": " << a[i] << " and " << b[i];
    }
    EXPECT_LE(together, 3);
}

// A member of a quiet net speaks only with its beacons, many minutes apart; net control still counts
// it among the stations it hears, and says so in its heartbeat, until the recent-contact window
// has passed without a word from it.
TEST_F(NetChoiceLoop, AQuietMemberStaysInNetControlsCount) {
    std::strcpy(ns->owner, "W1AW");
    std::strcpy(ns->nc_callsign, "W1AW");
    ns->seat_standing = NET_SEAT_HOLDING;
    const int64_t offset = platform_wall_offset_ms();
    heard_here("K7NC");
    platform_wall_offset_set(offset + 20 * 60 * 1000);
    heard_here("N0BBB");
    platform_wall_offset_set(offset + 40 * 60 * 1000);
    uint32_t members = 0;
    EXPECT_EQ(net_alive_evidence(nets_of(loop), &members), 1u);  // N0BBB 20 min ago; K7NC 40 min ago
    EXPECT_EQ(members, 2u);
    ASSERT_EQ(ncv_emit_anchor(nets_of(loop), 600000, false, true), 1);
    EXPECT_NE(last("tx_heartbeat").find("roster=2"), std::string::npos) << last("tx_heartbeat");
    platform_wall_offset_set(offset);
}

// The net summary (get_net and the net stream) gives the roster's size as "roster_count" and net
// control's own count, from its last heartbeat, apart as "nc_live".
TEST_F(NetChoiceLoop, TheNetSummaryGivesTheRosterSizeAndNetControlsCountApart) {
    std::strcpy(ns->nc_callsign, "K7NC");
    ns->seat.anchor_live = 1;
    net_roster_put(ns.get(), "N0DDD", 4, NET_ROW_LEFT);
    net_status st;
    net_get_status(nets_of(loop), &st);
    json_builder b;
    ASSERT_TRUE(json_builder_create(&b, 1024));
    json_builder_object_start(&b);
    net_status_json(&st, &b);
    json_builder_object_end(&b);
    char *text = json_builder_finish(&b);
    ASSERT_NE(text, nullptr);
    const std::string json = text;
    std::free(text);
    EXPECT_NE(json.find("\"roster_count\":3,\"nc_live\":1,"), std::string::npos) << json;
}

}  // namespace

}  // namespace net_choice_loop_test
