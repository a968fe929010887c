// Built-in icons: fitting a drawer into any rect (the recorded calls carry the scaled square),
// the named glyphs' two paths, the start banner's file heights and resizing from a brand folder
// made at test time, and the window icon, on a real window of the test's own X server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vs_style.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace icons_test {

namespace {

struct Op {
    int32_t code;
    std::vector<uint8_t> rest;  // the bytes after the code up to the next recorded call
};

float f32_at(const uint8_t *p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
int32_t i32_at(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Records the calls and answers the stream's bytes.
std::vector<uint8_t> record(void (*calls)()) {
    vcr_record_begin();
    calls();
    vcr_record_end();
    const vcr_block *b = vcr_block_state();
    return std::vector<uint8_t>(b->ops.data, b->ops.data + b->ops.used);
}

Rectangle g_seen{};
void probe(Rectangle r) {
    g_seen = r;
    ic_rect(r.x, r.y, 16, 16, RED);
}
void outer(Rectangle r) {
    ic_rect(r.x, r.y, 16, 16, BLUE);
    icon_draw_fit(Rectangle{r.x + 4, r.y + 4, 8, 8}, probe);  // already fitted: no second scale
}

}  // namespace

TEST(IconFit, ScalesIntoTheCentredSquare) {
    // 32 x 24: scale 1.5, the square (x + 4, y, 24, 24).
    const std::vector<uint8_t> ops = record([] { icon_draw_fit(Rectangle{10, 20, 32, 24}, icon_mail); });
    ASSERT_GE(ops.size(), 20u);
    EXPECT_EQ(i32_at(&ops[0]), VCR_DRAW_RECTANGLE_REC);
    EXPECT_FLOAT_EQ(f32_at(&ops[4]), 14.0f);
    EXPECT_FLOAT_EQ(f32_at(&ops[8]), 20.0f);
    EXPECT_FLOAT_EQ(f32_at(&ops[12]), 24.0f);
    EXPECT_FLOAT_EQ(f32_at(&ops[16]), 24.0f);
    EXPECT_EQ(icon_fit_scale(), 1.0f);
    // The tile's outline is one design unit: 1.5 pixels.
    EXPECT_EQ(i32_at(&ops[24]), VCR_DRAW_RECTANGLE_LINES_EX);
    EXPECT_FLOAT_EQ(f32_at(&ops[44]), 1.5f);

    // 16.1 x 16.1 is within 1% of the grid: drawn as is, with plain one-pixel lines.
    const std::vector<uint8_t> plain = record([] { icon_draw_fit(Rectangle{3, 5, 16.1f, 16.1f}, icon_mail); });
    EXPECT_FLOAT_EQ(f32_at(&plain[4]), 3.0f);
    EXPECT_FLOAT_EQ(f32_at(&plain[8]), 5.0f);
    EXPECT_FLOAT_EQ(f32_at(&plain[12]), 16.0f);
    bool plain_lines = false;
    for (size_t i = 0; i + 4 <= plain.size(); i += 4) plain_lines |= i32_at(&plain[i]) == VCR_DRAW_RECTANGLE_LINES;
    EXPECT_TRUE(plain_lines);

    // Nested: the inner drawer is handed its rect unchanged and mapped by the outer scale once.
    const std::vector<uint8_t> nest = record([] { icon_draw_fit(Rectangle{0, 0, 32, 32}, outer); });
    EXPECT_FLOAT_EQ(g_seen.x, 4.0f);
    EXPECT_FLOAT_EQ(g_seen.width, 8.0f);
    // Second rect: (4, 4, 16, 16) design units at scale 2.
    ASSERT_GE(nest.size(), 48u);
    EXPECT_FLOAT_EQ(f32_at(&nest[24 + 4]), 8.0f);
    EXPECT_FLOAT_EQ(f32_at(&nest[24 + 12]), 32.0f);
}

TEST(IconFit, NoDrawerAndRowSize) {
    const std::vector<uint8_t> none = record([] { icon_draw_fit(Rectangle{0, 0, 32, 32}, nullptr); });
    EXPECT_TRUE(none.empty());
    vs_text_size_set(0);
    EXPECT_EQ(icon_row_size(), 16);
    vs_text_size_set(1);
    EXPECT_EQ(icon_row_size(), 18);
    vs_text_size_set(2);
    EXPECT_EQ(icon_row_size(), 21);
    vs_text_size_set(0);
    EXPECT_FLOAT_EQ(icon_start_banner_w(30), 77.58621f);
}

TEST(IconGlyph, VectorsAtSixteenUnknownNameFalse) {
    EXPECT_EQ(icon_glyph_count(), 18);
    EXPECT_STREQ(icon_glyph_name(6), "mail");
    EXPECT_EQ(icon_glyph_name(18), nullptr);
    const std::vector<uint8_t> bad = record([] { EXPECT_FALSE(icon_glyph_draw("Mail", Rectangle{0, 0, 16, 16}, WHITE)); });
    EXPECT_TRUE(bad.empty());
    // Mail at 16 units and scale 1: six plain lines, no texture.
    const std::vector<uint8_t> ops = record([] { EXPECT_TRUE(icon_glyph_draw("mail", Rectangle{0, 0, 16, 16}, WHITE)); });
    int lines = 0;
    for (size_t i = 0; i < ops.size(); i += 24) lines += i32_at(&ops[i]) == VCR_DRAW_LINE;
    EXPECT_EQ(lines, 6);
    EXPECT_EQ(ops.size(), 6u * 24u);  // code, four ints, colour
}

TEST(IconBrand, BannerFileHeights) {
    const struct {
        int h, file;
    } cases[] = {{37, 37}, {20, 20}, {48, 48}, {49, 52}, {50, 52}, {160, 160}, {170, 160}, {8, 20}};
    for (const auto &c : cases) EXPECT_EQ(icon_banner_file_h(c.h), c.file) << c.h;
}

TEST(IconBrand, BannersAndGlyphTexturesOnAWindow) {
    TestTempDir tmp{"zevra-icons"};
    ASSERT_FALSE(tmp.path.empty());
    const std::string brand = tmp.path + "/resources/brand";
    ASSERT_EQ(system(("mkdir -p " + brand).c_str()), 0);
    const struct {
        int h, w;
    } files[] = {{30, 78}, {37, 96}, {52, 134}, {160, 414}};
    for (const auto &f : files) {
        Image im = GenImageColor(f.w, f.h, Color{200, 40, 40, 255});
        ASSERT_TRUE(ExportImage(im, (brand + "/start_banner_h" + std::to_string(f.h) + ".png").c_str()));
        UnloadImage(im);
    }
    Image icon = GenImageColor(64, 64, Color{1, 2, 3, 255});
    ASSERT_TRUE(ExportImage(icon, (brand + "/icon_64.png").c_str()));
    UnloadImage(icon);
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);

    RlWindow win;
    ASSERT_TRUE(win.open(320, 200));
    EXPECT_STREQ(icon_brand_dir(), "resources/brand");
    icon_window_set();

    // The texture's size as recorded by the banner's one DrawTexturePro.
    struct Want {
        float rect_h;
        int tex_w, tex_h;
    };
    const Want wants[] = {{37, 96, 37}, {50, int(134.0 * 50 / 52 + 0.5), 50}, {170, int(414.0 * 170 / 160 + 0.5), 170}};
    for (const Want &w : wants) {
        static float s_h;
        s_h = w.rect_h;
        EXPECT_TRUE(icon_start_banner_draw(Rectangle{3, 3, 200, s_h}));  // makes the texture
        const std::vector<uint8_t> ops = record([] { EXPECT_TRUE(icon_start_banner_draw(Rectangle{3, 3, 200, s_h})); });
        ASSERT_GE(ops.size(), 28u) << w.rect_h;
        EXPECT_EQ(i32_at(&ops[0]), VCR_DRAW_TEXTURE_PRO);
        EXPECT_EQ(i32_at(&ops[8]), w.tex_w) << w.rect_h;
        EXPECT_EQ(i32_at(&ops[12]), w.tex_h) << w.rect_h;
    }
    EXPECT_FALSE(icon_start_banner_draw(Rectangle{0, 0, 100, 7}));

    // Glyphs away from 16 units are one tinted texture; past 128 pixels it is stretched. The first
    // draw makes the textures (a recording stops at a texture being made), the recorded one uses them.
    icon_glyph_draw("settings", Rectangle{0, 0, 300, 300}, WHITE);
    icon_glyph_draw("mail", Rectangle{0, 0, 24, 24}, WHITE);
    const std::vector<uint8_t> big = record([] { EXPECT_TRUE(icon_glyph_draw("settings", Rectangle{0, 0, 300, 300}, WHITE)); });
    ASSERT_GE(big.size(), 28u);
    EXPECT_EQ(i32_at(&big[0]), VCR_DRAW_TEXTURE_PRO);
    EXPECT_EQ(i32_at(&big[8]), 128);
    EXPECT_FLOAT_EQ(f32_at(&big[28 + 16 + 8]), 300.0f);  // dest width after source
    const std::vector<uint8_t> mid = record([] { EXPECT_TRUE(icon_glyph_draw("mail", Rectangle{0, 0, 24, 24}, WHITE)); });
    EXPECT_EQ(i32_at(&mid[0]), VCR_DRAW_TEXTURE_PRO);
    EXPECT_EQ(i32_at(&mid[8]), 24);
    icon_textures_unload();
    EXPECT_EQ(chdir(old), 0);
}

TEST(IconBrand, NoBrandFolderNoBanner) {
    TestTempDir tmp{"zevra-icons-none"};
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    RlWindow win;
    ASSERT_TRUE(win.open(200, 100));
    EXPECT_STREQ(icon_brand_dir(), "");
    EXPECT_FALSE(icon_start_banner_draw(Rectangle{3, 3, 74, 32}));
    icon_window_set();  // nothing happens
    EXPECT_EQ(chdir(old), 0);
}

TEST(IconDrawers, MapLayerAndToolPicturesAtTwice) {
    RlWindow win;
    ASSERT_TRUE(win.open(320, 200));
    const Color bg{0, 0, 0, 255};
    const struct {
        const char *name;
        icon_drawer draw;
        Color tile;    // at design (1.5, 1.5): the tile, or the background for a drawer without one
        float u, v;    // a design point of the picture
        Color at;      // its colour
    } cases[] = {
        {"map_objects", icon_map_objects, {16, 37, 69, 255}, 8, 3, {224, 96, 96, 255}},
        {"layer_weather", icon_layer_weather, {32, 48, 80, 255}, 4.5f, 4.5f, {240, 192, 64, 255}},
        {"layer_stations", icon_layer_stations, {32, 48, 80, 255}, 8, 5, {240, 208, 64, 255}},
        {"layer_pois", icon_layer_pois, {32, 48, 80, 255}, 8, 3, {224, 112, 112, 255}},
        {"layer_cities", icon_layer_cities, {32, 48, 80, 255}, 4, 12, {232, 200, 64, 255}},
        {"layer_packs", icon_layer_packs, {32, 48, 80, 255}, 8, 8, {240, 140, 60, 255}},
        {"layer_legend", icon_layer_legend, {40, 40, 48, 255}, 3.5f, 8, {88, 160, 216, 255}},
        {"layer_grid", icon_layer_grid, {32, 48, 80, 255}, 8, 8, {176, 200, 232, 255}},
        {"layer_net", icon_layer_net, {32, 48, 80, 255}, 4, 11, {88, 160, 232, 255}},
        {"layer_links", icon_layer_links, {32, 48, 80, 255}, 8, 8, {80, 200, 96, 255}},
        {"panel_links", icon_panel_links, {32, 48, 80, 255}, 10, 4, {208, 208, 208, 255}},
        {"tool_select", icon_tool_select, bg, 5, 8, {245, 245, 245, 255}},
        {"tool_object", icon_tool_object, bg, 8, 3, {240, 192, 96, 255}},
        {"tool_line", icon_tool_line, bg, 8, 5, {245, 245, 245, 255}},
        {"tool_area", icon_tool_area, bg, 8, 8, {72, 54, 84, 255}},  // violet at alpha 96 over black
        {"tool_circle", icon_tool_circle, bg, 8, 2, {128, 192, 192, 255}},
        {"tool_vector", icon_tool_vector, bg, 10.5f, 5, {240, 144, 192, 255}},
        {"tool_beacon", icon_tool_beacon, bg, 8, 8, {240, 208, 64, 255}},
        {"act_datum", icon_act_datum, bg, 8, 5, {224, 64, 64, 255}},
        {"act_center", icon_act_center, bg, 8, 8, {96, 224, 112, 255}},
        {"act_fit", icon_act_fit, bg, 3, 2, {245, 245, 245, 255}},
        {"tool_send", icon_tool_send, bg, 7.5f, 6, {112, 208, 144, 255}},
        {"tool_kill", icon_tool_kill, bg, 8, 3, {160, 160, 160, 255}},
    };
    constexpr int n = int(sizeof cases / sizeof cases[0]);
    static_assert(n == 23);
    // Each at scale 2 in its own 32-pixel cell, eight to a row.
    BeginDrawing();
    ClearBackground(bg);
    for (int i = 0; i < n; i++) icon_draw_fit(Rectangle{float(i % 8 * 40), float(i / 8 * 40), 32, 32}, cases[i].draw);
    rlDrawRenderBatchActive();
    Image im = LoadImageFromScreen();
    EndDrawing();
    auto near = [](Color a, Color b) {
        return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
    };
    for (int i = 0; i < n; i++) {
        const int x0 = i % 8 * 40, y0 = i / 8 * 40;
        const auto &c = cases[i];
        const Color t = GetImageColor(im, x0 + 3, y0 + 3);
        EXPECT_TRUE(near(t, c.tile)) << c.name << " tile " << int(t.r) << "," << int(t.g) << "," << int(t.b);
        const Color p = GetImageColor(im, x0 + int(2 * c.u), y0 + int(2 * c.v));
        EXPECT_TRUE(near(p, c.at)) << c.name << " picture " << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
    if (getenv("ZEVRA_ICON_SHOT")) ExportImage(im, getenv("ZEVRA_ICON_SHOT"));
    UnloadImage(im);
}

}  // namespace icons_test
