// A member that keeps held mail hands its list to net control until net control's list names the
// mail: on a loop with a real station database (not running; the list tick is called directly).
// W1AW is a member of TNET, N0AAA its net control.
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
#include "daemon/nets/held_list.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

class MailHeldHand : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        net_state_init(ns.get());
        net_name_pack("TNET", &ns->net_packed);
        std::strcpy(ns->net_name, "TNET");
        std::strcpy(ns->nc_callsign, "N0AAA");
        std::strcpy(ns->owner, "N0AAA");
        net_roster_put(ns.get(), "N0AAA", 1, 0);
        net_roster_put(ns.get(), "W1AW", 2, 0);
        net_roster_put(ns.get(), "N0BBB", 3, 0);
        net_roster_put(ns.get(), "N0CCC", 4, 0);
        ns->own_number = 2;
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
    // The hand-overs queued to net control: their outbox ids.
    std::vector<int64_t> handed() {
        std::vector<int64_t> ids;
        arena *a = arena_create(64 * 1024);
        outbox_item items[16];
        const int n = station_manager_outbox_list(sm, OUTBOX_PENDING, 16, a, items, 16);
        for (int i = 0; i < n; i++)
            if (items[i].dst && std::strcmp(items[i].dst, "N0AAA") == 0 &&
                items[i].kind == PAYLOAD_KIND_NET_ROSTER)
                ids.push_back(items[i].id);
        arena_destroy(a);
        return ids;
    }
    uint64_t tick(uint64_t t) {
        mail_held_list_tick(nets_of(loop), t);
        return t + 1000;
    }
    // Net control's list naming these rows (addressee, author, crc16), posted to the net.
    void posted(const std::vector<held_list_entry> &rows) {
        uint8_t doc[HELD_LIST_MAX_BYTES];
        const size_t len = held_list_build(ns->net_packed, "", rows.data(), int(rows.size()), doc);
        mail_held_list_rx(nets_of(loop), "N0AAA", doc, len, false);
    }

    TestNets ns;
};

TEST_F(MailHeldHand, KeptMailGoesToNetControlUntilItsListNamesIt) {
    uint64_t t = platform_time_ms();
    // Nothing kept: nothing handed.
    t = tick(t);
    EXPECT_TRUE(handed().empty());
    // Mail this station holds for the absent N0CCC (and mail it only knows from the list).
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0BBB", 0x1111, "TNET", "overheard", 0), 1);
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", 0x3333, "TNET", "listed", 0), 1);
    t = tick(t);
    ASSERT_EQ(handed().size(), 1u);
    const std::string kept = last("mail_held_custody_kept");
    EXPECT_NE(kept.find("to=N0AAA"), std::string::npos) << kept;
    EXPECT_NE(kept.find("held=1"), std::string::npos) << kept;
    EXPECT_NE(kept.find("why=offer"), std::string::npos) << kept;
    const std::string tx = last("tx_mail_held_list_handed_back");
    EXPECT_NE(tx.find("entries=1"), std::string::npos) << tx;
    EXPECT_NE(tx.find("queued=true"), std::string::npos) << tx;
    EXPECT_NE(tx.find("passed_on=true"), std::string::npos) << tx;
    // While the hand-over is on its way, and after it went, nothing is handed again.
    t = tick(t);
    ASSERT_TRUE(station_manager_outbox_set_state(sm, handed()[0], OUTBOX_SENT, nullptr));
    t = tick(t);
    EXPECT_EQ(since("mail_held_custody_kept"), 1u);
    // A new mail kept while the first is still not on net control's list: it waits.
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0BBB", 0x2222, "TNET", "overheard", 0), 1);
    t = tick(t);
    EXPECT_EQ(since("mail_held_custody_kept"), 1u);
    // Net control's list names the first: it is net control's to keep, and the next entry goes.
    posted({{"N0CCC", "N0BBB", 0x1111}});
    EXPECT_NE(last("mail_held_custody_ended").find("entries=1"), std::string::npos);
    t = tick(t);
    ASSERT_EQ(since("mail_held_custody_kept"), 2u);
    EXPECT_NE(last("mail_held_custody_kept").find("why=next_entries"), std::string::npos);
    EXPECT_NE(last("tx_mail_held_list_handed_back").find("entries=1"), std::string::npos);
    // Named too: nothing is kept any more, nothing more is handed, even toward a new target.
    ASSERT_TRUE(station_manager_outbox_set_state(sm, handed()[0], OUTBOX_SENT, nullptr));
    posted({{"N0CCC", "N0BBB", 0x1111}, {"N0CCC", "N0BBB", 0x2222}});
    ns->held.hand_target[0] = 0;
    t = tick(t);
    tick(t);
    EXPECT_EQ(since("mail_held_custody_kept"), 2u);
    EXPECT_EQ(ns->held.custodial_published, 0u);
}

TEST_F(MailHeldHand, NoHandOverWhenItCannotBeTaken) {
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0BBB", 0x1111, "TNET", "overheard", 0), 1);
    // Net control's advertised list is full and names none of it.
    std::vector<held_list_entry> full;
    for (int i = 0; i < HELD_LIST_MAX_ENTRIES; i++) {
        held_list_entry e{};
        std::strcpy(e.addressee, "N0CCC");
        std::strcpy(e.author, "N0AAA");
        e.crc16 = uint16_t(0x4000 + i);
        full.push_back(e);
    }
    uint8_t doc[HELD_LIST_MAX_BYTES];
    const size_t len = held_list_build(ns->net_packed, "", full.data(), int(full.size()), doc);
    mail_held_list_rx(nets_of(loop), "N0AAA", doc, len, false);
    ASSERT_EQ(ns->held.current_tag, ns->held.advertised_tag);
    uint64_t t = tick(platform_time_ms());
    EXPECT_TRUE(handed().empty());
    // Net control unknown, this station net control's own callsign, or no roster number.
    struct Case {
        const char *nc;
        int number;
    } cases[] = {{"", 2}, {"W1AW", 2}, {"N0AAA", 0}};
    ns->held.doc_len = 0;
    for (const Case &c : cases) {
        std::strcpy(ns->nc_callsign, c.nc);
        ns->own_number = c.number;
        t = tick(t);
        EXPECT_TRUE(handed().empty()) << c.nc << " " << c.number;
    }
    EXPECT_EQ(since("mail_held_custody_kept"), 0u);
}

}  // namespace
