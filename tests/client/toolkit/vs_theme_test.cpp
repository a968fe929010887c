// Themes and shading levels without a window: the theme table and its ids as the settings keep
// them, the client's theme question answered through the installed seams, the token rows and the
// modal dim, the colour rules of the title bars and the shadow texture's alpha.
#include <gtest/gtest.h>

#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_theme.h"

namespace vs_theme_test {

namespace {

TEST(VsTheme, FindAndAt) {
    const struct {
        const char *id;
        int index;
    } rows[] = {{"win95", 0}, {"motif", 1}, {"Motif", 0}, {"", 0}, {"nimbus", 0}, {nullptr, 0}};
    for (const auto &r : rows) EXPECT_EQ(vst_find(r.id), r.index) << (r.id ? r.id : "(null)");
    EXPECT_EQ(vst_count(), 2);
    EXPECT_STREQ(vst_at(0)->id, "win95");
    EXPECT_STREQ(vst_at(0)->label, "Classic");
    EXPECT_STREQ(vst_at(1)->id, "motif");
    EXPECT_EQ(vst_at(1)->bevel_w, 2);
    EXPECT_EQ(vst_at(2), &vst_classic);
    EXPECT_EQ(vst_at(-1), &vst_classic);
    EXPECT_STREQ(vst_id_at(1), "motif");
    EXPECT_EQ(vst_id_at(2), nullptr);

    EXPECT_EQ(vs_theme_cur(), &vst_classic);
    vs_theme_set(1);
    EXPECT_EQ(vs_theme_index(), 1);
    EXPECT_EQ(vs_theme_cur()->face, 0xAEB2C3u);
    vs_theme_set(7);
    EXPECT_EQ(vs_theme_index(), 7);
    EXPECT_EQ(vs_theme_cur(), &vst_classic) << "an unknown index draws classic";
    vs_theme_set(0);
}

TEST(VsTheme, ClassicColours) {
    const vs_theme &t = vst_classic;
    EXPECT_EQ(t.desktop, 0x008080u);
    EXPECT_EQ(t.face, 0xC0C0C0u);
    EXPECT_EQ(t.bevel_light, 0xFFFFFFu);
    EXPECT_EQ(t.bevel_dark, 0x808080u);
    EXPECT_EQ(t.select, 0x000080u);
    EXPECT_EQ(t.bevel_w, 1);
    const Color c = vs_rgb(0x123456);
    EXPECT_EQ(c.r, 0x12);
    EXPECT_EQ(c.g, 0x34);
    EXPECT_EQ(c.b, 0x56);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(vs_rgba(0x123456, 88).a, 88);
}

TEST(VsShade, LevelsAndTokens) {
    const struct {
        int set, stored;
        const char *name;
        int dim;
    } rows[] = {{0, 0, "Flat", 128}, {1, 1, "Subtle", 128}, {2, 2, "Medium", 144},
                {3, 3, "Bold", 160},  {-4, 0, "Flat", 128},  {9, 3, "Bold", 160}};
    for (const auto &r : rows) {
        EXPECT_EQ(vsh_level_set(r.set), r.stored) << r.set;
        EXPECT_EQ(vsh_level(), r.stored);
        EXPECT_STREQ(vsh_level_name(r.set), r.name);
        EXPECT_EQ(vsh_modal_dim(), r.dim);
    }
    // Flat has no effect but the modal dim.
    for (int b = 0; b < VSH_TOKS; b++) EXPECT_EQ(vsh_tok(VSH_FLAT)[b], b == VSH_TOK_MODAL_DIM ? 128 : 0) << b;
    EXPECT_EQ(vsh_tok(VSH_BOLD)[VSH_TOK_WIN_SIZE], 24);
    EXPECT_EQ(vsh_tok(VSH_BOLD)[VSH_TOK_HALO], 170);
    EXPECT_EQ(vsh_tok(VSH_MEDIUM)[VSH_TOK_VIGNETTE], 50);
    EXPECT_EQ(vsh_tok(VSH_SUBTLE)[VSH_TOK_INSET], 40);
    EXPECT_EQ(vsh_tok(-1), vsh_tok(VSH_FLAT));
    EXPECT_EQ(vsh_tok(4), vsh_tok(VSH_BOLD));
    vsh_level_set(VSH_FLAT);
}

TEST(VsShade, ColourRules) {
    EXPECT_EQ(vsh_veiled(0xFFFFFF, 0), 0xFFFFFFu);
    EXPECT_EQ(vsh_veiled(0xFF8000, 255), 0x000000u);
    EXPECT_EQ(vsh_veiled(0xFF8000, 128), 0x7F4000u);  // (255 * 127 + 127) / 255, (128 * 127 + 127) / 255
    // Under a light text the inactive title darkens; under a dark text it lightens by half as much.
    EXPECT_EQ(vsh_rest_title(0x757575, 0xFFFFFF, 58), 0x5A5A5Au);  // (117 * 197 + 127) / 255
    EXPECT_EQ(vsh_rest_title(0x9BA3B8, 0x10131C, 58), 0xA6ADC0u);  // c + (255 - c) * 29 / 255
    EXPECT_EQ(vsh_rest_title(0x9BA3B8, 0x10131C, 0), 0x9BA3B8u);
    EXPECT_NEAR(vsh_contrast(0xFFFFFF, 0x000000), 21.0, 1e-9);
}

// The shadow's alpha: the product of one error-function ramp per axis, full in the middle.
TEST(VsShade, ShadowTextureFollowsTheErrorFunction) {
    const struct {
        int x, y, alpha;
    } rows[] = {
        {0, 0, 0},      // corner: both ramps at their foot
        {65, 65, 0},    // the opposite corner
        {0, 32, 1},     // edge: foot of one ramp, top of the other
        {16, 32, 127},  // half way up one ramp
        {16, 16, 64},   // half way up both
        {32, 16, 127},
        {24, 33, 233},
        {49, 32, 127},  // mirrored: 65 - 49 = 16
        {31, 32, 253},
        {32, 32, 255},  // the middle
        {33, 33, 255},
        {32, 33, 255},
    };
    for (const auto &r : rows) EXPECT_EQ(vsh_shadow_alpha(r.x, r.y), r.alpha) << r.x << "," << r.y;
    // Symmetric on both axes and never falling towards the middle.
    for (int y = 0; y < 66; y++) {
        for (int x = 0; x < 66; x++) {
            EXPECT_EQ(vsh_shadow_alpha(x, y), vsh_shadow_alpha(65 - x, y));
            EXPECT_EQ(vsh_shadow_alpha(x, y), vsh_shadow_alpha(y, x));
            if (x > 0 && x <= 32) {
                EXPECT_GE(vsh_shadow_alpha(x, y), vsh_shadow_alpha(x - 1, y));
            }
        }
    }
}

}  // namespace

}  // namespace vs_theme_test
