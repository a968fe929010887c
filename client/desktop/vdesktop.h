// The window manager's record: the registry of window kinds (at most 96, each a constant
// vcomponent that lives for the run) and the desktop of at most 32 open windows with their
// stacking, focus, minimise, maximise and snap state, plus the operations that open, close,
// focus, minimise and maximise them and the work area they are placed in. Drawing and input
// work on the same record (vdesktop_draw, vdesktop_handle_input). One record per program, owned
// by the frame loop. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/desktop/vgeom.h"
#include "client/desktop/vswitch.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"

struct client_state;
struct vd_window;
struct vcomponent;

enum { VD_MAX_WINDOWS = 32, VD_MAX_COMPONENTS = 96, VD_TITLE = 80, VD_STATUS = 256 };

// A kind of window. A kind whose windows keep state gives make and free: make builds the window's
// record as the window opens (cs may be null), free takes it back as the window closes; the record
// rides on the window (vd_window::record), and every callback of the kind finds it there.
struct vcomponent {
    const char *id;     // unique; compared exactly
    const char *title;  // title bar, taskbar and menu label
    int32_t default_w, default_h;  // used only when the screen has no size yet (0 or less: 360 by 240)
    int32_t min_w, min_h;          // smallest content size in base pixels (0 or less: none)
    void (*draw)(vd_window *w, client_state *cs, Rectangle content);  // required
    void (*on_pointer)(vd_window *w, client_state *cs, Rectangle content);
    void (*icon)(Rectangle r);
    bool hidden;  // left out of the start menu
    const char *menu_group;
    bool not_saved;  // left out of the saved layout
    float (*idle_hz)(vd_window *w, client_state *cs);
    void (*on_hide)(vd_window *w);  // minimised or closed
    void (*on_close)(vd_window *w, client_state *cs);
    bool (*may_close)(vd_window *w, client_state *cs);  // false keeps the window open
    bool keeps_size_on_tablet;
    void (*draw_phone)(vd_window *w, client_state *cs, Rectangle content);
    bool (*phone_back)(vd_window *w, client_state *cs);  // false: Back closes the window as usual
    void (*status_line)(vd_window *w, client_state *cs, char *buf, int size);
    int (*attn_badge)(client_state *cs);  // 0 none, > 0 a count, -1 attention without a count
    bool badge_urgent;
    void (*on_menu_open)(client_state *cs);  // the operator chose it in the start menu; runs before it opens
    void *(*make)(client_state *cs);  // the window's record (null: a kind without one)
    void (*free)(void *record);
};

struct vd_window {
    const vcomponent *component;
    Rectangle rect;
    Rectangle restore;  // the rect to return to after maximise or snap
    bool minimized, maximized, snapped;
    int32_t snap_kind;  // 2 left half, 3 right half
    int32_t z;          // larger is higher
    bool focused, in_view;  // rewritten by each frame's drawing
    char title[VD_TITLE];   // replaces the component's title when not empty
    float pan_x;
    void *record;  // the kind's record of this window (vcomponent::make), owned by the window
};

// The pointer gesture under way.
// VD_DRAG_TOAST: a press on a toast, a click on release unless it was swiped sideways.
// VD_DRAG_SLOT: a press on a taskbar slot, acted on when released over the same slot.
enum { VD_DRAG_NONE = 0, VD_DRAG_MOVE = 1, VD_DRAG_RESIZE = 2, VD_DRAG_BUTTON = 3, VD_DRAG_TOAST = 4, VD_DRAG_SLOT = 5 };

struct vd_drag {
    int32_t mode;
    int32_t win;
    Vector2 press;
    Rectangle rect_at_press;
    int32_t edges;   // resize edge mask: 1 left, 2 right, 4 top, 8 bottom
    int32_t button;  // title button held, 1..4
    bool moved;      // past the drag threshold
    vin_stamp last_click_at;  // the last title click's release
    Vector2 last_click_at_pt;
    int32_t last_click_win;
};


struct vdesktop {
    vd_window windows[VD_MAX_WINDOWS];  // open ones first, no holes; table order is taskbar order
    int32_t count;
    int32_t focus;  // -1 none
    int32_t z_top;
    const vcomponent *components[VD_MAX_COMPONENTS];
    int32_t n_components;
    vd_drag drag;
    snap_tracker snap;
    int32_t snap_preview;  // the snap kind shown under a move, 0 none
    float seen_w, seen_h;  // last screen width and height less the bottom reserve
    bool dirty;
    double dirty_at;
    vsw_state switcher;
    double switcher_at;    // when it started
    bool switcher_alt;     // started with Alt (released Alt ends it), else Ctrl
    bool quit_now;
    float top_banner;  // beacon strip and emergency banner above the work area
    bool input_taken;
    bool phone;
    const vcomponent *phone_shown;  // the kind the phone layout showed last frame (null home), for on_hide
    int32_t hover;  // the window under the pointer last input pass, -1 none
    int32_t cursor; // the pointer shape the last input pass asked for (0 arrow, 5..8 sizes)
    bool more_open;     // the taskbar's more-windows panel
    float more_scroll;
    bool start_open;    // the start menu (vstart.h)
    float start_scroll;
    char start_search[48];
    int32_t start_group[3];    // the tree node each submenu level shows, 0 none
    float start_sub_scroll[3];
    int32_t start_hover_level, start_hover_row;
    double start_hover_at;
    bool start_kb;             // the keyboard highlight
    int32_t start_kb_level, start_kb_row;  // rows, then power items at level 0
    int32_t start_held_level, start_held_row, start_held_power;
    Vector2 start_held_at;     // where the held program row was pressed
    bool start_focus_pending;
    bool notif_open;    // the notification panel
    float notif_scroll;
    bool ask_stop_daemon;  // the quit questions (vquit.h)
    bool ask_net_control;
    bool signing_off;
    double sign_off_at;  // client seconds
    uint8_t quit_modal_open;
    client_state *cs;
    // The program's own layers above the desktop (banners, its dialogs), drawn last in the
    // desktop's frame: a control in them sees a press and its release in different frames as one
    // click. Null draws none.
    void (*draw_above)(client_state *cs);
};

// Clears the record: no windows, no focus.
void vdesktop_init(vdesktop *d);
// Frees every open window's record (the windows stay, as a saved layout has them): at the end of
// the client state the records were made with. The next draw makes fresh ones.
void vdesktop_free_records(vdesktop *d);
// Appends a kind; returns its slot, or VD_MAX_COMPONENTS (storing nothing) when full.
int vdesktop_register_component(vdesktop *d, const vcomponent *c);
// The kind of that id (after the chat alias), or null.
const vcomponent *vdesktop_lookup_component(const vdesktop *d, const char *id);
// The id a window kind is known by today ("chat" is the chat applet's "lua-chat").
const char *vdesktop_current_id(const char *id);
// Opens the kind's window, or raises and un-minimises the one open; its index, or -1.
int vdesktop_open(vdesktop *d, const vcomponent *c);
// The same with the record a new window is to have (made by the kind's make before; the window
// owns it, and frees it when it is not opened); null makes one as vdesktop_open does.
int vdesktop_open_with(vdesktop *d, const vcomponent *c, void *record);
// Closes without asking; an index outside the table is ignored.
void vdesktop_close(vdesktop *d, int index);
// Closes as the operator asks: the kind's may_close may keep it (raised and focused instead).
void vdesktop_close_by_operator(vdesktop *d, int index);
void vdesktop_close_component(vdesktop *d, const char *id);
// Raises and focuses; does not restore a minimised window.
void vdesktop_focus(vdesktop *d, int index);
void vdesktop_minimize(vdesktop *d, int index);
void vdesktop_toggle_max(vdesktop *d, int index);
void vdesktop_mark_dirty(vdesktop *d);
void vdesktop_phone_set(vdesktop *d, bool on);
// The index of the open window of that id, or -1.
int vdesktop_find(const vdesktop *d, const char *id);
// The record of the open window of that kind (null when none is open or the kind keeps none).
void *vdesktop_record(const vdesktop *d, const vcomponent *c);

// The saved layout: the open windows (but not_saved kinds), the icons and the UI scale as one
// JSON text, always terminated when size > 0; fewer than 32 bytes give "".
void vdesktop_serialize_layout(const vdesktop *d, char *buf, size_t size);
// Replaces the windows, icons and UI scale with the text's; a missing or empty text does nothing.
void vdesktop_apply_layout(vdesktop *d, const char *text);

// The taskbar's band (with its status line when shown), the work area below the top banner.
float vdesktop_bottom_reserve();
Rectangle vdesktop_work_area(const vdesktop *d);
// The smallest window a kind may have, chrome included.
float vdesktop_min_w(const vcomponent *c);
float vdesktop_min_h(const vcomponent *c);
// Pulls every window (but the one being moved or resized) back into the work area.
void vdesktop_keep_reachable(vdesktop *d);

// Chrome measures and pieces of a window (toolkit units).
float vwindow_title_h();
Rectangle vwindow_content_rect(const vd_window *w);
Rectangle vwindow_status_rect(const vd_window *w);
Rectangle vwindow_button_rect(const vd_window *w, int kind);  // 1 help, 2 minimise, 3 maximise, 4 close
bool vwindow_hits_title(const vd_window *w, Vector2 p);
int vwindow_hits_button(const vd_window *w, Vector2 p);
int vwindow_hits_resize_edges(const vd_window *w, Vector2 p);
int vcomp_badge_value(const vcomponent *c, client_state *cs);
// The title shown: the window's own, else its kind's ("" with neither).
const char *vwindow_title(const vd_window *w);

// One frame of the desktop (between the caller's camera begin and end): the toolkit's frame,
// the background, the windows lowest first with their chrome, content and status strip, the snap
// preview and the switcher's list. The client state is kept for the kinds' callbacks.
void vdesktop_draw(vdesktop *d, client_state *cs);
// The redraw rate the open windows need while nothing happens (20 while the switcher shows).
float vdesktop_max_idle_hz(vdesktop *d, client_state *cs);
// The frame's pointer and keys: toasts, the switcher, the Escape ladder, moving, resizing,
// snapping and the title buttons. Call after vin_begin_frame and before vdesktop_draw.
void vdesktop_handle_input(vdesktop *d, client_state *cs);
// The window that takes the pointer at p: the highest non-minimised one whose rect grown by the
// shadow margin holds it; -1 none.
int vdesktop_window_at(const vdesktop *d, Vector2 p);
// The switcher's list is up: more than one step taken, or 0.2 s since it started.
bool vdesktop_switcher_shown(const vdesktop *d, double now_s);
// The windows lowest first as this frame draws them: a window holding last frame's modal goes
// last whatever its z. Returns the number written.
int vdesktop_draw_order(const vdesktop *d, bool have_modal, uint64_t modal_key, int32_t *out);
uint64_t vdesktop_window_layer_key(const vd_window *w);
// After the screen shrank: plain windows that no longer fit are cascaded again at 24-unit steps.
void vdesktop_screen_changed(vdesktop *d, float screen_w, float screen_h);
void vwindow_draw_chrome(const vd_window *w);
void vwindow_draw_status(const vd_window *w, const char *text);
