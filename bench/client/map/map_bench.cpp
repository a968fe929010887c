// The world map's costs, each frame waited for with glFinish: the base map built at
// resources/map/world.bin drawn at 1280 x 800 under Xvfb in its four bands (median and 95th
// percentile as counters), put back from its kept picture and drawn in full; the pack layer at
// street level over an installed pack whose body is 20 MB, with the time the body takes to load;
// the header rescan of 128 installed packs; and SHA-256 over 16 MB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/toolkit/draw_stats.h"
#include "client/map/map_layer_packs.h"
#include "client/repository/map_packs.h"
#include "client/map/vui_map.h"
#include "client/toolkit/vs_text.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/support/map_fixture.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int k_w = 1280, k_h = 800;
const Rectangle k_rect = {0, 0, k_w, k_h};

RlWindow *window() {
    static std::unique_ptr<RlWindow> win;
    if (!win) {
        win = std::make_unique<RlWindow>();
        if (!win->open(k_w, k_h)) {
            std::fprintf(stderr, "no window under Xvfb\n");
            std::abort();
        }
        // The client's fonts beside the built programs, as the client finds them.
        const std::string here = std::filesystem::current_path();
        if (chdir(ZEVRA_BIN_DIR) != 0 || !vs_fonts_load() || chdir(here.c_str()) != 0)
            std::fprintf(stderr, "the client's fonts are not in " ZEVRA_BIN_DIR "/resources/fonts\n");
    }
    return win.get();
}

// The figures of a run of frame times.
void figures(benchmark::State &state, std::vector<double> &ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, (size_t)(ms.size() * 0.95))];
}

// One widget frame, waited for.
double map_frame(vui_map_view *v) {
    const double t0 = draw_stats_now_ms();
    BeginDrawing();
    vui_map(1, k_rect, v, nullptr, 0, nullptr, nullptr);
    draw_stats_finish();
    const double ms = draw_stats_now_ms() - t0;
    EndDrawing();
    return ms;
}

// The base map per band: the degrees of latitude shown. The second argument: 0 for an unchanged
// view, whose kept picture is put back; 1 for the layers under the markers drawn in full on the
// screen every frame with no picture kept; 2 for a view moved a little every frame, as a drag
// moves it.
void BM_BaseMapFrame(benchmark::State &state) {
    window();
    if (!vui_map_loaded() && !vui_map_load(ZEVRA_BIN_DIR "/resources/map/world.bin")) {
        state.SkipWithError("no world.bin built (gmt missing)");
        return;
    }
    vui_map_view v;
    v.clat = 45;
    v.clon = 10;
    v.zoom = k_h / (double)state.range(0);
    vui_map_keep_still(state.range(1) != 1);
    std::vector<double> ms;
    for (auto _ : state) {
        if (state.range(1) == 2) v.clon += 0.01;
        ms.push_back(map_frame(&v));
    }
    vui_map_keep_still(true);
    figures(state, ms);
}
BENCHMARK(BM_BaseMapFrame)
    ->ArgsProduct({{120, 50, 10, 2}, {0, 1, 2}})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

// An installed pack of about 20 MB of body around 48 N 11 E: a street grid of named roads.
struct big_pack {
    TestTempDir dir{"map-bench"};
    big_pack() {
        const std::string packs = dir.path + "/data/client_data/mappacks";
        std::filesystem::create_directories(packs);
        zvpk_spec s;
        s.id = "bench-city";
        std::mt19937 rng(7);
        // 16 cells of 0.2 degree, 2000 streets of 80 points each: about 20 MB decoded.
        for (int cell = 0; cell < 16; cell++) {
            zvpk_cell c;
            const double lat0 = 48 + 0.2 * (cell / 4), lon0 = 11 + 0.2 * (cell % 4);
            for (int f = 0; f < 2000; f++) {
                std::vector<std::pair<double, double>> pts;
                double lat = lat0 + (rng() % 20000) * 1e-5, lon = lon0 + (rng() % 20000) * 1e-5;
                for (int k = 0; k < 80; k++) {
                    pts.push_back({lat, lon});
                    lat = std::min(lat0 + 0.1999, std::max(lat0, lat + ((int)(rng() % 21) - 10) * 1e-5));
                    lon = std::min(lon0 + 0.1999, std::max(lon0, lon + ((int)(rng() % 21) - 10) * 1e-5));
                }
                c.features.push_back(zvpk_line(0, 1 + f % 7, "Street " + std::to_string(f % 500), pts));
            }
            s.cells.push_back(c);
        }
        test_write_file(packs + "/bench-city.zvpk", zvpk_write(s));
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        if (chdir(dir.path.c_str()) != 0) std::abort();
    }
};

void BM_PackLayerStreet(benchmark::State &state) {
    static big_pack pack;
    window();
    map_packs *st = client_map_packs();
    vui_map_view v;
    v.clat = 48.3;
    v.clon = 11.3;
    v.zoom = k_h * 110.574 / 5.0;  // 5 km tall
    const double t0 = draw_stats_now_ms();
    map_packs_touch_view(st, 48.29, 48.31, 11.29, 11.31);
    state.counters["body_load_ms"] = draw_stats_now_ms() - t0;
    state.counters["body_mb"] = map_packs_loaded_bytes(st) / 1048576.0;
    std::vector<double> ms;
    for (auto _ : state) {
        const double s0 = draw_stats_now_ms();
        BeginDrawing();
        map_layer_packs_underlay(nullptr, &v, k_rect);
        draw_stats_finish();
        ms.push_back(draw_stats_now_ms() - s0);
        EndDrawing();
    }
    figures(state, ms);
    state.counters["points"] = map_layer_packs_last()->points;
}
BENCHMARK(BM_PackLayerStreet)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_HeaderRescan128(benchmark::State &state) {
    TestTempDir dir("map-rescan");
    for (int i = 0; i < 128; i++) {
        zvpk_spec s;
        s.id = "pack-" + std::to_string(i);
        s.title = "Pack " + std::to_string(i);
        for (int c = 0; c < 64; c++) {
            zvpk_cell cell;
            const double lat = -60 + i * 0.9 + (c / 8) * 0.1, lon = -170 + (c % 8) * 0.1;
            cell.features.push_back(zvpk_line(0, 3, "", {{lat, lon}, {lat + 0.09, lon + 0.09}}));
            s.cells.push_back(cell);
        }
        test_write_file(dir.path + "/" + s.id + ".zvpk", zvpk_write(s));
    }
    for (auto _ : state) {
        auto st = std::make_unique<map_packs>();
        map_packs_init(st.get(), dir.path.c_str());
        benchmark::DoNotOptimize(map_packs_rescan(st.get()));
        map_packs_free(st.get());
    }
}
BENCHMARK(BM_HeaderRescan128)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State &state) {
    std::vector<uint8_t> buf(16 << 20);
    std::mt19937 rng(1);
    for (auto &b : buf) b = (uint8_t)rng();
    char hex[65];
    for (auto _ : state) benchmark::DoNotOptimize(map_packs_sha256_hex(buf.data(), buf.size(), hex));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
