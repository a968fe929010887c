// Text roles, text sizes, UI scale and the metrics presets, without a window: the role table at
// each text size, the fallbacks for unknown roles and sizes, the scale's range, and the mouse
// preset following the text size.
#include <gtest/gtest.h>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"

namespace vs_style_test {

namespace {

// One text size's expected values. Both arrays are indexed by role number, so their order must
// follow the role constants.
struct size_case {
    int text_size;
    const char *name;
    int size[VS_ROLES];
    int line_h[VS_ROLES];
    int control_h;  // mouse preset: role 1's line height + 6
};

// The control heights follow from the second line height in each row: 24 + 6 = 30, 28 + 6 = 34 and
// 31 + 6 = 37.
const size_case k_sizes[] = {
    {VS_TEXT_NORMAL, "Normal", {14, 18, 18, 17, 21, 28}, {18, 24, 24, 22, 28, 36}, 30},
    {VS_TEXT_LARGE, "Large", {16, 21, 21, 20, 24, 32}, {21, 28, 28, 25, 32, 41}, 34},
    {VS_TEXT_LARGER, "Larger", {18, 23, 23, 22, 27, 36}, {23, 31, 31, 29, 36, 47}, 37},
};

// One table serves all the text sizes, since a role keeps its face when the size changes.
const int k_faces[VS_ROLES] = {VS_FACE_SANS, VS_FACE_SANS, VS_FACE_BOLD, VS_FACE_MONO, VS_FACE_BOLD, VS_FACE_BOLD};

TEST(VsStyle, RolesAtEachTextSize) {
    for (const size_case &c : k_sizes) {
        SCOPED_TRACE(c.name);
        vs_text_size_set(c.text_size);
        EXPECT_EQ(vs_text_size(), c.text_size);
        EXPECT_STREQ(vs_text_size_name(c.text_size), c.name);
        for (int role = 0; role < VS_ROLES; role++) {
            SCOPED_TRACE(role);
            const vs_text_role r = vs_style(role);
            EXPECT_EQ(r.face, k_faces[role]);
            EXPECT_EQ(r.size, c.size[role]);
            EXPECT_EQ(r.line_h, c.line_h[role]);
            EXPECT_EQ(vs_text_h(role), c.size[role]);
            EXPECT_EQ(vs_line_h(role), c.line_h[role]);
        }
        // The row heights below derive from the current text size, while the scroll bar stays 14
        // wide at each of the three.
        vs_metrics_set(VS_METRICS_MOUSE);
        const vs_metrics_preset *m = vs_metrics();
        EXPECT_EQ(m->control_h, c.control_h);
        EXPECT_EQ(m->list_row_h, c.line_h[VS_BODY]);
        EXPECT_EQ(m->header_h, c.line_h[VS_BODY] + 4);
        EXPECT_EQ(m->menu_row_h, c.line_h[VS_BODY] + 2);
        EXPECT_EQ(m->scrollbar_w, 14);
    }
}

TEST(VsStyle, UnknownRolesAndSizesFallBack) {
    vs_text_size_set(VS_TEXT_LARGER);
    // Role numbers run from 0 to 5, so -1 and 6 are the nearest values outside on either side.
    for (int role : {-1, 6, 7, 1000}) {
        SCOPED_TRACE(role);
        EXPECT_EQ(vs_style(role).size, vs_style(VS_BODY).size);
        EXPECT_EQ(vs_style(role).line_h, vs_style(VS_BODY).line_h);
        EXPECT_EQ(vs_style(role).face, VS_FACE_SANS);
    }
    // The size was Larger until here, so this shows that an unknown size selects Normal instead of
    // keeping the previous one. The title line drops from 47 to 36 accordingly.
    vs_text_size_set(5);
    EXPECT_EQ(vs_text_size(), VS_TEXT_NORMAL);
    EXPECT_EQ(vs_line_h(VS_TITLE), 36);
    vs_text_size_set(-1);
    EXPECT_EQ(vs_text_size(), VS_TEXT_NORMAL);
    EXPECT_STREQ(vs_text_size_name(9), "Normal");
    EXPECT_STREQ(vs_face_file(VS_FACE_BOLD), "DejaVuSans-Bold.ttf");
    // An unknown face gives the mono file, unlike an unknown role, which falls back to the sans
    // face.
    EXPECT_STREQ(vs_face_file(7), "DejaVuSansMono.ttf");
}

// Rounding must not take a size below the one passed in: 1 stays 1 even at Larger, and 0 stays 0.
TEST(VsStyle, ScaledPixelSizesNeverShrink) {
    const struct {
        int text_size, px, expect;
    } rows[] = {{VS_TEXT_NORMAL, 10, 10}, {VS_TEXT_LARGE, 10, 12}, {VS_TEXT_LARGER, 10, 13}, {VS_TEXT_LARGER, 1, 1},
                {VS_TEXT_LARGE, 0, 0}};
    for (const auto &r : rows) {
        vs_text_size_set(r.text_size);
        EXPECT_EQ(vs_tx(r.px), r.expect) << r.text_size << " " << r.px;
    }
}

// Without a window the fonts are not loaded, so a scale change only stores the scale.
TEST(VsStyle, UiScaleKeepsItsRange) {
    // The scale is held between 0.75 and 3, so 0.5 is raised and 3.5 lowered, while the lower
    // bound itself passes unchanged.
    const struct {
        float set, expect;
    } rows[] = {{0.5f, 0.75f}, {1.5f, 1.5f}, {3.5f, 3.0f}, {0.75f, 0.75f}, {1.0f, 1.0f}};
    for (const auto &r : rows) {
        vs_ui_scale_set(r.set);
        EXPECT_FLOAT_EQ(vs_ui_scale(), r.expect) << r.set;
        EXPECT_FLOAT_EQ(vs_effective_scale(), r.expect) << "no window: DPI factor 1";
    }
    vs_canvas_scale_set(0.5f);
    EXPECT_FLOAT_EQ(vs_canvas_scale(), 1.0f);
    vs_canvas_scale_set(2.0f);
    vs_ui_scale_set(1.5f);
    // The window scale is the product of the two: 2.0 * 1.5 = 3.0. The canvas scale has its own
    // range, 1 to 4.
    EXPECT_FLOAT_EQ(vs_window_scale(), 3.0f);
    vs_canvas_scale_set(9.0f);
    EXPECT_FLOAT_EQ(vs_canvas_scale(), 4.0f);
    // Both scales are global and outlive the test, so they are put back to 1 for whatever runs
    // next.
    vs_canvas_scale_set(1.0f);
    vs_ui_scale_set(1.0f);
    EXPECT_FALSE(vs_fonts_loaded());
}

TEST(VsStyle, PresetsAndTheirGrowth) {
    vs_text_size_set(VS_TEXT_NORMAL);
    vs_metrics_set(VS_METRICS_MOUSE);
    EXPECT_FALSE(vs_metrics_finger());
    // Growth is measured against the mouse preset, so that preset itself grows by nothing.
    EXPECT_EQ(vs_window_grow_w(), 0);
    EXPECT_EQ(vs_window_grow_h(), 0);
    EXPECT_EQ(vs_menu_air(100), 100);
    EXPECT_EQ(vs_chrome_min(20, 40), 20);

    vs_metrics_set(VS_METRICS_FINGER);
    EXPECT_TRUE(vs_metrics_finger());
    EXPECT_FALSE(vs_metrics_tablet());
    EXPECT_EQ(vs_metrics()->control_h, 44);
    EXPECT_EQ(vs_window_grow_w(), 0) << "a narrower scroll bar never shrinks windows";
    // 26 is the mouse preset's menu row, 24 + 2, and 44 the finger one. Adding 13, half the
    // divisor, rounds to nearest: 1157 / 26 gives 44.
    EXPECT_EQ(vs_menu_air(26), 44);  // (26 * 44 + 13) / 26

    vs_metrics_set(VS_METRICS_TABLET);
    EXPECT_TRUE(vs_metrics_tablet());
    EXPECT_EQ(vs_window_grow_w(), 28 - 14);
    // The header grows from the mouse preset's 28 to 40, so by 12. At Larger the mouse header is
    // already 35, which leaves 5.
    EXPECT_EQ(vs_window_grow_h(), 40 - (24 + 4));
    // With the tablet preset the second argument is a lower bound: 20 becomes 40 but 50 stays. The
    // mouse preset returned the first argument as it was.
    EXPECT_EQ(vs_chrome_min(20, 40), 40);
    EXPECT_EQ(vs_chrome_min(50, 40), 50);

    // The mouse preset is rebuilt for a new text size on the next read.
    vs_text_size_set(VS_TEXT_LARGER);
    EXPECT_EQ(vs_window_grow_h(), 40 - (31 + 4));
    EXPECT_EQ(vs_menu_air(33), 44);
    vs_metrics_set(VS_METRICS_MOUSE);
    EXPECT_EQ(vs_metrics()->control_h, 37);
    vs_metrics_set(9);
    EXPECT_FALSE(vs_metrics_finger());
}

TEST(VsStyle, FramesCount) {
    // The counter runs on for the whole process, so only the difference can be checked, not an
    // absolute number.
    const uint64_t before = vs_frame_no();
    for (int i = 0; i < 3; i++) vs_frame_begin();
    EXPECT_EQ(vs_frame_no(), before + 3);
}

}  // namespace

}  // namespace vs_style_test
