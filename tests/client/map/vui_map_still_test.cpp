// The map widget's kept picture of the layers under the markers, in a real window under an X server
// of the test's own: a frame that reuses it reads back as the same frame drawn in full but for
// edge pixels, and every change of what those layers show (view, rectangle, colours, switches, the
// underlay's key, the interface scale) draws them again and changes the picture, while markers
// alone do not; pictures no frame drew for a while are given back and made again when needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/map/map_colors.h"
#include "client/map/vui_map.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/map_fixture.h"
#include "tests/client/toolkit/fonts_window.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int k_w = 640, k_h = 400;

// Coasts, a lake, a river and named cities around 45 N 10 E.
std::string fixture_map() {
    std::vector<zvmp_shape> shapes;
    for (int i = 0; i < 12; i++) {
        zvmp_shape coast;
        coast.kind = i % 3 == 0 ? 2 : i % 3 == 1 ? 1 : 4;
        for (int k = 0; k <= 40; k++) coast.points.push_back({-10.0f + k * 1.0f, 30.0f + i * 2.0f + (k % 5) * 0.4f});
        shapes.push_back(coast);
    }
    for (int i = 0; i < 20; i++) {
        zvmp_shape city;
        city.kind = 5;
        city.cls = (uint8_t)(i % 4);
        city.name = "City " + std::to_string(i);
        city.points = {{-8.0f + i * 1.3f, 38.0f + (i % 7) * 1.5f}};
        shapes.push_back(city);
    }
    return zvmp_write(shapes, 3);
}

// The view over the fixture's coasts and cities.
vui_map_view over_the_fixture() {
    vui_map_view v;
    v.clat = 40;
    v.clon = 5;
    v.zoom = 24;
    return v;
}

struct scene {
    vui_map_view v = over_the_fixture();
    Rectangle r = {0, 0, (float)k_w, (float)k_h};
    float camera = 1;  // the window's camera zoom; r is in its units
    std::vector<vui_map_marker> markers;
    bool layer = false;  // the caller's layer over the markers
    uint64_t layer_key = 1;
};

// A stand-in for the World Map's shapes: translucent areas, lines and chips, as many as the key.
void shapes(void *user) {
    const scene &s = *static_cast<const scene *>(user);
    for (uint64_t i = 0; i < s.layer_key; i++) {
        const Vector2 a = vui_map_project(&s.v, s.r, 41 + double(i), 2), b = vui_map_project(&s.v, s.r, 39, 9);
        DrawTriangle(a, Vector2{a.x - 40, a.y + 60}, b, Color{64, 160, 255, 48});
        DrawLineEx(a, b, 2, Color{64, 160, 255, 255});
        DrawRectangleRec(Rectangle{b.x + 6, b.y - 20, 70, 14}, Color{0, 0, 0, 160});
        vs_text_r("50%  5.0 km", int(b.x + 8), int(b.y - 20), VS_SMALL, Color{255, 200, 80, 192});
    }
}

// A stand-in for the pack layer: as many roads as it is told, its key their count.
int s_roads = 1;
void roads(void *, vui_map_view *v, Rectangle r) {
    for (int i = 0; i < s_roads; i++) {
        const Vector2 a = vui_map_project(v, r, 36 + i, 0), b = vui_map_project(v, r, 44 - i, 12);
        DrawLineEx(a, b, 3, Color{240, 160, 32, 255});
    }
}

// One frame of the widget, read back before the swap.
std::vector<uint8_t> frame(scene &s) {
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    Camera2D cam{};
    cam.zoom = s.camera;
    BeginMode2D(cam);
    s.v.underlay_key = (uint64_t)s_roads;
    vui_map(1, s.r, &s.v, s.markers.data(), (int)s.markers.size(), nullptr, nullptr);
    if (s.layer) {
        vs_scissor_begin(s.r);
        vui_map_layer_kept(1, s.r, &s.v, s.layer_key, shapes, &s);
        vs_scissor_end();
    }
    EndMode2D();
    std::vector<uint8_t> px = rl_screen_rgba();
    EndDrawing();
    return px;
}

// A texture target and the screen round vertex places to the rasteriser's sub-pixel grid each in
// its own way: where an edge passes that close to a pixel's centre, the pixel may fall on the
// other side. Up to 1 pixel in 2000 (about 50 of the World Map's million) differ so, at edges.
constexpr int k_edge_pixels = k_w * k_h / 2000;

// The pixels that differ by more than one step in a channel: the markers' picture is put back by
// its coverage, which may round a translucent colour one step the other way.
int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return k_w * k_h;
    int n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        bool off = false;
        for (size_t c = 0; c < 4; c++) off = off || std::abs(int(a[i + c]) - int(b[i + c])) > 1;
        n += off;
    }
    return n;
}

// The frames after a change: the first drawn on the screen, the next drawn into the kept picture
// and put back, the third put back alone, then the same frame drawn in full. The sun's place is
// taken once a minute; when that step falls among them the frames are drawn once more. With the
// layers' draws of the first round.
struct after_change {
    std::vector<uint8_t> kept, again, full;
    uint64_t draws = 0;
    bool again_drawn = false;  // a second round was needed
};
after_change frames_after_change(scene &s) {
    after_change out;
    for (int round = 0; round < 2; round++) {
        const uint64_t draws = vui_map_still_draws();
        frame(s);
        out.kept = frame(s);
        out.again = frame(s);
        if (round == 0) out.draws = vui_map_still_draws() - draws;
        vui_map_keep_still(false);
        out.full = frame(s);
        vui_map_keep_still(true);
        frame(s);
        frame(s);  // kept again for the next change
        if (out.kept == out.again && differing(out.kept, out.full) <= k_edge_pixels) break;
        out.again_drawn = true;
    }
    return out;
}

// A window of the test's size with the fonts and the fixture map loaded.
void open_map(RlWindow &win, const TestTempDir &dir) {
    ASSERT_TRUE(test_write_file(dir.path + "/world.bin", fixture_map()));
    ASSERT_TRUE(win.open(k_w, k_h)) << "no window under Xvfb";
    const std::string here = std::filesystem::current_path();
    if (chdir(ZEVRA_BIN_DIR) == 0) {
        vs_fonts_load();
        ASSERT_EQ(chdir(here.c_str()), 0);
    }
    vui_map_unload();
    ASSERT_EQ(vui_map_load((dir.path + "/world.bin").c_str()), 1);
    map_theme_set(0);
}

}  // namespace

TEST(VuiMapStill, KeptPictureMatchesTheFullDrawAndFollowsEveryChange) {
    TestTempDir dir("vui-map-still");
    FontsWindow win;
    ASSERT_NO_FATAL_FAILURE(open_map(win, dir));

    scene s;
    s.v.underlay = roads;
    vs_text_sum_take();
    frame(s);
    const uint64_t sum_drawn = vs_text_sum_take();
    frame(s);
    const uint64_t sum_into = vs_text_sum_take();
    const uint64_t settled = vui_map_still_draws();
    EXPECT_EQ(settled, 2u) << "the first frame on the screen, the second into the picture";
    std::vector<uint8_t> before = frame(s);
    EXPECT_EQ(vui_map_still_draws(), settled) << "an unchanged view puts its picture back";
    // The idle desktop draws a whole frame when a text's sum changes: the same picture sums the
    // same however it came to the screen.
    const uint64_t sum_put_back = vs_text_sum_take();
    EXPECT_EQ(sum_drawn, sum_into);
    EXPECT_EQ(sum_into, sum_put_back) << "a frame that puts the picture back sums as one that drew its texts";
    ASSERT_EQ(before.size(), (size_t)k_w * k_h * 4);

    struct change_case {
        const char *name;
        std::function<void(scene &)> apply;
        bool redraws;
    };
    const change_case cases[] = {
        {"a pan", [](scene &c) { c.v.clon += 3; }, true},
        {"a zoom step", [](scene &c) { c.v.zoom *= 1.5; }, true},
        {"day colours", [](scene &) { map_theme_set(1); }, true},
        {"cities off", [](scene &c) { c.v.show_cities = false; }, true},
        {"the base map muted", [](scene &c) { c.v.muted = true; }, true},
        {"a smaller rectangle elsewhere", [](scene &c) { c.r = Rectangle{24, 16, 560, 352}; }, true},
        {"the underlay's key", [](scene &) { s_roads++; }, true},
        {"the interface at twice the size",
         [](scene &c) {
             vs_ui_scale_set(2);
             c.camera = vs_effective_scale();
             c.r = Rectangle{10, 8, 300, 180};
         },
         true},
        {"markers only",
         [](scene &c) {
             vui_map_marker m;
             m.lat = c.v.clat;
             m.lon = c.v.clon;
             m.color = Color{255, 64, 64, 255};
             m.label = "N0AAA";
             m.range_m = 200000;
             c.markers.push_back(m);
         },
         false},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.apply(s);
        const after_change f = frames_after_change(s);
        EXPECT_GT(differing(f.kept, before), 4 * k_edge_pixels) << "the picture changes";
        EXPECT_TRUE(f.kept == f.again) << "put back as drawn";
        EXPECT_LE(differing(f.kept, f.full), k_edge_pixels) << "the kept picture reads back as the full draw";
        // Drawn on the screen in the frame of the change, into the picture in the next, then put
        // back; markers alone draw over the picture kept before.
        if (!f.again_drawn) {
            EXPECT_EQ(f.draws, c.redraws ? 2u : 0u);
        }
        before = f.kept;
    }
    vs_ui_scale_set(1);

    // A frame that drew a change on the screen asks for the next, which keeps the picture: what
    // stays on the screen once the frames stop is always the kept picture (the screen and a
    // texture round a few edge pixels each their own way).
    auto asks_more = [&] {
        vui_begin_frame();
        frame(s);
        return vui_take_one_frame();
    };
    asks_more();
    asks_more();
    EXPECT_FALSE(asks_more()) << "put back: no more frames asked for";
    s.v.clon += 1;
    EXPECT_TRUE(asks_more()) << "the change drawn on the screen";
    EXPECT_FALSE(vui_anim_active()) << "one frame asked, not an animation's pace (an idle map's minute)";
    EXPECT_FALSE(asks_more()) << "kept";
    vui_map_unload();
}

// A map no frame drew for a while (its window closed) gives its pictures back when asked; one in
// use keeps them; drawn again it makes new ones that read as before.
TEST(VuiMapStill, PicturesNoFrameDrewAreFreedAndMadeAgain) {
    TestTempDir dir("vui-map-unseen");
    FontsWindow win;
    ASSERT_NO_FATAL_FAILURE(open_map(win, dir));
    scene s;
    s.layer = true;
    frame(s);
    frame(s);
    const std::vector<uint8_t> kept = frame(s);
    const uint64_t draws = vui_map_still_draws();
    vui_map_free_unseen(60);
    EXPECT_EQ(frame(s), kept);
    EXPECT_EQ(vui_map_still_draws(), draws) << "drawn a moment ago: kept";
    const int64_t before = test_heap_in_use();  // the software renderer keeps its textures there too
    vui_map_free_unseen(0);
    const int64_t after = test_heap_in_use();
    EXPECT_GE(before - after, int64_t(k_w) * k_h * 4) << "bytes in use before " << before << ", after " << after;
    frame(s);
    EXPECT_GT(vui_map_still_draws(), draws) << "drawn again";
    frame(s);
    EXPECT_LE(differing(frame(s), kept), k_edge_pixels) << "put back from a new picture as before";
    vui_map_unload();
}

// The markers and the caller's layer over them are kept as pictures too: put back they read as
// drawn (within a step of rounding), every change of a marker, of the layer's key or of the view
// draws them again, and a live marker changes every frame over the kept ones.
TEST(VuiMapLayers, MarkersAndTheLayerOverThemFollowEveryChange) {
    TestTempDir dir("vui-map-layers");
    FontsWindow win;
    ASSERT_NO_FATAL_FAILURE(open_map(win, dir));

    scene s;
    s.layer = true;
    for (int i = 0; i < 40; i++) {
        vui_map_marker m;
        m.lat = 36 + (i % 8);
        m.lon = (i / 8) * 2.5;
        m.color = Color{255, 64, 64, (unsigned char)(i % 2 ? 144 : 255)};
        m.label = i % 3 ? "N0AAA" : "station heard";
        m.range_m = i == 5 ? 150000 : 0;
        s.markers.push_back(m);
    }
    // The live one: a pulsing emergency at 40.5 N 6 E.
    vui_map_marker pulse;
    pulse.lat = 40.5;
    pulse.lon = 6;
    pulse.color = Color{255, 32, 32, 144};
    pulse.label = "SOS";
    pulse.live = true;
    s.markers.insert(s.markers.begin() + 1, pulse);
    for (int i = 0; i < 3; i++) frame(s);
    std::vector<uint8_t> before = frame(s);
    auto at_pulse = [&](const std::vector<uint8_t> &px) {
        const Vector2 c = vui_map_project(&s.v, s.r, 40.5, 6);
        return px[((size_t)c.y * k_w + (size_t)c.x) * 4 + 1];  // green of the centre pixel
    };
    for (unsigned char a : {160, 200, 255}) {
        s.markers[1].color.a = a;
        const uint64_t draws = vui_map_layer_draws();
        const std::vector<uint8_t> px = frame(s);
        EXPECT_EQ(vui_map_layer_draws(), draws) << "a live marker draws over the kept layers";
        vui_map_keep_still(false);
        const std::vector<uint8_t> full = frame(s);
        vui_map_keep_still(true);
        EXPECT_LE(differing(px, full), k_edge_pixels) << "alpha " << int(a);
        EXPECT_NEAR(at_pulse(px), at_pulse(full), 1);
        frame(s);
        frame(s);
    }
    EXPECT_NE(at_pulse(frame(s)), at_pulse(before)) << "the pulse shows";
    before = frame(s);

    struct change_case {
        const char *name;
        std::function<void(scene &)> apply;
        bool layer_redraws, still_redraws;
    };
    const change_case cases[] = {
        {"the layer's key", [](scene &c) { c.layer_key++; }, true, false},
        {"a marker one pixel over", [](scene &c) { c.markers[7].lon += 1.0 / c.v.zoom; }, false, false},
        {"a marker's label", [](scene &c) { c.markers[9].label = "N0ZZZ"; }, false, false},
        {"a marker's colour", [](scene &c) { c.markers[11].color = Color{64, 255, 64, 255}; }, false, false},
        {"a marker selected", [](scene &c) { c.v.selected = 12; }, false, false},
        {"a marker more", [](scene &c) { c.markers.push_back(c.markers[3]), c.markers.back().lat += 0.5; }, false, false},
        {"a pan", [](scene &c) { c.v.clon += 2; }, true, true},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.apply(s);
        // The frame of the change, two put back, one in full and two as the pictures are kept
        // again; once more when the sun's minute step fell among them (the still layers drawn
        // more often than the change asks).
        std::vector<uint8_t> kept, again, full;
        uint64_t layer_draws = 0;
        for (int round = 0; round < 2; round++) {
            const uint64_t still = vui_map_still_draws(), draws = vui_map_layer_draws();
            frame(s);
            kept = frame(s);
            again = frame(s);
            vui_map_keep_still(false);
            full = frame(s);
            vui_map_keep_still(true);
            frame(s);
            frame(s);
            layer_draws = vui_map_layer_draws() - draws;
            if (vui_map_still_draws() - still == (c.still_redraws ? 5u : 3u)) break;
        }
        EXPECT_GT(differing(kept, before), 0) << "the picture changes";
        EXPECT_TRUE(kept == again) << "put back as drawn";
        // Over a still picture that is kept, a stale marker or layer would show as dozens of pixels.
        EXPECT_LE(differing(kept, full), 8) << "the kept pictures read back as the full draw";
        // The layer: drawn on the screen in the frame of the change and into its picture in the
        // next, when the change is its own or the view's.
        EXPECT_EQ(layer_draws, c.layer_redraws ? 5u : 3u);
        before = kept;
    }
    vui_map_unload();
}

// A drag whose move and release are read in one slow frame still pans the map to where the
// button came up.
TEST(VuiMapDrag, AMoveAndTheReleaseInOneFramePanTheMap) {
    TestTempDir dir("vui-map-drag");
    ASSERT_TRUE(test_write_file(dir.path + "/world.bin", fixture_map()));
    FontsWindow win;
    ASSERT_TRUE(win.open(k_w, k_h)) << "no window under Xvfb";
    vui_init();
    vui_map_unload();
    ASSERT_EQ(vui_map_load((dir.path + "/world.bin").c_str()), 1);
    double with_move_frame = 0;
    for (const bool one_frame : {false, true}) {
        SCOPED_TRACE(one_frame ? "move and release in one frame" : "a frame for the move");
        scene s;
        auto input_frame = [&] {
            vin_begin_frame();
            BeginDrawing();
            vui_begin_frame();
            vui_map(1, s.r, &s.v, nullptr, 0, nullptr, nullptr);
            vui_end_frame();
            EndDrawing();
        };
        vui_events::move_to(320, 200);
        input_frame();
        input_frame();
        vui_events::press(320, 200);
        input_frame();
        input_frame();
        vui_events::move_to(224, 200);
        if (!one_frame) input_frame();
        vui_events::release(224, 200);
        input_frame();
        input_frame();
        EXPECT_GT(s.v.clon, 8) << "96 px to the left moves the centre east by degrees";
        EXPECT_NEAR(s.v.clat, 40, 0.01);
        if (one_frame) {
            EXPECT_NEAR(s.v.clon, with_move_frame, 1e-9) << "the same pan either way";
        }
        with_move_frame = s.v.clon;
    }
    vui_map_unload();
}

// The position readout beside the pointer keeps to the open map: it takes the first of right-below,
// left-below, right-above and left-above of the pointer that lies inside the map and clear of the
// areas the window lays over it (the link tree's strip at the right, a box), and stays right-below
// where that is clear. Its pixels are those that differ from the frame with the pointer off the map.
TEST(VuiMapReadout, StaysInsideTheMapAndClearOfTheAreasOnTopOfIt) {
    TestTempDir dir("vui-map-readout");
    FontsWindow win;
    ASSERT_NO_FATAL_FAILURE(open_map(win, dir));
    vui_init();
    const Rectangle r{0, 0, 600, 360};  // the window's last 40 px below and right: off the map
    const Rectangle strip{r.x + r.width - 232, r.y, 232, r.height};
    vui_map_view v;
    v.clat = 40;
    v.clon = 5;
    v.zoom = 24;
    v.has_ref = true;  // two lines: the place, then distance and bearing from the station
    v.ref_lat = 45;
    v.ref_lon = 10;
    auto pointer_frame = [&](int x, int y) {
        vui_events::move_to(x, y);
        std::vector<uint8_t> px;
        for (int i = 0; i < 2; i++) {
            vin_begin_frame();
            BeginDrawing();
            vui_begin_frame();
            ClearBackground(Color{0, 128, 128, 255});
            vui_map(1, r, &v, nullptr, 0, nullptr, nullptr);
            px = rl_screen_rgba();
            vui_end_frame();
            EndDrawing();
        }
        return px;
    };
    enum side { RIGHT_BELOW, LEFT_BELOW, RIGHT_ABOVE, LEFT_ABOVE };
    struct readout_case {
        const char *name;
        int x, y;
        std::vector<Rectangle> blocked;
        side want;
    };
    const readout_case cases[] = {
        {"just left of the link tree's strip", int(strip.x) - 30, 150, {strip}, LEFT_BELOW},
        {"left of the strip near the bottom", int(strip.x) - 30, int(r.height) - 30, {strip}, LEFT_ABOVE},
        {"a box below right of the pointer", 60, 100, {strip, Rectangle{110, 115, 40, 40}}, RIGHT_ABOVE},
        {"near the bottom in the open", 60, int(r.height) - 30, {strip}, RIGHT_ABOVE},
        {"in the open", 60, 100, {strip}, RIGHT_BELOW},
        {"at the map's right edge, nothing on top", int(r.width) - 40, 150, {}, LEFT_BELOW},
    };
    for (const readout_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (Rectangle &b : v.blocked) b = Rectangle{};
        for (size_t i = 0; i < c.blocked.size(); i++) v.blocked[i] = c.blocked[i];
        // Pointer off, on, off again: the sun's minute step between them shows as a change and
        // the three are taken again.
        std::vector<uint8_t> off, on, off_after;
        for (int round = 0; round < 3; round++) {
            off = pointer_frame(k_w - 10, k_h - 10);
            on = pointer_frame(c.x, c.y);
            off_after = pointer_frame(k_w - 10, k_h - 10);
            if (off == off_after) break;
        }
        ASSERT_TRUE(off == off_after);
        ASSERT_EQ(on.size(), off.size());
        int text = 0, under_blocked = 0, wrong_side = 0;
        for (int y = 0; y < k_h; y++)
            for (int x = 0; x < k_w; x++) {
                const size_t i = (size_t(y) * k_w + size_t(x)) * 4;
                bool differs = false;  // beyond a step of rounding, in any channel
                for (size_t k = 0; k < 4; k++) differs = differs || std::abs(int(on[i + k]) - int(off[i + k])) > 1;
                if (!differs) continue;
                if (std::abs(x - c.x) <= 7 && std::abs(y - c.y) <= 7) continue;  // the crosshair
                text++;
                for (const Rectangle &b : c.blocked)
                    under_blocked += x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
                const bool right = x > c.x, below = y > c.y;
                const bool want_right = c.want == RIGHT_BELOW || c.want == RIGHT_ABOVE;
                const bool want_below = c.want == RIGHT_BELOW || c.want == LEFT_BELOW;
                wrong_side += right != want_right || below != want_below;
            }
        EXPECT_GT(text, 200) << "the readout is drawn";
        EXPECT_EQ(under_blocked, 0) << "readout pixels under an area on top of the map";
        EXPECT_EQ(wrong_side, 0) << "readout pixels off the side it belongs on";
    }
    vui_map_unload();
}
