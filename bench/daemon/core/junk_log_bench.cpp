// Log lines the control server writes while 25,000 junk datagrams a second arrive from several
// loopback addresses (target: under 10 lines a second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "daemon/control/control_log.h"
#include "daemon/control/udp_server.h"
#include "tests/daemon/core/control_client.h"

namespace {

// Atomic because the observer can run on the server's thread while the benchmark thread resets and
// reads the count.
std::atomic<int64_t> g_lines{0};

void BM_JunkLogLinesPerSecond(benchmark::State &state) {
    ctl_log_set_observer([](int, const char *, void *) { g_lines++; }, nullptr);
    udp_server_config cfg;
    // Port 0 lets the system pick a free port; the senders ask for the real one after the wait for
    // the start.
    cfg.port = 0;
    udp_server *s = udp_server_create(&cfg);
    std::thread th([s] { udp_server_run(s); });
    if (udp_server_wait_started(s, 2000) != 1) std::abort();
    std::vector<std::unique_ptr<ControlClient>> senders;
    for (const char *ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
        senders.push_back(std::make_unique<ControlClient>(udp_server_bound_port(s), 1 << 16, ip));
    const uint8_t junk[3][9] = {{1, 0}, {0x7f, 0, 0, 0, 0}, {0x04, 0, 0, 0, 4, 0, 1, 0, 0}};
    // The rows of junk are zero-filled to 9 bytes, so the length to send has to be kept apart.
    const size_t junk_len[3] = {2, 5, 9};
    double lines_per_s = 0;
    for (auto _ : state) {
        g_lines = 0;
        const auto t0 = std::chrono::steady_clock::now();
        // 25 datagrams each millisecond for 12 s: past the first burst and one summary period.
        for (int ms = 0; ms < 12000; ms++) {
            // 5 senders and 3 shapes share no factor, so 15 sends pair each sender with each
            // shape.
            for (int i = 0; i < 25; i++) senders[i % senders.size()]->send_raw(junk[i % 3], junk_len[i % 3]);
            // The deadline counts from t0, not from the last wake-up, so a late round is caught up
            // and the rate holds.
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms + 1));
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lines_per_s = static_cast<double>(g_lines.load()) / secs;
    }
    state.counters["log_lines_per_s"] = lines_per_s;
    // The server is destroyed after its thread has joined, because udp_server_run uses it until
    // then.
    udp_server_stop(s);
    th.join();
    udp_server_destroy(s);
    ctl_log_set_observer(nullptr, nullptr);
}
BENCHMARK(BM_JunkLogLinesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
