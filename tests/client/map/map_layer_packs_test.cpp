// The map pack layer drawing fixture packs in a real window under an X server of the test's own:
// base packs in the working folder's "resources/map/base" and installed packs in the client data
// folder, each case in its own region of the earth, read back from the frame summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/map/map_layer_packs.h"
#include "client/repository/map_packs.h"
#include "client/toolkit/vs_text.h"
#include "tests/client/toolkit/fonts_window.h"
#include "tests/support/map_fixture.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

constexpr float k_view_w = 800, k_view_h = 600;
const Rectangle k_rect = {0, 0, k_view_w, k_view_h};

zvpk_spec one_cell(const std::string &id, const std::string &attribution, std::vector<zvpk_feature> features) {
    zvpk_spec s;
    s.id = id;
    s.title = id;
    s.attribution = attribution;
    zvpk_cell c;
    c.features = std::move(features);
    s.cells = {c};
    return s;
}

// A view of the rectangle centred there, H km tall.
vui_map_view view_km(double lat, double lon, double km) {
    vui_map_view v;
    v.clat = lat;
    v.clon = lon;
    v.zoom = k_view_h * 110.574 / km;
    return v;
}

const map_layer_packs_frame &draw(vui_map_view v) {
    BeginDrawing();
    map_layer_packs_underlay(nullptr, &v, k_rect);
    EndDrawing();
    return *map_layer_packs_last();
}

struct layer_fixture {
    TestTempDir dir{"map-layer"};
    std::string base, installed;
    bool write(const std::string &folder, const std::string &name, const zvpk_spec &s) {
        return test_write_file(folder + "/" + name, zvpk_write(s));
    }
};

// The working folder of the test program, taken back when the test ends: the packs are read from
// the fixture's folder, which goes with the test, and the next test in the program would stand in
// a folder that is gone.
struct WorkingFolderKept {
    std::string was = std::filesystem::current_path();
    ~WorkingFolderKept() { EXPECT_EQ(chdir(was.c_str()), 0) << was; }
};

}  // namespace

TEST(MapLayerPacks, FixturePacksDrawnByTheRules) {
    layer_fixture fx;
    fx.base = fx.dir.path + "/resources/map/base";
    fx.installed = fx.dir.path + "/data/client_data/mappacks";
    std::filesystem::create_directories(fx.base);
    std::filesystem::create_directories(fx.installed);
    // Region A (10 N 10 E): a base motorway and trunk; an installed pack in the same view.
    ASSERT_TRUE(fx.write(fx.base, "base-a.zvpk",
                         one_cell("base-a", "Base A",
                                  {zvpk_line(0, 1, "", {{5, 5}, {15, 15}}), zvpk_line(0, 2, "", {{5, 15}, {15, 5}})})));
    ASSERT_TRUE(fx.write(fx.installed, "near-a.zvpk",
                         one_cell("near-a", "Near A", {zvpk_line(0, 3, "", {{10.5, 10.5}, {10.7, 10.8}})})));
    // Region B (20 S 40 E): base places, one of them where an installed pack covers the ground.
    ASSERT_TRUE(fx.write(fx.base, "base-b.zvpk",
                         one_cell("base-b", "Base B",
                                  {zvpk_point(2, 2, "Basetown", 5000, -20.0, 40.0),
                                   zvpk_point(2, 2, "Edgeville", 5000, -20.3, 40.3)})));
    ASSERT_TRUE(fx.write(fx.installed, "cover-b.zvpk",
                         one_cell("cover-b", "Cover B",
                                  {zvpk_line(0, 3, "", {{-20.1, 39.9}, {-19.9, 40.1}}),
                                   zvpk_point(2, 2, "Newtown", 5000, -20.05, 40.05)})));
    // Region C (30 N 60 W): two roads whose boxes are 1 x 1 and 1 x 2 pixels at 100 px/deg.
    zvpk_feature one_by_one = zvpk_line(0, 1, "", {{30.0, -60.0}, {30.01, -59.99}});
    zvpk_feature one_by_two = zvpk_line(0, 1, "", {{30.1, -60.0}, {30.12, -59.99}});
    ASSERT_TRUE(fx.write(fx.installed, "tiny-c.zvpk", one_cell("tiny-c", "Tiny C", {one_by_one, one_by_two})));
    // Region D (45 N 100 E): two places of one name 0.1 degree apart.
    ASSERT_TRUE(fx.write(fx.installed, "twin-d.zvpk",
                         one_cell("twin-d", "Twin D",
                                  {zvpk_point(2, 5, "Twin", 10, 45.0, 100.0), zvpk_point(2, 5, "Twin", 10, 45.0, 100.1)})));
    // Region E (40 S 70 W): five packs with five attribution texts.
    for (int i = 1; i <= 5; i++)
        ASSERT_TRUE(fx.write(fx.installed, "attr-" + std::to_string(i) + ".zvpk",
                             one_cell("attr-" + std::to_string(i), "Attr " + std::to_string(i),
                                      {zvpk_line(0, 3, "", {{-40.0 - 0.1 * i, -70.0}, {-40.0 - 0.1 * i, -69.5}})})));
    setenv("ZEVRA_DATA_DIR", (fx.dir.path + "/data").c_str(), 1);
    WorkingFolderKept folder;
    ASSERT_EQ(chdir(fx.dir.path.c_str()), 0);

    FontsWindow win;
    ASSERT_TRUE(win.open((int)k_view_w, (int)k_view_h)) << "no window under Xvfb";
    vs_fonts_load();
    map_packs *inst = client_map_packs();
    ASSERT_EQ(inst->count, 9);

    // A view 2000 km tall: base motorways only, no installed pack touched.
    const uint64_t touches = inst->touch_counter;
    const map_layer_packs_frame &tall = draw(view_km(10, 10, 2000));
    EXPECT_EQ(tall.features, 1) << "the motorway (limit 6000 km in base packs), not the trunk";
    EXPECT_EQ(tall.points, 2);
    EXPECT_STREQ(tall.attribution, "Base A");
    EXPECT_EQ(inst->touch_counter, touches) << "installed packs are not touched above 1500 km";
    EXPECT_FALSE(map_packs_find(inst, "near-a")->pack.body_loaded);

    // 100 km tall over region B: the installed pack hides the base place it covers.
    vui_map_view vb = view_km(-20, 40, 100);
    const uint64_t key_unloaded = map_layer_packs_key();
    const map_layer_packs_frame &b = draw(vb);
    EXPECT_GE(b.packs_in_view, 2);
    const Vector2 base_at = vui_map_project(&vb, k_rect, -20.0, 40.0);
    const Vector2 edge_at = vui_map_project(&vb, k_rect, -20.3, 40.3);
    const Vector2 new_at = vui_map_project(&vb, k_rect, -20.05, 40.05);
    EXPECT_FALSE(map_layer_packs_place_drawn(nullptr, "Basetown", base_at.x, base_at.y));
    EXPECT_TRUE(map_layer_packs_place_drawn(nullptr, "EDGEVILLE", edge_at.x + 20, edge_at.y + 20)) << "case and 30 px";
    EXPECT_FALSE(map_layer_packs_place_drawn(nullptr, "Edgeville", edge_at.x + 25, edge_at.y + 25));
    EXPECT_TRUE(map_layer_packs_place_drawn(nullptr, "Newtown", new_at.x, new_at.y));
    EXPECT_EQ(b.features, 3) << "the installed road and place, the uncovered base place";
    EXPECT_TRUE(map_layer_packs_covers(&vb, k_rect));
    // The layer's key follows what it would draw: bodies loaded, the switch, an install.
    const uint64_t key_loaded = map_layer_packs_key();
    EXPECT_NE(key_loaded, key_unloaded) << "bodies loaded for the view";
    draw(vb);
    EXPECT_EQ(map_layer_packs_key(), key_loaded) << "the same view again";
    inst->shown = false;
    EXPECT_NE(map_layer_packs_key(), key_loaded) << "the installed packs hidden";
    inst->shown = true;
    EXPECT_EQ(map_layer_packs_key(), key_loaded);
    const std::string extra = zvpk_write(one_cell("extra-b", "Extra B", {zvpk_line(0, 3, "", {{-20.2, 40.2}, {-20.1, 40.3}})}));
    char msg[256];
    ASSERT_TRUE(map_packs_install_mem(inst, (const uint8_t *)extra.data(), extra.size(), nullptr, msg, sizeof msg)) << msg;
    EXPECT_NE(map_layer_packs_key(), key_loaded) << "a pack installed";
    ASSERT_TRUE(map_packs_remove(inst, "extra-b", msg, sizeof msg)) << msg;
    ASSERT_EQ(inst->count, 9);

    // 100 px/deg over region C: the 1 x 1 road is left out, the 1 x 2 one drawn.
    vui_map_view vc;
    vc.clat = 30.05;
    vc.clon = -60;
    vc.zoom = 100;
    const map_layer_packs_frame &c = draw(vc);
    EXPECT_EQ(c.features, 1);
    EXPECT_EQ(c.points, 2);

    // 20 km tall over region D: one "Twin" label for two places within 260 px.
    const map_layer_packs_frame &d = draw(view_km(45, 100.05, 20));
    EXPECT_EQ(d.features, 2);
    EXPECT_EQ(d.labels, 1);

    // Region E: four attribution texts, the fifth left out.
    const map_layer_packs_frame &e = draw(view_km(-40.3, -69.75, 200));
    EXPECT_EQ(e.features, 5);
    EXPECT_STREQ(e.attribution, "Attr 1; Attr 2; Attr 3; Attr 4");

    // No pack anywhere near: nothing in view.
    const map_layer_packs_frame &none = draw(view_km(-60, 150, 300));
    EXPECT_EQ(none.packs_in_view, 0);
    EXPECT_EQ(none.features, 0);
    EXPECT_FALSE(map_layer_packs_covers(&vb, Rectangle{0, 0, k_view_w, 1e5f})) << "a view over 600 km tall";
}
