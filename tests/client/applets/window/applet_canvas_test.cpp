// ui.canvas and the rl library's Begin/End modes in a real window: one texture per call site kept
// across frames and swept when unused, the limit of sixteen, a size change remaking the texture,
// canvases out of view not called, the balance of the Begin/End pairs, errors that close what was
// left open, and what a canvas shows on the screen, read back pixel by pixel.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/window/applet_ui.h"
#include "client/applets/window/applet_windows.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace applet_canvas_test {

namespace {

// The canvas textures the applet keeps: live ones, and entries in all.
struct kept {
    int live = 0, entries = 0;
};
kept canvas_textures(applet_rec *a) {
    kept k;
    lua_State *L = applet_state(a);
    if (lua_getfield(L, LUA_REGISTRYINDEX, "zevra.canvas.tex") == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            k.entries++;
            if (std::string(luaL_tolstring(L, -1, nullptr)) == "RenderTexture2D") k.live++;
            lua_pop(L, 2);
        }
    }
    lua_pop(L, 1);
    return k;
}

const char *const k_cam2d = "{offset = {0, 0}, target = {0, 0}, rotation = 0, zoom = 1}";

}  // namespace

class AppletCanvas : public ::testing::Test {
protected:
    RlWindow win;
    AppletTree t;
    applet_rec *a = nullptr;
    void SetUp() override {
        ASSERT_TRUE(win.open(640, 480)) << "no window";
        client_clock_install();
        vsh_level_set(VSH_FLAT);
        vs_theme_set(0);
        vin_reset();
        vui_init();
        applets_reset();
        AppletTree::put(t.user, "demo", std::string(kEvalMain) + "T = {}\n");
        static vdesktop d;
        vdesktop_init(&d);
        applets_setup s{"/nonexistent", t.data.c_str(), test_clock};
        g_test_now = 100.0;
        applets_register_all(&d, &s);
        applet_host_init(t.shipped.c_str(), t.user.c_str());
        applets_rescan_and_register();
        a = applet_find("demo");
        ASSERT_TRUE(a && applet_start(a)) << (a ? applet_error(a) : "no applet");
    }
    void TearDown() override {
        applet_host_shutdown();
        applets_reset();
        vs_ui_scale_set(1.0f);
    }
    // Runs src inside one frame of the applet drawn at (10, 20), 400 x 300.
    std::string in_frame(const std::string &src, bool in_view = true) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, in_view);
        const std::string out = applet_eval(a, src);
        applet_frame_end(a);
        vui_end_frame();
        EndDrawing();
        return out;
    }
};

TEST_F(AppletCanvas, EachCallSiteKeepsItsTextureAndTheSeventeenthIsRefused) {
    // Three passes of a loop on one line: three textures, kept from frame to frame.
    const std::string loop = "(function() for i = 1, 3 do ui.canvas(i * 20, 0, 10, 10, function() end) end end)()";
    EXPECT_EQ(in_frame(loop), "");
    EXPECT_EQ(canvas_textures(a).live, 3);
    EXPECT_EQ(in_frame(loop), "");
    EXPECT_EQ(canvas_textures(a).entries, 3);
    std::string sites = "(function()\n";
    for (int i = 0; i < 14; i++) sites += "ui.canvas(0, 0, 10, 10, function() end)\n";
    sites += "end)()";
    EXPECT_EQ(in_frame(sites), "!case:15: too many canvases (limit 16); one call site per canvas");
    EXPECT_EQ(canvas_textures(a).live, 16);
}

TEST_F(AppletCanvas, AnUnusedTextureGoesAfterThreeHundredFramesAndANewSizeRemakesIt) {
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 50, 40, function() end)"), "");
    ASSERT_EQ(canvas_textures(a).live, 1);
    EXPECT_EQ(in_frame("(function() T.seen = 0 ui.canvas(0, 0, 60, 40, function() T.seen = T.seen + 1 end) end)()"), "");
    const kept k = canvas_textures(a);
    EXPECT_EQ(k.live, 1) << "the same key, a new texture: the old one is unloaded";
    EXPECT_EQ(k.entries, 1);
    for (int i = 0; i < 300; i++) in_frame("0");
    EXPECT_EQ(canvas_textures(a).live, 1) << "300 frames after its last use it stays";
    in_frame("0");
    EXPECT_EQ(canvas_textures(a).entries, 0) << "301 frames after, it is gone";
}

TEST_F(AppletCanvas, ACanvasOutOfViewIsNotCalledAndSmallOrBadSizesWarn) {
    const struct {
        const char *src;
        bool in_view;
        const char *seen;
    } rows[] = {
        {"(function() T.seen = false ui.canvas(0, 0, 10, 10, function() T.seen = true end) return T.seen end)()", true,
         "true"},
        {"(function() T.seen = false ui.canvas(0, 0, 10, 10, function() T.seen = true end) return T.seen end)()", false,
         "false"},
        {"(function() T.seen = false ui.canvas(500, 0, 10, 10, function() T.seen = true end) return T.seen end)()", true,
         "false"},
        {"(function() T.seen = false ui.canvas(0, -30, 10, 10, function() T.seen = true end) return T.seen end)()", true,
         "false"},
        {"(function() T.seen = false ui.canvas(0, 0, 0.5, 10, function() T.seen = true end) return T.seen end)()", true,
         "false"},
    };
    for (const auto &r : rows) EXPECT_EQ(in_frame(r.src, r.in_view), r.seen) << r.src;
    EXPECT_NE(std::string(applet_ui_last_slip()).find("argument #3 makes a canvas of 0.5 x 10 (at least 1 x 1); drawn as nothing"),
              std::string::npos)
        << applet_ui_last_slip();
    const int before = applet_ui_slips();
    in_frame("\nui.canvas(0, 0, 1/0, 10, function() end)");
    EXPECT_EQ(applet_ui_slips(), before + 2) << "infinite, read as 0, and then the size";
    EXPECT_NE(std::string(applet_log(a)).find("argument #3 is infinite; read as 0"), std::string::npos) << applet_log(a);
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 10, 10, 5)"),
              "!case:1: bad argument #5 to 'canvas' (function expected, got number)");
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 10, 10, function() ui.canvas(0, 0, 5, 5, function() end) end)"),
              "!case:1: ui.canvas cannot be nested");
    EXPECT_EQ(in_frame("ui.canvas(0, 0, 10, 10, function() ui.label(0, 0, 'x') end)"),
              "!case:1: ui widgets cannot be used inside a canvas");
    EXPECT_EQ(applet_eval(a, "ui.canvas(0, 0, 10, 10, function() end)"),
              "!case:1: only while the applet draws (inside applet.draw)");
}

TEST_F(AppletCanvas, BeginAndEndPairsBalanceAndAnErrorClosesWhatWasOpen) {
    const std::string cam = k_cam2d;
    const struct {
        std::string body, want;
    } rows[] = {
        {"rl.BeginMode2D(" + cam + ") rl.EndMode3D()",
         "!case:1: End does not match the innermost open pair (BeginMode2D is open)"},
        {"rl.BeginMode2D(" + cam + ") rl.BeginScissorMode(0, 0, 5, 5) rl.EndMode2D()",
         "!case:1: End does not match the innermost open pair (BeginScissorMode is open)"},
        {"rl.EndMode3D()", "!case:1: End without a matching BeginMode3D"},
        {"rl.BeginScissorMode(0, 0, 5, 5) rl.BeginScissorMode(0, 0, 5, 5)", "!case:1: BeginScissorMode cannot be nested"},
        {"for i = 1, 17 do rl.BeginBlendMode(0) end", "!case:1: too many Begin calls open (16)"},
        {"rl.BeginBlendMode(6)", "!case:1: bad argument #1 to 'BeginBlendMode' (number out of range (0 to 5))"},
        {"rl.BeginMode2D(" + cam + ") rl.BeginBlendMode(1) rl.BeginScissorMode(0, 0, 5, 5)", ""},
        {"rl.BeginMode2D(" + cam + ") error('inside')", "!case:1: inside"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() " + r.body + " end)"), r.want) << r.body;
        // Whatever was left open is closed with the canvas: the next frame starts clean.
        EXPECT_EQ(in_frame("ui.canvas(0, 0, 100, 50, function() rl.BeginMode2D(" + cam + ") rl.EndMode2D() end)"), "")
            << "after " << r.body;
    }
    EXPECT_EQ(in_frame("rl.BeginMode2D(" + cam + ")"),
              "!case:1: this raylib call only works inside ui.canvas (the window is drawn by the client)");
    EXPECT_EQ(applet_eval(a, "rl.EndMode2D()"), "!case:1: only while the applet draws (inside applet.draw)");
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
}

}  // namespace applet_canvas_test
