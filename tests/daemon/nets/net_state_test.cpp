// The net record across restarts: what a restore makes of stored values (terms, rosters, periods,
// left records, standing orders), the ten settings' text forms, and a save and restore through a
// real station database file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/payloads/crc16.h"
#include "daemon/frames/net_frame.h"
#include "common/payloads/payload_mail.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace net_state_test {

namespace {

// Checks how a net record is rebuilt from stored settings, written back to them, and cleared when
// a net is dropped, forgotten or left. Some tests fill a net_restore_args by hand, often from
// nc_args, and run it through the fixture's restore; others start from fill_full's complete record
// and write it with net_persist, so the stored text can be checked or read back through a reopened
// database. The fixture's record is shared by all steps of a test, so net_state_init comes before
// each further restore.
constexpr const char *kOwn = "N0AAA";

struct NetState : ::testing::Test {
    // dir has to stay declared before db: members are initialised in declaration order, and db's
    // path is built from dir.path.
    TestTempDir dir{"zevra-nets"};
    std::string db = dir.path + "/zevra.db";
    station_manager *sm = nullptr;
    net_state ns{};

    void SetUp() override {
        log_events_start();
        sm = station_manager_create(db.c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        net_state_init(&ns);
    }
    // Destroys whatever sm points to at the end, so a test that closes and reopens the database
    // must put the new manager in sm, or the old one would be destroyed twice.
    void TearDown() override { station_manager_destroy(sm); }

    void set(const char *key, const std::string &value) {
        ASSERT_TRUE(station_manager_setting_set(sm, key, value.c_str()));
    }
    std::string get(const char *key) {
        std::string v;
        station_manager_setting_get_text(sm, key, &v);
        return v;
    }
    // The clock is fixed at 1000 ms, the base of the claim times the tests expect.
    void restore(const net_restore_args &a) { net_restore(&ns, &a, kOwn, sm, 1000); }
};

net_restore_args nc_args(int term = 5, const char *roster = "") {
    return {.name = "TEST", .number = 1, .term = term, .role = "net_control", .roster_text = roster};
}

TEST_F(NetState, IdentifiersAndEditions) {
    uint64_t packed = 0;
    ASSERT_TRUE(net_name_pack("TEST", &packed));
    const uint32_t h = net_hash(packed);
    // The high half of the packed name is multiplied by the constant and xored with the low half,
    // in 32-bit arithmetic that wraps. The tag multiplies once more and keeps the top 32 - 27 = 5
    // bits, hence the limit of 32.
    EXPECT_EQ(h, uint32_t(uint32_t(packed >> 32) * 0x9E3779B1u) ^ uint32_t(packed));
    EXPECT_EQ(net_tag(h), uint8_t(uint32_t(h * 0x9E3779B1u) >> 27));
    EXPECT_LT(net_tag(h), 32);
    // Editions run in a ring from 1 to 15, with 0 left for none. The distance counts steps forward
    // round the ring: 14 to 15, 1 and 2 makes 3.
    EXPECT_EQ(net_edition_raise(15), 1);
    EXPECT_EQ(net_edition_raise(3), 4);
    EXPECT_EQ(net_edition_distance(14, 2), 3);
    EXPECT_EQ(net_edition_distance(5, 5), 0);
    // The fold xors the two bytes: 0x12 ^ 0x34 = 0x26. Two equal bytes would give 0, which in
    // orders_tag means no orders, so 255 takes its place.
    EXPECT_EQ(net_crc_fold(0x1234), 0x26);
    EXPECT_EQ(net_crc_fold(0x4242), 255);
}

TEST_F(NetState, NetControlRestoresOneTermBackAndClaimsTwoCyclesLater) {
    restore(nc_args(5));
    EXPECT_EQ(ns.term, 4);
    EXPECT_EQ(ns.claim_kind, NET_CLAIM_RESTORE);
    // Without a stored period the cycle is 300 s, so the claim falls due at 1000 + 600000 = 601000
    // ms.
    EXPECT_EQ(ns.claim_due_ms, 1000u + 2 * 300 * 1000);
    EXPECT_EQ(ns.edition, 1);
    EXPECT_STREQ(ns.net_name, "TEST");
    EXPECT_EQ(ns.own_number, 1);
    ASSERT_EQ(ns.roster_count, 1);
    EXPECT_STREQ(ns.roster[0].callsign, kOwn);
    // A restore does not ask for a write. Writing now would store the lowered term 4, and the next
    // restart would bring it down to 3.
    EXPECT_FALSE(ns.persist_due);
    const auto lines = log_events_named("net_restored");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_text(lines[0], "net"), "TEST");
    EXPECT_EQ(log_event_int(lines[0], "term"), 4);
    EXPECT_EQ(log_event_text(lines[0], "role"), "net_control");
    EXPECT_EQ(log_event_int(lines[0], "roster"), 1);

    // Term 0 stays 0; a stored period sets the cycle.
    net_state_init(&ns);
    net_restore_args a = nc_args(0);
    a.period_s = 600;
    restore(a);
    EXPECT_EQ(ns.term, 0);
    EXPECT_EQ(ns.cycle_period_s, 600u);
    EXPECT_EQ(ns.claim_due_ms, 1000u + 2 * 600 * 1000);
}

TEST_F(NetState, RosterTextRestoresEditionAndValidRows) {
    // The text is the stored edition, then callsign,number,flags entries split by bars. N0CCC and
    // N0DDD fall outside the numbers 1 to 127, "bad" lacks its fields, N0EEE's number is not
    // numeric and N0FFF has a field too many. A bad entry is passed over without ending the read,
    // so N0GGG at the end still gets in.
    restore(nc_args(5, "3|N0AAA,1,0|N0BBB,2,33|N0CCC,0,0|N0DDD,128,0|bad|N0EEE,x,1|N0FFF,3,7,9|N0GGG,4,255"));
    EXPECT_EQ(ns.edition, 4);
    ASSERT_EQ(ns.roster_count, 3);
    EXPECT_STREQ(ns.roster[0].callsign, "N0AAA");
    EXPECT_EQ(ns.roster[0].number, 1);
    EXPECT_STREQ(ns.roster[1].callsign, "N0BBB");
    EXPECT_EQ(ns.roster[1].flags, 33);
    EXPECT_STREQ(ns.roster[2].callsign, "N0GGG");
    // 255 & 0x3F = 63: flag bits above the low six are cut, but the row is kept.
    EXPECT_EQ(ns.roster[2].flags, 0x3F);
    struct Case {
        const char *text;
        uint8_t edition;
    };
    // The restored edition is one step past the stored one, so 15 wraps to 1. An empty text and an
    // edition that is not a number both end at 1.
    const Case editions[] = {{"15", 1}, {"14", 15}, {"", 1}, {"x|N0BBB,2,0", 1}};
    for (const Case &c : editions) {
        net_state_init(&ns);
        restore(nc_args(5, c.text));
        EXPECT_EQ(ns.edition, c.edition) << c.text;
    }
    // A member's stored roster is not taken.
    net_state_init(&ns);
    net_restore_args member = nc_args(5, "3|N0BBB,2,0");
    member.role = "member";
    restore(member);
    EXPECT_EQ(ns.roster_count, 1);
    // A member schedules no claim, so its term comes back as stored, not one lower.
    EXPECT_EQ(ns.term, 5);
    EXPECT_EQ(ns.claim_kind, 0);
}

TEST_F(NetState, PeriodsSnapToSteps) {
    struct Case {
        int stored;
        uint16_t period;
    };
    // Values from 150 to 600 go to the nearest multiple of 30, with the halfway point going up:
    // 164 falls back to 150, 165 goes on to 180. The range is checked before rounding, or 149
    // would become 150. 700, 0 and 149 leave the 240 set in the loop.
    const Case cases[] = {{164, 150}, {165, 180}, {600, 600}, {150, 150}, {599, 600}, {700, 240}, {0, 240}, {149, 240}};
    for (const Case &c : cases) {
        net_state_init(&ns);
        ASSERT_TRUE(net_name_pack("TEST", &ns.net_packed));  // the same net: nothing is dropped
        ns.period_s = 240;
        net_restore_args a = nc_args();
        a.role = "member";
        a.period_s = c.stored;
        restore(a);
        EXPECT_EQ(ns.period_s, c.period) << c.stored;
    }
}

TEST_F(NetState, RolesNumbersAndStandingJoins) {
    // A provisional number outside a seat role starts a rejoin.
    net_restore_args a = nc_args();
    a.role = "member";
    a.provisional = true;
    restore(a);
    EXPECT_TRUE(ns.own_number_provisional);
    EXPECT_TRUE(ns.rejoin_with_number);
    ASSERT_NE(ns.rejoin_reason, nullptr);
    EXPECT_STREQ(ns.rejoin_reason, "restart");

    net_state_init(&ns);
    // The provisional mark is still set in the arguments, so it is the role that prevents the
    // rejoin here.
    a.role = "net_choice";
    restore(a);
    EXPECT_TRUE(ns.delegate_role && ns.net_choice_restored);
    EXPECT_FALSE(ns.rejoin_with_number);

    // Only a standing join: the name without a number, and the join kept.
    net_state_init(&ns);
    const net_restore_args join{.name = "TEST", .join_standing = true};
    restore(join);
    EXPECT_STREQ(ns.net_name, "TEST");
    EXPECT_EQ(ns.own_number, 0);
    EXPECT_EQ(ns.roster_count, 0);
    EXPECT_STREQ(ns.join_name, "TEST");
    EXPECT_TRUE(ns.join_standing);
    EXPECT_EQ(ns.join_packed, ns.net_packed);

    // A name that does not pack takes nothing but still logs.
    net_state_init(&ns);
    // The earlier restores logged net_restored lines too; without clearing them the count below
    // would not be 1.
    log_events_clear();
    const net_restore_args bad{.name = "CQCQCQ", .number = 3, .join_standing = true};
    restore(bad);
    EXPECT_EQ(ns.net_packed, 0u);
    EXPECT_EQ(ns.own_number, 0);
    EXPECT_FALSE(ns.join_standing);
    EXPECT_EQ(log_events_named("net_restored").size(), 1u);
}

TEST_F(NetState, LeftRecordNamingTheNetClearsTheNumber) {
    net_restore_args a = nc_args();
    a.role = "member";
    restore(a);
    // Set to show that a left record for the current net ends a pending leave along with the
    // number. The record's text is the name, the time in seconds and the acknowledged flag.
    ns.leave_wanted = 1;
    net_left_restore(&ns, "TEST|1700000000|1");
    EXPECT_EQ(ns.own_number, 0);
    EXPECT_EQ(ns.leave_wanted, 0);
    EXPECT_STREQ(ns.left_name, "TEST");
    EXPECT_EQ(ns.left_time_s, 1700000000);
    EXPECT_TRUE(ns.left_acked);

    struct Case {
        const char *text;
        bool taken;
    };
    // The first text is whole. The others have no name, a name that is too long or does not pack,
    // a time that is not a number, or missing fields, and leave left_packed at 0.
    const Case cases[] = {{"OTHER|5|0", true},      {"|5|0", false},        {"TOOLONGNAME|5|0", false},
                          {"CQCQCQ|5|0", false},    {"OTHER|x|0", false},   {"OTHER|5", false},
                          {"OTHER", false},         {"", false}};
    for (const Case &c : cases) {
        net_state_init(&ns);
        restore(a);
        net_left_restore(&ns, c.text);
        EXPECT_EQ(ns.left_packed != 0, c.taken) << c.text;
        EXPECT_EQ(ns.own_number, 1) << c.text;  // another net's left record leaves the number
    }
    // The net control keeps its number whatever the left record says.
    net_state_init(&ns);
    restore(nc_args());
    // This record names the net itself, as at the top of the test, so holding the seat is what
    // saves the number.
    ns.seat_standing = NET_SEAT_HOLDING;
    net_left_restore(&ns, "TEST|5|0");
    EXPECT_EQ(ns.own_number, 1);
}

TEST_F(NetState, OrdersAreKeptOnlyWhenTheStoredMailStillMatches) {
    payload_mail_record m{};
    m.version = 2;
    m.body = reinterpret_cast<const uint8_t *>("orders body");
    m.body_len = 11;
    const std::string payload = "stored orders payload";
    const int64_t id = station_manager_mail_insert(sm, &m, "N0OWN", kOwn, 1,
                                                   reinterpret_cast<const uint8_t *>(payload.data()), payload.size(),
                                                   1000, 3, nullptr, -1, nullptr);
    ASSERT_GT(id, 0);
    // The tag ties the orders to the payload bytes stored with the mail, not to its body text: a
    // crc16 over the payload, folded to one byte that is not 0.
    const unsigned tag = net_crc_fold(crc16(payload.data(), payload.size()));
    struct Case {
        std::string text;
        bool kept;
    };
    // The fields are tag, mail id, sender and subject. tag ^ 1 differs in one bit and cannot
    // match, id + 5 names no mail since one was inserted, a 0 is refused as tag or as id, and a
    // right tag and id do not help when the sender is empty.
    const Case cases[] = {
        {std::to_string(tag) + "|" + std::to_string(id) + "|N0OWN|Weekly net", true},
        {std::to_string(tag ^ 1) + "|" + std::to_string(id) + "|N0OWN|Weekly net", false},
        {std::to_string(tag) + "|" + std::to_string(id + 5) + "|N0OWN|Weekly net", false},
        {std::to_string(tag) + "|0|N0OWN|x", false},
        {"0|" + std::to_string(id) + "|N0OWN|x", false},
        {std::to_string(tag) + "|" + std::to_string(id) + "|", false},
        {"garbage", false},
    };
    for (const Case &c : cases) {
        net_state_init(&ns);
        net_restore_args a = nc_args();
        a.orders_text = c.text.c_str();
        restore(a);
        EXPECT_EQ(ns.orders_tag != 0, c.kept) << c.text;
        if (c.kept) {
            EXPECT_EQ(ns.orders_mail_id, id);
            EXPECT_STREQ(ns.orders_from, "N0OWN");
            EXPECT_STREQ(ns.orders_subject, "Weekly net");
        }
    }
}

// A net control's record with a full roster, orders, left record and flags.
void fill_full(net_state *ns) {
    uint64_t packed = 0;
    net_name_pack("BIGNET", &packed);
    net_set_name(ns, packed);
    ns->seat_standing = NET_SEAT_HOLDING;
    ns->term = 9;
    ns->own_number = 1;
    ns->edition = 6;
    ns->period_s = 270;
    ns->safety_critical = 1;
    ns->delegated = 1;
    std::strcpy(ns->owner, "N0OWN");
    // The own callsign comes first, as number 1, to agree with own_number. i % 64 takes the flags
    // through every value of the low six bits, including bits that are not stored.
    for (int i = 0; i < NET_ROSTER_MAX; i++) {
        char cs[16];
        if (i == 0) {
            std::snprintf(cs, sizeof cs, "%s", kOwn);
        } else {
            // The zero padding keeps these callsigns at eight characters, so the stored roster
            // text gets long.
            std::snprintf(cs, sizeof cs, "KC%04dXY", i);
        }
        net_roster_put(ns, cs, uint8_t(i + 1), uint8_t(i % 64));
    }
    // The left net differs from BIGNET, so restoring this record does not touch the membership.
    std::strcpy(ns->left_name, "OLDNET");
    net_name_pack("OLDNET", &ns->left_packed);
    ns->left_time_s = 1700000123;
    ns->left_acked = 1;
}

TEST_F(NetState, PersistWritesTheTenSettingsInTheirForms) {
    fill_full(&ns);
    // With all bits set, the write shows what it cuts: 255 comes out as 221, so 34, the bits 0x02
    // and 0x20, is not stored. Row 2 has flags 2 and is written as 0 for the same reason.
    ns.roster[1].flags = 0xFF;
    ns.persist_due = 1;
    ASSERT_TRUE(net_persist(&ns, sm));
    EXPECT_FALSE(ns.persist_due);
    EXPECT_EQ(get("net_name"), "BIGNET");
    EXPECT_EQ(get("net_number"), "1");
    EXPECT_EQ(get("net_term"), "9");
    EXPECT_EQ(get("net_role"), "net_control");
    EXPECT_EQ(get("net_join_standing"), "");
    EXPECT_EQ(get("net_owner"), "N0OWN");
    // The period in seconds, followed by letters for the two marks fill_full sets, safety_critical
    // and delegated.
    EXPECT_EQ(get("net_period"), "270sd");
    EXPECT_EQ(get("net_orders"), "");
    const std::string roster = get("net_roster2");
    EXPECT_EQ(roster.rfind("6|N0AAA,1,0|KC0001XY,2,221|KC0002XY,3,0|", 0), 0u) << roster;
    // A row takes at most 17 characters with its bar, so 127 rows and the edition come to 2160 at
    // most.
    EXPECT_LE(roster.size(), 2560u);
    EXPECT_NE(roster.find("|KC0126XY,127,"), std::string::npos);
    EXPECT_EQ(get("net_left"), "OLDNET|1700000123|1");

    // A member: provisional number, delegate role text only on the seat, no roster.
    ns.seat_standing = NET_SEAT_NONE;
    ns.own_number_provisional = 1;
    ns.join_standing = 1;
    std::strcpy(ns.join_name, "BIGNET");
    ns.orders_tag = 7;
    ns.orders_mail_id = 42;
    std::strcpy(ns.orders_from, "N0OWN");
    std::strcpy(ns.orders_subject, std::string(60, 's').c_str());
    // persist_due is still clear from the first write: net_persist writes when called and does not
    // wait for the mark.
    ASSERT_TRUE(net_persist(&ns, sm));
    EXPECT_EQ(get("net_number"), "1p");
    EXPECT_EQ(get("net_role"), "member");
    // The record still holds its rows, but the setting has to be emptied, or the roster text
    // written while holding the seat would linger.
    EXPECT_EQ(get("net_roster2"), "");
    EXPECT_EQ(get("net_join_standing"), "BIGNET");
    EXPECT_EQ(get("net_orders"), "7|42|N0OWN|" + std::string(60, 's'));
    ns.seat_standing = NET_SEAT_HOLDING;
    ns.delegate_role = 1;
    ASSERT_TRUE(net_persist(&ns, sm));
    EXPECT_EQ(get("net_role"), "net_delegate");
    // delegate_role stays set, which shows that net_choice wins when both are on.
    ns.net_choice = 1;
    ASSERT_TRUE(net_persist(&ns, sm));
    EXPECT_EQ(get("net_role"), "net_choice");
    EXPECT_FALSE(net_persist(&ns, nullptr));
}

TEST_F(NetState, PersistThenRestoreThroughTheFileGivesTheSameRecord) {
    fill_full(&ns);
    ASSERT_TRUE(net_persist(&ns, sm));
    // Closing and reopening puts the file between the two records, so nothing the first manager
    // held in memory can answer the reads.
    station_manager_destroy(sm);
    sm = station_manager_create(db.c_str(), 3600);
    ASSERT_NE(sm, nullptr);

    net_state back;
    net_state_init(&back);
    ASSERT_TRUE(net_restore_from_settings(&back, sm, kOwn, 5000));
    EXPECT_STREQ(back.net_name, "BIGNET");
    EXPECT_EQ(back.net_packed, ns.net_packed);
    EXPECT_EQ(back.own_number, 1);
    EXPECT_EQ(back.term, 8);  // one back: the restore claim takes the stored term again
    EXPECT_EQ(back.edition, net_edition_raise(6));
    EXPECT_EQ(back.period_s, 270);
    EXPECT_EQ(back.cycle_period_s, 270u);
    EXPECT_TRUE(back.safety_critical && back.delegated);
    EXPECT_STREQ(back.owner, "N0OWN");
    ASSERT_EQ(back.roster_count, NET_ROSTER_MAX);
    for (int i = 0; i < NET_ROSTER_MAX; i++) {
        EXPECT_STREQ(back.roster[i].callsign, ns.roster[i].callsign) << i;
        EXPECT_EQ(back.roster[i].number, ns.roster[i].number) << i;
        // Two masks meet here: writing drops 0x22 and reading keeps 0x3F, which leaves 0x1D.
        EXPECT_EQ(back.roster[i].flags, ns.roster[i].flags & 0x1D) << i;
    }
    EXPECT_STREQ(back.left_name, "OLDNET");
    EXPECT_EQ(back.left_time_s, 1700000123);
    EXPECT_TRUE(back.left_acked);

    // Nothing stored: nothing restored, the record stays empty.
    station_manager_setting_set(sm, "net_name", "");
    station_manager_setting_set(sm, "net_left", "");
    net_state empty;
    net_state_init(&empty);
    // The other eight settings are still in the file, so an empty net_name and net_left are enough
    // for nothing to be restored.
    EXPECT_FALSE(net_restore_from_settings(&empty, sm, kOwn, 5000));
    EXPECT_EQ(empty.net_packed, 0u);
    EXPECT_EQ(empty.left_packed, 0u);
}

TEST_F(NetState, DropAndForget) {
    fill_full(&ns);
    ns.join_packed = ns.net_packed;
    std::strcpy(ns.join_name, "BIGNET");
    ns.cycle_period_s = 270;
    // A drop takes the roster, the own number and the period, and marks the record for writing.
    // The term, the running cycle and the join and left records stay.
    net_drop(&ns, false);
    EXPECT_EQ(ns.roster_count, 0);
    EXPECT_EQ(ns.own_number, 0);
    EXPECT_EQ(ns.period_s, 0);
    EXPECT_EQ(ns.seat_standing, NET_SEAT_HOLDING);  // the seat is the seat machine's
    EXPECT_EQ(ns.term, 9);
    EXPECT_EQ(ns.cycle_period_s, 270u);
    EXPECT_NE(ns.join_packed, 0u);
    EXPECT_NE(ns.left_packed, 0u);
    EXPECT_TRUE(ns.persist_due);
    // A forget goes further and clears the name, the cycle and a join that is not standing. The
    // log line needs the name from before the clearing.
    net_forget(&ns, "closed");
    EXPECT_EQ(ns.net_packed, 0u);
    EXPECT_STREQ(ns.net_name, "");
    EXPECT_EQ(ns.cycle_period_s, 0u);
    EXPECT_EQ(ns.join_packed, 0u);
    const auto lines = log_events_named("net_forgotten");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_text(lines[0], "net"), "BIGNET");
    EXPECT_EQ(log_event_text(lines[0], "why"), "closed");
    // A standing join survives a forget.
    ns.join_standing = 1;
    ns.join_packed = 7;
    // The difference from the first forget is join_standing: without it join_packed was cleared
    // there.
    net_forget(&ns, "left");
    EXPECT_EQ(ns.join_packed, 7u);
}

TEST_F(NetState, MembershipResetAndLeftNote) {
    fill_full(&ns);
    ns.seat_standing = NET_SEAT_NONE;
    ns.own_number_provisional = 1;
    ns.asked_number = 9;
    ns.roll_hold_until = 99;
    // With true, the own number and its provisional mark outlive the reset; with false they go as
    // well. The roster, edition, asked number and roll hold are cleared even with true.
    net_reset_membership(&ns, true);
    EXPECT_EQ(ns.roster_count, 0);
    EXPECT_EQ(ns.edition, 0);
    EXPECT_EQ(ns.asked_number, 0);
    EXPECT_EQ(ns.roll_hold_until, 0u);
    EXPECT_EQ(ns.own_number, 1);
    EXPECT_TRUE(ns.own_number_provisional);
    net_reset_membership(&ns, false);
    EXPECT_EQ(ns.own_number, 0);
    EXPECT_FALSE(ns.own_number_provisional);

    // Leaving BIGNET after OLDNET: the acknowledgement of the older leave does not carry over.
    ns.persist_due = 0;
    // The net's name survived both resets, and the note takes it from there. The record has room
    // for one left net, so OLDNET is replaced.
    net_left_note(&ns, 1700000500);
    EXPECT_STREQ(ns.left_name, "BIGNET");
    EXPECT_EQ(ns.left_packed, ns.net_packed);
    EXPECT_EQ(ns.left_time_s, 1700000500);
    EXPECT_FALSE(ns.left_acked);
    EXPECT_TRUE(ns.persist_due);
    ns.left_acked = 1;
    net_left_note(&ns, 1700000600);  // the same net again keeps its acknowledgement
    EXPECT_TRUE(ns.left_acked);
}

}  // namespace

}  // namespace net_state_test
