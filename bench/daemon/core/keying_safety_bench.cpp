// The keying safety of a real zevrad on the scripted radio, in real time. The age of the transmit
// read each key-up is written on, at the radio (from its last "IF;" to the "TX;"), over key tests
// asked at moments spread over the poll cycle (goal: max 100 ms). The time from a fourth client's
// first tune_stop to the radio's "RX;" while three signed-in clients flood the control port with
// status asks, the tune's tone on (goal: under 0.5 s; the operator asks again after each second
// without an answer).
// ZEVRA_SAFETY_BEFORE_BIN names another build's bin folder: its zevrad is measured beside this
// one's in the same run (the scripted radio is this build's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/cat_station.h"
#include "tests/daemon/core/control_flood.h"

namespace {

constexpr int kKeyTests = 24;
constexpr int kFloodStops = 5;  // runs, each on a fresh station

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1) + 0.5)];
}

bool off_again(CatStation &st) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        const std::string levels = st.op.cmd("\"command\":\"get_audio_levels\"");
        if (station_json_text(levels, "tune_state") == "off" &&
            st.radio.count("RX;") >= st.radio.count("TX;"))
            return true;
        st.op.pump(50);
    }
    return false;
}

bool ready(benchmark::State &state, CatStation &st, const std::string &zevrad) {
    st.zevrad = zevrad;
    if (!st.start({}, "", {}, {"--transmit-at-start"}) ||
        !st.z.wait_for_output("tune_block why=none", 30000) ||
        !st.z.wait_for_output("rig_settings_withheld", 30000)) {
        state.SkipWithError("the station did not come up keying the scripted radio");
        return false;
    }
    return true;
}

void key_up_read_age(benchmark::State &state, const std::string &zevrad) {
    std::vector<double> ages;
    for (auto _ : state) {
        CatStation st;
        if (!ready(state, st, zevrad)) return;
        for (int i = 0; i < kKeyTests; i++) {
            if (!off_again(st)) break;
            // The asks fall at moments spread over the 175 ms poll cycle (the plan of the run).
            std::this_thread::sleep_for(std::chrono::milliseconds((i * 37) % 175));
            const size_t keyups = st.radio.count("TX;");
            st.op.cmd_until("\"command\":\"key_test\"", {"Key test taken"}, 30000);
            st.radio.wait_command("TX;", keyups + 1, 30000);
        }
        off_again(st);
        const ScriptedRadioCommand *read = nullptr;
        for (const ScriptedRadioCommand &c : st.radio.commands()) {
            if (c.text == "IF;") read = &c;
            if (c.text == "TX;" && read) ages.push_back(double(c.t_us - read->t_us) / 1000.0);
        }
        state.SetIterationTime(1.0);
    }
    state.counters["keyups"] = double(ages.size());
    state.counters["age_p50_ms"] = percentile(ages, 0.5);
    state.counters["age_p90_ms"] = percentile(ages, 0.9);
    state.counters["age_max_ms"] = percentile(ages, 1.0);
}

// One stop a run, each on a fresh station.
void tune_stop_in_a_flood(benchmark::State &state, const std::string &zevrad) {
    std::vector<double> stops;
    double most_asks = 0, never = 0;
    for (auto _ : state) {
        CatStation st;
        if (!ready(state, st, zevrad)) return;
        st.op.cmd_until("\"command\":\"tune\",\"seconds\":30", {"\"tune_secs\":30"}, 30000);
        if (!st.z.wait_for_output("tune_on_air", 30000)) {
            state.SkipWithError("the tune did not go on the air");
            return;
        }
        // Stopped during the tone (its meters read): a stop during the identifying frame before it
        // lets that frame finish.
        st.radio.wait_command("RM1;", st.radio.count("RM1;") + 1, 30000);
        const size_t unkeys = st.radio.count("RX;");
        ControlFlood flood;
        if (!flood.start(st.port, "\"command\":\"get_status\"") || !flood.under_way(20000)) {
            state.SkipWithError("the flood did not start");
            return;
        }
        const uint64_t asked_us = cat_monotonic_us();
        std::string answer;
        const size_t asks = control_ask_until_answered(st.op, "\"command\":\"tune_stop\"", &answer);
        most_asks = std::max(most_asks, double(asks));
        // Unkeyed by the stop, or else by the tune's own end 30 s after it began.
        const bool unkeyed = st.radio.wait_command("RX;", unkeys + 1, 40000);
        flood.stop();
        if (unkeyed)
            stops.push_back(double(cat_nth_command_us(st.radio, "RX;", unkeys + 1) - asked_us) / 1000.0);
        else
            never++;
        state.SetIterationTime(1.0);
    }
    state.counters["stops"] = double(stops.size());
    state.counters["rx_p50_ms"] = percentile(stops, 0.5);
    state.counters["rx_max_ms"] = percentile(stops, 1.0);
    state.counters["asks_max"] = most_asks;
    state.counters["not_unkeyed"] = never;
}

struct Registered {
    Registered() {
        std::vector<std::pair<std::string, std::string>> builds = {
            {"now", std::string(ZEVRA_BIN_DIR) + "/zevrad"}};
        if (const char *before = std::getenv("ZEVRA_SAFETY_BEFORE_BIN"); before && before[0])
            builds.insert(builds.begin(), {"before", std::string(before) + "/zevrad"});
        for (const auto &[name, zevrad] : builds) {
            benchmark::RegisterBenchmark(("BM_KeyUpReadAge/" + name).c_str(), key_up_read_age, zevrad)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_TuneStopInAFlood/" + name).c_str(), tune_stop_in_a_flood,
                                         zevrad)
                ->UseManualTime()
                ->Iterations(kFloodStops)
                ->Unit(benchmark::kMillisecond);
        }
    }
} registered;

}  // namespace

BENCHMARK_MAIN();
