// Form rows, blocks and the text view in a real window: the label column kept or stacked by the
// form's width, field widths and the space to their right, the key-value column, a notice box's
// colour and height, an empty state's wrap width, a toolbar's wrapping, and the text view's
// selection (dropped when the text changes, Shift-click in another view, Ctrl+A / Ctrl+C, the
// scroll height after a trailing line break).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui_form.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_form_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

// These tests check the layout arithmetic of forms, notices, empty states and toolbars, and the
// selection, clipboard and scrolling of the text view. Functions that only measure are called
// directly, while anything that draws or reads input runs inside frame(). Events pushed before a
// frame are read by that frame, so an interaction is written as events, a frame, then the
// expectations. The texts a frame drew stay available to find_drawn until the next frame clears
// the list, so a Drawn pointer must not be used after another frame.
class VuiForm : public WindowFrames {
protected:
    void SetUp() override { open(640, 480); }
};

// A label whose role-1 width is the first at or past w.
std::string label_of_width(int w) {
    // Grows one letter at a time, so the result can overshoot w by up to one "m"; callers measure
    // the string again instead of relying on w.
    std::string s;
    while (vs_text_w_r(s.c_str(), VS_BODY) < w) s += "m";
    return s;
}

TEST_F(VuiForm, ALabelColumnStaysOnlyWhereTheFieldsKeepRoom) {
    const std::string wide = label_of_width(150), wider = label_of_width(238);
    // The column is the widest label plus 12; null and empty entries in the list must not disturb
    // that.
    const int lw = vs_text_w_r(wide.c_str(), VS_BODY) + 12;
    const char *labels[] = {"Call", nullptr, wide.c_str(), ""};
    const char *labels2[] = {wider.c_str()};
    struct Case {
        const char *name;
        const char *const *labels;
        int count;
        float width;
        int label_w;
    };
    // With a label of at least 150 the column is at least 162: a 300 wide form leaves the fields
    // at most 138, under 160, so it stacks. At 500 they keep about 338, above 60 % (300). A label
    // of 238 makes a column of 250 and leaves only 250, so that form stacks too.
    const Case cases[] = {
        {"300 wide: fields would keep less than 160", labels, 4, 300, 0},
        {"500 wide: the column stays", labels, 4, 500, lw},
        {"500 wide, a 250 column: fields keep under 60 %", labels2, 1, 500, 0},
        {"no labels, no column", labels + 1, 2, 400, 0},
    };
    for (const Case &c : cases) {
        vui_form f{};
        vui_form_begin(&f, 10, 20, c.width, c.labels, c.count);
        // A label_w of 0 is how a form says it is stacked; field_x then equals the form's own x.
        EXPECT_EQ(f.label_w, c.label_w) << c.name;
        EXPECT_EQ(f.field_x, 10 + float(c.label_w)) << c.name;
        EXPECT_EQ(f.row_h, vs_metrics()->control_h);
        EXPECT_EQ(f.row_gap, vs_metrics()->gap);
    }
    frame([&] {
        vui_form g{};
        vui_form_begin(&g, 10, 20, 500, labels, 4);
        const Rectangle a = vui_form_row(&g, "Call");
        EXPECT_EQ(a.x, 10 + float(lw));
        EXPECT_EQ(a.y, 20);
        EXPECT_EQ(a.width, 500 - float(lw));
        Rectangle right{};
        const Rectangle b = vui_form_row_w(&g, "Call", 100, &right);
        // Each row call moves the form down by row_h + row_gap, so the order of these calls
        // decides their y.
        EXPECT_EQ(b.y, 20 + float(g.row_h + g.row_gap));
        EXPECT_EQ(b.width, 100);
        // The space to the right starts 8 past the field (100 + 8) and runs to the form's right
        // edge at 510.
        EXPECT_EQ(right.x, b.x + 108);
        EXPECT_EQ(right.width, 10 + 500 - right.x);
        EXPECT_EQ(vui_form_row_w(&g, "x", 0, nullptr).width, 500 - float(lw)) << "0: the rest of the row";
        EXPECT_EQ(vui_form_row_w(&g, "x", 9999, &right).width, 500 - float(lw)) << "too wide: the rest";
        EXPECT_EQ(right.width, 0) << "no room right of it";
        // Stacked: the label above, the field at the form's x.
        vui_form s{};
        vui_form_begin(&s, 10, 300, 300, labels, 4);
        const Rectangle c = vui_form_row(&s, "Call");
        EXPECT_EQ(c.x, 10);
        EXPECT_EQ(c.y, 300 + float(vs_line_h(VS_BODY)));
        // The end gives a height, not a y: the start at 300 is not in it, and the gap after the
        // last row is.
        EXPECT_EQ(vui_form_end(&s), vs_line_h(VS_BODY) + s.row_h + s.row_gap);
    });
    ASSERT_NE(find_drawn("Call"), nullptr);
}

TEST_F(VuiForm, AKeyValueFormWithoutLabelsGivesKeysTwoThirds) {
    struct Case {
        const char *name;
        const char *label;
        float width;
        int want;
    };
    const int call_w = vs_text_w_r("Call", VS_BODY) + 12;
    // The key column is the label width plus 12, capped at two thirds of the form and cut to a
    // whole number: 10 gives 6, not 6.67. At width 1 the two thirds would cut to 0, so 1 is the
    // least.
    const Case cases[] = {
        {"no labels", nullptr, 300, 200},
        {"a short label", "Call", 300, call_w},
        {"a label over two thirds", "x", 10, 6},
        {"a width of 1", nullptr, 1, 1},
    };
    for (const Case &c : cases) {
        vui_form f{};
        const char *labels[] = {c.label};
        vui_kv_begin(&f, 0, 0, c.width, labels, 1);
        EXPECT_EQ(f.label_w, c.want) << c.name;
    }
    frame([&] {
        vui_form f{};
        vui_kv_begin(&f, 20, 20, 300, nullptr, 0);
        EXPECT_EQ(vui_form_kv(&f, "Grid", "JO62", VUI_TONE_OK, 0), 20 + float(vs_line_h(VS_BODY)));
    });
    const Drawn *k = find_drawn("Grid"), *v = find_drawn("JO62");
    ASSERT_TRUE(k && v);
    EXPECT_EQ(v->x, 20 + 200);
}

TEST_F(VuiForm, ARoseNoticeWithATitleAndNoTextIsTheTitlesHeightPlusFourteen) {
    const int title_h = vs_text_wrapped_h("Link lost", 300 - 12, VS_BODY);
    // An empty box is 12 high and a title adds its wrapped height plus 2. Texts wrap at the box
    // width less 12, hence 288 for a 300 wide box.
    EXPECT_EQ(vui_notice_height(300, "Link lost", nullptr), title_h + 14);
    EXPECT_EQ(vui_notice_height(300, nullptr, nullptr), 12);
    EXPECT_EQ(vui_notice_height(300, "Link lost", "Reconnecting"),
              title_h + 14 + vs_text_wrapped_h("Reconnecting", 288, VS_SMALL));
    EXPECT_EQ(vui_notice_height(10, "Link lost", nullptr), vui_notice_height(40, "Link lost", nullptr)) << "at least 40";
    int h = 0;
    Pic p;
    frame([&] { h = vui_notice_box(20, 20, 300, VUI_NOTICE_BAD, "Link lost", nullptr); }, &p);
    EXPECT_EQ(h, title_h + 14);
    // Sampled just above the bottom edge, so the fill has to reach the height that was returned.
    EXPECT_EQ(p.at(25, 20 + h - 3), 0xFFE4E1u) << "light rose";
    EXPECT_EQ(p.at(20, 20), th->bevel_dark) << "outlined";
    // This is the colour frame() clears the window to, so the pixel was left untouched.
    EXPECT_EQ(p.at(24, 20 + h + 1), 0x008080u) << "nothing below its height";
}

TEST_F(VuiForm, AnEmptyStateWrapsAtItsRectInANarrowOneAndAt520InAWideOne) {
    struct Case {
        float width;
        int wrap;
    };
    // The wrap width is the rect less 32, at most 520, unless that leaves under 40, when the whole
    // width is used: 71 - 32 = 39 keeps 71, while 72 - 32 = 40 is taken.
    const Case cases[] = {{60, 60}, {71, 71}, {72, 40}, {300, 268}, {1000, 520}};
    for (const Case &c : cases) EXPECT_EQ(vui_empty_state_wrap_w({0, 0, c.width, 100}), c.wrap) << c.width;
    frame([] { vui_empty_state({0, 0, 600, 300}, "No mail yet"); });
    const Drawn *d = find_drawn("No mail yet");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x, (600 - vs_text_w_r("No mail yet", VS_BODY)) / 2) << "centred";
    EXPECT_EQ(d->y, (300 - vs_line_h(VS_BODY)) / 3) << "a third down the free height";
    // A rect 4 high has no free height to take a third of, so the least offset applies: 50 + 8 =
    // 58.
    frame([] { vui_empty_state({0, 50, 600, 4}, "No mail yet"); });
    EXPECT_EQ(find_drawn("No mail yet")->y, 58) << "never above 8";
}

TEST_F(VuiForm, ToolbarButtonsWrapFourBelowAndTheFirstOfARowNeverWraps) {
    vui_toolbar t{};
    vui_toolbar_begin(&t, 10, 20, 200);
    const int bh = vs_metrics()->control_h;
    // The declarators are evaluated left to right, and each call advances the bar. The first
    // button ends at 130, so the second starts at 134 and ends at 204; a third would run from 208
    // to 278, past the bar's edge at 210.
    const Rectangle a = vui_toolbar_next(&t, 120), b = vui_toolbar_next(&t, 70), c = vui_toolbar_next(&t, 70),
                    d = vui_toolbar_next(&t, 500);
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(b.x, 134);
    EXPECT_EQ(b.y, 20);
    EXPECT_EQ(c.x, 10) << "the third does not fit: a new row";
    EXPECT_EQ(c.y, 20 + float(bh) + 4);
    EXPECT_EQ(d.x, 10) << "wider than the bar: capped, on its own row";
    EXPECT_EQ(d.width, 200);
    EXPECT_EQ(d.y, c.y + float(bh) + 4);
    // The bottom is that of the last row, without a gap after it.
    EXPECT_EQ(vui_toolbar_bottom(&t), d.y + float(bh));
    EXPECT_EQ(vui_button_w("Send"), vs_text_w_r("Send", VS_BODY) + 24);
    EXPECT_EQ(vui_checkbox_w(nullptr), 24);
}

const Rectangle k_view{20, 20, 400, 120}, k_view2{20, 200, 400, 120};

TEST_F(VuiForm, ChangingTheTextDropsTheSelectionAndShiftClickInAnotherViewStartsANewOne) {
    // The lambda holds this string by reference and calls c_str() in each frame, so appending to
    // it later changes what the view is given.
    std::string text = "CQ CQ de DL1ABC";
    const char *other = "QRZ? de K1ABC";
    auto widgets = [&] {
        vui_text_view(71, k_view, nullptr, text.c_str(), VS_BODY);
        vui_text_view(72, k_view2, nullptr, other, VS_BODY);
    };
    frame(widgets);
    // Drag across the start of the first view.
    const int y = int(k_view.y) + 6 + vs_line_h(VS_BODY) / 2;
    // The text starts 8 in from the view's left edge, so x = 28 is before the first letter. Press,
    // move and release each get their own frame so that the view sees the drag in steps.
    move_to(28, y);
    press(28, y);
    frame(widgets);
    move_to(28 + vs_text_w_r("CQ CQ", VS_BODY), y);
    frame(widgets);
    release(28 + vs_text_w_r("CQ CQ", VS_BODY), y);
    frame(widgets);
    ASSERT_TRUE(vui_text_view_has_selection(71, text.c_str()));
    // The selected text is handed over as an allocated string that the caller frees.
    char *s = vui_text_view_selected(71, text.c_str());
    EXPECT_STREQ(s, "CQ CQ");
    std::free(s);
    // Shift-click in the other view: a new, empty selection there.
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    click(28 + vs_text_w_r("QRZ?", VS_BODY), int(k_view2.y) + 10);
    frame(widgets);
    // Shift has to be up before the later clicks, or they would extend a selection instead of
    // starting one.
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    frame(widgets);
    EXPECT_FALSE(vui_text_view_has_selection(71, text.c_str()));
    EXPECT_FALSE(vui_text_view_has_selection(72, other)) << "anchor and cursor at the click";
    int64_t a = -1, c = -1;
    // An empty selection still has a range, so this is true where has_selection is false; the
    // click after "QRZ?" puts both ends at offset 4.
    ASSERT_TRUE(vui_text_view_range(72, &a, &c));
    EXPECT_EQ(a, 4);
    EXPECT_EQ(c, 4);
    // Ctrl+A selects the whole text of the focused view; a changed text drops it.
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    tap_key(SDL_SCANCODE_A);
    frame(widgets);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame(widgets);
    EXPECT_TRUE(vui_text_view_has_selection(72, other));
    // The click brings the focus back to the first view, since Ctrl+A acts on the focused one.
    click(28, y);
    frame(widgets);
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    tap_key(SDL_SCANCODE_A);
    frame(widgets);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame(widgets);
    EXPECT_TRUE(vui_text_view_has_selection(71, text.c_str()));
    text += " K";
    frame(widgets);
    EXPECT_FALSE(vui_text_view_has_selection(71, text.c_str()));
    EXPECT_FALSE(vui_text_view_range(71, nullptr, nullptr)) << "the selection is gone, not moved";
}

TEST_F(VuiForm, CtrlCWithNothingSelectedCopiesTheWholeText) {
    const char *text = "73 de DL1ABC\nsee you";
    auto widgets = [&] { vui_text_view(81, k_view, nullptr, text, VS_BODY); };
    frame(widgets);
    click(60, 30);
    frame(widgets);
    ASSERT_TRUE(vui_has_focus(81));
    EXPECT_FALSE(vui_text_view_has_selection(81, text));
    // A known old value shows that the copy really replaced the clipboard.
    SetClipboardText("old");
    key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    tap_key(SDL_SCANCODE_C);
    frame(widgets);
    key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame(widgets);
    const char *clip = GetClipboardText();
    EXPECT_STREQ(clip ? clip : "", text);
}

TEST_F(VuiForm, ARightClickOffersCopyAndSelectAllAndSelectAllTakesTheWholeText) {
    const char *text = "QSL via bureau";
    auto widgets = [&] { vui_text_view(85, k_view, nullptr, text, VS_BODY); };
    frame(widgets);
    move_to(100, 40);
    right_click(100, 40);
    frame(widgets);
    frame(widgets);
    EXPECT_TRUE(vui_has_focus(85));
    ASSERT_NE(find_drawn("Copy"), nullptr);
    ASSERT_NE(find_drawn("Select all"), nullptr);
    EXPECT_EQ(find_drawn("Cut"), nullptr);
    EXPECT_EQ(find_drawn("Paste"), nullptr);
    const Drawn *all = find_drawn("Select all");
    // The position is read from the Drawn entry before the next frame clears the list it points
    // into.
    click(all->x + 4, all->y + 4);
    frame(widgets);
    frame(widgets);
    EXPECT_TRUE(vui_text_view_has_selection(85, text));
    int64_t a = -1, c = -1;
    ASSERT_TRUE(vui_text_view_range(85, &a, &c));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, int64_t(std::strlen(text)));
    Pic p;
    frame(widgets, &p);
    // The area is the text's single line, inset 8 and 6 from the view's corner. Glyphs cover part
    // of the fill, so only a minimum count is asked.
    EXPECT_GT(p.count(28, 26, 28 + vs_text_w_r(text, VS_BODY), 26 + vs_line_h(VS_BODY), th->select), 50)
        << "the selection is drawn in the select colour";
}

TEST_F(VuiForm, ATextEndingInALineBreakGetsNoExtraScrollHeight) {
    std::string plain, trailing;
    // The last of the 30 lines gets no break, so the two texts differ only by the one added below.
    for (int i = 0; i < 30; i++) plain += "line " + std::to_string(i) + (i < 29 ? "\n" : "");
    trailing = plain + "\n";
    int32_t sp = 0, st = 0;
    auto widgets = [&] {
        vui_text_view(91, k_view, &sp, plain.c_str(), VS_BODY);
        vui_text_view(92, k_view2, &st, trailing.c_str(), VS_BODY);
    };
    frame(widgets);
    // Far more notches than the text is long, so the scroll stops at its largest value; wheel()
    // also moves the pointer, which picks the view that scrolls.
    wheel(100, 60, -100);
    frame(widgets);
    wheel(100, 240, -100);
    frame(widgets);
    // Without this, two views that never scrolled would pass as equal.
    EXPECT_GT(sp, 0);
    EXPECT_EQ(st, sp) << "the same largest scroll";
    // The content is 30 lines plus 4, and the visible part is the view's height less 8, 112; lines
    // of 16 would give 480 + 4 - 112 = 372.
    EXPECT_EQ(sp, 30 * vs_line_h(VS_BODY) + 4 - int(k_view.height - 8));
}

}  // namespace

}  // namespace vui_form_test
