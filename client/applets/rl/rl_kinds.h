// The kinds of rl handles: the drawing layer's objects an applet holds (Image, Texture2D,
// TextureView, RenderTexture2D, Font, Shader, Mesh, Material, Model, ModelAnimation, Wave), what
// each lets a script read, how it is freed and what it counts against the graphics budget; the
// readers that take one from an argument and the pushers that check a new object and wrap it.
// UI thread, inside applet calls.
#pragma once

#include "client/applets/host/applet_handle.h"
#include "client/rl/rl_3d.h"

struct lua_State;

extern const applet_handle_type rl_ht_Image;
extern const applet_handle_type rl_ht_Texture;
extern const applet_handle_type rl_ht_TextureView;
extern const applet_handle_type rl_ht_RenderTexture;
extern const applet_handle_type rl_ht_Font;
extern const applet_handle_type rl_ht_Shader;
extern const applet_handle_type rl_ht_Mesh;
extern const applet_handle_type rl_ht_Material;
extern const applet_handle_type rl_ht_Model;
extern const applet_handle_type rl_ht_Anim;
extern const applet_handle_type rl_ht_Wave;

// What a Material handle holds: the material and its own copy of a shader's locations (null until
// a shader is set), so unloading that shader never leaves the material pointing at freed memory.
struct rl_material_obj {
    Material material;
    int *locs;
};
// What a Model handle holds beside the model: one copy slot of shader locations per material,
// and the textures the model's materials use, unloaded with it.
constexpr int RL_MODEL_TEXTURES_PER_MATERIAL = 10;
struct rl_model_obj {
    Model model;
    int **locs;
    unsigned *textures;
    int texture_count;
};

// Readers: a copy of the object of a live handle at arg (a Texture2D may also be a TextureView).
Image rl_checkImage(lua_State *L, int arg);
Texture2D rl_checkTexture2D(lua_State *L, int arg);
RenderTexture2D rl_checkRenderTexture2D(lua_State *L, int arg);
Font rl_checkFont(lua_State *L, int arg);
Shader rl_checkShader(lua_State *L, int arg);
Mesh rl_checkMesh(lua_State *L, int arg);
Material rl_checkMaterial(lua_State *L, int arg);
Model rl_checkModel(lua_State *L, int arg);
ModelAnimation rl_checkModelAnimation(lua_State *L, int arg);
Wave rl_checkWave(lua_State *L, int arg);
// The object inside the handle, for changes in place (a TextureView is not taken).
Image *rl_ptrImage(lua_State *L, int arg);
Texture2D *rl_ptrTexture2D(lua_State *L, int arg);
Mesh *rl_ptrMesh(lua_State *L, int arg);
Material *rl_ptrMaterial(lua_State *L, int arg);
Model *rl_ptrModel(lua_State *L, int arg);
Wave *rl_ptrWave(lua_State *L, int arg);

// Pushers: check the new object made by the function named, wrap it and leave the handle on the
// stack; otherwise free it and raise "<function> failed: <reason> (see the client log)".
void rl_pushImage(lua_State *L, Image image, const char *function);
void rl_pushTexture2D(lua_State *L, Texture2D texture, const char *function);
void rl_pushRenderTexture2D(lua_State *L, RenderTexture2D target, const char *function);
void rl_pushFont(lua_State *L, Font font, const char *function);
void rl_pushShader(lua_State *L, Shader shader, const char *function);
void rl_pushMesh(lua_State *L, Mesh mesh, const char *function);
void rl_pushMaterial(lua_State *L, Material material, const char *function);
void rl_pushModel(lua_State *L, Model model, const char *function);
void rl_pushWave(lua_State *L, Wave wave, const char *function);
// A texture borrowed from a render texture or a font, as a TextureView; the client's own default
// textures are refused ("that texture belongs to the client and cannot be used by a script").
void rl_push_view(lua_State *L, Texture2D texture);
// The Unload function of every kind: frees the object and marks the handle unloaded.
void rl_unloadHandle(lua_State *L, int arg, const applet_handle_type *kind);

// The image limits every new image keeps to: each side 1 to 8192, at most 16777216 pixels.
constexpr int RL_IMAGE_SIDE_MAX = 8192;
constexpr long long RL_IMAGE_PIXELS_MAX = 16777216;
