// Line busy for net actions (own transmitter with its tail and stuck watch, the log limit per
// purpose), edges in a safety-critical net, member place and alternates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_line.h"
#include "tests/support/log_events.h"

namespace {

constexpr const char *kOwn = "N0AAA";

net_state relaying_member() {
    net_state ns;
    net_state_init(&ns);
    net_name_pack("SAFE", &ns.net_packed);
    std::strcpy(ns.net_name, "SAFE");
    std::strcpy(ns.nc_callsign, "N0NCS");
    ns.safety_critical = 1;
    ns.own_number = 3;
    ns.edition = 2;
    net_roster_put(&ns, "N0NCS", 1, 0);
    net_roster_put(&ns, "N0THR", 2, NET_ROW_HEARD_THROUGH);
    net_roster_put(&ns, kOwn, 3, 0);
    net_roster_put(&ns, "N0DIR", 4, 0);
    net_roster_put(&ns, "N0LFT", 5, NET_ROW_LEFT);
    return ns;
}

TEST(NetLine, OwnTransmitterAndItsTail) {
    log_events_start();
    net_state ns;
    net_state_init(&ns);
    net_tx_view tx{.submitted = 5, .completed = 4, .keyed = true};
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 1000), "own_tx");
    tx = {.submitted = 5, .completed = 5};
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 1500), "own_tx_tail");
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 1599), "own_tx_tail");
    EXPECT_EQ(net_own_tx_busy_why(&ns, &tx, 1600), nullptr);

    // Behind but not keyed, ready or rendering: busy while the watch is younger than 60 s.
    tx = {.submitted = 9, .completed = 7};
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 10'000), "own_tx");
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 69'999), "own_tx");
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 70'000), "own_tx_tail");  // stuck: only the tail is left
    EXPECT_EQ(net_own_tx_busy_why(&ns, &tx, 80'000), nullptr);
    EXPECT_EQ(net_own_tx_busy_why(&ns, &tx, 200'000), nullptr);
    const auto stuck = log_events_named("tx_seq_stuck");
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_EQ(log_event_int(stuck[0], "submitted"), 9);
    EXPECT_EQ(log_event_int(stuck[0], "completed"), 7);
    EXPECT_EQ(log_event_int(stuck[0], "still_ms"), 60'000);
    // Progress starts the watch anew.
    tx.completed = 8;
    EXPECT_STREQ(net_own_tx_busy_why(&ns, &tx, 200'100), "own_tx");
}

TEST(NetLine, BusyReasonsInOrder) {
    net_state ns;
    net_state_init(&ns);
    ns.own_number = 1;
    ns.roll_hold_until = 5000;
    struct Case {
        net_line_inputs in;
        uint64_t now;
        const char *why;
    };
    const Case cases[] = {
        {{.tx = {.submitted = 2, .completed = 1, .keyed = true}, .mac_busy = true}, 100, "own_tx"},
        {{.mac_busy = true, .frame_sense = "rx_pending"}, 1000, "mac"},
        {{.frame_sense = "rx_pending"}, 1000, "rx_pending"},
        {{.frame_sense = ""}, 1000, "air"},
        {{.chain_listen_until_ms = 9000}, 1000, "roll_hold"},
        {{.chain_listen_until_ms = 9000}, 6000, "chain_listen"},
        {{.chain_listen_until_ms = 9000}, 9000, nullptr},
    };
    for (const Case &c : cases) {
        net_state copy = ns;
        const char *why = net_line_busy_why(&copy, &c.in, c.now);
        if (c.why) {
            ASSERT_NE(why, nullptr) << c.why;
            EXPECT_STREQ(why, c.why);
        } else {
            EXPECT_EQ(why, nullptr);
            EXPECT_TRUE(net_line_clear(&copy, &c.in, c.now));
        }
    }
}

TEST(NetLine, BusyIsLoggedOncePerThirtySecondsPerPurpose) {
    log_events_start();
    net_state ns;
    net_state_init(&ns);
    const net_line_inputs in{.mac_busy = true, .mac_state = "DEFER"};
    const int seek = net_line_purpose_of("relay_seek");
    ASSERT_EQ(seek, NET_LINE_RELAY_SEEK);
    EXPECT_EQ(net_line_purpose_of("nope"), -1);
    for (uint64_t t = 1000; t <= 61'000; t += 1000) EXPECT_TRUE(net_line_busy_for(&ns, &in, t, seek));
    EXPECT_TRUE(net_line_busy_for(&ns, &in, 2000, NET_LINE_SAY_AGAIN));
    EXPECT_TRUE(net_line_busy_for(&ns, &in, 2000, 7));  // not logged
    const auto lines = log_events_named("net_line_busy");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(log_event_text(lines[0], "wait"), "relay_seek");
    EXPECT_EQ(log_event_text(lines[0], "why"), "mac");
    EXPECT_EQ(log_event_text(lines[0], "mac"), "DEFER");
    EXPECT_EQ(log_event_text(lines[1], "wait"), "relay_seek");  // 31 s
    EXPECT_EQ(log_event_text(lines[2], "wait"), "relay_seek");  // 61 s
    EXPECT_EQ(log_event_text(lines[3], "wait"), "say_again");
    const net_line_inputs clear{};
    EXPECT_FALSE(net_line_busy_for(&ns, &clear, 100'000, seek));
}

TEST(NetLine, EdgesOfARelayingMember) {
    log_events_start();
    net_state ns = relaying_member();
    ASSERT_TRUE(net_relays(&ns));
    net_edge_add(&ns, kOwn, kOwn, "join");     // own: ignored
    net_edge_add(&ns, kOwn, "N0NCS", "join");  // the net control: ignored
    net_edge_add(&ns, kOwn, "", "join");
    for (const char *cs : {"N0THR", "N0DIR", "N0LFT", "K1OUT", "K2OUT"}) net_edge_add(&ns, kOwn, cs, "join");
    EXPECT_TRUE(net_is_edge(&ns, "N0THR"));
    EXPECT_TRUE(net_is_edge(&ns, "K1OUT"));
    EXPECT_FALSE(net_is_edge(&ns, "K2OUT"));  // a fifth edge is not taken
    EXPECT_EQ(log_events_named("net_edge_taken").size(), 4u);

    const net_heard_station heard[] = {{"N0THR", true}, {"N0DIR", true}, {"K1OUT", false}};
    EXPECT_TRUE(net_edges_any(&ns, heard, 3));
    EXPECT_TRUE(net_is_edge(&ns, "N0THR"));   // heard through a relay, and heard here
    EXPECT_FALSE(net_is_edge(&ns, "N0DIR"));  // the net control hears it directly
    EXPECT_FALSE(net_is_edge(&ns, "N0LFT"));
    EXPECT_TRUE(net_is_edge(&ns, "K1OUT"));   // off the roster but heard here
    const auto dropped = log_events_named("net_edge_dropped");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(log_event_text(dropped[0], "cs"), "N0DIR");
    EXPECT_EQ(log_event_text(dropped[0], "why"), "heard_by_net_control");
    EXPECT_EQ(log_event_text(dropped[1], "why"), "left");

    // A claim edge stays although the net control hears it directly.
    net_edge_add(&ns, kOwn, "N0DIR", "claim");
    EXPECT_TRUE(net_edges_any(&ns, heard, 3));
    EXPECT_TRUE(net_is_edge(&ns, "N0DIR"));

    // Roster frames: the net control's row, the own row, then each heard edge on the roster until
    // its countdown runs out.
    // Edge frames carry the rows' flags as stored: a not-heard bit is kept and an owner recorded
    // elsewhere adds no mark.
    net_roster_find(&ns, "N0NCS")->flags = NET_ROW_NOT_HEARD | NET_ROW_OWNER_MARK;
    std::strcpy(ns.owner, "N0THR");
    uint8_t frames[8][11];
    const int n = net_edge_frames(&ns, heard, 3, frames, 8);
    ASSERT_EQ(n, 4);  // NC, own, N0THR, N0DIR (K1OUT has no row)
    net_roster r{};
    ASSERT_EQ(unpack_net_roster(frames[0], &r), 0);
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.flags, NET_ROW_NOT_HEARD | NET_ROW_OWNER_MARK);
    ASSERT_EQ(unpack_net_roster(frames[2], &r), 0);
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.flags, NET_ROW_HEARD_THROUGH);
    EXPECT_EQ(r.edition, 2);
    EXPECT_EQ(net_edge_frames(&ns, heard, 3, frames, 8), 4);
    EXPECT_EQ(net_edge_frames(&ns, heard, 3, frames, 8), 4);
    EXPECT_EQ(net_edge_frames(&ns, heard, 3, frames, 8), 0);  // countdowns spent

    // Once the station no longer relays, its edges go "not_relaying"; only a claim edge stays.
    log_events_clear();
    ns.safety_critical = 0;
    net_edges_any(&ns, heard, 3);
    const auto gone = log_events_named("net_edge_dropped");
    ASSERT_EQ(gone.size(), 2u);
    for (const auto &g : gone) EXPECT_EQ(log_event_text(g, "why"), "not_relaying");
    EXPECT_TRUE(net_is_edge(&ns, "N0DIR"));
    EXPECT_FALSE(net_is_edge(&ns, "N0THR"));
}

TEST(NetLine, PlaceAlternatesAndTakeOver) {
    net_state ns = relaying_member();
    EXPECT_EQ(net_member_place(&ns), 2);  // numbers 1 and 2 are live and below 3
    ns.roster[1].flags |= NET_ROW_LEFT;
    EXPECT_EQ(net_member_place(&ns), 1);
    ns.own_number = 0;
    EXPECT_EQ(net_member_place(&ns), 0);

    ns = relaying_member();
    ns.roster[0].flags = 1 << 3;
    ns.roster[2].flags = 2 << 3;
    ns.roster[3].flags = 3 << 3;
    ns.roster[4].flags = NET_ROW_LEFT | (1 << 3);  // left rows do not count
    net_roster_put(&ns, "N0EXT", 6, 1 << 3);
    EXPECT_EQ(net_alternates_named(&ns), 3);
    EXPECT_EQ(net_alternate_rank(&ns, kOwn), 2);
    EXPECT_EQ(net_row_alt_rank(0x18), 3);

    EXPECT_EQ(net_on_roster_cs(&ns, "N0DIR"), 1);
    EXPECT_EQ(net_on_roster_cs(&ns, "K1OUT"), 0);
    std::strcpy(ns.taken_over_from, "K1OUT");
    EXPECT_EQ(net_on_roster_cs(&ns, "K1OUT"), 1);
    EXPECT_TRUE(net_owner_taken_over(&ns, kOwn, "K1OUT", 0));

    // The owner is the net control: a roster member 1 to 7 terms ahead took over.
    ns.taken_over_from[0] = '\0';
    std::strcpy(ns.owner, "N0NCS");
    ns.term = 14;
    EXPECT_TRUE(net_owner_taken_over(&ns, kOwn, "N0DIR", 15));
    EXPECT_TRUE(net_owner_taken_over(&ns, kOwn, "N0DIR", 5));
    EXPECT_FALSE(net_owner_taken_over(&ns, kOwn, "N0DIR", 6));
    EXPECT_FALSE(net_owner_taken_over(&ns, kOwn, "N0DIR", 14));
    EXPECT_FALSE(net_owner_taken_over(&ns, kOwn, "K9NOT", 15));
    std::strcpy(ns.owner, "N0ZZZ");
    EXPECT_FALSE(net_owner_taken_over(&ns, kOwn, "N0DIR", 15));
}

}  // namespace

namespace {

// Net control N0AAA (row 0) with four members; N0CCC is alternate 1 and N0EEE alternate 3.
net_state five_rows() {
    net_state ns;
    net_state_init(&ns);
    net_name_pack("TEST", &ns.net_packed);
    ns.term = 2;
    net_roster_put(&ns, kOwn, 1, 0);
    net_roster_put(&ns, "N0BBB", 2, 0);
    net_roster_put(&ns, "N0CCC", 3, 1 << 3);
    net_roster_put(&ns, "N0DDD", 4, 0);
    net_roster_put(&ns, "N0EEE", 5, 3 << 3);
    return ns;
}

std::string carried(net_state &ns, int max) {
    int rows[3] = {-1, -1, -1};
    const int n = net_roster_heartbeat_rows(&ns, kOwn, max, rows);
    std::string s;
    for (int i = 0; i < n; i++) s += std::string(i ? "," : "") + ns.roster[rows[i]].callsign;
    return s;
}

// The rows heartbeats carry: the alternates open each round, rides go before the round-robin in
// ride order, the round-robin reaches every row (the net control's own too), and the acting net
// control sends its own row first once per term.
TEST(NetRosterRows, HeartbeatsCarryTheAlternatesRidesAndEveryRowInTurn) {
    net_state ns = five_rows();
    EXPECT_EQ(carried(ns, 3), "N0CCC,N0EEE,N0AAA");
    EXPECT_EQ(carried(ns, 3), "N0BBB,N0CCC,N0DDD");
    EXPECT_EQ(carried(ns, 3), "N0EEE,N0AAA,N0BBB");  // the round-robin wraps: the round ends
    EXPECT_EQ(carried(ns, 3), "N0CCC,N0EEE,N0DDD");  // a new round opens with the alternates

    ns = five_rows();
    ns.frame_round = 1;
    net_roster_ride_next(&ns, 3);  // N0DDD rides first, then N0BBB
    net_roster_ride_next(&ns, 1);
    net_roster_ride_next(&ns, 3);  // already riding: keeps its place
    EXPECT_EQ(ns.roster[3].ride, 1);
    EXPECT_EQ(ns.roster[1].ride, 2);
    EXPECT_EQ(carried(ns, 3), "N0DDD,N0BBB,N0AAA");
    EXPECT_EQ(carried(ns, 2), "N0DDD,N0BBB");  // rides stay until a heartbeat really carried them
    net_roster_ride_clear(&ns);
    EXPECT_EQ(ns.ride_seq, 0);
    ns.ride_seq = -1;
    net_roster_ride_next(&ns, 4);
    EXPECT_EQ(ns.roster[4].ride, 1);

    // Acting: the own row first, once per term; never with a single place.
    ns = five_rows();
    ns.acting = 1;
    ns.frame_round = 1;
    ns.frame_cursor = 1;
    EXPECT_EQ(carried(ns, 1), "N0BBB");
    EXPECT_EQ(carried(ns, 3), "N0AAA,N0CCC,N0DDD");
    EXPECT_EQ(carried(ns, 3), "N0EEE,N0AAA,N0BBB");  // later the own row comes in turn
    ns.term = 3;
    EXPECT_EQ(carried(ns, 3).substr(0, 5), "N0AAA");

    // With two places one alternate goes and one place stays for the others.
    ns = five_rows();
    EXPECT_EQ(carried(ns, 2), "N0CCC,N0AAA");
}

}  // namespace

namespace {

// The silence drop on the net control N0AAA (owner N0OWN), now 10000 s, silence 3600 s: a row
// silent that long and not heard here is marked left and rides; the own and the owner's rows,
// rows heard lately (by the net or here) and rows already left stay; an unstamped row is stamped.
TEST(NetRosterRows, SilentMembersAreDroppedOnce) {
    log_events_start();
    net_state ns;
    net_state_init(&ns);
    net_name_pack("TEST", &ns.net_packed);
    std::strcpy(ns.net_name, "TEST");
    std::strcpy(ns.owner, "N0OWN");
    struct Row {
        const char *cs;
        int64_t listed_at_s, last_heard_s;
        uint8_t flags;
        bool dropped;
    };
    const Row rows[] = {
        {kOwn, 100, 0, 0, false},     {"N0OWN", 100, 0, 0, false},
        {"N0OLD", 100, 0, 0, true},   {"N0EDG", 6400, 0, 0, true},  // exactly 3600 s
        {"N0NEW", 6401, 0, 0, false}, {"N0CHK", 100, 9000, 0, false},
        {"N0HRD", 100, 0, 0, false},  {"N0LFT", 100, 0, NET_ROW_LEFT, false},
        {"N0UNS", 0, 0, 0, false},
    };
    uint8_t number = 1;
    for (const Row &r : rows) {
        net_roster_put(&ns, r.cs, number++, r.flags);
        net_roster_row *row = net_roster_find(&ns, r.cs);
        row->listed_at_s = r.listed_at_s;
        row->last_heard_s = r.last_heard_s;
    }
    const char *heard[] = {"N0HRD", "N0XYZ"};
    EXPECT_EQ(net_roster_drop_silent(&ns, kOwn, heard, 2, 10000, 3600), 2);
    for (const Row &r : rows) {
        const net_roster_row *row = net_roster_find(&ns, r.cs);
        EXPECT_EQ((row->flags & NET_ROW_LEFT) != 0, r.dropped || (r.flags & NET_ROW_LEFT)) << r.cs;
        EXPECT_EQ(row->ride > 0, r.dropped) << r.cs;
    }
    EXPECT_EQ(net_roster_find(&ns, "N0UNS")->listed_at_s, 10000);
    const std::vector<std::string> logged = log_events_named("net_member_dropped");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(log_event_text(logged[0], "cs"), "N0OLD");
    EXPECT_EQ(log_event_int(logged[0], "number"), 3);
    EXPECT_EQ(log_event_int(logged[0], "silent_s"), 3600);
    EXPECT_EQ(net_roster_drop_silent(&ns, kOwn, heard, 2, 10000, 3600),
              0);  // a left row is not dropped again
}

}  // namespace
