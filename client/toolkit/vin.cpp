/*
 * Turns each frame's mouse and touch report into one snapshot that the getters hand to the
 * widgets. vin_frame_from has to run before widgets ask: it either copies the mouse straight
 * through, or steps the gesture machine and builds pointer, button edges, scroll movement and
 * fling from its output. Positions and movement are held in file-level state in pixels and divided
 * by the window scale on the way out. Scroll movement waits in g_untaken until a widget takes it,
 * and what a fling leaves there decides on the next frame whether it goes on. A widget's drag
 * claim is also read one frame later.
 */
#include "client/toolkit/vin.h"

#include <cmath>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui_time.h"

namespace {

constexpr float k_absent = -100000.0f;

vin_snapshot g_vin{};
vin_stamp g_press_at[3], g_release_at[3];
vtouch_machine g_machine;
vtouch_out g_out;
bool g_touch = false, g_mouse_is_finger = false, g_hover_ok = true, g_claim = false;
// Frames since the last real touch report, counted no further than 1000. It starts at that limit,
// so before the first touch nothing holds the mouse back.
int g_frames_since_touch = 1000;
float g_wheel_rem_px = 0, g_wheel_rem_lines = 0;
vtouch_scroll_acc g_scroll_acc;
float g_untaken[2] = {0, 0};
bool g_wheel_taken = false;
bool g_owed = false;
bool g_prev_active = false;
// Time of the last frame that took the gesture path, -1 before the first. Plain mouse frames leave
// it alone, so the next gap may be long; vin_frame_from replaces such a gap.
double g_prev_t = -1;
// Kinetic scrolling after a pan.
bool g_fling = false, g_fling_fed = false;
float g_fling_v[2] = {0, 0}, g_fling_pt[2] = {0, 0};
// The surface the fling moves (px; empty until a widget takes its movement), and the scroll
// surface the last widget declared this frame.
Rectangle g_fling_surface{}, g_surface_asked{};
bool g_tap_swallowed = false;

void press_at(vtouch_out *o, float x, float y) {
    o->point[0] = x, o->point[1] = y;
    o->p_pressed = o->p_down = true;
}

void pinch_start(vtouch_machine *m, const vtouch_sample &s, vtouch_out *o) {
    m->state = VT_PINCH;
    // From here last holds the midpoint of the two fingers, not a finger's place. This step
    // reports scale 1 and no movement; the next one is measured from these values.
    m->last[0] = (s.x0 + s.x1) / 2, m->last[1] = (s.y0 + s.y1) / 2;
    m->pinch_d = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
    o->pinching = true;
    o->point[0] = m->last[0], o->point[1] = m->last[1];
}

float scale() { return vs_canvas_scale(); }

// This frame's edges stamped with its time, and the window system's where the mouse's own
// buttons made them.
void stamp_edges(const vin_raw &r, bool mouse) {
    for (int i = 0; i < 3; i++) {
        g_press_at[i] = g_vin.pressed[i] ? vin_stamp{.frame_s = r.now} : vin_stamp{};
        g_release_at[i] = g_vin.released[i] ? vin_stamp{.frame_s = r.now} : vin_stamp{};
        if (!mouse) continue;
        if (g_vin.pressed[i] && r.press_at[i].timed)
            g_press_at[i].timed = true, g_press_at[i].server_ms = r.press_at[i].server_ms;
        if (g_vin.released[i] && r.release_at[i].timed)
            g_release_at[i].timed = true, g_release_at[i].server_ms = r.release_at[i].server_ms;
    }
}

bool in_rect(Rectangle r, float x, float y) {
    // Right and bottom edges are outside, and an empty rectangle holds no point. A fling that no
    // widget has taken from yet therefore cannot swallow a tap.
    return r.width > 0 && r.height > 0 && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Movement the fling fed this frame, taken by a widget: the fling moves that widget's surface.
void fling_taken(float moved) {
    if (moved != 0 && g_fling_fed) g_fling_surface = g_surface_asked;
}

// The vertical finger scroll at unit u (toolkit units), taken.
int finger_units(float u) {
    const float s = vs_window_scale();
    if (g_untaken[1] == 0 || u <= 0) return 0;
    const float moved = g_untaken[1];
    // The whole movement is emptied even when it makes less than one unit, so a second widget gets
    // nothing this frame. The fraction lives on in g_scroll_acc.
    g_untaken[1] = 0;
    fling_taken(moved);
    return vtouch_scroll_units(moved / s, u, &g_scroll_acc);
}

// Wheel units at step with the given remainder; marks the wheel taken when non-zero.
int wheel_units(float step, float *rem) {
    if (g_vin.wheel == 0) return 0;
    const int n = vrange_wheel_units(g_vin.wheel, step, rem);
    // A movement too small for a whole unit leaves the wheel untaken. The wheel value itself is
    // not emptied, unlike finger movement, so vin_wheel_taken is how a later widget learns of the
    // take.
    if (n != 0) g_wheel_taken = true;
    return n;
}

}  // namespace

void vtouch_step(vtouch_machine *m, const vtouch_sample &s, const vtouch_params &p, vtouch_out *o) {
    *o = vtouch_out{};
    const float dx = s.x0 - m->press[0], dy = s.y0 - m->press[1];
    // Squared lengths save the root, and the limit itself still counts as near: with slop 10, a
    // move of (6, 8) gives 100 and stays a tap, (7, 8) gives 113 and becomes a pan.
    const bool far = dx * dx + dy * dy > p.slop * p.slop;
    const int before = m->state;
    switch (m->state) {
    case VT_IDLE:
        // Only the touch and hover are reported, as it is not yet known whether this becomes a
        // tap, drag or pan. Two fingers landing together also pass through VT_PRESSED and pinch on
        // the next step.
        if (s.n >= 1) {
            m->state = VT_PRESSED;
            m->press_t = s.t;
            m->press[0] = m->last[0] = s.x0, m->press[1] = m->last[1] = s.y0;
            o->point[0] = s.x0, o->point[1] = s.y0;
            o->touch_began = o->hover = true;
        }
        break;
    case VT_PRESSED:
    case VT_WAITING:
        // The order of these tests decides the gesture: a second finger beats a lift, a lift beats
        // a claim, a claim beats distance, and distance beats time. So a finger lifted on the step
        // that carries the claim is still a tap.
        if (s.n >= 2) {
            pinch_start(m, s, o);
        } else if (s.n == 0) {
            // A tap, however long the finger rested: its press is a click's, with hovering allowed
            // (the widgets take a press only where they may hover).
            m->state = VT_TAP_DONE;
            // Only the press goes out now. VT_TAP_DONE sends the release on the next step, so
            // widgets see the two edges in separate frames as with a real button.
            press_at(o, m->press[0], m->press[1]);
            o->hover = true;
        } else if (before == VT_PRESSED && s.claimed) {
            m->state = VT_CLAIMED;
            m->last[0] = s.x0, m->last[1] = s.y0;
            press_at(o, m->press[0], m->press[1]);
            o->hover = true;
        } else if (far) {
            m->state = VT_PAN;
            // The pointer stays at the landing point for the whole pan, so the widget first
            // touched keeps the scroll. The first pan holds all movement since the touch, so the
            // slop is not lost: a finger 12 px away scrolls 12 px.
            o->point[0] = m->press[0], o->point[1] = m->press[1];
            o->pan_began = true;
            o->pan[0] = dx, o->pan[1] = dy;
            m->last[0] = s.x0, m->last[1] = s.y0;
        } else if (s.t - m->press_t >= p.hold_s) {
            // The secondary button is down for this one step; its release follows on the next,
            // without waiting for the finger. VT_WAIT_LIFT then ignores that finger until it is
            // gone.
            m->state = VT_LONG;
            o->point[0] = m->press[0], o->point[1] = m->press[1];
            o->s_pressed = o->s_down = o->hover = true;
        } else {
            m->state = VT_WAITING;
            o->point[0] = s.x0, o->point[1] = s.y0;
            // A short wait before hovering keeps widgets from lighting up under a finger that is
            // about to pan.
            o->hover = s.t - m->press_t >= p.hover_delay_s;
        }
        break;
    case VT_PAN:
        if (s.n >= 2) {
            pinch_start(m, s, o);
        } else if (s.n == 0) {
            m->state = VT_IDLE;
        } else {
            o->point[0] = m->press[0], o->point[1] = m->press[1];
            o->pan[0] = s.x0 - m->last[0], o->pan[1] = s.y0 - m->last[1];
            m->last[0] = s.x0, m->last[1] = s.y0;
        }
        break;
    case VT_CLAIMED:
        if (s.n == 1) {
            m->last[0] = s.x0, m->last[1] = s.y0;
            o->point[0] = s.x0, o->point[1] = s.y0;
            o->p_down = o->hover = true;
        } else if (s.n == 0) {
            m->state = VT_IDLE;
            // A sample without fingers carries no position, so the release is given at the last
            // one seen.
            o->point[0] = m->last[0], o->point[1] = m->last[1];
            o->p_released = o->hover = true;
        } else {
            // The second finger ends the claimed drag with a release before the pinch starts, so
            // the widget is not left holding it.
            o->p_released = true;
            pinch_start(m, s, o);
        }
        break;
    case VT_TAP_DONE:
        // The sample is not looked at here. A finger that lands during this step is picked up from
        // VT_IDLE on the next one.
        m->state = VT_IDLE;
        o->point[0] = m->press[0], o->point[1] = m->press[1];
        o->p_released = o->hover = true;
        break;
    case VT_LONG:
        m->state = VT_WAIT_LIFT;
        o->point[0] = m->press[0], o->point[1] = m->press[1];
        o->s_released = o->hover = true;
        break;
    case VT_PINCH:
        if (s.n >= 2) {
            const float cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2;
            const float d = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
            o->pinching = true;
            o->point[0] = cx, o->point[1] = cy;
            // Scale and movement are relative to the previous step, not to the pinch's start, so a
            // caller multiplies them up: 100 px growing to 150 gives 1.5. Distances of 1 px or
            // less leave the scale at 1 and keep the division away from zero.
            if (m->pinch_d > 1 && d > 1) o->pinch_scale = d / m->pinch_d;
            o->pinch_move[0] = cx - m->last[0], o->pinch_move[1] = cy - m->last[1];
            m->last[0] = cx, m->last[1] = cy;
            m->pinch_d = d;
        } else {
            // One finger left over waits for its lift, so it cannot start a pan or a tap.
            m->state = s.n == 1 ? VT_WAIT_LIFT : VT_IDLE;
        }
        break;
    case VT_WAIT_LIFT:
        if (s.n == 0) m->state = VT_IDLE;
        break;
    }
    const bool any = o->touch_began || o->pan_began || o->p_pressed || o->p_down || o->p_released || o->s_pressed ||
                     o->s_released || o->pinching || o->pan[0] != 0 || o->pan[1] != 0;
    if (any || m->state != before) o->event = true;
    // The step that returns to idle is still active, because the state change is an event. That
    // lets a release reach the widgets together with its position.
    o->active = o->event || m->state != VT_IDLE;
}

int vtouch_scroll_units(float px, float u, vtouch_scroll_acc *acc) {
    if (u <= 0 || px == 0) return 0;
    // A remainder belongs to the unit it was counted in, so a new unit drops it.
    if (u != acc->unit) acc->rem = 0, acc->unit = u;
    // Upward movement is negative, hence the subtraction. With u 10, px -25 gives 2 units and
    // keeps 5; a following -6 makes 11, so 1 unit and 1 kept. Rounding toward zero treats both
    // directions alike.
    const float v = acc->rem - px;
    const int n = int(v / u);
    acc->rem = v - float(n) * u;
    return n;
}

// The mouse-as-finger setting is left as it is; it is a mode, not input state.
void vin_reset() {
    g_vin = vin_snapshot{};
    for (int i = 0; i < 3; i++) g_press_at[i] = g_release_at[i] = vin_stamp{};
    g_machine = vtouch_machine{};
    g_out = vtouch_out{};
    g_touch = g_claim = g_wheel_taken = g_owed = g_prev_active = false;
    g_hover_ok = true;
    g_frames_since_touch = 1000;
    g_wheel_rem_px = g_wheel_rem_lines = 0;
    g_scroll_acc = vtouch_scroll_acc{};
    g_untaken[0] = g_untaken[1] = 0;
    g_prev_t = -1;
    g_fling = g_fling_fed = g_tap_swallowed = false;
    g_fling_v[0] = g_fling_v[1] = 0;
    g_fling_surface = g_surface_asked = Rectangle{};
}

void vin_begin_frame() {
    vin_raw r;
    r.now = vui_now_s();
    const Vector2 m = GetMousePosition(), d = GetMouseDelta();
    r.mouse[0] = m.x, r.mouse[1] = m.y;
    r.mouse_delta[0] = d.x, r.mouse_delta[1] = d.y;
    r.wheel = GetMouseWheelMove();
    // The order gives the button index used throughout: 0 primary, 1 secondary, 2 middle.
    static const int k_button[3] = {MOUSE_BUTTON_LEFT, MOUSE_BUTTON_RIGHT, MOUSE_BUTTON_MIDDLE};
    for (int i = 0; i < 3; i++) {
        r.pressed[i] = IsMouseButtonPressed(k_button[i]);
        r.down[i] = IsMouseButtonDown(k_button[i]);
        r.released[i] = IsMouseButtonReleased(k_button[i]);
        r.press_at[i].timed = rl_button_time(k_button[i], false, &r.press_at[i].server_ms);
        r.release_at[i].timed = rl_button_time(k_button[i], true, &r.release_at[i].server_ms);
    }
    // The drawing layer's touch points are its left button again: touch here comes only from a
    // mouse acting as a finger ("--touch").
    r.touch_n = 0;
    vin_frame_from(r);
}

void vin_frame_from(const vin_raw &r) {
    g_wheel_taken = false;
    g_surface_asked = Rectangle{};
    // Taken from the raw buttons before the paths split, so it holds for a plain mouse and for one
    // acting as a finger.
    g_owed = r.pressed[0] || r.pressed[1] || r.pressed[2] || r.released[0] || r.released[1] || r.released[2];
    vtouch_sample s;
    s.t = r.now;
    bool finger_mouse = false;
    if (r.touch_n >= 1) {
        g_touch = true;
        g_frames_since_touch = 0;
        s.n = r.touch_n;
        s.x0 = r.touch[0][0], s.y0 = r.touch[0][1];
        if (r.touch_n > 1) s.x1 = r.touch[1][0], s.y1 = r.touch[1][1];
    } else {
        if (g_frames_since_touch < 1000) g_frames_since_touch++;
        const bool used = r.mouse_delta[0] != 0 || r.mouse_delta[1] != 0 || r.wheel != 0 || r.pressed[0] ||
                          r.pressed[1];
        // Touch mode gives way to the mouse only when the machine is idle, so a lift still gets
        // its release, and only when the mouse is really used. Mouse activity on the first frame
        // after a touch does not count; from the second it does.
        if (g_machine.state == VT_IDLE && !g_mouse_is_finger &&
            (!g_touch || (used && g_frames_since_touch > 1))) {
            g_touch = false;
            vin_snapshot &v = g_vin;
            v.pos[0] = r.mouse[0], v.pos[1] = r.mouse[1];
            v.delta[0] = r.mouse_delta[0], v.delta[1] = r.mouse_delta[1];
            v.wheel = r.wheel;
            for (int i = 0; i < 3; i++) v.pressed[i] = r.pressed[i], v.down[i] = r.down[i], v.released[i] = r.released[i];
            g_out = vtouch_out{};
            g_hover_ok = true;
            g_scroll_acc.rem = 0;
            g_untaken[0] = g_untaken[1] = 0;
            // Widgets may claim a drag under the mouse too; dropping the claim here keeps it from
            // seizing a later touch.
            g_fling = g_claim = g_tap_swallowed = false;
            g_prev_active = false;
            stamp_edges(r, true);
            return;
        }
        g_touch = true;
        // The held primary button is the one finger, and no button means no finger. Real touches
        // come first, including the frame after they end.
        if (g_mouse_is_finger && g_frames_since_touch > 1) {
            finger_mouse = true;
            if (r.down[0]) s.n = 1, s.x0 = r.mouse[0], s.y0 = r.mouse[1];
        }
    }
    s.claimed = g_claim;
    g_claim = false;

    // A fling whose movement nobody took last frame stops.
    if (g_fling && g_fling_fed) {
        // Only the stronger axis is checked, and before g_untaken is refilled below. At a speed of
        // (40, 900) a vertical list leaves the sideways part untaken, which must not stop the
        // fling.
        const bool vertical = std::fabs(g_fling_v[1]) >= std::fabs(g_fling_v[0]);
        if (g_untaken[vertical ? 1 : 0] != 0) g_fling = false;
    }
    g_fling_fed = false;
    double dt = g_prev_t < 0 ? 0 : r.now - g_prev_t;
    // A first frame, a repeated time or a pause over a quarter second counts as 1/30 s. The pan
    // speed below divides by dt, and a long gap would make a fling jump.
    if (dt <= 0 || dt > 0.25) dt = 1.0 / 30;
    g_prev_t = r.now;

    const int before = g_machine.state;
    vtouch_params p;
    p.slop = vs_metrics()->drag_slop * scale();
    p.hold_s = vs_metrics()->hold_s;
    vtouch_step(&g_machine, s, p, &g_out);

    vin_snapshot v{};
    const float prev_pos[2] = {g_vin.pos[0], g_vin.pos[1]};
    if (g_out.active) {
        v.pos[0] = g_out.point[0], v.pos[1] = g_out.point[1];
        // Without a pointer on the previous frame there is no movement to report; the difference
        // from the absent position would be a huge jump.
        if (g_prev_active) v.delta[0] = v.pos[0] - prev_pos[0], v.delta[1] = v.pos[1] - prev_pos[1];
    } else {
        v.pos[0] = v.pos[1] = k_absent;
    }
    g_prev_active = g_out.active;
    v.pressed[0] = g_out.p_pressed, v.down[0] = g_out.p_down, v.released[0] = g_out.p_released;
    v.pressed[1] = g_out.s_pressed, v.down[1] = g_out.s_down, v.released[1] = g_out.s_released;
    if (finger_mouse) {
        v.pressed[1] |= r.pressed[1], v.down[1] |= r.down[1], v.released[1] |= r.released[1];
        v.pressed[2] = r.pressed[2], v.down[2] = r.down[2], v.released[2] = r.released[2];
        v.wheel = r.wheel;
        // With no finger down the pointer would be absent, so the wheel and the secondary button
        // borrow the mouse's real place.
        if (!g_out.active && (r.wheel != 0 || r.down[1] || r.released[1]))
            v.pos[0] = r.mouse[0], v.pos[1] = r.mouse[1];
    }
    if (g_out.touch_began || g_out.pan_began) g_scroll_acc.rem = 0;
    g_untaken[0] = g_out.pan[0], g_untaken[1] = g_out.pan[1];

    const float sc = scale();
    // Read before the pan branch changes the velocity, so on the lift it is the speed the last pan
    // frame left.
    float speed = std::fmax(std::fabs(g_fling_v[0]), std::fabs(g_fling_v[1]));
    if (g_machine.state == VT_PAN) {
        for (int i = 0; i < 2; i++)
            g_fling_v[i] = g_out.pan_began ? 0 : float(0.5 * g_fling_v[i] + 0.5 * (g_out.pan[i] / dt));
        g_fling_pt[0] = g_out.point[0], g_fling_pt[1] = g_out.point[1];
        g_fling = g_tap_swallowed = false;
    } else if (before == VT_PAN && g_machine.state == VT_IDLE) {
        g_fling_surface = Rectangle{};
        g_fling = speed > 250 * sc;
    } else if (g_machine.state != VT_IDLE) {
        // A touch on the surface a fast fling moves only stops it; elsewhere it also clicks.
        if (g_fling && g_out.touch_began && speed > 250 * sc && in_rect(g_fling_surface, g_out.point[0], g_out.point[1]))
            g_tap_swallowed = true;
        g_fling = false;
        const int st = g_machine.state;
        // Only a plain tap is swallowed. Once the touch turns into one of these gestures, it works
        // as usual.
        if (st == VT_CLAIMED || st == VT_LONG || st == VT_PINCH || st == VT_WAIT_LIFT) g_tap_swallowed = false;
    }
    // A tap's press and release come on two frames, so the flag has to outlive the first; hiding
    // the release clears it.
    if (g_tap_swallowed) {
        v.pressed[0] = v.down[0] = 0;
        if (v.released[0]) v.released[0] = 0, g_tap_swallowed = false;
    }
    if (g_fling && (v.wheel != 0 || v.pressed[1] || v.down[1])) g_fling = false;
    if (g_fling && g_machine.state == VT_IDLE) {
        // Decay by elapsed time slows a fling equally at any frame rate. At scale 1, 1000 px/s
        // falls to about 41 after one second and passes the stopping speed of 25 after about 1.15
        // s.
        const float k = float(std::exp(-3.2 * dt));
        g_fling_v[0] *= k, g_fling_v[1] *= k;
        speed = std::fmax(std::fabs(g_fling_v[0]), std::fabs(g_fling_v[1]));
        if (speed < 25 * sc) {
            g_fling = false;
        } else {
            // The pointer is put back where the pan was held, so the same widget finds itself
            // under it and takes the movement.
            v.pos[0] = g_fling_pt[0], v.pos[1] = g_fling_pt[1];
            g_untaken[0] = float(dt * g_fling_v[0]), g_untaken[1] = float(dt * g_fling_v[1]);
            g_fling_fed = true;
        }
    }
    // Content sliding under a resting pointer must not light up, so a running fling turns hovering
    // off.
    g_hover_ok = g_out.hover && !(g_fling && g_machine.state == VT_IDLE);
    g_vin = v;
    // Reads the edges from g_vin, so it must follow the assignment. A swallowed tap therefore gets
    // no stamp.
    stamp_edges(r, false);
}

const vin_snapshot &vin_snap() { return g_vin; }

Vector2 vin_pos() {
    const float s = vs_window_scale();
    return Vector2{g_vin.pos[0] / s, g_vin.pos[1] / s};
}
Vector2 vin_delta() {
    const float s = vs_window_scale();
    return Vector2{g_vin.delta[0] / s, g_vin.delta[1] / s};
}
float vin_wheel() { return g_vin.wheel; }
bool vin_pressed(int b) { return b >= 0 && b < 3 && g_vin.pressed[b]; }
bool vin_down(int b) { return b >= 0 && b < 3 && g_vin.down[b]; }
bool vin_released(int b) { return b >= 0 && b < 3 && g_vin.released[b]; }
vin_stamp vin_press_stamp(int b) { return b >= 0 && b < 3 ? g_press_at[b] : vin_stamp{}; }
vin_stamp vin_release_stamp(int b) { return b >= 0 && b < 3 ? g_release_at[b] : vin_stamp{}; }
double vin_stamp_gap(const vin_stamp &a, const vin_stamp &b) {
    if (a.frame_s < 0 || b.frame_s < 0) return -1;
    // The server's clock wraps: the difference read as signed.
    if (a.timed && b.timed) return double(int32_t(b.server_ms - a.server_ms)) / 1000.0;
    return b.frame_s - a.frame_s;
}
bool vin_hover_ok() { return g_hover_ok; }
bool vin_is_touch() { return g_touch; }
bool vin_finger_pressing() { return g_touch && (g_machine.state == VT_PRESSED || g_machine.state == VT_WAITING); }
void vin_mouse_is_finger_set(bool on) { g_mouse_is_finger = on; }
bool vin_mouse_is_finger() { return g_mouse_is_finger; }
// Holds for the next vin_frame_from only, and the machine accepts it only in VT_PRESSED. A widget
// therefore has to claim in the frame the touch began.
void vin_claim_drag() { g_claim = true; }

void vin_scroll_surface(Rectangle r) {
    const float s = vs_window_scale();
    // Kept in pixels because in_rect compares it with raw touch points. It is cleared every frame,
    // so each widget has to declare it again before it takes scroll.
    g_surface_asked = Rectangle{r.x * s, r.y * s, r.width * s, r.height * s};
}

int vin_wheel_lines(float step) { return wheel_units(step, &g_wheel_rem_lines); }

int vin_wheel_px(float step) { return wheel_units(step, &g_wheel_rem_px); }

Vector2 vin_take_scroll() {
    const float s = vs_window_scale();
    const Vector2 r{g_untaken[0] / s, g_untaken[1] / s};
    // Absolute values, so that movement of (5, -5) does not add up to nothing. This must come
    // before the emptying below.
    fling_taken(std::fabs(g_untaken[0]) + std::fabs(g_untaken[1]));
    g_untaken[0] = g_untaken[1] = 0;
    return r;
}

float vin_take_scroll_x() {
    const float dx = g_untaken[0] / vs_window_scale();
    g_untaken[0] = 0;
    return dx;
}

int vin_scroll_px(float step) { return vin_wheel_px(step) + finger_units(1.0f); }

int vin_scroll_lines(float step, float line_px) {
    // With line_px at 0 or less the finger movement stays untaken for another widget.
    return vin_wheel_lines(step) + (line_px > 0 ? finger_units(line_px) : 0);
}

int vin_finger_px() { return finger_units(1.0f); }

bool vin_wheel_taken() { return g_wheel_taken; }
bool vin_wheel_moved() { return g_vin.wheel != 0; }

bool vin_pinch(float *sc, Vector2 *mv) {
    const bool on = g_touch && g_out.pinching;
    const float s = vs_window_scale();
    // Either pointer may be null. Without a pinch the results are 1 and no movement, so a caller
    // can apply them unconditionally.
    if (sc) *sc = on ? g_out.pinch_scale : 1.0f;
    if (mv) *mv = on ? Vector2{g_out.pinch_move[0] / s, g_out.pinch_move[1] / s} : Vector2{0, 0};
    return on;
}

bool vin_key_pressed(int key) { return IsKeyPressed(key); }
bool vin_key_typed(int key) { return IsKeyPressed(key) || IsKeyPressedRepeat(key); }
int vin_char() { return GetCharPressed(); }
bool vin_back_pressed() { return false; }
bool vin_clipboard_set(const char *text) {
    SetClipboardText(text ? text : "");
    return true;
}
bool vin_edit_available() { return false; }
int vin_edit_poll() { return 2; }
void vin_text_focus(bool) {}

bool vin_any_activity() {
    if (g_vin.delta[0] != 0 || g_vin.delta[1] != 0 || g_vin.wheel != 0) return true;
    for (int i = 0; i < 3; i++)
        if (g_vin.down[i]) return true;
    if (!g_touch) return false;
    // A fling keeps the frames coming although no finger is down; vin_pointer_held leaves it out.
    return g_machine.state != VT_IDLE || g_out.event || g_fling;
}

bool vin_pointer_held() {
    for (int i = 0; i < 3; i++)
        if (g_vin.down[i]) return true;
    return g_touch && g_machine.state != VT_IDLE;
}

bool vin_fling_active() { return g_touch && g_fling; }

bool vin_hover_only() {
    if (g_vin.wheel != 0 || g_touch) return false;
    for (int i = 0; i < 3; i++)
        if (g_vin.down[i]) return false;
    return true;
}

bool vin_frame_owed() {
    if (g_owed) return true;
    if (!g_touch) return false;
    // A tap's release and a long press's release are made only by the next step, so without
    // another frame the button would seem to stay down.
    return g_out.touch_began || g_vin.pressed[0] || g_vin.released[0] || g_out.s_pressed || g_out.s_released;
}
