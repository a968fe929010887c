// Nets on the air in air seconds (the sample clock of the daemons' logs): three real zevrad on the
// hub's frames air with a 30 s net cycle. N0AAA opens TEST; the time from N0BBB's `net_join` to its
// "net_listed"; a roll of the two members from "tx_net_roll" to "net_roll_done" (against 2 slots of
// 1200 ms + 900 ms plus the tally's air); and, with N0BBB named alternate 1, the time from the net
// control's kill -9 to N0BBB's "ncv_claimed" (the seat is vacant after 3.5 cycles, 105 s, then the
// claim's draw). A second run puts ten members on the air and times their roll the same way
// (against 10 slots of 1200 ms + 900 ms plus the tally's air).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/nets/net_trio.h"

namespace {

// The log clock (seconds) of the first line of out at or after from holding every part; -1 when none.
double line_seconds(const std::string &out, const std::vector<std::string> &parts, size_t from = 0) {
    const size_t at = station_output_line(out, parts, from);
    if (at == std::string::npos) return -1;
    const size_t open = out.find('[', at);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 1, nullptr);
}

// The log clock of the last line of out; -1 when none.
double last_seconds(const std::string &out) {
    const size_t open = out.rfind("\n[", out.size() > 1 ? out.size() - 2 : 0);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 2, nullptr);
}

void NetOnTheAir(benchmark::State &state) {
    for (auto _ : state) {
        Trio t;
        AirHubOptions o;
        o.gone_after_ms = "10000";
        if (!t.start(o)) {
            state.SkipWithError("the stations did not start");
            return;
        }
        t.a.cmd("\"command\":\"net_open\",\"name\":\"test\"");
        if (!t.wait(2, "ncv_adopt", 120000) || !t.wait(3, "ncv_adopt", 120000)) {
            state.SkipWithError("the net was not heard");
            return;
        }
        const size_t b_join = t.out(2).size();
        t.b.cmd("\"command\":\"net_join\",\"name\":\"test\"");
        if (t.wait_line(2, {"net_listed"}, 240000, b_join) == std::string::npos) {
            state.SkipWithError("B was not listed");
            return;
        }
        // From the join taken on B's loop (its own line), not from B's last line before the command.
        state.counters["join_to_listed_s"] = line_seconds(t.out(2), {"net_listed"}, b_join) -
                                             line_seconds(t.out(2), {"net_join_wanted"}, b_join);
        t.c.cmd("\"command\":\"net_join\",\"name\":\"test\"");
        if (t.wait_line(3, {"net_listed"}, 240000) == std::string::npos) {
            state.SkipWithError("C was not listed");
            return;
        }

        const size_t a_roll = t.out(1).size();
        t.a.cmd("\"command\":\"net_roll\"");
        if (t.wait_line(1, {"net_roll_done"}, 240000, a_roll) == std::string::npos) {
            state.SkipWithError("the roll did not end");
            return;
        }
        state.counters["roll_2_members_s"] = line_seconds(t.out(1), {"net_roll_done"}, a_roll) -
                                             line_seconds(t.out(1), {"tx_net_roll"}, a_roll);

        t.a.cmd("\"command\":\"net_alternate\",\"callsign\":\"N0BBB\",\"rank\":1");
        if (t.wait_line(2, {"net_alternate_named", "rank=1"}, 180000) == std::string::npos) {
            state.SkipWithError("B was not named alternate");
            return;
        }
        const size_t b_kill = t.out(2).size();
        // The air clock is shared: the later of the two last lines is the nearer to the kill.
        const double killed = std::max(last_seconds(t.out(1)), last_seconds(t.out(2)));
        t.run.nodes[0]->stop(SIGKILL);
        if (t.wait_line(2, {"ncv_claimed", "acting=true"}, 400000, b_kill) == std::string::npos) {
            state.SkipWithError("B did not claim");
            return;
        }
        state.counters["nc_lost_to_claim_s"] = line_seconds(t.out(2), {"ncv_claimed"}, b_kill) - killed;
    }
}

BENCHMARK(NetOnTheAir)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The net control and ten members: each joins in turn, then the net control calls the roll.
void NetRollOfTen(benchmark::State &state) {
    constexpr int kMembers = 10;
    for (auto _ : state) {
        AirHubRun run{ZEVRA_BIN_DIR};
        AirHubOptions o;
        o.nodes = kMembers + 1;
        o.air = "frames";
        for (int i = 0; i <= kMembers; i++) o.callsigns.push_back(std::string("N0AA") + char('A' + i));
        o.extra.insert(o.extra.end(), {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"});
        o.env.push_back("ZEVRA_NCV_CYCLE_S=30");
        std::vector<std::unique_ptr<StationOperator>> ops;
        bool started = run.start(o);
        for (int i = 0; started && i <= kMembers; i++) {
            ops.push_back(std::make_unique<StationOperator>());
            started = ops.back()->sign_in(run.ports[size_t(i)]);
        }
        if (!started) {
            state.SkipWithError("the stations did not start");
            return;
        }
        auto out = [&](int i) { return run.nodes[size_t(i)]->output(); };
        auto wait_line = [&](int i, const std::vector<std::string> &parts, int ms, size_t from) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
            for (;;) {
                const size_t at = station_output_line(out(i), parts, from);
                if (at != std::string::npos || std::chrono::steady_clock::now() > end) return at;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        ops[0]->cmd("\"command\":\"net_open\",\"name\":\"test\"");
        for (int i = 1; i <= kMembers; i++) {
            if (wait_line(i, {"ncv_adopt"}, 180000, 0) == std::string::npos) {
                state.SkipWithError("the net was not heard");
                return;
            }
            ops[size_t(i)]->cmd("\"command\":\"net_join\",\"name\":\"test\"");
            if (wait_line(i, {"net_listed"}, 300000, 0) == std::string::npos) {
                state.SkipWithError("a member was not listed");
                return;
            }
        }
        const size_t from = out(0).size();
        ops[0]->cmd("\"command\":\"net_roll\"");
        if (wait_line(0, {"net_roll_done"}, 300000, from) == std::string::npos) {
            state.SkipWithError("the roll did not end");
            return;
        }
        state.counters["roll_10_members_s"] =
            line_seconds(out(0), {"net_roll_done"}, from) - line_seconds(out(0), {"tx_net_roll"}, from);
        const size_t done = station_output_line(out(0), {"net_roll_done"}, from);
        const size_t eol = out(0).find('\n', done);
        state.SetLabel(out(0).substr(done, eol == std::string::npos ? std::string::npos : eol - done));
    }
}

BENCHMARK(NetRollOfTen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
