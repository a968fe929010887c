// The simulated air's costs: the null backend's read plus write per block against a hub on
// 127.0.0.1 (both airs; goal p50 <= 30 us, p99 <= 200 us), the hub alone with three nodes (goal
// >= 20000 blocks per second per node), and two idle zevrad processes on the frames air with the
// sample clock and free pacing (goal >= 20 simulated seconds per wall second).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/null_audio.h"
#include "tests/support/air_hub_run.h"
#include "tests/support/air_peer.h"
#include "tools/air-hub/air_hub.h"

namespace {

// A hub of the library running on its own thread for the benchmark's life.
struct HubThread {
    air_hub *hub = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
    HubThread(std::vector<uint32_t> nodes, int air) {
        air_hub_config c;
        c.nodes = std::move(nodes);
        c.air = air;
        c.free_pacing = true;
        hub = air_hub_create(c);
        thread = std::thread([this] { air_hub_run(hub, stop); });
    }
    ~HubThread() {
        stop.store(true);
        thread.join();
        air_hub_destroy(hub);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(air_hub_port(hub)); }
    // CPU seconds the hub's thread has used so far.
    double cpu_seconds() {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0.0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

// Blocks per second one hub thread could carry for each node if it never waited: its CPU per tick.
void report_hub_cpu(benchmark::State &state, HubThread &hub, double cpu0, double ticks) {
    const double cpu = hub.cpu_seconds() - cpu0;
    state.counters["hub_cpu_us_per_tick"] = ticks > 0.0 ? cpu * 1e6 / ticks : 0.0;
    state.counters["hub_cpu_bound_blocks_per_s"] = cpu > 0.0 ? ticks / cpu : 0.0;
}

void NullReadWritePerBlock(benchmark::State &state) {
    const bool frames = state.range(0) == 1;
    log_init(64);
    log_set_stdout_suppressed(true);
    if (frames)
        ::setenv("MULTI_LOOPBACK_AIR", "frames", 1);
    else
        ::unsetenv("MULTI_LOOPBACK_AIR");
    ::setenv("MULTI_LOOPBACK_NODE", "1", 1);
    env_settings_reload();
    HubThread hub({1}, frames ? AIR_HUB_FRAMES : AIR_HUB_AUDIO);
    const std::string address = hub.address();
    audio_open_config c;
    c.loopback = address.c_str();
    audio_device *dev = audio_open(&c, AUDIO_BACKEND_NULL);
    std::vector<float> block(512, 0.01f);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        audio_read(dev, block.data(), 512, 100);
        audio_write(dev, block.data(), 512, 100);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    audio_close(dev);
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(NullReadWritePerBlock)->Arg(0)->Arg(1)->ArgName("frames")->Iterations(20000)->UseRealTime();

// Nodes 1..count, each a socket of its own that has said hello to the hub.
std::vector<std::unique_ptr<AirPeer>> hello_nodes(HubThread &hub, uint32_t count) {
    std::vector<std::unique_ptr<AirPeer>> nodes;
    for (uint32_t n = 1; n <= count; n++) {
        auto p = std::make_unique<AirPeer>();
        p->node.sin_family = AF_INET;
        p->node.sin_port = htons(air_hub_port(hub.hub));
        p->node.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        p->node_known = true;
        std::vector<uint8_t> hello(LB_HEAD_BYTES);
        lb_put_head(hello.data(), LB_HELLO, n, 0, 0);
        p->send(hello);
        nodes.push_back(std::move(p));
    }
    return nodes;
}

// Three nodes of the bench, each on a thread of its own as each daemon's audio thread is, answer
// each block at once: the hub's own pace.
void HubThreeNodes(benchmark::State &state) {
    constexpr uint32_t kTicks = 50000;
    HubThread hub({1, 2, 3}, AIR_HUB_AUDIO);
    std::vector<std::unique_ptr<AirPeer>> nodes = hello_nodes(hub, 3);
    double seconds = 0.0;
    uint32_t seq = 0;
    const double cpu0 = hub.cpu_seconds();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (uint32_t n = 0; n < 3; n++) {
            threads.emplace_back([&, n, first = seq] {
                std::vector<uint8_t> tx(LB_AUDIO_RX_BYTES, 0);
                for (uint32_t t = 0; t < kTicks; t++) {
                    if (nodes[n]->receive_type(LB_AIR_AUDIO, 1000).empty()) return;
                    lb_put_head(tx.data(), LB_TX_AUDIO, n + 1, first + t, 512);
                    nodes[n]->send(tx);
                }
            });
        }
        for (std::thread &t : threads) t.join();
        seq += kTicks;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["blocks_per_s_per_node"] =
        static_cast<double>(state.iterations()) * kTicks / (seconds > 0.0 ? seconds : 1.0);
    report_hub_cpu(state, hub, cpu0, static_cast<double>(seq));
}
BENCHMARK(HubThreeNodes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same three nodes answered by one thread that waits on all three sockets: the hub's own pace
// with the nodes' wake-ups taken out of the round trip.
void HubThreeNodesOneDriver(benchmark::State &state) {
    constexpr uint32_t kTicks = 50000;
    HubThread hub({1, 2, 3}, AIR_HUB_AUDIO);
    std::vector<std::unique_ptr<AirPeer>> nodes = hello_nodes(hub, 3);
    double seconds = 0.0;
    uint32_t seq = 0;
    std::vector<uint8_t> tx(LB_AUDIO_RX_BYTES, 0);
    const double cpu0 = hub.cpu_seconds();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t t = 0; t < kTicks; t++) {
            for (uint32_t n = 0; n < 3; n++) {
                if (nodes[n]->receive_type(LB_AIR_AUDIO, 1000).empty()) {
                    state.SkipWithError("the hub stopped sending air");
                    return;
                }
            }
            for (uint32_t n = 0; n < 3; n++) {
                lb_put_head(tx.data(), LB_TX_AUDIO, n + 1, seq + t, 512);
                nodes[n]->send(tx);
            }
        }
        seq += kTicks;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["blocks_per_s_per_node"] =
        static_cast<double>(state.iterations()) * kTicks / (seconds > 0.0 ? seconds : 1.0);
    report_hub_cpu(state, hub, cpu0, static_cast<double>(seq));
}
BENCHMARK(HubThreeNodesOneDriver)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Two idle daemons: simulated seconds per wall second between the hub's ticks 1000 and 3000.
void TwoIdleDaemonsFramesAir(benchmark::State &state) {
    double ratio = 0.0;
    for (auto _ : state) {
        AirHubRun run(ZEVRA_BIN_DIR);
        AirHubOptions o;
        o.nodes = 2;
        o.air = "frames";
        if (!run.start(o) || !run.hub.wait_for_output("air-hub: tick 1000", 30000)) {
            state.SkipWithError("the hub and its daemons did not start");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!run.hub.wait_for_output("air-hub: tick 3000", 60000)) {
            state.SkipWithError("the daemons stopped answering");
            return;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ratio = 2000.0 * 512.0 / 12000.0 / wall;
        run.stop_all();
    }
    state.counters["simulated_s_per_wall_s"] = ratio;
}
BENCHMARK(TwoIdleDaemonsFramesAir)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
