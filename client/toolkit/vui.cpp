/*
 * Runs the widget frame between vui_begin_frame, which moves the finished layer tree and popup
 * fences into the previous slots and starts new ones, and vui_end_frame, which closes the layers,
 * draws toasts and popups and settles the focus. Widget calls in between test the pointer against
 * last frame's fences and set the hot and active ids. Widgets must register for focus between the
 * two calls, because the ring is emptied at the start and walked at the end. The number of modals
 * one frame leaves open decides whether the next one blocks input.
 */
#include "client/toolkit/vui.h"

#include <cstdio>
#include <cstring>

#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vl_tree.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_toast.h"

namespace {

// Only the addresses are used, as the names of two drawing runs in vui_end_frame, so these must
// stay two separate objects.
const char k_toasts_run = 0, k_popups_run = 0;


// An id of 0 means none. hot_id and over_widget last one frame, while active_id lives from the
// press to the end of the frame with the release.
struct vui_state {
    vui_widget_id focus_id, hot_id, active_id;
    bool over_widget;
    double caret_clock;
    vui_widget_id ring[VUI_RING_MAX];
    int ring_n;
    int32_t tabbed_frame;  // the frame that first draws the widget Tab moved the focus to
};

// The first n entries of the three arrays belong together by index.
struct vui_blocks {
    Rectangle rect[VUI_BLOCKS_MAX], anchor[VUI_BLOCKS_MAX];
    bool has_anchor[VUI_BLOCKS_MAX];
    int n;
};

// blocking is fixed as the frame begins, from the previous open_n. fresh marks a frame in which a
// modal opened while none was blocking.
struct vui_modal_state {
    bool seen, blocking, fresh;
    int open_n;  // modals shown this frame and not closed in it
    float top_edge, bottom_edge;
};

vui_state g_vui{};
vui_blocks g_block{}, g_block_prev{};
vui_modal_state g_modal{};
int32_t g_frame_no = 0;
bool g_more = false;
bool g_one_more = false;
bool g_keys_skipped = false;
bool g_menu_open = false;
char g_drop_path[VUI_DROP_MAX][VUI_DROP_PATH];
int g_drop_count = 0;
bool g_drop_consumed = false;
int64_t g_last_frame_ms = -1;
bool g_scroll_clip_on = false;
Rectangle g_scroll_clip{};

// g_lt is the tree being built, or the finished one between frames; g_lt_prev is the frame before
// it.
vl_tree g_lt{}, g_lt_prev{};
int g_root_layer = -1;
bool g_in_frame = false;
int g_deferred_n = 0;
bool g_input_blocked = false;
bool g_gate_saved[17];
int g_gate_sp = 0;
constexpr uint32_t k_kind_root = 1, k_kind_toasts = 17;

// Each deferred draw runs with the input gate open; the caller's value comes back after it.
void child_hook(void *, int, int begin) {
    if (begin) {
        // The depth goes on counting past the saved slots so that begins and ends still pair up.
        if (g_gate_sp < 17) g_gate_saved[g_gate_sp] = g_input_blocked;
        g_gate_sp++;
        g_input_blocked = false;
    } else if (g_gate_sp > 0) {
        g_gate_sp--;
        if (g_gate_sp < 17) g_input_blocked = g_gate_saved[g_gate_sp];
    }
}
// The selection menu shows right after the layer it was opened in.
void closing_hook(void *, int node) {
    if (node >= 0 && node < g_lt.n) vui_selmenu_layer_end(g_lt.node[node].key);
}
const vl_hooks k_hooks = {closing_hook, child_hook, nullptr};

// Hit-tests read last frame's tree while a frame is built, else the current one.
const vl_tree *query_tree() { return g_in_frame ? &g_lt_prev : &g_lt; }

// The right and bottom edges are outside, so two boxes that share an edge never both take a point.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// The outermost layer below the root that holds node: the window (or the desktop's own overlay)
// it was drawn in.
int outermost_of(const vl_tree *t, int node) {
    while (node > 0 && t->node[node].parent > 0) node = t->node[node].parent;
    return node;
}

}  // namespace

void vui_init() {
    g_vui = vui_state{};
    // A negative time means no earlier frame, so the first one adds nothing to the caret clock.
    g_last_frame_ms = -1;
    vl_reset(&g_lt);
    vl_reset(&g_lt_prev);
    g_root_layer = -1;
    g_in_frame = false;
    g_input_blocked = false;
    g_gate_sp = 0;
    g_block = g_block_prev = vui_blocks{};
    g_modal = vui_modal_state{};
    g_more = false;
    g_drop_count = 0;
}

float vui_taskbar_h() {
    float h = float(vs_chrome_min(vs_line_h(VS_BODY) + 14, 48));
    if (vs_taskbar_status()) h += float(vs_line_h(VS_BODY) + 6);
    return h;
}

bool vui_begin_frame() {
    g_frame_no++;
    g_more = false;
    g_keys_skipped = false;
    g_vui.over_widget = false;
    g_vui.hot_id = 0;
    g_scroll_clip_on = false;
    // Frame time on the client's clock, which tests step.
    const int64_t now_ms = vui_now_ms();
    // A clock that stands still or runs backwards adds nothing; going from 1000 to 1016 ms adds
    // 0.016 s.
    if (g_last_frame_ms >= 0 && now_ms > g_last_frame_ms) g_vui.caret_clock += double(now_ms - g_last_frame_ms) / 1000.0;
    g_last_frame_ms = now_ms;
    g_vui.ring_n = 0;
    g_drop_consumed = false;
    g_drop_count = 0;
    if (IsFileDropped()) {
        FilePathList l = LoadDroppedFiles();
        // The paths are copied because the list is released right below. A longer path is cut to
        // fit its slot, and files beyond VUI_DROP_MAX are left out.
        for (unsigned i = 0; i < l.count && g_drop_count < VUI_DROP_MAX; i++)
            std::snprintf(g_drop_path[g_drop_count++], VUI_DROP_PATH, "%s", l.paths[i]);
        UnloadDroppedFiles(l);
    }
    // Copy first, then clear: a fence published in one frame limits the pointer in the next, so an
    // open popup has to publish again every frame.
    g_block_prev = g_block;
    g_block.n = 0;
    g_lt_prev = g_lt;
    vl_reset(&g_lt);
    g_in_frame = true;
    g_deferred_n = 0;
    g_input_blocked = false;
    g_gate_sp = 0;
    // outermost_of takes index 0 for the root, so this must be the first layer opened after the
    // reset.
    g_root_layer = vl_begin(&g_lt, vl_key(k_kind_root, 0), 0);
    // The band goes back to its defaults here, so other edges have to be set again after each
    // frame's begin.
    g_modal.top_edge = 0;
    g_modal.bottom_edge = vui_taskbar_h();
    // Must be read before open_n is zeroed below. A dialog keeps blocking only by calling
    // vui_modal_begin in each frame it shows.
    g_modal.blocking = g_modal.open_n > 0;
    g_modal.seen = false;
    g_modal.open_n = 0;
    g_modal.fresh = false;
    g_menu_open = false;
    vui_popups_frame_begin();
    return g_modal.blocking;
}

void vui_end_frame() {
    vin_text_focus(false);
    if (g_root_layer >= 0) vl_close(&g_lt, g_root_layer, &k_hooks);
    g_root_layer = -1;
    // The toasts' layer covers them, except over a modal shown this frame. Toasts, then the
    // deferred popups and the tooltip, are runs of their own for drawing in parts.
    rlPartsRun(reinterpret_cast<uintptr_t>(&k_toasts_run));
    const int toasts = vl_begin(&g_lt, vl_key(k_kind_toasts, 0), g_modal.seen ? VL_POPUP : VL_POPUP | VL_COVERS);
    vui_toast_frame();
    if (toasts >= 0) vl_close(&g_lt, toasts, &k_hooks);
    rlPartsRun(reinterpret_cast<uintptr_t>(&k_popups_run));
    vui_popups_frame_end();
    // Cleared only after toasts and popups have drawn, so the layer queries they make still read
    // last frame's tree.
    g_in_frame = false;
    // The pressed widget is let go only now, so a widget drawn late in the release frame still
    // finds its own id and can report the click.
    if (vin_released(0)) g_vui.active_id = 0;
    // Whether a press hit empty space is known only once all widgets have run.
    if (vin_pressed(0) && !g_vui.over_widget) g_vui.focus_id = 0;
    // Skips Tab and Escape alone; the press and release handling above has already been done.
    if (g_keys_skipped) return;
    const int n = g_vui.ring_n;
    if (vin_key_pressed(KEY_TAB) && n > 0 && !IsKeyDown(KEY_LEFT_CONTROL) && !IsKeyDown(KEY_RIGHT_CONTROL)) {
        const int step = IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT) ? -1 : 1;
        int at = -1;
        for (int i = 0; i < n; i++)
            if (g_vui.ring[i] == g_vui.focus_id) at = i;
        // Adding n keeps the index from going negative: with 3 widgets, Shift+Tab from 0 gives (0
        // - 1 + 3) % 3 = 2. When the focus is not in the ring, Tab starts at the first widget and
        // Shift+Tab at the last.
        const int next = at >= 0 ? (at + step + n) % n : (step > 0 ? 0 : n - 1);
        g_vui.caret_clock = 0;
        g_vui.focus_id = g_vui.ring[next];
        // The widgets of this frame have already drawn, so the newly focused one can react in the
        // next at the earliest.
        g_vui.tabbed_frame = g_frame_no + 1;
    }
    if (vin_key_pressed(KEY_ESCAPE)) g_vui.focus_id = 0;
}

int32_t vui_frame_no() { return g_frame_no; }
void vui_request_frame() { g_more = true; }
void vui_request_one_frame() { g_one_more = true; }
bool vui_take_one_frame() {
    const bool asked = g_one_more;
    g_one_more = false;
    return asked;
}
void vui_frame_keys_skip() { g_keys_skipped = true; }
bool vui_anim_active() { return g_more || g_deferred_n > 0 || vui_toast_moving(); }

void vui_set_focus(vui_widget_id id) { g_vui.focus_id = id; }
vui_widget_id vui_focus() { return g_vui.focus_id; }
// Without the test for 0, a widget with no id would seem focused whenever nothing is.
bool vui_has_focus(vui_widget_id id) { return id != 0 && id == g_vui.focus_id; }
bool vui_focus_tabbed(vui_widget_id id) { return vui_has_focus(id) && g_vui.tabbed_frame == g_frame_no; }
// The order of the calls is the Tab order. Once the ring is full, further ids are left out and Tab
// does not reach them.
void vui_register_focusable(vui_widget_id id) {
    if (id != 0 && g_vui.ring_n < VUI_RING_MAX) g_vui.ring[g_vui.ring_n++] = id;
}
vui_widget_id vui_active() { return g_vui.active_id; }
vui_widget_id vui_hot() { return g_vui.hot_id; }
double vui_caret_clock() { return g_vui.caret_clock; }

bool vui_press_elsewhere(Rectangle r) { return vin_pressed(0) && !inside(r, vin_pos()); }

// Every test must pass in turn: the layers, the open scroll area, the input gate, the popup fences
// and last the rectangle itself.
bool vui_mouse_in_scroll(Rectangle r) {
    const Vector2 p = vin_pos();
    if (!vl_allows(&g_lt_prev, &g_lt, p.x, p.y)) return false;
    // Inside an open scroll area only what shows in it answers: content scrolled out takes no input.
    if (g_scroll_clip_on && !inside(g_scroll_clip, p)) return false;
    const int cur = vl_current(&g_lt);
    // The gate stops only layers at z 0, or drawing outside any layer; raised layers still get the
    // pointer.
    if ((cur < 0 || g_lt.node[cur].z == 0) && g_input_blocked) return false;
    // One matching fence is enough, so several popups can be open together. The anchor counts as
    // inside, which leaves the widget a popup hangs from usable.
    if (g_block_prev.n > 0) {
        bool in_block = false;
        for (int i = 0; i < g_block_prev.n && !in_block; i++)
            in_block = inside(g_block_prev.rect[i], p) || (g_block_prev.has_anchor[i] && inside(g_block_prev.anchor[i], p));
        if (!in_block) return false;
    }
    return inside(r, p);
}

void vui_scroll_clip(const Rectangle *visible) {
    g_scroll_clip_on = visible != nullptr;
    if (visible) g_scroll_clip = *visible;
}

bool vui_mouse_in(Rectangle r) { return vin_hover_ok() && vui_mouse_in_scroll(r); }

// A press makes the widget active, and a later release over the same widget is the click. If press
// and release arrive in one frame, the inner return reports the click at once. The last return
// does not ask for hovering to be allowed, only for the pointer to be inside.
bool vui_widget_press_release(vui_widget_id id, Rectangle r) {
    if (vin_hover_ok() && vui_mouse_in_scroll(r)) {
        g_vui.hot_id = id;
        g_vui.over_widget = true;
        // In a modal's first frame a press arms nothing, so the click that opened a dialog cannot
        // also press a button in it.
        if (vin_pressed(0) && !g_modal.fresh) {
            g_vui.active_id = id;
            return vin_released(0);
        }
    }
    return g_vui.active_id == id && id != 0 && vui_mouse_in_scroll(r) && vin_released(0);
}

void vui_hover_claim(vui_widget_id id) {
    g_vui.hot_id = id;
    g_vui.over_widget = true;
}

bool vui_pressing(vui_widget_id id, Rectangle r) {
    // For a finger only the position counts; neither the id nor the active widget is looked at.
    if (vin_finger_pressing()) return vui_mouse_in_scroll(r);
    return id != 0 && id == g_vui.active_id && vin_down(0) && vin_hover_ok() && vui_mouse_in(r);
}

void vui_press_wash(vui_widget_id id, Rectangle r) {
    if (vui_pressing(id, r)) vs_draw_press_wash(r);
}

vui_tile_state vui_tile(vui_widget_id id, Rectangle r, bool enabled) {
    vui_tile_state t{false, false, false};
    if (!enabled) return t;
    t.hovered = vin_hover_ok() && vui_mouse_in_scroll(r);
    // Runs before vui_pressing because it sets the active id, so a mouse press can show as held in
    // the same frame.
    t.clicked = vui_widget_press_release(id, r);
    t.held = vui_pressing(id, r);
    if (t.held) vs_draw_press_wash(r);
    return t;
}

void vui_popup_block_publish(Rectangle r, const Rectangle *anchor) {
    if (g_block.n >= VUI_BLOCKS_MAX) return;
    const int i = g_block.n++;
    g_block.rect[i] = r;
    g_block.anchor[i] = anchor ? *anchor : Rectangle{0, 0, 0, 0};
    g_block.has_anchor[i] = anchor != nullptr;
}

// The rectangle must equal the published one exactly. The last entry fills the gap, which is fine
// because the order of fences has no meaning. Fences already carried over from last frame stay in
// force until this one ends.
void vui_popup_block_withdraw(Rectangle r) {
    for (int i = 0; i < g_block.n; i++) {
        const Rectangle &b = g_block.rect[i];
        if (b.x != r.x || b.y != r.y || b.width != r.width || b.height != r.height) continue;
        g_block.n--;
        g_block.rect[i] = g_block.rect[g_block.n];
        g_block.anchor[i] = g_block.anchor[g_block.n];
        g_block.has_anchor[i] = g_block.has_anchor[g_block.n];
        return;
    }
}

bool vui_popup_open() { return g_block_prev.n > 0; }

void vui_menu_open_set(bool open) { g_menu_open = open; }
bool vui_menu_has_keys() { return g_menu_open || vui_popup_open() || g_modal.blocking || g_modal.open_n > 0; }

void vui_modal_begin() {
    // A second dialog opened over one that already blocks does not count as fresh, so presses
    // still arm widgets in that frame.
    if (!g_modal.blocking) g_modal.fresh = true;
    g_modal.seen = true;
    g_modal.open_n++;
}

void vui_modal_closed(int node) {
    if (g_modal.open_n > 0) g_modal.open_n--;
    if (node < 0 || node >= g_lt.n) return;
    // The node and every layer opened inside it (those come after it).
    for (int i = node; i < g_lt.n; i++) {
        // Climbs the parents until it reaches node or passes below it. With node 3, a layer whose
        // parents run 5, 4, 3 is marked dead, while one hanging directly from 0 is kept.
        int p = i;
        while (p > node) p = g_lt.node[p].parent;
        if (p == node) g_lt.node[i].dead = 1;
    }
}
// Between frames (the desktop's input pass) the frame just drawn decides, as for the layer tree:
// a dialog drawn for the first time blocks the very next frame's input.
bool vui_modal_blocking() { return g_in_frame ? g_modal.blocking : g_modal.open_n > 0; }
void vui_modal_set_top(float y) { g_modal.top_edge = y < 0 ? 0 : y; }
void vui_modal_set_bottom(float h) { g_modal.bottom_edge = h < 0 ? 0 : h; }
float vui_modal_bottom() { return g_modal.bottom_edge; }
float vui_modal_top() { return g_modal.top_edge; }

int vui_dropped_count() { return g_drop_count; }
const char *vui_dropped_path(int i) { return i >= 0 && i < g_drop_count ? g_drop_path[i] : nullptr; }
// Only sets a flag. The count and paths stay readable, so other takers have to ask
// vui_drop_consumed themselves.
void vui_consume_drop() { g_drop_consumed = true; }
bool vui_drop_consumed() { return g_drop_consumed; }

uint64_t vui_layer_key(uint32_t kind, uint64_t parent_key) { return vl_key(kind, parent_key); }
// Only the three low bits (covers, modal, popup) are passed on; any other bit from the caller is
// dropped.
int vui_layer_begin(uint64_t key, int flags) { return vl_begin(&g_lt, key, flags & 7); }
void vui_layer_rect(Rectangle r) { vl_add_rect(&g_lt, vl_current(&g_lt), r); }
uint64_t vui_layer_current_key() {
    const int c = vl_current(&g_lt);
    return c >= 0 ? g_lt.node[c].key : 0;
}
void vui_layer_end(int node) {
    if (node >= 0) vl_close(&g_lt, node, &k_hooks);
}

bool vui_layer_modal_root(uint64_t *out_key) {
    const vl_tree *t = query_tree();
    for (int i = 0; i < t->n; i++) {
        // Layers marked dead by vui_modal_closed are passed over, so a dialog closed in a frame is
        // not found afterwards. The first live modal in tree order wins.
        if (t->node[i].dead || !(t->node[i].flags & VL_MODAL)) continue;
        if (out_key) *out_key = t->node[outermost_of(t, i)].key;
        return true;
    }
    return false;
}

// Reads the tree being built even inside a frame, unlike the queries through query_tree, so the
// answer depends on what has been drawn by the time of the call.
bool vui_layer_shows_at(uint64_t key, Vector2 p) {
    const int node = vl_find(&g_lt, key);
    const int top = vl_top_at(&g_lt, p.x, p.y);
    return node >= 0 && top >= 0 && outermost_of(&g_lt, top) == outermost_of(&g_lt, node);
}

void vui_set_input_blocked(bool on) { g_input_blocked = on; }

void vui_defer(void (*fn)()) {
    // Counted only when the draw was really queued. The count stands until the next frame begins
    // and keeps vui_anim_active true until then.
    if (vl_defer(&g_lt, fn, 0) >= 0) g_deferred_n++;
}
void vui_defer_still(void (*fn)()) { vl_defer(&g_lt, fn, 0); }
void vui_defer_popup(void (*fn)(), Rectangle r, const Rectangle *anchor) {
    vui_popup_block_publish(r, anchor);
    const int n = vl_defer(&g_lt, fn, VL_COVERS | VL_POPUP);
    if (n < 0) return;
    // The area is recorded now and not when fn runs, so the popup's layer has its rectangle from
    // the moment it is queued.
    vl_add_rect(&g_lt, n, r);
    // No animation: a popup changes only with the input, which brings its own frames, so an open
    // menu or list costs what the still desktop costs.
}

bool vui_overlay_hit(Vector2 p) {
    const vl_tree *t = query_tree();
    const int top = vl_top_at(t, p.x, p.y);
    // Both flags are needed: a window that covers but was not deferred is no overlay, nor is a
    // deferred draw that covers nothing.
    return top >= 0 && (t->node[top].flags & VL_DEFERRED) && (t->node[top].flags & VL_COVERS);
}
