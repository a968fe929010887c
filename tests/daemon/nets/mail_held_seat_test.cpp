// A net control that loses its seat or its net's merge gives its own held mail back to the send
// queue and hands the held-mail list to the new net control: on a loop with a real station
// database (not running). W1AW is net control of TNET; N0BBB takes over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/platform.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/held_list.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

class MailHeldSeat : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        net_state_init(ns.get());
        net_name_pack("TNET", &ns->net_packed);
        std::strcpy(ns->net_name, "TNET");
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->owner, "N0AAA");
        net_roster_put(ns.get(), "N0AAA", 1, 0);
        net_roster_put(ns.get(), "W1AW", 2, 0);
        net_roster_put(ns.get(), "N0BBB", 3, 0);
        net_roster_put(ns.get(), "N0CCC", 4, 0);
        ns->own_number = 2;
        ns->seat_standing = NET_SEAT_HOLDING;
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        RxLoopTest::TearDown();
    }
    size_t since(const char *needle) { return lines_since_start(needle).size(); }
    std::string last(const char *needle) {
        const std::vector<std::string> v = lines_since_start(needle);
        return v.empty() ? std::string() : v.back();
    }
    // Pending outbox rows of kind to dst.
    int pending_to(const char *dst, int32_t kind) {
        arena *a = arena_create(64 * 1024);
        outbox_item items[16];
        const int n = station_manager_outbox_list(sm, OUTBOX_PENDING, 16, a, items, 16);
        int count = 0;
        for (int i = 0; i < n; i++)
            if (items[i].dst && std::strcmp(items[i].dst, dst) == 0 && items[i].kind == kind) count++;
        arena_destroy(a);
        return count;
    }
    int32_t row_state(int64_t id) {
        arena *a = arena_create(64 * 1024);
        outbox_item item{};
        const int32_t state = station_manager_outbox_get(sm, id, a, &item) == 1 ? item.state : -1;
        arena_destroy(a);
        return state;
    }

    TestNets ns;
};

TEST_F(MailHeldSeat, TheFormerNetControlReleasesItsMailAndHandsTheListOn) {
    struct Case {
        const char *name;
        bool merge;       // the merge was lost (else the seat)
        bool acting;      // acting for a known owner
        bool held_list;   // this station ever held the list
        const char *why;  // the release word
        bool handed;      // the list goes to N0BBB
        bool never_held;  // "never_held_the_list" logged
    } cases[] = {
        // First, while nothing but its own mail was ever held.
        {"seat, only its own mail, no list ever", false, false, false, "seat_lost", false, true},
        {"seat, list held", false, false, true, "seat_lost", true, false},
        {"merge, acting for the owner", true, true, true, "merge_lost", true, false},
        {"merge, own net", true, false, true, "merge_lost", false, false},
    };
    uint16_t crc = 0x5000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ns->seat_standing = NET_SEAT_HOLDING;
        std::strcpy(ns->nc_callsign, "W1AW");
        ns->acting = c.acting;
        ns->held.held_the_list = c.held_list;
        std::strcpy(ns->held.hand_target, "N0XYZ");
        ns->held.hand_out_id = 99;
        std::strcpy(ns->held.custody_ended_to, "N0XYZ");
        std::strcpy(ns->held.from, "N0XYZ");
        // Net control's own mail held for the absent N0CCC, and another member's mail it keeps.
        static const uint8_t body[] = "own mail";
        const int64_t own = station_manager_outbox_add(sm, nullptr, "N0CCC", 0, body, sizeof body - 1,
                                                       OUTBOX_PENDING, OUTBOX_KIND_MAIL);
        ASSERT_GT(own, 0);
        ASSERT_TRUE(station_manager_outbox_set_state(sm, own, OUTBOX_HELD, nullptr));
        ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "W1AW", ++crc, "TNET", "own", own), 1);
        if (c.held_list) {
            ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", ++crc, "TNET", "overheard", 0), 1);
        }
        const size_t released = since("mail_held_own_released");
        const size_t handed = since("tx_mail_held_list_handed_back");
        const size_t refused = since("mail_held_list_not_handed_back");
        const int queued_before = pending_to("N0BBB", PAYLOAD_KIND_NET_ROSTER);

        if (c.merge)
            net_on_merge_lost(nets_of(loop), "N0BBB", platform_time_ms());
        else
            net_on_seat_lost(nets_of(loop), "N0BBB", 1, platform_time_ms());

        // The own mail goes back to the send queue.
        ASSERT_EQ(since("mail_held_own_released"), released + 1);
        const std::string rel = last("mail_held_own_released");
        EXPECT_NE(rel.find(std::string("why=") + c.why), std::string::npos) << rel;
        EXPECT_NE(rel.find("queued=true"), std::string::npos) << rel;
        EXPECT_EQ(row_state(own), OUTBOX_PENDING);
        // The list is handed on only when it was ever held (and, after a merge, when acting).
        EXPECT_EQ(since("tx_mail_held_list_handed_back"), handed + (c.handed ? 1 : 0));
        EXPECT_EQ(pending_to("N0BBB", PAYLOAD_KIND_NET_ROSTER), queued_before + (c.handed ? 1 : 0));
        if (c.handed) {
            const std::string tx = last("tx_mail_held_list_handed_back");
            EXPECT_NE(tx.find("to=N0BBB"), std::string::npos) << tx;
            EXPECT_NE(tx.find("queued=true"), std::string::npos) << tx;
            EXPECT_NE(tx.find("passed_on=false"), std::string::npos) << tx;
            EXPECT_STREQ(ns->held.hand_target, "N0BBB");
        }
        EXPECT_EQ(since("mail_held_list_not_handed_back"), refused + (c.never_held ? 1 : 0));
        if (c.never_held) {
            EXPECT_NE(last("mail_held_list_not_handed_back").find("why=never_held_the_list"),
                      std::string::npos);
        }
        // A lost merge forgets the hand-over and where custody went.
        if (c.merge) {
            EXPECT_STREQ(ns->held.custody_ended_to, "");
            if (!c.handed) {
                EXPECT_STREQ(ns->held.hand_target, "");
                EXPECT_EQ(ns->held.hand_out_id, 0);
            }
        } else {
            EXPECT_STREQ(ns->held.custody_ended_to, "N0XYZ");
        }
        if (c.merge) {
            // The merge reset the membership: make the station net control of TNET again.
            net_name_pack("TNET", &ns->net_packed);
            std::strcpy(ns->net_name, "TNET");
            ns->own_number = 2;
        }
    }
}

}  // namespace
