// The rest of the rl table as applets call it in a real window: models read from glTF files made
// here, shaders with their uniforms and loop rule, the window, log, camera, image, wave and maths
// functions written by hand, input latched to the applet's canvas (frames built from chosen
// pointer input), and sounds, music and sfx notes played on a recording sound output.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/rl_consts.h"
#include "client/applets/rl/rl_gen.h"
#include "client/applets/rl/rl_hand.h"
#include "client/applets/rl/rl_input.h"
#include "client/applets/rl/rl_sound.h"
#include "client/rl/rl_wave.h"
#include "client/sound/sound_manual.h"
#include "client/sound/sound_out.h"
#include "client/toolkit/vui.h"
#include "tests/client/applets/model_files.h"
#include "tests/client/applets/window/applet_draw_fixture.h"
#include "tests/support/ogg_tone.h"
#include "tests/support/test_time.h"

namespace applet_rl_models_test {

using namespace model_files;

using AppletRlMore = AppletDraw;

namespace {

// One check: src is a Lua expression the applet evaluates and want is the exact text that must
// come back. In the rows below, several results are joined by "|", a call that returns nothing
// gives an empty string, and an error starts with "!case:1: ". Integers and floats print
// differently, so 1 and 1.0 are not the same answer.
struct row {
    std::string src, want;
};

// Rows run in list order, each in a drawing frame of its own, so a row can use what an earlier one
// stored in the applet's table T. Reordering rows can therefore break later ones. EXPECT rather
// than ASSERT lets the remaining rows run after a mismatch, and the failing source is printed.
void check_rows(AppletDraw *t, const std::vector<row> &rows) {
    for (const row &r : rows) EXPECT_EQ(t->in_frame(r.src), r.want) << r.src;
}

// Wraps body as the draw function of a 200 x 100 canvas at the applet's origin. in_frame puts the
// applet at (10, 20), so canvas point (x, y) lies at (10 + x, 20 + y) on the screen and the centre
// at (110, 70). What the body works out is stored in T and read by a later row, since these rows
// expect an empty result from the canvas call itself.
std::string in_canvas(const std::string &body) { return "ui.canvas(0, 0, 200, 100, function() " + body + " end)"; }

// Reads tightly packed RGBA with four bytes to a pixel, the layout LoadImageFromScreen returns.
// Pixel (110, 70) of a 640 wide shot starts at byte (70 * 640 + 110) * 4 = 179640. Neither the
// coordinates nor im.data are checked here, so callers test data first and stay inside the image.
Color pixel(const Image &im, int x, int y) {
    const auto *p = static_cast<const unsigned char *>(im.data) + (size_t(y) * size_t(im.width) + size_t(x)) * 4;
    return Color{p[0], p[1], p[2], p[3]};
}

// A perspective camera 3 units in front of the origin. With 45 degrees of view height it sees 3 *
// tan(22.5°), about 1.24 units, above and below the origin, so a small model at the origin covers
// the canvas's centre while the corners stay empty. The pixel checks below rely on that.
const char *const k_cam3d = "{position = {0, 0, 3}, target = {0, 0, 0}, up = {0, 1, 0}, fovy = 45, projection = 0}";

}  // namespace

// Adding a function to one of these three parts means changing its count here and the matching
// term in the sum below.
TEST_F(AppletRlMore, TheTableHoldsEveryPartOnce) {
    EXPECT_EQ(rl_hand_count, 34);
    EXPECT_EQ(rl_input_count, 32);
    EXPECT_EQ(rl_sound_count, 29);
    // Counts the distinct keys of rl, 900 by the sum. A name registered by two parts would take up
    // a single key and leave the count short, which the separate part counts alone would not show.
    EXPECT_EQ(in_frame("(function() local n = 0 for k in pairs(rl) do n = n + 1 end return n end)()"),
              std::to_string(451 + 34 + 342 + 12 + 32 + 29));
}

// Loads a binary glTF, a text glTF with its buffer in a second file, and one whose buffer path
// leaves the applet's folder, then follows who owns meshes and textures once they are handed to a
// model.
TEST_F(AppletRlMore, ModelsComeFromGltfFilesThroughTheFileGuard) {
    ASSERT_TRUE(test_write_file(t.user + "/demo/cube.glb", cube_glb("0.0, 1.0, 0.0, 1.0")));
    const std::string bin = cube_vertices();
    ASSERT_TRUE(test_write_file(t.user + "/demo/cube.bin", bin));
    ASSERT_TRUE(test_write_file(t.user + "/demo/text.gltf", cube_json("cube.bin", bin.size(), "0, 0, 1, 1")));
    ASSERT_TRUE(test_write_file(t.user + "/demo/evil.gltf", cube_json("../../x.bin", bin.size(), "1, 0, 0, 1")));
    // The buffer evil.gltf names really exists outside the applet's folder, so that the load has
    // to fail because of where the path leads and not because the file is missing.
    ASSERT_TRUE(test_write_file(t.tmp.path + "/x.bin", bin));
    // T carries state from row to row. T.mesh reads as unloaded once a model is made from it, and
    // drawing it is then an error that pcall catches inside the canvas. T.rt goes the other way:
    // its texture is lent to T.fm and must outlive that model, which the last row proves by
    // drawing it. T.cube has one mesh, hence the range 0 to 0, and stays loaded for the drawing
    // further down.
    const std::vector<row> rows = {
        {"rl.LoadModel('house.obj')",
         "!case:1: bad argument #1 to 'LoadModel' (OBJ models are not available to applets (use .glb, .gltf, .iqm, "
         ".vox or .m3d))"},
        {"(function() T.cube = rl.LoadModel('cube.glb') return T.cube.meshCount, T.cube.materialCount end)()", "1|2"},
        {"rl.LoadModel('text.gltf').meshCount", "1"},
        {"rl.LoadModel('evil.gltf')", "!case:1: LoadModel failed: no model (see the client log)"},
        {"(function() T.mesh = rl.GenMeshCube(1, 1, 1) T.fm = rl.LoadModelFromMesh(T.mesh) return tostring(T.mesh) end)()",
         "Mesh (unloaded)"},
        {in_canvas("T.e = select(2, pcall(rl.DrawMesh, T.mesh, rl.LoadMaterialDefault(), rl.MatrixIdentity()))"), ""},
        {"T.e", "bad argument #1 to 'rl.DrawMesh' (Mesh was unloaded)"},
        {"rl.SetModelMeshMaterial(T.cube, 1, 0)",
         "!case:1: bad argument #2 to 'SetModelMeshMaterial' (number out of range (0 to 0))"},
        {"(function() T.rt = rl.LoadRenderTexture(8, 8) rl.SetModelMaterialTexture(T.fm, 0, 0, T.rt.texture) "
         "rl.UnloadModel(T.fm) return tostring(T.rt), T.rt.texture.width end)()",
         "RenderTexture2D|8"},
        {in_canvas("rl.DrawTexture(T.rt.texture, 0, 0, rl.WHITE)"), ""},
    };
    check_rows(this, rows);
    // A texture the model brought is drawn on it, and counts as the model's.
    Image blue = GenImageColor(4, 4, Color{0, 0, 255, 255});
    ASSERT_TRUE(ExportImage(blue, (t.data_root + "/blue.png").c_str()));
    UnloadImage(blue);
    // The builder gets the PNG's bytes, not its path, so the model does not depend on the applet
    // being able to read blue.png.
    ASSERT_TRUE(test_write_file(t.user + "/demo/textured.gltf", textured_cube_gltf(test_read_file(t.data_root + "/blue.png"))));
    Image tex_shot{};
    // The model is loaded inside the canvas body itself, and "T.tc or" keeps a model already held,
    // so running the body again would not load another.
    EXPECT_EQ(in_frame(in_canvas(std::string("T.tc = T.tc or rl.LoadModel('textured.gltf') rl.ClearBackground(rl.BLACK) "
                                             "rl.BeginMode3D(") + k_cam3d +
                                 ") rl.DrawModel(T.tc, {0, 0, 0}, 1, rl.WHITE) rl.EndMode3D()"),
                       true, &tex_shot),
              "");
    // pixel reads through data unchecked, so a failed read-back has to end the test here.
    ASSERT_TRUE(tex_shot.data);
    // Pure blue can come neither from the backdrop (0, 128, 128) nor from the black clear, so the
    // texture itself must have reached the screen. The int casts make a failure print numbers
    // instead of characters.
    EXPECT_EQ(int(pixel(tex_shot, 10 + 100, 20 + 50).b), 255);
    EXPECT_EQ(int(pixel(tex_shot, 10 + 100, 20 + 50).g), 0);
    UnloadImage(tex_shot);
    // The count is taken into a local while the model is still loaded, and returned after the
    // unload.
    EXPECT_EQ(in_frame("(function() local before = T.tc.materialCount rl.UnloadModel(T.tc) return before end)()"), "2");
    // The mesh given to a model counts no more once the model is unloaded.
    const int64_t before = applet_gpu_used(a);
    // The mesh is created, given to the model and freed with it in one call. If it were still
    // counted under its own handle after the hand-over, the total compared below would end up
    // higher than before.
    EXPECT_EQ(in_frame("(function() local m = rl.LoadModelFromMesh(rl.GenMeshCube(1, 1, 1)) rl.UnloadModel(m) end)()"), "");
    EXPECT_EQ(applet_gpu_used(a), before);
    // The green cube under a 3-D camera fills the canvas's centre.
    Image shot{};
    EXPECT_EQ(in_frame(in_canvas(std::string("rl.ClearBackground(rl.BLACK) rl.BeginMode3D(") + k_cam3d +
                                 ") rl.DrawModel(T.cube, {0, 0, 0}, 1, rl.WHITE) rl.EndMode3D()"),
                       true, &shot),
              "");
    ASSERT_TRUE(shot.data);
    const Color c = pixel(shot, 10 + 100, 20 + 50);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.g, 255);
    EXPECT_EQ(c.b, 0);
    // Screen point (13, 23) is inside the canvas but away from the cube. A green of 0 shows that
    // the canvas was cleared, as the backdrop would read 128, and that the cube does not fill the
    // whole canvas.
    const Color corner = pixel(shot, 10 + 3, 20 + 3);
    EXPECT_EQ(corner.g, 0);
    UnloadImage(shot);
}

// Covers three things: argument checks on uniforms, the refusal of shaders whose loops are not
// plainly bounded, and shaders that really draw, first on rectangles and then through a model's
// material.
TEST_F(AppletRlMore, ShaderValuesAreCheckedAndLoopsBounded) {
    // The vertex shader is shared by the fragment shaders below through T.VS, so without it their
    // loads could not work; hence ASSERT.
    ASSERT_EQ(in_frame("(function() T.VS = 'void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; "
                       "gl_FrontColor = gl_Color; }' end)()"),
              "");
    // Kept as a string because it is run twice: one of the rows unloads T.red while testing that,
    // so the drawing part has to load it again.
    const std::string tint =
        "T.red = rl.LoadShaderFromMemory(T.VS, 'void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }')";
    // Gives blue only when the int uniform v holds 5 and yellow otherwise, so the colour drawn
    // later tells which value reached the shader.
    const std::string five =
        "T.five = rl.LoadShaderFromMemory(T.VS, 'uniform int v; uniform vec3 c; void main() { gl_FragColor = v == 5 ? "
        "vec4(0.0, 0.0, 1.0, 1.0) : vec4(1.0, 1.0, 0.0, 1.0); }') T.loc = rl.GetShaderLocation(T.five, 'v')";
    // In raylib's uniform types 2 is a vec3 and 4 an int, which is why {1, 2} is one number short
    // and 1e10 does not fit. The value 5.7 must remain the last one written to T.loc, because the
    // drawing below depends on it. Among the loops, 4 * 8 = 32 rounds are accepted, while 300 *
    // 300 = 90000, any while, a while hidden behind a macro and a step of 0 are refused.
    const std::vector<row> rows = {
        {"(function() " + tint + " " + five + " return T.loc >= 0 end)()", "true"},
        {"rl.SetShaderValue(T.five, T.loc, {1, 2}, 2)",
         "!case:1: bad argument #3 to 'SetShaderValue' (this uniform type needs 3 numbers)"},
        {"rl.SetShaderValueV(T.five, T.loc, {1, 2}, 1, 1025)",
         "!case:1: bad argument #5 to 'SetShaderValueV' (number out of range (1 to 1024))"},
        {"rl.SetShaderValue(T.five, T.loc, 1e10, 4)", "!case:1: bad argument #3 to 'SetShaderValue' (integer out of range)"},
        {"rl.SetShaderValue(T.five, T.loc, {1, 0/0, 3}, 2)",
         "!case:1: bad argument #3 to 'SetShaderValue' (array entries must be finite numbers)"},
        {"rl.SetShaderValue(T.five, T.loc, 'x', 4)",
         "!case:1: bad argument #3 to 'SetShaderValue' (number or array of numbers expected, got string)"},
        {"rl.SetShaderValueV(T.five, T.loc, {1, 2, 3, 4}, 1, 2)", ""},
        {"rl.SetShaderValue(T.five, T.loc, 5.7, 4)", ""},
        {in_canvas("rl.BeginShaderMode(T.red) local ok, e = pcall(rl.UnloadShader, T.red) rl.EndShaderMode() "
                   "T.err = e rl.UnloadShader(T.red)"),
         ""},
        {"T.err, tostring(T.red)", "bad argument #1 to 'rl.UnloadShader' (it is in use by an open BeginShaderMode)|Shader (unloaded)"},
        {"rl.LoadShaderFromMemory(T.VS, 'void main() { float x = 0.0; while (x < 1.0) x += 0.1; gl_FragColor = vec4(x); }')",
         "!case:1: LoadShaderFromMemory failed: the shader did not compile or link (see the client log)"},
        {"rl.LoadShaderFromMemory(T.VS, 'void main() { float x = 0.0; for (int i = 0; i < 300; i++) { for (int j = 0; j "
         "< 300; j++) x += 0.1; } gl_FragColor = vec4(x); }')",
         "!case:1: LoadShaderFromMemory failed: the shader did not compile or link (see the client log)"},
        {"rl.IsShaderValid(rl.LoadShaderFromMemory(T.VS, '#version 120\\nvoid main() { float x = 0.0; for (int i = 0; "
         "i < 4; i++) { for (int j = 0; j < 8; ++j) x += 0.1; } gl_FragColor = vec4(x); }'))",
         "true"},
        {"rl.LoadShaderFromMemory(T.VS, '#define AGAIN while\\nvoid main() { float x = 0.0; AGAIN (x < 1.0) x += 0.1; "
         "gl_FragColor = vec4(x); }')",
         "!case:1: LoadShaderFromMemory failed: the shader did not compile or link (see the client log)"},
        {"rl.LoadShaderFromMemory(T.VS, 'void main() { float x = 0.0; for (int i = 0; i < 10; i += 0) x += 0.1; "
         "gl_FragColor = vec4(x); }')",
         "!case:1: LoadShaderFromMemory failed: the shader did not compile or link (see the client log)"},
        {"rl.UnloadModelAnimations({42, 'x'})", ""},
        {"rl.UnloadModelAnimations(5)",
         "!case:1: bad argument #1 to 'UnloadModelAnimations' (array of ModelAnimation expected, got number)"},
        {"rl.LoadModelAnimations('cube.glb')",
         "!case:1: LoadModelAnimations failed: no animations (see the client log)"},
        {"rl.UpdateModelAnimation(rl.LoadModelFromMesh(rl.GenMeshCube(1, 1, 1)), 42, -1)",
         "!case:1: bad argument #2 to 'UpdateModelAnimation' (ModelAnimation expected, got number)"},
    };
    check_rows(this, rows);
    // The fragment shaders draw: red, and blue where the int uniform reads 5 (5.7 truncated).
    Image shot{};
    // T.red was unloaded by a row above and is loaded anew; T.five is still the shader from the
    // first row, with its uniform set.
    ASSERT_EQ(in_frame("(function() " + tint + " end)()"), "");
    EXPECT_EQ(in_frame(in_canvas("rl.ClearBackground(rl.BLACK) rl.BeginShaderMode(T.red) rl.DrawRectangle(0, 0, 100, 100, "
                                 "rl.WHITE) rl.EndShaderMode() rl.BeginShaderMode(T.five) rl.DrawRectangle(100, 0, 100, "
                                 "100, rl.WHITE) rl.EndShaderMode()"),
                       true, &shot),
              "");
    ASSERT_TRUE(shot.data);
    // The two rectangles each cover half of the canvas, so the samples at canvas x 50 and 150 sit
    // in the middle of each and clear of the shared edge.
    const Color left = pixel(shot, 10 + 50, 20 + 50), right = pixel(shot, 10 + 150, 20 + 50);
    EXPECT_EQ(left.r, 255);
    EXPECT_EQ(left.g, 0);
    // Had v held anything but 5 this half would be yellow, with red 255 and blue 0.
    EXPECT_EQ(right.b, 255);
    EXPECT_EQ(right.r, 0);
    UnloadImage(shot);
    // A model's material given the red shader draws red; unloading the shader handle afterwards
    // leaves the materials their own copies of its locations.
    ASSERT_TRUE(test_write_file(t.user + "/demo/cube.glb", cube_glb("0.0, 1.0, 0.0, 1.0")));
    // Index 1 is the material the file brought, the one the cube's mesh wears, so the shader has
    // to be set there to be seen. T.mat gets the same shader so that two holders share it when it
    // is unloaded.
    ASSERT_EQ(in_frame("(function() T.cube = rl.LoadModel('cube.glb') rl.SetModelMaterialShader(T.cube, 1, T.red) "
                       "T.mat = rl.LoadMaterialDefault() rl.SetMaterialShader(T.mat, T.red) "
                       "rl.SetMaterialColor(T.mat, 0, rl.BLUE) end)()"),
              "");
    // The model has two materials, so 2 is the first index past the end.
    EXPECT_EQ(in_frame("rl.SetModelMaterialShader(T.cube, 2, T.five)",
              true),
              "!case:1: bad argument #2 to 'SetModelMaterialShader' (number out of range (0 to 1))");
    EXPECT_EQ(in_frame(in_canvas(std::string("rl.ClearBackground(rl.BLACK) rl.BeginMode3D(") + k_cam3d +
                                 ") rl.DrawModel(T.cube, {0, 0, 0}, 1, rl.WHITE) rl.EndMode3D()"),
                       true, &shot),
              "");
    ASSERT_TRUE(shot.data);
    // The cube's own colour is green and this shader writes red whatever the material says, so red
    // at the centre means the material's shader was used.
    EXPECT_EQ(int(pixel(shot, 10 + 100, 20 + 50).r), 255);
    EXPECT_EQ(int(pixel(shot, 10 + 100, 20 + 50).g), 0);
    UnloadImage(shot);
    // The shader goes first, so that the material and the model are freed while they still refer
    // to it. The empty result says that none of the three calls raised an error.
    EXPECT_EQ(in_frame("(function() rl.UnloadShader(T.red) rl.UnloadMaterial(T.mat) rl.UnloadModel(T.cube) end)()"), "");
}

// Checks that an animation is taken only by a model whose skeleton it fits, then that the chosen
// frame really moves the mesh on screen.
TEST_F(AppletRlMore, SkinnedModelsFollowTheirAnimationsWhenTheyFit) {
    ASSERT_TRUE(test_write_file(t.user + "/demo/two.glb", skinned_glb(2, 1.5f)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/three.glb", skinned_glb(3, 1.5f)));
    // T.b comes from a file with three bones and T.m has two, so T.b[1] is the animation that does
    // not fit. The last row unloads a mixed array: the number and the string are passed over, the
    // repeated T.b[1] does no harm, and T.a[1], which was not in the array, stays loaded for the
    // frames drawn below.
    const std::vector<row> rows = {
        {"(function() T.m = rl.LoadModel('two.glb') T.a = rl.LoadModelAnimations('two.glb') "
         "T.b = rl.LoadModelAnimations('three.glb') return T.m.boneCount, #T.a, T.a[1].frameCount, T.a[1].name, "
         "T.b[1].boneCount end)()",
         "2|1|61|slide|3"},
        {"rl.UpdateModelAnimation(T.m, T.a[1], -1)",
         "!case:1: bad argument #3 to 'UpdateModelAnimation' (number out of range (0 to 10000000))"},
        {"rl.UpdateModelAnimation(T.m, T.b[1], 0)",
         "!case:1: bad argument #2 to 'UpdateModelAnimation' (the animation does not fit the model's skeleton)"},
        {"rl.UpdateModelAnimationEx(T.m, T.a[1], 0, T.b[1], 0, 0.5)",
         "!case:1: bad argument #4 to 'UpdateModelAnimationEx' (the animation does not fit the model's skeleton)"},
        {"rl.UpdateModelAnimationEx(T.m, T.a[1], 0, T.a[1], 0, 2)",
         "!case:1: bad argument #6 to 'UpdateModelAnimationEx' (number out of range (0 to 1))"},
        {"rl.UpdateModelAnimation(rl.LoadModel('cube.glb'), T.a[1], 0)",
         "!case:1: bad argument #1 to 'UpdateModelAnimation' (the model has no skeleton)"},
        {"(function() local a2 = rl.LoadModelAnimations('two.glb') rl.UnloadModelAnimations({T.b[1], 42, 'x', a2[1], T.b[1]}) "
         "return tostring(T.b[1]), tostring(a2[1]), tostring(T.a[1]) end)()",
         "ModelAnimation (unloaded)|ModelAnimation (unloaded)|ModelAnimation"},
    };
    // The rows so far are just strings, so this file need only exist before check_rows runs them.
    // It has no skeleton, which one of the rows needs.
    ASSERT_TRUE(test_write_file(t.user + "/demo/cube.glb", cube_glb("0.0, 1.0, 0.0, 1.0")));
    check_rows(this, rows);
    // At frame 0 the cube covers the centre; at frame 60 its joint has moved it 1.5 to the right.
    const std::string draw = std::string("rl.ClearBackground(rl.BLACK) rl.BeginMode3D(") + k_cam3d +
                             ") rl.DrawModel(T.m, {0, 0, 0}, 1, rl.WHITE) rl.EndMode3D()";
    // Frame 10 comes after frame 60 on purpose: the cube must return to the centre, which shows
    // that a pose is worked out from the frame number and does not add to the pose before it.
    for (const auto &[frame, green] : std::vector<std::pair<int, int>>{{0, 255}, {60, 0}, {10, 255}}) {
        Image shot{};
        // The pose is set and the model drawn in the same canvas body, on a canvas just cleared,
        // so nothing from an earlier round can be left at the centre.
        EXPECT_EQ(in_frame(in_canvas("rl.UpdateModelAnimation(T.m, T.a[1], " + std::to_string(frame) + ") " + draw), true,
                           &shot),
                  "");
        ASSERT_TRUE(shot.data);
        EXPECT_EQ(int(pixel(shot, 10 + 100, 20 + 50).g), green) << "frame " << frame;
        UnloadImage(shot);
    }
}

// Loads a voxel model and an IQM model with one animation, and makes sure that a shortened file
// and a format without animations end in an error the applet can read.
TEST_F(AppletRlMore, VoxelAndIqmModelsReadTheirOwnWay) {
    ASSERT_TRUE(test_write_file(t.user + "/demo/pair.vox", vox_pair()));
    ASSERT_TRUE(test_write_file(t.user + "/demo/cube.iqm", iqm_cube(1.5f)));
    // 300 bytes are enough for the complete IQM header but not for all the data it announces.
    ASSERT_TRUE(test_write_file(t.user + "/demo/cut.iqm", iqm_cube(1.5f).substr(0, 300)));
    // The bounds show two unit voxels side by side and centred on the origin: x runs from -1 to 1,
    // while y starts at -0.5 and z ends at 0.5. The IQM animation has two frames, 0 and 1, which
    // the drawing below uses.
    const std::vector<row> rows = {
        {"(function() T.v = rl.LoadModel('pair.vox') local b = rl.GetModelBoundingBox(T.v) "
         "return T.v.meshCount, b.min.x, b.max.x, b.min.y, b.max.z end)()",
         "1|-1.0|1.0|-0.5|0.5"},
        {"(function() T.q = rl.LoadModel('cube.iqm') T.qa = rl.LoadModelAnimations('cube.iqm') "
         "return T.q.boneCount, #T.qa, T.qa[1].frameCount, T.qa[1].name end)()",
         "2|1|2|slide"},
        {"rl.LoadModel('cut.iqm')", "!case:1: LoadModel failed: no model (see the client log)"},
        {"rl.LoadModelAnimations('pair.vox')", "!case:1: LoadModelAnimations failed: no animations (see the client log)"},
    };
    check_rows(this, rows);
    // The voxels are green at the centre; the IQM cube is there at frame 0 and moved off at frame 1.
    const std::string cam = std::string("rl.ClearBackground(rl.BLACK) rl.BeginMode3D(") + k_cam3d + ") ";
    // The camera setup is shared and each body adds its own pose and draw call. An expected 0 is
    // the black of the clear, meaning that the cube has left the centre.
    for (const auto &[body, green] : std::vector<std::pair<std::string, int>>{
             {"rl.DrawModel(T.v, {0, 0, 0}, 1, rl.WHITE)", 255},
             {"rl.UpdateModelAnimation(T.q, T.qa[1], 0) rl.DrawModel(T.q, {0, 0, 0}, 1, rl.WHITE)", 255},
             {"rl.UpdateModelAnimation(T.q, T.qa[1], 1) rl.DrawModel(T.q, {0, 0, 0}, 1, rl.WHITE)", 0}}) {
        Image shot{};
        EXPECT_EQ(in_frame(in_canvas(cam + body + " rl.EndMode3D()"), true, &shot), "");
        ASSERT_TRUE(shot.data);
        EXPECT_EQ(int(pixel(shot, 10 + 100, 20 + 50).g), green) << body;
        UnloadImage(shot);
    }
}

// The green of a model's centre pixel, drawn at frame 0 of its first animation when it has one.
int centre_green(AppletDraw *t, const std::string &model) {
    // The body only draws, so the model appears in the pose it holds at that moment. A caller who
    // wants a certain frame sets it beforehand with UpdateModelAnimation, as the M3D test does for
    // frames 0 and 58.
    Image shot{};
    const std::string body = std::string("rl.ClearBackground(rl.BLACK) rl.BeginMode3D(") + k_cam3d +
                             ") rl.DrawModel(" + model + ", {0, 0, 0}, 1, rl.WHITE) rl.EndMode3D()";
    EXPECT_EQ(t->in_frame(in_canvas(body), true, &shot), "");
    // This function returns a value, so gtest's ASSERT macros cannot be used in it. -1 lies
    // outside the 0 to 255 of a real colour, so the caller's comparison fails instead of pixel
    // reading a null pointer.
    if (!shot.data) return -1;
    const int g = pixel(shot, 10 + 100, 20 + 50).g;
    UnloadImage(shot);
    return g;
}

// Three models differ only in the texture name they carry: one that is there, one that is missing
// and one outside the applet's folder.
TEST_F(AppletRlMore, IqmMeshesWearTheTexturesTheirMaterialsName) {
    Image half = GenImageColor(4, 4, Color{0, 128, 0, 255});
    ASSERT_TRUE(ExportImage(half, (t.user + "/demo/skin.png").c_str()));
    UnloadImage(half);
    ASSERT_TRUE(test_write_file(t.user + "/demo/worn.iqm", iqm_cube(0, "skin.png")));
    ASSERT_TRUE(test_write_file(t.user + "/demo/bare.iqm", iqm_cube(0, "gone.png")));
    ASSERT_TRUE(test_write_file(t.user + "/demo/away.iqm", iqm_cube(0, "../../skin.png")));
    // A readable picture is placed outside the applet's folder for away.iqm to name, so that its
    // untextured look comes from the refusal and not from a missing file.
    ASSERT_TRUE(test_write_file(t.tmp.path + "/skin.png", test_read_file(t.user + "/demo/skin.png")));
    // Each load succeeds with the same material count: a texture that cannot be read costs the
    // model its picture, not the load.
    const std::vector<row> rows = {
        {"(function() T.w = rl.LoadModel('worn.iqm') return T.w.materialCount end)()", "2"},
        {"(function() T.b = rl.LoadModel('bare.iqm') return T.b.materialCount end)()", "2"},
        {"(function() T.a = rl.LoadModel('away.iqm') return T.a.materialCount end)()", "2"},
    };
    check_rows(this, rows);
    // The vertices' green times the texture's half green; white where the texture did not read
    // (missing, or refused by the file guard).
    EXPECT_EQ(centre_green(this, "T.w"), 128);
    EXPECT_EQ(centre_green(this, "T.b"), 255);
    EXPECT_EQ(centre_green(this, "T.a"), 255);
    // Unloading the textured model has to lower the applet's GPU total. The check is only for
    // less, since the exact size of the meshes and texture does not matter here.
    const int64_t before = applet_gpu_used(a);
    EXPECT_EQ(in_frame("rl.UnloadModel(T.w)"), "");
    EXPECT_LT(applet_gpu_used(a), before);
}

TEST_F(AppletRlMore, M3dModelsBringTheirMaterialsPicturesAndActions) {
    Image half = GenImageColor(4, 4, Color{0, 128, 0, 255});
    ASSERT_TRUE(ExportImage(half, (t.data_root + "/half.png").c_str()));
    UnloadImage(half);
    const std::string png = test_read_file(t.data_root + "/half.png");
    // The length is given because the green colour begins with a zero byte; built from the pointer
    // alone, the string would end before its first character.
    const std::string green("\0\xFF\0\xFF", 4), white("\xFF\xFF\xFF\xFF", 4);
    ASSERT_TRUE(test_write_file(t.user + "/demo/cube.m3d", m3d_cube(green, "", false, 1.5f)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/worn.m3d", m3d_cube(white, png)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/packed.m3d", m3d_cube(white, png, true)));
    // Two kinds of damage: this file is cut in its plain form, the next one in its packed form,
    // where the data cannot be unpacked to the end. The third bad file is text instead of the
    // binary form. Each of them must end in the same plain load error.
    ASSERT_TRUE(test_write_file(t.user + "/demo/cut.m3d", m3d_cube(green).substr(0, 200)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/squeezed.m3d", m3d_cube(green, "", true).substr(0, 150)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/text.m3d", "3dmodel\r\ncube\r\n"));
    // The action has 59 frames, so 58, used below, is its last. T.m, T.w and T.p stay loaded for
    // the pixel checks that follow.
    const std::vector<row> rows = {
        {"(function() T.m = rl.LoadModel('cube.m3d') T.ma = rl.LoadModelAnimations('cube.m3d') "
         "return T.m.meshCount, T.m.materialCount, T.m.boneCount, #T.ma, T.ma[1].name, T.ma[1].frameCount "
         "end)()",
         "1|2|2|1|slide|59"},
        {"(function() T.w = rl.LoadModel('worn.m3d') T.p = rl.LoadModel('packed.m3d') "
         "return T.w.materialCount, T.p.materialCount end)()",
         "2|2"},
        {"rl.LoadModel('cut.m3d')", "!case:1: LoadModel failed: no model (see the client log)"},
        {"rl.LoadModel('squeezed.m3d')", "!case:1: LoadModel failed: no model (see the client log)"},
        {"rl.LoadModel('text.m3d')", "!case:1: LoadModel failed: no model (see the client log)"},
    };
    check_rows(this, rows);
    // The material's green; the stored picture's half green, plain or inflated; the cube slid out
    // of the centre near the end of its action.
    EXPECT_EQ(centre_green(this, "T.m"), 255);
    EXPECT_EQ(centre_green(this, "T.w"), 128);
    EXPECT_EQ(centre_green(this, "T.p"), 128);
    // Each step here is a frame of its own. The pose stays with the model from this frame to the
    // one centre_green draws, which sets no pose itself.
    EXPECT_EQ(in_frame("rl.UpdateModelAnimation(T.m, T.ma[1], 0)"), "");
    EXPECT_EQ(centre_green(this, "T.m"), 255);
    EXPECT_EQ(in_frame("rl.UpdateModelAnimation(T.m, T.ma[1], 58)"), "");
    EXPECT_EQ(centre_green(this, "T.m"), 0);
}

// A mixed set of calls, each a short row. Those that need a screen size run inside a canvas and
// leave their answer in T for the next row.
TEST_F(AppletRlMore, WindowLogCameraImagesWavesAndMaths) {
    ASSERT_TRUE(test_write_file(t.user + "/demo/tone.wav", wav(44100, 2, 0.5, 440)));
    // The origin lands at 100,50 because the screen is the 200 x 100 canvas. Converting the wave
    // from 44100 to 8000 Hz turns 22050 frames into 22050 * 8000 / 44100 = 4000. For the texture
    // update, a rectangle 4 wide starting at x 1 ends at 5, past the 4 pixel texture, and in the
    // second case the image is 5 wide for a rectangle of 4.
    const std::vector<row> rows = {
        {"rl.WindowShouldClose()", "false"},
        {"rl.TraceLog(rl.LOG_WARNING, 'at 50% and %s')", ""},
        {"rl.TraceLog(8, 'x')", "!case:1: bad argument #1 to 'TraceLog' (number out of range (0 to 7))"},
        {std::string("rl.GetWorldToScreen({0, 0, 0}, ") + k_cam3d + ")",
         "!case:1: this only works inside ui.canvas (the size of the screen is the canvas's)"},
        {in_canvas(std::string("local p = rl.GetWorldToScreen({0, 0, 0}, ") + k_cam3d +
                   ") T.p = string.format('%.0f,%.0f', p.x, p.y)"),
         ""},
        {"T.p", "100,50"},
        {in_canvas(std::string("local r = rl.GetScreenToWorldRay({100, 50}, ") + k_cam3d +
                   ") T.d = string.format('%.2f', r.direction.z)"),
         ""},
        {"T.d", "-1.00"},
        {"rl.LoadImageFromMemory('.png', '')",
         "!case:1: bad argument #2 to 'LoadImageFromMemory' (data is empty or too large)"},
        {"rl.LoadImageFromMemory('.png_and_more_xy', 'x')", "!case:1: bad argument #1 to 'LoadImageFromMemory' (string too long)"},
        {"(function() T.w = rl.LoadWave('tone.wav') return T.w.sampleRate, T.w.channels, T.w.frameCount end)()",
         "44100|2|22050"},
        {"rl.WaveFormat(T.w, 48000, 24, 1)", "!case:1: bad argument #3 to 'WaveFormat' (sample size must be 8, 16 or 32)"},
        {"(function() rl.WaveFormat(T.w, 8000, 16, 2) return T.w.frameCount, T.w.sampleRate end)()", "4000|8000"},
        {"(function() local a, g = rl.QuaternionToAxisAngle({x = 0, y = 0, z = 0, w = 1}) return a.x, a.y, a.z, g end)()",
         "1.0|0.0|0.0|0.0"},
        {"rl.CheckCollisionLines({0, 0}, {2, 0}, {0, 1}, {2, 1})", "false"},
        {"(function() local hit, p = rl.CheckCollisionLines({0, 0}, {2, 2}, {0, 2}, {2, 0}) return hit, p.x, p.y end)()",
         "true|1.0|1.0"},
        {"(function() local t, r, s = rl.MatrixDecompose(rl.MatrixTranslate(1, 2, 3)) return t.z, r.w, s.x end)()",
         "3.0|1.0|1.0"},
        {"(function() local a, b = rl.Vector3OrthoNormalize({2, 0, 0}, {1, 1, 0}) return a.x, b.y end)()", "1.0|1.0"},
        {std::string("(function() local c = ") + k_cam3d + " rl.UpdateCamera(c, rl.CAMERA_ORBITAL) return c.position.z end)()",
         "3.0"},
        {"(function() local tx = rl.LoadTextureFromImage(rl.GenImageColor(4, 4, rl.RED)) "
         "return select(2, pcall(rl.UpdateTextureRec, tx, {1, 0, 4, 1}, rl.GenImageColor(4, 1, rl.RED))), "
         "select(2, pcall(rl.UpdateTextureRec, tx, {0, 0, 4, 1}, rl.GenImageColor(5, 1, rl.RED))) end)()",
         "bad argument #2 to 'rl.UpdateTextureRec' (the rectangle must lie inside the texture)|bad argument #3 to "
         "'rl.UpdateTextureRec' (the image must be the rectangle's size, in the texture's uncompressed format)"},
    };
    check_rows(this, rows);
    // The text must reach the log unchanged. Were it used as a printf format, "% a" and "%s" would
    // be read as conversions with no arguments behind them.
    EXPECT_NE(std::string(applet_log(a)).find("warning: at 50% and %s\n"), std::string::npos) << applet_log(a);
}

TEST_F(AppletRlMore, ACameraMovesOnlyInTheWindowInUse) {
    // Orbital mode turns the camera with the frame time, but only while the applet has the
    // keyboard or the pointer; either way the table is written back by name.
    const std::string orbit = std::string("T.cam = T.cam or ") + k_cam3d +
                              " ui.canvas(0, 0, 200, 100, function() rl.UpdateCamera(T.cam, rl.CAMERA_ORBITAL) end)";
    // Builds a frame by hand so that focus can be chosen. The pointer is held at (600, 450),
    // outside the applet's 10 to 410 by 20 to 320, so focus is the only thing that differs between
    // the two runs.
    auto frame = [&](bool focused) {
        PollInputEvents();
        vin_raw raw;
        raw.now = 2000;
        raw.mouse[0] = 600, raw.mouse[1] = 450;  // outside the applet's window
        vin_frame_from(raw);
        BeginDrawing();
        vui_begin_frame();
        applet_frame_begin(a, Rectangle{10, 20, 400, 300}, focused, true);
        const std::string out = applet_eval(a, "(function() " + orbit + " end)()");
        applet_frame_end(a);
        vui_end_frame();
        EndDrawing();
        return out;
    };
    // The first of these frames creates T.cam; the later ones reuse it through "T.cam or", so a
    // movement in any of them would add up and show in the check that follows.
    for (int i = 0; i < 3; i++) ASSERT_EQ(frame(false), "");
    EXPECT_EQ(in_frame("T.cam.position.x, T.cam.position.z"), "0.0|3.0");
    for (int i = 0; i < 3; i++) ASSERT_EQ(frame(true), "");
    EXPECT_NE(in_frame("T.cam.position.x"), "0.0");
    // An orbit changes the direction but not the distance: x and z still lie on a circle of radius
    // 3 around the target, so the camera turned and did not drift.
    EXPECT_EQ(in_frame("string.format('%.3f', math.sqrt(T.cam.position.x ^ 2 + T.cam.position.z ^ 2))"), "3.000");
}

// ---- input: frames built from chosen pointer input ----

class AppletInput : public AppletDraw {
public:
    // One frame with the pointer at (x, y) and button 0 as given; the applet records what it reads.
    // With covered set, the applet's window is a layer and another window's layer lies over the
    // canvas's left part, x 60 to 120 (drawn after it, so above it from the next frame on).
    std::string frame(float x, float y, bool pressed, bool down, bool released, bool covered = false) {
        // Static, so the clock keeps rising by 16 ms a call across the tests that use this fixture
        // and never steps back between two of them.
        static double now = 1000;
        now += 0.016;
        PollInputEvents();
        vin_raw raw;
        raw.now = now;
        raw.mouse[0] = x, raw.mouse[1] = y;
        raw.pressed[0] = pressed, raw.down[0] = down, raw.released[0] = released;
        // Feeds the chosen pointer state in place of the real one that in_frame takes through
        // vin_begin_frame, so where the machine's pointer is does not matter.
        vin_frame_from(raw);
        BeginDrawing();
        ClearBackground(k_backdrop);
        vui_begin_frame();
        // The applet's layer has to be open around its whole frame. When there is no covering
        // window no layer is begun, and the -1 is never used because the end call is under the
        // same condition.
        const int own = covered ? vui_layer_begin(vui_layer_key(60, 1), 1) : -1;
        if (covered) vui_layer_rect(Rectangle{10, 20, 400, 300});
        applet_frame_begin(a, Rectangle{10, 20, 400, 300}, true, true);
        // The answer reads "pressed down released x". The canvas starts at screen x 10 + 50 = 60,
        // so a pointer at 100 reads 40 and one at 30 reads -30: positions are relative to the
        // canvas and are not clamped to it.
        const std::string out = applet_eval(
            a, "(function() local r = '' ui.canvas(50, 50, 100, 100, function() r = string.format('%s %s %s %.0f', "
               "tostring(rl.IsMouseButtonPressed(0)), tostring(rl.IsMouseButtonDown(0)), "
               "tostring(rl.IsMouseButtonReleased(0)), rl.GetMousePosition().x) end) return r end)()");
        applet_frame_end(a);
        if (covered) {
            vui_layer_end(own);
            const int other = vui_layer_begin(vui_layer_key(60, 2), 1);
            vui_layer_rect(Rectangle{40, 40, 80, 200});
            vui_layer_end(other);
        }
        vui_end_frame();
        EndDrawing();
        return out;
    }
};

// The calls form one continuous story, since each frame depends on the button state left by those
// before it. A press belongs to the canvas it began on until the release, wherever the pointer
// goes meanwhile.
TEST_F(AppletInput, PressesLatchToTheCanvasTheyBeganOn) {
    // The canvas lies at 60..160 x 70..170 on the screen.
    EXPECT_EQ(frame(100, 100, true, true, false), "true true false 40");
    EXPECT_EQ(frame(130, 120, false, true, false), "false true false 70");
    EXPECT_EQ(frame(600, 400, false, true, false), "false true false 540");   // dragged out of the window
    EXPECT_EQ(frame(600, 400, false, false, true), "false false true 540");   // released there
    EXPECT_EQ(frame(600, 400, false, false, false), "false false false 540");
    // A press outside dragged onto the canvas is held there but never pressed.
    EXPECT_EQ(frame(20, 30, true, true, false), "false false false -40");
    // The press began elsewhere, so this canvas reports the button as held, and next its release,
    // but never the press itself. An applet that acts on a press is thus not set off by a drag
    // passing in.
    EXPECT_EQ(frame(100, 100, false, true, false), "false true false 40");
    EXPECT_EQ(frame(100, 100, false, false, true), "false false true 40");
    EXPECT_EQ(frame(30, 100, false, false, false), "false false false -30");
    // Asking for a button, touch point or key that is not active gives a neutral answer, while a
    // button number above 31 is an error. Inside the canvas the screen width is the canvas's 200,
    // not the window's 640.
    const std::vector<row> rows = {
        {"rl.IsMouseButtonDown(32)", "!case:1: bad argument #1 to 'IsMouseButtonDown' (number out of range (0 to 31))"},
        {"rl.IsMouseButtonDown(5), rl.IsMouseButtonUp(5)", "false|true"},
        {"rl.GetTouchPointId(1), rl.GetTouchPointCount()", "-1|0"},
        {"rl.IsKeyDown(0), rl.IsKeyUp(65), rl.GetCharPressed()", "false|true|0"},
        {in_canvas("T.k = tostring(rl.IsKeyDown(0)) .. ' ' .. rl.GetScreenWidth() .. ' ' .. rl.GetMouseWheelMoveV().x"), ""},
        {"T.k", "false 200 0.0"},
    };
    for (const row &r : rows) EXPECT_EQ(in_frame(r.src), r.want) << r.src;
}

TEST_F(AppletInput, AClickOnAWindowCoveringTheCanvasDoesNotCount) {
    // This first frame has no button and only puts both layers in place, because the covering
    // layer counts as above the canvas from the frame after it is drawn.
    EXPECT_EQ(frame(100, 100, false, false, false, true), "false false false 40");
    // Screen x 100 is under the covering window, which spans 40 to 120, so neither the press nor
    // the hold is reported. The position still is.
    EXPECT_EQ(frame(100, 100, true, true, false, true), "false false false 40");
    EXPECT_EQ(frame(100, 100, false, false, true, true), "false false false 40");
    // Right of the covering window the canvas is its own.
    EXPECT_EQ(frame(140, 100, true, true, false, true), "true true false 80");
    EXPECT_EQ(frame(140, 100, false, false, true, true), "false false true 80");
}

TEST_F(AppletInput, AWidgetWithTheKeyboardKeepsKeysFromTheApplet) {
    // A focused widget owns the keyboard. The applet then sees a keyboard at rest: keys are up and
    // no character or key is waiting.
    vui_set_focus(42);
    EXPECT_EQ(in_frame(in_canvas("T.keys = tostring(rl.IsKeyUp(65)) .. ' ' .. rl.GetCharPressed() .. ' ' .. "
                                 "rl.GetKeyPressed()")),
              "");
    EXPECT_EQ(in_frame("T.keys"), "true 0 0");
    // Focus is shared state of the toolkit, so it is cleared again before the test ends.
    vui_set_focus(0);
}

// ---- sounds on a recording output ----

namespace {

// What test_target answers. Tests change these two during a run, so AppletSound::SetUp sets them
// back each time.
bool g_speaker_on = true;
const char *g_speaker = "Speakers";

// Stands in for the choice of alert speaker. With a speaker it fills in the device and full volume
// and returns true. Without one it returns false and writes the reason to buf if there is room,
// leaving out and volume untouched; that reason is what the applet's log must show in the last
// test.
bool test_target(client_state *, sound_device *out, float *volume, char *buf, size_t size) {
    if (!g_speaker_on) {
        if (buf && size) std::snprintf(buf, size, "%s", "Alert sound is off: no speaker is chosen in Settings > Alerts.");
        return false;
    }
    *out = sound_device{};
    std::snprintf(out->name, sizeof out->name, "%s", g_speaker);
    *volume = 1;
    return true;
}

}  // namespace

// Runs the drawing fixture with a manual sound backend: nothing is heard, and mixed samples come
// out only when a test pulls them. A test can therefore compare sound exactly, and decides itself
// how far playback moves on.
class AppletSound : public AppletDraw {
public:
    void SetUp() override {
        AppletDraw::SetUp();
        // The device names must match those test_target gives, or the chosen speaker would not be
        // among the outputs. Headphones is there for the test that changes speaker.
        sound_device outs[2]{};
        std::snprintf(outs[0].name, sizeof outs[0].name, "Speakers");
        std::snprintf(outs[1].name, sizeof outs[1].name, "Headphones");
        sound_manual_reset(outs, 2);
        sound_out_options opt;
        opt.backend = sound_backend_manual();
        ASSERT_TRUE(sound_out_init(&opt));
        g_speaker_on = true;
        g_speaker = "Speakers";
        applet_sound_set_target(test_target);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the target function goes first, then the output, and the applet
        // host last with the base class.
        applet_sound_set_target(nullptr);
        sound_out_shutdown();
        AppletDraw::TearDown();
    }
    // Samples from the output once it opened (empty when it never does).
    std::vector<float> pull(int frames) {
        // An empty vector is the sign of failure, both when the output does not open in time and
        // when a pull fails part way, so callers check the size before using samples.
        std::vector<float> out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
        while (!sound_manual_is_open() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!sound_manual_is_open()) return out;
        out.assign(size_t(frames), 0.0f);
        // Pulls at most 512 frames at a time with a shorter last block: 4800 frames are nine
        // blocks of 512 and one of 192.
        for (int at = 0; at < frames; at += 512)
            if (!sound_manual_pull(out.data() + at, std::min(512, frames - at))) return {};
        return out;
    }
    // A sound just played, from its first frame: the sound worker takes a new voice in between two
    // mixed blocks, so the blocks mixed before it did (on a busy machine, several) are silent and
    // are skipped.
    std::vector<float> pull_from_start(int frames) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
        std::vector<float> out;
        while (std::chrono::steady_clock::now() < until) {
            out = pull(512);
            if (out.size() != 512) return {};
            // The whole block is searched because a sound may well begin on a zero sample, as a
            // sine does. The block is kept from its first frame, so the result starts where the
            // voice started.
            if (std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; })) break;
            out.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Empty here means that nothing but silence came before the deadline. A request for 512
        // frames or fewer gets the whole block of 512 back.
        if (out.empty() || frames <= 512) return out;
        // The first block is already in hand, so only the remainder is pulled: for 9600 frames
        // that is 9088 more, following on directly.
        const std::vector<float> rest = pull(frames - 512);
        if (rest.empty()) return {};
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
};

TEST_F(AppletSound, SfxDescribesNotesAndPresets) {
    std::string notes32 = "{";
    // The table is left open after 32 notes, the most allowed, so that one row can close it as it
    // is and another can add a 33rd note.
    for (int i = 0; i < 32; i++) notes32 += "{hz = 440},";
    // An empty note lasts 0.2 s, which at 48000 Hz is the 9600 frames in the last row. The pitch
    // limit applies after the options: 15000 Hz is valid alone, but with pitch = 2 it becomes
    // 30000 and is refused.
    const std::vector<row> rows = {
        {"#sfx.presets(), sfx.presets()[1], sfx.presets()[13]", "13|bell|wind"},
        {"sfx.length({})", "0.2"},
        {"sfx.length({freq = 3})",
         "!case:1: sfx: note 1 has no field 'freq' (wave, hz, to, start, length, attack, decay, sustain, release, level, "
         "duty, cutoff, cutoff_to, vibrato, vibrato_cents, seed)"},
        {"sfx.length(" + notes32 + "})", "0.2"},
        {"sfx.length(" + notes32 + "{hz = 1}})", "!case:1: sfx: at most 32 notes in a sound"},
        {"sfx.length({hz = 15000}, {pitch = 2})",
         "!case:1: sfx: with those options, note 1 needs a pitch from 1 to 20000 Hz"},
        {"sfx.length({length = 61})", "!case:1: sfx: note 1 needs a length from 1 ms to 60 s"},
        {"sfx.length('nothing')",
         "!case:1: sfx: no sound named 'nothing' (bell, chime, explosion, thud, shot, whistle, click, blip, coin, laser, "
         "rise, fall, wind)"},
        {"sfx.length({wave = 'organ'})", "!case:1: sfx: note 1: wave is sine, square, triangle, saw or noise"},
        {"sfx.length({hz = 'a'})", "!case:1: sfx: hz must be a number"},
        {"sfx.length({length = 1}, {length = 0})", "!case:1: sfx: pitch and length are factors above 0, level 0 or more"},
        {"tostring(sfx.sound({})), sfx.sound({}).frameCount", "Sound|9600"},
    };
    check_rows(this, rows);
}

TEST_F(AppletSound, NotesPlayAtTheirPitchOnTheAlertSpeaker) {
    EXPECT_EQ(in_frame("(function() T.s = sfx.play({hz = 440, length = 0.2, sustain = 1}) return rl.IsSoundPlaying(T.s) end)()"),
              "true");
    const std::vector<float> got = pull_from_start(9600);
    ASSERT_EQ(got.size(), 9600u);
    // Rising zero crossings over the steady middle of the note.
    int crossings = 0, first = -1, last = -1;
    // Leaves out 1200 frames, 25 ms, at each end, where the note fades in and out. The 7200
    // between are 0.15 s, in which a 440 Hz tone rises through zero about 66 times.
    for (int i = 1200; i < 8400; i++)
        if (got[size_t(i) - 1] < 0 && got[size_t(i)] >= 0) {
            if (first < 0) first = i;
            last = i;
            crossings++;
        }
    ASSERT_GT(crossings, 10);
    // A run of n crossings spans n - 1 periods, so their number over the frames between first and
    // last gives the pitch. The check above keeps that distance from being zero.
    const double hz = double(crossings - 1) * 48000.0 / double(last - first);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.02);
}

TEST_F(AppletSound, VibratoWithoutItsDepthGetsTwentyCents) {
    // The same note played three ways; the samples of the default depth are those of 20 cents.
    std::vector<std::vector<float>> heard;
    for (const char *note : {"{vibrato = 5, length = 0.1}", "{vibrato = 5, vibrato_cents = 20, length = 0.1}",
                             "{vibrato = 5, vibrato_cents = 60, length = 0.1}"}) {
        ASSERT_EQ(in_frame(std::string("(function() T.s = sfx.play(") + note + ") end)()"), "");
        heard.push_back(pull_from_start(4800));
        // Must stop the test: two empty recordings would compare equal below and prove nothing.
        ASSERT_EQ(heard.back().size(), 4800u);
        ASSERT_EQ(in_frame("rl.UnloadSound(T.s)"), "");
        // Runs the output on for another 0.1 s, so that no tail of this note is mixed into the
        // recording of the next.
        pull(4800);  // the rest of the voice, if any
    }
    EXPECT_EQ(heard[0], heard[1]);
    // A depth of 60 must sound different; otherwise the equality above would also hold if the
    // depth were ignored.
    EXPECT_NE(heard[1], heard[2]);
}

TEST_F(AppletSound, SoundsAndMusicFollowTheirRules) {
    ASSERT_TRUE(test_write_file(t.user + "/demo/stereo.wav", wav(44100, 2, 1.0, 440)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/long.wav", wav(8000, 1, 61.0, 440)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/threes.qoa", qoa_threes(8000, 100)));
    ASSERT_TRUE(test_write_file(t.user + "/demo/quiet.mp3", mp3_silence(40)));
    // Sounds are converted to the output's 48000 Hz when loaded, so one second at 44100 counts
    // 48000 frames and the 100 QOA frames at 8000 become 600, while LoadWave keeps the file's own
    // rate. Of five sounds played together four are playing, the most an applet has at once. T.m
    // is left paused for the steps below. The MP3 count may be one frame of 1152 short.
    const std::vector<row> rows = {
        {"(function() T.s = rl.LoadSound('stereo.wav') return T.s.frameCount end)()", "48000"},
        {"rl.LoadSound('long.wav')", "!case:1: long.wav: longer than 60 seconds"},
        {"rl.SetSoundVolume(T.s, 1.5)", "!case:1: bad argument #2 to 'SetSoundVolume' (from 0.000000 to 1.000000)"},
        {"rl.SetSoundPan(T.s, -1)", "!case:1: bad argument #2 to 'SetSoundPan' (from 0.000000 to 1.000000)"},
        {"rl.SetSoundPan(T.s, 0.5)", ""},
        {"rl.SetSoundPitch(T.s, 0.05)", "!case:1: bad argument #2 to 'SetSoundPitch' (from 0.100000 to 8.000000)"},
        {"(function() T.m = rl.LoadMusicStream('stereo.wav') return T.m.looping, rl.GetMusicTimeLength(T.m) end)()",
         "true|1.0"},
        {"T.s.looping", "!case:1: Sound has no field 'looping'"},
        {"rl.SeekMusicStream(T.m, 2)", "!case:1: bad argument #2 to 'SeekMusicStream' (from 0.000000 to 1.000000)"},
        {"(function() local s = {} for i = 1, 5 do s[i] = rl.LoadSound('stereo.wav') rl.PlaySound(s[i]) end "
         "local n = 0 for i = 1, 5 do if rl.IsSoundPlaying(s[i]) then n = n + 1 end end "
         "for i = 1, 5 do rl.UnloadSound(s[i]) end return n end)()",
         "4"},
        {"(function() rl.PlayMusicStream(T.m) rl.PauseMusicStream(T.m) return rl.IsMusicStreamPlaying(T.m) end)()",
         "false"},
        {"rl.IsSoundValid(T.s), rl.IsMusicValid(T.s), rl.IsAudioDeviceReady()", "true|false|true"},
        {"(function() local w = rl.LoadWave('threes.qoa') return w.frameCount, w.sampleRate, w.channels, "
         "rl.LoadSound('threes.qoa').frameCount end)()",
         "100|8000|1|600"},
        {"(function() local w = rl.LoadWave('quiet.mp3') return w.sampleRate, w.channels, "
         "w.frameCount >= 39 * 1152 and w.frameCount <= 40 * 1152 end)()",
         "44100|1|true"},
        {"rl.LoadWaveFromMemory('.qoa', 'qoaf')", "!case:1: LoadWaveFromMemory: not a QOA file"},
    };
    check_rows(this, rows);
    // Paused music keeps its place and goes on from it.
    ASSERT_FALSE(pull(4800).empty());
    const std::string paused_at = in_frame("string.format('%.3f', rl.GetMusicTimePlayed(T.m))");
    // Another 0.1 s of output passes while the music is paused; a position that still moved would
    // show as a different text below.
    ASSERT_FALSE(pull(4800).empty());
    EXPECT_EQ(in_frame("string.format('%.3f', rl.GetMusicTimePlayed(T.m))"), paused_at);
    EXPECT_EQ(in_frame("(function() rl.ResumeMusicStream(T.m) return rl.IsMusicStreamPlaying(T.m) end)()"), "true");
    // The sound worker takes the resume between two mixed blocks: on a busy machine the blocks
    // pulled before it did are silent.
    ASSERT_FALSE(pull_from_start(4800).empty());
    EXPECT_GT(std::stod(in_frame("rl.GetMusicTimePlayed(T.m)")), std::stod(paused_at));
    // Another alert speaker: every applet voice stops.
    rl_sound_frame();
    // One rl_sound_frame call runs with the old name and one with the new, so the change of
    // speaker falls between two steps as it would in use.
    g_speaker = "Headphones";
    rl_sound_frame();
    EXPECT_EQ(in_frame("rl.IsMusicStreamPlaying(T.m)"), "false");
}

// Compares the applet's playback sample by sample with the same file decoded here, over its full
// length, past the loop and after a seek.
TEST_F(AppletSound, OggMusicIsDecodedWholeWhenLoadedAndPlaysItsSamplesToTheEndAndAgain) {
    const std::string ogg = ogg_tone(44100, 2, 20.0, 440);
    ASSERT_FALSE(ogg.empty());
    ASSERT_TRUE(test_write_file(t.user + "/demo/tune.ogg", ogg));
    // What the file's twenty seconds are at the output's rate, one channel.
    Wave whole =
        LoadWaveFromMemory(".ogg", reinterpret_cast<const unsigned char *>(ogg.data()), int(ogg.size()));
    ASSERT_TRUE(IsWaveValid(whole));
    EXPECT_EQ(whole.frameCount, 20u * 44100u);
    // Brings the reference to what the output carries: 48000 Hz, 32-bit float, one channel. 20 s
    // then make 960000 frames. The data pointer is taken only afterwards, because the conversion
    // replaces the buffer.
    WaveFormat(&whole, 48000, 32, 1);
    ASSERT_EQ(whole.frameCount, 20u * 48000u);
    const auto *want = static_cast<const float *>(whole.data);
    const int frames = int(whole.frameCount);
    // Whole when loaded: it plays to its end with no frame step between, then from the start.
    EXPECT_EQ(in_frame("(function() T.o = rl.LoadMusicStream('tune.ogg') rl.PlayMusicStream(T.o) "
                       "return T.o.frameCount, T.o.looping, "
                       "string.format('%.1f', rl.GetMusicTimeLength(T.o)) end)()"),
              std::to_string(frames) + "|true|20.0");
    // The full length and 0.1 s more are pulled in one go, with no applet frame in between that
    // could decode further, so the samples must all have been there since loading.
    std::vector<float> got = pull(frames + 4800);
    ASSERT_EQ(got.size(), size_t(frames) + 4800);
    // ASSERT stops at the first wrong sample; EXPECT could print up to 960000 failures.
    for (int i = 0; i < frames; i++) ASSERT_FLOAT_EQ(got[size_t(i)], want[i]) << "frame " << i;
    for (int i = 0; i < 4800; i++)
        ASSERT_FLOAT_EQ(got[size_t(frames + i)], want[i]) << "frame " << i << " again";
    // Sought to 15 s: it goes on from there.
    EXPECT_EQ(in_frame("rl.SeekMusicStream(T.o, 15)"), "");
    got = pull(48000);
    ASSERT_EQ(got.size(), size_t(48000));
    // 15 s at 48000 Hz is frame 720000. The second compared from there ends at 768000, well inside
    // the 960000 frames of the reference.
    for (int i = 0; i < 48000; i++)
        ASSERT_FLOAT_EQ(got[size_t(i)], want[720000 + i]) << "frame " << 720000 + i;
    // want points into this wave, so it may be freed only after the last comparison.
    UnloadWave(whole);
    EXPECT_EQ(in_frame("(function() rl.UnloadMusicStream(T.o) return rl.IsMusicValid(T.o) end)()"), "false");
}

TEST_F(AppletSound, WithoutASpeakerNothingPlaysAndTheLogSaysSoOnce) {
    // Set after SetUp, which turns the speaker on, so the applet starts normally and meets the
    // missing speaker when it first plays.
    g_speaker_on = false;
    // Two attempts to play, one by sfx.play and one by rl.PlaySound, so that a line written for
    // each attempt would appear twice.
    EXPECT_EQ(in_frame("(function() local s = sfx.play({}) rl.PlaySound(s) return rl.IsSoundPlaying(s), "
                       "rl.IsAudioDeviceReady() end)()"),
              "false|false");
    const std::string log = applet_log(a);
    const std::string line = "no sound: Alert sound is off: no speaker is chosen in Settings > Alerts.";
    const size_t at = log.find(line);
    // Must stop the test when the line is absent: npos + 1 wraps round to 0, and the second search
    // would start from the beginning and pass.
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

}  // namespace applet_rl_models_test
