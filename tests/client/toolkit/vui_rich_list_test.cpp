// The rich list: its model as tables (time labels on the replaced clock, keyboard steps, the
// rolling of a text too wide, the layout) and the widget in a real window (keys with the focus,
// a dim row's reason lines, a muted row's badge).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui_rich_list.h"
#include "client/toolkit/vui_time.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_rich_list_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

// 2024-06-15 14:30:00 UTC.
constexpr int64_t k_now = 1718461800000LL;

std::string label(int64_t t) {
    char b[32];
    rich_time_label(t, k_now, b, sizeof b);
    return b;
}

TEST(RichListModel, TimeLabels) {
    // Null makes the labels UTC, which the strings below rely on. The zone outlives this test, so
    // the last line sets it back.
    vui_time_zone_set(nullptr);
    EXPECT_EQ(label(k_now - 3 * 3600 * 1000LL), "11:30") << "earlier today: the clock time";
    EXPECT_EQ(label(1709470800000LL), "3 Mar") << "3 March this year";
    EXPECT_EQ(label(1700000000000LL), "Nov 2023") << "last year";
    EXPECT_EQ(label(0), "");
    // The display zone decides the day: 22:00 UTC yesterday is today three hours east.
    const int64_t late = k_now - (14 * 3600 + 30 * 60 + 7200) * 1000LL;
    EXPECT_EQ(label(late), "14 Jun");
    // The function returns the offset in seconds and writes the zone's name. With three hours
    // added, 22:00 on 14 June becomes 01:00 on the 15th and k_now becomes 17:30 that same day, so
    // the label turns from a date into a clock time.
    vui_time_zone_set([](int64_t, char *name, size_t size) -> int64_t {
        std::snprintf(name, size, "E3");
        return 3 * 3600;
    });
    EXPECT_EQ(label(late), "01:00");
    vui_time_zone_set(nullptr);
}

TEST(RichListModel, KeyboardSteps) {
    const struct {
        // An empty list has no row to step to and gives -1. With no current row, Down enters at
        // row 0 and Up at the last. At either end the step is held, not wrapped: Down on row 4 of
        // 5 stays 4.
        int count, current, dir, want;
    } rows[] = {{0, -1, 1, -1}, {5, -1, 1, 0}, {5, -1, -1, 4}, {5, 0, -1, 0}, {5, 4, 1, 4}, {5, 2, 1, 3}, {5, 2, -1, 1}};
    for (const auto &r : rows) EXPECT_EQ(rich_step(r.count, r.current, r.dir), r.want) << r.count << " " << r.current;
}

TEST(RichListModel, ATitle100PixelsTooWideHoldsRollsHoldsAndReturns) {
    // The overflow is 300 - 200 = 100 pixels. The text holds for 1 s, moves 40 pixels a second for
    // 2.5 s, holds for 1 s and is back at 0 from 4.5 s. At 3.49 s it has gone 2.49 * 40 = 99.6.
    // Rolling stays true through both holds.
    const struct {
        double t;
        float px;
        bool rolling;
    } rows[] = {{0.0, 0, true},   {0.99, 0, true},  {1.0, 0, true},   {2.0, 40, true},
                {3.49, 99.6f, true}, {3.5, 100, true}, {4.49, 100, true}, {4.5, 0, false},
                {60.0, 0, false}};
    for (const auto &r : rows) {
        EXPECT_NEAR(rich_roll_px(300, 200, r.t), r.px, 0.01) << r.t;
        EXPECT_EQ(rich_rolling(300, 200, r.t), r.rolling) << r.t;
    }
    EXPECT_FALSE(rich_rolling(200, 200, 0.5)) << "a text that fits never rolls";
    EXPECT_EQ(rich_roll_px(300, 0, 2.0), 0);
}

TEST(RichListModel, Layout) {
    const rich_item items[] = {{1, 0}, {0, 2}, {1, 1}};
    rich_layout_rec l{};
    EXPECT_EQ(rich_layout(&l, items, 3, 20, 50, 15), 65);
    EXPECT_EQ(l.row_top[0], 20);
    EXPECT_EQ(l.block_top[1], 70);
    EXPECT_EQ(l.row_top[2], 70 + 80 + 20);
    EXPECT_EQ(l.total_h, 70 + 80 + 20 + 65);
    EXPECT_EQ(rich_hit(&l, 10), -1) << "a header band";
    EXPECT_EQ(rich_hit(&l, 100), 1);
    EXPECT_EQ(rich_hit(&l, 10000), -1);
}

class RichList : public WindowFrames {
protected:
    void SetUp() override { open(480, 320); }
    vui_rich_list_state st{};
    std::vector<rich_row> rows;
    int selected = -1;
    int64_t got = 0;
    // Must run inside a frame. A pick is written back to selected, so the next frame starts from
    // it; -1 means no pick and leaves the selection alone.
    void draw() {
        got = vui_rich_list(30, Rectangle{10, 10, 400, 280}, &st, rows.data(), int(rows.size()), selected, k_now);
        if (vui_rich_picked(got) >= 0) selected = vui_rich_picked(got);
    }
    void step() { frame([&] { draw(); }); }
};

TEST_F(RichList, KeysStepTheSelectionWithTheFocus) {
    for (int i = 0; i < 4; i++) rows.push_back(rich_row{nullptr, "Title", "preview", 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, 0});
    // Keys go to the widget with the focus, so this must be the id that draw() passes.
    vui_set_focus(30);
    tap_key(SDL_SCANCODE_DOWN);
    step();
    EXPECT_EQ(vui_rich_picked(got), 0) << "Down with no selection picks row 0";
    // draw() stored the pick, so the empty selection has to be set again.
    selected = -1;
    tap_key(SDL_SCANCODE_UP);
    step();
    EXPECT_EQ(vui_rich_picked(got), 3) << "Up picks the last";
    selected = 0;
    tap_key(SDL_SCANCODE_UP);
    step();
    EXPECT_EQ(vui_rich_picked(got), -1) << "Up on row 0 stays silent";
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(vui_rich_right(got), -1);
}

TEST_F(RichList, ADimReasonWiderThanTheColumnAddsTwoWrappedLines) {
    const char *shortr = "Blocked.";
    const char *longr = "This station was blocked by the operator because it kept sending the same message again and again.";
    rows.push_back(rich_row{nullptr, "A", "p", 0, 0, 1, shortr, nullptr, 0, nullptr, nullptr, 0});
    rows.push_back(rich_row{nullptr, "B", "p", 0, 0, 1, longr, nullptr, 0, nullptr, nullptr, 0});
    rows.push_back(rich_row{nullptr, "C", "p", 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, 0});
    const std::vector<std::string> l = lines_of(texts([&] { draw(); }));
    const int H = vui_rich_list_row_h(), l0 = vs_line_h(VS_SMALL);
    // Row C starts below A (one extra line) and B (two).
    int reason_lines = 0;
    // A line counts once even if it holds both phrases, and row A's "Blocked." matches neither.
    for (const std::string &s : l) reason_lines += s.find("again") != std::string::npos || s.find("blocked by") != std::string::npos;
    EXPECT_EQ(reason_lines, 2) << "two wrapped lines of the long reason";
    rich_item items[3] = {{0, 1}, {0, 2}, {0, 0}};
    rich_layout_rec lay{};
    rich_layout(&lay, items, 3, l0 + 10, H, l0);
    // Row A takes H + l0 and row B H + 2 * l0. No item has a header, so the header height passed
    // in adds nothing.
    EXPECT_EQ(lay.row_top[2], 2 * H + 3 * l0);
}

TEST_F(RichList, A150UnreadMutedRowReads99Plus) {
    rows.push_back(rich_row{nullptr, "Net", "p", 0, 150, 0, nullptr, nullptr, 1, nullptr, nullptr, 0});
    const std::string drawn = texts([&] { draw(); });
    EXPECT_NE(drawn.find("99+"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("150"), std::string::npos);
}

TEST_F(RichList, ACompactTitleRollsWhileThePointerRestsThenStopsAskingForFrames) {
    const char *title = "A conversation title far too long for this narrow compact list to show whole";
    rows.push_back(rich_row{nullptr, title, "p", 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, 0});
    auto compact = [&] { vui_rich_list_compact(31, Rectangle{10, 10, 160, 200}, &st, rows.data(), 1, -1, k_now); };
    vui_events::move_to(60, 30);
    frame(compact);
    frame(compact);
    // roll_row counts from one, so that 0 can mean no row: row 0 is kept as 1.
    EXPECT_EQ(st.roll_row, 1);
    EXPECT_TRUE(vui_anim_active()) << "frames asked for while the title rolls";
    const double t0 = st.roll_t0;
    // A minute is far past the end of the roll. If the start time were taken anew while the
    // pointer rests, the title would roll again and go on asking for frames.
    client_clock_step(60000);
    frame(compact);
    EXPECT_EQ(st.roll_t0, t0) << "the same row keeps its clock";
    frame(compact);
    EXPECT_FALSE(vui_anim_active()) << "back at the start and still";
    vui_events::move_to(400, 300);
    frame(compact);
    EXPECT_EQ(st.roll_row, 0) << "leaving the list forgets the row";
}

}  // namespace

}  // namespace vui_rich_list_test
