// Control interface over loopback: help round trip (median, p99), authenticated small commands,
// publishing a 2 KiB event to 32 sessions and a 1 MiB event to 4, and one password check.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/control/verifiers.h"
#include "bench/daemon/core/bench_station.h"

namespace {

// Throws away what is queued on the client's socket without waiting: MSG_DONTWAIT makes recv
// return -1 once the queue is empty, which ends the loop. The buffer is larger than the biggest
// UDP payload, so one call takes a whole datagram.
void drain(ControlClient &c) {
    char buf[70000];
    while (recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {}
}

void BM_HelpRoundTrip(benchmark::State &state) {
    auto holder = fresh_station();
    ControlStation *st = holder.get();
    // Declared after holder, so the client is destroyed before the station it talks to.
    ControlClient c(st->port);
    // Signed in: answers to a source without a session are budgeted.
    if (control_sign_in(c, "zevra") == 0) state.SkipWithError("no sign-in");
    // Each trip is timed by hand because a median and a p99 need the single samples, which the
    // library's own timing does not keep.
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string r = c.request("{\"command\":\"help\",\"req_id\":1}");
        const auto t1 = std::chrono::steady_clock::now();
        if (r.empty()) state.SkipWithError("no answer");
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    // With no samples, size() - 1 would wrap round and the indexing would read past the vector.
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        // For 2000 samples this is index 1980, leaving 19 slower ones above it; min keeps the
        // index inside the vector.
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_HelpRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_10000AuthenticatedCommands(benchmark::State &state) {
    auto holder = fresh_station();
    ControlStation *st = holder.get();
    ControlClient c(st->port, 1 << 20, "127.0.0.2");
    const uint32_t id = control_sign_in(c, "zevra");
    const std::string cmd =
        "{\"command\":\"list_subscriptions\",\"client_id\":" + std::to_string(id) + ",\"req_id\":5}";
    for (auto _ : state) {
        // The next command goes out after the previous answer is in, so this measures serial round
        // trips, not a pipelined load.
        for (int i = 0; i < 10000; i++) {
            if (c.request(cmd).empty()) state.SkipWithError("no answer");
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_10000AuthenticatedCommands)->Iterations(3)->Unit(benchmark::kMillisecond);

// Signs in n clients from distinct loopback addresses and subscribes them to stream.
std::vector<std::unique_ptr<ControlClient>> subscribers(ControlStation *st, int n, int first_ip,
                                                        const char *stream) {
    // The vector owns the clients, so callers keep it for as long as they publish to them.
    std::vector<std::unique_ptr<ControlClient>> cs;
    for (int i = 0; i < n; i++) {
        // The last octet must stay within 255: 31 clients from 10 take 10 to 40, and 4 from 100
        // take 100 to 103.
        const std::string ip = "127.0.1." + std::to_string(first_ip + i);
        cs.push_back(std::make_unique<ControlClient>(st->port, 8 << 20, ip.c_str()));
        const uint32_t id = control_sign_in(*cs.back(), "zevra");
        cs.back()->request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                           ",\"stream\":\"" + stream + "\"}");
    }
    return cs;
}

void BM_Publish2KiBTo32Sessions(benchmark::State &state) {
    auto holder = fresh_station();
    ControlStation *st = holder.get();
    auto cs = subscribers(st, 31, 10, "bench2k");  // 31 here plus the one below: 32 sessions
    // Address 60 lies outside the 10 to 40 taken by the other clients.
    ControlClient last(st->port, 8 << 20, "127.0.1.60");
    const uint32_t id = control_sign_in(last, "zevra");
    last.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                 ",\"stream\":\"bench2k\"}");
    // Room for the server's maximum, so surplus sessions would show in the count too.
    session_info info[UDP_MAX_SESSIONS];
    if (udp_server_session_list(st->cp->server, udp_server_now_ms(st->cp->server), info, UDP_MAX_SESSIONS) !=
        32) {
        state.SkipWithError("not 32 sessions");
    }
    const std::string ev =
        "{\"type\":\"event\",\"stream\":\"bench2k\",\"d\":\"" + std::string(2000, 'e') + "\"}";
    int n = 0;
    for (auto _ : state) {
        udp_server_publish(st->cp->server, "bench2k", ev.c_str());
        // A full UDP receive queue drops datagrams, so the clients are emptied every 64 events,
        // about 128 KB each, with the clock stopped. Draining less often also keeps the cost of
        // pausing small beside a microsecond-scale publish.
        if (++n % 64 == 0) {
            state.PauseTiming();
            for (auto &c : cs) drain(*c);
            drain(last);
            state.ResumeTiming();
        }
    }
    // Counts the event text once per receiving session, without any framing.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ev.size()) * 32);
}
BENCHMARK(BM_Publish2KiBTo32Sessions)->Unit(benchmark::kMicrosecond);

void BM_Publish1MiBTo4Sessions(benchmark::State &state) {
    auto holder = fresh_station();
    ControlStation *st = holder.get();
    auto cs = subscribers(st, 4, 100, "bench1m");
    if (!udp_server_has_subscribers(st->cp->server, "bench1m")) state.SkipWithError("no subscribers");
    // Far beyond the 65507 bytes one IPv4 UDP datagram can carry, so an event cannot reach a
    // client in a single datagram.
    const std::string ev =
        "{\"type\":\"event\",\"stream\":\"bench1m\",\"d\":\"" + std::string(1 << 20, 'e') + "\"}";
    for (auto _ : state) {
        udp_server_publish(st->cp->server, "bench1m", ev.c_str());
        // Drained after each event, since a single one already queues up to 1 MiB per client.
        state.PauseTiming();
        for (auto &c : cs) drain(*c);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ev.size()) * 4);
}
BENCHMARK(BM_Publish1MiBTo4Sessions)->Unit(benchmark::kMillisecond);

void BM_PasswordVerification(benchmark::State &state) {
    char v[128];
    // The hash is made once, outside the loop, so only verification is timed, and for a matching
    // password.
    auth_hash_make("correct horse", v, sizeof v);
    for (auto _ : state) benchmark::DoNotOptimize(auth_hash_verify(v, "correct horse"));
}
BENCHMARK(BM_PasswordVerification)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
