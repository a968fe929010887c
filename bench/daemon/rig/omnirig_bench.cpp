// Rig files: parsing a 1 MB file (goal: under 50 ms) and a 10 KB one (under 1 ms), listing a
// folder of 256 rig files (under 500 ms), and encode-decode pairs of the value codec (over
// 1 M pairs a second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/rig/omnirig_codec.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_files.h"
#include "tests/support/test_temp.h"

namespace {

// A rig file of about size bytes: the scripted radio's file, then declarations and sections
// repeated (the parser reads them all, the limits drop the surplus).
std::string rig_text(size_t size) {
    std::string text = test_read_file(std::string(ZEVRA_SOURCE_DIR) + "/tests/support/scripted_radio.ini");
    const std::string block =
        ";zevra: timing=key_to_rf|bench, 50 W into a dummy load|-|20..35|12|bench-log|notes of the run|measured\n"
        ";zevra: af_tx=usb|bench-po-meter|dummy load|notes|measured|300:-3,1000:0,2700:-3\n"
        "; A comment line that OmniRig and Zevra both skip, as rig files carry many of them.\n"
        "[STATUS9]\nCommand=(IF;)\nReplyEnd=(;)\nValidate=(IF.............;)\nValue1=2|11|vfText|1|0|pmFreq\n"
        "Flag1=(.............1)|pmTx\nFlag2=(..............2)|pmSSB_U\n";
    while (text.size() + block.size() <= size) text += block;
    return text;
}

void parse_of(benchmark::State &state, size_t size) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TestTempDir dir{"zevra-rigbench"};
    const std::string path = dir.path + "/big.ini";
    test_write_file(path, rig_text(size));
    auto spec = std::make_unique<omnirig_desc>();
    for (auto _ : state) {
        int status = -1;
        benchmark::DoNotOptimize(omnirig_parse_file_ex(path.c_str(), spec.get(), &status));
    }
    state.counters["bytes"] = double(test_read_file(path).size());
}
void BM_ParseRigFile1MB(benchmark::State &state) { parse_of(state, 1048576); }
void BM_ParseRigFile10KB(benchmark::State &state) { parse_of(state, 10240); }
BENCHMARK(BM_ParseRigFile1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRigFile10KB)->Unit(benchmark::kMicrosecond);

void BM_ListRigFolder256(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TestTempDir dir{"zevra-rigbench"};
    const std::string text = test_read_file(std::string(ZEVRA_SOURCE_DIR) + "/tests/support/scripted_radio.ini");
    for (int i = 0; i < 256; i++) test_write_file(dir.path + "/radio-" + std::to_string(i) + ".ini", text);
    const char *dirs[] = {dir.path.c_str()};
    std::vector<rig_file_entry> rows(256);
    for (auto _ : state) benchmark::DoNotOptimize(rig_files_list_in(dirs, 1, rows.data(), 256));
}
BENCHMARK(BM_ListRigFolder256)->Unit(benchmark::kMillisecond);

// One encode and one decode per pair, over the formats a rig file uses most.
void BM_CodecPairs(benchmark::State &state) {
    const omni_value values[] = {
        {.start = 2, .len = 11, .format = 1, .mult = 1, .offset = 0, .is_freq = 0},
        {.start = 5, .len = 5, .format = 4, .mult = 1, .offset = 0, .is_freq = 0},
        {.start = 0, .len = 3, .format = 7, .mult = 1, .offset = 0, .is_freq = 0},
        {.start = 0, .len = 2, .format = 8, .mult = 1, .offset = 0, .is_freq = 0},
    };
    uint8_t buf[16] = {};
    double x = 0, sum = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        const omni_value &v = values[n % 4];
        omni_value_encode(&v, buf, sizeof buf, double(7074000 + (n & 1023)) * (v.format >= 7 ? 0.0001 : 1));
        omni_value_decode(&v, buf, sizeof buf, &x);
        sum += x;
        n++;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["pairs_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodecPairs);

}  // namespace

BENCHMARK_MAIN();
