// Applets that draw their own pictures, in the real zevra-client under the test's own X server
// with flat shading and no station: a canvas cleared red shows red over exactly its area of the
// applet's window and the window's own face around it, and an applet that draws outside a canvas
// stops with an error view naming the refused call.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace applet_canvas_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

struct box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // inclusive
};

// The box around every pixel of the colour.
box box_of(const XwdShot &s, uint32_t rgb) {
    box b;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            if (s.at(x, y) != rgb) continue;
            if (b.x0 < 0 || x < b.x0) b.x0 = x;
            if (b.y0 < 0 || y < b.y0) b.y0 = y;
            if (x > b.x1) b.x1 = x;
            if (y > b.y1) b.y1 = y;
        }
    return b;
}

constexpr uint32_t k_red = 0xE62937;  // (230, 41, 55)

}  // namespace

TEST(AppletCanvasRoad, ARedCanvasFillsItsAreaAndARefusedDrawStopsTheApplet) {
    TestTempDir dir("zevra-applet-canvas");
    const std::string own = dir.path + "/data/client_data/applets";
    put_file(own + "/canvas/main.lua",
        "applet.title = 'Canvas'\n"
        "function applet.draw(w, h)\n"
        "  ui.canvas(0, 0, 100, 50, function() rl.ClearBackground(rl.RED) end)\n"
        "  ui.label(8, 80, 'canvas drawn')\n"
        "end\n");
    put_file(own + "/outside/main.lua",
        "applet.title = 'Outside'\n"
        "function applet.draw(w, h)\n"
        "  rl.DrawCircle(10, 10, 5, rl.RED)\n"
        "end\n");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client", {"--no-connect", "--open", "lua-canvas", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "canvas drawn"); })) << test_read_file(log) << client.errors();

    XwdShot shot;
    box red;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
        red = box_of(shot, k_red);
        return red.x0 >= 0;
    })) << "no red on the screen";
    EXPECT_EQ(red.x1 - red.x0 + 1, 100) << "the canvas is 100 wide at scale 1";
    EXPECT_EQ(red.y1 - red.y0 + 1, 50);
    // Around it, the applet window's own face: right of the canvas and below it.
    EXPECT_EQ(shot.at(red.x1 + 20, red.y0 + 25), vst_classic.face) << std::hex << shot.at(red.x1 + 20, red.y0 + 25);
    EXPECT_EQ(shot.at(red.x0 + 50, red.y1 + 10), vst_classic.face) << std::hex << shot.at(red.x0 + 50, red.y1 + 10);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();

    // The applet that draws outside a canvas stops; its window says which call was refused.
    TestChild second;
    ASSERT_TRUE(second.start(ZEVRA_BIN_DIR "/zevra-client", {"--no-connect", "--open", "lua-outside", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "This applet stopped"); })) << test_read_file(log) << second.errors();
    EXPECT_TRUE(wait_for([&] {
        return log_has(log, "raylib drawing only works inside ui.canvas (the client draws the window itself)");
    })) << test_read_file(log);
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(test_wait_ms(30000)), 0) << second.errors();
}

}  // namespace applet_canvas_road_test
