/*
 * Exercises the lists an operator keeps: friends, beacons, logged contacts and map objects. The
 * lists are stored under an owner callsign, N0ME in these tests, and are changed by replacing a
 * whole list or by single inserts and deletes. Results are read back through the list functions,
 * with raw SQL for what those do not show, such as stored positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/stationdb/operator_lists.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class OperatorListsTest : public StationDbTest {
protected:
    friend_entry fr(const char *cs, const char *note = "", int level = 1) {
        friend_entry f{};
        std::strcpy(f.callsign, cs);
        std::strcpy(f.note, note);
        f.alert_level = level;
        return f;
    }
    // Leaving the id at 0 asks the manager to assign one. The updated time matters only to
    // listings that ask for changes after a given time.
    qso_entry qso(int64_t id, int64_t ms, int64_t updated = 0) {
        qso_entry q{};
        q.qso_id = id;
        q.qso_ms = ms;
        q.updated_ms = updated;
        std::strcpy(q.callsign, "K1ABC");
        return q;
    }
};

// A stored position is the entry's index in the array passed in, so skipping the blank at index 1
// leaves W2XYZ at 2. An upsert of a known callsign changes the note and keeps the place; a new one
// goes after the highest position, here 3.
TEST_F(OperatorListsTest, FriendsReplaceSkipsEmptyCallsignsAndKeepsPositions) {
    friend_entry three[] = {fr("K1ABC"), fr(""), fr("W2XYZ")};
    ASSERT_TRUE(station_manager_friends_replace(sm, "N0ME", three, 3));
    EXPECT_EQ(raw->scalar("SELECT seq FROM friends WHERE callsign='W2XYZ'"), 2);
    friend_entry out[8];
    ASSERT_EQ(station_manager_friends_list(sm, "N0ME", out, 8), 2);
    EXPECT_STREQ(out[1].callsign, "W2XYZ");

    friend_entry renote = fr("K1ABC", "club");
    station_manager_friend_upsert(sm, "N0ME", &renote);
    friend_entry added = fr("N3NEW");
    station_manager_friend_upsert(sm, "N0ME", &added);
    ASSERT_EQ(station_manager_friends_list(sm, "N0ME", out, 8), 3);
    EXPECT_STREQ(out[0].note, "club");
    EXPECT_STREQ(out[2].callsign, "N3NEW");
    EXPECT_EQ(raw->scalar("SELECT seq FROM friends WHERE callsign='N3NEW'"), 3);
    EXPECT_EQ(station_manager_friends_list(sm, "OTHER", out, 8), 0) << "lists are per owner";
    EXPECT_EQ(station_manager_friend_delete(sm, "N0ME", "K1ABC"), 1);
    // An empty callsign deletes nothing, and below an empty owner is refused outright.
    EXPECT_EQ(station_manager_friend_delete(sm, "N0ME", ""), 0);
    EXPECT_FALSE(station_manager_friends_replace(sm, "", three, 3));
}

TEST_F(OperatorListsTest, FailedReplaceKeepsTheOldList) {
    friend_entry one[] = {fr("K1ABC")};
    ASSERT_TRUE(station_manager_friends_replace(sm, "N0ME", one, 1));
    // The trigger lets N3NEW in but aborts on W2BAD. Finding only K1ABC afterwards shows that the
    // removal of the old list and the new inserts stand or fall together.
    ASSERT_TRUE(
        raw->exec("CREATE TRIGGER no_w BEFORE INSERT ON friends WHEN NEW.callsign='W2BAD' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    friend_entry two[] = {fr("N3NEW"), fr("W2BAD")};
    EXPECT_FALSE(station_manager_friends_replace(sm, "N0ME", two, 2));
    friend_entry out[4];
    ASSERT_EQ(station_manager_friends_list(sm, "N0ME", out, 4), 1);
    EXPECT_STREQ(out[0].callsign, "K1ABC");
}

// Position -1 appends and returns the position used, counting from 0. Writing to 3 leaves 2
// unused, so the list has three entries and position 3 is found at index 2.
TEST_F(OperatorListsTest, BeaconsAppendAndReplaceByPosition) {
    beacon_entry b{};
    std::strcpy(b.label, "first");
    EXPECT_EQ(station_manager_beacon_upsert(sm, "N0ME", -1, &b), 0);
    std::strcpy(b.label, "second");
    EXPECT_EQ(station_manager_beacon_upsert(sm, "N0ME", -1, &b), 1);
    std::strcpy(b.label, "at three");
    EXPECT_EQ(station_manager_beacon_upsert(sm, "N0ME", 3, &b), 3);
    std::strcpy(b.label, "again three");
    EXPECT_EQ(station_manager_beacon_upsert(sm, "N0ME", 3, &b), 3);
    beacon_entry out[8];
    ASSERT_EQ(station_manager_beacons_list(sm, "N0ME", out, 8), 3);
    EXPECT_STREQ(out[2].label, "again three");
    EXPECT_EQ(station_manager_beacon_delete(sm, "N0ME", 1), 1);
    EXPECT_EQ(station_manager_beacon_upsert(sm, "", -1, &b), -1);
}

TEST_F(OperatorListsTest, QsoIdsAndPages) {
    // Id 0 is replaced by the next free id, so storing the same entry twice gives 1 and 2. A given
    // id is kept, and storing it again overwrites the row.
    qso_entry q = qso(0, 100);
    EXPECT_EQ(station_manager_qso_upsert(sm, "N0ME", &q), 1);
    EXPECT_EQ(station_manager_qso_upsert(sm, "N0ME", &q), 2);
    q = qso(7, 200);
    EXPECT_EQ(station_manager_qso_upsert(sm, "N0ME", &q), 7);
    std::strcpy(q.comment, "replaced");
    EXPECT_EQ(station_manager_qso_upsert(sm, "N0ME", &q), 7);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM qso_log WHERE qso_id=7"), 1);

    std::vector<qso_entry> log;
    // Contact times rise with the id. Entries 1 to 20 were updated at 10 and entries 21 to 25 at
    // 500, so a cutoff of 100 separates the last five.
    for (int i = 1; i <= 25; ++i) log.push_back(qso(i, 1000 + i, i <= 20 ? 10 : 500));
    log.push_back(qso(26, 1025, 10));  // same time as entry 25: higher id first
    ASSERT_TRUE(station_manager_qsos_replace(sm, "N0ME", log.data(), (int)log.size()));
    qso_entry out[20];
    int total = 0;
    // The numbers are the updated-after time, the page size and the offset. Newest first the ids
    // run 26, 25, 24 and down, so skipping ten starts at 16 and the page ends at 7. The total
    // counts all matches, not just the page.
    ASSERT_EQ(station_manager_qsos_list(sm, "N0ME", 0, 10, 10, out, 20, &total), 10);
    EXPECT_EQ(total, 26);
    EXPECT_EQ(out[0].qso_id, 16);
    EXPECT_EQ(out[9].qso_id, 7);
    ASSERT_EQ(station_manager_qsos_list(sm, "N0ME", 0, 2, 0, out, 20, &total), 2);
    EXPECT_EQ(out[0].qso_id, 26);
    EXPECT_EQ(out[1].qso_id, 25);
    // Page size 0 sets no limit here, and the total follows the same updated-after filter.
    ASSERT_EQ(station_manager_qsos_list(sm, "N0ME", 100, 0, 0, out, 20, &total), 5)
        << "changed after the last sync";
    EXPECT_EQ(total, 5);
    EXPECT_EQ(station_manager_qso_delete(sm, "N0ME", 25), 1);
}

// Objects are listed by id and not in the order given, so 3 comes before 9. Replacing with a null
// array and a count of 0 empties the list.
TEST_F(OperatorListsTest, MapObjectsReplaceAndList) {
    map_object_entry m[2] = {};
    m[0].obj_id = 9;
    m[1].obj_id = 3;
    std::strcpy(m[1].label, "tower");
    m[1].radius_m = 12.5;
    ASSERT_TRUE(station_manager_map_objects_replace(sm, "N0ME", m, 2));
    map_object_entry out[4];
    ASSERT_EQ(station_manager_map_objects_list(sm, "N0ME", out, 4), 2);
    EXPECT_EQ(out[0].obj_id, 3);
    EXPECT_STREQ(out[0].label, "tower");
    EXPECT_DOUBLE_EQ(out[0].radius_m, 12.5);
    ASSERT_TRUE(station_manager_map_objects_replace(sm, "N0ME", nullptr, 0));
    EXPECT_EQ(station_manager_map_objects_list(sm, "N0ME", out, 4), 0);
}

}  // namespace
