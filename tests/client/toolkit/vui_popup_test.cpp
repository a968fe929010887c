// The floating surfaces in a real window with SDL input on the replaced clock: the drop-down's
// opening press, its 130 rows and 127-byte labels and where its list goes; the tooltip's delay,
// restart and silence on touch; the context menu's folding categories and its closing; modal
// dialogs dimming the screen, ignoring a press outside, Escape and dismiss-all; the selection
// menu's rows, copying to the X clipboard and sharing with and without a hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_popup_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

class VuiPopup : public WindowFrames {
protected:
    void SetUp() override {
        open(640, 480);
        vui_share_hook_set(nullptr);
        vui_dropdown_as_sheet_set(false);
        vin_mouse_is_finger_set(false);
    }
    void TearDown() override {
        vui_share_hook_set(nullptr);
        vin_mouse_is_finger_set(false);
        WindowFrames::TearDown();
    }
    // The newest toast's text and target ("" when none).
    static std::string last_toast(std::string *nav = nullptr) {
        std::string t;
        for (int i = 0; i < VUI_TOASTS; i++)
            if (const vui_toast *s = vui_toast_slot(i); s && s->active) {
                t = s->text;
                if (nav) *nav = s->nav;
            }
        return t;
    }
};

const Rectangle k_field{40, 40, 160, 24};

TEST_F(VuiPopup, ADropDownIgnoresItsOpeningPressAndClosesOnTheNextPressOnItsField) {
    const char *labels[] = {"Alpha", "Bravo", "Charlie"};
    vui_dropdown_state st{0, -1, 0, 0, 0};
    int sel = -2;
    auto widgets = [&] { sel = vui_dropdown(11, k_field, &st, labels, 3); };
    frame(widgets);
    EXPECT_NE(find_drawn("(none)"), nullptr) << "no selection shows (none)";
    // The opening press lands on the field; the list under it ignores it.
    click(100, 52);
    frame(widgets);
    EXPECT_EQ(st.open, 1);
    EXPECT_TRUE(vui_has_focus(11));
    EXPECT_NE(find_drawn("Bravo"), nullptr) << "the list shows";
    // A press on the field again closes it without a pick.
    click(100, 52);
    frame(widgets);
    EXPECT_EQ(st.open, 0);
    EXPECT_EQ(sel, -1);
    // Open, then pick the second row under the field.
    click(100, 52);
    frame(widgets);
    const int rh = vs_metrics()->list_row_h;
    click(80, 64 + 2 + rh + rh / 2);
    frame(widgets);
    EXPECT_EQ(st.open, 0);
    EXPECT_EQ(st.selected, 1);
    frame(widgets);
    EXPECT_EQ(sel, 1);
    EXPECT_NE(find_drawn("Bravo"), nullptr) << "the field shows the pick";
    // Open, then a press elsewhere: closed, the selection kept.
    click(100, 52);
    frame(widgets);
    click(500, 400);
    frame(widgets);
    EXPECT_EQ(st.open, 0);
    EXPECT_EQ(st.selected, 1);
    // A null record draws nothing and answers -1.
    EXPECT_EQ(vui_dropdown(12, k_field, nullptr, labels, 3), -1);
}

// A press right after a pick, in the very next frame (as a slow frame reads them), reaches the
// widget it lands on: the closed list no longer fences the pointer.
TEST_F(VuiPopup, APressInTheFrameAfterAPickReachesTheWidgetUnderIt) {
    const char *labels[] = {"Alpha", "Bravo", "Charlie"};
    vui_dropdown_state st{0, -1, 0, 0, 0};
    const Rectangle button{300, 300, 120, 30};
    int clicks = 0;
    auto widgets = [&] {
        vui_dropdown(11, k_field, &st, labels, 3);
        if (vui_button(21, button, "Apply")) clicks++;
    };
    frame(widgets);
    click(100, 52);
    frame(widgets);
    ASSERT_EQ(st.open, 1);
    const int rh = vs_metrics()->list_row_h;
    click(80, 64 + 2 + rh + rh / 2);
    frame(widgets);
    ASSERT_EQ(st.selected, 1);
    click(360, 315);
    frame(widgets);
    frame(widgets);
    EXPECT_EQ(clicks, 1);
}

// A caller that sets selected from its own value every frame still learns of a pick: the list is
// drawn at the frame's end, so the pick is handed over once, on the next frame, and only for the
// drop-down it was made in.
TEST_F(VuiPopup, APickReachesACallerThatBindsTheSelectionEachFrame) {
    const char *labels[] = {"Alpha", "Bravo", "Charlie"};
    vui_dropdown_state st{0, -1, 0, 0, 0}, other{0, -1, 0, 0, 0};
    int bound = 0, picks = 0, other_picks = 0;
    auto widgets = [&] {
        const int got = vui_dropdown_take_pick(&st);
        if (got >= 0) {
            bound = got;
            picks++;
        }
        if (vui_dropdown_take_pick(&other) >= 0) other_picks++;
        st.selected = bound;
        vui_dropdown(11, k_field, &st, labels, 3);
        other.selected = 0;
        vui_dropdown(12, Rectangle{300, 40, 160, 24}, &other, labels, 3);
    };
    frame(widgets);
    click(100, 52);
    frame(widgets);
    ASSERT_EQ(st.open, 1);
    const int rh = vs_metrics()->list_row_h;
    click(80, 64 + 2 + 2 * rh + rh / 2);
    frame(widgets);
    frame(widgets);
    frame(widgets);
    EXPECT_EQ(bound, 2);
    EXPECT_EQ(picks, 1) << "handed over once";
    EXPECT_EQ(other_picks, 0);
    EXPECT_NE(find_drawn("Charlie"), nullptr) << "the field shows the pick";
    EXPECT_EQ(vui_dropdown_take_pick(nullptr), -1);
}

TEST_F(VuiPopup, ADimmedLabelDrawsDimAndATooWideOneOffersItsWholeTextAsATooltip) {
    const std::string wide = "Relay via DL0ABC-5 to the net";
    const char *labels[] = {"Near", wide.c_str(), nullptr};
    const uint8_t dim[] = {1, 0, 0};
    vui_dropdown_state st{0, 0, 0, 0, 0};
    Pic p;
    auto widgets = [&] { vui_dropdown_ex(15, k_field, &st, labels, dim, 3); };
    frame(widgets, &p);
    EXPECT_GT(p.count(44, 44, 120, 60, th->text_dim), 5) << "the dimmed pick in the field";
    EXPECT_EQ(p.count(44, 44, 120, 60, th->text), 0);
    // The wide pick: after 0.6 s over the field its whole text shows.
    st.selected = 1;
    move_to(60, 50);
    frame(widgets);
    EXPECT_EQ(find_drawn(wide), nullptr) << "cut in the field, no tooltip yet";
    client_clock_step(700);
    frame(widgets);
    EXPECT_NE(find_drawn(wide), nullptr) << "the tooltip";
    // A null label shows as an empty row; out of range shows (none).
    st.selected = 2;
    frame(widgets);
    EXPECT_NE(find_drawn("(none)"), nullptr);
    st.selected = 7;
    frame(widgets);
    EXPECT_NE(find_drawn("(none)"), nullptr);
}

TEST_F(VuiPopup, TwoHundredLabelsOfferOneHundredThirtyRowsAndALongLabelIsCut) {
    std::vector<std::string> texts;
    for (int i = 0; i < 200; i++) texts.push_back("L" + std::to_string(i));
    texts[0] = std::string(200, 'x');
    std::vector<const char *> labels;
    for (const std::string &t : texts) labels.push_back(t.c_str());
    vui_dropdown_state st{1, 5, 0, 0, 0};
    auto widgets = [&] { vui_dropdown(13, k_field, &st, labels.data(), 200); };
    frame(widgets);
    bool cut_seen = false;
    for (const Drawn &d : drawn())
        if (d.text.size() > 100 && d.text.find_first_not_of('x') == std::string::npos) {
            EXPECT_EQ(d.text.size(), 127u);
            cut_seen = true;
        }
    EXPECT_TRUE(cut_seen) << "the long label drawn cut to 127 bytes";
    // Wheel far down over the list: the last row offered is L129.
    wheel(100, 120, -200);
    frame(widgets);
    EXPECT_NE(find_drawn("L129"), nullptr);
    EXPECT_EQ(find_drawn("L130"), nullptr);
    const int rh = vs_metrics()->list_row_h, visible = (240 - 4) / rh;
    EXPECT_EQ(st.first, 130 - visible);
}

TEST_F(VuiPopup, AListThatDoesNotFitBelowOpensAboveAndOneThatFitsNeitherWayStartsAtTheTop) {
    const int rh = vs_metrics()->list_row_h;
    const float sh = float(vs_screen_h()), bottom = sh - vui_taskbar_h();
    struct Case {
        const char *name;
        Rectangle field;
        int rows;
        float want_y, want_h;
    };
    const float h5 = float(5 * rh + 4);
    const Case cases[] = {
        {"room below", {40, 40, 160, 24}, 5, 64, h5},
        {"no room below", {40, bottom - 30, 160, 24}, 5, bottom - 30 - h5, h5},
        {"neither way", {40, 200, 160, 24}, 100, 0, 240},
        {"capped at 240 below", {40, 10, 160, 24}, 100, 34, 240},
    };
    for (const Case &c : cases) {
        const Rectangle p = vui_dropdown_place(c.field, c.rows, 20, false);
        EXPECT_EQ(p.y, c.want_y) << c.name;
        EXPECT_EQ(p.height, c.want_h) << c.name;
        EXPECT_EQ(p.x, c.field.x) << c.name;
        EXPECT_EQ(p.width, c.field.width) << c.name;
    }
    // A wide label widens the list and keeps it 4 from the right edge, never left of 2.
    const float sw = float(vs_screen_w());
    const Rectangle wide = vui_dropdown_place({sw - 60, 40, 50, 24}, 3, 300, false);
    EXPECT_EQ(wide.width, float(300 + vs_metrics()->scrollbar_w + 8));
    EXPECT_EQ(wide.x + wide.width, sw - 4);
    EXPECT_EQ(vui_dropdown_place({10, 40, 50, 24}, 3, int(sw), false).x, 2);
    // As a sheet: full width on the bottom edge, capped at 60 % in whole rows plus 4.
    const int cap = vs_screen_h() * 6 / 10;
    const Rectangle sheet = vui_dropdown_place(k_field, 100, 20, true);
    EXPECT_EQ(sheet.width, sw);
    EXPECT_EQ(sheet.y + sheet.height, sh);
    EXPECT_EQ(int(sheet.height), cap - (cap - 4) % rh);
    EXPECT_EQ((int(sheet.height) - 4) % rh, 0);
    // In the window: a field near the bottom shows its list above it.
    const char *labels[] = {"One", "Two", "Three"};
    vui_dropdown_state st{1, -1, 0, 0, 0};
    const Rectangle low{40, bottom - 30, 160, 24};
    frame([&] { vui_dropdown(14, low, &st, labels, 3); });
    ASSERT_NE(find_drawn("One"), nullptr);
    EXPECT_LT(find_drawn("One")->y, low.y);
}

TEST_F(VuiPopup, ATooltipShowsAfterSixTenthsWithinTwentyFourPixelsAndRestartsAfterALargerMove) {
    const Rectangle r{100, 100, 120, 40};
    auto widgets = [&] { vui_tooltip(21, r, "Tip text"); };
    move_to(110, 110);
    frame(widgets);
    EXPECT_TRUE(vui_anim_active()) << "frames keep coming while the delay runs";
    // 0.48 s of wandering within 24 px: still hidden.
    for (int i = 0; i < 30; i++) {
        move_to(110 + (i % 2) * 20, 110 + (i % 3) * 10);
        frame(widgets);
        EXPECT_EQ(find_drawn("Tip text"), nullptr) << "frame " << i;
    }
    // A move of 30 px restarts the delay: 0.5 s later it is still hidden.
    move_to(150, 110);
    frame(widgets);
    client_clock_step(484);
    frame(widgets);
    EXPECT_EQ(find_drawn("Tip text"), nullptr);
    client_clock_step(100);
    frame(widgets);
    EXPECT_NE(find_drawn("Tip text"), nullptr) << "shown 0.6 s after the last large move";
    EXPECT_FALSE(vui_anim_active()) << "no more frames asked for once shown";
    // Leaving hides it.
    move_to(400, 400);
    frame(widgets);
    EXPECT_EQ(find_drawn("Tip text"), nullptr);
    // With the mouse as a finger it never shows.
    vin_mouse_is_finger_set(true);
    move_to(110, 110);
    for (int i = 0; i < 3; i++) {
        frame(widgets);
        client_clock_step(500);
    }
    frame(widgets);
    EXPECT_EQ(find_drawn("Tip text"), nullptr);
}

TEST_F(VuiPopup, ContextMenuCategoriesFoldAndAPickIsReportedOnce) {
    const char *items[] = {"View/Large", "View/Small", "Refresh"};
    vui_menu_anchor a{1, 100, 80};
    auto widgets = [&] { vui_context_menu(0, &a, items, 3); };
    frame(widgets);
    const Drawn *view = find_drawn("> View");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(find_drawn("Refresh"), nullptr);
    EXPECT_EQ(find_drawn("Large"), nullptr);
    EXPECT_EQ(int(drawn().size()), 2) << "two rows";
    const int rh = vs_metrics()->ctxmenu_row_h;
    click(140, 80 + 2 + rh / 2);
    frame(widgets);
    frame(widgets);
    ASSERT_NE(find_drawn("v View"), nullptr);
    const Drawn *large = find_drawn("Large"), *small = find_drawn("Small"), *cat = find_drawn("v View");
    ASSERT_TRUE(large && small);
    EXPECT_EQ(large->x, cat->x + 16) << "members are indented";
    EXPECT_EQ(small->y, large->y + rh);
    EXPECT_EQ(a.open, 1) << "a category press keeps the menu";
    click(140, 80 + 2 + rh + rh / 2);
    frame(widgets);
    EXPECT_EQ(a.open, 0);
    EXPECT_EQ(vui_context_menu_picked(&a), 0);
    EXPECT_EQ(vui_context_menu_picked(&a), -1) << "once";
    // Opened again elsewhere: folded; a right click outside closes it with no pick.
    a = {1, 300, 200};
    frame(widgets);
    frame(widgets);
    EXPECT_NE(find_drawn("> View"), nullptr);
    move_to(50, 400);
    right_click(50, 400);
    frame(widgets);
    EXPECT_EQ(a.open, 0);
    EXPECT_EQ(vui_context_menu_picked(&a), -1);
}

TEST_F(VuiPopup, AModalDimsTheScreenAndKeepsOpenOnAPressOutside) {
    uint8_t open = 1;
    Rectangle body{};
    auto widgets = [&] {
        if (!open) return;
        body = vui_modal_begin(31, 300, 200, "Question", &open);
        vui_modal_end();
    };
    Pic p;
    frame(widgets, &p);
    EXPECT_TRUE(vui_modal_active());
    const uint32_t dimmed = p.at(5, 5);
    EXPECT_NEAR(int(dimmed >> 16 & 0xFF), 0, 2);
    EXPECT_NEAR(int(dimmed >> 8 & 0xFF), 64, 2) << "0x008080 under black at alpha 128";
    EXPECT_NEAR(int(dimmed & 0xFF), 64, 2);
    EXPECT_EQ(body.width, 300 - 6);
    EXPECT_NE(find_drawn("Question"), nullptr);
    click(5, 5);
    frame(widgets);
    frame(widgets);
    EXPECT_EQ(open, 1) << "a press outside does not close it";
    // The close box: 2 from the bar's right end.
    const float bar_h = float(vs_line_h(VS_BOLD) + 4);
    const float x = float((640 - 300) / 2), sw = 300;
    const int bx = int(x + 3 + sw - 6 - 2 - 8), by = int(body.y - bar_h / 2);
    click(bx, by);
    frame(widgets);
    EXPECT_EQ(open, 0);
}

TEST_F(VuiPopup, EscapeClosesOnlyTheLastDialogBegunAndDismissAllClosesBoth) {
    uint8_t a = 1, b = 1;
    auto widgets = [&] {
        if (a) {
            vui_modal_begin(41, 300, 200, "First", &a);
            vui_modal_end();
        }
        if (b) {
            vui_modal_begin(42, 200, 100, "Second", &b);
            vui_modal_end();
        }
    };
    frame(widgets);
    frame([&] {
        vui_modal_cancel();
        widgets();
    });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    b = 1;
    frame(widgets);
    frame([&] {
        vui_modal_dismiss_all();
        EXPECT_TRUE(vui_modal_dismissed());
        widgets();
    });
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    frame([] { EXPECT_FALSE(vui_modal_dismissed()) << "cleared at the frame's end"; });
}

TEST_F(VuiPopup, TheSelectionMenuOffersCopyAloneWithoutFlagsOrHookAndCopiesToTheClipboard) {
    bool open_now = false;
    int pick = -2;
    auto widgets = [&] {
        if (open_now) vui_selection_menu_open(51, 0);
        open_now = false;
        pick = vui_selection_menu_pick(51);
    };
    move_to(200, 150);
    open_now = true;
    frame(widgets);
    frame(widgets);
    EXPECT_NE(find_drawn("Copy"), nullptr);
    EXPECT_EQ(find_drawn("Cut"), nullptr);
    EXPECT_EQ(find_drawn("Paste"), nullptr);
    EXPECT_EQ(find_drawn("Select all"), nullptr);
    EXPECT_EQ(find_drawn("Share via mail\xE2\x80\xA6"), nullptr);
    const int rh = vs_metrics()->ctxmenu_row_h;
    click(240, 150 + 2 + rh / 2);
    frame(widgets);
    frame(widgets);
    EXPECT_EQ(pick, VUI_SM_COPY);
    EXPECT_EQ(vui_selection_menu_pick(52), -1) << "the pick is the owner's";
    frame(widgets);
    EXPECT_EQ(pick, -1) << "one frame";
    EXPECT_EQ(vui_selection_menu_apply(VUI_SM_COPY, "CQ de DL1ABC"), VUI_SM_COPY);
    const char *clip = GetClipboardText();
    EXPECT_STREQ(clip ? clip : "", "CQ de DL1ABC") << "read back from the X clipboard";
    std::string nav;
    EXPECT_EQ(last_toast(&nav), "Copied.");
    EXPECT_EQ(nav, "notifications");
    // Without a hook, sharing says so; all flags show every row but Share.
    EXPECT_FALSE(vui_share_available());
    vui_share_text("x");
    EXPECT_EQ(last_toast(&nav), "Sharing by mail is not available here.");
    EXPECT_EQ(nav, "notifications");
    // Opened inside a window's layer: shown while that layer draws, closed in a frame without it.
    const uint64_t key = vui_layer_key(3, 77);
    auto in_window = [&](bool open_menu) {
        const int node = vui_layer_begin(key, 1);
        if (open_menu) vui_selection_menu_open(51, VUI_SM_CUT | VUI_SM_PASTE | VUI_SM_SELECT_ALL);
        vui_layer_end(node);
    };
    frame([&] { in_window(true); });
    frame([&] { in_window(false); });
    EXPECT_NE(find_drawn("Cut"), nullptr);
    EXPECT_NE(find_drawn("Paste"), nullptr);
    EXPECT_NE(find_drawn("Select all"), nullptr);
    EXPECT_EQ(find_drawn("Share via mail\xE2\x80\xA6"), nullptr);
    frame([] {});
    EXPECT_EQ(find_drawn("Cut"), nullptr);
    frame([&] { in_window(false); });
    EXPECT_EQ(find_drawn("Cut"), nullptr) << "closed in the frame its window did not draw";
}

std::string g_shared;
void share_hook(const char *text, const char *second) { g_shared = std::string(text) + "|" + second; }

TEST_F(VuiPopup, WithAShareHookTheMenuOffersShareAndSharingCallsIt) {
    vui_share_hook_set(share_hook);
    EXPECT_TRUE(vui_share_available());
    move_to(200, 150);
    int pick = -2;
    frame([&] { vui_selection_menu_open(61, 0); });
    frame([&] { pick = vui_selection_menu_pick(61); });
    ASSERT_NE(find_drawn("Share via mail\xE2\x80\xA6"), nullptr);
    const Drawn *share = find_drawn("Share via mail\xE2\x80\xA6");
    click(240, share->y + 4);
    frame([&] { pick = vui_selection_menu_pick(61); });
    frame([&] { pick = vui_selection_menu_pick(61); });
    EXPECT_EQ(pick, VUI_SM_SHARE);
    vui_selection_menu_apply(pick, "73");
    EXPECT_EQ(g_shared, "73|");
    vui_share_text(nullptr);
    EXPECT_EQ(g_shared, "|");
}

}  // namespace

}  // namespace vui_popup_test
