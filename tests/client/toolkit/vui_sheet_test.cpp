// The sheet in a real window with pushed input on the replaced clock: sorting by header presses
// (numbers before texts), the filter, dragging and double-clicking a divider, stacked cards, and a
// selected row the filter hides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui_sheet.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_sheet_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

struct Table {
    std::vector<std::vector<std::string>> rows;
};

// The sheet asks for cells by table row, not by place on screen, so sorting and filtering leave
// the table as it is. ctx must be a Table with a cell for every column drawn; longer text is cut
// to size.
void cell_of(int row, int col, void *ctx, char *buf, size_t size) {
    const Table *t = static_cast<const Table *>(ctx);
    std::snprintf(buf, size, "%s", t->rows[size_t(row)][size_t(col)].c_str());
}

const Rectangle k_rect{10, 10, 400, 200};

class VuiSheet : public WindowFrames {
protected:
    vui_sheet_state st = vui_sheet_state_new();
    // A width of 0 takes what the other columns leave. Mode joins in only when a test sets ncols
    // to 3. The filter text lives in these entries, so tests read and write it here.
    vui_sheet_col cols[3] = {{"N", 100, VUI_SHEET_NUMBER, 1, ""}, {"Call", 0, 0, 1, ""}, {"Mode", 80, 0, 0, ""}};
    int ncols = 2;
    Table table;
    int pressed = -1;

    void SetUp() override { open(480, 320); }
    // Stacking is a setting outside st. It is cleared here because TearDown runs even after a
    // failed ASSERT; otherwise later tests would draw cards.
    void TearDown() override {
        vui_sheet_rows_stacked_set(false);
        WindowFrames::TearDown();
    }
    void draw() { pressed = vui_sheet(77, k_rect, &st, cols, ncols, int(table.rows.size()), cell_of, &table); }
    // Draws a frame of its own, so input pushed before the call is taken in by it.
    std::vector<std::string> row_lines() {
        std::vector<std::string> l = lines_of(texts([&] { draw(); }));
        return l;
    }
    int head_y() const { return int(k_rect.y) + vs_metrics()->header_h / 2; }
    // Press and release go in separate frames, so the sheet sees the button down in one and up in
    // the next.
    void click(int x, int y) {
        move_to(x, y);
        press(x, y);
        frame([&] { draw(); });
        release(x, y);
        frame([&] { draw(); });
    }
    // Body rows in drawing order: every captured line after the header's.
    std::vector<std::string> body() {
        std::vector<std::string> l = row_lines();
        if (!l.empty()) l.erase(l.begin());
        return l;
    }
};

TEST_F(VuiSheet, ANumericColumnSortsNumbersFirstAndHeaderPressesToggle) {
    // As texts, 12 would sort before 9; as numbers, 9 comes first. A cell that is no number
    // follows the numbers when ascending.
    table.rows = {{"12", "K1A"}, {"9", "K2B"}, {"abc", "K3C"}};
    frame([&] { draw(); });
    click(60, head_y());
    std::vector<std::string> l = row_lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "N ^  Call");
    EXPECT_EQ(l[1], "9  K2B");
    EXPECT_EQ(l[2], "12  K1A");
    EXPECT_EQ(l[3], "abc  K3C");
    click(60, head_y());
    l = row_lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "N v  Call");
    EXPECT_EQ(l[1], "abc  K3C") << "descending puts the text first";
    EXPECT_EQ(l[2], "12  K1A");
    EXPECT_EQ(l[3], "9  K2B");
    click(60, head_y());
    EXPECT_EQ(st.sort_col, 0);
    EXPECT_EQ(st.sort_desc, 0) << "a second press on the sorted header returns to ascending";
    // Starting from descending, the 0 expected below shows that a new column resets the direction
    // rather than keeping it.
    st.sort_desc = 1;
    click(200, head_y());
    EXPECT_EQ(st.sort_col, 1);
    EXPECT_EQ(st.sort_desc, 0) << "another column sorts ascending";
    EXPECT_EQ(row_lines()[0], "N  Call ^");
}

TEST_F(VuiSheet, TheFilterMatchesWithoutCaseAndShowsItsPlaceholder) {
    // The letters must be adjacent: "ab" is in CAB and xAbx, but the space in "a b" parts them.
    table.rows = {{"1", "CAB"}, {"2", "a b"}, {"3", "xAbx"}, {"4", "zzz"}};
    st.show_filters = 1;
    std::vector<std::string> l = row_lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "filter  filter") << "both empty filters show their placeholder";
    // The operator types "ab" into the Call column's filter.
    const int fy = int(k_rect.y) + vs_metrics()->header_h / 2;
    // With filters shown, their line is the topmost and the header moves below it, so half a
    // header's height down hits the Call filter. The click gives it the focus for the typing.
    click(200, fy);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id();
    std::snprintf(e.text.text, sizeof e.text.text, "ab");
    push(e);
    frame([&] { draw(); });
    EXPECT_STREQ(cols[1].filter, "ab");
    l = row_lines();
    ASSERT_EQ(l.size(), 4u) << "filter line, header, two rows";
    EXPECT_EQ(l[0], "filter  ab");
    EXPECT_EQ(l[2], "1  CAB");
    EXPECT_EQ(l[3], "3  xAbx");
    const int32_t *view = nullptr;
    // The view lists table rows in shown order: places 0 and 1 hold rows 0 and 2.
    ASSERT_EQ(vui_sheet_view(&view), 2);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[1], 2);
    EXPECT_EQ(vui_sheet_head_h(&st), 2 * vs_metrics()->header_h);
}

TEST_F(VuiSheet, ADividerDragKeepsTheLeastWidthAndADoubleClickRestoresTheColumnsOwn) {
    table.rows = {{"1", "K1A"}};
    // Another value is set first, so the 5 expected below must come from the hover.
    SetMouseCursor(0);
    frame([&] { draw(); });
    const int y = head_y(), edge = int(k_rect.x) + 100;
    move_to(edge, y);
    frame([&] { draw(); });
    EXPECT_EQ(GetMouseCursor(), 5) << "the resize pointer over a divider";
    press(edge, y);
    frame([&] { draw(); });
    move_to(edge - 40, y);
    frame([&] { draw(); });
    // The pointer's travel is added to the width at the press: 100 - 40 = 60. The next move, 95 to
    // the left, would give 5 and is held at the least width.
    EXPECT_EQ(st.widths[0], 60);
    move_to(edge - 95, y);
    frame([&] { draw(); });
    EXPECT_EQ(st.widths[0], VUI_SHEET_MIN_W) << "never below 28";
    release(edge - 95, y);
    frame([&] { draw(); });
    EXPECT_EQ(st.drag_col, 0);
    EXPECT_EQ(st.sort_col, -1) << "a divider press sorts nothing";
    // Two presses on the divider within 0.4 s of the clock (well after the drag's press).
    client_clock_step(500);
    // The drag left the divider 28 pixels in, at x 38, so the presses must aim there.
    const int d = int(k_rect.x) + VUI_SHEET_MIN_W;
    click(d, y);
    EXPECT_EQ(st.widths[0], VUI_SHEET_MIN_W);
    press(d, y);
    frame([&] { draw(); });
    // 0 in widths means no dragged width, so the column's own 100 applies.
    EXPECT_EQ(st.widths[0], 0) << "the column's own width again";
    release(d, y);
    frame([&] { draw(); });
    // Presses further apart than 0.4 s are two drags, not a double click.
    st.widths[0] = 50;
    const int d2 = int(k_rect.x) + 50;
    click(d2, y);
    client_clock_step(500);
    press(d2, y);
    frame([&] { draw(); });
    release(d2, y);
    frame([&] { draw(); });
    EXPECT_EQ(st.widths[0], 50);
}

TEST_F(VuiSheet, AOneColumnSheetHasNoDivider) {
    table.rows = {{"1", "K1A"}};
    const int hh = vs_metrics()->header_h;
    const int x1 = int(k_rect.x + k_rect.width) - vs_metrics()->scrollbar_w - 3;
    Pic two, one;
    frame([&] { draw(); }, &two);
    ncols = 1;
    cols[0].width = 0;
    SetMouseCursor(0);
    // The right end of the only column, where a divider would lie if the last column had one.
    move_to(x1 + 1, head_y());
    frame([&] { draw(); }, &one);
    // Three pixels off the top and bottom keep the header's edges out of the count. Column N ends
    // at x 110, where its divider is looked for.
    const int y0 = int(k_rect.y) + 3, y1 = int(k_rect.y) + hh - 3;
    EXPECT_GE(two.count(109, y0, 110, y1, th->bevel_dark), y1 - y0 - 1) << "two columns: a divider line";
    EXPECT_EQ(one.count(13, y0, x1, y1, th->bevel_dark), 0) << "one column: none";
    EXPECT_NE(GetMouseCursor(), 5);
}

TEST_F(VuiSheet, StackedCardsLeaveOutEmptyAndDashCells) {
    ncols = 3;
    // The bytes are an em dash in UTF-8, which is left out like an empty cell. The first cell is
    // the title, without its heading; the rest share one line, so the cards give 1 + 2 lines.
    table.rows = {{"K1ABC", "", "\xE2\x80\x94"}, {"K2XYZ", "5", "FM"}};
    vui_sheet_rows_stacked_set(true);
    EXPECT_EQ(vui_sheet_head_h(&st), 0);
    const std::vector<std::string> l = row_lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "K1ABC") << "only the title line";
    EXPECT_EQ(l[1], "K2XYZ");
    EXPECT_EQ(l[2], "Call 5   Mode FM");
}

TEST_F(VuiSheet, ASelectedRowTheFilterHidesHasNoPositionAndNoHighlight) {
    table.rows = {{"1", "CAB"}, {"2", "a b"}, {"3", "xAbx"}};
    const int hh = vs_metrics()->header_h;
    const int row_h = vs_metrics()->row_h;
    // A press on the second row selects it.
    click(60, int(k_rect.y) + hh + 2 + row_h + row_h / 2);
    // sel_row is the row in the table, sel_pos its place among the rows shown. They agree while
    // nothing is sorted or filtered.
    ASSERT_EQ(st.sel_row, 1);
    EXPECT_EQ(st.sel_pos, 1);
    Pic p;
    frame([&] { draw(); }, &p);
    EXPECT_GT(p.count(0, 0, 480, 320, th->select), 100);
    std::snprintf(cols[1].filter, sizeof cols[1].filter, "ab");
    // With the row hidden, a reveal has no place to go to. The selection itself must survive, so
    // that it shows again once the filter is cleared.
    st.reveal = 1;
    frame([&] { draw(); }, &p);
    EXPECT_EQ(st.sel_pos, -1);
    EXPECT_EQ(st.sel_row, 1);
    EXPECT_EQ(p.count(0, 0, 480, 320, th->select), 0) << "no highlighted row";
    cols[1].filter[0] = '\0';
    frame([&] { draw(); });
    EXPECT_EQ(st.sel_pos, 1);
}

TEST_F(VuiSheet, NarrowColumnsGiveWayDownToTheirHeadingsWhileOthersHaveRoom) {
    // The heard list's columns, sorted by SNR, over widths from its own down to far too narrow.
    vui_sheet_col heard[9] = {{"CALLSIGN", 100, 0, 1, ""}, {"GRID", 84, 0, 1, ""}, {"SNR", 60, 1, 0, ""},
                              {"KM", 70, 1, 0, ""},        {"BRG", 60, 1, 0, ""}, {"LAST HEARD", 110, 0, 0, ""},
                              {"MODE", 80, 0, 1, ""},      {"VIA", 80, 0, 1, ""}, {"EM", 0, 0, 0, ""}};
    constexpr int kSort = 2;
    frame([&] {
        float need[8], needs = 0;
        for (int c = 0; c < 8; c++) {
            const std::string title = std::string(heard[c].title) + (c == kSort ? " v" : "");
            // A column never needs more than its own width, even if its heading is wider. The
            // sorted column's heading includes the arrow.
            need[c] = std::min(float(heard[c].width), float(vs_text_w_r(title.c_str(), VS_BODY) + 12));
            needs += need[c];
        }
        for (float avail = 764; avail >= 240; avail -= 4) {
            float xs[9], ws[9];
            vui_sheet_layout(heard, 9, nullptr, 0, avail, xs, ws, kSort);
            // The last column's minimum is set aside first. 644 is the sum of the other eight
            // widths, so a room of 322 halves each: BRG gets 30 of its 60.
            const float room = avail - float(VUI_SHEET_FLEX_MIN), share_of = 644;
            float sized = 0;
            bool proportional_holds = true;
            for (int c = 0; c < 8; c++) {
                sized += ws[c];
                proportional_holds = proportional_holds && std::floor(room * float(heard[c].width) / share_of) >= need[c];
            }
            if (room >= share_of) {
                for (int c = 0; c < 8; c++) EXPECT_EQ(ws[c], float(heard[c].width)) << avail << " col " << c;
            } else if (proportional_holds) {
                // Where the shares already hold every heading they are as they always were.
                for (int c = 0; c < 8; c++)
                    EXPECT_EQ(ws[c], std::max(float(VUI_SHEET_MIN_W), std::floor(room * float(heard[c].width) / share_of)))
                        << avail << " col " << c;
            } else if (needs <= room) {
                // Every heading whole, within the room.
                for (int c = 0; c < 8; c++) EXPECT_GE(ws[c], need[c]) << avail << " col " << c;
                EXPECT_LE(sized, room) << avail;
            } else {
                // Too narrow for every heading: the first one still reads.
                EXPECT_GE(ws[0], need[0]) << avail;
            }
            // Holds at every width tried, even where the other headings do not all fit.
            EXPECT_GE(ws[8], float(VUI_SHEET_FLEX_MIN)) << avail;
        }
    });
}

TEST_F(VuiSheet, ARevealScrollsTheSelectedRowIntoViewAndTheWheelScrollsRows) {
    for (int i = 0; i < 100; i++) table.rows.push_back({std::to_string(i), "K" + std::to_string(i)});
    frame([&] { draw(); });
    EXPECT_EQ(st.scroll.first, 0);
    st.sel_row = 80;
    st.reveal = 1;
    frame([&] { draw(); });
    // The whole rows that fit under the header. The reveal moves just far enough: with v = 8 the
    // first row would be 80 - 8 + 1 = 73, and rows 73 to 80 show.
    const int v = (int(k_rect.height) - vs_metrics()->header_h - 4) / vs_metrics()->row_h;
    EXPECT_EQ(st.scroll.first, 80 - v + 1) << "the selected row is the last visible one";
    // A reveal is used up by one frame; left set, it would ask for the selected row again when the
    // wheel scrolls away.
    EXPECT_EQ(st.reveal, 0);
    const std::vector<std::string> l = row_lines();
    EXPECT_NE(std::find(l.begin(), l.end(), "80  K80"), l.end());
    // Three rows a notch, towards the top.
    move_to(100, 100);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id();
    e.wheel.y = 1;
    e.wheel.preciseY = 1;
    push(e);
    // The pushed wheel event is not handled until the next frame, so this is still the old
    // position.
    const int before = st.scroll.first;
    frame([&] { draw(); });
    EXPECT_EQ(std::abs(st.scroll.first - before), 3);
}

}  // namespace

}  // namespace vui_sheet_test
