// A structured event with six fields through the run log and one publish sink.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/log.h"
#include "tests/support/test_temp.h"

namespace {

// Times one log call end to end, with the run log open in a temporary folder and a sink that only
// adds up byte counts. Setup and teardown run around each benchmark run, outside the timed loop,
// and the threads of a run share the one log they prepare.
size_t g_published_bytes = 0;
void publish(const char *, size_t n) { g_published_bytes += n; }

std::string g_dir;

void setup(const benchmark::State &) {
    log_init(0);
    log_set_stdout_suppressed(true);
    // Setup runs again for the four-thread case; without this the sink would be added a second
    // time.
    log_clear_publish_sinks();
    log_add_publish_sink(publish);
    g_dir = test_temp_dir_until_exit("zevra_log_bench");
    log_run_file_open((g_dir + "/zevrad.log").c_str(), 20971520, "bench");
}

void teardown(const benchmark::State &) {
    log_run_file_close();
    std::string cmd = "rm -rf " + g_dir;
    (void)!system(cmd.c_str());
}

void BM_StructuredEvent(benchmark::State &state) {
    uint64_t n = 0;
    for (auto _ : state) {
        // Built inside the loop, so the cost of making the fields is part of the figure.
        log_kv kv[] = {log_kv_str("peer", "N0CALL-7"), log_kv_i32("ch", 2),
                       log_kv_u64("seq", n++),         log_kv_f3("snr_db", -4.25),
                       log_kv_bool("ok", true),        log_kv_str("why", "slot free")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_decision", kv, 6);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_StructuredEvent)->Setup(setup)->Teardown(teardown)->Threads(1)->UseRealTime();
BENCHMARK(BM_StructuredEvent)->Setup(setup)->Teardown(teardown)->Threads(4)->UseRealTime();
BENCHMARK_MAIN();
