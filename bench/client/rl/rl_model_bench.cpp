// Applet models and sounds in the drawing layer: reading a skinned glTF model of 10,082 triangles
// (a 71 x 71 grid, two bones, one animation), drawing it posed and through a shader in a 3-D
// camera in a window under Xvfb (target 8 ms a frame; median and slowest as counters), and
// decoding a minute of MP3 into the output's samples (48000 Hz, one channel of floats; target
// 150 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_wave.h"
#include "tests/support/rl_window.h"

namespace {

constexpr int k_grid = 71;

void put_u32(std::string *s, uint32_t v) { s->append(reinterpret_cast<const char *>(&v), 4); }
void put_f(std::string *s, float v) { s->append(reinterpret_cast<const char *>(&v), 4); }

std::string view(size_t at, size_t len) {
    return "{\"buffer\": 0, \"byteOffset\": " + std::to_string(at) + ", \"byteLength\": " + std::to_string(len) + "}";
}

// The grid as a .glb: the left half bound to bone 0, the right half to bone 1, which the
// animation turns a quarter round in a second.
std::string grid_glb() {
    const int side = k_grid + 1, verts = side * side;
    std::string bin;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) put_f(&bin, float(x) / k_grid - 0.5f), put_f(&bin, float(y) / k_grid - 0.5f), put_f(&bin, 0);
    const size_t joints_at = bin.size();
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) bin += char(x < side / 2 ? 0 : 1), bin.append(3, '\0');
    const size_t weights_at = bin.size();
    for (int i = 0; i < verts; i++) put_f(&bin, 1), put_f(&bin, 0), put_f(&bin, 0), put_f(&bin, 0);
    const size_t index_at = bin.size();
    for (int y = 0; y < k_grid; y++)
        for (int x = 0; x < k_grid; x++) {
            const uint16_t a = uint16_t(y * side + x), b = uint16_t(a + 1), c = uint16_t(a + side), d = uint16_t(c + 1);
            for (uint16_t i : {a, b, d, a, d, c}) bin.append(reinterpret_cast<const char *>(&i), 2);
        }
    const int indices = k_grid * k_grid * 6;
    while (bin.size() % 4) bin += '\0';
    const size_t ibm_at = bin.size();
    for (int b = 0; b < 2; b++)
        for (int k = 0; k < 16; k++) put_f(&bin, k % 5 == 0 ? 1.0f : 0.0f);
    const size_t times_at = bin.size();
    put_f(&bin, 0), put_f(&bin, 1);
    const size_t turns_at = bin.size();
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.7071068f, 0.7071068f}) put_f(&bin, f);
    std::string json =
        "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0, 1]}], \"nodes\": [{\"mesh\": 0, "
        "\"skin\": 0}, {\"name\": \"root\", \"children\": [2]}, {\"name\": \"arm\"}], \"skins\": [{\"joints\": [1, 2], "
        "\"inverseBindMatrices\": 4}], \"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0, \"JOINTS_0\": 1, "
        "\"WEIGHTS_0\": 2}, \"indices\": 3, \"material\": 0}]}], \"materials\": [{\"pbrMetallicRoughness\": "
        "{\"baseColorFactor\": [0.2, 0.6, 0.9, 1]}}], \"animations\": [{\"name\": \"turn\", \"channels\": [{\"sampler\": 0, "
        "\"target\": {\"node\": 2, \"path\": \"rotation\"}}], \"samplers\": [{\"input\": 5, \"output\": 6}]}], "
        "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": " + std::to_string(verts) +
        ", \"type\": \"VEC3\"}, {\"bufferView\": 1, \"componentType\": 5121, \"count\": " + std::to_string(verts) +
        ", \"type\": \"VEC4\"}, {\"bufferView\": 2, \"componentType\": 5126, \"count\": " + std::to_string(verts) +
        ", \"type\": \"VEC4\"}, {\"bufferView\": 3, \"componentType\": 5123, \"count\": " + std::to_string(indices) +
        ", \"type\": \"SCALAR\"}, {\"bufferView\": 4, \"componentType\": 5126, \"count\": 2, \"type\": \"MAT4\"}, "
        "{\"bufferView\": 5, \"componentType\": 5126, \"count\": 2, \"type\": \"SCALAR\"}, {\"bufferView\": 6, "
        "\"componentType\": 5126, \"count\": 2, \"type\": \"VEC4\"}], \"bufferViews\": [" +
        view(0, size_t(verts) * 12) + ", " + view(joints_at, size_t(verts) * 4) + ", " + view(weights_at, size_t(verts) * 16) +
        ", " + view(index_at, size_t(indices) * 2) + ", " + view(ibm_at, 128) + ", " + view(times_at, 8) + ", " +
        view(turns_at, 32) + "], \"buffers\": [{\"byteLength\": " + std::to_string(bin.size()) + "}]}";
    while (json.size() % 4) json += ' ';
    std::string out = "glTF";
    put_u32(&out, 2);
    put_u32(&out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put_u32(&out, uint32_t(json.size()));
    put_u32(&out, 0x4E4F534Au);
    out += json;
    put_u32(&out, uint32_t(bin.size()));
    put_u32(&out, 0x004E4942u);
    out += bin;
    return out;
}

const std::string &grid() {
    static const std::string g = grid_glb();
    return g;
}

RlWindow *window(int w, int h) {
    static std::unique_ptr<RlWindow> win;
    if (!win) {
        win = std::make_unique<RlWindow>();
        if (!win->open(w, h)) {
            std::fprintf(stderr, "no window under Xvfb\n");
            std::abort();
        }
    }
    return win.get();
}

void BM_LoadGltf10kTriangles(benchmark::State &state) {
    const std::string &g = grid();
    for (auto _ : state) {
        Model m = rl_gltf_read("grid.glb", reinterpret_cast<const unsigned char *>(g.data()), int(g.size()));
        if (!m.meshes || m.meshes[0].triangleCount != k_grid * k_grid * 2) state.SkipWithError("the grid did not read");
        UnloadModel(m);
    }
}
BENCHMARK(BM_LoadGltf10kTriangles)->Unit(benchmark::kMillisecond);

void BM_FrameSkinnedModelWithShader(benchmark::State &state) {
    window(640, 480);
    const std::string &g = grid();
    const auto *bytes = reinterpret_cast<const unsigned char *>(g.data());
    Model m = rl_gltf_read("grid.glb", bytes, int(g.size()));
    int count = 0;
    ModelAnimation *anims = rl_gltf_read_animations("grid.glb", bytes, int(g.size()), &count);
    Shader sh = LoadShaderFromMemory(nullptr, "void main() { gl_FragColor = gl_Color * vec4(1.0, 0.8, 0.8, 1.0); }");
    if (!m.meshes || count != 1 || !IsShaderValid(sh)) {
        state.SkipWithError("the grid, its animation or the shader did not load");
        return;
    }
    const Camera3D cam{{0, 0, 2}, {0, 0, 0}, {0, 1, 0}, 45, CAMERA_PERSPECTIVE};
    std::vector<double> ms;
    int frame = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        BeginDrawing();
        ClearBackground(BLACK);
        UpdateModelAnimation(m, anims[0], float(frame++ % anims[0].frameCount));
        BeginMode3D(cam);
        BeginShaderMode(sh);
        DrawModel(m, {0, 0, 0}, 1, WHITE);
        EndShaderMode();
        EndMode3D();
        EndDrawing();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    UnloadShader(sh);
    UnloadModelAnimations(anims, count);
    UnloadModel(m);
}
BENCHMARK(BM_FrameSkinnedModelWithShader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A minute of MPEG-1 layer III at 128 kbit/s, 44100 Hz, mono (silent frames: what the decoder
// does per frame is the same work of unpacking and synthesis).
void BM_DecodeMinuteOfMp3(benchmark::State &state) {
    const int frames = 60 * 44100 / 1152 + 1;
    std::string mp3;
    for (int i = 0; i < frames; i++) {
        mp3 += std::string("\xFF\xFB\x90\xC0", 4);
        mp3.append(413, '\0');
    }
    for (auto _ : state) {
        Wave w = LoadWaveFromMemory(".mp3", reinterpret_cast<const unsigned char *>(mp3.data()), int(mp3.size()));
        WaveFormat(&w, 48000, 32, 1);
        if (w.frameCount < 59 * 48000) state.SkipWithError("the minute did not decode");
        UnloadWave(w);
    }
}
BENCHMARK(BM_DecodeMinuteOfMp3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
