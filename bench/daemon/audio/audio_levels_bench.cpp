// The level store and the phone's facts on the audio thread: a transmit block of 512 samples
// through the level and both meters (goal 2 us, no allocation), and reading and judging a
// 2047-byte situation file (goal 50 us).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "daemon/audio/audio_levels.h"
#include "daemon/audio/phone_audio.h"
#include "tests/support/test_temp.h"

namespace {

void BM_TxLevelAndMeters512(benchmark::State &state) {
    std::vector<float> block(512);
    for (size_t i = 0; i < block.size(); i++) block[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
    audio_tx_level_state level;
    audio_tx_level_begin(&level, -20.0f);
    audio_meter tx, burst;
    for (auto _ : state) {
        audio_tx_level_apply(&level, block.data(), block.size(), -1, -20.0f);
        audio_meter_add(&tx, block.data(), block.size(), 1.000001f);
        audio_meter_add(&burst, block.data(), block.size(), 1.000001f);
        level.burst_gain = 1.0001f;  // keep the samples from decaying to nothing
        benchmark::DoNotOptimize(block.data());
    }
    benchmark::DoNotOptimize(audio_meter_read(&tx));
}
BENCHMARK(BM_TxLevelAndMeters512);

void BM_IsolationFile2047(benchmark::State &state) {
    TestTempDir dir;
    std::string text = "iso 1 0\nmode 0\ndnd 3\nset balance=-30 psave=1 caption=1\nbt 1\n";
    for (int i = 0; text.size() < 2000; i++) text += "pb " + std::to_string(i) + " -1\nrec 1 0 -1\n";
    text.resize(2046);
    text += "\n";
    const std::string path = dir.path + "/iso.txt";
    test_write_file(path, text);
    setenv("ZEVRA_AUDIO_ISO_FILE", path.c_str(), 1);
    audio_iso_monitor m;
    for (auto _ : state) {
        audio_iso_facts f;
        audio_iso_read_file(&f);
        audio_iso_result eval, rep;
        audio_iso_eval(&f, nullptr, &eval);
        audio_iso_mon_step(&m, &eval, &rep, nullptr, nullptr);
        char warning[520], note[520];
        audio_iso_warning(&rep, false, warning, sizeof warning);
        audio_iso_settings_note(&f, note, sizeof note);
        benchmark::DoNotOptimize(warning[0] + note[0]);
    }
    unsetenv("ZEVRA_AUDIO_ISO_FILE");
}
BENCHMARK(BM_IsolationFile2047);

}  // namespace

BENCHMARK_MAIN();
