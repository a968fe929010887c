// The drawn texts' sum that tells a frame's texts from the last one's: the same texts give the
// same sum, a changed word, place or colour another, and texts starting inside the rectangle left
// out do not count.
#include <gtest/gtest.h>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"

namespace {

// The sum of one frame drawing the clock's text at (900, 10) and a label.
uint64_t frame(const char *clock, const char *label, Color colour = BLACK) {
    vs_text_sum_take();
    vs_text_r(clock, 900, 10, VS_SMALL, BLACK);
    vs_text_r(label, 100, 200, VS_BODY, colour);
    return vs_text_sum_take();
}

TEST(VsTextSum, TheSameTextsGiveTheSameSumAndTheClocksCellIsLeftOut) {
    vs_text_sum_skip(Rectangle{});
    const uint64_t a = frame("12:00:01", "Objects (0)");
    EXPECT_EQ(frame("12:00:01", "Objects (0)"), a);
    EXPECT_NE(frame("12:00:02", "Objects (0)"), a) << "the clock counts while nothing is left out";
    vs_text_sum_skip(Rectangle{880, 0, 100, 40});
    const uint64_t b = frame("12:00:03", "Objects (0)");
    EXPECT_EQ(frame("12:00:04", "Objects (0)"), b) << "the clock's cell is left out";
    EXPECT_NE(frame("12:00:05", "Objects (1)"), b) << "a changed label counts";
    EXPECT_NE(frame("12:00:05", "Objects (0)", RED), b) << "so does its colour";
    vs_text_sum_skip(Rectangle{});
}

}  // namespace
