// The extractor over a weather-like document: 4 KiB with 7 paths, 4 MiB with 10 paths (the
// paths reach into the document's far end, so every one walks most of it).
#include <benchmark/benchmark.h>

#include <string>

#include "daemon/inet/extractor.h"

namespace {

// A document of about size bytes: a long "history" array first, the values the paths want last.
std::string document(size_t size) {
    std::string doc = R"({"history": [)";
    for (int i = 0; doc.size() < size - 600; i++) {
        if (i) doc += ',';
        doc += R"({"t": )" + std::to_string(i % 40) + R"(.5, "desc": "light rain \"showers\"", "wind": [3, 4, 270]})";
    }
    doc += R"(], "geometry": {"type": "Point", "coordinates": [-77.03, 38.9]},
      "properties": {"temperature": {"value": 21.5}, "barometricPressure": {"value": 101325},
      "windSpeed": {"value": 3.6}, "windDirection": {"value": 270}, "timestamp": "2026-12-15T18:00:00+00:00",
      "station": "KXYZ", "name": "Dulles", "elevation": {"value": 95}}})";
    return doc;
}

const char *const kPaths[] = {
    "$.geometry.coordinates[1]",  "$.geometry.coordinates[0]",        "$.properties.temperature.value",
    "$.properties.barometricPressure.value", "$.properties.windSpeed.value", "$.properties.windDirection.value",
    "$.properties.timestamp",     "$.properties.station",             "$.properties.name",
    "$.properties.elevation.value",
};

std::string spec(int paths) {
    std::string s = R"({"type":"jsonpath","fields":{)";
    for (int i = 0; i < paths; i++) s += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\":\"" + kPaths[i] + "\"";
    return s + "}}";
}

void run(benchmark::State &state, size_t size, int paths) {
    const std::string doc = document(size), sp = spec(paths);
    for (auto _ : state) {
        extractor_result r;
        extractor_apply(&r, sp.c_str(), doc.data(), doc.size());
        benchmark::DoNotOptimize(r.json);
        extractor_result_free(&r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_Extract4KiB7Paths(benchmark::State &state) { run(state, 4096, 7); }
void BM_Extract4MiB10Paths(benchmark::State &state) { run(state, 4 << 20, 10); }

BENCHMARK(BM_Extract4KiB7Paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Extract4MiB10Paths)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
