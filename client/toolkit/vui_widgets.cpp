/*
 * Draws each small widget and takes its input in the same call, handing the click, choice or width
 * back to the caller. Nothing is kept between frames: the bound value or the selection comes in
 * with each call, and only the check box writes one back. Rows and tabs derive their own ids from
 * the group's id, so a press belongs to one row or tab. Button and tab labels go through one
 * cutting and centring helper, and colours come from the current theme but for the badge's fixed
 * red and white.
 */
#include "client/toolkit/vui_widgets.h"

#include <algorithm>
#include <cstdio>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"

namespace {

// Id 0 is kept out of the first test, so a widget without an id is never compared with the active
// one. The second test adds presses the frame core reports for the same rectangle.
bool looks_pressed(vui_widget_id id, Rectangle r) {
    return (id != 0 && vui_active() == id && vin_hover_ok() && vui_mouse_in_scroll(r)) || vui_pressing(id, r);
}

// The label cut to the width less 8 and centred; its x and y.
void centred_label(Rectangle r, const char *label, int role, char *out, size_t cap, int *x, int *y) {
    // The 8 taken off leaves 4 units clear at each side: in a rectangle 100 wide the text gets at
    // most 92, and a text 60 wide starts 20 in.
    const int w = vs_text_fit(label ? label : "", role, int(r.width) - 8, out, cap);
    *x = int(r.x + (r.width - float(w)) / 2);
    *y = int(r.y + (r.height - float(vs_text_h(role))) / 2);
}

void wash_if(vui_widget_id id, Rectangle r) {
    if (vui_pressing(id, r)) vs_draw_press_wash(r);
}

}  // namespace

bool vui_button(vui_widget_id id, Rectangle r, const char *label) {
    const bool click = vui_widget_press_release(id, r);
    const bool pressed = looks_pressed(id, r);
    if (pressed) vs_draw_sunken_bevel(r);
    else vs_draw_raised_bevel(r);
    char buf[256];
    int x, y;
    centred_label(r, label, VS_BODY, buf, sizeof buf, &x, &y);
    if (pressed) x++, y++;
    vs_text_r(buf, x, y, VS_BODY, vs_rgb(vs_theme_cur()->text));
    return click;
}

bool vui_button_enabled(vui_widget_id id, Rectangle r, const char *label, bool enabled) {
    if (enabled) return vui_button(id, r, label);
    vs_draw_raised_bevel(r);
    char buf[256];
    int x, y;
    centred_label(r, label, VS_BODY, buf, sizeof buf, &x, &y);
    // The light copy goes first, one unit right and down, so that the dark copy lies over it and
    // the label looks engraved.
    vs_text_r(buf, x + 1, y + 1, VS_BODY, vs_rgb(vs_theme_cur()->bevel_light));
    vs_text_r(buf, x, y, VS_BODY, vs_rgb(vs_theme_cur()->bevel_dark));
    return false;
}

bool vui_checkbox(vui_widget_id id, Rectangle r, const char *label, bool *value) {
    if (!value) return false;
    // The whole of r takes the press, label included, not just the 14-unit box.
    const bool click = vui_widget_press_release(id, r);
    const vs_theme *th = vs_theme_cur();
    const float bx = r.x, by = r.y + (r.height - 14) / 2;
    vs_draw_field_bevel(Rectangle{bx, by, 14, 14});
    if (*value) {
        const Color ink = vs_rgb(th->text);
        vcr_DrawLineV(Vector2{bx + 3, by + 7}, Vector2{bx + 6, by + 11}, ink);
        vcr_DrawLineV(Vector2{bx + 6, by + 11}, Vector2{bx + 11, by + 3}, ink);
    }
    if (label)
        vs_text_fitted(label, int(r.x) + 20, int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2), int(r.width) - 20,
                       VS_BODY, vs_rgb(th->text));
    wash_if(id, r);
    // Flipped after the drawing, so this frame still shows the old mark and the next one the new.
    if (click) *value = !*value;
    return click;
}

int vui_radio_group(vui_widget_id id, Rectangle r, float row_h, const char *const *labels, int count, int selected) {
    if (row_h < 1) row_h = float(vs_metrics()->choice_row_h);
    const vs_theme *th = vs_theme_cur();
    int result = selected;
    for (int i = 0; i < count; i++) {
        const Rectangle row{r.x, r.y + float(i) * (row_h + 2), r.width, row_h};
        // The added 0x10000 differs from the tab strip's 0x20000, so row and tab ids stay apart
        // even under the same base id.
        const vui_widget_id rid = id ^ (i + 0x10000);
        if (vui_widget_press_release(rid, row)) result = i;
        const Vector2 c{r.x + 8, row.y + row_h / 2};
        vcr_DrawCircleV(c, 6, vs_rgb(th->bevel_light));
        vcr_DrawCircleLinesV(c, 6, vs_rgb(th->frame));
        // The dot follows the selection passed in, not this frame's click; it moves once the
        // caller passes the result back.
        if (i == selected) vcr_DrawCircleV(c, 3, vs_rgb(th->text));
        const char *l = labels ? labels[i] : nullptr;
        if (l) vs_text_r(l, int(r.x) + 20, int(row.y + (row_h - float(vs_text_h(VS_BODY))) / 2), VS_BODY, vs_rgb(th->text));
        wash_if(rid, row);
    }
    return result;
}

float vui_radio_group_h(float row_h, int count) {
    if (row_h < 1) row_h = float(vs_metrics()->choice_row_h);
    // There is one gap fewer than there are rows: 3 rows of 20 take 3 * 22 - 2 = 64.
    return count > 0 ? float(count) * (row_h + 2) - 2 : 0;
}

int vui_tab_strip(vui_widget_id id, Rectangle r, const char *const *labels, int count, int selected) {
    // Keeps the index inside natural[], which has VUI_TABS_MAX entries.
    count = std::clamp(count, 0, int(VUI_TABS_MAX));
    float natural[VUI_TABS_MAX];
    float sum = 0;
    for (int i = 0; i < count; i++) {
        const char *l = labels ? labels[i] : nullptr;
        natural[i] = l ? std::max(64.0f, float(vs_text_w_r(l, VS_BODY) + 32)) : 64.0f;
        sum += natural[i] + 1;
    }
    // Tabs keep their natural widths only with a mouse and when all fit, each with a gap of 1.
    // Five of 64 need 325: in a strip 300 wide each gets a share of 60 and is drawn 59 wide.
    const bool own = !vs_metrics_finger() && !vs_metrics_tablet() && r.width >= sum;
    const float share = count > 0 ? r.width / float(count) : 0;
    const vs_theme *th = vs_theme_cur();
    int result = selected;
    float x = r.x;
    for (int i = 0; i < count; i++) {
        const float w = own ? natural[i] : share - 1;
        const Rectangle tab{x, r.y, w, r.height};
        x += own ? w + 1 : share;
        const vui_widget_id tid = id ^ (i + 0x20000);
        if (vui_widget_press_release(tid, tab)) result = i;
        if (i == selected) {
            vs_draw_raised_bevel(tab);
            const float yb = r.y + r.height - 1;
            // A line in the face colour over the lower bevel edge opens the selected tab towards
            // the page below it.
            vcr_DrawLineV(Vector2{tab.x + 1, yb + 0.5f}, Vector2{tab.x + w - 1, yb + 0.5f}, vs_rgb(th->face));
        } else {
            vs_draw_sunken_bevel(tab);
        }
        char buf[256];
        int lx, ly;
        centred_label(tab, labels ? labels[i] : nullptr, VS_BODY, buf, sizeof buf, &lx, &ly);
        vs_text_r(buf, lx, ly, VS_BODY, vs_rgb(th->text));
        wash_if(tid, tab);
    }
    return result;
}

namespace {
void badge_text(int count, char *out, size_t cap) {
    if (count >= 100) std::snprintf(out, cap, "99+");
    else std::snprintf(out, cap, "%d", count);
}
}  // namespace

float vui_badge_width(int count) {
    if (count == 0) return 0;
    const float h = float(vs_text_h(VS_SMALL) + 4);
    if (count < 0) return 0.7f * h;
    char t[8];
    badge_text(count, t, sizeof t);
    // Never narrower than high, so a single digit sits in a circle and longer counts in a pill.
    return std::max(h, float(vs_text_w_r(t, VS_SMALL) + 8));
}

void vui_badge(float cx, float cy, int count, bool urgent) {
    if (count == 0) return;
    const float w = vui_badge_width(count);
    const float h = count < 0 ? w : float(vs_text_h(VS_SMALL) + 4);
    const Rectangle box{cx - w / 2, cy - h / 2, w, h};
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRounded(box, 1.0f, 8, urgent ? Color{192, 16, 16, 255} : vs_rgb(th->accent));
    vcr_DrawRectangleRoundedLinesEx(box, 1.0f, 8, 1.0f, vs_rgb(th->frame));
    if (count > 0) {
        char t[8];
        badge_text(count, t, sizeof t);
        vs_text_r(t, int(cx - float(vs_text_w_r(t, VS_SMALL)) / 2), int(cy - float(vs_text_h(VS_SMALL)) / 2), VS_SMALL,
                  Color{255, 255, 255, 255});
    }
}

void vui_progress(Rectangle r, float fraction, const char *label) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_sunken_bevel(r);
    uint32_t ink = th->text;
    if (fraction >= 0) {
        const float f = std::min(fraction, 1.0f);
        // The bar runs inside a 2-unit edge: a width of 104 at 0.25 fills 25.
        const float w = (r.width - 4) * f;
        if (w > 0) vcr_DrawRectangleRec(Rectangle{r.x + 2, r.y + 2, w, r.height - 4}, vs_rgb(th->select));
        // Past one half the middle of the centred label lies on the filled part, so it takes the
        // selection's text colour.
        if (f > 0.5f) ink = th->select_text;
    }
    if (label) {
        const int w = vs_text_w_r(label, VS_SMALL);
        vs_text_r(label, int(r.x + (r.width - float(w)) / 2), int(r.y + (r.height - float(vs_text_h(VS_SMALL))) / 2),
                  VS_SMALL, vs_rgb(ink));
    }
}
