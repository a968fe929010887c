#include "client/toolkit/vui_text_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vtl.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"

namespace {

// The focused field's memory, so callers may rebuild their record every frame.
struct field_memory {
    vui_widget_id id;
    uint64_t cursor, anchor;
    uint8_t dragging;
    float scroll;
};

struct reject_state {
    vui_widget_id owner;
    double shown_s;
    Rectangle rect;
    char message[128];
};

field_memory g_mem{};
reject_state g_reject{};

// Advances of printable ASCII per role and the font they were measured for.
float g_adv[VS_ROLES][95];
float g_adv_key[VS_ROLES];

constexpr double k_reject_life_s = 2.2, k_reject_fade_s = 1.6;
constexpr uint64_t k_measure_cap = 1023, k_shown_cap = 511;

float font_key(int role) { return float(vs_style(role).size) * vs_ui_scale() + (vs_fonts_loaded() ? 0.5f : 0); }

bool ctrl_held() { return IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL); }
bool shift_held() { return IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT); }

uint64_t text_len(const vui_text_edit *e) { return std::strlen(e->text); }

void delete_range(vui_text_edit *e, uint64_t a, uint64_t b) {
    const uint64_t len = text_len(e);
    if (a > b) std::swap(a, b);
    b = std::min(b, len);
    if (a >= b) return;
    std::memmove(e->text + a, e->text + b, len - b + 1);
    e->cursor = e->anchor = a;
}

bool delete_selection(vui_text_edit *e) {
    if (e->cursor == e->anchor) return false;
    delete_range(e, e->cursor, e->anchor);
    return true;
}

// One byte at the caret; a byte that does not fit is dropped.
bool insert_byte(vui_text_edit *e, char c) {
    const uint64_t len = text_len(e);
    if (len + 1 >= e->size) return false;
    std::memmove(e->text + e->cursor + 1, e->text + e->cursor, len - e->cursor + 1);
    e->text[e->cursor] = c;
    e->cursor++;
    e->anchor = e->cursor;
    return true;
}

void insert_bytes(vui_text_edit *e, const char *s) {
    delete_selection(e);
    for (; *s; s++) insert_byte(e, *s);
}

// The byte offset nearest x (relative to the text's left) among the first 1,023 bytes.
uint64_t index_at(const char *shown, float x) {
    float prev = 0;
    uint64_t i = 0;
    const float *tab = vui_text_advances(VS_BODY);
    while (shown[i] && i < k_measure_cap) {
        const int n = std::max(1, std::min(vtl_char_len(shown, i), int(k_measure_cap - i)));
        const float w = prev + vui_text_advance_in(tab, shown + i, n, VS_BODY);
        if ((prev + w) / 2 > x) return i;
        prev = w;
        i += uint64_t(n);
    }
    return i;
}

// The bytes of the character at i and its advance, printable ASCII looked up directly.
inline int char_at(const char *t, uint64_t i) {
    return static_cast<unsigned char>(t[i]) < 0x80 ? 1 : std::max(1, vtl_char_len(t, i));
}
inline float char_w(const float *tab, const char *ch, int k, int role) {
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    return k == 1 && c >= 32 && c <= 126 ? tab[c - 32] : vui_text_advance_in(tab, ch, k, role);
}

// The width of the first n bytes with a role's advance table.
float widths(const char *t, uint64_t n, const float *tab, int role) {
    float w = 0;
    for (uint64_t i = 0; i < n && t[i];) {
        const int k = char_at(t, i);
        w += char_w(tab, t + i, k, role);
        i += uint64_t(k);
    }
    return w;
}

void copy_out(const char *text, uint64_t a, uint64_t b) {
    if (a > b) std::swap(a, b);
    char buf[k_measure_cap + 1];
    const uint64_t n = std::min(b - a, k_measure_cap);
    std::memcpy(buf, text + a, n);
    buf[n] = 0;
    vin_clipboard_set(buf);
}

// The filter's answer to input replacing the selection; a refusal shows the pop-let.
void filtered_insert(vui_widget_id id, vui_text_edit *e, const char *input, bool paste) {
    char out[1025];
    if (vchars_filter(e->filter, e->text, std::min(e->cursor, e->anchor), std::max(e->cursor, e->anchor), input, paste,
                      out, sizeof out))
        vui_reject_show(id, e->filter);
    if (out[0]) insert_bytes(e, out);
}

bool step_number(vui_text_edit *e, int delta) {
    char out[64];
    if (!vchars_number_step(e->filter, e->text, delta, out, sizeof out)) return false;
    const uint64_t n = std::strlen(out);
    if (n >= e->size) return false;
    std::memcpy(e->text, out, n + 1);
    e->cursor = e->anchor = n;
    return true;
}

void draw_reject() {
    const reject_state &p = g_reject;
    if (p.owner == 0) return;
    const vs_theme *th = vs_theme_cur();
    const float w = float(vs_text_w_r(p.message, VS_SMALL) + 10), h = float(vs_text_h(VS_SMALL) + 10);
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    float y = p.rect.y + p.rect.height + 2;
    if (y + h > sh) y = p.rect.y - h - 2;
    float x = std::min(p.rect.x, sw - w);
    x = std::max(x, 0.0f);
    const double age = vui_now_s() - p.shown_s;
    float alpha = 1;
    if (age > k_reject_fade_s) alpha = float(std::max(0.0, (k_reject_life_s - age) / (k_reject_life_s - k_reject_fade_s)));
    const unsigned char a = static_cast<unsigned char>(alpha * 255);
    const Rectangle box{x, y, w, h};
    vcr_DrawRectangleRec(box, vs_rgba(th->tooltip, a));
    vcr_DrawRectangleLinesEx(box, 1, vs_rgba(th->frame, a));
    vs_text_r(p.message, int(x) + 5, int(y) + 5, VS_SMALL, vs_rgba(th->popup_text, a));
}

}  // namespace

const float *vui_text_advances(int role) {
    const int r = role >= 0 && role < VS_ROLES ? role : VS_BODY;
    const float key = font_key(r);
    if (g_adv_key[r] != key) {
        char run[65];
        for (int k = 0; k < 95; k++) {
            std::memset(run, char(32 + k), 64);
            run[64] = 0;
            g_adv[r][k] = float(vs_text_w_r(run, r)) / 64.0f;
        }
        g_adv_key[r] = key;
    }
    return g_adv[r];
}

float vui_text_advance_in(const float *table, const char *ch, int len, int role) {
    if (!ch || len <= 0) return 0;
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    if (len == 1 && c >= 32 && c <= 126) return table[c - 32];
    char one[8];
    const int n = std::min(len, 7);
    std::memcpy(one, ch, size_t(n));
    one[n] = 0;
    return float(vs_text_w_r(one, role));
}

float vui_text_advance(const char *ch, int len, const int *role) {
    int r = role ? *role : VS_BODY;
    if (r < 0 || r >= VS_ROLES) r = VS_BODY;
    return vui_text_advance_in(vui_text_advances(r), ch, len, r);
}

float vui_text_prefix_w(const char *text, uint64_t n, int role) {
    return text ? widths(text, n, vui_text_advances(role), role) : 0;
}

void vui_reject_show_text(vui_widget_id owner, const char *message) {
    g_reject.owner = owner;
    g_reject.shown_s = vui_now_s();
    std::snprintf(g_reject.message, sizeof g_reject.message, "%s", message && message[0] ? message : "Not allowed here");
}

void vui_reject_show(vui_widget_id owner, const vchars_rule *filter) {
    vui_reject_show_text(owner, filter && filter->note && filter->note[0] ? filter->note : "Not allowed here");
}

void vui_reject_keep(vui_widget_id id, Rectangle r) {
    if (g_reject.owner == 0 || g_reject.owner != id) return;
    if (!vui_has_focus(id) || vui_now_s() - g_reject.shown_s >= k_reject_life_s) {
        g_reject.owner = 0;
        return;
    }
    g_reject.rect = r;
    vui_defer(draw_reject);
}

vui_widget_id vui_reject_owner() { return g_reject.owner; }
const char *vui_reject_message() { return g_reject.owner ? g_reject.message : ""; }

void vui_text_input_reset_cursor(vui_widget_id id, uint64_t off) {
    if (id == 0 || id != g_mem.id) return;
    g_mem.cursor = g_mem.anchor = off;
    g_mem.dragging = 0;
}

int vui_text_input(vui_widget_id id, Rectangle r, vui_text_edit *e, const char *placeholder) {
    if (!e || !e->text || e->size == 0) return 0;
    vui_register_focusable(id);
    vui_scroll_follow_focus(id, r);
    const vs_theme *th = vs_theme_cur();
    const int body = VS_BODY;
    // Number steppers at the right end.
    const bool number = vchars_is_number(e->filter) && !e->password;
    const float b = vs_metrics_finger() ? float(vs_metrics()->control_h) : float(vs_text_w_r("+", body) + 10);
    const bool steppers = number && r.width >= 3 * b + 40;
    Rectangle tr = r;
    if (steppers) tr.width -= 2 * b + 2;

    bool focus = vui_has_focus(id);
    if (focus && g_mem.id == id) {
        e->cursor = g_mem.cursor, e->anchor = g_mem.anchor, e->dragging = g_mem.dragging;
    }
    uint64_t len = text_len(e);
    e->cursor = std::min(e->cursor, len);
    e->anchor = std::min(e->anchor, len);
    float scroll = focus && g_mem.id == id ? g_mem.scroll : 0;
    bool changed = false;

    // What is shown: the text, or one "*" per byte of a password.
    char stars[k_shown_cap + 1];
    auto shown = [&]() -> const char * {
        if (!e->password) return e->text;
        const uint64_t n = std::min(text_len(e), k_shown_cap);
        std::memset(stars, '*', n);
        stars[n] = 0;
        return stars;
    };

    // Pointer.
    const Vector2 m = vin_pos();
    vui_widget_press_release(id, tr);
    if (vin_hover_ok() && vui_mouse_in_scroll(tr) && vin_pressed(0)) {
        vui_set_focus(id);
        focus = true;
        if (g_mem.id != id) scroll = 0;
        e->cursor = e->anchor = index_at(shown(), m.x - (tr.x + 4 - scroll));
        e->dragging = 1;
    } else if (e->dragging && vin_down(0)) {
        e->cursor = index_at(shown(), m.x - (tr.x + 4 - scroll));
    }
    if (e->dragging && !vin_down(0)) e->dragging = 0;

    // Keys; none on a frame whose press lands on another widget, which then takes them.
    if (focus && !vui_press_elsewhere(r)) {
        const bool shift = shift_held();
        const uint64_t s0 = std::min(e->cursor, e->anchor), s1 = std::max(e->cursor, e->anchor);
        if (ctrl_held()) {
            if (vin_key_pressed(KEY_A)) e->anchor = 0, e->cursor = text_len(e);
            if (vin_key_pressed(KEY_C) && !e->password) {
                if (s0 != s1) copy_out(e->text, s0, s1);
                else copy_out(e->text, 0, text_len(e));
            }
            if (vin_key_pressed(KEY_X) && !e->password && s0 != s1) {
                copy_out(e->text, s0, s1);
                delete_selection(e);
                changed = true;
            }
            if (vin_key_pressed(KEY_V)) {
                const char *clip = GetClipboardText();
                if (clip && clip[0]) {
                    if (vchars_active(e->filter)) {
                        filtered_insert(id, e, clip, true);
                    } else {
                        delete_selection(e);
                        for (const char *p = clip; *p; p++)
                            if (*p >= 32 && *p <= 126) insert_byte(e, *p);
                    }
                    changed = true;
                }
            }
        } else {
            for (int c = vin_char(); c != 0; c = vin_char()) {
                if (vchars_active(e->filter)) {
                    if (c <= 31 || c == 127) continue;
                    char u[5];
                    if (vchars_utf8(c, u) == 0) continue;
                    filtered_insert(id, e, u, false);
                } else {
                    if (c < 32 || c > 126) continue;
                    delete_selection(e);
                    insert_byte(e, char(c));
                }
                changed = true;
            }
        }
        if (vin_key_typed(KEY_BACKSPACE)) {
            if (!delete_selection(e) && e->cursor > 0) delete_range(e, e->cursor - 1, e->cursor);
            changed = true;
        }
        if (vin_key_typed(KEY_DELETE)) {
            if (!delete_selection(e)) delete_range(e, e->cursor, e->cursor + 1);
            changed = true;
        }
        len = text_len(e);
        const bool sel = e->cursor != e->anchor;
        if (vin_key_typed(KEY_LEFT)) {
            if (sel && !shift) e->cursor = std::min(e->cursor, e->anchor);
            else if (e->cursor > 0) e->cursor--;
            if (!shift) e->anchor = e->cursor;
        }
        if (vin_key_typed(KEY_RIGHT)) {
            if (sel && !shift) e->cursor = std::max(e->cursor, e->anchor);
            else if (e->cursor < len) e->cursor++;
            if (!shift) e->anchor = e->cursor;
        }
        if (vin_key_typed(KEY_HOME)) {
            e->cursor = 0;
            if (!shift) e->anchor = 0;
        }
        if (vin_key_typed(KEY_END)) {
            e->cursor = len;
            if (!shift) e->anchor = len;
        }
        if (steppers) {
            const bool up = vin_key_typed(KEY_UP), down = vin_key_typed(KEY_DOWN);
            if (up != down && step_number(e, (up ? 1 : -1) * (shift ? 10 : 1))) changed = true;
        }
    }

    // Step buttons: a step also focuses the field.
    if (steppers) {
        const Rectangle minus{r.x + r.width - 2 * b - 1, r.y, b, r.height}, plus{r.x + r.width - b, r.y, b, r.height};
        const bool dec = vui_button(id ^ vui_widget_id(0xE0000000u), minus, "-");
        const bool inc = vui_button(id ^ vui_widget_id(0xF0000000u), plus, "+");
        if ((dec || inc) && step_number(e, inc ? 1 : -1)) {
            changed = true;
            vui_set_focus(id);
            focus = true;
            e->dragging = 0;
        }
    }

    // Keep the caret in view.
    const char *txt = shown();
    len = std::strlen(txt);
    const float *tab = vui_text_advances(body);
    const float p = widths(txt, std::min(e->cursor, k_measure_cap), tab, body);
    if (focus) {
        const float v = std::max(8.0f, tr.width - 10);
        const float t = p + widths(txt + std::min(e->cursor, k_measure_cap),
                                   std::min(len, k_measure_cap) - std::min(e->cursor, k_measure_cap), tab, body);
        if (p - scroll > v) scroll = p - v;
        scroll = std::min(p, scroll);
        if (t - scroll < v) scroll = t - v;
        scroll = std::max(0.0f, scroll);
        g_mem = field_memory{id, e->cursor, e->anchor, e->dragging, scroll};
    }

    // Drawing: the whole characters inside the field's inner box, so nothing needs clipping.
    vs_draw_field_bevel(tr);
    const float in0 = tr.x + 2, in1 = tr.x + tr.width - 2;
    const float x0 = tr.x + 4 - scroll;
    const int ty = int(tr.y + (tr.height - float(vs_text_h(body))) / 2);
    uint64_t va = 0, vb;
    float xa = 0;
    while (txt[va] && x0 + xa < in0) {
        const int k = char_at(txt, va);
        xa += char_w(tab, txt + va, k, body);
        va += uint64_t(k);
    }
    float xb = xa;
    for (vb = va; txt[vb] && vb - va < k_measure_cap;) {
        const int k = char_at(txt, vb);
        const float w = char_w(tab, txt + vb, k, body);
        if (x0 + xb + w > in1) break;
        xb += w;
        vb += uint64_t(k);
    }
    char part[k_measure_cap + 8];
    auto draw_part = [&](uint64_t from, uint64_t to, float x, Color c) {
        from = std::max(from, va), to = std::min(to, vb);
        if (from >= to) return;
        std::memcpy(part, txt + from, size_t(to - from));
        part[to - from] = 0;
        vs_text_r(part, int(x), ty, body, c);
    };
    if (!txt[0] && !focus && placeholder) {
        vs_text_fitted(placeholder, int(x0), ty, int(in1 - x0), body, vs_rgb(th->text_hint));
    } else {
        draw_part(va, vb, x0 + xa, vs_rgb(th->text));
    }
    if (focus) {
        const uint64_t s0 = std::min(std::min(e->cursor, e->anchor), len), s1 = std::min(std::max(e->cursor, e->anchor), len);
        if (s0 != s1) {
            const float xs = std::max(in0, x0 + widths(txt, std::min(s0, k_measure_cap), tab, body));
            const float xe = std::min(in1, x0 + widths(txt, std::min(s1, k_measure_cap), tab, body));
            if (xe > xs) vcr_DrawRectangleRec(Rectangle{xs, tr.y + 2, xe - xs, tr.height - 4}, vs_rgb(th->select));
            const uint64_t from = std::max(s0, va);
            draw_part(from, s1, x0 + widths(txt, std::min(from, k_measure_cap), tab, body), vs_rgb(th->select_text));
        } else if (int(vui_caret_clock() * 2) % 2 == 0 && x0 + p >= in0 && x0 + p <= in1) {
            vcr_DrawRectangleRec(Rectangle{x0 + p, tr.y + 3, 1, tr.height - 6}, vs_rgb(th->text));
        }
    }
    if (vin_is_touch()) vui_press_wash(id, tr);
    vui_reject_keep(id, r);
    return changed ? 1 : 0;
}
