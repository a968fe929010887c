// The World Map's per-frame work: build_markers with every table full and every layer on (722
// markers; goal <= 0.5 ms), the nearest-shape hit test over 256 own and 128 shared objects of 24
// corners (goal <= 0.2 ms), and the window's frame at 1280 x 800 under Xvfb (software OpenGL)
// with those markers, the own objects as areas, ringed circles, lines and vectors with dead
// reckoning, the grid and the legend, each picture waited for (goal: median <= 16 ms).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "client/core/client_state.h"
#include "client/map/vui_map.h"
#include "client/models/emergency_model.h"
#include "client/models/inet_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/models.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/windows/map_markers.h"
#include "client/windows/map_shapes.h"
#include "client/windows/map_tools.h"
#include "client/windows/map_window.h"
#include "bench/client/windows/window_frame.h"
#include "tests/client/window_record.h"
#include "client/toolkit/vs_shade.h"
#include "common/platform.h"

namespace {

constexpr int64_t NOW = 1800000000000LL;

// The client's data folder is the run's own from the start: it is read once (the first benchmark
// already asks for it), and the frame's layer switches are written there.
TestTempDir s_data{"zevra-map-objects-bench-data"};
const bool s_data_set = setenv("ZEVRA_DATA_DIR", s_data.path.c_str(), 1) == 0;

// A client state with every table the markers read full.
struct Full {
    client_state *cs = client_state_create();
    Full() {
        client_models_create(cs);
        std::snprintf(cs->station_callsign, sizeof cs->station_callsign, "N0AAA");
        cs->own_position_set = true;
        cs->own_lat = 48;
        cs->own_lon = 16;
        cs->emergency->own_active = true;
        cs->emergency->own_kind = 1;
        for (int i = 0; i < CS_EMERGENCY_INCIDENTS; i++) {
            cs_emergency_incident &e = cs->emergency->incidents[cs->emergency->incident_count++];
            e.seq = i + 1;
            e.kind = 1 + i % 3;
            e.has_position = true;
            e.lat = i;
            e.lon = -i;
            std::snprintf(e.identity, sizeof e.identity, "N%dSOS", i);
        }
        for (int i = 0; i < CS_STATION_ROWS; i++) {
            cs_station_row &r = cs->stations->rows[cs->stations->count++];
            std::snprintf(r.callsign, sizeof r.callsign, "N%dST", i);
            r.has_position = i % 2 == 0;
            r.lat = i % 80;
            r.lon = i % 170;
            std::snprintf(r.grid, sizeof r.grid, "JN88");
            r.last_heard_ms = NOW - int64_t(i) * 120000;
        }
        for (int i = 0; i < MAP_OBJECTS_MAX; i++) {
            cs_map_object &o = cs->map_objects->objects[cs->map_objects->count++];
            o.shape = i % 4;
            o.lat = i % 60;
            o.lon = i % 120;
            o.point_count = MAP_OBJECT_PTS_MAX;
            for (int k = 0; k < MAP_OBJECT_PTS_MAX; k++) {
                o.pts[k][0] = o.lat + k * 0.01;
                o.pts[k][1] = o.lon + (k % 2) * 0.02;
            }
            o.brg = i;
            o.rng = 10;
            o.fill = 1;
            o.radius_m = 5000;
            o.rings = 3;
            o.motion = o.shape == 0 || o.shape == 3;
            o.spd = 20;
            o.crs = i;
            o.updated_ms = platform_wall_ms() - 2 * 3600000LL;
            std::snprintf(o.label, sizeof o.label, "Object %d", i);
        }
        for (int i = 0; i < 128; i++) {
            net_object &o = cs->net_objects->objects[cs->net_objects->count++];
            o.shape = 1 + i % 3;
            o.lat = -(i % 60);
            o.lon = -(i % 120);
            o.point_count = 24;
            for (int k = 0; k < 24; k++) {
                o.pts[k][0] = o.lat - k * 0.01;
                o.pts[k][1] = o.lon - (k % 2) * 0.02;
            }
            std::snprintf(o.origin, sizeof o.origin, "N%dNET", i);
        }
        cs_inet_source src;
        std::snprintf(src.id, sizeof src.id, "wx");
        std::snprintf(src.output_kind, sizeof src.output_kind, "weather_obs");
        cs->inet->sources.push_back(src);
        for (int i = 0; i < INET_DATA_MAX; i++) {
            cs_inet_data d;
            std::snprintf(d.source_id, sizeof d.source_id, "wx");
            char p[96];
            std::snprintf(p, sizeof p, "{\"lat\":%d,\"lon\":%d,\"temp_c\":%d.5}", i % 80, i, i - 20);
            d.payload = p;
            cs->inet->data.push_back(d);
        }
    }
    ~Full() {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
};

void BM_BuildMarkersEveryLayer(benchmark::State &state) {
    Full f;
    bool layers[MAP_LAYERS];
    for (bool &b : layers) b = true;
    static map_marker_list list;
    int n = 0;
    for (auto _ : state) {
        n = build_markers(f.cs, map_marker_args{layers, nullptr, 1.5, NOW}, &list);
        benchmark::DoNotOptimize(n);
    }
    state.counters["markers"] = n;
}
BENCHMARK(BM_BuildMarkersEveryLayer)->Unit(benchmark::kMicrosecond);

void BM_NearestShapeHit(benchmark::State &state) {
    Full f;
    vui_map_view v;
    v.clat = 0;
    v.clon = 0;
    v.zoom = 10;
    const Rectangle r{0, 0, 1280, 800};
    const Vector2 p{700, 300};
    bool layers[MAP_LAYERS];
    for (bool &b : layers) b = true;
    for (auto _ : state) {
        const map_shape_hit hit = map_hit_shape(f.cs, &v, r, p, layers, nullptr);
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_NearestShapeHit)->Unit(benchmark::kMicrosecond);

void BM_WorldMapFrame(benchmark::State &state) {
    if (!s_data_set || !bench_window(1280, 800, s_data.path.c_str()).ok) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    if (!vui_map_loaded() && !vui_map_load(ZEVRA_BIN_DIR "/resources/map/world.bin"))
        return state.SkipWithError("no world.bin built");
    Full f;
    TestWindow map(map_window_make, map_window_free, f.cs);
    map_window *mw = map_window_of(map.get());
    map_layers_load(mw);
    map_layer_set(mw, MAP_LAYER_GRID, true);
    map_layer_set(mw, MAP_LAYER_HINTDONE, true);
    // Argument 0: the same frame with the own and shared objects' layers off, for comparison.
    map_layer_set(mw, MAP_LAYER_POIS, state.range(0) != 0);
    map_layer_set(mw, MAP_LAYER_NET, state.range(0) != 0);
    // Second argument 1: the layers under the markers drawn in full every frame, as while the
    // view moves.
    vui_map_keep_still(state.range(1) == 0);
    const Rectangle r{0, 0, 1280, 800};
    for (int i = 0; i < 10; i++) bench_picture([&] { map_window_draw(map.get(), f.cs, r); });
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0; i < 60; i++) ms.push_back(bench_picture([&] { map_window_draw(map.get(), f.cs, r); }));
    vui_map_keep_still(true);
    bench_figures(state, ms);
}
BENCHMARK(BM_WorldMapFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->ArgsProduct({{1, 0}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
