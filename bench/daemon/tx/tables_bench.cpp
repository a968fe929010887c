// Timings of the decision walks on their longest roads: the MAC table to its last any-state row,
// the transmission mode table to its last row, the RTS answer table to "clear"; and building a
// full short burst (identity, opener and 16 data frames: 18 air blocks).
#include <benchmark/benchmark.h>

#include <vector>

#include "daemon/mac/mac_sm.h"
#include "daemon/rules/rts_answer.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_mode.h"

namespace {

void BM_MacSmDecideLongest(benchmark::State &state) {
    mac_facts f{};
    f.event = MAC_EV_TICK;
    f.conv_auto_due = 1;  // only the last any-state row (ZVR-114) takes it in DEFER
    uint32_t next = 0, row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mac_sm_decide(MAC_STATE_DEFER, &f, &next, &row));
        benchmark::DoNotOptimize(row);
    }
    if (row != 114) state.SkipWithError("the walk did not reach ZVR-114");
}
BENCHMARK(BM_MacSmDecideLongest);

void BM_TxmDecideAll(benchmark::State &state) {
    txm_context c{};
    c.length = 70000;  // beyond one segment, a marginal HF link: the last row
    c.link_known = 1;
    c.margin_db = 0.0f;
    txm_facts f;
    txm_facts_from_ctx(&c, &f);
    uint32_t row = 0;
    for (auto _ : state) benchmark::DoNotOptimize(row = txm_decide_all(&f));
    if (row != 19) state.SkipWithError("the walk did not reach TXM-19");
}
BENCHMARK(BM_TxmDecideAll);

void BM_RtaDecideAll(benchmark::State &state) {
    rta_facts f;
    rta_facts_init(&f);
    uint32_t row = 0;
    for (auto _ : state) benchmark::DoNotOptimize(row = rta_decide_all(&f));
    if (row != 12) state.SkipWithError("the walk did not reach RTA-12");
}
BENCHMARK(BM_RtaDecideAll);

void BM_BuildShortBurst160(benchmark::State &state) {
    const tx_sender me{.callsign = "DL1ABC", .token = "JO62qn^7f", .operator_present = 1};
    std::vector<uint8_t> msg(160);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<uint8_t>(i * 13);
    tx_shortburst sb;
    for (auto _ : state) {
        const int rc =
            tx_transmission_build_shortburst(&sb, &me, "G4XYZ", msg.data(), msg.size(), nullptr, nullptr);
        if (rc != 0) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(sb.frame_air[15][0]);
    }
}
BENCHMARK(BM_BuildShortBurst160)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
