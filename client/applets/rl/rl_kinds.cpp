// The handle kinds: a table row each of name, size, unload, members and gauge, and the checks a
// new object passes before it becomes a handle.
#include "client/applets/rl/rl_kinds.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>

#include "client/applets/rl/rl_values.h"
#include "client/rl/rl_wave.h"
#include "client/rl/vcr.h"

namespace {

// Upper bounds that model_sane and rl_pushModel put on a model's counts before they walk its
// arrays or size an allocation from them. At the cap of 4096 materials the texture list has 4096 *
// 10 = 40960 entries.
constexpr int k_model_meshes_max = 65536, k_model_materials_max = 4096;

// Bytes of one picture level. A result that is not positive, as raylib gives for a format it does
// not know, counts as 0, so it never lowers a gauge.
int64_t pixels(int w, int h, int format) {
    const int n = GetPixelDataSize(w, h, format);
    return n > 0 ? n : 0;
}

// A full mipmap chain adds about a third to the base level (1/4 + 1/16 + ...), so two or more
// levels are charged that much: 256 x 256 at 4 bytes a pixel is 262144 bytes, with mipmaps 262144
// + 87381 = 349525.
int64_t texture_bytes(const Texture2D &t) {
    const int64_t b = pixels(t.width, t.height, t.format);
    return t.mipmaps >= 2 ? b + b / 3 : b;
}

bool key_is(const char *key, const char *name) { return std::strcmp(key, name) == 0; }

// Finds the key in names and pushes the value at the same index, so both arrays need n entries in
// the same order. For an unknown key it returns false with nothing pushed; the member functions
// below pass that on, true meaning that one value is on the stack.
bool push_int_member(lua_State *L, const char *key, const char *const *names, const int *values, int n) {
    for (int i = 0; i < n; i++)
        if (key_is(key, names[i])) {
            lua_pushinteger(L, values[i]);
            return true;
        }
    return false;
}

// ---- Image ----
void image_unload(void *o) { UnloadImage(*static_cast<Image *>(o)); }
// Charged from width, height and format alone: 100 x 50 at 4 bytes a pixel is 20000 bytes.
int64_t image_gauge(const void *o) {
    const Image &im = *static_cast<const Image *>(o);
    return pixels(im.width, im.height, im.format);
}
bool image_member(lua_State *L, void *o, const char *key) {
    const Image &im = *static_cast<Image *>(o);
    static const char *const names[] = {"width", "height", "mipmaps", "format"};
    // Filled from the object at every read, so a script sees a change made in place through
    // rl_ptrImage.
    const int values[] = {im.width, im.height, im.mipmaps, im.format};
    return push_int_member(L, key, names, values, 4);
}

// ---- Texture2D and TextureView ----
void texture_unload(void *o) { vcr_UnloadTexture(*static_cast<Texture2D *>(o)); }
int64_t texture_gauge(const void *o) { return texture_bytes(*static_cast<const Texture2D *>(o)); }
bool texture_member(lua_State *L, void *o, const char *key) {
    const Texture2D &t = *static_cast<Texture2D *>(o);
    static const char *const names[] = {"id", "width", "height", "mipmaps", "format"};
    const int values[] = {int(t.id), t.width, t.height, t.mipmaps, t.format};
    return push_int_member(L, key, names, values, 5);
}

// ---- RenderTexture2D ----
void render_unload(void *o) { vcr_UnloadRenderTexture(*static_cast<RenderTexture2D *>(o)); }
// Colour texture plus depth, the depth taken as 4 bytes a pixel: an 800 x 600 target with 4-byte
// colour is 1920000 + 1920000 = 3840000 bytes. The cast comes first so the product is made in 64
// bits.
int64_t render_gauge(const void *o) {
    const RenderTexture2D &r = *static_cast<const RenderTexture2D *>(o);
    return pixels(r.texture.width, r.texture.height, r.texture.format) + int64_t(r.depth.width) * r.depth.height * 4;
}
bool render_member(lua_State *L, void *o, const char *key) {
    const RenderTexture2D &r = *static_cast<RenderTexture2D *>(o);
    // The one member that is no integer, so it is tested before the table. The view it pushes has
    // no unload function: the texture stays the render texture's to free.
    if (key_is(key, "texture")) {
        rl_push_view(L, r.texture);
        return true;
    }
    static const char *const names[] = {"width", "height"};
    const int values[] = {r.texture.width, r.texture.height};
    return push_int_member(L, key, names, values, 2);
}

// ---- Font (the client's default font frees nothing) ----
void font_unload(void *o) {
    const Font &f = *static_cast<Font *>(o);
    // A handle can hold the default font, which the client goes on using; the texture id tells it
    // from a font the applet loaded.
    if (f.texture.id != GetFontDefault().texture.id) vcr_UnloadFont(f);
}
// The glyph atlas alone is charged; glyph data in main memory is left out.
int64_t font_gauge(const void *o) { return texture_bytes(static_cast<const Font *>(o)->texture); }
bool font_member(lua_State *L, void *o, const char *key) {
    const Font &f = *static_cast<Font *>(o);
    if (key_is(key, "texture")) {
        // For the default font rl_push_view raises an error, so the return below is not reached.
        rl_push_view(L, f.texture);
        return true;
    }
    static const char *const names[] = {"baseSize", "glyphCount"};
    const int values[] = {f.baseSize, f.glyphCount};
    return push_int_member(L, key, names, values, 2);
}

// ---- Shader ----
void shader_unload(void *o) { UnloadShader(*static_cast<Shader *>(o)); }

// ---- Mesh ----
void mesh_unload(void *o) { UnloadMesh(*static_cast<Mesh *>(o)); }
// A flat estimate of 64 bytes a vertex, whichever buffers the mesh really has: 1000 vertices count
// 64000. model_gauge uses the same figure.
int64_t mesh_gauge(const void *o) { return int64_t(static_cast<const Mesh *>(o)->vertexCount) * 64; }
bool mesh_member(lua_State *L, void *o, const char *key) {
    const Mesh &m = *static_cast<Mesh *>(o);
    static const char *const names[] = {"vertexCount", "triangleCount"};
    const int values[] = {m.vertexCount, m.triangleCount};
    return push_int_member(L, key, names, values, 2);
}

// ---- Material ----
void material_unload(void *o) {
    rl_material_obj *m = static_cast<rl_material_obj *>(o);
    UnloadMaterial(m->material);
    // Null until a shader is set, which free accepts.
    std::free(m->locs);
}

// ---- Model ----
bool model_sane(const Model &m) {
    // The pointers and counts are checked before the loop below reads the mesh array; an empty
    // model, with no mesh or no material, is turned down too.
    if (!m.meshes || !m.materials || !m.meshMaterial) return false;
    if (m.meshCount < 1 || m.meshCount > k_model_meshes_max) return false;
    if (m.materialCount < 1 || m.materialCount > k_model_materials_max) return false;
    // Every mesh needs its vboId array. raylib's IsModelValid reads through that pointer, so
    // rl_pushModel must have this answer before it calls it.
    for (int i = 0; i < m.meshCount; i++)
        if (!m.meshes[i].vboId) return false;
    return true;
}

// Frees all that an rl_model_obj owns, both for a handle's unload and for a model that
// rl_pushModel turns down half built, so locs and textures may each be null. locs is allocated
// only after model_sane has passed, which makes materialCount a valid bound for it.
void model_free(rl_model_obj *o) {
    if (o->locs) {
        for (int i = 0; i < o->model.materialCount; i++) std::free(o->locs[i]);
        std::free(o->locs);
    }
    // UnloadModel leaves the textures of the materials alone, so this list is what frees them.
    // Each id stands in it once, so a texture shared by two materials is not unloaded twice.
    for (int i = 0; i < o->texture_count; i++) vcr_rlUnloadTexture(o->textures[i]);
    std::free(o->textures);
    UnloadModel(o->model);
    o->locs = nullptr;
    o->textures = nullptr;
    o->texture_count = 0;
}

void model_unload(void *o) { model_free(static_cast<rl_model_obj *>(o)); }

// Vertices of all meshes at 64 bytes each, plus each listed texture once, however many materials
// share it.
int64_t model_gauge(const void *o) {
    const rl_model_obj &m = *static_cast<const rl_model_obj *>(o);
    int64_t bytes = 0;
    for (int i = 0; m.model.meshes && i < m.model.meshCount; i++) bytes += int64_t(m.model.meshes[i].vertexCount) * 64;
    for (int t = 0; t < m.texture_count; t++) {
        bool found = false;
        // The list keeps ids only, so the size is taken from the first material map that carries
        // the id; found then ends both loops. An id that is in no map adds nothing.
        for (int i = 0; !found && m.model.materials && i < m.model.materialCount; i++)
            for (int k = 0; !found && m.model.materials[i].maps && k < RL_MATERIAL_MAPS; k++)
                if (m.model.materials[i].maps[k].texture.id == m.textures[t]) {
                    bytes += texture_bytes(m.model.materials[i].maps[k].texture);
                    found = true;
                }
    }
    return bytes;
}

bool model_member(lua_State *L, void *o, const char *key) {
    const Model &m = static_cast<rl_model_obj *>(o)->model;
    if (key_is(key, "transform")) {
        rl_pushMatrix(L, m.transform);
        return true;
    }
    static const char *const names[] = {"meshCount", "materialCount", "boneCount"};
    const int values[] = {m.meshCount, m.materialCount, m.boneCount};
    return push_int_member(L, key, names, values, 3);
}

// ---- ModelAnimation ----
void anim_unload(void *o) { UnloadModelAnimation(*static_cast<ModelAnimation *>(o)); }
bool anim_member(lua_State *L, void *o, const char *key) {
    const ModelAnimation &a = *static_cast<ModelAnimation *>(o);
    if (key_is(key, "name")) {
        // The length is bounded by the array, so a name that fills it without a terminator is not
        // read past its end.
        lua_pushlstring(L, a.name, strnlen(a.name, sizeof a.name));
        return true;
    }
    static const char *const names[] = {"frameCount", "boneCount"};
    const int values[] = {a.frameCount, a.boneCount};
    return push_int_member(L, key, names, values, 2);
}

// ---- Wave ----
void wave_unload(void *o) { UnloadWave(*static_cast<Wave *>(o)); }
int64_t wave_gauge(const void *o) {
    const Wave &w = *static_cast<const Wave *>(o);
    // sampleSize is in bits, hence the division: 48000 frames of 2 channels at 16 bits are 192000
    // bytes.
    return int64_t(w.frameCount) * w.channels * w.sampleSize / 8;
}
bool wave_member(lua_State *L, void *o, const char *key) {
    const Wave &w = *static_cast<Wave *>(o);
    static const char *const names[] = {"frameCount", "sampleRate", "sampleSize", "channels"};
    const int values[] = {int(w.frameCount), int(w.sampleRate), int(w.sampleSize), int(w.channels)};
    return push_int_member(L, key, names, values, 4);
}

// Raises the script error for an object that failed its check. luaL_error does not return, so
// callers free the object before they come here; the abort only satisfies noreturn, as luaL_error
// is declared to return an int.
[[noreturn]] void made_badly(lua_State *L, const char *function, const char *reason) {
    luaL_error(L, "%s failed: %s (see the client log)", function, reason);
    std::abort();
}

}  // namespace

const applet_handle_type rl_ht_Image{"Image", sizeof(Image), image_unload, image_member, image_gauge};
const applet_handle_type rl_ht_Texture{"Texture2D", sizeof(Texture2D), texture_unload, texture_member, texture_gauge};
// Shares the texture's layout and members but has neither unload nor gauge: the owner, a render
// texture or font, frees the texture and is charged for it.
const applet_handle_type rl_ht_TextureView{"TextureView", sizeof(Texture2D), nullptr, texture_member, nullptr};
const applet_handle_type rl_ht_RenderTexture{"RenderTexture2D", sizeof(RenderTexture2D), render_unload, render_member,
                                             render_gauge};
const applet_handle_type rl_ht_Font{"Font", sizeof(Font), font_unload, font_member, font_gauge};
const applet_handle_type rl_ht_Shader{"Shader", sizeof(Shader), shader_unload, nullptr, nullptr};
const applet_handle_type rl_ht_Mesh{"Mesh", sizeof(Mesh), mesh_unload, mesh_member, mesh_gauge};
// The size is that of the wrapper, as for Model below, so code that takes such a handle must cast
// to the wrapper and step to its first member, as the readers here do.
const applet_handle_type rl_ht_Material{"Material", sizeof(rl_material_obj), material_unload, nullptr, nullptr};
const applet_handle_type rl_ht_Model{"Model", sizeof(rl_model_obj), model_unload, model_member, model_gauge};
const applet_handle_type rl_ht_Anim{"ModelAnimation", sizeof(ModelAnimation), anim_unload, anim_member, nullptr};
const applet_handle_type rl_ht_Wave{"Wave", sizeof(Wave), wave_unload, wave_member, wave_gauge};

// Like all the rl_check readers, this returns a shallow copy: its pointers are those of the object
// in the handle. The caller must not free them, and a field changed in the copy does not reach the
// handle; the rl_ptr functions are for that.
Image rl_checkImage(lua_State *L, int arg) { return *static_cast<Image *>(applet_handle_check(L, arg, &rl_ht_Image)); }

Texture2D rl_checkTexture2D(lua_State *L, int arg) {
    // Only a view is checked as a view. Everything else, wrong types included, is checked against
    // Texture2D, so that is the kind the check is made for when the argument is no texture at all.
    const applet_handle_type *k = applet_handle_kind(L, arg) == &rl_ht_TextureView ? &rl_ht_TextureView : &rl_ht_Texture;
    return *static_cast<Texture2D *>(applet_handle_check(L, arg, k));
}

RenderTexture2D rl_checkRenderTexture2D(lua_State *L, int arg) {
    return *static_cast<RenderTexture2D *>(applet_handle_check(L, arg, &rl_ht_RenderTexture));
}
Font rl_checkFont(lua_State *L, int arg) { return *static_cast<Font *>(applet_handle_check(L, arg, &rl_ht_Font)); }
Shader rl_checkShader(lua_State *L, int arg) { return *static_cast<Shader *>(applet_handle_check(L, arg, &rl_ht_Shader)); }
Mesh rl_checkMesh(lua_State *L, int arg) { return *static_cast<Mesh *>(applet_handle_check(L, arg, &rl_ht_Mesh)); }
Material rl_checkMaterial(lua_State *L, int arg) {
    return static_cast<rl_material_obj *>(applet_handle_check(L, arg, &rl_ht_Material))->material;
}
// The texture list and the location copies stay behind in the handle; only the raylib struct is
// handed out.
Model rl_checkModel(lua_State *L, int arg) {
    return static_cast<rl_model_obj *>(applet_handle_check(L, arg, &rl_ht_Model))->model;
}
ModelAnimation rl_checkModelAnimation(lua_State *L, int arg) {
    return *static_cast<ModelAnimation *>(applet_handle_check(L, arg, &rl_ht_Anim));
}
Wave rl_checkWave(lua_State *L, int arg) { return *static_cast<Wave *>(applet_handle_check(L, arg, &rl_ht_Wave)); }

Image *rl_ptrImage(lua_State *L, int arg) { return static_cast<Image *>(applet_handle_check(L, arg, &rl_ht_Image)); }
// A view holds its own copy of the struct, so a change made through it would not reach the
// owner's.
Texture2D *rl_ptrTexture2D(lua_State *L, int arg) {
    return static_cast<Texture2D *>(applet_handle_check(L, arg, &rl_ht_Texture));
}
Mesh *rl_ptrMesh(lua_State *L, int arg) { return static_cast<Mesh *>(applet_handle_check(L, arg, &rl_ht_Mesh)); }
Material *rl_ptrMaterial(lua_State *L, int arg) {
    return &static_cast<rl_material_obj *>(applet_handle_check(L, arg, &rl_ht_Material))->material;
}
Model *rl_ptrModel(lua_State *L, int arg) {
    return &static_cast<rl_model_obj *>(applet_handle_check(L, arg, &rl_ht_Model))->model;
}
Wave *rl_ptrWave(lua_State *L, int arg) { return static_cast<Wave *>(applet_handle_check(L, arg, &rl_ht_Wave)); }

void rl_pushImage(lua_State *L, Image image, const char *function) {
    // The size first: the drawing layer refuses a picture too large before decoding it, so such an
    // image comes with its size and no pixels.
    if (image.width > RL_IMAGE_SIDE_MAX || image.height > RL_IMAGE_SIDE_MAX ||
        (long long)image.width * image.height > RL_IMAGE_PIXELS_MAX) {
        // The error leaves this function, so the image is freed first. Both limits matter: 8192 x
        // 2048 is exactly 16777216 pixels and passes, 8192 x 2049 has legal sides but too many
        // pixels.
        UnloadImage(image);
        made_badly(L, function, "image too large (8192 each side, 16 million pixels)");
    }
    // Reached only with sides inside the limits, so missing pixels here mean that loading or
    // generating failed.
    if (!image.data || image.width < 1 || image.height < 1) {
        UnloadImage(image);
        made_badly(L, function, "no image");
    }
    applet_handle_push(L, &rl_ht_Image, &image);
}

void rl_pushTexture2D(lua_State *L, Texture2D texture, const char *function) {
    // Id 0 means that no texture was created, so there is nothing to free.
    if (texture.id == 0) made_badly(L, function, "no texture");
    vcc_tex_touch(texture.id);
    applet_handle_push(L, &rl_ht_Texture, &texture);
}

void rl_pushRenderTexture2D(lua_State *L, RenderTexture2D target, const char *function) {
    if (!IsRenderTextureValid(target)) {
        // Creation can fail halfway, leaving a framebuffer or a colour texture; with neither there
        // is nothing to unload.
        if (target.id || target.texture.id) UnloadRenderTexture(target);
        made_badly(L, function, "no render texture");
    }
    vcc_tex_touch(target.texture.id);
    applet_handle_push(L, &rl_ht_RenderTexture, &target);
}

void rl_pushFont(lua_State *L, Font font, const char *function) {
    if (!IsFontValid(font)) {
        // Goes through font_unload because the failed font may carry the default font's texture,
        // which must survive.
        font_unload(&font);
        made_badly(L, function, "no font");
    }
    vcc_tex_touch(font.texture.id);
    applet_handle_push(L, &rl_ht_Font, &font);
}

void rl_pushShader(lua_State *L, Shader shader, const char *function) {
    if (!IsShaderValid(shader)) {
        UnloadShader(shader);
        made_badly(L, function, "the shader did not compile or link");
    }
    applet_handle_push(L, &rl_ht_Shader, &shader);
}

void rl_pushMesh(lua_State *L, Mesh mesh, const char *function) {
    // vaoId 0 means the mesh has no vertex array on the graphics side, so vertices in memory alone
    // do not make it usable.
    if (mesh.vertexCount <= 0 || !mesh.vertices || mesh.vaoId == 0) {
        UnloadMesh(mesh);
        made_badly(L, function, "no mesh (parameters out of range)");
    }
    applet_handle_push(L, &rl_ht_Mesh, &mesh);
}

void rl_pushMaterial(lua_State *L, Material material, const char *function) {
    if (!material.maps) made_badly(L, function, "no material");
    // The null is the empty slot for a shader's locations, which material_unload frees later.
    const rl_material_obj o{material, nullptr};
    applet_handle_push(L, &rl_ht_Material, &o);
}

// Collects what the model owns before judging it, so that model_free can release a rejected model
// completely. It allocates the location slots, lists the distinct textures of the materials, then
// either wraps the model or frees it and raises.
void rl_pushModel(lua_State *L, Model model, const char *function) {
    rl_model_obj o{model, nullptr, nullptr, 0};
    const bool sane = model_sane(model);
    bool made = true;
    // Tested apart from model_sane: a model with bad meshes but good materials is refused, yet its
    // textures must still be listed to be freed.
    const bool materials_ok =
        model.materials && model.materialCount >= 1 && model.materialCount <= k_model_materials_max;
    if (sane) {
        // calloc leaves each slot null, so model_free can free slots that were never filled.
        o.locs = static_cast<int **>(std::calloc(size_t(model.materialCount), sizeof(int *)));
        made = o.locs != nullptr;
    }
    int room = 0;
    if (materials_ok) {
        // Room for 10 textures a material: 3 materials give 30 entries.
        room = model.materialCount * RL_MODEL_TEXTURES_PER_MATERIAL;
        o.textures = static_cast<unsigned *>(std::calloc(size_t(room), sizeof(unsigned)));
        made = made && o.textures != nullptr;
    }
    // raylib's shared white texture fills maps that have no picture of their own. It is kept off
    // the list, since unloading it with one model would break all other drawing that uses it.
    const unsigned white = rlGetTextureIdDefault();
    for (int i = 0; o.textures && i < model.materialCount; i++) {
        const MaterialMap *maps = model.materials[i].maps;
        for (int k = 0; maps && k < RL_MATERIAL_MAPS; k++) {
            const unsigned id = maps[k].texture.id;
            if (id == 0 || id == white) continue;
            bool listed = false;
            // Keeps the ids distinct: maps with ids 5, 5, white, 7 give the list 5, 7 and a
            // texture_count of 2. The test against room below keeps the write inside the array.
            for (int t = 0; t < o.texture_count && !listed; t++) listed = o.textures[t] == id;
            if (!listed && o.texture_count < room) o.textures[o.texture_count++] = id;
        }
    }
    // The order counts: IsModelValid walks the model's arrays, so it runs only once model_sane has
    // passed.
    if (!sane || !made || !IsModelValid(model)) {
        model_free(&o);
        made_badly(L, function, "no model");
    }
    applet_handle_push(L, &rl_ht_Model, &o);
}

void rl_pushWave(lua_State *L, Wave wave, const char *function) {
    if (!wave.data || wave.frameCount == 0) {
        UnloadWave(wave);
        made_badly(L, function, "no wave");
    }
    applet_handle_push(L, &rl_ht_Wave, &wave);
}

void rl_push_view(lua_State *L, Texture2D texture) {
    // Compared by id, since the struct is only a copy. The error does not return, so no view of
    // these two textures is ever pushed.
    if (texture.id == GetFontDefault().texture.id || texture.id == rlGetTextureIdDefault())
        luaL_error(L, "that texture belongs to the client and cannot be used by a script");
    applet_handle_push(L, &rl_ht_TextureView, &texture);
}

void rl_unloadHandle(lua_State *L, int arg, const applet_handle_type *kind) { applet_handle_unload(L, arg, kind); }
