// Toasts: short notices stacked in a corner (bottom right above the taskbar, or down from a top
// edge on a phone), the newest eight kept. Each has a level, a text, an optional target opened
// when it is clicked, and a life after which it fades (its last 0.5 s) and goes; it can be
// clicked or swiped away. A policy installed by the program decides per toast whether it shows
// (bit 0) and whether it goes to the sink (bit 1, the notification list), which answers with a
// handle reported when the toast is clicked or swiped away. Time is the client's clock
// (zevra_link_now_ms). UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

enum { VUI_TOASTS = 8, VUI_TOAST_TEXT = 192, VUI_TOAST_NAV = 32, VUI_TOAST_CLEAR = 16 };
enum { VUI_TOAST_SHOW = 1, VUI_TOAST_SINK = 2 };
constexpr double VUI_TOAST_FOREVER = 1e12;

struct vui_toast {
    int32_t level;  // 0 information, 1 success, 2 warning, 3 error
    char text[VUI_TOAST_TEXT];
    char nav[VUI_TOAST_NAV];
    double born, life;  // seconds
    bool active;
    Rectangle rect;  // where it was drawn last frame
    bool placed;
    void *uid;
    float swipe;
    bool swiping;
};

// The policy: (context, kind (-1 none), level, text, nav, life in seconds to change) -> flags.
typedef int (*vui_toast_policy)(void *ctx, int kind, int level, const char *text, const char *nav, double *life);
// The sink: (context, level, text, nav, update flag) -> the handle kept with the toast.
typedef void *(*vui_toast_sink)(void *ctx, int level, const char *text, const char *nav, int update);

void vui_toast_push(int level, const char *text);
void vui_toast_push_nav(int level, const char *text, const char *nav);
// With the caller's handle: never handed to the sink.
void vui_toast_push_uid(int level, const char *text, const char *nav, void *uid);
// With a notification kind: handed to the sink only when uid is null.
void vui_toast_push_kind(int kind, int level, const char *text, const char *nav, void *uid);
// Updates the live toast with that key (its nav) in place, else creates one when create is set;
// true when a toast was updated or created.
bool vui_toast_upsert_kind(int kind, int level, const char *text, const char *key, bool create);
bool vui_toast_upsert_nav(int level, const char *text, const char *key, bool create);
void vui_toast_dismiss_uid(void *uid);
void vui_toast_dismiss_all();
// Clicks and swipes, in toolkit units: a toast in its last 0.5 s lets them through.
bool vui_toast_hit(Vector2 p);
// The slot clicked, or -1.
int vui_toast_click(Vector2 p);
// Moves the toast under p sideways by dx; 72 units away it is dismissed. True when one was there.
bool vui_toast_swipe(Vector2 p, float dx);
// The clicked toast's target, once (null otherwise).
const char *vui_toast_take_nav();
// The handle of the toast clicked or swiped away, once (null otherwise).
void *vui_toast_take_clicked();
// Default life: negative by the text's length (3 s up to 40 bytes, 45 ms a byte more, at most
// 8 s), 0 until dismissed, positive that many seconds (at least 1).
void vui_toast_life_set(double seconds);
// Negative: stack up from the bottom; otherwise down from y.
void vui_toast_top_set(float y);
void vui_toast_suppress(bool on);
// Controls toasts keep clear of in this frame, such as a window's foot of buttons (Send, Save):
// a toast that would lie over one moves up past it (down, stacked from a top edge), and the
// toasts after it stack on from there; one that would leave the screen so keeps its corner. A
// rectangle counts where its window shows: not under another window or a modal. At most
// VUI_TOAST_CLEAR a frame, given while the window is drawn.
void vui_toast_keep_clear(Rectangle r);
void vui_toast_policy_set(vui_toast_policy fn, void *ctx);
void vui_toast_sink_set(vui_toast_sink fn, void *ctx);

// The slots, oldest first (tests and the desktop's input pass read them).
const vui_toast *vui_toast_slot(int i);
// Any active toast with a finite life.
bool vui_toast_timed();
// A toast fading out or sliding back from a swipe: frames are needed now.
bool vui_toast_moving();
// Seconds until a timed toast starts to fade (0 when one fades now), -1 when none has an end: a
// still toast needs no frames until then.
double vui_toast_next_s();
// Ages, places and draws the toasts (the frame's end calls it).
void vui_toast_frame();
// Back to the start: no toasts, no hooks, default life, bottom stacking.
void vui_toast_reset();
