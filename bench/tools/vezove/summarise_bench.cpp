// Summariser speed: a 20 MiB run log and its 20 MiB ".1" summarised in the process (bytes per
// second; the goal is 20 MB/s) and by the program itself (its peak memory; the goal is 48 MiB),
// and one structured line through the reader and the event table (the goal is 2 us).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_temp.h"
#include "tools/vezove/cmdline.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"

namespace {

constexpr size_t k_file_bytes = 20u << 20;

// The lines of a busy station, in the proportions of a real log: protocol and receiver events,
// queue holds, late ticks, serial errors, radio-control traffic and free text.
const char *const k_lines[] = {
    "[info ] [mac     ] mac_decision row=BEGIN state=IDLE next=WAIT_REPLY why=fresh_submit",
    "[info ] [proto_rx] rx_dispatch ch=ANN0 score=12.5 start=123456",
    "[info ] [proto_rx] rx_frame_decoded ch=ANN0 snr_db=4.5 kind=SB_DATA",
    "[info ] [proto_rx] rx_station_recorded cs=N0BBB snr_db=4.5",
    "[info ] [proto_tx] tx_send_queue_hold gate=release_slot state=end held_ms=1200 head_dst=N0BBB",
    "[info ] [proto_tx] tx_frame frame=bursts/SB_DATA len=64",
    "[info ] [proto_tx] tx_burst_keyed samples=24000 lane=ANN0",
    "[warn ] [general ] timer_tick_late gap_ms=240",
    "[info ] [mac     ] rx_reply_heard_figure reporter=N0BBB ack=true kind=ack level=3 snr_db=9 class=strong",
    "[info ] [audio   ] Opened ALSA stream at 12000 Hz, 1 channels, 256 frames/buffer",
    "[warn ] [general ] rig_serial_error call=read code=5 text=\"Input/output error\"",
    "[info ] [cmd     ] Callsign from CLI (overrides persisted): N0AAA",
    "[info ] [mac     ] mac_decision row=ACK state=WAIT_REPLY next=IDLE why=ack_heard",
    "[info ] [proto_tx] tx_data_submit to=N0BBB kind=1 len=24",
    "[info ] [proto_tx] outbox_state id=17 name=sent error=\"\"",
    "[info ] [general ] cat_wire dir=tx bytes=\"FA;\" n=3 seq=101",
    "[info ] [general ] cat_verdict verdict=valid ms=42 cmd=\"FA;\"",
};

// A run log of about `bytes` bytes in the folder (one run, lines 50 ms apart).
std::string write_log(const std::string &path, double t0) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return "";
    size_t n = static_cast<size_t>(fprintf(
        f, "[%.3f] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 0.1.0 (linux-x86_64) git none | the "
           "[seconds] on each line count from this start ====\n",
        t0));
    double t = t0;
    for (size_t i = 0; n < k_file_bytes; i++) {
        t += 0.05;
        const int k = fprintf(f, "[%.3f] %s\n", t, k_lines[i % (sizeof k_lines / sizeof k_lines[0])]);
        if (k <= 0) break;
        n += static_cast<size_t>(k);
    }
    fclose(f);
    return path;
}

const std::string &log_folder() {
    static TestTempDir dir("zevra-vezove-bench");
    static bool made = false;
    if (!made) {
        write_log(dir.path + "/zevrad.log.1", 0);
        write_log(dir.path + "/zevrad.log", 0);
        made = true;
    }
    return dir.path;
}

void BM_SummariseTwentyMiBAndItsRotation(benchmark::State &state) {
    const std::string dir = log_folder();
    char names[LS_MAX_NAMES][520];
    const int count = ls_collect((dir + "/zevrad.log").c_str(), names);
    if (count != 2) {
        state.SkipWithError("the logs were not written");
        for (auto _ : state) {}
        return;
    }
    for (auto _ : state) {
        log_summary *s = ls_new(nullptr);
        for (int i = 0; i < count; i++) {
            FILE *f = fopen(names[i], "rb");
            ls_feed_file(s, names[i], f);
            fclose(f);
        }
        ls_finish(s);
        char *text = ls_text(s);
        benchmark::DoNotOptimize(text);
        free(text);
        ls_free(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * k_file_bytes));
}
BENCHMARK(BM_SummariseTwentyMiBAndItsRotation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program on the same two files: wall time and its peak resident memory.
void BM_ProgramPeakMemory(benchmark::State &state) {
    const std::string dir = log_folder();
    const std::string program = std::string(ZEVRA_BIN_DIR) + "/zevra-vezove";
    long peak_kib = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            execl(program.c_str(), program.c_str(), dir.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage use {};
        if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("zevra-vezove did not run");
            break;
        }
        if (use.ru_maxrss > peak_kib) peak_kib = use.ru_maxrss;
    }
    state.counters["peak_MiB"] = double(peak_kib) / 1024;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * k_file_bytes));
}
BENCHMARK(BM_ProgramPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One structured line through the line reader, the event table and the dispatch.
void BM_OneStructuredLine(benchmark::State &state) {
    log_summary *s = ls_new(nullptr);
    ls_feed_line(s, "[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 0.1.0 (linux-x86_64) git none ====",
                 false);
    for (auto _ : state)
        ls_feed_line(s, "[12.345] [info ] [mac     ] mac_decision row=BEGIN state=IDLE next=WAIT_REPLY why=fresh_submit",
                     false);
    ls_free(s);
}
BENCHMARK(BM_OneStructuredLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
