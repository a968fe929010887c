// The control interface under a flood of wrong passwords: 32 addresses each send a wrong
// sign-in every 2 s (16 a second, every address at the edge of its throttle). Measured meanwhile:
// the `help` round trip of another, signed-in peer (median and p99, one request every 10 ms for
// 5 s) and the time a real sign-in takes until it is accepted, retrying 100 to 400 ms after each
// throttle answer.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon/core/bench_station.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFloodSources = 32;
constexpr auto kFloodPeriod = std::chrono::microseconds(2000000 / kFloodSources);  // 16 a second in all

// Sends the wrong sign-ins round robin from 32 addresses until stopped; answers are read and dropped.
class Flood {
public:
    explicit Flood(uint16_t port) {
        for (int i = 0; i < kFloodSources; i++) {
            const std::string ip = "127.0.2." + std::to_string(i + 1);
            peers_.push_back(std::make_unique<ControlClient>(port, 1 << 20, ip.c_str()));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    int sent() const { return sent_.load(); }

private:
    void run() {
        char buf[70000];
        auto next = Clock::now();
        for (int k = 0; !stop_.load(); k++) {
            ControlClient &c = *peers_[k % kFloodSources];
            c.send_command("{\"command\":\"auth\",\"password\":\"wrong guess\",\"client_name\":\"flood\"}");
            sent_++;
            for (auto &p : peers_)
                while (recv(p->fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {}
            next += kFloodPeriod;
            std::this_thread::sleep_until(next);
        }
    }
    std::vector<std::unique_ptr<ControlClient>> peers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * p))];
}

void BM_HelpDuringSignInFlood(benchmark::State &state) {
    auto st = fresh_station();
    Flood flood(st->port);
    ControlClient c(st->port, 1 << 20, "127.0.3.1");
    const uint32_t id = control_sign_in(c, "zevra", "helper");
    const std::string help = "{\"command\":\"help\",\"command_name\":\"auth\",\"client_id\":" +
                             std::to_string(id) + ",\"req_id\":1}";
    std::vector<double> ms;
    int unanswered = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        auto next = Clock::now();
        while (Clock::now() < end) {
            const auto t0 = Clock::now();
            const std::string r = c.request(help, 2000);
            if (r.empty())
                unanswered++;
            else
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["answered"] = static_cast<double>(ms.size());
    state.counters["unanswered"] = unanswered;
    state.counters["flood_sent"] = flood.sent();
}
BENCHMARK(BM_HelpDuringSignInFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignInDuringSignInFlood(benchmark::State &state) {
    auto st = fresh_station();
    Flood flood(st->port);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past the budget's burst: the steady flood
    std::vector<double> ms;
    std::minstd_rand jitter(7);
    int tries = 0, failed = 0, n = 0;
    for (auto _ : state) {
        ControlClient c(st->port, 1 << 20, ("127.0.4." + std::to_string(++n)).c_str());
        const auto t0 = Clock::now();
        uint32_t id = 0;
        for (int attempt = 0; attempt < 40 && id == 0; attempt++) {
            std::string answer;
            tries++;
            id = control_sign_in(c, "zevra", "real", &answer);
            if (id == 0) {
                if (answer.find("auth_throttled") == std::string::npos) break;
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(100 + static_cast<int>(jitter() % 300)));
            }
        }
        if (id == 0)
            failed++;
        else
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        c.request("{\"command\":\"logout\",\"client_id\":" + std::to_string(id) + "}");
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["max_ms"] = percentile(ms, 1.0);
    state.counters["tries_per_sign_in"] = static_cast<double>(tries) / std::max(1, n);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_SignInDuringSignInFlood)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
