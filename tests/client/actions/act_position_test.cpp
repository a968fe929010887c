// Positions, GPS, APRS, SNR histories, overlay files and the saved documents against the
// scripted daemon: what each sends, what it refuses here, the track kept for its own station,
// the import's words, an exported overlay read back, and documents reloaded only when no local
// change waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/actions/act_documents.h"
#include "client/actions/act_position.h"
#include "client/actions/act_release.h"
#include "client/actions/act_setup.h"
#include "client/models/beacons_model.h"
#include "client/models/compose_model.h"
#include "client/models/friends_model.h"
#include "client/models/logbook_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/stations_model.h"
#include "common/base64.h"
#include "common/text.h"
#include "common/payloads/payload_overlay.h"
#include "tests/client/actions/action_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace act_position_test {

namespace {

// The count is checked before the cast: a negative result turned into size_t would ask for an
// enormous string. Failure and empty input both give an empty string.
std::string b64(const std::string &text) {
    std::string out(base64_encoded_size(text.size()), '\0');
    const int64_t n = base64_encode(text.data(), text.size(), out.data(), out.size());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

using Position = ActionTest;

// The next command of that name, answered {"type":"ok"} (the link sends one at a time).
std::string take_ok(ActionTest *t, const char *name) {
    // Besides returning the command for its arguments to be checked, this frees the link; a
    // command left without an answer would hold back the one a later step waits for.
    const std::string cmd = t->next_named(name);
    if (!cmd.empty()) t->reply(cmd, "{\"type\":\"ok\"}");
    return cmd;
}

// The order of sources is tested from the weakest up: no position at all, grids that give none, a
// usable grid, and at last a set position while the grid is still there.
TEST_F(Position, APositionReportUsesTheSetPositionElseTheGrid) {
    // Neither: refused here.
    EXPECT_EQ(act_send_position_report(cs), -1);
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].tag, "map");
    EXPECT_EQ(g_seen_toasts[0].level, TOAST_ERROR);
    // The unset placeholder and a locator that does not convert are no position either.
    for (const char *grid : {"AA00aa", "ZZ99"}) {
        // ZZ99 has the shape of a locator, but its first pair lies outside the letters A to R that
        // locators use there, so the conversion must fail.
        text_copy(cs->station_grid, sizeof cs->station_grid, grid);
        EXPECT_EQ(act_send_position_report(cs), -1) << grid;
    }
    text_copy(cs->station_grid, sizeof cs->station_grid, "FM29");
    ASSERT_EQ(act_send_position_report(cs), 0);
    // FM29 gives the middle of its square. Longitude: F is 5, so -180 + 100 = -80, the digit 2
    // adds 4 and half a square adds 1, giving -75. Latitude: M is 12, so -90 + 120 = 30, the digit
    // 9 adds 9 and the half adds 0.5, giving 39.5.
    EXPECT_EQ(sent_args(take_ok(this, "send_position_report")), "{\"lat\":39.500000,\"lon\":-75.000000}");
    EXPECT_EQ(g_seen_toasts.back().text, "Position beacon queued");
    // The flag, not the numbers, decides that a position is set; 0, 0 is a real place and could
    // not serve as "unset".
    cs->own_position_set = true;
    cs->own_lat = 39.74;
    cs->own_lon = -75.55;
    act_send_position_report(cs);
    EXPECT_EQ(sent_args(take_ok(this, "send_position_report")), "{\"lat\":39.740000,\"lon\":-75.550000}");
}

TEST_F(Position, GpsAndAprsSettingsAsSent) {
    struct Case {
        bool on;
        const char *host;
        int port;
        const char *args;
    };
    const Case cases[] = {
        {.on = true,
         .host = nullptr,
         .port = 0,
         .args = "{\"enabled\":true,\"host\":\"127.0.0.1\",\"port\":2947}"},
        {.on = true,
         .host = "gps.lan",
         .port = 3000,
         .args = "{\"enabled\":true,\"host\":\"gps.lan\",\"port\":3000}"},
        {.on = false, .host = "gps.lan", .port = 3000, .args = "{\"enabled\":false}"},
    };
    for (const Case &k : cases) {
        // This action reports success with a value other than 0, while most checks around it
        // expect 0 for success and -1 for a refusal.
        EXPECT_NE(act_set_gps(cs, k.on, k.host, k.port), 0u);
        EXPECT_EQ(sent_args(take_ok(this, "set_gps")), k.args);
    }
    act_set_aprs_beacon(cs, 600);
    EXPECT_EQ(sent_args(take_ok(this, "set_aprs_beacon")), "{\"interval_s\":600}");
}

TEST_F(Position, TheAprsTrackKeepsOnlyItsStationsPoints) {
    EXPECT_EQ(act_get_aprs_track(cs, ""), -1);
    act_get_aprs_track(cs, "N0OLD");
    // The first request is taken off the link but left open, so that its answer can arrive after
    // the second station has been asked for.
    const std::string old = next_named("get_aprs_track");
    act_get_aprs_track(cs, "N0TRK");
    EXPECT_TRUE(cs->stations->aprs_track.waiting);
    reply(old,
          "{\"type\":\"aprs_track\",\"callsign\":\"N0OLD\",\"points\":[{\"lat\":1,\"lon\":2,\"ts\":3}]}");
    // The point in the late answer belongs to N0OLD; drawn under N0TRK it would show a track that
    // station never made.
    EXPECT_EQ(cs->stations->aprs_track.count, 0);
    const std::string ask = next_named("get_aprs_track");
    EXPECT_EQ(sent_args(ask), "{\"callsign\":\"N0TRK\",\"max\":128}");
    std::string points;
    // Points 0 to 129 are two more than the 128 asked for, and each latitude equals its index, so
    // the checks below can tell which ones were kept.
    for (int i = 0; i < 130; i++)
        points += std::string(i ? "," : "") + "{\"lat\":" + std::to_string(i) +
                  ",\"lon\":-1.5,\"ts\":1700000000123}";
    reply(ask, "{\"type\":\"aprs_track\",\"callsign\":\"N0TRK\",\"points\":[" + points + "]}");
    EXPECT_FALSE(cs->stations->aprs_track.waiting);
    ASSERT_EQ(cs->stations->aprs_track.count, CS_APRS_TRACK_MAX);
    // Latitude 127 in the last slot shows that the first 128 points stay in their order and that
    // 128 and 129 are dropped without being written past the array.
    EXPECT_EQ(cs->stations->aprs_track.points[127].lat, 127);
    EXPECT_EQ(cs->stations->aprs_track.points[0].lon, -1.5);
    // The time needs more than 32 bits, so this also catches a reader that narrows it.
    EXPECT_EQ(cs->stations->aprs_track.points[0].ts, 1700000000123);
}

TEST_F(Position, AnSnrHistoryStartsThePlotAndFailsIt) {
    EXPECT_EQ(act_get_snr_history(cs, "", 3600), -1);
    act_get_snr_history(cs, "N0SNR", 3600);
    // The plot is started by the request itself, before any answer, so that it has something to
    // show while it waits.
    EXPECT_EQ(steps_named("sp_begin"), 1);
    const std::string ask = next_named("get_snr_history");
    EXPECT_EQ(sent_args(ask), "{\"callsign\":\"N0SNR\",\"range_s\":3600,\"max_points\":1000}");
    reply(ask, "{\"type\":\"error\",\"error\":\"busy\"}");
    // A failed request must still reach the plot's parse step, with the daemon's words as its
    // error; without that step the plot would be left waiting.
    ASSERT_EQ(steps_named("sp_parse"), 1);
    EXPECT_EQ(g_seen_steps.back().err, "busy");
}

TEST_F(Position, AnImportedOverlayIsCountedInItsToast) {
    struct Case {
        const char *answer;
        const char *text;
    };
    // The number shown is count less tombstones less older: 5 - 1 - 0 = 4 objects, then 3 - 0 - 2
    // = 1, which also needs the singular word. A reply without an origin is shown as "?".
    const Case cases[] = {
        {.answer = "{\"type\":\"ok\",\"count\":5,\"tombstones\":1,\"older\":0,\"origin\":\"N0MAP\"}",
         .text = "Imported 4 objects from N0MAP (World Map)"},
        {.answer = "{\"type\":\"ok\",\"count\":3,\"tombstones\":0,\"older\":2}",
         .text = "Imported 1 object from ? (World Map); 2 left out, the map has newer"},
    };
    for (const Case &k : cases) {
        // Emptied in each round, so that the count of one below speaks for this import alone.
        g_seen_toasts.clear();
        act_import_mail_overlay(cs, 12, 1);
        const std::string cmd = next_named("import_mail_overlay");
        EXPECT_EQ(sent_args(cmd), "{\"mail_id\":12,\"idx\":1}");
        reply(cmd, k.answer);
        ASSERT_EQ(g_seen_toasts.size(), 1u);
        EXPECT_EQ(g_seen_toasts[0].text, k.text);
        EXPECT_EQ(g_seen_toasts[0].tag, "map");
    }
}

TEST_F(Position, MapObjectsGoToAMailAsAnOverlayFile) {
    // Seventy objects are six more than one file takes. The first three form the group "aid", and
    // the first of them is a line, so the group export covers both shapes.
    for (int i = 0; i < 70; i++) {
        cs_map_object o;
        o.id = int64_t(100 + i);
        o.shape = i == 0 ? OVERLAY_LINE : OVERLAY_POINT;
        o.lat = 39.5;
        o.lon = -75.25;
        text_copy(o.label, sizeof o.label, "Shelter");
        text_copy(o.group, sizeof o.group, i < 3 ? "aid" : "other");
        // Just the line gets a list of points; its first point repeats the object's own position.
        if (i == 0) {
            o.point_count = 2;
            o.pts[0][0] = 39.5;
            o.pts[0][1] = -75.25;
            o.pts[1][0] = 39.6;
            o.pts[1][1] = -75.3;
        }
        cs->map_objects->objects[cs->map_objects->count++] = o;
    }
    char path[600];
    ASSERT_EQ(act_export_overlay_file(cs, "aid", path, sizeof path), 3);
    // The group name is part of the file name. What comes before and after this piece of the path
    // is left open.
    EXPECT_NE(std::string(path).find("/data/client_data/overlay-aid-"), std::string::npos) << path;
    const std::string bytes = test_read_file(path);
    std::vector<overlay_object> back(64);
    // The file is read back through the overlay decoder, so the test checks what a receiver would
    // get and not just that some bytes were written.
    ASSERT_EQ(overlay_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), back.data(), 64),
              3);
    EXPECT_EQ(back[0].obj_id, 100u);
    EXPECT_EQ(back[0].npts, 2);
    EXPECT_STREQ(back[2].label, "Shelter");
    // Every object, at most 64.
    ASSERT_EQ(act_export_overlay_file(cs, nullptr, path, sizeof path), 64);

    // These are places in the table, not ids, which run from 100 to 169 here. Places 1 and 2
    // exist, 500 lies past the 70 objects and is skipped, so two are attached.
    const int picked[] = {1, 2, 500};
    ASSERT_EQ(act_attach_map_objects(cs, picked, 3), 2);
    ASSERT_EQ(cs->compose->attachments.size(), 1u);
    EXPECT_NE(cs->compose->attachments[0].find("/overlay-map-"), std::string::npos);
    EXPECT_EQ(g_seen_toasts.back().text,
              "Attached 2 map objects to the mail. Nothing is sent until you send the mail.");
    // Nothing valid to write, or no room in the mail: refused with its toast.
    const int none[] = {900};
    EXPECT_EQ(act_attach_map_objects(cs, none, 1), -1);
    EXPECT_EQ(g_seen_toasts.back().text, "The map objects could not be written to a file.");
    // Sixteen empty entries fill the mail. The pick that follows is a valid one, so the refusal
    // can come only from the lack of room.
    cs->compose->attachments.resize(16);
    EXPECT_EQ(act_attach_map_objects(cs, picked, 1), -1);
    EXPECT_EQ(g_seen_toasts.back().text, "The mail being written has no room for another attachment.");
}

TEST_F(Position, DocumentsAreSavedFromTheirModelAndReloadedOnlyWhenNothingWaits) {
    // Beacons, friends and the map objects go as their model's text in Base64.
    beacons_add(cs->beacons);
    EXPECT_EQ(act_save_beacons(cs), 0);
    // Checked before the daemon has answered: the mark goes down when the save is sent, not when
    // it is confirmed.
    EXPECT_FALSE(cs->beacons->unsaved);
    const std::string beacons_cmd = next_named("set_beacons");
    reply(beacons_cmd, "{\"type\":\"beacons_set\"}");
    EXPECT_EQ(sent_args(beacons_cmd),
              "{\"beacons\":\"" + b64("{\"v\":1,\"beacons\":[{\"label\":\"Slot 1\",\"dst\":\"0CQCQCQ\",\"body\":\"\"}]}") + "\"}");
    // The callsign is entered in small letters and must come out of the model as N0ABC, with an
    // empty note and the alert on.
    friends_add(cs->friends, "n0abc");
    EXPECT_EQ(act_save_friends(cs), 0);
    const std::string friends_cmd = next_named("set_friends");
    reply(friends_cmd, "{\"type\":\"friends_set\"}");
    EXPECT_EQ(sent_args(friends_cmd),
              "{\"friends\":\"" + b64("{\"v\":1,\"friends\":[{\"callsign\":\"N0ABC\",\"note\":\"\",\"alert\":1}]}") + "\"}");
    EXPECT_FALSE(cs->friends->unsaved);
    // Neither the saves nor their answers may set off another command, such as a reload of what
    // was just written.
    EXPECT_EQ(next(200), "");
    // The map objects model writes its text: an empty table is saved as one.
    cs->map_objects->unsaved = true;
    EXPECT_EQ(act_save_map_objects(cs), 0);
    EXPECT_FALSE(cs->map_objects->unsaved);
    const std::string saved = next_named("set_map_objects");
    std::string text;
    // Here the sent member is decoded instead of compared as Base64, so a failure shows readable
    // JSON.
    ASSERT_TRUE(doc_member_decode(saved.c_str(), "objects", &text));
    EXPECT_EQ(text, "{\"v\":1,\"next_id\":1,\"objects\":[]}");
    reply(saved, "{\"type\":\"ok\"}");
    // A text longer than the station's buffer is never sent cut short: the operator is told.
    cs_map_objects &m = *cs->map_objects;
    // A full table, with each object holding its full number of points. In plain decimal notation
    // 1e300 has 301 digits before the point, which pushes the text past any usual document.
    for (int i = 0; i < MAP_OBJECTS_MAX; i++) {
        cs_map_object &o = m.objects[m.count++];
        // The slot is filled in place in the table, so it is reset first and the fields not set
        // below hold their defaults.
        o = cs_map_object{};
        o.id = i + 1;
        o.point_count = MAP_OBJECT_PTS_MAX;
        for (int p = 0; p < MAP_OBJECT_PTS_MAX; p++) o.pts[p][0] = o.pts[p][1] = 1e300;
    }
    m.unsaved = true;
    g_seen_toasts.clear();
    EXPECT_EQ(act_save_map_objects(cs), -1);
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].tag, "map:objects");
    EXPECT_EQ(next(200), "");

    struct Case {
        const char *handler;
        bool *unsaved;
        const char *command;
    };
    // The table points at the flags inside the models, so the loop can raise and lower the very
    // flag that the event handler reads.
    const Case cases[] = {
        {.handler = "cs_beacons_on_event", .unsaved = &cs->beacons->unsaved, .command = "list_beacons"},
        {.handler = "cs_friends_on_event", .unsaved = &cs->friends->unsaved, .command = "list_friends"},
        {.handler = "cs_qsos_on_event", .unsaved = &cs->logbook->unsaved, .command = "list_qsos"},
    };
    for (const Case &k : cases) {
        *k.unsaved = true;
        // True means that the event is one of the documents' own. It is returned even while a
        // local change holds the reload back, since reloading then would overwrite that change.
        EXPECT_TRUE(act_documents_on_event(cs, k.handler));
        EXPECT_EQ(next(200), "") << k.handler;
        *k.unsaved = false;
        act_documents_on_event(cs, k.handler);
        // The next command of any name is taken, so something else sent ahead of the list request
        // would fail the check.
        const std::string cmd = next();
        EXPECT_EQ(fake_command_name(cmd), k.command);
        // Any answer would do to free the link for the next round; an error brings no document
        // along.
        reply(cmd, "{\"type\":\"error\",\"error\":\"x\"}");
    }
    // An event of another part of the client is not claimed, so the caller can go on to handle it.
    EXPECT_FALSE(act_documents_on_event(cs, "cs_mail_on_event"));
}

TEST_F(Position, RecentFormsAreReadDecodedAndSavedAsBase64) {
    // The callback is a lambda without captures, and such a lambda can use a local variable only
    // if it is static. Being static it also outlives one run of the test, hence the clear that
    // follows.
    static std::vector<std::string> got;
    got.clear();
    auto done = [](const std::string &text, void *) { got.push_back(text); };
    struct Case {
        const char *answer;
        int calls;
        const char *text;
    };
    // An empty list and a failed request both call back once with empty text, so the caller is not
    // left waiting. A value that is not Base64 gives no call at all.
    const Case cases[] = {
        {.answer = "{\"type\":\"ok\",\"forms\":\"aWNzMjEz\"}", .calls = 1, .text = "ics213"},
        {.answer = "{\"type\":\"ok\",\"forms\":\"\"}", .calls = 1, .text = ""},
        {.answer = "{\"type\":\"error\",\"error\":\"x\"}", .calls = 1, .text = ""},
        {.answer = "{\"type\":\"ok\",\"forms\":\"@@@@\"}", .calls = 0, .text = ""},
    };
    for (const Case &k : cases) {
        got.clear();
        ASSERT_TRUE(act_get_recent_forms(cs, done, nullptr));
        reply(next_named("get_recent_forms"), k.answer);
        ASSERT_EQ(int(got.size()), k.calls) << k.answer;
        if (k.calls) {
            EXPECT_EQ(got[0], k.text);
        }
    }
    act_set_recent_forms(cs, "ics213");
    EXPECT_EQ(sent_args(take_ok(this, "set_recent_forms")), "{\"forms\":\"aWNzMjEz\"}");
}

TEST_F(Position, LocalSourcesAndTheAlertDeviceAsSent) {
    // Refused here: an empty source id, and below it a missing address.
    EXPECT_EQ(act_add_local_source(cs, "", "n", "k", "u", "{}", nullptr, nullptr, 0), -1);
    EXPECT_EQ(act_add_local_source(cs, "wx", "n", "k", nullptr, "{}", nullptr, nullptr, 0), -1);
    act_add_local_source(cs, "wx", "Weather \"here\"", "table", "https://x/?q={q}", "{\"rows\":\"$\"}",
                         "{\"A\":\"b\"}", nullptr, 0);
    // The quotes in the name are escaped, while the extractor and the headers go in as JSON
    // objects and not as strings. A refresh of 0 becomes 600, the missing parameters are left out,
    // and the {q} in the address stays as typed.
    EXPECT_EQ(
        sent_args(take_ok(this, "add_inet_source")),
        "{\"source_id\":\"wx\",\"name\":\"Weather \\\"here\\\"\",\"output_kind\":\"table\",\"url_template\":"
        "\"https://x/"
        "?q={q}\",\"extractor_json\":{\"rows\":\"$\"},\"refresh_s\":600,\"headers_json\":{\"A\":\"b\"}}");
}

}  // namespace

}  // namespace act_position_test
