// The MagicaVoxel reader (.vox): the first model's voxels become unit cubes with their palette
// colours and their faces' normals, only the faces no neighbour hides, centred on the origin with
// y up. Bounded: chunk sizes are checked against the file, the model is at most 256 a side, and at
// most 1,048,576 faces are made (in meshes of at most 65,532 vertices). UI thread (the layer's
// file functions).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"
#include "client/rl/rl_math.h"

// Named, not anonymous: the layer's files are compiled together, and the readers share names.
namespace vox_reader {

constexpr int k_side_max = 256;
constexpr size_t k_faces_max = 1048576;
constexpr int k_mesh_vertices = 65532;  // whole faces of six vertices

uint32_t le32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct vox {
    int sx = 0, sy = 0, sz = 0;
    const unsigned char *xyzi = nullptr;
    uint32_t count = 0;
    uint32_t palette[256];
    bool have_size = false;
};

// Walks the chunks inside [p, end): the first SIZE and XYZI pair and the palette.
bool vox_walk(vox *v, const unsigned char *p, const unsigned char *end, int depth) {
    while (p + 12 <= end) {
        const uint32_t content = le32(p + 4), children = le32(p + 8);
        const unsigned char *body = p + 12;
        if (content > size_t(end - body) || children > size_t(end - body) - content) return false;
        if (std::memcmp(p, "SIZE", 4) == 0 && content >= 12 && !v->have_size) {
            v->sx = int(le32(body)), v->sy = int(le32(body + 4)), v->sz = int(le32(body + 8));
            v->have_size = true;
        } else if (std::memcmp(p, "XYZI", 4) == 0 && content >= 4 && !v->xyzi && v->have_size) {
            const uint32_t n = le32(body);
            if (n > (content - 4) / 4) return false;
            v->count = n;
            v->xyzi = body + 4;
        } else if (std::memcmp(p, "RGBA", 4) == 0 && content >= 1024) {
            // Palette entry i holds colour index i + 1.
            for (int i = 0; i < 255; i++) v->palette[i + 1] = le32(body + 4 * i);
        }
        if (children && (depth > 4 || !vox_walk(v, body + content, body + content + children, depth + 1))) return false;
        p = body + content + children;
    }
    return true;
}


Model read_model(const char *fileName, const unsigned char *data, int size) {
    const size_t n = size_t(size);
    if (n < 20 || std::memcmp(data, "VOX ", 4) != 0 || std::memcmp(data + 8, "MAIN", 4) != 0) {
        TraceLog(LOG_WARNING, "%s: not a MagicaVoxel file", fileName);
        return Model{};
    }
    vox v;
    for (uint32_t &c : v.palette) c = 0xFFC0C0C0u;  // without a palette every voxel is light grey
    if (!vox_walk(&v, data + 8, data + n, 0) || !v.have_size || !v.xyzi) {
        TraceLog(LOG_WARNING, "%s: the voxel file's chunks are cut short or it holds no model", fileName);
        return Model{};
    }
    if (v.sx < 1 || v.sy < 1 || v.sz < 1 || v.sx > k_side_max || v.sy > k_side_max || v.sz > k_side_max) {
        TraceLog(LOG_WARNING, "%s: the voxel model is not 1 to 256 a side", fileName);
        return Model{};
    }
    // The grid of colour indices (0: empty); voxels outside the size are left out.
    std::vector<uint8_t> grid(size_t(v.sx) * size_t(v.sy) * size_t(v.sz), 0);
    auto cell = [&](int x, int y, int z) -> uint8_t {
        if (x < 0 || y < 0 || z < 0 || x >= v.sx || y >= v.sy || z >= v.sz) return 0;
        return grid[(size_t(z) * size_t(v.sy) + size_t(y)) * size_t(v.sx) + size_t(x)];
    };
    for (uint32_t i = 0; i < v.count; i++) {
        const unsigned char *q = v.xyzi + 4 * i;
        if (q[0] < v.sx && q[1] < v.sy && q[2] < v.sz && q[3])
            grid[(size_t(q[2]) * size_t(v.sy) + q[1]) * size_t(v.sx) + q[0]] = q[3];
    }
    // Faces by direction in the file's axes (z up): the neighbour's offset and the four corners.
    static const int dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const float corners[6][4][3] = {
        {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {{0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}},
        {{1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}},
    };
    std::vector<float> pos, nor;
    std::vector<unsigned char> col;
    size_t faces = 0;
    for (int z = 0; z < v.sz; z++)
        for (int y = 0; y < v.sy; y++)
            for (int x = 0; x < v.sx; x++) {
                const uint8_t c = cell(x, y, z);
                if (!c) continue;
                for (int d = 0; d < 6; d++) {
                    if (cell(x + dirs[d][0], y + dirs[d][1], z + dirs[d][2])) continue;
                    if (++faces > k_faces_max) {
                        TraceLog(LOG_WARNING, "%s: the voxel model needs more than %zu faces", fileName, k_faces_max);
                        return Model{};
                    }
                    for (int k : {0, 1, 2, 0, 2, 3}) {
                        const float *p = corners[d][k];
                        // y up: the file's z becomes y, its y becomes -z; centred on the origin.
                        pos.push_back(float(x) + p[0] - float(v.sx) / 2);
                        pos.push_back(float(z) + p[2] - float(v.sz) / 2);
                        pos.push_back(-(float(y) + p[1] - float(v.sy) / 2));
                        nor.push_back(float(dirs[d][0]));
                        nor.push_back(float(dirs[d][2]));
                        nor.push_back(float(-dirs[d][1]));
                        const uint32_t rgba = v.palette[c];
                        for (int b = 0; b < 4; b++) col.push_back((unsigned char)(rgba >> (8 * b)));
                    }
                }
            }
    if (faces == 0) {
        TraceLog(LOG_WARNING, "%s: the voxel model is empty", fileName);
        return Model{};
    }
    const int total = int(pos.size() / 3);
    const int meshes = (total + k_mesh_vertices - 1) / k_mesh_vertices;
    Model m{};
    m.transform = MatrixIdentity();
    m.meshes = static_cast<Mesh *>(std::calloc(size_t(meshes), sizeof(Mesh)));
    m.materials = static_cast<Material *>(std::calloc(1, sizeof(Material)));
    m.meshMaterial = static_cast<int *>(std::calloc(size_t(meshes), sizeof(int)));
    if (!m.meshes || !m.materials || !m.meshMaterial) {
        UnloadModel(m);
        return Model{};
    }
    m.materialCount = 1;
    m.materials[0] = LoadMaterialDefault();
    for (int i = 0; i < meshes; i++) {
        const int first = i * k_mesh_vertices, count = total - first < k_mesh_vertices ? total - first : k_mesh_vertices;
        Mesh &mesh = m.meshes[i];
        mesh.vertexCount = count;
        mesh.triangleCount = count / 3;
        mesh.vertices = static_cast<float *>(std::malloc(size_t(count) * 3 * sizeof(float)));
        mesh.normals = static_cast<float *>(std::malloc(size_t(count) * 3 * sizeof(float)));
        mesh.colors = static_cast<unsigned char *>(std::malloc(size_t(count) * 4));
        m.meshCount = i + 1;
        if (!mesh.vertices || !mesh.normals || !mesh.colors) {
            UnloadModel(m);
            return Model{};
        }
        std::memcpy(mesh.vertices, pos.data() + size_t(first) * 3, size_t(count) * 3 * sizeof(float));
        std::memcpy(mesh.normals, nor.data() + size_t(first) * 3, size_t(count) * 3 * sizeof(float));
        std::memcpy(mesh.colors, col.data() + size_t(first) * 4, size_t(count) * 4);
        UploadMesh(&mesh, false);
    }
    return m;
}

}  // namespace vox_reader

Model rl_vox_read(const char *fileName, const unsigned char *data, int size) {
    return vox_reader::read_model(fileName, data, size);
}
