// The draw-time statistics' report in a window under an X server of the test's own: nothing while
// the switch is off, no frame line for a single frame, "no frames" for a waterfall view never
// drawn, and only the first 20000 samples of a view counted.
#include <gtest/gtest.h>

#include <string>

#include "client/toolkit/draw_stats.h"
#include "tests/support/rl_window.h"

TEST(DrawStats, ReportByTheSwitchAndTheSampleCounts) {
    RlWindow win;
    ASSERT_TRUE(win.open(64, 64)) << "no window under Xvfb";
    // Off: nothing timed, nothing printed.
    draw_stats_frame_begin();
    draw_stats_frame_end();
    draw_stats_view_begin();
    draw_stats_view_end(0);
    testing::internal::CaptureStdout();
    draw_stats_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(draw_stats_on());

    draw_stats_enable();
    ASSERT_TRUE(draw_stats_on());
    draw_stats_frame_begin();
    draw_stats_frame_end();
    for (int i = 0; i < 20005; i++) {
        draw_stats_view_begin();
        draw_stats_view_end(0);
    }
    testing::internal::CaptureStdout();
    draw_stats_report();
    const std::string one = testing::internal::GetCapturedStdout();
    EXPECT_EQ(one.find("draw-stats frames:"), std::string::npos) << "one frame gives no frame line: " << one;
    EXPECT_EQ(one.rfind("draw-stats waterfall flat: 20000 frames, median ", 0), 0u) << one;
    EXPECT_NE(one.find("draw-stats waterfall isometric: no frames\n"), std::string::npos) << one;

    draw_stats_frame_begin();
    draw_stats_frame_end();
    testing::internal::CaptureStdout();
    draw_stats_report();
    const std::string two = testing::internal::GetCapturedStdout();
    EXPECT_EQ(two.rfind("draw-stats frames: 2 in ", 0), 0u) << two;
    EXPECT_NE(two.find(" a second), median "), std::string::npos) << two;
    EXPECT_NE(two.find(" % of one core\n"), std::string::npos) << two;
}
