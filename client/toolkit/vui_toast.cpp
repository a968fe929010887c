/*
 * Keeps a fixed array of toasts, the latest added in the last slot, and draws them as a stack at
 * the right of the screen. A push asks the policy, if one is set, whether to show the toast, hand
 * it to the sink or both, and a shown one shifts the array to make room. vui_toast_frame expires,
 * places and draws the toasts; hits, clicks and swipes use the rectangles it left. A click stores
 * the toast's nav and uid until the take functions collect them. Controls to keep clear must be
 * registered again before each vui_toast_frame, which empties their list.
 */
#include "client/toolkit/vui_toast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_time.h"
#include "common/text.h"

namespace {

vui_toast g_toasts[VUI_TOASTS];
vui_toast_policy g_policy = nullptr;
void *g_policy_ctx = nullptr;
vui_toast_sink g_sink = nullptr;
void *g_sink_ctx = nullptr;
// Below 0 the life follows the text length, 0 keeps toasts until dismissed, and above 0 it is in
// seconds, raised to at least 1.
double g_life_s = -1.0;
// Below 0 the stack grows upwards from above the taskbar; from 0 on, this is the y it grows
// downwards from.
float g_top_y = -1;
bool g_suppressed = false;
char g_nav[VUI_TOAST_NAV];
bool g_nav_set = false;
void *g_clicked_uid = nullptr;
struct keep_clear {
    Rectangle r;
    uint64_t layer;
};
keep_clear g_clear[VUI_TOAST_CLEAR];
int g_clear_n = 0;

constexpr float k_swipe_away = 72;
const char *const k_marker = "\xC2\xBB";  // »

// Cuts by bytes and always ends the copy; a null src gives an empty string. cap must be at least
// 1, or cap - 1 wraps round.
void copy_cut(char *dst, size_t cap, const char *src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The policy's life wins unless it is negative, then the global setting, then the text length in
// bytes. A stored text of 100 bytes gets 3 + 0.045 * 60 = 5.7 s.
double life_for(const char *text, double policy_life) {
    if (policy_life > 0) return policy_life;
    if (policy_life == 0) return VUI_TOAST_FOREVER;
    if (g_life_s == 0) return VUI_TOAST_FOREVER;
    if (g_life_s > 0) return std::max(1.0, g_life_s);
    const size_t len = text ? std::min<size_t>(std::strlen(text), VUI_TOAST_TEXT - 1) : 0;
    if (len <= 40) return 3.0;
    return std::min(8.0, 3.0 + 0.045 * double(len - 40));
}

// Drops slot 0 even when other slots are inactive, and moves every remaining toast down one slot,
// so slot numbers and pointers taken earlier then mean another toast. The new one cannot be hit
// until vui_toast_frame has placed it.
vui_toast *show(int level, const char *text, const char *nav, double life, void *uid) {
    std::memmove(&g_toasts[0], &g_toasts[1], sizeof(vui_toast) * (VUI_TOASTS - 1));
    vui_toast *t = &g_toasts[VUI_TOASTS - 1];
    *t = vui_toast{};
    t->level = level;
    // A long text is cut between characters, never inside one (a broken glyph at its end).
    text_copy(t->text, sizeof t->text, text, SIZE_MAX, TEXT_CUT_UTF8);
    copy_cut(t->nav, sizeof t->nav, nav);
    t->born = vui_now_s();
    t->life = life;
    t->active = true;
    t->uid = uid;
    return t;
}

// Without a policy the toast is shown, and a routable one also goes to the sink. With a policy its
// flags decide, but a toast that is not routable never reaches the sink. The handle returned by
// the sink replaces uid; the callers pass routable only with a null uid, so no caller's handle is
// lost.
void spawn(int kind, int level, const char *text, const char *nav, void *uid, bool routable) {
    if (!text) text = "";
    if (!nav) nav = "";
    double life = -1.0;
    bool shown = true, sunk = routable;
    if (g_policy) {
        const int f = g_policy(g_policy_ctx, kind, level, text, nav, &life);
        if (routable && (f & VUI_TOAST_SINK)) {
            shown = (f & VUI_TOAST_SHOW) != 0;
            sunk = true;
        } else {
            shown = (f & VUI_TOAST_SHOW) != 0;
            sunk = false;
        }
    }
    void *handle = uid;
    if (sunk) handle = g_sink ? g_sink(g_sink_ctx, level, text, nav, 0) : nullptr;
    if (shown) show(level, text, nav, life_for(text, life), handle);
}

bool live(const vui_toast &t, double now) { return t.active && now - t.born <= t.life; }

// Leaves out toasts in their last half second, so a fading toast no longer takes the pointer.
// Rectangles are those of the last vui_toast_frame.
vui_toast *toast_at(Vector2 p) {
    const double now = vui_now_s();
    for (int i = VUI_TOASTS - 1; i >= 0; i--) {
        vui_toast &t = g_toasts[i];
        if (!t.active || !t.placed || now - t.born >= t.life - 0.5) continue;
        const Rectangle r = t.rect;
        if (p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) return &t;
    }
    return nullptr;
}

Color level_rgb(int level) {
    switch (level) {
    case 1: return Color{64, 160, 64, 255};
    case 2: return Color{208, 160, 32, 255};
    case 3: return Color{192, 48, 48, 255};
    default: return Color{48, 112, 192, 255};
    }
}

// Whether the control shows in this frame: some of it is not under another window.
bool clear_shows(const keep_clear &c) {
    const Rectangle r = c.r;
    const float in = 2;
    // Samples the centre and four points 2 pixels inside the corners, so a control visible only
    // between these points counts as hidden.
    const Vector2 at[] = {{r.x + r.width / 2, r.y + r.height / 2},
                          {r.x + in, r.y + in},
                          {r.x + r.width - in, r.y + in},
                          {r.x + in, r.y + r.height - in},
                          {r.x + r.width - in, r.y + r.height - in}};
    for (const Vector2 &p : at)
        if (vui_layer_shows_at(c.layer, p)) return true;
    return false;
}

// A toast's top moved past the shown controls it would lie over: up, or down when stacked from
// a top edge; its first place when that would leave the screen.
float clear_place(const bool *shown, float x, float w, float y, float h, bool down, float sh) {
    const float first = y;
    // Moving past one control can land on another, so the list is tried again. Moves go one way
    // only, so a control once passed is not met again and g_clear_n + 1 passes are enough. Going
    // up, a toast 36 high at y 480 that meets a control at y 500 moves to 500 - 36 - 6 = 458.
    for (int pass = 0; pass <= g_clear_n; pass++) {
        bool moved = false;
        for (int i = 0; i < g_clear_n; i++) {
            const Rectangle c = g_clear[i].r;
            if (!shown[i] || !CheckCollisionRecs(Rectangle{x, y, w, h}, c)) continue;
            y = down ? c.y + c.height + 6 : c.y - h - 6;
            moved = true;
        }
        if (!moved) break;
    }
    return y < 0 || y + h > sh ? first : y;
}

unsigned char alpha_of(float a) { return (unsigned char)std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f); }

}  // namespace

void vui_toast_push(int level, const char *text) { spawn(-1, level, text, "", nullptr, true); }
void vui_toast_push_nav(int level, const char *text, const char *nav) { spawn(-1, level, text, nav, nullptr, true); }
void vui_toast_push_uid(int level, const char *text, const char *nav, void *uid) {
    spawn(-1, level, text, nav, uid, false);
}
void vui_toast_push_kind(int kind, int level, const char *text, const char *nav, void *uid) {
    spawn(kind, level, text, nav, uid, uid == nullptr);
}

// The key is stored as the toast's nav and doubles as its identity: a live toast with the same key
// is rewritten in its slot. Returns true when a toast was updated or added, false when the policy
// hides it or when nothing matched and create is false.
bool vui_toast_upsert_kind(int kind, int level, const char *text, const char *key, bool create) {
    if (!text) text = "";
    if (!key) key = "";
    int flags = VUI_TOAST_SHOW | VUI_TOAST_SINK;
    double life = -1.0;
    if (g_policy) {
        flags = g_policy(g_policy_ctx, kind, level, text, key, &life);
        if (!(flags & VUI_TOAST_SHOW)) {
            // A hidden toast reaches the sink only with create set, so plain updates to it add no
            // calls.
            if ((flags & VUI_TOAST_SINK) && g_sink && create) g_sink(g_sink_ctx, level, text, key, 1);
            return false;
        }
    }
    const bool sink = (flags & VUI_TOAST_SINK) && g_sink;
    const double now = vui_now_s();
    if (key[0]) {
        // Searches from the latest slot. Restarting born also brings a toast that is already
        // fading back to full strength. An empty key skips the search and so never matches toasts
        // without a nav.
        for (int i = VUI_TOASTS - 1; i >= 0; i--) {
            vui_toast &t = g_toasts[i];
            if (!live(t, now) || std::strcmp(t.nav, key) != 0) continue;
            t.level = level;
            copy_cut(t.text, sizeof t.text, text);
            t.born = now;
            t.life = life_for(text, life);
            if (sink) t.uid = g_sink(g_sink_ctx, level, text, key, 1);
            return true;
        }
    }
    if (!create) return false;
    void *uid = sink ? g_sink(g_sink_ctx, level, text, key, 1) : nullptr;
    show(level, text, key, life_for(text, life), uid);
    return true;
}

bool vui_toast_upsert_nav(int level, const char *text, const char *key, bool create) {
    return vui_toast_upsert_kind(-1, level, text, key, create);
}

void vui_toast_dismiss_uid(void *uid) {
    // Toasts without a handle hold a null uid, so a null argument would otherwise dismiss all of
    // them.
    if (!uid) return;
    for (vui_toast &t : g_toasts)
        if (t.active && t.uid == uid) t.active = false;
}

void vui_toast_dismiss_all() {
    for (vui_toast &t : g_toasts) t.active = false;
}

bool vui_toast_hit(Vector2 p) { return !g_suppressed && toast_at(p) != nullptr; }

// Dismisses the toast whether or not it has a nav. Returns its slot, or -1 when nothing was hit. A
// second click before the take functions run replaces the stored nav or uid.
int vui_toast_click(Vector2 p) {
    if (g_suppressed) return -1;
    vui_toast *t = toast_at(p);
    if (!t) return -1;
    if (t->nav[0]) {
        std::memcpy(g_nav, t->nav, sizeof g_nav);
        g_nav_set = true;
    }
    if (t->uid) g_clicked_uid = t->uid;
    t->active = false;
    return int(t - g_toasts);
}

// Adds dx to the toast's offset; at 72 pixels either way the toast goes and its uid is stored as
// for a click, but its nav is not. True means the movement was used by a toast.
bool vui_toast_swipe(Vector2 p, float dx) {
    if (g_suppressed) return false;
    vui_toast *t = toast_at(p);
    if (!t) return false;
    t->swipe += dx;
    t->swiping = true;
    if (std::fabs(t->swipe) >= k_swipe_away) {
        t->active = false;
        if (t->uid) g_clicked_uid = t->uid;
    }
    return true;
}

// Gives each stored nav once. The pointer is to a shared buffer that the next click on a toast
// with a nav overwrites.
const char *vui_toast_take_nav() {
    if (!g_nav_set) return nullptr;
    g_nav_set = false;
    return g_nav;
}

void *vui_toast_take_clicked() {
    void *u = g_clicked_uid;
    g_clicked_uid = nullptr;
    return u;
}

void vui_toast_life_set(double seconds) { g_life_s = seconds; }
void vui_toast_top_set(float y) { g_top_y = y; }
// Toasts can still be pushed while suppressed, and their lives run on unseen.
void vui_toast_suppress(bool on) { g_suppressed = on; }
// Stores the layer current at the time of the call, so call it while the control's own layer is
// current. Empty rectangles, and controls beyond VUI_TOAST_CLEAR, are ignored.
void vui_toast_keep_clear(Rectangle r) {
    if (g_clear_n < VUI_TOAST_CLEAR && r.width > 0 && r.height > 0) g_clear[g_clear_n++] = {r, vui_layer_current_key()};
}
void vui_toast_policy_set(vui_toast_policy fn, void *ctx) { g_policy = fn, g_policy_ctx = ctx; }
void vui_toast_sink_set(vui_toast_sink fn, void *ctx) { g_sink = fn, g_sink_ctx = ctx; }

const vui_toast *vui_toast_slot(int i) { return i >= 0 && i < VUI_TOASTS ? &g_toasts[i] : nullptr; }

// True while some toast is displaced by a swipe or in its closing fade, so its picture changes
// from frame to frame.
bool vui_toast_moving() {
    const double now = vui_now_s();
    for (const vui_toast &t : g_toasts)
        if (t.active && (t.swipe != 0 || (t.life < VUI_TOAST_FOREVER && now - t.born >= t.life - 0.5))) return true;
    return false;
}

// Seconds until the earliest fade starts: 0 when one is already fading, -1 when no active toast
// has a limited life.
double vui_toast_next_s() {
    const double now = vui_now_s();
    double next = -1;
    for (const vui_toast &t : g_toasts) {
        if (!t.active || t.life >= VUI_TOAST_FOREVER) continue;
        const double in = std::max(0.0, t.born + t.life - 0.5 - now);
        if (next < 0 || in < next) next = in;
    }
    return next;
}

bool vui_toast_timed() {
    for (const vui_toast &t : g_toasts)
        if (t.active && t.life < VUI_TOAST_FOREVER) return true;
    return false;
}

void vui_toast_reset() {
    for (vui_toast &t : g_toasts) t = vui_toast{};
    g_policy = nullptr, g_policy_ctx = nullptr;
    g_sink = nullptr, g_sink_ctx = nullptr;
    g_life_s = -1.0;
    g_top_y = -1;
    g_suppressed = false;
    g_nav_set = false;
    g_clicked_uid = nullptr;
    g_clear_n = 0;
}

void vui_toast_frame() {
    const double now = vui_now_s();
    if (g_suppressed) {
        for (vui_toast &t : g_toasts) {
            // Clearing placed keeps old rectangles from being hit once suppression ends, until a
            // frame has drawn the toasts again.
            t.placed = false;
            if (t.active && now - t.born > t.life) t.active = false;
        }
        g_clear_n = 0;
        return;
    }
    // Which controls show is asked of the layers only once a toast stands this frame.
    bool shown[VUI_TOAST_CLEAR];
    bool shown_known = false;
    const vs_theme *th = vs_theme_cur();
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    const bool top = g_top_y >= 0;
    // Up to 315 pixels a 300 wide toast cannot keep 8 pixels free on both sides, so a top stack
    // shrinks instead: a 300 wide screen gives 284.
    const float w = sw <= 315 && top ? sw - 16 : 300;
    const float x0 = sw - w - 8;
    // The edge where the next toast goes: its top in a top stack, its bottom otherwise. The loop
    // runs from the last slot down, so the latest toast lies nearest that edge.
    float cursor = top ? g_top_y : sh - vui_taskbar_h() - 8;
    const int marker_w = vs_text_w_r(k_marker, VS_BODY);
    const Vector2 m = vin_pos();
    for (int i = VUI_TOASTS - 1; i >= 0; i--) {
        vui_toast &t = g_toasts[i];
        t.placed = false;
        if (!t.active) continue;
        const double age = now - t.born;
        if (age > t.life) {
            t.active = false;
            continue;
        }
        float fade = 1;
        // Falls from 1 to 0 over the last half second: 0.25 s before the end it is 0.5.
        if (age > t.life - 0.5) fade = float(std::clamp(1.0 - 2.0 * (age - (t.life - 0.5)), 0.0, 1.0));
        const bool has_nav = t.nav[0] != 0;
        const int text_w = int(w) - 24 - (has_nav ? marker_w + 8 : 0);
        const float h = float(std::max(36, vs_text_wrapped_h(t.text, text_w, VS_BODY) + 16));
        if (!shown_known) {
            for (int k = 0; k < g_clear_n; k++) shown[k] = clear_shows(g_clear[k]);
            shown_known = true;
        }
        const float y = clear_place(shown, x0, w, top ? cursor : cursor - h, h, top, sh);
        cursor = top ? y + h + 6 : y - 6;
        // A swipe since the last frame holds the offset; without one it springs back by 0.6 a
        // frame, 50 to 30 to 18, and snaps to 0 below half a pixel.
        if (t.swiping) {
            t.swiping = false;
        } else {
            t.swipe *= 0.6f;
            if (std::fabs(t.swipe) < 0.5f) t.swipe = 0;
        }
        float swipe_k = 1;
        if (t.swipe != 0) swipe_k = std::max(0.3f, 1 - 0.7f * std::fabs(t.swipe) / k_swipe_away);
        const float x = x0 + t.swipe;
        t.rect = Rectangle{x, y, w, h};
        t.placed = true;
        // Uses the same time limit as toast_at, so the layers are given the rectangle only while
        // the toast can be hit.
        if (age < t.life - 0.5) vui_layer_rect(t.rect);
        const bool hover = has_nav && m.x >= x && m.x < x + w && m.y >= y && m.y < y + h;
        const float a = fade * swipe_k;
        const Color lv = level_rgb(t.level);
        vcr_DrawRectangleRec(Rectangle{x + 2, y + 2, w, h}, Color{0, 0, 0, alpha_of(80.0f / 255.0f * fade)});
        vcr_DrawRectangleRec(t.rect, vs_rgba(th->toast, alpha_of(a)));
        vcr_DrawRectangleRec(Rectangle{x, y, 4, h}, Color{lv.r, lv.g, lv.b, alpha_of(fade)});
        if (hover)
            vcr_DrawRectangleLinesEx(t.rect, 2, Color{lv.r, lv.g, lv.b, alpha_of(a)});
        else
            vcr_DrawRectangleLinesEx(t.rect, 1, vs_rgba(th->toast_frame, alpha_of(a)));
        const Color ink = vs_rgba(th->popup_text, alpha_of(a));
        if (has_nav)
            vs_text_r(k_marker, int(x + w) - 8 - marker_w, int(y + (h - float(vs_line_h(VS_BODY))) / 2), VS_BODY, ink);
        vs_text_wrapped_r(t.text, int(x) + 12, int(y) + 8, text_w, VS_BODY, ink);
    }
    // Emptied even when no toast stood, so that controls gone by the next frame do not push toasts
    // aside.
    g_clear_n = 0;
}
