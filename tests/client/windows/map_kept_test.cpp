// The World Map window's kept pictures with its tables full, in a real window under an X server
// of the test's own with the real base map: the frames that put back the still layers, the
// markers and the shapes over them read back as the same frame drawn in full, and a change of an
// object shows in the next pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/map/vui_map.h"
#include "client/models/map_objects_model.h"
#include "client/models/nav_model.h"
#include "client/models/models.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/windows/map_markers.h"
#include "client/windows/map_window.h"
#include "common/platform.h"
#include "tests/client/window_record.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int k_w = 1280, k_h = 800;

// The client's folders are the test's own from the start: the data folder is read once, and the
// layers file is written there.
TestTempDir s_kept_config("zevra-map-kept-config"), s_kept_data("zevra-map-kept-data");
const bool s_kept_folders = setenv("XDG_CONFIG_HOME", s_kept_config.path.c_str(), 1) == 0 &&
                            setenv("ZEVRA_DATA_DIR", s_kept_data.path.c_str(), 1) == 0;

// Stations, own objects of every shape (some moving) and shared ones, over Europe and Africa.
void fill(client_state *cs) {
    std::snprintf(cs->station_callsign, sizeof cs->station_callsign, "N0AAA");
    cs->own_position_set = true;
    cs->own_lat = 48;
    cs->own_lon = 16;
    for (int i = 0; i < 200; i++) {
        cs_station_row &r = cs->stations->rows[cs->stations->count++];
        std::snprintf(r.callsign, sizeof r.callsign, "N%dST", i);
        r.has_position = true;
        r.lat = -30 + (i * 7) % 90;
        r.lon = -20 + (i * 13) % 70;
        r.last_heard_ms = platform_wall_ms() - int64_t(i) * 120000;
    }
    for (int i = 0; i < 64; i++) {
        cs_map_object &o = cs->map_objects->objects[cs->map_objects->count++];
        o.shape = i % 4;
        o.lat = -20 + (i * 11) % 70;
        o.lon = -10 + (i * 17) % 60;
        o.point_count = 8;
        for (int k = 0; k < 8; k++) {
            o.pts[k][0] = o.lat + (k % 4) * 0.6;
            o.pts[k][1] = o.lon + (k / 4) * 0.9 + (k % 2) * 0.3;
        }
        o.brg = i * 5;
        o.rng = 300;
        o.fill = 1;
        o.radius_m = 60000;
        o.rings = 3;
        o.motion = o.shape == 0 || o.shape == 3;
        o.spd = 20;
        o.crs = i * 7;
        o.updated_ms = platform_wall_ms() - 5 * 3600000LL;
        std::snprintf(o.label, sizeof o.label, "Object %d", i);
    }
    for (int i = 0; i < 32; i++) {
        net_object &o = cs->net_objects->objects[cs->net_objects->count++];
        o.shape = 1 + i % 3;
        o.lat = -25 + (i * 9) % 60;
        o.lon = 5 + (i * 5) % 40;
        o.point_count = 6;
        for (int k = 0; k < 6; k++) {
            o.pts[k][0] = o.lat - (k % 3) * 0.7;
            o.pts[k][1] = o.lon - (k / 3) * 0.8;
        }
        o.brg = 45;
        o.rng = 200;
        std::snprintf(o.label, sizeof o.label, "Shared %d", i);
        std::snprintf(o.origin, sizeof o.origin, "N%dNET", i);
    }
}

std::vector<uint8_t> frame(client_state *cs, vd_window *w) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    vui_begin_frame();
    map_window_draw(w, cs, Rectangle{0, 0, (float)k_w, (float)k_h});
    vui_end_frame();
    std::vector<uint8_t> px = rl_screen_rgba();
    EndDrawing();
    return px;
}

// The pixels that differ by more than two steps in a channel: each transparent picture put back
// by its coverage may round a translucent colour one step the other way, and two lie one over
// the other.
int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size() || a.empty()) return k_w * k_h;
    int n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        bool off = false;
        for (size_t c = 0; c < 4; c++) off = off || std::abs(int(a[i + c]) - int(b[i + c])) > 2;
        n += off;
    }
    return n;
}

// The window under the test's X server with the fonts, flat shading and the real base map.
void open_drawing(RlWindow *win) {
    ASSERT_TRUE(s_kept_folders);
    ASSERT_TRUE(win->open(k_w, k_h)) << "no window under Xvfb";
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(chdir(ZEVRA_BIN_DIR), 0);
    vs_fonts_load();
    ASSERT_EQ(chdir(here.c_str()), 0);
    vsh_level_set(VSH_FLAT);
    vui_init();
    ASSERT_TRUE(vui_map_loaded() || vui_map_load(ZEVRA_BIN_DIR "/resources/map/world.bin"));
}

}  // namespace

TEST(MapKept, AFullMapPutBackReadsAsDrawnInFullAndAnEditShows) {
    RlWindow win;
    ASSERT_NO_FATAL_FAILURE(open_drawing(&win));
    client_state *cs = client_state_create();
    client_models_create(cs);
    fill(cs);
    TestWindow map(map_window_make, map_window_free, cs);
    map_window *mw = map_window_of(map.get());
    map_layers_load(mw);
    for (int layer : {MAP_LAYER_STATIONS, MAP_LAYER_POIS, MAP_LAYER_NET, MAP_LAYER_GRID, MAP_LAYER_HINTDONE})
        map_layer_set(mw, layer, true);

    // Kept, then drawn in full; a dead reckoning end that reached another pixel between them (it
    // moves a pixel in minutes) asks for another round.
    auto kept_and_full = [&](std::vector<uint8_t> *kept, std::vector<uint8_t> *full) {
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < 3; i++) frame(cs, map.get());
            *kept = frame(cs, map.get());
            vui_map_keep_still(false);
            *full = frame(cs, map.get());
            vui_map_keep_still(true);
            if (differing(*kept, *full) <= 8) return;
        }
    };
    std::vector<uint8_t> kept, full;
    const uint64_t layer_draws = vui_map_layer_draws();
    kept_and_full(&kept, &full);
    EXPECT_GT(vui_map_layer_draws(), layer_draws);
    // The edge pixels where a texture target and the screen round a vertex each their own way.
    EXPECT_LE(differing(kept, full), 8) << "the kept pictures read back as the frame drawn in full";
    // Put back as drawn, and nothing drawn again. The sun moves on at each new minute, and the
    // layers under the markers are drawn again for its night shade: a round that met one starts
    // again from the picture after it.
    std::vector<uint8_t> before = kept, again;
    uint64_t settled = 0, drawn = 0;
    for (int round = 0; round < 3; round++) {
        const uint64_t still = vui_map_still_draws();
        for (int i = 0; i < 3; i++) frame(cs, map.get());
        settled = vui_map_layer_draws();
        again = frame(cs, map.get());
        drawn = vui_map_layer_draws();
        if (vui_map_still_draws() == still) break;
        before = again;
    }
    EXPECT_EQ(differing(again, before), 0) << "put back as drawn";
    EXPECT_EQ(drawn, settled) << "nothing changed: nothing drawn again";

    // An area moved half a degree: the next pictures show it where the full draw does.
    for (int k = 0; k < 8; k++) cs->map_objects->objects[2].pts[k][0] += 0.5;
    kept_and_full(&kept, &full);
    EXPECT_GT(differing(kept, before), 8) << "the area moved";
    EXPECT_LE(differing(kept, full), 8);

    client_models_destroy(cs);
    client_state_destroy(cs);
    vui_map_unload();
}

// A map closed and opened again shows the view it was closed on, and does not take the point it
// took before again: the nav model keeps both while no map window is open.
TEST(MapKept, AReopenedMapShowsTheViewItWasClosedOnAndTakesNoPointTwice) {
    RlWindow win;
    ASSERT_NO_FATAL_FAILURE(open_drawing(&win));
    client_state *cs = client_state_create();
    client_models_create(cs);
    cs->own_position_set = true;  // the first view would centre near here
    cs->own_lat = 48;
    cs->own_lon = 16;
    nav_model_show_point(cs->nav, -33.9, 18.4, 200);
    {
        TestWindow first(map_window_make, map_window_free, cs);
        frame(cs, first.get());
        EXPECT_NEAR(cs->nav->map_view.clat, -33.9, 1e-9);
        EXPECT_NEAR(cs->nav->map_view.clon, 18.4, 1e-9);
        EXPECT_TRUE(cs->nav->map_view.touched);
    }
    // The view the window was closed on, as its last frame kept it after the operator moved it.
    cs->nav->map_view.clat = 10;
    cs->nav->map_view.clon = 20;
    TestWindow again(map_window_make, map_window_free, cs);
    frame(cs, again.get());
    EXPECT_NEAR(cs->nav->map_view.clat, 10, 1e-9) << "the view it was closed on, not the point taken before";
    EXPECT_NEAR(cs->nav->map_view.clon, 20, 1e-9);
    // A point asked for now is taken.
    nav_model_show_point(cs->nav, 51.5, -0.1, 0);
    frame(cs, again.get());
    EXPECT_NEAR(cs->nav->map_view.clat, 51.5, 1e-9);
    client_models_destroy(cs);
    client_state_destroy(cs);
    vui_map_unload();
}
