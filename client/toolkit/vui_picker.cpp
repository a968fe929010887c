/*
 * Draws a date and time field and a colour field, each with a popup that edits the caller's value
 * in place. While a field is open, its call refills the one global record for its kind and queues
 * a draw function through vui_defer_popup; that function draws the popup and handles its input.
 * The record keeps the caller's pointers, so state and value must stay alive until the queued draw
 * has run. With one record per kind, the last open field of that kind in a frame owns the popup. A
 * fresh flag keeps the press that opened a popup from acting inside it.
 */
#include "client/toolkit/vui_picker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_time.h"
#include "common/platform.h"

const uint8_t vui_palette[VUI_PALETTE][3] = {
    {255, 0, 0},   {255, 128, 0}, {255, 192, 0}, {255, 255, 0},   {128, 255, 0},   {0, 192, 0},
    {0, 255, 192}, {0, 192, 255}, {0, 64, 255},  {128, 0, 255},   {255, 0, 255},   {255, 0, 128},
    {255, 255, 255}, {192, 192, 192}, {128, 128, 128}, {0, 0, 0},
};

namespace {

// Column order of the calendar. The result of vui_dt_first_dow is used directly as a column, so
// both must count from the same weekday.
const char *const k_weekdays[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};

// Refilled on every frame the field is open, so the popup follows a field that moves. The pointers
// belong to the caller.
struct datetime_popup {
    vui_widget_id id;
    Rectangle field, rect;
    vui_datetime_state *st;
    int64_t *value;
    bool fresh;  // opened in this frame: its press is not a pick
};
datetime_popup g_datetime_popup{};

// The address of the caller's open byte also tells one colour field from another.
struct color_popup {
    vui_widget_id id;
    Rectangle field, rect;
    uint8_t *open;
    uint8_t *rgb;
    bool fresh;
};
color_popup g_color_popup{};

Color rgb_of(uint32_t c) { return vs_rgb(c); }
// The right and bottom edges are left out, so a point on a shared edge belongs to one of two
// adjoining rectangles.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }
bool pressed_on(Rectangle r) { return vin_pressed(0) && vui_mouse_in_scroll(r); }

// Order matters: the shadow lies below, and the bevel is inset by 1 so that it leaves the outer
// frame visible.
void float_frame(Rectangle r) {
    vsh_shadow_float(r);
    vs_draw_outer_frame(r);
    vs_draw_raised_bevel(Rectangle{r.x + 1, r.y + 1, r.width - 2, r.height - 2});
}

void centred(const char *text, Rectangle r, int role, Color c) {
    // A text wider than the rectangle gives a negative margin and sticks out evenly at both sides.
    const int w = vs_text_w_r(text, role);
    vs_text_r(text, int(r.x + (r.width - float(w)) / 2), int(r.y + (r.height - float(vs_text_h(role))) / 2), role, c);
}

// "Now" is the time of day on the wall: the client's own clock is a monotonic count from start.
int64_t now_s() { return platform_wall_ms() / 1000; }

// A small raised button with a drawn sign: '<', '>', '-', '+'.
void sign_button(Rectangle b, char sign) {
    vs_draw_raised_bevel(b);
    const Color c = rgb_of(vs_theme_cur()->text);
    const float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    switch (sign) {
    // Both triangles list their corners counter-clockwise on screen, the winding raylib expects;
    // keep it when changing the shape.
    case '<': vcr_DrawTriangle(Vector2{cx + 3, cy - 5}, Vector2{cx - 3, cy}, Vector2{cx + 3, cy + 5}, c); break;
    case '>': vcr_DrawTriangle(Vector2{cx - 3, cy - 5}, Vector2{cx - 3, cy + 5}, Vector2{cx + 3, cy}, c); break;
    case '-': vcr_DrawRectangleRec(Rectangle{cx - 4, cy - 0.5f, 8, 1}, c); break;
    default:
        vcr_DrawRectangleRec(Rectangle{cx - 4, cy - 0.5f, 8, 1}, c);
        vcr_DrawRectangleRec(Rectangle{cx - 0.5f, cy - 4, 1, 8}, c);
        break;
    }
}

void datetime_draw() {
    datetime_popup &d = g_datetime_popup;
    vui_datetime_state *st = d.st;
    // The global record outlives the frame that filled it, so it is checked again before its
    // pointers are used.
    if (!st || !st->open || !d.value) return;
    const bool fresh = d.fresh;
    // Taken once and cleared, so presses count from the next draw on. Near a screen edge the popup
    // may cover its own field, and the opening press would otherwise pick whatever lies under the
    // pointer.
    d.fresh = false;
    const vs_theme *th = vs_theme_cur();
    const Rectangle p = d.rect;
    float_frame(p);
    int y, mo, day, h, mi, s;
    vui_dt_from_epoch(*d.value, &y, &mo, &day, &h, &mi, &s);
    // An unusable month or year falls back to the value's own before it reaches the month name and
    // the day count.
    if (st->month < 1 || st->month > 12) st->month = mo;
    if (st->year < 1970) st->year = y;
    const Rectangle prev{p.x + 8, p.y + 8, 22, 22}, next{p.x + 230, p.y + 8, 22, 22};
    sign_button(prev, '<');
    sign_button(next, '>');
    bool acted = false;
    if (!fresh && pressed_on(prev)) {
        acted = true;
        // Stepping back from January 2024 shows December 2023. Paging changes only the month on
        // show, not the value.
        if (--st->month < 1) st->month = 12, st->year--;
    }
    if (!fresh && pressed_on(next)) {
        acted = true;
        if (++st->month > 12) st->month = 1, st->year++;
    }
    char title[32];
    std::snprintf(title, sizeof title, "%s %d", vui_dt_month_abbr(st->month), st->year);
    centred(title, Rectangle{p.x, p.y + 8, p.width, 22}, VS_BODY, rgb_of(th->text));
    for (int c = 0; c < 7; c++)
        centred(k_weekdays[c], Rectangle{p.x + 8 + float(c) * 34, p.y + 40, 34, float(vs_text_h(VS_SMALL))}, VS_SMALL,
                rgb_of(th->bevel_dark));
    const int first = vui_dt_first_dow(st->year, st->month), days = vui_dt_days_in(st->year, st->month);
    // The value's day is highlighted only while its own month is on show; otherwise the same day
    // number in another month would light up.
    const bool value_month = st->year == y && st->month == mo;
    for (int dd = 1; dd <= days; dd++) {
        // Blank cells come first. With first 3, day 1 is cell 3 in the top row and day 31 is cell
        // 33, column 5 of the fifth row. Six rows at most end at p.y + 188, above the time
        // controls at 194.
        const int cell = first + dd - 1;
        const Rectangle r{p.x + 8 + float(cell % 7) * 34, p.y + 56 + float(cell / 7) * 22, 34, 22};
        const bool hovered = vui_mouse_in_scroll(r);
        char num[12];
        std::snprintf(num, sizeof num, "%d", dd);
        uint32_t ink = th->text;
        if (value_month && dd == day) vcr_DrawRectangleRec(r, rgb_of(th->select)), ink = th->select_text;
        else if (hovered) vcr_DrawRectangleRec(r, rgb_of(th->accent)), ink = th->select_text;
        centred(num, r, VS_BODY, rgb_of(ink));
        // Picking a day keeps the time of day. The popup stays open for further changes.
        if (!fresh && hovered && vin_pressed(0)) {
            acted = true;
            *d.value = vui_dt_to_epoch(st->year, st->month, dd, h, mi, s);
        }
    }
    // Hours, minutes and seconds.
    const int maxima[3] = {23, 59, 59};
    int parts[3] = {h, mi, s};
    for (int g = 0; g < 3; g++) {
        const float gx = p.x + 8 + float(g) * 78, gy = p.y + 194;
        const Rectangle minus{gx, gy, 18, 22}, box{gx + 18, gy, 34, 22}, plus{gx + 52, gy, 18, 22};
        sign_button(minus, '-');
        sign_button(plus, '+');
        vcr_DrawRectangleRec(box, rgb_of(th->bevel_light));
        vcr_DrawRectangleLinesEx(box, 1, rgb_of(th->frame));
        char num[8];
        std::snprintf(num, sizeof num, "%02d", parts[g]);
        centred(num, box, VS_BODY, rgb_of(th->text));
        int step = 0;
        if (!fresh && pressed_on(minus)) step = -1;
        if (!fresh && pressed_on(plus)) step = 1;
        if (step == 0) continue;
        acted = true;
        // Each part wraps by itself without a carry: one step up from 59 seconds gives 0 and
        // leaves the minutes as they are.
        parts[g] += step;
        if (parts[g] < 0) parts[g] = maxima[g];
        if (parts[g] > maxima[g]) parts[g] = 0;
        // The time is written with the year and month on show, so the day has to be limited to
        // that month. With a value on the 31st and February 2023 on show, a step stores the 28th.
        const int dim = vui_dt_days_in(st->year, st->month);
        *d.value = vui_dt_to_epoch(st->year, st->month, day < dim ? day : dim, parts[0], parts[1], parts[2]);
    }
    // "Today 00:00" wider than 80 at a larger text keeps inside its button, right-aligned.
    const float today_w = std::max(80.0f, float(vs_text_w_r("Today 00:00", VS_BODY) + 12));
    const Rectangle now_b{p.x + 8, p.y + 224, 80, 24},
        today_b{p.x + p.width - 8 - today_w, p.y + 224, today_w, 24};
    vs_draw_raised_bevel(now_b);
    vs_draw_raised_bevel(today_b);
    centred("Now", now_b, VS_BODY, rgb_of(th->text));
    centred("Today 00:00", today_b, VS_BODY, rgb_of(th->text));
    if (!fresh && pressed_on(now_b)) acted = true, *d.value = now_s();
    // The integer division drops the time of day, which leaves midnight UTC, the zone the field's
    // text uses: 90000 becomes 86400.
    if (!fresh && pressed_on(today_b)) acted = true, *d.value = now_s() / 86400 * 86400;
    const Vector2 m = vin_pos();
    // A press outside closes the popup. One on the field is left to the field's own toggle, and
    // one that worked a control keeps the popup open.
    if (!fresh && !acted && vin_pressed(0) && !inside(p, m) && !inside(d.field, m)) st->open = 0;
    if (vin_key_pressed(KEY_ESCAPE)) st->open = 0;
}

void color_draw() {
    color_popup &c = g_color_popup;
    if (!c.open || !*c.open || !c.rgb) return;
    const bool fresh = c.fresh;
    c.fresh = false;
    const vs_theme *th = vs_theme_cur();
    const Rectangle p = c.rect;
    float_frame(p);
    for (int i = 0; i < VUI_PALETTE; i++) {
        // Four swatches to a row with a pitch of 26, in palette order: index 6 is column 2 of the
        // second row, at p.x + 60, p.y + 34. The last row ends at p.y + 108, above the sliders.
        const Rectangle sw{p.x + 8 + float(i % 4) * 26, p.y + 8 + float(i / 4) * 26, 22, 22};
        vcr_DrawRectangleRec(sw, Color{vui_palette[i][0], vui_palette[i][1], vui_palette[i][2], 255});
        vcr_DrawRectangleLinesEx(sw, 1, rgb_of(th->frame));
        if (vui_mouse_in_scroll(sw)) {
            vcr_DrawRectangleLinesEx(Rectangle{sw.x - 1, sw.y - 1, 24, 24}, 2, rgb_of(th->select));
            // Copies the three channels into the caller's bytes before the sliders read them, so
            // the sliders already show the new colour in this draw.
            if (!fresh && vin_pressed(0)) c.rgb[0] = vui_palette[i][0], c.rgb[1] = vui_palette[i][1], c.rgb[2] = vui_palette[i][2];
        }
    }
    static const char *const k_names[3] = {"R", "G", "B"};
    for (int k = 0; k < 3; k++) {
        float v = float(c.rgb[k]) / 255.0f;
        // The three sliders need ids of their own, apart from the field's. Field id 0x10 gives
        // 0xC0000011, 0xC0000012 and 0xC0000013.
        const vui_widget_id sid = vui_widget_id(uint32_t(c.id) ^ (0xC0000001u + uint32_t(k)));
        // The byte is written only when the slider reports a change, so untouched channels keep
        // their exact value. Rounding to the nearest takes 0.5 to 128; cutting off would give 127.
        if (vui_slider(sid, Rectangle{p.x + 8, p.y + 118 + float(k) * 26, 204, 26}, &v, 0, 1, k_names[k]) && !fresh)
            c.rgb[k] = uint8_t(std::lround(double(v) * 255));
    }
    char hex[8];
    // Formatted after swatches and sliders so that it shows the colour as changed in this draw.
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c.rgb[0], c.rgb[1], c.rgb[2]);
    vs_text_r(hex, int(p.x) + 8, int(p.y) + 182, VS_BODY, rgb_of(th->text));
    const Vector2 m = vin_pos();
    if (!fresh && vin_pressed(0) && !inside(p, m) && !inside(c.field, m)) *c.open = 0;
    if (vin_key_pressed(KEY_ESCAPE)) *c.open = 0;
}

}  // namespace

// Prefers the place below the field and goes above it when the taskbar would be covered. With a
// screen of 600, a taskbar of 30 and a field at 500 of height 20, a popup of 200 would end at 720,
// so it goes to y 300. The left and top limits come last, so a popup too large for the screen
// keeps its top left corner in view.
Rectangle vui_picker_place(Rectangle f, float w, float h) {
    float x = f.x, y = f.y + f.height;
    if (y + h > float(vs_screen_h()) - vui_taskbar_h()) y = f.y - h;
    if (x + w > float(vs_screen_w())) x = float(vs_screen_w()) - w;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    return Rectangle{x, y, w, h};
}

void vui_datetime(vui_widget_id id, Rectangle r, vui_datetime_state *st, int64_t *value) {
    if (!st || !value) return;
    const vs_theme *th = vs_theme_cur();
    int y, mo, d, h, mi, s;
    vui_dt_from_epoch(*value, &y, &mo, &d, &h, &mi, &s);
    // Month 0 marks a zero-initialised state, which starts at the value's month.
    if (st->month == 0) st->year = y, st->month = mo;
    bool opened = false;
    if (vui_mouse_in_scroll(r)) {
        vui_hover_claim(id);
        if (vin_pressed(0)) {
            st->open = st->open ? 0 : 1;
            // Each opening returns to the value's month, whatever month was paged to before.
            if (st->open) st->year = y, st->month = mo, opened = true;
        }
    }
    vs_draw_field_bevel(r);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", y, mo, d, h, mi, s);
    vs_text_r(text, int(r.x) + 6, int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2), VS_BODY, rgb_of(th->text));
    const Rectangle b{r.x + r.width - 18, r.y + 4, 14, r.height - 8};
    vs_draw_raised_bevel(b);
    const Color ink = rgb_of(th->text);
    const float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    vcr_DrawRectangleRec(Rectangle{cx - 4, cy, 8, 1}, ink);
    vcr_DrawRectangleLinesEx(Rectangle{cx - 3, cy - 3, 2, 3}, 1, ink);
    vcr_DrawRectangleLinesEx(Rectangle{cx + 1, cy - 3, 2, 3}, 1, ink);
    if (st->open) {
        datetime_popup &p = g_datetime_popup;
        // Also set when the record last served another state, since this popup is then new on
        // screen even without a press on its field.
        if (opened || p.st != st) p.fresh = true;
        p.id = id;
        p.field = r;
        p.st = st;
        p.value = value;
        p.rect = vui_picker_place(r, VUI_CAL_W, VUI_CAL_H);
        // Passes the field rectangle in the global record rather than r, which ends with this
        // call.
        vui_defer_popup(datetime_draw, p.rect, &p.field);
    }
}

void vui_color_picker(vui_widget_id id, Rectangle r, uint8_t *open, uint8_t *rgb) {
    if (!open || !rgb) return;
    const vs_theme *th = vs_theme_cur();
    bool opened = false;
    if (vui_mouse_in_scroll(r)) {
        vui_hover_claim(id);
        if (vin_pressed(0)) {
            *open = *open ? 0 : 1;
            opened = *open != 0;
        }
    }
    vs_draw_sunken_bevel(r);
    const Rectangle sw{r.x + 3, r.y + 3, r.width - 22, r.height - 6};
    // The popup is drawn later, so a colour changed there reaches this swatch on the next call.
    vcr_DrawRectangleRec(sw, Color{rgb[0], rgb[1], rgb[2], 255});
    vcr_DrawRectangleLinesEx(sw, 1, rgb_of(th->frame));
    const Rectangle a{r.x + r.width - 18, r.y + 2, 16, r.height - 4};
    vs_draw_raised_bevel(a);
    const Color ink = rgb_of(th->text);
    const float cx = a.x + 8, cy = a.y + a.height / 2;
    vcr_DrawLineV(Vector2{cx - 4, cy - 2}, Vector2{cx, cy + 2}, ink);
    vcr_DrawLineV(Vector2{cx, cy + 2}, Vector2{cx + 4, cy - 2}, ink);
    if (*open) {
        color_popup &p = g_color_popup;
        // A different open pointer means that another field held the record, so this popup counts
        // as just opened.
        if (opened || p.open != open) p.fresh = true;
        p.id = id;
        p.field = r;
        p.open = open;
        p.rgb = rgb;
        p.rect = vui_picker_place(r, VUI_COLOUR_W, VUI_COLOUR_H);
        vui_defer_popup(color_draw, p.rect, &p.field);
    }
}
