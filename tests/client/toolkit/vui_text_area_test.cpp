// The multi-line area in a real window with the operator's keys and text pushed as SDL events and
// the real clipboard of the test's X server: pasted CR LF and CR become LF; a full area says so
// and inserts nothing, a long paste inserts the prefix that fits without splitting a character;
// a read-only area takes only selecting and copying; a console area keeps Enter and Tab; a find
// range is painted in its yellow; a text over 4 KiB keeps its rows across frames until its
// content changes or another text was wrapped.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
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
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_text_area_test {

namespace {

using namespace vui_events;

void type_text(const char *s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    push(e);
}

void right_click(int x, int y) {
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = window_id();
        e.button.button = SDL_BUTTON_RIGHT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x, e.button.y = y;
        push(e);
    }
}

const Rectangle k_area{20, 20, 400, 200};
const vui_widget_id k_id = 77, k_other = 78;
const char *const k_full = "Full: the rest did not fit";

class VuiTextArea : public ::testing::Test {
protected:
    RlWindow win;
    std::vector<char> buf = std::vector<char>(256, 0);
    vui_text_area_edit e{};
    std::vector<uint32_t> pic;
    int pic_w = 0;

    void SetUp() override {
        ASSERT_TRUE(win.open(640, 400)) << "no window";
        client_clock_install();
        vsh_level_set(VSH_FLAT);
        vs_theme_set(0);
        vin_reset();
        vui_init();
        vui_toast_reset();
        use(256, "");
        frame();
    }
    void use(size_t size, const char *text) {
        buf.assign(size, 0);
        std::snprintf(buf.data(), size, "%s", text);
        e = vui_text_area_edit{};
        e.text = buf.data();
        e.size = size;
    }
    // One frame of the area and another focusable widget; the texts drawn and the change flag.
    std::string frame(int *changed = nullptr, bool picture = false) {
        static char cap[8192];
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vs_text_capture_begin(cap, sizeof cap);
        vui_begin_frame();
        const int c = vui_text_area(k_id, k_area, &e, "Write here");
        vui_register_focusable(k_other);
        vui_end_frame();
        vs_text_capture_end();
        if (picture) {
            rlDrawRenderBatchActive();
            Image im = LoadImageFromScreen();
            pic_w = im.width;
            pic.clear();
            for (int y = 0; y < im.height; y++)
                for (int x = 0; x < im.width; x++) {
                    const Color px = GetImageColor(im, x, y);
                    pic.push_back(uint32_t(px.r) << 16 | uint32_t(px.g) << 8 | px.b);
                }
            UnloadImage(im);
        }
        EndDrawing();
        client_clock_step(16);
        if (changed) *changed = c;
        return cap;
    }
    void focus() {
        move_to(300, 150);
        press(300, 150);
        frame();
        release(300, 150);
        frame();
        ASSERT_TRUE(vui_has_focus(k_id));
    }
    void ctrl(SDL_Scancode sc) {
        key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
        tap_key(sc);
        frame();
        key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
        frame();
    }
};

TEST_F(VuiTextArea, PastedLineEndsBecomeLineFeeds) {
    focus();
    SetClipboardText("a\r\nb\rc");
    ctrl(SDL_SCANCODE_V);
    EXPECT_STREQ(buf.data(), "a\nb\nc");
    // Tabs and non-ASCII only with allow_wide.
    use(256, "");
    focus();
    SetClipboardText("x\ty\xc3\xa9");
    ctrl(SDL_SCANCODE_V);
    EXPECT_STREQ(buf.data(), "xy");
    e.allow_wide = 1;
    ctrl(SDL_SCANCODE_V);
    EXPECT_STREQ(buf.data(), "xyx\ty\xc3\xa9");
    // Backspace takes the whole last character.
    tap_key(SDL_SCANCODE_BACKSPACE);
    frame();
    EXPECT_STREQ(buf.data(), "xyx\ty");
}

TEST_F(VuiTextArea, AFullAreaSaysSoAndAPasteKeepsWholeCharacters) {
    use(8, "1234567");
    focus();
    type_text("x");
    int changed = 1;
    const std::string drawn = frame(&changed);
    EXPECT_STREQ(buf.data(), "1234567");
    EXPECT_EQ(changed, 0);
    EXPECT_NE(drawn.find(k_full), std::string::npos) << drawn;
    // Room for 3 bytes; "x" and a 3-byte euro sign offered: only "x" goes in.
    use(8, "abcd");
    e.allow_wide = 1;
    focus();
    SetClipboardText("x\xe2\x82\xac");
    ctrl(SDL_SCANCODE_V);
    EXPECT_STREQ(buf.data(), "abcdx");
    EXPECT_NE(frame().find(k_full), std::string::npos);
}

TEST_F(VuiTextArea, ReadOnlyTakesOnlySelectingAndCopying) {
    use(64, "hello there");
    e.read_only = 1;
    focus();
    SetClipboardText("pasted");
    ctrl(SDL_SCANCODE_V);
    type_text("typed");
    tap_key(SDL_SCANCODE_RETURN);
    tap_key(SDL_SCANCODE_BACKSPACE);
    frame();
    tap_key(SDL_SCANCODE_DELETE);
    frame();
    EXPECT_STREQ(buf.data(), "hello there");
    ctrl(SDL_SCANCODE_A);
    EXPECT_EQ(e.anchor, 0u);
    EXPECT_EQ(e.cursor, 11u);
    ctrl(SDL_SCANCODE_X);
    EXPECT_STREQ(buf.data(), "hello there") << "no cut";
    EXPECT_STREQ(GetClipboardText(), "pasted") << "and nothing copied by it";
    ctrl(SDL_SCANCODE_C);
    EXPECT_STREQ(GetClipboardText(), "hello there");
    // The same keys in an editable area do change it (the test's keys reach the area).
    e.read_only = 0;
    ctrl(SDL_SCANCODE_X);
    EXPECT_STREQ(buf.data(), "");
}

TEST_F(VuiTextArea, ConsoleModeKeepsEnterAndTab) {
    struct row {
        bool console;
        const char *after_enter;
        bool focus_after_tab;
    };
    const row rows[] = {{false, "ab\n", false}, {true, "ab", true}};
    for (const row &r : rows) {
        use(64, "");
        e.console = r.console;
        focus();
        type_text("ab");
        tap_key(SDL_SCANCODE_RETURN);
        frame();
        EXPECT_STREQ(buf.data(), r.after_enter) << r.console;
        tap_key(SDL_SCANCODE_TAB);
        frame();
        EXPECT_EQ(vui_has_focus(k_id), r.focus_after_tab) << r.console;
        vui_set_focus(0);
    }
}

TEST_F(VuiTextArea, AFindRangeIsPaintedYellow) {
    use(64, "alpha bravo charlie");
    const uint32_t yellow = 0xFFE060;
    frame(nullptr, true);
    auto count = [&] {
        int n = 0;
        for (uint32_t p : pic) n += p == yellow;
        return n;
    };
    EXPECT_EQ(count(), 0);
    e.find_start = 6, e.find_end = 11;
    frame(nullptr, true);
    const int lh = vs_line_h(VS_BODY);
    EXPECT_GT(count(), 10 * lh) << "a band one row high behind \"bravo\"";
    // It lies on the first row, right of "alpha ".
    int top = -1;
    for (size_t i = 0; i < pic.size() && top < 0; i++)
        if (pic[i] == yellow) top = int(i / size_t(pic_w));
    EXPECT_EQ(top, int(k_area.y) + 2);
}

TEST_F(VuiTextArea, ALongTextKeepsItsRowsAcrossFrames) {
    // 1 MiB of words and line breaks.
    const size_t big = 1u << 20;
    std::string t;
    while (t.size() < big) t += (t.size() % 97 == 0) ? "line break\n" : "word ";
    t.resize(big);
    use(big + 16, t.c_str());
    const uint64_t w0 = vui_text_area_wrap_count();
    frame();
    EXPECT_EQ(vui_text_area_wrap_count(), w0 + 1) << "wrapped once";
    frame();
    frame();
    EXPECT_EQ(vui_text_area_wrap_count(), w0 + 1) << "kept across frames";
    // Same length, one byte different: wrapped again.
    buf[500000] = buf[500000] == 'x' ? 'y' : 'x';
    frame();
    EXPECT_EQ(vui_text_area_wrap_count(), w0 + 2);
    // Another (short) text wrapped in between takes the shared rows: the long one is wrapped again.
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    vui_begin_frame();
    char small[16] = "short";
    vui_text_area_edit s{};
    s.text = small;
    s.size = sizeof small;
    vui_text_area(k_other, Rectangle{450, 20, 150, 100}, &s, nullptr);
    vui_text_area(k_id, k_area, &e, nullptr);
    vui_end_frame();
    EndDrawing();
    EXPECT_EQ(vui_text_area_wrap_count(), w0 + 4);
}

// The secondary button's menu at the pointer: its rows Cut, Copy, Paste, Select all as offered.
TEST_F(VuiTextArea, TheSelectionMenuCutsAndPastesAndOffersLessWhenReadOnly) {
    use(64, "alpha bravo");
    e.selection_menu = 1;
    focus();
    ctrl(SDL_SCANCODE_A);
    const int rh = vs_metrics()->ctxmenu_row_h;
    auto pick_row = [&](int row) {
        move_to(300, 150);
        right_click(300, 150);
        frame();
        std::string drawn = frame();
        move_to(340, 150 + 2 + row * rh + rh / 2);
        press(340, 150 + 2 + row * rh + rh / 2);
        frame();
        release(340, 150 + 2 + row * rh + rh / 2);
        frame();
        frame();
        return drawn;
    };
    std::string menu = pick_row(0);
    EXPECT_NE(menu.find("Cut"), std::string::npos) << menu;
    EXPECT_NE(menu.find("Select all"), std::string::npos) << menu;
    EXPECT_STREQ(buf.data(), "") << "cut";
    EXPECT_STREQ(GetClipboardText(), "alpha bravo");
    pick_row(2);
    EXPECT_STREQ(buf.data(), "alpha bravo") << "pasted back";
    EXPECT_TRUE(vui_has_focus(k_id));
    // Read-only: Copy and Select all only; the menu's first row copies.
    e.read_only = 1;
    e.cursor = e.anchor = 0;
    SetClipboardText("before");
    menu = pick_row(1);
    EXPECT_EQ(menu.find("Cut"), std::string::npos) << menu;
    EXPECT_EQ(menu.find("Paste"), std::string::npos) << menu;
    EXPECT_EQ(e.anchor, 0u);
    EXPECT_EQ(e.cursor, 11u) << "Select all";
}

TEST_F(VuiTextArea, TheWheelScrollsThreeRowsANotchAndPageDownARowsWorth) {
    std::string t;
    for (int i = 0; i < 60; i++) t += "line " + std::to_string(i) + "\n";
    use(1024, t.c_str());
    move_to(200, 100);
    frame();
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = window_id();
    w.wheel.y = -1;
    w.wheel.preciseY = -1;
    push(w);
    frame();
    EXPECT_EQ(e.scroll.top, 3);
    const int o = int((k_area.height - 4) / float(vs_line_h(VS_BODY)));
    EXPECT_NE(frame().find("line 3"), std::string::npos);
    // PageDown with the focus: the caret and the view move by the visible rows.
    focus();
    tap_key(SDL_SCANCODE_HOME);
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    frame();
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame();
    const int top = e.scroll.top;
    tap_key(SDL_SCANCODE_PAGEDOWN);
    frame();
    EXPECT_EQ(e.scroll.top, top + o);
    // A press on the scroll bar's track below the thumb pages down; the area keeps the focus.
    const int before = e.scroll.top;
    const int bx = int(k_area.x + k_area.width) - vs_metrics()->scrollbar_w / 2, by = int(k_area.y + k_area.height) - 4;
    move_to(bx, by);
    press(bx, by);
    frame();
    release(bx, by);
    frame();
    EXPECT_EQ(e.scroll.top, before + o);
    EXPECT_TRUE(vui_has_focus(k_id));
    // A short text fits: the wheel does nothing.
    use(64, "one\ntwo");
    frame();
    push(w);
    frame();
    EXPECT_EQ(e.scroll.top, 0);
}

TEST_F(VuiTextArea, ThePlaceholderShowsOnAnEmptyUnfocusedArea) {
    EXPECT_NE(frame().find("Write here"), std::string::npos);
    focus();
    EXPECT_EQ(frame().find("Write here"), std::string::npos);
}

}  // namespace

}  // namespace vui_text_area_test
