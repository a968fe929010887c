// The clip stack as the toolkit's scissor drives it: nested rectangles intersect, a rectangle
// outside the one in force clips everything, suspend and resume put the stack aside and back,
// and pushes beyond the stack's depth never let a pop remove a rectangle it did not push.
#include <gtest/gtest.h>

#include <vector>

#include "client/toolkit/clip_stack.h"

namespace clip_stack_test {

namespace {

enum step_kind { PUSH, POP, SUSPEND, RESUME };

struct step {
    step_kind kind;
    Rectangle r;
};

struct clip_case {
    const char *name;
    std::vector<step> steps;
    bool clips;         // something is in force at the end
    Rectangle expect;   // the rectangle in force
    int depth;
};

const Rectangle k_none{0, 0, 0, 0};

const clip_case k_cases[] = {
    {"empty stack clips nothing", {}, false, k_none, 0},
    {"one rectangle is in force", {{PUSH, {10, 20, 30, 40}}}, true, {10, 20, 30, 40}, 1},
    {"overlap leaves the common part",
     {{PUSH, {0, 0, 100, 100}}, {PUSH, {50, 50, 100, 100}}},
     true,
     {50, 50, 50, 50},
     2},
    {"outside the one in force clips everything",
     {{PUSH, {0, 0, 100, 100}}, {PUSH, {200, 0, 10, 10}}},
     true,
     {200, 0, 0, 10},
     2},
    {"above the one in force has no height",
     {{PUSH, {0, 50, 100, 100}}, {PUSH, {0, 0, 100, 20}}},
     true,
     {0, 50, 100, 0},
     2},
    {"pop brings the outer back",
     {{PUSH, {0, 0, 100, 100}}, {PUSH, {50, 50, 100, 100}}, {POP, {}}},
     true,
     {0, 0, 100, 100},
     1},
    {"pop on an empty stack stays empty", {{POP, {}}, {POP, {}}}, false, k_none, 0},
    {"suspend with three pushed clips nothing",
     {{PUSH, {0, 0, 100, 100}}, {PUSH, {10, 10, 80, 80}}, {PUSH, {20, 20, 10, 10}}, {SUSPEND, {}}},
     false,
     k_none,
     0},
    {"resume restores the third",
     {{PUSH, {0, 0, 100, 100}}, {PUSH, {10, 10, 80, 80}}, {PUSH, {20, 20, 10, 10}}, {SUSPEND, {}}, {RESUME, {}}},
     true,
     {20, 20, 10, 10},
     3},
    {"a second suspend keeps the first saved stack",
     {{PUSH, {0, 0, 100, 100}}, {SUSPEND, {}}, {PUSH, {5, 5, 5, 5}}, {SUSPEND, {}}, {RESUME, {}}},
     true,
     {0, 0, 100, 100},
     1},
    {"resume without suspend changes nothing", {{PUSH, {1, 2, 3, 4}}, {RESUME, {}}}, true, {1, 2, 3, 4}, 1},
    {"drawing while suspended is clipped by its own pushes only",
     {{PUSH, {0, 0, 10, 10}}, {SUSPEND, {}}, {PUSH, {50, 50, 20, 20}}},
     true,
     {50, 50, 20, 20},
     1},
};

void run(clip_stack *s, const std::vector<step> &steps) {
    for (const step &st : steps) switch (st.kind) {
            case PUSH: vc_push(s, st.r); break;
            case POP: vc_pop(s); break;
            case SUSPEND: vc_suspend(s); break;
            case RESUME: vc_resume(s); break;
        }
}

TEST(ClipStack, Table) {
    for (const clip_case &c : k_cases) {
        SCOPED_TRACE(c.name);
        clip_stack s;
        vc_reset(&s);
        run(&s, c.steps);
        Rectangle r{-1, -1, -1, -1};
        ASSERT_EQ(vc_effective(&s, &r), c.clips);
        EXPECT_EQ(s.depth, c.depth);
        if (!c.clips) continue;
        EXPECT_FLOAT_EQ(r.x, c.expect.x);
        EXPECT_FLOAT_EQ(r.y, c.expect.y);
        EXPECT_FLOAT_EQ(r.width, c.expect.width);
        EXPECT_FLOAT_EQ(r.height, c.expect.height);
    }
}

// Seventeen pushes and one pop: the pop matches the ignored seventeenth, so the sixteenth stays
// in force; only the pop after that removes it.
TEST(ClipStack, PushesBeyondTheDepthOnlyCount) {
    clip_stack s;
    vc_reset(&s);
    for (int i = 0; i < VC_DEPTH; i++) vc_push(&s, Rectangle{float(i), float(i), 100, 100});
    vc_push(&s, Rectangle{90, 90, 2, 2});  // the seventeenth: ignored
    vc_push(&s, Rectangle{91, 91, 2, 2});  // and an eighteenth
    Rectangle r;
    ASSERT_TRUE(vc_effective(&s, &r));
    EXPECT_FLOAT_EQ(r.x, 15);
    EXPECT_EQ(vc_pop(&s), VC_DEPTH);
    EXPECT_EQ(vc_pop(&s), VC_DEPTH);
    ASSERT_TRUE(vc_effective(&s, &r));
    EXPECT_FLOAT_EQ(r.x, 15) << "a pop of an ignored push removed the sixteenth rectangle";
    EXPECT_FLOAT_EQ(r.width, 85);
    EXPECT_EQ(vc_pop(&s), VC_DEPTH - 1);
    ASSERT_TRUE(vc_effective(&s, &r));
    EXPECT_FLOAT_EQ(r.x, 14);
    // The count survives a suspend: after resume the pops still pair with their pushes.
    vc_push(&s, Rectangle{0, 0, 1, 1});
    vc_push(&s, Rectangle{0, 0, 1, 1});  // beyond the depth again
    vc_suspend(&s);
    EXPECT_FALSE(vc_effective(&s, &r));
    vc_resume(&s);
    EXPECT_EQ(vc_pop(&s), VC_DEPTH);
    EXPECT_EQ(vc_pop(&s), VC_DEPTH - 1);
}

}  // namespace

}  // namespace clip_stack_test
