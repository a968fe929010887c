// Models read from files and made from meshes, skeletal animation (poses and skinning on the
// processor) and the camera modes. UI thread only.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_files.h"
#include "client/rl/rl_math.h"

namespace {

// Compares without regard to case: the OR with 0x20 lowers letters of the name and leaves the dot
// and digits of the known types as they are, so ".GLB" matches ".glb". ext itself must therefore
// be lower case.
bool ext_is(const char *name, const char *ext) {
    const char *e = GetFileExtension(name);
    if (!e) return false;
    for (; *e && *ext; e++, ext++)
        if ((*e | 0x20) != *ext) return false;
    // Both strings must end together, or a mere prefix such as ".gl" would match ".glb".
    return *e == 0 && *ext == 0;
}

// The left factor acts first: scale, then rotation, then translation. With scale 2 and a move of 5
// along x, a point at x = 1 lands at 7; the opposite order would give 12.
Matrix transform_matrix(const Transform &t) {
    return MatrixMultiply(MatrixMultiply(MatrixScale(t.scale.x, t.scale.y, t.scale.z), QuaternionToMatrix(t.rotation)),
                          MatrixTranslate(t.translation.x, t.translation.y, t.translation.z));
}

// Blends the parts rather than finished matrices, with slerp for the rotation, so that a half-way
// pose stays a proper rotation instead of shearing.
Transform lerp_pose(const Transform &a, const Transform &b, float t) {
    return Transform{Vector3Lerp(a.translation, b.translation, t), QuaternionSlerp(a.rotation, b.rotation, t),
                     Vector3Lerp(a.scale, b.scale, t)};
}

// The pose of a bone at a fractional frame, clamped to the animation.
Transform pose_at(const ModelAnimation &anim, int bone, float frame) {
    const float f = std::fmin(std::fmax(frame, 0.0f), float(anim.frameCount - 1));
    // On the last frame hi stays at lo, which keeps the lookup inside framePoses. With 10 frames,
    // frame 2.25 blends poses 2 and 3 at 0.25, while frame 12 is clamped to 9 and reads pose 9
    // twice.
    const int lo = int(f), hi = lo + 1 < anim.frameCount ? lo + 1 : lo;
    return lerp_pose(anim.framePoses[lo][bone], anim.framePoses[hi][bone], f - float(lo));
}

// Skins every mesh that carries bone ids and weights with the model's bone matrices.
void skin(const Model &model) {
    for (int m = 0; m < model.meshCount; m++) {
        // A reference into the shared mesh array: the callers pass Model by value, yet the
        // animVertices pointer set here must outlast the call.
        Mesh &mesh = model.meshes[m];
        if (!mesh.boneIds || !mesh.boneWeights || !mesh.vertices) continue;
        // Made on the first skinning and reused afterwards. When the allocation fails, the mesh is
        // skipped and tried again at the next update.
        if (!mesh.animVertices) mesh.animVertices = static_cast<float *>(std::calloc(size_t(mesh.vertexCount) * 3, sizeof(float)));
        if (!mesh.animVertices) continue;
        for (int v = 0; v < mesh.vertexCount; v++) {
            const Vector3 p{mesh.vertices[v * 3], mesh.vertices[v * 3 + 1], mesh.vertices[v * 3 + 2]};
            Vector3 out{0, 0, 0};
            float total = 0;
            for (int k = 0; k < 4; k++) {
                const int id = mesh.boneIds[v * 4 + k];
                const float w = mesh.boneWeights[v * 4 + k];
                // Unused influence slots have weight 0; the id test keeps the read inside
                // boneMatrices.
                if (w <= 0 || id >= model.boneCount) continue;
                // Starts from the bind-pose vertices each time, not from the last animVertices, so
                // errors don't build up between frames. The sum is not divided by total, so a
                // vertex's weights are expected to add up to 1.
                out = Vector3Add(out, Vector3Scale(Vector3Transform(p, model.boneMatrices[id]), w));
                total += w;
            }
            // A vertex that no bone moves keeps its bind position; otherwise it would collapse to
            // the origin.
            if (total <= 0) out = p;
            mesh.animVertices[v * 3] = out.x, mesh.animVertices[v * 3 + 1] = out.y, mesh.animVertices[v * 3 + 2] = out.z;
        }
    }
}

// Shared by both update calls. b may be null, and then fb and blend are ignored; a must not be. A
// model without a skeleton, or an animation that does not fit it, leaves everything unchanged.
void pose_model(const Model &model, const ModelAnimation *a, float fa, const ModelAnimation *b, float fb, float blend) {
    if (!model.bindPose || !model.boneMatrices || model.boneCount < 1) return;
    if (!IsModelAnimationValid(model, *a) || (b && !IsModelAnimationValid(model, *b))) return;
    for (int i = 0; i < model.boneCount; i++) {
        Transform p = pose_at(*a, i, fa);
        if (b) p = lerp_pose(p, pose_at(*b, i, fb), blend);
        if (model.currentPose) model.currentPose[i] = p;
        // Inverse bind first, then the pose: a vertex goes into the bone's own space and out again
        // where the bone is now. With a bone bound at y = 2 and posed at y = 3, a vertex at y =
        // 2.5 becomes 0.5, then 3.5. No parent is looked up, so both poses must already be in
        // model space.
        model.boneMatrices[i] = MatrixMultiply(MatrixInvert(transform_matrix(model.bindPose[i])), transform_matrix(p));
    }
    skin(model);
}

}  // namespace

namespace {

// The readers by file type.
struct model_reader {
    const char *ext;
    Model (*read)(const char *fileName, const unsigned char *data, int size);
    // Null for a type without animations; LoadModelAnimations tests it before calling.
    ModelAnimation *(*animations)(const char *fileName, const unsigned char *data, int size, int *count);
};
const model_reader k_readers[] = {
    {".glb", rl_gltf_read, rl_gltf_read_animations},
    {".gltf", rl_gltf_read, rl_gltf_read_animations},
    {".iqm", rl_iqm_read, rl_iqm_read_animations},
    {".vox", rl_vox_read, nullptr},
    {".m3d", rl_m3d_read, rl_m3d_read_animations},
};

const model_reader *reader_of(const char *fileName) {
    for (const model_reader &r : k_readers)
        if (fileName && ext_is(fileName, r.ext)) return &r;
    return nullptr;
}

}  // namespace

Model LoadModel(const char *fileName) {
    const model_reader *r = reader_of(fileName);
    if (!r) {
        if (fileName)
            TraceLog(LOG_WARNING,
                     "%s: models of this type are not read by this client (use .glb, .gltf, .iqm, .vox or .m3d)",
                     fileName);
        return Model{};
    }
    int size = 0;
    unsigned char *data = LoadFileData(fileName, &size);
    // A buffer can come back with size 0, so it is released on this path too.
    if (!data || size <= 0) {
        UnloadFileData(data);
        return Model{};
    }
    Model m = r->read(fileName, data, size);
    // The bytes go as soon as the reader returns, so a reader must copy whatever its model keeps.
    UnloadFileData(data);
    return m;
}

// Takes the mesh over even on failure, when it is unloaded here; the caller must not unload its
// own copy in either case.
Model LoadModelFromMesh(Mesh mesh) {
    Model m{};
    m.transform = MatrixIdentity();
    m.meshes = static_cast<Mesh *>(std::calloc(1, sizeof(Mesh)));
    m.materials = static_cast<Material *>(std::calloc(1, sizeof(Material)));
    // Zeroed, which already assigns mesh 0 to material 0.
    m.meshMaterial = static_cast<int *>(std::calloc(1, sizeof(int)));
    if (!m.meshes || !m.materials || !m.meshMaterial) {
        std::free(m.meshes);
        std::free(m.materials);
        std::free(m.meshMaterial);
        UnloadMesh(mesh);
        return Model{};
    }
    m.meshCount = 1;
    m.materialCount = 1;
    m.meshes[0] = mesh;
    m.materials[0] = LoadMaterialDefault();
    return m;
}

ModelAnimation *LoadModelAnimations(const char *fileName, int *animCount) {
    int count = 0;
    // Cleared first, so that each early return reports 0 animations.
    if (animCount) *animCount = 0;
    const model_reader *r = reader_of(fileName);
    if (!r || !r->animations) {
        if (fileName)
            TraceLog(LOG_WARNING, "%s: animations of this type are not read by this client (use .glb, .gltf or .iqm)",
                     fileName);
        return nullptr;
    }
    int size = 0;
    unsigned char *data = LoadFileData(fileName, &size);
    if (!data || size <= 0) {
        UnloadFileData(data);
        return nullptr;
    }
    ModelAnimation *list = r->animations(fileName, data, size, &count);
    UnloadFileData(data);
    if (animCount) *animCount = count;
    return list;
}

void UnloadModelAnimations(ModelAnimation *animations, int animCount) {
    for (int i = 0; animations && i < animCount; i++) UnloadModelAnimation(animations[i]);
    std::free(animations);
}

void UpdateModelAnimation(Model model, ModelAnimation anim, float frame) {
    pose_model(model, &anim, frame, nullptr, 0, 0);
}

void UpdateModelAnimationEx(Model model, ModelAnimation animA, float frameA, ModelAnimation animB, float frameB,
                            float blend) {
    // A blend outside 0 to 1 would extrapolate beyond the two poses.
    pose_model(model, &animA, frameA, &animB, frameB, std::fmin(std::fmax(blend, 0.0f), 1.0f));
}

// ---- cameras ----

void UpdateCameraPro(Camera *camera, Vector3 movement, Vector3 rotation, float zoom) {
    if (!camera) return;
    const float deg = RL_PI / 180.0f;
    Vector3 up = Vector3Normalize(camera->up);
    Vector3 forward = Vector3Normalize(Vector3Subtract(camera->target, camera->position));
    // Yaw about up, pitch about right, roll about forward: the target turns around the position.
    Vector3 view = Vector3Subtract(camera->target, camera->position);
    view = Vector3RotateByAxisAngle(view, up, -rotation.x * deg);
    // Taken after the yaw, so that pitch tilts about the new heading's right side.
    Vector3 right = Vector3Normalize(Vector3CrossProduct(Vector3Normalize(view), up));
    view = Vector3RotateByAxisAngle(view, right, -rotation.y * deg);
    camera->up = Vector3RotateByAxisAngle(up, Vector3Normalize(view), rotation.z * deg);
    camera->target = Vector3Add(camera->position, view);
    forward = Vector3Normalize(view);
    right = Vector3Normalize(Vector3CrossProduct(forward, Vector3Normalize(camera->up)));
    const Vector3 move = Vector3Add(Vector3Add(Vector3Scale(forward, movement.x), Vector3Scale(right, movement.y)),
                                    Vector3Scale(Vector3Normalize(camera->up), movement.z));
    camera->position = Vector3Add(camera->position, move);
    // Position and target shift by the same amount, which keeps the view direction and distance.
    camera->target = Vector3Add(camera->target, move);
    if (zoom != 0) {
        const Vector3 back = Vector3Subtract(camera->position, camera->target);
        // Positive zoom moves away from the target, negative closer. From a distance of 10, -2
        // gives 8 and -12 stops at 0.001, so the camera can't pass through the target and flip.
        const float d = std::fmax(Vector3Length(back) + zoom, 0.001f);
        camera->position = Vector3Add(camera->target, Vector3Scale(Vector3Normalize(back), d));
    }
}

void UpdateCamera(Camera *camera, int mode) {
    if (!camera) return;
    const float dt = GetFrameTime();
    if (mode == CAMERA_ORBITAL) {
        const Vector3 back = Vector3Subtract(camera->position, camera->target);
        // Half a radian a second, about 12.6 seconds a turn, whatever the frame rate; keys and
        // mouse are not read.
        camera->position = Vector3Add(camera->target, Vector3RotateByAxisAngle(back, Vector3Normalize(camera->up), 0.5f * dt));
        return;
    }
    if (mode != CAMERA_FREE && mode != CAMERA_FIRST_PERSON && mode != CAMERA_THIRD_PERSON) return;
    const float step = 5.4f * dt;
    const Vector2 d = GetMouseDelta();
    const Vector3 move{(IsKeyDown(KEY_W) ? step : 0) - (IsKeyDown(KEY_S) ? step : 0),
                       (IsKeyDown(KEY_D) ? step : 0) - (IsKeyDown(KEY_A) ? step : 0),
                       mode == CAMERA_FREE ? (IsKeyDown(KEY_SPACE) ? step : 0) - (IsKeyDown(KEY_LEFT_CONTROL) ? step : 0)
                                           : 0.0f};
    // Mouse travel is already per frame, so it isn't scaled by dt. It is turned into degrees
    // because UpdateCameraPro expects them: 100 pixels make 0.3 radians, about 17 degrees.
    UpdateCameraPro(camera, move, Vector3{d.x * 0.003f * RL_RAD2DEG, d.y * 0.003f * RL_RAD2DEG, 0}, 0);
}
