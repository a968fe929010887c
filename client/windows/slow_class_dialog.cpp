/*
 * Asks the slow radio question in a modal sized to its text and turns the frame's clicks into one
 * SLOW_CLASS code. The texts are measured first, the layout gives the height to ask the modal for,
 * and the layout runs again when the modal grants less. Only the scroll position outlives a call,
 * and every dialog drawn here shares it.
 */
#include "client/windows/slow_class_dialog.h"

#include <cstdint>

#include "client/models/rig_choice.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"

namespace {

vui_scroll g_scroll;

}  // namespace

int slow_class_ask(vui_widget_id modal_id, vui_widget_id use_id, vui_widget_id other_id, const char *head,
                   bool slow_to_key) {
    if (!head) head = "";
    const char *warn = slow_class_warning_words(slow_to_key);
    const float sw = float(GetScreenWidth());
    const bool narrow = sw < 500;
    // The text is 24 narrower than the layout, 12 for each side: 454 gives 430, and sw - 46 gives
    // sw - 70. Both must change together, or the measured heights no longer fit the drawn lines.
    const float dialog_w = narrow ? sw - 40 : 460, layout_w = narrow ? sw - 46 : 454;
    const int text_w = narrow ? int(sw) - 70 : 430;
    const float head_h = float(vs_text_wrapped_h(head, text_w, VS_BODY));
    const float warn_h = float(vs_text_wrapped_h(warn, text_w, VS_BODY));
    const float line_h = float(vs_metrics()->control_h);
    const float use_w = float(vui_button_w("Use this radio")), other_w = float(vui_button_w("Choose another"));
    slow_ask_layout_out lay;
    slow_ask_layout(&lay, layout_w, 0, 12, 8, 6, head_h, warn_h, line_h, use_w, other_w);
    const float bar_h = float(vs_chrome_min(vs_line_h(VS_BOLD) + 4, 40));
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(modal_id, dialog_w, lay.height + bar_h + 6, "Slow radio class", &open);
    // The half pixel keeps float rounding from forcing the scrolling layout on a body that fits.
    if (body.height + 0.5f < lay.height)
        slow_ask_layout(&lay, layout_w, body.height, 12, 8, 6, head_h, warn_h, line_h, use_w, other_w);
    const Color ink = vs_rgb(vs_theme_cur()->text);
    const float x = body.x + 12;
    if (lay.scroll) {
        const Rectangle view{body.x, body.y + lay.scroll_y, body.width, lay.scroll_h};
        // The scroll takes modal_id + 3, so callers must keep that id free. The buttons are drawn
        // outside the scrolled view and stay in reach.
        const Rectangle in = vui_scroll_begin(modal_id + 3, view, &g_scroll, warn_h + head_h + 6 + 8);
        vs_text_wrapped_r(head, int(x), int(in.y), text_w, VS_BODY, ink);
        vs_text_wrapped_r(warn, int(x), int(in.y + head_h + 6), text_w, VS_BODY, ink);
        vui_scroll_end();
    } else {
        vs_text_wrapped_r(head, int(x), int(body.y + lay.head_y), text_w, VS_BODY, ink);
        vs_text_wrapped_r(warn, int(x), int(body.y + lay.warn_y), text_w, VS_BODY, ink);
    }
    int result = SLOW_CLASS_NO_ANSWER;
    if (vui_button(use_id, Rectangle{body.x + lay.use_x, body.y + lay.use_y, lay.use_w, line_h}, "Use this radio"))
        result = SLOW_CLASS_USE;
    if (vui_button(other_id, Rectangle{body.x + lay.other_x, body.y + lay.other_y, lay.other_w, line_h},
                   "Choose another"))
        result = SLOW_CLASS_OTHER;
    vui_modal_end();
    // A button pressed this frame wins over a dialog closed in the same frame.
    if (result == SLOW_CLASS_NO_ANSWER && !open) result = vui_modal_dismissed() ? SLOW_CLASS_DISMISSED : SLOW_CLASS_CLOSED;
    return result;
}
