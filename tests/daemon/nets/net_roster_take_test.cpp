// A member's roster merge: the edition rule and who keeps a number two rows claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/nets/net_state.h"
#include "tests/support/log_events.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace net_roster_take_test {

namespace {

constexpr const char *kOwn = "N0AAA";

TEST(NetEditionHeard, StepsWrapAndStrictRefusesOldEditions) {
    struct Case {
        uint8_t last;
        const char *last_nc;  // the net control the last edition came from
        uint8_t edition;
        bool strict;
        bool taken;
        int seq_step;  // growth of the edition sequence
        uint8_t held;  // the edition afterwards
    };
    const Case cases[] = {
        {15, "K7NC", 1, true, true, 1, 1},     // wraps 15 to 1
        {15, "K7NC", 14, false, true, 14, 14},  // far ahead when not strict
        {15, "K7NC", 14, true, false, 0, 15},   // behind: old
        {15, "K7NC", 15, true, true, 0, 15},    // the same edition changes nothing
        {4, "K7NC", 11, true, true, 7, 11},     // seven ahead is still new
        {4, "K7NC", 12, true, false, 0, 4},     // eight ahead is old
        {15, "N0OLD", 14, true, true, 1, 14},  // another net control's edition counts one step
        {0, "", 9, true, true, 1, 9},          // none known yet
        {4, "K7NC", 0, false, false, 0, 4},    // edition 0 is never taken
    };
    for (const Case &c : cases) {
        net_state ns{};
        net_state_init(&ns);
        std::strcpy(ns.nc_callsign, "K7NC");
        std::strcpy(ns.last_edition_nc, c.last_nc);
        ns.last_edition = ns.edition = c.last;
        ns.edition_seq = 100;
        const std::string what = std::to_string(c.last) + "->" + std::to_string(c.edition);
        EXPECT_EQ(net_edition_heard(&ns, c.edition, c.strict), c.taken) << what;
        EXPECT_EQ(ns.edition_seq, 100 + c.seq_step) << what;
        EXPECT_EQ(ns.edition, c.held) << what;
        if (c.seq_step) {
            EXPECT_STREQ(ns.last_edition_nc, "K7NC") << what;
        }
    }
}

TEST(NetRosterTake, ClashesKeepTheStrongerClaim) {
    constexpr uint8_t kEdition = 6;
    struct Case {
        const char *name;
        const char *holder;      // holds number 3 live
        uint8_t holder_source;
        bool holder_confirmed;   // confirmed in this edition
        const char *incoming;    // learned with number 3
        net_row_source source;
        uint8_t flags;
        bool holder_kept;
        bool incoming_kept;
        bool own_taken;
    };
    const Case cases[] = {
        {"copy loses to a confirmed frame row", "N0BBB", 1, true, "N0CCC", NET_SOURCE_COPY, 0, true, false, false},
        {"copy loses to a confirmed copy row", "N0BBB", 0, true, "N0CCC", NET_SOURCE_COPY, 0, true, false, false},
        {"frame beats a confirmed copy row", "N0BBB", 0, true, "N0CCC", NET_SOURCE_FRAME, 0, false, true, false},
        {"frame beats a confirmed frame row", "N0BBB", 1, true, "N0CCC", NET_SOURCE_FRAME, 0, false, true, false},
        {"frame loses to a confirmed check-in", "N0BBB", 2, true, "N0CCC", NET_SOURCE_FRAME, 0, true, false, false},
        {"copy beats an older row", "N0BBB", 2, false, "N0CCC", NET_SOURCE_COPY, 0, false, true, false},
        {"a copy never takes the own number", kOwn, 1, false, "N0CCC", NET_SOURCE_COPY, 0, true, false, false},
        {"the net control's frame does", kOwn, 1, true, "N0CCC", NET_SOURCE_FRAME, 0, false, true, true},
        {"so does a check-in heard", kOwn, 1, true, "N0CCC", NET_SOURCE_CHECKIN, 0, false, true, true},
        {"a row listed left clashes with none", "N0BBB", 1, true, "N0CCC", NET_SOURCE_FRAME, NET_ROW_LEFT, true,
         true, false},
    };
    for (const Case &c : cases) {
        log_events_start();
        net_state ns{};
        net_state_init(&ns);
        std::strcpy(ns.net_name, "TEST");
        std::strcpy(ns.nc_callsign, "K7NC");
        std::strcpy(ns.last_edition_nc, "K7NC");
        ns.last_edition = ns.edition = kEdition;  // the frame's edition was heard already
        ns.edition_seq = 20;
        ns.frame_cursor = 2;
        net_roster_put(&ns, "K7NC", 1, 0);
        net_roster_put(&ns, c.holder, 3, 0);
        net_roster_put(&ns, "N0DDD", 4, 0);
        net_roster_row *h = net_roster_find(&ns, c.holder);
        h->source = c.holder_source;
        h->row_edition = c.holder_confirmed ? kEdition : kEdition - 1;
        h->row_edition_seq = c.holder_confirmed ? 20 : 19;
        if (std::strcmp(c.holder, kOwn) == 0) ns.own_number = 3;
        bool own_taken = false;
        const int at = net_roster_take(&ns, kOwn, c.incoming, 3, c.flags, c.source, kEdition, &own_taken);
        EXPECT_EQ(net_roster_find(&ns, c.holder) != nullptr, c.holder_kept) << c.name;
        EXPECT_EQ(net_roster_find(&ns, c.incoming) != nullptr, c.incoming_kept) << c.name;
        EXPECT_EQ(at >= 0, c.incoming_kept) << c.name;
        EXPECT_EQ(own_taken, c.own_taken) << c.name;
        if (std::strcmp(c.holder, kOwn) == 0) {
            EXPECT_EQ(ns.own_number, c.own_taken ? 0 : 3) << c.name;
        }
        // The other rows are untouched, whichever row moved into the removed one's place.
        ASSERT_NE(net_roster_find(&ns, "N0DDD"), nullptr) << c.name;
        EXPECT_EQ(net_roster_find(&ns, "N0DDD")->number, 4) << c.name;
        if (c.incoming_kept) {
            const net_roster_row *r = net_roster_find(&ns, c.incoming);
            EXPECT_EQ(r - ns.roster, at) << c.name;
            EXPECT_EQ(r->source, c.source) << c.name;
            EXPECT_EQ(r->row_edition, kEdition) << c.name;
        }
        const auto clash = log_events_named("net_roster_clash");
        if (c.flags & NET_ROW_LEFT) {
            EXPECT_TRUE(clash.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(clash.size(), 1u) << c.name;
        EXPECT_EQ(log_event_field(clash[0], "kept"), c.holder_kept ? c.holder : c.incoming) << c.name;
        EXPECT_EQ(log_event_int(clash[0], "number"), 3) << c.name;
        if (!c.holder_kept) {
            EXPECT_EQ(ns.frame_cursor, 0) << c.name;
        }
    }
}

TEST(NetRosterTake, AStrongerConfirmationThisEditionIsKeptAndFramesFollowTheEdition) {
    net_state ns{};
    net_state_init(&ns);
    std::strcpy(ns.nc_callsign, "K7NC");
    std::strcpy(ns.last_edition_nc, "K7NC");
    ns.last_edition = ns.edition = 5;
    ns.edition_seq = 10;
    // Heard checking in as 4 in edition 5: a copy of the same edition saying 9 changes nothing.
    ASSERT_GE(net_roster_take(&ns, kOwn, "N0BBB", 4, 0, NET_SOURCE_CHECKIN, 5, nullptr), 0);
    EXPECT_GE(net_roster_take(&ns, kOwn, "N0BBB", 9, 0, NET_SOURCE_COPY, 5, nullptr), 0);
    EXPECT_EQ(net_roster_find(&ns, "N0BBB")->number, 4);
    // A frame of the next edition is newer: it is taken and the edition follows it.
    EXPECT_GE(net_roster_take(&ns, kOwn, "N0BBB", 9, 0, NET_SOURCE_FRAME, 6, nullptr), 0);
    EXPECT_EQ(net_roster_find(&ns, "N0BBB")->number, 9);
    EXPECT_EQ(ns.edition, 6);
    EXPECT_EQ(ns.edition_seq, 11);
    // A frame of edition 0 adds nothing.
    EXPECT_EQ(net_roster_take(&ns, kOwn, "N0CCC", 5, 0, NET_SOURCE_FRAME, 0, nullptr), -1);
    EXPECT_EQ(net_roster_find(&ns, "N0CCC"), nullptr);
}

}  // namespace

}  // namespace net_roster_take_test
