// The simple widgets in a real window, by their pixels and their answers: a pressed button sinks
// and moves its label, a long label is cut and stays centred, badges, progress bars, a tab strip
// of more than 32 tabs, a check box without a value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_widgets_test {

namespace {

using namespace vui_events;

// Draws single widgets in a 320 x 240 window and judges them by the pixels read back, the texts
// captured and the values returned. Tests feed a press or a release first and then call frame(),
// which polls the input, runs the widgets and can copy the screen into a Pic. The texts come from
// texts(), which draws a frame of its own, so a test that wants both draws its widget twice. This
// colour is the one frame() clears to, so a picture made of it alone means that nothing was drawn.
constexpr uint32_t k_back = 0x008080;

// A copy of the screen, row by row from the top left, each pixel packed as 0xRRGGBB without alpha.
// at() expects coordinates inside the picture.
struct Pic {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    // The box of pixels of colour c inside [x0, x1) x [y0, y1): left, top, right, bottom (inclusive);
    // left > right when none.
    struct Box {
        // The start values are inside out, so the first match sets all four edges and an empty
        // result keeps l > r.
        int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
        int n = 0;
    };
    // The area asked for leaves out x1 and y1, but the box returned includes its edges: a match in
    // the last column of a search up to 220 gives r = 219.
    Box box(int x0, int y0, int x1, int y1, uint32_t c) const {
        Box o;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (at(x, y) == c) {
                    o.l = std::min(o.l, x), o.r = std::max(o.r, x), o.t = std::min(o.t, y), o.b = std::max(o.b, y);
                    o.n++;
                }
        return o;
    }
    int count(int x0, int y0, int x1, int y1, uint32_t c) const { return box(x0, y0, x1, y1, c).n; }
};

class VuiWidgets : public ::testing::Test {
protected:
    RlWindow win;
    const vs_theme *th = nullptr;
    void SetUp() override {
        ASSERT_TRUE(win.open(320, 240)) << "no window";
        client_clock_install();
        vsh_level_set(VSH_FLAT);
        // The theme is set before th is taken, as the tests compare pixels with th's colours
        // exactly. The empty frame at the end settles the toolkit before a test's first input.
        vs_theme_set(0);
        th = vs_theme_cur();
        vin_reset();
        vui_init();
        vui_toast_reset();
        frame([] {});
    }
    // One frame; with a picture, what it drew (read back before the swap).
    void frame(const std::function<void()> &widgets, Pic *pic = nullptr) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        widgets();
        vui_end_frame();
        if (pic) {
            // raylib gathers draw calls in a batch. Without this flush, the last of them would be
            // missing from the picture.
            rlDrawRenderBatchActive();
            Image im = LoadImageFromScreen();
            pic->w = im.width, pic->h = im.height;
            // Lets a test use one Pic for several frames; without it the new pixels would land
            // behind the old ones and at() would read the first frame.
            pic->px.clear();
            for (int y = 0; y < im.height; y++)
                for (int x = 0; x < im.width; x++) {
                    const Color c = GetImageColor(im, x, y);
                    // For example, the clear colour {0, 128, 128} becomes 0x008080, which is
                    // k_back.
                    pic->px.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
                }
            UnloadImage(im);
        }
        EndDrawing();
        client_clock_step(16);
    }
    // The texts a frame drew, one a line.
    std::string texts(const std::function<void()> &widgets) {
        // Captured text goes through this fixed buffer, and the string returned is a copy, so a
        // later call does not change it.
        static char buf[4096];
        vs_text_capture_begin(buf, sizeof buf);
        frame(widgets);
        vs_text_capture_end();
        return buf;
    }
};

const Rectangle k_btn{40, 40, 120, 40};

TEST_F(VuiWidgets, APressedButtonSinksAndMovesItsLabelOneRightAndDown) {
    auto widgets = [&] { vui_button(5, k_btn, "Send"); };
    Pic up, down;
    frame(widgets, &up);
    press(100, 60);
    frame(widgets, &down);
    // Makes sure that the press reached the toolkit, or the checks of the sunken look would mean
    // nothing.
    ASSERT_TRUE(vin_down(0));
    EXPECT_EQ(up.at(40, 40), th->bevel_light) << "raised: light at the top left";
    EXPECT_EQ(up.at(159, 79), th->bevel_dark);
    EXPECT_EQ(down.at(40, 40), th->bevel_dark) << "sunken: dark at the top left";
    EXPECT_EQ(down.at(159, 79), th->bevel_light);
    // The search starts 4 pixels inside the button, so the bevel cannot be taken for the label
    // even where it shares the text colour. The same area serves both pictures, which makes the
    // two boxes comparable edge by edge.
    const Pic::Box a = up.box(44, 44, 156, 76, th->text), b = down.box(44, 44, 156, 76, th->text);
    ASSERT_GT(a.n, 10) << "the label drew";
    EXPECT_EQ(b.l, a.l + 1);
    EXPECT_EQ(b.t, a.t + 1);
    EXPECT_EQ(b.r, a.r + 1);
    EXPECT_EQ(b.b, a.b + 1);
    release(100, 60);
    frame(widgets);
}

TEST_F(VuiWidgets, ATooLongLabelIsCutAndStaysCentred) {
    const char *label = "Acknowledge every message of this net";
    const Rectangle r{100, 100, 100, 30};
    const std::string drawn = texts([&] { vui_button(6, r, label); });
    char want[256];
    // The label has the button's 100 pixels less 4 at each side. The expected text comes from the
    // same fitting call, so the check holds for any font.
    const int w = vs_text_fit(label, VS_BODY, 92, want, sizeof want);
    EXPECT_LE(w, 92);
    EXPECT_EQ(drawn, want);
    EXPECT_EQ(drawn.substr(drawn.size() - 3), "\xE2\x80\xA6") << "cut with an ellipsis";
    Pic p;
    frame([&] { vui_button(6, r, label); }, &p);
    const Pic::Box b = p.box(101, 101, 199, 129, th->text);
    ASSERT_GT(b.n, 10);
    // The button covers x 100 to 199, so these are the free columns on each side of the ink. A few
    // pixels of difference are allowed, as glyphs carry uneven space of their own.
    const int left = b.l - 100, right = 199 - b.r;
    EXPECT_LE(std::abs(left - right), 3) << "centred: " << left << " and " << right;
}

TEST_F(VuiWidgets, BadgesByCount) {
    struct Case {
        int count;
        const char *text;  // drawn text, "" none
        bool drawn;
    };
    // A count of 0 draws nothing, -1 draws a dot without text, and above 99 the text stops at
    // "99+".
    const Case cases[] = {{0, "", false}, {-1, "", true}, {7, "7", true}, {99, "99", true}, {100, "99+", true}};
    for (const Case &c : cases) {
        const std::string drawn = texts([&] { vui_badge(100, 100, c.count, true); });
        EXPECT_EQ(drawn, c.text) << c.count;
        Pic p;
        frame([&] { vui_badge(100, 100, c.count, true); }, &p);
        const int red = p.count(80, 80, 120, 120, 0xC01010);
        if (c.drawn) {
            EXPECT_GT(red, 10) << c.count << ": urgent red";
        } else {
            EXPECT_EQ(p.count(0, 0, 320, 240, k_back), 320 * 240) << "nothing for 0";
        }
        if (c.count == -1) {
            EXPECT_EQ(p.count(80, 80, 120, 120, 0xFFFFFF), 0) << "a dot has no text";
        }
    }
    EXPECT_EQ(vui_badge_width(0), 0);
    EXPECT_LT(vui_badge_width(-1), vui_badge_width(7));
    EXPECT_LT(vui_badge_width(99), vui_badge_width(100));
}

TEST_F(VuiWidgets, ProgressFillsTheInnerWidthAndTheLabelChangesColourPastHalf) {
    const Rectangle r{20, 100, 200, 24};
    Pic full;
    // 1.7 is held to 1. The bar covers x 20 to 219, and a frame of 2 on each side leaves 22 to 217
    // for the fill.
    frame([&] { vui_progress(r, 1.7f, nullptr); }, &full);
    const Pic::Box f = full.box(20, 100, 220, 124, th->select);
    EXPECT_EQ(f.l, 22);
    EXPECT_EQ(f.r, 217) << "exactly the inner width";
    EXPECT_EQ(f.t, 102);
    EXPECT_EQ(f.b, 121);
    struct Case {
        float fraction;
        uint32_t ink, not_ink;
    };
    // The whole label takes one colour, and the change comes only above one half: 0.5 still has
    // the plain text colour. The label's wording plays no part, as both rows draw "50%".
    const Case cases[] = {{0.5f, th->text, th->select_text}, {0.51f, th->select_text, th->text}};
    for (const Case &c : cases) {
        Pic p;
        frame([&] { vui_progress(r, c.fraction, "50%"); }, &p);
        // The label stands in the middle, over the fill's edge.
        const int lw = vs_text_w_r("50%", VS_SMALL);
        const int x0 = 20 + (200 - lw) / 2, x1 = x0 + lw;
        const Pic::Box label = p.box(x0, 104, x1, 120, c.ink);
        EXPECT_GT(label.n, 5) << c.fraction;
        if (c.ink == th->text) EXPECT_EQ(p.count(x0, 104, x1, 120, th->select_text), 0) << c.fraction;
        else EXPECT_EQ(p.count(x0, 104, x1, 120, th->text), 0) << c.fraction;
    }
}

TEST_F(VuiWidgets, ATabStripOfFortyAnswersForTheFirstThirtyTwo) {
    std::vector<std::string> names;
    std::vector<const char *> labels;
    for (int i = 0; i < 40; i++) names.push_back("T" + std::to_string(i));
    // A second loop, because c_str() pointers taken while names still grows could be left dangling
    // when the vector moves its strings.
    for (const std::string &n : names) labels.push_back(n.c_str());
    int picked = 0;
    // picked goes in as the current tab and comes back as the answer, so it carries over from one
    // frame to the next.
    auto widgets = [&] { picked = vui_tab_strip(9, Rectangle{0, 10, 320, 24}, labels.data(), 40, picked); };
    frame(widgets);
    // 32 tabs of 10 share the width: x = 315 is the last of them (of 40 it would be the 40th).
    press(315, 20);
    release(315, 20);
    frame(widgets);
    EXPECT_EQ(picked, 31);
    press(5, 20);
    release(5, 20);
    frame(widgets);
    EXPECT_EQ(picked, 0);
}

TEST_F(VuiWidgets, ACheckBoxWithoutAValueDrawsNothingAndAnswersNo) {
    const Rectangle r{50, 50, 120, 20};
    // Starts as true, so the false below must come from the widget.
    bool clicked = true;
    Pic p;
    press(60, 60);
    release(60, 60);
    frame([&] { clicked = vui_checkbox(12, r, "Beacon", nullptr); }, &p);
    EXPECT_FALSE(clicked);
    EXPECT_EQ(p.count(0, 0, 320, 240, k_back), 320 * 240);
    bool on = false;
    // The same click on the same id and place, now with a value: it is the null pointer alone that
    // made the first one go unanswered.
    press(60, 60);
    release(60, 60);
    frame([&] { clicked = vui_checkbox(12, r, "Beacon", &on); }, &p);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(on);
}

}  // namespace

}  // namespace vui_widgets_test
