/*
 * Keeps one drawing frame per applet slot and treats it as open while the applet's user pointer
 * refers to it. applet_frame_begin wipes the record, installs the window rectangle as level 0 and
 * sets that pointer; applet_frame_end undoes a canvas left open, stores the wanted rate and clears
 * the pointer. In between, the lookup functions hand the frame out, coordinates are shifted by the
 * innermost origin, and a stack of pair kinds checks that Begin and End calls match.
 */
#include "client/applets/rl/applet_frame.h"

#include <lua.hpp>

#include <cstring>

#include "client/applets/host/applet_host.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/applets/rl/rl_input.h"
#include "client/toolkit/vcache.h"

namespace {

applet_frame_state g_frame[APPLET_MAX];
// Pushes refused because the stack was full, counted per slot so that their pops do not remove a
// real level.
int32_t g_origin_over[APPLET_MAX];
// Kept apart from the frame because applet_frame_begin clears wanted_fps before the applet draws
// again.
float g_want_fps[APPLET_MAX];

constexpr const char *k_outside = "only while the applet draws (inside applet.draw)";

// Gives -1 for a slot outside the arrays; every index into them comes from here.
int slot_of(const applet_rec *a) {
    const int s = applet_slot(a);
    return s >= 0 && s < APPLET_MAX ? s : -1;
}

const char *pair_name(int kind) {
    switch (kind) {
        case APPLET_PAIR_MODE_2D: return "BeginMode2D";
        case APPLET_PAIR_MODE_3D: return "BeginMode3D";
        case APPLET_PAIR_TEXTURE: return "BeginTextureMode";
        case APPLET_PAIR_SHADER: return "BeginShaderMode";
        case APPLET_PAIR_BLEND: return "BeginBlendMode";
        case APPLET_PAIR_SCISSOR: return "BeginScissorMode";
        default: return "Begin";
    }
}

// Index of the innermost level; a closed frame has depth 0 and reads index 0 instead of -1.
int level(const applet_frame_state *f) { return f->depth > 0 ? f->depth - 1 : 0; }

}  // namespace

uint32_t applet_fnv(uint32_t h, const void *bytes, size_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < len; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

void applet_frame_begin(applet_rec *a, Rectangle rect, bool focused, bool in_view) {
    const int s = slot_of(a);
    if (s < 0) return;
    // The applet decides every frame what it shows: its window is always drawn live.
    vcache_barrier("applet written in Lua");
    applet_frame_state *f = &g_frame[s];
    // The counter alone survives the memset, since canvas textures are aged by it.
    const int32_t counter = f->frame_counter + 1;
    std::memset(f, 0, sizeof *f);
    f->frame_counter = counter;
    f->applet = a;
    f->rect = rect;
    f->focused = focused ? 1 : 0;
    f->in_view = in_view ? 1 : 0;
    f->origins[0] = Vector2{rect.x, rect.y};
    f->clips[0] = rect;
    f->depth = 1;
    g_origin_over[s] = 0;
    f->name_hash = applet_id(applet_name(a));
    if (f->name_hash == 0) f->name_hash = 1;
    // Set last, when the record is complete: from here on applet_frame_of finds the frame.
    applet_set_user(a, f);
}

void applet_frame_set_acted(applet_rec *a, bool acted) {
    if (applet_frame_state *f = applet_frame_of(a)) f->acted = acted ? 1 : 0;
}

void applet_frame_end(applet_rec *a) {
    const int s = slot_of(a);
    if (s < 0) return;
    applet_frame_state *f = &g_frame[s];
    // Comes before the resets below, because undoing open pairs still needs the canvas pointer,
    // the pair stack and its depth.
    rl_canvas_abort(f, applet_state(a));
    rl_input_frame_end(a);
    g_want_fps[s] = f->wanted_fps;
    if (applet_run(a) == APPLET_RUNNING && applet_state(a)) rl_canvas_sweep(applet_state(a), f->frame_counter);
    f->pair_depth = 0;
    f->depth = 0;
    g_origin_over[s] = 0;
    if (applet_user(a) == f) applet_set_user(a, nullptr);
}

applet_frame_state *applet_frame_of(const applet_rec *a) {
    const int s = slot_of(a);
    if (s < 0 || applet_user(a) != &g_frame[s]) return nullptr;
    return &g_frame[s];
}

applet_frame_state *applet_frame_opt(lua_State *L) { return applet_frame_of(applet_of(L)); }

applet_frame_state *applet_frame(lua_State *L) {
    applet_frame_state *f = applet_frame_opt(L);
    if (!f) luaL_error(L, "%s", k_outside);
    return f;
}

void applet_origin_push(applet_frame_state *f, Vector2 origin, Rectangle clip) {
    const int s = slot_of(f->applet);
    // With 16 levels in use, two more pushes leave the 16th origin and clip in force and set the
    // count to 2; two pops bring it to 0, and only a third lowers depth to 15.
    if (f->depth >= APPLET_FRAME_LEVELS) {
        if (s >= 0) g_origin_over[s]++;
        return;
    }
    if (f->depth < 1) f->depth = 1;
    f->origins[f->depth] = origin;
    f->clips[f->depth] = clip;
    f->depth++;
}

void applet_origin_pop(applet_frame_state *f) {
    const int s = slot_of(f->applet);
    if (s >= 0 && g_origin_over[s] > 0) {
        g_origin_over[s]--;
        return;
    }
    if (f->depth > 1) f->depth--;
}

int applet_origin_over(const applet_frame_state *f) {
    const int s = slot_of(f->applet);
    return s >= 0 ? g_origin_over[s] : 0;
}

Vector2 applet_to_screen(const applet_frame_state *f, float x, float y) {
    const Vector2 o = f->origins[level(f)];
    return Vector2{x + o.x, y + o.y};
}

Rectangle applet_rect_to_screen(const applet_frame_state *f, float x, float y, float w, float h) {
    const Vector2 p = applet_to_screen(f, x, y);
    return Rectangle{p.x, p.y, w, h};
}

Rectangle applet_frame_clip(const applet_frame_state *f) { return f->clips[level(f)]; }

void applet_pair_open(lua_State *L, int kind) {
    applet_frame_state *f = applet_frame(L);
    if (!f->canvas) luaL_error(L, "this raylib call only works inside ui.canvas (the window is drawn by the client)");
    if (f->pair_depth >= APPLET_FRAME_PAIRS) luaL_error(L, "too many Begin calls open (%d)", APPLET_FRAME_PAIRS);
    f->pairs[f->pair_depth++] = kind;
}

void applet_pair_close(lua_State *L, int kind) {
    applet_frame_state *f = applet_frame(L);
    if (!f->canvas || f->pair_depth < 1) luaL_error(L, "End without a matching %s", pair_name(kind));
    const int open = f->pairs[f->pair_depth - 1];
    // Raises before the pair is removed, so a mismatched End leaves the stack as it was.
    if (open != kind) luaL_error(L, "End does not match the innermost open pair (%s is open)", pair_name(open));
    f->pair_depth--;
}

void applet_frame_set_canvas(applet_frame_state *f, void *canvas) { f->canvas = canvas; }

void applet_frame_want(applet_frame_state *f, float hz) {
    // The highest request of the frame wins: 30 followed by 10 stays 30.
    if (hz > f->wanted_fps) f->wanted_fps = hz;
}

float applet_frame_want_fps(const applet_rec *a) {
    const int s = slot_of(a);
    return s >= 0 ? g_want_fps[s] : 0.0f;
}
