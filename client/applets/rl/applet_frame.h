// The drawing frame of one applet: while its window calls applet.draw, where the window lies on
// the screen, whether keys and the pointer reach it, the stack of origins and clip rectangles the
// ui library's areas push, the open Begin/End pairs of a canvas and the frame rate the applet
// wants next. Drawing and input functions raise outside it. UI thread only; one frame is open
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct applet_rec;
struct lua_State;

constexpr int APPLET_FRAME_LEVELS = 16;
constexpr int APPLET_FRAME_PAIRS = 16;

// Kinds of the Begin/End pairs a canvas may open.
enum {
    APPLET_PAIR_MODE_2D = 1,
    APPLET_PAIR_MODE_3D = 2,
    APPLET_PAIR_TEXTURE = 3,
    APPLET_PAIR_SHADER = 4,
    APPLET_PAIR_BLEND = 5,
    APPLET_PAIR_SCISSOR = 6,
};

struct applet_frame_state {
    applet_rec *applet;
    Rectangle rect;  // the window's content area in screen pixels
    uint8_t focused, in_view, acted;
    Vector2 origins[APPLET_FRAME_LEVELS];
    Rectangle clips[APPLET_FRAME_LEVELS];
    int32_t depth;  // levels in use, 1 to 16
    void *canvas;   // the open canvas, null when none
    int32_t pairs[APPLET_FRAME_PAIRS];
    int32_t pair_depth;
    uint32_t name_hash;  // FNV-1a of the applet's name, never 0
    int32_t modal_depth;
    int32_t frame_counter;  // frames drawn in this slot; kept across frames
    float wanted_fps;
};

// Opens the frame of the record over its window's content area.
void applet_frame_begin(applet_rec *a, Rectangle rect, bool focused, bool in_view);
void applet_frame_set_acted(applet_rec *a, bool acted);
void applet_frame_end(applet_rec *a);
// The open frame of the state's applet; raises "only while the applet draws (inside applet.draw)".
applet_frame_state *applet_frame(lua_State *L);
// The open frame, or null.
applet_frame_state *applet_frame_opt(lua_State *L);
// The open frame of a record, or null.
applet_frame_state *applet_frame_of(const applet_rec *a);

// A push beyond 16 levels is only counted; a pop takes such a count back first, and never
// removes level 0.
void applet_origin_push(applet_frame_state *f, Vector2 origin, Rectangle clip);
void applet_origin_pop(applet_frame_state *f);
// Levels pushed beyond the 16 kept, not yet popped.
int applet_origin_over(const applet_frame_state *f);
Vector2 applet_to_screen(const applet_frame_state *f, float x, float y);
Rectangle applet_rect_to_screen(const applet_frame_state *f, float x, float y, float w, float h);
// The innermost clip rectangle.
Rectangle applet_frame_clip(const applet_frame_state *f);

// The Begin/End balance inside a canvas; misuse raises.
void applet_pair_open(lua_State *L, int kind);
void applet_pair_close(lua_State *L, int kind);
// The canvas of the open frame (the canvas code sets and clears it).
void applet_frame_set_canvas(applet_frame_state *f, void *canvas);

// Raises the frame's wanted rate to hz when higher.
void applet_frame_want(applet_frame_state *f, float hz);
// The rate the applet asked for in its last finished frame.
float applet_frame_want_fps(const applet_rec *a);

// The 32-bit FNV-1a hash of bytes, continuing from h (2166136261 to start).
uint32_t applet_fnv(uint32_t h, const void *bytes, size_t len);
