// The rig thread's keying safety on the scripted radio over its CAT port, on real time.
// A key-up posted while the station's unkey meets a radio that ignores it: the time from the
// stuck alarm (published in the snapshot) to the last "TX;" the radio hears after it (goal: no
// "TX;" follows; the count of those that did and the latest one are reported, and the runs where
// no alarm came). The key-to-audio
// lead as the audio thread meets it: from a key intent to the moment its write is made (audio may
// follow), with a prompt radio and with one answering 400 ms late, the intents spread over the
// poll cycle (goal: p50 under 150 ms, no key-up refused).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "bench/daemon/rig/bench_timing.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int kPollMs = 175;


struct Rigs {
    TestTempDir dir{"zevra-safetybench"};
    Rigs() {
        log_events_start();
        test_write_file(dir.path + "/scripted.ini", test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)));
        const char *dirs[] = {dir.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
};

rig_thread *start_on(benchmark::State &state, ScriptedRadio &radio, const std::vector<std::string> &args) {
    if (!radio.start(ZEVRA_BIN_DIR, args)) {
        state.SkipWithError("the scripted radio did not start");
        return nullptr;
    }
    rig_config c;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = radio.port.c_str();
    c.ini = "scripted.ini";
    c.baud = 9600;
    return rig_thread_create_poll(rig_control_open(&c), kPollMs);
}

template <typename Pred>
bool wait_until(Pred pred, int ms) {
    for (int i = 0; i < ms; i++) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

rig_snapshot snap_of(rig_thread *t) {
    rig_snapshot s{};
    rig_thread_snapshot(t, &s);
    return s;
}

void BM_StuckAlarmToLastTx(benchmark::State &state) {
    Rigs rigs;
    std::vector<double> after_ms;
    size_t followed = 0, n = 0, no_alarm = 0;
    for (auto _ : state) {
        ScriptedRadio radio;
        rig_thread *t = start_on(state, radio, {});
        if (!t) return;
        radio.wait_command("IF;", 3, 10000);
        rig_thread_post_key(t, true);
        radio.wait_command("TX;", 1, 10000);
        kill(radio.child.pid, SIGUSR1);  // ignores the unkey from now on
        radio.child.wait_for_output("ignore_unkey=1", 5000);
        const int64_t t0 = bench_now_us();
        rig_thread_post_key(t, false);
        // The next burst's key-up, posted once the unkey is written, while the radio's release is
        // being tried (spread over it).
        radio.wait_command("RX;", 1, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(n++ * 23 % 120)));
        rig_thread_post_key(t, true);
        int64_t alarm_us = 0;
        wait_until(
            [&] {
                if (snap_of(t).stuck_now && !alarm_us) alarm_us = bench_now_us();
                return alarm_us != 0;
            },
            5000);
        // Long enough for any key-up served after the alarm to reach the radio.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int64_t last_tx = 0;
        for (const ScriptedRadioCommand &c : radio.commands())
            if (c.text == "TX;" && alarm_us && int64_t(c.t_us) > alarm_us) last_tx = int64_t(c.t_us);
        no_alarm += alarm_us == 0;
        if (last_tx) {
            followed++;
            after_ms.push_back(double(last_tx - alarm_us) / 1000.0);
        }
        state.SetIterationTime(double((alarm_us ? alarm_us : bench_now_us()) - t0) / 1e6);
        rig_thread_destroy(t);
    }
    state.counters["tx_after_alarm"] = double(followed);
    state.counters["no_alarm"] = double(no_alarm);
    state.counters["latest_after_ms"] = after_ms.empty() ? 0.0 : bench_percentile(after_ms, 1.0);
}
BENCHMARK(BM_StuckAlarmToLastTx)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// The key intent to its write (when the audio may follow), over a spread of moments in the poll
// cycle; radio_args give the radio its lateness.
void key_to_audio(benchmark::State &state, const std::vector<std::string> &radio_args) {
    Rigs rigs;
    ScriptedRadio radio;
    rig_thread *t = start_on(state, radio, radio_args);
    if (!t) return;
    radio.wait_command("IF;", 6, 30000);
    std::vector<double> ms;
    size_t refused = 0, keys = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + int(keys * 37 % kPollMs)));
        const int64_t t0 = bench_now_us();
        const uint64_t seq = rig_thread_post_key(t, true);
        wait_until([&] { return rig_thread_key_written(t, seq); }, 5000);
        const double took = double(bench_now_us() - t0) / 1000.0;
        ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
        keys++;
        wait_until([&] { return !rig_thread_key_pending(t); }, 5000);
        refused += rig_thread_key_refused(t, seq);
        rig_thread_post_key(t, false);
        wait_until([&] { return !rig_thread_key_pending(t); }, 5000);
    }
    rig_thread_destroy(t);
    state.counters["p50_ms"] = bench_percentile(ms, 0.50);
    state.counters["p99_ms"] = bench_percentile(ms, 0.99);
    state.counters["refused"] = double(refused);
}

void BM_KeyToAudioPromptRadio(benchmark::State &state) { key_to_audio(state, {}); }
BENCHMARK(BM_KeyToAudioPromptRadio)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_KeyToAudioRadio400msLate(benchmark::State &state) { key_to_audio(state, {"--answer-after", "400"}); }
BENCHMARK(BM_KeyToAudioRadio400msLate)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
