#include "client/frame_pace.h"

#include <algorithm>
#include <cmath>

#include "client/toolkit/vin.h"

namespace {
constexpr double GRACE_S = 0.5;
constexpr double ANIM_WINDOW_S = 0.35;
constexpr double IDLE_ACTIVE_HZ = 30;
constexpr double HOVER_CAP_HZ = 20;
constexpr double UNFOCUSED_MAX_HZ = 2;

// The wake rate for an idle rate of hz beside the clock whose next tick is tick_s after the frame
// began (-1: no clock). A rate of a frame a second or fewer is the tick's own; a whole number of
// frames a second falls on the tick and splits its second evenly, the next such instant at
// least three quarters of a period after this frame; any other rate stands as it is.
double idle_wake(double hz, double tick_s) {
    if (tick_s < 0) return hz;
    if (hz <= 1.0) return 0;
    const double n = std::round(hz);
    if (std::fabs(hz - n) > 1e-3) return hz;
    const double period = 1.0 / n;
    double next = std::fmod(tick_s, period);
    while (next < 0.75 * period) next += period;
    return 1.0 / next;
}

}  // namespace

frame_pace_in frame_pace_input(bool anim, bool busy, double refresh_hz) {
    frame_pace_in in;
    in.held = vin_pointer_held();
    in.wheel = vin_wheel_moved();
    in.fling = vin_fling_active();
    in.hover_only = vin_hover_only();
    in.anim = anim;
    in.activity = vin_any_activity() || busy;
    in.refresh_hz = refresh_hz;
    return in;
}

double frame_pace_refresh(double hz) {
    return (hz >= 24 && hz <= 60) ? std::max(hz, 30.0) : 60.0;
}

void frame_pace_step(frame_pace *p, double now, const frame_pace_in &in, double *wait_rate, double *frame_cap) {
    const double fast = frame_pace_refresh(in.refresh_hz);
    if (in.held || in.wheel) p->grace_until = now + GRACE_S;
    if (in.held || in.wheel || in.fling) {
        *wait_rate = *frame_cap = fast;
        p->anim_until = now + ANIM_WINDOW_S;
        return;
    }
    if (in.anim || in.activity) p->anim_until = now + ANIM_WINDOW_S;
    if (now < p->grace_until) {
        *wait_rate = *frame_cap = fast;
        return;
    }
    *wait_rate = now < p->anim_until ? IDLE_ACTIVE_HZ : 0;
    *frame_cap = (in.hover_only && !in.anim) ? HOVER_CAP_HZ : IDLE_ACTIVE_HZ;
}

void frame_pace_raise(const frame_pace_needs &n, double *wait_rate, double *frame_cap) {
    double w = *wait_rate;
    if (n.text_focus) w = std::max(w, 6.0);
    // The banner's next change wakes the loop then, and not sooner.
    if (n.banner_next_s >= 0) w = std::max(w, 1.0 / std::max(n.banner_next_s, 0.01));
    // A still toast needs its next frame when it starts to fade, and none before.
    // The toast's and the clock's times count from the frame's start, as the wait does: the
    // tick's frame never comes before the new second while the old one is still shown.
    const double after = std::max(n.read_after_s, 0.0);
    if (n.toast_next_s >= 0) w = std::max(w, 1.0 / std::max(n.toast_next_s + after, 0.01));
    // A clock on screen ticks: a frame at each new second, even with no input.
    const double tick_s = n.clock_next_s >= 0 ? n.clock_next_s + after : -1;
    if (tick_s >= 0) w = std::max(w, 1.0 / std::max(tick_s, 0.01));
    if (n.save_pending) w = std::max(w, 5.0);
    if (n.alarm) w = std::max(w, 2.0);
    if (n.daemon_starting) w = std::max(w, 10.0);
    if (n.applets_reloaded) w = std::max(w, 30.0);
    // A window or an applet that wants a frame a second or fewer gets it from the clock's tick,
    // which draws every window: a still desktop draws once a second, not once per wish. Faster
    // ones share the tick's frame rather than adding frames between theirs.
    w = std::max({w, idle_wake(n.windows_idle_hz, tick_s), idle_wake(n.applets_hz, tick_s)});
    // While resuming, the link's next attempt or give-up must get its tick on time.
    if (n.resuming && n.wake_in_ms >= 0) w = std::max(w, 1000.0 / double(std::max<int64_t>(n.wake_in_ms, 50)));
    if (!n.focused) {
        w = std::min(w, UNFOCUSED_MAX_HZ);
        *frame_cap = std::min(*frame_cap, UNFOCUSED_MAX_HZ);
    }
    *frame_cap = std::max(*frame_cap, 0.0);
    *wait_rate = w;
}

bool frame_pace_clock_only(const frame_pace_needs &n, double toolkit_wait_rate) {
    if (n.clock_next_s < 0 || toolkit_wait_rate > 0) return false;
    frame_pace_needs rest = n;
    rest.clock_next_s = -1;
    double wait = 0, cap = 30;
    frame_pace_raise(rest, &wait, &cap);
    return wait <= 0;
}

layout_question_geom layout_question_place(int w, int h) {
    layout_question_geom g{};
    // Three buttons under the title and its note: 80 from the title to the first, 16 apart.
    int top;
    if (h > 628) {
        g.button_h = 150;
        top = (h - 562) / 2;
    } else {
        g.button_h = h < 344 ? 56 : (h - 176) / 3;
        const int free_h = h - (80 + 3 * g.button_h + 2 * 16);
        top = free_h / 2 < 16 ? 16 : free_h / 2;
    }
    g.title_y = top;
    g.note_y = top + 26;
    g.button_w = std::min(520, std::max(0, w - 32));
    g.button_x = (w - g.button_w) / 2;
    for (int i = 0; i < 3; i++) g.button_y[i] = top + 80 + i * (g.button_h + 16);
    return g;
}
