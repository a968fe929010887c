#include "client/toolkit/vui_rich_list.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_fit.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"

namespace {

constexpr float k_roll_speed = 40;  // px a second
const Color k_sel_fill{204, 218, 244, 255};
const Color k_hover_fill{230, 236, 248, 255};
const Color k_separator{224, 224, 224, 255};
const Color k_header_rule{216, 216, 216, 255};
const Color k_disc{226, 230, 238, 255};

bool has(const char *s) { return s && s[0]; }

// A time in the display zone, split.
void local_parts(int64_t ms, int *y, int *mo, int *d, int *h, int *mi) {
    int64_t t = ms / 1000;
    if (vui_zone_fn fn = vui_time_zone()) {
        char zn[16];
        const int64_t off = fn(t, zn, sizeof zn);
        t = off > 0 && t > INT64_MAX - off ? INT64_MAX : t + off;
    }
    vui_dt_from_epoch(t, y, mo, d, h, mi, nullptr);
}

Color tone(int t) {
    const vs_theme *th = vs_theme_cur();
    switch (t) {
    case 1: return vs_rgb(th->text_dim);
    case 2: return vs_rgb(th->tone_ok);
    case 3: return vs_rgb(th->tone_warn);
    case 4: return vs_rgb(th->tone_bad);
    default: return vs_rgb(th->text);
    }
}

// The row's glyph, size x size centred on (cx, cy).
void glyph(const char *name, float cx, float cy, float size, Color c) {
    if (has(name)) icon_glyph_draw(name, Rectangle{cx - size / 2, cy - size / 2, size, size}, c);
}

// Draws the first two lines of a wrapped text.
struct two_lines {
    float x, y;
    int line_h;
    Color c;
};
int small_w(const char *text, void *) { return vs_text_w_r(text, VS_SMALL); }
void two_lines_draw(const char *line, int y, void *ctx) {
    const two_lines *t = static_cast<const two_lines *>(ctx);
    if (y < 2 * t->line_h) vs_text_r(line, int(t->x), int(t->y) + y, VS_SMALL, t->c);
}

int row_widget_id(vui_widget_id id, int row) {
    const uint32_t u = uint32_t(id);
    return int(0x60000000u | (u & 0x00FF0000u) | ((u & 0xFFu) << 8) | (uint32_t(row) & 0xFFu));
}

// A text that rolls inside its cell while rolling, else cut to fit.
void roll_text(const char *text, float x, float y, float cell_w, Rectangle clip, int role, Color c, double t,
               bool roll, bool *still) {
    if (!has(text) || cell_w <= 0) return;
    const float tw = float(vs_text_w_r(text, role));
    if (roll && tw > cell_w) {
        if (rich_rolling(tw, cell_w, t)) *still = true;
        vs_scissor_begin(clip);
        vs_text_r(text, int(x - rich_roll_px(tw, cell_w, t)), int(y), role, c);
        vs_scissor_end();
    } else {
        vs_text_fitted(text, int(x), int(y), int(cell_w), role, c);
    }
}

int64_t pack(int picked, int right) { return int64_t(uint64_t(uint32_t(right)) << 32 | uint32_t(picked)); }

int64_t list(vui_widget_id id, Rectangle r, vui_rich_list_state *st, const rich_row *rows, int count, int selected,
             int64_t now_ms, bool compact) {
    if (!st) return pack(-1, -1);
    const vs_theme *th = vs_theme_cur();
    const vs_metrics_preset *m = vs_metrics();
    vcr_DrawRectangleRec(r, vs_rgb(th->field));
    const int n = !rows ? 0 : count < 0 ? 0 : count > RICH_MAX ? RICH_MAX : count;
    const int H = vui_rich_list_row_h();
    int D = H >= 42 ? H - 18 : 24;
    if (D > 44) D = 44;
    const int l0 = vs_line_h(VS_SMALL), l2 = vs_line_h(VS_BOLD);
    static rich_item items[RICH_MAX];
    static rich_layout_rec lay;
    const float reason_room = r.width - float(m->scrollbar_w) - float(D) - 30;
    for (int i = 0; i < n; i++) {
        items[i].has_header = has(rows[i].section);
        items[i].extra_lines = 0;
        if (!compact && rows[i].dim && has(rows[i].reason))
            items[i].extra_lines = float(vs_text_w_r(rows[i].reason, VS_SMALL)) > reason_room ? 2 : 1;
        if (compact && has(rows[i].mark_label)) items[i].extra_lines = 1;
    }
    rich_layout(&lay, items, n, l0 + 10, H, l0);
    int picked = -1, right_clicked = -1;
    if (vui_has_focus(id) && n > 0) {
        int next = selected;
        if (vin_key_pressed(KEY_DOWN)) next = rich_step(n, selected, 1);
        if (vin_key_pressed(KEY_UP)) next = rich_step(n, selected, -1);
        if (next != selected && next >= 0) {
            picked = next;
            const int top = lay.row_top[next], bottom = lay.block_top[next + 1];
            if (top < st->scroll.offset) st->scroll.offset = top;
            else if (float(bottom) > float(st->scroll.offset) + r.height)
                st->scroll.offset = bottom - int(r.height);
        }
    }
    const Rectangle c = vui_scroll_begin(id + 1, r, &st->scroll, float(lay.total_h));
    const bool over_list = vui_mouse_in(r);
    if (!over_list) st->roll_row = 0;
    bool still_rolling = false;
    for (int i = 0; i < n; i++) {
        const rich_row &row = rows[i];
        const float by = c.y + float(lay.block_top[i]), ty = c.y + float(lay.row_top[i]);
        const float bottom = c.y + float(lay.block_top[i + 1]);
        if (bottom < r.y || by > r.y + r.height) continue;
        if (items[i].has_header) {
            const float hb = ty - by;
            vs_text_r(row.section, int(c.x) + 10, int(by + (hb - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
                      vs_rgb(th->text_dim));
            vcr_DrawLineEx(Vector2{c.x, ty - 0.5f}, Vector2{c.x + c.width, ty - 0.5f}, 1, k_header_rule);
        }
        const Rectangle rr{c.x, ty, c.width, bottom - ty};
        const bool hovered = over_list && vui_mouse_in(rr);
        if (i == selected) {
            vcr_DrawRectangleRec(rr, k_sel_fill);
            vcr_DrawRectangleRec(Rectangle{rr.x, rr.y, 3, rr.height}, vs_rgb(th->select));
        } else if (hovered) vcr_DrawRectangleRec(rr, k_hover_fill);
        const int wid = row_widget_id(id, i);
        vui_press_wash(wid, rr);
        if (vui_widget_press_release(wid, rr)) {
            vui_set_focus(id);
            picked = i;
        }
        if (hovered && vin_pressed(1)) right_clicked = i;
        const float T = ty + float((H - l2 - l0 - 14) / 2 + 6);
        const float line2 = T + float(l2) + 2, line3 = line2 + float(l0);
        const Color glyph_c = vs_rgb(row.dim ? th->text_dim : th->select);
        if (!compact) {
            vcr_DrawLineEx(Vector2{rr.x + 56, rr.y + rr.height - 0.5f}, Vector2{rr.x + rr.width, rr.y + rr.height - 0.5f},
                           1, k_separator);
            const float cx = rr.x + 10 + float(D) / 2, cy = ty + float(H) / 2;
            vcr_DrawCircleV(Vector2{cx, cy}, float(D) / 2, k_disc);
            glyph(row.icon, cx, cy, float((D * 68 + 50) / 100), glyph_c);
            const float tx = rr.x + float(D) + 20, W = rr.x + rr.width - 10 - tx;
            char label[32];
            rich_time_label(row.time, now_ms, label, sizeof label);
            const float small_y = T + float((l2 - l0) / 2 + 1);
            float time_w = label[0] ? float(vs_text_w_r(label, VS_SMALL)) : 0;
            float link_w = has(row.link) ? float(vs_text_w_r(row.link, VS_SMALL)) : 0;
            const float title_w = has(row.title) ? float(vs_text_w_r(row.title, VS_BOLD)) : 0;
            bool show_link = link_w > 0, show_time = time_w > 0;
            if (show_link && (title_w + 7 > W - time_w - 8 - link_w - 8 || W - time_w - 8 - link_w <= 40))
                show_link = false;
            if (show_time && title_w > W - time_w - 8) show_time = false;
            float right_edge = tx + W;
            if (show_time) {
                vs_text_r(label, int(right_edge - time_w), int(small_y), VS_SMALL, vs_rgb(th->text_dim));
                right_edge -= time_w + 8;
            }
            if (show_link) {
                vs_text_r(row.link, int(right_edge - link_w), int(small_y), VS_SMALL, vs_rgb(th->text_dim));
                right_edge -= link_w + 8;
            }
            if (has(row.title))
                vs_text_fitted(row.title, int(tx), int(T), int(right_edge - tx), VS_BOLD,
                               vs_rgb(row.dim ? th->text_dim : th->text));
            // Second line: badge, mark, preview from the right.
            float r2 = tx + W;
            if (row.unread > 0) {
                const float bw = vui_badge_width(row.unread);
                const float bh = float(vs_text_h(VS_SMALL) + 4);
                const float bcx = r2 - bw / 2, bcy = line2 + float(l0) / 2;
                if (row.muted) {
                    char num[16];
                    if (row.unread > 99) std::snprintf(num, sizeof num, "99+");
                    else std::snprintf(num, sizeof num, "%d", row.unread);
                    vcr_DrawRectangleRounded(Rectangle{r2 - bw, bcy - bh / 2, bw, bh}, 0.5f, 6, vs_rgb(th->bevel_dark));
                    const int nw = vs_text_w_r(num, VS_SMALL);
                    vs_text_r(num, int(bcx - float(nw) / 2), int(bcy - float(vs_text_h(VS_SMALL)) / 2), VS_SMALL,
                              Color{255, 255, 255, 255});
                } else vui_badge(bcx, bcy, row.unread, false);
                r2 -= bw + 8;
            }
            if (has(row.mark_label)) {
                const float room = (r2 - tx) / 2;
                char cut[128];
                const int mw = vs_text_fit(row.mark_label, VS_SMALL, int(room), cut, sizeof cut);
                vs_text_r(cut, int(r2 - float(mw)), int(line2), VS_SMALL, tone(row.mark_tone));
                r2 -= float(mw) + 8;
            }
            if (has(row.preview)) vs_text_fitted(row.preview, int(tx), int(line2), int(r2 - tx), VS_SMALL, vs_rgb(th->text_dim));
            if (row.dim && has(row.reason)) {
                if (items[i].extra_lines >= 2) {
                    two_lines ctx{tx, line3, l0, vs_rgb(th->tone_warn)};
                    vs_wrap(row.reason, int(W), l0, small_w, nullptr, two_lines_draw, &ctx);
                } else vs_text_fitted(row.reason, int(tx), int(line3), int(W), VS_SMALL, vs_rgb(th->tone_warn));
            }
        } else {
            vcr_DrawLineEx(Vector2{rr.x + 6, rr.y + rr.height - 0.5f}, Vector2{rr.x + rr.width, rr.y + rr.height - 0.5f},
                           1, k_separator);
            const float gs = float(vs_text_h(VS_BOLD));
            glyph(row.icon, rr.x + 6 + gs / 2, T + gs / 2, gs, glyph_c);
            float title_right = rr.x + rr.width - 5;
            if (row.unread > 0) {
                const float bw = vui_badge_width(row.unread);
                vui_badge(rr.x + rr.width - 4 - bw / 2, T + float(l2) / 2, row.unread, false);
                title_right = rr.x + rr.width - 4 - bw - 9;
            }
            const bool roll = hovered && !vin_touch();
            if (roll && st->roll_row != i + 1) {
                st->roll_row = i + 1;
                st->roll_t0 = vui_now_s();
            }
            const double t = roll ? vui_now_s() - st->roll_t0 : 0;
            const float title_x = rr.x + 6 + gs + 5;
            roll_text(row.title, title_x, T, title_right - title_x, Rectangle{title_x, rr.y, title_right - title_x, rr.height},
                      VS_BOLD, vs_rgb(row.dim ? th->text_dim : th->text), t, roll, &still_rolling);
            const float x2 = rr.x + 6, w2 = rr.width - 10;
            const Rectangle clip2{x2, rr.y, w2, rr.height};
            if (row.dim && has(row.reason))
                roll_text(row.reason, x2, line2, w2, clip2, VS_SMALL, vs_rgb(th->tone_warn), t, roll, &still_rolling);
            else
                roll_text(row.preview, x2, line2, w2, clip2, VS_SMALL, vs_rgb(th->text_dim), t, roll, &still_rolling);
            if (has(row.mark_label))
                roll_text(row.mark_label, x2, line3, w2, clip2, VS_SMALL, tone(row.mark_tone), t, roll, &still_rolling);
        }
    }
    vui_scroll_end();
    if (still_rolling) vui_request_frame();
    return pack(picked, right_clicked);
}

}  // namespace

int rich_layout(rich_layout_rec *l, const rich_item *items, int count, int header_h, int base_h, int extra_h) {
    if (!l) return 0;
    const int n = !items ? 0 : count < 0 ? 0 : count > RICH_MAX ? RICH_MAX : count;
    int y = 0, last = 0;
    for (int i = 0; i < n; i++) {
        l->block_top[i] = y;
        if (items[i].has_header) y += header_h;
        l->row_top[i] = y;
        last = base_h + items[i].extra_lines * extra_h;
        y += last;
    }
    l->n = n;
    l->block_top[n] = y;
    l->total_h = y;
    return last;
}

int rich_hit(const rich_layout_rec *l, int y) {
    if (!l) return -1;
    for (int i = 0; i < l->n; i++)
        if (y >= l->row_top[i] && y < l->block_top[i + 1]) return i;
    return -1;
}

int rich_step(int count, int current, int direction) {
    if (count <= 0) return -1;
    if (current < 0 || current >= count) return direction > 0 ? 0 : count - 1;
    int next = current + (direction > 0 ? 1 : -1);
    if (next < 0) next = 0;
    if (next > count - 1) next = count - 1;
    return next;
}

void rich_time_label(int64_t time_ms, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (time_ms <= 0) return;
    int y, mo, d, h, mi, ny, nmo, nd;
    local_parts(time_ms, &y, &mo, &d, &h, &mi);
    local_parts(now_ms, &ny, &nmo, &nd, nullptr, nullptr);
    if (y == ny && mo == nmo && d == nd) std::snprintf(buf, size, "%02d:%02d", h, mi);
    else if (y == ny) std::snprintf(buf, size, "%d %s", d, vui_dt_month_abbr(mo));
    else std::snprintf(buf, size, "%s %d", vui_dt_month_abbr(mo), y);
}

float rich_roll_px(float text_w, float cell_w, double t) {
    const float over = text_w - cell_w;
    if (over <= 0 || cell_w <= 0 || t <= 0) return 0;
    if (t < 1) return 0;
    const double moving = over / k_roll_speed;
    if (t >= 2 + moving) return 0;
    if (t >= 1 + moving) return over;
    return float((t - 1) * k_roll_speed);
}

bool rich_rolling(float text_w, float cell_w, double t) {
    const float over = text_w - cell_w;
    return over > 0 && cell_w > 0 && t < 2 + over / k_roll_speed;
}

int vui_rich_list_row_h() {
    const int a = vs_line_h(VS_BOLD) + vs_line_h(VS_SMALL) + 14, b = vs_metrics()->control_h + 16;
    return a > b ? a : b;
}

int64_t vui_rich_list(vui_widget_id id, Rectangle r, vui_rich_list_state *st, const rich_row *rows, int count,
                      int selected, int64_t now_ms) {
    return list(id, r, st, rows, count, selected, now_ms, false);
}

int64_t vui_rich_list_compact(vui_widget_id id, Rectangle r, vui_rich_list_state *st, const rich_row *rows, int count,
                              int selected, int64_t now_ms) {
    return list(id, r, st, rows, count, selected, now_ms, true);
}
