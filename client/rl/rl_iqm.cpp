// The Inter-Quake Model reader (.iqm, version 2): meshes with positions, texture coordinates,
// normals, colours and blend indices and weights, each mesh's material named by the texture file
// beside the model, the joints as the model's skeleton (bind pose in world space), and the
// animations' frames as world-space poses per bone. Bounded: every table the header names must lie
// inside the file, counts are limited before anything is allocated, and every index (vertex,
// parent, name) is checked. UI thread (the layer's file functions).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"
#include "client/rl/rl_math.h"

// Named, not anonymous: the layer's files are compiled together, and the readers share names.
namespace iqm_reader {

constexpr int k_meshes_max = 4096;
// The largest 16-bit index is 65535, so exactly 65536 vertices can be named.
constexpr uint32_t k_vertices_max = 65536;  // per mesh: indices are 16 bits
constexpr uint32_t k_total_vertices_max = 4194304;
constexpr uint32_t k_triangles_max = 4194304;
constexpr uint32_t k_joints_max = 255;  // bone ids are bytes
constexpr uint32_t k_anims_max = 4096;

// These numbers are the file's own codes for a vertex array's type and, below, its number format.
// Types not listed here are passed over.
enum { IQM_POSITION = 0, IQM_TEXCOORD = 1, IQM_NORMAL = 2, IQM_BLENDINDEXES = 4, IQM_BLENDWEIGHTS = 5, IQM_COLOR = 6 };
enum { IQM_UBYTE = 1, IQM_FLOAT = 7 };

// The 27 words that follow the 16-byte magic, in file order. open_file fills them by position
// through a pointer to version, so fields may not be reordered, added or given another type.
struct header {
    uint32_t version, filesize, flags, num_text, ofs_text, num_meshes, ofs_meshes, num_vertexarrays, num_vertexes,
        ofs_vertexarrays, num_triangles, ofs_triangles, ofs_adjacency, num_joints, ofs_joints, num_poses, ofs_poses,
        num_anims, ofs_anims, num_frames, num_framechannels, ofs_frames, ofs_bounds, num_comment, ofs_comment,
        num_extensions, ofs_extensions;
};

// A view of the caller's bytes, which must outlive it: nothing here is copied or freed. why stays
// null until a check fails and then holds the text for the warning.
struct file {
    const unsigned char *d;
    size_t n;
    header h;
    const char *why = nullptr;
};

// Put together byte by byte, lowest first, so neither the machine's byte order nor the alignment
// of p matters: 01 02 00 00 reads as 513.
uint32_t iqm_u32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
float iqm_f32(const unsigned char *p) {
    const uint32_t u = iqm_u32(p);
    float f;
    std::memcpy(&f, &u, 4);
    // A NaN or an infinity stored in the file becomes 0, so that one bad number does not spread
    // through the matrices multiplied from it.
    return std::isfinite(f) ? f : 0.0f;
}

// Whether count records of size bytes at ofs lie inside the file.
bool inside(const file &f, uint32_t ofs, uint64_t count, uint64_t size) {
    // An empty table passes whatever its offset, so an offset means nothing when its count is 0.
    // The offset is compared first because f.n - ofs would wrap round if it were larger. In a file
    // of 1000 bytes, five records of 20 bytes at 900 fit and six do not.
    return count == 0 || (uint64_t(ofs) <= f.n && count * size <= f.n - ofs);
}

bool open_file(file *f, const unsigned char *data, int size) {
    f->d = data;
    f->n = size_t(size);
    // 124 is the magic's 16 bytes plus 27 words of 4. Comparing 16 bytes takes in the zero that
    // ends the 15 letters.
    if (f->n < 124 || std::memcmp(data, "INTERQUAKEMODEL", 16) != 0) return (f->why = "not an IQM file"), false;
    uint32_t *w = &f->h.version;
    for (int i = 0; i < 27; i++) w[i] = iqm_u32(data + 16 + 4 * i);
    const header &h = f->h;
    if (h.version != 2) return (f->why = "not IQM version 2"), false;
    // The last argument is the size of one record in the file, and the readers below step by the
    // same numbers. What a vertex array points at is checked later, in vertex_arrays, where its
    // format is known.
    if (!inside(*f, h.ofs_text, h.num_text, 1) || !inside(*f, h.ofs_meshes, h.num_meshes, 24) ||
        !inside(*f, h.ofs_vertexarrays, h.num_vertexarrays, 20) || !inside(*f, h.ofs_triangles, h.num_triangles, 12) ||
        !inside(*f, h.ofs_joints, h.num_joints, 48) || !inside(*f, h.ofs_poses, h.num_poses, 88) ||
        !inside(*f, h.ofs_anims, h.num_anims, 20) ||
        !inside(*f, h.ofs_frames, uint64_t(h.num_frames) * h.num_framechannels, 2))
        return (f->why = "a table outside the file"), false;
    if (h.num_meshes > uint32_t(k_meshes_max) || h.num_vertexes > k_total_vertices_max ||
        h.num_triangles > k_triangles_max || h.num_joints > k_joints_max || h.num_poses > k_joints_max ||
        h.num_anims > k_anims_max || h.num_vertexarrays > 16)
        return (f->why = "more meshes, vertices, triangles, joints or animations than a model may have"), false;
    return true;
}

// Copies a name out of the text table, cut to size - 1 characters and always ended with a zero. An
// offset past the table gives an empty name, which mesh_material takes as no material.
void name_at(const file &f, uint32_t ofs, char *out, size_t size) {
    out[0] = 0;
    if (ofs >= f.h.num_text) return;
    const char *t = reinterpret_cast<const char *>(f.d + f.h.ofs_text + ofs);
    const size_t room = f.h.num_text - ofs;
    // The search for the end stops at the end of the table, since the file need not close its last
    // name with a zero.
    const size_t len = strnlen(t, room);
    std::snprintf(out, size, "%.*s", int(len < size ? len : size - 1), t);
}

Matrix trs(Vector3 t, Quaternion r, Vector3 s) {
    // Scale comes first, then rotation, then translation; with this multiply the left matrix acts
    // first, as in local times parent below. The rotation is normalised because values read from
    // the file, above all those rebuilt from 16-bit steps, need not have unit length.
    return MatrixMultiply(MatrixMultiply(MatrixScale(s.x, s.y, s.z), QuaternionToMatrix(QuaternionNormalize(r))),
                          MatrixTranslate(t.x, t.y, t.z));
}

// A Transform has no place for shear, so a world matrix that gained some from an unevenly scaled,
// rotated parent is only approximated.
Transform to_transform(const Matrix &m) {
    Transform t{};
    MatrixDecompose(m, &t.translation, &t.rotation, &t.scale);
    return t;
}

// The joints' world matrices of the bind pose; false for a parent that is not an earlier joint.
bool bind_world(file *f, std::vector<Matrix> *world, std::vector<BoneInfo> *info) {
    const header &h = f->h;
    world->assign(h.num_joints, MatrixIdentity());
    info->assign(h.num_joints, BoneInfo{});
    for (uint32_t i = 0; i < h.num_joints; i++) {
        // A joint is 48 bytes: name offset, parent, three floats of translation, four of rotation,
        // three of scale.
        const unsigned char *j = f->d + h.ofs_joints + 48 * size_t(i);
        const int parent = int(iqm_u32(j + 4));
        // -1 marks a root. Parents must come first because one pass builds the world matrices, and
        // a child multiplies by its parent's finished one: joint 3 may have parent -1, 0, 1 or 2.
        if (parent >= int(i) || parent < -1) return (f->why = "a joint whose parent does not come before it"), false;
        const Matrix local = trs({iqm_f32(j + 8), iqm_f32(j + 12), iqm_f32(j + 16)}, {iqm_f32(j + 20), iqm_f32(j + 24), iqm_f32(j + 28), iqm_f32(j + 32)},
                                 {iqm_f32(j + 36), iqm_f32(j + 40), iqm_f32(j + 44)});
        (*world)[i] = parent >= 0 ? MatrixMultiply(local, (*world)[size_t(parent)]) : local;
        name_at(*f, iqm_u32(j), (*info)[i].name, sizeof(*info)[i].name);
        (*info)[i].parent = parent;
    }
    return true;
}

// Pointers into the file's bytes, null for an array that is absent or of an unsupported form. The
// flags tell whether a weight or colour component takes four bytes or one, and so the stride: 16
// or 4 bytes a vertex.
struct arrays {
    const unsigned char *pos = nullptr, *tex = nullptr, *nor = nullptr, *idx = nullptr, *wgt = nullptr, *col = nullptr;
    bool wgt_float = false, col_float = false;
};

bool vertex_arrays(file *f, arrays *a) {
    const header &h = f->h;
    for (uint32_t i = 0; i < h.num_vertexarrays; i++) {
        const unsigned char *va = f->d + h.ofs_vertexarrays + 20 * size_t(i);
        const uint32_t type = iqm_u32(va), format = iqm_u32(va + 8), size = iqm_u32(va + 12), ofs = iqm_u32(va + 16);
        const uint32_t bytes = format == IQM_FLOAT ? 4 : format == IQM_UBYTE ? 1 : 0;
        // An array of an unknown format, an odd size or outside the file is skipped, not refused;
        // only missing positions fail the model. Each array spans the vertices of all meshes,
        // hence num_vertexes. If a type appears twice, the later usable one wins.
        if (!bytes || size < 1 || size > 4 || !inside(*f, ofs, h.num_vertexes, uint64_t(size) * bytes)) continue;
        switch (type) {
        case IQM_POSITION: if (format == IQM_FLOAT && size == 3) a->pos = f->d + ofs; break;
        case IQM_TEXCOORD: if (format == IQM_FLOAT && size == 2) a->tex = f->d + ofs; break;
        case IQM_NORMAL: if (format == IQM_FLOAT && size == 3) a->nor = f->d + ofs; break;
        case IQM_BLENDINDEXES: if (format == IQM_UBYTE && size == 4) a->idx = f->d + ofs; break;
        case IQM_BLENDWEIGHTS: if (size == 4) a->wgt = f->d + ofs, a->wgt_float = format == IQM_FLOAT; break;
        case IQM_COLOR: if (size == 4) a->col = f->d + ofs, a->col_float = format == IQM_FLOAT; break;
        default: break;
        }
    }
    if (!a->pos) return (f->why = "no positions of three floats"), false;
    return true;
}

// The zeroed memory matters: a half-filled model or animation list holds null where nothing was
// allocated yet. At least one element is asked for, so null means only that memory ran out.
template <typename T> T *alloc(size_t n) { return static_cast<T *>(std::calloc(n ? n : 1, sizeof(T))); }

// The material of a mesh whose material name is at text offset ofs: 0 (the default) for none;
// each distinct name is the file name of a texture beside the model and gets a material of its
// own with that texture on its albedo map (white when it does not read). The model has room for
// one material per mesh besides the default.
int mesh_material(Model *m, std::vector<std::string> *names, const char *fileName, const file &f,
                  uint32_t ofs) {
    char name[256];
    name_at(f, ofs, name, sizeof name);
    if (!name[0]) return 0;
    // names[k] belongs to material k + 1, as material 0 is the default. The first named mesh gets
    // 1, another mesh of the same name gets 1 again, and the next new name gets 2.
    for (size_t k = 0; k < names->size(); k++)
        if ((*names)[k] == name) return int(k) + 1;
    Material mat = LoadMaterialDefault();
    if (!mat.maps) return 0;
    const Texture2D t = rl_model_texture_file(fileName, name);
    if (t.id) mat.maps[MATERIAL_MAP_ALBEDO].texture = t;
    // The name and the material are added together; adding one without the other would shift every
    // later match.
    names->push_back(name);
    m->materials[m->materialCount] = mat;
    return m->materialCount++;
}

Model read_model(const char *fileName, const unsigned char *data, int size) {
    file f{};
    arrays a;
    std::vector<Matrix> world;
    std::vector<BoneInfo> info;
    // The order counts: the later steps use the header that open_file filled and checked. A file
    // without meshes sets no reason, so the warning falls back to its own words.
    if (!open_file(&f, data, size) || f.h.num_meshes < 1 || !vertex_arrays(&f, &a) || !bind_world(&f, &world, &info)) {
        TraceLog(LOG_WARNING, "%s: the model was not read: %s", fileName, f.why ? f.why : "no meshes");
        return Model{};
    }
    const header &h = f.h;
    Model m{};
    m.transform = MatrixIdentity();
    m.meshes = alloc<Mesh>(h.num_meshes);
    m.materials = alloc<Material>(size_t(h.num_meshes) + 1);
    m.meshMaterial = alloc<int>(h.num_meshes);
    if (!m.meshes || !m.materials || !m.meshMaterial) {
        UnloadModel(m);
        return Model{};
    }
    m.materialCount = 1;
    m.materials[0] = LoadMaterialDefault();
    std::vector<std::string> material_names;
    // Skinning needs joints, bone ids and weights together; with one missing, the meshes stay
    // rigid though the model may still get its skeleton.
    const bool skinned = h.num_joints > 0 && a.idx && a.wgt;
    for (uint32_t i = 0; i < h.num_meshes; i++) {
        const unsigned char *mr = f.d + h.ofs_meshes + 24 * size_t(i);
        const uint32_t first_v = iqm_u32(mr + 8), nv = iqm_u32(mr + 12), first_t = iqm_u32(mr + 16), nt = iqm_u32(mr + 20);
        // Counted before it is filled, so that UnloadModel, after a break further down, also
        // covers the mesh that was only half built.
        m.meshCount = int(i) + 1;
        // Written with subtractions because first_v + nv could wrap in 32 bits: 4294967295 + 2 is
        // 1 and would pass. Each first value is compared before it is subtracted.
        if (nv < 1 || nv > k_vertices_max || first_v > h.num_vertexes || nv > h.num_vertexes - first_v || nt < 1 ||
            first_t > h.num_triangles || nt > h.num_triangles - first_t) {
            f.why = "a mesh outside the vertices or triangles";
            break;
        }
        Mesh &mesh = m.meshes[i];
        mesh.vertexCount = int(nv);
        mesh.triangleCount = int(nt);
        mesh.vertices = alloc<float>(size_t(nv) * 3);
        mesh.indices = alloc<unsigned short>(size_t(nt) * 3);
        if (a.tex) mesh.texcoords = alloc<float>(size_t(nv) * 2);
        if (a.nor) mesh.normals = alloc<float>(size_t(nv) * 3);
        if (a.col) mesh.colors = alloc<unsigned char>(size_t(nv) * 4);
        if (skinned) mesh.boneIds = alloc<unsigned char>(size_t(nv) * 4), mesh.boneWeights = alloc<float>(size_t(nv) * 4);
        if (!mesh.vertices || !mesh.indices || (a.tex && !mesh.texcoords) || (a.nor && !mesh.normals) ||
            (a.col && !mesh.colors) || (skinned && (!mesh.boneIds || !mesh.boneWeights))) {
            f.why = "out of memory";
            break;
        }
        for (uint32_t v = 0; v < nv; v++) {
            // g counts through the whole file's vertices and v through this mesh's, so sources are
            // read at g and targets written at v.
            const size_t g = size_t(first_v) + v;
            for (int c = 0; c < 3; c++) mesh.vertices[v * 3 + c] = iqm_f32(a.pos + g * 12 + size_t(c) * 4);
            if (a.tex) mesh.texcoords[v * 2] = iqm_f32(a.tex + g * 8), mesh.texcoords[v * 2 + 1] = iqm_f32(a.tex + g * 8 + 4);
            if (a.nor)
                for (int c = 0; c < 3; c++) mesh.normals[v * 3 + c] = iqm_f32(a.nor + g * 12 + size_t(c) * 4);
            if (a.col)
                for (int c = 0; c < 4; c++)
                    mesh.colors[v * 4 + c] = a.col_float ? (unsigned char)std::lround(std::fmin(std::fmax(iqm_f32(a.col + g * 16 + size_t(c) * 4), 0.0f), 1.0f) * 255)
                                                         : a.col[g * 4 + size_t(c)];
            for (int c = 0; skinned && c < 4; c++) {
                const unsigned char id = a.idx[g * 4 + size_t(c)];
                const float w = a.wgt_float ? iqm_f32(a.wgt + g * 16 + size_t(c) * 4) : float(a.wgt[g * 4 + size_t(c)]) / 255.0f;
                // An id past the last joint becomes bone 0 with weight 0, so it stays a valid
                // index and pulls nothing. Weights are not brought back to a sum of 1.
                mesh.boneIds[v * 4 + c] = id < h.num_joints ? id : 0;
                mesh.boneWeights[v * 4 + c] = id < h.num_joints && w > 0 ? w : 0.0f;
            }
        }
        bool ok = true;
        for (uint32_t t = 0; ok && t < nt * 3; t++) {
            // The file's indices count through all vertices, the mesh's from its own first one.
            // With first_v 100 and nv 50, index 120 is stored as 20 and 150 is refused.
            const uint32_t vi = iqm_u32(f.d + h.ofs_triangles + (size_t(first_t) * 3 + t) * 4);
            if (vi < first_v || vi - first_v >= nv) ok = false;
            else mesh.indices[t] = (unsigned short)(vi - first_v);
        }
        if (!ok) {
            f.why = "a triangle whose vertex is not its mesh's";
            break;
        }
        if (skinned) mesh.boneCount = int(h.num_joints);
        UploadMesh(&mesh, false);
        m.meshMaterial[i] = mesh_material(&m, &material_names, fileName, f, iqm_u32(mr + 4));
    }
    // Every failure in the loop comes out here with its reason set, so the meshes and materials
    // made so far are released in one place.
    if (f.why) {
        TraceLog(LOG_WARNING, "%s: the model was not read: %s", fileName, f.why);
        UnloadModel(m);
        return Model{};
    }
    if (h.num_joints > 0) {
        const size_t n = h.num_joints;
        if (!rl_model_bones_alloc(&m, n)) {
            UnloadModel(m);
            return Model{};
        }
        m.boneCount = int(n);
        for (size_t i = 0; i < n; i++) {
            m.bones[i] = info[i];
            // The model starts in its bind pose, and the identity matrices leave its vertices
            // where the file put them.
            m.bindPose[i] = m.currentPose[i] = to_transform(world[i]);
            m.boneMatrices[i] = MatrixIdentity();
        }
    }
    return m;
}

ModelAnimation *read_animations(const char *fileName, const unsigned char *data, int size, int *count) {
    *count = 0;
    file f{};
    std::vector<Matrix> world;
    std::vector<BoneInfo> info;
    const bool opened = open_file(&f, data, size) && bind_world(&f, &world, &info);
    const header &h = f.h;
    // Poses and joints must match in number, since each pose takes its bone's name and parent from
    // the joint at the same index.
    if (opened && (h.num_anims < 1 || h.num_poses != h.num_joints || h.num_poses < 1))
        f.why = "no animations of the file's joints";
    // Counts the poses of all animations before anything is allocated for them. The file's size
    // does not bound this sum: animations may share frames, and frames without channels take no
    // bytes.
    uint64_t values = 0;
    for (uint32_t a = 0; opened && !f.why && a < h.num_anims; a++) {
        const unsigned char *ar = f.d + h.ofs_anims + 20 * size_t(a);
        const uint32_t first = iqm_u32(ar + 4), nf = iqm_u32(ar + 8);
        if (nf < 1 || first > h.num_frames || nf > h.num_frames - first) f.why = "an animation outside the frames";
        values += uint64_t(nf) * h.num_poses;
    }
    if (!opened || f.why || values > uint64_t(RL_ANIM_POSES_MAX)) {
        TraceLog(LOG_WARNING, "%s: no animations were read: %s", fileName, f.why ? f.why : "too many frames");
        return nullptr;
    }
    // The poses' channels: 10 each (translation, rotation, scale); a channel in the mask reads
    // one value of the frame, scaled and offset.
    uint32_t per_frame = 0;
    for (uint32_t p = 0; p < h.num_poses; p++) {
        const uint32_t mask = iqm_u32(f.d + h.ofs_poses + 88 * size_t(p) + 4);
        for (int c = 0; c < 10; c++) per_frame += (mask >> c) & 1;
    }
    // The decoder takes one value for each set mask bit, so with too few channels it would run on
    // into the next frame's values.
    if (per_frame > h.num_framechannels) {
        TraceLog(LOG_WARNING, "%s: no animations were read: poses need more channels than the frames have", fileName);
        return nullptr;
    }
    auto *list = alloc<ModelAnimation>(h.num_anims);
    if (!list) return nullptr;
    bool ok = true;
    for (uint32_t a = 0; ok && a < h.num_anims; a++) {
        const unsigned char *ar = f.d + h.ofs_anims + 20 * size_t(a);
        const uint32_t first = iqm_u32(ar + 4), nf = iqm_u32(ar + 8);
        ModelAnimation &anim = list[a];
        // The counts are set ahead of the arrays, and rows not reached yet stay null from alloc,
        // so the list can be handed to UnloadModelAnimations at any point.
        anim.boneCount = int(h.num_poses);
        anim.frameCount = int(nf);
        name_at(f, iqm_u32(ar), anim.name, sizeof anim.name);
        anim.bones = alloc<BoneInfo>(h.num_poses);
        anim.framePoses = alloc<Transform *>(nf);
        if (!anim.bones || !anim.framePoses) {
            ok = false;
            break;
        }
        for (uint32_t b = 0; b < h.num_poses; b++) anim.bones[b] = info[b];
        // Used again for each frame; a child reads only an earlier entry, which this frame has
        // already rewritten.
        std::vector<Matrix> pose_world(h.num_poses);
        for (uint32_t fr = 0; ok && fr < nf; fr++) {
            anim.framePoses[fr] = alloc<Transform>(h.num_poses);
            if (!anim.framePoses[fr]) {
                ok = false;
                break;
            }
            const unsigned char *values_at = f.d + h.ofs_frames + (size_t(first) + fr) * h.num_framechannels * 2;
            // k runs on across all poses of the frame and moves only for channels in a mask, so
            // the loops must keep this order: pose by pose, channel 0 to 9.
            uint32_t k = 0;
            for (uint32_t p = 0; p < h.num_poses; p++) {
                const unsigned char *pr = f.d + h.ofs_poses + 88 * size_t(p);
                const int parent = int(iqm_u32(pr));
                const uint32_t mask = iqm_u32(pr + 4);
                float ch[10];
                for (int c = 0; c < 10; c++) {
                    // A pose record has ten offsets at byte 8 and ten scales at byte 48. Offset 1,
                    // scale 0.01 and a stored 250 give 3.5; a channel outside the mask keeps its
                    // offset in all frames.
                    ch[c] = iqm_f32(pr + 8 + 4 * size_t(c));
                    if ((mask >> c) & 1) {
                        const uint16_t v = uint16_t(values_at[k * 2] | values_at[k * 2 + 1] << 8);
                        ch[c] += float(v) * iqm_f32(pr + 48 + 4 * size_t(c));
                        k++;
                    }
                }
                const Matrix local = trs({ch[0], ch[1], ch[2]}, {ch[3], ch[4], ch[5], ch[6]}, {ch[7], ch[8], ch[9]});
                // A pose whose parent is not an earlier pose is treated as a root here, where
                // bind_world would refuse the file.
                pose_world[p] = parent >= 0 && parent < int(p) ? MatrixMultiply(local, pose_world[size_t(parent)]) : local;
                anim.framePoses[fr][p] = to_transform(pose_world[p]);
            }
        }
    }
    if (!ok) {
        UnloadModelAnimations(list, int(h.num_anims));
        return nullptr;
    }
    *count = int(h.num_anims);
    return list;
}

}  // namespace iqm_reader

// The result holds copies, so data may be released afterwards. On failure the Model is empty and a
// warning is logged in most cases.
Model rl_iqm_read(const char *fileName, const unsigned char *data, int size) {
    return iqm_reader::read_model(fileName, data, size);
}

// On failure the result is null and count is 0; otherwise the caller owns the list and releases it
// with UnloadModelAnimations.
ModelAnimation *rl_iqm_read_animations(const char *fileName, const unsigned char *data, int size, int *count) {
    return iqm_reader::read_animations(fileName, data, size, count);
}
