// The World Map's right-click menu as the operator meets it: the real zevra-client under the
// test's own X server on the scripted daemon, its items picked with xdotool, read back from the
// daemon's command log, the X clipboard and the text log. Copy puts the coordinates on the
// clipboard; the weather query sends the two numbers as one JSON object and opens the tracked
// data; the area poll asks 100 km around the point; setting the position sends the position and
// its grid, unless GPS sets it; the search pattern dialog lays a pattern out around the point;
// an object placed there is saved to the station.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/geo.h"
#include "client/map/map_proj.h"
#include "client/models/map_objects_model.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace map_menu_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

struct Scripted {
    TestTempDir dir{"zevra-map-menu-road"};
    Xvfb x;
};
Scripted *g = nullptr;

// The map area of the window the desktop puts at 1280 x 800, and where the menu is opened: its
// rows are 28 px apart from 15 px under the pointer, a category's items shown under it.
constexpr int CX = 510, CY = 342;
constexpr double MAP_W = 815, MAP_H = 449;
constexpr int AT_X = 600, AT_Y = 300;
int row(int k) { return AT_Y + 15 + 28 * k; }
enum { PLACE_OBJECT = 0, PLACE = 1, NAVIGATE = 2, WEATHER = 3, RADIO = 4, SET_POSITION = 5 };

class MapMenuRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Scripted;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    ScriptedStation st;
    TestTempDir dir{"zevra-map-menu-desk"};
    TestChild c;
    std::string log;
    map_proj proj;
    double lat = 0, lon = 0;  // under the point the menu opens on

    void SetUp() override {
        st.answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"administrator\"}";
        st.answers["get_config"] = "{\"type\":\"ok\",\"callsign\":\"N0AAA\",\"grid\":\"JN88ee\"}";
    }
    void TearDown() override {
        c.signal(SIGTERM);
        c.wait_exit(test_wait_ms(30000));
    }
    void open() {
        st.start();
        log = dir.path + "/text.log";
        client_road::put_file(dir.path + "/data/client_data/map_layers.txt", "hintdone=1\n");
        ASSERT_TRUE(client_road::start_client(&c, dir, g->x.name(),
                                              {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port),
                                               "--password", STATION_PAIR_PASSWORD, "--solo", "--nav",
                                               "map:48.2,16.4,200", "--text-log", log}));
        double zoom = 0;
        ASSERT_TRUE(wait_for([&] {
            const std::string t = test_read_file(log);
            const size_t at = t.find("center 48.2000,16.4000  zoom ");
            return at != std::string::npos && std::sscanf(t.c_str() + at + 29, "%lf", &zoom) == 1;
        })) << test_read_file(log) << c.errors();
        map_proj_make(&proj, 48.2, 16.4, zoom, CX - MAP_W / 2, CY - MAP_H / 2, MAP_W, MAP_H);
        map_proj_inv(&proj, AT_X, AT_Y, &lat, &lon);
    }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(g->x.name(), dir.path, args); }
    bool click(int x, int y, int button = 1) {
        return xdo({"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "sleep", "0.3", "click",
                    std::to_string(button), "sleep", "0.3"});
    }
    // Opens the menu, then clicks each row in turn.
    bool pick(std::vector<int> rows) {
        if (!click(AT_X, AT_Y, 3) || !wait_for([&] { return log_has(log, "Place a map object here"); })) return false;
        for (int k : rows)
            if (!click(AT_X + 50, row(k))) return false;
        return true;
    }
    // The one command of that name the client sent (waited for); "" when none came.
    std::string sent(const std::string &name) {
        std::vector<std::string> got;
        wait_for([&] { return !(got = st.named(name)).empty(); });
        return got.empty() ? "" : got.back();
    }
    double pixel_deg() const { return 1.5 / proj.ky; }
};

TEST_F(MapMenuRoad, CopyCoordinatesPutsThePointOnTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pick({NAVIGATE, NAVIGATE + 2}));
    std::string clip;
    ASSERT_TRUE(wait_for([&] {
        clip = client_road::clipboard(g->x.name(), dir.path);
        return clip.find(", ") != std::string::npos;
    })) << clip << test_read_file(log);
    double la = 0, lo = 0;
    ASSERT_EQ(std::sscanf(clip.c_str(), "%lf, %lf", &la, &lo), 2) << clip;
    EXPECT_NEAR(la, lat, pixel_deg());
    EXPECT_NEAR(lo, lon, 1.5 / proj.kx);
    char want[48];
    std::snprintf(want, sizeof want, "%.5f, %.5f", la, lo);
    EXPECT_EQ(clip, want) << "five decimals each";
}

TEST_F(MapMenuRoad, TheWeatherHereIsAskedWithTheTwoNumbersAndTheTrackedDataOpens) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pick({WEATHER, WEATHER + 1}));
    const std::string cmd = sent("add_inet_query");
    ASSERT_FALSE(cmd.empty()) << test_read_file(log);
    char *source = json_get_string(cmd.c_str(), "source_id"), *mode = json_get_string(cmd.c_str(), "mode"),
         *label = json_get_string(cmd.c_str(), "label"), *transport = json_get_string(cmd.c_str(), "transport");
    EXPECT_STREQ(source, "wttr_now");
    EXPECT_STREQ(mode, "one_off");
    EXPECT_STREQ(transport, "inet");
    const std::string label_text = label ? label : "";
    std::free(source), std::free(mode), std::free(label), std::free(transport);
    double la = 0, lo = 0;
    ASSERT_EQ(std::sscanf(label_text.c_str(), "Weather %lf, %lf", &la, &lo), 2) << label_text;
    EXPECT_NEAR(la, lat, 0.006);
    EXPECT_NEAR(lo, lon, 0.006);
    // The parameters: one JSON object of the two numbers as text.
    const size_t at = cmd.find("\"params_json\":{\"lat\":\"");
    ASSERT_NE(at, std::string::npos) << cmd;
    double plat = 0, plon = 0;
    ASSERT_EQ(std::sscanf(cmd.c_str() + at, "\"params_json\":{\"lat\":\"%lf\",\"lon\":\"%lf\"}", &plat, &plon), 2)
        << cmd;
    EXPECT_NEAR(plat, lat, pixel_deg());
    EXPECT_NEAR(plon, lon, 1.5 / proj.kx);
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Internet data"); })) << test_read_file(log);
}

TEST_F(MapMenuRoad, PollThisAreaAsksAHundredKilometresAround) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pick({RADIO, RADIO + 1}));
    const std::string cmd = sent("send_geopoll");
    ASSERT_FALSE(cmd.empty()) << test_read_file(log);
    char *type = json_get_string(cmd.c_str(), "address_type");
    EXPECT_STREQ(type, "latlon");
    std::free(type);
    EXPECT_EQ(json_get_int64(cmd.c_str(), "radius_km", 0), 100);
    EXPECT_NEAR(json_get_double(cmd.c_str(), "lat", 0), lat, pixel_deg());
    EXPECT_NEAR(json_get_double(cmd.c_str(), "lon", 0), lon, 1.5 / proj.kx);
}

TEST_F(MapMenuRoad, SetMyPositionHereSendsThePositionAndItsGrid) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pick({SET_POSITION}));
    const std::string pos = sent("set_position"), grid = sent("set_grid");
    ASSERT_FALSE(pos.empty()) << test_read_file(log);
    ASSERT_FALSE(grid.empty());
    const double la = json_get_double(pos.c_str(), "lat", 0), lo = json_get_double(pos.c_str(), "lon", 0);
    EXPECT_NEAR(la, lat, pixel_deg());
    EXPECT_NEAR(lo, lon, 1.5 / proj.kx);
    char want[8];
    geo_latlon_to_grid(la, lo, 6, want, sizeof want);
    char *g6 = json_get_string(grid.c_str(), "grid");
    EXPECT_STREQ(g6, want);
    std::free(g6);
    // The toast wraps its sentence: its first words are looked for, with the grid.
    char words[64];
    std::snprintf(words, sizeof words, "This station is now at %.4f,", la);
    EXPECT_TRUE(wait_for([&] { return log_has(log, words) && log_has(log, want); })) << test_read_file(log);
}

TEST_F(MapMenuRoad, WithGpsOnSetMyPositionOnlySaysSo) {
    st.answers["get_config"] = "{\"type\":\"ok\",\"callsign\":\"N0AAA\",\"grid\":\"JN88ee\",\"gps_enabled\":true}";
    ASSERT_NO_FATAL_FAILURE(open());
    // The client knows GPS is on once it has read the configuration (a slow start reads it late).
    ASSERT_FALSE(sent("get_config").empty());
    ASSERT_TRUE(pick({SET_POSITION}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "GPS sets this station's position."); })) << test_read_file(log);
    // A command sent after the pick would come before a later one: the area poll's.
    ASSERT_TRUE(pick({RADIO, RADIO + 1}));
    ASSERT_FALSE(sent("send_geopoll").empty());
    EXPECT_TRUE(st.named("set_position").empty());
    EXPECT_TRUE(st.named("set_grid").empty());
    EXPECT_FALSE(log_has(log, "This station is now at"));
}

// The station's copy of the map objects as the client last saved it.
cs_map_objects *saved_objects(ScriptedStation &st) {
    const std::vector<std::string> saves = st.named("set_map_objects");
    cs_map_objects *m = map_objects_model_create();
    if (saves.empty()) return m;
    char *b64 = json_get_string(saves.back().c_str(), "objects");
    if (!b64) return m;
    std::string text(std::strlen(b64) + 4, '\0');
    const int64_t n = base64_decode(b64, std::strlen(b64), text.data(), text.size());
    std::free(b64);
    text.resize(n > 0 ? size_t(n) : 0);
    map_objects_apply(m, text.c_str());
    return m;
}

TEST_F(MapMenuRoad, ASearchPatternIsLaidOutAroundThePointAndAnObjectPlacedThere) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pick({PLACE, PLACE + 2}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Search pattern") && log_has(log, "Generate"); }))
        << test_read_file(log);
    EXPECT_TRUE(log_has(log, "2.0")) << "the size offered";
    EXPECT_TRUE(log_has(log, "spacing between legs"));
    // The dialog of 360 x 240 sits in the middle of the screen; Generate at its bottom left.
    const std::string t = test_read_file(log);
    const size_t at = t.find("Datum: ");
    ASSERT_NE(at, std::string::npos);
    double la = 0, lo = 0;
    ASSERT_EQ(std::sscanf(t.c_str() + at, "Datum: %lf, %lf", &la, &lo), 2);
    EXPECT_NEAR(la, lat, pixel_deg());
    ASSERT_TRUE(click(640 - 180 + 3 + 16 + 50, 380 + 120 - 10 - 14));
    cs_map_objects *m = nullptr;
    ASSERT_TRUE(wait_for([&] {
        if (m) map_objects_model_destroy(m);
        m = saved_objects(st);
        return m->count == 1;
    })) << test_read_file(log);
    const cs_map_object &o = m->objects[0];
    EXPECT_STREQ(o.label, "Expanding square");
    EXPECT_EQ(o.shape, 1);
    EXPECT_EQ(o.point_count, 13) << "12 legs";
    EXPECT_NEAR(geo_distance_km(o.pts[0][0], o.pts[0][1], o.pts[1][0], o.pts[1][1]), 2, 0.01);
    char notes[120];
    std::snprintf(notes, sizeof notes, "Expanding square: 2.0 km, first leg 000 deg, datum %.4f, %.4f", la, lo);
    EXPECT_STREQ(o.notes, notes);
    map_objects_model_destroy(m);

    // A plain object placed at the point: "Marker <id>", the Objects tab shown.
    ASSERT_TRUE(pick({PLACE_OBJECT}));
    m = nullptr;
    ASSERT_TRUE(wait_for([&] {
        if (m) map_objects_model_destroy(m);
        m = saved_objects(st);
        return m->count == 2;
    })) << test_read_file(log);
    EXPECT_EQ(std::string(m->objects[1].label), "Marker " + std::to_string(m->objects[1].id));
    EXPECT_EQ(m->objects[1].kind, 0);
    EXPECT_NEAR(m->objects[1].lat, lat, pixel_deg());
    map_objects_model_destroy(m);
}

}  // namespace

}  // namespace map_menu_road_test
