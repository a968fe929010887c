// The key-to-first-audio lead of a real zevrad keying the scripted radio by CAT, on the audio air
// in real time: from the "TX;" the radio hears to the first sounding block of the burst on the
// air, over the bursts of lines that B receives, with a prompt radio and with one that answers
// every command 400 ms late (goal: p50 under 150 ms, no transmission aborted for its key-up and no
// stuck alarm). A's polls keep a read in flight or an answer on the way at nearly every key-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/daemon/rig/bench_timing.h"
#include "tests/daemon/core/cat_rig_store.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_radio_run.h"

namespace {

constexpr int kLines = 10;

size_t lines_with(const std::string &out, const char *word) {
    size_t n = 0;
    for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) n++;
    return n;
}

void key_to_first_audio(benchmark::State &state, const std::vector<std::string> &radio_args) {
    std::vector<double> leads;
    size_t aborted = 0, stuck = 0, delivered = 0, not_after_key = 0;
    for (auto _ : state) {
        AirHubRun run{ZEVRA_BIN_DIR};
        ScriptedRadio radio;
        if (!radio.start(ZEVRA_BIN_DIR, radio_args) || !cat_rig_store(run.dir.path + "/node1", radio.port)) {
            state.SkipWithError("the scripted radio did not start");
            return;
        }
        AirHubOptions o;
        o.free_pacing = false;
        o.sample_clock = false;
        StationOperator a, b;
        if (!station_pair_start(run, o, a, b)) {
            state.SkipWithError("the stations did not start");
            return;
        }
        b.subscribe("messages");
        radio.wait_command("IF;", 8, 60000);  // past the connect's reads
        for (int i = 0; i < kLines; i++) {
            const std::string text = "keyed by CAT " + std::to_string(i);
            a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"");
            delivered += b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\""}, 60000, size_t(i + 1));
        }
        radio.wait_command("RX;", radio.count("TX;"), 30000);
        run.wait_timeline(
            [](const std::vector<AirTimelineEntry> &tl) {
                for (const AirTimelineEntry &e : tl)
                    if (e.node == 1 && e.event == "air_audio_off") return true;
                return false;
            },
            30000);
        const auto cmds = radio.commands();
        for (const AirTimelineEntry &e : run.timeline()) {
            if (e.node != 1 || e.event != "air_audio_on") continue;
            const size_t at = e.text.find("\"t_us\":");
            if (at == std::string::npos) continue;
            const uint64_t on_us = std::strtoull(e.text.c_str() + at + 7, nullptr, 10);
            const ScriptedRadioCommand *key = nullptr;
            for (const ScriptedRadioCommand &c : cmds)
                if (c.t_us < on_us && (c.text == "TX;" || c.text == "RX;")) key = &c;
            if (!key || key->text != "TX;") {
                not_after_key++;
                continue;
            }
            leads.push_back(double(on_us - key->t_us) / 1000.0);
        }
        const std::string out = run.nodes[0]->output();
        aborted += lines_with(out, "audio_tx_keying_failed_abort");
        stuck += lines_with(out, "rig_ptt_stuck_detected");
        state.SetIterationTime(1.0);
        run.stop_all();
    }
    state.counters["bursts"] = double(leads.size());
    state.counters["p50_ms"] = bench_percentile(leads, 0.5);
    state.counters["p90_ms"] = bench_percentile(leads, 0.9);
    state.counters["max_ms"] = bench_percentile(leads, 1.0);
    state.counters["aborted"] = double(aborted);
    state.counters["stuck_alarms"] = double(stuck);
    state.counters["sound_not_after_tx"] = double(not_after_key);
    state.counters["delivered"] = double(delivered);
}

void BM_KeyToFirstAudioPromptRadio(benchmark::State &state) { key_to_first_audio(state, {}); }
BENCHMARK(BM_KeyToFirstAudioPromptRadio)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KeyToFirstAudioRadio400msLate(benchmark::State &state) { key_to_first_audio(state, {"--answer-after", "400"}); }
BENCHMARK(BM_KeyToFirstAudioRadio400msLate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
