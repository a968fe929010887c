// The map objects model and its on-air rules: adding, undo within its time, expiry, the station's
// saved text and loading it back through the registered answer, the signature that tells a
// change since a send, the size hint of a send and the addressee check.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/models/outbox_model.h"
#include "client/core/zevra_proto.h"
#include "common/payloads/payload_overlay.h"
#include "common/platform.h"
#include "common/text.h"
#include "tests/client/models/model_fixture.h"

namespace {

// This clock is shared by the tests here and is not put back between them: a test that moves it on
// leaves it there for the next. Only differences between two readings mean anything.
int64_t g_frame_ms = 1000000;
int64_t frame_clock() { return g_frame_ms; }

class MapObjects : public ModelTest {
protected:
    cs_map_objects *m = nullptr;
    // The base must run first, because it provides cs, from which m is taken. The undo copy lives
    // outside the model, as the calls that forget and peek at it take no table, so one left by an
    // earlier test has to be dropped here.
    void SetUp() override {
        ModelTest::SetUp();
        zevra_link_set_clock(frame_clock);
        map_objects_undo_forget();
        m = cs->map_objects;
    }
    // The clock is a setting outside the fixture, so it is handed back before the base takes the
    // client down. Later tests then do not run on the frozen time.
    void TearDown() override {
        zevra_link_set_clock(nullptr);
        ModelTest::TearDown();
    }
    // Serializes the table and checks the length contract on the way: the answer must be below the
    // buffer size, so text and terminator both fit, and must equal the length up to the first zero
    // byte. A caller may therefore ignore the result and use it only for these checks.
    std::string save() {
        std::string buf(MAP_OBJECTS_TEXT_MAX, '\0');
        const size_t n = map_objects_serialize(m, buf.data(), buf.size());
        EXPECT_LT(n, buf.size());
        buf.resize(std::strlen(buf.c_str()));
        EXPECT_EQ(buf.size(), n);
        return buf;
    }
};

// An empty label is filled in from the id, so the first object becomes "Marker 1". It also becomes
// the selected one and sets unsaved.
TEST_F(MapObjects, AFirstObjectIsMarkerOneAndUndoHoldsForTwentySeconds) {
    ASSERT_EQ(map_objects_add(m, "N0AAA", 39.74, -75.55, ""), 0);
    const cs_map_object &o = m->objects[0];
    EXPECT_EQ(o.id, 1);
    EXPECT_STREQ(o.label, "Marker 1");
    EXPECT_EQ(o.color, 0);
    EXPECT_STREQ(o.symbol, "*");
    EXPECT_STREQ(o.owner, "N0AAA");
    EXPECT_EQ(m->selected, 0);
    EXPECT_TRUE(m->unsaved);

    struct Case {
        int64_t after_ms;
        bool restored;
    };
    // The cases share one table, so the refused one must come last. With the clock at 1000000 the
    // second delete is undone at 1020000, exactly 20000 ms later, which still counts. The third
    // delete happens at 1020000 and its undo at 1041000 is too late.
    const Case cases[] = {{.after_ms = 0, .restored = true},
                          {.after_ms = 20000, .restored = true},
                          {.after_ms = 21000, .restored = false}};
    for (const Case &k : cases) {
        ASSERT_EQ(m->count, 1);
        map_objects_delete_undoable(m, 0);
        EXPECT_EQ(m->count, 0);
        EXPECT_EQ(m->selected, -1);
        g_frame_ms += k.after_ms;
        EXPECT_EQ(map_objects_undo_delete(m), k.restored) << k.after_ms;
        // The copy is released either way: a second undo does nothing.
        EXPECT_FALSE(map_objects_undo_delete(m));
        EXPECT_EQ(map_objects_undo_peek(nullptr), nullptr);
        // After a refused undo the object is gone for good, so there is nothing left to compare
        // and the count after the loop must be 0.
        if (!k.restored) break;
        EXPECT_EQ(m->count, 1);
        EXPECT_EQ(m->selected, 0);
        EXPECT_EQ(m->objects[0].id, 1);
    }
    EXPECT_EQ(m->count, 0);
}

TEST_F(MapObjects, DeletingMovesTheLastIntoThePlaceAndExpiryWalksBackwards) {
    for (int i = 0; i < 3; i++) ASSERT_EQ(map_objects_add(m, "", 1.0 * i, 2.0, "x"), i);
    EXPECT_EQ(m->objects[2].color, 2);
    // Selects the last object, id 3 in slot 2. Deleting slot 0 moves it there, and the selection
    // has to follow the object instead of pointing past the end.
    m->selected = 2;
    map_objects_delete(m, 0);
    EXPECT_EQ(m->objects[0].id, 3);
    EXPECT_EQ(m->selected, 0);
    EXPECT_EQ(m->count, 2);
    // Slot 7 does not exist in a table of two, so the call must leave the table as it is.
    map_objects_delete(m, 7);
    EXPECT_EQ(m->count, 2);

    // Expired objects at both ends and one in the middle: every one goes, the live ones stay.
    m->count = 0;
    // The expiry tick takes no time argument, so the stamps are set around the wall clock, with an
    // hour of margin for the live one.
    const int64_t now = platform_wall_ms();
    // An expiry of 0 means the object never expires. Deleting slot 0 on a forward walk would pull
    // the last object, also expired, into a slot already passed, and it would survive. Going
    // backwards, a freed slot is refilled only from places already checked.
    const int64_t expiry[] = {now - 1, 0, now - 5, now + 3600000, now - 2};
    for (int64_t e : expiry) m->objects[map_objects_add(m, "", 0, 0, "")].expiry_ms = e;
    map_objects_tick_expiry(m);
    ASSERT_EQ(m->count, 2);
    for (int i = 0; i < m->count; i++) EXPECT_TRUE(m->objects[i].expiry_ms == 0 || m->objects[i].expiry_ms > now);
}

TEST_F(MapObjects, TheSavedTextIsTheStationsFormAndLoadsBack) {
    // The first point doubles as the object's own position, so the area and the vector below are
    // both expected at 39.5, -75.1.
    const double lats[] = {39.5, 39.6, 39.7};
    const double lons[] = {-75.1, -75.2, -75.3};
    // The quotes and the backslash would break the saved JSON. They are missing from the expected
    // text, while the spaces around the backslash both stay, hence the double space in "camp A
    // one".
    ASSERT_EQ(map_objects_add(m, "N0AAA", 39.74, -75.55, "camp \"A\" \\ one"), 0);
    // A null label is named after the shape and the id: shape 2 with id 2 gives "Area 2", shape 3
    // with id 3 gives "Vector 3".
    ASSERT_EQ(map_objects_add_shape(m, "", 2, lats, lons, 3, nullptr), 1);
    ASSERT_EQ(map_objects_add_shape(m, "", 3, lats, lons, 1, nullptr), 2);
    m->objects[2].brg = 45;
    m->objects[2].rng = 2.5;
    text_copy(m->objects[1].group, sizeof m->objects[1].group, "aid");
    const std::string text = save();
    // The creation times come from the running clock and cannot be known beforehand, so they are
    // read back and put into the expected text. The group, bearing and range were written straight
    // into the fields, which leaves updated_ms equal to created_ms.
    const int64_t t0 = m->objects[0].created_ms, t1 = m->objects[1].created_ms, t2 = m->objects[2].created_ms;
    // Optional members appear only where they apply: the marker has no shape, the area adds its
    // points and group, the vector its bearing and range. Coordinates carry six decimals, and
    // radius, bearing and range one. The exact order matters because the whole string is compared.
    const std::string want =
        "{\"v\":1,\"next_id\":4,\"objects\":["
        "{\"id\":1,\"kind\":0,\"lat\":39.740000,\"lon\":-75.550000,\"label\":\"camp A  one\",\"notes\":\"\","
        "\"owner\":\"N0AAA\",\"symbol\":\"*\",\"color\":0,\"created_ms\":" + std::to_string(t0) +
        ",\"updated_ms\":" + std::to_string(t0) + ",\"expiry_ms\":0,\"radius_m\":0.0},"
        "{\"id\":2,\"kind\":0,\"lat\":39.500000,\"lon\":-75.100000,\"label\":\"Area 2\",\"notes\":\"\",\"owner\":\"\","
        "\"symbol\":\"*\",\"color\":1,\"created_ms\":" + std::to_string(t1) + ",\"updated_ms\":" + std::to_string(t1) +
        ",\"expiry_ms\":0,\"radius_m\":0.0,\"shape\":2,\"pts\":[[39.500000,-75.100000],[39.600000,-75.200000],"
        "[39.700000,-75.300000]],\"group\":\"aid\"},"
        "{\"id\":3,\"kind\":0,\"lat\":39.500000,\"lon\":-75.100000,\"label\":\"Vector 3\",\"notes\":\"\",\"owner\":\"\","
        "\"symbol\":\"*\",\"color\":2,\"created_ms\":" + std::to_string(t2) + ",\"updated_ms\":" + std::to_string(t2) +
        ",\"expiry_ms\":0,\"radius_m\":0.0,\"shape\":3,\"brg\":45.0,\"rng\":2.5}]}";
    EXPECT_EQ(text, want);

    // Loaded back through the answer the documents hand over, once sent as a save leaves the
    // table: the same text again.
    m->unsaved = false;
    // Clearing unsaved and marking the table as saved is the state after a successful save.
    // Without it the answer would be merged with local changes instead of simply replacing the
    // table.
    map_objects_saved(m);
    m->selected = 1;
    answer("cs_map_objects_apply", text);
    EXPECT_EQ(m->count, 3);
    EXPECT_EQ(m->selected, 1);
    EXPECT_FALSE(m->unsaved);
    // Comparing the text again, not just the count, shows that shapes, points, group and times
    // survive the round trip.
    EXPECT_EQ(save(), want);

    // A buffer too small: the length needed is answered, never a shorter list that would replace
    // the station's whole set.
    std::string small(200, '\0');
    const size_t need = map_objects_serialize(m, small.data(), small.size());
    EXPECT_EQ(need, want.size());
    // The comparison stops at the first zero byte, so the rest of the 200 bytes does not matter.
    // What is left in the buffer is still valid JSON, with the right next_id and an empty list.
    EXPECT_EQ(small.c_str(), std::string("{\"v\":1,\"next_id\":4,\"objects\":[]}"));
    // Even the empty list needs 32 characters and a terminator, so 15 bytes cannot hold it. The
    // old "xx" must then be replaced by an empty string and not by half a JSON text.
    char tiny[15] = "xx";
    map_objects_serialize(m, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
}

// The station's copy of the given objects (id and label) with its id counter.
std::string station_text(const std::vector<std::pair<int64_t, std::string>> &objects, int64_t next_id) {
    // Labels go in unescaped, so they must contain no quote or backslash. Members such as kind,
    // owner and the times are left out, which the loader has to accept.
    std::string t = "{\"v\":1,\"next_id\":" + std::to_string(next_id) + ",\"objects\":[";
    for (size_t i = 0; i < objects.size(); i++)
        t += std::string(i ? "," : "") + "{\"id\":" + std::to_string(objects[i].first) +
             ",\"lat\":1,\"lon\":2,\"label\":\"" + objects[i].second + "\"}";
    return t + "]}";
}

// The objects as "id label" in id order.
std::vector<std::string> listing(const cs_map_objects *m) {
    // Slots are no measure of order, since a delete moves the last object into the gap. Sorting by
    // id makes the tables comparable, and an object held twice still shows up as two entries.
    std::vector<std::pair<int64_t, std::string>> v;
    for (int i = 0; i < m->count; i++) v.emplace_back(m->objects[i].id, m->objects[i].label);
    std::sort(v.begin(), v.end());
    std::vector<std::string> out;
    for (const auto &[id, label] : v) out.push_back(std::to_string(id) + " " + label);
    return out;
}

// Turns an id into its current slot, which the delete calls want, or -1 if no object has it.
int index_of(const cs_map_objects *m, int64_t id) {
    for (int i = 0; i < m->count; i++)
        if (m->objects[i].id == id) return i;
    return -1;
}

TEST_F(MapObjects, TheStationsCopyMergesWithWhatWasMadeHereMeanwhile) {
    const std::string first = station_text({{1, "Far"}, {2, "Camp"}}, 3);
    struct Case {
        const char *what;
        // A plain function pointer takes only lambdas without captures, so the station's first
        // copy is passed in as a parameter. Most cases apply it first, which gives both sides a
        // common starting point.
        void (*before)(cs_map_objects *t, const std::string &first);  // the local side before the read
        std::string arrives;
        std::vector<std::string> want;
        bool unsaved;
        // The expected selection is an id because merging may move objects to other slots.
        int64_t selected;  // id, 0 none
    };
    const Case cases[] = {
        {"drawn before the first read: renumbered after the station's, its label following",
         [](cs_map_objects *t, const std::string &) { map_objects_add(t, "", 5, 6, ""); }, first,
         {"1 Far", "2 Camp", "3 Marker 3"}, true, 3},
        {"a named line before the first read keeps its label",
         [](cs_map_objects *t, const std::string &) {
             // Road and the marker start as ids 1 and 2, which the station already uses. They move
             // to 3 and 4, so the automatic "Marker 2" becomes "Marker 4" while the given name
             // Road stays. An add selects the new object, so slot 0 is selected again to see the
             // selection follow Road to id 3.
             const double la[] = {1, 2}, lo[] = {3, 4};
             map_objects_add_shape(t, "", 1, la, lo, 2, "Road");
             map_objects_add(t, "", 5, 6, "");
             t->selected = 0;
         },
         first, {"1 Far", "2 Camp", "3 Road", "4 Marker 4"}, true, 3},
        {"nothing changed here: the station's copy replaces the table",
         [](cs_map_objects *t, const std::string &f) { map_objects_apply(t, f.c_str()); },
         station_text({{2, "Camp"}, {3, "Other"}}, 4), {"2 Camp", "3 Other"}, false, 0},
        {"the same object on both sides: the local edit stays, once",
         [](cs_map_objects *t, const std::string &f) {
             // The label is written directly, so the touch must follow to record it as a local
             // edit. The arriving copy still says "Camp" for id 2, and the touched version wins.
             map_objects_apply(t, f.c_str());
             std::snprintf(t->objects[1].label, sizeof t->objects[1].label, "Camp moved");
             map_objects_touch(t, 1);
             t->selected = 1;
         },
         first, {"1 Far", "2 Camp moved"}, true, 2},
        {"deleted here: it stays deleted",
         [](cs_map_objects *t, const std::string &f) {
             // The arriving copy still lists id 1, so the table has to remember the deletion to
             // keep it out. The result stays unsaved because the station has yet to learn of it.
             map_objects_apply(t, f.c_str());
             map_objects_delete(t, index_of(t, 1));
         },
         first, {"2 Camp"}, true, 0},
        {"deleted here and brought back by undo: there once",
         [](cs_map_objects *t, const std::string &f) {
             // Undo has to take back the remembered deletion as well as restore the object.
             // Otherwise id 1 would be dropped on arrival, or appear twice.
             map_objects_apply(t, f.c_str());
             map_objects_delete_undoable(t, index_of(t, 1));
             map_objects_undo_delete(t);
         },
         first, {"1 Far", "2 Camp"}, true, 1},
        {"made here while another client made one with the same id: both kept",
         [](cs_map_objects *t, const std::string &f) {
             // The new marker gets id 3 here, and so did "Other" at the station. The station's
             // object keeps the number, and the local one moves to 4 along with its automatic
             // label.
             map_objects_apply(t, f.c_str());
             map_objects_add(t, "", 5, 6, "");
         },
         station_text({{1, "Far"}, {2, "Camp"}, {3, "Other"}}, 4), {"1 Far", "2 Camp", "3 Other", "4 Marker 4"},
         true, 4},
        {"deleted by another client while something was made here: gone, the new one kept",
         [](cs_map_objects *t, const std::string &f) {
             // Far came from the station and was not touched here, so its absence from the new
             // copy means it was deleted there. Hut was made here and keeps id 3, which is free.
             map_objects_apply(t, f.c_str());
             map_objects_add(t, "", 5, 6, "Hut");
         },
         station_text({{2, "Camp"}}, 3), {"2 Camp", "3 Hut"}, true, 3},
        {"saved, then read back: nothing doubled",
         [](cs_map_objects *t, const std::string &f) {
             // Once saved, id 3 is known to the station, so the arriving "Marker 3" is the same
             // object and not one made by another client with the same number.
             map_objects_apply(t, f.c_str());
             map_objects_add(t, "", 5, 6, "");
             t->unsaved = false;
             map_objects_saved(t);
         },
         station_text({{1, "Far"}, {2, "Camp"}, {3, "Marker 3"}}, 4), {"1 Far", "2 Camp", "3 Marker 3"}, false, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh table per case keeps remembered deletions and unsaved changes of one case out of
        // the next.
        cs_map_objects *local = map_objects_model_create();
        ASSERT_NE(local, nullptr);
        k.before(local, first);
        map_objects_apply(local, k.arrives.c_str());
        EXPECT_EQ(listing(local), k.want);
        EXPECT_EQ(local->unsaved, k.unsaved);
        EXPECT_TRUE(local->loaded);
        const int64_t sel = local->selected >= 0 ? local->objects[local->selected].id : 0;
        EXPECT_EQ(sel, k.selected);
        // The next object takes an id nobody holds.
        const int added = map_objects_add(local, "", 0, 0, "");
        ASSERT_GE(added, 0);
        for (int i = 0; i < local->count; i++)
            if (i != added) {
                EXPECT_NE(local->objects[i].id, local->objects[added].id);
            }
        map_objects_model_destroy(local);
    }
}

TEST_F(MapObjects, LoadingTakesTheHighestIdAndCutsLongTexts) {
    struct Case {
        const char *text;
        int count;
        int64_t next_id;
    };
    const std::string label45(45, 'L');
    // One object with several values out of range: the 45 letters are cut to 39, shape 7 becomes
    // 0, rings 6 becomes 2, and the point with a single number is dropped, leaving two.
    const std::string with_label = "{\"next_id\":5,\"objects\":[{\"id\":9,\"label\":\"" + label45 +
                                   "\",\"shape\":7,\"rings\":6,\"pts\":[[1,2], [3,4],[5]]}]}";
    // The next id is the larger of the stored counter and the highest id plus one, and at least 1:
    // counter 5 with id 9 gives 10, counter 50 with id 9 stays 50, and -3 gives 1.
    const Case cases[] = {
        {.text = "", .count = 0, .next_id = 1},
        {.text = "{\"next_id\":-3,\"objects\":[]}", .count = 0, .next_id = 1},
        {.text = with_label.c_str(), .count = 1, .next_id = 10},
        {.text = "{\"next_id\":50,\"objects\":[{\"id\":9}]}", .count = 1, .next_id = 50},
    };
    for (const Case &k : cases) {
        answer("cs_map_objects_apply", k.text);
        EXPECT_EQ(m->count, k.count) << k.text;
        EXPECT_EQ(m->next_id, k.next_id) << k.text;
    }
    // The last case left another object in the table, so the long one is loaded again before its
    // fields are checked.
    answer("cs_map_objects_apply", with_label);
    const cs_map_object &o = m->objects[0];
    EXPECT_EQ(std::string(o.label), std::string(39, 'L'));
    EXPECT_EQ(o.shape, 0);
    EXPECT_EQ(o.rings, 2);
    ASSERT_EQ(o.point_count, 2);
    EXPECT_EQ(o.pts[1][0], 3);
    // A full table of 256 objects with long texts fits the station's buffer.
    m->count = 0;
    for (int i = 0; i < MAP_OBJECTS_MAX; i++) {
        const int k = map_objects_add(m, "N0AAA-15", 1, 2, std::string(39, 'x').c_str());
        cs_map_object &x = m->objects[k];
        // Filling one byte less than the field leaves its last byte as the terminator.
        std::memset(x.notes, 'n', sizeof x.notes - 1);
        std::memset(x.group, 'g', sizeof x.group - 1);
        x.point_count = MAP_OBJECT_PTS_MAX;
        mo_mark_sent(&x, "N0BBB-15", 1, 99);
    }
    // The table is full, so one more object is refused with -1 instead of overwriting a slot.
    EXPECT_EQ(map_objects_add(m, "", 0, 0, ""), -1);
    save();
}

TEST_F(MapObjects, OnlyWhatGoesOnTheAirMakesASentObjectChanged) {
    ASSERT_EQ(map_objects_add(m, "N0AAA", 39.74, -75.55, ""), 0);
    cs_map_object &o = m->objects[0];
    EXPECT_EQ(mo_show_state(o, nullptr), 0);
    // An empty addressee means a broadcast and is stored as "0CQCQCQ". Marking also keeps the
    // signature that later changes are measured against.
    mo_mark_sent(&o, "", 5000, 12);
    EXPECT_STREQ(o.sent_to, "0CQCQCQ");
    EXPECT_STREQ(mo_show_word(mo_show_state(o, nullptr)), "On air");
    // Owner and expiry are changed on purpose: neither may count as a change on the air.
    text_copy(o.owner, sizeof o.owner, "N0ZZZ");
    o.expiry_ms = 123;
    o.lat += 0.000004;  // round(lat x 100000) unchanged
    EXPECT_EQ(mo_air_state(o), 1);
    // In units of 0.00001 degrees the latitude was 3974000 when sent. The first step made it
    // 3974000.4, which still rounds to 3974000; this one makes it 3974001.4, which rounds to
    // 3974001, so the state goes from 1 to 2.
    o.lat += 0.00001;
    EXPECT_EQ(mo_air_state(o), 2);
    EXPECT_STREQ(mo_show_word(mo_show_state(o, nullptr)), "Changed");

    // Outbox rows decide a sent, unchanged object's state; a withdrawal's failed kill is its own.
    mo_mark_sent(&o, "N0BBB", 5000, 12);
    cs_outbox_row row;
    row.id = 12;
    struct Case {
        const char *state;
        bool withdrawn;
        const char *word;
    };
    // The withdrawn cases come last because the mark is not taken back within the loop. The same
    // row state "sent" reads "On air" before the withdrawal and "Withdrawn" after it.
    const Case cases[] = {
        {.state = "pending", .withdrawn = false, .word = "Queued"},
        {.state = "failed", .withdrawn = false, .word = "Not sent"},
        {.state = "sent", .withdrawn = false, .word = "On air"},
        {.state = "expired", .withdrawn = true, .word = "Withdraw not sent"},
        {.state = "sent", .withdrawn = true, .word = "Withdrawn"},
    };
    for (const Case &k : cases) {
        text_copy(row.state, sizeof row.state, k.state);
        if (k.withdrawn) mo_mark_withdrawn(&o, "N0BBB", 0, 12);
        EXPECT_EQ(mo_find_row(&row, 1, o.sent_tx), &row);
        EXPECT_STREQ(mo_show_word(mo_show_state(o, &row)), k.word) << k.state;
    }

    // 24 points send 23, and the signature covers only those.
    o.shape = 1;
    o.point_count = 24;
    overlay_object rec;
    mo_to_overlay_record(o, false, &rec);
    EXPECT_EQ(rec.npts, 23);
    const uint32_t sig = mo_air_sig(o);
    // Index 23 is the 24th point, which is not sent, so the signature must not move. Index 22 is
    // the last one sent and must change it.
    o.pts[23][0] = 12.0;
    EXPECT_EQ(mo_air_sig(o), sig);
    o.pts[22][0] = 12.0;
    EXPECT_NE(mo_air_sig(o), sig);
    // A withdrawal carries the tombstone flag and no points, which is also why its wire size below
    // is the smaller one.
    mo_to_overlay_record(o, true, &rec);
    EXPECT_EQ(rec.npts, 0);
    EXPECT_EQ(rec.tombstone, 1);
    const int idx = 0;
    EXPECT_GT(mo_wire_bytes(m->objects, &idx, 1, false), mo_wire_bytes(m->objects, &idx, 1, true));
    // The list holds a single index, so a count of 65 has to be refused with -1 before the list is
    // read.
    EXPECT_EQ(mo_wire_bytes(m->objects, &idx, 65, false), -1);
}

TEST_F(MapObjects, TheAirHintAndTheAddresseeCheck) {
    struct Case {
        int size;
        bool broadcast;
        bool too_big;
        const char *text;
    };
    // The sizes sit on the edges: 160 is the last short burst, 161 the first bulk frame, and 6028
    // the most one broadcast carries. The seconds are six per frame, so 11 frames give 66. Only a
    // broadcast can be too big, and only an addressed send mentions the strong link.
    const Case cases[] = {
        {.size = 0, .broadcast = true, .too_big = false, .text = "Nothing to send."},
        {.size = 160, .broadcast = false, .too_big = false,
         .text = "160 bytes: one short burst, a few seconds on the air."},
        {.size = 161, .broadcast = true, .too_big = false,
         .text = "161 bytes before compression: at most 1 bulk frame, about 6 s on the air, plus the wait for a clear "
                 "channel."},
        {.size = 602, .broadcast = false, .too_big = false,
         .text = "602 bytes before compression: at most 2 bulk frames, about 12 s on the air (less on a strong link), "
                 "plus the wait for a clear channel."},
        {.size = 6028, .broadcast = true, .too_big = false,
         .text = "6028 bytes before compression: at most 11 bulk frames, about 66 s on the air, plus the wait for a "
                 "clear channel."},
        {.size = 6029, .broadcast = true, .too_big = true,
         .text = "6029 bytes: more than one broadcast carries (6028 bytes). Send fewer objects at a time, or send them "
                 "to one station."},
        {.size = 6029, .broadcast = false, .too_big = false,
         .text = "6029 bytes before compression: at most 11 bulk frames, about 66 s on the air (less on a strong "
                 "link), plus the wait for a clear channel."},
    };
    for (const Case &k : cases) {
        char buf[256];
        // Starts as the opposite of the expected value, so the check fails if the function does
        // not write the flag.
        bool big = !k.too_big;
        mo_air_hint(k.size, k.broadcast, buf, sizeof buf, &big);
        EXPECT_EQ(big, k.too_big) << k.size;
        EXPECT_STREQ(buf, k.text);
    }
    struct Call {
        const char *text;
        bool ok;
    };
    // ABC fails for want of a digit, A1 has only two characters and N0AAAAAAA1 has ten. A dash or
    // a slash is accepted, a space is not.
    const Call calls[] = {{"AB1", true},     {"1A-2", true},  {"ABC", false},       {"A1", false},
                          {"N0 AAA", false}, {"N0AAA/P", true}, {"N0AAAAAAA1", false}, {"", false}};
    for (const Call &c : calls) EXPECT_EQ(mo_callsign_ok(c.text), c.ok) << c.text;
}

TEST_F(MapObjects, GridLevelsAndNames) {
    // The results agree with Maidenhead squares 20, 2 and 1/12 degrees wide and a minimum of 40: 3
    // x 20 = 60 is enough for level 1, 1 x 20 is not, and 500 / 12 = 41.7 just reaches level 3.
    EXPECT_EQ(mg_level(3, 40), 1);
    EXPECT_EQ(mg_level(500, 40), 3);
    EXPECT_EQ(mg_level(1, 40), 0);
    // Counting from 0 in steps of 2, the last line not beyond 7.5 is 6.
    EXPECT_EQ(mg_first(7.5, 0, 2), 6);
    char name[8];
    // The longitude 284.45 has to wrap to -75.55 first. Then 104.45 / 20 gives F and 129.74 / 10
    // gives M, and the remainders 4.45 / 2 and 9.74 give 2 and 9.
    ASSERT_EQ(mg_name(2, 39.74, -75.55 + 360, name, sizeof name), 1);
    EXPECT_STREQ(name, "FM29");
    // The pole lies on the outer edge of the last row and must still get a name, while a latitude
    // that is no number gets none.
    EXPECT_EQ(mg_name(3, 90, 0, name, sizeof name), 1);
    EXPECT_EQ(mg_name(3, NAN, 0, name, sizeof name), 0);
    // A level 3 name has six characters, so six bytes leave no room for the terminator and the
    // call answers 0.
    EXPECT_EQ(mg_name(3, 0, 0, name, 6), 0);
}

// The composer's "From map..." menu offers the groups in object order, at most eight.
TEST_F(MapObjects, GroupsInObjectOrderWithTheirCounts) {
    // Leaving out the empty name there are nine different groups, so g9 finds no place among
    // eight. The second Water comes after the list is full and must still raise its count to 2.
    const char *const groups[] = {"SAR", "", "Water", "SAR", "g3", "g4", "g5", "g6", "g7", "g8", "g9", "Water"};
    for (const char *g : groups) {
        const int i = map_objects_add(m, "N0AAA", 47, 11, "x");
        ASSERT_GE(i, 0);
        std::snprintf(m->objects[i].group, sizeof m->objects[i].group, "%s", g);
    }
    char names[8][24];
    int counts[8];
    ASSERT_EQ(map_objects_groups(m, names, counts, 8), 8);
    EXPECT_STREQ(names[0], "SAR");
    EXPECT_EQ(counts[0], 2);
    EXPECT_STREQ(names[1], "Water");
    EXPECT_EQ(counts[1], 2) << "a group already offered still counts past the eighth";
    EXPECT_STREQ(names[7], "g8");
    // The answer is the number of names written, not the number of groups there are.
    EXPECT_EQ(map_objects_groups(m, names, counts, 1), 1);
}

}  // namespace
