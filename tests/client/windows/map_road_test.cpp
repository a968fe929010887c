// The World Map window as the operator meets it: the real zevra-client under the test's own X
// server, opened with --nav on a real zevrad, read back from its text log, its layers file and
// its window's pixels. A view asked with a span centres there with the span over the window's
// height (twice the span, half the zoom); a point off the earth asks nothing. The sidebar's grid
// switch writes the whole layers file; centring on an unknown own position says so; a wheel step
// dismisses the hint for good. A layers file's lines are read by their exact keys.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/repository/pack_download.h"
#include "tests/client/xwd.h"
#include "tests/support/inet_fake_run.h"
#include "client/map/map_colors.h"
#include "client/repository/map_packs.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/windows/map_window.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace map_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// The shared X server and station of this program's cases.
struct Road {
    TestTempDir dir{"zevra-map-road"};
    Xvfb x;
    InetFake web;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
    std::string pack;
};
Road *g = nullptr;

// The sidebar's buttons of the window where the desktop first puts it (1280 x 800 screen).
constexpr int SIDE_X = 87;
constexpr int POIS_Y = 137, GRID_Y = 333, CITIES_Y = 277;
constexpr int DATUM_Y = 397, CENTER_Y = 425, FIT_Y = 453, BEACON_Y = 481;
// The group filter at the map's top right (its middle); its left edge and width from the map's
// right edge.
constexpr int GROUP_X = 810, GROUP_Y = 136, BRAVO_ROW_Y = 207, GROUP_FROM_RIGHT = 148, GROUP_W = 106;
// The map's bottom edge, where its status strip ends.
constexpr int STRIP_BOTTOM = 567;
// The "not sent" banner's button, centred over the map.
constexpr int REVIEW_X = 548, REVIEW_Y = 143;
// The Objects tab's first row and the editor's Delete beside the map.
constexpr int ROW1_X = 720, ROW1_Y = 238, DELETE_X = 708, DELETE_Y = 429,
              CLOSE_X = 885, CLOSE_Y = 137;
// The map area's centre (the window's client area at 1280 x 800, sidebar and tool bar left out).
constexpr int MAP_CENTER_X = 510, MAP_CENTER_Y = 342;
// The map's right edge, the link tree's width over it, and the zoom buttons from the edge of
// the uncovered map: "+" at the top, the colours switch below "Fit".
constexpr int MAP_RIGHT = 918, LINKS_W = 232, PLUS_FROM_RIGHT = 23, PLUS_Y = 140, COLORS_FROM_RIGHT = 58, COLORS_Y = 237;
// The map's centre with the side panel open beside it.
constexpr int PANEL_MAP_CENTER_X = 345;
// The Objects tab's list rows beside the map.
constexpr int LIST_LEFT = 600, LIST_RIGHT = 895, LIST_TOP = 228, LIST_BOTTOM = 345;
// The tool bar's "Maps" button at the right end over the map, and its Object tool.
constexpr int MAPS_X = 885, BAR_Y = 105, OBJECT_X = 200;
// A point of the draw banner over the map's top.
constexpr int BANNER_X = 300, BANNER_Y = 128;
// The middle of the "+" button of the map the composer opens for its broadcast area.
constexpr int PICK_PLUS_X = 922, PICK_PLUS_Y = 159;
// The Maps tab's buttons beside the map.
constexpr int DOWNLOAD_X = 870, DOWNLOAD_Y = 202;
constexpr int REMOVE_X = 870, REMOVE_Y = 451, REMOVE_IT_X = 800;
constexpr int SHOW_ALL_X = 602, SHOW_ALL_Y = 363, FILE_X = 697, FILE_Y = 461, INSTALL_X = 867,
              PACK_ROW_X = 626, PACK_ROW_Y = 202;

const char DEFAULT_FILE_WITH_GRID[] =
    "stations=1\npois=1\nweather=1\ncities=1\nlegend=1\nnet=1\nlinks=1\nlinkpanel=0\npacks=1\nhintdone=0\n"
    "daycolors=0\ngrid=1\npanel=0\n";

// Replaces the station's saved map objects with the text (the shared station's own set).
void set_station_objects(const std::string &text) {
    std::string b64(base64_encoded_size(text.size()), '\0');
    b64.resize(size_t(base64_encode(text.data(), text.size(), b64.data(), b64.size())));
    const std::string set = g->op.cmd("\"command\":\"set_map_objects\",\"objects\":\"" + b64 + "\"");
    ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
}
const char NO_OBJECTS[] = "{\"v\":1,\"next_id\":1,\"objects\":[]}";

// Whether a pixel shows the blue of the banners over the map's top (drawing, picking).
bool banner_blue(uint32_t px) {
    const int r = int(px >> 16), gr = int((px >> 8) & 255), b = int(px & 255);
    return std::abs(r - 30) < 14 && std::abs(gr - 58) < 14 && std::abs(b - 95) < 14;
}

// The station's objects become three drafts in two groups: Camp in Alpha, Well and Ford in Bravo.
void set_three_drafts() {
    std::unique_ptr<cs_map_objects, void (*)(cs_map_objects *)> m(map_objects_model_create(), map_objects_model_destroy);
    const struct {
        double lat, lon;
        const char *label, *group;
    } rows[] = {{10, 10, "Camp", "Alpha"}, {-20, 40, "Well", "Bravo"}, {-21, 41, "Ford", "Bravo"}};
    for (const auto &r : rows) {
        const int i = map_objects_add(m.get(), "N0AAA", r.lat, r.lon, r.label);
        text_copy(m->objects[i].group, sizeof m->objects[i].group, r.group);
    }
    std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
    text.resize(map_objects_serialize(m.get(), text.data(), text.size()));
    set_station_objects(text);
}

class MapRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
        // The station's map-pack source is our web source, offering one real pack.
        ASSERT_TRUE(g->web.start(ZEVRA_SOURCE_DIR)) << g->web.child.errors();
        g->pack = pack_alps();
        const std::string list = "{\"manifest_format\":1,\"generated\":\"2099-12-31\",\"packs\":[{\"pack_id\":\"alps\","
                                 "\"pack_file\":\"alps.zvpk\",\"pack_title\":\"The Alps\",\"pack_sha256\":\"" +
                                 pack_sha(g->pack) + "\",\"pack_bytes\":" + std::to_string(g->pack.size()) +
                                 ",\"bbox_deg\":[46,10,47,11]}]}";
        char *quoted = json_escape_string(list.c_str());
        ASSERT_TRUE(g->web.script("{\"/mp/manifest.json\":{\"body\":\"" + std::string(quoted) +
                                  "\"},\"/mp/alps.zvpk\":{\"body_b64\":\"" + pack_b64(g->pack) + "\"}}"));
        free(quoted);
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->z.output();
        const std::string set = g->op.cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_mappacks\",\"url_template\":\"" +
                                          g->web.url("/mp/manifest.json") + "\"");
        ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    // A client of its own on the shared X server, opened on what --nav names.
    struct Client {
        TestTempDir dir{"zevra-map-desk"};
        TestChild c;
        std::string log;
        std::string layers() const { return dir.path + "/data/client_data/map_layers.txt"; }
        bool start(const std::string &nav) {
            log = dir.path + "/text.log";
            return client_road::start_client(&c, dir, g->x.name(),
                                             {"--host", "127.0.0.1", "--port", std::to_string(g->port), "--password",
                                              STATION_PAIR_PASSWORD, "--solo", "--nav", nav, "--text-log", log});
        }
        bool click(int x, int y) { return client_road::click(g->x.name(), dir.path, x, y); }
        bool xdo(const std::vector<std::string> &args) { return client_road::xdo(g->x.name(), dir.path, args); }
        // The zoom the map's status strip shows once it is centred at the given text.
        double zoom_at(const std::string &center) {
            double zoom = -1;
            wait_for([&] {
                const std::string t = test_read_file(log);
                const size_t at = t.find("center " + center + "  zoom ");
                return at != std::string::npos &&
                       std::sscanf(t.c_str() + at + center.size() + 13, "%lf", &zoom) == 1;
            });
            return zoom;
        }
        // Started on the three drafts (set_three_drafts) in the map's upper middle with the layers
        // file given, once the banner counts them and the group filter offers them; the pointer
        // rests away on the empty desktop.
        bool start_on_drafts(const char *layers_file) {
            client_road::put_file(layers(), layers_file);
            return start("map:-30,0,20000") &&
                   wait_for([&] { return log_has(log, "3 not sent") && log_has(log, "All groups"); }) &&
                   xdo({"mousemove", "--window", "%1", "1100", "300", "sleep", "0.3"});
        }
        void stop() {
            c.signal(SIGTERM);
            c.wait_exit(test_wait_ms(30000));
        }
    };
};

// The map with the link tree hidden and shown: the layers file, and the x where the uncovered
// map ends.
struct tree_case {
    const char *layers;
    int right;
};
const tree_case k_tree_cases[] = {{"linkpanel=0\nhintdone=1\n", MAP_RIGHT},
                                  {"linkpanel=1\nhintdone=1\n", MAP_RIGHT - LINKS_W}};

TEST_F(MapRoad, AViewAskedWithASpanCentresThereWithTheSpanOverTheHeight) {
    Client ten, twenty, off;
    ASSERT_TRUE(ten.start("map:48.2,16.4,10"));
    const double z10 = ten.zoom_at("48.2000,16.4000");
    ASSERT_GT(z10, 0) << test_read_file(ten.log) << ten.c.errors();
    // 10 km of latitude over a window a few hundred pixels high.
    EXPECT_GT(z10, 300 * 11.0574);
    EXPECT_LT(z10, 800 * 11.0574);
    ten.stop();
    ASSERT_TRUE(twenty.start("map:48.2,16.4,20"));
    const double z20 = twenty.zoom_at("48.2000,16.4000");
    EXPECT_NEAR(z20 * 2, z10, 2.0) << "twice the span, half the zoom";
    twenty.stop();
    // Off the earth: no view asked; the map shows the first view of no position at all.
    ASSERT_TRUE(off.start("map:95,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(off.log, "No position is known yet"); })) << off.c.errors();
    EXPECT_TRUE(log_has(off.log, "center 20.00,0.00")) << test_read_file(off.log);
    EXPECT_FALSE(log_has(off.log, "center 95"));
    off.stop();
}

TEST_F(MapRoad, SwitchesAreSavedWholeAndAWheelStepEndsTheHint) {
    Client cl;
    ASSERT_TRUE(cl.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Wheel or +/- to zoom, drag to move"); }))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_FALSE(std::filesystem::exists(cl.layers()));
    ASSERT_TRUE(cl.click(SIDE_X, GRID_Y));
    ASSERT_TRUE(wait_for([&] { return test_read_file(cl.layers()) == DEFAULT_FILE_WITH_GRID; }))
        << test_read_file(cl.layers());

    // The station has only its placeholder grid: centring on it says so.
    ASSERT_TRUE(cl.click(SIDE_X, CENTER_Y));
    // The toast wraps its sentence "No own position - set one in Settings > Station".
    ASSERT_TRUE(wait_for([&] {
        return log_has(cl.log, "No own position - set one in") && log_has(cl.log, "Settings > Station");
    }))
        << test_read_file(cl.log);
    // No objects at all: fitting them says so.
    ASSERT_TRUE(cl.click(SIDE_X, FIT_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "No tactical objects to fit"); })) << test_read_file(cl.log);

    // The datum action stays pressed in while its tool is on, and comes back up when pressed again.
    auto datum_button = [&] {
        XwdShot shot;
        std::vector<uint32_t> px;
        if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return px;
        for (int y = DATUM_Y - 12; y < DATUM_Y + 12; y++)
            for (int x = SIDE_X - 12; x < SIDE_X + 12; x++) px.push_back(shot.at(x, y));
        return px;
    };
    const std::vector<uint32_t> up = datum_button();
    ASSERT_FALSE(up.empty());
    ASSERT_TRUE(cl.click(SIDE_X, DATUM_Y));
    EXPECT_TRUE(wait_for([&] {
        const std::vector<uint32_t> now = datum_button();
        return !now.empty() && now != up;
    }));
    ASSERT_TRUE(cl.click(SIDE_X, DATUM_Y));
    EXPECT_TRUE(wait_for([&] { return datum_button() == up; }));

    // One wheel step over the map: the hint is dismissed and stays so in the file.
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "500", "300", "sleep", "0.3", "click", "4"}));
    ASSERT_TRUE(wait_for([&] { return test_read_file(cl.layers()).find("hintdone=1\n") != std::string::npos; }))
        << test_read_file(cl.layers());
    cl.stop();

    // The next run of the client reads the file: the grid stays on, no hint.
    Client again;
    std::filesystem::create_directories(again.dir.path + "/data/client_data");
    {
        std::ofstream(again.layers()) << test_read_file(cl.layers());
    }
    ASSERT_TRUE(again.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(again.log, "center 48.2000,16.4000"); })) << again.c.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(again.log, "Set my position"); }));
    EXPECT_FALSE(log_has(again.log, "Wheel or +/- to zoom"));
    again.stop();
}

TEST_F(MapRoad, ALayersFileIsReadByItsExactKeys) {
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "grid=7\nGrid=0\nstations=x\npacks=0\nhintdone=1\npanel=2\nweather=0\n";
    }
    ASSERT_TRUE(cl.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "center 48.2000,16.4000"); })) << cl.c.errors();
    // A toggle writes what was read: grid on from 7, stations kept on, the panel's state kept.
    ASSERT_TRUE(cl.click(SIDE_X, GRID_Y));
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(cl.layers()) && test_read_file(cl.layers()).find("grid=0\n") != std::string::npos; }))
        << test_read_file(cl.layers());
    EXPECT_EQ(test_read_file(cl.layers()),
              "stations=1\npois=1\nweather=0\ncities=1\nlegend=1\nnet=1\nlinks=1\nlinkpanel=0\npacks=0\nhintdone=1\n"
              "daycolors=0\ngrid=0\npanel=2\n");
    cl.stop();
}

// The tool bar's "Maps" opens the side panel on its Maps tab and the layers file keeps it; a
// second press closes it.
TEST_F(MapRoad, TheMapsButtonOpensThePanelAndTheFileKeepsIt) {
    Client cl;
    ASSERT_TRUE(cl.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Maps") && log_has(cl.log, "Objects (0)"); }))
        << test_read_file(cl.log) << cl.c.errors();
    ASSERT_TRUE(cl.click(MAPS_X, BAR_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "For this view"); })) << test_read_file(cl.log);
    ASSERT_TRUE(wait_for([&] { return test_read_file(cl.layers()).find("panel=2\n") != std::string::npos; }))
        << test_read_file(cl.layers());
    ASSERT_TRUE(cl.click(MAPS_X, BAR_Y));
    ASSERT_TRUE(wait_for([&] { return test_read_file(cl.layers()).find("panel=0\n") != std::string::npos; }))
        << test_read_file(cl.layers());
    cl.stop();
}

// The composer's "Broadcast area (CQ)..." asks the map for the area's centre: the banner shows,
// a click answers and the composer comes back with the area, 50 km around the point; asked
// again, the banner leaves the "+" button uncovered, and Escape cancels and the area stays as it
// was.
TEST_F(MapRoad, TheComposerPicksItsBroadcastAreaOnTheMap) {
    Client cl;
    ASSERT_TRUE(cl.start("messages:compose"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Broadcast area (CQ)..."); })) << cl.c.errors();
    ASSERT_TRUE(cl.click(500, 259));
    ASSERT_TRUE(wait_for([&] {
        return log_has(cl.log, "Compose  -  click the center of the broadcast area   (Esc / right-click to cancel)");
    })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(700, 350));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "r=50 km") && log_has(cl.log, "Re-pick area..."); }))
        << test_read_file(cl.log);
    const std::string t = test_read_file(cl.log);
    const size_t at = t.find("Area CQ: ");
    ASSERT_NE(at, std::string::npos);
    double lat = 0, lon = 0;
    ASSERT_EQ(std::sscanf(t.c_str() + at, "Area CQ: %lf, %lf", &lat, &lon), 2);
    EXPECT_TRUE(lat > -85 && lat < 85 && lon > -180 && lon < 180) << lat << " " << lon;

    // Again, cancelled: the banner goes and the composer comes back as it was.
    auto banner = [&](bool shown) {
        return wait_for([&] {
            XwdShot shot;
            if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return false;
            const uint32_t c = shot.at(800, 152);
            const int r = int(c >> 16), gr = int((c >> 8) & 255), b = int(c & 255);
            const bool blue = std::abs(r - 30) < 12 && std::abs(gr - 58) < 12 && std::abs(b - 95) < 12;
            return blue == shown;
        });
    };
    ASSERT_TRUE(cl.click(470, 293));
    ASSERT_TRUE(banner(true));
    // The banner leaves the zoom buttons uncovered: the "+" button's face is drawn in its greys,
    // no pixel of it tinted blue, while the banner shows.
    int covered = -1;
    EXPECT_TRUE(wait_for([&] {
        XwdShot shot;
        if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return false;
        if (!banner_blue(shot.at(800, 152))) return false;
        covered = 0;
        for (int y = PICK_PLUS_Y - 8; y <= PICK_PLUS_Y + 8; y++)
            for (int x = PICK_PLUS_X - 10; x <= PICK_PLUS_X + 10; x++) {
                const uint32_t px = shot.at(x, y);
                covered += int(px & 255) - int(px >> 16) > 20;
            }
        return covered == 0;
    })) << covered << " pixels of the + button under the banner";
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "700", "350", "sleep", "0.3", "key", "Escape"}));
    ASSERT_TRUE(banner(false));
    EXPECT_EQ(test_read_file(cl.log).find("Area CQ: ", at + 1), std::string::npos) << "the area is unchanged";
    cl.stop();
}

// The Maps tab downloads a pack through the station: the list the tab asks for is fetched by the
// station from our web source, the pack for the view is downloaded and copied with its
// progress shown, installed in the client's "mappacks", then removed after the question.
TEST_F(MapRoad, TheMapsTabDownloadsAPackThroughTheStationAndRemovesIt) {
    Client cl;
    ASSERT_TRUE(cl.start("map:maps"));
    // Shown with a connected link, the tab asks the station for its list once; the station
    // fetches it from our web source.
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "1 packs on the list of 2099-12-31 (fetched"); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(log_has(cl.log, "Get the list again"));
    EXPECT_GE(g->web.requests().size(), 1u);
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Download") && log_has(cl.log, "The Alps"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(DOWNLOAD_X, DOWNLOAD_Y));
    const std::string installed = cl.dir.path + "/data/client_data/mappacks/alps.zvpk";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(installed); }, 60000)) << test_read_file(cl.log);
    EXPECT_EQ(test_read_file(installed), g->pack);
    EXPECT_FALSE(std::filesystem::exists(installed + ".part"));
    EXPECT_TRUE(log_has(cl.log, "Downloading The Alps on the station..."));
    EXPECT_TRUE(log_has(cl.log, "Copying The Alps from the station: 0%"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Installed on this computer: 1 ("); })) << test_read_file(cl.log);

    // Remove asks first; only "Remove it" removes.
    ASSERT_TRUE(cl.click(REMOVE_X, REMOVE_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Remove it") && log_has(cl.log, "Keep"); })) << test_read_file(cl.log);
    EXPECT_TRUE(std::filesystem::exists(installed));
    ASSERT_TRUE(cl.click(REMOVE_IT_X, REMOVE_Y));
    ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(installed); })) << test_read_file(cl.log);
    cl.stop();
}


// The station's saved map objects drawn as shapes: a line from 170 E to 170 W is left out where
// it would cross the whole map and drawn short across the date line, an area is labelled with its
// km², a vector with its bearing and range, a ringed circle with its rings and a moving object
// with its dead reckoning; none of them sent, each is a draft.
TEST_F(MapRoad, MapObjectsAreDrawnAsShapesThatNeverCrossTheMap) {
    const long long day_ago = (long long)(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()) -
                              30LL * 3600000;
    const std::string objects =
        "{\"v\":1,\"next_id\":6,\"objects\":["
        "{\"id\":1,\"shape\":1,\"lat\":10,\"lon\":170,\"label\":\"Seam\",\"color\":1,\"pts\":[[10,170],[10,-170]]},"
        "{\"id\":2,\"shape\":2,\"lat\":0,\"lon\":0,\"label\":\"Box\",\"color\":2,\"fill\":1,"
        "\"pts\":[[0,0],[0,1],[1,1],[1,0]]},"
        "{\"id\":3,\"shape\":3,\"lat\":0,\"lon\":20,\"label\":\"Bearing\",\"color\":3,\"brg\":90,\"rng\":10},"
        "{\"id\":4,\"shape\":0,\"lat\":-20,\"lon\":30,\"label\":\"Ringed\",\"color\":4,\"radius_m\":500,\"rings\":3},"
        "{\"id\":5,\"shape\":0,\"lat\":-30,\"lon\":-40,\"label\":\"Drifter\",\"color\":5,\"motion\":1,\"crs\":90,"
        "\"spd\":10,\"updated_ms\":" + std::to_string(day_ago) + "}]}";
    ASSERT_NO_FATAL_FAILURE(set_station_objects(objects));

    // The red of the line's colour in the night colours, counted over the whole window until the
    // count is as asked.
    auto reds = [](Client &cl, bool (*ok)(int)) {
        int n = -1;
        wait_for([&] {
            XwdShot shot;
            if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return false;
            n = 0;
            for (uint32_t c : shot.px) n += c == 0xe07070;
            return ok(n);
        });
        return n;
    };
    Client world;
    ASSERT_TRUE(world.start("map:0,0,20000"));
    ASSERT_TRUE(wait_for([&] { return log_has(world.log, "DRAFT  Box - 12308.6 km2"); }))
        << test_read_file(world.log) << world.c.errors();
    EXPECT_TRUE(log_has(world.log, "090 deg  10.0 km"));
    EXPECT_TRUE(log_has(world.log, "50%  0.5 km"));
    EXPECT_TRUE(log_has(world.log, "75%  1.0 km"));
    EXPECT_TRUE(log_has(world.log, "95%  1.5 km"));
    EXPECT_TRUE(log_has(world.log, "DR"));
    EXPECT_TRUE(log_has(world.log, "DRAFT"));
    const int apart = reds(world, [](int n) { return n >= 1; });
    EXPECT_GE(apart, 1) << "the corner dots are drawn";
    EXPECT_LT(apart, 100) << "no segment across the whole map";
    world.stop();

    Client seam;
    ASSERT_TRUE(seam.start("map:10,180,2000"));
    ASSERT_TRUE(wait_for([&] {
        return log_has(seam.log, "center 10.00") && (log_has(seam.log, ",180.00") || log_has(seam.log, ",-180.00"));
    })) << test_read_file(seam.log);
    ASSERT_TRUE(wait_for([&] { return log_has(seam.log, "Objects (5)"); }));
    EXPECT_GT(reds(seam, [](int n) { return n > 300; }), 300) << "the short segment across the date line";
    seam.stop();
    set_station_objects(NO_OBJECTS);
}

// The grid layer on: zoomed in, the squares are labelled with their four characters; zoomed out,
// only the fields. The legend lists the rows of the layers switched on and counts the markers.
TEST_F(MapRoad, TheGridIsLabelledByTheZoomAndTheLegendCountsTheMarkers) {
    const auto run = [](const std::string &nav, const char *want, const char *not_want) {
        Client cl;
        std::filesystem::create_directories(cl.dir.path + "/data/client_data");
        {
            std::ofstream(cl.layers()) << DEFAULT_FILE_WITH_GRID;
        }
        ASSERT_TRUE(cl.start(nav));
        ASSERT_TRUE(wait_for([&] { return client_road::log_has_line(cl.log, want); }))
            << test_read_file(cl.log) << cl.c.errors();
        EXPECT_FALSE(client_road::log_has_line(cl.log, not_want)) << nav;
        EXPECT_TRUE(log_has(cl.log, "Station (grid only)"));
        EXPECT_TRUE(log_has(cl.log, "My object (dashed + DRAFT: not sent)"));
        EXPECT_TRUE(log_has(cl.log, "Weather"));
        EXPECT_FALSE(log_has(cl.log, "Link (strong)")) << "no link reports heard";
        EXPECT_TRUE(wait_for([&] {
            const std::string t = test_read_file(cl.log);
            const size_t at = t.find(" marker");
            return at != std::string::npos && at > 0 && std::isdigit((unsigned char)t[at - 1]);
        })) << "the last line counts the markers";
        cl.stop();
    };
    run("map:34.5,-111,300", "DM44", "DM44fx");
    run("map:34.5,-111,3000", "DM", "DM44");
    run("map:34.5,-111,3000", "EN", "EN34");
}

// The map under the markers is kept between frames and drawn again when what it shows changes:
// the city names switched off and on again, then a wheel step, each change a new picture; the
// names switched off and on once more give the same two pictures. The night shade moves at each
// new minute of the clock (its edge a pixel or so in this view, when it crosses it), so the four
// pictures compared are taken within one minute, else all four again.
TEST_F(MapRoad, TheMapUnderTheMarkersFollowsTheLayerSwitchesAndTheView) {
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "stations=1\npois=1\nweather=1\ncities=1\nlegend=0\nnet=1\nlinks=1\n"
                                      "linkpanel=0\npacks=1\nhintdone=1\ndaycolors=0\ngrid=0\npanel=0\n";
    }
    ASSERT_TRUE(cl.start("map:48.2,16.4,3000"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "center 48.20,16.40"); })) << cl.c.errors();
    // A block of the map around its centre, every other pixel.
    const auto block = [&] {
        XwdShot shot;
        std::vector<uint32_t> px;
        if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return px;
        for (int y = MAP_CENTER_Y - 150; y < MAP_CENTER_Y + 150; y += 2)
            for (int x = MAP_CENTER_X - 200; x < MAP_CENTER_X + 200; x += 2) px.push_back(shot.at(x, y));
        return px;
    };
    // Two shots in a row that agree: the picture the map settled on.
    const auto settled = [&](std::vector<uint32_t> *out) {
        const std::vector<uint32_t> a = block(), b = block();
        if (a.empty() || a != b) return false;
        *out = a;
        return true;
    };
    // The city names switched off, then on: a new picture each time, once the switch is saved. The
    // pointer then rests on the empty desktop, so no tooltip of the switch (shown after a while
    // over it) or readout of the map is in one picture and not in another.
    const auto toggle = [&](const char *saved, std::vector<uint32_t> *shot, const std::vector<uint32_t> &before) {
        return cl.click(SIDE_X, CITIES_Y) && cl.xdo({"mousemove", "--window", "%1", "1100", "300", "sleep", "0.3"}) &&
               wait_for([&] { return test_read_file(cl.layers()).find(saved) != std::string::npos; }) &&
               wait_for([&] { return settled(shot) && *shot != before; });
    };
    std::vector<uint32_t> first, names_off, names_on, again_off, again_on, zoomed;
    ASSERT_TRUE(wait_for([&] { return settled(&first); }));
    bool one_minute = false;
    for (int round = 0; round < 3 && !one_minute; round++) {
        const std::time_t minute = std::time(nullptr) / 60;
        ASSERT_TRUE(toggle("cities=0\n", &names_off, round == 0 ? first : again_on)) << "the names are gone";
        ASSERT_TRUE(toggle("cities=1\n", &names_on, names_off)) << "the names are back";
        // Again: the same two pictures.
        ASSERT_TRUE(toggle("cities=0\n", &again_off, names_on));
        ASSERT_TRUE(toggle("cities=1\n", &again_on, again_off));
        one_minute = std::time(nullptr) / 60 == minute;
    }
    ASSERT_TRUE(one_minute) << "the four pictures never fell within one minute";
    EXPECT_TRUE(again_off == names_off) << "the names gone as before";
    EXPECT_TRUE(again_on == names_on) << "the names back as before";
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", std::to_string(MAP_CENTER_X), std::to_string(MAP_CENTER_Y),
                        "sleep", "0.3", "click", "4"}));
    ASSERT_TRUE(wait_for([&] { return settled(&zoomed) && zoomed != names_on; })) << "a new view";
    cl.stop();
}

// The link tree switched on, with no link reports heard: its title counts none and says so.
TEST_F(MapRoad, TheLinkTreeSaysWhenNoReportsWereHeard) {
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "linkpanel=1\nhintdone=1\n";
    }
    ASSERT_TRUE(cl.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return client_road::log_has_line(cl.log, "No link reports heard yet."); }))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(client_road::log_has_line(cl.log, "Links - who hears whom (0)"));
    cl.stop();
}

// The state tags of the station's saved objects: a draft, a changed and a withdrawn one are
// tagged; the one on the air has no tag until it is selected, then "ON AIR".
TEST_F(MapRoad, OwnObjectsShowTheirStateAndTheSelectedOneOnTheAir) {
    std::unique_ptr<cs_map_objects, void (*)(cs_map_objects *)> m(map_objects_model_create(), map_objects_model_destroy);
    const struct {
        double lat, lon;
        bool shared, changed, withdrawn;
    } rows[] = {{10, 10, true, false, false}, {10.05, 10.05, true, true, false}, {9.95, 9.95, true, false, true},
                {10.05, 9.95, false, false, false}};
    for (const auto &r : rows) {
        const int i = map_objects_add(m.get(), "N0AAA", r.lat, r.lon, "");
        cs_map_object &o = m->objects[i];
        o.shared = r.shared;
        o.sent_sig = mo_air_sig(o) + (r.changed ? 1 : 0);
        o.sent_ms = 1;
        o.withdrawn_ms = r.withdrawn ? 1 : 0;
    }
    std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
    text.resize(map_objects_serialize(m.get(), text.data(), text.size()));
    ASSERT_NO_FATAL_FAILURE(set_station_objects(text));

    Client cl;
    ASSERT_TRUE(cl.start("map:10,10,40"));
    ASSERT_TRUE(wait_for([&] { return client_road::log_has_line(cl.log, "WITHDRAWN"); }))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(client_road::log_has_line(cl.log, "CHANGED"));
    EXPECT_TRUE(client_road::log_has_line(cl.log, "DRAFT"));
    EXPECT_FALSE(client_road::log_has_line(cl.log, "ON AIR")) << "not selected";
    // The object on the air sits at the map's centre.
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", std::to_string(MAP_CENTER_X), std::to_string(MAP_CENTER_Y),
                        "sleep", "0.3", "click", "1"}));
    ASSERT_TRUE(wait_for([&] { return client_road::log_has_line(cl.log, "ON AIR"); })) << test_read_file(cl.log);
    cl.stop();
    set_station_objects(NO_OBJECTS);
}

// The Maps tab over the pack's own area: the listed pack is labelled on the map, the whole list is
// shown on request under its group, and a pack file typed into the tab is installed through the
// store's checks: a damaged copy is refused with no file left, the good one is installed.
TEST_F(MapRoad, ThePackIsLabelledListedOnRequestAndInstalledFromAFile) {
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "panel=2\nhintdone=1\n";
    }
    std::string damaged = g->pack;
    damaged[damaged.size() / 2] ^= 0x55;
    ASSERT_TRUE(test_write_file(cl.dir.path + "/damaged.zvpk", damaged));
    ASSERT_TRUE(test_write_file(cl.dir.path + "/alps.zvpk", g->pack));
    ASSERT_TRUE(cl.start("map:46.5,10.5,300"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "1 packs on the list of 2099-12-31"); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "The Alps  144 KB"); })) << test_read_file(cl.log);
    const std::string packs = cl.dir.path + "/data/client_data/mappacks";
    auto files = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto &f : std::filesystem::directory_iterator(packs, ec)) n += f.is_regular_file() ? 1 : 0;
        return n;
    };
    // An empty path installs nothing and says nothing.
    ASSERT_TRUE(cl.click(INSTALL_X, FILE_Y));
    // The damaged copy is refused by the store's checks.
    ASSERT_TRUE(cl.click(FILE_X, FILE_Y));
    ASSERT_TRUE(cl.xdo({"type", "--delay", "5", cl.dir.path + "/damaged.zvpk"}));
    ASSERT_TRUE(cl.click(INSTALL_X, FILE_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Not installed: "); })) << test_read_file(cl.log);
    EXPECT_EQ(files(), 0);
    // The good one is installed and its label says so.
    ASSERT_TRUE(cl.click(FILE_X, FILE_Y));
    ASSERT_TRUE(cl.xdo({"key", "ctrl+a", "BackSpace", "type", "--delay", "5", cl.dir.path + "/alps.zvpk"}));
    ASSERT_TRUE(cl.click(INSTALL_X, FILE_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "144 KB, installed"); })) << test_read_file(cl.log);
    // Its longer label no longer fits its box on the map: it shows once the pack is selected.
    EXPECT_FALSE(log_has(cl.log, "The Alps  144 KB, installed"));
    ASSERT_TRUE(cl.click(PACK_ROW_X, PACK_ROW_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "The Alps  144 KB, installed"); })) << test_read_file(cl.log);
    EXPECT_EQ(files(), 1);
    EXPECT_TRUE(log_has(cl.log, "Installed on this computer: 1 ("));
    // The whole list, under its group.
    ASSERT_TRUE(cl.click(SHOW_ALL_X, SHOW_ALL_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Hide every pack on the list (1)"); })) << test_read_file(cl.log);
    EXPECT_TRUE(client_road::log_has_line(cl.log, "Other"));
    cl.stop();
}

// A window made short has its sidebar's buttons in columns: the button in the second column is
// where the layout function puts it, and a click there acts (centring on an unknown own position
// says so). The sidebar's place is found from the full-height layout and the drawn edge line.
TEST_F(MapRoad, AShortWindowSpreadsTheSidebarOverColumnsAndItsSecondColumnActs) {
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "hintdone=1\n";
    }
    ASSERT_TRUE(cl.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "center 48.2000,16.4000"); })) << cl.c.errors();
    // Where the sidebar starts: the full-height layout puts the grid switch at (SIDE_X, GRID_Y).
    const map_sidebar_place tall = map_sidebar_layout(Rectangle{0, 0, 0, 2000}, false);
    int grid = -1, center = -1;
    for (int i = 0; i < tall.rows; i++) {
        if (tall.tip[i] && std::strncmp(tall.tip[i], "Layer: Maidenhead grid", 22) == 0) grid = i;
        if (tall.tip[i] && std::strcmp(tall.tip[i], "Center the map on my position") == 0) center = i;
    }
    ASSERT_GE(grid, 0);
    ASSERT_GE(center, 0);
    const int side_x = SIDE_X - int(tall.button[grid].x + tall.button[grid].width / 2);
    const int side_y = GRID_Y - int(tall.button[grid].y + tall.button[grid].height / 2);
    XwdShot shot;
    // The window's bottom edge: the last row at x 500 above the desktop's colour, from the first
    // shot that shows the window (the view's text is logged before its frame is on the screen).
    // The desktop's colour is read at the screen's top right, where no toast comes (the alert
    // sound's notice stands at the bottom right once the station answers).
    uint32_t desk = 0;
    int bottom = 0;
    EXPECT_TRUE(wait_for([&] {
        if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w != 1280) return false;
        desk = shot.at(1100, 100);
        for (bottom = 700; bottom > 300 && shot.at(500, bottom) == desk;) bottom--;
        return bottom > 400;
    }));
    ASSERT_GT(bottom, 400) << "no window edge found";
    // Dragged up to leave the map some 200 pixels.
    const int to = side_y + 200;
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "500", std::to_string(bottom - 1), "sleep", "0.3", "mousedown",
                        "1", "mousemove", "--window", "%1", "500", std::to_string((bottom + to) / 2), "sleep", "0.2",
                        "mousemove", "--window", "%1", "500", std::to_string(to), "sleep", "0.3", "mouseup", "1"}));
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) && shot.w == 1280 &&
               shot.at(500, to + 40) == desk;
    })) << "the window did not get shorter";
    // The sidebar's edge line: along its top row to its right, down to its foot.
    const uint32_t face = shot.at(side_x + 1, side_y + 1);
    int edge = side_x + 1;
    while (edge < side_x + 120 && shot.at(edge, side_y + 1) == face) edge++;
    const uint32_t line = shot.at(edge, side_y + 1);
    int foot = side_y + 1;
    while (foot < to + 40 && shot.at(edge, foot) == line) foot++;
    const map_sidebar_place p = map_sidebar_layout(Rectangle{float(side_x), float(side_y), 0, float(foot - side_y)}, false);
    ASSERT_GE(p.cols, 2) << "height " << foot - side_y;
    EXPECT_EQ(int(p.width), edge - side_x + 1) << "the drawn sidebar is as wide as its layout";
    const Rectangle b = p.button[center];
    ASSERT_GT(b.x, p.button[0].x + b.width) << "the centring button stands in a later column";
    ASSERT_TRUE(cl.click(int(b.x + b.width / 2), int(b.y + b.height / 2)));
    ASSERT_TRUE(wait_for([&] {
        return log_has(cl.log, "No own position - set one in") && log_has(cl.log, "Settings > Station");
    })) << test_read_file(cl.log);
    cl.stop();
}

// A pack of some 20 MB, far from the view (New Zealand), so that its read and checks take a while.
std::string pack_large() {
    zvpk_spec s;
    s.id = "nz-large";
    s.title = "Large test pack";
    zvpk_cell c;
    uint32_t x = 7;
    for (int f = 0; f < 50000; f++) {
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < 100; i++) {
            x = x * 1103515245u + 12345u;
            const double lat = -41.0 + (x >> 8) % 10000 * 1e-4;
            x = x * 1103515245u + 12345u;
            pts.push_back({lat, 174.0 + (x >> 8) % 10000 * 1e-4});
        }
        c.features.push_back(zvpk_line(0, 3, "", pts));
    }
    s.cells = {c};
    return zvpk_write(s);
}

// A large pack file installs on a thread of its own: the window draws its "Installing" words
// while the file is read and checked, then the result, and the pack is listed as installed.
TEST_F(MapRoad, ALargePackFileInstallsWhileTheWindowKeepsDrawing) {
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "panel=2\nhintdone=1\n";
    }
    const std::string big = pack_large();
    ASSERT_GT(big.size(), 10u << 20);
    ASSERT_TRUE(test_write_file(cl.dir.path + "/nz-large.zvpk", big));
    ASSERT_TRUE(cl.start("map:46.5,10.5,300"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "The Alps  144 KB"); }, 60000))
        << test_read_file(cl.log) << cl.c.errors();
    ASSERT_TRUE(cl.click(FILE_X, FILE_Y));
    ASSERT_TRUE(cl.xdo({"type", "--delay", "5", cl.dir.path + "/nz-large.zvpk"}));
    ASSERT_TRUE(cl.click(INSTALL_X, FILE_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Installing nz-large.zvpk..."); })) << test_read_file(cl.log);
    char size[32];
    map_packs_format_bytes(int64_t(big.size()), size, sizeof size);
    const std::string result = "Installed Large test pack (" + std::string(size) + ").";
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, result); }, 120000)) << test_read_file(cl.log);
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Installed on this computer: 1 ("); })) << test_read_file(cl.log);
    EXPECT_TRUE(std::filesystem::exists(cl.dir.path + "/data/client_data/mappacks/nz-large.zvpk"));
    EXPECT_FALSE(std::filesystem::exists(cl.dir.path + "/data/client_data/mappacks/nz-large.zvpk.part"));
    cl.stop();
}

// Thirty objects listed in the Objects tab, the last one at the map's centre: clicking its marker
// selects it and scrolls its row, which the list did not show, into view (the list shows a
// selected row then).
TEST_F(MapRoad, AnObjectClickedOnTheMapHasItsRowScrolledIntoView) {
    std::unique_ptr<cs_map_objects, void (*)(cs_map_objects *)> m(map_objects_model_create(), map_objects_model_destroy);
    for (int k = 1; k <= 30; k++) {
        const bool last = k == 30;
        map_objects_add(m.get(), "N0AAA", last ? 0 : 30, last ? 0 : -120 + k, ("Obj " + std::to_string(k)).c_str());
    }
    std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
    text.resize(map_objects_serialize(m.get(), text.data(), text.size()));
    ASSERT_NO_FATAL_FAILURE(set_station_objects(text));
    Client cl;
    std::filesystem::create_directories(cl.dir.path + "/data/client_data");
    {
        std::ofstream(cl.layers()) << "panel=1\nhintdone=1\n";
    }
    ASSERT_TRUE(cl.start("map:0,0,2000"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Objects (30)") && log_has(cl.log, "Obj 1"); }))
        << test_read_file(cl.log) << cl.c.errors();
    // The selection's colour over the list's rows.
    auto selected_in_list = [&] {
        XwdShot shot;
        if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return -1;
        int n = 0;
        for (int y = LIST_TOP; y < LIST_BOTTOM; y++)
            for (int x = LIST_LEFT; x < LIST_RIGHT; x++) n += shot.at(x, y) == 0x000080;
        return n;
    };
    EXPECT_EQ(selected_in_list(), 0);
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", std::to_string(PANEL_MAP_CENTER_X), std::to_string(MAP_CENTER_Y),
                        "sleep", "0.3", "click", "1"}));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Number 30."); })) << test_read_file(cl.log);
    EXPECT_TRUE(wait_for([&] { return selected_in_list() > 1000; })) << selected_in_list();
    cl.stop();
    set_station_objects(NO_OBJECTS);
}

// Three drafts in two groups: the banner counts what waits to be sent, the sidebar fits the view
// to every object, the group filter narrows both the banner and the fit, and the banner's button
// opens the send dialog with the group's drafts ticked.
TEST_F(MapRoad, TheBannerCountsTheDraftsOfTheGroupShownAndFitFramesThem) {
    ASSERT_NO_FATAL_FAILURE(set_three_drafts());

    Client cl;
    ASSERT_TRUE(cl.start("map:60,-100,20000"));
    // The banner's button is written to the log after its count: read until it is there.
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "3 not sent") && log_has(cl.log, "All groups"); }))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(wait_for([&] { return log_has(cl.log, "Review and send..."); }));
    ASSERT_TRUE(cl.click(SIDE_X, FIT_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "center -5.5"); })) << test_read_file(cl.log);
    // Bravo alone: its two drafts are counted and framed.
    ASSERT_TRUE(cl.click(GROUP_X, GROUP_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Bravo"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(GROUP_X - 10, BRAVO_ROW_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "2 not sent"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(SIDE_X, FIT_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "center -20.5"); })) << test_read_file(cl.log);
    // The banner's button: the send dialog lists every draft and ticks Bravo's.
    ASSERT_TRUE(cl.click(REVIEW_X, REVIEW_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Send map objects"); })) << test_read_file(cl.log);
    EXPECT_TRUE(log_has(cl.log, "Camp  (Draft, Alpha)"));
    EXPECT_TRUE(log_has(cl.log, "Well  (Draft, Bravo)"));
    EXPECT_FALSE(log_has(cl.log, "Tick at least one object."));
    ASSERT_TRUE(cl.xdo({"key", "Escape"}));
    // Both of Bravo's objects deleted in the Objects tab: the filter goes back to every group,
    // and with the panel closed the banner counts the one draft left.
    // The second Delete sits one row lower, under the first one's Undo line.
    for (const auto &[label, delete_y] : {std::pair{"Deleted \"Well\".", DELETE_Y}, std::pair{"Deleted \"Ford\".", DELETE_Y + 34}}) {
        ASSERT_TRUE(cl.click(ROW1_X, ROW1_Y));
        ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Delete"); })) << test_read_file(cl.log);
        ASSERT_TRUE(cl.click(DELETE_X, delete_y));
        ASSERT_TRUE(wait_for([&] { return log_has(cl.log, label); })) << test_read_file(cl.log);
    }
    ASSERT_TRUE(cl.click(CLOSE_X, CLOSE_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "1 not sent"); })) << test_read_file(cl.log);
    // The beacon without an own position says so.
    ASSERT_TRUE(cl.click(SIDE_X, BEACON_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "No position to beacon"); })) << test_read_file(cl.log);
    cl.stop();
    set_station_objects(NO_OBJECTS);
}

// The zoom buttons and the colours switch stand at the right edge of the map the operator sees:
// with the link tree shown, left of its strip; without it, at the map's own edge. With the tree
// the "+" button looks as it does without it; each time "+" steps the zoom in and the switch
// turns the day colours on.
TEST_F(MapRoad, TheZoomButtonsStandLeftOfTheLinkTreeAndAct) {
    std::vector<uint32_t> plus_alone;
    for (const tree_case &c : k_tree_cases) {
        SCOPED_TRACE(c.layers);
        Client cl;
        client_road::put_file(cl.layers(), c.layers);
        // Zoomed out far enough that a step in is not held at the closest zoom.
        ASSERT_TRUE(cl.start("map:48.2,16.4,50"));
        const double z0 = cl.zoom_at("48.2000,16.4000");
        ASSERT_GT(z0, 0) << test_read_file(cl.log) << cl.c.errors();
        // The "+" button's face, the pointer resting away on the empty desktop.
        ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "1100", "300", "sleep", "0.3"}));
        const int plus_x = c.right - PLUS_FROM_RIGHT;
        const auto plus_face = [&] {
            XwdShot shot;
            std::vector<uint32_t> px;
            if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return px;
            for (int y = PLUS_Y - 6; y <= PLUS_Y + 6; y++)
                for (int x = plus_x - 6; x <= plus_x + 6; x++) px.push_back(shot.at(x, y));
            return px;
        };
        std::vector<uint32_t> face;
        ASSERT_TRUE(wait_for([&] {
            face = plus_face();
            return !face.empty() && face == plus_face();
        }));
        if (plus_alone.empty()) plus_alone = face;
        else EXPECT_TRUE(face == plus_alone) << "the + button is on screen";
        // "+" steps the zoom in about the same centre.
        ASSERT_TRUE(cl.click(plus_x, PLUS_Y));
        double z1 = -1;
        EXPECT_TRUE(wait_for([&] {
            const std::string t = test_read_file(cl.log);
            const size_t at = t.rfind("center 48.2000,16.4000  zoom ");
            return at != std::string::npos && std::sscanf(t.c_str() + at + 29, "%lf", &z1) == 1 && z1 > z0 * 1.5;
        })) << test_read_file(cl.log);
        EXPECT_NEAR(z1, z0 * 1.69, z0 * 0.01);
        // The colours switch below the zoom buttons.
        ASSERT_TRUE(cl.click(c.right - COLORS_FROM_RIGHT, COLORS_Y));
        EXPECT_TRUE(wait_for([&] { return test_read_file(cl.layers()).find("daycolors=1\n") != std::string::npos; }))
            << test_read_file(cl.layers());
        cl.stop();
    }
}

// The scale bar in a screenshot: its length in pixels when it ends 9 pixels left of `right`
// (the x where the uncovered map ends) with a tick up at each end, else 0; `label` counts the
// light pixels above it between the ticks (its label's: the strip darkens the map under it).
int scale_bar_at(const XwdShot &shot, int right, int *label) {
    const Color c = map_color_in(0, MAP_C_STRIP_TEXT);
    const uint32_t tc = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    const int y = STRIP_BOTTOM - 8, end = right - 9;
    *label = 0;
    if (shot.at(end, y) != tc || shot.at(end + 1, y) == tc) return 0;
    int left = end;
    while (left > 0 && shot.at(left - 1, y) == tc) left--;
    for (const int x : {left, end})
        for (int t = y - 3; t < y; t++)
            if (shot.at(x, t) != tc) return 0;
    for (int t = STRIP_BOTTOM - 18; t < y; t++)
        for (int x = left + 1; x < end; x++) {
            const uint32_t p = shot.at(x, t);
            *label += (p >> 16 & 255) + (p >> 8 & 255) + (p & 255) > 3 * 128;
        }
    return end - left + 1;
}

// The group filter at the map's top and the scale bar at the right end of its status strip stand
// in the map the operator sees: with the link tree shown, left of its strip; without it, where
// they always stood. The filter looks the same with the tree as without (the "not sent" banner,
// centred over the uncovered map, clear of it), and so does its list once opened; Bravo picked
// there narrows the banner's count to Bravo's two drafts. The bar has the same length and label
// with the tree as without.
TEST_F(MapRoad, TheGroupFilterAndTheScaleBarStandLeftOfTheLinkTreeAndAct) {
    ASSERT_NO_FATAL_FAILURE(set_three_drafts());
    // The filter's face and its open list, from the uncovered map's right edge.
    struct part {
        int from_right, to_right, top, bottom;
    };
    const part face{GROUP_FROM_RIGHT - 2, GROUP_FROM_RIGHT - GROUP_W + 2, GROUP_Y - 9, GROUP_Y + 9};
    const part list{GROUP_FROM_RIGHT - 2, GROUP_FROM_RIGHT - GROUP_W + 2, GROUP_Y + 16, BRAVO_ROW_Y + 10};
    std::vector<uint32_t> face_alone, list_alone;
    int bar_alone = 0, label_alone = 0;
    for (const tree_case &c : k_tree_cases) {
        SCOPED_TRACE(c.layers);
        Client cl;
        // The objects in the map's upper middle, clear of the strip.
        ASSERT_TRUE(cl.start_on_drafts(c.layers)) << test_read_file(cl.log) << cl.c.errors();
        XwdShot shot;
        const auto pixels = [&](const part &p) {
            std::vector<uint32_t> px;
            if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return px;
            for (int y = p.top; y <= p.bottom; y++)
                for (int x = c.right - p.from_right; x <= c.right - p.to_right; x++) px.push_back(shot.at(x, y));
            return px;
        };
        std::vector<uint32_t> now, closed;
        ASSERT_TRUE(wait_for([&] {
            closed = pixels(list);
            now = pixels(face);
            return !now.empty() && now == pixels(face);
        }));
        int label = 0;
        const int bar = scale_bar_at(shot, c.right, &label);
        EXPECT_GT(bar, 20) << "the scale bar is on screen";
        EXPECT_GT(label, 10) << "the scale bar's label is on screen";
        if (face_alone.empty()) {
            face_alone = now;
            bar_alone = bar;
            label_alone = label;
        } else {
            EXPECT_TRUE(now == face_alone) << "the group filter is on screen";
            EXPECT_EQ(bar, bar_alone);
            EXPECT_EQ(label, label_alone);
        }
        // Opened: its list is drawn under it (without the tree: something new, then still; with
        // it: the list as it was without).
        ASSERT_TRUE(cl.click(c.right - GROUP_FROM_RIGHT + GROUP_W / 2, GROUP_Y));
        ASSERT_TRUE(wait_for([&] {
            now = pixels(list);
            if (now.empty()) return false;
            return list_alone.empty() ? now != closed && now == pixels(list) : now == list_alone;
        })) << "the group filter's list is on screen";
        if (list_alone.empty()) list_alone = now;
        // Bravo picked: the banner counts Bravo's two drafts.
        ASSERT_TRUE(cl.click(c.right - GROUP_FROM_RIGHT + GROUP_W / 2, BRAVO_ROW_Y));
        EXPECT_TRUE(wait_for([&] { return log_has(cl.log, "2 not sent"); })) << test_read_file(cl.log);
        cl.stop();
    }
    set_station_objects(NO_OBJECTS);
}


// The pixels of the map's status strip, the pointer resting off the map; empty when no picture
// was taken.
std::vector<uint32_t> strip_band(const std::string &dir, XwdShot *shot) {
    std::vector<uint32_t> px;
    if (!xwd_window_shot(g->x.name(), "Zevra Client", dir, shot) || shot->w < 900) return px;
    for (int y = STRIP_BOTTOM - 18; y < STRIP_BOTTOM; y++)
        for (int x = MAP_RIGHT - 815; x < MAP_RIGHT; x++) px.push_back(shot->at(x, y));
    return px;
}

// An own line running from the map's middle down out of it, and an object dropped just above the
// status strip: the line, the object's draft ring and its DRAFT tag end where the strip begins,
// so the strip shows the same with the objects' layer on as with it off. Above the strip the line
// is drawn.
TEST_F(MapRoad, WhatTheWindowDrawsOverTheMapStaysAboveItsStatusStrip) {
    std::unique_ptr<cs_map_objects, void (*)(cs_map_objects *)> m(map_objects_model_create(), map_objects_model_destroy);
    const double lats[2] = {48.2, 47.9}, lons[2] = {16.43, 16.43};
    map_objects_add_shape(m.get(), "N0AAA", 1, lats, lons, 2, "Down");
    std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
    text.resize(map_objects_serialize(m.get(), text.data(), text.size()));
    ASSERT_NO_FATAL_FAILURE(set_station_objects(text));

    Client cl;
    client_road::put_file(cl.layers(), "hintdone=1\n");
    ASSERT_TRUE(cl.start("map:48.2,16.4,10"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Objects (1)"); })) << test_read_file(cl.log) << cl.c.errors();
    // An object dropped 12 pixels above the strip: its tag hangs below it.
    const int drop_x = 700, drop_y = STRIP_BOTTOM - 18 - 12;
    ASSERT_TRUE(cl.click(OBJECT_X, BAR_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Draw:  click to drop an object   (Esc cancels)"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(drop_x, drop_y));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Objects (2)") && log_has(cl.log, "DRAFT"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.xdo({"key", "--window", "%1", "Escape", "sleep", "0.3", "mousemove", "--window", "%1", "1100",
                        "300", "sleep", "0.3"}));
    // The strip with the objects, once the banner is gone and the picture holds still.
    XwdShot shot;
    std::vector<uint32_t> with, without;
    uint32_t dot = 0, above = 0;
    // The rows above the strip where the line runs down, left of the dropped object.
    auto line_rows = [&](const XwdShot &s) {
        std::vector<uint32_t> px;
        for (int y = STRIP_BOTTOM - 18 - 30; y < STRIP_BOTTOM - 18; y++)
            for (int x = 500; x < 680; x++) px.push_back(s.at(x, y));
        return px;
    };
    std::vector<uint32_t> row_with;
    ASSERT_TRUE(wait_for([&] {
        with = strip_band(cl.dir.path, &shot);
        if (with.empty() || banner_blue(shot.at(BANNER_X, BANNER_Y))) return false;
        dot = shot.at(drop_x, drop_y);
        row_with = line_rows(shot);
        XwdShot again;
        return strip_band(cl.dir.path, &again) == with && again.at(drop_x, drop_y) == dot;
    }));
    // The objects' layer switched off: the dropped object's dot goes.
    ASSERT_TRUE(cl.click(SIDE_X, POIS_Y));
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "1100", "300", "sleep", "0.3"}));
    ASSERT_TRUE(wait_for([&] { return test_read_file(cl.layers()).find("pois=0\n") != std::string::npos; }))
        << test_read_file(cl.layers());
    ASSERT_TRUE(wait_for([&] {
        without = strip_band(cl.dir.path, &shot);
        if (without.empty() || shot.at(drop_x, drop_y) == dot) return false;
        above = shot.at(drop_x, drop_y);
        XwdShot again;
        return strip_band(cl.dir.path, &again) == without && again.at(drop_x, drop_y) == above;
    })) << "the objects' layer is off on screen";
    EXPECT_NE(line_rows(shot), row_with) << "the line is drawn above the strip";
    ASSERT_EQ(with.size(), without.size());
    int differ = 0;
    std::string where;
    for (size_t i = 0; i < with.size(); i++)
        if (with[i] != without[i] && differ++ < 8)
            where += " " + std::to_string(MAP_RIGHT - 815 + int(i % 815)) + "," +
                     std::to_string(STRIP_BOTTOM - 18 + int(i / 815));
    EXPECT_EQ(differ, 0) << "pixels of the strip drawn over, at" << where;
    cl.stop();
    set_station_objects(NO_OBJECTS);
}

// With a drawing tool on, its banner over the map's top leaves the controls there as they were:
// the group filter and the "+" button look as they do with the Select tool, with the link tree
// shown and without it; the banner itself is drawn, and "+" still steps the zoom in.
TEST_F(MapRoad, TheDrawBannerLeavesTheGroupFilterAndTheZoomButtonsUncovered) {
    ASSERT_NO_FATAL_FAILURE(set_three_drafts());
    for (const tree_case &c : k_tree_cases) {
        SCOPED_TRACE(c.layers);
        Client cl;
        ASSERT_TRUE(cl.start_on_drafts(c.layers)) << test_read_file(cl.log) << cl.c.errors();
        // The filter's face and the "+" button's, from the uncovered map's right edge.
        const int plus_x = c.right - PLUS_FROM_RIGHT;
        XwdShot shot;
        const auto faces = [&] {
            std::vector<uint32_t> px;
            if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w < 900) return px;
            for (int y = GROUP_Y - 9; y <= GROUP_Y + 9; y++)
                for (int x = c.right - GROUP_FROM_RIGHT + 2; x <= c.right - GROUP_FROM_RIGHT + GROUP_W - 2; x++)
                    px.push_back(shot.at(x, y));
            for (int y = PLUS_Y - 6; y <= PLUS_Y + 6; y++)
                for (int x = plus_x - 6; x <= plus_x + 6; x++) px.push_back(shot.at(x, y));
            return px;
        };
        std::vector<uint32_t> select;
        ASSERT_TRUE(wait_for([&] {
            select = faces();
            return !select.empty() && select == faces();
        }));
        ASSERT_TRUE(cl.click(OBJECT_X, BAR_Y));
        ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Draw:  click to drop an object   (Esc cancels)"); }))
            << test_read_file(cl.log);
        ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "1100", "300", "sleep", "0.3"}));
        std::vector<uint32_t> drawing;
        EXPECT_TRUE(wait_for([&] {
            drawing = faces();
            return !drawing.empty() && banner_blue(shot.at(BANNER_X, BANNER_Y)) && drawing == select;
        })) << "the filter and the + button under the banner";
        EXPECT_TRUE(banner_blue(shot.at(BANNER_X, BANNER_Y))) << "the banner is drawn";
        const double z0 = cl.zoom_at("-30.00,0.00");
        ASSERT_GT(z0, 0) << test_read_file(cl.log);
        ASSERT_TRUE(cl.click(plus_x, PLUS_Y));
        double z1 = -1;
        EXPECT_TRUE(wait_for([&] {
            const std::string t = test_read_file(cl.log);
            const size_t at = t.rfind("center -30.00,0.00  zoom ");
            return at != std::string::npos && std::sscanf(t.c_str() + at + 25, "%lf", &z1) == 1 && z1 > z0 * 1.5;
        })) << test_read_file(cl.log);
        EXPECT_TRUE(log_has(cl.log, "Draw:  click to drop an object   (Esc cancels)"));
        cl.stop();
    }
    set_station_objects(NO_OBJECTS);
}

// A World Map some 250 pixels wide beside the link tree (the window made narrower by its corner):
// the "not sent" box, which would be wider than the room left of the zoom buttons, covers none of
// them: "+", "-", "Fit" and the colours switch look as they do with no drafts, and the box's words
// are on the map.
TEST_F(MapRoad, ANarrowMapsNotSentBoxCoversNoneOfItsButtons) {
    // Open width now: from the map's left edge to the tree; narrower by the rest above 250.
    const int narrower = MAP_RIGHT - LINKS_W - (MAP_CENTER_X * 2 - MAP_RIGHT) - 250;
    const int right = MAP_RIGHT - LINKS_W - narrower;
    // The buttons' faces at the right of the map left uncovered, and the box's amber words left of them.
    const auto faces = [&](const XwdShot &shot) {
        std::vector<uint32_t> px;
        const int plus_x = right - PLUS_FROM_RIGHT, row = (COLORS_Y - PLUS_Y - 8) / 3;
        for (int b = 0; b < 3; b++)
            for (int y = PLUS_Y + b * (row + 2) - 5; y <= PLUS_Y + b * (row + 2) + 5; y++)
                for (int x = plus_x - 5; x <= plus_x + 5; x++) px.push_back(shot.at(x, y));
        for (int y = COLORS_Y - 6; y <= COLORS_Y + 6; y++)
            for (int x = right - COLORS_FROM_RIGHT - 30; x <= right - COLORS_FROM_RIGHT + 30; x++)
                px.push_back(shot.at(x, y));
        return px;
    };
    const auto amber = [&](const XwdShot &shot) {
        int n = 0;
        for (int y = PLUS_Y - 20; y < COLORS_Y + 80; y++)
            for (int x = right - 260; x < right; x++) n += shot.at(x, y) == 0xffd060;
        return n;
    };
    // One client on the station's objects, made narrow; the faces once two shots agree.
    const auto narrow_faces = [&](bool drafts, std::vector<uint32_t> *out, int *words) {
        Client cl;
        client_road::put_file(cl.layers(), "linkpanel=1\nhintdone=1\n");
        ASSERT_TRUE(cl.start("map:-30,0,20000"));
        ASSERT_TRUE(wait_for([&] {
            return log_has(cl.log, "Links - who hears whom") && (!drafts || log_has(cl.log, "2 not sent"));
        })) << test_read_file(cl.log);
        // The window's right and bottom edges: the last column and row before the desktop's colour.
        XwdShot shot;
        int edge_x = 0, edge_y = 0;
        ASSERT_TRUE(wait_for([&] {
            if (!xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) || shot.w != 1280) return false;
            const uint32_t desk = shot.at(1270, 100);
            for (edge_x = 1270; edge_x > 600 && shot.at(edge_x, 300) == desk;) edge_x--;
            for (edge_y = 700; edge_y > 400 && shot.at(500, edge_y) == desk;) edge_y--;
            return edge_x > MAP_RIGHT - 10 && edge_y > STRIP_BOTTOM - 10;
        }));
        const std::string cx = std::to_string(edge_x), cy = std::to_string(edge_y);
        const std::vector<std::string> drag = {
            "mousemove", "--window", "%1", cx, cy, "sleep", "0.3", "mousedown", "1", "mousemove", "--window", "%1",
            std::to_string(edge_x - narrower / 2), cy, "sleep", "0.2", "mousemove", "--window", "%1",
            std::to_string(edge_x - narrower), cy, "sleep", "0.3", "mouseup", "1", "mousemove", "--window", "%1",
            "1100", "300", "sleep", "0.3"};
        // A first press may only raise the window: the drag is made again until the edge moved.
        const auto narrowed = [&] {
            return xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &shot) && shot.w == 1280 &&
                   shot.at(edge_x - narrower + 8, 300) == shot.at(1270, 100);
        };
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; attempt++) {
            ASSERT_TRUE(cl.xdo(drag));
            done = wait_for(narrowed, 5000);
        }
        ASSERT_TRUE(done) << "the window did not get narrower";
        ASSERT_TRUE(wait_for([&] {
            if (!narrowed()) return false;
            *out = faces(shot);
            *words = amber(shot);
            XwdShot again;
            return xwd_window_shot(g->x.name(), "Zevra Client", cl.dir.path, &again) && again.w == 1280 &&
                   faces(again) == *out;
        })) << "the window did not get narrower";
        cl.stop();
    };
    std::vector<uint32_t> alone, with;
    int words_alone = 0, words = 0;
    set_station_objects(NO_OBJECTS);
    ASSERT_NO_FATAL_FAILURE(narrow_faces(false, &alone, &words_alone));
    // Two drafts in no group: no group filter stands at the map's top.
    {
        std::unique_ptr<cs_map_objects, void (*)(cs_map_objects *)> m(map_objects_model_create(),
                                                                     map_objects_model_destroy);
        map_objects_add(m.get(), "N0AAA", 10, 10, "Camp");
        map_objects_add(m.get(), "N0AAA", -20, 40, "Well");
        std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
        text.resize(map_objects_serialize(m.get(), text.data(), text.size()));
        ASSERT_NO_FATAL_FAILURE(set_station_objects(text));
    }
    ASSERT_NO_FATAL_FAILURE(narrow_faces(true, &with, &words));
    set_station_objects(NO_OBJECTS);
    EXPECT_EQ(words_alone, 0);
    EXPECT_GT(words, 8) << "the box's words are on the map";
    ASSERT_EQ(alone.size(), with.size());
    int differ = 0;
    for (size_t i = 0; i < alone.size(); i++) differ += alone[i] != with[i];
    EXPECT_EQ(differ, 0) << "pixels of the zoom and colour buttons covered";
}

}  // namespace

}  // namespace map_road_test
