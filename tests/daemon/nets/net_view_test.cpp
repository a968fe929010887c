// The questions the daemon asks the nets and the named view: net control, roll hold, running
// cycle, addressee in the net (with link rows of a real station database), roles and the view's
// JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/json.h"
#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_view.h"
#include "daemon/nets/nets.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace net_view_test {

namespace {

// Checks what the net queries and the named view answer for net records built by hand. Every test
// starts from member_record(), a station numbered 2 whose net control is another callsign, so a
// case states only how it departs from that. Times are passed in as arguments, so the answers
// don't hang on a running clock; the addressee test also opens a real station database, because
// link rows can put a callsign in the net. The view tests go in two steps: net_view_fill turns the
// record into a net_named_view, and net_view_json_text turns that into the text compared here.
constexpr const char *kOwn = "N0AAA";

// A member numbered 2 of the net TEST, whose net control is N0NCS.
net_state member_record() {
    net_state ns;
    net_state_init(&ns);
    // A net_packed of 0 means no net, whatever net_name and nc_callsign say; later tests clear
    // this field alone to leave the net.
    net_name_pack("TEST", &ns.net_packed);
    std::strcpy(ns.net_name, "TEST");
    std::strcpy(ns.nc_callsign, "N0NCS");
    // Keep this number equal to the one in kOwn's roster row below.
    ns.own_number = 2;
    net_roster_put(&ns, "N0NCS", 1, 0);
    net_roster_put(&ns, kOwn, 2, 0);
    // The order of these calls matters: this third row is the roster[2] that the JSON test changes
    // by index.
    net_roster_put(&ns, "N0BBB", 3, 0);
    // A row marked left still takes a place, so roster_count is 4 and not 3.
    net_roster_put(&ns, "N0LFT", 4, NET_ROW_LEFT);
    return ns;
}

TEST(NetView, NetControlAndRollHold) {
    net_state ns = member_record();
    // The record holds "N0NCS", so the match must ignore case.
    EXPECT_TRUE(net_is_net_control_cs(&ns, "n0ncs"));
    EXPECT_FALSE(net_is_net_control_cs(&ns, "N0BBB"));
    EXPECT_FALSE(net_is_net_control_cs(&ns, ""));
    // This asks about the station itself: it knows a net control but does not hold the seat.
    EXPECT_FALSE(net_is_nc(&ns));
    ns.net_packed = 0;
    EXPECT_FALSE(net_is_net_control_cs(&ns, "N0NCS"));

    // Start again from a full record, since net_packed was cleared above.
    ns = member_record();
    EXPECT_TRUE(net_is_member_cs(&ns, "N0LFT"));  // a left row still names a member
    EXPECT_TRUE(net_is_member_cs(&ns, "N0NCS"));
    EXPECT_FALSE(net_is_member_cs(&ns, "N0ZZZ"));

    // The end time is exclusive: with 5000 the hold still stands at 4999 and is over at 5000.
    ns.roll_hold_until = 5000;
    EXPECT_TRUE(net_roll_hold(&ns, 4999));
    EXPECT_FALSE(net_roll_hold(&ns, 5000));
    // At 4000 the hold time has not run out, so the false answer comes from the missing number
    // alone.
    ns.own_number = 0;
    EXPECT_FALSE(net_roll_hold(&ns, 4000));
    // roll_hold_left holds even without a number, which is why the same time of 4000 now gives
    // true.
    ns.roll_hold_left = 1;
    EXPECT_TRUE(net_roll_hold(&ns, 4000));
}

TEST(NetView, MemberCycleRunning) {
    struct Case {
        const char *name;
        void (*setup)(net_state *);
        bool running;
    };
    // The setups below repeat this value as a literal, so change them together. A heartbeat 60'000
    // ms earlier counts as running, one 3'600'000 ms earlier does not.
    const uint64_t now = 10'000'000;
    // Hearing net control is not enough: nc_heard_ms 1000 ms ago without nc_anchor_ms gives false.
    // A station without a number runs no cycle even during a roll call, unless it holds the seat,
    // and without a net even the seat gives false.
    const Case cases[] = {
        {"numbered, no roll, no heartbeat heard", [](net_state *) {}, false},
        {"heartbeat heard lately", [](net_state *s) { s->nc_anchor_ms = s->nc_heard_ms = 10'000'000 - 60'000; }, true},
        {"heartbeat heard long ago",
         [](net_state *s) { s->nc_anchor_ms = s->nc_heard_ms = 10'000'000 - 3'600'000; },
         false},
        {"net control heard without a heartbeat", [](net_state *s) { s->nc_heard_ms = 10'000'000 - 1000; }, false},
        {"roll call running", [](net_state *s) { s->roll_active = 1; }, true},
        {"no number", [](net_state *s) { s->own_number = 0; s->roll_active = 1; }, false},
        {"holding the seat", [](net_state *s) { s->seat_standing = NET_SEAT_HOLDING; s->own_number = 0; }, true},
        {"no net", [](net_state *s) { s->net_packed = 0; s->seat_standing = NET_SEAT_HOLDING; }, false},
    };
    for (const Case &c : cases) {
        // A fresh record for each case keeps one setup from leaking into the next.
        net_state ns = member_record();
        c.setup(&ns);
        EXPECT_EQ(net_member_cycle_running(&ns, now), c.running) << c.name;
    }
}

// A fatal failure in SetUp skips the test body, so tests may use sm without a null check. TearDown
// destroys sm while dir, a member of the fixture, still exists.
struct NetViewDb : ::testing::Test {
    TestTempDir dir{"zevra-netview"};
    station_manager *sm = nullptr;
    void SetUp() override {
        sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
    }
    void TearDown() override { station_manager_destroy(sm); }
};

TEST_F(NetViewDb, AddresseeInNet) {
    // The same second is used to record the link and to ask about it, so the link's age is 0 and
    // cannot make the K9FAR case fail.
    const int64_t now_s = time(nullptr);
    // N0BBB hears K9FAR on another radio of its station.
    ASSERT_EQ(station_manager_record_link_other_radio(sm, "N0BBB", "K9FAR", true, 5, 10, false, now_s, nullptr), 0);
    struct Case {
        const char *name;
        const char *addressee;
        bool safety_critical;
        bool in;
        const char *reason;
    };
    // A left row counts only in a safety-critical net, shown by N0LFT with the flag off and on.
    // The own callsign and a reserved address stay out even with the flag on. K9FAR has no roster
    // row and gets in only through the link recorded above.
    const Case cases[] = {
        {"live row", "N0BBB", false, true, "roster"},
        {"net control", "n0ncs", false, true, "roster"},
        {"heard by a member on another radio", "K9FAR", false, true, "member_other_radio"},
        {"left row, casual net", "N0LFT", false, false, ""},
        {"left row, safety-critical net", "N0LFT", true, true, "safety_critical_net"},
        {"stranger, casual", "K1XYZ", false, false, ""},
        {"own callsign", kOwn, true, false, ""},
        {"reserved address", "0TEST", true, false, ""},
        {"empty", "", true, false, ""},
    };
    for (const Case &c : cases) {
        net_state ns = member_record();
        ns.safety_critical = c.safety_critical;
        // The marker text proves that reason is written on a refusal too: those cases expect an
        // empty string, not "unset".
        const char *reason = "unset";
        EXPECT_EQ(net_addressee_in_net(&ns, kOwn, c.addressee, sm, 1800, now_s, &reason), c.in) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
    }
    // Without a number (and not net control) nothing is in the net.
    net_state ns = member_record();
    // N0BBB has a live row, so the refusal can come only from the missing number.
    ns.own_number = 0;
    ns.safety_critical = 1;
    const char *reason = nullptr;
    EXPECT_FALSE(net_addressee_in_net(&ns, kOwn, "N0BBB", sm, 1800, now_s, &reason));
    // The seat replaces the number: own_number is still 0 here.
    ns.seat_standing = NET_SEAT_HOLDING;
    EXPECT_TRUE(net_addressee_in_net(&ns, kOwn, "N0BBB", sm, 1800, now_s, &reason));
    // Without a database the link rows are not asked.
    ns = member_record();
    // The same callsign was accepted above with the database, for the reason "member_other_radio".
    EXPECT_FALSE(net_addressee_in_net(&ns, kOwn, "K9FAR", nullptr, 1800, now_s, &reason));
}

TEST(NetView, Roles) {
    struct Case {
        const char *name;
        void (*setup)(net_state *);
        bool listen_only;
        const char *role;
        uint8_t number;
        bool provisional;
    };
    // Having no net outranks the seat: the role is "none" even while the seat is held, though the
    // number 2 still shows. Listening only changes the role and keeps the number.
    const Case cases[] = {
        {"member", [](net_state *) {}, false, "member", 2, false},
        {"listen only", [](net_state *) {}, true, "listener", 2, false},
        {"bystander", [](net_state *s) { s->own_number = 0; }, false, "bystander", 0, false},
        {"asked for 5",
         [](net_state *s) {
             s->own_number = 0;
             // With no number of its own the station shows the one it asked for: number 5, marked
             // provisional, role "member". Without a request the same record is a "bystander" with
             // number 0.
             s->asked_number = 5;
             s->asked_number_provisional = 1;
         },
         false, "member", 5, true},
        {"net control", [](net_state *s) { s->seat_standing = NET_SEAT_HOLDING; }, false, "net_control", 2, false},
        {"seat without a net",
         [](net_state *s) {
             s->seat_standing = NET_SEAT_HOLDING;
             s->net_packed = 0;
         },
         false, "none", 2, false},
        {"no net", [](net_state *s) { s->net_packed = 0; }, false, "none", 2, false},
    };
    for (const Case &c : cases) {
        net_state ns = member_record();
        c.setup(&ns);
        net_named_view v;
        net_view_fill(&ns, c.listen_only, 0, &v);
        EXPECT_STREQ(v.role, c.role) << c.name;
        EXPECT_EQ(v.number, c.number) << c.name;
        EXPECT_EQ(v.number_provisional, c.provisional) << c.name;
    }
}

TEST(NetView, JsonCarriesTheNamedMembers) {
    net_state ns = member_record();
    ns.safety_critical = 1;
    ns.acting = 1;
    ns.seat_delegated = 1;
    // This is N0BBB's row. The alternate's rank sits above the low three flag bits, so 2 << 3 must
    // come out as "alternate":2 beside "heard_through":true.
    ns.roster[2].flags = NET_ROW_HEARD_THROUGH | (2 << 3);
    ns.join_tries = 7;
    ns.orders_tag = 9;
    ns.orders_mail_id = 77;
    std::strcpy(ns.owner, "N0OWN");
    net_named_view v;
    net_view_fill(&ns, false, 0, &v);
    const std::string j = net_view_json_text(&v);
    EXPECT_EQ(json_get_int(j.c_str(), "number", -1), 2) << j;
    char text[64];
    ASSERT_EQ(json_get_string_key_strict(j.c_str(), "role", text, sizeof text), 1) << j;
    EXPECT_STREQ(text, "member");
    ASSERT_EQ(json_get_string_key_strict(j.c_str(), "net_type", text, sizeof text), 1);
    EXPECT_STREQ(text, "safety_critical");
    EXPECT_TRUE(json_get_bool(j.c_str(), "delegated", false));
    EXPECT_TRUE(json_get_bool(j.c_str(), "join_unanswered", false));
    EXPECT_EQ(json_get_int(j.c_str(), "orders_mail_id", -1), 77);
    // The default of -1 tells a missing key from a real 0, so this also proves that held_kept is
    // present.
    EXPECT_EQ(json_get_int(j.c_str(), "held_kept", -1), 0);
    // The whole row is compared as text, so renaming, adding or reordering its keys breaks this
    // check.
    EXPECT_NE(j.find(R"({"cs":"N0BBB","number":3,"heard_through":true,"not_heard":false,"left":false,"alternate":2})"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find(R"("left":true)"), std::string::npos);
    // The rows are elements of one array, each after a comma.
    EXPECT_EQ(j.find("}{"), std::string::npos) << j;
    json_walk w{};
    ASSERT_TRUE(json_object_open(&w, j.c_str(), j.c_str() + j.size())) << j;
    json_value key{}, value{};
    // Starting at -1 makes a missing roster key differ from an empty array, which would count 0.
    int rows = -1;
    while (json_object_next(&w, &key, &value))
        if (json_key_is(key, "roster")) {
            json_walk a{};
            ASSERT_TRUE(json_array_open(&a, value));
            json_value row{};
            rows = 0;
            while (json_array_next(&a, &row)) rows++;
        }
    EXPECT_EQ(rows, ns.roster_count) << j;

    // Without a net: net_type false, no held_kept, no orders id.
    net_state empty;
    net_state_init(&empty);
    net_view_fill(&empty, false, 0, &v);
    const std::string e = net_view_json_text(&v);
    // The value is the bare word false, not a string, so a reader must expect two kinds of value
    // under net_type.
    EXPECT_NE(e.find(R"("net_type":false)"), std::string::npos) << e;
    EXPECT_EQ(e.find("held_kept"), std::string::npos);
    EXPECT_EQ(e.find("orders_mail_id"), std::string::npos);
    EXPECT_NE(e.find(R"("roster":[])"), std::string::npos) << e;
}

TEST(NetView, PublishedCopyIsWhatOtherThreadsRead) {
    nets *n = nets_create();
    ASSERT_NE(n, nullptr);
    // Writing the state directly does not reach the published copy; the view keeps saying "none"
    // until nets_publish runs.
    n->state = member_record();
    net_named_view v;
    nets_published_view(n, &v);
    EXPECT_STREQ(v.role, "none");  // not published yet
    nets_publish(n);
    nets_published_view(n, &v);
    EXPECT_STREQ(v.role, "member");
    EXPECT_EQ(v.roster_count, 4);
    nets_destroy(n);
}

}  // namespace

namespace {

// The reach of the last roll shows only while the station holds the seat and a roll was judged.
TEST(NetView, TheRollReachShowsOnTheSeat) {
    net_state ns = member_record();
    // The counts agree with each other: 4 direct, 3 through others and 3 missing make the 10
    // called.
    net_reach r{};
    r.made = true;
    r.called = 10;
    r.direct = 4;
    r.through = 3;
    r.missing = 3;
    r.we_hear = 6;
    std::strcpy(r.better, "N0BBB");
    r.better_hears = 8;
    r.advise = true;
    ns.reach = r;
    net_named_view v;
    net_view_fill(&ns, false, 0, &v);
    // The reach is already in the record here, so its absence from the text is due to the role
    // alone.
    EXPECT_EQ(net_view_json_text(&v).find("seat_called"), std::string::npos);  // a member
    ns.seat_standing = NET_SEAT_HOLDING;
    net_view_fill(&ns, false, 0, &v);
    const std::string j = net_view_json_text(&v);
    // One unbroken piece of text is searched for, so the order of the seat keys is checked as
    // well.
    EXPECT_NE(j.find(R"("seat_called":10,"seat_direct":4,"seat_through":3,"seat_missing":3,"seat_we_hear":6,)"
                     R"("seat_better":"N0BBB","seat_better_hears":8,"seat_advise":true)"),
              std::string::npos)
        << j;
    // The seat is still held, so this time it is the emptied reach that removes the keys.
    ns.reach = net_reach{};  // no roll judged yet
    net_view_fill(&ns, false, 0, &v);
    EXPECT_EQ(net_view_json_text(&v).find("seat_called"), std::string::npos);
}

}  // namespace

}  // namespace net_view_test
