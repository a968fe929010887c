// The frame's input snapshot as tables, without a window: wheel units with their remainders,
// the touch gesture machine (tap, long press, pan, claimed drag, pinch), kinetic scrolling after
// a fast pan, the plain mouse path and the activity questions the frame pacer asks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"

namespace vin_test {

namespace {

TEST(VinWheel, WholeUnitsKeepTheirRemainderAndAReversalDropsIt) {
    // Both lists need the same length: the loop runs over wheel and reads units at the same index,
    // so a shorter units list would be read past its end.
    struct Case {
        const char *name;
        float step;
        std::vector<float> wheel;
        std::vector<int> units;
    };
    const Case cases[] = {
        {"0.3 lines at 10 a line", 10, {0.3f}, {-3}},
        {"a quarter line four times", 1, {0.25f, 0.25f, 0.25f, 0.25f}, {0, 0, 0, -1}},
        {"towards the operator", 1, {-0.5f, -0.5f}, {0, 1}},
        {"a reversal starts afresh", 1, {0.75f, -0.5f, -0.5f}, {0, 0, 1}},
        {"two frames of 1.5 at 20", 20, {1.5f, 1.5f}, {-30, -30}},
    };
    for (const Case &c : cases) {
        // Lives outside the frame loop because the caller owns the remainder: it carries from
        // frame to frame within a case and is zero again for the next case.
        float rem = 0;
        for (size_t i = 0; i < c.wheel.size(); i++)
            EXPECT_EQ(vrange_wheel_units(c.wheel[i], c.step, &rem), c.units[i]) << c.name << ", frame " << i;
    }
}

// One accumulator runs through all the calls, so their order matters. -25 at 10 a unit gives 2 and
// keeps 5, and -5 more fills the third unit.
TEST(VinWheel, FingerUnitsScrollForwardWhenDraggedUp) {
    vtouch_scroll_acc acc;
    EXPECT_EQ(vtouch_scroll_units(-25, 10, &acc), 2);
    EXPECT_EQ(vtouch_scroll_units(-5, 10, &acc), 1) << "the 5 kept from before";
    EXPECT_EQ(vtouch_scroll_units(-5, 20, &acc), 0) << "a new unit starts afresh";
    // Together with the -5 of the call before, this makes 20, exactly one unit of the new size.
    EXPECT_EQ(vtouch_scroll_units(-15, 20, &acc), 1);
    EXPECT_EQ(vtouch_scroll_units(0, 20, &acc), 0);
    // A unit of zero has to give nothing, however far the finger moved, instead of ending in a
    // division by zero.
    EXPECT_EQ(vtouch_scroll_units(-50, 0, &acc), 0);
}

// Flags of one machine step as text: "P" primary pressed, "D" down, "R" released, "p" "d" "r"
// the secondary's, "T" touch began, "N" pan began, "H" hover, "Z" pinching.
std::string flags(const vtouch_out &o) {
    // The letters are appended in a fixed order, so the expected strings in the table must follow
    // it: a press with the button down and hover is "PDH", and any other order fails the
    // comparison.
    std::string s;
    if (o.p_pressed) s += 'P';
    if (o.p_down) s += 'D';
    if (o.p_released) s += 'R';
    if (o.s_pressed) s += 'p';
    if (o.s_down) s += 'd';
    if (o.s_released) s += 'r';
    if (o.touch_began) s += 'T';
    if (o.pan_began) s += 'N';
    if (o.hover) s += 'H';
    if (o.pinching) s += 'Z';
    return s;
}

// One call of the machine: the time, finger count, first finger's position and claim that go in,
// then the exact flags and the state expected after it. A step builds on the states left by those
// before it, so removing or reordering one changes what the later rows mean.
struct Step {
    double t;
    int n;
    float x, y;
    bool claimed;
    const char *flags;
    int state;
};

TEST(VinTouch, TheGestureMachineAsATable) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // The rows sit on both sides of the limits. A finger 10 px from the press still waits, and 11
    // px starts the pan; at 0.30 s it waits, and at 0.50 s it is a long press. A claim is needed
    // in one step only: the later 60 px move is unclaimed and still does not become a pan. After a
    // pinch or a long press the machine waits for the last finger to lift, so that lift does not
    // click.
    const Case cases[] = {
        {"a tap: press on the lift frame, release on the next",
         {{0.00, 1, 100, 100, false, "TH", VT_PRESSED},
          {0.05, 0, 0, 0, false, "PDH", VT_TAP_DONE},
          {0.07, 0, 0, 0, false, "RH", VT_IDLE}}},
        {"a tap after waiting: its press may click as a quick tap's does",
         {{0.00, 1, 100, 100, false, "TH", VT_PRESSED},
          {0.02, 1, 103, 100, false, "", VT_WAITING},
          {0.15, 1, 103, 100, false, "H", VT_WAITING},
          {0.20, 0, 0, 0, false, "PDH", VT_TAP_DONE},
          {0.22, 0, 0, 0, false, "RH", VT_IDLE}}},
        {"a still half second is a secondary click, the lift nothing",
         {{0.00, 1, 50, 50, false, "TH", VT_PRESSED},
          {0.30, 1, 52, 50, false, "H", VT_WAITING},
          {0.50, 1, 52, 50, false, "pdH", VT_LONG},
          {0.52, 1, 52, 50, false, "rH", VT_WAIT_LIFT},
          {0.60, 1, 52, 50, false, "", VT_WAIT_LIFT},
          {0.70, 0, 0, 0, false, "", VT_IDLE}}},
        {"over 10 px is a pan, the lift ends it",
         {{0.00, 1, 100, 100, false, "TH", VT_PRESSED},
          {0.02, 1, 100, 110, false, "", VT_WAITING},
          {0.04, 1, 100, 111, false, "N", VT_PAN},
          {0.06, 1, 100, 130, false, "", VT_PAN},
          {0.08, 0, 0, 0, false, "", VT_IDLE}}},
        {"a claimed drag is pressed, held and released like a mouse, no pan",
         {{0.00, 1, 100, 100, false, "TH", VT_PRESSED},
          {0.02, 1, 100, 100, true, "PDH", VT_CLAIMED},
          {0.04, 1, 100, 160, false, "DH", VT_CLAIMED},
          {0.06, 0, 0, 0, false, "RH", VT_IDLE}}},
        {"two fingers pinch",
         {{0.00, 1, 100, 100, false, "TH", VT_PRESSED},
          {0.02, 2, 100, 100, false, "Z", VT_PINCH},
          {0.04, 2, 100, 100, false, "Z", VT_PINCH},
          {0.06, 1, 100, 100, false, "", VT_WAIT_LIFT},
          {0.08, 0, 0, 0, false, "", VT_IDLE}}},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that each case starts with a machine that has seen no
        // finger.
        vtouch_machine m;
        vtouch_params p;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &st = c.steps[i];
            vtouch_sample s;
            s.t = st.t;
            s.n = st.n;
            s.x0 = st.x, s.y0 = st.y;
            // The second finger is filled in even when n is 0 or 1, so the machine has to go by n
            // and not by the coordinates. Its distance from the first never changes here, so this
            // table checks entering and leaving a pinch but not its scale.
            s.x1 = st.x + 40, s.y1 = st.y + 40;
            s.claimed = st.claimed;
            vtouch_out o;
            vtouch_step(&m, s, p, &o);
            EXPECT_EQ(flags(o), st.flags) << c.name << ", step " << i;
            // The state is compared as well because the flags alone are ambiguous: waiting,
            // panning and waiting for the lift can all produce an empty string.
            EXPECT_EQ(m.state, st.state) << c.name << ", step " << i;
        }
    }
}

TEST(VinTouch, PanDeltasAndPinchScale) {
    vtouch_machine m;
    vtouch_params p;
    vtouch_out o;
    vtouch_sample s;
    s.n = 1, s.x0 = 100, s.y0 = 100;
    vtouch_step(&m, s, p, &o);
    s.t = 0.02, s.y0 = 115;
    vtouch_step(&m, s, p, &o);
    EXPECT_FLOAT_EQ(o.pan[1], 15) << "the first pan step carries the whole way from the press";
    EXPECT_FLOAT_EQ(o.point[1], 100) << "pans report at the press point";
    s.t = 0.04, s.y0 = 120;
    vtouch_step(&m, s, p, &o);
    EXPECT_FLOAT_EQ(o.pan[1], 5);
    // A second finger during a pan turns it into a pinch. This step puts the fingers 100 px apart;
    // the next one spreads them to 200, hence the scale of 2, while the midpoint stays at x = 50.
    s.n = 2, s.x0 = 0, s.y0 = 0, s.x1 = 100, s.y1 = 0;
    vtouch_step(&m, s, p, &o);
    s.x0 = -50, s.x1 = 150;
    vtouch_step(&m, s, p, &o);
    EXPECT_FLOAT_EQ(o.pinch_scale, 2);
    EXPECT_FLOAT_EQ(o.point[0], 50);
}

// Only the time and one finger are set; mouse, wheel and buttons keep their defaults. Calling it
// with successive positions makes a drag.
vin_raw touch_at(double t, float x, float y) {
    vin_raw r;
    r.now = t;
    r.touch_n = 1;
    r.touch[0][0] = x, r.touch[0][1] = y;
    return r;
}

// Following a touch frame, this is the frame in which the finger lifts. With fields filled in
// afterwards it also serves as the base for the mouse and wheel frames.
vin_raw nothing_at(double t) {
    vin_raw r;
    r.now = t;
    return r;
}

TEST(VinSnapshot, AFastPanFlingsAndDecaysUntilBelow25) {
    // The snapshot functions take no object, so their state is shared by the tests in this
    // program. Each test that uses them resets first, or a fling or touch left by an earlier one
    // would leak in.
    vin_reset();
    const double dt = 1.0 / 60;
    double t = 10;
    // Dragging up at 1,200 px/s.
    for (int i = 0; i < 10; i++, t += dt) vin_frame_from(touch_at(t, 200, 300 - 20.0f * float(i)));
    EXPECT_TRUE(vin_pointer_held());
    vin_take_scroll();
    vin_frame_from(nothing_at(t));
    t += dt;
    EXPECT_TRUE(vin_fling_active()) << "lifted above 250 px/s";
    float last = vin_take_scroll().y;
    EXPECT_LT(last, 0) << "the lift frame already moves";
    int frames = 0;
    // The count only keeps a fling that never ends from hanging the test. At 1,200 px/s, falling
    // by the factor exp(-3.2 / 60), about 0.948, each frame, the speed needs some 73 frames to
    // drop below 25.
    while (vin_fling_active() && frames < 1000) {
        vin_frame_from(nothing_at(t));
        t += dt;
        frames++;
        const float v = vin_take_scroll().y;  // taken, so the fling goes on
        // The frame that ends the fling is left out of the ratio check, so last keeps the movement
        // of the final frame in which it was still running.
        if (!vin_fling_active()) break;
        EXPECT_LT(v, 0) << "upwards";
        EXPECT_NEAR(v / last, std::exp(-3.2 * dt), 1e-4) << "frame " << frames;
        last = v;
    }
    EXPECT_FALSE(vin_fling_active());
    EXPECT_GT(frames, 10);
    // Dividing by the frame time turns the last movement back into a speed. One more decay step
    // would have taken it below 25 px/s, so it can be at most 25 / 0.948, about 26.4, plus 1 for
    // tolerance.
    EXPECT_LT(std::fabs(last) / dt, 25 / std::exp(-3.2 * dt) + 1) << "it ended just below 25 px/s";
    EXPECT_GE(std::fabs(last) / dt, 25 - 0.01);
}

TEST(VinSnapshot, AFlingNobodyTakesStopsOnTheNextFrame) {
    vin_reset();
    const double dt = 1.0 / 60;
    double t = 10;
    for (int i = 0; i < 10; i++, t += dt) vin_frame_from(touch_at(t, 200, 300 - 20.0f * float(i)));
    vin_take_scroll();
    vin_frame_from(nothing_at(t));  // the lift: the fling starts and feeds its first step
    t += dt;
    ASSERT_TRUE(vin_fling_active());
    vin_take_scroll();
    vin_frame_from(nothing_at(t));  // fed again, and this time nobody takes it
    t += dt;
    // Whether a step was taken is known only when the next frame begins, so the fling is still
    // active here and stops one frame later. A widget that wants it to continue has to take the
    // movement in every frame.
    EXPECT_TRUE(vin_fling_active());
    vin_frame_from(nothing_at(t));
    EXPECT_FALSE(vin_fling_active());
}

// A fling moves the surface of the widget that took its movement: a touch there stops it without
// a click, a touch anywhere else stops it and clicks as usual.
TEST(VinSnapshot, ATouchOnTheFlingingSurfaceOnlyStopsItAndElsewhereItClicks) {
    struct Case {
        const char *name;
        float x, y;
        bool clicks;
    };
    // The surface set below spans x 100 to 300 and y 100 to 500, so (150, 200) lies on it and
    // (600, 50) does not.
    const Case cases[] = {
        {"on the list it moves", 150, 200, false},
        {"beside it", 600, 50, true},
    };
    for (const Case &c : cases) {
        vin_reset();
        const double dt = 1.0 / 60;
        double t = 10;
        for (int i = 0; i < 10; i++, t += dt) vin_frame_from(touch_at(t, 200, 300 - 20.0f * float(i)));
        vin_frame_from(nothing_at(t));
        t += dt;
        ASSERT_TRUE(vin_fling_active()) << c.name;
        // Names the surface before the movement is taken, so that the take on the next line ties
        // the fling to this rectangle.
        vin_scroll_surface(Rectangle{100, 100, 200, 400});
        EXPECT_GT(vin_scroll_px(1), 0) << c.name << ": the fling's first step (upwards: forward), taken by the list";
        vin_frame_from(touch_at(t, c.x, c.y));
        t += dt;
        EXPECT_FALSE(vin_fling_active()) << c.name << ": any touch stops it";
        // The lift is where a tap would press, and the frame after it is where it would release.
        // Both are checked, so a touch that only stops the fling must leave neither half of a
        // click behind.
        vin_frame_from(nothing_at(t));
        t += dt;
        EXPECT_EQ(vin_pressed(0), c.clicks) << c.name;
        vin_frame_from(nothing_at(t));
        EXPECT_EQ(vin_released(0), c.clicks) << c.name;
    }
    vin_reset();
}

// Each getter takes its own share of the frame's scroll: the sideways pan alone, the finger in
// pixels or in lines, the wheel with its remainder in lines or in pixels.
TEST(VinScroll, SidewaysFingerLinesAndWheelEachTakeTheirShare) {
    vin_reset();
    vin_frame_from(touch_at(1.0, 200, 300));
    vin_frame_from(touch_at(1.02, 230, 260));  // a pan of (30, -40)
    EXPECT_FLOAT_EQ(vin_take_scroll_x(), 30);
    EXPECT_FLOAT_EQ(vin_take_scroll_x(), 0) << "taken";
    EXPECT_EQ(vin_finger_px(), 40) << "dragged up: forward";
    EXPECT_EQ(vin_finger_px(), 0) << "taken";
    vin_frame_from(touch_at(1.04, 230, 235));  // 25 more upwards
    EXPECT_EQ(vin_scroll_lines(3, 10), 2) << "25 px at 10 a line, the 5 kept";
    vin_frame_from(touch_at(1.06, 230, 230));
    EXPECT_EQ(vin_scroll_lines(3, 10), 1) << "the 5 kept and 5 more";
    vin_frame_from(touch_at(1.08, 230, 210));
    EXPECT_EQ(vin_scroll_lines(3, 0), 0) << "no line unit: the finger is left";
    // This getter returns the raw movement, negative for upwards, whereas the pixel and line
    // getters count the same drag as positive, forward.
    EXPECT_EQ(vin_take_scroll().y, -20) << "still there for the next widget";

    vin_reset();
    vin_raw r = nothing_at(2.0);
    r.wheel = 0.3f;
    vin_frame_from(r);
    // 0.3 of a line is no whole unit, so nothing is returned and the wheel does not count as
    // taken. Another widget can still use it in the same frame: at 10 px a line it gives -3.
    EXPECT_EQ(vin_wheel_lines(1), 0);
    EXPECT_FALSE(vin_wheel_taken());
    EXPECT_EQ(vin_wheel_px(10), -3);
    EXPECT_TRUE(vin_wheel_taken());
    r.now = 2.02;
    r.wheel = 0.8f;
    vin_frame_from(r);
    // The 0.3 from the earlier frame and this 0.8 make 1.1 lines: one is returned and 0.1 is left
    // over.
    EXPECT_EQ(vin_wheel_lines(1), -1) << "0.3 kept in lines";
    EXPECT_EQ(vin_wheel_px(1), 0) << "the pixels' remainder is apart: -0.8 at 1 a line";
    vin_reset();
}

// A finger resting on the screen is pressing until it lifts (a tap), moves past the slop (a pan)
// or is held half a second (a long press); a mouse button held is not a finger.
TEST(VinSnapshot, AFingerPressesUntilItIsATapAPanOrALongPress) {
    struct Frame {
        double t;
        bool down;
        float y;
        bool pressing;
    };
    struct Case {
        const char *name;
        // Each case must fill all four frames. Missing ones would be zeroed and run as frames
        // without a finger at time 0, earlier than those before them.
        Frame steps[4];
    };
    const Case cases[] = {
        {"a tap", {{1.00, true, 300, true}, {1.10, true, 302, true}, {1.15, false, 0, false}, {1.20, false, 0, false}}},
        {"a pan", {{1.00, true, 300, true}, {1.05, true, 280, false}, {1.10, true, 260, false}, {1.15, false, 0, false}}},
        {"a long press", {{1.00, true, 300, true}, {1.30, true, 300, true}, {1.55, true, 300, false}, {1.60, true, 300, false}}},
    };
    for (const Case &c : cases) {
        vin_reset();
        for (const Frame &st : c.steps) {
            vin_frame_from(st.down ? touch_at(st.t, 200, st.y) : nothing_at(st.t));
            EXPECT_EQ(vin_finger_pressing(), st.pressing) << c.name << " at " << st.t;
        }
    }
    vin_reset();
    vin_raw r = nothing_at(2);
    // A button going down is reported as both pressed and down in its first frame, so a hand-made
    // mouse frame has to set the two together.
    r.pressed[0] = r.down[0] = 1;
    vin_frame_from(r);
    EXPECT_TRUE(vin_down(0));
    EXPECT_FALSE(vin_finger_pressing()) << "the mouse";
    vin_reset();
}

TEST(VinSnapshot, ATapThroughTheSnapshot) {
    vin_reset();
    vin_frame_from(touch_at(1.00, 40, 50));
    EXPECT_TRUE(vin_touch());
    EXPECT_FALSE(vin_pressed(0));
    EXPECT_TRUE(vin_frame_owed()) << "a touch began";
    vin_frame_from(nothing_at(1.05));
    EXPECT_TRUE(vin_pressed(0) && vin_down(0));
    // The lift frame brings no finger position, so the snapshot keeps the tap's point for the
    // press. Only after the release does the pointer move far off the screen, where it can hover
    // over nothing.
    EXPECT_FLOAT_EQ(vin_snap().pos[0], 40);
    vin_frame_from(nothing_at(1.07));
    EXPECT_TRUE(vin_released(0));
    EXPECT_FALSE(vin_down(0));
    vin_frame_from(nothing_at(1.09));
    EXPECT_FLOAT_EQ(vin_snap().pos[0], -100000) << "no finger, no pointer";
    EXPECT_FALSE(vin_hover_only());
}

TEST(VinSnapshot, TheMouseAsAFingerTapsToo) {
    vin_reset();
    vin_mouse_is_finger_set(true);
    vin_raw r = nothing_at(1);
    r.mouse[0] = 70, r.mouse[1] = 80;
    r.pressed[0] = r.down[0] = 1;
    vin_frame_from(r);
    EXPECT_FALSE(vin_pressed(0)) << "the press waits for the lift";
    r = nothing_at(1.05);
    // A raw frame describes the whole input, not a change, so the new one must repeat the mouse
    // position.
    r.mouse[0] = 70, r.mouse[1] = 80;
    r.released[0] = 1;
    vin_frame_from(r);
    EXPECT_TRUE(vin_pressed(0));
    vin_frame_from(nothing_at(1.07));
    EXPECT_TRUE(vin_released(0));
    // Switched off again for the tests that expect the plain mouse path. The checks above are
    // EXPECT and not ASSERT, so a failure still reaches this line.
    vin_mouse_is_finger_set(false);
    vin_reset();
}

TEST(VinSnapshot, ThePlainMouseAndTheActivityQuestions) {
    struct Case {
        const char *name;
        float dx, wheel;
        bool pressed, down, released;
        bool activity, held, hover_only, owed;
    };
    // The last four columns are separate answers. A release is no activity and counts as hover
    // only, yet still owes a frame; a wheel turn is activity but owes none.
    const Case cases[] = {
        {"still", 0, 0, false, false, false, false, false, true, false},
        {"moved", 3, 0, false, false, false, true, false, true, false},
        {"wheel", 0, 1, false, false, false, true, false, false, false},
        {"pressed", 0, 0, true, true, false, true, true, false, true},
        {"held", 0, 0, false, true, false, true, true, false, false},
        {"released", 0, 0, false, false, true, false, false, true, true},
    };
    for (const Case &c : cases) {
        vin_reset();
        vin_raw r = nothing_at(5);
        r.mouse[0] = 10, r.mouse[1] = 20;
        r.mouse_delta[0] = c.dx;
        r.wheel = c.wheel;
        r.pressed[0] = c.pressed, r.down[0] = c.down, r.released[0] = c.released;
        vin_frame_from(r);
        EXPECT_FALSE(vin_touch()) << c.name;
        EXPECT_FLOAT_EQ(vin_snap().pos[1], 20) << c.name;
        EXPECT_EQ(vin_any_activity(), c.activity) << c.name;
        EXPECT_EQ(vin_pointer_held(), c.held) << c.name;
        EXPECT_EQ(vin_hover_only(), c.hover_only) << c.name;
        EXPECT_EQ(vin_frame_owed(), c.owed) << c.name;
        EXPECT_FALSE(vin_fling_active()) << c.name;
    }
    EXPECT_FALSE(vin_edit_available());
    EXPECT_FALSE(vin_back_pressed());
}

TEST(VinSnapshot, MouseUseRightAfterATouchKeepsTouchMode) {
    vin_reset();
    vin_frame_from(touch_at(1.0, 40, 50));
    vin_raw r = nothing_at(1.02);
    r.mouse_delta[0] = 4;  // the system's pointer follows the lifted finger
    vin_frame_from(r);
    EXPECT_TRUE(vin_touch()) << "within one frame of the touch";
    EXPECT_TRUE(vin_pressed(0)) << "the tap's press";
    // The same raw frame is sent again, so its mouse movement of 4 is present at 1.02, 1.04 and
    // 1.06. Touch mode outlasts the first because the touch is so recent and the second because
    // the tap's release is still due; only the third ends it.
    r.now = 1.04;
    vin_frame_from(r);
    EXPECT_TRUE(vin_released(0)) << "the tap ends first";
    r.now = 1.06;
    vin_frame_from(r);
    EXPECT_FALSE(vin_touch()) << "the mouse moved later: touch mode ends";
    EXPECT_TRUE(vin_hover_ok());
    EXPECT_FLOAT_EQ(vin_snap().delta[0], 4);
}

}  // namespace

}  // namespace vin_test
