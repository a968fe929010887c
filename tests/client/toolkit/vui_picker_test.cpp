// The date-time and colour pickers in a real window with pushed input on the replaced clock:
// month navigation across years, picking a day keeps the time, the steppers wrap, a step in a
// shorter month, "Today 00:00", placement above a low field, the palette and the R slider.
#include <gtest/gtest.h>

#include <string>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui_picker.h"
#include "client/toolkit/vui_time.h"
#include "common/platform.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_picker_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

const Rectangle k_field{20, 20, 260, 26};

class Pickers : public WindowFrames {
protected:
    void SetUp() override { open(640, 480); }
    vui_datetime_state st{};
    int64_t value = 0;
    uint8_t shown = 0;
    uint8_t colour[3] = {0, 0, 0};
    void draw() { vui_datetime(7, k_field, &st, &value); }
    void click(int x, int y, const std::function<void()> &w) {
        move_to(x, y);
        press(x, y);
        frame(w);
        release(x, y);
        frame(w);
    }
    // A point of the calendar, relative to its top-left corner.
    void cal(int x, int y) {
        const Rectangle p = vui_picker_place(k_field, VUI_CAL_W, VUI_CAL_H);
        click(int(p.x) + x, int(p.y) + y, [&] { draw(); });
    }
    void open_calendar() {
        click(60, 30, [&] { draw(); });
        ASSERT_EQ(st.open, 1);
    }
    // The centre of day d's cell in the shown month.
    void pick_day(int d) {
        const int cell = vui_dt_first_dow(st.year, st.month) + d - 1;
        cal(8 + (cell % 7) * 34 + 17, 56 + (cell / 7) * 22 + 11);
    }
};

TEST_F(Pickers, MonthsStepAcrossYears) {
    value = vui_dt_to_epoch(2024, 1, 15, 12, 0, 0);
    open_calendar();
    EXPECT_EQ(st.year * 100 + st.month, 202401);
    cal(19, 19);  // previous
    EXPECT_EQ(st.year * 100 + st.month, 202312);
    EXPECT_NE(texts([&] { draw(); }).find("Dec 2023"), std::string::npos);
    cal(241, 19);  // next
    cal(241, 19);
    EXPECT_EQ(st.year * 100 + st.month, 202402);
    st.month = 12;
    cal(241, 19);
    EXPECT_EQ(st.year * 100 + st.month, 202501) << "December forward is January of the next year";
    EXPECT_EQ(value, vui_dt_to_epoch(2024, 1, 15, 12, 0, 0)) << "navigation leaves the value";
}

TEST_F(Pickers, PickingADayKeepsTheTimeAndStepsWrap) {
    value = vui_dt_to_epoch(2024, 1, 5, 10, 20, 30);
    open_calendar();
    pick_day(31);
    EXPECT_EQ(value, vui_dt_to_epoch(2024, 1, 31, 10, 20, 30));
    EXPECT_EQ(st.open, 1) << "a pick keeps the calendar open";
    value = vui_dt_to_epoch(2024, 1, 31, 0, 20, 59);
    cal(8 + 9, 194 + 11);  // hour minus
    EXPECT_EQ(value, vui_dt_to_epoch(2024, 1, 31, 23, 20, 59));
    cal(164 + 52 + 9, 194 + 11);  // second plus
    EXPECT_EQ(value, vui_dt_to_epoch(2024, 1, 31, 23, 20, 0));
    // Shown February, the value on the 31st: a step lands on February's last day.
    cal(241, 19);
    cal(86 + 52 + 9, 194 + 11);  // minute plus
    EXPECT_EQ(value, vui_dt_to_epoch(2024, 2, 29, 23, 21, 0));
}

TEST_F(Pickers, NowTodayAndAPressOutsideCloses) {
    value = 86400 * 100 + 5;
    open_calendar();
    // Now and today are the wall clock's: the client's own clock counts from its start.
    const int64_t wall_s = platform_wall_ms() / 1000;
    cal(172 + 40, 224 + 12);  // Today 00:00
    EXPECT_EQ(value % 86400, 0);
    EXPECT_NEAR(double(value), double(wall_s / 86400 * 86400), 86400.0);
    EXPECT_GT(value, int64_t(1700000000)) << "not a day of 1970";
    cal(8 + 40, 224 + 12);  // Now
    EXPECT_NEAR(double(value), double(wall_s), 5.0);
    click(600, 460, [&] { draw(); });
    EXPECT_EQ(st.open, 0);
}

TEST_F(Pickers, PlacementBelowAboveAndAtTheRightEdge) {
    const float sh = float(vs_screen_h()), sw = float(vs_screen_w());
    Rectangle p = vui_picker_place(Rectangle{20, 20, 200, 26}, VUI_CAL_W, VUI_CAL_H);
    EXPECT_EQ(p.y, 46);
    p = vui_picker_place(Rectangle{20, sh - 40, 200, 26}, VUI_CAL_W, VUI_CAL_H);
    EXPECT_EQ(p.y, sh - 40 - float(VUI_CAL_H)) << "a field near the bottom opens above";
    p = vui_picker_place(Rectangle{sw - 50, 20, 40, 26}, VUI_CAL_W, VUI_CAL_H);
    EXPECT_EQ(p.x + p.width, sw);
    // Drawn: the calendar's frame shows above a low field.
    const Rectangle low{20, sh - 40, 260, 26};
    int64_t v = 0;
    vui_datetime_state s{};
    s.open = 1;
    Pic pic;
    frame([&] { vui_datetime(8, low, &s, &v); }, &pic);
    EXPECT_GT(pic.count(20, int(sh - 40 - float(VUI_CAL_H)), 280, int(sh - 40), th->face), 1000);
}

TEST_F(Pickers, TheFifthSwatchAndTheRSlider) {
    auto w = [&] { vui_color_picker(9, Rectangle{20, 20, 120, 24}, &shown, colour); };
    click(40, 30, w);
    ASSERT_EQ(shown, 1);
    const Rectangle p = vui_picker_place(Rectangle{20, 20, 120, 24}, VUI_COLOUR_W, VUI_COLOUR_H);
    click(int(p.x) + 8 + 11, int(p.y) + 8 + 26 + 11, w);  // swatch 4: column 0, row 1
    EXPECT_EQ(colour[0], 128);
    EXPECT_EQ(colour[1], 255);
    EXPECT_EQ(colour[2], 0);
    colour[0] = 0;
    const float label_h = float(vs_text_h(VS_SMALL) + 2);
    const float band_h = 26 - label_h;
    const int ty = int(p.y + 118 + label_h + (band_h - 8) / 2) + 4;
    click(int(p.x) + 8 + 102, ty, w);
    EXPECT_EQ(colour[0], 128) << "R at the middle of its slider";
    EXPECT_NE(texts(w).find("#80FF00"), std::string::npos);
    click(600, 460, w);
    EXPECT_EQ(shown, 0);
}

}  // namespace

}  // namespace vui_picker_test
