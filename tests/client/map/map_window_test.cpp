// The world map as the operator meets it: the desktop test program's map window (the widget with
// the map pack layer under it) under an X server of the test's own, with flat shading and a
// fixture base map in the working folder, read back from the window's pictures and the text log;
// --draw-stats' figures at exit; and the client itself without a base map.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/geo.h"
#include "client/map/map_colors.h"
#include "client/map/vui_map.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/map_fixture.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace map_window_test {

namespace {

const char *const k_program = ZEVRA_BIN_DIR "/zevra-desktop-test";

// The test program's one X server, shared by its cases.
Xvfb *g_x = nullptr;
TestTempDir *g_x_dir = nullptr;
std::string display() { return g_x->name(); }

bool xdo(const std::string &dir, std::vector<std::string> args) {
    TestChild t;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display()};
    if (!t.start("/usr/bin/xdotool", args, dir, o)) return false;
    return t.wait_exit(test_wait_ms(10000)) == 0;
}

// A coastline across the date line at 10 N, and two cities at 30 S whose labels collide at
// 10 px/deg (the less important one first in the file).
std::string fixture_world() {
    zvmp_shape coast;
    coast.kind = 1;
    coast.points = {{160, 10}, {170, 10}, {-170, 10}, {-160, 10}};
    zvmp_shape beta;
    beta.kind = 5;
    beta.cls = 1;
    beta.name = "Betaburg";
    beta.points = {{20.5f, -29.9f}};
    zvmp_shape alpha = beta;
    alpha.cls = 0;
    alpha.name = "Alphaville";
    alpha.points = {{20, -30}};
    return zvmp_write({coast, beta, alpha});
}

// One run of the map window: its folder (the fixture base map in "map/world.bin" there), the
// program, its text log and the map's rectangle.
struct MapRun {
    TestTempDir dir{"zevra-mapw"};
    TestChild client;
    std::string log;
    int x = 0, y = 0, w = 0, h = 0;

    bool start(const std::vector<std::string> &env, const std::vector<std::string> &args = {},
               bool with_world = true) {
        std::filesystem::create_directories(dir.path + "/map");
        if (with_world && !test_write_file(dir.path + "/map/world.bin", fixture_world())) return false;
        log = dir.path + "/texts.log";
        // The pointer rests off the window.
        xdo(dir.path, {"mousemove", "1919", "1079"});
        TestChildOptions o;
        o.env = client_road::env_of(dir, display());
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.split_stderr = true;
        o.cwd = dir.path;
        std::vector<std::string> a = {"--no-connect", "--desktop", "--solo", "--open", "map", "--text-log", log};
        a.insert(a.end(), args.begin(), args.end());
        if (!client.start(k_program, a, dir.path, o)) return false;
        return wait_rect([](int) { return true; });
    }
    // Waits for a rectangle line whose width passes; the last one is taken.
    template <typename F> bool wait_rect(F width_ok) {
        return client_road::wait_for([&] {
            const std::string e = client.errors();
            const size_t at = e.rfind("[map-test] rect ");
            return at != std::string::npos &&
                   std::sscanf(e.c_str() + at, "[map-test] rect %d %d %d %d", &x, &y, &w, &h) == 4 && width_ok(w);
        });
    }
    bool logged(const std::string &line) const { return client_road::log_has_line(log, line); }
    bool wait_logged(const std::string &line) const {
        return client_road::wait_for([&] { return logged(line); });
    }
    template <typename F> bool shot_until(XwdShot *shot, F ok) {
        return client_road::wait_for([&] {
            return xwd_window_shot(display(), "Zevra Client", dir.path, shot) && shot->w >= x + w && ok(*shot);
        });
    }
    // Closes the window and waits for the program's end.
    int close() {
        xdo(dir.path, {"search", "--name", "Zevra Client", "windowclose"});
        return client.wait_exit(test_wait_ms(30000));
    }
};

std::string hex(uint32_t c) {
    char t[16];
    std::snprintf(t, sizeof t, "%06x", c);
    return t;
}

}  // namespace

class MapWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        g_x_dir = new TestTempDir("zevra-mapx");
        g_x = new Xvfb;
        ASSERT_TRUE(g_x->start(g_x_dir->path, "1920x1080x24")) << "Xvfb did not start";
    }
    static void TearDownTestSuite() {
        delete g_x;
        delete g_x_dir;
        g_x = nullptr;
        g_x_dir = nullptr;
    }
};

// The ocean's pixel in each theme, where the sun stands (no night shade there).
TEST_F(MapWindow, OceanByTheme) {
    struct theme_case {
        const char *theme;
        uint32_t ocean;
    };
    const theme_case cases[] = {{"night", 0x102545}, {"day", 0xcfe3f4}};
    double sun_lat = 0, sun_lon = 0;
    geo_subsolar((int64_t)time(nullptr), &sun_lat, &sun_lon);
    for (const theme_case &c : cases) {
        SCOPED_TRACE(c.theme);
        MapRun run;
        ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_THEME=" + std::string(c.theme),
                               "ZEVRA_TEST_MAP_CENTER=" + std::to_string(sun_lat) + "," + std::to_string(sun_lon),
                               "ZEVRA_TEST_MAP_ZOOM=3.5"}))
            << run.client.errors();
        const int px = run.x + run.w / 2 + 40, py = run.y + run.h / 2 + 40;
        XwdShot shot;
        EXPECT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) { return s.at(px, py) == c.ocean; }))
            << hex(shot.at(px, py));
        EXPECT_EQ(run.close(), 0) << run.client.errors();
    }
}

// The night shade, in a view centred on the meridian of midnight, over the rows between 35 S and
// 60 S (clear of the fixture's coast and cities): a pixel whose sun is below the horizon is the
// ocean shaded once, one whose sun is up the plain ocean, except within a few rows of where the
// terminator crosses its column and the columns beside it (the shade is drawn in columns two
// pixels wide, and the terminator's line lies there). A column left out, shaded twice, or cut
// short of the terminator breaks that.
TEST_F(MapWindow, TheNightShadeReachesTheTerminatorInEveryColumnShadedOnce) {
    double sun_lat = 0, sun_lon = 0;
    geo_subsolar((int64_t)time(nullptr), &sun_lat, &sun_lon);
    const std::string midnight = std::to_string(sun_lon > 0 ? sun_lon - 180 : sun_lon + 180);
    MapRun run;
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_THEME=day", "ZEVRA_TEST_MAP_CENTER=0," + midnight, "ZEVRA_TEST_MAP_ZOOM=4"}))
        << run.client.errors();
    char status[64];
    std::snprintf(status, sizeof status, "center 0.00,%.2f  zoom 4.00 px/deg", std::stod(midnight));
    ASSERT_TRUE(run.wait_logged(status));
    vui_map_view v;
    v.clat = 0;
    v.clon = std::stod(midnight);
    v.zoom = 4;
    const Rectangle r = {(float)run.x, (float)run.y, (float)run.w, (float)run.h};
    ASSERT_LE(run.w / v.zoom, 360) << "the window shows the world once at most";
    const int row0 = (int)vui_map_project(&v, r, -35, v.clon).y;
    const int row1 = std::min((int)vui_map_project(&v, r, -60, v.clon).y, run.y + run.h - 30);
    ASSERT_GT(row1 - row0, 40) << "the map is tall enough for the rows";
    XwdShot shot;
    ASSERT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) { return s.at(run.x + 2, row0) != 0; }));
    geo_subsolar((int64_t)time(nullptr), &sun_lat, &sun_lon);
    const double d2r = M_PI / 180;
    // The row where the terminator crosses the column at x.
    auto terminator = [&](int x) {
        double lat = 0, lon = 0;
        vui_map_unproject(&v, r, Vector2{(float)x, (float)row0}, &lat, &lon);
        const double t = std::atan(-std::cos((lon - sun_lon) * d2r) / std::tan(sun_lat * d2r)) / d2r;
        return (double)vui_map_project(&v, r, t, lon).y;
    };
    // The day ocean, and the same shaded once (blended by the shade's alpha, to a step).
    const Color sea = map_color_in(1, MAP_C_OCEAN), night = map_color_in(1, MAP_C_NIGHT_SHADE);
    const uint32_t ocean = uint32_t(sea.r) << 16 | uint32_t(sea.g) << 8 | sea.b;
    auto shaded_once = [&](uint32_t c) {
        const int got[3] = {int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255)};
        const int under[3] = {sea.r, sea.g, sea.b}, over[3] = {night.r, night.g, night.b};
        for (int i = 0; i < 3; i++) {
            const double want = under[i] + (over[i] - under[i]) * night.a / 255.0;
            if (std::fabs(got[i] - want) > 1) return false;
        }
        return true;
    };
    int wrong = 0, checked = 0, nights = 0, days = 0;
    for (int x = run.x + 3; x < run.x + run.w - 3; x++) {
        double lo = 1e9, hi = -1e9;
        for (int dx = -3; dx <= 3; dx++) lo = std::min(lo, terminator(x + dx)), hi = std::max(hi, terminator(x + dx));
        for (int y = row0; y < row1; y++) {
            if (y >= lo - 3 && y <= hi + 3) continue;
            double lat = 0, lon = 0;
            vui_map_unproject(&v, r, Vector2{x + 0.5f, y + 0.5f}, &lat, &lon);
            const double up = std::sin(lat * d2r) * std::sin(sun_lat * d2r) +
                              std::cos(lat * d2r) * std::cos(sun_lat * d2r) * std::cos((lon - sun_lon) * d2r);
            const uint32_t c = shot.at(x, y);
            checked++;
            if (up > 0) {
                days++;
                if (c != ocean && wrong++ < 5) ADD_FAILURE() << "day at " << x << "," << y << ": " << hex(c);
                continue;
            }
            nights++;
            if (!shaded_once(c) && wrong++ < 5) ADD_FAILURE() << "night at " << x << "," << y << ": " << hex(c);
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked << " pixels";
    EXPECT_GT(nights, checked / 20) << "night in the rows";
    EXPECT_GT(days, checked / 20) << "day in the rows";
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// A coastline across the date line is two strips: its row holds no line across the window.
TEST_F(MapWindow, ADateLineCoastIsTwoStrips) {
    MapRun run;
    const double zoom = 3.5;
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=10,0", "ZEVRA_TEST_MAP_ZOOM=3.5"})) << run.client.errors();
    const int cx = run.x + run.w / 2, cy = run.y + run.h / 2;
    const int x165 = cx + (int)std::lround(165 * zoom);
    XwdShot shot;
    // The coast's piece east of 160 E is drawn: its row differs from the row below it there.
    auto row_differs = [&](const XwdShot &s, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; x++) n += s.at(x, cy) != s.at(x, cy + 6);
        return n;
    };
    ASSERT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) { return row_differs(s, x165 - 10, x165 + 10) >= 15; }))
        << "the strip east of 160 E";
    EXPECT_GE(row_differs(shot, cx - (int)(165 * zoom) - 10, cx - (int)(165 * zoom) + 10), 15) << "west of 160 W";
    // Between 150 W and 150 E (1050 pixels) only the day and night boundary may cross the row, in
    // at most two places a few pixels wide; a line across would differ nearly everywhere.
    EXPECT_LT(row_differs(shot, cx - (int)(150 * zoom), cx + (int)(150 * zoom)), 40) << "no line across the window";
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// Of two cities whose labels collide, the more important class keeps its label, whatever the
// file's order.
TEST_F(MapWindow, CollidingCityLabelsKeepTheLowerClass) {
    MapRun run;
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=-30,20", "ZEVRA_TEST_MAP_ZOOM=10"})) << run.client.errors();
    ASSERT_TRUE(run.wait_logged("center -30.00,20.00  zoom 10.00 px/deg"));
    EXPECT_TRUE(run.wait_logged("Alphaville"));
    EXPECT_FALSE(run.logged("Betaburg"));
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// At 0.9 km per 120 pixels the scale bar shows 500 m, 67 pixels long, ending 8 pixels left of the
// right edge 8 pixels above the bottom. That zoom needs a map over 1659 pixels wide (the zoom is
// limited to 3200 x width / 360): the window is made larger first.
TEST_F(MapWindow, ScaleBarOfANiceLength) {
    MapRun run;
    const double zoom = 120 * 111320.0 / (900.0 * 1.0067466131278602);
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=0,0", "ZEVRA_TEST_MAP_ZOOM=" + std::to_string(zoom)}))
        << run.client.errors();
    ASSERT_TRUE(xdo(run.dir.path, {"search", "--name", "Zevra Client", "windowmove", "%1", "0", "0", "windowsize", "%1", "1880", "1000"}));
    ASSERT_TRUE(run.wait_rect([](int w) { return w > 1700; })) << run.client.errors();
    ASSERT_TRUE(run.wait_logged("500 m"));
    const uint32_t k_strip_text = 0xc0e0ff;  // night
    const int right = run.x + run.w - 8, row = run.y + run.h - 8;
    // The ticks: the outermost columns of the text colour 3 pixels above the bar's row (its
    // label, centred over the bar, lies between them).
    std::vector<int> ticks;
    XwdShot shot;
    EXPECT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) {
        ticks.clear();
        for (int x = right - 120; x <= right + 4; x++)
            if (s.at(x, row - 3) == k_strip_text) ticks.push_back(x);
        if (ticks.size() > 2) ticks.erase(ticks.begin() + 1, ticks.end() - 1);
        return ticks.size() == 2;
    })) << ticks.size();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1] - ticks[0], 67) << "the bar's length";
    EXPECT_LE(std::abs(ticks[1] - right), 1) << "8 pixels left of the right edge";
    for (int x = ticks[0]; x <= ticks[1]; x++) EXPECT_EQ(shot.at(x, row), k_strip_text) << x;
    EXPECT_NE(shot.at(ticks[0] - 1, row), k_strip_text);
    EXPECT_NE(shot.at(ticks[1] + 1, row), k_strip_text);
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// Dragging the map down by far more than the latitudes left stops the centre at 85 N.
TEST_F(MapWindow, ADragPast85NorthStopsThere) {
    MapRun run;
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=0,0", "ZEVRA_TEST_MAP_ZOOM=3.5"})) << run.client.errors();
    ASSERT_TRUE(run.wait_logged("center 0.00,0.00  zoom 3.50 px/deg"));
    const int cx = run.x + run.w / 2, cy = run.y + 60;
    std::vector<std::string> a = {"search", "--name", "Zevra Client", "mousemove", "--window", "%1",
                                  std::to_string(cx), std::to_string(cy), "sleep", "0.2", "mousedown", "1"};
    for (int step = 1; step <= 5; step++)
        a.insert(a.end(), {"sleep", "0.15", "mousemove", "--window", "%1", std::to_string(cx),
                           std::to_string(cy + 120 * step)});
    a.insert(a.end(), {"sleep", "0.2", "mouseup", "1"});
    // A first press may only focus a window that has just appeared: the drag is made again until
    // the map shows it.
    bool stopped = false;
    for (int attempt = 0; attempt < 3 && !stopped; attempt++) {
        ASSERT_TRUE(xdo(run.dir.path, a));
        stopped = client_road::wait_for([&] { return run.logged("center 85.00,0.00  zoom 3.50 px/deg"); }, 5000);
    }
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(run.logged("center 85.01,0.00  zoom 3.50 px/deg"));
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// A click within 9 pixels of a marker selects it and is the widget's answer; one 10 pixels off
// is not (it starts a drag).
TEST_F(MapWindow, AClickWithinNinePixelsOfAMarkerSelectsIt) {
    MapRun run;
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=0,0", "ZEVRA_TEST_MAP_ZOOM=3.5",
                           "ZEVRA_TEST_MAP_MARKERS=0,0,Home;0,40,Far"}))
        << run.client.errors();
    ASSERT_TRUE(run.wait_logged("center 0.00,0.00  zoom 3.50 px/deg"));
    const int cx = run.x + run.w / 2, cy = run.y + run.h / 2, far_x = cx + (int)std::lround(40 * 3.5);
    auto click = [&](int x, int y) {
        return xdo(run.dir.path, {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", std::to_string(x),
                                  std::to_string(y), "sleep", "0.2", "click", "1", "sleep", "0.2"});
    };
    auto clicks = [&](const std::string &line) {
        const std::string e = run.client.errors();
        int n = 0;
        for (size_t at = e.find(line); at != std::string::npos; at = e.find(line, at + 1)) n++;
        return n;
    };
    // A first press may only focus a window that has just appeared: the click is made again
    // until the widget answers it.
    bool far_clicked = false;
    for (int attempt = 0; attempt < 3 && !far_clicked; attempt++) {
        ASSERT_TRUE(click(far_x + 6, cy + 6));
        far_clicked = client_road::wait_for([&] { return clicks("[map-test] clicked 1\n") > 0; }, 5000);
    }
    ASSERT_TRUE(far_clicked) << run.client.errors();
    EXPECT_TRUE(run.wait_logged("Far")) << "the selected marker's label";
    ASSERT_TRUE(click(cx + 10, cy));
    ASSERT_TRUE(click(cx, cy + 9));
    EXPECT_TRUE(client_road::wait_for([&] { return clicks("[map-test] clicked 0\n") > 0; })) << run.client.errors();
    const std::string e = run.client.errors();
    EXPECT_EQ(clicks("[map-test] clicked 0\n"), 1) << "10 pixels off is no click on it: " << e;
    EXPECT_GT(e.find("[map-test] clicked 0\n"), e.rfind("[map-test] clicked 1\n")) << e;
    EXPECT_TRUE(run.logged("Home"));
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// Without a base map the widget draws the ocean and says so.
TEST_F(MapWindow, WithoutABaseMapTheOceanAndANote) {
    double sun_lat = 0, sun_lon = 0;
    geo_subsolar((int64_t)time(nullptr), &sun_lat, &sun_lon);
    MapRun run;
    ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_UNLOAD=1", "ZEVRA_TEST_MAP_ZOOM=3.5",
                           "ZEVRA_TEST_MAP_CENTER=" + std::to_string(sun_lat) + "," + std::to_string(sun_lon)}))
        << run.client.errors();
    EXPECT_TRUE(run.wait_logged("(map data not loaded)"));
    const int px = run.x + run.w / 2 + 40, py = run.y + run.h / 2 + 40;
    XwdShot shot;
    EXPECT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) { return s.at(px, py) == 0x102545u; }))
        << hex(shot.at(px, py));
    EXPECT_EQ(run.close(), 0) << run.client.errors();
}

// --draw-stats prints the frame, waterfall, map pack and base map figures at exit; without it,
// none of them.
TEST_F(MapWindow, DrawStatsAtExitOnlyWhenAsked) {
    for (const bool stats : {true, false}) {
        SCOPED_TRACE(stats);
        MapRun run;
        const std::string packs = run.dir.path + "/data/client_data/mappacks";
        std::filesystem::create_directories(packs);
        zvpk_spec pack;
        pack.id = "stats-pack";
        zvpk_cell cell;
        cell.features.push_back(zvpk_line(0, 3, "High Street", {{10.0, 20.0}, {10.2, 20.3}}));
        pack.cells = {cell};
        ASSERT_TRUE(test_write_file(packs + "/stats-pack.zvpk", zvpk_write(pack)));
        std::vector<std::string> args = {"--no-wcache"};
        if (stats) args.push_back("--draw-stats");
        ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=10.1,20.1", "ZEVRA_TEST_MAP_ZOOM=100"}, args))
            << run.client.errors();
        ASSERT_TRUE(run.wait_logged("center 10.1000,20.1000  zoom 100 px/deg"));
        // A few frames: the pointer moved over the map.
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(xdo(run.dir.path, {"search", "--name", "Zevra Client", "mousemove", "--window", "%1",
                                           std::to_string(run.x + 100 + 40 * i), std::to_string(run.y + 100), "sleep",
                                           "0.1"}));
        ASSERT_EQ(run.close(), 0) << run.client.errors();
        const std::string out = run.client.output();
        if (!stats) {
            EXPECT_EQ(out.find("draw-stats"), std::string::npos) << out;
            continue;
        }
        EXPECT_NE(out.find("draw-stats frames: "), std::string::npos) << out;
        EXPECT_NE(out.find("draw-stats waterfall flat: no frames\n"), std::string::npos) << out;
        EXPECT_NE(out.find("draw-stats waterfall isometric: no frames\n"), std::string::npos) << out;
        // 728 pixels tall at 100 px/deg: 7.28 degrees, 805 km.
        EXPECT_NE(out.find("draw-stats map packs state (200-1500 km): "), std::string::npos) << out;
        EXPECT_NE(out.find("draw-stats map packs loading: longest "), std::string::npos) << out;
        EXPECT_NE(out.find("1 packs installed"), std::string::npos) << out;
        EXPECT_NE(out.find("draw-stats world.bin state (3-25 deg): "), std::string::npos) << out;
        EXPECT_EQ(out.find("draw-stats world.bin world"), std::string::npos) << out;
    }
}

// The window destroyed under the program (as the window system's close does) while it draws the
// map at 200 frames a second, from at once after its first frame to a few frames in, copy after
// copy: each run ends as a close does, with 0 (the software GL driver asks the window's size at
// the first drawing after each swap and takes what it did not get when the window has gone, so
// nothing may be drawn on a window the program has not just found still there).
TEST_F(MapWindow, AWindowDestroyedWhileTheMapDrawsEndsTheRunAsACloseDoes) {
    for (int copy = 0; copy < 24; copy++) {
        SCOPED_TRACE(copy);
        MapRun run;
        ASSERT_TRUE(run.start({"ZEVRA_TEST_MAP_CENTER=-30,20", "ZEVRA_TEST_MAP_ZOOM=10", "ZEVRA_TEST_FRAMES=1000000"}))
            << run.client.errors();
        if (copy % 4 != 0) usleep(useconds_t(copy * 7000));
        EXPECT_EQ(run.close(), 0) << run.client.errors();
    }
}

// The client itself, with no base map beside it or in its working folder: one line on standard
// error, and it runs on until closed.
TEST_F(MapWindow, TheClientWithoutWorldBinSaysSoOnceAndRunsOn) {
    TestTempDir dir("zevra-nomap");
    // The program alone in a folder, with its fonts beside it.
    const std::string exe = dir.path + "/bin/zevra-client";
    std::filesystem::create_directories(dir.path + "/bin/resources");
    std::filesystem::copy_file(ZEVRA_BIN_DIR "/zevra-client", exe);
    std::filesystem::create_directory_symlink(ZEVRA_BIN_DIR "/resources/fonts", dir.path + "/bin/resources/fonts");
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, display());
    o.split_stderr = true;
    o.cwd = dir.path;
    const std::string log = dir.path + "/texts.log";
    ASSERT_TRUE(client.start(exe, {"--no-connect", "--desktop", "--text-log", log}, dir.path, o));
    const std::string line = "[vui_map] map/world.bin not found; map widget will render empty.\n";
    EXPECT_TRUE(client_road::wait_for([&] { return client.errors().find(line) != std::string::npos; }))
        << client.errors();
    // It runs on: its desktop is drawn.
    EXPECT_TRUE(client_road::wait_for([&] { return client_road::log_has(log, "Zevra"); })) << client.errors();
    xdo(dir.path, {"search", "--name", "Zevra Client", "windowclose"});
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    const std::string err = client.errors();
    EXPECT_EQ(err.find(line), err.rfind(line)) << "once: " << err;
}

}  // namespace map_window_test
