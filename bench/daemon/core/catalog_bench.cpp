// The package catalog engine in process: taking a 512-row applet list (goal <= 20 ms) and
// reading one 45000-byte chunk of a package and encoding it (goal <= 5 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "daemon/core/cmd_applets.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/zv_dist_cmd.h"
#include "tests/support/test_temp.h"

namespace {

// The list is built once, ahead of the loop, so the timing covers the engine's work and not the
// string building. Every round hands over the same list, and a return other than 512 marks the run
// as failed with the count and the engine's error text.
void BM_TakeManifest512(benchmark::State &state) {
    std::string list = "{\"format\":1,\"generated_unix\":1700000000,\"applets\":[";
    for (int i = 0; i < 512; i++) {
        // The longest row, at index 511, stays under 300 characters. A longer format must still
        // fit here, since snprintf would cut the row and leave broken JSON.
        char row[512];
        std::snprintf(row, sizeof row,
                      "%s{\"name\":\"applet-%d\",\"version\":%d,\"file\":\"applet-%d-%d.zvapp\",\"sha256\":\"%064d\","
                      "\"bytes\":40000,\"title\":\"Applet number %d\",\"author\":\"N0CALL\",\"summary\":\"Does a "
                      "useful thing for the station\",\"listed_unix\":1700000000}",
                      i ? "," : "", i, i + 1, i, i + 1, i, i);
        list += row;
    }
    list += "]}";
    for (auto _ : state) {
        std::string err;
        int refused = 0;
        const int rows = zv_dist_take_manifest(&CMD_APPLETS_KIND, list.data(), list.size(), &err, &refused);
        if (rows != 512) state.SkipWithError(("rows taken: " + std::to_string(rows) + " " + err).c_str());
    }
    state.SetLabel("goal <= 20 ms");
}
BENCHMARK(BM_TakeManifest512)->Unit(benchmark::kMillisecond);

// The file is written before the loop and is larger than one chunk, 49152 bytes against 45000.
void BM_ChunkReadAndEncode(benchmark::State &state) {
    TestTempDir dir{"zevra-chunk"};
    const std::string path = dir.path + "/pkg.zvapp";
    std::string bytes(49152, '\0');
    // The factor 131 is odd, so the low byte runs through all 256 values before it repeats: 7,
    // 138, then 269 wraps to 13.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 131 + 7);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    for (auto _ : state) {
        // A new reply each round keeps chunks from piling up in one object.
        ReplyObject r;
        r.str("type", "applet");
        if (!zv_dist_add_chunk(r, path, 0, 100000, static_cast<int64_t>(bytes.size())) || !r.text())
            state.SkipWithError("the chunk was not read");
    }
    state.SetLabel("goal <= 5 ms");
}
BENCHMARK(BM_ChunkReadAndEncode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
