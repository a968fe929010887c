// The rl handle kinds in an applet's state, without a window: what a new object must pass to
// become a handle, what each kind counts against the budget, the members a script reads, and a
// model's textures counted and listed once however many maps use them.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <string>

#include "client/applets/rl/rl_kinds.h"
#include "client/rl/rl_wave.h"
#include "tests/client/applets/applet_fixture.h"

namespace rl_kinds_test {

namespace {

// error stays empty when ok is true; otherwise it holds the Lua error message.
struct pushed {
    bool ok;
    std::string error;
};

// Runs fn protected in the applet's state (fn leaves its handle on the stack); the handle is
// kept in the global table under name when it worked.
template <typename F> pushed in_state(applet_rec *a, const char *name, F fn) {
    lua_State *L = applet_state(a);
    // A lua_CFunction can't carry captures, so the inner lambda reaches fn through this static.
    // Each lambda type gets its own copy, and fn outlives the protected call that uses it.
    static F *s_fn;
    s_fn = &fn;
    lua_pushcfunction(L, [](lua_State *S) -> int {
        (*s_fn)(S);
        // Returns the top of the stack, which is the handle fn pushed.
        return 1;
    });
    pushed r{lua_pcall(L, 0, 1, 0) == LUA_OK, ""};
    // Copied into the string before the pop below, after which Lua may free the message.
    if (!r.ok) r.error = lua_tostring(L, -1);
    if (r.ok) {
        lua_pushglobaltable(L);
        lua_pushstring(L, name);
        lua_pushvalue(L, -3);
        // The stack is result, globals, name, copy of the result. A raw set goes past any
        // metamethod on the global table.
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    // Takes off the handle or the error message, so the stack ends as it began either way.
    lua_pop(L, 1);
    return r;
}

Mesh mesh_of(int vertices) {
    Mesh m{};
    m.vertexCount = vertices;
    m.triangleCount = vertices / 3;
    // Three floats a vertex, all zero. The array comes from calloc because raylib frees a mesh's
    // arrays itself when it unloads the mesh.
    m.vertices = static_cast<float *>(std::calloc(size_t(vertices) * 3, sizeof(float)));
    UploadMesh(&m, false);
    return m;
}

}  // namespace

class RlKinds : public ::testing::Test {
protected:
    AppletTree t;
    applet_rec *a = nullptr;
    void SetUp() override {
        AppletTree::put(t.shipped, "demo", std::string(kEvalMain));
        host_over(t);
        a = applet_find("demo");
        ASSERT_TRUE(a && applet_start(a));
    }
    void TearDown() override { applet_host_shutdown(); }
};

TEST_F(RlKinds, AnImageKeepsToItsSizeLimitsAndCountsItsPixels) {
    // 8192 * 2048 is 16777216 pixels, exactly the most allowed, with the width at its limit too.
    EXPECT_TRUE(in_state(a, "img", [](lua_State *L) { rl_pushImage(L, GenImageColor(8192, 2048, RED), "GenImageColor"); }).ok);
    EXPECT_EQ(applet_gpu_used(a), 8192LL * 2048 * 4);
    // Format 7 is raylib's 8-bit RGBA, hence the 4 bytes a pixel above. getmetatable yields the
    // string 'locked', so a script can't get at the real metatable.
    EXPECT_EQ(applet_eval(a, "img.width, img.height, img.format, img.mipmaps, tostring(img), getmetatable(img)"),
              "8192|2048|7|1|Image|locked");
    const struct {
        // The first two break one side's limit with just 90000 pixels. The third keeps both sides
        // within 8192 but has 16785408 pixels, one row too many.
        int w, h;
    } too_large[] = {{9000, 10}, {10, 9000}, {8192, 2049}};
    for (const auto &s : too_large) {
        // Static, so the lambda below can read them without a capture.
        static int w, h;
        w = s.w, h = s.h;
        // The name passed last is just what the error message starts with: the image comes from
        // GenImageColor, yet the message says LoadImage.
        const pushed p = in_state(a, "no", [](lua_State *L) { rl_pushImage(L, GenImageColor(w, h, RED), "LoadImage"); });
        EXPECT_EQ(p.error, "LoadImage failed: image too large (8192 each side, 16 million pixels) (see the client log)")
            << s.w << " x " << s.h;
    }
    EXPECT_EQ(in_state(a, "no", [](lua_State *L) { rl_pushImage(L, Image{}, "ImageCopy"); }).error,
              "ImageCopy failed: no image (see the client log)");
    EXPECT_EQ(applet_gpu_used(a), 8192LL * 2048 * 4) << "the refused images count nothing";
}

TEST_F(RlKinds, WavesMeshesAndMaterialsCountAndReadAsTheirKinds) {
    ASSERT_TRUE(in_state(a, "w", [](lua_State *L) {
                    // 48000 frames of two 16-bit channels: 48000 * 2 * 2 = 192000 bytes, the
                    // figure checked below.
                    Wave w{48000, 44100, 16, 2, std::calloc(48000 * 2, 2)};
                    rl_pushWave(L, w, "WaveCopy");
                }).ok);
    EXPECT_EQ(applet_gpu_used(a), 192000);
    EXPECT_EQ(applet_eval(a, "w.frameCount, w.sampleRate, w.sampleSize, w.channels"), "48000|44100|16|2");
    EXPECT_EQ(in_state(a, "no", [](lua_State *L) { rl_pushWave(L, Wave{}, "WaveCopy"); }).error,
              "WaveCopy failed: no wave (see the client log)");
    ASSERT_TRUE(in_state(a, "m", [](lua_State *L) { rl_pushMesh(L, mesh_of(30), "GenMeshCube"); }).ok);
    // A mesh counts 64 bytes a vertex, here 1920, on top of the wave, which is still held by the
    // global w.
    EXPECT_EQ(applet_gpu_used(a), 192000 + 30 * 64);
    // An unknown member raises an error instead of reading as nil, so the two good values before
    // it are lost as well.
    EXPECT_EQ(applet_eval(a, "m.vertexCount, m.triangleCount, m.nothing"), "!case:1: Mesh has no field 'nothing'");
    EXPECT_EQ(applet_eval(a, "m.vertexCount, m.triangleCount"), "30|10");
    EXPECT_EQ(in_state(a, "no", [](lua_State *L) { rl_pushMesh(L, Mesh{}, "GenMeshPoly"); }).error,
              "GenMeshPoly failed: no mesh (parameters out of range) (see the client log)");
    ASSERT_TRUE(in_state(a, "mat", [](lua_State *L) { rl_pushMaterial(L, LoadMaterialDefault(), "LoadMaterialDefault"); }).ok);
    EXPECT_EQ(applet_eval(a, "tostring(mat), tostring(w), tostring(m)"), "Material|Wave|Mesh");
}

TEST_F(RlKinds, AModelListsEachTextureOnceAndAnInsaneOneIsRefused) {
    // One mesh of 10 vertices; its one material uses a 4 x 4 texture on three maps.
    ASSERT_TRUE(in_state(a, "model", [](lua_State *L) {
                    Model m{};
                    m.transform.m0 = m.transform.m5 = m.transform.m10 = m.transform.m15 = 1;
                    // m12 is the x translation of a raylib matrix. A value other than 0 or 1 shows
                    // that the script reads this very field.
                    m.transform.m12 = 7;
                    m.meshCount = 1;
                    m.meshes = static_cast<Mesh *>(std::calloc(1, sizeof(Mesh)));
                    m.meshes[0] = mesh_of(10);
                    m.materialCount = 1;
                    m.materials = static_cast<Material *>(std::calloc(1, sizeof(Material)));
                    m.materials[0] = LoadMaterialDefault();
                    // The three maps share texture id 77, so its 4 * 4 * 4 = 64 bytes must count
                    // once: 640 for the mesh plus 64 is 704, not 832.
                    for (int k : {MATERIAL_MAP_ALBEDO, MATERIAL_MAP_NORMAL, MATERIAL_MAP_EMISSION})
                        m.materials[0].maps[k].texture = Texture2D{77, 4, 4, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
                    // Zeroed, so mesh 0 uses material 0.
                    m.meshMaterial = static_cast<int *>(std::calloc(1, sizeof(int)));
                    rl_pushModel(L, m, "LoadModelFromMesh");
                }).ok);
    EXPECT_EQ(applet_gpu_used(a), 10 * 64 + 4 * 4 * 4);
    EXPECT_EQ(applet_eval(a, "model.meshCount, model.materialCount, model.boneCount, model.transform.m12"), "1|1|0|7.0");
    EXPECT_NE(applet_eval(a, "model.transform") , applet_eval(a, "model.transform")) << "a new table each time";
    // 70000 meshes is more than a model may hold: refused and freed.
    EXPECT_EQ(in_state(a, "no", [](lua_State *L) {
                  Model m{};
                  m.meshCount = 70000;
                  m.meshes = static_cast<Mesh *>(std::calloc(70000, sizeof(Mesh)));
                  // Each mesh owns its own vertex array, so a refusal has 70000 of them to free
                  // besides the mesh array.
                  for (int i = 0; i < 70000; i++) m.meshes[i] = mesh_of(3);
                  m.materialCount = 1;
                  m.materials = static_cast<Material *>(std::calloc(1, sizeof(Material)));
                  m.materials[0] = LoadMaterialDefault();
                  // One entry a mesh, all pointing at material 0, which leaves the mesh count as
                  // the unusual part of this model.
                  m.meshMaterial = static_cast<int *>(std::calloc(70000, sizeof(int)));
                  rl_pushModel(L, m, "LoadModel");
              }).error,
              "LoadModel failed: no model (see the client log)");
    // Still the first model's 704 bytes: the refused one leaves nothing in the budget.
    EXPECT_EQ(applet_gpu_used(a), 10 * 64 + 4 * 4 * 4);
}

}  // namespace rl_kinds_test
