// The rl functions written by hand: those whose drawing-layer form takes raw pointers, returns
// through output arguments, touches the client's own window or log, moves ownership, or would
// misbehave on what an applet can give (a shader still in use, an animation of another skeleton).
// Every check raises before anything changes.
#include "client/applets/rl/rl_hand.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/applets/host/applet_handle.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/applets/rl/rl_guard.h"
#include "client/applets/rl/rl_input.h"
#include "client/applets/rl/rl_kinds.h"
#include "client/applets/rl/rl_values.h"
#include "client/rl/rl_3d.h"
#include "client/rl/rl_math.h"
#include "client/rl/rl_wave.h"
#include "client/rl/vcr.h"

namespace {

// Lua-callable wrappers that read and check their arguments from the stack, call the drawing
// layer, and push results or write them back into the argument. Values such as vectors and cameras
// come in as copies, while models, materials, waves and animations live in handles whose objects
// are changed in place. What a call creates goes to a handle or is freed before an error is
// raised, since a Lua error does not return. Materials get their own copy of a shader's locations,
// kept in the material or model object. The table at the end binds the names, and rl_hand_register
// installs it.
constexpr int k_frame_max = 10000000;
// Shared by loading and unloading, so an array that LoadModelAnimations returned is short enough
// for UnloadModelAnimations.
constexpr int k_anims_max = 4096;
constexpr int k_log_text_max = 4096;
constexpr unsigned k_wave_frames_max = 134217728;

// ---- window, log, cameras ----

int l_WindowShouldClose(lua_State *L) {
    // An applet is told false whatever happens to the client's window, so a loop that waits for
    // true here does not end by it.
    lua_pushboolean(L, 0);
    return 1;
}

int l_TraceLog(lua_State *L) {
    // Indexed by the level, which the next check holds to 0 to 7. Levels 0, 3 and 7 add no prefix;
    // level 4 with the text "low" logs "warning: low".
    static const char *const tags[8] = {"", "trace: ", "debug: ", "", "warning: ", "error: ", "fatal: ", ""};
    const int level = rl_int(L, 1, 0, 7);
    size_t len = 0;
    const char *text = rl_string(L, 2, k_log_text_max, &len);
    // The 16 spare bytes hold the longest tag and the final zero: 4096 + 9 + 1 = 4106 of 4112.
    char line[k_log_text_max + 16];
    std::snprintf(line, sizeof line, "%s%s", tags[level], text);
    if (applet_rec *a = applet_of(L)) applet_log_line(a, line);
    return 0;
}

// Works on a copy of the camera and writes it back into argument 1, so the applet's own value
// moves. The mode is checked even when the applet has no input, so a bad one raises regardless of
// focus; without input the camera is written back unmoved.
int l_UpdateCamera(lua_State *L) {
    Camera3D cam = rl_checkCamera3D(L, 1);
    const int mode = rl_int(L, 2, 0, 4);
    const applet_frame_state *f = applet_frame_opt(L);
    // Only the applet the operator is using moves its camera with the keys and the mouse.
    if (f && (rl_input_keys(f) || rl_input_pointer(f))) UpdateCamera(&cam, mode);
    rl_storeCamera3D(L, 1, cam);
    return 0;
}

// Needs no input check, unlike l_UpdateCamera, because the movement, rotation and zoom come from
// the applet's arguments and not from the keys or mouse.
int l_UpdateCameraPro(lua_State *L) {
    Camera3D cam = rl_checkCamera3D(L, 1);
    const Vector3 movement = rl_checkVector3(L, 2), rotation = rl_checkVector3(L, 3);
    const float zoom = rl_float(L, 4);
    UpdateCameraPro(&cam, movement, rotation, zoom);
    rl_storeCamera3D(L, 1, cam);
    return 0;
}

// ---- uniforms ----

int uniform_comps(int type) {
    static const int comps[13] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1};
    return comps[type];
}

// Drops the fraction before testing the range, so 2147483647.9 passes as 2147483647 while
// 2147483648 raises. The test has to come before the cast, which is undefined for a value that
// does not fit.
int32_t uniform_int(lua_State *L, double v) {
    const double t = std::trunc(v);
    if (t < -2147483648.0 || t > 2147483647.0) rl_arg_fail(L, 3, "integer out of range");
    return int32_t(t);
}

// Packs argument 3 into a block of 4-byte values and hands it to the shader. The numbers form one
// flat list: type 2 (three components) with count 10 needs exactly 30 numbers, 120 bytes. The
// largest request, 1024 elements of four components, takes 16384 bytes.
int set_uniform(lua_State *L, bool vector) {
    const Shader sh = rl_checkShader(L, 1);
    const int loc = rl_int(L, 2, -1, 65535);
    const int type = rl_int(L, 4, 0, 12);
    const int count = vector ? rl_int(L, 5, 1, 1024) : 1;
    const int n = count * uniform_comps(type);
    const bool floats = type <= SHADER_UNIFORM_VEC4;
    // A userdata and not malloc, because the checks below can raise and Lua then collects the
    // block by itself. It is pushed after the other arguments have been read, so it cannot be
    // mistaken for one of them.
    auto *buf = static_cast<uint32_t *>(lua_newuserdatauv(L, size_t(n) * 4, 0));
    auto store = [&](int i, double v) {
        if (floats) {
            // The drawing layer gets raw memory and reads it by type, so floats and integers must
            // each be stored in their own bit pattern. Mixing them would send 1.0 as a huge
            // integer.
            const float f = float(v);
            std::memcpy(&buf[i], &f, 4);
        } else {
            const int32_t k = uniform_int(L, v);
            std::memcpy(&buf[i], &k, 4);
        }
    };
    // A single component may be given as a bare number; a table of one number is also accepted,
    // through the branch below.
    if (n == 1 && lua_type(L, 3) == LUA_TNUMBER) {
        store(0, rl_num(L, 3));
    } else {
        if (lua_type(L, 3) != LUA_TTABLE) {
            char t[96];
            std::snprintf(t, sizeof t, "number or array of numbers expected, got %s", luaL_typename(L, 3));
            rl_arg_fail(L, 3, t);
        }
        // The length must match exactly: a shorter table would leave part of the buffer unset, and
        // a longer one points to a wrong type or count.
        if (lua_rawlen(L, 3) != size_t(n)) {
            char t[64];
            std::snprintf(t, sizeof t, "this uniform type needs %d numbers", n);
            rl_arg_fail(L, 3, t);
        }
        for (int i = 0; i < n; i++) {
            // Raw access runs no metamethods of the applet's table. The entry's type is kept
            // because lua_tonumber would also convert a string such as "2", which is refused here.
            const int kind = lua_rawgeti(L, 3, i + 1);
            const double v = lua_tonumber(L, -1);
            lua_pop(L, 1);
            if (kind != LUA_TNUMBER || !std::isfinite(v)) rl_arg_fail(L, 3, "array entries must be finite numbers");
            store(i, v);
        }
    }
    if (vector) SetShaderValueV(sh, loc, buf, type, count);
    else SetShaderValue(sh, loc, buf, type);
    return 0;
}

int l_SetShaderValue(lua_State *L) { return set_uniform(L, false); }
int l_SetShaderValueV(lua_State *L) { return set_uniform(L, true); }

// ---- collisions, screen and world ----

int l_CheckCollisionLines(lua_State *L) {
    // Returns false alone when the lines do not meet, else true followed by the meeting point, so
    // the second result is nil on a miss.
    const Vector2 a = rl_checkVector2(L, 1), b = rl_checkVector2(L, 2), c = rl_checkVector2(L, 3),
                  d = rl_checkVector2(L, 4);
    Vector2 at{0, 0};
    if (!CheckCollisionLines(a, b, c, d, &at)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    rl_pushVector2(L, at);
    return 2;
}

// The open canvas's size, the applet's screen; raises outside one.
void screen_size(lua_State *L, int *w, int *h) {
    const applet_frame_state *f = applet_frame_opt(L);
    // The rectangles and target size are not used; the call serves as the test that a canvas is
    // open.
    Rectangle screen, visible;
    int tw = 0, th = 0;
    if (!f || !rl_canvas_rects(f, &screen, &visible, &tw, &th))
        luaL_error(L, "this only works inside ui.canvas (the size of the screen is the canvas's)");
    rl_canvas_size(f, w, h);
}

int l_GetScreenToWorldRay(lua_State *L) {
    const Vector2 p = rl_checkVector2(L, 1);
    const Camera3D cam = rl_checkCamera3D(L, 2);
    int w = 0, h = 0;
    screen_size(L, &w, &h);
    // The Ex form takes the size as arguments. The plain form would use the client's window, and
    // the ray would be wrong for a canvas smaller than it.
    rl_pushRay(L, GetScreenToWorldRayEx(p, cam, w, h));
    return 1;
}

int l_GetWorldToScreen(lua_State *L) {
    const Vector3 p = rl_checkVector3(L, 1);
    const Camera3D cam = rl_checkCamera3D(L, 2);
    int w = 0, h = 0;
    screen_size(L, &w, &h);
    rl_pushVector2(L, GetWorldToScreenEx(p, cam, w, h));
    return 1;
}

// ---- decoding bytes ----

// The file's bytes at argument 2: 1 to 2147483647 of them.
const unsigned char *file_bytes(lua_State *L, int *len) {
    size_t n = 0;
    const char *data = rl_string(L, 2, 0, &n);
    // The upper bound is the largest int, since the decoders take the length as one; a bigger size
    // would turn negative in the cast below.
    if (n < 1 || n > 2147483647u) rl_arg_fail(L, 2, "data is empty or too large");
    *len = int(n);
    return reinterpret_cast<const unsigned char *>(data);
}

int l_LoadImageFromMemory(lua_State *L) {
    const char *type = rl_string(L, 1, 15);
    int len = 0;
    const unsigned char *bytes = file_bytes(L, &len);
    rl_pushImage(L, LoadImageFromMemory(type, bytes, len), "LoadImageFromMemory");
    return 1;
}

// Frees the wave before raising, as no handle holds it yet and luaL_error jumps out. The abort is
// not reached; it is there because luaL_error is declared as returning, which a noreturn function
// may not do.
[[noreturn]] void no_wave(lua_State *L, Wave w, const char *function) {
    UnloadWave(w);
    luaL_error(L, "%s failed: %s (see the client log)", function, "no wave");
    std::abort();
}

int l_LoadWaveFromMemory(lua_State *L) {
    const char *type = rl_string(L, 1, 15);
    int len = 0;
    const unsigned char *bytes = file_bytes(L, &len);
    const Wave w = rl_load_wave_mem(L, type, bytes, len, 300, "LoadWaveFromMemory");
    // Both tests are needed: a wave can have a buffer yet no frames. Only a wave with sound in it
    // becomes a handle.
    if (!w.data || w.frameCount == 0) no_wave(L, w, "LoadWaveFromMemory");
    applet_handle_push(L, &rl_ht_Wave, &w);
    return 1;
}

int l_LoadWave(lua_State *L) {
    char path[1024];
    // rl_path raises for a file the applet may not read, so nothing has been allocated when it
    // does.
    rl_path(L, 1, path, sizeof path, false);
    const Wave w = rl_load_wave_file(L, path, 300);
    if (!w.data || w.frameCount == 0) no_wave(L, w, "LoadWave");
    applet_handle_push(L, &rl_ht_Wave, &w);
    return 1;
}

// ---- textures ----

int l_UpdateTexture(lua_State *L) {
    const Texture2D t = *rl_ptrTexture2D(L, 1);
    const Image im = rl_checkImage(L, 2);
    // The update is given no data length: it reads as many bytes as the texture's size and format
    // imply. A 64 x 32 texture with 4 bytes per pixel takes 8192 bytes, so a smaller image would
    // be read past its end. Formats 1 to 13 are the uncompressed ones.
    if (im.width != t.width || im.height != t.height || im.format != t.format || im.format < 1 || im.format > 13)
        rl_arg_fail(L, 2, "the image must have the texture's size and an uncompressed format equal to it");
    vcr_UpdateTexture(t, im.data);
    return 0;
}

int l_UpdateTextureRec(lua_State *L) {
    const Texture2D t = *rl_ptrTexture2D(L, 1);
    const Rectangle r = rl_checkRectangle(L, 2);
    const Image im = rl_checkImage(L, 3);
    // Written as the negation of what must hold so that a NaN coordinate, for which every
    // comparison is false, is refused too.
    if (!(r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && r.x + r.width <= float(t.width) &&
          r.y + r.height <= float(t.height)))
        rl_arg_fail(L, 2, "the rectangle must lie inside the texture");
    // The rectangle's size is cut to whole pixels for the comparison: a width of 16.5 needs an
    // image 16 wide.
    if (im.width != int(r.width) || im.height != int(r.height) || im.format != t.format || im.format < 1 ||
        im.format > 13)
        rl_arg_fail(L, 3, "the image must be the rectangle's size, in the texture's uncompressed format");
    vcr_UpdateTextureRec(t, r, im.data);
    return 0;
}

int l_UnloadRenderTexture(lua_State *L) {
    const RenderTexture2D rt = rl_checkRenderTexture2D(L, 1);
    const applet_frame_state *f = applet_frame_opt(L);
    // Freeing the target while drawing still goes into it would leave the open mode on a dead
    // framebuffer. An id of 0 is left out of the comparison, so an empty render texture is not
    // taken for the open target.
    if (f && rt.id != 0 && rl_canvas_target(f) == rt.id) rl_arg_fail(L, 1, "it is the target of an open BeginTextureMode");
    rl_unloadHandle(L, 1, &rl_ht_RenderTexture);
    return 0;
}

// ---- shaders ----

int l_UnloadShader(lua_State *L) {
    const Shader sh = rl_checkShader(L, 1);
    const applet_frame_state *f = applet_frame_opt(L);
    // The shader must outlast the BeginShaderMode that uses it, so the applet has to end that mode
    // first.
    if (f && rl_canvas_shader_in_use(f, sh.id)) rl_arg_fail(L, 1, "it is in use by an open BeginShaderMode");
    rl_unloadHandle(L, 1, &rl_ht_Shader);
    return 0;
}

// Changes the location table of the shader's own handle. Materials hold copies made by locs_copy,
// so a change here does not reach a material that was given the shader earlier; it has to be set
// on the material again.
int l_SetShaderLoc(lua_State *L) {
    auto *sh = static_cast<Shader *>(applet_handle_check(L, 1, &rl_ht_Shader));
    const int index = rl_int(L, 2, 0, RL_SHADER_LOCS - 1);
    const int loc = rl_int(L, 3, -1, 65535);
    if (sh->locs) sh->locs[index] = loc;
    return 0;
}

// A new block of the shader's locations (all -1 when it has none); raises when memory is short.
int *locs_copy(lua_State *L, const Shader &sh) {
    // A copy, because the shader's handle and the material can be unloaded in either order and
    // each must free its own block. The caller owns the result.
    auto *locs = static_cast<int *>(std::malloc(RL_SHADER_LOCS * sizeof(int)));
    if (!locs) luaL_error(L, "out of memory");
    for (int i = 0; i < RL_SHADER_LOCS; i++) locs[i] = sh.locs ? sh.locs[i] : -1;
    return locs;
}

int l_SetMaterialShader(lua_State *L) {
    auto *m = static_cast<rl_material_obj *>(applet_handle_check(L, 1, &rl_ht_Material));
    const Shader sh = rl_checkShader(L, 2);
    // Copied before the old block is freed: if memory is short the error leaves the material with
    // its former shader and locations intact.
    int *locs = locs_copy(L, sh);
    std::free(m->locs);
    // The object and the material's shader point at the same block. The object's pointer is the
    // one freed at the next change, so the two must be set together.
    m->locs = locs;
    m->material.shader = Shader{sh.id, locs};
    return 0;
}

// ---- models ----

rl_model_obj *model_arg(lua_State *L, int arg) {
    return static_cast<rl_model_obj *>(applet_handle_check(L, arg, &rl_ht_Model));
}

// Compares the last extension of name with ext, which must be lower case and start with the dot.
// "Ship.OBJ" matches ".obj" because setting bit 0x20 lowers the letters and leaves the dot as it
// is. In "a.obj/b" the last dot belongs to a folder, so the answer is false.
bool ext_is(const char *name, const char *ext) {
    const char *dot = std::strrchr(name, '.');
    if (!dot || std::strchr(dot, '/')) return false;
    for (; *dot && *ext; dot++, ext++)
        if ((*dot | 0x20) != *ext) return false;
    // Both must end together, else ".objx" or ".ob" would match ".obj".
    return *dot == 0 && *ext == 0;
}

int l_LoadModel(lua_State *L) {
    const char *name = rl_string(L, 1, 0);
    // Refused by name before the path is resolved, so the applet gets this reason even when the
    // file does not exist.
    if (ext_is(name, ".obj")) rl_arg_fail(L, 1, "OBJ models are not available to applets (use .glb, .gltf, .iqm, .vox or .m3d)");
    char path[1024];
    rl_path(L, 1, path, sizeof path, false);
    rl_pushModel(L, LoadModel(path), "LoadModel");
    return 1;
}

int l_LoadModelFromMesh(lua_State *L) {
    // The struct is copied out first, since after the disown below the handle no longer gives the
    // mesh.
    const Mesh mesh = rl_checkMesh(L, 1);
    // The model owns the mesh from here: the mesh handle reads as unloaded, and a refused model
    // frees the mesh with it.
    applet_handle_disown(L, 1, &rl_ht_Mesh);
    rl_pushModel(L, LoadModelFromMesh(mesh), "LoadModelFromMesh");
    return 1;
}

int l_SetModelMeshMaterial(lua_State *L) {
    rl_model_obj *o = model_arg(L, 1);
    // Indices count from 0 here, as in the drawing layer and unlike Lua arrays. A model with 2
    // meshes takes 0 or 1.
    const int mesh = rl_int(L, 2, 0, o->model.meshCount - 1);
    const int mat = rl_int(L, 3, 0, o->model.materialCount - 1);
    o->model.meshMaterial[mesh] = mat;
    return 0;
}

int l_SetModelTransform(lua_State *L) {
    rl_model_obj *o = model_arg(L, 1);
    // Replaces the model's transform and does not combine it with the previous one.
    o->model.transform = rl_checkMatrix(L, 2);
    return 0;
}

int l_SetModelMaterialColor(lua_State *L) {
    rl_model_obj *o = model_arg(L, 1);
    const int mat = rl_int(L, 2, 0, o->model.materialCount - 1);
    // A material has 12 maps, so 11 is the last index. A material without a map array is left
    // alone, without an error.
    const int map = rl_int(L, 3, 0, 11);
    const Color c = rl_checkColor(L, 4);
    if (o->model.materials[mat].maps) o->model.materials[mat].maps[map].color = c;
    return 0;
}

int l_SetModelMaterialTexture(lua_State *L) {
    rl_model_obj *o = model_arg(L, 1);
    const int mat = rl_int(L, 2, 0, o->model.materialCount - 1);
    const int map = rl_int(L, 3, 0, 11);
    // The texture stays its own handle's: the model's list of textures it frees is not changed.
    const Texture2D t = rl_checkTexture2D(L, 4);
    if (o->model.materials[mat].maps) o->model.materials[mat].maps[map].texture = t;
    return 0;
}

int l_SetModelMaterialShader(lua_State *L) {
    rl_model_obj *o = model_arg(L, 1);
    const int mat = rl_int(L, 2, 0, o->model.materialCount - 1);
    const Shader sh = rl_checkShader(L, 3);
    int *locs = locs_copy(L, sh);
    if (!o->locs) {
        // A model handle always has its copy slots; without them the copy has nowhere to live.
        std::free(locs);
        return luaL_error(L, "out of memory");
    }
    // Frees the copy an earlier call put in this material's slot, not whatever block the
    // material's shader pointed to before. Each material has its own slot, so changing one leaves
    // the others' locations valid.
    std::free(o->locs[mat]);
    o->locs[mat] = locs;
    o->model.materials[mat].shader = Shader{sh.id, locs};
    return 0;
}

int l_SetMaterialColor(lua_State *L) {
    Material *m = rl_ptrMaterial(L, 1);
    const int map = rl_int(L, 2, 0, 11);
    const Color c = rl_checkColor(L, 3);
    if (m->maps) m->maps[map].color = c;
    return 0;
}

// ---- animations ----

struct anims_load {
    ModelAnimation *list;
    int count, wrapped;
};

// Runs under lua_pcall with an anims_load as light userdata, because creating the table or a
// handle can raise while the list still needs freeing. Returns an array of handles starting at 1.
int wrap_anims(lua_State *L) {
    auto *w = static_cast<anims_load *>(lua_touserdata(L, 1));
    lua_createtable(L, w->count, 0);
    for (int i = 0; i < w->count; i++) {
        // The handle machinery owns the animation from this call on, also when it raises.
        w->wrapped = i + 1;
        applet_handle_push(L, &rl_ht_Anim, &w->list[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int l_LoadModelAnimations(lua_State *L) {
    char path[1024];
    rl_path(L, 1, path, sizeof path, false);
    int count = 0;
    ModelAnimation *list = LoadModelAnimations(path, &count);
    if (!list || count <= 0) {
        // A list can come back with no animations in it, so it is released here too, with a
        // negative count taken as 0.
        UnloadModelAnimations(list, count > 0 ? count : 0);
        return luaL_error(L, "LoadModelAnimations failed: no animations (see the client log)");
    }
    if (count > k_anims_max) {
        UnloadModelAnimations(list, count);
        return luaL_error(L, "LoadModelAnimations: more than 4096 animations");
    }
    anims_load w{list, count, 0};
    lua_pushcfunction(L, wrap_anims);
    lua_pushlightuserdata(L, &w);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        // Frees just what no handle took over. With 5 animations and an error while pushing the
        // third, wrapped is 3, so entries 3 and 4 (from 0) are freed here.
        for (int i = w.wrapped; i < count; i++) UnloadModelAnimation(list[i]);
        // Frees the array alone, not UnloadModelAnimations, which would also free the poses that
        // the handles now own. The message is still on top of the stack for lua_error.
        std::free(list);
        return lua_error(L);
    }
    std::free(list);
    return 1;
}

// The skeleton checks: the model has one, and each animation fits it.
void fits(lua_State *L, const Model &m, int model_arg, const ModelAnimation &a, int anim_arg) {
    if (!m.bones || !m.bindPose || !m.currentPose || !m.boneMatrices) rl_arg_fail(L, model_arg, "the model has no skeleton");
    // The update walks the bones of model and animation by the same index, so different counts
    // would read past the shorter one. The count is what is compared, not the bones' names or
    // parents.
    if (!a.framePoses || a.frameCount <= 0 || a.boneCount != m.boneCount)
        rl_arg_fail(L, anim_arg, "the animation does not fit the model's skeleton");
}

int l_UpdateModelAnimation(lua_State *L) {
    const Model m = rl_checkModel(L, 1);
    const ModelAnimation a = rl_checkModelAnimation(L, 2);
    const float frame = rl_floatr(L, 3, 0, k_frame_max);
    fits(L, m, 1, a, 2);
    UpdateModelAnimation(m, a, frame);
    return 0;
}

int l_UpdateModelAnimationEx(lua_State *L) {
    const Model m = rl_checkModel(L, 1);
    const ModelAnimation a = rl_checkModelAnimation(L, 2);
    const float fa = rl_floatr(L, 3, 0, k_frame_max);
    const ModelAnimation b = rl_checkModelAnimation(L, 4);
    const float fb = rl_floatr(L, 5, 0, k_frame_max);
    const float blend = rl_floatr(L, 6, 0, 1);
    // Both animations are checked before the update, with their own argument numbers, so the error
    // names the one that does not fit.
    fits(L, m, 1, a, 2);
    fits(L, m, 1, b, 4);
    UpdateModelAnimationEx(m, a, fa, b, fb, blend);
    return 0;
}

int l_UnloadModelAnimations(lua_State *L) {
    if (lua_type(L, 1) != LUA_TTABLE) {
        char t[96];
        std::snprintf(t, sizeof t, "array of ModelAnimation expected, got %s", luaL_typename(L, 1));
        rl_arg_fail(L, 1, t);
    }
    const size_t n = lua_rawlen(L, 1);
    if (n > size_t(k_anims_max)) rl_arg_fail(L, 1, "array too long");
    for (size_t i = 1; i <= n; i++) {
        lua_rawgeti(L, 1, lua_Integer(i));
        // Entries that are not animation handles, holes included, are skipped without an error.
        // The table keeps its handles, which are unloaded but not removed.
        if (applet_handle_test(L, -1, &rl_ht_Anim)) applet_handle_unload(L, lua_gettop(L), &rl_ht_Anim);
        lua_pop(L, 1);
    }
    return 0;
}

// ---- waves ----

int l_WaveFormat(lua_State *L) {
    Wave *w = rl_ptrWave(L, 1);
    const int rate = rl_int(L, 2, 1000, 192000);
    const int size = rl_int(L, 3, 8, 32);
    if (size != 8 && size != 16 && size != 32) rl_arg_fail(L, 3, "sample size must be 8, 16 or 32");
    const int channels = rl_int(L, 4, 1, 2);
    // Computed in double, as the product of two 32-bit values could wrap. 441000 frames at 44100
    // Hz turned to 22050 Hz give 220500 frames. A wave with a rate of 0 keeps its frame count in
    // this estimate.
    const double frames = w->sampleRate ? double(w->frameCount) * rate / double(w->sampleRate) : double(w->frameCount);
    if (frames > double(k_wave_frames_max)) rl_arg_fail(L, 2, "the converted wave would be too long");
    // The limit above keeps the cast in range. 220500 frames of 16-bit stereo come to 2 * 2 *
    // 220500 = 882000 bytes.
    const int64_t bytes = int64_t(channels) * (size / 8) * int64_t(frames);
    if (!applet_handle_gpu_room(L, 1, &rl_ht_Wave, bytes))
        rl_arg_fail(L, 2, "the converted wave would use more memory than the applet may hold");
    WaveFormat(w, rate, size, channels);
    // The wave was converted in place and its size has changed, so the handle must be measured
    // again for the applet's budget to stay right.
    applet_handle_regauge(L, 1, &rl_ht_Wave);
    return 0;
}

// ---- maths with output arguments ----

int l_Vector3OrthoNormalize(lua_State *L) {
    Vector3 a = rl_checkVector3(L, 1), b = rl_checkVector3(L, 2);
    // Both vectors are changed in place, on local copies; the applet receives the new pair as
    // results and its arguments stay as they were.
    Vector3OrthoNormalize(&a, &b);
    rl_pushVector3(L, a);
    rl_pushVector3(L, b);
    return 2;
}

int l_QuaternionToAxisAngle(lua_State *L) {
    const Vector4 q = rl_checkVector4(L, 1);
    Vector3 axis{0, 0, 0};
    float angle = 0;
    QuaternionToAxisAngle(q, &axis, &angle);
    rl_pushVector3(L, axis);
    // The axis comes first, then the angle in radians.
    lua_pushnumber(L, angle);
    return 2;
}

int l_MatrixDecompose(lua_State *L) {
    const Matrix m = rl_checkMatrix(L, 1);
    Vector3 t{}, s{};
    Quaternion r{};
    MatrixDecompose(m, &t, &r, &s);
    // The results are the translation, the rotation as a quaternion and the scale, in that order.
    rl_pushVector3(L, t);
    rl_pushVector4(L, r);
    rl_pushVector3(L, s);
    return 3;
}

// A function can be called from an applet only once it is listed here. The null pair must stay
// last, as luaL_setfuncs stops at it.
const luaL_Reg k_hand_funcs[] = {
    {"WindowShouldClose", l_WindowShouldClose},
    {"TraceLog", l_TraceLog},
    {"UpdateCamera", l_UpdateCamera},
    {"UpdateCameraPro", l_UpdateCameraPro},
    {"SetShaderValue", l_SetShaderValue},
    {"SetShaderValueV", l_SetShaderValueV},
    {"CheckCollisionLines", l_CheckCollisionLines},
    {"GetScreenToWorldRay", l_GetScreenToWorldRay},
    {"GetWorldToScreen", l_GetWorldToScreen},
    {"LoadImageFromMemory", l_LoadImageFromMemory},
    {"LoadWaveFromMemory", l_LoadWaveFromMemory},
    {"LoadWave", l_LoadWave},
    {"UpdateTexture", l_UpdateTexture},
    {"UpdateTextureRec", l_UpdateTextureRec},
    {"UnloadRenderTexture", l_UnloadRenderTexture},
    {"UnloadShader", l_UnloadShader},
    {"LoadModel", l_LoadModel},
    {"LoadModelFromMesh", l_LoadModelFromMesh},
    {"SetModelMeshMaterial", l_SetModelMeshMaterial},
    {"LoadModelAnimations", l_LoadModelAnimations},
    {"UpdateModelAnimation", l_UpdateModelAnimation},
    {"UpdateModelAnimationEx", l_UpdateModelAnimationEx},
    {"UnloadModelAnimations", l_UnloadModelAnimations},
    {"WaveFormat", l_WaveFormat},
    {"Vector3OrthoNormalize", l_Vector3OrthoNormalize},
    {"QuaternionToAxisAngle", l_QuaternionToAxisAngle},
    {"MatrixDecompose", l_MatrixDecompose},
    {"SetShaderLoc", l_SetShaderLoc},
    {"SetMaterialShader", l_SetMaterialShader},
    {"SetModelMaterialShader", l_SetModelMaterialShader},
    {"SetModelMaterialTexture", l_SetModelMaterialTexture},
    {"SetMaterialColor", l_SetMaterialColor},
    {"SetModelMaterialColor", l_SetModelMaterialColor},
    {"SetModelTransform", l_SetModelTransform},
    {nullptr, nullptr},
};

}  // namespace

// Less one for the closing null pair.
const int rl_hand_count = int(sizeof k_hand_funcs / sizeof k_hand_funcs[0]) - 1;

void rl_hand_register(lua_State *L) { luaL_setfuncs(L, k_hand_funcs, 0); }
