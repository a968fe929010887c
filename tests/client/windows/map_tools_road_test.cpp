// The World Map's tools as the operator meets them: the real zevra-client under the test's own X
// server on a real zevrad, driven with xdotool at points of the map computed from its view, read
// back from the station's saved map objects, the text log and the window's pixels. A line ends at
// its 24th vertex and the tool stays; Enter with one vertex makes nothing; a circle takes its
// radius from the second click; a right-click finishes an area and opens no menu; a drag under
// 5 px moves nothing, Escape puts the object back, a sent object moved says so; a click 7 px
// from a line misses it and 5 px selects it; a third Shift+click starts a new measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/geo.h"
#include "client/map/map_proj.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace map_tools_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

struct Road {
    TestTempDir dir{"zevra-map-tools-road"};
    Xvfb x;
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
};
Road *g = nullptr;

// Where the desktop puts the window at 1280 x 800: the map area's centre, the tool bar's tools.
constexpr int CX = 510, CY = 342;
constexpr double MAP_W = 815, MAP_H = 449;
constexpr int BAR_Y = 103, SELECT_X = 140, OBJECT_X = 200, LINE_X = 267, AREA_X = 325, CIRCLE_X = 385;
// The sidebar's datum action.
constexpr int SIDE_X = 87, DATUM_Y = 397;
// A point of the draw banner over the map's top.
constexpr int BANNER_X = 760, BANNER_Y = 125;
// The window made 420 px wide: the narrow bar's "Objects (1)" and Object tool; with the finger
// metrics the strip's row, where Vector stands once the strip is scrolled to its end, and a point
// of the banner.
constexpr int NARROW_BAR_Y = 42, NARROW_OBJECTS_X = 80, NARROW_OBJECT_TOOL_X = 290;
constexpr int STRIP_Y = 50, STRIP_VECTOR_X = 210, STRIP_BANNER_X = 300, STRIP_BANNER_Y = 82;

using Objects = std::unique_ptr<cs_map_objects, void (*)(cs_map_objects *)>;

Objects model() { return Objects(map_objects_model_create(), map_objects_model_destroy); }

// The station's set of one object far out of view: the client's "Objects (1)" then tells that
// the station's copy has been read, so what the test draws next is not replaced by it.
Objects one_far() {
    Objects m = model();
    map_objects_add(m.get(), "N0AAA", -60, -150, "Far");
    m->selected = -1;
    return m;
}

void set_station_objects(const cs_map_objects *m) {
    std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
    text.resize(map_objects_serialize(m, text.data(), text.size()));
    std::string b64(base64_encoded_size(text.size()), '\0');
    b64.resize(size_t(base64_encode(text.data(), text.size(), b64.data(), b64.size())));
    const std::string set = g->op.cmd("\"command\":\"set_map_objects\",\"objects\":\"" + b64 + "\"");
    ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
}

// The station's saved objects as the client wrote them.
Objects station_objects() {
    Objects m = model();
    const std::string got = g->op.cmd("\"command\":\"get_map_objects\"");
    char *b64 = json_get_string(got.c_str(), "objects");
    if (!b64) return m;
    std::string text(std::strlen(b64) + 4, '\0');
    const int64_t n = base64_decode(b64, std::strlen(b64), text.data(), text.size());
    std::free(b64);
    text.resize(n > 0 ? size_t(n) : 0);
    map_objects_apply(m.get(), text.c_str());
    return m;
}

// Waits until the station holds objects the test accepts; the last set read.
template <typename F> Objects wait_objects(F ok, int ms = 30000) {
    Objects last = model();
    wait_for(
        [&] {
            last = station_objects();
            return ok(*last);
        },
        ms);
    return last;
}

class MapToolsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        g->port = test_free_udp_port();
        ASSERT_TRUE(g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                               {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->z.output();
        // A grid of its own: no note about an unknown position over the map's bottom left.
        const std::string grid = g->op.cmd("\"command\":\"set_grid\",\"grid\":\"JN88ee\"");
        ASSERT_EQ(grid.find("\"error\""), std::string::npos) << grid;
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    TestTempDir dir{"zevra-map-tools-desk"};
    TestChild c;
    std::string log;
    double zoom = 0;
    map_proj proj;
    std::string layers = "hintdone=1\n";

    // The station's objects replaced, then a client opened on the map centred at 48.2, 16.4 with
    // the span (km) over its height; the projection of its view.
    void open(const cs_map_objects *objects, const std::string &span = "10",
              const std::vector<std::string> &more = {}) {
        set_station_objects(objects);
        ASSERT_NO_FATAL_FAILURE(launch(span, more));
        char objects_label[32];
        std::snprintf(objects_label, sizeof objects_label, "Objects (%d)", objects->count);
        ASSERT_TRUE(wait_for([&] { return log_has(log, objects_label); })) << test_read_file(log);
        // The station's grid read (the legend's "You", where the legend shows): until then the note
        // about an unknown position covers the map's bottom left and takes the clicks there.
        if (layers.find("legend=0") == std::string::npos) {
            ASSERT_TRUE(wait_for([&] { return client_road::log_has_line(log, "You"); })) << test_read_file(log);
        }
    }
    // The client started and its map drawn, whether or not it has read the station's objects.
    void launch(const std::string &span = "10", const std::vector<std::string> &more = {}) {
        log = dir.path + "/text.log";
        client_road::put_file(dir.path + "/data/client_data/map_layers.txt", layers);
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(g->port), "--password",
                                         STATION_PAIR_PASSWORD, "--solo", "--nav", "map:48.2,16.4," + span,
                                         "--text-log", log};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(client_road::start_client(&c, dir, g->x.name(), args));
        ASSERT_TRUE(wait_for([&] {
            const std::string t = test_read_file(log);
            const size_t at = t.find("center 48.2000,16.4000  zoom ");
            return at != std::string::npos && std::sscanf(t.c_str() + at + 29, "%lf", &zoom) == 1;
        })) << test_read_file(log) << c.errors();
        map_proj_make(&proj, 48.2, 16.4, zoom, CX - MAP_W / 2, CY - MAP_H / 2, MAP_W, MAP_H);
    }
    void TearDown() override {
        c.signal(SIGTERM);
        c.wait_exit(test_wait_ms(30000));
    }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(g->x.name(), dir.path, args); }
    bool click(int x, int y, int button = 1) {
        return xdo({"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "sleep", "0.3", "click",
                    std::to_string(button), "sleep", "0.2"});
    }
    // A finger's tap: held long enough for a frame to see it down.
    bool tap(int x, int y) {
        return xdo({"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown",
                    "1", "sleep", "0.15", "mouseup", "1", "sleep", "0.3"});
    }
    bool key(const char *k) { return xdo({"key", "--window", "%1", k, "sleep", "0.2"}); }
    // The map position under a pixel of the window.
    void at(int x, int y, double *lat, double *lon) const { map_proj_inv(&proj, x, y, lat, lon); }
    void pixel_of(double lat, double lon, int *x, int *y) const {
        double fx, fy;
        map_proj_fwd(&proj, lat, lon, &fx, &fy);
        *x = int(std::lround(fx));
        *y = int(std::lround(fy));
    }
    void narrow();
    // Whether the draw banner's blue shows over the map's top.
    bool banner(bool shown) { return banner_at(BANNER_X, BANNER_Y, shown, 900); }
    bool banner_at(int x, int y, bool shown, int min_w = 0) {
        return wait_for([&] {
            XwdShot shot;
            if (!xwd_window_shot(g->x.name(), "Zevra Client", dir.path, &shot) || shot.w < min_w) return false;
            const uint32_t px = shot.at(x, y);
            const int r = int(px >> 16), gr = int((px >> 8) & 255), b = int(px & 255);
            return (std::abs(r - 30) < 14 && std::abs(gr - 58) < 14 && std::abs(b - 95) < 14) == shown;
        });
    }
};

// Whether the text log holds the banner's words (a run of spaces counts as one): on one line, or
// wrapped where the banner is narrower than they are, its first line then starting them and each
// line after it a line of the log (which writes each distinct text once, so a piece like
// "cancels)" may stand where an earlier banner put it).
bool banner_reads(const std::string &log, const std::string &words) {
    auto squeezed = [](const std::string &t) {
        std::string out;
        for (const char ch : t)
            if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    };
    std::vector<std::string> lines;
    std::istringstream in(test_read_file(log));
    for (std::string l; std::getline(in, l);)
        if (!(l = squeezed(l)).empty()) lines.push_back(l);
    // The rest of the words made of whole log lines, one after another.
    auto made_of_lines = [&](std::string rest) {
        while (!rest.empty()) {
            size_t take = 0;
            for (const std::string &l : lines)
                if (l.size() > take && rest.compare(0, l.size(), l) == 0 &&
                    (rest.size() == l.size() || rest[l.size()] == ' '))
                    take = l.size();
            if (take == 0) return false;
            rest.erase(0, std::min(rest.size(), take + 1));
        }
        return true;
    };
    const std::string want = squeezed(words);
    for (const std::string &first : lines) {
        if (first == want) return true;
        if (first.size() < want.size() && want.compare(0, first.size(), first) == 0 && want[first.size()] == ' ' &&
            first.rfind("Draw:", 0) == 0 && made_of_lines(want.substr(first.size() + 1)))
            return true;
    }
    return false;
}

int shapes_of(const cs_map_objects &m, int shape) {
    int n = 0;
    for (int i = 0; i < m.count; i++) n += m.objects[i].shape == shape;
    return n;
}

TEST_F(MapToolsRoad, ALineEndsAtItsTwentyFourthVertexAndEnterWithOneMakesNothing) {
    Objects far = one_far();
    ASSERT_NO_FATAL_FAILURE(open(far.get()));
    ASSERT_TRUE(click(LINE_X, BAR_Y));
    ASSERT_TRUE(banner(true));
    ASSERT_TRUE(wait_for([&] {
        return log_has(log, "Draw:  click vertices - Enter/right-click finishes, Backspace undoes   (Esc cancels)");
    }));
    std::vector<std::string> clicks = {"mousemove", "--window", "%1", "150", "300"};
    for (int k = 0; k < 24; k++) {
        const std::vector<std::string> one = {"mousemove", "--window", "%1", std::to_string(150 + k * 30),
                                              std::to_string(k % 2 ? 330 : 300), "sleep", "0.15", "click", "1",
                                              "sleep", "0.15"};
        clicks.insert(clicks.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(xdo(clicks));
    Objects got = wait_objects([](const cs_map_objects &m) { return m.count == 2; });
    ASSERT_EQ(got->count, 2) << test_read_file(log);
    const cs_map_object &line = got->objects[1];
    EXPECT_EQ(line.shape, 1);
    EXPECT_EQ(line.point_count, 24);
    EXPECT_EQ(std::string(line.label), "Line " + std::to_string(line.id));
    double lat, lon;
    at(150 + 23 * 30, 330, &lat, &lon);
    EXPECT_NEAR(line.pts[23][0], lat, 2 / zoom);
    EXPECT_NEAR(line.pts[23][1], lon, 2 / proj.kx);
    EXPECT_TRUE(log_has(log, "23 vertices"));
    EXPECT_FALSE(log_has(log, "24 vertices")) << "the 24th finishes the line";
    EXPECT_TRUE(banner(true)) << "the tool stays Line";

    // One vertex, Enter: nothing made, the tool stays; Escape then returns to Select.
    ASSERT_TRUE(click(700, 200));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "1 vertex"); }));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(banner(true));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(banner(false));
    // The next object made is the second: no line of one vertex came before it.
    ASSERT_TRUE(click(CIRCLE_X, BAR_Y));
    ASSERT_TRUE(banner(true));
    ASSERT_TRUE(click(CX, CY));
    ASSERT_TRUE(click(CX, CY - 40));
    got = wait_objects([](const cs_map_objects &m) { return m.count == 3; });
    ASSERT_EQ(got->count, 3);
    EXPECT_EQ(shapes_of(*got, 1), 1);
}

// The circle's radius is the ground distance from the centre to the second click: 1.2 km north.
TEST_F(MapToolsRoad, ACircleTakesItsRadiusFromTheSecondClickThenTheToolIsSelect) {
    Objects far = one_far();
    ASSERT_NO_FATAL_FAILURE(open(far.get()));
    ASSERT_TRUE(click(CIRCLE_X, BAR_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Draw:  click the center   (Esc cancels)"); }));
    const int dy = int(std::lround(1.2 / 111.195 * zoom));
    ASSERT_TRUE(click(CX, CY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Draw:  click to set the radius   (Esc cancels)"); }));
    ASSERT_TRUE(click(CX, CY - dy));
    Objects got = wait_objects([](const cs_map_objects &m) { return m.count == 2; });
    ASSERT_EQ(got->count, 2);
    const cs_map_object &o = got->objects[1];
    double la0, lo0, la1, lo1;
    at(CX, CY, &la0, &lo0);
    at(CX, CY - dy, &la1, &lo1);
    EXPECT_NEAR(o.radius_m, geo_distance_km(la0, lo0, la1, lo1) * 1000, 3);
    EXPECT_NEAR(o.radius_m, 1200, 0.6 * 111195 / zoom) << "within a pixel of 1.2 km";
    EXPECT_EQ(o.shape, 0);
    EXPECT_EQ(std::string(o.label), "Circle " + std::to_string(o.id));
    EXPECT_TRUE(log_has(log, "r = 1.2 km")) << "the draft's chip";
    EXPECT_TRUE(banner(false)) << "back to Select";
}

// The station holds still while the client starts, so the operator draws before the station's
// copy of the objects has come: once it comes, both are there and the station saves both.
TEST_F(MapToolsRoad, AnObjectDrawnBeforeTheStationsCopyCameStaysBesideIt) {
    Objects far = one_far();
    set_station_objects(far.get());
    g->z.signal(SIGSTOP);
    struct Resume {
        ~Resume() { g->z.signal(SIGCONT); }
    } resume;
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Objects (0)"); })) << test_read_file(log);
    ASSERT_TRUE(click(OBJECT_X, BAR_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Draw:  click to drop an object   (Esc cancels)"); }))
        << test_read_file(log);
    ASSERT_TRUE(click(CX + 40, CY - 30));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Objects (1)"); })) << test_read_file(log);
    g->z.signal(SIGCONT);
    Objects got = wait_objects([](const cs_map_objects &m) { return m.count == 2; });
    ASSERT_EQ(got->count, 2) << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Objects (2)"); })) << test_read_file(log);
    const int mine = std::strcmp(got->objects[0].label, "Far") == 0 ? 1 : 0;
    EXPECT_STREQ(got->objects[1 - mine].label, "Far");
    const cs_map_object &o = got->objects[mine];
    EXPECT_NE(o.id, got->objects[1 - mine].id);
    EXPECT_EQ(std::string(o.label), "Object " + std::to_string(o.id));
    double lat, lon;
    at(CX + 40, CY - 30, &lat, &lon);
    EXPECT_NEAR(o.lat, lat, 2 / zoom);
    EXPECT_NEAR(o.lon, lon, 2 / proj.kx);
}

// The client's window made narrow (420 x 800): the tool bar no longer holds every button.
void MapToolsRoad::narrow() {
    ASSERT_TRUE(xdo({"windowsize", "%1", "420", "800", "sleep", "0.3"}));
    ASSERT_TRUE(wait_for([&] {
        XwdShot shot;
        return xwd_window_shot(g->x.name(), "Zevra Client", dir.path, &shot) && shot.w == 420;
    }));
}

// A narrow bar starts with the side panel's buttons, then the tools that still fit.
TEST_F(MapToolsRoad, ANarrowBarShowsThePanelButtonsFirstThenTheToolsThatFit) {
    Objects far = one_far();
    ASSERT_NO_FATAL_FAILURE(open(far.get()));
    ASSERT_NO_FATAL_FAILURE(narrow());
    EXPECT_FALSE(log_has(log, "Find: any part of a label, group or note"));
    ASSERT_TRUE(click(NARROW_OBJECTS_X, NARROW_BAR_Y));
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Find: any part of a label, group or note"); }))
        << "the Objects tab opens";
    ASSERT_TRUE(click(NARROW_OBJECT_TOOL_X, NARROW_BAR_Y));
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Draw:  click to drop an object   (Esc cancels)"); }))
        << test_read_file(log);
}

// With a finger the narrow bar is a strip in the tools' order: dragged sideways it brings the
// Vector tool, past the bar's end before, under the finger, and a tap there takes it. (The draw
// banner, left of the finger-sized zoom buttons, wraps its words in this window.)
TEST_F(MapToolsRoad, WithAFingerANarrowBarScrollsToTheToolsPastItsEnd) {
    Objects far = one_far();
    // No legend and no note about map detail over the narrow map: the taps reach the map.
    layers = "hintdone=1\nlegend=0\n";
    ASSERT_NO_FATAL_FAILURE(open(far.get(), "100", {"--touch"}));
    ASSERT_NO_FATAL_FAILURE(narrow());
    // Before the drag the Object tool stands where Vector will.
    ASSERT_TRUE(tap(STRIP_VECTOR_X, STRIP_Y));
    ASSERT_TRUE(wait_for([&] { return banner_reads(log, "Draw:  click to drop an object   (Esc cancels)"); }))
        << test_read_file(log);
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(banner_at(STRIP_BANNER_X, STRIP_BANNER_Y, false));
    // Dragged to the left more than the strip has to give: it stops with Maps at the bar's end.
    for (int k = 0; k < 4; k++)
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", "400", std::to_string(STRIP_Y), "sleep", "0.2", "mousedown",
                         "1", "mousemove", "--window", "%1", "380", std::to_string(STRIP_Y), "sleep", "0.1",
                         "mousemove", "--window", "%1", "300", std::to_string(STRIP_Y), "sleep", "0.1", "mousemove",
                         "--window", "%1", "200", std::to_string(STRIP_Y), "sleep", "0.1", "mousemove", "--window",
                         "%1", "100", std::to_string(STRIP_Y), "sleep", "0.3", "mouseup", "1", "sleep", "0.3"}));
    ASSERT_TRUE(tap(STRIP_VECTOR_X, STRIP_Y));
    ASSERT_TRUE(wait_for([&] { return banner_reads(log, "Draw:  click the origin   (Esc cancels)"); }))
        << test_read_file(log);
    ASSERT_TRUE(tap(200, 250));
    ASSERT_TRUE(wait_for([&] { return banner_reads(log, "Draw:  click along the bearing   (Esc cancels)"); }));
    ASSERT_TRUE(tap(300, 250));
    Objects got = wait_objects([](const cs_map_objects &m) { return m.count == 2; });
    ASSERT_EQ(got->count, 2) << test_read_file(log);
    EXPECT_EQ(shapes_of(*got, 3), 1) << "a vector";
}

// The sidebar's datum action: the next click drops a datum there, then the tool is Select.
TEST_F(MapToolsRoad, TheSidebarsDatumDropsANauticalMileWithRings) {
    Objects far = one_far();
    ASSERT_NO_FATAL_FAILURE(open(far.get()));
    ASSERT_TRUE(click(SIDE_X, DATUM_Y));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Draw:  click to drop a datum (1 NM circle + rings)   (Esc cancels)"); }))
        << test_read_file(log);
    ASSERT_TRUE(click(CX + 30, CY + 20));
    Objects got = wait_objects([](const cs_map_objects &m) { return m.count == 2; });
    ASSERT_EQ(got->count, 2) << test_read_file(log);
    const cs_map_object &o = got->objects[1];
    EXPECT_EQ(o.radius_m, 1852);
    EXPECT_EQ(o.rings, 3);
    EXPECT_STREQ(o.symbol, "X");
    EXPECT_EQ(std::string(o.label), "Datum " + std::to_string(o.id));
    double lat, lon;
    at(CX + 30, CY + 20, &lat, &lon);
    EXPECT_NEAR(o.lat, lat, 2 / zoom);
    EXPECT_NEAR(o.lon, lon, 2 / proj.kx);
    EXPECT_TRUE(wait_for([&] { return log_has(log, "50%  1.9 km"); })) << "its rings";
    EXPECT_TRUE(banner(false)) << "back to Select";
}

TEST_F(MapToolsRoad, ARightClickFinishesAnAreaAndOpensNoMenu) {
    Objects far = one_far();
    ASSERT_NO_FATAL_FAILURE(open(far.get()));
    ASSERT_TRUE(click(AREA_X, BAR_Y));
    ASSERT_TRUE(banner(true));
    ASSERT_TRUE(click(400, 250));
    ASSERT_TRUE(click(600, 250));
    ASSERT_TRUE(click(500, 400));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "3 vertices"); }));
    ASSERT_TRUE(click(700, 450, 3));
    Objects got = wait_objects([](const cs_map_objects &m) { return m.count == 2; });
    ASSERT_EQ(got->count, 2);
    EXPECT_EQ(got->objects[1].shape, 2);
    EXPECT_EQ(got->objects[1].point_count, 3);
    EXPECT_TRUE(banner(false));
    // With the Select tool a right-click opens the menu: only now are its items drawn.
    EXPECT_FALSE(log_has(log, "Place a map object here"));
    ASSERT_TRUE(click(700, 450, 3));
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Place a map object here"); }));
}

// Two objects at the map's centre column: the top one never sent, the bottom one on the air.
TEST_F(MapToolsRoad, DraggingMovesTheSelectedObjectAndEscapePutsItBack) {
    Objects objs = model();
    const int up = map_objects_add(objs.get(), "N0AAA", 48.2 + 0.01, 16.4, "Draft one");
    const int down = map_objects_add(objs.get(), "N0AAA", 48.2 - 0.01, 16.4, "Sent one");
    cs_map_object &sent = objs->objects[down];
    sent.shared = 1;
    sent.sent_ms = 1;
    sent.sent_sig = mo_air_sig(sent);
    objs->selected = -1;
    ASSERT_NO_FATAL_FAILURE(open(objs.get()));
    int ux, uy, dx, dy;
    pixel_of(48.21, 16.4, &ux, &uy);
    pixel_of(48.19, 16.4, &dx, &dy);
    const std::string U = std::to_string(ux), UY = std::to_string(uy);
    auto drag = [&](int x, int y, int by, bool escape) {
        std::vector<std::string> a = {"mousemove", "--window", "%1", std::to_string(x), std::to_string(y),
                                      "sleep", "0.3", "mousedown", "1", "sleep", "0.3"};
        for (int k = 1; k <= 4; k++) {
            const std::vector<std::string> step = {"mousemove", "--window", "%1", std::to_string(x + by * k / 4),
                                                   std::to_string(y), "sleep", "0.2"};
            a.insert(a.end(), step.begin(), step.end());
        }
        if (escape) a.insert(a.end(), {"key", "Escape", "sleep", "0.3"});
        a.insert(a.end(), {"mouseup", "1", "sleep", "0.3"});
        return xdo(a);
    };
    // The first press selects; the next ones drag.
    ASSERT_TRUE(click(ux, uy));
    ASSERT_TRUE(drag(ux, uy, 3, false));
    ASSERT_TRUE(drag(ux, uy, 60, true));
    ASSERT_TRUE(drag(ux, uy, 40, false));
    // The station's copy settles at the end of the last drag (saves made during a drag come first).
    const double up_lon = 16.4 + 40 / proj.kx, down_lon = 16.4 - 50 / proj.kx;
    Objects got = wait_objects(
        [&](const cs_map_objects &m) { return std::fabs(m.objects[up].lon - up_lon) < 2 / proj.kx; });
    EXPECT_NEAR(got->objects[up].lon, up_lon, 2 / proj.kx)
        << "only the last drag moved it: not the short one, not the one taken back";
    EXPECT_NEAR(got->objects[up].lat, 48.21, 2 / zoom);
    EXPECT_FALSE(log_has(log, "Moved.")) << "a draft that moves says nothing";

    ASSERT_TRUE(click(dx, dy));
    ASSERT_TRUE(drag(dx, dy, -50, false));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Moved. It now reads"); })) << test_read_file(log);
    got = wait_objects([&](const cs_map_objects &m) { return std::fabs(m.objects[down].lon - down_lon) < 2 / proj.kx; });
    EXPECT_NEAR(got->objects[down].lon, down_lon, 2 / proj.kx);
    EXPECT_NE(got->objects[down].sent_sig, mo_air_sig(got->objects[down])) << "it reads changed";
}

// An own line on the air down the map's centre column: a click 7 px beside it misses it, one 5 px
// beside it selects it (its "ON AIR" chip shows).
TEST_F(MapToolsRoad, AClickSelectsALineOnlyWithinSixPixels) {
    Objects objs = model();
    const double lats[2] = {48.2 + 0.015, 48.2 - 0.015}, lons[2] = {16.4, 16.4};
    const int i = map_objects_add_shape(objs.get(), "N0AAA", 1, lats, lons, 2, "Road");
    cs_map_object &o = objs->objects[i];
    o.shared = 1;
    o.sent_ms = 1;
    o.sent_sig = mo_air_sig(o);
    objs->selected = -1;
    ASSERT_NO_FATAL_FAILURE(open(objs.get()));
    int x, y;
    pixel_of(48.2, 16.4, &x, &y);
    ASSERT_TRUE(click(x + 7, y + 40));
    ASSERT_TRUE(click(SELECT_X, BAR_Y));  // a frame drawn after the click, and no tool changed
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Select"); }));
    EXPECT_FALSE(log_has(log, "ON AIR"));
    ASSERT_TRUE(click(x + 5, y + 40));
    EXPECT_TRUE(wait_for([&] { return log_has(log, "ON AIR"); })) << test_read_file(log);
}

// Shift+click twice fixes a measure; a third Shift+click starts a new one from its point, which
// then follows the pointer.
TEST_F(MapToolsRoad, AThirdShiftClickStartsANewMeasure) {
    Objects none = model();
    ASSERT_NO_FATAL_FAILURE(open(none.get(), "200"));
    ASSERT_TRUE(xdo({"mousemove", "--window", "%1", "300", "300", "sleep", "0.3", "keydown", "shift", "sleep", "0.3",
                     "click", "1", "sleep", "0.3", "mousemove", "--window", "%1", "700", "300", "sleep", "0.3",
                     "click", "1", "sleep", "0.3", "keyup", "shift", "sleep", "0.3"}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "(Esc clears)"); })) << test_read_file(log);
    ASSERT_TRUE(xdo({"mousemove", "--window", "%1", "500", "450", "sleep", "0.3", "keydown", "shift", "sleep", "0.3",
                     "click", "1", "sleep", "0.3", "keyup", "shift", "sleep", "0.3", "mousemove", "--window", "%1",
                     "300", "300", "sleep", "0.5"}));
    // From (500, 450) to (300, 300): north-west.
    double la0, lo0, la1, lo1;
    at(500, 450, &la0, &lo0);
    at(300, 300, &la1, &lo1);
    const double km = geo_distance_km(la0, lo0, la1, lo1), brg = geo_bearing_deg(la0, lo0, la1, lo1);
    ASSERT_GT(brg, 280);
    EXPECT_TRUE(wait_for([&] {
        const std::string t = test_read_file(log);
        for (size_t p = 0; (p = t.find(" km  ", p)) != std::string::npos; p++) {
            const size_t start = t.rfind('\n', p) + 1;
            double d = 0, b = 0;
            if (t.find("(Esc clears)", start) < t.find('\n', start)) continue;
            if (std::sscanf(t.c_str() + start, "%lf km  %lf deg", &d, &b) == 2 && std::fabs(d - km) < km * 0.02 + 1 &&
                std::fabs(b - brg) < 2)
                return true;
        }
        return false;
    })) << test_read_file(log) << " want " << km << " km " << brg;
    ASSERT_TRUE(key("Escape"));
}

}  // namespace

}  // namespace map_tools_road_test
