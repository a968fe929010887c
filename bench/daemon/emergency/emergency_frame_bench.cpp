// The distress channel's pure work: a 15-frame burst built, parsed back and its message CRC-16
// taken (the send command's road; the goal is under 10 us), and one frame fed to the assembler
// (the frame routing's road for every decoded distress frame).
#include <benchmark/benchmark.h>

#include <string>

#include "daemon/emergency/emergency_assembler.h"

namespace {

emergency_alert alert() {
    emergency_alert a{};
    a.position_source = 1;
    a.lat = 45.0;
    a.lon = -122.5;
    a.position_uncertainty = 2;
    a.nature = 2;
    a.severity = 1;
    return a;
}

void BM_Burst15BuildParseCrc(benchmark::State &state) {
    const emergency_alert a = alert();
    const std::string text1(100, 'A'), text2(80, 'B');
    for (auto _ : state) {
        uint8_t frames[EMERG_BURST_BYTES];
        int count = 0;
        emergency_build_burst(&a, text1.c_str(), text2.c_str(), 17, EMERG_KIND_REAL, frames, sizeof frames, &count);
        emergency_message m{};
        emergency_parse_burst(frames, count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1, sizeof m.text1,
                              m.text2, sizeof m.text2);
        benchmark::DoNotOptimize(emergency_message_crc16(&m));
        if (count != 15) state.SkipWithError("not a 15-frame burst");
    }
}
BENCHMARK(BM_Burst15BuildParseCrc)->Unit(benchmark::kMicrosecond);

// One feed of a frame of a burst the assembler already holds (the common case: later passes) and
// one that completes a 15-frame burst (parse and layout check included).
void BM_AssemblerFeed(benchmark::State &state) {
    const emergency_alert a = alert();
    uint8_t frames[EMERG_BURST_BYTES];
    int count = 0;
    emergency_build_burst(&a, std::string(181, 'C').c_str(), nullptr, 5, EMERG_KIND_REAL, frames, sizeof frames,
                          &count);
    const bool completing = state.range(0) != 0;
    emergency_assembler as{};
    emergency_message out{};
    uint64_t t = 0;
    for (auto _ : state) {
        if (completing) {
            state.PauseTiming();
            emergency_assembler_init(&as, 0);
            for (int k = 1; k < count; k++) emergency_assembler_feed(&as, frames + 11 * k, t, &out);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(emergency_assembler_feed(&as, frames, ++t, &out));
    }
}
BENCHMARK(BM_AssemblerFeed)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
