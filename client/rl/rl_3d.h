// The layer in three dimensions: shaders, meshes with their generators, materials and models,
// 3-D cameras and shapes, bounding boxes and ray tests. Drawing goes through the same batch as
// the flat shapes (vertices transformed on the processor, depth-tested between BeginMode3D and
// EndMode3D). UI thread only. Meshes, materials, models, animations and shaders belong to the
// caller until unloaded.
#pragma once

#include <cstddef>
#include <string>

#include "client/rl/rl.h"

// ---- 3-D cameras and modes ----

// The camera's view matrix.
Matrix GetCameraMatrix(Camera camera);
// The camera's projection for a target of that aspect (width / height).
Matrix rl_camera_projection(Camera camera, float aspect);
// Draws in the camera's space on the current target, depth-tested, until EndMode3D, which goes
// back to the target's flat projection with an identity matrix.
void BeginMode3D(Camera3D camera);
void EndMode3D();
// Draws with the shader until EndShaderMode.
void BeginShaderMode(Shader shader);
void EndShaderMode();

// ---- shaders (GLSL programs; id 0 is the layer's own drawing, which needs none) ----

// The layer's default shader: id 0 with a shared table of locations that is never freed.
Shader rl_shader_default();
unsigned int rlGetShaderIdDefault();
bool IsShaderValid(Shader shader);
// Frees the program and its locations (the default shader is left alone).
void UnloadShader(Shader shader);

// ---- meshes, materials, models and animations ----

// Marks the mesh uploaded: gives it its number (vaoId) and its buffer list; dynamic is unused
// (the layer draws from the mesh's own arrays).
void UploadMesh(Mesh *mesh, bool dynamic);
void UnloadMesh(Mesh mesh);
// A material with the default shader and white maps on the layer's white texture.
Material LoadMaterialDefault();
bool IsMaterialValid(Material material);
// Frees the maps (the shader and textures are only referred to).
void UnloadMaterial(Material material);
// A model is valid when its arrays are there, it has meshes and materials, and every mesh is
// uploaded with its vertices.
bool IsModelValid(Model model);
// Frees the meshes, the materials' maps and every array of the model (not shaders, not textures).
void UnloadModel(Model model);
bool IsModelAnimationValid(Model model, ModelAnimation anim);
void UnloadModelAnimation(ModelAnimation anim);
void SetMaterialTexture(Material *material, int mapType, Texture2D texture);
// Reads a model file through LoadFileData: .glb and .gltf (the layer's glTF reader, which reads
// the buffers it names through LoadFileData too), .iqm, .vox and .m3d (the layer's readers); other
// types, or files that do not read, give an empty model with the reason in the client log.
Model LoadModel(const char *fileName);
// A model of the one mesh (which it now owns) with the default material.
Model LoadModelFromMesh(Mesh mesh);
// The skeletal animations of a model file (.glb, .gltf, .iqm or .m3d); null and a count of 0 when it
// has none. Every reader counts the poses a file's animations would make (frames times bones, all
// animations together) before it makes any, and reads none beyond RL_ANIM_POSES_MAX (5 MiB of
// poses, such as 64 bones over 2048 frames): a small file may name millions of frames that carry
// no data, and each pose costs its matrices.
constexpr long long RL_ANIM_POSES_MAX = 131072;
ModelAnimation *LoadModelAnimations(const char *fileName, int *animCount);
void UnloadModelAnimations(ModelAnimation *animations, int animCount);
// Poses the model's skeleton at the frame (clamped to the animation) and skins its meshes into
// their animVertices, which drawing uses; the Ex form blends two animations' poses (0: A only).
void UpdateModelAnimation(Model model, ModelAnimation anim, float frame);
void UpdateModelAnimationEx(Model model, ModelAnimation animA, float frameA, ModelAnimation animB, float frameB,
                            float blend);
// Textures the model readers bring: image bytes decoded within the layer's image limits, or a
// file named beside the model (read through LoadFileData, so the caller's file guard judges the
// name); id 0 when there is none (the reason in the client log). The model owns what it gets.
Texture2D rl_model_texture(const unsigned char *data, size_t size);
Texture2D rl_model_texture_file(const char *modelFile, const char *name);
// The path of a file named beside the model (the name itself when the model has no folder).
std::string rl_model_beside(const char *modelFile, const char *name);
// The model's four skeleton arrays for n bones, zeroed; false when one could not be had (the
// caller unloads the model).
bool rl_model_bones_alloc(Model *m, size_t n);
// The glTF reader over bytes already read (fileName only for the buffers beside it and the log).
Model rl_gltf_read(const char *fileName, const unsigned char *data, int size);
// The MagicaVoxel reader (.vox): the voxels as coloured cubes, hidden faces left out.
Model rl_vox_read(const char *fileName, const unsigned char *data, int size);
// The Inter-Quake Model reader (.iqm): meshes with their skeleton, and the file's animations.
Model rl_iqm_read(const char *fileName, const unsigned char *data, int size);
ModelAnimation *rl_iqm_read_animations(const char *fileName, const unsigned char *data, int size, int *count);
// The Model 3D reader (.m3d, binary): meshes by material with their maps, the skeleton, and the
// actions sampled at about 60 frames a second.
Model rl_m3d_read(const char *fileName, const unsigned char *data, int size);
ModelAnimation *rl_m3d_read_animations(const char *fileName, const unsigned char *data, int size, int *count);
// The animations of the file's first skin (malloc'ed array of count; null and 0 for none).
ModelAnimation *rl_gltf_read_animations(const char *fileName, const unsigned char *data, int size, int *count);

// ---- cameras moved ----

// Moves the camera as raylib's camera modes do, by the frame time and the keys and mouse now.
void UpdateCamera(Camera *camera, int mode);
// Moves the camera by movement (forward, right, up), rotation in degrees (yaw, pitch, roll) and
// zoom (towards the target).
void UpdateCameraPro(Camera *camera, Vector3 movement, Vector3 rotation, float zoom);

// Compiles and links a program from GLSL text (null for a stage: the layer's own, which draws as
// the layer does); the program reads the layer's vertices as the compatibility inputs (gl_Vertex,
// gl_Color, gl_MultiTexCoord0), or vertexPosition for the position. id 0 when it does not build
// (the reason in the client log).
Shader LoadShaderFromMemory(const char *vsCode, const char *fsCode);
// The same from files read through LoadFileText. Text whose loops are not all for loops with
// constant bounds (no while or do; nested bounds multiplying to at most RL_SHADER_LOOP_MAX) is
// refused before it is compiled, so no program can stall the drawing.
Shader LoadShader(const char *vsFileName, const char *fsFileName);
int GetShaderLocation(Shader shader, const char *uniformName);
int GetShaderLocationAttrib(Shader shader, const char *attribName);
void SetShaderValueMatrix(Shader shader, int locIndex, Matrix mat);
// count values of a uniform type (ShaderUniformDataType) at locIndex; the plain form sets one.
void SetShaderValue(Shader shader, int locIndex, const void *value, int uniformType);
void SetShaderValueV(Shader shader, int locIndex, const void *value, int uniformType, int count);
constexpr long long RL_SHADER_LOOP_MAX = 65536;
// Whether every loop of the GLSL text is a for loop counting a whole number from a constant to a
// constant by one, with the bounds of nested loops multiplying to at most RL_SHADER_LOOP_MAX.
bool rl_shader_loops_bounded(const char *code);
// The texture on texture unit 1 for the sampler at locIndex.
void SetShaderValueTexture(Shader shader, int locIndex, Texture2D texture);

// ---- screen and world ----

// The ray from the camera through a point of a screen of width x height.
Ray GetScreenToWorldRayEx(Vector2 position, Camera camera, int width, int height);
// Where a point in the world shows on a screen of width x height.
Vector2 GetWorldToScreenEx(Vector3 position, Camera camera, int width, int height);

// ---- shapes in space (between BeginMode3D and EndMode3D) ----

void DrawLine3D(Vector3 startPos, Vector3 endPos, Color color);
void DrawPoint3D(Vector3 position, Color color);
// A circle in the xy plane turned by rotationAngle degrees about rotationAxis.
void DrawCircle3D(Vector3 center, float radius, Vector3 rotationAxis, float rotationAngle, Color color);
void DrawTriangle3D(Vector3 v1, Vector3 v2, Vector3 v3, Color color);
void DrawTriangleStrip3D(const Vector3 *points, int pointCount, Color color);
void DrawCube(Vector3 position, float width, float height, float length, Color color);
void DrawCubeV(Vector3 position, Vector3 size, Color color);
void DrawCubeWires(Vector3 position, float width, float height, float length, Color color);
void DrawCubeWiresV(Vector3 position, Vector3 size, Color color);
void DrawSphere(Vector3 centerPos, float radius, Color color);
void DrawSphereEx(Vector3 centerPos, float radius, int rings, int slices, Color color);
void DrawSphereWires(Vector3 centerPos, float radius, int rings, int slices, Color color);
// position: the centre of the bottom; sides below 3 draw 3.
void DrawCylinder(Vector3 position, float radiusTop, float radiusBottom, float height, int sides, Color color);
void DrawCylinderEx(Vector3 startPos, Vector3 endPos, float startRadius, float endRadius, int sides, Color color);
void DrawCylinderWires(Vector3 position, float radiusTop, float radiusBottom, float height, int sides, Color color);
void DrawCylinderWiresEx(Vector3 startPos, Vector3 endPos, float startRadius, float endRadius, int sides, Color color);
void DrawCapsule(Vector3 startPos, Vector3 endPos, float radius, int slices, int rings, Color color);
void DrawCapsuleWires(Vector3 startPos, Vector3 endPos, float radius, int slices, int rings, Color color);
// A rectangle in the xz plane.
void DrawPlane(Vector3 centerPos, Vector2 size, Color color);
void DrawRay(Ray ray, Color color);
// slices lines each way, spacing apart, in the xz plane around the origin.
void DrawGrid(int slices, float spacing);
void DrawBoundingBox(BoundingBox box, Color color);
// Textures that face the camera.
void DrawBillboard(Camera camera, Texture2D texture, Vector3 position, float scale, Color tint);
void DrawBillboardRec(Camera camera, Texture2D texture, Rectangle source, Vector3 position, Vector2 size, Color tint);
void DrawBillboardPro(Camera camera, Texture2D texture, Rectangle source, Vector3 position, Vector3 up, Vector2 size,
                      Vector2 origin, float rotation, Color tint);

// ---- meshes and models drawn ----

// The mesh's triangles, transformed, in the material's albedo texture and colour.
void DrawMesh(Mesh mesh, Material material, Matrix transform);
void DrawMeshInstanced(Mesh mesh, Material material, const Matrix *transforms, int instances);
void DrawModel(Model model, Vector3 position, float scale, Color tint);
void DrawModelEx(Model model, Vector3 position, Vector3 rotationAxis, float rotationAngle, Vector3 scale, Color tint);
void DrawModelWires(Model model, Vector3 position, float scale, Color tint);
void DrawModelWiresEx(Model model, Vector3 position, Vector3 rotationAxis, float rotationAngle, Vector3 scale,
                      Color tint);

// ---- meshes made (each uploaded; an empty mesh for parameters that make none) ----

Mesh GenMeshPoly(int sides, float radius);
Mesh GenMeshPlane(float width, float length, int resX, int resZ);
Mesh GenMeshCube(float width, float height, float length);
Mesh GenMeshSphere(float radius, int rings, int slices);
Mesh GenMeshHemiSphere(float radius, int rings, int slices);
Mesh GenMeshCylinder(float radius, float height, int slices);
Mesh GenMeshCone(float radius, float height, int slices);
Mesh GenMeshTorus(float radius, float size, int radSeg, int sides);
Mesh GenMeshKnot(float radius, float size, int radSeg, int sides);
// Heights from the image's brightness over a size.x by size.z ground, size.y high.
Mesh GenMeshHeightmap(Image heightmap, Vector3 size);
// A cube of cubeSize for every white pixel of the image.
Mesh GenMeshCubicmap(Image cubicmap, Vector3 cubeSize);
void GenMeshTangents(Mesh *mesh);
// Writes the mesh as Wavefront OBJ text through SaveFileText.
bool ExportMesh(Mesh mesh, const char *fileName);
BoundingBox GetMeshBoundingBox(Mesh mesh);
BoundingBox GetModelBoundingBox(Model model);

// ---- collisions in space ----

bool CheckCollisionSpheres(Vector3 center1, float radius1, Vector3 center2, float radius2);
bool CheckCollisionBoxes(BoundingBox box1, BoundingBox box2);
bool CheckCollisionBoxSphere(BoundingBox box, Vector3 center, float radius);
RayCollision GetRayCollisionSphere(Ray ray, Vector3 center, float radius);
RayCollision GetRayCollisionBox(Ray ray, BoundingBox box);
RayCollision GetRayCollisionMesh(Ray ray, Mesh mesh, Matrix transform);
RayCollision GetRayCollisionTriangle(Ray ray, Vector3 p1, Vector3 p2, Vector3 p3);
RayCollision GetRayCollisionQuad(Ray ray, Vector3 p1, Vector3 p2, Vector3 p3, Vector3 p4);
