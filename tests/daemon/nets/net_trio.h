// Three (or four) real zevrad on the hub's frames air with the sample clock and a 30 s net cycle
// (cycle_s): N0AAA, N0BBB, N0CCC (and N0DDD), each signed in. The net tests' shared fixture.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/station_pair.h"

struct Trio {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b, c, d;
    int count = 3;
    int cycle_s = 30;  // the net-control cycle the stations run (0: their own, the net's period)

    bool start(AirHubOptions o = {}, int nodes = 3) {
        count = nodes;
        o.nodes = nodes;
        o.air = "frames";
        o.callsigns = {"N0AAA", "N0BBB", "N0CCC", "N0DDD"};
        o.callsigns.resize(size_t(nodes));
        o.extra.insert(o.extra.end(), {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"});
        if (cycle_s > 0) o.env.push_back("ZEVRA_NCV_CYCLE_S=" + std::to_string(cycle_s));
        if (!run.start(o)) return false;
        StationOperator *ops[] = {&a, &b, &c, &d};
        for (int i = 0; i < nodes; i++)
            if (!ops[i]->sign_in(run.ports[size_t(i)])) return false;
        return true;
    }
    std::string out(int n) const { return run.nodes[size_t(n - 1)]->output(); }
    bool wait(int n, const std::string &text, int ms) { return run.nodes[size_t(n - 1)]->wait_for_output(text, test_wait_ms(ms)); }
    // Waits for a line of node n holding every part (at or after position from); its position or npos.
    size_t wait_line(int n, const std::vector<std::string> &parts, int ms, size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        for (;;) {
            const size_t at = station_output_line(out(n), parts, from);
            if (at != std::string::npos || std::chrono::steady_clock::now() > end) return at;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string all() const {
        std::string s;
        for (int n = 1; n <= count; n++) s += "---- node " + std::to_string(n) + "\n" + out(n);
        return s;
    }
};
