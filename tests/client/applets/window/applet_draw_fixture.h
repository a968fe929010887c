// What the applet drawing tests share: a real window on an X server of the test's own, a
// temporary applet tree whose applet "demo" evaluates what a test gives it inside one drawing
// frame, the canvas textures it keeps and pixels read back from the screen or a texture.
#pragma once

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

namespace applet_draw {

// The canvas textures the applet keeps: live ones, and entries in all.
struct kept {
    int live = 0, entries = 0;
};
inline kept canvas_textures(applet_rec *a) {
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

inline const char *const k_cam2d = "{offset = {0, 0}, target = {0, 0}, rotation = 0, zoom = 1}";

}  // namespace applet_draw

class AppletDraw : public ::testing::Test {
public:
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
        // Rows near the libraries' size limits (images, meshes) take more than a call's 3 s under
        // the sanitizers on a busy machine: these tests read results, the budget's own tests the
        // clock.
        applet_host_set_wall_limits(60000, 60000);
        applets_rescan_and_register();
        a = applet_find("demo");
        ASSERT_TRUE(a && applet_start(a)) << (a ? applet_error(a) : "no applet");
    }
    void TearDown() override {
        applet_host_set_wall_limits(0, 0);
        applet_host_shutdown();
        applets_reset();
        vs_ui_scale_set(1.0f);
    }
    // Runs src inside one frame of the applet drawn at (10, 20), 400 x 300; with shot set, the
    // frame's pixels are read back into it before the frame ends.
    std::string in_frame(const std::string &src, bool in_view = true, Image *shot = nullptr) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(k_backdrop);
        vui_begin_frame();
        applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, in_view);
        const std::string out = applet_eval(a, src);
        applet_frame_end(a);
        vui_end_frame();
        if (shot) *shot = LoadImageFromScreen();
        EndDrawing();
        return out;
    }
    static constexpr Color k_backdrop{0, 128, 128, 255};
};

