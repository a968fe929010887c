// Input latched to the applet in use: the pointer over its canvas, presses that began there, the
// keyboard while its window has it, and one touch point when the pointer is a finger.
#include "client/applets/rl/rl_input.h"

#include <lua.hpp>

#include <cmath>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/applets/rl/rl_values.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"

namespace {

// Answers an applet's questions about mouse, touch, keys and screen size from its open canvas, and
// gives neutral answers when none is open. Mouse, wheel and touch queries first record presses
// that happen over the canvas in a latch table shared by all applets, one row per applet slot. A
// latched button still counts after the pointer leaves the canvas, until rl_input_frame_end finds
// it up, so that call must come after the applet's queries of the frame. Keys depend on focus
// instead of the pointer.
constexpr int k_buttons = 3;
bool g_latch[APPLET_MAX][k_buttons];

// The applet's row in g_latch, or -1 for a null frame, a frame without an applet or a slot out of
// range. Callers must test for -1 before indexing.
int slot_of(const applet_frame_state *f) {
    const int s = f && f->applet ? applet_slot(f->applet) : -1;
    return s >= 0 && s < APPLET_MAX ? s : -1;
}

// The frame with a canvas open, or null.
const applet_frame_state *canvas_frame(lua_State *L) {
    const applet_frame_state *f = applet_frame_opt(L);
    return f && f->canvas ? f : nullptr;
}

// True when the pointer is over the part of the canvas that can be seen. A canvas scrolled out of
// view or clipped to nothing is not under the pointer.
bool over(const applet_frame_state *f) {
    Rectangle screen, visible;
    int tw = 0, th = 0;
    if (!f || !f->in_view || !rl_canvas_rects(f, &screen, &visible, &tw, &th)) return false;
    return visible.width > 0 && visible.height > 0 && vui_mouse_in(visible);
}

// Sets the latch of the buttons pressed this frame over the canvas; true when over.
bool latch_update(const applet_frame_state *f) {
    const bool o = over(f);
    const int s = slot_of(f);
    // Records each button, not just the one asked about. Only a new press sets the latch: a button
    // already held when the pointer enters does not. As this runs inside the queries, a press is
    // recorded only if the applet asks in that frame.
    if (o && s >= 0)
        for (int b = 0; b < k_buttons; b++)
            if (vin_pressed(b)) g_latch[s][b] = true;
    return o;
}

// Whether a press of b began over the canvas and has not been cleared since. b must be below
// k_buttons.
bool latched(const applet_frame_state *f, int b) {
    const int s = slot_of(f);
    return s >= 0 && g_latch[s][b];
}

// The questions shared by the mouse, key and gamepad queries. Q_UP is the one whose answer is true
// when there is no input.
enum { Q_PRESSED, Q_DOWN, Q_RELEASED, Q_UP };

// Buttons 0 to 31 are accepted, but those from 3 up read as not pressed. Press on the canvas and
// drag off it: the pointer is no longer over, the latch is set, so Down stays true and the release
// is still reported.
int button_query(lua_State *L, int q) {
    const int b = rl_int(L, 1, 0, 31);
    const applet_frame_state *f = canvas_frame(L);
    bool r = q == Q_UP;
    if (f && b < k_buttons) {
        // The latch is updated before it is read, so a press made in this frame already counts.
        const bool o = latch_update(f), l = latched(f, b);
        const bool reach = f->in_view ? (o || l) : l;
        switch (q) {
        // A press needs the pointer over the canvas in this very frame; the latch does not help
        // here.
        case Q_PRESSED: r = f->in_view && o && vin_pressed(b); break;
        case Q_DOWN: r = reach && vin_down(b); break;
        case Q_RELEASED: r = reach && vin_released(b); break;
        // The opposite of Down, so a button held outside the applet's reach reads as up.
        default: r = !(reach && vin_down(b)); break;
        }
    }
    lua_pushboolean(L, r);
    return 1;
}

int l_IsMouseButtonPressed(lua_State *L) { return button_query(L, Q_PRESSED); }
int l_IsMouseButtonDown(lua_State *L) { return button_query(L, Q_DOWN); }
int l_IsMouseButtonReleased(lua_State *L) { return button_query(L, Q_RELEASED); }
int l_IsMouseButtonUp(lua_State *L) { return button_query(L, Q_UP); }

// The pointer relative to the canvas, in the applet's units.
Vector2 canvas_pos(const applet_frame_state *f) {
    Rectangle screen, visible;
    int tw = 0, th = 0;
    rl_canvas_rects(f, &screen, &visible, &tw, &th);
    const Vector2 p = vin_pos();
    return Vector2{p.x - screen.x, p.y - screen.y};
}

int l_GetMousePosition(lua_State *L) {
    const applet_frame_state *f = canvas_frame(L);
    rl_pushVector2(L, f ? canvas_pos(f) : Vector2{0, 0});
    return 1;
}

int l_GetMouseX(lua_State *L) {
    const applet_frame_state *f = canvas_frame(L);
    // Truncated toward zero, so 12.9 gives 12 and -3.7 gives -3.
    lua_pushinteger(L, f ? lua_Integer(std::trunc(canvas_pos(f).x)) : 0);
    return 1;
}

int l_GetMouseY(lua_State *L) {
    const applet_frame_state *f = canvas_frame(L);
    lua_pushinteger(L, f ? lua_Integer(std::trunc(canvas_pos(f).y)) : 0);
    return 1;
}

int l_GetMouseDelta(lua_State *L) {
    const applet_frame_state *f = canvas_frame(L);
    const vin_snapshot &s = vin_snap();
    // Needs an open canvas but not the pointer over it, so a drag that leaves the canvas goes on
    // giving movement.
    rl_pushVector2(L, f ? Vector2{s.delta[0], s.delta[1]} : Vector2{0, 0});
    return 1;
}

// The wheel counts only while the pointer is over the canvas; a latched button does not keep it.
// Otherwise the result is 0.
float wheel_of(lua_State *L) {
    const applet_frame_state *f = canvas_frame(L);
    return f && latch_update(f) ? vin_wheel() : 0.0f;
}

int l_GetMouseWheelMove(lua_State *L) {
    lua_pushnumber(L, wheel_of(L));
    return 1;
}

int l_GetMouseWheelMoveV(lua_State *L) {
    rl_pushVector2(L, Vector2{0, wheel_of(L)});
    return 1;
}

// ---- touch: a finger is the pointer, one point at most ----

int touch_count(lua_State *L, const applet_frame_state **out) {
    const applet_frame_state *f = canvas_frame(L);
    *out = f;
    if (!f || !vin_is_touch()) return 0;
    const bool o = latch_update(f);
    return vin_down(0) && (o || latched(f, 0)) ? 1 : 0;
}

int l_GetTouchPointCount(lua_State *L) {
    const applet_frame_state *f = nullptr;
    lua_pushinteger(L, touch_count(L, &f));
    return 1;
}

int l_GetTouchX(lua_State *L) {
    const applet_frame_state *f = nullptr;
    lua_pushinteger(L, touch_count(L, &f) == 1 ? lua_Integer(std::trunc(canvas_pos(f).x)) : 0);
    return 1;
}

int l_GetTouchY(lua_State *L) {
    const applet_frame_state *f = nullptr;
    lua_pushinteger(L, touch_count(L, &f) == 1 ? lua_Integer(std::trunc(canvas_pos(f).y)) : 0);
    return 1;
}

int l_GetTouchPosition(lua_State *L) {
    // Indices 0 to 9 are accepted, but only 0 can hold a point; the others give (0, 0), the same
    // as no touch.
    const int index = rl_int(L, 1, 0, 9);
    const applet_frame_state *f = nullptr;
    const int n = touch_count(L, &f);
    rl_pushVector2(L, index == 0 && n == 1 ? canvas_pos(f) : Vector2{0, 0});
    return 1;
}

int l_GetTouchPointId(lua_State *L) {
    const int index = rl_int(L, 1, 0, 9);
    const applet_frame_state *f = nullptr;
    const int n = touch_count(L, &f);
    // The single point has id 0; -1 means there is no such point.
    lua_pushinteger(L, index == 0 && n == 1 ? 0 : -1);
    return 1;
}

// ---- keys ----

bool keys_here(lua_State *L) { return rl_input_keys(canvas_frame(L)); }

// Without the keyboard, or for key 0, Up is true and the rest false. If the applet loses focus
// while a key is held, Down turns false with no Released reported.
int key_query(lua_State *L, int q, bool repeat) {
    const int key = rl_int(L, 1, 0, 511);
    bool r = q == Q_UP;
    if (key != 0 && keys_here(L)) {
        switch (q) {
        case Q_PRESSED: r = repeat ? IsKeyPressedRepeat(key) : vin_key_pressed(key); break;
        case Q_DOWN: r = IsKeyDown(key); break;
        case Q_RELEASED: r = IsKeyReleased(key); break;
        default: r = IsKeyUp(key); break;
        }
    }
    lua_pushboolean(L, r);
    return 1;
}

int l_IsKeyPressed(lua_State *L) { return key_query(L, Q_PRESSED, false); }
int l_IsKeyPressedRepeat(lua_State *L) { return key_query(L, Q_PRESSED, true); }
int l_IsKeyDown(lua_State *L) { return key_query(L, Q_DOWN, false); }
int l_IsKeyReleased(lua_State *L) { return key_query(L, Q_RELEASED, false); }
int l_IsKeyUp(lua_State *L) { return key_query(L, Q_UP, false); }

// Scans the codes upward and returns the first that reads as pressed, or 0. With two keys pressed
// in one frame, the lower code wins, not the earlier press.
int l_GetKeyPressed(lua_State *L) {
    int key = 0;
    if (keys_here(L))
        for (int k = 1; k <= 348 && key == 0; k++)
            if (vin_key_pressed(k)) key = k;
    lua_pushinteger(L, key);
    return 1;
}

int l_GetCharPressed(lua_State *L) {
    lua_pushinteger(L, keys_here(L) ? vin_char() : 0);
    return 1;
}

// ---- gamepads: the drawing layer reads no gamepad buttons or axes, so none is ever pressed ----

int gamepad_query(lua_State *L, int q) {
    // The arguments are checked although the answer does not depend on them, so a pad or button
    // out of range still raises.
    rl_int(L, 1, 0, 3);
    rl_int(L, 2, 0, 31);
    lua_pushboolean(L, q == Q_UP);
    return 1;
}

int l_IsGamepadButtonPressed(lua_State *L) { return gamepad_query(L, Q_PRESSED); }
int l_IsGamepadButtonDown(lua_State *L) { return gamepad_query(L, Q_DOWN); }
int l_IsGamepadButtonReleased(lua_State *L) { return gamepad_query(L, Q_RELEASED); }
int l_IsGamepadButtonUp(lua_State *L) { return gamepad_query(L, Q_UP); }

int l_GetGamepadButtonPressed(lua_State *L) {
    lua_pushinteger(L, 0);
    return 1;
}

int l_GetGamepadAxisMovement(lua_State *L) {
    rl_int(L, 1, 0, 3);
    rl_int(L, 2, 0, 7);
    lua_pushnumber(L, 0);
    return 1;
}

// ---- the applet's screen is its canvas ----

int screen_dim(lua_State *L, bool render, bool width) {
    const applet_frame_state *f = canvas_frame(L);
    int w = 0, h = 0;
    if (f) {
        if (render) {
            Rectangle screen, visible;
            rl_canvas_rects(f, &screen, &visible, &w, &h);
        } else {
            rl_canvas_size(f, &w, &h);
        }
    }
    lua_pushinteger(L, width ? w : h);
    return 1;
}

int l_GetScreenWidth(lua_State *L) { return screen_dim(L, false, true); }
int l_GetScreenHeight(lua_State *L) { return screen_dim(L, false, false); }
int l_GetRenderWidth(lua_State *L) { return screen_dim(L, true, true); }
int l_GetRenderHeight(lua_State *L) { return screen_dim(L, true, false); }

const luaL_Reg k_input_funcs[] = {
    {"IsMouseButtonPressed", l_IsMouseButtonPressed},
    {"IsMouseButtonDown", l_IsMouseButtonDown},
    {"IsMouseButtonReleased", l_IsMouseButtonReleased},
    {"IsMouseButtonUp", l_IsMouseButtonUp},
    {"GetMousePosition", l_GetMousePosition},
    {"GetMouseX", l_GetMouseX},
    {"GetMouseY", l_GetMouseY},
    {"GetMouseDelta", l_GetMouseDelta},
    {"GetMouseWheelMove", l_GetMouseWheelMove},
    {"GetMouseWheelMoveV", l_GetMouseWheelMoveV},
    {"GetTouchPointCount", l_GetTouchPointCount},
    {"GetTouchX", l_GetTouchX},
    {"GetTouchY", l_GetTouchY},
    {"GetTouchPosition", l_GetTouchPosition},
    {"GetTouchPointId", l_GetTouchPointId},
    {"IsKeyPressed", l_IsKeyPressed},
    {"IsKeyPressedRepeat", l_IsKeyPressedRepeat},
    {"IsKeyDown", l_IsKeyDown},
    {"IsKeyReleased", l_IsKeyReleased},
    {"IsKeyUp", l_IsKeyUp},
    {"GetKeyPressed", l_GetKeyPressed},
    {"GetCharPressed", l_GetCharPressed},
    {"IsGamepadButtonPressed", l_IsGamepadButtonPressed},
    {"IsGamepadButtonDown", l_IsGamepadButtonDown},
    {"IsGamepadButtonReleased", l_IsGamepadButtonReleased},
    {"IsGamepadButtonUp", l_IsGamepadButtonUp},
    {"GetGamepadButtonPressed", l_GetGamepadButtonPressed},
    {"GetGamepadAxisMovement", l_GetGamepadAxisMovement},
    {"GetScreenWidth", l_GetScreenWidth},
    {"GetScreenHeight", l_GetScreenHeight},
    {"GetRenderWidth", l_GetRenderWidth},
    {"GetRenderHeight", l_GetRenderHeight},
    {nullptr, nullptr},
};

}  // namespace

const int rl_input_count = int(sizeof k_input_funcs / sizeof k_input_funcs[0]) - 1;

// Looks at where the pointer is now and neither reads nor sets the latch.
bool rl_input_pointer(const applet_frame_state *f) { return f && f->canvas && over(f); }

// The window's focus is not enough: vui_focus() must be 0 and no modal may be blocking, so typing
// meant for the client's own interface does not reach the applet. A null frame gives false.
bool rl_input_keys(const applet_frame_state *f) {
    return f && f->canvas && f->focused && vui_focus() == 0 && !vui_modal_blocking();
}

// Clears the latch of buttons that are up. Run before the applet's queries, it would wipe the
// latch in the frame of the release, and a release outside the canvas would go unreported.
void rl_input_frame_end(const applet_rec *a) {
    const int s = a ? applet_slot(a) : -1;
    if (s < 0 || s >= APPLET_MAX) return;
    for (int b = 0; b < k_buttons; b++)
        if (!vin_down(b)) g_latch[s][b] = false;
}

void rl_input_register(lua_State *L) { luaL_setfuncs(L, k_input_funcs, 0); }
