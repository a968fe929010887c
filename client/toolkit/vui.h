// The widget frame core: opens and closes the toolkit's frame, owns the keyboard focus and its
// ring (Tab, Shift+Tab, Escape), turns the frame's input snapshot into clicks (press and release
// on the same widget), fences the pointer while a popup is open, keeps the first frame of a modal
// from arming anything, and lists the files dropped on the window. A widget is a call made once
// per frame with a caller-chosen id (non-zero, stable), a rectangle in toolkit units and a label.
// UI thread only; all state is module-wide.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

typedef int32_t vui_widget_id;

enum { VUI_RING_MAX = 64, VUI_DROP_MAX = 16, VUI_DROP_PATH = 1024, VUI_BLOCKS_MAX = 4 };

// Clears the focus, the pressed widget and the ring (start-up).
void vui_init();
// Opens the frame; true when a modal was shown last frame (it blocks input under it).
bool vui_begin_frame();
// Closes the frame: draws the toasts, drops the focus on a press on empty space, walks the focus
// ring on Tab and clears it on Escape.
void vui_end_frame();
int32_t vui_frame_no();
// Keeps vui_anim_active true until the next frame begins.
void vui_request_frame();
// Asks for one more frame at once, with no animation's pace after it (a kept picture's settling
// frame); the frame loop takes the ask.
void vui_request_one_frame();
bool vui_take_one_frame();
// The frame loop must draw again without waiting (a request, or a toast fading or sliding).
bool vui_anim_active();

void vui_set_focus(vui_widget_id id);
vui_widget_id vui_focus();
bool vui_has_focus(vui_widget_id id);
// Appends an id to this frame's focus ring (at most 64 a frame).
void vui_register_focusable(vui_widget_id id);
// True in the frame after Tab or Shift+Tab moved the focus to this widget (the scroll area it is
// drawn in brings it into view).
bool vui_focus_tabbed(vui_widget_id id);
// The widget on which the primary button went down and is still held (0 none).
vui_widget_id vui_active();
vui_widget_id vui_hot();
// The frame's end leaves Tab and Escape to the caller this frame (a console text area).
void vui_frame_keys_skip();
// Seconds since the focus last moved by Tab (text widgets blink their caret from it).
double vui_caret_clock();

// The pointer over a rectangle where it is drawn (inside the open scroll area's visible part),
// the fence of last frame's popups respected; vui_mouse_in also needs hovering allowed (no finger).
bool vui_mouse_in_scroll(Rectangle r);
// The visible part of the scroll area being drawn (null: none open): outside it no widget answers.
void vui_scroll_clip(const Rectangle *visible);
bool vui_mouse_in(Rectangle r);
// True once: press and release on the widget (a press dragged off and released outside is none).
bool vui_widget_press_release(vui_widget_id id, Rectangle r);
// The pointer is over this widget: it becomes the hot one and a press there keeps the focus.
void vui_hover_claim(vui_widget_id id);
// The widget is held down with the pointer inside.
bool vui_pressing(vui_widget_id id, Rectangle r);
// A primary press this frame outside r: the focused widget at r is about to lose the focus and
// leaves this frame's keys and text to the widget pressed.
bool vui_press_elsewhere(Rectangle r);

// Layers of this frame (see vl_tree.h): kinds used here are 1 the frame's root and 17 the toasts;
// flags 1 covers its rectangles, 2 modal, 4 popup. vui_layer_begin returns the node or -1.
uint64_t vui_layer_key(uint32_t kind, uint64_t parent_key);
int vui_layer_begin(uint64_t key, int flags);
void vui_layer_rect(Rectangle r);
uint64_t vui_layer_current_key();
void vui_layer_end(int node);
// The outermost layer below the root that holds last frame's modal (false when none).
bool vui_layer_modal_root(uint64_t *out_key);
// Whether what the layer with this key drew shows at p in the frame drawn so far: the topmost
// covering layer there is of the same window.
bool vui_layer_shows_at(uint64_t key, Vector2 p);
// While set, ordinary layers take no pointer for the rest of the current layer.
void vui_set_input_blocked(bool on);
// Draws run when the current layer closes, above what it drew: counted as animation, not
// counted, or a popup covering rect (its fence published with the optional anchor; not counted,
// since a popup changes only with the input).
void vui_defer(void (*fn)());
void vui_defer_still(void (*fn)());
void vui_defer_popup(void (*fn)(), Rectangle r, const Rectangle *anchor);
// The topmost layer at the point is a deferred popup.
bool vui_overlay_hit(Vector2 p);

// The theme's press wash over the rectangle while the widget is held.
void vui_press_wash(vui_widget_id id, Rectangle r);
// A large clickable area: clicked, hovered and held this frame (all false when disabled).
struct vui_tile_state {
    bool clicked, hovered, held;
};
vui_tile_state vui_tile(vui_widget_id id, Rectangle r, bool enabled);

// Popup fences: while last frame published one, only its rectangle and its anchor take the pointer.
void vui_popup_block_publish(Rectangle r, const Rectangle *anchor);
// A popup closed in this frame takes its fence back: the next frame's pointer reaches what lies
// under it (a press that follows a pick at once, on a slow frame, is not lost).
void vui_popup_block_withdraw(Rectangle r);
bool vui_popup_open();
// A menu or panel of the desktop stands open over the windows in this frame (the desktop says so
// as each frame begins): it takes the keyboard.
void vui_menu_open_set(bool open);
// A menu, drop-down or dialog holds the keyboard (the desktop's menu, last frame's popups, a
// modal): a field of a window behind it never takes the focus by itself.
bool vui_menu_has_keys();

// A modal dialog opens in this frame (the dialog itself draws elsewhere): in its first frame no
// press arms a widget begun after it.
void vui_modal_begin();
// The modal of that layer node was closed this frame: the next frame neither blocks the input for
// it nor finds its layers (a click that follows the close at once reaches what lies below).
void vui_modal_closed(int node);
bool vui_modal_blocking();
// The band modal dialogs keep to: the top edge and the bottom reserve (the taskbar), toolkit units.
void vui_modal_set_top(float y);
void vui_modal_set_bottom(float h);
float vui_modal_bottom();
float vui_modal_top();
// The taskbar's height at the current text size (and its status line when shown).
float vui_taskbar_h();

// Files dropped on the window this frame (at most 16, in order).
int vui_dropped_count();
const char *vui_dropped_path(int i);
void vui_consume_drop();
bool vui_drop_consumed();
