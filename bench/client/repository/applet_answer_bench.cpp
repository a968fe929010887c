// Reading a 160-row list answer from a mail body (at most 2 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/repository/applet_answer.h"

namespace {

// Builds one full page of the answer as text, then times only the parsing of it. All rounds refill
// the same struct, so the row count check would also fail if a parse added its rows to the last
// round's.
void BM_applet_answer_parse_160(benchmark::State &state) {
    std::string body = "Zevra applets: page 1 of 2, 300 applets, as of 1700000000\n";
    for (int i = 0; i < APPLET_ANSWER_ROWS; i++) {
        char line[128];
        // Row 10, for example, reads "applet-10 2 1010 1000000a A title of applet 10".
        snprintf(line, sizeof line, "applet-%d %d %d %08x A title of applet %d\n", i, 1 + i % 9, 1000 + i, 0x10000000u + unsigned(i), i);
        body += line;
    }
    body += "more: list page 2\n";
    auto a = std::make_unique<applet_answer>();
    char err[128];
    for (auto _ : state) {
        if (!applet_answer_parse(body.c_str(), a.get(), err, sizeof err) || a->row_count != APPLET_ANSWER_ROWS)
            state.SkipWithError("the answer did not read");
        benchmark::DoNotOptimize(a->row_count);
    }
}
BENCHMARK(BM_applet_answer_parse_160)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
