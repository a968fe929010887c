// The layer in three dimensions: shaders, meshes with their generators, materials and models,
// 3-D cameras and shapes, bounding boxes and ray tests. Drawing goes through the same batch as
// the flat shapes (vertices transformed on the processor, depth-tested between BeginMode3D and
// EndMode3D). UI thread only. Meshes, materials, models, animations and shaders belong to the
// caller until unloaded.
#pragma once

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
