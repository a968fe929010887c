/*
 * Tests the station database's APRS reports, map overlays and notes through station_manager calls,
 * with raw SQL to inspect or adjust stored rows. Overlay tests build a record with object(), pass
 * it to station_manager_overlay_apply and look at the result through placed() or the list call.
 * Apply takes the current time as an argument, so a test can move the clock by many minutes
 * without waiting. It returns 1 when the record is stored, 0 when it is ignored and -1 when it is
 * refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/arena.h"
#include "common/platform.h"
#include "daemon/stationdb/overlays.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class OverlaysTest : public StationDbTest {
protected:
    // Goes through the real conversion, so the point cap and the symbol replacement have already
    // happened in the record returned, before any apply. The same time goes into the conversion
    // and into placed_ms.
    overlay_record object(uint32_t id, int64_t placed_ms, int points = 0) {
        overlay_object w{};
        w.obj_id = id;
        w.shape = points ? 1 : 0;
        w.lat = 51.5;
        w.lon = -0.1;
        w.symbol = '\x07';
        std::strcpy(w.label, "camp");
        w.npts = points;
        // Fills every slot whatever npts says. Point i is (i, -i), so a read-back shows which
        // point it came from: the last of 23 must be (22, -22).
        for (int i = 0; i < OVERLAY_MAX_PTS; ++i) {
            w.pts[i].lat = i;
            w.pts[i].lon = -i;
        }
        overlay_record o;
        station_manager_overlay_from_record(&w, "K1ABC", "W5REL", placed_ms, &o);
        o.placed_ms = placed_ms;
        return o;
    }
    // Expects a stored row, and a tombstone counts as one; only the deleted flag tells them apart.
    int64_t placed(uint32_t id, bool *deleted = nullptr) {
        int64_t t = -1;
        EXPECT_TRUE(station_manager_overlay_placed(sm, "K1ABC", id, &t, deleted));
        return t;
    }
};

TEST_F(OverlaysTest, AprsTrackNewestFirst) {
    ASSERT_GT(station_manager_aprs_record(sm, "K1ABC-9", 1, 2, "/>", 90, 50, "car", "2m", 0, 100), 0);
    ASSERT_GT(station_manager_aprs_record(sm, "K1ABC-9", 3, 4, "/>", 91, 51, "car", "2m", 144390000, 200), 0);
    EXPECT_EQ(station_manager_aprs_record(sm, nullptr, 3, 4, "", 0, 0, "", "", 0, 0), -1);
    // The first report's dial frequency of 0 is stored as NULL and the second keeps 144390000. The
    // call without a callsign would make this 2 if it stored a row.
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM aprs WHERE dial_hz IS NULL"), 1);
    aprs_report r[4];
    ASSERT_EQ(station_manager_aprs_track(sm, "K1ABC-9", r, 4), 2);
    EXPECT_EQ(r[0].ts, 200);
    EXPECT_DOUBLE_EQ(r[0].lat, 3);
    EXPECT_EQ(station_manager_aprs_track(sm, "K1ABC-9", r, 0), 0);
}

TEST_F(OverlaysTest, NewerPlacementWinsAndOlderIsIgnored) {
    int64_t now = platform_wall_ms();
    overlay_record first = object(1, now - 5000);
    EXPECT_EQ(station_manager_overlay_apply(sm, &first, false, now), 1);
    overlay_record older = object(1, now - 9000), newer = object(1, now - 1000);
    EXPECT_EQ(station_manager_overlay_apply(sm, &older, false, now), 0);
    EXPECT_EQ(station_manager_overlay_apply(sm, &first, false, now), 0) << "the same placement again";
    EXPECT_EQ(placed(1), now - 5000);
    EXPECT_EQ(station_manager_overlay_apply(sm, &newer, false, now), 1);
    EXPECT_EQ(placed(1), now - 1000);
    // A stored time in the future does not block.
    overlay_record future = object(2, now + 60000), present = object(2, now);
    // If a future time did block, a sender whose clock runs a minute fast would shut out updates
    // until real time caught up.
    ASSERT_EQ(station_manager_overlay_apply(sm, &future, false, now), 1);
    EXPECT_EQ(station_manager_overlay_apply(sm, &present, false, now), 1);
    overlay_record empty_origin = object(3, now);
    empty_origin.origin_cs[0] = '\0';
    EXPECT_EQ(station_manager_overlay_apply(sm, &empty_origin, false, now), -1);
}

TEST_F(OverlaysTest, TombstonesBlockOlderCopiesFor1024Seconds) {
    int64_t now = platform_wall_ms();
    // The copy was placed 1000 ms before the deletion, so it is a late arrival of the deleted
    // object and must not bring it back.
    overlay_record del = object(1, now - 1000), copy = object(1, now - 2000);
    ASSERT_EQ(station_manager_overlay_apply(sm, &del, true, now), 1);
    bool deleted = false;
    placed(1, &deleted);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(station_manager_overlay_apply(sm, &copy, false, now), 0);
    overlay_record list[4];
    EXPECT_EQ(station_manager_overlay_list(sm, list, 4), 0) << "tombstones are not listed";
    // 1024 s later the tombstone blocks nothing.
    int64_t later = now + 1024000;
    // The copy is unchanged and only the clock argument has moved, so the tombstone's age is what
    // lets it in.
    EXPECT_EQ(station_manager_overlay_apply(sm, &copy, false, later), 1);
    EXPECT_EQ(station_manager_overlay_list(sm, list, 4), 1);

    // Old tombstones are purged at the next deletion.
    overlay_record d2 = object(5, now - 2000000);
    // Applied with the clock 2000 s back, so this tombstone is past its 1024 s when the deletion
    // of object 6 runs at now.
    ASSERT_EQ(station_manager_overlay_apply(sm, &d2, true, now - 2000000), 1);
    overlay_record d3 = object(6, now);
    ASSERT_EQ(station_manager_overlay_apply(sm, &d3, true, now), 1);
    int64_t t;
    EXPECT_FALSE(station_manager_overlay_placed(sm, "K1ABC", 5, &t, nullptr));
}

TEST_F(OverlaysTest, PointsAreCappedAndReadBack) {
    int64_t now = platform_wall_ms();
    overlay_record o = object(9, now, 30);
    EXPECT_EQ(o.point_count, 23);
    EXPECT_STREQ(o.symbol, "*") << "an unprintable symbol";
    o.has_tick = true;
    o.tick = 77;
    ASSERT_EQ(station_manager_overlay_apply(sm, &o, false, now), 1);
    overlay_record list[2];
    ASSERT_EQ(station_manager_overlay_list(sm, list, 2), 1);
    EXPECT_EQ(list[0].point_count, 23);
    EXPECT_DOUBLE_EQ(list[0].points[22][0], 22);
    EXPECT_DOUBLE_EQ(list[0].points[22][1], -22);
    EXPECT_STREQ(list[0].via, "W5REL");
    EXPECT_EQ(list[0].tick, 77);
    // The list leaves placed_ms at 0 although the record was applied with now; the placement time
    // comes from station_manager_overlay_placed.
    EXPECT_EQ(list[0].placed_ms, 0);
}

TEST_F(OverlaysTest, JsonFieldsEscapeAndLeavePointsOffTombstones) {
    overlay_record o = object(4, 1234, 2);
    std::strcpy(o.label, "a\"b\x01");
    o.color = 13;
    char buf[1024];
    ASSERT_GT(station_manager_overlay_json_fields(&o, false, buf, sizeof buf), 0);
    std::string j = buf;
    // rfind with position 0 can match only at the start, which also shows that the output is bare
    // fields with no opening brace.
    EXPECT_EQ(j.rfind("\"origin\":\"K1ABC\",\"obj_id\":4,\"shape\":1,\"lat\":51.500000,\"lon\":-0.100000,"
                      "\"label\":\"a\\\"b\\u0001\",",
                      0),
              0u)
        << j;
    // Colour 13 is written as 5, the value of its low three bits (13 = 8 + 5).
    EXPECT_NE(j.find("\"color\":5,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"heard_ms\":1234,\"pts\":[[0.000000,0.000000],[1.000000,-1.000000]]"),
              std::string::npos)
        << j;
    ASSERT_GT(station_manager_overlay_json_fields(&o, true, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).find("pts"), std::string::npos);
    EXPECT_NE(std::string(buf).find("\"tombstone\":1"), std::string::npos);
    EXPECT_EQ(station_manager_overlay_json_fields(&o, false, buf, 40), -1);
}

TEST_F(OverlaysTest, NotesKeepCreatedAndRenewUpdated) {
    arena *a = arena_create(0);
    int64_t id = station_manager_note_add(sm, NOTE_STATION, "K1ABC", "first");
    ASSERT_GT(id, 0);
    // Moves both times far into the past, so the update's new time differs from the creation time
    // without a sleep.
    ASSERT_TRUE(raw->exec("UPDATE notes SET created_ms=5, updated_ms=5"));
    ASSERT_TRUE(station_manager_note_update(sm, id, "second"));
    note_record r;
    ASSERT_EQ(station_manager_note_get(sm, id, a, &r), 1);
    EXPECT_EQ(r.created_ms, 5);
    EXPECT_GT(r.updated_ms, 5);
    EXPECT_STREQ(r.body, "second");
    station_manager_note_add(sm, NOTE_STATION, "K1ABC", "third");
    station_manager_note_add(sm, NOTE_APRS, "K1ABC", "aprs");
    note_record list[4];
    // The APRS note has the same target but another kind, so only "second" and "third" match, the
    // later one first.
    ASSERT_EQ(station_manager_notes_for_target(sm, NOTE_STATION, "K1ABC", a, list, 4), 2);
    EXPECT_STREQ(list[0].body, "third");
    EXPECT_TRUE(station_manager_note_delete(sm, id));
    EXPECT_FALSE(station_manager_note_delete(sm, id));
    EXPECT_EQ(station_manager_note_get(sm, id, a, &r), 0);
    arena_destroy(a);
}

}  // namespace
