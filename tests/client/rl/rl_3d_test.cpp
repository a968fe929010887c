// The drawing layer in three dimensions, in a real window: a cube seen by a camera lands in the
// middle of a render texture, the nearer of two shapes wins by depth, and meshes, bounding boxes
// and ray tests agree with the shapes they were made from.
#include <gtest/gtest.h>

#include <cmath>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_math.h"
#include "tests/support/rl_window.h"

namespace rl_3d_test {

namespace {

// The render texture read back top row first.
Image read_back(RenderTexture2D rt) {
    Image im = LoadImageFromTexture(rt.texture);
    ImageFlipVertical(&im);
    return im;
}

const Camera3D k_cam{{0, 0, 6}, {0, 0, 0}, {0, 1, 0}, 45, CAMERA_PERSPECTIVE};

}  // namespace

TEST(Rl3d, ACubeShowsInTheMiddleAndTheNearerShapeWinsByDepth) {
    RlWindow win;
    ASSERT_TRUE(win.open(320, 240));
    RenderTexture2D rt = LoadRenderTexture(64, 64);
    ASSERT_TRUE(IsRenderTextureValid(rt));
    BeginDrawing();
    BeginTextureMode(rt);
    ClearBackground(BLACK);
    BeginMode3D(k_cam);
    DrawCube({0, 0, 0}, 2, 2, 2, RED);
    DrawCube({0, 0, -3}, 6, 6, 1, BLUE);  // behind the red cube, drawn after it
    EndMode3D();
    EndTextureMode();
    EndDrawing();
    Image im = read_back(rt);
    const Color mid = GetImageColor(im, 32, 32), edge = GetImageColor(im, 32, 8), corner = GetImageColor(im, 0, 0);
    EXPECT_EQ(rl_colour_text(mid), rl_colour_text(RED)) << "the nearer cube covers the middle";
    EXPECT_EQ(rl_colour_text(edge), rl_colour_text(BLUE)) << "the far one shows around it";
    EXPECT_EQ(rl_colour_text(corner), rl_colour_text(BLACK));
    UnloadImage(im);
    // A point in the world and back: the origin is the middle of a 64 x 64 screen.
    const Vector2 at = GetWorldToScreenEx({0, 0, 0}, k_cam, 64, 64);
    EXPECT_NEAR(at.x, 32, 0.01);
    EXPECT_NEAR(at.y, 32, 0.01);
    const Ray ray = GetScreenToWorldRayEx({32, 32}, k_cam, 64, 64);
    EXPECT_NEAR(ray.direction.z, -1, 1e-4);
    UnloadRenderTexture(rt);
}

TEST(Rl3d, MeshesBoxesAndRaysAgree) {
    Mesh cube = GenMeshCube(2, 4, 6);
    EXPECT_EQ(cube.vertexCount, 36);
    EXPECT_NE(cube.vaoId, 0u);
    const BoundingBox b = GetMeshBoundingBox(cube);
    EXPECT_FLOAT_EQ(b.min.x, -1);
    EXPECT_FLOAT_EQ(b.max.y, 2);
    EXPECT_FLOAT_EQ(b.max.z, 3);
    const Ray down{{0, 10, 0}, {0, -1, 0}};
    const RayCollision box = GetRayCollisionBox(down, b);
    EXPECT_TRUE(box.hit);
    EXPECT_FLOAT_EQ(box.distance, 8);
    EXPECT_FLOAT_EQ(box.normal.y, 1);
    const RayCollision mesh = GetRayCollisionMesh(down, cube, MatrixTranslate(0, 1, 0));
    EXPECT_TRUE(mesh.hit);
    EXPECT_NEAR(mesh.distance, 7, 1e-4);
    const RayCollision sphere = GetRayCollisionSphere({{0, 0, -10}, {0, 0, 1}}, {0, 0, 0}, 2);
    EXPECT_TRUE(sphere.hit);
    EXPECT_FLOAT_EQ(sphere.distance, 8);
    EXPECT_FALSE(GetRayCollisionSphere({{0, 5, -10}, {0, 0, 1}}, {0, 0, 0}, 2).hit);
    EXPECT_TRUE(CheckCollisionBoxSphere(b, {0, 3, 0}, 1.01f));
    EXPECT_FALSE(CheckCollisionBoxSphere(b, {0, 3.5f, 0}, 1));
    UnloadMesh(cube);
    const struct {
        Mesh m;
        int vertices;
    } made[] = {
        {GenMeshPoly(6, 1), 18},          {GenMeshPlane(1, 1, 2, 3), 36},  {GenMeshSphere(1, 4, 8), 4 * 8 * 6},
        {GenMeshCylinder(1, 2, 8), 8 * 12}, {GenMeshCone(1, 2, 8), 8 * 9}, {GenMeshTorus(2, 0.5f, 8, 6), 8 * 6 * 6},
        {GenMeshPoly(2, 1), 0},           {GenMeshPlane(1, 1, 0, 3), 0},
    };
    for (const auto &c : made) {
        EXPECT_EQ(c.m.vertexCount, c.vertices);
        UnloadMesh(c.m);
    }
}

}  // namespace rl_3d_test
