// An applet's foot, as Chat's line to send: a button or line on the bottom edge of the applet's
// window keeps the toasts clear of it, one higher up does not.
#include <string>

#include "client/toolkit/vui_toast.h"
#include "tests/client/applets/window/applet_draw_fixture.h"

namespace applet_foot_test {

namespace {

using AppletFoot = AppletDraw;

// The applet drawn over a window's layer reaching down to 430 of the 640 x 480 screen (the
// toasts' corner ends at 434); src runs in its frame.
void window_frame(applet_rec *a, const std::string &src) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    vui_begin_frame();
    const Rectangle rect{10, 20, 620, 410};
    const int layer = vui_layer_begin(vui_layer_key(40, 0), 1);
    vui_layer_rect(rect);
    applet_frame_begin(a, rect, true, true);
    applet_eval(a, src);
    applet_frame_end(a);
    vui_layer_end(layer);
    vui_end_frame();
    EndDrawing();
}

TEST_F(AppletFoot, AButtonOrLineOnTheWindowsBottomEdgeKeepsTheToastsClear) {
    vs_taskbar_status_set(false);
    struct Case {
        const char *src;
        float bottom;  // the toast's bottom edge
    } cases[] = {
        {"ui.input(6, 376, 608, 28, '', {key = 'typed'})", 390},
        {"ui.button(520, 376, 94, 28, 'Send')", 390},
        {"ui.input(6, 200, 608, 28, '', {key = 'typed'})", 434},
        {"ui.button(520, 300, 94, 28, 'Send')", 434},
    };
    for (const Case &c : cases) {
        vui_toast_reset();
        vui_toast_push(0, "Alert sound is off.");
        window_frame(a, c.src);
        const vui_toast &toast = *vui_toast_slot(VUI_TOASTS - 1);
        EXPECT_FLOAT_EQ(toast.rect.y + toast.rect.height, c.bottom) << c.src;
    }
    vui_toast_reset();
}

}  // namespace

}  // namespace applet_foot_test
