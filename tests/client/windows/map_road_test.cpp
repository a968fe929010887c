// The World Map window as the operator meets it: the real zevra-client under the test's own X
// server, opened with --nav on a real zevrad, read back from its text log, its layers file and
// its window's pixels. A view asked with a span centres there with the span over the window's
// height (twice the span, half the zoom); a point off the earth asks nothing. The sidebar's grid
// switch writes the whole layers file; centring on an unknown own position says so; a wheel step
// dismisses the hint for good. A layers file's lines are read by their exact keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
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
    ZevradChild z;
    uint16_t port = 0;
};
Road *g = nullptr;

// The sidebar's buttons of the window where the desktop first puts it (1280 x 800 screen).
constexpr int SIDE_X = 87;
constexpr int GRID_Y = 333;
constexpr int CENTER_Y = 397;

const char DEFAULT_FILE_WITH_GRID[] =
    "stations=1\npois=1\nweather=1\ncities=1\nlegend=1\nnet=1\nlinks=1\nlinkpanel=0\npacks=1\nhintdone=0\n"
    "daycolors=0\ngrid=1\npanel=0\n";

class MapRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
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
        void stop() {
            c.signal(SIGTERM);
            c.wait_exit(test_wait_ms(30000));
        }
    };
};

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

// The composer's "Broadcast area (CQ)..." asks the map for the area's centre: the banner shows,
// a click answers and the composer comes back with the area, 50 km around the point; asked
// again, Escape cancels and the area stays as it was.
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
            const uint32_t c = shot.at(800, 125);
            const int r = int(c >> 16), gr = int((c >> 8) & 255), b = int(c & 255);
            const bool blue = std::abs(r - 30) < 12 && std::abs(gr - 58) < 12 && std::abs(b - 95) < 12;
            return blue == shown;
        });
    };
    ASSERT_TRUE(cl.click(470, 293));
    ASSERT_TRUE(banner(true));
    ASSERT_TRUE(cl.xdo({"mousemove", "--window", "%1", "700", "350", "sleep", "0.3", "key", "Escape"}));
    ASSERT_TRUE(banner(false));
    EXPECT_EQ(test_read_file(cl.log).find("Area CQ: ", at + 1), std::string::npos) << "the area is unchanged";
    cl.stop();
}

}  // namespace

}  // namespace map_road_test
