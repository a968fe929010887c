// The canvas record, the per-applet tables of canvas textures in the Lua registry (by call-site
// key, with the frame each was last drawn in and the count of each site's canvases this frame),
// the Begin/End functions and the frame's clean-up.
#include "client/applets/rl/rl_canvas.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/applets/host/applet_handle.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/rl/rl_guard.h"
#include "client/applets/rl/rl_kinds.h"
#include "client/applets/rl/rl_values.h"
#include "client/rl/rl_3d.h"
#include "client/rl/rl_math.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_style.h"

namespace {

constexpr const char *k_tex = "zevra.canvas.tex", *k_use = "zevra.canvas.use", *k_count = "zevra.canvas.count";
constexpr const char *k_need_canvas = "raylib drawing only works inside ui.canvas (the client draws the window itself)";
// Each open shader also takes a place in the frame's pair stack, which holds 16, so shader_depth
// stays within this array. Raise both limits together.
constexpr int k_shaders = 16;
constexpr int k_scissor_lim = 1048576;

// An open shader and the registry reference that keeps its Lua object from being collected while
// it is in use.
struct shader_slot {
    unsigned id;
    int ref;
};

struct rl_canvas {
    Rectangle screen;   // in the client's units, moved by the frame's origin
    Rectangle visible;  // the part inside the frame's clip
    float scale;
    int tex_w, tex_h;
    RenderTexture2D rt;
    unsigned target_id;  // an applet render texture drawn into by BeginTextureMode (0 none)
    // Keeps the applet's render texture object alive while it is the target; negative when there
    // is none.
    int target_ref;
    bool own_target;
    // The camera of the client's own 2D mode, entered again when the canvas closes.
    Camera2D client_cam;
    bool scissor;
    shader_slot shaders[k_shaders];
    int shader_depth;
};

// One canvas is open at a time (one applet frame is).
rl_canvas g_canvas;

rl_canvas *canvas_of(const applet_frame_state *f) { return f ? static_cast<rl_canvas *>(f->canvas) : nullptr; }

// The registry table of that name, made when missing, on top of the stack.
void registry_table(lua_State *L, const char *name) {
    // Leaves the table on the stack on both paths; the caller pops it.
    if (lua_getfield(L, LUA_REGISTRYINDEX, name) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

// Canvas drawing is in client units and needs the scale. An applet's own render texture is drawn
// pixel for pixel, so it gets none.
void apply_scale(const rl_canvas *c) {
    if (!c->own_target) rlScalef(c->scale, c->scale, 1);
}

// Marks the reference as released, so a second call does nothing. Without a Lua state there is no
// registry to release from, and only the mark is set.
void release_ref(lua_State *L, int *ref) {
    if (L && *ref >= 0) luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = -2;
}

// Undoes one open pair as its End function would, without raising.
void undo_pair(rl_canvas *c, int kind, lua_State *L) {
    switch (kind) {
        case APPLET_PAIR_MODE_2D:
            // Draws what is batched before the matrix changes. Loading the identity drops the
            // canvas scale along with the camera, so the scale is applied again.
            rlDrawRenderBatchActive();
            rlLoadIdentity();
            apply_scale(c);
            break;
        case APPLET_PAIR_MODE_3D:
            // EndMode3D also resets the model-view matrix, which loses the canvas scale.
            EndMode3D();
            apply_scale(c);
            break;
        case APPLET_PAIR_TEXTURE:
            EndTextureMode();
            c->target_id = 0;
            // Must be cleared before apply_scale, which would otherwise skip the scale for the
            // canvas texture just bound again.
            c->own_target = false;
            BeginTextureMode(c->rt);
            apply_scale(c);
            release_ref(L, &c->target_ref);
            break;
        case APPLET_PAIR_SHADER:
            EndShaderMode();
            if (c->shader_depth > 0) release_ref(L, &c->shaders[--c->shader_depth].ref);
            break;
        case APPLET_PAIR_BLEND: EndBlendMode(); break;
        case APPLET_PAIR_SCISSOR:
            EndScissorMode();
            c->scissor = false;
            break;
        default: break;
    }
}

// Closes the canvas after a normal return or an error: undoes the open pairs from the innermost
// outwards, drops the references, then returns to the client's drawing state in the reverse of the
// order rl_canvas_draw left it.
void leave_canvas(applet_frame_state *f, lua_State *L) {
    rl_canvas *c = canvas_of(f);
    if (!c) return;
    while (f->pair_depth > 0) undo_pair(c, f->pairs[--f->pair_depth], L);
    while (c->shader_depth > 0) release_ref(L, &c->shaders[--c->shader_depth].ref);
    release_ref(L, &c->target_ref);
    vcr_EndTextureMode();
    vcr_BeginMode2D(c->client_cam);
    // Must take the same branch as the suspend step in rl_canvas_draw, so modal_depth has to be
    // the same at both points.
    if (f->modal_depth > 0) vs_scissor_reapply();
    else vs_scissor_resume();
    // Cleared last, and this is what makes a later rl_canvas_abort do nothing.
    applet_frame_set_canvas(f, nullptr);
}

// The key of the Lua line that called ui.canvas: "file:line", or "?".
void site_key(lua_State *L, char *out, size_t size) {
    lua_Debug ar;
    // Level 1 is the function that called the running C function. Calls without line information
    // share the key "?" and are told apart by their number alone.
    if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline >= 0)
        std::snprintf(out, size, "%s:%d", ar.short_src, ar.currentline);
    else
        std::snprintf(out, size, "?");
}

// t must be an absolute index, because the walk pushes onto the stack.
int table_entries(lua_State *L, int t) {
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        n++;
        lua_pop(L, 1);
    }
    return n;
}

// The call site's render texture of w x h pixels under key, made, reused or remade; its object.
RenderTexture2D canvas_texture(lua_State *L, const char *key, int w, int h) {
    registry_table(L, k_tex);
    const int tex = lua_gettop(L);
    lua_getfield(L, tex, key);
    const bool had = !lua_isnil(L, -1);
    if (auto *rt = static_cast<RenderTexture2D *>(applet_handle_test(L, -1, &rl_ht_RenderTexture))) {
        // An unchanged size reuses the texture. The struct is copied before the pop, since the
        // pointer belongs to the Lua object.
        if (rt->texture.width == w && rt->texture.height == h) {
            const RenderTexture2D keep = *rt;
            lua_pop(L, 2);
            return keep;
        }
        // After a resize the old texture is unloaded first; the new handle then replaces it under
        // the same key.
        applet_handle_unload(L, -1, &rl_ht_RenderTexture);
    }
    lua_pop(L, 1);
    // Only a new key is tested against the limit, as a remade texture takes over its existing
    // entry.
    if (!had && table_entries(L, tex) >= RL_CANVAS_MAX)
        luaL_error(L, "too many canvases (limit %d); one call site per canvas", RL_CANVAS_MAX);
    rl_pushRenderTexture2D(L, vcr_LoadRenderTexture(w, h), "ui.canvas");
    const RenderTexture2D made = *static_cast<RenderTexture2D *>(applet_handle_test(L, -1, &rl_ht_RenderTexture));
    // The registry table now references the handle, so it is not collected between frames.
    lua_setfield(L, tex, key);
    lua_pop(L, 1);
    return made;
}

// Unloads textures whose key has gone unused for more than RL_CANVAS_IDLE_FRAMES frames and
// restarts the numbering of each call site. It runs as a protected call, with a pointer to the
// current frame number as its argument.
int sweep_l(lua_State *L) {
    const int frame = *static_cast<const int *>(lua_touserdata(L, 1));
    registry_table(L, k_use);
    const int use = lua_gettop(L);
    registry_table(L, k_tex);
    const int tex = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, use)) {
        // A texture last used in frame 100 is kept up to frame 100 + RL_CANVAS_IDLE_FRAMES and
        // goes in the one after.
        const bool stale = lua_isinteger(L, -1) && frame - lua_tointeger(L, -1) > RL_CANVAS_IDLE_FRAMES;
        lua_pop(L, 1);
        if (!stale) continue;
        // Works on copies of the key, because lua_next needs the original on top of the stack to
        // continue.
        lua_pushvalue(L, -1);
        lua_gettable(L, tex);
        if (applet_handle_test(L, -1, &rl_ht_RenderTexture)) applet_handle_unload(L, -1, &rl_ht_RenderTexture);
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_settable(L, tex);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_settable(L, use);  // clearing a field during the walk is allowed
    }
    // An empty table makes the first canvas of each call site number 1 again next frame, so it
    // finds the same texture.
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, k_count);
    return 0;
}

// Fallback for a sweep that raised. With the old counts left in place, the next frame would ask
// for new keys such as "#3" after "#2" and make new textures for them.
int drop_count_l(lua_State *L) {
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, k_count);
    return 0;
}

int ref_arg(lua_State *L, int arg) {
    lua_pushvalue(L, arg);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

rl_canvas *canvas_or_raise(lua_State *L) { return canvas_of(rl_need_canvas(L)); }

// ---- the Begin/End functions ----

int l_BeginMode2D(lua_State *L) {
    const Camera2D cam = rl_checkCamera2D(L, 1);
    // The argument is checked before this, so a bad camera leaves no pair open. The call also
    // raises outside a canvas, so c below is not null.
    applet_pair_open(L, APPLET_PAIR_MODE_2D);
    rl_canvas *c = canvas_of(applet_frame(L));
    rlDrawRenderBatchActive();
    rlLoadIdentity();
    // The scale goes in before the camera matrix, so the camera works in canvas units and its
    // result is then scaled to texture pixels.
    apply_scale(c);
    const float16 m = MatrixToFloatV(GetCameraMatrix2D(cam));
    rlMultMatrixf(m.v);
    return 0;
}

int l_EndMode2D(lua_State *L) {
    // Checks the match before any drawing state changes. The undoing is shared with leave_canvas,
    // so an explicit End and an automatic one act alike.
    applet_pair_close(L, APPLET_PAIR_MODE_2D);
    undo_pair(canvas_of(applet_frame(L)), APPLET_PAIR_MODE_2D, L);
    return 0;
}

int l_BeginMode3D(lua_State *L) {
    const Camera3D cam = rl_checkCamera3D(L, 1);
    applet_pair_open(L, APPLET_PAIR_MODE_3D);
    BeginMode3D(cam);
    return 0;
}

int l_EndMode3D(lua_State *L) {
    applet_pair_close(L, APPLET_PAIR_MODE_3D);
    undo_pair(canvas_of(applet_frame(L)), APPLET_PAIR_MODE_3D, L);
    return 0;
}

int l_BeginTextureMode(lua_State *L) {
    const RenderTexture2D target = rl_checkRenderTexture2D(L, 1);
    applet_frame_state *f = rl_need_canvas(L);
    // Required because leaving the target binds the canvas again with only its scale, which would
    // lose an outer camera.
    if (f->pair_depth > 0) luaL_error(L, "BeginTextureMode must be the outermost Begin in the canvas function");
    rl_canvas *c = canvas_of(f);
    // Taken when no pair is open, so applet_pair_open cannot hit its limit below and strand the
    // reference.
    const int ref = ref_arg(L, 1);
    applet_pair_open(L, APPLET_PAIR_TEXTURE);
    c->target_id = target.id;
    c->target_ref = ref;
    c->own_target = true;
    BeginTextureMode(target);
    return 0;
}

int l_EndTextureMode(lua_State *L) {
    applet_pair_close(L, APPLET_PAIR_TEXTURE);
    undo_pair(canvas_of(applet_frame(L)), APPLET_PAIR_TEXTURE, L);
    return 0;
}

int l_BeginShaderMode(lua_State *L) {
    const Shader shader = rl_checkShader(L, 1);
    applet_frame_state *f = rl_need_canvas(L);
    // Tested ahead of applet_pair_open, which would raise only after the registry reference was
    // taken and leave nothing to release it.
    if (f->pair_depth >= APPLET_FRAME_PAIRS) luaL_error(L, "too many Begin calls open (%d)", APPLET_FRAME_PAIRS);
    rl_canvas *c = canvas_of(f);
    const int ref = ref_arg(L, 1);
    applet_pair_open(L, APPLET_PAIR_SHADER);
    c->shaders[c->shader_depth++] = shader_slot{shader.id, ref};
    BeginShaderMode(shader);
    return 0;
}

int l_EndShaderMode(lua_State *L) {
    applet_pair_close(L, APPLET_PAIR_SHADER);
    undo_pair(canvas_of(applet_frame(L)), APPLET_PAIR_SHADER, L);
    return 0;
}

int l_BeginBlendMode(lua_State *L) {
    // Stops at 5, which leaves out raylib's custom modes 6 and 7; those depend on blend factors
    // set by separate calls.
    const int mode = rl_int(L, 1, 0, 5);
    applet_pair_open(L, APPLET_PAIR_BLEND);
    BeginBlendMode(mode);
    return 0;
}

int l_EndBlendMode(lua_State *L) {
    applet_pair_close(L, APPLET_PAIR_BLEND);
    EndBlendMode();
    return 0;
}

int l_BeginScissorMode(lua_State *L) {
    const int x = rl_int(L, 1, -k_scissor_lim, k_scissor_lim), y = rl_int(L, 2, -k_scissor_lim, k_scissor_lim);
    const int w = rl_int(L, 3, 0, k_scissor_lim), h = rl_int(L, 4, 0, k_scissor_lim);
    rl_canvas *c = canvas_or_raise(L);
    // raylib's EndScissorMode turns the scissor off altogether, so an inner pair could not give
    // the outer rectangle back.
    if (c->scissor) luaL_error(L, "BeginScissorMode cannot be nested");
    applet_pair_open(L, APPLET_PAIR_SCISSOR);
    c->scissor = true;
    // raylib's scissor ignores the matrix, so the scale is applied by hand: at 1.5, x 10 and width
    // 101 become 15 and 151.
    const float s = c->own_target ? 1.0f : c->scale;
    BeginScissorMode(int(float(x) * s), int(float(y) * s), int(float(w) * s), int(float(h) * s));
    return 0;
}

int l_EndScissorMode(lua_State *L) {
    applet_pair_close(L, APPLET_PAIR_SCISSOR);
    undo_pair(canvas_of(applet_frame(L)), APPLET_PAIR_SCISSOR, L);
    return 0;
}

const luaL_Reg k_canvas_funcs[] = {
    {"BeginMode2D", l_BeginMode2D},           {"EndMode2D", l_EndMode2D},
    {"BeginMode3D", l_BeginMode3D},           {"EndMode3D", l_EndMode3D},
    {"BeginTextureMode", l_BeginTextureMode}, {"EndTextureMode", l_EndTextureMode},
    {"BeginShaderMode", l_BeginShaderMode},   {"EndShaderMode", l_EndShaderMode},
    {"BeginBlendMode", l_BeginBlendMode},     {"EndBlendMode", l_EndBlendMode},
    {"BeginScissorMode", l_BeginScissorMode}, {"EndScissorMode", l_EndScissorMode},
    {nullptr, nullptr},
};

}  // namespace

applet_frame_state *rl_need_canvas(lua_State *L) {
    applet_frame_state *f = applet_frame(L);
    if (!f->canvas) luaL_error(L, "%s", k_need_canvas);
    return f;
}

// Draws the applet's function into an off-screen texture and then places that texture in the
// window. Expects the function at fn and calls it with the width and height. The call is
// protected, so the client's drawing state is restored before an error goes on to the caller.
int rl_canvas_draw(lua_State *L, applet_frame_state *f, float x, float y, float w, float h, int fn) {
    fn = lua_absindex(L, fn);
    const float scale = vs_effective_scale();
    // Rounded up so the texture covers the whole area: 101 units at scale 1.25 are 126.25 pixels
    // and take 127.
    const double tw = std::ceil(double(w) * scale), th = std::ceil(double(h) * scale);
    // Comes before the visibility test, so a size that is refused raises even when the canvas is
    // hidden.
    rl_check_area(L, 3, tw, th);
    const Rectangle screen = applet_rect_to_screen(f, x, y, w, h);
    const Rectangle clip = applet_frame_clip(f);
    const float vx0 = std::fmax(screen.x, clip.x), vy0 = std::fmax(screen.y, clip.y);
    const float vx1 = std::fmin(screen.x + screen.width, clip.x + clip.width);
    const float vy1 = std::fmin(screen.y + screen.height, clip.y + clip.height);
    // With nothing to show, the function is not called, no number is used up and the texture's age
    // keeps growing.
    if (vx1 <= vx0 || vy1 <= vy0 || !f->in_view) return 0;

    // Leaves room for the shortened source name, a colon and the line, then for '#' and a 64-bit
    // number.
    char site[LUA_IDSIZE + 16], key[sizeof site + 24];
    site_key(L, site, sizeof site);
    registry_table(L, k_count);
    lua_getfield(L, -1, site);
    // A missing count reads as 0, so the first canvas is 1. A loop drawing three canvases from one
    // line gets "#1", "#2" and "#3", each with its own texture.
    const lua_Integer n = lua_tointeger(L, -1) + 1;
    lua_pop(L, 1);
    lua_pushinteger(L, n);
    lua_setfield(L, -2, site);
    lua_pop(L, 1);
    std::snprintf(key, sizeof key, "%s#%lld", site, (long long)n);
    const RenderTexture2D rt = canvas_texture(L, key, int(tw), int(th));
    registry_table(L, k_use);
    lua_pushinteger(L, f->frame_counter);
    lua_setfield(L, -2, key);
    lua_pop(L, 1);

    rl_canvas *c = &g_canvas;
    *c = rl_canvas{};
    c->screen = screen;
    c->visible = Rectangle{vx0, vy0, vx1 - vx0, vy1 - vy0};
    c->scale = scale;
    c->tex_w = int(tw), c->tex_h = int(th);
    c->rt = rt;
    // The reset above leaves 0 here, which release_ref would take for a real reference.
    c->target_ref = -2;
    c->client_cam = Camera2D{{float(vs_inset(0)), float(vs_inset(1))}, {0, 0}, 0, scale};
    // Saved because the function may push levels and then raise before popping them.
    const int depth = f->depth;
    const Vector2 origin = f->origins[depth > 0 ? depth - 1 : 0];
    applet_frame_set_canvas(f, c);

    // The client's scissor rectangle is meant for the window and would also cut drawing into the
    // texture, so it is lifted first.
    if (f->modal_depth > 0) EndScissorMode();
    else vs_scissor_suspend();
    vcr_EndMode2D();
    vcr_BeginTextureMode(rt);
    // Lets the function draw in client units while the texture has full pixel resolution.
    rlScalef(scale, scale, 1);
    ClearBackground(Color{0, 0, 0, 0});

    lua_pushvalue(L, fn);
    lua_pushnumber(L, w);
    lua_pushnumber(L, h);
    // Errors are caught here, since a jump past this function would leave the texture bound and
    // the client's scissor suspended.
    const int rc = lua_pcall(L, 2, 0, 0);
    while (f->depth > depth) applet_origin_pop(f);
    f->origins[depth > 0 ? depth - 1 : 0] = origin;
    // Must precede lua_error, which does not return. It leaves the Lua stack balanced, so the
    // error value is still on top.
    leave_canvas(f, L);
    if (rc != LUA_OK) return lua_error(L);

    vs_scissor_begin(c->visible);
    // The negative source height flips the image, because OpenGL render textures are stored bottom
    // row first. The scissor around it keeps a partly hidden canvas inside its area.
    vcr_DrawTexturePro(rt.texture, Rectangle{0, 0, float(c->tex_w), -float(c->tex_h)}, screen, Vector2{0, 0}, 0, WHITE);
    vs_scissor_end();
    return 0;
}

void rl_canvas_size(const applet_frame_state *f, int *w, int *h) {
    const rl_canvas *c = canvas_of(f);
    *w = c ? int(c->screen.width) : 0;
    *h = c ? int(c->screen.height) : 0;
}

bool rl_canvas_rects(const applet_frame_state *f, Rectangle *screen, Rectangle *visible, int *tex_w, int *tex_h) {
    const rl_canvas *c = canvas_of(f);
    *screen = c ? c->screen : Rectangle{};
    *visible = c ? c->visible : Rectangle{};
    *tex_w = c ? c->tex_w : 0;
    *tex_h = c ? c->tex_h : 0;
    // False means no canvas is open, and the four outputs are then zero.
    return c != nullptr;
}

bool rl_canvas_shader_in_use(const applet_frame_state *f, unsigned id) {
    const rl_canvas *c = canvas_of(f);
    // Looks at every open level, because an outer shader is still referenced while an inner one is
    // active.
    for (int i = 0; c && i < c->shader_depth; i++)
        if (c->shaders[i].id == id) return true;
    return false;
}

unsigned rl_canvas_target(const applet_frame_state *f) {
    const rl_canvas *c = canvas_of(f);
    // 0 means that no canvas is open or that drawing goes to the canvas's own texture.
    return c ? c->target_id : 0;
}

void rl_canvas_abort(applet_frame_state *f, lua_State *L) {
    if (f && f->canvas) leave_canvas(f, L);
}

void rl_canvas_sweep(lua_State *L, int frame) {
    applet_rec *a = applet_of(L);
    if (!a) return;
    // When the sweep raises, a second and smaller protected call still drops the counts.
    if (!applet_protected_quiet(a, sweep_l, &frame, "the canvas sweep"))
        applet_protected_quiet(a, drop_count_l, nullptr, "the canvas sweep");
}

void rl_canvas_register(lua_State *L) { luaL_setfuncs(L, k_canvas_funcs, 0); }
