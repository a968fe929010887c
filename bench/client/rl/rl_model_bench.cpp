// Applet models and sounds in the drawing layer: reading a skinned glTF model of 10,082 triangles
// (a 71 x 71 grid, two bones, one animation), drawing it posed and through a shader in a 3-D
// camera in a window under Xvfb (target 8 ms a frame; median and slowest as counters), decoding
// a minute of MP3 and of Ogg Vorbis into the output's samples (48000 Hz, one channel of floats;
// target 150 ms; what a Sound and a piece of music are), and reading a small Model 3D file.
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
#include "tests/client/applets/model_files.h"
#include "tests/support/ogg_tone.h"
#include "tests/support/rl_window.h"

namespace {

using model_files::k_grid;

const std::string &grid() {
    static const std::string g = model_files::grid_glb();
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

// A minute of a stereo 44100 Hz Ogg Vorbis tone (made once with libvorbisenc).
const std::string &minute_of_ogg() {
    static const std::string ogg = ogg_tone(44100, 2, 60.0, 440);
    return ogg;
}

// The whole minute into the output's samples at once (what a Sound or music is; target 150 ms).
void BM_DecodeMinuteOfOgg(benchmark::State &state) {
    const std::string &ogg = minute_of_ogg();
    for (auto _ : state) {
        Wave w =
            LoadWaveFromMemory(".ogg", reinterpret_cast<const unsigned char *>(ogg.data()), int(ogg.size()));
        WaveFormat(&w, 48000, 32, 1);
        if (w.frameCount < 59 * 48000) state.SkipWithError("the minute did not decode");
        UnloadWave(w);
    }
}
BENCHMARK(BM_DecodeMinuteOfOgg)->Unit(benchmark::kMillisecond);

// A Model 3D cube with its stored picture, compressed: reading it, textures left out (no window).
void BM_LoadM3dCube(benchmark::State &state) {
    const std::string m3d = model_files::m3d_cube(std::string("\0\xFF\0\xFF", 4), "", true, 1.0f);
    for (auto _ : state) {
        Model m =
            rl_m3d_read("cube.m3d", reinterpret_cast<const unsigned char *>(m3d.data()), int(m3d.size()));
        if (!m.meshes) state.SkipWithError("the cube did not read");
        UnloadModel(m);
    }
}
BENCHMARK(BM_LoadM3dCube)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
