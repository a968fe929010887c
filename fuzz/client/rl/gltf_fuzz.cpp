// Model files an applet hands over, read by the glTF reader (.glb and .gltf alike): whatever the
// bytes say, the reader reads nothing outside them (buffer files are refused here), and a model
// it gives has whole triangles whose indices lie inside its vertices, and its animations pose and
// skin it without reading outside its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"

namespace {

unsigned char *no_files(const char *, int *size) {
    *size = 0;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24)) return 0;
    SetLoadFileDataCallback(no_files);
    Model m = rl_gltf_read("fuzz/model.glb", data, int(size));
    for (int i = 0; m.meshes && i < m.meshCount; i++) {
        const Mesh &mesh = m.meshes[i];
        if (!mesh.vertices || mesh.vertexCount < 1) abort();
        if (m.meshMaterial[i] < 0 || m.meshMaterial[i] >= m.materialCount) abort();
        for (int k = 0; mesh.indices && k < mesh.triangleCount * 3; k++)
            if (mesh.indices[k] >= mesh.vertexCount) abort();
        if (!mesh.indices && mesh.vertexCount % 3) abort();
    }
    // Animations of the same bytes fit the skeleton they were read with, frame by frame.
    int count = 0;
    ModelAnimation *anims = rl_gltf_read_animations("fuzz/model.glb", data, int(size), &count);
    for (int i = 0; i < count; i++) {
        if (anims[i].frameCount < 1 || !anims[i].framePoses) abort();
        if (m.meshes && m.boneCount > 0 && anims[i].boneCount == m.boneCount) {
            UpdateModelAnimation(m, anims[i], float(anims[i].frameCount - 1));
            UpdateModelAnimationEx(m, anims[i], 0, anims[i], 1e9f, 0.5f);
        }
    }
    UnloadModelAnimations(anims, count);
    UnloadModel(m);
    SetLoadFileDataCallback(nullptr);
    return 0;
}
