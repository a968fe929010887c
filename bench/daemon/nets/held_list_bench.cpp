// Net control's held-mail list from a full read of 64 held rows: the custodian chosen over a full
// roster of 127 members, the document built (10 entries, 154 bytes), tagged, and read back by a
// member. Goal: at most 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "daemon/nets/held_list.h"

namespace {

void BM_held_list_build_and_tag(benchmark::State &state) {
    held_list_entry rows[64];
    for (int i = 0; i < 64; i++) {
        std::snprintf(rows[i].addressee, sizeof rows[i].addressee, "K%dX%c", i % 10, 'A' + i / 10);
        std::snprintf(rows[i].author, sizeof rows[i].author, "N0AAA");
        rows[i].crc16 = uint16_t(0x1000 + i);
    }
    char calls[127][12];
    held_custodian_member members[127];
    for (int i = 0; i < 127; i++) {
        std::snprintf(calls[i], sizeof calls[i], "W%dY%c", i % 10, 'A' + i / 10);
        members[i] = held_custodian_member{calls[i], 0, 0, int64_t(1000 + i * 7), true};
    }
    uint8_t doc[HELD_LIST_MAX_BYTES];
    for (auto _ : state) {
        const int pick = held_custodian_pick(members, 127, "N0AAA", "W3YC", rows, 10, true, nullptr);
        const size_t len =
            held_list_build(0x123456789AULL, pick >= 0 ? members[pick].callsign : "", rows, 64, doc);
        const uint8_t tag = held_list_tag(doc, len);
        held_list_doc d{};
        if (!held_list_parse(doc, len, &d)) state.SkipWithError("list did not read");
        benchmark::DoNotOptimize(tag);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_held_list_build_and_tag)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
