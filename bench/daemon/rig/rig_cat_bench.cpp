// The rig thread driving the scripted radio over its CAT port, on real time: a key intent to the
// "TX;" the radio hears (goal: p99 under 30 ms); the same posted while a poll's read waits on a
// radio that answers 400 ms late, against a fast radio's idle thread (goal: p99 under 30 ms for
// both: the key cuts the poll's read short); a key intent posted while a read of a silent radio
// is waiting (goal: at most 520 ms; such a radio is soon lost, and its key waits for the reopen's
// reads); a key intent posted while a reopen sweeps the speeds (reported); the plain log file's
// growth with the wire log on at 175 ms polling, scaled to an hour (about 1.5 MB).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_wire.h"
#include "bench/daemon/rig/bench_timing.h"
#include "bench/daemon/rig/freq_request.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int kPollMs = 175;


// The scripted radio's rig file in a rig-file folder of its own.
std::string radio_rig_file() { return test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)); }

struct Rigs {
    TestTempDir dir{"zevra-rigbench"};
    Rigs() {
        log_events_start();
        test_write_file(dir.path + "/scripted.ini", radio_rig_file());
        const char *dirs[] = {dir.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
};

rig_config cat_config(const ScriptedRadio &radio, int baud = 9600) {
    rig_config c;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = radio.port.c_str();
    c.ini = "scripted.ini";
    c.baud = baud;
    return c;
}

// When the radio heard its n-th command of this text (monotonic microseconds), waiting up to 10 s.
int64_t heard_at(const ScriptedRadio &radio, const std::string &text, size_t n) {
    for (int i = 0; i < 10000; i++) {
        size_t seen = 0;
        for (const ScriptedRadioCommand &c : radio.commands())
            if (c.text == text && ++seen == n) return int64_t(c.t_us);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// The rig thread polling the scripted radio over its pty; null (the benchmark skipped) when the
// radio does not start.
rig_thread *start_on_scripted_radio(benchmark::State &state, ScriptedRadio &radio,
                                    const std::vector<std::string> &args = {}) {
    if (!radio.start(ZEVRA_BIN_DIR, args)) {
        state.SkipWithError("the scripted radio did not start");
        return nullptr;
    }
    const rig_config c = cat_config(radio);
    return rig_thread_create_poll(rig_control_open(&c), kPollMs);
}

// Goal: p99 under 60 ms on the scripted radio over a pty, polled at the usual period.
void BM_FreqRequestToResultOverCat(benchmark::State &state) {
    Rigs rigs;
    ScriptedRadio radio;
    rig_thread *t = start_on_scripted_radio(state, radio);
    if (!t) return;
    std::vector<double> ms;
    uint64_t hz = 14074000;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(int(ms.size() * 37 % kPollMs)));
        const double took = freq_request_ms(t, hz += 10);
        ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    rig_thread_destroy(t);
    state.counters["p50_ms"] = bench_percentile(ms, 0.50);
    state.counters["p90_ms"] = bench_percentile(ms, 0.90);
    state.counters["p99_ms"] = bench_percentile(ms, 0.99);
}
BENCHMARK(BM_FreqRequestToResultOverCat)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Key intents posted at moments spread over the poll cycle (after a pause of pause_ms plus a
// varying part): the time from each to the "TX;" the radio hears. A silent radio answers no read.
// One key intent timed to the "TX;" the radio hears (the keys-th), its time kept in ms and given
// as the iteration's; the unkey follows at once.
void time_one_key(benchmark::State &state, rig_thread *t, ScriptedRadio &radio, size_t keys, std::vector<double> &ms) {
    const int64_t t0 = bench_now_us();
    rig_thread_post_key(t, true);
    const int64_t at = heard_at(radio, "TX;", keys);
    ms.push_back(double(at - t0) / 1000.0);
    state.SetIterationTime(double(at - t0) / 1e6);
    rig_thread_post_key(t, false);
}

void report_keys(benchmark::State &state, const std::vector<double> &ms) {
    state.counters["p50_ms"] = bench_percentile(ms, 0.50);
    state.counters["p99_ms"] = bench_percentile(ms, 0.99);
    state.counters["max_ms"] = bench_percentile(ms, 1.0);
}

void key_to_tx(benchmark::State &state, bool silent, int pause_ms, int spread_ms) {
    Rigs rigs;
    ScriptedRadio radio;
    rig_thread *t = start_on_scripted_radio(state, radio);
    if (!t) return;
    if (silent) {
        kill(radio.child.pid, SIGUSR2);
        radio.child.wait_for_output("silent=1", 5000);
    }
    std::vector<double> ms;
    size_t keys = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms + int(keys * 37 % size_t(spread_ms))));
        time_one_key(state, t, radio, ++keys, ms);
        heard_at(radio, "RX;", keys);
    }
    rig_thread_destroy(t);
    report_keys(state, ms);
}

// A poll or two between transmissions.
void BM_KeyIntentToTxAtTheRadio(benchmark::State &state) { key_to_tx(state, false, 200, kPollMs); }
BENCHMARK(BM_KeyIntentToTxAtTheRadio)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// Every poll read of the silent radio waits its full time; a key intent waits for the read in
// progress and no longer.
void BM_KeyBehindASilentRead(benchmark::State &state) { key_to_tx(state, true, 100, 500); }
BENCHMARK(BM_KeyBehindASilentRead)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A radio that answers each command 400 ms after it came (and keys at once): the key intent goes
// either right after a poll's "IF;" reached the radio, its answer still 400 ms away, or with the
// thread idle (the poll answered and the next one not due; the radio then answers at once). The
// time from the intent to the "TX;" the radio hears, which is when the key is written.
void key_to_tx_around_a_read(benchmark::State &state, bool read_in_flight) {
    Rigs rigs;
    ScriptedRadio radio;
    rig_thread *t = start_on_scripted_radio(
        state, radio, read_in_flight ? std::vector<std::string>{"--answer-after", "400"} : std::vector<std::string>{});
    if (!t) return;
    radio.wait_command("IF;", 8, 20000);  // past the connection's first reads: polls from now on
    std::vector<double> ms;
    size_t keys = 0;
    for (auto _ : state) {
        // The last unkey served (its own read of the transmit state made): the next read is a poll's.
        radio.wait_command("RX;", keys, 10000);
        for (int i = 0; i < 10000 && rig_thread_key_pending(t); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t reads = radio.count("IF;");
        radio.wait_command("IF;", reads + 1, 10000);
        // Idle: the answer came at once and the next poll is a period away.
        if (!read_in_flight) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        time_one_key(state, t, radio, ++keys, ms);
    }
    rig_thread_destroy(t);
    report_keys(state, ms);
}

void BM_KeyWhileASlowReadIsInFlight(benchmark::State &state) { key_to_tx_around_a_read(state, true); }
BENCHMARK(BM_KeyWhileASlowReadIsInFlight)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_KeyWithTheRigThreadIdle(benchmark::State &state) { key_to_tx_around_a_read(state, false); }
BENCHMARK(BM_KeyWithTheRigThreadIdle)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The radio goes and comes back answering only at 38400 Bd while 9600 is configured: a key intent
// posted once the reopen has begun probing waits for the reopen's speed sweep to end, and is
// then served (refused: the radio is not confirmed back yet, or keyed).
void BM_KeyBehindAReopenSweep(benchmark::State &state) {
    Rigs rigs;
    std::vector<double> ms;
    for (auto _ : state) {
        ScriptedRadio first;
        if (!first.start(ZEVRA_BIN_DIR)) {
            state.SkipWithError("the scripted radio did not start");
            return;
        }
        const std::string port = first.port;
        const rig_config c = cat_config(first);
        rig_thread *t = rig_thread_create_poll(rig_control_open(&c), kPollMs);
        rig_thread_set_recovery_config(t, &c);
        first.wait_command("IF;", 1, 10000);
        first.stop();
        rig_snapshot s{};
        for (int i = 0; i < 1000 && !s.device_lost; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rig_thread_snapshot(t, &s);
        }
        ScriptedRadio second;
        second.start(ZEVRA_BIN_DIR, {"--baud", "38400"}, port);
        second.wait_command("FA;", 1, 20000);  // the reopen's first probe, at 9600
        const int64_t t0 = bench_now_us();
        rig_thread_post_key(t, true);
        while (rig_thread_key_pending(t) && bench_now_us() - t0 < 60000000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t served = bench_now_us();
        ms.push_back(double(served - t0) / 1000.0);
        state.SetIterationTime(double(served - t0) / 1e6);
        rig_thread_post_key(t, false);
        rig_thread_destroy(t);
        second.stop();
    }
    state.counters["max_ms"] = bench_percentile(ms, 1.0);
}
BENCHMARK(BM_KeyBehindAReopenSweep)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The plain log file of a polled radio with the wire log on, for 20 s, scaled to an hour.
void BM_WireLogVolumePerHour(benchmark::State &state) {
    Rigs rigs;
    ScriptedRadio radio;
    if (!radio.start(ZEVRA_BIN_DIR)) {
        state.SkipWithError("the scripted radio did not start");
        return;
    }
    const std::string path = rigs.dir.path + "/wire.log";
    for (auto _ : state) {
        rig_wire_reset_for_test();
        rig_wire_set(true);
        log_open_file(path.c_str());
        const rig_config c = cat_config(radio);
        rig_thread *t = rig_thread_create_poll(rig_control_open(&c), kPollMs);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        log_events_clear();
        const size_t before = test_read_file(path).size();
        const int seconds = 20;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const size_t bytes = test_read_file(path).size() - before;
        size_t lines = 0;
        for (const char *name : {"cat_wire", "cat_verdict", "cat_health", "serial_state"})
            lines += log_events_named(name).size();
        rig_thread_destroy(t);
        rig_wire_set(false);
        log_close_file();
        state.counters["mb_per_hour"] = double(bytes) * (3600.0 / seconds) / 1e6;
        state.counters["records_per_s"] = double(lines) / seconds;
        state.counters["bytes_per_record"] = lines ? double(bytes) / double(lines) : 0;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_WireLogVolumePerHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
