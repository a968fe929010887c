// Meshes, materials, models and animations in memory: uploading (numbering) meshes, the default
// material, validity and freeing.
#include <cstdlib>
#include <cstring>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"

namespace {

// Keeps track of meshes and models in plain memory. UploadMesh draws a nonzero number from a
// shared counter, and IsModelValid later takes that number as the sign of an uploaded mesh. The
// unload functions take their structs by value and free what those own, so the caller's copy must
// not be used or unloaded again. Texture helpers find an image beside the model file, decode it
// and give back a texture whose id is 0 on failure.
unsigned g_next_mesh = 0;

void free_mesh_arrays(Mesh &m) {
    std::free(m.vertices);
    std::free(m.texcoords);
    std::free(m.texcoords2);
    std::free(m.normals);
    std::free(m.tangents);
    std::free(m.colors);
    std::free(m.indices);
    std::free(m.animVertices);
    std::free(m.animNormals);
    std::free(m.boneIds);
    std::free(m.boneWeights);
    std::free(m.boneMatrices);
    std::free(m.vboId);
}

}  // namespace

void UploadMesh(Mesh *mesh, bool) {
    // A mesh that has its number keeps it, so a second call changes nothing.
    if (!mesh || mesh->vaoId != 0) return;
    if (!mesh->vboId) mesh->vboId = static_cast<unsigned *>(std::calloc(RL_MESH_BUFFERS, sizeof(unsigned)));
    // The number is given only after the buffer list exists. If the allocation fails, vaoId stays
    // 0 and the call can be repeated.
    if (!mesh->vboId) return;
    // 0 means not uploaded, so the counter skips it when it wraps.
    if (++g_next_mesh == 0) g_next_mesh = 1;
    mesh->vaoId = g_next_mesh;
}

void UnloadMesh(Mesh mesh) { free_mesh_arrays(mesh); }

Material LoadMaterialDefault() {
    Material m{};
    m.shader = rl_shader_default();
    // Zeroed memory leaves the other maps without a texture; below, each gets a white colour and
    // only the albedo map gets the default 1 by 1 texture.
    m.maps = static_cast<MaterialMap *>(std::calloc(RL_MATERIAL_MAPS, sizeof(MaterialMap)));
    // An empty material has null maps, which is what IsMaterialValid tests.
    if (!m.maps) return Material{};
    const unsigned white = rlGetTextureIdDefault();
    for (int i = 0; i < RL_MATERIAL_MAPS; i++) m.maps[i].color = WHITE;
    m.maps[MATERIAL_MAP_ALBEDO].texture = Texture2D{white, 1, 1, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    return m;
}

bool IsMaterialValid(Material material) { return material.maps != nullptr; }

// Frees the map array only. Textures and the shader stay loaded, as other materials may use them.
void UnloadMaterial(Material material) { std::free(material.maps); }

bool IsModelValid(Model model) {
    if (!model.meshes || !model.materials || !model.meshMaterial || model.meshCount < 1 || model.materialCount < 1)
        return false;
    for (int i = 0; i < model.meshCount; i++) {
        const Mesh &m = model.meshes[i];
        if (m.vaoId == 0 || !m.vertices || m.vertexCount < 1) return false;
    }
    return true;
}

// The contents of meshes and materials go before the arrays that hold the pointers to them. The
// null tests allow a partly built model whose counts are already set. Two materials must not share
// one maps array, or it would be freed twice.
void UnloadModel(Model model) {
    if (model.meshes)
        for (int i = 0; i < model.meshCount; i++) UnloadMesh(model.meshes[i]);
    if (model.materials)
        for (int i = 0; i < model.materialCount; i++) UnloadMaterial(model.materials[i]);
    std::free(model.meshes);
    std::free(model.materials);
    std::free(model.meshMaterial);
    std::free(model.bones);
    std::free(model.bindPose);
    std::free(model.currentPose);
    std::free(model.boneMatrices);
}

bool IsModelAnimationValid(Model model, ModelAnimation anim) {
    // Only the bone counts are compared, not the bones themselves.
    if (anim.frameCount < 1 || !anim.framePoses || anim.boneCount != model.boneCount) return false;
    for (int f = 0; f < anim.frameCount; f++)
        if (!anim.framePoses[f]) return false;
    return true;
}

void UnloadModelAnimation(ModelAnimation anim) {
    if (anim.framePoses)
        for (int f = 0; f < anim.frameCount; f++) std::free(anim.framePoses[f]);
    std::free(anim.framePoses);
    std::free(anim.bones);
}

// "models/ship/hull.obj" with "skin.png" gives "models/ship/skin.png". A path without a slash
// gives the name alone.
std::string rl_model_beside(const char *modelFile, const char *name) {
    const char *slash = modelFile ? std::strrchr(modelFile, '/') : nullptr;
    if (!slash) return name;
    return std::string(modelFile, size_t(slash - modelFile)) + "/" + name;
}

Texture2D rl_model_texture(const unsigned char *data, size_t size) {
    if (!data || size == 0) return Texture2D{};
    Image im = rl_image_decode(data, size, RL_IMAGE_SIDE, RL_IMAGE_PIXELS);
    if (!im.data) return Texture2D{};
    const Texture2D t = LoadTextureFromImage(im);
    UnloadImage(im);
    return t;
}

Texture2D rl_model_texture_file(const char *modelFile, const char *name) {
    // A material that names no texture is normal, so this returns without a warning.
    if (!name || !name[0]) return Texture2D{};
    const std::string path = rl_model_beside(modelFile, name);
    int size = 0;
    unsigned char *data = LoadFileData(path.c_str(), &size);
    if (!data) {
        TraceLog(LOG_WARNING, "%s: the texture %s was not read", modelFile, path.c_str());
        return Texture2D{};
    }
    const Texture2D t = rl_model_texture(data, size_t(size));
    UnloadFileData(data);
    if (!t.id)
        TraceLog(LOG_WARNING, "%s: the texture %s is not a picture within the image limits", modelFile,
                 path.c_str());
    return t;
}

bool rl_model_bones_alloc(Model *m, size_t n) {
    // calloc may return null for zero elements, which would look like a failure, so a model
    // without bones gets one element.
    const size_t k = n ? n : 1;
    m->bones = static_cast<BoneInfo *>(std::calloc(k, sizeof(BoneInfo)));
    m->bindPose = static_cast<Transform *>(std::calloc(k, sizeof(Transform)));
    m->currentPose = static_cast<Transform *>(std::calloc(k, sizeof(Transform)));
    m->boneMatrices = static_cast<Matrix *>(std::calloc(k, sizeof(Matrix)));
    // On failure the arrays that were made stay in the model for UnloadModel to free. The caller
    // sets boneCount.
    return m->bones && m->bindPose && m->currentPose && m->boneMatrices;
}
