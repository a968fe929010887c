// The "Slow radio class" question in a real window: its texts, each button's answer, a global
// dismiss's 4, and stacked buttons on a screen too narrow for both side by side.
#include <gtest/gtest.h>

#include <string>

#include "client/models/rig_choice.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui_popup.h"
#include "client/windows/slow_class_dialog.h"
#include "tests/client/toolkit/vui_frames.h"

namespace {

using vui_frames::WindowFrames;

class SlowClass : public WindowFrames {
protected:
    int result = 0;
    void ask() {
        result = slow_class_ask(700, 701, 702, "You chose Slow One.", false);
    }
    // Presses the middle of a text drawn in the last frame, over three frames; the last answer.
    int press(const char *text) {
        frame([&] { ask(); });
        const vui_frames::Drawn *d = vui_frames::find_drawn(text);
        EXPECT_NE(d, nullptr) << text;
        if (!d) return 0;
        const int cx = d->x + vs_text_w_r(text, VS_BODY) / 2, cy = d->y + vs_text_h(VS_BODY) / 2;
        int got = SLOW_CLASS_NO_ANSWER;
        vui_events::move_to(cx, cy);
        frame([&] { ask(); });
        vui_events::press(cx, cy);
        frame([&] { ask(); });
        got = result != SLOW_CLASS_NO_ANSWER ? result : got;
        vui_events::release(cx, cy);
        frame([&] { ask(); });
        return result != SLOW_CLASS_NO_ANSWER ? result : got;
    }
};

TEST_F(SlowClass, TextsAndAnswers) {
    open(800, 600);
    const std::string t = texts([&] { ask(); });
    EXPECT_NE(t.find("Slow radio class"), std::string::npos) << t;
    EXPECT_NE(t.find("You chose Slow One."), std::string::npos) << t;
    EXPECT_EQ(result, SLOW_CLASS_NO_ANSWER);
    EXPECT_EQ(press("Use this radio"), SLOW_CLASS_USE);
    EXPECT_EQ(press("Choose another"), SLOW_CLASS_OTHER);
    frame([&] {
        vui_modal_dismiss_all();
        ask();
    });
    EXPECT_EQ(result, SLOW_CLASS_DISMISSED);
}

TEST_F(SlowClass, AScreenTooNarrowForBothButtonsStacksThem) {
    open(240, 480);
    frame([&] { ask(); });
    frame([&] { ask(); });
    const vui_frames::Drawn *use = vui_frames::find_drawn("Use this radio");
    const vui_frames::Drawn *other = vui_frames::find_drawn("Choose another");
    ASSERT_NE(use, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_GT(other->y, use->y);  // one above the other
}

}  // namespace
