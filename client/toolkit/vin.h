// The frame's input snapshot: read once at the start of every frame and the same for every widget
// of that frame (pointer, movement, wheel, three buttons). Touch input, and a mouse acting as a
// finger ("--touch"), go through a gesture machine (tap, long press, pan, claimed drag, pinch)
// with kinetic scrolling after a pan. Wheel and finger scrolling are handed out in whole units,
// the fractions kept for the next frame. The activity questions feed the frame pacer. Time comes
// from the client's clock (zevra_link_now_ms). UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vrange.h"

struct vin_snapshot {
    float pos[2];   // pointer, pixels; -100000 while a touch pointer is absent
    float delta[2];  // movement this frame
    float wheel;     // lines, positive away from the operator
    uint8_t pressed[3], down[3], released[3];  // 0 primary, 1 secondary, 2 middle
};

// When a button's press or release happened: the client's clock at the frame that read it, and
// the window system's own time of it where the drawing layer has one. A slow frame reads presses
// late; double clicks are timed by when the operator made them.
struct vin_stamp {
    double frame_s = -1;  // -1: no such edge
    bool timed = false;   // server_ms holds the window system's time (ms, wraps)
    uint32_t server_ms = 0;
};

// What the window system reports for one frame; vin_begin_frame reads it from the drawing layer,
// tests build it themselves and hand it to vin_frame_from.
struct vin_raw {
    double now = 0;  // seconds
    float mouse[2] = {0, 0}, mouse_delta[2] = {0, 0};
    float wheel = 0;
    uint8_t pressed[3] = {0, 0, 0}, down[3] = {0, 0, 0}, released[3] = {0, 0, 0};
    // The window system's times of the presses and releases, where it gave them (frame_s unused).
    vin_stamp press_at[3], release_at[3];
    int touch_n = 0;
    float touch[2][2] = {{0, 0}, {0, 0}};
};

// Gesture machine states.
enum vtouch_state {
    VT_IDLE = 0, VT_PRESSED = 1, VT_WAITING = 2, VT_PAN = 3, VT_CLAIMED = 4, VT_TAP_DONE = 5, VT_LONG = 6,
    VT_PINCH = 7, VT_WAIT_LIFT = 8
};

struct vtouch_machine {
    int32_t state = VT_IDLE;
    double press_t = 0;
    float press[2] = {0, 0}, last[2] = {0, 0};
    float pinch_d = 0;
};

struct vtouch_sample {
    double t = 0;
    int32_t n = 0;
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    uint8_t claimed = 0;
};

struct vtouch_params {
    float slop = 10;
    double hold_s = 0.5;
    double hover_delay_s = 0.1;
};

struct vtouch_out {
    bool active = false;
    float point[2] = {0, 0};
    bool hover = false;
    bool p_pressed = false, p_down = false, p_released = false;
    bool s_pressed = false, s_down = false, s_released = false;
    bool touch_began = false, pan_began = false;
    float pan[2] = {0, 0};
    bool pinching = false;
    float pinch_scale = 1;
    float pinch_move[2] = {0, 0};
    bool event = false;
};

// One step of the gesture machine (the output is cleared first).
void vtouch_step(vtouch_machine *m, const vtouch_sample &s, const vtouch_params &p, vtouch_out *out);

// Whole units of a finger movement of px at unit u (dragging up scrolls forward), with remainder
// and the unit it belongs to.
struct vtouch_scroll_acc {
    float rem = 0, unit = 0;
};
int vtouch_scroll_units(float px, float u, vtouch_scroll_acc *acc);

// Takes this frame's snapshot from the drawing layer.
void vin_begin_frame();
// The same from a given report (tests, and vin_begin_frame itself).
void vin_frame_from(const vin_raw &raw);
// Forgets all input state (touch mode, fling, remainders).
void vin_reset();
const vin_snapshot &vin_snap();

// Getters in toolkit units.
Vector2 vin_pos();
// The same pointer under the style's name.
inline Vector2 vs_mouse() { return vin_pos(); }
Vector2 vin_delta();
float vin_wheel();
bool vin_pressed(int button);
bool vin_down(int button);
bool vin_released(int button);
// This frame's press (release) of a button; frame_s -1 when there was none. A finger's (touch
// mode) carries only its frame's time.
vin_stamp vin_press_stamp(int button);
vin_stamp vin_release_stamp(int button);
// Seconds from edge a to the later edge b: by the window system's times when both have one, else
// by the frames that read them; negative when either is none or b came first.
double vin_stamp_gap(const vin_stamp &a, const vin_stamp &b);
bool vin_hover_ok();
bool vin_is_touch();
// A finger is down and not yet a tap, pan, drag or long press (touch mode): what it rests on shows
// the press wash.
bool vin_finger_pressing();
// The mouse acts as a finger ("--touch").
void vin_mouse_is_finger_set(bool on);
bool vin_mouse_is_finger();
// A widget claims the current touch drag (press, down and release like a mouse drag, no pan).
void vin_claim_drag();
// A scrollable widget declares its visible rectangle (toolkit units) before taking scroll: a fling
// whose movement it takes moves that surface, and a touch on it stops the fling without a click.
void vin_scroll_surface(Rectangle r);
// Wheel units at step per line, with the remainder kept in lines or in pixels.
int vin_wheel_lines(float step);
int vin_wheel_px(float step);
// Untaken pan or fling movement of this frame (both axes, toolkit units); taking empties it.
Vector2 vin_take_scroll();
// The horizontal axis alone; the vertical stays for the widgets that scroll up and down.
float vin_take_scroll_x();
// Wheel units at step per line (pixel remainder) plus the finger's vertical scroll in pixels.
int vin_scroll_px(float step);
// Wheel units at step (lines remainder) plus, when line_px > 0, the finger's vertical scroll in
// units of line_px.
int vin_scroll_lines(float step, float line_px);
// The finger's vertical scroll alone, in whole pixels.
int vin_finger_px();
bool vin_wheel_taken();
bool vin_wheel_moved();
bool vin_pinch(float *scale, Vector2 *centre_move);

// Keys and text: the drawing layer's key state, typed characters; no hardware Back key here.
bool vin_key_pressed(int key);
bool vin_key_typed(int key);
int vin_char();
bool vin_back_pressed();
bool vin_clipboard_set(const char *text);
// Native editing hooks: fields are edited by the toolkit's own key handling on this platform.
bool vin_edit_available();
int vin_edit_poll();
void vin_text_focus(bool on);

// Activity, for the frame pacer.
bool vin_any_activity();
bool vin_pointer_held();
bool vin_fling_active();
bool vin_hover_only();
// Another frame must follow at once (a raw button went down or up, a touch began or ended).
bool vin_frame_owed();
