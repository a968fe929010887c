// The single-line field in a real window with the operator's keys and text pushed as SDL events,
// the real clipboard of the test's X server and the client's clock stepped: a digits field keeps
// "12" of "12a" and shows its filter's note until it loses the focus or 2.2 s pass; a number
// field steps with Up, Shift+Down and its "+" (which also focuses it); Ctrl+C copies the whole
// text, a password field copies nothing and shows one "*" per byte; Ctrl+A then typing
// replaces; a full field drops what does not fit without a word; the placeholder shows only on
// an empty unfocused field.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <string>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vui_text_input_test {

namespace {

using namespace vui_events;

void type_text(const char *s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    push(e);
}

// A key pressed while a modifier is held.
void chord(SDL_Scancode mod, SDL_Scancode sc) {
    key(SDL_KEYDOWN, mod);
    tap_key(sc);
}

const Rectangle k_field{20, 20, 200, 24};
const vui_widget_id k_id = 41;

class VuiTextInput : public ::testing::Test {
protected:
    RlWindow win;
    char buf[64] = "";
    vui_text_edit e{};

    void SetUp() override {
        ASSERT_TRUE(win.open(640, 400)) << "no window";
        client_clock_install();
        vsh_level_set(VSH_FLAT);
        vs_theme_set(0);
        vin_reset();
        vui_init();
        vui_toast_reset();
        e.text = buf;
        e.size = sizeof buf;
        frame();
    }
    void set(const char *text, const vchars_rule *filter, bool password = false) {
        std::snprintf(buf, sizeof buf, "%s", text);
        e.filter = filter;
        e.password = password;
    }
    // One frame of the field; the texts it drew, and whether the text changed.
    std::string frame(int64_t ms = 16, int *changed = nullptr, const char *placeholder = "Callsign") {
        static char cap[4096];
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vs_text_capture_begin(cap, sizeof cap);
        vui_begin_frame();
        const int c = vui_text_input(k_id, k_field, &e, placeholder);
        vui_end_frame();
        vs_text_capture_end();
        EndDrawing();
        client_clock_step(ms);
        if (changed) *changed = c;
        return cap;
    }
    void click(int x, int y) {
        move_to(x, y);
        press(x, y);
        frame();
        release(x, y);
        frame();
    }
    void focus() {
        click(int(k_field.x) + 150, int(k_field.y) + 12);
        ASSERT_TRUE(vui_has_focus(k_id));
    }
};

TEST_F(VuiTextInput, ARefusedLetterShowsTheFiltersNoteUntilTheFocusGoes) {
    set("", &vchars_digits);
    focus();
    type_text("12a");
    int changed = 0;
    std::string drawn = frame(16, &changed);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(changed, 1);
    EXPECT_NE(drawn.find("Digits only"), std::string::npos) << drawn;
    drawn = frame();
    EXPECT_NE(drawn.find("Digits only"), std::string::npos) << "kept while the field has the focus";
    // A press elsewhere takes the focus: gone at once.
    click(500, 300);
    EXPECT_FALSE(vui_has_focus(k_id));
    EXPECT_EQ(frame().find("Digits only"), std::string::npos);
    EXPECT_EQ(vui_reject_owner(), 0);

    // Shown again, it lasts 2.2 s on the clock while the focus stays.
    focus();
    type_text("x");
    frame(1000);
    EXPECT_NE(frame(1000).find("Digits only"), std::string::npos) << "2 s: still shown";
    EXPECT_NE(frame(300).find("Digits only"), std::string::npos) << "drawn at 2.0 s";
    EXPECT_EQ(frame().find("Digits only"), std::string::npos) << "after 2.2 s";
    EXPECT_TRUE(vui_has_focus(k_id));
}

TEST_F(VuiTextInput, ARuleWithoutNoteSaysNotAllowedHere) {
    static const vchars_rule no_note = {"AB", nullptr, VCHARS_SHAPE_NONE, VCHARS_CASE_KEEP, false, 0};
    set("", &no_note);
    focus();
    type_text("AxB");
    const std::string drawn = frame();
    EXPECT_STREQ(buf, "AB");
    EXPECT_NE(drawn.find("Not allowed here"), std::string::npos) << drawn;
}

TEST_F(VuiTextInput, ANumberFieldStepsByItsKeysAndItsPlusButton) {
    set("9", &vchars_signed_int);
    focus();
    tap_key(SDL_SCANCODE_UP);
    int changed = 0;
    frame(16, &changed);
    EXPECT_STREQ(buf, "10");
    EXPECT_EQ(changed, 1);
    chord(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_DOWN);
    frame();
    EXPECT_STREQ(buf, "0") << "Shift+Down steps by 10";
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    chord(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_DOWN);
    frame();
    EXPECT_STREQ(buf, "-10");
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    // Up and Down in one frame do nothing.
    tap_key(SDL_SCANCODE_UP);
    tap_key(SDL_SCANCODE_DOWN);
    frame();
    EXPECT_STREQ(buf, "-10");
    // Away, then the "+" at the right end: a step and the focus.
    click(500, 300);
    ASSERT_FALSE(vui_has_focus(k_id));
    const int b = vs_text_w_r("+", VS_BODY) + 10;
    click(int(k_field.x + k_field.width) - b / 2, int(k_field.y) + 12);
    EXPECT_STREQ(buf, "-9");
    EXPECT_TRUE(vui_has_focus(k_id)) << "the + button focuses its field";
    // A password never gets steppers: the same place is text.
    set("9", &vchars_signed_int, true);
    click(500, 300);
    click(int(k_field.x + k_field.width) - b / 2, int(k_field.y) + 12);
    EXPECT_STREQ(buf, "9");
}

TEST_F(VuiTextInput, CopyWithoutSelectionTakesAllButNotFromAPassword) {
    struct row {
        const char *name;
        const char *text;
        bool password;
        const char *clipboard;
        const char *shown;
    };
    const row rows[] = {
        {"the whole text", "CQ DX de N0CALL", false, "CQ DX de N0CALL", "CQ DX de N0CALL"},
        {"a password copies nothing", "s3cret", true, "before", "******"},
        {"one star per byte", "\xc3\xa9" "1", true, "before", "***"},
    };
    for (const row &r : rows) {
        SetClipboardText("before");
        set(r.text, nullptr, r.password);
        focus();
        chord(SDL_SCANCODE_LCTRL, SDL_SCANCODE_C);
        const std::string drawn = frame();
        key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
        frame();
        EXPECT_STREQ(GetClipboardText(), r.clipboard) << r.name;
        EXPECT_NE(drawn.find(r.shown), std::string::npos) << r.name << ": " << drawn;
        if (r.password) {
            EXPECT_EQ(drawn.find(r.text), std::string::npos) << r.name;
        }
        EXPECT_STREQ(buf, r.text) << r.name;
        click(500, 300);
    }
    // Ctrl+X of a password neither copies nor cuts.
    SetClipboardText("before");
    set("s3cret", nullptr, true);
    focus();
    chord(SDL_SCANCODE_LCTRL, SDL_SCANCODE_A);
    frame();
    tap_key(SDL_SCANCODE_X);
    frame();
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    EXPECT_STREQ(buf, "s3cret");
    EXPECT_STREQ(GetClipboardText(), "before");
}

TEST_F(VuiTextInput, SelectAllThenTypingReplaces) {
    set("old text", nullptr);
    focus();
    chord(SDL_SCANCODE_LCTRL, SDL_SCANCODE_A);
    frame();
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    type_text("new");
    frame();
    EXPECT_STREQ(buf, "new");
    // Ctrl+V without a filter keeps printable ASCII only.
    SetClipboardText("a\tb\xc3\xa9" "c\n");
    chord(SDL_SCANCODE_LCTRL, SDL_SCANCODE_V);
    frame();
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    EXPECT_STREQ(buf, "newabc");
    // Backspace at the end, Home, Delete.
    tap_key(SDL_SCANCODE_BACKSPACE);
    frame();
    tap_key(SDL_SCANCODE_HOME);
    frame();
    tap_key(SDL_SCANCODE_DELETE);
    frame();
    EXPECT_STREQ(buf, "ewab");
}

TEST_F(VuiTextInput, ADragSelectsAndCtrlXCutsIt) {
    set("CQ DX de N0CALL", nullptr);
    const float adv = vui_text_advance("W", 1, nullptr);
    ASSERT_GT(adv, 0);
    // From the field's text start to the middle of the third character: "CQ" and the blank.
    const int x0 = int(k_field.x) + 4, y = int(k_field.y) + 12;
    move_to(x0, y);
    press(x0, y);
    frame();
    move_to(x0 + int(vui_text_prefix_w("CQ ", 3, VS_BODY)) + 1, y);
    frame();
    release(x0 + int(vui_text_prefix_w("CQ ", 3, VS_BODY)) + 1, y);
    frame();
    EXPECT_EQ(e.anchor, 0u);
    EXPECT_EQ(e.cursor, 3u);
    SetClipboardText("before");
    chord(SDL_SCANCODE_LCTRL, SDL_SCANCODE_X);
    int changed = 0;
    frame(16, &changed);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(buf, "DX de N0CALL");
    EXPECT_STREQ(GetClipboardText(), "CQ ");
    // Shift+Right extends from the caret; Left without Shift collapses to the start.
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    tap_key(SDL_SCANCODE_RIGHT);
    frame();
    tap_key(SDL_SCANCODE_RIGHT);
    frame();
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    frame();
    EXPECT_EQ(e.anchor, 0u);
    EXPECT_EQ(e.cursor, 2u);
    tap_key(SDL_SCANCODE_LEFT);
    frame();
    EXPECT_EQ(e.cursor, 0u);
    EXPECT_EQ(e.anchor, 0u);
}

TEST_F(VuiTextInput, AFullFieldDropsWithoutAWord) {
    char small[4] = "";
    e.text = small;
    e.size = sizeof small;
    focus();
    type_text("abcdef");
    const std::string drawn = frame();
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(vui_reject_owner(), 0);
    EXPECT_EQ(drawn.find("Not allowed"), std::string::npos);
}

TEST_F(VuiTextInput, ALongTextScrollsToTheCaretAndDrawsWhatShows) {
    std::string t;
    for (int i = 0; i < 12; i++) t += "HEAD";
    t += "TAIL";
    set(t.c_str(), nullptr);
    const std::string before = frame();
    EXPECT_NE(before.find("HEADHEAD"), std::string::npos);
    EXPECT_EQ(before.find("TAIL"), std::string::npos) << "past the right edge: not drawn";
    focus();
    tap_key(SDL_SCANCODE_END);
    frame();
    const std::string after = frame();
    EXPECT_NE(after.find("TAIL"), std::string::npos) << after;
    EXPECT_EQ(after.find(t.substr(0, 20)), std::string::npos) << "the start scrolled out";
}

TEST_F(VuiTextInput, ThePlaceholderShowsOnlyOnAnEmptyUnfocusedField) {
    set("", nullptr);
    EXPECT_NE(frame().find("Callsign"), std::string::npos);
    focus();
    EXPECT_EQ(frame().find("Callsign"), std::string::npos) << "focused";
    click(500, 300);
    set("x", nullptr);
    EXPECT_EQ(frame().find("Callsign"), std::string::npos) << "not empty";
}

// A click on another field and a key typed in the same frame: the key goes to the field clicked,
// whichever of the two is drawn first; a click on empty space takes the key from the field left.
TEST_F(VuiTextInput, AKeyTypedWithAClickOnAnotherFieldGoesToTheFieldClicked) {
    const Rectangle k_other{20, 80, 200, 24};
    const vui_widget_id k_other_id = 42;
    char other[64] = "";
    vui_text_edit o{};
    o.text = other;
    o.size = sizeof other;
    auto both = [&](bool first_is_main) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        if (first_is_main) {
            vui_text_input(k_id, k_field, &e, nullptr);
            vui_text_input(k_other_id, k_other, &o, nullptr);
        } else {
            vui_text_input(k_other_id, k_other, &o, nullptr);
            vui_text_input(k_id, k_field, &e, nullptr);
        }
        vui_end_frame();
        EndDrawing();
        client_clock_step(16);
    };
    struct row {
        const char *name;
        bool main_first;  // the field focused before is drawn first
        int x, y;         // where the click lands
        const char *main_after, *other_after;
        vui_widget_id focus_after;
    };
    const row rows[] = {
        {"the field left is drawn first", true, 100, 92, "", "k", k_other_id},
        {"the field left is drawn last", false, 100, 92, "", "k", k_other_id},
        {"a click on empty space", true, 500, 300, "", "", 0},
    };
    for (const row &r : rows) {
        set("", nullptr);
        other[0] = 0;
        // The first field takes the focus.
        move_to(100, 32);
        press(100, 32);
        both(r.main_first);
        release(100, 32);
        both(r.main_first);
        ASSERT_TRUE(vui_has_focus(k_id)) << r.name;
        // One frame with the click elsewhere and a key.
        move_to(r.x, r.y);
        press(r.x, r.y);
        type_text("k");
        both(r.main_first);
        release(r.x, r.y);
        both(r.main_first);
        EXPECT_STREQ(buf, r.main_after) << r.name;
        EXPECT_STREQ(other, r.other_after) << r.name;
        EXPECT_EQ(vui_focus(), r.focus_after) << r.name;
    }
}

// Fields filled with Tab between them, the keys coming as xdotool sends them ("key Tab", then
// "key ctrl+a" or "type" with Shift for a capital) and all of them before one slow frame: each
// text lands in the field Tab moved to, as typed, and Tab stays a plain Tab, never Shift+Tab or
// Ctrl+Tab with the modifier pressed after it.
TEST_F(VuiTextInput, TextTypedAfterTabOnOneSlowFrameGoesToTheNextField) {
    const Rectangle rects[3] = {{20, 20, 200, 24}, {20, 60, 200, 24}, {20, 100, 200, 24}};
    char texts[3][64];
    vui_text_edit edits[3]{};
    auto fields = [&] {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        for (int i = 0; i < 3; i++) vui_text_input(vui_widget_id(51 + i), rects[i], &edits[i], nullptr);
        vui_end_frame();
        EndDrawing();
        client_clock_step(16);
    };
    // One key as xdotool's type sends it: Shift around a capital.
    auto typed = [&](char c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const char lower = upper ? char(c - 'A' + 'a') : c;
        const SDL_Scancode sc =
            lower == ' ' ? SDL_SCANCODE_SPACE : SDL_Scancode(SDL_SCANCODE_A + (lower - 'a'));
        if (upper) key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
        key(SDL_KEYDOWN, sc);
        const char t[2] = {c, 0};
        type_text(t);
        key(SDL_KEYUP, sc);
        if (upper) key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    };
    struct row {
        const char *name;
        const char *second_before;  // what the form filled in the second field
        bool select_all;            // Ctrl+A before typing over it
        const char *typed;
        const char *first_after, *second_after;
    };
    const row rows[] = {
        {"a capital after Tab", "", false, "Radio operator", "Ann Lee", "Radio operator"},
        {"Ctrl+A after Tab, then a capital", "N0AAA", true, "Ann Lee", "Ann Lee", "Ann Lee"},
        {"small letters after Tab", "", false, "levee", "Ann Lee", "levee"},
    };
    for (const row &r : rows) {
        std::snprintf(texts[0], sizeof texts[0], "Ann Lee");
        std::snprintf(texts[1], sizeof texts[1], "%s", r.second_before);
        texts[2][0] = 0;
        for (int i = 0; i < 3; i++) {
            edits[i] = vui_text_edit{};
            edits[i].text = texts[i];
            edits[i].size = sizeof texts[i];
        }
        vui_set_focus(51);
        fields();
        tap_key(SDL_SCANCODE_TAB);
        if (r.select_all) {
            key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
            tap_key(SDL_SCANCODE_A);
            key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
        }
        for (const char *c = r.typed; *c; c++) typed(*c);
        for (int i = 0; i < 40; i++) fields();
        EXPECT_STREQ(texts[0], r.first_after) << r.name;
        EXPECT_STREQ(texts[1], r.second_after) << r.name;
        EXPECT_STREQ(texts[2], "") << r.name;
        EXPECT_EQ(vui_focus(), 52) << r.name;
    }
}

}  // namespace

}  // namespace vui_text_input_test
