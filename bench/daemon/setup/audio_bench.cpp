// The audio commands' timing: the period between "audio_levels" events with one subscriber
// (goal 200 ms +- 30 ms at p50 and p99) and one capture channel view with nothing changed (goal
// 20 us).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/daemon/core/running_station.h"
#include "daemon/audio/audio_device.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/rig/rig_files.h"
#include "daemon/setup/audio_channel.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"

namespace {

// Measures two audio paths: the spacing of the level events a subscriber receives from a running
// zevrad, and the cost of working out a device's capture channel from settings and a rig file. The
// first reads events off the control connection and keeps the gaps between arrivals; the second
// calls the channel lookup directly on a bare daemon record that is lent a database. The
// percentile helper sorts its own copy, gives -1 for no samples and caps the index at the last: of
// 50 gaps, p50 is index 25 and p99 index 49, the longest gap.
double percentile(std::vector<double> v, int pct) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(pct) / 100)];
}

void BM_AudioLevelsEventPeriod(benchmark::State &state) {
    RunningStation st;
    if (!st.start(nullptr)) return state.SkipWithError("zevrad did not start");
    st.op.subscribe("audio_levels");
    std::vector<double> gaps;
    for (auto _ : state) {
        auto last = std::chrono::steady_clock::time_point{};
        for (int n = 0; n < 51;) {
            ControlMessage m;
            if (!st.op.c->receive(&m, 5000)) return state.SkipWithError("no audio_levels event");
            // Other messages are passed over without touching n or last, so a gap runs from one
            // level event to the next.
            if (m.type != CTRL_TYPE_EVENT || m.text.find("\"stream\":\"audio_levels\"") == std::string::npos) continue;
            const auto now = std::chrono::steady_clock::now();
            // The first event only sets last, so 51 events give 50 gaps.
            if (n++ > 0) gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
    }
    state.counters["period_p50_ms"] = percentile(gaps, 50);
    state.counters["period_p99_ms"] = percentile(gaps, 99);
}
BENCHMARK(BM_AudioLevelsEventPeriod)->Iterations(1)->Unit(benchmark::kMillisecond);

// The radio's rig file names the card and the side: a view with nothing changed reads it from the
// cache after looking at the files' times and sizes.
void BM_CaptureChannelView(benchmark::State &state) {
    TestTempDir dir;
    const std::string rigs = dir.path + "/rigs";
    mkdir(rigs.c_str(), 0755);
    test_write_file(rigs + "/MyRig.ini",
                    "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n;zevra: interface=snd|audio|audio-in|"
                    "capture_channel=right|alsa=CODEC|Sound|manual|inferred\n");
    const char *folders[] = {rigs.c_str()};
    rig_files_set_dirs(folders, 1);
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 0);
    if (!sm) return state.SkipWithError("no database");
    // The setting says left and the rig file says right, so a rig channel of right in the check
    // after the loop cannot have come from the setting.
    station_manager_setting_set(sm, "audio_capture_channel", "left");
    station_manager_setting_set(sm, "rig_ini", "MyRig.ini");
    zevrad_daemon *d = zevrad_record_bare_create(nullptr);
    d->store = sm;
    for (auto _ : state) {
        audio_channel_view v;
        benchmark::DoNotOptimize(ach_for_open(d, AUDIO_BACKEND_ALSA, "hw:1", &v));
    }
    audio_channel_view v;
    ach_for_open(d, AUDIO_BACKEND_ALSA, "hw:1", &v);
    if (v.rig_channel != ACH_RIGHT) state.SkipWithError("the rig file's side was not read");
    rig_files_set_dirs(nullptr, 0);
    // The database is destroyed separately below, so the record gives up its pointer first.
    d->store = nullptr;
    zevrad_record_bare_destroy(d);
    station_manager_destroy(sm);
}
BENCHMARK(BM_CaptureChannelView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
