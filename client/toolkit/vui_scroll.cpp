#include "client/toolkit/vui_scroll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vrange.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"

namespace {

struct open_area {
    bool open;
    Rectangle rect;
    vui_widget_id id;
    vui_scroll *s;
    float content_h;
    bool reveal;  // a widget Tab moved the focus to wants to be in view
    Rectangle want;
};

// The scroll bar, splitter or slider held with the primary button.
struct held_bar {
    vui_widget_id id;
    float grab;        // pointer less the thumb's top; -1 while paging on the track
    int64_t next_page;  // client clock ms; -1 none
};

open_area g_area{};
held_bar g_held{};
bool g_stacked = false;
float g_stack_ratio = 0.42f;
int32_t g_page_frame = -1;

bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

void take_page_keys() { g_page_frame = vui_frame_no(); }

bool holding(vui_widget_id id) { return g_held.id == id && vin_down(0); }

// The scroll bar over bar: the new value.
float scrollbar(vui_widget_id id, Rectangle bar, float value, float largest, float view, float content, float page) {
    if (largest <= 0) return value;
    const Vector2 m = vin_pos();
    Rectangle thumb = vui_scroll_thumb(bar, value, largest, view, content);
    page = std::max(page, 1.0f);
    const int64_t now = vui_now_ms();
    if (inside(bar, m)) {
        vin_claim_drag();
        if (vin_pressed(0)) {
            g_held.id = id;
            if (m.y >= thumb.y && m.y < thumb.y + thumb.height) {
                g_held.grab = m.y - thumb.y;
                g_held.next_page = -1;
            } else {
                g_held.grab = -1;
                value = std::clamp(value + (m.y < thumb.y ? -page : page), 0.0f, largest);
                g_held.next_page = now + 400;
                return value;
            }
        }
    }
    if (holding(id)) {
        if (g_held.grab >= 0) {
            const float room = bar.height - thumb.height;
            value = room > 0 ? std::clamp((m.y - g_held.grab - bar.y) / room, 0.0f, 1.0f) * largest : 0;
        } else if (g_held.next_page >= 0 && now >= g_held.next_page) {
            thumb = vui_scroll_thumb(bar, value, largest, view, content);
            if (m.y < thumb.y) value = std::clamp(value - page, 0.0f, largest);
            else if (m.y >= thumb.y + thumb.height) value = std::clamp(value + page, 0.0f, largest);
            g_held.next_page = now + 80;
        }
    } else if (g_held.id == id) {
        g_held = held_bar{};
    }
    return value;
}

void draw_grip(Rectangle bar, bool vertical_bar) {
    const Color c = vs_rgb(vs_theme_cur()->frame);
    const float cx = bar.x + bar.width / 2, cy = bar.y + bar.height / 2;
    for (int k = -8; k <= 8; k += 4) {
        if (vertical_bar)
            vcr_DrawRectangle(int(cx - 1), int(cy + float(k) - 1), 2, 2, c);
        else
            vcr_DrawRectangle(int(cx + float(k) - 1), int(cy - 1), 2, 2, c);
    }
}

// One splitter along an axis: horizontal false splits top and bottom.
int splitter(vui_widget_id id, Rectangle r, float *fraction, float t, bool side_by_side, Rectangle *a, Rectangle *b) {
    if (!fraction) return 0;
    if (t < 1) t = 6;
    *fraction = std::clamp(*fraction, 0.05f, 0.95f);
    const float len = side_by_side ? r.width : r.height;
    const Vector2 m = vin_pos();
    auto layout = [&](float f, Rectangle *bar) {
        const float first = std::floor(f * (len - t));
        if (side_by_side) {
            *a = {r.x, r.y, first, r.height};
            *bar = {r.x + first, r.y, t, r.height};
            *b = {r.x + first + t, r.y, r.width - first - t, r.height};
        } else {
            *a = {r.x, r.y, r.width, first};
            *bar = {r.x, r.y + first, r.width, t};
            *b = {r.x, r.y + first + t, r.width, r.height - first - t};
        }
    };
    Rectangle bar;
    layout(*fraction, &bar);
    int changed = 0;
    if (inside(bar, m)) {
        vin_claim_drag();
        if (vin_pressed(0)) g_held = {id, 0, -1};
    }
    if (holding(id) && len > t) {
        const float p = side_by_side ? m.x - r.x : m.y - r.y;
        const float f = std::clamp((p - t / 2) / (len - t), 0.05f, 0.95f);
        if (f != *fraction) {
            *fraction = f;
            changed = 1;
            layout(f, &bar);
        }
    } else if (g_held.id == id && !vin_down(0)) {
        g_held = held_bar{};
    }
    vs_draw_raised_bevel(bar);
    draw_grip(bar, side_by_side);
    return changed;
}

}  // namespace

Rectangle vui_scroll_thumb(Rectangle bar, float value, float largest, float view, float content) {
    const float h = std::min(bar.height, std::max(18.0f, content > 0 ? view / content * bar.height : bar.height));
    const float f = largest > 0 ? std::clamp(value / largest, 0.0f, 1.0f) : 0;
    return {bar.x + 2, bar.y + (bar.height - h) * f, bar.width - 4, h};
}

float vui_scrollbar_v(vui_widget_id id, Rectangle bar, float value, float largest, float view, float content,
                      float page) {
    vs_draw_raised_bevel(bar);
    if (largest <= 0) return 0;
    value = scrollbar(id, bar, std::clamp(value, 0.0f, largest), largest, view, content, page);
    vs_draw_raised_bevel(vui_scroll_thumb(bar, value, largest, view, content));
    return value;
}

Rectangle vui_scroll_begin(vui_widget_id id, Rectangle rect, vui_scroll *s, float content_h) {
    if (!s) return rect;
    const int32_t largest = std::max(0, int32_t(content_h - rect.height));
    vrange_scroll_fit(&s->offset, &s->kept, &s->last, largest);
    const float bar_w = float(vs_metrics()->scrollbar_w);
    g_area = {true, rect, id, s, content_h, false, {}};
    const Rectangle visible{rect.x, rect.y, rect.width - bar_w, rect.height};
    vs_scissor_begin(visible);
    vui_scroll_clip(&visible);
    return {rect.x, rect.y - float(s->offset), rect.width - bar_w, content_h};
}

void vui_scroll_end() {
    if (!g_area.open) return;
    vs_scissor_end();
    vui_scroll_clip(nullptr);
    vui_scroll *s = g_area.s;
    const Rectangle r = g_area.rect;
    const float bar_w = float(vs_metrics()->scrollbar_w);
    const Rectangle bar{r.x + r.width - bar_w, r.y, bar_w, r.height};
    vs_draw_raised_bevel(bar);
    const float largest = std::max(0.0f, g_area.content_h - r.height);
    if (largest > 0) {
        // Where another window lies over this area the wheel is that window's.
        const bool over = vui_mouse_in_scroll(r) && !vui_modal_blocking();
        float v = float(s->offset);
        const float page = std::max(1.0f, r.height - 24);
        if (g_area.reveal) {
            // Below the view: its bottom at the view's bottom; above it (or taller): its top at the top.
            const Rectangle &w = g_area.want;
            float d = 0;
            if (w.y + w.height > r.y + r.height) d = w.y + w.height - (r.y + r.height);
            if (w.y - d < r.y) d = w.y - r.y;
            v = std::clamp(v + d, 0.0f, largest);
            vui_request_frame();
        }
        if (over && !vin_wheel_taken()) {
            vin_scroll_surface(r);
            v = std::clamp(v + float(vin_scroll_px(24)), 0.0f, largest);
        }
        if (over && vin_hover_ok() && !vui_page_keys_taken()) {
            if (vin_key_typed(KEY_PAGE_UP)) v = std::clamp(v - page, 0.0f, largest);
            if (vin_key_typed(KEY_PAGE_DOWN)) v = std::clamp(v + page, 0.0f, largest);
        }
        v = scrollbar(vui_widget_id(uint32_t(g_area.id) ^ 0xA0000000u), bar, v, largest, r.height, g_area.content_h, page);
        s->offset = int32_t(std::lround(v));
        vs_draw_raised_bevel(vui_scroll_thumb(bar, v, largest, r.height, g_area.content_h));
    }
    s->last = s->offset;
    g_area.open = false;
}

void vui_scroll_follow_focus(vui_widget_id id, Rectangle r) {
    if (!g_area.open || !vui_focus_tabbed(id)) return;
    g_area.reveal = true;
    g_area.want = r;
}

void vui_scroll_show(vui_scroll *s, uint64_t key) {
    if (!s || s->key == key) return;
    s->key = key;
    s->offset = s->kept = s->last = 0;
}

void vui_scroll_show_str(vui_scroll *s, const char *text) {
    uint64_t h = 14695981039346656037ull;
    for (const char *p = text ? text : ""; *p; p++) {
        h ^= uint8_t(*p);
        h *= 1099511628211ull;
    }
    vui_scroll_show(s, h);
}

int vui_splitter_v(vui_widget_id id, Rectangle r, float *fraction, float t, Rectangle *top, Rectangle *bottom) {
    return splitter(id, r, fraction, t, false, top, bottom);
}

int vui_splitter_h(vui_widget_id id, Rectangle r, float *fraction, float t, Rectangle *left, Rectangle *right) {
    if (g_stacked) return splitter(id, r, &g_stack_ratio, t, false, left, right);
    return splitter(id, r, fraction, t, true, left, right);
}

void vui_splitter_h_stacked_set(bool on) { g_stacked = on; }

namespace {
// A sheet's filter row, heading and three rows.
float sheet_three_rows_h() {
    const vs_metrics_preset *m = vs_metrics();
    return float(2 * m->header_h + 3 * m->row_h + 4);
}
}  // namespace

int vui_splitter_v_pref(vui_widget_id id, Rectangle r, float *fraction, bool *user_set, float pref_bottom, float t,
                        Rectangle *top, Rectangle *bottom) {
    if (!fraction || !user_set) return 0;
    const float th = t < 1 ? 6 : t;
    if (!*user_set && r.height > th) {
        const float avail = r.height - th;
        const float min_top = sheet_three_rows_h();
        float b = pref_bottom;
        if (avail - b < min_top) b = avail - min_top;
        *fraction = std::clamp(1 - std::max(b, 0.0f) / avail, 0.05f, 0.95f);
    }
    const int changed = vui_splitter_v(id, r, fraction, t, top, bottom);
    if (changed) *user_set = true;
    return changed;
}

int vui_splitter_v_list(vui_widget_id id, Rectangle r, float *fraction, bool *user_set, float own, float t,
                        Rectangle *top, Rectangle *bottom) {
    if (!fraction || !user_set) return 0;
    const float th = t < 1 ? 6 : t;
    if (!*user_set && r.height > th) {
        const float avail = r.height - th, min_top = sheet_three_rows_h();
        *fraction = std::floor(own * avail) < min_top ? std::min((min_top + 0.5f) / avail, 0.95f) : own;
    }
    const int changed = vui_splitter_v(id, r, fraction, t, top, bottom);
    if (changed) *user_set = true;
    return changed;
}

bool vui_page_keys_taken() { return g_page_frame == vui_frame_no(); }
void vui_page_keys_take() { take_page_keys(); }

int vui_slider_step(vui_widget_id id, Rectangle r, float *value, float min, float max, const char *label, float step) {
    if (!value || !(min < max)) return 0;
    if (step <= 0) step = float(vrange_nice_step(double(max - min)));
    vui_register_focusable(id);
    vui_scroll_follow_focus(id, r);
    const vs_theme *th = vs_theme_cur();
    const float old = *value;
    const float label_h = label ? float(vs_text_h(VS_SMALL) + 2) : 0;
    const Rectangle band{r.x, r.y + label_h, r.width, r.height - label_h};
    const float s = std::max(16.0f, band.height);
    const float plus_w = float(vs_text_w_r("+", VS_BODY) + 10);
    float m = vs_metrics_finger() || vs_metrics_tablet() ? float(vs_metrics()->control_h) : (s >= plus_w ? s : plus_w);
    if (r.width < 2 * m + 24) m = std::floor((r.width - 24) / 2);
    const float by = band.y + (band.height - s) / 2;
    Rectangle track{band.x, band.y + (band.height - 8) / 2, band.width, 8};
    auto step_by = [&](int steps) { *value = float(vrange_step(double(*value), min, max, step, steps)); };
    if (m > 0) {
        const Rectangle minus{band.x, by, m, s}, plus{band.x + band.width - m, by, m, s};
        track = {minus.x + m + 2, track.y, band.width - 2 * m - 4, 8};
        if (vui_button(vui_widget_id(uint32_t(id) ^ 0xE0000000u), minus, "-")) {
            vui_set_focus(id);
            step_by(-1);
        }
        if (vui_button(vui_widget_id(uint32_t(id) ^ 0xF0000000u), plus, "+")) {
            vui_set_focus(id);
            step_by(1);
        }
    }
    const float usable = track.width - 12;
    const Rectangle thumb_band{track.x, track.y - 4, track.width, 16};
    const Vector2 p = vin_pos();
    if (inside(thumb_band, p)) {
        vin_claim_drag();
        if (vin_pressed(0)) {
            g_held = {id, 0, -1};
            vui_set_focus(id);
        }
    }
    if (holding(id) && usable > 0) {
        *value = min + std::clamp((p.x - track.x - 6) / usable, 0.0f, 1.0f) * (max - min);
    } else if (g_held.id == id && !vin_down(0)) {
        g_held = held_bar{};
    }
    if (vui_has_focus(id)) {
        if (vin_key_typed(KEY_LEFT) || vin_key_typed(KEY_DOWN)) step_by(-1);
        if (vin_key_typed(KEY_RIGHT) || vin_key_typed(KEY_UP)) step_by(1);
        if (vin_key_typed(KEY_PAGE_DOWN)) step_by(-10), take_page_keys();
        if (vin_key_typed(KEY_PAGE_UP)) step_by(10), take_page_keys();
        if (vin_key_typed(KEY_HOME)) *value = min;
        if (vin_key_typed(KEY_END)) *value = max;
    }
    const float f = std::clamp((*value - min) / (max - min), 0.0f, 1.0f);
    vs_draw_sunken_bevel(track);
    const Rectangle thumb{track.x + f * std::max(usable, 0.0f), track.y - 4, 12, 16};
    vcr_DrawRectangleRec({track.x + 2, track.y + 2, std::max(0.0f, thumb.x + 6 - track.x - 2), 4}, vs_rgb(th->select));
    vs_draw_raised_bevel(thumb);
    const Color grip = vs_rgb(th->bevel_dark);
    vcr_DrawLine(int(thumb.x + 6 - 2), int(thumb.y + 4), int(thumb.x + 6 - 2), int(thumb.y + 12), grip);
    vcr_DrawLine(int(thumb.x + 6 + 2), int(thumb.y + 4), int(thumb.x + 6 + 2), int(thumb.y + 12), grip);
    if (label) {
        char text[160];
        const int decimals = step >= 1 ? 0 : step >= 0.1f ? 1 : 2;
        std::snprintf(text, sizeof text, "%s: %.*f", label, decimals, double(*value));
        vs_text_r(text, int(r.x), int(r.y), VS_SMALL, vs_rgb(th->text));
    }
    if (vui_has_focus(id)) {
        const Rectangle f2{thumb_band.x - 2, thumb_band.y - 2, thumb_band.width + 4, 20};
        const Color c = vs_rgb(th->text);
        for (int x = int(f2.x); x < int(f2.x + f2.width); x += 2) {
            vcr_DrawPixel(x, int(f2.y), c);
            vcr_DrawPixel(x, int(f2.y + f2.height - 1), c);
        }
        for (int y = int(f2.y); y < int(f2.y + f2.height); y += 2) {
            vcr_DrawPixel(int(f2.x), y, c);
            vcr_DrawPixel(int(f2.x + f2.width - 1), y, c);
        }
    }
    return *value != old ? 1 : 0;
}

int vui_slider(vui_widget_id id, Rectangle r, float *value, float min, float max, const char *label) {
    return vui_slider_step(id, r, value, min, max, label, 0);
}

void vui_flow(vui_flow_layout *f, int x, int y, int width, int row_h, int gap) {
    *f = {x, y, width, x, y, row_h, gap, vs_metrics_finger() || vs_metrics_tablet() || vs_text_size() != VS_TEXT_NORMAL};
}

Rectangle vui_flow_next(vui_flow_layout *f, int w) {
    if (f->wrap) {
        w = std::min(w, f->width);
        if (f->x > f->left && f->x + w > f->left + f->width) {
            f->x = f->left;
            f->y += f->row_h + f->gap;
        }
    }
    const Rectangle r{float(f->x), float(f->y), float(w), float(f->row_h)};
    f->x += w + f->gap;
    return r;
}

Vector2 vui_flow_newline(vui_flow_layout *f) {
    if (f->x > f->left) {
        f->x = f->left;
        f->y += f->row_h + f->gap;
    }
    return {float(f->x), float(f->y)};
}

int vui_flow_bottom(const vui_flow_layout *f) { return f->y + f->row_h; }

Rectangle vui_row_rect(const vui_row_layout *l, int n, float height, float gap) {
    return {l->x, l->y + float(n) * (height + gap), l->width, height};
}

Rectangle vui_split_h(Rectangle r, float fraction, Rectangle *right) {
    const float w = std::clamp(fraction, 0.0f, 1.0f) * r.width;
    if (right) *right = {r.x + w, r.y, r.width - w, r.height};
    return {r.x, r.y, w, r.height};
}

Rectangle vui_split_v(Rectangle r, float fraction, Rectangle *bottom) {
    const float h = std::clamp(fraction, 0.0f, 1.0f) * r.height;
    if (bottom) *bottom = {r.x, r.y + h, r.width, r.height - h};
    return {r.x, r.y, r.width, h};
}
