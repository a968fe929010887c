// Frame pacing of the client's window: how long the frame loop may sleep (the wait rate, frames a
// second; 0 sleeps until an event) and how soon the next frame may start (the frame cap), from
// this frame's input facts and the client's own needs. Pure functions; the layout question's
// geometry lives here too, so both are checked as tables without a window.
#pragma once

#include <cstdint>

// Pacing state: the end of the input grace and of the animation window, in seconds.
struct frame_pace {
    double grace_until = 0;
    double anim_until = 0;
};

struct frame_pace_in {
    bool held = false, wheel = false, fling = false, hover_only = false, anim = false, activity = false;
    double refresh_hz = 60;
};

// The step's facts from this frame's input snapshot (vin_begin_frame), the toolkit's animation
// and the client's own reasons to count the frame as active (a resize, a link coming up).
frame_pace_in frame_pace_input(bool anim, bool busy, double refresh_hz);

// The display's refresh rate as the pace's fast rate: below 24, above 60 or not a number give 60,
// otherwise at least 30.
double frame_pace_refresh(double hz);

// The toolkit's step: fast while the pointer acts, 30 within 0.35 s of activity, 0 when idle.
void frame_pace_step(frame_pace *p, double now, const frame_pace_in &in, double *wait_rate, double *frame_cap);

// What the client itself needs on top of the toolkit's wait rate.
struct frame_pace_needs {
    bool text_focus = false;      // a text field has the keyboard focus
    double banner_next_s = -1;    // seconds until the emergency banner needs a frame; -1: none
    double toast_next_s = -1;     // seconds until a shown toast starts to fade; -1: none
    double clock_next_s = -1;     // seconds until a shown clock shows its next second; -1: none
    double read_after_s = 0;      // the toast's and the clock's times were read this long after the frame began
    bool save_pending = false;    // a document waits to be saved to the daemon
    bool alarm = false;           // an alert sound plays
    bool applets_reloaded = false;
    double windows_idle_hz = 0;   // the highest idle rate of the open windows
    double applets_hz = 0;        // the highest background rate of running applets
    bool resuming = false;        // the link resumes its session
    int64_t wake_in_ms = -1;      // when the link next needs a tick while resuming
    bool daemon_starting = false; // a daemon of the client's own comes up: polled for its port
    bool focused = true;
};

// Raises the wait rate by the client's needs; an unfocused window is held to 2 frames a second
// (both outputs). Beside a ticking clock, a whole-numbered idle rate of the windows or applets
// is drawn on the clock's second split evenly, so the tick's frame is one of its frames.
void frame_pace_raise(const frame_pace_needs &n, double *wait_rate, double *frame_cap);

// True when the clock alone asks for the next frame: the toolkit is idle (its wait rate 0) and
// the needs without the clock's tick would wait for an event. Such a frame changes only the clock.
bool frame_pace_clock_only(const frame_pace_needs &n, double toolkit_wait_rate);

// The layout question's places on a screen of w x h pixels.
struct layout_question_geom {
    int title_y, note_y;
    int button_x, button_w, button_h;
    int button_y[3];
};
layout_question_geom layout_question_place(int w, int h);
