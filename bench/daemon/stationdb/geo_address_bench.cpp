// Matching one station against a geo address (goal: at most 2 us), for a point-and-radius area
// and a grid-square area.
#include <benchmark/benchmark.h>

#include <cstring>

#include "common/log.h"
#include "daemon/frames/geo_address.h"
#include "daemon/stationdb/stations.h"

namespace {

station_record station() {
    station_record st{};
    std::strcpy(st.callsign, "F5GPS");
    std::strcpy(st.grid, "JN18eu");
    st.pos.lat = 48.85;
    st.pos.lon = 2.35;
    st.pos.pos_valid = true;
    return st;
}

void BM_GeoMatchStation(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    const station_record st = station();
    const geo_address a =
        state.range(0) == 0 ? geo_address_from_latlon(48.0, 2.0, 120) : geo_address_from_grid("IO91", 400);
    for (auto _ : state) benchmark::DoNotOptimize(geo_address_matches_station(&a, &st));
}
BENCHMARK(BM_GeoMatchStation)->Arg(0)->Arg(1)->ArgName("grid");

}  // namespace

BENCHMARK_MAIN();
