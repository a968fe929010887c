// Package catalogues: reading a 256-row applet manifest and merging every row into a held
// catalogue of the same list (at most 5 ms together).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/repository/applet_cat.h"

namespace {

// Builds the manifest as one JSON text of APPLET_CAT_MAX_ROWS rows, with a comma before each row
// but the first.
std::string manifest_256() {
    std::string t = "{\"format\": 1, \"generated_unix\": 1700000000, \"applets\": [";
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        char row[640];
        // For i = 8 this gives version 2, file "applet-8-2.zvapp" and 1800 bytes. The hash is 8
        // varying digits and 56 fixed ones, 64 in all. A row must stay under 640 characters, or
        // snprintf cuts it and the JSON breaks.
        snprintf(row, sizeof row,
                 "%s{\"name\": \"applet-%d\", \"version\": %d, \"title\": \"Applet number %d\", \"author\": \"Zevra\", "
                 "\"summary\": \"A package of the repository with a summary of about a line, \\\"quoted\\\" in part.\", "
                 "\"file\": \"applet-%d-%d.zvapp\", \"bytes\": %d, \"sha256\": \"%08x89abcdef0123456789abcdef0123456789abcdef"
                 "0123456789abcdef\", \"listed_unix\": 1690000000, \"needs\": 3}",
                 i ? ", " : "", i, 1 + i % 7, i, i, 1 + i % 7, 1000 + i * 100, 0x10000000u + unsigned(i));
        t += row;
    }
    return t + "]}\n";
}

// The held catalogue is filled from the same text before timing starts, so the merges meet names
// that are already there. Reading goes into a second catalogue, which keeps the parse from
// overwriting the one merged into.
void BM_applet_cat_read_and_merge(benchmark::State &state) {
    const std::string text = manifest_256();
    auto read = std::make_unique<applet_cat>();
    auto held = std::make_unique<applet_cat>();
    char err[128];
    if (!applet_cat_parse_manifest(text.c_str(), held.get(), err, sizeof err) || held->count != APPLET_CAT_MAX_ROWS) {
        state.SkipWithError("the manifest did not read");
        return;
    }
    for (auto _ : state) {
        if (!applet_cat_parse_manifest(text.c_str(), read.get(), err, sizeof err)) state.SkipWithError(err);
        for (int i = 0; i < read->count; i++) applet_cat_merge(held.get(), &read->rows[i]);
        benchmark::DoNotOptimize(held->count);
    }
    // The rate counts the manifest text once a round, though the time includes the merges.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_applet_cat_read_and_merge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
