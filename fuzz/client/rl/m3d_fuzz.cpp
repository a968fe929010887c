// Model files an applet hands over, read by the Model 3D reader: whatever the bytes say, it reads
// nothing outside them, and a model it gives has whole triangles inside its vertices, and
// its animations pose and skin it without reading outside its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/rl/rl_3d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24)) return 0;
    Model m = rl_m3d_read("fuzz/model.m3d", data, int(size));
    for (int i = 0; m.meshes && i < m.meshCount; i++) {
        const Mesh &mesh = m.meshes[i];
        if (!mesh.vertices || mesh.vertexCount < 1) abort();
        for (int k = 0; mesh.indices && k < mesh.triangleCount * 3; k++)
            if (mesh.indices[k] >= mesh.vertexCount) abort();
        if (!mesh.indices && mesh.vertexCount % 3) abort();
        for (int k = 0; mesh.boneIds && k < mesh.vertexCount * 4; k++)
            if (mesh.boneIds[k] >= m.boneCount) abort();
    }
    int count = 0;
    ModelAnimation *anims = rl_m3d_read_animations("fuzz/model.m3d", data, int(size), &count);
    for (int i = 0; i < count; i++)
        if (m.meshes && anims[i].boneCount == m.boneCount && m.boneCount > 0)
            UpdateModelAnimation(m, anims[i], float(anims[i].frameCount) * 0.5f);
    UnloadModelAnimations(anims, count);
    UnloadModel(m);
    return 0;
}
