// The frame pacer fed from the toolkit's input snapshot, as the frame loop feeds it: a held
// button or the wheel runs at the display rate, a touch held or flinging too, a mouse that only
// hovers is capped at 20, and a still client sleeps until an event (wait 0).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/frame_pace.h"
#include "client/toolkit/vin.h"

namespace frame_pace_input_test {

namespace {

TEST(FramePaceInput, TheSnapshotPacesTheFrames) {
    struct Case {
        const char *name;
        bool down, moved, wheel, anim, busy;
        double hz;
        double wait, cap;
    };
    const Case cases[] = {
        {"still: sleeps, frames capped at 20", false, false, false, false, false, 60, 0, 20},
        {"a button held", true, false, false, false, false, 60, 60, 60},
        {"the wheel at 144 Hz uses 60", false, false, true, false, false, 144, 60, 60},
        {"the wheel at 25 Hz uses 30", false, false, true, false, false, 25, 30, 30},
        {"hover alone", false, true, false, false, false, 60, 30, 20},
        {"an animation", false, false, false, true, false, 60, 30, 30},
        {"the link comes up", false, false, false, false, true, 60, 30, 20},
    };
    for (const Case &c : cases) {
        vin_reset();
        vin_raw r;
        r.now = 100;
        r.mouse[0] = r.mouse[1] = 50;
        r.down[0] = c.down;
        r.mouse_delta[0] = c.moved ? 2 : 0;
        r.wheel = c.wheel ? 1 : 0;
        vin_frame_from(r);
        frame_pace p;
        double wait = -1, cap = -1;
        frame_pace_step(&p, 100, frame_pace_input(c.anim, c.busy, c.hz), &wait, &cap);
        EXPECT_EQ(wait, c.wait) << c.name;
        EXPECT_EQ(cap, c.cap) << c.name;
    }
    // A finger held (the mouse as a finger) and the fling after a fast lift keep the display rate.
    vin_reset();
    vin_mouse_is_finger_set(true);
    frame_pace p;
    double wait = -1, cap = -1;
    double t = 200;
    for (int i = 0; i < 8; i++, t += 1.0 / 60) {
        vin_raw r;
        r.now = t;
        r.mouse[0] = 100, r.mouse[1] = 300 - 20.0f * float(i);
        r.down[0] = 1;
        vin_frame_from(r);
    }
    frame_pace_step(&p, t, frame_pace_input(false, false, 60), &wait, &cap);
    EXPECT_EQ(wait, 60) << "a finger held";
    vin_take_scroll();
    vin_raw lift;
    lift.now = t;
    vin_frame_from(lift);
    ASSERT_TRUE(vin_fling_active());
    frame_pace_step(&p, t + 1, frame_pace_input(false, false, 60), &wait, &cap);
    EXPECT_EQ(wait, 60) << "a fling runs";
    vin_mouse_is_finger_set(false);
    vin_reset();
}

TEST(FramePaceInput, TheRefreshClampGivesTheFastRate) {
    const struct {
        double hz, fast;
    } cases[] = {{60, 60}, {24, 30}, {23.9, 60}, {48, 48}, {60.1, 60}, {144, 60}, {0, 60}, {-30, 60},
                 {std::nan(""), 60}, {std::numeric_limits<double>::infinity(), 60}};
    for (const auto &c : cases) EXPECT_EQ(frame_pace_refresh(c.hz), c.fast) << c.hz;
}

}  // namespace

}  // namespace frame_pace_input_test
